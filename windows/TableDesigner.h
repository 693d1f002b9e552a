#pragma once
// TfrmTblDesign: the table designer, a document window over one table of a database
// (or a nameless table item for a new table). Fields, indexes and foreign keys are edited
// in memory tables, each row with a change code (0 loaded, 1 new, 2 edited); nothing
// reaches the server until a save turns the edits into one CREATE TABLE or ALTER TABLE.
//
// Texts of the memory tables hold the server's bytes (the connection's code page), so a
// name is written back exactly as it was read. What the grids do not show of a loaded
// column (collation, comment, ON UPDATE, the expression mark of its default, a generated
// column's expression) is taken from the loaded column when the column is saved.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "client/MemoryDataset.h"
#include "platform/StringList.h"
#include "windows/ShellHooks.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class TAdmAlterTable;
class TAdmTable;
class TMySQLServer;
class TRxDBGrid;

class TfrmTblDesign : public QWidget, public TShellDocument {
    Q_OBJECT
public:
    explicit TfrmTblDesign(QWidget* owner = nullptr);
    ~TfrmTblDesign() override;

    // The table designed; set before LoadTable. Not owned (the database's collection owns it).
    TAdmTable* Table = nullptr;
    std::uint8_t Saved = 1;  // 1 while nothing is unsaved
    int CodePage = 0;         // of the table's connection, copied by LoadTable
    QString CaptionBase;
    QString ChangedMark;
    TStringList IndexDrops;       // loaded index names to drop ("PRIMARY": the primary key)
    TStringList ForeignKeyDrops;  // constraint names to drop

    // Memory tables.
    TRxMemoryData mdTableDef, mdIndexes, mdForeignKeys, mdField;
    TRxMemoryData DeletedFields;

    // The 27 type names of the type drop-down, in its order.
    static const QStringList& TypeNames();

    void LoadTable();
    void UpdateCaption();
    void DetachDataEvents();
    void AttachDataEvents();

    // Saving.
    bool SaveTable(bool saveAs);
    bool ConfirmSave();
    void OnSaveTable();
    void OnSaveTableAs();

    // Editing commands.
    void OnAddField();
    void OnInsertField();
    void OnDeleteField();
    void OnAddIndex();
    void OnInsertIndex();
    void OnDeleteIndex();
    void OnAddForeignKey();
    void OnInsertForeignKey();
    void OnDeleteForeignKey();
    void OnPriKey();
    void PageControlChange();
    void SelectFieldPropPage();
    void FocusFieldProperties();
    // Type-ahead of the type cell: completes the editor's text from the type list.
    void TypeAhead();

    // Column pickers.
    void FillIndexFieldPicker();
    // The design's field names in field order, with the name typed so far into a field row
    // still being edited (a row being added comes last); rows without a name left out.
    QStringList DesignFieldNames();
    void ApplyIndexFieldPicker();
    void MoveIndexField(bool toIncluded);
    void FillForeignKeyFieldPicker();
    void ApplyForeignKeyFieldPicker();
    void MoveForeignKeyField(bool toIncluded);

    // The editor bound to a column of mdTableDef on the shown property page (nullptr when
    // the page has none).
    QWidget* FieldEditor(const QString& fieldName) const;

    // TShellDocument.
    TAdmDatabase* DocumentDatabase() const override;
    bool Destroying() const override { return destroying_; }
    QString CloseRefusal() const override { return {}; }

    // Controls.
    QLabel* lblHeader = nullptr;
    QPushButton *JfSave = nullptr, *JfSaveAs = nullptr, *JfAdd = nullptr, *JfInsert = nullptr,
                *JfDelete = nullptr, *JfPriKey = nullptr, *JfClose = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget *tsFields = nullptr, *tsIndexes = nullptr, *tsForeignKeys = nullptr, *tsOptions = nullptr;
    TRxDBGrid *grdTableDef = nullptr, *grdIndexes = nullptr, *grdForeignkeys = nullptr, *grdField = nullptr;
    QStackedWidget* PropPages = nullptr;
    QWidget *scbNoProp = nullptr, *scbIntProp = nullptr, *scbFloatProp = nullptr, *scbTextProp = nullptr,
            *scbDTandBlobProp = nullptr, *scbSetEnumProp = nullptr;
    QLineEdit *KLEditString = nullptr, *KLEditBlob = nullptr;
    QLabel *KLLabelString = nullptr, *KLLabelBlob = nullptr;
    QWidget* pnlIndexProps = nullptr;
    QComboBox* cmbIndexType = nullptr;
    QLabel *lblCollation = nullptr, *lblCardinality = nullptr, *lblPacked = nullptr;
    QLabel* lblNoFK = nullptr;
    QComboBox* cmbTableType = nullptr;
    QLineEdit *txtTableAutoInc = nullptr, *txtTableComment = nullptr;
    QCheckBox *chkTableCheckSum = nullptr, *chkTableDelayKeyWrite = nullptr;
    QLabel* lblCurrentAutoInc = nullptr;
    QMenu *PopupRowMenu = nullptr, *PopupIndexMenu = nullptr;
    QAction* miPriKey = nullptr;
    // Index column picker.
    QFrame* FieldPanel = nullptr;
    QListWidget* AFListBox = nullptr;
    QPushButton *FieldLRButton = nullptr, *FieldRLButton = nullptr, *FieldOKButton = nullptr;
    // Foreign-key column picker.
    QFrame* FieldPanel1 = nullptr;
    QListWidget *AFListBox1 = nullptr, *IFListBox1 = nullptr;
    QPushButton *Field1LRButton = nullptr, *Field1RLButton = nullptr, *Field1OKButton = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Binding {
        QWidget* editor;
        QString field;
    };
    void BuildForm();
    QWidget* BuildPage(const QStringList& fields, bool keyLength, QLineEdit** keyEditor, QLabel** keyLabel);
    void BuildTables();
    void MarkChanged();
    void RefreshPropEditors();
    void WriteFieldFromEditor(const Binding& b);
    void SetKeyLengthEditors(bool visible, const QString& text);
    void KeyLengthChange(QLineEdit* editor);
    void UpdateIndexPanel();
    void FillDropDowns();
    void OpenIndexPicker();
    void OpenForeignKeyPicker();
    bool ForeignKeyGridUsable() const;
    void FocusChanged(QWidget* old, QWidget* now);
    // Runs a handler of a control: errors are shown, a silent abort is ignored.
    template <class F>
    void Guard(F&& action);
    // Saving helpers (TableDesignerSave.cpp).
    bool RunSave(bool saveAs);
    void FillEditSet(TAdmAlterTable& set, bool saveAs, std::vector<std::string>& missingHere,
                     std::vector<std::string>& refStatements);
    // The last save's statement was cut or lost: looks up on the server what it did before
    // anything is sent again, and says so. True: the window now shows the table as the
    // server has it (nothing is sent); false with send: the server had not carried it out,
    // the save goes on; false otherwise: nothing is saved.
    bool SettleLastSave(TMySQLServer* server, bool& send);

    // A save whose CREATE or ALTER was cut or lost while it waited.
    struct TUnsettledSave {
        bool Create = false;  // a CREATE TABLE (a new table, Save As) of Name
        std::string Name;
        std::string Before;  // ALTER: the table's SHOW CREATE TABLE text as it was loaded
    };
    std::optional<TUnsettledSave> unsettled_;
    std::string loadedCreate_;  // SHOW CREATE TABLE of the table LoadTable read
    // The last save looked up a cut one and showed the table as the server has it instead of
    // the design (the user is asked to make again what it does not show).
    bool designReplaced_ = false;

    bool destroying_ = false;
    bool loading_ = false;
    bool fillingEditors_ = false;
    bool keyLengthHooked_ = true;
    bool loadedHasPrimary_ = false;
    bool indexPickerOpen_ = false;
    bool fkPickerOpen_ = false;
    int fkPickerColumn_ = 0;  // 0 "Field Names", 1 "Foreign Field Names"
    const QEvent* lastKeyUp_ = nullptr;  // the key release the type-ahead last handled
    std::vector<Binding> bindings_;
    QStringList referenceTables_;
    std::unique_ptr<TDataSource> dsTableDef_, dsIndexes_, dsForeignKeys_, dsField_;
};
