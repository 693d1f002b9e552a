#include "client/TriggerWrites.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "client/MySQLLibrary.h"
#include "client/SessionReading.h"

namespace {

const TMySQLFunctions& Api() { return MySQLFunctions(); }

struct TToken {
    enum class Kind { Word, Quoted, String, Variable, Punct } kind;
    std::string text;  // a word in upper case, a quoted name unquoted
    std::string raw;   // a word as written (a table's name keeps its case)
};

// The body's tokens; false for an executable comment (its text would be code) or text
// that does not end.
bool Tokens(std::string_view s, std::vector<TToken>& out) {
    const auto wordChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
    };
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '#' || (c == '-' && i + 2 < n && s[i + 1] == '-' && std::isspace(static_cast<unsigned char>(s[i + 2])))) {
            while (i < n && s[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            if (i + 2 < n && (s[i + 2] == '!' || s[i + 2] == 'M')) return false;
            const size_t end = s.find("*/", i + 2);
            if (end == std::string_view::npos) return false;
            i = end + 2;
        } else if (c == '\'' || c == '"' || c == '`') {
            std::string text;
            size_t j = i + 1;
            for (; j < n; ++j) {
                if (c != '`' && s[j] == '\\' && j + 1 < n) {
                    text += s[++j];
                } else if (s[j] == c) {
                    if (j + 1 < n && s[j + 1] == c) {
                        text += c;
                        ++j;
                    } else {
                        break;
                    }
                } else {
                    text += s[j];
                }
            }
            if (j >= n) return false;
            // A double-quoted text is a string, as the server reads it without ANSI_QUOTES.
            out.push_back(TToken{c == '`' ? TToken::Kind::Quoted : TToken::Kind::String, text, text});
            i = j + 1;
        } else if (c == '@') {
            size_t j = i + 1;
            if (j < n && s[j] == '@') ++j;
            while (j < n && (wordChar(s[j]) || s[j] == '.')) ++j;
            out.push_back(TToken{TToken::Kind::Variable, std::string(s.substr(i, j - i)), std::string()});
            i = j;
        } else if (wordChar(c)) {
            size_t j = i;
            while (j < n && wordChar(s[j])) ++j;
            std::string raw(s.substr(i, j - i)), word = raw;
            for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            out.push_back(TToken{TToken::Kind::Word, std::move(word), std::move(raw)});
            i = j;
        } else {
            out.push_back(TToken{TToken::Kind::Punct, std::string(1, c), std::string()});
            ++i;
        }
    }
    return true;
}

// Words that may stand before "(" without being a call of a routine: keywords, and built-in
// functions that change nothing.
const std::set<std::string>& Callable() {
    static const std::set<std::string> words = {
        // keywords
        "AND", "OR", "NOT", "XOR", "IN", "IS", "LIKE", "BETWEEN", "CASE", "WHEN", "THEN", "ELSE", "ELSEIF", "WHERE",
        "SELECT", "FROM", "AS", "ON", "USING", "SET", "RETURN", "VALUE", "VALUES", "EXISTS", "IF", "INTERVAL", "DIV",
        "MOD", "REGEXP", "RLIKE", "BINARY", "DISTINCT", "ALL", "ANY", "SOME", "UNION", "WHILE", "UNTIL", "INTO", "DO",
        "BY", "HAVING", "LIMIT", "ROW", "NULL", "ESCAPE",
        // built-in functions without side effects
        "ABS", "CEIL", "CEILING", "FLOOR", "ROUND", "TRUNCATE", "POW", "POWER", "SQRT", "EXP", "LN", "LOG", "LOG2",
        "LOG10", "SIGN", "PI", "GREATEST", "LEAST", "COALESCE", "IFNULL", "NULLIF", "ISNULL", "NVL", "CONCAT",
        "CONCAT_WS", "SUBSTRING", "SUBSTR", "MID", "LEFT", "RIGHT", "LENGTH", "OCTET_LENGTH", "CHAR_LENGTH",
        "CHARACTER_LENGTH", "UPPER", "LOWER", "UCASE", "LCASE", "TRIM", "LTRIM", "RTRIM", "REPLACE", "LPAD", "RPAD",
        "REPEAT", "REVERSE", "LOCATE", "INSTR", "POSITION", "FORMAT", "HEX", "UNHEX", "MD5", "SHA1", "SHA", "SHA2",
        "CRC32", "NOW", "CURRENT_TIMESTAMP", "LOCALTIME", "LOCALTIMESTAMP", "CURDATE", "CURRENT_DATE", "CURTIME",
        "CURRENT_TIME", "SYSDATE", "UTC_TIMESTAMP", "UTC_DATE", "UTC_TIME", "DATE", "TIME", "TIMESTAMP", "YEAR",
        "MONTH", "DAY", "DAYOFMONTH", "DAYOFWEEK", "DAYOFYEAR", "WEEKDAY", "WEEK", "QUARTER", "HOUR", "MINUTE",
        "SECOND", "MICROSECOND", "DATE_ADD", "DATE_SUB", "ADDDATE", "SUBDATE", "DATEDIFF", "TIMEDIFF",
        "TIMESTAMPDIFF", "TIMESTAMPADD", "DATE_FORMAT", "TIME_FORMAT", "STR_TO_DATE", "UNIX_TIMESTAMP",
        "FROM_UNIXTIME", "LAST_DAY", "MAKEDATE", "MAKETIME", "EXTRACT", "CAST", "CONVERT", "USER", "CURRENT_USER",
        "SESSION_USER", "SYSTEM_USER", "DATABASE", "SCHEMA", "CONNECTION_ID", "UUID", "JSON_OBJECT", "JSON_ARRAY",
        "JSON_EXTRACT", "JSON_VALUE", "JSON_UNQUOTE", "JSON_QUOTE", "COUNT", "SUM", "MIN", "MAX", "AVG",
        "GROUP_CONCAT", "CHAR", "ASCII", "ORD", "BIN", "OCT", "CONV", "FIELD", "ELT", "FIND_IN_SET", "STRCMP",
        "SPACE", "QUOTE", "INET_ATON", "INET_NTOA", "TO_BASE64", "FROM_BASE64", "BIT_COUNT", "ROW_COUNT",
        "FOUND_ROWS", "LAST_INSERT_ID", "DEFAULT", "COLLATE", "TO_DAYS", "FROM_DAYS", "SEC_TO_TIME", "TIME_TO_SEC",
        "PERIOD_ADD", "PERIOD_DIFF", "MONTHNAME", "DAYNAME", "REGEXP_REPLACE", "REGEXP_SUBSTR", "REGEXP_INSTR",
        "SUBSTRING_INDEX", "INSERT", "SIGNAL", "RESIGNAL",
        // types (a declaration's, a cast's)
        "DECIMAL", "DEC", "NUMERIC", "VARCHAR", "INT", "INTEGER", "BIGINT", "SMALLINT", "TINYINT", "FLOAT", "DOUBLE",
        "VARBINARY", "DATETIME", "NCHAR", "NVARCHAR", "BIT", "SIGNED", "UNSIGNED",
    };
    return words;
}

// Statements no proof admits (a routine, dynamic text, a sequence, a file, DDL).
bool Refused(const std::string& word) {
    static const std::set<std::string> words = {
        "CALL", "PREPARE", "EXECUTE", "DEALLOCATE", "LOAD", "HANDLER", "LOCK", "UNLOCK", "CREATE", "DROP", "ALTER",
        "TRUNCATE", "RENAME", "GRANT", "REVOKE", "FLUSH", "KILL", "NEXT", "PREVIOUS", "OUTFILE", "DUMPFILE", "XA",
        "COMMIT", "ROLLBACK", "SAVEPOINT", "START", "INSTALL", "UNINSTALL", "SHUTDOWN", "BINLOG", "PURGE", "RESET",
        "CHANGE", "OPTIMIZE", "ANALYZE", "REPAIR", "BACKUP", "RESTORE", "CURSOR", "OPEN", "FETCH"};
    return words.count(word) > 0;
}

}  // namespace

bool TriggerBodyTables(std::string_view body, std::vector<TTriggerTableName>& writes,
                       std::vector<TTriggerTableName>& reads) {
    std::vector<TToken> t;
    if (!Tokens(body, t)) return false;
    const size_t n = t.size();
    std::vector<bool> named(n, false);  // a table's name, or the "(" of a column list
    const auto word = [&](size_t i, const char* w) { return i < n && t[i].kind == TToken::Kind::Word && t[i].text == w; };
    const auto punct = [&](size_t i, char c) { return i < n && t[i].kind == TToken::Kind::Punct && t[i].text[0] == c; };
    // A table's name at i ([schema.]name): the index after it, 0 when there is none.
    const auto tableAt = [&](size_t i, TTriggerTableName& name) -> size_t {
        // Reserved words are never a bare name; a function's name may be a table's.
        static const std::set<std::string> reserved = {"SELECT", "VALUES", "VALUE", "SET", "WHERE", "FROM", "INTO",
                                                       "ON", "AS", "USING", "JOIN", "WITH", "DUAL", "LIMIT", "ORDER"};
        const auto isName = [&](size_t k) {
            return k < n && (t[k].kind == TToken::Kind::Quoted ||
                             (t[k].kind == TToken::Kind::Word && !reserved.count(t[k].text)));
        };
        if (!isName(i)) return 0;
        name = TTriggerTableName{std::string(), t[i].raw};
        named[i] = true;
        if (punct(i + 1, '.') && isName(i + 2)) {
            name = TTriggerTableName{t[i].raw, t[i + 2].raw};
            named[i + 2] = true;
            return i + 3;
        }
        return i + 1;
    };
    // Where a one-table statement may end.
    const auto ends = [&](size_t k) {
        return k >= n || punct(k, ';') || word(k, "WHERE") || word(k, "ORDER") || word(k, "LIMIT") || word(k, "END");
    };
    for (size_t i = 0; i < n; ++i) {
        if (t[i].kind == TToken::Kind::Word && Refused(t[i].text)) return false;
        if (t[i].kind != TToken::Kind::Word) continue;
        const std::string& w = t[i].text;
        const bool afterKey = i > 0 && t[i - 1].kind == TToken::Kind::Word && (t[i - 1].text == "KEY" || t[i - 1].text == "FOR");
        if ((w == "INSERT" || w == "REPLACE") && !punct(i + 1, '(')) {
            size_t k = i + 1;
            while (word(k, "LOW_PRIORITY") || word(k, "DELAYED") || word(k, "HIGH_PRIORITY") || word(k, "IGNORE")) ++k;
            if (word(k, "INTO")) ++k;
            TTriggerTableName name;
            const size_t end = tableAt(k, name);
            if (end == 0) return false;
            writes.push_back(name);
            if (punct(end, '(')) named[end] = true;  // the column list
            i = end - 1;
        } else if (w == "UPDATE" && !afterKey) {
            size_t k = i + 1;
            while (word(k, "LOW_PRIORITY") || word(k, "IGNORE")) ++k;
            TTriggerTableName name;
            const size_t end = tableAt(k, name);
            // One table, named as it stands: another form writes tables not told here.
            if (end == 0 || !word(end, "SET")) return false;
            writes.push_back(name);
            i = end - 1;
        } else if (w == "DELETE") {
            size_t k = i + 1;
            while (word(k, "LOW_PRIORITY") || word(k, "QUICK") || word(k, "IGNORE")) ++k;
            if (!word(k, "FROM")) return false;
            TTriggerTableName name;
            const size_t end = tableAt(k + 1, name);
            if (end == 0 || !ends(end)) return false;
            writes.push_back(name);
            i = end - 1;
        } else if ((w == "FROM" || w == "JOIN") && !punct(i + 1, '(')) {
            TTriggerTableName name;
            const size_t end = tableAt(i + 1, name);
            // A list of tables after a comma is not followed here.
            if (end == 0 || punct(end, ',')) return false;
            reads.push_back(name);
            i = end - 1;
        }
    }
    // Any other call: a routine, or a function not known to change nothing.
    for (size_t i = 0; i + 1 < n; ++i) {
        if (!punct(i + 1, '(') || named[i + 1] || named[i]) continue;
        if (t[i].kind == TToken::Kind::Quoted) return false;
        if (t[i].kind == TToken::Kind::Word && !Callable().count(t[i].text)) return false;
    }
    return true;
}

namespace {

// Rows of a statement on handle, each value as its bytes (NULL as empty); false when it fails.
bool Select(MYSQL* handle, const std::string& sql, std::vector<std::vector<std::string>>& rows) {
    rows.clear();
    if (Api().mysql_real_query(handle, sql.data(), sql.size()) != 0) return false;
    MYSQL_RES* result = Api().mysql_store_result(handle);
    if (!result) return Api().mysql_field_count(handle) == 0;
    const unsigned count = Api().mysql_num_fields(result);
    while (MYSQL_ROW row = Api().mysql_fetch_row(result)) {
        const unsigned long* lengths = Api().mysql_fetch_lengths(result);
        std::vector<std::string> values;
        for (unsigned i = 0; i < count; ++i) values.emplace_back(row[i] ? std::string(row[i], lengths[i]) : std::string());
        rows.push_back(std::move(values));
    }
    Api().mysql_free_result(result);
    return true;
}

std::string Quoted(MYSQL* handle, const std::string& text) {
    std::string out(text.size() * 2 + 1, '\0');
    const unsigned long n = Api().mysql_real_escape_string(handle, out.data(), text.data(), static_cast<unsigned long>(text.size()));
    if (n == static_cast<unsigned long>(-1)) {
        std::string hex = "x'";
        static const char digits[] = "0123456789ABCDEF";
        for (const char c : text) {
            hex += digits[static_cast<unsigned char>(c) >> 4];
            hex += digits[static_cast<unsigned char>(c) & 15];
        }
        return hex + "'";
    }
    out.resize(n);
    return "'" + out + "'";
}

// Whether a body made under mode reads its strings and names as by default: a mode that
// makes "x" a name, takes backslashes as plain or reads [x] as a name is not followed here.
bool ReadsAsDefault(std::string mode) {
    for (char& c : mode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* word : {"ANSI", "NO_BACKSLASH_ESCAPES", "MSSQL", "ORACLE", "DB2", "POSTGRESQL", "MAXDB"})
        if (mode.find(word) != std::string::npos) return false;
    return true;
}

bool HasHighByte(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool TriggersWriteOnlyTransactional(MYSQL* handle, const std::string& table) {
    if (!handle) return false;
    const char* charset = Api().mysql_character_set_name(handle);
    const bool multiByte = !charset || MultiByteOfCharset(charset) != TMultiByteKind::None;
    std::vector<std::vector<std::string>> rows;
    if (!Select(handle, "select database()", rows) || rows.empty() || rows[0][0].empty()) return false;
    const std::string grantee =
        "concat('''', substring_index(current_user(), '@', 1), '''@''', substring_index(current_user(), '@', -1), '''')";
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<std::pair<std::string, std::string>> tables{{rows[0][0], table}};
    for (size_t at = 0; at < tables.size(); ++at) {
        if (tables.size() > 64) return false;
        const std::string schema = Quoted(handle, tables[at].first), name = Quoted(handle, tables[at].second);
        // Written tables (the first is the target, checked by the caller) take back what
        // they are given, and their own triggers are listed only to an account that may
        // see them.
        if (!Select(handle,
                    "select (select engine from information_schema.tables where table_schema = " + schema +
                        " and table_name = " + name + "), "
                        "(select count(*) from information_schema.user_privileges where privilege_type = 'TRIGGER' and "
                        "grantee = " + grantee + ") + "
                        "(select count(*) from information_schema.schema_privileges where privilege_type = 'TRIGGER' and "
                        "grantee = " + grantee + " and binary " + schema + " like binary table_schema) + "
                        "(select count(*) from information_schema.table_privileges where privilege_type = 'TRIGGER' and "
                        "grantee = " + grantee + " and binary table_schema = binary " + schema +
                        " and binary table_name = binary " + name + ")",
                    rows) ||
            rows.empty())
            return false;
        if (Lower(rows[0][0]) != "innodb" || rows[0][1] == "0") return false;
        if (!Select(handle,
                    "select action_statement, sql_mode from information_schema.triggers where event_object_schema = " +
                        schema + " and event_object_table = " + name,
                    rows))
            return false;
        for (const std::vector<std::string>& trigger : rows) {
            // The body is read as the server reads it only where quotes and backslashes
            // mean what they do by default, and no character of the text's set holds a
            // byte the reading would take for a quote or a backslash.
            if (!ReadsAsDefault(trigger[1]) || (multiByte && HasHighByte(trigger[0]))) return false;
            std::vector<TTriggerTableName> writes, reads;
            if (!TriggerBodyTables(trigger[0], writes, reads)) return false;
            for (const TTriggerTableName& w : writes) {
                std::pair<std::string, std::string> key{w.schema.empty() ? tables[at].first : w.schema, w.name};
                if (seen.insert(key).second) tables.push_back(key);
            }
            // What a body reads is a base table: a view may call a function.
            for (const TTriggerTableName& r : reads) {
                std::vector<std::vector<std::string>> kind;
                if (!Select(handle,
                            "select table_type from information_schema.tables where table_schema = " +
                                Quoted(handle, r.schema.empty() ? tables[at].first : r.schema) +
                                " and table_name = " + Quoted(handle, r.name),
                            kind) ||
                    kind.empty() || (kind[0][0] != "BASE TABLE" && kind[0][0] != "SYSTEM VIEW"))
                    return false;
            }
        }
    }
    return true;
}
