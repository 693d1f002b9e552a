// Fetching of the MySQL dataset: running its query, reading rows (also on a worker thread), column details.
#include "client/MySQLDataset.h"

#include <sys/socket.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "client/MySQLDatasetInternals.h"
#include "client/MySQLParser.h"
#include "client/SQLScriptReader.h"
#include "client/TypedScript.h"

using namespace mysqldataset;

namespace {

// Bytes per character of a connection character set (lengths of text columns are
// reported in these bytes).
int MaxBytesPerChar(const char* charset) {
    if (!charset) return 1;
    const std::string cs(charset);
    if (cs == "utf8mb4" || cs == "utf16" || cs == "utf16le" || cs == "utf32") return 4;
    if (cs == "utf8" || cs == "utf8mb3" || cs == "ujis" || cs == "eucjpms") return 3;
    if (cs == "ucs2" || cs == "big5" || cs == "gbk" || cs == "gb2312" || cs == "euckr" ||
        cs == "sjis" || cs == "cp932")
        return 2;
    return 1;
}

// The members of an ENUM or SET column type ("enum('a','it''s')"), exactly: quoted
// members with doubled quotes and backslash escapes, whatever they hold.
std::vector<std::string> EnumMembers(std::string_view type) {
    std::vector<std::string> out;
    size_t i = type.find('(');
    if (i == std::string_view::npos) return out;
    ++i;
    while (i < type.size()) {
        while (i < type.size() && (type[i] == ' ' || type[i] == ',')) ++i;
        if (i >= type.size() || type[i] != '\'') break;  // ")" or anything unexpected ends the list
        std::string member;
        for (++i; i < type.size(); ++i) {
            const char c = type[i];
            if (c == '\'') {
                if (i + 1 < type.size() && type[i + 1] == '\'') {
                    member += '\'';
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
            if (c == '\\' && i + 1 < type.size()) {
                const char e = type[++i];
                member += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e == 'Z' ? '\x1a' : e;
                continue;
            }
            member += c;
        }
        out.push_back(std::move(member));
    }
    return out;
}

// Literal defaults of information_schema: quoted text, numbers, bit and hex literals, NULL.
bool IsLiteralDefault(const std::string& d) {
    if (d.empty() || d == "NULL" || d[0] == '\'') return true;
    if ((d.size() > 1 && (d[0] == 'b' || d[0] == 'B' || d[0] == 'x' || d[0] == 'X') && d[1] == '\'') ||
        (d.size() > 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'b')))
        return true;
    return std::all_of(d.begin(), d.end(), [](unsigned char c) {
        return std::isdigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    });
}

}  // namespace

void TMySQLDatasetBase::FreeResult() {
    if (!result_) return;
    MYSQL* h = result_.Handle();
    result_.Free();
    // Further results (CALL) would leave the connection out of sync.
    const TMySQLFunctions& f = Api();
    while (h && f.mysql_more_results && f.mysql_next_result && f.mysql_more_results(h)) {
        if (f.mysql_next_result(h) != 0) break;
        MYSQL_RES* r = f.mysql_use_result(h);
        if (r) f.mysql_free_result(r);
    }
    allFetched_.store(true, std::memory_order_release);
}

// A forward-only result not read to its end: the connection is shut first, so that
// freeing the result does not read the rest of a large table off the wire. The
// connection is the dataset's own and is closed right after.
void TMySQLDatasetBase::AbandonResult() {
    if (forwardOnly_ && result_ && !AllRowsFetched() && handle_ && !SharedHandle() && Api().mariadb_get_infov) {
        int socket = -1;
        Api().mariadb_get_infov(handle_, MARIADB_CONNECTION_SOCKET, &socket);
        if (socket >= 0) {
            ::shutdown(socket, SHUT_RDWR);
            FreeResult();
            CloseConnection();
            return;
        }
    }
    FreeResult();
}

// --- Running the query -------------------------------------------------------------------

void TMySQLDatasetBase::ExecuteQuery() {
    if (waiting_) throw EDatabaseError("A statement of this window still waits for the server.");
    const std::uint32_t intVer = server_->IntVer();
    std::unique_lock<std::recursive_mutex> lock;
    if (SharedHandle()) lock = server_->LockHandle();
    const std::string script = sql_.Text();
    // A text with nothing to run, or with a NUL, is refused before anything runs.
    if (!HoldsStatement(script)) throw EDatabaseError("Must have SQL");
    effectiveType_ = SharedHandle()  ? TMySQLResultOptions::rtLocal
                     : forwardOnly_ ? TMySQLResultOptions::rtIncremental
                                    : resultType_;
    countedRows_ = -1;
    forwardStatement_.clear();
    if (forwardOnly_ && !rowCountSQL_.empty()) {
        FreeResult();
        CountRows();
    }

    // A script reports the rows all its statements changed and the whole run's time.
    const auto runStart = Clock::now();
    std::uint64_t changed = 0;
    // Each statement is read as the session reads it, as it was when the text began and
    // as the statements before it set it.
    TStatementSplitter splitter;
    FreeResult();
    splitter.SetSession(ScriptStartSession(script, typedSQL_, handle_, server_->ServerVersion(), intVer));
    // Typed text goes in the set the session reads each statement in; of ASCII alone it
    // reads alike in every set.
    std::optional<TTypedScript> typed;
    if (typedSQL_ && !ReadsAlikeInEverySession(script)) {
        typed.emplace(script, server_->Codepage());
        typed->Start(splitter);
    } else {
        splitter.Append(script);
        splitter.Finish();
    }
    auto next = [&](std::string& s) { return typed ? typed->Next(splitter, s) : splitter.Next(s); };
    for (std::string statement; next(statement);) {
        std::string text = statement;
        if (macrosEnabled_ && typedSQL_) {
            // Typed text is expanded as the session reads it, and is never dropped unsaid.
            text = ExpandTyped(statement, splitter.StatementReading(), splitter.StatementLine());
        } else if (macrosEnabled_) {
            macros_.ParseSQL(statement, macroDel_, true);
            text = ExpandStatement(statement);
            if (text.size() <= 2) continue;  // a macro without value dropped it
        }
        if (OnExecSQL) {
            bool cont = true;
            OnExecSQL(this, text, cont);
            if (!cont) throw EAbort("Operation aborted");
        }
        lastStatement_ = text;
        if (intVer < 32200 && !text.empty() && text.back() == ';') text.pop_back();
        FreeResult();
        const auto start = Clock::now();
        server_->SendQuery(handle_, text);
        if (forwardOnly_) forwardStatement_ = text;
        result_ = TMySQLResult::Use(handle_, intVer);
        rowsAffected_ = std::to_string(static_cast<std::uint64_t>(Api().mysql_affected_rows(handle_)));
        if (rowsAffected_ == std::to_string(static_cast<std::uint64_t>(~0ull))) rowsAffected_ = "-1";
        serverTime_ = Elapsed(start);
        if (!result_ && rowsAffected_ != "-1") changed += std::stoull(rowsAffected_);
        // It set the session's modes or set: the session says what it took, before the
        // next statement is read. Rows of a statement before another are not
        // shown: they go first.
        if (splitter.NeedsSession() && (!result_ || splitter.MayHoldMore())) {
            FreeResult();
            splitter.SetSession(ScriptSessionOf(handle_, server_->ServerVersion(), intVer));
        }
    }
    runRowsAffected_ = changed;
    runTime_ = Elapsed(runStart);

    ClearFieldInfos();
    ++cacheVersion_;
    cacheExists_ = true;
    const char* cs = Api().mysql_character_set_name ? Api().mysql_character_set_name(handle_) : nullptr;
    charset_ = cs ? cs : "";
    mbMaxLen_ = MaxBytesPerChar(cs);
    utf8Connection_ = cs && std::string(cs).rfind("utf8", 0) == 0;
    current_.Clear();
    currentRow_ = -1;
    if (!result_) {
        rows_.Reset(0);
        forwardStatement_.clear();
        allFetched_.store(true, std::memory_order_release);
        return;
    }

    // Column descriptions.
    while (MYSQL_FIELD* f = Api().mysql_fetch_field(result_.Get())) {
        auto info = std::make_unique<TFieldInfo>();
        info->Name.assign(f->name ? f->name : "", f->name ? f->name_length : 0);
        const std::string table(f->table ? f->table : "", f->table ? f->table_length : 0);
        if (!table.empty() && table.find('#') == std::string::npos) {
            info->TableName = table;
            tableNames_.Add(table);
        }
        if (f->def) info->DefaultValue.assign(f->def, f->def_length);
        info->FieldType = static_cast<std::uint8_t>(f->type);
        info->Length = static_cast<std::uint32_t>(f->length);
        info->MaxLength = static_cast<std::uint32_t>(f->max_length);
        info->Flags = f->flags;
        info->Decimals = f->decimals;
        info->CharsetNr = f->charsetnr;
        info->CharLength = info->IsBinary() || mbMaxLen_ <= 1 ? info->Length : info->Length / static_cast<std::uint32_t>(mbMaxLen_);
        if (f->flags & kFlagPrimaryKey) primaryKeyFields_ += info->Name + ",";
        if (f->flags & kFlagUniqueKey) uniqueKeyFields_ += info->Name + ",";
        if (f->flags & kFlagMultipleKey) multipleKeyFields_ += info->Name + ",";
        if (f->flags & kFlagEnum) info->FieldType = 247;
        if (f->flags & kFlagSet) info->FieldType = 248;
        fieldInfos_.AddObject(info->Name, info.get());
        infoStore_.push_back(std::move(info));
    }

    // Names that occur more than once in a result over several tables are qualified.
    if (tableNames_.Count() >= 2) {
        const int n = fieldInfos_.Count();
        for (int i = 0; i < n; ++i) {
            const TFieldInfo& fi = *infoStore_[static_cast<size_t>(i)];
            if (!EqualsNoCase(fieldInfos_[i], fi.Name) || fi.TableName.empty()) continue;
            fieldInfos_.SetStrings(i, fi.TableName + "." + fi.Name);
            int j = -1;
            for (int k = 0; k < n && j < 0; ++k)
                if (k != i && EqualsNoCase(fieldInfos_[k], fi.Name)) j = k;
            if (j < 0) {
                fieldInfos_.SetStrings(i, fi.Name);
                continue;
            }
            for (int k = j; k < n; ++k) {
                const TFieldInfo& o = *infoStore_[static_cast<size_t>(k)];
                if (k != i && EqualsNoCase(fieldInfos_[k], fi.Name)) fieldInfos_.SetStrings(k, o.TableName + "." + o.Name);
            }
        }
    }
    for (std::string* s : {&primaryKeyFields_, &uniqueKeyFields_, &multipleKeyFields_})
        if (!s->empty() && s->back() == ',') s->pop_back();

    rows_.Reset(fieldInfos_.Count());
    allFetched_.store(false, std::memory_order_release);
    const auto start = Clock::now();
    switch (effectiveType_) {
    case TMySQLResultOptions::rtLocal:
        while (FetchRow()) {
        }
        clientTime_ = Elapsed(start);
        break;
    case TMySQLResultOptions::rtDynamic:
        FetchRow();
        break;
    case TMySQLResultOptions::rtIncremental:
        break;
    }
    // A forward-only dataset is read-only: defaults and value lists serve editing only.
    if (AllRowsFetched() && allFieldValues_ && !forwardOnly_) LoadFieldValues();
}

void TMySQLDatasetBase::CountRows() {
    const std::uint32_t intVer = server_->IntVer();
    // The count and the rows come from one snapshot, so they agree while others write
    // (what a table's count declares in a file must match the rows that follow it).
    if (rowCountExact_ && intVer >= 40100) {
        server_->SendQuery(handle_, "set session transaction isolation level repeatable read");
        server_->SendQuery(handle_, "start transaction with consistent snapshot");
    }
    server_->SendQuery(handle_, rowCountSQL_);
    TMySQLResult r = TMySQLResult::Use(handle_, intVer);
    std::int64_t count = -1;
    if (MYSQL_ROW row = r.Fetch(); row && row[0]) {
        const std::string text(row[0], r.Lengths()[0]);
        char* end = nullptr;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (end && *end == 0 && !text.empty() && v >= 0) count = v;
    }
    r.Free();
    countedRows_ = count;
}

bool TMySQLDatasetBase::ForwardSeek(std::int64_t target) {
    if (target < 0) return false;
    if (target < currentRow_) ForwardRewind();
    while (currentRow_ < target && FetchRow()) {
    }
    return currentRow_ == target;
}

void TMySQLDatasetBase::ForwardRewind() {
    FreeResult();
    current_.Clear();
    currentRow_ = -1;
    if (forwardStatement_.empty() || !handle_) return;
    const std::uint32_t intVer = server_->IntVer();
    if (Api().mysql_real_query(handle_, forwardStatement_.data(), forwardStatement_.size()) != 0)
        TMySQLServer::RaiseMySQLError(handle_, {}, intVer);
    result_ = TMySQLResult::Use(handle_, intVer);
    if (!result_ || result_.NumFields() != static_cast<unsigned>(rows_.Columns())) {
        FreeResult();
        throw EDatabaseError("The statement gave other columns when it ran again");
    }
    allFetched_.store(false, std::memory_order_release);
}

TGetResult TMySQLDatasetBase::ForwardRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) {
    TGetResult result = TGetResult::grOK;
    switch (mode) {
    case TGetMode::gmCurrent:
        if (cursor_ < 0 || !ForwardSeek(cursor_)) result = TGetResult::grError;
        break;
    case TGetMode::gmNext:
        // At the end the last row stays held, as the active record of the dataset.
        if (ForwardSeek(cursor_ + 1)) ++cursor_;
        else result = TGetResult::grEOF;
        break;
    case TGetMode::gmPrior:
        if (cursor_ <= 0) result = TGetResult::grBOF;
        else if (ForwardSeek(cursor_ - 1)) --cursor_;
        else if (currentRow_ >= 0 && currentRow_ < cursor_) cursor_ = currentRow_;  // from beyond the end: the last row
        else result = TGetResult::grBOF;
        break;
    }
    return CursorRecord(buffer, result, doCheck);
}

void TMySQLDatasetBase::ClearFieldInfos() {
    fieldInfos_.Clear();
    infoStore_.clear();
    tableNames_.Clear();
    tableKeys_.clear();
    primaryKeyFields_.clear();
    uniqueKeyFields_.clear();
    multipleKeyFields_.clear();
}

bool TMySQLDatasetBase::FetchRow() {
    if (!result_) {
        allFetched_.store(true, std::memory_order_release);
        return false;
    }
    MYSQL_ROW row = result_.Fetch();
    if (!row) {
        FreeResult();
        return false;
    }
    if (forwardOnly_) {
        current_.Assign(rows_.Columns(), row, result_.Lengths());
        ++currentRow_;
        return true;
    }
    rows_.Append(row, result_.Lengths());
    return true;
}

void TMySQLDatasetBase::FetchAll() {
    if (effectiveType_ != TMySQLResultOptions::rtDynamic || !cacheExists_) return;
    fetching_.store(true, std::memory_order_release);
    const auto start = Clock::now();
    auto second = std::chrono::time_point_cast<std::chrono::seconds>(Clock::now());
    try {
        while (!AllRowsFetched()) {
            const auto now = std::chrono::time_point_cast<std::chrono::seconds>(Clock::now());
            if (now != second) {
                second = now;
                // The grid shows the rows read so far, once a second, on its own thread.
                NotifyRowsAvailable();
                PostToOwnerThread([this] {
                    if (Active() && State() == TDataSetState::dsBrowse) Resync();
                });
            }
            FetchRow();
        }
    } catch (...) {
        fetching_.store(false, std::memory_order_release);
        NotifyRowsAvailable();
        throw;
    }
    fetching_.store(false, std::memory_order_release);
    clientTime_ = Elapsed(start);
    if (allFieldValues_) LoadFieldValues();
    NotifyRowsAvailable();
}

void TMySQLDatasetBase::LoadFieldValues() {
    if (!handle_ || !server_) return;
    std::unique_lock<std::recursive_mutex> lock;
    if (SharedHandle()) lock = server_->LockHandle();
    const std::uint32_t intVer = server_->IntVer();
    const bool convert = encodingMode_ == TTntStringFieldEncodingMode::emFixedCodePage;
    // The table list is read once, over the dataset's own connection.
    TStringList tables;
    bool tablesRead = false;
    for (int t = 0; t < tableNames_.Count(); ++t) {
        const std::string table = tableNames_[t];
        try {
            if (!tablesRead) {
                tables.Clear();
                server_->SendQuery(handle_, databaseName_.empty() ? "show tables"
                                                                   : "show tables from " + server_->QuoteName(databaseName_));
                TMySQLResult r = TMySQLResult::Use(handle_, intVer);
                while (MYSQL_ROW row = r.Fetch())
                    if (row[0]) tables.Add(std::string(row[0], r.Lengths()[0]));
                tablesRead = true;
            }
            if (tables.IndexOf(table) < 0) continue;
            server_->SendQuery(handle_, "show columns from " + server_->QuoteName(table));
            TMySQLResult r = TMySQLResult::Use(handle_, intVer);
            if (!r) continue;
            int defaultColumn = -1, keyColumn = -1;
            const unsigned nf = Api().mysql_num_fields(r.Get());
            MYSQL_FIELD* fields = Api().mysql_fetch_fields(r.Get());
            for (unsigned i = 0; i < nf; ++i) {
                if (fields[i].name && std::strcmp(fields[i].name, "Default") == 0) defaultColumn = static_cast<int>(i);
                if (fields[i].name && std::strcmp(fields[i].name, "Key") == 0) keyColumn = static_cast<int>(i);
            }
            std::vector<std::string>& keys = tableKeys_[table];
            keys.clear();
            while (MYSQL_ROW row = r.Fetch()) {
                if (!row[0]) break;
                const unsigned long* len = r.Lengths();
                const std::string column(row[0], len[0]);
                if (keyColumn >= 0 && row[keyColumn] && std::string(row[keyColumn], len[keyColumn]) == "PRI")
                    keys.push_back(column);
                int i = fieldInfos_.IndexOf(table + "." + column);
                if (i < 0) i = fieldInfos_.IndexOf(column);
                if (i < 0) continue;
                TFieldInfo& info = *infoStore_[static_cast<size_t>(i)];
                if ((info.FieldType == 247 || info.FieldType == 248) && nf > 1 && row[1] &&
                    (encodingMode_ == TTntStringFieldEncodingMode::emNone || convert)) {
                    TWideStringList members;
                    for (const std::string& m : EnumMembers(std::string_view(row[1], len[1])))
                        members.Add(convert ? DecodeFieldText(encodingMode_, fixedCodePage_, m) : QString::fromStdString(m));
                    info.Values = members.CommaText();
                }
                if (defaultColumn >= 0 && row[defaultColumn] && info.DefaultValue.empty())
                    info.DefaultValue.assign(row[defaultColumn], len[defaultColumn]);
            }
            r.Free();
            MarkDefaultExpressions(table);
        } catch (const std::exception&) {
            // A table that cannot be described opens without defaults and value lists.
        }
    }
}

void TMySQLDatasetBase::Requery() {
    DisableControls();
    try {
        const std::int64_t had = rows_.Count();
        ExecuteQuery();
        if (effectiveType_ != TMySQLResultOptions::rtLocal)
            while (rows_.Count() < had && FetchRow()) {
            }
        if (AllRowsFetched() && allFieldValues_ && effectiveType_ != TMySQLResultOptions::rtLocal && !forwardOnly_)
            LoadFieldValues();
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

void TMySQLDatasetBase::FinishResult() {
    if (AllRowsFetched() || !cacheExists_) return;
    if (forwardOnly_) {
        FreeResult();  // nothing to keep: the rest is read off the connection and dropped
        return;
    }
    // A worker reading the rest is waited for; otherwise the rest is read here.
    while (fetching_.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (AllRowsFetched()) return;
    const auto start = Clock::now();
    while (FetchRow()) {
    }
    clientTime_ = Elapsed(start);
    if (allFieldValues_) LoadFieldValues();
    NotifyRowsAvailable();
}

void TMySQLDatasetBase::MarkDefaultExpressions(const std::string& table) {
    if (!server_ || server_->IntVer() < 50000) return;
    const bool maria = server_->ServerVersion().find("MariaDB") != std::string::npos;
    const std::string schema = databaseName_.empty() ? "database()" : "'" + Escape(databaseName_) + "'";
    server_->SendQuery(handle_, "select COLUMN_NAME, COLUMN_DEFAULT, EXTRA from information_schema.COLUMNS where TABLE_SCHEMA=" +
                                    schema + " and TABLE_NAME='" + Escape(table) + "'");
    TMySQLResult r = TMySQLResult::Use(handle_, server_->IntVer());
    while (MYSQL_ROW row = r.Fetch()) {
        if (!row[0] || !row[1]) continue;
        const unsigned long* len = r.Lengths();
        const std::string column(row[0], len[0]), def(row[1], len[1]);
        const std::string extra = row[2] ? Upper(std::string(row[2], len[2])) : std::string();
        int i = fieldInfos_.IndexOf(table + "." + column);
        if (i < 0) i = fieldInfos_.IndexOf(column);
        if (i < 0) continue;
        bool expression;
        if (maria && server_->IntVer() >= 100207) expression = !IsLiteralDefault(def);  // literals come quoted
        else expression = extra.find("DEFAULT_GENERATED") != std::string::npos || Upper(def).rfind("CURRENT_TIMESTAMP", 0) == 0;
        infoStore_[static_cast<size_t>(i)]->DefaultIsExpression = expression;
    }
}
