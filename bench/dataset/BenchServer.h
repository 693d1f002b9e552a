#pragma once
// Command line shared by the dataset benchmarks: HOST PORT USER DATABASE [PASSWORD].
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "client/MySQLServer.h"

namespace kvbench {

inline bool CheckArgs(int argc, char** argv) {
    if (argc >= 5) return true;
    std::fprintf(stderr, "usage: %s HOST PORT USER DATABASE [PASSWORD]\n", argv[0]);
    return false;
}

// Points the server at the one named on the command line, without a login prompt.
inline void Configure(TMySQLServer& server, int argc, char** argv) {
    server.SetLoginPrompt(false);
    server.SetHost(argv[1]);
    server.SetPort(static_cast<std::uint16_t>(std::atoi(argv[2])));
    server.SetUserName(argv[3]);
    server.SetPassword(argc > 5 ? argv[5] : "");
    server.SetDatabaseName(argv[4]);
}

}  // namespace kvbench
