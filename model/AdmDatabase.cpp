/*
 * Keeps one database's object lists in step with their sources: table names and status from its
 * own server connection; saved query, report and backup files in its folder; scheduler work items;
 * dump profiles; and import and export profile keys in the registry. Each refresh reads its source
 * into locals first. It then marks items whose source vanished (Valid false, name emptied) and
 * appends items for new names, so the addresses that windows hold stay good. The look-ups are the
 * appends' duplicate check and never match an emptied name. The removes delete only the source and
 * leave the list to the next refresh, while the connection state decides whether the server-backed
 * lists are kept or cleared.
 */
#include "model/AdmDatabase.h"

#include <cstring>
#include <exception>
#include <vector>

#include <QDate>
#include <QFile>
#include <QSaveFile>
#include <QTime>

#include "client/MySQLParser.h"
#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmFiles.h"
#include "model/AdmHelpers.h"
#include "model/AdmServer.h"
#include "model/LibTar.h"
#include "model/ProgramSettings.h"
#include "model/STCab.h"
#include "model/TaskSchedulerAccess.h"
#include "platform/Format.h"
#include "platform/Registry.h"

namespace {

std::string ToUtf8(const QString& s)
{
    return s.toUtf8().toStdString();
}
// The size is passed, so zero bytes inside the text are kept rather than ending it.
QString FromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Letter case ignored: the Unicode lower case of both texts. An empty name matches
// nothing, so an item emptied by a refresh is never found again.
bool SameText(const QString& a, const QString& b)
{
    return !a.isEmpty() && a.toLower() == b.toLower();
}

// Returns the first item whose Name matches name ignoring case; the cast gives the null return the
// collection's item pointer type, so both returns deduce to one type.
template <class Collection, class Key>
auto FindByName(const Collection& items, const Key& name)
{
    for (auto* item : items)
        if (SameText(item->Name, name)) return item;
    return static_cast<decltype(*items.begin())>(nullptr);
}

// The invalidate-then-add step of the file lists. stems are the listed files' names
// without extension, files the names as found.
template <class Collection, class AddItem>
void SyncFileItems(Collection& items, const QStringList& files, AddItem addItem)
{
    QStringList stems;
    for (const QString& f : files) stems << StripExtension(f);
    for (int i = items.Count() - 1; i >= 0; --i) {
        auto* item = items.GetItem(i);
        // This test is case-sensitive while the add step's look-up is not: an item "Orders" facing
        // a file "orders.sql" is emptied here, and since an emptied name never matches, addItem
        // then appends a fresh item for "orders".
        if (!stems.contains(item->Name, Qt::CaseSensitive)) {
            item->Valid = false;
            item->Name.clear();
        }
    }
    // stems[i] pairs with files[i] because stems was built in the order of files; addItem decides
    // whether that stem already has an item.
    for (int i = 0; i < files.size(); ++i) addItem(stems[i], files[i]);
}

// A cabinet member's DOS date and time as "yyyy/mm/dd hh:nn:ss", no zone shift; empty
// when they do not make a date and time.
std::string DosDateTimeText(std::uint16_t date, std::uint16_t time)
{
    // DOS layout: date bits 9–15 are years after 1980, bits 5–8 the month and bits 0–4 the day. A
    // date of 0 gives month 0, which QDate rejects, so the text comes back empty.
    const QDate d(1980 + (date >> 9), (date >> 5) & 15, date & 31);
    // Time bits 11–15 are the hour, 5–10 the minute and 0–4 half the seconds: 21450 is 10<<11 +
    // 30<<5 + 10, read as 10:30:20.
    const QTime t((time >> 11) & 31, (time >> 5) & 63, (time & 31) * 2);
    if (!d.isValid() || !t.isValid()) return {};
    return ToUtf8(d.toString(QStringLiteral("yyyy/MM/dd")) + QLatin1Char(' ') +
                  t.toString(QStringLiteral("HH:mm:ss")));
}

// The name an old archive's entry is written under: "/" counts as "\", the part after the
// last "\" or ":", without the part from its last "." on.
std::string ConvertedEntryStem(std::string name)
{
    // Example: "data/shop/orders.kvb" becomes "data\shop\orders.kvb", then "orders.kvb", then
    // "orders"; a name ending in "\" gives an empty stem, which the caller skips.
    for (char& c : name)
        if (c == '/') c = '\\';
    const auto cut = name.find_last_of("\\:");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

bool IsTimeStampName(const QString& name)
{
    std::int64_t value = 0;
    return name.size() == 12 && TryStrToInt64(ToUtf8(name), value) && value != -1;
}

void DeleteFileOrRaise(const QString& path)
{
    QFile file(path);
    // A file already gone counts as deleted; only a failed remove of an existing file raises,
    // carrying Qt's error text.
    if (file.exists() && !file.remove())
        throw EOSError("Cannot delete file \"" + ToUtf8(path) + "\": " + ToUtf8(file.errorString()) + ".");
}

}  // namespace

// ---------------------------------------------------------------------------------------

TAdmDatabase::TAdmDatabase(TAdmServer* owner) : Owner(owner), server_(std::make_unique<TMySQLServer>())
{
    // Every database connection gets the settings' reserved words and runs without a login prompt.
    server_->SetReservedWords(KeywordList);
    server_->SetLoginPrompt(false);
}

TAdmDatabase::~TAdmDatabase()
{
    // The lists are freed explicitly before server_, because in declaration order server_ would
    // otherwise be destroyed first, ahead of every item.
    tables_.Clear();
    queries_.Clear();
    reports_.Clear();
    backups_.Clear();
    tasks_.Clear();
    dtps_.Clear();
    importProfiles_.Clear();
    exportProfiles_.Clear();
    server_.reset();
}

bool TAdmDatabase::GetConnected() const
{
    return server_->Connected();
}

void TAdmDatabase::ClearServerLists()
{
    // Import and export profiles are not cleared here: they come from the registry, not from the
    // server.
    tables_.Clear();
    queries_.Clear();
    reports_.Clear();
    backups_.Clear();
    tasks_.Clear();
    dtps_.Clear();
}

void TAdmDatabase::SetConnected(bool value)
{
    server_->SetConnected(value);
    // The state is read back rather than taken from value, so a request to connect that ends up
    // unconnected also clears; a raise while opening leaves the lists as they were.
    if (!server_->Connected()) ClearServerLists();
}

void TAdmDatabase::Disconnect()
{
    if (!server_->Connected()) return;
    server_->Close();
    ClearServerLists();
}

bool TAdmDatabase::Relink(QObject* window)
{
    if (!server_->Connected()) return true;  // opened afresh by whoever needs it
    try {
        // The login waits behind the wait box, with Cancel.
        TWaitInBox box(server_.get(), window);
        server_->RelinkIfLost();
        return true;
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), server_->Codepage());
        return false;
    }
}

QString TAdmDatabase::GetDisplayName() const
{
    return AdmDecodeName(Name, server_->Codepage());
}

void TAdmDatabase::SetDisplayName(const QString& name)
{
    Name = AdmEncodeName(name, server_->Codepage());
}

void TAdmDatabase::DeleteBackupTasks()
{
    if (!Owner) return;
    const QString display = GetDisplayName();
    DeleteBackupTasksOf(Owner->Name, &display);
}

QString TAdmDatabase::Folder() const
{
    if (!Owner) return {};
    // An empty QuerySavePath falls back to DefaultQuerySavePath of the connection name.
    const QString base = Owner->QuerySavePath.isEmpty() ? DefaultQuerySavePath(Owner->Name)
                                                         : Owner->QuerySavePath;
    return JoinPath(base, SafeFolderName(GetDisplayName()));
}

QString TAdmDatabase::RegistryKey() const
{
    // Without an owner the key hangs directly under ServersKey.
    const QString base = Owner ? Owner->RegistryKey() : ServersKey;
    return base + QLatin1Char('\\') + GetDisplayName();
}

QString TAdmDatabase::ImportProfilesKey() const
{
    return RegistryKey() + QStringLiteral("\\_import");
}

QString TAdmDatabase::ExportProfilesKey() const
{
    return RegistryKey() + QStringLiteral("\\_export");
}

// ---------------------------------------------------------------------------------------
// Refreshes

namespace {

// The status columns kept per table, in the order of TTableCatalog's texts after the type.
struct TStatusTarget {
    const char* Column;
    // Pointer to the TAdmTable string member that receives this column's text; RefreshTables
    // writes it with table->*Field.
    std::string TAdmTable::*Field;
};
// Order matters: RefreshTables reads entry i's column into Status position i + 2, after the name
// and the type.
const TStatusTarget kStatusTargets[] = {
    {"Row_format", &TAdmTable::Row_format},
    {"Rows", &TAdmTable::Rows},
    {"Avg_row_length", &TAdmTable::Avg_row_length},
    {"Data_length", &TAdmTable::Data_length},
    {"Max_data_length", &TAdmTable::Max_data_length},
    {"Index_length", &TAdmTable::Index_length},
    {"Data_free", &TAdmTable::Data_free},
    {"Auto_increment", &TAdmTable::Auto_increment},
    {"Create_time", &TAdmTable::Create_time},
    {"Update_time", &TAdmTable::Update_time},
    {"Check_time", &TAdmTable::Check_time},
    {"Create_options", &TAdmTable::Create_options},
    {"Comment", &TAdmTable::Comment},
};

// What the server said about a database's tables: read on the waiting thread, taken into
// the collection on the window's.
struct TTableCatalog {
    TStringList Names;
    // Per table: its name, its type, then one text per kStatusTargets entry.
    std::vector<std::vector<std::string>> Status;
};

}  // namespace

void TAdmDatabase::RefreshTables()
{
    if (!GetConnected()) return;
    TTableCatalog catalog;
    // Exact names: a server with case-sensitive names may hold "T" and "t" side by side.
    catalog.Names.SetCaseSensitive(true);
    catalog.Names.SetSorted(true);
    catalog.Names.SetDuplicates(TDuplicates::dupAccept);
    // After a restart the catalog is read over a link made again; a server that does not
    // answer leaves the tables as they were.
    TMySQLServer* server = server_.get();
    // Copied so that the read lambda works on a local name rather than on the member.
    const std::string name = Name;
    // Everything is captured by reference and the lambda fills only catalog; tables_ is touched
    // only after WaitedRead returns.
    server->WaitedRead([&] {
        server->GetTableNames(name, catalog.Names);
        // Servers with IntVer up to 32300 give names only; Status stays empty and every table
        // keeps its old texts.
        if (server->IntVer() <= 32300) return;
        try {
            // The handle lock is held from the send to the last fetch, so no other use of the
            // handle comes between the query and its rows.
            auto lock = server->LockHandle();
            MYSQL* handle = server->Handle();
            if (!handle) return;
            server->SendQuery(handle, "show table status from " + ServerQuoteName(server, name));
            TMySQLResult result = TMySQLResult::Use(handle, server->IntVer());
            if (!result) return;
            const unsigned count = result.NumFields();
            MYSQL_FIELD* fields = MySQLFunctions().mysql_fetch_fields(result.Get());
            // Index of the result column with exactly that name, or -1 when the server does not
            // send it.
            auto column = [&](const char* wanted) -> int {
                for (unsigned i = 0; i < count; ++i)
                    if (std::strcmp(fields[i].name, wanted) == 0) return int(i);
                return -1;
            };
            const int nameCol = column("Name");
            // Without a Name column no row could be matched to a table, so the status step is
            // dropped.
            if (nameCol < 0) return;
            // Servers from 4.1 on call the table type "Engine".
            std::vector<int> cols{nameCol, column("Type") >= 0 ? column("Type") : column("Engine")};
            for (const TStatusTarget& t : kStatusTargets) cols.push_back(column(t.Column));
            std::vector<std::vector<std::string>> rows;
            while (MYSQL_ROW row = result.Fetch()) {
                const unsigned long* lengths = result.Lengths();
                std::vector<std::string> texts;
                // A NULL field also gives an empty text; the length from Lengths keeps values
                // holding zero bytes whole.
                for (int col : cols) texts.push_back(col < 0 || !row[col] ? std::string() : std::string(row[col], lengths[col]));
                rows.push_back(std::move(texts));
            }
            // Status is set only after every row is read, so a raise partway through the fetch
            // leaves it empty rather than partial.
            catalog.Status = std::move(rows);
        } catch (const std::exception&) {
            // The status texts are extras: the old ones stay, unless the link is gone.
            if (TMySQLServer::NoAnswerCode(server->Handle() ? MySQLFunctions().mysql_errno(server->Handle()) : 0))
                throw;
        }
    }, QStringLiteral("SHOW TABLES"));

    const TStringList& names = catalog.Names;
    for (int i = tables_.Count() - 1; i >= 0; --i) {
        TAdmTable* table = tables_.GetItem(i);
        int at = 0;
        // Exact comparison: a table whose name changed only in case is emptied here and added
        // again by the loop below.
        if (!names.Find(table->Name, at)) {
            table->Valid = false;
            table->Name.clear();
        }
    }
    for (int i = 0; i < names.Count(); ++i)
        if (!FindTable(names[i])) tables_.Add(this)->Name = names[i];
    for (const std::vector<std::string>& texts : catalog.Status) {
        // texts[0] is the status row's Name; a row whose table has no item is skipped.
        TAdmTable* table = FindTable(texts[0]);
        if (!table) continue;
        table->Type = texts[1];
        // Entry i of kStatusTargets takes texts[i + 2].
        for (std::size_t i = 0; i < std::size(kStatusTargets); ++i) table->*(kStatusTargets[i].Field) = texts[i + 2];
    }
}

void TAdmDatabase::RefreshQueries()
{
    if (!GetConnected()) return;
    const QString folder = Folder();
    const QStringList files = FilesWithExtension(folder, QStringLiteral(".sql"));
    if (files.isEmpty()) return;
    SyncFileItems(queries_, files, [&](const QString& stem, const QString& file) {
        // The look-up ignores case: a file whose stem already has an item in any letter case adds
        // nothing.
        if (FindQuery(stem)) return;
        TAdmQuery* query = queries_.Add(this);
        query->Name = stem;
        query->FileName = JoinPath(folder, file);
        try {
            query->SQL.LoadFromFile(query->FileName);
            query->SetQueryKind(GetQueryType(ToUtf8(query->SQL.Text())));
        } catch (const std::exception&) {
            // An unreadable file is listed with no kind.
        }
        // The file is read only to classify it; SQL is emptied even when reading failed, so the
        // item keeps only its name, file and kind.
        query->SQL.Clear();
    });
}

void TAdmDatabase::RefreshReports()
{
    if (!GetConnected()) return;
    const QString folder = Folder();
    const QStringList files = FilesWithExtension(folder, QStringLiteral(".rtm"));
    if (files.isEmpty()) return;
    SyncFileItems(reports_, files, [&](const QString& stem, const QString& file) {
        if (FindReport(stem)) return;
        TAdmReport* report = reports_.Add(this);
        report->Name = stem;
        report->FileName = JoinPath(folder, file);
    });
}

void TAdmDatabase::RefreshBackups()
{
    if (!GetConnected()) return;
    const QString folder = Folder();

    // An old tar archive of the database: each regular entry becomes a ".kvb" file, then
    // the archive is kept as ".kvt.bak". A failure keeps it for the next refresh.
    const QString stem = SafeFolderName(GetDisplayName());
    for (const QString& kvt : FilesWithExtension(folder, QStringLiteral(".kvt"))) {
        if (StripExtension(kvt) != stem) continue;
        const QString path = JoinPath(folder, kvt);
        try {
            {
                TTarArchive tar(path);
                tar.Reset();
                TTarDirRec rec;
                while (tar.FindNext(rec)) {
                    // Directories, links and every other entry kind are passed over.
                    if (rec.FileType != TFileType::ftNormal && rec.FileType != TFileType::ftContiguous)
                        continue;
                    const std::string name = ConvertedEntryStem(rec.Name);
                    if (name.empty()) continue;
                    // QSaveFile writes to a temporary file and only commit puts the .kvb in place,
                    // replacing one of the same name, so a failed entry leaves no partial file.
                    QSaveFile out(JoinPath(folder, FromUtf8(name) + QStringLiteral(".kvb")));
                    if (!out.open(QIODevice::WriteOnly))
                        throw EFCreateError("Cannot create file \"" + ToUtf8(out.fileName()) + "\".");
                    tar.ReadFile(out);
                    if (!out.commit())
                        throw EWriteError("Cannot write file \"" + ToUtf8(out.fileName()) + "\".");
                }
            }
            const QString bak = path + QStringLiteral(".bak");
            // An earlier .kvt.bak is deleted first so that the rename finds no file under the
            // target name.
            DeleteFileOrRaise(bak);
            RenameFileNoReplace(path, bak);
        } catch (const std::exception&) {
        }
        // Only the first archive named after this database is handled, whether its conversion
        // worked or not.
        break;
    }

    const QStringList files = FilesWithExtension(folder, QStringLiteral(".kvb"));
    if (files.isEmpty()) return;
    SyncFileItems(backups_, files, [&](const QString& name, const QString& file) {
        if (FindBackup(name)) return;
        TAdmBackup* backup = backups_.Add(this);
        backup->Name = name;
        backup->FileName = JoinPath(folder, file);
        try {
            // Read afresh for every archive: one that reports no entry must not show
            // the entry of the archive read before it.
            EntryName.clear();
            EntryDate.clear();
            TSTCabReader reader;
            // The callback runs once per entry and overwrites both values, so the entry reported
            // last supplies the inner file name and the date.
            reader.EnumFiles(ToUtf8(backup->FileName),
                             [this](TSTCabReader&, const std::string& entry, std::int32_t,
                                    std::uint16_t, std::uint16_t date, std::uint16_t time,
                                    std::uint16_t, bool&) {
                                 EntryName = entry;
                                 EntryDate = DosDateTimeText(date, time);
                             });
            backup->InnerFileName = FromUtf8(EntryName);
            // Example: a name "123456789012" whose entry date was valid shows that date text;
            // "weekly", or a name whose entry date was invalid, shows the name itself.
            backup->Caption = IsTimeStampName(name) && !EntryDate.empty() ? FromUtf8(EntryDate) : name;
        } catch (...) {
            // A file the reader cannot enumerate takes out the item just appended; Remove frees
            // it.
            backups_.Remove(backup);
        }
    });
}

void TAdmDatabase::RefreshTasks()
{
    if (!GetConnected()) return;
    try {
        // A scheduler that cannot be reached leaves tasks_ and TaskNames unchanged.
        if (TaskSchedulerConnect() != 0 || !TaskScheduler) return;
        const QString connection = Owner ? Owner->Name : QString();
        const QString display = GetDisplayName();

        QStringList items = TaskScheduler->Enum();
        // Pruned case-sensitively against the scheduler's current list, before new names are added
        // further down.
        for (int i = TaskNames.Count() - 1; i >= 0; --i)
            if (!items.contains(FromUtf8(TaskNames[i]), Qt::CaseSensitive)) TaskNames.Delete(i);

        // Loads the work item into CurrentWorkItem and accepts it only as a backup of this
        // connection and database; a raise while loading counts as no match.
        auto passes = [&](const QString& name) {
            try {
                TaskSchedulerActivate(ToUtf8(name), CurrentWorkItem);
                return CurrentWorkItem && IsBackupWorkItem(*CurrentWorkItem, connection, &display);
            } catch (...) {
                return false;
            }
        };

        for (int i = tasks_.Count() - 1; i >= 0; --i) {
            TAdmTask* task = tasks_.GetItem(i);
            // The scheduler's list is read again for each task; a task survives only when its
            // exact name is listed and it still passes.
            items = TaskScheduler->Enum();
            bool found = false;
            for (const QString& name : items)
                if (name == task->Name && passes(name)) found = true;
            if (!found) {
                task->Valid = false;
                task->Name.clear();
            }
        }

        items = TaskScheduler->Enum();
        for (const QString& name : items) {
            // TaskNames gains each listed name it does not hold in any letter case, for every work
            // item, before the backup filter below.
            if (GetTaskItemName(name).isEmpty()) TaskNames.Add(ToUtf8(name));
            if (FindTask(name)) continue;
            if (!passes(name)) continue;
            TAdmTask* task = tasks_.Add(this);
            task->Name = name;
            // The caption drops the last four characters: "abcdefgh" shows as "abcd".
            task->Caption = name.left(name.size() - 4);
        }
    } catch (...) {
    }
}

void TAdmDatabase::RefreshDataTransfers()
{
    if (!GetConnected()) return;
    for (int i = dtps_.Count() - 1; i >= 0; --i) {
        TAdmDTP* item = dtps_.GetItem(i);
        bool found = false;
        // Exact, case-sensitive match against DumpProfiles, while FindDataTransfer below ignores
        // case.
        for (int p = 0; p < DumpProfiles.Count() && !found; ++p)
            found = DumpProfiles.GetItem(p)->Name == item->Name;
        if (!found || item->Name.isEmpty()) {
            item->Valid = false;
            item->Name.clear();
        }
    }
    for (int p = 0; p < DumpProfiles.Count(); ++p) {
        TMySQLDumpOptions* profile = DumpProfiles.GetItem(p);
        if (FindDataTransfer(profile->Name)) continue;
        TAdmDTP* item = dtps_.Add(this);
        item->Name = profile->Name;
        item->Profile = profile;
    }
}

namespace {

template <class Collection>
void RefreshProfiles(TAdmDatabase* database, Collection& items, const QString& key)
{
    // Reading the list never makes its key: a database without profiles leaves no trace.
    TRegistry reg;
    QStringList names;
    if (reg.OpenKeyReadOnly(key)) names = reg.GetKeyNames();
    reg.CloseKey();
    for (int i = items.Count() - 1; i >= 0; --i) {
        auto* item = items.GetItem(i);
        // Key names are matched ignoring case, as FindByName does below, so a key differing only
        // in case keeps its item.
        if (!names.contains(item->Name, Qt::CaseInsensitive) || item->Name.isEmpty()) {
            item->Valid = false;
            item->Name.clear();
        }
    }
    for (const QString& name : names) {
        if (FindByName(items, name)) continue;
        // A new item carries only the key name; nothing else of the profile is read here.
        items.Add(database)->Name = name;
    }
}

}  // namespace

void TAdmDatabase::RefreshImportProfiles()
{
    RefreshProfiles(this, importProfiles_, ImportProfilesKey());
}

void TAdmDatabase::RefreshExportProfiles()
{
    RefreshProfiles(this, exportProfiles_, ExportProfilesKey());
}

// ---------------------------------------------------------------------------------------
// Look-ups

TAdmTable* TAdmDatabase::FindTable(const std::string& name) const
{
    for (TAdmTable* table : tables_)
        if (!table->Name.empty() && table->Name == name) return table;
    return nullptr;
}

TAdmQuery* TAdmDatabase::FindQuery(const QString& name) const
{
    return FindByName(queries_, name);
}

QString TAdmDatabase::FindQueryFile(const QString& name) const
{
    const QString folder = Folder();
    for (const QString& file : FilesWithExtension(folder, QStringLiteral(".sql")))
        if (SameText(StripExtension(file), name)) return JoinPath(folder, file);
    return {};
}

TAdmReport* TAdmDatabase::FindReport(const QString& name) const
{
    return FindByName(reports_, name);
}

TAdmReport* TAdmDatabase::FindReportByFileName(const QString& fileName) const
{
    // Whole paths are compared ignoring case, so a report is found by the FileName that
    // RefreshReports joined from folder and file.
    for (TAdmReport* report : reports_)
        if (SameText(report->FileName, fileName)) return report;
    return nullptr;
}

TAdmBackup* TAdmDatabase::FindBackup(const QString& name) const
{
    return FindByName(backups_, name);
}

TAdmTask* TAdmDatabase::FindTask(const QString& name) const
{
    return FindByName(tasks_, name);
}

TAdmDTP* TAdmDatabase::FindDataTransfer(const QString& name) const
{
    return FindByName(dtps_, name);
}

TAdmImportProfile* TAdmDatabase::FindImportProfile(const QString& name) const
{
    return FindByName(importProfiles_, name);
}

TAdmExportProfile* TAdmDatabase::FindExportProfile(const QString& name) const
{
    return FindByName(exportProfiles_, name);
}

QString TAdmDatabase::GetTaskItemName(const QString& name) const
{
    for (int i = 0; i < TaskNames.Count(); ++i) {
        const QString entry = FromUtf8(TaskNames[i]);
        // Returns the spelling stored in TaskNames, not that of name.
        if (SameText(entry, name)) return entry;
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Deletes

namespace {

void RemoveProfileKey(const QString& listKey, const QString& name)
{
    // An empty name or one holding "\" would reach the list key itself or another key.
    if (name.isEmpty() || name.contains(QLatin1Char('\\')))
        throw EInvalidArgument("The profile name \"" + ToUtf8(name) + "\" is not valid.");
    TRegistry reg;
    // False: the key is not there (another program removed it).
    reg.DeleteKey(listKey + QLatin1Char('\\') + name);
}

void DeleteFilesWithExtension(const QString& folder, const QString& ext)
{
    // Each file is removed on its own; one that cannot be removed is passed over without a raise,
    // and the items stay until the next refresh.
    for (const QString& file : FilesWithExtension(folder, ext)) QFile::remove(JoinPath(folder, file));
}

}  // namespace

void TAdmDatabase::RemoveQuery(const QString& name)
{
    // Connecting first may raise; with no item of that name nothing is deleted and nothing is
    // raised.
    if (!GetConnected()) SetConnected(true);
    if (TAdmQuery* query = FindQuery(name)) DeleteFileOrRaise(query->FileName);
}

void TAdmDatabase::RemoveReport(const QString& name)
{
    if (!GetConnected()) SetConnected(true);
    if (TAdmReport* report = FindReport(name)) DeleteFileOrRaise(report->FileName);
}

void TAdmDatabase::RemoveBackup(const QString& name)
{
    // Unlike queries and reports, no connection is opened here; the file is deleted through the
    // item's FileName.
    if (TAdmBackup* backup = FindBackup(name)) DeleteFileOrRaise(backup->FileName);
}

void TAdmDatabase::RemoveTask(const QString& name)
{
    if (!GetConnected()) SetConnected(true);
    // Its result is not checked; only whether TaskScheduler exists afterwards decides what
    // follows.
    TaskSchedulerConnect();
    if (!TaskScheduler)
        throw EOSError("The schedules cannot be changed: no crontab command was found.");
    const HRESULT hr = TaskDelete(ToUtf8(name));
    // NotFound counts as deleted, since the work item is already gone.
    if (hr == SchedResult::Ok || hr == SchedResult::NotFound) return;
    // The scheduler takes the crontab line out before the work item: what failed says what
    // stays.
    const std::string why = ToUtf8(TaskScheduler->LastError());
    // Access denied gets the shorter message; every other failure says that the crontab line
    // remains.
    if (hr == SchedResult::AccessDenied)
        throw EOSError("It stays listed, as " + why + ".");
    throw EOSError("Its crontab line could not be removed, so it stays listed and goes on starting the backup: " +
                   why + ".");
}

void TAdmDatabase::RemoveImportProfile(const QString& name)
{
    RemoveProfileKey(ImportProfilesKey(), name);
}

void TAdmDatabase::RemoveExportProfile(const QString& name)
{
    RemoveProfileKey(ExportProfilesKey(), name);
}

void TAdmDatabase::DeleteQueryFiles()
{
    DeleteFilesWithExtension(Folder(), QStringLiteral(".sql"));
}

void TAdmDatabase::DeleteReportFiles()
{
    DeleteFilesWithExtension(Folder(), QStringLiteral(".rtm"));
}

TAdmDatabase* TAdmDatabases::Add(TAdmServer* owner)
{
    // Append takes ownership and returns the stored pointer, which stays valid until the item is
    // deleted from the collection.
    return Append(std::make_unique<TAdmDatabase>(owner));
}
