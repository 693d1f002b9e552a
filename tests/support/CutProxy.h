#pragma once
// A relay in front of a test server that closes a connection the way a network does:
// both ends at once, when the client sends a given statement, before the server gets it.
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
    // Whether the cut has happened.
    bool Cut() const { return cut_; }

private:
    struct Link {
        int client = -1, server = -1;
    };
    void Accept();
    void ToServer(Link* link);
    void ToClient(Link* link);
    // Whether a packet the client sent is the statement to cut at.
    bool CutsAt(const std::string& packet);

    ServerAddress server_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> cut_{false};
    std::mutex m_;
    std::function<bool(const std::string&)> at_;
    std::vector<Link*> links_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace kvtest
