/*
 * Implements the query builder's model: operator text conversion, criterion completeness, and the
 * edits of tables, output columns and joins. Columns, joins and criteria refer to tables by their
 * index in Tables, so RemoveTable must drop or renumber every reference. Name lookups try an exact
 * match before an ASCII case-insensitive one.
 */
#include "platform/querybuilder/QueryBuilderModel.h"

#include <algorithm>

namespace {

// Only A-Z are lowered; other bytes, UTF-8 ones included, pass unchanged.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Blanks collapsed and trimmed, upper case: "not  like" -> "NOT LIKE".
std::string NormalOperator(const std::string& text) {
    // A leading blank is never emitted because out is still empty, and a trailing one is popped at
    // the end. Example: "  not <tab> like " gives "NOT LIKE".
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

const std::vector<std::string>& QBOperatorTexts() {
    static const std::vector<std::string> texts = {
        "=",    "<>",       "<",  ">",      "<=",      ">=",          "LIKE",
        "NOT LIKE", "IN", "NOT IN", "BETWEEN", "NOT BETWEEN", "IS NULL", "IS NOT NULL"};
    return texts;
}

const std::string& QBOperatorText(TQBOperator op) {
    // The enumerator's value is the index, so the text list must follow TQBOperator's declaration
    // order.
    return QBOperatorTexts()[static_cast<std::size_t>(op)];
}

std::optional<TQBOperator> QBOperatorFromText(const std::string& text) {
    const std::string normal = NormalOperator(text);
    const auto& texts = QBOperatorTexts();
    // Example: "is  not null" normalises to "IS NOT NULL", index 13, IsNotNull. Any other text
    // gives nullopt.
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == normal) return static_cast<TQBOperator>(i);
    return std::nullopt;
}

int QBOperatorValueCount(TQBOperator op) {
    switch (op) {
    case TQBOperator::IsNull:
    case TQBOperator::IsNotNull: return 0;
    case TQBOperator::Between:
    case TQBOperator::NotBetween: return 2;
    default: return 1;
    }
}

bool TQBCriterion::Complete() const {
    if (Field.Table < 0 || Field.Field.empty()) return false;
    const int n = QBOperatorValueCount(Operator);
    auto blank = [](const std::string& s) {
        return s.find_first_not_of(" \t\r\n") == std::string::npos;
    };
    // n < 1 waives the first value and n < 2 the second: BETWEEN needs both, IS NULL neither. A
    // value of only spaces, tabs, CR or LF counts as missing.
    return (n < 1 || !blank(Value)) && (n < 2 || !blank(Value2));
}

bool TQueryBuilderModel::RefNameInUse(const std::string& name) const {
    return std::any_of(Tables.begin(), Tables.end(),
                       [&](const TQBTable& t) { return SameText(t.RefName(), name); });
}

int TQueryBuilderModel::AddTable(const std::string& name, std::vector<std::string> fields, int x,
                                 int y) {
    TQBTable table;
    table.Name = name;
    table.Fields = std::move(fields);
    table.X = x;
    table.Y = y;
    // Example: with orders and orders_2 in use, a new orders gets orders_3; the first orders gets
    // no alias. Existing aliases count too, case ignored.
    if (RefNameInUse(name)) {
        for (int n = 2;; ++n) {
            std::string alias = name + "_" + std::to_string(n);
            if (!RefNameInUse(alias)) {
                table.Alias = std::move(alias);
                break;
            }
        }
    }
    Tables.push_back(std::move(table));
    return static_cast<int>(Tables.size()) - 1;
}

void TQueryBuilderModel::RemoveTable(int index) {
    if (index < 0 || index >= static_cast<int>(Tables.size())) return;
    Tables.erase(Tables.begin() + index);
    // Drops what used the table and moves the later indexes down by one.
    auto fix = [index](TQBFieldRef& ref) {
        if (ref.Table == index) return false;
        if (ref.Table > index) --ref.Table;
        return true;
    };
    std::erase_if(Columns, [&](TQBColumn& c) { return !fix(c.Field); });
    std::erase_if(Joins, [&](TQBJoin& j) {
        const bool a = fix(j.Left), b = fix(j.Right);
        // Both sides are fixed before the test; the join goes if either side used the removed
        // table.
        return !(a && b);
    });
    std::erase_if(Criteria, [&](TQBCriterion& c) { return !fix(c.Field); });
}

int TQueryBuilderModel::FindTable(const std::string& refName) const {
    for (std::size_t i = 0; i < Tables.size(); ++i)
        if (Tables[i].RefName() == refName) return static_cast<int>(i);
    // The case-insensitive match must be unique: tables Orders and ORDERS looked up as orders give
    // -1.
    int found = -1;
    for (std::size_t i = 0; i < Tables.size(); ++i) {
        if (!SameText(Tables[i].RefName(), refName)) continue;
        if (found >= 0) return -1;  // two candidates: neither is meant
        found = static_cast<int>(i);
    }
    return found;
}

int TQueryBuilderModel::FindField(int table, const std::string& field) const {
    if (table < 0 || table >= static_cast<int>(Tables.size())) return -1;
    const auto& fields = Tables[table].Fields;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == field) return static_cast<int>(i);
    // Unlike FindTable, this pass takes the first case-insensitive match without checking for a
    // second.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (SameText(fields[i], field)) return static_cast<int>(i);
    return -1;
}

bool TQueryBuilderModel::IsOutput(int table, const std::string& field) const {
    return std::any_of(Columns.begin(), Columns.end(), [&](const TQBColumn& c) {
        // An empty field asks about the table's "*" column; a named field matches only
        // single-field columns.
        return c.Field.Table == table &&
               (field.empty() ? c.AllFields : (!c.AllFields && c.Field.Field == field));
    });
}

void TQueryBuilderModel::SetOutput(int table, const std::string& field, bool on) {
    if (table < 0 || table >= static_cast<int>(Tables.size())) return;
    // Nothing changes when the column is already in the requested state, so no column is added
    // twice.
    if (on == IsOutput(table, field)) return;
    if (on) {
        TQBColumn column;
        column.Field = {table, field};
        column.AllFields = field.empty();
        Columns.push_back(std::move(column));
        return;
    }
    auto it = std::find_if(Columns.begin(), Columns.end(), [&](const TQBColumn& c) {
        return c.Field.Table == table &&
               (field.empty() ? c.AllFields : (!c.AllFields && c.Field.Field == field));
    });
    if (it != Columns.end()) Columns.erase(it);
}

bool TQueryBuilderModel::AddJoin(const TQBFieldRef& left, const TQBFieldRef& right) {
    const int n = static_cast<int>(Tables.size());
    if (left.Table < 0 || right.Table < 0 || left.Table >= n || right.Table >= n) return false;
    if (left.Table == right.Table || left.Field.empty() || right.Field.empty()) return false;
    // A join in either direction counts as present: (a.x, b.y) is refused when (b.y, a.x) exists.
    for (const TQBJoin& j : Joins)
        if ((j.Left == left && j.Right == right) || (j.Left == right && j.Right == left))
            return false;
    Joins.push_back({left, right});
    return true;
}

void TQueryBuilderModel::RemoveJoin(int index) {
    if (index >= 0 && index < static_cast<int>(Joins.size())) Joins.erase(Joins.begin() + index);
}

bool TQueryBuilderModel::operator==(const TQueryBuilderModel& o) const {
    // Tables compare without X and Y, so moving boxes in the diagram keeps models equal. Columns
    // and criteria must match in order.
    if (Tables != o.Tables || Columns != o.Columns || Criteria != o.Criteria) return false;
    if (Joins.size() != o.Joins.size()) return false;
    // Equal counts, plus each join found in the other list, make join order irrelevant; each join
    // must keep its left/right orientation.
    return std::all_of(Joins.begin(), Joins.end(), [&](const TQBJoin& j) {
        return std::find(o.Joins.begin(), o.Joins.end(), j) != o.Joins.end();
    });
}
