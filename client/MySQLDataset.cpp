// The MySQL dataset's core: properties, connection, field definitions, cursor, bookmarks, filter and master.
#include "client/MySQLDataset.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "client/MySQLDatasetInternals.h"
#include "client/MySQLDatasetLocateIndex.h"

using namespace mysqldataset;

namespace mysqldataset {

const TMySQLFunctions& Api() { return MySQLFunctions(); }

// Converts the time since start into TDateTime days, which hold 86,400,000 ms each: 1,500 ms gives
// 1500 / 86400000, about 0.0000174.
TDateTime Elapsed(Clock::time_point start) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return ms / 86400000.0;
}

// Compares byte by byte after tolower. The unsigned char cast keeps bytes above 127 from reaching
// tolower as negative values. Strings of different lengths are unequal at once, and letters
// outside ASCII are matched only as far as tolower maps their single bytes.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Upper-cases byte by byte, with the same cast as EqualsNoCase. A multi-byte character is not
// upper-cased as a whole.
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

}  // namespace mysqldataset

// ---------------------------------------------------------------------------------------
TMySQLDatasetBase::TMySQLDatasetBase() {
    // Builds the default statement templates from bracketed macros that match the default
    // macroOpen_ and macroClose_. The SELECT, for one, reads "select [$FIELDS] from [$TABLENAME]
    // [JOIN] [WHERE] [GROUPBY] [ORDER] [LIMIT]".
    const std::string o = "[", c = "]";
    sql_.SetText("select " + o + "$FIELDS" + c + " from " + o + "$TABLENAME" + c + " " + o + "JOIN" + c + " " + o +
                 "WHERE" + c + " " + o + "GROUPBY" + c + " " + o + "ORDER" + c + " " + o + "LIMIT" + c);
    sqlUpdate_.SetText("update " + o + "$TABLENAME" + c + " set " + o + "$MODIFIED$FIELDS&VALUES" + c + " where " + o +
                       "$PRIMARYFIELDS&VALUES" + c);
    sqlInsert_.SetText("insert into " + o + "$TABLENAME" + c + " set " + o + "$MODIFIED$FIELDS&VALUES" + c);
    sqlDelete_.SetText("delete from " + o + "$TABLENAME" + c + " where " + o + "$PRIMARYFIELDS&VALUES" + c);
    // Sorted with duplicates ignored, so a table added twice is listed once.
    tableNames_.SetSorted(true);
    tableNames_.SetDuplicates(TDuplicates::dupIgnore);
    // The handlers are attached after the texts are set, so setting them does not fire. The single
    // MacroListsChanged call at the end reads the macros of all template lists once.
    sql_.OnChange = [this](TStringList&) { SQLChanged(); };
    for (TStringList* l : {&sqlUpdate_, &sqlInsert_, &sqlDelete_, &sqlBatch_})
        l->OnChange = [this](TStringList&) { MacroListsChanged(); };
    masterLink_ = std::make_unique<TMasterDataLink>(this);
    masterLink_->OnMasterChange = [this] { MasterChanged(); };
    masterLink_->OnMasterDisable = [this] { MasterChanged(); };
    MacroListsChanged();
}

void TMySQLDatasetBase::SQLChanged() {
    MacroListsChanged();
    // Another statement: close, and forget rows read only for field definitions.
    Close();
    FreeResult();
    rows_.Reset(0);
    cacheExists_ = false;
}

// destroying_ is set first so that ServerConnectionChanged ignores notices raised while the
// dataset is torn down.
TMySQLDatasetBase::~TMySQLDatasetBase() {
    destroying_ = true;
    try {
        // When closing throws, because applying the queued statements failed, the close is tried
        // again with applyOnClose_ off, which gives those statements up.
        Close();
    } catch (...) {
        // Nothing may escape a destructor: queued statements that fail are given up.
        applyOnClose_ = false;
        try {
            Close();
        } catch (...) {
        }
    }
    masterLink_->SetDataSource(nullptr);
    try {
        CloseConnection();
    } catch (...) {
    }
    // registered_ can still be set here when CloseConnection returned early because there was no
    // handle.
    if (server_ && registered_) server_->UnRegisterClient(this);
}

// --- Properties --------------------------------------------------------------------------

void TMySQLDatasetBase::SetServer(TMySQLServer* server) {
    // Closes and drops the connection to the old server before switching. The database name is
    // taken from the new server only when none was set.
    if (server == server_) return;
    Close();
    CloseConnection();
    server_ = server;
    if (server_ && databaseName_.empty()) databaseName_ = server_->DatabaseName();
}

void TMySQLDatasetBase::SetDatabaseName(const std::string& value) {
    if (value == databaseName_) return;
    Close();
    databaseName_ = value;
}

void TMySQLDatasetBase::SetTableName(const std::string& value) {
    if (value == tableName_) return;
    Close();
    tableName_ = value;
}

void TMySQLDatasetBase::SetFieldName(const std::string& value) {
    // A change of case alone is ignored: "ID" set to "id" keeps "ID".
    if (!EqualsNoCase(value, fieldName_)) fieldName_ = value;
}

void TMySQLDatasetBase::SetSQL(const std::string& text) {
    // Both texts pass through TStringList before they are compared. A text that differs only in
    // what SetText normalizes leaves the dataset open.
    TStringList l;
    l.SetText(text);
    if (l.Text() == sql_.Text()) return;
    sql_.SetText(text);  // SQLChanged closes
}

void TMySQLDatasetBase::SetReadOnly(bool value) {
    readOnly_ = value;
    // Tells linked controls that the dataset changed, so they read CanModify again.
    if (Active()) DataEvent(TDataEvent::deDataSetChange);
}

void TMySQLDatasetBase::SetShareConnection(bool value) {
    if (value == shareConnection_) return;
    Close();
    CloseConnection();
    shareConnection_ = value;
    // A shared handle cannot hold an unread result, so sharing forces a local result type and ends
    // forward-only mode.
    if (value) {
        resultType_ = TMySQLResultOptions::rtLocal;
        forwardOnly_ = false;
    }
}

// Closes and forgets the result and rows kept for field definitions: the next open
// reads afresh under the changed setting.
void TMySQLDatasetBase::DropResult() {
    Close();
    AbandonResult();
    rows_.Reset(0);
    cacheExists_ = false;
}

void TMySQLDatasetBase::SetForwardOnly(bool value) {
    if (value == forwardOnly_) return;
    DropResult();
    forwardOnly_ = value;
    // Forward-only mode needs a connection of its own. The shared handle is released now, and the
    // next open asks the server for a new one.
    if (value && shareConnection_) {
        CloseConnection();
        shareConnection_ = false;
    }
}

void TMySQLDatasetBase::SetRowCountSQL(const std::string& sql, bool exact) {
    if (sql == rowCountSQL_ && exact == rowCountExact_) return;
    // DropResult, not just Close, because rows kept for field definitions were read under the old
    // counting statement.
    DropResult();
    rowCountSQL_ = sql;
    rowCountExact_ = exact;
}

void TMySQLDatasetBase::SetResultType(TMySQLResultOptions value) {
    if (value == resultType_) return;
    Close();
    resultType_ = value;
    // An incremental result keeps the connection busy while it is read, so it cannot share one.
    if (value == TMySQLResultOptions::rtIncremental && shareConnection_) {
        CloseConnection();
        shareConnection_ = false;
    }
}

TFieldInfo* TMySQLDatasetBase::FieldInfo(int column) const {
    // Returns nullptr outside 0..count-1, for example for -1 or for the count itself.
    return column >= 0 && column < static_cast<int>(infoStore_.size()) ? infoStore_[static_cast<size_t>(column)].get() : nullptr;
}

TFieldInfo* TMySQLDatasetBase::FieldInfoOf(const TField& field) const {
    // FieldNo is 1-based: field number 3 maps to infoStore_[2]. Calculated and lookup fields have
    // no column and get nullptr.
    return field.FieldKind() == TFieldKind::fkData ? FieldInfo(field.FieldNo() - 1) : nullptr;
}

// --- Connection --------------------------------------------------------------------------

void TMySQLDatasetBase::OpenConnection() {
    // Drops any previous handle first. Without a server, handle_ stays null and CheckServer raises
    // "No server connection".
    CloseConnection();
    if (!server_) return;
    handle_ = shareConnection_ ? server_->Handle() : server_->NewConnection();
    // Registration lets the server report a lost connection through ServerConnectionChanged.
    server_->RegisterClient(this);
    registered_ = true;
}

void TMySQLDatasetBase::CloseConnection() {
    if (!server_ || !handle_) return;
    // The result is freed before its handle is released, because it belongs to that handle.
    FreeResult();
    if (registered_) server_->UnRegisterClient(this);
    registered_ = false;
    server_->ReleaseConnection(handle_);  // a shared handle is only forgotten
    handle_ = nullptr;
}

void TMySQLDatasetBase::ServerConnectionChanged(TMySQLServer* server, bool connected) {
    // Only a disconnect of this dataset's own server acts, and never during destruction.
    if (connected || server != server_ || destroying_) return;
    if (Active()) {
        try {
            Close();
        } catch (...) {
            // The connection goes away: queued statements cannot run any more.
            applyOnClose_ = false;
            Close();
        }
        // Restored so that later closes apply their queue again.
        applyOnClose_ = true;
    }
    CloseConnection();
    // Rows kept for field definitions refer to the closing connection's result.
    rows_.Reset(0);
    cacheExists_ = false;
}

// Runs its checks in a fixed order: server chosen, server connected, handle opened, database
// selected. An active dataset is left alone.
void TMySQLDatasetBase::CheckServer() {
    if (Active()) return;
    if (!server_) throw EDatabaseError("No server selected for open");
    if (!server_->Connected()) {
        server_->Open();
        if (!server_->Connected()) throw EDatabaseError("Server could not connect");
    }
    if (!handle_) {
        OpenConnection();
        if (!handle_) throw EDatabaseError("No server connection");
    }
    // When rows kept for field definitions exist, the open reuses them without a new statement, so
    // no database is selected.
    if (!cacheExists_) server_->SelectDatabase(handle_, databaseName_);
}

// --- Fields --------------------------------------------------------------------------------

TFieldType TMySQLDatasetBase::MapFieldType(const TFieldInfo& info) const {
    // Maps the client library's column type codes. The unsigned flag widens a type: an unsigned
    // INT (code 3) reaches 4294967295 and becomes ftLargeint, and an unsigned BIGINT (code 8) may
    // exceed int64, so it is kept as text.
    const bool isUnsigned = info.Flags & kFlagUnsigned;
    switch (info.FieldType) {
    case 1: case 2: return isUnsigned ? TFieldType::ftWord : TFieldType::ftSmallint;
    case 3: return isUnsigned ? TFieldType::ftLargeint : TFieldType::ftInteger;
    case 8: return isUnsigned ? TFieldType::ftString : TFieldType::ftLargeint;
    case 9: return TFieldType::ftInteger;
    case 13: return TFieldType::ftWord;
    case 0: case 246: return TFieldType::ftFMTBcd;  // DECIMAL: exact, as the server's text
    case 4: case 5: return TFieldType::ftFloat;
    case 6: return TFieldType::ftVariant;
    case 7: case 12: case 14: return TFieldType::ftDateTime;
    case 10: return TFieldType::ftDate;
    case 11: return TFieldType::ftTime;
    case 16: return info.Length < 64 ? TFieldType::ftLargeint : TFieldType::ftString;  // BIT as a number
    case 15: case 247: case 248: case 253: case 254: return TFieldType::ftString;
    case 245: return TFieldType::ftMemo;  // JSON
    case 249: case 250: case 251: case 252: return info.IsBinary() ? TFieldType::ftBlob : TFieldType::ftMemo;
    case 255: return TFieldType::ftBlob;
    default: return TFieldType::ftUnknown;
    }
}

QString TMySQLDatasetBase::ColumnToFieldName(const std::string& columnName) const {
    // Converts only when a fixed, non-zero code page is set. Otherwise the bytes are read as UTF-8
    // by fromStdString.
    if (encodingMode_ == TTntStringFieldEncodingMode::emFixedCodePage && fixedCodePage_ != 0)
        return DecodeFieldText(encodingMode_, fixedCodePage_, columnName);
    return QString::fromStdString(columnName);
}

bool TMySQLDatasetBase::GetIsIndexField(const TField& field) const {
    const TFieldInfo* info = FieldInfoOf(field);
    return info && (info->Flags & kFlagMultipleKey);
}

TField* TMySQLDatasetBase::FieldByColumnName(const std::string& columnName) const {
    return FindField(ColumnToFieldName(columnName));
}

void TMySQLDatasetBase::InternalInitFieldDefs() {
    // Without cached rows, the query runs once just to learn its columns.
    if (!cacheExists_) {
        CheckServer();
        ExecuteQuery();
    }
    FieldDefs().Clear();
    for (int i = 0; i < fieldInfos_.Count(); ++i) {
        const TFieldInfo& info = *infoStore_[static_cast<size_t>(i)];
        const QString shown = ColumnToFieldName(fieldInfos_[i]);
        QString name = shown;
        // Duplicate column names get a number. Two "id" columns become "id" and "id1", and if
        // "id1" is already taken, the second becomes "id2".
        for (int n = 1; FieldDefs().IndexOf(name) >= 0; ++n) name = shown + QString::number(n);
        const TFieldType type = MapFieldType(info);
        int size = 0;
        if (type == TFieldType::ftString || IsBlobFieldType(type))
            size = static_cast<int>(std::min<std::uint32_t>(info.CharLength, INT_MAX));
        // DECIMAL(p,s): Size s, Precision p (the width less the point and the sign).
        if (type == TFieldType::ftFMTBcd) size = static_cast<int>(std::min<std::uint32_t>(info.Decimals, 65));
        TFieldDef& def = FieldDefs().Add(name, type, size);
        // The width counts the decimal point and the sign. Signed DECIMAL(10,2) has Length 12,
        // giving 12 - 1 - 1 = 10. Unsigned, Length 11 gives 11 - 1 - 0 = 10.
        if (type == TFieldType::ftFMTBcd)
            def.Precision = std::max(1, static_cast<int>(std::min<std::uint32_t>(info.Length, 200)) -
                                            (info.Decimals > 0 ? 1 : 0) - ((info.Flags & kFlagUnsigned) ? 0 : 1));
        def.FieldNo = i + 1;
        // A column without a table is an expression and cannot be written back. It is marked
        // read-only and internal-calc, and is never required.
        def.ReadOnly = info.TableName.empty();
        def.InternalCalcField = def.ReadOnly;
        def.Required = (info.Flags & kFlagNotNull) && type != TFieldType::ftAutoInc && !def.ReadOnly;
    }
}

std::unique_ptr<TField> TMySQLDatasetBase::CreateFieldForType(TFieldType type) {
    if (type == TFieldType::ftString) return std::make_unique<TMySQLStringField>();
    if (type == TFieldType::ftMemo) return std::make_unique<TMySQLMemoField>();
    return TDataSet::CreateFieldForType(type);
}

// Copies the dataset's encoding into each string and memo field. Binary VARCHAR, STRING and blob
// columns get emNone and page 0 instead.
void TMySQLDatasetBase::ApplyFieldEncoding() {
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields()[i];
        // A binary string's bytes are no text of any page: read through one, a byte the
        // page reads otherwise, or not at all, would be written back as another. They
        // read as on a UTF-8 connection, whatever the page. (Numbers and dates come in
        // set 63 too: their ASCII is the same in every page.)
        const TFieldInfo* info = FieldInfoOf(*f);
        const bool bytes = info && info->IsBinary() &&
                           (info->FieldType == 15 || (info->FieldType >= 249 && info->FieldType <= 254));
        const TTntStringFieldEncodingMode mode = bytes ? TTntStringFieldEncodingMode::emNone : encodingMode_;
        const int page = bytes ? 0 : fixedCodePage_;
        if (auto* s = dynamic_cast<TTntStringField*>(f)) {
            s->SetEncodingMode(mode);
            s->SetFixedCodePage(page);
        } else if (auto* m = dynamic_cast<TTntMemoField*>(f)) {
            m->SetEncodingMode(mode);
            m->SetFixedCodePage(page);
        }
    }
}

// --- Open, close, records ------------------------------------------------------------------

void TMySQLDatasetBase::InternalOpen() {
    // Order matters here. The connection is checked first, then a pending change of unknown
    // outcome is settled against the server, and only then are rows read. Fields are created only
    // when none are persistent, and encoding is applied last because it needs the field objects.
    CheckServer();
    if (unknown_) {
        // Rows read anew show whether a change of unknown outcome is there, once the
        // session that carried it is gone.
        EndSession(unknown_->Session);
        unknown_.reset();
    }
    if (!cacheExists_) ExecuteQuery();
    cursor_ = -1;
    InternalInitFieldDefs();
    if (FieldCount() == 0) CreateFields();
    ApplyFieldEncoding();
}

void TMySQLDatasetBase::InternalClose() {
    // Besides forgetting the rows, this step moves cacheVersion_ on. Stored page-loss answers
    // tagged with the old version are then stale. The connection is closed too, so every open
    // starts a new one.
    AbandonResult();
    rows_.Reset(0);
    cacheExists_ = false;
    cursor_ = -1;
    current_.Clear();
    currentRow_ = -1;
    countedRows_ = -1;
    editCopy_.reset();
    locateIndex_.reset();
    pageChecks_.clear();
    ++cacheVersion_;
    ClearFieldInfos();
    CloseConnection();
}

std::unique_ptr<TRecordBuffer> TMySQLDatasetBase::AllocRecordBuffer() { return std::make_unique<TRecInfo>(); }

std::int64_t TMySQLDatasetBase::GetRecordCount() {
    // In forward-only mode with currentRow_ 9 (ten rows read) and the rows not ended: an inexact
    // count of 5 gives max(5, 11) = 11, and an exact count of 100 gives 100. Once the rows have
    // ended, the count is 10.
    if (!cacheExists_) return 0;
    if (forwardOnly_) {
        // Once the rows have ended they are the count: a table no snapshot covers may
        // have been written between its count and its rows.
        const std::int64_t read = currentRow_ + 1;
        if (AllRowsFetched()) return read;
        if (countedRows_ >= 0 && rowCountExact_) return countedRows_;
        return std::max(countedRows_, read + 1);
    }
    std::int64_t n = rows_.Count();
    // An unfinished incremental result counts one row more than it has cached, so navigation asks
    // GetRecord for it and that fetch reads it.
    if (effectiveType_ == TMySQLResultOptions::rtIncremental && !AllRowsFetched()) ++n;
    return n;
}

void TMySQLDatasetBase::InternalLast() {
    if (forwardOnly_) {
        cursor_ = INT64_MAX / 2;  // the step back reads every remaining row
        return;
    }
    cursor_ = rows_.Count();
    if (effectiveType_ == TMySQLResultOptions::rtIncremental && !AllRowsFetched()) cursor_ = INT32_MAX;
}

// The buffer points at the cursor's row (its values are read from the row when asked).
TGetResult TMySQLDatasetBase::CursorRecord(TRecordBuffer& buffer, TGetResult result, bool doCheck) {
    // A non-OK result passes through unchanged. grError raises only when doCheck is set.
    if (result != TGetResult::grOK) {
        if (result == TGetResult::grError && doCheck) throw EDatabaseError("No Records");
        return result;
    }
    auto& rec = static_cast<TRecInfo&>(buffer);
    // Own false: the buffer reads its values from cached row cursor_, not from Values.
    rec.Own = false;
    rec.Values.clear();
    rec.RecordIndex = cursor_;
    rec.BookmarkFlag = TBookmarkFlag::bfCurrent;
    return TGetResult::grOK;
}

TGetResult TMySQLDatasetBase::GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) {
    if (forwardOnly_) return ForwardRecord(buffer, mode, doCheck);
    // Locks in the step rule. After First the cursor is -1, and gmNext moves it to row 0. With
    // three cached rows and the cursor at 2, gmNext returns grEOF, because cursor_ + 1 < rows must
    // also hold.
    if (GetRecordCount() < 1) return TGetResult::grEOF;
    // Rows of an incremental result are read as the cursor reaches them; while a worker
    // fetches, the owner thread reads only the rows already complete.
    if (effectiveType_ == TMySQLResultOptions::rtIncremental && !fetching_.load(std::memory_order_acquire))
        while (cursor_ >= rows_.Count() - 1 && !AllRowsFetched()) FetchRow();
    const std::int64_t rows = rows_.Count();
    if (cursor_ > rows) cursor_ = rows;
    TGetResult result = TGetResult::grOK;
    switch (mode) {
    case TGetMode::gmCurrent:
        if (cursor_ < 0 || cursor_ >= rows) result = TGetResult::grError;
        break;
    case TGetMode::gmNext:
        if (cursor_ < GetRecordCount() - 1 && cursor_ + 1 < rows) ++cursor_;
        else result = TGetResult::grEOF;
        break;
    case TGetMode::gmPrior:
        if (cursor_ > 0) --cursor_;
        else result = TGetResult::grBOF;
        break;
    }
    return CursorRecord(buffer, result, doCheck);
}

bool TMySQLDatasetBase::FillRowBuffer(std::int64_t row, TRecordBuffer& buffer) {
    // A row outside the cached range leaves the buffer untouched and returns false.
    if (row < 0 || row >= rows_.Count()) return false;
    auto& rec = static_cast<TRecInfo&>(buffer);
    rec.Own = false;
    rec.Values.clear();
    rec.RecordIndex = row;
    return true;
}

void TMySQLDatasetBase::InternalGotoBookmark(const TBookmark& bookmark) {
    std::int64_t i = -1;
    // A bookmark is the 8-byte row index. One of any other size leaves i at -1.
    if (bookmark.size() == sizeof i) std::memcpy(&i, bookmark.constData(), sizeof i);
    if (forwardOnly_) {
        cursor_ = i;  // read (or read again) by the record fetch that follows
        return;
    }
    // A position beyond the rows goes to the last row.
    if (i >= GetRecordCount() || i >= rows_.Count()) i = rows_.Count() - 1;
    cursor_ = i;
}

// Gives the 0-based row of the active buffer, or -1 while inserting, since a new record has no
// cached row yet.
std::int64_t TMySQLDatasetBase::GetRecNo() {
    TRecordBuffer* b = GetActiveRecBuf();
    return b && State() != TDataSetState::dsInsert ? b->RecordIndex : -1;
}

void TMySQLDatasetBase::SetRecNoImpl(std::int64_t value) {
    if (value == GetRecNo()) return;
    if (BeforeScroll) BeforeScroll(this);
    // Resync rebuilds the record buffers around the new cursor. The scroll events surround it just
    // as they surround an ordinary move.
    cursor_ = value;
    Resync();
    if (AfterScroll) AfterScroll(this);
}

std::int64_t TMySQLDatasetBase::ActiveViewRow() {
    TRecordBuffer* b = ActiveBuffer();
    return b && State() != TDataSetState::dsInsert ? b->RecordIndex : -1;
}

TRecordBuffer* TMySQLDatasetBase::GetActiveRecBuf() { return TDataSet::GetActiveRecBuf(); }

// --- Filter and master -------------------------------------------------------------------

void TMySQLDatasetBase::SetFiltered(bool value) {
    // The filter is SQL placed into the SELECT, so an open dataset must run its statement again.
    if (value == Filtered()) return;
    TDataSet::SetFiltered(value);
    if (Active()) Refresh();
}

void TMySQLDatasetBase::SetFilterText(const QString& value) {
    if (value == Filter()) return;
    TDataSet::SetFilterText(value);
    if (Active()) Refresh();
}

void TMySQLDatasetBase::SetMasterFields(const std::string& value) {
    // Both lists are normalized before they are compared. For "cust_id=id,x" the link gets "id;x":
    // the master field to the right of '=', or the whole entry when there is none.
    TStringList now, given;
    now.SetCommaText(masterFields_);
    given.SetCommaText(value);
    if (now.CommaText() == given.CommaText()) return;
    masterFields_ = given.CommaText();
    QStringList masters;
    for (int i = 0; i < given.Count(); ++i) {
        const std::string pair = given[i];
        const size_t eq = pair.find('=');
        masters << QString::fromStdString(eq == std::string::npos ? pair : pair.substr(eq + 1));
    }
    masterLink_->SetFieldNames(masters.join(QLatin1Char(';')));
    if (Active()) Refresh();
}

void TMySQLDatasetBase::SetMasterSource(TDataSource* source) {
    // Linking the dataset to a source over itself would refresh it from its own scrolling.
    if (source && source->DataSet() == this) throw EDatabaseError("Circular Reference");
    masterLink_->SetDataSource(source);
}

void TMySQLDatasetBase::MasterChanged() {
    // Refreshes only in browse state, so an edit or insert in progress is not thrown away.
    if (Active() && State() == TDataSetState::dsBrowse) Refresh();
}

// A forward-only dataset keeps no rows to go back to: its bookmarks are never valid, so
// that nobody reads its statement again only to return to a row.
bool TMySQLDatasetBase::BookmarkValid(const TBookmark& bookmark) {
    // Valid only as an index into the cached rows. A forward-only dataset caches none, so every
    // index fails the last test.
    if (bookmark.size() != static_cast<qsizetype>(sizeof(std::int64_t)) || !cacheExists_ || GetRecordCount() <= 0) return false;
    std::int64_t i = -1;
    std::memcpy(&i, bookmark.constData(), sizeof i);
    return i >= 0 && i < rows_.Count();
}

int TMySQLDatasetBase::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
    // An invalid first bookmark sorts first even when the second is also invalid: two invalid
    // bookmarks compare as -1.
    if (!BookmarkValid(b1)) return -1;
    if (!BookmarkValid(b2)) return 1;
    std::int64_t p1 = 0, p2 = 0;
    std::memcpy(&p1, b1.constData(), sizeof p1);
    std::memcpy(&p2, b2.constData(), sizeof p2);
    return p1 == p2 ? 0 : p1 > p2 ? 1 : -1;
}
