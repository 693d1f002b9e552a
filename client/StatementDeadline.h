#pragma once
// A limit on how long one statement may wait for the server. A statement sent from the
// window's thread to a stalled server (a stopped process, a lost network) would freeze
// every window until the server answers; while a TStatementDeadline lives, a watch thread
// shuts the handle's socket once the seconds have passed, so the library's wait ends
// with a lost link and the statement with an error.
#include <cstdint>

#include "client/MySQLLibrary.h"

class TStatementDeadline {
public:
    // A handle without a socket, or 0 seconds, sets no limit.
    TStatementDeadline(MYSQL* handle, unsigned seconds);
    ~TStatementDeadline();
    TStatementDeadline(const TStatementDeadline&) = delete;
    TStatementDeadline& operator=(const TStatementDeadline&) = delete;

    // True once the watch thread has shut the socket.
    bool Expired() const;

private:
    std::uint64_t id_ = 0;
};
