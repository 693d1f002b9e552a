#include "client/StallWatch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct TWatch {
    int fd = -1;  // a duplicate of the handle's socket, owned by the watch
    std::chrono::seconds every{0};
    Clock::time_point due;
    std::function<bool()> answers;
    bool asking = false;  // a check of the server runs
    bool expired = false;
};

// One thread for every watch of the process; it sleeps until the earliest is due. A
// check of the server runs on a thread of its own, so a slow login delays no other watch.
class TStallWatcher {
public:
    static TStallWatcher& Instance() {
        // Never destroyed: its threads may still wait when the program ends.
        static TStallWatcher* watcher = new TStallWatcher;
        return *watcher;
    }

    std::uint64_t Add(int fd, unsigned seconds, std::function<bool()> answers) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            std::thread([this] { Run(); }).detach();
            started_ = true;
        }
        const std::uint64_t id = ++lastId_;
        TWatch& w = watches_[id];
        w.fd = fd;
        w.every = std::chrono::seconds(seconds);
        w.due = Clock::now() + w.every;
        w.answers = std::move(answers);
        // The thread is woken only when this watch is due before its next look, so a run
        // of short statements costs no wake-up each.
        if (w.due < nextLook_) wake_.notify_one();
        return id;
    }

    void Remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(id);
        if (it == watches_.end()) return;
        ::close(it->second.fd);
        watches_.erase(it);
    }

    void Cut(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(id);
        if (it == watches_.end() || it->second.expired) return;
        ::shutdown(it->second.fd, SHUT_RDWR);
        it->second.expired = true;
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
                if (w.expired || w.asking) continue;
                if (w.due > now) {
                    next = std::min(next, w.due);
                } else {
                    w.asking = true;
                    std::thread([this, id = id, answers = w.answers] { Asked(id, answers()); }).detach();
                }
            }
            nextLook_ = next;
            if (next == Clock::time_point::max()) wake_.wait(lock);
            else wake_.wait_until(lock, next);
        }
    }

    void Asked(std::uint64_t id, bool answered) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(id);
        if (it == watches_.end()) return;  // the statement ended meanwhile
        TWatch& w = it->second;
        w.asking = false;
        if (!answered) {
            // The duplicate keeps the socket alive, so this never reaches a descriptor
            // number the library has closed and something else reused.
            ::shutdown(w.fd, SHUT_RDWR);
            w.expired = true;
            return;
        }
        w.due = Clock::now() + w.every;
        wake_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint64_t, TWatch> watches_;
    std::uint64_t lastId_ = 0;
    bool started_ = false;
    Clock::time_point nextLook_ = Clock::time_point::max();  // when the thread looks next
};

}  // namespace

TStallWatch::TStallWatch(MYSQL* handle, unsigned seconds, std::function<bool()> answers) {
    const TMySQLFunctions& f = MySQLFunctions();
    if (!handle || seconds == 0 || !answers || !f.mysql_get_socket) return;
    const int socket = static_cast<int>(f.mysql_get_socket(handle));
    if (socket < 0) return;
    const int fd = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);  // not inherited by child programs
    if (fd < 0) return;
    id_ = TStallWatcher::Instance().Add(fd, seconds, std::move(answers));
}

TStallWatch::~TStallWatch() {
    if (id_) TStallWatcher::Instance().Remove(id_);
}

void TStallWatch::Cut() {
    if (!id_) return;
    cancelled_ = true;
    TStallWatcher::Instance().Cut(id_);
}

bool TStallWatch::Expired() const { return id_ && TStallWatcher::Instance().Expired(id_); }

// ---------------------------------------------------------------------------------------
// TLoginCut

namespace {

thread_local const TLoginCut* armedCut = nullptr;

}  // namespace

TLoginCut::TLoginCut() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TLoginCut::~TLoginCut() {
    if (fd_ >= 0) ::close(fd_);
}

void TLoginCut::Cut() {
    if (cancelled_.exchange(true) || fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

TLoginCut::TArmed::TArmed(const TLoginCut& cut) : previous_(armedCut) { armedCut = &cut; }

TLoginCut::TArmed::~TArmed() { armedCut = previous_; }

bool TLoginCut::CutHere() { return armedCut && armedCut->Cancelled(); }

int TLoginCut::Wait(my_socket socket, my_bool reading, int timeoutMs) {
    const TLoginCut* cut = armedCut;
    pollfd fds[2] = {{static_cast<int>(socket), static_cast<short>(reading ? POLLIN : POLLOUT), 0},
                     {cut ? cut->fd_ : -1, POLLIN, 0}};
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (cut && cut->Cancelled()) {
            errno = ECANCELED;
            return -1;
        }
        int wait = timeoutMs;
        if (timeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            wait = static_cast<int>(std::max<long long>(left, 0));
        }
        const int n = ::poll(fds, cut ? 2 : 1, wait);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n;
        if (fds[0].revents) return 1;
        // Only the cut is readable: the loop says so.
    }
}
