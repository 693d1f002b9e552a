// Dataset field values: active record, calculated values, view rows at random, default blob stream.
#include "platform/data/DB.h"

#include <algorithm>
#include <cstring>

namespace {

// A stream over a field's value for datasets without a blob stream of their own: reads
// the value once; a written value is stored back when the stream goes away.
class TFieldBlobStream : public TStream {
public:
    // Write and read-write streams check the read-only flag and the edit/insert state here, so the
    // error is raised when the stream is created. If these checks waited until the destructor, any
    // exception there would be discarded. A bmWrite stream starts empty and already counts as
    // modified, so destroying it without writing anything stores an empty value. Every other mode
    // first loads the field's current text through AsString.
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
    // The buffer is written back only when a write mode set modified_. Any exception from
    // SetValue, such as a failed validation, is dropped here because a destructor must not throw.
    ~TFieldBlobStream() override {
        if (modified_) {
            try { field_.SetValue(QVariant(QByteArray::fromStdString(data_))); } catch (...) {}
        }
    }
    std::int64_t Read(void* buffer, std::int64_t count) override {
        // The count is clamped to the bytes left after pos_, and never goes below zero. For
        // example, with 10 bytes, pos_ 8 and count 5, n is 2. A position past the end, reached
        // through Seek, reads 0 bytes.
        const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, static_cast<std::int64_t>(data_.size()) - pos_));
        if (n > 0) std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (mode_ == TBlobStreamMode::bmRead || count <= 0) return 0;
        // Writing past the end grows the buffer, and resize fills any gap with zero bytes. For
        // example, with size 4, pos_ 6 and count 2, the buffer grows to 8 and bytes 4 and 5 are
        // zero.
        if (static_cast<std::int64_t>(data_.size()) < pos_ + count) data_.resize(static_cast<size_t>(pos_ + count));
        std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
        pos_ += count;
        modified_ = true;
        return count;
    }
    // Seek never clamps the position, so it may point beyond the data. Read treats such a position
    // as the end.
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

// This is the record that field reads and writes address. In browse state it is only there when
// the dataset holds a record. In calc state it is calcBuffer_. Any other state gives nullptr,
// which makes calculated field access fail.
TRecordBuffer* TDataSet::GetActiveRecBuf() {
    switch (state_) {
    case TDataSetState::dsBrowse: return hasRecord_ ? active_.get() : nullptr;
    case TDataSetState::dsEdit: case TDataSetState::dsInsert: case TDataSetState::dsFilter:
        return active_.get();
    case TDataSetState::dsCalcFields: return calcBuffer_;
    default: return nullptr;
    }
}

// Non-data fields keep their values in the record buffer's CalcValues slot at offset_. An invalid
// QVariant there, meaning never set, reports false, the same as NULL.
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

// CalcValues grows to calcFieldCount_ on first write. Validate runs before the store, so a
// rejected value leaves the old one in place. No change notice is sent while fields are being
// calculated, filtered or given new values.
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

// Both defaults return false. As a result, GetRowValue, GetRowString, RowText and RowBookmark
// report no value for every row of a dataset that keeps them.
bool TDataSet::GetRowFieldData(std::int64_t row, const TField& field, QVariant* out) {
    (void)row; (void)field; (void)out;
    return false;
}

bool TDataSet::FillRowBuffer(std::int64_t row, TRecordBuffer& buffer) {
    (void)row; (void)buffer;
    return false;
}

// Data fields are read straight from the view row. Calculated fields need a fresh record buffer,
// filled and calculated for that row. That only happens on the owner thread, and other threads get
// false. Using a separate buffer leaves the active record and the cursor untouched.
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

// The bookmark comes from a temporary buffer filled for the row. An empty bookmark means the row
// is out of range or could not be filled.
TBookmark TDataSet::RowBookmark(std::int64_t row) {
    if (!Active() || row < 0 || row >= ViewRowCount()) return TBookmark();
    auto buf = AllocRecordBuffer();
    if (!FillRowBuffer(row, *buf)) return TBookmark();
    return GetBookmarkData(*buf);
}

// An EOF flag, or a record index outside 0..n, means the record is appended and belongs after the
// last row. For example, with 100 rows, inserting at index 5 gives 5, and an append gives 100.
std::int64_t TDataSet::InsertViewRow() {
    if (state_ != TDataSetState::dsInsert || !active_) return -1;
    const std::int64_t n = ViewRowCount();
    if (active_->BookmarkFlag == TBookmarkFlag::bfEOF || active_->RecordIndex < 0 || active_->RecordIndex > n) return n;
    return active_->RecordIndex;
}

// An empty QString stands for both NULL and an unreadable row.
QString TDataSet::RowText(std::int64_t row, const TField& field) {
    std::string s;
    if (!GetRowString(row, field, &s)) return QString();
    return field.StringToText(s);
}
