#include "windows/RestoreWindow.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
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
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "model/BackupLeftovers.h"
#include "model/BackupScript.h"
#include "model/RestoreTarget.h"
#include "model/STCab.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "windows/SessionSettings.h"
#include "windows/ToolWindowLayout.h"

namespace {

QElapsedTimer& Clock() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock;
}

// The first column of every row of a query on the server's own connection; raises the
// server's error.
std::vector<std::string> FirstColumn(TMySQLServer& server, const std::string& sql) {
    std::vector<std::string> values;
    for (const auto& row : server.SelectRows(sql)) values.push_back(row.empty() ? "" : row[0].value_or(""));
    return values;
}

// The first row of a query on the server's own connection, NULL as no value; raises the
// server's error.
std::vector<std::optional<std::string>> FirstRow(TMySQLServer& server, const std::string& sql) {
    auto rows = server.SelectRows(sql);
    return rows.empty() ? std::vector<std::optional<std::string>>{} : std::move(rows.front());
}

// The session's SQL mode without the modes that change how quotes and backslashes read.
std::string PlainSessionSqlMode(const std::string& mode) {
    static const char* const dropped[] = {"ANSI_QUOTES", "NO_BACKSLASH_ESCAPES", "ANSI",      "ORACLE",
                                          "MSSQL",       "DB2",                  "POSTGRESQL", "MAXDB"};
    std::string kept;
    std::size_t start = 0;
    while (start <= mode.size()) {
        std::size_t comma = mode.find(',', start);
        if (comma == std::string::npos) comma = mode.size();
        const std::string word = mode.substr(start, comma - start);
        const bool drop = std::any_of(std::begin(dropped), std::end(dropped), [&](const char* d) { return word == d; });
        // Mode names are letters and underscores only: nothing else is put back.
        const bool plain = std::all_of(word.begin(), word.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        });
        if (!word.empty() && !drop && plain) kept += (kept.empty() ? "" : ",") + word;
        start = comma + 1;
    }
    return kept;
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
        "Note : For restoring the backup, you must have Create, Drop and Insert privileges.",
        "ProgressBar1", {cmdStart, cmdStop, JfBitClose});
    Label1 = parts.Status;
    Label2 = findChild<QLabel*>("Label2");
    StrLabel = parts.StrLabel;
    StrLabel2 = parts.StrLabel2;
    ProgressBar1 = parts.Bar;
    connect(cmdStart, &QPushButton::clicked, this, [this] { cmdStartClick(); });
    connect(cmdStop, &QPushButton::clicked, this, [this] { cmdStopClick(); });
    connect(JfBitClose, &QPushButton::clicked, this, [this] { reject(); });
    resize(420, 260);
}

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
}

void TfrmRestore::ShowArchiveEntry(const std::string& memberName, std::uint16_t date,
                                   std::uint16_t time) {
    ScriptName = QString::fromStdString(memberName);
    QString dateText, timeText;
    const QDate d(1980 + (date >> 9), (date >> 5) & 15, date & 31);
    const QTime t((time >> 11) & 31, (time >> 5) & 63, (time & 31) * 2);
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

void TfrmRestore::setRunning(bool running) {
    running_ = running;
    cmdStart->setVisible(!running);
    cmdStart->setEnabled(!running);
    cmdStop->setVisible(running);
    cmdStop->setEnabled(running);
}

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
    if (StopRequested) throw EAbort("Operation aborted");
}

void TfrmRestore::cmdStartClick() {
    if (!Backup || !Backup->Database || running_) return;
    TAdmDatabase* db = Backup->Database;
    TMySQLServer* server = db->Server();

    // The script is read before the question, which says when it was made of another
    // database. It goes into a folder of our own, never beside the archive where it could
    // replace a file of the user's; declining removes it again.
    std::unique_ptr<QTemporaryDir> work;
    QString script;
    std::string archiveDatabase;
    // Database names as the server tells them apart, and the databases a restore into
    // another one may not name.
    bool caseSensitive = true;
    std::vector<std::string> databases;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        RemoveRestoreLeftovers();
        work = std::make_unique<QTemporaryDir>(RestoreWorkFolderTemplate());
        if (!work->isValid())
            throw EFCreateError("Cannot create a temporary folder: " + work->errorString().toStdString());
        TSTCabReader reader;
        reader.ExtractFiles(Backup->FileName.toStdString(), work->path().toStdString());
        script = work->path() + "/" +
                 QString::fromStdString(TSTCabReader::SafeMemberName(ScriptName.toStdString(),
                                                                     Backup->FileName.toStdString()));
        archiveDatabase = TRestoreTarget::ScriptDatabase(script, server->Codepage());
        const std::vector<std::string> lower = FirstColumn(*server, "select @@lower_case_table_names");
        caseSensitive = lower.empty() || lower[0] == "0";
        databases = FirstColumn(*server, "show databases");
    } catch (const std::exception& e) {
        // Archive errors: nothing has run.
        QApplication::restoreOverrideCursor();
        work.reset();
        ShowServerMessage(e.what(), -1);
        return;
    }
    QApplication::restoreOverrideCursor();

    QString question = QStringLiteral(
        "Are you sure?\nWarning: All the existing tables and data will be replaced by the backup.");
    if (!archiveDatabase.empty() && !TRestoreTarget::SameName(archiveDatabase, db->Name, caseSensitive))
        question += QStringLiteral("\nThis backup is of the database \"%1\": it is restored into \"%2\", "
                                   "and \"%1\" is left as it is.")
                        .arg(DecodeServerText(archiveDatabase, server->Codepage()), db->GetDisplayName());
    if (!ConfirmBox(question, true)) return;

    setRunning(true);
    StopRequested = false;
    // The restore runs here and lets the event loop turn for Stop; input to other windows
    // waits until it ends.
    TRunInputGuard guard(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::processEvents();

    bool failed = false;
    try {
        ExecutedCount = 0;
        StatementCount = TSQLScriptReader::CountLinesStartingWith(
            script, {"insert", "create", "drop", "CREATE", "SET"});
        ProgressBar1->setMaximum(std::max(StatementCount, 1));
        ProgressBar1->setValue(0);

        // Every statement goes to the database the window names: the script's own
        // database stands for it.
        TRestoreTarget target(db->Name, archiveDatabase, caseSensitive, databases);
        // Executable comments are opened or skipped as this server does.
        target.SetServer(server->IntVer(),
                         QString::fromStdString(server->ServerVersion()).contains(QLatin1String("mariadb"), Qt::CaseInsensitive));
        // The session's settings as the run starts (the SQL mode as it is set below):
        // the script's settings put back from its copies are set to these.
        std::string plainMode;
        if (!target.IntoOwnDatabase()) {
            static const char* const names[] = {"CHARACTER_SET_CLIENT", "CHARACTER_SET_RESULTS",
                                                "CHARACTER_SET_CONNECTION", "COLLATION_CONNECTION", "TIME_ZONE",
                                                "UNIQUE_CHECKS", "FOREIGN_KEY_CHECKS", "SQL_MODE", "SQL_NOTES"};
            std::string sql = "select ";
            for (const char* name : names) sql += std::string(sql.size() > 7 ? ", " : "") + "@@session." + name;
            const std::vector<std::optional<std::string>> values = FirstRow(*server, sql);
            std::map<std::string, std::string> literals;
            for (std::size_t i = 0; i < std::size(names) && i < values.size(); ++i) {
                std::string value = values[i].value_or(std::string());
                if (std::string(names[i]) == "SQL_MODE") value = plainMode = PlainSessionSqlMode(value);
                const bool number = !value.empty() && std::all_of(value.begin(), value.end(),
                                                                  [](char c) { return c >= '0' && c <= '9'; });
                literals[names[i]] = !values[i] ? std::string("NULL") : number ? value : backupscript::Literal(value);
            }
            target.SetSession(std::move(literals));
        }
        if (!target.IntoOwnDatabase()) {
            // Into another database, every statement is checked before the first one runs:
            // a refused statement leaves the target as it was. The check reads the script
            // as the server reads it only in a set without quote or backslash bytes inside
            // its characters.
            const std::vector<std::string> charset = FirstColumn(*server, "select @@character_set_client");
            if (charset.empty() || !TRestoreTarget::PlainCharset(charset[0]))
                throw ERestoreRefused("The connection's character set \"" + (charset.empty() ? std::string() : charset[0]) +
                                      "\" may hold a quote or a backslash inside a character; a restore into another "
                                      "database than the backup's own runs on a connection in another character set.");
            Label1->setText("Checking the backup...");
            TSQLScriptReader check(script, server->Codepage(), server->Codepage());
            check.SetKeepTokens(true);
            check.SetReadAhead(true);
            std::string statement;
            while (check.Next(statement)) {
                const qint64 now = Clock().elapsed();
                if (now - lastPaint_ >= 50) {
                    lastPaint_ = now;
                    QApplication::processEvents();
                }
                if (StopRequested) throw EAbort("Operation aborted");
                try {
                    target.Check(statement, check.Tokens(), false);
                } catch (const ERestoreRefused& e) {
                    throw ERestoreRefused(std::string(e.what()) + "\n" + check.Where(statement));
                }
            }
        }

        TSavedSessionSettings session;
        session.Save(*server);
        if (!target.IntoOwnDatabase()) {
            // The statements were checked as strings and names are read by default: a
            // session that reads "x" as a name or a backslash as a plain character would
            // run them otherwise. Those modes are off until the settings are set back.
            const std::vector<std::string> mode = FirstColumn(*server, "select @@session.sql_mode");
            if (!mode.empty() && plainMode != mode[0]) server->ExecSQL("set session sql_mode = '" + plainMode + "'");
            target.Restart();
        }
        // The script's bytes are in the connection's page already.
        TSQLScriptReader statements(script, server->Codepage(), server->Codepage());
        statements.FollowSession(*server);
        statements.SetKeepTokens(true);
        // The next statements are read while the server runs this one.
        statements.SetReadAhead(true);
        std::string statement;
        while (statements.Next(statement)) {
            BeforeStatement();
            try {
                if (target.Check(statement, statements.Tokens()) == TRestoreTarget::TAction::Skip) continue;
                server->ExecSQL(statement);
            } catch (const EDatabaseError& e) {
                // The server counts lines within the statement only.
                throw EDatabaseError(std::string(e.what()) + "\n" + statements.Where(statement));
            } catch (const ERestoreRefused& e) {
                throw ERestoreRefused(std::string(e.what()) + "\n" + statements.Where(statement));
            }
        }
        session.Restore();
    } catch (const std::exception& e) {
        failed = true;
        ShowServerMessage(e.what(), -1);
    }
    ProgressBar1->setMaximum(std::max(StatementCount, 1));
    ProgressBar1->setValue(ProgressBar1->maximum());
    if (StopRequested) Label1->setText("Restore Finished - Stopped before completion");
    else if (failed) Label1->setText("Restore Finished - Unsuccessfully");
    else Label1->setText("Restore Finished - Successfully");
    QApplication::processEvents();

    work.reset();
    QApplication::restoreOverrideCursor();
    StopRequested = true;
    setRunning(false);
    if (closeRequested_) close();
}

void TfrmRestore::cmdStopClick() {
    if (!running_) return;
    if (ConfirmBox("Are you sure to stop?", true)) StopRequested = true;
}

void TfrmRestore::reject() {
    if (running_) {
        closeRequested_ = true;
        return;
    }
    QDialog::reject();
}

void TfrmRestore::closeEvent(QCloseEvent* event) {
    if (running_) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
