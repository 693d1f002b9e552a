#pragma once
// Kelvane's command-line mode: one job per switch (/dump, /backup, /import, /export,
// /query, /rv, /printreport), each giving the process's exit code. It needs no display
// and no one to answer a box: boxes go to stderr (OK for messages, Cancel for questions).
#include <memory>

#include <QStringList>

class TAdmDatabase;
class TAdmServer;

// A saved connection opened for one database: both items live together.
struct TCommandLineDatabase {
    std::unique_ptr<TAdmServer> Server;
    std::unique_ptr<TAdmDatabase> Database;
    TCommandLineDatabase();
    TCommandLineDatabase(TCommandLineDatabase&&) noexcept;
    ~TCommandLineDatabase();
    explicit operator bool() const { return Database != nullptr; }
};

// The connection profile's settings (its stored login, never a prompt) and a connected
// database; empty when the profile is missing or the connection fails (why, when given,
// then says which).
TCommandLineDatabase OpenDatabaseFromRegistry(const QString& connectionName, const QString& databaseName,
                                              QString* why = nullptr);

// The text "/?" prints: every switch with its parameters and exit codes.
QString CommandLineHelp();

int RunCommandLine(const QStringList& args);
int RunDumpProfile(const QStringList& args);
int RunScheduledBackup(const QStringList& args);
int RunImportProfile(const QStringList& args);
int RunExportProfile(const QStringList& args);
int RunSavedQuery(const QStringList& args);
int ViewReportArchive(const QStringList& args);
