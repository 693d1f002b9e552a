// Loading a table into the table designer: fields, indexes, foreign keys and options
// from the server, and the grids' columns and pick lists.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include "client/MySQLServer.h"
#include "model/AdmDatabase.h"
#include "model/AdmTable.h"
#include "widgets/DBGrid.h"
#include "windows/TableDesigner.h"
#include "windows/TableDesignerText.h"

using namespace TableDesignerText;

namespace {

// The pick list for the delete and update actions; the empty first entry stands for no action,
// which ActionOf in the save reads as None.
const QStringList kActions = {"", "CASCADE", "SET NULL", "NO ACTION", "RESTRICT"};

}  // namespace

// ---------------------------------------------------------------------------------------
// Loading.

void TfrmTblDesign::FillDropDowns() {
    // Only tables marked valid, with a name and the exact type text InnoDB, are offered as
    // referenced tables.
    referenceTables_.clear();
    if (Table && Table->Database)
        for (TAdmTable* t : Table->Database->Tables())
            if (t->Valid && !t->Name.empty() && t->Type == "InnoDB") referenceTables_ << t->GetDisplayName();
    // The grid column gets the fresh list, as LoadTable also does when it sets up the columns.
    if (TRxColumn* c = grdForeignkeys->ColumnByFieldName("ReferenceTable")) c->SetPickList(referenceTables_);
}

void TfrmTblDesign::LoadTable() {
    if (!Table) return;
    TMySQLServer* server = Table->Database ? Table->Database->Server() : nullptr;
    // Without a server the version is 0, which fails every version test below, so the options and
    // foreign key pages are hidden.
    const std::uint32_t version = server ? server->IntVer() : 0;
    // Everything is read before the window changes: a server that does not answer (the
    // reads wait behind the wait box, with Cancel) leaves the design as it was.
    bool fieldsLoaded = false, keysLoaded = false, innodb = false;
    // A table without a name is a new one: nothing is read and no earlier create text is kept.
    if (!Table->Name.empty()) {
        TWaitInBox box(server, this);
        // A designer opened after the server restarted reads over a link made again.
        if (server) server->RelinkIfLost();
        fieldsLoaded = Table->LoadFields();
        // Indexes are read only when the fields were, since the field rows take their primary key
        // marks from them.
        if (fieldsLoaded) Table->LoadIndexes();
        // The engine test ignores case and surrounding spaces.
        innodb = QString::fromStdString(Table->Type).trimmed().compare("INNODB", Qt::CaseInsensitive) == 0;
        // One read: the foreign keys are parsed from it, and a save whose statement was cut
        // is told against it.
        loadedCreate_ = Table->GetCreateSQL();
        if (version >= 32344 && innodb) keysLoaded = Table->LoadForeignKeys(loadedCreate_);
    } else {
        loadedCreate_.clear();
    }

    // Marked saved at the start, and again at the end after the refreshes.
    Saved = 1;
    loading_ = true;
    // The rows appended below go in with the data events detached; they are attached again once
    // loading is done.
    DetachDataEvents();
    // Done clears loading_ on every way out, an exception included.
    struct Done {
        TfrmTblDesign* w;
        ~Done() {
            w->loading_ = false;
        }
    } done{this};
    lblNoFK->setText(kNoForeignKeys);
    // The key grid is shown by default and hidden again below for a table that cannot have keys.
    grdForeignkeys->show();
    lblNoFK->hide();

    // Code page 0 means no fixed encoding; all five memory tables, the picker's mdField included,
    // get the same setting.
    CodePage = server ? server->Codepage() : 0;
    for (TRxMemoryData* t : {&mdTableDef, &mdIndexes, &mdForeignKeys, &mdField, &DeletedFields}) {
        t->SetEncodingMode(CodePage != 0 ? TTntStringFieldEncodingMode::emFixedCodePage
                                         : TTntStringFieldEncodingMode::emNone);
        t->SetFixedCodePage(CodePage);
        t->ApplyFieldEncoding();
    }
    FillDropDowns();
    // The design starts again from the table as loaded: no edits, no drops.
    for (TRxMemoryData* t : {&mdTableDef, &mdIndexes, &mdForeignKeys, &DeletedFields}) {
        t->Open();
        t->DeleteAllRecords();
    }
    IndexDrops.Clear();
    ForeignKeyDrops.Clear();
    // Tells FillEditSet whether the table has a PRIMARY key that can be dropped.
    loadedHasPrimary_ = false;
    // Server bytes go into the tables as they are: the fields hold the code page's bytes.
    const auto raw = [](TField* f, const std::string& bytes) {
        // An empty byte string is stored as NULL; RawCell in the save reads NULL back as "", so
        // the round trip keeps it.
        f->SetValue(bytes.empty() ? QVariant() : QVariant(QByteArray::fromStdString(bytes)));
    };

    if (!Table->Name.empty()) {
        CaptionBase = kCaptionPrefix + Table->GetDisplayName();
        if (fieldsLoaded) {
            const TAdmIndex* primary = nullptr;
            for (TAdmIndex* i : Table->Indexes())
                if (i->Kind == TAdmIndexKind::PrimaryKey) primary = i;
            loadedHasPrimary_ = primary != nullptr;
            for (TAdmField* f : Table->Fields()) {
                mdTableDef.Append();
                raw(mdTableDef.FieldByName("Name"), f->Name);
                // OldName keeps the loaded name, which the save passes on as the field's original
                // name, so a renamed column can still be matched.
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
                // A column of the primary key gets kPrimaryKey in IType, followed by any sub-part:
                // sub-part 10 gives kPrimaryKey + " (10)", which KeyLengthOf in the save reads
                // back as "10".
                if (primary)
                    for (const TAdmIndexField* e : primary->Fields())
                        if (e->ColumnName == f->Name) {
                            mdTableDef.FieldByName("IType")->SetText(
                                e->SubPart.empty() ? kPrimaryKey
                                                   : kPrimaryKey + " (" + QString::fromStdString(e->SubPart) + ")");
                            break;
                        }
                // Status 0 marks a row as loaded; the save sends rows marked 1 as added and rows
                // marked 2 as changed.
                mdTableDef.FieldByName("ChangeStatus")->SetAsInteger(0);
                mdTableDef.FieldByName("IChangeStatus")->SetAsInteger(0);
                mdTableDef.Post();
            }
            mdTableDef.First();
        }

        for (TAdmIndex* i : Table->Indexes()) {
            // The primary key shows through the fields' IType column, not as an index row, and an
            // index with no columns is left out.
            if (i->Fields().Count() == 0 || i->Kind == TAdmIndexKind::PrimaryKey) continue;
            mdIndexes.Append();
            // Name keeps the loaded name, which a changed index is dropped by, while DisplayName
            // is the one the user edits.
            raw(mdIndexes.FieldByName("Name"), i->Name);
            raw(mdIndexes.FieldByName("DisplayName"), i->Name);
            mdIndexes.FieldByName("ChangeStatus")->SetAsInteger(0);
            // These texts are the ones IndexKindOf maps back to kinds when saving.
            const char* type = i->Kind == TAdmIndexKind::Unique     ? "Unique"
                               : i->Kind == TAdmIndexKind::FullText ? "Full Text"
                               : i->Kind == TAdmIndexKind::Spatial  ? "Spatial"
                                                                    : "Normal";
            mdIndexes.FieldByName("Type")->SetText(type);
            mdIndexes.FieldByName("Collation")->SetText(QString::fromStdString(i->Collation));
            mdIndexes.FieldByName("Cardinality")->SetText(QString::fromStdString(i->Cardinality));
            mdIndexes.FieldByName("Packed")->SetText(QString::fromStdString(i->Packed));
            // Columns are joined as "a, b(10)", the form both the index picker and the save parse.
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

        // Without InnoDB or a version of at least 32344, the label takes the key grid's place.
        if (!innodb || version < 32344) {
            grdForeignkeys->hide();
            lblNoFK->show();
        }
        if (version >= 32344) {
            if (keysLoaded) {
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
                    // ID keeps the constraint's name; a changed key is dropped by it on save.
                    raw(mdForeignKeys.FieldByName("ID"), k->Name);
                    mdForeignKeys.Post();
                }
                mdForeignKeys.First();
            }
            PageControl->setTabVisible(PageControl->indexOf(tsForeignKeys), true);
        } else {
            PageControl->setTabVisible(PageControl->indexOf(tsForeignKeys), false);
        }

        // The options page is shown only for a version above 32300.
        if (version <= 32300) {
            PageControl->setTabVisible(PageControl->indexOf(tsOptions), false);
        } else {
            PageControl->setTabVisible(PageControl->indexOf(tsOptions), true);
            txtTableComment->setText(AdmDecodeName(Table->Comment, CodePage));
            cmbTableType->setCurrentText(QString::fromStdString(Table->Type));
            txtTableAutoInc->clear();
            bool ok = false;
            // The current counter is shown only when it parses as a nonzero number; the entry for
            // a new value is left empty.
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
        // A new table follows the same version tests for its pages as a loaded one.
        PageControl->setTabVisible(PageControl->indexOf(tsOptions), version > 32300);
        PageControl->setTabVisible(PageControl->indexOf(tsForeignKeys), version >= 32344);
    }

    cmbIndexType->clear();
    cmbIndexType->addItems({"Normal", "Unique"});
    // Full Text is offered only for a version above 32322.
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
    // The column lists are read-only in the grids and change only through the pickers opened by
    // the ellipsis buttons.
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

    // The window opens on the fields page.
    PageControl->setCurrentWidget(tsFields);
    // loading_ is cleared before the events are attached and the pages refreshed.
    loading_ = false;
    AttachDataEvents();
    SelectFieldPropPage();
    UpdateIndexPanel();
    PageControlChange();
    // Set again after the refreshes, so the window ends marked as saved.
    Saved = 1;
    UpdateCaption();
}
