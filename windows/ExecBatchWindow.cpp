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

#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "client/JoinedStatements.h"
#include "client/MySQLLibrary.h"
#include "client/MySQLServer.h"
#include "client/SQLScriptReader.h"
#include "platform/UserPrompts.h"
#include "model/AdmHelpers.h"
#include "model/AdmServer.h"
#include "model/MySQLClasses.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "windows/RunningJobs.h"
#include "model/SessionSettings.h"
#include "windows/ToolWindowLayout.h"

namespace {
// The largest text of joined statements: a quarter of the server's max_allowed_packet, at
// most 256 KB; 0 (nothing joined) when it cannot be read.
std::size_t JoinLimit(TMySQLServer& server) {
    try {
        const auto rows = server.SelectRows("select @@max_allowed_packet");
        if (rows.empty() || rows[0].empty() || !rows[0][0]) return 0;
        const unsigned long long packet = std::stoull(*rows[0][0]);
        return std::size_t(std::min<unsigned long long>(packet / 4, 256 << 10));
    } catch (const std::exception&) {
        return 0;
    }
}

// The bar counts thousandths of the file, as statements are not counted ahead.
constexpr int kBarMaximum = 1000;
// The count and bar follow the run about ten times a second.
constexpr int kProgressMs = 100;

// Statements taken from the reader a block of the file ahead, so that each one's share of
// the file is known when it runs: the reader tells only the bytes read when a statement
// was cut, a block at a time, and the statements cut from one block share its bytes in
// equal parts. Memory holds a block's statements at most; their storage is used again.
class TStatementsAhead {
public:
    explicit TStatementsAhead(TSQLScriptReader& reader)
        : reader_(reader), size_(std::max<std::int64_t>(1, reader.Size())) {}
    // The next statement and its place (with its share of the file done once it has run);
    // false at the end. What the reader raised comes after the statements before it.
    bool Next(std::string& statement, TJoinedStatements::Place& place) {
        if (first_ == measured_) {
            // The statements left (of a later block) move to the front.
            for (std::size_t i = first_; i < end_; ++i) std::swap(items_[i - first_], items_[i]);
            end_ -= first_;
            first_ = measured_ = 0;
            while (!ended_ && (end_ == 0 || items_[end_ - 1].bytesRead == items_[0].bytesRead)) ReadOne();
            if (end_ == 0) {
                if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
                return false;
            }
            const std::int64_t blockEnd = items_[0].bytesRead;
            std::size_t n = 0;
            while (n < end_ && items_[n].bytesRead == blockEnd) ++n;
            for (std::size_t i = 0; i < n; ++i) {
                const std::int64_t at = blockStart_ + (blockEnd - blockStart_) * std::int64_t(i + 1) / std::int64_t(n);
                items_[i].place.progress = int(std::min(at, size_) * kBarMaximum / size_);
            }
            measured_ = n;
            blockStart_ = blockEnd;
        }
        Item& item = items_[first_++];
        // The caller's last string is filled again by a later read.
        statement.swap(item.statement);
        place = std::move(item.place);
        return true;
    }

private:
    struct Item {
        std::string statement;
        TJoinedStatements::Place place;
        std::int64_t bytesRead = 0;
    };
    void ReadOne() {
        if (end_ == items_.size()) items_.emplace_back();
        Item& item = items_[end_];
        try {
            if (!reader_.Next(item.statement)) {
                ended_ = true;
                return;
            }
        } catch (...) {
            error_ = std::current_exception();
            ended_ = true;
            return;
        }
        item.place = reader_.Here(item.statement);
        item.bytesRead = reader_.BytesRead();
        ++end_;
    }

    TSQLScriptReader& reader_;
    const std::int64_t size_;
    std::vector<Item> items_;
    // items_[first_, end_) wait; those before measured_ have their share set.
    std::size_t first_ = 0, measured_ = 0, end_ = 0;
    std::int64_t blockStart_ = 0;
    std::exception_ptr error_;
    bool ended_ = false;
};
}  // namespace

TExecBatchThread::TExecBatchThread(TfrmExecBatch* window, TAdmServer* serverItem, int codePage,
                                   const QString& fileName, TMySQLServer* server)
    : window_(window), serverItem_(serverItem), codePage_(codePage), fileName_(fileName),
      server_(server) {}

void TExecBatchThread::ShowInfo(const QString& queries, const QString& time) {
    const QString connection = serverItem_ ? serverItem_->Name : QString();
    const std::string& db = server_->DatabaseName();
    const QString database =
        db.empty() ? QStringLiteral("N/A") : DecodeServerText(db, server_->Codepage());
    const QString head = connection + "\r\n" + database + "\r\n" + fileName_ + "\r\n";
    bool isCount = false;
    const int count = queries.toInt(&isCount);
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

void TExecBatchThread::SetBar(int position, int maximum) {
    QPointer<TfrmExecBatch> w(window_);
    QMetaObject::invokeMethod(window_, [w, position, maximum] {
        if (!w) return;
        w->ProgressBar1->setMaximum(maximum);
        w->ProgressBar1->setValue(position);
    }, Qt::QueuedConnection);
}

void TExecBatchThread::run() {
    int executed = 0;
    bool joining = false, multi = false;
    try {
        SetStatus("Reading batch file...");
        ShowInfo("N/A", "N/A");
        TSQLScriptReader reader(fileName_, codePage_, server_->Codepage());
        // The next statements are read while the server runs this one.
        reader.SetReadAhead(true);
        SetBar(0, kBarMaximum);

        QElapsedTimer elapsed;
        elapsed.start();
        SetStatus("Execute batch file...");
        TSavedSessionSettings session;
        session.Save(*server_);  // connects the server
        reader.FollowSession(*server_);
        std::string statement;
        TJoinedStatements::Place place;
        TStatementsAhead ahead(reader);
        // The window's timer shows them: two plain stores a statement.
        const auto progress = [&](int share) {
            executed_.store(executed, std::memory_order_relaxed);
            bar_.store(share, std::memory_order_relaxed);
        };
        const auto runAlone = [&](const std::string& text, const TJoinedStatements::Place& at) {
            try {
                server_->ExecSQL(text);
            } catch (const EDatabaseError& e) {
                // The server counts lines within the statement only.
                std::string message = std::string(e.what()) + "\n" + TSQLScriptReader::Where(at);
                if (server_->Handle() && TMySQLServer::NoAnswerCode(MySQLFunctions().mysql_errno(server_->Handle())))
                    message += "\nThe link to the server was lost while the statement ran: whether the server ran it is "
                               "unknown.";
                throw EDatabaseError(message);
            }
            ++executed;
            progress(at.progress);
        };
        // Runs of INSERTs go a group to a round trip; multi-statements are on only while a
        // group is sent, so that no statement sent alone is split by the server.
        TJoinedStatements group(JoinLimit(*server_));
        joining = group.Limit() > 0;
        const auto setMulti = [&](bool on) {
            if (multi == on) return true;
            if (!server_->SetMultiStatements(on)) {
                joining = false;
                if (on) return false;
                throw EDatabaseError("The server did not turn multi-statements off again");
            }
            multi = on;
            return true;
        };
        const auto flush = [&] {
            if (group.Empty()) return;
            const std::size_t count = group.Count();
            if (count >= TJoinedStatements::kMinCount && setMulti(true)) {
                std::string error;
                bool unknown = false;
                const int before = executed;
                // The count and bar follow each reply as it comes.
                const std::size_t done = server_->ExecJoined(group.Text(), count, error, unknown, [&](std::size_t replies) {
                    replies = std::min(replies, count);
                    executed = before + int(replies);
                    progress(group.PlaceOf(replies - 1).progress);
                });
                // What is counted is what the server is known to have run.
                executed = before + int(done);
                if (!error.empty()) {
                    const std::string where = TSQLScriptReader::Where(group.PlaceOf(std::min(done, count - 1)));
                    throw EDatabaseError(error + "\n" +
                                         (unknown ? group.Outcome(done, true) + "\nThe first not known to have run: " + where
                                                  : where + "\n" + group.Outcome(done, false)));
                }
            } else {
                setMulti(false);
                for (std::size_t i = 0; i < count; ++i) runAlone(std::string(group.Statement(i)), group.PlaceOf(i));
            }
            group.Clear();
        };
        while (ahead.Next(statement, place)) {
            if (joining && TJoinedStatements::Joinable(statement)) {
                if (!group.Fits(statement.size())) flush();
                // The group's strings are read with backslash escapes: so must the server
                // read them (nothing has run since the group's first statement was taken).
                if (joining && (!group.Empty() || !server_->NoBackslashEscapes())) {
                    group.Add(statement, std::move(place));
                    continue;
                }
            }
            flush();
            setMulti(false);
            runAlone(statement, place);
        }
        flush();
        setMulti(false);
        // From here the run's own last lines and bar stand, not the timer's.
        done_.store(true, std::memory_order_release);
        session.Restore();
        const qint64 ms = elapsed.elapsed();
        SetStatus(QString("Finished - %1 queries executed successfully").arg(executed));
        SetBar(kBarMaximum, kBarMaximum);
        ShowInfo(QString::number(executed),
                 QString::fromStdString(TimeToSecondsText(double(ms) / MSecsPerDay)) + "s");
    } catch (const std::exception& e) {
        // The window's connection is not left reading several statements in one text.
        if (multi) {
            try {
                server_->SetMultiStatements(false);
            } catch (const std::exception&) {
            }
        }
        done_.store(true, std::memory_order_release);
        SetBar(kBarMaximum, kBarMaximum);
        ShowInfo(QString::number(executed), "N/A");
        SetStatus("Error " + DecodeServerText(e.what(), server_->Codepage()));
    }
}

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

TfrmExecBatch::~TfrmExecBatch() {
    // The window cannot close while the worker runs; wait for a finished one to be done.
    if (worker_) worker_->wait();
}

bool TfrmExecBatch::PrepareBatch() {
    if (!ServerItem) return false;
    AssignConnection(ServerItem->Server(), server_.get());
    if (ServerItem->AskPassword && !ServerItem->Server()->Connected()) {
        QString password;
        const QString prompt = "Enter Password for " +
                               QString::fromStdString(server_->UserName()) + "@" +
                               QString::fromStdString(server_->Host());
        if (InputPasswordBox("Password", prompt, password) != 1) return false;
        server_->SetPassword(password.toStdString());
    }
    StrLabel->setText("Server:\r\nDatabase:\r\nBatch File:\r\nQueries:\r\nTime:\r\n");
    return true;
}

void TfrmExecBatch::StartBatch() {
    running_ = true;
    IncRunningJobs();
    try {
        worker_ = std::make_unique<TExecBatchThread>(this, ServerItem, CodePage, BatchFileName,
                                                      server_.get());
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
    if (!running_) return;
    progress_->stop();
    PinValues(false);
    running_ = false;
    DecRunningJobs();
}

void TfrmExecBatch::closeEvent(QCloseEvent* event) {
    if (worker_ && running_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TfrmExecBatch::ShowInfo(const QString& head, int queries, const QString& time) {
    infoHead_ = head;
    infoQueries_ = queries;
    infoTime_ = time;
    const QString text = infoHead_ + (infoQueries_ < 0 ? QStringLiteral("N/A") : QString::number(infoQueries_)) +
                         "\r\n" + infoTime_ + "\r\n";
    if (StrLabel2->text() != text) StrLabel2->setText(text);
    // Pinned once the lines that stay are known; the run's end lets it go.
    if (running_ && !pinned_) PinValues(true);
}

void TfrmExecBatch::ShowStatus(const QString& text) {
    Label1->setText(text);
    // A failure's lines (the server's message, which statements ran, where) are read
    // whole: the window grows to them at its width.
    if (!layout()) return;
    layout()->activate();
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > height()) resize(width(), needed);
}

void TfrmExecBatch::ShowProgress() {
    // Until the worker's first lines arrive there is nothing to count on; after its last
    // word its own lines and bar stand.
    if (!worker_ || worker_->Done() || infoHead_.isEmpty()) return;
    const int executed = worker_->Executed();
    if (executed != infoQueries_) ShowInfo(infoHead_, executed, infoTime_);
    const int position = worker_->BarPosition();
    if (ProgressBar1->value() != position) ProgressBar1->setValue(position);
}

void TfrmExecBatch::PinValues(bool pinned) {
    pinned_ = pinned;
    if (!pinned) {
        StrLabel2->setMinimumSize(0, 0);
        StrLabel2->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return;
    }
    // Room for the lines as they stand and for the widest count and time they may show.
    const QFontMetrics fm(StrLabel2->font());
    int width = std::max(StrLabel2->width(), StrLabel2->sizeHint().width());
    width = std::max(width, fm.horizontalAdvance(QStringLiteral("2147483647 9999999.999s")));
    const int height = std::max(StrLabel2->height(), fm.lineSpacing() * 5 + StrLabel2->margin() * 2);
    StrLabel2->setFixedSize(width, std::max(height, StrLabel2->sizeHint().height()));
}
