/*
 * Runs an SQL batch file on a worker thread and keeps a window up to date with its progress.
 * PrepareBatch copies the tree item's connection into the window's own server object and asks for
 * a password when needed, so it comes before StartBatch. StartBatch starts TExecBatchThread, whose
 * run drives TBatchRun and posts status, info and bar changes to the window as queued calls.
 * During the run the batch's callback only stores the count and bar position in atomics, which a
 * 100 ms timer on the window reads. The thread's queued finished signal stops the timer, unpins
 * the value label and releases the running-job count.
 */
#include "windows/ExecBatchWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmHelpers.h"
#include "model/AdmServer.h"
#include "model/BatchRun.h"
#include "model/MySQLClasses.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "windows/RunningJobs.h"
#include "windows/ToolWindowLayout.h"

namespace {
// The count and bar follow the run about ten times a second.
constexpr int kProgressMs = 100;
}  // namespace

TExecBatchThread::TExecBatchThread(TfrmExecBatch* window, TAdmServer* serverItem, int codePage,
                                   const QString& fileName, TMySQLServer* server)
    : window_(window), serverItem_(serverItem), codePage_(codePage), fileName_(fileName),
      server_(server) {}

// Builds the three head lines on the worker: the connection name, the database or "N/A", and the
// file. A queries text that does not parse as an integer, such as "N/A", reaches the window as -1.
void TExecBatchThread::ShowInfo(const QString& queries, const QString& time) {
    const QString connection = serverItem_ ? serverItem_->Name : QString();
    const std::string& db = server_->DatabaseName();
    const QString database =
        db.empty() ? QStringLiteral("N/A") : DecodeServerText(db, server_->Codepage());
    const QString head = connection + "\r\n" + database + "\r\n" + fileName_ + "\r\n";
    bool isCount = false;
    const int count = queries.toInt(&isCount);
    // The guarded pointer makes the posted lambda do nothing if the window is destroyed before the
    // event loop runs it.
    QPointer<TfrmExecBatch> w(window_);
    QMetaObject::invokeMethod(window_, [w, head, count, isCount, time] {
        if (w) w->ShowInfo(head, isCount ? count : -1, time);
    }, Qt::QueuedConnection);
}

void TExecBatchThread::SetStatus(const QString& text) {
    QPointer<TfrmExecBatch> w(window_);
    QMetaObject::invokeMethod(window_, [w, text] {
        if (w) w->ShowStatus(text);
    }, Qt::QueuedConnection);
}

// The maximum is set before the value: a position outside the old range would not be taken by
// setValue.
void TExecBatchThread::SetBar(int position, int maximum) {
    QPointer<TfrmExecBatch> w(window_);
    QMetaObject::invokeMethod(window_, [w, position, maximum] {
        if (!w) return;
        w->ProgressBar1->setMaximum(maximum);
        w->ProgressBar1->setValue(position);
    }, Qt::QueuedConnection);
}

void TExecBatchThread::run() {
    QElapsedTimer elapsed;
    // Gives "N/A" while the timer has not started, that is when reading the file fails. Otherwise
    // the elapsed milliseconds become a fraction of a day for TimeToSecondsText, and "s" is
    // appended; 1500 ms passes 1500/MSecsPerDay.
    const auto time = [&] {
        return elapsed.isValid()
                   ? QString::fromStdString(TimeToSecondsText(double(elapsed.elapsed()) / MSecsPerDay)) + "s"
                   : QStringLiteral("N/A");
    };
    try {
        SetStatus("Reading batch file...");
        ShowInfo("N/A", "N/A");
        // Built inside the try, so a file that cannot be opened lands in the catch with the time
        // still "N/A".
        TBatchRun batch(*server_, fileName_, codePage_);
        // The window's timer shows them: two plain stores a statement.
        batch.SetProgress([this](int executed, int progress) {
            executed_.store(executed, std::memory_order_relaxed);
            bar_.store(progress, std::memory_order_relaxed);
        });
        SetBar(0, TBatchRun::kBarMaximum);
        elapsed.start();
        SetStatus("Execute batch file...");
        batch.Run();
        // From here the run's own last lines and bar stand, not the timer's.
        done_.store(true, std::memory_order_release);
        const QString took = time();
        // TBatchRun::Executed() gives the final count, so the stored atomics are not needed on
        // success.
        SetStatus(QString("Finished - %1 queries executed successfully").arg(batch.Executed()));
        SetBar(TBatchRun::kBarMaximum, TBatchRun::kBarMaximum);
        ShowInfo(QString::number(batch.Executed()), took);
    } catch (const std::exception& e) {
        done_.store(true, std::memory_order_release);
        // The bar and the count stay where the run stopped, beside the time it took.
        SetBar(bar_.load(std::memory_order_relaxed), TBatchRun::kBarMaximum);
        ShowInfo(QString::number(executed_.load(std::memory_order_relaxed)), time());
        SetStatus("Error " + DecodeServerText(e.what(), server_->Codepage()));
    }
}

// The window owns the server object the worker uses and deletes itself on close. The timer is only
// created here; StartBatch starts it.
TfrmExecBatch::TfrmExecBatch(QWidget* owner)
    : QWidget(owner, Qt::Window), server_(std::make_unique<TMySQLServer>()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("[Execute Batch File]");
    cmdClose = ToolWindowButton(this, "&Close", "cmdClose");
    const TToolWindowParts parts =
        BuildToolWindow(this, "[Execute Batch File]", QString(), QString(), "ProgressBar1", {cmdClose});
    Label1 = parts.Status;
    StrLabel = parts.StrLabel;
    StrLabel2 = parts.StrLabel2;
    ProgressBar1 = parts.Bar;
    progress_ = new QTimer(this);
    progress_->setInterval(kProgressMs);
    connect(progress_, &QTimer::timeout, this, [this] { ShowProgress(); });
    connect(cmdClose, &QPushButton::clicked, this, [this] { close(); });
    resize(460, 240);
}

// The worker uses this window's server object, so destruction waits until its thread has returned.
TfrmExecBatch::~TfrmExecBatch() {
    // The window cannot close while the worker runs; wait for a finished one to be done.
    if (worker_) worker_->wait();
}

bool TfrmExecBatch::PrepareBatch() {
    // Returns false without a server item, or when the password prompt is not confirmed; in both
    // cases nothing should be started.
    if (!ServerItem) return false;
    AssignConnection(ServerItem->Server(), server_.get());
    // The prompt appears only when the item asks for a password and the tree's own connection is
    // not open.
    if (ServerItem->AskPassword && !ServerItem->Server()->Connected()) {
        QString password;
        const QString prompt = "Enter Password for " +
                               QString::fromStdString(server_->UserName()) + "@" +
                               QString::fromStdString(server_->Host());
        if (InputPasswordBox("Password", prompt, password) != 1) return false;
        server_->SetPassword(password.toStdString());
    }
    // Five captions, one for each line that ShowInfo writes into StrLabel2.
    StrLabel->setText("Server:\r\nDatabase:\r\nBatch File:\r\nQueries:\r\nTime:\r\n");
    return true;
}

void TfrmExecBatch::StartBatch() {
    // The flag and the job count are set first and undone in the catch, so a failed start leaves
    // neither set.
    running_ = true;
    IncRunningJobs();
    try {
        worker_ = std::make_unique<TExecBatchThread>(this, ServerItem, CodePage, BatchFileName,
                                                      server_.get());
        // Queued, so BatchFinished runs on the window's thread after the worker has returned.
        connect(worker_.get(), &QThread::finished, this, [this] { BatchFinished(); },
                Qt::QueuedConnection);
        worker_->start();
        progress_->start();
    } catch (const std::exception& e) {
        worker_.reset();
        ProgressBar1->setValue(ProgressBar1->maximum());
        Label1->setText("Error " + QString::fromUtf8(e.what()));
        running_ = false;
        DecRunningJobs();
    }
}

void TfrmExecBatch::BatchFinished() {
    // Ignores a second call once the run has ended.
    if (!running_) return;
    progress_->stop();
    PinValues(false);
    running_ = false;
    DecRunningJobs();
}

void TfrmExecBatch::closeEvent(QCloseEvent* event) {
    // While a worker runs, the close is refused rather than deferred; the Close button works again
    // after BatchFinished.
    if (worker_ && running_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TfrmExecBatch::ShowInfo(const QString& head, int queries, const QString& time) {
    // The parts are kept so ShowProgress can rebuild the text with a new count and the same head
    // and time.
    infoHead_ = head;
    infoQueries_ = queries;
    infoTime_ = time;
    const QString text = infoHead_ + (infoQueries_ < 0 ? QStringLiteral("N/A") : QString::number(infoQueries_)) +
                         "\r\n" + infoTime_ + "\r\n";
    // Setting the same text again is skipped, which avoids needless repaints on every timer tick.
    if (StrLabel2->text() != text) StrLabel2->setText(text);
    // Pinned once the lines that stay are known; the run's end lets it go.
    if (running_ && !pinned_) PinValues(true);
}

void TfrmExecBatch::ShowStatus(const QString& text) {
    Label1->setText(text);
    // A failure's lines (the server's message, which statements ran, where) are read
    // whole: the window grows to them at its width.
    if (!layout()) return;
    // The layout is activated first so the height for the current width reflects the new status
    // text. The window only grows here and never shrinks.
    layout()->activate();
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > height()) resize(width(), needed);
}

void TfrmExecBatch::ShowProgress() {
    // Until the worker's first lines arrive there is nothing to count on; after its last
    // word its own lines and bar stand.
    if (!worker_ || worker_->Done() || infoHead_.isEmpty()) return;
    const int executed = worker_->Executed();
    // Both updates compare with what is shown, so an idle tick changes nothing.
    if (executed != infoQueries_) ShowInfo(infoHead_, executed, infoTime_);
    const int position = worker_->BarPosition();
    if (ProgressBar1->value() != position) ProgressBar1->setValue(position);
}

void TfrmExecBatch::PinValues(bool pinned) {
    pinned_ = pinned;
    if (!pinned) {
        // Unpinning removes both bounds, so the label sizes freely again.
        StrLabel2->setMinimumSize(0, 0);
        StrLabel2->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return;
    }
    // Room for the lines as they stand and for the widest count and time they may show.
    const QFontMetrics fm(StrLabel2->font());
    int width = std::max(StrLabel2->width(), StrLabel2->sizeHint().width());
    // The sample is the largest int count beside a long time, so the fixed width fits any count
    // the run can reach.
    width = std::max(width, fm.horizontalAdvance(QStringLiteral("2147483647 9999999.999s")));
    // At least five lines plus the label's margins on both sides, or the label's current or hinted
    // height if either is larger.
    const int height = std::max(StrLabel2->height(), fm.lineSpacing() * 5 + StrLabel2->margin() * 2);
    StrLabel2->setFixedSize(width, std::max(height, StrLabel2->sizeHint().height()));
}
