#include "import/ImportBatch.h"

#include <algorithm>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "client/mysql.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"

namespace {

const TMySQLFunctions& Api() { return MySQLFunctions(); }

// The first row of a query on the dataset's own connection (empty when none).
std::vector<std::string> FirstRow(TMySQLDatasetBase* ds, const std::string& sql) {
    // A statement through the dataset first reads any result still open on the connection.
    ds->ExecSQL("do 0", false);
    TMySQLServer* server = ds->Server();
    std::unique_lock<std::recursive_mutex> lock;
    if (ds->Handle() == server->Handle()) lock = server->LockHandle();
    MYSQL* handle = ds->Handle();
    if (Api().mysql_real_query(handle, sql.data(), sql.size()) != 0)
        TMySQLServer::RaiseMySQLError(handle, {}, server->IntVer());
    TMySQLResult result = TMySQLResult::Use(handle, server->IntVer());
    std::vector<std::string> out;
    if (!result) return out;
    if (MYSQL_ROW row = result.Fetch()) {
        const unsigned long* lengths = result.Lengths();
        for (unsigned i = 0; i < result.NumFields(); ++i)
            out.emplace_back(row[i] ? std::string(row[i], lengths[i]) : std::string());
    }
    return out;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool TImportBatch::Begin(TMySQLDatasetBase* ds, const std::vector<std::string>& columns, bool upsert,
                         const std::vector<std::string>& updates) {
    ds_ = nullptr;
    if (!ds || !ds->Server() || ds->CachedUpdates() || columns.empty()) return false;
    const std::string& table = ds->TableName();
    if (table.empty() || table.find('.') != std::string::npos || table.find('`') != std::string::npos) return false;
    std::vector<std::string> facts;
    try {
        facts = FirstRow(ds, "select engine, @@autocommit, @@max_allowed_packet from information_schema.tables "
                             "where table_schema = database() and table_name = '" +
                                 ds->Server()->EscapeString(table) + "'");
    } catch (const std::exception&) {
        return false;
    }
    // Only a transactional table takes back a refused statement whole.
    if (facts.size() < 3 || !EqualsNoCase(facts[0], "InnoDB")) return false;
    autocommit_ = facts[1] != "0";
    inTransaction_ = false;
    try {
        const std::vector<std::string> tx = FirstRow(ds, "select @@in_transaction");
        inTransaction_ = !tx.empty() && tx[0] != "0";
    } catch (const std::exception&) {
        // A server without the variable: a transaction of the user's own is not known.
    }
    const long long packet = std::atoll(facts[2].c_str());
    // Well within the packet: room for one more row and the statement's tail.
    limit_ = static_cast<std::size_t>(std::clamp(packet / 4, 16LL << 10, 4LL << 20));
    codePage_ = ds->Server()->Codepage();

    head_ = "insert into " + ds->Server()->QuoteName(table) + " (";
    for (size_t i = 0; i < columns.size(); ++i) head_ += (i ? "," : "") + columns[i];
    head_ += ") values ";
    tail_.clear();
    if (upsert) {
        tail_ = " on duplicate key update ";
        if (updates.empty()) {
            tail_ += columns.front() + "=" + columns.front();
        } else {
            for (size_t i = 0; i < updates.size(); ++i)
                tail_ += (i ? "," : "") + updates[i] + "=values(" + updates[i] + ")";
        }
    }
    sql_ = head_;
    rows_.clear();
    refused_.clear();
    ds_ = ds;
    return true;
}

void TImportBatch::BeginRow() {
    rowStart_ = sql_.size();
    if (!rows_.empty()) sql_ += ',';
    sql_ += '(';
    firstValue_ = true;
}

void TImportBatch::AppendQuoted(std::string_view bytes) {
    Separator();
    sql_ += '\'';
    const std::size_t at = sql_.size();
    sql_.resize(at + 2 * bytes.size() + 1);
    const unsigned long n =
        Api().mysql_real_escape_string(ds_->Handle(), sql_.data() + at, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (n == static_cast<unsigned long>(-1)) {
        // A library that will not escape under NO_BACKSLASH_ESCAPES: the server's rule.
        sql_.resize(at);
        sql_ += ds_->Server()->EscapeString(std::string(bytes));
    } else {
        sql_.resize(at + n);
    }
    sql_ += '\'';
}

void TImportBatch::EndRow(int rowNumber, TCounted counted) {
    sql_ += ')';
    rows_.push_back(Row{rowStart_ + (rows_.empty() ? 0 : 1), sql_.size(), rowNumber, counted});
}

void TImportBatch::DropRow() { sql_.resize(rowStart_); }

void TImportBatch::AddRefused(int rowNumber, const QString& message) { refused_.push_back(Refused{rowNumber, message}); }

void TImportBatch::Run(const std::string& sql) { ds_->ExecSQL(sql, false); }

QString TImportBatch::ErrorText(const std::exception& e) const {
    // The server's messages come in the connection's code page.
    if (dynamic_cast<const EDatabaseError*>(&e) && codePage_ != 0 && codePage_ != CP_UTF8) {
        try {
            return CodePageToUnicode(codePage_, e.what());
        } catch (const std::exception&) {
        }
    }
    return QString::fromUtf8(e.what());
}

void TImportBatch::Flush(const TRefused& refused) {
    if (!ds_) return;
    struct Failed {
        int number;
        TCounted counted;
        QString message;
    };
    std::vector<Failed> failed;
    if (!rows_.empty()) {
        bool sent = false;
        try {
            sql_ += tail_;
            Run(sql_);
            sent = true;
        } catch (const std::exception&) {
        }
        if (!sent) {
            // Row by row in one transaction: the good rows go in, each bad one is named.
            bool own = false;
            if (autocommit_ && !inTransaction_) {
                try {
                    Run("start transaction");
                    own = true;
                } catch (const std::exception&) {
                }
            }
            std::vector<bool> ok(rows_.size(), false);
            for (size_t i = 0; i < rows_.size(); ++i) {
                const Row& r = rows_[i];
                single_.assign(head_);
                single_.append(sql_, r.begin, r.end - r.begin);
                single_ += tail_;
                try {
                    Run(single_);
                    ok[i] = true;
                } catch (const std::exception& e) {
                    failed.push_back(Failed{r.number, r.counted, ErrorText(e)});
                }
            }
            if (own) {
                try {
                    Run("commit");
                } catch (const std::exception& e) {
                    // Nothing of the batch stayed: every row it held is refused.
                    const QString message = ErrorText(e);
                    for (size_t i = 0; i < rows_.size(); ++i)
                        if (ok[i]) failed.push_back(Failed{rows_[i].number, rows_[i].counted, message});
                }
            }
        }
    }
    for (const Refused& r : refused_) failed.push_back(Failed{r.number, TCounted::None, r.message});
    std::stable_sort(failed.begin(), failed.end(), [](const Failed& a, const Failed& b) { return a.number < b.number; });
    sql_.assign(head_);
    rows_.clear();
    refused_.clear();
    for (const Failed& f : failed) refused(f.number, f.counted, f.message);
}

void TImportBatch::End(const TRefused& refused) {
    Flush(refused);
    ds_ = nullptr;
}
