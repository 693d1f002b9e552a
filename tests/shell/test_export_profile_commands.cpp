// The main window's delete command on an export profile that the export setup dialog is
// showing: the message, and the profile stays. (Kept apart from the import tests: the
// export and import headers cannot meet in one file.)
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "export/ExportMonitor.h"
#include "model/AdmDatabase.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "platform/Registry.h"
#include "shell/MainWindow.h"
#include "tests/shell/ShellFixture.h"
#include "windows/TableExport.h"

using namespace shelltest;

namespace {

// Sets up a scratch database with one table, a connection profile and an export profile stored in
// the registry, then opens that profile through the main window with the export setup dialog
// replaced by a hook. The hook runs the delete command while the dialog is up, records the message
// boxes it raises and answers Cancel, so the test sees the refusal and that the profile key
// survives. A second delete, with no dialog open, removes both the key and the table-list row. The
// database, the export factory and the cipher key are undone at the end.
const std::string kDb = "kvt_shell_export_profiles";

TEST(ExportProfileCommands, DeletingAnExportProfileShownBySetupSaysSoAndKeepsIt) {
    kvtest::ClientSql(kvtest::MainServer(), "drop database if exists " + kDb + "; create database " + kDb +
                                                "; create table " + kDb + ".items (id int primary key);");
    kvtest::TempXdg xdg;
    SetCipherKeyText("1A2B3C");
    SeedProfile("exports", "exports", kvtest::MainServer());
    InstallTableExport();
    auto w = std::make_unique<TfrmInterface>();
    w->show();
    QTreeWidgetItem* conn = w->tvConns->topLevelItem(0);
    w->tvConns->setCurrentItem(conn);
    w->OnOpenConnection();
    for (int i = 0; i < conn->childCount(); ++i)
        if (conn->child(i)->text(0) == Q(kDb)) w->tvConns->setCurrentItem(conn->child(i));
    w->OnOpenDatabase(w->CurrentDatabase);
    ASSERT_TRUE(w->CurrentDatabase);

    TAdmExportProfile profile(w->CurrentDatabase);
    profile.Name = QStringLiteral("daily out");
    profile.SourceTableName = QStringLiteral("items");
    const QString key = QLatin1Char('\\') + profile.RegistryKey();
    {
        TZqExportMonitor saved;
        saved.SetProfile(&profile);
        saved.SetFileName(QStringLiteral("/tmp/items.txt"));
        saved.SaveSpecification();
        TRegistry reg;
        // OpenKey with false creates nothing, so this assertion also checks that SaveSpecification
        // left the profile's key in place.
        ASSERT_TRUE(reg.OpenKey(key, false));
        reg.WriteString(QStringLiteral("SourceTableName"), QStringLiteral("items"));
    }
    w->JfbTableClick();
    w->OnRefreshTable();
    // Selects the row named daily out in the table list; it returns false once no row has that
    // name, which the last check uses to see the profile gone.
    auto select = [&] {
        w->lvTables->clearSelection();
        for (int i = 0; i < w->lvTables->topLevelItemCount(); ++i)
            if (w->lvTables->topLevelItem(i)->text(0) == QLatin1String("daily out")) {
                w->lvTables->setCurrentItem(w->lvTables->topLevelItem(i));
                return true;
            }
        return false;
    };

    std::vector<std::string> texts;
    int shown = 0;
    // The real dialog is kept so the hook can be undone right after the open call returns, before
    // any assertion can end the test early.
    const TExportSetupDialog setup = TZqExportMonitor::SetupDialog;
    TZqExportMonitor::SetupDialog = [&](TZqExportMonitor&, TExportSetupChoice&, TExportFormatTypes) {
        ++shown;
        Boxes boxes;
        // Runs while the profile is shown by setup, which is the case whose refusal is under test.
        w->OnDeleteExportProfile();
        texts = boxes.texts;
        return false;  // Cancel
    };
    ASSERT_TRUE(select());
    w->OnOpenImportExportProfile();
    TZqExportMonitor::SetupDialog = setup;
    EXPECT_EQ(1, shown);
    EXPECT_EQ(std::vector<std::string>({"Are you sure? This will drop export profile daily out from the database.",
                                        "You cannot delete the export profile daily out while it is open"}),
              texts);
    EXPECT_TRUE(TRegistry().KeyExists(key));

    // Once the dialog is closed it goes.
    ASSERT_TRUE(select());
    {
        Boxes boxes;
        w->OnDeleteImportExportProfile();
        // Only one box appears now, since no setup dialog holds the profile open.
        EXPECT_EQ(1u, boxes.texts.size());
    }
    EXPECT_FALSE(TRegistry().KeyExists(key));
    EXPECT_FALSE(select());

    w.reset();
    SetTableExportFactory(nullptr);
    SetCipherKeyText("");
    kvtest::ClientSql(kvtest::MainServer(), "drop database if exists " + kDb + ";");
}

}  // namespace
