#include "import/ImportBatch.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "client/MySQLLibrary.h"
#include "client/LostLinkSettlement.h"
#include "client/TriggerWrites.h"
#include "import/ImportBaseInternals.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"

namespace {
const TMySQLFunctions& Api() { return MySQLFunctions(); }
}  // namespace

std::vector<std::string> importbase::FirstRow(TMySQLDatasetBase* ds, const std::string& sql) {
    // A statement through the dataset first reads any result still open on the connection.
    ds->ExecSQL("do 0", false);
    TMySQLServer* server = ds->Server();
    std::unique_lock<std::recursive_mutex> lock;
    if (ds->Handle() == server->Handle()) lock = server->LockHandle();
    MYSQL* handle = ds->Handle();
    if (Api().mysql_real_query(handle, sql.data(), sql.size()) != 0)
        TMySQLServer::RaiseMySQLError(handle, {}, server->IntVer());
    TMySQLResult result = TMySQLResult::Use(handle, server->IntVer());
    std::vector<std::string> out;
    if (!result) return out;
    if (MYSQL_ROW row = result.Fetch()) {
        const unsigned long* lengths = result.Lengths();
        for (unsigned i = 0; i < result.NumFields(); ++i)
            out.emplace_back(row[i] ? std::string(row[i], lengths[i]) : std::string());
    }
    return out;
}

TLostLinkSettlement::TTriggers importbase::SessionTriggers(TMySQLDatasetBase* ds) {
    TLostLinkSettlement::TTriggers out;
    // Not known: triggers that may write anywhere and set any column.
    out.any = out.keySetOnInsert = out.keySetOnUpdate = true;
    const std::string& table = ds ? ds->TableName() : std::string();
    if (!ds || !ds->Server() || !ds->Handle() || table.empty()) return out;
    const std::string name = "'" + ds->Server()->EscapeString(table) + "'";
    try {
        // The server lists a table's triggers only to an account that may see them (its
        // TRIGGER privilege): none listed proves none only with that privilege.
        const std::vector<std::string> facts = FirstRow(
            ds, "select (select count(*) from information_schema.triggers where event_object_schema = database() and "
                "event_object_table = " + name + "), " + TriggersSeenSql("database()", name));
        if (facts.size() < 2 || facts[1] == "0") return out;
        if (facts[0] == "0") {
            out.any = out.keySetOnInsert = out.keySetOnUpdate = false;
            out.complete = true;
            return out;
        }
        std::unique_lock<std::recursive_mutex> lock;
        if (ds->Handle() == ds->Server()->Handle()) lock = ds->Server()->LockHandle();
        const TTriggerWrites writes = TriggerWritesOf(ds->Handle(), table);
        out.transactional = writes.transactional;
        out.complete = writes.complete;
        out.outside = writes.outside;
        out.KeySetBy(writes, importbase::PrimaryKeyNames(ds));
    } catch (const std::exception&) {
    }
    return out;
}

std::vector<std::string> importbase::PrimaryKeyNames(TMySQLDatasetBase* ds) {
    std::vector<std::string> names;
    const std::string pk = ds ? ds->PrimaryKeyFields() : std::string();
    for (size_t a = 0, b; a < pk.size(); a = b + 1) {
        b = pk.find(',', a);
        if (b == std::string::npos) b = pk.size();
        if (b > a) names.push_back(pk.substr(a, b - a));
    }
    return names;
}

namespace {

using importbase::FirstRow;

bool EqualsNoCase(const std::string& a, const char* b) {
    return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// The bytes a LOAD DATA LOCAL statement of a batch reads as its file. The client library
// calls the handlers on the thread that runs the statement. The feed outlives every batch
// (the handlers stay on the connection): a request for any other name, or at any other
// moment, gets nothing, so no file the server names is ever read.
constexpr const char* kRowsName = "kelvane-import-rows";
struct TRowFeed {
    std::mutex m;
    std::string_view data;
    size_t position = 0;
    bool armed = false;
};
TRowFeed& RowFeed() {
    static TRowFeed feed;
    return feed;
}
int RowsInit(void** state, const char* fileName, void* userData) {
    auto* feed = static_cast<TRowFeed*>(userData);
    *state = feed;
    if (!feed || !fileName || std::string_view(fileName) != kRowsName) return 1;
    std::lock_guard<std::mutex> lock(feed->m);
    if (!feed->armed) return 1;
    feed->armed = false;
    feed->position = 0;
    return 0;
}
int RowsRead(void* state, char* buffer, unsigned int length) {
    auto* feed = static_cast<TRowFeed*>(state);
    std::lock_guard<std::mutex> lock(feed->m);
    const size_t n = std::min<size_t>(length, feed->data.size() - feed->position);
    std::memcpy(buffer, feed->data.data() + feed->position, n);
    feed->position += n;
    return static_cast<int>(n);
}
void RowsEnd(void*) {}
int RowsError(void*, char* message, unsigned int length) {
    static const char text[] = "The server asked for a local file that was not offered.";
    if (length > 0) {
        const size_t n = std::min<size_t>(length - 1, sizeof text - 1);
        std::memcpy(message, text, n);
        message[n] = 0;
    }
    return 2000;  // CR_UNKNOWN_ERROR
}

// One value of the statement's text as a field of LOAD DATA's tab-separated text.
void AppendField(std::string& out, char c) {
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\0': out += "\\0"; break;
    case '\x1a': out += "\\Z"; break;
    default: out += c; break;
    }
}

// The bytes of a quoted text that do not pass into a field as they are.
struct TFieldBytes {
    bool special[256] = {};
    constexpr TFieldBytes() {
        for (unsigned char c : {'\'', '\\', '\t', '\n', '\r', '\0', '\x1a'}) special[c] = true;
    }
};
constexpr TFieldBytes kFieldBytes;

// The bytes of a value that do not pass into a field as they are.
struct TLineBytes {
    bool special[256] = {};
    constexpr TLineBytes() {
        for (unsigned char c : {'\\', '\t', '\n', '\r', '\0', '\x1a'}) special[c] = true;
    }
};
constexpr TLineBytes kLineBytes;

// The bytes a quoted text of a statement escapes.
struct TQuotedBytes {
    bool special[256] = {};
    constexpr TQuotedBytes() {
        for (unsigned char c : {'\0', '\n', '\r', '\x1a', '\'', '"', '\\'}) special[c] = true;
    }
};
constexpr TQuotedBytes kQuotedBytes;

// The value lists "(v,…),(…)" of a batch (NULL, numbers, quoted texts with backslash
// escapes) as LOAD DATA's lines; false for what a line cannot say (DEFAULT).
bool ValuesToLines(std::string_view v, std::string& out) {
    out.clear();
    // Room for a batch of the largest kind at once (batches grow to it).
    if (out.capacity() < v.size()) out.reserve(v.size() * 2);
    size_t i = 0;
    const size_t n = v.size();
    while (i < n) {
        if (v[i] != '(') return false;
        ++i;
        while (true) {
            if (i >= n) return false;
            if (v[i] == '\'') {
                for (++i; i < n && v[i] != '\''; ++i) {
                    // A run of plain bytes goes over at once.
                    std::size_t run = i;
                    while (run < n && !kFieldBytes.special[static_cast<unsigned char>(v[run])]) ++run;
                    if (run > i) {
                        out.append(v.data() + i, run - i);
                        i = run;
                        if (i >= n || v[i] == '\'') break;
                    }
                    char c = v[i];
                    if (c == '\\' && i + 1 < n) {
                        c = v[++i];
                        if (c == '0') c = '\0';
                        else if (c == 'n') c = '\n';
                        else if (c == 'r') c = '\r';
                        else if (c == 'Z') c = '\x1a';
                    }
                    AppendField(out, c);
                }
                if (i >= n) return false;
                ++i;
            } else {
                size_t end = i;
                while (end < n && v[end] != ',' && v[end] != ')') ++end;
                if (end == n) return false;
                std::string_view token = v.substr(i, end - i);
                if (token == "NULL") out += "\\N";
                else if (token == "DEFAULT") return false;
                else {
                    // A number: the "e0" that makes a statement's literal a double is
                    // nothing to a field, whose text the column converts itself.
                    if (token.size() > 2 && token.substr(token.size() - 2) == "e0") token.remove_suffix(2);
                    out.append(token);
                }
                i = end;
            }
            if (i >= n) return false;
            if (v[i] == ')') {
                ++i;
                out += '\n';
                break;
            }
            if (v[i] != ',') return false;
            out += '\t';
            ++i;
        }
        if (i < n) {
            if (v[i] != ',') return false;
            ++i;
        }
    }
    return true;
}

// Character sets of single bytes or UTF-8: no byte of a character can be taken for a
// quote or a backslash, and ASCII is itself in them.
bool AsciiCompatible(const std::string& charset) {
    return charset.rfind("utf8", 0) == 0 || charset == "latin1" || charset == "ascii" || charset.rfind("cp125", 0) == 0 ||
           charset == "latin2" || charset == "cp850" || charset == "cp852" || charset == "cp866" || charset == "koi8r";
}

// No byte above 127.
bool IsAscii(std::string_view text) {
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

}  // namespace

bool TImportBatch::Begin(TMySQLDatasetBase* ds, const std::vector<std::string>& columns, bool upsert,
                         const std::vector<std::string>& updates) {
    ds_ = nullptr;
    rowsLimit_ = kFirstRows;
    if (!ds || !ds->Server() || ds->CachedUpdates() || columns.empty()) return false;
    const std::string& table = ds->TableName();
    if (table.empty() || table.find('.') != std::string::npos || table.find('`') != std::string::npos) return false;
    const std::string name = "'" + ds->Server()->EscapeString(table) + "'";
    std::vector<std::string> facts;
    try {
        facts = FirstRow(ds, "select engine, @@autocommit, @@max_allowed_packet, @@sql_mode, @@character_set_client "
                             "from information_schema.tables where table_schema = database() and table_name = " + name);
    } catch (const std::exception&) {
        return false;
    }
    if (facts.size() < 5) return false;
    // Only a transactional table takes back a refused statement whole. Nor does it take
    // back what a trigger wrote to a table outside the transaction: a refused batch sent
    // again row by row would write that twice, and a held run could not take it back.
    // Triggers that write only where a rollback reaches (proved from their bodies) leave
    // nothing behind when a statement of many rows is refused or a run taken back; the
    // others are named by the tables they write outside transactions. Other tables take
    // their rows one statement a row, as the dataset would send them.
    const bool innodb = EqualsNoCase(facts[0], "InnoDB");
    triggerWrites_ = importbase::SessionTriggers(ds);
    triggers_ = triggerWrites_.any && !(triggerWrites_.transactional && innodb);
    // A trigger of UPDATE fires only on the dataset's own UPDATE, not on an upsert's.
    if (upsert && triggerWrites_.any) return false;
    rowwise_ = !innodb || triggers_;
    if (rowwise_ && upsert) return false;
    lost_ = writerLost_ = loadCommitting_ = false;
    rowsBefore_ = true;
    stranded_ = {};
    sentKeys_ = {};
    keyAt_.clear();
    keyNames_.clear();
    keyColumns_.clear();
    keyPart_.clear();
    session_ = {};
    charset_ = facts[4];
    // Character sets where no byte of a character can be taken for a quote or a
    // backslash escape byte by byte, without the library (which the sending thread uses).
    const std::string charset = QString::fromStdString(facts[4]).toLower().toStdString();
    plainEscape_ = charset == "binary" || AsciiCompatible(charset);
    noBackslashes_ = QString::fromStdString(facts[3]).contains(QLatin1String("NO_BACKSLASH_ESCAPES"), Qt::CaseInsensitive);
    // The session's own sql_mode: a key of 0 in an AUTO_INCREMENT column is stored as 0
    // only under NO_AUTO_VALUE_ON_ZERO, else the server numbers the row anew.
    zeroKept_ = QString::fromStdString(facts[3])
                    .split(QLatin1Char(','))
                    .contains(QLatin1String("NO_AUTO_VALUE_ON_ZERO"), Qt::CaseInsensitive);
    autocommit_ = facts[1] != "0";
    inTransaction_ = false;
    try {
        const std::vector<std::string> tx = FirstRow(ds, "select @@in_transaction");
        inTransaction_ = !tx.empty() && tx[0] != "0";
    } catch (const std::exception&) {
        // A server without the variable: a transaction of the user's own is not known.
    }
    const long long packet = std::atoll(facts[2].c_str());
    // Well within the packet (room for one more row and the statement's tail): fewer,
    // larger batches mean fewer commits, each waiting for the disk.
    limit_ = static_cast<std::size_t>(std::clamp(packet / 4, 16LL << 10, 8LL << 20));
    codePage_ = ds->Server()->Codepage();
    // Rows one by one in a transaction a batch where the engine takes a statement back,
    // unless the session is in a transaction of its own.
    rowTransactions_ = rowwise_ && innodb && autocommit_ && !inTransaction_;

    head_ = "insert into " + ds->Server()->QuoteName(table) + " (";
    for (size_t i = 0; i < columns.size(); ++i) head_ += (i ? "," : "") + columns[i];
    head_ += ") values ";
    tail_.clear();
    if (upsert) {
        tail_ = " on duplicate key update ";
        if (updates.empty()) {
            tail_ += columns.front() + "=" + columns.front();
        } else {
            for (size_t i = 0; i < updates.size(); ++i)
                tail_ += (i ? "," : "") + updates[i] + "=values(" + updates[i] + ")";
        }
    }
    sql_ = head_;
    rows_.clear();
    refused_.clear();
    ds_ = ds;

    // A plain append goes in by LOAD DATA LOCAL, the server's own bulk path, where its
    // connection takes it: on a connection of the dataset's own (the server's handle
    // keeps its own feed), under autocommit with no transaction of the user's, where a
    // backslash escapes.
    load_ = false;
    MYSQL* handle = ds->Handle();
    // The character set the table's text columns share, when they share one.
    std::string own;
    if (!upsert && !rowwise_ && plainEscape_ && !noBackslashes_ && autocommit_ && !inTransaction_ && handle &&
        handle != ds->Server()->Handle() && Api().mysql_set_local_infile_handler) {
        try {
            const std::string texts = " from information_schema.columns where table_schema = database() and table_name = " +
                                      name + " and character_set_name is not null";
            const std::vector<std::string> found = FirstRow(
                ds, "select (select count(distinct character_set_name)" + texts + "), (select min(character_set_name)" +
                        texts + ")");
            load_ = found.size() == 2;
            if (load_ && found[0] == "1") own = QString::fromStdString(found[1]).toLower().toStdString();
        } catch (const std::exception&) {
            load_ = false;
        }
    }
    if (load_) {
        Api().mysql_set_local_infile_handler(handle, RowsInit, RowsRead, RowsEnd, RowsError, &RowFeed());
        const auto loadSql = [&](const std::string& set) {
            std::string sql = std::string("load data local infile '") + kRowsName + "' into table " +
                              ds->Server()->QuoteName(table) + " character set " + set +
                              " fields terminated by '\\t' escaped by '\\\\' lines terminated by '\\n' (";
            for (size_t i = 0; i < columns.size(); ++i) sql += (i ? "," : "") + columns[i];
            return sql + ")";
        };
        loadSql_ = loadSql(charset);
        // A batch of ASCII alone reads the same in every character set these are: named in
        // the table's own, the server stores its text without converting it.
        loadSqlAscii_ = !own.empty() && own != charset && AsciiCompatible(own) ? loadSql(own) : std::string();
    }
    building_.asLines = load_;
    building_.lines.clear();
    building_.ascii = true;
    return true;
}

bool TImportBatch::SendAsLoad(MYSQL* handle, std::uint32_t intVer) {
    auto run = [&](const char* sql) {
        if (Api().mysql_real_query(handle, sql, std::strlen(sql)) != 0)
            TMySQLServer::RaiseMySQLError(handle, {}, intVer);
        TMySQLServer::DiscardResults(handle, intVer);
    };
    // A held run goes back to a savepoint for a batch that does not stay.
    const char* undo = held_ ? "rollback to savepoint kelvane_batch" : "rollback";
    run(held_ ? "savepoint kelvane_batch" : "start transaction");
    TRowFeed& feed = RowFeed();
    {
        std::lock_guard<std::mutex> lock(feed.m);
        feed.data = sending_.lines;
        feed.position = 0;
        feed.armed = true;
    }
    const bool ascii = sending_.asLines ? sending_.ascii : IsAscii(sending_.lines);
    const std::string& sql = !loadSqlAscii_.empty() && ascii ? loadSqlAscii_ : loadSql_;
    const int failed = Api().mysql_real_query(handle, sql.data(), sql.size());
    {
        std::lock_guard<std::mutex> lock(feed.m);
        feed.armed = false;
        feed.data = std::string_view();
    }
    if (failed != 0) {
        // The server or the connection takes no local data: statements from here on.
        load_ = false;
        run(undo);
        return false;
    }
    // LOAD DATA LOCAL takes a row it cannot take whole with a warning where the INSERT
    // would have refused it: the batch stays only when every row went in without one.
    const unsigned warnings = Api().mysql_warning_count(handle);
    const std::uint64_t rows = Api().mysql_affected_rows(handle);
    TMySQLServer::DiscardResults(handle, intVer);
    if (warnings != 0 || rows != sending_.rows.size()) {
        run(undo);
        return false;
    }
    if (!held_) {
        // Every row went in: a commit whose reply is lost leaves them all in or none.
        loadCommitting_ = true;
        run("commit");
    }
    return true;
}

void TImportBatch::SetLookupKey(std::vector<std::size_t> places, std::vector<std::string> names,
                                std::vector<TKeyFingerprints::TColumn> columns) {
    keyAt_ = std::move(places);
    keyNames_ = std::move(names);
    keyColumns_ = std::move(columns);
    keyPart_.clear();
    for (std::size_t k = 0; k < keyAt_.size() && k < keyColumns_.size(); ++k) {
        if (keyPart_.size() <= keyAt_[k]) keyPart_.resize(keyAt_[k] + 1, -1);
        keyPart_[keyAt_[k]] = int(k);
    }
}

TLostLinkSettlement::TStranded TImportBatch::TakeStranded() {
    TLostLinkSettlement::TStranded out = stranded_;
    stranded_ = {};
    return out;
}

void TImportBatch::BeginRow() {
    firstValue_ = true;
    column_ = 0;
    rowKey_ = TKeyFingerprints::TKey(zeroKept_);
    if (building_.asLines) {
        rowStart_ = building_.lines.size();
        return;
    }
    rowStart_ = sql_.size();
    if (!rows_.empty()) sql_ += ',';
    sql_ += '(';
}

void TImportBatch::AppendNull() {
    KeyValue({}, true);
    if (building_.asLines) {
        FieldSeparator();
        building_.lines += "\\N";
        return;
    }
    Separator();
    sql_ += "NULL";
}

void TImportBatch::AppendDefault() {
    KeyValue({}, true);
    // A line cannot say DEFAULT: the batch goes as its statement.
    if (building_.asLines) LinesToValues(building_, true);
    Separator();
    sql_ += "DEFAULT";
}

void TImportBatch::AppendRaw(std::string_view text) {
    KeyValue(text, false);
    if (building_.asLines) {
        FieldSeparator();
        // The "e0" that makes a statement's literal a double is nothing to a field, whose
        // text the column converts itself.
        if (text.size() > 2 && text.substr(text.size() - 2) == "e0") text.remove_suffix(2);
        building_.lines += text;
        return;
    }
    Separator();
    sql_ += text;
}

void TImportBatch::EscapeInto(std::string& out, std::string_view bytes) const {
    if (noBackslashes_) {
        for (const char c : bytes) {
            if (c == '\'') out += '\'';
            out += c;
        }
        return;
    }
    std::size_t from = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (!kQuotedBytes.special[static_cast<unsigned char>(c)]) continue;
        const char* escaped = nullptr;
        switch (c) {
        case '\0': escaped = "\\0"; break;
        case '\n': escaped = "\\n"; break;
        case '\r': escaped = "\\r"; break;
        case '\x1a': escaped = "\\Z"; break;
        case '\'': escaped = "\\'"; break;
        case '"': escaped = "\\\""; break;
        case '\\': escaped = "\\\\"; break;
        default: continue;
        }
        out.append(bytes.data() + from, i - from);
        out += escaped;
        from = i + 1;
    }
    out.append(bytes.data() + from, bytes.size() - from);
}

void TImportBatch::AppendQuoted(std::string_view bytes) {
    KeyValue(bytes, false);
    if (building_.asLines) {
        FieldSeparator();
        std::string& out = building_.lines;
        unsigned char any = 0;
        std::size_t from = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            any |= c;
            if (!kLineBytes.special[c]) continue;
            out.append(bytes.data() + from, i - from);
            AppendField(out, bytes[i]);
            from = i + 1;
        }
        out.append(bytes.data() + from, bytes.size() - from);
        if (any >= 0x80) building_.ascii = false;
        return;
    }
    Separator();
    sql_ += '\'';
    if (plainEscape_) {
        EscapeInto(sql_, bytes);
        sql_ += '\'';
        return;
    }
    const std::size_t at = sql_.size();
    sql_.resize(at + 2 * bytes.size() + 1);
    const unsigned long n =
        Api().mysql_real_escape_string(ds_->Handle(), sql_.data() + at, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (n == static_cast<unsigned long>(-1)) {
        // A library that will not escape under NO_BACKSLASH_ESCAPES: the server's rule.
        sql_.resize(at);
        sql_ += ds_->Server()->EscapeString(std::string(bytes));
    } else {
        sql_.resize(at + n);
    }
    sql_ += '\'';
}

void TImportBatch::EndRow(int rowNumber, TCounted counted, std::string key) {
    const std::uint64_t print = keyAt_.empty() ? 0 : rowKey_.Print();
    const bool renumbered = !keyAt_.empty() && rowKey_.Renumbered();
    if (building_.asLines) {
        building_.lines += '\n';
        rows_.push_back(Row{rowStart_, building_.lines.size(), rowNumber, counted, std::move(key), print, renumbered});
        return;
    }
    sql_ += ')';
    rows_.push_back(
        Row{rowStart_ + (rows_.empty() ? 0 : 1), sql_.size(), rowNumber, counted, std::move(key), print, renumbered});
}

void TImportBatch::DropRow() {
    if (building_.asLines) building_.lines.resize(rowStart_);
    else sql_.resize(rowStart_);
}

void TImportBatch::LinesToValues(Batch& b, bool open) {
    // One line's fields ("\N" is NULL, the rest escaped text) as the statement's values.
    std::string text;
    const auto values = [&](std::string_view line, std::string& out) {
        for (std::size_t at = 0;;) {
            std::size_t end = line.find('\t', at);
            if (end == std::string_view::npos) end = line.size();
            const std::string_view field = line.substr(at, end - at);
            if (at > 0) out += ',';
            if (field == "\\N") {
                out += "NULL";
            } else {
                text.clear();
                for (std::size_t i = 0; i < field.size(); ++i) {
                    char c = field[i];
                    if (c == '\\' && i + 1 < field.size()) {
                        c = field[++i];
                        if (c == 't') c = '\t';
                        else if (c == 'n') c = '\n';
                        else if (c == 'r') c = '\r';
                        else if (c == '0') c = '\0';
                        else if (c == 'Z') c = '\x1a';
                    }
                    text += c;
                }
                out += '\'';
                EscapeInto(out, text);
                out += '\'';
            }
            if (end == line.size()) break;
            at = end + 1;
        }
    };
    b.sql.assign(head_);
    for (std::size_t r = 0; r < b.rows.size(); ++r) {
        Row& row = b.rows[r];
        if (r > 0) b.sql += ',';
        const std::size_t begin = b.sql.size();
        b.sql += '(';
        values(std::string_view(b.lines).substr(row.begin, row.end - row.begin - 1), b.sql);
        b.sql += ')';
        row.begin = begin;
        row.end = b.sql.size();
    }
    if (open) {
        // The row being built goes on as the statement's: its place is before its comma.
        const std::size_t start = b.sql.size();
        if (!b.rows.empty()) b.sql += ',';
        b.sql += '(';
        if (!firstValue_) values(std::string_view(b.lines).substr(rowStart_), b.sql);
        rowStart_ = start;
    } else {
        b.sql += tail_;
    }
    b.lines.clear();
    b.asLines = false;
}

void TImportBatch::AddRefused(int rowNumber, const QString& message) { refused_.push_back(Refused{rowNumber, message}); }

void TImportBatch::Run(const std::string& sql) { ds_->ExecSQL(sql, false); }

QString TImportBatch::ErrorText(const std::exception& e) const {
    // The server's messages come in the connection's code page.
    if (dynamic_cast<const EDatabaseError*>(&e) && codePage_ != 0 && codePage_ != CP_UTF8) {
        try {
            return CodePageToUnicode(codePage_, e.what());
        } catch (const std::exception&) {
        }
    }
    return QString::fromUtf8(e.what());
}

TImportBatch::~TImportBatch() {
    if (sender_.joinable()) sender_.join();
}

void TImportBatch::Flush(const TRefused& refused) {
    if (!ds_) return;
    Wait(refused);
    if (rows_.empty()) {
        // Only rows refused before sending: reported now, in order.
        std::vector<Refused> early;
        early.swap(refused_);
        for (const Refused& r : early) refused(r.number, TCounted::None, std::string(), r.message, TEnd::Refused);
        return;
    }
    if (!building_.asLines) sql_ += tail_;
    const std::size_t sentRows = rows_.size(), sentBytes = building_.asLines ? building_.lines.size() : sql_.size();
    rowsLimit_ = std::min(rowsLimit_ * 2, kMaxRows);
    std::swap(building_, sending_);
    sql_.assign(head_);
    rows_.clear();
    refused_.clear();
    building_.lines.clear();
    building_.ascii = true;
    building_.asLines = load_.load();
    // Room for the largest batch at once, by the size of this one's rows: grown a step at
    // a time, each batch would copy its text a few times over and touch new pages; the two
    // buffers take turns, so each is allocated once.
    const std::size_t room = std::min(sentBytes / sentRows * kMaxRows + head_.size() + tail_.size(), limit_ + limit_ / 4);
    if (building_.asLines) building_.lines.reserve(room);
    else sql_.reserve(room);
    rows_.reserve(kMaxRows);
    sent_ = true;
    sendError_.clear();
    // The dataset's statement hook sees the batch as it would see a statement of its own.
    if (ds_->OnExecSQL) {
        if (sending_.asLines) LinesToValues(sending_, false);
        bool go = true;
        ds_->OnExecSQL(ds_, sending_.sql, go);
        if (!go) {
            sendError_ = "Operation aborted";
            Resolve();
            return;
        }
    }
    TMySQLServer* server = ds_->Server();
    MYSQL* handle = ds_->Handle();
    const bool shared = handle == server->Handle();
    const std::uint32_t intVer = server->IntVer();
    sendCode_ = 0;
    writerLost_ = loadCommitting_ = false;
    session_ = TMySQLServer::SessionOf(handle);
    if (!plainEscape_) {
        // The library's escaping reads the connection: no statement may be on its way.
        if (sending_.asLines) LinesToValues(sending_, false);
        if (rowwise_) {
            std::unique_lock<std::recursive_mutex> lock;
            if (shared) lock = server->LockHandle();
            SendRows(handle, intVer, rowTransactions_, false);
            Resolve();
            return;
        }
        try {
            Run(sending_.sql);
        } catch (const std::exception& e) {
            sendError_ = e.what();
            if (sendError_.empty()) sendError_ = "?";
            sendCode_ = handle ? Api().mysql_errno(handle) : 0;
        }
        Resolve();
        return;
    }
    const bool loadable = load_.load();
    sender_ = std::thread([this, server, handle, shared, intVer, loadable] {
        std::unique_lock<std::recursive_mutex> lock;
        if (rowwise_) {
            if (shared) lock = server->LockHandle();
            SendRows(handle, intVer, rowTransactions_, false);
            return;
        }
        // The rows become LOAD DATA's lines on this thread, while the next batch is built.
        bool load = loadable;
        if (load && !sending_.asLines) {
            std::string_view values(sending_.sql);
            values.remove_prefix(std::min(head_.size(), values.size()));
            load = ValuesToLines(values, sending_.lines);
        }
        if (shared) lock = server->LockHandle();
        try {
            TMySQLServer::DiscardResults(handle, intVer);
            if (load && SendAsLoad(handle, intVer)) return;
            if (sending_.asLines) LinesToValues(sending_, false);
            if (Api().mysql_real_query(handle, sending_.sql.data(), sending_.sql.size()) != 0)
                TMySQLServer::RaiseMySQLError(handle, {}, intVer);
            TMySQLServer::DiscardResults(handle, intVer);
        } catch (const std::exception& e) {
            sendError_ = e.what();
            if (sendError_.empty()) sendError_ = "?";
            sendCode_ = Api().mysql_errno(handle);
        }
    });
    Resolve();
}

void TImportBatch::SendRows(MYSQL* handle, std::uint32_t intVer, bool transaction, bool stopAtRefusal) {
    std::vector<std::string_view> rows;
    rows.reserve(sending_.rows.size());
    for (const Row& r : sending_.rows) rows.emplace_back(sending_.sql.data() + r.begin, r.end - r.begin);
    // Into a table whose triggers may write outside transactions, a lost link takes back
    // the rows of one small transaction at most, and their triggers' writes outside it stay.
    TRowWriter writer(handle, intVer, limit_, transaction,
                      rowwise_ && triggers_ ? TRowWriter::kTriggerTransactionRows : 0);
    writer.Send(head_, rows, tail_, outcomes_, stopAtRefusal);
    writerLost_ = writer.Lost();
    if (writerLost_) {
        sendError_ = writer.LostError();
        session_ = writer.Session();
    }
}

bool TImportBatch::NoAnswer(unsigned code) { return TMySQLServer::NoAnswerCode(code); }

std::vector<std::string> TImportBatch::KeyOf(const Row& row) const {
    if (keyAt_.empty() || !plainEscape_) return {};
    const std::vector<std::string_view> literals =
        TRowWriter::RowLiterals(std::string_view(sending_.sql).substr(row.begin, row.end - row.begin), noBackslashes_);
    std::vector<std::string> key;
    for (const std::size_t at : keyAt_) {
        if (at >= literals.size() || literals[at] == "NULL" || literals[at] == "DEFAULT") return {};
        key.push_back(TRowWriter::PlainLiteral(literals[at], noBackslashes_, charset_));
    }
    return key;
}

void TImportBatch::LinkLost(const std::string& error, const std::vector<TRowWriter::TOutcome>* outcomes,
                            const TRefused& refused) {
    lost_ = true;
    const QString why = CodePageText(error);
    TMySQLServer* server = ds_->Server();
    const std::string database = ds_->DatabaseName().empty() ? server->DatabaseName() : ds_->DatabaseName();
    if (sending_.asLines) LinesToValues(sending_, false);
    const std::vector<Row>& rows = sending_.rows;
    if (held_) {
        // Nothing of the run's transaction stays once its session has ended.
        held_ = false;
        try {
            TRowWriter::RowsPresent(*server, database, session_, std::string(), std::string(), {}, {});
        } catch (const std::exception&) {
            // Without a commit the server keeps none of it, whenever the session ends.
        }
        ds_ = nullptr;
        throw Exception(QStringLiteral("The link to the server was lost; the server took back the whole import: %1").arg(why));
    }
    // Each row as the replies left it; a statement of many rows went in whole or not at all.
    // A key is the row's own where no other row the run sent may have it, and no row of the
    // batch has a key that may equal any (a row the server numbered anew took a number no
    // row before it had); an upsert's row counted updated found its key in the table.
    std::unordered_map<std::uint64_t, int> prints;
    bool unsure = false;
    for (const Row& r : rows) {
        if (r.print == 0 && !r.renumbered) unsure = true;
        else if (r.print != 0) ++prints[r.print];
    }
    std::vector<TLostLinkSettlement::TRow> told(rows.size());
    bool renumberedBefore = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        told[i].outcome = outcomes ? (*outcomes)[i]
                                   : TRowWriter::TOutcome{TRowWriter::TKind::Unknown, error, false, true, true};
        if (told[i].outcome.kind == TRowWriter::TKind::Unknown) told[i].key = KeyOf(rows[i]);
        told[i].renumbered = rows[i].renumbered;
        told[i].number = rows[i].number;
        told[i].own = !unsure && !renumberedBefore && rows[i].print != 0 && rows[i].counted != TCounted::Updated &&
                      prints[rows[i].print] == 1 && !sentKeys_.MayHold(rows[i].print);
        renumberedBefore = renumberedBefore || rows[i].renumbered;
    }
    TLostLinkSettlement::TWhere where;
    where.server = server;
    where.database = database;
    where.session = session_;
    where.table = server->QuoteName(ds_->TableName());
    where.keyColumns = keyNames_;
    where.action = tail_.empty() ? TLostLinkSettlement::TAction::Insert : TLostLinkSettlement::TAction::Upsert;
    where.whole = !outcomes;
    where.rowsBefore = rowsBefore_;
    where.triggers = triggerWrites_;
    const TLostLinkSettlement settled(where, std::move(told), why.toStdString(),
                                      [this](const std::string& text) { return CodePageText(text).toStdString(); });
    stranded_.Add(settled.StrandedRows());
    struct Told {
        int number;
        TCounted counted;
        std::string key;
        QString message;
        TEnd end;
    };
    std::vector<Told> all;
    for (std::size_t i = 0; i < settled.Size(); ++i) {
        const Row& r = rows[i];
        const QString message = QString::fromStdString(settled.Message(i));
        switch (settled.End(i)) {
        case TLostLinkSettlement::TEnd::Done: break;
        case TLostLinkSettlement::TEnd::Found: all.push_back(Told{r.number, r.counted, r.key, message, TEnd::Kept}); break;
        case TLostLinkSettlement::TEnd::Refused: all.push_back(Told{r.number, r.counted, r.key, message, TEnd::Refused}); break;
        case TLostLinkSettlement::TEnd::TakenBack:
            all.push_back(Told{r.number, r.counted, r.key, message, TEnd::TakenBack});
            break;
        case TLostLinkSettlement::TEnd::Absent:
            all.push_back(Told{r.number, r.counted, r.key, message, TEnd::NotCarriedOut});
            break;
        case TLostLinkSettlement::TEnd::Unknown: all.push_back(Told{r.number, r.counted, r.key, message, TEnd::Unknown}); break;
        case TLostLinkSettlement::TEnd::NotSent: all.push_back(Told{r.number, r.counted, r.key, QString(), TEnd::NotSent}); break;
        }
    }
    for (const Refused& r : sending_.refused) all.push_back(Told{r.number, TCounted::None, std::string(), r.message, TEnd::Refused});
    // The rows read after it were never sent; those refused before sending stay refused.
    for (const Row& r : building_.rows) all.push_back(Told{r.number, r.counted, r.key, QString(), TEnd::NotSent});
    for (const Refused& r : building_.refused)
        all.push_back(Told{r.number, TCounted::None, std::string(), r.message, TEnd::Refused});
    building_.rows.clear();
    building_.refused.clear();
    std::stable_sort(all.begin(), all.end(), [](const Told& a, const Told& b) { return a.number < b.number; });
    for (const Told& t : all) refused(t.number, t.counted, t.key, t.message, t.end);
    ds_ = nullptr;
    throw EDatabaseError(QStringLiteral("The link to the server was lost: %1").arg(why).toStdString());
}

void TImportBatch::Resolve() {
    if (!resolve_) return;
    for (Row& r : sending_.rows)
        if (r.counted == TCounted::None) r.counted = resolve_(r.number, r.key);
}

void TImportBatch::CheckHeld(const std::string& cause) {
    if (!held_ || !ds_ || !ds_->Handle()) return;
    // An error's reply carries no status: a statement that does nothing brings it.
    if (!cause.empty()) {
        try {
            Run("do 0");
        } catch (const std::exception&) {
        }
    }
    if (ds_->Handle()->server_status & SERVER_STATUS_IN_TRANS) return;
    // Nothing the run sent stays: the server took back the whole transaction.
    held_ = false;
    throw Exception(QStringLiteral("The server took back the whole import: %1").arg(QString::fromStdString(cause)));
}

bool TImportBatch::Hold() {
    // Rows one by one go into a table whose triggers may write where a rollback cannot reach.
    if (!ds_ || held_ || rowwise_ || !autocommit_ || inTransaction_ || !ds_->Handle() ||
        ds_->Handle() == ds_->Server()->Handle())
        return false;
    Run("start transaction");
    held_ = inTransaction_ = true;
    return true;
}

void TImportBatch::Abandon() {
    if (sender_.joinable()) sender_.join();
    sent_ = false;
    if (held_ && ds_) {
        held_ = false;
        try {
            Run("rollback");
        } catch (const std::exception&) {
            // A connection that is gone has taken the transaction with it.
        }
    }
    ds_ = nullptr;
}

void TImportBatch::Wait(const TRefused& refused) {
    if (sender_.joinable()) sender_.join();
    if (!sent_) return;
    sent_ = false;
    if (!rowwise_ && loadCommitting_ && !sendError_.empty() && NoAnswer(sendCode_)) {
        // The load's statement got its reply, its commit none: each row went in.
        outcomes_.assign(sending_.rows.size(),
                         TRowWriter::TOutcome{TRowWriter::TKind::Unknown, sendError_, true, true, true});
        LinkLost(sendError_, &outcomes_, refused);
    }
    if (rowwise_ ? writerLost_ : !sendError_.empty() && NoAnswer(sendCode_))
        LinkLost(sendError_, rowwise_ ? &outcomes_ : nullptr, refused);
    CheckHeld(sendError_);
    struct Failed {
        int number;
        TCounted counted;
        std::string key;
        QString message;
    };
    std::vector<Failed> failed;
    const auto refusedByWriter = [&] {
        for (size_t i = 0; i < outcomes_.size() && i < sending_.rows.size(); ++i) {
            const TRowWriter::TOutcome& o = outcomes_[i];
            if (o.kind != TRowWriter::TKind::Refused && o.kind != TRowWriter::TKind::TakenBack) continue;
            const Row& r = sending_.rows[i];
            // What the row's triggers wrote outside transactions before the refusal, or for
            // a row whose transaction the server took back, stays.
            const std::string writes = TLostLinkSettlement::RefusedRowWrites(
                triggerWrites_, o.kind == TRowWriter::TKind::TakenBack, r.number, stranded_);
            failed.push_back(Failed{r.number, r.counted, r.key, CodePageText(o.message) + QString::fromStdString(writes)});
        }
    };
    if (rowwise_) {
        refusedByWriter();
    } else if (!sendError_.empty()) {
        // Row by row in one transaction: the good rows go in, each bad one is named.
        if (sending_.asLines) LinesToValues(sending_, false);
        TMySQLServer* server = ds_->Server();
        MYSQL* handle = ds_->Handle();
        std::unique_lock<std::recursive_mutex> lock;
        if (handle == server->Handle()) lock = server->LockHandle();
        session_ = TMySQLServer::SessionOf(handle);
        SendRows(handle, server->IntVer(), autocommit_ && !inTransaction_, false);
        if (lock) lock.unlock();
        if (writerLost_) LinkLost(sendError_, &outcomes_, refused);
        refusedByWriter();
        CheckHeld(failed.empty() ? sendError_ : failed.back().message.toStdString());
    }
    for (const Refused& r : sending_.refused) failed.push_back(Failed{r.number, TCounted::None, std::string(), r.message});
    std::stable_sort(failed.begin(), failed.end(), [](const Failed& a, const Failed& b) { return a.number < b.number; });
    for (const Failed& f : failed) refused(f.number, f.counted, f.key, f.message, TEnd::Refused);
    if (!keyAt_.empty())
        for (const Row& r : sending_.rows) sentKeys_.Add(r.print);
}

QString TImportBatch::CodePageText(const std::string& text) const {
    // The server's messages come in the connection's code page.
    if (codePage_ != 0 && codePage_ != CP_UTF8) {
        try {
            return CodePageToUnicode(codePage_, text);
        } catch (const std::exception&) {
        }
    }
    return QString::fromUtf8(text);
}

void TImportBatch::End(const TRefused& refused) {
    Flush(refused);
    Wait(refused);
    if (held_) {
        // A commit that fails leaves the run held: Abandon takes it back.
        try {
            Run("commit");
        } catch (const std::exception& e) {
            MYSQL* handle = ds_->Handle();
            if (!handle || !NoAnswer(Api().mysql_errno(handle))) throw;
            // The commit went and its reply was lost: the run is in the table whole or not
            // at all, which any row of its last batch tells whose key is its own: a plain
            // insert that went in (no row held its key), or any row where the table held
            // none before the run. A refused row's key is another row's.
            lost_ = true;
            held_ = false;
            const QString why = ErrorText(e);
            session_ = TMySQLServer::SessionOf(handle);
            if (sending_.asLines) LinesToValues(sending_, false);
            const bool rowByRow = !sendError_.empty() && outcomes_.size() == sending_.rows.size();
            std::vector<std::vector<std::string>> keys;
            bool keyed = false;  // a row of the batch had a key, its own or not
            // A key the server may number anew, or a trigger may set, tells nothing.
            const bool keySet = triggerWrites_.keySetOnInsert || (!tail_.empty() && triggerWrites_.keySetOnUpdate);
            bool renumbered = false;
            for (std::size_t i = 0; i < sending_.rows.size() && keys.size() < 16 && !keySet; ++i) {
                std::vector<std::string> key = KeyOf(sending_.rows[i]);
                keyed = keyed || !key.empty();
                if (sending_.rows[i].renumbered) {
                    renumbered = renumbered || !key.empty();
                    continue;
                }
                const bool went = rowByRow ? outcomes_[i].kind == TRowWriter::TKind::Done : sendError_.empty();
                if ((went && tail_.empty()) || !rowsBefore_)
                    if (!key.empty()) keys.push_back(std::move(key));
            }
            TMySQLServer* server = ds_->Server();
            const std::string database = ds_->DatabaseName().empty() ? server->DatabaseName() : ds_->DatabaseName();
            const std::string table = server->QuoteName(ds_->TableName());
            ds_ = nullptr;
            std::vector<bool> present;
            try {
                present = TRowWriter::RowsPresent(*server, database, session_, std::string(), table, keyNames_, keys);
            } catch (const std::exception& lookup) {
                throw Exception(QStringLiteral("The link to the server was lost while the import was committed (%1): "
                                               "whether the server kept it cannot be told (%2).")
                                    .arg(why, ErrorText(lookup)));
            }
            if (keys.empty())
                throw Exception(
                    QStringLiteral("The link to the server was lost while the import was committed (%1): "
                                   "whether the server kept it cannot be told: %2")
                        .arg(why, keySet ? QStringLiteral("a trigger of the table may give a row another key.")
                                  : renumbered
                                      ? QStringLiteral("the server numbers a key of 0 in an AUTO_INCREMENT column anew.")
                                  : keyed ? QStringLiteral("the table held rows before the import, and the "
                                                           "keys of the last rows sent may be theirs.")
                                          : QStringLiteral("no key of the table is among its values.")));
            if (std::none_of(present.begin(), present.end(), [](bool p) { return p; }))
                throw Exception(QStringLiteral("The link to the server was lost while the import was committed; the "
                                               "server took back the whole import: %1")
                                    .arg(why));
            return;  // committed: every row counted is in the table
        }
        held_ = false;
    }
    ds_ = nullptr;
}
