/*
 * Finds or starts the MariaDB servers that tests use, runs shell commands and SQL for them, and
 * runs chosen tests again in child processes on an X display. A server's folder is the shared
 * state: scripts/test-server.sh writes the port, socket and pid files into it, and FromDir, Start
 * and Pid read them back. An ExtraServer is started in its constructor and stopped in its
 * destructor; Stop and Start keep the folder and must be called in that order. FrozenServer relies
 * on Freeze to stop every thread of a process and on Go to send SIGCONT once.
 */
#include "tests/support/TestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <sstream>
#include <thread>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace kvtest {

namespace {

// Only the first line is read, and getline already drops its '\n'. Trailing CR and spaces are
// stripped, so "3307\r" gives "3307"; a missing file gives "".
std::string ReadFileTrimmed(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Each embedded quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') r += "'\\''";
        else r += c;
    }
    return r + "'";
}

ServerAddress FromDir(const std::string& dir) {
    ServerAddress a;
    a.dir = dir;
    a.host = "127.0.0.1";
    a.user = "root";
    std::string port = ReadFileTrimmed(dir + "/port");
    a.port = port.empty() ? 0 : std::atoi(port.c_str());
    a.socket = ReadFileTrimmed(dir + "/socket");
    return a;
}

}  // namespace

std::string SourceDir() {
    std::string s = Env("KELVANE_SOURCE_DIR");
    return s.empty() ? std::string(KV_SOURCE_DIR) : s;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

void WriteExecutable(const std::string& path, const std::string& text) {
    WriteAll(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// "2>&1" sends stderr into the same pipe, so output interleaves both streams. It is read in
// 4096-byte chunks until EOF and is filled even when the command fails. The result is -1 when
// popen fails or the command did not exit normally (for example, killed by a signal), else its
// exit code.
int Run(const std::string& commandLine, std::string* output) {
    std::string cmd = commandLine + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::array<char, 4096> buf;
    std::string out;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int status = pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Setting KELVANE_TEST_PORT selects the environment variables; otherwise the address comes from
// the fixture's folder.
ServerAddress MainServer() {
    ServerAddress a;
    if (!Env("KELVANE_TEST_PORT").empty()) {
        a.host = Env("KELVANE_TEST_HOST").empty() ? "127.0.0.1" : Env("KELVANE_TEST_HOST");
        a.port = std::atoi(Env("KELVANE_TEST_PORT").c_str());
        a.user = Env("KELVANE_TEST_USER").empty() ? "root" : Env("KELVANE_TEST_USER");
        a.password = Env("KELVANE_TEST_PASSWORD");
        a.socket = Env("KELVANE_TEST_SOCKET");
    } else {
        std::string dir = Env("KELVANE_TEST_SERVER_DIR");
        if (dir.empty()) dir = std::string(KV_BINARY_DIR) + "/test-server/main";
        a = FromDir(dir);
    }
    // With no port there is nothing to ping, so the empty address is returned at once. A failed
    // ping below also adds a failure but still returns the address.
    if (a.port <= 0) {
        ADD_FAILURE() << "no test server: run the tests through ctest (the fixture starts one) "
                         "or set KELVANE_TEST_PORT";
        return a;
    }
    std::string out;
    int rc = Run("mariadb-admin --no-defaults --protocol=tcp -h" + a.host + " -P" +
                     std::to_string(a.port) + " -u" + ShellQuote(a.user) +
                     (a.password.empty() ? "" : " -p" + ShellQuote(a.password)) + " ping",
                 &out);
    if (rc != 0) ADD_FAILURE() << "test server at " << a.host << ":" << a.port << " does not answer: " << out;
    return a;
}

// When the start fails, addr_.dir stays empty, so the destructor runs no stop. extraOptions go
// after " -- " unquoted, so several options can be passed as separate words.
ExtraServer::ExtraServer(const std::string& dir, const std::string& extraOptions) {
    std::string out;
    std::string cmd = ShellQuote(SourceDir() + "/scripts/test-server.sh") + " start " + ShellQuote(dir);
    if (!extraOptions.empty()) cmd += " -- " + extraOptions;
    int rc = Run(cmd, &out);
    if (rc != 0) {
        ADD_FAILURE() << "extra server did not start: " << out;
        return;
    }
    // The folder is made absolute so that Stop, Start and Pid name the same folder even if the
    // working directory changes.
    addr_ = FromDir(fs::absolute(dir).string());
    extraOptions_ = extraOptions;
}

// Unlike the destructor's stop, this stop sets TEST_SERVER_KEEP_DATA=1.
void ExtraServer::Stop() {
    Run("TEST_SERVER_KEEP_DATA=1 " + ShellQuote(SourceDir() + "/scripts/test-server.sh") + " stop " +
        ShellQuote(addr_.dir));
}

void ExtraServer::Start() {
    std::string out;
    std::string cmd = "TEST_SERVER_KEEP_DATA=1 " + ShellQuote(SourceDir() + "/scripts/test-server.sh") + " start " +
                      ShellQuote(addr_.dir);
    if (!extraOptions_.empty()) cmd += " -- " + extraOptions_;
    if (Run(cmd, &out) != 0) ADD_FAILURE() << "extra server did not start again: " << out;
    // The port file is read again after the restart. On a mismatch the test fails, but addr_ keeps
    // the old port.
    const ServerAddress again = FromDir(addr_.dir);
    if (again.port != addr_.port) ADD_FAILURE() << "the server came back on port " << again.port << ", not " << addr_.port;
}

// Gives 0 when the pid file is missing or unreadable, and Freeze rejects 0.
int ExtraServer::Pid() const {
    std::ifstream f(addr_.dir + "/pid");
    int pid = 0;
    f >> pid;
    return pid;
}

// Polls every 2 ms, for up to 5 s, until each thread's state in /proc is T or t. If the task
// folder cannot be read (for example, the process is gone), the loop ends and the function falls
// through to SIGCONT and false.
bool Freeze(int pid) {
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return false;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        bool all = true;
        std::error_code ec;
        for (const auto& t : fs::directory_iterator(tasks, ec)) {
            // The state follows the parenthesised command name: "pid (comm) S ...".
            const std::string stat = ReadAll(t.path().string() + "/stat");
            // The last ')' is used because the command name may itself contain ')'. In "42 (a) b)
            // T 1" the state is the character two past the last ')', which is 'T'.
            const auto close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size()) continue;  // thread gone
            const char state = stat[close + 2];
            if (state != 'T' && state != 't') all = false;
        }
        if (ec) break;
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Not stopped as asked: let go again, so no caller leaves a server half frozen.
    ::kill(pid, SIGCONT);
    return false;
}

// frozen_ is cleared here, so the destructor's call to Go sends no second SIGCONT.
void FrozenServer::Go() {
    if (frozen_) ::kill(pid_, SIGCONT);
    frozen_ = false;
}

ExtraServer::~ExtraServer() {
    if (!addr_.dir.empty())
        Run(ShellQuote(SourceDir() + "/scripts/test-server.sh") + " stop " + ShellQuote(addr_.dir));
}

// The SQL goes through a file redirected to stdin, so its quotes never pass through the shell. -N
// -B prints rows tab-separated with no header; a single value comes back as that value plus a
// newline, which std::stoi in Restart accepts.
std::string ClientSql(const ServerAddress& s, const std::string& sql, const std::string& database) {
    TempDir tmp;
    std::string file = tmp.File("q.sql");
    {
        std::ofstream f(file, std::ios::binary);
        f << sql;
    }
    std::string cmd = "mariadb --no-defaults --protocol=tcp -N -B -h" + s.host + " -P" + std::to_string(s.port) +
                      " -u" + ShellQuote(s.user) + (s.password.empty() ? "" : " -p" + ShellQuote(s.password)) +
                      (database.empty() ? "" : " " + ShellQuote(database)) + " < " + ShellQuote(file);
    std::string out;
    int rc = Run(cmd, &out);
    if (rc != 0) ADD_FAILURE() << "mariadb client failed (" << rc << ") for: " << sql << "\n" << out;
    return out;
}

// mkdtemp replaces the XXXXXX in place. If it fails, path_ keeps the template, and the
// destructor's remove_all ignores any error.
TempDir::TempDir() {
    std::string base = Env("TMPDIR").empty() ? "/tmp" : Env("TMPDIR");
    std::string templ = base + "/kvtest.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    char* p = mkdtemp(buf.data());
    path_ = p ? p : templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Records whether each variable was set at all, not only its value, so the destructor can unset a
// variable instead of leaving it set to "".
TempXdg::TempXdg() {
    hadConfig_ = std::getenv("XDG_CONFIG_HOME") != nullptr;
    hadData_ = std::getenv("XDG_DATA_HOME") != nullptr;
    oldConfig_ = Env("XDG_CONFIG_HOME");
    oldData_ = Env("XDG_DATA_HOME");
    fs::create_directories(ConfigHome());
    fs::create_directories(DataHome());
    setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
    setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
}

TempXdg::~TempXdg() {
    if (hadConfig_) setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
    if (hadData_) setenv("XDG_DATA_HOME", oldData_.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

}  // namespace kvtest

// The child is this same executable, restricted to filter. It gets 180 s before it is killed, and
// its stdout and stderr are merged into output.
int kvtest::RunOnXDisplay(const std::string& filter, std::string* output) {
    // -displayfd: the server picks a free display and says which once it accepts clients.
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(10000)) {
        *output = "Xvfb could not be started";
        return -1;
    }
    QByteArray display;
    QDeadlineTimer ready(30000);
    // Xvfb writes the display number followed by '\n' on fd 1. Reading stops at that newline, when
    // the 30 s run out, or when no more data comes.
    while (!display.endsWith('\n') && !ready.hasExpired() && xvfb.waitForReadyRead(int(ready.remainingTime())))
        display += xvfb.readAllStandardOutput();
    display = display.trimmed();
    if (display.isEmpty()) {
        *output = "Xvfb named no display";
        xvfb.kill();
        xvfb.waitForFinished(5000);
        return -1;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Xvfb prints only the number, so ':' is prefixed; for example, "5" becomes DISPLAY ":5".
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromStdString("--gtest_filter=" + filter), QStringLiteral("--gtest_also_run_disabled_tests")});
    const bool done = child.waitForFinished(180000);
    if (!done) {
        child.kill();
        child.waitForFinished(5000);
    }
    *output = child.readAll().toStdString();
    xvfb.terminate();
    if (!xvfb.waitForFinished(5000)) {
        xvfb.kill();
        xvfb.waitForFinished(5000);
    }
    // A child that timed out or crashed gives -1 rather than an exit code.
    return done && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

// xvfb-run -a picks a free display number, and openbox gets one second to start before the child
// runs. The program's path is passed as $0 to sh -c, so it needs no quoting inside the script.
// timeout sends TERM after kLimitSeconds and KILL 10 s later, and exits with status 124 for a
// command it timed out, which Run passes through.
int kvtest::RunWithWindowManager(const std::string& childVariable, const std::string& filter, std::string* output,
                                 const std::string& screen) {
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    // A child that hangs (a box nobody answers) is ended well before the test's own limit,
    // so that its output is shown with the failure.
    constexpr int kLimitSeconds = 480;
    const int status = Run("xvfb-run -a -s '-screen 0 " + screen + " -nolisten tcp' sh -c '"
                           "openbox --sm-disable >/dev/null 2>&1 & sleep 1; " +
                               childVariable + "=1 QT_QPA_PLATFORM=xcb timeout -k 10 " +
                               std::to_string(kLimitSeconds) + " \"$0\" --gtest_filter=" + filter +
                               " --gtest_also_run_disabled_tests' '" + program + "'",
                           output);
    if (status == 124 && output)
        *output += "\nThe child was ended: it had not finished within " + std::to_string(kLimitSeconds) + " s.";
    return status;
}
