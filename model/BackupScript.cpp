#include "model/BackupScript.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "client/SessionReading.h"

namespace backupscript {

namespace {

bool InList(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return u;
}

// Calls f with each upper-case mode of a comma list until it returns false; false then.
template <typename F>
bool EachMode(std::string_view modes, F f) {
    const std::string upper = Upper(modes);
    std::size_t start = 0;
    while (start <= upper.size()) {
        std::size_t comma = upper.find(',', start);
        if (comma == std::string::npos) comma = upper.size();
        const std::string mode = upper.substr(start, comma - start);
        if (!mode.empty() && !f(mode)) return false;
        start = comma + 1;
    }
    return true;
}

}  // namespace

namespace {

// What a session setting is to a backup and a restore.
enum : unsigned {
    kWritten = 1,  // a backup sets it while it loads, and back at the end
    kReading = 2,  // it changes how the statements after it read
    kBody = 4,     // a stored object's body may set it
};
struct TSetting {
    std::string_view name;
    unsigned kind;
};
// Every other setting is refused in a body: it would stay with the session that calls the
// routine, which writes other databases too (autocommit, timestamp, insert_id,
// sql_log_bin), or change what it stores (time_zone, div_precision_increment) or reads.
// Nor may a body make the transaction read only: set so under a statement that writes (a
// trigger, or a routine one calls) it brings the server down.
constexpr TSetting kSettings[] = {
    {"CHARACTER_SET_CLIENT", kWritten | kReading},
    {"CHARACTER_SET_RESULTS", kWritten},
    {"CHARACTER_SET_CONNECTION", kWritten},
    {"COLLATION_CONNECTION", kWritten},
    {"TIME_ZONE", kWritten},
    {"UNIQUE_CHECKS", kWritten | kBody},
    {"FOREIGN_KEY_CHECKS", kWritten | kBody},
    {"SQL_MODE", kWritten | kReading},
    {"SQL_NOTES", kWritten | kBody},
    {"SQL_WARNINGS", kBody},
    {"SQL_SAFE_UPDATES", kBody},
    {"MAX_JOIN_SIZE", kBody},  // before SQL_BIG_SELECTS, which setting it sets
    {"SQL_BIG_SELECTS", kBody},
    {"GROUP_CONCAT_MAX_LEN", kBody},
    {"MAX_SP_RECURSION_DEPTH", kBody},
    {"MAX_STATEMENT_TIME", kBody},
    {"MAX_EXECUTION_TIME", kBody},
    {"LOCK_WAIT_TIMEOUT", kBody},
    {"INNODB_LOCK_WAIT_TIMEOUT", kBody},
    {"TRANSACTION_ISOLATION", kBody},
    {"TX_ISOLATION", kBody},
};

bool Is(std::string_view name, unsigned kind) {
    return std::any_of(std::begin(kSettings), std::end(kSettings),
                       [&](const TSetting& s) { return s.name == name && (s.kind & kind); });
}

}  // namespace

const std::vector<std::string_view>& SessionVariables() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> written;
        for (const TSetting& s : kSettings)
            if (s.kind & kWritten) written.push_back(s.name);
        return written;
    }();
    return names;
}

bool SessionVariable(std::string_view name) { return Is(name, kWritten); }

const std::vector<std::string_view>& BodyOnlyVariables() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> body;
        for (const TSetting& s : kSettings)
            if ((s.kind & kBody) && !(s.kind & kWritten)) body.push_back(s.name);
        return body;
    }();
    return names;
}

bool ReadingVariable(std::string_view name) { return Is(name, kReading); }

bool BodyVariable(std::string_view name) { return Is(name, kBody); }

bool PlainSqlModes(std::string_view modes, std::string* refused) {
    return EachMode(modes, [&](const std::string& mode) {
        if (::PlainSqlMode(mode)) return true;
        if (refused) *refused = mode;
        return false;
    });
}

bool KnownSqlModes(std::string_view modes, std::string* refused) {
    return EachMode(modes, [&](const std::string& mode) {
        if (::KnownSqlMode(mode)) return true;
        if (refused) *refused = mode;
        return false;
    });
}

std::string PlainPart(std::string_view modes) {
    std::string kept;
    EachMode(modes, [&](const std::string& mode) {
        if (::PlainSqlMode(mode)) kept += (kept.empty() ? "" : ",") + mode;
        return true;
    });
    return kept;
}

std::string Literal(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') out += c;
        out += c;
    }
    return out + "'";
}

namespace {
// Written whenever known: the database the script is restored into may have another
// default than the one it was made of.
bool DatabaseChanges(const TObjectSettings& o) { return !o.databaseCollation.empty() && !o.databaseNow.empty(); }
}  // namespace

std::vector<std::string> ObjectSettingsBefore(const TObjectSettings& o) {
    std::vector<std::string> lines;
    if (DatabaseChanges(o)) lines.push_back("ALTER DATABASE COLLATE " + Literal(o.databaseCollation) + ";");
    if (o.hasMode)
        lines.push_back("SET @" + std::string(kObjectModeCopy) + "=@@SQL_MODE, SQL_MODE=" + Literal(o.mode) + ";");
    if (!o.client.empty())
        lines.push_back("SET @" + std::string(kObjectClientCopy) +
                        "=@@CHARACTER_SET_CLIENT, CHARACTER_SET_CLIENT=" + Literal(o.client) + ";");
    if (!o.collation.empty())
        lines.push_back("SET @" + std::string(kObjectCollationCopy) +
                        "=@@COLLATION_CONNECTION, COLLATION_CONNECTION=" + Literal(o.collation) + ";");
    return lines;
}

std::vector<std::string> ObjectSettingsAfter(const TObjectSettings& o) {
    std::vector<std::string> lines;
    if (o.hasMode) lines.push_back("SET SQL_MODE=@" + std::string(kObjectModeCopy) + ";");
    if (!o.client.empty())
        lines.push_back("SET CHARACTER_SET_CLIENT=@" + std::string(kObjectClientCopy) + ";");
    if (!o.collation.empty())
        lines.push_back("SET COLLATION_CONNECTION=@" + std::string(kObjectCollationCopy) + ";");
    if (DatabaseChanges(o)) lines.push_back("ALTER DATABASE COLLATE " + Literal(o.databaseNow) + ";");
    return lines;
}

std::string HexIntroducer(std::string_view charset) {
    if (charset.empty() || Upper(charset) == "BINARY") return {};
    return "_" + std::string(charset) + " ";
}

bool IsHexIntroducer(std::string_view word) {
    if (word.size() < 2 || word[0] != '_') return false;
    // The character sets of MySQL 5.7/8 and MariaDB.
    return InList(Upper(word.substr(1)),
                  {"ARMSCII8", "ASCII", "BIG5", "BINARY", "CP1250", "CP1251", "CP1256", "CP1257", "CP850", "CP852",
                   "CP866", "CP932", "DEC8", "EUCJPMS", "EUCKR", "GB18030", "GB2312", "GBK", "GEOSTD8", "GREEK",
                   "HEBREW", "HP8", "KEYBCS2", "KOI8R", "KOI8U", "LATIN1", "LATIN2", "LATIN5", "LATIN7", "MACCE",
                   "MACROMAN", "SJIS", "SWE7", "TIS620", "UCS2", "UJIS", "UTF16", "UTF16LE", "UTF32", "UTF8",
                   "UTF8MB3", "UTF8MB4"});
}

}  // namespace backupscript
