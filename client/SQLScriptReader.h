#pragma once
// TSQLScriptReader: reads an SQL script file statement by statement, so that a script of
// any size runs with memory that does not grow with the file. Statements come out as
// SplitSQL gives them (comments dropped, "DELIMITER" lines honoured), in the 8-bit form
// of the target code page; each character is looked at once on its way.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QFile>
#include <QString>

#include "client/JoinedStatements.h"
#include "client/MySQLLibrary.h"
#include "client/MySQLParser.h"

class TMySQLServer;

// How a connection's session reads statement text now (@@session.sql_mode, the client
// character set, the server's kind and version), for a reader of a script it runs: one
// query on the handle (the server's own, under its lock, for the first form).
TScriptSession ScriptSessionOf(TMySQLServer& server);
TScriptSession ScriptSessionOf(MYSQL* handle, const std::string& serverVersion, std::uint32_t intVer);
// The same as far as text needs it, from the last reply's NO_BACKSLASH_ESCAPES flag and
// the connection's character set, which cost no round trip; the server is asked only when
// the text splits otherwise with ANSI_QUOTES than without. Nothing when no reading could
// change the text's tokens. (A bracket is then read as the program's macro, as the
// dataset expands it, not as MSSQL's name.)
TScriptSession ScriptSessionFor(std::string_view text, MYSQL* handle, const std::string& serverVersion,
                                std::uint32_t intVer);

// The code page of a session's client character set, for the text sent once a script
// switched to it: the set of a connection's page, or the page that writes a set of no
// connection's page; -1 for a set no page writes.
int PageOfCharset(std::string_view charset);
// The longest start of text whose characters page holds (text as a whole it does not):
// its length in UTF-16 units, and its bytes in the page in out. A pair of surrogates is
// never cut.
qsizetype FittingStart(int page, const QString& text, std::string& out);

// Follows the script's switches of the session's client set for a reader that gives the
// splitter its text in the page of that set: the file reader and the typed script alike.
class TSetFollower {
public:
    // page: the one the text goes in at the start, the connection's.
    explicit TSetFollower(int page) : page_(page) {}
    // The page the text goes in now (below 0: a set no page here writes, ASCII alone).
    int Page() const { return page_; }
    // The set of the last switch followed (empty before the first).
    const std::string& Set() const { return followed_; }
    // The page of the set the session reads after the statements cut so far, when that is
    // known, another set than at the last call and of another page than Page(): -1 for a
    // set no page writes, binaryPage for "binary". Nothing otherwise (a set not known yet
    // is asked of the session once its statement has run).
    std::optional<int> Switched(const TStatementSplitter& splitter, int binaryPage);
    // Bytes given in Page() (the splitter's Rest()), as text.
    QString Held(std::string_view rest) const;
    // The page the text goes in from now, where the caller gives it itself.
    void SetPage(int page) { page_ = page; }
    // Gives the splitter text from now on in page, as far as page holds it (line by line;
    // in place of the rest it holds, with replace). What page cannot hold, from its first
    // such character on, is returned: it waits, and the splitter stops short before it.
    QString Give(TStatementSplitter& splitter, int page, const QString& text, bool replace);

private:
    int page_;
    std::string followed_;
};

class TSQLScriptReader {
public:
    // sourceCodePage: the page of a file without a byte-order mark (below 1: the program's
    // UTF-8). A byte-order mark (UTF-16 LE/BE, UTF-8) wins over it. targetCodePage: the
    // connection's page (0: UTF-8). When both pages are the same the bytes pass unchanged,
    // so binary values inside strings survive. Otherwise the text is converted into the
    // connection's page until the script switches the session's client character set
    // (the set the session says it took when asked, or SET NAMES's where none is asked),
    // then into the page of that set, where its bytes pass unchanged when it is the
    // file's own. Raises when the file cannot be opened.
    TSQLScriptReader(const QString& fileName, int sourceCodePage, int targetCodePage);
    ~TSQLScriptReader();
    TSQLScriptReader(const TSQLScriptReader&) = delete;
    TSQLScriptReader& operator=(const TSQLScriptReader&) = delete;

    // Reads and cuts the file on a thread of its own while the caller runs the
    // statements it has (a few megabytes of them wait at most), so the reading overlaps
    // the server's work. Statements, lines, tokens and failures come in the same order
    // and at the same points as without. Set before the first Next.
    void SetReadAhead(bool on) { readAhead_ = on; }

    // The session the statements run in, so that each is read as the server reads it:
    // its sql_mode and character set at the start (without this, the character set of
    // the target page and the servers' default modes), followed through the script's own
    // SET statements (TSessionTracker). Set before the first Next.
    void SetSession(const TScriptSession& session) { splitter_.SetSession(session); }
    // Asked on the caller's thread, within Next, after a statement that set the modes or
    // the character set (literal or not) has run: the session as it is then. Without it
    // the script reads on as its text sets them; where the text does not tell, while its
    // statements read alike under every reading the session may have, and is refused at
    // the first that does not (EConvertError naming its line).
    void SetSessionAsker(std::function<TScriptSession()> asker) { asker_ = std::move(asker); }
    // Both, from a connection whose statements the caller runs in order on its own thread.
    void FollowSession(TMySQLServer& server);
    // The reading the last statement given was read under.
    const TSqlReading& Reading() const { return cur_->reading; }
    // The last statement given set the session's modes or character set: the next Next
    // asks the session, so it must come once that statement has run (a caller reading
    // ahead stops here).
    bool AsksSessionAfter() const { return cur_->askAfter; }

    // The next statement; false at the end of the file. Raises on a read error, and
    // (EConvertError naming its line) at a statement that holds a NUL character: the
    // statements before it come out, that one and those after it never do.
    bool Next(std::string& statement);

    // The last statement Next gave: its number (from 1) and the file's line where it
    // begins (from 1; LF, CR LF and CR each end a line).
    int StatementNumber() const { return statementNumber_; }
    std::int64_t StatementLine() const { return cur_->line; }
    // Where that statement stands, for a failure's message: its number, its line and
    // the file's text of that line from the statement's start (cut when long).
    std::string Where(const std::string& statement) const;
    // The same, kept for later: the last statement's number, line and head.
    TJoinedStatements::Place Here(const std::string& statement) const;
    static std::string Where(const TJoinedStatements::Place& place);

    // With KeepTokens, the tokens of the last statement (kind, offset and length in it),
    // from the same scan that cut it.
    void SetKeepTokens(bool keep) { splitter_.SetKeepTokens(keep); }
    // Each statement as the script holds it, its comments among its tokens
    // (TStatementSplitter::SetKeepSource). Set before the first Next.
    void SetKeepSource(bool keep) { splitter_.SetKeepSource(keep); }
    const std::vector<TStatementToken>& Tokens() const { return cur_->tokens; }

    std::int64_t Size() const { return size_; }
    // The bytes of the file read when the last statement was cut.
    std::int64_t BytesRead() const { return cur_->bytesRead; }

    // Reads the file's lines as they stand (8-bit; LF, CR LF and CR end a line) and
    // counts those that start with one of the words, compared with case.
    static int CountLinesStartingWith(const QString& fileName,
                                      const std::initializer_list<std::string_view>& words);

private:
    enum class Encoding { Bytes, Utf16LE, Utf16BE, Convert };
    struct Item {
        std::string statement, head;
        std::int64_t line = 0;
        std::int64_t bytesRead = 0;
        std::vector<TStatementToken> tokens;
        std::exception_ptr error;
        TSqlReading reading;
        bool askAfter = false;  // the session is asked before the next statement is cut
        bool end = false;
    };
    // Statements cross between the threads a batch at a time, and the batches come back
    // to be filled again, so that neither a wake-up nor an allocation is paid a statement.
    struct Batch {
        std::vector<Item> items;  // the first count are filled; the rest keep their storage
        std::size_t count = 0;
        std::size_t bytes = 0;  // what the filled items hold
    };
    void ReadMore();
    // bytes (whole characters of the file) in the page the statements are sent in.
    std::string Converted(std::string_view bytes, bool& lossless) const;
    QString Decoded(std::string_view bytes) const;
    // line (whole characters of the file) converted onto text as far as that page holds
    // its characters: the bytes of line taken (all of them when it holds every one).
    std::size_t ConvertedStart(std::string_view line, std::string& text) const;
    // Text as the file holds it (in its page, or UTF-16).
    std::string FileBytes(const QString& text) const;
    // The end of the line of raw_ that begins at from, limit at most.
    std::size_t LineEnd(std::size_t from, std::size_t limit) const;
    bool ReadOne(Item& item);
    // After the statements cut so far: the text behind them goes in the set the session
    // reads by now.
    void FollowCharset();
    void ReadAhead();
    void AskSession();
    Batch TakeSpare();              // under mutex_
    void Recycle(Batch&& batch);    // under mutex_

    QFile file_;
    Encoding encoding_ = Encoding::Bytes;
    int sourceCodePage_ = 0;
    bool converts_ = false;  // the file's page is not the connection's: its text is converted
    TSetFollower sets_;      // the page the text is sent in (the connection's until a switch)
    bool switched_ = false;  // the script switched the set the text is sent in
    bool eof_ = false;
    // raw_ begins with a character the set the text is sent in cannot hold: refused when
    // it is reached, unless the script switches the set before.
    bool blocked_ = false;
    std::int64_t size_ = 0;
    std::int64_t bytesRead_ = 0;
    std::string block_;  // the last block read
    std::string raw_;    // bytes read but not yet converted (an unfinished line)
    TStatementSplitter splitter_;
    int statementNumber_ = 0;
    Item current_;
    const Item* cur_ = &current_;  // the last statement given
    bool ended_ = false;
    std::function<TScriptSession()> asker_;
    bool askPending_ = false;  // the last statement given left the reading not known

    bool readAhead_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    std::vector<Batch> spare_;
    std::size_t queuedBytes_ = 0;
    bool stop_ = false;
    bool readerWaits_ = false;               // for room in the queue
    std::optional<TScriptSession> asked_;    // handed to the reader, which waits for it
    std::atomic<bool> callerWaits_{false};   // for a batch: the reader hands its own over
    Batch taken_;                            // the caller's batch
    std::size_t takenPos_ = 0;
};
