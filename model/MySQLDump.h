#pragma once
// TMySQLDump: turns tables of one source database into an SQL script and sends it to a
// file, to a target server, or to both. Every SQL dump of the program goes through it
// (table and database dumps, backups, the data-transfer window, the command line).
//
// The run happens on the calling thread. The script is buffered in memory only up to a
// statement boundary past 1000 lines; each such chunk is appended to the script file
// and/or handed to a thread that replays it on the target while the next one is read
// (a few megabytes at most wait for the target). Rows are read with one unbuffered
// SELECT a table, so memory does not grow with it. Where it gives the same outcome, the
// target takes rows through LOAD DATA LOCAL INFILE (see LoadDataLocal).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QString>

#include "model/MySQLDumpOptions.h"
#include "platform/Exception.h"
#include "platform/StringList.h"

class TMySQLServer;
struct st_mysql;
class QFile;
class QIODevice;

// Status text (8-bit), maximum and position.
using TDumpProgressEvent = std::function<void(const std::string& text, int max, int position)>;

// A failure of the dump with a code beside its message; 10: a statement failed on the
// target.
class EDumpError : public Exception {
public:
    EDumpError(const std::string& message, int errorCode)
        : Exception(message), errorCode_(errorCode) {}
    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};

// The boxes the engine shows. The program's start-up points them at the dialogs layer
// (ShowServerMessage, ConfirmBox). Unset: an error goes to MySQLServerUi().ErrorBox
// (stderr by default) and a stop is confirmed without asking.
struct TMySQLDumpUi {
    std::function<void(const std::string& text, int codePage)> ShowServerMessage;
    std::function<bool(const QString& text)> ConfirmBox;
};
TMySQLDumpUi& MySQLDumpUi();

class TMySQLDump {
public:
    TMySQLDump();
    ~TMySQLDump();
    TMySQLDump(const TMySQLDump&) = delete;
    TMySQLDump& operator=(const TMySQLDump&) = delete;

    // Owned connections (LoginPrompt off); callers copy settings in and set DatabaseName.
    TMySQLServer& Source() { return *source_; }
    TMySQLServer& Target() { return *target_; }
    // Source table names (8-bit), in dump order. Views among them are dumped after the
    // tables, as their definitions only.
    TStringList& Tables() { return tables_; }
    // True: Tables is filled when the run starts with every table, view and sequence of
    // the source database, listed on the source connection, which reads names as it reads
    // the rows (UTF-8): a name the connection's code page cannot hold is dumped whole.
    // Names of blanks only are left out. Backups and whole-database dumps ask for it.
    bool WholeDatabase() const { return wholeDatabase_; }
    void SetWholeDatabase(bool value) { wholeDatabase_ = value; }
    // True: the names in Tables are UTF-8 already (a list read in UTF-8, names typed in
    // a profile) whatever the source's code page; false (the default): they are in the
    // source's code page, as its connection lists them.
    bool TableNamesInUtf8() const { return tableNamesUtf8_; }
    void SetTableNamesInUtf8(bool value) { tableNamesUtf8_ = value; }

    const QString& FileName() const { return fileName_; }
    void SetFileName(const QString& value) { fileName_ = value; }
    // With toDumpToFile the script goes to this device instead of FileName (not owned;
    // the caller ends it once Execute has returned true).
    QIODevice* ScriptDevice() const { return scriptDevice_; }
    void SetScriptDevice(QIODevice* device) { scriptDevice_ = device; }
    // The database named in the script's CREATE DATABASE and USE lines.
    const std::string& TargetDatabase() const { return targetDatabase_; }
    void SetTargetDatabase(const std::string& value) { targetDatabase_ = value; }
    TMySQLDumpSrcOptions SrcOptions() const { return srcOptions_; }
    void SetSrcOptions(TMySQLDumpSrcOptions value) { srcOptions_ = value; }
    TMySQLDumpTrgOptions TrgOptions() const { return trgOptions_; }
    void SetTrgOptions(TMySQLDumpTrgOptions value) { trgOptions_ = value; }
    const std::string& LogFileName() const { return logFileName_; }
    void SetLogFileName(const std::string& value) { logFileName_ = value; }
    // True: a failure is shown and Execute returns false. False: it is raised.
    bool ShowErrors() const { return showErrors_; }
    void SetShowErrors(bool value) { showErrors_ = value; }
    // Set by a Cancel button (also from the progress callback); after Execute a true
    // value tells a stop from a failure.
    bool Stopped() const { return stopped_.load(); }
    // May come from another thread. The stop is asked about on the run's thread, which
    // never waits on the target itself; a confirmed stop closes the target connection
    // when its statement does not end within a second, so a target that stopped
    // answering cannot hold the run.
    void SetStopped(bool value);
    // Seconds a read or write on the engine's connections may wait (0: no limit);
    // taken when Execute connects them.
    unsigned NetTimeout() const { return netTimeout_; }
    void SetNetTimeout(unsigned seconds) { netTimeout_ = seconds; }
    // True (the default): a target server takes the rows of InnoDB tables through LOAD
    // DATA LOCAL INFILE fed from memory, batch by batch; a batch that does not arrive
    // whole and without a warning is rolled back and sent as its INSERT statements, so
    // the outcome and the log are those of the INSERT statements. False: INSERT
    // statements only. A target that refuses local data gets INSERT statements.
    bool LoadDataLocal() const { return loadDataLocal_; }
    void SetLoadDataLocal(bool value) { loadDataLocal_ = value; }
    // True: a script to a file also holds the source database's stored procedures and
    // functions (before the views, which may call them) and the triggers of the dumped
    // tables (at the end, after every row, so that loading the rows fires none), each
    // without its definer, between DELIMITER lines. Backups ask for it; a run to a
    // server leaves them out (its replay takes no DELIMITER lines).
    bool DumpRoutines() const { return dumpRoutines_; }
    void SetDumpRoutines(bool value) { dumpRoutines_ = value; }

    TDumpProgressEvent OnProgress;

    // Runs the whole dump; true when every step finished, false after a stop or a
    // failure that was shown. processMessages lets pending events run at more places.
    bool Execute(bool processMessages);

    // Connects the source and, for a run to a server, the target with the engine's
    // connection options, and raises EDumpError when that target is the source database
    // itself. Both connections read and write UTF-8 whatever code page they were given
    // (see ReadWholeText). Execute does the same before anything reaches the target; a window calls
    // it first to report these failures before a run starts. Raises on a failed connect.
    void OpenConnections();

    // The value text of one column as the script writes it, ", " included.
    // type and charsetnr are the client library's field type and character set number
    // (63: binary; a text of a binary collation has its own set's number).
    void FormatValue(std::string& out, const char* value, unsigned long length, int type,
                     unsigned charsetnr);

    // FormatValue's text without the ", ", appended a slice of the value at a time:
    // after each slice put may hand on what out holds, so that a large value is never
    // held as text whole. A text the client library escapes (a character set other than
    // UTF-8, which it may cut only between characters) comes in one piece.
    void AppendValue(std::string& out, const char* value, unsigned long length, int type, unsigned charsetnr,
                     const std::function<void()>& put);

    // A character set whose text the server does not give back as it was stored through
    // UTF-8 (sjis: 0x5C is read as "\" and "\" written as 0x815F; cp932, ujis, big5,
    // eucjpms, tis620, armscii8 for a few characters of each): such a column is read as
    // its own bytes and written as hexadecimal digits after its set's name ("_sjis 0x5C").
    static bool ReadsAsOwnBytes(const std::string& charset);

    // The line comment of a script file before its tables that names, after it, the
    // columns whose definitions the server could not show whole (ENUM or SET members of
    // four-byte characters, "?" in the script), which a restore shows before it replaces
    // them.
    static constexpr const char* kDefinitionWarning = "# Four-byte ENUM or SET members written as \"?\": ";

    // The character set of the text the source connection reads, in which the script's
    // bytes are: the client library's, or the one its code page asks for.
    const std::string& SourceCharset();

    // When Stopped, asks whether to stop; true when the run is to end.
    bool AskStop();

private:
    class Run;
    class BusyTarget;
    // Options a connection takes when it connects; one open already keeps its own.
    void PrepareConnection(TMySQLServer& server);
    // Turns both connections to UTF-8 before they connect, the names given in their code
    // pages converted: a page is how the program shows text, and a connection in latin1
    // would have the server send every character of a row, a definition or a comment
    // that latin1 lacks as "?". The script is then UTF-8 and says so.
    void ReadWholeText();
    // Raises when the target (connected) is the source database on the same server: the
    // run would drop the tables it reads and wait on its own read lock.
    void RefuseOwnSource();
    // Whether quoted text is escaped here rather than by the client library: the source
    // connection's character set is UTF-8.
    bool OwnEscape();
    // The words before the digits of a text written as hexadecimal (the source's set).
    const std::string& HexIntroducer();
    std::unique_ptr<TMySQLServer> source_;
    std::unique_ptr<TMySQLServer> target_;
    TStringList tables_;
    QString fileName_;
    QIODevice* scriptDevice_ = nullptr;
    std::string targetDatabase_;
    TMySQLDumpSrcOptions srcOptions_ = 0;
    TMySQLDumpTrgOptions trgOptions_ = 0;
    std::string logFileName_;
    bool showErrors_ = true;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> stopConfirmed_{false};  // the user said yes: asked once a run
    unsigned netTimeout_ = 600;
    bool loadDataLocal_ = true;
    bool dumpRoutines_ = false;
    bool wholeDatabase_ = false;
    bool tableNamesUtf8_ = false;
    std::mutex busyMutex_;
    int busySocket_ = -1;  // the target's socket while the replay waits on it
    Run* run_ = nullptr;  // the state of the running Execute
    std::string sourceCharset_;  // SourceCharset's last answer, and what follows from it:
    std::string hexIntroducer_;
    bool utf8Charset_ = false;
};
