#include "platform/data/DB.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <QCoreApplication>
#include <QLocale>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include "platform/CodePages.h"

namespace {

bool IsWriteState(TDataSetState s) {
    return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert || s == TDataSetState::dsSetKey ||
           s == TDataSetState::dsCalcFields || s == TDataSetState::dsFilter ||
           s == TDataSetState::dsNewValue || s == TDataSetState::dsInternalCalc;
}

bool IsTextType(TFieldType t) {
    return t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftWideString ||
           t == TFieldType::ftGuid;
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

// The whole of the text, blanks around it aside, as a number; the error quotes the text as given.
template <class T>
T ParseNumber(const std::string& text) {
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
    const bool digits = q.size() == 14 && !q.contains(QLatin1Char('-'));
    auto part = [&](int dashed, int packed, int n) { return QStringView(q).mid(digits ? packed : dashed, n).toInt(); };
    const int y = part(0, 0, 4), m = part(5, 4, 2), d = part(8, 6, 2);
    if (m > 12 || d > 31) return false;
    if (y != 0 && m != 0 && d != 0 && !QDate::isValid(y, m, d)) return false;
    if (digits || q.size() >= 19) {
        const int h = part(11, 8, 2), mi = part(14, 10, 2), s = part(17, 12, 2);
        if (h > 23 || mi > 59 || s > 59) return false;
    }
    return true;
}

QByteArray ToBytes(const QVariant& v) {
    if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
    if (v.typeId() == QMetaType::QString) return v.toString().toUtf8();
    return v.toString().toUtf8();
}

std::string FloatText(double d) {
    if (std::isnan(d)) return "NAN";
    if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
    return ShortestFloatText(d);
}

}  // namespace

// "." as separator whatever the locale.
std::string ShortestFloatText(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (s.find('e') != std::string::npos && std::fabs(d) < 1e15 && d == std::floor(d)) {
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        s.assign(buf, r.ptr);
    }
    return s;
}

// ---------------------------------------------------------------------------------------
const char* FieldTypeName(TFieldType type) {
    static const char* const names[] = {
        "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
        "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
        "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString",
        "Largeint", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant",
        "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd"};
    const auto i = static_cast<size_t>(type);
    return i < sizeof names / sizeof names[0] ? names[i] : "Unknown";
}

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
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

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
    d.FieldNo = Count() + 1;
    defs_.push_back(d);
    return defs_.back();
}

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

int TField::Index() const { return dataSet_ ? dataSet_->fields_.IndexOf(this) : -1; }

bool TField::GetData(QVariant* out) const {
    return dataSet_ && dataSet_->GetFieldValue(*this, out);
}

bool TField::IsNull() const { return !GetData(nullptr); }

QVariant TField::Value() const {
    QVariant v;
    if (!GetData(&v)) return QVariant();
    return v;
}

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
        if (isDate ? !dateForm.match(q).hasMatch() || !ServerDateParts(q)
                   : dataType_ == TFieldType::ftTime ? !timeForm.match(q).hasMatch() : false)
            throw EConvertError("'" + text + "' is not a valid date and time");
        if (!isDate && dataType_ != TFieldType::ftTime) (void)StringToValue(text);
        v = QByteArray::fromStdString(text);
        dataSet_->SetFieldValue(*this, &v);
        return;
    }
    switch (dataType_) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
    case TFieldType::ftAutoInc: case TFieldType::ftLargeint: {
        if (textual) { v = StringToValue(ToBytes(value).toStdString()); break; }
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        if (!ok) throw EConvertError("'" + value.toString().toStdString() + "' is not a valid integer value");
        v = n;
        break;
    }
    case TFieldType::ftFloat: case TFieldType::ftCurrency: case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd: {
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

std::string TField::AsString() const {
    std::string s;
    if (!dataSet_ || !dataSet_->GetFieldString(*this, &s)) return std::string();
    return s;
}

void TField::SetAsString(const std::string& value) {
    if (value.empty() && !IsTextType(dataType_) && !IsBlob() && dataType_ != TFieldType::ftVariant) {
        Clear();
        return;
    }
    SetValue(QVariant(QByteArray::fromStdString(value)));
}

std::int32_t TField::AsInteger() const { return static_cast<std::int32_t>(AsLargeInt()); }

std::int64_t TField::AsLargeInt() const {
    QVariant v;
    if (!GetData(&v)) return 0;
    if (v.typeId() == QMetaType::QByteArray || v.typeId() == QMetaType::QString) {
        return ParseNumber<std::int64_t>(Trim(ToBytes(v).toStdString()));
    }
    return v.toLongLong();
}

double TField::AsFloat() const {
    QVariant v;
    if (!GetData(&v)) return 0;
    if (v.typeId() == QMetaType::QByteArray || v.typeId() == QMetaType::QString) {
        return ParseNumber<double>(Trim(ToBytes(v).toStdString()));
    }
    return v.toDouble();
}

bool TField::AsBoolean() const {
    QVariant v;
    if (!GetData(&v)) return false;
    if (v.typeId() == QMetaType::QByteArray) return TBooleanField().StringToValue(v.toByteArray().toStdString()).toBool();
    return v.toBool();
}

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

QString TField::Text() const {
    std::string s;
    if (!dataSet_ || !dataSet_->GetFieldString(*this, &s)) return QString();
    return StringToText(s);
}

void TField::SetText(const QString& value) { SetAsString(value.toStdString()); }

void TField::SetEditText(const QString& text) {
    if (OnSetText) OnSetText(this, text);
    else SetText(text);
}

QString TField::DisplayText() const {
    QString t = Text();
    if (OnGetText) OnGetText(const_cast<TField*>(this), t, true);
    return t;
}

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


QVariant TField::StringToValue(const std::string& text) const { return QByteArray::fromStdString(text); }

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

QVariant TIntegerField::StringToValue(const std::string& text) const {
    return QVariant(qlonglong(ParseNumber<std::int64_t>(text)));
}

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

QVariant TFloatField::StringToValue(const std::string& text) const {
    return QVariant(ParseNumber<double>(text));
}

std::string TFloatField::ValueToString(const QVariant& v) const {
    if (v.typeId() == QMetaType::QByteArray) return v.toByteArray().toStdString();
    return FloatText(v.toDouble());
}

QVariant TBooleanField::StringToValue(const std::string& text) const {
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
        if (dt.isValid()) return DataType() == TFieldType::ftDate ? QVariant(dt.date()) : QVariant(dt);
    }
    throw EConvertError("'" + text + "' is not a valid date and time");
}

std::string TDateTimeField::ValueToString(const QVariant& v) const {
    if (DataType() == TFieldType::ftDate && v.typeId() == QMetaType::QDateTime)
        return TField::ValueToString(v.toDateTime().date());
    if (DataType() == TFieldType::ftTime && v.typeId() == QMetaType::QDateTime)
        return TField::ValueToString(v.toDateTime().time());
    return TField::ValueToString(v);
}

QString TBlobField::StringToText(const std::string& s) const {
    return s.empty() ? QStringLiteral("(blob)") : QStringLiteral("(BLOB)");
}

QString TTntMemoField::StringToText(const std::string& s) const {
    return DecodeFieldText(encodingMode_, fixedCodePage_, s);
}

void TTntMemoField::SetText(const QString& value) {
    SetValue(QVariant(QByteArray::fromStdString(EncodeFieldText(encodingMode_, fixedCodePage_, value))));
}

std::unique_ptr<TStream> TBlobField::CreateBlobStream(TBlobStreamMode mode) {
    if (!DataSet()) throw EDatabaseError("Field '" + FieldName().toStdString() + "' has no dataset");
    return DataSet()->CreateBlobStream(*this, mode);
}

// ---------------------------------------------------------------------------------------
TField* TFields::FindField(const QString& name) const {
    for (const auto& f : fields_)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0) return f.get();
    return nullptr;
}

TField* TFields::FieldByName(const QString& name) const {
    TField* f = FindField(name);
    if (!f) throw EDatabaseError("Field '" + name.toStdString() + "' not found");
    return f;
}

int TFields::IndexOf(const TField* field) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].get() == field) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------------------
namespace {

// A stream over a field's value for datasets without a blob stream of their own: reads
// the value once; a written value is stored back when the stream goes away.
class TFieldBlobStream : public TStream {
public:
    TFieldBlobStream(TField& field, TBlobStreamMode mode) : field_(field), mode_(mode) {
        if (mode != TBlobStreamMode::bmRead) {
            if (field.ReadOnly()) throw EDatabaseError("Field '" + field.DisplayName().toStdString() + "' cannot be modified");
            const auto s = field.DataSet()->State();
            if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert)
                throw EDatabaseError("Dataset not in edit or insert mode");
        }
        if (mode == TBlobStreamMode::bmWrite) modified_ = true;
        else data_ = field.AsString();
    }
    ~TFieldBlobStream() override {
        if (modified_) {
            try { field_.SetValue(QVariant(QByteArray::fromStdString(data_))); } catch (...) {}
        }
    }
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, static_cast<std::int64_t>(data_.size()) - pos_));
        if (n > 0) std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (mode_ == TBlobStreamMode::bmRead || count <= 0) return 0;
        if (static_cast<std::int64_t>(data_.size()) < pos_ + count) data_.resize(static_cast<size_t>(pos_ + count));
        std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
        pos_ += count;
        modified_ = true;
        return count;
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        if (origin == TSeekOrigin::soBeginning) pos_ = offset;
        else if (origin == TSeekOrigin::soCurrent) pos_ += offset;
        else pos_ = static_cast<std::int64_t>(data_.size()) + offset;
        return pos_;
    }

private:
    TField& field_;
    TBlobStreamMode mode_;
    std::string data_;
    std::int64_t pos_ = 0;
    bool modified_ = false;
};

}  // namespace

TDataSet::TDataSet() : notifier_(std::make_unique<QObject>()) {}

TDataSet::~TDataSet() {
    // Subclasses close in their own destructors; here only the links are let go.
    state_ = TDataSetState::dsInactive;
    for (TDataSource* ds : std::vector<TDataSource*>(dataSources_)) {
        ds->dataSet_ = nullptr;
        for (TDataLink* l : std::vector<TDataLink*>(ds->links_)) l->UpdateState();
    }
}

void TDataSet::CheckActive() const {
    if (state_ == TDataSetState::dsInactive)
        throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
    if (state_ != TDataSetState::dsInactive)
        throw EDatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::SetState(TDataSetState value) {
    if (state_ == value) return;
    state_ = value;
    modified_ = false;
    DataEvent(TDataEvent::deUpdateState);
}

void TDataSet::SetActive(bool value) {
    if (value == Active() || state_ == TDataSetState::dsOpening) return;
    if (value) {
        Fire(BeforeOpen);
        OpenCursor();
        state_ = TDataSetState::dsInactive;
        SetState(TDataSetState::dsBrowse);
        Fire(AfterOpen);
        if (hasRecord_) DoAfterScroll();
    } else {
        InternalBeforeClose();
        Fire(BeforeClose);
        SetState(TDataSetState::dsInactive);
        CloseCursor();
        Fire(AfterClose);
    }
}

void TDataSet::OpenCursor() {
    state_ = TDataSetState::dsOpening;
    try {
        InternalOpen();
        BindFields(true);
        active_ = AllocRecordBuffer();
        active_->CalcValues.assign(static_cast<size_t>(calcFieldCount_), QVariant());
        saved_.reset();
        hasRecord_ = false;
        bof_ = eof_ = true;
        modified_ = false;
        // Reading the first record happens in browse state, so that fields resolve.
        state_ = TDataSetState::dsBrowse;
        InternalFirst();
        if (FetchActive(TGetMode::gmNext)) { eof_ = false; }
        rowsAnnounced_ = ViewRowCount();
    } catch (...) {
        state_ = TDataSetState::dsInactive;
        hasRecord_ = false;
        active_.reset();
        if (defaultFields_) DestroyFields();
        throw;
    }
}

void TDataSet::CloseCursor() {
    InternalClose();
    BindFields(false);
    if (defaultFields_) DestroyFields();
    active_.reset();
    saved_.reset();
    hasRecord_ = false;
    bof_ = eof_ = true;
    modified_ = false;
    rowsAnnounced_ = 0;
}

std::unique_ptr<TRecordBuffer> TDataSet::AllocRecordBuffer() { return std::make_unique<TRecordBuffer>(); }

std::unique_ptr<TField> TDataSet::CreateFieldForType(TFieldType type) {
    switch (type) {
    case TFieldType::ftString: case TFieldType::ftFixedChar: case TFieldType::ftWideString:
    case TFieldType::ftGuid:
        return std::make_unique<TTntStringField>();
    case TFieldType::ftSmallint: return std::make_unique<TSmallintField>();
    case TFieldType::ftInteger: return std::make_unique<TIntegerField>();
    case TFieldType::ftWord: return std::make_unique<TWordField>();
    case TFieldType::ftAutoInc: return std::make_unique<TAutoIncField>();
    case TFieldType::ftLargeint: return std::make_unique<TLargeintField>();
    case TFieldType::ftBoolean: return std::make_unique<TBooleanField>();
    case TFieldType::ftFloat: case TFieldType::ftBCD: case TFieldType::ftFMTBcd:
        return std::make_unique<TFloatField>();
    case TFieldType::ftCurrency: return std::make_unique<TCurrencyField>();
    case TFieldType::ftDate: return std::make_unique<TDateField>();
    case TFieldType::ftTime: return std::make_unique<TTimeField>();
    case TFieldType::ftDateTime: case TFieldType::ftTimeStamp: return std::make_unique<TDateTimeField>();
    case TFieldType::ftVariant: return std::make_unique<TVariantField>();
    case TFieldType::ftMemo: case TFieldType::ftFmtMemo: case TFieldType::ftOraClob:
        return std::make_unique<TTntMemoField>();
    case TFieldType::ftBlob: case TFieldType::ftGraphic: case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle: case TFieldType::ftTypedBinary: case TFieldType::ftOraBlob:
    case TFieldType::ftBytes: case TFieldType::ftVarBytes:
        return std::make_unique<TBlobField>();
    default:
        return nullptr;
    }
}

TField* TDataSet::AddField(std::unique_ptr<TField> field, const QString& name, int size, TFieldKind kind) {
    field->dataSet_ = this;
    field->fieldName_ = name;
    field->size_ = size;
    field->fieldKind_ = kind;
    fields_.fields_.push_back(std::move(field));
    return fields_.fields_.back().get();
}

void TDataSet::CreateFields() {
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        const TFieldDef& d = fieldDefs_[i];
        std::unique_ptr<TField> f = CreateFieldForType(d.DataType);
        if (!f) throw EDatabaseError("Field '" + d.Name.toStdString() + "' is of an unknown type");
        f->dataSet_ = this;
        f->fieldName_ = d.Name;
        f->size_ = d.Size;
        f->required_ = d.Required;
        f->readOnly_ = d.ReadOnly;
        f->fieldNo_ = d.FieldNo;
        fields_.fields_.push_back(std::move(f));
    }
    defaultFields_ = true;
}

void TDataSet::DestroyFields() {
    fields_.fields_.clear();
    defaultFields_ = false;
    calcFieldCount_ = 0;
}

void TDataSet::BindFields(bool binding) {
    calcFieldCount_ = 0;
    for (auto& f : fields_.fields_) {
        if (f->fieldKind_ == TFieldKind::fkData) {
            if (binding) {
                const int i = fieldDefs_.IndexOf(f->fieldName_);
                if (i < 0) throw EDatabaseError("Field '" + f->fieldName_.toStdString() + "' not found");
                f->fieldNo_ = fieldDefs_[i].FieldNo;
            }
            f->offset_ = -1;
        } else {
            f->fieldNo_ = 0;
            f->offset_ = binding ? calcFieldCount_++ : -1;
        }
    }
}

void TDataSet::InitFieldDefs() { InternalInitFieldDefs(); }

void TDataSet::GetFieldNames(std::vector<QString>& names) const {
    names.clear();
    for (const auto& f : fields_.fields_) names.push_back(f->fieldName_);
}

QVariant TDataSet::FieldValues(const QString& fieldNames) const {
    const QStringList names = fieldNames.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (names.size() == 1) return FieldByName(names[0].trimmed())->Value();
    QVariantList list;
    for (const QString& n : names) list.append(FieldByName(n.trimmed())->Value());
    return list;
}

void TDataSet::ClearCalcFields(TRecordBuffer& buffer) {
    buffer.CalcValues.assign(static_cast<size_t>(calcFieldCount_), QVariant());
}

void TDataSet::CalculateFields(TRecordBuffer& buffer) {
    if (calcFieldCount_ == 0) return;
    ClearCalcFields(buffer);
    if (!OnCalcFields) return;
    const TDataSetState saved = state_;
    TRecordBuffer* savedCalc = calcBuffer_;
    state_ = TDataSetState::dsCalcFields;
    calcBuffer_ = &buffer;
    try {
        OnCalcFields(this);
    } catch (...) {
        state_ = saved;
        calcBuffer_ = savedCalc;
        throw;
    }
    state_ = saved;
    calcBuffer_ = savedCalc;
}

void TDataSet::InitRecord(TRecordBuffer& buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    buffer.BookmarkFlag = TBookmarkFlag::bfInserted;
}

bool TDataSet::FetchActive(TGetMode mode) {
    if (!active_) return false;
    if (GetRecord(*active_, mode, false) != TGetResult::grOK) return false;
    hasRecord_ = true;
    CalculateFields(*active_);
    return true;
}

void TDataSet::ClearBuffers() {
    hasRecord_ = false;
    bof_ = eof_ = true;
}

bool TDataSet::IsEmpty() const { return !Active() || (!hasRecord_ && state_ != TDataSetState::dsInsert); }

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    InternalFirst();
    hasRecord_ = false;
    const bool ok = FetchActive(TGetMode::gmNext);
    bof_ = true;
    eof_ = !ok;
    DataEvent(TDataEvent::deDataSetChange);
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    InternalLast();
    hasRecord_ = false;
    const bool ok = FetchActive(TGetMode::gmPrior);
    eof_ = true;
    bof_ = !ok;
    DataEvent(TDataEvent::deDataSetChange);
    DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int moved = 0;
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        bof_ = eof_ = false;
        DoBeforeScroll();
        if (hasRecord_) InternalSetToRecord(*active_);
        while (distance > 0) {
            if (!FetchActive(TGetMode::gmNext)) { eof_ = true; break; }
            --distance;
            ++moved;
        }
        while (distance < 0) {
            if (!FetchActive(TGetMode::gmPrior)) { bof_ = true; break; }
            ++distance;
            --moved;
        }
        if (!hasRecord_) bof_ = eof_ = true;
        if (moved != 0) DataEvent(TDataEvent::deDataSetScroll, moved);
        DoAfterScroll();
    }
    return moved;
}

void TDataSet::Resync() {
    if (!Active() || !active_) return;
    hasRecord_ = false;
    bool ok = FetchActive(TGetMode::gmCurrent);
    if (!ok) ok = FetchActive(TGetMode::gmNext);
    if (!ok) ok = FetchActive(TGetMode::gmPrior);
    bof_ = eof_ = !ok;
    DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    if (BeforeRefresh) BeforeRefresh(this);
    if (hasRecord_) InternalSetToRecord(*active_);
    InternalRefresh();
    Resync();
    if (AfterRefresh) AfterRefresh(this);
}

// Runs a write step; the error handler may ask to retry it, fail with the error or abort quietly.
void TDataSet::RunWithRetry(void (TDataSet::*step)(), const TDataSetErrorEvent& onError) {
    for (;;) {
        try {
            (this->*step)();
            return;
        } catch (const std::exception& e) {
            TDataAction action = TDataAction::daFail;
            if (onError) onError(this, e, action);
            if (action == TDataAction::daFail) throw;
            if (action == TDataAction::daAbort) throw EAbort("Operation aborted");
        }
    }
}

void TDataSet::Edit() {
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
    CheckActive();
    if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
    if (!hasRecord_) { Insert(); return; }
    Fire(BeforeEdit);
    InternalSetToRecord(*active_);
    RunWithRetry(&TDataSet::InternalEdit, OnEditError);
    SetState(TDataSetState::dsEdit);
    DataEvent(TDataEvent::deRecordChange);
    Fire(AfterEdit);
}

void TDataSet::Insert() {
    CheckBrowseMode();
    if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
    Fire(BeforeInsert);
    DoBeforeScroll();
    if (hasRecord_) InternalSetToRecord(*active_);
    const bool had = hasRecord_;
    auto fresh = AllocRecordBuffer();
    InitRecord(*fresh);
    fresh->RecordIndex = had ? active_->RecordIndex : -1;
    saved_ = had ? std::move(active_) : nullptr;
    active_ = std::move(fresh);
    hasRecord_ = true;
    InternalInsert();
    SetState(TDataSetState::dsInsert);
    try {
        if (OnNewRecord) OnNewRecord(this);
    } catch (...) {
        InternalCancel();
        state_ = TDataSetState::dsBrowse;
        active_ = saved_ ? std::move(saved_) : AllocRecordBuffer();
        hasRecord_ = had;
        Resync();
        throw;
    }
    modified_ = false;
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterInsert);
    DoAfterScroll();
}

void TDataSet::Append() {
    CheckBrowseMode();
    if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
    Fire(BeforeInsert);
    DoBeforeScroll();
    const bool had = hasRecord_;
    auto fresh = AllocRecordBuffer();
    InitRecord(*fresh);
    fresh->BookmarkFlag = TBookmarkFlag::bfEOF;
    saved_ = had ? std::move(active_) : nullptr;
    active_ = std::move(fresh);
    hasRecord_ = true;
    InternalLast();
    InternalInsert();
    SetState(TDataSetState::dsInsert);
    try {
        if (OnNewRecord) OnNewRecord(this);
    } catch (...) {
        InternalCancel();
        state_ = TDataSetState::dsBrowse;
        active_ = saved_ ? std::move(saved_) : AllocRecordBuffer();
        hasRecord_ = had;
        if (had) InternalSetToRecord(*active_);
        Resync();
        throw;
    }
    modified_ = false;
    eof_ = true;
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterInsert);
    DoAfterScroll();
}

void TDataSet::UpdateRecord() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsSetKey)
        throw EDatabaseError("Dataset not in edit or insert mode");
    DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::Post() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
    UpdateRecord();
    DataEvent(TDataEvent::deCheckBrowseMode);
    Fire(BeforePost);
    RunWithRetry(&TDataSet::InternalPost, OnPostError);
    saved_.reset();
    SetState(TDataSetState::dsBrowse);
    Resync();
    Fire(AfterPost);
}

void TDataSet::Cancel() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
    DataEvent(TDataEvent::deCheckBrowseMode);
    Fire(BeforeCancel);
    const bool wasInsert = state_ == TDataSetState::dsInsert;
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    if (wasInsert) {
        const bool had = saved_ != nullptr;
        active_ = had ? std::move(saved_) : AllocRecordBuffer();
        hasRecord_ = had;
        if (had) InternalSetToRecord(*active_);
        else InternalFirst();
    }
    Resync();
    Fire(AfterCancel);
}

void TDataSet::Delete() {
    CheckActive();
    if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
        Cancel();
        return;
    }
    if (!hasRecord_) throw EDatabaseError("Cannot perform this operation on an empty dataset");
    DataEvent(TDataEvent::deCheckBrowseMode);
    Fire(BeforeDelete);
    DoBeforeScroll();
    InternalSetToRecord(*active_);
    RunWithRetry(&TDataSet::InternalDelete, OnDeleteError);
    SetState(TDataSetState::dsBrowse);
    Resync();
    Fire(AfterDelete);
    DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(TDataEvent::deCheckBrowseMode);
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
        UpdateRecord();
        if (modified_) Post();
        else Cancel();
    } else if (state_ == TDataSetState::dsSetKey) {
        Post();
    }
}

TBookmark TDataSet::GetBookmarkData(const TRecordBuffer& buffer) {
    const std::int64_t i = buffer.RecordIndex;
    return TBookmark(reinterpret_cast<const char*>(&i), sizeof i);
}

TBookmark TDataSet::GetBookmark() {
    if (!Active() || !hasRecord_ || state_ == TDataSetState::dsInsert) return TBookmark();
    return GetBookmarkData(*active_);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.isEmpty()) return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark);
    Resync();
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) { return !bookmark.isEmpty(); }

int TDataSet::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
    if (b1.isEmpty()) return b2.isEmpty() ? 0 : -1;
    if (b2.isEmpty()) return 1;
    const int c = std::memcmp(b1.constData(), b2.constData(), static_cast<size_t>(std::min(b1.size(), b2.size())));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void TDataSet::InternalHandleException(const std::exception& e) { (void)e; }

TRecordBuffer* TDataSet::GetActiveRecBuf() {
    switch (state_) {
    case TDataSetState::dsBrowse: return hasRecord_ ? active_.get() : nullptr;
    case TDataSetState::dsEdit: case TDataSetState::dsInsert: case TDataSetState::dsFilter:
        return active_.get();
    case TDataSetState::dsCalcFields: return calcBuffer_;
    default: return nullptr;
    }
}

bool TDataSet::GetFieldValue(const TField& field, QVariant* out) {
    if (field.fieldKind_ != TFieldKind::fkData) {
        if (state_ != TDataSetState::dsBrowse && state_ != TDataSetState::dsEdit &&
            state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsCalcFields)
            return false;
        TRecordBuffer* buf = GetActiveRecBuf();
        if (!buf || field.offset_ < 0 || field.offset_ >= static_cast<int>(buf->CalcValues.size())) return false;
        const QVariant& v = buf->CalcValues[static_cast<size_t>(field.offset_)];
        if (!v.isValid()) return false;
        if (out) *out = v;
        return true;
    }
    return GetFieldData(field, out);
}

void TDataSet::SetFieldValue(TField& field, const QVariant* value) {
    if (field.fieldKind_ != TFieldKind::fkData) {
        TRecordBuffer* buf = GetActiveRecBuf();
        if (!buf || field.offset_ < 0) return;
        if (buf->CalcValues.size() < static_cast<size_t>(calcFieldCount_))
            buf->CalcValues.resize(static_cast<size_t>(calcFieldCount_));
        field.Validate(value ? *value : QVariant());
        buf->CalcValues[static_cast<size_t>(field.offset_)] = value ? *value : QVariant();
        if (state_ != TDataSetState::dsCalcFields && state_ != TDataSetState::dsFilter &&
            state_ != TDataSetState::dsNewValue)
            DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
        return;
    }
    SetFieldData(field, value);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
    return std::make_unique<TFieldBlobStream>(field, mode);
}

bool TDataSet::GetRowFieldData(std::int64_t row, const TField& field, QVariant* out) {
    (void)row; (void)field; (void)out;
    return false;
}

bool TDataSet::FillRowBuffer(std::int64_t row, TRecordBuffer& buffer) {
    (void)row; (void)buffer;
    return false;
}

bool TDataSet::GetRowValue(std::int64_t row, const TField& field, QVariant* out) {
    if (!Active() || row < 0 || row >= ViewRowCount()) return false;
    if (field.fieldKind_ == TFieldKind::fkData) return GetRowFieldData(row, field, out);
    if (!OnOwnerThread() || calcFieldCount_ == 0 || field.offset_ < 0) return false;
    auto buf = AllocRecordBuffer();
    if (!FillRowBuffer(row, *buf)) return false;
    CalculateFields(*buf);
    if (field.offset_ >= static_cast<int>(buf->CalcValues.size())) return false;
    const QVariant& v = buf->CalcValues[static_cast<size_t>(field.offset_)];
    if (!v.isValid()) return false;
    if (out) *out = v;
    return true;
}

bool TDataSet::GetFieldString(const TField& field, std::string* out) {
    QVariant v;
    if (!GetFieldValue(field, &v)) return false;
    if (out) *out = field.ValueToString(v);
    return true;
}

bool TDataSet::GetRowString(std::int64_t row, const TField& field, std::string* out) {
    QVariant v;
    if (!GetRowValue(row, field, &v)) return false;
    if (out) *out = field.ValueToString(v);
    return true;
}

TBookmark TDataSet::RowBookmark(std::int64_t row) {
    if (!Active() || row < 0 || row >= ViewRowCount()) return TBookmark();
    auto buf = AllocRecordBuffer();
    if (!FillRowBuffer(row, *buf)) return TBookmark();
    return GetBookmarkData(*buf);
}

std::int64_t TDataSet::InsertViewRow() {
    if (state_ != TDataSetState::dsInsert || !active_) return -1;
    const std::int64_t n = ViewRowCount();
    if (active_->BookmarkFlag == TBookmarkFlag::bfEOF || active_->RecordIndex < 0 || active_->RecordIndex > n) return n;
    return active_->RecordIndex;
}

QString TDataSet::RowText(std::int64_t row, const TField& field) {
    std::string s;
    if (!GetRowString(row, field, &s)) return QString();
    return field.StringToText(s);
}

void TDataSet::SetFiltered(bool value) { filtered_ = value; }
void TDataSet::SetFilterText(const QString& value) { filterText_ = value; }

namespace {
bool KeyMatches(const TField* f, const QVariant& key, TLocateOptions options) {
    const QString text = f->Text();
    const QString k = key.isValid() ? (key.typeId() == QMetaType::QByteArray ? QString::fromUtf8(key.toByteArray()) : key.toString()) : QString();
    const Qt::CaseSensitivity cs = (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (options & loPartialKey) return text.contains(k, cs);
    return text.compare(k, cs) == 0;
}
}  // namespace

bool TDataSet::Locate(const QString& keyFields, const QVariant& keyValues, TLocateOptions options) {
    CheckBrowseMode();
    if (IsEmpty()) return false;
    std::vector<TField*> keys;
    for (const QString& n : keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) keys.push_back(FieldByName(n.trimmed()));
    const QVariantList values = keyValues.typeId() == QMetaType::QVariantList ? keyValues.toList() : QVariantList{keyValues};
    auto matches = [&] {
        for (size_t i = 0; i < keys.size(); ++i)
            if (!KeyMatches(keys[i], i < static_cast<size_t>(values.size()) ? values[static_cast<qsizetype>(i)] : QVariant(), options))
                return false;
        return true;
    };
    DisableControls();
    const TBookmark bm = GetBookmark();
    bool found = false;
    First();
    while (!Eof()) {
        if (matches()) { found = true; break; }
        Next();
    }
    if (!found) GotoBookmark(bm);
    EnableControls();
    return found;
}

QVariant TDataSet::Lookup(const QString& keyFields, const QVariant& keyValues, const QString& resultFields) {
    const TBookmark bm = GetBookmark();
    QVariant result;
    DisableControls();
    if (Locate(keyFields, keyValues, 0)) result = FieldValues(resultFields);
    GotoBookmark(bm);
    EnableControls();
    return result;
}

void TDataSet::DisableControls() {
    if (disableCount_ == 0) {
        disabledState_ = state_;
        pendingChange_ = false;
    }
    ++disableCount_;
}

void TDataSet::EnableControls() {
    if (disableCount_ == 0) return;
    if (--disableCount_ == 0) {
        if (state_ != disabledState_) NotifyLinks(TDataEvent::deUpdateState, 0);
        if (state_ != TDataSetState::dsInactive) NotifyLinks(TDataEvent::deDataSetChange, 0);
        pendingChange_ = false;
    }
}

void TDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
    if (event == TDataEvent::deFieldChange) {
        auto* f = reinterpret_cast<TField*>(info);
        if (f && f->fieldKind_ == TFieldKind::fkData && (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)) {
            modified_ = true;
            if (AutoCalcFields && calcFieldCount_ > 0 && active_) CalculateFields(*active_);
        }
        if (f) f->Change();
    }
    if (disableCount_ > 0) {
        pendingChange_ = true;
        return;
    }
    NotifyLinks(event, info);
}

void TDataSet::NotifyLinks(TDataEvent event, std::intptr_t info) {
    for (TDataSource* ds : std::vector<TDataSource*>(dataSources_)) ds->DataEvent(event, info);
}

bool TDataSet::OnOwnerThread() const { return notifier_->thread() == QThread::currentThread(); }

void TDataSet::NotifyRowsAvailable() {
    if (OnOwnerThread()) {
        DeliverRowsAvailable();
        return;
    }
    if (!QCoreApplication::instance()) return;
    if (rowsNoticePending_.exchange(true)) return;
    QMetaObject::invokeMethod(notifier_.get(), [this] {
        rowsNoticePending_ = false;
        DeliverRowsAvailable();
    }, Qt::QueuedConnection);
}

void TDataSet::DeliverRowsAvailable() {
    if (!Active()) return;
    const std::int64_t n = ViewRowCount();
    if (n == rowsAnnounced_) return;
    rowsAnnounced_ = n;
    DataEvent(TDataEvent::deRowsAppended, static_cast<std::intptr_t>(n));
}

void TDataSet::PostToOwnerThread(std::function<void()> fn) {
    if (OnOwnerThread() || !QCoreApplication::instance()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(notifier_.get(), std::move(fn), Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------
TDataSource::~TDataSource() {
    SetDataSet(nullptr);
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->dataSource_ = nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet_ == dataSet) return;
    if (dataSet_) {
        auto& v = dataSet_->dataSources_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->dataSources_.push_back(this);
    DataEvent(TDataEvent::deUpdateState, 0);
}

void TDataSource::SetEnabled(bool v) {
    if (enabled_ == v) return;
    enabled_ = v;
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->UpdateState();
}

TDataSetState TDataSource::State() const {
    return dataSet_ && enabled_ ? dataSet_->State() : TDataSetState::dsInactive;
}

void TDataSource::Edit() {
    if (dataSet_ && State() == TDataSetState::dsBrowse) dataSet_->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const { return dataSet_ && dataSet_ == dataSet; }

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info) {
    if (event == TDataEvent::deUpdateState) {
        for (TDataLink* l : std::vector<TDataLink*>(links_)) l->UpdateState();
        const TDataSetState s = State();
        if (s != lastState_) {
            lastState_ = s;
            if (OnStateChange) OnStateChange(this);
        }
        return;
    }
    if (!enabled_) return;
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->DataEvent(event, info);
    switch (event) {
    case TDataEvent::deFieldChange: case TDataEvent::deRecordChange:
        if (OnDataChange) OnDataChange(reinterpret_cast<TField*>(info));
        break;
    case TDataEvent::deDataSetChange: case TDataEvent::deDataSetScroll: case TDataEvent::deLayoutChange:
        if (OnDataChange) OnDataChange(nullptr);
        break;
    case TDataEvent::deUpdateRecord:
        if (OnUpdateData) OnUpdateData(this);
        break;
    default:
        break;
    }
}

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* source) {
    if (dataSource_ == source) return;
    if (dataSource_) {
        auto& v = dataSource_->links_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    dataSource_ = source;
    if (dataSource_) dataSource_->links_.push_back(this);
    UpdateState();
}

void TDataLink::UpdateState() {
    TDataSet* ds = DataSet();
    const bool active = dataSource_ && dataSource_->Enabled() && ds && ds->Active();
    if (active != active_) {
        active_ = active;
        ActiveChanged();
    }
    const bool editing = active_ && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
    if (editing != editing_) {
        editing_ = editing;
        EditingChanged();
    }
}

bool TDataLink::Edit() {
    if (!ReadOnly && dataSource_) dataSource_->Edit();
    return editing_;
}

void TDataLink::UpdateRecord() {
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info) {
    if (!active_) return;
    switch (event) {
    case TDataEvent::deFieldChange: case TDataEvent::deRecordChange:
        if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
        break;
    case TDataEvent::deDataSetChange: DataSetChanged(); break;
    case TDataEvent::deDataSetScroll: DataSetScrolled(static_cast<int>(info)); break;
    case TDataEvent::deLayoutChange: LayoutChanged(); break;
    case TDataEvent::deUpdateRecord: UpdateRecord(); break;
    case TDataEvent::deCheckBrowseMode: CheckBrowseMode(); break;
    case TDataEvent::deFocusControl: FocusControl(reinterpret_cast<TField*>(info)); break;
    case TDataEvent::deRowsAppended: RowsAppended(static_cast<std::int64_t>(info)); break;
    default: break;
    }
}

void TMasterDataLink::SetFieldNames(const QString& names) {
    if (fieldNames_ == names) return;
    fieldNames_ = names;
    ActiveChanged();
}

void TMasterDataLink::ResolveFields() {
    fields_.clear();
    TDataSet* ds = DataSet();
    if (!ds || !Active()) return;
    for (const QString& n : fieldNames_.split(QLatin1Char(';'), Qt::SkipEmptyParts)) fields_.push_back(ds->FieldByName(n.trimmed()));
}

void TMasterDataLink::ActiveChanged() {
    fields_.clear();
    if (Active()) {
        try {
            ResolveFields();
        } catch (...) {
            fields_.clear();
            throw;
        }
        if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
        OnMasterDisable();
    }
}

void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field) {
    if (!OnMasterChange || DataSource()->State() == TDataSetState::dsInsert) return;
    if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
    OnMasterChange();
}

void TMasterDataLink::DataSetChanged() { RecordChanged(nullptr); }
void TMasterDataLink::DataSetScrolled(int distance) { (void)distance; RecordChanged(nullptr); }
