// Table maintenance from the main window on a server of its own with the general log on:
// one statement for all selected tables, names quoted only where needed, and the result
// window's grid.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTreeWidget>

#include "widgets/DBGrid.h"
#include "shell/InformationBoxes.h"
#include "shell/MainWindow.h"
#include "tests/shell/ShellFixture.h"

using namespace shelltest;

namespace {

TEST(TableMaintenance, OneStatementForTheSelectedTablesAndItsResultWindow) {
    kvtest::TempDir dir;
    // A server of its own with the general log written to a table, so the exact statements the
    // window sends can be counted in mysql.general_log.
    kvtest::ExtraServer server(dir.File("srv"), "--general-log=1 --log-output=TABLE");
    const kvtest::ServerAddress& a = server.Address();
    // One table name holds a backtick (doubled inside the quotes) and one is a reserved word; both
    // need quoting in the statement, while a, b and c do not.
    kvtest::ClientSql(a, "create database m; create table m.a (x int); create table m.b (x int); "
                         "create table m.c (x int); create table m.`we``ird name` (x int); "
                         "create table m.`select` (x int);");
    kvtest::TempXdg xdg;
    SetCipherKeyText("1A2B3C");
    SeedProfile("maint", "maint", a);
    auto w = std::make_unique<TfrmInterface>();
    w->show();
    QTreeWidgetItem* conn = w->tvConns->topLevelItem(0);
    w->tvConns->setCurrentItem(conn);
    w->OnOpenConnection();
    QTreeWidgetItem* db = nullptr;
    for (int i = 0; i < conn->childCount(); ++i)
        if (conn->child(i)->text(0) == "m") db = conn->child(i);
    ASSERT_NE(db, nullptr);
    w->tvConns->setCurrentItem(db);
    w->OnOpenDatabase(w->CurrentDatabase);
    // Clears the table list's selection, then selects every row whose first-column text is in
    // names.
    auto select = [&](const QStringList& names) {
        w->lvTables->clearSelection();
        for (int i = 0; i < w->lvTables->topLevelItemCount(); ++i)
            if (names.contains(w->lvTables->topLevelItem(i)->text(0))) w->lvTables->topLevelItem(i)->setSelected(true);
    };
    // Counts general-log entries whose statement matches the LIKE pattern and strips the trailing
    // newline the client prints, so the result compares directly with "1" or "0".
    auto logged = [&](const std::string& like) {
        std::string n = kvtest::ClientSql(a, "select count(*) from mysql.general_log where argument like '" + like + "'");
        while (!n.empty() && n.back() == '\n') n.pop_back();
        return n;
    };

    std::vector<int> widths;
    QString title;
    int rows = 0;
    QStringList messages;
    // Each modal dialog the window opens comes here: it records the maintenance window's title,
    // column widths, row count and the fourth column's message per row.
    w->OnModalBox = [&](QDialog* d) {
        auto* m = qobject_cast<TfrmTableMaintenance*>(d);
        ASSERT_NE(m, nullptr);
        title = m->LabelTitle->text();
        for (int i = 0; i < m->grdInfo->ColumnCount(); ++i) widths.push_back(m->grdInfo->Column(i)->Width());
        rows = m->grdInfo->model()->rowCount();
        messages.clear();
        for (int r = 0; r < rows; ++r) messages << m->grdInfo->CellText(r, 3);
        if (messages.size() == 3) kvtest::SaveScreenshot(m, "table-maintenance-results.png");
    };
    Boxes boxes;
    select({"a", "b", "c"});
    // Tag 1 is analyze (see StatementsByTag); the three selected tables must go out as one
    // statement, logged exactly once.
    w->OnMaintainTable(1);
    EXPECT_EQ(logged("analyze table a, b, c"), "1");
    EXPECT_EQ(title, "[Analyze table results]");
    EXPECT_EQ(widths, (std::vector<int>{80, 80, 80, 230}));
    EXPECT_EQ(rows, 3);
    // The server's message, not the picture of a text blob.
    EXPECT_EQ(messages, QStringList({"OK", "OK", "OK"}));

    // Selected here in another order than the expected statement lists them: a, `select`, `we``ird
    // name`. Only the reserved word and the name with a backtick are quoted.
    select({"we`ird name", "select", "a"});
    w->OnMaintainTable(4);
    EXPECT_EQ(logged("check table a, `select`, `we``ird name` fast"), "1");
    EXPECT_EQ(title, "[Check table results]");
    // Tag 9 reuses the same three-table selection; tag 4 above gave check ... fast, tag 9 gives
    // repair ... extended.
    w->OnMaintainTable(9);
    EXPECT_EQ(logged("repair table a, `select`, `we``ird name` extended"), "1");

    // Nothing selected: nothing runs.
    w->lvTables->clearSelection();
    // Cleared so that an empty vector afterwards shows no result window was opened.
    widths.clear();
    w->OnMaintainTable(7);
    EXPECT_TRUE(widths.empty());
    // The pattern matches any optimize statement, so "0" means tag 7 sent nothing at all.
    EXPECT_EQ(logged("optimize%"), "0");
    // The message after << is built only on failure, when texts is not empty.
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    w.reset();
    SetCipherKeyText("");
}

TEST(TableMaintenance, StatementsByTag) {
    struct Case {
        int tag;
        const char* sql;
    } cases[] = {{1, "analyze table t"},        {2, "check table t"},          {3, "check table t quick"},
                 {4, "check table t fast"},     {5, "check table t changed"},  {6, "check table t extended"},
                 {7, "optimize table t"},       {8, "repair table t quick"},   {9, "repair table t extended"},
                 {0, ""},                       {10, ""}};
    // Tags outside 1 to 9, here 0 and 10, give an empty statement.
    for (const Case& c : cases) EXPECT_EQ(TfrmInterface::MaintenanceStatement(c.tag, "t"), c.sql) << c.tag;
}

}  // namespace
