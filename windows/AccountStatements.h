#pragma once
// Account statements of the user manager. Servers that keep accounts behind a view
// (MariaDB 10.4 and later) or refuse direct edits of mysql.user (MySQL 8) change accounts
// and global privileges through CREATE USER, RENAME USER, GRANT, REVOKE and DROP USER;
// every user name, host and password goes in as an escaped string literal.
#include <string>
#include <vector>

class TMySQLServer;

// A global privilege column of mysql.user and the privilege a GRANT names for it.
struct TGlobalPrivilege {
    const char* Column;     // "Select_priv"
    const char* Privilege;  // "SELECT"; Grant_priv is "GRANT OPTION"
};
// The 21 global privilege columns in the order the user manager shows them.
const std::vector<TGlobalPrivilege>& GlobalPrivileges();
// The privilege of a column (letter case ignored); empty for another column.
std::string GlobalPrivilegeOf(const std::string& column);

// 'user'@'host', both escaped on the server's live connection.
std::string AccountName(TMySQLServer& server, const std::string& user, const std::string& host);

// True when accounts must be changed by statements: mysql.user is a view, or the server
// is MySQL 8 or later.
bool UsesAccountStatements(TMySQLServer& server);
// Whether the server still has mysql.host.
bool HasHostTable(TMySQLServer& server);

// CREATE USER 'u'@'h' [IDENTIFIED BY 'p'] (no IDENTIFIED BY for an empty password).
std::string CreateUserStatement(TMySQLServer& server, const std::string& user,
                                const std::string& host, const std::string& password);
std::string RenameUserStatement(TMySQLServer& server, const std::string& oldUser,
                                const std::string& oldHost, const std::string& newUser,
                                const std::string& newHost);
// SET PASSWORD FOR ... = PASSWORD('p') on MariaDB, ALTER USER ... IDENTIFIED BY 'p' on
// MySQL 5.7.6 and later.
std::string SetPasswordStatement(TMySQLServer& server, const std::string& user,
                                 const std::string& host, const std::string& password);
std::string DropUserStatement(TMySQLServer& server, const std::string& user,
                              const std::string& host);
// GRANT or REVOKE of the privileges of the given global columns ON *.*; GRANT OPTION goes
// as WITH GRANT OPTION. Empty when no column names a privilege.
std::string GlobalPrivilegeStatement(TMySQLServer& server, const std::vector<std::string>& columns,
                                     bool grant, const std::string& user, const std::string& host);
// GRANT SELECT (c), INSERT (c), UPDATE (c), REFERENCES (c) ON db.t TO ...: the column's
// privileges only, never the whole table's.
std::string ColumnGrantStatement(TMySQLServer& server, const std::string& database,
                                 const std::string& table, const std::string& column,
                                 const std::string& user, const std::string& host);

// Runs an account statement. A server error is raised as EDatabaseError with the secret
// (a password) replaced by "***", so that it never reaches a message or a log. A wait cut
// before the statement went out (the link made again first) says that nothing was sent.
void ExecAccountStatement(TMySQLServer& server, const std::string& sql,
                          const std::string& secret = {});
// The server's database becomes "mysql" before a change; a wait cut there says that
// nothing was sent.
void UseGrantDatabase(TMySQLServer& server);
