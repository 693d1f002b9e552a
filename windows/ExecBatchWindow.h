#pragma once
// TfrmExecBatch and TExecBatchThread: run every statement of an SQL file on a connection
// (optionally with a database selected) on a worker thread. The file is read statement by
// statement, so its size does not matter.
#include <atomic>
#include <memory>

#include <QString>
#include <QThread>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class TAdmServer;
class TMySQLServer;
class TfrmExecBatch;

class TExecBatchThread : public QThread {
    Q_OBJECT
public:
    TExecBatchThread(TfrmExecBatch* window, TAdmServer* serverItem, int codePage,
                     const QString& fileName, TMySQLServer* server);

protected:
    void run() override;

private:
    // Control changes are handed to the window's thread.
    void ShowInfo(const QString& queries, const QString& time);
    void SetStatus(const QString& text);
    void SetBar(int position, int maximum);

    TfrmExecBatch* window_;
    TAdmServer* serverItem_;
    int codePage_;
    QString fileName_;
    TMySQLServer* server_;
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
    void BatchFinished();

    std::unique_ptr<TMySQLServer> server_;
    std::unique_ptr<TExecBatchThread> worker_;
    bool running_ = false;
};
