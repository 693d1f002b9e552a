#pragma once
// What a backup script holds beside its tables' statements: the session settings it
// changes while it loads, the SQL modes it may read a stored object in, and the lines
// written around each stored object. The dump's writer writes them from here, and the
// restore's check and run admit and read them from here, so that every backup this
// program writes can be restored into another database.
#include <string>
#include <string_view>
#include <vector>

namespace backupscript {

// The session settings a backup and a restore know, from one list (upper-case names):

// The session variables a backup sets while it loads and sets back from its copy at the
// end, in the order a saved session puts them back.
const std::vector<std::string_view>& SessionVariables();
bool SessionVariable(std::string_view name);

// Session variables whose value changes how the server reads the statements that follow
// (the set of the client's bytes, the mode of quotes and backslashes).
bool ReadingVariable(std::string_view name);
// Session variables a stored object's body may set for the session that calls it: they
// change neither where a statement writes, nor how statements read, nor how values are
// stored (checks, notes, limits, waits, isolation).
bool BodyVariable(std::string_view name);
// Those of them a backup does not set, in the order a saved session puts them back (some
// are of one server only).
const std::vector<std::string_view>& BodyOnlyVariables();

// A comma list of plain modes (::PlainSqlMode); the first mode that is not one in refused.
bool PlainSqlModes(std::string_view modes, std::string* refused = nullptr);
// A comma list of known modes (::KnownSqlMode); the first mode that is not one in refused.
bool KnownSqlModes(std::string_view modes, std::string* refused = nullptr);
// The plain modes of a comma list, as a comma list: what a session that must read
// statements as by default keeps of its mode.
std::string PlainPart(std::string_view modes);

// The user variables a backup copies a stored object's settings to.
inline constexpr std::string_view kObjectModeCopy = "OLD_OBJECT_SQL_MODE";
inline constexpr std::string_view kObjectClientCopy = "OLD_OBJECT_CHARACTER_SET_CLIENT";
inline constexpr std::string_view kObjectCollationCopy = "OLD_OBJECT_COLLATION_CONNECTION";

// A value as a quoted literal (a quote or a backslash doubled).
std::string Literal(std::string_view value);

// What a stored object was made in: the SQL mode (hasMode false: not known), the
// client's character set (empty: the script's own), the connection's collation and the
// collation of its database then (empty: not known); databaseNow is the database's
// collation as the backup is made.
struct TObjectSettings {
    bool hasMode = false;
    std::string mode;
    std::string client;
    std::string collation;
    std::string databaseCollation;
    std::string databaseNow;
};
// The lines before and after a stored object: it is read in its SQL mode, client
// character set and collation and made while its database's default is the one it was made under (its parameters,
// results and variables without a character set of their own take that one, in
// whichever database the script is restored); the script's own settings and the
// database's default come back after it.
std::vector<std::string> ObjectSettingsBefore(const TObjectSettings& object);
std::vector<std::string> ObjectSettingsAfter(const TObjectSettings& object);

// A text value written as hexadecimal digits names the character set its bytes are in
// ("_utf8mb4 0x…"): a bare hexadecimal literal is a binary string, which the server
// stores into a latin1 or cp1251 column unconverted. The words before the digits for
// bytes in charset: "_" and its name and a blank; none for binary (or no set), whose
// bytes are no text.
std::string HexIntroducer(std::string_view charset);
// Whether a word is such an introducer: "_" and the name of a character set.
bool IsHexIntroducer(std::string_view word);

}  // namespace backupscript
