#pragma once
// The dataset base: states, record buffers, bookmarks, calculated fields, data sources
// and data links, and the events around open, close, insert, edit, post, cancel, delete
// and scroll. The fields and field classes are in DataSetFields.h.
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
#include <QString>
#include <QVariant>

#include "platform/Exception.h"
#include "platform/data/DataSetFields.h"

class QObject;
class TDataSet;
class TDataSource;
class TDataLink;

enum class TDataSetState {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
    dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TDataAction { daFail, daAbort, daRetry };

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

// A bookmark: opaque bytes whose meaning belongs to the dataset class (empty: none).
using TBookmark = QByteArray;

using TDataSetNotifyEvent = std::function<void(TDataSet*)>;
using TDataSetErrorEvent = std::function<void(TDataSet*, const std::exception&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet*, bool& accept)>;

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
