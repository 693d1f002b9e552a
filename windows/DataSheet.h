#pragma once
// TDataSheet: the grid frame that the table data and query windows embed: the data
// grid with its navigator, the cell texts of each kind of column (NULL, the empty-string
// marker, display formats, memo placeholders), the commands that set a cell to NULL or
// to an empty string, column functions (an SQL expression that wraps a column's value
// in the next statement), the column layout kept across reloads, copy, paste, find
// and delete of rows, the popup cell editors and the blob and memo pane below the grid.
#include <functional>
#include <map>
#include <memory>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/data/DB.h"

class TRxDBGrid;
class TDBNavigator;
class TMySQLDatasetBase;
class QAction;
class QCalendarWidget;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QTimeEdit;
class QToolButton;
enum class TNavigateBtn;
class TDataSheetPaging;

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
    void SetColumnProp(const QString& fieldName, const TColProp& prop) { columnProps_[fieldName.toLower()] = prop; }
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

    // --- Paste, select all and delete (DataSheetPaste.cpp).
    // Writes tab-separated lines over the selected rows in order, then appends; a
    // first line whose first cell names a field is a title line and is skipped.
    void PasteRows(const QStringList& lines, const QString& quote, const QString& separator);
    // "&Paste": one cell into the current cell, more into rows.
    void JfPasteClick();
    void JfSelectAllClick();
    QProgressBar* pbMain = nullptr;  // shown while rows are copied or pasted

    // --- Popup cell editors (DataSheetEditors.cpp).
    // Opens the editor of the selected cell below it: a memo for strings, a check list
    // for SET columns, a calendar and a time picker for dates and times.
    void ShowCellEditor();
    void HideCellEditors();
    QWidget* MemoPanel = nullptr;
    QPlainTextEdit* memField = nullptr;
    QWidget* CheckListBoxPanel = nullptr;
    QListWidget* lbxField = nullptr;
    QWidget* pnlDTFields = nullptr;
    QCalendarWidget* dtpDateField = nullptr;
    QTimeEdit* dtpTimeField = nullptr;

    // --- Column list, widths and the popup menu (DataSheetColumns.cpp).
    void FillColumnList();
    void JfHideShowColumnClick();
    void JfSetColumnWidthClick();
    // Sets the state of the menu's entries for the selected field.
    void JfPopupMenuPopup();
    QListWidget* clbMain = nullptr;  // column titles, ticked when shown
    QSplitter* splColumns = nullptr;
    QMenu* JfPopupMenu = nullptr;
    QAction *JfEmptyField = nullptr, *JfNullField = nullptr, *JfCopy = nullptr, *JfPaste = nullptr;
    QMenu* JfFunction = nullptr;
    QAction *JfFunctionCustom = nullptr, *JfRemoveFunction = nullptr, *JfRemoveAllFunction = nullptr;
    QAction *JfFind = nullptr, *JfHideShowColumn = nullptr, *JfSetColumnWidth = nullptr;

    // --- Blob and memo pane (DataSheetBlobPane.cpp).
    // Refills the pane for the current cell when the record or column changed (or force).
    void UpdateFieldPane(bool force);
    // Shows BlobStream as a picture (BMP, GIF, JPEG by their first two bytes) and its size.
    void LoadFMSImage();
    // Writes BlobStream into the selected field (empty: an empty value, not NULL).
    void SaveToField();
    void JfLoadFileClick();
    void JfSaveFileClick();
    // Chooses a file for Load (save false) or Save To Disk; empty when cancelled.
    // Unset: a non-native file dialog.
    std::function<QString(bool save)> ChooseFile;
    QSplitter* splBottom = nullptr;
    QWidget* panStatus = nullptr;
    QWidget* panMemo = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QWidget* panBinary = nullptr;
    QToolButton *JfLoadFile = nullptr, *JfSaveFile = nullptr, *JfClear = nullptr;
    QLabel* RawImage = nullptr;
    QLabel* LabelSize = nullptr;
    QByteArray BlobStream;
    std::int64_t PaneRecNo = -2;
    int PaneColumn = -2;
    bool RelayoutPending = false;
    // Paging, filter and sort, the record labels and the statement memo
    // (windows/DataSheetPaging); owned by the frame.
    TDataSheetPaging* Paging() const { return paging_; }

private:
    enum class TextKind { Plain, Wide, Memo, Binary };
    TMySQLDatasetBase* Dataset() const;
    TField* SelectedField() const;
    bool Writable(TField* f) const;
    // Whether the field's value in the current row may be edited: one the connection's set
    // cannot show whole (TMySQLDatasetBase::CheckShownWhole) is refused with a message.
    bool ShownWhole(TField* f);
    QString CellText(TField* f, bool isNull, const QString& text) const;
    QString CopyText(std::int64_t viewRow, TField* f) const;
    void grdDataKeyDown(QKeyEvent* e, bool& handled);
    void grdDataMouseDown(QMouseEvent* e);
    void NavigatorBeforeClick(TNavigateBtn button, bool& abandon);
    void NavigatorAfterClick(TNavigateBtn button);
    void BuildCellEditors();
    void OnExEditorChange();
    void BuildColumnList();
    void BuildPopupMenu();
    void BuildBlobPane();
    void MemoChange();
    void EndRelayout();
    void ClearPane();
    void StoreCellValue(TField* f, const QString& cell);

    TDataSource dataSource_;
    std::map<QString, TColProp> columnProps_;  // by lower-case field name
    std::map<const TField*, TextKind> kinds_;
    // The popup editor open now and the field it edits.
    enum class EditorKind { None, Memo, Set, Date, Time, DateTime };
    EditorKind editorKind_ = EditorKind::None;
    TField* editorField_ = nullptr;
    bool fillingEditor_ = false;  // the program fills an editor or the pane: no change events
    bool editorRefused_ = false;  // the in-place editor was refused since the last press
    // Follows the dataset's scrolls for the pane.
    std::unique_ptr<TDataLink> paneLink_;
    TDataSheetPaging* paging_ = nullptr;
};
