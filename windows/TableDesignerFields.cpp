// The table designer's fields page: field commands, the type's property page and its
// editors, key lengths, the primary-key mark and the type cell's type-ahead.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>

#include "platform/UserPrompts.h"
#include "platform/Exception.h"
#include "widgets/DBGrid.h"
#include "windows/TableDesigner.h"
#include "windows/TableDesignerInternals.h"
#include "windows/TableDesignerText.h"

using namespace TableDesignerText;
using namespace TableDesignerInternals;

namespace {

// The lists are matched against lower-cased type names, and their order is also the order
// TypeNames offers completions in, so a prefix takes the first entry it fits: "t" completes to
// "tinyint", "d" to "double" before "decimal" or "date".
const QStringList kIntTypes = {"tinyint", "smallint", "mediumint", "int", "integer", "bigint"};
const QStringList kRealTypes = {"real", "double", "float", "decimal", "numeric"};
const QStringList kTextTypes = {"char", "varchar"};
const QStringList kDateBlobTypes = {"date",     "time", "timestamp",  "datetime", "tinyblob", "blob",
                                    "mediumblob", "longblob", "tinytext", "text", "mediumtext", "longtext"};
const QStringList kSetEnumTypes = {"enum", "set"};
// Types whose primary-key entry may carry a key length.
const QStringList kKeyLengthTypes = {"varchar", "char",     "tinyblob",   "blob",       "mediumblob",
                                     "longblob", "tinytext", "text", "mediumtext", "longtext"};

QString Lower(const QString& s) { return s.toLower(); }

// The page of a type name (compared in lower case); -1 for none.
int PageOfType(const QString& type) {
    // Matching is case-insensitive, so "VARCHAR" and "varchar" both give page 3.
    const QString t = Lower(type);
    if (kIntTypes.contains(t)) return 1;
    if (kRealTypes.contains(t)) return 2;
    if (kTextTypes.contains(t)) return 3;
    if (kDateBlobTypes.contains(t)) return 4;
    if (kSetEnumTypes.contains(t)) return 5;
    // Any other name, the empty one included, gives page 0, which BuildForm fills with the page
    // that has no editors.
    return 0;
}

// Only the first eleven characters after trimming are compared, case-insensitively, so " PRIMARY
// KEY (10)" counts as marked while "primary" alone does not.
bool InPrimaryKey(const QString& itype) { return itype.trimmed().left(11).toLower() == "primary key"; }

// Returns the trimmed text between the first '(' and the next ')': "primary key ( 12 )" gives
// "12"; with no ')' the rest of the text is taken, and with no '(' the result is empty.
QString KeyLengthOf(const QString& itype) {
    const int open = itype.indexOf('(');
    if (open < 0) return {};
    const int close = itype.indexOf(')', open + 1);
    return itype.mid(open + 1, close < 0 ? -1 : close - open - 1).trimmed();
}

}  // namespace


// Built once, on first call, as the five lists joined in page order; TypeAhead walks it front to
// back and keeps the first name that starts with the typed text.
const QStringList& TfrmTblDesign::TypeNames() {
    static const QStringList names = kIntTypes + kRealTypes + kTextTypes + kDateBlobTypes + kSetEnumTypes;
    return names;
}

void TfrmTblDesign::OnAddField() {
    // Acts only while the fields page is shown and the dataset is open; the focus goes back to the
    // grid so typing fills the new row.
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
    // The question names the current field; declining leaves the row in place.
    if (!ConfirmBox(kDeleteField.arg(mdTableDef.FieldByName("Name")->Text()))) return;
    mdTableDef.Delete();
}

// ---------------------------------------------------------------------------------------
// Property pages, key lengths and the primary key.


void TfrmTblDesign::SelectFieldPropPage() {
    if (!mdTableDef.Active()) return;
    // With no rows and no row being edited or inserted, the type is taken as empty, which selects
    // page 0 and so shows no editors.
    const QString type = mdTableDef.IsEmpty() && !Editing(mdTableDef) ? QString()
                                                                      : mdTableDef.FieldByName("Type")->Text();
    const int page = PageOfType(type);
    PropPages->setCurrentIndex(page);
    const QString itype = mdTableDef.FieldByName("IType")->Text();
    // Key-length editors show only for a primary-key field of a type in kKeyLengthTypes: type
    // "VARCHAR" with IType "primary key (20)" shows "20", while type "int" with the same mark
    // hides and empties them.
    const bool key = InPrimaryKey(itype) && kKeyLengthTypes.contains(type.toLower());
    SetKeyLengthEditors(key, key ? KeyLengthOf(itype) : QString());
    RefreshPropEditors();
}

void TfrmTblDesign::SetKeyLengthEditors(bool visible, const QString& text) {
    // Unhooked while the editors are set, so the textChanged handler from BuildPage does not call
    // KeyLengthChange and write the shown value back into the row.
    keyLengthHooked_ = false;
    for (QLineEdit* e : {KLEditString, KLEditBlob}) {
        e->setVisible(visible);
        // Setting only differing text avoids a textChanged signal when nothing changes; both
        // editors get the value, though only one page is shown at a time.
        if (e->text() != text) e->setText(text);
    }
    KLLabelString->setVisible(visible);
    KLLabelBlob->setVisible(visible);
    keyLengthHooked_ = true;
}

void TfrmTblDesign::RefreshPropEditors() {
    // While set, WriteFieldFromEditor and the key-length handler ignore the editors, so refilling
    // them writes nothing back.
    fillingEditors_ = true;
    // Without a current row the line edits are blanked and the check boxes cleared.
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
            // An unchanged value returns before Edit, so merely leaving an editor does not put the
            // row into edit mode.
            if (text == f->Text()) return;
            mdTableDef.Edit();
            f->SetText(text);
        } else if (auto* c = qobject_cast<QCheckBox*>(b.editor)) {
            const bool checked = c->isChecked();
            // A null field is always written, so an unchecked box on a null field stores false.
            if (!f->IsNull() && checked == f->AsBoolean()) return;
            mdTableDef.Edit();
            f->SetAsBoolean(checked);
        }
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        // EAbort ends the write with no message; any other error is shown and the editors are
        // refilled from the row so they show what it holds.
        ShowMessageBox(QString::fromUtf8(e.what()));
        RefreshPropEditors();
    }
}

// The same field name, such as "Length", is bound on several pages, so only an editor that
// InWidget finds in the current property page is returned; none found gives nullptr.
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
    // A number above zero or any non-number keeps the typed text in brackets: "15" gives
    // kPrimaryKey + " (15)", "abc" gives kPrimaryKey + " (abc)", while empty text, "0" or "-3"
    // leave only kPrimaryKey.
    mdTableDef.FieldByName("IType")->SetText(!text.isEmpty() && value > 0 ? kPrimaryKey + " (" + text + ")"
                                                                          : kPrimaryKey);
    // The row is posted straight away, so each change in a key-length editor is committed.
    mdTableDef.Post();
}

void TfrmTblDesign::OnPriKey() {
    if (PageControl->currentWidget() != tsFields || !mdTableDef.Active()) return;
    if (mdTableDef.IsEmpty() && !Editing(mdTableDef)) return;
    // Key-length edits are unhooked while the mark changes; the guard sets the flag again on every
    // way out, exceptions included.
    keyLengthHooked_ = false;
    struct Rehook {
        bool& flag;
        ~Rehook() { flag = true; }
    } rehook{keyLengthHooked_};
    // The row is put into edit mode if needed and is left there unposted.
    if (!Editing(mdTableDef)) mdTableDef.Edit();
    TField* itype = mdTableDef.FieldByName("IType");
    // Toggles: an unmarked field gets kPrimaryKey and empty key-length editors, shown only for
    // types in kKeyLengthTypes; a marked one has IType cleared and the editors hidden.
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
    // Reached by F6 in the field grid: pages 1 to 3 focus the Length editor, pages 4 and 5 the
    // Allow Null box, and page 0 has nothing to focus.
    const int page = PageOfType(mdTableDef.FieldByName("Type")->Text());
    QWidget* target = nullptr;
    if (page == 1 || page == 2 || page == 3) target = FieldEditor("Length");
    else if (page == 4 || page == 5) target = FieldEditor("AllowNulls");
    if (target) target->setFocus();
}

void TfrmTblDesign::TypeAhead() {
    try {
        TField* selected = grdTableDef->SelectedField();
        // Runs only in the Type column while the row is being edited or inserted.
        if (!selected || selected->FieldName() != "Type" || !Editing(mdTableDef)) return;
        QLineEdit* editor = CellEditor(grdTableDef);
        if (!editor) return;
        // The text typed so far: a completion still selected is not part of it.
        const int caret = editor->hasSelectedText() ? editor->selectionStart() : editor->cursorPosition();
        const QString typed = editor->text().left(caret).toLower();
        if (typed.isEmpty()) return;
        for (const QString& name : TypeNames()) {
            if (!name.startsWith(typed)) continue;
            // The name goes into both the field and the cell editor, and the completed tail from
            // the caret on is selected so the next letter typed replaces it.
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
