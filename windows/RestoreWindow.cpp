/*
 * Shows a backup archive's server, database and date, then restores it into its database on Start.
 * The archive is extracted into a temporary folder and a TRestoreRun is prepared before the
 * confirmation, which also names another source database or lossy ENUM or SET members. The run
 * happens on the main thread; its pass callbacks turn the event loop at most about every 50 ms so
 * Stop and the progress bar stay live. BeforeStatement counts the send pass and BeforeRemake the
 * remake pass. running_ gates Start, Stop and closing, and a close asked during a run is done at
 * its end.
 */
#include "windows/RestoreWindow.h"

#include <algorithm>
#include <memory>
#include <string>

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTime>
#include <QVBoxLayout>

#include "client/MySQLServer.h"
#include "client/SQLScriptReader.h"
#include "widgets/RunInputGuard.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/BackupLeftovers.h"
#include "model/RestoreRun.h"
#include "model/STCab.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "windows/ToolWindowLayout.h"

namespace {

// One timer for the whole process, started on first use; each window compares its elapsed
// milliseconds with its own lastPaint_ to pace repaints.
QElapsedTimer& Clock() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock;
}

}  // namespace

TfrmRestore::TfrmRestore(QWidget* owner) : QDialog(owner) {
    setWindowTitle("[Restore Backup]");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);

    cmdStart = ToolWindowButton(this, "&Start", "cmdStart");
    cmdStop = ToolWindowButton(this, "Stop", "cmdStop", true);
    JfBitClose = ToolWindowButton(this, "&Close", "JfBitClose");
    const TToolWindowParts parts = BuildToolWindow(
        this, "[Restore Backup]", "Click Start to restore.",
        "Note : For restoring the backup, you must have Create, Drop and Insert privileges; for its views, "
        "procedures, functions and triggers also Create View, Create Routine, Alter Routine and Trigger, and Alter "
        "where one was made under another default character set than the database has (each on the database, "
        "or on the table or routine it is for; Create Routine only on the database). A restore that needs one the "
        "account's grants do not show is refused before anything is restored.",
        "ProgressBar1", {cmdStart, cmdStop, JfBitClose});
    Label1 = parts.Status;
    Label2 = findChild<QLabel*>("Label2");
    StrLabel = parts.StrLabel;
    StrLabel2 = parts.StrLabel2;
    ProgressBar1 = parts.Bar;
    connect(cmdStart, &QPushButton::clicked, this, [this] { cmdStartClick(); });
    connect(cmdStop, &QPushButton::clicked, this, [this] { cmdStopClick(); });
    connect(JfBitClose, &QPushButton::clicked, this, [this] { reject(); });
    FitHeight();
}

// With a height-for-width layout the height is what the contents need at 460 pixels wide, else the
// size hint; never below 260.
void TfrmRestore::FitHeight() {
    // Tall enough for the whole note of the rights, wrapped at the window's width, below
    // the archive's information once it is shown.
    const int width = 460;
    if (layout()) layout()->activate();
    resize(width, std::max(260, layout() && layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                                           : sizeHint().height()));
}

// Does nothing without Backup. The reader calls back once per archive member, so with several
// members the last one's name, date and time are the ones kept.
void TfrmRestore::LoadBackupInfo() {
    if (!Backup) return;
    TSTCabReader reader;
    const bool isCabinet = reader.EnumFiles(
        Backup->FileName.toStdString(),
        [this](TSTCabReader&, const std::string& name, std::int32_t, std::uint16_t,
               std::uint16_t date, std::uint16_t time, std::uint16_t, bool&) {
            ShowArchiveEntry(name, date, time);
        });
    if (!isCabinet) throw Exception("Backup file does not have the correct format");
    FitHeight();
}

// Records the member as the script to restore and fills the two label columns, one line each for
// server, database, backup date and backup time.
void TfrmRestore::ShowArchiveEntry(const std::string& memberName, std::uint16_t date,
                                   std::uint16_t time) {
    ScriptName = QString::fromStdString(memberName);
    QString dateText, timeText;
    // Packed archive stamp: date bits 9-15 are years since 1980, 5-8 the month, 0-4 the day; time
    // bits 11-15 the hour, 5-10 the minute, 0-4 seconds halved. Time 25000 gives 12:13:16
    // (25000>>11 = 12, (424>>5)&63 = 13, (424&31)*2 = 16).
    const QDate d(1980 + (date >> 9), (date >> 5) & 15, date & 31);
    const QTime t((time >> 11) & 31, (time >> 5) & 63, (time & 31) * 2);
    // An impossible stamp, such as month 0, leaves the date and time lines empty while the server
    // and database lines still show.
    if (d.isValid() && t.isValid()) {
        TDateTime value = 0;
        if (TryEncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), 0,
                              value)) {
            dateText = QString::fromStdString(FormatDateTime("ddddd", value));
            timeText = QString::fromStdString(FormatDateTime("tt", value));
        }
    }
    StrLabel->setText("Server : \r\nDatabase : \r\nBackup date : \r\nBackup time : \r\n");
    TAdmDatabase* db = Backup->Database;
    const QString connection = db && db->Owner ? db->Owner->Name : QString();
    const QString database = db ? db->GetDisplayName() : QString();
    StrLabel2->setText(connection + "\r\n" + database + "\r\n" + dateText + "\r\n" + timeText +
                       "\r\n");
}

// Start and Stop swap places, so exactly one of them is visible.
void TfrmRestore::setRunning(bool running) {
    running_ = running;
    cmdStart->setVisible(!running);
    cmdStart->setEnabled(!running);
    cmdStop->setVisible(running);
    cmdStop->setEnabled(running);
}

// Called before each statement of the send pass. The first call always paints because
// ExecutedCount is still 0. With 150 of 600 statements done the label reads 25.00%.
void TfrmRestore::BeforeStatement() {
    const qint64 now = Clock().elapsed();
    // Repaint about 20 times a second, not once a statement.
    if (now - lastPaint_ >= 50 || ExecutedCount == 0) {
        lastPaint_ = now;
        if (StatementCount > 0) ProgressBar1->setValue(std::min(ExecutedCount, StatementCount));
        const double percent =
            StatementCount > 0 ? double(ExecutedCount) / StatementCount * 100.0 : 0.0;
        Label1->setText(QString::fromStdString(
            "Restore database... " + FloatToStrF(percent, TFloatFormat::ffFixed, 4, 2) + "%"));
        QApplication::processEvents();
    }
    ++ExecutedCount;
    // Checked after counting; the EAbort leaves TRestoreRun::Run and is caught in cmdStartClick,
    // where StopRequested picks the stopped status.
    if (StopRequested) throw EAbort("Operation aborted");
}

// Called before each statement of the pass that remakes what the run dropped; it has no stop
// check.
void TfrmRestore::BeforeRemake() {
    const qint64 now = Clock().elapsed();
    if (!remaking_) {
        // Stopped or failed part way: the objects the run had dropped are made whole
        // again, and a stop cannot leave one half made.
        remaking_ = true;
        // The count restarts for the remake pass, which can exceed StatementCount, so the
        // percentage is capped at 100.
        ExecutedCount = 0;
        cmdStop->setEnabled(false);
    }
    if (now - lastPaint_ >= 50 || ExecutedCount == 0) {
        lastPaint_ = now;
        if (StatementCount > 0) ProgressBar1->setValue(std::min(ExecutedCount, StatementCount));
        const double percent = StatementCount > 0 ? std::min(100.0, double(ExecutedCount) / StatementCount * 100.0) : 0.0;
        Label1->setText(QString::fromStdString("Making again what the restore dropped... " +
                                               FloatToStrF(percent, TFloatFormat::ffFixed, 4, 2) + "%"));
        QApplication::processEvents();
    }
    ++ExecutedCount;
}

void TfrmRestore::cmdStartClick() {
    // Ignored without a backup or its database, and while a run is going.
    if (!Backup || !Backup->Database || running_) return;
    TAdmDatabase* db = Backup->Database;
    TMySQLServer* server = db->Server();

    // The script is read before the question, which says when it was made of another
    // database. It goes into a folder of our own, never beside the archive where it could
    // replace a file of the user's; declining removes it again.
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<TRestoreRun> run;
    QString script;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        RemoveRestoreLeftovers();
        work = std::make_unique<QTemporaryDir>(RestoreWorkFolderTemplate());
        if (!work->isValid())
            throw EFCreateError("Cannot create a temporary folder: " + work->errorString().toStdString());
        TSTCabReader reader;
        reader.ExtractFiles(Backup->FileName.toStdString(), work->path().toStdString());
        script = work->path() + "/" +
            QString::fromStdString(TSTCabReader::SafeMemberName(ScriptName.toStdString(), Backup->FileName.toStdString()));
        run = std::make_unique<TRestoreRun>(*server, db->Name, script);
        run->Prepare();
    } catch (const std::exception& e) {
        // Archive errors: nothing has run.
        QApplication::restoreOverrideCursor();
        // Releasing the folder object deletes the folder and what was extracted into it.
        work.reset();
        ShowServerMessage(e.what(), -1);
        return;
    }
    QApplication::restoreOverrideCursor();

    QString question = QStringLiteral(
        "Are you sure?\nWarning: All the existing tables and data will be replaced by the backup.");
    if (run->OfAnotherDatabase())
        question += QStringLiteral("\nThis backup is of the database \"%1\": it is restored into \"%2\", "
                                   "and \"%1\" is left as it is.")
                        .arg(DecodeServerText(run->ArchiveDatabase(), server->Codepage()), db->GetDisplayName());
    // What the backup could not keep of its tables' definitions changes their data when
    // it replaces them.
    if (!run->DefinitionWarning().empty())
        question += QStringLiteral("\nIn this backup the ENUM or SET members of %1 hold \"?\" for characters of four "
                                   "bytes: restored into \"%2\", a value that was such a member becomes empty.")
                        .arg(QString::fromUtf8(run->DefinitionWarning()), db->GetDisplayName());
    if (!ConfirmBox(question, true)) return;

    setRunning(true);
    StopRequested = false;
    // The restore runs here and lets the event loop turn for Stop; input to other windows
    // waits until it ends.
    TRunInputGuard guard(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::processEvents();

    bool failed = false;
    int sent = 0;  // statements of the send pass begun
    try {
        ExecutedCount = 0;
        // The count comes from lines starting with these keywords and only scales the bar; its
        // maximum is at least 1 so an empty count still gives a valid range.
        StatementCount =
            TSQLScriptReader::CountLinesStartingWith(script, {"insert", "create", "drop", "CREATE", "SET"});
        ProgressBar1->setMaximum(std::max(StatementCount, 1));
        ProgressBar1->setValue(0);
        bool checking = false;
        remaking_ = false;
        // Called once per step of every pass: remake and send steps go to their counters, any
        // other pass is the check of the backup, which only shows its label, keeps events turning
        // and honours Stop.
        run->Run([&](TRestoreRun::TPass pass) {
            if (pass == TRestoreRun::TPass::Remake) {
                BeforeRemake();
                return;
            }
            if (pass == TRestoreRun::TPass::Send) {
                ++sent;
                BeforeStatement();
                return;
            }
            if (!checking) {
                checking = true;
                Label1->setText("Checking the backup...");
            }
            const qint64 now = Clock().elapsed();
            if (now - lastPaint_ >= 50) {
                lastPaint_ = now;
                QApplication::processEvents();
            }
            if (StopRequested) throw EAbort("Operation aborted");
        });
    } catch (const std::exception& e) {
        failed = true;
        ShowServerMessage(e.what(), -1);
    }
    // A run that ended part way leaves the bar at the statements it ran.
    ProgressBar1->setMaximum(std::max(StatementCount, 1));
    // A stopped or failed run shows the statements that finished: when the 40th send step threw,
    // sent is 40 and the bar stops at 39.
    ProgressBar1->setValue(StopRequested || failed ? std::min(std::max(sent - 1, 0), ProgressBar1->maximum())
                                                   : ProgressBar1->maximum());
    if (StopRequested) Label1->setText("Restore Finished - Stopped before completion");
    else if (failed) Label1->setText("Restore Finished - Unsuccessfully");
    else if (!run->DefinitionWarning().empty())
        // The values the question named have changed.
        Label1->setText(QStringLiteral("Restore Finished - With warnings: the ENUM or SET members of %1 hold \"?\" for "
                                       "characters of four bytes, and a value that was such a member is empty")
                            .arg(QString::fromUtf8(run->DefinitionWarning())));
    else Label1->setText("Restore Finished - Successfully");
    // A status of several lines takes room below it: the window grows to keep the note whole.
    if (layout() && layout()->hasHeightForWidth()) {
        layout()->activate();
        const int needed = layout()->totalHeightForWidth(width());
        if (needed > height()) resize(width(), needed);
    }
    QApplication::processEvents();

    // The run is released before the folder its script lives in is deleted.
    run.reset();
    work.reset();
    QApplication::restoreOverrideCursor();
    StopRequested = true;
    remaking_ = false;
    setRunning(false);
    // A close asked while running was only remembered; it is carried out now that running_ is
    // false.
    if (closeRequested_) close();
}

void TfrmRestore::cmdStopClick() {
    // Stop does nothing when idle or during the remake pass, whose Stop button is already off.
    if (!running_ || remaking_) return;
    if (ConfirmBox("Are you sure to stop?", true)) StopRequested = true;
}

// Close button and Escape both reach here; during a run they only mark the close for the run's
// end.
void TfrmRestore::reject() {
    if (running_) {
        closeRequested_ = true;
        return;
    }
    QDialog::reject();
}

// The window's own close is deferred the same way, by ignoring the event while running.
void TfrmRestore::closeEvent(QCloseEvent* event) {
    if (running_) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
