#pragma once
// TRxMemoryData: a dataset whose records live only in memory (the table designer's
// grids, the server monitor's lists).
//
// Records keep the fields' values in a list whose order is the cursor order; each has
// a 32-bit ID that is its bookmark. Text fields are TMySQLStringField and memo fields
// TTntMemoField; both get the table's EncodingMode and FixedCodePage at open, so the
// record keeps the bytes of the fixed code page while Text shows Unicode. Their byte
// text (AsString/SetAsString) is the program's own 8-bit form, UTF-8, converted to and
// from the fixed code page; Value/SetValue are the stored bytes themselves.
//
// An empty text and NULL are the same in this table. A text longer than its field is
// cut at a character boundary. Views read rows by position (GetRowValue) without
// moving the cursor; a filtered table still shows every row to them.
#include <cstdint>
#include <memory>
#include <vector>

#include <QString>
#include <QVariant>

#include "client/MySQLDataset.h"
#include "platform/data/DB.h"

class TRxMemoryData;

// One record: its ID and one value per data field (by FieldNo - 1; invalid is NULL).
struct TMemoryRecord {
    std::int32_t ID = 0;
    std::vector<QVariant> Values;
};

class TRxMemoryData : public TDataSet {
public:
    TRxMemoryData();
    ~TRxMemoryData() override;

    // --- Properties.
    TTntStringFieldEncodingMode EncodingMode() const { return encodingMode_; }
    void SetEncodingMode(TTntStringFieldEncodingMode v) { encodingMode_ = v; }
    int FixedCodePage() const { return fixedCodePage_; }
    void SetFixedCodePage(int v) { fixedCodePage_ = v; }
    int Capacity() const { return static_cast<int>(records_.capacity()); }
    void SetCapacity(int v);
    int Tag() const { return tag_; }
    void SetTag(int v) { tag_ = v; }
    // Switching the filter or its handler on an open table posts an edit and goes to
    // the first record.
    void SetFiltered(bool value) override;
    void SetOnFilterRecord(TFilterRecordEvent handler);

    // --- Operations of its own.
    // Drops every record (posting a pending edit first); IDs start again.
    void DeleteAllRecords();
    // KeyFields separated by ";"; KeyValues one value or a list. Tests the current
    // record first; with SyncCursor the match becomes current, else the cursor stays.
    bool LocateByKey(const QString& keyFields, const QVariant& keyValues, TLocateOptions options,
                     bool syncCursor = true);
    // Sorts the records in place; equal keys keep their creation order.
    void SortByFields(const QString& fieldNames, bool caseInsensitive = false, bool descending = false);
    // Closed table only: copies the source's field definitions (supported types only)
    // and creates fields from them.
    void CopyFieldLayout(TDataSet& source);
    // Copies records of source; mode 0 copies the layout first, 1 keeps it. Count > 0
    // copies at most Count records from the source's current one, else all. Returns
    // the number copied; the source's position is kept.
    int AppendFrom(TDataSet& source, int count, int mode);
    // Copies EncodingMode and FixedCodePage into every text and memo field.
    void ApplyFieldEncoding();
    QVariant Lookup(const QString& keyFields, const QVariant& keyValues, const QString& resultFields) override;

    // --- Bookmarks are record IDs.
    bool BookmarkValid(const TBookmark& bookmark) override;
    int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) override;
    static TBookmark IdToBookmark(std::int32_t id);
    static std::int32_t BookmarkToId(const TBookmark& bookmark);  // the lowest integer when none
    // The ID of the current record (the lowest integer when there is none).
    std::int32_t CurrentRecordId();
    int RecordCountInternal() const { return static_cast<int>(records_.size()); }

    // Whether a field of this type can be a data field of the table.
    static bool IsSupportedType(TFieldType type);

    // Views.
    std::int64_t ViewRowCount() const override { return static_cast<std::int64_t>(records_.size()); }
    std::int64_t ActiveViewRow() override;

protected:
    std::unique_ptr<TRecordBuffer> AllocRecordBuffer() override;
    TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return open_; }
    void InternalFirst() override { position_ = -1; }
    void InternalLast() override { position_ = static_cast<std::int64_t>(records_.size()); }
    void InternalInitFieldDefs() override;
    void InternalInitRecord(TRecordBuffer& buffer) override;
    void InternalEdit() override;
    void InternalInsert() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalSetToRecord(TRecordBuffer& buffer) override;
    void InternalGotoBookmark(const TBookmark& bookmark) override;
    TBookmark GetBookmarkData(const TRecordBuffer& buffer) override;
    std::int64_t GetRecordCount() override { return static_cast<std::int64_t>(records_.size()); }
    std::int64_t GetRecNo() override;
    void SetRecNoImpl(std::int64_t value) override;
    std::unique_ptr<TField> CreateFieldForType(TFieldType type) override;
    bool GetFieldData(const TField& field, QVariant* out) override;
    void SetFieldData(TField& field, const QVariant* value) override;
    bool GetRowFieldData(std::int64_t row, const TField& field, QVariant* out) override;
    bool FillRowBuffer(std::int64_t row, TRecordBuffer& buffer) override;
    TRecordBuffer* GetActiveRecBuf() override;

private:
    struct Buffer;
    const std::vector<QVariant>* ValuesOf(const TRecordBuffer* buffer) const;
    bool ReadValue(const std::vector<QVariant>* values, const TField& field, QVariant* out) const;
    bool Accepts(std::int64_t index);
    std::int64_t IndexOfId(std::int32_t id) const;
    std::vector<TField*> KeyFields(const QString& names) const;
    bool RowMatches(std::int64_t row, const std::vector<TField*>& keys, const QVariantList& values,
                    TLocateOptions options);
    int CompareRecords(const TMemoryRecord& a, const TMemoryRecord& b) const;
    void CheckFieldTypes() const;
    std::int64_t ClampPosition(std::int64_t p) const;

    std::vector<std::unique_ptr<TMemoryRecord>> records_;
    std::int64_t position_ = -1;
    std::int32_t lastId_;
    std::int32_t autoInc_ = 1;
    bool open_ = false;
    int tag_ = 0;
    TTntStringFieldEncodingMode encodingMode_ = TTntStringFieldEncodingMode::emNone;
    int fixedCodePage_ = 0;
    // Sort state.
    std::vector<TField*> sortFields_;
    bool sortCaseInsensitive_ = false;
    bool sortDescending_ = false;
    // The record a filter handler looks at.
    TRecordBuffer* filterBuffer_ = nullptr;
};

// Cuts 8-bit text to at most maxBytes bytes at a character boundary of the encoding
// (UTF-8 for emNone and emUTF8, else the fixed code page).
std::string CutFieldText(const std::string& text, int maxBytes, TTntStringFieldEncodingMode mode, int codePage);
