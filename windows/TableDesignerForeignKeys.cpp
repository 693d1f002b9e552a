// The table designer's foreign-keys page: foreign-key commands and the column picker,
// which reads a reference table's columns over a connection of its own.
#include <algorithm>

#include <QFrame>
#include <QListWidget>
#include <QTabWidget>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmTable.h"
#include "model/MySQLClasses.h"
#include "platform/Exception.h"
#include "widgets/DBGrid.h"
#include "windows/TableDesigner.h"
#include "windows/TableDesignerInternals.h"
#include "windows/TableDesignerText.h"

using namespace TableDesignerText;
using namespace TableDesignerInternals;

// Add and Insert need the foreign-keys page shown, the grid not hidden, and the dataset open.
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
    // A row whose ChangeStatus is 0 and whose ID is empty is left alone without asking.
    if (mdForeignKeys.FieldByName("ChangeStatus")->AsInteger() == 0 &&
        mdForeignKeys.FieldByName("ID")->Text().isEmpty())
        return;
    if (!ConfirmBox(kDeleteForeignKey)) return;
    // An EAbort from Delete is dropped, leaving the row and showing nothing.
    try {
        mdForeignKeys.Delete();
    } catch (const EAbort&) {
    }
}

void TfrmTblDesign::FillForeignKeyFieldPicker() {
    // Both lists and mdField are emptied before refilling, so a failed read below leaves no stale
    // names.
    AFListBox1->clear();
    IFListBox1->clear();
    mdField.DeleteAllRecords();
    const QRect cell = grdForeignkeys->CurrentCellRect();
    const QPoint at = grdForeignkeys->viewport()->mapTo(tsForeignKeys, cell.topLeft());
    // The panel opens 2 pixels inside the current cell's top-left corner and is at least 290 wide:
    // a cell 120 wide gives 290, one 400 wide gives 401; the height is always 220.
    FieldPanel1->setGeometry(at.x() + 2, at.y() + 2, std::max(cell.width() + 1, 290), 220);
    // When the selected column is neither key column, fkPickerColumn_ keeps its last value, such
    // as the one the grid's double-click set.
    if (TField* selected = grdForeignkeys->SelectedField()) {
        if (selected->FieldName() == "FieldNames") fkPickerColumn_ = 0;
        if (selected->FieldName() == "ForeignFieldNames") fkPickerColumn_ = 1;
    }
    const QString column = fkPickerColumn_ == 0 ? "FieldNames" : "ForeignFieldNames";
    // Split on ", " to match the join in ApplyForeignKeyFieldPicker; empty text gives no included
    // names.
    const QStringList included = mdForeignKeys.FieldByName(column)->Text().split(", ", Qt::SkipEmptyParts);
    IFListBox1->addItems(included);
    // Local columns come from DesignFieldNames, less those already included.
    if (fkPickerColumn_ == 0) {
        for (const QString& name : DesignFieldNames())
            if (!included.contains(name)) AFListBox1->addItem(name);
        return;
    }
    TField* ref = mdForeignKeys.FieldByName("ReferenceTable");
    // Without a reference table or a database the available list stays empty.
    if (ref->Text().isEmpty() || !Table || !Table->Database) return;
    // A private connection with the database's settings, gone once the names are read.
    TMySQLServer* own = Table->Database->Server();
    try {
        TMySQLServer picker;
        AssignConnection(own, &picker);
        picker.SetDatabaseName(Table->Database->Name);
        picker.Open();
        TStringList names;
        // The reference table's name is passed as the raw bytes of the field's value, and each
        // name read back is decoded with CodePage.
        picker.GetFieldNames(Table->Database->Name, ref->Value().toByteArray().toStdString(), names);
        picker.Close();
        for (int i = 0; i < names.Count(); ++i) {
            const QString name = AdmDecodeName(names[i], CodePage);
            if (!included.contains(name)) AFListBox1->addItem(name);
        }
    } catch (const std::exception& e) {
        // The message uses the database server's code page, or -1 when there is none, and the
        // available list is cleared so no partial list is offered.
        ShowServerMessage(e.what(), own ? own->Codepage() : -1);
        AFListBox1->clear();
    }
}

void TfrmTblDesign::OpenForeignKeyPicker() {
    // Needs a current row, or one being inserted or edited.
    if (!mdForeignKeys.Active() || (mdForeignKeys.IsEmpty() && !Editing(mdForeignKeys))) return;
    // A row being inserted counts as modified, so that moving the focus keeps it.
    if (mdForeignKeys.State() == TDataSetState::dsInsert) mdForeignKeys.FieldByName("DeleteAction")->SetText("");
    FillForeignKeyFieldPicker();
    // Set after filling, so ApplyForeignKeyFieldPicker writes only for a picker that was opened.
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
    // takeItem detaches the item and delete frees it; with no current item nothing moves.
    delete from->takeItem(from->row(item));
}

void TfrmTblDesign::ApplyForeignKeyFieldPicker() {
    if (!fkPickerOpen_) return;
    // Cleared first so a second apply does nothing; the guard hides the panel on every exit, the
    // early return and exceptions included.
    fkPickerOpen_ = false;
    struct Hide {
        QWidget* panel;
        ~Hide() { panel->hide(); }
    } hide{FieldPanel1};
    QStringList names;
    for (int i = 0; i < IFListBox1->count(); ++i) names << IFListBox1->item(i)->text();
    const QString text = names.join(", ");
    TField* f = mdForeignKeys.FieldByName(fkPickerColumn_ == 0 ? "FieldNames" : "ForeignFieldNames");
    // An unchanged list writes nothing and leaves the row out of edit mode.
    if (text == f->Text()) return;
    if (!Editing(mdForeignKeys)) mdForeignKeys.Edit();
    f->SetText(text);
}
