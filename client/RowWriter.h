#pragma once
// TRowWriter: rows sent as single-row statements, many in one round trip (joined by ";",
// multi-statements on while they go), each statement's reply read, so that every row has
// an outcome of its own: done, refused with the server's message, taken back, or of
// unknown outcome when the link was lost before its reply came.
//
// Where the table's engine takes a statement back (InnoDB), the rows of one Send go in one
// transaction: the server takes a refused row's statement back alone (unless the session has
// unique and foreign-key checks both off: MariaDB 10.6 and later then load a table empty at
// the transaction's start in bulk and take back all of the transaction, which stays open,
// at a refused row; callers keep unique checks on), and the commit
// costs one wait for the disk instead of one a row. A row holding a trigger gets the
// trigger's work done and taken back with it, as under autocommit. Into a table whose
// triggers may write outside transactions, a transaction holds at most a few rows
// (transactionRows): a lost link takes back the open one, and what the triggers wrote
// for its rows outside it stays. Elsewhere each statement commits on its own.
//
// After a lost link the session that carried the rows may still be running on the server;
// EndLostSession ends it over a new connection, and RowsPresent then tells by key which
// rows are in the table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <mariadb/mysql.h>

#include "client/ServerSession.h"

class TMySQLServer;

class TRowWriter {
public:
    enum class TKind {
        Done,       // in the table
        Refused,    // the server refused it (its message)
        TakenBack,  // its statement ran, but the server took it back with its transaction
        Unknown,    // the link was lost before its reply: it may be in the table or not
        NotSent,    // the run ended before it
    };
    struct TOutcome {
        TKind kind = TKind::NotSent;
        std::string message;
        // Unknown rows of one commit whose reply was lost: in the table all together or
        // not at all (each confirmed inserted before the commit went).
        bool commitLost = false;
        // Its statement went out and its reply never came (the link was lost).
        bool inFlight = false;
        // Taken back, or left open, by the lost link (not by the server's own refusal).
        bool linkLost = false;
    };

    // limitBytes: the largest joined text (well within the server's max_allowed_packet).
    // transaction: each Send's rows in transactions of their own, of at most
    // transactionRows rows each (0: one for all).
    TRowWriter(MYSQL* handle, std::uint32_t intVer, std::size_t limitBytes, bool transaction,
               std::size_t transactionRows = 0);
    // The rows a transaction holds into a table whose triggers may write outside it.
    static constexpr std::size_t kTriggerTransactionRows = 100;

    // Sends head + rows[i] + tail for each row and sets outcomes[i]. Goes on after a
    // refused row unless stopAtRefusal (the rows before it stay, committed). A lost link
    // ends it (Lost()). Raises nothing; the caller holds the handle.
    void Send(std::string_view head, const std::vector<std::string_view>& rows, std::string_view tail,
              std::vector<TOutcome>& outcomes, bool stopAtRefusal);

    bool Lost() const { return lost_; }
    const std::string& LostError() const { return lostError_; }
    // The session the rows went on (to be ended after a lost link).
    const TServerSession& Session() const { return session_; }

    // A row's value list "(a, 'b', NULL)" as the texts of its literals, in order; empty
    // when the text is not such a list. Strings are read with backslash escapes unless
    // noBackslashes. Only for text whose character set cannot hide a quote or a backslash
    // in a character (UTF-8, single-byte sets). most: the first literals only, so many.
    static std::vector<std::string_view> RowLiterals(std::string_view row, bool noBackslashes,
                                                     std::size_t most = std::size_t(-1));

    // A literal of a row's value list as one that reads alike in every session: a quoted
    // string as its bytes in hexadecimal after the name of its character set (whatever
    // the other session's sql_mode and character set), other literals as they are.
    static std::string PlainLiteral(std::string_view literal, bool noBackslashes, const std::string& charset);
    // Bytes as such a literal.
    static std::string HexLiteral(std::string_view bytes, const std::string& charset);

    // Ends session over a new connection of server (KILL, then until the process list no
    // longer shows it), then looks up, on that connection in database, which of the rows
    // are in table (a quoted name): keys[i] are row i's key literals, in the order of
    // keyColumns (quoted names), in the character set charset (empty: the connection's).
    // Raises when the server cannot be reached or the look-up fails.
    static std::vector<bool> RowsPresent(TMySQLServer& server, const std::string& database,
                                         const TServerSession& session,
                                         const std::string& charset, const std::string& table,
                                         const std::vector<std::string>& keyColumns,
                                         const std::vector<std::vector<std::string>>& keys);

private:
    // Runs statements [from, to) joined; how many replied before a failure; on a failure
    // error holds its text and code its number.
    std::size_t RunJoined(const std::string& text, std::size_t count, std::string& error, unsigned& code);
    bool Simple(const char* sql, std::string& error, unsigned& code);
    bool InTransaction() const;
    void MarkLost(const std::string& error);

    MYSQL* handle_;
    std::uint32_t intVer_;
    std::size_t limit_;
    bool transaction_;
    std::size_t transactionRows_;
    bool lost_ = false;
    std::string lostError_;
    TServerSession session_;
    std::string text_;
};
