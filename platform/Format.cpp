/*
 * Formats numbers and dates as text and parses text back into numbers, using a TFormatSettings for
 * separators and names. Numbers are first turned into a Decimal (shortest round-trip digits plus a
 * power of ten), rounded on those decimal digits and then laid out. FormatFloat splits a mask into
 * sections, analyzes the chosen one for placeholder counts and renders prepared digits into it;
 * FormatDateTime walks a mask letter by letter and recurses into the formats named by the
 * settings. Parsing checks the text's shape by hand, then converts with the C locale.
 */
#include "platform/Format.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string_view>
#include <vector>

#include "platform/Exception.h"

namespace {

// A finite, non-negative number as decimal digits: value = 0.d1d2d3... * 10^exp.
// No leading or trailing zeros in digits; zero has no digits.
struct Decimal {
    // Significant digits as characters, the first one nonzero; 123.45 is "12345" with exp 3.
    std::string digits;
    int exp = 0;
    bool IsZero() const { return digits.empty(); }
};

Decimal ToDecimal(double v) {
    Decimal d;
    v = std::fabs(v);
    if (v == 0 || !std::isfinite(v)) return d;
    // The shortest text that reads back as the same double: what a person typed.
    char buf[64];
    // Shortest scientific form: 123.45 becomes "1.2345e+02". The digits before 'e', without the
    // point, give "12345", and exponent 2 becomes exp 3 because Decimal puts the point before the
    // first digit.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, res.ptr - buf);
    const size_t e = s.find('e');
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.') d.digits += s[i];
    int x = 0;
    // from_chars does not take a leading '+', so it is skipped; a '-' is read as part of the
    // number.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), x);
    d.exp = x + 1;
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    size_t lead = 0;
    while (lead < d.digits.size() && d.digits[lead] == '0') ++lead;
    d.digits.erase(0, lead);
    d.exp -= static_cast<int>(lead);
    if (d.digits.empty()) d.exp = 0;
    return d;
}

// Keeps at most n significant digits, rounding half away from zero.
void RoundDigits(Decimal& d, int n) {
    if (n < 0) n = 0;
    if (static_cast<int>(d.digits.size()) <= n) return;
    // Only the first dropped digit decides; since the digits are of the absolute value this rounds
    // half away from zero.
    const bool up = d.digits[n] >= '5';
    d.digits.resize(n);
    // The carry runs left through nines, and if all were nines the number gains a digit: "995" exp
    // 3 kept to 2 digits becomes "00", then "100" exp 4, trimmed to "1" exp 4, which is 1000.
    if (up) {
        int i = n - 1;
        while (i >= 0 && d.digits[i] == '9') {
            d.digits[i] = '0';
            --i;
        }
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exp;
        } else {
            ++d.digits[i];
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d.exp = 0;
}

// Keeps at most `decimals` digits after the decimal point.
void RoundDecimals(Decimal& d, int decimals) {
    if (d.IsZero()) return;
    // keep is the number of significant digits left of the cut. 0.005 is "5" exp -2; with 2
    // decimals keep is 0, so only the first digit's rounding remains and gives "1" exp -1, which
    // is 0.01, while 0.004 becomes zero.
    const int keep = d.exp + decimals;
    // keep below 0 means every digit lies at least two places past the cut, so the value rounds to
    // zero.
    if (keep < 0) {
        d = Decimal();
    } else if (keep == 0) {
        if (d.digits[0] >= '5') {
            d.digits = "1";
            d.exp += 1;
        } else {
            d = Decimal();
        }
    } else {
        RoundDigits(d, keep);
    }
}

std::string IntegerDigits(const Decimal& d) {
    // Digits left of the point, padded with zeros when the point lies past the last digit: "1" exp
    // 4 gives "1000"; a value below 1 gives an empty string.
    if (d.exp <= 0) return "";
    std::string s = d.digits.substr(0, std::min<size_t>(d.digits.size(), d.exp));
    s.append(d.exp - s.size(), '0');
    return s;
}

// Digits right of the point; a negative exp adds leading zeros, so "5" exp -3, which is 0.0005,
// gives "0005".
std::string FractionDigits(const Decimal& d) {
    if (d.IsZero()) return "";
    if (d.exp >= static_cast<int>(d.digits.size())) return "";
    if (d.exp >= 0) return d.digits.substr(d.exp);
    return std::string(-d.exp, '0') + d.digits;
}

// Inserts sep before each group of three counted from the right, "1234567" giving "1,234,567"; a
// zero sep adds nothing.
std::string GroupThousands(const std::string& digits, char sep) {
    std::string r;
    const int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        r += digits[i];
        const int fromRight = n - 1 - i;
        if (fromRight > 0 && fromRight % 3 == 0 && sep) r += sep;
    }
    return r;
}

std::string SpecialText(double value) {
    if (std::isnan(value)) return "NAN";
    return value < 0 ? "-INF" : "INF";
}

// Sign, then digits padded to minDigits: -3 with 2 gives "-03", and 3 with forceSign and 1 gives
// "+3".
std::string ExponentText(int e, bool forceSign, int minDigits) {
    std::string r;
    if (e < 0)
        r += '-';
    else if (forceSign)
        r += '+';
    std::string digits = std::to_string(std::abs(e));
    if (static_cast<int>(digits.size()) < minDigits) digits.insert(0, minDigits - digits.size(), '0');
    return r + digits;
}

// Picks fixed or scientific by the decimal exponent after rounding to precision digits: 1e-5 ("1"
// exp -4) prints 0.00001, 1e-6 (exp -5) prints 1E-6, and 1e20 at precision 15 (exp 21) prints
// 1E20.
std::string GeneralText(double value, int precision, const TFormatSettings& fs) {
    if (!std::isfinite(value)) return SpecialText(value);
    precision = std::clamp(precision, 1, 17);
    Decimal d = ToDecimal(value);
    RoundDigits(d, precision);
    if (d.IsZero()) return "0";
    // Zero has already returned, so -0 prints "0" without a sign.
    std::string r = value < 0 ? "-" : "";
    if (d.exp > precision || d.exp < -4) {
        r += d.digits[0];
        if (d.digits.size() > 1) {
            r += fs.DecimalSeparator;
            r += d.digits.substr(1);
        }
        r += 'E';
        r += ExponentText(d.exp - 1, false, 1);
        return r;
    }
    const std::string in = IntegerDigits(d), fr = FractionDigits(d);
    r += in.empty() ? "0" : in;
    if (!fr.empty()) {
        r += fs.DecimalSeparator;
        r += fr;
    }
    return r;
}

// --- FormatFloat --------------------------------------------------------------

std::vector<std::string> SplitSections(const std::string& mask) {
    // Splits at ';' outside single or double quotes; the quote characters stay in the section text
    // because the later steps read them again.
    std::vector<std::string> sections(1);
    char quote = 0;
    for (char c : mask) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';') {
            if (sections.size() == 3) break;  // a fourth section is ignored
            sections.emplace_back();
            continue;
        }
        sections.back() += c;
    }
    return sections;
}

// Placeholder counts of one section; "#,##0.00" gives intPlaces 4, intZeros 1, fracPlaces 2,
// fracZeros 2 and thousands set.
struct SectionInfo {
    int intPlaces = 0;    // digit placeholders before the point
    int intZeros = 0;     // placeholders from the first '0' to the point
    int fracPlaces = 0;   // digit placeholders after the point
    int fracZeros = 0;    // placeholders up to the last '0' after the point
    bool thousands = false;
    bool scientific = false;
};

// Scientific marker at i: "E+", "E-", "e+", "e-".
bool IsExponentAt(const std::string& s, size_t i) {
    return (s[i] == 'E' || s[i] == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-');
}

// Quoted text is skipped and an unclosed quote ends the scan; ',' anywhere before the exponent
// sets the grouping flag.
SectionInfo AnalyzeSection(const std::string& s) {
    SectionInfo info;
    bool point = false;
    int firstZero = -1;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            const size_t end = s.find(c, i + 1);
            if (end == std::string::npos) break;
            i = end;
        } else if (c == '0' || c == '#') {
            if (!point) {
                if (c == '0' && firstZero < 0) firstZero = info.intPlaces;
                ++info.intPlaces;
            } else {
                ++info.fracPlaces;
                // fracZeros ends at the last '0', so in "0.0#" it is 1 and only the '#' position
                // may stay empty.
                if (c == '0') info.fracZeros = info.fracPlaces;
            }
        } else if (c == '.') {
            point = true;
        } else if (c == ',') {
            info.thousands = true;
        } else if (IsExponentAt(s, i)) {
            info.scientific = true;
            break;  // placeholders after the exponent belong to it
        }
    }
    if (firstZero >= 0) info.intZeros = info.intPlaces - firstZero;
    return info;
}

// Writes the section with placeholders replaced by the prepared digits. Where a separator goes
// depends on each digit's place in intDigits, not on where ',' stands in the mask.
std::string RenderSection(const std::string& s, const SectionInfo& info, const std::string& intDigits,
                          const std::string& fracDigits, int exponent, const TFormatSettings& fs) {
    std::string out;
    int intIndex = 0;   // integer placeholders met so far
    int fracIndex = 0;  // fraction placeholders met so far
    bool point = false;
    bool exponentDone = false;
    const int nInt = static_cast<int>(intDigits.size());
    // Scientific sections never group thousands.
    const char sep = info.thousands && !info.scientific ? fs.ThousandSeparator : 0;

    // Emits the integer digits at positions [from, to) counted from the left.
    auto emitInt = [&](int from, int to) {
        for (int k = from; k < to; ++k) {
            out += intDigits[k];
            const int fromRight = nInt - 1 - k;
            if (sep && fromRight > 0 && fromRight % 3 == 0) out += sep;
        }
    };
    auto emitPoint = [&] {
        if (!point) {
            point = true;
            // Integer digits of a mask without integer placeholders go before the point.
            if (info.intPlaces == 0) emitInt(0, nInt);
            // No decimal separator once every fraction digit was trimmed: "0.##" with 3 prints
            // "3".
            if (!fracDigits.empty()) out += fs.DecimalSeparator;
        }
    };

    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            const size_t end = s.find(c, i + 1);
            // An unclosed quote copies the rest of the mask as literal text.
            if (end == std::string::npos) {
                out += s.substr(i + 1);
                break;
            }
            out += s.substr(i + 1, end - i - 1);
            i = end;
        } else if ((c == '0' || c == '#') && !point && !exponentDone) {
            // The placeholder at right-position r takes digit r; the first also
            // takes every digit that has no placeholder of its own.
            const int r = info.intPlaces - 1 - intIndex;
            // For "#,##0.00" and intDigits "1234567": the first placeholder (r=3) emits digits
            // 0..3 as "1,234,", the next three emit 5, 6 and 7, giving "1,234,567". A placeholder
            // whose r is not below nInt emits nothing; zero padding is already in intDigits.
            if (intIndex == 0)
                emitInt(0, std::max(0, nInt - r));
            else if (r < nInt)
                emitInt(nInt - 1 - r, nInt - r);
            ++intIndex;
        } else if ((c == '0' || c == '#') && point && !exponentDone) {
            // Placeholders past the prepared digits emit nothing, which is how trimmed '#'
            // positions vanish.
            if (fracIndex < static_cast<int>(fracDigits.size())) out += fracDigits[fracIndex];
            ++fracIndex;
        } else if (c == '.' && !exponentDone) {
            emitPoint();
        } else if (c == ',' && !exponentDone) {
            // a flag, not a character of the output
        } else if (info.scientific && !exponentDone && IsExponentAt(s, i)) {
            // The marker also closes the mantissa. Up to four '0' after E+ or E- set the
            // exponent's minimum width and '+' forces a sign, so "0.00E+00" with exponent 3 writes
            // E+03.
            emitPoint();
            size_t j = i + 2;
            int zeros = 0;
            while (j < s.size() && s[j] == '0' && zeros < 4) {
                ++zeros;
                ++j;
            }
            out += c;
            out += ExponentText(exponent, s[i + 1] == '+', std::max(zeros, 1));
            i = j - 1;
            exponentDone = true;
        } else {
            out += c;
        }
    }
    // A mask with no integer placeholder, no point and no exponent still prints the integer part,
    // at the end.
    if (!point && !exponentDone && info.intPlaces == 0) emitInt(0, nInt);
    return out;
}

// Formats the absolute value with one section; isZero tells whether it rounds to 0.
std::string FormatAbs(const std::string& section, double value, const TFormatSettings& fs, bool& isZero) {
    const SectionInfo info = AnalyzeSection(section);
    Decimal d = ToDecimal(value);
    std::string intDigits, fracDigits;
    int exponent = 0;
    if (info.scientific) {
        // At least one digit before the point. "0.00E+00" with 1234.5 rounds to 3 digits "123" exp
        // 4, so exponent is 3, intDigits "1" and fracDigits "23": 1.23E+03.
        const int lead = std::max(1, info.intPlaces);
        RoundDigits(d, lead + info.fracPlaces);
        isZero = d.IsZero();
        if (!isZero) {
            exponent = d.exp - lead;
            intDigits = d.digits.substr(0, std::min<size_t>(lead, d.digits.size()));
            intDigits.append(lead - intDigits.size(), '0');
            if (static_cast<int>(d.digits.size()) > lead) fracDigits = d.digits.substr(lead);
        }
    } else {
        // Outside scientific form the value is rounded to as many decimals as the section has
        // fraction placeholders.
        RoundDecimals(d, info.fracPlaces);
        isZero = d.IsZero();
        intDigits = IntegerDigits(d);
        fracDigits = FractionDigits(d);
    }
    // Leading digits: zeros up to the '0' placeholders, none for '#' alone.
    if (static_cast<int>(intDigits.size()) < info.intZeros)
        intDigits.insert(0, info.intZeros - intDigits.size(), '0');
    // The fraction is padded to every placeholder, then zeros past the last '0' are trimmed:
    // "0.0#" with 2.5 gives "50", then "5", printing 2.5.
    fracDigits.resize(info.fracPlaces, '0');
    while (static_cast<int>(fracDigits.size()) > info.fracZeros && fracDigits.back() == '0')
        fracDigits.pop_back();
    return RenderSection(section, info, intDigits, fracDigits, exponent, fs);
}

// --- FormatDateTime -------------------------------------------------------------

std::string Pad(int v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
    return s;
}

bool StartsWithNoCase(const std::string& s, size_t i, const char* what) {
    for (size_t k = 0; what[k]; ++k)
        if (i + k >= s.size() || std::tolower(static_cast<unsigned char>(s[i + k])) != what[k]) return false;
    return true;
}

bool HasAmPm(const std::string& mask) {
    char quote = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        const char c = mask[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (StartsWithNoCase(mask, i, "am/pm") || StartsWithNoCase(mask, i, "a/p") ||
                   StartsWithNoCase(mask, i, "ampm")) {
            return true;
        }
    }
    return false;
}

void AppendDateTime(std::string& out, const std::string& mask, TDateTime value,
                    const TFormatSettings& fs, int depth) {
    if (depth > 2) return;  // a format that names itself
    int year, month, day, hour, min, sec, msec;
    DecodeDateTime(value, year, month, day, hour, min, sec, msec);
    // A marker anywhere outside quotes in this mask switches every hour in it to the 12-hour
    // clock, before any letter is read.
    const bool twelve = HasAmPm(mask);
    char lastToken = ' ';
    size_t i = 0;
    auto runOf = [&](char upper) {
        size_t n = 0;
        while (i + n < mask.size() && std::toupper(static_cast<unsigned char>(mask[i + n])) == upper) ++n;
        return static_cast<int>(n);
    };
    while (i < mask.size()) {
        const char c = mask[i];
        char token = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (token >= 'A' && token <= 'Z') {
            // m directly after an h token means minutes; the last letter seen decides, so "hh:mm"
            // gives minutes while another letter in between makes it the month.
            if (token == 'M' && lastToken == 'H') token = 'N';
            lastToken = token;
        }
        switch (token) {
        case 'Y': {
            const int n = runOf('Y');
            // Two or fewer Y print the last two digits, more print four: year 305 gives "05" or
            // "0305".
            out += n <= 2 ? Pad(year % 100, 2) : Pad(year, 4);
            i += n;
            break;
        }
        case 'M': {
            const int n = runOf('M');
            if (month >= 1 && month <= 12) {
                if (n == 1) out += std::to_string(month);
                else if (n == 2) out += Pad(month, 2);
                else if (n == 3) out += fs.ShortMonthNames[month - 1];
                else out += fs.LongMonthNames[month - 1];
            } else {
                // A month outside 1..12 comes from a value before year 1, which decodes as zeros.
                out += n == 1 ? "0" : "00";
            }
            i += n;
            break;
        }
        case 'D': {
            const int n = runOf('D');
            // ddd and dddd index the name arrays by DayOfWeek minus 1, so index 0 is Sunday; five
            // D print the short date format and six or more the long one.
            const int dow = DayOfWeek(value);
            if (n == 1) out += std::to_string(day);
            else if (n == 2) out += Pad(day, 2);
            else if (n == 3) out += fs.ShortDayNames[dow - 1];
            else if (n == 4) out += fs.LongDayNames[dow - 1];
            else if (n == 5) AppendDateTime(out, fs.ShortDateFormat, value, fs, depth + 1);
            else AppendDateTime(out, fs.LongDateFormat, value, fs, depth + 1);
            i += n;
            break;
        }
        case 'H': {
            const int n = runOf('H');
            int h = hour;
            if (twelve) {
                h %= 12;
                if (h == 0) h = 12;
            }
            out += n == 1 ? std::to_string(h) : Pad(h, 2);
            i += n;
            break;
        }
        case 'N': {
            // Minutes may be written as m after h or as n, so the run counts the letter that
            // started it.
            const int n = runOf(std::toupper(static_cast<unsigned char>(c)) == 'M' ? 'M' : 'N');
            out += n == 1 ? std::to_string(min) : Pad(min, 2);
            i += n;
            break;
        }
        case 'S': {
            const int n = runOf('S');
            out += n == 1 ? std::to_string(sec) : Pad(sec, 2);
            i += n;
            break;
        }
        case 'Z': {
            const int n = runOf('Z');
            // One or two z print milliseconds unpadded, three or more pad to three digits.
            out += n < 3 ? std::to_string(msec) : Pad(msec, 3);
            i += n;
            break;
        }
        case 'T': {
            const int n = runOf('T');
            AppendDateTime(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, fs, depth + 1);
            i += n;
            break;
        }
        case 'C': {
            const int n = runOf('C');
            const TTimeStamp ts = DateTimeToTimeStamp(value);
            // Day 1899-12-30 counts as no date. Values in [0, 1) with a time print the long time
            // alone, a whole day prints the short date alone, and 0 prints the short date.
            const bool hasDate = ts.Date != DateDelta;
            if (hasDate || ts.Time == 0) AppendDateTime(out, fs.ShortDateFormat, value, fs, depth + 1);
            if (ts.Time != 0) {
                if (hasDate) out += ' ';
                AppendDateTime(out, fs.LongTimeFormat, value, fs, depth + 1);
            }
            i += n;
            break;
        }
        case 'A': {
            const bool pm = hour >= 12;
            if (StartsWithNoCase(mask, i, "am/pm")) {
                // The mask's own letters are copied, keeping their case: "AM/PM" gives AM or PM,
                // "am/pm" gives am or pm.
                out += pm ? mask.substr(i + 3, 2) : mask.substr(i, 2);
                i += 5;
            } else if (StartsWithNoCase(mask, i, "a/p")) {
                out += pm ? mask[i + 2] : mask[i];
                i += 3;
            } else if (StartsWithNoCase(mask, i, "ampm")) {
                out += pm ? fs.TimePMString : fs.TimeAMString;
                i += 4;
            } else {
                // An 'a' that starts no marker is copied as it stands.
                out += c;
                ++i;
            }
            break;
        }
        case '/':
            out += fs.DateSeparator;
            ++i;
            break;
        case ':':
            out += fs.TimeSeparator;
            ++i;
            break;
        case '\'':
        case '"': {
            const size_t end = mask.find(c, i + 1);
            if (end == std::string::npos) {
                out += mask.substr(i + 1);
                i = mask.size();
            } else {
                out += mask.substr(i + 1, end - i - 1);
                i = end + 1;
            }
            break;
        }
        default:
            out += c;
            ++i;
            break;
        }
    }
}

// --- text to numbers ----------------------------------------------------------

locale_t CLocale() {
    // Created on first use and kept for the life of the process.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Only space and tab count as blanks.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Accepts blanks, a sign, digits with at most one decimal separator and at least one digit in all
// (".5" and "5." pass, "." fails), an optional exponent with at least one digit and, if allowed,
// trailing blanks. The text is rebuilt with '.': with ',' as separator, " -1,5e3 " becomes
// "-1.5e3".
bool TryTextToFloat(const std::string& text, long double& value, char decimalSeparator,
                    bool trailingBlanks) {
    // Check the shape first, then read it with '.' in the C locale of this call
    // only; the process-wide locale is never consulted.
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsSpace(text[i])) ++i;
    std::string norm;
    if (i < n && (text[i] == '+' || text[i] == '-')) norm += text[i++];
    int digits = 0;
    bool point = false;
    while (i < n) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            norm += c;
            ++digits;
        } else if (c == decimalSeparator && !point) {
            norm += '.';
            point = true;
        } else {
            break;
        }
        ++i;
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        norm += 'e';
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) norm += text[i++];
        int expDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            norm += text[i++];
            ++expDigits;
        }
        if (expDigits == 0) return false;
    }
    if (trailingBlanks)
        while (i < n && IsSpace(text[i])) ++i;
    if (i != n) return false;
    const long double v = strtold_l(norm.c_str(), nullptr, CLocale());
    // Overflow to infinity counts as failure.
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

const TFormatSettings& DefaultFormatSettings() {
    static const TFormatSettings fs;
    return fs;
}

std::string FloatToStr(double value, const TFormatSettings& fs) {
    return GeneralText(value, 15, fs);
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& fs) {
    if (!std::isfinite(value)) return SpecialText(value);
    precision = std::clamp(precision, 1, 17);
    switch (format) {
    case TFloatFormat::ffGeneral:
        return GeneralText(value, precision, fs);
    case TFloatFormat::ffExponent: {
        Decimal d = ToDecimal(value);
        RoundDigits(d, precision);
        std::string m = d.digits;
        m.resize(precision, '0');
        // The sign is dropped for zero and digits are padded to precision: at precision 4 and
        // digits 2, 0 prints 0.000E+00 and 1234.5 prints 1.235E+03.
        std::string r = value < 0 && !d.IsZero() ? "-" : "";
        r += m[0];
        if (precision > 1) {
            r += fs.DecimalSeparator;
            r += m.substr(1);
        }
        r += 'E';
        r += ExponentText(d.IsZero() ? 0 : d.exp - 1, true, std::clamp(digits, 0, 4));
        return r;
    }
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber: {
        digits = std::clamp(digits, 0, 18);
        Decimal d = ToDecimal(value);
        // An integer part with more digits than precision falls back to general form; 1e20 at
        // precision 15 has exp 21.
        if (d.exp > precision) return GeneralText(value, precision, fs);
        RoundDecimals(d, digits);
        std::string in = IntegerDigits(d);
        if (in.empty()) in = "0";
        std::string fr = FractionDigits(d);
        fr.resize(digits, '0');
        // A value that rounds to zero prints unsigned: -0.001 with two digits gives 0.00.
        std::string r = value < 0 && !d.IsZero() ? "-" : "";
        r += format == TFloatFormat::ffNumber ? GroupThousands(in, fs.ThousandSeparator) : in;
        if (digits > 0) {
            r += fs.DecimalSeparator;
            r += fr;
        }
        return r;
    }
    }
    return GeneralText(value, precision, fs);
}

std::string FormatFloat(const std::string& mask, double value, const TFormatSettings& fs) {
    if (!std::isfinite(value)) return SpecialText(value);
    const std::vector<std::string> sections = SplitSections(mask);
    if (mask.empty()) return FloatToStr(value, fs);
    auto has = [&](size_t k) { return sections.size() > k && !sections[k].empty(); };
    bool isZero = false;
    std::string result;
    // The first section serves positive values and as fallback, the second negative values (with
    // no '-' added, as FormatAbs formats the absolute value), the third values that round to zero.
    // An empty section counts as absent, so "0.0;;" formats -2 as -2.0.
    if (value < 0 && has(1)) {
        result = FormatAbs(sections[1], value, fs, isZero);
    } else {
        result = FormatAbs(sections[0], value, fs, isZero);
        // No '-' when the value rounds to zero: -0.04 under "0.0" prints 0.0.
        if (value < 0 && !isZero) result.insert(0, 1, '-');
    }
    if (isZero && has(2)) {
        bool dummy;
        // The zero section formats 0 itself, so its own placeholders decide how zero looks.
        result = FormatAbs(sections[2], 0.0, fs, dummy);
    }
    return result;
}

bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& fs) {
    long double v;
    if (!TryTextToFloat(text, v, fs.DecimalSeparator, true)) return false;
    // A long double may hold a value beyond double range; such text fails instead of becoming
    // infinity.
    if (!std::isfinite(static_cast<double>(v))) return false;
    value = static_cast<double>(v);
    return true;
}

double StrToFloat(const std::string& text, const TFormatSettings& fs) {
    double v;
    if (!TryStrToFloat(text, v, fs)) throw EConvertError("'" + text + "' is not a valid floating point value");
    return v;
}

double StrToFloatDef(const std::string& text, double def, const TFormatSettings& fs) {
    double v;
    return TryStrToFloat(text, v, fs) ? v : def;
}

// Accepts blanks, a sign, then '$' or 0x for hex digits, with digits up to the very end and no
// trailing blanks: "-$FF" gives -255.
bool TryStrToInt64(const std::string& text, std::int64_t& value) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsSpace(text[i])) ++i;
    bool neg = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == n) return false;
    unsigned long long acc = 0;
    // A negative value may reach 2^63, so "-9223372036854775808" passes while the same digits
    // without '-' fail.
    const unsigned long long limit = neg ? 9223372036854775808ull : 9223372036854775807ull;
    for (; i < n; ++i) {
        const char c = text[i];
        int dgt;
        if (c >= '0' && c <= '9') dgt = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') dgt = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') dgt = c - 'A' + 10;
        else return false;
        // Checked before multiplying, so acc * base + dgt never passes limit and never wraps.
        if (acc > (limit - dgt) / base) return false;
        acc = acc * base + dgt;
    }
    // 0 - acc wraps in unsigned arithmetic and the conversion gives the negative value, including
    // the minimum for 2^63.
    value = neg ? static_cast<std::int64_t>(0 - acc) : static_cast<std::int64_t>(acc);
    return true;
}

bool TryStrToInt(const std::string& text, int& value) {
    std::int64_t v;
    // Parsed as 64 bits and then range checked, so text beyond int fails instead of wrapping.
    if (!TryStrToInt64(text, v) || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

int StrToInt(const std::string& text) {
    int v;
    if (!TryStrToInt(text, v)) throw EConvertError("'" + text + "' is not a valid integer value");
    return v;
}

int StrToIntDef(const std::string& text, int def) {
    int v;
    return TryStrToInt(text, v) ? v : def;
}

std::int64_t StrToInt64(const std::string& text) {
    std::int64_t v;
    if (!TryStrToInt64(text, v)) throw EConvertError("'" + text + "' is not a valid integer value");
    return v;
}

std::int64_t StrToInt64Def(const std::string& text, std::int64_t def) {
    std::int64_t v;
    return TryStrToInt64(text, v) ? v : def;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string FormatDateTime(const std::string& mask, TDateTime value, const TFormatSettings& fs) {
    std::string out;
    // An empty mask means "c": the short date, the long time, or both.
    AppendDateTime(out, mask.empty() ? std::string("c") : mask, value, fs, 0);
    return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& fs) {
    return FormatDateTime(fs.ShortDateFormat, value, fs);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& fs) {
    return FormatDateTime(fs.LongTimeFormat, value, fs);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
    return FormatDateTime("c", value, fs);
}
