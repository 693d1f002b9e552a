#pragma once
// The state of one dump run and its replay on the target, shared by the engine's files.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>

#include "client/KeyFingerprints.h"
#include "client/LostLinkSettlement.h"
#include "client/MySQLServer.h"
#include "client/RowWriter.h"
#include "model/BackupScript.h"
#include "model/MySQLDump.h"

namespace mysqldump {

using TO = TMySQLDumpTrgOption;
using SO = TMySQLDumpSrcOption;

constexpr std::uint32_t NotConnectedVersion = 32100;

// A confirmed stop unwinds the run; it is no failure.
struct StopSignal {};

// A statement failed on the target. The replay logged it already, so the table steps
// pass it on without a line of their own.
class TargetError : public EDumpError {
public:
    using EDumpError::EDumpError;
};

// Text placed in a comment must not end it: no line break in "#" lines, no "*/" in the
// header block.
std::string CommentText(std::string text);

// Statement text in messages and log lines: a few hundred characters, not a whole row.
std::string Cut(const std::string& text, size_t limit = 300);

std::string Lower(std::string s);

// Position * 100 / Max, rounded to four significant digits, with two decimals.
std::string Percentage(double position, double max);

// Each script's separator line around a table's structure and records.
extern const std::string Separator;

// Marks buffer lines that go to the script file only: the target takes their rows
// through LOAD DATA.
extern char FileOnlyMark;

// The script's last lines: they put back what its first lines changed.
const std::vector<std::string>& RestoreSettings();

// The script's line that turns unique checks off while it loads, as the server's own dump
// tool writes it for other clients, and the line a transfer's target runs in its place:
// there unique checks stay on (Replay::RunStatement).
extern const std::string UniqueChecksOff;
extern const std::string UniqueChecksKept;

// A condition that an information_schema column holds the session's database by its
// exact name: information_schema compares names without regard to case or accents, and
// `SHOP` or `shöp` beside `shop` would bring the other's objects. The plain equality
// stays for the server's look-up by name.
std::string InSessionDatabase(const std::string& column);
// column equals the quoted name, compared byte for byte: information_schema compares names
// without regard to case or accents, and tables `T` and `t` may stand side by side.
std::string SameName(const std::string& column, const std::string& quoted);

}  // namespace mysqldump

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
    // Keeps the rows of table the target refused whose triggers may have written outside
    // transactions for them (TLostLinkSettlement::RefusedRowWrites counted them).
    void KeepStranded(const std::string& table, const TLostLinkSettlement::TTriggers& triggers,
                      const TLostLinkSettlement::TStranded& rows);
    // For each such table a line of its own: "\nTable t: what the table's triggers wrote
    // into db.log, outside transactions, for 2 rows the server refused (rows 50-3002) may
    // stay."; empty when none. Read once the replay has ended.
    std::string StrandedText();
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
    bool Has(mysqldump::TO o) const { return ::Has(d.trgOptions_, o); }
    bool Has(mysqldump::SO o) const { return ::Has(d.srcOptions_, o); }
    void Add(const std::string& line) {
        bufferBytes_ += line.size();  // before it arrives: its change report may flush
        buffer_.Add(line);
    }
    void Flush();
    // Appends the buffer as one chunk to the script and hands the target what it has
    // not taken yet.
    void WriteOut();
    // Writes text into the script; raises (logged) when it cannot.
    void WriteScript(const std::string& text);
    // Asks the disk to write what the script holds so far, a few megabytes at a time.
    void WriteBehind(qint64 written);
    // Appends the buffer's entries from index from, each followed by CR LF; file-only
    // entries only when fileOnly.
    void AppendLines(std::string& out, int from, bool fileOnly);
    // The buffer's lines the target has not taken yet, file-only lines left out.
    std::string TargetText();
    void OpenScript();

    void Start();
    // Every table, view and sequence of the source database as its connection lists
    // them (SetWholeDatabase).
    void ListSourceTables();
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
    // One large row as an INSERT statement of its own, written into the script a slice
    // of a value at a time after what the buffer holds (a script file no server replays).
    void WriteLargeRow(const std::string& head, bool extended, MYSQL_ROW row, unsigned long* lengths,
                       MYSQL_FIELD* fields, unsigned count);
    // A value read as its own bytes (ownBytes_): hexadecimal digits after its set's name,
    // a slice at a time (put, when given, may hand on what out holds after each).
    void AppendOwnBytes(std::string& out, const std::string& charset, const char* value, unsigned long length,
                        const std::function<void()>& put);
    void Trailer();
    // The stored procedures and functions, and the triggers of the dumped tables, when
    // the run asks for them (MySQLDumpRoutines.cpp).
    bool WritesRoutines() const;
    void Routines();
    void Triggers();
    // One object's DROP and CREATE, its CREATE read from a SHOW CREATE statement's
    // column textColumn, written in the object's own sql_mode and collation.
    void StoredObject(const std::string& kind, const std::string& name, const std::string& textColumn);
    // A backup's view: its text without the definer, and the client set and collation
    // it is made in again (the text as it is and none otherwise).
    backupscript::TObjectSettings BackupView(const std::string& name, std::string& text);
    void CreateTargetDatabase();
    // A table's columns in their order: the name, whether it is generated, and the
    // character set of a text that does not come back through UTF-8 as it was stored
    // (TMySQLDump::ReadsAsOwnBytes; empty for every other column).
    struct TColumn {
        std::string name;
        bool generated = false;
        std::string ownBytes;
    };
    std::vector<TColumn> ColumnsOf(const std::string& table);
    std::string InsertWord(const std::string& table);
    std::string OversizedRowMessage(const std::string& table, MYSQL_ROW row, unsigned long* lengths,
                                    MYSQL_FIELD* fields, unsigned count, std::int64_t size,
                                    std::int64_t limit);
    void SaveScript();
    // Why the last write of the script failed, in the system's words where it has them.
    std::string WriteFailure();
    // Hands one piece to the replay on the target, which starts with the first one.
    void ToTarget(TargetPiece piece);
    // Whether the rows of a result can go to the target through LOAD DATA.
    bool LoadsRows(MYSQL_FIELD* fields, unsigned count) const;
    void RunOnTarget();
    // The views and the sequences among the database's tables.
    void TableKinds(std::set<std::string>& views, std::set<std::string>& sequences);
    // Puts the views of order (from first on) after the views they read, whatever their
    // names, as the server's text of each names them; the rest keeps its order. The texts
    // read are kept for the views' definitions (viewTexts_).
    void OrderViews(std::vector<std::pair<std::string, bool>>& order, std::size_t first);
    std::int64_t RowCount(const std::string& table);
    // Names the ENUM and SET columns of the dumped tables whose definition the server
    // gives with "?" for a character of four bytes (warning_).
    void FourByteMembers(const std::vector<std::pair<std::string, bool>>& order);
    std::int64_t MaxStatementSize();
    TMySQLResult Query(TMySQLServer& server, const std::string& sql);

    TMySQLDump& d;
    bool processMessages_;
    TStringList buffer_;
    std::string chunk_;  // the text of the chunk being written
    std::unique_ptr<Replay> replay_;      // runs the chunks on the target as they come
    std::unique_ptr<QSaveFile> script_;   // written as the run goes, kept on success
    QIODevice* out_ = nullptr;            // where the script goes: script_ or the caller's device
    std::unique_ptr<QFile> log_;
    std::mutex logMutex_;                 // the replay logs its failures from its thread
    TMySQLServer* quoteServer_ = nullptr;
    std::string insertWord_;
    std::map<std::string, std::string> engines_;  // table -> engine, from the table status
    std::map<std::string, std::string> viewTexts_;  // view -> the server's CREATE text, read by OrderViews
    bool delayedNoted_ = false;
    std::string createDatabaseLine_;  // the script's CREATE DATABASE, made on the target already
    bool targetTouched_ = false;      // a statement of the script ran on the target
    bool targetLost_ = false;         // the target connection timed out or was closed
    std::string sourceTimeZone_;      // the source session's zone before the run
    bool snapshot_ = false;           // the source reads inside one consistent snapshot
    std::string warning_;  // what the run could not copy as it stands, for its final status
    std::vector<std::string> keyColumns_;  // primary-key columns of the table being read
    // The character set of each column of the rows being read that is read as its own
    // bytes (empty for the others); none: every column is read in UTF-8.
    std::vector<std::string> ownBytes_;
    std::int64_t rowInTable_ = 0;
    std::int64_t rowCounter_ = 0;
    std::int64_t total_ = 0;
    QElapsedTimer pump_;
    std::int64_t shownMax_ = 100, shownPosition_ = 0;  // the progress bar as last shown
    std::string lastProgress_;
    std::int64_t lastProgressKey_ = -1;
    bool writeTimeoutSet_ = false;
    std::int64_t maxStatement_ = 0;                                  // taken once, before any replay
    std::uint32_t targetVersion_ = mysqldump::NotConnectedVersion;  // likewise
    bool loadReady_ = false;           // the target connection can be fed LOAD DATA rows
    std::atomic<bool> loadRefused_{false};  // the target refused LOAD DATA LOCAL INFILE
    std::string scriptCharset_;        // the character set of the script's bytes
    // What the target refused of a run that goes on after errors, and what a lost link
    // left open; written by the replay, read once it has ended.
    std::atomic<std::int64_t> refusedRows_{0}, refusedStatements_{0};
    // Refused rows whose triggers may have written outside transactions, a table each, in
    // the order met (KeepStranded).
    struct TStrandedRows {
        std::string table;
        TLostLinkSettlement::TTriggers triggers;
        TLostLinkSettlement::TStranded rows;
    };
    std::vector<TStrandedRows> stranded_;
    std::mutex strandedMutex_;
    int targetSent_ = 0;               // buffer lines the target has taken already
    bool fileOnly_ = false;            // the buffer holds file-only lines
    int extraLines_ = 0;               // lines of the buffer's entries beyond one each
    std::size_t bufferBytes_ = 0;      // bytes of the buffer's row entries and Add lines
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
    // One of the script's INSERT statements (one row, or an extended INSERT of a row a
    // line): as it stands into a table that takes it back whole, else row by row.
    void RunInsert(const std::string& statement);
    // Loads a batch in one transaction and keeps it only when every row arrived without
    // a warning; false when the batch is to run as its INSERT statements instead.
    bool LoadBatch(const TargetPiece& piece);
    // What the target's table is: InnoDB without triggers (an INSERT of many rows, or a
    // load, can be taken back without a trace), its engine, its key and columns.
    struct TableKind {
        bool known = false;
        bool innodb = false;
        bool triggers = true;  // not proved to write only where a rollback reaches, or the account cannot tell
        TLostLinkSettlement::TTriggers writes;  // what the proof found of them
        std::string database;
        std::vector<std::string> key, columns;
        std::vector<TKeyFingerprints::TColumn> keyTypes;  // how the target compares each key column
        // The table held rows before the run's first, or that cannot be told: a key found
        // of a row whose statement got no reply may be one of theirs.
        bool rowsBefore = true;
        // The target session's sql_mode stores a key of 0 as it is (NO_AUTO_VALUE_ON_ZERO),
        // asked with the rest; else a 0 in an AUTO_INCREMENT key column is numbered anew.
        bool zeroKept = false;
        // Rows of it answered as INSERT DELAYED (among arrived): written after the reply.
        std::int64_t delayed = 0;
        std::int64_t arrived = 0;  // rows of the run in the table
        std::int64_t sent = 0;     // rows of the run sent to it (the number of the last)
        std::int64_t printed = 0;  // of them, those whose key prints are kept (SentKeys)
        bool printsLost = false;   // another table's rows went between its own
        bool Bulk() const { return known && innodb && !triggers; }
    };
    TableKind& KindOf(const std::string& table);
    bool TakesLoad(const std::string& table) { return KindOf(table).Bulk(); }
    // The rows of one INSERT sent one statement a row (TRowWriter); refused rows logged and
    // counted; stops at the first refused one unless errors are ignored.
    void SendRows(const std::string& table, TableKind& kind, std::string_view head,
                  const std::vector<std::string_view>& rows, bool transaction);
    // The link was lost while rows went: ends the old session, looks up by key the rows
    // whose outcome it left open (TLostLinkSettlement), logs what was kept and raises.
    // first: the table's row number of rows[0]; running: the statement the link was lost
    // under, when it is none of the rows' (a LOAD DATA batch's).
    // Where the table's key columns stand among an INSERT's values (statement: the head
    // of an extended one, or a plain one whole); empty when not all of them do.
    std::vector<size_t> KeyPlaces(const TableKind& kind, std::string_view statement) const;
    // The print of a row's key (TKeyFingerprints; 0: it may equal any).
    std::uint64_t KeyPrint(const TableKind& kind, const std::vector<size_t>& at, std::string_view head,
                           std::string_view row, bool* renumbered = nullptr) const;
    // The prints of the keys of the rows the run sent to table, kept for the table whose
    // rows go now only: a table's are forgotten when another's rows go.
    TKeyFingerprints& SentKeys(const std::string& table, TableKind& kind);
    // Keeps the prints of rows sent to table: an INSERT's, or a batch's LOAD DATA rows.
    void KeepKeys(const std::string& table, TableKind& kind, std::string_view head,
                  const std::vector<std::string_view>& rows);
    void KeepLoadKeys(const TargetPiece& piece, TableKind& kind);
    [[noreturn]] void RowsLinkLost(const std::string& table, TableKind& kind, std::string_view head,
                                   const std::vector<std::string_view>& rows, std::vector<TRowWriter::TOutcome> outcomes,
                                   const std::string& error, const TServerSession& session, std::int64_t first,
                                   const std::string& running = std::string());
    bool Aborted();
    // The target's error number of the failed statement; a lost connection is marked.
    unsigned TargetErrorCode();
    // Logs the failed statement unless the run was ended under it; whether it was.
    bool LogFailure(const EDatabaseError& e, const std::string& statement);
    static mysqldump::TargetError Failure(const EDatabaseError& e, const std::string& statement);

    Run& r_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<TargetPiece> pieces_;
    size_t queued_ = 0;        // bytes in pieces_
    std::map<std::string, TableKind> kinds_;  // table -> KindOf, asked once
    std::string keysTable_;    // the table whose rows' key prints sentKeys_ holds
    TKeyFingerprints sentKeys_;
    bool locked_ = false;      // the script holds a table lock (no transaction of ours)
    std::int64_t total_ = 0;   // bytes of every chunk handed over
    std::atomic<std::int64_t> sent_{0};
    bool closed_ = false;      // no further chunk comes
    bool aborted_ = false;
    bool done_ = false;
    bool failed_ = false;
    std::string failure_;      // the message of the statement that ended the replay
    std::thread thread_;       // last: starts once the rest is built
};
