#pragma once
// Fields of a dataset: field types, field definitions, the field classes and their text
// and value conversions. A field reads and writes its value through its dataset (DB.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>

#include "platform/data/Stream.h"

class TDataSet;
class TField;

enum class TFieldType {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
    ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
    ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd
};
const char* FieldTypeName(TFieldType type);  // "String", "Integer", ...
bool IsBlobFieldType(TFieldType type);       // blob, memo and the rest of the blob family
// Shortest text that reads back as the same double; whole numbers without exponent or fraction.
std::string ShortestFloatText(double d);
// The same appended to out.
// True when the text has an exponent.
bool AppendShortestFloatText(std::string& out, double d);
// A decimal number's text in one form for comparing ("014.600" and "14.6" give "14.6",
// "-0.00" gives "0"); text that is no plain decimal number comes back unchanged.
std::string CanonicalDecimalText(std::string_view text);
// Orders two decimal numbers' texts by their numbers, every digit counted (-1, 0, 1); text
// with an exponent is compared as doubles.
int CompareDecimalText(std::string_view a, std::string_view b);

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// The code-page handling of text fields (the Unicode string and memo fields).
enum class TTntStringFieldEncodingMode { emNone, emUTF8, emUTF7, emFixedCodePage, emFixedCodePage_Safe };

// 8-bit text of a field to Unicode and back, by encoding mode (emNone: the program's own
// 8-bit text, UTF-8).
QString DecodeFieldText(TTntStringFieldEncodingMode mode, int codePage, std::string_view bytes);
std::string EncodeFieldText(TTntStringFieldEncodingMode mode, int codePage, const QString& text);

using TFieldNotifyEvent = std::function<void(TField*)>;

// ---------------------------------------------------------------------------------------
// Field definitions.
struct TFieldDef {
    QString Name;
    TFieldType DataType = TFieldType::ftUnknown;
    int Size = 0;
    int FieldNo = 0;  // from 1
    bool Required = false;
    bool ReadOnly = false;
    bool InternalCalcField = false;
    int Precision = 0;
};

class TFieldDefs {
public:
    TFieldDef& Add(const QString& name, TFieldType type, int size = 0, bool required = false);
    void Clear() { defs_.clear(); }
    int Count() const { return static_cast<int>(defs_.size()); }
    TFieldDef& operator[](int i) { return defs_.at(static_cast<size_t>(i)); }
    const TFieldDef& operator[](int i) const { return defs_.at(static_cast<size_t>(i)); }
    int IndexOf(const QString& name) const;  // case-insensitive; -1 when missing
    const TFieldDef* Find(const QString& name) const;
    bool Updated = false;

private:
    std::vector<TFieldDef> defs_;
};

// ---------------------------------------------------------------------------------------
// Fields. A field reads and writes its value through its dataset's active record.
// Values travel as QVariant: 8-bit text and bytes as QByteArray, whole numbers as
// qlonglong, floats as double, QDate/QTime/QDateTime, bool; an invalid QVariant is NULL.
class TField {
public:
    explicit TField(TFieldType type);
    virtual ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    TFieldType DataType() const { return dataType_; }
    const QString& FieldName() const { return fieldName_; }
    void SetFieldName(const QString& name) { fieldName_ = name; }
    int FieldNo() const { return fieldNo_; }  // from 1; 0 for calculated and lookup fields
    int Index() const;                        // position in the dataset's field list
    int Size() const { return size_; }
    void SetSize(int size) { size_ = size; }
    TFieldKind FieldKind() const { return fieldKind_; }
    void SetFieldKind(TFieldKind kind) { fieldKind_ = kind; }
    bool Calculated() const { return fieldKind_ == TFieldKind::fkCalculated; }
    bool Lookup() const { return fieldKind_ == TFieldKind::fkLookup; }
    bool IsBlob() const { return IsBlobFieldType(dataType_); }
    int Offset() const { return offset_; }  // slot in TRecordBuffer::CalcValues

    bool Required() const { return required_; }
    void SetRequired(bool v) { required_ = v; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    bool Visible() const { return visible_; }
    void SetVisible(bool v) { visible_ = v; }
    QString DisplayLabel() const { return displayLabel_.isEmpty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const QString& v) { displayLabel_ = v; }
    QString DisplayName() const { return DisplayLabel(); }
    int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultDisplayWidth(); }
    void SetDisplayWidth(int v) { displayWidth_ = v; }
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment a) { alignment_ = a; }
    int Tag() const { return tag_; }
    void SetTag(int v) { tag_ = v; }
    const QString& DefaultExpression() const { return defaultExpression_; }
    void SetDefaultExpression(const QString& v) { defaultExpression_ = v; }

    // Value access through the dataset's active record.
    bool IsNull() const;
    QVariant Value() const;          // invalid QVariant for NULL
    void SetValue(const QVariant& value);  // invalid QVariant sets NULL
    void Clear() { SetValue(QVariant()); }
    virtual std::string AsString() const;  // 8-bit text; "" for NULL
    virtual void SetAsString(const std::string& value);
    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t v) { SetValue(QVariant(qlonglong(v))); }
    std::int64_t AsLargeInt() const;
    void SetAsLargeInt(std::int64_t v) { SetValue(QVariant(qlonglong(v))); }
    double AsFloat() const;
    void SetAsFloat(double v) { SetValue(QVariant(v)); }
    bool AsBoolean() const;
    void SetAsBoolean(bool v) { SetValue(QVariant(v)); }
    QDateTime AsDateTime() const;
    void SetAsDateTime(const QDateTime& v) { SetValue(QVariant(v)); }
    // Unicode text for people: string and memo fields decode their bytes (see the
    // encoding of TTntStringField/TTntMemoField), other fields give their text form.
    virtual QString Text() const;
    virtual void SetText(const QString& value);
    QString DisplayText() const;

    // The 8-bit text form of a value of this field's type.
    virtual std::string ValueToString(const QVariant& v) const;
    // Text for people from the field's 8-bit text (AsString); used for random access too.
    virtual QString StringToText(const std::string& s) const { return QString::fromStdString(s); }
    // Parses 8-bit text into this field's value type; raises EConvertError.
    virtual QVariant StringToValue(const std::string& text) const;

    TFieldNotifyEvent OnChange;
    std::function<void(TField*, const QVariant& newValue)> OnValidate;
    std::function<void(TField*, QString& text, bool displayText)> OnGetText;
    // Replaces the field's own handling of text typed by a person (SetEditText).
    std::function<void(TField*, const QString& text)> OnSetText;

    // Text typed by a person (a grid's editor): OnSetText when set, else SetText.
    void SetEditText(const QString& text);

    // Runs OnValidate and the field's own checks on a new value.
    virtual void Validate(const QVariant& value);
    void Change();

protected:
    virtual int DefaultDisplayWidth() const { return 10; }
    bool GetData(QVariant* out) const;

private:
    friend class TDataSet;
    friend class TFields;
    TDataSet* dataSet_ = nullptr;
    TFieldType dataType_;
    QString fieldName_;
    QString displayLabel_;
    int fieldNo_ = 0;
    int size_ = 0;
    int offset_ = -1;
    int displayWidth_ = 0;
    int tag_ = 0;
    TFieldKind fieldKind_ = TFieldKind::fkData;
    TAlignment alignment_ = TAlignment::taLeftJustify;
    bool required_ = false;
    bool readOnly_ = false;
    bool visible_ = true;
    QString defaultExpression_;
};

class TStringField : public TField {
public:
    TStringField() : TField(TFieldType::ftString) {}
protected:
    explicit TStringField(TFieldType t) : TField(t) {}
    int DefaultDisplayWidth() const override { return Size() > 0 ? Size() : 20; }
};

// The Unicode string field: the 8-bit value converts by EncodingMode/FixedCodePage.
class TTntStringField : public TStringField {
public:
    TTntStringField() = default;
    TTntStringFieldEncodingMode EncodingMode() const { return encodingMode_; }
    void SetEncodingMode(TTntStringFieldEncodingMode m) { encodingMode_ = m; }
    int FixedCodePage() const { return fixedCodePage_; }
    void SetFixedCodePage(int cp) { fixedCodePage_ = cp; }
    QString AsWideString() const { return Text(); }
    void SetAsWideString(const QString& v) { SetText(v); }
    QString StringToText(const std::string& s) const override;
    void SetText(const QString& value) override;

private:
    TTntStringFieldEncodingMode encodingMode_ = TTntStringFieldEncodingMode::emNone;
    int fixedCodePage_ = 0;
};

class TNumericField : public TField {
public:
    using TField::TField;
protected:
    explicit TNumericField(TFieldType t) : TField(t) { SetAlignment(TAlignment::taRightJustify); }
};

class TIntegerField : public TNumericField {
public:
    TIntegerField() : TNumericField(TFieldType::ftInteger) {}
    QVariant StringToValue(const std::string& text) const override;
    // Range of the field's type, or MinValue..MaxValue unless both are 0.
    void Validate(const QVariant& value) override;
    std::int64_t MinValue() const { return minValue_; }
    void SetMinValue(std::int64_t v) { minValue_ = v; }
    std::int64_t MaxValue() const { return maxValue_; }
    void SetMaxValue(std::int64_t v) { maxValue_ = v; }
protected:
    explicit TIntegerField(TFieldType t) : TNumericField(t) {}
private:
    std::int64_t minValue_ = 0;
    std::int64_t maxValue_ = 0;
};
class TSmallintField : public TIntegerField { public: TSmallintField() : TIntegerField(TFieldType::ftSmallint) {} };
class TWordField : public TIntegerField { public: TWordField() : TIntegerField(TFieldType::ftWord) {} };
class TAutoIncField : public TIntegerField { public: TAutoIncField() : TIntegerField(TFieldType::ftAutoInc) {} };
class TLargeintField : public TNumericField {
public:
    TLargeintField() : TNumericField(TFieldType::ftLargeint) {}
    QVariant StringToValue(const std::string& text) const override;
};
class TFloatField : public TNumericField {
public:
    TFloatField() : TNumericField(TFieldType::ftFloat) {}
    QVariant StringToValue(const std::string& text) const override;
    std::string ValueToString(const QVariant& v) const override;
protected:
    explicit TFloatField(TFieldType t) : TNumericField(t) {}
};
class TCurrencyField : public TFloatField { public: TCurrencyField() : TFloatField(TFieldType::ftCurrency) {} };
// Exact decimal numbers (DECIMAL columns): the value is the number's text, so that no digit
// and no place of its scale is lost through a double ("14.60" stays "14.60"). Precision
// is the number of digits, Size the places after the point.
class TFMTBCDField : public TNumericField {
public:
    TFMTBCDField() : TNumericField(TFieldType::ftFMTBcd) {}
    // The trimmed text as bytes; raises EConvertError for text that is no number.
    QVariant StringToValue(const std::string& text) const override;
    std::string ValueToString(const QVariant& v) const override;
    int Precision() const { return precision_; }
    void SetPrecision(int p) { precision_ = p; }
protected:
    int DefaultDisplayWidth() const override { return precision_ > 0 ? precision_ + 2 : 20; }
private:
    int precision_ = 0;
};
class TBooleanField : public TField {
public:
    TBooleanField() : TField(TFieldType::ftBoolean) {}
    QVariant StringToValue(const std::string& text) const override;
    std::string ValueToString(const QVariant& v) const override;
};
// Date, time and date-time fields; text forms "yyyy-mm-dd", "hh:nn:ss" and both.
class TDateTimeField : public TField {
public:
    TDateTimeField() : TField(TFieldType::ftDateTime) {}
    QVariant StringToValue(const std::string& text) const override;
    std::string ValueToString(const QVariant& v) const override;
protected:
    explicit TDateTimeField(TFieldType t) : TField(t) {}
};
class TDateField : public TDateTimeField { public: TDateField() : TDateTimeField(TFieldType::ftDate) {} };
class TTimeField : public TDateTimeField { public: TTimeField() : TDateTimeField(TFieldType::ftTime) {} };
class TVariantField : public TField {
public:
    TVariantField() : TField(TFieldType::ftVariant) {}
    QVariant StringToValue(const std::string& text) const override { return QByteArray::fromStdString(text); }
};
// Blob fields: the value is the bytes (QByteArray); an empty value is not NULL.
class TBlobField : public TField {
public:
    TBlobField() : TField(TFieldType::ftBlob) {}
    QVariant StringToValue(const std::string& text) const override { return QByteArray::fromStdString(text); }
    QString StringToText(const std::string& s) const override;  // "(BLOB)", "(blob)" when empty
    std::unique_ptr<TStream> CreateBlobStream(TBlobStreamMode mode);
protected:
    explicit TBlobField(TFieldType t) : TField(t) {}
};
class TMemoField : public TBlobField {
public:
    TMemoField() : TBlobField(TFieldType::ftMemo) {}
    QString StringToText(const std::string& s) const override { return QString::fromStdString(s); }
};
// The Unicode memo field: like TTntStringField for memo values.
class TTntMemoField : public TMemoField {
public:
    TTntMemoField() = default;
    TTntStringFieldEncodingMode EncodingMode() const { return encodingMode_; }
    void SetEncodingMode(TTntStringFieldEncodingMode m) { encodingMode_ = m; }
    int FixedCodePage() const { return fixedCodePage_; }
    void SetFixedCodePage(int cp) { fixedCodePage_ = cp; }
    QString StringToText(const std::string& s) const override;
    void SetText(const QString& value) override;

private:
    TTntStringFieldEncodingMode encodingMode_ = TTntStringFieldEncodingMode::emNone;
    int fixedCodePage_ = 0;
};

// The fields of a dataset, in order; owns them.
class TFields {
public:
    int Count() const { return static_cast<int>(fields_.size()); }
    TField* operator[](int i) const { return fields_.at(static_cast<size_t>(i)).get(); }
    TField* FindField(const QString& name) const;  // case-insensitive; nullptr when missing
    TField* FieldByName(const QString& name) const;  // raises "Field '%s' not found"
    int IndexOf(const TField* field) const;

private:
    friend class TDataSet;
    std::vector<std::unique_ptr<TField>> fields_;
};
