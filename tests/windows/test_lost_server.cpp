// Windows that outlive their server: a table window's pending edit and a table design
// are saved after the server restarts on the same port and data folder, a Post while the
// server is down or stalled ends with a message, and the watch that ends a statement on
// a stalled server leaves a long one on a server that answers. A statement that waits
// shows a box with Cancel while the other windows paint, and a change whose outcome is
// then unknown is looked up before it is sent again. The main window reads the catalog,
// opens a query window and starts a backup over a link made again after a restart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "client/StallWatch.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "platform/UserPrompts.h"
#include "shell/MainWindow.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/CutProxy.h"
#include "tests/support/DisplayWindows.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TableWindow.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitBox.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "widgets/StatementWaitBox.h"
#include "windows/BackupWindow.h"
#include "windows/QueryWindow.h"
#include "windows/SqlEditor.h"
#include "windows/DataSheet.h"
#include "windows/TableDesigner.h"
#include "windows/TableView.h"

namespace {

const std::string kDb = "kvt_lost_server";

using Boxes = kvtest::MessageBoxes;

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

class LostServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<kvtest::TempDir>();
        // A certificate of its own, for links under TLS.
        std::string out;
        ASSERT_EQ(kvtest::Run("cd " + dir_->Path() + " && openssl req -x509 -newkey ec -pkeyopt "
                              "ec_paramgen_curve:prime256v1 -nodes -keyout key.pem -out cert.pem -days 2 "
                              "-subj /CN=127.0.0.1", &out), 0) << out;
        server_ = std::make_unique<kvtest::ExtraServer>(
            dir_->File("srv"), "--general-log=1 --log-output=TABLE --ssl-cert=" + dir_->File("cert.pem") +
                                   " --ssl-key=" + dir_->File("key.pem"));
    }
    static void TearDownTestSuite() {
        server_.reset();
        dir_.reset();
    }
    void SetUp() override {
        Sql("drop database if exists " + kDb + "; create database " + kDb + "; use " + kDb +
            "; create table t (id int primary key, v varchar(20)); insert into t values (1, 'one'), (2, 'two');"
            " create table d (v varchar(20), id int primary key); create table n (id int, v varchar(20), f float);");
        conn_ = servers_.Add();
        conn_->Name = "Local";
        kvtest::Configure(*conn_->Server(), server_->Address());
        conn_->SetConnected(true);
        db_ = conn_->FindDatabase(kDb);
        ASSERT_NE(db_, nullptr);
        db_->Server()->SetDatabaseName(db_->Name);
        db_->SetConnected(true);
        db_->RefreshTables();
    }
    void TearDown() override {
        if (stopped_) ::kill(server_->Pid(), SIGCONT);
        for (QPointer<QWidget>& w : windows_)
            if (w) w->close();
        QApplication::processEvents();
    }

    static std::string Sql(const std::string& sql) { return kvtest::ClientSql(server_->Address(), sql); }
    // The main window over a connection "lost" saved to this server (in the caller's
    // settings folder): its node and its item, the connection closed.
    static std::unique_ptr<TfrmInterface> MainWindow(QTreeWidgetItem*& conn, TAdmServer*& item) {
        shelltest::SeedProfile("lost", "lost", server_->Address());
        auto w = std::make_unique<TfrmInterface>();
        w->show();
        conn = w->tvConns->topLevelItem(0);
        item = nullptr;
        for (TAdmServer* s : w->Servers()) item = s;
        return w;
    }
    // Whether sql answers want within about two seconds (a resumed server finishing what
    // it had been sent).
    static bool Reaches(const std::string& sql, const std::string& want) {
        for (int i = 0; i < 40; ++i) {
            if (Trimmed(Sql(sql)) == want) return true;
            QTest::qWait(50);
        }
        return false;
    }
    static std::string Value(int id) {
        return Trimmed(Sql("select v from " + kDb + ".t where id = " + std::to_string(id)));
    }
    // Statements the server logged that set v to value (the log survives restarts).
    static int Updates(const std::string& value) {
        return std::stoi(Sql("select count(*) from mysql.general_log where command_type = 'Query' and "
                             "argument like 'update%t%set%" + value + "%'"));
    }
    static void Restart() {
        server_->Stop();
        server_->Start();
    }

    QPointer<TfrmTblView> OpenTable(const std::string& name = "t") {
        QPointer<TfrmTblView> w = kvtest::OpenTableWindow(db_->FindTable(name));
        windows_.push_back(w.data());
        return w;
    }
    // Types value into the v cell of the grid's current row and commits it with Enter:
    // the record is in edit state, not posted.
    static void TypeValue(TfrmTblView* w, int row, const QString& value) {
        TRxDBGrid* g = w->fraTable->grdData;
        g->setFocus();
        QTest::keyClick(g, Qt::Key_Home, Qt::ControlModifier);
        for (int i = 0; i < row; ++i) QTest::keyClick(g, Qt::Key_Down);
        QTest::keyClick(g, Qt::Key_End);
        ASSERT_EQ(g->SelectedField()->FieldName(), QStringLiteral("v"));
        QTest::keyClick(g, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : g->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) editor = e;
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, value);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        ASSERT_EQ(w->tblView.State(), TDataSetState::dsEdit);
    }
    // Inserts a row from the navigator and types its values into the grid's cells from the
    // first: the record is in insert state, not posted.
    static void TypeNewRow(TfrmTblView* w, const QStringList& values) {
        TRxDBGrid* g = w->fraTable->grdData;
        QTest::mouseClick(w->fraTable->JfDbNavigator1->Button(TNavigateBtn::nbInsert), Qt::LeftButton);
        g->setFocus();
        QTest::keyClick(g, Qt::Key_Home);
        for (int i = 0; i < values.size(); ++i) {
            const QString& value = values[i];
            if (i > 0) QTest::keyClick(g, Qt::Key_Right);
            QTest::keyClick(g, Qt::Key_F2);
            QLineEdit* editor = nullptr;
            for (QLineEdit* e : g->viewport()->findChildren<QLineEdit*>())
                if (e->isVisible()) editor = e;
            ASSERT_NE(editor, nullptr);
            QTest::keyClicks(editor, value);
            QTest::keyClick(editor, Qt::Key_Return);
        }
        QApplication::processEvents();
        ASSERT_EQ(w->tblView.State(), TDataSetState::dsInsert);
    }
    static void ClickPost(TfrmTblView* w) {
        QTest::mouseClick(w->fraTable->JfDbNavigator1->Button(TNavigateBtn::nbPost), Qt::LeftButton);
        QApplication::processEvents();
    }

    static std::unique_ptr<kvtest::TempDir> dir_;
    static std::unique_ptr<kvtest::ExtraServer> server_;
    TAdmServers servers_;
    TAdmServer* conn_ = nullptr;
    TAdmDatabase* db_ = nullptr;
    std::vector<QPointer<QWidget>> windows_;
    bool stopped_ = false;
};
std::unique_ptr<kvtest::TempDir> LostServer::dir_;
std::unique_ptr<kvtest::ExtraServer> LostServer::server_;

TEST_F(LostServer, PendingEditIsPostedAfterARestart) {
    Boxes boxes;
    QPointer<TfrmTblView> w = OpenTable();
    ASSERT_TRUE(w);

    // Restarted while the edit waits: the first Post goes out on a new link.
    TypeValue(w, 0, "after-restart");
    Restart();
    ClickPost(w);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ(w->tblView.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Value(1), "after-restart");
    EXPECT_EQ(Updates("after-restart"), 1);

    // Down when posted: a message, the edit kept; once the server is back, Post saves it.
    TypeValue(w, 1, "while-down");
    server_->Stop();
    ClickPost(w);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("No connection to the server could be made"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(w->tblView.State(), TDataSetState::dsEdit);
    EXPECT_EQ(w->tblView.FieldByName("v")->AsString(), "while-down");
    server_->Start();
    ClickPost(w);
    EXPECT_EQ(boxes.texts.size(), 1u) << boxes.texts.back();
    EXPECT_EQ(w->tblView.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Value(2), "while-down");
    EXPECT_EQ(Updates("while-down"), 1);

    // Closing after a restart posts the pending edit, and the window goes.
    TypeValue(w, 0, "on-close");
    Restart();
    w->close();
    QApplication::processEvents();
    EXPECT_EQ(boxes.texts.size(), 1u) << boxes.texts.back();
    EXPECT_FALSE(w && w->isVisible());
    EXPECT_EQ(Value(1), "on-close");
}

TEST_F(LostServer, DesignIsSavedAfterARestart) {
    Boxes boxes;
    auto* w = new TfrmTblDesign;
    windows_.push_back(w);
    w->Table = db_->FindTable("d");
    ASSERT_NE(w->Table, nullptr);
    w->LoadTable();
    w->show();
    QApplication::processEvents();
    // The first field (v) is current: it no longer takes NULL.
    auto* allowNull = qobject_cast<QCheckBox*>(w->FieldEditor("AllowNulls"));
    ASSERT_NE(allowNull, nullptr);
    ASSERT_EQ(w->mdTableDef.FieldByName("Name")->Text(), QStringLiteral("v"));
    ASSERT_TRUE(allowNull->isChecked());
    allowNull->setFocus();
    QTest::keyClick(allowNull, Qt::Key_Space);
    ASSERT_FALSE(allowNull->isChecked());

    Restart();
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ(w->Saved, 1);
    const std::string create = Sql("show create table " + kDb + ".d\\G");
    EXPECT_NE(create.find("`v` varchar(20) NOT NULL"), std::string::npos) << create;
    w->Saved = 1;

    // A designer opened after another restart loads the table.
    Restart();
    auto* again = new TfrmTblDesign;
    windows_.push_back(again);
    again->Table = db_->FindTable("t");
    again->LoadTable();
    again->show();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ(again->mdTableDef.RecordCount(), 2);
    again->Saved = 1;
}

TEST_F(LostServer, PostToAStalledServerEndsWithAMessage) {
    Boxes boxes;
    QPointer<TfrmTblView> w = OpenTable();
    ASSERT_TRUE(w);
    TypeValue(w, 0, "stalled");
    stopped_ = true;
    ASSERT_TRUE(kvtest::Freeze(server_->Pid()));
    QElapsedTimer t;
    t.start();
    ClickPost(w);
    const qint64 waited = t.elapsed();
    ::kill(server_->Pid(), SIGCONT);
    stopped_ = false;
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("stopped answering"), std::string::npos) << boxes.texts[0];
    // One check after 60 seconds, which waits at most the connect timeout for a login.
    EXPECT_LT(waited, 90000);
    EXPECT_EQ(w->tblView.State(), TDataSetState::dsEdit);
    EXPECT_EQ(w->tblView.FieldByName("v")->AsString(), "stalled");

    // Whatever the server did with the statement it had, the row is one or the other.
    const std::string now = Value(1);
    EXPECT_TRUE(now == "one" || now == "stalled") << now;
    // Posted again: saved, or refused with a message; never silent and unposted.
    ClickPost(w);
    EXPECT_EQ(Value(1), "stalled");
    EXPECT_TRUE(w->tblView.State() == TDataSetState::dsBrowse || boxes.texts.size() == 2u);
}

TEST_F(LostServer, StallWatchLeavesALongStatementAndEndsAStalledOne) {
    TMySQLServer server;
    kvtest::Configure(server, server_->Address());
    server.Open();
    MYSQL* h = server.Handle();
    const TMySQLFunctions& f = MySQLFunctions();
    {
        // Four seconds of work on a server that answers: checked every second, never cut.
        TStallWatch watch(h, 1, server.AnswerCheck());
        EXPECT_EQ(f.mysql_real_query(h, "select sleep(4)", 15), 0) << f.mysql_error(h);
        TMySQLServer::DiscardResults(h, server.IntVer());
        EXPECT_FALSE(watch.Expired());
    }
    {
        // A server that refuses the check's login (the account's connection limit) still
        // answers: the statement is not cut.
        Sql("create or replace user kvt_one@'%' with max_user_connections 1; grant select on *.* to kvt_one@'%'");
        TMySQLServer one;
        kvtest::Configure(one, server_->Address());
        one.SetUserName("kvt_one");
        one.Open();
        TStallWatch watch(one.Handle(), 1, one.AnswerCheck());
        EXPECT_EQ(f.mysql_real_query(one.Handle(), "select sleep(3)", 15), 0) << f.mysql_error(one.Handle());
        TMySQLServer::DiscardResults(one.Handle(), one.IntVer());
        EXPECT_FALSE(watch.Expired());
    }
    {
        // Stopped: the check gets no login, and the statement's wait ends.
        stopped_ = true;
        ASSERT_TRUE(kvtest::Freeze(server_->Pid()));
        TStallWatch watch(h, 1, server.AnswerCheck());
        EXPECT_NE(f.mysql_real_query(h, "select 2", 8), 0);
        EXPECT_TRUE(watch.Expired());
        ::kill(server_->Pid(), SIGCONT);
        stopped_ = false;
    }
    // The next unit of work starts on a new link.
    EXPECT_TRUE(server.RelinkIfLost());
    EXPECT_TRUE(server.ExecSQL("select 3"));
}

TEST_F(LostServer, TlsLinkIsMadeAgainInPlaceAndEncryptedAfterARestart) {
    TMySQLServer server;
    kvtest::Configure(server, server_->Address());
    server.SetSSL(true);
    server.Open();
    ASSERT_FALSE(server.SSLCipher().empty());
    MYSQL* h = server.Handle();
    EXPECT_FALSE(TMySQLServer::LinkLost(h));
    Restart();
    // The server's shutdown notice is unread under TLS; its closed end still shows.
    EXPECT_TRUE(TMySQLServer::LinkLost(h));
    EXPECT_TRUE(server.RelinkIfLost());
    EXPECT_EQ(server.Handle(), h);  // every holder of the pointer keeps a working handle
    EXPECT_FALSE(server.SSLCipher().empty());
    EXPECT_TRUE(server.ExecSQL("select 1"));
    EXPECT_FALSE(server.RelinkIfLost());
}

TEST_F(LostServer, DatasetOfAScriptIsNotMadeAgainBehindItsBack) {
    // A query's result may rest on what its script set (a time zone, an SQL mode): after a
    // restart its edit fails with the library's error instead of posting on a bare session.
    TMySQLDataset ds;
    ds.SetServer(db_->Server());
    ds.SetShareConnection(false);
    ds.SetTableName("t");
    ds.SetSQLUpdate("update t set [$MODIFIED$FIELDS&VALUES] where [$PRIMARYFIELDS&VALUES]");
    ds.SQL().SetText("select id, v from t order by id");
    ds.Open();
    ds.Edit();
    ds.FieldByName("v")->SetAsString("bare");
    Restart();
    EXPECT_THROW(ds.Post(), EDatabaseError);
    EXPECT_EQ(Value(1), "one");
    EXPECT_EQ(Updates("bare"), 0);
}

// Counts the paint events a widget gets.
struct PaintCount : QObject {
    explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;
};

// The look-up's verdict on a change the server had carried out or not.
std::string VerdictText(const std::string& change, bool carried, const std::string& there) {
    const std::string head = "The server had " + std::string(carried ? "" : "not ") + "carried out the last " + change +
                             " before the connection to it was closed";
    return carried ? head + ": " + there + ". It was not sent again." : head + ". It is sent now.";
}

using kvtest::CancelWhenShown;
using kvtest::VisibleWaitBox;

// A DECIMAL(6,2) cell typed 2.345 in the grid, the reply to its insert lost after the
// server stored the row as 2.35: the next Post looks it up by the value stored, says it is
// there and sends nothing; the grid shows 2.35.
TEST_F(LostServer, ACutInsertOfATypedDecimalIsNotSentAgain) {
    Sql("create table " + kDb + ".dk (d decimal(6,2), v varchar(20)); insert into " + kDb + ".dk values (1, 'old')");
    kvtest::CutProxy proxy(server_->Address());
    TAdmServer* conn = servers_.Add();
    conn->Name = "Through a relay";
    kvtest::Configure(*conn->Server(), proxy.Address());
    conn->SetConnected(true);
    TAdmDatabase* db = conn->FindDatabase(kDb);
    ASSERT_NE(db, nullptr);
    db->Server()->SetDatabaseName(db->Name);
    db->SetConnected(true);
    db->RefreshTables();
    Boxes boxes;
    QPointer<TfrmTblView> w = kvtest::OpenTableWindow(db->FindTable("dk"));
    windows_.push_back(w.data());
    ASSERT_TRUE(w);
    TypeNewRow(w, {QStringLiteral("2.345"), QStringLiteral("new")});
    proxy.CutReplyTo([](const std::string& statement) { return statement.rfind("insert", 0) == 0; });
    ClickPost(w);
    ASSERT_TRUE(proxy.Cut());
    ASSERT_TRUE(w->tblView.OutcomeUnknown());
    EXPECT_EQ(w->tblView.State(), TDataSetState::dsInsert);
    const size_t before = boxes.texts.size();
    ClickPost(w);
    ASSERT_EQ(boxes.texts.size(), before + 1);
    EXPECT_EQ(boxes.texts.back(), VerdictText("insert of the new row", true, "the new row is on the server"));
    EXPECT_EQ(w->tblView.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Trimmed(Sql("select group_concat(d order by d) from " + kDb + ".dk")), "1.00,2.35");
    std::vector<std::string> shown;
    for (w->tblView.First(); !w->tblView.Eof(); w->tblView.Next())
        shown.push_back(w->tblView.FieldByName("d")->AsString());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"1.00", "2.35"}));
}

// A refresh of a table window against a stopped server waits in the box, and Cancel
// keeps the rows and Refresh; once the server answers, Refresh reads the rows again.
TEST_F(LostServer, RefreshAgainstAStoppedServerKeepsTheRows) {
    Boxes boxes;
    QPointer<TfrmTblView> w = OpenTable();
    ASSERT_TRUE(w);
    QWidget* refresh = w->fraTable->JfDbNavigator1->Button(TNavigateBtn::nbRefresh);
    stopped_ = true;
    ASSERT_TRUE(kvtest::Freeze(server_->Pid()));
    QElapsedTimer t;
    t.start();
    {
        CancelWhenShown cancel(t);
        QTest::mouseClick(refresh, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_GE(cancel.seenAt, 0);
        EXPECT_LT(cancel.seenAt, 2500);
    }
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], TMySQLServer::ReadStoppedMessage(true));
    EXPECT_FALSE(w->Fetching);
    EXPECT_EQ(w->tblView.RecordCount(), 2);
    EXPECT_TRUE(w->fraTable->grdData->isVisible());
    EXPECT_TRUE(refresh->isEnabled());

    ::kill(server_->Pid(), SIGCONT);
    stopped_ = false;
    Sql("insert into " + kDb + ".t values (3, 'three')");
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Fetching; }, 20000));
    EXPECT_EQ(boxes.texts.size(), 1u) << boxes.texts.back();
    EXPECT_EQ(w->tblView.RecordCount(), 3);
    EXPECT_TRUE(refresh->isEnabled());
}

// A post to a stopped server shows the wait box after about a second while another window
// still paints; Cancel ends the wait, and the retry once the server is back writes the row
// once, whatever the server did with the first statement. On a display of its own with a
// window manager (the child below).
TEST_F(LostServer, WaitBoxCancelAndRetryOnADisplay) {
    std::string out;
    const int status = kvtest::RunWithWindowManager("KV_WAIT_BOX_CHILD", "LostServer.DISABLED_*OnTheDisplay", &out);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 2 tests")) << out;
}

TEST_F(LostServer, DISABLED_WaitBoxCancelAndRetryOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_WAIT_BOX_CHILD"), nullptr) << "runs in the child of WaitBoxCancelAndRetryOnADisplay";
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    Boxes boxes;
    QPointer<TfrmTblView> w = OpenTable("n");
    ASSERT_TRUE(w);
    w->move(40, 40);
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another window"));
    other.setGeometry(600, 420, 300, 200);
    other.show();
    PaintCount painted(&other);
    w->raise();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // A FLOAT column's text is not the value it holds: the look-up must still find the row.
    TypeNewRow(w, {QStringLiteral("2"), QStringLiteral("two"), QStringLiteral("0.1")});
    // However the test ends, the server runs again and the window goes while its boxes
    // are still answered (on a display they would wait for a click).
    struct AtExit {
        std::function<void()> run;
        ~AtExit() { run(); }
    } cleanup{[&] {
        if (stopped_) ::kill(server_->Pid(), SIGCONT);
        stopped_ = false;
        if (w) {
            w->tblView.Cancel();
            w->close();
        }
        QApplication::processEvents();
    }};

    stopped_ = true;
    ASSERT_TRUE(kvtest::Freeze(server_->Pid()));
    bool seen = false;
    QString waiting;
    int paintsBefore = 0;
    bool repainted = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        TStatementWaitBox* box = VisibleWaitBox();
        if (!box) return;
        if (!seen) {
            seen = true;
            waiting = box->lblWaiting->text();
            paintsBefore = painted.count;
            other.update();
            return;
        }
        if (painted.count == paintsBefore) return;
        repainted = true;
        look.stop();
        if (const char* dir = std::getenv("KELVANE_SCREENSHOTS"))
            QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                         QString::fromLatin1(dir) + QStringLiteral("/statement-wait-box.png")});
        QTest::mouseClick(box->cmdCancel, Qt::LeftButton);
    });
    look.start(100);
    QElapsedTimer t;
    t.start();
    ClickPost(w);
    look.stop();
    // Ended by Cancel, long before the stall watch would have cut it.
    EXPECT_LT(t.elapsed(), 50000);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(repainted);
    EXPECT_NE(waiting.indexOf(QStringLiteral("Waiting for the server")), -1) << waiting.toStdString();
    EXPECT_NE(waiting.indexOf(QStringLiteral("INSERT")), -1) << waiting.toStdString();
    ASSERT_EQ(boxes.texts.size(), 2u);  // the missing key's warning, then the cancelled wait
    EXPECT_NE(boxes.texts[1].find("wait for the server was cancelled"), std::string::npos) << boxes.texts[1];
    EXPECT_EQ(w->tblView.State(), TDataSetState::dsInsert);
    EXPECT_TRUE(w->tblView.OutcomeUnknown());

    ::kill(server_->Pid(), SIGCONT);
    stopped_ = false;
    // The resumed server may still run the statement it had been sent, or not: the verdict
    // must say which, and the retry then writes the row once.
    const bool inserted = Reaches("select count(*) from " + kDb + ".n", "1");
    ClickPost(w);
    ASSERT_EQ(boxes.texts.size(), 3u);
    EXPECT_EQ(boxes.texts[2], VerdictText("insert of the new row", inserted, "the new row is on the server"));
    EXPECT_EQ(w->tblView.State(), TDataSetState::dsBrowse);
    EXPECT_FALSE(w->tblView.OutcomeUnknown());
    EXPECT_EQ(Trimmed(Sql("select count(*) from " + kDb + ".n")), "1");
    EXPECT_EQ(Trimmed(Sql("select count(*) from " + kDb + ".n where id = 2 and v = 'two' and f = cast(0.1 as float)")), "1");
    EXPECT_EQ(w->tblView.RecordCount(), 1);

    // A delete whose wait ends with Escape in the box: deleting again removes the row once.
    stopped_ = true;
    ASSERT_TRUE(kvtest::Freeze(server_->Pid()));
    bool escaped = false;
    QTimer escape;
    QObject::connect(&escape, &QTimer::timeout, [&] {
        if (TStatementWaitBox* box = VisibleWaitBox()) {
            escape.stop();
            QTest::keyClick(box, Qt::Key_Escape);
            escaped = true;
        }
    });
    escape.start(100);
    QWidget* del = w->fraTable->JfDbNavigator1->Button(TNavigateBtn::nbDelete);
    QTest::mouseClick(del, Qt::LeftButton);
    escape.stop();
    EXPECT_TRUE(escaped);
    EXPECT_NE(boxes.texts.back().find("wait for the server was cancelled"), std::string::npos) << boxes.texts.back();
    EXPECT_TRUE(w->tblView.OutcomeUnknown());
    EXPECT_EQ(w->tblView.RecordCount(), 1);
    ::kill(server_->Pid(), SIGCONT);
    stopped_ = false;
    const bool deleted = Reaches("select count(*) from " + kDb + ".n", "0");
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(boxes.texts.back(), VerdictText("deletion of the row", deleted, "the row is gone from the server"));
    EXPECT_EQ(Trimmed(Sql("select count(*) from " + kDb + ".n")), "0");
    EXPECT_EQ(w->tblView.RecordCount(), 0);
}

// A table window's Refresh against a stopped server: the window manager's close (the
// title bar's button) while "Waiting for the server" shows leaves the window on the
// display, and once the wait ends, by Cancel (and its message) or by the server answering
// again (and the rows read), the window closes.
TEST_F(LostServer, DISABLED_TableWindowClosedDuringARefreshWaitClosesAfterItOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_WAIT_BOX_CHILD"), nullptr) << "runs in the child of WaitBoxCancelAndRetryOnADisplay";
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "Cancel" : "the server answers again");
        Boxes boxes;
        QPointer<TfrmTblView> w = OpenTable();
        ASSERT_TRUE(w);
        w->setGeometry(40, 60, 700, 420);
        w->raise();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        ASSERT_TRUE(kvtest::Framed(w)) << "not framed: " << w->frameGeometry().top() << " " << w->geometry().top();
        QTest::qWait(300);
        Sql("insert into " + kDb + ".t values (3, 'three')");
        stopped_ = true;
        ASSERT_TRUE(kvtest::Freeze(server_->Pid()));
        QString waiting;
        bool heldWhileWaiting = false, ended = false;
        int phase = 0;
        QElapsedTimer step;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            TStatementWaitBox* box = VisibleWaitBox();
            if (ended || !box) return;
            if (phase == 0) {
                waiting = box->lblWaiting->text();
                step.start();
                phase = 1;
            } else if (phase == 1) {
                if (step.elapsed() < 400) return;
                kvtest::XClick(kvtest::TitleBarClose(w));
                step.restart();
                phase = 2;
            } else if (step.elapsed() >= 800) {
                heldWhileWaiting = kvtest::Viewable(w);
                if (cancel) {
                    kvtest::XClick(box->cmdCancel);
                } else {
                    ::kill(server_->Pid(), SIGCONT);
                    stopped_ = false;
                }
                ended = true;
            }
        });
        look.start(100);
        kvtest::XClick(w->fraTable->JfDbNavigator1->Button(TNavigateBtn::nbRefresh));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended && !w; }, 30000)) << "the window stayed";
        look.stop();
        if (stopped_) ::kill(server_->Pid(), SIGCONT);
        stopped_ = false;
        EXPECT_NE(waiting.indexOf(QStringLiteral("Waiting for the server")), -1) << waiting.toStdString();
        EXPECT_TRUE(heldWhileWaiting);
        EXPECT_EQ(boxes.texts, cancel ? std::vector<std::string>{TMySQLServer::ReadStoppedMessage(true)}
                                      : std::vector<std::string>{});
        if (w) w->close();
        Sql("delete from " + kDb + ".t where id = 3");
    }
}

// Logins to a server that stopped answering: a relink's wait takes Cancel, and a table window
// or a query of the SQL editor that cannot log in (each on a thread of its own) says so in the
// plain message a node click gives, not in the client library's words.
TEST_F(LostServer, LoginsToAStoppedServerTakeCancelAndSayItPlainly) {
    Boxes boxes;
    QPointer<TfrmTblView> w = OpenTable();
    ASSERT_TRUE(w);
    QPointer<TfrmSQLDesign> q = new TfrmSQLDesign;
    windows_.push_back(q.data());
    q->Query = db_->Queries().Add(db_);
    q->LoadQuery(0);
    q->show();
    QTest::mouseClick(q->memo->viewport(), Qt::LeftButton);
    QTest::keyClicks(q->memo, "select * from t");
    TypeValue(w, 0, "relinked");
    Restart();  // the window's link is gone: the post makes it again first
    stopped_ = true;
    ASSERT_TRUE(kvtest::Freeze(server_->Pid()));
    QElapsedTimer t;
    t.start();
    {
        CancelWhenShown cancel(t);
        ClickPost(w);
        EXPECT_GE(cancel.seenAt, 0);
        EXPECT_LT(cancel.seenAt, 2500);
        EXPECT_TRUE(cancel.cancellable);
        EXPECT_NE(cancel.waiting.indexOf(QStringLiteral("CONNECT")), -1) << cancel.waiting.toStdString();
    }
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], TMySQLServer::ReadStoppedMessage(true));
    EXPECT_EQ(w->tblView.State(), TDataSetState::dsEdit);

    QPointer<TfrmTblView> other = new TfrmTblView;
    windows_.push_back(other.data());
    other->Table = db_->FindTable("d");
    other->OpenTable(true);
    other->show();
    other->StartFetch(true);
    // The query's login waits in the box (no Cancel here): each ends within the connect timeout.
    QTest::mouseClick(q->JfRun, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other->Fetching && !q->Running; }, 40000));
    ASSERT_EQ(boxes.texts.size(), 3u);
    // A stopped server takes the connection and says nothing: no restart is blamed.
    const std::string plain = "The server took the connection but did not answer the login (";
    EXPECT_EQ(boxes.texts[1].substr(0, plain.size()), plain) << boxes.texts[1];
    EXPECT_EQ(boxes.texts[2].substr(0, plain.size()), plain) << boxes.texts[2];

    ::kill(server_->Pid(), SIGCONT);
    stopped_ = false;
    ClickPost(w);
    EXPECT_EQ(boxes.texts.size(), 3u) << boxes.texts.back();
    EXPECT_EQ(w->tblView.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Value(1), "relinked");
    boxes.answer = [](TMsgBoxRequest& r) {
        return r.Kind == TMsgBoxKind::YesNoCancel ? TsDialogs::mrNo : TsDialogs::mrOK;
    };
    q->close();
    QApplication::processEvents();
}

TEST_F(LostServer, MainWindowReadsTheCatalogOpensQueriesAndBacksUpAfterARestart) {
    kvtest::TempXdg xdg;
    Boxes boxes;
    QTreeWidgetItem* conn = nullptr;
    TAdmServer* item = nullptr;
    auto w = MainWindow(conn, item);
    ASSERT_NE(conn, nullptr);
    w->tvConns->setCurrentItem(conn);
    w->OnOpenConnection();
    QTreeWidgetItem* node = nullptr;
    for (int i = 0; i < conn->childCount(); ++i)
        if (conn->child(i)->text(0) == QString::fromStdString(kDb)) node = conn->child(i);
    ASSERT_NE(node, nullptr);
    const auto clickNode = [&] {
        QTreeWidgetItem* n = nullptr;
        for (int i = 0; i < conn->childCount(); ++i)
            if (conn->child(i)->text(0) == QString::fromStdString(kDb)) n = conn->child(i);
        ASSERT_NE(n, nullptr);
        w->tvConns->scrollToItem(n);
        QTest::mouseClick(w->tvConns->viewport(), Qt::LeftButton, {}, w->tvConns->visualItemRect(n).center());
        QApplication::processEvents();
    };
    clickNode();
    ASSERT_TRUE(w->CurrentDatabase && w->CurrentDatabase->GetConnected());
    ASSERT_EQ(w->lvTables->topLevelItemCount(), 3);
    ASSERT_TRUE(boxes.texts.empty()) << boxes.texts.front();

    // Stopped: the click waits in the box, Cancel ends the wait with one plain message, and
    // the lists stay; once the server answers, the click reads them again.
    stopped_ = true;
    ASSERT_TRUE(kvtest::Freeze(server_->Pid()));
    QElapsedTimer t;
    t.start();
    {
        CancelWhenShown cancel(t, w.get(), QStringLiteral("main-window-stalled-node-click-wait-box.png"));
        clickNode();
        EXPECT_GE(cancel.seenAt, 0);
        EXPECT_LT(cancel.seenAt, 2500);
    }
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], TMySQLServer::ReadStoppedMessage(true));
    EXPECT_TRUE(w->CurrentDatabase && w->CurrentDatabase->GetConnected());
    EXPECT_EQ(w->lvTables->topLevelItemCount(), 3);
    ::kill(server_->Pid(), SIGCONT);
    stopped_ = false;
    boxes.texts.clear();
    clickNode();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ(w->lvTables->topLevelItemCount(), 3);

    // The tree: a click on the database and F5 read the lists over a link made again.
    Restart();
    Sql("create table " + kDb + ".added (id int)");
    clickNode();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ(w->lvTables->topLevelItemCount(), 4);
    Restart();
    w->tvConns->setFocus();
    QTest::keyClick(w->tvConns, Qt::Key_F5);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ(conn->childCount() > 0, true);
    EXPECT_EQ(w->lvTables->topLevelItemCount(), 4);

    // New Query opens its window with the table list, and no box.
    Restart();
    QPointer<TfrmSQLDesign> q = w->OnNewQuery();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    ASSERT_TRUE(q);
    EXPECT_EQ(q->TableListBox->count(), 4);
    q->close();
    QApplication::processEvents();

    // New Backup's start.
    Restart();
    QString result;
    w->OnModalBox = [&](QDialog* box) {
        auto* backup = qobject_cast<TfrmBackup*>(box);
        ASSERT_NE(backup, nullptr);
        QTest::mouseClick(backup->cmdStart, Qt::LeftButton);
        result = backup->Label1->text();
    };
    w->OnNewBackup();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ(result.toStdString(), "Finished-Successfully");
    EXPECT_TRUE(w->CurrentDatabase && w->CurrentDatabase->GetConnected());

    // Down: one plain message, the same for a click and F5, and the database stays open
    // with its lists.
    server_->Stop();
    clickNode();
    ASSERT_EQ(boxes.texts.size(), 1u);
    // Nothing listens on the port: the connection is refused (2002).
    const std::string plain = "No connection to the server could be made (2002 - ";
    EXPECT_EQ(boxes.texts[0].substr(0, plain.size()), plain) << boxes.texts[0];
    EXPECT_TRUE(w->CurrentDatabase && w->CurrentDatabase->GetConnected());
    EXPECT_EQ(w->lvTables->topLevelItemCount(), 4);
    w->tvConns->setFocus();
    QTest::keyClick(w->tvConns, Qt::Key_F5);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1].substr(0, plain.size()), plain);
    EXPECT_EQ(w->lvTables->topLevelItemCount(), 4);
    // A database closed meanwhile (Escape on its node) says the same when clicked.
    QTest::keyClick(w->tvConns, Qt::Key_Escape);
    ASSERT_FALSE(w->CurrentDatabase->GetConnected());
    clickNode();
    ASSERT_EQ(boxes.texts.size(), 3u);
    EXPECT_EQ(boxes.texts[2].substr(0, plain.size()), plain);
    boxes.texts.resize(1);
    server_->Start();
    clickNode();
    EXPECT_EQ(boxes.texts.size(), 1u) << boxes.texts.back();
    w.reset();
}

// The SQL editor's Run against a stopped server, on a connection that is open and on one
// that logs in first: the run's logins wait in the box (within 2.5 s, with Cancel), Cancel
// ends the run with the plain message, and once the server answers the same Run shows the
// rows.
TEST_F(LostServer, QueryOnAStoppedServerWaitsInTheBox) {
    Boxes boxes;
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "a connection that logs in first" : "an open connection");
        boxes.texts.clear();
        QPointer<TfrmSQLDesign> q = new TfrmSQLDesign;
        windows_.push_back(q.data());
        q->Query = db_->Queries().Add(db_);
        q->LoadQuery(0);
        q->show();
        QTest::mouseClick(q->memo->viewport(), Qt::LeftButton);
        QTest::keyClicks(q->memo, "select * from t");
        if (closed) db_->Server()->Close();
        {
            kvtest::FrozenServer frozen(server_->Pid());
            ASSERT_TRUE(frozen.Frozen());
            QElapsedTimer t;
            t.start();
            CancelWhenShown cancel(t, q.data(), closed ? QString() : QStringLiteral("query-stalled-login-wait-box.png"));
            QTest::mouseClick(q->JfRun, Qt::LeftButton);
            EXPECT_GE(cancel.seenAt, 0);
            EXPECT_LT(cancel.seenAt, 2500);
            EXPECT_TRUE(cancel.cancellable);
            EXPECT_NE(cancel.waiting.indexOf(QStringLiteral("CONNECT")), -1) << cancel.waiting.toStdString();
        }
        EXPECT_FALSE(q->Running);
        EXPECT_EQ(boxes.texts, std::vector<std::string>{TMySQLServer::ReadStoppedMessage(true)});
        EXPECT_FALSE(q->SQLPageControl->isTabVisible(TfrmSQLDesign::pgResult));

        QTest::mouseClick(q->JfRun, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !q->Running; }, 15000));
        EXPECT_EQ(boxes.texts.size(), 1u) << boxes.texts.back();
        EXPECT_TRUE(q->SQLPageControl->isTabVisible(TfrmSQLDesign::pgResult));
        EXPECT_EQ(q->qryResult.RecordCount(), 2);
        boxes.answer = [](TMsgBoxRequest& r) {
            return r.Kind == TMsgBoxKind::YesNoCancel ? TsDialogs::mrNo : TsDialogs::mrOK;
        };
        q->close();
        QApplication::processEvents();
        boxes.answer = nullptr;
    }
}

// A Drop Table cut while it waited for a stopped server is looked up before the next
// command: the session that carried it is ended, the list read again shows what the server
// has, and the DROP is never sent a second time.
TEST_F(LostServer, ACutDropTableIsLookedUpBeforeTheNextCommand) {
    kvtest::TempXdg xdg;
    Boxes boxes;
    QTreeWidgetItem* conn = nullptr;
    TAdmServer* item = nullptr;
    auto w = MainWindow(conn, item);
    ASSERT_NE(conn, nullptr);
    w->tvConns->setCurrentItem(conn);
    w->OnOpenConnection();
    QTreeWidgetItem* node = nullptr;
    for (int i = 0; i < conn->childCount(); ++i)
        if (conn->child(i)->text(0) == QString::fromStdString(kDb)) node = conn->child(i);
    ASSERT_NE(node, nullptr);
    w->tvConns->scrollToItem(node);
    QTest::mouseClick(w->tvConns->viewport(), Qt::LeftButton, {}, w->tvConns->visualItemRect(node).center());
    ASSERT_EQ(w->lvTables->topLevelItemCount(), 3);
    const auto tableItem = [&](const QString& name) -> QTreeWidgetItem* {
        for (int i = 0; i < w->lvTables->topLevelItemCount(); ++i)
            if (w->lvTables->topLevelItem(i)->text(0) == name) return w->lvTables->topLevelItem(i);
        return nullptr;
    };
    const auto pressDelete = [&] {
        QTreeWidgetItem* n = tableItem(QStringLiteral("n"));
        ASSERT_NE(n, nullptr);
        QTest::mouseClick(w->lvTables->viewport(), Qt::LeftButton, {}, w->lvTables->visualItemRect(n).center());
        QTest::keyClick(w->lvTables, Qt::Key_Delete);
    };
    const std::string since = Trimmed(Sql("select now(6)"));
    {
        kvtest::FrozenServer frozen(server_->Pid());
        ASSERT_TRUE(frozen.Frozen());
        QElapsedTimer t;
        t.start();
        CancelWhenShown cancel(t);
        pressDelete();
        EXPECT_GE(cancel.seenAt, 0);
        EXPECT_NE(cancel.waiting.indexOf(QStringLiteral("DROP")), -1) << cancel.waiting.toStdString();
    }
    ASSERT_EQ(boxes.texts.size(), 2u);  // the question, then what became of it
    EXPECT_EQ(boxes.texts[1], "Whether the table n was dropped is not known.\n" + TMySQLServer::CancelledMessage());
    EXPECT_NE(tableItem(QStringLiteral("n")), nullptr);

    // The next Delete looks the drop up and sends nothing else.
    pressDelete();
    ASSERT_EQ(boxes.texts.size(), 3u) << boxes.texts.back();
    EXPECT_NE(boxes.texts[2].find("the lists were read again"), std::string::npos) << boxes.texts[2];
    const bool there = Trimmed(Sql("select count(*) from information_schema.tables where table_schema = '" + kDb +
                                   "' and table_name = 'n'")) == "1";
    EXPECT_EQ(tableItem(QStringLiteral("n")) != nullptr, there);
    EXPECT_EQ(w->lvTables->topLevelItemCount(), there ? 3 : 2);
    // The cut DROP may or may not have been read by the server before its session was
    // ended; it is never sent a second time.
    const std::string drops = Trimmed(Sql("select count(*) from mysql.general_log where command_type = 'Query' and "
                                          "event_time >= '" + since + "' and argument like 'drop table n%'"));
    EXPECT_TRUE(drops == "0" || drops == "1") << drops;
    if (drops == "0") EXPECT_TRUE(there);
    w.reset();
}

// Commands of the main window and of the backup window it opens, each given as the user
// gives it against a stopped server: the box stands on the window of the command (its
// platform window the transient of that window's), and Cancel ends the wait with the plain
// message. A cancelled New Database says what Open Connection says, on a link the server
// dropped before it stopped and, for its cut change, on an open one.
TEST_F(LostServer, TheBoxOfACommandStandsOnItsWindow) {
    kvtest::TempXdg xdg;
    Boxes boxes;
    boxes.answer = [](TMsgBoxRequest& r) {
        if (r.Kind == TMsgBoxKind::InputText) r.Value = QStringLiteral("kv_made_in_a_cut_wait");
        return TsDialogs::mrOK;
    };
    QTreeWidgetItem* conn = nullptr;
    TAdmServer* item = nullptr;
    auto w = MainWindow(conn, item);
    ASSERT_NE(conn, nullptr);
    w->tvConns->setCurrentItem(conn);
    w->OnOpenConnection();
    QTreeWidgetItem* node = nullptr;
    for (int i = 0; i < conn->childCount(); ++i)
        if (conn->child(i)->text(0) == QString::fromStdString(kDb)) node = conn->child(i);
    ASSERT_NE(node, nullptr);
    w->tvConns->scrollToItem(node);
    QTest::mouseClick(w->tvConns->viewport(), Qt::LeftButton, {}, w->tvConns->visualItemRect(node).center());
    ASSERT_EQ(w->lvTables->topLevelItemCount(), 3);
    ASSERT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    const auto choose = [](QMenu* menu, const QString& text) {
        ASSERT_TRUE(menu->isVisible()) << text.toStdString();
        for (QAction* a : menu->actions())
            if (a->text() == text) return QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        FAIL() << text.toStdString();
    };
    const auto button = [&](QToolButton* kind, const char* name) {
        QTest::mouseClick(kind, Qt::LeftButton);
        QTest::mouseClick(w->findChild<QPushButton*>(QLatin1String(name)), Qt::LeftButton);
    };
    const auto newDatabase = [&] {
        QTest::mouseClick(w->tvConns->viewport(), Qt::RightButton, {}, w->tvConns->visualItemRect(conn).center());
        choose(w->MenuConnection, QStringLiteral("&New Database"));
    };
    // Compared only: the backup window is gone once the command has ended.
    const QWidget* main = w.get();
    const QWidget* backup = nullptr;
    struct Command {
        const char* name;
        bool linkLost;  // the server restarted before it stopped
        std::function<void()> give;
        const QWidget* const& window;
        std::string message;
    };
    const Command commands[] = {
        {"Duplicate Table (the table drag's copy)", false,
         [&] {
             const QPoint at = w->lvTables->visualItemRect(w->lvTables->topLevelItem(0)).center();
             QTest::mouseClick(w->lvTables->viewport(), Qt::LeftButton, {}, at);
             QTest::mouseClick(w->lvTables->viewport(), Qt::RightButton, {}, at);
             choose(w->PopupTableMenu, QStringLiteral("Duplicate Table"));
         },
         main, TMySQLServer::ReadStoppedMessage(true)},
        {"F5 on the tree", false,
         [&] {
             w->tvConns->setFocus();
             QTest::keyClick(w->tvConns, Qt::Key_F5);
         },
         main, TMySQLServer::ReadStoppedMessage(true)},
        {"New Backup's Start", false,
         [&] {
             // The backup window is modal: its Start runs inside its own event loop.
             QTimer start;
             QObject::connect(&start, &QTimer::timeout, [&] {
                 auto* open = qobject_cast<TfrmBackup*>(QApplication::activeModalWidget());
                 if (!open || !open->isVisible()) return;
                 start.stop();
                 backup = open;
                 QTest::mouseClick(open->cmdStart, Qt::LeftButton);
                 QTest::keyClick(open, Qt::Key_Escape);
             });
             start.start(50);
             button(w->JfbBackup, "BackupPanelButton2");
         },
         backup, TMySQLServer::ReadStoppedMessage(true)},
        {"New Query", true, [&] { button(w->JfbQuery, "QueryPanelButton2"); },
         main, TMySQLServer::ReadStoppedMessage(true)},
        {"New Database, the link lost", true,
         newDatabase,
         main, TMySQLServer::ReadStoppedMessage(true)},
        {"New Database", false,
         newDatabase,
         main, TMySQLServer::CancelledMessage()},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        // F5 first makes the links the cancel before cut again, the server answering.
        w->tvConns->setFocus();
        QTest::keyClick(w->tvConns, Qt::Key_F5);
        ASSERT_TRUE(boxes.texts.empty()) << boxes.texts.front();
        if (c.linkLost) Restart();
        {
            kvtest::FrozenServer frozen(server_->Pid());
            ASSERT_TRUE(frozen.Frozen());
            QElapsedTimer t;
            t.start();
            CancelWhenShown cancel(t);
            c.give();
            ASSERT_TRUE(QTest::qWaitFor([&] { return cancel.seenAt >= 0; }, 15000));
            EXPECT_LT(cancel.seenAt, 2500);
            ASSERT_NE(c.window, nullptr);
            EXPECT_EQ(cancel.standsOn, c.window);
            EXPECT_TRUE(cancel.transientFor);
            EXPECT_TRUE(cancel.cancellable);
        }
        ASSERT_FALSE(boxes.texts.empty());
        EXPECT_EQ(boxes.texts.back(), c.message);
        EXPECT_EQ(VisibleWaitBox(), nullptr);
        boxes.texts.clear();
    }
    // The cut CREATE is looked up by the next command (its session ended), which sends
    // nothing else.
    newDatabase();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("the lists were read again"), std::string::npos) << boxes.texts[0];
    Sql("drop database if exists kv_made_in_a_cut_wait");
    w.reset();
}

// Open Connection against a stopped server, each way the user has: Enter on the node, the
// tree's menu and a click on the node. The login waits in the box (within 2.5 s, with
// Cancel), Cancel ends it with the plain message and the connection stays closed; once the
// server answers, the same way opens it.
TEST_F(LostServer, OpenConnectionToAStoppedServerWaitsInTheBox) {
    kvtest::TempXdg xdg;
    Boxes boxes;
    QTreeWidgetItem* conn = nullptr;
    TAdmServer* item = nullptr;
    auto w = MainWindow(conn, item);
    ASSERT_NE(conn, nullptr);
    ASSERT_NE(item, nullptr);
    QWidget* viewport = w->tvConns->viewport();
    const auto at = [&] { return w->tvConns->visualItemRect(conn).center(); };
    struct Way {
        const char* name;
        std::function<void()> open;
    };
    const Way ways[] = {
        {"Enter on the node",
         [&] {
             w->tvConns->setFocus();
             QTest::keyClick(w->tvConns, Qt::Key_Return);
         }},
        {"the tree's menu",
         [&] {
             QTest::mouseClick(viewport, Qt::RightButton, {}, at());
             ASSERT_TRUE(w->MenuConnection->isVisible());
             QAction* open = nullptr;
             for (QAction* a : w->MenuConnection->actions())
                 if (a->text() == QStringLiteral("&Open Connection")) open = a;
             ASSERT_NE(open, nullptr);
             QTest::mouseClick(w->MenuConnection, Qt::LeftButton, {}, w->MenuConnection->actionGeometry(open).center());
         }},
        {"a click on the node", [&] { QTest::mouseClick(viewport, Qt::LeftButton, {}, at()); }},
    };
    w->tvConns->setCurrentItem(conn);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_FALSE(item->GetConnected());
        boxes.texts.clear();
        {
            kvtest::FrozenServer frozen(server_->Pid());
            ASSERT_TRUE(frozen.Frozen());
            QElapsedTimer t;
            t.start();
            CancelWhenShown cancel(t, w.get(), QStringLiteral("main-window-open-connection-wait-box.png"));
            way.open();
            EXPECT_GE(cancel.seenAt, 0);
            EXPECT_LT(cancel.seenAt, 2500);
            EXPECT_TRUE(cancel.cancellable);
            EXPECT_NE(cancel.waiting.indexOf(QStringLiteral("CONNECT")), -1) << cancel.waiting.toStdString();
        }
        EXPECT_EQ(boxes.texts, std::vector<std::string>{TMySQLServer::ReadStoppedMessage(true)});
        EXPECT_FALSE(item->GetConnected());
        EXPECT_EQ(conn->childCount(), 0);

        way.open();
        EXPECT_EQ(boxes.texts.size(), 1u) << boxes.texts.back();
        EXPECT_TRUE(item->GetConnected());
        EXPECT_GT(conn->childCount(), 0);
        // Closed again (Escape on the node) for the next way.
        w->tvConns->setCurrentItem(conn);
        w->tvConns->setFocus();
        QTest::keyClick(w->tvConns, Qt::Key_Escape);
        QApplication::processEvents();
    }
}

// The commands of a closed connection that log in first (New Database, a Flush) wait in
// the box too: Cancel ends the login with the plain message, nothing is sent, and the
// connection stays closed with nothing listed.
TEST_F(LostServer, CommandsThatLogInFirstWaitInTheBox) {
    kvtest::TempXdg xdg;
    Boxes boxes;
    boxes.answer = [](TMsgBoxRequest& r) {
        if (r.Kind == TMsgBoxKind::InputText) r.Value = QStringLiteral("kv_made_in_the_wait");
        return TsDialogs::mrOK;
    };
    QTreeWidgetItem* conn = nullptr;
    TAdmServer* item = nullptr;
    auto w = MainWindow(conn, item);
    ASSERT_NE(conn, nullptr);
    ASSERT_NE(item, nullptr);
    QWidget* viewport = w->tvConns->viewport();
    // Right-click on the node, then the menu's entries one after another by mouse.
    const auto choose = [&](std::vector<QString> path) {
        QTest::mouseClick(viewport, Qt::RightButton, {}, w->tvConns->visualItemRect(conn).center());
        QMenu* menu = w->MenuConnection;
        for (const QString& text : path) {
            ASSERT_TRUE(menu && menu->isVisible()) << text.toStdString();
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions())
                if (a->text() == text) chosen = a;
            ASSERT_NE(chosen, nullptr) << text.toStdString();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
            menu = chosen->menu();
            if (menu) QTest::qWaitFor([menu] { return menu->isVisible(); }, 2000);
        }
    };
    const std::vector<QString> commands[] = {{QStringLiteral("&New Database")},
                                             {QStringLiteral("&Flush"), QStringLiteral("&Tables")}};
    for (const std::vector<QString>& path : commands) {
        SCOPED_TRACE(path.back().toStdString());
        ASSERT_FALSE(item->GetConnected());
        boxes.texts.clear();
        {
            kvtest::FrozenServer frozen(server_->Pid());
            ASSERT_TRUE(frozen.Frozen());
            QElapsedTimer t;
            t.start();
            CancelWhenShown cancel(t);
            choose(path);
            ASSERT_TRUE(QTest::qWaitFor([&] { return cancel.seenAt >= 0; }, 15000));
            EXPECT_LT(cancel.seenAt, 2500);
            EXPECT_TRUE(cancel.cancellable);
            EXPECT_NE(cancel.waiting.indexOf(QStringLiteral("CONNECT")), -1) << cancel.waiting.toStdString();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.empty(); }, 5000));
        EXPECT_EQ(boxes.texts.back(), TMySQLServer::ReadStoppedMessage(true));
        EXPECT_FALSE(item->GetConnected());
        EXPECT_EQ(conn->childCount(), 0);
    }
    EXPECT_EQ(Trimmed(Sql("select count(*) from information_schema.schemata where schema_name = 'kv_made_in_the_wait'")),
              "0");
}

}  // namespace
