// Server monitor against two real servers: process lists, End Process, variables and
// status columns per server, the registry it leaves, the refresh interval, and servers
// that stop answering or cannot be reached.
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include <QApplication>
#include <QCollator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "client/MySQLLibrary.h"
#include "client/MySQLServer.h"
#include "client/MemoryDataset.h"
#include "platform/UserPrompts.h"
#include "model/AdmServer.h"
#include "model/ProgramSettings.h"
#include "platform/Registry.h"
#include "widgets/DBGrid.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/SessionNumbers.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitBox.h"
#include "windows/RunningJobs.h"
#include "windows/ServerMonitorWindow.h"
#include "windows/ServerMonitorWorker.h"
#include "windows/ShellHooks.h"

namespace {

// Records every box and answers with answer.
struct Boxes {
    Boxes()
        : scope([this](TMsgBoxRequest& r) {
              texts.push_back(r.Text.toStdString());
              return answer;
          }) {}
    std::vector<std::string> texts;
    int answer = TsDialogs::mrOK;
    ScopedMsgBoxResponder scope;
};

// A client connection running one long statement, as another program would.
struct Sleeper {
    Sleeper(const kvtest::ServerAddress& a, const std::string& tag) : sql("select sleep(60) as " + tag) {
        proc.start("mariadb", {"--no-defaults", "--default-character-set=utf8mb4", "--protocol=tcp", "-h", QString::fromStdString(a.host), "-P",
                               QString::number(a.port), "-u", QString::fromStdString(a.user), "-e",
                               QString::fromStdString(sql)});
        proc.waitForStarted();
    }
    ~Sleeper() {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished();
        }
    }
    std::string sql;
    QProcess proc;
};

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

std::string Cell(TRxMemoryData* ds, std::int64_t row, const char* field) {
    return ds->RowText(row, *ds->FieldByName(field)).toStdString();
}

// The rows of one server whose Info is the given statement.
std::vector<std::int64_t> RowsOf(TRxMemoryData* ds, const std::string& server, const std::string& info) {
    std::vector<std::int64_t> out;
    for (std::int64_t r = 0; r < ds->ViewRowCount(); ++r)
        if (Cell(ds, r, "Server") == server && Cell(ds, r, "Info") == info) out.push_back(r);
    return out;
}

std::string RegistryDump(const std::string& configHome) {
    std::string out;
    kvtest::Run("sqlite3 -separator '|' " + configHome +
                    "/registry/HKEY_CURRENT_USER.db \"select k.name, v.name, v.type, v.data from vals v join keys k "
                    "on k.id = v.key_id join keys p on p.id = k.parent where k.name = 'ServerMonitor' or "
                    "p.name = 'ServerMonitor' order by k.name, v.seq\"",
                &out);
    return out;
}

class ServerMonitor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A plugin of its own gives B variables the main server lacks.
        extra_ = new kvtest::ExtraServer(dir_.Path() + "/b", "--plugin-load-add=simple_password_check");
    }
    static void TearDownTestSuite() {
        delete extra_;
        extra_ = nullptr;
    }

    void SetUp() override {
        InitializeSettings();
        a_ = kvtest::MainServer();
        b_ = extra_->Address();
        for (auto [name, addr] : {std::pair{"A", &a_}, std::pair{"B", &b_}}) {
            TAdmServer* s = servers_.Add();
            s->Name = name;
            kvtest::Configure(*s->Server(), *addr);
        }
        ShellHooks().Servers = [this] { return &servers_; };
    }
    void TearDown() override {
        // A test that stopped early leaves no window refreshing into the next one.
        for (QWidget* t : QApplication::topLevelWidgets())
            if (qobject_cast<TfrmSrvControl*>(t)) t->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ShellHooks() = TShellHooks{};
        FinalizeSettings();
    }

    TfrmSrvControl* Open() {
        auto* w = new TfrmSrvControl;
        w->FormCreate();
        w->show();
        return w;
    }
    static void Tick(TfrmSrvControl* w, const QString& name, bool on = true) {
        w->lstServers->findItems(name, Qt::MatchExactly).value(0)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    // Refreshes the process list until it shows a row of each server running each statement.
    static bool ListShows(TfrmSrvControl* w, const std::vector<std::pair<std::string, std::string>>& rows) {
        return WaitFor([&] {
            if (!w->Busy()) w->RefreshProcessList();
            for (const auto& [server, sql] : rows)
                if (RowsOf(w->mdsInfo, server, sql).empty()) return false;
            return true;
        }, 15000);
    }
    static bool Idle(TfrmSrvControl* w, int ms = 15000) {
        return WaitFor([w] { return !w->Busy(); }, ms);
    }
    // The user's pick of a process: a click on its row in the grid.
    static bool ChooseRow(TfrmSrvControl* w, std::int64_t row) {
        TRxDBGrid* g = w->grdData;
        const int r = static_cast<int>(row);
        g->scrollTo(g->model()->index(r, 0));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                          QPoint(g->columnViewportPosition(0) + 5, g->rowViewportPosition(r) + g->rowHeight(r) / 2));
        return w->mdsInfo->RecNo() == row + 1;
    }
    // The window with B alone ticked and no timer, its row running `sql` chosen; null where
    // the list never showed it.
    TfrmSrvControl* OpenOnRowOfB(const std::string& sql) {
        TfrmSrvControl* w = Open();
        if (w->chkRefresh->isChecked()) QTest::mouseClick(w->chkRefresh, Qt::LeftButton);
        Tick(w, "B");
        if (ListShows(w, {{"B", sql}}) && Idle(w) && ChooseRow(w, RowsOf(w->mdsInfo, "B", sql).at(0))) return w;
        Close(w);
        return nullptr;
    }
    static void Close(TfrmSrvControl* w) {
        w->close();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static inline kvtest::TempDir dir_;
    static inline kvtest::ExtraServer* extra_ = nullptr;
    kvtest::TempXdg xdg_;
    kvtest::ServerAddress a_, b_;
    TAdmServers servers_;
};

}  // namespace

TEST_F(ServerMonitor, ProcessListsAndEndProcessByNumber) {
    Boxes boxes;
    Sleeper onA(a_, "kvmon_a"), onB(b_, "kvmon_b");
    TfrmSrvControl* w = Open();
    EXPECT_FALSE(w->grdData->isVisible());
    EXPECT_TRUE(w->lblSelect[0]->isVisible());
    Tick(w, "A");
    Tick(w, "B");
    EXPECT_EQ(w->MonitoredServers(), (QStringList{"A", "B"}));
    TRxMemoryData* ds = w->mdsInfo;
    ASSERT_TRUE(ListShows(w, {{"B", onB.sql}, {"A", onA.sql}}));
    ASSERT_TRUE(Idle(w));
    EXPECT_TRUE(w->grdData->isVisible());
    EXPECT_EQ(ds->Tag(), TfrmSrvControl::kProcessListLayout);
    const std::int64_t row = RowsOf(ds, "B", onB.sql).at(0);
    const std::string id = Cell(ds, row, "Id");
    EXPECT_EQ(Cell(ds, row, "Command"), "Query");
    // Neither server lists the monitor's own connection, and rows of A come before B's.
    for (std::int64_t r = 0; r < ds->ViewRowCount(); ++r) {
        EXPECT_EQ(Cell(ds, r, "Info").find("processlist"), std::string::npos) << Cell(ds, r, "Server");
        if (r > 0 && Cell(ds, r - 1, "Server") == "B") {
            EXPECT_EQ(Cell(ds, r, "Server"), "B");
        }
    }

    // The time grows, and the chosen row stays current across refreshes.
    const int before = std::stoi(Cell(ds, row, "Time"));
    ASSERT_TRUE(ChooseRow(w, row));
    QTest::qWait(2100);
    w->RefreshProcessList();
    ASSERT_TRUE(Idle(w));
    const std::int64_t now = RowsOf(ds, "B", onB.sql).at(0);
    EXPECT_GT(std::stoi(Cell(ds, now, "Time")), before);
    EXPECT_EQ(ds->RecNo(), now + 1);
    EXPECT_EQ(w->ProcessAt().first, "B");
    EXPECT_EQ(std::to_string(w->ProcessAt().second), id);
    kvtest::SaveScreenshot(w, "server-monitor-processes.png");

    // Cancel leaves it; OK ends that connection only.
    boxes.answer = TsDialogs::mrCancel;
    w->cmdEndProcessClick();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "End process # " + id + " on server B ?");
    EXPECT_FALSE(w->Killing());
    QTest::qWait(500);
    EXPECT_EQ(onB.proc.state(), QProcess::Running);
    boxes.answer = TsDialogs::mrOK;
    w->cmdEndProcessClick();
    EXPECT_TRUE(WaitFor([&] { return !w->Killing(); }, 10000));
    ASSERT_TRUE(WaitFor([&] { return onB.proc.state() == QProcess::NotRunning; }, 10000));
    const std::string err = onB.proc.readAllStandardError().toStdString();
    EXPECT_TRUE(err.find("2013") != std::string::npos || err.find("1317") != std::string::npos) << err;
    EXPECT_EQ(onA.proc.state(), QProcess::Running);
    EXPECT_EQ(boxes.texts.size(), 2u);  // no error box

    // Untick both: the grid goes and the page asks for a server.
    Tick(w, "A", false);
    Tick(w, "B", false);
    EXPECT_FALSE(w->grdData->isVisible());
    EXPECT_TRUE(w->lblSelect[0]->isVisible());
    Close(w);
}

TEST_F(ServerMonitor, VariablesAndStatusHaveOneColumnPerServer) {
    Boxes boxes;
    TfrmSrvControl* w = Open();
    Tick(w, "B");
    Tick(w, "A");
    for (int page : {1, 2}) {
        w->JfPageControl1->setCurrentIndex(page);
        ASSERT_TRUE(Idle(w));
        TRxMemoryData* ds = w->mdsInfo;
        EXPECT_EQ(ds->Tag(), page == 1 ? TfrmSrvControl::kVariablesLayout : TfrmSrvControl::kStatusLayout);
        ASSERT_EQ(ds->FieldCount(), 3);
        EXPECT_EQ(ds->Fields()[1]->FieldName(), "B");  // in the order they were ticked
        EXPECT_EQ(ds->Fields()[2]->FieldName(), "A");
        ASSERT_GT(ds->ViewRowCount(), 100);
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        bool sorted = true, bothUptime = false, onlyB = false;
        for (std::int64_t r = 0; r < ds->ViewRowCount(); ++r) {
            const QString name = ds->RowText(r, *ds->FieldByName("Variable"));
            if (r > 0 && c.compare(ds->RowText(r - 1, *ds->FieldByName("Variable")), name) > 0) sorted = false;
            const std::string va = Cell(ds, r, "A"), vb = Cell(ds, r, "B");
            if (name.compare("uptime", Qt::CaseInsensitive) == 0) bothUptime = !va.empty() && !vb.empty();
            if (name.compare("simple_password_check_minimal_length", Qt::CaseInsensitive) == 0)
                onlyB = va.empty() && vb == "8";
        }
        EXPECT_TRUE(sorted);
        if (page == 1) {
            EXPECT_TRUE(onlyB);
            EXPECT_EQ(Cell(ds, 0, "A").empty(), false);
        } else {
            EXPECT_TRUE(bothUptime);
        }
        EXPECT_EQ(ds->RecNo(), 1);
        if (page == 1) kvtest::SaveScreenshot(w, "server-monitor-variables.png");
    }
    // End Process does nothing outside the process list.
    w->cmdEndProcessClick();
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(w->Killing());
    EXPECT_FALSE(w->tmrProcessList->isActive());
    Close(w);
}

TEST_F(ServerMonitor, EachConnectionsTextIsReadInItsOwnCodePage) {
    servers_[1]->Server()->SetCodepage(1251);
    Sleeper onA(a_, "`кот_a`"), onB(b_, "`кот_b`");
    TfrmSrvControl* w = Open();
    Tick(w, "A");
    Tick(w, "B");
    ASSERT_TRUE(ListShows(w, {{"B", onB.sql}, {"A", onA.sql}}));
    Close(w);
}

TEST_F(ServerMonitor, SettingsGoToTheRegistryAndComeBack) {
    {
        // No saved connection: the key is not made and refresh stays off.
        TAdmServers none;
        ShellHooks().Servers = [&none] { return &none; };
        TfrmSrvControl* w = Open();
        EXPECT_FALSE(w->chkRefresh->isChecked());
        EXPECT_FALSE(TRegistry().KeyExists("\\" + SettingsKey + "\\ServerMonitor"));
        w->SaveSettings();
        Close(w);
        ShellHooks().Servers = [this] { return &servers_; };
        TRegistry().DeleteKey("\\" + SettingsKey + "\\ServerMonitor");
    }
    {
        // First opening: the key appears empty, so automatic refresh starts at 5 seconds.
        TfrmSrvControl* w = Open();
        EXPECT_TRUE(w->chkRefresh->isChecked());
        EXPECT_EQ(w->txtSeconds->text(), "5");
        EXPECT_EQ(w->RefreshInterval(), 5000);
        Tick(w, "B");
        Tick(w, "A");
        ASSERT_TRUE(Idle(w));
        EXPECT_TRUE(w->tmrProcessList->isActive());
        w->grdData->ColumnByFieldName("Info")->SetWidth(321);
        w->JfPageControl1->setCurrentIndex(1);
        ASSERT_TRUE(Idle(w));
        EXPECT_FALSE(w->tmrProcessList->isActive());
        w->grdData->ColumnByFieldName("B")->SetWidth(77);
        w->JfPageControl1->setCurrentIndex(0);
        ASSERT_TRUE(Idle(w));
        w->txtSeconds->setText("7");
        w->txtSecondsExit();
        Close(w);
    }
    const std::string dump = RegistryDump(xdg_.ConfigHome());
    EXPECT_NE(dump.find("ServerMonitor|B|1|1\nServerMonitor|A|1|1\nServerMonitor|_autoRefresh|1|7\n"),
              std::string::npos) << dump;
    EXPECT_NE(dump.find("FPLCols|Info|1|321\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("FPLCols|Server|1|100\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("FVCols|B|1|77\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("FVCols|Variable|1|100\n"), std::string::npos) << dump;
    {
        TfrmSrvControl* w = Open();
        EXPECT_EQ(w->MonitoredServers(), (QStringList{"A", "B"}));  // collection order now
        EXPECT_TRUE(w->chkRefresh->isChecked());
        EXPECT_EQ(w->RefreshInterval(), 7000);
        EXPECT_EQ(w->grdData->ColumnByFieldName("Info")->Width(), 321);
        ASSERT_TRUE(Idle(w));
        w->chkRefresh->click();
        EXPECT_FALSE(w->tmrProcessList->isActive());
        w->JfPageControl1->setCurrentIndex(1);
        ASSERT_TRUE(Idle(w));
        EXPECT_EQ(w->grdData->ColumnByFieldName("B")->Width(), 77);
        Close(w);
    }
    EXPECT_NE(RegistryDump(xdg_.ConfigHome()).find("ServerMonitor|_autoRefresh|1|-1\n"), std::string::npos);
    {
        TfrmSrvControl* w = Open();
        EXPECT_FALSE(w->chkRefresh->isChecked());
        Close(w);
    }
}

TEST_F(ServerMonitor, RefreshInterval) {
    TfrmSrvControl* w = Open();
    Tick(w, "A");
    ASSERT_TRUE(Idle(w));
    struct Case {
        const char* text;
        int ms;
    } cases[] = {{"0", 0}, {"abc", 5000}, {"12", 12000}, {"-4", 0}, {"99999999999", 5000}};
    for (const Case& c : cases) {
        w->txtSeconds->setText(c.text);
        w->txtSecondsExit();
        EXPECT_EQ(w->RefreshInterval(), c.ms) << c.text;
        w->RefreshProcessList();
        ASSERT_TRUE(Idle(w));
        EXPECT_EQ(w->tmrProcessList->isActive(), c.ms > 0) << c.text;
    }
    // Esc puts back the interval in use.
    w->txtSeconds->setText("3");
    w->txtSecondsExit();
    w->txtSeconds->setText("oops");
    QTest::keyClick(w->txtSeconds, Qt::Key_Escape);
    EXPECT_EQ(w->txtSeconds->text(), "3");
    // The timer refreshes on its own.
    w->txtSeconds->setText("1");
    w->txtSecondsExit();
    w->RefreshProcessList();
    ASSERT_TRUE(Idle(w));
    const std::uint64_t rounds = w->Rounds();
    QTest::qWait(2600);
    EXPECT_GE(w->Rounds() - rounds, 2u);
    Close(w);
}

TEST_F(ServerMonitor, AServerThatStopsAnsweringNeverFreezesTheWindow) {
    Boxes boxes;
    // C: a saved connection where nothing listens.
    TAdmServer* c = servers_.Add();
    c->Name = "C";
    kvtest::ServerAddress nowhere = a_;
    nowhere.port = 1;
    kvtest::Configure(*c->Server(), nowhere);

    TfrmSrvControl* w = Open();
    Tick(w, "C");
    Tick(w, "A");
    ASSERT_TRUE(Idle(w));
    EXPECT_TRUE(w->Failures().contains("C"));
    EXPECT_FALSE(w->Failures().contains("A"));
    ASSERT_EQ(boxes.texts.size(), 1u);  // told once
    EXPECT_NE(boxes.texts[0].find("Can't connect"), std::string::npos) << boxes.texts[0];
    EXPECT_TRUE(w->lblFailures->isVisible());
    EXPECT_NE(w->lblFailures->text().indexOf("C: "), -1);
    kvtest::SaveScreenshot(w, "server-monitor-failure.png");
    w->RefreshProcessList();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(boxes.texts.size(), 1u);  // not again on the next refresh
    EXPECT_EQ(w->lstServers->findItems("C", Qt::MatchExactly)[0]->checkState(), Qt::Checked);
    Tick(w, "C", false);
    EXPECT_FALSE(w->lblFailures->isVisible());

    // B freezes (as a server behind a dead link would): the window keeps running and A
    // keeps coming while B's part of the round waits for its timeout.
    Tick(w, "B");
    ASSERT_TRUE(Idle(w));
    const pid_t pid = std::stoi(kvtest::ReadAll(b_.dir + "/pid"));
    ASSERT_TRUE(kvtest::Freeze(pid));
    Sleeper onA(a_, "kvmon_frozen");
    ASSERT_TRUE(WaitFor([&] { return onA.proc.state() == QProcess::Running; }, 5000));
    QTest::qWait(300);
    w->RefreshProcessList();
    QElapsedTimer t;
    t.start();
    qint64 last = 0, longest = 0, aShown = -1;
    while (w->Busy() && t.elapsed() < 40000) {
        QTest::qWait(20);
        longest = std::max(longest, t.elapsed() - last);
        last = t.elapsed();
        if (aShown < 0 && !RowsOf(w->mdsInfo, "A", onA.sql).empty()) aShown = t.elapsed();
    }
    ::kill(pid, SIGCONT);
    EXPECT_FALSE(w->Busy());
    EXPECT_GE(aShown, 0);
    EXPECT_LT(aShown, 3000);
    EXPECT_LT(longest, 1000);
    EXPECT_TRUE(w->Failures().contains("B"));
    for (std::int64_t r = 0; r < w->mdsInfo->ViewRowCount(); ++r) EXPECT_NE(Cell(w->mdsInfo, r, "Server"), "B");
    EXPECT_EQ(boxes.texts.size(), 2u);

    // B answers again: its rows and no failure come back.
    ASSERT_TRUE(WaitFor([&] {
        if (!w->Busy()) w->RefreshProcessList();
        return !w->Failures().contains("B");
    }, 30000));
    ASSERT_TRUE(Idle(w));
    EXPECT_FALSE(w->lblFailures->isVisible());
    Close(w);
}

// A command of the user's against a stopped server (End Process, a tick) waits behind the
// box (within 2.5 s, with Cancel); Cancel ends the worker's wait at once with one plain
// message, sends nothing, and the rows shown stay.
TEST_F(ServerMonitor, TheUsersCommandsOnAStoppedServerWaitInTheBox) {
    Boxes boxes;
    Sleeper onB(b_, "kvmon_box");
    TfrmSrvControl* w = OpenOnRowOfB(onB.sql);
    ASSERT_NE(w, nullptr);
    const std::string id = std::to_string(w->ProcessAt().second);
    const pid_t pid = std::stoi(kvtest::ReadAll(b_.dir + "/pid"));
    ASSERT_TRUE(kvtest::Freeze(pid));
    QElapsedTimer t;
    t.start();
    {
        kvtest::CancelWhenShown cancel(t, w, QStringLiteral("server-monitor-end-process-wait-box.png"));
        QTest::mouseClick(w->JfBitBtn1, Qt::LeftButton);
        EXPECT_GE(cancel.seenAt, 0);
        EXPECT_LT(cancel.seenAt, 2500);
        EXPECT_TRUE(cancel.cancellable);
        EXPECT_NE(cancel.waiting.indexOf(QStringLiteral("KILL")), -1) << cancel.waiting.toStdString();
    }
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(w->Killing());
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "End process # " + id + " on server B ?");
    EXPECT_EQ(boxes.texts[1], TMySQLServer::NotSentMessage(true));

    // A tick reads B again: that wait is cancelled too, and B's rows stay as they were.
    t.restart();
    {
        kvtest::CancelWhenShown cancel(t);
        Tick(w, "A");
        EXPECT_GE(cancel.seenAt, 0);
        EXPECT_LT(cancel.seenAt, 2500);
    }
    EXPECT_FALSE(w->Busy());
    ASSERT_EQ(boxes.texts.size(), 3u);
    EXPECT_EQ(boxes.texts[2], TMySQLServer::ReadStoppedMessage(true));
    EXPECT_FALSE(RowsOf(w->mdsInfo, "B", onB.sql).empty());
    EXPECT_FALSE(w->Failures().contains("B"));
    ::kill(pid, SIGCONT);
    QTest::qWait(300);
    EXPECT_EQ(onB.proc.state(), QProcess::Running);
    EXPECT_EQ(boxes.texts.size(), 3u);
    Close(w);
}

// End Process while the timer's refresh still waits for a stopped server: the kill waits
// behind it in the box, and Cancel ends both at once; the kill is told as cancelled, with
// nothing sent, never as a login the server did not answer.
TEST_F(ServerMonitor, ACancelledEndProcessQueuedBehindARefreshSendsNothing) {
    Boxes boxes;
    Sleeper onB(b_, "kvmon_queued");
    TfrmSrvControl* w = OpenOnRowOfB(onB.sql);
    ASSERT_NE(w, nullptr);
    const pid_t pid = std::stoi(kvtest::ReadAll(b_.dir + "/pid"));
    ASSERT_TRUE(kvtest::Freeze(pid));
    w->RefreshProcessList();
    QTest::qWait(200);
    ASSERT_TRUE(w->Busy());
    QElapsedTimer t;
    t.start();
    {
        kvtest::CancelWhenShown cancel(t);
        QTest::mouseClick(w->JfBitBtn1, Qt::LeftButton);
        EXPECT_GE(cancel.seenAt, 0);
    }
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(w->Killing());
    // One message for the Cancel: the kill sent nothing, the refresh read nothing.
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], TMySQLServer::NotSentMessage(true) + "\n\n" + TMySQLServer::ReadStoppedMessage(true));
    ::kill(pid, SIGCONT);
    QTest::qWait(300);
    EXPECT_EQ(onB.proc.state(), QProcess::Running);
    EXPECT_EQ(boxes.texts.size(), 2u);
    Close(w);
}

TEST_F(ServerMonitor, ClosingWhileAServerHangsDoesNotWait) {
    const pid_t pid = std::stoi(kvtest::ReadAll(b_.dir + "/pid"));
    TfrmSrvControl* w = Open();
    Tick(w, "B");
    ASSERT_TRUE(Idle(w));
    // The timer's refresh reads in the background, without a box.
    ASSERT_TRUE(kvtest::Freeze(pid));
    w->RefreshProcessList();
    QTest::qWait(200);
    EXPECT_TRUE(w->Busy());
    QElapsedTimer t;
    t.start();
    Close(w);
    EXPECT_LT(t.elapsed(), 1000);
    // The worker outlives its window as a running job until its call ends.
    EXPECT_EQ(RunningJobs(), 1);
    ::kill(pid, SIGCONT);
    EXPECT_TRUE(WaitFor([] { return RunningJobs() == 0; }, 30000));
}

// A process listed before the server restarted is not ended by its number, which another
// client may have been given since: the kill says why and sends nothing. Listed anew, the
// same number is ended; listed on a run that could not be read, it is not.
TEST_F(ServerMonitor, AProcessListedBeforeARestartIsNotEndedByItsNumber) {
    const TMonitorSource source{QStringLiteral("B"), std::make_shared<TMySQLServer>()};
    kvtest::Configure(*source.Settings, b_);
    TMySQLServer reader, killer;
    kvtest::UseNumbers(b_);
    const TMonitorResult before = TServerMonitorWorker::ReadServer(reader, source, TMonitorQuery::ProcessList);
    ASSERT_TRUE(before.Error.empty()) << before.Error;
    ASSERT_GT(before.Started, 0);
    const std::uint64_t id = before.OwnId;  // a number of that run, as a listed one is
    reader.Close();
    kvtest::Restart(*extra_);
    TMySQLServer other;
    kvtest::Configure(other, b_);
    MYSQL* holder = kvtest::TakeNumber(other, id);
    ASSERT_NE(holder, nullptr) << "number " << id << " was given out before the test could take it";
    const auto alive = [holder] { return MySQLFunctions().mysql_real_query(holder, "select 1", 8) == 0; };
    const auto drain = [holder] { MySQLFunctions().mysql_free_result(MySQLFunctions().mysql_store_result(holder)); };

    TMonitorKillResult r = TServerMonitorWorker::KillProcess(killer, source, id, before.Started);
    EXPECT_NE(r.Error.find("has restarted since the list was read"), std::string::npos) << r.Error;
    ASSERT_TRUE(alive());
    drain();
    r = TServerMonitorWorker::KillProcess(killer, source, id, 0);
    EXPECT_NE(r.Error.find("is not known"), std::string::npos) << r.Error;
    ASSERT_TRUE(alive());
    drain();

    const TMonitorResult again = TServerMonitorWorker::ReadServer(reader, source, TMonitorQuery::ProcessList);
    ASSERT_TRUE(again.Error.empty()) << again.Error;
    EXPECT_NE(std::find(again.Ids.begin(), again.Ids.end(), id), again.Ids.end());
    r = TServerMonitorWorker::KillProcess(killer, source, id, again.Started);
    EXPECT_TRUE(r.Error.empty()) << r.Error;
    EXPECT_TRUE(WaitFor([&] {
        const bool up = alive();
        if (up) drain();
        return !up;
    }, 5000));
    other.ReleaseConnection(holder);
}
