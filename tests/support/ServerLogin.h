#pragma once
// Points a server object at a test server: no login prompt, the server's address and account.
#include <cstdint>
#include <string>

#include "tests/support/TestServer.h"

namespace kvtest {

template <class Server>
void Configure(Server& server, const ServerAddress& a, const std::string& database = "") {
    server.SetLoginPrompt(false);
    server.SetHost(a.host);
    server.SetPort(static_cast<std::uint16_t>(a.port));
    server.SetUserName(a.user);
    server.SetPassword(a.password);
    if (!database.empty()) server.SetDatabaseName(database);
}

}  // namespace kvtest
