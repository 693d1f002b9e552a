// Process mode against a real mariadbd with an option file of its own: start,
// the pid file as the sign of life, SIGTERM shutdown, a stale pid file.
#include <gtest/gtest.h>

#include <QTest>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TestServer.h"
#include "tests/tray/ServerFixture.h"
#include "tray/ServerControl.h"

namespace fs = std::filesystem;
using namespace brenwick;

namespace {

using kvtest::ReadAll;

// True when this process has no child at all (nothing was started).
bool NoChildren() {
    int st = 0;
    return waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ProcessMode, ExecutableTableAndPaths) {
    struct Case { int index; bool service, process; };
    const Case cases[] = {{0, true, true}, {1, true, true}, {2, true, true}, {3, false, true},
                          {4, false, true}, {-1, false, false}, {5, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(ExecutableSuits(c.index, true), c.service) << c.index;
        EXPECT_EQ(ExecutableSuits(c.index, false), c.process) << c.index;
    }
    TServerParam p;
    p.BaseDir = "/opt/my sql/bin";
    p.Server = 1;
    EXPECT_EQ(ServerExecutablePath(p), "/opt/my sql/bin/mariadbd");
    p.Server = 7;
    EXPECT_EQ(ServerExecutablePath(p), "/opt/my sql/bin/");

    setenv("BRENWICK_MODE", "service", 1);
    EXPECT_EQ(GetPlatformId(), 2);
    setenv("BRENWICK_MODE", "process", 1);
    EXPECT_EQ(GetPlatformId(), 1);
    unsetenv("BRENWICK_MODE");
}

TEST(ProcessMode, PidFileComesFromTheOptionFiles) {
    kvtest::TempDir t;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string shortHost = host;
    shortHost = shortHost.substr(0, shortHost.find('.'));
    fs::create_directories(t.File("conf.d"));
    std::ofstream(t.File("conf.d/20-b.cnf")) << "[mariadbd]\npid_file = \"/run/b q.pid\"  # quoted\n";
    std::ofstream(t.File("conf.d/10-a.cnf")) << "[server]\nloose-pid-file=/run/a.pid\n";
    std::ofstream(t.File("conf.d/ignored.txt")) << "[mysqld]\npid-file=/run/txt.pid\n";
    std::ofstream(t.File("client.cnf")) << "[client]\npid-file=/run/client.pid\n[mysqld]\ndatadir=/srv/db\n";
    struct Case { std::string text; std::string pid; };
    const std::vector<Case> cases = {
        {"", "/var/lib/mysql/" + shortHost + ".pid"},
        {"[mysqld]\ndatadir=/srv/db\n", "/srv/db/" + shortHost + ".pid"},
        {"[mysqld]\ndatadir=/srv/db\npid-file=run/x.pid\n", "/srv/db/run/x.pid"},
        {"[client]\npid-file=/run/c.pid\n[mariadb]\npid-file=/run/m.pid # note\n", "/run/m.pid"},
        {"!includedir " + t.File("conf.d") + "\n", "/run/b q.pid"},  // later file wins
        // datadir from the include; its [client] pid-file is not the server's.
        {"[mysqld]\npid-file=first.pid\n!include " + t.File("client.cnf") + "\n", "/srv/db/first.pid"},
        {"!include " + t.File("my.cnf") + "\n[mysqld]\npid-file=/x.pid\n", "/x.pid"},  // includes itself
    };
    for (const Case& c : cases) {
        std::ofstream(t.File("my.cnf")) << c.text;
        EXPECT_EQ(ServerPidFile(t.File("my.cnf")), c.pid) << c.text;
    }
    EXPECT_EQ(ServerPidFile(t.File("missing.cnf")), "/var/lib/mysql/" + shortHost + ".pid");
}

// Includes that are no option files are skipped and named, not read: a device
// would never end and a pipe would block every status check.
TEST(ProcessMode, IncludesOnlyRegularFilesAndTheErrorLog) {
    kvtest::TempDir t;
    ASSERT_EQ(mkfifo(t.File("fifo").c_str(), 0600), 0);
    {
        std::ofstream big(t.File("big.cnf"));
        big << "[mysqld]\npid-file=/big.pid\n" << std::string(MaxOptionFileBytes, '#') << "\n";
    }
    std::ofstream(t.File("my.cnf")) << "!include /dev/zero\n!include " << t.File("fifo") << "\n!include "
                                    << t.File("big.cnf") << "\n[mysqld]\npid-file=/x.pid\n";
    const TServerOptions o = ReadServerOptions(t.File("my.cnf"));
    EXPECT_EQ(o.PidFile, "/x.pid");
    EXPECT_EQ(o.Skipped, (std::vector<std::string>{"/dev/zero: not a regular file", t.File("fifo") + ": not a regular file",
                                                   t.File("big.cnf") + ": larger than an option file can be"}));
    EXPECT_EQ(o.Blocking, (std::vector<std::string>{"/dev/zero", t.File("fifo")}));  // the server would hang on them

    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string shortHost = host;
    shortHost = shortHost.substr(0, shortHost.find('.'));
    struct Case { const char* text; std::string log; };
    const Case cases[] = {
        {"[mysqld]\ndatadir=/srv/db\n", ""},  // standard error
        {"[mysqld]\ndatadir=/srv/db\nlog-error\n", "/srv/db/" + shortHost + ".err"},
        {"[mysqld]\ndatadir=/srv/db\nlog_error=e\n", "/srv/db/e.err"},
        {"[mysqld]\nlog-error=/var/log/m.log # own\n", "/var/log/m.log"},
    };
    for (const Case& c : cases) {
        std::ofstream(t.File("my.cnf")) << c.text;
        EXPECT_EQ(ServerErrorLog(t.File("my.cnf")), c.log) << c.text;
    }
}

class RealServer : public ::testing::Test {
protected:
    static inline kvtest::TempDir* dir = nullptr;
    static inline std::string cnf, err, admin, base;
    static inline int port = 0;

    static void SetUpTestSuite() {
        dir = new kvtest::TempDir;
        setenv("XDG_STATE_HOME", dir->File("state").c_str(), 1);  // the server's output log
        traytest::ServerFolder f;
        traytest::MakeServerFolder(*dir, &f);
        if (HasFatalFailure()) return;
        admin = f.admin;
        base = f.base;
        port = f.port;
        err = f.err;
        cnf = dir->File("my.cnf");
        std::ofstream(dir->File("server.cnf")) << f.options;
        std::ofstream(cnf) << "[client]\nport=1\n!include " << dir->File("server.cnf") << "\n";
    }
    static void TearDownTestSuite() {
        if (const pid_t pid = ReadPidFile(dir->File("data/server.pid")); IsServerProcessId(pid)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        delete dir;
        dir = nullptr;
    }
    TServerParam Params() const {
        TServerParam p;
        p.BaseDir = base;
        p.Server = 1;  // mariadbd
        p.OptionFile = cnf;
        return p;
    }
    bool Ping() const {
        std::string out;
        return kvtest::Run(admin + " --no-defaults --protocol=tcp -h127.0.0.1 -P" + std::to_string(port) +
                               " -uroot ping", &out) == 0;
    }
};

TEST_F(RealServer, NoExecutableNoProcess) {
    ASSERT_TRUE(NoChildren());
    TServerParam p = Params();
    for (int index : {-1, 7, 2 /* mysqld-debug: not installed here */}) {
        p.Server = index;
        if (index == 2 && access(ServerExecutablePath(p).c_str(), F_OK) == 0) continue;
        EXPECT_FALSE(StartServerProcess(p)) << index;
    }
    EXPECT_TRUE(NoChildren());
    EXPECT_FALSE(IsServerProcessRunning(Params()));
    EXPECT_FALSE(SignalServerShutdown(Params()));
}

TEST_F(RealServer, StartRunShutdownAndStalePidFile) {
    ASSERT_EQ(ServerPidFile(cnf), dir->File("data/server.pid"));
    ASSERT_TRUE(StartServerProcess(Params()));
    ASSERT_TRUE(QTest::qWaitFor([this] { return IsServerProcessRunning(Params()); }, 30000)) << ReadAll(err);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Ping(); }, 30000)) << ReadAll(err);

    // Whose server it is: the chosen program (or a server beside a wrapper script)
    // with this option file or this data folder.
    const pid_t pid0 = ReadPidFile(dir->File("data/server.pid"));
    std::ofstream(dir->File("other.cnf")) << "[mysqld]\ndatadir=" << dir->File("otherdata") << "\npid-file="
                                           << dir->File("data/server.pid") << "\n";
    std::ofstream(dir->File("samedata.cnf")) << "[mysqld]\ndatadir=" << dir->File("data") << "\n";
    struct Case { std::string program, optionFile; bool own; };
    const Case cases[] = {
        {base + "/mariadbd", cnf, true},
        {base + "/mysqld", cnf, fs::exists(base + "/mysqld")},  // a link to mariadbd on Debian
        {base + "/mysqld_safe", cnf, true},
        {"/usr/bin/sleep", cnf, false},
        {base + "/mariadbd", dir->File("other.cnf"), false},  // shares the pid file only
        {base + "/mariadbd", dir->File("samedata.cnf"), true},
        {base + "/mariadbd", DefaultOptionFile, false},  // it was given a file of its own
    };
    for (const Case& c : cases) EXPECT_EQ(IsOwnServerProcess(pid0, c.program, c.optionFile), c.own) << c.program << " " << c.optionFile;
    // Another option file whose pid file names this server: not ours, never signalled.
    TServerParam other = Params();
    other.OptionFile = dir->File("other.cnf");
    EXPECT_EQ(ServerProcessState(other).Foreign, pid0);
    EXPECT_FALSE(IsServerProcessRunning(other));
    EXPECT_FALSE(SignalServerShutdown(other));
    QTest::qWait(300);
    EXPECT_TRUE(Ping());

    EXPECT_TRUE(SignalServerShutdown(Params()));
    EXPECT_TRUE(QTest::qWaitFor([this] { return !IsServerProcessRunning(Params()); }, 30000));
    EXPECT_NE(ReadAll(err).find("Shutdown complete"), std::string::npos) << ReadAll(err);
    EXPECT_FALSE(SignalServerShutdown(Params()));

    // Killed hard: the pid file stays behind and names a dead process.
    ASSERT_TRUE(StartServerProcess(Params()));
    ASSERT_TRUE(QTest::qWaitFor([this] { return Ping(); }, 30000)) << ReadAll(err);
    const pid_t pid = ReadPidFile(dir->File("data/server.pid"));
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !IsServerProcessRunning(Params()); }, 10000));
    EXPECT_TRUE(fs::exists(dir->File("data/server.pid")));
    EXPECT_FALSE(SignalServerShutdown(Params()));

    // A stale pid file naming a live process that is no server: left alone.
    std::ofstream(dir->File("data/server.pid")) << getpid() << "\n";
    EXPECT_FALSE(IsServerProcessRunning(Params()));
    EXPECT_FALSE(SignalServerShutdown(Params()));
}

}  // namespace

// A server still starting has written no pid file yet: it counts as running, so a status
// check in between does not start a second one. The user's stop goes out only once the
// server greets a client: a socket or port that only takes connections into its queue is
// not enough (MariaDB's does so a moment before it is ready, and a SIGTERM then hangs it).
// The looks wait for nothing: the queue holds one connection of ours, however often it
// was looked at, and the greeting on it is seen by the next look. One that never answers
// is ended only by force, and only once it was asked to stop.
TEST(ProcessMode, StopOfAStartingServerWaitsForItsGreeting) {
    for (const bool overPort : {false, true}) {
        SCOPED_TRACE(overPort ? "port" : "socket");
        kvtest::TempDir t;
        kvtest::WriteExecutable(t.File("mariadbd"), "#!/bin/sh\nsleep 30\n");  // comm stays "mariadbd"
        const std::string sock = t.File("s.sock");
        const int port = traytest::FreePort();
        std::ofstream(t.File("my.cnf")) << "[mysqld]\npid-file=" << t.File("never.pid") << "\nsocket="
                                        << (overPort ? t.File("none/s.sock") : sock) << "\n"
                                        << (overPort ? "bind-address=127.0.0.1\nport=" + std::to_string(port)
                                                     : std::string("skip-networking"))
                                        << "\n";
        setenv("XDG_STATE_HOME", t.File("state").c_str(), 1);
        TServerParam p;
        p.BaseDir = t.Path();
        p.Server = 1;  // mariadbd
        p.OptionFile = t.File("my.cnf");
        ASSERT_FALSE(IsServerProcessRunning(p));
        ASSERT_TRUE(StartServerProcess(p));
        ASSERT_TRUE(QTest::qWaitFor([&] { return IsServerProcessRunning(p); }, 5000));
        EXPECT_FALSE(fs::exists(t.File("never.pid")));
        EXPECT_FALSE(ServerProcessState(p).Answers);
        EXPECT_FALSE(ForceServerEnd(p));  // nobody asked it to stop
        EXPECT_TRUE(SignalServerShutdown(p));
        EXPECT_TRUE(ServerStopOwed(p));

        // Listening, never accepting: connections wait in the queue.
        auto listener = overPort ? std::make_unique<traytest::Listener>(port)
                                 : std::make_unique<traytest::Listener>(sock);
        const int fd = listener->fd;
        for (int look = 0; look < 10; ++look) {
            const TServerProcessState st = ServerProcessState(p);
            EXPECT_GT(st.Own, 0);
            EXPECT_FALSE(st.Answers);
            EXPECT_TRUE(st.StopAsked);
            EXPECT_FALSE(st.StopSent);
            QTest::qWait(20);
        }
        ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0);
        const int held = accept(fd, nullptr, nullptr);
        ASSERT_GE(held, 0);
        EXPECT_LT(accept(fd, nullptr, nullptr), 0);  // one connection, not one per look
        // Greeted: the next look sends the stop, and the server ends.
        ASSERT_EQ(write(held, "\x0a", 1), 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !IsServerProcessRunning(p); }, 5000));
        close(held);
        listener.reset();

        // Never answers: the stop stays owed, and force ends it.
        ASSERT_TRUE(StartServerProcess(p));
        EXPECT_TRUE(SignalServerShutdown(p));
        QTest::qWait(300);
        const TServerProcessState st = ServerProcessState(p);
        EXPECT_TRUE(st.StopAsked && !st.StopSent);
        EXPECT_TRUE(IsServerProcessRunning(p));
        EXPECT_TRUE(ForceServerEnd(p));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !IsServerProcessRunning(p); }, 5000));
    }
}

// A server another program started that has written no pid file yet is found by its process
// (program and data folder), unless the caller asks for the pid file's word alone.
TEST(ProcessMode, ServerStartingElsewhereIsFoundByItsProcess) {
    kvtest::TempDir t;
    fs::create_directories(t.File("data"));
    fs::copy_file("/bin/sleep", t.File("mariadbd"));  // comm and exe say "mariadbd"
    fs::permissions(t.File("mariadbd"), fs::perms::owner_all);
    std::ofstream(t.File("my.cnf")) << "[mysqld]\ndatadir=" << t.File("data") << "\npid-file=" << t.File("never.pid")
                                    << "\n";
    TServerParam p;
    p.BaseDir = t.Path();
    p.Server = 1;  // mariadbd
    p.OptionFile = t.File("my.cnf");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(t.File("data").c_str()) == 0) execl(t.File("mariadbd").c_str(), "mariadbd", "30", nullptr);
        _exit(127);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return ServerProcessState(p).Own == pid; }, 5000));
    EXPECT_EQ(ServerProcessState(p, false).Own, 0);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(ServerProcessState(p).Own, 0);
}
