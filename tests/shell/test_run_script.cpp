// scripts/run.sh's demo server, with a stand-in in place of the Kelvane window: --demo makes
// it beside connections of one's own, its data outlives a lost or changed connection, a run
// leaves it running while another run still uses it, --demo-reset removes nothing unasked,
// and no root login without a password reaches a new demo.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "client/MySQLServer.h"
#include "model/AdmServer.h"
#include "shell/ConnectionProfiles.h"
#include "tests/shell/ShellFixture.h"

using namespace shelltest;

namespace {

std::string Tool() { return std::string(KV_BINARY_DIR) + "/app/kelvane-profile/kelvane-profile"; }

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A state folder, a stand-in for Kelvane and the environment of a run.
class DemoRun {
public:
    DemoRun() {
        kvtest::WriteExecutable(dir_.File("kelvane"), R"SH(#!/usr/bin/env bash
# Kelvane's stand-in: runs STANDIN_SQL on the demo server, then waits for STANDIN_WAIT.
state="$XDG_STATE_HOME/kelvane-demo"
echo "stand-in started" >>"$STANDIN_LOG"
if [ -n "${STANDIN_SQL:-}" ]; then
  MYSQL_PWD=$(cat "$state/root-password") mariadb --no-defaults --protocol=tcp -h127.0.0.1 \
    -P"$(cat "$state/port")" -uroot -N -e "$STANDIN_SQL" >>"$STANDIN_LOG" 2>&1
fi
if [ -n "${STANDIN_WAIT:-}" ]; then
  touch "$STANDIN_WAIT.started"
  while [ ! -e "$STANDIN_WAIT" ]; do sleep 0.2; done
fi
)SH");
    }
    ~DemoRun() { kvtest::Run("bash '" + kvtest::SourceDir() + "/scripts/test-server.sh' stop '" + State() + "'"); }

    std::string State() const { return dir_.Path() + "/state/kelvane-demo"; }
    std::string Log() const { return kvtest::ReadAll(dir_.File("standin.log")); }
    std::string Port() const {
        std::string p = kvtest::ReadAll(State() + "/port");
        while (!p.empty() && p.back() == '\n') p.pop_back();
        return p;
    }
    std::string Password() const {
        std::string p = kvtest::ReadAll(State() + "/root-password");
        while (!p.empty() && p.back() == '\n') p.pop_back();
        return p;
    }
    std::string Command(const std::string& args, const std::string& sql, const std::string& wait = "") const {
        return "cd '" + kvtest::SourceDir() + "' && XDG_STATE_HOME='" + dir_.Path() + "/state' KELVANE_RUN_NO_BUILD=1" +
               " KELVANE_BUILD_DIR='" + KV_BINARY_DIR + "' KELVANE_RUN_PROGRAM='" + dir_.File("kelvane") + "'" +
               " STANDIN_LOG='" + dir_.File("standin.log") + "' STANDIN_SQL=\"" + sql + "\"" +
               (wait.empty() ? "" : " STANDIN_WAIT='" + wait + "'") + " bash scripts/run.sh " + args + " </dev/null";
    }
    int Run(const std::string& args, const std::string& sql, std::string* out) const {
        return kvtest::Run(Command(args, sql), out);
    }
    bool ServerUp() const {
        std::string out;
        return kvtest::Run("mariadb-admin --no-defaults --protocol=tcp -h127.0.0.1 -P" + Port() +
                               " -uroot --password='" + Password() + "' ping",
                           &out) == 0;
    }
    std::string File(const std::string& name) const { return dir_.File(name); }

private:
    kvtest::TempDir dir_;
};

// The saved connection of that name as "host port user password", or "".
std::string Saved(const QString& name) {
    TAdmServers servers;
    LoadConnections(servers);
    for (TAdmServer* s : servers)
        if (s->Name == name)
            return s->Server()->Host() + " " + std::to_string(s->Server()->Port()) + " " + s->Server()->UserName() + " " +
                   s->Server()->Password();
    return {};
}

TEST(RunScript, DemoKeepsItsDataWhenItsConnectionIsGoneOrTaken) {
    kvtest::TempXdg xdg;
    DemoRun demo;
    std::string out;

    // First run beside a connection of one's own: --demo makes a new demo all the same, its
    // password kept where only its owner reads it.
    ASSERT_EQ(kvtest::Run("printf 'x\\n' | '" + Tool() + "' save 'shop' db.example.com 3306 bob", &out), 0) << out;
    ASSERT_EQ(demo.Run("--demo", "create table demo_shop.mine (v int); insert into demo_shop.mine values (42)", &out), 0)
        << out;
    EXPECT_EQ(Count(out, "Starting a demo server"), 1) << out;
    struct stat st{};
    ASSERT_EQ(stat((demo.State() + "/root-password").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(demo.State().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder of the socket and the password";
    EXPECT_EQ(Saved(QStringLiteral("shop")), "db.example.com 3306 bob x");
    EXPECT_EQ(Saved(QStringLiteral("Local demo")), "127.0.0.1 " + demo.Port() + " root " + demo.Password());
    EXPECT_FALSE(demo.ServerUp()) << "the run that started the demo stops it";

    // "Local demo" renamed to a connection of the user's (the connection dialog's rename).
    ASSERT_EQ(kvtest::Run("printf '%s\\n' '" + demo.Password() + "' | '" + Tool() + "' save 'my own' 127.0.0.1 " +
                              demo.Port() + " root && '" + Tool() + "' remove 'Local demo'",
                          &out),
              0)
        << out;
    ASSERT_EQ(demo.Run("", "select v from demo_shop.mine", &out), 0) << out;
    EXPECT_EQ(Count(out, "run.sh:"), 1) << out;
    EXPECT_EQ(Count(out, "\"Local demo\" was gone; saved it again"), 1) << out;
    EXPECT_EQ(Count(demo.Log(), "\n42\n"), 1) << demo.Log();
    EXPECT_EQ(Saved(QStringLiteral("Local demo")), "127.0.0.1 " + demo.Port() + " root " + demo.Password());
    EXPECT_EQ(Saved(QStringLiteral("my own")).rfind("127.0.0.1 ", 0), 0u);

    // A run with nothing changed says nothing of the connection.
    ASSERT_EQ(demo.Run("", "", &out), 0) << out;
    EXPECT_EQ(Count(out, "run.sh:"), 0) << out;

    // "Local demo" turned into a connection to another server: it is kept, the demo takes a
    // name of its own; --demo-reset then removes the demo's connection and no other.
    ASSERT_EQ(kvtest::Run("printf 'x\\n' | '" + Tool() + "' save 'Local demo' db.example.com 3306 bob", &out), 0) << out;
    ASSERT_EQ(demo.Run("", "select v + 1 from demo_shop.mine", &out), 0) << out;
    EXPECT_EQ(Count(out, "the demo (its data kept) is saved as \"Local demo (2)\""), 1) << out;
    EXPECT_EQ(Count(demo.Log(), "\n43\n"), 1) << demo.Log();
    EXPECT_EQ(Saved(QStringLiteral("Local demo")), "db.example.com 3306 bob x");
    EXPECT_EQ(Saved(QStringLiteral("Local demo (2)")), "127.0.0.1 " + demo.Port() + " root " + demo.Password());

    // A demo from before its password was kept, its connection gone: it gets a new password
    // at start-up and its connection back, with its data.
    const std::string oldPassword = demo.Password();
    ASSERT_EQ(kvtest::Run("rm '" + demo.State() + "/root-password' && '" + Tool() + "' remove 'Local demo (2)'", &out), 0);
    ASSERT_EQ(demo.Run("", "select v + 2 from demo_shop.mine", &out), 0) << out;
    EXPECT_EQ(Count(out, "was gone; saved it again"), 1) << out;
    EXPECT_EQ(Count(demo.Log(), "\n44\n"), 1) << demo.Log();
    EXPECT_NE(demo.Password(), oldPassword);
    EXPECT_EQ(Saved(QStringLiteral("Local demo (2)")), "127.0.0.1 " + demo.Port() + " root " + demo.Password());
    EXPECT_FALSE(kvtest::ReadAll(demo.State() + "/set-password.sql").size()) << "the password file of the start is gone";

    // Without a terminal to ask on, --demo-reset removes nothing unless told --yes.
    const std::string saved2 = Saved(QStringLiteral("Local demo (2)"));
    EXPECT_NE(demo.Run("--demo-reset", "", &out), 0) << out;
    EXPECT_EQ(Count(out, "only with --yes. Nothing removed."), 1) << out;
    EXPECT_EQ(Count(out, "built. Starting Kelvane."), 0) << out;
    EXPECT_TRUE(std::filesystem::exists(demo.State() + "/data/mysql"));
    EXPECT_EQ(Saved(QStringLiteral("Local demo (2)")), saved2);

    ASSERT_EQ(demo.Run("--demo-reset --yes", "", &out), 0) << out;
    EXPECT_FALSE(std::filesystem::exists(demo.State()));
    EXPECT_EQ(Saved(QStringLiteral("Local demo")), "db.example.com 3306 bob x");
    EXPECT_EQ(Saved(QStringLiteral("Local demo (2)")), "");
    EXPECT_EQ(Saved(QStringLiteral("my own")).rfind("127.0.0.1 ", 0), 0u);
}

// While a new demo starts, loads its data and runs, root without a password is refused on
// its TCP port (a loop tries that login from the moment the server process exists); then
// every run that uses the demo leaves it running while another one still does.
TEST(RunScript, NewDemoTakesNoRootWithoutPasswordAndOnlyItsLastRunStopsIt) {
    kvtest::TempXdg xdg;
    DemoRun demo;
    std::string out;
    // "Local demo" names a connection of one's own: the new demo takes "Local demo (2)".
    ASSERT_EQ(kvtest::Run("printf 'x\\n' | '" + Tool() + "' save 'Local demo' db.example.com 3306 bob", &out), 0) << out;

    kvtest::WriteExecutable(demo.File("probe"), R"SH(#!/usr/bin/env bash
# Runs the script $1 in the background; while it runs, tries root without a password on
# the port of the server whose data folder is $2.
bash "$1" >"$3" 2>&1 &
run=$!
ok=0 denied=0
while kill -0 "$run" 2>/dev/null; do
  port=
  for f in $(grep -l -a -F -- "--datadir=$2" /proc/[0-9]*/cmdline 2>/dev/null); do
    port=$(tr '\0' '\n' 2>/dev/null <"$f" | sed -n 's/^--port=//p')
    [ -z "$port" ] || break
  done
  [ -n "$port" ] || { sleep 0.05; continue; }
  if answer=$(mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot --connect-timeout=5 -N \
      -e 'select 1' 2>&1); then
    ok=$((ok + 1))
  else
    case "$answer" in *"Access denied"*) denied=$((denied + 1)) ;; esac
  fi
done
wait "$run"
echo "run=$? ok=$ok denied=$denied"
)SH");
    kvtest::WriteAll(demo.File("run-demo"), demo.Command("--demo", "select count(*) > 0 from demo_shop.orders"));
    ASSERT_EQ(kvtest::Run("'" + demo.File("probe") + "' '" + demo.File("run-demo") + "' '" + demo.State() + "/data' '" +
                              demo.File("run.out") + "'",
                          &out),
              0)
        << out;
    const std::string run = kvtest::ReadAll(demo.File("run.out"));
    EXPECT_EQ(Count(out, "run=0 ok=0 denied="), 1) << out << run;
    EXPECT_EQ(Count(out, "denied=0"), 0) << "the loop never reached the server: " << out << run;
    EXPECT_EQ(Count(demo.Log(), "\n1\n"), 1) << demo.Log();
    EXPECT_EQ(Count(run, "\"Local demo\" names a connection of your own (kept); the demo is saved as \"Local demo (2)\""), 1)
        << run;
    EXPECT_EQ(Saved(QStringLiteral("Local demo")), "db.example.com 3306 bob x");
    EXPECT_EQ(Saved(QStringLiteral("Local demo (2)")), "127.0.0.1 " + demo.Port() + " root " + demo.Password());
    EXPECT_FALSE(demo.ServerUp()) << "a run alone using the demo stops it on exit";

    // The first run's Kelvane stays open until released.
    const std::string release = demo.File("release");
    ASSERT_EQ(kvtest::Run("(" + demo.Command("", "", release) + " >'" + demo.File("first.out") + "' 2>&1 &)"), 0);
    for (int i = 0; i < 1200 && !std::filesystem::exists(release + ".started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(demo.ServerUp()) << kvtest::ReadAll(demo.File("first.out"));
    const std::string pid = kvtest::ReadAll(demo.State() + "/pid");

    ASSERT_EQ(demo.Run("", "select count(*) > 0 from demo_shop.customers", &out), 0) << out;
    EXPECT_EQ(Count(out, "already runs"), 1) << out;
    EXPECT_EQ(Count(demo.Log(), "\n1\n"), 2) << demo.Log();
    EXPECT_TRUE(demo.ServerUp()) << "the second run stopped a server it did not start";
    EXPECT_EQ(kvtest::ReadAll(demo.State() + "/pid"), pid);

    // The server went down under the first run's Kelvane: a third run starts it again and,
    // the first run still using it, leaves it running when it exits.
    ASSERT_EQ(kvtest::Run("TEST_SERVER_KEEP_DATA=1 bash '" + kvtest::SourceDir() + "/scripts/test-server.sh' stop '" +
                          demo.State() + "'"),
              0);
    ASSERT_FALSE(demo.ServerUp());
    ASSERT_EQ(demo.Run("", "select count(*) > 0 from demo_shop.products", &out), 0) << out;
    EXPECT_EQ(Count(out, "already runs"), 0) << out;
    EXPECT_EQ(Count(demo.Log(), "\n1\n"), 3) << demo.Log();
    EXPECT_TRUE(demo.ServerUp()) << "the run that started the demo again stopped it under the first run's Kelvane";

    // Nor does a reset remove it while the first run uses it.
    EXPECT_NE(demo.Run("--demo-reset --yes", "", &out), 0) << out;
    EXPECT_EQ(Count(out, "another run.sh still uses the demo server"), 1) << out;
    EXPECT_TRUE(demo.ServerUp());

    kvtest::WriteAll(release, "");
    for (int i = 0; i < 600 && demo.ServerUp(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(demo.ServerUp()) << "the last run using the demo stops it when its Kelvane ends";
}

}  // namespace
