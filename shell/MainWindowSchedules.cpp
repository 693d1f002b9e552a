// The main window's scheduled-backup commands: create, edit and delete the work items
// that start this program with "/backup" for one connection and database.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTreeWidget>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/MySQLClasses.h"
#include "model/TaskSchedulerAccess.h"
#include "platform/CommandLineWords.h"
#include "widgets/SchedulerDialog.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowItems.h"
#include "shell/ObjectWalk.h"

using namespace mainwindow;

namespace {

// Why a schedule name cannot be a work item of the task folder: the character it may not
// hold, or a name the folder cannot take; empty when it can.
QString ScheduleNameFault(const QString& name) {
    // Only these two exact names are refused here; other names made of or holding dots go on to
    // the later checks.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("The Schedule name may not be \"%1\".").arg(name);
    // Path separators and the other characters a Windows file name may not hold.
    static const QString bad = QStringLiteral("\\/:*?\"<>|");
    for (const QChar c : name) {
        // Covers U+0000 to U+001F and DEL; a tab, for example, is reported as "U+0009": hex, upper
        // case, padded to four digits.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("The Schedule name may not hold the control character U+%1.")
                .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        if (bad.contains(c)) return QStringLiteral("The Schedule name may not hold the character \"%1\".").arg(c);
    }
    // Any refusal by TScheduler::IsValidItemName is reported as a length problem.
    if (!TScheduler::IsValidItemName(name)) return QStringLiteral("The Schedule name is too long.");
    // An empty result means the name is usable; OnNewSchedule tests it with isEmpty.
    return {};
}

}  // namespace

// The scheduled item passes this text to this program as its command line, so both names must
// survive being split back into words.
QString TfrmInterface::BackupParameters(const QString& connection, const QString& database) {
    // Quotes and trailing backslashes in a name are escaped, so the words read back are the names.
    return QStringLiteral("/backup ") + QuoteCommandLineWord(connection) + QLatin1Char(' ') +
           QuoteCommandLineWord(database);
}

HRESULT TfrmInterface::EditScheduleItem(TWorkItem& item) {
    // A set OnEditWorkItem hook replaces the built-in dialog, and its result is returned as it is.
    if (OnEditWorkItem) return OnEditWorkItem(item);
    return EditWorkItem(this, item);
}

void TfrmInterface::OnNewSchedule() {
    try {
        if (!CheckDatabaseOpen(true)) return;
        TAdmDatabase* db = CurrentDatabase;
        // A nonzero result from the connect call and a null TaskScheduler are both treated as no
        // scheduler.
        if (TaskSchedulerConnect() != 0 || !TaskScheduler) {
            ShowMessageBox(QStringLiteral("Task Scheduler does not exist in your system."));
            return;
        }
        QString name;
        for (;;) {
            // The prompt starts from the last name entered, which is kept even when refused, so
            // the user can correct it rather than retype it.
            name = lastScheduleName_;
            if (InputTextBox(QStringLiteral("Create New schedule"), QStringLiteral("Enter Schedule Name"), name) != 1)
                return;
            lastScheduleName_ = name;
            // Tasks are reloaded before each check, so the taken-name test sees items made since
            // the last look.
            db->RefreshTasks();
            FillBackupList();
            // A name that is no plain file name of the task folder ("/", ".", "..", control
            // characters) is refused as a taken one is, so no item lands outside the folder;
            // the question says which.
            const QString fault = name.isEmpty() ? QString() : ScheduleNameFault(name);
            // Items are looked up with a ".job" suffix; chopped(4) strips it again for the
            // message.
            const QString existing = fault.isEmpty() ? db->GetTaskItemName(name + QStringLiteral(".job")) : QString();
            if (fault.isEmpty() && existing.isEmpty()) break;
            const QString why = !fault.isEmpty()
                                    ? fault
                                    : QStringLiteral("A Schedule named \"%1\" already exists.").arg(existing.chopped(4));
            // Declining ends the command; agreeing shows the prompt again.
            if (!ConfirmBox(why + QStringLiteral("\nWould you like to enter a new one?"), true)) return;
        }
        // An empty name leaves the loop once no item named ".job" is found, and then nothing is
        // created.
        if (name.isEmpty()) return;

        std::shared_ptr<TWorkItem> item;
        HRESULT hr = TaskScheduler->NewWorkItem(name, item);
        if (hr != 0 || !item) {
            ShowMessageBox(QStringLiteral("Error in creating task. Error Code:") + HResultHex(hr));
            return;
        }
        // Both members point to the new item before its parameters are set and it is saved.
        CurrentWorkItem = item;
        CreatedWorkItem = item;
        const QString program = QCoreApplication::applicationFilePath();
        hr = item->SetApplicationName(program);
        // The setter results are OR-ed, so any nonzero HRESULT fails the step, but the reported
        // code may mix bits from several calls.
        hr |= item->SetParameters(BackupParameters(db->Owner ? db->Owner->Name : QString(), db->GetDisplayName()));
        hr |= item->SetWorkingDirectory(QFileInfo(program).absolutePath() + QLatin1Char('/'));
        if (hr != 0) {
            ShowMessageBox(QStringLiteral("Error in setting Parameters. Error Code:") + HResultHex(hr));
            return;
        }
        // The item is saved before the editor opens, so it exists even if editing is cancelled.
        hr = TaskSave();
        if (hr != 0) {
            ShowMessageBox(QStringLiteral("Error in saving task. Error Code:") + HResultHex(hr));
            return;
        }
        // The editor's result is ignored; the backup list is refreshed either way.
        EditScheduleItem(*item);
        OnRefreshBackup();
    } catch (...) {
    }
}

void TfrmInterface::OnDesignSchedule() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvBackups));
    // With no focused item in the list, the command acts as New.
    if (!focus) {
        OnNewSchedule();
        return;
    }
    if (focus->Kind != TObjKind::Task) return;
    auto* task = static_cast<TAdmTask*>(focus->Object);
    // CurrentWorkItem is filled by task name; if it stays null, there is nothing to edit.
    TaskSchedulerActivate(task->Name.toStdString(), CurrentWorkItem);
    if (CurrentWorkItem) EditScheduleItem(*CurrentWorkItem);
}

void TfrmInterface::OnDeleteSchedule() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvBackups));
    // A focused backup lets the command go on, but only selected tasks are counted and deleted.
    if (!focus || (focus->Kind != TObjKind::Task && focus->Kind != TObjKind::Backup)) return;
    int n = 0;
    TAdmTask* first = nullptr;
    for (QTreeWidgetItem* it : lvBackups->selectedItems())
        if (TObjectItem* o = ObjItem(it); o && o->Kind == TObjKind::Task) {
            // The focused task names the prompt if it is selected; otherwise the first selected
            // task does.
            if (!first || o == focus) first = static_cast<TAdmTask*>(o->Object);
            ++n;
        }
    if (n == 0) return;
    const QString what = n == 1 ? QStringLiteral("schedule ") + first->Caption : QStringLiteral("%1 schedules").arg(n);
    if (!ConfirmBox(QStringLiteral("Are you sure? This will drop %1 from the database.").arg(what), true)) return;
    TAdmDatabase* db = CurrentDatabase;
    {
        TWaitCursor wait;
        DeleteWalk(lvBackups, TObjKind::Task, [db](QTreeWidgetItem* it) -> std::optional<QString> {
            auto* task = static_cast<TAdmTask*>(ObjItem(it)->Object);
            const QString name = task->Name;
            // A value returned by Removed is the failure message for this task, and it is passed
            // back to DeleteWalk.
            if (auto failed = Removed(QStringLiteral("schedule ") + task->Caption, [&] { db->RemoveTask(name); },
                                      db->Server()->Codepage()))
                return failed;
            // The loop walks backward, so Delete(i) does not shift an unchecked entry into slot i;
            // every match is removed.
            for (int i = db->TaskNames.Count() - 1; i >= 0; --i)
                if (QString::fromUtf8(db->TaskNames[i]) == name) db->TaskNames.Delete(i);
            task->Valid = false;
            task->Name.clear();
            return std::nullopt;
        });
    }
    // This runs after the block ends, so the wait cursor is already restored.
    OnRefreshBackup();
}
