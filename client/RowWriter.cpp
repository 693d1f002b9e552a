/*
 * Sends rows as single-row statements, joined into multi-statement texts, and reads every reply so
 * each row gets its own outcome. Send drives everything: it opens transactions through Simple,
 * builds each joined text within the byte limit and row caps, and runs it with RunJoined. It then
 * sorts any failure into a lost link (lostAt, MarkLost) or a refusal, and after a refusal inside a
 * transaction probes whether the server rolled it back. lost_ persists, so after a lost link every
 * later Send leaves all rows NotSent. RowsPresent works on a separate connection.
 */
#include "client/RowWriter.h"

#include <algorithm>

#include <mariadb/errmsg.h>

#include "client/MySQLLibrary.h"
#include "client/MySQLServer.h"

namespace {

const TMySQLFunctions& Api() { return MySQLFunctions(); }

// Statements in one joined text, at most: the server's replies for more gain nothing.
constexpr std::size_t kMaxJoined = 1000;
// Rows looked up in one statement after a lost link.
constexpr std::size_t kLookupRows = 200;

std::string ErrorOf(MYSQL* handle, std::uint32_t intVer) {
    const char* text = Api().mysql_error(handle);
    std::string message = text ? text : "";
    const unsigned code = Api().mysql_errno(handle);
    // The "<number> - <text>" form is used only past that intVer and when a number is set. An
    // empty message becomes "?", because callers such as Send read an empty error as success.
    if (intVer > 32170 && code != 0) message = std::to_string(code) + " - " + message;
    if (message.empty()) message = "?";
    return message;
}

// Reads and frees a result the statement gave (none for an INSERT; RETURNING gives rows).
void DropResult(MYSQL* handle) {
    // A field count of zero means the statement gave no result set. A used result streams its
    // rows, so all of them must be fetched before the handle can read the next statement's reply.
    if (Api().mysql_field_count(handle) == 0) return;
    if (MYSQL_RES* result = Api().mysql_use_result(handle)) {
        while (Api().mysql_fetch_row(result)) {
        }
        Api().mysql_free_result(result);
    }
}

}  // namespace

// limitBytes below 4096 is raised to 4096; for example, 100 gives 4096.
TRowWriter::TRowWriter(MYSQL* handle, std::uint32_t intVer, std::size_t limitBytes, bool transaction,
                       std::size_t transactionRows)
    : handle_(handle),
      intVer_(intVer),
      limit_(std::max<std::size_t>(limitBytes, 4096)),
      transaction_(transaction),
      transactionRows_(transactionRows) {}

bool TRowWriter::Simple(const char* sql, std::string& error, unsigned& code) {
    if (Api().mysql_real_query(handle_, sql, std::char_traits<char>::length(sql)) != 0) {
        error = ErrorOf(handle_, intVer_);
        code = Api().mysql_errno(handle_);
        return false;
    }
    DropResult(handle_);
    return true;
}

// Reads the transaction flag from the status of the last reply on the handle.
bool TRowWriter::InTransaction() const { return (handle_->server_status & SERVER_STATUS_IN_TRANS) != 0; }

void TRowWriter::MarkLost(const std::string& error) {
    lost_ = true;
    lostError_ = error;
}

std::size_t TRowWriter::RunJoined(const std::string& text, std::size_t count, std::string& error, unsigned& code) {
    error.clear();
    code = 0;
    if (Api().mysql_real_query(handle_, text.data(), text.size()) != 0) {
        error = ErrorOf(handle_, intVer_);
        code = Api().mysql_errno(handle_);
        return 0;
    }
    // done counts the replies read. If the second of three statements fails, the first reply is
    // dropped, done becomes 1, mysql_next_result returns above 0, and 1 is returned. The refused
    // statement is then at index done. A return below 0 means there are no more results.
    std::size_t done = 0;
    for (;;) {
        DropResult(handle_);
        ++done;
        if (!Api().mysql_more_results(handle_)) break;
        const int next = Api().mysql_next_result(handle_);
        if (next > 0) {
            error = ErrorOf(handle_, intVer_);
            code = Api().mysql_errno(handle_);
            return done;
        }
        if (next < 0) break;
    }
    if (done != count) {
        // The server read the text as other statements than were joined: what ran of them
        // cannot be told.
        error = "The server ran " + std::to_string(done) + " statements of a group of " + std::to_string(count);
        code = CR_SERVER_LOST;
        return std::min(done, count);
    }
    return done;
}

void TRowWriter::Send(std::string_view head, const std::vector<std::string_view>& rows, std::string_view tail,
                      std::vector<TOutcome>& outcomes, bool stopAtRefusal) {
    // Every row starts as NotSent, so an empty call or a call after a lost link returns them all
    // that way.
    outcomes.assign(rows.size(), TOutcome{});
    if (rows.empty() || lost_) return;
    // The session is recorded before any statement goes, so the caller can end it after a lost
    // link.
    session_ = TMySQLServer::SessionOf(handle_);
    // One round trip a group of statements instead of one a statement.
    const bool multi = rows.size() > 1 && Api().mysql_set_server_option &&
                       Api().mysql_set_server_option(handle_, MYSQL_OPTION_MULTI_STATEMENTS_ON) == 0;
    std::string error;
    unsigned code = 0;
    bool open = false;        // our transaction is open
    std::size_t opened = 0;   // its first row
    // Only rows marked Done are turned into TakenBack. Refused and unknown rows keep their
    // outcomes.
    const auto takeBack = [&](std::size_t from, std::size_t to, const std::string& why) {
        for (std::size_t k = from; k < to; ++k)
            if (outcomes[k].kind == TKind::Done) outcomes[k] = TOutcome{TKind::TakenBack, why, false};
    };
    const auto lostAt = [&](std::size_t from, std::size_t to, const std::string& why) {
        // Whatever ran of an open transaction goes with the session; under autocommit the
        // statements after the last reply may have run.
        MarkLost(why);
        // The fields after the message are commitLost, inFlight and linkLost. Earlier Done rows of
        // the open transaction lose their work with the session. Rows whose replies never came
        // were in flight.
        if (open) {
            for (std::size_t k = opened; k < from; ++k)
                if (outcomes[k].kind == TKind::Done) outcomes[k] = TOutcome{TKind::TakenBack, why, false, false, true};
            for (std::size_t k = from; k < to; ++k) outcomes[k] = TOutcome{TKind::TakenBack, why, false, true, true};
        } else {
            for (std::size_t k = from; k < to; ++k) outcomes[k] = TOutcome{TKind::Unknown, why, false, true, true};
        }
    };
    // Commits the open transaction, whose rows end before to.
    const auto commit = [&](std::size_t to) {
        // open is cleared first, so a failed or refused commit never leaves the transaction
        // counted as open.
        open = false;
        if (Simple("commit", error, code)) return true;
        if (TMySQLServer::NoAnswerCode(code)) {
            // The commit went out and its reply was lost: the rows are in the table all
            // together or not at all.
            MarkLost(error);
            for (std::size_t k = opened; k < to; ++k)
                if (outcomes[k].kind == TKind::Done) outcomes[k] = TOutcome{TKind::Unknown, error, true, true, true};
            return false;
        }
        // A refused commit takes back the transaction's Done rows but returns true, so Send goes
        // on with the next rows.
        takeBack(opened, to, "The server refused the commit of the rows: " + error);
        return true;
    };
    std::size_t i = 0;
    const std::size_t n = rows.size();
    while (i < n) {
        // A transaction full of rows is committed before the next row.
        if (open && transactionRows_ > 0 && i - opened >= transactionRows_ && !commit(i)) return;
        if (transaction_ && !open) {
            if (!Simple("start transaction", error, code)) {
                if (TMySQLServer::NoAnswerCode(code)) {
                    MarkLost(error);
                    break;
                }
                // When start transaction is refused, every remaining row is Refused with that
                // message.
                for (std::size_t k = i; k < n; ++k) outcomes[k] = TOutcome{TKind::Refused, error, false};
                i = n;
                break;
            }
            open = true;
            opened = i;
        }
        text_.clear();
        std::size_t count = 0;
        // The cap keeps a joined text inside the transaction's row limit. For example, with
        // transactionRows 100, opened 0 and i 60, most is min(1000, 40) = 40.
        const std::size_t most = open && transactionRows_ > 0 ? std::min(kMaxJoined, opened + transactionRows_ - i) : kMaxJoined;
        // Without multi-statements, count == 0 lets only one row into each text.
        for (std::size_t j = i; j < n && count < most && (multi || count == 0); ++j, ++count) {
            // The + 1 counts the ";" separator. The first row always goes in, even if it alone
            // exceeds the limit.
            const std::size_t size = head.size() + rows[j].size() + tail.size() + 1;
            if (count > 0 && text_.size() + size > limit_) break;
            if (count > 0) text_ += ';';
            text_.append(head);
            text_.append(rows[j]);
            text_.append(tail);
        }
        const std::size_t done = RunJoined(text_, count, error, code);
        for (std::size_t k = i; k < i + done; ++k) outcomes[k].kind = TKind::Done;
        if (error.empty()) {
            i += count;
            continue;
        }
        if (TMySQLServer::NoAnswerCode(code)) {
            // The failing statement and every statement after it in this text go to lostAt.
            lostAt(i + done, i + count, error);
            i = n;
            open = false;
            break;
        }
        // done replies were read before the failure, so the refused statement is row i + done.
        const std::size_t refused = i + done;
        outcomes[refused] = TOutcome{TKind::Refused, error, false};
        i = refused + 1;
        if (open) {
            // An error packet carries no status: a statement that does nothing tells
            // whether the server took back the whole transaction (a deadlock).
            std::string e2;
            unsigned c2 = 0;
            if (!Simple("do 0", e2, c2)) {
                if (TMySQLServer::NoAnswerCode(c2)) {
                    lostAt(i, i, e2);
                    i = n;
                    open = false;
                    break;
                }
            } else if (!InTransaction()) {
                takeBack(opened, refused, "The server took back the rows of its transaction with row " +
                                              std::to_string(refused - opened + 1) + " of it: " + error);
                open = false;
            }
        }
        // Rows after the refused one stay NotSent, and the open transaction is still committed
        // below.
        if (stopAtRefusal) break;
    }
    if (open) commit(n);
    // The option is switched back only while the link still stands.
    if (multi && !lost_) Api().mysql_set_server_option(handle_, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
}

// Example: "(1, 'a,b', NULL)" gives "1", "'a,b'" and "NULL". A comma or ")" ends a literal only
// outside quotes. Doubled quotes stay inside the string, and so does a backslash with the byte
// after it, unless noBackslashes.
std::vector<std::string_view> TRowWriter::RowLiterals(std::string_view row, bool noBackslashes, std::size_t most) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    const std::size_t n = row.size();
    const auto blank = [&](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < n && blank(row[i])) ++i;
    if (i >= n || row[i] != '(') return {};
    ++i;
    for (;;) {
        while (i < n && blank(row[i])) ++i;
        const std::size_t start = i;
        while (i < n && row[i] != ',' && row[i] != ')') {
            if (row[i] != '\'') {
                ++i;
                continue;
            }
            for (++i; i < n; ++i) {
                if (row[i] == '\\' && !noBackslashes) {
                    ++i;
                } else if (row[i] == '\'') {
                    if (i + 1 < n && row[i + 1] == '\'') ++i;
                    else break;
                }
            }
            // An unterminated string, or a list with no closing ")", gives an empty result.
            if (i >= n) return {};
            ++i;
        }
        if (i >= n) return {};
        std::size_t end = i;
        while (end > start && blank(row[end - 1])) --end;
        // An empty literal, as in "()" or "(1,,2)", makes the whole result empty.
        if (end == start) return {};
        out.push_back(row.substr(start, end - start));
        // Once `most` literals are read, the rest of the text is left unchecked.
        if (row[i] == ')' || out.size() >= most) break;
        ++i;
    }
    return out;
}

// Example: bytes "A\n" with charset utf8mb4 give "_utf8mb4 x'410A'". With an empty charset the
// result is "x'410A'".
std::string TRowWriter::HexLiteral(std::string_view bytes, const std::string& charset) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = charset.empty() ? std::string() : "_" + charset + " ";
    out += "x'";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    out += '\'';
    return out;
}

std::string TRowWriter::PlainLiteral(std::string_view literal, bool noBackslashes, const std::string& charset) {
    // Numbers, NULL and any other text not wrapped in quotes come back unchanged.
    if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return std::string(literal);
    std::string bytes;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        char c = literal[i];
        // i + 2 < size ensures a character follows the backslash before the closing quote. Escapes
        // not listed below keep the character after the backslash. Example: "'it''s'" gives the
        // bytes it's, and so x'69742773'.
        if (c == '\\' && !noBackslashes && i + 2 < literal.size()) {
            c = literal[++i];
            switch (c) {
            case '0': c = '\0'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'b': c = '\b'; break;
            case 'Z': c = '\x1a'; break;
            default: break;
            }
        } else if (c == '\'' && i + 2 < literal.size() && literal[i + 1] == '\'') {
            ++i;
        }
        bytes += c;
    }
    return HexLiteral(bytes, charset);
}

std::vector<bool> TRowWriter::RowsPresent(TMySQLServer& server, const std::string& database,
                                          const TServerSession& session,
                                          const std::string& charset, const std::string& table,
                                          const std::vector<std::string>& keyColumns,
                                          const std::vector<std::vector<std::string>>& keys) {
    // The Release guard returns the connection to the server on every exit, including raises.
    MYSQL* handle = server.NewConnection();
    if (!handle) throw EDatabaseError("No connection to the server could be made.");
    struct Release {
        TMySQLServer& s;
        MYSQL*& h;
        ~Release() { s.ReleaseConnection(h); }
    } release{server, handle};
    if (!database.empty() && !server.SelectDatabase(handle, database))
        TMySQLServer::RaiseMySQLError(handle, {}, server.IntVer());
    // Nothing of the old session may still run while its rows are looked up.
    server.EndSession(handle, session, false);
    std::vector<bool> present(keys.size(), false);
    // Without key columns, every row is reported as absent.
    if (keyColumns.empty()) return present;
    if (!charset.empty()) {
        // The key literals are then read in the character set they were written in.
        const std::string names = "set names " + charset;
        if (Api().mysql_real_query(handle, names.data(), names.size()) != 0)
            TMySQLServer::RaiseMySQLError(handle, {}, server.IntVer());
    }
    // Keys go in batches of kLookupRows. For example, 450 keys take three queries: rows 0 to 199,
    // 200 to 399 and 400 to 449.
    for (std::size_t from = 0; from < keys.size(); from += kLookupRows) {
        const std::size_t to = std::min(keys.size(), from + kLookupRows);
        std::string sql;
        for (std::size_t r = from; r < to; ++r) {
            // A row whose key count differs from the key columns gets no lookup and stays false.
            if (keys[r].size() != keyColumns.size()) continue;
            if (!sql.empty()) sql += " union all ";
            // Each branch selects its row index r, so every returned row names the key row that
            // was found. limit 1 makes any row appear at most once.
            sql += "(select " + std::to_string(r) + " from " + table + " where ";
            for (std::size_t k = 0; k < keyColumns.size(); ++k)
                sql += (k ? " and " : "") + keyColumns[k] + " = " + keys[r][k];
            sql += " limit 1)";
        }
        if (sql.empty()) continue;
        if (Api().mysql_real_query(handle, sql.data(), sql.size()) != 0)
            TMySQLServer::RaiseMySQLError(handle, {}, server.IntVer());
        TMySQLResult result = TMySQLResult::Use(handle, server.IntVer());
        while (MYSQL_ROW row = result ? result.Fetch() : nullptr) {
            // A NULL value, or an index outside the key list, marks nothing.
            const long long at = row[0] ? std::atoll(row[0]) : -1;
            if (at >= 0 && static_cast<std::size_t>(at) < present.size()) present[static_cast<std::size_t>(at)] = true;
        }
    }
    return present;
}
