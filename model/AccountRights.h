#pragma once
// What the account of a connection may do in a database, as the server's grants for it
// say: its own, those of its active roles (MariaDB lists them with the account's) and
// PUBLIC's. A job that needs a right learns before it starts whether the account lacks it.
#include <set>
#include <string>
#include <vector>

class TMySQLServer;

class TAccountRights {
public:
    enum class THeld { Yes, No, Unknown };

    // The grants of the connection's account (SHOW GRANTS); a server that shows none, or
    // grants through roles this reading does not follow, leaves every right Unknown.
    static TAccountRights Read(TMySQLServer& server);
    // From SHOW GRANTS lines, for account.
    static TAccountRights FromGrants(const std::vector<std::string>& lines, std::string account);

    // A privilege as the server names it ("ALTER", "CREATE ROUTINE") on a database: Yes
    // when a grant on every database or on that one (a pattern of it: `sho_`) holds it;
    // Unknown when only a grant on a table or routine of it does, or the grants are not
    // known; No when none does. Grants are joined, so No is never said of a right the
    // server would give.
    THeld Holds(const std::string& privilege, const std::string& database, bool caseSensitive) const;

    // The account as the server names it (user@host).
    const std::string& Account() const { return account_; }

private:
    struct TGrant {
        std::set<std::string> privileges;  // upper-case; "ALL" for every one
        std::string database;              // a pattern; empty for every database
        bool object = false;               // on a table or routine of database
    };
    bool known_ = false;
    std::string account_;
    std::vector<TGrant> grants_;
};
