/*
 * Keeps one saved connection's state: a TMySQLServer that never prompts for a login, a
 * TAdmDatabases list built from the server's SHOW DATABASES answer or, when UseAdvSettings is set,
 * from the entries of TAdmShowDbSettings, and create, drop and flush statements run on that
 * server. SetConnected(true) opens the server and then calls RefreshDatabases. That refresh marks
 * vanished databases invalid in place and appends new ones, each getting the connection's settings
 * through AssignConnection. Backup work items of the task scheduler are matched by
 * IsBackupWorkItem and deleted or rewritten through ForEachBackupTask, which loads each enumerated
 * task into the shared CurrentWorkItem before testing it.
 */
#include "model/AdmServer.h"

#include <exception>

#include <QFileInfo>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmFiles.h"
#include "model/AdmHelpers.h"
#include "model/ProgramSettings.h"
#include "model/MySQLClasses.h"
#include "model/TaskSchedulerAccess.h"
#include "platform/CommandLineWords.h"

// ---------------------------------------------------------------------------------------
// TAdmShowDbSettings

const QString& TAdmShowDbSettings::Strings(int index) const
{
    // Objects and Delete call this only for its bounds check, so every index into items_ in this
    // class is checked here; e.g. with 3 entries, index 3 or -1 throws EListError naming the
    // index.
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return items_[std::size_t(index)].Name;
}

TAdmShowDbProps* TAdmShowDbSettings::Objects(int index) const
{
    Strings(index);
    return items_[std::size_t(index)].Props.get();
}

TAdmShowDbProps* TAdmShowDbSettings::Add(const QString& name)
{
    // A name that already exists is still appended, so IndexOf then finds the first of the equal
    // names. Each TAdmShowDbProps lives on the heap, so the returned pointer stays valid when the
    // vector grows.
    items_.push_back({name, std::make_unique<TAdmShowDbProps>()});
    return items_.back().Props.get();
}

int TAdmShowDbSettings::IndexOf(const QString& name) const
{
    // Both sides are lowered, so "Shop" and "SHOP" match; the first match wins.
    const QString key = name.toLower();
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].Name.toLower() == key) return int(i);
    return -1;
}

void TAdmShowDbSettings::Delete(int index)
{
    // erase shifts the later entries down, so any index a caller held beyond this one now points
    // one entry further on.
    Strings(index);
    items_.erase(items_.begin() + index);
}

// ---------------------------------------------------------------------------------------
// TAdmServer

TAdmServer::TAdmServer()
    : server_(std::make_unique<TMySQLServer>()),
      databases_(std::make_unique<TAdmDatabases>()),
      databaseSettings_(std::make_unique<TAdmShowDbSettings>())
{
    server_->SetLoginPrompt(false);
}

TAdmServer::~TAdmServer()
{
    // Members are released in this explicit order, server first, not in reverse declaration order.
    server_.reset();
    databases_.reset();
    databaseSettings_.reset();
}

bool TAdmServer::GetConnected() const
{
    return server_->Connected();
}

void TAdmServer::SetConnected(bool value)
{
    // Disconnecting clears Databases before closing; asking for the state the server already has
    // does nothing.
    if (!value && GetConnected()) {
        databases_->Clear();
        server_->Close();
    } else if (value && !GetConnected()) {
        // Open raises on failure, so RefreshDatabases runs only on a link that opened.
        server_->Open();
        RefreshDatabases();
    }
}

TAdmDatabase* TAdmServer::FindDatabase(const std::string& name) const
{
    // Compares the 8-bit server spelling exactly, unlike TAdmShowDbSettings::IndexOf, which
    // ignores case.
    for (TAdmDatabase* db : *databases_)
        if (db->Name == name) return db;
    return nullptr;
}

TAdmDatabase* TAdmServer::FindDatabaseByDisplayName(const QString& name) const
{
    // Compares decoded display names, the form that DatabaseSettings entries are keyed by.
    for (TAdmDatabase* db : *databases_)
        if (db->GetDisplayName() == name) return db;
    return nullptr;
}

void TAdmServer::RefreshDatabases()
{
    // After a restart the list is read over a link made again (never read as empty); a
    // server that does not answer leaves the list as it was.
    TStringList names;
    TMySQLServer* server = server_.get();
    const bool adv = UseAdvSettings;
    server->WaitedRead([&] {
        // With advanced settings, names stays empty and the list is built from DatabaseSettings
        // below.
        if (adv) return;
        try {
            server->GetDatabaseNames(names);
        } catch (const std::exception&) {
            // A server that refuses the list leaves it as far as it was filled; a lost link
            // leaves it as it was.
            if (TMySQLServer::NoAnswerCode(server->Handle() ? MySQLFunctions().mysql_errno(server->Handle()) : 0))
                throw;
        }
    }, QStringLiteral("SHOW DATABASES"));
    // If the link is gone after the read, Databases is left untouched.
    if (!server_->Connected()) return;

    if (UseAdvSettings) {
        for (int i = databases_->Count() - 1; i >= 0; --i) {
            TAdmDatabase* db = databases_->GetItem(i);
            // An item whose display name has no settings entry is invalidated in place, Valid
            // false and Name emptied, not removed from the list.
            if (databaseSettings_->IndexOf(db->GetDisplayName()) < 0) {
                db->Valid = false;
                db->Name.clear();
            }
        }
        for (int i = 0; i < databaseSettings_->Count(); ++i) {
            const QString& entry = databaseSettings_->Strings(i);
            const TAdmShowDbProps* props = databaseSettings_->Objects(i);
            // Only Listed entries are added, and one already present by display name is skipped,
            // so a repeated refresh adds nothing twice.
            if (!props->Listed || FindDatabaseByDisplayName(entry)) continue;
            TAdmDatabase* db = databases_->Add(this);
            AssignConnection(*server_, *db->Server());
            db->SetDisplayName(entry);  // with the code page just copied
            // The per-database login replaces the copied one only when a user name is set; an
            // empty UserName keeps the connection's login.
            if (!props->UserName.empty()) {
                db->Server()->SetUserName(props->UserName);
                db->Server()->SetPassword(props->Password);
            }
        }
        return;
    }

    // Names are compared exactly: on a server with case-sensitive names, "Shop" and
    // "shop" are two databases and neither may displace the other.
    names.SetCaseSensitive(true);
    // Each item missing from the server's names is invalidated in place: Valid false and Name
    // emptied, so FindDatabase no longer finds it by any real name.
    for (int i = databases_->Count() - 1; i >= 0; --i) {
        TAdmDatabase* db = databases_->GetItem(i);
        if (names.IndexOf(db->Name) < 0) {
            db->Valid = false;
            db->Name.clear();
        }
    }
    // E.g. server names {a, b} with list {a, c}: c is marked invalid, a is kept and b is appended
    // with the connection's settings copied.
    for (int i = 0; i < names.Count(); ++i) {
        if (FindDatabase(names[i])) continue;
        TAdmDatabase* db = databases_->Add(this);
        db->Name = names[i];
        AssignConnection(*server_, *db->Server());
    }
}

bool TAdmServer::CreateDatabase(const std::string& name)
{
    try {
        if (!GetConnected()) SetConnected(true);
        // The name is quoted by ServerQuoteName before it enters the statement; when not
        // connected, the open and list refresh come first, and their failures are shown the same
        // way.
        server_->ExecSQL("create database " + ServerQuoteName(server_.get(), name));
        return true;
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), server_->Codepage());
        return false;
    }
}

bool TAdmServer::DropDatabase(const std::string& name)
{
    try {
        if (!GetConnected()) SetConnected(true);
        server_->ExecSQL("drop database " + ServerQuoteName(server_.get(), name));
        // The item is removed only after the statement succeeded; a name not in the list removes
        // nothing.
        if (TAdmDatabase* db = FindDatabase(name)) databases_->Remove(db);
        return true;
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), server_->Codepage());
        return false;
    }
}

namespace {

// Gives the question for each of the five accepted words and an empty string for any other text,
// which Flush treats as a refusal; e.g. "tables; drop" never reaches ExecSQL.
QString FlushConfirmation(const std::string& what)
{
    if (what == "privileges")
        return QStringLiteral("This will reload the privileges from the grant tables. Continue?");
    if (what == "hosts") return QStringLiteral("This will empty the host cache tables. Continue?");
    if (what == "tables")
        return QStringLiteral(
            "This will close all open tables and force all tables in use to be closed. Continue?");
    if (what == "status")
        return QStringLiteral("This will reset most status variables to zero. Continue?");
    if (what == "logs")
        return QStringLiteral(
            "This will close and reopen the standard and update log files. Continue?");
    return {};
}

}  // namespace

void TAdmServer::Flush(const std::string& what)
{
    // The state on entry is restored at the end, so a flush on a closed connection opens it only
    // for this call.
    const bool wasConnected = server_->Connected();
    if (!wasConnected) {
        try {
            server_->Open();
        } catch (const std::exception& e) {
            ShowServerMessage(e.what(), server_->Codepage());
            return;
        }
    }
    // A server whose IntVer is not above 32208 gets the message and no statement.
    if (server_->IntVer() > 32208) {
        // Only the five known words reach the server: the text becomes part of a statement.
        const QString question = FlushConfirmation(what);
        // A declined question runs nothing, and the connection state is still restored below.
        if (!question.isEmpty() && ConfirmBox(question, true)) {
            try {
                server_->ExecSQL("flush " + what + " ");
            } catch (const std::exception& e) {
                ShowServerMessage(e.what(), server_->Codepage());
            }
        }
    } else {
        ShowServerMessage(
            "This feature is only supported on MySQL Server verions 3.22.9 and above.", -1);
    }
    try {
        // True only when this call opened the server; a failure to close again is shown, not
        // raised.
        if (server_->Connected() != wasConnected) server_->SetConnected(wasConnected);
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), server_->Codepage());
    }
}

QString TAdmServer::RegistryKey() const
{
    // E.g. Name "local" gives ServersKey followed by "\local".
    return ServersKey + QLatin1Char('\\') + Name;
}

// ---------------------------------------------------------------------------------------
// Backup work items

bool IsBackupWorkItem(const TWorkItem& item, const QString& connectionName,
                      const QString* databaseName, QStringList* parts)
{
    // Only the file names are compared, lowered, so the program run from another folder still
    // matches; an item with no application never matches.
    const QString app = QFileInfo(item.ApplicationName()).fileName().toLower();
    const QString self = QFileInfo(RunningProgramPath()).fileName().toLower();
    if (app.isEmpty() || app != self) return false;
    // A command line that does not split rejects the item; e.g. "/BACKUP local SHOP" passes for
    // connection "Local" and database "shop", since every compare lowers both sides.
    const auto words = SplitCommandLine(item.Parameters());
    if (!words || words->Count() != 3) return false;
    if (words->Strings(0).toLower() != QLatin1String("/backup")) return false;
    if (words->Strings(1).toLower() != connectionName.toLower()) return false;
    if (databaseName && words->Strings(2).toLower() != databaseName->toLower()) return false;
    // parts gets the words as written, case kept, so RenameBackupTasks can write the first and
    // third back unchanged.
    if (parts) *parts = QStringList{words->Strings(0), words->Strings(1), words->Strings(2)};
    return true;
}

namespace {

std::string ToUtf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

// Calls action for every backup work item of the connection (and database when given),
// the item being the current work item. Every failure inside is swallowed.
template <class Action>
void ForEachBackupTask(const QString& connectionName, const QString* databaseName, Action action)
{
    try {
        // A nonzero TaskSchedulerConnect result or no scheduler ends the walk silently.
        if (TaskSchedulerConnect() != 0 || !TaskScheduler) return;
        const QStringList names = TaskScheduler->Enum();
        for (const QString& name : names) {
            try {
                // Each task is loaded into the shared CurrentWorkItem before the test, so the
                // action works on that item; a task that fails to load or act on is skipped and
                // the walk goes on.
                TaskSchedulerActivate(ToUtf8(name), CurrentWorkItem);
                if (!CurrentWorkItem) continue;
                QStringList parts;
                if (IsBackupWorkItem(*CurrentWorkItem, connectionName, databaseName, &parts))
                    action(name, parts);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

}  // namespace

void DeleteBackupTasksOf(const QString& connectionName, const QString* databaseName)
{
    ForEachBackupTask(connectionName, databaseName,
                      [](const QString& name, const QStringList&) { TaskDelete(ToUtf8(name)); });
}

void TAdmServer::RenameBackupTasks(const QString& oldName, const QString& newName)
{
    // Matches the old connection name across all its databases, then writes the original first
    // word, the new name and the original database word, each name quoted; TaskSave stores the
    // item just made current.
    ForEachBackupTask(oldName, nullptr, [&](const QString&, const QStringList& parts) {
        CurrentWorkItem->SetParameters(parts[0] + QLatin1Char(' ') + QuoteCommandLineWord(newName) +
                                       QLatin1Char(' ') + QuoteCommandLineWord(parts[2]));
        TaskSave();
    });
}

void TAdmServer::DeleteBackupTasks()
{
    // No database name is given, so work items for every database of this connection match.
    DeleteBackupTasksOf(Name, nullptr);
}

TAdmServer* TAdmServers::Add()
{
    return Append(std::make_unique<TAdmServer>());
}
