#include "model/StatementObjects.h"

#include <exception>
#include <initializer_list>
#include <set>
#include <string_view>

#include "client/MySQLParser.h"

namespace restore {

namespace {

bool OneOf(const std::string& word, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (word == w) return true;
    return false;
}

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

// Words of an expression that name no column: operators, literals, the words of the
// functions that take keywords (EXTRACT(YEAR FROM ...), TRIM(LEADING ...), MATCH ...
// AGAINST (... IN BOOLEAN MODE)), units, window frames, WITH ROLLUP, MEMBER OF (...). A bare word outside this list is
// read as a column (one the reading cannot place makes it read every table whole).
bool ExpressionWord(const std::string& word) {
    static const std::set<std::string, std::less<>> words = {
        "ALL", "AND", "ANY", "AS", "ASC", "BETWEEN", "BINARY", "BOOLEAN", "BOTH", "BY", "CASE", "COLLATE", "CURRENT",
        "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "DEFAULT", "DESC",
        "DISTINCT", "DISTINCTROW", "DIV", "ELSE", "END", "ESCAPE", "EXCLUDE", "EXPANSION", "FALSE", "FOLLOWING", "FOR",
        "FROM", "GROUP", "IN", "INTERVAL", "IS", "LANGUAGE", "LEADING", "LIKE", "LOCALTIME", "LOCALTIMESTAMP", "MODE",
        "MOD", "NATURAL", "NOT", "NULL", "NULLS", "OR", "ORDER", "OTHERS", "OVER", "PARTITION", "PRECEDING", "QUERY",
        "RANGE", "REGEXP", "RLIKE", "ROW", "ROWS", "SEPARATOR", "SOME", "SOUNDS", "THEN", "TIES", "TRAILING", "TRUE",
        "UNBOUNDED", "UNKNOWN", "USING", "UTC_DATE", "UTC_TIME", "UTC_TIMESTAMP", "WHEN", "WITH", "XOR", "SIGNED",
        "UNSIGNED", "INTEGER", "INT", "DECIMAL", "DOUBLE", "PRECISION", "FLOAT", "CHAR", "CHARACTER", "CHARSET", "SET",
        "DATE", "TIME", "DATETIME", "TIMESTAMP", "JSON", "NCHAR", "ASCII", "UNICODE", "SELECT", "WHERE", "HAVING",
        "LIMIT", "OFFSET", "WINDOW", "FETCH", "NEXT", "ONLY", "FIRST", "LAST", "EXISTS", "ARRAY", "ROLLUP", "MEMBER",
        "MICROSECOND", "SECOND", "MINUTE", "HOUR", "DAY", "WEEK", "MONTH", "QUARTER", "YEAR", "SECOND_MICROSECOND",
        "MINUTE_MICROSECOND", "MINUTE_SECOND", "HOUR_MICROSECOND", "HOUR_SECOND", "HOUR_MINUTE", "DAY_MICROSECOND",
        "DAY_SECOND", "DAY_MINUTE", "DAY_HOUR", "YEAR_MONTH"};
    return words.count(word) > 0;
}

// The words that end a table reference where an alias could stand.
bool JoinOrClauseWord(const std::string& word) {
    return OneOf(word, {"ON", "USING", "JOIN", "INNER", "CROSS", "LEFT", "RIGHT", "OUTER", "NATURAL", "FULL",
                        "STRAIGHT_JOIN", "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "WINDOW", "UNION", "EXCEPT",
                        "INTERSECT", "FOR", "USE", "IGNORE", "FORCE", "PARTITION", "INTO", "LOCK", "PROCEDURE",
                        "RETURNING", "OFFSET", "FETCH"});
}

bool SameColumn(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// What a view's query reads, read the way the server checks it when it makes the view:
// the query blocks with their FROM lists (the names they give their tables), the common
// table expressions that stand for tables, and every column named, placed on the table it
// is of. Where the reading cannot follow the query it says so (unsure), and every table is
// then read whole.
class TViewReader {
public:
    TViewReader(const TStatement& s, std::size_t n) : s_(s), n_(n) {}

    // The query from body (its first token) to n.
    void Read(std::size_t body, std::vector<TViewRead>& out) {
        Query(body, n_, nullptr, true);
        if (unsure_)
            for (TViewRead& r : reads_) r.whole = true;
        out = std::move(reads_);
    }

private:
    enum class TRole { Selected, Used };
    struct TSource {
        std::string alias;  // the name the query gives it (a table's own where it gives none)
        int read = -1;      // the table's or view's entry in reads_; -1: a derived table, a
                            // common table expression or a table function
        std::string database;
    };
    struct TScope {
        TScope* parent = nullptr;
        std::vector<TSource> sources;
        std::vector<std::string> ctes;     // the common table expressions a WITH names
        std::vector<std::string> aliases;  // the names of the select list's items
        bool top = false;
        bool results = false;  // a bare name names one of the query's results (a union's ORDER BY)
    };

    // The ")" that closes the "(" at open; n_ when none does.
    std::size_t Close(std::size_t open) const {
        int depth = 0;
        for (std::size_t i = open; i < n_; ++i) {
            if (s_.IsChar(i, '(')) ++depth;
            else if (s_.IsChar(i, ')') && --depth == 0) return i;
        }
        return n_;
    }
    // A query begins at i (behind a few "(": each further one is looked at on its own).
    bool QueryStart(std::size_t i) const {
        for (int k = 0; k < 8 && s_.IsChar(i, '('); ++k) ++i;
        return s_.Is(i, "SELECT") || s_.Is(i, "WITH") || s_.Is(i, "VALUES");
    }
    bool Cte(const std::string& name, const TScope* scope) const {
        for (; scope; scope = scope->parent)
            for (const std::string& c : scope->ctes)
                if (c == name) return true;
        return false;
    }

    int AddRead(const TObjectName& table, bool top) {
        for (std::size_t i = 0; i < reads_.size(); ++i)
            if (reads_[i].table == table) {
                (top ? reads_[i].top : reads_[i].inner) = true;
                return int(i);
            }
        TViewRead read;
        read.table = table;
        (top ? read.top : read.inner) = true;
        reads_.push_back(std::move(read));
        return int(reads_.size() - 1);
    }
    void AddColumn(int read, const std::string& column, TRole role) {
        std::vector<std::string>& list = role == TRole::Selected ? reads_[read].selected : reads_[read].used;
        for (const std::string& c : list)
            if (SameColumn(c, column)) return;
        list.push_back(column);
    }

    // A query expression from i to end: a WITH, then query blocks joined by UNION,
    // EXCEPT or INTERSECT, each a SELECT, a VALUES list or a query in brackets.
    void Query(std::size_t i, std::size_t end, TScope* parent, bool top) {
        const TDeeper deeper(*this);
        if (depth_ > kMaxDepth) return TooDeep();
        TScope with;
        with.parent = parent;
        TScope* outer = parent;
        if (s_.Is(i, "WITH")) {
            outer = &with;
            const bool recursive = s_.Is(i + 1, "RECURSIVE");
            i += recursive ? 2 : 1;
            for (;;) {
                if (i >= end || !s_.IsName(i)) return Unsure();
                const std::string name = s_.Name(i++);
                if (recursive) with.ctes.push_back(name);
                if (s_.IsChar(i, '(')) i = Close(i) + 1;
                if (!s_.Is(i, "AS") || !s_.IsChar(i + 1, '(')) return Unsure();
                const std::size_t close = Close(i + 1);
                if (close >= end) return Unsure();
                Query(i + 2, close, &with, false);
                if (!recursive) with.ctes.push_back(name);
                i = close + 1;
                if (!s_.IsChar(i, ',')) break;
                ++i;
            }
        }
        for (;;) {
            if (i >= end) return Unsure();
            if (s_.Is(i, "SELECT")) {
                i = Block(i, end, outer, top);
            } else if (s_.IsChar(i, '(')) {
                const std::size_t close = Close(i);
                if (close >= end) return Unsure();
                Query(i + 1, close, outer, top);
                i = close + 1;
            } else if (s_.Is(i, "VALUES")) {
                // Rows of values up to the next part: none of them names a table's column.
                std::size_t k = i + 1;
                for (int depth = 0; k < end; ++k) {
                    if (s_.IsChar(k, '(')) ++depth;
                    else if (s_.IsChar(k, ')')) --depth;
                    else if (depth == 0 && OneOf(s_.Word(k), {"UNION", "EXCEPT", "INTERSECT", "ORDER", "LIMIT"})) break;
                }
                TScope none;
                none.parent = outer;
                Expression(i + 1, k, none, TRole::Used, false);
                i = k;
            } else {
                return Unsure();
            }
            if (!OneOf(s_.Word(i), {"UNION", "EXCEPT", "INTERSECT"})) break;
            ++i;
            if (s_.Is(i, "ALL") || s_.Is(i, "DISTINCT")) ++i;
        }
        // The order and limit of a whole expression after a query in brackets name its
        // results only.
        if (i < end) {
            TScope none;
            none.parent = outer;
            none.results = true;
            Expression(i, end, none, TRole::Used, true);
        }
    }

    // One SELECT from i (its SELECT) up to end or the UNION, EXCEPT or INTERSECT that
    // ends it; returns where it ends.
    std::size_t Block(std::size_t i, std::size_t end, TScope* parent, bool top) {
        TScope scope;
        scope.parent = parent;
        scope.top = top;
        std::size_t from = end, stop = end, rest = end;
        for (std::size_t k = i + 1, depth = 0; k < end; ++k) {
            if (s_.IsChar(k, '(')) {
                ++depth;
                continue;
            }
            if (s_.IsChar(k, ')')) {
                if (depth > 0) --depth;
                continue;
            }
            if (depth > 0) continue;
            const std::string word = s_.Word(k);
            if (OneOf(word, {"UNION", "EXCEPT", "INTERSECT"})) {
                stop = k;
                break;
            }
            if (word == "FROM" && from == end && rest == end) {
                from = k;
                continue;
            }
            // A table's FOR SYSTEM_TIME belongs to the FROM list.
            if (rest == end && OneOf(word, {"WHERE", "GROUP", "HAVING", "WINDOW", "ORDER", "LIMIT", "INTO", "LOCK",
                                            "PROCEDURE", "FETCH", "OFFSET"}))
                rest = k;
            if (rest == end && word == "FOR" && !s_.Is(k + 1, "SYSTEM_TIME")) rest = k;
        }
        if (rest > stop) rest = stop;
        if (from < rest) FromList(from + 1, rest, scope);
        SelectList(i + 1, std::min(from, rest), scope);
        Expression(rest, stop, scope, TRole::Used, true);
        return stop;
    }

    void SelectList(std::size_t a, std::size_t b, TScope& scope) {
        while (a < b && OneOf(s_.Word(a), {"ALL", "DISTINCT", "DISTINCTROW", "HIGH_PRIORITY", "STRAIGHT_JOIN",
                                           "SQL_SMALL_RESULT", "SQL_BIG_RESULT", "SQL_BUFFER_RESULT", "SQL_CACHE",
                                           "SQL_NO_CACHE", "SQL_CALC_FOUND_ROWS"}))
            ++a;
        const TRole role = scope.top ? TRole::Selected : TRole::Used;
        for (std::size_t p = a; p < b;) {
            std::size_t q = p;
            for (int depth = 0; q < b; ++q) {
                if (s_.IsChar(q, '(')) ++depth;
                else if (s_.IsChar(q, ')')) --depth;
                else if (depth == 0 && s_.IsChar(q, ',')) break;
            }
            // Its name: AS name, or a name behind a bracket, a name in backquotes or a literal.
            std::size_t itemEnd = q;
            if (q >= p + 3 && s_.Is(q - 2, "AS") && (s_.IsName(q - 1) || s_.IsString(q - 1))) {
                scope.aliases.push_back(s_.IsName(q - 1) ? s_.Name(q - 1) : s_.Value(q - 1));
                itemEnd = q - 2;
            } else if (q >= p + 2 && s_.IsName(q - 1) && !s_.IsChar(q - 2, '.') &&
                       (s_.IsChar(q - 2, ')') || s_.IsString(q - 2) || s_.Kind(q - 2) == TokenKind::Integer ||
                        s_.Kind(q - 2) == TokenKind::Float ||
                        (s_.IsName(q - 2) && s_.Word(q - 2).empty()))) {
                scope.aliases.push_back(s_.Name(q - 1));
                itemEnd = q - 1;
            }
            if (s_.IsStar(p) && p + 1 == itemEnd) {
                Star(scope, {}, role);
            } else if (s_.IsName(p) && s_.After(p) == itemEnd && !s_.IsChar(itemEnd, '(') &&
                       (!s_.Word(p).empty() ? !ExpressionWord(s_.Word(p)) || s_.Qualifier(p) : true)) {
                Column(p, scope, role, false);
            } else {
                Expression(p, itemEnd, scope, TRole::Used, false);
            }
            p = q < b ? q + 1 : q;
        }
    }

    // Every column of the tables named (by alias), or of every table of the block.
    void Star(TScope& scope, const std::string& alias, TRole role) {
        bool found = alias.empty();
        for (TScope* at = &scope; at && !(found && !alias.empty()); at = alias.empty() ? nullptr : at->parent)
            for (const TSource& source : at->sources) {
                if (!alias.empty() && source.alias != alias) continue;
                found = true;
                // A derived table's or expression's columns are its query's.
                if (source.read < 0) continue;
                if (role == TRole::Selected) reads_[source.read].selectedAll = true;
                else reads_[source.read].whole = true;
            }
        if (!found) Unsure();
    }

    // The FROM list from a to b: table references apart by commas, each a table, a
    // derived table, a table function or references in brackets, joined by JOINs with
    // their conditions.
    void FromList(std::size_t a, std::size_t b, TScope& scope) {
        const TDeeper deeper(*this);
        if (depth_ > kMaxDepth) return TooDeep();
        bool expect = true, natural = false;
        std::size_t chain = scope.sources.size();  // the first source of the references being joined
        for (std::size_t i = a; i < b;) {
            if (s_.IsChar(i, ',')) {
                ++i;
                expect = true;
                chain = scope.sources.size();
                continue;
            }
            const std::string word = s_.Word(i);
            if (word == "JOIN" || word == "STRAIGHT_JOIN") {
                ++i;
                expect = true;
                continue;
            }
            if (OneOf(word, {"INNER", "CROSS", "LEFT", "RIGHT", "OUTER", "FULL", "NATURAL"})) {
                natural = natural || word == "NATURAL";
                ++i;
                continue;
            }
            if (word == "ON") {
                std::size_t e = i + 1;
                for (int depth = 0; e < b; ++e) {
                    if (s_.IsChar(e, '(')) ++depth;
                    else if (s_.IsChar(e, ')')) --depth;
                    else if (depth == 0 && (s_.IsChar(e, ',') ||
                                            OneOf(s_.Word(e), {"JOIN", "STRAIGHT_JOIN", "INNER", "CROSS", "LEFT",
                                                               "RIGHT", "NATURAL", "FULL"})))
                        break;
                }
                Expression(i + 1, e, scope, TRole::Used, false);
                i = e;
                continue;
            }
            if (word == "USING") {
                // Columns of the tables on both sides, which the server reads.
                if (!s_.IsChar(i + 1, '(')) return Unsure();
                const std::size_t close = Close(i + 1);
                for (std::size_t k = i + 2; k < close && k < b; ++k)
                    if (s_.IsName(k))
                        for (std::size_t j = chain; j < scope.sources.size(); ++j)
                            if (scope.sources[j].read >= 0) AddColumn(scope.sources[j].read, s_.Name(k), TRole::Used);
                i = close + 1;
                continue;
            }
            if (OneOf(word, {"USE", "IGNORE", "FORCE"})) {
                // An index hint: index names.
                std::size_t k = i + 1;
                while (k < b && !s_.IsChar(k, '(')) ++k;
                i = k < b ? Close(k) + 1 : b;
                continue;
            }
            if (!expect) {
                Unsure();
                ++i;
                continue;
            }
            expect = false;
            i = TableFactor(i, b, scope);
            if (natural) {
                // The columns both sides hold: not named.
                for (std::size_t j = chain; j < scope.sources.size(); ++j)
                    if (scope.sources[j].read >= 0) reads_[scope.sources[j].read].whole = true;
                natural = false;
            }
        }
    }

    // One table reference at i; returns where it ends.
    std::size_t TableFactor(std::size_t i, std::size_t b, TScope& scope) {
        auto alias = [&](std::size_t j, std::string& name) {
            if (s_.Is(j, "AS") && s_.IsName(j + 1)) {
                name = s_.Name(j + 1);
                return j + 2;
            }
            if (s_.IsName(j) && !JoinOrClauseWord(s_.Word(j))) {
                name = s_.Name(j);
                return j + 1;
            }
            return j;
        };
        if (s_.IsChar(i, '(') || s_.Is(i, "LATERAL")) {
            const bool lateral = s_.Is(i, "LATERAL");
            if (lateral) ++i;
            const std::size_t close = Close(i);
            if (close >= b) {
                Unsure();
                return b;
            }
            if (QueryStart(i + 1)) {
                // A derived table: its own query, which sees the tables around this one's
                // query only (a lateral one also those before it).
                Query(i + 1, close, lateral ? &scope : scope.parent, false);
                TSource source;
                std::size_t j = alias(close + 1, source.alias);
                if (s_.IsChar(j, '(')) j = Close(j) + 1;
                scope.sources.push_back(source);
                return j;
            }
            // References in brackets, joined among themselves.
            FromList(i + 1, close, scope);
            return close + 1;
        }
        if (s_.Is(i, "DUAL")) return i + 1;
        if (!s_.IsName(i)) {
            reads_.push_back(TViewRead{});
            Unsure();
            return i + 1;
        }
        std::size_t j = s_.After(i);
        if (s_.IsChar(j, '(')) {
            // A table function (JSON_TABLE): its arguments may read the tables before it.
            const std::size_t close = Close(j);
            Expression(j + 1, std::min(close, b), scope, TRole::Used, false);
            TSource source;
            j = alias(close + 1, source.alias);
            scope.sources.push_back(source);
            return j;
        }
        const TObjectName table = NameAt(s_, i);
        if (j != i + 1 && j != i + 3) Unsure();
        TSource source;
        source.alias = table.name;
        source.database = table.database;
        // A common table expression of this query or one around it stands for a table of
        // its name.
        if (!(table.database.empty() && Cte(table.name, &scope))) source.read = AddRead(table, scope.top);
        if (s_.Is(j, "PARTITION") && s_.IsChar(j + 1, '(')) j = Close(j + 1) + 1;
        if (s_.Is(j, "FOR") && s_.Is(j + 1, "SYSTEM_TIME")) {
            // A period of a versioned table: read as a whole.
            Unsure();
            while (j < b && !s_.IsChar(j, ',') && !JoinOrClauseWord(s_.Word(j))) ++j;
        }
        j = alias(j, source.alias);
        scope.sources.push_back(source);
        return j;
    }

    // The column named at i (c, t.c or db.t.c), placed on its table: the source of its
    // alias in this block or one around it. A column of a derived table or a common table
    // expression is one of its query's. A name this reading cannot place makes it unsure.
    void Column(std::size_t i, TScope& scope, TRole role, bool aliasesVisible) {
        std::vector<std::string> parts{s_.Name(i)};
        std::size_t k = i;
        while (s_.IsChar(k + 1, '.') && (s_.IsName(k + 2) || s_.IsStar(k + 2))) {
            parts.push_back(s_.IsStar(k + 2) ? std::string("*") : s_.Name(k + 2));
            k += 2;
        }
        if (parts.size() > 3) return Unsure();
        if (parts.size() >= 2 && parts.back() == "*") {
            if (parts.size() != 2) return Unsure();
            return Star(scope, parts[0], role);
        }
        if (parts.size() == 1) {
            if (scope.results) return;
            // A name of the select list (HAVING, ORDER BY, GROUP BY name its results).
            if (aliasesVisible)
                for (const std::string& a : scope.aliases)
                    if (SameColumn(a, parts[0])) return;
            // The block's one table; one of a block inside another may also be of the
            // tables around it.
            if (scope.sources.size() != 1) return Unsure();
            const TSource& only = scope.sources.front();
            if (only.read < 0) return;
            AddColumn(only.read, parts[0], role);
            for (TScope* at = scope.parent; at; at = at->parent)
                for (const TSource& source : at->sources)
                    if (source.read >= 0) AddColumn(source.read, parts[0], TRole::Used);
            return;
        }
        const std::string& qualifier = parts[parts.size() - 2];
        const std::string database = parts.size() == 3 ? parts[0] : std::string();
        for (const bool exact : {true, false})
            for (TScope* at = &scope; at; at = at->parent)
                for (const TSource& source : at->sources) {
                    if (exact ? source.alias != qualifier : !SameColumn(source.alias, qualifier)) continue;
                    if (!database.empty() && !source.database.empty() && source.database != database) continue;
                    if (!database.empty() && source.read < 0) continue;
                    if (!exact) Unsure();
                    if (source.read >= 0) AddColumn(source.read, parts.back(), role);
                    return;
                }
        Unsure();
    }

    // The columns, subqueries and functions of an expression (or several: a condition, a
    // GROUP BY list, ...) from a to b.
    void Expression(std::size_t a, std::size_t b, TScope& scope, TRole role, bool aliasesVisible) {
        for (std::size_t k = a; k < b;) {
            if (s_.IsChar(k, '(')) {
                if (QueryStart(k + 1)) {
                    const std::size_t close = Close(k);
                    Query(k + 1, std::min(close, b), &scope, false);
                    k = close + 1;
                    continue;
                }
                ++k;
                continue;
            }
            if (!s_.IsName(k)) {
                ++k;
                continue;
            }
            const std::string word = s_.Word(k);
            const std::size_t next = s_.After(k);
            // JSON_TABLE's column definitions, a window's name.
            if (word == "COLUMNS" && s_.IsChar(next, '(')) {
                k = Close(next) + 1;
                continue;
            }
            if (s_.IsChar(next, '(')) {
                // A function: its arguments follow.
                k = next;
                continue;
            }
            const std::string before = k > 0 ? s_.Word(k - 1) : std::string();
            if (OneOf(before, {"OVER", "WINDOW"}) && next == k + 1) {
                k = next;
                continue;
            }
            if (next == k + 1 && !word.empty()) {
                // A keyword, or a word read as one where it stands: a type or a set's name
                // behind AS, COLLATE, CHARSET, CHARACTER SET or a USING in brackets, an
                // introducer or a literal's type before a string.
                if (ExpressionWord(word) || OneOf(before, {"AS", "COLLATE", "CHARSET", "USING"}) ||
                    (before == "SET" && k > 1 && s_.Is(k - 2, "CHARACTER")) || s_.IsString(k + 1)) {
                    ++k;
                    continue;
                }
            } else if (next == k + 1 && before == "AS") {
                // A name given (a window's definition).
                ++k;
                continue;
            }
            Column(k, scope, role, aliasesVisible);
            k = next;
        }
    }

    void Unsure() { unsure_ = true; }
    // What stands deeper is not read: a table there is not known (a right on the whole
    // database stands for it).
    void TooDeep() {
        reads_.push_back(TViewRead{});
        Unsure();
    }

    // Queries and table references in brackets are read to this depth (a text of many
    // thousands would take the reading's stack); deeper, the view is read as reading its
    // tables whole.
    static constexpr int kMaxDepth = 200;
    struct TDeeper {
        explicit TDeeper(TViewReader& r) : r_(r) { ++r_.depth_; }
        ~TDeeper() { --r_.depth_; }
        TDeeper(const TDeeper&) = delete;
        TDeeper& operator=(const TDeeper&) = delete;
        TViewReader& r_;
    };

    const TStatement& s_;
    std::size_t n_;
    std::vector<TViewRead> reads_;
    bool unsure_ = false;
    int depth_ = 0;
};

// What a view's query reads, from just behind the view's name (at) to n.
void ViewReads(const TStatement& s, std::size_t n, std::size_t at, TStatementObjects& out) {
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
    // WITH [CASCADED | LOCAL] CHECK OPTION ends the query.
    if (n >= 3 && s.Is(n - 2, "CHECK") && s.Is(n - 1, "OPTION")) {
        n -= 2;
        if (s.Is(n - 1, "CASCADED") || s.Is(n - 1, "LOCAL")) --n;
        if (s.Is(n - 1, "WITH")) --n;
    }
    if (i >= n || !s.Is(i, "AS")) {
        TViewRead unread;
        unread.whole = true;
        out.reads.push_back(unread);
        return;
    }
    TViewReader(s, n).Read(i + 1, out.reads);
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

std::vector<TObjectName> ViewReadsOf(const std::string& createText, const TScriptSession& session) {
    TStatementSplitter splitter;
    splitter.SetSession(session);
    splitter.SetKeepTokens(true);
    splitter.Append(createText);
    splitter.Append(";");
    splitter.Finish();
    std::string statement;
    std::vector<TObjectName> tables;
    try {
        if (!splitter.Next(statement)) return tables;
    } catch (const std::exception&) {
        return tables;
    }
    const TStatement s(statement, splitter.Tokens(), {session.Server.Version, session.Server.MariaDB},
                       splitter.StatementReading());
    const std::size_t n = s.Count() > 0 && s.IsEnd(s.Count() - 1) ? s.Count() - 1 : s.Count();
    const TStatementObjects read = ObjectsOf(s, n);
    if (read.kind != TStatementObjects::TKind::View) return tables;
    for (const TViewRead& r : read.reads)
        if (r.table.read) tables.push_back(r.table);
    return tables;
}

}  // namespace restore
