// TMySQLServer against the fixture's MariaDB server: connecting, settings, errors,
// statements and results, name lists, quoting and escaping, SSL, threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/MySQLLibrary.h"
#include "client/MySQLServer.h"
#include "client/ReservedWords.h"
#include "client/RowWriter.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/SessionNumbers.h"
#include "tests/support/TestServer.h"

namespace {

const char* kDb = "kvt_client_server";

using kvtest::Configure;

// The first column of every row of sql, read through the server's own handle.
std::vector<std::string> Column(TMySQLServer& server, const std::string& sql) {
    server.CheckConnected();
    auto lock = server.LockHandle();
    server.SendQuery(server.Handle(), sql);
    TMySQLResult result = TMySQLResult::Use(server.Handle(), server.IntVer());
    std::vector<std::string> values;
    while (MYSQL_ROW row = result.Fetch())
        values.emplace_back(row[0] ? std::string(row[0], result.Lengths()[0]) : "<null>");
    return values;
}

std::string Scalar(TMySQLServer& server, const std::string& sql) {
    std::vector<std::string> v = Column(server, sql);
    return v.empty() ? "<none>" : v.front();
}

// Records what the client layer's boxes were asked to show.
class UiRecorder {
public:
    UiRecorder() {
        saved_ = MySQLServerUi();
        MySQLServerUi().ErrorBox = [this](const QString& text) { errors.push_back(text); };
        MySQLServerUi().InputBox = [this](const QString& caption, const QString& prompt,
                                          const QString&) {
            inputs.push_back(caption + "|" + prompt);
            return answer;
        };
    }
    ~UiRecorder() { MySQLServerUi() = saved_; }
    std::vector<QString> errors, inputs;
    QString answer = "127.0.0.1";

private:
    TMySQLServerUi saved_;
};

// A dataset stand-in: closes itself (and its own handle) when the server disconnects.
struct FakeDataset : TMySQLServerClient {
    FakeDataset(int id, std::vector<int>* order) : id(id), order(order) {}
    void ServerConnectionChanged(TMySQLServer* server, bool connected) override {
        if (connected) {
            ++connects;
            return;
        }
        if (!open) return;
        open = false;
        order->push_back(id);
        server->ReleaseConnection(own);
        server->UnRegisterClient(this);
    }
    int id;
    std::vector<int>* order;
    bool open = true;
    int connects = 0;
    MYSQL* own = nullptr;
};

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb +
                                     "; create database " + kDb + ";");
    }
    void SetUp() override { Configure(server_, addr_); }

    static kvtest::ServerAddress addr_;
    TMySQLServer server_;
};
kvtest::ServerAddress ServerTest::addr_;

TEST_F(ServerTest, ConnectReadsVersionsAndDisconnectResets) {
    std::vector<std::string> events;
    server_.BeforeConnect = [&](TCustomConnection*) { events.push_back("before connect"); };
    server_.AfterConnect = [&](TCustomConnection*) { events.push_back("after connect"); };
    server_.BeforeDisconnect = [&](TCustomConnection*) { events.push_back("before disconnect"); };
    server_.AfterDisconnect = [&](TCustomConnection*) { events.push_back("after disconnect"); };

    EXPECT_EQ(server_.IntVer(), 32100u);
    server_.Open();
    ASSERT_TRUE(server_.Connected());
    const std::string version = Scalar(server_, "select version()");
    EXPECT_EQ(server_.ServerVersion(), version);
    std::uint16_t major, minor, build;
    TMySQLServer::ParseVersion(version, major, minor, build);
    EXPECT_EQ(major, 10);
    EXPECT_EQ(minor, 11);
    EXPECT_EQ(server_.IntVer(), 101100u + build) << version;
    EXPECT_EQ(server_.Protocol(), "10");
    EXPECT_NE(server_.Info().find("TCP/IP"), std::string::npos) << server_.Info();

    server_.Close();
    EXPECT_FALSE(server_.Connected());
    EXPECT_EQ(server_.Handle(), nullptr);
    EXPECT_EQ(server_.Info(), "Disconnected.");
    EXPECT_EQ(server_.IntVer(), 32100u);
    EXPECT_EQ(server_.ServerVersion(), "");
    EXPECT_EQ(server_.ClientVersion(), "");
    EXPECT_EQ(events, (std::vector<std::string>{"before connect", "after connect",
                                                "before disconnect", "after disconnect"}));
}

TEST_F(ServerTest, ConnectionOptions) {
    // "localhost" keeps the given port: always TCP, never the default socket.
    server_.SetHost("localhost");
    server_.Open();
    EXPECT_EQ(Scalar(server_, "select @@port"), std::to_string(addr_.port));
    const std::string compressionStatus =
        "select variable_value from information_schema.session_status"
        " where variable_name = 'Compression'";
    EXPECT_EQ(Scalar(server_, compressionStatus), "OFF");
    server_.SetCompression(true);
    EXPECT_EQ(Scalar(server_, compressionStatus), "ON");
}

TEST_F(ServerTest, CodepagePicksTheCharacterSet) {
    // Every page the mapping lists connects in its set, which the client library and the
    // server both know; 0 and 65001 in utf8mb4.
    std::vector<int> pages{0};
    for (const TCodePageInfo& page : KnownCodePages()) pages.push_back(page.CodePage);
    int mapped = 0;
    for (int codepage : pages) {
        const std::string charset = TMySQLServer::CharsetForCodepage(codepage);
        if (charset.empty()) continue;
        SCOPED_TRACE(codepage);
        ++mapped;
        server_.SetCodepage(codepage);
        EXPECT_FALSE(server_.Connected());
        EXPECT_EQ(Scalar(server_, "select concat(@@character_set_client, ' ', @@character_set_results)"),
                  charset + " " + charset);
    }
    EXPECT_EQ(mapped, 23);

    // A page without a set of its own bytes is refused before anything is sent: the
    // message names the page and what to choose, and the setting stays.
    const std::pair<int, const char*> refused[] = {
        {1253, "Code page 1253 (ANSI - Greek) has no character set on this server; choose Default (UTF-8) in "
               "the connection's properties."},
        {28591, "Code page 28591 (ISO 8859-1 Latin I) has no character set on this server; choose Default (UTF-8), "
                "850 (OEM - Multilingual Latin I) or 1252 (ANSI - Latin I) in the connection's properties."},
        {12345, "Code page 12345 has no character set on this server; choose Default (UTF-8) in the connection's "
                "properties."},
    };
    for (const auto& [codepage, message] : refused) {
        SCOPED_TRACE(codepage);
        server_.SetCodepage(codepage);
        try {
            server_.Open();
            ADD_FAILURE() << "connected";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_FALSE(server_.Connected());
        EXPECT_EQ(server_.Codepage(), codepage);
    }
}

TEST_F(ServerTest, WrongPasswordTexts) {
    // A fresh server object: the library's text alone.
    TMySQLServer fresh;
    Configure(fresh, addr_);
    fresh.SetUserName("kvt_server_nobody");
    fresh.SetPassword("wrong");
    try {
        fresh.Open();
        FAIL() << "connected with a wrong password";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Access denied for user 'kvt_server_nobody'", 0), 0u)
            << e.what();
    }
    EXPECT_FALSE(fresh.Connected());

    // An extra connection of a connected server: number, " - ", text.
    kvtest::ClientSql(addr_, "drop user if exists 'kvt_server_u'@'%';"
                             "create user 'kvt_server_u'@'%' identified by 'pw1';");
    TMySQLServer server;
    Configure(server, addr_);
    server.SetUserName("kvt_server_u");
    server.SetPassword("pw1");
    server.Open();
    kvtest::ClientSql(addr_, "alter user 'kvt_server_u'@'%' identified by 'pw2';");
    try {
        MYSQL* extra = server.NewConnection();
        server.ReleaseConnection(extra);
        ADD_FAILURE() << "extra connection with a stale password";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("1045 - Access denied for user 'kvt_server_u'", 0), 0u)
            << e.what();
    }
    EXPECT_TRUE(server.Connected());
    kvtest::ClientSql(addr_, "drop user 'kvt_server_u'@'%';");
}

TEST_F(ServerTest, UnknownDatabaseFailsTheConnect) {
    server_.SetDatabaseName("kvt_server_no_such_db");
    try {
        server_.Open();
        FAIL() << "connected";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "1049 - Unknown database 'kvt_server_no_such_db'");
    }
    EXPECT_FALSE(server_.Connected());
    EXPECT_EQ(server_.IntVer(), 32100u);
    EXPECT_EQ(server_.DatabaseName(), "kvt_server_no_such_db");  // settings keep their values
}

TEST_F(ServerTest, SettingsDisconnectAndCloseDatasets) {
    std::vector<int> order;
    FakeDataset a(1, &order), b(2, &order), c(3, &order);
    server_.SetDatabaseName(kDb);
    server_.Open();
    server_.RegisterClient(&a);
    server_.RegisterClient(&b);
    server_.RegisterClient(&b);  // once only
    server_.RegisterClient(&c);
    EXPECT_EQ(server_.ClientCount(), 3);
    b.own = server_.NewConnection();

    // Reserved words are no connection setting.
    TStringList words;
    words.Add("group");
    server_.SetReservedWords(words);
    EXPECT_TRUE(server_.Connected());

    // The own handle is never released through ReleaseConnection.
    MYSQL* own = server_.Handle();
    server_.ReleaseConnection(own);
    EXPECT_EQ(own, server_.Handle());
    EXPECT_EQ(Scalar(server_, "select database()"), kDb);

    server_.SetHost(addr_.host);
    EXPECT_FALSE(server_.Connected());
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));  // last registered first
    EXPECT_EQ(b.own, nullptr);
    EXPECT_EQ(server_.ClientCount(), 0);

    // The database stays selected across a reconnect.
    server_.Open();
    EXPECT_EQ(Scalar(server_, "select database()"), kDb);
}

TEST_F(ServerTest, LoginPromptAndParams) {
    UiRecorder ui;
    TMySQLServer server;
    // Login prompt without a handler: no connection, no error.
    server.SetHost(addr_.host);
    server.Open();
    EXPECT_FALSE(server.Connected());
    EXPECT_TRUE(ui.inputs.empty());
    // With no host it asks for one first.
    server.SetHost("");
    server.Open();
    EXPECT_FALSE(server.Connected());
    ASSERT_EQ(ui.inputs.size(), 1u);
    EXPECT_EQ(ui.inputs[0], "MySQL Server|Server (DNS or IP)");
    EXPECT_EQ(server.Host(), "127.0.0.1");

    // A login handler fills the parameters; empty settings fall back to them.
    server.SetUserName("");
    server.OnLogin = [&](TMySQLServer* s, TStringList& params) {
        EXPECT_EQ(s, &server);
        params.SetValue("USER NAME", addr_.user);
        params.SetValue("PORT", std::to_string(addr_.port));
    };
    server.Open();
    EXPECT_TRUE(server.Connected());
    EXPECT_EQ(server.UserName(), addr_.user);
    EXPECT_EQ(server.Port(), addr_.port);

    TStringList params;
    params.Add("PORT=33o6");
    server.SetParams(params);
    server.OnLogin = nullptr;
    server.SetLoginPrompt(false);
    EXPECT_THROW(server.Open(), EConvertError);
    EXPECT_FALSE(server.Connected());
}

TEST_F(ServerTest, StatementsReadTheirResults) {
    server_.SetDatabaseName(kDb);
    ASSERT_TRUE(server_.ExecSQL("create table results (id int primary key, v text)"));
    // A result left unread would make the next statement fail with 2014.
    EXPECT_TRUE(server_.ExecSQL("select 1 union select 2"));
    EXPECT_TRUE(server_.ExecSQL("show tables"));
    EXPECT_TRUE(server_.ExecSQL(
        "create procedure two_results() begin select 1; select 2, 3; end"));
    EXPECT_TRUE(server_.ExecSQL("call two_results()"));
    EXPECT_TRUE(server_.ExecSQL("insert into results values (1, 'a');"));
    EXPECT_EQ(Scalar(server_, "select count(*) from results"), "1");

    try {
        server_.ExecSQL("select * from no_such_table");
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "1146 - Table 'kvt_client_server.no_such_table' doesn't exist");
    }

    // An error after some rows were sent is raised, not taken as the end.
    const std::string failsMidway =
        "select if(seq < 3, seq, (select 1 union select 2)) from seq_1_to_5";
    {
        auto lock = server_.LockHandle();
        server_.SendQuery(server_.Handle(), failsMidway);
        TMySQLResult result = TMySQLResult::Use(server_.Handle(), server_.IntVer());
        int rows = 0;
        try {
            while (result.Fetch()) ++rows;
            ADD_FAILURE() << "the fetch error read as the end after " << rows << " rows";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), "1242 - Subquery returns more than 1 row");
        }
        EXPECT_EQ(rows, 2);
    }
    EXPECT_THROW(server_.ExecSQL(failsMidway), EDatabaseError);
    EXPECT_EQ(Scalar(server_, "select 7"), "7");  // the connection is still usable

    server_.Reload();

    TStringList script;
    script.SetText("-- only a comment\n/* and another */\n");
    EXPECT_FALSE(server_.ExecScript(script));
    script.SetText("insert into results values (2, 'b');\nselect * from results;\n"
                   "insert into results values (3, 'c')");
    EXPECT_TRUE(server_.ExecScript(script));
    EXPECT_EQ(Scalar(server_, "select count(*) from results"), "3");
}

// LOAD DATA LOCAL INFILE takes its bytes from memory only: whatever name the server asks
// for outside LoadLocalData, or a name other than the feed's, no file is read.
TEST_F(ServerTest, LocalDataComesFromMemoryOnly) {
    kvtest::TempDir dir;
    const std::string secret = dir.Path() + "/secret.txt";
    kvtest::WriteAll(secret, "secret\n");
    server_.SetDatabaseName(kDb);
    server_.SetLocalDataOnly(true);
    server_.Open();
    ASSERT_TRUE(server_.LocalDataReady());
    ASSERT_TRUE(server_.ExecSQL("create table fed (id int primary key, v blob)"));
    const std::string into = std::string("' into table fed");
    unsigned warnings = 99;
    const std::string rows = std::string("1\tone\n2\t\\N\n3\ta\\tb\\\\\0c\n", 22);
    EXPECT_EQ(server_.LoadLocalData(std::string("load data local infile '") +
                                        TMySQLServer::LocalDataName() + into,
                                    rows, &warnings),
              3u);
    EXPECT_EQ(warnings, 0u);
    EXPECT_EQ(Column(server_, "select hex(v) from fed order by id"),
              (std::vector<std::string>{"6F6E65", "<null>", "6109625C0063"}));

    // A file named by the statement or asked for by the server is refused.
    EXPECT_THROW(server_.ExecSQL("load data local infile '" + secret + into), EDatabaseError);
    EXPECT_THROW(server_.LoadLocalData("load data local infile '" + secret + into, "9\tx\n"),
                 EDatabaseError);
    // Extra connections refuse local data altogether.
    MYSQL* extra = server_.NewConnection();
    const std::string sql = "load data local infile '" + secret + "' into table " +
                            std::string(kDb) + ".fed";
    EXPECT_NE(MySQLFunctions().mysql_real_query(extra, sql.data(), sql.size()), 0);
    server_.ReleaseConnection(extra);
    EXPECT_EQ(Scalar(server_, "select count(*) from fed"), "3");
    // The connection is still usable after the refusals.
    EXPECT_EQ(server_.LoadLocalData(std::string("load data local infile '") +
                                        TMySQLServer::LocalDataName() + into,
                                    "4\tfour\n"),
              1u);
}

TEST_F(ServerTest, NameLists) {
    UiRecorder ui;
    TMySQLServer server;
    Configure(server, addr_);
    // No database: no CREATE TABLE text and no connection attempt.
    EXPECT_EQ(server.GetCreateTable("x"), "");
    EXPECT_FALSE(server.Connected());

    kvtest::ClientSql(addr_, "create table lists_b (id int, `my col` int);"
                             "create table lists_a (id int);", kDb);
    TStringList list;
    list.Add("stale");
    server.GetDatabaseNames(list);
    EXPECT_GE(list.IndexOf(kDb), 0);
    EXPECT_LT(list.IndexOf("stale"), 0);

    server.GetTableNames(kDb, list);
    EXPECT_GE(list.IndexOf("lists_a"), 0);
    EXPECT_GE(list.IndexOf("lists_b"), 0);
    server.SetDatabaseName(kDb);
    TStringList current;
    server.GetTableNames("", current);
    EXPECT_TRUE(current.Equals(list));

    server.GetFieldNames(kDb, "lists_b", list);
    EXPECT_EQ(list.Text(), "id\r\nmy col\r\n");
    EXPECT_TRUE(ui.errors.empty());
    server.GetFieldNames(kDb, "", list);
    EXPECT_EQ(list.Count(), 0);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0], "No Database.Table selected");

    EXPECT_EQ(server.GetCreateTable("lists_a").rfind("CREATE TABLE `lists_a`", 0), 0u);
    EXPECT_THROW(server.GetTableNames("kvt_server_no_such_db", list), EDatabaseError);

    EXPECT_FALSE(server.SelectDatabase(nullptr, kDb));
    EXPECT_EQ(ui.errors.back(), "Connection must be live to select database");
    EXPECT_TRUE(server.SelectDatabase(nullptr, ""));
}

TEST_F(ServerTest, QuoteName) {
    // Disconnected, and with no list set, names are quoted as for a server of today.
    for (const char* name : {"condition", "WHEN", "range", "lateral", "window", "order items"})
        EXPECT_EQ(server_.QuoteName(name), std::string("`") + name + "`") << name;
    EXPECT_EQ(server_.QuoteName("users"), "users");
    EXPECT_TRUE(IsBuiltInReservedWord("Recursive"));
    EXPECT_TRUE(IsBuiltInReservedWord("row_number"));
    EXPECT_FALSE(IsBuiltInReservedWord("begin"));
    EXPECT_FALSE(IsBuiltInReservedWord(""));
    server_.Open();
    TStringList words;
    words.SetSorted(true);
    words.Add("GROUP");
    server_.SetReservedWords(words);
    const std::pair<const char*, const char*> cases[] = {
        {"users", "users"},
        {"User_2", "User_2"},
        {"", ""},
        {"order items", "`order items`"},
        {"123", "`123`"},
        {"0", "`0`"},
        {"007", "`007`"},
        {"2147483648", "`2147483648`"},
        {"1e5", "`1e5`"},
        {"0x1F", "`0x1F`"},
        {"group", "`group`"},
        {"condition", "`condition`"},
        {"when", "`when`"},
        {"Range", "`Range`"},
        {"lateral", "`lateral`"},
        {"window", "`window`"},
        {"intersect", "`intersect`"},
        {"returning", "`returning`"},
        {"row_number", "`row_number`"},
        {"Group", "`Group`"},
        {"a`b", "`a``b`"},
        {"`", "````"},
        {"t\xc3\xa9", "`t\xc3\xa9`"},
    };
    for (const auto& [name, quoted] : cases) EXPECT_EQ(server_.QuoteName(name), quoted) << name;
}

TEST_F(ServerTest, HostileNamesAndValuesRoundTrip) {
    const std::string table = "we`ird ta'ble; drop";
    const char raw[] = "it's \"quoted\" \\ back\\'slash\n\0nul\x1a end";
    const std::string value(raw, sizeof raw - 1);

    // The library's plain rule when there is no connection.
    EXPECT_EQ(server_.EscapeString("a'b\\c"), "a\\'b\\\\c");

    // 0x95 0x27 in cp932 (0xBF 0x27 in gbk): a plain backslash before the quote would pair
    // with the lead byte and leave the quote bare; escaping on the live connection knows the character set.
    const std::string sjisValue = "\x95' or 1=1 -- \x95\\";
    const std::string gbkValue = "\xbf' or 1=1 -- \xbf\\";
    struct Mode {
        bool noBackslashEscapes;
        int codepage;
        const std::string* value;
    } modes[] = {{false, 0, &value},          {true, 0, &value},          {false, 932, &sjisValue},
                 {true, 932, &sjisValue},     {false, 936, &gbkValue},    {true, 936, &gbkValue}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(std::to_string(m.noBackslashEscapes) + " " + std::to_string(m.codepage));
        TMySQLServer server;
        Configure(server, addr_);
        server.SetCodepage(m.codepage);
        server.SetDatabaseName(kDb);
        server.Open();
        if (m.noBackslashEscapes)
            server.ExecSQL("set session sql_mode = concat(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
        const std::string q = server.QuoteName(table);
        server.ExecSQL("drop table if exists " + q);
        server.ExecSQL("create table " + q + " (id int, v blob)");
        server.ExecSQL("insert into " + q + " values (1, '" + server.EscapeString(*m.value) +
                       "')");
        EXPECT_EQ(Column(server, "select v from " + q), std::vector<std::string>{*m.value});
        EXPECT_EQ(Column(server, "select id from " + q + " where v = '" +
                                     server.EscapeString(*m.value) + "'"),
                  std::vector<std::string>{"1"});
        server.ExecSQL("drop table " + q);
    }
}

TEST_F(ServerTest, WorkerListsTablesWhileMainThreadRunsStatements) {
    server_.SetDatabaseName(kDb);
    server_.Open();
    std::atomic<bool> failed{false};
    std::string failure;
    std::thread worker([&] {
        try {
            for (int i = 0; i < 200; ++i) {
                TStringList list;
                server_.GetTableNames(kDb, list);
            }
        } catch (const std::exception& e) {
            failure = e.what();
            failed = true;
        }
    });
    try {
        for (int i = 0; i < 200; ++i) server_.ExecSQL("select seq from seq_1_to_2000");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    worker.join();
    EXPECT_FALSE(failed) << failure;
}

// A real mariadb-dump, run statement by statement through ExecScript into a fresh
// database, gives the same table checksums.
TEST_F(ServerTest, DumpScriptRunsThroughExecScript) {
    const std::string src = "kvt_client_server_dump_src", dst = "kvt_client_server_dump_dst";
    kvtest::ClientSql(
        addr_, "drop database if exists " + src + "; drop database if exists " + dst +
                   "; create database " + src + "; create database " + dst + "; use " + src +
                   ";"
                   "create table notes (id int primary key, body text, price decimal(8,2),"
                   " raw blob) default charset=utf8mb4;"
                   "insert into notes values (1, 'a;b\nnext line -- not a comment', 1.50,"
                   " x'00FF3B27'), (2, 'it''s /* not */ a comment; really', null, null),"
                   " (3, concat('tab\t', char(10), '--', char(10), ';'), -3.25, '');"
                   "create table log (id int auto_increment primary key, note_id int);"
                   "create trigger notes_ai after insert on notes for each row"
                   " insert into log (note_id) values (new.id);"
                   "insert into notes values (4, 'x;y', 0, null);");
    kvtest::TempDir tmp;
    const std::string file = tmp.File("dump.sql");
    std::string out;
    ASSERT_EQ(kvtest::Run("mariadb-dump --no-defaults --protocol=tcp -h" + addr_.host + " -P" +
                              std::to_string(addr_.port) + " -u" + addr_.user + " " + src +
                              " > " + file,
                          &out),
              0)
        << out;
    std::ifstream in(file, std::ios::binary);
    std::stringstream script;
    script << in.rdbuf();
    ASSERT_NE(script.str().find("INSERT INTO `notes`"), std::string::npos);

    TMySQLServer server;
    Configure(server, addr_);
    server.SetDatabaseName(dst);
    ASSERT_TRUE(server.ExecScript(script.str()));

    for (const char* table : {"notes", "log"}) {
        SCOPED_TRACE(table);
        const std::string sum = kvtest::ClientSql(
            addr_, "checksum table " + src + "." + table + "; checksum table " + dst + "." +
                       table + ";");
        std::istringstream lines(sum);
        std::string a, b;
        std::getline(lines, a);
        std::getline(lines, b);
        EXPECT_EQ(a.substr(a.find('\t')), b.substr(b.find('\t'))) << sum;
    }
    EXPECT_EQ(kvtest::ClientSql(addr_, "select count(*) from information_schema.triggers"
                                       " where trigger_schema = '" + dst + "'"),
              "1\n");
    kvtest::ClientSql(addr_, "drop database " + src + "; drop database " + dst + ";");
}

class SslTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new kvtest::TempDir;
        const std::string d = dir_->Path();
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        std::ofstream(d + "/san.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        const std::string commands[] = {
            "openssl req -x509" + ec + "-keyout ca-key.pem -out ca.pem -days 2 -subj /CN=kvt-ca",
            "openssl req" + ec + "-keyout server-key.pem -out server.csr -subj /CN=127.0.0.1",
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial "
            "-out server-cert.pem -days 2 -extfile san.ext",
            "mkdir other && openssl req -x509" + ec +
                "-keyout other/ca-key.pem -out other/ca.pem -days 2 -subj /CN=kvt-other-ca",
            // Signed by the right CA, but for another host.
            "printf 'subjectAltName=DNS:db.elsewhere.example\\n' > elsewhere.ext && openssl req" + ec +
                "-keyout elsewhere-key.pem -out elsewhere.csr -subj /CN=db.elsewhere.example",
            "openssl x509 -req -in elsewhere.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial "
            "-out elsewhere-cert.pem -days 2 -extfile elsewhere.ext",
        };
        for (const std::string& c : commands) {
            std::string out;
            ASSERT_EQ(kvtest::Run("cd " + d + " && " + c, &out), 0) << c << "\n" << out;
        }
        tls_ = new kvtest::ExtraServer(d + "/server", "--ssl-ca=" + d + "/ca.pem --ssl-cert=" + d +
                                                         "/server-cert.pem --ssl-key=" + d +
                                                         "/server-key.pem");
    }
    static void TearDownTestSuite() {
        delete tls_;
        delete dir_;
    }
    static kvtest::TempDir* dir_;
    static kvtest::ExtraServer* tls_;
};
kvtest::TempDir* SslTest::dir_ = nullptr;
kvtest::ExtraServer* SslTest::tls_ = nullptr;

TEST_F(SslTest, CipherWithTheRightCaOnly) {
    ASSERT_GT(tls_->Address().port, 0);
    TMySQLServer server;
    Configure(server, tls_->Address());
    server.SetSSL(true);
    server.SetCACert(dir_->File("ca.pem"));
    server.SetCipher("  ");  // blank: the library's default
    server.Open();
    EXPECT_FALSE(server.SSLCipher().empty());
    EXPECT_EQ(Scalar(server, "select variable_value from information_schema.session_status "
                              "where variable_name = 'Ssl_cipher'"),
              server.SSLCipher());
    EXPECT_FALSE(Column(server, "select 1").empty());
    server.Close();

    // A CA that did not sign the server's certificate.
    server.SetCACert(dir_->File("other/ca.pem"));
    EXPECT_THROW(server.Open(), EDatabaseError);
    EXPECT_FALSE(server.Connected());
}

// Connect lines of a server's general log (read over a login of its own, which adds one).
int ConnectLines(const kvtest::ServerAddress& a) {
    return std::stoi(kvtest::ClientSql(a, "select count(*) from mysql.general_log where command_type = 'Connect'"));
}

// With a CA the handshake is checked before the login is sent: a server without TLS or
// with a certificate for another host never sees the login.
TEST_F(SslTest, RefusedBeforeTheLoginIsSent) {
    kvtest::TempDir dirs;
    const std::string d = dir_->Path();
    const std::string log = " --general-log=1 --log-output=TABLE";
    kvtest::ExtraServer plain(dirs.File("plain"), log);
    kvtest::ExtraServer elsewhere(dirs.File("elsewhere"), "--ssl-ca=" + d + "/ca.pem --ssl-cert=" + d +
                                                              "/elsewhere-cert.pem --ssl-key=" + d +
                                                              "/elsewhere-key.pem" + log);
    for (const kvtest::ServerAddress* a : {&plain.Address(), &elsewhere.Address()}) {
        const int before = ConnectLines(*a);
        TMySQLServer server;
        Configure(server, *a);
        server.SetSSL(true);
        server.SetCACert(dir_->File("ca.pem"));
        EXPECT_THROW(server.Open(), EDatabaseError) << a->port;
        EXPECT_FALSE(server.Connected());
        EXPECT_EQ(ConnectLines(*a), before + 1) << a->port;  // only the count's own login
    }
}

TEST_F(SslTest, SslAskedOfAServerWithoutTls) {
    TMySQLServer server;
    Configure(server, kvtest::MainServer());
    server.SetSSL(true);
    EXPECT_THROW(server.Open(), EDatabaseError);
    EXPECT_FALSE(server.Connected());
    server.SetSSL(false);
    server.Open();
    EXPECT_TRUE(server.SSLCipher().empty());
}

int Exec(MYSQL* handle, const std::string& sql) {
    return MySQLFunctions().mysql_real_query(handle, sql.data(), sql.size());
}

// A session's number names it only on the run of the server that gave it. After a restart,
// where another client holds the number of a session of the run before, ending that old
// session (as the look-ups after a cut or lost change do, over the server's own handle or a
// new connection) leaves the other client alone; on the same run the session is ended.
// Where a session's run is not known, a number still held is refused and a free one taken
// as ended.
TEST(ServerRestart, ASessionIsEndedByItsNumberOnlyOnItsOwnRun) {
    kvtest::TempDir dir;
    kvtest::ExtraServer extra(dir.File("srv"));
    const kvtest::ServerAddress& a = extra.Address();
    kvtest::ClientSql(a, "create database r; create table r.t (a int primary key) engine = InnoDB;");
    kvtest::UseNumbers(a);
    TMySQLServer server;
    Configure(server, a);
    server.Open();
    const std::int64_t before = TMySQLServer::SessionOf(server.Handle()).started;
    MYSQL* lost = server.NewConnection();
    const TServerSession gone = TMySQLServer::SessionOf(lost);
    ASSERT_GT(gone.started, 0);
    // The same run read at another time, and in two statements (for MySQL): within a second.
    EXPECT_LE(std::abs(gone.started - before), 1);
    EXPECT_LE(std::abs(TMySQLServer::ReadServerStart(lost, true) - gone.started), 1);
    EXPECT_LE(std::abs(TMySQLServer::ReadServerStart(lost, false) - gone.started), 1);
    kvtest::Restart(extra);

    // Another client takes the old number and holds a transaction open.
    TMySQLServer other;
    Configure(other, a);
    MYSQL* holder = kvtest::TakeNumber(other, gone.id);
    ASSERT_NE(holder, nullptr) << "number " << gone.id << " was given out before the test could take it";
    ASSERT_EQ(Exec(holder, "start transaction"), 0);
    ASSERT_EQ(Exec(holder, "insert into r.t values (1)"), 0);
    EXPECT_GT(TMySQLServer::SessionOf(holder).started, gone.started + 1);

    // The server's own handle, made again on the new run, and a new connection of the row
    // writer's look-up: neither ends the holder.
    EXPECT_TRUE(server.RelinkIfLost());
    EXPECT_EQ(TMySQLServer::SessionOf(server.Handle()).started, TMySQLServer::SessionOf(holder).started);
    {
        auto lock = server.LockHandle();
        server.EndSession(server.Handle(), gone, false);
    }
    EXPECT_EQ(TRowWriter::RowsPresent(server, "r", gone, "", "`t`", {"`a`"}, {{"1"}}), std::vector<bool>{false});
    // A session whose run is not known, under a number another session holds: refused.
    const TServerSession unknown{gone.id, 0};
    try {
        auto lock = server.LockHandle();
        server.EndSession(server.Handle(), unknown, false);
        ADD_FAILURE() << "a session of unknown run was taken as ended";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.what(), TMySQLServer::RunUnknownMessage(gone.id));
    }
    ASSERT_EQ(Exec(holder, "commit"), 0) << MySQLFunctions().mysql_error(holder);
    EXPECT_EQ(kvtest::ClientSql(a, "select count(*) from r.t"), "1\n");

    // The holder's own session, on this run: ended. Then its number is free, and a session
    // of unknown run under it is taken as ended.
    {
        auto lock = server.LockHandle();
        server.EndSession(server.Handle(), TMySQLServer::SessionOf(holder), false);
        EXPECT_NE(Exec(holder, "select 1"), 0);
        server.EndSession(server.Handle(), unknown, false);
    }
    other.ReleaseConnection(holder);
    server.ReleaseConnection(lost);
}

}  // namespace
