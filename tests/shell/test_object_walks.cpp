// Commands of the main window over several tables walk them one after another and stop at
// the first failure or Cancel: nothing is sent for the tables after it, and the one
// message names the tables done and those not touched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "client/MySQLServer.h"
#include "model/AdmDatabase.h"
#include "platform/Registry.h"
#include "model/ProgramSettings.h"
#include "shell/MainWindow.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/DisplayWindows.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitBox.h"
#include "widgets/MessageBoxForm.h"
#include "windows/DataTransferWindow.h"

using namespace shelltest;

namespace {

const std::string kDb = "kvt_walks";

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

class ObjectWalks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<kvtest::TempDir>();
        server_ = std::make_unique<kvtest::ExtraServer>(dir_->File("srv"), "--general-log=1 --log-output=TABLE");
    }
    static void TearDownTestSuite() {
        server_.reset();
        dir_.reset();
    }
    void SetUp() override {
        // b_parent cannot be emptied nor dropped while z_child's row refers to it.
        Sql("drop database if exists " + kDb + "; create database " + kDb + "; use " + kDb +
            "; create table a_plain (x int); insert into a_plain values (1), (2);"
            " create table b_parent (id int primary key) engine=InnoDB; insert into b_parent values (1);"
            " create table c_plain (x int); insert into c_plain values (3), (4), (5);"
            " create table z_child (p int, foreign key (p) references b_parent (id)) engine=InnoDB;"
            " insert into z_child values (1);");
        SeedProfile("walks", "walks", server_->Address());
        since_ = Trimmed(Sql("select now(6)"));
    }
    void TearDown() override { w_.reset(); }

    static std::string Sql(const std::string& sql) { return kvtest::ClientSql(server_->Address(), sql); }
    int Rows(const std::string& table) { return std::stoi(Sql("select count(*) from " + kDb + "." + table)); }
    // Statements the server logged since the test began whose text starts so.
    int Logged(const std::string& start) {
        return std::stoi(Sql("select count(*) from mysql.general_log where command_type = 'Query' and event_time >= '" +
                             since_ + "' and argument like '" + start + "%'"));
    }

    // The main window with kDb open and its table list shown (tables: how many it lists).
    TfrmInterface& Open(int tables = 4) {
        w_ = std::make_unique<TfrmInterface>();
        w_->show();
        QTreeWidgetItem* conn = w_->tvConns->topLevelItem(0);
        w_->tvConns->setCurrentItem(conn);
        w_->OnOpenConnection();
        for (int i = 0; i < conn->childCount(); ++i)
            if (conn->child(i)->text(0) == Q(kDb)) {
                w_->tvConns->scrollToItem(conn->child(i));
                QTest::mouseClick(w_->tvConns->viewport(), Qt::LeftButton, {},
                                  w_->tvConns->visualItemRect(conn->child(i)).center());
            }
        EXPECT_EQ(w_->lvTables->topLevelItemCount(), tables);
        return *w_;
    }
    QTreeWidgetItem* Item(const QString& caption) {
        for (int i = 0; i < w_->lvTables->topLevelItemCount(); ++i)
            if (w_->lvTables->topLevelItem(i)->text(0) == caption) return w_->lvTables->topLevelItem(i);
        return nullptr;
    }
    // A click on the first table, Ctrl and a click on each other one.
    void ClickTables(const QStringList& captions) {
        for (int i = 0; i < captions.size(); ++i) {
            QTreeWidgetItem* item = Item(captions[i]);
            ASSERT_NE(item, nullptr) << captions[i].toStdString();
            QTest::mouseClick(w_->lvTables->viewport(), Qt::LeftButton, i ? Qt::ControlModifier : Qt::NoModifier,
                              w_->lvTables->visualItemRect(item).center());
        }
    }

    static std::unique_ptr<kvtest::TempDir> dir_;
    static std::unique_ptr<kvtest::ExtraServer> server_;
    kvtest::TempXdg xdg_;
    std::string since_;
    std::unique_ptr<TfrmInterface> w_;
};
std::unique_ptr<kvtest::TempDir> ObjectWalks::dir_;
std::unique_ptr<kvtest::ExtraServer> ObjectWalks::server_;

// A table the server refuses to empty or drop (a row of another table refers to it) stops
// the command there: the table before it is done, the one after it is not touched, and
// the message says so under the server's reason.
TEST_F(ObjectWalks, AFailureStopsTheWalkAndNamesTheTablesDoneAndUntouched) {
    struct Case {
        const char* command;
        void (TfrmInterface::*run)();
        const char* failed;     // the message's head line
        const char* doneWord;   // heads the tables done
        const char* statement;  // the statement of c_plain, never sent
    };
    const Case cases[] = {
        {"Empty Table", &TfrmInterface::OnEmptyTable, "The table b_parent could not be emptied.\n", "Emptied",
         "delete from c_plain"},
        {"Delete Table", &TfrmInterface::OnDeleteTable, "The table b_parent could not be dropped.\n", "Deleted",
         "drop table c_plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SetUp();
        TfrmInterface& w = Open();
        ClickTables({"a_plain", "b_parent", "c_plain"});
        Boxes boxes;
        (w.*c.run)();
        ASSERT_EQ(boxes.texts.size(), 2u);  // the question, then where the walk stopped
        // Where it stopped, the tables done and untouched, then the server's reason.
        const std::string& text = boxes.texts[1];
        const std::string head = std::string(c.failed) + c.doneWord + ": a_plain.\nNot touched: c_plain.\n\n";
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        EXPECT_NE(text.find("foreign key", head.size()), std::string::npos) << text;
        EXPECT_EQ(Rows("b_parent"), 1);
        EXPECT_EQ(Rows("c_plain"), 3);
        EXPECT_EQ(Logged(c.statement), 0);
        TearDown();
    }
}

// A click on the first item of a list, Ctrl and a click on each other one.
void ClickItems(QTreeWidget* list, const QStringList& captions) {
    for (int i = 0; i < captions.size(); ++i)
        for (int j = 0; j < list->topLevelItemCount(); ++j)
            if (QTreeWidgetItem* item = list->topLevelItem(j); item->text(0) == captions[i])
                QTest::mouseClick(list->viewport(), Qt::LeftButton, i ? Qt::ControlModifier : Qt::NoModifier,
                                  list->visualItemRect(item).center());
}

QStringList Captions(QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
}

// Delete Query, Delete Report and Delete Backup over three files, the second of which cannot
// be deleted (a folder stands at its name): the walk stops there, and its one message says
// where, what was deleted, what was not touched, and why; the third file stays. The reason
// is the program's own text: a Cyrillic path reads right over a cp1251 connection too.
TEST_F(ObjectWalks, AWalkOverFilesStopsAtAFailureWithOneMessage) {
    struct Case {
        const char* word;
        void (TfrmInterface::*show)();
        QTreeWidget* TfrmInterface::*list;
        void (TfrmInterface::*run)();
        const char* ext;
        QStringList stems;
        QString connection;  // names the folder the files are in
        int codePage;
    };
    const Case cases[] = {
        {"query", &TfrmInterface::JfbQueryClick, &TfrmInterface::lvQueries, &TfrmInterface::OnDeleteQuery, ".sql",
         {"q1", "q2", "q3"}, QStringLiteral("walks"), 0},
        {"report", &TfrmInterface::JfbReportClick, &TfrmInterface::lvReports, &TfrmInterface::OnDeleteReport, ".rtm",
         {"r1", "r2", "r3"}, QStringLiteral("walks"), 0},
        {"backup", &TfrmInterface::JfbBackupClick, &TfrmInterface::lvBackups, &TfrmInterface::OnDeleteBackup, ".kvb",
         {"261214010201", "261214010202", "261214010203"}, QStringLiteral("walks"), 0},
        {"query", &TfrmInterface::JfbQueryClick, &TfrmInterface::lvQueries, &TfrmInterface::OnDeleteQuery, ".sql",
         {QStringLiteral("запрос1"), QStringLiteral("запрос2"), QStringLiteral("запрос3")}, QStringLiteral("связь"),
         1251},
        {"backup", &TfrmInterface::JfbBackupClick, &TfrmInterface::lvBackups, &TfrmInterface::OnDeleteBackup, ".kvb",
         {"261214010201", "261214010202", "261214010203"}, QStringLiteral("связь"), 1251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + std::to_string(c.codePage));
        SetUp();
        SeedProfile("walks", c.connection, server_->Address(), false, c.codePage);
        TfrmInterface& w = Open();
        const QString folder = w.CurrentDatabase->Folder();
        ASSERT_TRUE(QDir().mkpath(folder));
        QStringList paths;
        for (const QString& stem : c.stems) {
            paths << folder + QLatin1Char('/') + stem + QLatin1String(c.ext);
            kvtest::WriteAll(paths.back().toStdString(), "select 1");
        }
        (w.*c.show)();
        QTreeWidget* list = w.*c.list;
        const QStringList captions = Captions(list);
        ASSERT_EQ(captions.size(), 3);
        // The second cannot go.
        ASSERT_TRUE(QFile::remove(paths[1]));
        ASSERT_TRUE(QDir().mkpath(paths[1] + QStringLiteral("/kept")));
        ClickItems(list, captions);
        ASSERT_EQ(list->selectedItems().size(), 3);
        Boxes boxes;
        (w.*c.run)();
        ASSERT_EQ(boxes.texts.size(), 2u);  // the question, then where the walk stopped
        const std::string head = "The " + std::string(c.word) + " " + captions[1].toStdString() +
                                 " could not be deleted.\nDeleted: " + captions[0].toStdString() +
                                 ".\nNot touched: " + captions[2].toStdString() + ".\n\nCannot delete file \"" +
                                 paths[1].toStdString() + "\": ";
        EXPECT_EQ(boxes.texts[1].rfind(head, 0), 0u) << boxes.texts[1];
        EXPECT_FALSE(QFile::exists(paths[0]));
        EXPECT_TRUE(QFile::exists(paths[2]));
        QDir(paths[1]).removeRecursively();
        TearDown();
    }
}

// Another program's write transaction on the settings store, held while it lives.
struct StoreLock {
    QProcess locker;
    explicit StoreLock(const kvtest::TempXdg& xdg) {
        locker.start(QStringLiteral("sqlite3"),
                     {QString::fromStdString(xdg.ConfigHome() + "/registry/HKEY_CURRENT_USER.db")});
        EXPECT_TRUE(locker.waitForStarted());
        locker.write("begin immediate;\nselect 'locked';\n");
        EXPECT_TRUE(QTest::qWaitFor([&] { return locker.readAllStandardOutput().contains("locked"); }, 10000));
    }
    ~StoreLock() {
        locker.write("rollback;\n.quit\n");
        locker.closeWriteChannel();
        locker.waitForFinished(10000);
    }
};

// A store another program holds locked: deleting three import profiles stops at the first,
// and the one message names it, the profiles not touched, and the store's reason.
TEST_F(ObjectWalks, AProfileThatCannotBeDeletedIsNamedWithItsReason) {
    TfrmInterface& w = Open();
    for (const char* name : {"p1", "p2", "p3"}) {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(w.CurrentDatabase->ImportProfilesKey() + QStringLiteral("\\") + name, true));
        reg.WriteString(QStringLiteral("TargetTableName"), QStringLiteral("a_plain"));
    }
    w.OnRefreshTable();
    ClickTables({"p1", "p2", "p3"});
    ASSERT_EQ(w.lvTables->selectedItems().size(), 3);
    Boxes boxes;
    {
        StoreLock lock(xdg_);
        w.OnDeleteImportProfile();
    }
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "Are you sure? This will drop 3 import profiles from the database.");
    const std::string head = "The import profile p1 could not be deleted.\nNot touched: p2, p3.\n\n";
    EXPECT_EQ(boxes.texts[1].rfind(head, 0), 0u) << boxes.texts[1];
    EXPECT_GT(boxes.texts[1].size(), head.size()) << "no reason";
    for (const char* name : {"p1", "p2", "p3"})
        EXPECT_TRUE(TRegistry().KeyExists(QLatin1Char('\\') + w.CurrentDatabase->ImportProfilesKey() +
                                          QStringLiteral("\\") + name))
            << name;
}

// A data-transfer profile the locked store cannot forget stays whole: its item still opens
// it, nothing is said deleted, and once the store is free a second Delete removes it.
TEST_F(ObjectWalks, ATransferProfileTheStoreKeepsStaysWhole) {
    TfrmInterface& w = Open();
    for (const char* name : {"t1", "t2"}) DumpProfiles.Add(QString::fromLatin1(name))->TargetServer = "db2";
    SaveDumpProfiles({QStringLiteral("t1"), QStringLiteral("t2")});
    w.JfbBackupClick();
    w.OnRefreshBackup();
    ClickItems(w.lvBackups, {QStringLiteral("t1"), QStringLiteral("t2")});
    ASSERT_EQ(w.lvBackups->selectedItems().size(), 2);
    {
        Boxes boxes;
        {
            StoreLock lock(xdg_);
            w.OnDeleteDTP();
        }
        ASSERT_EQ(boxes.texts.size(), 2u);
        const std::string head = "The Data Transfer Profile t1 could not be deleted from the settings.\n"
                                 "Not touched: t2.\n\n";
        EXPECT_EQ(boxes.texts[1].rfind(head, 0), 0u) << boxes.texts[1];
    }
    for (const char* name : {"t1", "t2"}) {
        EXPECT_TRUE(DumpProfiles.FindByName(QString::fromLatin1(name))) << name;
        EXPECT_TRUE(DumpProfileStored(QString::fromLatin1(name))) << name;
    }
    ClickItems(w.lvBackups, {QStringLiteral("t1")});
    QPointer<TfrmDump> transfer = w.OnOpenDTP();
    ASSERT_TRUE(transfer);
    ASSERT_NE(transfer->Profile, nullptr);
    EXPECT_EQ(transfer->Profile->Name, QStringLiteral("t1"));
    delete transfer.data();
    ClickItems(w.lvBackups, {QStringLiteral("t1")});
    {
        Boxes boxes;
        w.OnDeleteDTP();
        EXPECT_EQ(boxes.texts.size(), 1u);  // the question only
    }
    EXPECT_FALSE(DumpProfiles.FindByName(QStringLiteral("t1")));
    EXPECT_FALSE(DumpProfileStored(QStringLiteral("t1")));
    EXPECT_EQ(Captions(w.lvBackups), QStringList({QStringLiteral("t2")}));
}

// A Cancel in the wait of the first table's DELETE ends the command: the second table is
// never sent for, and closing the main window ends the session of the cut DELETE first, so
// that it cannot run once the server answers again.
TEST_F(ObjectWalks, ACancelStopsTheWalkAndClosingTheWindowEndsTheCutSession) {
    TfrmInterface& w = Open();
    ClickTables({"a_plain", "c_plain"});
    Boxes boxes;
    {
        kvtest::FrozenServer server(server_->Pid());
        ASSERT_TRUE(server.Frozen());
        QElapsedTimer t;
        t.start();
        kvtest::CancelWhenShown cancel(t);
        w.OnEmptyTable();
        EXPECT_GE(cancel.seenAt, 0);
        EXPECT_NE(cancel.waiting.indexOf(QStringLiteral("DELETE")), -1) << cancel.waiting.toStdString();
    }
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], "Whether the table a_plain was emptied is not known.\nNot touched: c_plain.\n\n" +
                                  TMySQLServer::CancelledMessage());
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(Logged("kill connection"), 1);
    EXPECT_EQ(Rows("c_plain"), 3);
    EXPECT_EQ(Logged("delete from c_plain"), 0);
}

// On a display with a window manager, as a user clicks: Empty Table over two tables of a
// stopped server, Cancel in the wait box; once the server answers again the second table
// keeps its rows and the server never got a statement for it.
TEST_F(ObjectWalks, ACancelStopsTheWalkOnTheDisplay) {
    std::string out;
    const int status = kvtest::RunWithWindowManager("KV_OBJECT_WALKS_CHILD", "ObjectWalks.DISABLED_*OnTheDisplay", &out);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 2 tests")) << out;
}

using kvtest::ScreenshotOfTheDisplay;
using kvtest::XClick;

// Answers the program's message boxes as they come, with a click on their OK, keeping
// their texts. The box whose text has want in it is pictured (shot) and, before its OK,
// atWanted runs.
struct XBoxes {
    XBoxes() {
        QObject::connect(&look, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<TFormMsgbox*>(top);
                if (!box || !box->isVisible() || !box->isActiveWindow()) continue;
                if (!answered.contains(box)) {
                    // Seen: its text kept; clicked once the window manager has placed it.
                    answered << box;
                    texts.push_back(box->LabelW->text().toStdString());
                    seen.restart();
                    return;
                }
                if (seen.elapsed() < 400) return;
                if (!want.isEmpty() && box->LabelW->text().contains(want) && !pictured.contains(box)) {
                    pictured << box;
                    ScreenshotOfTheDisplay(shot);
                    if (atWanted) atWanted();
                }
                for (QPushButton* ok : {box->bOK, box->bOK2, box->bOK3})
                    if (ok->isVisible()) {
                        XClick(ok);
                        break;
                    }
                seen.restart();
                return;
            }
        });
        look.start(100);
    }
    // Waits until count boxes have been answered and none is open.
    bool Answered(std::size_t count) {
        return QTest::qWaitFor([&] { return texts.size() >= count && !QApplication::activeModalWidget(); }, 30000);
    }
    QTimer look;
    QElapsedTimer seen;
    QList<QPointer<QWidget>> answered, pictured;
    std::vector<std::string> texts;
    QString want, shot;
    std::function<void()> atWanted;
};

TEST_F(ObjectWalks, DISABLED_EmptyTableOverTwoTablesOfAStoppedServerStopsAtCancelOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_OBJECT_WALKS_CHILD"), nullptr) << "runs in the child of ACancelStopsTheWalkOnTheDisplay";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    TfrmInterface& w = Open();
    w.setGeometry(40, 40, 900, 600);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // The window manager has framed and placed the window: points on it hold.
    QTest::qWait(500);
    const auto at = [&](const QString& caption) {
        QTreeWidgetItem* item = Item(caption);
        return w.lvTables->viewport()->mapToGlobal(w.lvTables->visualItemRect(item).center());
    };
    const auto emptyTables = [&] {
        // Right on the second table, then the menu's entry.
        XClick(at(QStringLiteral("c_plain")), 3);
        ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, 5000));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Empty Table")) XClick(menu->mapToGlobal(menu->actionGeometry(a).center()));
    };

    // a_plain and c_plain: the first DELETE waits for the stopped server, and Cancel ends
    // the command.
    XClick(at(QStringLiteral("a_plain")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.lvTables->selectedItems().size() == 1; }, 5000));
    XClick(at(QStringLiteral("c_plain")), 1, "ctrl");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.lvTables->selectedItems().size() == 2; }, 5000));
    auto server = std::make_unique<kvtest::FrozenServer>(server_->Pid());
    ASSERT_TRUE(server->Frozen());
    XBoxes boxes;
    boxes.want = QStringLiteral("Not touched");
    boxes.shot = QStringLiteral("main-window-empty-tables-cancelled.png");
    // The server answers again while the message is open.
    boxes.atWanted = [&] { server->Go(); };
    // Cancel is clicked once the window manager has placed and focused the box (a point on
    // it holds only then), and again should a click land before that: until the box says it
    // is cancelling.
    bool cancelled = false;
    QElapsedTimer shown, clicked;
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        TStatementWaitBox* box = kvtest::VisibleWaitBox();
        if (!box) {
            // Gone after a click: the click cancelled it.
            cancelled = cancelled || clicked.isValid();
            shown.invalidate();
            return;
        }
        if (!box->cmdCancel->isEnabled()) {
            cancelled = true;
            return;
        }
        if (!shown.isValid()) shown.start();
        if (shown.elapsed() < 400 || (!box->isActiveWindow() && shown.elapsed() < 3000)) return;
        if (clicked.isValid() && clicked.elapsed() < 1500) return;
        clicked.start();
        XClick(box->cmdCancel);
    });
    cancel.start(100);
    emptyTables();
    ASSERT_TRUE(boxes.Answered(2));
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "Are you sure? This will empty 2 tables");
    EXPECT_EQ(boxes.texts[1], "Whether the table a_plain was emptied is not known.\nNot touched: c_plain.\n\n" +
                                  TMySQLServer::CancelledMessage());
    // The cut DELETE may still run now, the one after it never does.
    QTest::qWait(1500);
    EXPECT_EQ(Rows("c_plain"), 3);
    EXPECT_EQ(Logged("delete from c_plain"), 0);
    EXPECT_LE(Logged("delete from a_plain"), 1);

    // The next command looks the cut DELETE up first and runs nothing else.
    cancel.stop();
    boxes.texts.clear();
    boxes.want.clear();
    emptyTables();
    ASSERT_TRUE(boxes.Answered(1));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("the lists were read again"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(Logged("delete from c_plain"), 0);

    // A refusal in the middle: the table before it is emptied, the one after it untouched.
    XClick(at(QStringLiteral("a_plain")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.lvTables->selectedItems().size() == 1; }, 5000));
    XClick(at(QStringLiteral("b_parent")), 1, "ctrl");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.lvTables->selectedItems().size() == 2; }, 5000));
    XClick(at(QStringLiteral("c_plain")), 1, "ctrl");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.lvTables->selectedItems().size() == 3; }, 5000));
    boxes.texts.clear();
    boxes.want = QStringLiteral("Not touched");
    boxes.shot = QStringLiteral("main-window-empty-tables-stopped-at-a-failure.png");
    boxes.atWanted = nullptr;
    emptyTables();
    ASSERT_TRUE(boxes.Answered(2));
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "Are you sure? This will empty 3 tables");
    EXPECT_EQ(boxes.texts[1].rfind("The table b_parent could not be emptied.\nEmptied: a_plain.\nNot touched: c_plain.\n\n", 0), 0u)
        << boxes.texts[1];
    EXPECT_EQ(Rows("a_plain"), 0);
    EXPECT_EQ(Rows("c_plain"), 3);
}

// Empty Table over three tables of 60-character names, the second refused: the message,
// whose names and server reason no line break can split, shows whole in its box, every line
// clear of its OK button, with no scroll bar.
TEST_F(ObjectWalks, DISABLED_AWalksMessageOverLongNamesShowsWholeOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_OBJECT_WALKS_CHILD"), nullptr) << "runs in the child of ACancelStopsTheWalkOnTheDisplay";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const auto name = [](char first) { return std::string(1, first) + "_" + std::string(58, first); };
    const std::string a = name('d'), b = name('e'), c = name('f'), child = name('g');
    Sql("use " + kDb + "; create table " + a + " (x int); insert into " + a + " values (1);"
        " create table " + b + " (id int primary key) engine=InnoDB; insert into " + b + " values (1);"
        " create table " + c + " (x int); insert into " + c + " values (1);"
        " create table " + child + " (p int, constraint fk_long foreign key (p) references " + b + " (id)) engine=InnoDB;"
        " insert into " + child + " values (1);");
    TfrmInterface& w = Open(8);
    w.setGeometry(10, 10, 1000, 700);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ClickTables({Q(a), Q(b), Q(c)});
    ASSERT_EQ(w.lvTables->selectedItems().size(), 3);
    bool fits = false, clear = false, onScreen = false, noScrollBar = false;
    XBoxes boxes;
    boxes.want = QStringLiteral("Not touched");
    boxes.shot = QStringLiteral("main-window-walk-message-long-names.png");
    boxes.atWanted = [&] {
        TFormMsgbox* box = kvtest::ActiveMessageBox();
        ASSERT_NE(box, nullptr);
        const QWidget* view = box->ScrollW->viewport();
        fits = box->LabelW->width() <= view->width() && box->LabelW->height() <= view->height() &&
               box->LabelW->heightForWidth(box->LabelW->width()) <= view->height();
        clear = box->bOK2->y() >= box->ScrollW->geometry().bottom() + 10;
        onScreen = QGuiApplication::primaryScreen()->availableGeometry().contains(box->frameGeometry());
        noScrollBar = !box->ScrollW->verticalScrollBar()->isVisible() && !box->ScrollW->horizontalScrollBar()->isVisible();
    };
    QTimer::singleShot(0, &w, [&] { w.OnEmptyTable(); });
    ASSERT_TRUE(boxes.Answered(2));
    ASSERT_EQ(boxes.texts.size(), 2u);
    const std::string head = "The table " + b + " could not be emptied.\nEmptied: " + a + ".\nNot touched: " + c + ".\n\n";
    EXPECT_EQ(boxes.texts[1].rfind(head, 0), 0u) << boxes.texts[1];
    EXPECT_TRUE(fits);
    EXPECT_TRUE(clear);
    EXPECT_TRUE(onScreen);
    EXPECT_TRUE(noScrollBar);
}

}  // namespace
