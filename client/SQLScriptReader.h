#pragma once
// TSQLScriptReader: reads an SQL script file statement by statement, so that a script of
// any size runs with memory that does not grow with the file. Statements come out as
// SplitSQL gives them (comments dropped, "DELIMITER" lines honoured), in the 8-bit form
// of the target code page.
#include <cstdint>
#include <deque>
#include <string>

#include <QFile>
#include <QString>

class TSQLScriptReader {
public:
    // sourceCodePage: the page of a file without a byte-order mark (below 1: the program's
    // UTF-8). A byte-order mark (UTF-16 LE/BE, UTF-8) wins over it. targetCodePage: the
    // connection's page (0: UTF-8). When both pages are the same the bytes pass unchanged,
    // so binary values inside strings survive. Raises when the file cannot be opened.
    TSQLScriptReader(const QString& fileName, int sourceCodePage, int targetCodePage);

    // The next statement; false at the end of the file. Raises on a read error, and
    // (EConvertError naming its line) at a statement that holds a NUL character: the
    // statements before it come out, that one and those after it never do.
    bool Next(std::string& statement);

    // The last statement Next gave: its number (from 1) and the file's line where it
    // begins (from 1; 0 when it cannot be told).
    int StatementNumber() const { return statementNumber_; }
    std::int64_t StatementLine() const { return statementLine_; }
    // Where that statement stands, for a failure's message: its number, its line and
    // the file's text of that line from the statement's start (cut when long).
    std::string Where(const std::string& statement) const;

    std::int64_t Size() const { return size_; }
    std::int64_t BytesRead() const { return bytesRead_; }

    // Reads the file's lines as they stand (8-bit, line ends removed) and counts those
    // that start with one of the words, compared with case.
    static int CountLinesStartingWith(const QString& fileName,
                                      const std::initializer_list<std::string_view>& words);

private:
    enum class Encoding { Bytes, Utf16LE, Utf16BE, Convert };
    bool ReadMore();
    void Scan(bool atEnd);
    void TakeChunk(std::size_t end);

    QFile file_;
    Encoding encoding_ = Encoding::Bytes;
    int sourceCodePage_ = 0;
    int targetCodePage_ = 0;
    std::int64_t size_ = 0;
    std::int64_t bytesRead_ = 0;
    std::string raw_;   // bytes read but not yet converted (an unfinished line)
    std::string text_;  // converted text not yet split
    std::deque<std::string> ready_;
    std::deque<std::int64_t> readyLines_;  // the line where each statement of ready_ begins
    std::deque<std::string> readyHeads_;   // and the file's text from there to the line's end (cut)
    std::deque<std::size_t> starts_;       // where the statements scanned but not split begin
    int statementNumber_ = 0;
    std::int64_t statementLine_ = 0;
    std::string statementHead_;
    bool eof_ = false;

    // Scanner state over text_, kept across reads.
    std::size_t scanPos_ = 0;
    std::size_t lastCut_ = 0;   // text_ up to here ends between statements
    char quote_ = 0;            // inside '...', "..." or `...`
    bool lineComment_ = false;
    bool blockComment_ = false;
    bool statementEmpty_ = true;
    std::size_t statementStart_ = 0;  // where the statement being scanned began
    std::size_t nulAt_ = std::string::npos;  // the first NUL in text_: scanning stops there
    std::int64_t linesTaken_ = 0;  // line feeds of the text already split
    std::string delimiter_;     // custom statement end; empty means ";"
    std::string chunkDelimiter_;  // the delimiter in force at the start of text_
    std::string cutDelimiter_;    // the delimiter in force at lastCut_
};
