// Building the table designer's form: tool bar, pages, property editors, pickers,
// grid handlers and context menus; the tool bar follows the page shown.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "widgets/DBGrid.h"
#include "windows/TableDesigner.h"
#include "windows/TableDesignerInternals.h"
#include "windows/TableDesignerText.h"

using namespace TableDesignerText;
using namespace TableDesignerInternals;

// Builds one property page: Length, Decimals, Default and SetEnumValues each get a labelled line
// edit, every other name a check box, and each editor is added to bindings_ with its field name so
// RefreshPropEditors and WriteFieldFromEditor can find it; with keyLength set, a key-length label
// and editor are made too and handed back through the two out-pointers.
QWidget* TfrmTblDesign::BuildPage(const QStringList& fields, bool keyLength, QLineEdit** keyEditor,
                                  QLabel** keyLabel) {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    int row = 0, checks = 0;
    for (const QString& f : fields) {
        QWidget* editor = nullptr;
        if (f == "Length" || f == "Decimals" || f == "Default" || f == "SetEnumValues") {
            auto* label = new QLabel(f == "SetEnumValues" ? "Value" : f, page);
            auto* edit = new QLineEdit(page);
            edit->setObjectName(f);
            grid->addWidget(label, row, 0);
            // Default and SetEnumValues span three grid columns, Length and Decimals one.
            grid->addWidget(edit, row, 1, 1, f == "Default" || f == "SetEnumValues" ? 3 : 1);
            ++row;
            editor = edit;
            // Written on editingFinished, that is on Enter or on losing focus, not per keystroke;
            // the binding is looked up by editor when the signal fires.
            connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
                for (const Binding& b : bindings_)
                    if (b.editor == edit) WriteFieldFromEditor(b);
            });
            if (f == "SetEnumValues") {
                // The hint takes the row under the value editor.
                grid->addWidget(new QLabel(kSetEnumHint, page), row++, 1, 1, 3);
            }
        } else {
            // Names not in this map get an empty caption.
            static const QMap<QString, QString> captions = {{"AutoInc", "Auto Increment"},
                                                            {"AllowNulls", "Allow Null"},
                                                            {"Unsigned", "Unsigned"},
                                                            {"ZeroFilled", "Zerofill"},
                                                            {"Binary", "Binary"}};
            auto* box = new QCheckBox(captions.value(f), page);
            box->setObjectName(f);
            // Check boxes run two to a row from row 10, each two columns wide: the first at row 10
            // column 0, the second at row 10 column 2, the third at row 11 column 0.
            grid->addWidget(box, 10 + checks / 2, 2 * (checks % 2), 1, 2);
            ++checks;
            editor = box;
            // clicked fires on user action and not on setChecked, so refilling the boxes does not
            // write through this handler.
            connect(box, &QCheckBox::clicked, this, [this, box] {
                for (const Binding& b : bindings_)
                    if (b.editor == box) WriteFieldFromEditor(b);
            });
        }
        // The form's own event filter sees each editor's events.
        editor->installEventFilter(this);
        bindings_.push_back({editor, f});
    }
    // The key-length pair sits on the row after the last line edit, in columns 2 and 3: on the
    // text page that is row 2, after Length and Default.
    if (keyLength) {
        *keyLabel = new QLabel("Key Length", page);
        *keyEditor = new QLineEdit(page);
        (*keyEditor)->installEventFilter(this);
        grid->addWidget(*keyLabel, row, 2);
        grid->addWidget(*keyEditor, row, 3);
        QLineEdit* editor = *keyEditor;
        // textChanged fires on each keystroke and on setText, so the handler skips while
        // SetKeyLengthEditors has unhooked it or the editors are being refilled.
        connect(editor, &QLineEdit::textChanged, this, [this, editor] {
            if (keyLengthHooked_ && !fillingEditors_) Guard([&] { KeyLengthChange(editor); });
        });
    }
    // Row 20 and column 4 take the spare space, keeping the editors packed at the top left.
    grid->setRowStretch(20, 1);
    grid->setColumnStretch(4, 1);
    return page;
}

// Lays out the window top to bottom: header, tool bar, then the tab pages with their grids,
// pickers and data sources, ending with the tool bar set for the first page.
void TfrmTblDesign::BuildForm() {
    auto* top = new QVBoxLayout(this);
    lblHeader = new QLabel(this);
    QFont bold = lblHeader->font();
    bold.setBold(true);
    lblHeader->setFont(bold);
    top->addWidget(lblHeader);

    auto* bar = new QHBoxLayout;
    // Each call creates one button, stores it in the given member and appends it to the tool bar.
    const auto button = [&](QPushButton*& b, const QString& caption) {
        b = new QPushButton(caption, this);
        bar->addWidget(b);
    };
    button(JfSave, "&Save");
    button(JfSaveAs, "Save As");
    button(JfAdd, "Add Field");
    button(JfInsert, "Insert Field");
    button(JfDelete, "Delete Field");
    button(JfPriKey, "Primary Key");
    // The stretch pushes Close to the right end.
    bar->addStretch(1);
    button(JfClose, "&Close");
    top->addLayout(bar);
    connect(JfSave, &QPushButton::clicked, this, &TfrmTblDesign::OnSaveTable);
    connect(JfSaveAs, &QPushButton::clicked, this, &TfrmTblDesign::OnSaveTableAs);
    connect(JfClose, &QPushButton::clicked, this, &QWidget::close);
    connect(JfPriKey, &QPushButton::clicked, this, [this] { Guard([&] { OnPriKey(); }); });
    // Add, Insert and Delete go to the handler of the page shown; any page other than fields and
    // indexes goes to the foreign-key one, and on the options page PageControlChange hides these
    // buttons.
    connect(JfAdd, &QPushButton::clicked, this, [this] {
        Guard([&] {
            if (PageControl->currentWidget() == tsFields) OnAddField();
            else if (PageControl->currentWidget() == tsIndexes) OnAddIndex();
            else OnAddForeignKey();
        });
    });
    connect(JfInsert, &QPushButton::clicked, this, [this] {
        Guard([&] {
            if (PageControl->currentWidget() == tsFields) OnInsertField();
            else if (PageControl->currentWidget() == tsIndexes) OnInsertIndex();
            else OnInsertForeignKey();
        });
    });
    connect(JfDelete, &QPushButton::clicked, this, [this] {
        Guard([&] {
            if (PageControl->currentWidget() == tsFields) OnDeleteField();
            else if (PageControl->currentWidget() == tsIndexes) OnDeleteIndex();
            else OnDeleteForeignKey();
        });
    });
    // Ctrl+S saves from anywhere in this window, not only while the Save button has focus.
    auto* save = new QAction(this);  // acSave
    save->setShortcut(QKeySequence("Ctrl+S"));
    save->setShortcutContext(Qt::WindowShortcut);
    addAction(save);
    connect(save, &QAction::triggered, this, &TfrmTblDesign::OnSaveTable);

    PageControl = new QTabWidget(this);
    top->addWidget(PageControl, 1);

    // Fields.
    tsFields = new QWidget;
    auto* fieldsLayout = new QVBoxLayout(tsFields);
    auto* split = new QSplitter(Qt::Vertical, tsFields);
    grdTableDef = new TRxDBGrid(split);
    grdTableDef->setObjectName("grdTableDef");
    PropPages = new QStackedWidget(split);
    scbNoProp = new QWidget;
    // The pages are added in this order so that each index is what PageOfType returns: 0 none, 1
    // integer, 2 real, 3 char and varchar, 4 date, blob and text, 5 enum and set.
    scbIntProp = BuildPage({"Length", "Default", "AutoInc", "AllowNulls", "Unsigned", "ZeroFilled"}, false, nullptr, nullptr);
    scbFloatProp = BuildPage({"Length", "Decimals", "Default", "AllowNulls", "Unsigned", "ZeroFilled"}, false, nullptr, nullptr);
    // Only this page and the date/blob page get a key-length editor, as only their types appear in
    // kKeyLengthTypes.
    scbTextProp = BuildPage({"Length", "Default", "AllowNulls", "Binary"}, true, &KLEditString, &KLLabelString);
    scbDTandBlobProp = BuildPage({"Default", "AllowNulls"}, true, &KLEditBlob, &KLLabelBlob);
    scbSetEnumProp = BuildPage({"Default", "SetEnumValues", "AllowNulls"}, false, nullptr, nullptr);
    for (QWidget* p : {scbNoProp, scbIntProp, scbFloatProp, scbTextProp, scbDTandBlobProp, scbSetEnumProp})
        PropPages->addWidget(p);
    // The field grid gets three parts of the height for each one the property pages get.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    fieldsLayout->addWidget(split);
    PageControl->addTab(tsFields, "&Fields");

    // Indexes.
    tsIndexes = new QWidget;
    auto* indexLayout = new QVBoxLayout(tsIndexes);
    grdIndexes = new TRxDBGrid(tsIndexes);
    grdIndexes->setObjectName("grdIndexes");
    indexLayout->addWidget(grdIndexes, 1);
    pnlIndexProps = new QWidget(tsIndexes);
    auto* ip = new QGridLayout(pnlIndexProps);
    cmbIndexType = new QComboBox(pnlIndexProps);
    cmbIndexType->installEventFilter(this);
    lblCollation = new QLabel(pnlIndexProps);
    lblCardinality = new QLabel(pnlIndexProps);
    lblPacked = new QLabel(pnlIndexProps);
    ip->addWidget(new QLabel("Index Type", pnlIndexProps), 0, 0);
    ip->addWidget(cmbIndexType, 0, 1);
    ip->addWidget(new QLabel("Collation", pnlIndexProps), 1, 0);
    ip->addWidget(lblCollation, 1, 1);
    ip->addWidget(new QLabel("Cardinality", pnlIndexProps), 2, 0);
    ip->addWidget(lblCardinality, 2, 1);
    ip->addWidget(new QLabel("Packed", pnlIndexProps), 3, 0);
    ip->addWidget(lblPacked, 3, 1);
    ip->setColumnStretch(2, 1);
    indexLayout->addWidget(pnlIndexProps);
    // activated fires on user choice only, so setting the combo in code writes nothing; the type
    // goes into the current index row only if it differs, and nothing happens while loading or
    // without rows.
    connect(cmbIndexType, &QComboBox::activated, this, [this] {
        Guard([&] {
            if (loading_ || mdIndexes.IsEmpty()) return;
            TField* f = mdIndexes.FieldByName("Type");
            if (f->Text() == cmbIndexType->currentText()) return;
            mdIndexes.Edit();
            f->SetText(cmbIndexType->currentText());
        });
    });
    PageControl->addTab(tsIndexes, "&Indexes");

    // Index column picker.
    FieldPanel = new QFrame(tsIndexes);
    FieldPanel->setFrameShape(QFrame::Box);
    FieldPanel->setAutoFillBackground(true);
    FieldPanel->setFocusPolicy(Qt::StrongFocus);
    auto* fp = new QGridLayout(FieldPanel);
    AFListBox = new QListWidget(FieldPanel);
    grdField = new TRxDBGrid(FieldPanel);
    grdField->setObjectName("grdField");
    FieldLRButton = new QPushButton(">", FieldPanel);
    FieldRLButton = new QPushButton("<", FieldPanel);
    FieldOKButton = new QPushButton("OK", FieldPanel);
    fp->addWidget(new QLabel("Available Fields", FieldPanel), 0, 0);
    fp->addWidget(new QLabel("Included Fields", FieldPanel), 0, 2);
    fp->addWidget(AFListBox, 1, 0, 3, 1);
    fp->addWidget(FieldLRButton, 1, 1);
    fp->addWidget(FieldRLButton, 2, 1);
    fp->addWidget(grdField, 1, 2, 3, 1);
    fp->addWidget(FieldOKButton, 4, 2, Qt::AlignRight);
    FieldPanel->hide();
    connect(FieldLRButton, &QPushButton::clicked, this, [this] { Guard([&] { MoveIndexField(true); }); });
    connect(FieldRLButton, &QPushButton::clicked, this, [this] { Guard([&] { MoveIndexField(false); }); });
    connect(AFListBox, &QListWidget::itemDoubleClicked, this, [this] { Guard([&] { MoveIndexField(true); }); });
    // The focus goes back to the index grid after the apply runs.
    connect(FieldOKButton, &QPushButton::clicked, this, [this] {
        Guard([&] { ApplyIndexFieldPicker(); });
        grdIndexes->setFocus();
    });

    // Foreign keys.
    tsForeignKeys = new QWidget;
    auto* fkLayout = new QVBoxLayout(tsForeignKeys);
    grdForeignkeys = new TRxDBGrid(tsForeignKeys);
    grdForeignkeys->setObjectName("grdForeignkeys");
    // lblNoFK shares the page with the foreign-key grid and starts hidden; while the grid is
    // hidden, ForeignKeyGridUsable refuses Add and Insert.
    lblNoFK = new QLabel(tsForeignKeys);
    lblNoFK->setAlignment(Qt::AlignCenter);
    lblNoFK->hide();
    fkLayout->addWidget(grdForeignkeys, 1);
    fkLayout->addWidget(lblNoFK, 1);
    PageControl->addTab(tsForeignKeys, "&Foreign Keys");

    FieldPanel1 = new QFrame(tsForeignKeys);
    FieldPanel1->setFrameShape(QFrame::Box);
    FieldPanel1->setAutoFillBackground(true);
    FieldPanel1->setFocusPolicy(Qt::StrongFocus);
    auto* fp1 = new QGridLayout(FieldPanel1);
    AFListBox1 = new QListWidget(FieldPanel1);
    IFListBox1 = new QListWidget(FieldPanel1);
    Field1LRButton = new QPushButton(">", FieldPanel1);
    Field1RLButton = new QPushButton("<", FieldPanel1);
    Field1OKButton = new QPushButton("OK", FieldPanel1);
    fp1->addWidget(new QLabel("Available Fields", FieldPanel1), 0, 0);
    fp1->addWidget(new QLabel("Included Fields", FieldPanel1), 0, 2);
    fp1->addWidget(AFListBox1, 1, 0, 3, 1);
    fp1->addWidget(Field1LRButton, 1, 1);
    fp1->addWidget(Field1RLButton, 2, 1);
    fp1->addWidget(IFListBox1, 1, 2, 3, 1);
    fp1->addWidget(Field1OKButton, 4, 2, Qt::AlignRight);
    FieldPanel1->hide();
    // A double-click in either list moves the item to the other one.
    connect(Field1LRButton, &QPushButton::clicked, this, [this] { MoveForeignKeyField(true); });
    connect(Field1RLButton, &QPushButton::clicked, this, [this] { MoveForeignKeyField(false); });
    connect(AFListBox1, &QListWidget::itemDoubleClicked, this, [this] { MoveForeignKeyField(true); });
    connect(IFListBox1, &QListWidget::itemDoubleClicked, this, [this] { MoveForeignKeyField(false); });
    connect(Field1OKButton, &QPushButton::clicked, this, [this] {
        Guard([&] { ApplyForeignKeyFieldPicker(); });
        grdForeignkeys->setFocus();
    });

    // Options.
    tsOptions = new QWidget;
    auto* op = new QGridLayout(tsOptions);
    cmbTableType = new QComboBox(tsOptions);
    // Editable, so a table type not in the list can be typed.
    cmbTableType->setEditable(true);
    cmbTableType->addItems({"BDB", "HEAP", "ISAM", "MyISAM", "INNODB"});
    txtTableAutoInc = new QLineEdit(tsOptions);
    txtTableComment = new QLineEdit(tsOptions);
    chkTableCheckSum = new QCheckBox("Checksum", tsOptions);
    chkTableDelayKeyWrite = new QCheckBox("Delay Key Write", tsOptions);
    lblCurrentAutoInc = new QLabel("No value", tsOptions);
    op->addWidget(new QLabel("Comment", tsOptions), 0, 0);
    op->addWidget(txtTableComment, 0, 1, 1, 2);
    op->addWidget(new QLabel("Table Type", tsOptions), 1, 0);
    op->addWidget(cmbTableType, 1, 1);
    op->addWidget(new QLabel("Auto Increment", tsOptions), 2, 0);
    op->addWidget(txtTableAutoInc, 2, 1);
    op->addWidget(lblCurrentAutoInc, 2, 2);
    op->addWidget(chkTableCheckSum, 3, 1);
    op->addWidget(chkTableDelayKeyWrite, 4, 1);
    op->setRowStretch(5, 1);
    op->setColumnStretch(2, 1);
    PageControl->addTab(tsOptions, "&Options");
    // Any change to an option marks the table changed, except while loading.
    const auto optionsChange = [this] {  // TableOptionsChange
        if (!loading_) MarkChanged();
    };
    connect(cmbTableType, &QComboBox::currentTextChanged, this, optionsChange);
    connect(txtTableAutoInc, &QLineEdit::textChanged, this, optionsChange);
    connect(txtTableComment, &QLineEdit::textChanged, this, optionsChange);
    connect(chkTableCheckSum, &QCheckBox::toggled, this, optionsChange);
    connect(chkTableDelayKeyWrite, &QCheckBox::toggled, this, optionsChange);
    // Connected once every tab exists; the tool bar's first state comes from the explicit call at
    // the end of BuildForm.
    connect(PageControl, &QTabWidget::currentChanged, this, &TfrmTblDesign::PageControlChange);

    // Data.
    dsTableDef_ = std::make_unique<TDataSource>(&mdTableDef);
    dsIndexes_ = std::make_unique<TDataSource>(&mdIndexes);
    dsForeignKeys_ = std::make_unique<TDataSource>(&mdForeignKeys);
    dsField_ = std::make_unique<TDataSource>(&mdField);
    // Every data change in the field table, such as moving to another row or editing its type,
    // reselects the property page, except while loading.
    dsTableDef_->OnDataChange = [this](TField*) {
        if (!loading_) SelectFieldPropPage();
    };
    grdTableDef->SetDataSource(dsTableDef_.get());
    grdIndexes->SetDataSource(dsIndexes_.get());
    grdForeignkeys->SetDataSource(dsForeignKeys_.get());
    grdField->SetDataSource(dsField_.get());
    // mdField is opened once here; FillForeignKeyFieldPicker only empties it, and with FieldName
    // read-only only SubPart can be typed into.
    mdField.Open();
    grdField->ColumnByFieldName("FieldName")->SetReadOnly(true);
    grdField->ColumnByFieldName("SubPart")->SetTitle("SubPart");

    // Grid behaviour.
    grdTableDef->OnKeyDown = [this](TRxDBGrid*, QKeyEvent* e, bool& handled) {  // TabGridFieldProps
        // F6 is marked handled and moves the focus to the current type's main property editor.
        if (e->key() == Qt::Key_F6) {
            handled = true;
            FocusFieldProperties();
        }
    };
    grdTableDef->OnKeyUp = [this](TRxDBGrid*, QKeyEvent* e) {  // grdTableDefKeyUp
        // Only letter keys trigger type-ahead; lastKeyUp_ holds the last event handled, so one
        // key-up event seen twice runs it once.
        if (e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z && e != lastKeyUp_) {
            lastKeyUp_ = e;
            TypeAhead();
        }
    };
    // The form filters events of the whole application, not only those of its own widgets.
    qApp->installEventFilter(this);
    grdTableDef->OnDblClick = [this](TRxDBGrid* g) {  // grdTableDefDblClick
        // A double-click on the IType cell toggles the primary-key mark.
        if (TField* f = g->SelectedField(); f && f->FieldName() == "IType") Guard([&] { OnPriKey(); });
    };
    grdIndexes->OnKeyDown = [this](TRxDBGrid* g, QKeyEvent* e, bool& handled) {  // grdIndexesKeyDown
        if (e->key() == Qt::Key_F6) {
            handled = true;
            // F6 reaches the index type combo only while the index property panel is visible;
            // Enter on the FieldName column opens the column picker.
            if (pnlIndexProps->isVisible()) cmbIndexType->setFocus();
        } else if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && g->SelectedField() &&
                   g->SelectedField()->FieldName() == "FieldName") {
            handled = true;
            Guard([&] { OpenIndexPicker(); });
        }
    };
    grdIndexes->OnDblClick = [this](TRxDBGrid* g) {
        if (g->SelectedField() && g->SelectedField()->FieldName() == "FieldName") Guard([&] { OpenIndexPicker(); });
    };
    // The cell's edit button acts as a double-click.
    grdIndexes->OnEditButtonClick = grdIndexes->OnDblClick;
    const auto indexColumn = [this](TRxDBGrid*) {  // OnIndexColEnterExit
        // Entering or leaving a column refreshes the index panel only while the index row is being
        // edited or inserted.
        if (Editing(mdIndexes)) UpdateIndexPanel();
    };
    grdIndexes->OnColEnter = indexColumn;
    grdIndexes->OnColExit = indexColumn;
    grdForeignkeys->OnDblClick = [this](TRxDBGrid* g) {
        TField* f = g->SelectedField();
        if (!f) return;
        if (f->FieldName() == "FieldNames" || f->FieldName() == "ForeignFieldNames") {
            // The column is stored before opening, so the picker fills from and writes back to the
            // column that was double-clicked.
            fkPickerColumn_ = f->FieldName() == "FieldNames" ? 0 : 1;
            Guard([&] { OpenForeignKeyPicker(); });
        }
    };
    // As with indexes, the cell's edit button acts as a double-click.
    grdForeignkeys->OnEditButtonClick = grdForeignkeys->OnDblClick;
    grdForeignkeys->OnEditChange = [this](TRxDBGrid*) {  // grdForeignkeysEditChange
        // Any edit in the foreign-key grid sets the table type to "InnoDB"; on the editable combo
        // this changes its text and, unless loading, marks the table changed.
        cmbTableType->setCurrentText("InnoDB");
    };

    // Context menus.
    const auto copyEditor = [](TRxDBGrid* g) {
        // Copy acts only on the grid's cell editor while it has focus and selected text; paste
        // needs only the focus and inserts at the caret.
        if (QLineEdit* e = CellEditor(g); e && e->hasFocus() && e->hasSelectedText())
            QApplication::clipboard()->setText(e->selectedText());
    };
    const auto pasteEditor = [](TRxDBGrid* g) {
        if (QLineEdit* e = CellEditor(g); e && e->hasFocus()) e->insert(QApplication::clipboard()->text());
    };
    PopupRowMenu = new QMenu(this);
    PopupRowMenu->addAction("&Copy", this, [=, this] { copyEditor(grdTableDef); });
    PopupRowMenu->addAction("&Paste", this, [=, this] { pasteEditor(grdTableDef); });
    PopupRowMenu->addSeparator();
    PopupRowMenu->addAction("Add Field", this, [this] { Guard([&] { OnAddField(); }); });
    PopupRowMenu->addAction("Insert Field", this, [this] { Guard([&] { OnInsertField(); }); });
    PopupRowMenu->addAction("Delete Field", this, [this] { Guard([&] { OnDeleteField(); }); });
    // Kept so its check mark can be set before the menu opens.
    miPriKey = PopupRowMenu->addAction("Primary Key", this, [this] { Guard([&] { OnPriKey(); }); });
    miPriKey->setCheckable(true);
    connect(PopupRowMenu, &QMenu::aboutToShow, this, [this] {  // PopupRowMenuPopup
        // The mark is refreshed each time the menu opens, with the same trimmed, case-insensitive
        // first-eleven-characters test as InPrimaryKey, and is off when there are no rows.
        miPriKey->setChecked(!mdTableDef.IsEmpty() &&
                             mdTableDef.FieldByName("IType")->Text().trimmed().left(11).toLower() == "primary key");
    });
    grdTableDef->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu opens at the clicked point, mapped from grid to screen coordinates.
    connect(grdTableDef, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupRowMenu->popup(grdTableDef->mapToGlobal(p)); });
    // The same Copy and Paste as the field menu, followed by the index commands.
    PopupIndexMenu = new QMenu(this);
    PopupIndexMenu->addAction("&Copy", this, [=, this] { copyEditor(grdIndexes); });
    PopupIndexMenu->addAction("&Paste", this, [=, this] { pasteEditor(grdIndexes); });
    PopupIndexMenu->addSeparator();
    PopupIndexMenu->addAction("Add Index", this, [this] { Guard([&] { OnAddIndex(); }); });
    PopupIndexMenu->addAction("Insert Index", this, [this] { Guard([&] { OnInsertIndex(); }); });
    PopupIndexMenu->addAction("Delete Index", this, [this] { Guard([&] { OnDeleteIndex(); }); });
    grdIndexes->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grdIndexes, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupIndexMenu->popup(grdIndexes->mapToGlobal(p)); });

    // Sets the tool bar's buttons and captions for the page shown first.
    PageControlChange();
}

// ---------------------------------------------------------------------------------------
// Tool bar and commands.

void TfrmTblDesign::PageControlChange() {
    QWidget* page = PageControl->currentWidget();
    // On the options page Add, Insert and Delete are hidden; Primary Key shows only on the fields
    // page.
    const bool options = page == tsOptions;
    for (QPushButton* b : {JfAdd, JfInsert, JfDelete}) b->setVisible(!options);
    JfPriKey->setVisible(page == tsFields);
    // The captions follow the page; on the options page they keep their last text, since the
    // buttons are hidden there.
    if (page == tsFields) {
        JfAdd->setText("Add Field");
        JfInsert->setText("Insert Field");
        JfDelete->setText("Delete Field");
    } else if (page == tsIndexes) {
        JfAdd->setText("Add Index");
        JfInsert->setText("Insert Index");
        JfDelete->setText("Delete Index");
    } else if (page == tsForeignKeys) {
        JfAdd->setText("Add Foreign Key");
        JfInsert->setText("Insert Foreign Key");
        JfDelete->setText("Delete Foreign Key");
    }
}
