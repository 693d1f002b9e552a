// Kelvane's command-line mode, run as cron runs it: the real program with no display,
// no terminal and standard input closed; exit codes, transfers, backups, imports and
// saved queries checked on the servers and in the files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTest>

#include <sys/stat.h>

#include "client/MySQLParser.h"
#include "client/MySQLServer.h"
#include "import/ImportProfiles.h"
#include "import/ImportFromAccess.h"
#include "import/ImportFromText.h"
#include "model/AdmDatabase.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "model/ProgramSettings.h"
#include "model/MySQLDumpOptions.h"
#include "platform/Registry.h"
#include "tests/import/SheetFixtures.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/ServerLogin.h"
#include "windows/ExecBatchWindow.h"

using namespace shelltest;

namespace {

const std::string kDb = "kvt_cmdline";

std::string Program() { return std::string(KV_BINARY_DIR) + "/app/kelvane/kelvane"; }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The connection item "Local" and its database kDb, as a job's profiles name them.
struct LocalDatabase {
    LocalDatabase() {
        TAdmServer* conn = servers.Add();
        conn->Name = "Local";
        db = conn->Databases().Add(conn);
        db->Name = kDb;
    }
    TAdmServers servers;
    TAdmDatabase* db = nullptr;
};

// A text export profile of kDb on the connection "Local", saved as the setup dialog saves it.
void SaveTextExportProfile(const QString& name, const QString& table, const std::string& file) {
    LocalDatabase local;
    TAdmDatabase* db = local.db;
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(db->ExportProfilesKey() + "\\" + name, true));
    reg.WriteString(QStringLiteral("App"), QStringLiteral("Kelvane"));
    reg.WriteString(QStringLiteral("Description"), QStringLiteral("ZqEmport: specification"));
    reg.WriteString(QStringLiteral("SourceTableName"), table);
    reg.WriteString(QStringLiteral("TableType"), QStringLiteral("Text"));
    reg.WriteBool(QStringLiteral("AddTitle"), true);
    reg.WriteBool(QStringLiteral("Fixed"), false);
    reg.WriteBool(QStringLiteral("BlankIfZero"), false);
    reg.WriteBool(QStringLiteral("OrigEncode"), false);
    reg.WriteString(QStringLiteral("Separator"), QStringLiteral(";"));
    reg.WriteString(QStringLiteral("CharacterSet"), QStringLiteral("0"));
    reg.WriteString(QStringLiteral("FileName"), Q(file));
    reg.WriteString(QStringLiteral("TableName"), QString());
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        a_ = kvtest::MainServer();
        kvtest::ClientSql(a_, "drop database if exists " + kDb + "; create database " + kDb + "; use " + kDb +
                                  "; create table items (id int primary key, name varchar(20), at timestamp null);"
                                  " insert into items values (1,'one','2038-01-19 03:14:07'),(2,'two',null);"
                                  " create table `odd name` (v varchar(5)); insert into `odd name` values ('x');");
        SeedProfile("Local", "Local", a_);
        TRegistry reg;
        reg.OpenKey("\\" + ServersKey + QStringLiteral("\\Local"), false);
        reg.WriteString(QStringLiteral("QuerySavePath"), Q(dir_.File("files")));
    }
    // Runs the program as cron would; returns its exit code, output in out (standard
    // error alone with errorsOnly).
    int Kelvane(const std::string& args, std::string* out = nullptr, bool errorsOnly = false) {
        std::string text;
        // A run that blocks ends with 124 instead of holding the test up.
        const std::string line =
            "timeout 300 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + Quote(Program()) + " " + args;
        const int status = kvtest::Run(errorsOnly ? "{ " + line + " < /dev/null 2>&1 >/dev/null; }" : line + " < /dev/null 2>&1",
                                       &text);
        if (out) *out = text;
        return status;
    }
    std::string Sql(const std::string& sql, const std::string& db = kDb) { return kvtest::ClientSql(a_, sql, db); }

    kvtest::TempXdg xdg_;
    kvtest::TempDir dir_;
    kvtest::ServerAddress a_;
};

TEST_F(CommandLine, ExitCodes) {
    struct Case {
        std::string args;
        int code;
    };
    const Case cases[] = {{"/printreport", 1}, {"/PrintReport", 1}, {"/dumpx", 1},        {"/zzz", 1},
                          {"/dump", 2},        {"/dump Nightly", 3}, {"/dump a=Nope", 3}, {"/backup", 0},
                          {"/backup Local", 0}, {"/backup NoSuch " + std::string("shop"), 0}, {"/query A B", 0},
                          {"/import Local", 0}, {"/export Local " + kDb + " nothing", 0}};
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Kelvane(c.args, &out), c.code) << c.args << "\n" << out;
        EXPECT_EQ(out.find("display"), std::string::npos) << c.args << "\n" << out;
    }
    EXPECT_FALSE(QFileInfo::exists(Q(dir_.File("files"))));  // nothing written by /backup NoSuch
    // /export with an unknown profile opened the database and read the profile: no key
    // for either is left behind.
    TRegistry reg;
    EXPECT_FALSE(reg.KeyExists("\\" + ServersKey + "\\Local\\" + Q(kDb)));

    // A saved query whose second statement fails, and an import profile whose file is gone.
    QDir().mkpath(Q(dir_.File("files/" + kDb)));
    kvtest::WriteAll(dir_.File("files/" + kDb + "/Bad.sql"), "select 1;\nselect * from no_such_table;\nselect 3;\n");
    {
        LocalDatabase local;
        TAdmDatabase* db = local.db;
        TAdmImportProfile profile(db);
        profile.Name = QStringLiteral("gone");
        TZqImportFromText settings;
        settings.SourceFileName = Q(dir_.File("no-such-rows.txt"));
        settings.TableType = TTableTypeImport::teText;
        settings.TargetTableName = QStringLiteral("items");
        settings.Mappings = {QStringLiteral("id=Field1")};
        ASSERT_TRUE(SaveImportSpecification(settings, profile));
    }
    // Refusals keep their codes and say why on standard error, on one line that names
    // the switch and what failed.
    const struct {
        std::string args;
        int code;
        std::string why;
    } refusals[] = {
        {"/backup NoSuch shop", 0, "Kelvane: /backup: there is no saved connection \"NoSuch\"\n"},
        {"/backup Local", 0, "Kelvane: /backup: a connection name and a database name are needed\n"},
        {"/backup Local kvt_no_such_db", 0, "Kelvane: /backup: the database \"kvt_no_such_db\" of the connection \"Local\" cannot be opened"},
        {"/export Local " + kDb + " nothing", 0, "Kelvane: /export: there is no export profile \"nothing\" in \"kvt_cmdline\"\n"},
        {"/export Local", 0, "Kelvane: /export: a connection name, a database name and a profile name are needed\n"},
        {"/dump", 2, "Kelvane: /dump: a profile is needed (/dump NAME=PROFILE)\n"},
        {"/dump Nightly", 3, "Kelvane: /dump: no profile is named in \"Nightly\" (/dump NAME=PROFILE)\n"},
        {"/dump a=Nope", 3, "Kelvane: /dump: there is no data-transfer profile \"Nope\"\n"},
        {"/query Local " + kDb + " nosuch", 0, "Kelvane: /query: there is no saved query \"nosuch\" in \"kvt_cmdline\"\n"},
        {"/query A B C", 0, "Kelvane: /query: there is no saved connection \"A\"\n"},
        {"/query Local", 0, "Kelvane: /query: a connection name, a database name and a query name are needed\n"},
        {"/import NoSuch " + kDb + " daily", 0, "Kelvane: /import: there is no saved connection \"NoSuch\"\n"},
        {"/import Local", 0, "Kelvane: /import: a connection name, a database name and a profile name are needed\n"},
        {"/import Local " + kDb + " nosuch", 1, "Kelvane: /import: there is no import profile \"nosuch\" in \"kvt_cmdline\"\n"},
        {"/import Local " + kDb + " gone", 1,
         "Kelvane: /import: the file \"" + dir_.File("no-such-rows.txt") + "\" of the profile \"gone\" does not exist\n"},
        {"/query Local " + kDb + " bad", 1,
         "Kelvane: /query: statement 2 of the query \"bad\" failed: 1146 - Table 'kvt_cmdline.no_such_table' doesn't exist\n"},
        {"/dumpx", 1, "Kelvane: unknown switch \"/dumpx\"; \"/?\" lists the switches\n"},
    };
    for (const auto& r : refusals) {
        std::string err;
        EXPECT_EQ(Kelvane(r.args, &err, true), r.code) << r.args;
        EXPECT_NE(err.find(r.why), std::string::npos) << r.args << "\n" << err;
        EXPECT_EQ(Q(err).split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^Kelvane")).size(), 1)
            << r.args << "\n" << err;
    }
    EXPECT_EQ(Sql("select count(*) from items"), "2\n");
    // The help states every switch's exit codes, on standard output.
    std::string help;
    EXPECT_EQ(Kelvane("/?", &help), 1);
    for (const char* part : {"/dump NAME=PROFILE [/showprog]", "6 stopped by the user", "/backup CONNECTION DATABASE",
                             "/export CONNECTION DATABASE PROFILE", "1 done; 2 the export failed", "/query CONNECTION"})
        EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
    std::string none;
    EXPECT_EQ(Kelvane("/?", &none, true), 1);
    EXPECT_EQ(none.find("Usage:"), std::string::npos) << none;
}

TEST_F(CommandLine, DumpProfileToAnotherServer) {
    kvtest::ExtraServer target(dir_.File("target"));
    auto save = [&](const QString& name, const kvtest::ServerAddress& from, const kvtest::ServerAddress& to) {
        TMySQLDumpOptions p;
        p.Name = name;
        p.SourceServer = from.host;
        p.SourcePort = std::to_string(from.port);
        p.SourceUserName = from.user;
        p.SourcePwd = from.password;
        p.SourceDatabase = Q(kDb);
        p.TargetServer = to.host;
        p.TargetPort = std::to_string(to.port);
        p.TargetUserName = to.user;
        p.TargetPwd = to.password;
        p.TargetDatabase = Q(kDb);
        p.SourceTables = QStringLiteral("items,odd name");
        p.TargetOptions = Bit(TMySQLDumpTrgOption::toCreateTables) | Bit(TMySQLDumpTrgOption::toDropTables) |
                          Bit(TMySQLDumpTrgOption::toCreateRecords) | Bit(TMySQLDumpTrgOption::toDumpToServer) |
                          Bit(TMySQLDumpTrgOption::toCreateDatabase);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\" + DumpProfilesKey, true));
        ASSERT_TRUE(p.SaveToRegistry(reg));
    };
    save(QStringLiteral("Nightly"), a_, target.Address());
    std::string out;
    ASSERT_EQ(Kelvane("Profile=nightly", &out), 1) << out;  // not a switch
    ASSERT_EQ(Kelvane("/dump Profile=nightly", &out), 1) << out;
    const std::string check = "checksum table items, `odd name`";
    EXPECT_EQ(kvtest::ClientSql(target.Address(), check, kDb), Sql(check));

    // A source that does not answer: 5, at once and without a box.
    kvtest::ServerAddress closed = a_;
    closed.port = 1;
    save(QStringLiteral("Closed"), closed, target.Address());
    EXPECT_EQ(Kelvane("/dump x=Closed", &out, true), 5) << out;
    EXPECT_NE(out.find("Kelvane: /dump: the transfer of the profile \"Closed\" failed: "), std::string::npos) << out;

    // A stored port that is not one is refused, never read as 3306.
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\" + DumpProfilesKey + "\\Closed", false));
        reg.WriteString(QStringLiteral("SourcePort"), QStringLiteral("99999"));
    }
    EXPECT_EQ(Kelvane("/dump x=Closed", &out, true), 4) << out;
    EXPECT_NE(out.find("Kelvane: /dump: the profile \"Closed\" cannot be set up: The port \"99999\" is not valid"),
              std::string::npos)
        << out;

    // The source database as its own target, its address written another way: refused
    // before any statement reaches it, and the tables keep their rows. The copy on the
    // test's own server is the source: its statement counters move only by this test.
    const kvtest::ServerAddress& copy = target.Address();
    kvtest::ServerAddress itself = copy;
    itself.host = "localhost";
    save(QStringLiteral("Itself"), copy, itself);
    const std::string writes = "select variable_name, variable_value from information_schema.global_status where "
                               "variable_name in ('COM_DROP_TABLE', 'COM_CREATE_TABLE', 'COM_CREATE_DB', "
                               "'COM_INSERT', 'COM_LOAD', 'COM_DELETE') order by 1";
    const std::string before = kvtest::ClientSql(copy, writes), rows = kvtest::ClientSql(copy, check, kDb);
    EXPECT_EQ(Kelvane("/dump x=Itself", &out, true), 4) << out;
    EXPECT_NE(out.find("Kelvane: /dump: the profile \"Itself\" cannot be set up: The target is the source itself"),
              std::string::npos)
        << out;
    EXPECT_EQ(kvtest::ClientSql(copy, writes), before);
    EXPECT_EQ(kvtest::ClientSql(copy, check, kDb), rows);
}

TEST_F(CommandLine, ScheduledBackupWritesOneArchive) {
    // What a killed run left (its part file and its script) goes when the next one starts.
    std::string dead;
    ASSERT_EQ(kvtest::Run("sh -c 'echo $$'", &dead), 0);
    dead.pop_back();
    QDir().mkpath(Q(dir_.File("files/" + kDb)));
    kvtest::WriteAll(dir_.File("files/" + kDb + "/.260101000000.kvb." + dead + ".part"), "MSCF");
    kvtest::WriteAll(dir_.File("files/" + kDb + "/260101000000"), "select 1;\n");
    std::string out;
    ASSERT_EQ(Kelvane("/backup Local " + kDb, &out), 1) << out;
    const QDir folder(Q(dir_.File("files/" + kDb)));
    const QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{12}\\.kvb$")).match(files[0]).hasMatch()) << files[0].toStdString();
    const std::string archive = folder.filePath(files[0]).toStdString();
    std::string list;
    ASSERT_EQ(kvtest::Run("gcab -l " + Quote(archive), &list), 0) << list;
    EXPECT_NE(list.find(files[0].left(12).toStdString()), std::string::npos) << list;

    // Restored over an emptied database it gives the same rows.
    const std::string check = "checksum table items, `odd name`";
    const std::string before = Sql(check);
    kvtest::TempDir unpack;
    ASSERT_EQ(kvtest::Run("cd " + Quote(unpack.Path()) + " && gcab -x " + Quote(archive)), 0);
    // Written as the new-backup window writes it: a table's rows in one INSERT, not one
    // INSERT a row (which made restores of scheduled backups a hundred times slower).
    std::vector<std::string> inserts;
    for (const std::string& statement : SplitSQL(kvtest::ReadAll(unpack.File(files[0].left(12).toStdString()))))
        if (statement.starts_with("insert") && statement.find("into items ") != std::string::npos) inserts.push_back(statement);
    ASSERT_EQ(inserts.size(), 1u);
    EXPECT_NE(inserts[0].find("(1, 'one'"), std::string::npos) << inserts[0];
    EXPECT_NE(inserts[0].find("(2, 'two'"), std::string::npos) << inserts[0];
    Sql("drop database " + kDb + "; create database " + kDb, "");
    std::string restore;
    ASSERT_EQ(kvtest::Run("mariadb --no-defaults --protocol=tcp -h" + a_.host + " -P" + std::to_string(a_.port) + " -u" +
                              a_.user + " " + kDb + " < " + Quote(unpack.File(files[0].left(12).toStdString())) + " 2>&1",
                          &restore),
              0)
        << restore;
    EXPECT_EQ(Sql(check), before);
}

// Writes that cannot be made: a folder that cannot take the archive (a full file system),
// a folder that cannot be created (a read-only one) and a file-size limit. Each job ends
// with its failure code and its reason on lines that name it, and leaves nothing that
// looks like a backup. The program runs in a mount namespace of its own, where "full" is
// a 64 KiB file system and "ro" a read-only one.
TEST_F(CommandLine, WritesThatCannotBeMadeSayWhyAndLeaveNothing) {
    Sql("create table big (id int primary key, t char(64));"
        " insert into big select seq, concat(md5(seq), md5(seq + 1)) from seq_1_to_20000");
    auto dumpProfile = [&](const QString& name, const std::string& file) {
        TMySQLDumpOptions p;
        p.Name = name;
        p.SourceServer = a_.host;
        p.SourcePort = std::to_string(a_.port);
        p.SourceUserName = a_.user;
        p.SourcePwd = a_.password;
        p.SourceDatabase = Q(kDb);
        p.SourceTables = QStringLiteral("items,big");
        p.DumpFile = Q(file);
        p.TargetOptions = Bit(TMySQLDumpTrgOption::toCreateTables) | Bit(TMySQLDumpTrgOption::toCreateRecords) |
                          Bit(TMySQLDumpTrgOption::toDumpToFile);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\" + DumpProfilesKey, true));
        ASSERT_TRUE(p.SaveToRegistry(reg));
    };
    dumpProfile(QStringLiteral("Full"), dir_.File("full/big.sql"));
    dumpProfile(QStringLiteral("Limited"), dir_.File("limited/big.sql"));
    SaveTextExportProfile(QStringLiteral("big"), QStringLiteral("big"), dir_.File("full/big.csv"));
    for (const char* sub : {"full", "ro", "limited"}) QDir().mkpath(Q(dir_.File(sub)));
    const struct {
        std::string savePath;  // the connection's save path
        std::string limit;     // a "ulimit -f" before the run
        std::string args;
        int code;
        std::string why;
        std::string folder;  // where nothing may be left
    } cases[] = {
        {"full", "", "/backup Local " + kDb, 0, "No space left on device", "full/" + kDb},
        {"ro/files", "", "/backup Local " + kDb, 0,
         "the folder \"" + dir_.File("ro/files/" + kDb) + "\" cannot be made: Read-only file system", "ro"},
        {"limited", "ulimit -f 64;", "/backup Local " + kDb, 0, "File too large", "limited/" + kDb},
        {"files", "", "/dump x=Full", 5, "Stream write error: No space left on device", "full"},
        {"files", "ulimit -f 64;", "/dump x=Limited", 5, "Stream write error: File too large", "limited"},
        {"files", "", "/export Local " + kDb + " big", 2, "No space left on device", "full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit + c.args + " into " + c.savePath);
        {
            TRegistry reg;
            reg.OpenKey("\\" + ServersKey + QStringLiteral("\\Local"), false);
            reg.WriteString(QStringLiteral("QuerySavePath"), Q(dir_.File(c.savePath)));
        }
        const std::string folder = dir_.File(c.folder);
        kvtest::WriteAll(dir_.File("run.sh"),
                         "mount -t tmpfs -o size=64k tmpfs " + Quote(dir_.File("full")) + " || exit 9\n"
                         "mount -t tmpfs -o ro tmpfs " + Quote(dir_.File("ro")) + " || exit 9\n"
                         "mkdir -p " + Quote(folder) + " 2>/dev/null\n"
                         "(" + c.limit + " env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + Quote(Program()) + " " +
                             c.args + " < /dev/null > /dev/null 2> " + Quote(dir_.File("err.txt")) + ")\n"
                         "echo \"code $?\"\n"
                         "find " + Quote(folder) + " ! -type d\n");
        std::string out;
        ASSERT_EQ(kvtest::Run("unshare -rm sh " + Quote(dir_.File("run.sh")) + " 2>&1", &out), 0) << out;
        EXPECT_EQ(out, "code " + std::to_string(c.code) + "\n") << out;  // and no file left
        const std::string err = kvtest::ReadAll(dir_.File("err.txt"));
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        // The program's lines (not the toolkit's notes) each name the switch.
        const QString prefix = QStringLiteral("Kelvane: %1: ").arg(Q(c.args.substr(0, c.args.find(' '))));
        const QStringList lines = Q(err).split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^Kelvane"));
        for (const QString& line : lines) EXPECT_TRUE(line.startsWith(prefix)) << err;
        if (c.args.starts_with("/backup")) {
            EXPECT_EQ(lines.size(), 1) << err;
        }
    }
}

// Three runs started together (cron with schedules at the same minute) each keep an
// archive of their own, and each restores the database.
TEST_F(CommandLine, BackupsStartedTogetherKeepAnArchiveEach) {
    std::string out;
    const std::string run = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + Quote(Program()) + " /backup Local " +
                            kDb + " < /dev/null > /dev/null 2>&1";
    ASSERT_EQ(kvtest::Run("cd " + Quote(dir_.Path()) + " && for i in 1 2 3; do (" + run +
                              "; echo $? > code$i) & done; wait; cat code1 code2 code3",
                          &out),
              0);
    EXPECT_EQ(out, "1\n1\n1\n");
    const QDir folder(Q(dir_.File("files/" + kDb)));
    const QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 3) << files.join(' ').toStdString();
    const std::string check = "checksum table items, `odd name`";
    const std::string before = Sql(check);
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d{12}\\.kvb$")).match(file).hasMatch());
        kvtest::TempDir unpack;
        ASSERT_EQ(kvtest::Run("cd " + Quote(unpack.Path()) + " && gcab -x " + Quote(folder.filePath(file).toStdString())), 0);
        Sql("drop database " + kDb + "; create database " + kDb, "");
        std::string restore;
        ASSERT_EQ(kvtest::Run("mariadb --no-defaults --protocol=tcp -h" + a_.host + " -P" + std::to_string(a_.port) + " -u" +
                                  a_.user + " " + kDb + " < " + Quote(unpack.File(file.left(12).toStdString())) + " 2>&1",
                              &restore),
                  0)
            << restore;
        EXPECT_EQ(Sql(check), before);
    }
}

TEST_F(CommandLine, ImportProfileAndSavedQuery) {
    // An import profile saved as the wizard saves it.
    kvtest::WriteAll(dir_.File("rows.txt"), "3;three\r\n4;four\r\n");
    LocalDatabase local;
    TAdmDatabase* db = local.db;
    TAdmImportProfile profile(db);
    profile.Name = QStringLiteral("daily");
    TZqImportFromText settings;
    settings.SourceFileName = Q(dir_.File("rows.txt"));
    settings.TableType = TTableTypeImport::teText;
    settings.SetFieldDelimiter(TZqIFieldDelimiter::fdSemicolon);
    settings.SetTextQualifier(TZqITextQualifier::tqNone);
    settings.SetRecordSeparator(TZqIRecordSeparator::rsCRLF);
    settings.TargetTableName = QStringLiteral("items");
    settings.Mappings = {QStringLiteral("id=Field1"), QStringLiteral("name=Field2")};
    ASSERT_TRUE(SaveImportSpecification(settings, profile));
    std::string out;
    EXPECT_EQ(Kelvane("/import Local " + kDb + " daily", &out), 1) << out;
    EXPECT_EQ(Sql("select group_concat(name order by id) from items"), "one,two,three,four\n");

    // A saved query runs its statements.
    QDir().mkpath(Q(dir_.File("files/" + kDb)));
    kvtest::WriteAll(dir_.File("files/" + kDb + "/Tidy.sql"), "delete from items where id > 2;\nupdate items set name = 'uno' where id = 1;\n");
    EXPECT_EQ(Kelvane("/query Local " + kDb + " tidy", &out), 0) << out;
    EXPECT_EQ(Sql("select group_concat(name order by id) from items"), "uno,two\n");
    EXPECT_EQ(Kelvane("/query Local " + kDb + " nothing", &out), 0) << out;

    // A NUL byte in a saved query: nothing of it runs, not even the statements before it,
    // and the message says so.
    // In a UTF-16 file the NUL is a character of two zero bytes; CR alone ends a line too.
    auto utf16le = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    const struct {
        std::string text;
        int line;
    } nuls[] = {{std::string("update items set name = 'x' where id = 2;\ndelete from items where id > 0\0 and id = 9;\n", 86), 2},
                {std::string("delete from items where id > 0\0 and id = 9;\n", 44), 1},
                {utf16le(std::string("update items set name = 'x';\r\rdelete from items\r\n where id > 0\0;", 64)), 4}};
    for (const auto& nul : nuls) {
        kvtest::WriteAll(dir_.File("files/" + kDb + "/Nul.sql"), nul.text);
        Kelvane("/query Local " + kDb + " nul", &out);
        EXPECT_NE(out.find("Nul.sql\" holds a NUL character at line " + std::to_string(nul.line) +
                           "; nothing of it was loaded or run."), std::string::npos) << out;
        EXPECT_EQ(out.find("not run from there on"), std::string::npos) << out;
        EXPECT_EQ(Sql("select group_concat(name order by id) from items"), "uno,two\n");
    }
}

// A saved query of binary values in string literals (mariadb-dump output of a BLOB column,
// one INSERT a row) leaves the table the batch window leaves from the same file, which is
// the source's: its bytes reach the server as they stand. Only that file of the folder is
// read: another saved query there is a FIFO no one writes into, which would hold up any
// reader of it for good.
TEST_F(CommandLine, SavedQueryOfBinaryValuesRunsAsTheBatchWindowRunsIt) {
    const std::string batchDb = kDb + "_batch";
    Sql("create table blobs (id int primary key, v blob, b varbinary(28));"
        " insert into blobs select seq, unhex(md5(seq)), unhex(sha2(seq, 224)) from seq_1_to_5000;"
        " insert into blobs values (0, 0x00275C0D0A1A22FF80C0, ''), (-1, '', null);"
        " drop database if exists " + batchDb + "; create database " + batchDb);
    auto checksum = [&](const std::string& db) {
        const std::string out = Sql("checksum table blobs", db);
        return out.substr(out.find('\t') + 1);
    };
    const std::string source = checksum(kDb);
    const std::string folder = dir_.File("files/" + kDb);
    QDir().mkpath(Q(folder));
    const std::string file = folder + "/Blobs.sql";
    ASSERT_EQ(0, kvtest::Run("mariadb-dump --no-defaults --protocol=tcp --skip-extended-insert -h " + a_.host +
                             " -P " + std::to_string(a_.port) + " -u " + a_.user +
                             (a_.password.empty() ? "" : " -p" + a_.password) + " " + kDb + " blobs > '" + file + "'"));
    // The dump holds bytes that are no UTF-8.
    const std::string dump = kvtest::ReadAll(file);
    ASSERT_NE(dump.find("\xFF\x80\xC0"), std::string::npos);
    ASSERT_EQ(0, ::mkfifo((folder + "/A waiting query.sql").c_str(), 0600));
    // The query makes the table anew.
    Sql("drop table blobs");

    std::string out;
    EXPECT_EQ(Kelvane("/query Local " + kDb + " BLOBS", &out), 0) << out;
    EXPECT_EQ(out.find("Kelvane:"), std::string::npos) << out;
    EXPECT_EQ(checksum(kDb), source);
    EXPECT_EQ(Sql("select count(*), sum(length(v)) from blobs"), "5002\t80010\n");

    // The batch window's run of the same file.
    TAdmServers servers;
    TAdmServer* conn = servers.Add();
    conn->Name = "Local";
    kvtest::Configure(*conn->Server(), a_);
    QPointer<TfrmExecBatch> w = new TfrmExecBatch;
    w->ServerItem = conn;
    w->BatchFileName = Q(file);
    ASSERT_TRUE(w->PrepareBatch());
    w->Server()->SetDatabaseName(batchDb);
    w->show();
    w->StartBatch();
    for (int i = 0; i < 12000 && w->Running(); ++i) QTest::qWait(10);
    ASSERT_FALSE(w->Running());
    EXPECT_EQ(w->Label1->text().toStdString().rfind("Finished - ", 0), 0u) << w->Label1->text().toStdString();
    w->close();
    QApplication::processEvents();
    EXPECT_EQ(checksum(batchDb), source);
    Sql("drop database " + batchDb);
}

// A saved query (UTF-8, as the query window saves it) on a connection of code page 932:
// its statements reach the server in Shift-JIS, where the second byte of a character may
// be a backslash, and after its own SET of NO_BACKSLASH_ESCAPES a backslash ends nothing.
// The table is the one the command-line client makes of the same statements in sjis.
TEST_F(CommandLine, SavedQueryOnAShiftJisConnectionEndsEachStatementAsTheServerDoes) {
    const std::string peerDb = kDb + "_sjis";
    const std::string table = "create table j1 (id int primary key, s varchar(20)) charset utf8mb4";
    Sql(table + "; drop database if exists " + peerDb + "; create database " + peerDb);
    Sql(table, peerDb);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\" + ServersKey + QStringLiteral("\\Local"), false));
    reg.WriteInteger(QStringLiteral("Codepage"), 932);
    const QString query = QStringLiteral(
        "insert into j1 values (1,'before');\n"
        "insert into j1 values (2,'\u8868'); insert into j1 values (3,'after');\n"
        "insert into j1 values (4,'\u4E88\u5154 -- ;'), (5,'`\u30C1`');\n"
        "SET sql_mode='NO_BACKSLASH_ESCAPES';\n"
        "insert into j1 values (13,'dir C:\\');\n"
        "insert into j1 values (14,'\u8868\\'), (15, 'x');\n");
    QDir().mkpath(Q(dir_.File("files/" + kDb)));
    kvtest::WriteAll(dir_.File("files/" + kDb + "/Sjis.sql"), query.toStdString());
    // The same statements in Shift-JIS for the peer.
    QStringEncoder sjis("Shift_JIS");
    const QByteArray bytes = sjis.encode(query);
    ASSERT_NE(bytes.indexOf("\x95\x5C"), -1);  // 表, whose second byte is a backslash
    kvtest::WriteAll(dir_.File("peer.sql"), std::string(bytes.constData(), std::size_t(bytes.size())));

    std::string out;
    EXPECT_EQ(Kelvane("/query Local " + kDb + " sjis", &out), 0) << out;
    EXPECT_EQ(out.find("Kelvane:"), std::string::npos) << out;
    ASSERT_EQ(0, kvtest::Run("mariadb --no-defaults --default-character-set=sjis --protocol=tcp -h " + a_.host + " -P " +
                                 std::to_string(a_.port) + " -u " + a_.user + (a_.password.empty() ? "" : " -p" + a_.password) +
                                 " " + peerDb + " < '" + dir_.File("peer.sql") + "'",
                             &out))
        << out;
    const std::string rows = "select group_concat(id, ':', hex(s) order by id separator ' ') from j1";
    EXPECT_EQ(Sql(rows), Sql(rows, peerDb));
    EXPECT_EQ(Sql("select (select count(*) from j1), hex(s) from j1 where id = 2"), "8\tE8A1A8\n");
    Sql("drop database " + peerDb);
}

// A saved connection (and a transfer profile) of a code page without a server character
// set of the page's bytes: every job that logs in says why on one line and ends with its
// code of a failed login; the setting stays as it was saved.
TEST_F(CommandLine, ACodePageWithoutACharacterSetIsNamedWhenTheLoginFails) {
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\" + ServersKey + QStringLiteral("\\Local"), false));
        reg.WriteInteger(QStringLiteral("Codepage"), 1253);
        TMySQLDumpOptions p;
        p.Name = QStringLiteral("Greek");
        p.SourceServer = a_.host;
        p.SourcePort = std::to_string(a_.port);
        p.SourceUserName = a_.user;
        p.SourcePwd = a_.password;
        p.SourceDatabase = Q(kDb);
        p.SourceCodepage = 1253;
        p.SourceTables = QStringLiteral("items");
        p.DumpFile = Q(dir_.File("greek.sql"));
        p.TargetOptions = Bit(TMySQLDumpTrgOption::toCreateRecords) | Bit(TMySQLDumpTrgOption::toDumpToFile);
        ASSERT_TRUE(reg.OpenKey("\\" + DumpProfilesKey, true));
        ASSERT_TRUE(p.SaveToRegistry(reg));
    }
    const std::string why = "Code page 1253 (ANSI - Greek) has no character set on this server; choose Default "
                            "(UTF-8) in the connection's properties.";
    const struct {
        std::string args;
        int code;
    } jobs[] = {
        {"/backup Local " + kDb, 0}, {"/query Local " + kDb + " tidy", 0}, {"/import Local " + kDb + " daily", 0},
        {"/export Local " + kDb + " rows", 0}, {"/dump x=Greek", 5},
    };
    for (const auto& j : jobs) {
        std::string err;
        EXPECT_EQ(Kelvane(j.args, &err, true), j.code) << j.args;
        EXPECT_NE(err.find(why), std::string::npos) << j.args << "\n" << err;
        EXPECT_EQ(Q(err).split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^Kelvane")).size(), 1)
            << j.args << "\n" << err;
    }
    EXPECT_FALSE(QFileInfo::exists(Q(dir_.File("greek.sql"))));
    EXPECT_EQ(ReadValue(ServersKey + QStringLiteral("\\Local"), QStringLiteral("Codepage")), "1253");
}

// A database whose name the connection's code page cannot hold is refused with a reason
// that says so, never looked for under the page's "?" (an unknown database, its name
// garbled): a backup of it over pages that hold part or none of the name, an export, and
// a transfer profile that names it.
TEST_F(CommandLine, ANameTheCodePageCannotHoldIsRefusedSayingSo) {
    const std::string name = "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5_\xE6\x95\xB0\xE6\x8D\xAE";  // данные_数据
    Sql("set names utf8mb4; drop database if exists `" + name + "`; create database `" + name + "`;", "");
    {
        TMySQLDumpOptions p;
        p.Name = QStringLiteral("Named");
        p.SourceServer = a_.host;
        p.SourcePort = std::to_string(a_.port);
        p.SourceUserName = a_.user;
        p.SourcePwd = a_.password;
        p.SourceDatabase = Q(name);
        p.SourceCodepage = 1251;
        p.SourceConn = QStringLiteral("Local");
        p.DumpFile = Q(dir_.File("named.sql"));
        p.TargetOptions = Bit(TMySQLDumpTrgOption::toCreateRecords) | Bit(TMySQLDumpTrgOption::toDumpToFile);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\" + DumpProfilesKey, true));
        ASSERT_TRUE(p.SaveToRegistry(reg));
    }
    const struct {
        int codepage;
        std::string args;
        int code;
    } jobs[] = {
        {1251, "/backup Local " + name, 0}, {1252, "/backup Local " + name, 0}, {950, "/backup Local " + name, 0},
        {1251, "/export Local " + name + " rows", 0}, {1251, "/dump x=Named", 4},
    };
    for (const auto& j : jobs) {
        SCOPED_TRACE(j.codepage);
        {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey("\\" + ServersKey + QStringLiteral("\\Local"), false));
            reg.WriteInteger(QStringLiteral("Codepage"), j.codepage);
        }
        std::string err;
        EXPECT_EQ(Kelvane(j.args, &err, true), j.code) << j.args;
        EXPECT_NE(err.find("The code page " + std::to_string(j.codepage) + " of the connection \"Local\" cannot hold the "
                           "database name \"" + name + "\""),
                  std::string::npos)
            << j.args << "\n" << err;
        EXPECT_EQ(err.find("1049"), std::string::npos) << err;
    }
    EXPECT_FALSE(QFileInfo::exists(Q(dir_.File("named.sql"))));
    EXPECT_TRUE(QDir(Q(dir_.File("files"))).entryList(QDir::Files).isEmpty());
    Sql("set names utf8mb4; drop database `" + name + "`;", "");
}

// Damaged, cut and hostile pages and documents through a saved profile, as cron runs it:
// what can be read arrives, and the run is never called a success when part of the file
// is missing; a file with nothing to import is refused with its reason in the log.
TEST_F(CommandLine, DamagedPagesAndDocumentsAreRefusedWithAReason) {
    Sql("create table pages (a varchar(40), b varchar(200), c varchar(40)) default charset=utf8mb4");
    LocalDatabase local;
    TAdmDatabase* db = local.db;
    std::string xml = "<?xml version=\"1.0\"?>\r\n<RECORDS>\r\n";
    for (int i = 1; i <= 20; ++i)
        xml += "<RECORD>\r\n<A>" + std::to_string(i) + "</A>\r\n<B>multi\r\nline</B>\r\n<C />\r\n</RECORD>\r\n";
    xml += "</RECORDS>\r\n";
    std::string html = "<html><body><table border=\"1\">\r\n";
    for (int i = 1; i <= 20; ++i) html += "<tr><td>" + std::to_string(i) + "</td><td>x</td><td>y</td></tr>\r\n";
    html += "</table></body></html>\r\n";
    // Four outer rows; the second holds a table in its middle cell and a cell after it.
    const std::string nested =
        "<html><body><table>\n<tr><th>id</th><th>text</th><th>after</th></tr>\n"
        "<tr><td>1</td><td>in <table><tr><td>i1</td><td>i2</td></tr><tr><td>i3</td></tr></table> out</td><td>tail</td></tr>\n"
        "<tr><td>2</td><td><b>Bold</b> \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</td><td>a&nbsp;b</td></tr>\n"
        "<tr><td>3</td><td>plain</td><td>&nbsp;</td></tr>\n</table></body></html>\n";
    // A dBase table whose fields are named as the text reader names its fields.
    std::string dbf = std::string("\x03\x7C\x01\x01", 4) + std::string("\x02\0\0\0", 4) + std::string("\x81\0\x1F\0", 4) +
                      std::string(20, '\0');
    for (const char* name : {"FIELD1", "FIELD2", "FIELD3"}) {
        std::string d(name);
        d.resize(11, '\0');
        dbf += d + "C" + std::string(4, '\0') + "\x0A" + std::string(15, '\0');
    }
    dbf += "\r " + std::string("1         x         y         ") + " 2         x         y         \x1A";
    std::string dbfShort = dbf;
    dbfShort[8] = static_cast<char>(0x81 - 32);  // the header length 32 short of its descriptors
    struct Case {
        const char* what;
        TTableTypeImport type;
        std::string file, bytes;
        std::string rows;  // the table afterwards: a, b, c
        const char* said;  // on standard error ("" when nothing is said)
        const char* why;   // in the log ("" when it holds no reason)
    };
    const std::vector<Case> cases{
        // <C /> is there but empty: ''.
        {"whole XML", TTableTypeImport::teXML, "whole.xml", xml, "20 multi\\nline ", "", ""},
        // A cut document ends the run there, as a cut text file does; the rows before it stay.
        {"XML cut at 300 bytes", TTableTypeImport::teXML, "cut.xml", xml.substr(0, 300), "4 multi\\nline ",
         "Error of data import. The file ends before its document does", "[Row 4] The file ends before"},
        {"empty XML", TTableTypeImport::teXML, "empty.xml", "", "", "Error of data import.", "[Row 0] The file is empty."},
        {"junk named .xml", TTableTypeImport::teXML, "junk.xml", std::string("PK\x03\x04\x14\0\0\0junk", 12), "",
         "Error of data import.", "[Row 0] The file is not well-formed XML"},
        {"an HTML page named .xml", TTableTypeImport::teXML, "page.xml", html, "", "Error of data import.",
         "[Row 0] The document holds no RECORD element."},
        {"a loose HTML page named .xml", TTableTypeImport::teXML, "loose.xml", "<html><p>a<br>b</html>", "",
         "Error of data import.", "[Row 0] The file is not well-formed XML"},
        {"XML without records", TTableTypeImport::teXML, "rows.xml", "<ROWS><ROW><A>1</A></ROW></ROWS>", "",
         "Error of data import.", "[Row 0] The document holds no RECORD element."},
        {"whole HTML", TTableTypeImport::teHTML, "whole.htm", html, "20 x y", "", ""},
        {"HTML cut at 300 bytes", TTableTypeImport::teHTML, "cut.htm", html.substr(0, 300), "6 x y",
         "The data importing is finished. Rows added: 6, updated: 0, refused: 1.", "[Row 7] The file ends inside"},
        {"empty HTML", TTableTypeImport::teHTML, "empty.htm", "", "", "Error of data import.", "[Row 0] The file is empty."},
        {"a CSV named .htm", TTableTypeImport::teHTML, "rows.htm", "1;x;y\r\n2;x;y\r\n", "", "Error of data import.",
         "[Row 0] The file holds no HTML table with rows."},
        {"a text file of NUL bytes", TTableTypeImport::teText, "zeros.txt", std::string(5000, '\0'), "",
         "Error of data import. The file holds no text, only NUL bytes.", "[Row 0] The file holds no text, only NUL bytes."},
        {"whole dBase table", TTableTypeImport::teDBase, "rows.dbf", dbf, "2 x y", "", ""},
        {"dBase header length 32 short", TTableTypeImport::teDBase, "short.dbf", dbfShort, "",
         "short.dbf is damaged: the field descriptors do not end where the header length (97 bytes) says.",
         "short.dbf is damaged: the field descriptors do not end where the header length (97 bytes) says"},
    };
    auto rows = [&] {
        return Sql("select concat_ws(' ', count(*), ifnull(max(b),'NULL'), ifnull(max(c),'NULL')) from pages where a"
                   " is not null having count(*) > 0");
    };
    for (const Case& c : cases) {
        Sql("delete from pages");
        kvtest::WriteAll(dir_.File(c.file), c.bytes);
        TAdmImportProfile profile(db);
        profile.Name = QStringLiteral("pages");
        TZqImportFromText settings;
        settings.SourceFileName = Q(dir_.File(c.file));
        settings.TableType = c.type;
        settings.TargetTableName = QStringLiteral("pages");
        settings.Mappings = c.type == TTableTypeImport::teXML
                                ? QStringList{QStringLiteral("a=A"), QStringLiteral("b=B"), QStringLiteral("c=C")}
                                : QStringList{QStringLiteral("a=Field1"), QStringLiteral("b=Field2"), QStringLiteral("c=Field3")};
        ASSERT_TRUE(SaveImportSpecification(settings, profile)) << c.what;
        std::string err;
        EXPECT_EQ(Kelvane("/import Local " + kDb + " pages", &err, true), 1) << c.what;
        EXPECT_EQ(rows(), c.rows.empty() ? "" : c.rows + "\n") << c.what;
        EXPECT_EQ(err.find("successfully"), std::string::npos) << c.what << "\n" << err;
        if (*c.said) EXPECT_NE(err.find(c.said), std::string::npos) << c.what << "\n" << err;
        else EXPECT_EQ(err.find("Kelvane:"), std::string::npos) << c.what << "\n" << err;
        const std::string log = kvtest::ReadAll(dir_.File(c.file + "_kelvanelog.txt"));
        if (*c.why) EXPECT_NE(log.find(c.why), std::string::npos) << c.what << "\n" << log;
        else EXPECT_EQ(log.find("[Row"), std::string::npos) << c.what << "\n" << log;
    }

    // The nested-table page: its four outer rows with their own cells.
    Sql("delete from pages");
    kvtest::WriteAll(dir_.File("nested.htm"), nested);
    TAdmImportProfile profile(db);
    profile.Name = QStringLiteral("pages");
    TZqImportFromText settings;
    settings.SourceFileName = Q(dir_.File("nested.htm"));
    settings.TableType = TTableTypeImport::teHTML;
    settings.TargetTableName = QStringLiteral("pages");
    settings.Mappings = {QStringLiteral("a=Field1"), QStringLiteral("b=Field2"), QStringLiteral("c=Field3")};
    ASSERT_TRUE(SaveImportSpecification(settings, profile));
    std::string err;
    EXPECT_EQ(Kelvane("/import Local " + kDb + " pages", &err, true), 1);
    EXPECT_EQ(err.find("Kelvane:"), std::string::npos) << err;
    EXPECT_EQ(Sql("select a, b, ifnull(c, 'NULL') from pages"),
              "id\ttext\tafter\n"
              "1\tin i1 i2 i3 out\ttail\n"
              "2\tBold \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\ta b\n"
              "3\tplain\tNULL\n");
}

// Into a table whose trigger writes a table outside the transaction (MyISAM), as cron
// runs a profile: a damaged workbook is refused before its first row and leaves both
// tables as they were; a text file damaged after rows went in keeps those rows and the
// trigger's, and standard error and the log say both.
TEST_F(CommandLine, ImportIntoATableWithATriggerSaysWhatTheTriggerKept) {
    Sql("create table fired (a double, b varchar(20), c double) engine=InnoDB;"
        "create table fired_log (a double) engine=MyISAM;"
        "create trigger fired_ai after insert on fired for each row insert into fired_log values (new.a)");
    const std::string good = kvsheet::RowsWorkbook(dir_.Path(), 3000);
    const std::string book = kvsheet::DamagedNearItsEnd(good, 2999);
    ASSERT_FALSE(book.empty());
    kvtest::WriteAll(dir_.File("fired.xls"), book);
    kvtest::WriteAll(dir_.File("fired.txt"), "1\tone\r\n2\ttwo\r\n3\t\"three\r\n4\tfour\r\n");
    LocalDatabase local;
    TAdmDatabase* db = local.db;
    const auto save = [&](const char* name, TTableTypeImport type, const std::string& file, const QStringList& mappings) {
        TAdmImportProfile profile(db);
        profile.Name = QString::fromLatin1(name);
        TZqImportFromText settings;
        settings.SourceFileName = Q(dir_.File(file));
        settings.TableType = type;
        settings.SetFieldDelimiter(TZqIFieldDelimiter::fdTab);
        settings.TargetTableName = QStringLiteral("fired");
        settings.Mappings = mappings;
        return SaveImportSpecification(settings, profile);
    };
    ASSERT_TRUE(save("book", TTableTypeImport::teXLS, "fired.xls", {"a=A", "b=B", "c=I"}));
    ASSERT_TRUE(save("text", TTableTypeImport::teText, "fired.txt", {"a=Field1", "b=Field2"}));
    const std::string tables = "select (select group_concat(a order by a) from fired), "
                               "(select group_concat(a order by a) from fired_log)";

    std::string err;
    EXPECT_EQ(Kelvane("/import Local " + kDb + " book", &err, true), 1);
    EXPECT_NE(err.find("Error of data import."), std::string::npos) << err;
    EXPECT_EQ(err.find("trigger"), std::string::npos) << err;
    EXPECT_EQ(Sql(tables), "NULL\tNULL\n");

    EXPECT_EQ(Kelvane("/import Local " + kDb + " text", &err, true), 1);
    EXPECT_EQ(Sql(tables), "1,2\t1,2\n");
    EXPECT_NE(err.find("Rows added: 2, updated: 0, refused: 0; what the table's triggers (fired_ai) wrote for them "
                       "stays too."),
              std::string::npos)
        << err;
    const std::string log = kvtest::ReadAll(dir_.File("fired.txt_kelvanelog.txt"));
    EXPECT_NE(log.find("Written before the run ended, and kept: rows added: 2, updated: 0, deleted: 0, and what the "
                       "table's triggers (fired_ai) wrote for them.\r\n"),
              std::string::npos)
        << log;
}

// An Access profile run as a job: its table arrives from the sample; from a copy damaged
// where libmdb crashes, the job ends as jobs end, the box and the log name the file, and
// nothing arrives.
TEST_F(CommandLine, AccessProfileRunsAndADamagedFileIsRefusedByName) {
    const std::string mdb = dir_.File("people.mdb");
    Sql("create table people (Name varchar(50), Id int)");
    LocalDatabase local;
    TAdmDatabase* db = local.db;
    TAdmImportProfile profile(db);
    profile.Name = QStringLiteral("access");
    TZqImportFromAccess settings;
    settings.SourceFileName = Q(mdb);
    settings.SourceTableName = QStringLiteral("People");
    settings.TargetTableName = QStringLiteral("people");
    settings.Mappings = {QStringLiteral("Name=Name"), QStringLiteral("Id=Id")};
    ASSERT_TRUE(SaveImportSpecification(settings, profile));
    const std::string sample = kvtest::ReadAll(kvtest::SourceDir() + "/tests/fixtures/import/jet4_sample.mdb");
    std::string out;
    kvtest::WriteAll(mdb, sample);
    EXPECT_EQ(Kelvane("/import Local " + kDb + " access", &out), 1) << out;
    EXPECT_EQ(Sql("select group_concat(Id order by Id) from people"), "1,2,3,4,5,6\n") << out;

    std::string damaged = sample;
    for (size_t i = 0x3033; i < 0x3038; ++i) damaged[i] = char(0xFF);  // the definition of People
    kvtest::WriteAll(mdb, damaged);
    Sql("delete from people");
    EXPECT_EQ(Kelvane("/import Local " + kDb + " access", &out), 1) << out;
    EXPECT_NE(out.find("Error of data import."), std::string::npos) << out;
    EXPECT_NE(out.find(mdb + "_kelvanelog.txt"), std::string::npos) << out;
    const std::string log = kvtest::ReadAll(mdb + "_kelvanelog.txt");
    EXPECT_NE(log.find("Access database '" + mdb + "': the file is damaged"), std::string::npos) << log << out;
    EXPECT_EQ(Sql("select count(*) from people"), "0\n");
}

// An export profile over a connection whose code page holds part of a text: the job
// reads the table whole and writes it in UTF-8, and says nothing; in the DOS set, which
// the user chose narrower, the characters page 866 lacks are named on standard error,
// and the job is still done.
TEST_F(CommandLine, ExportNamesWhatTheDosSetCannotHold) {
    Sql("set names utf8mb4; create table words (id int primary key, v varchar(20) character set utf8mb4);"
        " insert into words values (1, '\xD0\x96\xC3\xA9\xE8\xA1\xA8'), (2, '\xD0\x96');");  // Жé表, Ж
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\" + ServersKey + QStringLiteral("\\Local"), false));
        reg.WriteInteger(QStringLiteral("Codepage"), 1251);
    }
    SaveTextExportProfile(QStringLiteral("words"), QStringLiteral("words"), dir_.File("words.csv"));
    // The job's own lines on standard error.
    const auto said = [](const std::string& err) {
        return Q(err).split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^Kelvane")).join('\n').toStdString();
    };
    std::string err;
    EXPECT_EQ(Kelvane("/export Local " + kDb + " words", &err, true), 1) << err;
    EXPECT_EQ(said(err), "");
    EXPECT_EQ(kvtest::ReadAll(dir_.File("words.csv")), "id;v\r\n1;\xD0\x96\xC3\xA9\xE8\xA1\xA8\r\n2;\xD0\x96\r\n");

    {
        LocalDatabase local;
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(local.db->ExportProfilesKey() + QStringLiteral("\\words"), false));
        reg.WriteString(QStringLiteral("CharacterSet"), QStringLiteral("1"));
    }
    EXPECT_EQ(Kelvane("/export Local " + kDb + " words", &err, true), 1) << err;
    EXPECT_EQ(said(err), "Kelvane: /export: the profile \"words\": Column \"v\": 1 value with characters outside code page 866.");
    const std::string dos = kvtest::ReadAll(dir_.File("words.csv"));
    EXPECT_EQ(dos.substr(0, 8), "id;v\r\n1;") << dos;
    EXPECT_EQ(dos.substr(8, 1), "\x86");  // Ж in 866
    EXPECT_EQ(dos.substr(dos.size() - 5), "2;\x86\r\n");
}

TEST_F(CommandLine, ExportProfileWritesTheStoredFormatAndFile) {
    // An export profile saved as the setup dialog saves it.
    LocalDatabase local;
    TAdmDatabase* db = local.db;
    SaveTextExportProfile(QStringLiteral("weekly"), QStringLiteral("items"), dir_.File("out/items.csv"));
    QDir().mkpath(Q(dir_.File("out")));
    std::string out;
    EXPECT_EQ(Kelvane("/export Local " + kDb + " weekly", &out), 1) << out;
    EXPECT_EQ(kvtest::ReadAll(dir_.File("out/items.csv")), "id;name;at\r\n1;one;1/19/2038 03:14:07\r\n2;two;\r\n");

    // A damaged profile exports nothing.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(db->ExportProfilesKey() + QStringLiteral("\\weekly"), false));
    reg.DeleteValue(QStringLiteral("Fixed"));
    reg.CloseKey();
    QFile::remove(Q(dir_.File("out/items.csv")));
    EXPECT_EQ(Kelvane("/export Local " + kDb + " weekly", &out), 0) << out;
    EXPECT_NE(out.find("Invalid data type for 'Fixed'"), std::string::npos) << out;
    EXPECT_FALSE(QFileInfo::exists(Q(dir_.File("out/items.csv"))));

    // An export that fails is no success: its own message and the job's on standard
    // error, and the code 2.
    const struct {
        const char* value;
        QString text;
        std::string why;
    } failures[] = {
        {"TableType", QStringLiteral("Nothing"), "Table type of " + dir_.File("out/items.csv") + " is not supported"},
        {"FileName", Q(dir_.File("no/such/folder/items.csv")), dir_.File("no/such/folder/items.csv")},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.value);
        {
            TRegistry edit;
            ASSERT_TRUE(edit.OpenKey(db->ExportProfilesKey() + QStringLiteral("\\weekly"), false));
            edit.WriteBool(QStringLiteral("Fixed"), false);
            edit.WriteString(QStringLiteral("TableType"), QStringLiteral("Text"));
            edit.WriteString(QStringLiteral("FileName"), Q(dir_.File("out/items.csv")));
            edit.WriteString(QLatin1String(f.value), f.text);
        }
        std::string err;
        EXPECT_EQ(Kelvane("/export Local " + kDb + " weekly", &err, true), 2) << err;
        EXPECT_NE(err.find(f.why), std::string::npos) << err;
        EXPECT_NE(err.find("Kelvane: /export: the export of the profile \"weekly\" failed"), std::string::npos) << err;
        EXPECT_FALSE(QFileInfo::exists(Q(dir_.File("out/items.csv"))));
    }
}

}  // namespace
