#include "client/LostLinkSettlement.h"

#include <algorithm>

#include "client/TriggerWrites.h"
#include "platform/Exception.h"

namespace {

// Why a row with a key of 0 cannot be looked up by it.
const char* const kRenumbered = "the server numbers a key of 0 in an AUTO_INCREMENT column anew";

std::string Rows(std::int64_t first, std::int64_t last) {
    return first == last ? "row " + std::to_string(first) : "rows " + std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

void TLostLinkSettlement::TTriggers::KeySetBy(const TTriggerWrites& writes, const std::vector<std::string>& keyColumns) {
    keySetOnInsert = keySetOnUpdate = false;
    for (const std::string& column : keyColumns) {
        keySetOnInsert = keySetOnInsert || writes.MaySet(column, false);
        keySetOnUpdate = keySetOnUpdate || writes.MaySet(column, true);
    }
}

std::string TLostLinkSettlement::DelayedAnswered() {
    return "The server answered this row, but it went as INSERT DELAYED, which the server writes after its reply, "
           "also after the link was lost, or not at all: whether it is in the table cannot be told.";
}

std::string TLostLinkSettlement::OutsideTables(const TTriggers& triggers) {
    std::string names;
    for (std::size_t i = 0; i < triggers.outside.size(); ++i) {
        if (i > 0) names += i + 1 == triggers.outside.size() && triggers.complete ? " and " : ", ";
        names += triggers.outside[i];
    }
    if (triggers.complete) return names.empty() ? std::string() : " into " + names;
    return names.empty() ? " into tables that cannot be told" : " into " + names + " or tables that cannot be told";
}

TLostLinkSettlement::TLostLinkSettlement(const TWhere& where, std::vector<TRow> rows, const std::string& error,
                                         const TServerText& serverText, const TLookup& lookup)
    : where_(where) {
    const auto text = [&](const std::string& server) { return serverText ? serverText(server) : server; };
    const std::size_t n = rows.size();
    ends_.assign(n, TEnd::NotSent);
    messages_.assign(n, std::string());
    numbers_.resize(n);
    for (std::size_t i = 0; i < n; ++i) numbers_[i] = rows[i].number;
    // A plain insert whose statement got its reply (its transaction's commit then lost)
    // held a key no other row had: the key is its own by that reply.
    const auto answered = [&](const TRow& r) { return where.action == TAction::Insert && r.outcome.commitLost; };
    // Whether a row's key found in the table tells that the row is there: its own by the
    // reply, or a key the table could not hold before the run. Otherwise an unanswered
    // row's key (an upsert's in every case) may be a row the table held before.
    const auto proves = [&](const TRow& r) {
        return where.action == TAction::Delete || answered(r) || !where.rowsBefore;
    };
    // The rows the replies left open, looked up by key once the old session has ended; a
    // key another row of the run may hold is not looked up, nor one that may not be the
    // row's key in the table (a trigger may set it, the server may number it anew), nor a
    // row sent as INSERT DELAYED, which the server may write after the look-up.
    enum class TWhy { Open, Delayed, KeySet, NoKey, Renumbered, NotOwn, Statement };
    std::vector<TWhy> why(n, TWhy::Open);
    const bool keySet = (where.action == TAction::Insert && where.triggers.keySetOnInsert) ||
                        (where.action == TAction::Upsert && (where.triggers.keySetOnInsert || where.triggers.keySetOnUpdate));
    std::vector<std::size_t> open;
    std::vector<std::vector<std::string>> keys;
    std::size_t keyless = 0, renumbered = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (rows[i].outcome.kind != TRowWriter::TKind::Unknown) continue;
        if (where.delayed) {
            why[i] = TWhy::Delayed;
        } else if (keySet) {
            why[i] = TWhy::KeySet;
        } else if (where.action == TAction::Update || rows[i].key.empty() || where.keyColumns.empty()) {
            why[i] = TWhy::NoKey;
            ++keyless;
        } else if (rows[i].renumbered) {
            why[i] = TWhy::Renumbered;
            ++renumbered;
        } else if (!rows[i].own && !answered(rows[i])) {
            why[i] = TWhy::NotOwn;
        } else {
            open.push_back(i);
            keys.push_back(rows[i].key);
        }
    }
    // A statement of many rows is told by all of them: a row found may have been there before.
    if (where.whole && keyless + renumbered > 0) {
        for (const std::size_t i : open) why[i] = TWhy::Statement;
        open.clear();
        keys.clear();
    }
    for (const TWhy w : why) {
        delayed_ = delayed_ || w == TWhy::Delayed;
        keySet_ = keySet_ || w == TWhy::KeySet;
        noKey_ = noKey_ || w == TWhy::NoKey || (w == TWhy::Statement && renumbered == 0);
        renumbered_ = renumbered_ || w == TWhy::Renumbered || (w == TWhy::Statement && renumbered > 0);
    }
    delayed_ = delayed_ || (where.delayed && where.delayedBefore > 0);
    std::vector<bool> present;
    try {
        if (lookup) present = lookup(keys);
        else if (where.server)
            present = TRowWriter::RowsPresent(*where.server, where.database, where.session, where.charset, where.table,
                                              where.keyColumns, keys);
        else lookupFailed_ = "no server to ask";
        if (lookupFailed_.empty() && present.size() != keys.size()) lookupFailed_ = "?";
    } catch (const std::exception& e) {
        // A server's refusal comes in its code page; the rest is the program's own text.
        lookupFailed_ = dynamic_cast<const EDatabaseError*>(&e) ? text(e.what()) : std::string(e.what());
        if (lookupFailed_.empty()) lookupFailed_ = "?";
    }
    if (!lookupFailed_.empty()) open.clear();
    // Whether each row looked up is in the table (-1: not told; 2: its key found, which may
    // be a row the table held before). A statement of many rows, or a lost commit, is in
    // the table whole or not at all: a row of it not found tells that none is, a row found
    // by a key that proves it that all are.
    std::vector<int> in(n, -1);
    if (!open.empty()) {
        const bool unit = where.whole || rows[open.front()].outcome.commitLost;
        bool anyOut = false, anyProof = false;
        for (std::size_t u = 0; u < open.size(); ++u) {
            if (!present[u]) anyOut = true;
            else if (proves(rows[open[u]])) anyProof = true;
        }
        // A statement with a row not found was not carried out; a commit with a row found
        // by a key that proves it was kept (its rows were each in the table before it).
        const int unitIn = anyProof && (!anyOut || !where.whole) ? 1 : anyOut ? 0 : 2;
        for (std::size_t u = 0; u < open.size(); ++u) {
            const std::size_t i = open[u];
            in[i] = unit ? unitIn : !present[u] ? 0 : proves(rows[i]) ? 1 : 2;
        }
        // A row whose key another row may hold shares its statement's or commit's fate.
        if (unit)
            for (std::size_t i = 0; i < n; ++i)
                if (why[i] == TWhy::NotOwn) in[i] = unitIn;
    }
    const bool outsideWrites = where.triggers.WriteOutside();
    const std::string outside = OutsideTables(where.triggers);
    // Stays where the proof read every body; else it may.
    const std::string stays = where.triggers.complete ? "stays" : "may stay";
    const std::string reply = "The link to the server was lost before the server's reply to this row (" + error + ")";
    const std::string takenBack =
        "The link to the server was lost before the rows of this row's transaction were committed (" + error +
        "): the server took them back" +
        (!where.triggers.any ? std::string(".")
         : !outsideWrites    ? std::string(", and with them what the table's triggers wrote for them.")
                             : "; what the table's triggers wrote for them" + outside + ", outside transactions, " + stays +
                                   ".");
    // A row taken back whose statement got no reply: its triggers may not have run.
    const std::string takenBackUnanswered =
        "The link to the server was lost before the rows of this row's transaction were committed (" + error +
        "): the server took them back; this row's statement got no reply, and what the table's triggers wrote for it" +
        outside + ", outside transactions, may stay.";
    const std::string commitReply =
        "The link to the server was lost before the server's reply to the commit of this row's transaction (" + error + ")";
    // A row of unknown outcome may not be in the table, and what its triggers wrote (or,
    // without a reply, may have written) outside transactions stays all the same.
    const auto unknownWrites = [&](std::size_t i) {
        if (!outsideWrites) return;
        stranded_.unknown.Add(numbers_[i]);
        std::string& m = messages_[i];
        const bool period = !m.empty() && m.back() == '.';
        if (period) m.pop_back();
        m += "; what the table's triggers wrote for it" + outside + ", outside transactions, may stay";
        if (period) m += '.';
    };
    // Unanswered statements under autocommit run in order, and the server runs none after
    // one that fails: the first not carried out is the one the link was cut under, which
    // may have run in part; those after it did not run.
    bool cutSeen = false;
    for (std::size_t i = 0; i < n; ++i) {
        const TRowWriter::TOutcome& o = rows[i].outcome;
        switch (o.kind) {
        case TRowWriter::TKind::Done:
            // Answered once queued: written after the reply, or not at all.
            if (where.delayed) {
                ends_[i] = TEnd::Unknown;
                messages_[i] = DelayedAnswered();
                delayed_ = true;
                unknownWrites(i);
                break;
            }
            ends_[i] = TEnd::Done;
            break;
        case TRowWriter::TKind::NotSent:
            ends_[i] = TEnd::NotSent;
            break;
        case TRowWriter::TKind::Refused:
            ends_[i] = TEnd::Refused;
            messages_[i] = text(o.message) + RefusedRowWrites(where.triggers, false, numbers_[i], stranded_);
            break;
        case TRowWriter::TKind::TakenBack:
            ends_[i] = TEnd::TakenBack;
            // Taken back by the lost link, or earlier by the server (its words). A row whose
            // reply came ran its triggers; one without may have.
            if (!o.linkLost) {
                messages_[i] = text(o.message) + RefusedRowWrites(where.triggers, !o.inFlight, numbers_[i], stranded_);
                break;
            }
            messages_[i] = o.inFlight && outsideWrites ? takenBackUnanswered : takenBack;
            if (outsideWrites) (o.inFlight ? stranded_.may : stranded_.ran).Add(numbers_[i]);
            break;
        case TRowWriter::TKind::Unknown: {
            if (in[i] < 0) {
                ends_[i] = TEnd::Unknown;
                const std::string& head = o.commitLost ? commitReply : reply;
                const std::string cannot = "; whether it is in the table cannot be told: ";
                switch (why[i]) {
                case TWhy::Delayed:
                    messages_[i] = head + "; it went as INSERT DELAYED, which the server writes after its reply: "
                                          "whether it is in the table cannot be told.";
                    break;
                case TWhy::KeySet:
                    messages_[i] = head + cannot + "a trigger of the table may give it another key.";
                    break;
                case TWhy::Renumbered:
                    messages_[i] = head + cannot + kRenumbered + ", and its key may be taken as 0.";
                    break;
                case TWhy::Statement:
                    if (renumbered > 0) {
                        messages_[i] = head + cannot + kRenumbered +
                                       ", and a row of its statement has a key that may be taken as 0.";
                        break;
                    }
                    [[fallthrough]];
                default:
                    notOwn_ = notOwn_ || why[i] == TWhy::NotOwn;
                    messages_[i] = head + (where.action == TAction::Update
                                                ? std::string("; whether the row was changed cannot be told.")
                                            : why[i] == TWhy::Open && !lookupFailed_.empty()
                                                ? "; it could not be looked up: " + lookupFailed_
                                            : why[i] == TWhy::NotOwn
                                                ? cannot + "another row of the run may have the same key."
                                                : cannot + "no key of the table is among its values.");
                    break;
                }
                unknownWrites(i);
                break;
            }
            if (in[i] == 2) {
                before_ = true;
                ends_[i] = TEnd::Unknown;
                messages_[i] = (o.commitLost ? commitReply : reply) +
                               "; whether it is in the table cannot be told: the table held rows before the run, and "
                               "the key found may be one of theirs.";
                unknownWrites(i);
                break;
            }
            const bool found = in[i] == 1;
            if (o.commitLost) {
                // Every statement of the transaction had run: not in the table, the server
                // took the transaction back, and what the triggers wrote outside it stays.
                ends_[i] = found ? TEnd::Found : TEnd::TakenBack;
                messages_[i] = commitReply + (found ? std::string("; looked up by its key, it is in the table.")
                                                    : "; looked up by its key, it is not in the table: the server took "
                                                      "the transaction back" +
                                                          (!where.triggers.any ? std::string(".")
                                                           : !outsideWrites
                                                               ? std::string(", and with it what the table's triggers wrote.")
                                                               : "; what the table's triggers wrote for it" + outside +
                                                                     ", outside transactions, " + stays + "."));
                if (!found && outsideWrites) stranded_.ran.Add(numbers_[i]);
                break;
            }
            const bool insertLike = where.action != TAction::Delete;
            const bool carried = insertLike == found;
            ends_[i] = carried ? TEnd::Found : TEnd::Absent;
            messages_[i] = reply + (found ? "; looked up by its key, it is in the table" : "; looked up by its key, it is not in the table");
            // The statement the link was cut under (a statement of many rows: all of its
            // rows) may have run in part before the server took it back.
            if (!carried && insertLike && outsideWrites) {
                if (where.whole || !cutSeen) {
                    stranded_.may.Add(numbers_[i]);
                    messages_[i] += "; what the table's triggers wrote for it" + outside + ", outside transactions, may stay";
                } else {
                    messages_[i] += "; its statement did not run";
                }
            }
            if (!carried) cutSeen = true;
            messages_[i] += ".";
            break;
        }
        }
    }
}

void TLostLinkSettlement::TSpan::Add(std::int64_t row) {
    if (count == 0 || row < first) first = row;
    if (count == 0 || row > last) last = row;
    ++count;
}

void TLostLinkSettlement::TSpan::Add(const TSpan& other) {
    if (other.count == 0) return;
    if (count == 0 || other.first < first) first = other.first;
    if (count == 0 || other.last > last) last = other.last;
    count += other.count;
}

void TLostLinkSettlement::TStranded::Add(const TStranded& other) {
    ran.Add(other.ran);
    may.Add(other.may);
    refused.Add(other.refused);
    unknown.Add(other.unknown);
}

std::int64_t TLostLinkSettlement::Count(TEnd end) const {
    return std::int64_t(std::count(ends_.begin(), ends_.end(), end));
}

std::string TLostLinkSettlement::RefusedRowWrites(const TTriggers& triggers, bool ran, std::int64_t row,
                                                  TStranded& rows) {
    if (!triggers.WriteOutside()) return std::string();
    (ran ? rows.ran : rows.refused).Add(row);
    return "; what the table's triggers wrote for it" + OutsideTables(triggers) + ", outside transactions, " +
           (ran && triggers.complete ? "stays" : "may stay");
}

std::string TLostLinkSettlement::StrandedText(const TTriggers& triggers, const TStranded& rows) {
    if (rows.Count() == 0) return std::string();
    const auto count = [](std::int64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); };
    std::vector<std::string> parts;
    if (rows.ran.count > 0)
        parts.push_back(count(rows.ran.count) + " not in the table (" + Rows(rows.ran.first, rows.ran.last) + ") " +
                        (triggers.complete ? "stays" : "may stay"));
    if (rows.may.count > 0)
        parts.push_back(parts.empty() ? count(rows.may.count) + " not in the table (" + Rows(rows.may.first, rows.may.last) +
                                            ") may stay"
                                      : std::to_string(rows.may.count) + " more (" + Rows(rows.may.first, rows.may.last) +
                                            "), whose " + (rows.may.count == 1 ? "statement" : "statements") +
                                            " got no reply, may stay");
    if (rows.refused.count > 0)
        parts.push_back(parts.empty() ? count(rows.refused.count) + " the server refused (" +
                                            Rows(rows.refused.first, rows.refused.last) + ") may stay"
                                      : std::to_string(rows.refused.count) + " more (" +
                                            Rows(rows.refused.first, rows.refused.last) + "), which the server refused, may stay");
    if (rows.unknown.count > 0)
        parts.push_back(parts.empty() ? count(rows.unknown.count) + " of unknown outcome (" +
                                            Rows(rows.unknown.first, rows.unknown.last) + ") may stay"
                                      : std::to_string(rows.unknown.count) + " more (" +
                                            Rows(rows.unknown.first, rows.unknown.last) + "), of unknown outcome, may stay");
    std::string text = "what the table's triggers wrote" + OutsideTables(triggers) + ", outside transactions, for ";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", and for " : "") + parts[i];
    return text;
}

std::string TLostLinkSettlement::Account() const {
    std::vector<std::string> parts;
    TSpan takenBack;
    std::int64_t in = 0, out = 0;
    for (std::size_t i = 0; i < ends_.size(); ++i) {
        if (ends_[i] == TEnd::TakenBack) takenBack.Add(numbers_[i]);
        // By presence: a delete found is one not carried out.
        const bool insertLike = where_.action != TAction::Delete;
        if (ends_[i] == TEnd::Found) (insertLike ? in : out)++;
        if (ends_[i] == TEnd::Absent) (insertLike ? out : in)++;
    }
    if (takenBack.count > 0)
        parts.push_back("taken back with their transaction: " + std::to_string(takenBack.count) + " (" +
                        Rows(takenBack.first, takenBack.last) + ")");
    if (in + out > 0)
        parts.push_back("looked up by key after the link was lost: in the table " + std::to_string(in) + ", not in it " +
                        std::to_string(out));
    if (const std::int64_t unknown = Count(TEnd::Unknown) + (where_.delayed ? where_.delayedBefore : 0)) {
        // Why, for each kind of row the look-up could not tell; "some" where more than one.
        std::string why;
        if (!lookupFailed_.empty()) {
            why = lookupFailed_;
        } else if (where_.action == TAction::Update) {
            why = "an update is not looked up";
        } else {
            const bool several =
                int(noKey_) + int(notOwn_) + int(before_) + int(delayed_) + int(keySet_) + int(renumbered_) > 1;
            std::vector<std::string> reasons;
            if (delayed_) reasons.push_back("sent as INSERT DELAYED, which the server writes after its reply");
            if (keySet_) reasons.push_back("a trigger of the table may give a row another key");
            if (renumbered_) reasons.push_back(kRenumbered);
            if (noKey_) reasons.push_back(several ? "no key to look some up by" : "no key to look them up by");
            if (notOwn_)
                reasons.push_back(several ? "another row of the run may have the key of some"
                                          : "another row of the run may have the same key");
            if (before_) reasons.push_back("the table held rows before the run, and a key found may be one of theirs");
            for (const std::string& r : reasons) why += (why.empty() ? "" : "; ") + r;
        }
        parts.push_back("of unknown outcome: " + std::to_string(unknown) + (why.empty() ? "" : " (" + why + ")"));
    }
    if (Stranded() > 0) parts.push_back(StrandedText());
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
    return text;
}
