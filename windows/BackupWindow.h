#pragma once
// TfrmBackup: makes a backup of one database: dumps its tables into a script named by the
// start time in the database's folder and packs it into "<script>.kvb".
#include <memory>
#include <string>

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class TAdmDatabase;
class TMySQLDump;

class TfrmBackup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmBackup(QWidget* owner = nullptr);
    ~TfrmBackup() override;

    TAdmDatabase* Database = nullptr;  // set by the caller before showing; not owned
    TMySQLDump* Dump() const { return dump_.get(); }  // only during a run

    void FormShow();
    void cmdStartClick();
    void cmdStopClick();
    void JfbCloseClick();

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* StrLabel = nullptr;
    QLabel* StrLabel2 = nullptr;
    QProgressBar* Prog = nullptr;
    QPushButton* cmdStart = nullptr;
    QPushButton* cmdStop = nullptr;
    QPushButton* JfBitClose = nullptr;

    // The script of the last run (without ".kvb").
    const QString& ScriptFileName() const { return scriptFileName_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // False when the dump failed or was stopped; scriptFile receives the script's name.
    bool RunDump(QString& scriptFile, bool& stopped);
    void DumpProgress(const std::string& text, int maximum, int position);
    void setRunning(bool running);

    std::unique_ptr<TMySQLDump> dump_;
    QString scriptFileName_;
    std::string lastProgress_;  // the engine's last progress text shown
    bool closeRequested_ = false;
};
