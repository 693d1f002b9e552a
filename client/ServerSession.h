#pragma once
// TServerSession: a session of a server named so that a restart cannot mistake it for another.
#include <cstdint>

// One session of one run of a server. Its number names it only while the server that gave
// it runs: a restarted server gives the numbers out again from the start, to other clients.
struct TServerSession {
    unsigned long id = 0;
    // The server's start time (seconds since 1970 by the server's clock) as read when the
    // session logged in; 0: not read.
    std::int64_t started = 0;
    // The session's sql_mode held NO_AUTO_VALUE_ON_ZERO when it logged in (read with the
    // start time): it stores a key of 0 in an AUTO_INCREMENT column as it is.
    bool zeroKept = false;
    explicit operator bool() const { return id != 0; }
};
