// The replay of the script on the target server, in a thread of its own, with LOAD DATA
// batches, and putting the target session back after a failure or a stop.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include <mariadb/errmsg.h>

#include "client/MySQLServer.h"
#include "client/TriggerWrites.h"
#include "model/MySQLDumpInternals.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"

using namespace mysqldump;

namespace {

// Script text waiting for the target, at most; the reading waits beyond it, so memory
// stays flat whatever the speed of either server.
constexpr size_t ReplayQueueBytes = 8u << 20;

// Errors of a target that does not take LOAD DATA LOCAL INFILE at all: an old server or
// one with local_infile off (MySQL and MariaDB), or a client that refused.
bool LoadRefusedError(unsigned code) {
    return code == 1148 || code == 4166 || code == 3948 || code == 1235 || code == CR_UNKNOWN_ERROR;
}

// The statements of one chunk of the engine's own script, comments dropped, each ending
// with its ";". The script is the engine's own, so the splitter needs to know only
// quotes, "#" lines and block comments (executable ones stay): a general tokenizer spent
// more time than the target server.
std::vector<std::string> SplitChunk(std::string_view text) {
    std::vector<std::string> statements;
    std::string statement;
    const size_t n = text.size();
    size_t start = std::string_view::npos;  // start of the open piece of statement text
    auto keep = [&](size_t end) {
        if (start != std::string_view::npos && end > start) statement.append(text.substr(start, end - start));
        start = std::string_view::npos;
    };
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"' || c == '`') {
            if (start == std::string_view::npos) start = i;
            const bool backslash = c != '`';
            for (++i; i < n; ++i) {
                if (backslash && text[i] == '\\') {
                    ++i;
                } else if (text[i] == c) {
                    break;
                }
            }
            continue;
        }
        if (c == '#' || (c == '-' && i + 2 < n && text[i + 1] == '-' && isBlank(text[i + 2]))) {
            keep(i);
            while (i < n && text[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '*' &&
            !(i + 2 < n && (text[i + 2] == '!' || text[i + 2] == 'M'))) {
            keep(i);
            const size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 1;
            if (!statement.empty()) statement += ' ';
            continue;
        }
        if (c == ';') {
            if (start == std::string_view::npos) start = i;
            keep(i + 1);
            size_t b = 0;
            while (b < statement.size() && isBlank(statement[b])) ++b;
            if (statement.size() - b > 1) statements.push_back(statement.substr(b));
            statement.clear();
            continue;
        }
        if (start == std::string_view::npos && !(statement.empty() && isBlank(c))) start = i;
    }
    keep(n);
    size_t b = 0;
    while (b < statement.size() && isBlank(statement[b])) ++b;
    if (b < statement.size()) statements.push_back(statement.substr(b) + ";");
    return statements;
}

}  // namespace

void TMySQLDump::Run::RestoreTargetSession() {
    replay_.reset();
    if (!targetTouched_ || targetLost_ || !d.target_->Connected()) return;
    targetTouched_ = false;
    for (const std::string& sql : RestoreSettings()) {
        try {
            d.target_->ExecSQL(sql);
        } catch (const std::exception&) {
            // A value the script never saved stays as the server has it.
        }
    }
}

// ---------------------------------------------------------------------------------------
// Replay on the target

// Marks the target's socket as waiting for a statement while it lives.
class TMySQLDump::BusyTarget {
public:
    explicit BusyTarget(TMySQLDump& dump) : d_(dump) {
        int socket = -1;
        MYSQL* handle = d_.target_->Handle();
        if (handle && MySQLFunctions().mariadb_get_infov)
            MySQLFunctions().mariadb_get_infov(handle, MARIADB_CONNECTION_SOCKET, &socket);
        std::lock_guard<std::mutex> lock(d_.busyMutex_);
        d_.busySocket_ = socket;
    }
    ~BusyTarget() {
        std::lock_guard<std::mutex> lock(d_.busyMutex_);
        d_.busySocket_ = -1;
    }

private:
    TMySQLDump& d_;
};

void TMySQLDump::Run::ToTarget(TargetPiece piece) {
    if (!replay_) {
        LogLine(true, "Start dump to Target Server");
        replay_ = std::make_unique<Replay>(*this);
    }
    replay_->Push(std::move(piece));
}

void TMySQLDump::Run::RunOnTarget() {
    // The last chunk was handed over; only what the target has not run yet is left.
    if (!replay_) ToTarget(TargetPiece{});
    replay_->Finish("Dumping to server " + d.target_->Host());
    replay_.reset();
}

void TMySQLDump::Run::Replay::RaiseFailure() {
    if (failed_) throw TargetError(failure_, 10);
}

void TMySQLDump::Run::Replay::Push(TargetPiece piece) {
    std::unique_lock<std::mutex> lock(m_);
    RaiseFailure();
    while (queued_ > 0 && queued_ + piece.Size() > ReplayQueueBytes) {
        changed_.wait_for(lock, std::chrono::milliseconds(50));
        RaiseFailure();
        lock.unlock();
        r_.Pump();
        r_.CheckStop();
        lock.lock();
    }
    total_ += std::int64_t(piece.text.size());
    queued_ += piece.Size();
    pieces_.push_back(std::move(piece));
    changed_.notify_all();
}

void TMySQLDump::Run::Replay::Finish(const std::string& hostText) {
    std::unique_lock<std::mutex> lock(m_);
    closed_ = true;
    changed_.notify_all();
    const std::int64_t size = total_;
    std::int64_t reported = sent_.load();
    lock.unlock();
    r_.Report(hostText, size, reported);
    lock.lock();
    for (;;) {
        RaiseFailure();
        if (done_) break;
        changed_.wait_for(lock, std::chrono::milliseconds(50));
        if (done_ || failed_) continue;
        lock.unlock();
        const std::int64_t sent = sent_.load();
        if (sent != reported) {
            reported = sent;
            r_.Report(hostText + "... " + Percentage(double(sent), double(size)) + "%", size, sent);
        }
        if (r_.processMessages_) r_.Pump();
        r_.CheckStop();
        lock.lock();
    }
    lock.unlock();
    if (thread_.joinable()) thread_.join();
    r_.Report(hostText + "... " + Percentage(double(sent_.load()), double(size)) + "%", size,
              sent_.load());
}

void TMySQLDump::Run::Replay::Abort() {
    if (!thread_.joinable()) return;
    std::unique_lock<std::mutex> lock(m_);
    aborted_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
        TMySQLDump& d = r_.d;
        std::lock_guard<std::mutex> busy(d.busyMutex_);
        if (d.busySocket_ >= 0) ::shutdown(d.busySocket_, SHUT_RDWR);
    }
    lock.unlock();
    thread_.join();
}

void TMySQLDump::Run::Replay::Work() {
    try {
        for (;;) {
            TargetPiece piece;
            {
                std::unique_lock<std::mutex> lock(m_);
                changed_.wait(lock, [this] { return aborted_ || closed_ || !pieces_.empty(); });
                if (aborted_ || pieces_.empty()) break;
                piece = std::move(pieces_.front());
                pieces_.pop_front();
                queued_ -= piece.Size();
                changed_.notify_all();
            }
            if (piece.rowCount > 0 && LoadBatch(piece)) {
                sent_ += std::int64_t(piece.text.size());
                continue;
            }
            for (const std::string& statement : SplitChunk(piece.text)) {
                if (Aborted()) break;
                RunStatement(statement);
                sent_ += std::int64_t(statement.size());
            }
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(m_);
        failed_ = true;
        failure_ = e.what();
    }
    std::lock_guard<std::mutex> lock(m_);
    done_ = true;
    changed_.notify_all();
}

void TMySQLDump::Run::Replay::RunStatement(const std::string& statement) {
    Run& r = r_;
    // Start made the database already.
    if (!r.createDatabaseLine_.empty() && statement == r.createDatabaseLine_ &&
        r.Has(TO::toCreateDatabase))
        return;
    // The script's rows: its own INSERT statements.
    if (statement.rfind("insert ", 0) == 0) {
        RunInsert(statement);
        return;
    }
    // A table lock of the script ends at a transaction's start: rows under it go without.
    const std::string head = Lower(statement.substr(0, 13));
    if (head.rfind("lock tables", 0) == 0) locked_ = true;
    else if (head.rfind("unlock tables", 0) == 0) locked_ = false;
    TMySQLServer& target = *r.d.target_;
    r.targetTouched_ = true;
    // Unique checks stay on here. With them and the foreign-key checks off, MariaDB 10.6
    // and later load a table that is empty when a transaction begins in bulk, and take back
    // every row of the transaction at its first refused row while the transaction stays
    // open: rows counted as arrived would be gone without a word (and a duplicate in one
    // statement comes back as error 1180, not as the key's 1062). Servers that buffer a
    // secondary index's changes let a duplicate of a unique key in unrefused instead.
    const std::string& sent = statement == UniqueChecksOff ? UniqueChecksKept : statement;
    try {
        BusyTarget busy(r.d);
        target.ExecSQL(sent);
    } catch (const EDatabaseError& e) {
        TargetErrorCode();
        const bool aborted = LogFailure(e, statement);
        if (!r.Has(TO::toIgnoreErrors) || aborted || r.targetLost_) throw Failure(e, statement);
        ++r.refusedStatements_;
    }
}

namespace {

// The table an INSERT of the script names (unquoted) and its column list, when it has one.
void InsertTarget(std::string_view statement, std::string& table, std::vector<std::string>& columns) {
    table.clear();
    columns.clear();
    const size_t into = statement.find(" into ");
    if (into == std::string_view::npos) return;
    size_t i = into + 6;
    const auto name = [&](std::string& out) {
        while (i < statement.size() && statement[i] == ' ') ++i;
        if (i < statement.size() && (statement[i] == '`' || statement[i] == '"')) {
            const char q = statement[i++];
            for (; i < statement.size(); ++i) {
                if (statement[i] == q) {
                    if (i + 1 < statement.size() && statement[i + 1] == q) {
                        out += q;
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += statement[i];
            }
            return;
        }
        while (i < statement.size() && statement[i] != ' ' && statement[i] != ',' && statement[i] != ')' &&
               statement[i] != '(' && statement[i] != '\r')
            out += statement[i++];
    };
    name(table);
    while (i < statement.size() && statement[i] == ' ') ++i;
    if (i >= statement.size() || statement[i] != '(') return;
    ++i;
    for (;;) {
        std::string column;
        name(column);
        columns.push_back(column);
        while (i < statement.size() && statement[i] == ' ') ++i;
        if (i >= statement.size() || statement[i] != ',') break;
        ++i;
    }
}

// The rows of one of the script's INSERT statements: an extended INSERT holds a row a line
// after its head (values hold no line break: it is escaped); a plain one is one row, with
// no head.
void InsertRows(std::string_view text, std::string_view& head, std::vector<std::string_view>& rows) {
    head = std::string_view();
    const size_t firstBreak = text.find("\r\n");
    if (firstBreak == std::string_view::npos) {
        while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.remove_suffix(1);
        rows.push_back(text);
        return;
    }
    head = text.substr(0, firstBreak);
    for (size_t at = firstBreak + 2; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view row = text.substr(at, end - at);
        while (!row.empty() && (row.back() == ' ' || row.back() == ',' || row.back() == ';')) row.remove_suffix(1);
        if (!row.empty()) rows.push_back(row);
        at = end + 2;
    }
}

// A name in UTF-8 in the bytes of a connection's code page (0: UTF-8), as its other names
// are written.
std::string InPage(const std::string& utf8, int page) {
    if (page == 0 || page == CP_UTF8) return utf8;
    try {
        return UnicodeToCodePage(page, QString::fromStdString(utf8));
    } catch (const EConvertError&) {
        return utf8;
    }
}

// Character sets whose bytes never hide a quote or a backslash inside a character.
bool PlainBytes(const std::string& charset) {
    const std::string c = Lower(charset);
    return c.rfind("utf8", 0) == 0 || c == "latin1" || c == "latin2" || c == "ascii" || c.rfind("cp125", 0) == 0 ||
           c == "cp850" || c == "cp852" || c == "cp866" || c == "koi8r" || c == "binary";
}

// The value of field place of a LOAD DATA row (a tab between fields, "\\" escapes) into
// out; false for none ("\N", or no such field).
bool LoadField(std::string_view line, size_t place, std::string& out) {
    size_t at = 0;
    for (size_t f = 0; f < place; ++f) {
        at = line.find('\t', at);
        if (at == std::string_view::npos) return false;
        ++at;
    }
    size_t end = line.find('\t', at);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view field = line.substr(at, end - at);
    if (field == "\\N") return false;
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        if (c == '\\' && i + 1 < field.size()) {
            c = field[++i];
            if (c == '0') c = '\0';
            else if (c == 't') c = '\t';
            else if (c == 'n') c = '\n';
        }
        out += c;
    }
    return true;
}

// Whether one of the script's INSERT statements (its head, or a plain one whole) is an
// INSERT DELAYED, as the script writes it (InsertWord).
bool Delayed(std::string_view statement) {
    static constexpr std::string_view word = "insert delayed ";
    if (statement.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(statement[i])) != word[i]) return false;
    return true;
}

}  // namespace

void TMySQLDump::Run::Replay::RunInsert(const std::string& statement) {
    Run& r = r_;
    TMySQLServer& target = *r.d.target_;
    r.targetTouched_ = true;
    std::string table;
    std::vector<std::string> listed;
    InsertTarget(statement, table, listed);
    TableKind& kind = KindOf(table);
    std::string_view head;
    std::vector<std::string_view> rows;
    InsertRows(statement, head, rows);
    const bool ignore = r.Has(TO::toIgnoreErrors);
    if (!kind.Bulk()) {
        // A trigger's writes outside the transaction would outlive the refusal of a
        // statement of many rows, and other engines keep part of one: row by row, in a
        // transaction where the engine takes a refused row back alone.
        SendRows(table, kind, head, rows, kind.innodb && !locked_);
        return;
    }
    TServerSession session;
    const std::int64_t first = kind.sent + 1;
    try {
        BusyTarget busy(r.d);
        session = TMySQLServer::SessionOf(target.Handle());
        target.ExecSQL(statement);
        kind.arrived += std::int64_t(rows.size());
        kind.sent += std::int64_t(rows.size());
        KeepKeys(table, kind, head, rows);
    } catch (const EDatabaseError& e) {
        TargetErrorCode();
        if (r.targetLost_) {
            // One statement: its rows went in all together or not at all.
            kind.sent += std::int64_t(rows.size());
            RowsLinkLost(table, kind, head, rows,
                         std::vector<TRowWriter::TOutcome>(
                             rows.size(), TRowWriter::TOutcome{TRowWriter::TKind::Unknown, e.what(), false, true, true}),
                         e.what(), session, first);
        }
        if (!ignore || rows.size() <= 1 || Aborted()) {
            const bool aborted = LogFailure(e, statement);
            // The table takes back a refused statement whole.
            if (!ignore || aborted)
                throw TargetError(std::string(Failure(e, statement).what()) + "\nRows of table " + table +
                                      " that arrived before it: " + std::to_string(kind.arrived) +
                                      "; none of this statement's.",
                                  10);
            ++r.refusedRows_;
            return;
        }
        // The table took the statement back whole: its rows again one by one, so that the
        // good ones arrive and each refused one is named.
        SendRows(table, kind, head, rows, !locked_);
    }
}

TMySQLDump::Run::Replay::TableKind& TMySQLDump::Run::Replay::KindOf(const std::string& table) {
    const auto known = kinds_.find(table);
    if (known != kinds_.end()) return known->second;
    TableKind& kind = kinds_[table];
    TMySQLServer& target = *r_.d.target_;
    bool listedNone = false;  // the account may not see the table's triggers
    try {
        BusyTarget busy(r_.d);
        auto lock = target.LockHandle();
        const std::string name = "'" + target.EscapeString(table) + "'";
        {
            TMySQLResult result = r_.Query(
                target, "select engine, (select count(*) from information_schema.TRIGGERS where " +
                        InSessionDatabase("EVENT_OBJECT_SCHEMA") + " and " + SameName("EVENT_OBJECT_TABLE", name) + "), " +
                        TriggersSeenSql("database()", name) + ", database(), "
                        "find_in_set('NO_AUTO_VALUE_ON_ZERO', @@session.sql_mode) > 0 "
                        "from information_schema.TABLES where " + InSessionDatabase("TABLE_SCHEMA") + " and " +
                        SameName("TABLE_NAME", name));
            while (MYSQL_ROW row = result.Fetch()) {
                kind.known = true;
                kind.innodb = row[0] && Lower(row[0]) == "innodb";
                // None listed proves none only to an account that may see them.
                kind.triggers = !row[1] || std::string(row[1]) != "0" || !row[2] || std::string(row[2]) == "0";
                listedNone = !row[2] || std::string(row[2]) == "0";
                kind.database = row[3] ? row[3] : "";
                kind.zeroKept = row[4] && std::string(row[4]) == "1";
            }
        }
        // Triggers that write only where a rollback reaches leave nothing behind when a
        // statement of many rows, or a load, is taken back; the others are named by the
        // tables they write outside transactions.
        kind.writes.any = kind.triggers;
        // Whether a trigger may set a key column: not known until the bodies are read.
        kind.writes.keySetOnInsert = kind.writes.keySetOnUpdate = kind.triggers;
        TTriggerWrites writes;
        const bool proved = kind.known && kind.triggers && !listedNone;
        if (proved) {
            writes = TriggerWritesOf(target.Handle(), table);
            kind.writes.transactional = writes.transactional;
            kind.writes.complete = writes.complete;
            for (const std::string& name : writes.outside) kind.writes.outside.push_back(InPage(name, target.Codepage()));
            if (kind.innodb && writes.transactional) kind.triggers = false;
        }
        const auto names = [&](const std::string& sql, std::vector<std::string>& out) {
            TMySQLResult result = r_.Query(target, sql);
            while (MYSQL_ROW row = result.Fetch())
                if (row[0]) out.emplace_back(row[0]);
        };
        names("select COLUMN_NAME from information_schema.STATISTICS where " + InSessionDatabase("TABLE_SCHEMA") +
                  " and " + SameName("TABLE_NAME", name) + " and INDEX_NAME = 'PRIMARY' order by SEQ_IN_INDEX",
              kind.key);
        if (proved) kind.writes.KeySetBy(writes, kind.key);
        {
            // Each key column's type: how the target compares its values (TKeyFingerprints).
            std::map<std::string, TKeyFingerprints::TColumn> types;
            TMySQLResult result = r_.Query(target, "select COLUMN_NAME, DATA_TYPE, COLUMN_TYPE, EXTRA from "
                                                   "information_schema.COLUMNS where " +
                                                       InSessionDatabase("TABLE_SCHEMA") + " and " +
                                                       SameName("TABLE_NAME", name) + " order by ORDINAL_POSITION");
            while (MYSQL_ROW row = result.Fetch()) {
                if (!row[0]) continue;
                kind.columns.emplace_back(row[0]);
                types[Lower(row[0])] = TKeyFingerprints::ColumnOf(
                    row[1] ? row[1] : "", row[2] && Lower(row[2]).find("unsigned") != std::string::npos,
                    row[3] && Lower(row[3]).find("auto_increment") != std::string::npos);
            }
            for (const std::string& k : kind.key) {
                const auto it = types.find(Lower(k));
                kind.keyTypes.push_back(it != types.end() ? it->second : TKeyFingerprints::TColumn{});
            }
        }
        // Before the run's first row: a lost link's rows are told by keys only where no row
        // of the table held them before.
        if (kind.known) {
            try {
                TMySQLResult result = r_.Query(target, "select 1 from " + target.QuoteName(table) + " limit 1");
                kind.rowsBefore = result.Fetch() != nullptr;
            } catch (const EDatabaseError&) {
                // Not known: as if it held rows.
            }
        }
    } catch (const EDatabaseError&) {
        // Unknown: the rows go one by one, each statement on its own, and report what is
        // wrong.
        kind = TableKind{};
    }
    return kind;
}

void TMySQLDump::Run::Replay::SendRows(const std::string& table, TableKind& kind, std::string_view head,
                                       const std::vector<std::string_view>& rows, bool transaction) {
    Run& r = r_;
    TMySQLServer& target = *r.d.target_;
    const bool ignore = r.Has(TO::toIgnoreErrors);
    std::vector<TRowWriter::TOutcome> outcomes;
    bool lost = false;
    std::string lostError;
    TServerSession session;
    const std::int64_t numbered = kind.sent + 1;  // the table's number of rows[0]
    kind.sent += std::int64_t(rows.size());
    {
        BusyTarget busy(r.d);
        auto lock = target.LockHandle();
        if (!target.Handle()) throw TargetError("The target server is not connected.", 10);
        const std::size_t limit =
            r.maxStatement_ > 0 ? std::size_t(std::min<std::int64_t>(r.maxStatement_ / 2, 8 << 20)) : std::size_t(1) << 20;
        // Triggers that may write outside transactions: a lost link takes back one small
        // transaction's rows at most, and what they wrote for them outside it stays.
        TRowWriter writer(target.Handle(), target.IntVer(), limit, transaction,
                          kind.triggers ? TRowWriter::kTriggerTransactionRows : 0);
        writer.Send(head, rows, std::string_view(), outcomes, !ignore);
        lost = writer.Lost();
        lostError = writer.LostError();
        session = writer.Session();
    }
    if (lost) {
        r.targetLost_ = true;
        RowsLinkLost(table, kind, head, rows, std::move(outcomes), lostError, session, numbered);
    }
    KeepKeys(table, kind, head, rows);
    const bool delayed = Delayed(head.empty() && !rows.empty() ? rows[0] : head);
    std::string first;
    size_t firstRow = 0;
    // What the table's triggers wrote outside transactions for refused rows, for the run's end.
    TLostLinkSettlement::TStranded counted;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const TRowWriter::TOutcome& o = outcomes[i];
        if (o.kind == TRowWriter::TKind::Done) {
            ++kind.arrived;
            if (delayed) ++kind.delayed;
            continue;
        }
        if (o.kind != TRowWriter::TKind::Refused && o.kind != TRowWriter::TKind::TakenBack) continue;
        const std::string row = std::string(head) + std::string(rows[i]);
        // What the table's triggers wrote for the row outside transactions stays with it.
        const std::string writes = TLostLinkSettlement::RefusedRowWrites(
            kind.writes, o.kind == TRowWriter::TKind::TakenBack, numbered + std::int64_t(i), counted);
        r.LogLine(false, "Got error (" + o.message + ")" + writes + ". With statement: " + Cut(row));
        ++r.refusedRows_;
        if (first.empty()) {
            first = o.message + writes;
            firstRow = i;
        }
    }
    r.KeepStranded(table, kind.writes, counted);
    if (!ignore && !first.empty())
        throw TargetError(first + "\nWhile executing statement: " + Cut(std::string(head) + std::string(rows[firstRow])) +
                              "\nRows of table " + table + " that arrived before it: " + std::to_string(kind.arrived) + ".",
                          10);
}

std::vector<size_t> TMySQLDump::Run::Replay::KeyPlaces(const TableKind& kind, std::string_view statement) const {
    std::vector<std::string> listed;
    std::string ignored;
    InsertTarget(statement, ignored, listed);
    const std::vector<std::string>& order = listed.empty() ? kind.columns : listed;
    std::vector<size_t> at;
    for (const std::string& k : kind.key) {
        const auto it =
            std::find_if(order.begin(), order.end(), [&](const std::string& c) { return Lower(c) == Lower(k); });
        if (it == order.end()) return {};
        at.push_back(size_t(it - order.begin()));
    }
    return at;
}

std::uint64_t TMySQLDump::Run::Replay::KeyPrint(const TableKind& kind, const std::vector<size_t>& at,
                                               std::string_view head, std::string_view row, bool* renumbered) const {
    if (renumbered) *renumbered = false;
    if (at.empty() || at.size() != kind.keyTypes.size()) return 0;
    // A plain INSERT's row is the whole statement: its values follow " values ".
    if (head.empty()) {
        const size_t v = row.find(" values ");
        if (v == std::string_view::npos) return 0;
        row = row.substr(v + 8);
    }
    const std::vector<std::string_view> literals =
        TRowWriter::RowLiterals(row, false, *std::max_element(at.begin(), at.end()) + 1);
    TKeyFingerprints::TKey key(kind.zeroKept);
    for (size_t k = 0; k < at.size(); ++k) {
        if (at[k] >= literals.size()) return 0;
        key.AddLiteral(kind.keyTypes[k], literals[at[k]], false);
    }
    if (renumbered) *renumbered = key.Renumbered();
    return key.Print();
}

TKeyFingerprints& TMySQLDump::Run::Replay::SentKeys(const std::string& table, TableKind& kind) {
    if (keysTable_ != table) {
        // A table's rows go together: the prints of the one before are not needed again,
        // and a table whose rows come back has lost its own.
        sentKeys_ = TKeyFingerprints();
        keysTable_ = table;
        if (kind.printed > 0) kind.printsLost = true;
    }
    return sentKeys_;
}

void TMySQLDump::Run::Replay::KeepKeys(const std::string& table, TableKind& kind, std::string_view head,
                                       const std::vector<std::string_view>& rows) {
    if (kind.key.empty() || rows.empty()) return;  // no look-up by key
    TKeyFingerprints& sent = SentKeys(table, kind);
    kind.printed += std::int64_t(rows.size());
    const std::vector<size_t> at = KeyPlaces(kind, head.empty() ? rows[0] : head);
    const bool told = PlainBytes(r_.scriptCharset_) && !at.empty() &&
                      std::none_of(kind.keyTypes.begin(), kind.keyTypes.end(), [](const TKeyFingerprints::TColumn& c) {
                          return c.part == TKeyFingerprints::TPart::Other;
                      });
    if (!told) {
        sent.Add(0);  // keys that may equal any
        return;
    }
    for (const std::string_view row : rows) sent.Add(KeyPrint(kind, at, head, row));
}

void TMySQLDump::Run::Replay::KeepLoadKeys(const TargetPiece& piece, TableKind& kind) {
    if (kind.key.empty() || piece.rowCount == 0) return;
    TKeyFingerprints& sent = SentKeys(piece.table, kind);
    kind.printed += piece.rowCount;
    // The rows' fields stand as the batch's INSERT statements list them.
    const std::vector<size_t> at = KeyPlaces(kind, piece.text);
    if (!PlainBytes(r_.scriptCharset_) || at.empty() || at.size() != kind.keyTypes.size()) {
        sent.Add(0);
        return;
    }
    std::string value;
    const std::string_view rows(piece.rows);
    for (size_t start = 0; start < rows.size();) {
        size_t end = rows.find('\n', start);
        if (end == std::string_view::npos) end = rows.size();
        const std::string_view line = rows.substr(start, end - start);
        start = end + 1;
        TKeyFingerprints::TKey key(kind.zeroKept);
        for (size_t k = 0; k < at.size(); ++k) {
            if (LoadField(line, at[k], value)) key.Add(kind.keyTypes[k], value);
            else key.AddNone();
        }
        sent.Add(key.Print());
    }
}

void TMySQLDump::Run::Replay::RowsLinkLost(const std::string& table, TableKind& kind, std::string_view head,
                                           const std::vector<std::string_view>& rows,
                                           std::vector<TRowWriter::TOutcome> outcomes, const std::string& error,
                                           const TServerSession& session, std::int64_t first,
                                           const std::string& running) {
    Run& r = r_;
    // A stop that shut the link ends the run: the run logged why.
    if (Aborted()) throw TargetError(error, 10);
    TMySQLServer& target = *r.d.target_;
    // The rows the replies left open, looked up by the table's primary key once the old
    // session has ended: a row by a key of its own, which no row sent before may have (all
    // of them printed, for this table alone) nor another of these.
    const std::vector<size_t> at = KeyPlaces(kind, head.empty() && !rows.empty() ? rows[0] : head);
    const bool plain = PlainBytes(r.scriptCharset_);
    const TKeyFingerprints& sentKeys = SentKeys(table, kind);
    const bool printed = plain && !kind.printsLost && kind.printed == first - 1;
    // A key that may equal any makes every key of these rows unsure; one the server numbers
    // anew (a 0 in an AUTO_INCREMENT column) only those of the rows after it.
    std::vector<std::uint64_t> prints(rows.size());
    std::vector<char> renumbered(rows.size(), 0);
    std::map<std::uint64_t, int> sharing;
    bool unsure = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        bool anew = false;
        const std::uint64_t print = KeyPrint(kind, at, head, rows[i], &anew);
        renumbered[i] = plain && anew;
        prints[i] = printed ? print : 0;
        if (prints[i] != 0) ++sharing[prints[i]];
        else if (!renumbered[i] || !printed) unsure = true;
    }
    std::vector<TLostLinkSettlement::TRow> told(outcomes.size());
    bool renumberedBefore = false;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        told[i].outcome = outcomes[i];
        told[i].number = first + std::int64_t(i);
        told[i].own = i < rows.size() && !unsure && !renumberedBefore && prints[i] != 0 && sharing[prints[i]] == 1 &&
                      !sentKeys.MayHold(prints[i]);
        told[i].renumbered = i < rows.size() && renumbered[i];
        renumberedBefore = renumberedBefore || told[i].renumbered;
        if (outcomes[i].kind != TRowWriter::TKind::Unknown || at.empty() || !plain) continue;
        // A plain INSERT's row is the whole statement: its values follow " values ".
        std::string_view row = rows[i];
        if (head.empty()) {
            const size_t v = row.find(" values ");
            row = v == std::string_view::npos ? std::string_view() : row.substr(v + 8);
        }
        const std::vector<std::string_view> literals = TRowWriter::RowLiterals(row, false);
        std::vector<std::string> key;
        for (const size_t p : at) {
            if (p >= literals.size() || Lower(std::string(literals[p])) == "null") {
                key.clear();
                break;
            }
            key.push_back(TRowWriter::PlainLiteral(literals[p], false, r.scriptCharset_));
        }
        told[i].key = std::move(key);
    }
    TLostLinkSettlement::TWhere where;
    where.server = &target;
    where.database = kind.database;
    where.session = session;
    where.table = target.QuoteName(table);
    for (const std::string& k : kind.key) where.keyColumns.push_back(target.QuoteName(k));
    // A statement of many rows into a table that takes it back whole.
    where.whole = rows.size() > 1 && kind.Bulk() &&
                  std::all_of(outcomes.begin(), outcomes.end(), [](const TRowWriter::TOutcome& o) {
                      return o.kind == TRowWriter::TKind::Unknown && !o.commitLost;
                  });
    where.rowsBefore = kind.rowsBefore;
    where.triggers = kind.writes;
    // Rows sent as INSERT DELAYED, these and those answered before: the server writes
    // them after its reply, also after the session has ended, or not at all.
    where.delayed = Delayed(head.empty() && !rows.empty() ? rows[0] : head);
    where.delayedBefore = where.delayed ? kind.delayed : 0;
    const TLostLinkSettlement settled(where, std::move(told), error);
    kind.arrived += settled.Count(TLostLinkSettlement::TEnd::Done) + settled.Count(TLostLinkSettlement::TEnd::Found);
    std::string account = "The link to the target server was lost while rows of table " + table +
                          " went; rows of it that arrived: " + std::to_string(kind.arrived - where.delayedBefore);
    const std::string rest = settled.Account();
    if (!rest.empty()) account += "; " + rest;
    account += ".";
    r.LogLine(false, account);
    if (where.delayedBefore > 0)
        r.LogLine(false, "Rows 1-" + std::to_string(first - 1) +
                             (where.delayedBefore == first - 1
                                  ? std::string()
                                  : " (" + std::to_string(where.delayedBefore) + " of them answered)") +
                             " of table " + table + ": " + TLostLinkSettlement::DelayedAnswered());
    // Each row the link left out or open, in the words every run uses; a run of rows told
    // alike is one line.
    for (size_t i = 0; i < settled.Size();) {
        const std::string& message = settled.Message(i);
        const TLostLinkSettlement::TEnd end = settled.End(i);
        size_t j = i + 1;
        while (j < settled.Size() && settled.Message(j) == message && settled.End(j) == end) ++j;
        if (end != TLostLinkSettlement::TEnd::Done && end != TLostLinkSettlement::TEnd::NotSent &&
            end != TLostLinkSettlement::TEnd::Refused && !message.empty())
            r.LogLine(false, (j - i == 1 ? "Row " + std::to_string(first + std::int64_t(i))
                                         : "Rows " + std::to_string(first + std::int64_t(i)) + "-" +
                                               std::to_string(first + std::int64_t(j - 1))) +
                                 " of table " + table + ": " + message);
        i = j;
    }
    // The statement in flight: the first row whose reply the link took with it.
    size_t inFlight = 0;
    while (inFlight + 1 < outcomes.size() && !outcomes[inFlight].inFlight) ++inFlight;
    const std::string statement = !running.empty() ? running
                                  : rows.empty()    ? std::string(head)
                                                    : std::string(head) + std::string(rows[inFlight]);
    r.LogLine(false, "Got error (" + error + "). With statement: " + Cut(statement));
    throw TargetError(error + "\nWhile executing statement: " + Cut(statement) + "\n" + account, 10);
}

unsigned TMySQLDump::Run::Replay::TargetErrorCode() {
    MYSQL* handle = r_.d.target_->Handle();
    const unsigned code = handle ? MySQLFunctions().mysql_errno(handle) : 0;
    // A connection that timed out or was closed takes no further statement.
    if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST) r_.targetLost_ = true;
    return code;
}

bool TMySQLDump::Run::Replay::LogFailure(const EDatabaseError& e, const std::string& statement) {
    const bool aborted = Aborted();
    // A statement cut off by the end of the run is no error of its own: the run logged
    // why it ended.
    if (!aborted)
        r_.LogLine(false, std::string("Got error (") + e.what() + "). With statement: " + Cut(statement));
    return aborted;
}

TargetError TMySQLDump::Run::Replay::Failure(const EDatabaseError& e,
                                                              const std::string& statement) {
    return TargetError(std::string(e.what()) + "\nWhile executing statement: " + Cut(statement), 10);
}

bool TMySQLDump::Run::Replay::Aborted() {
    std::lock_guard<std::mutex> lock(m_);
    return aborted_;
}

bool TMySQLDump::Run::Replay::LoadBatch(const TargetPiece& piece) {
    Run& r = r_;
    if (r.loadRefused_.load() || Aborted() || !TakesLoad(piece.table)) return false;
    TMySQLServer& target = *r.d.target_;
    r.targetTouched_ = true;
    // LOAD DATA LOCAL skips a row it cannot take with a warning, where an INSERT
    // statement would have failed or warned: a batch is kept only when every row
    // arrived without one, else it is rolled back and its statements run instead.
    bool kept = false, committing = false;
    TServerSession session;
    try {
        BusyTarget busy(r.d);
        session = TMySQLServer::SessionOf(target.Handle());
        target.ExecSQL("set autocommit = 0");
        unsigned warnings = 0;
        const std::uint64_t rows = target.LoadLocalData(piece.loadSql, piece.rows, &warnings);
        if (warnings == 0 && rows == std::uint64_t(piece.rowCount)) {
            committing = true;
            target.ExecSQL("commit");
            committing = false;
            kept = true;
            TableKind& kind = KindOf(piece.table);
            kind.arrived += piece.rowCount;
            kind.sent += piece.rowCount;
            KeepLoadKeys(piece, kind);
        } else {
            target.ExecSQL("rollback");
        }
        target.ExecSQL("set autocommit = 1");
        return kept;
    } catch (const EDatabaseError& e) {
        const unsigned code = TargetErrorCode();
        if (r.targetLost_ && !kept && !Aborted()) {
            // The batch's rows, told by the INSERT statements that carry them: taken back
            // with the transaction the load ran in, or, with the commit's reply lost, in
            // the table all together or not at all.
            std::vector<std::string> statements = SplitChunk(piece.text);
            std::string_view head;
            std::vector<std::string_view> rows;
            bool oneHead = true;
            for (size_t i = 0; i < statements.size(); ++i) {
                std::string_view h;
                InsertRows(statements[i], h, rows);
                if (i == 0) head = h;
                oneHead = oneHead && h == head;
            }
            if (oneHead && !rows.empty()) {
                TableKind& kind = KindOf(piece.table);
                const std::int64_t first = kind.sent + 1;
                kind.sent += std::int64_t(rows.size());
                const TRowWriter::TOutcome outcome =
                    committing ? TRowWriter::TOutcome{TRowWriter::TKind::Unknown, e.what(), true, true, true}
                               : TRowWriter::TOutcome{TRowWriter::TKind::TakenBack, e.what(), false, false, true};
                RowsLinkLost(piece.table, kind, head, rows, std::vector<TRowWriter::TOutcome>(rows.size(), outcome), e.what(),
                             session, first, committing ? std::string("commit") : piece.loadSql);
            }
        }
        if (r.targetLost_) {
            LogFailure(e, piece.loadSql);
            throw Failure(e, piece.loadSql);
        }
        if (!kept && LoadRefusedError(code) && !r.loadRefused_.exchange(true))
            r.LogLine(true, "The target server takes no LOAD DATA LOCAL INFILE; rows are sent "
                            "as INSERT statements");
        try {
            BusyTarget busy(r.d);
            if (!kept) target.ExecSQL("rollback");
            target.ExecSQL("set autocommit = 1");
        } catch (const EDatabaseError&) {
            // The INSERT statements meet the same trouble and report it.
        }
        return kept;
    }
}
