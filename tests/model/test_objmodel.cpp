// The object model against the fixture's server, with temporary data and config folders
// (registry, scheduler) and a stub crontab: connections, databases, and the lists of a
// database's tables, queries, reports, backups, schedules and profiles.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmFiles.h"
#include "model/AdmServer.h"
#include "model/ProgramSettings.h"
#include "model/TaskSchedulerAccess.h"
#include "platform/Registry.h"
#include "tests/support/TestServer.h"

namespace {

// SetUp drops and recreates both databases, so each test starts with them empty. The shared prefix
// lets a test pick out its own databases on a server other tests also use.
const std::string kA = "kvt_objmodel_a";
const std::string kB = "kvt_objmodel_b";

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Creates any missing parent folders first, so a file can go into a database folder that does not
// exist yet.
void WriteFile(const QString& path, const std::string& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

// Reads the whole file in binary; a file that cannot be opened gives an empty string.
std::string ReadFile(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Returns the first column of the first row, or an empty string when there is no row or the value
// is NULL. The lock from LockHandle lives until the function returns, so sending the query and
// fetching its row both happen under it.
std::string Scalar(TMySQLServer& server, const std::string& sql)
{
    server.CheckConnected();
    auto lock = server.LockHandle();
    server.SendQuery(server.Handle(), sql);
    TMySQLResult result = TMySQLResult::Use(server.Handle(), server.IntVer());
    MYSQL_ROW row = result.Fetch();
    return row && row[0] ? std::string(row[0]) : std::string();
}

// Names of the valid items of a list, in list order.
template <class Collection>
std::vector<std::string> ValidNames(const Collection& items)
{
    // Items left invalid by a refresh are skipped.
    std::vector<std::string> names;
    for (auto* item : items)
        if (item->Valid) {
            // if constexpr picks the conversion because some item types hold Name as a QString and
            // others as a std::string.
            if constexpr (std::is_same_v<decltype(item->Name), QString>)
                names.push_back(item->Name.toStdString());
            else
                names.push_back(item->Name);
        }
    return names;
}

// Records every box and answers with a fixed result.
struct Boxes {
    // Every message box raised while a Boxes lives is answered with answer (mrOK by default), and
    // its text is recorded. The responder's lambda captures this, so a Boxes must stay where it
    // was built.
    explicit Boxes(int answer = TsDialogs::mrOK)
        : scope([this, answer](TMsgBoxRequest& r) {
              texts.push_back(r.Text.toStdString());
              return answer;
          })
    {
    }
    // Declared before scope, so the texts exist before the responder is installed and still exist
    // while it is removed.
    std::vector<std::string> texts;
    ScopedMsgBoxResponder scope;
};

class ObjModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        addr_ = kvtest::MainServer();
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        QDir().mkpath(Q(bin_.File("bin")));
        // This stub crontab goes first on PATH. With -l it prints the file named by
        // KV_STUB_CRONTAB, printing nothing and succeeding while that file does not exist.
        // Otherwise it stores its input there, so scheduled items end up in a file inside the
        // test's temporary folder.
        const std::string stub = bin_.File("bin/crontab");
        std::ofstream(stub) << "#!/bin/sh\n"
                               "if [ \"$1\" = -l ]; then cat \"$KV_STUB_CRONTAB\" 2>/dev/null; exit 0; fi\n"
                               "cat > \"$KV_STUB_CRONTAB\"\n";
        chmod(stub.c_str(), 0755);
        setenv("KV_STUB_CRONTAB", bin_.File("crontab.txt").c_str(), 1);
        setenv("PATH", (bin_.File("bin") + ":" + oldPath_).c_str(), 1);
        // Released here, after PATH points at the stub, and again in TearDown, so the release
        // brackets each test.
        TaskSchedulerRelease();

        // Both test databases are recreated empty for every test.
        kvtest::ClientSql(addr_, "drop database if exists " + kA + "; drop database if exists " + kB +
                                     "; create database " + kA + "; create database " + kB + ";");

        // The connection is named Local. Later tests rely on that name in registry paths and as
        // the connection argument of scheduled backups. Its query folder lies under the temporary
        // data folder, as the path test checks.
        conn_ = servers_.Add();
        conn_->Name = "Local";
        conn_->QuerySavePath = DefaultQuerySavePath(conn_->Name);
        TMySQLServer& s = *conn_->Server();
        s.SetHost(addr_.host);
        s.SetPort(static_cast<std::uint16_t>(addr_.port));
        s.SetUserName(addr_.user);
        s.SetPassword(addr_.password);
    }
    // Restores PATH after releasing the scheduler.
    void TearDown() override
    {
        TaskSchedulerRelease();
        setenv("PATH", oldPath_.c_str(), 1);
    }

    // The connection opened, and its database of that name connected.
    TAdmDatabase* OpenDatabase(const std::string& name)
    {
        // Opens the connection only if it is closed, so opening a second database keeps the first
        // one's item. The server object gets the database name before SetConnected. A nullptr
        // result means the name is not in the connection's list.
        if (!conn_->GetConnected()) conn_->SetConnected(true);
        TAdmDatabase* db = conn_->FindDatabase(name);
        if (!db) return nullptr;
        db->Server()->SetDatabaseName(db->Name);
        db->SetConnected(true);
        return db;
    }

    // Temporary data and config folders, constructed before the other members.
    kvtest::TempXdg xdg_;
    kvtest::TempDir bin_;
    kvtest::ServerAddress addr_;
    std::string oldPath_;
    TAdmServers servers_;
    TAdmServer* conn_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Folder names

TEST(ObjModelFiles, SafeFolderNamesStayInsideTheirFolder)
{
    // Characters that could leave the folder or mix up names are percent-escaped. This covers '/'
    // and '%' itself, so "a%2Fb" cannot meet "a/b", as well as NUL and names made only of one or
    // two dots. Three dots pass unchanged, and the empty name becomes a lone '%'.
    const struct {
        QString Name, Folder;
    } cases[] = {
        {"shop", "shop"},
        {"Sales 2024-Q1", "Sales 2024-Q1"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"../evil", "..%2Fevil"},
        {"a/b", "a%2Fb"},
        {"50%", "50%25"},
        {"a%2Fb", "a%252Fb"},  // stays apart from "a/b"
        {QString::fromLatin1("a\0b", 3), "a%00b"},
        {"", "%"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Folder, SafeFolderName(c.Name)) << c.Name.toStdString();
}

// ---------------------------------------------------------------------------------------
// Connections and databases

TEST_F(ObjModel, RefreshFollowsTheServersDatabaseList)
{
    // Two names that differ only in letter case; the test needs a server that keeps such database
    // names apart.
    const std::string upper = "kvt_objmodel_C", lower = "kvt_objmodel_c";
    kvtest::ClientSql(addr_, "drop database if exists " + upper + "; drop database if exists " + lower +
                                 "; create database " + upper + "; create database " + lower + ";");
    // The code page set on the connection is copied into each database's server object, as the
    // checks on a show.
    conn_->Server()->SetCodepage(1252);
    conn_->SetConnected(true);
    TAdmDatabase* a = conn_->FindDatabase(kA);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Owner, conn_);
    EXPECT_EQ(a->Server()->Host(), addr_.host);
    EXPECT_EQ(a->Server()->Port(), addr_.port);
    EXPECT_EQ(a->Server()->Codepage(), 1252);
    EXPECT_FALSE(a->Server()->LoginPrompt());
    EXPECT_TRUE(conn_->FindDatabase(upper) && conn_->FindDatabase(lower));
    // Lookup by name is exact in letter case, so the upper-case form finds nothing.
    EXPECT_EQ(nullptr, conn_->FindDatabase("KVT_OBJMODEL_A"));
    EXPECT_EQ(a, conn_->FindDatabaseByDisplayName(Q(kA)));

    // Names that differ only in letter case are two databases: neither displaces the other.
    // (Other tests create databases on the same server meanwhile, so items are found by name.)
    TAdmDatabase* upperItem = conn_->FindDatabase(upper);
    TAdmDatabase* lowerItem = conn_->FindDatabase(lower);
    ASSERT_TRUE(upperItem && lowerItem);
    EXPECT_NE(upperItem, lowerItem);
    // A refresh matches items to server names exactly, so both items keep their addresses.
    conn_->RefreshDatabases();
    EXPECT_EQ(upperItem, conn_->FindDatabase(upper));
    EXPECT_EQ(lowerItem, conn_->FindDatabase(lower));
    EXPECT_TRUE(upperItem->Valid && lowerItem->Valid);

    // A database that went away, and one that came back in other letter case.
    TAdmDatabase* b = conn_->FindDatabase(kB);
    // kB and the upper-case name are dropped and KVT_OBJMODEL_B is created. The refresh must mark
    // kB's item invalid with its name cleared, not reuse it for the new name.
    kvtest::ClientSql(addr_, "drop database " + kB + "; drop database " + upper + "; create database KVT_OBJMODEL_B;");
    conn_->RefreshDatabases();
    EXPECT_FALSE(b->Valid);
    EXPECT_EQ("", b->Name);
    EXPECT_TRUE(a->Valid);
    TAdmDatabase* last = conn_->FindDatabase("KVT_OBJMODEL_B");
    ASSERT_NE(nullptr, last);
    EXPECT_NE(b, last);  // a new item, not the old one brought back
    EXPECT_TRUE(last->Valid);
    kvtest::ClientSql(addr_, "drop database KVT_OBJMODEL_B; drop database " + lower + ";");

    // A link the server dropped (the connection was killed, as by a restart) is made again
    // and the list read over it: none of this test's databases is taken for gone. (Other
    // tests make databases of their own on the same server meanwhile.)
    const auto ours = [&] {
        // Only this test family's databases are compared, since other tests add and drop their own
        // on the same server meanwhile.
        std::vector<std::string> names;
        for (const std::string& n : ValidNames(conn_->Databases()))
            if (n.rfind("kvt_objmodel", 0) == 0) names.push_back(n);
        return names;
    };
    // The connection id is taken before the kill, so the last check can prove a new connection was
    // made.
    const std::string id = Scalar(*conn_->Server(), "select connection_id()");
    conn_->RefreshDatabases();
    const std::vector<std::string> valid = ours();
    ASSERT_FALSE(valid.empty());
    // Killing the session drops the link under the model. The refresh after it must reconnect and
    // list the same databases rather than invalidate them.
    kvtest::ClientSql(addr_, "kill " + id);
    conn_->RefreshDatabases();
    EXPECT_EQ(valid, ours());
    EXPECT_NE(id, Scalar(*conn_->Server(), "select connection_id()"));

    // Closing the connection empties its database list.
    conn_->SetConnected(false);
    EXPECT_EQ(0, conn_->Databases().Count());
    EXPECT_FALSE(conn_->GetConnected());
}

TEST_F(ObjModel, DisplayNamesFollowTheConnectionsCodePage)
{
    // The database is created through the client as UTF-8. With code page 1251 on the connection,
    // Name holds the 1251 bytes of the same letters. The display name, folder and registry key use
    // the converted text.
    const std::string cyrillic = "kvt_objmodel_\xd0\xb1\xd0\xb0\xd0\xb7\xd0\xb0";  // "база", UTF-8
    kvtest::ClientSql(addr_, "drop database if exists `" + cyrillic + "`; create database `" + cyrillic + "`;");
    conn_->Server()->SetCodepage(1251);
    conn_->SetConnected(true);
    const QString display = QString::fromUtf8(cyrillic.c_str());
    TAdmDatabase* db = conn_->FindDatabaseByDisplayName(display);
    ASSERT_TRUE(db);
    EXPECT_EQ("kvt_objmodel_\xe1\xe0\xe7\xe0", db->Name);  // the same name in code page 1251
    EXPECT_EQ(display, db->GetDisplayName());
    EXPECT_TRUE(db->Folder().endsWith("/" + display));
    EXPECT_TRUE(db->RegistryKey().endsWith("\\" + display));
    // SetDisplayName converts the text back to the same 1251 bytes.
    db->SetDisplayName(display);
    EXPECT_EQ("kvt_objmodel_\xe1\xe0\xe7\xe0", db->Name);

    // Its tables are listed through the same code page.
    kvtest::ClientSql(addr_, "create table `" + cyrillic + "`.`\xd1\x82` (id int)");
    // A one-letter Cyrillic table name, listed through the same conversion.
    db->Server()->SetDatabaseName(db->Name);
    db->SetConnected(true);
    db->RefreshTables();
    ASSERT_EQ(1, db->Tables().Count());
    EXPECT_EQ(QString::fromUtf8("\xd1\x82"), db->Tables().GetItem(0)->GetDisplayName());
    kvtest::ClientSql(addr_, "drop database `" + cyrillic + "`");
}

TEST_F(ObjModel, AdvancedSettingsListDatabasesWithTheirLogins)
{
    // With advanced settings, the database list comes from the settings, not the server. Only
    // entries marked Listed appear, in settings order. An entry's own user name and password
    // replace the connection's login.
    conn_->UseAdvSettings = true;
    auto* a = conn_->DatabaseSettings().Add(Q(kA));
    a->Listed = true;
    a->UserName = "reader";
    a->Password = "secret";
    conn_->DatabaseSettings().Add(Q(kB))->Listed = true;  // no login of its own
    conn_->DatabaseSettings().Add("kvt_objmodel_hidden")->Listed = false;

    conn_->SetConnected(true);
    EXPECT_EQ((std::vector<std::string>{kA, kB}), ValidNames(conn_->Databases()));
    TAdmDatabase* dbA = conn_->FindDatabase(kA);
    TAdmDatabase* dbB = conn_->FindDatabase(kB);
    EXPECT_EQ("reader", dbA->Server()->UserName());
    EXPECT_EQ("secret", dbA->Server()->Password());
    EXPECT_EQ(addr_.user, dbB->Server()->UserName());

    // No longer listed: the existing item stays. Gone from the settings (the lookup
    // ignores letter case): the item becomes invalid.
    conn_->DatabaseSettings().Objects(0)->Listed = false;
    // Entry 0 (kA) is unlisted and entry 1 (kB) deleted. Then an upper-case kA entry is added and
    // the original kA entry (now at index 0) deleted, leaving the hidden entry and KVT_OBJMODEL_A.
    // kA's item stays valid; kB's item turns invalid but is still counted.
    conn_->DatabaseSettings().Delete(1);
    conn_->DatabaseSettings().Add(Q("KVT_OBJMODEL_A"));
    conn_->DatabaseSettings().Delete(0);
    conn_->RefreshDatabases();
    EXPECT_TRUE(dbA->Valid);
    EXPECT_FALSE(dbB->Valid);
    EXPECT_EQ(2, conn_->Databases().Count());
}

TEST_F(ObjModel, CreateDropAndFlushDatabases)
{
    const std::string fresh = "kvt_objmodel_new";
    kvtest::ClientSql(addr_, "drop database if exists " + fresh);
    // Answers OK to every box in this test and records the texts.
    Boxes boxes;

    // Create connects when needed and adds no item; the caller refreshes.
    ASSERT_TRUE(conn_->CreateDatabase(fresh));
    // CreateDatabase opened the closed connection itself, but the list gains the database only on
    // RefreshDatabases.
    EXPECT_TRUE(conn_->GetConnected());
    EXPECT_EQ(nullptr, conn_->FindDatabase(fresh));
    conn_->RefreshDatabases();
    ASSERT_TRUE(conn_->FindDatabase(fresh));

    // A failure is shown and gives false.
    EXPECT_FALSE(conn_->CreateDatabase(fresh));
    // Creating it again fails. The server's error 1007 (database exists) reaches the user as
    // exactly one box, and the call returns false.
    ASSERT_EQ(1u, boxes.texts.size());
    EXPECT_NE(std::string::npos, boxes.texts[0].find("1007")) << boxes.texts[0];

    const int count = conn_->Databases().Count();
    // DropDatabase removes the listed item at once, so the count falls by one without a refresh.
    EXPECT_TRUE(conn_->DropDatabase(fresh));
    EXPECT_EQ(count - 1, conn_->Databases().Count());
    EXPECT_EQ(nullptr, conn_->FindDatabase(fresh));

    // A database the server holds but the list does not: dropped, nothing removed.
    kvtest::ClientSql(addr_, "create database " + fresh);
    // Dropping a database missing from the list still drops it on the server and leaves the list
    // count alone.
    EXPECT_TRUE(conn_->DropDatabase(fresh));
    EXPECT_EQ(count - 1, conn_->Databases().Count());
    EXPECT_EQ("", kvtest::ClientSql(addr_, "show databases like '" + fresh + "'"));

    // Flush on a closed connection: connects, asks, runs, closes again.
    conn_->SetConnected(false);
    boxes.texts.clear();
    // On a closed connection, Flush opens it, asks, runs on OK and closes it again.
    conn_->Flush("hosts");
    ASSERT_EQ(1u, boxes.texts.size());
    EXPECT_EQ("This will empty the host cache tables. Continue?", boxes.texts[0]);
    EXPECT_FALSE(conn_->GetConnected());

    // A refused question runs nothing and leaves an open connection open; an unknown
    // word is not asked about and runs nothing.
    {
        // Answers Cancel while this scope lasts.
        Boxes no(TsDialogs::mrCancel);
        conn_->SetConnected(true);
        conn_->Flush("privileges");
        // Not a known flush word, so it raises no question and runs nothing. kA still exists
        // afterward, as the last check shows.
        conn_->Flush("tables; drop database " + kA);
        ASSERT_EQ(1u, no.texts.size());
        EXPECT_EQ("This will reload the privileges from the grant tables. Continue?", no.texts[0]);
        EXPECT_TRUE(conn_->GetConnected());
    }
    EXPECT_EQ(kA + "\n", kvtest::ClientSql(addr_, "show databases like '" + kA + "'"));
}

TEST_F(ObjModel, DatabaseNamedLikeAPathGetsAFolderInsideTheDataFolder)
{
    // A database name with a parent-folder step; its escaped folder must still sit directly inside
    // the connection's folder.
    const std::string evil = "../kvt_objmodel_evil";
    kvtest::ClientSql(addr_, "drop database if exists `" + evil + "`; create database `" + evil +
                                 "`; create table `" + evil + "`.`t/1` (id int);");
    TAdmDatabase* db = OpenDatabase(evil);
    ASSERT_TRUE(db);
    const QString connFolder = QDir(conn_->QuerySavePath).absolutePath();
    EXPECT_TRUE(conn_->QuerySavePath.startsWith(Q(xdg_.DataHome()) + "/Kelvane/"));
    EXPECT_EQ(connFolder + "/..%2Fkvt_objmodel_evil", db->Folder());
    EXPECT_EQ(connFolder, QFileInfo(db->Folder()).absolutePath());

    // The query file in the escaped folder and the table whose name holds a slash are both listed
    // under their own names. The last check shows nothing was made one level up.
    WriteFile(db->Folder() + "/q.sql", "select 1;");
    db->RefreshQueries();
    db->RefreshTables();
    EXPECT_EQ((std::vector<std::string>{"q"}), ValidNames(db->Queries()));
    EXPECT_EQ((std::vector<std::string>{"t/1"}), ValidNames(db->Tables()));
    EXPECT_FALSE(QDir(Q(xdg_.DataHome()) + "/kvt_objmodel_evil").exists());
    kvtest::ClientSql(addr_, "drop database `" + evil + "`");
}

// ---------------------------------------------------------------------------------------
// Object lists

TEST_F(ObjModel, TablesCarryTheirStatus)
{
    // Three tables, two differing only in case; the list is compared in its own order, where
    // upper-case T1 comes first.
    kvtest::ClientSql(addr_, "create table t1 (id int primary key auto_increment) engine=InnoDB comment 'first';"
                             "create table T1 (id int) engine=MyISAM; insert into T1 values (1),(2);"
                             "create table t2 (id int);",
                      kA);
    TAdmDatabase* db = OpenDatabase(kA);
    ASSERT_TRUE(db);
    db->RefreshTables();
    EXPECT_EQ((std::vector<std::string>{"T1", "t1", "t2"}), ValidNames(db->Tables()));
    TAdmTable* t1 = db->FindTable("t1");
    TAdmTable* upper = db->FindTable("T1");
    ASSERT_TRUE(t1 && upper);
    EXPECT_EQ(db, t1->Database);
    // Status strings as the server gives them: engine, comment, next auto-increment value (1 for
    // the empty table), row count (2 for the MyISAM table) and a creation time.
    EXPECT_EQ("InnoDB", t1->Type);
    EXPECT_EQ("first", t1->Comment);
    EXPECT_EQ("1", t1->Auto_increment);
    EXPECT_EQ("MyISAM", upper->Type);
    EXPECT_EQ("2", upper->Rows);
    EXPECT_FALSE(upper->Create_time.empty());

    kvtest::ClientSql(addr_, "drop table t2; create table t3 (id int);", kA);
    // t2 is fetched before the refresh so its item can be checked afterward: still in memory,
    // invalid, and with its name cleared.
    TAdmTable* t2 = db->FindTable("t2");
    db->RefreshTables();
    EXPECT_FALSE(t2->Valid);
    EXPECT_EQ("", t2->Name);
    EXPECT_EQ((std::vector<std::string>{"T1", "t1", "t3"}), ValidNames(db->Tables()));

    // Closing the database empties its server lists but keeps the profiles.
    db->ImportProfiles().Add(db);
    // An unsaved import profile was added just above to show that Disconnect clears the tables but
    // keeps the profiles.
    db->Disconnect();
    EXPECT_EQ(0, db->Tables().Count());
    EXPECT_EQ(1, db->ImportProfiles().Count());
    db->RefreshTables();  // not connected: nothing
    EXPECT_EQ(0, db->Tables().Count());
}

TEST_F(ObjModel, QueriesAndReportsComeFromTheDatabaseFolder)
{
    TAdmDatabase* db = OpenDatabase(kA);
    ASSERT_TRUE(db);
    const QString folder = db->Folder();
    // Files ending in .sql, in any letter case, become queries, and .rtm files become reports;
    // notes.txt is ignored. Item names are file names without the extension.
    WriteFile(folder + "/Daily.sql", "select * from t;\n");
    WriteFile(folder + "/setup.SQL", "set @a = 1;\nselect @a;\n");
    WriteFile(folder + "/empty.sql", "");
    WriteFile(folder + "/show.sql", "show tables");
    WriteFile(folder + "/notes.txt", "select 1;");
    WriteFile(folder + "/Monthly.RTM", "<report/>");
    db->RefreshQueries();
    db->RefreshReports();
    EXPECT_EQ((std::vector<std::string>{"Daily", "empty", "setup", "show"}), ValidNames(db->Queries()));
    EXPECT_EQ((std::vector<std::string>{"Monthly"}), ValidNames(db->Reports()));
    // Lookups ignore letter case, while FileName keeps the spelling on disk.
    EXPECT_EQ(folder + "/setup.SQL", db->FindQuery("SETUP")->FileName);
    // The kind follows the content: a select, the two-statement setup file, an empty file and a
    // show statement give four different kinds. The refresh does not load the text into SQL.
    EXPECT_EQ(TAdmQueryKind::qkSelect, db->FindQuery("Daily")->Kind);
    EXPECT_EQ(TAdmQueryKind::qkScript, db->FindQuery("setup")->Kind);
    EXPECT_EQ(TAdmQueryKind::qkNone, db->FindQuery("empty")->Kind);
    EXPECT_EQ(TAdmQueryKind::qkShow, db->FindQuery("show")->Kind);
    EXPECT_EQ(0, db->FindQuery("Daily")->SQL.Count());
    EXPECT_EQ(db->FindReport("monthly"), db->FindReportByFileName(folder + "/monthly.rtm"));

    // A file now spelled in other letter case: the old item goes, a new one comes.
    TAdmQuery* daily = db->FindQuery("Daily");
    // With the file renamed to other letter case, the refresh treats daily.sql as a new file. It
    // invalidates the old item and appends a new one at the end of the list.
    ASSERT_TRUE(QFile::rename(folder + "/Daily.sql", folder + "/daily.sql"));
    db->RefreshQueries();
    EXPECT_FALSE(daily->Valid);
    EXPECT_EQ("daily", db->Queries().GetItem(db->Queries().Count() - 1)->Name.toStdString());

    // Renames: a taken name (this query's own, in other letter case) and a path are
    // refused with the message; an unlisted file of that name is never replaced.
    Boxes boxes;
    // Rename returns the name in effect afterward, which is the old one when refused. Each of the
    // two refusals here shows one box; the first text is checked below.
    TAdmQuery* setup = db->FindQuery("setup");
    EXPECT_EQ("setup", setup->Rename("SETUP").toStdString());
    EXPECT_EQ("show", db->FindQuery("show")->Rename("../escaped").toStdString());
    EXPECT_TRUE(QFile::exists(folder + "/show.sql"));
    ASSERT_EQ(2u, boxes.texts.size());
    EXPECT_EQ("SETUP is either invalid or the query already exists in the kvt_objmodel_a database.",
              boxes.texts[0]);
    // taken.sql exists on disk but is not in the list. Rename still refuses it, and the file keeps
    // its content.
    WriteFile(folder + "/taken.sql", "keep me");
    EXPECT_EQ("setup", setup->Rename("taken").toStdString());
    EXPECT_EQ("keep me", ReadFile(folder + "/taken.sql"));
    EXPECT_TRUE(QFile::exists(folder + "/setup.SQL"));
    // An accepted rename moves the file and writes a lower-case .sql extension, leaving no
    // setup.SQL behind.
    EXPECT_EQ("init", setup->Rename("init").toStdString());
    EXPECT_EQ(folder + "/init.sql", setup->FileName);
    EXPECT_FALSE(QFile::exists(folder + "/setup.SQL"));
    // Reports follow the same rule: a name differing only in letter case counts as taken.
    EXPECT_EQ("Monthly", db->FindReport("Monthly")->Rename("monthly").toStdString());
    EXPECT_EQ("monthly is either invalid or the report file already exists.", boxes.texts.back());

    // Deletes remove files, not items; a folder without any query file changes nothing.
    EXPECT_NO_THROW(db->RemoveQuery("init"));
    // RemoveQuery deleted the file. DeleteQueryFiles and DeleteReportFiles then clear the
    // remaining .sql and .rtm files but leave other files.
    EXPECT_FALSE(QFile::exists(folder + "/init.sql"));
    db->DeleteQueryFiles();
    db->DeleteReportFiles();
    EXPECT_TRUE(FilesWithExtension(folder, ".sql").isEmpty());
    EXPECT_TRUE(QFile::exists(folder + "/notes.txt"));
    // With no query files left, a refresh keeps the items as they were instead of invalidating
    // them.
    const auto before = ValidNames(db->Queries());
    db->RefreshQueries();
    EXPECT_EQ(before, ValidNames(db->Queries()));
}

namespace {

// A cabinet made by gcab holding one member dated 15 March 2007, 14:30:00 local time.
void MakeCabinet(const std::string& folder, const std::string& cabinet, const std::string& member)
{
    // Runs in folder: writes member, sets its modification time, packs it compressed into cabinet
    // with gcab, then removes the loose member. The shell output is printed if any step fails.
    // ASSERT_EQ is usable here because the function returns void.
    std::string out;
    ASSERT_EQ(0, kvtest::Run("cd '" + folder + "' && echo 'select 1;' > '" + member +
                                 "' && touch -d '2007-03-15 14:30:00' '" + member + "' && gcab -cz -- '" +
                                 cabinet + "' '" + member + "' && rm '" + member + "'",
                             &out))
        << out;
}

}  // namespace

TEST_F(ObjModel, BackupsShowTheirArchiveDates)
{
    TAdmDatabase* db = OpenDatabase(kA);
    ASSERT_TRUE(db);
    const QString folder = db->Folder();
    QDir().mkpath(folder);
    const std::string f = folder.toStdString();
    // Three cabinets with the same member name and time inside. They are named with twelve digits,
    // with a free name and upper-case extension, and with a minus sign and eleven digits.
    MakeCabinet(f, "070315143000.kvb", "070315143000");
    MakeCabinet(f, "before upgrade.KVB", "070315143000");
    MakeCabinet(f, "-00000000001.kvb", "070315143000");
    // Not a cabinet, and read right after a cabinet: listed under its own name.
    WriteFile(folder + "/170315143000.kvb", "not a cabinet");

    // All four files are listed, including the one that is no cabinet.
    db->RefreshBackups();
    EXPECT_EQ((std::vector<std::string>{"-00000000001", "070315143000", "170315143000", "before upgrade"}),
              ValidNames(db->Backups()));
    // Only the cabinet named by twelve digits gets a caption in yyyy/MM/dd hh:mm:ss form. The
    // others keep their name as caption, and the file that is no cabinet has no inner member name.
    const struct {
        QString Name, Caption, Inner;
    } expected[] = {
        {"070315143000", "2007/03/15 14:30:00", "070315143000"},
        {"before upgrade", "before upgrade", "070315143000"},
        {"-00000000001", "-00000000001", "070315143000"},
        {"170315143000", "170315143000", ""},
    };
    for (const auto& e : expected) {
        TAdmBackup* b = db->FindBackup(e.Name);
        ASSERT_TRUE(b) << e.Name.toStdString();
        EXPECT_EQ(e.Caption, b->Caption) << e.Name.toStdString();
        EXPECT_EQ(e.Inner, b->InnerFileName) << e.Name.toStdString();
    }

    // Renames never replace; deletes remove the file, the next refresh the item.
    TAdmBackup* upgrade = db->FindBackup("before upgrade");
    // A name taken by another backup is refused. An accepted one moves the file and writes a
    // lower-case .kvb extension.
    EXPECT_EQ("before upgrade", upgrade->Rename("070315143000").toStdString());
    EXPECT_EQ("pre-upgrade", upgrade->Rename("pre-upgrade").toStdString());
    EXPECT_EQ(folder + "/pre-upgrade.kvb", upgrade->FileName);
    // RemoveBackup deletes the file, but the item stays until the next refresh marks it invalid;
    // the renamed item stays valid.
    EXPECT_NO_THROW(db->RemoveBackup("170315143000"));
    TAdmBackup* gone = db->FindBackup("170315143000");
    db->RefreshBackups();
    EXPECT_FALSE(gone->Valid);
    EXPECT_TRUE(upgrade->Valid);
}

TEST_F(ObjModel, OldTarArchiveConvertsToBackups)
{
    TAdmDatabase* db = OpenDatabase(kA);
    ASSERT_TRUE(db);
    const QString folder = db->Folder();
    kvtest::TempDir src;
    QDir().mkpath(Q(src.File("backup")));
    MakeCabinet(src.File("backup"), "070315143000.dat", "070315143000");
    std::string out;
    // The old archive is a tar holding the backup folder, with one cabinet named .dat, and a
    // symbolic link to that cabinet.
    ASSERT_EQ(0, kvtest::Run("cd '" + src.Path() + "' && ln -s backup/070315143000.dat link.dat && tar -cf '" +
                                 src.File("old.kvt") + "' backup link.dat",
                             &out))
        << out;
    QDir().mkpath(folder);
    // Placed in the database folder as the database name plus .kvt, next to a .kvt.bak from an
    // earlier conversion.
    ASSERT_TRUE(QFile::copy(Q(src.File("old.kvt")), folder + "/" + Q(kA) + ".kvt"));
    WriteFile(folder + "/" + Q(kA) + ".kvt.bak", "an older conversion");

    // The refresh converts it. The .dat is written as a .kvb with the same bytes, the archive
    // replaces the older .kvt.bak, and the link is not extracted.
    db->RefreshBackups();
    EXPECT_EQ((std::vector<std::string>{"070315143000"}), ValidNames(db->Backups()));
    EXPECT_EQ("2007/03/15 14:30:00", db->Backups().GetItem(0)->Caption.toStdString());
    EXPECT_EQ(ReadFile(Q(src.File("backup/070315143000.dat"))), ReadFile(folder + "/070315143000.kvb"));
    EXPECT_FALSE(QFile::exists(folder + "/" + Q(kA) + ".kvt"));
    EXPECT_EQ(ReadFile(Q(src.File("old.kvt"))), ReadFile(folder + "/" + Q(kA) + ".kvt.bak"));
    EXPECT_FALSE(QFile::exists(folder + "/link.kvb"));

    // An archive that ends inside an entry's data stays for the next try, and the
    // backup written before keeps its content.
    WriteFile(folder + "/" + Q(kA) + ".kvt", ReadFile(Q(src.File("old.kvt"))).substr(0, 1024 + 20));
    // With tar's 512-byte blocks, the backup folder's header and the .dat file's header fill the
    // first 1024 bytes, so the cut archive ends 20 bytes into the file's data.
    db->RefreshBackups();
    EXPECT_TRUE(QFile::exists(folder + "/" + Q(kA) + ".kvt"));
    EXPECT_EQ(ReadFile(Q(src.File("backup/070315143000.dat"))), ReadFile(folder + "/070315143000.kvb"));
}

namespace {

void AddWorkItem(const QString& name, const QString& application, const QString& parameters)
{
    // Creates and saves a work item through the scheduler, asserting 0 from both calls.
    std::shared_ptr<TWorkItem> item;
    ASSERT_EQ(0, TaskScheduler->NewWorkItem(name, item));
    item->SetApplicationName(application);
    item->SetParameters(parameters);
    item->SetWorkingDirectory("/tmp/");
    ASSERT_EQ(0, item->Save());
}

QString ParametersOf(const QString& name)
{
    std::shared_ptr<TWorkItem> item;
    TaskScheduler->Activate(name, item);
    return item ? item->Parameters() : QString("<none>");
}

}  // namespace

TEST_F(ObjModel, ScheduledBackupsFollowTheirConnection)
{
    TAdmDatabase* db = OpenDatabase(kA);
    TAdmDatabase* other = conn_->FindDatabase(kB);
    ASSERT_TRUE(db && other);
    ASSERT_EQ(0, TaskSchedulerConnect());
    // Nightly points at the running program with its file name upper-cased, and uses /BACKUP and
    // local in other letter case, yet it still counts as this database's item. The other items
    // differ in database, connection, argument count or program.
    const QString self = RunningProgramPath();
    const QString selfUpper = QFileInfo(self).path() + "/" + QFileInfo(self).fileName().toUpper();
    AddWorkItem("Nightly", selfUpper, "/BACKUP \"local\" \"kvt_objmodel_a\"");
    AddWorkItem("OtherDb", self, "/backup \"Local\" \"kvt_objmodel_b\"");
    AddWorkItem("Remote", self, "/backup \"Remote\" \"kvt_objmodel_a\"");
    AddWorkItem("TwoWords", self, "/backup \"Local\"");
    AddWorkItem("Stranger", "/usr/bin/other-program", "/backup \"Local\" \"kvt_objmodel_a\"");

    // Only Nightly belongs to this database, yet TaskNames holds all five item names.
    // GetTaskItemName finds an item ignoring letter case and returns its stored spelling.
    db->RefreshTasks();
    ASSERT_EQ((std::vector<std::string>{"Nightly.job"}), ValidNames(db->Tasks()));
    EXPECT_EQ("Nightly", db->Tasks().GetItem(0)->Caption.toStdString());
    EXPECT_EQ(5, db->TaskNames.Count());
    EXPECT_EQ("Remote.job", db->GetTaskItemName("remote.JOB").toStdString());

    // Rename: refused for a taken name, else the work item's file follows.
    TAdmTask* nightly = db->Tasks().GetItem(0);
    // remote is refused because Remote.job exists, ignoring case. Daily is accepted, and the
    // item's Name gains the .job suffix.
    EXPECT_EQ("Nightly", nightly->Rename("remote").toStdString());
    EXPECT_EQ("Daily", nightly->Rename("Daily").toStdString());
    EXPECT_EQ("Daily.job", nightly->Name.toStdString());
    db->RefreshTasks();
    EXPECT_EQ((std::vector<std::string>{"Daily.job"}), ValidNames(db->Tasks()));

    // The connection gets a new name: its work items of every database follow.
    conn_->RenameBackupTasks("LOCAL", "Main Server");
    // RenameBackupTasks matched the old connection name ignoring case and rewrote only that
    // argument, keeping the switch's spelling. Items for another connection or another program are
    // left alone.
    EXPECT_EQ("/BACKUP \"Main Server\" \"kvt_objmodel_a\"", ParametersOf("Daily").toStdString());
    EXPECT_EQ("/backup \"Main Server\" \"kvt_objmodel_b\"", ParametersOf("OtherDb").toStdString());
    EXPECT_EQ("/backup \"Remote\" \"kvt_objmodel_a\"", ParametersOf("Remote").toStdString());
    EXPECT_EQ("/backup \"Local\" \"kvt_objmodel_a\"", ParametersOf("Stranger").toStdString());
    // A name holding quotes is written escaped and found again by the next rename.
    conn_->RenameBackupTasks("Main Server", "Main \"A\" Server");
    EXPECT_EQ("/backup \"Main \\\"A\\\" Server\" \"kvt_objmodel_b\"", ParametersOf("OtherDb").toStdString());
    conn_->RenameBackupTasks("main \"a\" server", "Main Server");
    EXPECT_EQ("/backup \"Main Server\" \"kvt_objmodel_b\"", ParametersOf("OtherDb").toStdString());
    // The model's own connection name is changed by hand so the next refresh matches the rewritten
    // items.
    conn_->Name = "Main Server";
    db->RefreshTasks();
    EXPECT_EQ((std::vector<std::string>{"Daily.job"}), ValidNames(db->Tasks()));

    // Deleting: the database's own, then the rest of the connection's.
    db->DeleteBackupTasks();
    // The database's delete takes only its own item. The connection's delete then takes the other
    // database's, leaving the items of another connection, another program and the one with a
    // single argument.
    EXPECT_EQ("<none>", ParametersOf("Daily").toStdString());
    EXPECT_NE("<none>", ParametersOf("OtherDb").toStdString());
    db->RefreshTasks();
    EXPECT_TRUE(ValidNames(db->Tasks()).empty());
    EXPECT_EQ(-1, db->TaskNames.IndexOf("Daily.job"));
    conn_->DeleteBackupTasks();
    EXPECT_EQ((QStringList{"Remote.job", "Stranger.job", "TwoWords.job"}), TaskScheduler->Enum());
    // RemoveTask deletes a work item by name even when it belongs to no database here.
    EXPECT_NO_THROW(db->RemoveTask("Remote.job"));
    EXPECT_EQ((QStringList{"Stranger.job", "TwoWords.job"}), TaskScheduler->Enum());
}

TEST_F(ObjModel, TransferProfilesAreSharedByEveryDatabase)
{
    TAdmDatabase* a = OpenDatabase(kA);
    TAdmDatabase* b = OpenDatabase(kB);
    ASSERT_TRUE(a && b);
    // DumpProfiles is one list shared by every database and kept between tests, so it is cleared
    // first and again at the end.
    DumpProfiles.Clear();
    DumpProfiles.Add("Nightly copy");
    DumpProfiles.Add("To file");
    a->RefreshDataTransfers();
    b->RefreshDataTransfers();
    EXPECT_EQ((std::vector<std::string>{"Nightly copy", "To file"}), ValidNames(a->DTPs()));
    // FindDataTransfer ignores letter case, and the item points at the shared profile itself.
    EXPECT_EQ(DumpProfiles.GetItem(1), a->FindDataTransfer("to FILE")->Profile);

    // A name taken in other letter case is refused. The accepted rename changes the shared
    // profile, which the other database sees after its own refresh.
    EXPECT_EQ("Nightly copy", a->FindDataTransfer("Nightly copy")->Rename("TO FILE").toStdString());
    EXPECT_EQ("Weekly copy", a->FindDataTransfer("Nightly copy")->Rename("Weekly copy").toStdString());
    EXPECT_EQ("Weekly copy", DumpProfiles.GetItem(0)->Name.toStdString());
    b->RefreshDataTransfers();
    EXPECT_EQ((std::vector<std::string>{"To file", "Weekly copy"}), ValidNames(b->DTPs()));
    DumpProfiles.Clear();
}

TEST_F(ObjModel, ImportAndExportProfilesLiveInTheRegistry)
{
    TAdmDatabase* db = OpenDatabase(kA);
    ASSERT_TRUE(db);
    // Listing the profiles of a database that has none, or reading one that does not
    // exist, leaves no key behind.
    {
        // Refreshing empty lists and loading a missing profile only read, so no key for the
        // database appears.
        db->RefreshImportProfiles();
        db->RefreshExportProfiles();
        TAdmExportProfile missing(db);
        missing.Name = "nosuch";
        missing.LoadSourceTableName();
        TRegistry reg;
        EXPECT_FALSE(reg.KeyExists("\\" + db->RegistryKey()));
        EXPECT_TRUE(db->ImportProfiles().Count() == 0 && db->ExportProfiles().Count() == 0);
    }
    EXPECT_EQ("Software\\ostrel\\Kelvane\\Servers\\Local\\kvt_objmodel_a\\_import",
              db->ImportProfilesKey().toStdString());
    {
        TRegistry reg;
        // With no key open, the path is taken from the root. Once a key is open, the later paths
        // need the leading backslash to start from the root instead of nesting under the open key.
        ASSERT_TRUE(reg.OpenKey(db->ImportProfilesKey() + "\\Customers", true));
        reg.WriteString("TargetTableName", "customers");
        ASSERT_TRUE(reg.OpenKey("\\" + db->ImportProfilesKey() + "\\Orders", true));
        ASSERT_TRUE(reg.OpenKey("\\" + db->ExportProfilesKey() + "\\Report", true));
        reg.WriteString("SourceTableName", "orders");
    }
    db->RefreshImportProfiles();
    db->RefreshExportProfiles();
    EXPECT_EQ((std::vector<std::string>{"Customers", "Orders"}), ValidNames(db->ImportProfiles()));
    // Profile lookups ignore letter case, and the target table name comes from the value written
    // under the profile's key.
    EXPECT_EQ("customers", db->FindImportProfile("customers")->GetTargetTableName().toStdString());
    TAdmExportProfile* report = db->FindExportProfile("REPORT");
    ASSERT_TRUE(report);
    report->LoadSourceTableName();
    EXPECT_EQ("orders", report->SourceTableName.toStdString());

    // Rename moves the key with its values; a taken name or a key path changes nothing.
    TAdmImportProfile* customers = db->FindImportProfile("Customers");
    // Two renames are refused: a name taken in other letter case, and one holding a backslash,
    // which would be a key path. The accepted rename moves the key together with its
    // TargetTableName value.
    EXPECT_EQ("Customers", customers->Rename("orders").toStdString());
    EXPECT_EQ("Customers", customers->Rename("a\\b").toStdString());
    EXPECT_EQ("Clients", customers->Rename("Clients").toStdString());
    EXPECT_EQ("customers", customers->GetTargetTableName().toStdString());

    // Delete removes the key; the refresh then drops the item (and the one not yet saved).
    TAdmImportProfile* unsaved = db->ImportProfiles().Add(db);
    // An unsaved profile was just added to show that the refresh also drops items with no key.
    // RemoveImportProfile finds the key ignoring case, and an empty name throws EInvalidArgument.
    EXPECT_NO_THROW(db->RemoveImportProfile("orders"));
    EXPECT_THROW(db->RemoveImportProfile(""), EInvalidArgument);
    // Orders is fetched before the refresh so its invalid state can be checked afterward.
    TAdmImportProfile* orders = db->FindImportProfile("Orders");
    db->RefreshImportProfiles();
    EXPECT_FALSE(orders->Valid);
    EXPECT_FALSE(unsaved->Valid);
    EXPECT_EQ((std::vector<std::string>{"Clients"}), ValidNames(db->ImportProfiles()));
}
