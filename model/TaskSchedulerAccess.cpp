/*
 * Keeps one shared scheduler connection and the work items that the object model and the schedule
 * commands share, and wraps the few scheduler calls they need. TaskSchedulerConnect has to run
 * first: without a scheduler, TaskSchedulerActivate hands back an empty item and TaskDelete fails.
 * TaskSave saves whatever CurrentWorkItem holds and records it in CurrentWorkItemFile.
 * TaskSchedulerRelease drops the items before the scheduler they came from.
 */
#include "model/TaskSchedulerAccess.h"

#include <cstdio>

// Defined in this order so that program end releases them in the reverse one.
std::shared_ptr<TScheduler> TaskScheduler;
std::shared_ptr<TWorkItem> CurrentWorkItem;
std::shared_ptr<TWorkItem> CurrentWorkItemFile;
std::shared_ptr<TWorkItem> CreatedWorkItem;
std::function<void(const QString&)> TaskSchedulerMessage;

QString StrToWideBuf(const std::string& name)
{
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

HRESULT TaskSchedulerConnect()
{
    if (TaskScheduler)
        return SchedResult::Ok;
    return TScheduler::Connect(TaskScheduler);
}

void TaskSchedulerActivate(const std::string& name, std::shared_ptr<TWorkItem>& workItem)
{
    // Cleared first, so a missing scheduler or a refused activation leaves the caller with an
    // empty item instead of the one it held before.
    workItem.reset();
    if (!TaskScheduler)
        return;
    std::shared_ptr<TWorkItem> item;
    if (TaskScheduler->Activate(StrToWideBuf(name), item) == SchedResult::Ok)
        workItem = std::move(item);
}

HRESULT TaskSave()
{
    // Reassigned on every call, so after a failed save CurrentWorkItemFile is empty as well.
    CurrentWorkItemFile = CurrentWorkItem;
    if (!CurrentWorkItemFile) {
        const QString text = QStringLiteral("Error in  Task.QueryInterface(IID_IPersistFile, pIPersistFile):");
        if (TaskSchedulerMessage)
            TaskSchedulerMessage(text);
        else
            std::fprintf(stderr, "Kelvane: %s\n", text.toUtf8().constData());
        return -1;
    }
    return CurrentWorkItemFile->Save();
}

HRESULT TaskDelete(const std::string& name)
{
    // Without a prior TaskSchedulerConnect this fails instead of connecting on demand.
    if (!TaskScheduler)
        return SchedResult::Fail;
    return TaskScheduler->Delete(StrToWideBuf(name));
}

void TaskSchedulerRelease()
{
    CreatedWorkItem.reset();
    CurrentWorkItemFile.reset();
    CurrentWorkItem.reset();
    TaskScheduler.reset();
}
