#pragma once
// The items of a database's object lists besides its tables: saved queries, reports,
// backups, scheduled backups, data-transfer profiles, import and export profiles.
// Each list is filled by the database's refreshes (model/AdmDatabase.h); an item whose
// source has gone keeps its place with Valid false and an empty Name.
#include <cstdint>
#include <memory>
#include <string>

#include <QString>

#include "model/AdmCollection.h"
#include "platform/StringList.h"

class TAdmDatabase;
class TMySQLDumpOptions;

// The kind of a saved query, from the keyword GetQueryType gives for its text.
enum class TAdmQueryKind : std::uint8_t {
    qkNone = 0,
    qkSelect = 1,
    qkInsert = 2,
    qkReplace = 3,
    qkLoad = 4,
    qkUpdate = 5,
    qkDelete = 6,
    qkScript = 7,
    qkShow = 8,
    qkExplain = 9,
    qkDescribe = 10,  // "DESCRIBE" or "DESC"
    qkCheck = 11,
    qkOptimize = 12,
    qkAnalyze = 13,
    qkRepair = 14,
    qkBackup = 15,
};
// The kind of a keyword compared exactly; false for any other text.
bool QueryKindOfKeyword(const std::string& keyword, TAdmQueryKind& kind);
// Whether the query window shows a result grid for the kind (1 and 7 to 15).
bool QueryKindHasResult(TAdmQueryKind kind);

// A saved query: the file "<Name>.sql" in the database folder.
class TAdmQuery {
public:
    explicit TAdmQuery(TAdmDatabase* database = nullptr) : Database(database) {}
    QString Name;      // file name without extension
    QString FileName;  // full path
    TWideStringList SQL;  // the text while the query is classified
    TAdmQueryKind Kind = TAdmQueryKind::qkNone;
    TAdmDatabase* Database = nullptr;
    bool Valid = true;

    // Sets Kind from a keyword compared exactly; any other text leaves it unchanged.
    void SetQueryKind(const std::string& keyword);
    // Renames the file to "<newName>.sql" beside it (never replacing a file). A name
    // taken by another query (in any letter case, this one included) or one that cannot
    // be a file name is refused with a message. Returns the name shown afterwards.
    QString Rename(const QString& newName);
};

// A report template: the file "<Name>.rtm" in the database folder.
class TAdmReport {
public:
    explicit TAdmReport(TAdmDatabase* database = nullptr) : Database(database) {}
    QString Name;
    QString FileName;
    TAdmDatabase* Database = nullptr;
    bool Valid = true;
    QString Rename(const QString& newName);
};

// A backup archive: the cabinet "<Name>.kvb" in the database folder.
class TAdmBackup {
public:
    explicit TAdmBackup(TAdmDatabase* database = nullptr) : Database(database) {}
    QString Name;           // file name without extension
    // The text shown: for a name of 12 characters that reads as a number other than -1,
    // the archive entry's date "yyyy/mm/dd hh:nn:ss"; else, and for an archive that
    // reports no entry or no valid date, the name.
    QString Caption;
    QString FileName;       // full path
    QString InnerFileName;  // the script's name inside the archive; empty when none
    TAdmDatabase* Database = nullptr;
    bool Valid = true;
    // Silent: a taken or impossible name changes nothing. Returns Caption.
    QString Rename(const QString& newName);
};

// A scheduled backup: a scheduler work item that runs "/backup <connection> <database>".
class TAdmTask {
public:
    explicit TAdmTask(TAdmDatabase* database = nullptr) : Database(database) {}
    QString Name;     // the work item's name with ".job"
    QString Caption;  // the name without ".job"
    TAdmDatabase* Database = nullptr;
    bool Valid = true;
    // Renames the work item (never replacing another). Silent; returns Caption.
    QString Rename(const QString& newName);
};

// A saved data-transfer profile (every database lists all of them).
class TAdmDTP {
public:
    explicit TAdmDTP(TAdmDatabase* database = nullptr) : Database(database) {}
    QString Name;
    TAdmDatabase* Database = nullptr;
    TMySQLDumpOptions* Profile = nullptr;  // an item of DumpProfiles, not owned
    bool Valid = true;
    // Renames every profile of that name, in the store too (at once); a taken or empty
    // name changes nothing.
    QString Rename(const QString& newName);
};

// An import profile: a subkey of the database's "_import" key.
class TAdmImportProfile {
public:
    explicit TAdmImportProfile(TAdmDatabase* database = nullptr) : Database(database) {}
    QString Name;  // empty for a profile not yet saved
    TAdmDatabase* Database = nullptr;
    bool Valid = true;
    int OpenInWindows = 0;  // wizards showing it now: it must not be deleted under them
    // Moves the profile's key; a taken name, an empty one or one holding "\" changes nothing.
    QString Rename(const QString& newName);
    // The value "TargetTableName" of the profile's key; empty when the key is missing.
    QString GetTargetTableName() const;
    // The profile's full key below HKEY_CURRENT_USER.
    QString RegistryKey() const;
};

// An export profile: a subkey of the database's "_export" key.
class TAdmExportProfile {
public:
    explicit TAdmExportProfile(TAdmDatabase* database = nullptr) : Database(database) {}
    QString Name;  // empty for a profile not yet saved
    TAdmDatabase* Database = nullptr;
    bool Valid = true;
    int OpenInWindows = 0;  // setup dialogs showing it now: it must not be deleted under them
    QString SourceTableName;  // loaded on request
    QString Rename(const QString& newName);
    // Reads "SourceTableName" of the profile's key (created when missing).
    void LoadSourceTableName();
    QString RegistryKey() const;
};

// A list whose items are made with their Database set.
template <class T>
class TAdmDatabaseItems : public TAdmCollection<T> {
public:
    T* Add(TAdmDatabase* database) { return this->Append(std::make_unique<T>(database)); }
};

class TAdmQueries : public TAdmDatabaseItems<TAdmQuery> {};
class TAdmReports : public TAdmDatabaseItems<TAdmReport> {};
class TAdmBackups : public TAdmDatabaseItems<TAdmBackup> {};
class TAdmTasks : public TAdmDatabaseItems<TAdmTask> {};
class TAdmDTPs : public TAdmDatabaseItems<TAdmDTP> {};
class TAdmImportProfiles : public TAdmDatabaseItems<TAdmImportProfile> {};
class TAdmExportProfiles : public TAdmDatabaseItems<TAdmExportProfile> {};
