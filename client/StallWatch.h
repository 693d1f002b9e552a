#pragma once
// Ends the wait of a statement on a stalled server. A statement sent from the window's
// thread to a server that stopped answering (a stopped process, a lost network) would
// freeze every window until the server answers. While a TStallWatch lives, a watch thread
// asks every few seconds whether the server still answers a new connection; once it does not,
// the handle's socket is shut, so the library's wait ends with a lost link and the
// statement with an error. A statement that is merely long (an ALTER of a large table,
// a lock wait) is left to run.
#include <atomic>
#include <cstdint>
#include <functional>

#include "client/MySQLLibrary.h"

class TStallWatch {
public:
    // Every `seconds` the statement is still waiting, answers runs on a thread of its own
    // (TMySQLServer::AnswerCheck, taken with the watch); when it says the server is not
    // answering, the socket is shut. A handle without a socket is not watched.
    TStallWatch(MYSQL* handle, unsigned seconds, std::function<bool()> answers);
    ~TStallWatch();
    TStallWatch(const TStallWatch&) = delete;
    TStallWatch& operator=(const TStallWatch&) = delete;

    // True once the watch has shut the socket (also after Cut).
    bool Expired() const;
    // Shuts the socket now, as an expired watch does: the user stopped waiting. Any thread.
    void Cut();
    // True once Cut has shut the socket.
    bool Cancelled() const { return cancelled_.load(); }

private:
    std::uint64_t id_ = 0;
    std::atomic<bool> cancelled_{false};
};
