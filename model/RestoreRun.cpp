#include "model/RestoreRun.h"

#include <algorithm>
#include <map>
#include <optional>

#include "client/MySQLServer.h"
#include "client/SQLScriptReader.h"
#include "model/AccountRights.h"
#include "model/BackupScript.h"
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

// "the ALTER privilege", "the ALTER and TRIGGER privileges".
std::string PrivilegesText(const std::vector<std::string>& names) {
    std::string text = "the ";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text + (names.size() == 1 ? " privilege" : " privileges");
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

void TRestoreRun::Prepare() {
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
}

bool TRestoreRun::OfAnotherDatabase() const {
    TRestoreTarget target(database_, archive_, caseSensitive_);
    target.SetCharsets(namesCharset_, archiveCharset_);
    return !archive_.empty() && !target.IntoOwnDatabase();
}

void TRestoreRun::Run(const std::function<void(TPass)>& step) {
    // Every statement goes to the database the window names: the script's own database
    // stands for it.
    TRestoreTarget target(database_, archive_, caseSensitive_, databases_);
    target.SetCharsets(namesCharset_, archiveCharset_);
    // Executable comments are opened or skipped as this server does.
    const bool mariaDB =
        QString::fromStdString(server_.ServerVersion()).contains(QLatin1String("mariadb"), Qt::CaseInsensitive);
    target.SetServer(server_.IntVer(), mariaDB);
    const std::string collation = DefaultCollation(server_, database_);
    target.SetDatabaseDefault(collation);
    const bool checked = !target.IntoOwnDatabase();
    // The rights the script needs on the target are learned before anything runs: a
    // restore the account cannot finish is refused at once, not after it replaced tables.
    const TAccountRights rights = TAccountRights::Read(server_);
    auto lacks = [&](const std::string& p) {
        return rights.Holds(p, database_, caseSensitive_) == TAccountRights::THeld::No;
    };
    const std::vector<std::string>& backup = TRestoreTarget::BackupPrivileges();
    const bool mayLack = std::any_of(backup.begin(), backup.end(), lacks);
    std::map<std::string, std::string> firstNeeded;  // a privilege, where a statement first needs it
    auto noteNeeds = [&](std::size_t before, const TSQLScriptReader& reader, const std::string& statement) {
        const std::vector<std::string>& needed = target.Privileges();
        for (std::size_t i = before; i < needed.size(); ++i) firstNeeded[needed[i]] = reader.Where(statement);
    };
    std::string mode, plainMode;
    if (checked) {
        // The session's settings as the run starts, its SQL mode without the modes that
        // change how quotes and backslashes read (set so below): the script's settings put
        // back from its copies are set to these.
        std::map<std::string, std::string> literals;
        std::string client;
        for (const auto& [name, value] : TSavedSessionSettings::Read(server_)) {
            std::string text = value.value_or(std::string());
            if (name == "SQL_MODE") {
                mode = text;
                text = plainMode = backupscript::PlainPart(text);
            }
            if (name == "CHARACTER_SET_CLIENT") client = text;
            const bool number =
                !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
            literals[name] = !value ? std::string("NULL") : number ? text : backupscript::Literal(text);
        }
        target.SetSession(std::move(literals));
        // Every statement is checked before the first one runs: a refused statement
        // leaves the target as it was. They are read as the session will read them when
        // they are sent (in a connection's cp932 or gbk, the check admits ASCII only).
        TSQLScriptReader check(script_, server_.Codepage(), server_.Codepage());
        TScriptSession session;
        session.SqlMode = plainMode;
        session.Charset = client;
        session.Server = {server_.IntVer(), mariaDB};
        check.SetSession(session);
        check.SetKeepTokens(true);
        check.SetKeepSource(true);
        check.SetReadAhead(true);
        std::string statement;
        while (check.Next(statement)) {
            step(TPass::Check);
            const std::size_t needed = target.Privileges().size();
            try {
                target.Check(statement, check.Tokens(), false, &check.Reading());
            } catch (const ERestoreRefused& e) {
                throw ERestoreRefused(std::string(e.what()) + "\n" + check.Where(statement));
            }
            if (target.Privileges().size() > needed) noteNeeds(needed, check, statement);
        }
    } else if (mayLack) {
        // Into its own database the script runs as it stands; what it needs is read first
        // only when the account lacks a right a backup may need. A script read otherwise
        // from some point on needs at least what it needed before.
        try {
            TSQLScriptReader scan(script_, server_.Codepage(), server_.Codepage());
            TScriptSession session;
            for (const auto& [name, value] : TSavedSessionSettings::Read(server_)) {
                if (name == "SQL_MODE") session.SqlMode = value.value_or(std::string());
                if (name == "CHARACTER_SET_CLIENT") session.Charset = value.value_or(std::string());
            }
            session.Server = {server_.IntVer(), mariaDB};
            scan.SetSession(session);
            scan.SetKeepTokens(true);
            scan.SetKeepSource(true);
            scan.SetReadAhead(true);
            std::string statement;
            while (scan.Next(statement)) {
                step(TPass::Check);
                const std::size_t needed = target.Privileges().size();
                target.Check(statement, scan.Tokens(), false, &scan.Reading());
                if (target.Privileges().size() > needed) noteNeeds(needed, scan, statement);
            }
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception&) {
        }
        target.Restart();
    }
    {
        std::vector<std::string> missing;
        std::string where;
        for (const std::string& p : target.Privileges()) {
            if (!lacks(p)) continue;
            if (missing.empty()) where = firstNeeded[p];
            missing.push_back(p);
        }
        if (!missing.empty())
            throw ERestoreRefused("The restore needs " + PrivilegesText(missing) + " on the database \"" + database_ +
                                  "\", which the account " + rights.Account() +
                                  " lacks; nothing has been restored.\n" + where);
    }

    // Its triggers may fire under its own rows: what a body may set is set back too.
    TSavedSessionSettings session;
    session.Save(server_, true);
    // A statement that names no database writes the session's own: the shared
    // connection may stand in another one since a query window's "use".
    server_.SetDatabaseName(database_);
    // The statements were checked as strings and names are read by default: a session
    // that reads "x" as a name or a backslash as a plain character would run them
    // otherwise. Those modes are off until the settings are set back.
    if (checked) {
        if (mode != plainMode) server_.ExecSQL("set session sql_mode = '" + plainMode + "'");
        target.Restart();
    }
    try {
        // The script's bytes are in the connection's page already; the next statements
        // are read while the server runs this one.
        TSQLScriptReader statements(script_, server_.Codepage(), server_.Codepage());
        statements.FollowSession(server_);
        statements.SetKeepTokens(true);
        // Sent as the script holds them, or written back with their comments and lines.
        statements.SetKeepSource(true);
        statements.SetReadAhead(true);
        std::string statement;
        while (statements.Next(statement)) {
            step(TPass::Send);
            try {
                if (target.Check(statement, statements.Tokens(), true, &statements.Reading()) ==
                    TRestoreTarget::TAction::Skip)
                    continue;
                server_.ExecSQL(statement);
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
        // The session's own settings first: the statement below names the target as the
        // connection does, not in the set the script left.
        session.Restore();
        // Ended while a stored object was made under its own database's default: the
        // target's comes back.
        try {
            if (!collation.empty() && server_.Connected() && DefaultCollation(server_, database_) != collation)
                server_.ExecSQL("alter database " + BackQuoted(database_) + " collate " + backupscript::Literal(collation));
        } catch (...) {
        }
        InTarget();
        throw;
    }
    // So too a script that ends under LOCK TABLES.
    Unlock();
    session.Restore();
    InTarget();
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
