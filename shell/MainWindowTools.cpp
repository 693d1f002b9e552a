// The main window's commands that open tool windows and run jobs on a whole connection,
// database or backup: data transfer and its profiles, new, restore, extract, delete and
// rename backups, SQL batch files and the import and export wizards.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QTreeWidget>

#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/ProgramSettings.h"
#include "model/MySQLDumpOptions.h"
#include "model/STCab.h"
#include "platform/CodePages.h"
#include "widgets/EncodingFileDialog.h"
#include "client/MySQLServer.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowItems.h"
#include "shell/ObjectWalk.h"
#include "model/AdmTable.h"
#include "model/MySQLClasses.h"
#include "model/MySQLDump.h"
#include "windows/BackupWindow.h"
#include "windows/DumpProgressWindow.h"
#include "windows/DataTransferWindow.h"
#include "windows/ExecBatchWindow.h"
#include "windows/RestoreWindow.h"
#include "windows/TableTransfer.h"
#include "windows/TableView.h"

using namespace mainwindow;

namespace {

// Asks for confirmation with the given description put into the drop warning; the caller goes on
// only when this returns true.
bool ConfirmDropOf(const QString& what) {
    return ConfirmBox(QStringLiteral("Are you sure? This will drop %1 from the database.").arg(what), true);
}

// Counts the selected rows whose object has the given kind, skipping rows without an object item.
// For example, a selection of two backups and one profile gives 1 for TObjKind::DTP.
int SelectedOfKind(QTreeWidget* list, TObjKind kind) {
    int n = 0;
    for (QTreeWidgetItem* it : list->selectedItems())
        if (TObjectItem* o = ObjItem(it); o && o->Kind == kind) ++n;
    return n;
}

}  // namespace

// When the OnFileDialog hook is set, the hook alone decides and the dialog is not run here.
// Otherwise success needs both acceptance and at least one selected file, so callers can read
// selectedFiles().value(0).
bool TfrmInterface::RunFileDialog(QFileDialog* dialog) {
    if (OnFileDialog) return OnFileDialog(dialog);
    return dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty();
}

// ---------------------------------------------------------------------------------------
// Data transfer

TfrmDump* TfrmInterface::OnDataTransfer() {
    // The window is registered and shown only after LoadProfile, with the current server and
    // database as its source when there are any. Any exception deletes the half-built window and
    // the caller gets nullptr.
    auto* w = new TfrmDump(this);
    try {
        TWaitCursor wait;
        if (CurrentServer) w->SourceConnection = CurrentServer->Name;
        if (CurrentDatabase) w->SourceDatabase = CurrentDatabase->GetDisplayName();
        w->LoadProfile();
        AddChildWindow(w);
        w->show();
        return w;
    } catch (...) {
        delete w;
        return nullptr;
    }
}

TfrmDump* TfrmInterface::OnOpenDTP() {
    if (!CheckDatabaseOpen(true)) return nullptr;
    TObjectItem* focus = ObjItem(FocusItem(lvBackups));
    if (!focus || focus->Kind != TObjKind::DTP) return nullptr;
    auto* dtp = static_cast<TAdmDTP*>(focus->Object);
    auto* w = new TfrmDump(this);
    try {
        TWaitCursor wait;
        // The window gets the same profile pointer the row holds. IsTransferWindowOpen compares
        // exactly this pointer, which is how deleting the profile is refused while this window is
        // open.
        w->Profile = dtp->Profile;
        w->LoadProfile();
        w->HeadCaption->setText(QStringLiteral("[Data Transfer] ") + dtp->Name);
        AddChildWindow(w);
        w->show();
        return w;
    } catch (...) {
        delete w;
        return nullptr;
    }
}

void TfrmInterface::OnDeleteDTP() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvBackups));
    // A focused backup is accepted too, so the command works on a selection that mixes both kinds.
    // Only the selected profiles are counted and deleted, and a selection with no profile does
    // nothing.
    if (!focus || (focus->Kind != TObjKind::DTP && focus->Kind != TObjKind::Backup)) return;
    const int n = SelectedOfKind(lvBackups, TObjKind::DTP);
    if (n < 1) return;
    QString first;
    // Picks the name for the single-profile message: the first selected profile, replaced by the
    // focused row when that row is a profile. With n == 1 both are the same row.
    for (QTreeWidgetItem* it : lvBackups->selectedItems())
        if (TObjectItem* o = ObjItem(it); o && o->Kind == TObjKind::DTP && (first.isEmpty() || o == focus))
            first = static_cast<TAdmDTP*>(o->Object)->Name;
    if (!ConfirmDropOf(n == 1 ? QStringLiteral("Data Transfer Profile ") + first
                              : QStringLiteral("%1 Data Transfer Profiles").arg(n)))
        return;
    bool ended = false;
    {
        TWaitCursor wait;
        // The callback refuses a profile held by an open transfer window with a message and
        // otherwise deletes it. The list is refreshed only when the walk reports that it ended.
        ended = DeleteWalk(lvBackups, TObjKind::DTP, [this](QTreeWidgetItem* it) -> std::optional<QString> {
            auto* dtp = static_cast<TAdmDTP*>(ObjItem(it)->Object);
            if (IsTransferWindowOpen(dtp))
                return QStringLiteral("You cannot delete the Data Transfer Profile %1 while it is open").arg(dtp->Name);
            return DeleteTransferProfile(dtp);
        });
    }
    if (ended) OnRefreshBackup();
}

// Returns a message when the stored profile cannot be removed, and nullopt on success. A row that
// has no profile is just marked invalid.
std::optional<QString> TfrmInterface::DeleteTransferProfile(TAdmDTP* dtp) {
    TMySQLDumpOptions* profile = dtp->Profile;
    if (profile) {
        // Gone from the store first, so a scheduled "/dump" no longer runs it; a store
        // that refuses leaves the profile whole, listed and open to a second Delete.
        try {
            SaveDumpProfiles({profile->Name}, profile);
        } catch (const std::exception& e) {
            return QStringLiteral("The Data Transfer Profile %1 could not be deleted from the settings.\n%2")
                .arg(profile->Name, QString::fromUtf8(e.what()));
        }
        // Every database lists every profile: none may keep pointing at the freed one.
        for (TAdmServer* s : *servers_)
            for (TAdmDatabase* d : s->Databases())
                for (TAdmDTP* other : d->DTPs())
                    if (other != dtp && other->Profile == profile) {
                        other->Profile = nullptr;
                        other->Valid = false;
                    }
        // The profile leaves the in-memory list only after every other row has dropped its pointer
        // to it.
        DumpProfiles.Remove(profile);
    }
    // The row itself is marked invalid on every successful path, with or without a profile.
    dtp->Profile = nullptr;
    dtp->Valid = false;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Backups

void TfrmInterface::OnNewBackup() {
    if (!CheckDatabaseOpen(true)) return;
    try {
        auto* w = new TfrmBackup(this);
        // The box deletes itself when closed, so nothing here deletes it. It works on the current
        // database.
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->Database = CurrentDatabase;
        ShowBox(w);
    } catch (const std::exception& e) {
        ShowServerMessage(e.what());
    }
}

void TfrmInterface::OnRestoreBackup() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvBackups));
    if (!focus || focus->Kind != TObjKind::Backup) {
        ShowMessageBox(QStringLiteral("A backup must be chosen to restore: select one in the backup list."));
        return;
    }
    // Declared outside the try so the handler can delete a window whose LoadBackupInfo threw
    // before it was shown.
    TfrmRestore* w = nullptr;
    try {
        w = new TfrmRestore(this);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->Backup = static_cast<TAdmBackup*>(focus->Object);
        w->LoadBackupInfo();
        ShowBox(w);
    } catch (const std::exception& e) {
        delete w;
        ShowServerMessage(e.what());
    }
}

void TfrmInterface::OnDeleteBackup() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvBackups));
    if (!focus || focus->Kind != TObjKind::Backup) return;
    // The count decides the wording: one backup is named by the focused row's caption, while more
    // are counted, as in "3 backups".
    const int n = SelectedOfKind(lvBackups, TObjKind::Backup);
    if (!ConfirmDropOf(n == 1 ? QStringLiteral("backup ") + static_cast<TAdmBackup*>(focus->Object)->Caption
                              : QStringLiteral("%1 backups").arg(n)))
        return;
    // The database is read once before the walk, so every removal goes to the database that was
    // current at confirmation.
    TAdmDatabase* db = CurrentDatabase;
    {
        TWaitCursor wait;
        // Stops at the first archive that cannot be deleted, as every walk does.
        DeleteWalk(lvBackups, TObjKind::Backup, [db](QTreeWidgetItem* it) -> std::optional<QString> {
            auto* backup = static_cast<TAdmBackup*>(ObjItem(it)->Object);
            // Removed turns a failure of RemoveBackup into a message that names the backup. Only
            // an archive that was actually removed has its object marked invalid.
            if (auto failed = Removed(QStringLiteral("backup ") + backup->Caption, [&] { db->RemoveBackup(backup->Name); }))
                return failed;
            backup->Valid = false;
            return std::nullopt;
        });
    }
    // Unlike the profile delete, the list is refreshed whatever the walk returned, so backups
    // removed before a failure drop out of it.
    OnRefreshBackup();
}

void TfrmInterface::OnExtractBackup() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvBackups));
    if (!focus || focus->Kind != TObjKind::Backup) return;
    auto* backup = static_cast<TAdmBackup*>(focus->Object);
    QFileDialog dialog(this);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("SQL file (*.sql)"), QStringLiteral("Any file (*.*)")});
    // The save dialog proposes the backup's name with ".sql" added, e.g. "nightly.sql" for a
    // backup named nightly.
    dialog.selectFile(backup->Name + QStringLiteral(".sql"));
    if (!RunFileDialog(&dialog)) return;
    const QString target = dialog.selectedFiles().value(0);
    if (target.isEmpty()) return;
    // The script is extracted into a private folder beside the archive and renamed over
    // the target only once it is complete: a failed extraction leaves the old file alone
    // and never touches the archive or its neighbours.
    const QString folder = QFileInfo(backup->FileName).absolutePath();
    // The folder name carries the process id; for pid 4242 and an archive in /backups, the folder
    // is "/backups/.extract-4242". Leftovers of an earlier run with the same id are removed before
    // the folder is made.
    QDir staging(folder + QStringLiteral("/.extract-") + QString::number(QCoreApplication::applicationPid()));
    staging.removeRecursively();
    QDir().mkpath(staging.path());
    // The guard's destructor removes the staging folder on every way out of this method, including
    // an exception thrown by ExtractFiles.
    struct Cleanup {
        QDir& d;
        ~Cleanup() { d.removeRecursively(); }
    } cleanup{staging};
    TSTCabReader reader;
    reader.ExtractFiles(backup->FileName.toStdString(), staging.path().toStdString());
    // The inner file name goes through SafeMemberName before it is joined to the staging path. If
    // no extracted script is found there, the command ends silently.
    const QString script = staging.filePath(
        QString::fromStdString(TSTCabReader::SafeMemberName(backup->InnerFileName.toStdString(),
                                                            backup->FileName.toStdString())));
    if (!QFileInfo(script).isFile()) return;
    const QString temp = target + QStringLiteral(".part");
    // QFile::copy does not overwrite, so a stale part file from an earlier attempt is removed
    // first. For a target of "out.sql" the part file is "out.sql.part".
    QFile::remove(temp);
    if (!QFile::copy(script, temp)) return;
    // QFile::rename does not replace an existing file either, so the old target is removed just
    // before the rename. If that removal fails, the partial copy is dropped and the old file
    // stays.
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        QFile::remove(temp);
        return;
    }
    QFile::rename(temp, target);
}

void TfrmInterface::OnRenameBackup() { StartRename(lvBackups); }

// Receives the edited text. Backups, profiles and tasks rename their object and show the caption
// it returns; rows of other kinds keep their current caption.
void TfrmInterface::lvBackupsEdited(QTreeWidgetItem* it, const QString& text) {
    TObjectItem* item = ObjItem(it);
    if (!item) return;
    QString caption = item->text(0);
    switch (item->Kind) {
    case TObjKind::Backup: caption = static_cast<TAdmBackup*>(item->Object)->Rename(text); break;
    case TObjKind::DTP: caption = static_cast<TAdmDTP*>(item->Object)->Rename(text); break;
    case TObjKind::Task: caption = static_cast<TAdmTask*>(item->Object)->Rename(text); break;
    default: break;
    }
    item->SetCaption(caption);
}

// ---------------------------------------------------------------------------------------
// Batch files

TfrmExecBatch* TfrmInterface::RunBatchFile(TAdmServer* serverItem, TAdmDatabase* database) {
    QFileDialog dialog(this);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("SQL file (*.sql)"), QStringLiteral("Any file (*.*)")});
    // The encoding selector starts at the server's code page, or 0 when there is no connected
    // server. The page picked in the dialog is handed to the batch window.
    const int codePage = serverItem && serverItem->Server() ? serverItem->Server()->Codepage() : 0;
    AddEncodingSelector(&dialog, codePage);
    if (!RunFileDialog(&dialog)) return nullptr;
    TfrmExecBatch* w = nullptr;
    try {
        w = new TfrmExecBatch(this);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->ServerItem = serverItem;
        w->BatchFileName = dialog.selectedFiles().value(0);
        w->CodePage = DialogCodePage(&dialog);
        // A batch that fails to prepare deletes its window, with no message from here, and returns
        // nullptr.
        if (!w->PrepareBatch()) {
            delete w;
            return nullptr;
        }
        // A database is set on the window's connection only for the database-level command. The
        // batch starts only after the window is shown.
        if (database && w->Server()) w->Server()->SetDatabaseName(database->Name);
        AddChildWindow(w);
        w->show();
        w->StartBatch();
        return w;
    } catch (const std::exception& e) {
        delete w;
        ShowServerMessage(e.what());
        return nullptr;
    }
}

TfrmExecBatch* TfrmInterface::OnExecBatchFileLevelZero() {
    if (!CurrentServer) return nullptr;
    // The server-level command runs with no database selected.
    return RunBatchFile(CurrentServer, nullptr);
}

TfrmExecBatch* TfrmInterface::OnExecBatchFile() {
    if (!CurrentDatabase) return nullptr;
    return RunBatchFile(CurrentDatabase->Owner, CurrentDatabase);
}

// ---------------------------------------------------------------------------------------
// Import and export wizards

void TfrmInterface::OnImportWizard() {
    if (!CheckDatabaseOpen(true)) return;
    // A missing import factory ends the command before any profile is created.
    if (!TableImportFactory()) return;
    TObjectItem* focus = ObjItem(FocusItem(lvTables));
    TAdmDatabase* db = CurrentDatabase;
    auto view = std::make_unique<TfrmTblView>(this);
    TAdmImportProfile* profile = nullptr;
    // With a table focused, the table's name is checked first, so a refused table adds no profile.
    // Without a focused table, the import targets the whole database.
    if (focus && focus->Kind == TObjKind::Table) {
        auto* table = static_cast<TAdmTable*>(focus->Object);
        if (!NamedInPage(db, {table})) return;
        view->Table = table;
        profile = table->Database->ImportProfiles().Add(table->Database);
    } else {
        view->Database = db;
        profile = db->ImportProfiles().Add(db);
    }
    // Read before the wizard runs. The table list is refreshed when nothing was selected or the
    // new profile ended up with a name. This happens after the view is destroyed, on success and
    // on failure alike.
    const bool anySelected = !lvTables->selectedItems().isEmpty();
    try {
        std::unique_ptr<TTableImportComponent> import;
        {
            TWaitCursor wait;
            view->PrepareImport();
            import = TableImportFactory()();
            import->DataSet = &view->tblView;
            import->SourceFileName.clear();
            import->Profile = profile;
        }
        import->Execute(true);
    } catch (const std::exception& e) {
        view.reset();
        if (!anySelected || !profile->Name.isEmpty()) OnRefreshTable();
        ShowServerMessage(e.what());
        return;
    }
    view.reset();
    if (!anySelected || !profile->Name.isEmpty()) OnRefreshTable();
}

void TfrmInterface::OnExportWizard() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvTables));
    if (!focus || focus->Kind != TObjKind::Table) {
        ShowMessageBox(QStringLiteral("No selected tables."));
        return;
    }
    if (!TableExportFactory()) return;
    auto* table = static_cast<TAdmTable*>(focus->Object);
    if (!NamedInPage(table->Database, {table})) return;
    auto view = std::make_unique<TfrmTblView>(this);
    view->Table = table;
    TAdmExportProfile* profile = table->Database->ExportProfiles().Add(table->Database);
    profile->SourceTableName = table->GetDisplayName();
    try {
        std::unique_ptr<TTableExportComponent> exporter;
        {
            TWaitCursor wait;
            exporter = TableExportFactory()();
            exporter->Profile = profile;
            view->PrepareExport();
            exporter->DataSet = &view->tblView;
        }
        TAdmServer* owner = table->Database->Owner;
        // The default file joins the connection's query save path with the database and table
        // names; "/q" with "shop" and "orders" gives "/q/shop/orders_Export". With no owner, the
        // path stays relative.
        exporter->FileName = QDir(owner ? owner->QuerySavePath : QString())
                                 .filePath(table->Database->GetDisplayName() + QLatin1Char('/') +
                                           table->GetDisplayName() + QStringLiteral("_Export"));
        exporter->Execute(true);
    } catch (const std::exception& e) {
        view.reset();
        // Only a profile that got a name makes the list refresh.
        if (!profile->Name.isEmpty()) OnRefreshTable();
        ShowServerMessage(e.what());
        return;
    }
    view.reset();
    if (!profile->Name.isEmpty()) OnRefreshTable();
}

void TfrmInterface::OnOpenImportProfile() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvTables));
    if (!focus || focus->Kind != TObjKind::ImportProfile || !TableImportFactory()) return;
    auto* profile = static_cast<TAdmImportProfile*>(focus->Object);
    TAdmDatabase* db = CurrentDatabase;
    const QString oldName = profile->Name;
    // The profile's target table is looked up by name. When no table is found the import works on
    // the database, and the page check applies only to a found table.
    TAdmTable* table = db->FindTable(profile->GetTargetTableName().toStdString());
    if (table && !NamedInPage(db, {table})) return;
    auto view = std::make_unique<TfrmTblView>(this);
    if (table) view->Table = table;
    else view->Database = db;
    try {
        std::unique_ptr<TTableImportComponent> import;
        {
            TWaitCursor wait;
            view->PrepareImport();
            import = TableImportFactory()();
            import->DataSet = &view->tblView;
            import->SourceFileName.clear();
            import->Profile = profile;
            // The view's AfterScroll handler is cleared before the import runs over its data set.
            view->tblView.AfterScroll = nullptr;
        }
        import->Execute(true);
    } catch (const std::exception& e) {
        // Unlike the wizards, a failure falls through to the same cleanup and refresh as success.
        ShowServerMessage(e.what());
    }
    view.reset();
    // Refreshes when the import had no table, or when the profile's name differs from the one read
    // before the run.
    if (!table || profile->Name != oldName) OnRefreshTable();
}

void TfrmInterface::OnOpenExportProfile() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvTables));
    if (!focus || focus->Kind != TObjKind::ExportProfile || !TableExportFactory()) return;
    auto* profile = static_cast<TAdmExportProfile*>(focus->Object);
    TAdmDatabase* db = CurrentDatabase;
    const QString oldName = profile->Name;
    // The stored source table name is loaded first, then converted into the connection's code page
    // for the lookup, because the list holds names in that page. A code page of 0 or less is
    // passed as 0.
    profile->LoadSourceTableName();
    const int codePage = db->Server()->Codepage();
    TAdmTable* table = db->FindTable(UnicodeToCodePage(codePage > 0 ? codePage : 0, profile->SourceTableName));
    if (!table) {
        ShowMessageBox(QStringLiteral("Table %1 does not exist").arg(profile->SourceTableName));
        return;
    }
    if (!NamedInPage(db, {table})) return;
    auto view = std::make_unique<TfrmTblView>(this);
    view->Table = table;
    try {
        std::unique_ptr<TTableExportComponent> exporter;
        {
            TWaitCursor wait;
            view->PrepareExport();
            exporter = TableExportFactory()();
            exporter->Profile = profile;
            // The file name is cleared before LoadSpecification runs on the profile.
            exporter->FileName.clear();
            exporter->DataSet = &view->tblView;
            exporter->LoadSpecification();
        }
        exporter->Execute(true);
    } catch (const std::exception& e) {
        ShowServerMessage(e.what());
    }
    view.reset();
    // Refreshes only when the profile's name changed during the run.
    if (profile->Name != oldName) OnRefreshTable();
}

void TfrmInterface::OnOpenImportExportProfile() {
    TObjectItem* focus = ObjItem(FocusItem(lvTables));
    if (!focus) return;
    // Rows of any other kind do nothing.
    if (focus->Kind == TObjKind::ImportProfile) OnOpenImportProfile();
    else if (focus->Kind == TObjKind::ExportProfile) OnOpenExportProfile();
}

// Dumps tables of db (their own names, UTF-8) into a script the user names, with the
// progress window.
void TfrmInterface::DumpToScript(TAdmDatabase* db, const std::vector<std::string>& tables, const QString& suggested) {
    QFileDialog dialog(this);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("SQL File (*.sql)"), QStringLiteral("All Files (*.*)")});
    dialog.setDefaultSuffix(QStringLiteral("sql"));
    // The suggested name gets ".sql", and the default suffix adds "sql" to a typed name that has
    // none.
    dialog.selectFile(suggested + QStringLiteral(".sql"));
    if (!RunFileDialog(&dialog)) return;
    const QString file = dialog.selectedFiles().value(0);
    if (file.isEmpty()) return;
    TMySQLDump dump;
    TfrmDumpProg progress;
    // The dump reads through a connection assigned from the owner's server. It writes a script
    // whose target database has the same name as the source.
    AssignConnection(*db->Owner->Server(), dump.Source());
    dump.Source().SetDatabaseName(db->Name);
    // The whole database (no tables named): listed by the engine as it reads the rows,
    // in UTF-8, where the list here holds names in the code page.
    if (tables.empty()) dump.SetWholeDatabase(true);
    // Names are always passed as UTF-8, matching the own names the callers supply.
    dump.SetTableNamesInUtf8(true);
    for (const std::string& t : tables) dump.Tables().Add(t);
    dump.SetTargetDatabase(db->Name);
    dump.SetTrgOptions(1099);
    dump.SetFileName(file);
    try {
        TWaitCursor wait;
        // Errors from the run are shown as server messages, and the progress window is closed only
        // after a run that did not throw.
        progress.Run(dump);
        progress.close();
    } catch (const std::exception& e) {
        ShowServerMessage(e.what());
    }
}

void TfrmInterface::OnTableDumpSQL() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvTables));
    if (!focus || focus->Kind != TObjKind::Table) return;
    auto* table = static_cast<TAdmTable*>(focus->Object);
    // The name the list shows in the code page stands for the table's own, which the
    // engine reads in UTF-8 ("tbl_?" over 1251 for "tbl_表"), or the dump is refused.
    std::vector<std::string> own;
    // A refused name ends the command; otherwise the first own name becomes the suggested file
    // name.
    if (!OwnNames(table->Database, {table}, own)) return;
    DumpToScript(table->Database, own, QString::fromStdString(own.front()));
}

void TfrmInterface::OnDatabaseDumpSQL() {
    if (!CheckDatabaseOpen(true)) return;
    TAdmDatabase* db = CurrentDatabase;
    // The suggested file name is the current tree node's text, or the database's own name when no
    // node is current.
    QTreeWidgetItem* node = tvConns->currentItem();
    // Every table, as the engine lists them when it starts.
    DumpToScript(db, {}, node ? node->text(0) : QString::fromStdString(db->Name));
}
