#pragma once
// Access to the throwaway MariaDB servers that tests run against.
#include <string>

class QWidget;

namespace kvtest {

struct ServerAddress {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string socket;
    std::string dir;  // the server's folder (data, error.log, pid)
};

// The fixture's server: from KELVANE_TEST_HOST/PORT/USER/PASSWORD when set, else
// from the files that scripts/test-server.sh wrote into KELVANE_TEST_SERVER_DIR.
// Fails the calling test (never skips) when no server answers.
ServerAddress MainServer();

// Starts one more server in a folder of its own (extra mariadbd options, such as
// TLS certificates, may be given); it is stopped when the object goes away.
class ExtraServer {
public:
    explicit ExtraServer(const std::string& dir, const std::string& extraOptions = "");
    ~ExtraServer();
    ExtraServer(const ExtraServer&) = delete;
    ExtraServer& operator=(const ExtraServer&) = delete;
    const ServerAddress& Address() const { return addr_; }
    // Stops the server and keeps its data folder; Start runs it again on the same port
    // and data (the test fails when that port was taken meanwhile), as a restart does.
    void Stop();
    void Start();
    // The server's process, for signals.
    int Pid() const;
private:
    ServerAddress addr_;
    std::string extraOptions_;
};

// SIGSTOP that returns only once every thread of the process has stopped (a plain kill
// returns before that, and a statement sent right after may still be answered); false
// when the signal could not be sent or the process did not stop within five seconds (it
// is then sent SIGCONT).
bool Freeze(int pid);

// A server stopped (Freeze) while the object lives, or until Go lets it go on.
class FrozenServer {
public:
    explicit FrozenServer(int pid) : pid_(pid), frozen_(Freeze(pid)) {}
    ~FrozenServer() { Go(); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;
    bool Frozen() const { return frozen_; }
    void Go();

private:
    int pid_;
    bool frozen_;
};

// Runs a shell command line; returns its exit status and fills output (stdout+stderr).
int Run(const std::string& commandLine, std::string* output = nullptr);

// Runs SQL through the mariadb command-line client against the server; returns its output.
// Fails the test when the client fails.
std::string ClientSql(const ServerAddress& s, const std::string& sql, const std::string& database = "");

// A fresh temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

// Points XDG_CONFIG_HOME and XDG_DATA_HOME at fresh folders for the life of the object.
class TempXdg {
public:
    TempXdg();
    ~TempXdg();
    std::string ConfigHome() const { return dir_.Path() + "/config"; }
    std::string DataHome() const { return dir_.Path() + "/data"; }
private:
    TempDir dir_;
    std::string oldConfig_, oldData_;
    bool hadConfig_ = false, hadData_ = false;
};

std::string SourceDir();

// With KELVANE_SCREENSHOTS set to a folder, saves a picture of the window there (for
// looking at windows under Xvfb); does nothing otherwise. Widget tests only: it lives in
// Screenshots.cpp, outside the support library of the tests without widgets.
void SaveScreenshot(QWidget* window, const std::string& fileName);

// Whole files as bytes: missing files read as "".
std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& data);
// Writes a script and makes it executable (stub commands on PATH).
void WriteExecutable(const std::string& path, const std::string& text);

// Runs the tests of this program that match filter (disabled ones too: a test that only
// makes sense there is named DISABLED_...) in a child process on a fresh Xvfb display with
// the xcb platform, where the desktop's clipboard and services work. Returns the child's
// exit code (-1 when it could not run) and its output in output.
int RunOnXDisplay(const std::string& filter, std::string* output);

// As RunOnXDisplay, on a display of its own with the openbox window manager, where which
// window stands on top and where input goes show as on a desktop: the child runs with
// childVariable=1 in its environment; the screen is WIDTHxHEIGHTxDEPTH.
int RunWithWindowManager(const std::string& childVariable, const std::string& filter, std::string* output,
                         const std::string& screen = "1024x768x24");

}  // namespace kvtest
