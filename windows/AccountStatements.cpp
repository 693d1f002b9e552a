/*
 * Builds the SQL text of the user manager's account changes and runs it. Each builder turns user
 * names, hosts and passwords into escaped, quoted literals through the server's connection, and
 * picks its form from the server's kind and version (ServerVersion, IntVer). Two probes ask
 * information_schema through a dataset on that same connection. GlobalPrivilegeStatement maps
 * mysql.user columns to privileges through the static GlobalPrivileges table. UseGrantDatabase and
 * ExecAccountStatement carry out the changes, turn a read stopped before anything went out into
 * the not-sent message, and mask the password in server errors.
 */
#include "windows/AccountStatements.h"

#include <algorithm>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "model/AdmHelpers.h"
#include "platform/Exception.h"

namespace {

// Lowercases ASCII A to Z only; every other byte, including the bytes of multi-byte characters,
// stays as it is, and no locale is involved.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Any server whose version string holds "mariadb" in any letter case counts as MariaDB, whatever
// its number.
bool IsMariaDB(const TMySQLServer& server) {
    return Lower(server.ServerVersion()).find("mariadb") != std::string::npos;
}

std::string Literal(TMySQLServer& server, const std::string& text) {
    return "'" + server.EscapeString(text) + "'";
}

// The first column of the first row of a query on the server's connection; empty when
// there is no row.
std::string FirstValue(TMySQLServer& server, const std::string& sql) {
    TMySQLDataset ds;
    ds.SetServer(&server);
    // The query runs on the server's own connection, the one the callers have just checked with
    // CheckConnected.
    ds.SetShareConnection(true);
    ds.SetMacrosEnabled(false);
    ds.SQL().SetText(sql);
    ds.Open();
    std::string value;
    // No row, or no column, leaves the value empty, which the callers read as "no such table" or
    // "not a view".
    if (!ds.Eof() && ds.FieldCount() > 0) value = ds.Fields()[0]->AsString();
    ds.Close();
    return value;
}

}  // namespace

const std::vector<TGlobalPrivilege>& GlobalPrivileges() {
    // A function-local static, built once on the first call; every later call returns the same
    // vector.
    static const std::vector<TGlobalPrivilege> list = {
        {"Select_priv", "SELECT"},
        {"Insert_priv", "INSERT"},
        {"Update_priv", "UPDATE"},
        {"Delete_priv", "DELETE"},
        {"Create_priv", "CREATE"},
        {"Drop_priv", "DROP"},
        {"Reload_priv", "RELOAD"},
        {"Shutdown_priv", "SHUTDOWN"},
        {"Process_priv", "PROCESS"},
        {"File_priv", "FILE"},
        {"Grant_priv", "GRANT OPTION"},
        {"References_priv", "REFERENCES"},
        {"Index_priv", "INDEX"},
        {"Alter_priv", "ALTER"},
        {"Show_db_priv", "SHOW DATABASES"},
        {"Super_priv", "SUPER"},
        {"Create_tmp_table_priv", "CREATE TEMPORARY TABLES"},
        {"Lock_tables_priv", "LOCK TABLES"},
        {"Execute_priv", "EXECUTE"},
        {"Repl_slave_priv", "REPLICATION SLAVE"},
        {"Repl_client_priv", "REPLICATION CLIENT"},
    };
    return list;
}

std::string GlobalPrivilegeOf(const std::string& column) {
    // A linear search comparing both sides in lower case, so "SELECT_PRIV" and "select_priv" both
    // give "SELECT".
    for (const TGlobalPrivilege& p : GlobalPrivileges())
        if (Lower(p.Column) == Lower(column)) return p.Privilege;
    return {};
}

std::string AccountName(TMySQLServer& server, const std::string& user, const std::string& host) {
    return Literal(server, user) + "@" + Literal(server, host);
}

bool UsesAccountStatements(TMySQLServer& server) {
    // CheckConnected comes first because both the version test and the probe query need the live
    // connection.
    server.CheckConnected();
    // A non-MariaDB server at IntVer 80000 or above is answered without a query; MariaDB and older
    // MySQL are asked whether mysql.user is a view.
    if (!IsMariaDB(server) && server.IntVer() >= 80000) return true;
    return FirstValue(server,
                      "select TABLE_TYPE from information_schema.TABLES "
                      "where TABLE_SCHEMA = 'mysql' and TABLE_NAME = 'user'") == "VIEW";
}

bool HasHostTable(TMySQLServer& server) {
    server.CheckConnected();
    // Any row at all means mysql.host exists; the kind of that table is not looked at.
    return !FirstValue(server,
                       "select TABLE_NAME from information_schema.TABLES "
                       "where TABLE_SCHEMA = 'mysql' and TABLE_NAME = 'host'")
                .empty();
}

std::string CreateUserStatement(TMySQLServer& server, const std::string& user,
                                const std::string& host, const std::string& password) {
    std::string sql = "CREATE USER " + AccountName(server, user, host);
    if (!password.empty()) sql += " IDENTIFIED BY " + Literal(server, password);
    return sql;
}

std::string RenameUserStatement(TMySQLServer& server, const std::string& oldUser,
                                const std::string& oldHost, const std::string& newUser,
                                const std::string& newHost) {
    return "RENAME USER " + AccountName(server, oldUser, oldHost) + " TO " +
           AccountName(server, newUser, newHost);
}

std::string SetPasswordStatement(TMySQLServer& server, const std::string& user,
                                 const std::string& host, const std::string& password) {
    const std::string account = AccountName(server, user, host);
    // MariaDB of any version takes the SET PASSWORD form, and so does MySQL at IntVer 50705; 50706
    // and above get ALTER USER.
    if (!IsMariaDB(server) && server.IntVer() >= 50706)
        return "ALTER USER " + account + " IDENTIFIED BY " + Literal(server, password);
    return "SET PASSWORD FOR " + account + " = PASSWORD(" + Literal(server, password) + ")";
}

std::string DropUserStatement(TMySQLServer& server, const std::string& user,
                              const std::string& host) {
    return "DROP USER " + AccountName(server, user, host);
}

std::string GlobalPrivilegeStatement(TMySQLServer& server, const std::vector<std::string>& columns,
                                     bool grant, const std::string& user, const std::string& host) {
    std::vector<std::string> privileges;
    bool grantOption = false;
    // Unknown columns are skipped and duplicates are kept once, in first-seen order; Grant_priv
    // only sets grantOption, since GRANT writes it as a clause while REVOKE lists it.
    for (const std::string& column : columns) {
        const std::string privilege = GlobalPrivilegeOf(column);
        if (privilege.empty()) continue;
        if (privilege == "GRANT OPTION") {
            grantOption = true;
            continue;
        }
        if (std::find(privileges.begin(), privileges.end(), privilege) == privileges.end())
            privileges.push_back(privilege);
    }
    if (privileges.empty() && !grantOption) return {};
    const std::string account = AccountName(server, user, host);
    std::string list;
    for (const std::string& p : privileges) list += (list.empty() ? "" : ", ") + p;
    if (grant) {
        // With only Grant_priv chosen, GRANT names USAGE so the statement still has a privilege:
        // GRANT USAGE ON *.* TO 'u'@'h' WITH GRANT OPTION.
        return "GRANT " + (list.empty() ? std::string("USAGE") : list) + " ON *.* TO " + account +
               (grantOption ? " WITH GRANT OPTION" : "");
    }
    // For REVOKE, GRANT OPTION joins the list last: Select_priv with Grant_priv gives REVOKE
    // SELECT, GRANT OPTION ON *.* FROM 'u'@'h'.
    if (grantOption) list += (list.empty() ? "" : ", ") + std::string("GRANT OPTION");
    return "REVOKE " + list + " ON *.* FROM " + account;
}

std::string ColumnGrantStatement(TMySQLServer& server, const std::string& database,
                                 const std::string& table, const std::string& column,
                                 const std::string& user, const std::string& host) {
    // Column, database and table go in as quoted identifiers through ServerQuoteName, while the
    // account stays two string literals.
    const std::string c = " (" + ServerQuoteName(&server, column) + ")";
    return "GRANT SELECT" + c + ", INSERT" + c + ", UPDATE" + c + ", REFERENCES" + c + " ON " +
           ServerQuoteName(&server, database) + "." + ServerQuoteName(&server, table) + " TO " +
           AccountName(server, user, host);
}

namespace {
// A read's plain message, raised by a wait before the change went out (its relink, its
// USE): the change was not sent, which is what its command needs to hear.
[[noreturn]] void RethrowNotSent(const EServerUnreachable& e) {
    // An EOutcomeUnknown keeps its own message. Any other message is compared with the
    // stopped-read message for both values of cancelled, and a match is raised again as the
    // not-sent message of the same kind.
    if (!dynamic_cast<const EOutcomeUnknown*>(&e))
        for (bool cancelled : {true, false})
            if (e.what() == TMySQLServer::ReadStoppedMessage(cancelled))
                throw EServerUnreachable(TMySQLServer::NotSentMessage(cancelled));
    // Otherwise the exception being handled is rethrown unchanged; a bare throw needs an active
    // catch, which both callers provide.
    throw;
}
}  // namespace

void UseGrantDatabase(TMySQLServer& server) {
    try {
        server.SetDatabaseName("mysql");
    } catch (const EServerUnreachable& e) {
        RethrowNotSent(e);
    }
}

void ExecAccountStatement(TMySQLServer& server, const std::string& sql, const std::string& secret) {
    try {
        server.ExecSQL(sql);
    } catch (const EServerUnreachable& e) {
        RethrowNotSent(e);  // the plain message, which holds no statement
    } catch (const EDatabaseError& e) {
        // With no secret to hide, the server's error goes out unchanged.
        if (secret.empty()) throw;
        std::string message = e.what();
        // The server may quote the statement back in its message, in either form.
        for (const std::string& form : {secret, server.EscapeString(secret)}) {
            if (form.empty()) continue;
            // The search resumes three characters past the match, just after the "***" put in, so
            // the stars are not scanned again; two quotes of the password in one message give two
            // "***".
            for (std::size_t at = message.find(form); at != std::string::npos;
                 at = message.find(form, at + 3))
                message.replace(at, form.size(), "***");
        }
        throw EDatabaseError(message);
    }
}
