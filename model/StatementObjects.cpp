#include "model/StatementObjects.h"

#include <initializer_list>
#include <string_view>

namespace restore {

namespace {

bool OneOf(const std::string& word, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (word == w) return true;
    return false;
}

// A name as a backup writes it, in backquotes: never a keyword.
bool Quoted(const TStatement& s, std::size_t i) { return s.IsName(i) && s.Text(i).front() == '`'; }

// The name that begins at i, with its qualifier.
TObjectName NameAt(const TStatement& s, std::size_t i) {
    TObjectName object;
    object.read = true;
    if (s.Qualifier(i)) {
        object.database = s.Name(i);
        object.name = s.Name(i + 2);
    } else {
        object.name = s.Name(i);
    }
    return object;
}

// The tables a view's query reads, from just behind the view's name (at) to n: every name
// after FROM, JOIN and the commas of a FROM list, at any depth (subqueries too); and
// whether it reads beyond its select list's columns. Only "SELECT col [AS a], ... FROM
// t [JOIN u] ..." of names in backquotes, as the server writes a view, reads no more.
void ViewReads(const TStatement& s, std::size_t n, std::size_t at, TStatementObjects& out) {
    auto unread = [&] {
        out.reads.push_back(TObjectName{});
        out.readsBeyondSelectList = true;
    };
    if (at >= n) return unread();
    std::size_t i = at;
    // The view's own column names.
    if (s.IsChar(i, '(')) {
        int depth = 0;
        for (; i < n; ++i) {
            if (s.IsChar(i, '(')) ++depth;
            if (s.IsChar(i, ')') && --depth == 0) break;
        }
        ++i;
    }
    if (!s.Is(i, "AS")) return unread();
    const std::size_t body = i + 1;

    // Reads only what its select list names: columns and aliases in backquotes, then
    // tables in backquotes joined without a condition.
    bool bare = s.Is(body, "SELECT");
    std::size_t k = body + 1;
    for (bool item = true; bare && k < n && !s.Is(k, "FROM"); item = false) {
        if (!item) {
            if (!s.IsChar(k, ',')) {
                bare = false;
                break;
            }
            ++k;
        }
        if (!Quoted(s, k)) {
            bare = false;
            break;
        }
        for (k = s.After(k); s.Is(k, "AS") || Quoted(s, k); ++k) {
        }
    }
    if (bare && k < n) {
        for (++k; k < n && bare; ++k)
            bare = Quoted(s, k) || s.IsChar(k, '.') || s.IsChar(k, ',') || s.IsChar(k, '(') || s.IsChar(k, ')') ||
                   s.Is(k, "JOIN") || s.Is(k, "CROSS") || s.Is(k, "INNER") || s.Is(k, "AS");
    }
    out.readsBeyondSelectList = !bare;

    // Where a table stands: after FROM or JOIN, after a comma of a FROM list (at that depth),
    // within the brackets of a table reference. A FROM in a function's brackets
    // (EXTRACT(YEAR FROM d), TRIM(x FROM s)) names no table: FROM and JOIN count only at
    // the level of a query or of a table reference.
    struct TLevel {
        bool fromList = false;
        bool query = true;
    };
    std::vector<TLevel> levels(1);
    bool expect = false;
    for (k = body; k < n; ++k) {
        const std::string word = s.Word(k);
        if (s.IsChar(k, '(')) {
            levels.push_back({expect, expect || s.Is(k + 1, "SELECT") || s.Is(k + 1, "WITH") || s.Is(k + 1, "VALUES")});
            continue;
        }
        if (s.IsChar(k, ')')) {
            if (levels.size() > 1) levels.pop_back();
            expect = false;
            continue;
        }
        if (!levels.back().query) continue;
        if (word == "FROM" || word == "JOIN" || word == "STRAIGHT_JOIN") {
            levels.back().fromList = true;
            expect = true;
            continue;
        }
        if (s.IsChar(k, ',')) {
            expect = levels.back().fromList;
            continue;
        }
        if (OneOf(word, {"WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "UNION", "EXCEPT", "INTERSECT", "WINDOW", "ON",
                         "USING", "FOR", "INTO", "SELECT", "WITH", "VALUES", "LATERAL"})) {
            // A condition, or a query of its own at this depth: no table list goes on.
            levels.back().fromList = false;
            expect = false;
            continue;
        }
        if (!expect) continue;
        expect = false;
        if (word == "DUAL") continue;
        if (!s.IsName(k)) {
            out.reads.push_back(TObjectName{});
            continue;
        }
        const std::size_t after = s.After(k);
        // A table function (JSON_TABLE(...)) reads what its arguments name.
        if (s.IsChar(after, '(')) continue;
        out.reads.push_back(NameAt(s, k));
        k = after - 1;
    }
}

// The columns of a table's definition, from its "(" at at: the first name of each item
// but a key's, a constraint's or a period's. Nothing when the definition does not end
// within n (a statement read in part).
void TableColumns(const TStatement& s, std::size_t n, std::size_t at, TStatementObjects& out) {
    if (at >= n || !s.IsChar(at, '(')) return;
    std::vector<std::string> columns;
    int depth = 0;
    bool start = true;
    for (std::size_t i = at; i < n; ++i) {
        if (s.IsChar(i, '(')) {
            start = ++depth == 1;
            continue;
        }
        if (s.IsChar(i, ')')) {
            if (--depth == 0) {
                out.columns = std::move(columns);
                return;
            }
            continue;
        }
        if (depth == 1 && s.IsChar(i, ',')) {
            start = true;
            continue;
        }
        if (depth != 1 || !start) continue;
        start = false;
        const std::string word = s.Word(i);
        if (OneOf(word, {"PRIMARY", "KEY", "INDEX", "UNIQUE", "CONSTRAINT", "FOREIGN", "FULLTEXT", "SPATIAL", "CHECK",
                         "PERIOD", "SYSTEM"}))
            continue;
        if (!s.IsName(i)) return;
        columns.push_back(s.Name(i));
    }
}

}  // namespace

TStatementObjects ObjectsOf(const TStatement& s, std::size_t n) {
    using TVerb = TStatementObjects::TVerb;
    using TKind = TStatementObjects::TKind;
    TStatementObjects out;
    auto w = [&](std::size_t i) { return i < n ? s.Word(i) : std::string(); };
    // The name that begins at i; after: just behind it (n when none stands there).
    auto name = [&](std::size_t i, std::size_t* after = nullptr) {
        TObjectName object;
        if (after) *after = n;
        if (i >= n || !s.IsName(i)) return object;
        object = NameAt(s, i);
        if (after) *after = s.After(i);
        return object;
    };
    // Names separated by commas, each with what follows it up to the comma ("a READ, b
    // AS x WRITE"); anything else where a name goes is one not read.
    auto list = [&](std::size_t i) {
        for (;;) {
            std::size_t after = n;
            out.objects.push_back(name(i, &after));
            if (!out.objects.back().read) return;
            for (i = after; i < n && !s.IsChar(i, ','); ++i) {
            }
            if (i >= n) return;
            ++i;
        }
    };
    auto kindOf = [](const std::string& word) {
        if (word == "TABLE" || word == "TABLES") return TKind::Table;
        if (word == "VIEW") return TKind::View;
        if (word == "SEQUENCE") return TKind::Sequence;
        if (word == "PROCEDURE") return TKind::Procedure;
        if (word == "FUNCTION") return TKind::Function;
        if (word == "TRIGGER") return TKind::Trigger;
        if (word == "DATABASE" || word == "SCHEMA") return TKind::Database;
        if (word == "INDEX") return TKind::Index;
        if (word == "EVENT") return TKind::Event;
        if (word == "TEMPORARY") return TKind::Temporary;
        return TKind::None;
    };
    const std::string first = w(0);
    if (first == "INSERT" || first == "REPLACE") {
        out.verb = first == "INSERT" ? TVerb::Insert : TVerb::Replace;
        out.kind = TKind::Table;
        out.objects.push_back(name(s.Skip(1, {"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE", "INTO"})));
    } else if (first == "LOCK") {
        out.verb = TVerb::Lock;
        out.kind = TKind::Table;
        list(s.Skip(1, {"TABLE", "TABLES"}));
    } else if (first == "ALTER") {
        out.verb = TVerb::Alter;
        std::size_t k = s.Skip(1, {"ONLINE", "IGNORE"});
        // A view's head: ALTER ALGORITHM=... DEFINER=... SQL SECURITY ... VIEW.
        if (OneOf(w(k), {"ALGORITHM", "DEFINER", "SQL"})) k = s.Find(k, {"VIEW"}, 16);
        out.kind = kindOf(w(k));
        if (out.kind == TKind::View) {
            std::size_t after = n;
            out.objects.push_back(name(k + 1, &after));
            ViewReads(s, n, after, out);
        } else if (out.kind == TKind::Table || out.kind == TKind::Sequence) {
            out.objects.push_back(name(k + 1));
        } else if (out.kind == TKind::Database) {
            // Without a name ("ALTER DATABASE COLLATE x") the session's own.
            const bool unnamed =
                OneOf(w(k + 1), {"DEFAULT", "COLLATE", "CHARACTER", "CHARSET", "COMMENT", "READ", "UPGRADE"});
            out.objects.push_back(unnamed ? TObjectName{} : name(k + 1));
        } else {
            out.kind = TKind::None;
        }
    } else if (first == "DROP") {
        out.verb = TVerb::Drop;
        const std::size_t k = s.Skip(1, {"TEMPORARY"});
        out.temporary = k != 1;
        out.kind = kindOf(w(k));
        const std::size_t i = s.SkipIf(k + 1, true);
        switch (out.kind) {
            case TKind::Table: case TKind::View: case TKind::Sequence: list(i); break;
            case TKind::Database: case TKind::Procedure: case TKind::Function: case TKind::Trigger:
                out.objects.push_back(name(i));
                break;
            case TKind::Index: out.on = name(s.Find(i, {"ON"}, 8) + 1); break;
            case TKind::Event: break;
            default: out.kind = TKind::None; break;
        }
    } else if (first == "CREATE") {
        out.verb = TVerb::Create;
        out.orReplace = w(1) == "OR" && w(2) == "REPLACE";
        // Behind the definer, the algorithm, AGGREGATE and the like.
        const std::size_t k = s.Find(1, {"TABLE", "VIEW", "PROCEDURE", "FUNCTION", "TRIGGER", "DATABASE", "SCHEMA",
                                         "SEQUENCE", "INDEX", "EVENT", "TEMPORARY"}, 16);
        out.kind = kindOf(w(k));
        const std::size_t i = s.SkipIf(k + 1, false);
        switch (out.kind) {
            case TKind::View: {
                std::size_t after = n;
                out.objects.push_back(name(i, &after));
                ViewReads(s, n, after, out);
                break;
            }
            case TKind::Table: {
                std::size_t after = n;
                out.objects.push_back(name(i, &after));
                TableColumns(s, n, after, out);
                break;
            }
            case TKind::Sequence: case TKind::Database:
            case TKind::Procedure: case TKind::Function:
                out.objects.push_back(name(i));
                break;
            case TKind::Trigger: {
                std::size_t after = n;
                out.objects.push_back(name(i, &after));
                out.on = name(s.Find(after, {"ON"}, 8) + 1);
                break;
            }
            case TKind::Index: out.on = name(s.Find(i, {"ON"}, 8) + 1); break;
            default: break;
        }
    }
    return out;
}

}  // namespace restore
