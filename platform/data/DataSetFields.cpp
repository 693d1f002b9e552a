// Field definitions, the field classes and their value and text conversions.
#include "platform/data/DataSetFields.h"

#include <charconv>
#include <cstring>
#include <cmath>
#include <type_traits>

#include <QRegularExpression>

#include "platform/CodePages.h"
#include "platform/data/DB.h"

namespace {

// The states in which SetValue accepts a write. Besides edit and insert, these are the key,
// calculated, filter, new-value and internal-calc states.
bool IsWriteState(TDataSetState s) {
    return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert || s == TDataSetState::dsSetKey ||
           s == TDataSetState::dsCalcFields || s == TDataSetState::dsFilter ||
           s == TDataSetState::dsNewValue || s == TDataSetState::dsInternalCalc;
}

// Text types are stored as given. SetValue does not parse them, and SetAsString stores an empty
// string for them instead of clearing the field to NULL.
bool IsTextType(TFieldType t) {
    return t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftWideString ||
           t == TFieldType::ftGuid;
}

// Strips every byte at or below the space character (controls and blanks) from both ends. The
// unsigned cast keeps bytes of 0x80 and above, so UTF-8 text is not cut. All-blank input gives an
// empty string.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

// The whole of the text, blanks around it aside, as a number; the error quotes the text as given.
template <class T>
T ParseNumber(const std::string& text) {
    // Trims first, so " 42 " parses as 42. Parsing fails on "42x", because from_chars stops before
    // the end, and on empty text. std::from_chars takes no leading '+', so "+5" throws too.
    const std::string s = Trim(text);
    T n{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        throw EConvertError("'" + text + "' is not a valid " +
                            (std::is_integral_v<T> ? "integer" : "floating point") + " value");
    return n;
}

// A date (and time) in one of the server's forms names a day of the calendar and a time of
// day; a zero year, month or day is the server's own zero date and is taken as it is.
bool ServerDateParts(const QString& q) {
    // A 14-character string without a dash is the packed form, digits only. Any other string is
    // read at the dashed offsets, where the month starts at 5 and the hour at 11.
    const bool digits = q.size() == 14 && !q.contains(QLatin1Char('-'));
    auto part = [&](int dashed, int packed, int n) { return QStringView(q).mid(digits ? packed : dashed, n).toInt(); };
    const int y = part(0, 0, 4), m = part(5, 4, 2), d = part(8, 6, 2);
    // Month 13 or day 32 is rejected even when the other parts are zero. A zero part still passes,
    // so the all-zero date is accepted.
    if (m > 12 || d > 31) return false;
    // Calendar validity is checked only when year, month and day are all nonzero. Day 31 in a
    // 30-day month fails here.
    if (y != 0 && m != 0 && d != 0 && !QDate::isValid(y, m, d)) return false;
    // The time is checked for the packed form or for a dashed string long enough to hold
    // "HH:mm:ss". A plain 10-character date skips it.
    if (digits || q.size() >= 19) {
        const int h = part(11, 8, 2), mi = part(14, 10, 2), s = part(17, 12, 2);
        if (h > 23 || mi > 59 || s > 59) return false;
    }
    return true;
}

// A byte array is returned unchanged. Any other value, strings included, is converted through its
// text to UTF-8.
QByteArray ToBytes(const QVariant& v) {
    if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
    if (v.typeId() == QMetaType::QString) return v.toString().toUtf8();
    return v.toString().toUtf8();
}

// NaN and the infinities get fixed words. Every other value gets the shortest text that reads back
// as the same double.
std::string FloatText(double d) {
    if (std::isnan(d)) return "NAN";
    if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
    return ShortestFloatText(d);
}

}  // namespace

// "." as separator whatever the locale.
bool AppendShortestFloatText(std::string& out, double d) {
    // Returns true only when the general conversion produced exponent form; the fast path always
    // returns false. Trace for 12.5: at 0 places, 12 differs from 12.5, so it skips. At 1 place,
    // 125 is whole and 125/10 == 12.5, so it writes "12" "." "5".
    char buf[64];
    // A number of a few decimals that reads back as itself (a whole number, an amount):
    // its digits are those of a whole number, which is much cheaper to write. The fewest
    // decimals that read back give the shortest text; between 0.001 and 1e15 it is never
    // longer than the exponent form. Else the general conversion.
    static constexpr double kScale[] = {1, 10, 100, 1000, 10000};
    const double magnitude = std::fabs(d);
    if (magnitude >= 1e-3 && magnitude < 1e15) {
        for (int places = 0; places < 5; ++places) {
            const double scaled = d * kScale[places];
            if (std::fabs(scaled) >= 1125899906842624.0) break;  // 2^50: one whole number at most reads back
            // A whole scaled value is its own rounding; unscaled, only a whole one can read back.
            auto whole = static_cast<long long>(scaled);
            if (static_cast<double>(whole) != scaled) {
                if (places == 0) continue;
                // The scaled value is rounded to the nearest whole number. This catches products
                // such as 1234.9999999 that stand for 1235. The read-back test on the next line
                // rejects a wrong guess.
                whole = std::llround(scaled);
            }
            // Only a candidate that divides back to exactly d is written. Otherwise the loop tries
            // one more decimal place.
            if (static_cast<double>(whole) / kScale[places] != d) continue;
            // The digits of the magnitude are written; the sign is added separately. For -0.5:
            // whole is -5, the digits are "5", and one decimal gives "-0.5" through the
            // zero-padding branch.
            const auto r = std::to_chars(buf, buf + sizeof buf, whole < 0 ? -whole : whole);
            const auto digits = static_cast<size_t>(r.ptr - buf);
            const auto decimals = static_cast<size_t>(places);
            if (whole < 0) out += '-';
            if (decimals == 0) {
                out.append(buf, digits);
            } else if (digits <= decimals) {
                out += "0.";
                out.append(decimals - digits, '0');
                out.append(buf, digits);
            } else {
                out.append(buf, digits - decimals);
                out += '.';
                out.append(buf + digits - decimals, decimals);
            }
            return false;
        }
    }
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    bool exponent = std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)) != nullptr;
    // A whole number below 1e15 that the shortest conversion put in exponent form is rewritten in
    // fixed notation, so no exponent is reported.
    if (exponent && std::fabs(d) < 1e15 && d == std::floor(d)) {
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        exponent = false;
    }
    out.append(buf, r.ptr);
    return exponent;
}

// The exponent flag is dropped here. Callers that need it call AppendShortestFloatText directly.
std::string ShortestFloatText(double d) {
    std::string s;
    AppendShortestFloatText(s, d);
    return s;
}

// Reduces plain decimal text to one form so that equal amounts compare equal. For example, "
// -007.500 " gives "-7.5" and "-0.000" gives "0". Text with an exponent or other characters, or
// with no digits at all such as "." or "+", is returned unchanged, untrimmed.
std::string CanonicalDecimalText(std::string_view text) {
    const std::string t = Trim(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    std::string whole, fraction;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') whole += t[i++];
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') fraction += t[i++];
    }
    if (i != t.size() || (whole.empty() && fraction.empty())) return std::string(text);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    // When the fraction is all zeros, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole fraction is erased.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    if (whole.empty()) whole = "0";
    std::string out = whole;
    if (!fraction.empty()) out += "." + fraction;
    return negative && out != "0" ? "-" + out : out;
}

// Returns -1, 0 or 1. Plain decimals are compared exactly as text, without going through double. A
// negative number is below a positive one, and a longer whole part wins: "10.5" > "9.75". Equal
// lengths compare character by character: "1.25" < "1.3". The result is flipped for two negatives.
int CompareDecimalText(std::string_view a, std::string_view b) {
    const std::string ca = CanonicalDecimalText(a), cb = CanonicalDecimalText(b);
    auto plain = [](const std::string& s) { return !s.empty() && s.find_first_not_of("-0123456789.") == std::string::npos; };
    // If either side has an exponent or other text, both sides are compared as doubles. A side
    // that from_chars cannot parse stays 0.
    if (!plain(ca) || !plain(cb)) {
        double x = 0, y = 0;
        std::from_chars(ca.data(), ca.data() + ca.size(), x);
        std::from_chars(cb.data(), cb.data() + cb.size(), y);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    const bool na = ca[0] == '-', nb = cb[0] == '-';
    if (na != nb) return na ? -1 : 1;
    std::string_view ma(ca), mb(cb);
    if (na) { ma.remove_prefix(1); mb.remove_prefix(1); }
    const size_t pa = std::min(ma.find('.'), ma.size()), pb = std::min(mb.find('.'), mb.size());
    int r = pa != pb ? (pa < pb ? -1 : 1) : 0;  // more whole digits, larger (no leading zeros)
    if (r == 0) r = ma.compare(mb) < 0 ? -1 : ma.compare(mb) > 0 ? 1 : 0;
    return na ? -r : r;
}

// ---------------------------------------------------------------------------------------
const char* FieldTypeName(TFieldType type) {
    // Indexed by the enum's underlying value, so the order of this table must follow TFieldType.
    // Values past its end give "Unknown".
    static const char* const names[] = {
        "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
        "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
        "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString",
        "Largeint", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant",
        "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd"};
    const auto i = static_cast<size_t>(type);
    return i < sizeof names / sizeof names[0] ? names[i] : "Unknown";
}

// The nine types whose values are large objects. The memo and CLOB types count as blobs here.
bool IsBlobFieldType(TFieldType t) {
    switch (t) {
    case TFieldType::ftBlob: case TFieldType::ftMemo: case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo: case TFieldType::ftParadoxOle: case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary: case TFieldType::ftOraBlob: case TFieldType::ftOraClob:
        return true;
    default:
        return false;
    }
}

// In UTF-7 mode the text is decoded as UTF-7. The fixed-page modes use the given page when it is
// nonzero.
QString DecodeFieldText(TTntStringFieldEncodingMode mode, int codePage, std::string_view bytes) {
    try {
        switch (mode) {
        case TTntStringFieldEncodingMode::emUTF7:
            return CodePageToUnicode(CP_UTF7, bytes);
        case TTntStringFieldEncodingMode::emFixedCodePage:
        case TTntStringFieldEncodingMode::emFixedCodePage_Safe:
            if (codePage != 0) return CodePageToUnicode(codePage, bytes);
            break;
        default:
            break;
        }
    } catch (const EConvertError&) {
        // An uninstalled page: show the bytes as the program's own text.
    }
    // Used in every other mode, for code page 0, and when the page conversion raised. The bytes
    // are taken as UTF-8.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Mirrors DecodeFieldText, except that a conversion error is not caught and reaches the caller.
// The fallback writes the text as UTF-8.
std::string EncodeFieldText(TTntStringFieldEncodingMode mode, int codePage, const QString& text) {
    switch (mode) {
    case TTntStringFieldEncodingMode::emUTF7:
        return UnicodeToCodePage(CP_UTF7, text);
    case TTntStringFieldEncodingMode::emFixedCodePage:
    case TTntStringFieldEncodingMode::emFixedCodePage_Safe:
        if (codePage != 0) return UnicodeToCodePage(codePage, text);
        break;
    default:
        break;
    }
    return text.toStdString();
}

// ---------------------------------------------------------------------------------------
TFieldDef& TFieldDefs::Add(const QString& name, TFieldType type, int size, bool required) {
    TFieldDef d;
    d.Name = name;
    d.DataType = type;
    d.Size = size;
    d.Required = required;
    // FieldNo is 1-based and is numbered before the push, so the first definition gets 1.
    d.FieldNo = Count() + 1;
    defs_.push_back(d);
    return defs_.back();
}

// Names match case-insensitively, and the first match wins. Returns -1 when no name matches.
int TFieldDefs::IndexOf(const QString& name) const {
    for (size_t i = 0; i < defs_.size(); ++i)
        if (defs_[i].Name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    return -1;
}

const TFieldDef* TFieldDefs::Find(const QString& name) const {
    const int i = IndexOf(name);
    return i < 0 ? nullptr : &defs_[static_cast<size_t>(i)];
}

// ---------------------------------------------------------------------------------------
TField::TField(TFieldType type) : dataType_(type) {}
TField::~TField() = default;

// The field's position in its dataset's field list, or -1 when it belongs to no dataset.
int TField::Index() const { return dataSet_ ? dataSet_->fields_.IndexOf(this) : -1; }

// False both for NULL and for a field without a dataset. IsNull passes nullptr only to test for
// NULL.
bool TField::GetData(QVariant* out) const {
    return dataSet_ && dataSet_->GetFieldValue(*this, out);
}

bool TField::IsNull() const { return !GetData(nullptr); }

QVariant TField::Value() const {
    QVariant v;
    if (!GetData(&v)) return QVariant();
    return v;
}

// Checks run in a fixed order: a dataset must exist, then it must be in a write state. A read-only
// data field may still be written while setting keys or calculating. A null value is written as
// NULL before any conversion.
void TField::SetValue(const QVariant& value) {
    if (!dataSet_) throw EDatabaseError("Field '" + fieldName_.toStdString() + "' has no dataset");
    if (!IsWriteState(dataSet_->State()))
        throw EDatabaseError("Dataset not in edit or insert mode");
    if (readOnly_ && fieldKind_ == TFieldKind::fkData && dataSet_->State() != TDataSetState::dsSetKey &&
        dataSet_->State() != TDataSetState::dsCalcFields)
        throw EDatabaseError("Field '" + DisplayName().toStdString() + "' cannot be modified");
    if (!value.isValid() || value.isNull()) {
        dataSet_->SetFieldValue(*this, nullptr);
        return;
    }
    QVariant v;
    const int id = value.typeId();
    const bool textual = id == QMetaType::QByteArray || id == QMetaType::QString;
    // For datasets that keep text, text given to a non-text field is checked and stored as trimmed
    // bytes, not converted. On such a dataset, " 42 " for an integer field stores "42".
    if (textual && dataSet_->StoresText() && !IsTextType(dataType_) && !IsBlob() &&
        dataType_ != TFieldType::ftVariant) {
        const std::string text = Trim(ToBytes(value).toStdString());
        // Raises for text that is no value of this type; dates and times in the server's
        // own forms (zero dates, times beyond a day, microseconds) are taken as they are.
        static const QRegularExpression dateForm(QStringLiteral(
            R"(^(\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2}(\.\d{1,6})?)?|\d{14})$)"));
        static const QRegularExpression timeForm(QStringLiteral(R"(^-?\d{1,3}:\d{2}(:\d{2}(\.\d{1,6})?)?$)"));
        const QString q = QString::fromStdString(text);
        const bool isDate = dataType_ == TFieldType::ftDate || dataType_ == TFieldType::ftDateTime ||
                            dataType_ == TFieldType::ftTimeStamp;
        // Date types must match both the regex and ServerDateParts, while times need only the
        // regex. That regex allows negative times and hours of up to three digits.
        if (isDate ? !dateForm.match(q).hasMatch() || !ServerDateParts(q)
                   : dataType_ == TFieldType::ftTime ? !timeForm.match(q).hasMatch() : false)
            throw EConvertError("'" + text + "' is not a valid date and time");
        // The remaining types are checked by the field's own StringToValue, and the result is
        // discarded. The base StringToValue accepts any text.
        if (!isDate && dataType_ != TFieldType::ftTime) (void)StringToValue(text);
        v = QByteArray::fromStdString(text);
        dataSet_->SetFieldValue(*this, &v);
        return;
    }
    switch (dataType_) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
    case TFieldType::ftAutoInc: case TFieldType::ftLargeint: {
        // Text is parsed strictly by the field's StringToValue. Other values go through toLongLong
        // and throw when they cannot convert.
        if (textual) { v = StringToValue(ToBytes(value).toStdString()); break; }
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        if (!ok) throw EConvertError("'" + value.toString().toStdString() + "' is not a valid integer value");
        v = n;
        break;
    }
    // Integer values are stored as their decimal text bytes. A double stays a double and is shown
    // later through FloatText.
    case TFieldType::ftFMTBcd:
        // Text and whole numbers keep every digit; a double gives its shortest text.
        if (textual) v = StringToValue(ToBytes(value).toStdString());
        else if (id == QMetaType::LongLong || id == QMetaType::Int || id == QMetaType::ULongLong || id == QMetaType::UInt)
            v = QByteArray::fromStdString(value.toString().toStdString());
        else if (bool ok = false; (void)value.toDouble(&ok), ok) v = value.toDouble();
        else throw EConvertError("'" + value.toString().toStdString() + "' is not a valid decimal value");
        break;
    case TFieldType::ftFloat: case TFieldType::ftCurrency: case TFieldType::ftBCD: {
        if (textual) { v = StringToValue(ToBytes(value).toStdString()); break; }
        bool ok = false;
        const double d = value.toDouble(&ok);
        if (!ok) throw EConvertError("'" + value.toString().toStdString() + "' is not a valid floating point value");
        v = d;
        break;
    }
    case TFieldType::ftBoolean:
        v = textual ? StringToValue(ToBytes(value).toStdString()) : QVariant(value.toBool());
        break;
    case TFieldType::ftDate: case TFieldType::ftTime: case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
        // A date given to a date-time field becomes midnight UTC. A date-time given to a date
        // field keeps its date, and one given to a time field keeps its time. Every other value
        // passes through unchanged.
        if (textual) v = StringToValue(ToBytes(value).toStdString());
        else if (id == QMetaType::QDate && dataType_ != TFieldType::ftDate) v = value.toDate().startOfDay(Qt::UTC);
        else if (id == QMetaType::QDateTime && dataType_ == TFieldType::ftDate) v = value.toDateTime().date();
        else if (id == QMetaType::QDateTime && dataType_ == TFieldType::ftTime) v = value.toDateTime().time();
        else v = value;
        break;
    case TFieldType::ftVariant:
        v = value;
        break;
    default:
        // Text and blob fields hold bytes; Unicode text is encoded by SetText.
        if (id == QMetaType::QString) { SetText(value.toString()); return; }
        v = ToBytes(value);
        break;
    }
    dataSet_->SetFieldValue(*this, &v);
}

// NULL and an empty string both give "", so this cannot tell them apart.
std::string TField::AsString() const {
    std::string s;
    if (!dataSet_ || !dataSet_->GetFieldString(*this, &s)) return std::string();
    return s;
}

void TField::SetAsString(const std::string& value) {
    // Empty text clears a non-text field to NULL instead of failing to parse. Text, blob and
    // variant fields store the empty string.
    if (value.empty() && !IsTextType(dataType_) && !IsBlob() && dataType_ != TFieldType::ftVariant) {
        Clear();
        return;
    }
    SetValue(QVariant(QByteArray::fromStdString(value)));
}

std::int32_t TField::AsInteger() const { return static_cast<std::int32_t>(AsLargeInt()); }

// NULL gives 0. Text values are parsed strictly, so stored "12.5" throws EConvertError instead of
// truncating.
std::int64_t TField::AsLargeInt() const {
    QVariant v;
    if (!GetData(&v)) return 0;
    if (v.typeId() == QMetaType::QByteArray || v.typeId() == QMetaType::QString) {
        return ParseNumber<std::int64_t>(Trim(ToBytes(v).toStdString()));
    }
    return v.toLongLong();
}

// NULL gives 0. Text is parsed as a whole double, so trailing characters raise EConvertError.
double TField::AsFloat() const {
    QVariant v;
    if (!GetData(&v)) return 0;
    if (v.typeId() == QMetaType::QByteArray || v.typeId() == QMetaType::QString) {
        return ParseNumber<double>(Trim(ToBytes(v).toStdString()));
    }
    return v.toDouble();
}

// Byte text is read with the boolean field's words: true/t/1/yes and false/f/0/no, in any case.
// Other text raises, while QString values use toBool.
bool TField::AsBoolean() const {
    QVariant v;
    if (!GetData(&v)) return false;
    if (v.typeId() == QMetaType::QByteArray) return TBooleanField().StringToValue(v.toByteArray().toStdString()).toBool();
    return v.toBool();
}

// NULL gives an invalid QDateTime. A date alone becomes midnight UTC, and a time alone is placed
// on the fixed base day named here.
QDateTime TField::AsDateTime() const {
    QVariant v;
    if (!GetData(&v)) return QDateTime();
    switch (v.typeId()) {
    case QMetaType::QDateTime: return v.toDateTime();
    case QMetaType::QDate: return v.toDate().startOfDay(Qt::UTC);
    case QMetaType::QTime: return QDateTime(QDate(1899, 12, 30), v.toTime());
    case QMetaType::QByteArray: case QMetaType::QString:
        return TDateTimeField().StringToValue(ToBytes(v).toStdString()).toDateTime();
    default: return v.toDateTime();
    }
}

// The subclass's StringToText turns the stored bytes into display text. For example, Tnt fields
// decode them by their code page and blob fields show a placeholder.
QString TField::Text() const {
    std::string s;
    if (!dataSet_ || !dataSet_->GetFieldString(*this, &s)) return QString();
    return StringToText(s);
}

void TField::SetText(const QString& value) { SetAsString(value.toStdString()); }

// A set OnSetText handler replaces SetText entirely. It must store the value itself.
void TField::SetEditText(const QString& text) {
    if (OnSetText) OnSetText(this, text);
    else SetText(text);
}

// OnGetText may rewrite the text in place before it is shown.
QString TField::DisplayText() const {
    QString t = Text();
    if (OnGetText) OnGetText(const_cast<TField*>(this), t, true);
    return t;
}

// Formats a stored value by its variant type. Dates use "yyyy-MM-dd" and times use "HH:mm:ss", so
// milliseconds are not shown. Booleans become "True" or "False".
std::string TField::ValueToString(const QVariant& v) const {
    switch (v.typeId()) {
    case QMetaType::QByteArray: return v.toByteArray().toStdString();
    case QMetaType::LongLong: case QMetaType::Int: case QMetaType::UInt: case QMetaType::ULongLong:
        return v.toString().toStdString();
    case QMetaType::Double: return FloatText(v.toDouble());
    case QMetaType::Bool: return v.toBool() ? "True" : "False";
    case QMetaType::QDate: return v.toDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    case QMetaType::QTime: return v.toTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
    case QMetaType::QDateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    default: return v.toString().toStdString();
    }
}


// The base class stores text as bytes without any check.
QVariant TField::StringToValue(const std::string& text) const { return QByteArray::fromStdString(text); }

// A set OnValidate handler rejects a value by raising.
void TField::Validate(const QVariant& value) {
    if (OnValidate) OnValidate(this, value);
}

void TField::Change() {
    if (OnChange) OnChange(this);
}

QString TTntStringField::StringToText(const std::string& s) const {
    return DecodeFieldText(encodingMode_, fixedCodePage_, s);
}

void TTntStringField::SetText(const QString& value) {
    SetValue(QVariant(QByteArray::fromStdString(EncodeFieldText(encodingMode_, fixedCodePage_, value))));
}

// The text must be a whole 64-bit integer with nothing after it. For example, "12.0" throws.
QVariant TIntegerField::StringToValue(const std::string& text) const {
    return QVariant(qlonglong(ParseNumber<std::int64_t>(text)));
}

// The default range is 32-bit. Smallint narrows it to -32768..32767 and Word to 0..65535. A
// nonzero minimum or maximum replaces the range, so ftWord with 70000 raises "The allowed range is
// 0 to 65535". An invalid value skips the range check but still runs OnValidate.
void TIntegerField::Validate(const QVariant& value) {
    if (value.isValid()) {
        std::int64_t lo = INT32_MIN, hi = INT32_MAX;
        if (DataType() == TFieldType::ftSmallint) { lo = -32768; hi = 32767; }
        if (DataType() == TFieldType::ftWord) { lo = 0; hi = 65535; }
        if (minValue_ != 0 || maxValue_ != 0) { lo = minValue_; hi = maxValue_; }
        const qlonglong n = value.toLongLong();
        if (n < lo || n > hi)
            throw EDatabaseError(std::to_string(n) + " is not a valid value for field '" +
                                 DisplayName().toStdString() + "'. The allowed range is " +
                                 std::to_string(lo) + " to " + std::to_string(hi));
    }
    TField::Validate(value);
}

QVariant TLargeintField::StringToValue(const std::string& text) const {
    return TIntegerField().StringToValue(text);
}

// from_chars also accepts exponents and the words for infinity and NaN. Any trailing text raises.
QVariant TFloatField::StringToValue(const std::string& text) const {
    return QVariant(ParseNumber<double>(text));
}

std::string TFloatField::ValueToString(const QVariant& v) const {
    // Bytes stored by a text-keeping dataset are shown exactly as stored.
    if (v.typeId() == QMetaType::QByteArray) return v.toByteArray().toStdString();
    return FloatText(v.toDouble());
}

QVariant TFMTBCDField::StringToValue(const std::string& text) const {
    // Accepts an optional sign, digits with an optional point or a leading point, and an optional
    // exponent. So "5.", ".5" and "1e5" pass, and "1,5" fails. The trimmed text is kept as given,
    // so no digits are lost.
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    const std::string t = Trim(text);
    if (!number.match(QString::fromStdString(t)).hasMatch())
        throw EConvertError("'" + text + "' is not a valid decimal value");
    return QByteArray::fromStdString(t);
}

std::string TFMTBCDField::ValueToString(const QVariant& v) const {
    if (v.typeId() == QMetaType::QByteArray || v.typeId() == QMetaType::QString) return ToBytes(v).toStdString();
    if (v.typeId() == QMetaType::Double) return FloatText(v.toDouble());
    return v.toString().toStdString();
}

QVariant TBooleanField::StringToValue(const std::string& text) const {
    // Trimmed and lowercased, so " YES " is true. Any other word raises.
    const QString t = QString::fromStdString(Trim(text)).toLower();
    if (t == QLatin1String("true") || t == QLatin1String("t") || t == QLatin1String("1") || t == QLatin1String("yes")) return true;
    if (t == QLatin1String("false") || t == QLatin1String("f") || t == QLatin1String("0") || t == QLatin1String("no")) return false;
    throw EConvertError("'" + text + "' is not a valid boolean value");
}

std::string TBooleanField::ValueToString(const QVariant& v) const { return v.toBool() ? "True" : "False"; }

QVariant TDateTimeField::StringToValue(const std::string& text) const {
    const QString t0 = QString::fromStdString(Trim(text));
    if (DataType() == TFieldType::ftTime) {
        const int dot = t0.indexOf(QLatin1Char('.'));
        // Digits past milliseconds are cut before parsing. For example, "12:34:56.789123" becomes
        // "12:34:56.789" and matches "HH:mm:ss.zzz".
        const QString t = dot >= 0 && t0.size() > dot + 4 ? t0.left(dot + 4) : t0;
        for (const char* f : {"HH:mm:ss", "HH:mm:ss.zzz", "H:mm:ss", "HH:mm"}) {
            const QTime tm = QTime::fromString(t, QLatin1String(f));
            if (tm.isValid()) return tm;
        }
    } else {
        // Fractions beyond milliseconds ("...:58.123456") are checked as milliseconds.
        const int dot = t0.indexOf(QLatin1Char('.'));
        const QString t = dot >= 0 && t0.size() > dot + 4 ? t0.left(dot + 4) : t0;
        // A wall-clock value, read without a time zone (as UTC): an hour that the local
        // zone skips or repeats stays as written.
        QDateTime dt;
        const QDate d = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
        // Exactly ten characters is a date at midnight. Otherwise the eleventh character must be a
        // space or 'T' before the time formats are tried.
        if (d.isValid() && t.size() == 10) {
            dt = QDateTime(d, QTime(0, 0), Qt::UTC);
        } else if (d.isValid() && (t[10] == QLatin1Char(' ') || t[10] == QLatin1Char('T'))) {
            const QString rest = t.mid(11);
            for (const char* f : {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm"}) {
                const QTime tm = QTime::fromString(rest, QLatin1String(f));
                if (tm.isValid()) {
                    dt = QDateTime(d, tm, Qt::UTC);
                    break;
                }
            }
        }
        // A date field yields a QDate, and every other type yields a UTC QDateTime.
        if (dt.isValid()) return DataType() == TFieldType::ftDate ? QVariant(dt.date()) : QVariant(dt);
    }
    throw EConvertError("'" + text + "' is not a valid date and time");
}

std::string TDateTimeField::ValueToString(const QVariant& v) const {
    // A date field holding a date-time shows only the date, and a time field shows only the time.
    if (DataType() == TFieldType::ftDate && v.typeId() == QMetaType::QDateTime)
        return TField::ValueToString(v.toDateTime().date());
    if (DataType() == TFieldType::ftTime && v.typeId() == QMetaType::QDateTime)
        return TField::ValueToString(v.toDateTime().time());
    return TField::ValueToString(v);
}

QString TBlobField::StringToText(const std::string& s) const {
    // Blob contents are never shown. An empty blob gives "(blob)", and any other gives "(BLOB)".
    return s.empty() ? QStringLiteral("(blob)") : QStringLiteral("(BLOB)");
}

QString TTntMemoField::StringToText(const std::string& s) const {
    return DecodeFieldText(encodingMode_, fixedCodePage_, s);
}

void TTntMemoField::SetText(const QString& value) {
    SetValue(QVariant(QByteArray::fromStdString(EncodeFieldText(encodingMode_, fixedCodePage_, value))));
}

std::unique_ptr<TStream> TBlobField::CreateBlobStream(TBlobStreamMode mode) {
    // A field without a dataset cannot open a stream. Otherwise the dataset class creates it.
    if (!DataSet()) throw EDatabaseError("Field '" + FieldName().toStdString() + "' has no dataset");
    return DataSet()->CreateBlobStream(*this, mode);
}

// ---------------------------------------------------------------------------------------
TField* TFields::FindField(const QString& name) const {
    // Names match case-insensitively, and the first match wins. Returns nullptr when no name
    // matches.
    for (const auto& f : fields_)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0) return f.get();
    return nullptr;
}

TField* TFields::FieldByName(const QString& name) const {
    TField* f = FindField(name);
    if (!f) throw EDatabaseError("Field '" + name.toStdString() + "' not found");
    return f;
}

// Matches by pointer identity, not by name. Returns -1 for a field that is not in the list.
int TFields::IndexOf(const TField* field) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].get() == field) return static_cast<int>(i);
    return -1;
}
