// Service mode against a fake systemctl that keeps the unit's state in files,
// with a temporary unit folder; units are checked by systemd-analyze verify.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/un.h>

#include "tests/support/TestServer.h"
#include "tests/tray/ServerFixture.h"
#include "tray/ServerControl.h"
#include "tray/ServiceManager.h"
#include "tray/TrayMessageBox.h"

namespace fs = std::filesystem;
using namespace brenwick;

namespace {

// The fake logs every call's full argument line, drops the options, and reads each state file with
// read -r into a variable named after it, falling back to the default given beside it; the unit
// counts as loaded only while its file sits in the unit folder, and onstart and onstop pick how a
// start or stop behaves.
const char* const FakeSystemctl = R"SH(#!/bin/bash
S="$STATE"; U="$UNITS"
echo "$*" >> "$S/calls"
args=()
for a in "$@"; do case "$a" in --no-ask-password|--|--property=*) ;; *) args+=("$a") ;; esac; done
cmd=${args[0]}; unit=${args[1]}
# State files read with builtins only: no process per value.
v() { local x="$2"; [ -f "$S/$1" ] && read -r x < "$S/$1"; printf -v "$1" '%s' "$x"; }
v active inactive; v enabled disabled; v result success; v status 0; v onstart ok; v onstop ok
loaded() { [ -f "$U/$unit" ]; }
case "$cmd" in
  show)
    if loaded; then echo LoadState=loaded; else echo LoadState=not-found; fi
    echo "ActiveState=$active"; echo SubState=dead
    echo "UnitFileState=$enabled"; echo "Result=$result"; echo "ExecMainStatus=$status" ;;
  start)
    loaded || { echo "Failed to start $unit: Unit $unit not found." >&2; exit 5; }
    case "$onstart" in
      ok) echo active > "$S/active" ;;
      fail-exec) echo failed > "$S/active"; echo exit-code > "$S/result"; echo 203 > "$S/status"
                 echo "Job for $unit failed because the control process exited with error code." >&2; exit 1 ;;
      denied) echo "Failed to start $unit: Access denied" >&2; exit 4 ;;
      exits) echo inactive > "$S/active" ;;
      hang) echo activating > "$S/active"; exec sleep 30 ;;
      # Type=simple: active at once; the server ends three seconds later, before it answers.
      dies) echo active > "$S/active"; echo 0 > "$S/status"; echo success > "$S/result"
            ( sleep 3; echo "[ERROR] mariadbd: unknown variable 'bogus-option-xyz=1'" >> "$S/error.log"
              # Replaced whole: a show running beside it never reads a file empty.
              for kv in result=exit-code status=1 active=failed; do
                echo "${kv#*=}" > "$S/${kv%%=*}.$$" && mv -f "$S/${kv%%=*}.$$" "$S/${kv%%=*}"; done ) >/dev/null 2>&1 </dev/null & ;;
    esac ;;
  stop) case "$onstop" in
      hang) echo deactivating > "$S/active"; exec sleep 30 ;;
      *) echo inactive > "$S/active" ;;
    esac ;;
  enable) echo enabled > "$S/enabled" ;;
  disable) echo disabled > "$S/enabled" ;;
  daemon-reload|reset-failed) ;;
  *) echo "Unknown command verb $cmd." >&2; exit 1 ;;
esac
)SH";

// Each test gets its own state and unit folders and a fake systemctl pointed at them; message
// boxes are recorded instead of shown, and the destructor puts back the responder, wait limit and
// journalctl path.
struct ServiceMode : ::testing::Test {
    kvtest::TempDir t;
    std::string state = t.File("state"), units = t.File("units");
    std::vector<QString> boxes;
    TMsgboxResponder old;
    // Read at member initialisation, before any test lowers it, so the destructor can restore it.
    int oldLimit = ServiceManager().WaitLimit();

    ServiceMode() {
        fs::create_directories(state);
        fs::create_directories(units);
        std::string script = FakeSystemctl;
        // Each quoted placeholder is eight characters long and becomes the folder in single
        // quotes.
        script.replace(script.find("\"$STATE\""), 8, "'" + state + "'");
        script.replace(script.find("\"$UNITS\""), 8, "'" + units + "'");
        // The unnamed stream closes at the end of the statement, so the script is complete on disk
        // before its permissions change and before ServiceManager runs it.
        std::ofstream(t.File("systemctl")) << script;
        fs::permissions(t.File("systemctl"), fs::perms::owner_all);
        ServiceManager().SetSystemctlPath(t.File("systemctl"));
        ServiceManager().SetUnitDir(units);
        // No journal here: a report quotes none.
        ServiceManager().SetJournalctlPath(t.File("no-journalctl"));
        // SetMsgboxResponder hands back the responder it replaces, kept in old; every request's
        // text is recorded and answered with mrOk, so no box waits for a click.
        old = SetMsgboxResponder([this](const TMsgboxRequest& r) {
            boxes.push_back(r.Text);
            return mrOk;
        });
    }
    ~ServiceMode() override {
        SetMsgboxResponder(old);
        ServiceManager().SetWaitLimit(oldLimit);
        ServiceManager().SetJournalctlPath("journalctl");
    }
    // Writes one line, replacing the file; the fake reads its first line.
    void Set(const std::string& name, const std::string& value) { std::ofstream(state + "/" + name) << value << "\n"; }
    // One line per fake invocation, with the options as passed, so checks can look for "--" before
    // the unit name.
    std::string Calls() {
        std::ifstream in(state + "/calls");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string Unit() const { return units + "/MySql.service"; }
    // An executable in a folder with a blank, for the unit to name.
    std::string Server() {
        // The blank in the folder name makes the unit's ExecStart quoting matter.
        const std::string dir = t.File("My Server/bin");
        fs::create_directories(dir);
        std::ofstream(dir + "/mariadbd") << "#!/bin/sh\nexit 0\n";
        fs::permissions(dir + "/mariadbd", fs::perms::owner_all);
        return dir + "/mariadbd";
    }
    // An ASSERT failure here returns only from this helper; the calling test runs on.
    void Installed() { ASSERT_TRUE(InstallServerService(Server())); }
};

using kvtest::ReadAll;

TEST_F(ServiceMode, InstallWritesAUnitSystemdAccepts) {
    EXPECT_FALSE(IsServerServiceInstalled());
    const std::string exe = Server();
    // The chosen option file goes to the server.
    ASSERT_TRUE(InstallServerService(exe, "/etc/my cnf/my.cnf"));
    EXPECT_TRUE(IsServerServiceInstalled());
    const std::string text = ReadAll(Unit());
    // The unit's first line is the marker; RemoveDeletesOnlyOurUnitAndDoesNotStopIt shows that a
    // unit without it is left alone.
    EXPECT_EQ(text.substr(0, text.find('\n')), TServiceManager::Marker);
    // Both the server path and the option file are quoted whole, blanks included, the option file
    // as --defaults-file.
    EXPECT_NE(text.find("ExecStart=\"" + exe + "\" \"--defaults-file=/etc/my cnf/my.cnf\"\n"), std::string::npos) << text;
    // User=mysql is written exactly when this host has a mysql account.
    EXPECT_EQ(text.find("User=mysql") != std::string::npos, getpwnam("mysql") != nullptr) << text;
    EXPECT_NE(Calls().find("daemon-reload"), std::string::npos);
    EXPECT_NE(Calls().find("enable -- MySql.service"), std::string::npos);

    std::string out;
    EXPECT_EQ(kvtest::Run("systemd-analyze verify '" + Unit() + "'", &out), 0) << out;

    // A unit file already in place makes a second install fail.
    EXPECT_FALSE(InstallServerService(exe));  // exists already
}

TEST_F(ServiceMode, InstallRefusesPathsAUnitCannotHold) {
    // A relative path, a double quote, a newline that would start another unit line, and a single
    // quote are each refused before any file is written.
    for (const std::string& exe : {std::string("relative/mariadbd"), std::string("/opt/a\"b/mariadbd"),
                                   std::string("/opt/a\nExecStartPre=/bin/evil"), std::string("/opt/it's/mariadbd")}) {
        EXPECT_FALSE(InstallServerService(exe)) << exe;
        EXPECT_FALSE(fs::exists(Unit())) << exe;
    }
    // A "%" is a specifier to systemd: doubled.
    EXPECT_NE(TServiceManager::UnitText("MySql", "/opt/100%/mariadbd", "").find("ExecStart=\"/opt/100%%/mariadbd\""),
              std::string::npos);
    // The option file is held to the same rules: it must be absolute and free of double quotes.
    EXPECT_EQ(InstallServerService("/usr/sbin/mariadbd", "relative/my.cnf"), false);
    EXPECT_EQ(InstallServerService("/usr/sbin/mariadbd", "/etc/a\"b.cnf"), false);
    EXPECT_FALSE(fs::exists(Unit()));
    // In the option file path "$" is doubled as well as "%", so systemd takes both literally.
    EXPECT_NE(TServiceManager::UnitText("MySql", "/usr/sbin/mariadbd", "", "/etc/$HOME/100%.cnf")
                  .find("ExecStart=\"/usr/sbin/mariadbd\" \"--defaults-file=/etc/$$HOME/100%%.cnf\"\n"),
              std::string::npos);
}

TEST_F(ServiceMode, RemoveDeletesOnlyOurUnitAndDoesNotStopIt) {
    // A unit written by hand, without the marker line, is not removed.
    std::ofstream(Unit()) << "[Service]\nExecStart=/usr/sbin/mariadbd\n";
    EXPECT_FALSE(RemoveServerService());
    EXPECT_TRUE(fs::exists(Unit()));
    fs::remove(Unit());

    Installed();
    Set("active", "active");
    ASSERT_TRUE(RemoveServerService());
    EXPECT_FALSE(fs::exists(Unit()));
    const std::string calls = Calls();
    EXPECT_NE(calls.find("disable -- MySql.service"), std::string::npos);
    // Removal disables the unit but never calls stop, even with it active.
    EXPECT_EQ(calls.find("stop"), std::string::npos);
    EXPECT_FALSE(RemoveServerService());  // gone
}

// The wait turns the event loop: a timer runs meanwhile.
TEST_F(ServiceMode, StartWaitsAtLeastASecondThenStopReturns) {
    Installed();
    QElapsedTimer t;
    t.start();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // Ticks during the start show the wait keeps the event loop running; the fake is active at
    // once, yet the start takes at least a second.
    timer.start(100);
    EXPECT_TRUE(StartServerService());
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(IsServerServiceRunning());
    EXPECT_TRUE(StopServerService());
    EXPECT_FALSE(IsServerServiceRunning());
    EXPECT_TRUE(boxes.empty());
    // Only operations 0, start, and 1, stop, appear in these tests; 2 fails without a box.
    EXPECT_FALSE(ControlServerService("MySql", 2));  // no such operation, nothing shown
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ServiceMode, FailuresShowTheirMessage) {
    struct Case {
        const char* name;
        bool installed;
        const char* active;
        const char* on;  // what systemctl does on this start or stop
        int operation;
        const char* detail;
    };
    const Case cases[] = {
        {"stop when stopped", true, "inactive", "ok", 1, "The service has not been started"},
        {"start when missing", false, "inactive", "ok", 0, "The specified service does not exist"},
        {"start when running", true, "active", "ok", 0, "An instance of the service is already running"},
        {"binary missing", true, "inactive", "fail-exec", 0, "The service binary file could not be found"},
        {"denied", true, "inactive", "denied", 0, "The specified handle was not opened with the necessary access"},
        {"stops again at once", true, "inactive", "exits", 0,
         "The service did not respond to the start request in a timely fashion"},
        {"never arrives", true, "inactive", "hang", 0,
         "The service did not respond to the start request in a timely fashion"},
        // Not reported as done, nor as an unknown failure.
        {"stop never arrives", true, "active", "hang", 1,
         "The service did not respond to the stop request in a timely fashion"},
    };
    // Lowered so the hang cases fail without sitting out the fake's 30-second sleep.
    ServiceManager().SetWaitLimit(2);
    for (const Case& c : cases) {
        // Removed first so the missing case finds no unit; Installed writes a fresh one.
        fs::remove(Unit());
        if (c.installed) Installed();
        Set("active", c.active);
        // Only the operation under test gets the case's behaviour; the other stays ok.
        Set("onstart", c.operation == 0 ? c.on : "ok");
        Set("onstop", c.operation == 1 ? c.on : "ok");
        boxes.clear();
        EXPECT_FALSE(ControlServerService("MySql", c.operation)) << c.name;
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        // The box text is a fixed prefix followed by the case's detail, one box per failure.
        EXPECT_EQ(boxes[0], QStringLiteral("Error trying to peform the specified action.\r\n\r\nError Message: ") +
                                QString::fromLatin1(c.detail))
            << c.name;
    }
}

// An active unit is not a started server: the start is done once the server answers
// on its socket or port, and a unit that ends before that is a failed start, told
// once with the lines its start added to the error log. What answered before the start
// is another server.
TEST_F(ServiceMode, StartIsDoneOnlyWhenTheServerAnswers) {
    Installed();
    const std::string sock = t.File("mysqld.sock"), err = state + "/error.log";
    const int port = traytest::FreePort();
    TServerParam p;
    // The option file names the socket, port and error log that the service state probes and the
    // failure report quotes.
    p.OptionFile = t.File("my.cnf");
    std::ofstream(p.OptionFile) << "[mysqld]\nsocket=" << sock << "\nport=" << port
                                << "\nbind-address=127.0.0.1\nlog-error=" << err << "\n";
    // This older line must not reach the report: only what the start appends is quoted.
    std::ofstream(err) << "[ERROR] a line of an earlier run\n";
    std::string report;

    // Another server answers on the socket all along; ours dies while starting.
    {
        // A listener already on the socket before the start does not count as our server
        // answering.
        const traytest::Listener other(sock);
        Set("onstart", "dies");
        // The fake reports active at once, so the start call itself succeeds.
        ASSERT_TRUE(StartServerService(p, &report)) << report;
        TServiceState st = ServerServiceState(p);
        EXPECT_TRUE(st.Running);
        EXPECT_FALSE(st.Up);
        // While the unit still runs there is no failure to take.
        EXPECT_FALSE(TakeStartFailure(p, &report));
        // Waits up to ten seconds for the fake's background job, which ends the unit three seconds
        // after the start.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ServerServiceState(p).Running; }, 10000));
        ASSERT_TRUE(TakeStartFailure(p, &report));
        // The fake's dying job sets status 1, which the report gives as its exit code; the log
        // part holds only the line that job added.
        EXPECT_EQ(report, "The MySQL Server service ended while starting (exit code 1).\n\nError log (" + err +
                              "):\n[ERROR] mariadbd: unknown variable 'bogus-option-xyz=1'");
        EXPECT_FALSE(TakeStartFailure(p, &report));  // told once
    }

    // Up once it answers, on the port here; its later end is no failed start.
    Set("onstart", "ok");
    ASSERT_TRUE(StartServerService(p, &report)) << report;
    // Active but not up until something listens on the configured port.
    EXPECT_FALSE(ServerServiceState(p).Up);
    {
        const traytest::Listener server(port);
        EXPECT_TRUE(ServerServiceState(p).Up);
    }
    // Having answered once, its failure afterwards is not reported as a failed start.
    Set("active", "failed");
    EXPECT_FALSE(ServerServiceState(p).Running);
    EXPECT_FALSE(TakeStartFailure(p, &report)) << report;

    // Stopped while starting: asked for, no failure.
    Set("active", "inactive");
    // A stop during the start counts as asked for, so no failure is kept.
    ASSERT_TRUE(StartServerService(p, &report)) << report;
    ASSERT_TRUE(StopServerService());
    EXPECT_FALSE(ServerServiceState(p).Running);
    EXPECT_FALSE(TakeStartFailure(p, &report)) << report;
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ServiceMode, UnreachableSystemctlAndBadNames) {
    boxes.clear();
    // A name with a blank is refused with one box.
    EXPECT_FALSE(ControlServerService("My Sql", 0));
    ServiceManager().SetSystemctlPath(t.File("no-such-systemctl"));
    // With systemctl missing, the two queries just return false without a box; only the start
    // shows Unknown Error, making two boxes in all.
    EXPECT_FALSE(IsServerServiceInstalled());
    EXPECT_FALSE(IsServerServiceRunning());
    EXPECT_FALSE(StartServerService());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0].endsWith("The specified service name is invalid"));
    EXPECT_TRUE(boxes[1].endsWith("Unknown Error"));
}

}  // namespace
