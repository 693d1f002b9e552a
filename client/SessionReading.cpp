#include "client/SessionReading.h"

#include <algorithm>
#include <cstdlib>

#include "client/MySQLParser.h"

namespace {

char UpperChar(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string Upper(std::string_view s) {
    std::string u(s);
    std::transform(u.begin(), u.end(), u.begin(), UpperChar);
    return u;
}

std::string Lower(std::string_view s) {
    std::string u(s);
    std::transform(u.begin(), u.end(), u.begin(), LowerChar);
    return u;
}

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperChar(a[i]) != UpperChar(b[i])) return false;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A name as it stands: a word, or a quoted name (or a user variable's quoted string)
// without its quotes, a doubled quote inside standing for one.
std::string NameText(std::string_view token) {
    if (token.size() < 2 || (token[0] != '`' && token[0] != '"' && token[0] != '\'' && token[0] != '[')) return std::string(token);
    const char close = token[0] == '[' ? ']' : token[0];
    std::string out;
    for (std::size_t p = 1; p + 1 < token.size(); ++p) {
        out += token[p];
        if (token[p] == close && token[p + 1] == close) ++p;
    }
    return out;
}

// The first line of a statement, for a message.
std::string FirstLine(std::string_view statement) {
    std::string_view line = statement.substr(0, statement.find_first_of("\r\n"));
    if (line.size() > 100) return std::string(line.substr(0, 100)) + "...";
    return std::string(line);
}

// The SQL modes that change where a string or a quoted name ends, with their bits as
// numbers set them: the one list the reader and the restore's check read.
struct TReadingMode {
    std::string_view name;
    std::uint64_t bit;
    bool noBackslashEscapes, quotesNames, bracketNames;
};
constexpr TReadingMode kReadingModes[] = {
    {"ANSI_QUOTES", 1u << 2, false, true, false}, {"POSTGRESQL", 1u << 8, false, true, false},
    {"ORACLE", 1u << 9, false, true, false},      {"MSSQL", 1u << 10, false, true, true},
    {"DB2", 1u << 11, false, true, false},        {"MAXDB", 1u << 12, false, true, false},
    {"ANSI", 1u << 18, false, true, false},       {"NO_BACKSLASH_ESCAPES", 1u << 20, true, false, false},
};

const TReadingMode* FindReadingMode(std::string_view mode) {
    for (const TReadingMode& m : kReadingModes)
        if (SameWord(mode, m.name)) return &m;
    return nullptr;
}

void AddReadingMode(const TReadingMode& m, TSqlReading& reading) {
    reading.NoBackslashEscapes = reading.NoBackslashEscapes || m.noBackslashEscapes;
    reading.AnsiQuotes = reading.AnsiQuotes || m.quotesNames;
    reading.BracketNames = reading.BracketNames || m.bracketNames;
}

}  // namespace

TMultiByteKind MultiByteOfCharset(std::string_view charset) {
    if (SameWord(charset, "cp932") || SameWord(charset, "sjis")) return TMultiByteKind::Sjis;
    if (SameWord(charset, "gbk")) return TMultiByteKind::Gbk;
    if (SameWord(charset, "big5")) return TMultiByteKind::Big5;
    if (SameWord(charset, "gb18030")) return TMultiByteKind::Gb18030;
    return TMultiByteKind::None;
}

bool ReadingSqlMode(std::string_view mode, TSqlReading* reading) {
    const TReadingMode* m = FindReadingMode(mode);
    if (m && reading) AddReadingMode(*m, *reading);
    return m != nullptr;
}

bool QuotesNamesSqlMode(std::string_view mode) {
    const TReadingMode* m = FindReadingMode(mode);
    return m && m->quotesNames;
}

bool PlainSqlMode(std::string_view mode) {
    // PIPES_AS_CONCAT and IGNORE_SPACE change what "||" and "f (" mean, not where a name
    // or a string ends.
    static constexpr std::string_view kPlain[] = {
        "NO_AUTO_VALUE_ON_ZERO", "STRICT_TRANS_TABLES", "STRICT_ALL_TABLES", "ERROR_FOR_DIVISION_BY_ZERO",
        "NO_ZERO_DATE", "NO_ZERO_IN_DATE", "NO_ENGINE_SUBSTITUTION", "NO_AUTO_CREATE_USER", "NO_UNSIGNED_SUBTRACTION",
        "NO_DIR_IN_CREATE", "ALLOW_INVALID_DATES", "ONLY_FULL_GROUP_BY", "TRADITIONAL", "NO_KEY_OPTIONS",
        "NO_TABLE_OPTIONS", "NO_FIELD_OPTIONS", "HIGH_NOT_PRECEDENCE", "PAD_CHAR_TO_FULL_LENGTH", "REAL_AS_FLOAT",
        "SIMULTANEOUS_ASSIGNMENT", "TIME_ROUND_FRACTIONAL", "EMPTY_STRING_IS_NULL", "PIPES_AS_CONCAT", "IGNORE_SPACE",
        "IGNORE_BAD_TABLE_OPTIONS", "MYSQL323", "MYSQL40"};
    return std::any_of(std::begin(kPlain), std::end(kPlain), [&](std::string_view m) { return SameWord(mode, m); });
}

bool KnownSqlMode(std::string_view mode) { return PlainSqlMode(mode) || ReadingSqlMode(mode); }

bool ApplyGivenSqlMode(std::string_view sqlMode, TSqlReading& reading) {
    // The server drops blanks at the end of the value (only there: a blank before a comma
    // or a mode is refused) and passes over empty items.
    while (!sqlMode.empty() && sqlMode.back() == ' ') sqlMode.remove_suffix(1);
    TSqlReading read = reading;
    read.NoBackslashEscapes = read.AnsiQuotes = read.BracketNames = false;
    std::size_t start = 0;
    while (start <= sqlMode.size()) {
        std::size_t comma = sqlMode.find(',', start);
        if (comma == std::string_view::npos) comma = sqlMode.size();
        const std::string_view mode = sqlMode.substr(start, comma - start);
        if (!mode.empty() && !ReadingSqlMode(mode, &read) && !PlainSqlMode(mode)) return false;
        start = comma + 1;
    }
    read.ModesKnown = true;
    reading = read;
    return true;
}

bool PlainCharsetName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
    });
}

void ApplySqlMode(std::string_view sqlMode, TSqlReading& reading) {
    reading.NoBackslashEscapes = reading.AnsiQuotes = reading.BracketNames = false;
    reading.ModesKnown = true;
    std::size_t start = 0;
    while (start <= sqlMode.size()) {
        std::size_t comma = sqlMode.find(',', start);
        if (comma == std::string_view::npos) comma = sqlMode.size();
        ReadingSqlMode(sqlMode.substr(start, comma - start), &reading);
        start = comma + 1;
    }
}

TCommentGate ExecutableCommentGate(std::string_view text, const TSqlServer& server, std::size_t& body) {
    const bool maria = text.size() > 2 && text[2] == 'M';
    body = maria ? 4 : 3;
    std::size_t digits = 0;
    while (body + digits < text.size() && IsDigit(text[body + digits])) ++digits;
    if (digits < 5) {
        // No version: MariaDB opens both kinds, MySQL only "/*!".
        if (maria) return server.Version == 0 ? TCommentGate::Unknown : server.MariaDB ? TCommentGate::Yes : TCommentGate::No;
        return TCommentGate::Yes;
    }
    std::uint32_t version = 0;
    for (std::size_t i = 0; i < 5; ++i) version = version * 10 + std::uint32_t(text[body + i] - '0');
    std::size_t length = 5;
    // MariaDB reads a sixth digit as part of the version; MySQL reads five.
    if (digits >= 6 && (server.MariaDB || (server.Version == 0 && maria))) {
        version = version * 10 + std::uint32_t(text[body + 5] - '0');
        length = 6;
    }
    body += length;
    if (server.Version == 0) {
        // Every server in use today (MySQL from 5.7, MariaDB) opens "/*!" below 5.7.
        if (!maria && version < 50700) return TCommentGate::Yes;
        return TCommentGate::Unknown;
    }
    if (maria && !server.MariaDB) return TCommentGate::No;
    if (version > server.Version) return TCommentGate::No;
    // MariaDB skips "/*!" of MySQL's versions 5.7 and later.
    if (server.MariaDB && !maria && version >= 50700 && version <= 99999) return TCommentGate::No;
    return TCommentGate::Yes;
}

void TSessionTracker::Start(const TScriptSession& session) {
    reading_ = TSqlReading();
    server_ = session.Server;
    vars_.clear();
    cause_.clear();
    unsettled_ = false;
    if (session.SqlMode) {
        ApplySqlMode(*session.SqlMode, reading_);
        if (server_.Version != 0 && !server_.MariaDB) reading_.BracketNames = false;
    } else {
        reading_.NoBackslashEscapes = session.NoBackslashEscapes;
        reading_.AnsiQuotes = session.AnsiQuotes;
    }
    charset_.reset();
    if (session.Charset) charset_ = Lower(*session.Charset);
    reading_.MultiByte = charset_ ? MultiByteOfCharset(*charset_) : TMultiByteKind::None;
}

bool TSessionTracker::MayChange(std::string_view first, bool labelled) const {
    if (labelled) return true;  // a labelled compound statement
    if (first.size() >= 3 && first[0] == '/' && first[1] == '*') return true;  // an executable comment
    if (SameWord(first, "SET") || SameWord(first, "CALL") || SameWord(first, "EXECUTE")) return true;
    // A compound statement outside a routine (BEGIN, DECLARE, IF, CASE, loops).
    for (std::string_view word : {"BEGIN", "DECLARE", "IF", "CASE", "LOOP", "REPEAT", "WHILE", "FOR"})
        if (SameWord(first, word)) return true;
    return false;
}

void TSessionTracker::Follow(std::string_view statement) {
    statement_ = statement;
    unsettled_ = false;
    FollowStatement(statement, 0);
    statement_ = {};
}

void TSessionTracker::SetUnknown(bool modes, bool charset, std::string_view statement) {
    if (modes) reading_.ModesKnown = false;
    if (charset) {
        reading_.CharsetKnown = false;
        charset_.reset();
    }
    if (modes || charset) cause_ = FirstLine(statement);
}

std::vector<TSessionTracker::Tok> TSessionTracker::Tokens(std::string_view text, bool& uncertain) const {
    // The marker lists are made once a thread.
    thread_local TBasicParser scanner;
    thread_local const bool marked = (SetSQLMarkers(scanner), true);
    (void)marked;
    scanner.SetReading(reading_);
    scanner.SetServerLineComments(serverLineComments_);
    std::vector<Tok> toks;
    std::size_t pos = 0;
    const std::size_t size = text.size();
    while (pos < size) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 1 && c <= 32) {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        const std::uint8_t kind = scanner.ScanAt(text, pos, end);
        end = std::max(end, pos + 1);
        const std::string_view token = text.substr(pos, end - pos);
        pos = end;
        if (kind == TokenKind::LineComment || kind == TokenKind::BlockEnd || kind == TokenKind::LineFeed) continue;
        // A ";" is kept: a compound statement goes on behind it (FollowStatement).
        if (kind == TokenKind::BlockComment) {
            if (!(token.starts_with("/*!") || token.starts_with("/*M!")) || !token.ends_with("*/")) continue;
            std::size_t body = 0;
            const TCommentGate gate = ExecutableCommentGate(token, server_, body);
            const std::string_view inner = token.substr(body, token.size() - 2 - std::min(body, token.size() - 2));
            if (gate == TCommentGate::Unknown) uncertain = true;
            if (gate != TCommentGate::Yes) continue;
            for (const Tok& t : Tokens(inner, uncertain)) toks.push_back(t);
            continue;
        }
        toks.push_back({kind, token});
    }
    return toks;
}

bool TSessionTracker::Compound(const std::vector<Tok>& toks) {
    // A label before it: "l1: BEGIN NOT ATOMIC", "l2: LOOP".
    const std::size_t k = toks.size() > 2 && toks[1].kind == ':' ? 2 : 0;
    if (toks.size() <= k || toks[k].kind != TokenKind::Word) return false;
    const std::string_view word = toks[k].text;
    // Under ORACLE a BEGIN without NOT ATOMIC opens a block too, and so does a DECLARE
    // section before one. Read so in every mode: a BEGIN that starts a transaction names
    // no setting, and keeps the reading.
    for (std::string_view w : {"BEGIN", "DECLARE", "IF", "CASE", "LOOP", "REPEAT", "WHILE", "FOR"})
        if (SameWord(word, w)) return true;
    return false;
}

void TSessionTracker::NamesSettings(const std::vector<Tok>& toks, std::size_t from, bool& modes, bool& charset) {
    for (std::size_t k = from; k < toks.size(); ++k) {
        if (toks[k].kind != TokenKind::Word) continue;
        // A variable's name may stand in backquotes (or, under ANSI_QUOTES, in double quotes).
        const std::string t = NameText(toks[k].text);
        // A prepared statement may set anything.
        const bool execute = SameWord(t, "EXECUTE");
        modes = modes || execute || SameWord(t, "SQL_MODE");
        charset = charset || execute || SameWord(t, "CHARACTER_SET_CLIENT") || SameWord(t, "NAMES") ||
                  SameWord(t, "CHARSET") || SameWord(t, "CHARACTER");
    }
}

void TSessionTracker::Forget(const std::vector<Tok>& toks, std::size_t from) {
    if (vars_.empty()) return;
    for (std::size_t k = from; k + 1 < toks.size(); ++k) {
        if (toks[k].kind != '@' || toks[k + 1].kind == '@' || (k > 0 && toks[k - 1].kind == '@')) continue;
        vars_.erase(Lower(NameText(toks[k + 1].text)));
    }
}

void TSessionTracker::FollowStatement(std::string_view statement, int depth) {
    bool uncertain = false;
    std::vector<Tok> toks = Tokens(statement, uncertain);
    if (uncertain) {
        // A comment the server may or may not open: what it would set is not known.
        const std::string upper = Upper(statement);
        const bool modes = upper.find("SQL_MODE") != std::string::npos;
        const bool charset = upper.find("NAMES") != std::string::npos || upper.find("CHARSET") != std::string::npos ||
                             upper.find("CHARACTER") != std::string::npos;
        const bool execute = upper.find("EXECUTE") != std::string::npos;
        SetUnknown(modes || execute, charset || execute, statement);
        if (upper.find('@') != std::string::npos) vars_.clear();
    }
    if (Compound(toks)) {
        // What its statements set depends on what runs of them, in any branch and at any
        // depth: the settings it names anywhere, up to its END, are asked of the session
        // once it has run.
        bool modes = false, charset = false;
        NamesSettings(toks, 0, modes, charset);
        SetUnknown(modes, charset, statement);
        Forget(toks, 0);
        return;
    }
    // Any other statement ends at its first ";": behind one stands a routine's or a
    // trigger's body, which does not run now (a multi-statement text is not sent).
    toks.erase(std::find_if(toks.begin(), toks.end(), [](const Tok& t) { return t.kind == TokenKind::StatementEnd; }),
               toks.end());
    FollowSimple(toks, statement, depth);
}

void TSessionTracker::FollowSimple(const std::vector<Tok>& toks, std::string_view statement, int depth) {
    if (toks.empty() || toks[0].kind != TokenKind::Word) {
        Forget(toks, 0);
        return;
    }
    const std::string_view first = toks[0].text;
    if (SameWord(first, "SET") && toks.size() > 1 && toks[1].kind == TokenKind::Word && SameWord(toks[1].text, "STATEMENT")) {
        // SET STATEMENT ... FOR s: the settings listed hold for s alone, and are put back
        // after it, over what s itself set of them; what else s set stays.
        std::size_t k = 2;
        for (int depth = 0; k < toks.size(); ++k) {
            if (toks[k].kind == '(') ++depth;
            else if (toks[k].kind == ')') --depth;
            else if (depth == 0 && toks[k].kind == TokenKind::Word && SameWord(toks[k].text, "FOR")) break;
        }
        bool modes = false, charset = false;
        NamesSettings(toks, k + 1, modes, charset);
        SetUnknown(modes, charset, statement);
        Forget(toks, k + 1);
        return;
    }
    if (SameWord(first, "SET")) {
        if (FollowSet(toks, 1)) return;
        // Not read here: the settings it names become not known.
        bool modes = false, charset = false;
        NamesSettings(toks, 1, modes, charset);
        SetUnknown(modes, charset, statement);
        Forget(toks, 1);
        return;
    }
    if (SameWord(first, "EXECUTE")) {
        if (toks.size() > 2 && SameWord(toks[1].text, "IMMEDIATE") && depth < 4) {
            std::size_t i = 2;
            const Value text = Evaluate(toks, i);
            if (text.kind == Value::Kind::Text && text.literal && i >= toks.size()) {
                FollowStatement(text.text, depth + 1);
                return;
            }
        }
        // A prepared statement may set anything.
        SetUnknown(true, true, statement);
        vars_.clear();
        return;
    }
    // A routine may set user variables; it sets the modes and the character set back.
    if (SameWord(first, "CALL")) {
        vars_.clear();
        return;
    }
    Forget(toks, 0);
}

bool TSessionTracker::FollowSet(const std::vector<Tok>& toks, std::size_t i) {
    const std::size_t n = toks.size();
    auto word = [&](std::size_t k) -> std::string {
        if (k >= n || toks[k].kind != TokenKind::Word || toks[k].text.empty() || toks[k].text[0] == '`' ||
            toks[k].text[0] == '"' || toks[k].text[0] == '[')
            return std::string();
        return Upper(toks[k].text);
    };
    auto is = [&](std::size_t k, char c) { return k < n && toks[k].kind == std::uint8_t(c); };
    auto isOp = [&](std::size_t k, std::string_view op) {
        return k < n && toks[k].kind == TokenKind::Operator && toks[k].text == op;
    };
    auto name = [&](std::size_t k) -> std::string {
        if (k >= n || (toks[k].kind != TokenKind::Word && toks[k].kind != TokenKind::String)) return std::string();
        return NameText(toks[k].text);
    };

    const std::string head = word(i);
    // Statements that set no variable of a session's reading.
    if (head == "PASSWORD" || head == "ROLE" || head == "TRANSACTION" || head == "STATEMENT" || head == "RESOURCE" ||
        (head == "DEFAULT" && word(i + 1) == "ROLE") ||
        ((head == "GLOBAL" || head == "SESSION" || head == "LOCAL") && word(i + 1) == "TRANSACTION"))
        return true;

    enum class Target { None, SqlMode, Charset, UserVariable };
    struct Assignment {
        Target target = Target::None;
        std::string variable;
        Value value;
    };
    std::vector<Assignment> assignments;
    bool global = false;  // a scope word holds for the assignments after it
    for (;;) {
        std::string w = word(i);
        if (w == "GLOBAL" || w == "PERSIST" || w == "PERSIST_ONLY") {
            global = true;
            w = word(++i);
        } else if (w == "SESSION" || w == "LOCAL") {
            global = false;
            w = word(++i);
        }
        Assignment a;
        if (w == "NAMES" || w == "CHARSET" || (w == "CHARACTER" && word(i + 1) == "SET")) {
            i += w == "CHARACTER" ? 2 : 1;
            a.target = Target::Charset;
            if (word(i) == "DEFAULT") {
                ++i;  // the server's own set: not known here
            } else {
                const std::string charset = name(i);
                if (charset.empty()) return false;
                // Read as written; a name the server may read otherwise ('cp9\32' is cp932)
                // is not known (SetCharset).
                a.value.kind = Value::Kind::Text;
                a.value.text = charset;
                a.value.literal = true;
                ++i;
            }
            if (word(i) == "COLLATE") i += 2;
        } else {
            bool system = true, itemGlobal = global;
            std::string variable;
            if (is(i, '@') && is(i + 1, '@')) {
                i += 2;
                const std::string scope = word(i);
                if (is(i + 1, '.') &&
                    (scope == "GLOBAL" || scope == "SESSION" || scope == "LOCAL" || scope == "PERSIST" || scope == "PERSIST_ONLY")) {
                    itemGlobal = scope == "GLOBAL" || scope == "PERSIST" || scope == "PERSIST_ONLY";
                    i += 2;
                } else {
                    itemGlobal = false;
                }
                variable = name(i++);
            } else if (is(i, '@')) {
                system = false;
                variable = Lower(name(++i));
                ++i;
            } else {
                variable = name(i++);
            }
            if (variable.empty()) return false;
            // A component's variable ("keycache.size") is none of these.
            while (is(i, '.') && !name(i + 1).empty()) {
                variable += ".";
                i += 2;
            }
            if (isOp(i, "=")) {
                ++i;
            } else if (is(i, ':') && isOp(i + 1, "=")) {
                i += 2;
            } else {
                return false;
            }
            a.value = Evaluate(toks, i);
            if (!system) {
                a.target = Target::UserVariable;
                a.variable = variable;
            } else if (!itemGlobal && SameWord(variable, "sql_mode")) {
                a.target = Target::SqlMode;
            } else if (!itemGlobal && SameWord(variable, "character_set_client")) {
                a.target = Target::Charset;
            }
        }
        assignments.push_back(std::move(a));
        if (i >= n) break;
        if (!is(i, ',')) return false;
        ++i;
    }
    // Every value was taken as the session held it before the statement; now they are set,
    // in their order.
    for (const Assignment& a : assignments) {
        switch (a.target) {
        case Target::None:
            break;
        case Target::SqlMode:
            SetSqlMode(a.value);
            break;
        case Target::Charset:
            SetCharset(a.value);
            break;
        case Target::UserVariable:
            if (a.value.kind == Value::Kind::Unknown) vars_.erase(a.variable);
            else vars_[a.variable] = a.value;
            break;
        }
    }
    return true;
}

void TSessionTracker::SetSqlMode(const Value& value) {
    switch (value.kind) {
    case Value::Kind::Text:
        // The flags only: the server keeps the modes in its own words and order.
        if (!ApplyGivenSqlMode(value.text, reading_)) {
            SetUnknown(true, false, statement_);
            return;
        }
        break;
    case Value::Kind::Mode:
        reading_.NoBackslashEscapes = value.mode.NoBackslashEscapes;
        reading_.AnsiQuotes = value.mode.AnsiQuotes;
        reading_.BracketNames = value.mode.BracketNames;
        reading_.ModesKnown = true;
        break;
    case Value::Kind::Number: {
        const std::uint64_t bits = std::strtoull(value.text.c_str(), nullptr, 10);
        reading_.NoBackslashEscapes = reading_.AnsiQuotes = reading_.BracketNames = false;
        for (const TReadingMode& m : kReadingModes)
            if (bits & m.bit) AddReadingMode(m, reading_);
        reading_.ModesKnown = true;
        break;
    }
    case Value::Kind::Unknown:
        SetUnknown(true, false, statement_);
        return;
    }
    // Only the session tells what it took: a caller that runs the statements asks it.
    unsettled_ = true;
    if (server_.Version != 0 && !server_.MariaDB) reading_.BracketNames = false;
}

void TSessionTracker::SetCharset(const Value& value) {
    if (value.kind != Value::Kind::Text || !PlainCharsetName(value.text)) {
        SetUnknown(false, true, statement_);
        return;
    }
    charset_ = Lower(value.text);
    reading_.MultiByte = MultiByteOfCharset(*charset_);
    reading_.CharsetKnown = true;
    unsettled_ = true;
}

TSessionTracker::Value TSessionTracker::Evaluate(const std::vector<Tok>& toks, std::size_t& i) const {
    Value v = Primary(toks, i);
    const std::size_t n = toks.size();
    if (i >= n || toks[i].kind == ',') return v;
    // Anything more (a function's arguments, an operator, COLLATE) is not read here: the
    // value runs to the next comma outside parentheses.
    int depth = 0;
    for (; i < n; ++i) {
        if (toks[i].kind == '(') ++depth;
        else if (toks[i].kind == ')' && depth-- == 0) break;
        else if (toks[i].kind == ',' && depth == 0) break;
    }
    return Value();
}

TSessionTracker::Value TSessionTracker::Primary(const std::vector<Tok>& toks, std::size_t& i) const {
    const std::size_t n = toks.size();
    Value v;
    if (i >= n) return v;
    const Tok& t = toks[i];
    auto adjacent = [&](std::size_t k) {
        return k + 1 < n && toks[k].text.data() + toks[k].text.size() == toks[k + 1].text.data();
    };
    // A string's value: quotes doubled inside stand for one. An escape is the server's to
    // read (some keep their backslash, some do not): such a string is not read here.
    auto unquote = [&](std::string_view s, std::string& out) {
        if (s.size() < 2 || s.back() != s.front()) return false;
        const char q = s.front();
        for (std::size_t p = 1; p + 1 < s.size(); ++p) {
            char c = s[p];
            if (c == '\\' && !reading_.NoBackslashEscapes) return false;
            if (c == q) ++p;
            out += c;
        }
        return true;
    };
    if (t.kind == TokenKind::String) {
        v.kind = Value::Kind::Text;
        v.literal = true;
        // Strings side by side are one.
        for (; i < n && toks[i].kind == TokenKind::String; ++i)
            if (!unquote(toks[i].text, v.text)) return Value();
        return v;
    }
    if (t.kind == TokenKind::Integer) {
        v.kind = Value::Kind::Number;
        v.literal = true;
        v.text = std::string(t.text);
        ++i;
        return v;
    }
    if (t.kind == '@') {
        // A copy of what the session or a variable held.
        if (i + 1 < n && toks[i + 1].kind == '@') {
            i += 2;
            bool session = true;
            if (i + 2 < n && toks[i + 1].kind == '.' && toks[i].kind == TokenKind::Word) {
                session = SameWord(toks[i].text, "SESSION") || SameWord(toks[i].text, "LOCAL");
                i += 2;
            }
            if (i >= n || toks[i].kind != TokenKind::Word) return Value();
            const std::string_view name = toks[i++].text;
            if (!session) return Value();
            if (SameWord(name, "sql_mode") && reading_.ModesKnown) {
                v.kind = Value::Kind::Mode;
                v.mode = reading_;
            } else if (SameWord(name, "character_set_client") && charset_) {
                v.kind = Value::Kind::Text;
                v.text = *charset_;
            }
            return v;
        }
        if (++i >= n) return v;
        const auto found = vars_.find(Lower(NameText(toks[i++].text)));
        if (found == vars_.end()) return v;
        v = found->second;
        v.literal = false;
        return v;
    }
    if (t.kind != TokenKind::Word || t.text.empty()) return v;
    if (t.text[0] == '`' || t.text[0] == '"' || t.text[0] == '[') {
        // A quoted name stands for its text, as a bare word does.
        ++i;
        v.kind = Value::Kind::Text;
        v.literal = true;
        v.text = NameText(t.text);
        return v;
    }
    const std::string word = Upper(t.text);
    const bool string = i + 1 < n && toks[i + 1].kind == TokenKind::String;
    if (string && (word[0] == '_' || (word == "N" && adjacent(i)))) {
        // An introducer: the string's bytes are read as they stand, but for a set whose
        // characters are all two or four bytes.
        for (std::string_view wide : {"_UCS2", "_UTF16", "_UTF16LE", "_UTF32"})
            if (word == wide) return v;
        ++i;
        return Primary(toks, i);
    }
    if (string && word == "X" && adjacent(i)) {
        std::string hex;
        if (!unquote(toks[i + 1].text, hex) || hex.size() % 2 != 0) return v;
        i += 2;
        v.kind = Value::Kind::Text;
        v.literal = true;
        for (std::size_t p = 0; p < hex.size(); p += 2) {
            const int hi = HexValue(hex[p]);
            const int lo = HexValue(hex[p + 1]);
            if (hi < 0 || lo < 0) return Value();
            v.text += char(hi * 16 + lo);
        }
        return v;
    }
    // A function (IF, REPLACE, LOWER, ...) is worked out by the server alone.
    if (i + 1 < n && toks[i + 1].kind == '(') return v;
    ++i;
    // DEFAULT is the global value, NULL no mode at all: neither is read here.
    if (word == "DEFAULT" || word == "NULL") return v;
    v.kind = Value::Kind::Text;
    v.literal = true;
    v.text = std::string(t.text);
    return v;
}
