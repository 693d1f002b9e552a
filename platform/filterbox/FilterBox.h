#pragma once
// TFilterBox: the pieces of a SELECT that the table window pages, filters and sorts
// with, and how they compose one statement:
//
//   <SQLHead>
//   WHERE <filter>                      (when there is a filter)
//   ORDER BY `a`, `b` DESC              (when there are order-by items)
//   <SQLOBTail>                         (e.g. "LIMIT 2000,1000", when not empty)
//
// lines joined by CR LF, as a dataset's SQL lines are, so that without filter and order
// the box composes exactly the statement the window opened with.
//
// The filter is the additional filter text (the user's own SQL condition), " and ", then
// the filter items, each "(<condition>)" joined by " and ". An item names a field, a
// template and a value; the template's condition has ":Field" replaced by the field name
// in backquotes and ":Value" by the value quoted and escaped once (through the Escape
// hook, which a caller sets to escape on the live connection). Values are raw 8-bit text
// in the connection's code page; they never reach the statement unescaped.
//
// Changes of the filter items or the order-by items raise OnChange, once at the end of
// an update block; a change of the additional filter alone raises nothing.
//
// Qt Core only; the row widget that edits a box is widgets/FilterBoxView.
#include <functional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

class TDataSet;
class TField;

struct TFilterTemplate {
    QString Category;   // empty: offered for every field
    QString Name;       // "equals", "is empty", ...
    std::string Condition;  // ":Field = :Value"
    bool NeedsValue() const { return Condition.find(":Value") != std::string::npos; }
};

struct TFilterItem {
    std::string DataField;  // the column name, 8-bit in the connection's code page
    QString Template;       // a template name
    std::string Value;      // raw 8-bit value, escaped only when composed
};

struct TOrderByItem {
    std::string DataField;  // 8-bit in the connection's code page
    QString DisplayName;
    bool Descending = false;
};

class TFilterBox {
public:
    TFilterBox();

    // --- Statement pieces.
    const std::string& SQLHead() const { return head_; }
    void SetSQLHead(const std::string& s) { head_ = s; }
    const std::string& SQLOBTail() const { return tail_; }
    void SetSQLOBTail(const std::string& s) { tail_ = s; }
    // The user's own condition; changing it raises nothing.
    const std::string& AdditionalFilter() const { return additional_; }
    void SetAdditionalFilter(const std::string& s);

    // The composed statement (empty when the head is empty) and the filter condition alone.
    std::string SQL() const;
    std::string GetFilterStr() const;
    // One item's condition without the enclosing parentheses; empty when its template is
    // unknown or it needs a value it cannot have.
    std::string ItemCondition(const TFilterItem& item) const;

    // --- Templates: stock ones ("equals", "not equal to", "more than", "less than",
    // "at least", "at most", "is empty", "is not empty") plus those a caller adds.
    // A category's own template of a name wins over the stock one.
    void AddTemplate(const QString& category, const QString& name, const std::string& condition);
    const std::vector<TFilterTemplate>& Templates() const { return templates_; }
    const TFilterTemplate* FindTemplate(const QString& category, const QString& name) const;
    // The names offered for a category, stock ones included, without repeats.
    QStringList TemplateNames(const QString& category) const;
    // The category of a field: "Text", "Memo", "Date", "Time" or "" (numbers and others).
    static QString FieldCategory(const TField& field);

    // --- Items. Every change raises OnChange (at the end of the outermost update block).
    const std::vector<TFilterItem>& FilterItems() const { return items_; }
    void AddFilterItem(const TFilterItem& item);
    void SetFilterItem(int index, const TFilterItem& item);
    void RemoveFilterItem(int index);
    void ClearFilterItems();
    const std::vector<TOrderByItem>& OrderByItems() const { return orderBy_; }
    int FindOrderByItem(const std::string& dataField) const;  // -1 when none
    void AddOrderByItem(const TOrderByItem& item);
    void SetOrderByDescending(int index, bool descending);
    void RemoveOrderByItem(int index);
    void ClearOrderByItems();
    // Whether any filter item names the field.
    bool HasFilterOn(const std::string& dataField) const;

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    bool InUpdate() const { return updateCount_ > 0; }

    // --- Settings.
    // Escapes a value for a quoted string (default: the backslash escapes of the client
    // library; callers set it to the live connection's escaping).
    std::function<std::string(const std::string&)> Escape;
    int CodePage = 0;            // the connection's code page (0: UTF-8)
    TDataSet* DataSet = nullptr; // offers the fields to the row widget; not owned
    bool Enabled = true;
    std::function<void()> OnChange;
    // Called after any change, additional filter included, for the widget to repaint.
    std::function<void()> OnContentsChanged;

    static std::string QuoteField(const std::string& name);
    static std::string DefaultEscape(const std::string& value);

private:
    void Changed();

    std::string head_, tail_, additional_;
    std::vector<TFilterTemplate> templates_;
    std::vector<TFilterItem> items_;
    std::vector<TOrderByItem> orderBy_;
    int updateCount_ = 0;
    bool pending_ = false;
};
