// Account statements of the user manager against a server of the test's own: accounts
// made with and without a password (and a real login), global grants and revokes, a
// column grant that stays on its column, and DROP USER.
#include <gtest/gtest.h>

#include <memory>

#include "client/MySQLServer.h"
#include "model/ProgramSettings.h"
#include "platform/Exception.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"
#include "windows/AccountStatements.h"

namespace {

// The suite runs a server of its own, with the general log written to a table so the DROP USER
// test can look the statement up. shop.t has two columns so a column grant can be told from a
// table grant.
class AccountStatements : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server's files live in a temporary directory.
        dir_ = std::make_unique<kvtest::TempDir>();
        extra_ = std::make_unique<kvtest::ExtraServer>(dir_->File("srv"),
                                                       "--general-log=1 --log-output=TABLE");
        kvtest::ClientSql(extra_->Address(), R"(
            create database shop;
            create table shop.t (c int, d int);
            insert into shop.t values (1, 2);
        )");
    }
    // The server is stopped before its directory is removed.
    static void TearDownTestSuite() {
        extra_.reset();
        dir_.reset();
    }
    void SetUp() override {
        KeywordList = DefaultReservedWords();
        // The connection opens the mysql database.
        kvtest::Configure(server_, extra_->Address(), "mysql");
        server_.SetConnected(true);
        // Each test starts without kv1, so CREATE USER never meets an account left over from
        // another test.
        server_.ExecSQL("drop user if exists 'kv1'@'localhost'");
    }
    // Runs through the command-line client, apart from server_.
    std::string Sql(const std::string& sql) { return kvtest::ClientSql(extra_->Address(), sql); }
    std::string Grants() { return Sql("show grants for 'kv1'@'localhost'"); }
    // A login of kv1 over the server's socket (the account's host is localhost).
    int LoginAsKv1(const std::string& password, const std::string& sql, std::string* out) {
        // The password goes into the shell inside single quotes, and each quote in it becomes
        // '\''. For example, it's becomes 'it'\''s'.
        std::string quoted = "'";
        for (char ch : password) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        quoted += "'";
        // Logs in over the socket with no option files. -N -B gives bare values, and stderr goes
        // into out so failures show in messages. An empty password passes no -p at all. sql is put
        // between single quotes unescaped, so it must contain none. A result of 0 counts as
        // success.
        return kvtest::Run("mariadb --no-defaults -N -B -S '" + extra_->Address().socket +
                               "' -ukv1 " + (password.empty() ? "" : "-p" + quoted) + " -e '" +
                               sql + "' 2>&1",
                           out);
    }

    // Static members are shared by every test of the suite.
    static std::unique_ptr<kvtest::TempDir> dir_;
    static std::unique_ptr<kvtest::ExtraServer> extra_;
    TMySQLServer server_;
};
std::unique_ptr<kvtest::TempDir> AccountStatements::dir_;
std::unique_ptr<kvtest::ExtraServer> AccountStatements::extra_;

TEST_F(AccountStatements, TodaysServerIsEditedByStatements) {
    EXPECT_TRUE(UsesAccountStatements(server_));  // mysql.user is a view on MariaDB 10.4+
    EXPECT_FALSE(HasHostTable(server_));
    // Password is not a privilege column, so it has no privilege name.
    EXPECT_EQ(GlobalPrivileges().size(), 21u);
    EXPECT_EQ(GlobalPrivilegeOf("show_db_priv"), "SHOW DATABASES");
    EXPECT_EQ(GlobalPrivilegeOf("Password"), "");
}

TEST_F(AccountStatements, AccountsWithAndWithoutAPassword) {
    const std::string empty = CreateUserStatement(server_, "kv1", "localhost", "");
    // An empty password adds no IDENTIFIED clause.
    EXPECT_EQ(empty, "CREATE USER 'kv1'@'localhost'");
    ExecAccountStatement(server_, empty);
    EXPECT_NE(Grants().find("GRANT USAGE ON *.* TO `kv1`@`localhost`"), std::string::npos);
    std::string out;
    EXPECT_EQ(LoginAsKv1("", "select current_user()", &out), 0) << out;
    EXPECT_NE(out.find("kv1@localhost"), std::string::npos);

    server_.ExecSQL(DropUserStatement(server_, "kv1", "localhost"));
    // A quote, double quotes and a backslash test the escaping, both in the statement and in the
    // shell.
    const std::string password = "it's \"x\" \\ 1";
    // The password also goes to ExecAccountStatement. The failing case below checks that no part
    // of it reaches the error text.
    ExecAccountStatement(server_, CreateUserStatement(server_, "kv1", "localhost", password), password);
    EXPECT_NE(Grants().find("IDENTIFIED BY PASSWORD"), std::string::npos);
    EXPECT_EQ(LoginAsKv1(password, "select current_user()", &out), 0) << out;
    EXPECT_NE(LoginAsKv1("wrong", "select 1", &out), 0);

    // A new password, then a name with a quote in it: escaped, never cut short.
    const std::string second = "n'ew";
    ExecAccountStatement(server_, SetPasswordStatement(server_, "kv1", "localhost", second), second);
    EXPECT_EQ(LoginAsKv1(second, "select 1", &out), 0) << out;
    // A quote in the user name must be escaped in RENAME USER. The count query finds the account
    // under the new name, and the second rename restores kv1.
    ExecAccountStatement(server_, RenameUserStatement(server_, "kv1", "localhost", "k'v", "localhost"));
    EXPECT_NE(Sql("select count(*) from mysql.user where User = 'k\\'v'").find('1'), std::string::npos);
    ExecAccountStatement(server_, RenameUserStatement(server_, "k'v", "localhost", "kv1", "localhost"));

    // A failing statement names no password in its message.
    try {
        // kv1 exists, so this CREATE fails. "ew" is a piece of the password n'ew.
        ExecAccountStatement(server_, CreateUserStatement(server_, "kv1", "localhost", second), second);
        ADD_FAILURE() << "the account exists already";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).find("ew"), std::string::npos) << e.what();
    }
}

TEST_F(AccountStatements, GrantAllAndRevokeAllOfTheGlobalColumns) {
    ExecAccountStatement(server_, CreateUserStatement(server_, "kv1", "localhost", ""));
    std::vector<std::string> columns;
    // Every global column is granted in one statement.
    for (const TGlobalPrivilege& p : GlobalPrivileges()) columns.push_back(p.Column);
    ExecAccountStatement(server_, GlobalPrivilegeStatement(server_, columns, true, "kv1", "localhost"));
    std::string grants = Grants();
    for (const char* privilege : {"SELECT", "SHUTDOWN", "SHOW DATABASES", "CREATE TEMPORARY TABLES",
                                  "LOCK TABLES", "REPLICATION SLAVE", "SUPER"})
        EXPECT_NE(grants.find(privilege), std::string::npos) << privilege << "\n" << grants;
    // Grant_priv shows up as WITH GRANT OPTION rather than in the list of privileges.
    EXPECT_NE(grants.find("WITH GRANT OPTION"), std::string::npos) << grants;

    ExecAccountStatement(server_, GlobalPrivilegeStatement(server_, columns, false, "kv1", "localhost"));
    grants = Grants();
    EXPECT_NE(grants.find("GRANT USAGE ON *.*"), std::string::npos) << grants;
    EXPECT_EQ(grants.find("SELECT"), std::string::npos) << grants;
    // After revoking every column, only USAGE is left.
    EXPECT_EQ(grants.find("GRANT OPTION"), std::string::npos) << grants;

    // One column at a time, as a check box of the global group does.
    ExecAccountStatement(server_, GlobalPrivilegeStatement(server_, {"Grant_priv"}, true, "kv1", "localhost"));
    EXPECT_NE(Grants().find("WITH GRANT OPTION"), std::string::npos);
    // GRANT OPTION comes after the other privileges even when its column comes first.
    EXPECT_EQ(GlobalPrivilegeStatement(server_, {"Grant_priv", "Process_priv"}, false, "kv1", "localhost"),
              "REVOKE PROCESS, GRANT OPTION ON *.* FROM 'kv1'@'localhost'");
    // A column that is no privilege gives no statement.
    EXPECT_EQ(GlobalPrivilegeStatement(server_, {"User"}, true, "kv1", "localhost"), "");
}

TEST_F(AccountStatements, AColumnGrantStaysOnItsColumn) {
    ExecAccountStatement(server_, CreateUserStatement(server_, "kv1", "localhost", ""));
    // The grant covers SELECT, INSERT, UPDATE and REFERENCES on column c alone.
    ExecAccountStatement(server_, ColumnGrantStatement(server_, "shop", "t", "c", "kv1", "localhost"));
    const std::string grants = Grants();
    EXPECT_NE(grants.find("GRANT SELECT (`c`), INSERT (`c`), UPDATE (`c`), REFERENCES (`c`) ON `shop`.`t`"),
              std::string::npos)
        << grants;
    EXPECT_EQ(grants.find("GRANT SELECT ON `shop`.`t`"), std::string::npos) << grants;
    std::string out;
    // kv1 can read c but not d.
    EXPECT_EQ(LoginAsKv1("", "select c from shop.t", &out), 0) << out;
    EXPECT_NE(LoginAsKv1("", "select d from shop.t", &out), 0) << out;
}

TEST_F(AccountStatements, DropUserRemovesTheAccount) {
    ExecAccountStatement(server_, CreateUserStatement(server_, "kv1", "localhost", ""));
    ExecAccountStatement(server_, DropUserStatement(server_, "kv1", "localhost"));
    // The account is gone, and the general log holds a DROP USER for it: a count with a nonzero
    // digit.
    EXPECT_NE(Sql("select count(*) from mysql.user where User = 'kv1'").find('0'), std::string::npos);
    EXPECT_NE(Sql("select count(*) from mysql.general_log where argument like 'DROP USER \\'kv1\\'%'")
                  .find_first_of("123456789"),
              std::string::npos);
}

}  // namespace
