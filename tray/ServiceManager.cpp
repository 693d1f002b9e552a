/*
 * Drives systemd through the systemctl and journalctl programs for one service unit: reading its
 * state, starting or stopping it, reading its journal, and writing or deleting its unit file.
 * Status, Journal, Control, Install and Remove check the name with IsValidServiceName before
 * anything else, and each program run waits with the event loop turning and is killed past its
 * bound. Control reads Status before and during its start or stop job and maps unit states and
 * systemctl's error text to se codes. Install writes a unit whose first line is Marker, and Remove
 * deletes only a file beginning with it.
 */
#include "tray/ServiceManager.h"

#include <QProcess>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tray/EventLoopWait.h"

namespace brenwick {

namespace {

QStringList ToQt(const std::vector<std::string>& args) {
    QStringList l;
    for (const auto& a : args) l << QString::fromStdString(a);
    return l;
}

bool Contains(const std::string& hay, const char* needle) {
    // Case-insensitive, so "Access denied" and "access denied" both match.
    return QString::fromStdString(hay).contains(QLatin1String(needle), Qt::CaseInsensitive);
}

// What systemctl said when a start or stop was refused.
int ErrorFromText(const std::string& err) {
    // The first match wins: a message holding both "permission denied" and "not found" gives
    // seAccessDenied.
    if (Contains(err, "access denied") || Contains(err, "authentication") || Contains(err, "permission denied") ||
        Contains(err, "not permitted"))
        return seAccessDenied;
    if (Contains(err, "masked")) return seDisabled;
    if (Contains(err, "not found") || Contains(err, "not loaded") || Contains(err, "does not exist")) return seNotFound;
    if (Contains(err, "dependency")) return seDependency;
    if (Contains(err, "timeout") || Contains(err, "timed out")) return seTimeout;
    return seUnknown;
}

// Why a unit that was being started has failed.
int ErrorFromStatus(const TUnitStatus& st) {
    if (st.ExecMainStatus == 203 || st.Result == "exec") return seBinaryMissing;  // 203: EXIT_EXEC
    if (st.Result == "timeout") return seTimeout;
    return seUnknown;
}

bool Stopped(const TUnitStatus& st) { return st.ActiveState == "inactive" || st.ActiveState == "failed"; }
bool Running(const TUnitStatus& st) { return st.ActiveState == "active" || st.ActiveState == "reloading"; }

// Waits for p with the event loop turning, and kills it past timeoutMs. True when it
// ended by itself. systemd or the journal may take long to answer, and the tray answers
// meanwhile.
bool AwaitProcess(QProcess& p, int timeoutMs) {
    // waitForFinished(0) lets QProcess notice an end that has come without blocking the wait.
    const auto ended = [&p] { return p.state() == QProcess::NotRunning || p.waitForFinished(0); };
    if (WaitWithEventLoop(ended, timeoutMs, static_cast<pid_t>(p.processId()), 50)) return true;
    // Past the bound the process is killed and given up to 2 seconds more to end.
    p.kill();
    p.waitForFinished(2000);
    return false;
}

std::string FirstLine(const std::string& path) {
    // Empty when the file is missing or unreadable.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

TServiceManager::TServiceManager() {
    // An unset or empty variable keeps the built-in program path or unit folder.
    if (const char* s = std::getenv("BRENWICK_SYSTEMCTL"); s && *s) systemctl_ = s;
    if (const char* j = std::getenv("BRENWICK_JOURNALCTL"); j && *j) journalctl_ = j;
    if (const char* d = std::getenv("BRENWICK_UNIT_DIR"); d && *d) unitDir_ = d;
}

bool TServiceManager::IsValidServiceName(const std::string& serviceName) {
    // Letters, digits and ":_.-@" only, at most 200 characters: "mariadb@1" passes, "my db" or a
    // name with "/" does not, so a name can never reach a path outside unitDir_.
    if (serviceName.empty() || serviceName.size() > 200) return false;
    for (unsigned char c : serviceName)
        if (!std::isalnum(c) && c != ':' && c != '_' && c != '.' && c != '-' && c != '@') return false;
    return true;
}

std::string TServiceManager::UnitFilePath(const std::string& serviceName) const {
    return unitDir_ + "/" + UnitName(serviceName);
}

int TServiceManager::Systemctl(const std::vector<std::string>& args, std::string* out, std::string* err,
                               int timeoutMs) const {
    QProcess p;
    p.setProgram(QString::fromStdString(systemctl_));
    p.setArguments(ToQt(args));
    p.start(QIODevice::ReadOnly);
    // -1 when systemctl does not start within 10 seconds, outlasts timeoutMs or crashes; otherwise
    // its exit code.
    if (!p.waitForStarted(10000) || !AwaitProcess(p, timeoutMs)) return -1;
    if (out) *out = p.readAllStandardOutput().toStdString();
    if (err) *err = p.readAllStandardError().toStdString();
    if (p.exitStatus() != QProcess::NormalExit) return -1;
    return p.exitCode();
}

TUnitStatus TServiceManager::Status(const std::string& serviceName) const {
    TUnitStatus st;
    if (!IsValidServiceName(serviceName)) return st;
    std::string out;
    // "--" keeps a unit name that begins with '-' (which the name check allows) from being read as
    // an option.
    if (Systemctl({"show", "--property=LoadState,ActiveState,SubState,UnitFileState,Result,ExecMainStatus,MainPID", "--",
                   UnitName(serviceName)},
                  &out) != 0)
        return st;
    // Each "key=value" line fills its field; unknown keys and lines without '=' are skipped, and
    // atoi gives 0 for a value that is no number.
    for (const QString& line : QString::fromStdString(out).split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        const std::string value = line.mid(eq + 1).trimmed().toStdString();
        if (key == QLatin1String("LoadState")) st.LoadState = value;
        else if (key == QLatin1String("ActiveState")) st.ActiveState = value;
        else if (key == QLatin1String("SubState")) st.SubState = value;
        else if (key == QLatin1String("UnitFileState")) st.UnitFileState = value;
        else if (key == QLatin1String("Result")) st.Result = value;
        else if (key == QLatin1String("ExecMainStatus")) st.ExecMainStatus = std::atoi(value.c_str());
        else if (key == QLatin1String("MainPID")) st.MainPID = std::atoi(value.c_str());
    }
    // Ok only when systemctl answered with a LoadState at all.
    st.Ok = !st.LoadState.empty();
    return st;
}

std::string TServiceManager::JournalCommand(const std::string& serviceName, const std::string& since, int lines) {
    // A command line for the user to run by hand; since is wrapped in double quotes as given.
    return "journalctl -u " + UnitName(serviceName) + " -n " + std::to_string(lines) + " --since \"" + since + "\"";
}

std::string TServiceManager::Journal(const std::string& serviceName, const std::string& since, int lines) const {
    if (!IsValidServiceName(serviceName)) return {};
    QProcess p;
    p.setProgram(QString::fromStdString(journalctl_));
    p.setArguments(ToQt({"-u", UnitName(serviceName), "-n", std::to_string(lines), "--since", since, "--no-pager",
                         "-q"}));
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(5000) || !AwaitProcess(p, 10000)) return {};
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    // Its notes ("-- No entries --", "-- Boot ... --") are no lines of the unit.
    std::string text;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // Blank lines are dropped along with the notes.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1String("-- "))) continue;
        text += line.toStdString() + "\n";
    }
    // Drops the newline after the last line.
    if (!text.empty()) text.pop_back();
    return text;
}

int TServiceManager::Control(const std::string& serviceName, int operation) const {
    // 0 starts the unit, 1 stops it.
    if (operation != 0 && operation != 1) return seUnknown;
    if (!IsValidServiceName(serviceName)) return seInvalidName;
    const std::string unit = UnitName(serviceName);
    const TUnitStatus before = Status(serviceName);
    if (!before.Ok) return seUnknown;
    if (before.LoadState == "not-found") return seNotFound;
    if (before.LoadState == "masked") return seDisabled;
    // A start is refused while the unit is in any state but inactive or failed, "activating"
    // included.
    if (operation == 0 && !Stopped(before)) return seAlreadyRunning;
    if (operation == 1 && Stopped(before)) return seNotStarted;
    // A failure left from an earlier run must not be taken for this start's outcome.
    if (operation == 0 && before.ActiveState == "failed") Systemctl({"reset-failed", "--", unit});

    // systemctl waits for its job; we do not wait for systemctl but look at the unit
    // once a second, with the event loop turning, so a start or stop that hangs ends at
    // the bound and the tray answers meanwhile.
    QProcess job;
    job.setProgram(QString::fromStdString(systemctl_));
    job.setArguments(ToQt({"--no-ask-password", operation == 0 ? "start" : "stop", "--", unit}));
    job.start(QIODevice::ReadOnly);
    if (!job.waitForStarted(10000)) return seUnknown;
    // Each turn first waits a second, then checks; success is checked first, so a unit that came
    // up counts even if systemctl reports an error at the same time.
    for (int second = 1;; ++second) {
        WaitWithEventLoop([] { return false; }, 1000, 0, 1000);
        const bool jobDone = job.state() == QProcess::NotRunning || job.waitForFinished(0);
        const TUnitStatus st = Status(serviceName);
        if (st.Ok && (operation == 0 ? Running(st) : Stopped(st))) return seOk;
        // Only a start can fail this way; its reason comes from the unit's Result and exit status.
        if (operation == 0 && st.ActiveState == "failed") return ErrorFromStatus(st);
        if (jobDone && (job.exitStatus() != QProcess::NormalExit || job.exitCode() != 0)) {
            const int e = ErrorFromText(job.readAllStandardError().toStdString());
            // For a start whose error text is not recognized, the unit's own result gives the
            // reason.
            return e == seUnknown && operation == 0 ? ErrorFromStatus(st) : e;
        }
        // The start job is over, yet the unit is down again: it will not arrive.
        if (jobDone && operation == 0 && st.ActiveState == "inactive") return seTimeout;
        // Bounded at waitLimit_ checks of about a second each; the job is killed only when it is
        // still running.
        if (second >= waitLimit_) {
            if (!jobDone) {
                job.kill();
                job.waitForFinished(2000);
            }
            return operation == 0 ? seTimeout : seStopTimeout;
        }
    }
}

namespace {

// One quoted word of an ExecStart line, or empty when systemd could not take it.
std::string UnitWord(const std::string& word, bool argument) {
    std::string quoted = "\"";
    for (unsigned char c : word) {
        // systemd refuses these in an executable name however they are escaped.
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') return {};
        // "a%b" becomes "a%%b" inside the quotes.
        if (c == '%') quoted += '%';                // specifier escape
        if (c == '$' && argument) quoted += '$';    // no variable expansion
        quoted += static_cast<char>(c);
    }
    return quoted + '"';
}

}  // namespace

std::string TServiceManager::UnitText(const std::string& serviceName, const std::string& executable,
                                      const std::string& user, const std::string& optionFile) {
    // Only an absolute executable path is taken; otherwise no unit text is made.
    if (executable.empty() || executable[0] != '/') return {};
    std::string command = UnitWord(executable, false);
    if (command.empty()) return {};
    // The server reads the chosen option file, not only the system's.
    if (!optionFile.empty()) {
        // The option file must be an absolute path too.
        if (optionFile[0] != '/') return {};
        const std::string arg = UnitWord("--defaults-file=" + optionFile, true);
        if (arg.empty()) return {};
        command += " " + arg;
    }
    std::string t;
    t += Marker;
    // Marker is the first line, which Remove later checks before deleting the file.
    t += "\n[Unit]\nDescription=" + serviceName + "\nAfter=network.target\n\n";
    t += "[Service]\nType=simple\nExecStart=" + command + "\n";
    // With no user the User line is left out and systemd runs the service as root.
    if (!user.empty()) t += "User=" + user + "\n";
    t += "\n[Install]\nWantedBy=multi-user.target\n";
    return t;
}

bool TServiceManager::Install(const std::string& serviceName, const std::string& executable,
                              const std::string& optionFile) const {
    if (!IsValidServiceName(serviceName)) return false;
    // Runs the server as mysql when that account exists.
    const std::string user = getpwnam("mysql") ? "mysql" : "";
    const std::string text = UnitText(serviceName, executable, user, optionFile);
    if (text.empty()) return false;
    const std::string path = UnitFilePath(serviceName);
    struct stat sb {};
    // Any entry at the path, even a dangling link, refuses the install.
    if (::lstat(path.c_str(), &sb) == 0) return false;
    const TUnitStatus st = Status(serviceName);
    if (!st.Ok || st.LoadState != "not-found") return false;  // exists elsewhere, or systemd unreachable

    // Written aside and linked in place: never half a unit, never over another one.
    std::string tmp = unitDir_ + "/.brenwick-XXXXXX";
    // Made in the unit folder itself, so the link below stays within one file system.
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    // 0644 lets systemd and other users read the unit.
    bool ok = ::fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A write cut short by a signal is tried again; any other failure or a zero-byte write
        // ends the loop with ok false.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // Synced before linking, so the linked name never shows a unit whose content has not reached
    // the disk.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // link fails when the path already exists, so a unit appearing meanwhile is never overwritten.
    ok = ok && ::link(tmp.c_str(), path.c_str()) == 0;
    ::unlink(tmp.c_str());
    if (!ok) return false;

    const std::string unit = UnitName(serviceName);
    // When reload or enable fails, the unit file is removed and systemd reloaded again so it no
    // longer sees the unit.
    if (Systemctl({"--no-ask-password", "daemon-reload"}) != 0 ||
        Systemctl({"--no-ask-password", "enable", "--", unit}) != 0) {
        ::unlink(path.c_str());
        Systemctl({"--no-ask-password", "daemon-reload"});
        return false;
    }
    return true;
}

bool TServiceManager::Remove(const std::string& serviceName) const {
    if (!IsValidServiceName(serviceName)) return false;
    const std::string path = UnitFilePath(serviceName);
    // A missing file gives an empty first line, so it is refused here too.
    if (FirstLine(path) != Marker) return false;  // not ours: leave it alone
    // Disabled before the file goes; a failed disable leaves the file in place.
    if (Systemctl({"--no-ask-password", "disable", "--", UnitName(serviceName)}) != 0) return false;
    if (::unlink(path.c_str()) != 0) return false;
    // The reload's result does not change the answer: the unit is already gone.
    Systemctl({"--no-ask-password", "daemon-reload"});
    return true;
}

TServiceManager& ServiceManager() {
    // Built on the first call, reading the environment then; every later call returns the same
    // instance.
    static TServiceManager m;
    return m;
}

}  // namespace brenwick
