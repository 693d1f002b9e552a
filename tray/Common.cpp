/*
 * Ties the tray program to the server. It picks the server executable from the ServerExecutables
 * table and decides the mode from BRENWICK_MODE or a systemd run folder. It drives the server
 * either as a service through ServiceManager or as a detached child process tracked by pid.
 * Failures of service control become texts through ServiceErrorText and are shown in a message
 * box, while install and remove report only success. Process checks look at the server's pid file
 * first, then at the pid this program spawned last for the same option file.
 */
#include "tray/Common.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/stat.h>

#include "tray/ServiceManager.h"
#include "tray/msgbox.h"

namespace brenwick {

// An executable marked Both suits either mode; any other executable suits only when its
// ServiceMode mark equals serviceMode. An out-of-range index gives false.
bool ExecutableSuits(int index, bool serviceMode) {
    if (index < 0 || index >= ServerExecutableCount) return false;
    const TExeSuits s = ServerExecutables[static_cast<size_t>(index)].Suits;
    return s == TExeSuits::Both || (s == TExeSuits::ServiceMode) == serviceMode;
}

// With an out-of-range Server the result is just BaseDir followed by '/'.
std::string ServerExecutablePath(const TServerParam& params) {
    std::string path = params.BaseDir + "/";
    if (params.Server >= 0 && params.Server < ServerExecutableCount)
        path += ServerExecutables[static_cast<size_t>(params.Server)].File;
    return path;
}

// A BRENWICK_MODE of "service" or "process" overrides detection. Any other value falls through to
// the /run/systemd/system check, giving 2 when that folder exists and 1 otherwise.
int32_t GetPlatformId() {
    if (const char* m = std::getenv("BRENWICK_MODE")) {
        if (std::strcmp(m, "service") == 0) return 2;
        if (std::strcmp(m, "process") == 0) return 1;
    }
    struct stat sb {};
    return ::stat("/run/systemd/system", &sb) == 0 && S_ISDIR(sb.st_mode) ? 2 : 1;
}

// Codes missing from the table give "Unknown Error". The table is built once, on the first call.
std::string ServiceErrorText(int error) {
    static const std::map<int, const char*> texts{
        {3, "The service binary file could not be found"},
        {5, "The specified handle was not opened with the necessary access"},
        {6, "The specified handle is invalid"},
        {123, "The specified service name is invalid"},
        {1051, "The service cannot be stopped because other running services are dependent on it"},
        {1052, "The requested control code is not valid, or it is unacceptable to the service"},
        {1053, "The service did not respond to the start request in a timely fashion"},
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

// Only 0, from StartServerService, and 1, from StopServerService, are passed on; any other value
// fails without a message. A result other than seOk shows its text before false is returned.
bool ControlServerService(const std::string& serviceName, int operation) {
    if (operation != 0 && operation != 1) return false;
    const int e = ServiceManager().Control(serviceName, operation);
    if (e == seOk) return true;
    ShowActionError(ServiceErrorText(e));
    return false;
}

bool StartServerService() { return ControlServerService(ServerServiceName, 0); }
bool StopServerService() { return ControlServerService(ServerServiceName, 1); }

bool InstallServerService(const std::string& executablePath) {
    return ServiceManager().Install(ServerServiceName, executablePath);
}

bool RemoveServerService() { return ServiceManager().Remove(ServerServiceName); }

// A failed status query counts as not installed, and in IsServerServiceRunning as not running.
bool IsServerServiceInstalled() {
    const TUnitStatus st = ServiceManager().Status(ServerServiceName);
    return st.Ok && st.LoadState != "not-found";
}

bool IsServerServiceRunning() {
    const TUnitStatus st = ServiceManager().Status(ServerServiceName);
    return st.Ok && st.ActiveState == "active";
}

namespace {

// The server this program started last, per option file. It writes its pid file only once
// its engines are up, which takes seconds; until then the child itself says it is running,
// else a check in between would start a second server.
std::map<std::string, pid_t>& StartedServers() {
    static std::map<std::string, pid_t> started;
    return started;
}

// Looks first for a live server pid in the pid file, then for the remembered child. A remembered
// pid that is no longer a server is forgotten, so later checks do not keep asking about a reused
// pid.
pid_t ServerProcessOf(const std::string& optionFile) {
    const pid_t fromFile = ReadPidFile(ServerPidFile(optionFile));
    // A stale pid file may name some other program by now.
    if (IsServerProcessId(fromFile)) return fromFile;
    auto& started = StartedServers();
    const auto it = started.find(optionFile);
    if (it == started.end()) return 0;
    if (IsServerProcessId(it->second)) return it->second;
    started.erase(it);
    return 0;
}

}  // namespace

// A negative Server means no executable is chosen. The spawned pid is stored under the option
// file, replacing any earlier one, so checks see the child before its pid file exists.
bool StartServerProcess(const TServerParam& params) {
    if (params.Server < 0) return false;
    std::vector<std::string> args;
    // The server takes --defaults-file only as its first argument.
    if (!params.OptionFile.empty()) args.push_back("--defaults-file=" + params.OptionFile);
    const pid_t pid = SpawnDetached(ServerExecutablePath(params), args);
    if (pid <= 0) return false;
    StartedServers()[params.OptionFile] = pid;
    return true;
}

// SIGTERM asks the server to shut down. True means the signal was sent, not that the server has
// stopped; false when no server is found or kill fails.
bool SignalServerShutdown(const std::string& optionFile) {
    const pid_t pid = ServerProcessOf(optionFile);
    if (pid <= 0) return false;
    return ::kill(pid, SIGTERM) == 0;
}

bool IsServerProcessRunning(const std::string& optionFile) {
    return ServerProcessOf(optionFile) > 0;
}

}  // namespace brenwick
