#pragma once
// The SELECT statement of a query-builder model, and the model of a SELECT.
//
// The generator writes one statement:
//   SELECT a.x, b.y AS why
//   FROM a
//   INNER JOIN b ON a.id = b.a_id
//   WHERE a.x BETWEEN 1 and 5
//     AND b.y IS NULL
// names through the caller's quoting function, values as the user typed them.
//
// The parser reads back that statement and what a person writes in the same subset:
// any letter case, comments, table and column aliases with or without AS, joins written
// as [INNER | CROSS] JOIN ... ON, with commas and equalities in WHERE, names quoted or
// not. Anything else (GROUP BY, LIMIT, UNION, subqueries, outer joins, OR, expressions
// as columns, syntax errors) is refused with a reason, so that the caller never
// replaces a statement with a part of it.
//
// This layer knows neither the server nor the program's tokenizer: the quoting function
// and a tokenizer that yields TQBToken come in through TQBDialect.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/querybuilder/QueryBuilderModel.h"

struct TQBToken {
    enum class Kind {
        Word,        // an unquoted word
        QuotedName,  // a name in backquotes, the quotes included as written
        String,      // in single or double quotes, as written
        Number,
        Symbol,      // an operator or a single character ("(", ",", ".", "<", "=", ...)
        Comment,     // as written ("/*!...*/" and "/*+...*/" change the statement)
        StatementEnd,
        Other        // anything else (macros, stray comment closers)
    };
    Kind kind = Kind::Other;
    std::string Text;
    std::size_t Start = 0, End = 0;  // offsets into the text; End is one past the token
};

// The tokens of a text in order, without blanks and line ends.
using TQBTokenizer = std::function<std::vector<TQBToken>(const std::string& text)>;
// The name as the statement must write it (quoted when the server needs it).
using TQBQuoteName = std::function<std::string(const std::string& name)>;
// A table's field names, or nothing when the table's fields cannot be read.
using TQBFieldSource = std::function<std::optional<std::vector<std::string>>(const std::string& table)>;

struct TQBDialect {
    TQBQuoteName QuoteName;
    TQBTokenizer Tokenize;
};

// The statement; "" for a model without tables. Criteria that lack a value are left out.
std::string BuildSelectSQL(const TQueryBuilderModel& model, const TQBQuoteName& quoteName);

struct TQBParseResult {
    bool Ok = false;
    std::string Reason;  // why the statement was refused (English, for the user)
    TQueryBuilderModel Model;
};

// An empty text (blanks and comments only) gives an empty model. Tables are laid out in
// a row; their fields come from fields (when it gives none, from the statement's own
// references). Never raises.
TQBParseResult ParseSelectSQL(const std::string& sql, const TQBDialect& dialect,
                              const TQBFieldSource& fields);
