#include "model/RestoreRemake.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "client/MySQLServer.h"
#include "client/RefusedByServer.h"
#include "client/SQLScriptReader.h"
#include "model/RestoreTarget.h"
#include "model/StatementObjects.h"
#include "platform/SqlWords.h"

using restore::TStatement;
using restore::Upper;

namespace {

// A server message's first line: the statement's place follows it.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string Shown(const std::string& key, const std::string& name) {
    switch (key.empty() ? 'T' : key[0]) {
        case 'P': return "procedure " + BackQuoted(name);
        case 'F': return "function " + BackQuoted(name);
        case 'G': return "trigger " + BackQuoted(name);
        default: return BackQuoted(name);
    }
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
    return text;
}

// What is said of the objects that could not be made again: the archive holds them whole.
std::string LostText(const std::vector<std::string>& lost) {
    return "These objects it had dropped or begun to replace could not be made again: " + Joined(lost) +
           ". The backup holds them whole: run the restore again to make them.";
}

// Of the objects whose statements the server refused as they stand: a second run sends
// the same statements and stops at them the same way.
std::string RefusedText(const std::vector<std::string>& refused) {
    return "These objects it had dropped or begun to replace could not be made again: " + Joined(refused) +
           ". The server refuses the backup's own statements for them, so running the restore again stops at them "
           "the same way.";
}

// Whether the server's refusal of a statement (its words, its number first) comes of the
// moment and not of the statement: a link lost or cut, a stop, a wait or a lock given
// up, memory or disk run short. A second run may then make what it could not.
bool OfTheMoment(const std::string& error) {
    const unsigned code = unsigned(std::strtoul(error.c_str(), nullptr, 10));
    switch (code) {
        case 1021: case 1037: case 1038: case 1040: case 1041: case 1053: case 1114: case 1152: case 1154:
        case 1155: case 1156: case 1157: case 1158: case 1159: case 1160: case 1161: case 1205: case 1213:
        case 1317: case 1927: case 1969: case 3024: case 4031:
            return true;
        default:
            return false;
    }
}

}  // namespace

TRestoreRemake::TObjects TRestoreRemake::ObjectsOf(const TStatement& s, std::size_t n) const {
    using TVerb = restore::TStatementObjects::TVerb;
    using TKind = restore::TStatementObjects::TKind;
    // Read as the rights check reads them (restore::ObjectsOf).
    const restore::TStatementObjects read = restore::ObjectsOf(s, n);
    TObjects out;
    // The object's key of kind; a name of another database, or none, is no object of
    // this one.
    auto keyOf = [&](const restore::TObjectName& o, char kind) -> std::string {
        if (!o.read || (!o.database.empty() && !TRestoreTarget::SameName(o.database, database_, caseSensitive_)))
            return {};
        return std::string(1, kind) + (kind == 'T' && caseSensitive_ ? o.name : Upper(o.name));
    };
    auto add = [&](const restore::TObjectName& o, char kind) {
        std::string key = keyOf(o, kind);
        if (key.empty()) return;
        out.keys.push_back(std::move(key));
        out.names.push_back(o.name);
    };
    char kind = 0;
    switch (read.kind) {
        case TKind::Table: case TKind::View: case TKind::Sequence: kind = 'T'; break;
        case TKind::Procedure: kind = 'P'; break;
        case TKind::Function: kind = 'F'; break;
        case TKind::Trigger: kind = 'G'; break;
        default: break;
    }
    out.drop = read.verb == TVerb::Drop;
    // A temporary table is the session's.
    if (kind == 0 || (out.drop && read.temporary) || read.verb == TVerb::Other) return out;
    for (const restore::TObjectName& o : read.objects) add(o, kind);
    if (read.verb == TVerb::Create) {
        // Replaced, a table's triggers go with it.
        out.drop = read.orReplace && (read.kind == TKind::Table || read.kind == TKind::Sequence);
        // The table is what the trigger stands on, not an object the statement writes.
        if (read.kind == TKind::Trigger && !out.keys.empty()) out.table = keyOf(read.on, 'T');
    }
    return out;
}

void TRestoreRemake::Seen(std::string& statement, const std::vector<TStatementToken>& tokens,
                          const TSqlReading& reading, bool ran) {
    const TStatement s(statement, tokens, server_, reading, 32);
    const std::size_t n = s.Count() > 0 && s.IsEnd(s.Count() - 1) ? s.Count() - 1 : s.Count();
    if (n == 0) return;
    const TObjects objects = ObjectsOf(s, n);
    for (std::size_t i = 0; i < objects.keys.size(); ++i) {
        const std::string& key = objects.keys[i];
        if (shown_.emplace(key, objects.names[i]).second) order_.push_back(key);
        (ran ? ran_ : notRun_).insert(key);
        if (ran && objects.drop && key[0] == 'T') droppedTables_.insert(key);
        if (!objects.table.empty() && key[0] == 'G') {
            triggers_[key] = objects.table;
            if (!ran) triggersNotRun_.insert(key);
        }
    }
}

std::vector<std::string> TRestoreRemake::BrokenKeys() const {
    std::set<std::string> broken;
    // Begun and not finished: a statement of it ran, another did not.
    for (const std::string& key : ran_)
        if (restUnknown_ || notRun_.count(key)) broken.insert(key);
    // A trigger its table's drop took with it and whose CREATE did not run; and every
    // trigger of a table made again, which that table's drop takes again.
    for (const auto& [trigger, table] : triggers_)
        if ((droppedTables_.count(table) && triggersNotRun_.count(trigger)) || broken.count(table))
            broken.insert(trigger);
    std::vector<std::string> ordered;
    for (const std::string& key : order_)
        if (broken.count(key)) ordered.push_back(key);
    return ordered;
}

std::string TRestoreRemake::Remake(TMySQLServer& server, const QString& script, const std::function<void()>& step) {
    const std::vector<std::string> ordered = BrokenKeys();
    if (ordered.empty()) return {};
    const std::set<std::string> broken(ordered.begin(), ordered.end());
    if (!server.Connected()) return Unmade("the connection is closed");
    std::map<std::string, std::string> failed;  // key: why it could not be made
    std::set<std::string> refused;               // keys the server refused a statement of as it stands
    std::string unread, lostLink;
    // A MEMORY table holds what the session's max_heap_table_size gave it when it was
    // made: one that limit cut short (1114, full) would be cut again. The re-make gives
    // it the room its rows need, and the session its own limit back afterwards.
    std::string heap;
    try {
        const auto rows = server.SelectRows("select @@session.max_heap_table_size");
        if (!rows.empty() && !rows[0].empty() && rows[0][0]) {
            server.ExecSQL("set session max_heap_table_size = 18446744073709551615");
            heap = *rows[0][0];
        }
    } catch (const std::exception&) {
    }
    try {
        TSQLScriptReader statements(script, server.Codepage(), server.Codepage());
        statements.FollowSession(server);
        statements.SetKeepTokens(true);
        statements.SetKeepSource(true);
        std::string statement;
        while (statements.Next(statement)) {
            if (step) step();
            const TStatement s(statement, statements.Tokens(), server_, statements.Reading(), 32);
            const std::size_t n = s.Count() > 0 && s.IsEnd(s.Count() - 1) ? s.Count() - 1 : s.Count();
            if (n == 0) continue;
            const TObjects objects = ObjectsOf(s, n);
            bool run = false;
            if (objects.keys.empty()) {
                // The session's settings (its character set, SQL mode, checks), a change of
                // the database's default around a stored object and the end of a lock run
                // as the script has them; nothing else.
                const std::string first = s.Word(0);
                run = first == "SET" || first == "UNLOCK" || (first == "ALTER" && (s.Is(1, "DATABASE") || s.Is(1, "SCHEMA")));
            } else {
                // A statement of objects to make again, none of which failed already; a
                // drop only of such objects.
                bool any = false, all = true;
                for (const std::string& key : objects.keys) {
                    const bool mine = broken.count(key) && !failed.count(key);
                    any = any || mine;
                    all = all && mine;
                }
                run = objects.drop ? all : any;
            }
            if (!run) continue;
            try {
                server.ExecSQL(statement);
            } catch (const std::exception& e) {
                // Named with the server's words and the statement.
                const std::string why = FirstLine(e.what()) + "; " + statements.Where(statement);
                // Lasting only where the server refused the statement as it stands: a failure
                // of the client library or of the program itself (a statement not sent, a wait
                // given up) says nothing of what a second run meets.
                const bool lasting = RefusedByServer(server.Handle(), e) && !OfTheMoment(e.what()) &&
                                     !TMySQLServer::LinkLost(server.Handle());
                for (const std::string& key : objects.keys)
                    if (broken.count(key) && failed.emplace(key, why).second && lasting) refused.insert(key);
                if (TMySQLServer::LinkLost(server.Handle())) {
                    lostLink = FirstLine(e.what());
                    break;
                }
            }
        }
    } catch (const EDatabaseError& e) {
        // The session the script is read in could not be asked: the server's words.
        unread = "the server did not answer: " + FirstLine(e.what());
    } catch (const std::exception& e) {
        unread = "the backup's script could not be read again: " + FirstLine(e.what());
    }
    try {
        if (server.Connected()) server.ExecSQL("unlock tables");
    } catch (...) {
    }
    try {
        if (!heap.empty() && server.Connected()) server.ExecSQL("set session max_heap_table_size = " + heap);
    } catch (...) {
    }
    std::vector<std::string> made, lost, stuck;
    for (const std::string& key : ordered) {
        auto why = failed.find(key);
        if (why != failed.end()) (refused.count(key) ? stuck : lost).push_back(Shown(key, shown_[key]) + " (" + why->second + ")");
        else if (!unread.empty()) lost.push_back(Shown(key, shown_[key]) + " (" + unread + ")");
        else if (!lostLink.empty())
            lost.push_back(Shown(key, shown_[key]) + " (not begun: the link to the server was lost before, " + lostLink + ")");
        else made.push_back(Shown(key, shown_[key]));
    }
    std::string text;
    if (!made.empty()) text = "What the restore had dropped or begun to replace is made again from the backup: " + Joined(made) + ".";
    if (!stuck.empty()) text += std::string(text.empty() ? "" : "\n") + RefusedText(stuck);
    if (!lost.empty()) text += std::string(text.empty() ? "" : "\n") + LostText(lost);
    return text;
}

std::string TRestoreRemake::Unmade(const std::string& why) const {
    std::vector<std::string> lost;
    for (const std::string& key : BrokenKeys()) lost.push_back(Shown(key, shown_.at(key)));
    if (lost.empty()) return {};
    return "No link to the server could be made again (" + FirstLine(why) + ").\n" + LostText(lost);
}
