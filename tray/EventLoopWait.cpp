#include "tray/EventLoopWait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace brenwick {

bool WaitWithEventLoop(const std::function<bool()>& done, int timeoutMs, pid_t endOf, int lookMs) {
    if (done()) return true;
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    bool held = false;
    QEventLoop loop;
    const auto look = [&] {
        held = done();
        if (held || deadline.hasExpired()) loop.quit();
    };
    QTimer ticks;
    ticks.setInterval(lookMs);
    QObject::connect(&ticks, &QTimer::timeout, &loop, look);
    ticks.start();
    // The end of the process is seen at once; without a pidfd the ticks find it.
    const int fd = endOf > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, endOf, 0)) : -1;
    std::unique_ptr<QSocketNotifier> ended;
    if (fd >= 0) {
        ended = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(ended.get(), &QSocketNotifier::activated, &loop, [&] {
            ended->setEnabled(false);
            look();
        });
    }
    loop.exec();
    ended.reset();
    if (fd >= 0) ::close(fd);
    return held;
}

}  // namespace brenwick
