#pragma once
// Ends the wait of a statement on a stalled server. A statement sent from the window's
// thread to a server that stopped answering (a stopped process, a lost network) would
// freeze every window until the server answers. While a TStallWatch lives, a watch thread
// asks every few seconds whether the server still takes a new login; once it does not,
// the handle's socket is shut, so the library's wait ends with a lost link and the
// statement with an error. A statement that is merely long (an ALTER of a large table,
// a lock wait) is left to run.
#include <cstdint>

#include "client/MySQLLibrary.h"

class TMySQLServer;

class TStallWatch {
public:
    // Every `seconds` the statement is still waiting, server's AnswerCheck, taken at that
    // moment, runs on a thread of its own; when the server took no new login, the socket
    // is shut. server must outlive the watch. A handle without a socket is not watched.
    TStallWatch(MYSQL* handle, unsigned seconds, const TMySQLServer& server);
    ~TStallWatch();
    TStallWatch(const TStallWatch&) = delete;
    TStallWatch& operator=(const TStallWatch&) = delete;

    // True once the watch has shut the socket.
    bool Expired() const;

private:
    std::uint64_t id_ = 0;
};
