// The table data window's "&Import Wizard" button opens the import wizard, which
// imports into the window's table.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "import/gui/ImportWizard.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "shell/TableImportWizard.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TableWindow.h"
#include "tests/support/TestServer.h"
#include "windows/TableTransfer.h"
#include "windows/TableView.h"

namespace {

const std::string kDb = "kvt_shell_table_import";

TEST(TableImport, TheWindowsImportButtonRunsTheWizard) {
    const kvtest::ServerAddress a = kvtest::MainServer();
    kvtest::TempXdg xdg;
    kvtest::TempDir dir;
    // The table's two columns take the two tab-separated fields on each line of rows.txt; dropping
    // and recreating the database first means a leftover from an earlier run cannot change the
    // result.
    kvtest::ClientSql(a, "drop database if exists " + kDb + "; create database " + kDb +
                             "; create table " + kDb + ".t (id int primary key, v varchar(10));");
    // Three rows with tab between fields and CRLF line ends; the final query expects them back in
    // id order as "one,two,three".
    kvtest::WriteAll(dir.File("rows.txt"), "1\tone\r\n2\ttwo\r\n3\tthree\r\n");
    TAdmServers servers;
    TAdmServer* conn = servers.Add();
    conn->Name = "Local";
    kvtest::Configure(*conn->Server(), a);
    conn->SetConnected(true);
    TAdmDatabase* db = conn->FindDatabase(kDb);
    ASSERT_NE(db, nullptr);
    // Points the database's server at kDb before the database is marked connected, so the table
    // window works on that database.
    db->Server()->SetDatabaseName(db->Name);
    db->SetConnected(true);
    TAdmTable* table = db->Tables().Add(db);
    table->Name = "t";

    InstallTableImportWizard();
    int shown = 0;
    // The hook runs before the wizard dialog executes: it turns off the animated status and, once
    // the wizard is shown, fills in the file, jumps to the last step (10) and executes the import.
    TTableImportWizard::BeforeExecute = [&](TZqIWizardDlg& w) {
        w.AnimatedStatus = false;
        w.OnWizardShown = [&](TfrmZqIWizard* f) {
            ++shown;
            f->edtFileName->setText(QString::fromStdString(dir.File("rows.txt")));
            f->LastClick();
            EXPECT_EQ(f->CurrentStep(), 10);
            f->btnCancel->click();  // Execute
        };
    };
    QPointer<TfrmTblView> w = kvtest::OpenTableWindow(table);
    ASSERT_TRUE(w->JfImport->isVisible());
    w->JfImport->click();
    // Exactly one showing proves the window's button opened one wizard and not zero or two.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(kvtest::ClientSql(a, "select group_concat(v order by id) from t", kDb), "one,two,three\n");
    // The hook and the import factory are static and outlive this test, so both are cleared before
    // the window is deleted.
    TTableImportWizard::BeforeExecute = nullptr;
    SetTableImportFactory(nullptr);
    delete w;
}

}  // namespace
