// Name quoting through a server, the Unicode text of fields, elapsed-time text and the
// text joiners, against the fixture's server.
#include <gtest/gtest.h>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "model/AdmHelpers.h"
#include "model/ProgramSettings.h"
#include "platform/DateTime.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

// Tests name quoting through ServerQuoteName, ServerQuoteNameList and TMySQLServer::QuoteName, the
// text that FieldAsWideString gives for dataset fields, and TimeToSecondsText. The Quoting fixture
// builds one database on the main test server once per suite. Each test then gets its own
// TMySQLServer, configured for that database and marked connected, with KeywordList reset to the
// default reserved words. The quoting tests show that a server's reserved-word list is filled from
// the program's list on first use and kept afterwards.
const char* kDb = "kvt_model_quoting";

class Quoting : public ::testing::Test {
protected:
    // Runs once for the whole suite. It drops and recreates the database so the memos rows are
    // exactly these, with the text column holding empty text, plain text and raw bytes written as
    // hex literals.
    static void SetUpTestSuite() {
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb + "; create database " + kDb + " character set utf8mb4");
        kvtest::ClientSql(addr_, R"(
            create table memos (id int primary key, tx text, vc varchar(20), n int);
            insert into memos values (1, '', 'abc', 7), (2, 'x', NULL, NULL), (3, x'01', NULL, NULL),
                                     (4, x'0161', NULL, NULL), (5, x'6772c3bcc39f', NULL, NULL);
        )", kDb);
    }
    void SetUp() override {
        // Reset for each test so every test starts from the default program keyword list.
        KeywordList = DefaultReservedWords();
        kvtest::Configure(server_, addr_, kDb);
        server_.SetConnected(true);
    }
    // Static so SetUpTestSuite can fill it before any instance exists; each test's server is
    // configured from it.
    static kvtest::ServerAddress addr_;
    TMySQLServer server_;
};
kvtest::ServerAddress Quoting::addr_;

TEST_F(Quoting, ServerQuoteNameTakesTheProgramsReservedWords) {
    // Without a server, names come back unchanged, even reserved words or names with spaces.
    EXPECT_EQ(ServerQuoteName(nullptr, "select"), "select");
    EXPECT_EQ(ServerQuoteName(nullptr, "a b"), "a b");

    // A freshly configured server holds no reserved-word list, so QuoteName quotes only the words
    // the server itself reserves.
    ASSERT_EQ(server_.ReservedWords().Count(), 0);
    EXPECT_EQ(server_.QuoteName("md"), "md");  // no list yet
    EXPECT_EQ(server_.QuoteName("select"), "`select`");  // reserved by the servers themselves
    struct Case { const char* name; const char* quoted; };
    const Case cases[] = {
        {"orders", "orders"},      {"select", "`select`"},   {"Select", "`Select`"},
        {"order items", "`order items`"}, {"a`b", "`a``b`"}, {"123", "`123`"},
        {"md", "`md`"},            {"x_1", "x_1"},           {"", ""},
    };
    // ServerQuoteName fills the server's list from the program's keywords on first use. Matching
    // ignores case, backticks inside a name are doubled, digit-only names are quoted and an empty
    // name stays empty.
    for (const Case& c : cases) EXPECT_EQ(ServerQuoteName(&server_, c.name), c.quoted) << c.name;
    EXPECT_EQ(server_.ReservedWords().Count(), 339);
    EXPECT_EQ(server_.QuoteName("where"), "`where`");  // the server keeps the list

    // A server with a list of its own keeps it.
    TStringList own;
    own.Add("orders");
    // Once the server has a non-empty list of its own, ServerQuoteName uses it instead of the
    // program's: orders is now quoted and md no longer is.
    server_.SetReservedWords(own);
    EXPECT_EQ(ServerQuoteName(&server_, "orders"), "`orders`");
    EXPECT_EQ(ServerQuoteName(&server_, "md"), "md");
    EXPECT_EQ(ServerQuoteName(&server_, "select"), "`select`");  // the servers' own words always
    EXPECT_EQ(server_.ReservedWords().Count(), 1);
}

TEST_F(Quoting, QuotedNamesWorkOnTheServer) {
    const std::string name = "we`ird name";
    const std::string q = ServerQuoteName(&server_, name);
    // A round trip on the server: the quoted name and a column named select must both be accepted,
    // and the table is listed under the unquoted name.
    ASSERT_TRUE(server_.ExecSQL("drop table if exists " + q));
    ASSERT_TRUE(server_.ExecSQL("create table " + q + " (" + ServerQuoteName(&server_, "select") + " int)"));
    TStringList tables;
    server_.GetTableNames(kDb, tables);
    EXPECT_GE(tables.IndexOf(name), 0);
    ASSERT_TRUE(server_.ExecSQL("drop table " + q));
}

TEST_F(Quoting, ServerQuoteNameList) {
    EXPECT_EQ(ServerQuoteNameList(nullptr, "a\r\nselect"), "a\r\nselect");
    EXPECT_EQ(ServerQuoteNameList(&server_, ""), "");
    // Lines split on CR, LF or CRLF, and each name is quoted. The result is joined with commas
    // after one leading space, and a trailing break adds no empty entry.
    EXPECT_EQ(ServerQuoteNameList(&server_, "a\r\nb"), " a,b");
    EXPECT_EQ(ServerQuoteNameList(&server_, "a\nselect\rmy table\r\n"), " a,`select`,`my table`");
    EXPECT_EQ(ServerQuoteNameList(&server_, "a\r\nb\r\n"), ServerQuoteNameList(&server_, "a\r\nb"));
}

TEST_F(Quoting, FieldAsWideString) {
    TMySQLDataset ds;
    ds.SetServer(&server_);
    ds.SQL().SetText("select tx, vc, n from memos order by id");
    ds.Open();
    TField* tx = ds.FieldByName("tx");
    // tx is a text column and is read as a memo field; vc and n are checked on the first row only.
    ASSERT_EQ(tx->DataType(), TFieldType::ftMemo);
    EXPECT_EQ(FieldAsWideString(*ds.FieldByName("vc")), "abc");
    EXPECT_EQ(FieldAsWideString(*ds.FieldByName("n")), "7");
    const QString expected[] = {"", "x", "", QString::fromLatin1("\x01" "a"), QString::fromUtf8("gr\xc3\xbc\xc3\x9f")};
    // There is one expected entry per row, in id order, and Next advances after each check.
    for (const QString& want : expected) {
        EXPECT_EQ(FieldAsWideString(*tx).toStdString(), want.toStdString()) << ds.RecNo();
        ds.Next();
    }
}

TEST(TimeText, SecondsAndMilliseconds) {
    struct Case { TDateTime time; const char* text; };
    const Case cases[] = {
        {0, "0.000"},
        {EncodeTime(1, 2, 3, 4), "3723.004"},
        {EncodeTime(0, 0, 59, 999), "59.999"},
        {EncodeTime(23, 59, 59, 0), "86399.000"},
        {1 + EncodeTime(1, 0, 0, 0), "3600.000"},  // 25 hours: whole days are not counted
        {EncodeDate(2024, 5, 1) + EncodeTime(0, 0, 1, 500), "1.500"},
    };
    // Only the time-of-day part counts, as whole seconds plus three-digit milliseconds: 1 h 2 min
    // 3 s 4 ms gives 3723.004, and a date part adds nothing.
    for (const Case& c : cases) EXPECT_EQ(TimeToSecondsText(c.time), c.text) << c.text;
}

}  // namespace
