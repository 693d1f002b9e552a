/*
 * Converts between a query-builder model and the text of one SELECT, in both directions.
 * BuildSelectSQL writes the model's columns, tables, joins and criteria as SELECT, FROM, INNER or
 * CROSS JOIN and WHERE lines. ParseSelectSQL runs the dialect's tokenizer, then PrepareTokens,
 * which drops comments, glues split tokens and refuses what the builder cannot keep. The Parser
 * then reads raw columns, tables and predicates, any departure throwing a Refusal, and the
 * Resolver maps each raw name to a table index. ClauseWord and OperandWord serve both sides, so
 * the generator backquotes the words that the parser would not accept as bare names.
 */
#include "platform/querybuilder/QueryBuilderSQL.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

// Only ASCII letters change; bytes above 0x7F pass through, so UTF-8 names survive and comparisons
// against the keyword lists stay exact.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// `a``b` -> a`b
std::string Unquote(const std::string& quoted) {
    // The first and last characters are dropped unchecked; PrepareTokens has already refused any
    // quoted name that does not begin and end with a backquote.
    std::string name;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        name += quoted[i];
        // The second backquote of a doubled pair is skipped, so each pair yields one backquote.
        if (quoted[i] == '`') ++i;
    }
    return name;
}

// ---------------------------------------------------------------------------------------
// Words of the statement's grammar

// Words that end a name's place: they never stand as an unquoted alias.
bool ClauseWord(const std::string& upper) {
    // Compared against uppercased text; the generator backquotes these, and the parser refuses
    // them as names and stops a value at them.
    static const std::array<const char*, 38> words = {
        "SELECT", "FROM",    "WHERE",  "AS",     "ON",     "USING",  "JOIN",
        "INNER",  "CROSS",   "LEFT",   "RIGHT",  "FULL",   "OUTER",  "NATURAL",
        "STRAIGHT_JOIN",     "GROUP",  "ORDER",  "LIMIT",  "HAVING", "UNION",
        "INTO",   "FOR",     "LOCK",   "WINDOW", "PROCEDURE",        "PARTITION",
        "USE",    "IGNORE",  "FORCE",  "AND",    "OR",     "XOR",    "NOT",
        "INTERSECT",         "EXCEPT", "OFFSET", "RETURNING",        "DISTINCT"};
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return upper == w; });
}

// Words that stand inside conditions and values but never as a bare name or alias.
bool OperandWord(const std::string& upper) {
    // Unlike ClauseWord these do not end a value in ReadValue, so "x = a IS NULL"-style text stays
    // inside the value it appears in.
    static const std::array<const char*, 28> words = {
        "ALL",    "IS",     "LIKE",  "IN",     "BETWEEN", "REGEXP", "RLIKE",    "SOUNDS",
        "NULL",   "TRUE",  "FALSE",  "INTERVAL", "CASE",  "WHEN",     "THEN",
        "ELSE",   "END",   "BINARY", "EXISTS",  "ESCAPE", "ANY",      "SOME",
        "COLLATE", "DIV",  "MOD",    "OVER",    "WITH",   "DISTINCTROW"};
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return upper == w; });
}

// ---------------------------------------------------------------------------------------
// Generator

std::string BuildPredicate(const TQBCriterion& c, const std::string& column) {
    // Values go in as typed, unquoted; a two-value operator joins them with a lowercase "and",
    // which the parser's case-insensitive IsWord still reads as BETWEEN's AND.
    std::string text = column + " " + QBOperatorText(c.Operator);
    switch (QBOperatorValueCount(c.Operator)) {
    case 0: break;
    case 2: text += " " + c.Value + " and " + c.Value2; break;
    default:
        // The stored value is the list without its parentheses, the same text ReadValue(true)
        // returns when the statement is read back.
        if (c.Operator == TQBOperator::In || c.Operator == TQBOperator::NotIn)
            text += " (" + c.Value + ")";
        else
            text += " " + c.Value;
    }
    return text;
}

}  // namespace

std::string BuildSelectSQL(const TQueryBuilderModel& model, const TQBQuoteName& quoteName) {
    if (model.Tables.empty()) return {};
    // A keyword list that lacks one of the grammar's words would let it through bare, and
    // the statement would not run (nor read back).
    auto quote = [&](const std::string& name) {
        // Without a quoting function the name is written as it stands, and only grammar words get
        // backquotes.
        std::string quoted = quoteName ? quoteName(name) : name;
        // The backquotes are added only when the caller's function left the name unchanged; for
        // example, a column "order" returned as is becomes `order`, while an already quoted result
        // is kept.
        if (quoted == name && (ClauseWord(Upper(name)) || OperandWord(Upper(name))))
            quoted = "`" + name + "`";
        return quoted;
    };
    const int tableCount = static_cast<int>(model.Tables.size());
    // Columns, joins and criteria whose table index is out of range are skipped rather than
    // written.
    auto valid = [&](const TQBFieldRef& ref) { return ref.Table >= 0 && ref.Table < tableCount; };
    // Columns are qualified only when there is more than one table to choose from.
    auto column = [&](const TQBFieldRef& ref) {
        std::string field = quote(ref.Field);
        // With one table the bare field is written; otherwise the table's RefName qualifies it,
        // quoted through the same rules.
        if (tableCount == 1) return field;
        return quote(model.Tables[ref.Table].RefName()) + "." + field;
    };

    std::string sql = "SELECT ";
    std::vector<std::string> items;
    for (const TQBColumn& c : model.Columns) {
        if (!valid(c.Field)) continue;
        if (c.AllFields) {
            // A star column is always qualified, even with a single table, and never carries an
            // alias.
            items.push_back(quote(model.Tables[c.Field.Table].RefName()) + ".*");
            continue;
        }
        std::string item = column(c.Field);
        if (!c.Alias.empty()) item += " AS " + quote(c.Alias);
        items.push_back(std::move(item));
    }
    // With no usable columns the statement still selects everything, so it never reads "SELECT"
    // followed by FROM.
    if (items.empty()) items.emplace_back("*");
    for (std::size_t i = 0; i < items.size(); ++i) sql += (i ? ", " : "") + items[i];

    auto tableText = [&](const TQBTable& t) {
        std::string text = quote(t.Name);
        if (!t.Alias.empty()) text += " AS " + quote(t.Alias);
        return text;
    };
    sql += "\nFROM " + tableText(model.Tables[0]);
    // Each join goes to the ON of the later of its two tables, so every ON refers only to
    // tables named before it; a table joined to none of them is a CROSS JOIN (a comma
    // would bind more loosely than the JOINs around it).
    for (int t = 1; t < tableCount; ++t) {
        std::vector<std::string> conditions;
        for (const TQBJoin& j : model.Joins) {
            // Joins of a table with itself are skipped, as are joins naming a missing table.
            if (!valid(j.Left) || !valid(j.Right) || j.Left.Table == j.Right.Table) continue;
            // For tables a(0), b(1), c(2) and joins a–c and b–c, both joins have maximum index 2.
            // Both go into c's ON, joined by AND, and b, with none of its own, becomes a CROSS
            // JOIN.
            if (std::max(j.Left.Table, j.Right.Table) != t) continue;
            conditions.push_back(column(j.Left) + " = " + column(j.Right));
        }
        if (conditions.empty()) {
            sql += "\nCROSS JOIN " + tableText(model.Tables[t]);
            continue;
        }
        sql += "\nINNER JOIN " + tableText(model.Tables[t]) + " ON ";
        for (std::size_t i = 0; i < conditions.size(); ++i)
            sql += (i ? " AND " : "") + conditions[i];
    }

    bool first = true;
    for (const TQBCriterion& c : model.Criteria) {
        // Criteria that are not Complete are left out entirely, so the first written one takes
        // WHERE and each later one takes AND on its own line.
        if (!valid(c.Field) || !c.Complete()) continue;
        sql += first ? "\nWHERE " : "\n  AND ";
        sql += BuildPredicate(c, column(c.Field));
        first = false;
    }
    return sql;
}

// ---------------------------------------------------------------------------------------
// Parser

namespace {

using Kind = TQBToken::Kind;

// Raised inside the parser only; ParseSelectSQL turns it into a refusal.
struct Refusal {
    // Not derived from std::exception, so ParseSelectSQL's first catch takes exactly the parser's
    // own refusals.
    std::string reason;
};

[[noreturn]] void Refuse(std::string reason) { throw Refusal{std::move(reason)}; }

// A name as the statement wrote it, before the Resolver ties it to a table of the model.
struct RawRef {
    std::string qualifier;  // empty: none written
    std::string field;      // empty with star
    bool star = false;
};

struct RawColumn {
    RawRef ref;
    std::string alias;
};

struct RawTable {
    std::string name, alias;
};

struct RawPredicate {
    RawRef left;
    TQBOperator op = TQBOperator::Equal;
    std::string value, value2;
    // Set only for "=", and only when the value's tokens are exactly one column reference;
    // ParseSelectSQL uses it to tell joins from criteria.
    std::optional<RawRef> valueRef;  // the value is nothing but a column name
};

// Recursive descent over the prepared tokens with a single cursor pos_. Results collect in the
// public vectors, and any departure from the subset throws a Refusal, so a normal return from
// ParseStatement means every token was consumed. ON and WHERE conditions both land in predicates;
// which become joins is decided later.
class Parser {
public:
    explicit Parser(std::vector<TQBToken> tokens) : tokens_(std::move(tokens)) {}

    bool allColumns = false;
    std::vector<RawColumn> columns;
    std::vector<RawTable> tables;
    std::vector<RawPredicate> predicates;

    // The clauses are accepted only in the order SELECT, FROM, optional WHERE; anything after them
    // reaches Unexpected with an empty expectation.
    void ParseStatement() {
        if (!IsWord(Peek(), "SELECT")) Refuse("the statement is not a SELECT");
        ++pos_;
        ParseColumns();
        if (!IsWord(Peek(), "FROM")) Unexpected("FROM");
        ++pos_;
        ParseTables();
        if (IsWord(Peek(), "WHERE")) {
            ++pos_;
            ParseCondition();
        }
        while (Peek().kind == Kind::StatementEnd) ++pos_;
        if (!AtEnd()) Unexpected({});
    }

private:
    static const TQBToken& EndToken() {
        // Returned past the last token so that Peek never indexes out of range; Other tokens are
        // refused by PrepareTokens, so this sentinel matches no word or symbol test.
        static const TQBToken end{Kind::Other, {}, 0, 0};
        return end;
    }
    bool AtEnd() const { return pos_ >= tokens_.size(); }
    const TQBToken& Peek(std::size_t ahead = 0) const {
        return pos_ + ahead < tokens_.size() ? tokens_[pos_ + ahead] : EndToken();
    }
    static bool IsWord(const TQBToken& t, const char* word) {
        return t.kind == Kind::Word && Upper(t.Text) == word;
    }
    static bool IsSymbol(const TQBToken& t, const char* symbol) {
        return t.kind == Kind::Symbol && t.Text == symbol;
    }

    // Picks the most specific reason for the token at the cursor: an early end, an unsupported
    // clause, an outer join, OR or "||", a second statement, and otherwise the token's own text.
    // It always throws.
    [[noreturn]] void Unexpected(const std::string& expected) const {
        if (AtEnd()) Refuse("the statement ends early" + (expected.empty() ? "" : ", " + expected + " is missing"));
        const TQBToken& t = Peek();
        const std::string upper = Upper(t.Text);
        if (t.kind == Kind::Word) {
            if (upper == "GROUP" || upper == "ORDER" || upper == "LIMIT" || upper == "HAVING" ||
                upper == "UNION" || upper == "INTO" || upper == "FOR" || upper == "LOCK" ||
                upper == "WINDOW" || upper == "PROCEDURE" || upper == "INTERSECT" ||
                upper == "EXCEPT" || upper == "OFFSET")
                Refuse("it uses " + upper + ", which the builder does not hold");
            if (upper == "LEFT" || upper == "RIGHT" || upper == "FULL" || upper == "OUTER" ||
                upper == "NATURAL" || upper == "STRAIGHT_JOIN" || upper == "USING")
                Refuse("it uses a join other than an inner join on equal fields");
            if (upper == "OR" || upper == "XOR")
                Refuse("its conditions are not all joined by AND");
        }
        if (IsSymbol(t, "||")) Refuse("its conditions are not all joined by AND");
        if (t.kind == Kind::StatementEnd) Refuse("it holds more than one statement");
        Refuse("\"" + t.Text + "\" is not understood here");
    }

    // An unquoted word is a name unless it is a word of the statement's own grammar. The
    // settings' keyword list is not asked: it holds words (STATUS, DATE, function names)
    // that the server takes as names, and the generator quotes them anyway.
    static bool NameWord(const TQBToken& t) {
        // GROUP, AS, NULL and the like are never names here, which is what lets ReadAlias tell an
        // alias from the next clause.
        return t.kind == Kind::Word && !ClauseWord(Upper(t.Text)) && !OperandWord(Upper(t.Text));
    }
    bool AtName() const {
        const TQBToken& t = Peek();
        if (t.kind == Kind::QuotedName || NameWord(t)) return true;
        // A name beginning with a digit reads as a number glued to a word: 1st_col.
        return t.kind == Kind::Number && pos_ + 1 < tokens_.size() &&
               Peek(1).Start == t.End && Peek(1).kind == Kind::Word;
    }
    // A quoted name is returned without its quotes. A bare name is rebuilt from the word and
    // number tokens that touch with no gap, so "1" + "st_col" gives "1st_col".
    std::string ReadName() {
        const TQBToken& t = Peek();
        if (t.kind == Kind::QuotedName) {
            ++pos_;
            return Unquote(t.Text);
        }
        if (!AtName()) Unexpected("a name");
        std::string name = t.Text;
        std::size_t end = t.End;
        ++pos_;
        while (!AtEnd() && Peek().Start == end &&
               (Peek().kind == Kind::Word || Peek().kind == Kind::Number)) {
            name += Peek().Text;
            end = Peek().End;
            ++pos_;
        }
        return name;
    }

    // name | name.name | name.*  (the star only where allowed)
    RawRef ReadRef(bool starAllowed) {
        RawRef ref;
        ref.field = ReadName();
        if (!IsSymbol(Peek(), ".")) return ref;
        ++pos_;
        ref.qualifier = ref.field;
        ref.field.clear();
        if (IsSymbol(Peek(), "*")) {
            if (!starAllowed) Unexpected("a field name");
            ++pos_;
            ref.star = true;
            return ref;
        }
        ref.field = ReadName();
        // A third part, as in db.t.col, is refused instead of being misread as table and field.
        if (IsSymbol(Peek(), ".")) Refuse("it names a column of another database");
        return ref;
    }

    // AS must be followed by a name. Without AS, the next token is an alias only if it can be a
    // name, so "x FROM" leaves FROM in place.
    std::string ReadAlias() {
        if (IsWord(Peek(), "AS")) {
            ++pos_;
            return ReadName();
        }
        return AtName() ? ReadName() : std::string();
    }

    void ParseColumns() {
        // A lone "*" leaves columns empty; any list beside it is refused.
        if (IsSymbol(Peek(), "*")) {
            ++pos_;
            allColumns = true;
            if (IsSymbol(Peek(), ",")) Refuse("it lists columns beside \"*\"");
            return;
        }
        for (;;) {
            if (!AtName()) {
                if (IsWord(Peek(), "DISTINCT") || IsWord(Peek(), "ALL") ||
                    IsWord(Peek(), "DISTINCTROW"))
                    Refuse("it uses " + Upper(Peek().Text) + ", which the builder does not hold");
                Refuse("it selects something other than a table's fields");
            }
            RawColumn column;
            column.ref = ReadRef(true);
            if (!column.ref.star) {
                // A name followed by "(" is a function call, which the builder does not hold.
                if (IsSymbol(Peek(), "(")) Refuse("it selects something other than a table's fields");
                column.alias = ReadAlias();
            }
            columns.push_back(std::move(column));
            if (!IsSymbol(Peek(), ",")) break;
            ++pos_;
        }
        if (IsWord(Peek(), "FROM")) return;
        // After the list, an early end or a clause word means FROM is missing; any other token,
        // such as "+" in "a + b", means an expression was selected.
        if (AtEnd() || Peek().kind == Kind::StatementEnd ||
            (Peek().kind == Kind::Word && ClauseWord(Upper(Peek().Text))))
            Unexpected("FROM");
        Refuse("it selects something other than a table's fields");
    }

    void ReadTable() {
        RawTable table;
        // Checked before ReadName, which would otherwise report the "(" as not understood.
        if (IsSymbol(Peek(), "(")) Refuse("it reads from a subquery");
        table.name = ReadName();
        if (IsSymbol(Peek(), ".")) Refuse("it names a table of another database");
        table.alias = ReadAlias();
        tables.push_back(std::move(table));
    }

    void ParseTables() {
        ReadTable();
        for (;;) {
            if (IsSymbol(Peek(), ",")) {
                ++pos_;
                ReadTable();
                continue;
            }
            // Comma, JOIN, INNER JOIN and CROSS JOIN are all accepted. The loop ends at the first
            // token that starts none of them, leaving WHERE or the end to ParseStatement.
            if (IsWord(Peek(), "INNER") || IsWord(Peek(), "CROSS")) ++pos_;
            else if (!IsWord(Peek(), "JOIN")) return;
            if (!IsWord(Peek(), "JOIN")) Unexpected("JOIN");
            ++pos_;
            ReadTable();
            // ON is optional after any join form, and its conditions go to the same predicates as
            // WHERE.
            if (IsWord(Peek(), "ON")) {
                ++pos_;
                ParseCondition();
            }
        }
    }

    // predicate { AND predicate }
    void ParseCondition() {
        for (;;) {
            ParsePredicate();
            // "&&" counts as AND; an OR stops the loop and later reaches Unexpected, which names
            // it.
            if (!IsWord(Peek(), "AND") && !IsSymbol(Peek(), "&&")) return;
            ++pos_;
        }
    }

    void ParsePredicate() {
        // A parenthesised group is only flattened into the surrounding AND list, which holds
        // because every connective inside is AND.
        if (IsSymbol(Peek(), "(")) {
            ++pos_;
            ParseCondition();
            if (!IsSymbol(Peek(), ")")) Unexpected("\")\"");
            ++pos_;
            return;
        }
        if (!AtName()) {
            // These two words get the condition refusal rather than the generic "not understood"
            // message.
            if (IsWord(Peek(), "NOT") || IsWord(Peek(), "EXISTS"))
                Refuse("it uses a condition the builder does not hold");
            Unexpected("a condition");
        }
        RawPredicate p;
        p.left = ReadRef(false);
        const TQBToken& t = Peek();
        const std::string word = t.kind == Kind::Word ? Upper(t.Text) : std::string();
        if (t.kind == Kind::Symbol) {
            static const std::array<std::pair<const char*, TQBOperator>, 7> ops = {{
                {"=", TQBOperator::Equal}, {"<>", TQBOperator::NotEqual},
                {"!=", TQBOperator::NotEqual}, {"<", TQBOperator::Less},
                {">", TQBOperator::Greater}, {"<=", TQBOperator::LessEqual},
                {">=", TQBOperator::GreaterEqual}}};
            auto it = std::find_if(ops.begin(), ops.end(),
                                   [&](const auto& o) { return t.Text == o.first; });
            // Operators such as "<=>" or ":=", glued by PrepareTokens, are not in the table and
            // are refused.
            if (it == ops.end()) Refuse("it uses a condition the builder does not hold");
            ++pos_;
            p.op = it->second;
            const std::size_t start = pos_;
            p.value = ReadValue(false);
            // RefOf re-reads the same tokens; for "a.id = b.a_id" it yields b.a_id, and for "a.x =
            // b.y + 1" it yields nothing.
            if (p.op == TQBOperator::Equal) p.valueRef = RefOf(start, pos_);
        } else if (word == "IS") {
            ++pos_;
            bool negated = false;
            if (IsWord(Peek(), "NOT")) {
                ++pos_;
                negated = true;
            }
            // IS is accepted only with NULL, so IS TRUE and the like are refused.
            if (!IsWord(Peek(), "NULL")) Refuse("it uses a condition the builder does not hold");
            ++pos_;
            p.op = negated ? TQBOperator::IsNotNull : TQBOperator::IsNull;
        } else {
            bool negated = false;
            std::string keyword = word;
            if (word == "NOT") {
                ++pos_;
                negated = true;
                keyword = Peek().kind == Kind::Word ? Upper(Peek().Text) : std::string();
            }
            if (keyword == "LIKE") {
                ++pos_;
                p.op = negated ? TQBOperator::NotLike : TQBOperator::Like;
                p.value = ReadValue(false);
            } else if (keyword == "IN") {
                ++pos_;
                p.op = negated ? TQBOperator::NotIn : TQBOperator::In;
                if (!IsSymbol(Peek(), "(")) Unexpected("\"(\"");
                ++pos_;
                p.value = ReadValue(true);
                if (!IsSymbol(Peek(), ")")) Unexpected("\")\"");
                ++pos_;
            } else if (keyword == "BETWEEN") {
                ++pos_;
                p.op = negated ? TQBOperator::NotBetween : TQBOperator::Between;
                p.value = ReadValue(false);
                // The first value stops at AND because AND is a ClauseWord. For example, "x
                // BETWEEN 1 AND 5 AND y = 2" gives value "1", value2 "5", and leaves the last AND
                // to ParseCondition.
                if (!IsWord(Peek(), "AND")) Unexpected("AND");
                ++pos_;
                p.value2 = ReadValue(false);
            } else if (AtEnd()) {
                Unexpected("an operator");
            } else {
                Refuse("it uses a condition the builder does not hold");
            }
        }
        predicates.push_back(std::move(p));
    }

    // The value's tokens up to the first AND, "," or ")" outside parentheses, or up to
    // the closing parenthesis of an IN list (list true: commas belong to the value).
    // Comments become a blank; the tokens keep their text.
    std::string ReadValue(bool list) {
        std::string text;
        int depth = 0;
        std::size_t lastEnd = 0;
        bool any = false;
        for (;; ++pos_) {
            if (AtEnd()) {
                if (depth > 0) Unexpected("\")\"");
                break;
            }
            const TQBToken& t = Peek();
            // SELECT anywhere inside a value, even nested in parentheses, is refused as a
            // subquery.
            if (t.kind == Kind::Word && Upper(t.Text) == "SELECT")
                Refuse("it uses a subquery");
            if (t.kind == Kind::StatementEnd) {
                if (depth > 0) Unexpected("\")\"");
                break;
            }
            if (IsSymbol(t, "(")) {
                ++depth;
            } else if (IsSymbol(t, ")")) {
                if (depth == 0) break;
                --depth;
            } else if (depth == 0 && !list) {
                if (IsSymbol(t, ",") || IsSymbol(t, "&&") || IsSymbol(t, "||")) break;
                // NOT is let through so that text such as "a = NOT b" stays inside the value
                // rather than ending it.
                if (t.kind == Kind::Word && ClauseWord(Upper(t.Text)) &&
                    Upper(t.Text) != "NOT")
                    break;
            }
            // A blank is written only where the source had a gap, including one left by a dropped
            // comment. "1, (2)" keeps its shape, while "a+1" stays unspaced.
            if (any && t.Start > lastEnd) text += ' ';
            text += t.Text;
            lastEnd = t.End;
            any = true;
        }
        if (!any) Unexpected("a value");
        return text;
    }

    // The tokens [from, to) as a column name, when they are nothing else.
    std::optional<RawRef> RefOf(std::size_t from, std::size_t to) {
        const std::size_t saved = pos_;
        pos_ = from;
        std::optional<RawRef> ref;
        try {
            if (AtName()) {
                RawRef r = ReadRef(false);
                // The reference counts only if it ends exactly where the value ended; a partial
                // match means the value is an expression.
                if (pos_ == to) ref = std::move(r);
            }
        } catch (const Refusal&) {
        }
        pos_ = saved;
        return ref;
    }

    std::vector<TQBToken> tokens_;
    std::size_t pos_ = 0;
};

}  // namespace

namespace {

// Drops comments, glues the pieces the tokenizer leaves apart (a doubled backquote inside
// a quoted name, "<" "=" and the like) and refuses what the builder cannot keep.
std::vector<TQBToken> PrepareTokens(std::vector<TQBToken> raw) {
    std::vector<TQBToken> out;
    bool ended = false;
    for (TQBToken& t : raw) {
        if (t.kind == Kind::Comment) {
            // Executable comments and optimizer hints change what the statement does.
            if (t.Text.starts_with("/*!") || t.Text.starts_with("/*M!") ||
                t.Text.starts_with("/*+"))
                Refuse("it holds a comment that the server executes");
            continue;
        }
        if (t.kind == Kind::Other) Refuse("\"" + t.Text + "\" is not understood here");
        // After the first statement end only further statement ends may follow, so "...;;" passes
        // and "...; SELECT" is refused.
        if (ended && t.kind != Kind::StatementEnd) Refuse("it holds more than one statement");
        if (t.kind == Kind::StatementEnd) ended = true;
        // Only tokens that touch in the source are glued; "< =" with a blank between stays two
        // symbols.
        if (!out.empty() && out.back().End == t.Start) {
            TQBToken& prev = out.back();
            // Touching quoted names are the halves of a doubled backquote: "`a`" + "`b`" gives
            // "`a``b`", which Unquote turns into a`b.
            if (prev.kind == Kind::QuotedName && t.kind == Kind::QuotedName) {
                prev.Text += t.Text;
                prev.End = t.End;
                continue;
            }
            static const std::array<const char*, 5> glued = {"<=", ">=", "!=", "<=>", ":="};
            const std::string both = prev.Text + t.Text;
            // Gluing repeats through prev, so "<", "=", ">" first become "<=" and then "<=>".
            if (prev.kind == Kind::Symbol && t.kind == Kind::Symbol &&
                std::any_of(glued.begin(), glued.end(), [&](const char* g) { return both == g; })) {
                prev.Text = both;
                prev.End = t.End;
                continue;
            }
        }
        out.push_back(std::move(t));
    }
    // A quoted name must have both its backquotes, which is the precondition Unquote relies on.
    for (const TQBToken& t : out)
        if (t.kind == Kind::QuotedName &&
            (t.Text.size() < 2 || t.Text.front() != '`' || t.Text.back() != '`'))
            Refuse("a quoted name is not closed");
    return out;
}

// Holds a reference to the model under construction and adds missing field names to its tables, so
// all tables must be in place before the first lookup.
class Resolver {
public:
    explicit Resolver(TQueryBuilderModel& model) : model_(model) {}

    // The field a statement names; a field the table's list lacks is added to it, so
    // that the statement is kept whole.
    TQBFieldRef Resolve(const RawRef& ref) {
        // A failed lookup is refused with the unknown qualifier, or else as an unclear table,
        // which covers both an ambiguous name and a name found in no table.
        std::optional<TQBFieldRef> found = Find(ref);
        if (!found) {
            if (!ref.qualifier.empty()) Refuse("it names an unknown table \"" + ref.qualifier + "\"");
            Refuse("the table of the column \"" + ref.field + "\" is not clear");
        }
        return *found;
    }

    // As Resolve, but nothing when the name is not a column of the work area. A field
    // missing from the table's list is added only when mayAdd.
    std::optional<TQBFieldRef> Find(const RawRef& ref, bool mayAdd = true) {
        int table = -1;
        if (!ref.qualifier.empty()) {
            table = model_.FindTable(ref.qualifier);
            if (table < 0) return std::nullopt;
        } else {
            int matches = 0;
            for (int i = 0; i < static_cast<int>(model_.Tables.size()); ++i) {
                if (model_.FindField(i, ref.field) >= 0) {
                    table = i;
                    ++matches;
                }
            }
            // A field found in two tables is ambiguous. A field found nowhere is placed only when
            // there is exactly one table, where it will be added.
            if (matches > 1) return std::nullopt;
            if (matches == 0) {
                if (model_.Tables.size() != 1) return std::nullopt;
                table = 0;
            }
        }
        // A star keeps an empty field name, and AllFields marks it on the column.
        if (ref.star) return TQBFieldRef{table, {}};
        auto& fields = model_.Tables[table].Fields;
        const int index = model_.FindField(table, ref.field);
        if (index >= 0) return TQBFieldRef{table, fields[index]};
        if (!mayAdd) return std::nullopt;
        // The name is appended as the statement wrote it, so a statement over a table whose fields
        // could not be read keeps every column it names.
        fields.push_back(ref.field);
        return TQBFieldRef{table, ref.field};
    }

private:
    TQueryBuilderModel& model_;
};

}  // namespace

// Each failure ends in the catch blocks, so the caller sees either a complete model with Ok or
// only a Reason.
TQBParseResult ParseSelectSQL(const std::string& sql, const TQBDialect& dialect,
                              const TQBFieldSource& fields) {
    TQBParseResult result;
    try {
        if (!dialect.Tokenize) Refuse("no SQL tokenizer is set");
        std::vector<TQBToken> tokens = PrepareTokens(dialect.Tokenize(sql));
        // No tokens at all, or only statement ends, counts as empty text and yields an empty model
        // with Ok.
        if (std::all_of(tokens.begin(), tokens.end(),
                        [](const TQBToken& t) { return t.kind == Kind::StatementEnd; })) {
            result.Ok = true;
            return result;
        }
        Parser parser(std::move(tokens));
        parser.ParseStatement();

        TQueryBuilderModel& model = result.Model;
        for (std::size_t i = 0; i < parser.tables.size(); ++i) {
            const RawTable& raw = parser.tables[i];
            TQBTable table;
            table.Name = raw.name;
            table.Alias = raw.alias;
            // Tables are placed in one row, 230 apart: the third table (i = 2) sits at x = 480.
            table.X = 20 + static_cast<int>(i) * 230;
            table.Y = 20;
            // Without a field source, or when it gives nothing, the table starts with no fields
            // and collects them as the Resolver meets them.
            if (fields)
                if (std::optional<std::vector<std::string>> list = fields(raw.name))
                    table.Fields = std::move(*list);
            // RefNames are compared ignoring case, so "FROM a JOIN a" and "a AS x, b AS X" are
            // both refused.
            for (const TQBTable& other : model.Tables)
                if (Upper(other.RefName()) == Upper(table.RefName()))
                    Refuse("two tables go by the name \"" + table.RefName() + "\"");
            model.Tables.push_back(std::move(table));
        }

        Resolver resolver(model);
        for (const RawColumn& raw : parser.columns) {
            TQBColumn column;
            column.Field = resolver.Resolve(raw.ref);
            column.AllFields = raw.ref.star;
            column.Alias = raw.alias;
            model.Columns.push_back(std::move(column));
        }
        for (const RawPredicate& raw : parser.predicates) {
            const TQBFieldRef left = resolver.Resolve(raw.left);
            if (raw.valueRef) {
                // A bare word (a function without parentheses, say) is a field only
                // when a table has it.
                std::optional<TQBFieldRef> right =
                    resolver.Find(*raw.valueRef, !raw.valueRef->qualifier.empty());
                // An equality of fields of two tables is how the join is written.
                if (right && right->Table != left.Table) {
                    model.AddJoin(left, *right);
                    continue;
                }
            }
            TQBCriterion criterion;
            criterion.Field = left;
            criterion.Operator = raw.op;
            criterion.Value = raw.value;
            criterion.Value2 = raw.value2;
            model.Criteria.push_back(std::move(criterion));
        }
        result.Ok = true;
    } catch (const Refusal& refusal) {
        // The result is reset so that a partly built model never reaches the caller;
        // std::exception covers failures from the tokenizer or from allocation.
        result = TQBParseResult();
        result.Reason = refusal.reason;
    } catch (const std::exception& e) {
        result = TQBParseResult();
        result.Reason = e.what();
    }
    return result;
}
