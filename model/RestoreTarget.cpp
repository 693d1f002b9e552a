#include "model/RestoreTarget.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "client/SQLScriptReader.h"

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

std::vector<Tok> Flatten(const std::string& statement, const std::vector<TStatementToken>& tokens,
                         std::size_t limit) {
    std::vector<Tok> out;
    out.reserve(std::min(limit, tokens.size()));
    for (const TStatementToken& t : tokens) {
        if (out.size() >= limit) break;
        const std::string_view text(statement.data() + t.Offset, t.Length);
        if (t.Kind != TokenKind::BlockComment || !IsExecutableComment(text)) {
            out.push_back({t.Kind, t.Offset, t.Length});
            continue;
        }
        std::size_t body = text[2] == 'M' ? 4 : 3;
        while (body < text.size() && text[body] >= '0' && text[body] <= '9') ++body;
        std::size_t bodyEnd = text.ends_with("*/") && text.size() >= body + 2 ? text.size() - 2 : text.size();
        TBasicParser inner(text.substr(body, bodyEnd - body));
        SetSQLMarkers(inner);
        for (inner.NextToken(); inner.Token().Kind != TokenKind::End; inner.NextToken()) {
            const std::uint8_t kind = inner.Token().Kind;
            if (kind == TokenKind::LineFeed || kind == TokenKind::LineComment ||
                kind == TokenKind::BlockComment || kind == TokenKind::BlockEnd)
                continue;
            out.push_back({kind, t.Offset + body + inner.TokenStart(), inner.Position() - inner.TokenStart()});
        }
    }
    return out;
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
    Statement(std::string& text, const std::vector<TStatementToken>& tokens, std::size_t limit = SIZE_MAX)
        : text_(text), t_(Flatten(text, tokens, limit)) {}

    std::size_t Count() const { return t_.size(); }
    std::string_view Text(std::size_t i) const { return {text_.data() + t_[i].offset, t_[i].length}; }
    bool IsName(std::size_t i) const { return i < t_.size() && t_[i].kind == TokenKind::Word; }
    // An unquoted word that reads as keyword.
    bool Is(std::size_t i, std::string_view keyword) const {
        return IsName(i) && !Text(i).starts_with('`') && Upper(Text(i)) == keyword;
    }
    bool IsChar(std::size_t i, char c) const { return i < t_.size() && t_[i].kind == std::uint8_t(c); }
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
    void Replace(std::size_t i, std::string with) { replacements_.emplace_back(i, std::move(with)); }
    void Apply() {
        std::sort(replacements_.begin(), replacements_.end(),
                  [this](const auto& a, const auto& b) { return t_[a.first].offset > t_[b.first].offset; });
        for (const auto& [i, with] : replacements_) text_.replace(t_[i].offset, t_[i].length, with);
    }

private:
    std::string& text_;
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
        } else if (s.Is(i, "JOIN") || s.Is(i, "STRAIGHT_JOIN") || s.Is(i, "TABLE") || s.Is(i, "TABLES")) {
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

}  // namespace

TRestoreTarget::TRestoreTarget(std::string target, std::string archiveDatabase)
    : target_(std::move(target)), archive_(std::move(archiveDatabase)) {}

bool TRestoreTarget::SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && Upper(a) == Upper(b);
}

TRestoreTarget::TAction TRestoreTarget::Check(std::string& text,
                                              const std::vector<TStatementToken>& tokens) const {
    const bool ours = !archive_.empty();
    const bool mapping = ours && !SameName(archive_, target_);
    // The rows of an INSERT are never looked at unless names are mapped: the table it
    // writes stands at its start.
    std::size_t limit = SIZE_MAX;
    if (!mapping && !tokens.empty() && tokens[0].Kind == TokenKind::Word) {
        const std::string word = Upper(std::string_view(text).substr(tokens[0].Offset, tokens[0].Length));
        if (word == "INSERT" || word == "REPLACE") limit = 32;
    }
    Statement s(text, tokens, limit);
    if (s.Count() == 0 || !s.IsName(0)) return TAction::Run;
    auto own = [&](const std::string& db) {
        return SameName(db, target_) || (ours && SameName(db, archive_));
    };
    auto refuse = [&](const std::string& what, const std::string& db) {
        throw ERestoreRefused("The statement would " + what + " the database \"" + db +
                              "\"; a restore into \"" + target_ + "\" writes no other database.");
    };
    // Where a table's (or another object's) name stands: there a qualifier is a database.
    std::vector<bool> table(s.Count(), false);
    // A name the statement writes: one qualified with another database is refused.
    auto written = [&](std::size_t i) {
        if (i < table.size()) table[i] = true;
        const long q = s.Qualifier(i);
        if (q < 0) return;
        const std::string db = NameOf(s.Text(std::size_t(q)));
        if (!own(db)) refuse("write", db);
    };
    auto writtenList = [&](std::size_t i, std::size_t end) {
        int depth = 0;
        bool itemStart = true;
        for (; i < end && i < s.Count(); ++i) {
            if (s.IsChar(i, '(')) ++depth;
            else if (s.IsChar(i, ')') && depth > 0) --depth;
            else if (depth == 0 && s.IsChar(i, ',')) itemStart = true;
            else if (itemStart) {
                written(i);
                itemStart = false;
            }
        }
    };
    auto everyQualified = [&](std::size_t from, std::size_t end) {
        for (std::size_t i = from; i < end && i < s.Count(); ++i) written(i);
    };
    // The tables of an UPDATE or DELETE (any of which it may write): the names that
    // begin the statement's table list, follow a comma, FROM, USING or a JOIN; their
    // conditions and subqueries are reading.
    auto tableList = [&](std::size_t i) {
        int depth = 0;
        bool expect = true;
        for (; i < s.Count(); ++i) {
            if (s.IsChar(i, '(')) {
                ++depth;
                expect = false;
            } else if (s.IsChar(i, ')')) {
                if (depth > 0) --depth;
            } else if (depth > 0) {
                continue;
            } else if (s.Is(i, "SET") || s.Is(i, "WHERE") || s.Is(i, "ORDER") || s.Is(i, "LIMIT") ||
                       s.Is(i, "RETURNING")) {
                return;
            } else if (s.IsChar(i, ',') || s.Is(i, "JOIN") || s.Is(i, "STRAIGHT_JOIN") || s.Is(i, "FROM") ||
                       s.Is(i, "USING")) {
                expect = true;
            } else if (expect && s.IsName(i) &&
                       !s.Is(i, "LOW_PRIORITY") && !s.Is(i, "QUICK") && !s.Is(i, "IGNORE")) {
                written(i);
                expect = false;
            }
        }
    };

    const std::string first = Upper(s.Text(0));
    if (first == "USE") {
        if (!s.IsName(1)) return TAction::Run;
        const std::string db = NameOf(s.Text(1));
        if (!own(db)) refuse("switch to", db);
        s.Replace(1, Quoted(target_));
    } else if (first == "CREATE") {
        const std::size_t k = s.Find(1, {"DATABASE", "SCHEMA", "TABLE", "VIEW", "TRIGGER", "PROCEDURE",
                                         "FUNCTION", "EVENT", "INDEX", "SEQUENCE", "PACKAGE"});
        if (k < s.Count()) {
            const std::size_t name = s.SkipIf(k + 1, false);
            if (s.Is(k, "DATABASE") || s.Is(k, "SCHEMA")) {
                if (!s.IsName(name)) return TAction::Run;
                const std::string db = NameOf(s.Text(name));
                if (!own(db)) refuse("create", db);
                return TAction::Skip;  // the target exists: the restore runs in it
            }
            if (s.Is(k, "INDEX")) {
                written(s.Find(k, {"ON"}) + 1);
            } else {
                written(name);
                if (s.Is(k, "TRIGGER")) written(s.Find(name, {"ON"}) + 1);
                // "create table t like a.s", "create table t (like a.s)": read, not written.
                const std::size_t like = s.After(name) + (s.IsChar(s.After(name), '(') ? 1 : 0);
                if (s.Is(k, "TABLE") && s.Is(like, "LIKE") && like + 1 < table.size()) table[like + 1] = true;
            }
        }
    } else if (first == "DROP") {
        const std::size_t k = s.Skip(1, {"TEMPORARY"});
        const std::size_t name = s.SkipIf(k + 1, true);
        if (s.Is(k, "DATABASE") || s.Is(k, "SCHEMA")) {
            const std::string db = s.IsName(name) ? NameOf(s.Text(name)) : std::string();
            throw ERestoreRefused("The statement would drop the database \"" + db + "\"; a restore replaces the tables of \"" +
                                  target_ + "\" and drops no database.");
        }
        if (s.Is(k, "TABLE") || s.Is(k, "TABLES") || s.Is(k, "VIEW") || s.Is(k, "SEQUENCE"))
            writtenList(name, s.Count());
        else if (s.Is(k, "INDEX"))
            written(s.Find(name, {"ON"}) + 1);
        else if (s.Is(k, "TRIGGER") || s.Is(k, "PROCEDURE") || s.Is(k, "FUNCTION") || s.Is(k, "EVENT") ||
                 s.Is(k, "PACKAGE"))
            written(name);
    } else if (first == "ALTER") {
        const std::size_t k = s.Find(1, {"DATABASE", "SCHEMA", "TABLE", "VIEW", "EVENT", "PROCEDURE", "FUNCTION",
                                         "SEQUENCE"}, 16);
        if (k < s.Count()) {
            const std::size_t name = s.SkipIf(k + 1, true);
            if (s.Is(k, "DATABASE") || s.Is(k, "SCHEMA")) {
                // Without a name it is the current database, which is the target.
                if (s.IsName(name) && !s.Is(name, "CHARACTER") && !s.Is(name, "CHARSET") && !s.Is(name, "DEFAULT") &&
                    !s.Is(name, "COLLATE") && !s.Is(name, "COMMENT") && !s.Is(name, "UPGRADE")) {
                    const std::string db = NameOf(s.Text(name));
                    if (!own(db)) refuse("change", db);
                    s.Replace(name, Quoted(target_));
                }
            } else {
                written(name);
                // "rename [to|as] other.t" moves the table into another database.
                if (s.Is(k, "TABLE"))
                    for (std::size_t i = name; i < s.Count(); ++i)
                        if (s.Is(i, "RENAME")) written(s.Skip(i + 1, {"TO", "AS"}));
            }
        }
    } else if (first == "INSERT" || first == "REPLACE") {
        written(s.Skip(1, {"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE", "INTO"}));
    } else if (first == "UPDATE" || first == "DELETE") {
        tableList(1);
    } else if (first == "TRUNCATE") {
        written(s.Skip(1, {"TABLE"}));
    } else if (first == "RENAME") {
        everyQualified(1, s.Count());
    } else if (first == "LOCK") {
        writtenList(s.Skip(1, {"TABLES", "TABLE"}), s.Count());
    } else if (first == "LOAD") {
        const std::size_t into = s.Find(1, {"INTO"}, s.Count());
        if (s.Is(into + 1, "TABLE")) written(into + 2);
    } else if (first == "CALL") {
        written(1);
    }

    // Names qualified with the archive's database are the target's. "x.y" is a table's
    // column as well (a table may be named like its database), "x.*" all its columns: x
    // is taken for a database only in "x.y.z", a routine's "x.f(" or where a table goes.
    if (mapping) {
        MarkTableNames(s, first == "GRANT" || first == "REVOKE", table);
        for (std::size_t i = 0; i < s.Count(); ++i) {
            if (s.Qualifier(i) < 0 || !SameName(NameOf(s.Text(i)), archive_) || (first == "USE" && i == 1)) continue;
            if (table[i] || s.IsChar(i + 3, '.') || s.IsChar(i + 3, '('))
                s.Replace(i, Quoted(target_));
        }
    }
    s.Apply();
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
