#include "windows/BackupWindow.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/MySQLServer.h"
#include "widgets/RunInputGuard.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/AdmFiles.h"
#include "model/BackupDump.h"
#include "model/BackupLeftovers.h"
#include "model/MySQLDump.h"
#include "model/STCab.h"
#include "platform/Exception.h"
#include "windows/ShellHooks.h"
#include "windows/ToolWindowLayout.h"

TfrmBackup::TfrmBackup(QWidget* owner) : QDialog(owner) {
    setWindowTitle("[New Backup]");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);

    cmdStart = ToolWindowButton(this, "&Start", "cmdStart");
    cmdStop = ToolWindowButton(this, "Stop", "cmdStop", true);
    JfBitClose = ToolWindowButton(this, "&Close", "JfBitClose");
    const TToolWindowParts parts = BuildToolWindow(
        this, "[New Backup]", "Click Start to backup.",
        "Note : This will only backup tables and their data. Queries and Reports are not "
        "included.",
        "Prog", {cmdStart, cmdStop, JfBitClose});
    Label1 = parts.Status;
    Label2 = findChild<QLabel*>("Label2");
    StrLabel = parts.StrLabel;
    StrLabel2 = parts.StrLabel2;
    Prog = parts.Bar;
    connect(cmdStart, &QPushButton::clicked, this, [this] { cmdStartClick(); });
    connect(cmdStop, &QPushButton::clicked, this, [this] { cmdStopClick(); });
    connect(JfBitClose, &QPushButton::clicked, this, [this] { JfbCloseClick(); });
    resize(420, 240);
    if (owner) move(owner->geometry().center() - rect().center());
}

TfrmBackup::~TfrmBackup() = default;

void TfrmBackup::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfrmBackup::FormShow() {
    StrLabel->setText("Server : \r\nDatabase : \r\n");
    if (!Database) return;
    const QString connection = Database->Owner ? Database->Owner->Name : QString();
    StrLabel2->setText(connection + "\r\n" + Database->GetDisplayName() + "\r\n");
}

void TfrmBackup::setRunning(bool running) {
    cmdStart->setVisible(!running);
    cmdStart->setEnabled(!running);
    cmdStop->setVisible(running);
    cmdStop->setEnabled(running);
}

void TfrmBackup::DumpProgress(const std::string& text, int maximum, int position) {
    // The engine reports every row; its text changes every ten-thousandth of the run, and
    // nothing finer shows, so the rest costs no decoding and no redraw.
    if (text == lastProgress_ && maximum == Prog->maximum()) return;
    lastProgress_ = text;
    ShowDumpProgress(Label1, DecodeServerText(text, -1), Prog, maximum, position);
}

bool TfrmBackup::RunDump(QString& scriptFile, bool& stopped) {
    dump_ = std::make_unique<TMySQLDump>();
    TMySQLDump& dump = *dump_;
    {
        // The list as the server has it now: a list loaded earlier may lack new tables.
        // Its wait box stands on this window.
        TBoxOwner owner(this);
        Database->RefreshTables();
    }

    // The database's folder under the connection's save path (names made safe there).
    const QString folder = Database->Folder();
    if (QString why; !MakeFolderTree(folder, &why))
        throw EFCreateError("Cannot create folder \"" + folder.toStdString() + "\": " + why.toStdString());
    RemoveBackupLeftovers(folder);
    // A name of its own, even when a scheduled backup of the database runs in the same second.
    scriptFile = CreateBackupScriptFile(folder, QDateTime::currentDateTime());
    // Packed as the dump goes; a run that does not end well leaves nothing of itself.
    TBackupArchiveWriter archive(scriptFile);
    PrepareBackupDump(dump, *Database, scriptFile);
    dump.SetScriptDevice(archive.Device());
    dump.SetShowErrors(true);
    dump.OnProgress = [this](const std::string& text, int maximum, int position) {
        DumpProgress(text, maximum, position);
    };
    bool ok = false;
    {
        // The engine lets the event loop turn for Stop; input to other windows waits.
        TRunInputGuard guard(this);
        ok = dump.Execute(true);
    }
    stopped = dump.Stopped();
    if (ok && !stopped) archive.Commit();
    dump_.reset();
    Prog->setMaximum(100);
    Prog->setValue(100);
    return ok;
}

void TfrmBackup::cmdStartClick() {
    if (!Database || dump_) return;
    setRunning(true);
    try {
        QString script;
        bool stopped = false;
        const bool ok = RunDump(script, stopped);
        scriptFileName_ = script;
        // Stopped or failed: no archive (nor script) was left, the lists stay as they were.
        if (ok && !stopped) {
            // A refresh keeps the old items (marked invalid), so lists that still show
            // them never point at freed items.
            Database->RefreshBackups();
            ShellFillBackupList();
        }
    } catch (const std::exception& e) {
        dump_.reset();
        setRunning(false);
        ShowServerMessage(e.what(), -1);
        Label1->setText("Finished-Unsuccessfully");
    }
    setRunning(false);
    if (closeRequested_) {
        closeRequested_ = false;
        QDialog::reject();
    }
}

void TfrmBackup::cmdStopClick() {
    if (dump_) dump_->SetStopped(true);
}

// Every way out (Close, Alt+C, Esc, the title bar) ends here. A running dump is asked to
// stop first (the engine asks the user); the run holds the handler, so the window closes
// when it has returned.
void TfrmBackup::JfbCloseClick() {
    if (dump_) {
        dump_->SetStopped(true);
        closeRequested_ = true;
        return;
    }
    QDialog::reject();
}

void TfrmBackup::reject() { JfbCloseClick(); }

void TfrmBackup::closeEvent(QCloseEvent* event) {
    if (dump_) {
        JfbCloseClick();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
