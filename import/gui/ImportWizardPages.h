#pragma once
// The import wizard's source pages over one state object: the fixed-width break editor
// (step 5), the new-table structures (step 6), the file preview whose column headers
// map source columns to target fields (step 7), the mapping grid with its source
// drop-down and key ticks (step 8) and the preview of the rows as the target fields will
// get them (step 9). The wizard window feeds the state from its controls and places the
// pages; the pages fill and read the state.
#include <functional>
#include <optional>
#include <vector>

#include <QScrollBar>
#include <QSet>
#include <QStringList>
#include <QTableWidget>
#include <QWidget>

#include "import/ImportBase.h"

class QComboBox;
class QLabel;
class QMenu;
class QTabBar;
class TMySQLDatasetBase;

// What the wizard's controls have chosen, and what the pages derive from it.
struct TImportWizardState {
    TTableTypeImport TableType = TTableTypeImport::teText;
    QString FileName;
    TZqICharacterSet CharacterSet = TZqICharacterSet::csiANSI_WINDOWS;
    int ConnectionCodePage = 0;  // the DOS page follows it
    // Text settings as the controls give them.
    int RecordSeparatorIndex = 0;  // 1 CR, 2 LF, otherwise CR LF
    char Qualifier = '"';          // '\0': none
    char Delimiter = '\t';         // '\0': none
    bool Fixed = false;
    int RowFirst = 1;
    int RowLast = 2147483647;
    // The target.
    TMySQLDatasetBase* DataSet = nullptr;
    bool UseDisplayNames = false;
    QString TableNameText;  // names the source table of HTML and XML sources
    QStringList AccessTables;  // the ticked source tables of an Access database
    // Lines "FIELD=source" in field order; true when they came from a profile.
    QStringList Mappings;
    bool MappingsFromProfile = false;
    // The fields (upper case) whose line the user has set, also to no source: the file
    // preview maps them by position no more.
    QSet<QString> UserMapped;
    QString DatasetKeys;
    // Fixed-width breaks (1-based character positions) in editing order.
    std::vector<int> Breaks;
    // The new tables; nullopt: not derived yet.
    std::optional<std::vector<TImportTableStructure>> Structures;
    QString TargetTableName;

    bool Oem() const { return CharacterSet == TZqICharacterSet::csiASCII_MSDOS; }
    // The readers' DOS page argument: the connection's code page, or -1 for none.
    int OemOf() const { return Oem() ? ConnectionCodePage : -1; }
    std::string RecordSeparator() const;
    // A line's bytes as text (UTF-8, or the DOS page).
    QString Decode(const std::string& bytes) const;
    // The display name of a target field.
    QString DisplayName(const QString& field) const;
    // The target field and the source of mapping line i.
    QString MappingField(int i) const;
    QString MappingSource(int i) const;
    void SetMappingSource(int i, const QString& source);
    // The same, as the user's choice.
    void SetUserMapping(int i, const QString& source);
    bool IsUserMapped(int i) const;
    // The index of the line whose display name (byDisplayName) or source equals text
    // (trimmed, upper case); -1 when none.
    int FindMapping(const QString& text, bool byDisplayName) const;
    // The mapping list of a dataset's fields, with lines of profile taken over.
    void FillMappings(const QStringList& profile);
};

// How a reader previews and guesses: the wizard calls these per table type.
struct TImportPreviewSource {
    // Hands rows to addRow and the source columns to names; sheet picks the sheet of
    // a spreadsheet (sheetNames gets every sheet's name).
    std::function<void(const TImportWizardState& state, int sheet, const TPreviewAddRow& addRow, QStringList& names,
                       QStringList* sheetNames)>
        Preview;
    std::function<std::vector<TImportTableStructure>(const TImportWizardState& state)> Guess;
};
// The sources of the formats that have one (text is built in). A reader registers its
// own with SetImportPreviewSource.
const TImportPreviewSource* FindImportPreviewSource(TTableTypeImport type);
void SetImportPreviewSource(TTableTypeImport type, TImportPreviewSource source);

// A grid whose row 0 and column 0 are headers drawn by the grid itself.
class TImportGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit TImportGrid(QWidget* parent = nullptr);
    QString Cell(int row, int column) const;
    void SetCell(int row, int column, const QString& text);
    // Empties every cell but keeps the size.
    void ClearCells();
    int FixedRows = 1, FixedCols = 1;
    // Header text of a source column in row 0 (the file preview shows mapped targets).
    std::function<QString(int column)> HeaderText;
    bool HeaderArrows = false;
    int KeyColumn = -1;  // drawn as check boxes, the header as a key
};

// Step 7: the first rows of the source; row 0 the source columns, row 1 the header
// names, rows 2.. the data. Clicking a source column's header maps it to a field.
class TImportFilePreview : public QWidget {
    Q_OBJECT
public:
    explicit TImportFilePreview(TImportWizardState& state, QWidget* parent = nullptr);
    // The text preview shared with steps 5 and 6; lengths gets one width a column.
    void LoadTextPreview(bool structure, QStringList* lengths);
    void PrepareFilePreview();
    void AddPreviewRow(int n, const QVariantList& values, int columns);
    // The source column list (an empty item first once prepared).
    const QStringList& SourceColumns() const { return sources_; }
    // Header clicks and the field menu: column > 0 opens the menu (item 0 the column,
    // then one item per mapping line); column 0 maps by position.
    void HeaderClicked(int column);
    void ChooseMenuItem(int item);  // 0: unmap the column; k >= 2: mapping line k - 2
    QString MenuItemText(int item) const;
    void SelectSheet(int index);
    // Text lines of the last text preview (the break editor paints them).
    const std::vector<std::string>& TextLines() const { return lines_; }
    const std::string& TextHeader() const { return header_; }

    TImportGrid* grdFilePreview;
    QTabBar* tabSheets;
    QMenu* FieldMenu;
    // Tests choose menu items instead of the popup.
    bool PopupMenus = true;

private:
    void BuildMenu();
    TImportWizardState& state_;
    QStringList sources_;
    std::vector<std::string> lines_;
    std::string header_;
    int menuColumn_ = -1;
    bool filling_ = false;
};

// Step 8: target fields with their source and key mark.
class TImportMappingGrid : public QWidget {
    Q_OBJECT
public:
    TImportMappingGrid(TImportWizardState& state, TImportFilePreview& preview, QWidget* parent = nullptr);
    void PrepareMappingGrid();
    // Sets the source of a row (as leaving its drop-down does) and ticks its key.
    void SetSource(int row, const QString& source);
    void SetKey(int row, bool key);
    // Field names whose key cell holds "1", joined by ";" in row order.
    QString KeyList() const;
    TImportGrid* grdMapping;

private:
    TImportWizardState& state_;
    TImportFilePreview& preview_;
};

// Step 9: the rows as the mapped fields get them.
class TImportDataPreview : public QWidget {
    Q_OBJECT
public:
    TImportDataPreview(TImportWizardState& state, TImportFilePreview& preview, TImportMappingGrid& mapping,
                       QWidget* parent = nullptr);
    void PrepareDataPreview();
    TImportGrid* grdDataPreview;

private:
    TImportWizardState& state_;
    TImportFilePreview& preview_;
    TImportMappingGrid& mapping_;
};

// Step 5: the ruler and the first lines of a fixed-width file; click to add a break,
// double click to delete one, drag to move it.
class TImportBreakEditor : public QWidget {
    Q_OBJECT
public:
    TImportBreakEditor(TImportWizardState& state, TImportFilePreview& preview, QWidget* parent = nullptr);
    // Entering step 5: the text preview is rebuilt and the offsets reset.
    void Enter();
    int CharWidth() const;
    int LineHeight() const;
    int TextTop() const { return LineHeight() + 15; }
    int HorizontalOffset() const { return hOffset_; }
    int DraggedBreak() const { return dragged_; }
    QScrollBar* HorzBar;
    QScrollBar* VertBar;
    QLabel* Instructions;
    QWidget* Canvas;

    static const QString kInstructions;

private:
    class Area;
    void MouseDown(int x, bool doubleClick);
    void MouseMove(int x);
    void MouseUp();
    void Paint(QPainter& p);
    TImportWizardState& state_;
    TImportFilePreview& preview_;
    int hOffset_ = 0, vOffset_ = 0, dragged_ = -1;
    bool dragging_ = false;
};

// Step 6: the new tables derived from the source; names, types and lengths editable.
class TImportStructurePage : public QWidget {
    Q_OBJECT
public:
    TImportStructurePage(TImportWizardState& state, TImportFilePreview& preview, QWidget* parent = nullptr);
    // Derives the structures (probe: only checks that there is a column); true when the
    // first table has a column.
    bool GuessStructure(bool probe);
    void ChooseTable(int index);
    void NameBoxExit();
    static const QStringList kTypes;
    QComboBox* cbNewTable;
    QTableWidget* grdStructure;

private:
    void CellEdited(int row, int column);
    TImportWizardState& state_;
    TImportFilePreview& preview_;
    int table_ = -1;
    bool filling_ = false;
};
