// The rules by which a lost link's rows are settled, without a server: the look-up's
// answers are given. Each row ends as done, found, refused, taken back, not carried out,
// unknown or not sent, and the rows whose triggers' writes outside transactions outlive
// them are counted as staying or as may staying.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/LostLinkSettlement.h"

namespace {

using TEnd = TLostLinkSettlement::TEnd;
using TKind = TRowWriter::TKind;

// A row as its outcome, key and number: "D3" done (key 3), "R" refused, "T" taken back by
// the lost link after its reply, "t" taken back by it without one, "S" taken back by the
// server, "U" unanswered, "C" in a commit whose reply was lost, "N" not sent; "*" after
// the key: another row of the run may have it; "#": the server may number it anew (0 in
// an AUTO_INCREMENT column); no key: none to look it up by. Rows are numbered from 1.
std::vector<TLostLinkSettlement::TRow> Rows(const std::string& spec) {
    std::vector<TLostLinkSettlement::TRow> rows;
    std::istringstream in(spec);
    std::string token;
    while (in >> token) {
        TLostLinkSettlement::TRow r;
        r.number = std::int64_t(rows.size()) + 1;
        TRowWriter::TOutcome& o = r.outcome;
        switch (token[0]) {
        case 'D': o.kind = TKind::Done; break;
        case 'R': o = {TKind::Refused, "1062 - Duplicate entry", false, false, false}; break;
        case 'T': o = {TKind::TakenBack, "lost", false, false, true}; break;
        case 't': o = {TKind::TakenBack, "lost", false, true, true}; break;
        case 'S': o = {TKind::TakenBack, "The server took back the rows of its transaction", false, false, false}; break;
        case 'U': o = {TKind::Unknown, "lost", false, true, true}; break;
        case 'C': o = {TKind::Unknown, "lost", true, true, true}; break;
        default: o.kind = TKind::NotSent; break;
        }
        std::string key;
        for (std::size_t i = 1; i < token.size(); ++i) {
            if (token[i] == '*') r.own = false;
            else if (token[i] == '#') r.renumbered = true;
            else key += token[i];
        }
        if (!key.empty()) r.key = {key};
        rows.push_back(r);
    }
    return rows;
}

char EndLetter(TEnd end) {
    switch (end) {
    case TEnd::Done: return 'D';
    case TEnd::Found: return 'F';
    case TEnd::Refused: return 'R';
    case TEnd::TakenBack: return 'T';
    case TEnd::Absent: return 'A';
    case TEnd::Unknown: return 'U';
    case TEnd::NotSent: return 'N';
    }
    return '?';
}

TLostLinkSettlement::TTriggers Outside(bool complete = true) {
    TLostLinkSettlement::TTriggers t;
    t.any = true;
    t.outside = {"db.log"};
    t.complete = complete;
    return t;
}

TEST(LostLinkSettlement, EveryRowEndsAndTheTriggerWritesLeftAreCounted) {
    using TAction = TLostLinkSettlement::TAction;
    struct Case {
        const char* name;
        const char* rows;
        const char* inTable;  // the keys the look-up finds
        const char* ends;     // a letter a row (EndLetter)
        int stays, mayNoReply, mayRefused;
        bool whole = false;
        TLostLinkSettlement::TTriggers triggers = Outside();
        TAction action = TAction::Insert;
        bool before = false;  // the table held rows before the run
        bool delayed = false;  // the rows went as INSERT DELAYED
    };
    TLostLinkSettlement::TTriggers onlyRollback;
    onlyRollback.any = onlyRollback.transactional = onlyRollback.complete = true;
    TLostLinkSettlement::TTriggers none;
    none.complete = true;
    // The table's triggers write only InnoDB; the table is MyISAM (nothing to take back).
    TLostLinkSettlement::TTriggers innodbOnly;
    innodbOnly.any = innodbOnly.complete = true;
    // A BEFORE INSERT trigger that may set the key (writing only where a rollback reaches);
    // one BEFORE UPDATE, which only an upsert's update fires.
    TLostLinkSettlement::TTriggers setsKey = onlyRollback, setsKeyOnUpdate = onlyRollback;
    setsKey.keySetOnInsert = true;
    setsKeyOnUpdate.keySetOnUpdate = true;
    const Case cases[] = {
        // Unanswered statements under autocommit, each its own: the first not carried out
        // was cut under (its writes may stay), those after it did not run.
        {"answered, then unanswered: the first found, the next not", "D1 D2 U3 U4 U5", "3", "DDFAA", 0, 1, 0},
        {"the first unanswered not carried out", "D1 U2 U3", "", "DAA", 0, 1, 0},
        {"unanswered, all carried out", "U1 U2", "1 2", "FF", 0, 0, 0},
        // A transaction the link took back: rows answered stay, the one in flight may.
        {"a transaction taken back", "D1 T2 T3 t4 N5", "", "DTTTN", 2, 1, 0},
        {"a commit whose reply was lost: not kept", "D1 C2 C3 C4", "", "DTTT", 3, 0, 0},
        {"a commit whose reply was lost: kept", "D1 C2 C3 C4", "3", "DFFF", 0, 0, 0},
        // One statement of many rows: all of its rows in, or none, and all may have written.
        {"one statement, carried out", "U1 U2 U3", "1 2 3", "FFF", 0, 0, 0, true},
        {"one statement, not carried out", "U1 U2 U3", "1 2", "AAA", 0, 3, 0, true},
        {"one statement, a row without a key", "U1 U2 U", "1 2", "UUU", 0, 0, 0, true},
        // Refused rows, and rows the server took back, left what their triggers wrote.
        {"refused rows", "D1 R2 D3 R4 U5", "", "DRDRA", 0, 1, 2},
        {"taken back by the server, then refused", "S1 S2 R3", "", "TTR", 2, 0, 1},
        // A key another row of the run may hold tells nothing of this row.
        {"a key not its own", "D1 U1*", "1", "DU", 0, 0, 0},
        {"a key not its own before the cut", "U1 U2* U3", "1 2", "FUA", 0, 1, 0},
        // ... but in one statement, or one commit, it shares the fate of the rows looked up.
        {"one statement with a key not its own, carried out", "U1 U2* U3", "1 3", "FFF", 0, 0, 0, true},
        {"one statement with a key not its own, not carried out", "U1 U2* U3", "1", "AAA", 0, 3, 0, true},
        {"no key to look up by", "D1 U U", "", "DUU", 0, 0, 0},
        // Triggers that write nowhere outside a rollback leave nothing to count.
        {"triggers writing only where a rollback reaches", "T1 t2 R3 U4", "", "TTRA", 0, 0, 0, false, onlyRollback},
        {"no triggers", "T1 R2 U3", "", "TRA", 0, 0, 0, false, none},
        {"a MyISAM table whose triggers write InnoDB", "R1 U2", "", "RA", 0, 0, 0, false, innodbOnly},
        {"triggers not every body of which was read", "T1 R2 U3", "", "TRA", 1, 1, 1, false, Outside(false)},
        // An update is never looked up; a delete found was not carried out.
        {"an update", "D1 U2", "2", "DU", 0, 0, 0, false, Outside(), TAction::Update},
        {"a delete", "U1 U2", "1", "AF", 0, 0, 0, false, Outside(), TAction::Delete},
        // A plain insert that got its reply (its commit's then lost) had a key no other row
        // held: found, it is its own.
        {"a commit whose reply was lost, a key another row may hold", "D1 C2* C3", "2 3", "DFF", 0, 0, 0},
        // The table held rows before the run: a key found of a row whose statement got no
        // reply may be one of theirs; one not found still tells.
        {"rows before: unanswered, found and not", "D1 U2 U3", "2", "DUA", 0, 1, 0, false, Outside(), TAction::Insert,
         true},
        {"rows before: a commit whose reply was lost, kept", "D1 C2 C3* C4", "2 3 4", "DFFF", 0, 0, 0, false, Outside(),
         TAction::Insert, true},
        {"rows before: a commit whose reply was lost, not kept", "D1 C2 C3", "", "DTT", 2, 0, 0, false, Outside(),
         TAction::Insert, true},
        {"rows before: one statement, every key found", "U1 U2 U3", "1 2 3", "UUU", 0, 0, 0, true, Outside(),
         TAction::Insert, true},
        {"rows before: one statement, a key not found", "U1 U2 U3", "1 3", "AAA", 0, 3, 0, true, Outside(),
         TAction::Insert, true},
        {"rows before: a delete", "U1 U2", "1", "AF", 0, 0, 0, false, Outside(), TAction::Delete, true},
        // An upsert is in the table whether it added its row or updated the one that held
        // its key: found, it was added only where the table held no rows before.
        {"an upsert", "U1 U2", "1", "FA", 0, 1, 0, false, Outside(), TAction::Upsert},
        {"an upsert, rows before", "U1 U2", "1", "UA", 0, 1, 0, false, Outside(), TAction::Upsert, true},
        {"an upsert's lost commit, rows before, every key found", "C1 C2", "1 2", "UU", 0, 0, 0, false, Outside(),
         TAction::Upsert, true},
        {"an upsert's lost commit, rows before, a key not found", "C1 C2", "1", "TT", 2, 0, 0, false, Outside(),
         TAction::Upsert, true},
        {"an upsert's lost commit, a key not its own, a key not found", "C1 C2*", "", "TT", 2, 0, 0, false, Outside(),
         TAction::Upsert, true},
        // A key of 0 into an AUTO_INCREMENT column gets the table's next number: not found
        // by 0, the row may be in the table all the same; its statement of many rows too.
        {"a key of 0 the server numbers anew", "D1 U2 U0# U4", "2 4", "DFUF", 0, 0, 0},
        {"a key of 0 in a lost commit", "D1 C2 C0# C4", "2 4", "DFUF", 0, 0, 0},
        {"a key of 0 in one statement", "U1 U0# U3", "1 3", "UUU", 0, 0, 0, true},
        // A trigger that may set the key stores the row under another: a key found or not
        // found tells nothing, for an insert, a lost commit and an upsert alike.
        {"a trigger that may set the key", "D1 U2 U3 C4", "2", "DUUU", 0, 0, 0, false, setsKey},
        {"a trigger that may set the key, one statement", "U1 U2", "", "UU", 0, 0, 0, true, setsKey},
        {"an upsert, a BEFORE UPDATE trigger that may set the key", "U1 U2", "1", "UU", 0, 0, 0, false,
         setsKeyOnUpdate, TAction::Upsert},
        {"a plain insert, a BEFORE UPDATE trigger that may set the key", "U1 U2", "1", "FA", 0, 0, 0, false,
         setsKeyOnUpdate},
        {"a delete, a trigger that may set the key", "U1 U2", "1", "AF", 0, 0, 0, false, setsKey, TAction::Delete},
        // Rows sent as INSERT DELAYED: answered once queued, written afterwards or never.
        {"rows sent as INSERT DELAYED", "D1 R2 U3 U4 N5", "1 3", "URUUN", 0, 0, 0, false, none, TAction::Insert, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLostLinkSettlement::TWhere where;
        where.table = "`t`";
        where.keyColumns = {"`id`"};
        where.whole = c.whole;
        where.triggers = c.triggers;
        where.action = c.action;
        where.rowsBefore = c.before;
        where.delayed = c.delayed;
        std::set<std::string> inTable;
        std::istringstream keys(c.inTable);
        for (std::string k; keys >> k;) inTable.insert(k);
        const auto lookup = [&](const std::vector<std::vector<std::string>>& asked) {
            std::vector<bool> present;
            for (const std::vector<std::string>& key : asked) present.push_back(inTable.count(key[0]) > 0);
            return present;
        };
        const TLostLinkSettlement settled(where, Rows(c.rows), "2013 - Lost connection", {}, lookup);
        std::string ends;
        for (std::size_t i = 0; i < settled.Size(); ++i) ends += EndLetter(settled.End(i));
        EXPECT_EQ(ends, c.ends);
        const TLostLinkSettlement::TStranded& left = settled.StrandedRows();
        EXPECT_EQ(left.ran.count, c.stays);
        EXPECT_EQ(left.may.count, c.mayNoReply);
        EXPECT_EQ(left.refused.count, c.mayRefused);
        // Every row of unknown outcome may be out of the table, its triggers' writes left.
        EXPECT_EQ(left.unknown.count, c.triggers.WriteOutside() ? std::count(ends.begin(), ends.end(), 'U') : 0);
        // What may stay is named on the row, and what stays only where every body was read.
        for (std::size_t i = 0; i < settled.Size(); ++i) {
            const bool named = settled.Message(i).find("outside transactions") != std::string::npos;
            EXPECT_EQ(named, settled.Message(i).find("stay") != std::string::npos) << settled.Message(i);
            if (!c.triggers.complete) {
                EXPECT_EQ(settled.Message(i).find(", stays"), std::string::npos) << settled.Message(i);
            }
        }
    }
}

// The words of the account: the rows by kind, each with its first and last row.
TEST(LostLinkSettlement, AccountNamesTheRowsAndWhatTheirTriggersLeft) {
    TLostLinkSettlement::TWhere where;
    where.table = "`t`";
    where.keyColumns = {"`id`"};
    where.triggers = Outside();
    where.rowsBefore = false;
    const auto none = [](const std::vector<std::vector<std::string>>& keys) { return std::vector<bool>(keys.size()); };
    const TLostLinkSettlement cut(where, Rows("R1 D2 R3 D4 U5 U6 U7*"), "2013 - Lost connection", {}, none);
    EXPECT_EQ(cut.Message(0), "1062 - Duplicate entry; what the table's triggers wrote for it into db.log, outside "
                              "transactions, may stay");
    EXPECT_EQ(cut.Message(4), "The link to the server was lost before the server's reply to this row (2013 - Lost "
                              "connection); looked up by its key, it is not in the table; what the table's triggers "
                              "wrote for it into db.log, outside transactions, may stay.");
    EXPECT_EQ(cut.Message(5), "The link to the server was lost before the server's reply to this row (2013 - Lost "
                              "connection); looked up by its key, it is not in the table; its statement did not run.");
    EXPECT_EQ(cut.Message(6), "The link to the server was lost before the server's reply to this row (2013 - Lost "
                              "connection); whether it is in the table cannot be told: another row of the run may have "
                              "the same key; what the table's triggers wrote for it into db.log, outside transactions, "
                              "may stay.");
    EXPECT_EQ(cut.Account(), "looked up by key after the link was lost: in the table 0, not in it 2; of unknown "
                             "outcome: 1 (another row of the run may have the same key); what the table's triggers "
                             "wrote into db.log, outside transactions, for 1 row not in the table (row 5) may stay, "
                             "and for 2 more (rows 1-3), which the server refused, may stay, and for 1 more (row 7), "
                             "of unknown outcome, may stay");
    const TLostLinkSettlement taken(where, Rows("T1 T2 t3 R4"), "2013 - Lost connection", {}, none);
    EXPECT_EQ(taken.StrandedText(), "what the table's triggers wrote into db.log, outside transactions, for 2 rows "
                                    "not in the table (rows 1-2) stays, and for 1 more (row 3), whose statement got no "
                                    "reply, may stay, and for 1 more (row 4), which the server refused, may stay");
    // Refused rows alone, as a run without a lost link counts them.
    TLostLinkSettlement::TStranded refused;
    EXPECT_EQ(TLostLinkSettlement::RefusedRowWrites(where.triggers, false, 21, refused),
              "; what the table's triggers wrote for it into db.log, outside transactions, may stay");
    EXPECT_EQ(TLostLinkSettlement::StrandedText(where.triggers, refused),
              "what the table's triggers wrote into db.log, outside transactions, for 1 row the server refused "
              "(row 21) may stay");
    // A look-up that fails leaves the rows unknown, with why.
    const TLostLinkSettlement failed(where, Rows("U1 U2"), "2013 - Lost connection", {},
                                     [](const std::vector<std::vector<std::string>>&) -> std::vector<bool> {
                                         throw std::runtime_error("no answer");
                                     });
    EXPECT_EQ(failed.Account(), "of unknown outcome: 2 (no answer); what the table's triggers wrote into db.log, "
                                "outside transactions, for 2 rows of unknown outcome (rows 1-2) may stay");
    // Into a table that held rows before the run, a key found of a row whose statement got
    // no reply may be one of theirs.
    where.rowsBefore = true;
    const auto all = [](const std::vector<std::vector<std::string>>& keys) { return std::vector<bool>(keys.size(), true); };
    const TLostLinkSettlement before(where, Rows("D1 U2 U3*"), "2013 - Lost connection", {}, all);
    EXPECT_EQ(before.Message(1), "The link to the server was lost before the server's reply to this row (2013 - Lost "
                                 "connection); whether it is in the table cannot be told: the table held rows before "
                                 "the run, and the key found may be one of theirs; what the table's triggers wrote for "
                                 "it into db.log, outside transactions, may stay.");
    EXPECT_EQ(before.Account(), "of unknown outcome: 2 (another row of the run may have the key of some; the table held "
                                "rows before the run, and a key found may be one of theirs); what the table's "
                                "triggers wrote into db.log, outside transactions, for 2 rows of unknown outcome (rows "
                                "2-3) may stay");
    const TLostLinkSettlement alone(where, Rows("U1 U2"), "2013 - Lost connection", {}, all);
    EXPECT_EQ(alone.Account(), "of unknown outcome: 2 (the table held rows before the run, and a key found may be one "
                               "of theirs); what the table's triggers wrote into db.log, outside transactions, for 2 "
                               "rows of unknown outcome (rows 1-2) may stay");
    // Keys that may not be the rows' keys in the table: each says why.
    where.rowsBefore = false;
    const TLostLinkSettlement zero(where, Rows("U0# U2* U3"), "2013 - Lost connection", {}, none);
    EXPECT_EQ(zero.Message(0), "The link to the server was lost before the server's reply to this row (2013 - Lost "
                               "connection); whether it is in the table cannot be told: the server numbers a key of 0 "
                               "in an AUTO_INCREMENT column anew, and its key may be taken as 0; what the table's "
                               "triggers wrote for it into db.log, outside transactions, may stay.");
    EXPECT_EQ(zero.Account(), "looked up by key after the link was lost: in the table 0, not in it 1; of unknown "
                              "outcome: 2 (the server numbers a key of 0 in an AUTO_INCREMENT column anew; another row "
                              "of the run may have the key of some); what the table's triggers wrote into db.log, "
                              "outside transactions, for 1 row not in the table (row 3) may stay, and for 2 more (rows "
                              "1-2), of unknown outcome, may stay");
    where.triggers.keySetOnInsert = true;
    const TLostLinkSettlement set(where, Rows("D1 U2"), "2013 - Lost connection", {}, all);
    EXPECT_EQ(set.Message(1), "The link to the server was lost before the server's reply to this row (2013 - Lost "
                              "connection); whether it is in the table cannot be told: a trigger of the table may give "
                              "it another key; what the table's triggers wrote for it into db.log, outside "
                              "transactions, may stay.");
    EXPECT_EQ(set.Account(), "of unknown outcome: 1 (a trigger of the table may give a row another key); what the "
                             "table's triggers wrote into db.log, outside transactions, for 1 row of unknown outcome "
                             "(row 2) may stay");
    // Delayed rows answered before these are of unknown outcome with them.
    where.delayed = true;
    where.delayedBefore = 1000;
    const TLostLinkSettlement delayed(where, Rows("D1001 U1002 N1003"), "2013 - Lost connection", {}, all);
    const std::string writes = "; what the table's triggers wrote for it into db.log, outside transactions, may stay.";
    const std::string answered = TLostLinkSettlement::DelayedAnswered();
    EXPECT_EQ(delayed.Message(0), answered.substr(0, answered.size() - 1) + writes);
    EXPECT_EQ(delayed.Message(1), "The link to the server was lost before the server's reply to this row (2013 - Lost "
                                  "connection); it went as INSERT DELAYED, which the server writes after its reply: "
                                  "whether it is in the table cannot be told" + writes);
    EXPECT_EQ(delayed.Account(), "of unknown outcome: 1002 (sent as INSERT DELAYED, which the server writes after its "
                                 "reply); what the table's triggers wrote into db.log, outside transactions, for 2 rows "
                                 "of unknown outcome (rows 1-2) may stay");
}

}  // namespace
