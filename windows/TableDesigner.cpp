// The table designer window: construction, the memory tables and their change tracking,
// the caption, key and focus handling, and closing.
#include "windows/TableDesigner.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "client/MySQLDataset.h"
#include "platform/UserPrompts.h"
#include "model/AdmTable.h"
#include "model/ProgramSettings.h"
#include "platform/Exception.h"
#include "widgets/DBGrid.h"
#include "windows/TableDesignerInternals.h"
#include "windows/TableDesignerText.h"

using namespace TableDesignerText;
using namespace TableDesignerInternals;

namespace {

// The size is in bytes. The label replaces the shown column title only when one is given.
void AddString(TRxMemoryData& t, const QString& name, int size, const QString& label = {}) {
    TField* f = t.AddField(std::make_unique<TMySQLStringField>(), name, size);
    if (!label.isEmpty()) f->SetDisplayLabel(label);
}

// Both bounds default to 0, which is what the change-code and position columns get, since they
// pass no bounds.
void AddInteger(TRxMemoryData& t, const QString& name, std::int64_t lo = 0, std::int64_t hi = 0) {
    auto f = std::make_unique<TIntegerField>();
    f->SetMinValue(lo);
    f->SetMaxValue(hi);
    t.AddField(std::move(f), name);
}

void AddBoolean(TRxMemoryData& t, const QString& name) {
    t.AddField(std::make_unique<TBooleanField>(), name);
}

}  // namespace

namespace TableDesignerInternals {

// Walks the parent chain from w. It is true when w is the ancestor or lies below it; a null w
// gives false.
bool InWidget(QWidget* w, QWidget* ancestor) {
    for (; w; w = w->parentWidget())
        if (w == ancestor) return true;
    return false;
}

// The line edit of a grid's open cell editor, or nullptr.
QLineEdit* CellEditor(TRxDBGrid* grid) {
    // When the focus lies under the grid's viewport, a focused line edit is returned as it is. A
    // focused combo box gives its line edit, which is nullptr for a box that is not editable.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !InWidget(focus, grid->viewport())) {
        // Offscreen or before the focus moved: the newest editor under the viewport.
        const auto boxes = grid->viewport()->findChildren<QComboBox*>();
        // Visible editable combo boxes are tried first, then any visible line edit; when nothing
        // is visible the result is nullptr.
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
    // True while the current row is being edited or inserted and is not yet posted.
    return t.State() == TDataSetState::dsEdit || t.State() == TDataSetState::dsInsert;
}

}  // namespace TableDesignerInternals

// ---------------------------------------------------------------------------------------

TfrmTblDesign::TfrmTblDesign(QWidget* owner) : QWidget(owner, Qt::Window) {
    // The widget deletes itself after a close that closeEvent accepts.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("TfrmTblDesign");
    if (Has(InterfaceOptions, TInterfaceOption::ioPopOnTop)) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    BuildTables();
    BuildForm();
    // Watching the application's focus lets FocusChanged apply an open column picker once the
    // focus leaves it.
    connect(qApp, &QApplication::focusChanged, this, &TfrmTblDesign::FocusChanged);
    resize(760, 560);
}

// The memory tables are members and are destroyed after this body runs. A grid that was never
// created is skipped.
TfrmTblDesign::~TfrmTblDesign() {
    // Grids go before the tables they show.
    for (TRxDBGrid* g : {grdTableDef, grdIndexes, grdForeignkeys, grdField})
        if (g) g->SetDataSource(nullptr);
}

// nullptr until Table is set.
TAdmDatabase* TfrmTblDesign::DocumentDatabase() const { return Table ? Table->Database : nullptr; }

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
    // ChangeStatus holds the row's change code (0 loaded, 1 new, 2 edited). IChangeStatus tracks
    // edits of IType, the primary-key column, on its own.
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
    // DeletedFields is opened here so that TableDefBeforeDelete can append to it at any time.
    DeletedFields.Open();

    // Hidden columns still hold their values. The field grid shows only Name, Type and IType, the
    // index grid DisplayName and FieldName, and the foreign-key grid its three column and two
    // action fields.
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
        // The change codes get no handler, because the handlers below write them.
        if (n == "ChangeStatus" || n == "IChangeStatus") continue;
        if (n == "IType") {
            f->OnValidate = [this](TField*, const QVariant&) {  // mdTableDefIValidate
                if (loading_) return;
                TField* code = mdTableDef.FieldByName("IChangeStatus");
                // Only code 0 becomes 2, so a new row keeps 1 and an edited row triggers
                // MarkChanged once.
                if (code->AsInteger() == 0) {
                    code->SetAsInteger(2);
                    MarkChanged();
                }
            };
        } else {
            const bool name = n == "Name";
            f->OnValidate = [this, name](TField*, const QVariant& value) {  // mdTableDefValidate
                // Values written while loading_ is set pass without marking the row.
                if (loading_) return;
                // An emptied name is refused where it is typed: the grid keeps its editor
                // open for a new name, and Escape brings the old one back.
                if (name && (!value.isValid() || value.toByteArray().trimmed().isEmpty()))
                    throw EDatabaseError(kFieldNameRequired);
                TField* code = mdTableDef.FieldByName("ChangeStatus");
                if (code->AsInteger() == 0) {
                    code->SetAsInteger(2);
                    MarkChanged();
                }
            };
        }
    }
    // An index row is marked as a whole after any edit, while a field row is marked by each
    // column's OnValidate.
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
    // FieldNames, ReferenceTable and ForeignFieldNames must all be non-blank after trimming.
    // Otherwise a message is shown and the post is cancelled.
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
        // Only a value that is set is cleared.
        if (!f->IsNull()) f->Clear();
    };
}

// ---------------------------------------------------------------------------------------
// Events of the memory tables.

void TfrmTblDesign::DetachDataEvents() {
    // The handlers cleared here are exactly the ones AttachDataEvents sets; the handlers set in
    // BuildTables stay hooked. Controls are disabled here and enabled again at the end of
    // AttachDataEvents.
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
    // Moving through the field grid shows the property page for the current row.
    mdTableDef.AfterScroll = [this](TDataSet*) { SelectFieldPropPage(); };
    mdTableDef.BeforeDelete = [this](TDataSet*) {  // TableDefBeforeDelete
        // A new row (code 1) was never loaded, so it leaves no trace. Any other row is copied into
        // DeletedFields, column by column by matching name, and then marked as a change.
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
        // A new row gets code 1 and all five flags set to false, not null.
        mdTableDef.FieldByName("ChangeStatus")->SetAsInteger(1);
        for (const char* n : {"AllowNulls", "Binary", "ZeroFilled", "Unsigned", "AutoInc"})
            mdTableDef.FieldByName(n)->SetAsBoolean(false);
        MarkChanged();
    };
    mdTableDef.BeforePost = [](TDataSet* ds) {  // TableDefBeforePost
        // An empty Name or Type refuses the post with a message. The text is not trimmed here,
        // unlike in the index and foreign-key checks.
        if (ds->FieldByName("Name")->Text().isEmpty() || ds->FieldByName("Type")->Text().isEmpty()) {
            ShowMessageBox(kFieldRequired);
            throw EAbort("");
        }
    };
    mdTableDef.FieldByName("Type")->OnChange = [this](TField*) {  // TableDefFieldTypeChange
        // While loading_ is set, the type change shows no page and marks nothing.
        if (loading_) return;
        SelectFieldPropPage();
        MarkChanged();
    };
    mdIndexes.AfterScroll = [this](TDataSet*) { UpdateIndexPanel(); };
    // A multi-column index has one row per column, and all of them share Name. A row that is not
    // new adds its raw Name to IndexDrops once. When the trimmed name is non-blank, every row with
    // that name is then deleted.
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
        // The handler unhooks itself so the deletes below do not re-enter it. The hook and the
        // controls are restored on both the normal path and the failing path.
        const auto hook = mdIndexes.BeforeDelete;
        mdIndexes.BeforeDelete = nullptr;
        mdIndexes.DisableControls();
        try {
            mdIndexes.First();
            while (!mdIndexes.Eof()) {
                if (mdIndexes.FieldByName("Name")->Text().trimmed() == loaded) mdIndexes.Delete();
                else mdIndexes.Next();
            }
            // The cursor returns near where it was. For example, rows idx(a), idx(b), k with
            // idx(b) current at position 2: both idx rows go, one row is left, and 2 clamps to 1.
            if (!mdIndexes.IsEmpty()) mdIndexes.SetRecNo(std::clamp<std::int64_t>(pos, 1, mdIndexes.RecordCount()));
        } catch (...) {
            mdIndexes.BeforeDelete = hook;
            mdIndexes.EnableControls();
            throw;
        }
        mdIndexes.BeforeDelete = hook;
        mdIndexes.EnableControls();
        // The loop has already removed the row that started this delete, so the outer delete is
        // cancelled silently.
        throw EAbort("");
    };
    mdIndexes.OnNewRecord = [this](TDataSet*) {
        mdIndexes.FieldByName("ChangeStatus")->SetAsInteger(1);
        MarkChanged();
    };
    // An index must name at least one column; blanks alone count as none.
    mdIndexes.BeforePost = [](TDataSet* ds) {  // mdIndexesBeforePost
        if (ds->FieldByName("FieldName")->Text().trimmed().isEmpty()) {
            ShowMessageBox(kIndexFieldRequired);
            throw EAbort("");
        }
    };
    // This handler is set here, not in BuildTables like mdIndexes.AfterEdit, so DetachDataEvents
    // turns it off too.
    mdForeignKeys.AfterEdit = [this](TDataSet*) {
        TField* code = mdForeignKeys.FieldByName("ChangeStatus");
        if (code->AsInteger() == 0) {
            code->SetAsInteger(2);
            MarkChanged();
        }
    };
    // The rows of one constraint share ID. Rows that are not new add the raw ID to ForeignKeyDrops
    // once. A non-blank ID then deletes every row with it, in the same way as the index delete
    // above.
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
        // A new key has no constraint name. With ID empty, deleting it removes only its own row,
        // and BeforeEdit never refuses it, because its code is 1.
        mdForeignKeys.FieldByName("ID")->Clear();
        MarkChanged();
    };
    mdTableDef.EnableControls();
    mdIndexes.EnableControls();
    mdForeignKeys.EnableControls();
}

// ---------------------------------------------------------------------------------------
// Caption, keys and focus.

void TfrmTblDesign::UpdateCaption() {
    // Saved 1 gives no mark, and any other value appends " *". For example, the base "t1" becomes
    // "t1 *".
    ChangedMark = Saved == 1 ? QString() : QStringLiteral(" *");
    setWindowTitle(CaptionBase + ChangedMark);
    lblHeader->setText(CaptionBase + ChangedMark);
}

void TfrmTblDesign::MarkChanged() {
    // Changes made while loading_ is set do not count as unsaved.
    if (loading_) return;
    Saved = 0;
    UpdateCaption();
}

bool TfrmTblDesign::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) lastKeyUp_ = nullptr;  // a new key: its release counts
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // F6 in the index-type box returns the focus to the index grid. F6 in a bound property
        // editor or in KLEditString or KLEditBlob returns it to the field grid.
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
        // Return or Enter in the index-type box opens the column picker only while the index
        // grid's selected column is FieldName; the key is then consumed.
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
            // On a press, the completer of the watched widget and of every combo box above it is
            // removed, so only TypeAhead completes the text.
            for (QObject* o = watched; o; o = o->parent())
                if (auto* box = qobject_cast<QComboBox*>(o); box && box->completer()) box->setCompleter(nullptr);
        } else if (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z && key != lastKeyUp_) {
            // A release passes through the line edit, its combo box and the grid: once.
            lastKeyUp_ = key;
            TypeAhead();
        }
    }
    // Every event, handled or not here, still reaches the base filter.
    return QWidget::eventFilter(watched, event);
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
    // ConfirmSave decides. If it throws, the error is shown in the connection's code page (-1
    // while CodePage is 0) and the close is refused.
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
    // destroying_ is set only once the close goes ahead, so Destroying reports true just after the
    // window has agreed to close.
    destroying_ = true;
    event->accept();
}
