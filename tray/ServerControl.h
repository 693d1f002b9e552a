#pragma once
// Server control: the server parameters, the table of server executables, and the
// operations that install, remove, start, stop and watch the local server as a
// systemd service (service mode) or as a plain process (process mode).
#include <array>
#include <cstdint>
#include <string>

#include "tray/ServerProcess.h"

namespace brenwick {

enum class TExeSuits { ProcessMode, ServiceMode, Both };

struct TServerExecutable {
    const char* File;
    TExeSuits Suits;
};

inline constexpr int ServerExecutableCount = 5;
// By index: the index is TServerParam::Server and the position in ExeAvailable.
inline constexpr std::array<TServerExecutable, ServerExecutableCount> ServerExecutables{{
    {"mysqld", TExeSuits::Both},
    {"mariadbd", TExeSuits::Both},
    {"mysqld-debug", TExeSuits::Both},
    {"mysqld_safe", TExeSuits::ProcessMode},
    {"mariadbd-safe", TExeSuits::ProcessMode},
}};

// True when executable index suits the mode (false outside the table).
bool ExecutableSuits(int index, bool serviceMode);

inline constexpr const char* ServerServiceName = "MySql";

struct TServerParam {
    bool IsNT = false;        // service mode
    int32_t PlatformId = 0;   // 2 in service mode
    std::string BaseDir;      // folder of the server executables
    std::string ComputerName;
    std::array<bool, ServerExecutableCount> ExeAvailable{};
    int32_t Frequence = 10;   // seconds between status checks
    int32_t Server = -1;      // index into ServerExecutables, -1 for none
    bool AutoRun = false;
    bool AutoStart = false;
    bool AutoReStart = false;
    // Passed to the server as --defaults-file; also where its pid file is found.
    std::string OptionFile = DefaultOptionFile;
};

// BaseDir, "/" and the file of index Server; no file name outside the table.
std::string ServerExecutablePath(const TServerParam& params);

// 2 when systemd is the init system (service mode), else 1 (process mode).
// BRENWICK_MODE=service or =process forces either.
int32_t GetPlatformId();

// The detail text of an outcome number of a service operation.
std::string ServiceErrorText(int error);

// "Error trying to peform the specified action." and the detail, in a message box.
void ShowActionError(const std::string& detail);

// Operation 0 starts, 1 stops; True once the service got there, False after a
// reported failure (any other operation: False, nothing shown). Given failure, the
// detail text is put there instead of being shown.
bool ControlServerService(const std::string& serviceName, int operation, std::string* failure = nullptr);
bool StartServerService();
// Given failure, the detail of a failed stop is put there instead of being shown.
bool StopServerService(std::string* failure = nullptr);
// The unit runs the executable with --defaults-file=optionFile (when not empty).
bool InstallServerService(const std::string& executablePath, const std::string& optionFile = {});
bool RemoveServerService();
bool IsServerServiceInstalled();
bool IsServerServiceRunning();
// The process of the running service, or 0 (stopped, or not known).
pid_t ServerServicePid();

// A unit is active as soon as its process runs, long before the server answers:
// a start counts as done only once the server takes a connection on its socket or
// its port (read from the option file), and a unit that ends before that is a
// failed start, however long it was active.
// Starts the service for the option file of params and keeps the start until its
// server answers or its unit ends. On a failure, failure says why, with what the
// start left: the lines it added to the error log and the unit's journal since.
bool StartServerService(const TServerParam& params, std::string* failure);
struct TServiceState {
    bool Running = false;  // the unit is active
    bool Up = false;       // and its server answers
    pid_t Pid = 0;         // the unit's process while active
    // A start or a stop of the unit is under way (a job that outlasted our wait, or
    // one from outside).
    bool Activating = false;
    bool Deactivating = false;
};
// The unit's state. A start of ours whose unit ended before its server answered is
// kept for TakeStartFailure.
TServiceState ServerServiceState(const TServerParam& params);

// Process mode.
// Where the server's standard output and error go: $XDG_STATE_HOME (else
// ~/.local/state) + "/brenwick/server.log", made anew at each start.
std::string ServerOutputLog();
// Starts the chosen program with --defaults-file=<option file>.
bool StartServerProcess(const TServerParam& params);

// What the pid file of the option file and the server we started say.
struct TServerProcessState {
    pid_t Own = 0;      // this option file's server (also one started that is not up yet)
    bool Up = false;    // the pid file names it
    // It has greeted a client (on its socket or port) since this program saw it: ready.
    bool Answers = false;
    pid_t Foreign = 0;  // the pid file names a live server that is not ours
    bool StopAsked = false;  // the user's stop of Own is under way
    bool StopSent = false;   // its SIGTERM went out (else owed until it answers)
    int StopSeconds = 0;     // since the stop was asked
};
// findStarting: also look among all processes for one started elsewhere whose pid
// file is not written yet (a walk of /proc). Each look also sends a stop owed to a
// server that now answers.
TServerProcessState ServerProcessState(const TServerParam& params, bool findStarting = true);
// A server asked to stop and still there this long after (30 seconds unless set) is
// reported as not stopping.
inline constexpr int DefaultServerStopLimitSeconds = 30;
int ServerStopLimitSeconds();
void SetServerStopLimitSeconds(int seconds);
// The user's stop of this option file's server (never a foreign one); does not wait.
// MariaDB can lose a SIGTERM that comes before it is ready for connections (even after
// its pid file is written) and then hang, deaf to any later one: a server that has not
// answered yet gets the SIGTERM from the first later look that finds it answering; one
// that ends first needs none. A server we started that ends after the stop is not
// reported as a failed start. False when there is none, or when the system refuses the
// signal (another user's server), refused then saying why; nothing is asked then.
bool SignalServerShutdown(const TServerParam& params, std::string* refused = nullptr);
// True while the user's stop waits for the server to answer.
bool ServerStopOwed(const TServerParam& params);
// SIGKILL to the server asked to stop, only while it is still this option file's
// server; True when sent. It takes a moment to go (its memory given back): the caller
// waits for its end.
bool ForceServerEnd(const TServerParam& params);
// The process of the server this program started last for the option file, until a
// check has seen it end; else 0.
pid_t StartedServerPid(const TServerParam& params);
bool IsServerProcessRunning(const TServerParam& params);
// True once (then forgotten) when a server this program started for the option
// file ended before its pid file named it (service mode: its unit ended before it
// answered), unless we asked it to stop; report says why, with the last lines of its
// output and of what it wrote to its error log since that start (service mode: and
// the unit's journal).
bool TakeStartFailure(const TServerParam& params, std::string* report);

}  // namespace brenwick
