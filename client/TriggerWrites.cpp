#include "client/TriggerWrites.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <utility>

#include "client/MySQLLibrary.h"
#include "client/MySQLParser.h"
#include "client/SessionReading.h"

namespace {

const TMySQLFunctions& Api() { return MySQLFunctions(); }

struct TToken {
    enum class Kind { Word, Quoted, String, Number, Punct } kind;
    std::string text;  // a word in upper case, a quoted name unquoted, a punctuation mark as it stands
    std::string raw;   // a word as written (a table's name keeps its case)
    bool qualified = false;  // a word behind "." (a part of a name) or "@" (a variable)
};

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A quoted name's text: its quotes taken off, a doubled closing quote as one; a character
// of a multi-byte set is taken whole, as a byte of it may be the quote's.
std::string Unquote(std::string_view raw, TMultiByteKind mb) {
    const char close = raw.front() == '[' ? ']' : raw.front();
    std::string out;
    const std::size_t end = raw.size() >= 2 && raw.back() == close ? raw.size() - 1 : raw.size();
    for (std::size_t i = 1; i < end;) {
        if (mb != TMultiByteKind::None && static_cast<unsigned char>(raw[i]) >= 0x81) {
            if (const std::size_t n = MultiByteLength(mb, raw.data() + i, end - i)) {
                out.append(raw.substr(i, n));
                i += n;
                continue;
            }
        }
        if (raw[i] == close && i + 1 < end && raw[i + 1] == close) ++i;
        out += raw[i++];
    }
    return out;
}

// A byte the server's lexer takes into a name: letters, digits, "_", "$" and every byte of
// a character beyond ASCII.
bool NameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c >= 0x80;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The end of the name bytes from k (a multi-byte set's characters taken whole).
std::size_t NameEnd(std::string_view text, std::size_t k, TMultiByteKind mb) {
    while (k < text.size()) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (!NameByte(c)) break;
        const std::size_t len = c >= 0x80 && mb != TMultiByteKind::None ? MultiByteLength(mb, text.data() + k, text.size() - k) : 0;
        k += len ? len : 1;
    }
    return k;
}

// How the server reads the token that begins with the digit at s: a name ("1e", "0x",
// "12abc", "0x1g": digits, then name bytes that make no number), a hexadecimal or binary
// number ("0x1f", "0b01"), or another number, which the tokenizer reads alike. The token's
// end, with word set for a name; 0 for another number.
std::size_t DigitToken(std::string_view text, std::size_t s, TMultiByteKind mb, bool& word) {
    const std::size_t n = text.size();
    const auto nameAt = [&](std::size_t k) { return k < n && NameByte(static_cast<unsigned char>(text[k])); };
    word = true;
    // 0x and 0b (lower case only) open a number when a digit of theirs follows and no
    // name byte ends it.
    if (text[s] == '0' && s + 1 < n && (text[s + 1] == 'x' || text[s + 1] == 'b')) {
        const bool hex = text[s + 1] == 'x';
        std::size_t k = s + 2;
        while (k < n && (hex ? std::isxdigit(static_cast<unsigned char>(text[k])) != 0 : text[k] == '0' || text[k] == '1'))
            ++k;
        if (k - s >= 3 && !nameAt(k)) {
            word = false;
            return k;
        }
        return NameEnd(text, s, mb);
    }
    std::size_t k = s;
    while (k < n && Digit(text[k])) ++k;
    if (!nameAt(k)) {
        word = false;
        return 0;
    }
    if (text[k] == 'e' || text[k] == 'E') {
        // An exponent: a digit, or a sign and a digit.
        if (k + 1 < n && Digit(text[k + 1])) {
            word = false;
            return 0;
        }
        if (k + 2 < n && (text[k + 1] == '+' || text[k + 1] == '-') && Digit(text[k + 2])) {
            word = false;
            return 0;
        }
        return NameEnd(text, k + 1, mb);
    }
    return NameEnd(text, k, mb);
}

// The text's tokens as the server reads them under reading; false for what this proof does
// not read: an executable comment (its text would be code), a stray comment closer, a
// [macro] (no statement holds one), text that does not end, a NUL.
bool Tokens(std::string_view text, const TSqlReading& reading, std::vector<TToken>& out) {
    if (text.find('\0') != std::string_view::npos) return false;
    TBasicParser p;
    SetSQLMarkers(p);
    p.SetServerLineComments(true);
    p.SetReading(reading);
    p.SetText(text);
    std::size_t lastEnd = std::string_view::npos;  // where the last word ended
    for (;;) {
        p.NextToken();
        const std::uint8_t kind = p.Token().Kind;
        if (kind == TokenKind::End) break;
        const std::size_t start = p.TokenStart(), end = p.Position();
        const std::string raw = p.TokenString();
        const auto c0 = static_cast<unsigned char>(raw.empty() ? 0 : raw[0]);
        // A name runs on over the bytes of characters beyond ASCII and over digits, which
        // the tokenizer hands one at a time.
        const bool highByte = c0 >= 0x80 && kind == c0;
        const bool plainWord = kind == TokenKind::Word && c0 != '`' && c0 != '"' && c0 != '[';
        // A token that begins with a digit is read as the server reads it: "1e(" calls a
        // function 1e, and a name goes on over the digits and letters after another's bytes.
        if ((kind == TokenKind::Integer || kind == TokenKind::Float || kind == TokenKind::Hex) && Digit(raw[0])) {
            const bool joins = lastEnd == start && !out.empty() && out.back().kind == TToken::Kind::Word;
            bool word = true;
            const std::size_t tokenEnd = joins ? NameEnd(text, start, reading.MultiByte)
                                               : DigitToken(text, start, reading.MultiByte, word);
            if (tokenEnd > start) {
                const std::string bytes(text.substr(start, tokenEnd - start));
                if (joins) {
                    out.back().raw += bytes;
                    out.back().text = Upper(out.back().raw);
                } else {
                    out.push_back(word ? TToken{TToken::Kind::Word, Upper(bytes), bytes}
                                       : TToken{TToken::Kind::Number, bytes, bytes});
                }
                lastEnd = word ? tokenEnd : std::string_view::npos;
                p.SetPosition(tokenEnd);
                continue;
            }
        }
        if ((highByte || plainWord || kind == TokenKind::Integer) && lastEnd == start && !out.empty() &&
            out.back().kind == TToken::Kind::Word) {
            out.back().raw += raw;
            out.back().text = Upper(out.back().raw);
            lastEnd = end;
            continue;
        }
        lastEnd = std::string_view::npos;
        switch (kind) {
        case TokenKind::Word:
            if (plainWord) {
                out.push_back(TToken{TToken::Kind::Word, Upper(raw), raw});
                lastEnd = end;
            } else {
                if (raw.size() < 2) return false;
                std::string name = Unquote(raw, reading.MultiByte);
                out.push_back(TToken{TToken::Kind::Quoted, name, name});
            }
            break;
        case TokenKind::String:
            if (raw.size() < 2 || raw.back() != raw.front()) return false;
            out.push_back(TToken{TToken::Kind::String, std::string(), raw});
            break;
        case TokenKind::Integer:
        case TokenKind::Float:
        case TokenKind::Hex:
            out.push_back(TToken{TToken::Kind::Number, raw, raw});
            break;
        case TokenKind::Operator:
        case TokenKind::StatementEnd:
            out.push_back(TToken{TToken::Kind::Punct, raw, raw});
            break;
        case TokenKind::LineComment:
        case TokenKind::LineFeed:
            break;
        case TokenKind::BlockComment:
            if (raw.rfind("/*!", 0) == 0 || raw.rfind("/*M!", 0) == 0 || raw.size() < 4 ||
                raw.compare(raw.size() - 2, 2, "*/") != 0)
                return false;
            break;
        case TokenKind::BlockEnd:
        case TokenKind::Macro:
            return false;
        default:
            if (highByte) {
                out.push_back(TToken{TToken::Kind::Word, raw, raw});
                lastEnd = end;
            } else {
                out.push_back(TToken{TToken::Kind::Punct, raw, raw});
            }
            break;
        }
    }
    // A word behind "." or "@" is a part of a name or a variable, never a statement's word.
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i - 1].kind == TToken::Kind::Punct && (out[i - 1].text == "." || out[i - 1].text == "@"))
            out[i].qualified = true;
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
        "BY", "HAVING", "LIMIT", "ROW", "NULL", "ESCAPE", "MATCH", "AGAINST", "RECURSIVE", "EXCEPT", "INTERSECT",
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
        "SUBSTRING_INDEX", "INSERT", "SIGNAL", "RESIGNAL", "SLEEP",
        // types (a declaration's, a cast's)
        "DECIMAL", "DEC", "NUMERIC", "VARCHAR", "INT", "INTEGER", "BIGINT", "SMALLINT", "TINYINT", "FLOAT", "DOUBLE",
        "VARBINARY", "DATETIME", "NCHAR", "NVARCHAR", "BIT", "SIGNED", "UNSIGNED",
    };
    return words;
}

// Words before "(" that the grammar never reads as a stored function's name: reserved in
// every server, each has its own rule. Any other word of Callable() calls a stored
// function of the trigger's database where there is one of its name (written with a blank
// before "(", COUNT, NOW, CAST and their like are no built-in, and UNTIL, ESCAPE, AGAINST
// and the other keywords that may name a routine never are).
bool NeverCalls(const std::string& word) {
    static const std::set<std::string> words = {
        "AND", "OR", "NOT", "XOR", "IN", "IS", "LIKE", "BETWEEN", "CASE", "WHEN", "THEN", "ELSE", "ELSEIF", "WHERE",
        "SELECT", "FROM", "AS", "ON", "USING", "SET", "RETURN", "VALUES", "EXISTS", "IF", "INTERVAL", "DIV", "MOD",
        "REGEXP", "RLIKE", "BINARY", "DISTINCT", "ALL", "UNION", "WHILE", "INTO", "BY", "HAVING", "LIMIT", "NULL",
        "MATCH", "INSERT", "REPLACE", "LEFT", "RIGHT", "CHAR", "DATABASE", "SCHEMA", "CONVERT", "DEFAULT", "REPEAT",
        "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "LOCALTIME", "LOCALTIMESTAMP",
        "UTC_DATE", "UTC_TIME", "UTC_TIMESTAMP", "SIGNAL", "RESIGNAL", "COLLATE", "DECIMAL", "DEC", "NUMERIC",
        "VARCHAR", "INT", "INTEGER", "BIGINT", "SMALLINT", "TINYINT", "FLOAT", "DOUBLE", "VARBINARY", "UNSIGNED"};
    return words.count(word) > 0;
}

// Statements no proof admits (a routine, dynamic text, a sequence, a file, DDL, a table
// read whole by TABLE, which may be a view).
bool Refused(const std::string& word) {
    static const std::set<std::string> words = {
        "CALL", "PREPARE", "EXECUTE", "DEALLOCATE", "LOAD", "HANDLER", "LOCK", "UNLOCK", "CREATE", "DROP", "ALTER",
        "TRUNCATE", "RENAME", "GRANT", "REVOKE", "FLUSH", "KILL", "NEXT", "PREVIOUS", "OUTFILE", "DUMPFILE", "XA",
        "COMMIT", "ROLLBACK", "SAVEPOINT", "START", "INSTALL", "UNINSTALL", "SHUTDOWN", "BINLOG", "PURGE", "RESET",
        "CHANGE", "OPTIMIZE", "ANALYZE", "REPAIR", "BACKUP", "RESTORE", "CURSOR", "OPEN", "FETCH", "TABLE"};
    return words.count(word) > 0;
}

bool BodyTables(const std::vector<TToken>& t, std::size_t from, std::vector<TTriggerTableName>& writes,
                std::vector<TTriggerTableName>& reads, std::vector<std::string>& calls) {
    const std::size_t n = t.size();
    std::vector<bool> named(n, false);  // a table's name or alias, or the "(" of a list of names
    std::vector<bool> joined(n, false);  // a word of a join the walk of a FROM clause took
    std::set<std::string> withNames;    // the common table expressions named so far
    const auto word = [&](std::size_t i, const char* w) {
        return i < n && t[i].kind == TToken::Kind::Word && !t[i].qualified && t[i].text == w;
    };
    const auto punct = [&](std::size_t i, const char* c) {
        return i < n && t[i].kind == TToken::Kind::Punct && t[i].text == c;
    };
    // Reserved words are never a bare name; a function's name may be a table's.
    static const std::set<std::string> reserved = {"SELECT", "VALUES", "VALUE", "SET", "WHERE", "FROM", "INTO",
                                                   "ON", "AS", "USING", "JOIN", "WITH", "DUAL", "LIMIT", "ORDER"};
    const auto isName = [&](std::size_t k) {
        return k < n && (t[k].kind == TToken::Kind::Quoted || (t[k].kind == TToken::Kind::Word && !reserved.count(t[k].text)));
    };
    // A table's name at i ([schema.]name): the index after it, 0 when there is none.
    const auto tableAt = [&](std::size_t i, TTriggerTableName& name) -> std::size_t {
        if (!isName(i)) return 0;
        name = TTriggerTableName{std::string(), t[i].raw};
        named[i] = true;
        if (punct(i + 1, ".") && isName(i + 2)) {
            name = TTriggerTableName{t[i].raw, t[i + 2].raw};
            named[i + 2] = true;
            return i + 3;
        }
        return i + 1;
    };
    // The innermost "(" each token stands in (n: none). A FROM in the brackets of EXTRACT,
    // TRIM or SUBSTRING belongs to the function (EXTRACT(YEAR FROM d)) and names no table.
    std::vector<std::size_t> opener(n, n);
    {
        std::vector<std::size_t> open;
        for (std::size_t i = from; i < n; ++i) {
            opener[i] = open.empty() ? n : open.back();
            if (t[i].kind != TToken::Kind::Punct) continue;
            if (t[i].text == "(") open.push_back(i);
            else if (t[i].text == ")" && !open.empty()) open.pop_back();
        }
    }
    const auto functionFrom = [&](std::size_t i) {
        static const std::set<std::string> takesFrom = {"EXTRACT", "TRIM", "SUBSTRING", "SUBSTR"};
        const std::size_t o = opener[i];
        return o < n && o > from && t[o - 1].kind == TToken::Kind::Word && !t[o - 1].qualified &&
               takesFrom.count(t[o - 1].text) > 0;
    };
    // The ")" that closes the "(" at i; n when none does.
    const auto closing = [&](std::size_t i) {
        int depth = 0;
        for (std::size_t k = i; k < n; ++k) {
            if (punct(k, "(")) ++depth;
            if (punct(k, ")") && --depth == 0) return k;
        }
        return n;
    };
    // Where a one-table statement may end.
    const auto ends = [&](std::size_t k) {
        return k >= n || punct(k, ";") || word(k, "WHERE") || word(k, "ORDER") || word(k, "LIMIT") || word(k, "END");
    };
    // The words that may end a FROM clause's tables: the statement's next clause, its end,
    // or the ")" of the query it is in.
    const auto clauseEnds = [&](std::size_t k) {
        static const std::set<std::string> next = {"WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "WINDOW", "UNION",
                                                   "EXCEPT", "INTERSECT", "INTO", "END", "PROCEDURE", "RETURNING"};
        if (k >= n || punct(k, ";") || punct(k, ")")) return true;
        if (t[k].kind != TToken::Kind::Word || t[k].qualified) return false;
        if (next.count(t[k].text)) return true;
        // INSERT ... SELECT ... ON DUPLICATE KEY UPDATE; SELECT ... FOR UPDATE or SHARE.
        return (word(k, "ON") && word(k + 1, "DUPLICATE")) || (word(k, "FOR") && (word(k + 1, "UPDATE") || word(k + 1, "SHARE")));
    };
    // A join's words at k ([NATURAL] [INNER | CROSS | LEFT/RIGHT/FULL [OUTER]] JOIN,
    // STRAIGHT_JOIN): the index after them, 0 when there is none.
    const auto joinAt = [&](std::size_t k) -> std::size_t {
        std::size_t j = k;
        if (word(j, "NATURAL")) ++j;
        if (word(j, "LEFT") || word(j, "RIGHT") || word(j, "FULL")) {
            ++j;
            if (word(j, "OUTER")) ++j;
        } else if (word(j, "INNER") || word(j, "CROSS")) {
            ++j;
        }
        if (!word(j, "JOIN") && !word(j, "STRAIGHT_JOIN")) return 0;
        for (std::size_t m = k; m <= j; ++m) joined[m] = true;
        return j + 1;
    };
    // The end of a join's ON condition: its subqueries are read where they stand.
    const auto conditionEnd = [&](std::size_t k) -> std::size_t {
        int cases = 0;
        for (; k < n; ++k) {
            if (punct(k, "(")) {
                const std::size_t close = closing(k);
                if (close >= n) return 0;
                k = close;
                continue;
            }
            if (word(k, "CASE")) ++cases;
            if (word(k, "END") && cases > 0) {
                --cases;
                continue;
            }
            if (punct(k, ",") || (cases == 0 && clauseEnds(k))) return k;
            // The next join; LEFT and RIGHT before "(" are functions.
            if (word(k, "NATURAL") || word(k, "INNER") || word(k, "CROSS") || word(k, "FULL") || word(k, "JOIN") ||
                word(k, "STRAIGHT_JOIN") || ((word(k, "LEFT") || word(k, "RIGHT")) && !punct(k + 1, "(")))
                return k;
        }
        return k;
    };
    // An alias at k ([AS] name [(columns)]): the index after it.
    const auto aliasAt = [&](std::size_t k) -> std::size_t {
        static const std::set<std::string> notAlias = {
            "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "WINDOW", "UNION", "EXCEPT", "INTERSECT", "INTO",
            "FOR", "LOCK", "END", "ON", "USING", "USE", "IGNORE", "FORCE", "JOIN", "STRAIGHT_JOIN", "INNER",
            "CROSS", "LEFT", "RIGHT", "NATURAL", "FULL", "PARTITION", "PROCEDURE", "RETURNING"};
        const bool as = word(k, "AS");
        const std::size_t at = as ? k + 1 : k;
        if (!isName(at)) return k;
        if (!as && t[at].kind == TToken::Kind::Word && (t[at].qualified || notAlias.count(t[at].text))) return k;
        named[at] = true;
        return at + 1;
    };
    // The tables of a FROM clause from k, through every form of join (",", JOIN and its
    // kinds, STRAIGHT_JOIN, tables nested in "("): each table read is told. The index of
    // the ")" that closes a nested list or of the clause's end; 0 when they are not read so.
    std::function<std::size_t(std::size_t, bool)> references;
    const auto factorAt = [&](std::size_t k) -> std::size_t {
        if (punct(k, "(")) {
            const std::size_t close = closing(k);
            if (close >= n) return 0;
            std::size_t j = k + 1;
            while (punct(j, "(")) ++j;
            // A query in parentheses is read where it stands, its own FROM with it.
            if (word(j, "SELECT") || word(j, "WITH") || word(j, "VALUES")) {
                std::size_t after = aliasAt(close + 1);
                if (after != close + 1 && punct(after, "(")) {
                    named[after] = true;
                    after = closing(after) + 1;
                }
                return after;
            }
            if (references(k + 1, true) != close) return 0;
            return aliasAt(close + 1);
        }
        TTriggerTableName name;
        std::size_t k2 = tableAt(k, name);
        // A table function (JSON_TABLE, a LATERAL query) is not followed.
        if (k2 == 0 || punct(k2, "(")) return 0;
        if (!(name.schema.empty() && withNames.count(name.name))) reads.push_back(name);
        if (word(k2, "PARTITION") && punct(k2 + 1, "(")) {
            named[k2 + 1] = true;
            k2 = closing(k2 + 1) + 1;
        }
        k2 = aliasAt(k2);
        // Index hints: USE | IGNORE | FORCE INDEX | KEY [FOR JOIN | ORDER BY | GROUP BY] (names).
        while ((word(k2, "USE") || word(k2, "IGNORE") || word(k2, "FORCE")) && (word(k2 + 1, "INDEX") || word(k2 + 1, "KEY"))) {
            k2 += 2;
            if (word(k2, "FOR")) {
                if (word(k2 + 1, "JOIN")) {
                    joined[k2 + 1] = true;
                    k2 += 2;
                } else if ((word(k2 + 1, "ORDER") || word(k2 + 1, "GROUP")) && word(k2 + 2, "BY")) {
                    k2 += 3;
                } else {
                    return 0;
                }
            }
            if (!punct(k2, "(") || closing(k2) >= n) return 0;
            named[k2] = true;
            k2 = closing(k2) + 1;
        }
        return k2;
    };
    references = [&](std::size_t k, bool nested) -> std::size_t {
        for (;;) {
            k = factorAt(k);
            if (k == 0) return 0;
            for (;;) {
                const std::size_t j = joinAt(k);
                if (j == 0) break;
                k = factorAt(j);
                if (k == 0) return 0;
                if (word(k, "ON")) {
                    k = conditionEnd(k + 1);
                    if (k == 0) return 0;
                } else if (word(k, "USING") && punct(k + 1, "(")) {
                    if (closing(k + 1) >= n) return 0;
                    k = closing(k + 1) + 1;
                }
            }
            if (punct(k, ",")) {
                ++k;
                continue;
            }
            if (nested) return punct(k, ")") ? k : 0;
            return clauseEnds(k) ? k : 0;
        }
    };
    for (std::size_t i = from; i < n; ++i) {
        if (t[i].kind != TToken::Kind::Word || t[i].qualified || named[i]) continue;
        const std::string& w = t[i].text;
        if (Refused(w)) return false;
        // A join no FROM clause's walk took (one the walk could not read); STRAIGHT_JOIN
        // after SELECT and its options is an option of the query.
        if ((w == "JOIN" || w == "STRAIGHT_JOIN") && !joined[i]) {
            static const std::set<std::string> options = {
                "SELECT", "ALL", "DISTINCT", "DISTINCTROW", "HIGH_PRIORITY", "SQL_SMALL_RESULT", "SQL_BIG_RESULT",
                "SQL_BUFFER_RESULT", "SQL_CACHE", "SQL_NO_CACHE", "SQL_CALC_FOUND_ROWS"};
            if (w == "JOIN" || i == 0 || t[i - 1].kind != TToken::Kind::Word || !options.count(t[i - 1].text))
                return false;
        }
        const bool afterKey = i > 0 && t[i - 1].kind == TToken::Kind::Word && (t[i - 1].text == "KEY" || t[i - 1].text == "FOR");
        if ((w == "INSERT" || w == "REPLACE") && !punct(i + 1, "(")) {
            std::size_t k = i + 1;
            while (word(k, "LOW_PRIORITY") || word(k, "DELAYED") || word(k, "HIGH_PRIORITY") || word(k, "IGNORE")) ++k;
            if (word(k, "INTO")) ++k;
            TTriggerTableName name;
            const std::size_t end = tableAt(k, name);
            if (end == 0) return false;
            writes.push_back(name);
            if (punct(end, "(")) named[end] = true;  // the column list
            i = end - 1;
        } else if (w == "UPDATE" && !afterKey) {
            std::size_t k = i + 1;
            while (word(k, "LOW_PRIORITY") || word(k, "IGNORE")) ++k;
            TTriggerTableName name;
            const std::size_t end = tableAt(k, name);
            // One table, named as it stands: another form writes tables not told here.
            if (end == 0 || !word(end, "SET")) return false;
            writes.push_back(name);
            i = end - 1;
        } else if (w == "DELETE") {
            std::size_t k = i + 1;
            while (word(k, "LOW_PRIORITY") || word(k, "QUICK") || word(k, "IGNORE")) ++k;
            if (!word(k, "FROM")) return false;
            TTriggerTableName name;
            const std::size_t end = tableAt(k + 1, name);
            if (end == 0 || !ends(end)) return false;
            writes.push_back(name);
            i = end - 1;
        } else if (w == "WITH") {
            // WITH [RECURSIVE] name [(columns)] AS (...) [, ...]: the names are the
            // statement's own, read from as tables are.
            std::size_t k = i + 1;
            if (word(k, "RECURSIVE")) ++k;
            while (isName(k)) {
                std::size_t after = k + 1;
                if (punct(after, "(")) {
                    named[after] = true;
                    after = closing(after) + 1;
                }
                if (!word(after, "AS") || !punct(after + 1, "(")) break;
                named[k] = true;
                withNames.insert(t[k].raw);
                // Its definition is read like the rest; the next name follows its ")".
                const std::size_t close = closing(after + 1);
                if (!punct(close + 1, ",")) break;
                k = close + 2;
            }
        } else if (w == "FROM" && !functionFrom(i)) {
            // FROM DUAL reads nothing. The walk leaves the clause's words to this loop:
            // the queries in its parentheses and conditions have FROM clauses of their own.
            if (word(i + 1, "DUAL") && clauseEnds(i + 2)) continue;
            if (references(i + 1, false) == 0) return false;
        }
    }
    // Any other call: a routine, or a function not known to change nothing. A name after
    // a "." is always a stored routine of that database, whatever built-in it is named like.
    // The rest are built-ins unless the trigger's database holds a stored function of that
    // name, which the caller asks the server (calls).
    std::set<std::string> called;
    for (std::size_t i = from; i + 1 < n; ++i) {
        if (!punct(i + 1, "(") || named[i + 1] || named[i]) continue;
        // A number before "(" is none of the server's: a name it was not read as.
        if (t[i].kind == TToken::Kind::Quoted || t[i].kind == TToken::Kind::Number) return false;
        if (t[i].kind != TToken::Kind::Word) continue;
        if (i > 0 && punct(i - 1, ".")) return false;
        if (t[i].qualified || !Callable().count(t[i].text)) return false;
        if (!NeverCalls(t[i].text) && called.insert(t[i].text).second) calls.push_back(t[i].text);
    }
    return true;
}

}  // namespace

bool TriggerBodyTables(std::string_view body, const TSqlReading& reading, std::vector<TTriggerTableName>& writes,
                       std::vector<TTriggerTableName>& reads, std::vector<std::string>& calls) {
    std::vector<TToken> t;
    return Tokens(body, reading, t) && BodyTables(t, 0, writes, reads, calls);
}

namespace {

// Where a CREATE TRIGGER statement's body begins (after FOR EACH ROW, and FOLLOWS or
// PRECEDES a trigger); t.size() when it has none.
std::size_t BodyStart(const std::vector<TToken>& t) {
    const auto word = [&](std::size_t i, const char* w) {
        return i < t.size() && t[i].kind == TToken::Kind::Word && !t[i].qualified && t[i].text == w;
    };
    // FOR is reserved: unquoted, it stands nowhere before the body but in FOR EACH ROW.
    std::size_t at = 0;
    while (at < t.size() && !(word(at, "FOR") && word(at + 1, "EACH") && word(at + 2, "ROW"))) ++at;
    if (at >= t.size()) return t.size();
    at += 3;
    if (word(at, "FOLLOWS") || word(at, "PRECEDES")) at += 2;
    return std::min(at, t.size());
}

}  // namespace

bool TriggerStatementTables(std::string_view statement, const TSqlReading& reading,
                            std::vector<TTriggerTableName>& writes, std::vector<TTriggerTableName>& reads,
                            std::vector<std::string>& calls) {
    std::vector<TToken> t;
    if (!Tokens(statement, reading, t)) return false;
    const std::size_t at = BodyStart(t);
    if (at >= t.size()) return false;
    return BodyTables(t, at, writes, reads, calls);
}

bool TriggerStatementSets(std::string_view statement, const TSqlReading& reading, std::vector<std::string>& columns) {
    std::vector<TToken> t;
    if (!Tokens(statement, reading, t)) return false;
    const std::size_t n = t.size();
    const std::size_t from = BodyStart(t);
    if (from >= n) return false;
    const auto word = [&](std::size_t i, const char* w) {
        return i < n && t[i].kind == TToken::Kind::Word && !t[i].qualified && t[i].text == w;
    };
    const auto punct = [&](std::size_t i, const char* c) {
        return i < n && t[i].kind == TToken::Kind::Punct && t[i].text == c;
    };
    const auto name = [&](std::size_t i) {
        return i < n && (t[i].kind == TToken::Kind::Word || t[i].kind == TToken::Kind::Quoted);
    };
    // NEW.c at i (NEW quoted too, to be safe): c is told.
    const auto target = [&](std::size_t i) {
        if (!name(i) || t[i].qualified || !punct(i + 1, ".") || !name(i + 2)) return;
        std::string first = t[i].kind == TToken::Kind::Quoted ? Upper(t[i].text) : t[i].text;
        if (first == "NEW") columns.push_back(t[i + 2].kind == TToken::Kind::Quoted ? t[i + 2].text : t[i + 2].raw);
    };
    // Assignments stand after SET (a statement's, or an UPDATE's or INSERT's, to be safe)
    // and after each "," of its list outside brackets, up to the statement's ";"; SELECT
    // and FETCH put values into the names listed after INTO.
    int depth = 0;
    bool inSet = false;
    for (std::size_t i = from; i < n; ++i) {
        if (punct(i, "(")) ++depth;
        else if (punct(i, ")")) --depth;
        if (word(i, "CALL")) return false;
        if (depth != 0) continue;
        if (punct(i, ";")) inSet = false;
        if (word(i, "SET")) inSet = true;
        if ((word(i, "SET") || (inSet && punct(i, ",")))) target(i + 1);
        if (word(i, "INTO")) {
            // [@]name[.name], ... : each item of the list.
            for (std::size_t k = i + 1; k < n;) {
                if (punct(k, "@")) ++k;
                target(k);
                if (!name(k)) break;
                k += punct(k + 1, ".") && name(k + 2) ? 3 : 1;
                if (!punct(k, ",")) break;
                ++k;
            }
        }
    }
    return true;
}

bool TTriggerWrites::MaySet(const std::string& column, bool onUpdate) const {
    if (onUpdate ? setAnyOnUpdate : setAnyOnInsert) return true;
    const auto same = [&](const std::string& other) {
        const auto beyond = [](const std::string& s) {
            return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        };
        if (beyond(column) || beyond(other)) return true;
        return Upper(column) == Upper(other);
    };
    const std::vector<std::string>& set = onUpdate ? setOnUpdate : setOnInsert;
    return std::any_of(set.begin(), set.end(), same);
}

std::string AccountGrantsSql(const std::string& privileges, const std::string& schema, const std::string& table) {
    // The account itself as the privilege tables name it.
    const std::string grantee =
        "concat('''', substring_index(current_user(), '@', 1), '''@''', substring_index(current_user(), '@', -1), '''')";
    std::string sql = "(select count(*) from information_schema.user_privileges where privilege_type in (" + privileges +
                      ") and grantee = " + grantee + ") + "
                      "(select count(*) from information_schema.schema_privileges where privilege_type in (" + privileges +
                      ") and grantee = " + grantee + " and binary " + schema + " like binary table_schema)";
    if (!table.empty())
        sql += " + (select count(*) from information_schema.table_privileges where privilege_type in (" + privileges +
               ") and grantee = " + grantee + " and binary table_schema = binary " + schema +
               " and binary table_name = binary " + table + ")";
    return sql;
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

bool Run(MYSQL* handle, const std::string& sql) {
    std::vector<std::vector<std::string>> ignored;
    return Select(handle, sql, ignored);
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

std::string FromHex(std::string_view hex) {
    std::string out;
    const auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    return out;
}

// UTF-8 text as a literal compared byte for byte (a name's case counts, as on the disk).
std::string Literal(const std::string& utf8) { return "_utf8mb4 x'" + Hex(utf8) + "' collate utf8mb4_bin"; }

std::string QuotedName(const std::string& utf8) {
    std::string out = "`";
    for (const char c : utf8) {
        if (c == '`') out += '`';
        out += c;
    }
    return out + "`";
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The session's character sets while the proof reads in UTF-8 with results unconverted,
// set back when it ends.
class TReadingSession {
public:
    explicit TReadingSession(MYSQL* handle) : handle_(handle) {}
    bool Begin(const std::string& client, const std::string& collation, const std::string& results, bool resultsNull) {
        if (!PlainCharsetName(client) || !PlainCharsetName(collation) || (!resultsNull && !PlainCharsetName(results)))
            return false;
        restore_ = "set character_set_client = " + client + ", collation_connection = " + collation +
                   ", character_set_results = " + (resultsNull ? std::string("NULL") : results);
        changed_ = true;
        return Run(handle_, "set names utf8mb4, character_set_results = binary");
    }
    bool End() {
        if (!changed_) return true;
        changed_ = false;
        return Run(handle_, restore_);
    }
    ~TReadingSession() { End(); }

private:
    MYSQL* handle_;
    std::string restore_;
    bool changed_ = false;
};

}  // namespace

TTriggerWrites TriggerWritesOf(MYSQL* handle, const std::string& table) {
    TTriggerWrites out;
    if (!handle) return out;
    std::vector<std::vector<std::string>> rows;
    // The session's sets to set back, and the names in UTF-8 whatever the connection's set.
    if (!Select(handle,
                "select @@character_set_client, @@collation_connection, @@character_set_results, "
                "@@character_set_results is null, version()",
                rows) ||
        rows.empty() || !PlainCharsetName(rows[0][0]))
        return out;
    const std::vector<std::string> sets = rows[0];
    if (!Select(handle,
                "select hex(database()), hex(convert(convert(x'" + Hex(table) + "' using " + sets[0] +
                    ") using utf8mb4))",
                rows) ||
        rows.empty() || rows[0][0].empty())
        return out;
    const std::string schema0 = FromHex(rows[0][0]), table0 = FromHex(rows[0][1]);
    const bool mariadb = sets[4].find("MariaDB") != std::string::npos;
    TReadingSession session(handle);
    if (!session.Begin(sets[0], sets[1], sets[2], sets[3] == "1")) return out;
    bool transactional = true, complete = true;
    // The table's own BEFORE triggers (event, name) whose bodies were not read.
    bool listed = false;
    std::set<std::pair<std::string, std::string>> unread;
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<std::pair<std::string, std::string>> tables{{schema0, table0}};
    seen.insert(tables.front());
    for (std::size_t at = 0; at < tables.size(); ++at) {
        if (tables.size() > 64) {
            transactional = complete = false;
            break;
        }
        // Copies: the list grows as the bodies are read.
        const std::string schemaName = tables[at].first, tableName = tables[at].second;
        const std::string schema = Literal(schemaName), name = Literal(tableName);
        // Written tables take back what they are given, and their own triggers are listed
        // only to an account that may see them.
        if (!Select(handle,
                    "select (select engine from information_schema.tables where table_schema = " + schema +
                        " and table_name = " + name + "), " + TriggersSeenSql(schema, name),
                    rows) ||
            rows.empty()) {
            transactional = complete = false;
            break;
        }
        const std::string engine = rows[0][0];
        const bool triggersSeen = rows[0][1] != "0";
        // A temporary table of this session takes the writes made under its name, and the
        // catalog lists none of its own: the name is not proved, whatever table it shadows.
        std::vector<std::vector<std::string>> created;
        if (!Select(handle, "show create table " + QuotedName(schemaName) + "." + QuotedName(tableName), created) ||
            created.empty() || created[0].size() < 2) {
            transactional = complete = false;
        } else if (Upper(created[0][1]).rfind("CREATE TEMPORARY", 0) == 0) {
            transactional = complete = false;
            continue;
        }
        if (Lower(engine) != "innodb") {
            transactional = false;
            // A view writes tables not followed here.
            if (at > 0 && engine.empty()) complete = false;
            else if (at > 0) out.outside.push_back(schemaName + "." + tableName);
        }
        if (!triggersSeen) {
            transactional = complete = false;
            continue;
        }
        std::vector<std::vector<std::string>> triggers;
        if (!Select(handle,
                    "select trigger_name, action_timing, event_manipulation from information_schema.triggers where "
                    "event_object_schema = " + schema + " and event_object_table = " + name,
                    triggers)) {
            transactional = complete = false;
            break;
        }
        if (at == 0) {
            // Until each BEFORE body is read, any column may be set; none is without one.
            listed = true;
            for (const std::vector<std::string>& trigger : triggers)
                if (trigger.size() >= 3 && trigger[1] == "BEFORE") unread.insert({trigger[2], trigger[0]});
        }
        for (const std::vector<std::string>& trigger : triggers) {
            // The statement as the server read it: the text as written, under its modes
            // and in its character set (results come unconverted).
            std::vector<std::vector<std::string>> shown;
            if (!Select(handle, "show create trigger " + QuotedName(schemaName) + "." + QuotedName(trigger[0]), shown) ||
                shown.empty() || shown[0].size() < 4) {
                transactional = complete = false;
                continue;
            }
            const std::string& sqlMode = shown[0][1];
            const std::string& statement = shown[0][2];
            const std::string charset = Lower(shown[0][3]);
            TSqlReading reading;
            ApplySqlMode(sqlMode, reading);
            reading.MultiByte = MultiByteOfCharset(charset);
            if (!mariadb) reading.BracketNames = false;
            std::vector<TTriggerTableName> writes, reads;
            std::vector<std::string> calls;
            // ORACLE mode reads another grammar (calls without CALL, package routines).
            const bool oracle = ("," + Lower(sqlMode) + ",").find(",oracle,") != std::string::npos;
            // What a BEFORE trigger of the table may set in the row it fires for.
            if (at == 0 && trigger.size() >= 3 && trigger[1] == "BEFORE" && PlainCharsetName(charset) && !oracle) {
                std::vector<std::string> columns;
                if (TriggerStatementSets(statement, reading, columns)) {
                    // A trigger of several events ("INSERT,UPDATE") sets them for each.
                    if (trigger[2].find("INSERT") != std::string::npos)
                        out.setOnInsert.insert(out.setOnInsert.end(), columns.begin(), columns.end());
                    if (trigger[2].find("UPDATE") != std::string::npos)
                        out.setOnUpdate.insert(out.setOnUpdate.end(), columns.begin(), columns.end());
                    unread.erase({trigger[2], trigger[0]});
                }
            }
            if (oracle || !PlainCharsetName(charset) || !TriggerStatementTables(statement, reading, writes, reads, calls)) {
                transactional = complete = false;
                continue;
            }
            // A word the body calls as a built-in calls the stored function of its name in
            // the trigger's database where there is one; none is listed only to an account
            // that sees them all. (A call named after "." the body's reading refused.)
            if (!calls.empty()) {
                std::string names;
                for (const std::string& call : calls) names += (names.empty() ? "'" : ", '") + call + "'";
                std::vector<std::vector<std::string>> functions;
                if (!Select(handle,
                            "select " + AccountGrantsSql("'EXECUTE', 'ALTER ROUTINE', 'CREATE ROUTINE'", schema, "") +
                                ", (select count(*) from information_schema.routines where routine_schema = " + schema +
                                " and routine_type = 'FUNCTION' and routine_name in (" + names + "))",
                            functions) ||
                    functions.empty() || functions[0][0] == "0" || functions[0][1] != "0") {
                    transactional = complete = false;
                    continue;
                }
            }
            // The body's names in its own character set, as UTF-8.
            const auto utf8 = [&](const std::string& bytes, std::string& text) {
                bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
                if (ascii || charset.rfind("utf8", 0) == 0) {
                    text = bytes;
                    return true;
                }
                std::vector<std::vector<std::string>> converted;
                if (!Select(handle, "select convert(convert(x'" + Hex(bytes) + "' using " + charset + ") using utf8mb4)",
                            converted) ||
                    converted.empty())
                    return false;
                text = converted[0][0];
                return true;
            };
            bool named = true;
            for (const TTriggerTableName& w : writes) {
                std::pair<std::string, std::string> key;
                if (!(w.schema.empty() ? (key.first = schemaName, true) : utf8(w.schema, key.first)) ||
                    !utf8(w.name, key.second)) {
                    named = false;
                    continue;
                }
                if (seen.insert(key).second) tables.push_back(key);
            }
            // What a body reads is a base table: a view may call a function.
            for (const TTriggerTableName& r : reads) {
                std::string readSchema = schemaName, readName;
                std::vector<std::vector<std::string>> kind;
                if ((!r.schema.empty() && !utf8(r.schema, readSchema)) || !utf8(r.name, readName) ||
                    !Select(handle,
                            "select table_type from information_schema.tables where table_schema = " +
                                Literal(readSchema) + " and table_name = " + Literal(readName),
                            kind) ||
                    kind.empty() || (kind[0][0] != "BASE TABLE" && kind[0][0] != "SYSTEM VIEW"))
                    named = false;
            }
            if (!named) transactional = complete = false;
        }
    }
    if (!session.End()) return TTriggerWrites{};
    out.transactional = transactional;
    out.complete = complete;
    const auto unreadOn = [&](const char* event) {
        return std::any_of(unread.begin(), unread.end(),
                           [&](const auto& u) { return u.first.find(event) != std::string::npos; });
    };
    out.setAnyOnInsert = !listed || unreadOn("INSERT");
    out.setAnyOnUpdate = !listed || unreadOn("UPDATE");
    return out;
}
