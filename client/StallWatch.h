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

// Cuts a login short. Every connection the client layer makes waits for its socket through
// TLoginCut::Wait (the library's wait hook, TMySQLServer::Connect); while a TLoginCut::TArmed
// lives on the thread that logs in, Cut from any thread ends that wait at once and the login
// fails, where a stopped server would keep it waiting for the whole connect timeout.
class TLoginCut {
public:
    TLoginCut();
    ~TLoginCut();
    TLoginCut(const TLoginCut&) = delete;
    TLoginCut& operator=(const TLoginCut&) = delete;

    // Any thread.
    void Cut();
    bool Cancelled() const { return cancelled_.load(); }

    // Makes the logins of the calling thread end at cut's Cut for its life.
    class TArmed {
    public:
        explicit TArmed(const TLoginCut& cut);
        ~TArmed();
        TArmed(const TArmed&) = delete;
        TArmed& operator=(const TArmed&) = delete;

    private:
        const TLoginCut* previous_;
    };
    // True when the calling thread's login was cut.
    static bool CutHere();
    // The wait for a connection's socket: ready (1), the timeout in milliseconds passed (0),
    // or cut or failed (-1).
    static int Wait(my_socket socket, my_bool reading, int timeoutMs);

private:
    int fd_ = -1;  // an eventfd, readable once cut
    std::atomic<bool> cancelled_{false};
};
