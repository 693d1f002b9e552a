#pragma once
// The program's one scheduler object, its current work item and the small
// wrappers that the object model and the schedule commands share.
// Main thread only.
#include <functional>
#include <memory>
#include <string>

#include <QString>

#include "platform/Scheduler.h"

extern std::shared_ptr<TScheduler> TaskScheduler;       // set by TaskSchedulerConnect
extern std::shared_ptr<TWorkItem> CurrentWorkItem;      // last activated or created
extern std::shared_ptr<TWorkItem> CurrentWorkItemFile;  // what TaskSave saved through
extern std::shared_ptr<TWorkItem> CreatedWorkItem;      // last created by the schedule commands

// Shows a message of this unit (the application sets it to its message box);
// unset, the text goes to stderr.
extern std::function<void(const QString&)> TaskSchedulerMessage;

// An 8-bit name (the program's own UTF-8) as Unicode text.
QString StrToWideBuf(const std::string& name);

// Creates TaskScheduler unless it exists; 0 on success or when it existed.
HRESULT TaskSchedulerConnect();
// Activates the item of that name; workItem is empty when the scheduler refuses.
void TaskSchedulerActivate(const std::string& name, std::shared_ptr<TWorkItem>& workItem);
// Saves CurrentWorkItem; -1 with a message when there is none.
HRESULT TaskSave();
HRESULT TaskDelete(const std::string& name);
// Releases CreatedWorkItem, CurrentWorkItemFile, CurrentWorkItem and TaskScheduler, in this order.
void TaskSchedulerRelease();
