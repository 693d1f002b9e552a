#include "client/StatementDeadline.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct TWatch {
    int fd = -1;  // a duplicate of the handle's socket, owned by the watch
    Clock::time_point due;
    bool expired = false;
};

// One thread for every deadline of the process; it sleeps until the earliest is due.
class TDeadlineWatcher {
public:
    static TDeadlineWatcher& Instance() {
        // Never destroyed: its thread may still wait when the program ends.
        static TDeadlineWatcher* watcher = new TDeadlineWatcher;
        return *watcher;
    }

    std::uint64_t Add(int fd, unsigned seconds) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            std::thread([this] { Run(); }).detach();
            started_ = true;
        }
        const std::uint64_t id = ++lastId_;
        watches_[id] = TWatch{fd, Clock::now() + std::chrono::seconds(seconds), false};
        wake_.notify_one();
        return id;
    }

    void Remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(id);
        if (it == watches_.end()) return;
        ::close(it->second.fd);
        watches_.erase(it);
    }

    bool Expired(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(id);
        return it != watches_.end() && it->second.expired;
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            Clock::time_point next = Clock::time_point::max();
            const Clock::time_point now = Clock::now();
            for (auto& [id, w] : watches_) {
                if (w.expired) continue;
                if (w.due <= now) {
                    // The duplicate keeps the socket alive, so this never reaches a
                    // descriptor number the library has closed and something else reused.
                    ::shutdown(w.fd, SHUT_RDWR);
                    w.expired = true;
                } else if (w.due < next) {
                    next = w.due;
                }
            }
            if (next == Clock::time_point::max()) wake_.wait(lock);
            else wake_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint64_t, TWatch> watches_;
    std::uint64_t lastId_ = 0;
    bool started_ = false;
};

}  // namespace

TStatementDeadline::TStatementDeadline(MYSQL* handle, unsigned seconds) {
    const TMySQLFunctions& f = MySQLFunctions();
    if (!handle || seconds == 0 || !f.mysql_get_socket) return;
    const int socket = static_cast<int>(f.mysql_get_socket(handle));
    if (socket < 0) return;
    const int fd = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);  // not inherited by child programs
    if (fd < 0) return;
    id_ = TDeadlineWatcher::Instance().Add(fd, seconds);
}

TStatementDeadline::~TStatementDeadline() {
    if (id_) TDeadlineWatcher::Instance().Remove(id_);
}

bool TStatementDeadline::Expired() const { return id_ && TDeadlineWatcher::Instance().Expired(id_); }
