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
// dataset's connection between a Flush and the next Wait. Multi-row statements are used
// only where a rollback takes back everything a statement wrote: InnoDB tables without
// triggers, or with triggers proved to write only InnoDB (TriggerWritesOf; another could
// write a table outside the transaction). Into a table with other triggers (or whose
// triggers the account cannot see) and into tables of other engines, a plain append sends
// its rows as single-row statements, many in one round trip with each reply read
// (TRowWriter), an InnoDB table's in transactions of at most
// TRowWriter::kTriggerTransactionRows rows (a lost link takes back one of them at most, and
// what the triggers wrote for its rows outside it stays): the account stays that of rows
// sent one by one. Begin says when rows must go through the dataset instead (cached
// updates, an append/update into such a table).
//
// A plain append on a connection of the dataset's own (as the table window has it) goes
// by LOAD DATA LOCAL, the server's bulk path, in a transaction of its own: the batch's
// rows become the statement's file, fed from memory by handlers that offer nothing else
// to the server. LOAD DATA LOCAL takes a row it cannot take whole with a warning, so a
// batch stays only when every row went in without one; else it is rolled back and sent
// as its INSERT statement. A server or connection that takes no local data gets INSERT
// statements for the rest of the run.
//
// A link lost while a batch goes ends the run (TLostLinkSettlement): the session that
// carried it is ended over a new connection, each row of the batch is told done, refused,
// taken back with its transaction, or, where the server may have carried it out, looked up
// by the table's primary key (SetLookupKey) or named of unknown outcome; the rows read
// after it were not sent. Wait and End then raise.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QString>
#include <mariadb/mysql.h>

#include "client/LostLinkSettlement.h"
#include "client/RowWriter.h"
#include "client/KeyFingerprints.h"

class TMySQLDatasetBase;

class TImportBatch {
public:
    // How a refused row was counted.
    enum class TCounted { None, Added, Updated };
    // What became of a row reported after its batch: refused by the server, taken back
    // (a lost link: its transaction undone), not carried out (a lost link: looked up, not
    // in the table), of unknown outcome (a lost link, no way to look it up), not sent (the
    // run ended before it), or kept (looked up after a lost link: in the table; reported
    // for its message).
    enum class TEnd { Refused, TakenBack, NotCarriedOut, Unknown, NotSent, Kept };
    // A row reported: its number, how it was counted, its key (EndRow), the message and
    // what became of it.
    using TRefused =
        std::function<void(int row, TCounted counted, const std::string& key, const QString& message, TEnd end)>;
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
    // Rows go as single-row statements (a table with triggers, or of another engine).
    bool OneByOne() const { return rowwise_; }
    // The link to the server was lost: the run ends, nothing more is sent.
    bool Lost() const { return lost_; }
    // The rows refused, taken back or left out of the table by a lost link since the last
    // call whose triggers' writes outside transactions may outlive them, and the triggers
    // as proved on the run's session (TLostLinkSettlement::StrandedText tells them).
    TLostLinkSettlement::TStranded TakeStranded();
    const TLostLinkSettlement::TTriggers& TriggerWrites() const { return triggerWrites_; }
    // The table's primary key among the columns Begin was given (their places, quoted
    // names and how their values compare), by which rows whose outcome a lost link left
    // open are looked up: a row whose key another row of the run may have is not.
    void SetLookupKey(std::vector<std::size_t> places, std::vector<std::string> names,
                      std::vector<TKeyFingerprints::TColumn> columns);
    // Whether the table held rows before the run (true until told): the key found of a row
    // whose statement got no reply, or of an upsert's, may then be one of theirs.
    void SetRowsBefore(bool held) { rowsBefore_ = held; }
    // Keeps every batch from here on in one transaction, committed by End and taken back
    // by Abandon, whole (not for rows one by one, whose table may have triggers): for a source whose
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
        std::uint64_t print = 0;  // its lookup key's (TKeyFingerprints)
        bool renumbered = false;  // its key the server may number anew (a 0 in AUTO_INCREMENT)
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
    // The value of the next column, for the row's lookup key (none: NULL or a default).
    void KeyValue(std::string_view value, bool none) {
        if (column_ < keyPart_.size() && keyPart_[column_] >= 0) {
            if (none) rowKey_.AddNone();
            else rowKey_.Add(keyColumns_[std::size_t(keyPart_[column_])], value);
        }
        ++column_;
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
    // A server's message (in the connection's code page) as Unicode.
    QString CodePageText(const std::string& text) const;
    void Resolve();
    // Raises when a held run's transaction is no longer open: the server ended it.
    void CheckHeld(const std::string& cause);
    // Sends sending_'s rows as single-row statements (on the sending thread).
    void SendRows(MYSQL* handle, std::uint32_t intVer, bool transaction, bool stopAtRefusal);
    // The link was lost while sending_ went: ends the old session, tells every row of the
    // run not yet told, and raises. outcomes: each row's, from the row writer; else the
    // batch was one statement, whose rows went in all together or not at all.
    [[noreturn]] void LinkLost(const std::string& error, const std::vector<TRowWriter::TOutcome>* outcomes,
                               const TRefused& refused);
    // The key literals of a row of sending_ (empty when they cannot be told).
    std::vector<std::string> KeyOf(const Row& row) const;
    static bool NoAnswer(unsigned code);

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
    bool rowwise_ = false;           // rows as single-row statements
    bool rowTransactions_ = false;   // ... in a transaction a batch (InnoDB)
    bool triggers_ = false;          // the table has triggers not proved to write only where
                                     // a rollback reaches, or the account cannot tell
    TLostLinkSettlement::TTriggers triggerWrites_;  // what the proof found of them
    TLostLinkSettlement::TStranded stranded_;
    std::vector<TRowWriter::TOutcome> outcomes_;  // sending_'s rows, sent one by one
    bool writerLost_ = false;        // the link was lost while they went
    bool loadCommitting_ = false;    // sending_ went in by LOAD DATA, and its commit went out
    bool rowsBefore_ = true;         // SetRowsBefore
    bool zeroKept_ = true;           // the session's sql_mode holds NO_AUTO_VALUE_ON_ZERO
    unsigned sendCode_ = 0;          // the error number of sendError_
    TServerSession session_;         // the session that carried sending_
    bool lost_ = false;
    std::string charset_;            // the connection's character set
    std::vector<std::size_t> keyAt_;
    std::vector<std::string> keyNames_;
    std::vector<TKeyFingerprints::TColumn> keyColumns_;
    std::vector<int> keyPart_;        // per column: its place in the key, or -1
    std::size_t column_ = 0;          // the column the next value is of
    TKeyFingerprints::TKey rowKey_;   // the row being built
    TKeyFingerprints sentKeys_;       // the rows of the batches sent before sending_
};
