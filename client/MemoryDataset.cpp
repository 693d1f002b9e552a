/*
 * Keeps an in-memory table of records, each with a 32-bit ID and one QVariant per data field, in a
 * vector whose order is the cursor order. position_ runs from -1 (before the first record) to the
 * record count (after the last). Each cursor buffer is either a reference to a stored record
 * (RecordIndex and ID) or, while editing or inserting, a private copy of its values that Post
 * writes back or inserts under a fresh ID. Record IDs double as bookmarks and let a buffer find
 * its record again after inserts or sorts. Filtering, Locate, Lookup and sorting all read stored
 * rows in place; AppendFrom fills the table from another dataset.
 */
#include "client/MemoryDataset.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <QCollator>
#include <QStringList>

#include "platform/CodePages.h"

namespace {

// The ID of a buffer that has no stored record yet, and the starting value of lastId_. Because IDs
// are issued as ++lastId_, the first posted record gets INT32_MIN + 1. BookmarkToId also returns
// it for a bookmark of the wrong size.
constexpr std::int32_t kNoId = INT32_MIN;

// GUIDs count as text here, so they share the empty-is-NULL rule, the cut to field size and the
// text comparisons in RowMatches; memo is not included.
bool IsTextType(TFieldType t) {
    return t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftWideString ||
           t == TFieldType::ftGuid;
}

// True when byte text must be converted between UTF-8 and the bytes the field stores. That is
// always the case for emUTF7; for the fixed code page modes it applies only when a real, non-UTF-8
// code page is set. With code page 0 or CP_UTF8 the stored bytes are already UTF-8, so nothing is
// converted.
bool Converts(TTntStringFieldEncodingMode mode, int codePage) {
    switch (mode) {
    case TTntStringFieldEncodingMode::emUTF7: return true;
    case TTntStringFieldEncodingMode::emFixedCodePage:
    case TTntStringFieldEncodingMode::emFixedCodePage_Safe:
        return codePage != 0 && codePage != CP_UTF8;
    default: return false;
    }
}

// Byte text of the memory table's text fields is the program's own 8-bit form (UTF-8);
// the record keeps the bytes of the field's code page.
class TMemStringField : public TMySQLStringField {
public:
    // Without conversion this is the base class's byte text; otherwise the value goes through
    // Text, which is decoded from the code-page bytes, and is returned as UTF-8.
    std::string AsString() const override {
        if (!Converts(EncodingMode(), FixedCodePage())) return TMySQLStringField::AsString();
        return Text().toStdString();
    }
    // Decodes the UTF-8 argument to Unicode and stores it through SetText, so the field encodes it
    // into its code page.
    void SetAsString(const std::string& value) override {
        if (!Converts(EncodingMode(), FixedCodePage())) return TMySQLStringField::SetAsString(value);
        SetText(QString::fromStdString(value));
    }
};

// The memo counterpart of TMemStringField, following the same conversion rule.
class TMemMemoField : public TTntMemoField {
public:
    std::string AsString() const override {
        if (!Converts(EncodingMode(), FixedCodePage())) return TTntMemoField::AsString();
        return Text().toStdString();
    }
    void SetAsString(const std::string& value) override {
        if (!Converts(EncodingMode(), FixedCodePage())) return TTntMemoField::SetAsString(value);
        SetText(QString::fromStdString(value));
    }
};

// Fields that are neither string nor memo report emNone with code page 0, which Converts treats as
// no conversion, so their bytes are handled as UTF-8.
std::pair<TTntStringFieldEncodingMode, int> EncodingOf(const TField& f) {
    if (auto* s = dynamic_cast<const TTntStringField*>(&f)) return {s->EncodingMode(), s->FixedCodePage()};
    if (auto* m = dynamic_cast<const TTntMemoField*>(&f)) return {m->EncodingMode(), m->FixedCodePage()};
    return {TTntStringFieldEncodingMode::emNone, 0};
}

// Stored bytes are decoded by the field itself (StringToText), so code-page text comes out as
// Unicode; any other variant type goes through ValueToString and is read as UTF-8.
QString TextOfValue(const TField& f, const QVariant& v) {
    if (v.typeId() == QMetaType::QByteArray) return f.StringToText(v.toByteArray().toStdString());
    return QString::fromStdString(f.ValueToString(v));
}

}  // namespace

std::string CutFieldText(const std::string& text, int maxBytes, TTntStringFieldEncodingMode mode, int codePage) {
    // A maxBytes of zero or less means no limit, and text that already fits is returned unchanged.
    if (maxBytes <= 0 || text.size() <= static_cast<size_t>(maxBytes)) return text;
    // text[maxBytes] always exists here because the text is longer than maxBytes.
    if (!Converts(mode, codePage)) {
        // UTF-8: step back over continuation bytes to the start of the cut character.
        size_t n = static_cast<size_t>(maxBytes);
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        // Example: "aé" is 61 C3 A9 and maxBytes is 2; text[2] is A9, a continuation byte, so n
        // drops to 1 and the result is "a".
        return text.substr(0, n);
    }
    // A fixed code page may use two bytes per character: keep whole characters only.
    const QString wide = DecodeFieldText(mode, codePage, text);
    std::string out;
    for (qsizetype i = 0; i < wide.size();) {
        // A surrogate pair is taken as one step so that half a pair is never encoded.
        const qsizetype len = wide[i].isHighSurrogate() && i + 1 < wide.size() ? 2 : 1;
        const std::string bytes = EncodeFieldText(mode, codePage, wide.mid(0, i + len));
        if (bytes.size() > static_cast<size_t>(maxBytes)) break;
        out = bytes;
        i += len;
    }
    return out;
}

// The cursor's buffer: a reference to the record at RecordIndex, or values of its own
// while a record is edited or inserted.
struct TRxMemoryData::Buffer : TRecordBuffer {
    // When true, Values is this buffer's own copy; when false, reads go to records_[RecordIndex].
    bool Own = false;
    // The stored record's ID, used for bookmarks and for finding the record again; it stays kNoId
    // for a record not yet posted.
    std::int32_t ID = kNoId;
    // Indexed by FieldNo - 1, like TMemoryRecord::Values.
    std::vector<QVariant> Values;
};

TRxMemoryData::TRxMemoryData() : lastId_(kNoId) {}

// Close can throw, and a destructor must not let the exception escape.
TRxMemoryData::~TRxMemoryData() {
    try {
        Close();
    } catch (...) {
    }
}

// A negative value is treated as 0. The call only reserves space and never drops records.
void TRxMemoryData::SetCapacity(int v) { records_.reserve(static_cast<size_t>(std::max(0, v))); }

bool TRxMemoryData::IsSupportedType(TFieldType t) {
    switch (t) {
    case TFieldType::ftString: case TFieldType::ftFixedChar: case TFieldType::ftWideString:
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
    case TFieldType::ftLargeint: case TFieldType::ftBoolean: case TFieldType::ftFloat:
    case TFieldType::ftCurrency: case TFieldType::ftBCD: case TFieldType::ftFMTBcd: case TFieldType::ftDate:
    case TFieldType::ftTime: case TFieldType::ftDateTime: case TFieldType::ftBytes: case TFieldType::ftVarBytes:
    case TFieldType::ftAutoInc: case TFieldType::ftVariant: case TFieldType::ftGuid: case TFieldType::ftADT:
        return true;
    default:
        return IsBlobFieldType(t);
    }
}

// Unsupported types give nullptr. String and memo get the subclasses that convert byte text; ftADT
// gets a plain TField.
std::unique_ptr<TField> TRxMemoryData::CreateFieldForType(TFieldType type) {
    if (!IsSupportedType(type)) return nullptr;
    if (type == TFieldType::ftString) return std::make_unique<TMemStringField>();
    if (type == TFieldType::ftMemo) return std::make_unique<TMemMemoField>();
    if (type == TFieldType::ftADT) return std::make_unique<TField>(type);
    return TDataSet::CreateFieldForType(type);
}

// Only data fields are checked; calculated and lookup fields may have any type.
void TRxMemoryData::CheckFieldTypes() const {
    for (int i = 0; i < FieldCount(); ++i) {
        const TField* f = Fields()[i];
        if (f->FieldKind() == TFieldKind::fkData && !IsSupportedType(f->DataType()))
            throw EDatabaseError("Field '" + f->DisplayName().toStdString() + "' is of an unknown type");
    }
}

void TRxMemoryData::InternalInitFieldDefs() {
    // Fields declared before opening describe the table.
    if (FieldCount() == 0) return;
    // Existing definitions are replaced by ones built from the declared data fields.
    FieldDefs().Clear();
    for (int i = 0; i < FieldCount(); ++i) {
        const TField* f = Fields()[i];
        if (f->FieldKind() != TFieldKind::fkData) continue;
        TFieldDef& d = FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
        d.ReadOnly = f->ReadOnly();
    }
}

void TRxMemoryData::InternalOpen() {
    // Declared fields win: they are checked and the definitions are rebuilt from them. Otherwise
    // the definitions are checked and the fields are created from them.
    if (FieldCount() > 0) {
        CheckFieldTypes();
        InternalInitFieldDefs();
    } else {
        for (int i = 0; i < FieldDefs().Count(); ++i)
            if (!IsSupportedType(FieldDefs()[i].DataType))
                throw EDatabaseError("Field '" + FieldDefs()[i].Name.toStdString() + "' is of an unknown type");
        CreateFields();
    }
    // Must follow field creation, since only existing fields receive the table's encoding.
    ApplyFieldEncoding();
    // Opening always starts empty. autoInc_ is not reset here; InternalClose resets it.
    records_.clear();
    position_ = -1;
    lastId_ = kNoId;
    open_ = true;
}

void TRxMemoryData::InternalClose() {
    records_.clear();
    position_ = -1;
    lastId_ = kNoId;
    // The autoinc counter restarts only on close, and the sort order is forgotten.
    autoInc_ = 1;
    sortFields_.clear();
    open_ = false;
}

// Changing EncodingMode or FixedCodePage on an open table affects existing fields only once this
// runs again.
void TRxMemoryData::ApplyFieldEncoding() {
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields()[i];
        if (auto* s = dynamic_cast<TTntStringField*>(f)) {
            s->SetEncodingMode(encodingMode_);
            s->SetFixedCodePage(fixedCodePage_);
        } else if (auto* m = dynamic_cast<TTntMemoField*>(f)) {
            m->SetEncodingMode(encodingMode_);
            m->SetFixedCodePage(fixedCodePage_);
        }
    }
}

// The static_casts to Buffer throughout this file rely on every record buffer coming from here.
std::unique_ptr<TRecordBuffer> TRxMemoryData::AllocRecordBuffer() { return std::make_unique<Buffer>(); }

TRecordBuffer* TRxMemoryData::GetActiveRecBuf() {
    // While a filter handler runs, field reads go to the probe buffer, so the handler sees the
    // candidate row rather than the cursor's record.
    if (filterBuffer_) return filterBuffer_;
    return TDataSet::GetActiveRecBuf();
}

// -1 stands for before the first record and the record count for after the last.
std::int64_t TRxMemoryData::ClampPosition(std::int64_t p) const {
    return std::clamp<std::int64_t>(p, -1, static_cast<std::int64_t>(records_.size()));
}

bool TRxMemoryData::Accepts(std::int64_t index) {
    // With no filter, or no handler, every row is accepted.
    if (!Filtered() || !OnFilterRecord) return true;
    // The probe is a reference buffer (Own is false), so ValuesOf reads the stored record at
    // index.
    Buffer probe;
    probe.RecordIndex = index;
    probe.ID = records_[static_cast<size_t>(index)]->ID;
    // The previous probe is saved and restored, so a handler that itself moves through rows finds
    // filterBuffer_ as it was.
    TRecordBuffer* saved = filterBuffer_;
    filterBuffer_ = &probe;
    bool accept = true;
    try {
        // accept starts as true, so a handler that does not touch it keeps the row.
        OnFilterRecord(this, accept);
    } catch (const std::exception& e) {
        // The handler's error is reported; the record stays unless it was rejected.
        InternalHandleException(e);
    }
    filterBuffer_ = saved;
    return accept;
}

// Steps from position_ in the requested direction, skipping rows the filter rejects. Example: 3
// records, position_ -1 and row 0 rejected; gmNext tries 0, then accepts 1, and position_ becomes
// 1.
TGetResult TRxMemoryData::GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) {
    const auto count = static_cast<std::int64_t>(records_.size());
    if (count == 0) {
        if (doCheck && mode == TGetMode::gmCurrent) throw EDatabaseError("No data found");
        return TGetResult::grEOF;
    }
    std::int64_t p = ClampPosition(position_);
    switch (mode) {
    case TGetMode::gmNext:
        do { ++p; } while (p < count && !Accepts(p));
        // At the end the cursor parks after the last record, so a following gmPrior starts from
        // the last one.
        if (p >= count) { position_ = count; return TGetResult::grEOF; }
        break;
    case TGetMode::gmPrior:
        do { --p; } while (p >= 0 && !Accepts(p));
        if (p < 0) { position_ = -1; return TGetResult::grBOF; }
        break;
    case TGetMode::gmCurrent:
        // The current record counts as missing when the position is outside the rows or the filter
        // now rejects it.
        if (p < 0 || p >= count || !Accepts(p)) {
            if (doCheck) throw EDatabaseError("No data found");
            return TGetResult::grError;
        }
        break;
    }
    position_ = p;
    // The buffer becomes a reference to the row, dropping any private values left from an earlier
    // edit.
    auto& b = static_cast<Buffer&>(buffer);
    b.Own = false;
    b.Values.clear();
    b.RecordIndex = p;
    b.ID = records_[static_cast<size_t>(p)]->ID;
    b.BookmarkFlag = TBookmarkFlag::bfCurrent;
    return TGetResult::grOK;
}

// Used by views to show a row without moving position_; the filter is not applied.
bool TRxMemoryData::FillRowBuffer(std::int64_t row, TRecordBuffer& buffer) {
    if (row < 0 || row >= static_cast<std::int64_t>(records_.size())) return false;
    auto& b = static_cast<Buffer&>(buffer);
    b.Own = false;
    b.Values.clear();
    b.RecordIndex = row;
    b.ID = records_[static_cast<size_t>(row)]->ID;
    return true;
}

// -1 while inserting, because the new record has no stored row yet.
std::int64_t TRxMemoryData::ActiveViewRow() {
    TRecordBuffer* b = ActiveBuffer();
    return b && State() != TDataSetState::dsInsert ? b->RecordIndex : -1;
}

// Null when the buffer is a reference to a row that no longer exists.
const std::vector<QVariant>* TRxMemoryData::ValuesOf(const TRecordBuffer* buffer) const {
    if (!buffer) return nullptr;
    const auto* b = static_cast<const Buffer*>(buffer);
    if (b->Own) return &b->Values;
    if (b->RecordIndex < 0 || b->RecordIndex >= static_cast<std::int64_t>(records_.size())) return nullptr;
    return &records_[static_cast<size_t>(b->RecordIndex)]->Values;
}

bool TRxMemoryData::ReadValue(const std::vector<QVariant>* values, const TField& field, QVariant* out) const {
    // FieldNo is 1-based; fields with FieldNo 0 or less never have a value.
    const int i = field.FieldNo() - 1;
    if (!values || i < 0 || i >= static_cast<int>(values->size())) return false;
    const QVariant& v = (*values)[static_cast<size_t>(i)];
    // A false result means NULL: the slot is missing or holds an invalid variant.
    if (!v.isValid()) return false;
    // An empty text reads as NULL.
    if (IsTextType(field.DataType()) && v.typeId() == QMetaType::QByteArray && v.toByteArray().isEmpty()) return false;
    // out may be null when only the NULL test is wanted.
    if (out) *out = v;
    return true;
}

bool TRxMemoryData::GetFieldData(const TField& field, QVariant* out) {
    return ReadValue(ValuesOf(GetActiveRecBuf()), field, out);
}

// Reads the row directly, so a filtered-out row still has values here.
bool TRxMemoryData::GetRowFieldData(std::int64_t row, const TField& field, QVariant* out) {
    if (row < 0 || row >= static_cast<std::int64_t>(records_.size())) return false;
    return ReadValue(&records_[static_cast<size_t>(row)]->Values, field, out);
}

void TRxMemoryData::SetFieldData(TField& field, const QVariant* value) {
    auto* b = static_cast<Buffer*>(GetActiveRecBuf());
    const auto s = State();
    if (!b || (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert && s != TDataSetState::dsSetKey))
        throw EDatabaseError("Dataset not in edit or insert mode");
    // The first write copies the record's values (or a blank row when there is none) into the
    // buffer, so the fields not written keep their values and the stored record is untouched until
    // Post.
    if (!b->Own) {
        // Only buffers of edited or inserted records are written.
        const auto* values = ValuesOf(b);
        b->Values = values ? *values : std::vector<QVariant>(static_cast<size_t>(FieldDefs().Count()));
        b->Own = true;
    }
    const int i = field.FieldNo() - 1;
    // Fields without a FieldNo store nothing.
    if (i < 0) return;
    // Validation sees the value before it is cut to the field size.
    field.Validate(value ? *value : QVariant());
    QVariant v = value ? *value : QVariant();
    // Only byte text of text fields is cut. Example: a UTF-8 value of 12 bytes in a field of Size
    // 10 keeps at most 10 bytes, ending on a whole character.
    if (v.isValid() && v.typeId() == QMetaType::QByteArray && IsTextType(field.DataType())) {
        const auto [mode, cp] = EncodingOf(field);
        v = QByteArray::fromStdString(CutFieldText(v.toByteArray().toStdString(), field.Size(), mode, cp));
    }
    // Grows the row when FieldNo lies past the copied values.
    if (b->Values.size() <= static_cast<size_t>(i)) b->Values.resize(static_cast<size_t>(i) + 1);
    b->Values[static_cast<size_t>(i)] = v;
    DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

// A new record starts with its own blank values and gets no ID until Post.
void TRxMemoryData::InternalInitRecord(TRecordBuffer& buffer) {
    auto& b = static_cast<Buffer&>(buffer);
    b.Own = true;
    b.ID = kNoId;
    b.Values.assign(static_cast<size_t>(FieldDefs().Count()), QVariant());
}

void TRxMemoryData::InternalEdit() {
    auto* b = static_cast<Buffer*>(ActiveBufferAlways());
    // Editing works on a copy, so Cancel only has to drop it. When there is no row to copy, the
    // buffer stays a reference and SetFieldData creates the values on the first write.
    if (const auto* values = ValuesOf(b)) {
        std::vector<QVariant> copy = *values;
        b->Values = std::move(copy);
        b->Own = true;
    }
}

void TRxMemoryData::InternalInsert() {
    // Insert puts the record at the current position (the first when before the
    // first record); Append's position is after the last.
    position_ = std::clamp<std::int64_t>(position_, 0, static_cast<std::int64_t>(records_.size()));
    // Example: with 5 records, position_ -1 becomes 0 and position_ 5 (after the last) stays 5, so
    // the record is posted at the end.
    if (TRecordBuffer* b = ActiveBufferAlways()) b->RecordIndex = position_;
}

void TRxMemoryData::InternalPost() {
    auto* b = static_cast<Buffer*>(ActiveBufferAlways());
    if (State() == TDataSetState::dsInsert) {
        // The row is padded to one slot per definition in case no field was written.
        b->Values.resize(static_cast<size_t>(FieldDefs().Count()));
        bool hasAutoInc = false;
        for (int i = 0; i < FieldCount(); ++i) {
            TField* f = Fields()[i];
            // Every autoinc data field of the new record receives the same counter value.
            if (f->FieldKind() == TFieldKind::fkData && f->DataType() == TFieldType::ftAutoInc && f->FieldNo() > 0) {
                b->Values[static_cast<size_t>(f->FieldNo() - 1)] = qlonglong(autoInc_);
                hasAutoInc = true;
            }
        }
        // The counter advances once per posted record, however many autoinc fields there are.
        if (hasAutoInc) ++autoInc_;
        auto rec = std::make_unique<TMemoryRecord>();
        // IDs only grow while records remain, so they order records by creation; CompareRecords
        // uses them as its tie-break.
        rec->ID = ++lastId_;
        rec->Values = std::move(b->Values);
        const auto count = static_cast<std::int64_t>(records_.size());
        // A position outside the rows means after the last, so the record is appended.
        const std::int64_t at = position_ >= 0 && position_ < count ? position_ : count;
        records_.insert(records_.begin() + at, std::move(rec));
        position_ = at;
    } else if (b->Own && position_ >= 0 && position_ < static_cast<std::int64_t>(records_.size())) {
        records_[static_cast<size_t>(position_)]->Values = std::move(b->Values);
    }
    // After either path the buffer is a reference again.
    b->Own = false;
    b->Values.clear();
}

// Dropping the private copy is enough, since an edit never touches the stored record.
void TRxMemoryData::InternalCancel() {
    auto* b = static_cast<Buffer*>(ActiveBufferAlways());
    if (b) {
        b->Own = false;
        b->Values.clear();
    }
}

void TRxMemoryData::InternalDelete() {
    const auto count = static_cast<std::int64_t>(records_.size());
    // A cursor before the first or after the last record deletes nothing.
    if (position_ < 0 || position_ >= count) return;
    records_.erase(records_.begin() + position_);
    // Once the table is empty, IDs start again from kNoId + 1.
    if (records_.empty()) {
        lastId_ = kNoId;
        position_ = -1;
        return;
    }
    // Otherwise the cursor stays on the same index, which is now the next record, or falls back to
    // the last. Example: with 3 records, deleting index 2 leaves position_ at 1.
    if (position_ >= static_cast<std::int64_t>(records_.size())) position_ = static_cast<std::int64_t>(records_.size()) - 1;
    // With a filter, the cursor steps back to an accepted row, possibly reaching -1.
    if (Filtered() && OnFilterRecord)
        while (position_ >= 0 && !Accepts(position_)) --position_;
}

void TRxMemoryData::InternalSetToRecord(TRecordBuffer& buffer) {
    // Find the buffer's record by ID: positions move when records are inserted or sorted.
    const auto& b = static_cast<const Buffer&>(buffer);
    const std::int64_t i = b.ID != kNoId ? IndexOfId(b.ID) : -1;
    // Falls back to the buffer's clamped RecordIndex when it has no ID or its record is gone.
    position_ = i >= 0 ? i : ClampPosition(buffer.RecordIndex);
}

// A linear scan, so lookups by ID cost time in proportion to the record count.
std::int64_t TRxMemoryData::IndexOfId(std::int32_t id) const {
    for (size_t i = 0; i < records_.size(); ++i)
        if (records_[i]->ID == id) return static_cast<std::int64_t>(i);
    return -1;
}

// The bookmark holds the four bytes of the ID in host byte order.
TBookmark TRxMemoryData::IdToBookmark(std::int32_t id) {
    return TBookmark(reinterpret_cast<const char*>(&id), sizeof id);
}

std::int32_t TRxMemoryData::BookmarkToId(const TBookmark& bookmark) {
    std::int32_t id = kNoId;
    // Any bookmark that is not exactly four bytes yields kNoId.
    if (bookmark.size() == static_cast<qsizetype>(sizeof id)) std::memcpy(&id, bookmark.constData(), sizeof id);
    return id;
}

TBookmark TRxMemoryData::GetBookmarkData(const TRecordBuffer& buffer) {
    return IdToBookmark(static_cast<const Buffer&>(buffer).ID);
}

void TRxMemoryData::InternalGotoBookmark(const TBookmark& bookmark) {
    const std::int64_t i = IndexOfId(BookmarkToId(bookmark));
    // The cursor does not move when the record is gone or the filter rejects it.
    if (i >= 0 && Accepts(i)) position_ = i;
}

bool TRxMemoryData::BookmarkValid(const TBookmark& bookmark) {
    const std::int32_t id = BookmarkToId(bookmark);
    // Only the range of the ID is checked; the ID is not looked up among the records.
    return Active() && id != kNoId && id <= lastId_;
}

int TRxMemoryData::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
    // Bookmarks that are not four bytes rank below those that are, and two such bookmarks are
    // equal.
    const bool has1 = b1.size() == 4, has2 = b2.size() == 4;
    if (!has1 || !has2) return has1 == has2 ? 0 : has1 ? 1 : -1;
    const std::int32_t a = BookmarkToId(b1), b = BookmarkToId(b2);
    // IDs follow creation order, not cursor order: after an insert or a sort, a record created
    // later still compares greater even when it now comes first.
    return a < b ? -1 : a > b ? 1 : 0;
}

std::int32_t TRxMemoryData::CurrentRecordId() {
    const TBookmark b = GetBookmark();
    // An empty bookmark, meaning no current record, gives kNoId.
    return b.isEmpty() ? kNoId : BookmarkToId(b);
}

std::int64_t TRxMemoryData::GetRecNo() {
    if (!Active()) return -1;
    if (State() == TDataSetState::dsInsert) return -1;
    TRecordBuffer* b = ActiveBuffer();
    // With no active buffer, any records at all make the record number 1.
    if (!b) return records_.empty() ? -1 : 1;
    // 1-based and counted over all rows, including those a filter hides.
    return b->RecordIndex + 1;
}

void TRxMemoryData::SetRecNoImpl(std::int64_t value) {
    // Numbers outside 1..record count, or equal to the current one, change nothing and fire no
    // events.
    if (value < 1 || value > static_cast<std::int64_t>(records_.size()) || value == GetRecNo()) return;
    if (BeforeScroll) BeforeScroll(this);
    position_ = value - 1;
    // Resync reloads the buffers around the new position_.
    Resync();
    if (AfterScroll) AfterScroll(this);
}

void TRxMemoryData::SetFiltered(bool value) {
    if (value == Filtered()) return;
    if (Active()) CheckBrowseMode();
    TDataSet::SetFiltered(value);
    // The table goes back to the first record under the new filter setting.
    if (Active()) First();
}

void TRxMemoryData::SetOnFilterRecord(TFilterRecordEvent handler) {
    if (Active()) CheckBrowseMode();
    OnFilterRecord = std::move(handler);
    // Only a filtered table repositions, since the handler has no effect otherwise.
    if (Active() && Filtered()) First();
}

// ---------------------------------------------------------------------------------------
void TRxMemoryData::DeleteAllRecords() {
    // A closed table is left as it is. The autoinc counter keeps counting after the records are
    // dropped.
    if (!Active()) return;
    CheckBrowseMode();
    records_.clear();
    position_ = -1;
    lastId_ = kNoId;
    Resync();
}

std::vector<TField*> TRxMemoryData::KeyFields(const QString& names) const {
    std::vector<TField*> keys;
    // Names are split on ";", empty parts are skipped and each name is trimmed.
    for (const QString& n : names.split(QLatin1Char(';'), Qt::SkipEmptyParts)) keys.push_back(FieldByName(n.trimmed()));
    return keys;
}

bool TRxMemoryData::RowMatches(std::int64_t row, const std::vector<TField*>& keys, const QVariantList& values,
                               TLocateOptions options) {
    // A row the filter rejects never matches.
    if (!Accepts(row)) return false;
    for (size_t k = 0; k < keys.size(); ++k) {
        const TField& f = *keys[k];
        // Keys beyond the given values are compared with NULL.
        const QVariant key = k < static_cast<size_t>(values.size()) ? values[static_cast<qsizetype>(k)] : QVariant();
        QVariant v;
        const bool present = GetRowValue(row, f, &v);
        const bool textKey = key.typeId() == QMetaType::QString || key.typeId() == QMetaType::QByteArray;
        // Text fields compared with text keys use collation. Byte keys are read as UTF-8, and a
        // NULL field reads as empty text.
        if (IsTextType(f.DataType()) && textKey) {
            const QString k2 = key.typeId() == QMetaType::QByteArray ? QString::fromUtf8(key.toByteArray()) : key.toString();
            QString text = present ? TextOfValue(f, v) : QString();
            // Example: key "ab" with loPartialKey, row text "abcd" cut to "ab", which matches.
            if (options & loPartialKey) text.truncate(k2.size());
            QCollator c;
            c.setCaseSensitivity((options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive);
            if (c.compare(text, k2) != 0) return false;
        } else {
            // A NULL key matches only a NULL field.
            if (!key.isValid() || key.isNull()) {
                if (present) return false;
                continue;
            }
            if (!present) return false;
            QVariant cmp = v;
            // Stored bytes are decoded before being compared with a string key.
            if (v.typeId() == QMetaType::QByteArray && key.typeId() == QMetaType::QString) cmp = TextOfValue(f, v);
            if (QVariant::compare(cmp, key) != QPartialOrdering::Equivalent) return false;
        }
    }
    return true;
}

bool TRxMemoryData::LocateByKey(const QString& keyFields, const QVariant& keyValues, TLocateOptions options,
                                bool syncCursor) {
    // A pending edit is posted first.
    CheckBrowseMode();
    if (records_.empty()) return false;
    const std::vector<TField*> keys = KeyFields(keyFields);
    const QVariantList values =
        keyValues.typeId() == QMetaType::QVariantList ? keyValues.toList() : QVariantList{keyValues};
    const std::int64_t current = ActiveViewRow();
    // The current record is tried first, so a match there costs no scan and no scroll events.
    if (current >= 0 && RowMatches(current, keys, values, options)) return true;
    // The rows are read in place, so the cursor moves only when a record matched.
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(records_.size()); ++i) {
        if (!RowMatches(i, keys, values, options)) continue;
        if (syncCursor) {
            if (BeforeScroll) BeforeScroll(this);
            position_ = i;
            Resync();
            if (AfterScroll) AfterScroll(this);
        }
        return true;
    }
    return false;
}

// Returns the result fields of the first row that matches exactly and case-sensitively: one field
// gives its value, several give a list, and no match gives an invalid QVariant. The cursor does
// not move.
QVariant TRxMemoryData::Lookup(const QString& keyFields, const QVariant& keyValues, const QString& resultFields) {
    CheckBrowseMode();
    const std::vector<TField*> keys = KeyFields(keyFields);
    const QVariantList values =
        keyValues.typeId() == QMetaType::QVariantList ? keyValues.toList() : QVariantList{keyValues};
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(records_.size()); ++i) {
        if (!RowMatches(i, keys, values, 0)) continue;
        const std::vector<TField*> results = KeyFields(resultFields);
        auto valueOf = [&](TField* f) {
            QVariant v;
            return GetRowValue(i, *f, &v) ? v : QVariant();
        };
        // A result field that is NULL in the row gives an invalid QVariant.
        if (results.size() == 1) return valueOf(results[0]);
        QVariantList list;
        for (TField* f : results) list.append(valueOf(f));
        return list;
    }
    return QVariant();
}

int TRxMemoryData::CompareRecords(const TMemoryRecord& a, const TMemoryRecord& b) const {
    // Case sensitivity follows the value stored by SortByFields.
    QCollator collator;
    collator.setCaseSensitivity(sortCaseInsensitive_ ? Qt::CaseInsensitive : Qt::CaseSensitive);
    for (TField* f : sortFields_) {
        QVariant va, vb;
        const bool ha = ReadValue(&a.Values, *f, &va), hb = ReadValue(&b.Values, *f, &vb);
        int r = 0;
        // A NULL sorts before any value; two NULLs are equal on that field.
        if (!ha || !hb) {
            r = ha == hb ? 0 : ha ? 1 : -1;
        } else {
            switch (f->DataType()) {
            case TFieldType::ftString: case TFieldType::ftFixedChar: case TFieldType::ftWideString:
                r = collator.compare(TextOfValue(*f, va), TextOfValue(*f, vb));
                break;
            case TFieldType::ftGuid:
                r = TextOfValue(*f, va).compare(TextOfValue(*f, vb), Qt::CaseInsensitive);
                break;
            case TFieldType::ftFMTBcd:
                r = CompareDecimalText(f->ValueToString(va), f->ValueToString(vb));
                break;
            case TFieldType::ftBCD: case TFieldType::ftBytes: case TFieldType::ftVarBytes:
            case TFieldType::ftADT: case TFieldType::ftVariant:
                // These types do not order records; the next sort field or the ID decides.
                r = 0;
                break;
            default: {
                const auto order = QVariant::compare(va, vb);
                r = order == QPartialOrdering::Less ? -1 : order == QPartialOrdering::Greater ? 1 : 0;
                break;
            }
            }
        }
        // The first sort field that differs decides the order.
        if (r != 0) return sortDescending_ ? -r : r;
    }
    // Equal keys fall back to ID, so the order is total; in descending order this tie-break is
    // reversed as well.
    const int r = a.ID < b.ID ? -1 : a.ID > b.ID ? 1 : 0;
    return sortDescending_ ? -r : r;
}

void TRxMemoryData::SortByFields(const QString& fieldNames, bool caseInsensitive, bool descending) {
    // On any error the sort fields are cleared and the error is passed on.
    try {
        sortFields_.clear();
        for (TField* f : KeyFields(fieldNames)) {
            // Only data fields of a supported, non-blob type can be sort keys.
            if (f->FieldKind() != TFieldKind::fkData || !IsSupportedType(f->DataType()) || f->IsBlob())
                throw EDatabaseError("Type mismatch for field '" + f->DisplayName().toStdString() +
                                     "', expecting: String actual: " + FieldTypeName(f->DataType()));
            sortFields_.push_back(f);
        }
        sortCaseInsensitive_ = caseInsensitive;
        sortDescending_ = descending;
        // Settings are stored even on a closed or empty table, but only an open table with records
        // is sorted now.
        if (!Active() || records_.empty()) return;
        CheckBrowseMode();
        // The current record is found again by ID after sorting; without one, the cursor goes
        // before the first record.
        const std::int32_t current = CurrentRecordId();
        std::sort(records_.begin(), records_.end(),
                  [this](const auto& a, const auto& b) { return CompareRecords(*a, *b) < 0; });
        const std::int64_t i = IndexOfId(current);
        position_ = i >= 0 ? i : -1;
        Resync();
    } catch (...) {
        sortFields_.clear();
        throw;
    }
}

// Needs a closed table; the existing fields and definitions are dropped.
void TRxMemoryData::CopyFieldLayout(TDataSet& source) {
    CheckInactive();
    DestroyFields();
    FieldDefs().Clear();
    const TFieldDefs& defs = source.FieldDefs();
    // The source's definitions are preferred, and their Precision is copied too; unsupported types
    // are skipped without an error.
    if (defs.Count() > 0) {
        for (int i = 0; i < defs.Count(); ++i) {
            if (!IsSupportedType(defs[i].DataType)) continue;
            TFieldDef& d = FieldDefs().Add(defs[i].Name, defs[i].DataType, defs[i].Size, defs[i].Required);
            d.Precision = defs[i].Precision;
        }
    } else {
        // Without definitions, the source's data fields supply name, type, size and Required.
        for (int i = 0; i < source.FieldCount(); ++i) {
            const TField* f = source.Fields()[i];
            if (f->FieldKind() != TFieldKind::fkData || !IsSupportedType(f->DataType())) continue;
            FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
        }
    }
    CreateFields();
}

int TRxMemoryData::AppendFrom(TDataSet& source, int count, int mode) {
    // Mode 0 closes this table and replaces its layout; any other mode keeps the layout and the
    // records.
    if (mode == 0) {
        Close();
        CopyFieldLayout(source);
    }
    if (!Active()) Open();
    CheckBrowseMode();
    // The filter is switched off and the sort forgotten, so every appended record is visible and
    // stays where it was appended.
    SetFiltered(false);
    sortFields_.clear();
    const bool sourceWasActive = source.Active();
    // A closed source is opened here and closed again at the end.
    if (!sourceWasActive) source.Open();
    int copied = 0;
    DisableControls();
    source.DisableControls();
    TBookmark sourceMark;
    try {
        sourceMark = source.GetBookmark();
        // A count of zero or less copies everything from the first record; a positive count starts
        // at the source's current record.
        if (count <= 0) source.First();
        // Example: count 2 with 5 records after the source's current one copies 2 and stops.
        while (!source.Eof() && !source.IsEmpty() && (count <= 0 || copied < count)) {
            Append();
            for (int i = 0; i < source.FieldCount(); ++i) {
                TField* from = source.Fields()[i];
                TField* to = FindField(from->FieldName());
                // Fields are matched by name; source fields with no data field of the same name
                // here are skipped.
                if (!to || to->FieldKind() != TFieldKind::fkData) continue;
                // Text and memo fields are copied as Unicode text, so each side applies its own
                // code page.
                if (from->IsNull()) to->Clear();
                else if (IsTextType(to->DataType()) || to->DataType() == TFieldType::ftMemo) to->SetText(from->Text());
                else to->SetValue(from->Value());
            }
            Post();
            ++copied;
            source.Next();
        }
        // The source's position is restored only when it was already open.
        if (sourceWasActive && !sourceMark.isEmpty()) source.GotoBookmark(sourceMark);
    } catch (...) {
        // On error the pending insert is dropped, controls are re-enabled on both sides, the
        // source is closed if it was opened here, and the error is passed on.
        if (State() == TDataSetState::dsInsert) Cancel();
        source.EnableControls();
        EnableControls();
        if (!sourceWasActive) source.Close();
        throw;
    }
    source.EnableControls();
    if (!sourceWasActive) source.Close();
    // The table ends on its first record.
    First();
    EnableControls();
    return copied;
}
