#pragma once
// The progress form of an export: a status line, a bar and Cancel. It is application
// modal but does not block: the export keeps running on the main thread and lets
// events through now and then, so Cancel is noticed before the next record.
#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QProgressBar;
class QPushButton;

class TfrmZqEProcess : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZqEProcess(QWidget* parent = nullptr);

    bool Canceled() const { return canceled_; }
    void SetCanceled(bool v) { canceled_ = v; }
    void SetRange(int minimum, int maximum, int position);
    // Sets the status line and the bar; repaints and lets events run at most every 50 ms.
    void UpdateStatus(const QString& text, int position, bool force = false);

    QLabel* lblStatus = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void btnCancelClick() { canceled_ = true; }
    void reject() override { btnCancelClick(); }  // closing the window cancels too
    bool canceled_ = false;
    QElapsedTimer sinceEvents_;
};

// Makes the forms and the clipboard available to the export engine (its hooks in
// ExportUi.h) and the setup dialog to the monitor (TZqExportMonitor::SetupDialog).
void InstallExportGui();
