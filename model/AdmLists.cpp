/*
 * Maps query keywords to kinds and implements the items' Rename methods. File-backed items
 * (queries, reports, backups) check the stem and look for a clash in the database, then move the
 * file through RenameItemFile. Tasks rename their scheduler work item. Data-transfer profiles
 * rename every matching in-memory profile and save the store, putting the names back when saving
 * fails. Import and export profiles move their registry subkey. Each Rename returns the name to
 * show, which stays unchanged whenever the rename is refused.
 */
#include "model/AdmLists.h"

#include <QFileInfo>

#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmFiles.h"
#include "model/ProgramSettings.h"
#include "model/TaskSchedulerAccess.h"
#include "platform/Registry.h"

bool QueryKindOfKeyword(const std::string& keyword, TAdmQueryKind& kind)
{
    // The table holds only upper-case spellings, so the keyword must arrive upper case to match;
    // 17 entries, two of them for qkDescribe.
    static const struct {
        const char* Keyword;
        TAdmQueryKind Kind;
    } kinds[] = {
        {"NONE", TAdmQueryKind::qkNone},         {"SELECT", TAdmQueryKind::qkSelect},
        {"INSERT", TAdmQueryKind::qkInsert},     {"REPLACE", TAdmQueryKind::qkReplace},
        {"LOAD", TAdmQueryKind::qkLoad},         {"UPDATE", TAdmQueryKind::qkUpdate},
        {"DELETE", TAdmQueryKind::qkDelete},     {"SCRIPT", TAdmQueryKind::qkScript},
        {"SHOW", TAdmQueryKind::qkShow},         {"EXPLAIN", TAdmQueryKind::qkExplain},
        {"DESCRIBE", TAdmQueryKind::qkDescribe}, {"DESC", TAdmQueryKind::qkDescribe},
        {"CHECK", TAdmQueryKind::qkCheck},       {"OPTIMIZE", TAdmQueryKind::qkOptimize},
        {"ANALYZE", TAdmQueryKind::qkAnalyze},   {"REPAIR", TAdmQueryKind::qkRepair},
        {"BACKUP", TAdmQueryKind::qkBackup},
    };
    for (const auto& k : kinds)
        if (keyword == k.Keyword) {
            kind = k.Kind;
            return true;
        }
    return false;
}

bool QueryKindHasResult(TAdmQueryKind kind)
{
    // This relies on qkScript to qkBackup being one contiguous block of values: a kind inserted
    // between them would also get a result grid.
    return kind == TAdmQueryKind::qkSelect ||
           (kind >= TAdmQueryKind::qkScript && kind <= TAdmQueryKind::qkBackup);
}

namespace {

QString FolderOf(const QString& fileName)
{
    // QFileInfo::path gives the folder without a trailing '/', or "." for a bare file name.
    return QFileInfo(fileName).path();
}

// Renames the item's file to newName + ext in the same folder, never replacing a file.
template <class Item>
bool RenameItemFile(Item& item, const QString& newName, const QString& ext)
{
    const QString target = JoinPath(FolderOf(item.FileName), newName + ext);
    if (!RenameFileNoReplace(item.FileName, target)) return false;
    // FileName and Name change only after the rename succeeded, so a failure leaves the item on
    // its existing file.
    item.FileName = target;
    item.Name = newName;
    return true;
}

}  // namespace

void TAdmQuery::SetQueryKind(const std::string& keyword)
{
    QueryKindOfKeyword(keyword, Kind);
}

QString TAdmQuery::Rename(const QString& newName)
{
    QString result = Name;
    try {
        // The message names the database by its display name, and shows nothing in that place for
        // a query without a database.
        if (!IsPlainFileStem(newName) || (Database && Database->FindQuery(newName))) {
            ShowMessageBox(
                QStringLiteral("%1 is either invalid or the query already exists in the %2 database.")
                    .arg(newName, Database ? Database->GetDisplayName() : QString()));
            return result;
        }
        // A failed rename shows no message here and returns the old name.
        if (RenameItemFile(*this, newName, QStringLiteral(".sql"))) result = Name;
    } catch (const std::exception&) {
        ShowMessageBox(QStringLiteral("Could not rename query."));
    }
    return result;
}

QString TAdmReport::Rename(const QString& newName)
{
    QString result = Name;
    try {
        if (!IsPlainFileStem(newName) || (Database && Database->FindReport(newName))) {
            ShowMessageBox(QStringLiteral("%1 is either invalid or the report file already exists.")
                               .arg(newName));
            return result;
        }
        if (RenameItemFile(*this, newName, QStringLiteral(".rtm"))) result = Name;
    } catch (const std::exception&) {
        ShowMessageBox(QStringLiteral("Could not rename report."));
    }
    return result;
}

QString TAdmBackup::Rename(const QString& newName)
{
    // Backups return Caption rather than Name; after a rename the caption becomes the new name,
    // even where it showed a date before.
    QString result = Caption;
    try {
        if (!IsPlainFileStem(newName) || (Database && Database->FindBackup(newName))) return result;
        if (RenameItemFile(*this, newName, QStringLiteral(".kvb"))) {
            Caption = newName;
            result = Caption;
        }
    } catch (...) {
    }
    return result;
}

QString TAdmTask::Rename(const QString& newName)
{
    QString result = Caption;
    try {
        const QString job = newName + QStringLiteral(".job");
        // Without a database the clash cannot be checked, so the rename is refused. A non-empty
        // GetTaskItemName means the job name is taken.
        if (!Database || !Database->GetTaskItemName(job).isEmpty()) return result;
        // A nonzero result from TaskSchedulerConnect, or a null TaskScheduler, refuses the rename
        // before anything changes.
        if (TaskSchedulerConnect() != 0 || !TaskScheduler) return result;
        if (TaskScheduler->Rename(Name, job) != SchedResult::Ok) return result;
        // The old name leaves the database's TaskNames only after the scheduler has renamed the
        // work item.
        const int at = Database->TaskNames.IndexOf(Name.toUtf8().toStdString());
        if (at >= 0) Database->TaskNames.Delete(at);
        Name = job;
        Caption = newName;
        result = Caption;
    } catch (...) {
    }
    return result;
}

QString TAdmDTP::Rename(const QString& newName)
{
    // Profiles are checked for emptiness and a backslash only, not with IsPlainFileStem.
    if (newName.isEmpty() || newName.contains(QLatin1Char('\\')) ||
        (Database && Database->FindDataTransfer(newName)))
        return Name;
    // A name another process stored meanwhile is taken too (a change of letter case is not).
    if (newName.compare(Name, Qt::CaseInsensitive) != 0 && DumpProfileStored(newName)) return Name;
    std::vector<TMySQLDumpOptions*> renamed;
    // Each matching profile is renamed and remembered, so exactly these can be put back if saving
    // fails.
    for (int i = 0; i < DumpProfiles.Count(); ++i) {
        TMySQLDumpOptions* profile = DumpProfiles.GetItem(i);
        if (profile->Name == Name) {
            profile->Name = newName;
            renamed.push_back(profile);
        }
    }
    // The store follows at once; when it cannot, nothing is renamed.
    try {
        // When no profile matched, nothing is saved and only this item's Name changes.
        if (!renamed.empty()) SaveDumpProfiles({Name, newName});
    } catch (const std::exception& e) {
        // Restores the old name on the profiles changed above before the message is shown, so
        // memory matches the store again.
        for (TMySQLDumpOptions* profile : renamed) profile->Name = Name;
        ShowMessageBox(QStringLiteral("The Data Transfer Profile %1 could not be renamed: %2")
                           .arg(Name, QString::fromUtf8(e.what())));
        return Name;
    }
    Name = newName;
    return Name;
}

namespace {

// A profile name is one registry key: no "\" inside.
bool IsProfileKeyName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('\\'));
}

template <class Item, class Find>
QString RenameProfile(Item& item, const QString& listKey, const QString& newName, Find find)
{
    // find reports a clash among the database's profiles of that kind; an invalid or taken name
    // returns the current name.
    if (!IsProfileKeyName(newName) || find(newName)) return item.Name;
    // An unsaved profile with an empty Name has no key to move, so only its Name is set.
    if (IsProfileKeyName(item.Name)) {
        TRegistry reg;
        if (reg.OpenKey(listKey, true)) reg.MoveKey(item.Name, newName, true);
    }
    item.Name = newName;
    return item.Name;
}

}  // namespace

QString TAdmImportProfile::Rename(const QString& newName)
{
    if (!Database) return Name;
    return RenameProfile(*this, Database->ImportProfilesKey(), newName,
                         [this](const QString& n) { return Database->FindImportProfile(n); });
}

QString TAdmImportProfile::RegistryKey() const
{
    // Key paths use "\" as the separator; without a database there is no key and the result is
    // empty.
    return Database ? Database->ImportProfilesKey() + QLatin1Char('\\') + Name : QString();
}

QString TAdmImportProfile::GetTargetTableName() const
{
    // A name that is empty or holds "\" has no subkey of its own, so nothing is read.
    if (!IsProfileKeyName(Name)) return {};
    TRegistry reg;
    if (!reg.OpenKey(RegistryKey(), false)) return {};
    const QString value = reg.ReadString(QStringLiteral("TargetTableName"));
    reg.CloseKey();
    return value;
}

QString TAdmExportProfile::Rename(const QString& newName)
{
    if (!Database) return Name;
    return RenameProfile(*this, Database->ExportProfilesKey(), newName,
                         [this](const QString& n) { return Database->FindExportProfile(n); });
}

QString TAdmExportProfile::RegistryKey() const
{
    return Database ? Database->ExportProfilesKey() + QLatin1Char('\\') + Name : QString();
}

void TAdmExportProfile::LoadSourceTableName()
{
    if (!IsProfileKeyName(Name)) return;
    TRegistry reg;
    // A profile that does not exist is not made by reading it.
    if (!reg.OpenKeyReadOnly(RegistryKey())) return;
    // SourceTableName keeps its old value when the key cannot be opened.
    SourceTableName = reg.ReadString(QStringLiteral("SourceTableName"));
    reg.CloseKey();
}
