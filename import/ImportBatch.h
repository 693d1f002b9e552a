#pragma once
// TImportBatch: the insert path of an import run in batches.
//
// Rows become the value lists of one multi-row INSERT (with ON DUPLICATE KEY UPDATE for
// an append/update on the primary key) that stays well within max_allowed_packet. Under
// autocommit the statement is its own transaction, so each batch is committed once. A
// statement the server refuses is sent again row by row inside one transaction: the
// good rows go in and each refused row is reported with the server's message for it,
// the same message a single-row statement gives.
//
// The caller writes each row's values straight into the statement buffer (BeginRow,
// the Append* calls, EndRow); nothing is copied per value. While the server runs one
// batch the next is built: the statement goes out on a thread of its own, and Wait
// (which every Flush and End does first) takes its outcome. Nothing else may use the
// dataset's connection between a Flush and the next Wait. Batching is used only where a
// rollback takes back everything a statement wrote: InnoDB tables without triggers (one
// could write a table outside the transaction), on a connection without cached updates;
// Begin says when rows must go one by one instead.
//
// A plain append on a connection of the dataset's own (as the table window has it) goes
// by LOAD DATA LOCAL, the server's bulk path, in a transaction of its own: the batch's
// rows become the statement's file, fed from memory by handlers that offer nothing else
// to the server. LOAD DATA LOCAL takes a row it cannot take whole with a warning, so a
// batch stays only when every row went in without one; else it is rolled back and sent
// as its INSERT statement. A server or connection that takes no local data gets INSERT
// statements for the rest of the run.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QString>
#include <mariadb/mysql.h>

class TMySQLDatasetBase;

class TImportBatch {
public:
    // How a refused row was counted.
    enum class TCounted { None, Added, Updated };
    // A refused row: its number, how it was counted, its key (EndRow) and the message.
    using TRefused = std::function<void(int row, TCounted counted, const std::string& key, const QString& message)>;
    // Counts a row once its batch is on its way (rows queued uncounted): the server
    // works on the batch meanwhile.
    using TResolve = std::function<TCounted(int row, const std::string& key)>;
    void SetResolve(TResolve resolve) { resolve_ = std::move(resolve); }

    // columns: the quoted target column names in value order; updates: the quoted
    // columns an existing row takes from the new one (empty: plain INSERT; when upsert
    // is set and it is empty, the first column is set to itself). False (and nothing
    // sent) when rows must go one by one.
    bool Begin(TMySQLDatasetBase* ds, const std::vector<std::string>& columns, bool upsert,
               const std::vector<std::string>& updates);
    bool Active() const { return ds_ != nullptr; }
    // Keeps every batch from here on in one transaction, committed by End and taken back
    // by Abandon, whole (Begin took only a table without triggers): for a source whose
    // damage may show after rows went out. False (and nothing changed) under a transaction
    // of the user's, without autocommit, or on the server's shared connection, which other
    // statements use meanwhile. A refused batch
    // is then taken back to a savepoint, and a batch that cost the server the whole
    // transaction (a deadlock) ends the run: Flush, Wait and End raise.
    bool Hold();
    bool Held() const { return held_; }
    // Takes back a held run: the batch on its way is waited for and everything since Hold
    // rolled back. Raises nothing; the batch is forgotten.
    void Abandon();

    // One row's values: BeginRow, one Append* per column in order, EndRow. DropRow
    // takes back a row whose values failed. While the run goes by LOAD DATA, a batch is
    // written as its lines (the statement's file) and made into the INSERT statement only
    // when it has to go so (a DEFAULT, a batch LOAD DATA did not take whole).
    void BeginRow();
    void AppendNull();
    void AppendDefault();
    void AppendRaw(std::string_view text);      // a number
    void AppendQuoted(std::string_view bytes);  // escaped, in quotes
    void EndRow(int rowNumber, TCounted counted, std::string key = {});
    void DropRow();
    // A row refused before it was sent, reported in row order with the batch's own.
    void AddRefused(int rowNumber, const QString& message);

    // True when the batch should be sent before the next row. A run's batches start small
    // and double up to the largest, so the server has work from the start while the
    // larger ones are built.
    bool Full() const {
        return rows_.size() >= rowsLimit_ || (building_.asLines ? building_.lines.size() : sql_.size()) >= limit_;
    }
    bool Empty() const { return rows_.empty() && refused_.empty(); }
    // Takes the outcome of the batch on its way (refused is called in row order for
    // each refused row), then sends the pending rows on their way.
    void Flush(const TRefused& refused);
    // Takes the outcome of the batch on its way; afterwards the connection is free.
    void Wait(const TRefused& refused);
    // Sends the pending rows, waits for them, commits a held run and forgets the dataset.
    void End(const TRefused& refused);
    ~TImportBatch();

private:
    struct Row {
        std::size_t begin = 0, end = 0;  // the "(...)" text in sql, or the line in lines
        int number = 0;
        TCounted counted = TCounted::None;
        std::string key;
    };
    struct Refused {
        int number = 0;
        QString message;
    };
    // A batch: its statement text (or, asLines, its lines and whether they are ASCII
    // alone), its rows and the rows refused before sending.
    struct Batch {
        std::string sql;
        std::string lines;
        bool asLines = false;
        bool ascii = true;
        std::vector<Row> rows;
        std::vector<Refused> refused;
    };
    void Separator() {
        if (!firstValue_) sql_ += ',';
        firstValue_ = false;
    }
    void FieldSeparator() {
        if (!firstValue_) building_.lines += '\t';
        firstValue_ = false;
    }
    // A batch of lines as its INSERT statement: b.sql from head_, its rows' places moved
    // there; with open, the last row's line is the row being built, left without its ")".
    void LinesToValues(Batch& b, bool open);
    // Bytes escaped as a quoted text of a statement reads them (backslash escapes, or
    // doubled quotes under NO_BACKSLASH_ESCAPES).
    void EscapeInto(std::string& out, std::string_view bytes) const;
    void Run(const std::string& sql);
    // Sends the batch on its way as LOAD DATA LOCAL (on the sending thread); false when
    // it did not go in that way, and nothing of it stayed.
    bool SendAsLoad(MYSQL* handle, std::uint32_t intVer);
    QString ErrorText(const std::exception& e) const;
    void Resolve();
    // Raises when a held run's transaction is no longer open: the server ended it.
    void CheckHeld(const std::string& cause);

    static constexpr std::size_t kMaxRows = 20000;
    static constexpr std::size_t kFirstRows = 2000;
    std::size_t rowsLimit_ = kFirstRows;  // the rows of the batch being built
    TMySQLDatasetBase* ds_ = nullptr;
    std::string head_;   // "insert into t (a,b) values "
    std::string tail_;   // " on duplicate key update ..." or empty
    std::string& sql_ = building_.sql;  // head_ and the pending rows
    std::vector<Row>& rows_ = building_.rows;
    std::vector<Refused>& refused_ = building_.refused;
    Batch building_, sending_;  // swapped at each Flush; their buffers are reused
    std::thread sender_;
    TResolve resolve_;
    bool sent_ = false;          // sending_ holds a batch whose outcome is not yet taken
    std::string sendError_;      // the server's refusal of sending_, empty when it went in
    std::string single_;         // one row's statement when a batch is resent
    std::size_t rowStart_ = 0;
    std::size_t limit_ = 1 << 20;
    bool firstValue_ = true;
    bool autocommit_ = true;
    bool inTransaction_ = false;
    bool held_ = false;  // the run's own transaction (Hold)
    bool plainEscape_ = false;     // a character set whose bytes escape one by one
    bool noBackslashes_ = false;   // NO_BACKSLASH_ESCAPES
    int codePage_ = 0;
    std::atomic<bool> load_{false};  // plain appends go as LOAD DATA LOCAL
    std::string loadSql_;            // its statement
    std::string loadSqlAscii_;       // the same in the table's character set, for ASCII alone
};
