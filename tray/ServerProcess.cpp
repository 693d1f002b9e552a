/*
 * Reads the option file a MySQL or MariaDB server would read, following its include directives, to
 * learn the server's data folder, pid file, error log, socket and port. It checks whether a server
 * on those addresses accepts a connection or sends its first bytes, either in one call bounded by
 * a timeout or, through TGreetingProbe, by repeated non-waiting looks that carry a pending
 * connection from one call to the next. Server processes are recognised through /proc by name,
 * executable, arguments and working folder, matched against the pid file or found by walking every
 * process. It also starts a server detached from this program, with its output in a log file, and
 * reads the new tail of such logs.
 */
#include "tray/ServerProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <set>
#include <sstream>
#include <netdb.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The spawned server gets this program's environment through it.
extern char** environ;

namespace brenwick {

namespace {

// Whitespace only gives an empty string; "  a b \n" gives "a b".
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A value as the server reads it: quoted text keeps everything up to the closing
// quote (with backslash escapes), an unquoted one ends at a comment.
std::string OptionValue(const std::string& raw) {
    // Example: `"a\"b" # x` gives `a"b`, because the escaped quote is kept and scanning stops at
    // the closing quote, so the comment is never seen; `3307 # port` gives "3307". An unclosed
    // quote keeps everything after it.
    std::string v = Trim(raw);
    if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
        const char q = v[0];
        std::string out;
        for (size_t i = 1; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) {
                const char n = v[++i];
                switch (n) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 's': out += ' '; break;
                default: out += n;
                }
            } else if (v[i] == q) {
                return out;
            } else {
                out += v[i];
            }
        }
        return out;
    }
    const auto hash = v.find('#');
    if (hash != std::string::npos) v = Trim(v.substr(0, hash));
    return v;
}

// Collects options from the main file and all it includes; a later line overwrites an earlier
// value, so the last setting read wins. seen holds each file already read, which breaks include
// loops.
struct Reader {
    TServerOptions opts;
    std::set<std::string> seen;

    // depth is the include nesting, 0 for the file named by the caller.
    void File(const std::filesystem::path& path, int depth) {
        std::error_code ec;
        const auto canon = std::filesystem::weakly_canonical(path, ec);
        // When the path cannot be canonicalised, its own spelling is the key.
        const std::string key = ec ? path.string() : canon.string();
        if (depth > 10 || !seen.insert(key).second) return;
        // Devices, pipes and huge files would block or never end.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // Only an included file that cannot be found is listed as skipped; a missing main file
            // just leaves the defaults.
            if (depth > 0) opts.Skipped.push_back(path.string() + ": " + std::strerror(errno));
            return;
        }
        // Directories are only listed as skipped; devices, pipes and sockets are also listed as
        // blocking.
        if (!S_ISREG(st.st_mode)) {
            opts.Skipped.push_back(path.string() + ": not a regular file");
            if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
                opts.Blocking.push_back(path.string());
            return;
        }
        if (st.st_size > MaxOptionFileBytes) {
            opts.Skipped.push_back(path.string() + ": larger than an option file can be");
            return;
        }
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            opts.Skipped.push_back(path.string() + ": cannot be read");
            return;
        }
        // Reads at most MaxOptionFileBytes even if the file grew after the size check.
        std::string text(static_cast<size_t>(MaxOptionFileBytes), '\0');
        file.read(text.data(), MaxOptionFileBytes);
        text.resize(static_cast<size_t>(file.gcount()));
        std::istringstream in(text);
        bool serverGroup = false;
        std::string line;
        while (std::getline(in, line)) {
            line = Trim(line);
            // Comments start with # or ;.
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            // A directive without an argument is ignored; a relative argument is taken from the
            // including file's folder.
            if (line[0] == '!') {
                const auto sp = line.find_first_of(" \t");
                const std::string word = Lower(line.substr(0, sp));
                if (sp == std::string::npos) continue;
                std::filesystem::path arg = Trim(line.substr(sp));
                if (arg.is_relative()) arg = path.parent_path() / arg;
                if (word == "!include") {
                    File(arg, depth + 1);
                } else if (word == "!includedir") {
                    std::vector<std::filesystem::path> files;
                    // A folder that cannot be read yields no files; only .cnf files count, read in
                    // sorted path order.
                    for (const auto& e : std::filesystem::directory_iterator(arg, ec))
                        if (e.path().extension() == ".cnf") files.push_back(e.path());
                    std::sort(files.begin(), files.end());
                    for (const auto& f : files) File(f, depth + 1);
                }
                continue;
            }
            // A header without "]" takes the rest of the line as the group name; options are kept
            // only inside the server groups listed below.
            if (line[0] == '[') {
                const auto close = line.find(']');
                const std::string group = Lower(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
                serverGroup = group == "mysqld" || group == "server" || group == "mariadb" || group == "mariadbd";
                continue;
            }
            if (!serverGroup) continue;
            const auto eq = line.find('=');
            // Names are normalised so "Loose-Log-Error" and "log_error" are the same option.
            std::string name = Lower(Trim(line.substr(0, eq)));
            std::replace(name.begin(), name.end(), '-', '_');
            if (name.rfind("loose_", 0) == 0) name = name.substr(6);
            // Bare options: log_error turns the log on under its default name (clearing any
            // earlier value), skip_log_error turns it off, skip_networking turns networking off.
            if (eq == std::string::npos) {
                if (name == "log_error") {
                    opts.HasLogError = true;
                    opts.LogError.clear();
                } else if (name == "skip_log_error") {
                    opts.HasLogError = false;
                } else if (name == "skip_networking") {
                    opts.SkipNetworking = true;
                }
                continue;
            }
            const std::string value = OptionValue(line.substr(eq + 1));
            if (name == "datadir") opts.DataDir = value;
            else if (name == "pid_file") opts.PidFile = value;
            else if (name == "log_error") {
                opts.HasLogError = true;
                opts.LogError = value;
            } else if (name == "port") {
                // Text that is not a number gives 0, which ServerAddress replaces with the default
                // port.
                opts.Port = std::atoi(value.c_str());
            } else if (name == "socket") {
                opts.Socket = value;
            } else if (name == "bind_address") {
                opts.BindAddress = value;
            } else if (name == "skip_networking") {
                const std::string v = Lower(value);
                // Any value other than 0, off or false turns networking off.
                opts.SkipNetworking = !(v == "0" || v == "off" || v == "false");
            }
        }
    }
};

// The host name up to its first dot, or "localhost" when it cannot be read; reading one byte less
// than the buffer keeps it NUL-terminated.
std::string ShortHostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    std::string host = buf;
    const auto dot = host.find('.');
    return dot == std::string::npos ? host : host.substr(0, dot);
}

}  // namespace

// A missing or unreadable file gives options with their default values.
TServerOptions ReadServerOptions(const std::string& optionFile) {
    Reader r;
    r.File(optionFile, 0);
    return r.opts;
}

std::string ServerDataDir(const TServerOptions& options) {
    return options.DataDir.empty() ? "/var/lib/mysql" : options.DataDir;
}

// Empty when the options enable no error log. Example with no datadir: log_error=mysql gives
// /var/lib/mysql/mysql.err; a bare log_error on host db1 gives /var/lib/mysql/db1.err.
std::string ServerErrorLog(const std::string& optionFile) {
    const TServerOptions o = ReadServerOptions(optionFile.empty() ? DefaultOptionFile : optionFile);
    if (!o.HasLogError) return {};
    // As the server names it: <host>.err when empty, ".err" added to a bare name,
    // relative to the data folder.
    std::filesystem::path log = o.LogError.empty() ? ShortHostName() + ".err" : o.LogError;
    if (!log.has_extension()) log += ".err";
    if (log.is_relative()) log = std::filesystem::path(ServerDataDir(o)) / log;
    return log.string();
}

TServerAddress ServerAddress(const TServerOptions& options) {
    TServerAddress a;
    a.Socket = options.Socket.empty() ? "/run/mysqld/mysqld.sock" : options.Socket;
    if (options.SkipNetworking) return a;
    a.Port = options.Port > 0 && options.Port < 65536 ? options.Port : 3306;
    // The first of a list; a wildcard address is reached on the loopback.
    std::string host = options.BindAddress.substr(0, options.BindAddress.find(','));
    host = Trim(host);
    if (host.empty() || host == "*" || host == "0.0.0.0") host = "127.0.0.1";
    else if (host == "::") host = "::1";
    a.Host = host;
    return a;
}

namespace {

// Connects fd to addr, waiting at most timeoutMs; with greeting, also waits (in the
// same time) for the first bytes the server sends. The socket is closed.
bool ConnectsWithin(int fd, const sockaddr* addr, socklen_t len, int timeoutMs, bool greeting = false) {
    // A failed socket() arrives as -1 and is rejected without a close.
    if (fd < 0) return false;
    const auto began = std::chrono::steady_clock::now();
    bool ok = false;
    // Non-blocking so the connect can be bounded by poll instead of the system's own timeout.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, addr, len) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t errLen = sizeof err;
        // Writable within the timeout, and SO_ERROR zero: a refused connection shows as a nonzero
        // error.
        ok = ::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0;
    }
    if (ok && greeting) {
        // A server takes connections into its socket's queue before it is ready to
        // serve them; it greets a client only once it is.
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        // The greeting gets only what is left of the same budget: with 1000 ms and a 300 ms
        // connect, 700 ms remain; none left makes poll return at once.
        const int left = std::max(0, timeoutMs - static_cast<int>(spent.count()));
        // Needs one real byte; a connection the server closes gives 0 and fails.
        ok = ::poll(&p, 1, left) == 1 && ::recv(fd, &byte, 1, 0) == 1;
    }
    ::close(fd);
    return ok;
}

// The address of a socket file; false when its name does not fit.
bool SocketFileAddress(const std::string& file, sockaddr_un* a) {
    *a = sockaddr_un{};
    // sun_path must keep room for a terminating NUL, supplied by zeroing the whole address first.
    if (file.empty() || file.size() >= sizeof a->sun_path) return false;
    a->sun_family = AF_UNIX;
    std::memcpy(a->sun_path, file.data(), file.size());
    return true;
}

using TAddresses = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

// The addresses of host and port, none when they are not valid or not found.
TAddresses PortAddresses(const std::string& host, int port) {
    // Empty, with freeaddrinfo as its deleter, for an empty host or a port outside 1..65535.
    TAddresses none(nullptr, ::freeaddrinfo);
    if (host.empty() || port <= 0 || port > 65535) return none;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Numeric first: a name is looked up only when the options give one.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // If the numeric lookup fails, the host is looked up as a name.
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        hints.ai_flags = AI_NUMERICSERV;
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return none;
    }
    return TAddresses(found, ::freeaddrinfo);
}

bool SocketConnects(const std::string& socketFile, int timeoutMs, bool greeting) {
    sockaddr_un a;
    if (!SocketFileAddress(socketFile, &a)) return false;
    return ConnectsWithin(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), reinterpret_cast<const sockaddr*>(&a),
                          sizeof a, timeoutMs, greeting);
}

bool PortConnects(const std::string& host, int port, int timeoutMs, bool greeting) {
    const TAddresses found = PortAddresses(host, port);
    bool ok = false;
    // Each address is tried in turn with the full timeout, so a name of several addresses can take
    // that many timeouts.
    for (addrinfo* ai = found.get(); ai && !ok; ai = ai->ai_next)
        ok = ConnectsWithin(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol), ai->ai_addr,
                            ai->ai_addrlen, timeoutMs, greeting);
    return ok;
}

// Starts a connection without waiting for it; -1 when it was refused at once (nothing
// listens, or the queue is full).
int ConnectNow(int family, const sockaddr* addr, socklen_t len, bool* connected) {
    // Non-blocking: returns the descriptor whether connected at once or still connecting, and
    // connected says which.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    *connected = ::connect(fd, addr, len) == 0;
    if (*connected || errno == EINPROGRESS) return fd;
    ::close(fd);
    return -1;
}

}  // namespace

// Answers means a connection was accepted; Greets also needs the server's first byte.
bool SocketAnswers(const std::string& socketFile, int timeoutMs) { return SocketConnects(socketFile, timeoutMs, false); }

bool PortAnswers(const std::string& host, int port, int timeoutMs) { return PortConnects(host, port, timeoutMs, false); }

bool SocketGreets(const std::string& socketFile, int timeoutMs) { return SocketConnects(socketFile, timeoutMs, true); }

bool PortGreets(const std::string& host, int port, int timeoutMs) { return PortConnects(host, port, timeoutMs, true); }

// Moving leaves other with empty links, so its destructor closes nothing this object now owns.
TGreetingProbe::TGreetingProbe(TGreetingProbe&& other) noexcept { *this = std::move(other); }

TGreetingProbe& TGreetingProbe::operator=(TGreetingProbe&& other) noexcept {
    if (this != &other) {
        Close(socket_);
        Close(port_);
        socket_ = std::exchange(other.socket_, TLink{});
        port_ = std::exchange(other.port_, TLink{});
    }
    return *this;
}

TGreetingProbe::~TGreetingProbe() {
    Close(socket_);
    Close(port_);
}

// Target and Next are kept, so the next look at the same target starts a new connection and
// continues the rotation.
void TGreetingProbe::Close(TLink& link) {
    if (link.Fd >= 0) ::close(link.Fd);
    link.Fd = -1;
    link.Connected = false;
}

// A new target drops the old connection and restarts the rotation; true means no connection is
// open and the caller should start one.
bool TGreetingProbe::Begin(TLink& link, const std::string& target) {
    if (link.Target != target) {
        Close(link);
        link.Target = target;
        link.Next = 0;
    }
    return link.Fd < 0;
}

// A connection is started only when none is open; afterwards each call just checks its progress. A
// name too long for a socket address leaves nothing open, so the look is false.
bool TGreetingProbe::LookAtSocket(const std::string& file) {
    if (sockaddr_un a; Begin(socket_, file) && SocketFileAddress(file, &a))
        socket_.Fd = ConnectNow(AF_UNIX, reinterpret_cast<const sockaddr*>(&a), sizeof a, &socket_.Connected);
    return Read(socket_);
}

bool TGreetingProbe::LookAtPort(const std::string& host, int port) {
    // The target key holds both host and port, so a change of either starts over.
    if (Begin(port_, host + " " + std::to_string(port))) {
        const TAddresses found = PortAddresses(host, port);
        // A name of several addresses: a refused one gives way to the next at the next look.
        int count = 0;
        for (addrinfo* ai = found.get(); ai; ai = ai->ai_next) ++count;
        addrinfo* ai = found.get();
        if (count > 0)
            for (int i = port_.Next++ % count; i > 0; --i) ai = ai->ai_next;
        // No addresses: nothing is opened and the look is false.
        if (ai) port_.Fd = ConnectNow(ai->ai_family, ai->ai_addr, ai->ai_addrlen, &port_.Connected);
    }
    return Read(port_);
}

bool TGreetingProbe::Read(TLink& link) {
    if (link.Fd < 0) return false;
    // A zero timeout: never waits. While connecting it looks for writability, once connected for
    // data.
    pollfd p{link.Fd, static_cast<short>(link.Connected ? POLLIN : POLLOUT), 0};
    if (::poll(&p, 1, 0) != 1) return false;
    if (!link.Connected) {
        int err = 0;
        socklen_t errLen = sizeof err;
        // A failed connect is closed so the next look starts again.
        if (::getsockopt(link.Fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0 || err != 0) {
            Close(link);
            return false;
        }
        link.Connected = true;
    }
    // A server takes connections into its queue before it is ready to serve them; it
    // greets a client only once it is.
    char byte = 0;
    // A closed connection (0) or a real error closes the link; would-block keeps it for the next
    // look.
    const ssize_t n = ::recv(link.Fd, &byte, 1, MSG_DONTWAIT);
    if (n == 1) return true;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    Close(link);  // closed unanswered: the next look connects anew
    return false;
}

// A link not asked for is closed. The port is looked at only when the socket has not greeted.
// After a greeting both are closed, so each later check needs a greeting on a new connection.
bool TGreetingProbe::Greeted(const TServerAddress& address, bool socket, bool port) {
    if (!socket) Close(socket_);
    if (!port) Close(port_);
    const bool greeted = (socket && LookAtSocket(address.Socket)) || (port && LookAtPort(address.Host, address.Port));
    if (greeted) {
        Close(socket_);
        Close(port_);
    }
    return greeted;
}

// Like the error log: <host>.pid when not set, relative to the data folder; with no datadir,
// pid_file=run/m.pid gives /var/lib/mysql/run/m.pid.
std::string ServerPidFile(const std::string& optionFile) {
    const TServerOptions o = ReadServerOptions(optionFile.empty() ? DefaultOptionFile : optionFile);
    std::filesystem::path dataDir = ServerDataDir(o);
    std::filesystem::path pid = o.PidFile.empty() ? ShortHostName() + ".pid" : o.PidFile;
    if (pid.is_relative()) pid = dataDir / pid;
    return pid.string();
}

// 0 for a missing file, text that is not a number, or a value not above 0 or above 0x3fffffff;
// text after the number is ignored.
pid_t ReadPidFile(const std::string& pidFile) {
    std::ifstream in(pidFile);
    long long pid = 0;
    if (!(in >> pid) || pid <= 0 || pid > 0x3fffffff) return 0;
    return static_cast<pid_t>(pid);
}

// Reads the state letter after the process name in /proc/<pid>/stat; an ended process counts as
// absent.
bool IsServerProcessId(pid_t pid) {
    if (pid <= 0) return false;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream statFile(dir + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat)) return false;
    // The name sits in parentheses and may itself hold ")".
    const auto close = stat.rfind(')');
    // The state letter sits two characters after the last ")".
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') {
        int status = 0;
        waitpid(pid, &status, WNOHANG);  // our own child: reap it; else ECHILD
        return false;
    }
    std::ifstream commFile(dir + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    return comm.rfind("mysqld", 0) == 0 || comm.rfind("mariadbd", 0) == 0;
}

namespace {

// Empty for a path that does not exist or cannot be resolved.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    const auto c = std::filesystem::canonical(path, ec);
    return ec ? std::string() : c.string();
}

// The arguments of a process, split at their NULs.
std::vector<std::string> CommandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    return args;
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

// Three steps: a live server by name, then a program match, then a match of its option file, or of
// its working folder against the data folder.
bool IsOwnServerProcess(pid_t pid, const std::string& program, const std::string& optionFile) {
    if (!IsServerProcessId(pid)) return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    // The programs that count: the chosen one, or behind a wrapper script the
    // servers beside it.
    std::vector<std::string> programs{program};
    const std::string name = FileName(program);
    // A wrapper such as mysqld_safe runs mariadbd or mysqld from its own folder, so those count as
    // the chosen program too.
    if (name.find("safe") != std::string::npos) {
        const auto dir = std::filesystem::path(program).parent_path();
        programs.push_back((dir / "mariadbd").string());
        programs.push_back((dir / "mysqld").string());
    }
    const std::vector<std::string> args = CommandLine(pid);
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink(proc + "/exe", ec).string();
    // The link gets " (deleted)" once the executable file has been replaced; the suffix is dropped
    // so the path still compares.
    if (const auto del = exe.find(" (deleted)"); del != std::string::npos) exe.erase(del);
    bool programMatches = false;
    for (const std::string& p : programs) {
        const std::string want = Canonical(p);
        if (want.empty()) continue;
        // A readable executable link is compared exactly; otherwise the first argument is,
        // canonicalised when it is a path, else as a bare file name of the wanted or the given
        // program.
        if (!exe.empty()) programMatches = programMatches || exe == want;
        // Another user's process hides its executable: its first argument tells.
        else if (!args.empty())
            programMatches = programMatches || (args[0].find('/') != std::string::npos ? Canonical(args[0]) == want
                                                                                       : args[0] == FileName(want) ||
                                                                                             args[0] == FileName(p));
    }
    if (!programMatches) return false;

    const std::string option = Canonical(optionFile.empty() ? DefaultOptionFile : optionFile);
    bool ownDefaults = false;
    // A --defaults-file naming this option file settles it; any other one, or --no-defaults, means
    // the default file is not read.
    for (const std::string& a : args) {
        if (a.rfind("--defaults-file=", 0) == 0) {
            if (!option.empty() && Canonical(a.substr(16)) == option) return true;
            ownDefaults = true;
        }
        if (a == "--no-defaults") ownDefaults = true;
    }
    // Started without an option file of its own (as by the system's service), it
    // reads the default one; its data folder may be hidden from other users.
    if (!ownDefaults && args.size() > 0 && !option.empty() && option == Canonical(DefaultOptionFile)) return true;
    // Last resort: the process's working folder must equal this option file's canonical data
    // folder.
    const std::string cwd = std::filesystem::read_symlink(proc + "/cwd", ec).string();
    const std::string dataDir = Canonical(ServerDataDir(ReadServerOptions(optionFile.empty() ? DefaultOptionFile
                                                                                              : optionFile)));
    return !ec && !cwd.empty() && !dataDir.empty() && cwd == dataDir;
}

// Returns the first match in the order /proc lists processes, 0 when none.
pid_t FindOwnServerProcess(const std::string& program, const std::string& optionFile) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Only the numeric entries of /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const long long n = std::atoll(name.c_str());
        if (n <= 0 || n > 0x3fffffff) continue;
        // The name first: other processes are not looked at further (nor reaped).
        std::ifstream commFile(e.path() / "comm");
        std::string comm;
        std::getline(commFile, comm);
        if (comm.rfind("mysqld", 0) != 0 && comm.rfind("mariadbd", 0) != 0) continue;
        const pid_t pid = static_cast<pid_t>(n);
        if (IsOwnServerProcess(pid, program, optionFile)) return pid;
    }
    return 0;
}

// 0 for a missing or non-regular file, so a mark taken before the file exists makes later reads
// start at its beginning.
long long FileSize(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : 0;
}

// Reads from the mark, but no more than the last 64 KiB, then keeps the last count lines. Example:
// "a\nb\nc" with count 2 finds the newlines at 3 and 1 and returns "b\nc"; fewer lines than count
// return all the text.
std::string LastLines(const std::string& file, int count, long long from) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    // Shorter than the mark: rotated or emptied since, all of it is new.
    if (from > st.st_size) from = 0;
    std::ifstream in(file, std::ios::binary);
    const std::streamoff tail = 64 * 1024;
    in.seekg(std::max<std::streamoff>(from, st.st_size - tail));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    size_t at = text.size();
    for (int n = 0; n < count && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

// Returns the child's pid, or 0 when program is not a regular file or the spawn fails.
pid_t SpawnDetached(const std::string& program, const std::vector<std::string>& args, const std::string& outputFile) {
    struct stat st {};
    if (program.empty() || ::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;

    // argv[0] is the program path itself.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // Standard input is /dev/null.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (outputFile.empty()) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    } else {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(outputFile).parent_path(), ec);
        // The log is truncated at each start, created readable only by its owner, and not opened
        // through a symbolic link.
        posix_spawn_file_actions_addopen(&fa, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    }
    // Standard error goes to the same place as standard output.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // None of this program's other descriptors reach the server.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // A server of its own session with default signal handling: it must outlive
    // us and must not inherit our blocked or ignored signals.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : 0;
}

}  // namespace brenwick
