#pragma once
// Service mode: the server as a systemd unit, driven through systemctl.
// systemctl's and journalctl's paths and the unit folder can be set (tests use
// stand-ins); they start from BRENWICK_SYSTEMCTL, BRENWICK_JOURNALCTL and
// BRENWICK_UNIT_DIR when those are set.
#include <string>
#include <vector>

namespace brenwick {

// Outcome numbers of the service operations (0 = success), as the error box
// reports them.
enum ServiceError : int {
    seOk = 0,
    seUnknown = -1,
    // Still not stopped at the wait's bound: the unit may still be on its way down.
    seStopTimeout = -2,
    seBinaryMissing = 3,
    seAccessDenied = 5,
    seInvalidName = 123,
    seTimeout = 1053,
    seAlreadyRunning = 1056,
    seDisabled = 1058,
    seNotFound = 1060,
    seNotStarted = 1062,
    seDependency = 1068,
};

struct TUnitStatus {
    bool Ok = false;  // the query itself succeeded
    std::string LoadState, ActiveState, SubState, UnitFileState, Result;
    int ExecMainStatus = 0;
    int MainPID = 0;  // the service's process while it runs, else 0
};

class TServiceManager {
public:
    TServiceManager();

    const std::string& SystemctlPath() const { return systemctl_; }
    void SetSystemctlPath(const std::string& path) { systemctl_ = path; }
    const std::string& JournalctlPath() const { return journalctl_; }
    void SetJournalctlPath(const std::string& path) { journalctl_ = path; }
    const std::string& UnitDir() const { return unitDir_; }
    void SetUnitDir(const std::string& dir) { unitDir_ = dir; }
    // Bound of the wait for a start or stop, in seconds.
    int WaitLimit() const { return waitLimit_; }
    void SetWaitLimit(int seconds) { waitLimit_ = seconds; }

    static std::string UnitName(const std::string& serviceName) { return serviceName + ".service"; }
    // Letters, digits and ":_.-@" only.
    static bool IsValidServiceName(const std::string& serviceName);
    std::string UnitFilePath(const std::string& serviceName) const;

    // The waits for systemctl and journalctl turn the event loop (WaitWithEventLoop).
    // Runs systemctl with an argument list; returns its exit code, or -1 when it
    // could not be run or did not end in time.
    int Systemctl(const std::vector<std::string>& args, std::string* out = nullptr,
                  std::string* err = nullptr, int timeoutMs = 30000) const;

    // State of the unit; needs no privileges.
    TUnitStatus Status(const std::string& serviceName) const;

    // The unit's last journal lines since a local time ("YYYY-MM-DD HH:MM:SS"):
    // journalctl -u <unit> -n <lines> --since <since>. Empty when journalctl does not
    // answer or has none (a user outside the journal's readers sees none).
    std::string Journal(const std::string& serviceName, const std::string& since, int lines = 20) const;
    // How Journal's call reads, for a report.
    static std::string JournalCommand(const std::string& serviceName, const std::string& since, int lines = 20);

    // Start (operation 0) or stop (1), looking once a second until the unit gets
    // there, at most WaitLimit seconds; returns seOk or the failure's number (a stop
    // not done by then: seStopTimeout).
    int Control(const std::string& serviceName, int operation) const;

    // Writes the unit (owned by us: it carries the marker line), reloads systemd and
    // enables it; the server is started with --defaults-file=optionFile when one is
    // given. False when the unit exists already or anything fails.
    bool Install(const std::string& serviceName, const std::string& executable,
                 const std::string& optionFile = {}) const;
    // Disables and deletes a unit that carries the marker line and reloads systemd;
    // the running service is not stopped.
    bool Remove(const std::string& serviceName) const;

    // The first line of every unit we write.
    static constexpr const char* Marker = "# Managed by MySQL Brenwick: removing the service deletes this file.";
    // The unit text for an executable and option file; empty when a path cannot be
    // written into a unit (relative, or holding a control character, a quote or a
    // backslash).
    static std::string UnitText(const std::string& serviceName, const std::string& executable,
                                const std::string& user, const std::string& optionFile = {});

private:
    std::string systemctl_ = "systemctl";
    std::string journalctl_ = "journalctl";
    std::string unitDir_ = "/etc/systemd/system";
    int waitLimit_ = 120;
};

// The manager the service functions use.
TServiceManager& ServiceManager();

}  // namespace brenwick
