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
    // The statement the link was lost under: the only one of those without a reply that
    // may have been cut short (those after it had not begun, or ran whole).
    std::size_t cut = n;
    for (std::size_t i = 0; i < n && cut == n; ++i)
        if (rows[i].outcome.inFlight) cut = i;
    const std::string reply = "The link to the server was lost before the server's reply to this row (" + error + ")";
    const std::string takenBack =
        "The link to the server was lost before the rows of this row's transaction were committed (" + error +
        "): the server took them back" +
        (!where.triggers.any ? std::string(".")
         : !outsideWrites    ? std::string(", and with them what the table's triggers wrote for them.")
                             : "; what the table's triggers wrote for them" + outside + ", outside transactions, " + stays +
                                   ".");
    const auto strand = [&](std::size_t i) {
        if (!outsideWrites) return;
        if (stranded_ == 0 || numbers_[i] < strandedFirst_) strandedFirst_ = numbers_[i];
        if (stranded_ == 0 || numbers_[i] > strandedLast_) strandedLast_ = numbers_[i];
        ++stranded_;
    };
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
            // Taken back by the lost link, or earlier by the server (its words).
            messages_[i] = o.linkLost ? takenBack : text(o.message);
            strand(i);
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
            const bool carried = (where.action == TAction::Insert) == in;
            ends_[i] = carried ? TEnd::Found : TEnd::Absent;
            messages_[i] = reply + (in ? "; looked up by its key, it is in the table" : "; looked up by its key, it is not in the table");
            // A row whose statement may have run in part before the server took it back.
            if (!carried && i == cut && where.action == TAction::Insert && outsideWrites) {
                strand(i);
                strandedMay_ = true;
                messages_[i] += "; what the table's triggers wrote for it" + outside + ", outside transactions, may stay";
            }
            messages_[i] += ".";
            break;
        }
        }
    }
}

std::int64_t TLostLinkSettlement::Count(TEnd end) const {
    return std::int64_t(std::count(ends_.begin(), ends_.end(), end));
}

std::string TLostLinkSettlement::StrandedText() const {
    if (stranded_ == 0) return std::string();
    return "what the table's triggers wrote" + OutsideTables(where_.triggers) + ", outside transactions, for " +
           std::to_string(stranded_) + (stranded_ == 1 ? " row" : " rows") + " not in the table (" +
           Rows(strandedFirst_, strandedLast_) + ") " + (where_.triggers.complete && !strandedMay_ ? "stays" : "may stay");
}

std::string TLostLinkSettlement::Account() const {
    std::vector<std::string> parts;
    std::int64_t takenBack = 0, first = 0, last = 0;
    std::int64_t in = 0, out = 0;
    for (std::size_t i = 0; i < ends_.size(); ++i) {
        if (ends_[i] == TEnd::TakenBack) {
            if (takenBack == 0 || numbers_[i] < first) first = numbers_[i];
            if (takenBack == 0 || numbers_[i] > last) last = numbers_[i];
            ++takenBack;
        }
        // By presence: a delete found is one not carried out.
        const bool insertLike = where_.action != TAction::Delete;
        if (ends_[i] == TEnd::Found) (insertLike ? in : out)++;
        if (ends_[i] == TEnd::Absent) (insertLike ? out : in)++;
    }
    if (takenBack > 0)
        parts.push_back("taken back with their transaction: " + std::to_string(takenBack) + " (" + Rows(first, last) + ")");
    if (in + out > 0)
        parts.push_back("looked up by key after the link was lost: in the table " + std::to_string(in) + ", not in it " +
                        std::to_string(out));
    if (const std::int64_t unknown = Count(TEnd::Unknown))
        parts.push_back("of unknown outcome: " + std::to_string(unknown) +
                        (!lookupFailed_.empty() ? " (" + lookupFailed_ + ")"
                         : where_.action == TAction::Update ? std::string(" (an update is not looked up)")
                                                             : std::string(" (no key to look them up by)")));
    if (stranded_ > 0) parts.push_back(StrandedText());
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
    return text;
}
