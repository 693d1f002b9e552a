#include "widgets/StatementWaitBox.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/SqlWords.h"
#include "widgets/RunInputGuard.h"

namespace {

// A statement that answers within this time never turns the event loop: nothing else
// runs in the middle of a quick post.
constexpr int kQuietMs = 200;
// The box shows once the statement has waited this long.
constexpr int kBoxMs = 1000;

}  // namespace

TStatementWaitBox::TStatementWaitBox(const QString& kind, QWidget* parent) : QDialog(parent), kind_(kind) {
    setObjectName(QStringLiteral("StatementWaitBox"));
    setWindowTitle(QStringLiteral("Waiting for the server"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    lblWaiting = new QLabel(this);
    lblWaiting->setObjectName(QStringLiteral("lblWaiting"));
    layout->addWidget(lblWaiting);
    // A read (or a login) that is cancelled changes nothing: what the window shows stays.
    // Any other statement changes something (rows, a table, an account).
    const bool read = kind.isEmpty() || ReadsOnlyWord(kind.section(QLatin1Char(' '), 0, 0).toUpper().toStdString());
    auto* note = new QLabel(read ? QStringLiteral("Cancel stops waiting; what is shown stays as it was.")
                                 : QStringLiteral("Cancel stops waiting. Whether the server carried the statement out "
                                                  "is then looked up before the change is sent again."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    // Enter or Space typed on after a question must not cancel the wait that question
    // started: the button never takes the keyboard's focus, so only a click or Escape
    // ends the wait.
    cmdCancel->setAutoDefault(false);
    cmdCancel->setDefault(false);
    cmdCancel->setFocusPolicy(Qt::NoFocus);
    row->addWidget(cmdCancel);
    layout->addLayout(row);
    connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
    // Modal for the whole program: a window manager raises a window clicked meanwhile
    // (a modal one's title bar, the main window) over a box that is not, where it stays
    // hidden with Cancel out of reach; a modal box it keeps on top and focused.
    setWindowModality(Qt::ApplicationModal);
    SetWaited(1);
    resize(380, sizeHint().height());
}

void TStatementWaitBox::SetWaited(int seconds) {
    if (cancelled_) return;
    lblWaiting->setText(QStringLiteral("Waiting for the server … (%1, %2 s)")
                            .arg(kind_.isEmpty() ? QStringLiteral("statement") : kind_)
                            .arg(seconds));
}

void TStatementWaitBox::reject() {
    if (cancelled_ || !OnCancel) return;
    cancelled_ = true;
    cmdCancel->setEnabled(false);
    lblWaiting->setText(QStringLiteral("Cancelling …"));
    if (OnCancel) OnCancel();
}

namespace {

// One thread, kept for the program's life, carries the statements: starting a thread for
// each would cost more than a quick statement's round trip.
class TStatementThread {
public:
    static TStatementThread& Instance() {
        // Never destroyed: the program may end while it waits for a job.
        static TStatementThread* thread = new TStatementThread;
        return *thread;
    }
    // False while it carries another statement (a wait inside a wait).
    bool Start(const std::function<void()>* job) {
        std::lock_guard lock(mutex_);
        if (job_) return false;
        job_ = job;
        done_.store(false, std::memory_order_release);
        wake_.notify_one();
        return true;
    }
    bool Done() const { return done_.load(std::memory_order_acquire); }
    // Waits at most ms for the job to end.
    void WaitDone(int ms) {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Done(); });
    }

private:
    TStatementThread() {
        std::thread([this] { Run(); }).detach();
    }
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!job_) {
                // Rows posted one after another (a paste) come faster than a sleeping
                // thread wakes: it looks a few milliseconds before it sleeps.
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
                while (!job_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                lock.lock();
            }
            wake_.wait(lock, [this] { return job_ != nullptr; });
            const std::function<void()>* job = job_;
            lock.unlock();
            try {
                (*job)();
            } catch (...) {
            }
            lock.lock();
            job_ = nullptr;
            done_.store(true, std::memory_order_release);
            ended_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_, ended_;
    std::atomic<const std::function<void()>*> job_{nullptr};
    std::atomic<bool> done_{true};
};

int g_waiting = 0;

QWidget* ParentWindow(QWidget* w) { return w->parentWidget() ? w->parentWidget()->window() : nullptr; }

bool Under(QWidget* w, const QWidget* top) {
    for (; w; w = ParentWindow(w))
        if (w == top) return true;
    return false;
}

}  // namespace

bool StatementWaiting() { return g_waiting > 0; }

QWidget* WaitBoxOwner(QObject* named) {
    QWidget* owner = nullptr;
    if (auto* w = qobject_cast<QWidget*>(named)) {
        // A dialog of the command's, closed before its statement (or a window not shown
        // yet): the window it stands on.
        owner = w->window();
        while (owner && !owner->isVisible()) owner = ParentWindow(owner);
    }
    // A modal window takes all input: a box anywhere else would be out of reach under it.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible() && !Under(owner, modal)) owner = modal;
    return owner;
}

bool WaitForStatementWithBox(const std::function<void()>& send, const QString& kind,
                             const std::function<void()>& cancel, QObject* owner) {
    TStatementThread& carrier = TStatementThread::Instance();
    // Busy: a statement waits further up this thread's stack (a queued call or a timer got
    // here inside its wait). This one is not sent: nothing may run here while the other
    // waits, and it may share the other's link.
    if (!carrier.Start(&send)) return false;
    struct Waiting {
        Waiting() { ++g_waiting; }
        ~Waiting() { --g_waiting; }
    } waiting;
    // A local round trip takes well under a millisecond: looked for without sleeping first.
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (!carrier.Done() && std::chrono::steady_clock::now() < spinUntil) std::this_thread::yield();
    if (!carrier.Done()) carrier.WaitDone(kQuietMs);
    if (!carrier.Done()) {
        QElapsedTimer waited;
        waited.start();
        TStatementWaitBox box(kind, WaitBoxOwner(owner));
        box.OnCancel = cancel;
        box.cmdCancel->setEnabled(bool(cancel));
        // Other windows paint, nothing takes input but the box: no second statement can
        // start on this connection, nor a handler half-way through the post.
        TRunInputGuard guard(&box);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (carrier.Done()) {
                // Gone at once: a box shown meanwhile (a message of another window's
                // thread) may hold this loop a while longer, and nothing waits any more.
                box.hide();
                loop.quit();
                return;
            }
            if (waited.elapsed() < kBoxMs) return;
            box.SetWaited(static_cast<int>(waited.elapsed() / 1000));
            if (!box.isVisible()) {
                box.show();
                box.raise();
                box.activateWindow();
            }
        });
        poll.start(20);
        if (!carrier.Done()) loop.exec();
        poll.stop();
        box.hide();
    }
    // send lives on this stack: it has ended before this returns.
    while (!carrier.Done()) carrier.WaitDone(100);
    return true;
}
