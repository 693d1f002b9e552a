/*
 * Reads what the current MySQL or MariaDB account may do from its SHOW GRANTS lines and answers
 * whether it holds a privilege: globally, on a database, on a table or routine, or on columns.
 * Read asks the server for the account and its grants and hands the lines to FromGrants.
 * FromGrants splits each line into pieces and keeps one grant per GRANT ... ON line. Holds and the
 * column queries then walk that grant list. Database-level grants are decided per grantee by
 * DatabaseGrant, which matches each grant's name as a LIKE pattern. A line the parser cannot read,
 * or an active MySQL role, makes the answers Unknown rather than No.
 */
#include "model/AccountRights.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "client/MySQLServer.h"

namespace {

// Only ASCII letters change; bytes of multi-byte UTF-8 characters pass through unchanged.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// A piece of a SHOW GRANTS line: a word ('w', upper-case), a name in backquotes ('n'), a
// string ('s'), or one of the characters ( ) , . @ * = ; standing for itself.
struct TPiece {
    char kind;
    std::string text;
};

// Quoted text ends at its closing quote. A doubled quote stands for one, and inside ' or " strings
// a backslash takes the next character as it is. An unclosed quote runs to the end of the line.
// Words stop at a space, tab, mark or quote and are stored upper case, so GRANT select ON gives
// GRANT, SELECT, ON.
std::vector<TPiece> Pieces(const std::string& line) {
    static const char* const marks = "(),.@*=;";
    std::vector<TPiece> out;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '`' || c == '\'' || c == '"') {
            std::string text;
            std::size_t j = i + 1;
            for (; j < line.size(); ++j) {
                if (line[j] == c) {
                    if (j + 1 < line.size() && line[j + 1] == c) {
                        text += c;
                        ++j;
                        continue;
                    }
                    break;
                }
                if (line[j] == '\\' && c != '`' && j + 1 < line.size()) ++j;
                text += line[j];
            }
            out.push_back({c == '`' ? 'n' : 's', std::move(text)});
            i = j + 1;
        } else if (std::strchr(marks, c)) {
            out.push_back({c, std::string(1, c)});
            ++i;
        } else {
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && !std::strchr(marks, line[j]) &&
                   line[j] != '`' && line[j] != '\'' && line[j] != '"')
                ++j;
            out.push_back({'w', Upper(line.substr(i, j - i))});
            i = j;
        }
    }
    return out;
}

// The length of the UTF-8 character that begins with byte c.
std::size_t CharLength(unsigned char c) { return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

// A name against a database grant's pattern, as the server matches them: "%" any run of
// characters, "_" one character, "\" takes the next one as it stands.
bool Like(const std::string& pattern, std::size_t p, const std::string& name, std::size_t n, bool caseSensitive) {
    // Pattern position p and name position n advance together; a match needs both used up.
    // Example: pattern "db\_%" against "db_1": d and b match, "\_" matches "_" literally, and "%"
    // then matches "1" by recursing at the pattern's end.
    while (p < pattern.size()) {
        const char c = pattern[p];
        if (c == '%') {
            // "%" tries each split point from n to the end of the name, one UTF-8 character at a
            // time, so it also matches an empty run.
            for (std::size_t at = n;; at += CharLength(static_cast<unsigned char>(name[at]))) {
                if (Like(pattern, p + 1, name, at, caseSensitive)) return true;
                if (at >= name.size()) return false;
            }
        }
        // Any pattern character other than "%" needs at least one character left in the name.
        if (n >= name.size()) return false;
        if (c == '_') {
            n += CharLength(static_cast<unsigned char>(name[n]));
            ++p;
            continue;
        }
        char want = c;
        if (c == '\\' && p + 1 < pattern.size()) want = pattern[++p];
        char have = name[n];
        // Case folding covers ASCII letters only.
        if (!caseSensitive) {
            want = Upper(std::string(1, want))[0];
            have = Upper(std::string(1, have))[0];
        }
        if (want != have) return false;
        ++p;
        ++n;
    }
    return n == name.size();
}

bool SameName(const std::string& a, const std::string& b, bool caseSensitive) {
    return caseSensitive ? a == b : Upper(a) == Upper(b);
}

}  // namespace

// Each line starting with GRANT yields at most one grant: its privileges (column privileges kept
// apart), its grantee and the object after ON. Lines that grant a role (GRANT role TO ...) are
// skipped. A line whose object has a form not handled below marks the rights unknown.
TAccountRights TAccountRights::FromGrants(const std::vector<std::string>& lines, std::string account) {
    TAccountRights rights;
    rights.account_ = std::move(account);
    rights.known_ = true;
    for (const std::string& line : lines) {
        const std::vector<TPiece> t = Pieces(line);
        if (t.empty() || t[0].kind != 'w' || t[0].text != "GRANT") continue;
        // word gives "" past the end or for a piece that is not a word, so the checks below need
        // no bounds tests.
        auto word = [&](std::size_t i) { return i < t.size() && t[i].kind == 'w' ? t[i].text : std::string(); };
        auto is = [&](std::size_t i, char kind) { return i < t.size() && t[i].kind == kind; };
        TGrant grant;
        std::string privilege;
        bool columns = false;  // the privilege is given on some columns only
        std::vector<std::string> columnNames;  // those columns
        // Closes one privilege at a comma or at ON/TO. "ALL PRIVILEGES" is stored as "ALL", the
        // form Holds looks for. A privilege with a column list goes to columns and not to
        // privileges.
        auto add = [&] {
            if (privilege == "ALL PRIVILEGES") privilege = "ALL";
            if (!privilege.empty() && !columns) grant.privileges.insert(privilege);
            if (!privilege.empty() && columns) grant.columns.emplace_back(privilege, columnNames);
            privilege.clear();
            columns = false;
            columnNames.clear();
        };
        std::size_t i = 1;
        int depth = 0;
        for (; i < t.size(); ++i) {
            if (depth == 0 && (word(i) == "ON" || word(i) == "TO")) break;
            // Parentheses hold column names; for example, SELECT (a, b) records columns a and b
            // for SELECT.
            if (is(i, '(')) columns = ++depth > 0;
            else if (is(i, ')')) --depth;
            else if (depth > 0) {
                // The columns of a column's grant.
                if (is(i, 'n') || is(i, 'w')) columnNames.push_back(t[i].text);
            }
            else if (is(i, ',')) add();
            else if (is(i, 'w')) privilege += (privilege.empty() ? "" : " ") + t[i].text;
        }
        add();
        // A role granted: an active one's grants are listed beside the account's.
        if (word(i) != "ON") continue;
        // Whom the line gives it: the words behind TO up to its options.
        for (std::size_t k = i + 1; k < t.size(); ++k)
            if (word(k) == "TO") {
                // The grantee string joins each piece's kind and text, so 'u'@'h' gives "su@@sh".
                // It only has to tell grantees apart, since DatabaseGrant groups database grants
                // by it.
                for (++k; k < t.size() && !(t[k].kind == 'w' && (t[k].text == "IDENTIFIED" || t[k].text == "WITH" ||
                                                                  t[k].text == "REQUIRE" || t[k].text == "VIA"));
                     ++k)
                    grant.grantee += std::string(1, t[k].kind) + t[k].text;
                break;
            }
        // Steps over ON.
        ++i;
        bool routine = false, package = false;
        if (word(i) == "TABLE") {
            ++i;
        } else if (word(i) == "PROCEDURE" || word(i) == "FUNCTION" || word(i) == "PACKAGE") {
            routine = true;
            package = word(i) == "PACKAGE";
            grant.on = word(i) == "FUNCTION" ? TOn::Function : TOn::Procedure;
            // PACKAGE BODY takes two words; a package is kept as a procedure grant.
            i += word(i + 1) == "BODY" ? 2 : 1;
        }
        const bool named = is(i, 'n') || is(i, 'w');
        // *.* leaves database and name empty, which the queries read as a grant on every database.
        if (is(i, '*') && is(i + 1, '.') && is(i + 2, '*') && !routine) {
            // every database
        } else if (named && is(i + 1, '.') && is(i + 2, '*') && !routine) {
            grant.database = t[i].text;
        } else if (named && is(i + 1, '.') && (is(i + 2, 'n') || is(i + 2, 'w'))) {
            grant.database = t[i].text;
            // A grant not marked as a routine above becomes a table grant.
            if (grant.on == TOn::Database) grant.on = TOn::Table;
            grant.name = t[i + 2].text;
            // A package's grant names no routine a restore makes.
            if (package) grant.name.clear();
        } else {
            // A grant this reading does not know (PROXY's names an account): only one of
            // no right on a database may be passed over.
            if (grant.privileges != std::set<std::string>{"PROXY"}) rights.known_ = false;
            continue;
        }
        rights.grants_.push_back(std::move(grant));
    }
    return rights;
}

TAccountRights TAccountRights::Read(TMySQLServer& server) {
    TAccountRights unknown;
    try {
        auto first = [&](const std::string& sql) {
            std::vector<std::string> values;
            // A row with no columns, or a NULL first value, counts as an empty string.
            for (const auto& row : server.SelectRows(sql)) values.push_back(row.empty() ? "" : row[0].value_or(""));
            return values;
        };
        const std::vector<std::string> account = first("select current_user()");
        unknown.account_ = account.empty() ? std::string() : account.front();
        // MariaDB is told apart by its version string; only MySQL is asked for the active role.
        const bool mariaDB = Upper(server.ServerVersion()).find("MARIADB") != std::string::npos;
        if (!mariaDB) {
            // MySQL lists the roles granted, not their rights.
            try {
                const std::vector<std::string> roles = first("select current_role()");
                if (!roles.empty() && !roles.front().empty() && Upper(roles.front()) != "NONE") return unknown;
            } catch (const std::exception&) {
                // A server without roles.
            }
        }
        return FromGrants(first("show grants"), unknown.account_);
    } catch (const std::exception&) {
        return unknown;
    }
}

// Returns Yes when a global grant, or a grant on this very table or routine, has the privilege or
// ALL. Grants on named databases are not decided in the loop. Their grantees are gathered, and
// each is asked through DatabaseGrant afterwards: one Yes suffices, and otherwise any Unknown
// makes the answer Unknown.
TAccountRights::THeld TAccountRights::Holds(const std::string& privilege, const std::string& database,
                                            bool caseSensitive, TOn on, const std::string& name) const {
    if (!known_) return THeld::Unknown;
    const std::string wanted = Upper(privilege);
    std::set<std::string> grantees;
    for (const TGrant& g : grants_) {
        // Gathered whatever their privileges, since DatabaseGrant must see every matching pattern
        // of a grantee to choose among them.
        if (g.on == TOn::Database && !g.database.empty()) {
            grantees.insert(g.grantee);
            continue;
        }
        if (!g.privileges.count("ALL") && !g.privileges.count(wanted)) continue;
        if (g.on == TOn::Database) return THeld::Yes;  // every database
        // A grant on an object holds only on that object, of its kind; a routine's name
        // is the same whatever its letter case.
        if (g.on != on || g.name.empty() || !SameName(g.database, database, caseSensitive)) continue;
        // Table names follow caseSensitive; routine names always compare without case.
        if (SameName(g.name, name, on == TOn::Table ? caseSensitive : false)) return THeld::Yes;
    }
    bool unknown = false;
    for (const std::string& grantee : grantees) {
        const THeld held = DatabaseGrant(grantee, wanted, database, caseSensitive);
        if (held == THeld::Yes) return THeld::Yes;
        unknown = unknown || held == THeld::Unknown;
    }
    return unknown ? THeld::Unknown : THeld::No;
}

// Only grants on *.* count here; database and object grants are ignored.
bool TAccountRights::HoldsOnEveryDatabase(const std::string& privilege) const {
    const std::string wanted = Upper(privilege);
    return known_ && std::any_of(grants_.begin(), grants_.end(), [&](const TGrant& g) {
        return g.on == TOn::Database && g.database.empty() && (g.privileges.count("ALL") || g.privileges.count(wanted));
    });
}

// Among the grantee's database grants whose pattern matches the database, exact names win over
// patterns. Example: with grants on shop (SELECT) and sh% (INSERT), asking INSERT on shop reads
// only shop and gives No. With patterns s% (SELECT) and sh% (no SELECT), asking SELECT on shop
// gives Unknown, since one of two holds.
TAccountRights::THeld TAccountRights::DatabaseGrant(const std::string& grantee, const std::string& privilege,
                                                    const std::string& database, bool caseSensitive) const {
    // A name without "%" or "_" (but where "\" makes one literal) is the database itself,
    // which the server reads before any pattern; the order it reads patterns in is not
    // followed here (the servers differ on it).
    auto literal = [](const std::string& pattern) {
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            // A backslash makes the next character literal, so "db\_x" counts as an exact name.
            if (pattern[i] == '\\') ++i;
            else if (pattern[i] == '%' || pattern[i] == '_') return false;
        }
        return true;
    };
    std::vector<const TGrant*> matching, exact;
    for (const TGrant& g : grants_) {
        if (g.on != TOn::Database || g.database.empty() || g.grantee != grantee ||
            !Like(g.database, 0, database, 0, caseSensitive))
            continue;
        matching.push_back(&g);
        if (literal(g.database)) exact.push_back(&g);
    }
    const std::vector<const TGrant*>& read = exact.empty() ? matching : exact;
    std::size_t holding = 0;
    for (const TGrant* g : read)
        if (g->privileges.count("ALL") || g->privileges.count(privilege)) ++holding;
    if (holding == 0) return THeld::No;
    // When only some of the grants read give the privilege, the answer depends on which one the
    // server applies, so it is Unknown.
    return holding == read.size() ? THeld::Yes : THeld::Unknown;
}

// Gathers, in upper case, the columns granted this privilege on this table. Database and table
// names compare per caseSensitive, column names without case. With no columns asked, returns true
// when any column has the privilege; otherwise every asked column must be among them.
bool TAccountRights::ColumnGrants(const std::string& privilege, const std::string& database, bool caseSensitive,
                                  const std::string& table, const std::vector<std::string>& columns) const {
    // Column names are the same whatever their letter case.
    const std::string wanted = Upper(privilege);
    std::set<std::string> given;
    for (const TGrant& g : grants_) {
        if (g.on != TOn::Table || !SameName(g.database, database, caseSensitive) || !SameName(g.name, table, caseSensitive))
            continue;
        for (const auto& [p, names] : g.columns)
            if (p == wanted)
                for (const std::string& c : names) given.insert(Upper(c));
    }
    if (columns.empty()) return !given.empty();
    for (const std::string& c : columns)
        if (!given.count(Upper(c))) return false;
    return true;
}

// The whole-table answer, from a global, database or table grant, comes first. Column grants can
// only turn No or Unknown into Yes, and only when every listed column is granted. An empty column
// list returns the whole-table answer unchanged.
TAccountRights::THeld TAccountRights::HoldsOnColumns(const std::string& privilege, const std::string& database,
                                                     bool caseSensitive, const std::string& table,
                                                     const std::vector<std::string>& columns) const {
    const THeld whole = Holds(privilege, database, caseSensitive, TOn::Table, table);
    if (whole == THeld::Yes || !known_ || columns.empty()) return whole;
    return ColumnGrants(privilege, database, caseSensitive, table, columns) ? THeld::Yes : whole;
}

// Like HoldsOnColumns, but one granted column of the table is enough.
TAccountRights::THeld TAccountRights::HoldsOnSomeColumn(const std::string& privilege, const std::string& database,
                                                        bool caseSensitive, const std::string& table) const {
    const THeld whole = Holds(privilege, database, caseSensitive, TOn::Table, table);
    if (whole == THeld::Yes || !known_) return whole;
    return ColumnGrants(privilege, database, caseSensitive, table, {}) ? THeld::Yes : whole;
}
