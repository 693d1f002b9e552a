#pragma once
// What the visual query builder holds: the tables of its work area, the output columns,
// the inner joins between two fields and the criteria, all criteria joined by AND.
// Plain values: the widget edits one, the SQL generator and parser turn it into a SELECT
// and back. Names and values are 8-bit text (the program's own UTF-8).
#include <optional>
#include <string>
#include <vector>

enum class TQBOperator {
    Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual,
    Like, NotLike, In, NotIn, Between, NotBetween, IsNull, IsNotNull
};

// "=", "<>", "<", ">", "<=", ">=", "LIKE", "NOT LIKE", "IN", "NOT IN", "BETWEEN",
// "NOT BETWEEN", "IS NULL", "IS NOT NULL": the order of TQBOperator.
const std::vector<std::string>& QBOperatorTexts();
const std::string& QBOperatorText(TQBOperator op);
// Letter case and runs of blanks do not matter.
std::optional<TQBOperator> QBOperatorFromText(const std::string& text);
// How many values the operator takes: 0 (IS NULL), 2 (BETWEEN), else 1.
int QBOperatorValueCount(TQBOperator op);

struct TQBTable {
    std::string Name;
    std::string Alias;  // empty: the statement refers to the table by its name
    int X = 0, Y = 0;   // the box's place in the diagram; not part of the query
    std::vector<std::string> Fields;

    const std::string& RefName() const { return Alias.empty() ? Name : Alias; }
    bool operator==(const TQBTable& o) const {
        return Name == o.Name && Alias == o.Alias && Fields == o.Fields;
    }
};

// A field of one table of the work area (Table is its index).
struct TQBFieldRef {
    int Table = -1;
    std::string Field;
    bool operator==(const TQBFieldRef&) const = default;
};

struct TQBColumn {
    TQBFieldRef Field;       // Field.Field is empty when AllFields
    bool AllFields = false;  // "table.*"
    std::string Alias;
    bool operator==(const TQBColumn&) const = default;
};

struct TQBJoin {
    TQBFieldRef Left, Right;  // always two different tables
    bool operator==(const TQBJoin&) const = default;
};

struct TQBCriterion {
    TQBFieldRef Field;
    TQBOperator Operator = TQBOperator::Equal;
    std::string Value;   // SQL as the user typed it; for IN the list inside the parentheses
    std::string Value2;  // the second value of BETWEEN
    bool operator==(const TQBCriterion&) const = default;
    // A criterion without the values its operator needs is left out of the statement.
    bool Complete() const;
};

class TQueryBuilderModel {
public:
    std::vector<TQBTable> Tables;
    std::vector<TQBColumn> Columns;  // none: every field of every table ("*")
    std::vector<TQBJoin> Joins;
    std::vector<TQBCriterion> Criteria;

    bool Empty() const { return Tables.empty(); }
    void Clear() { *this = TQueryBuilderModel(); }

    // Adds a table; a table whose name is already in use gets an alias of its own
    // (name + "_2", "_3", ...). Returns its index.
    int AddTable(const std::string& name, std::vector<std::string> fields, int x = 0, int y = 0);
    // Removes the table and every column, join and criterion that uses it.
    void RemoveTable(int index);
    // The table a statement calls refName (its alias, or its name when it has none);
    // an exact match first, then one that differs in letter case only. -1: none.
    int FindTable(const std::string& refName) const;
    // The field's index in the table's list, letter case ignored; -1: none.
    int FindField(int table, const std::string& field) const;

    // Output columns as the diagram's check boxes show them; an empty field means "*".
    bool IsOutput(int table, const std::string& field) const;
    void SetOutput(int table, const std::string& field, bool on);

    // False (and nothing added) for fields of one table or a join already present.
    bool AddJoin(const TQBFieldRef& left, const TQBFieldRef& right);
    void RemoveJoin(int index);

    // Joins compare as a set: the statement groups them by table.
    bool operator==(const TQueryBuilderModel& o) const;

private:
    bool RefNameInUse(const std::string& name) const;
};
