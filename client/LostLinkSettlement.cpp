#include "client/LostLinkSettlement.h"

#include <algorithm>

#include "platform/Exception.h"

namespace {

std::string Rows(std::int64_t first, std::int64_t last) {
    return first == last ? "row " + std::to_string(first) : "rows " + std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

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
                                         const TServerText& serverText)
    : where_(where) {
    const auto text = [&](const std::string& server) { return serverText ? serverText(server) : server; };
    const std::size_t n = rows.size();
    ends_.assign(n, TEnd::NotSent);
    messages_.assign(n, std::string());
    numbers_.resize(n);
    for (std::size_t i = 0; i < n; ++i) numbers_[i] = rows[i].number;
    // The rows the replies left open, looked up by key once the old session has ended.
    std::vector<std::size_t> open;
    std::vector<std::vector<std::string>> keys;
    std::size_t unknown = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (rows[i].outcome.kind != TRowWriter::TKind::Unknown) continue;
        ++unknown;
        if (where.action == TAction::Update || rows[i].key.empty() || where.keyColumns.empty()) {
            noKey_ = true;
            continue;
        }
        open.push_back(i);
        keys.push_back(rows[i].key);
    }
    // A statement of many rows is told by all of them: a row found may have been there before.
    if (where.whole && open.size() != unknown) {
        open.clear();
        keys.clear();
        noKey_ = true;
    }
    std::vector<bool> present;
    if (where.server) {
        try {
            present = TRowWriter::RowsPresent(*where.server, where.database, where.session, where.charset, where.table,
                                              where.keyColumns, keys);
        } catch (const std::exception& e) {
            // A server's refusal comes in its code page; the rest is the program's own text.
            lookupFailed_ = dynamic_cast<const EDatabaseError*>(&e) ? text(e.what()) : std::string(e.what());
            if (lookupFailed_.empty()) lookupFailed_ = "?";
        }
    } else {
        lookupFailed_ = "no server to ask";
    }
    if (!lookupFailed_.empty()) open.clear();
    // A statement of many rows, or a lost commit, is in the table whole or not at all: all
    // of its rows found, or (a commit, whose rows were each in before it) any of them.
    bool unitIn = false, unitDecided = false;
    if (!open.empty()) {
        const std::size_t found = std::size_t(std::count(present.begin(), present.end(), true));
        if (where.whole) {
            unitIn = found == open.size();
            unitDecided = true;
        } else if (rows[open.front()].outcome.commitLost) {
            unitIn = found > 0;
            unitDecided = true;
        }
    }
    const bool outsideWrites = where.triggers.any && !where.triggers.transactional;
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
    // Unanswered statements under autocommit run in order, and the server runs none after
    // one that fails: the first not carried out is the one the link was cut under, which
    // may have run in part; those after it did not run.
    bool cutSeen = false;
    for (std::size_t i = 0, u = 0; i < n; ++i) {
        const TRowWriter::TOutcome& o = rows[i].outcome;
        switch (o.kind) {
        case TRowWriter::TKind::Done:
            ends_[i] = TEnd::Done;
            break;
        case TRowWriter::TKind::NotSent:
            ends_[i] = TEnd::NotSent;
            break;
        case TRowWriter::TKind::Refused:
            ends_[i] = TEnd::Refused;
            messages_[i] = text(o.message);
            break;
        case TRowWriter::TKind::TakenBack:
            ends_[i] = TEnd::TakenBack;
            // Taken back by the lost link, or earlier by the server (its words). A row whose
            // reply came ran its triggers; one without may have.
            if (!o.linkLost) messages_[i] = text(o.message);
            else messages_[i] = o.inFlight && outsideWrites ? takenBackUnanswered : takenBack;
            if (outsideWrites) (o.inFlight ? may_ : ran_).Add(numbers_[i]);
            break;
        case TRowWriter::TKind::Unknown: {
            const bool looked = u < open.size() && open[u] == i;
            if (!looked) {
                ends_[i] = TEnd::Unknown;
                messages_[i] = reply + (where.action == TAction::Update
                                            ? std::string("; whether the row was changed cannot be told.")
                                        : !lookupFailed_.empty() && !rows[i].key.empty()
                                            ? "; it could not be looked up: " + lookupFailed_
                                            : std::string("; whether it is in the table cannot be told: no key of the "
                                                          "table is among its values."));
                break;
            }
            const bool in = unitDecided ? unitIn : bool(present[u]);
            ++u;
            if (o.commitLost) {
                // Every statement of the transaction had run: not in the table, the server
                // took the transaction back, and what the triggers wrote outside it stays.
                ends_[i] = in ? TEnd::Found : TEnd::TakenBack;
                messages_[i] = commitReply + (in ? std::string("; looked up by its key, it is in the table.")
                                                 : "; looked up by its key, it is not in the table: the server took "
                                                   "the transaction back" +
                                                       (!where.triggers.any ? std::string(".")
                                                        : !outsideWrites
                                                            ? std::string(", and with it what the table's triggers wrote.")
                                                            : "; what the table's triggers wrote for it" + outside +
                                                                  ", outside transactions, " + stays + "."));
                if (!in && outsideWrites) ran_.Add(numbers_[i]);
                break;
            }
            const bool carried = (where.action == TAction::Insert) == in;
            ends_[i] = carried ? TEnd::Found : TEnd::Absent;
            messages_[i] = reply + (in ? "; looked up by its key, it is in the table" : "; looked up by its key, it is not in the table");
            // The statement the link was cut under (a statement of many rows: all of its
            // rows) may have run in part before the server took it back.
            if (!carried && where.action == TAction::Insert && outsideWrites) {
                if (where.whole || !cutSeen) {
                    may_.Add(numbers_[i]);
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

std::int64_t TLostLinkSettlement::Count(TEnd end) const {
    return std::int64_t(std::count(ends_.begin(), ends_.end(), end));
}

std::string TLostLinkSettlement::StrandedText() const {
    if (Stranded() == 0) return std::string();
    const auto count = [](std::int64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); };
    std::string text = "what the table's triggers wrote" + OutsideTables(where_.triggers) + ", outside transactions, for ";
    if (ran_.count > 0) {
        text += count(ran_.count) + " not in the table (" + Rows(ran_.first, ran_.last) + ") " +
                (where_.triggers.complete ? "stays" : "may stay");
        if (may_.count > 0)
            text += ", and for " + std::to_string(may_.count) + " more (" + Rows(may_.first, may_.last) + "), whose " +
                    (may_.count == 1 ? "statement" : "statements") + " got no reply, may stay";
        return text;
    }
    return text + count(may_.count) + " not in the table (" + Rows(may_.first, may_.last) + ") may stay";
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
    if (const std::int64_t unknown = Count(TEnd::Unknown))
        parts.push_back("of unknown outcome: " + std::to_string(unknown) +
                        (!lookupFailed_.empty() ? " (" + lookupFailed_ + ")"
                         : where_.action == TAction::Update ? std::string(" (an update is not looked up)")
                                                             : std::string(" (no key to look them up by)")));
    if (Stranded() > 0) parts.push_back(StrandedText());
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
    return text;
}
