// The table designer's indexes page: index commands, the index property panel and the
// index column picker.
#include <algorithm>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QTabWidget>

#include "platform/UserPrompts.h"
#include "platform/Exception.h"
#include "widgets/DBGrid.h"
#include "windows/TableDesigner.h"
#include "windows/TableDesignerInternals.h"
#include "windows/TableDesignerText.h"

using namespace TableDesignerText;
using namespace TableDesignerInternals;

// Acts only while the indexes page is shown and its memory table is open; the new row goes at the
// end and the grid takes the focus so its name can be typed at once.
void TfrmTblDesign::OnAddIndex() {
    if (PageControl->currentWidget() != tsIndexes || !mdIndexes.Active()) return;
    mdIndexes.Append();
    grdIndexes->setFocus();
}

void TfrmTblDesign::OnInsertIndex() {
    if (PageControl->currentWidget() != tsIndexes || !mdIndexes.Active()) return;
    // Insert places the new row at the current position, where OnAddIndex appends it at the end.
    mdIndexes.Insert();
    grdIndexes->setFocus();
}

void TfrmTblDesign::OnDeleteIndex() {
    // An empty table has no row to delete, and the confirmation names the row by its DisplayName.
    if (PageControl->currentWidget() != tsIndexes || !mdIndexes.Active() || mdIndexes.IsEmpty()) return;
    if (!ConfirmBox(kDeleteIndex.arg(mdIndexes.FieldByName("DisplayName")->Text()))) return;
    // An EAbort from Delete leaves the row in place without a message; the panel is refreshed
    // either way, since the current row may have changed.
    try {
        mdIndexes.Delete();
    } catch (const EAbort&) {
    }
    UpdateIndexPanel();
}

// ---------------------------------------------------------------------------------------
// Index panel and pickers.

void TfrmTblDesign::UpdateIndexPanel() {
    // A row counts when the table has records or one is being inserted or edited, so a freshly
    // appended row counts; the panel still stays hidden until that row has a display name.
    const bool row = mdIndexes.Active() && (!mdIndexes.IsEmpty() || Editing(mdIndexes));
    const bool show = row && !mdIndexes.FieldByName("DisplayName")->Text().isEmpty();
    pnlIndexProps->setVisible(show);
    if (!show) return;
    QString type = mdIndexes.FieldByName("Type")->Text();
    // An index without a type is shown as Normal.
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
    // The picker opens over the grid's current cell, mapped from viewport to page coordinates, 2
    // pixels in, at least 370 wide and 220 high.
    FieldPanel->setGeometry(at.x() + 2, at.y() + 2, std::max(cell.width() + 1, 370), 220);
    QStringList included;
    const QString text = mdIndexes.FieldByName("FieldName")->Text();
    // Reads the "a, b(10)" form that ApplyIndexFieldPicker writes: "name(10), id" gives a row name
    // with SubPart 10 and a row id with none; a missing ')' takes the rest as the sub-part.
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
    // Names already in the index are left out of the available list, so no name shows on both
    // sides.
    for (const QString& name : DesignFieldNames())
        if (!included.contains(name)) AFListBox->addItem(name);
}

QStringList TfrmTblDesign::DesignFieldNames() {
    QStringList names;
    TField* nameField = mdTableDef.FieldByName("Name");
    const TDataSetState state = mdTableDef.State();
    // RecNo is 1-based. The row under edit is read from its field buffer and a row being inserted
    // is added at the end, so unposted names reach the picker; empty names are dropped.
    const std::int64_t edited = state == TDataSetState::dsEdit ? mdTableDef.RecNo() - 1 : -1;
    for (std::int64_t r = 0; r < mdTableDef.ViewRowCount(); ++r)
        names << (r == edited ? nameField->Text() : mdTableDef.RowText(r, *nameField)).trimmed();
    if (state == TDataSetState::dsInsert) names << nameField->Text().trimmed();
    names.removeAll(QString());
    return names;
}

void TfrmTblDesign::OpenIndexPicker() {
    if (!mdIndexes.Active() || (mdIndexes.IsEmpty() && !Editing(mdIndexes))) return;
    FillIndexFieldPicker();
    // The flag lets ApplyIndexFieldPicker act once for each opening.
    indexPickerOpen_ = true;
    FieldPanel->show();
    FieldPanel->raise();
    FieldPanel->setFocus();
}

void TfrmTblDesign::MoveIndexField(bool toIncluded) {
    // Moving in appends the chosen name as an included row without a sub-part; moving out returns
    // the current included name to the end of the available list.
    if (toIncluded) {
        QListWidgetItem* item = AFListBox->currentItem();
        if (!item) return;
        mdField.Append();
        mdField.FieldByName("FieldName")->SetText(item->text());
        mdField.Post();
        // takeItem only detaches the item from the list, so it is deleted here.
        delete AFListBox->takeItem(AFListBox->row(item));
    } else {
        if (mdField.IsEmpty()) return;
        AFListBox->addItem(mdField.FieldByName("FieldName")->Text());
        mdField.Delete();
    }
}

void TfrmTblDesign::ApplyIndexFieldPicker() {
    if (!indexPickerOpen_) return;
    // Cleared first so a second call, as from SaveTable after the focus has left, does nothing;
    // the Hide guard hides the panel on every way out, the early return and exceptions included.
    indexPickerOpen_ = false;
    struct Hide {
        QWidget* panel;
        ~Hide() { panel->hide(); }
    } hide{FieldPanel};
    // A sub-part still being typed is posted before the rows are read.
    if (Editing(mdField)) mdField.Post();
    QStringList parts;
    for (std::int64_t r = 0; r < mdField.ViewRowCount(); ++r) {
        QString part = mdField.RowText(r, *mdField.FieldByName("FieldName"));
        QVariant sub;
        // Only a positive sub-part is written: 10 gives "name(10)", while 0 or an empty cell gives
        // "name".
        if (mdField.GetRowValue(r, *mdField.FieldByName("SubPart"), &sub) && sub.toLongLong() > 0)
            part += "(" + QString::number(sub.toLongLong()) + ")";
        parts << part;
    }
    const QString text = parts.join(", ");
    TField* f = mdIndexes.FieldByName("FieldName");
    // An unchanged list leaves the index row out of edit mode, so opening and closing the picker
    // changes nothing.
    if (text == f->Text()) return;
    if (!Editing(mdIndexes)) mdIndexes.Edit();
    f->SetText(text);
}
