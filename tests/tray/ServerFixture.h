#pragma once
// A private mariadbd for the tray tests that start and stop a real server: the
// programs, a fresh data folder and the [mysqld] options to run it on a free port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "tests/support/TestServer.h"

namespace traytest {

// The first of the programs found in the usual folders, else empty.
inline std::string FindProgram(const std::vector<std::string>& names) {
    for (const auto& n : names)
        for (const char* d : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"})
            if (access((std::string(d) + "/" + n).c_str(), X_OK) == 0) return std::string(d) + "/" + n;
    return {};
}

inline int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

struct ServerFolder {
    std::string admin;    // mariadb-admin or mysqladmin
    std::string base;     // the folder of mariadbd
    std::string err;      // the server's error log
    std::string options;  // a [mysqld] section: data folder, port, socket, pid file "server.pid"
    int port = 0;
};

// Installs a fresh data folder under dir ("data", "tmp") and fills out; a fatal
// test failure when mariadb-server is not installed or the install fails.
inline void MakeServerFolder(const kvtest::TempDir& dir, ServerFolder* out) {
    const std::string server = FindProgram({"mariadbd"});
    out->admin = FindProgram({"mariadb-admin", "mysqladmin"});
    const std::string install = FindProgram({"mariadb-install-db", "mysql_install_db"});
    ASSERT_FALSE(server.empty() || out->admin.empty() || install.empty()) << "mariadb-server is not installed";
    out->base = std::filesystem::path(server).parent_path().string();
    const bool root = getuid() == 0;
    std::filesystem::create_directories(dir.File("data"));
    std::filesystem::create_directories(dir.File("tmp"));
    std::string log;
    ASSERT_EQ(kvtest::Run(install + " --no-defaults --auth-root-authentication-method=normal --skip-test-db --tmpdir=" +
                              dir.File("tmp") + (root ? " --user=root" : "") + " --datadir=" + dir.File("data"),
                          &log), 0)
        << log;
    out->port = FreePort();
    out->err = dir.File("error.log");
    out->options = "[mysqld]\ndatadir=" + dir.File("data") + "\nport=" + std::to_string(out->port) +
                   "\nbind-address=127.0.0.1\nsocket=" + dir.File("mysqld.sock") +
                   "\npid-file=server.pid\nlog-error=" + out->err + "\ntmpdir=" + dir.File("tmp") +
                   "\nskip-name-resolve\ninnodb-buffer-pool-size=16M\n" + (root ? "user=root\n" : "");
}

// A listening socket on a socket file or a loopback port, until destroyed: a server
// that takes connections (accepting them is up to the test).
struct Listener {
    int fd = -1;
    std::string path;
    explicit Listener(const std::string& socketFile) : path(socketFile) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd, 8), 0);
    }
    explicit Listener(int port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd, 8), 0);
    }
    ~Listener() {
        close(fd);
        if (!path.empty()) unlink(path.c_str());
    }
};

}  // namespace traytest
