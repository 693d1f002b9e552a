#pragma once
// What a backup script holds beside its tables' statements: the session settings it
// changes while it loads and the lines written around each stored object. The dump's
// writer writes them from here and the restore's check admits them from here, so that
// every backup this program writes can be restored into another database.
#include <string>
#include <string_view>
#include <vector>

namespace backupscript {

// A session variable a backup sets while it loads and sets back from its copy at the end
// (upper-case name).
bool SessionVariable(std::string_view name);

// Session variables whose value changes how the server reads the statements that follow
// (the set of the client's bytes, the mode of quotes and backslashes).
bool ReadingVariable(std::string_view name);

// An SQL mode under which names and strings read as they do by default (upper-case):
// not so ANSI_QUOTES, NO_BACKSLASH_ESCAPES or the modes that hold them.
bool PlainSqlMode(std::string_view mode);
// A comma list of such modes; the first mode that is not one in refused.
bool PlainSqlModes(std::string_view modes, std::string* refused = nullptr);

// The user variables a backup copies a stored object's settings to.
inline constexpr std::string_view kObjectModeCopy = "OLD_OBJECT_SQL_MODE";
inline constexpr std::string_view kObjectCollationCopy = "OLD_OBJECT_COLLATION_CONNECTION";

// A value as a quoted literal (a quote or a backslash doubled).
std::string Literal(std::string_view value);

// The lines before and after a stored object that is read in the SQL mode and the
// collation it was made in (either may be absent: empty, or hasMode false).
std::vector<std::string> ObjectSettingsBefore(bool hasMode, const std::string& mode, const std::string& collation);
std::vector<std::string> ObjectSettingsAfter(bool hasMode, const std::string& collation);

// A text value written as hexadecimal digits names the character set its bytes are in
// ("_utf8mb4 0x…"): a bare hexadecimal literal is a binary string, which the server
// stores into a latin1 or cp1251 column unconverted. The words before the digits for
// bytes in charset: "_" and its name and a blank; none for binary (or no set), whose
// bytes are no text.
std::string HexIntroducer(std::string_view charset);
// Whether a word is such an introducer: "_" and the name of a character set.
bool IsHexIntroducer(std::string_view word);

}  // namespace backupscript
