// A row's change whose statement ended without an answer (the link cut while it waited on a
// stalled server, or lost): before anything is sent again the change is looked up on the
// server and the user is told whether it is there, so a retry never writes a row twice.
#include "client/MySQLDataset.h"

#include <algorithm>
#include <regex>

#include "client/KeyFingerprints.h"
#include "client/MySQLDatasetInternals.h"
#include "client/StringUtils.h"
#include "client/TriggerWrites.h"
#include "platform/UserPrompts.h"

using namespace mysqldataset;

namespace {

QString ChangeName(int change) {
    switch (change) {
    case 1: return QStringLiteral("insert of the new row");
    case 2: return QStringLiteral("change of the row");
    default: return QStringLiteral("deletion of the row");
    }
}

}  // namespace

std::string TMySQLDatasetBase::OutcomeTable() const {
    if (!tableName_.empty()) return tableName_;
    return tableNames_.Count() == 1 ? tableNames_[0] : std::string();
}

std::vector<int> TMySQLDatasetBase::KeyColumns() const {
    std::vector<int> out;
    const std::string table = OutcomeTable();
    const auto it = tableKeys_.find(table);
    if (primaryKeyFields_.empty() || it == tableKeys_.end() || it->second.empty()) return out;
    for (const std::string& key : it->second) {
        int found = -1;
        for (size_t i = 0; i < infoStore_.size(); ++i)
            if (EqualsNoCase(infoStore_[i]->Name, key) && infoStore_[i]->TableName == table) found = static_cast<int>(i);
        if (found < 0) return {};  // only a whole key finds one row
        out.push_back(found);
    }
    return out;
}

std::function<std::optional<std::string_view>(int)> TMySQLDatasetBase::ImageCells(const TRowValues& image) {
    return [&image](int col) -> std::optional<std::string_view> {
        if (col < 0 || col >= static_cast<int>(image.size()) || !image[static_cast<size_t>(col)]) return std::nullopt;
        return std::string_view(*image[static_cast<size_t>(col)]);
    };
}

std::string TMySQLDatasetBase::ImageCondition(const TRowValues& image, const std::vector<int>& columns) {
    return ConditionOf(columns, ImageCells(image), true);
}

std::uint64_t TMySQLDatasetBase::CountRows(const std::string& condition) {
    std::string sql = "select count(*) from " + Quote(OutcomeTable());
    if (!condition.empty()) sql += " where " + condition;
    bool cut = false, cancelled = false;
    const std::uint32_t intVer = server_->IntVer();
    if (SendWatched(sql, &cut, &cancelled) != 0) {
        if (cancelled) throw EDatabaseError(TMySQLServer::CancelledMessage());
        if (cut) throw EDatabaseError(TMySQLServer::StalledMessage());
        TMySQLServer::RaiseMySQLError(handle_, {}, intVer);
    }
    TMySQLResult result = TMySQLResult::Use(handle_, intVer);
    std::uint64_t n = 0;
    if (result)
        if (MYSQL_ROW row = result.Fetch(); row && row[0]) n = std::stoull(row[0]);
    result.Free();
    return n;
}

void TMySQLDatasetBase::EndSession(const TServerSession& session) {
    if (!session || !handle_) return;
    if (relinkLost_) RelinkWaited();
    const bool box = InBox();
    ScopedFlag busy(waiting_, box || waiting_);
    TBoxOwner owner(boxOwner_);
    server_->EndSession(handle_, session, box);
}

bool TMySQLDatasetBase::CacheIsWholeTable() {
    if (!AllRowsFetched() || !FilterCondition().empty()) return false;
    std::string sql = sql_.Text();
    std::transform(sql.begin(), sql.end(), sql.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::regex where("\\bwhere\\b|\\bhaving\\b|\\bjoin\\b|\\bunion\\b");
    if (std::regex_search(sql, where)) return false;
    static const std::regex limit("\\blimit\\s+(\\d+)(\\s*,\\s*(\\d+))?");
    std::smatch m;
    if (std::regex_search(sql, m, limit)) {
        const std::uint64_t first = std::stoull(m[1].str());
        if (m[3].matched && first != 0) return false;  // a later page
        const std::uint64_t count = m[3].matched ? std::stoull(m[3].str()) : first;
        if (static_cast<std::uint64_t>(rows_.Count()) >= count) return false;  // the limit may have cut it
    }
    return true;
}

void TMySQLDatasetBase::RememberUnknownOutcome(const TServerSession& session) {
    TUnknownOutcome u;
    u.Change = rowChange_;
    u.Session = session;
    const bool atRow = cursor_ >= 0 && cursor_ < rows_.Count();
    if (u.Change == TRowChange::Insert) {
        const auto* rec = static_cast<const TRecInfo*>(ActiveBufferAlways());
        if (rec) u.After = rec->Values;
    } else if (atRow) {
        // An edit is written into the cached row as it is typed.
        if (u.Change == TRowChange::Update) {
            u.After = rows_.Values(cursor_);
            u.Before = editCopy_ ? *editCopy_ : u.After;
        } else {
            u.Before = rows_.Values(cursor_);
        }
    }
    for (size_t i = 0; i < infoStore_.size(); ++i) {
        const TFieldInfo& info = *infoStore_[i];
        const bool emptyValue = i >= u.After.size() || !u.After[i] || TrimView(*u.After[i]).empty();
        // A server-made value (auto-increment, an expression default) is not known here.
        u.Sent.push_back(info.Modified && !((info.Flags & kFlagAutoIncrement) && emptyValue) &&
                         !(info.DefaultMarked && info.DefaultIsExpression));
    }
    u.Rows = rows_.Count();
    u.Complete = CacheIsWholeTable();
    if (u.Change != TRowChange::Insert) {
        // Counted as the look-up counts on the server: on the columns it compares.
        std::vector<int> all;
        for (int i = 0; i < static_cast<int>(infoStore_.size()); ++i) all.push_back(i);
        const std::vector<int> compared = ComparedColumns(all, true);
        const auto cell = [](const TRowValues& v, int c) {
            return c < static_cast<int>(v.size()) ? v[static_cast<size_t>(c)] : std::optional<std::string>();
        };
        for (std::int64_t r = 0; r < rows_.Count(); ++r) {
            const TRowValues& row = rows_.Values(r);
            const bool equal = std::all_of(compared.begin(), compared.end(),
                                           [&](int c) { return cell(row, c) == cell(u.Before, c); });
            if (r == cursor_ || equal) ++u.Matches;
        }
    }
    unknown_ = std::move(u);
}

TMySQLDatasetBase::TStoredOtherwise TMySQLDatasetBase::StoredOtherwise(const TUnknownOutcome& u) {
    TStoredOtherwise out;
    const bool insert = u.Change == TRowChange::Insert;
    if (!insert && u.Change != TRowChange::Update) {
        out.triggers = false;
        return out;
    }
    // Whether a BEFORE trigger of the event may set a column: any where there is one, or
    // where the account may not see them all (proving what a body sets would take a
    // statement a trigger, and more).
    const std::string table = "'" + Escape(OutcomeTable()) + "'";
    AskServer("select (select count(*) from information_schema.triggers where event_object_schema = database() and "
              "event_object_table = " + table + " and action_timing = 'BEFORE' and find_in_set('" +
                  (insert ? "INSERT" : "UPDATE") + "', event_manipulation) > 0), " +
                  TriggersSeenSql("database()", table),
              [&](MYSQL_ROW r, const unsigned long*) {
                  out.triggers = !r[0] || std::string_view(r[0]) != "0" || !r[1] || std::string_view(r[1]) == "0";
              });
    // The mode of the session that carried an insert, read at its login; still its mode
    // then only where the dataset's statements set nothing in a session (a link made
    // again on its own).
    const bool zeroKept = u.Session.zeroKept && relinkLost_;
    for (size_t i = 0; i < infoStore_.size() && i < u.Sent.size() && i < u.After.size(); ++i) {
        if (!u.Sent[i] || !u.After[i]) continue;
        // An update stores a 0 as it is; an insert numbers it anew unless the session keeps
        // it. An integer column stores any text but a whole number in its range otherwise,
        // and other columns the texts whose stored value is not told here (StoredText).
        const TKeyFingerprints::TColumn column = TKeyFingerprints::ColumnOf(*infoStore_[i]);
        TKeyFingerprints::TKey value(!insert || zeroKept);
        value.Add(column, *u.After[i]);
        if (value.Renumbered() || (column.part == TKeyFingerprints::TPart::Integer && value.Print() == 0) ||
            !StoredText(*u.After[i], *infoStore_[i]))
            out.values.push_back(static_cast<int>(i));
    }
    return out;
}

TMySQLDatasetBase::TVerdict TMySQLDatasetBase::Verdict(const TUnknownOutcome& u, std::uint64_t* equalRows,
                                                       bool* keyKnown) {
    std::vector<int> all, sent;
    for (int i = 0; i < static_cast<int>(infoStore_.size()); ++i) {
        all.push_back(i);
        if (i < static_cast<int>(u.Sent.size()) && u.Sent[static_cast<size_t>(i)]) sent.push_back(i);
    }
    std::vector<int> keys = KeyColumns();
    // A key the look-up cannot compare finds no row: counted as a table without one.
    if (ComparedColumns(keys, true).size() != keys.size()) keys.clear();
    // Columns whose value in the table may not be the one sent prove nothing either way:
    // the look-up leaves them out, and a key among them finds no row.
    const TStoredOtherwise otherwise = StoredOtherwise(u);
    const auto sure = [&](int c) {
        return !otherwise.triggers &&
               std::find(otherwise.values.begin(), otherwise.values.end(), c) == otherwise.values.end();
    };
    const auto sureOf = [&](std::vector<int> columns) {
        columns.erase(std::remove_if(columns.begin(), columns.end(), [&](int c) { return !sure(c); }), columns.end());
        return columns;
    };
    const bool keySure = std::all_of(keys.begin(), keys.end(), sure);
    const auto keyed = [&](const TRowValues& image) {
        if (keys.empty() || !keySure) return false;
        for (int k : keys)
            if (k >= static_cast<int>(image.size()) || !image[static_cast<size_t>(k)] ||
                TrimView(*image[static_cast<size_t>(k)]).empty())
                return false;
        return true;
    };
    // An inserted row's key as cached is the server's where it was sent and is sure.
    const auto wasSent = [&](int k) { return std::find(sent.begin(), sent.end(), k) != sent.end(); };
    *keyKnown = u.Change != TRowChange::Insert || (keyed(u.After) && std::all_of(keys.begin(), keys.end(), wasSent));
    const auto both = [](std::vector<int> a, const std::vector<int>& b) {
        for (int c : b)
            if (std::find(a.begin(), a.end(), c) == a.end()) a.push_back(c);
        return a;
    };
    // Values that read with "?" may stand for characters the set lacks: counted rows tell
    // only where the values find exactly the rows that read as them.
    bool unsure = false;
    std::uint64_t readAlike = 0;
    const auto count = [&](const TRowValues& image, const std::vector<int>& columns) {
        const std::uint64_t n = CountRows(ImageCondition(image, columns));
        if (!unsure) {
            const TShownRows shown = ShownRows(columns, ImageCells(image), true);
            unsure = !shown.Exact();
            readAlike = shown.Shown;
        }
        return n;
    };
    // The rows said equal to a change that cannot be told: those the look-up counted; where
    // a trigger may have set any column, so that it compares none, those equal to it in
    // all but its key and the values stored otherwise.
    const auto told = [&](const TRowValues& image, const std::vector<int>& columns, std::uint64_t counted) {
        if (!otherwise.triggers) return counted;
        std::vector<int> alike;
        for (int c : columns)
            if (std::find(keys.begin(), keys.end(), c) == keys.end() &&
                std::find(otherwise.values.begin(), otherwise.values.end(), c) == otherwise.values.end())
                alike.push_back(c);
        return count(image, alike);
    };
    const auto decide = [&]() -> TVerdict {
        switch (u.Change) {
        case TRowChange::Insert: {
            if (keyed(u.After))
                return count(u.After, both(keys, sureOf(sent))) > 0 ? TVerdict::Present : TVerdict::Absent;
            const std::uint64_t equal = count(u.After, sureOf(sent));
            *equalRows = equal;
            if (equal == 0) return TVerdict::Absent;
            if (u.Complete) {
                const std::int64_t total = static_cast<std::int64_t>(CountRows({}));
                if (total == u.Rows + 1) return TVerdict::Present;
                if (total == u.Rows) return TVerdict::Absent;
            }
            *equalRows = told(u.After, sent, equal);
            return TVerdict::Undecided;
        }
        case TRowChange::Update: {
            // Only FLOAT columns changed, or columns whose value in the table may not be
            // the one sent: the look-up leaves them out and cannot see the change.
            if (ComparedColumns(sureOf(sent), true).empty()) {
                *equalRows = told(u.After, all, otherwise.triggers ? 0 : count(u.After, sureOf(all)));
                return TVerdict::Undecided;
            }
            if (keyed(u.After))
                return count(u.After, both(keys, sureOf(sent))) > 0 ? TVerdict::Present : TVerdict::Absent;
            const std::uint64_t equal = count(u.After, sureOf(all));
            *equalRows = equal;
            if (equal == 0) return TVerdict::Absent;
            const std::int64_t before = static_cast<std::int64_t>(count(u.Before, all));
            if (before == 0) return TVerdict::Present;
            if (u.Complete && static_cast<std::int64_t>(CountRows({})) == u.Rows) {
                if (before == u.Matches - 1) return TVerdict::Present;
                if (before == u.Matches) return TVerdict::Absent;
            }
            *equalRows = told(u.After, all, equal);
            return TVerdict::Undecided;
        }
        case TRowChange::Delete: {
            if (keyed(u.Before)) return count(u.Before, keys) == 0 ? TVerdict::Present : TVerdict::Absent;
            const std::int64_t before = static_cast<std::int64_t>(count(u.Before, all));
            *equalRows = static_cast<std::uint64_t>(before);
            if (before == 0) return TVerdict::Present;
            if (u.Complete) {
                const std::int64_t total = static_cast<std::int64_t>(CountRows({}));
                if (total == u.Rows - 1 && before == u.Matches - 1) return TVerdict::Present;
                if (total == u.Rows && before == u.Matches) return TVerdict::Absent;
            }
            return TVerdict::Undecided;
        }
        default:
            return TVerdict::Absent;
        }
    };
    const TVerdict verdict = decide();
    if (!unsure) return verdict;
    *equalRows = readAlike;
    return TVerdict::Undecided;
}

bool TMySQLDatasetBase::SettleUnknownOutcome(TRowChange change, bool* keyKnown) {
    const TUnknownOutcome u = *unknown_;
    // The session that carried it is let go first, so its statement cannot run after the
    // look-up. Fails while the server is still out of reach: nothing is sent, the mark stays.
    EndSession(u.Session);
    std::uint64_t equal = 0;
    bool known = true;
    const TVerdict verdict = Verdict(u, &equal, &known);
    if (keyKnown) *keyKnown = known;
    unknown_.reset();
    const QString what = ChangeName(static_cast<int>(u.Change));
    // The same change again: the new row still being inserted, the same row still in edit
    // (its values as they were when the edit began), the same row deleted again.
    bool same = change == u.Change;
    if (same && change == TRowChange::Update) same = editCopy_ && *editCopy_ == u.Before;
    if (same && change == TRowChange::Delete) same = cursor_ >= 0 && cursor_ < rows_.Count() && rows_.Values(cursor_) == u.Before;
    if (verdict == TVerdict::Present) {
        const QString there = u.Change == TRowChange::Delete ? QStringLiteral("the row is gone from the server")
                              : u.Change == TRowChange::Insert ? QStringLiteral("the new row is on the server")
                                                               : QStringLiteral("the change is on the server");
        ShowMessageBox(QStringLiteral("The server had carried out the last %1 before the connection to it was "
                                      "closed: %2.%3")
                           .arg(what, there, same ? QStringLiteral(" It was not sent again.") : QString()));
        return !same;
    }
    if (verdict == TVerdict::Absent) {
        ShowMessageBox(QStringLiteral("The server had not carried out the last %1 before the connection to it was "
                                      "closed.%2")
                           .arg(what, same ? QStringLiteral(" It is sent now.") : QString()));
        return true;
    }
    const QString text = QStringLiteral("Whether the server carried out the last %1 before the connection to it was "
                                        "closed cannot be told: %2 row(s) equal to it are in the table now.")
                             .arg(what)
                             .arg(equal);
    if (!same) {
        ShowMessageBox(text);
        return true;
    }
    if (YesNoBox(text + QStringLiteral("\n\nSend it again?"))) return true;
    unknown_ = u;  // still not known: asked again next time
    throw EAbort("Operation aborted");
}
