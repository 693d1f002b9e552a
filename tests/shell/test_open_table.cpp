// The main window's open-table command: Enter and a double click on a table of the table
// list open it in a table data window that loads in its worker and counts as a running job.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTreeWidget>

#include "model/ProgramSettings.h"
#include "shell/MainWindow.h"
#include "tests/shell/ShellFixture.h"
#include "windows/RunningJobs.h"
#include "windows/TableView.h"

using namespace shelltest;

namespace {

// Database the test drops and recreates on the main server, so each run starts from the same table
// holding two rows.
const std::string kDb = "kvt_shell_open_table";

// Returns the last table data window that findChildren reports among the main window's
// descendants, or null when none has been opened.
TfrmTblView* TableWindow(TfrmInterface& w) {
    const auto all = w.findChildren<TfrmTblView*>();
    return all.isEmpty() ? nullptr : all.back();
}

// Polls every 5 ms while the window reports Fetching, and gives up after 20 seconds so that a
// stuck load fails the later checks instead of hanging the run.
void Wait(TfrmTblView* t) {
    QElapsedTimer timer;
    timer.start();
    while (t->Fetching && timer.elapsed() < 20000) QTest::qWait(5);
}

TEST(OpenTable, EnterOnATableOpensItsDataWindow) {
    kvtest::TempXdg xdg;
    const kvtest::ServerAddress a = kvtest::MainServer();
    kvtest::ClientSql(a, "drop database if exists " + kDb + "; create database " + kDb + "; create table " + kDb +
                             ".t (id int primary key, v varchar(10)); insert into " + kDb +
                             ".t values (1,'one'),(2,'two');");
    SetCipherKeyText("1A2B3C");
    SeedProfile("open", "open", a);
    Boxes boxes;
    auto w = std::make_unique<TfrmInterface>();
    w->show();
    // The seeded profile is the first top-level node; opening it adds database children, and the
    // loop below picks the one named after kDb.
    QTreeWidgetItem* node = w->tvConns->topLevelItem(0);
    w->tvConns->setCurrentItem(node);
    w->OnOpenConnection();
    QTreeWidgetItem* dbNode = nullptr;
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->text(0) == Q(kDb)) dbNode = node->child(i);
    ASSERT_NE(dbNode, nullptr);
    w->tvConns->setCurrentItem(dbNode);
    QTest::keyClick(w->tvConns, Qt::Key_Return);
    ASSERT_EQ(1, w->lvTables->topLevelItemCount());
    w->lvTables->setCurrentItem(w->lvTables->topLevelItem(0));

    QTest::keyClick(w->lvTables, Qt::Key_Return);
    // Held in a QPointer so that a window deleted during the load shows as null. Between the
    // keypress and Wait the load counts as one running job, and the count only drops back to 0
    // once fetching ends.
    QPointer<TfrmTblView> t = TableWindow(*w);
    ASSERT_FALSE(t.isNull());
    EXPECT_EQ(1, RunningJobs());
    Wait(t);
    EXPECT_EQ(0, RunningJobs());
    EXPECT_EQ("[Table View] t", t->windowTitle().toStdString());
    EXPECT_EQ(2, t->tblView.RecordCount());
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    t->close();
    QApplication::processEvents();
    // Clears the key set above so that later tests do not start with it.
    SetCipherKeyText("");
}

}  // namespace
