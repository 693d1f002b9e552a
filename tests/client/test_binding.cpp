// The run-time binding of the client library, and the version checks made on every
// connect, driven through a stub library that reports chosen versions.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "client/MySQLServer.h"
#include "client/MySQLLibrary.h"
#include "platform/Exception.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

// Puts the default library back whatever a test loaded.
class BindingTest : public ::testing::Test {
protected:
    // Clearing both variables and reloading the default library means each test starts with the
    // real library, whatever the previous test loaded.
    void TearDown() override {
        unsetenv("KV_STUB_SERVER_VERSION");
        unsetenv("KV_STUB_CLIENT_VERSION");
        LoadMySQLLibrary();
    }

    static void Configure(TMySQLServer& server) {
        kvtest::Configure(server, kvtest::MainServer());
    }

    // The KV_MYSQL_FUNCTIONS list is expanded with KV_COUNT, which adds one for each function
    // pointer in MySQLFunctions() that is not null.
    static int BoundCount() {
        int count = 0;
#define KV_COUNT(name) count += MySQLFunctions().name != nullptr;
        KV_MYSQL_FUNCTIONS(KV_COUNT)
#undef KV_COUNT
        return count;
    }
};

// Partial status with 55 names bound: the five names checked below are absent from the real
// library, yet CheckMySQLLibrary accepts it.
TEST_F(BindingTest, RealLibraryBindsAllButTheFiveRetiredNames) {
    // Loaded while the program started.
    EXPECT_EQ(MySQLLibraryStatus(), MYSQL_LIB_PARTIAL);
    EXPECT_EQ(MySQLLibraryName(), DefaultMySQLLibraryName);
    EXPECT_EQ(BoundCount(), 55);
    const TMySQLFunctions& f = MySQLFunctions();
    EXPECT_EQ(f.mysql_connect, nullptr);
    EXPECT_EQ(f.mysql_create_db, nullptr);
    EXPECT_EQ(f.mysql_drop_db, nullptr);
    EXPECT_EQ(f.mysql_odbc_escape_string, nullptr);
    EXPECT_EQ(f.myodbc_remove_escape, nullptr);
    EXPECT_NO_THROW(CheckMySQLLibrary());

    // Connector/C's own package version (3.x) would be refused; the server-compatible
    // client version is taken instead.
    std::uint16_t major, minor, build;
    TMySQLServer::ParseVersion(MySQLClientVersionText(), major, minor, build);
    // Versions are packed as major * 10000 + minor * 100 + build, so 4.1.0 gives 40100 and this
    // demands a client of at least 4.1.0.
    EXPECT_GE(major * 10000u + minor * 100u + build, 40100u) << MySQLClientVersionText();

    TMySQLServer server;
    Configure(server);
    server.Open();
    EXPECT_TRUE(server.Connected());
    EXPECT_GE(server.ClientIntVer(), 40100u);
}

// A failed load binds nothing, and the failure only surfaces at Open, in an error that names the
// library file.
TEST_F(BindingTest, MissingLibraryFailsOnlyWhenConnecting) {
    EXPECT_EQ(LoadMySQLLibrary("libkv-no-such-client.so.9"), MYSQL_LIB_LOAD_FAILED);
    EXPECT_EQ(BoundCount(), 0);

    TMySQLServer server;
    Configure(server);
    try {
        server.Open();
        FAIL() << "connected without a client library";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("libkv-no-such-client.so.9"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(server.Connected());

    // Loading again releases the failed attempt and works.
    EXPECT_EQ(LoadMySQLLibrary(), MYSQL_LIB_PARTIAL);
    server.Open();
    EXPECT_TRUE(server.Connected());
    server.Close();

    // After the library is freed, the status is none and Open throws again.
    FreeMySQLLibrary();
    EXPECT_EQ(MySQLLibraryStatus(), MYSQL_LIB_NONE);
    EXPECT_THROW(server.Open(), EDatabaseError);
}

TEST_F(BindingTest, StubWithAFewNamesWorks) {
    ASSERT_EQ(LoadMySQLLibrary(KV_STUB_MYSQL_LIB), MYSQL_LIB_PARTIAL);
    // The 25 bound names are exactly the stub's 25 forwarding functions; names it lacks, such as
    // the two below, stay null.
    EXPECT_EQ(BoundCount(), 25);
    EXPECT_EQ(MySQLFunctions().mysql_list_dbs, nullptr);
    EXPECT_EQ(MySQLFunctions().mariadb_get_infov, nullptr);

    TMySQLServer server;
    Configure(server);
    server.Open();
    EXPECT_EQ(server.ClientVersion(), "5.0.0");
    TStringList databases;
    // Listing databases still works with mysql_list_dbs unbound.
    server.GetDatabaseNames(databases);
    EXPECT_GE(databases.IndexOf("mysql"), 0);
    server.Close();

    // Loading again releases the stub.
    EXPECT_EQ(LoadMySQLLibrary(), MYSQL_LIB_PARTIAL);
    // RTLD_NOLOAD returns null for a library that is not loaded, which shows the reload released
    // the stub.
    EXPECT_EQ(dlopen(KV_STUB_MYSQL_LIB, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// For an accepted case the test checks the parsed parts and the packed number; for a refused case
// it checks the exact error text.
struct VersionCase {
    const char* server;
    const char* client;
    bool accepted;
    std::uint16_t major, minor, build;
    std::uint32_t intVer;
    const char* error;
};

TEST_F(BindingTest, VersionChecksOnConnect) {
    // Refused cases: a server below 3.21 and a 4.0.20 client. A 4.1.0 client passes, matching the
    // 40100 floor. "garbage" parses to 3.21.0, which is 32100.
    const VersionCase cases[] = {
        {"3.21.0", "5.0.0", true, 3, 21, 0, 32100, ""},
        {"3.20.32", "5.0.0", false, 0, 0, 0, 0,
         "Only compatible with MySQL Server 3.21.xx and higher.\n\rYour version: 3.20.32"},
        {"4.1.22-community-nt", "5.0.0", true, 4, 1, 22, 40122, ""},
        {"5.0.45a-log", "5.0.0", true, 5, 0, 45, 50045, ""},
        {"5.0.45a-log", "4.0.20", false, 0, 0, 0, 0, "Incompatible MySQL client version."},
        {"5.0.45a-log", "4.1.0", true, 5, 0, 45, 50045, ""},
        {"10.11.19-MariaDB-0+deb12u1", "5.0.0", true, 10, 11, 19, 101119, ""},
        {"8.0.36-0ubuntu0.22.04.1", "5.0.0", true, 8, 0, 36, 80036, ""},
        {"garbage", "5.0.0", true, 3, 21, 0, 32100, ""},
    };
    ASSERT_EQ(LoadMySQLLibrary(KV_STUB_MYSQL_LIB), MYSQL_LIB_PARTIAL);
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " / " + c.client);
        setenv("KV_STUB_SERVER_VERSION", c.server, 1);
        setenv("KV_STUB_CLIENT_VERSION", c.client, 1);
        TMySQLServer server;
        Configure(server);
        if (c.accepted) {
            server.Open();
            EXPECT_TRUE(server.Connected());
            EXPECT_EQ(server.ServerVersion(), c.server);
            EXPECT_EQ(server.Major(), c.major);
            EXPECT_EQ(server.Minor(), c.minor);
            EXPECT_EQ(server.Build(), c.build);
            EXPECT_EQ(server.IntVer(), c.intVer);
        } else {
            try {
                server.Open();
                ADD_FAILURE() << "accepted";
            } catch (const EDatabaseError& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
            EXPECT_FALSE(server.Connected());
            // A refused connect leaves 32100, an empty version text and "Disconnected." behind.
            EXPECT_EQ(server.IntVer(), 32100u);
            EXPECT_EQ(server.ServerVersion(), "");
            EXPECT_EQ(server.Info(), "Disconnected.");
        }
    }
}

// What reaches the library for old servers: the trailing ";" and plain names.
TEST_F(BindingTest, OldServerStatementsAndNames) {
    ASSERT_EQ(LoadMySQLLibrary(KV_STUB_MYSQL_LIB), MYSQL_LIB_PARTIAL);
    // RTLD_NOLOAD returns the already-loaded stub's handle without loading it again. It raises the
    // reference count, which the dlclose at the end balances.
    void* stub = dlopen(KV_STUB_MYSQL_LIB, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(stub, nullptr);
    auto lastQuery = reinterpret_cast<const char* (*)()>(dlsym(stub, "kvstub_last_query"));
    ASSERT_NE(lastQuery, nullptr);

    // The cases show the trailing ";" being dropped for 3.21.0 and kept from 3.23.5, and names
    // being backquoted only from 3.23.6.
    struct Case {
        const char* version;
        const char* sent;
        const char* quoted;
    } cases[] = {
        {"3.21.0", "do 1", "order items"},
        {"3.23.5", "do 1;", "order items"},
        {"3.23.6", "do 1;", "`order items`"},
        {"4.1.22", "do 1;", "`order items`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        setenv("KV_STUB_SERVER_VERSION", c.version, 1);
        TMySQLServer server;
        Configure(server);
        EXPECT_TRUE(server.ExecSQL("do 1;"));
        // The stub's record is read straight after ExecSQL, so it holds this statement's text as
        // the library received it.
        EXPECT_STREQ(lastQuery(), c.sent);
        EXPECT_EQ(server.QuoteName("order items"), c.quoted);
    }
    // This releases only the handle taken above; the stub stays loaded until TearDown reloads the
    // default library.
    dlclose(stub);
}

}  // namespace
