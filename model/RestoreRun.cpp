#include "model/RestoreRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include "client/MySQLServer.h"
#include "client/SQLScriptReader.h"
#include "model/AccountRights.h"
#include "model/BackupScript.h"
#include "model/MySQLDump.h"
#include "model/RestoreRemake.h"
#include "model/RestoreStatement.h"
#include "model/RestoreTarget.h"
#include "model/SessionSettings.h"
#include "platform/Exception.h"
#include "platform/SqlWords.h"

namespace {

// The first column of every row of a query on the server's own connection; raises the
// server's error.
std::vector<std::string> FirstColumn(TMySQLServer& server, const std::string& sql) {
    std::vector<std::string> values;
    for (const auto& row : server.SelectRows(sql)) values.push_back(row.empty() ? "" : row[0].value_or(""));
    return values;
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// "the ALTER privilege", "the ALTER and TRIGGER privileges".
std::string PrivilegesText(const std::vector<std::string>& names) {
    return "the " + Listed(names) + (names.size() == 1 ? " privilege" : " privileges");
}

using TNeed = TRestoreTarget::TNeed;

// Where a right is needed, as a message names it.
std::string PlaceText(const TNeed& need, const std::string& target) {
    const std::string database = "the database \"" + (need.database.empty() ? target : need.database) + "\"";
    if (need.on == TNeed::TOn::Table && !need.columns.empty()) {
        std::vector<std::string> columns;
        for (const std::string& c : need.columns) columns.push_back("\"" + c + "\"");
        return std::string(columns.size() == 1 ? "the column " : "the columns ") + Listed(columns) + " of \"" +
               need.name + "\" in " + database;
    }
    switch (need.on) {
        case TNeed::TOn::Database: return database;
        case TNeed::TOn::Procedure: return "the procedure \"" + need.name + "\" in " + database;
        case TNeed::TOn::Function: return "the function \"" + need.name + "\" in " + database;
        default: return "\"" + need.name + "\" in " + database;
    }
}

// Every privilege a statement of a script may need: held on the whole database, no
// statement needs to be read for them.
const std::vector<std::string>& EveryPrivilege() {
    static const std::vector<std::string> every = [] {
        std::vector<std::string> all = TRestoreTarget::BackupPrivileges();
        all.insert(all.end(), {"SELECT", "DELETE", "LOCK TABLES", "INDEX", "EVENT"});
        return all;
    }();
    return every;
}

// The tables the database's triggers stand on now, by upper-case name (a trigger of a
// table the account has no right on is not listed).
std::map<std::string, std::string> TriggerTablesNow(TMySQLServer& server, const std::string& database) {
    std::map<std::string, std::string> tables;
    try {
        const std::string db = server.EscapeString(database);
        for (const auto& row : server.SelectRows(
                 "select TRIGGER_NAME, EVENT_OBJECT_TABLE from information_schema.TRIGGERS where TRIGGER_SCHEMA = '" +
                 db + "' and cast(TRIGGER_SCHEMA as binary) = cast('" + db + "' as binary)"))
            if (row.size() == 2 && row[0] && row[1]) tables[restore::Upper(*row[0])] = *row[1];
    } catch (const EDatabaseError&) {
    }
    return tables;
}

// The server, for the executable comments it opens.
TSqlServer SqlServerOf(const TMySQLServer& server) {
    return {server.IntVer(),
            QString::fromStdString(server.ServerVersion()).contains(QLatin1String("mariadb"), Qt::CaseInsensitive)};
}

// The rights of which any one on a column lets a view select it.
const std::vector<std::string>& AnyColumnRights() {
    static const std::vector<std::string> any = {"SELECT", "INSERT", "UPDATE", "DELETE"};
    return any;
}

// Makes the server's link again where the server dropped it (a kill, a restart), waiting
// for the server to answer: behind the wait box, whose Cancel ends the wait, where the
// program shows one; elsewhere a minute at most. why: the reason when no link could be
// made (empty when the link works).
void LinkAgain(TMySQLServer& server, std::string& why) {
    why.clear();
    try {
        if (!server.Connected()) {
            TWaitInBox box(&server);
            server.Open();
            if (!server.Connected()) why = "the connection is closed";
            return;
        }
        // A link the server closed shows as lost only once its last words are read.
        if (!TMySQLServer::LinkLost(server.Handle())) {
            try {
                server.ExecSQL("do 0");
                return;
            } catch (const EDatabaseError&) {
                if (!TMySQLServer::LinkLost(server.Handle())) throw;
            }
        }
    } catch (const std::exception& e) {
        why = e.what();
        return;
    }
    auto lock = server.LockHandle();
    MYSQL* handle = server.Handle();
    std::atomic<bool> cancelled{false};
    auto wait = [&](bool inBox) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(inBox ? 365 * 86400 : 60);
        int refused = 0;
        for (;;) {
            try {
                server.RelinkIfLost(handle, false);
                why.clear();
                return;
            } catch (const EServerUnreachable& e) {
                why = e.what();
            } catch (const std::exception& e) {
                // A link lost inside a transaction is said so once, then made again; any
                // other refusal stands.
                why = e.what();
                if (++refused > 1) return;
                continue;
            }
            for (int i = 0; i < 10 && !cancelled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (cancelled) {
                why = "the wait for the server was cancelled";
                return;
            }
            if (std::chrono::steady_clock::now() >= until) return;
        }
    };
    QCoreApplication* app = QCoreApplication::instance();
    const bool box = MySQLServerUi().WaitForStatement && app && QThread::currentThread() == app->thread();
    QObject* owner = TBoxOwner::Current() ? TBoxOwner::Current() : server.WaitOwner();
    if (!box || !MySQLServerUi().WaitForStatement([&] { wait(true); }, QStringLiteral("CONNECT"),
                                                  [&] { cancelled = true; }, owner))
        wait(false);
}

// The database's default collation; empty when the server does not tell.
std::string DefaultCollation(TMySQLServer& server, const std::string& database) {
    const std::vector<std::string> rows = FirstColumn(
        server, "select DEFAULT_COLLATION_NAME from information_schema.SCHEMATA where SCHEMA_NAME = '" +
                    server.EscapeString(database) + "' and cast(SCHEMA_NAME as binary) = cast('" +
                    server.EscapeString(database) + "' as binary)");
    return rows.empty() ? std::string() : rows.front();
}

}  // namespace

TRestoreRun::TRestoreRun(TMySQLServer& server, std::string database, QString scriptFile)
    : server_(server), database_(std::move(database)), script_(std::move(scriptFile)) {}

void TRestoreRun::Relink() {
    std::string why;
    LinkAgain(server_, why);
    if (!why.empty())
        throw EServerUnreachable("The link to the server was lost and could not be made again (" + why +
                                 "); nothing has been restored.");
}

void TRestoreRun::Prepare() {
    // A link the server dropped since the window opened (nothing sent yet) is made again.
    Relink();
    // The connection's names are in its page's set; a backup's script writes its names in
    // the set it says (a backup reads in UTF-8 whatever the connection's page).
    namesCharset_ = TMySQLServer::CharsetForCodepage(server_.Codepage());
    std::string charset;
    archive_ = TRestoreTarget::ScriptDatabase(script_, server_.Codepage(), &charset);
    archiveCharset_ = charset.empty() ? namesCharset_ : charset;
    archiveShown_ = TMySQLServer::TextInCharset(archive_, archiveCharset_, namesCharset_).value_or(archive_);
    const std::vector<std::string> lower = FirstColumn(server_, "select @@lower_case_table_names");
    caseSensitive_ = lower.empty() || lower[0] == "0";
    databases_ = FirstColumn(server_, "show databases");
    // A backup says before its tables what of their definitions it could not keep.
    definitionWarning_.clear();
    QFile file(script_);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray mark(TMySQLDump::kDefinitionWarning);
        for (int line = 0; line < 200 && !file.atEnd(); ++line) {
            const QByteArray text = file.readLine(64 * 1024).trimmed();
            if (text.startsWith(mark)) {
                definitionWarning_ = text.mid(mark.size()).toStdString();
                break;
            }
            // Its tables begin: the warning stands before them.
            const QByteArray lower = text.left(8).toLower();
            if (lower.startsWith("create ") || lower.startsWith("insert ")) break;
        }
    }
}

bool TRestoreRun::OfAnotherDatabase() const {
    TRestoreTarget target(database_, archive_, caseSensitive_);
    target.SetCharsets(namesCharset_, archiveCharset_);
    return !archive_.empty() && !target.IntoOwnDatabase();
}

std::string TRestoreRun::Untold(const std::string& why, const TSQLScriptReader* reader,
                                const std::string& statement) const {
    return "The rights the restore needs on the database \"" + database_ +
           "\" cannot be told: the script cannot be read through (" + why + "); nothing has been restored." +
           (reader && !statement.empty() ? "\n" + reader->Where(statement) : std::string());
}

TScriptSession TRestoreRun::CheckSession(bool checked, TRestoreTarget& target, std::string& mode,
                                         std::string& plainMode) {
    TScriptSession session;
    session.Server = SqlServerOf(server_);
    std::map<std::string, std::string> literals;
    for (const auto& [name, value] : TSavedSessionSettings::Read(server_)) {
        std::string text = value.value_or(std::string());
        if (name == "SQL_MODE") {
            mode = text;
            // Into another database the script runs without the modes that change how
            // quotes and backslashes read (set so by the send pass): the settings put back
            // from its copies are set to these.
            if (checked) text = plainMode = backupscript::PlainPart(text);
            session.SqlMode = text;
        }
        if (name == "CHARACTER_SET_CLIENT") session.Charset = text;
        const bool number =
            !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        literals[name] = !value ? std::string("NULL") : number ? text : backupscript::Literal(text);
    }
    if (checked) target.SetSession(std::move(literals));
    return session;
}

void TRestoreRun::CheckAll(TRestoreTarget& target, const TScriptSession& session, bool checked,
                           const std::function<void(TPass)>& step, TFirstNeeded& firstNeeded) {
    // They are read as the session will read them when they are sent (in a connection's
    // cp932 or gbk, the check admits ASCII only); the next statements are read while this
    // one is checked.
    std::unique_ptr<TSQLScriptReader> reader;
    std::string statement;
    try {
        reader = std::make_unique<TSQLScriptReader>(script_, server_.Codepage(), server_.Codepage());
        reader->SetSession(session);
        reader->SetKeepTokens(true);
        reader->SetKeepSource(true);
        reader->SetReadAhead(true);
        while (reader->Next(statement)) {
            step(TPass::Check);
            const std::size_t needed = target.Needs().size();
            target.Check(statement, reader->Tokens(), false, &reader->Reading());
            for (std::size_t i = needed; i < target.Needs().size(); ++i) firstNeeded[i] = reader->Where(statement);
            if (!checked) statement.clear();
        }
    } catch (const EAbort&) {
        throw;
    } catch (const ERestoreRefused& e) {
        // Into another database: a statement a backup does not hold, refused where it
        // stands.
        if (!checked) throw ERestoreRefused(Untold(e.what(), reader.get(), statement));
        throw ERestoreRefused(std::string(e.what()) + "\n" + reader->Where(statement));
    } catch (const std::exception& e) {
        // Into its own database a script that cannot be read through is not run: what
        // the rest would need is not known.
        if (checked) throw;
        throw ERestoreRefused(Untold(e.what(), reader.get(), statement));
    }
    target.Restart();
}

void TRestoreRun::RefuseLacking(const TRestoreTarget& target, const TAccountRights& rights,
                                const TFirstNeeded& firstNeeded) {
    // A trigger's right is its table's: the one it stands on now, and the one the script
    // makes it on; of one found on neither, the database's.
    const std::map<std::string, std::string> triggersNow =
        std::any_of(target.Needs().begin(), target.Needs().end(), [](const TNeed& n) { return n.on == TNeed::TOn::Trigger; })
            ? TriggerTablesNow(server_, database_)
            : std::map<std::string, std::string>();
    // Whether a right lacking may be held after all: the grants say not which of several
    // that match the database the server reads.
    bool untold = false;
    auto held = [&](const TNeed& need) {
        const std::string& db = need.database.empty() ? database_ : need.database;
        // Some right on what a view selects: any of those that give one on a column.
        const std::vector<std::string> privileges = need.privilege == TRestoreTarget::kAnyColumnRight
                                                        ? AnyColumnRights()
                                                        : std::vector<std::string>{need.privilege};
        auto any = [&](const std::function<TAccountRights::THeld(const std::string&)>& of) {
            bool unknown = false;
            for (const std::string& p : privileges) {
                const TAccountRights::THeld h = of(p);
                if (h == TAccountRights::THeld::Yes) return true;
                unknown = unknown || h == TAccountRights::THeld::Unknown;
            }
            untold = untold || (unknown && rights.Known());
            return false;
        };
        auto holds = [&](TAccountRights::TOn on, const std::string& name) {
            return any([&](const std::string& p) { return rights.Holds(p, db, caseSensitive_, on, name); });
        };
        switch (need.on) {
            case TNeed::TOn::Database: return holds(TAccountRights::TOn::Database, {});
            case TNeed::TOn::Table: {
                // A backup's INSERT writes every column of a table it makes: grants on all
                // of them do as well as one on the table.
                auto made = target.TableColumns().find(need.name);
                if (need.privilege == "INSERT" && need.database.empty() && made != target.TableColumns().end())
                    return any([&](const std::string& p) {
                        return rights.HoldsOnColumns(p, db, caseSensitive_, need.name, made->second);
                    });
                // A view's columns: each by a grant on it or on its table (some right on
                // a column a view selects may be another on each).
                if (!need.columns.empty())
                    return std::all_of(need.columns.begin(), need.columns.end(), [&](const std::string& column) {
                        return any([&](const std::string& p) {
                            return rights.HoldsOnColumns(p, db, caseSensitive_, need.name, {column});
                        });
                    });
                if (need.someColumn)
                    return any([&](const std::string& p) {
                        return rights.HoldsOnSomeColumn(p, db, caseSensitive_, need.name);
                    });
                return holds(TAccountRights::TOn::Table, need.name);
            }
            case TNeed::TOn::Procedure: return holds(TAccountRights::TOn::Procedure, need.name);
            case TNeed::TOn::Function: return holds(TAccountRights::TOn::Function, need.name);
            case TNeed::TOn::Trigger: break;
        }
        std::vector<std::string> tables;
        const std::string upper = restore::Upper(need.name);
        if (auto now = triggersNow.find(upper); now != triggersNow.end() && need.database.empty())
            tables.push_back(now->second);
        if (auto made = target.TriggerTables().find(upper); made != target.TriggerTables().end())
            tables.push_back(made->second);
        if (tables.empty()) return holds(TAccountRights::TOn::Database, {});
        return std::all_of(tables.begin(), tables.end(),
                           [&](const std::string& t) { return holds(TAccountRights::TOn::Table, t); });
    };
    // The rights lacking, by where they are needed, in the order first needed.
    std::vector<std::pair<std::string, std::vector<std::string>>> missing;
    std::string where;
    for (std::size_t i = 0; i < target.Needs().size(); ++i) {
        const TNeed& need = target.Needs()[i];
        if (held(need)) continue;
        if (missing.empty()) {
            auto at = firstNeeded.find(i);
            if (at != firstNeeded.end()) where = at->second;
        }
        TNeed shown = need;
        if (need.on == TNeed::TOn::Trigger) {
            // Named by its table where the script makes it on one.
            auto made = target.TriggerTables().find(restore::Upper(need.name));
            if (made != target.TriggerTables().end()) shown = TNeed{need.privilege, TNeed::TOn::Table, made->second, need.database};
            else shown = TNeed{need.privilege, TNeed::TOn::Database, {}, need.database};
        }
        const std::string place = PlaceText(shown, database_);
        auto at = std::find_if(missing.begin(), missing.end(), [&](const auto& m) { return m.first == place; });
        if (at == missing.end()) at = missing.insert(missing.end(), {place, {}});
        if (std::find(at->second.begin(), at->second.end(), need.privilege) == at->second.end())
            at->second.push_back(need.privilege);
    }
    if (missing.empty()) return;
    std::vector<std::string> parts;
    for (const auto& [place, privileges] : missing) parts.push_back(PrivilegesText(privileges) + " on " + place);
    throw ERestoreRefused("The restore needs " + Listed(parts) + ", which the account " + rights.Account() +
                          (!rights.Known() ? " is not shown to hold (its grants could not be read)"
                           : untold        ? " is not shown to hold (more than one of its grants on databases "
                                             "match \"" + database_ + "\", and which one the server reads is not known)"
                                           : " lacks") +
                          "; nothing has been restored.\n" + where);
}

void TRestoreRun::Run(const std::function<void(TPass)>& step) {
    // Dropped while the question stood: nothing has run yet.
    Relink();
    // Every statement goes to the database the window names: the script's own database
    // stands for it.
    TRestoreTarget target(database_, archive_, caseSensitive_, databases_);
    target.SetCharsets(namesCharset_, archiveCharset_);
    // Executable comments are opened or skipped as this server does.
    const TSqlServer sqlServer = SqlServerOf(server_);
    target.SetServer(sqlServer.Version, sqlServer.MariaDB);
    const std::string collation = DefaultCollation(server_, database_);
    target.SetDatabaseDefault(collation);
    const bool checked = !target.IntoOwnDatabase();
    // The rights the script needs on the target are learned before anything runs: a
    // restore the account cannot finish is refused at once, not after it replaced tables.
    // Only a right the grants show held lets a statement run: one not known is lacking.
    const TAccountRights rights = TAccountRights::Read(server_);
    auto lacks = [&](const std::string& p) {
        return rights.Holds(p, database_, caseSensitive_) != TAccountRights::THeld::Yes;
    };
    // Into another database every statement is checked before the first one runs, so a
    // refused statement leaves the target as it was. Into its own database the script
    // runs as it stands; what it needs is read first only when the account is not shown
    // to hold every right a statement may need on the whole database, and SELECT on every
    // database, which a view of it may read.
    std::string mode, plainMode;
    TFirstNeeded firstNeeded;
    if (checked || std::any_of(EveryPrivilege().begin(), EveryPrivilege().end(), lacks) ||
        !rights.HoldsOnEveryDatabase("SELECT"))
        CheckAll(target, CheckSession(checked, target, mode, plainMode), checked, step, firstNeeded);
    RefuseLacking(target, rights, firstNeeded);
    SendAll(target, checked, mode, plainMode, collation, step);
}

void TRestoreRun::SendAll(TRestoreTarget& target, bool checked, const std::string& mode, const std::string& plainMode,
                          const std::string& collation, const std::function<void(TPass)>& step) {
    // Its triggers may fire under its own rows: what a body may set is set back too.
    TSavedSessionSettings session;
    session.Save(server_, true);
    // A statement that names no database writes the session's own: the shared
    // connection may stand in another one since a query window's "use".
    server_.SetDatabaseName(database_);
    // The statements were checked as strings and names are read by default: a session
    // that reads "x" as a name or a backslash as a plain character would run them
    // otherwise. Those modes are off until the settings are set back.
    if (checked && mode != plainMode) server_.ExecSQL("set session sql_mode = '" + plainMode + "'");
    // Into its own database, what a run that ends part way dropped is made again.
    const TSqlServer sqlServer = SqlServerOf(server_);
    TRestoreRemake remake(database_, caseSensitive_, {sqlServer.Version, sqlServer.MariaDB});
    std::unique_ptr<TSQLScriptReader> reader;
    std::string statement;
    bool read = false;  // statement is one read and not run
    try {
        // The script's bytes are in the connection's page already; the next statements
        // are read while the server runs this one.
        reader = std::make_unique<TSQLScriptReader>(script_, server_.Codepage(), server_.Codepage());
        TSQLScriptReader& statements = *reader;
        sendSession_ = ScriptSessionOf(server_);
        statements.SetSession(sendSession_);
        statements.SetSessionAsker([this] { return ScriptSessionOf(server_); });
        statements.SetKeepTokens(true);
        // Sent as the script holds them, or written back with their comments and lines.
        statements.SetKeepSource(true);
        statements.SetReadAhead(true);
        while (statements.Next(statement)) {
            read = true;
            step(TPass::Send);
            try {
                if (target.Check(statement, statements.Tokens(), true, &statements.Reading()) ==
                    TRestoreTarget::TAction::Skip) {
                    read = false;
                    continue;
                }
                server_.ExecSQL(statement);
                if (!checked) remake.Seen(statement, statements.Tokens(), statements.Reading(), true);
                read = false;
            } catch (const EDatabaseError& e) {
                // The server counts lines within the statement only.
                throw EDatabaseError(std::string(e.what()) + "\n" + statements.Where(statement));
            } catch (const ERestoreRefused& e) {
                throw ERestoreRefused(std::string(e.what()) + "\n" + statements.Where(statement));
            }
        }
    } catch (...) {
        // Ended between the script's LOCK and UNLOCK TABLES (a failure, a stop): the shared
        // connection would keep its tables locked against every other session, and could
        // read no other table itself.
        Unlock();
        // Into its own database, a link the server dropped under the run (a kill, a
        // restart) is made again before anything else: the rest of the script is read
        // as the session reads it, and what the run left unfinished is made again on it.
        std::string unlinked;
        if (!checked && reader && remake.Touched()) LinkAgain(server_, unlinked);
        // The session's own settings first (on a new link too, which starts with the
        // server's): the re-make names the target as the connection does, not in the set
        // the script left.
        session.Restore();
        // What the rest of the script would have made of the objects it touched tells
        // which it left unfinished; those are made again.
        const std::string remade =
            !checked && reader ? Remake(remake, reader, statement, read, unlinked, step) : std::string();
        // Ended while a stored object was made under its own database's default: the
        // target's comes back.
        try {
            if (!collation.empty() && server_.Connected() && DefaultCollation(server_, database_) != collation)
                server_.ExecSQL("alter database " + BackQuoted(database_) + " collate " + backupscript::Literal(collation));
        } catch (...) {
        }
        InTarget();
        if (remade.empty()) throw;
        // The run's failure, with what became of the objects it had replaced.
        try {
            throw;
        } catch (const EAbort& e) {
            throw EAbort(std::string(e.what()) + "\n" + remade);
        } catch (const ERestoreRefused& e) {
            throw ERestoreRefused(std::string(e.what()) + "\n" + remade);
        } catch (const EDatabaseError& e) {
            throw EDatabaseError(std::string(e.what()) + "\n" + remade);
        } catch (const std::exception& e) {
            throw Exception(std::string(e.what()) + "\n" + remade);
        }
    }
    // So too a script that ends under LOCK TABLES.
    Unlock();
    session.Restore();
    InTarget();
}

std::string TRestoreRun::Remake(TRestoreRemake& remake, std::unique_ptr<TSQLScriptReader>& reader,
                                std::string& statement, bool read, const std::string& unlinked,
                                const std::function<void(TPass)>& step) {
    try {
        if (read) remake.Seen(statement, reader->Tokens(), reader->Reading(), false);
        while (reader->Next(statement)) remake.Seen(statement, reader->Tokens(), reader->Reading(), false);
    } catch (...) {
        // The reader asks the session after a statement its text does not settle; with
        // the link gone it cannot, and those statements never ran anyway.
        bool whole = false;
        try {
            whole = SeenAsWritten(remake, reader->StatementNumber());
        } catch (...) {
        }
        if (!whole) remake.RestUnknown();
    }
    reader.reset();
    if (!remake.Broken()) return {};
    if (!unlinked.empty()) return remake.Unmade(unlinked);
    TSavedSessionSettings again;
    try {
        again.Save(server_, true);
        server_.SetDatabaseName(database_);
    } catch (...) {
    }
    const std::string said = remake.Remake(server_, script_, [&] {
        try {
            step(TPass::Remake);
        } catch (...) {
            // A stop asked meanwhile waits: the object in hand is made whole.
        }
    });
    again.Restore();
    return said;
}

bool TRestoreRun::SeenAsWritten(TRestoreRemake& remake, int done) const {
    TSQLScriptReader reader(script_, server_.Codepage(), server_.Codepage());
    reader.SetSession(sendSession_);
    reader.SetKeepTokens(true);
    reader.SetKeepSource(true);
    std::string statement;
    while (reader.Next(statement))
        if (reader.StatementNumber() > done) remake.Seen(statement, reader.Tokens(), reader.Reading(), false);
    return true;
}

void TRestoreRun::Unlock() {
    try {
        if (server_.Connected()) server_.ExecSQL("unlock tables");
    } catch (...) {
    }
}

void TRestoreRun::InTarget() {
    try {
        if (server_.Connected()) server_.SetDatabaseName(database_);
    } catch (...) {
    }
}
