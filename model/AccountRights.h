#pragma once
// What the account of a connection may do in a database, as the server's grants for it
// say: its own, those of its active roles (MariaDB lists them with the account's) and
// PUBLIC's. A job that needs a right learns before it starts whether the account lacks it.
#include <set>
#include <utility>
#include <string>
#include <vector>

class TMySQLServer;

class TAccountRights {
public:
    enum class THeld { Yes, No, Unknown };
    // What a right is asked on: the database itself (CREATE ROUTINE, LOCK TABLES, EVENT
    // are given only there or on every database), or one of its tables or routines, which
    // a grant on that object gives too.
    enum class TOn { Database, Table, Procedure, Function };

    // The grants of the connection's account (SHOW GRANTS); a server that shows none, or
    // grants through roles this reading does not follow, leaves every right Unknown.
    static TAccountRights Read(TMySQLServer& server);
    // From SHOW GRANTS lines, for account.
    static TAccountRights FromGrants(const std::vector<std::string>& lines, std::string account);

    // A privilege as the server names it ("ALTER", "CREATE ROUTINE") on a database, or on
    // its object `name` (on: a table or routine): Yes when a grant on every database, on
    // that one (a pattern of it: `sho_`) or on that very object holds it; Unknown when
    // the grants are not known; No when none does. A grant on some columns gives nothing
    // on the table. Grants of the account, of each active role and of PUBLIC are joined;
    // of one grantee's grants on databases the server reads only the most specific that
    // matches the database: one that names it (`shop` before `s%`), else the one pattern
    // that matches; where several patterns match and they differ on the privilege,
    // which one it reads is not known (Unknown). So No is never said of a right the
    // server would give. Table names compare as the server's database names do
    // (caseSensitive), routine names without regard to case.
    THeld Holds(const std::string& privilege, const std::string& database, bool caseSensitive, TOn on = TOn::Database,
                const std::string& name = {}) const;
    // The same on a table, where grants on its columns count too: Yes when they give the
    // privilege on every one of columns (a statement that writes whole rows needs it on
    // all of the table's; a view on those it reads).
    THeld HoldsOnColumns(const std::string& privilege, const std::string& database, bool caseSensitive,
                         const std::string& table, const std::vector<std::string>& columns) const;
    // The same where a grant on any one of the table's columns does (a view reading a
    // table without naming its columns: count(*), a subquery's EXISTS).
    THeld HoldsOnSomeColumn(const std::string& privilege, const std::string& database, bool caseSensitive,
                            const std::string& table) const;
    // Whether a grant on every database (ON *.*) holds the privilege.
    bool HoldsOnEveryDatabase(const std::string& privilege) const;
    // Whether the grants were read (else every right is Unknown).
    bool Known() const { return known_; }

    // The account as the server names it (user@host).
    const std::string& Account() const { return account_; }

private:
    struct TGrant {
        std::string grantee;               // the account, a role or PUBLIC, as the line names it
        std::set<std::string> privileges;  // upper-case; "ALL" for every one
        std::string database;              // a pattern; empty for every database
        TOn on = TOn::Database;            // or on the object name of database
        std::string name;
        // On a table: privileges given on some of its columns, with those columns.
        std::vector<std::pair<std::string, std::vector<std::string>>> columns;
    };
    // The grant on databases that one grantee's grants give on database (Holds).
    THeld DatabaseGrant(const std::string& grantee, const std::string& privilege, const std::string& database,
                        bool caseSensitive) const;
    // Whether column grants on table give privilege on each of columns (or, where columns
    // is empty, on one column at least).
    bool ColumnGrants(const std::string& privilege, const std::string& database, bool caseSensitive,
                      const std::string& table, const std::vector<std::string>& columns) const;

    bool known_ = false;
    std::string account_;
    std::vector<TGrant> grants_;
};
