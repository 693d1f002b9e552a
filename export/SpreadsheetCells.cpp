/*
 * Turns the text a run wrote for a cell back into a typed value, and builds the little-endian
 * pieces the binary spreadsheet writers put into records. Dates and times are read against the
 * masks in TFormatSettings: MaskFields splits a mask into fields, ReadFields takes their digits,
 * and ReadDatePart and ReadTimePart combine those into a TDateTime. Server texts go through
 * ServerMomentSerial, and SheetSerial and SerialMicroseconds give the serial numbers a sheet uses.
 * SplitNumber and ExactDouble decide whether a decimal text survives a trip through a double.
 */
#include "export/SpreadsheetCells.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QDate>

#include "export/ExportHelpers.h"
#include "platform/data/DataSetFields.h"

#include "platform/Exception.h"

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void SkipBlanks(const std::string& text, size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
}

// The letters of a mask as fields ("yyyy", "m", "dd", ...) with a flag telling whether
// a separator stands between a field and the next.
struct MaskField {
    char Letter;  // 'y', 'm', 'd', 'h', 'n', 's'
    int Width;
    bool SeparatorAfter;
};

// Groups runs of one letter, ignoring case: "dd/MM/yyyy" with letters "ymd" gives d width 2, m
// width 2 and y width 4, with a separator after the first two.
std::vector<MaskField> MaskFields(const std::string& mask, const char* letters) {
    std::vector<MaskField> out;
    for (size_t i = 0; i < mask.size();) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(mask[i])));
        // Any character that is not one of the given letters counts as a separator, including
        // letters that belong to other fields.
        if (std::strchr(letters, c)) {
            size_t j = i;
            while (j < mask.size() && std::tolower(static_cast<unsigned char>(mask[j])) == c) ++j;
            out.push_back({c, static_cast<int>(j - i), false});
            i = j;
        } else {
            if (!out.empty()) out.back().SeparatorAfter = true;
            ++i;
        }
    }
    return out;
}

// Reads the numbers of fields from text[i]: after a field followed by a separator any
// run of digits, then one separator character; fields written together take their
// mask width.
bool ReadFields(const std::string& text, size_t& i, const std::vector<MaskField>& fields, std::vector<int>& values,
                std::vector<int>& digits, size_t required) {
    // Reading stops at the first field with no digits; the call succeeds if at least `required`
    // numbers were read, so with "hh:nn:ss" the text "14:30" gives 14 and 30 and succeeds when
    // required is 2.
    values.clear();
    digits.clear();
    for (size_t k = 0; k < fields.size(); ++k) {
        const MaskField& f = fields[k];
        const bool last = k + 1 == fields.size();
        size_t j = i;
        // Fields written together take at most their mask width (and never fewer than two digits),
        // so "123456" under "hhnnss" reads as 12, 34 and 56. Any other field takes up to nine
        // digits, which keeps std::stoi inside an int.
        if (!f.SeparatorAfter && !last) {
            while (j < text.size() && IsDigit(text[j]) && static_cast<int>(j - i) < std::max(f.Width, 2)) ++j;
        } else {
            while (j < text.size() && IsDigit(text[j]) && j - i < 9) ++j;
        }
        if (j == i) return values.size() >= required;
        values.push_back(std::stoi(text.substr(i, j - i)));
        digits.push_back(static_cast<int>(j - i));
        i = j;
        if (f.SeparatorAfter && !last) {
            // Any single character that is neither a digit nor a space is accepted as the
            // separator, not only the one in the mask. A space ends the reading, so the date part
            // stops before the time.
            if (i >= text.size() || IsDigit(text[i]) || text[i] == ' ') return values.size() >= required;
            ++i;
        }
    }
    return true;
}

bool ReadDatePart(const std::string& text, size_t& i, const TFormatSettings& fs, TDateTime& value) {
    const std::vector<MaskField> fields = MaskFields(fs.ShortDateFormat, "ymd");
    // Only a mask with exactly one year, one month and one day field is understood.
    if (fields.size() != 3) return false;
    std::vector<int> values, digits;
    SkipBlanks(text, i);
    if (!ReadFields(text, i, fields, values, digits, 3) || values.size() != 3) return false;
    int year = 0, month = 0, day = 0, yearDigits = 4;
    for (size_t k = 0; k < 3; ++k) {
        switch (fields[k].Letter) {
        case 'y': year = values[k]; yearDigits = digits[k]; break;
        case 'm': month = values[k]; break;
        default: day = values[k]; break;
        }
    }
    // A year of one or two digits is placed in the current century and then moved into the window:
    // if the current year were 2030 and the window 50, years 1980 to 2080 are allowed, so "95"
    // gives 2095, which lies past 2080 and becomes 1995.
    if (yearDigits <= 2) {
        const int now = QDate::currentDate().year();
        year += now / 100 * 100;
        if (year < now - fs.TwoDigitYearCenturyWindow) year += 100;
        else if (year > now + (100 - fs.TwoDigitYearCenturyWindow)) year -= 100;
    }
    return TryEncodeDate(year, month, day, value);
}

bool ReadTimePart(const std::string& text, size_t& i, const TFormatSettings& fs, TDateTime& value) {
    std::vector<MaskField> fields = MaskFields(fs.LongTimeFormat, "hns");
    // A LongTimeFormat without h, n or s letters falls back to hh:nn:ss.
    if (fields.empty()) fields = {{'h', 2, true}, {'n', 2, true}, {'s', 2, false}};
    std::vector<int> values, digits;
    SkipBlanks(text, i);
    // The seconds are optional: two numbers are enough.
    if (!ReadFields(text, i, fields, values, digits, 2)) return false;
    int hour = 0, minute = 0, second = 0, msec = 0;
    for (size_t k = 0; k < values.size(); ++k) {
        switch (fields[k].Letter) {
        case 'h': hour = values[k]; break;
        case 'n': minute = values[k]; break;
        default: second = values[k]; break;
        }
    }
    // Fractions of a second (a point as the server writes them, or the run's
    // separator), then AM/PM.
    double below = 0;  // the fraction beyond the milliseconds, in seconds
    // The first three digits of the fraction become milliseconds (weights 100, 10 and 1), and
    // later digits go into `below` from 1e-4 s downwards, so ".12345" gives 123 ms and 0.00045 s.
    if (i + 1 < text.size() && (text[i] == fs.DecimalSeparator || text[i] == '.') && IsDigit(text[i + 1])) {
        ++i;
        int scale = 100;
        double unit = 1e-4;
        while (i < text.size() && IsDigit(text[i])) {
            if (scale > 0) msec += (text[i] - '0') * scale;
            else below += (text[i] - '0') * unit, unit /= 10;
            scale /= 10;
            ++i;
        }
    }
    SkipBlanks(text, i);
    // Compares the text at i with w without regard to case; an empty AM or PM string never
    // matches.
    const auto word = [&](const std::string& w) {
        if (w.empty() || text.size() - i < w.size()) return false;
        for (size_t k = 0; k < w.size(); ++k)
            if (std::toupper(static_cast<unsigned char>(text[i + k])) != std::toupper(static_cast<unsigned char>(w[k])))
                return false;
        return true;
    };
    // PM adds 12 only below noon, so "1 PM" is 13 and "12 PM" stays 12; "12 AM" becomes 0.
    if (word(fs.TimePMString)) {
        if (hour < 12) hour += 12;
        i += fs.TimePMString.size();
    } else if (word(fs.TimeAMString)) {
        if (hour == 12) hour = 0;
        i += fs.TimeAMString.size();
    }
    if (!TryEncodeTime(hour, minute, second, msec, value)) return false;
    // The digits beyond milliseconds are added as a fraction of a day.
    value += below / SecsPerDay;
    return true;
}

// i is taken by value, so skipping blanks here does not move the caller's position.
bool AtEnd(const std::string& text, size_t i) {
    SkipBlanks(text, i);
    return i == text.size();
}
}  // namespace

bool ReadWholeNumber(const std::string& text, std::int64_t& value) {
    std::int64_t v = 0;
    if (!TryStrToInt64(text, v)) return false;
    value = v;
    return true;
}

bool ReadFloatNumber(const std::string& text, const TFormatSettings& fs, double& value) {
    long double v = 0;
    if (!TryTextToFloat(text, v, fs.DecimalSeparator, true)) return false;
    value = static_cast<double>(v);
    return true;
}

// Like the other readers, this writes value only when the whole text was read.
bool ReadDateText(const std::string& text, const TFormatSettings& fs, TDateTime& value) {
    size_t i = 0;
    TDateTime d = 0;
    if (!ReadDatePart(text, i, fs, d) || !AtEnd(text, i)) return false;
    value = d;
    return true;
}

bool ReadTimeText(const std::string& text, const TFormatSettings& fs, TDateTime& value) {
    size_t i = 0;
    TDateTime t = 0;
    if (!ReadTimePart(text, i, fs, t) || !AtEnd(text, i)) return false;
    value = t;
    return true;
}

bool ReadDateTimeText(const std::string& text, const TFormatSettings& fs, TDateTime& value) {
    size_t i = 0;
    TDateTime d = 0, t = 0;
    if (!ReadDatePart(text, i, fs, d)) return false;
    // A time is read only when something other than blanks follows the date; in that case it must
    // also reach the end of the text.
    if (!AtEnd(text, i) && (!ReadTimePart(text, i, fs, t) || !AtEnd(text, i))) return false;
    // Before 1899-12-30 the time still counts forward from midnight (see DateTime.h).
    value = d < 0 ? d - t : d + t;
    return true;
}

// Values are written low byte first, and each is cut to its width by masking.
void PutU8(std::string& out, unsigned v) { out += static_cast<char>(v & 0xFF); }

void PutU16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void PutDouble(std::string& out, double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int k = 0; k < 8; ++k) out += static_cast<char>((bits >> (8 * k)) & 0xFF);
}

// The body length is masked to 16 bits, so the caller must keep bodies below 65536 bytes. Record
// number 9 with a 14-byte body begins with 09 00 0E 00.
std::string MakeRecord(unsigned number, const std::string& body) {
    std::string out;
    out.reserve(body.size() + 4);
    PutU16(out, number);
    PutU16(out, static_cast<unsigned>(body.size()));
    out += body;
    return out;
}

// For UTF-8 text the cut moves back while the byte at the cut is a continuation byte (10xxxxxx):
// "aé" (61 C3 A9) cut to 2 bytes gives "a", not a broken "é".
std::string CutToBytes(const std::string& text, size_t maxBytes, bool singleByte) {
    if (text.size() <= maxBytes) return text;
    size_t n = maxBytes;
    if (!singleByte)
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// lastRow and lastColumn are the highest positions allowed, so a position equal to them still
// passes.
void CheckCellPosition(int row, int column, const char* format, int lastRow, int lastColumn) {
    if (row > lastRow) throw Exception(QStringLiteral("Too many rows for the %1 format").arg(QLatin1String(format)));
    if (column > lastColumn)
        throw Exception(QStringLiteral("Too many columns for the %1 format").arg(QLatin1String(format)));
}

// The value is built from the server's own digits rather than from a converted TDateTime. Hours,
// minutes and seconds become microseconds, and up to six fraction digits are added with weights
// from 100000 down, so ".5" adds 500000. The day count is the Julian-day difference from 30
// December 1899 (zero for a time field). The fraction is added onto that count even when it is
// negative, so the result is already in the form SheetSerial gives.
bool ServerMomentSerial(TField* field, double& value, long long* microseconds) {
    if (!field || field->IsNull()) return false;
    const std::string text = field->AsString();
    TDateTimeTexts::Fields f;
    const bool time = field->DataType() == TFieldType::ftTime;
    if (time ? !TDateTimeTexts::ReadServerTime(text, f) : !TDateTimeTexts::ReadServerDateTime(text, f)) return false;
    long long micros = ((f.hour * 60LL + f.min) * 60 + f.sec) * 1000000LL;
    long long scale = 100000;
    for (size_t i = 0; i < f.frac.size() && i < 6; ++i, scale /= 10) micros += (f.frac[i] - '0') * scale;
    const double days = time ? 0.0 : static_cast<double>(QDate(f.year, f.month, f.day).toJulianDay() -
                                                         QDate(1899, 12, 30).toJulianDay());
    value = days + static_cast<double>(micros) / 86400000000.0;
    if (microseconds) *microseconds = static_cast<long long>(days) * 86400000000LL + micros;
    return true;
}

double SheetSerial(TDateTime value) {
    if (value >= 0) return value;
    const double days = std::trunc(value);
    return days + std::fabs(value - days);
}

long long SerialMicroseconds(double serial) {
    const double days = std::floor(serial);
    return static_cast<long long>(days) * 86400000000LL + std::llround((serial - days) * 86400000000.0);
}

// An exponent may have at most four digits. Its value moves the point through zero padding:
// "1.25e-3" pads the whole part to "001", moves it into the fraction as "00125" and leaves the
// whole part as "0"; "1.5e2" gives "150" with no fraction.
bool SplitNumber(std::string_view s, bool& negative, std::string& whole, std::string& frac) {
    negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    long long exponent = 0;
    const size_t e = s.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view ex = s.substr(e + 1);
        bool minus = false;
        if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) {
            minus = ex[0] == '-';
            ex.remove_prefix(1);
        }
        if (ex.empty() || ex.size() > 4) return false;
        for (const char c : ex) {
            if (c < '0' || c > '9') return false;
            exponent = exponent * 10 + (c - '0');
        }
        if (minus) exponent = -exponent;
        s = s.substr(0, e);
    }
    const size_t point = s.find('.');
    whole = std::string(s.substr(0, point));
    frac = point == std::string_view::npos ? std::string() : std::string(s.substr(point + 1));
    // A text that is only a sign, "." or empty has no digits and is rejected.
    if (whole.empty() && frac.empty()) return false;
    for (const std::string* part : {&whole, &frac})
        for (const char c : *part)
            if (c < '0' || c > '9') return false;
    // The point moved by the exponent.
    if (exponent > 0) {
        const size_t n = static_cast<size_t>(exponent);
        if (frac.size() < n) frac.append(n - frac.size(), '0');
        whole += frac.substr(0, n);
        frac.erase(0, n);
    } else if (exponent < 0) {
        const size_t n = static_cast<size_t>(-exponent);
        if (whole.size() < n) whole.insert(0, n - whole.size(), '0');
        frac.insert(0, whole.substr(whole.size() - n));
        whole.erase(whole.size() - n);
    }
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    if (whole.empty()) whole = "0";
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return true;
}

bool ExactDouble(const std::string& text, double& value) {
    bool negative = false, backNegative = false;
    std::string whole, frac, backWhole, backFrac;
    if (!SplitNumber(text, negative, whole, frac)) return false;
    // SplitNumber has already rejected an empty text, so text[0] exists. std::from_chars does not
    // take a leading '+', so it is skipped here.
    const char* from = text.c_str() + (text[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(from, text.c_str() + text.size(), value);
    if (error != std::errc() || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    // The double's shortest text is split in the same way, and its digits must match the input's
    // once needless zeros are gone: "0.10" passes as 0.1, while "0.1000000000000000001" comes back
    // as "0.1" and fails.
    if (!SplitNumber(ShortestFloatText(value), backNegative, backWhole, backFrac)) return false;
    // A zero is the same whatever its sign.
    const bool zero = whole == "0" && frac.empty();
    return backWhole == whole && backFrac == frac && (zero || backNegative == negative);
}

// QString::fromUtf8 replaces malformed sequences, so the bytes survive the round trip only when
// they were well-formed UTF-8.
bool IsValidUtf8(const std::string& bytes) {
    const QString decoded = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return decoded.toUtf8() == QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// For example, the bytes 0A FF give "0x0AFF".
std::string HexText(const std::string& bytes) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string out = "0x";
    out.reserve(2 + bytes.size() * 2);
    for (const unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}
