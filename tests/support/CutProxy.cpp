#include "tests/support/CutProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kvtest {

namespace {

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

void Hangup(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Whether the server's replies read so far end its statement: an error, or an OK packet
// whose status says no further result follows (the last of a multi-statement's). Reads the
// whole packets off replies. Only the replies of statements that change rows are read so.
bool LastReply(std::string& replies) {
    bool last = false;
    size_t at = 0;
    while (replies.size() - at >= 4) {
        const auto byte = [&](size_t i) { return size_t(static_cast<unsigned char>(replies[at + i])); };
        const size_t size = byte(0) | byte(1) << 8 | byte(2) << 16;
        if (replies.size() - at < 4 + size) break;
        if (size > 0 && byte(4) == 0xFF) last = true;
        if (size >= 7 && byte(4) == 0x00) {
            // Affected rows and insert id (length-encoded), then the status flags.
            size_t p = 5;
            for (int i = 0; i < 2 && p < 4 + size; ++i) {
                const size_t first = byte(p);
                p += first < 0xFB ? 1 : first == 0xFC ? 3 : first == 0xFD ? 4 : 9;
            }
            if (p + 1 < 4 + size && !(byte(p) & 0x08)) last = true;  // SERVER_MORE_RESULTS_EXIST
        }
        at += 4 + size;
    }
    replies.erase(0, at);
    return last;
}

}  // namespace

CutProxy::CutProxy(const ServerAddress& server) : server_(server) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;  // a free port
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listen_, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
}

CutProxy::~CutProxy() {
    stopping_ = true;
    Hangup(listen_);
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(m_);
        for (Link* l : links_) {
            Hangup(l->client);
            Hangup(l->server);
        }
    }
    for (std::thread& t : threads_) t.join();
    for (Link* l : links_) {
        ::close(l->client);
        ::close(l->server);
        delete l;
    }
    ::close(listen_);
}

ServerAddress CutProxy::Address() const {
    ServerAddress a = server_;
    a.host = "127.0.0.1";
    a.port = port_;
    a.socket.clear();
    return a;
}

void CutProxy::CutAt(std::function<bool(const std::string&)> at) {
    std::lock_guard<std::mutex> lock(m_);
    at_ = std::move(at);
    after_ = false;
}

void CutProxy::CutReplyTo(std::function<bool(const std::string&)> at) {
    std::lock_guard<std::mutex> lock(m_);
    at_ = std::move(at);
    after_ = true;
}

void CutProxy::CutAt(const std::string& text, int nth) {
    CutAt([text, left = nth](const std::string& statement) mutable { return statement == text && --left == 0; });
}

void CutProxy::Accept() {
    while (!stopping_) {
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (stopping_) return;
            continue;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(server_.port));
        if (::inet_pton(AF_INET, server_.host.c_str(), &a.sin_addr) != 1) a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(server);
            ::close(client);
            continue;
        }
        std::lock_guard<std::mutex> lock(m_);
        Link* link = new Link{client, server};
        links_.push_back(link);
        threads_.emplace_back([this, link] { ToServer(link); });
        threads_.emplace_back([this, link] { ToClient(link); });
    }
}

bool CutProxy::CutsAt(const std::string& packet, bool& after) {
    // A statement is a command packet (sequence 0) of COM_QUERY (3) followed by its text.
    if (packet.size() < 5 || packet[3] != 0 || packet[4] != 3) return false;
    std::lock_guard<std::mutex> lock(m_);
    if (!at_ || !at_(packet.substr(5))) return false;
    at_ = nullptr;
    after = after_;
    return true;
}

void CutProxy::ToServer(Link* link) {
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(link->client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
        // Whole packets only, so that the statement to cut at is seen before it goes.
        size_t at = 0;
        bool ok = true;
        while (ok && pending.size() - at >= 4) {
            const auto byte = [&](size_t i) { return size_t(static_cast<unsigned char>(pending[at + i])); };
            const size_t size = 4 + (byte(0) | byte(1) << 8 | byte(2) << 16);
            if (pending.size() - at < size) break;
            const std::string packet = pending.substr(at, size);
            bool after = false;
            if (CutsAt(packet, after)) {
                if (after) {
                    // The statement goes on; its replies are dropped, the client's end closes
                    // once the server has run it (ToClient), and the server's stays open
                    // until the server closes it (its session ended).
                    link->mute = true;
                    SendAll(link->server, packet.data(), packet.size());
                    cut_ = true;
                    return;
                }
                cut_ = true;
                ok = false;
                break;
            }
            ok = SendAll(link->server, packet.data(), packet.size());
            at += size;
        }
        pending.erase(0, at);
        if (!ok) break;
    }
    Hangup(link->client);
    Hangup(link->server);
}

void CutProxy::ToClient(Link* link) {
    char buffer[65536];
    std::string dropped;  // replies to a statement let through, whole packets read off
    for (;;) {
        const ssize_t n = ::recv(link->server, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (link->mute) {
            dropped.append(buffer, size_t(n));
            if (LastReply(dropped)) Hangup(link->client);
            continue;
        }
        if (!SendAll(link->client, buffer, size_t(n))) break;
    }
    Hangup(link->client);
    Hangup(link->server);
}

}  // namespace kvtest
