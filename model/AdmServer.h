#pragma once
// The saved connections (TAdmServers) and one connection (TAdmServer): its own
// TMySQLServer, its databases, its per-database logins, database create/drop/flush on
// the server, and the scheduled-backup work items that name it.
//
// Used from the main thread only.
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "model/AdmCollection.h"
#include "model/AdmDatabase.h"

class TMySQLServer;
class TWorkItem;

// The settings of one database of a connection with advanced settings.
struct TAdmShowDbProps {
    std::string UserName;
    std::string Password;  // clear in memory only
    bool OpenOnConnect = false;
    bool Listed = false;
};

// Per-database settings keyed by database name (look-ups ignore letter case); each
// entry owns its TAdmShowDbProps.
class TAdmShowDbSettings {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // Raise EListError for an index out of range.
    const QString& Strings(int index) const;
    TAdmShowDbProps* Objects(int index) const;
    // Appends an entry (a name that exists is not refused); returns its settings.
    TAdmShowDbProps* Add(const QString& name);
    int IndexOf(const QString& name) const;  // -1 when none
    void Delete(int index);
    void Clear() { items_.clear(); }

private:
    struct Entry {
        QString Name;
        std::unique_ptr<TAdmShowDbProps> Props;
    };
    std::vector<Entry> items_;
};

class TAdmServer {
public:
    TAdmServer();
    ~TAdmServer();
    TAdmServer(const TAdmServer&) = delete;
    TAdmServer& operator=(const TAdmServer&) = delete;

    QString Name;           // the connection name (its registry key below "Servers")
    QString QuerySavePath;  // folder of the connection's files, one subfolder per database
    // The connection's settings and connection (no login prompt).
    TMySQLServer* Server() const { return server_.get(); }
    TAdmDatabases& Databases() { return *databases_; }
    bool AskPassword = false;
    bool AutoConnect = false;
    bool UseAdvSettings = false;  // databases and logins come from DatabaseSettings
    bool ShowAllDBs = false;      // kept for the connection dialog
    TAdmShowDbSettings& DatabaseSettings() { return *databaseSettings_; }

    bool GetConnected() const;
    // False while connected: Databases is cleared, then Server closed. True while not
    // connected: Server opens (failures raise) and the databases are refreshed.
    void SetConnected(bool value);
    // Brings Databases in step with the server's list (or, with UseAdvSettings, with
    // DatabaseSettings). Opens Server when needed; a failure to open raises.
    void RefreshDatabases();
    // Exact comparison.
    TAdmDatabase* FindDatabase(const std::string& name) const;
    TAdmDatabase* FindDatabaseByDisplayName(const QString& name) const;

    // Run the statement; a failure is shown with ShowServerMessage and gives false.
    // No item is added; DropDatabase removes the dropped database's item.
    bool CreateDatabase(const std::string& name);
    bool DropDatabase(const std::string& name);
    // "privileges", "hosts", "tables", "status" or "logs": asks, then runs "flush <what> ".
    // Any other text runs nothing.
    void Flush(const std::string& what);

    // Rewrites the backup work items of the connection oldName to newName.
    void RenameBackupTasks(const QString& oldName, const QString& newName);
    // Deletes the backup work items of this connection.
    void DeleteBackupTasks();

    // "Software\ostrel\Kelvane\Servers\<Name>".
    QString RegistryKey() const;

private:
    std::unique_ptr<TMySQLServer> server_;
    std::unique_ptr<TAdmDatabases> databases_;
    std::unique_ptr<TAdmShowDbSettings> databaseSettings_;
};

class TAdmServers : public TAdmCollection<TAdmServer> {
public:
    // Appends a connection with every field at its initial value.
    TAdmServer* Add();
};

// The backup work-item test: the item's application has the running program's file
// name (letter case ignored), its parameters split into exactly three words, the first
// "/backup", the second connectionName and, when databaseName is given, the third
// databaseName (all letter case ignored). parts receives the three words when it passes.
bool IsBackupWorkItem(const TWorkItem& item, const QString& connectionName,
                      const QString* databaseName, QStringList* parts = nullptr);
// Deletes every backup work item of the connection (and of the database, when given).
void DeleteBackupTasksOf(const QString& connectionName, const QString* databaseName);
