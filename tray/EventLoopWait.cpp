#include "tray/EventLoopWait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace brenwick {

namespace {
int g_waiting = 0;  // the GUI thread's waits under way
}  // namespace

bool EventLoopWaiting() { return g_waiting > 0; }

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
    // The limit is kept to the millisecond, not at the next look: a coarse timer may come
    // a little early.
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        look();
        if (!held && !deadline.hasExpired()) limit.start(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    });
    if (!deadline.isForever()) limit.start(static_cast<int>(deadline.remainingTime()));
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
    ++g_waiting;
    loop.exec();
    --g_waiting;
    ended.reset();
    if (fd >= 0) ::close(fd);
    return held;
}

}  // namespace brenwick
