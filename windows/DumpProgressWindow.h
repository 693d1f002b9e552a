#pragma once
// TfrmDumpProg: the progress display of dumps that other code starts (dumping a table or
// a database into a script, "/dump ... /showprog"). Cancel asks the engine to stop; the
// engine then asks whether to stop.
#include <string>

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class TMySQLDump;

class TfrmDumpProg : public QWidget {
    Q_OBJECT
public:
    explicit TfrmDumpProg(QWidget* owner = nullptr);

    TMySQLDump* Dump = nullptr;  // set by the caller; not owned

    // The engine's progress event: an unchanged text or value is not set again.
    void DumpProgress(const std::string& text, int maximum, int position);
    void cmdCancelClick();
    // Makes this window the dump's progress display, shows it, runs the dump and gives
    // Execute's result. The window stays open for the caller to close.
    bool Run(TMySQLDump& dump);

    QLabel* lblStatus = nullptr;
    QProgressBar* Prog = nullptr;
    QPushButton* cmdCancel = nullptr;

protected:
    // Closing while a dump runs is Cancel; the caller closes the window afterwards.
    void closeEvent(QCloseEvent* event) override;

private:
    bool running_ = false;
};
