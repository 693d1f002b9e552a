#include "tray/ServerControl.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tray/ServiceManager.h"
#include "tray/TrayMessageBox.h"

namespace brenwick {

bool ExecutableSuits(int index, bool serviceMode) {
    if (index < 0 || index >= ServerExecutableCount) return false;
    const TExeSuits s = ServerExecutables[static_cast<size_t>(index)].Suits;
    return s == TExeSuits::Both || (s == TExeSuits::ServiceMode) == serviceMode;
}

std::string ServerExecutablePath(const TServerParam& params) {
    std::string path = params.BaseDir + "/";
    if (params.Server >= 0 && params.Server < ServerExecutableCount)
        path += ServerExecutables[static_cast<size_t>(params.Server)].File;
    return path;
}

int32_t GetPlatformId() {
    if (const char* m = std::getenv("BRENWICK_MODE")) {
        if (std::strcmp(m, "service") == 0) return 2;
        if (std::strcmp(m, "process") == 0) return 1;
    }
    struct stat sb {};
    return ::stat("/run/systemd/system", &sb) == 0 && S_ISDIR(sb.st_mode) ? 2 : 1;
}

std::string ServiceErrorText(int error) {
    static const std::map<int, const char*> texts{
        {3, "The service binary file could not be found"},
        {5, "The specified handle was not opened with the necessary access"},
        {6, "The specified handle is invalid"},
        {123, "The specified service name is invalid"},
        {1051, "The service cannot be stopped because other running services are dependent on it"},
        {1052, "The requested control code is not valid, or it is unacceptable to the service"},
        {1053, "The service did not respond to the start request in a timely fashion"},
        {seStopTimeout, "The service did not respond to the stop request in a timely fashion"},
        {1054, "A thread could not be created for the Win32 service"},
        {1055, "The database is locked"},
        {1056, "An instance of the service is already running"},
        {1058, "The service has been disabled"},
        {1060, "The specified service does not exist"},
        {1061, "The requested control code cannot be sent to the service because the state of the service is "
               "SERVICE_STOPPED, SERVICE_START_PENDING, or SERVICE_STOP_PENDING"},
        {1062, "The service has not been started"},
        {1068, "The service depends on another service that has failed to start"},
        {1069, "The service could not be logged on"},
        {1072, "The service has been marked for deletion"},
        {1075, "The service depends on a service that does not exist or has been marked for deletion"},
    };
    const auto it = texts.find(error);
    return it == texts.end() ? "Unknown Error" : it->second;
}

void ShowActionError(const std::string& detail) {
    ShowMessageBox("Error trying to peform the specified action.\r\n\r\nError Message: " + detail);
}

bool ControlServerService(const std::string& serviceName, int operation, std::string* failure) {
    if (operation != 0 && operation != 1) return false;
    const int e = ServiceManager().Control(serviceName, operation);
    if (e == seOk) return true;
    if (failure) *failure = ServiceErrorText(e);
    else ShowActionError(ServiceErrorText(e));
    return false;
}

namespace {

// Reports of starts that ended before the server was up, per option file.
std::map<std::string, std::string>& StartFailures() {
    static std::map<std::string, std::string> failures;
    return failures;
}

// A service start whose server has not answered yet.
struct TServiceStart {
    std::string Since;           // local time of the start, as journalctl takes it
    std::string ErrorLog;
    long long ErrorLogMark = 0;  // the error log's size then: older lines are another run's
    // What answered already before the start is another server's.
    bool SocketAnsweredBefore = false;
    bool PortAnsweredBefore = false;
};

std::map<std::string, TServiceStart>& ServiceStarts() {
    static std::map<std::string, TServiceStart> starts;
    return starts;
}

TServerAddress AddressOf(const TServerParam& params) {
    return ServerAddress(ReadServerOptions(params.OptionFile.empty() ? DefaultOptionFile : params.OptionFile));
}

bool ServerAnswers(const TServerParam& params, const TServiceStart* start) {
    const TServerAddress a = AddressOf(params);
    if (!(start && start->SocketAnsweredBefore) && SocketAnswers(a.Socket)) return true;
    return !(start && start->PortAnsweredBefore) && PortAnswers(a.Host, a.Port);
}

std::string LocalTimeText(std::time_t t) {
    std::tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string UnitEndText(const TUnitStatus& st) {
    const std::string n = std::to_string(st.ExecMainStatus);
    if (st.Result == "exit-code") return "exit code " + n;
    if (st.Result == "signal" || st.Result == "core-dump") return "signal " + n;
    if (st.Result == "exec") return "its program could not be run";
    if (st.Result == "timeout") return "timed out";
    if (st.Result.empty() || st.Result == "success") return "it stopped";
    return "result " + st.Result;
}

// The error-log lines the start added, and the unit's journal since the start.
std::string ServiceStartLeft(const TServiceStart& s) {
    std::string text;
    if (!s.ErrorLog.empty())
        if (const std::string lines = LastLines(s.ErrorLog, 12, s.ErrorLogMark); !lines.empty())
            text += "\n\nError log (" + s.ErrorLog + "):\n" + lines;
    if (const std::string journal = ServiceManager().Journal(ServerServiceName, s.Since); !journal.empty())
        text += "\n\n" + TServiceManager::JournalCommand(ServerServiceName, s.Since) + ":\n" + journal;
    return text;
}

}  // namespace

bool StartServerService() { return ControlServerService(ServerServiceName, 0); }

bool StopServerService(std::string* failure) {
    // Asked for: the end of a server still starting is no failure.
    ServiceStarts().clear();
    return ControlServerService(ServerServiceName, 1, failure);
}

bool StartServerService(const TServerParam& params, std::string* failure) {
    // The settings may change while the start waits with the event loop turning: the
    // start is kept under the option file it began with.
    const std::string optionFile = params.OptionFile;
    TServiceStart start;
    start.Since = LocalTimeText(std::time(nullptr));
    start.ErrorLog = ServerErrorLog(params.OptionFile);
    start.ErrorLogMark = FileSize(start.ErrorLog);
    const TServerAddress a = AddressOf(params);
    start.SocketAnsweredBefore = SocketAnswers(a.Socket, 300);
    start.PortAnsweredBefore = PortAnswers(a.Host, a.Port, 300);
    ServiceStarts().erase(optionFile);
    StartFailures().erase(optionFile);
    std::string detail;
    if (ControlServerService(ServerServiceName, 0, &detail)) {
        ServiceStarts()[optionFile] = start;
        return true;
    }
    const TUnitStatus st = ServiceManager().Status(ServerServiceName);
    if (st.Ok && st.ActiveState != "active") {
        // It ended while starting: how it ended says more than "Unknown Error".
        if (st.ActiveState == "failed" && detail == ServiceErrorText(seUnknown))
            detail = "The MySQL Server service ended while starting (" + UnitEndText(st) + ").";
        detail += ServiceStartLeft(start);
    }
    if (failure) *failure = detail;
    else ShowActionError(detail);
    return false;
}

TServiceState ServerServiceState(const TServerParam& params) {
    TServiceState r;
    const TUnitStatus st = ServiceManager().Status(ServerServiceName);
    r.Running = st.Ok && st.ActiveState == "active";
    r.Pid = r.Running ? static_cast<pid_t>(st.MainPID) : 0;
    r.Activating = st.Ok && st.ActiveState == "activating";
    r.Deactivating = st.Ok && st.ActiveState == "deactivating";
    auto& starts = ServiceStarts();
    const auto it = starts.find(params.OptionFile);
    if (r.Running) r.Up = ServerAnswers(params, it == starts.end() ? nullptr : &it->second);
    if (it == starts.end()) return r;
    if (r.Up) {
        starts.erase(it);
    } else if (st.Ok && (st.ActiveState == "failed" || st.ActiveState == "inactive")) {
        StartFailures()[params.OptionFile] =
            "The MySQL Server service ended while starting (" + UnitEndText(st) + ")." + ServiceStartLeft(it->second);
        starts.erase(it);
    }
    return r;
}

bool InstallServerService(const std::string& executablePath, const std::string& optionFile) {
    return ServiceManager().Install(ServerServiceName, executablePath, optionFile);
}

bool RemoveServerService() { return ServiceManager().Remove(ServerServiceName); }

bool IsServerServiceInstalled() {
    const TUnitStatus st = ServiceManager().Status(ServerServiceName);
    return st.Ok && st.LoadState != "not-found";
}

bool IsServerServiceRunning() {
    const TUnitStatus st = ServiceManager().Status(ServerServiceName);
    return st.Ok && st.ActiveState == "active";
}

pid_t ServerServicePid() {
    const TUnitStatus st = ServiceManager().Status(ServerServiceName);
    return st.Ok && st.ActiveState == "active" ? static_cast<pid_t>(st.MainPID) : 0;
}

namespace {

struct TStarted {
    pid_t Pid = 0;
    bool Up = false;
    bool StopAsked = false;    // its end is no failure
    std::string ErrorLog;      // as it was at the start
    long long ErrorLogMark = 0;  // the error log's size then: older lines are another run's
    // What answered already before the start is another server's.
    bool SocketAnsweredBefore = false;
    bool PortAnsweredBefore = false;
};

// The server this program started last, per option file. It writes its pid file only once
// its engines are up, which takes seconds; until then the child itself says it is running,
// else a check in between would start a second server.
std::map<std::string, TStarted>& StartedServers() {
    static std::map<std::string, TStarted> started;
    return started;
}

// What this program has seen of the option file's server process: whether it has
// answered a client, and the user's stop of it.
struct TWatch {
    pid_t Pid = 0;
    bool Answered = false;
    TGreetingProbe Probe;  // looks for its greeting until it has answered
    bool StopAsked = false;
    bool StopSent = false;
    std::chrono::steady_clock::time_point StopAskedAt;
};

std::map<std::string, TWatch>& Watches() {
    static std::map<std::string, TWatch> watches;
    return watches;
}

// A look never waits: the GUI thread looks every few hundred milliseconds while the
// server starts, and a server not ready yet holds a connection unanswered.
bool Greets(const TServerParam& params, const TStarted* ours, TGreetingProbe& probe) {
    return probe.Greeted(AddressOf(params), !(ours && ours->SocketAnsweredBefore), !(ours && ours->PortAnsweredBefore));
}

// Sends sig to pid only while it is this option file's server (our child not yet
// reaped is, its pid cannot be taken by another process). The process checked is the
// one signalled: it is held by a pidfd from before the check. Without a pidfd (a kernel
// before 5.3, no descriptor left) the signal goes by pid right after the check. 0 when
// sent, else why not (an errno value; ESRCH: gone, or no longer this option file's).
int SignalOwnServer(pid_t pid, int sig, const TServerParam& params, bool child) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0 && errno == ESRCH) return ESRCH;
    int error = ESRCH;
    if (child ? IsServerProcessId(pid) : IsOwnServerProcess(pid, ServerExecutablePath(params), params.OptionFile)) {
        const long r = fd >= 0 ? ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) : ::kill(pid, sig);
        error = r == 0 ? 0 : errno;
    }
    if (fd >= 0) ::close(fd);
    return error;
}

// A SIGTERM that reaches MariaDB (10.11) before it is ready for connections, even after
// its pid file is written and its socket takes connections into the queue, can leave it
// hanging for good, deaf to any later one. The user's stop of a server that has not
// answered yet is sent once it greets a client; one that ends first needs none. Sent
// only when the signal went: a refused one is tried again by the next look.
int SendStopWhenDue(const TServerParam& params, TWatch& w, bool child) {
    if (!w.StopAsked || w.StopSent || !w.Answered) return 0;
    const int error = SignalOwnServer(w.Pid, SIGTERM, params, child);
    w.StopSent = error == 0;
    return error;
}

std::string FailureReport(const TServerParam& params, const TStarted& started, int status, bool known) {
    std::string why = "it ended";
    if (known && WIFEXITED(status)) why = "exit code " + std::to_string(WEXITSTATUS(status));
    else if (known && WIFSIGNALED(status)) why = "signal " + std::to_string(WTERMSIG(status));
    std::string text = "The MySQL Server ended while starting (" + why + ").";
    const std::string out = ServerOutputLog();
    if (const std::string lines = LastLines(out, 12); !lines.empty())
        text += "\n\nServer output (" + out + "):\n" + lines;
    const std::string& err = started.ErrorLog;
    if (!err.empty() && err != out)
        if (const std::string lines = LastLines(err, 12, started.ErrorLogMark); !lines.empty())
            text += "\n\nError log (" + err + "):\n" + lines;
    for (const std::string& s : ReadServerOptions(params.OptionFile).Skipped) text += "\n\nOption file skipped: " + s;
    return text;
}

}  // namespace

std::string ServerOutputLog() {
    std::string base;
    if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s == '/') base = s;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.local/state";
    else base = "/tmp";
    return base + "/brenwick/server.log";
}

bool StartServerProcess(const TServerParam& params) {
    if (params.Server < 0) return false;
    std::vector<std::string> args;
    // The server takes --defaults-file only as its first argument.
    if (!params.OptionFile.empty()) args.push_back("--defaults-file=" + params.OptionFile);
    TStarted started;
    started.ErrorLog = ServerErrorLog(params.OptionFile);
    started.ErrorLogMark = FileSize(started.ErrorLog);
    // A server that is still going away (killed, its threads ending) may hold its
    // socket a moment longer but greets nobody: only a greeting is another server's.
    const TServerAddress a = AddressOf(params);
    started.SocketAnsweredBefore = SocketGreets(a.Socket, 300);
    started.PortAnsweredBefore = PortGreets(a.Host, a.Port, 300);
    started.Pid = SpawnDetached(ServerExecutablePath(params), args, ServerOutputLog());
    if (started.Pid <= 0) return false;
    StartedServers()[params.OptionFile] = started;
    StartFailures().erase(params.OptionFile);
    Watches().erase(params.OptionFile);
    return true;
}

TServerProcessState ServerProcessState(const TServerParam& params, bool findStarting) {
    TServerProcessState st;
    auto& started = StartedServers();
    pid_t child = 0;
    if (const auto it = started.find(params.OptionFile); it != started.end()) {
        // Our own child: its end and exit status are ours to collect.
        int status = 0;
        const pid_t r = waitpid(it->second.Pid, &status, WNOHANG);
        if (r == 0) {
            child = it->second.Pid;
        } else {
            // A pid file still naming it: it was up, and crashed later (a failed start removes its pid file).
            const bool wasUp = it->second.Up || ReadPidFile(ServerPidFile(params.OptionFile)) == it->second.Pid;
            if (!wasUp && !it->second.StopAsked)
                StartFailures()[params.OptionFile] = FailureReport(params, it->second, status, r > 0);
            started.erase(it);
        }
    }
    const std::string program = ServerExecutablePath(params);
    auto& watches = Watches();
    const auto watched = watches.find(params.OptionFile);
    const pid_t fromFile = ReadPidFile(ServerPidFile(params.OptionFile));
    // A stale pid file may name some other program by now, or another server.
    if (IsServerProcessId(fromFile)) {
        if (fromFile == child || IsOwnServerProcess(fromFile, program, params.OptionFile)) {
            st.Own = fromFile;
            st.Up = true;
            if (const auto it = started.find(params.OptionFile); it != started.end() && it->second.Pid == fromFile)
                it->second.Up = true;
        } else {
            st.Foreign = fromFile;
        }
    }
    // Started by another instance and not up yet: running all the same, else that
    // instance's start and this one's restart would race for the same data folder.
    // One the user asked to stop is watched until it ends.
    if (st.Own <= 0) {
        if (child > 0) st.Own = child;
        else if (watched != watches.end() && watched->second.StopAsked &&
                 IsOwnServerProcess(watched->second.Pid, program, params.OptionFile))
            st.Own = watched->second.Pid;
        else if (findStarting) st.Own = FindOwnServerProcess(program, params.OptionFile);
    }
    if (st.Own <= 0) {
        if (watched != watches.end()) watches.erase(watched);
        return st;
    }
    TWatch& w = watches[params.OptionFile];
    if (w.Pid != st.Own) {
        w = TWatch{};
        w.Pid = st.Own;
    }
    const auto ours = started.find(params.OptionFile);
    const TStarted* mine = ours != started.end() && ours->second.Pid == st.Own ? &ours->second : nullptr;
    // Asked until it has answered once: each look costs the server a line in its log.
    if (!w.Answered) w.Answered = Greets(params, mine, w.Probe);
    SendStopWhenDue(params, w, mine != nullptr);
    st.Answers = w.Answered;
    st.StopAsked = w.StopAsked;
    st.StopSent = w.StopSent;
    if (w.StopAsked)
        st.StopSeconds = static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - w.StopAskedAt).count());
    return st;
}

bool TakeStartFailure(const TServerParam& params, std::string* report) {
    auto& failures = StartFailures();
    const auto it = failures.find(params.OptionFile);
    if (it == failures.end()) return false;
    if (report) *report = it->second;
    failures.erase(it);
    return true;
}

bool SignalServerShutdown(const TServerParam& params, std::string* refused) {
    const TServerProcessState st = ServerProcessState(params);
    if (st.Own <= 0) return false;
    auto& started = StartedServers();
    const auto it = started.find(params.OptionFile);
    const bool child = it != started.end() && it->second.Pid == st.Own;
    TWatch& w = Watches()[params.OptionFile];
    const auto refuse = [&](int error) {
        if (refused) *refused = std::strerror(error);
        return false;
    };
    // A server we may not signal (another user's) is not asked: its stop would never go.
    if (::kill(st.Own, 0) != 0 && errno == EPERM) return refuse(EPERM);
    const bool before = w.StopAsked;
    if (!w.StopAsked) {
        w.StopAsked = true;
        w.StopAskedAt = std::chrono::steady_clock::now();
    }
    // Sent now, or by the first look that finds it answering.
    const int error = SendStopWhenDue(params, w, child);
    if (error != 0 && IsServerProcessId(w.Pid)) {
        w.StopAsked = before;
        return refuse(error);
    }
    if (child) it->second.StopAsked = true;
    return true;
}

namespace {
int g_stopLimit = DefaultServerStopLimitSeconds;
}  // namespace

int ServerStopLimitSeconds() { return g_stopLimit; }

void SetServerStopLimitSeconds(int seconds) { g_stopLimit = std::max(1, seconds); }

bool ServerStopOwed(const TServerParam& params) {
    const TServerProcessState st = ServerProcessState(params, false);
    return st.StopAsked && !st.StopSent;
}

bool ForceServerEnd(const TServerParam& params) {
    const TServerProcessState st = ServerProcessState(params, false);
    if (st.Own <= 0 || !st.StopAsked) return false;
    return SignalOwnServer(st.Own, SIGKILL, params, StartedServerPid(params) == st.Own) == 0;
}

pid_t StartedServerPid(const TServerParam& params) {
    const auto& started = StartedServers();
    const auto it = started.find(params.OptionFile);
    return it == started.end() ? 0 : it->second.Pid;
}

bool IsServerProcessRunning(const TServerParam& params) { return ServerProcessState(params).Own > 0; }

}  // namespace brenwick
