#pragma once
// TLostLinkSettlement: what a lost link left of the rows a run sent, settled in one place
// for every caller (the import's batches and its rows through the dataset, the transfer),
// in the same words. The session that carried the rows is ended over a new connection
// first, so that nothing it left undone is done after the look-up; then each row whose
// reply the link took is looked up by key, or named of unknown outcome.
//
// A row ends as done (its reply came), found (looked up: carried out), refused (by the
// server), taken back (with its transaction: the link or the server took it), absent
// (looked up: not carried out), unknown, or not sent. A row not in the table whose
// statement ran (its reply came, or its transaction's commit was lost) left behind what
// the table's triggers wrote for it outside transactions; one whose statement got no
// reply may have, and so may one the server refused (a BEFORE trigger runs before the
// row's key is checked), and one of unknown outcome (it may not be in the table). Each
// kind is counted by its first and last row, and the tables named. A row found by a key another row of the run may hold proves nothing: its
// outcome stays unknown; nor does the key of a row whose statement got no reply, found in
// a table that held rows before the run (it may be one of theirs), while a plain insert
// whose statement got its reply held a key of its own.
//
// Nor is a row looked up whose key in the table may not be the key sent: a value the
// server takes as 0 in an AUTO_INCREMENT column (it numbers the row anew), or any key
// of a table whose BEFORE INSERT trigger (BEFORE UPDATE, for an upsert) may set a key
// column. A row sent as INSERT DELAYED is written by the server after its reply, also
// after the session has ended: neither its reply nor a look-up tells of it.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/RowWriter.h"

class TMySQLServer;
struct TTriggerWrites;

class TLostLinkSettlement {
public:
    enum class TEnd { Done, Found, Refused, TakenBack, Absent, Unknown, NotSent };
    // What a row's statement does: a row looked up is in the table after an insert, gone
    // after a delete; an update cannot be told. An upsert (ON DUPLICATE KEY UPDATE) leaves
    // its key in the table whether it added its row or updated the one that held the key.
    enum class TAction { Insert, Upsert, Delete, Update };
    struct TRow {
        TRowWriter::TOutcome outcome;  // as the replies left it
        std::vector<std::string> key;  // its key's literals (keyColumns' order); empty: none
        std::int64_t number = 0;       // for the account: the row of the file, or of the table
        // No other row the run sent may have the same key: only then does the key found in
        // the table tell that this row is there.
        bool own = true;
        // The server may number it anew: its key holds a value it may take as 0 in an
        // AUTO_INCREMENT column, and the session's sql_mode does not keep 0
        // (TKeyFingerprints::TKey::Renumbered).
        bool renumbered = false;
    };
    // The table's triggers as the caller proved them (client/TriggerWrites).
    struct TTriggers {
        bool any = false;             // the table has triggers (or the account cannot tell)
        bool transactional = false;   // proved to write only where a rollback reaches
        std::vector<std::string> outside;  // the tables they write outside transactions (display form)
        bool complete = false;        // outside names every one
        // A BEFORE INSERT trigger, or a BEFORE UPDATE one (an upsert's update), may set a
        // column of the table's key (TTriggerWrites::MaySet), or whether one does is not
        // known (a body not read, triggers the account cannot see): a row's key in the
        // table may not be the key it was sent with.
        bool keySetOnInsert = false, keySetOnUpdate = false;
        // Those from the proof of the triggers' bodies, for the key's columns (names as the
        // server gives them).
        void KeySetBy(const TTriggerWrites& writes, const std::vector<std::string>& keyColumns);
        // They may write where a rollback does not reach (tables outside, or not known).
        bool WriteOutside() const { return any && !transactional && !(complete && outside.empty()); }
    };
    struct TWhere {
        TMySQLServer* server = nullptr;
        std::string database;                 // the table's
        TServerSession session;               // the session the link was lost on
        std::string table;                    // quoted
        std::vector<std::string> keyColumns;  // quoted, in the order of each row's key
        std::string charset;                  // the key literals' (empty: the new connection's)
        TAction action = TAction::Insert;
        // The rows were one statement: in the table all together or not at all.
        bool whole = false;
        // The table held rows before the run, or whether it did is not known: the key found
        // of a row whose statement got no reply (or of an upsert's) may be one of theirs.
        bool rowsBefore = true;
        TTriggers triggers;
        // The rows went as INSERT DELAYED: the server answers once a row is queued and writes
        // it afterwards, also after the session has ended, or not at all. delayedBefore: the
        // table's rows of the same run sent so before these and answered, of unknown outcome
        // too, counted in Account().
        bool delayed = false;
        std::int64_t delayedBefore = 0;
    };
    // A server's message (in the connection's code page) in the caller's form.
    using TServerText = std::function<std::string(const std::string&)>;
    // Which of the keys are in the table, once the lost session has ended; raises when it
    // cannot be told. Where none is given, where.server is asked (TRowWriter::RowsPresent).
    using TLookup = std::function<std::vector<bool>(const std::vector<std::vector<std::string>>& keys)>;

    // Ends the lost session and settles rows. error: why the link was lost, in the caller's
    // form; serverText turns the outcomes' messages and a failed look-up's into it. Raises
    // nothing: a look-up that fails leaves its rows unknown, with why.
    TLostLinkSettlement(const TWhere& where, std::vector<TRow> rows, const std::string& error,
                        const TServerText& serverText = {}, const TLookup& lookup = {});

    std::size_t Size() const { return ends_.size(); }
    TEnd End(std::size_t i) const { return ends_[i]; }
    // The row's words for a log (empty for a row done or not sent).
    const std::string& Message(std::size_t i) const { return messages_[i]; }
    std::int64_t Count(TEnd end) const;
    // Whether the look-up failed (its text), when rows were to be looked up.
    const std::string& LookupFailed() const { return lookupFailed_; }

    // Rows not in the table whose triggers' writes outside transactions outlive them:
    // ran those whose statements ran, may those whose statements got no reply, refused
    // those the server refused; and unknown, rows of unknown outcome, which may not be.
    struct TSpan {
        std::int64_t count = 0, first = 0, last = 0;
        void Add(std::int64_t row);
        void Add(const TSpan& other);
    };
    struct TStranded {
        TSpan ran, may, refused, unknown;
        std::int64_t Count() const { return ran.count + may.count + refused.count + unknown.count; }
        void Add(const TStranded& other);
    };
    const TStranded& StrandedRows() const { return stranded_; }
    std::int64_t Stranded() const { return stranded_.Count(); }
    // "what the table's triggers wrote into db.log, outside transactions, for 3 rows not
    // in the table (rows 7-9) stays, and for 1 more (row 10), whose statement got no
    // reply, may stay, and for 2 more (rows 4-6), which the server refused, may stay, and
    // for 5 more (rows 11-15), of unknown outcome, may stay" ("may stay" alone where not
    // every body was read); empty when nothing may stay.
    std::string StrandedText() const { return StrandedText(where_.triggers, stranded_); }
    static std::string StrandedText(const TTriggers& triggers, const TStranded& rows);
    // The words a row refused by the server gets (ran: one its transaction took back after
    // its statement ran) for what the table's triggers wrote for it outside transactions:
    // "; what the table's triggers wrote for it into db.log, outside transactions, may
    // stay"; empty where they write nothing outside them. Counted in rows.
    static std::string RefusedRowWrites(const TTriggers& triggers, bool ran, std::int64_t row, TStranded& rows);
    // The rows' account: "taken back with their transaction: 3 (rows 7-9); looked up by
    // key after the link was lost: in the table 1, not in it 2; of unknown outcome: 4 (no
    // key to look them up by)"; the parts that count nothing are left out.
    std::string Account() const;

    // The words for the tables the triggers write outside transactions: " into a and b",
    // or with " or tables that cannot be told" where a body could not be read.
    static std::string OutsideTables(const TTriggers& triggers);
    // The words for a row the server answered after it went as INSERT DELAYED.
    static std::string DelayedAnswered();

private:
    TWhere where_;
    std::vector<TEnd> ends_;
    std::vector<std::string> messages_;
    std::vector<std::int64_t> numbers_;
    std::string lookupFailed_;
    bool noKey_ = false;   // some rows had no key to look them up by
    bool notOwn_ = false;  // some rows' keys another row of the run may hold
    bool before_ = false;  // some rows' keys found may be rows the table held before the run
    bool renumbered_ = false;  // some rows' keys the server may number anew
    bool keySet_ = false;      // a trigger may set some rows' keys
    bool delayed_ = false;     // some rows went as INSERT DELAYED
    TStranded stranded_;
};
