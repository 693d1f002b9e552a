#pragma once
// Scheduled work items: one "<name>.job" file per item under
// $XDG_CONFIG_HOME/scheduler/tasks/, the enabled ones mirrored into one marked
// block of the user's crontab (through the crontab command). Results are
// HRESULT-style codes so that callers can show them as eight hex digits.
#include <cstdint>
#include <memory>
#include <vector>

#include <QDate>
#include <QString>
#include <QStringList>

using HRESULT = std::int32_t;

namespace SchedResult {
constexpr HRESULT Ok = 0;
constexpr HRESULT Fail = static_cast<HRESULT>(0x80004005);          // unspecified failure
constexpr HRESULT NotFound = static_cast<HRESULT>(0x80070002);      // no such work item
constexpr HRESULT AccessDenied = static_cast<HRESULT>(0x80070005);
constexpr HRESULT InvalidData = static_cast<HRESULT>(0x8007000D);   // unreadable .job file
constexpr HRESULT Exists = static_cast<HRESULT>(0x80070050);        // name already taken
constexpr HRESULT InvalidArg = static_cast<HRESULT>(0x80070057);    // bad name or text
constexpr HRESULT NoService = static_cast<HRESULT>(0x80041315);     // no crontab command
constexpr HRESULT CrontabFailed = static_cast<HRESULT>(0x80041318); // crontab refused the table
}
// "80070002": the code as eight upper-case hexadecimal digits.
QString HResultHex(HRESULT hr);

enum class TTriggerType { Once, Daily, Weekly, Monthly };

// When an item runs. All times are local.
struct TWorkItemTrigger {
    TTriggerType Type = TTriggerType::Daily;
    int Hour = 0;
    int Minute = 0;
    QDate Date;                    // Once: the day
    std::uint8_t WeekDays = 0;     // Weekly: bit 0 Sunday .. bit 6 Saturday
    std::uint32_t MonthDays = 0;   // Monthly: bit 0 day 1 .. bit 30 day 31
    std::uint16_t Months = 0x0FFF; // Monthly: bit 0 January .. bit 11 December
    bool operator==(const TWorkItemTrigger&) const = default;
    // Human text, e.g. "At 02:30 every Mon, Fri".
    QString Text() const;
    // The five cron time fields, e.g. "30 2 * * 1,5"; empty when the trigger can never fire.
    QString CronFields() const;
};

class TScheduler;

// One work item (application, parameters, working folder, enabled, triggers).
class TWorkItem {
public:
    QString Name() const { return FName; }       // with ".job"
    QString Caption() const;                      // without ".job"
    QString ApplicationName() const { return FApplication; }
    HRESULT SetApplicationName(const QString& v);
    QString Parameters() const { return FParameters; }
    HRESULT SetParameters(const QString& v);
    QString WorkingDirectory() const { return FWorkingDirectory; }
    HRESULT SetWorkingDirectory(const QString& v);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v) { FEnabled = v; }
    const std::vector<TWorkItemTrigger>& Triggers() const { return FTriggers; }
    HRESULT SetTriggers(const std::vector<TWorkItemTrigger>& v);

    // The program's arguments: the parameter text split by SplitCommandLineWords
    // (platform/CommandLineWords.h).
    QStringList Arguments() const;
    // The crontab lines of this item (none when disabled or without triggers).
    QStringList CronLines() const;

    // Writes the item's file, then rebuilds the crontab block.
    HRESULT Save();
    bool Saved() const { return FSaved; }

private:
    friend class TScheduler;
    std::shared_ptr<TScheduler> FScheduler;  // kept alive while an item refers to it
    QString FName;
    QString FApplication;
    QString FParameters;
    QString FWorkingDirectory;
    bool FEnabled = true;
    bool FSaved = false;
    std::vector<TWorkItemTrigger> FTriggers;
};

class TScheduler : public std::enable_shared_from_this<TScheduler> {
public:
    // Fails with SchedResult::NoService when no crontab command is on PATH.
    static HRESULT Connect(std::shared_ptr<TScheduler>& scheduler);

    QString TasksFolder() const { return FFolder; }
    QString CrontabCommand() const { return FCrontab; }

    // Work item names ("name.job"), sorted.
    QStringList Enum() const;
    // name with or without ".job".
    HRESULT Activate(const QString& name, std::shared_ptr<TWorkItem>& item);
    // A new, unsaved item; Exists when an item of that name (any letter case) is there.
    HRESULT NewWorkItem(const QString& name, std::shared_ptr<TWorkItem>& item);
    // Takes the item's lines out of the crontab first and removes its file only then, so an
    // item whose line stays is still listed (and can be deleted again).
    HRESULT Delete(const QString& name);
    // Renames the item's file; never replaces another item.
    HRESULT Rename(const QString& oldName, const QString& newName);
    // Rewrites the marked crontab block from the enabled items; lines outside stay as they are.
    HRESULT RebuildCrontab();
    // Why the last Delete or crontab rewrite failed: the crontab program's own words where it
    // said any, else what went wrong.
    QString LastError() const { return FLastError; }

    static bool IsValidItemName(const QString& name);  // without ".job"
    static QString JobFileName(const QString& name);   // adds ".job" unless present

    // Marker lines of the crontab block.
    static const char* BlockBegin();
    static const char* BlockEnd();

private:
    TScheduler() = default;
    friend class TWorkItem;
    HRESULT Write(TWorkItem& item);
    HRESULT Load(const QString& fileName, TWorkItem& item) const;
    // The block without the item of file name leaving (empty: every item).
    HRESULT RebuildCrontab(const QString& leaving);
    QString FFolder;
    QString FLastError;
    QString FCrontab;
};
