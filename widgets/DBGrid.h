#pragma once
// TRxDBGrid: the data grid of every grid window, a QTableView over TDataSetTableModel.
//
// The grid's current cell and the dataset's cursor are one: clicks and keys move the
// dataset, and the dataset's moves move the current cell. Cells are read by row
// without moving the cursor, so a grid over a large result reads only the rows it
// paints (never sorting, never sizing rows or columns to their contents).
//
// Selection is the grid's own list of view rows (positions in the dataset's row
// order), drawn as highlight; Qt's selection model stays off. The vertical header is
// the indicator column (current, edited and inserted row; dot and arrow for selected
// rows). Titles are buttons whose colour, font and sort mark come from OnGetBtnParams.
// Editing writes through the field's set-text event; leaving the row posts it (or
// cancels an untouched insert).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <QColor>
#include <QPointer>
#include <QFont>
#include <QStringList>
#include <QTableView>

#include "platform/data/DB.h"
#include "platform/data/DataSetModel.h"

class TRxDBGrid;

// Grid options as bits.
enum TDBGridOption : unsigned {
    dgEditing = 1u << 0, dgAlwaysShowEditor = 1u << 1, dgTitles = 1u << 2, dgIndicator = 1u << 3,
    dgColumnResize = 1u << 4, dgColLines = 1u << 5, dgRowLines = 1u << 6, dgTabs = 1u << 7,
    dgRowSelect = 1u << 8, dgAlwaysShowSelection = 1u << 9, dgConfirmDelete = 1u << 10,
    dgCancelOnExit = 1u << 11, dgMultiSelect = 1u << 12
};
using TDBGridOptions = unsigned;
constexpr TDBGridOptions kDefaultGridOptions = dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines |
                                               dgRowLines | dgConfirmDelete | dgCancelOnExit;

enum class TSortMarker { smNone, smDown, smUp };
enum class TColumnButtonStyle { cbsAuto, cbsEllipsis, cbsNone };

// One column of the grid: settings kept by field name, so they survive a reopen.
class TRxColumn {
public:
    TField* Field() const { return field_; }
    const QString& FieldName() const { return fieldName_; }
    int Index() const { return index_; }  // view column
    QString Title() const;                // the caption, else the field's display label
    void SetTitle(const QString& v);
    int Width() const;
    void SetWidth(int v);
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    const QStringList& PickList() const { return pickList_; }  // a drop-down editor when not empty
    void SetPickList(const QStringList& v) { pickList_ = v; }
    TColumnButtonStyle ButtonStyle() const { return buttonStyle_; }  // cbsEllipsis: OnEditButtonClick
    void SetButtonStyle(TColumnButtonStyle v) { buttonStyle_ = v; }
    QColor TitleColor;  // invalid: the grid's FixedColor
    QFont TitleFont;
    bool HasTitleFont = false;

private:
    friend class TRxDBGrid;
    TRxDBGrid* grid_ = nullptr;
    TField* field_ = nullptr;
    QString fieldName_;
    QString title_;
    int index_ = -1;
    int width_ = -1;
    bool visible_ = true;
    bool readOnly_ = false;
    QStringList pickList_;
    TColumnButtonStyle buttonStyle_ = TColumnButtonStyle::cbsAuto;
};

class TRxDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TRxDBGrid(QWidget* parent = nullptr);
    ~TRxDBGrid() override;

    // --- Data.
    void SetDataSource(TDataSource* source);  // not owned
    TDataSource* DataSource() const;
    TDataSet* DataSet() const;  // nullptr when the source's dataset is closed
    TDataSetTableModel* Model() const { return model_; }

    // --- Columns (one per visible field of the dataset, in field order).
    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    TRxColumn* Column(int index) const;
    TRxColumn* ColumnByFieldName(const QString& name);  // made (and kept) when missing
    TField* SelectedField() const;
    int SelectedIndex() const;  // the current column, -1 when none
    void SetSelectedIndex(int column);

    // --- Properties.
    TDBGridOptions Options() const;
    void SetOptions(TDBGridOptions options);
    bool MultiSelect() const { return multiSelect_; }
    void SetMultiSelect(bool v);
    bool ClearSelection() const { return clearSelection_; }
    void SetClearSelection(bool v) { clearSelection_ = v; }
    bool TitleButtons() const { return titleButtons_; }
    void SetTitleButtons(bool v);
    bool ShowGlyphs() const { return showGlyphs_; }
    void SetShowGlyphs(bool v);
    // What a cell shows: the letter of its picture for a field drawn as one, else its text.
    QString CellText(int row, int column) const;
    bool DefaultDrawing() const { return defaultDrawing_; }
    void SetDefaultDrawing(bool v) { defaultDrawing_ = v; }
    int FixedCols() const { return fixedCols_; }
    void SetFixedCols(int v) { fixedCols_ = std::max(0, v); }
    int RowsHeight() const;
    void SetRowsHeight(int v);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    QColor FixedColor() const { return fixedColor_; }
    void SetFixedColor(const QColor& c);

    // --- Selection (view rows in row order).
    std::vector<std::int64_t> SelectedRows() const { return {selected_.begin(), selected_.end()}; }
    int SelectedCount() const { return static_cast<int>(selected_.size()); }
    bool RowSelected(std::int64_t viewRow) const { return selected_.count(viewRow) != 0; }
    void SetRowSelected(std::int64_t viewRow, bool selected);
    bool IsRowSelected() const;  // the current record
    void SelectAll();
    void UnselectAll();
    // Selects the rows between the current record and the one n rows before it (n >= 0)
    // or -n rows after it; the cursor does not move.
    void SelectRange(std::int64_t n);
    // Deletes the current record when no row is selected, else every selected record
    // (from the highest position down, since positions shift with each delete).
    void DeleteSelectedRecords();
    std::int64_t SelectionAnchor() const { return selectionAnchor_; }

    // The current cell's rectangle in the viewport (empty when not visible).
    QRect CurrentCellRect() const;
    // Whether the in-place editor is open.
    bool EditorMode() const;
    void SetEditorMode(bool v);

    // --- Events.
    std::function<void(TRxDBGrid*, TField*, QFont&, QColor& background, bool highlight)> OnGetCellParams;
    std::function<void(TRxDBGrid*, TField*, QFont&, QColor& background, TSortMarker&, bool pressed)> OnGetBtnParams;
    std::function<void(TRxDBGrid*, int column, TField*)> OnTitleBtnClick;
    std::function<void(TRxDBGrid*, int column, TField*, bool& enabled)> OnCheckButton;
    std::function<void(TRxColumn*)> OnTitleClick;
    std::function<void(TRxDBGrid*)> OnEditChange;
    std::function<void(TRxDBGrid*, TField*, bool& allow)> OnShowEditor;
    std::function<void(TRxDBGrid*)> OnTopLeftChanged;
    std::function<void(TRxDBGrid*)> OnColEnter, OnColExit, OnDblClick, OnEditButtonClick;
    // handled: true stops the grid's own handling.
    std::function<void(TRxDBGrid*, QKeyEvent*, bool& handled)> OnKeyDown;
    std::function<void(TRxDBGrid*, QKeyEvent*)> OnKeyUp, OnKeyPress;
    std::function<void(TRxDBGrid*, QMouseEvent*)> OnMouseDown, OnMouseUp;
    std::function<void(TRxDBGrid*, bool& handled)> OnMouseWheelDown, OnMouseWheelUp;

    // Internal: model row <-> view row (the inserted record is an extra model row).
    std::int64_t ViewRowOf(int modelRow) const;
    int ModelRowOf(std::int64_t viewRow) const;
    int CurrentModelRow() const;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    class Link;
    class Delegate;
    class TitleHeader;
    class IndicatorHeader;
    friend class Link;
    friend class Delegate;
    friend class TitleHeader;
    friend class IndicatorHeader;

    void LayoutChanged();
    void SyncFromDataSet();
    void MoveToModelRow(int modelRow);
    void MoveBy(int distance);
    // Writes the in-place editor's text to the field; false when the field refused it (the
    // error has been shown and the editor stays open with the text typed).
    bool CommitEditor();
    void CommitFailed(QWidget* editor, const QString& message);
    bool CanEditData() const;
    bool FieldShowsGlyph(const TField* f) const;
    void KeyboardSelect(int distance);
    void EndKeyboardSelecting() { selecting_ = false; }
    void IndicatorPressed(int modelRow, Qt::KeyboardModifiers modifiers);
    void MouseSelect(int modelRow, Qt::KeyboardModifiers modifiers, bool onIndicator);
    void ApplyOptions();
    // Runs an action of an event handler; an error is shown, never let into the event loop.
    template <class F>
    void Guarded(F&& action);

    TDataSetTableModel* model_;
    std::unique_ptr<Link> link_;
    Delegate* delegate_;
    TitleHeader* titles_;
    IndicatorHeader* indicator_;
    std::vector<TRxColumn*> columns_;                          // view order
    std::map<QString, std::unique_ptr<TRxColumn>> columnStore_;  // by lower-case field name
    TDBGridOptions options_ = kDefaultGridOptions;
    bool multiSelect_ = false;
    bool clearSelection_ = true;
    bool titleButtons_ = false;
    bool showGlyphs_ = true;
    bool defaultDrawing_ = true;
    bool readOnly_ = false;
    int fixedCols_ = 0;
    QColor fixedColor_;
    std::set<std::int64_t> selected_;
    std::int64_t selectionAnchor_ = 0;
    bool selecting_ = false;
    std::int64_t keyAnchor_ = -1;
    bool syncing_ = false;
    int modelChanging_ = 0;  // inside a row insert, removal or reset of the model
    bool editorOpen_ = false;
    bool commitFailed_ = false;    // the last commit was refused; the close that follows is not done
    bool reportingCommit_ = false;  // the refusal's message is up
    bool focusRefused_ = false;     // the focus leaving the editor was refused and said so
    QPointer<QWidget> editor_;
};
