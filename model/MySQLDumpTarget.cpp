// The replay of the script on the target server, in a thread of its own, with LOAD DATA
// batches, and putting the target session back after a failure or a stop.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include <mariadb/errmsg.h>

#include "client/MySQLServer.h"
#include "model/MySQLDumpInternals.h"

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
    TMySQLServer& target = *r.d.target_;
    r.targetTouched_ = true;
    try {
        BusyTarget busy(r.d);
        target.ExecSQL(statement);
    } catch (const EDatabaseError& e) {
        TargetErrorCode();
        const bool aborted = LogFailure(e, statement);
        if (!r.Has(TO::toIgnoreErrors) || aborted || r.targetLost_) throw Failure(e, statement);
    }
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

bool TMySQLDump::Run::Replay::TakesLoad(const std::string& table) {
    const auto known = takesLoad_.find(table);
    if (known != takesLoad_.end()) return known->second;
    TMySQLServer& target = *r_.d.target_;
    bool takes = false;
    try {
        BusyTarget busy(r_.d);
        auto lock = target.LockHandle();
        const std::string name = target.EscapeString(table);
        TMySQLResult result = r_.Query(
            target, "select engine, (select count(*) from information_schema.TRIGGERS where " +
                        InSessionDatabase("EVENT_OBJECT_SCHEMA") + " and EVENT_OBJECT_TABLE = '" + name +
                        "') from information_schema.TABLES where " + InSessionDatabase("TABLE_SCHEMA") +
                        " and TABLE_NAME = '" + name + "'");
        while (MYSQL_ROW row = result.Fetch())
            takes = row[0] && Lower(row[0]) == "innodb" && row[1] && std::string(row[1]) == "0";
    } catch (const EDatabaseError&) {
        // Unknown: the INSERT statements run and report what is wrong.
        takes = false;
    }
    takesLoad_[table] = takes;
    return takes;
}

bool TMySQLDump::Run::Replay::LoadBatch(const TargetPiece& piece) {
    Run& r = r_;
    if (r.loadRefused_.load() || Aborted() || !TakesLoad(piece.table)) return false;
    TMySQLServer& target = *r.d.target_;
    r.targetTouched_ = true;
    // LOAD DATA LOCAL skips a row it cannot take with a warning, where an INSERT
    // statement would have failed or warned: a batch is kept only when every row
    // arrived without one, else it is rolled back and its statements run instead.
    bool kept = false;
    try {
        BusyTarget busy(r.d);
        target.ExecSQL("set autocommit = 0");
        unsigned warnings = 0;
        const std::uint64_t rows = target.LoadLocalData(piece.loadSql, piece.rows, &warnings);
        if (warnings == 0 && rows == std::uint64_t(piece.rowCount)) {
            target.ExecSQL("commit");
            kept = true;
        } else {
            target.ExecSQL("rollback");
        }
        target.ExecSQL("set autocommit = 1");
        return kept;
    } catch (const EDatabaseError& e) {
        const unsigned code = TargetErrorCode();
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
