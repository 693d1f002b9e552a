#pragma once
// A relay in front of a test server that closes a connection the way a network does:
// both ends at once, when the client sends a given statement, before the server gets it;
// or, once the server has run a given statement, only the client's end, which never gets
// the server's replies (its session stays until it is ended).
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestServer.h"

namespace kvtest {

class CutProxy {
public:
    explicit CutProxy(const ServerAddress& server);
    ~CutProxy();
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    // The server's address through the relay (TCP on the loopback).
    ServerAddress Address() const;
    // The first statement (over every connection, from now on) whose text at answers
    // true for closes its connection in place of going on; once.
    void CutAt(std::function<bool(const std::string& statement)> at);
    // The nth statement whose text is exactly text.
    void CutAt(const std::string& text, int nth);
    // The first statement whose text at answers true for reaches the server, and once the
    // server has run it the client's end closes: its replies go nowhere. For statements
    // that change rows (the replies read are OK and error packets).
    void CutReplyTo(std::function<bool(const std::string& statement)> at);
    // Whether the cut has happened.
    bool Cut() const { return cut_; }

private:
    struct Link {
        int client = -1, server = -1;
        std::atomic<bool> mute{false};  // the server's replies are dropped
    };
    void Accept();
    void ToServer(Link* link);
    void ToClient(Link* link);
    // Whether a packet the client sent is the statement to cut at.
    bool CutsAt(const std::string& packet, bool& after);

    ServerAddress server_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> cut_{false};
    std::mutex m_;
    std::function<bool(const std::string&)> at_;
    bool after_ = false;  // at_ lets the statement through
    std::vector<Link*> links_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace kvtest
