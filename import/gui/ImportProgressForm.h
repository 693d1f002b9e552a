#pragma once
// TfrmZqIProcess: the import progress form. It shows the status line, the counters and a
// bar while an import runs, and after the run offers OK and "View log". Closing it, OK
// and Cancel all set its cancelled flag, which the engine reads before every row.
//
// InstallImportProgressForm() makes it the engine's progress interface; one form is
// known at a time, and a finished form stays open, no longer known, until it is closed.
#include <memory>
#include <optional>

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include "import/ImportProgress.h"

class QLabel;
class QProgressBar;
class QPushButton;

class TfrmZqIProcess : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZqIProcess(QWidget* parent = nullptr);

    QLabel* lblStatus;
    QLabel *lblAdded, *lblTotalAdded, *lblUpdated, *lblTotalUpdated, *lblDeleted, *lblTotalDeleted;
    QLabel *lblErrors, *lblTotalErrors, *lblProcessed, *lblTotalImported, *lblTable, *lblTotalTable;
    QProgressBar* ProgressBar;
    QPushButton *btnCancel, *btnOK, *btnViewlog;

    bool Cancelled() const { return cancelled_; }
    const QString& LogFileName() const { return logFileName_; }
    void SetLogFileName(const QString& name) { logFileName_ = name; }
    // Hides the counters: only the status line, the bar and Cancel show.
    void ShowCounters(bool show);
    // Grows the form when the status text needs more lines than its height holds.
    void FitStatus();
    // Opens the log with the desktop's default program (tests may replace it).
    static std::function<void(const QString&)> OpenLogHook;

public slots:
    void btnCancelClick();
    void btnViewlogClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    bool cancelled_ = false;
    QString logFileName_;
    QWidget* counters_;
};

// The engine's progress interface over TfrmZqIProcess.
class TRunInputGuard;

class TImportProgressForm : public TImportProgressInterface {
public:
    bool Show(const TImportProgressCaptions& captions, bool showCounters) override;
    void SetRange(int min, int max, int position) override;
    bool Update(const QString& status, const TImportProgressCounters& counters) override;
    bool Finish(const QString& logFileName, bool freeForm) override;
    bool Cancelled() override;
    void SetWaitCursor(bool on) override;
    // The form of the run in progress (nullptr when none is known).
    TfrmZqIProcess* Form() const { return form_; }

private:
    // Shows the counters last given and lets the events turn; unless forced, only when
    // 50 ms have passed since the last time.
    void Refresh(bool force);
    QPointer<TfrmZqIProcess> form_;
    QMetaObject::Connection closedWatch_;
    // While rows run, input reaches only the form (its Cancel) and boxes on top.
    std::unique_ptr<TRunInputGuard> guard_;
    bool closedDuringRun_ = false;  // the user closed the form while rows ran
    QElapsedTimer sinceDraw_;
    std::optional<TImportProgressCounters> pending_;  // given and not yet shown
    QString pendingStatus_;
};

// Installs the form as the engine's progress interface (once; later calls do nothing).
void InstallImportProgressForm();
// The installed interface, or nullptr.
TImportProgressForm* ImportProgressForm();
