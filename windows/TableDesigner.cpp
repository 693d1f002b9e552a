#include "windows/TableDesigner.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/MySQLServer.h"
#include "dialogs/MessageBoxes.h"
#include "model/AdmDatabase.h"
#include "model/AdmTable.h"
#include "model/ProgramSettings.h"
#include "model/MySQLClasses.h"
#include "model/SetTypeText.h"
#include "platform/Exception.h"
#include "platform/gui/DBGrid.h"
#include "windows/TableDesignerText.h"

using namespace TableDesignerText;

namespace {

const QStringList kIntTypes = {"tinyint", "smallint", "mediumint", "int", "integer", "bigint"};
const QStringList kRealTypes = {"real", "double", "float", "decimal", "numeric"};
const QStringList kTextTypes = {"char", "varchar"};
const QStringList kDateBlobTypes = {"date",     "time", "timestamp",  "datetime", "tinyblob", "blob",
                                    "mediumblob", "longblob", "tinytext", "text", "mediumtext", "longtext"};
const QStringList kSetEnumTypes = {"enum", "set"};
// Types whose primary-key entry may carry a key length.
const QStringList kKeyLengthTypes = {"varchar", "char",     "tinyblob",   "blob",       "mediumblob",
                                     "longblob", "tinytext", "text", "mediumtext", "longtext"};

const QStringList kActions = {"", "CASCADE", "SET NULL", "NO ACTION", "RESTRICT"};

void AddString(TRxMemoryData& t, const QString& name, int size, const QString& label = {}) {
    TField* f = t.AddField(std::make_unique<TMySQLStringField>(), name, size);
    if (!label.isEmpty()) f->SetDisplayLabel(label);
}

void AddInteger(TRxMemoryData& t, const QString& name, std::int64_t lo = 0, std::int64_t hi = 0) {
    auto f = std::make_unique<TIntegerField>();
    f->SetMinValue(lo);
    f->SetMaxValue(hi);
    t.AddField(std::move(f), name);
}

void AddBoolean(TRxMemoryData& t, const QString& name) {
    t.AddField(std::make_unique<TBooleanField>(), name);
}

QString Lower(const QString& s) { return s.toLower(); }

// The page of a type name (compared in lower case); -1 for none.
int PageOfType(const QString& type) {
    const QString t = Lower(type);
    if (kIntTypes.contains(t)) return 1;
    if (kRealTypes.contains(t)) return 2;
    if (kTextTypes.contains(t)) return 3;
    if (kDateBlobTypes.contains(t)) return 4;
    if (kSetEnumTypes.contains(t)) return 5;
    return 0;
}

bool InWidget(QWidget* w, QWidget* ancestor) {
    for (; w; w = w->parentWidget())
        if (w == ancestor) return true;
    return false;
}

// The line edit of a grid's open cell editor, or nullptr.
QLineEdit* CellEditor(TRxDBGrid* grid) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !InWidget(focus, grid->viewport())) {
        // Offscreen or before the focus moved: the newest editor under the viewport.
        const auto boxes = grid->viewport()->findChildren<QComboBox*>();
        for (QComboBox* b : boxes)
            if (b->isVisible() && b->lineEdit()) return b->lineEdit();
        const auto lines = grid->viewport()->findChildren<QLineEdit*>();
        for (QLineEdit* l : lines)
            if (l->isVisible()) return l;
        return nullptr;
    }
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return line;
    if (auto* box = qobject_cast<QComboBox*>(focus)) return box->lineEdit();
    return nullptr;
}

bool Editing(TDataSet& t) {
    return t.State() == TDataSetState::dsEdit || t.State() == TDataSetState::dsInsert;
}

}  // namespace

// ---------------------------------------------------------------------------------------

const QStringList& TfrmTblDesign::TypeNames() {
    static const QStringList names = kIntTypes + kRealTypes + kTextTypes + kDateBlobTypes + kSetEnumTypes;
    return names;
}

TfrmTblDesign::TfrmTblDesign(QWidget* owner) : QWidget(owner, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("TfrmTblDesign");
    if (Has(InterfaceOptions, TInterfaceOption::ioPopOnTop)) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    BuildTables();
    BuildForm();
    connect(qApp, &QApplication::focusChanged, this, &TfrmTblDesign::FocusChanged);
    resize(760, 560);
}

TfrmTblDesign::~TfrmTblDesign() {
    // Grids go before the tables they show.
    for (TRxDBGrid* g : {grdTableDef, grdIndexes, grdForeignkeys, grdField})
        if (g) g->SetDataSource(nullptr);
}

TAdmDatabase* TfrmTblDesign::DocumentDatabase() const { return Table ? Table->Database : nullptr; }

template <class F>
void TfrmTblDesign::Guard(F&& action) {
    try {
        action();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), CodePage ? CodePage : -1);
    }
}

void TfrmTblDesign::BuildTables() {
    // Sizes are in bytes of the connection's code page: room for what the server allows
    // (64-character names are up to 256 bytes in UTF-8).
    AddString(mdTableDef, "Name", 256);
    AddString(mdTableDef, "OldName", 256);
    AddString(mdTableDef, "Type", 64);
    AddInteger(mdTableDef, "Length", 0, 65535);
    AddInteger(mdTableDef, "Decimals", 0, 53);
    AddBoolean(mdTableDef, "AllowNulls");
    AddBoolean(mdTableDef, "AutoInc");
    AddBoolean(mdTableDef, "Unsigned");
    AddBoolean(mdTableDef, "ZeroFilled");
    AddBoolean(mdTableDef, "Binary");
    AddString(mdTableDef, "Default", 65535);
    AddString(mdTableDef, "SetEnumValues", 262144);
    AddInteger(mdTableDef, "ChangeStatus");
    AddInteger(mdTableDef, "IChangeStatus");
    AddString(mdTableDef, "IType", 40, "Primary Key");

    AddString(mdIndexes, "Name", 256);
    AddString(mdIndexes, "DisplayName", 256, "Index Name");
    AddString(mdIndexes, "Type", 20);
    AddString(mdIndexes, "FieldName", 16384, "Field(s) Name");
    AddInteger(mdIndexes, "SubPart");
    AddInteger(mdIndexes, "SeqInIndex");
    AddString(mdIndexes, "Collation", 256);
    AddString(mdIndexes, "Cardinality", 60);
    AddString(mdIndexes, "Packed", 60);
    AddInteger(mdIndexes, "ChangeStatus");

    AddString(mdForeignKeys, "FieldNames", 16384, "Field Names");
    AddString(mdForeignKeys, "ReferenceTable", 256, "Reference Table");
    AddString(mdForeignKeys, "ForeignFieldNames", 16384, "Foreign Field Names");
    AddString(mdForeignKeys, "DeleteAction", 80, "On Delete");
    AddString(mdForeignKeys, "UpdateAction", 80, "On Update");
    AddInteger(mdForeignKeys, "ChangeStatus");
    AddString(mdForeignKeys, "ID", 256);

    AddString(mdField, "FieldName", 256, "Field Name");
    // Prefix lengths up to what any engine allows (3072 bytes).
    AddInteger(mdField, "SubPart", 1, 3072);

    // The deleted fields keep the field table's columns from Name to ChangeStatus.
    for (const char* n : {"Name", "OldName", "Type"}) AddString(DeletedFields, n, n == std::string("Type") ? 64 : 256);
    AddInteger(DeletedFields, "Length", 0, 65535);
    AddInteger(DeletedFields, "Decimals", 0, 53);
    for (const char* n : {"AllowNulls", "AutoInc", "Unsigned", "ZeroFilled", "Binary"}) AddBoolean(DeletedFields, n);
    AddString(DeletedFields, "Default", 65535);
    AddString(DeletedFields, "SetEnumValues", 262144);
    AddInteger(DeletedFields, "ChangeStatus");
    DeletedFields.Open();

    for (const char* n : {"OldName", "Length", "Decimals", "AllowNulls", "AutoInc", "Unsigned", "ZeroFilled",
                          "Binary", "Default", "SetEnumValues", "ChangeStatus", "IChangeStatus"})
        mdTableDef.FieldByName(n)->SetVisible(false);
    for (const char* n : {"Name", "Type", "SubPart", "SeqInIndex", "Collation", "Cardinality", "Packed",
                          "ChangeStatus"})
        mdIndexes.FieldByName(n)->SetVisible(false);
    for (const char* n : {"ChangeStatus", "ID"}) mdForeignKeys.FieldByName(n)->SetVisible(false);

    // Handlers that stay hooked whatever DetachDataEvents does.
    for (int i = 0; i < mdTableDef.FieldCount(); ++i) {
        TField* f = mdTableDef.Fields()[i];
        const QString n = f->FieldName();
        if (n == "ChangeStatus" || n == "IChangeStatus") continue;
        if (n == "IType") {
            f->OnValidate = [this](TField*, const QVariant&) {  // mdTableDefIValidate
                if (loading_) return;
                TField* code = mdTableDef.FieldByName("IChangeStatus");
                if (code->AsInteger() == 0) {
                    code->SetAsInteger(2);
                    MarkChanged();
                }
            };
        } else {
            f->OnValidate = [this](TField*, const QVariant&) {  // mdTableDefValidate
                if (loading_) return;
                TField* code = mdTableDef.FieldByName("ChangeStatus");
                if (code->AsInteger() == 0) {
                    code->SetAsInteger(2);
                    MarkChanged();
                }
            };
        }
    }
    mdIndexes.AfterEdit = [this](TDataSet*) {  // mdIndexesAfterEdit
        if (loading_) return;
        TField* code = mdIndexes.FieldByName("ChangeStatus");
        if (code->AsInteger() == 0) {
            code->SetAsInteger(2);
            MarkChanged();
        }
    };
    mdForeignKeys.BeforeEdit = [this](TDataSet*) {  // mdForeignKeysBeforeEdit
        // A loaded key without a constraint name cannot be dropped, so it cannot change.
        if (mdForeignKeys.FieldByName("ChangeStatus")->AsInteger() == 0 &&
            mdForeignKeys.FieldByName("ID")->AsString().empty())
            throw EAbort("");
    };
    mdForeignKeys.BeforePost = [](TDataSet* ds) {  // mdForeignKeysBeforePost
        for (const char* n : {"FieldNames", "ReferenceTable", "ForeignFieldNames"})
            if (ds->FieldByName(n)->Text().trimmed().isEmpty()) {
                ShowMessageBox(kFkColumnsRequired);
                throw EAbort("");
            }
    };
    mdForeignKeys.FieldByName("ReferenceTable")->OnChange = [this](TField*) {
        // mdForeignKeysReferenceTableChange: the old table's columns mean nothing now.
        if (loading_) return;
        TField* f = mdForeignKeys.FieldByName("ForeignFieldNames");
        if (!f->IsNull()) f->Clear();
    };
}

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
            grid->addWidget(edit, row, 1, 1, f == "Default" || f == "SetEnumValues" ? 3 : 1);
            ++row;
            editor = edit;
            connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
                for (const Binding& b : bindings_)
                    if (b.editor == edit) WriteFieldFromEditor(b);
            });
            if (f == "SetEnumValues") {
                grid->addWidget(new QLabel(kSetEnumHint, page), row++, 1, 1, 3);
            }
        } else {
            static const QMap<QString, QString> captions = {{"AutoInc", "Auto Increment"},
                                                            {"AllowNulls", "Allow Null"},
                                                            {"Unsigned", "Unsigned"},
                                                            {"ZeroFilled", "Zerofill"},
                                                            {"Binary", "Binary"}};
            auto* box = new QCheckBox(captions.value(f), page);
            box->setObjectName(f);
            grid->addWidget(box, 10 + checks / 2, 2 * (checks % 2), 1, 2);
            ++checks;
            editor = box;
            connect(box, &QCheckBox::clicked, this, [this, box] {
                for (const Binding& b : bindings_)
                    if (b.editor == box) WriteFieldFromEditor(b);
            });
        }
        editor->installEventFilter(this);
        bindings_.push_back({editor, f});
    }
    if (keyLength) {
        *keyLabel = new QLabel("Key Length", page);
        *keyEditor = new QLineEdit(page);
        (*keyEditor)->installEventFilter(this);
        grid->addWidget(*keyLabel, row, 2);
        grid->addWidget(*keyEditor, row, 3);
        QLineEdit* editor = *keyEditor;
        connect(editor, &QLineEdit::textChanged, this, [this, editor] {
            if (keyLengthHooked_ && !fillingEditors_) Guard([&] { KeyLengthChange(editor); });
        });
    }
    grid->setRowStretch(20, 1);
    grid->setColumnStretch(4, 1);
    return page;
}

void TfrmTblDesign::BuildForm() {
    auto* top = new QVBoxLayout(this);
    lblHeader = new QLabel(this);
    QFont bold = lblHeader->font();
    bold.setBold(true);
    lblHeader->setFont(bold);
    top->addWidget(lblHeader);

    auto* bar = new QHBoxLayout;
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
    bar->addStretch(1);
    button(JfClose, "&Close");
    top->addLayout(bar);
    connect(JfSave, &QPushButton::clicked, this, &TfrmTblDesign::OnSaveTable);
    connect(JfSaveAs, &QPushButton::clicked, this, &TfrmTblDesign::OnSaveTableAs);
    connect(JfClose, &QPushButton::clicked, this, &QWidget::close);
    connect(JfPriKey, &QPushButton::clicked, this, [this] { Guard([&] { OnPriKey(); }); });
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
    scbIntProp = BuildPage({"Length", "Default", "AutoInc", "AllowNulls", "Unsigned", "ZeroFilled"}, false, nullptr, nullptr);
    scbFloatProp = BuildPage({"Length", "Decimals", "Default", "AllowNulls", "Unsigned", "ZeroFilled"}, false, nullptr, nullptr);
    scbTextProp = BuildPage({"Length", "Default", "AllowNulls", "Binary"}, true, &KLEditString, &KLLabelString);
    scbDTandBlobProp = BuildPage({"Default", "AllowNulls"}, true, &KLEditBlob, &KLLabelBlob);
    scbSetEnumProp = BuildPage({"Default", "SetEnumValues", "AllowNulls"}, false, nullptr, nullptr);
    for (QWidget* p : {scbNoProp, scbIntProp, scbFloatProp, scbTextProp, scbDTandBlobProp, scbSetEnumProp})
        PropPages->addWidget(p);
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
    connect(FieldOKButton, &QPushButton::clicked, this, [this] {
        Guard([&] { ApplyIndexFieldPicker(); });
        grdIndexes->setFocus();
    });

    // Foreign keys.
    tsForeignKeys = new QWidget;
    auto* fkLayout = new QVBoxLayout(tsForeignKeys);
    grdForeignkeys = new TRxDBGrid(tsForeignKeys);
    grdForeignkeys->setObjectName("grdForeignkeys");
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
    const auto optionsChange = [this] {  // TableOptionsChange
        if (!loading_) MarkChanged();
    };
    connect(cmbTableType, &QComboBox::currentTextChanged, this, optionsChange);
    connect(txtTableAutoInc, &QLineEdit::textChanged, this, optionsChange);
    connect(txtTableComment, &QLineEdit::textChanged, this, optionsChange);
    connect(chkTableCheckSum, &QCheckBox::toggled, this, optionsChange);
    connect(chkTableDelayKeyWrite, &QCheckBox::toggled, this, optionsChange);
    connect(PageControl, &QTabWidget::currentChanged, this, &TfrmTblDesign::PageControlChange);

    // Data.
    dsTableDef_ = std::make_unique<TDataSource>(&mdTableDef);
    dsIndexes_ = std::make_unique<TDataSource>(&mdIndexes);
    dsForeignKeys_ = std::make_unique<TDataSource>(&mdForeignKeys);
    dsField_ = std::make_unique<TDataSource>(&mdField);
    dsTableDef_->OnDataChange = [this](TField*) {
        if (!loading_) SelectFieldPropPage();
    };
    grdTableDef->SetDataSource(dsTableDef_.get());
    grdIndexes->SetDataSource(dsIndexes_.get());
    grdForeignkeys->SetDataSource(dsForeignKeys_.get());
    grdField->SetDataSource(dsField_.get());
    mdField.Open();
    grdField->ColumnByFieldName("FieldName")->SetReadOnly(true);
    grdField->ColumnByFieldName("SubPart")->SetTitle("SubPart");

    // Grid behaviour.
    grdTableDef->OnKeyDown = [this](TRxDBGrid*, QKeyEvent* e, bool& handled) {  // TabGridFieldProps
        if (e->key() == Qt::Key_F6) {
            handled = true;
            FocusFieldProperties();
        }
    };
    grdTableDef->OnKeyUp = [this](TRxDBGrid*, QKeyEvent* e) {  // grdTableDefKeyUp
        if (e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z && e != lastKeyUp_) {
            lastKeyUp_ = e;
            TypeAhead();
        }
    };
    qApp->installEventFilter(this);
    grdTableDef->OnDblClick = [this](TRxDBGrid* g) {  // grdTableDefDblClick
        if (TField* f = g->SelectedField(); f && f->FieldName() == "IType") Guard([&] { OnPriKey(); });
    };
    grdIndexes->OnKeyDown = [this](TRxDBGrid* g, QKeyEvent* e, bool& handled) {  // grdIndexesKeyDown
        if (e->key() == Qt::Key_F6) {
            handled = true;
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
    grdIndexes->OnEditButtonClick = grdIndexes->OnDblClick;
    const auto indexColumn = [this](TRxDBGrid*) {  // OnIndexColEnterExit
        if (Editing(mdIndexes)) UpdateIndexPanel();
    };
    grdIndexes->OnColEnter = indexColumn;
    grdIndexes->OnColExit = indexColumn;
    grdForeignkeys->OnDblClick = [this](TRxDBGrid* g) {
        TField* f = g->SelectedField();
        if (!f) return;
        if (f->FieldName() == "FieldNames" || f->FieldName() == "ForeignFieldNames") {
            fkPickerColumn_ = f->FieldName() == "FieldNames" ? 0 : 1;
            Guard([&] { OpenForeignKeyPicker(); });
        }
    };
    grdForeignkeys->OnEditButtonClick = grdForeignkeys->OnDblClick;
    grdForeignkeys->OnEditChange = [this](TRxDBGrid*) {  // grdForeignkeysEditChange
        cmbTableType->setCurrentText("InnoDB");
    };

    // Context menus.
    const auto copyEditor = [](TRxDBGrid* g) {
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
    miPriKey = PopupRowMenu->addAction("Primary Key", this, [this] { Guard([&] { OnPriKey(); }); });
    miPriKey->setCheckable(true);
    connect(PopupRowMenu, &QMenu::aboutToShow, this, [this] {  // PopupRowMenuPopup
        miPriKey->setChecked(!mdTableDef.IsEmpty() &&
                             mdTableDef.FieldByName("IType")->Text().trimmed().left(11).toLower() == "primary key");
    });
    grdTableDef->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grdTableDef, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupRowMenu->popup(grdTableDef->mapToGlobal(p)); });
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

    PageControlChange();
}

// ---------------------------------------------------------------------------------------
// Events of the memory tables.

void TfrmTblDesign::DetachDataEvents() {
    mdTableDef.DisableControls();
    mdIndexes.DisableControls();
    mdForeignKeys.DisableControls();
    mdTableDef.AfterScroll = nullptr;
    mdTableDef.BeforeDelete = nullptr;
    mdTableDef.OnNewRecord = nullptr;
    mdTableDef.BeforePost = nullptr;
    mdTableDef.FieldByName("Type")->OnChange = nullptr;
    mdIndexes.AfterScroll = nullptr;
    mdIndexes.BeforeDelete = nullptr;
    mdIndexes.OnNewRecord = nullptr;
    mdIndexes.BeforePost = nullptr;
    mdForeignKeys.AfterEdit = nullptr;
    mdForeignKeys.BeforeDelete = nullptr;
    mdForeignKeys.OnNewRecord = nullptr;
}

void TfrmTblDesign::AttachDataEvents() {
    mdTableDef.AfterScroll = [this](TDataSet*) { SelectFieldPropPage(); };
    mdTableDef.BeforeDelete = [this](TDataSet*) {  // TableDefBeforeDelete
        if (mdTableDef.FieldByName("ChangeStatus")->AsInteger() == 1) return;
        DeletedFields.Append();
        for (int i = 0; i < DeletedFields.FieldCount(); ++i) {
            TField* to = DeletedFields.Fields()[i];
            to->SetValue(mdTableDef.FieldByName(to->FieldName())->Value());
        }
        DeletedFields.Post();
        MarkChanged();
    };
    mdTableDef.OnNewRecord = [this](TDataSet*) {  // TableDefNewRecord
        mdTableDef.FieldByName("ChangeStatus")->SetAsInteger(1);
        for (const char* n : {"AllowNulls", "Binary", "ZeroFilled", "Unsigned", "AutoInc"})
            mdTableDef.FieldByName(n)->SetAsBoolean(false);
        MarkChanged();
    };
    mdTableDef.BeforePost = [](TDataSet* ds) {  // TableDefBeforePost
        if (ds->FieldByName("Name")->Text().isEmpty() || ds->FieldByName("Type")->Text().isEmpty()) {
            ShowMessageBox(kFieldRequired);
            throw EAbort("");
        }
    };
    mdTableDef.FieldByName("Type")->OnChange = [this](TField*) {  // TableDefFieldTypeChange
        if (loading_) return;
        SelectFieldPropPage();
        MarkChanged();
    };
    mdIndexes.AfterScroll = [this](TDataSet*) { UpdateIndexPanel(); };
    mdIndexes.BeforeDelete = [this](TDataSet*) {  // mdIndexesBeforeDelete
        TField* name = mdIndexes.FieldByName("Name");
        if (mdIndexes.FieldByName("ChangeStatus")->AsInteger() != 1) {
            const std::string raw = name->Value().toByteArray().toStdString();
            if (IndexDrops.IndexOf(raw) < 0) IndexDrops.Add(raw);
            MarkChanged();
        }
        const QString loaded = name->Text().trimmed();
        if (loaded.isEmpty()) return;
        // Every row of that index goes, then the delete that started this is abandoned.
        const std::int64_t pos = mdIndexes.RecNo();
        const auto hook = mdIndexes.BeforeDelete;
        mdIndexes.BeforeDelete = nullptr;
        mdIndexes.DisableControls();
        try {
            mdIndexes.First();
            while (!mdIndexes.Eof()) {
                if (mdIndexes.FieldByName("Name")->Text().trimmed() == loaded) mdIndexes.Delete();
                else mdIndexes.Next();
            }
            if (!mdIndexes.IsEmpty()) mdIndexes.SetRecNo(std::clamp<std::int64_t>(pos, 1, mdIndexes.RecordCount()));
        } catch (...) {
            mdIndexes.BeforeDelete = hook;
            mdIndexes.EnableControls();
            throw;
        }
        mdIndexes.BeforeDelete = hook;
        mdIndexes.EnableControls();
        throw EAbort("");
    };
    mdIndexes.OnNewRecord = [this](TDataSet*) {
        mdIndexes.FieldByName("ChangeStatus")->SetAsInteger(1);
        MarkChanged();
    };
    mdIndexes.BeforePost = [](TDataSet* ds) {  // mdIndexesBeforePost
        if (ds->FieldByName("FieldName")->Text().trimmed().isEmpty()) {
            ShowMessageBox(kIndexFieldRequired);
            throw EAbort("");
        }
    };
    mdForeignKeys.AfterEdit = [this](TDataSet*) {
        TField* code = mdForeignKeys.FieldByName("ChangeStatus");
        if (code->AsInteger() == 0) {
            code->SetAsInteger(2);
            MarkChanged();
        }
    };
    mdForeignKeys.BeforeDelete = [this](TDataSet*) {  // mdForeignKeysBeforeDelete
        TField* id = mdForeignKeys.FieldByName("ID");
        if (mdForeignKeys.FieldByName("ChangeStatus")->AsInteger() != 1) {
            const std::string raw = id->Value().toByteArray().toStdString();
            if (ForeignKeyDrops.IndexOf(raw) < 0) ForeignKeyDrops.Add(raw);
            MarkChanged();
        }
        const QString loaded = id->Text().trimmed();
        if (loaded.isEmpty()) return;
        const std::int64_t pos = mdForeignKeys.RecNo();
        const auto hook = mdForeignKeys.BeforeDelete;
        mdForeignKeys.BeforeDelete = nullptr;
        mdForeignKeys.DisableControls();
        try {
            mdForeignKeys.First();
            while (!mdForeignKeys.Eof()) {
                if (mdForeignKeys.FieldByName("ID")->Text().trimmed() == loaded) mdForeignKeys.Delete();
                else mdForeignKeys.Next();
            }
            if (!mdForeignKeys.IsEmpty())
                mdForeignKeys.SetRecNo(std::clamp<std::int64_t>(pos, 1, mdForeignKeys.RecordCount()));
        } catch (...) {
            mdForeignKeys.BeforeDelete = hook;
            mdForeignKeys.EnableControls();
            throw;
        }
        mdForeignKeys.BeforeDelete = hook;
        mdForeignKeys.EnableControls();
        throw EAbort("");
    };
    mdForeignKeys.OnNewRecord = [this](TDataSet*) {
        mdForeignKeys.FieldByName("ChangeStatus")->SetAsInteger(1);
        mdForeignKeys.FieldByName("ID")->Clear();
        MarkChanged();
    };
    mdTableDef.EnableControls();
    mdIndexes.EnableControls();
    mdForeignKeys.EnableControls();
}

// ---------------------------------------------------------------------------------------
// Loading.

void TfrmTblDesign::FillDropDowns() {
    referenceTables_.clear();
    if (Table && Table->Database)
        for (TAdmTable* t : Table->Database->Tables())
            if (t->Valid && !t->Name.empty() && t->Type == "InnoDB") referenceTables_ << t->GetDisplayName();
    if (TRxColumn* c = grdForeignkeys->ColumnByFieldName("ReferenceTable")) c->SetPickList(referenceTables_);
}

void TfrmTblDesign::LoadTable() {
    if (!Table) return;
    Saved = 1;
    loading_ = true;
    DetachDataEvents();
    struct Done {
        TfrmTblDesign* w;
        ~Done() {
            w->loading_ = false;
        }
    } done{this};
    lblNoFK->setText(kNoForeignKeys);
    grdForeignkeys->show();
    lblNoFK->hide();

    TMySQLServer* server = Table->Database ? Table->Database->Server() : nullptr;
    const std::uint32_t version = server ? server->IntVer() : 0;
    CodePage = server ? server->Codepage() : 0;
    for (TRxMemoryData* t : {&mdTableDef, &mdIndexes, &mdForeignKeys, &mdField, &DeletedFields}) {
        t->SetEncodingMode(CodePage != 0 ? TTntStringFieldEncodingMode::emFixedCodePage
                                         : TTntStringFieldEncodingMode::emNone);
        t->SetFixedCodePage(CodePage);
        t->ApplyFieldEncoding();
    }
    FillDropDowns();
    for (TRxMemoryData* t : {&mdTableDef, &mdIndexes, &mdForeignKeys}) {
        t->Open();
        t->DeleteAllRecords();
    }
    loadedHasPrimary_ = false;
    // Server bytes go into the tables as they are: the fields hold the code page's bytes.
    const auto raw = [](TField* f, const std::string& bytes) {
        f->SetValue(bytes.empty() ? QVariant() : QVariant(QByteArray::fromStdString(bytes)));
    };

    if (!Table->Name.empty()) {
        CaptionBase = kCaptionPrefix + Table->GetDisplayName();
        if (Table->LoadFields()) {
            if (Table->LoadIndexes()) {
            }
            const TAdmIndex* primary = nullptr;
            for (TAdmIndex* i : Table->Indexes())
                if (i->Kind == TAdmIndexKind::PrimaryKey) primary = i;
            loadedHasPrimary_ = primary != nullptr;
            for (TAdmField* f : Table->Fields()) {
                mdTableDef.Append();
                raw(mdTableDef.FieldByName("Name"), f->Name);
                raw(mdTableDef.FieldByName("OldName"), f->Name);
                raw(mdTableDef.FieldByName("Default"), f->Default);
                raw(mdTableDef.FieldByName("SetEnumValues"), f->Values);
                mdTableDef.FieldByName("Type")->SetText(QString::fromStdString(f->DataType));
                mdTableDef.FieldByName("Length")->SetAsInteger(f->Length);
                mdTableDef.FieldByName("Decimals")->SetAsInteger(f->Decimals);
                mdTableDef.FieldByName("AllowNulls")->SetAsBoolean(f->Null);
                mdTableDef.FieldByName("AutoInc")->SetAsBoolean(f->AutoIncrement);
                mdTableDef.FieldByName("Unsigned")->SetAsBoolean(f->Unsigned);
                mdTableDef.FieldByName("ZeroFilled")->SetAsBoolean(f->Zerofill);
                mdTableDef.FieldByName("Binary")->SetAsBoolean(f->Binary);
                if (primary)
                    for (const TAdmIndexField* e : primary->Fields())
                        if (e->ColumnName == f->Name) {
                            mdTableDef.FieldByName("IType")->SetText(
                                e->SubPart.empty() ? kPrimaryKey
                                                   : kPrimaryKey + " (" + QString::fromStdString(e->SubPart) + ")");
                            break;
                        }
                mdTableDef.FieldByName("ChangeStatus")->SetAsInteger(0);
                mdTableDef.FieldByName("IChangeStatus")->SetAsInteger(0);
                mdTableDef.Post();
            }
            mdTableDef.First();
        }

        for (TAdmIndex* i : Table->Indexes()) {
            if (i->Fields().Count() == 0 || i->Kind == TAdmIndexKind::PrimaryKey) continue;
            mdIndexes.Append();
            raw(mdIndexes.FieldByName("Name"), i->Name);
            raw(mdIndexes.FieldByName("DisplayName"), i->Name);
            mdIndexes.FieldByName("ChangeStatus")->SetAsInteger(0);
            const char* type = i->Kind == TAdmIndexKind::Unique     ? "Unique"
                               : i->Kind == TAdmIndexKind::FullText ? "Full Text"
                               : i->Kind == TAdmIndexKind::Spatial  ? "Spatial"
                                                                    : "Normal";
            mdIndexes.FieldByName("Type")->SetText(type);
            mdIndexes.FieldByName("Collation")->SetText(QString::fromStdString(i->Collation));
            mdIndexes.FieldByName("Cardinality")->SetText(QString::fromStdString(i->Cardinality));
            mdIndexes.FieldByName("Packed")->SetText(QString::fromStdString(i->Packed));
            std::string cols;
            for (const TAdmIndexField* e : i->Fields()) {
                if (!cols.empty()) cols += ", ";
                cols += e->ColumnName;
                if (!e->SubPart.empty()) cols += "(" + e->SubPart + ")";
            }
            raw(mdIndexes.FieldByName("FieldName"), cols);
            mdIndexes.Post();
        }
        mdIndexes.First();

        const bool innodb = QString::fromStdString(Table->Type).trimmed().compare("INNODB", Qt::CaseInsensitive) == 0;
        if (!innodb || version < 32344) {
            grdForeignkeys->hide();
            lblNoFK->show();
        }
        if (version >= 32344) {
            if (innodb && Table->LoadForeignKeys()) {
                for (TAdmForeignKey* k : Table->ForeignKeys()) {
                    if (k->Columns().Count() == 0) continue;
                    mdForeignKeys.Append();
                    mdForeignKeys.FieldByName("ChangeStatus")->SetAsInteger(0);
                    const auto join = [](const TStringList& l) {
                        std::string s;
                        for (int n = 0; n < l.Count(); ++n) s += (n ? ", " : "") + l[n];
                        return s;
                    };
                    raw(mdForeignKeys.FieldByName("FieldNames"), join(k->Columns()));
                    raw(mdForeignKeys.FieldByName("ReferenceTable"), k->RefTable);
                    raw(mdForeignKeys.FieldByName("ForeignFieldNames"), join(k->RefColumns()));
                    mdForeignKeys.FieldByName("DeleteAction")->SetText(ForeignKeyActionWord(k->OnDelete));
                    mdForeignKeys.FieldByName("UpdateAction")->SetText(ForeignKeyActionWord(k->OnUpdate));
                    raw(mdForeignKeys.FieldByName("ID"), k->Name);
                    mdForeignKeys.Post();
                }
                mdForeignKeys.First();
            }
            PageControl->setTabVisible(PageControl->indexOf(tsForeignKeys), true);
        } else {
            PageControl->setTabVisible(PageControl->indexOf(tsForeignKeys), false);
        }

        if (version <= 32300) {
            PageControl->setTabVisible(PageControl->indexOf(tsOptions), false);
        } else {
            PageControl->setTabVisible(PageControl->indexOf(tsOptions), true);
            txtTableComment->setText(AdmDecodeName(Table->Comment, CodePage));
            cmbTableType->setCurrentText(QString::fromStdString(Table->Type));
            txtTableAutoInc->clear();
            bool ok = false;
            const qlonglong counter = QString::fromStdString(Table->Auto_increment).trimmed().toLongLong(&ok);
            lblCurrentAutoInc->setText(ok && counter != 0 ? kAutoIncValue + QString::number(counter) : kNoValue);
            chkTableCheckSum->setChecked(Table->Checksum);
            chkTableDelayKeyWrite->setChecked(Table->DelayKeyWrite);
        }
    } else {
        CaptionBase = kCaptionNew;
        // A new table starts with the server's default engine and no options.
        cmbTableType->setCurrentIndex(-1);
        cmbTableType->setCurrentText(QString());
        txtTableComment->clear();
        txtTableAutoInc->clear();
        chkTableCheckSum->setChecked(false);
        chkTableDelayKeyWrite->setChecked(false);
        lblCurrentAutoInc->setText(kNoValue);
        PageControl->setTabVisible(PageControl->indexOf(tsOptions), version > 32300);
        PageControl->setTabVisible(PageControl->indexOf(tsForeignKeys), version >= 32344);
    }

    cmbIndexType->clear();
    cmbIndexType->addItems({"Normal", "Unique"});
    if (version > 32322) cmbIndexType->addItem("Full Text");

    // Grid columns.
    if (TRxColumn* c = grdTableDef->ColumnByFieldName("Name")) c->SetWidth(270);
    if (TRxColumn* c = grdTableDef->ColumnByFieldName("Type")) {
        c->SetWidth(125);
        c->SetPickList(TypeNames());
    }
    if (TRxColumn* c = grdTableDef->ColumnByFieldName("IType")) {
        c->SetWidth(95);
        c->SetReadOnly(true);
    }
    if (TRxColumn* c = grdIndexes->ColumnByFieldName("DisplayName")) c->SetWidth(200);
    if (TRxColumn* c = grdIndexes->ColumnByFieldName("FieldName")) {
        c->SetWidth(360);
        c->SetReadOnly(true);
        c->SetButtonStyle(TColumnButtonStyle::cbsEllipsis);
    }
    for (const char* n : {"FieldNames", "ForeignFieldNames"})
        if (TRxColumn* c = grdForeignkeys->ColumnByFieldName(n)) {
            c->SetWidth(170);
            c->SetReadOnly(true);
            c->SetButtonStyle(TColumnButtonStyle::cbsEllipsis);
        }
    if (TRxColumn* c = grdForeignkeys->ColumnByFieldName("ReferenceTable")) {
        c->SetWidth(150);
        c->SetPickList(referenceTables_);
    }
    for (const char* n : {"DeleteAction", "UpdateAction"})
        if (TRxColumn* c = grdForeignkeys->ColumnByFieldName(n)) {
            c->SetWidth(90);
            c->SetPickList(kActions);
        }

    PageControl->setCurrentWidget(tsFields);
    loading_ = false;
    AttachDataEvents();
    SelectFieldPropPage();
    UpdateIndexPanel();
    PageControlChange();
    Saved = 1;
    UpdateCaption();
}

void TfrmTblDesign::UpdateCaption() {
    ChangedMark = Saved == 1 ? QString() : QStringLiteral(" *");
    setWindowTitle(CaptionBase + ChangedMark);
    lblHeader->setText(CaptionBase + ChangedMark);
}

void TfrmTblDesign::MarkChanged() {
    if (loading_) return;
    Saved = 0;
    UpdateCaption();
}

// ---------------------------------------------------------------------------------------
// Tool bar and commands.

void TfrmTblDesign::PageControlChange() {
    QWidget* page = PageControl->currentWidget();
    const bool options = page == tsOptions;
    for (QPushButton* b : {JfAdd, JfInsert, JfDelete}) b->setVisible(!options);
    JfPriKey->setVisible(page == tsFields);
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

void TfrmTblDesign::OnAddField() {
    if (PageControl->currentWidget() != tsFields || !mdTableDef.Active()) return;
    mdTableDef.Append();
    grdTableDef->setFocus();
}

void TfrmTblDesign::OnInsertField() {
    if (PageControl->currentWidget() != tsFields || !mdTableDef.Active()) return;
    mdTableDef.Insert();
    grdTableDef->setFocus();
}

void TfrmTblDesign::OnDeleteField() {
    if (PageControl->currentWidget() != tsFields || !mdTableDef.Active() || mdTableDef.IsEmpty()) return;
    if (!ConfirmBox(kDeleteField.arg(mdTableDef.FieldByName("Name")->Text()))) return;
    mdTableDef.Delete();
}

void TfrmTblDesign::OnAddIndex() {
    if (PageControl->currentWidget() != tsIndexes || !mdIndexes.Active()) return;
    mdIndexes.Append();
    grdIndexes->setFocus();
}

void TfrmTblDesign::OnInsertIndex() {
    if (PageControl->currentWidget() != tsIndexes || !mdIndexes.Active()) return;
    mdIndexes.Insert();
    grdIndexes->setFocus();
}

void TfrmTblDesign::OnDeleteIndex() {
    if (PageControl->currentWidget() != tsIndexes || !mdIndexes.Active() || mdIndexes.IsEmpty()) return;
    if (!ConfirmBox(kDeleteIndex.arg(mdIndexes.FieldByName("DisplayName")->Text()))) return;
    try {
        mdIndexes.Delete();
    } catch (const EAbort&) {
    }
    UpdateIndexPanel();
}

bool TfrmTblDesign::ForeignKeyGridUsable() const {
    return PageControl->currentWidget() == tsForeignKeys && !grdForeignkeys->isHidden() && mdForeignKeys.Active();
}

void TfrmTblDesign::OnAddForeignKey() {
    if (!ForeignKeyGridUsable()) return;
    mdForeignKeys.Append();
    grdForeignkeys->setFocus();
}

void TfrmTblDesign::OnInsertForeignKey() {
    if (!ForeignKeyGridUsable()) return;
    mdForeignKeys.Insert();
    grdForeignkeys->setFocus();
}

void TfrmTblDesign::OnDeleteForeignKey() {
    if (PageControl->currentWidget() != tsForeignKeys || !mdForeignKeys.Active() || mdForeignKeys.IsEmpty()) return;
    if (mdForeignKeys.FieldByName("ChangeStatus")->AsInteger() == 0 &&
        mdForeignKeys.FieldByName("ID")->Text().isEmpty())
        return;
    if (!ConfirmBox(kDeleteForeignKey)) return;
    try {
        mdForeignKeys.Delete();
    } catch (const EAbort&) {
    }
}

// ---------------------------------------------------------------------------------------
// Property pages, key lengths and the primary key.

namespace {
bool InPrimaryKey(const QString& itype) { return itype.trimmed().left(11).toLower() == "primary key"; }

QString KeyLengthOf(const QString& itype) {
    const int open = itype.indexOf('(');
    if (open < 0) return {};
    const int close = itype.indexOf(')', open + 1);
    return itype.mid(open + 1, close < 0 ? -1 : close - open - 1).trimmed();
}
}  // namespace

void TfrmTblDesign::SelectFieldPropPage() {
    if (!mdTableDef.Active()) return;
    const QString type = mdTableDef.IsEmpty() && !Editing(mdTableDef) ? QString()
                                                                      : mdTableDef.FieldByName("Type")->Text();
    const int page = PageOfType(type);
    PropPages->setCurrentIndex(page);
    const QString itype = mdTableDef.FieldByName("IType")->Text();
    const bool key = InPrimaryKey(itype) && kKeyLengthTypes.contains(type.toLower());
    SetKeyLengthEditors(key, key ? KeyLengthOf(itype) : QString());
    RefreshPropEditors();
}

void TfrmTblDesign::SetKeyLengthEditors(bool visible, const QString& text) {
    keyLengthHooked_ = false;
    for (QLineEdit* e : {KLEditString, KLEditBlob}) {
        e->setVisible(visible);
        if (e->text() != text) e->setText(text);
    }
    KLLabelString->setVisible(visible);
    KLLabelBlob->setVisible(visible);
    keyLengthHooked_ = true;
}

void TfrmTblDesign::RefreshPropEditors() {
    fillingEditors_ = true;
    const bool row = !mdTableDef.IsEmpty() || Editing(mdTableDef);
    for (const Binding& b : bindings_) {
        TField* f = mdTableDef.FieldByName(b.field);
        if (auto* e = qobject_cast<QLineEdit*>(b.editor)) {
            const QString text = row ? f->Text() : QString();
            if (e->text() != text) e->setText(text);
        } else if (auto* c = qobject_cast<QCheckBox*>(b.editor)) {
            c->setChecked(row && f->AsBoolean());
        }
    }
    fillingEditors_ = false;
}

void TfrmTblDesign::WriteFieldFromEditor(const Binding& b) {
    if (fillingEditors_ || loading_ || !mdTableDef.Active()) return;
    TField* f = mdTableDef.FieldByName(b.field);
    try {
        // The values are taken first: entering edit mode refills the editors.
        if (auto* e = qobject_cast<QLineEdit*>(b.editor)) {
            const QString text = e->text();
            if (text == f->Text()) return;
            mdTableDef.Edit();
            f->SetText(text);
        } else if (auto* c = qobject_cast<QCheckBox*>(b.editor)) {
            const bool checked = c->isChecked();
            if (!f->IsNull() && checked == f->AsBoolean()) return;
            mdTableDef.Edit();
            f->SetAsBoolean(checked);
        }
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowMessageBox(QString::fromUtf8(e.what()));
        RefreshPropEditors();
    }
}

QWidget* TfrmTblDesign::FieldEditor(const QString& fieldName) const {
    QWidget* page = PropPages->currentWidget();
    for (const Binding& b : bindings_)
        if (b.field == fieldName && InWidget(b.editor, page)) return b.editor;
    return nullptr;
}

void TfrmTblDesign::KeyLengthChange(QLineEdit* editor) {
    if (!mdTableDef.Active()) return;
    const QString text = editor->text();  // entering edit mode refills the editors
    mdTableDef.Edit();
    bool ok = false;
    const int n = text.toInt(&ok);
    // A text that is no number is written as typed; the server will say what is wrong.
    const int value = ok ? n : 10;
    mdTableDef.FieldByName("IType")->SetText(!text.isEmpty() && value > 0 ? kPrimaryKey + " (" + text + ")"
                                                                          : kPrimaryKey);
    mdTableDef.Post();
}

void TfrmTblDesign::OnPriKey() {
    if (PageControl->currentWidget() != tsFields || !mdTableDef.Active()) return;
    if (mdTableDef.IsEmpty() && !Editing(mdTableDef)) return;
    keyLengthHooked_ = false;
    struct Rehook {
        bool& flag;
        ~Rehook() { flag = true; }
    } rehook{keyLengthHooked_};
    if (!Editing(mdTableDef)) mdTableDef.Edit();
    TField* itype = mdTableDef.FieldByName("IType");
    if (!InPrimaryKey(itype->Text())) {
        const bool key = kKeyLengthTypes.contains(mdTableDef.FieldByName("Type")->Text().toLower());
        itype->SetText(kPrimaryKey);
        SetKeyLengthEditors(key, QString());
    } else {
        itype->Clear();
        SetKeyLengthEditors(false, QString());
    }
}

void TfrmTblDesign::FocusFieldProperties() {
    const int page = PageOfType(mdTableDef.FieldByName("Type")->Text());
    QWidget* target = nullptr;
    if (page == 1 || page == 2 || page == 3) target = FieldEditor("Length");
    else if (page == 4 || page == 5) target = FieldEditor("AllowNulls");
    if (target) target->setFocus();
}

void TfrmTblDesign::TypeAhead() {
    try {
        TField* selected = grdTableDef->SelectedField();
        if (!selected || selected->FieldName() != "Type" || !Editing(mdTableDef)) return;
        QLineEdit* editor = CellEditor(grdTableDef);
        if (!editor) return;
        // The text typed so far: a completion still selected is not part of it.
        const int caret = editor->hasSelectedText() ? editor->selectionStart() : editor->cursorPosition();
        const QString typed = editor->text().left(caret).toLower();
        if (typed.isEmpty()) return;
        for (const QString& name : TypeNames()) {
            if (!name.startsWith(typed)) continue;
            selected->SetText(name);
            editor->setText(name);
            editor->setModified(true);
            editor->setSelection(caret, 100);
            return;
        }
    } catch (...) {
        // Type-ahead is a convenience; a failure leaves the typed text alone.
    }
}

bool TfrmTblDesign::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) lastKeyUp_ = nullptr;  // a new key: its release counts
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F6) {
            if (watched == cmbIndexType) {
                grdIndexes->setFocus();
                return true;
            }
            for (const Binding& b : bindings_)
                if (b.editor == watched) {
                    grdTableDef->setFocus();
                    return true;
                }
            if (watched == KLEditString || watched == KLEditBlob) {
                grdTableDef->setFocus();
                return true;
            }
        }
        if (watched == cmbIndexType && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (grdIndexes->SelectedField() && grdIndexes->SelectedField()->FieldName() == "FieldName") {
                Guard([&] { OpenIndexPicker(); });
                return true;
            }
        }
    }
    // The type cell's editor (watched through the application): its key releases drive
    // the type-ahead, which completes from the list's order in place of the box's own.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWidgetType() &&
        InWidget(static_cast<QWidget*>(watched), grdTableDef->viewport())) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::KeyPress) {
            for (QObject* o = watched; o; o = o->parent())
                if (auto* box = qobject_cast<QComboBox*>(o); box && box->completer()) box->setCompleter(nullptr);
        } else if (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z && key != lastKeyUp_) {
            // A release passes through the line edit, its combo box and the grid: once.
            lastKeyUp_ = key;
            TypeAhead();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Index panel and pickers.

void TfrmTblDesign::UpdateIndexPanel() {
    const bool row = mdIndexes.Active() && (!mdIndexes.IsEmpty() || Editing(mdIndexes));
    const bool show = row && !mdIndexes.FieldByName("DisplayName")->Text().isEmpty();
    pnlIndexProps->setVisible(show);
    if (!show) return;
    QString type = mdIndexes.FieldByName("Type")->Text();
    if (type.isEmpty()) type = "Normal";
    cmbIndexType->setCurrentText(type);
    lblCollation->setText(mdIndexes.FieldByName("Collation")->Text());
    lblCardinality->setText(mdIndexes.FieldByName("Cardinality")->Text());
    lblPacked->setText(mdIndexes.FieldByName("Packed")->Text());
}

void TfrmTblDesign::FillIndexFieldPicker() {
    AFListBox->clear();
    mdField.DeleteAllRecords();
    const QRect cell = grdIndexes->CurrentCellRect();
    const QPoint at = grdIndexes->viewport()->mapTo(tsIndexes, cell.topLeft());
    FieldPanel->setGeometry(at.x() + 2, at.y() + 2, std::max(cell.width() + 1, 370), 220);
    QStringList included;
    const QString text = mdIndexes.FieldByName("FieldName")->Text();
    for (const QString& piece : text.split(", ", Qt::SkipEmptyParts)) {
        const QString p = piece.trimmed();
        const int open = p.indexOf('(');
        const QString name = (open < 0 ? p : p.left(open)).trimmed();
        mdField.Append();
        mdField.FieldByName("FieldName")->SetText(name);
        if (open >= 0) {
            const int close = p.indexOf(')', open);
            mdField.FieldByName("SubPart")->SetText(p.mid(open + 1, close < 0 ? -1 : close - open - 1).trimmed());
        }
        mdField.Post();
        included << name;
    }
    mdField.First();
    const std::int64_t pos = mdTableDef.RecNo();
    mdTableDef.DisableControls();
    for (std::int64_t r = 0; r < mdTableDef.ViewRowCount(); ++r) {
        const QString name = mdTableDef.RowText(r, *mdTableDef.FieldByName("Name"));
        if (!name.isEmpty() && !included.contains(name)) AFListBox->addItem(name);
    }
    (void)pos;
    mdTableDef.EnableControls();
}

void TfrmTblDesign::OpenIndexPicker() {
    if (!mdIndexes.Active() || (mdIndexes.IsEmpty() && !Editing(mdIndexes))) return;
    FillIndexFieldPicker();
    indexPickerOpen_ = true;
    FieldPanel->show();
    FieldPanel->raise();
    FieldPanel->setFocus();
}

void TfrmTblDesign::MoveIndexField(bool toIncluded) {
    if (toIncluded) {
        QListWidgetItem* item = AFListBox->currentItem();
        if (!item) return;
        mdField.Append();
        mdField.FieldByName("FieldName")->SetText(item->text());
        mdField.Post();
        delete AFListBox->takeItem(AFListBox->row(item));
    } else {
        if (mdField.IsEmpty()) return;
        AFListBox->addItem(mdField.FieldByName("FieldName")->Text());
        mdField.Delete();
    }
}

void TfrmTblDesign::ApplyIndexFieldPicker() {
    if (!indexPickerOpen_) return;
    indexPickerOpen_ = false;
    struct Hide {
        QWidget* panel;
        ~Hide() { panel->hide(); }
    } hide{FieldPanel};
    if (Editing(mdField)) mdField.Post();
    QStringList parts;
    for (std::int64_t r = 0; r < mdField.ViewRowCount(); ++r) {
        QString part = mdField.RowText(r, *mdField.FieldByName("FieldName"));
        QVariant sub;
        if (mdField.GetRowValue(r, *mdField.FieldByName("SubPart"), &sub) && sub.toLongLong() > 0)
            part += "(" + QString::number(sub.toLongLong()) + ")";
        parts << part;
    }
    const QString text = parts.join(", ");
    TField* f = mdIndexes.FieldByName("FieldName");
    if (text == f->Text()) return;
    if (!Editing(mdIndexes)) mdIndexes.Edit();
    f->SetText(text);
}

void TfrmTblDesign::FillForeignKeyFieldPicker() {
    AFListBox1->clear();
    IFListBox1->clear();
    mdField.DeleteAllRecords();
    const QRect cell = grdForeignkeys->CurrentCellRect();
    const QPoint at = grdForeignkeys->viewport()->mapTo(tsForeignKeys, cell.topLeft());
    FieldPanel1->setGeometry(at.x() + 2, at.y() + 2, std::max(cell.width() + 1, 290), 220);
    if (TField* selected = grdForeignkeys->SelectedField()) {
        if (selected->FieldName() == "FieldNames") fkPickerColumn_ = 0;
        if (selected->FieldName() == "ForeignFieldNames") fkPickerColumn_ = 1;
    }
    const QString column = fkPickerColumn_ == 0 ? "FieldNames" : "ForeignFieldNames";
    const QStringList included = mdForeignKeys.FieldByName(column)->Text().split(", ", Qt::SkipEmptyParts);
    IFListBox1->addItems(included);
    if (fkPickerColumn_ == 0) {
        for (std::int64_t r = 0; r < mdTableDef.ViewRowCount(); ++r) {
            const QString name = mdTableDef.RowText(r, *mdTableDef.FieldByName("Name"));
            if (!name.isEmpty() && !included.contains(name)) AFListBox1->addItem(name);
        }
        return;
    }
    TField* ref = mdForeignKeys.FieldByName("ReferenceTable");
    if (ref->Text().isEmpty() || !Table || !Table->Database) return;
    // A private connection with the database's settings, gone once the names are read.
    TMySQLServer* own = Table->Database->Server();
    try {
        TMySQLServer picker;
        AssignConnection(own, &picker);
        picker.SetDatabaseName(Table->Database->Name);
        picker.Open();
        TStringList names;
        picker.GetFieldNames(Table->Database->Name, ref->Value().toByteArray().toStdString(), names);
        picker.Close();
        for (int i = 0; i < names.Count(); ++i) {
            const QString name = AdmDecodeName(names[i], CodePage);
            if (!included.contains(name)) AFListBox1->addItem(name);
        }
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), own ? own->Codepage() : -1);
        AFListBox1->clear();
    }
}

void TfrmTblDesign::OpenForeignKeyPicker() {
    if (!mdForeignKeys.Active() || (mdForeignKeys.IsEmpty() && !Editing(mdForeignKeys))) return;
    // A row being inserted counts as modified, so that moving the focus keeps it.
    if (mdForeignKeys.State() == TDataSetState::dsInsert) mdForeignKeys.FieldByName("DeleteAction")->SetText("");
    FillForeignKeyFieldPicker();
    fkPickerOpen_ = true;
    FieldPanel1->show();
    FieldPanel1->raise();
    FieldPanel1->setFocus();
}

void TfrmTblDesign::MoveForeignKeyField(bool toIncluded) {
    QListWidget* from = toIncluded ? AFListBox1 : IFListBox1;
    QListWidget* to = toIncluded ? IFListBox1 : AFListBox1;
    QListWidgetItem* item = from->currentItem();
    if (!item) return;
    to->addItem(item->text());
    delete from->takeItem(from->row(item));
}

void TfrmTblDesign::ApplyForeignKeyFieldPicker() {
    if (!fkPickerOpen_) return;
    fkPickerOpen_ = false;
    struct Hide {
        QWidget* panel;
        ~Hide() { panel->hide(); }
    } hide{FieldPanel1};
    QStringList names;
    for (int i = 0; i < IFListBox1->count(); ++i) names << IFListBox1->item(i)->text();
    const QString text = names.join(", ");
    TField* f = mdForeignKeys.FieldByName(fkPickerColumn_ == 0 ? "FieldNames" : "ForeignFieldNames");
    if (text == f->Text()) return;
    if (!Editing(mdForeignKeys)) mdForeignKeys.Edit();
    f->SetText(text);
}

void TfrmTblDesign::FocusChanged(QWidget* old, QWidget* now) {
    // The pickers apply when the focus leaves them.
    if (indexPickerOpen_ && old && InWidget(old, FieldPanel) && !(now && InWidget(now, FieldPanel)))
        Guard([&] { ApplyIndexFieldPicker(); });
    if (fkPickerOpen_ && old && InWidget(old, FieldPanel1) && !(now && InWidget(now, FieldPanel1)))
        Guard([&] { ApplyForeignKeyFieldPicker(); });
}

// ---------------------------------------------------------------------------------------
// Closing.

void TfrmTblDesign::closeEvent(QCloseEvent* event) {
    bool ok = false;
    try {
        ok = ConfirmSave();
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), CodePage ? CodePage : -1);
    }
    if (!ok) {
        event->ignore();
        return;
    }
    destroying_ = true;
    event->accept();
}
