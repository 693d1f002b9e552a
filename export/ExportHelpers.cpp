/*
 * Maps field types to cell types and back, sorts fields into numeric, text, binary and
 * whole-number kinds, counts and pads text by UTF-8 code points or bytes, and builds file
 * extensions, charset names and a source table name from a dataset's TableName or SQL.
 * TDateTimeTexts compiles the short date and long time masks once, in its constructor, into Parts.
 * When both masks are plain, Append writes each text from decoded values or from Fields read off
 * server text; otherwise the TDateTime overloads fall back to DateToStr, TimeToStr or
 * DateTimeToStr, and the Fields overloads return false. Fields filled by the ReadServer functions
 * keep frac as a view into the text they read, so that text must outlive every Append that uses
 * them.
 */
#include "export/ExportHelpers.h"

#include <charconv>

#include <QFileInfo>

#include "client/MySQLDataset.h"
#include "platform/OemCodePage.h"

// Types other than the number and date types return ctString at once, so blankIfZero never blanks
// a string field. For number and date types with blankIfZero, the mapped type is dropped: an
// integer value 5 gives ctString, and "0" or null gives ctBlank.
TCellType FieldTypeToCellType(TFieldType type, const QVariant& value, bool blankIfZero) {
    TCellType t = TCellType::ctString;
    switch (type) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
    case TFieldType::ftAutoInc: case TFieldType::ftLargeint:
        t = TCellType::ctInteger; break;
    case TFieldType::ftFloat: case TFieldType::ftBCD: case TFieldType::ftFMTBcd: t = TCellType::ctDouble; break;
    case TFieldType::ftCurrency: t = TCellType::ctCurrency; break;
    case TFieldType::ftDate: t = TCellType::ctDate; break;
    case TFieldType::ftTime: t = TCellType::ctTime; break;
    case TFieldType::ftDateTime: t = TCellType::ctDateTime; break;
    default: return TCellType::ctString;
    }
    if (!blankIfZero) return t;
    if (!value.isValid() || value.isNull()) return TCellType::ctBlank;
    const QString s = value.toString();
    // Only the exact text "0" counts as zero; a text such as "0.00" stays ctString.
    return s.isEmpty() || s == QLatin1String("0") ? TCellType::ctBlank : TCellType::ctString;
}

// ctBlank, ctString and any other cell type become ftString. The round trip is not exact:
// ftSmallint goes to ctInteger and comes back as ftInteger.
TFieldType CellTypeToFieldType(TCellType type) {
    switch (type) {
    case TCellType::ctInteger: return TFieldType::ftInteger;
    case TCellType::ctDouble: return TFieldType::ftFloat;
    case TCellType::ctDateTime: return TFieldType::ftDateTime;
    case TCellType::ctDate: return TFieldType::ftDate;
    case TCellType::ctCurrency: return TFieldType::ftCurrency;
    case TCellType::ctTime: return TFieldType::ftTime;
    default: return TFieldType::ftString;
    }
}

bool IsNumericFieldType(TFieldType type) {
    switch (type) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
    case TFieldType::ftFloat: case TFieldType::ftCurrency: case TFieldType::ftBCD: case TFieldType::ftFMTBcd:
    case TFieldType::ftAutoInc:
        return true;
    default:
        return false;
    }
}

bool IsNumericField(const TField* field) { return field && IsNumericFieldType(field->DataType()); }

// Fixed char and wide string fields count too, and IsBlob makes every blob text, binary ones
// included.
bool IsTextField(const TField* field) {
    if (!field) return false;
    const TFieldType t = field->DataType();
    return t == TFieldType::ftString || t == TFieldType::ftMemo || t == TFieldType::ftFmtMemo ||
           t == TFieldType::ftFixedChar || t == TFieldType::ftWideString || field->IsBlob();
}

int TextCharCount(std::string_view text, bool singleByte) {
    if (singleByte) return static_cast<int>(text.size());
    int n = 0;
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). For "é" (0xC3 0xA9), 0xC3
    // counts and 0xA9 does not, giving 1.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

std::string PadLeftToWidth(const std::string& text, int width, bool singleByte) {
    const int n = TextCharCount(text, singleByte);
    // Width 5 and "ab" give three blanks then "ab". A width at or below the count, negative widths
    // included, returns the text unchanged.
    return n >= width ? text : std::string(static_cast<size_t>(width - n), ' ') + text;
}

std::string PadRightToWidth(const std::string& text, int width, bool singleByte) {
    const int n = TextCharCount(text, singleByte);
    return n >= width ? text : text + std::string(static_cast<size_t>(width - n), ' ');
}

QString GetExportFileExt(TTableTypeExport type) {
    // The array is indexed by the enum's value, so its order must follow TTableTypeExport. The
    // empty entry gives an empty extension.
    static const char* const exts[] = {".DB",  ".DBF", ".TXT", ".HTM", ".XLS", ".XLSX", ".DOCX",
                                       ".SLK", ".DIF", ".WK1", ".WQ1", ".SQL", ".XML", ".MDB",
                                       "",     ".RTF", ".SAV", ".PDF", ".LDIF"};
    const int i = static_cast<int>(type);
    if (i < 0 || i >= ExportFormatCount) return QString();
    return QString::fromLatin1(exts[i]);
}

QString ChangeFileExt(const QString& fileName, const QString& ext) {
    // The extension is the last "." after the last folder separator.
    const int slash = fileName.lastIndexOf(QLatin1Char('/'));
    // Only '/' is taken as a separator. "a/b.tar.gz" with ".xls" gives "a/b.tar.xls", and for
    // "x.d/file" the dot lies before the slash, so the whole name gets ext.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > slash ? fileName.left(dot) : fileName;
    return stem + ext;
}

namespace {
// Control characters, the blank and this punctuation end a bare name. "t1;" reads "t1", and a tab
// or line break after a name ends it too.
bool StopsName(QChar c) {
    if (c.unicode() < 32 || c == QLatin1Char(' ')) return true;
    return QStringLiteral("\"'(),./:;[]\\`{}").contains(c);
}

// The identifier at text[i]: a backquoted name (doubled backquotes unquoted) or a bare
// run of name characters; i moves past it.
QString ReadIdentifier(const QString& text, int& i) {
    QString name;
    if (i < text.size() && text[i] == QLatin1Char('`')) {
        // A backquote with no closing one takes the rest of the text as the name.
        for (++i; i < text.size(); ++i) {
            if (text[i] == QLatin1Char('`')) {
                // A doubled backquote inside the quotes gives one: `a``b` reads a`b.
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('`')) {
                    name += QLatin1Char('`');
                    ++i;
                } else {
                    ++i;
                    break;
                }
            } else {
                name += text[i];
            }
        }
        return name;
    }
    while (i < text.size() && !StopsName(text[i])) name += text[i++];
    return name;
}
}  // namespace

QString GetSourceTableName(TDataSet* dataSet) {
    if (!dataSet) return QString();
    // Only MySQL datasets carry a TableName or SQL here; any other dataset gives an empty name.
    auto* my = dynamic_cast<TMySQLDatasetBase*>(dataSet);
    if (!my) return QString();
    if (!my->TableName().empty()) {
        // A table file name (customer.db) gives its stem.
        QString name = QString::fromStdString(my->TableName());
        // Cut at the first dot, so "a.b.c" gives "a".
        const int dot = name.indexOf(QLatin1Char('.'));
        return dot >= 0 ? name.left(dot) : name;
    }
    QString sql = QString::fromStdString(my->SQL().Text());
    // Looks for the first "FROM " anywhere in the SQL, case-insensitively, and reads what follows.
    // With no match, the identifier is read from the start of the trimmed SQL.
    const int from = sql.toUpper().indexOf(QLatin1String("FROM "));
    if (from >= 0) sql = sql.mid(from + 5);
    sql = sql.trimmed();
    int i = 0;
    QString name = ReadIdentifier(sql, i);
    // Of db.table the table is meant.
    while (i < sql.size() && sql[i] == QLatin1Char('.')) {
        ++i;
        const QString next = ReadIdentifier(sql, i);
        if (next.isEmpty()) break;
        name = next;
    }
    return name;
}

QString ExportCharsetName(TCharacterSet set, bool origEncode, int sourceCodePage) {
    // The DOS set wins whatever origEncode says.
    if (set == TCharacterSet::csASCII_MSDOS) return QStringLiteral("cp%1").arg(OemCodePageOf(sourceCodePage));
    if (!origEncode || sourceCodePage == 0 || sourceCodePage == 65001) return QStringLiteral("utf-8");
    switch (sourceCodePage) {
    case 932: return QStringLiteral("shift_jis");
    case 936: return QStringLiteral("gbk");
    case 949: return QStringLiteral("euc-kr");
    case 950: return QStringLiteral("big5");
    case 1200: return QStringLiteral("utf-16le");
    case 20127: return QStringLiteral("us-ascii");
    default: break;
    }
    // Pages 28591 to 28605 map by their offset: 28595 gives "iso-8859-5".
    if (sourceCodePage >= 28591 && sourceCodePage <= 28605)
        return QStringLiteral("iso-8859-%1").arg(sourceCodePage - 28590);
    // Any other page is named "windows-" plus its number: 1251 gives "windows-1251".
    return QStringLiteral("windows-%1").arg(sourceCodePage);
}

// --- Date and time texts ----------------------------------------------------------------

namespace {
// v in decimal, zero-padded to width digits (a minus sign counts as one).
void AppendNumber(std::string& out, int v, int width) {
    char buf[16];
    // Sixteen chars hold any int in decimal, so to_chars cannot run out of room. With width 0
    // nothing is padded; v 7 at width 2 gives "07".
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    const int n = static_cast<int>(r.ptr - buf);
    if (n < width) out.append(static_cast<size_t>(width - n), '0');
    out.append(buf, static_cast<size_t>(n));
}

// count digits at pos, or -1.
int Digits(std::string_view t, size_t pos, size_t count) {
    // Returns -1 for text that is too short or holds a non-digit, and the value otherwise: "07"
    // gives 7.
    if (pos + count > t.size()) return -1;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (t[i] < '0' || t[i] > '9') return -1;
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

bool ReadTimeAt(std::string_view t, size_t at, TDateTimeTexts::Fields& f) {
    const int h = Digits(t, at, 2), m = Digits(t, at + 3, 2), s = Digits(t, at + 6, 2);
    // The digit checks come first in the ||, so t[at+2] and t[at+5] are read only once the text
    // reaches at+8. An hour above 23 fails the check below, which rejects TIME values beyond a
    // day.
    if (h < 0 || m < 0 || s < 0 || t[at + 2] != ':' || t[at + 5] != ':') return false;
    if (h > 23 || m > 59 || s > 59) return false;
    int ms = 0;
    std::string_view frac;
    if (t.size() > at + 8) {
        // Anything after the seconds must be '.' and at least one digit; a lone dot or any other
        // character fails.
        if (t[at + 8] != '.' || t.size() == at + 9) return false;
        for (size_t i = at + 9; i < t.size(); ++i)
            if (t[i] < '0' || t[i] > '9') return false;
        frac = t.substr(at + 9);
        // msec takes the first three digits, padded with zeros: ".5" gives 500 and ".123456" gives
        // 123. frac keeps every digit except trailing zeros, so ".250000" leaves "25".
        for (size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < frac.size() ? frac[i] - '0' : 0);
        while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    }
    f.frac = frac;
    f.hour = h;
    f.min = m;
    f.sec = s;
    f.msec = ms;
    return true;
}
}  // namespace

bool TDateTimeTexts::ReadServerDate(std::string_view t, Fields& f) {
    if (t.size() != 10) return false;
    const int y = Digits(t, 0, 4), mo = Digits(t, 5, 2), d = Digits(t, 8, 2);
    // Year 0 fails, which rejects the server's zero dates.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || t[4] != '-' || t[7] != '-') return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February allows a 29th only when IsLeapYear(y).
    if (d > kDays[mo - 1] + (mo == 2 && IsLeapYear(y) ? 1 : 0)) return false;
    f = Fields();
    f.year = y;
    f.month = mo;
    f.day = d;
    return true;
}

// Parses into r and assigns f only on success, so a failed read leaves f as it was. A date alone
// leaves the time fields zero.
bool TDateTimeTexts::ReadServerDateTime(std::string_view t, Fields& f) {
    if (t.size() < 10) return false;
    Fields r;
    if (!ReadServerDate(t.substr(0, 10), r)) return false;
    if (t.size() > 10 && (t[10] != ' ' || !ReadTimeAt(t, 11, r))) return false;
    f = r;
    return true;
}

// The date fields stay 0; Time() sets them itself before writing.
bool TDateTimeTexts::ReadServerTime(std::string_view t, Fields& f) {
    Fields r;
    if (t.size() < 8 || !ReadTimeAt(t, 0, r)) return false;
    f = r;
    return true;
}

TDateTimeTexts::TDateTimeTexts(const TFormatSettings& fs)
    : fs_(fs), date_(Compile(fs.ShortDateFormat, fs)), time_(Compile(fs.LongTimeFormat, fs)) {}

// The mask's parts as FormatDateTime reads them, when it names numbers only: no names
// of days or months, no AM/PM, no quoted text, no masks within the mask.
TDateTimeTexts::Parts TDateTimeTexts::Compile(const std::string& mask, const TFormatSettings& fs) {
    Parts r;
    if (mask.empty()) return r;
    char lastToken = ' ';
    size_t i = 0;
    while (i < mask.size()) {
        const char c = mask[i];
        // lastToken remembers the last letter token across literals, so in "hh:mm" the M after H
        // becomes minutes (N).
        char token = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (token >= 'A' && token <= 'Z') {
            if (token == 'M' && lastToken == 'H') token = 'N';
            lastToken = token;
            // A run is counted over the letter as written, case-insensitively: "Yyyy" is one run
            // of 4, and an M read as minutes counts M's.
            const char runOf = token == 'N' && std::toupper(static_cast<unsigned char>(c)) == 'M' ? 'M' : token;
            int n = 0;
            while (i + n < mask.size() && std::toupper(static_cast<unsigned char>(mask[i + n])) == runOf) ++n;
            switch (token) {
            case 'Y': case 'H': case 'N': case 'S': case 'Z':
                break;
            case 'M': case 'D':
                // Three or more M or D would name a month or day, which the plain path cannot
                // write.
                if (n > 2) return Parts();
                break;
            default:
                // Any other letter, such as the A of AM/PM, makes the mask non-plain, and the
                // formatter is used.
                return Parts();
            }
            if (token == 'Z') r.millis = true;
            r.parts.push_back({token, n, 0});
            i += static_cast<size_t>(n);
            continue;
        }
        if (c == '\'' || c == '"') return Parts();
        // '/' and ':' become the settings' separators; every other character is copied as written.
        r.parts.push_back({0, 1, c == '/' ? fs.DateSeparator : c == ':' ? fs.TimeSeparator : c});
        ++i;
    }
    // An empty mask returned above with plain false, so it also goes through the formatter.
    r.plain = true;
    return r;
}

TDateTimeTexts::Decoded TDateTimeTexts::Decode(TDateTime value) {
    Decoded d{};
    // frac stays empty here, so the fraction branch of 'S' never fires for TDateTime values.
    DecodeDateTime(value, d.year, d.month, d.day, d.hour, d.min, d.sec, d.msec);
    return d;
}

void TDateTimeTexts::Append(std::string& out, const Parts& parts, const Decoded& d) {
    for (const Part& p : parts.parts) {
        switch (p.kind) {
        case 'Y':
            // One or two Y write the year mod 100 in two digits; three or more write four.
            if (p.count <= 2) AppendNumber(out, d.year % 100, 2);
            else AppendNumber(out, d.year, 4);
            break;
        case 'M':
            if (d.month >= 1 && d.month <= 12) AppendNumber(out, d.month, p.count == 1 ? 0 : 2);
            else out += p.count == 1 ? "0" : "00";
            break;
        case 'D': AppendNumber(out, d.day, p.count == 1 ? 0 : 2); break;
        case 'H': AppendNumber(out, d.hour, p.count == 1 ? 0 : 2); break;
        case 'N': AppendNumber(out, d.min, p.count == 1 ? 0 : 2); break;
        case 'S':
            AppendNumber(out, d.sec, p.count == 1 ? 0 : 2);
            // The fraction the server sent, whole, where the mask shows no milliseconds.
            if (!d.frac.empty() && !parts.millis) {
                out += '.';
                out.append(d.frac.data(), d.frac.size());
            }
            break;
        // Fewer than three Z write msec unpadded: 5 ms gives "5" with "z" and "005" with "zzz".
        case 'Z': AppendNumber(out, d.msec, p.count < 3 ? 0 : 3); break;
        default: out += p.literal; break;
        }
    }
}

std::string TDateTimeTexts::DateTime(TDateTime value) const {
    if (!date_.plain || !time_.plain) return DateTimeToStr(value, fs_);
    const Decoded d = Decode(value);
    const TTimeStamp ts = DateTimeToTimeStamp(value);
    // ts.Date equals DateDelta only when the value's whole part is 0, the day with no date.
    const bool hasDate = ts.Date != DateDelta;
    std::string out;
    // The date is written when there is one, or when there is no time, so the value 0 still gives
    // the date of day zero. Midnight gives the date alone.
    if (hasDate || ts.Time == 0) Append(out, date_, d);
    if (ts.Time != 0) {
        if (hasDate) out += ' ';
        Append(out, time_, d);
    }
    return out;
}

// As DateTime(TDateTime): day zero of the date numbers (30 December 1899) has no date
// part, midnight no time part.
bool TDateTimeTexts::DateTime(const Fields& f, std::string& out) const {
    if (!date_.plain || !time_.plain) return false;
    const bool hasDate = !(f.year == 1899 && f.month == 12 && f.day == 30);
    // A fraction alone counts as time: "00:00:00.5" has a time part.
    const bool hasTime = f.hour != 0 || f.min != 0 || f.sec != 0 || f.msec != 0 || !f.frac.empty();
    out.clear();
    if (hasDate || !hasTime) Append(out, date_, f);
    if (hasTime) {
        if (hasDate) out += ' ';
        Append(out, time_, f);
    }
    return true;
}

bool TDateTimeTexts::Date(const Fields& f, std::string& out) const {
    if (!date_.plain) return false;
    out.clear();
    Append(out, date_, f);
    return true;
}

bool TDateTimeTexts::Time(const Fields& f, std::string& out) const {
    if (!time_.plain) return false;
    // Works on a copy, so the caller's Fields keep their date.
    Fields t = f;
    t.year = 1899;  // as a time alone decodes
    t.month = 12;
    t.day = 30;
    out.clear();
    Append(out, time_, t);
    return true;
}

std::string TDateTimeTexts::Date(TDateTime value) const {
    if (!date_.plain) return DateToStr(value, fs_);
    std::string out;
    Append(out, date_, Decode(value));
    return out;
}

std::string TDateTimeTexts::Time(TDateTime value) const {
    if (!time_.plain) return TimeToStr(value, fs_);
    std::string out;
    Append(out, time_, Decode(value));
    return out;
}

int SingleByteCodePage(int sourceCodePage, TCharacterSet set) {
    return SingleByteCodePageOf(sourceCodePage, set == TCharacterSet::csASCII_MSDOS);
}

std::string ServerFraction(std::string_view text) {
    const size_t dot = text.rfind('.');
    // Needs a dot at index 8 or later and a ':' somewhere. "12:00:00.5" qualifies; "3.25" gives
    // "".
    if (dot == std::string_view::npos || dot < 8 || text.find(':') == std::string_view::npos) return std::string();
    std::string_view digits = text.substr(dot + 1);
    for (char c : digits)
        if (c < '0' || c > '9') return std::string();
    while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
    return std::string(digits);
}

bool IsWholeNumberColumn(const TField* field) {
    if (!field) return false;
    switch (field->DataType()) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord: case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
        return true;
    default:
        break;
    }
    // A field whose DataType is not an integer type is judged by its server column's FieldType.
    // With no column info the answer is false.
    const TFieldInfo* info = ServerColumnOf(field);
    return info && (info->FieldType == 1 || info->FieldType == 2 || info->FieldType == 3 || info->FieldType == 8 ||
                    info->FieldType == 9);
}

bool IsEmptyTextValue(const TField* field, const std::string& text) {
    // !IsNull keeps NULL from counting as ''. Empty text from a number field never counts.
    return text.empty() && field && (IsTextField(field) || IsBinaryStringField(field)) && !field->IsNull();
}

QString EmptyTextLoss() { return QStringLiteral("'' written as an empty cell, which reads back as NULL"); }

bool IsBinaryValueField(const TField* field) {
    if (!field) return false;
    if (IsBinaryStringField(field)) return true;
    const TFieldType t = field->DataType();
    // Memo, formatted memo and Oracle CLOB blobs hold text, so they are not byte fields.
    return field->IsBlob() && t != TFieldType::ftMemo && t != TFieldType::ftFmtMemo && t != TFieldType::ftOraClob;
}
