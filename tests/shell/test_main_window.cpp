// The main window against the fixture's server: layout and captions, the connection
// tree (connect, disconnect, auto-connect, per-database logins, keys), the four object
// lists with their order and keys, and what other windows reach through the hooks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QDir>
#include <QTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QSplashScreen>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "client/MySQLServer.h"
#include "model/AdmDatabase.h"
#include "model/AdmFiles.h"
#include "model/AdmServer.h"
#include "shell/ConnectionPropertiesDialog.h"
#include "shell/MainWindow.h"
#include "shell/ShellImages.h"
#include "shell/SplashScreen.h"
#include "tests/shell/ShellFixture.h"
#include "windows/RunningJobs.h"
#include "windows/ShellHooks.h"

using namespace shelltest;

namespace {

// The two databases SetUpTestSuite recreates. Tables b and then a are created in kDb in that
// order, so a table list that reads "a", "b" shows the window sorts rather than keeping the
// server's order; kvt_shell_u is granted rights on kDb2 alone.
const std::string kDb = "kvt_shell_main";
const std::string kDb2 = "kvt_shell_main2";

// Collects the column-0 captions of the top-level items in display order, so comparing against a
// QStringList checks order as well as content.
QStringList Texts(QTreeWidget* list) {
    QStringList t;
    for (int i = 0; i < list->topLevelItemCount(); ++i) t << list->topLevelItem(i)->text(0);
    return t;
}

// Searches one level only, the direct children of node, and returns the first child whose caption
// equals text, or nullptr when none does.
QTreeWidgetItem* Child(QTreeWidgetItem* node, const std::string& text) {
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->text(0) == Q(text)) return node->child(i);
    return nullptr;
}

// findChildren searches the whole subtree of the panel, so buttons nested in inner layouts count
// too; the captions come in the order findChildren yields them, which is the order the expected
// lists are written in.
QStringList ButtonCaptions(QWidget* panel) {
    QStringList c;
    for (QPushButton* b : panel->findChildren<QPushButton*>()) c << b->text();
    return c;
}

class MainWindowTest : public ::testing::Test {
protected:
    // Runs once for the whole suite: every database and the user are dropped first, so a run after
    // an aborted one still starts from the same state. kvt_shell_u's password "dbpw" is the one
    // the per-database login record later encrypts.
    static void SetUpTestSuite() {
        const kvtest::ServerAddress a = kvtest::MainServer();
        kvtest::ClientSql(a, "drop database if exists " + kDb + "; drop database if exists " + kDb2 +
                                 "; create database " + kDb + "; create database " + kDb2 +
                                 "; create table " + kDb + ".b (x int); create table " + kDb +
                                 ".a (x int);"
                                 "drop user if exists 'kvt_shell_u'@'%';"
                                 "create user 'kvt_shell_u'@'%' identified by 'dbpw';"
                                 "grant all on " + kDb2 + ".* to 'kvt_shell_u'@'%';");
    }
    // The cipher key is set before any profile is seeded or password encrypted, and TearDown
    // clears it again; passing an empty callback to SetRunningJobsChanged drops any handler an
    // earlier test left behind.
    void SetUp() override {
        addr_ = kvtest::MainServer();
        SetCipherKeyText("1A2B3C");
        SetRunningJobsChanged({});
    }
    void TearDown() override { SetCipherKeyText(""); }

    // Each call gives a new, shown window owned by the caller; letting the pointer go out of scope
    // destroys it, which HooksAreEmptyWithoutTheMainWindow relies on.
    std::unique_ptr<TfrmInterface> Open() {
        auto w = std::make_unique<TfrmInterface>();
        w->show();
        return w;
    }
    // Finds a connection node by its exact caption among the top-level items; returns nullptr when
    // no node has it.
    QTreeWidgetItem* ConnNode(TfrmInterface& w, const QString& name) {
        for (int i = 0; i < w.tvConns->topLevelItemCount(); ++i)
            if (w.tvConns->topLevelItem(i)->text(0) == name) return w.tvConns->topLevelItem(i);
        return nullptr;
    }

    // A new one for each test. The tests that expect the tree to hold only the profiles they
    // seeded, or none at all, depend on nothing carrying over from earlier tests.
    kvtest::TempXdg xdg_;
    kvtest::ServerAddress addr_;
};

// The splash must exist before the window is built and be gone once the constructor returns,
// before show is ever called.
TEST_F(MainWindowTest, LayoutCaptionsAndSplash) {
    ShowSplash();
    ASSERT_NE(Splash(), nullptr);
    TfrmInterface w;
    // The splash is gone before the main window shows.
    EXPECT_EQ(Splash(), nullptr);
    w.show();
    EXPECT_EQ(w.windowTitle(), "Main Window");
    EXPECT_EQ(w.size(), QSize(700, 525));
    EXPECT_EQ(w.JfbConnection->text(), "Connection");
    EXPECT_EQ(w.JfbTable->text(), "Table");
    EXPECT_EQ(w.JfbQuery->text(), "Query");
    EXPECT_EQ(w.JfbReport->text(), "Report");
    EXPECT_EQ(w.JfbBackup->text(), "Backup");
    // Both panels list their buttons in this fixed order.
    EXPECT_EQ(ButtonCaptions(w.TablePanel),
              QStringList({"Import/Export", "Open Table", "Design Table", "New Table", "Delete Table"}));
    EXPECT_EQ(ButtonCaptions(w.BackupPanel),
              QStringList({"Schedule", "Restore Backup", "New Backup", "Delete Backup", "Data Transfer"}));
    // Every button on both panels starts enabled, even though no connection is open yet; the
    // button's caption is printed when one is not.
    for (QPushButton* b : w.TablePanel->findChildren<QPushButton*>() + w.BackupPanel->findChildren<QPushButton*>())
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    // The table page is the one shown at start; the query list stays hidden until its page is
    // chosen.
    EXPECT_TRUE(w.lvTables->isVisible());
    EXPECT_FALSE(w.lvQueries->isVisible());
    EXPECT_TRUE(w.TablePanel->isVisible());
    EXPECT_EQ(w.JfbSetting->toolTip(), "Setting");
    EXPECT_EQ(w.JfbWndList->toolTip(), "Windows");

    // Choosing the query page shows its list and panel and hides the table panel, so only one page
    // is visible at a time.
    w.JfbQueryClick();
    EXPECT_TRUE(w.lvQueries->isVisible());
    EXPECT_TRUE(w.QueryPanel->isVisible());
    EXPECT_FALSE(w.TablePanel->isVisible());
}

TEST_F(MainWindowTest, ConnectListDatabasesAndDisconnect) {
    // The second argument is the caption the tree shows. The profiles are seeded B before A, so
    // the order in the tree comes from the window's sorting and not from the order they were
    // written.
    SeedProfile("B-conn", "b-conn", addr_);
    SeedProfile("A-conn", "A-conn", addr_);
    auto w = Open();
    // Without regard to letter case.
    ASSERT_EQ(Texts(w->tvConns), QStringList({"A-conn", "b-conn"}));
    // The first node is selected when nothing connected.
    ASSERT_EQ(w->tvConns->currentItem(), w->tvConns->topLevelItem(0));
    EXPECT_EQ(w->CurrentServer->Name, "A-conn");
    EXPECT_EQ(ShellCurrentServer(), w->CurrentServer);
    EXPECT_EQ(ShellCurrentDatabase(), nullptr);
    // Every hook reads the same objects the window holds: the server list is the window's own, not
    // a copy.
    EXPECT_EQ(ShellServers(), &w->Servers());

    QTreeWidgetItem* node = w->tvConns->topLevelItem(0);
    // Return on a connection node connects it, adds one child per database and expands the node.
    QTest::keyClick(w->tvConns, Qt::Key_Return);
    ASSERT_TRUE(w->CurrentServer->GetConnected());
    ASSERT_NE(Child(node, kDb), nullptr);
    EXPECT_TRUE(node->isExpanded());
    // Databases sorted without regard to case, as the tree shows them.
    QStringList names;
    for (int i = 0; i < node->childCount(); ++i) names << node->child(i)->text(0);
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end(), [](const QString& x, const QString& y) {
        return x.compare(y, Qt::CaseInsensitive) < 0;
    });
    EXPECT_EQ(names, sorted);

    // Opening the database: lists filled, node image "open".
    w->tvConns->setCurrentItem(Child(node, kDb));
    // Return on a database node opens it: its own connection comes up and the table list is
    // filled.
    QTest::keyClick(w->tvConns, Qt::Key_Return);
    ASSERT_NE(w->CurrentDatabase, nullptr);
    EXPECT_EQ(ShellCurrentDatabase(), w->CurrentDatabase);
    EXPECT_EQ(ShellCurrentServer(), w->CurrentDatabase->Owner);
    EXPECT_TRUE(w->CurrentDatabase->GetConnected());
    EXPECT_EQ(Texts(w->lvTables), QStringList({"a", "b"}));
    // With false the check stays silent; here it just reports that the database is open.
    EXPECT_TRUE(w->CheckDatabaseOpen(false));

    // Esc on the connection closes it: children gone, lists empty.
    w->tvConns->setCurrentItem(node);
    // Escape on a connection node disconnects it; the tree children, the table list and the
    // model's database list are all emptied.
    QTest::keyClick(w->tvConns, Qt::Key_Escape);
    EXPECT_FALSE(w->CurrentServer->GetConnected());
    EXPECT_EQ(node->childCount(), 0);
    EXPECT_EQ(w->lvTables->topLevelItemCount(), 0);
    EXPECT_EQ(w->CurrentServer->Databases().Count(), 0);
}

TEST_F(MainWindowTest, TwoAutoConnectConnectionsOpenAtStart) {
    // The fourth argument marks a profile to connect at start; two of the three are marked.
    SeedProfile("one", "one", addr_, true);
    SeedProfile("two", "two", addr_, true);
    SeedProfile("three", "three", addr_, false);
    auto w = Open();
    ASSERT_EQ(w->Servers().Count(), 3);
    // Each server is connected exactly when it is not "three", and the server's name is printed on
    // a mismatch.
    for (TAdmServer* s : w->Servers()) EXPECT_EQ(s->GetConnected(), s->Name != "three") << s->Name.toStdString();
    // The last one opened stays selected.
    ASSERT_NE(w->CurrentServer, nullptr);
    EXPECT_EQ(w->CurrentServer->Name, "two");
    // Closing the window disconnects everything.
    EXPECT_TRUE(w->close());
    for (TAdmServer* s : w->Servers()) EXPECT_FALSE(s->GetConnected());
}

TEST_F(MainWindowTest, PerDatabaseLoginsAndOpenOnConnect) {
    SeedProfile("adv", "adv", addr_);
    {
        // Writes the per-database settings under the profile's key: UseAdvSettings turns them on,
        // and each value under Adv_Srv_Settings is a comma-separated record named after its
        // database. kDb2's record names kvt_shell_u and its encrypted password, while kDb's has an
        // empty user; the last field is true only for kDb2, the database the assertions expect to
        // be opened on connect.
        TRegistry reg;
        reg.OpenKey("\\" + ServersKey + "\\adv", false);
        reg.WriteString("UseAdvSettings", "true");
        reg.OpenKey("\\" + ServersKey + "\\adv\\Adv_Srv_Settings", true);
        reg.WriteString(Q(kDb2), "kvt_shell_u," + Q(EncryptPassword("dbpw")) + ",true,true");
        reg.WriteString(Q(kDb), "," + Q(EncryptPassword("")) + ",true,false");
    }
    auto w = Open();
    w->tvConns->setCurrentItem(w->tvConns->topLevelItem(0));
    // Connects through the command's handler rather than with a key press.
    w->OnOpenConnection();
    QTreeWidgetItem* node = w->tvConns->topLevelItem(0);
    // Only the listed databases, and the one opened on connect ends selected.
    ASSERT_EQ(node->childCount(), 2);
    ASSERT_NE(w->CurrentDatabase, nullptr);
    EXPECT_EQ(w->CurrentDatabase->Name, kDb2);
    EXPECT_TRUE(w->CurrentDatabase->GetConnected());
    // kDb2 logs in over its own connection as the user from its record; kDb's empty user falls
    // back to the profile's own user.
    EXPECT_EQ(w->CurrentDatabase->Server()->UserName(), "kvt_shell_u");
    EXPECT_EQ(w->tvConns->currentItem(), Child(node, kDb2));
    TAdmDatabase* other = w->CurrentServer->FindDatabase(kDb);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->Server()->UserName(), addr_.user);
    EXPECT_FALSE(other->GetConnected());
}

TEST_F(MainWindowTest, ObjectListsOrderKeysAndMessages) {
    SeedProfile("lists", "lists", addr_);
    {
        TRegistry reg;
        // An export profile under kDb's key whose source table is a; it is listed in the table
        // list under its key name "A".
        const QString db = ServersKey + "\\lists\\" + Q(kDb);
        reg.OpenKey(db + "\\_export\\A", true);
        reg.WriteString("SourceTableName", "a");
    }
    auto w = Open();
    QTreeWidgetItem* node = w->tvConns->topLevelItem(0);
    w->tvConns->setCurrentItem(node);
    w->OnOpenConnection();

    // While this object lives, the text of every message box is recorded in order in texts.
    Boxes boxes;
    // With a connection node selected: F5 does nothing and says nothing; opening a
    // query says which selection is missing.
    w->JfbQueryClick();
    // F5 on the query list with a connection node current neither refreshes nor reports anything.
    QTest::keyClick(w->lvQueries, Qt::Key_F5);
    EXPECT_TRUE(boxes.texts.empty());
    QTest::keyClick(w->lvQueries, Qt::Key_Return);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "No selected database.");
    w->JfbTableClick();

    // A closed database: pressing Down onto it clears the lists without connecting.
    QTreeWidgetItem* dbNode = Child(node, kDb);
    ASSERT_NE(dbNode, nullptr);
    w->tvConns->setCurrentItem(dbNode);
    // Only the release is sent: a full click would move the current item on to the next node,
    // while the release alone leaves kDb current and runs the window's key-up handling, which
    // selects the database and clears the lists without connecting it.
    QTest::keyRelease(w->tvConns, Qt::Key_Down);
    EXPECT_FALSE(w->CurrentDatabase->GetConnected());
    // With true the check reports the closed database in a message box, the last one recorded.
    EXPECT_FALSE(w->CheckDatabaseOpen(true));
    EXPECT_EQ(boxes.texts.back(), "Please open the database first.");

    // Return on the now-current database node opens it.
    QTest::keyClick(w->tvConns, Qt::Key_Return);
    ASSERT_TRUE(w->CurrentDatabase->GetConnected());
    // Tables first (by image), each kind by caption; the export profile last.
    EXPECT_EQ(Texts(w->lvTables), QStringList({"a", "b", "A"}));

    // A table made elsewhere appears after F5 in the list.
    kvtest::ClientSql(addr_, "create table " + kDb + ".c (x int)");
    // F5 on the table list re-reads the tables from the server, so c appears, still ahead of the
    // profile.
    QTest::keyClick(w->lvTables, Qt::Key_F5);
    EXPECT_EQ(Texts(w->lvTables), QStringList({"a", "b", "c", "A"}));
    kvtest::ClientSql(addr_, "drop table " + kDb + ".c");
    w->FillTableList();
    EXPECT_EQ(Texts(w->lvTables), QStringList({"a", "b", "c", "A"}));  // the model still holds c
    // After the hook refills the list and OnRefreshTable re-reads the server, the list matches the
    // server again and c is gone.
    ShellFillTableList();
    w->OnRefreshTable();
    EXPECT_EQ(Texts(w->lvTables), QStringList({"a", "b", "A"}));

    // Queries: kinds by image, the list ordered by caption.
    const QString folder = w->CurrentDatabase->Folder();
    QDir().mkpath(folder);
    kvtest::WriteAll((folder + "/zz.sql").toStdString(), "SELECT 1");
    kvtest::WriteAll((folder + "/show.sql").toStdString(), "show tables");
    kvtest::WriteAll((folder + "/Exp.sql").toStdString(), "explain select 1");
    kvtest::WriteAll((folder + "/upd.sql").toStdString(), "update t set x=1");
    w->JfbQueryClick();
    // Ordered by caption, so the capital "Exp" comes first and the order of file creation plays no
    // part.
    EXPECT_EQ(Texts(w->lvQueries), QStringList({"Exp", "show", "upd", "zz"}));
    auto image = [&](int i) {
        return w->lvQueries->topLevelItem(i)->icon(0).cacheKey();
    };
    // The SHOW and SELECT files get the same image; UPDATE gets image 7, while EXPLAIN is given
    // the default image 0.
    EXPECT_EQ(w->lvQueries->topLevelItem(1)->icon(0).cacheKey(), w->lvQueries->topLevelItem(3)->icon(0).cacheKey());
    EXPECT_EQ(image(2), ShellImage(7).cacheKey());
    EXPECT_EQ(image(0), ShellImage(0).cacheKey());  // EXPLAIN keeps the default image

    // Hooks that other windows call.
    TAdmQuery* q = w->CurrentDatabase->Queries().Add(w->CurrentDatabase);
    q->Name = "added";
    EXPECT_TRUE(ShellAddQueryItem(q));
    EXPECT_TRUE(Texts(w->lvQueries).contains("added"));

    // Backups: a file whose caption would be empty is not listed.
    kvtest::WriteAll((folder + "/nightly.kvb").toStdString(), "not a cabinet");
    // The model rescans the folder, the hook refills the list, and only then is the backup page
    // shown.
    w->CurrentDatabase->RefreshBackups();
    ShellFillBackupList();
    w->JfbBackupClick();
    EXPECT_EQ(Texts(w->lvBackups), QStringList({"nightly"}));
    EXPECT_EQ(w->lvBackups->topLevelItem(0)->icon(0).cacheKey(), ShellImage(14).cacheKey());
}

TEST_F(MainWindowTest, RunningJobsKeepTheWindowOpen) {
    SeedProfile("jobs", "jobs", addr_);
    auto w = Open();
    // The counter is shared: the window's RunningJobs and the free RunningJobs read the same
    // count.
    IncRunningJobs();
    EXPECT_EQ(w->RunningJobs(), 1);
    // With a job running, close is refused and the window stays visible; once the count drops back
    // to zero the same close succeeds.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    DecRunningJobs();
    EXPECT_EQ(RunningJobs(), 0);
    EXPECT_TRUE(w->close());
}

TEST_F(MainWindowTest, HooksAreEmptyWithoutTheMainWindow) {
    { auto w = Open(); }
    EXPECT_EQ(ShellServers(), nullptr);
    EXPECT_EQ(ShellCurrentServer(), nullptr);
    EXPECT_EQ(ShellMainWindow(), nullptr);
    EXPECT_FALSE(ShellAddQueryItem(nullptr));
    ShellFillBackupList();  // does nothing
}

TEST_F(MainWindowTest, NewConnectionThroughTheDialogAddsANode) {
    auto w = Open();
    // The properties dialog is modal, so OnConnectionProperties does not return until it closes;
    // this timer fires inside the dialog's event loop, fills the fields and ends the dialog with
    // cmdOKClick.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TfrmConnProps*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->edtConnName->setText("made");
        d->edtHostName->setText(Q(addr_.host));
        d->edtPort->setText(QString::number(addr_.port));
        d->edtUserName->setText(Q(addr_.user));
        d->edtPassword->setText(Q(addr_.password));
        d->cmdOKClick();
    });
    // No profile was seeded, so the tree is empty and nothing is selected.
    w->OnConnectionProperties();  // nothing selected: a new connection
    ASSERT_EQ(Texts(w->tvConns), QStringList({"made"}));
    // The new profile is written at once under a key named after the connection.
    EXPECT_EQ(ReadValue(ServersKey + "\\made", "ConnectionName"), "made");

    // Removing it deletes its key.
    w->tvConns->setCurrentItem(w->tvConns->topLevelItem(0));
    // Confirms the removal question when it comes.
    Boxes yes;
    w->OnRemoveConnection();
    EXPECT_EQ(w->tvConns->topLevelItemCount(), 0);
    EXPECT_EQ(w->Servers().Count(), 0);
    // ReadValue gives "<no key>" once the profile's key is gone.
    EXPECT_EQ(ReadValue(ServersKey + "\\made", "ConnectionName"), "<no key>");
}

// The way the guide gives to add a connection of one's own while "Local demo" is selected:
// the tree's menu, "New Connection...". The selected connection stays as it was.
TEST_F(MainWindowTest, NewConnectionFromTheTreeMenuLeavesTheSelectedOneAlone) {
    SeedProfile("Local demo", "Local demo", addr_);
    auto w = Open();
    QTreeWidgetItem* demo = ConnNode(*w, "Local demo");
    ASSERT_NE(demo, nullptr);
    QWidget* viewport = w->tvConns->viewport();
    // A right click on the item both makes it current and pops up the connection menu.
    QTest::mouseClick(viewport, Qt::RightButton, {}, w->tvConns->visualItemRect(demo).center());
    ASSERT_TRUE(w->MenuConnection->isVisible());
    EXPECT_EQ(w->tvConns->currentItem(), demo);
    QAction* add = nullptr;
    for (QAction* a : w->MenuConnection->actions())
        if (a->text() == "&New Connection...") add = a;
    ASSERT_NE(add, nullptr);
    bool typed = false;
    // The menu's action opens the modal dialog, so this timer runs inside it. The name field must
    // start empty: a new connection, not a copy of the selected one. Each field is cleared by
    // select-all and Backspace and then typed into key by key, and OK is clicked with the mouse.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TfrmConnProps*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->edtConnName->text(), "");
        for (auto [edit, text] : {std::pair{d->edtConnName, QStringLiteral("mine")},
                                  std::pair{d->edtHostName, QStringLiteral("db.example.com")}}) {
            edit->setFocus();
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, text);
        }
        QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        typed = true;
    });
    // Clicking the entry runs the action and blocks in the dialog until the timer's lambda clicks
    // OK; typed proves the lambda ran.
    QTest::mouseClick(w->MenuConnection, Qt::LeftButton, {}, w->MenuConnection->actionGeometry(add).center());
    ASSERT_TRUE(typed);
    EXPECT_EQ(Texts(w->tvConns), QStringList({"Local demo", "mine"}));
    // The profile that was selected keeps its host and port.
    EXPECT_EQ(ReadValue(ServersKey + "\\Local demo", "Host"), Q(addr_.host));
    EXPECT_EQ(ReadValue(ServersKey + "\\Local demo", "Port"), QString::number(addr_.port));
    EXPECT_EQ(ReadValue(ServersKey + "\\mine", "Host"), "db.example.com");
}

// A document window that refuses to close while "loading".
class LoadingWindow : public QWidget, public TShellDocument {
public:
    explicit LoadingWindow(TAdmDatabase* db) : db_(db) { setWindowTitle("[Table View] t"); }
    TAdmDatabase* DocumentDatabase() const override { return db_; }
    bool Destroying() const override { return destroying_; }
    QString CloseRefusal() const override {
        return "You cannot close the table view t while it is loading.";
    }
    // While true, every close is ignored.
    bool loading = true;

protected:
    // Ignoring the event makes close() and the window's close commands fail; once loading is false
    // the window marks itself destroying and accepts.
    void closeEvent(QCloseEvent* e) override {
        if (loading) {
            e->ignore();
            return;
        }
        destroying_ = true;
        e->accept();
    }

private:
    TAdmDatabase* db_;
    bool destroying_ = false;
};

TEST_F(MainWindowTest, OpenDatabaseByNameTheServerDoesNotList) {
    SeedProfile("byname", "byname", addr_);
    auto w = Open();
    w->tvConns->setCurrentItem(w->tvConns->topLevelItem(0));
    // Answers OK and gives this name when the window asks for one.
    Boxes boxes(TsDialogs::mrOK, "kvt_shell_no_such_db");
    // A node is added for the typed name even though the server does not list that database;
    // opening it fails with the server's "Unknown database" message and the node keeps image 3.
    w->OnOpenDatabaseLevelZero();  // connects first
    QTreeWidgetItem* node = Child(w->tvConns->topLevelItem(0), "kvt_shell_no_such_db");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(w->tvConns->currentItem(), node);
    EXPECT_FALSE(w->CurrentDatabase->GetConnected());
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_NE(boxes.texts.back().find("Unknown database"), std::string::npos) << boxes.texts.back();
    EXPECT_EQ(node->icon(0).cacheKey(), ShellImage(3).cacheKey());
}

TEST_F(MainWindowTest, ALoadingDocumentWindowStopsCloseAndRemove) {
    SeedProfile("busy", "busy", addr_);
    auto w = Open();
    w->tvConns->setCurrentItem(w->tvConns->topLevelItem(0));
    w->OnOpenConnection();
    TAdmDatabase* db = w->CurrentServer->FindDatabase(kDb);
    ASSERT_NE(db, nullptr);
    // Created with new and handed to ShellAddChildWindow; the main window destroys it along with
    // itself at the end.
    auto* doc = new LoadingWindow(db);
    ShellAddChildWindow(doc);
    doc->show();

    {
        // The first text is the removal question, the second the document's refusal; the
        // connection stays, and closing the main window is refused as well.
        Boxes boxes;  // confirms the removal, then sees the refusal
        w->OnRemoveConnection();
        ASSERT_EQ(boxes.texts.size(), 2u);
        EXPECT_EQ(boxes.texts[1], "You cannot close the table view t while it is loading.");
        EXPECT_EQ(w->Servers().Count(), 1);
        EXPECT_TRUE(w->CurrentServer->GetConnected());
        EXPECT_FALSE(w->close());
    }
    {
        // A job that runs (the window's load): the close says so, naming the window.
        Boxes boxes;
        // With a job running, the close message gives the count of jobs and then, after a newline,
        // the document's own refusal.
        IncRunningJobs();
        EXPECT_FALSE(w->close());
        DecRunningJobs();
        EXPECT_TRUE(w->isVisible());
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0],
                  "The program cannot close while a job runs (a table's rows loading, a query or a batch file "
                  "running, a data transfer, a read of the server monitor, a connection test): 1 still running. "
                  "Close it again once they have ended.\nYou cannot close the table view t while it is loading.");
    }
    // Once loading is false, OnCloseConnection can close the document, and the QPointer shows
    // whether the window is later destroyed.
    doc->loading = false;
    QPointer<QWidget> alive(doc);
    w->OnCloseConnection();
    EXPECT_FALSE(w->CurrentServer->GetConnected());
    EXPECT_FALSE(doc->isVisible());
    // The main window frees the windows it owns.
    w.reset();
    EXPECT_TRUE(alive.isNull());
}

// F1 and Help -> Help hand the help file beside the program to the desktop's browser (a
// stub on PATH here); the guide names every switch of the command-line mode. On an X
// display: the offscreen platform opens no documents.
TEST_F(MainWindowTest, HelpOpensInTheBrowserWithF1AndFromTheMenu) {
    std::string out;
    // The real test is disabled and runs only when named; it is run in a child process on an X
    // display. Exit status 0 alone would also come from a filter that matched no test, so the
    // output must report exactly one passed test.
    EXPECT_EQ(kvtest::RunOnXDisplay("MainWindowTest.DISABLED_HelpOnXDisplay", &out), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST_F(MainWindowTest, DISABLED_HelpOnXDisplay) {
    // The desktop's opener is reached only on the xcb platform.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    kvtest::TempDir stub;
    const std::string opened = stub.File("opened");
    // A stub xdg-open that appends its first argument to the file "opened". It is put first on
    // PATH, and BROWSER is unset, so the URL the window hands out lands in that file.
    kvtest::WriteExecutable(stub.File("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (stub.Path() + ":" + oldPath).c_str(), 1);
    unsetenv("BROWSER");
    // Re-reads the file on each call and skips empty lines, so the count equals the number of URLs
    // received so far.
    auto lines = [&] { return QString::fromStdString(kvtest::ReadAll(opened)).split('\n', Qt::SkipEmptyParts); };

    auto w = Open();
    w->activateWindow();
    // F1 goes to the active window, so the key is sent only after activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(w.get(), Qt::Key_F1);
    // The stub runs as a separate process, so its output is polled for up to ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() == 1; }, 10000));

    // Help -> Help: the button's menu, its first item.
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction* help = menu->actions().value(0);
        ASSERT_NE(help, nullptr);
        EXPECT_EQ(help->text(), "&Help");
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(help).center());
    });
    QTest::mouseClick(w->JfbHelp, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() == 2; }, 10000));
    // PATH is restored before the file is checked.
    setenv("PATH", oldPath.c_str(), 1);

    const QStringList urls = lines();
    // F1 and the menu open the same URL, which is the help file beside the executable.
    EXPECT_EQ(urls[0], urls[1]);
    const QString file = QUrl(urls[0]).toLocalFile();
    EXPECT_EQ(file, QCoreApplication::applicationDirPath() + "/kelvane.html");
    const std::string help = kvtest::ReadAll(file.toStdString());
    ASSERT_FALSE(help.empty()) << file.toStdString();
    // Every switch the command line knows, read from its source.
    const QString source = QString::fromStdString(kvtest::ReadAll(std::string(KV_SOURCE_DIR) + "/shell/CommandLine.cpp"));
    QStringList switches;
    for (const auto& m : QRegularExpression(R"re(QLatin1String\("((?:/|--)[a-z?]+)"\))re").globalMatch(source)) switches << m.captured(1);
    // At least ten must be found, so a pattern that stops matching fails here instead of passing
    // with nothing to check; each switch must then appear in the help right after "<code>".
    EXPECT_GE(switches.size(), 10) << switches.join(' ').toStdString();
    for (const QString& s : switches)
        EXPECT_NE(help.find("<code>" + s.toStdString()), std::string::npos) << s.toStdString();
}

}  // namespace
