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
// the Append* calls, EndRow); nothing is copied per value. Batching is used only for
// InnoDB tables (a refused statement leaves nothing behind) on a connection without
// cached updates; Begin says when rows must go one by one instead.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

class TMySQLDatasetBase;

class TImportBatch {
public:
    // How a refused row was counted when it was queued.
    enum class TCounted { None, Added, Updated };
    using TRefused = std::function<void(int row, TCounted counted, const QString& message)>;

    // columns: the quoted target column names in value order; updates: the quoted
    // columns an existing row takes from the new one (empty: plain INSERT; when upsert
    // is set and it is empty, the first column is set to itself). False (and nothing
    // sent) when rows must go one by one.
    bool Begin(TMySQLDatasetBase* ds, const std::vector<std::string>& columns, bool upsert,
               const std::vector<std::string>& updates);
    bool Active() const { return ds_ != nullptr; }

    // One row's values: BeginRow, one Append* per column in order, EndRow. DropRow
    // takes back a row whose values failed.
    void BeginRow();
    void AppendNull() { Separator(); sql_ += "NULL"; }
    void AppendDefault() { Separator(); sql_ += "DEFAULT"; }
    void AppendRaw(std::string_view text) { Separator(); sql_ += text; }  // a number
    void AppendQuoted(std::string_view bytes);                               // escaped, in quotes
    void EndRow(int rowNumber, TCounted counted);
    void DropRow();
    // A row refused before it was sent, reported in row order with the batch's own.
    void AddRefused(int rowNumber, const QString& message);

    // True when the batch should be sent before the next row.
    bool Full() const { return rows_.size() >= kMaxRows || sql_.size() >= limit_; }
    bool Empty() const { return rows_.empty() && refused_.empty(); }
    // Sends the pending rows; refused is called in row order for each refused row.
    void Flush(const TRefused& refused);
    // Flushes and forgets the dataset.
    void End(const TRefused& refused);

private:
    struct Row {
        std::size_t begin = 0, end = 0;  // the "(...)" text in sql_
        int number = 0;
        TCounted counted = TCounted::None;
    };
    struct Refused {
        int number = 0;
        QString message;
    };
    void Separator() {
        if (!firstValue_) sql_ += ',';
        firstValue_ = false;
    }
    void Run(const std::string& sql);
    QString ErrorText(const std::exception& e) const;

    static constexpr std::size_t kMaxRows = 5000;
    TMySQLDatasetBase* ds_ = nullptr;
    std::string head_;   // "insert into t (a,b) values "
    std::string tail_;   // " on duplicate key update ..." or empty
    std::string sql_;    // head_ and the pending rows, reused from batch to batch
    std::string single_; // one row's statement when a batch is resent
    std::vector<Row> rows_;
    std::vector<Refused> refused_;
    std::size_t rowStart_ = 0;
    std::size_t limit_ = 1 << 20;
    bool firstValue_ = true;
    bool autocommit_ = true;
    bool inTransaction_ = false;
    int codePage_ = 0;
};
