#include "widgets/StatementWaitBox.h"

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
    auto* note = new QLabel(QStringLiteral("Cancel stops waiting. Whether the server carried the statement out is "
                                           "then looked up before the change is sent again."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    row->addWidget(cmdCancel);
    layout->addLayout(row);
    connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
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
    if (cancelled_) return;
    cancelled_ = true;
    cmdCancel->setEnabled(false);
    lblWaiting->setText(QStringLiteral("Cancelling …"));
    if (OnCancel) OnCancel();
}

void WaitForStatementWithBox(const std::function<void()>& send, const QString& kind,
                             const std::function<void()>& cancel) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread worker([&] {
        try {
            send();
        } catch (...) {
        }
        std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    });
    const auto isDone = [&] {
        std::lock_guard lock(mutex);
        return done;
    };
    {
        std::unique_lock lock(mutex);
        ended.wait_for(lock, std::chrono::milliseconds(kQuietMs), [&] { return done; });
    }
    if (!isDone()) {
        QElapsedTimer waited;
        waited.start();
        TStatementWaitBox box(kind, QApplication::activeWindow());
        box.OnCancel = cancel;
        // Other windows paint, nothing takes input but the box: no second statement can
        // start on this connection, nor a handler half-way through the post.
        TRunInputGuard guard(&box);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (isDone()) {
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
        if (!isDone()) loop.exec();
        poll.stop();
        box.hide();
    }
    worker.join();
}
