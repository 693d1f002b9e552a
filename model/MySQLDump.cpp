#include "model/MySQLDump.h"

#include "platform/UserPrompts.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QThread>

#include "client/MySQLServer.h"
#include "client/MySQLLibrary.h"
#include <mariadb/errmsg.h>
#include "model/AdmHelpers.h"
#include "model/ProgramSettings.h"
#include "model/MySQLClasses.h"

namespace {

using TO = TMySQLDumpTrgOption;
using SO = TMySQLDumpSrcOption;

constexpr std::uint32_t NotConnectedVersion = 32100;
constexpr int BatchRows = 1000;
constexpr int BufferLines = 1000;
const std::string Separator = "#----------------------------";

// A confirmed stop unwinds the run; it is no failure.
struct StopSignal {};

// A statement failed on the target. The replay logged it already, so the table steps
// pass it on without a line of their own.
class TargetError : public EDumpError {
public:
    using EDumpError::EDumpError;
};

// Script text waiting for the target, at most; the reading waits beyond it, so memory
// stays flat whatever the speed of either server.
constexpr size_t ReplayQueueBytes = 8u << 20;

constexpr qint64 WriteBehindBytes = 4 << 20;

// Text placed in a comment must not end it: no line break in "#" lines, no "*/" in the
// header block.
std::string CommentText(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    for (size_t p; (p = text.find("*/")) != std::string::npos;) text.insert(p + 1, " ");
    return text;
}

// Statement text in messages and log lines: a few hundred characters, not a whole row.
std::string Cut(const std::string& text, size_t limit = 300) {
    if (text.size() <= limit) return text;
    return text.substr(0, limit) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Position * 100 / Max, rounded to four significant digits, with two decimals.
std::string Percentage(double position, double max) {
    double p = max > 0 ? position * 100.0 / max : 0.0;
    if (p >= 100.0)
        p = std::round(p * 10.0) / 10.0;
    else if (p >= 10.0)
        p = std::round(p * 100.0) / 100.0;
    else
        p = std::round(p * 1000.0) / 1000.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", p);
    return text;
}

// Progress numbers are integers; a larger total is scaled down alike.
void ScaleToInt(std::int64_t& max, std::int64_t& position) {
    while (max > 0x7FFFFFFF) {
        max /= 1024;
        position /= 1024;
    }
}

void AppendHex(std::string& out, const char* data, unsigned long length) {
    static const char digits[] = "0123456789ABCDEF";
    const size_t old = out.size();
    out.resize(old + 2 + 2 * size_t(length));
    char* p = out.data() + old;
    *p++ = '0';
    *p++ = 'x';
    for (unsigned long i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        *p++ = digits[b >> 4];
        *p++ = digits[b & 15];
    }
}

// The escape letter after "\" for each byte that needs one (0: the byte stays), as the
// client library writes them.
struct EscapeTable {
    char letter[256] = {};
    EscapeTable() {
        letter[0] = '0';
        letter['\n'] = 'n';
        letter['\r'] = 'r';
        letter['\\'] = '\\';
        letter['\''] = '\'';
        letter['"'] = '"';
        letter['\032'] = 'Z';
    }
};

// Appends data with each byte the table names written as a backslash and its letter; runs of
// plain bytes are copied whole.
void AppendWithEscapes(std::string& out, const char* data, unsigned long length, const char* letter) {
    const size_t old = out.size();
    out.resize(old + 2 * size_t(length));
    char* p = out.data() + old;
    const char* const end = data + length;
    while (data < end) {
        const char* run = data;
        while (data < end && !letter[static_cast<unsigned char>(*data)]) ++data;
        std::memcpy(p, run, size_t(data - run));
        p += data - run;
        if (data == end) break;
        *p++ = '\\';
        *p++ = letter[static_cast<unsigned char>(*data++)];
    }
    out.resize(size_t(p - out.data()));
}

// Escapes text for a quoted literal.
void AppendEscaped(std::string& out, const char* data, unsigned long length) {
    static const EscapeTable table;
    AppendWithEscapes(out, data, length, table.letter);
}

// The escape letter after "\\" for each byte a LOAD DATA field must not hold bare (0:
// the byte stays): the field and line ends, the escape itself, and NUL.
struct LoadEscapeTable {
    char letter[256] = {};
    LoadEscapeTable() {
        letter[0] = '0';
        letter['\t'] = 't';
        letter['\n'] = 'n';
        letter['\\'] = '\\';
    }
};

// One field of a LOAD DATA row in the default form (tab between fields, "\\" escapes).
void AppendLoadField(std::string& out, const char* data, unsigned long length) {
    static const LoadEscapeTable table;
    AppendWithEscapes(out, data, length, table.letter);
}

// Value texts of some kinds never hold a byte to escape: integers go into a statement
// as they are, numbers with a fraction, dates and times quoted as they are.
enum class PlainText { No, Bare, Quoted };

PlainText PlainKind(int type) {
    switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
        return PlainText::Bare;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_NEWDATE:
        return PlainText::Quoted;
    default:
        return PlainText::No;
    }
}

bool PlainLoadText(int type) { return PlainKind(type) != PlainText::No; }

// Character sets in which the bytes LOAD DATA escapes never occur inside a character.
bool LoadSafeCharset(const std::string& charset) {
    const std::string c = Lower(charset);
    return c.rfind("utf8", 0) == 0 || c == "latin1" || c == "ascii";
}

// Errors of a target that does not take LOAD DATA LOCAL INFILE at all: an old server or
// one with local_infile off (MySQL and MariaDB), or a client that refused.
bool LoadRefusedError(unsigned code) {
    return code == 1148 || code == 4166 || code == 3948 || code == 1235 || code == CR_UNKNOWN_ERROR;
}

// A LOAD DATA batch ends with the INSERT statement that passes either size: each batch
// is a transaction of its own, whose commit waits for the disk, and what is redone as
// INSERT statements when the load cannot be kept. Larger batches were no faster.
constexpr std::int64_t LoadBatchRows = 4 * BatchRows;
constexpr size_t LoadBatchBytes = 1u << 20;

// Marks buffer lines that go to the script file only: the target takes their rows
// through LOAD DATA.
char FileOnlyMark;

std::string Field(MYSQL_ROW row, unsigned long* lengths, int index) {
    if (index < 0 || !row[index]) return {};
    return std::string(row[index], lengths[index]);
}

// The statement listing the status of one table, the name escaped through the connection
// (its character set decides what a quote or backslash is). A server that does not take
// "\" as LIKE's escape may list other tables too, so callers take the row of the name.
std::string TableStatusSql(TMySQLServer& server, const std::string& table) {
    return "show table status like '" + server.EscapeString(LikePatternOf(table)) + "'";
}

// Column positions of a result by name (case-insensitive); -1 when absent.
struct Columns {
    std::vector<std::string> names;
    explicit Columns(TMySQLResult& result) {
        MYSQL_FIELD* fields = MySQLFunctions().mysql_fetch_fields(result.Get());
        for (unsigned i = 0; i < result.NumFields(); ++i)
            names.push_back(Lower(std::string(fields[i].name, fields[i].name_length)));
    }
    int operator[](const std::string& name) const {
        const auto it = std::find(names.begin(), names.end(), Lower(name));
        return it == names.end() ? -1 : int(it - names.begin());
    }
};

// Session settings a script changes while it loads, in the version-comment form the
// server's own dump tool writes, so that other clients load it alike: the character set
// its bytes are in, no renumbering of 0 in auto-increment columns, no checks while tables
// and rows arrive in name order. The old values are kept in user variables and put back
// by RestoreSettings.
std::vector<std::string> SaveAndSetSettings(const std::string& charset) {
    return {
        "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;",
        "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;",
        "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;",
        "/*!40101 SET NAMES " + charset + " */;",
        // TIMESTAMP values travel as UTC text, whatever zone either server runs in.
        "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;",
        "/*!40103 SET TIME_ZONE='+00:00' */;",
        "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;",
        "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;",
        "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;",
    };
}

const std::vector<std::string>& RestoreSettings() {
    static const std::vector<std::string> lines = {
        "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;",
        "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;",
        "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;",
        "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;",
        "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;",
        "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;",
        "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;",
    };
    return lines;
}

// Extra of SHOW COLUMNS for a column the server computes: "VIRTUAL GENERATED", "STORED
// GENERATED", "PERSISTENT" (MariaDB before 10.2), "VIRTUAL". MySQL's
// "DEFAULT_GENERATED" marks an expression default, an ordinary column.
bool IsGeneratedExtra(const std::string& lowerExtra) {
    return lowerExtra.find("virtual") != std::string::npos ||
           lowerExtra.find("persistent") != std::string::npos ||
           lowerExtra.find("stored generated") != std::string::npos;
}

// Engines that take INSERT DELAYED; the others refuse it (InnoDB: 1616).
bool TakesDelayedInsert(const std::string& engine) {
    const std::string e = Lower(engine);
    return e == "myisam" || e == "memory" || e == "heap" || e == "archive";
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

TMySQLDumpUi& MySQLDumpUi() {
    // The program's own boxes unless a caller (a test, a progress window) installs others.
    static TMySQLDumpUi ui{
        [](const std::string& text, int codePage) { ::ShowServerMessage(text, codePage); },
        [](const QString& text) { return ::ConfirmBox(text); }};
    return ui;
}

// ---------------------------------------------------------------------------------------
// The state of one Execute.

class TMySQLDump::Run {
public:
    Run(TMySQLDump& dump, bool processMessages) : d(dump), processMessages_(processMessages) {
        pump_.start();
    }
    ~Run();

    void Setup();
    void Steps();
    void Failed(const std::string& message);
    // Ends a replay still running (after a failure or a stop), then puts the target
    // session's settings back; the script's own last lines do it after a complete run.
    void RestoreTargetSession();
    // Puts the source session's time zone back and ends its snapshot.
    void RestoreSourceSession();
    // The engine's refusal of a target that is the source, logged.
    void RefuseOwnSource();
    void LogLine(bool ok, const std::string& text);
    void Report(const std::string& text, std::int64_t max, std::int64_t position);
    void Pump(bool always = false);
    void CheckStop();

private:
    class Replay;
    // What the replay takes in order: script text, or a batch of rows for LOAD DATA
    // with the INSERT statements that carry the same rows.
    struct TargetPiece {
        std::string text;       // script text; for a batch its INSERT statements
        std::string rows;       // a batch's rows in LOAD DATA form
        std::string loadSql;    // the LOAD DATA statement of a batch
        std::string table;
        std::int64_t rowCount = 0;
        size_t Size() const { return text.size() + rows.size(); }
        static TargetPiece Script(std::string text) {
            TargetPiece piece;
            piece.text = std::move(text);
            return piece;
        }
    };
    bool Has(TO o) const { return ::Has(d.trgOptions_, o); }
    bool Has(SO o) const { return ::Has(d.srcOptions_, o); }
    void Add(const std::string& line) { buffer_.Add(line); }
    void Flush();
    // Appends the buffer as one chunk to the script and hands the target what it has
    // not taken yet.
    void WriteOut();
    // Asks the disk to write what the script holds so far, a few megabytes at a time.
    void WriteBehind(qint64 written);
    // Appends the buffer's entries from index from, each followed by CR LF; file-only
    // entries only when fileOnly.
    void AppendLines(std::string& out, int from, bool fileOnly);
    // The buffer's lines the target has not taken yet, file-only lines left out.
    std::string TargetText();
    void OpenScript();

    void Start();
    void UtcSource();
    void OpenServer(TMySQLServer& server, const std::string& label);
    void Header();
    void FlushLogs();
    void LockTables();
    void UnlockTables();
    void DumpTables();
    void Structure(const std::string& table, bool isView);
    void RebuiltDefinition(const std::string& table);
    void Records(const std::string& table);
    void Trailer();
    void CreateTargetDatabase();
    std::vector<std::pair<std::string, bool>> ColumnsOf(const std::string& table);
    std::string InsertWord(const std::string& table);
    std::string OversizedRowMessage(const std::string& table, MYSQL_ROW row, unsigned long* lengths,
                                    MYSQL_FIELD* fields, unsigned count, std::int64_t size,
                                    std::int64_t limit);
    void SaveScript();
    // Hands one piece to the replay on the target, which starts with the first one.
    void ToTarget(TargetPiece piece);
    // Whether the rows of a result can go to the target through LOAD DATA.
    bool LoadsRows(MYSQL_FIELD* fields, unsigned count) const;
    void RunOnTarget();
    std::set<std::string> ViewNames();
    std::int64_t RowCount(const std::string& table);
    std::int64_t MaxStatementSize();
    TMySQLResult Query(TMySQLServer& server, const std::string& sql);

    TMySQLDump& d;
    bool processMessages_;
    TStringList buffer_;
    std::string chunk_;  // the text of the chunk being written
    std::unique_ptr<Replay> replay_;      // runs the chunks on the target as they come
    std::unique_ptr<QSaveFile> script_;   // written as the run goes, kept on success
    std::unique_ptr<QFile> log_;
    std::mutex logMutex_;                 // the replay logs its failures from its thread
    TMySQLServer* quoteServer_ = nullptr;
    std::string insertWord_;
    std::map<std::string, std::string> engines_;  // table -> engine, from the table status
    bool delayedNoted_ = false;
    std::string createDatabaseLine_;  // the script's CREATE DATABASE, made on the target already
    bool targetTouched_ = false;      // a statement of the script ran on the target
    bool targetLost_ = false;         // the target connection timed out or was closed
    std::string sourceTimeZone_;      // the source session's zone before the run
    bool snapshot_ = false;           // the source reads inside one consistent snapshot
    std::vector<std::string> keyColumns_;  // primary-key columns of the table being read
    std::int64_t rowInTable_ = 0;
    std::int64_t rowCounter_ = 0;
    std::int64_t total_ = 0;
    QElapsedTimer pump_;
    std::string lastProgress_;
    std::int64_t lastProgressKey_ = -1;
    bool writeTimeoutSet_ = false;
    std::int64_t maxStatement_ = 0;                       // taken once, before any replay
    std::uint32_t targetVersion_ = NotConnectedVersion;  // likewise
    bool loadReady_ = false;           // the target connection can be fed LOAD DATA rows
    std::atomic<bool> loadRefused_{false};  // the target refused LOAD DATA LOCAL INFILE
    std::string scriptCharset_;        // the character set of the script's bytes
    int targetSent_ = 0;               // buffer lines the target has taken already
    bool fileOnly_ = false;            // the buffer holds file-only lines
    int extraLines_ = 0;               // lines of the buffer's entries beyond one each
    qint64 scriptWritten_ = 0;         // bytes of the script written
    qint64 scriptStarted_ = 0;         // of which the disk was asked to write
};

// Runs the script's chunks on the target in a thread of its own while the run reads the
// next ones. Only the run's thread reports progress, asks about a stop and shows boxes;
// the replay sends statements and logs their failures.
class TMySQLDump::Run::Replay {
public:
    explicit Replay(Run& run) : r_(run), thread_([this] { Work(); }) {}
    ~Replay() { Abort(); }

    // Queues a piece; waits while the queue is full, letting events run and a stop be
    // asked. Raises the failure of a statement that ended the replay.
    void Push(TargetPiece piece);
    // After the last chunk: waits for the target to run everything, reporting progress.
    void Finish(const std::string& hostText);
    // Ends the replay after the statement under way; one the target does not answer
    // within a second is cut off by closing the connection.
    void Abort();

private:
    void Work();
    void RaiseFailure();  // with the lock held
    void RunStatement(const std::string& statement);
    // Loads a batch in one transaction and keeps it only when every row arrived without
    // a warning; false when the batch is to run as its INSERT statements instead.
    bool LoadBatch(const TargetPiece& piece);
    // InnoDB tables without triggers: a load can be rolled back without a trace.
    bool TakesLoad(const std::string& table);
    bool Aborted();
    // The target's error number of the failed statement; a lost connection is marked.
    unsigned TargetErrorCode();
    // Logs the failed statement unless the run was ended under it; whether it was.
    bool LogFailure(const EDatabaseError& e, const std::string& statement);
    static TargetError Failure(const EDatabaseError& e, const std::string& statement);

    Run& r_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<TargetPiece> pieces_;
    size_t queued_ = 0;        // bytes in pieces_
    std::map<std::string, bool> takesLoad_;  // table -> TakesLoad, asked once
    std::int64_t total_ = 0;   // bytes of every chunk handed over
    std::atomic<std::int64_t> sent_{0};
    bool closed_ = false;      // no further chunk comes
    bool aborted_ = false;
    bool done_ = false;
    bool failed_ = false;
    std::string failure_;      // the message of the statement that ended the replay
    std::thread thread_;       // last: starts once the rest is built
};

TMySQLDump::Run::~Run() {
    replay_.reset();
    RestoreSourceSession();
    buffer_.OnChange = nullptr;
    if (log_) log_->close();
}

void TMySQLDump::Run::LogLine(bool ok, const std::string& text) {
    if (!log_) return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    std::string line = ok ? "OK " : "ER ";
    line += stamp.toStdString();
    line += " -> ";
    line += Cut(text, 500);
    line += "\r\n";
    std::lock_guard<std::mutex> lock(logMutex_);
    log_->write(line.data(), qint64(line.size()));
}

void TMySQLDump::Run::Pump(bool always) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    // Window messages run about every 50 ms, not once a row.
    if (!always && pump_.elapsed() < 50) return;
    // Callers on the main thread hold a TRunInputGuard: only their progress window's
    // Cancel or Stop takes input meanwhile.
    QCoreApplication::processEvents();
    pump_.restart();
}

void TMySQLDump::Run::Report(const std::string& text, std::int64_t max, std::int64_t position) {
    if (d.OnProgress) {
        ScaleToInt(max, position);
        d.OnProgress(text, int(max), int(position));
    }
    Pump();
}

void TMySQLDump::Run::CheckStop() {
    if (d.AskStop()) throw StopSignal{};
}

void TMySQLDump::Run::Failed(const std::string& message) {
    Report("Finished-Unsuccessfully", 100, 100);
    LogLine(false, "Dump failed. With message: " + message);
}

void TMySQLDump::Run::Setup() {
    if (Has(TO::toLogToFile)) {
        log_ = std::make_unique<QFile>(QString::fromStdString(d.logFileName_));
        if (!log_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const std::string reason = log_->errorString().toStdString();
            log_.reset();
            throw EFCreateError("Cannot create file \"" + d.logFileName_ + "\". " + reason);
        }
    }
    // The script file is written directly and the target takes each chunk from memory
    // as it is made: no temporary file is needed.
    buffer_.OnChange = [this](TStringList&) { Flush(); };
}

void TMySQLDump::Run::OpenScript() {
    if (!Has(TO::toDumpToFile)) return;
    // The old script stays until the new one is complete.
    script_ = std::make_unique<QSaveFile>(d.fileName_);
    if (!script_->open(QIODevice::WriteOnly)) {
        const std::string message = "Cannot create file \"" + d.fileName_.toStdString() + "\". " +
                                    script_->errorString().toStdString();
        script_.reset();
        LogLine(false, "Saving dump script file: " + message);
        throw EFCreateError(message);
    }
}

void TMySQLDump::Run::AppendLines(std::string& out, int from, bool fileOnly) {
    size_t size = 0;
    for (int i = from; i < buffer_.Count(); ++i) size += buffer_[i].size() + 2;
    out.reserve(out.size() + size + 2);
    for (int i = from; i < buffer_.Count(); ++i) {
        if (!fileOnly && fileOnly_ && buffer_.Objects(i) == &FileOnlyMark) continue;
        out += buffer_[i];
        out += "\r\n";
    }
}

std::string TMySQLDump::Run::TargetText() {
    std::string text;
    AppendLines(text, targetSent_, false);
    targetSent_ = buffer_.Count();
    return text;
}

void TMySQLDump::Run::WriteOut() {
    const bool toTarget = Has(TO::toDumpToServer);
    // The target takes the same text unless part of it was taken already or is the
    // file's only.
    const bool sameText = targetSent_ == 0 && !fileOnly_;
    // The chunk's text is built in storage kept across chunks: a new block of a few
    // hundred kilobytes per chunk would be handed back to the system and faulted in
    // again every time.
    std::string& text = chunk_;
    text.clear();
    if (script_ || (toTarget && sameText)) AppendLines(text, 0, true);
    std::string targetText;
    if (toTarget && !sameText) targetText = TargetText();
    if (script_) {
        // Each chunk ends with an empty line, as the script always showed.
        text += "\r\n";
        if (script_->write(text.data(), qint64(text.size())) != qint64(text.size())) {
            const std::string message = "Stream write error: " + script_->errorString().toStdString();
            LogLine(false, "Saving dump script file: " + message);
            throw EWriteError(message);
        }
        WriteBehind(qint64(text.size()));
    }
    targetSent_ = 0;
    fileOnly_ = false;
    extraLines_ = 0;
    // The target keeps its text until it ran; the chunk storage is made anew then.
    if (toTarget) ToTarget(TargetPiece::Script(sameText ? std::move(chunk_) : std::move(targetText)));
}

void TMySQLDump::Run::WriteBehind(qint64 written) {
    scriptWritten_ += written;
    if (scriptWritten_ - scriptStarted_ < WriteBehindBytes) return;
    // The disk starts on what is written while the rows are still read, so the sync
    // before the script replaces the old one waits only for the last part.
    if (!script_->flush()) return;  // the next write or the commit reports it
    const int fd = script_->handle();
    if (fd >= 0)
        ::sync_file_range(fd, scriptStarted_, scriptWritten_ - scriptStarted_, SYNC_FILE_RANGE_WRITE);
    scriptStarted_ = scriptWritten_;
}

void TMySQLDump::Run::Flush() {
    if (buffer_.Count() + extraLines_ <= BufferLines) return;
    WriteOut();
    // The change report of emptying finds an empty buffer and writes nothing.
    buffer_.Clear();
}

TMySQLResult TMySQLDump::Run::Query(TMySQLServer& server, const std::string& sql) {
    server.CheckConnected();
    MYSQL* handle = server.Handle();
    if (!handle) throw EDatabaseError("The server is not connected.");
    server.SendQuery(handle, sql);
    TMySQLResult result = TMySQLResult::Use(handle, server.IntVer());
    if (!result) throw EDatabaseError("The statement gave no result: " + sql);
    return result;
}

void TMySQLDump::Run::Steps() {
    auto step = [this](auto fn) {
        (this->*fn)();
        if (d.Stopped()) {
            Report("Finished-Stopped before completion", 0, 0);
            LogLine(false, "Terminated by user");
            throw StopSignal{};
        }
    };
    step(&Run::Start);
    if (Has(SO::soFlushLogs)) step(&Run::FlushLogs);
    if (Has(SO::soLockTables)) step(&Run::LockTables);
    step(&Run::DumpTables);
    if (Has(SO::soLockTables)) step(&Run::UnlockTables);
    Trailer();
    // The rest of the buffer is the last chunk, even when it is empty.
    WriteOut();
    buffer_.OnChange = nullptr;
    buffer_.Clear();
    if (Has(TO::toDumpToFile)) step(&Run::SaveScript);
    if (Has(TO::toDumpToServer)) step(&Run::RunOnTarget);
    Report("Finished-Successfully", 100, 100);
    LogLine(true, "Dump completed successfully.");
}

// ---------------------------------------------------------------------------------------
// Start

void TMySQLDump::Run::OpenServer(TMySQLServer& server, const std::string& label) {
    // Names are quoted against the reserved words; without loaded settings the built-in
    // list stands in, or a column named like a keyword would break the script.
    if (server.ReservedWords().Count() == 0)
        server.SetReservedWords(KeywordList.Count() ? KeywordList : DefaultReservedWords());
    try {
        server.Open();
        if (!server.Connected()) throw EDatabaseError("Could not connect to " + server.Host());
    } catch (const EDatabaseError& e) {
        LogLine(false, label + server.Host() + " with message: " + e.what());
        throw;
    } catch (const std::exception& e) {
        LogLine(false, e.what());
        throw;
    }
    LogLine(true, label + server.Host());
}

void TMySQLDump::Run::Start() {
    d.SetStopped(false);
    Report("Starting backup...", 100, 0);
    LogLine(true, "MySQL database backup started");
    OpenScript();
    d.PrepareConnection(*d.source_);
    d.PrepareConnection(*d.target_);
    OpenServer(*d.source_, "Connect to Source Server ");
    UtcSource();
    quoteServer_ = d.source_.get();
    if (Has(TO::toDumpToServer)) {
        if (Has(TO::toCreateDatabase)) {
            CreateTargetDatabase();
        } else {
            OpenServer(*d.target_, "Connect to Target Server ");
            RefuseOwnSource();
        }
        quoteServer_ = d.target_.get();
    }
    // The replay owns the target connection from its first chunk on: what the reading
    // needs of the target is taken now.
    targetVersion_ = d.target_->Connected() ? d.target_->IntVer() : NotConnectedVersion;
    if (Has(TO::toDumpToServer)) MaxStatementSize();
    Header();
    insertWord_ = Has(TO::toDelayedInsert) ? "delayed" : "";
    // LOAD DATA names the character set of its bytes since MySQL 5.0.38.
    loadReady_ = Has(TO::toDumpToServer) && d.loadDataLocal_ && d.target_->LocalDataReady() &&
                 targetVersion_ >= 50100 && LoadSafeCharset(scriptCharset_);
}

// TIMESTAMP values are read as UTC text, which the script's own zone setting matches.
void TMySQLDump::Run::UtcSource() {
    TMySQLServer& source = *d.source_;
    if (source.IntVer() < 40103) return;
    {
        auto lock = source.LockHandle();
        TMySQLResult result = Query(source, "select @@session.time_zone");
        while (MYSQL_ROW row = result.Fetch())
            if (row[0]) sourceTimeZone_ = row[0];
    }
    source.ExecSQL("set session time_zone = '+00:00'");
}

void TMySQLDump::Run::RestoreSourceSession() {
    TMySQLServer& source = *d.source_;
    if (!source.Connected()) return;
    try {
        if (snapshot_) source.ExecSQL("commit");
        if (!sourceTimeZone_.empty())
            source.ExecSQL("set session time_zone = '" + source.EscapeString(sourceTimeZone_) + "'");
    } catch (const std::exception&) {
        // A connection that broke keeps nothing to put back.
    }
    snapshot_ = false;
    sourceTimeZone_.clear();
}

void TMySQLDump::Run::RefuseOwnSource() {
    try {
        d.RefuseOwnSource();
    } catch (const EDumpError& e) {
        LogLine(false, e.what());
        throw;
    }
}

// The database to create does not exist yet, so the target connects without one,
// creates it and then uses it.
void TMySQLDump::Run::CreateTargetDatabase() {
    TMySQLServer& target = *d.target_;
    const std::string name = d.targetDatabase_.empty() ? target.DatabaseName() : d.targetDatabase_;
    if (!target.Connected()) target.SetDatabaseName("");
    OpenServer(target, "Connect to Target Server ");
    RefuseOwnSource();
    if (name.empty()) return;
    // A run that drops its tables replaces what is there; any other run stops at a
    // database that exists.
    const std::string sql = std::string(Has(TO::toDropTables) ? "create database if not exists "
                                                              : "create database ") +
                            ServerQuoteName(&target, name);
    try {
        target.ExecSQL(sql);
        target.SetDatabaseName(name);
    } catch (const std::exception& e) {
        LogLine(false, "Create database " + name + " on Target Server: " + e.what());
        throw;
    }
    LogLine(true, "Create database " + name + " on Target Server");
}

void TMySQLDump::Run::Header() {
    TMySQLServer& s = *d.source_;
    TMySQLServer& t = *d.target_;
    buffer_.BeginUpdate();
    Add("/*");
    Add("MySQL Backup");
    Add(CommentText("Source Host:           " + s.Host()));
    Add(CommentText("Source Server Version: " + s.ServerVersion()));
    Add(CommentText("Source Database:       " + s.DatabaseName()));
    if (Has(TO::toDumpToServer) && t.Connected()) {
        Add(CommentText("Target Host:           " + t.Host()));
        Add(CommentText("Target Server Version: " + t.ServerVersion()));
        Add(CommentText("Target Database:       " + d.targetDatabase_));
    }
    Add("Date:                  " + QDateTime::currentDateTime()
                                        .toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"))
                                        .toStdString());
    Add("*/");
    Add("");
    // The script's bytes are in the source connection's character set.
    const char* charset = nullptr;
    if (MYSQL* handle = s.Handle()) charset = MySQLFunctions().mysql_character_set_name(handle);
    scriptCharset_ = charset && *charset ? charset : TMySQLServer::CharsetForCodepage(s.Codepage());
    for (const std::string& line : SaveAndSetSettings(scriptCharset_)) Add(line);
    // The name is quoted: an unquoted name with a blank or a reserved word would fail.
    if (Has(TO::toCreateDatabase) && !d.targetDatabase_.empty()) {
        createDatabaseLine_ = std::string(Has(TO::toDropTables) ? "create database if not exists "
                                                                : "create database ") +
                              ServerQuoteName(quoteServer_, d.targetDatabase_) + " ;";
        Add(createDatabaseLine_);
    }
    if (!d.targetDatabase_.empty() && Has(TO::toDumpToFile))
        Add("use " + ServerQuoteName(quoteServer_, d.targetDatabase_) + " ;");
    buffer_.EndUpdate();
}

void TMySQLDump::Run::Trailer() {
    buffer_.BeginUpdate();
    Add("");
    for (const std::string& line : RestoreSettings()) Add(line);
    buffer_.EndUpdate();
}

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
// Source logs and locks

void TMySQLDump::Run::FlushLogs() {
    Report("Flushing Source Server Logs...", 100, 0);
    try {
        d.source_->ExecSQL("flush logs");
    } catch (const std::exception& e) {
        LogLine(false, std::string("Flush Source Server Logs: ") + e.what());
        throw;
    }
    LogLine(true, "Flush Source Server Logs");
}

void TMySQLDump::Run::LockTables() {
    Report("Locking Source Tables for reading...", 100, 0);
    std::string list;
    // Only a run that writes table definitions locks (as it always did).
    if (Has(TO::toCreateTables))
        for (int i = 0; i < d.tables_.Count(); ++i)
            list += ServerQuoteName(d.source_.get(), d.tables_[i]) + " READ, ";
    if (list.empty()) return;
    list.resize(list.size() - 2);
    try {
        d.source_->ExecSQL("lock tables " + list + ";");
    } catch (const std::exception& e) {
        LogLine(false, std::string("Lock Source Server tables for read: ") + e.what());
        throw;
    }
    LogLine(true, "Lock Source Server tables for read");
    if (processMessages_) Pump();
}

void TMySQLDump::Run::UnlockTables() {
    try {
        d.source_->ExecSQL("unlock tables");
    } catch (const std::exception& e) {
        LogLine(false, std::string("Unlock Source Server tables for read: ") + e.what());
        throw;
    }
    LogLine(true, "Unlock Source Server tables for read");
}

// ---------------------------------------------------------------------------------------
// Tables

std::set<std::string> TMySQLDump::Run::ViewNames() {
    std::set<std::string> views;
    if (d.source_->IntVer() < 50002) return views;
    auto lock = d.source_->LockHandle();
    TMySQLResult result = Query(*d.source_, "show full tables");
    while (MYSQL_ROW row = result.Fetch()) {
        unsigned long* lengths = result.Lengths();
        if (result.NumFields() >= 2 && Lower(Field(row, lengths, 1)) == "view")
            views.insert(Field(row, lengths, 0));
    }
    return views;
}

std::int64_t TMySQLDump::Run::RowCount(const std::string& table) {
    TMySQLServer& source = *d.source_;
    auto lock = source.LockHandle();
    // The total only drives the progress. Counting reads a whole InnoDB table, which
    // took as long as a quarter of the dump; the table status has the engine's count
    // (exact for MyISAM and Aria, close for InnoDB).
    if (source.IntVer() >= 32300) {
        TMySQLResult result = Query(source, TableStatusSql(source, table));
        const Columns c(result);
        std::int64_t rows = -1;
        while (MYSQL_ROW row = result.Fetch()) {
            unsigned long* len = result.Lengths();
            if (Field(row, len, c["Name"]) != table) continue;
            const std::string engine = Field(row, len, c["Engine"] >= 0 ? c["Engine"] : c["Type"]);
            if (!engine.empty()) engines_[table] = engine;
            if (c["Rows"] >= 0 && row[c["Rows"]]) rows = std::atoll(row[c["Rows"]]);
        }
        if (rows >= 0) return rows;
    }
    TMySQLResult result = Query(source, "select count(1) from " + ServerQuoteName(&source, table));
    std::int64_t rows = 0;
    while (MYSQL_ROW row = result.Fetch())
        if (row[0]) rows += std::atoll(row[0]);
    return rows;
}

void TMySQLDump::Run::DumpTables() {
    const std::set<std::string> views = ViewNames();
    // Views are written after every table, since they read them.
    std::vector<std::pair<std::string, bool>> order;
    for (int i = 0; i < d.tables_.Count(); ++i)
        if (!views.count(d.tables_[i])) order.emplace_back(d.tables_[i], false);
    for (int i = 0; i < d.tables_.Count(); ++i)
        if (views.count(d.tables_[i])) order.emplace_back(d.tables_[i], true);

    total_ = 0;
    if (Has(TO::toCreateRecords)) {
        for (const auto& [table, isView] : order) {
            if (!isView) total_ += RowCount(table);
        }
    }
    // Unlocked tables of a live database are read at one moment: InnoDB tables inside
    // one consistent snapshot.
    if (Has(TO::toCreateRecords) && !Has(SO::soLockTables) && d.source_->IntVer() >= 40101) {
        TMySQLServer& source = *d.source_;
        source.ExecSQL("set transaction isolation level repeatable read");
        source.ExecSQL("start transaction with consistent snapshot");
        snapshot_ = true;
        LogLine(true, "Reading InnoDB tables in one consistent snapshot");
    }

    for (const auto& [table, isView] : order) {
        try {
            Structure(table, isView);
        } catch (const StopSignal&) {
            throw;
        } catch (const TargetError&) {
            throw;
        } catch (const std::exception& e) {
            LogLine(false, "Get table structure for " + table + ": " + e.what());
            throw;
        }
        if (d.Stopped()) return;
        LogLine(true, "Get table structure for: " + table);
        if (isView) continue;  // a view's rows are its tables' rows
        try {
            Records(table);
        } catch (const StopSignal&) {
            throw;
        } catch (const TargetError&) {
            throw;
        } catch (const std::exception& e) {
            LogLine(false, "Get table data for " + table + ": " + e.what());
            throw;
        }
        if (d.Stopped()) return;
        LogLine(true, "Get table data for: " + table);
    }
}

void TMySQLDump::Run::Structure(const std::string& table, bool isView) {
    if (!Has(TO::toCreateTables)) return;
    TMySQLServer& source = *d.source_;
    const std::string quoted = ServerQuoteName(quoteServer_, table);
    buffer_.BeginUpdate();
    Add(Separator);
    Add(CommentText("# Table structure for " + table));
    Add(Separator);
    if (Has(TO::toDropTables))
        Add((isView ? "drop view if exists " : "drop table if exists ") + quoted + ";");
    buffer_.EndUpdate();
    if (processMessages_) Pump();
    CheckStop();

    const std::uint32_t S = source.IntVer();
    const std::uint32_t T = targetVersion_;
    // A target of the source's version or newer understands the server's own text; only
    // an older one gets a definition rebuilt from the column and index lists.
    const bool serverMade = (T == NotConnectedVersion && S >= 32352) ||
                            (T != NotConnectedVersion && T >= 32352 && T >= S && S >= 32320);
    if (serverMade || isView) {
        std::string text = source.GetCreateTable(table);
        if (text.empty()) throw EDatabaseError("No definition was returned for " + table);
        Add(text + ";");
        return;
    }
    RebuiltDefinition(table);
}

void TMySQLDump::Run::RebuiltDefinition(const std::string& table) {
    TMySQLServer& source = *d.source_;
    const std::uint32_t S = source.IntVer();
    std::vector<std::string> lines;
    // Expressions of generated columns (information_schema has them since MySQL 5.7 and
    // MariaDB 10.2); SHOW COLUMNS only marks the columns.
    std::map<std::string, std::string> expressions;
    if (S >= 50700) {
        try {
            auto lock = source.LockHandle();
            TMySQLResult result = Query(
                source, "select COLUMN_NAME, GENERATION_EXPRESSION from information_schema.COLUMNS "
                        "where TABLE_SCHEMA = database() and TABLE_NAME = '" +
                            source.EscapeString(table) + "' and GENERATION_EXPRESSION is not null "
                            "and GENERATION_EXPRESSION <> ''");
            while (MYSQL_ROW row = result.Fetch()) {
                unsigned long* len = result.Lengths();
                expressions[Field(row, len, 0)] = Field(row, len, 1);
            }
        } catch (const EDatabaseError&) {
            // A server without the column: no generated columns to rebuild.
        }
    }
    {
        auto lock = source.LockHandle();
        // The full list names each column's collation; without it text columns would take
        // the target database's character set and refuse or mangle their text.
        const bool collations = S >= 40100 && quoteServer_->IntVer() >= 40100;
        TMySQLResult result = Query(source, std::string(collations ? "show full columns from "
                                                                   : "show columns from ") +
                                                ServerQuoteName(&source, table));
        const Columns c(result);
        const int iField = c["Field"], iType = c["Type"], iNull = c["Null"],
                  iDefault = c["Default"], iExtra = c["Extra"], iCollation = c["Collation"];
        while (MYSQL_ROW row = result.Fetch()) {
            unsigned long* len = result.Lengths();
            const std::string name = Field(row, len, iField);
            std::string line = "   " + ServerQuoteName(quoteServer_, name) + " " + Field(row, len, iType);
            const std::string collation = collations ? Field(row, len, iCollation) : std::string();
            if (!collation.empty()) line += " collate " + collation;
            const std::string extra = Lower(Field(row, len, iExtra));
            const auto expression = expressions.find(name);
            if (IsGeneratedExtra(extra) && expression != expressions.end()) {
                const bool stored = extra.find("stored") != std::string::npos ||
                                    extra.find("persistent") != std::string::npos;
                lines.push_back(line + " as (" + expression->second + ")" +
                                (stored ? " stored," : " virtual,"));
                continue;
            }
            std::string nullText = Field(row, len, iNull);
            for (char& ch : nullText) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            if (nullText != "YES") line += " not null";
            const std::string def = Field(row, len, iDefault);
            if (!def.empty()) {
                // Newer servers list expression defaults such as current_timestamp();
                // quoting them would store the text instead.
                const std::string lowerDef = Lower(def);
                const bool expression = lowerDef == "current_timestamp" ||
                                        (def.size() > 2 && def.back() == ')' &&
                                         def.find('(') != std::string::npos &&
                                         std::isalpha(static_cast<unsigned char>(def[0])));
                if (expression)
                    line += " default " + def;
                else
                    line += " default '" + source.EscapeString(def) + "'";
            }
            if (extra.find("auto_increment") != std::string::npos) line += " auto_increment";
            const size_t onUpdate = extra.find("on update ");
            if (onUpdate != std::string::npos) line += " " + extra.substr(onUpdate);
            lines.push_back(line + ",");
        }
    }
    if (lines.empty()) return;
    size_t lastKeyOrColumn = lines.size() - 1;
    {
        auto lock = source.LockHandle();
        TMySQLResult result = Query(source, "show index from " + ServerQuoteName(&source, table));
        const Columns c(result);
        const int iKey = c["Key_name"], iColumn = c["Column_name"], iSub = c["Sub_part"],
                  iNonUnique = c["Non_unique"], iComment = c["Comment"],
                  iIndexType = c["Index_type"];
        std::string current, keyName;
        auto close = [&] {
            if (!current.empty()) lines.push_back(current + "),");
            current.clear();
        };
        while (MYSQL_ROW row = result.Fetch()) {
            unsigned long* len = result.Lengths();
            const std::string name = Field(row, len, iKey);
            const std::string column = ServerQuoteName(quoteServer_, Field(row, len, iColumn));
            if (current.empty() || name != keyName) {
                close();
                keyName = name;
                const std::string quotedKey = ServerQuoteName(quoteServer_, name);
                const bool fulltext = Lower(Field(row, len, iComment)) == "fulltext" ||
                                      Lower(Field(row, len, iIndexType)) == "fulltext";
                if (Lower(name) == "primary")
                    current = "   primary key (" + column;
                else if (fulltext)
                    current = "   fulltext " + quotedKey + " (" + column;
                else if (Field(row, len, iNonUnique) == "1")
                    current = "   index " + quotedKey + " (" + column;
                else
                    current = "   unique " + quotedKey + " (" + column;
            } else {
                current += ", " + column;
            }
            const std::string sub = Field(row, len, iSub);
            if (!sub.empty()) current += "(" + sub + ")";
        }
        close();
    }
    lastKeyOrColumn = lines.size() - 1;
    lines[lastKeyOrColumn].back() = ')';

    std::string options;
    if (S > 32300 && Has(TO::toTableCreateOptions)) {
        auto lock = source.LockHandle();
        TMySQLResult result = Query(source, TableStatusSql(source, table));
        const Columns c(result);
        while (MYSQL_ROW row = result.Fetch()) {
            unsigned long* len = result.Lengths();
            if (Field(row, len, c["Name"]) != table) continue;
            std::string engine = Field(row, len, c["Type"]);
            if (engine.empty()) engine = Field(row, len, c["Engine"]);
            const std::string createOptions = Lower(Field(row, len, c["Create_options"]));
            const std::string comment = Field(row, len, c["Comment"]);
            // "type=" left the servers with 5.5; "engine=" is known since 4.0.18.
            if (!engine.empty())
                options = (quoteServer_->IntVer() >= 40018 ? "   engine=" : "   type=") + engine;
            if (createOptions.find("checksum") != std::string::npos) options += " checksum=1";
            if (createOptions.find("pack_keys") != std::string::npos) options += " pack_keys=1";
            if (createOptions.find("delay_key_write") != std::string::npos)
                options += " delay_key_write=1";
            if (!comment.empty()) options += " comment='" + source.EscapeString(comment) + "'";
        }
    }
    buffer_.BeginUpdate();
    Add("create table " + ServerQuoteName(quoteServer_, table) + " (");
    for (size_t i = 0; i + 1 < lines.size(); ++i) Add(lines[i]);
    if (options.empty()) {
        Add(lines.back() + ";");
    } else {
        Add(lines.back());
        Add(options + ";");
    }
    Add("");
    buffer_.EndUpdate();
}

// The columns of a table in order, each with whether the server computes it.
std::vector<std::pair<std::string, bool>> TMySQLDump::Run::ColumnsOf(const std::string& table) {
    TMySQLServer& source = *d.source_;
    std::vector<std::pair<std::string, bool>> columns;
    auto lock = source.LockHandle();
    TMySQLResult result = Query(source, "show columns from " + ServerQuoteName(&source, table));
    const Columns c(result);
    const int iField = c["Field"], iExtra = c["Extra"], iKey = c["Key"];
    keyColumns_.clear();
    while (MYSQL_ROW row = result.Fetch()) {
        unsigned long* len = result.Lengths();
        columns.emplace_back(Field(row, len, iField), IsGeneratedExtra(Lower(Field(row, len, iExtra))));
        if (Field(row, len, iKey) == "PRI") keyColumns_.push_back(columns.back().first);
    }
    return columns;
}

// Names the table, the row's key (or its place) and both sizes.
std::string TMySQLDump::Run::OversizedRowMessage(const std::string& table, MYSQL_ROW row,
                                                 unsigned long* lengths, MYSQL_FIELD* fields,
                                                 unsigned count, std::int64_t size,
                                                 std::int64_t limit) {
    std::string key;
    for (const std::string& column : keyColumns_) {
        for (unsigned i = 0; i < count; ++i) {
            if (std::string(fields[i].name, fields[i].name_length) != column) continue;
            if (!key.empty()) key += ", ";
            key += column + "=" + (row[i] ? Cut(std::string(row[i], lengths[i]), 60) : "NULL");
        }
    }
    if (key.empty()) key = "number " + std::to_string(rowInTable_);
    return "The row " + key + " of table " + table + " needs a statement of " +
           std::to_string(size) + " bytes; the target server takes at most " +
           std::to_string(limit) + " bytes (max_allowed_packet).";
}

// "delayed" only for tables whose engine takes it; the others get a plain INSERT, which
// the log tells once.
std::string TMySQLDump::Run::InsertWord(const std::string& table) {
    if (insertWord_.empty()) return insertWord_;
    const auto it = engines_.find(table);
    if (it != engines_.end() && TakesDelayedInsert(it->second)) return insertWord_;
    if (!delayedNoted_) {
        delayedNoted_ = true;
        LogLine(true, "INSERT DELAYED is written only for MyISAM, MEMORY and ARCHIVE tables; "
                      "the others get plain INSERT statements");
    }
    return {};
}

std::int64_t TMySQLDump::Run::MaxStatementSize() {
    if (maxStatement_ > 0) return maxStatement_;
    TMySQLServer& server =
        Has(TO::toDumpToServer) && d.target_->Connected() ? *d.target_ : *d.source_;
    std::int64_t size = 0;
    auto lock = server.LockHandle();
    TMySQLResult result = Query(server, "show variables like 'max_allowed_packet'");
    while (MYSQL_ROW row = result.Fetch())
        if (result.NumFields() >= 2 && row[1]) size = std::atoll(row[1]);
    if (size <= 0) size = 1 << 20;
    // Room for the packet header and for the line ends that replay turns into blanks.
    maxStatement_ = std::max<std::int64_t>(size - 1024, 4096);
    return maxStatement_;
}

void TMySQLDump::Run::Records(const std::string& table) {
    if (!Has(TO::toCreateRecords)) return;
    TMySQLServer& source = *d.source_;
    // The target's packet limit bounds every statement sent to it.
    const std::int64_t maxStatement =
        Has(TO::toExtendedInsert) || Has(TO::toDumpToServer) ? MaxStatementSize() : 0;
    const std::string quoted = ServerQuoteName(quoteServer_, table);

    auto lock = source.LockHandle();
    if (!writeTimeoutSet_) {
        // The stop question can stay open while a result is half read; the server would
        // drop the connection after its usual minute of waiting to send.
        writeTimeoutSet_ = true;
        try {
            source.ExecSQL("set session net_write_timeout = 86400");
        } catch (const EDatabaseError&) {
            // An old server without the variable keeps its own timeout.
        }
    }
    // Generated columns take no value: they stay out of the SELECT and the INSERT, which
    // then always names its columns.
    const std::vector<std::pair<std::string, bool>> columns = ColumnsOf(table);
    const bool hasGenerated = std::any_of(columns.begin(), columns.end(),
                                          [](const auto& c) { return c.second; });
    std::string selectList = "*";
    if (hasGenerated) {
        selectList.clear();
        for (const auto& [name, generated] : columns) {
            if (generated) continue;
            if (!selectList.empty()) selectList += ", ";
            selectList += ServerQuoteName(&source, name);
        }
    }
    // One unbuffered SELECT a table: offsets would make large tables quadratic.
    TMySQLResult result =
        Query(source, "select " + selectList + " from " + ServerQuoteName(&source, table));
    const unsigned count = result.NumFields();
    MYSQL_FIELD* fields = MySQLFunctions().mysql_fetch_fields(result.Get());

    MYSQL_ROW row = result.Fetch();
    if (!row) {
        buffer_.BeginUpdate();
        Add(Separator);
        Add(CommentText("# No records for table " + table));
        Add(Separator);
        Add("");
        buffer_.EndUpdate();
        return;
    }

    std::string head = "insert " + InsertWord(table) + " into " + quoted;
    std::string columnList;  // the INSERT's column list, which a LOAD DATA names alike
    if (Has(TO::toCompleteInsert) || hasGenerated) {
        std::string names;
        const bool quote = quoteServer_->IntVer() >= 32306;
        for (unsigned i = 0; i < count; ++i) {
            std::string name(fields[i].name, fields[i].name_length);
            if (quote)
                name = ServerQuoteName(quoteServer_, name);
            else if (name.find_first_of(" ,") != std::string::npos)
                name = "\"" + name + "\"";
            if (i) names += ",";
            names += name;
        }
        columnList = " (" + names + ")";
        head += (quote ? " ( " : " (") + names + ") values ";
    } else {
        head += " values ";
    }

    buffer_.BeginUpdate();
    Add(Separator);
    Add(CommentText("# Records for table " + table));
    Add(Separator);
    Add("");
    if (Has(TO::toLockTables)) Add("lock tables " + quoted + " write ;");
    Add("");
    buffer_.EndUpdate();

    // Rows for LOAD DATA go with the INSERT statements that carry them; the script file
    // still gets the statements, the target only the batch.
    const bool load = LoadsRows(fields, count);
    TargetPiece batch;
    if (load) {
        batch.table = table;
        batch.loadSql = std::string("load data local infile '") + TMySQLServer::LocalDataName() +
                        "' into table " + quoted + " character set " + scriptCharset_ + columnList;
    }
    auto sendBatch = [&] {
        if (batch.rowCount == 0) return;
        // What the buffer holds for the target comes first.
        std::string before = TargetText();
        if (!before.empty()) ToTarget(TargetPiece::Script(std::move(before)));
        TargetPiece full = std::move(batch);
        batch = TargetPiece{};
        batch.table = full.table;
        batch.loadSql = full.loadSql;
        ToTarget(std::move(full));
    };
    auto takeLoadRow = [&](const std::string& loadRow) {
        batch.rows += loadRow;
        ++batch.rowCount;
    };
    // A batch is sent once it holds enough rows or bytes.
    auto sendFullBatch = [&] {
        if (batch.rowCount >= LoadBatchRows || batch.rows.size() >= LoadBatchBytes) sendBatch();
    };
    // A statement of several lines is one buffer entry: a row costs no entry of its own.
    auto addRowLines = [&](const std::string& lines, int count) {
        if (!load || script_) {
            // Counted before the entry arrives: its change report may flush the buffer.
            extraLines_ += count - 1;
            if (load) {
                fileOnly_ = true;
                buffer_.AddObject(lines, &FileOnlyMark);
            } else {
                buffer_.Add(lines);
            }
        }
        if (load) {
            batch.text += lines;
            batch.text += "\r\n";
        }
    };

    const bool extended = Has(TO::toExtendedInsert);
    std::string pending;  // the last row of the open statement, not yet ended
    std::string statement;  // the open statement's lines before pending
    int statementLines = 0;
    bool open = false;
    std::int64_t statementSize = 0;
    int batchRows = 0;
    std::string text;
    std::string loadRow;
    auto endStatement = [&] {
        if (!open) return;
        statement += "\r\n";
        statement += pending;
        statement += ';';
        addRowLines(statement, statementLines + 1);
        statement.clear();
        open = false;
    };

    rowInTable_ = 0;
    for (; row; row = result.Fetch()) {
        ++rowInTable_;
        unsigned long* lengths = result.Lengths();
        text.clear();
        text += '(';
        for (unsigned i = 0; i < count; ++i) {
            if (!row[i])
                text += "null, ";
            else
                d.FormatValue(text, row[i], lengths[i], fields[i].type, fields[i].flags);
        }
        if (text.size() >= 3) text.resize(text.size() - 2);
        text += ')';
        if (Has(TO::toDumpToServer) && std::int64_t(head.size() + text.size()) + 2 > maxStatement)
            throw EDumpError(OversizedRowMessage(table, row, lengths, fields, count,
                                                 std::int64_t(head.size() + text.size()) + 2,
                                                 maxStatement + 1024),
                             10);
        if (load) {
            loadRow.clear();
            for (unsigned i = 0; i < count; ++i) {
                if (i) loadRow += '\t';
                if (!row[i])
                    loadRow += "\\N";
                else if (PlainLoadText(fields[i].type))
                    loadRow.append(row[i], lengths[i]);
                else
                    AppendLoadField(loadRow, row[i], lengths[i]);
            }
            loadRow += '\n';
        }

        // The total may be an estimate: the position stays within it.
        const std::int64_t position = std::min(rowCounter_, total_);
        const std::int64_t key = total_ ? position * 10000 / total_ : 0;
        if (key != lastProgressKey_) {
            lastProgressKey_ = key;
            lastProgress_ = "Getting tables records... " +
                            Percentage(double(position), double(total_)) + "%";
        }
        Report(lastProgress_, total_, position);
        ++rowCounter_;
        CheckStop();

        if (!extended) {
            addRowLines(head + text + " ;", 1);
            if (load) {
                takeLoadRow(loadRow);
                sendFullBatch();
            }
            continue;
        }
        // A batch is 1000 rows; a statement also ends before it would pass the
        // server's packet size.
        if (open && (batchRows >= BatchRows ||
                     statementSize + std::int64_t(text.size()) + 4 > maxStatement)) {
            endStatement();
            // A load batch holds whole statements.
            if (load) sendFullBatch();
            if (batchRows >= BatchRows) {
                batchRows = 0;
                Pump();
            }
        }
        if (!open) {
            statement = head;
            statementLines = 1;
            open = true;
            statementSize = std::int64_t(head.size()) + 2;
        } else {
            statement += "\r\n";
            statement += pending;
            statement += ", ";
            ++statementLines;
        }
        statementSize += std::int64_t(text.size()) + 4;
        pending.swap(text);
        ++batchRows;
        if (load) takeLoadRow(loadRow);
    }
    endStatement();
    if (load) sendBatch();
    if (Has(TO::toLockTables)) Add("unlock tables ;");
}

// ---------------------------------------------------------------------------------------
// Script and target

void TMySQLDump::Run::SaveScript() {
    Report("Saving backup file...", 10000, 9999);
    if (!script_->commit()) {
        const std::string message = "Stream write error: " + script_->errorString().toStdString();
        script_.reset();
        LogLine(false, "Saving dump script file: " + message);
        throw EWriteError(message);
    }
    script_.reset();
    LogLine(true, "Saving dump script file");
}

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

void TMySQLDump::SetStopped(bool value) { stopped_.store(value); }

void TMySQLDump::Run::ToTarget(TargetPiece piece) {
    if (!replay_) {
        LogLine(true, "Start dump to Target Server");
        replay_ = std::make_unique<Replay>(*this);
    }
    replay_->Push(std::move(piece));
}

bool TMySQLDump::Run::LoadsRows(MYSQL_FIELD* fields, unsigned count) const {
    if (!loadReady_ || loadRefused_.load()) return false;
    // Geometry values are binary structures the server checks only as literals.
    for (unsigned i = 0; i < count; ++i)
        if (fields[i].type == MYSQL_TYPE_GEOMETRY) return false;
    return true;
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
            target, "select engine, (select count(*) from information_schema.TRIGGERS where "
                    "EVENT_OBJECT_SCHEMA = database() and EVENT_OBJECT_TABLE = '" + name +
                        "') from information_schema.TABLES where TABLE_SCHEMA = database() and "
                        "TABLE_NAME = '" + name + "'");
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

// ---------------------------------------------------------------------------------------
// TMySQLDump

TMySQLDump::TMySQLDump()
    : source_(std::make_unique<TMySQLServer>()), target_(std::make_unique<TMySQLServer>()) {
    source_->SetLoginPrompt(false);
    target_->SetLoginPrompt(false);
}

TMySQLDump::~TMySQLDump() = default;

bool TMySQLDump::AskStop() {
    if (!stopped_.load()) return false;
    TMySQLDumpUi& ui = MySQLDumpUi();
    const bool stop =
        ui.ConfirmBox ? ui.ConfirmBox(QStringLiteral("Do you want to stop the dump process?")) : true;
    if (!stop) {
        stopped_.store(false);
        return false;
    }
    stopped_.store(true);
    if (run_) {
        run_->Report("Finished-Stopped before completion", 0, 0);
        run_->LogLine(false, "Terminated by user");
    } else if (OnProgress) {
        OnProgress("Finished-Stopped before completion", 0, 0);
    }
    return true;
}

void TMySQLDump::FormatValue(std::string& out, const char* value, unsigned long length, int type,
                             unsigned flags) {
    if (!value) {
        out += "null, ";
        return;
    }
    auto quotedEscaped = [&] {
        out += '\'';
        MYSQL* handle = source_->Handle();
        if (handle != escapeHandle_) {
            // The bytes to escape never occur inside a UTF-8 sequence, so the text needs
            // no character-set look-up; other sets (cp932, big5, gbk ...) may hold "\" in
            // a character and keep the library's routine.
            escapeHandle_ = handle;
            const char* charset = handle ? MySQLFunctions().mysql_character_set_name(handle) : nullptr;
            ownEscape_ = charset && std::string_view(charset).substr(0, 4) == "utf8";
        }
        if (ownEscape_) {
            AppendEscaped(out, value, length);
            out += "', ";
            return;
        }
        const size_t old = out.size();
        out.resize(old + 2 * size_t(length) + 1);
        const TMySQLFunctions& api = MySQLFunctions();
        unsigned long n = static_cast<unsigned long>(-1);
        if (handle)
            n = api.mysql_real_escape_string(handle, out.data() + old, value, length);
        else if (api.mysql_escape_string)
            n = api.mysql_escape_string(out.data() + old, value, length);
        else
            CheckMySQLLibrary();  // raises: the client library is not loaded
        if (n == static_cast<unsigned long>(-1))
            throw EDatabaseError("The text cannot be escaped in the connection's character set.");
        out.resize(old + n);
        out += "', ";
    };
    switch (PlainKind(type)) {
    case PlainText::Bare:
        out.append(value, length);
        out += ", ";
        return;
    case PlainText::Quoted:
        out += '\'';
        out.append(value, length);
        out += "', ";
        return;
    case PlainText::No:
        break;
    }
    switch (type) {
    case MYSQL_TYPE_NULL:
        out += "null, ";
        return;
    case MYSQL_TYPE_BIT:
        // Raw bits are no text: a hexadecimal literal keeps them exact.
        AppendHex(out, value, length);
        out += ", ";
        return;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: {
        const bool binary = (flags & BINARY_FLAG) != 0;
        const bool hex = binary ? Has(trgOptions_, TO::toBlobHex) : Has(trgOptions_, TO::toTextHex);
        if (hex && length > 0) {
            AppendHex(out, value, length);
            out += ", ";
        } else {
            quotedEscaped();
        }
        return;
    }
    case MYSQL_TYPE_GEOMETRY:
        if (length > 0)
            AppendHex(out, value, length);
        else
            out += "''";
        out += ", ";
        return;
    default:
        // ENUM, SET, strings, JSON and every kind not named above: a quoted string.
        quotedEscaped();
        return;
    }
}

bool TMySQLDump::Execute(bool processMessages) {
    Run run(*this, processMessages);
    run_ = &run;
    struct Clear {
        Run*& r;
        ~Clear() { r = nullptr; }
    } clear{run_};

    auto show = [this](const std::string& message) {
        TMySQLDumpUi& ui = MySQLDumpUi();
        if (ui.ShowServerMessage)
            ui.ShowServerMessage(message, source_->Codepage());
        else if (MySQLServerUi().ErrorBox)
            MySQLServerUi().ErrorBox(QString::fromStdString(message));
        else
            std::fprintf(stderr, "Kelvane: %s\n", message.c_str());
    };

    try {
        run.Setup();
    } catch (const std::exception& e) {
        if (!showErrors_) throw;
        show(e.what());
        return false;
    }
    try {
        run.Steps();
        return true;
    } catch (const StopSignal&) {
        run.RestoreTargetSession();
        return false;
    } catch (const std::exception& e) {
        run.RestoreTargetSession();
        run.Failed(e.what());
        if (!showErrors_) throw;
        show(e.what());
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Connections

namespace {

// One row of a small query, its values as text ("" for NULL); nothing when it fails.
std::vector<std::string> FirstRow(TMySQLServer& server, const std::string& sql) {
    std::vector<std::string> values;
    try {
        auto lock = server.LockHandle();
        MYSQL* handle = server.Handle();
        if (!handle) return values;
        server.SendQuery(handle, sql);
        TMySQLResult result = TMySQLResult::Use(handle, server.IntVer());
        if (!result) return values;
        const unsigned count = result.NumFields();
        bool first = true;
        while (MYSQL_ROW row = result.Fetch()) {
            if (!first) continue;
            first = false;
            for (unsigned i = 0; i < count; ++i) values.emplace_back(row[i] ? row[i] : "");
        }
    } catch (const std::exception&) {
        values.clear();
    }
    return values;
}

std::string Place(const TMySQLServer& server, const std::string& database) {
    return "`" + database + "` on " + (server.Host().empty() ? std::string("localhost") : server.Host()) +
           ":" + std::to_string(server.Port());
}

}  // namespace

void TMySQLDump::PrepareConnection(TMySQLServer& server) {
    if (server.Connected()) return;
    server.SetNetTimeout(netTimeout_);
    // Neither server may read a file of ours; the target is fed rows from memory only.
    server.SetLocalDataOnly(true);
}

void TMySQLDump::RefuseOwnSource() {
    TMySQLServer& source = *source_;
    TMySQLServer& target = *target_;
    const std::string& sourceDb = source.DatabaseName();
    if (sourceDb.empty() || !target.Connected()) return;
    // The target writes into its connection's database and, when the script names one,
    // into that.
    std::string targetDb;
    bool sameName = false;
    for (const std::string& name : {target.DatabaseName(), targetDatabase_}) {
        if (name.empty() || !AnsiSameText(name, sourceDb)) continue;
        // Names that differ in case only are one database where the server ignores case.
        if (name == sourceDb || FirstRow(source, "select @@lower_case_table_names") != std::vector<std::string>{"0"}) {
            sameName = true;
            targetDb = name;
            break;
        }
    }
    if (!sameName) return;
    // One server: the same address, or the same host name, port and data folder as the
    // server itself tells them (another name or address of the same machine).
    bool same = source.Port() == target.Port() && AnsiSameText(source.Host(), target.Host());
    if (!same) {
        const std::string sql = "select @@hostname, @@port, @@datadir";
        const std::vector<std::string> a = FirstRow(source, sql);
        same = a.size() == 3 && a == FirstRow(target, sql);
    }
    if (!same) return;
    throw EDumpError("The target is the source itself: " + Place(source, sourceDb) + " and " +
                         Place(target, targetDb) +
                         " are the same database of one server. A transfer cannot write into the "
                         "database it reads; choose another target database or server.",
                     11);
}

void TMySQLDump::OpenConnections() {
    PrepareConnection(*source_);
    if (source_->ReservedWords().Count() == 0)
        source_->SetReservedWords(KeywordList.Count() ? KeywordList : DefaultReservedWords());
    source_->Open();
    if (!Has(trgOptions_, TO::toDumpToServer)) return;
    PrepareConnection(*target_);
    if (target_->ReservedWords().Count() == 0)
        target_->SetReservedWords(KeywordList.Count() ? KeywordList : DefaultReservedWords());
    if (Has(trgOptions_, TO::toCreateDatabase) && !target_->Connected()) target_->SetDatabaseName("");
    target_->Open();
    RefuseOwnSource();
}
