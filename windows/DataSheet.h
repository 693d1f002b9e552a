#pragma once
// TDataSheet: the grid frame that the table data and query windows embed: the data
// grid with its navigator, the cell texts of each kind of column (NULL, the empty-string
// marker, display formats, memo placeholders), the commands that set a cell to NULL or
// to an empty string, column functions (an SQL expression that wraps a column's value
// in the next statement), the column layout kept across reloads, and copying rows.
#include <map>
#include <memory>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/data/DB.h"

class TRxDBGrid;
class TDBNavigator;
class TMySQLDatasetBase;

// The kept layout of one column.
struct TColProp {
    int Width = 120;
    bool Visible = true;
    QString DefaultExpression;  // the column's pending function
};

class TDataSheet : public QWidget {
    Q_OBJECT
public:
    explicit TDataSheet(QWidget* parent = nullptr);
    ~TDataSheet() override;

    TDataSource& DataSource() { return dataSource_; }
    TRxDBGrid* grdData = nullptr;
    TDBNavigator* JfDbNavigator1 = nullptr;
    // Set by the window from the interface options: TEXT columns shown as text.
    bool ShowTinyText = false, ShowText = false, ShowMediumText = false, ShowLongText = false;

    // The column layout across reloads, by field name.
    void SaveColumnProps();
    void ApplyColumnProps(bool applyAll);
    void ClearColumnProps() { columnProps_.clear(); }
    const std::map<QString, TColProp>& ColumnProps() const { return columnProps_; }
    // Hooks the text of every field of the open result (call after each reload).
    void AssignFieldTextHandlers();

    // Commands on the selected cell.
    bool NullFieldEnabled() const;
    bool EmptyFieldEnabled() const;
    void JfNullFieldClick();
    void JfEmptyFieldClick();
    void JfFunctionCustomClick();
    void JfRemoveFunctionClick();
    void JfRemoveAllFunctionClick();
    // A title line and one line per selected row, cells joined by separator.
    void CopyRows(QStringList& lines, const QString& quote, const QString& separator);
    // "&Copy": the selected rows as tab-separated lines, else the current cell's text.
    void JfCopyClick();
    // "&Find...": searches the visible columns of the loaded rows, case-insensitively
    // by containment, asking after each hit.
    void JfFindClick();

private:
    enum class TextKind { Plain, Wide, Memo, Binary };
    TMySQLDatasetBase* Dataset() const;
    TField* SelectedField() const;
    bool Writable(TField* f) const;
    QString CellText(TField* f, bool isNull, const QString& text) const;
    QString CopyText(std::int64_t viewRow, TField* f) const;

    TDataSource dataSource_;
    std::map<QString, TColProp> columnProps_;  // by lower-case field name
    std::map<const TField*, TextKind> kinds_;
};
