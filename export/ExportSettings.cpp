/*
 * Builds the date, time and number formats of an export from a few stored choices, and sets the
 * alternating row colours of a style. Masks and the run's TFormatSettings are derived from the M,
 * D, Y, H, N, S patterns on each call, so a setter takes effect at once.
 */
#include "export/ExportSettings.h"

#include <cctype>

// The year and leading-zero flags are read from the default short date format: "dd/MM/yyyy" sets
// both, "d/M/yy" sets neither. The date order keeps its declared default.
TZqEDataFormats::TZqEDataFormats() {
    const TFormatSettings& fs = DefaultFormatSettings();
    dateSeparator_ = fs.DateSeparator;
    timeSeparator_ = fs.TimeSeparator;
    thousandSeparator_ = fs.ThousandSeparator;
    decimalSeparator_ = fs.DecimalSeparator;
    currencyString_ = fs.CurrencyString;
    fourDigitYear_ = fs.ShortDateFormat.find("yyyy") != std::string::npos;
    leadingZerosInDate_ = fs.ShortDateFormat.find("dd") != std::string::npos;
}

std::string TZqEDataFormats::DateFormatText() const {
    // Order doDMY with separator '.' and both flags on gives "DD.MM.YYYY"; with both flags off it
    // gives "D.M.Y".
    const int n = leadingZerosInDate_ ? 2 : 1;
    const std::string m(n, 'M'), d(n, 'D');
    std::string y(n, 'Y');
    if (fourDigitYear_) y = "YYYY";
    const std::string* parts[3];
    switch (dateOrder_) {
    case TZqEDateOrder::doMDY: parts[0] = &m; parts[1] = &d; parts[2] = &y; break;
    case TZqEDateOrder::doDMY: parts[0] = &d; parts[1] = &m; parts[2] = &y; break;
    case TZqEDateOrder::doYMD: parts[0] = &y; parts[1] = &m; parts[2] = &d; break;
    case TZqEDateOrder::doYDM: parts[0] = &y; parts[1] = &d; parts[2] = &m; break;
    case TZqEDateOrder::doDYM: parts[0] = &d; parts[1] = &y; parts[2] = &m; break;
    // Any value outside the listed orders falls back to month, year, day.
    case TZqEDateOrder::doMYD: default: parts[0] = &m; parts[1] = &y; parts[2] = &d; break;
    }
    std::string out;
    for (int i = 0; i < 3; ++i) {
        // A '\0' separator means none, giving "MMDDYYYY".
        if (i > 0 && dateSeparator_ != '\0') out += dateSeparator_;
        out += *parts[i];
    }
    return out;
}

std::string TZqEDataFormats::TimeFormatText() const {
    std::string out = "HH";
    if (timeSeparator_ != '\0') out += timeSeparator_;
    out += "NN";
    if (timeSeparator_ != '\0') out += timeSeparator_;
    return out + "SS";
}

std::string TZqEDataFormats::DateTimeFormatText() const { return DateFormatText() + " " + TimeFormatText(); }

// FormatDateTime puts the settings' separators where the mask has "/" and ":", so the
// masks carry those two and the settings carry the chosen characters.
std::string TZqEDataFormats::DateMask() const {
    std::string out;
    for (char c : DateFormatText()) {
        // Letters are lowered and any other character becomes '/', so "DD.MM.YYYY" gives
        // "dd/mm/yyyy".
        if (c == 'M' || c == 'D' || c == 'Y') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else out += '/';
    }
    return out;
}

std::string TZqEDataFormats::TimeMask() const {
    return timeSeparator_ != '\0' ? "hh:nn:ss" : "hhnnss";
}

TFormatSettings TZqEDataFormats::RunFormatSettings() const {
    TFormatSettings fs;
    fs.DecimalSeparator = decimalSeparator_;
    fs.ThousandSeparator = thousandSeparator_;
    fs.DateSeparator = dateSeparator_;
    fs.TimeSeparator = timeSeparator_;
    fs.CurrencyString = currencyString_;
    fs.ShortDateFormat = DateMask();
    fs.LongTimeFormat = TimeMask();
    // The short time drops the seconds.
    fs.ShortTimeFormat = timeSeparator_ != '\0' ? "hh:nn" : "hhnn";
    return fs;
}

void TZqExportStyle::SetStyle(TZqEStyle v) {
    // Setting the current style again returns here, so colours set by hand are kept.
    if (v == style_) return;
    style_ = v;
    struct Pair { TColor odd, even; };
    static constexpr Pair table[] = {
        {clWindow, clWindow},     {cl3DLight, clWindow},    {0x00FFFBF0, clWindow},
        {0x00CFDFDF, 0x00A0BFBF}, {0x00B8CCD8, 0x00688CA0}, {0x00A8B090, 0x00788058},
        {0x00D8A8B0, 0x00B05058}, {0x00A8D8EB, 0x0048A8C8}, {0x00B8C088, 0x00889048},
        {0x00B8B0D0, 0x007060A0}, {0x00A8C8A0, 0x00689858}, {0x00A0E0E0, 0x0040BCC0},
    };
    // The row index is the style's enum value, so the twelve rows must follow TZqEStyle's order.
    const Pair& p = table[static_cast<int>(v)];
    oddColor_ = p.odd;
    evenColor_ = p.even;
}

void TZqExportStyle::Assign(const TZqExportStyle& from) {
    // The colours are copied after the style, so the source's own colours replace the table's.
    SetStyle(from.style_);
    oddColor_ = from.oddColor_;
    evenColor_ = from.evenColor_;
}
