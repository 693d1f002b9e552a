// The main window's tool-window and job commands against the fixture's server: new backup,
// restore and extract through the backup list, the data-transfer window's preselection,
// the export wizard's refusal and the batch file's code page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "client/MySQLServer.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/MySQLClasses.h"
#include "model/MySQLDumpOptions.h"
#include "import/ImportFromText.h"
#include "import/ImportProfiles.h"
#include "import/gui/ImportWizard.h"
#include "model/AdmLists.h"
#include "platform/Registry.h"
#include "shell/MainWindow.h"
#include "shell/TableImportWizard.h"
#include "tests/shell/ShellFixture.h"
#include "windows/BackupWindow.h"
#include "windows/DataTransferWindow.h"
#include "windows/ExecBatchWindow.h"
#include "windows/RestoreWindow.h"
#include "windows/RunningJobs.h"

using namespace shelltest;

namespace {

const std::string kDb = "kvt_shell_tools";

// Strips the trailing newlines the client prints, so a one-value result compares directly with a
// plain string.
std::string Sql(const std::string& sql) {
    std::string out = kvtest::ClientSql(kvtest::MainServer(), sql);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Keeps only the text after the first tab, so a line such as "db.items\t4711" becomes "4711" and
// checksums compare across a drop and restore.
std::string Checksum(const std::string& table) {
    const std::string out = Sql("checksum table " + kDb + "." + table);
    return out.substr(out.find('\t') + 1);
}

// An unopenable file gives an empty array, so two missing files would compare equal.
QByteArray FileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Each test starts with a fresh kDb holding 200 rows in items, a seeded connection profile and the
// main window with that connection open.
class ToolCommands : public ::testing::Test {
protected:
    void SetUp() override {
        Sql("drop database if exists " + kDb + "; create database " + kDb + ";");
        kvtest::ClientSql(kvtest::MainServer(),
                          "create table items (id int primary key, name varchar(40));"
                          "insert into items select seq, concat('item ', seq) from seq_1_to_200;",
                          kDb);
        SetCipherKeyText("1A2B3C");
        SeedProfile("tools", "tools", kvtest::MainServer());
        w_ = std::make_unique<TfrmInterface>();
        w_->show();
        // The seeded profile is the first top-level node; opening it lists its databases as child
        // nodes.
        w_->tvConns->setCurrentItem(w_->tvConns->topLevelItem(0));
        w_->OnOpenConnection();
    }
    void TearDown() override {
        w_.reset();
        SetCipherKeyText("");
        Sql("drop database if exists " + kDb + ";");
    }
    // The ASSERT inside this helper only returns from the helper, so a caller goes on even when no
    // database became current.
    void SelectDb() {
        QTreeWidgetItem* conn = w_->tvConns->topLevelItem(0);
        for (int i = 0; i < conn->childCount(); ++i)
            if (conn->child(i)->text(0) == Q(kDb)) w_->tvConns->setCurrentItem(conn->child(i));
        w_->OnOpenDatabase(w_->CurrentDatabase);
        ASSERT_TRUE(w_->CurrentDatabase);
    }
    // Declared before w_, so it is destroyed after the window: members go in reverse order of
    // declaration.
    kvtest::TempXdg xdg_;
    std::unique_ptr<TfrmInterface> w_;
};

TEST_F(ToolCommands, NewBackupRestoreAndExtractThroughTheBackupList) {
    SelectDb();
    w_->JfbBackupClick();
    // The checksum before any change is the reference the restore must bring back.
    const std::string before = Checksum("items");
    // Starts the backup inside the modal backup window and requires its finished label.
    w_->OnModalBox = [](QDialog* box) {
        auto* backup = qobject_cast<TfrmBackup*>(box);
        ASSERT_NE(backup, nullptr);
        backup->cmdStartClick();
        EXPECT_EQ("Finished-Successfully", backup->Label1->text().toStdString());
    };
    {
        Boxes boxes;
        w_->OnNewBackup();
    }
    // The new backup must be the only entry in the list.
    ASSERT_EQ(1, w_->lvBackups->topLevelItemCount());
    // "Restore Backup" with none chosen says so and opens nothing.
    w_->lvBackups->clearSelection();
    {
        Boxes boxes;
        // With no backup chosen, any dialog opening fails the test with its class name.
        w_->OnModalBox = [](QDialog* box) { ADD_FAILURE() << box->metaObject()->className(); };
        // Found by object name and clicked with the mouse, so the button's own signal path runs,
        // not a direct call.
        auto* restoreButton = w_->findChild<QPushButton*>(QStringLiteral("BackupPanelButton1"));
        ASSERT_NE(restoreButton, nullptr);
        QTest::mouseClick(restoreButton, Qt::LeftButton);
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"A backup must be chosen to restore: select one in the backup list."});
    }
    w_->lvBackups->topLevelItem(0)->setSelected(true);

    // Changes every row so the checksum differs; an equal checksum after the restore can only come
    // from the backup.
    Sql("update " + kDb + ".items set name='changed'");
    w_->OnModalBox = [](QDialog* box) {
        auto* restore = qobject_cast<TfrmRestore*>(box);
        ASSERT_NE(restore, nullptr);
        restore->cmdStartClick();
        EXPECT_EQ("Restore Finished - Successfully", restore->Label1->text().toStdString());
    };
    {
        Boxes boxes;
        w_->OnRestoreBackup();
    }
    EXPECT_EQ(before, Checksum("items"));

    // Extract onto an existing file: the file becomes the script, the archive stays as it was.
    TAdmBackup* backup = w_->CurrentDatabase->Backups().GetItem(0);
    // Hash of the archive before extracting, to prove extraction leaves it byte for byte as it
    // was.
    const QByteArray archive = FileHash(backup->FileName);
    kvtest::TempDir out;
    const QString target = QString::fromStdString(out.File("old.sql"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Existing content that must be replaced, not kept or overlaid; the checks below look for
        // it.
        f.write("old contents, much longer than nothing at all\n");
    }
    QStringList filters;
    // The hook records the dialog's filters, picks the target and returns true, which the window
    // takes as the user accepting.
    w_->OnFileDialog = [&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->selectFile(target);
        return true;
    };
    w_->OnExtractBackup();
    EXPECT_EQ(QStringList({"SQL file (*.sql)", "Any file (*.*)"}), filters);
    QFile script(target);
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QByteArray text = script.readAll();
    EXPECT_TRUE(text.contains("item 200")) << text.left(200).toStdString();
    EXPECT_FALSE(text.contains("old contents"));
    EXPECT_EQ(archive, FileHash(backup->FileName));
    // Nothing is left beside the archive or the target.
    EXPECT_EQ(QStringList({QFileInfo(backup->FileName).fileName()}),
              QDir(QFileInfo(backup->FileName).absolutePath()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden));
    // Likewise the target's directory holds only the script.
    EXPECT_EQ(QStringList({"old.sql"}), QDir(Q(out.Path())).entryList(QDir::Files | QDir::Hidden));
}

TEST_F(ToolCommands, DataTransferPreselectsTheSelectedNode) {
    // A connection node: the connection, no database.
    QPointer<TfrmDump> t = w_->OnDataTransfer();
    ASSERT_TRUE(t);
    EXPECT_EQ(QStringLiteral("tools"), t->SourceConnection);
    EXPECT_TRUE(t->SourceDatabase.isEmpty());
    t->close();
    // Deleting through the QPointer leaves it null before it is assigned again below.
    delete t.data();
    // A database node: both.
    SelectDb();
    t = w_->OnDataTransfer();
    ASSERT_TRUE(t);
    EXPECT_EQ(QStringLiteral("tools"), t->SourceConnection);
    EXPECT_EQ(Q(kDb), t->SourceDatabase);
    delete t.data();
}

TEST_F(ToolCommands, ExportWizardWithoutATableSaysSoAndNothingElse) {
    SelectDb();
    w_->JfbTableClick();
    // Counted before, so an equal count afterwards shows the refusal created no export profile.
    const int before = w_->CurrentDatabase->ExportProfiles().Count();
    w_->lvTables->clearSelection();
    Boxes boxes;
    w_->OnExportWizard();
    EXPECT_EQ(std::vector<std::string>({"No selected tables."}), boxes.texts);
    EXPECT_EQ(before, w_->CurrentDatabase->ExportProfiles().Count());
}

TEST_F(ToolCommands, OpenProfileRunsAnImportProfileAndRefusesAnExportOfAMissingTable) {
    SelectDb();
    TAdmDatabase* db = w_->CurrentDatabase;
    kvtest::TempDir dir;
    // One row in the semicolon-separated form the settings below expect: Field1 maps to id and
    // Field2 to name, so id 201 gets "more".
    kvtest::WriteAll(dir.File("rows.txt"), "201;more\r\n");
    TAdmImportProfile profile(db);
    profile.Name = QStringLiteral("daily");
    TZqImportFromText settings;
    settings.SourceFileName = Q(dir.File("rows.txt"));
    settings.SetFieldDelimiter(TZqIFieldDelimiter::fdSemicolon);
    settings.SetTextQualifier(TZqITextQualifier::tqNone);
    settings.TargetTableName = QStringLiteral("items");
    settings.Mappings = {QStringLiteral("id=Field1"), QStringLiteral("name=Field2")};
    ASSERT_TRUE(SaveImportSpecification(settings, profile));
    // An export profile written straight into the registry with only a source table, one that does
    // not exist.
    TAdmExportProfile gone(db);
    gone.Name = QStringLiteral("gone");
    {
        TRegistry reg;
        // The second argument lets OpenKey create the key when it is missing.
        ASSERT_TRUE(reg.OpenKey(QLatin1Char('\\') + gone.RegistryKey(), true));
        reg.WriteString(QStringLiteral("SourceTableName"), QStringLiteral("missing"));
    }
    w_->JfbTableClick();
    w_->OnRefreshTable();
    // Matches on contains rather than equality and makes the found row current after clearing the
    // selection.
    auto select = [&](const QString& text) {
        for (int i = 0; i < w_->lvTables->topLevelItemCount(); ++i)
            if (w_->lvTables->topLevelItem(i)->text(0).contains(text)) {
                w_->lvTables->clearSelection();
                w_->lvTables->setCurrentItem(w_->lvTables->topLevelItem(i));
                return true;
            }
        return false;
    };
    InstallTableImportWizard();
    // Skips the animation, jumps to the last step and executes, so opening the profile runs the
    // import without input.
    TTableImportWizard::BeforeExecute = [](TZqIWizardDlg& wizard) {
        wizard.AnimatedStatus = false;
        wizard.OnWizardShown = [](TfrmZqIWizard* f) {
            f->LastClick();
            f->btnCancel->click();  // Execute
        };
    };
    ASSERT_TRUE(select(QStringLiteral("daily")));
    w_->OnOpenImportExportProfile();
    TTableImportWizard::BeforeExecute = nullptr;
    SetTableImportFactory(nullptr);
    EXPECT_EQ(Sql("select name from " + kDb + ".items where id = 201"), "more");

    ASSERT_TRUE(select(QStringLiteral("gone")));
    // The export factory gives an empty component; the test expects only the refusal message for
    // the missing table.
    SetTableExportFactory([] { return std::unique_ptr<TTableExportComponent>(); });
    Boxes boxes;
    w_->OnOpenImportExportProfile();
    SetTableExportFactory(nullptr);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Table missing does not exist"});
}

TEST_F(ToolCommands, ImportWizardWithNothingSelectedImportsIntoANewTableAndListsIt) {
    SelectDb();
    w_->JfbTableClick();
    w_->OnRefreshTable();
    w_->lvTables->clearSelection();
    // No current item either, so the wizard has no table to import into and must offer a new one.
    w_->lvTables->setCurrentItem(nullptr);
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("people.csv"), "name,age\r\nann,31\r\nbob,42\r\n");
    InstallTableImportWizard();
    int shown = 0;
    TTableImportWizard::BeforeExecute = [&](TZqIWizardDlg& wizard) {
        wizard.AnimatedStatus = false;
        // Type and source file are set before the wizard shows, so its steps start from the CSV
        // file.
        wizard.TableType = TTableTypeImport::teText;
        wizard.SourceFileName = Q(dir.File("people.csv"));
        wizard.OnWizardShown = [&](TfrmZqIWizard* f) {
            ++shown;
            f->NextClick();  // 2
            f->NextClick();  // 3
            f->DelimiterButtons->button(2)->click();
            f->cbQualifier->setCurrentIndex(1);
            f->NextClick();  // 4
            // Starting at row 2 skips the "name,age" header line, leaving only the ann and bob
            // rows.
            f->edtFirstRow->setText(QStringLiteral("2"));
            f->NextClick();  // 6: the new table's structure
            ASSERT_EQ(f->CurrentStep(), 6);
            // The proposed new table is named after the file people.csv.
            EXPECT_EQ(f->Structure->cbNewTable->currentText(), QStringLiteral("people"));
            f->NextClick();  // 10
            ASSERT_EQ(f->CurrentStep(), 10);
            f->btnCancel->click();  // Execute
        };
    };
    {
        Boxes boxes;
        w_->OnImportWizard();
    }
    TTableImportWizard::BeforeExecute = nullptr;
    SetTableImportFactory(nullptr);
    EXPECT_EQ(1, shown);
    // Columns come tab-separated and rows newline-joined, ordered by name.
    EXPECT_EQ("ann\t31\nbob\t42", Sql("select name, age from " + kDb + ".people order by name"));
    QStringList listed;
    for (int i = 0; i < w_->lvTables->topLevelItemCount(); ++i) listed << w_->lvTables->topLevelItem(i)->text(0);
    // The table list must show the new table without another refresh by the test.
    EXPECT_TRUE(listed.contains(QStringLiteral("people"))) << listed.join(", ").toStdString();
}

TEST_F(ToolCommands, DeletingAProfileOpenInAWindowSaysSoAndDeletesNothing) {
    SelectDb();
    TAdmDatabase* db = w_->CurrentDatabase;
    auto select = [&](QTreeWidget* list, const QString& text) {
        list->clearSelection();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == text) {
                list->setCurrentItem(list->topLevelItem(i));
                return true;
            }
        return false;
    };
    auto listed = [&](QTreeWidget* list, const QString& text) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == text) return true;
        return false;
    };

    // A data-transfer profile as its window saved it; renamed in the list, the store
    // follows at once (a scheduled "/dump" runs it by its new name meanwhile).
    w_->JfbBackupClick();
    // DumpProfiles is a global list; the profile is added with a target server, then written to
    // the store so the rename can be checked there.
    DumpProfiles.Add(QStringLiteral("Nightly"))->TargetServer = "db2";
    SaveDumpProfiles({QStringLiteral("Nightly")});
    w_->OnRefreshBackup();
    ASSERT_TRUE(select(w_->lvBackups, QStringLiteral("Nightly")));
    // Rename opens an inline editor; the visible QLineEdit among the list's children is that
    // editor.
    w_->OnRenameBackup();
    QLineEdit* editor = nullptr;
    for (QLineEdit* e : w_->lvBackups->findChildren<QLineEdit*>())
        if (e->isVisible()) editor = e;
    ASSERT_NE(editor, nullptr);
    // Ctrl+A selects the old name so the typed text replaces it; Return commits the edit.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("Nightly copy"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(listed(w_->lvBackups, QStringLiteral("Nightly copy")));
    // The old key is gone and the new key carries the same TargetServer value, so the stored
    // values moved with the name.
    EXPECT_FALSE(DumpProfileStored(QStringLiteral("Nightly")));
    EXPECT_EQ(ReadValue(DumpProfilesKey + QStringLiteral("\\Nightly copy"), QStringLiteral("TargetServer")), "db2");

    // In its window it cannot be deleted.
    ASSERT_TRUE(select(w_->lvBackups, QStringLiteral("Nightly copy")));
    // Opening the profile in a transfer window is what must block its deletion.
    QPointer<TfrmDump> transfer = w_->OnOpenDTP();
    ASSERT_TRUE(transfer);
    {
        Boxes boxes;
        // Both the confirmation and the refusal are shown; the profile stays in the list and the
        // store.
        w_->OnDeleteDTP();
        EXPECT_EQ(std::vector<std::string>({"Are you sure? This will drop Data Transfer Profile Nightly copy from the database.",
                                            "You cannot delete the Data Transfer Profile Nightly copy while it is open"}),
                  boxes.texts);
    }
    EXPECT_TRUE(DumpProfiles.FindByName(QStringLiteral("Nightly copy")));
    EXPECT_TRUE(listed(w_->lvBackups, QStringLiteral("Nightly copy")));
    // Deleting the window closes it, so the next delete attempt goes through.
    delete transfer.data();
    // Closed, it goes.
    ASSERT_TRUE(select(w_->lvBackups, QStringLiteral("Nightly copy")));
    {
        Boxes boxes;
        w_->OnDeleteDTP();
    }
    EXPECT_FALSE(DumpProfiles.FindByName(QStringLiteral("Nightly copy")));
    EXPECT_FALSE(DumpProfileStored(QStringLiteral("Nightly copy")));  // gone from the store at once

    // An import profile in the wizard (export profiles: test_export_profile_commands).
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("rows.txt"), "201;more\r\n");
    // An import profile saved the same way, this time opened in the wizard rather than a window.
    TAdmImportProfile import(db);
    import.Name = QStringLiteral("daily in");
    TZqImportFromText settings;
    settings.SourceFileName = Q(dir.File("rows.txt"));
    settings.TargetTableName = QStringLiteral("items");
    ASSERT_TRUE(SaveImportSpecification(settings, import));
    const QString importKey = QLatin1Char('\\') + import.RegistryKey();
    w_->JfbTableClick();
    w_->OnRefreshTable();

    std::vector<std::string> texts;
    InstallTableImportWizard();
    // While the wizard shows the profile, a delete is tried and its message texts kept, then the
    // wizard is closed with its button.
    TTableImportWizard::BeforeExecute = [&](TZqIWizardDlg& wizard) {
        wizard.OnWizardShown = [&](TfrmZqIWizard* f) {
            Boxes boxes;
            w_->OnDeleteImportProfile();
            texts = boxes.texts;
            f->btnCancel->click();
        };
    };
    ASSERT_TRUE(select(w_->lvTables, QStringLiteral("daily in")));
    w_->OnOpenImportExportProfile();
    TTableImportWizard::BeforeExecute = nullptr;
    SetTableImportFactory(nullptr);
    EXPECT_EQ(std::vector<std::string>({"Are you sure? This will drop import profile daily in from the database.",
                                        "You cannot delete the import profile daily in while it is open"}),
              texts);
    // The refusal left the profile's registry key in place.
    EXPECT_TRUE(TRegistry().KeyExists(importKey));
    EXPECT_TRUE(listed(w_->lvTables, QStringLiteral("daily in")));

    // With no window showing it, it goes.
    ASSERT_TRUE(select(w_->lvTables, QStringLiteral("daily in")));
    {
        Boxes boxes;
        // With no wizard open, only one message box appears, with no refusal after it.
        w_->OnDeleteImportExportProfile();
        EXPECT_EQ(1u, boxes.texts.size());
    }
    EXPECT_FALSE(TRegistry().KeyExists(importKey));
}

TEST_F(ToolCommands, DumpSqlFileOfATableAndOfTheDatabaseRestoresEqual) {
    // A table named with a reserved word, so the dumps must quote it for the restore to succeed.
    kvtest::ClientSql(kvtest::MainServer(), "create table `order` (n int); insert into `order` values (1),(2);", kDb);
    SelectDb();
    w_->JfbTableClick();
    w_->OnRefreshTable();
    kvtest::TempDir dir;
    QString target;
    QString suggested;
    w_->OnFileDialog = [&](QFileDialog* dialog) {
        // The name the dialog offers before the hook replaces it with target; it must end in
        // items.sql.
        suggested = dialog->selectedFiles().value(0);
        dialog->selectFile(target);
        return true;
    };
    for (int i = 0; i < w_->lvTables->topLevelItemCount(); ++i)
        if (w_->lvTables->topLevelItem(i)->text(0) == QLatin1String("items"))
            w_->lvTables->setCurrentItem(w_->lvTables->topLevelItem(i));
    target = Q(dir.File("items.sql"));
    w_->OnTableDumpSQL();
    EXPECT_TRUE(suggested.endsWith(QLatin1String("items.sql"))) << suggested.toStdString();
    target = Q(dir.File("all.sql"));
    w_->OnDatabaseDumpSQL();
    // Checksums taken after both dumps are the reference for both restores.
    const std::string items = Checksum("items"), order = Checksum("`order`");
    // Drops and recreates kDb, then feeds the file to the mariadb client, which must exit with 0.
    auto restore = [&](const std::string& file) {
        Sql("drop database " + kDb + "; create database " + kDb);
        std::string out;
        const kvtest::ServerAddress a = kvtest::MainServer();
        EXPECT_EQ(kvtest::Run("mariadb --no-defaults --protocol=tcp -h" + a.host + " -P" + std::to_string(a.port) + " -u" +
                                  a.user + " " + kDb + " < '" + file + "' 2>&1",
                              &out),
                  0)
            << out;
    };
    // The table dump alone must bring items back equal.
    restore(dir.File("items.sql"));
    EXPECT_EQ(Checksum("items"), items);
    // The database dump, restored into an empty database, must bring back both tables.
    restore(dir.File("all.sql"));
    EXPECT_EQ(Checksum("items"), items);
    EXPECT_EQ(Checksum("`order`"), order);
}

TEST_F(ToolCommands, BatchFileTakesTheConnectionsCodePageOrTheChosenOne) {
    kvtest::TempDir dir;
    const QString file = QString::fromStdString(dir.File("batch.sql"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("create table " + kDb + ".t (a int);\n").c_str());
    }
    // The connection's code page, which the encoding row must preselect in both cases.
    w_->CurrentServer->Server()->SetCodepage(1251);
    struct Case {
        const char* pick;  // entry chosen in the encoding row, or none
        int codePage;
    } cases[] = {{nullptr, 1251}, {"Default", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pick ? c.pick : "preselected");
        // Starts at -1, so a hook that never ran fails the check against 1251.
        int shown = -1;
        w_->OnFileDialog = [&](QFileDialog* dialog) {
            auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("EncodingCombo"));
            EXPECT_NE(combo, nullptr);
            if (!combo) return false;
            shown = combo->currentData().toInt();
            if (c.pick) combo->setCurrentIndex(combo->findText(QLatin1String(c.pick)));
            dialog->selectFile(file);
            return true;
        };
        QPointer<TfrmExecBatch> b = w_->OnExecBatchFileLevelZero();
        ASSERT_TRUE(b);
        EXPECT_EQ(1251, shown);
        EXPECT_EQ(c.codePage, b->CodePage);
        while (b && b->Running()) QApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(0, RunningJobs());
        delete b.data();
        // Dropped after each case, so the next run of the batch can create t again.
        Sql("drop table if exists " + kDb + ".t");
    }
}

}  // namespace
