#pragma once
// TfrmRestore: restores a backup archive into the database it is listed under: shows what
// the archive holds, extracts the script into a private folder, asks, and drives the run
// (model/RestoreRun: the script statement by statement on the database's connection, the
// script's own database standing for that one) with its progress and Stop, then removes
// the extracted script.
#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class TAdmBackup;
class TSTCabReader;

class TfrmRestore : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRestore(QWidget* owner = nullptr);

    TAdmBackup* Backup = nullptr;  // set by the caller; not owned
    QString ScriptName;
    int StatementCount = 0;
    int ExecutedCount = 0;
    bool StopRequested = true;

    // Reads the archive's members; failures reach the caller.
    void LoadBackupInfo();
    void cmdStartClick();
    void cmdStopClick();

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* StrLabel = nullptr;
    QLabel* StrLabel2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* cmdStart = nullptr;
    QPushButton* cmdStop = nullptr;
    QPushButton* JfBitClose = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void ShowArchiveEntry(const std::string& memberName, std::uint16_t date, std::uint16_t time);
    // Before each statement: progress, pending events, the stop request.
    void BeforeStatement();
    // Before each statement of the re-make of what a run ended part way dropped: progress
    // and pending events; the status says what runs, and Stop is off: it cannot be stopped.
    void BeforeRemake();
    void setRunning(bool running);
    void FitHeight();

    bool running_ = false;
    bool closeRequested_ = false;
    bool remaking_ = false;
    qint64 lastPaint_ = 0;
};
