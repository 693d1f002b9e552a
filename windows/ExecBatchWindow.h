#pragma once
// TfrmExecBatch and TExecBatchThread: run every statement of an SQL file on a connection
// (optionally with a database selected) on a worker thread, which drives the run
// (model/BatchRun) and hands its progress to the window. The file is read statement by
// statement, so its size does not matter.
#include <atomic>
#include <memory>

#include <QString>
#include <QThread>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TAdmServer;
class TMySQLServer;
class TfrmExecBatch;

class TExecBatchThread : public QThread {
    Q_OBJECT
public:
    TExecBatchThread(TfrmExecBatch* window, TAdmServer* serverItem, int codePage,
                     const QString& fileName, TMySQLServer* server);

    // Read by the window's timer: statements run, the bar's place (thousandths of the
    // file), and whether the run has given its last word (the final lines come queued).
    int Executed() const { return executed_.load(std::memory_order_relaxed); }
    int BarPosition() const { return bar_.load(std::memory_order_relaxed); }
    bool Done() const { return done_.load(std::memory_order_acquire); }

protected:
    void run() override;

private:
    // Control changes are handed to the window's thread (never from the statement loop).
    void ShowInfo(const QString& queries, const QString& time);
    void SetStatus(const QString& text);
    void SetBar(int position, int maximum);

    TfrmExecBatch* window_;
    TAdmServer* serverItem_;
    int codePage_;
    QString fileName_;
    TMySQLServer* server_;
    std::atomic<int> executed_{0}, bar_{0};
    std::atomic<bool> done_{false};
};

class TfrmExecBatch : public QWidget {
    Q_OBJECT
public:
    explicit TfrmExecBatch(QWidget* owner = nullptr);
    ~TfrmExecBatch() override;

    TAdmServer* ServerItem = nullptr;  // not owned
    QString BatchFileName;
    int CodePage = 0;
    TMySQLServer* Server() const { return server_.get(); }
    TExecBatchThread* Worker() const { return worker_.get(); }
    bool Running() const { return running_; }

    bool PrepareBatch();
    void StartBatch();

    QLabel* Label1 = nullptr;
    QLabel* StrLabel = nullptr;
    QLabel* StrLabel2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* cmdClose = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TExecBatchThread;
    void BatchFinished();
    // The value lines: the connection, database and file lines, the count and the time.
    void ShowInfo(const QString& head, int queries, const QString& time);
    void ShowStatus(const QString& text);
    void ShowProgress();
    // While the run goes the value label keeps one size, so a new count repaints it only.
    void PinValues(bool pinned);

    QTimer* progress_ = nullptr;
    QString infoHead_, infoTime_;
    int infoQueries_ = -1;  // -1: "N/A"
    bool pinned_ = false;

    std::unique_ptr<TMySQLServer> server_;
    std::unique_ptr<TExecBatchThread> worker_;
    bool running_ = false;
};
