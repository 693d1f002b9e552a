#include "model/RestoreTarget.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "client/SQLScriptReader.h"
#include "model/BackupScript.h"

namespace {

// A token of the statement with executable comments opened up: their words count as
// the statement's own ("/*!40000 DROP DATABASE a*/", "CREATE /*!32312 IF NOT EXISTS*/ a").
struct Tok {
    std::uint8_t kind;
    std::size_t offset;
    std::size_t length;
};

bool IsExecutableComment(std::string_view text) {
    return text.starts_with("/*!") || text.starts_with("/*M!");
}

// What the server does with an executable comment.
enum class TGate { Open, Drop, Unreadable };

// Whether the server runs the executable comment text (from "/*") and where its text
// begins (body). A version of five digits (six where the sixth is one) gates it: above
// the server's version it is skipped. MariaDB also skips the versions of MySQL 5.7 and
// later (50700-99999) in "/*!", not in "/*M!"; MySQL reads "/*M!" as a plain comment.
// Fewer than five digits, or six on MySQL (older releases read five, newer six), are
// read otherwise by one server or another. Version 0: not known, every one is opened.
TGate Gate(std::string_view text, const TServerKind& server, std::size_t& body) {
    const bool maria = text[2] == 'M';
    body = maria ? 4 : 3;
    std::size_t digits = 0;
    while (body + digits < text.size() && text[body + digits] >= '0' && text[body + digits] <= '9') ++digits;
    if (server.version == 0) {
        body += digits;
        return TGate::Open;
    }
    if (maria && !server.mariaDB) return TGate::Drop;
    if (digits == 0) return TGate::Open;
    if (digits < 5) return TGate::Unreadable;
    std::uint32_t version = 0;
    for (std::size_t i = 0; i < 5; ++i) version = version * 10 + std::uint32_t(text[body + i] - '0');
    std::size_t length = 5;
    if (digits >= 6) {
        if (server.mariaDB) {
            version = version * 10 + std::uint32_t(text[body + 5] - '0');
            length = 6;
        } else if (version <= server.version) {
            return TGate::Unreadable;
        }
    }
    body += length;
    if (version > server.version) return TGate::Drop;
    if (server.mariaDB && !maria && version >= 50700 && version <= 99999) return TGate::Drop;
    return TGate::Open;
}

// The tokens as the server reads them. An executable comment's text is read as the
// statement's own (strings and names in it too), up to the "*/" that stands outside
// them; one the server skips is left out, its text neither read nor sent. unreadable
// names a comment that the server would end elsewhere or whose version it reads
// otherwise (empty when none).
std::vector<Tok> Flatten(const std::string& statement, const std::vector<TStatementToken>& tokens,
                         std::size_t limit, const TServerKind& server, std::string& unreadable) {
    std::vector<Tok> out;
    unreadable.clear();
    out.reserve(std::min(limit, tokens.size()));
    for (const TStatementToken& t : tokens) {
        if (out.size() >= limit) break;
        const std::string_view text(statement.data() + t.Offset, t.Length);
        if (t.Kind != TokenKind::BlockComment || !IsExecutableComment(text)) {
            out.push_back({t.Kind, t.Offset, t.Length});
            continue;
        }
        std::size_t body = 0;
        const TGate gate = Gate(text, server, body);
        if (gate == TGate::Unreadable) {
            unreadable = "an executable comment whose version the server reads otherwise";
            continue;
        }
        if (gate == TGate::Drop) {
            // A skipped comment ends at its first "*/", quotes or not (and a "/*" inside
            // nests): only one with neither before its end is read alike.
            const std::string_view inside = text.substr(body);
            if (inside.find("/*") != std::string_view::npos || inside.find("*/") != inside.size() - 2)
                unreadable = "an executable comment that does not end where the server ends it";
            continue;
        }
        TBasicParser inner(text.substr(body));
        SetSQLMarkers(inner);
        bool closed = false;
        for (inner.NextToken(); inner.Token().Kind != TokenKind::End; inner.NextToken()) {
            const std::uint8_t kind = inner.Token().Kind;
            if (kind == TokenKind::BlockEnd) {
                closed = inner.Position() == text.size() - body;
                break;
            }
            if (kind == TokenKind::LineFeed || kind == TokenKind::LineComment || kind == TokenKind::BlockComment)
                continue;
            out.push_back({kind, t.Offset + body + inner.TokenStart(), inner.Position() - inner.TokenStart()});
        }
        if (!closed) unreadable = "an executable comment that does not end where the server ends it";
    }
    return out;
}

// Whether a quoted token (string or backquoted name) ends with its own closing quote,
// read as the server reads it: a doubled quote stands for one, and in a string a
// backslash takes the character behind it.
bool Closed(std::string_view token) {
    if (token.size() < 2) return false;
    const char quote = token.front();
    for (std::size_t i = 1; i < token.size();) {
        if (quote != '`' && token[i] == '\\') {
            i += 2;
        } else if (token[i] == quote) {
            if (i + 1 < token.size() && token[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1 == token.size();
        } else {
            ++i;
        }
    }
    return false;
}

// A string in double quotes written in single ones, its value unchanged: a name under
// ANSI_QUOTES is then never what was read as a string.
std::string SingleQuoted(std::string_view token) {
    std::string out = "'";
    for (std::size_t i = 1; i + 1 < token.size(); ++i) {
        const char c = token[i];
        if (c == '\\' && i + 2 < token.size()) {
            out += c;
            out += token[++i];
        } else if (c == '"') {
            out += c;
            ++i;  // a doubled one is one
        } else if (c == '\'') {
            out += "''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return u;
}

// A name as the server reads it: backticks taken off, doubled ones made single.
std::string NameOf(std::string_view text) {
    if (!text.starts_with('`')) return std::string(text);
    std::string name;
    const std::size_t end = text.size() >= 2 && text.ends_with('`') ? text.size() - 1 : text.size();
    for (std::size_t i = 1; i < end; ++i) {
        name += text[i];
        if (text[i] == '`' && i + 1 < end && text[i + 1] == '`') ++i;
    }
    return name;
}

std::string Quoted(const std::string& name) {
    std::string q = "`";
    for (char c : name) {
        q += c;
        if (c == '`') q += '`';
    }
    return q + "`";
}

class Statement {
public:
    // limit: how many tokens to look at (the start of a long INSERT is enough).
    Statement(std::string& text, const std::vector<TStatementToken>& tokens, const TServerKind& server = {},
              std::size_t limit = SIZE_MAX)
        : text_(text), t_(Flatten(text, tokens, limit, server, unreadable_)) {}

    // What of the executable comments the server reads otherwise (empty when none).
    const std::string& Unreadable() const { return unreadable_; }

    std::size_t Count() const { return t_.size(); }
    std::uint8_t Kind(std::size_t i) const { return i < t_.size() ? t_[i].kind : TokenKind::End; }
    std::string_view Text(std::size_t i) const { return {text_.data() + t_[i].offset, t_[i].length}; }
    // The text of a token that may lie behind the last one ("" there).
    std::string_view At(std::size_t i) const { return i < t_.size() ? Text(i) : std::string_view(); }
    bool IsName(std::size_t i) const { return i < t_.size() && t_[i].kind == TokenKind::Word; }
    // An unquoted word that reads as keyword.
    bool Is(std::size_t i, std::string_view keyword) const {
        return IsName(i) && !Text(i).starts_with('`') && Upper(Text(i)) == keyword;
    }
    bool IsChar(std::size_t i, char c) const { return i < t_.size() && t_[i].kind == std::uint8_t(c); }
    // The token at i+1 follows the one at i without a blank.
    bool Glued(std::size_t i) const {
        return i + 1 < t_.size() && t_[i].offset + t_[i].length == t_[i + 1].offset;
    }
    bool IsStar(std::size_t i) const { return i < t_.size() && t_[i].kind == TokenKind::Operator && Text(i) == "*"; }
    bool IsEnd(std::size_t i) const { return i < t_.size() && t_[i].kind == TokenKind::StatementEnd; }
    std::size_t Skip(std::size_t i, std::initializer_list<std::string_view> words) const {
        for (bool again = true; again;) {
            again = false;
            for (std::string_view w : words)
                if (Is(i, w)) {
                    ++i;
                    again = true;
                }
        }
        return i;
    }
    std::size_t SkipIf(std::size_t i, bool exists) const {
        if (Is(i, "IF") && (exists ? Is(i + 1, "EXISTS") : Is(i + 1, "NOT") && Is(i + 2, "EXISTS")))
            return i + (exists ? 2 : 3);
        return i;
    }
    // The database qualifying the name that begins at i ("db.x" or "db.*"); -1 when none.
    long Qualifier(std::size_t i) const {
        if (IsName(i) && IsChar(i + 1, '.') && (IsName(i + 2) || IsStar(i + 2)) &&
            (i == 0 || !IsChar(i - 1, '.')))
            return long(i);
        return -1;
    }
    // Just behind the name that begins at i, qualified or not.
    std::size_t After(std::size_t i) const { return i + (Qualifier(i) >= 0 ? 3 : 1); }
    // The first of the keywords among the first tokens; Count() when none.
    std::size_t Find(std::size_t from, std::initializer_list<std::string_view> words, std::size_t within = 64) const {
        for (std::size_t i = from; i < t_.size() && i < from + within; ++i)
            for (std::string_view w : words)
                if (Is(i, w)) return i;
        return t_.size();
    }
    // The token at i is written as with (nothing when empty).
    void Replace(std::size_t i, std::string with) { replacements_.emplace_back(i, std::move(with)); }

    // The tokens from..to written back as they were read, with the replacements: no
    // comment, an executable comment's text as statement text, strings in single quotes.
    // Tokens stand apart by one blank where a separator or a comment stood, and wherever
    // joining them could read otherwise ("- -" is no comment, "'a' 'b'" two strings).
    std::string Rebuilt(std::size_t from, std::size_t to) const {
        std::vector<const std::string*> with(t_.size(), nullptr);
        for (const auto& [i, w] : replacements_) with[i] = &w;
        std::string out;
        out.reserve(text_.size() + 16);
        std::size_t prev = SIZE_MAX;
        for (std::size_t i = from; i < to && i < t_.size(); ++i) {
            std::string_view piece = with[i] ? std::string_view(*with[i]) : Text(i);
            std::string converted;
            const bool doubleQuoted = !with[i] && t_[i].kind == TokenKind::String && piece.starts_with('"');
            if (doubleQuoted) {
                converted = SingleQuoted(piece);
                piece = converted;
            }
            if (piece.empty()) continue;
            if (prev != SIZE_MAX) {
                const bool glued = t_[prev].offset + t_[prev].length == t_[i].offset;
                const bool dashes = t_[prev].kind == TokenKind::Operator && Text(prev) == "-" &&
                                    t_[i].kind == TokenKind::Operator && Text(i) == "-";
                const bool strings = t_[i].kind == TokenKind::String &&
                                     (t_[prev].kind == TokenKind::String ||
                                      (t_[prev].kind == TokenKind::Word && doubleQuoted));
                if (!glued || dashes || strings) out += ' ';
            }
            out += piece;
            prev = i;
        }
        return out;
    }
    void Apply() { text_ = Rebuilt(0, t_.size()); }

private:
    std::string& text_;
    std::string unreadable_;
    std::vector<Tok> t_;
    std::vector<std::pair<std::size_t, std::string>> replacements_;
};

// Marks where a name stands for a table (or a sequence) by the words before it: after
// FROM (of a query, not of EXTRACT or TRIM), JOIN, INTO, a statement's UPDATE, TABLE,
// TABLES, REFERENCES, the ON of a GRANT, and the commas of a table list. Elsewhere
// "x.y" is a table's column, and x is no database.
void MarkTableNames(const Statement& s, bool grant, std::vector<bool>& table) {
    struct Level {
        bool query;  // FROM here begins a table list (not so inside a function's brackets)
        bool list;   // a comma here is followed by a table
    };
    std::vector<Level> levels{{true, false}};
    bool expect = false;
    for (std::size_t i = 0; i < s.Count(); ++i) {
        if (s.IsChar(i, '(')) {
            // "from (a join b)" goes on listing tables; "nextval(" takes a sequence.
            const bool sequence = i > 0 && (s.Is(i - 1, "NEXTVAL") || s.Is(i - 1, "LASTVAL") || s.Is(i - 1, "SETVAL"));
            levels.push_back({false, expect});
            expect = expect || sequence;
            continue;
        }
        Level& level = levels.back();
        if (s.IsChar(i, ')')) {
            if (levels.size() > 1) levels.pop_back();
            expect = false;
        } else if (s.IsEnd(i)) {  // between the statements of a routine's body
            levels.assign(1, {true, false});
            expect = false;
        } else if (s.IsChar(i, ',')) {
            expect = level.list;
        } else if (!s.IsName(i)) {
            expect = false;
        } else if (s.Is(i, "SELECT")) {
            level = {true, false};
            expect = false;
        } else if (s.Is(i, "FROM")) {
            expect = level.list = level.query;
        } else if (s.Is(i, "JOIN") || s.Is(i, "STRAIGHT_JOIN") || s.Is(i, "TABLE") || s.Is(i, "TABLES") ||
                   s.Is(i, "TRUNCATE") || (s.Is(i, "USING") && !s.IsChar(i + 1, '('))) {
            expect = level.list = true;
        } else if (s.Is(i, "UPDATE")) {
            // "on duplicate key update a.x = 1", "for update": no table follows.
            const bool statement = !s.Is(i - 1, "KEY") && !s.Is(i - 1, "ON") && !s.Is(i - 1, "FOR");
            expect = level.list = statement;
        } else if (s.Is(i, "INTO") || s.Is(i, "REFERENCES") || (grant && s.Is(i, "ON")) ||
                   (s.Is(i, "FOR") && s.Is(i - 1, "VALUE"))) {
            expect = true;
            level.list = false;
        } else if (expect && (s.Is(i, "IF") || s.Is(i, "NOT") || s.Is(i, "EXISTS") || s.Is(i, "LATERAL") ||
                              s.Is(i, "LOW_PRIORITY") || s.Is(i, "IGNORE") || s.Is(i, "PROCEDURE") ||
                              s.Is(i, "FUNCTION") || s.Is(i, "PACKAGE") || s.Is(i, "BODY"))) {
            continue;
        } else if (s.Is(i, "WHERE") || s.Is(i, "GROUP") || s.Is(i, "HAVING") || s.Is(i, "ORDER") ||
                   s.Is(i, "LIMIT") || s.Is(i, "WINDOW") || s.Is(i, "UNION") || s.Is(i, "EXCEPT") ||
                   s.Is(i, "INTERSECT") || s.Is(i, "SET") || s.Is(i, "VALUES") || s.Is(i, "VALUE") ||
                   s.Is(i, "RETURNING")) {
            expect = level.list = false;
        } else {
            if (expect) table[i] = true;
            expect = false;
        }
    }
}

bool InList(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Words that would let a view's, trigger's or routine's body reach past the tables of its
// own database: statements built from text, accounts, server state, files, sequences.
// Words that are also functions or usual column names (USER, PASSWORD, DATABASE, SCHEMA,
// USE) are refused only where they make such a statement (see the body check).
bool BodyWordRefused(const std::string& word) {
    return InList(word, {"PREPARE", "EXECUTE", "DEALLOCATE", "IMMEDIATE", "GRANT", "REVOKE", "ROLE", "GLOBAL",
                         "OUTFILE", "DUMPFILE", "INFILE", "LOAD", "LOAD_FILE", "SHUTDOWN", "KILL", "FLUSH", "INSTALL",
                         "UNINSTALL", "SERVER", "PLUGIN", "EVENT", "STATEMENT", "BINLOG", "PURGE", "RESET", "MASTER",
                         "SLAVE", "REPLICA", "SETVAL", "NEXTVAL", "LASTVAL", "IDENTIFIED"});
}

// Words refused wherever they stand, in any statement: a library loaded into the server,
// table files in a folder of the caller's choice, a table over other tables.
bool WordRefusedAnywhere(const std::string& word, const std::string& before) {
    return word == "SONAME" || (word == "DIRECTORY" && (before == "DATA" || before == "INDEX"));
}

// The value of a string token in single or double quotes (quotes as the server reads
// them: doubled ones and escaped ones made single).
std::string Unquoted(std::string_view token) {
    if (token.size() < 2 || (token.front() != '\'' && token.front() != '"')) return std::string(token);
    const char quote = token.front();
    std::string value;
    for (std::size_t i = 1; i + 1 < token.size(); ++i) {
        if ((token[i] == '\\' || (token[i] == quote && token[i + 1] == quote)) && i + 2 < token.size()) ++i;
        value += token[i];
    }
    return value;
}

using backupscript::Literal;

// A character set's name or a quoted one as the text.
std::string CharsetName(std::string_view token) {
    if (token.size() >= 2 && (token.front() == '\'' || token.front() == '"')) token = token.substr(1, token.size() - 2);
    return Upper(NameOf(token));
}

// Storage engines whose tables live in their own database, written nowhere else.
bool LocalEngine(const std::string& engine) {
    return InList(engine, {"INNODB", "MYISAM", "ARIA", "MEMORY", "HEAP", "CSV", "ARCHIVE", "BLACKHOLE", "ROCKSDB"});
}

}  // namespace

TRestoreTarget::TRestoreTarget(std::string target, std::string archiveDatabase, bool caseSensitive,
                               std::vector<std::string> databases)
    : target_(std::move(target)),
      archive_(std::move(archiveDatabase)),
      caseSensitive_(caseSensitive),
      databases_(std::move(databases)) {
    intoOwn_ = !archive_.empty() && SameName(archive_, target_, caseSensitive_);
}

void TRestoreTarget::SetSession(std::map<std::string, std::string> literals) {
    initial_ = std::move(literals);
    Restart();
}

void TRestoreTarget::SetServer(std::uint32_t version, bool mariaDB) {
    server_ = {version, mariaDB};
}

void TRestoreTarget::Restart() {
    session_ = initial_;
    copies_.clear();
}

bool TRestoreTarget::PlainCharset(const std::string& name) {
    std::string upper = Upper(name);
    return InList(upper, {"UTF8", "UTF8MB3", "UTF8MB4", "LATIN1", "LATIN2", "LATIN5", "LATIN7", "ASCII", "BINARY",
                          "CP1250", "CP1251", "CP1256", "CP1257", "GREEK", "HEBREW", "KOI8R", "KOI8U", "ARMSCII8",
                          "GEOSTD8", "KEYBCS2", "MACCE", "MACROMAN", "CP850", "CP852", "CP866", "DEC8", "HP8", "SWE7",
                          "TIS620", "UJIS", "EUCKR", "GB2312", "EUCJPMS"});
}

bool TRestoreTarget::SameName(const std::string& a, const std::string& b, bool caseSensitive) {
    if (caseSensitive) return a == b;
    return a.size() == b.size() && Upper(a) == Upper(b);
}

TRestoreTarget::TAction TRestoreTarget::Check(std::string& text, const std::vector<TStatementToken>& tokens,
                                              bool rebuild) const {
    // Restored where it was made, the script runs as the command-line client runs it.
    if (intoOwn_) return TAction::Run;
    Statement s(text, tokens, server_);
    // The statement's own tokens end before its ";".
    const std::size_t n = s.Count() > 0 && s.IsEnd(s.Count() - 1) ? s.Count() - 1 : s.Count();
    auto own = [&](const std::string& db) {
        return SameName(db, target_, caseSensitive_) || (!archive_.empty() && SameName(db, archive_, caseSensitive_));
    };
    const std::string made = archive_.empty() ? std::string() : " of a backup of \"" + archive_ + "\"";
    auto refusedAt = [&](const std::string& what) {
        throw ERestoreRefused("The statement is not one that a backup holds (refused at " + what +
                              "); a restore into \"" + target_ + "\"" + made + " runs only those.");
    };
    // The refusal names the word it stopped at.
    auto notBackup = [&](std::size_t i) {
        if (i >= n) refusedAt("its end");
        std::string word(s.Text(i).substr(0, 64));
        std::size_t cut = word.size();
        while (cut > 0 && cut < s.Text(i).size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
        word.resize(cut);
        refusedAt("\"" + word + (cut < s.Text(i).size() ? "...\"" : "\""));
    };
    auto refuse = [&](const std::string& what, const std::string& db) {
        throw ERestoreRefused("The statement would " + what + " the database \"" + db + "\"; a restore into \"" +
                              target_ + "\" writes no other database.");
    };
    auto word = [&](std::size_t i) { return s.IsName(i) && !s.Text(i).starts_with('`') ? Upper(s.Text(i)) : std::string(); };
    std::vector<bool> table(s.Count(), false);
    // The object a statement writes, qualified or not: just behind it.
    auto ref = [&](std::size_t i) {
        if (!s.IsName(i) || i >= n) notBackup(i);
        table[i] = true;
        const long q = s.Qualifier(i);
        if (q >= 0) {
            if (s.IsStar(i + 2)) notBackup(i + 2);
            const std::string db = NameOf(s.Text(i));
            if (!own(db)) refuse("write", db);
        }
        return s.After(i);
    };
    auto expectEnd = [&](std::size_t i) {
        if (i != n) notBackup(i);
    };
    // A name of a database on the server, other than the target and the archive's.
    auto otherDatabase = [&](const std::string& name) {
        if (own(name)) return false;
        return std::any_of(databases_.begin(), databases_.end(),
                           [&](const std::string& db) { return SameName(db, name, caseSensitive_); });
    };
    // A SET of a body's own that is a statement (not an UPDATE's, a column's type or a
    // character set's): it assigns no setting that changes how the server reads the
    // statements after it, no password and no role.
    auto sessionSet = [&](std::size_t i) {
        int depth = 0;
        bool target = true;
        for (++i; i < n && !s.IsEnd(i); ++i) {
            if (s.IsChar(i, '(')) ++depth;
            else if (s.IsChar(i, ')')) --depth;
            else if (depth == 0 && s.IsChar(i, ',')) target = true;
            else if (target) {
                const std::string w = word(i);
                if (w == "SESSION" || w == "LOCAL") continue;
                if (InList(w, {"PASSWORD", "NAMES", "CHARSET", "CHARACTER", "DEFAULT", "TRANSACTION"}) ||
                    backupscript::SessionVariable(w))
                    notBackup(i);
                target = false;
            }
        }
    };
    // A body (of a view, trigger or routine, or a table's definition) names no database
    // but the target and the archive's, builds no statement from text and changes nothing
    // of the server's. Functions and columns named like statement words (database(),
    // user(), a column "password") are read as such.
    auto body = [&](std::size_t from, const std::vector<std::size_t>& parents) {
        MarkTableNames(s, false, table);
        bool afterWrite = false;  // an UPDATE, INSERT or REPLACE stands before in this statement
        for (std::size_t i = from; i < n; ++i) {
            const std::string w = word(i);
            const std::string before = i > from ? word(i - 1) : std::string();
            if (s.IsEnd(i) || InList(w, {"BEGIN", "THEN", "ELSE", "DO", "LOOP", "REPEAT"}) ||
                (w == "ROW" && before == "EACH"))
                afterWrite = false;
            else if (w == "UPDATE" || w == "INSERT" || w == "REPLACE")
                afterWrite = true;
            if (s.IsChar(i, '@') && s.IsChar(i + 1, '@')) notBackup(i);
            if (BodyWordRefused(w)) notBackup(i);
            if ((w == "USER" || w == "DATABASE" || w == "SCHEMA") &&
                InList(before, {"CREATE", "ALTER", "DROP", "RENAME", "REPLACE"}))
                notBackup(i);
            if (w == "USE" && word(i + 1) != "INDEX" && word(i + 1) != "KEY") notBackup(i);
            if (w == "SET" && !afterWrite && before != "CHARACTER" && !s.IsChar(i + 1, '(')) sessionSet(i);
            // A quoted "name" beside a dot reads as a name under ANSI_QUOTES.
            if ((s.IsChar(i, TokenKind::String) && s.IsChar(i + 1, '.')) ||
                (s.IsChar(i, '.') && s.IsChar(i + 1, TokenKind::String)))
                notBackup(i);
            if (s.Qualifier(i) < 0 || std::find(parents.begin(), parents.end(), i) != parents.end()) continue;
            const std::string db = NameOf(s.Text(i));
            if (own(db)) continue;
            if (otherDatabase(db) || table[i] || s.IsChar(i + 3, '.') || s.IsChar(i + 3, '('))
                refuse("name", db);
        }
    };

    // The server runs the statement as it is written back from these tokens, so it reads
    // what the check read: the tokens must be ones it reads alike. A quoted string or
    // name ends with its own quote; no byte stands by itself that the server reads
    // otherwise (DEL, bytes above 127, bracketed text); a name does not begin with digits
    // ("1e.t", "0x1g", "a.1b") nor, unquoted, holds "&" or "|" (which the tokenizer takes
    // into words); a backup quotes every name.
    if (!s.Unreadable().empty()) refusedAt(s.Unreadable());
    // Only comments (or executable ones the server skips): nothing runs.
    if (n == 0) return TAction::Skip;
    for (std::size_t i = 0; i < s.Count(); ++i) {
        const std::uint8_t kind = s.Kind(i);
        const std::string_view t = s.Text(i);
        if (kind >= 127 || kind == TokenKind::Macro) notBackup(i);
        if ((kind == TokenKind::String || (kind == TokenKind::Word && t.starts_with('`'))) && !Closed(t))
            notBackup(i);
        if (kind == TokenKind::Word && !t.starts_with('`') && t.find_first_of("&|") != std::string_view::npos)
            notBackup(i);
        if (kind == TokenKind::Integer || kind == TokenKind::Float || kind == TokenKind::Hex) {
            const char last = t.back();
            if ((s.Glued(i) && (s.Kind(i + 1) == TokenKind::Word || s.Kind(i + 1) == '.' || s.Kind(i + 1) >= 128)) ||
                (kind == TokenKind::Hex && t.size() <= 2) || (kind == TokenKind::Float && !(last >= '0' && last <= '9')) ||
                (i >= 2 && s.IsChar(i - 1, '.') && s.Glued(i - 1) && s.IsName(i - 2) && s.Glued(i - 2)))
                notBackup(i);
        }
        // Wherever they stand: a library function, table files elsewhere, a table over
        // other tables.
        if (kind != TokenKind::Word) continue;  // rows are mostly literals: no word to make
        const std::string w = word(i);
        if (WordRefusedAnywhere(w, i > 0 ? word(i - 1) : std::string()) || (w == "UNION" && s.At(i + 1) == "="))
            notBackup(i);
    }

    const std::string first = word(0);
    std::string rebuilt;  // a statement written here instead of from its tokens
    if (first == "USE") {
        if (!s.IsName(1)) notBackup(1);
        expectEnd(2);
        const std::string db = NameOf(s.Text(1));
        if (!own(db)) refuse("switch to", db);
        s.Replace(1, Quoted(target_));
    } else if (first == "SET") {
        // The session settings a backup writes: "@OLD_X=@@X", "X=<literal or @OLD_X>",
        // "NAMES x". A setting put back from a copy is set to the value the copy holds
        // as the check follows the session (from the values the program read at the
        // start): the script's variables, which a trigger may have changed, are not read.
        struct Item {
            std::size_t from, to;
            bool keep;
        };
        std::vector<Item> items;
        std::size_t i = 1;
        for (;;) {
            Item item{i, i, true};
            if (word(i) == "NAMES" || (word(i) == "CHARACTER" && word(i + 1) == "SET") || word(i) == "CHARSET") {
                const bool names = word(i) == "NAMES";
                i += word(i) == "CHARACTER" ? 2 : 1;
                if ((!s.IsName(i) && !s.IsChar(i, TokenKind::String)) || !PlainCharset(CharsetName(s.At(i))))
                    notBackup(i);
                const std::string set = Literal(CharsetName(s.At(i)));
                session_["CHARACTER_SET_CLIENT"] = session_["CHARACTER_SET_RESULTS"] = set;
                session_["CHARACTER_SET_CONNECTION"] = names ? set : std::string();
                session_["COLLATION_CONNECTION"].clear();
                ++i;
                if (names && word(i) == "COLLATE") {
                    if (!s.IsName(i + 1) && !s.IsChar(i + 1, TokenKind::String)) notBackup(i + 1);
                    session_["COLLATION_CONNECTION"] = Literal(CharsetName(s.At(i + 1)));
                    i += 2;
                }
            } else if (s.IsChar(i, '@') && !s.IsChar(i + 1, '@')) {
                if (word(i + 1).empty() || s.At(i + 2) != "=" || !s.IsChar(i + 3, '@') || !s.IsChar(i + 4, '@') ||
                    !backupscript::SessionVariable(word(i + 5)))
                    notBackup(i);
                copies_[word(i + 1)] = {word(i + 5), session_[word(i + 5)]};
                i += 6;
            } else {
                const std::string name = word(i);
                if (!backupscript::SessionVariable(name)) notBackup(i);
                if (i + 2 >= n || s.At(i + 1) != "=") notBackup(i + 1);
                i += 2;
                std::string value;
                if (s.IsChar(i, '@') && !word(i + 1).empty()) {
                    // Only a copy of the same setting that the script took before: a value
                    // the session held already could be anything.
                    const auto copy = copies_.find(word(i + 1));
                    if (copy == copies_.end() || copy->second.first != name) notBackup(i + 1);
                    value = copy->second.second;
                    if (!value.empty()) {
                        s.Replace(i, value);
                        s.Replace(i + 1, std::string());
                    } else if (backupscript::ReadingVariable(name)) {
                        // Not known here: the session keeps the one the check reads with.
                        item.keep = false;
                    }
                    i += 2;
                } else if (name == "SQL_MODE") {
                    std::string mode;
                    if (!s.IsChar(i, TokenKind::String) || !backupscript::PlainSqlModes(Unquoted(s.At(i)), &mode))
                        refusedAt("\"" + (mode.empty() ? std::string(s.At(i)) : mode) + "\"");
                    value = Literal(Unquoted(s.At(i)));
                    ++i;
                } else if (s.IsChar(i, TokenKind::String) || s.IsChar(i, TokenKind::Integer) || !word(i).empty()) {
                    // The set the server reads the next statements in.
                    if (name == "CHARACTER_SET_CLIENT" && !PlainCharset(CharsetName(s.At(i)))) notBackup(i);
                    value = s.At(i).starts_with('"') ? SingleQuoted(s.At(i)) : std::string(s.At(i));
                    ++i;
                } else {
                    notBackup(i);
                }
                if (item.keep) {
                    session_[name] = value;
                    if (name == "CHARACTER_SET_CONNECTION") session_["COLLATION_CONNECTION"].clear();
                    if (name == "COLLATION_CONNECTION") session_["CHARACTER_SET_CONNECTION"].clear();
                }
            }
            item.to = i;
            items.push_back(item);
            if (!s.IsChar(i, ',')) break;
            ++i;
        }
        expectEnd(i);
        if (std::none_of(items.begin(), items.end(), [](const Item& it) { return it.keep; })) return TAction::Skip;
        if (std::any_of(items.begin(), items.end(), [](const Item& it) { return !it.keep; })) {
            rebuilt = "SET";
            for (const Item& it : items)
                if (it.keep) rebuilt += (rebuilt.size() > 3 ? ", " : " ") + s.Rebuilt(it.from, it.to);
        }
    } else if (first == "DROP") {
        const std::size_t k = s.Skip(1, {"TEMPORARY"});
        std::size_t i = s.SkipIf(k + 1, true);
        const std::string kind = word(k);
        if (kind == "DATABASE" || kind == "SCHEMA") {
            const std::string db = s.IsName(i) ? NameOf(s.Text(i)) : std::string();
            throw ERestoreRefused("The statement would drop the database \"" + db + "\"; a restore replaces the tables of \"" +
                                  target_ + "\" and drops no database.");
        }
        if (kind == "TABLE" || kind == "TABLES" || kind == "VIEW") {
            for (i = ref(i); s.IsChar(i, ','); i = ref(i + 1)) {}
            if (word(i) == "RESTRICT" || word(i) == "CASCADE") ++i;
            expectEnd(i);
        } else if (kind == "TRIGGER" || kind == "PROCEDURE" || kind == "FUNCTION") {
            expectEnd(ref(i));
        } else {
            notBackup(k);
        }
    } else if (first == "CREATE") {
        std::size_t i = 1;
        if (word(i) == "OR" && word(i + 1) == "REPLACE") i += 2;
        if (word(i) == "DATABASE" || word(i) == "SCHEMA") {
            const std::size_t name = s.SkipIf(i + 1, false);
            if (!s.IsName(name)) notBackup(name);
            const std::string db = NameOf(s.Text(name));
            if (!own(db)) refuse("create", db);
            return TAction::Skip;  // the target exists: the restore runs in it
        }
        // A view's, trigger's or routine's options before its kind.
        for (;;) {
            if (word(i) == "ALGORITHM" && s.At(i + 1) == "=" && !word(i + 2).empty()) {
                i += 3;
            } else if (word(i) == "DEFINER" && s.At(i + 1) == "=") {
                i += 2;
                if (word(i) == "CURRENT_USER") {
                    i += s.IsChar(i + 1, '(') && s.IsChar(i + 2, ')') ? 3 : 1;
                } else {
                    if (!s.IsName(i) && !s.IsChar(i, TokenKind::String)) notBackup(i);
                    ++i;
                    if (s.IsChar(i, '@')) {
                        if (!s.IsName(i + 1) && !s.IsChar(i + 1, TokenKind::String)) notBackup(i + 1);
                        i += 2;
                    }
                }
            } else if (word(i) == "SQL" && word(i + 1) == "SECURITY" && !word(i + 2).empty()) {
                i += 3;
            } else if (word(i) == "AGGREGATE") {
                ++i;
            } else {
                break;
            }
        }
        const std::string kind = word(i);
        const std::size_t name = s.SkipIf(i + 1, false);
        if (kind == "TABLE") {
            const std::size_t from = ref(name);
            // A table's definition reads no rows and takes no engine that writes elsewhere.
            std::vector<std::size_t> parents;
            for (std::size_t j = from; j < n; ++j) {
                const std::string w = word(j);
                if (InList(w, {"SELECT", "LIKE", "UNION", "CONNECTION", "DIRECTORY"})) notBackup(j);
                if (w == "ENGINE" || w == "TYPE") {
                    const std::size_t e = s.At(j + 1) == "=" ? j + 2 : j + 1;
                    if (!LocalEngine(Upper(NameOf(s.At(e))))) notBackup(e);
                }
                // A foreign key reads its parent, wherever that is.
                if (w == "REFERENCES" && s.Qualifier(j + 1) >= 0) {
                    table[j + 1] = true;
                    parents.push_back(j + 1);
                }
            }
            body(from, parents);
        } else if (kind == "VIEW" || kind == "PROCEDURE" || kind == "FUNCTION") {
            body(ref(name), {});
        } else if (kind == "TRIGGER") {
            const std::size_t from = ref(name);
            const std::size_t on = s.Find(from, {"ON"}, 4);
            if (on >= n) notBackup(from);
            ref(on + 1);
            body(from, {});
        } else {
            notBackup(i);
        }
    } else if (first == "INSERT") {
        // Rows of literals, as a backup writes them.
        std::size_t i = s.Skip(1, {"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE"});
        if (word(i) == "INTO") ++i;
        i = ref(i);
        if (s.IsChar(i, '(')) {
            for (++i; s.IsName(i) && s.IsChar(i + 1, ','); i += 2) {}
            if (!s.IsName(i)) notBackup(i);
            if (!s.IsChar(i + 1, ')')) notBackup(i + 1);
            i += 2;
        }
        if (word(i) != "VALUES" && word(i) != "VALUE") notBackup(i);
        for (++i;; ++i) {
            if (!s.IsChar(i, '(')) notBackup(i);
            for (++i;; ++i) {
                // A text written as hexadecimal digits names its character set.
                if (backupscript::IsHexIntroducer(word(i)) && s.IsChar(i + 1, TokenKind::Hex)) ++i;
                else if (s.IsChar(i, TokenKind::Operator) && (s.At(i) == "-" || s.At(i) == "+")) ++i;
                if (!s.IsChar(i, TokenKind::String) && !s.IsChar(i, TokenKind::Integer) &&
                    !s.IsChar(i, TokenKind::Float) && !s.IsChar(i, TokenKind::Hex) &&
                    !InList(word(i), {"NULL", "TRUE", "FALSE", "DEFAULT"}))
                    notBackup(i);
                if (s.IsChar(i + 1, ')')) break;
                if (!s.IsChar(i + 1, ',')) notBackup(i + 1);
                ++i;
            }
            i += 2;
            if (!s.IsChar(i, ',')) break;
        }
        expectEnd(i);
    } else if (first == "LOCK") {
        std::size_t i = s.Skip(1, {"TABLES", "TABLE"});
        for (;;) {
            i = ref(i);
            if (word(i) == "AS") ++i;
            if (s.IsName(i) && !InList(word(i), {"READ", "WRITE", "LOW_PRIORITY"})) ++i;
            if (word(i) == "READ") i += word(i + 1) == "LOCAL" ? 2 : 1;
            else if (word(i) == "WRITE" || (word(i) == "LOW_PRIORITY" && word(i + 1) == "WRITE"))
                i += word(i) == "WRITE" ? 1 : 2;
            else notBackup(i);
            if (word(i) == "CONCURRENT") ++i;
            if (!s.IsChar(i, ',')) break;
            ++i;
        }
        expectEnd(i);
    } else if (first == "UNLOCK") {
        if (word(1) != "TABLES" && word(1) != "TABLE") notBackup(1);
        expectEnd(2);
    } else if (first == "ALTER") {
        // Only "alter table t disable keys" and "enable keys" around the rows.
        const std::size_t k = s.Skip(1, {"ONLINE", "IGNORE"});
        if (word(k) != "TABLE") notBackup(k);
        const std::size_t i = ref(k + 1);
        if ((word(i) != "DISABLE" && word(i) != "ENABLE") || word(i + 1) != "KEYS") notBackup(i);
        expectEnd(i + 2);
    } else if (first == "GRANT") {
        // Privileges on the archive's database (or its objects) to existing accounts:
        // never to every account (PUBLIC) nor to the one that restores.
        std::size_t i = 1;
        while (i < n && word(i) != "ON") {
            if (!s.IsName(i) && !s.IsChar(i, ',') && !s.IsChar(i, '(') && !s.IsChar(i, ')')) notBackup(i);
            ++i;
        }
        ++i;
        if (InList(word(i), {"TABLE", "PROCEDURE", "FUNCTION"})) ++i;
        if (s.Qualifier(i) < 0 || !own(NameOf(s.Text(i)))) {
            if (s.Qualifier(i) >= 0) refuse("write", NameOf(s.Text(i)));
            notBackup(i);
        }
        table[i] = true;
        i = s.After(i);
        if (word(i) != "TO") notBackup(i);
        for (++i;; ++i) {
            if (!s.IsName(i) && !s.IsChar(i, TokenKind::String)) notBackup(i);
            const std::string grantee = Upper(s.IsName(i) ? NameOf(s.Text(i)) : Unquoted(s.Text(i)));
            if (grantee == "PUBLIC" || InList(word(i), {"CURRENT_USER", "CURRENT_ROLE"})) notBackup(i);
            if (s.IsChar(i + 1, '@')) {
                if (!s.IsName(i + 2) && !s.IsChar(i + 2, TokenKind::String)) notBackup(i + 2);
                i += 2;
            }
            if (!s.IsChar(i + 1, ',')) break;
            ++i;
        }
        ++i;
        if (word(i) == "WITH" && word(i + 1) == "GRANT" && word(i + 2) == "OPTION") i += 3;
        expectEnd(i);
    } else {
        notBackup(0);
    }

    // Names qualified with the archive's database are the target's. "x.y" is a table's
    // column as well (a table may be named like its database), "x.*" all its columns: x
    // is taken for a database only in "x.y.z", a routine's "x.f(" or where a table goes.
    if (!archive_.empty() && !SameName(archive_, target_, caseSensitive_)) {
        MarkTableNames(s, first == "GRANT", table);
        for (std::size_t i = 0; i < s.Count(); ++i) {
            if (s.Qualifier(i) < 0 || !SameName(NameOf(s.Text(i)), archive_, caseSensitive_) || (first == "USE" && i == 1))
                continue;
            if (table[i] || s.IsChar(i + 3, '.') || s.IsChar(i + 3, '('))
                s.Replace(i, Quoted(target_));
        }
    }
    // What runs is the statement as the check read it, written back from its tokens.
    if (!rebuild) return TAction::Run;
    if (rebuilt.empty()) s.Apply();
    else text = rebuilt + " ;";
    // A grant never makes an account: without NO_AUTO_CREATE_USER (which a backup's
    // SQL_MODE drops) it would create one without a password.
    if (first == "GRANT")
        text.insert(0, "SET STATEMENT sql_mode=concat(@@sql_mode, ',NO_AUTO_CREATE_USER') FOR ");
    return TAction::Run;
}

std::string TRestoreTarget::ScriptDatabase(const QString& scriptFile, int codePage) {
    TSQLScriptReader reader(scriptFile, codePage, codePage);
    reader.SetKeepTokens(true);
    std::string statement, created;
    for (int n = 0; n < 64 && reader.Next(statement); ++n) {
        Statement s(statement, reader.Tokens());
        if (s.Count() == 0) continue;
        if (s.Is(0, "SET")) continue;
        if (s.Is(0, "USE") && s.IsName(1)) return NameOf(s.Text(1));
        if (s.Is(0, "CREATE")) {
            const std::size_t k = s.Skip(1, {"OR", "REPLACE"});
            if (s.Is(k, "DATABASE") || s.Is(k, "SCHEMA")) {
                const std::size_t name = s.SkipIf(k + 1, false);
                if (s.IsName(name)) created = NameOf(s.Text(name));
                continue;
            }
        }
        if (s.Is(0, "DROP") && (s.Is(1, "DATABASE") || s.Is(1, "SCHEMA"))) continue;
        break;
    }
    return created;
}
