/*
 * Turns MySQL text into values and back: date, time, date-time and compact timestamp strings
 * become a TTimeStamp, whose Date holds a day number and Time holds milliseconds since midnight,
 * and floats are read and written with a '.' decimal point. Unreadable dates or times zero the
 * whole TTimeStamp instead of throwing. Only a malformed float throws. TTsStringList joins and
 * splits its lines on the characters of lineSeparator_.
 */
#include "client/MySQLStrUtils.h"

#include "platform/Exception.h"
#include "platform/Format.h"

namespace {

const char* const kDateDelimiters = "-/\\.: ";

// Each argument is at most 255 characters, as the server's texts always are.
std::string Limit(const std::string& text) { return text.size() > 255 ? text.substr(0, 255) : text; }

// A missing or non-numeric word reads as 0, which the callers treat as invalid.
int WordAsInt(int n, const std::string& text) {
    return StrToIntDef(ExtractWordN(n, text, kDateDelimiters), 0);
}

// A start past the end gives 0, and substr shortens len at the text's end, so short strings yield
// zero pieces.
int PieceAsInt(const std::string& text, size_t pos, size_t len) {
    return pos < text.size() ? StrToIntDef(text.substr(pos, len), 0) : 0;
}

}  // namespace

std::string TTsStringList::GetTextStr() const {
    std::string result;
    for (int i = 0; i < Count(); ++i) {
        result += Strings(i);
        result += lineSeparator_;
    }
    return result;
}

void TTsStringList::SetTextStr(const std::string& value) {
    // EndUpdate runs on both the normal and the exception path, so a failed parse leaves no update
    // pending.
    BeginUpdate();
    try {
        Clear();
        // The text ends at the first NUL. A run of separator characters counts as one, so blank
        // lines inside the text are dropped.
        const std::string text = value.substr(0, value.find('\0'));
        auto isSep = [this](char c) { return lineSeparator_.find(c) != std::string::npos; };
        size_t p = 0;
        const size_t n = text.size();
        while (p < n) {
            const size_t start = p;
            while (p < n && !isSep(text[p])) ++p;
            Add(text.substr(start, p - start));
            while (p < n && isSep(text[p])) ++p;
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void StrToSQLDate(const std::string& text, TTimeStamp& ts) {
    const std::string s = Limit(text);
    const int year = WordAsInt(1, s), month = WordAsInt(2, s), day = WordAsInt(3, s);
    std::int32_t dayNumber;
    if (year <= 0 || month <= 0 || day <= 0 || !TryEncodeDayNumber(year, month, day, dayNumber)) {
        ts = TTimeStamp{};
        return;
    }
    ts.Date = dayNumber;
}

void StrToSQLTime(const std::string& text, TTimeStamp& ts) {
    const std::string s = Limit(text);
    const int hour = WordAsInt(1, s), min = WordAsInt(2, s), sec = WordAsInt(3, s);
    // "-" also separates words, so a negative TIME would read as its absolute value;
    // like other times outside one day it reads as 0.
    const size_t first = s.find_first_not_of(' ');
    const bool negative = first != std::string::npos && s[first] == '-';
    TDateTime t;
    if (negative || !TryEncodeTime(hour, min, sec, 0, t)) {
        ts = TTimeStamp{};
        return;
    }
    // For example, 12:30:05 gives (12*60+30)*60000 + 5*1000 = 45005000 ms.
    ts.Time = (hour * 60 + min) * 60000 + sec * 1000;
}

void StrToSQLDateTime(const std::string& text, TTimeStamp& ts) {
    const std::string s = Limit(text);
    TTimeStamp datePart, timePart;
    // Each half is parsed on its own, so a bad time zeroes only Time and keeps the date.
    StrToSQLDate(ExtractWordN(1, s, " "), datePart);
    StrToSQLTime(ExtractWordN(2, s, " "), timePart);
    ts.Date = datePart.Date;
    ts.Time = timePart.Time;
}

void StrToSQLTimeStamp(const std::string& text, TTimeStamp& ts) {
    const std::string s = Limit(text);
    // Reads fixed-width YYYYMMDDHHMMSS digits. Pieces past a short string's end read 0.
    const int year = PieceAsInt(s, 0, 4), month = PieceAsInt(s, 4, 2), day = PieceAsInt(s, 6, 2);
    const int hour = PieceAsInt(s, 8, 2), min = PieceAsInt(s, 10, 2), sec = PieceAsInt(s, 12, 2);
    std::int32_t dayNumber = 0;
    TDateTime t;
    // A date with any zero field passes with day number 0, so only the time is kept.
    const bool dateOk = year <= 0 || month <= 0 || day <= 0 || TryEncodeDayNumber(year, month, day, dayNumber);
    if (!dateOk || !TryEncodeTime(hour, min, sec, 0, t)) {
        ts = TTimeStamp{};
        return;
    }
    ts.Date = dayNumber;
    ts.Time = (hour * 60 + min) * 60000 + sec * 1000;
}

long double SQLStrToFloat(const std::string& text) {
    long double v;
    if (!TryTextToFloat(text, v, '.', false))
        throw EConvertError("'" + text + "' is not a valid floating point value");
    return v;
}

std::string SQLFloatToStr(double value) { return FloatToStr(value, DefaultFormatSettings()); }
