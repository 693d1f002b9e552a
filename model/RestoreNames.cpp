#include "model/RestoreNames.h"

#include <set>
#include <string>

#include "model/RestoreStatement.h"

namespace restore {

namespace {

// What a bracket level of the statement reads at the moment.
enum class TClause : std::uint8_t {
    Other,
    Select,  // a select list
    Tables,  // a table list (FROM, JOIN, an UPDATE's or a DELETE's tables)
    Cond,    // a condition (WHERE, HAVING, a join's ON)
    Assign,  // SET and ON DUPLICATE KEY UPDATE lists
    By,      // GROUP BY, ORDER BY, PARTITION BY lists
    Args,    // a bracket of values: a function's arguments, a list, a definition
};

struct TLevel {
    TClause clause = TClause::Other;
    bool tables = false;   // a table list is open here: a comma adds a table
    int cases = 0;         // CASE expressions open here (their THEN and ELSE take values)
    bool derived = false;  // opened where a table goes: an alias may follow its ")"
};

bool Any(const std::string& w, std::initializer_list<std::string_view> words) {
    for (std::string_view x : words)
        if (w == x) return true;
    return false;
}

class TWalk {
public:
    TWalk(const TStatement& s, bool trigger) : s_(s), table_(s.Count(), false), expr_(s.Count(), false) {
        if (trigger) {
            declared_.insert("NEW");
            declared_.insert("OLD");
        }
    }

    std::vector<TQualifiedName> Run() {
        Reset();
        for (std::size_t i = 0; i < s_.Count(); ++i) {
            if (s_.Qualifier(i)) {
                table_[i] = expectTable_;
                expr_[i] = !expectTable_ && i > 0 && ExpressionAfter(i - 1);
            }
            i = Take(i);
        }
        std::vector<TQualifiedName> names;
        for (std::size_t i = 0; i < s_.Count(); ++i) {
            if (!s_.Qualifier(i)) continue;
            const bool three = s_.IsChar(i + 3, '.') && (s_.IsName(i + 4) || s_.IsStar(i + 4));
            const bool call = s_.IsChar(s_.After(i), '(');
            TQualifiedName q;
            q.at = i;
            if (!three && OfATable(i)) {
                q.database = false;
                names.push_back(q);
                continue;
            }
            // Where no expression stands, a qualifier names a database whether or not the
            // server lists it: the restoring account may not see it, or it may come later.
            q.definite = three || call || table_[i] || !expr_[i];
            q.database = q.definite || !declared_.count(Upper(s_.Name(i)));
            names.push_back(q);
        }
        return names;
    }

private:
    TLevel& Top() { return levels_.back(); }

    // The two-part name at i is a table's (or a variable's) and its first part no
    // database: "t.*" (every column of t, or t in a DELETE's list), a column's type taken
    // from it ("TYPE OF t.c", "t.c%TYPE"), a field of a variable assigned ("r.f := 1").
    bool OfATable(std::size_t i) const {
        const std::size_t after = s_.After(i);
        if (s_.IsStar(i + 2)) return true;
        if (i >= 2 && s_.Is(i - 1, "OF") && s_.Is(i - 2, "TYPE") && !s_.Is(i - 3, "ROW")) return true;
        if (s_.At(after) == "%" && s_.Is(after + 1, "TYPE")) return true;
        return s_.IsChar(after, ':') && s_.At(after + 1) == "=";
    }

    void Reset() {
        levels_.assign(1, TLevel{});
        expectTable_ = expectAlias_ = false;
        start_ = true;
    }

    // A name that begins just behind the token at j stands where an expression goes, so
    // that "x.y" there is a column of a table or alias x. Only forms that can never be
    // followed by a table, a routine or a sequence say so.
    bool ExpressionAfter(std::size_t j) {
        const TLevel& top = levels_.back();
        const std::uint8_t kind = s_.Kind(j);
        // ":" before a name is a bound variable's (":NEW.x" of a trigger).
        if (kind == TokenKind::Operator || kind == '^' || kind == ':') return true;
        if (kind == '(') return top.clause == TClause::Args;
        if (kind == ',')
            return top.clause == TClause::Select || top.clause == TClause::Assign || top.clause == TClause::By ||
                   top.clause == TClause::Args;
        const std::string w = s_.Word(j);
        if (w.empty()) return false;
        if (Any(w, {"SELECT", "DISTINCT", "DISTINCTROW", "WHERE", "HAVING", "AND", "OR", "XOR", "NOT", "WHEN", "CASE",
                    "RETURN", "WHILE", "UNTIL", "IF", "ELSEIF", "DIV", "MOD", "BETWEEN", "IS", "REGEXP", "RLIKE",
                    "INTERVAL", "SET", "BY", "RETURNING", "BINARY", "ESCAPE", "DEFAULT", "ALL", "HIGH_PRIORITY",
                    "SQL_CALC_FOUND_ROWS", "SQL_NO_CACHE", "SQL_CACHE", "SQL_BUFFER_RESULT", "SQL_SMALL_RESULT",
                    "SQL_BIG_RESULT"}))
            return true;
        if (w == "STRAIGHT_JOIN") return top.clause == TClause::Select;  // a select option
        // A comparison, but for the table a CREATE TABLE copies ("t LIKE x", "t (LIKE x)").
        if (w == "LIKE") return !CopiedTable(j);
        // In a CASE expression; in a body they also begin statements.
        if (w == "THEN" || w == "ELSE") return top.cases > 0;
        if (w == "ON") return top.tables;                 // a join's condition
        if (w == "FROM") return top.clause == TClause::Args;  // EXTRACT(x FROM y), TRIM(... FROM y)
        if (w == "UPDATE") return s_.Is(j - 1, "KEY");    // ON DUPLICATE KEY UPDATE
        return false;
    }

    // The LIKE at j names the table a CREATE TABLE copies.
    bool CopiedTable(std::size_t j) const {
        if (j > 0 && s_.IsChar(j - 1, '(')) --j;
        std::size_t k = j;
        while (k >= 3 && s_.IsChar(k - 2, '.') && s_.IsName(k - 1) && s_.IsName(k - 3)) k -= 2;
        return k >= 2 && s_.IsName(k - 1) && (s_.Is(k - 2, "TABLE") || s_.Is(k - 2, "EXISTS"));
    }

    void Declare(std::size_t i) { declared_.insert(Upper(s_.Name(i))); }

    // Reads the token at i; returns the last token taken (the parts of a name go with it).
    std::size_t Take(std::size_t i) {
        const bool start = start_;
        start_ = false;
        const std::uint8_t kind = s_.Kind(i);
        if (kind == TokenKind::StatementEnd) {  // between the statements of a body
            Reset();
            return i;
        }
        if (kind == '(') {
            const std::string before = i > 0 ? s_.Word(i - 1) : std::string();
            if (Any(before, {"NEXTVAL", "LASTVAL", "SETVAL"})) {
                levels_.push_back({TClause::Args});
                expectTable_ = true;  // the sequence
            } else if (expectTable_) {
                levels_.push_back({TClause::Tables, true, 0, true});  // a derived table or a bracketed join
            } else {
                levels_.push_back({TClause::Args});
            }
            expectAlias_ = false;
            return i;
        }
        if (kind == ')') {
            const bool derived = Top().derived;
            if (levels_.size() > 1) levels_.pop_back();
            expectTable_ = false;
            expectAlias_ = derived;
            return i;
        }
        if (kind == ',') {
            TLevel& top = Top();
            expectTable_ = top.tables && (top.clause == TClause::Tables || top.clause == TClause::Cond);
            if (expectTable_) top.clause = TClause::Tables;
            expectAlias_ = false;
            return i;
        }
        if (kind == '@') {
            // A variable's name may hold dots ("@a.b"): none of it is qualified.
            std::size_t j = i;
            while (s_.IsChar(j + 1, '@')) ++j;
            expectTable_ = expectAlias_ = false;
            return s_.IsName(j + 1) ? s_.After(j + 1) - 1 : j;
        }
        if (!s_.IsName(i)) {
            expectTable_ = expectAlias_ = false;
            return i;
        }
        const std::string w = s_.Word(i);
        if (!w.empty() && Keyword(w, i, start)) return i;
        if (expectTable_) {
            const std::size_t last = s_.After(i) - 1;
            declared_.insert(Upper(s_.Name(last)));
            expectTable_ = false;
            expectAlias_ = true;
            return last;
        }
        if (expectAlias_) {
            Declare(i);
            expectAlias_ = false;
            return i;
        }
        // A common table expression: "name AS (".
        if (s_.Is(i + 1, "AS") && s_.IsChar(i + 2, '(')) Declare(i);
        return s_.After(i) - 1;
    }

    // The words that change what the names behind them are; false for any other word.
    bool Keyword(const std::string& w, std::size_t i, bool start) {
        TLevel& top = Top();
        const std::string before = i > 0 ? s_.Word(i - 1) : std::string();
        // Where a body's statements begin.
        if (Any(w, {"BEGIN", "DO", "LOOP", "REPEAT"}) || ((w == "THEN" || w == "ELSE") && top.cases == 0)) {
            Reset();
            return true;
        }
        // Words that may stand between a table's keyword and the table.
        if (expectTable_ && Any(w, {"IF", "NOT", "EXISTS", "LATERAL", "LOW_PRIORITY", "HIGH_PRIORITY", "DELAYED",
                                    "IGNORE", "QUICK", "TEMPORARY", "ONLINE", "OR", "REPLACE", "INTO"}))
            return true;
        if (w == "AS" && expectAlias_) return true;
        // A table's partitions, between it and its alias.
        if (w == "PARTITION" && s_.IsChar(i + 1, '(') && expectAlias_) return true;
        bool table = false;  // a table (or a routine, a sequence) follows
        if (w == "SELECT") {
            top.clause = TClause::Select;
            top.tables = false;
        } else if (w == "RETURNING") {
            top.clause = TClause::Select;
            top.tables = false;
        } else if (w == "FROM") {
            if (top.clause == TClause::Args) return true;
            top.clause = TClause::Tables;
            top.tables = table = true;
        } else if (w == "STRAIGHT_JOIN" && (before == "SELECT" || before == "ALL" || before == "DISTINCT" ||
                                             before == "DISTINCTROW" || before == "HIGH_PRIORITY")) {
            // A select option: the select list follows.
        } else if (w == "JOIN" || w == "STRAIGHT_JOIN" || w == "TABLE" || w == "TABLES") {
            top.clause = TClause::Tables;
            top.tables = table = true;
        } else if (w == "UPDATE" || w == "DELETE" || w == "INSERT" || w == "REPLACE") {
            if (w == "UPDATE" && before == "KEY") {
                top.clause = TClause::Assign;
                top.tables = false;
            } else if (Any(before, {"BEFORE", "AFTER", "ON", "FOR", "OR"}) || s_.IsChar(i + 1, '(')) {
                // A trigger's event, a foreign key's action, FOR UPDATE, CREATE OR REPLACE,
                // the functions INSERT() and REPLACE().
            } else {
                top.clause = w == "UPDATE" || w == "DELETE" ? TClause::Tables : TClause::Other;
                top.tables = top.clause == TClause::Tables;
                table = true;
            }
        } else if (w == "ON") {
            if (top.tables) top.clause = TClause::Cond;
            else table = true;  // a trigger's, an index's table
        } else if (w == "USING") {
            if (!s_.IsChar(i + 1, '(') && top.tables) {
                top.clause = TClause::Tables;
                table = true;
            }
        } else if (w == "WHERE" || w == "HAVING") {
            top.clause = TClause::Cond;
            top.tables = false;
        } else if ((w == "GROUP" || w == "ORDER" || w == "PARTITION") && s_.Is(i + 1, "BY")) {
            top.clause = TClause::By;
            top.tables = false;
        } else if (Any(w, {"LIMIT", "VALUES", "VALUE", "UNION", "EXCEPT", "INTERSECT", "WINDOW"})) {
            top.clause = TClause::Other;
            top.tables = false;
        } else if (w == "SET") {
            if (before != "CHARACTER") {
                top.clause = TClause::Assign;
                top.tables = false;
            }
        } else if (w == "FOR") {
            table = before == "VALUE";  // NEXT VALUE FOR, PREVIOUS VALUE FOR
        } else if (w == "CASE") {
            if (!start) ++top.cases;
        } else if (w == "END") {
            if (top.cases > 0) --top.cases;
        } else if (Any(w, {"INTO", "TRUNCATE", "CALL", "REFERENCES", "TO", "RENAME", "HANDLER", "VIEW", "TRIGGER",
                           "PROCEDURE", "FUNCTION", "SEQUENCE", "FOLLOWS", "PRECEDES"})) {
            table = true;
        } else {
            return false;
        }
        expectTable_ = table;
        expectAlias_ = false;
        return true;
    }

    const TStatement& s_;
    std::vector<TLevel> levels_;
    bool expectTable_ = false;  // a table, a routine or a sequence is next
    bool expectAlias_ = false;  // a table was named: a name next is its alias
    bool start_ = true;         // at the start of a statement
    std::set<std::string> declared_;
    std::vector<bool> table_, expr_;
};

}  // namespace

std::vector<TQualifiedName> QualifiedNames(const TStatement& s, bool trigger) {
    // Most statements of a backup (its rows) hold no qualified name: no walk for them.
    bool any = false;
    for (std::size_t i = 1; i + 1 < s.Count() && !any; ++i) any = s.IsChar(i, '.') && s.Qualifier(i - 1);
    if (!any) return {};
    return TWalk(s, trigger).Run();
}

}  // namespace restore
