#pragma once
// One database of a saved connection: its own TMySQLServer and the eight lists of its
// objects, their refreshes, look-ups, deletes and the places they live in.
//
// Refresh rule: a refresh never removes an item. An item whose source has gone gets
// Valid false and an empty name; a name of the source that no item carries gets a new
// item at the end. Lists and windows skip items that are not valid or have no name.
//
// Places: the database folder is JoinPath(Owner->QuerySavePath, SafeFolderName(display
// name)); saved queries "<name>.sql", reports "<name>.rtm", backups "<name>.kvb" (an old
// tar archive "<display name>.kvt" is converted on the next backup refresh). Profile keys
// (below HKEY_CURRENT_USER): RegistryKey() + "\_import" / "\_export", one subkey each.
#include <memory>
#include <string>

#include <QString>

#include "model/AdmCollection.h"
#include "model/AdmLists.h"
#include "model/AdmTable.h"
#include "platform/StringList.h"

class QObject;
class TAdmServer;
class TMySQLServer;

class TAdmDatabase {
public:
    explicit TAdmDatabase(TAdmServer* owner = nullptr);
    ~TAdmDatabase();
    TAdmDatabase(const TAdmDatabase&) = delete;
    TAdmDatabase& operator=(const TAdmDatabase&) = delete;

    TAdmTables& Tables() { return tables_; }
    TAdmQueries& Queries() { return queries_; }
    TAdmReports& Reports() { return reports_; }
    TAdmBackups& Backups() { return backups_; }
    TAdmTasks& Tasks() { return tasks_; }
    TAdmDTPs& DTPs() { return dtps_; }
    TAdmImportProfiles& ImportProfiles() { return importProfiles_; }
    TAdmExportProfiles& ExportProfiles() { return exportProfiles_; }

    // The database name as the server spells it (8-bit, the connection's code page).
    std::string Name;
    // The database's own connection (reserved words of the settings, no login prompt).
    TMySQLServer* Server() const { return server_.get(); }
    TAdmServer* Owner = nullptr;  // not owned
    // Names of all work items the last RefreshTasks saw, whatever program they start.
    TStringList TaskNames;
    // Scratch values of RefreshBackups: the last archive entry's name and date.
    std::string EntryDate, EntryName;
    // True from creation; false once a refresh no longer finds the database.
    bool Valid = true;

    bool GetConnected() const;
    // Opens or closes Server (opening may raise); when it is not connected afterwards,
    // the tables, queries, reports, backups, tasks and transfer profiles are cleared.
    void SetConnected(bool value);
    // Only while connected: closes Server and clears the same six lists.
    void Disconnect();
    // The shared connection made again in place when the server dropped it (a restart),
    // for the work that needs no session setting (the catalog, opening a query window,
    // a backup's start); true when it can carry a statement. When it cannot be made again
    // one message says so and the database stays open. The login's wait box stands on
    // window, the one whose command needs the link.
    bool Relink(QObject* window);

    // Name as Unicode text (decoded with Server's code page) and back.
    QString GetDisplayName() const;
    void SetDisplayName(const QString& name);

    // Deletes the backup work items of this database (connection and database match).
    void DeleteBackupTasks();

    // --- Places, built from the names at the time of each call.
    // The database folder, without a trailing "/".
    QString Folder() const;
    // "Software\ostrel\Kelvane\Servers\<connection>\<display name>".
    QString RegistryKey() const;
    QString ImportProfilesKey() const;  // RegistryKey() + "\_import"
    QString ExportProfilesKey() const;  // RegistryKey() + "\_export"

    // --- Refreshes. The first six do nothing while Server is not connected.
    // Raises when the table names cannot be read; the status step fails silently.
    void RefreshTables();
    void RefreshQueries();
    void RefreshReports();
    void RefreshBackups();
    void RefreshTasks();
    void RefreshDataTransfers();
    void RefreshImportProfiles();
    void RefreshExportProfiles();

    // --- Look-ups (nullptr when none). FindTable compares exactly; the others ignore
    // letter case.
    TAdmTable* FindTable(const std::string& name) const;
    TAdmQuery* FindQuery(const QString& name) const;
    // The file of the saved query name (letter case ignored) as RefreshQueries and
    // FindQuery would find it, from the folder's list alone: no file of it is read.
    // Empty when there is none.
    QString FindQueryFile(const QString& name) const;
    TAdmReport* FindReport(const QString& name) const;
    TAdmReport* FindReportByFileName(const QString& fileName) const;
    TAdmBackup* FindBackup(const QString& name) const;
    TAdmTask* FindTask(const QString& name) const;
    TAdmDTP* FindDataTransfer(const QString& name) const;
    TAdmImportProfile* FindImportProfile(const QString& name) const;
    TAdmExportProfile* FindExportProfile(const QString& name) const;
    // The entry of TaskNames equal to name without regard to letter case; empty when none.
    QString GetTaskItemName(const QString& name) const;

    // --- Deletes. None removes an item; the caller refreshes afterwards. Each raises its
    // reason (Exception): a command over several objects says it in its one message. What
    // is no longer there (a file, a work item, a key another program removed) counts as
    // deleted; a profile's key goes with its subkeys.
    void RemoveQuery(const QString& name);
    void RemoveReport(const QString& name);
    void RemoveBackup(const QString& name);
    void RemoveTask(const QString& name);
    void RemoveImportProfile(const QString& name);
    void RemoveExportProfile(const QString& name);
    // Drops the table on the server (connecting first when needed); a failure is shown
    // with ShowServerMessage and gives false. Defined with the table operations.
    bool DropTable(const std::string& name);
    // Delete every "*.sql" / "*.rtm" file of the database folder.
    void DeleteQueryFiles();
    void DeleteReportFiles();

private:
    void ClearServerLists();

    TAdmTables tables_;
    TAdmQueries queries_;
    TAdmReports reports_;
    TAdmBackups backups_;
    TAdmTasks tasks_;
    TAdmDTPs dtps_;
    TAdmImportProfiles importProfiles_;
    TAdmExportProfiles exportProfiles_;
    std::unique_ptr<TMySQLServer> server_;
};

class TAdmDatabases : public TAdmCollection<TAdmDatabase> {
public:
    // Appends a database with its Owner set.
    TAdmDatabase* Add(TAdmServer* owner);
};
