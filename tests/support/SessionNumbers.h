#pragma once
// A server restarted while another client is given the number of a session of the run
// before: what a look-up that ends sessions by number must leave alone.
#include <chrono>
#include <string>
#include <thread>

#include "client/MySQLLibrary.h"
#include "client/MySQLServer.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace kvtest {

// Logs in and out count times, so that the next sessions' numbers lie above the first
// ones a fresh server gives out (its own threads', a start script's).
inline void UseNumbers(const ServerAddress& a, int count = 20) {
    TMySQLServer server;
    Configure(server, a);
    for (int i = 0; i < count; ++i) {
        MYSQL* h = server.NewConnection();
        server.ReleaseConnection(h);
    }
}

// Stops and starts server once its run is a few seconds old: two runs are told apart by
// start times more than a second apart.
inline void Restart(ExtraServer& server) {
    const std::string uptime =
        "select variable_value from information_schema.global_status where variable_name = 'UPTIME'";
    while (std::stoi(ClientSql(server.Address(), uptime)) < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.Stop();
    server.Start();
}

// A connection of owner whose session has number id, made by logging in until the server
// gives that number out; nullptr when it gave it to someone else first.
inline MYSQL* TakeNumber(TMySQLServer& owner, unsigned long id) {
    for (int i = 0; i < 200; ++i) {
        MYSQL* h = owner.NewConnection();
        const unsigned long got = MySQLFunctions().mysql_thread_id(h);
        if (got == id) return h;
        owner.ReleaseConnection(h);
        if (got > id) break;
    }
    return nullptr;
}

}  // namespace kvtest
