#pragma once
// Process mode: the local server as a plain process that announces itself
// through its pid file (read from its option file) and stops on SIGTERM.
#include <string>
#include <sys/types.h>
#include <vector>

namespace brenwick {

// The option file the server reads when none is chosen.
inline constexpr const char* DefaultOptionFile = "/etc/mysql/my.cnf";

// Settings of the server groups ([mysqld], [server], [mariadb], [mariadbd]) of an
// option file, following !include and !includedir; later settings win. Names use
// "_" for "-" and lose a "loose-" prefix. A missing file gives no settings; only
// regular files up to MaxOptionFileBytes are read, the others are named in Skipped.
// Devices, pipes and sockets are also named in Blocking: the server itself would
// block on them or read them without end, so it must not be started.
struct TServerOptions {
    std::string DataDir;   // empty when not set
    std::string PidFile;   // as written, empty when not set
    bool HasLogError = false;
    std::string LogError;  // as written
    int Port = 0;               // 0 when not set
    std::string Socket;         // as written, empty when not set
    std::string BindAddress;    // as written, empty when not set
    bool SkipNetworking = false;
    std::vector<std::string> Skipped;  // "<file>: <why>"
    std::vector<std::string> Blocking;  // file names
};
inline constexpr long long MaxOptionFileBytes = 4 * 1024 * 1024;
TServerOptions ReadServerOptions(const std::string& optionFile);

// The data folder of the options: datadir, else /var/lib/mysql.
std::string ServerDataDir(const TServerOptions& options);
// The error log the server started with this option file writes, or empty when
// it writes to its standard error.
std::string ServerErrorLog(const std::string& optionFile);

// Where the server of the options listens: its socket file (the built-in
// /run/mysqld/mysqld.sock when not set), and unless networking is off, the host
// and port (3306) a client reaches it on (127.0.0.1 for every address).
struct TServerAddress {
    std::string Socket;
    std::string Host;  // empty without networking
    int Port = 0;
};
TServerAddress ServerAddress(const TServerOptions& options);
// True when a connection to the socket file, or to host and port, is taken within
// timeoutMs.
bool SocketAnswers(const std::string& socketFile, int timeoutMs = 1000);
bool PortAnswers(const std::string& host, int port, int timeoutMs = 1000);
// True when the server there also greets a client within timeoutMs: a server takes
// connections into its socket's queue a little before it is ready to serve them.
bool SocketGreets(const std::string& socketFile, int timeoutMs = 1000);
bool PortGreets(const std::string& host, int port, int timeoutMs = 1000);

// A look for the server's greeting that never waits. Its connections (to the socket
// file, and to host and port) are made without blocking and kept between looks: a
// server that takes them into its queue before it is ready greets them once it is, and
// the queue holds one connection of ours however often it is looked at. A look reads
// what has come; a connection refused or closed is made anew at the next look.
class TGreetingProbe {
public:
    TGreetingProbe() = default;
    TGreetingProbe(const TGreetingProbe&) = delete;
    TGreetingProbe& operator=(const TGreetingProbe&) = delete;
    TGreetingProbe(TGreetingProbe&& other) noexcept;
    TGreetingProbe& operator=(TGreetingProbe&& other) noexcept;
    ~TGreetingProbe();
    // True when a greeting has come on the socket (when socket) or the port (when port)
    // of address; the connections are then closed.
    bool Greeted(const TServerAddress& address, bool socket = true, bool port = true);

private:
    struct TLink {
        int Fd = -1;
        bool Connected = false;
        std::string Target;  // what it connects to: a new target starts anew
        int Next = 0;        // the address of a host name tried next
    };
    bool LookAtSocket(const std::string& file);
    bool LookAtPort(const std::string& host, int port);
    // Starts a look at target unless one is under way.
    static bool Begin(TLink& link, const std::string& target);
    // What has come on the link, without waiting: true for a greeting.
    static bool Read(TLink& link);
    static void Close(TLink& link);
    TLink socket_, port_;
};

// Where the server started with this option file writes its pid: pid-file (a
// relative path against datadir), else <datadir>/<short host name>.pid; datadir
// defaults to /var/lib/mysql. An empty option file name reads DefaultOptionFile.
std::string ServerPidFile(const std::string& optionFile);

// The pid written in a pid file, or 0 when it is missing or unreadable.
pid_t ReadPidFile(const std::string& pidFile);

// True when pid is a live (not zombie) process whose name begins with "mysqld" or
// "mariadbd". A zombie child of ours is reaped on the way.
bool IsServerProcessId(pid_t pid);

// True when pid is a live server run by program (for a mysqld_safe-style wrapper:
// by a server program in the same folder) that was started with this option file
// (--defaults-file; a server given none reads DefaultOptionFile) or works in its
// data folder.
bool IsOwnServerProcess(pid_t pid, const std::string& program, const std::string& optionFile);

// A live server process for which IsOwnServerProcess holds (the first found), or 0.
// Finds a server that another instance has started and that has not written its pid
// file yet.
pid_t FindOwnServerProcess(const std::string& program, const std::string& optionFile);

// Starts program with args in a session of its own, stdin on /dev/null, stdout and
// stderr into outputFile (made anew; /dev/null when empty); returns the pid, or 0
// when it could not be started.
pid_t SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                    const std::string& outputFile = {});

// The last count lines of a regular file (its last 64 KiB at most) written after
// its first from bytes (all of it when it is now shorter), else empty.
std::string LastLines(const std::string& file, int count, long long from = 0);

// The size of a regular file, else 0.
long long FileSize(const std::string& file);

}  // namespace brenwick
