#pragma once
// The dataset base: states, fields and field classes, field definitions, record
// buffers, bookmarks, calculated fields, data sources and data links, and the events
// around open, close, insert, edit, post, cancel, delete and scroll.
//
// A subclass keeps the rows and overrides the Internal* hooks, GetRecord and the
// field data hooks; everything else (state machine, events, links, field text) is
// done here once. Two things go beyond a cursor:
//  - random access for views: GetRowValue/RowText read row N without moving the
//    cursor or firing events (ViewRowCount rows, which may grow while a worker fetches);
//  - notifications raised on a worker thread (NotifyRowsAvailable, PostToOwnerThread)
//    are delivered on the thread that created the dataset.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>

#include "platform/Exception.h"
#include "platform/data/Stream.h"

class QObject;
class TDataSet;
class TDataSource;
class TDataLink;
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

enum class TDataSetState {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
    dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum class TDataAction { daFail, daAbort, daRetry };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// Notices from a dataset to its data sources and their links.
enum class TDataEvent {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
    deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
    deFocusControl, deParentScroll,
    deRowsAppended  // rows became readable by views (info: the new view row count)
};

// Locate options as bits.
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

// The code-page handling of text fields (the Unicode string and memo fields).
enum class TTntStringFieldEncodingMode { emNone, emUTF8, emUTF7, emFixedCodePage, emFixedCodePage_Safe };

// 8-bit text of a field to Unicode and back, by encoding mode (emNone: the program's own
// 8-bit text, UTF-8).
QString DecodeFieldText(TTntStringFieldEncodingMode mode, int codePage, std::string_view bytes);
std::string EncodeFieldText(TTntStringFieldEncodingMode mode, int codePage, const QString& text);

// A bookmark: opaque bytes whose meaning belongs to the dataset class (empty: none).
using TBookmark = QByteArray;

using TDataSetNotifyEvent = std::function<void(TDataSet*)>;
using TDataSetErrorEvent = std::function<void(TDataSet*, const std::exception&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet*, bool& accept)>;
using TFieldNotifyEvent = std::function<void(TField*)>;

// ---------------------------------------------------------------------------------------
// Record buffers. The base holds the active buffer; subclasses derive to keep the row's
// values. Calculated fields keep one value each, at the field's Offset.
struct TRecordBuffer {
    virtual ~TRecordBuffer() = default;
    std::int64_t RecordIndex = -1;
    TBookmarkFlag BookmarkFlag = TBookmarkFlag::bfCurrent;
    std::vector<QVariant> CalcValues;
};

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

// ---------------------------------------------------------------------------------------
class TDataSet {
public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    // State and opening.
    TDataSetState State() const { return state_; }
    bool Active() const { return state_ != TDataSetState::dsInactive && state_ != TDataSetState::dsOpening; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    void CheckActive() const;    // "Cannot perform this operation on a closed dataset"
    void CheckInactive() const;  // "Cannot perform this operation on an open dataset"

    // Navigation.
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance);
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const;
    std::int64_t RecordCount() { CheckActive(); return GetRecordCount(); }
    std::int64_t RecNo() { return Active() ? GetRecNo() : -1; }
    void SetRecNo(std::int64_t value) { CheckBrowseMode(); SetRecNoImpl(value); }
    void Resync();
    void Refresh();

    // Editing.
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode();
    void UpdateRecord();  // asks the data links to write their pending values
    bool Modified() const { return modified_; }
    bool CanModify() { return GetCanModify(); }

    // Bookmarks.
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& bookmark);
    virtual bool BookmarkValid(const TBookmark& bookmark);
    virtual int CompareBookmarks(const TBookmark& b1, const TBookmark& b2);

    // Fields.
    TFields& Fields() { return fields_; }
    const TFields& Fields() const { return fields_; }
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    int FieldCount() const { return fields_.Count(); }
    TField* FindField(const QString& name) const { return fields_.FindField(name); }
    TField* FieldByName(const QString& name) const { return fields_.FieldByName(name); }
    // Adds a field (persistent when added before opening). The dataset owns it.
    TField* AddField(std::unique_ptr<TField> field, const QString& name, int size = 0,
                     TFieldKind kind = TFieldKind::fkData);
    bool DefaultFields() const { return defaultFields_; }
    // Field values of several fields, names separated by ";": one value or a list.
    QVariant FieldValues(const QString& fieldNames) const;
    void GetFieldNames(std::vector<QString>& names) const;

    // Controls.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // Filtering (its meaning belongs to the dataset class).
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool value);
    const QString& Filter() const { return filterText_; }
    virtual void SetFilterText(const QString& value);

    // Locate: default implementation scans from the first record comparing field text.
    virtual bool Locate(const QString& keyFields, const QVariant& keyValues, TLocateOptions options);
    virtual QVariant Lookup(const QString& keyFields, const QVariant& keyValues, const QString& resultFields);

    // Value access of fields (through the active record, or calculated values).
    bool GetFieldValue(const TField& field, QVariant* out);
    // The field's 8-bit text in the active record (AsString); false for NULL.
    virtual bool GetFieldString(const TField& field, std::string* out);
    void SetFieldValue(TField& field, const QVariant* value);
    virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

    // True when the dataset keeps values as text: a value set as text (SetAsString) is
    // checked by the field's type and then stored as given, so no digits are lost.
    virtual bool StoresText() const { return false; }

    // Random access for views: no cursor move, no events. Rows 0 .. ViewRowCount()-1.
    // ViewRowCount may be read from any thread and only grows while rows are appended.
    virtual std::int64_t ViewRowCount() const { return 0; }
    bool GetRowValue(std::int64_t row, const TField& field, QVariant* out);
    // The field's 8-bit text in view row N (as AsString gives it); false for NULL.
    virtual bool GetRowString(std::int64_t row, const TField& field, std::string* out);
    QString RowText(std::int64_t row, const TField& field);
    // The view row of the current record, or -1.
    virtual std::int64_t ActiveViewRow() { return -1; }
    // The bookmark of view row N (empty when there is none); GotoBookmark goes there.
    TBookmark RowBookmark(std::int64_t row);
    // While a record is inserted: the view row before which it shows (ViewRowCount()
    // when appended); -1 in other states.
    virtual std::int64_t InsertViewRow();

    // Thread notices: callable from any thread; delivered on the thread that created
    // the dataset (coalesced: one delivery carries the latest count).
    void NotifyRowsAvailable();
    void PostToOwnerThread(std::function<void()> fn);
    bool OnOwnerThread() const;

    // Data sources and events.
    void DataEvent(TDataEvent event, std::intptr_t info = 0);
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields;
    TDataSetErrorEvent OnPostError, OnDeleteError, OnEditError;
    TFilterRecordEvent OnFilterRecord;
    bool AutoCalcFields = true;

protected:
    // ---- hooks for subclasses ----
    virtual std::unique_ptr<TRecordBuffer> AllocRecordBuffer();
    virtual TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalInitFieldDefs() {}
    virtual void InternalInitRecord(TRecordBuffer& buffer) { (void)buffer; }
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalPost() {}
    virtual void InternalCancel() {}
    virtual void InternalDelete() {}
    virtual void InternalRefresh() {}
    // Runs before a close; raising keeps the dataset open (work it must finish first).
    virtual void InternalBeforeClose() {}
    virtual void InternalSetToRecord(TRecordBuffer& buffer) { (void)buffer; }
    virtual void InternalGotoBookmark(const TBookmark& bookmark) { (void)bookmark; }
    virtual void InternalHandleException(const std::exception& e);
    virtual TBookmark GetBookmarkData(const TRecordBuffer& buffer);
    virtual std::int64_t GetRecordCount() { return -1; }
    virtual std::int64_t GetRecNo() { return -1; }
    virtual void SetRecNoImpl(std::int64_t value) { (void)value; }
    virtual bool GetCanModify() { return true; }
    virtual std::unique_ptr<TField> CreateFieldForType(TFieldType type);  // GetFieldClass
    // Data field values of the active record (or of GetActiveRecBuf); false for NULL.
    virtual bool GetFieldData(const TField& field, QVariant* out) = 0;
    // nullptr writes NULL.
    virtual void SetFieldData(TField& field, const QVariant* value) = 0;
    // Data field values of view row N; false for NULL or when the row does not exist.
    virtual bool GetRowFieldData(std::int64_t row, const TField& field, QVariant* out);
    // Fills a buffer for view row N (for calculated fields of random access).
    virtual bool FillRowBuffer(std::int64_t row, TRecordBuffer& buffer);

    // The record buffer that field values refer to in the current state.
    virtual TRecordBuffer* GetActiveRecBuf();

    // ---- helpers for subclasses ----
    TRecordBuffer* ActiveBuffer() const { return hasRecord_ ? active_.get() : nullptr; }
    TRecordBuffer* ActiveBufferAlways() const { return active_.get(); }
    TRecordBuffer* CalcBuffer() const { return calcBuffer_; }
    void SetState(TDataSetState value);
    void CreateFields();   // default fields from FieldDefs
    void DestroyFields();  // the default fields
    void BindFields(bool binding);
    void InitFieldDefs();
    void CalculateFields(TRecordBuffer& buffer);
    void ClearCalcFields(TRecordBuffer& buffer);
    void SetModified(bool v) { modified_ = v; }
    int CalcFieldCount() const { return calcFieldCount_; }
    // Reloads the active buffer after the subclass moved its cursor.
    void ClearBuffers();

private:
    friend class TDataSource;
    friend class TField;
    void OpenCursor();
    void CloseCursor();
    void DoBeforeScroll() { if (BeforeScroll) BeforeScroll(this); }
    void DoAfterScroll() { if (AfterScroll) AfterScroll(this); }
    void Fire(const TDataSetNotifyEvent& e) { if (e) e(this); }
    void RunWithRetry(void (TDataSet::*step)(), const TDataSetErrorEvent& onError);
    bool FetchActive(TGetMode mode);
    void InitRecord(TRecordBuffer& buffer);
    void DeliverRowsAvailable();
    void NotifyLinks(TDataEvent event, std::intptr_t info);

    TDataSetState state_ = TDataSetState::dsInactive;
    TFields fields_;
    TFieldDefs fieldDefs_;
    bool defaultFields_ = false;
    int calcFieldCount_ = 0;
    std::unique_ptr<TRecordBuffer> active_;
    std::unique_ptr<TRecordBuffer> saved_;  // the record shown before an insert
    TRecordBuffer* calcBuffer_ = nullptr;
    bool hasRecord_ = false;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool filtered_ = false;
    QString filterText_;
    int disableCount_ = 0;
    bool pendingChange_ = false;
    TDataSetState disabledState_ = TDataSetState::dsInactive;
    std::vector<TDataSource*> dataSources_;
    std::unique_ptr<QObject> notifier_;
    std::atomic<bool> rowsNoticePending_{false};
    std::int64_t rowsAnnounced_ = 0;
};

// ---------------------------------------------------------------------------------------
class TDataSource {
public:
    TDataSource() = default;
    explicit TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    TDataSetState State() const;
    void Edit();
    bool IsLinkedTo(const TDataSet* dataSet) const;

    TFieldNotifyEvent OnDataChange;  // field: nullptr for a record or dataset change
    std::function<void(TDataSource*)> OnStateChange, OnUpdateData;

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent event, std::intptr_t info);
    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    TDataSetState lastState_ = TDataSetState::dsInactive;
    std::vector<TDataLink*> links_;
};

// A link of a control (or a model) to a data source; override the notices.
class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }
    bool Active() const { return active_; }
    bool Editing() const { return editing_; }
    bool ReadOnly = false;
    bool Edit();  // puts the dataset into edit state when allowed
    void UpdateRecord();

protected:
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int distance) { (void)distance; DataSetChanged(); }
    virtual void RecordChanged(TField* field) { (void)field; }
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void UpdateData() {}
    virtual void CheckBrowseMode() {}
    virtual void FocusControl(TField* field) { (void)field; }
    virtual void RowsAppended(std::int64_t viewRowCount) { (void)viewRowCount; }

private:
    friend class TDataSource;
    friend class TDataSet;
    void DataEvent(TDataEvent event, std::intptr_t info);
    void UpdateState();
    TDataSource* dataSource_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    bool updating_ = false;
};

// The link of a detail dataset to its master: the master fields named by FieldNames
// (separated by ";") and the notices of master changes.
class TMasterDataLink : public TDataLink {
public:
    explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}
    const QString& FieldNames() const { return fieldNames_; }
    void SetFieldNames(const QString& names);
    const std::vector<TField*>& Fields() const { return fields_; }
    TDataSet* Detail() const { return detail_; }
    std::function<void()> OnMasterChange, OnMasterDisable;

protected:
    void ActiveChanged() override;
    void RecordChanged(TField* field) override;
    void LayoutChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int distance) override;

private:
    void ResolveFields();
    TDataSet* detail_;
    QString fieldNames_;
    std::vector<TField*> fields_;
};
