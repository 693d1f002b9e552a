// The dataset: states, open and close, field binding, calculated fields, navigation, editing, bookmarks.
#include "platform/data/DB.h"

#include <algorithm>
#include <cstring>

#include <QObject>
#include <QStringList>

TDataSet::TDataSet() : notifier_(std::make_unique<QObject>()) {}

// The destructor only detaches; cursor closing is left to subclasses, whose destructors have
// already run by this point.
TDataSet::~TDataSet() {
    // Subclasses close in their own destructors; here only the links are let go.
    state_ = TDataSetState::dsInactive;
    // Copies of the source and link lists are walked, so the loops do not depend on those lists
    // staying unchanged while links update.
    for (TDataSource* ds : std::vector<TDataSource*>(dataSources_)) {
        // dataSet_ is cleared first, so each link's UpdateState sees a source with no dataset.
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

// Setting the same state does nothing. Any real change clears modified_ and broadcasts
// deUpdateState, so every edit or insert starts unmodified.
void TDataSet::SetState(TDataSetState value) {
    if (state_ == value) return;
    state_ = value;
    modified_ = false;
    DataEvent(TDataEvent::deUpdateState);
}

void TDataSet::SetActive(bool value) {
    // Calls made while the cursor is opening are ignored, so an event fired inside OpenCursor
    // cannot open or close the dataset again.
    if (value == Active() || state_ == TDataSetState::dsOpening) return;
    if (value) {
        Fire(BeforeOpen);
        OpenCursor();
        // OpenCursor leaves state_ at dsBrowse; resetting it makes SetState see a change and send
        // deUpdateState.
        state_ = TDataSetState::dsInactive;
        SetState(TDataSetState::dsBrowse);
        Fire(AfterOpen);
        // AfterScroll fires only when a first record was read; an empty result opens without it.
        if (hasRecord_) DoAfterScroll();
    } else {
        InternalBeforeClose();
        Fire(BeforeClose);
        // The state change is broadcast before the cursor is closed, so linked controls see the
        // dataset inactive while its data still exists.
        SetState(TDataSetState::dsInactive);
        CloseCursor();
        Fire(AfterClose);
    }
}

void TDataSet::OpenCursor() {
    // dsOpening is what SetActive checks to ignore re-entrant calls during the open.
    state_ = TDataSetState::dsOpening;
    try {
        InternalOpen();
        BindFields(true);
        active_ = AllocRecordBuffer();
        // One calculated slot per calculated field, as counted by BindFields just above.
        active_->CalcValues.assign(static_cast<size_t>(calcFieldCount_), QVariant());
        saved_.reset();
        hasRecord_ = false;
        bof_ = eof_ = true;
        modified_ = false;
        // Reading the first record happens in browse state, so that fields resolve.
        state_ = TDataSetState::dsBrowse;
        InternalFirst();
        // bof_ stays true; eof_ clears only if a first record came back, so an empty result leaves
        // both true.
        if (FetchActive(TGetMode::gmNext)) { eof_ = false; }
        rowsAnnounced_ = ViewRowCount();
    } catch (...) {
        // On any failure the dataset is left closed: the state, record and buffer are reset,
        // default fields are destroyed, and the exception is passed on.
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
    // Several types share one class; for example ftBCD becomes a float field while ftFMTBcd gets
    // its own class. Types not listed return nullptr, which CreateFields turns into an error.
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
    case TFieldType::ftFloat: case TFieldType::ftBCD:
        return std::make_unique<TFloatField>();
    case TFieldType::ftFMTBcd: return std::make_unique<TFMTBCDField>();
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
    // fieldNo_ is left to BindFields, which takes it from the matching field def when the cursor
    // opens.
    field->dataSet_ = this;
    field->fieldName_ = name;
    field->size_ = size;
    field->fieldKind_ = kind;
    fields_.fields_.push_back(std::move(field));
    return fields_.fields_.back().get();
}

// One field per field def, in def order, copying size, required, read-only and field number.
// defaultFields_ marks them so that closing, or a failed open, destroys them again.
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
        if (auto* bcd = dynamic_cast<TFMTBCDField*>(f.get())) bcd->SetPrecision(d.Precision);
        fields_.fields_.push_back(std::move(f));
    }
    defaultFields_ = true;
}

void TDataSet::DestroyFields() {
    fields_.fields_.clear();
    defaultFields_ = false;
    calcFieldCount_ = 0;
}

// Data fields take their FieldNo from the def with the same name and throw if there is none. Every
// other kind takes the next calculated slot. For example, [data A, calc X, data B, calc Y] gives X
// slot 0, Y slot 1 and a count of 2. Unbinding sets all offsets to -1 and leaves the count at 0.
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
    // Names are split at ';' with blanks dropped and each trimmed. One name gives that field's
    // value; several give a QVariantList in order; an empty string gives an empty list.
    const QStringList names = fieldNames.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (names.size() == 1) return FieldByName(names[0].trimmed())->Value();
    QVariantList list;
    for (const QString& n : names) list.append(FieldByName(n.trimmed())->Value());
    return list;
}

void TDataSet::ClearCalcFields(TRecordBuffer& buffer) {
    buffer.CalcValues.assign(static_cast<size_t>(calcFieldCount_), QVariant());
}

// Slots are cleared first, then OnCalcFields runs in dsCalcFields with calcBuffer_ pointing at
// this buffer. The previous state and buffer are restored even when the handler throws, so nested
// calculation unwinds correctly.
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
    // Marks the buffer as a new record rather than one read from the cursor.
    buffer.BookmarkFlag = TBookmarkFlag::bfInserted;
}

// Reads into the one active buffer. hasRecord_ is set only on success and never cleared here, so
// callers that need it false clear it first.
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

// An insert counts as non-empty even when no record is stored yet.
bool TDataSet::IsEmpty() const { return !Active() || (!hasRecord_ && state_ != TDataSetState::dsInsert); }

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    InternalFirst();
    hasRecord_ = false;
    // After First bof_ is always true, and eof_ is true only when no record could be read; an
    // empty dataset ends with both flags true.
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
    // Moving toward an end already reached does nothing and returns 0.
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        bof_ = eof_ = false;
        DoBeforeScroll();
        // Positions the cursor on the current record so the relative reads start from it.
        if (hasRecord_) InternalSetToRecord(*active_);
        while (distance > 0) {
            // The result is the signed count actually moved; for example, MoveBy(5) with two
            // records left returns 2 and sets eof_.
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
    // Tries the current record, then the next, then the prior, so when the current record is gone
    // the dataset lands on a neighbour; both flags are set only when none can be read.
    if (!ok) ok = FetchActive(TGetMode::gmNext);
    if (!ok) ok = FetchActive(TGetMode::gmPrior);
    bof_ = eof_ = !ok;
    DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    if (BeforeRefresh) BeforeRefresh(this);
    // The cursor is put on the current record before InternalRefresh, so Resync can read it again
    // afterwards.
    if (hasRecord_) InternalSetToRecord(*active_);
    InternalRefresh();
    Resync();
    if (AfterRefresh) AfterRefresh(this);
}

// Runs a write step; the error handler may ask to retry it, fail with the error or abort quietly.
void TDataSet::RunWithRetry(void (TDataSet::*step)(), const TDataSetErrorEvent& onError) {
    // Only std::exception is handled. The default daFail rethrows the original exception, daAbort
    // turns it into EAbort, and any other action runs the step again, for as long as the handler
    // asks.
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
    // Already editing or inserting: nothing to do. On an empty dataset, Edit becomes Insert.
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
    // CheckBrowseMode first posts or cancels any pending edit before the new record is made.
    CheckBrowseMode();
    if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
    Fire(BeforeInsert);
    DoBeforeScroll();
    if (hasRecord_) InternalSetToRecord(*active_);
    const bool had = hasRecord_;
    auto fresh = AllocRecordBuffer();
    InitRecord(*fresh);
    // The new buffer takes the current record's index as its insert position, or -1 when there is
    // no current record.
    fresh->RecordIndex = had ? active_->RecordIndex : -1;
    // The old buffer is kept in saved_ so that Cancel, or a failing OnNewRecord, can restore it.
    saved_ = had ? std::move(active_) : nullptr;
    active_ = std::move(fresh);
    hasRecord_ = true;
    InternalInsert();
    SetState(TDataSetState::dsInsert);
    try {
        if (OnNewRecord) OnNewRecord(this);
    } catch (...) {
        InternalCancel();
        // state_ is set directly, so the aborted insert sends no deUpdateState; the Resync that
        // follows sends deDataSetChange.
        state_ = TDataSetState::dsBrowse;
        active_ = saved_ ? std::move(saved_) : AllocRecordBuffer();
        hasRecord_ = had;
        Resync();
        throw;
    }
    // Values set by OnNewRecord do not count as a change, so CheckBrowseMode cancels such a record
    // instead of posting it.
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
    // Unlike Insert, the new buffer is flagged bfEOF and the cursor moves to the end before
    // InternalInsert.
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
        // The cursor was moved to the end, so it is put back on the restored record before Resync.
        if (had) InternalSetToRecord(*active_);
        Resync();
        throw;
    }
    modified_ = false;
    // An appended record sits past the last one, so eof_ is true.
    eof_ = true;
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterInsert);
    DoAfterScroll();
}

void TDataSet::UpdateRecord() {
    // dsSetKey is also accepted here, though Post and Cancel ignore that state.
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsSetKey)
        throw EDatabaseError("Dataset not in edit or insert mode");
    DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::Post() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
    UpdateRecord();
    DataEvent(TDataEvent::deCheckBrowseMode);
    Fire(BeforePost);
    // Order: pending edits are written, links are checked, BeforePost fires, then the post runs
    // with retry. saved_ is dropped after a successful post because Cancel no longer needs it.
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
    // After an insert, the buffer saved by Insert or Append comes back and the cursor is put on
    // it; with none, the cursor goes to the first record. A cancelled edit keeps its buffer and
    // relies on Resync to read it again.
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
    // During an insert, Delete discards the new record through Cancel instead of deleting
    // anything.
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
    // A pending edit or insert is posted if modified and cancelled otherwise. Navigation and
    // editing calls start here, so moving away never leaves a record half-edited.
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
        UpdateRecord();
        if (modified_) Post();
        else Cancel();
    } else if (state_ == TDataSetState::dsSetKey) {
        Post();
    }
}

TBookmark TDataSet::GetBookmarkData(const TRecordBuffer& buffer) {
    // The bookmark is the raw bytes of the buffer's RecordIndex as a 64-bit integer.
    const std::int64_t i = buffer.RecordIndex;
    return TBookmark(reinterpret_cast<const char*>(&i), sizeof i);
}

TBookmark TDataSet::GetBookmark() {
    // Empty when closed, when there is no record, or while inserting, since the new record has no
    // stored position yet.
    if (!Active() || !hasRecord_ || state_ == TDataSetState::dsInsert) return TBookmark();
    return GetBookmarkData(*active_);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    // An empty bookmark is ignored, so a caller can restore a saved empty bookmark without moving.
    if (bookmark.isEmpty()) return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark);
    Resync();
    DoAfterScroll();
}

// Only checks that the bookmark is non-empty; it does not ask the cursor whether the record still
// exists.
bool TDataSet::BookmarkValid(const TBookmark& bookmark) { return !bookmark.isEmpty(); }

int TDataSet::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
    // An empty bookmark sorts before a non-empty one. Otherwise bytes are compared over the
    // shorter length and the result is squeezed to -1, 0 or 1.
    if (b1.isEmpty()) return b2.isEmpty() ? 0 : -1;
    if (b2.isEmpty()) return 1;
    const int c = std::memcmp(b1.constData(), b2.constData(), static_cast<size_t>(std::min(b1.size(), b2.size())));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void TDataSet::InternalHandleException(const std::exception& e) { (void)e; }

void TDataSet::SetFiltered(bool value) { filtered_ = value; }
void TDataSet::SetFilterText(const QString& value) { filterText_ = value; }

namespace {
bool KeyMatches(const TField* f, const QVariant& key, TLocateOptions options) {
    // The field's display text is compared, not its stored value.
    const QString text = f->Text();
    // Byte-array keys are read as UTF-8, and an invalid key becomes an empty string.
    const QString k = key.isValid() ? (key.typeId() == QMetaType::QByteArray ? QString::fromUtf8(key.toByteArray()) : key.toString()) : QString();
    const Qt::CaseSensitivity cs = (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // A partial key matches anywhere in the text, not just at its start; for example, "ann"
    // case-insensitive matches "Joanna". An empty partial key matches every record.
    if (options & loPartialKey) return text.contains(k, cs);
    return text.compare(k, cs) == 0;
}
}  // namespace

bool TDataSet::Locate(const QString& keyFields, const QVariant& keyValues, TLocateOptions options) {
    CheckBrowseMode();
    if (IsEmpty()) return false;
    std::vector<TField*> keys;
    for (const QString& n : keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) keys.push_back(FieldByName(n.trimmed()));
    // A single non-list value is one key. Key fields beyond the values given are compared with an
    // empty key.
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
    // A linear scan from the first record with controls disabled. A match stays current; a miss
    // returns to the record that was current before.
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
    // The options are 0: an exact, case-sensitive match. The dataset always returns to the saved
    // record, even after a match, and an invalid QVariant means not found.
    if (Locate(keyFields, keyValues, 0)) result = FieldValues(resultFields);
    GotoBookmark(bm);
    EnableControls();
    return result;
}
