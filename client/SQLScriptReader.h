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
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QFile>
#include <QString>

#include "client/JoinedStatements.h"
#include "client/MySQLParser.h"

class TSQLScriptReader {
public:
    // sourceCodePage: the page of a file without a byte-order mark (below 1: the program's
    // UTF-8). A byte-order mark (UTF-16 LE/BE, UTF-8) wins over it. targetCodePage: the
    // connection's page (0: UTF-8). When both pages are the same the bytes pass unchanged,
    // so binary values inside strings survive. Raises when the file cannot be opened.
    TSQLScriptReader(const QString& fileName, int sourceCodePage, int targetCodePage);
    ~TSQLScriptReader();
    TSQLScriptReader(const TSQLScriptReader&) = delete;
    TSQLScriptReader& operator=(const TSQLScriptReader&) = delete;

    // Reads and cuts the file on a thread of its own while the caller runs the
    // statements it has (a few megabytes of them wait at most), so the reading overlaps
    // the server's work. Statements, lines, tokens and failures come in the same order
    // and at the same points as without. Set before the first Next.
    void SetReadAhead(bool on) { readAhead_ = on; }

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
    bool ReadOne(Item& item);
    void ReadAhead();
    Batch TakeSpare();              // under mutex_
    void Recycle(Batch&& batch);    // under mutex_

    QFile file_;
    Encoding encoding_ = Encoding::Bytes;
    int sourceCodePage_ = 0;
    int targetCodePage_ = 0;
    std::int64_t size_ = 0;
    std::int64_t bytesRead_ = 0;
    std::string block_;  // the last block read
    std::string raw_;    // bytes read but not yet converted (an unfinished line)
    TStatementSplitter splitter_;
    int statementNumber_ = 0;
    Item current_;
    const Item* cur_ = &current_;  // the last statement given
    bool ended_ = false;

    bool readAhead_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    std::vector<Batch> spare_;
    std::size_t queuedBytes_ = 0;
    bool stop_ = false;
    bool readerWaits_ = false;               // for room in the queue
    std::atomic<bool> callerWaits_{false};   // for a batch: the reader hands its own over
    Batch taken_;                            // the caller's batch
    std::size_t takenPos_ = 0;
};
