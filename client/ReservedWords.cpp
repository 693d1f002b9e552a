/*
 * Checks whether a word is reserved by looking it up in a fixed, upper-case list. The word is
 * upper-cased in ASCII and found by binary search. A static_assert over the list makes the build
 * fail if an entry is added out of order or twice, instead of letting lookups silently miss words.
 */
#include "client/ReservedWords.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace {

// Union of the reserved words of MySQL 5.7, 8.0 and 8.4 and of MariaDB 10.x and 11.x
// (including the words MariaDB reserves under sql_mode=ORACLE). Quoting a word that a
// given server does not reserve is harmless; leaving one bare makes the statement fail.
// Upper case, sorted for binary search.
constexpr std::array kWords = std::to_array<std::string_view>({
    "ACCESSIBLE", "ADD", "ALL", "ALTER", "ANALYZE", "AND", "AS", "ASC", "ASENSITIVE", "BEFORE",
    "BETWEEN", "BIGINT", "BINARY", "BLOB", "BODY", "BOTH", "BY", "CALL", "CASCADE", "CASE",
    "CHANGE", "CHAR", "CHARACTER", "CHECK", "COLLATE", "COLUMN", "CONDITION", "CONSTRAINT",
    "CONTINUE", "CONVERT", "CREATE", "CROSS", "CUBE", "CUME_DIST", "CURRENT_DATE",
    "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATABASE",
    "DATABASES", "DAY_HOUR", "DAY_MICROSECOND", "DAY_MINUTE", "DAY_SECOND", "DEC", "DECIMAL",
    "DECLARE", "DEFAULT", "DELAYED", "DELETE", "DELETE_DOMAIN_ID", "DENSE_RANK", "DESC",
    "DESCRIBE", "DETERMINISTIC", "DISTINCT", "DISTINCTROW", "DIV", "DOUBLE", "DO_DOMAIN_IDS",
    "DROP", "DUAL", "EACH", "ELSE", "ELSEIF", "ELSIF", "EMPTY", "ENCLOSED", "ESCAPED", "EXCEPT",
    "EXISTS", "EXIT", "EXPLAIN", "FALSE", "FETCH", "FIRST_VALUE", "FLOAT", "FLOAT4", "FLOAT8",
    "FOR", "FORCE", "FOREIGN", "FROM", "FULLTEXT", "FUNCTION", "GENERAL", "GENERATED", "GET",
    "GOTO", "GRANT", "GROUP", "GROUPING", "GROUPS", "HAVING", "HIGH_PRIORITY", "HISTORY",
    "HOUR_MICROSECOND", "HOUR_MINUTE", "HOUR_SECOND", "IF", "IGNORE", "IGNORE_DOMAIN_IDS",
    "IGNORE_SERVER_IDS", "IN", "INDEX", "INFILE", "INNER", "INOUT", "INSENSITIVE", "INSERT",
    "INT", "INT1", "INT2", "INT3", "INT4", "INT8", "INTEGER", "INTERSECT", "INTERVAL", "INTO",
    "IO_AFTER_GTIDS", "IO_BEFORE_GTIDS", "IS", "ITERATE", "JOIN", "JSON_TABLE", "KEY", "KEYS",
    "KILL", "LAG", "LAST_VALUE", "LATERAL", "LEAD", "LEADING", "LEAVE", "LEFT", "LIKE", "LIMIT",
    "LINEAR", "LINES", "LOAD", "LOCALTIME", "LOCALTIMESTAMP", "LOCK", "LONG", "LONGBLOB",
    "LONGTEXT", "LOOP", "LOW_PRIORITY", "MANUAL", "MASTER_BIND", "MASTER_HEARTBEAT_PERIOD",
    "MASTER_SERVER_ID", "MASTER_SSL_VERIFY_SERVER_CERT", "MATCH", "MAXVALUE", "MEDIUMBLOB",
    "MEDIUMINT", "MEDIUMTEXT", "MIDDLEINT", "MINUS", "MINUTE_MICROSECOND", "MINUTE_SECOND",
    "MOD", "MODIFIES", "NATURAL", "NOT", "NO_WRITE_TO_BINLOG", "NTH_VALUE", "NTILE", "NULL",
    "NUMERIC", "OF", "OFFSET", "ON", "OPTIMIZE", "OPTIMIZER_COSTS", "OPTION", "OPTIONALLY",
    "OR", "ORDER", "OTHERS", "OUT", "OUTER", "OUTFILE", "OVER", "PACKAGE", "PAGE_CHECKSUM",
    "PARALLEL", "PARSE_VCOL_EXPR", "PARTITION", "PERCENT_RANK", "PERIOD", "POSITION",
    "PRECISION", "PRIMARY", "PROCEDURE", "PURGE", "QUALIFY", "RAISE", "RANGE", "RANK", "READ",
    "READS", "READ_WRITE", "REAL", "RECURSIVE", "REFERENCES", "REF_SYSTEM_ID", "REGEXP",
    "RELEASE", "RENAME", "REPEAT", "REPLACE", "REQUIRE", "RESIGNAL", "RESTRICT", "RETURN",
    "RETURNING", "REVOKE", "RIGHT", "RLIKE", "ROW", "ROWNUM", "ROWS", "ROWTYPE", "ROW_NUMBER",
    "SCHEMA", "SCHEMAS", "SECOND_MICROSECOND", "SELECT", "SENSITIVE", "SEPARATOR", "SET",
    "SHOW", "SIGNAL", "SLOW", "SMALLINT", "SPATIAL", "SPECIFIC", "SQL", "SQLEXCEPTION",
    "SQLSTATE", "SQLWARNING", "SQL_BIG_RESULT", "SQL_CALC_FOUND_ROWS", "SQL_SMALL_RESULT",
    "SSL", "STARTING", "STATS_AUTO_RECALC", "STATS_PERSISTENT", "STATS_SAMPLE_PAGES", "STORED",
    "STRAIGHT_JOIN", "SYSDATE", "SYSTEM", "SYSTEM_TIME", "TABLE", "TABLESAMPLE", "TERMINATED",
    "THEN", "TINYBLOB", "TINYINT", "TINYTEXT", "TO", "TRAILING", "TRIGGER", "TRUE", "UNDO",
    "UNION", "UNIQUE", "UNLOCK", "UNSIGNED", "UPDATE", "USAGE", "USE", "USING", "UTC_DATE",
    "UTC_TIME", "UTC_TIMESTAMP", "VALUES", "VARBINARY", "VARCHAR", "VARCHARACTER", "VARYING",
    "VECTOR", "VERSIONING", "VIRTUAL", "WHEN", "WHERE", "WHILE", "WINDOW", "WITH", "WITHOUT",
    "WRITE", "XOR", "YEAR_MONTH", "ZEROFILL",
});

// The list must stay sorted for the binary search below.
constexpr bool IsSorted() {
    // Byte-wise string_view comparison is the same order that std::binary_search uses by default.
    // Strict < also rejects two equal neighbours. The order this gives: "INT8" before "INTEGER"
    // ('8' is below 'E'), "DELETE" before "DELETE_DOMAIN_ID" (a prefix sorts first), and "ROWTYPE"
    // before "ROW_NUMBER" ('T' is below '_').
    for (std::size_t i = 1; i < kWords.size(); ++i)
        if (!(kWords[i - 1] < kWords[i])) return false;
    return true;
}
// The check runs at compile time, so an unsorted list never builds.
static_assert(IsSorted(), "reserved words must be sorted");

}  // namespace

bool IsBuiltInReservedWord(std::string_view word) {
    // Empty text, or text longer than any entry, cannot match, and returns before the copy is
    // made.
    if (word.empty() || word.size() > 40) return false;
    // A copy is needed because the view is read-only. The lookup is case-blind, so "select" and
    // "Select" both become "SELECT".
    std::string upper(word);
    // Only a to z change. Other bytes, including UTF-8 sequences, stay as they are, so a word
    // holding non-ASCII letters never matches an entry.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return std::binary_search(kWords.begin(), kWords.end(), std::string_view(upper));
}
