// Generated statements, macros, ExecSQL, cached updates and the filter/master condition
// of TMySQLDataset, checked against a server of its own whose general log records the
// exact statements sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/Exception.h"
#include "tests/support/CutProxy.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

const char* kDb = "kvt_client_dataset_edit";

class DatasetEditTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<kvtest::TempDir>();
        extra_ = std::make_unique<kvtest::ExtraServer>(dir_->File("srv"), "--general-log=1 --log-output=TABLE");
        addr_ = extra_->Address();
    }
    static void TearDownTestSuite() {
        extra_.reset();
        dir_.reset();
    }
    void SetUp() override {
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb + "; create database " + kDb + ";");
        Connect(server_);
        Connect(logServer_);
        ds_.SetServer(&server_);
        log_.SetServer(&logServer_);
        log_.SetMacrosEnabled(false);
    }
    void Connect(TMySQLServer& s, int codepage = 0) {
        kvtest::Configure(s, addr_, kDb);
        s.SetCodepage(codepage);
    }
    void Sql(const std::string& sql) { kvtest::ClientSql(addr_, sql, kDb); }
    // The dataset reads and writes over a connection of code page 1251 from here on.
    void UsePage1251() {
        ds_.Close();
        server_.Close();
        server_.SetCodepage(1251);
        ds_.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
        ds_.SetFixedCodePage(1251);
    }
    void Open(const std::string& table, const std::string& sql = "") {
        ds_.Close();
        ds_.SetTableName(table);
        ds_.SQL().SetText(sql.empty() ? "select * from " + table : sql);
        ds_.Open();
        if (thread_.empty()) thread_ = Value("select connection_id()");
    }
    // One value read over a connection of its own (exact bytes; nullopt for NULL).
    std::optional<std::string> Get(const std::string& sql) {
        log_.Close();
        log_.SQL().SetText(sql);
        log_.Open();
        std::optional<std::string> v;
        if (!log_.IsEmpty()) v = log_.GetFieldText(*log_.Fields()[0]);
        log_.Close();
        return v;
    }
    // A value of the dataset's own connection.
    std::string Value(const std::string& sql) {
        TMySQLDataset d;
        d.SetServer(&server_);
        d.SQL().SetText(sql);
        d.Open();
        return d.Fields()[0]->AsString();
    }
    // Statements the dataset's connection sent since the last call, that start with
    // one of the words (lower case).
    std::vector<std::string> Sent(const std::vector<std::string>& starts = {"insert", "update", "delete", "select", "show"}) {
        std::vector<std::string> out;
        log_.Close();
        log_.SQL().SetText("select argument from mysql.general_log where command_type='Query' and thread_id=" + thread_ +
                           " order by event_time");
        log_.Open();
        int n = 0;
        for (; !log_.Eof(); log_.Next(), ++n) {
            if (n < seen_) continue;
            const std::string s = *log_.GetFieldText(*log_.Fields()[0]);
            for (const std::string& w : starts)
                if (s.rfind(w, 0) == 0) out.push_back(s);
        }
        seen_ = n;
        log_.Close();
        return out;
    }
    void Forget() { Sent(); }

    static std::unique_ptr<kvtest::TempDir> dir_;
    static std::unique_ptr<kvtest::ExtraServer> extra_;
    static kvtest::ServerAddress addr_;
    TMySQLServer server_, logServer_;
    TMySQLDataset ds_, log_;
    std::string thread_;
    int seen_ = 0;
};
std::unique_ptr<kvtest::TempDir> DatasetEditTest::dir_;
std::unique_ptr<kvtest::ExtraServer> DatasetEditTest::extra_;
kvtest::ServerAddress DatasetEditTest::addr_;

TEST_F(DatasetEditTest, UpdateAndDeleteByKeyOrByEveryOldValue) {
    Sql("create table t (id int primary key, name varchar(20));"
        "insert into t values (4, 'z'), (5, 'a');"
        "create table nk (a int, c varchar(10), tx text, bl blob);"
        "insert into nk values (1, NULL, 'x', ''), (1, NULL, 'x', '');");
    Open("t");
    ds_.Next();
    Forget();
    ds_.Edit();
    ds_.FieldByName("name")->SetAsString("b");
    ds_.Post();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"update t set name='b' where (id='5')"}));
    EXPECT_EQ(Get("select name from t where id=5"), "b");

    // Nothing changed: nothing is sent, the post succeeds.
    ds_.Edit();
    ds_.FieldByName("name")->SetAsString("b");
    ds_.Cancel();
    ds_.Edit();
    ds_.Post();
    EXPECT_TRUE(Sent().empty());

    ds_.Delete();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"delete from t where (id='5')"}));
    EXPECT_EQ(ds_.RecordCount(), 1);
    EXPECT_EQ(Get("select count(*) from t"), "1");

    // Two equal rows without a key: the condition lists every old value and one row
    // changes.
    Open("nk");
    Forget();
    ds_.Edit();
    ds_.FieldByName("a")->SetAsInteger(2);
    ds_.Post();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"update nk set a='2' where (a='1') AND (isnull(c)) AND "
                                                "(tx=concat(_utf8mb4 0x78)) AND (bl=concat('')) LIMIT 1"}));
    EXPECT_EQ(Get("select group_concat(a order by a) from nk"), "1,2");
    ds_.Delete();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"delete from nk where (a='2') AND (isnull(c)) AND "
                                                "(tx=concat(_utf8mb4 0x78)) AND (bl=concat('')) LIMIT 1"}));
    EXPECT_EQ(Get("select group_concat(a) from nk"), "1");
}

TEST_F(DatasetEditTest, NamesReservedByTodaysServersAreQuotedWithoutAList) {
    ASSERT_EQ(server_.ReservedWords().Count(), 0);
    Sql("create table `condition` (`when` int primary key, `range` varchar(10), `window` int);"
        "insert into `condition` values (1, 'a', 10), (2, 'b', 20);");
    Open("condition", "select * from `condition` order by `when`");
    ds_.Edit();
    ds_.FieldByName("range")->SetAsString("c");
    ds_.Post();
    ds_.Append();
    ds_.FieldByName("when")->SetAsInteger(3);
    ds_.FieldByName("range")->SetAsString("d");
    ds_.FieldByName("window")->SetAsInteger(30);
    ds_.Post();
    ds_.First();
    ds_.Next();
    ds_.Delete();
    EXPECT_EQ(Get("select group_concat(`when`, `range`, `window` order by `when`) from `condition`"), "1c10,3d30");
}

// An UPDATE or DELETE that finds no row raises, and the server and the cache stay as
// they were: the row went away meanwhile, or the result's columns cannot name the row (a
// join whose key columns share a name). A keyless row with a FLOAT column is found by the
// text the server sent for it.
TEST_F(DatasetEditTest, WriteBackThatFindsNoRowRaises) {
    Sql("create table gone (id int primary key, v varchar(5)); insert into gone values (1, 'a'), (2, 'b');"
        "create table fl (f float, v varchar(5)); insert into fl values (0.1, 'a'), (0.2, 'b');"
        "create table ja (id int primary key, v int); insert into ja values (1, 10), (2, 20);"
        "create table jb (id int primary key, w int); insert into jb values (1, 100), (2, 200);");
    struct Case {
        const char* table;  // the dataset's table name
        const char* select;
        const char* meanwhile;  // run by another connection after the open
        const char* check;      // the server's state, the same before and after
    };
    const Case cases[] = {
        {"gone", "select * from gone order by id", "delete from gone where id = 1",
         "select group_concat(id, v order by id) from gone"},
        {"ja", "select ja.id, ja.v, jb.id, jb.w from ja join jb on jb.id = ja.id order by ja.id", "",
         "select group_concat(id, v order by id) from ja"},
        {"", "select ja.id, ja.v, jb.id, jb.w from ja join jb on jb.id = ja.id order by ja.id", "",
         "select group_concat(id, v order by id) from ja"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        Open(c.table, c.select);
        if (*c.meanwhile) Sql(c.meanwhile);
        const auto before = Get(c.check);
        TField* v = ds_.FieldByName(ds_.FindField("ja.v") ? "ja.v" : "v");
        const std::string old = v->AsString();
        ds_.Edit();
        v->SetAsString("9");
        EXPECT_THROW(ds_.Post(), EDatabaseError);
        EXPECT_EQ(ds_.State(), TDataSetState::dsEdit);  // the edit is kept to be mended or cancelled
        ds_.Cancel();
        EXPECT_EQ(v->AsString(), old);
        EXPECT_THROW(ds_.Delete(), EDatabaseError);
        EXPECT_EQ(ds_.RecordCount(), 2);
        EXPECT_EQ(v->AsString(), old);
        EXPECT_EQ(Get(c.check), before);
    }
    Open("fl", "select * from fl order by v");
    ds_.Edit();
    ds_.FieldByName("v")->SetAsString("c");
    ds_.Post();
    EXPECT_EQ(Get("select group_concat(f, v order by v) from fl"), "0.2b,0.1c");
    ds_.Delete();
    EXPECT_EQ(Get("select group_concat(f, v order by v) from fl"), "0.2b");

    // Writing back the values the row already holds still finds it.
    Open("gone", "select * from gone");
    ds_.Edit();
    ds_.FieldByName("v")->SetAsString("b");
    ds_.Post();
    EXPECT_EQ(ds_.RowsAffected(), "1");

    // Cached updates find out when they are applied; the failing statement stays queued.
    Sql("delete from gone");
    ds_.SetCachedUpdates(true);
    ds_.Edit();
    ds_.FieldByName("v")->SetAsString("c");
    ds_.Post();
    EXPECT_THROW(ds_.ApplyUpdates(), EDatabaseError);
    EXPECT_EQ(ds_.UpdateQueue().Count(), 1);
    Sql("insert into gone values (2, 'b')");
    ds_.SetCachedUpdates(false);  // applies the queue
    EXPECT_EQ(Get("select v from gone"), "c");
}

// A statement on the dataset's connection while its result is still being read keeps
// every row reachable.
TEST_F(DatasetEditTest, EditingAPartlyReadResultKeepsEveryRow) {
    enum Op { Edit, Append, Delete };
    struct Case {
        TMySQLResultOptions type;
        Op op;
        int count;
    };
    const Case cases[] = {
        {TMySQLResultOptions::rtIncremental, Edit, 500},   {TMySQLResultOptions::rtIncremental, Append, 501},
        {TMySQLResultOptions::rtIncremental, Delete, 499}, {TMySQLResultOptions::rtDynamic, Edit, 500},
        {TMySQLResultOptions::rtDynamic, Append, 501},     {TMySQLResultOptions::rtDynamic, Delete, 499},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type) * 10 + c.op);
        Sql("drop table if exists big; create table big (id int primary key, v int);"
            "insert into big select seq, seq from seq_1_to_500;");
        ds_.Close();
        ds_.SetShareConnection(false);
        ds_.SetResultType(c.type);
        Open("big", "select * from big order by id");
        if (c.type == TMySQLResultOptions::rtDynamic) ds_.SetRecNo(0);
        else ds_.MoveBy(9);
        ASSERT_FALSE(ds_.AllRowsFetched());
        switch (c.op) {
        case Edit:
            ds_.Edit();
            ds_.FieldByName("v")->SetAsInteger(-1);
            ds_.Post();
            break;
        case Append:
            ds_.Append();
            ds_.FieldByName("id")->SetAsInteger(1000);
            ds_.Post();
            break;
        case Delete:
            ds_.Delete();
            break;
        }
        ds_.Last();
        EXPECT_EQ(ds_.RecordCount(), c.count);
        EXPECT_EQ(Get("select count(*) from big"), std::to_string(c.count));
        ds_.Close();
        ds_.SetShareConnection(true);
    }
}

// BIT(64) is unsigned: values at and above 2^63 are read and written whole.
TEST_F(DatasetEditTest, Bit64RoundTrips) {
    Sql("create table b64 (id int primary key, b bit(64), n varchar(3));"
        "insert into b64 values (1, 0xFFFFFFFFFFFFFFFF, 'a'), (2, 0x8000000000000001, 'b');");
    Open("b64", "select * from b64 order by id");
    for (const char* text : {"18446744073709551615", "9223372036854775809"}) {
        EXPECT_EQ(ds_.FieldByName("b")->AsString(), text);
        ds_.Edit();
        ds_.FieldByName("b")->SetAsString(ds_.FieldByName("b")->AsString());
        ds_.FieldByName("n")->SetAsString("z");
        ds_.Post();
        ds_.Next();
    }
    ds_.Append();
    ds_.FieldByName("id")->SetAsInteger(3);
    ds_.FieldByName("b")->SetAsString("9223372036854775809");
    ds_.Post();
    EXPECT_EQ(Get("select group_concat(hex(b) order by id) from b64"), "FFFFFFFFFFFFFFFF,8000000000000001,8000000000000001");
    ds_.Edit();
    EXPECT_THROW(ds_.FieldByName("b")->SetAsString("18446744073709551616"), EAbort);  // 2^64
    ds_.Cancel();
}

TEST_F(DatasetEditTest, PartOfACompositeKeyFallsBackToEveryValue) {
    Sql("create table ck (a int, b int, v varchar(5), primary key (a, b));"
        "insert into ck values (1, 1, 'p'), (1, 2, 'q');");
    Open("ck", "select a, v from ck order by b");
    Forget();
    ds_.Edit();
    ds_.FieldByName("v")->SetAsString("r");
    ds_.Post();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"update ck set v='r' where (a='1') AND (v='p') LIMIT 1"}));
    EXPECT_EQ(Get("select group_concat(v order by b) from ck"), "r,q");
}

TEST_F(DatasetEditTest, InsertLeavesAutoIncrementAndExpressionDefaultsToTheServer) {
    EXPECT_NE(Get("select @@sql_mode")->find("STRICT_TRANS_TABLES"), std::string::npos);
    Sql("create table ai (id int auto_increment primary key, name varchar(10) default 'dflt', "
        "ts timestamp not null default current_timestamp(), n int default (1 + 1), u varchar(36) default uuid(), "
        "note varchar(10));"
        "insert into ai (id, name) values (41, 'old');");
    Open("ai");
    Forget();
    ds_.Append();
    ds_.FieldByName("note")->SetAsString("x");
    ds_.Post();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"insert into ai set id=NULL,name='dflt',note='x'"}));
    EXPECT_EQ(ds_.LastInsertId(), "42");
    EXPECT_EQ(ds_.FieldByName("id")->AsInteger(), 42);
    EXPECT_EQ(ds_.FieldByName("note")->AsString(), "x");
    EXPECT_EQ(ds_.RecordCount(), 2);
    EXPECT_EQ(Get("select concat(name, ',', n, ',', length(u), ',', ts > '2000-01-01') from ai where id=42"),
              "dflt,2,36,1");

    // A default the user sets is sent.
    ds_.Append();
    ds_.FieldByName("n")->SetAsInteger(7);
    ds_.FieldByName("id")->SetAsInteger(100);
    ds_.Post();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"insert into ai set id='100',name='dflt',n='7'"}));
    EXPECT_EQ(ds_.FieldByName("id")->AsInteger(), 100);
    EXPECT_EQ(Get("select n from ai where id=100"), "7");
}

TEST_F(DatasetEditTest, NewRecordMarksKeyColumnsByWholeName) {
    // Columns whose names are parts of the key's name are not keys.
    Sql("create table wk (id int primary key, d varchar(5), i int, ii int, note varchar(5), key (ii));");
    Open("wk");
    ds_.SetFieldName("note2");
    ds_.Append();
    for (int c = 0; c < 5; ++c) EXPECT_EQ(ds_.FieldInfo(c)->Modified, c == 0) << ds_.FieldInfo(c)->Name;
    ds_.FieldByName("id")->SetAsInteger(1);
    Forget();
    ds_.Post();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"insert into wk set id='1'"}));
    EXPECT_EQ(Get("select concat_ws(',', id, d is null, i is null, note is null) from wk"), "1,1,1,1");
    ds_.SetFieldName("NOTE");
    ds_.Append();
    EXPECT_TRUE(ds_.FieldInfo(4)->Modified);
    ds_.Cancel();
    ds_.SetFieldName("");
    EXPECT_TRUE(ds_.GetIsIndexField(*ds_.FieldByName("ii")));
    EXPECT_FALSE(ds_.GetIsIndexField(*ds_.FieldByName("i")));
}

TEST_F(DatasetEditTest, EmptyAndNullTextAndTagAndFunctionWrap) {
    Sql("create table bt (id int primary key, tx text, pw varchar(64));"
        "insert into bt values (1, 'a', NULL), (2, 'b', NULL);");
    Open("bt");
    // The grid's "Set to Empty String" and "Set to NULL".
    ds_.Edit();
    ds_.SetBlobData(*ds_.FieldByName("tx"), ds_.GetActiveRecBuf(), std::string(1, '\x01'));
    ds_.Post();
    ds_.Next();
    ds_.Edit();
    ds_.SetBlobData(*ds_.FieldByName("tx"), ds_.GetActiveRecBuf(), "");
    ds_.Post();
    EXPECT_EQ(Get("select group_concat(concat_ws(',', tx is null, ifnull(length(tx), 'NULL')) order by id separator ';') "
                  "from bt"),
              "0,0;1,NULL");

    // Tag 9 writes NULL once; a default expression wraps the next value once.
    Forget();
    ds_.First();
    ds_.Edit();
    TField* pw = ds_.FieldByName("pw");
    pw->SetAsString("abc");
    pw->SetDefaultExpression("sha1");
    ds_.Post();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"update bt set pw=sha1('abc') where (id='1')"}));
    EXPECT_TRUE(pw->DefaultExpression().isEmpty());
    EXPECT_EQ(Get("select pw from bt where id=1"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    ds_.Edit();
    pw->SetAsString("abc");
    pw->SetTag(9);
    ds_.Post();
    EXPECT_EQ(pw->Tag(), 0);
    EXPECT_EQ(Get("select pw from bt where id=1"), std::nullopt);
}

TEST_F(DatasetEditTest, AwkwardValuesRoundTripUnderCodePages) {
    const std::string utf8 = std::string("O'Br\\ien \"q\" ") + '\0' + " \xC3\x9C \xD0\x96\xD1\x83\xD0\xBA %_";
    const std::string cp1251 = std::string("O'Br\\ien \"q\" ") + '\0' + " \xC6\xF3\xEA %_";  // Жук
    struct Case {
        int codepage;
        std::string value;  // bytes in the connection's code page
    } cases[] = {{0, utf8}, {1251, cp1251}};
    Sql("create table rt (id int primary key, v varchar(60), tx text) character set utf8mb4;"
        "insert into rt values (1, 'a', 'a');");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codepage);
        // The last case's value, which this page may not show, is not edited over.
        Sql("update rt set id=1, v='a', tx='a'");
        ds_.Close();
        server_.Close();
        server_.SetCodepage(c.codepage);
        Open("rt");
        ds_.Edit();
        ds_.FieldByName("v")->SetAsString(c.value);
        ds_.SetBlobValue(*ds_.FieldByName("tx"), ds_.GetActiveRecBuf(), c.value);
        ds_.Post();
        Open("rt");
        EXPECT_EQ(ds_.FieldByName("v")->AsString(), c.value);
        EXPECT_EQ(ds_.GetFieldText(*ds_.FieldByName("tx")), c.value);
        // The server holds the text itself, not the code page's bytes.
        const std::string expect = c.codepage == 0 ? utf8 : std::string("O'Br\\ien \"q\" ") + '\0' + " \xD0\x96\xD1\x83\xD0\xBA %_";
        EXPECT_EQ(Get("select v from rt"), expect);
        EXPECT_EQ(Get("select tx from rt"), expect);
        // The old values find the row again.
        const std::string update = ds_.SQLUpdate().Text();
        ds_.SetSQLUpdate("update rt set id=[id] where [$OLD$FIELDS&VALUES]");
        ds_.Edit();
        ds_.FieldByName("id")->SetAsInteger(2);
        ds_.Post();
        EXPECT_EQ(ds_.RowsAffected(), "1");
        ds_.SetSQLUpdate(update);
        ds_.Edit();
        ds_.FieldByName("id")->SetAsInteger(1);
        ds_.Post();
        EXPECT_EQ(ds_.RowsAffected(), "1");
    }
    server_.Close();
    server_.SetCodepage(0);
}

TEST_F(DatasetEditTest, CharacterTheCodePageCannotHoldIsRefused) {
    Sql("create table lt (id int primary key, v varchar(20), tx text) character set utf8mb4;"
        "insert into lt values (1, 'a', 'a');");
    ds_.Close();
    server_.Close();
    server_.SetCodepage(1252);
    Open("lt");
    ds_.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
    ds_.SetFixedCodePage(1252);
    ds_.ApplyFieldEncoding();
    // Characters of the page go through; "ő" and "Ж" have no byte in it.
    ds_.Edit();
    ds_.FieldByName("v")->SetText(QStringLiteral("caf\u00e9 \u20ac"));
    ds_.FieldByName("tx")->SetText(QStringLiteral("\u00fc\u00df"));
    ds_.Post();
    EXPECT_EQ(Get("select concat(v, '|', tx) from lt"), "caf\xC3\xA9 \xE2\x82\xAC|\xC3\xBC\xC3\x9F");
    for (const char* column : {"v", "tx"}) {
        SCOPED_TRACE(column);
        for (const QString& text : {QStringLiteral("Gr\u00fc\u0151e"), QStringLiteral("\u0416")}) {
            ds_.Edit();
            try {
                ds_.FieldByName(column)->SetText(text);
                FAIL() << "no error";
            } catch (const EConvertError& e) {
                EXPECT_NE(std::string(e.what()).find(std::string("column '") + column + "'"), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("code page 1252"), std::string::npos) << e.what();
            }
            ds_.Post();
        }
    }
    ds_.Close();
    EXPECT_EQ(Get("select concat(v, '|', tx) from lt"), "caf\xC3\xA9 \xE2\x82\xAC|\xC3\xBC\xC3\x9F");
    server_.Close();
    server_.SetCodepage(0);
    ds_.SetEncodingMode(TTntStringFieldEncodingMode::emNone);
    ds_.SetFixedCodePage(0);
}

// Over code page 1251 the server sends "日本語" as "???": a value edited from what is shown
// would store the "?". The field's text and the post refuse it, naming the characters, and
// send nothing; the Cyrillic value beside it edits as before, without a question to the
// server, and a real "?" edits after one. A row the server cannot find again to tell is
// refused too.
TEST_F(DatasetEditTest, ValueThePageCannotShowIsNotWrittenBack) {
    Sql("create table u (id int primary key, name varchar(40), tx text) character set utf8mb4;"
        "insert into u values (5, '日本語 not in cp1251', 'a'), (6, 'Жук', 'real ?'), (7, 'x', '語?');"
        "create table nk (name varchar(20)) character set utf8mb4; insert into nk values ('語 ?');");
    UsePage1251();
    Open("u", "select * from u order by id");
    ASSERT_EQ(ds_.FieldByName("name")->Text(), QStringLiteral("??? not in cp1251"));
    Forget();
    const auto refused = [](const std::function<void()>& write, const char* what) {
        try {
            write();
            ADD_FAILURE() << "written";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
        }
    };
    const char* const lost = "The value of column 'name' holds characters that code page 1251 cannot show: "
                             "\xE6\x97\xA5 (U+65E5), \xE6\x9C\xAC (U+672C), \xE8\xAA\x9E (U+8A9E).";
    ds_.Edit();
    refused([&] { ds_.FieldByName("name")->SetText(QStringLiteral("??? not in cp1251X")); }, lost);
    // Bytes set without the field's text reach the post, which refuses them.
    ds_.FieldByName("name")->SetAsString("??? not in cp1251X");
    refused([&] { ds_.Post(); }, lost);
    ds_.FieldByName("name")->Clear();
    refused([&] { ds_.Post(); }, lost);
    ds_.Cancel();
    EXPECT_EQ(Sent({"update", "select"}).size(), 1u);  // the one question, no update
    EXPECT_EQ(Get("select name from u where id=5"), "日本語 not in cp1251");
    // Editing another column of the row writes that column alone.
    ds_.Edit();
    ds_.FieldByName("tx")->SetText(QStringLiteral("b"));
    ds_.Post();
    EXPECT_EQ(Sent({"update", "select"}), (std::vector<std::string>{"update u set tx=_cp1251 0x62 where (id='5')"}));

    ds_.Next();
    ds_.Edit();
    ds_.FieldByName("name")->SetText(QStringLiteral("Жук X"));
    ds_.Post();
    EXPECT_EQ(Sent({"select"}).size(), 0u);
    ds_.Edit();
    ds_.FieldByName("tx")->SetText(QStringLiteral("real ? X"));
    ds_.Post();
    EXPECT_EQ(Sent({"select"}).size(), 1u);
    EXPECT_EQ(Get("select concat(name, '|', tx) from u where id=6"), "Жук X|real ? X");

    ds_.Next();
    ds_.Edit();
    refused([&] { ds_.FieldByName("tx")->SetText(QStringLiteral("??")); }, "column 'tx'");
    ds_.Cancel();
    EXPECT_EQ(Get("select tx from u where id=7"), "語?");

    // A row without a key is found as it reads, not by its "?".
    Open("nk");
    ds_.Edit();
    refused([&] { ds_.FieldByName("name")->SetText(QStringLiteral("? ? X")); },
            "The value of column 'name' holds characters that code page 1251 cannot show: \xE8\xAA\x9E (U+8A9E).");
    ds_.Cancel();
    EXPECT_EQ(Get("select name from nk"), "語 ?");
}

// Over code page 1251 the server sends 日本 as "??", as it sends a real "??". A row is
// changed or deleted by the values shown only where they find that row alone: beside a
// lookalike, or by a key the page cannot show, the statement would change another row or
// none, so it is refused and nothing is sent. A row whose values read with "?" costs one
// question; a Cyrillic key none.
TEST_F(DatasetEditTest, ARowFoundByValuesThePageCannotShowIsNotChangedBlind) {
    Sql("create table lk (a varchar(10), b int) character set utf8mb4;"
        "insert into lk values ('日本', 1), ('\?\?', 1);"
        "create table pk (id varchar(10) primary key, v int) character set utf8mb4;"
        "insert into pk values ('日本', 1), ('\?\?', 2), ('Жук', 3);"
        "create table pn (id varchar(10) primary key, v int) character set utf8mb4;"
        "insert into pn values ('日本', 1);"
        // The question mark of this collation is equal to the fullwidth one, which the
        // page shows as "?" too.
        "create table uc (a varchar(10), b int) character set utf8mb4 collate utf8mb4_unicode_ci;"
        "insert into uc values (_utf8mb4 0xEFBC9FEFBC9F, 1), ('\?\?', 1);"
        "create table en (e enum('日本', '\?\?'), b int) character set utf8mb4;"
        "insert into en values ('日本', 1), ('\?\?', 1);");
    UsePage1251();
    const auto tables = [&] {
        return *Get("select concat((select group_concat(hex(a), b order by hex(a)) from lk), '|',"
                    " (select group_concat(hex(id), v order by hex(id)) from pk), '|',"
                    " (select group_concat(hex(id), v) from pn), '|',"
                    " (select group_concat(hex(a), b order by hex(a)) from uc), '|',"
                    " (select group_concat(hex(e), b order by hex(e)) from en))");
    };
    const std::string before = tables();
    const std::string lookalike = "The row cannot be told apart on the server by the values shown: the value of column "
                                  "'%' reads with \"?\", which may stand for characters that code page 1251 cannot "
                                  "show, and another row of the table reads the same. Nothing was changed.";
    const std::string notFound = "The row cannot be found on the server by the values shown: the value of column '%' "
                                 "reads with \"?\" in place of characters that code page 1251 cannot show. Nothing "
                                 "was changed.";
    const auto named = [](std::string text, const char* column) { return text.replace(text.find('%'), 1, column); };
    struct Case {
        const char* table;
        const char* select;  // the row meant first
        const char* edited;  // the column edited
        std::string refusal;
    };
    const Case cases[] = {
        // 日本 beside a real "??": "where a='??' and b=1 limit 1" would change the other.
        {"lk", "select * from lk order by hex(a) desc", "b", named(lookalike, "a")},
        // The real "??" cannot be told from it either.
        {"lk", "select * from lk order by hex(a)", "b", named(lookalike, "a")},
        // A key the page cannot show: "where id='??'" finds the row whose key is "??",
        // or none.
        {"pk", "select * from pk order by hex(id) desc", "v", named(lookalike, "id")},
        {"pn", "select * from pn", "v", named(notFound, "id")},
        {"uc", "select * from uc order by hex(a) desc", "b", named(lookalike, "a")},
        {"en", "select * from en order by hex(e) desc", "b", named(lookalike, "e")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        Open(c.table, c.select);
        const std::int64_t rows = ds_.RecordCount();
        const QString old = ds_.FieldByName(c.edited)->Text();
        Forget();
        ds_.Edit();
        ds_.FieldByName(c.edited)->SetText(QStringLiteral("9"));
        try {
            ds_.Post();
            ADD_FAILURE() << "posted";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.what(), c.refusal);
        }
        EXPECT_EQ(ds_.State(), TDataSetState::dsEdit);
        ds_.Cancel();
        try {
            ds_.Delete();
            ADD_FAILURE() << "deleted";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.what(), c.refusal);
        }
        EXPECT_EQ(ds_.RecordCount(), rows);
        EXPECT_EQ(ds_.FieldByName(c.edited)->Text(), old);
        EXPECT_EQ(Sent({"update", "delete"}).size(), 0u);
        EXPECT_EQ(tables(), before);
    }

    // The page check finds its row as shown: 日本 is not taken for the real "??" beside it.
    Open("lk", "select * from lk order by hex(a) desc");
    ds_.Edit();
    try {
        ds_.FieldByName("a")->SetText(QStringLiteral("??X"));
        ADD_FAILURE() << "taken";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("The value of column 'a' holds characters that code page 1251 cannot show: "
                                             "\xE6\x97\xA5 (U+65E5), \xE6\x9C\xAC (U+672C)."),
                  std::string::npos)
            << e.what();
    }
    ds_.Cancel();
    EXPECT_EQ(tables(), before);

    // A Cyrillic key is found as before, with no question.
    Open("pk", "select * from pk order by hex(id)");
    ds_.Next();
    ASSERT_EQ(ds_.FieldByName("id")->Text(), QStringLiteral("Жук"));
    Forget();
    ds_.Edit();
    ds_.FieldByName("v")->SetText(QStringLiteral("30"));
    ds_.Post();
    EXPECT_EQ(Sent({"update", "select"}).size(), 1u);
    EXPECT_EQ(Get("select v from pk where id='Жук'"), "30");

    // Without its lookalike a real "??" is found by it, and a fullwidth "？？" alone by
    // the "??" its collation takes as equal.
    Sql("delete from lk where a<>'\?\?'; delete from uc where hex(a)='3F3F';");
    for (const char* table : {"lk", "uc"}) {
        SCOPED_TRACE(table);
        Open(table);
        Forget();
        ds_.Edit();
        ds_.FieldByName("b")->SetText(QStringLiteral("9"));
        ds_.Post();
        EXPECT_EQ(Sent({"update"}).size(), 1u);
        EXPECT_EQ(Get(std::string("select b from ") + table), "9");
        ds_.Delete();
        EXPECT_EQ(Get(std::string("select count(*) from ") + table), "0");
    }
}

// A delete cut on its way is looked up before it is sent again. A key that is empty finds
// no row, so the look-up counts rows by every value, where 日本 reads "??": it would count
// none and call the row gone, and the row would stay. It asks instead.
TEST_F(DatasetEditTest, LookUpByValuesThePageCannotShowAsksRatherThanGuesses) {
    Sql("create table ek (id varchar(5) primary key, name varchar(10)) character set utf8mb4;"
        "insert into ek values ('', '日本');");
    kvtest::CutProxy proxy(addr_);
    TMySQLServer server;
    kvtest::Configure(server, proxy.Address(), kDb);
    server.SetCodepage(1251);
    TMySQLDataset ds;
    ds.SetServer(&server);
    ds.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
    ds.SetFixedCodePage(1251);
    ds.SetRelinkLostConnection(true);
    ds.SetTableName("ek");
    ds.SQL().SetText("select * from ek");
    ds.Open();
    kvtest::MessageBoxes boxes;
    proxy.CutAt([](const std::string& statement) { return statement.rfind("delete", 0) == 0; });
    EXPECT_THROW(ds.Delete(), EDatabaseError);
    ASSERT_TRUE(proxy.Cut());
    ASSERT_TRUE(ds.OutcomeUnknown());
    ds.Delete();  // Yes: sent again
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Whether the server carried out the last deletion of the row before the connection to it "
                              "was closed cannot be told: 1 row(s) equal to it are in the table now.\n\nSend it again?");
    EXPECT_EQ(Get("select count(*) from ek"), "0");
    EXPECT_EQ(ds.RecordCount(), 0);
}

// A dataset of table through a relay that can cut its link, made again after a cut as the
// table window's is; sql is its statement (the whole table when empty).
struct CutTable {
    CutTable(const kvtest::ServerAddress& addr, const std::string& db, const std::string& table,
             const std::string& sql = "")
        : proxy(addr) {
        kvtest::Configure(server, proxy.Address(), db);
        ds.SetServer(&server);
        ds.SetRelinkLostConnection(true);
        ds.SetTableName(table);
        ds.SQL().SetText(sql.empty() ? "select * from " + table : sql);
        ds.Open();
    }
    // Posts with the reply to its statement (one that starts with word) lost; or, not
    // carried, with the link cut before the server got it.
    void PostCut(const std::string& word, bool carried = true) {
        const auto at = [word](const std::string& statement) { return statement.rfind(word, 0) == 0; };
        if (carried) proxy.CutReplyTo(at);
        else proxy.CutAt(at);
        EXPECT_THROW(ds.Post(), EDatabaseError);
        EXPECT_TRUE(proxy.Cut());
        EXPECT_TRUE(ds.OutcomeUnknown());
    }
    // The values of column in the cached rows, in order.
    std::vector<std::string> Cached(const char* column) {
        std::vector<std::string> out;
        for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(column)->AsString());
        return out;
    }
    kvtest::CutProxy proxy;
    TMySQLServer server;
    TMySQLDataset ds;
};

const char* const kInsertCarried =
    "The server had carried out the last insert of the new row before the connection to it was closed: the new row "
    "is on the server. It was not sent again.";
std::string CannotBeTold(const std::string& change, int equal) {
    return "Whether the server carried out the last " + change + " before the connection to it was closed cannot "
           "be told: " + std::to_string(equal) + " row(s) equal to it are in the table now.\n\nSend it again?";
}

// An insert whose reply was lost is looked up before it is sent again. A key of 0 (or a
// text the server takes as 0) in an AUTO_INCREMENT column gets the table's next number
// unless the sql_mode of the session that sent it holds NO_AUTO_VALUE_ON_ZERO: looked up
// by the key typed, the row was "not carried out" and written twice. The rows counted
// without that column tell where the cache held the whole table; elsewhere the user is
// asked, and No sends nothing. Where that session kept 0, the key typed finds the row,
// whatever the session that looks it up keeps.
TEST_F(DatasetEditTest, ACutInsertOfAKeyTheServerNumbersAnewIsNotWrittenTwice) {
    Sql("create table az (id int auto_increment primary key, v varchar(10)); insert into az values (7, 'old');");
    const std::string mode = *Get("select @@global.sql_mode");
    const std::string asked = CannotBeTold("insert of the new row", 1);
    struct Case {
        const char* key;  // nullptr: NULL
        bool whole;
        bool kept, keptAfterwards;  // the server's sql_mode keeps 0 at the open, after it
        std::string box;
    } const cases[] = {
        {"0", true, false, false, kInsertCarried},
        {"0", false, false, false, asked},
        {" 0 ", false, false, false, asked},
        {"", false, false, false, asked},
        {nullptr, true, false, false, kInsertCarried},
        {"0", false, true, false, kInsertCarried},
        {"0", false, false, true, asked},
    };
    const auto setMode = [&](bool kept) {
        Sql("set global sql_mode = '" + mode + (kept ? ",NO_AUTO_VALUE_ON_ZERO" : "") + "'");
    };
    struct Restore {
        std::function<void()> restore;
        ~Restore() { restore(); }
    } const restore{[&] { setMode(false); }};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key ? "'" + std::string(c.key) + "'" : "NULL") + (c.whole ? " whole" : "") +
                     (c.kept ? " kept" : "") + (c.keptAfterwards ? " kept afterwards" : ""));
        Sql("delete from az where id <> 7; alter table az auto_increment = 8;");
        setMode(c.kept);
        CutTable t(addr_, kDb, "az", c.whole ? "" : "select * from az where v <> ''");
        setMode(c.keptAfterwards);
        kvtest::MessageBoxes boxes;
        boxes.answer = [](TMsgBoxRequest&) { return TsDialogs::mrNo; };
        t.ds.Append();
        if (c.key) t.ds.FieldByName("id")->SetAsString(c.key);
        else t.ds.FieldByName("id")->Clear();
        t.ds.FieldByName("v")->SetAsString("new");
        t.PostCut("insert");
        setMode(false);
        const std::string stored = c.kept ? "0" : "8";
        EXPECT_EQ(Get("select group_concat(id) from az where v = 'new'"), stored);
        const bool asks = c.box.find("Send it again?") != std::string::npos;
        if (asks) EXPECT_THROW(t.ds.Post(), EAbort);
        else t.ds.Post();
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], c.box);
        EXPECT_EQ(Get("select group_concat(id) from az where v = 'new'"), stored);
        EXPECT_EQ(t.ds.OutcomeUnknown(), asks);
        if (asks) continue;
        // The new row shows the key the server gave it.
        std::vector<std::string> ids = t.Cached("id"), server{stored, "7"};
        std::sort(ids.begin(), ids.end());
        std::sort(server.begin(), server.end());
        EXPECT_EQ(ids, server);
    }

    // A number out of its column's range, which a session without strict mode stores as
    // the nearest one: no value to count rows by either.
    Sql("create table nk (n tinyint, v varchar(10)); insert into nk values (1, 'old');");
    Sql("set global sql_mode = ''");
    CutTable t(addr_, kDb, "nk");
    kvtest::MessageBoxes boxes;
    t.ds.Append();
    t.ds.FieldByName("n")->SetAsString("300");
    t.ds.FieldByName("v")->SetAsString("new");
    t.PostCut("insert");
    t.ds.Post();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{kInsertCarried});
    EXPECT_EQ(Get("select group_concat(n) from nk where v = 'new'"), "127");
    EXPECT_EQ(t.Cached("n"), (std::vector<std::string>{"1", "127"}));
}

// A DECIMAL(6,2) typed as 2.345 is stored as 2.35. Looked up by the digits typed, a cut
// change the server had carried out was "not carried out" and sent again: a keyless table
// held the row twice, a key refused the retry (1062), an update ran its AFTER UPDATE
// trigger twice. It is looked up by the value the server stores, and told as it is.
TEST_F(DatasetEditTest, ACutChangeOfATypedDecimalIsLookedUpByTheValueStored) {
    Sql("create table runs (n int);");
    const std::string updated = "The server had carried out the last change of the row before the connection to it was "
                                "closed: the change is on the server. It was not sent again.";
    const std::string notCarried = "The server had not carried out the last insert of the new row before the "
                                   "connection to it was closed. It is sent now.";
    struct Case {
        const char* name;
        const char* table;   // created with one row ('1.00', 'old') or (1, '1.00', 'old')
        const char* sql;     // the dataset's statement; empty: the whole table
        bool insert, carried;
        std::string box;
    } const cases[] = {
        {"insert, no key", "d decimal(6,2), v varchar(10)", "", true, true, kInsertCarried},
        {"insert, no key, part of the table", "d decimal(6,2), v varchar(10)", "select * from dt where v <> ''", true,
         true, CannotBeTold("insert of the new row", 1)},
        {"insert, no key, not carried", "d decimal(6,2), v varchar(10)", "", true, false, notCarried},
        {"insert, key", "id int primary key, d decimal(6,2), v varchar(10)", "", true, true, kInsertCarried},
        {"insert, the decimal the key", "d decimal(6,2) primary key, v varchar(10)", "select * from dt where v <> ''",
         true, true, kInsertCarried},
        {"update, key", "id int primary key, d decimal(6,2), v varchar(10)", "", false, true, updated},
        {"update, no key", "d decimal(6,2), v varchar(10)", "", false, true, updated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool keyed = std::string(c.table).rfind("id ", 0) == 0;
        Sql(std::string("drop table if exists dt; delete from runs; create table dt (") + c.table + ");" +
            "insert into dt values (" + (keyed ? "1, " : "") + "'1.00', 'old');" +
            "create trigger dt_au after update on dt for each row insert into runs values (1);");
        CutTable t(addr_, kDb, "dt", c.sql);
        kvtest::MessageBoxes boxes;
        boxes.answer = [](TMsgBoxRequest&) { return TsDialogs::mrNo; };
        if (c.insert) {
            t.ds.Append();
            if (keyed) t.ds.FieldByName("id")->SetAsString("2");
            t.ds.FieldByName("v")->SetAsString("new");
        } else {
            t.ds.First();
            t.ds.Edit();
        }
        t.ds.FieldByName("d")->SetAsString("2.345");
        t.PostCut(c.insert ? "insert" : "update", c.carried);
        const bool asks = c.box.find("Send it again?") != std::string::npos;
        if (asks) {
            EXPECT_THROW(t.ds.Post(), EAbort);  // No: nothing sent
        } else {
            EXPECT_NO_THROW(t.ds.Post());
        }
        EXPECT_EQ(boxes.texts, std::vector<std::string>{c.box});
        EXPECT_EQ(Get("select group_concat(d order by d) from dt"), c.insert ? "1.00,2.35" : "2.35");
        EXPECT_EQ(Get("select count(*) from runs"), c.insert ? "0" : "1");
        if (asks) continue;
        EXPECT_FALSE(t.ds.OutcomeUnknown());
        // The cache shows what the server stores.
        std::vector<std::string> cached = t.Cached("d");
        std::sort(cached.begin(), cached.end());
        const std::vector<std::string> shown =
            c.insert ? std::vector<std::string>{"1.00", "2.35"} : std::vector<std::string>{"2.35"};
        EXPECT_EQ(cached, shown);
    }
}

// Other values the server stores otherwise than typed, by the same rule: compared as
// stored where that is told (a CHAR's trailing blanks under a NO PAD collation, a BINARY's
// padding, a SET's order, a DECIMAL's rounding), else left out of the look-up (a fraction
// of a second beyond the column's precision, a DATE's time, an ENUM by its number, a
// DECIMAL out of range where the session is not strict). A cut insert into a keyless
// table the cache holds whole is told carried out, never written twice; as the key of a
// table the cache holds in part, a value compared as stored finds the row, and one left
// out leaves the user to say.
TEST_F(DatasetEditTest, ACutInsertOfValuesStoredOtherwiseIsNotWrittenTwice) {
    const std::string mode = *Get("select @@global.sql_mode");
    const std::string asked = CannotBeTold("insert of the new row", 1);
    struct Case {
        const char* type;
        const char* typed;
        std::string stored;
        bool strict = true, key = false;
        std::string box = kInsertCarried;
    } const cases[] = {
        {"decimal(4,0)", "-2.5", "-3"},
        {"decimal(6,2)", "12345.678", "9999.99", false},
        {"char(5) collate utf8mb4_nopad_bin", "a  ", "a"},
        {"binary(3)", "a", std::string("a\0\0", 3)},
        {"set('a','b')", "b,a", "a,b"},
        {"enum('a','b')", "2", "b"},
        {"datetime", "2024-01-01 10:00:00.7", "2024-01-01 10:00:00"},
        {"time(1)", "10:00:00.25", "10:00:00.2"},
        {"date", "2024-01-01 10:00:00", "2024-01-01"},
        {"char(5) collate utf8mb4_nopad_bin", "a  ", "a", true, true},
        {"binary(3)", "a", std::string("a\0\0", 3), true, true},
        {"set('a','b')", "b,a", "a,b", true, true},
        {"datetime", "2024-01-01 10:00:00.7", "2024-01-01 10:00:00", true, true, asked},
    };
    struct Restore {
        std::function<void()> restore;
        ~Restore() { restore(); }
    } const restore{[&] { Sql("set global sql_mode = '" + mode + "'"); }};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.typed + "'" + (c.key ? " key" : ""));
        Sql(std::string("drop table if exists so; create table so (c ") + c.type + (c.key ? " primary key" : "") +
            ", v varchar(10)) character set utf8mb4;" + (c.key ? "" : "insert into so (v) values ('old');"));
        Sql("set global sql_mode = '" + (c.strict ? mode : std::string()) + "'");
        CutTable t(addr_, kDb, "so", c.key ? "select * from so where v <> ''" : "");
        kvtest::MessageBoxes boxes;
        boxes.answer = [](TMsgBoxRequest&) { return TsDialogs::mrNo; };
        t.ds.Append();
        t.ds.FieldByName("c")->SetAsString(c.typed);
        t.ds.FieldByName("v")->SetAsString("new");
        t.PostCut("insert");
        if (c.box == asked) {
            EXPECT_THROW(t.ds.Post(), EAbort);  // No: nothing sent
        } else {
            EXPECT_NO_THROW(t.ds.Post());
        }
        EXPECT_EQ(boxes.texts, std::vector<std::string>{c.box});
        EXPECT_EQ(Get("select group_concat(concat(c)) from so where v = 'new'"), c.stored);
    }
}

// A BEFORE trigger that may set the key stores the row under a key other than the one
// sent: looked up by it, a cut insert was "not carried out" and written again, and a cut
// edit was sent again onto a key no row holds any more. The user is asked instead.
TEST_F(DatasetEditTest, ACutChangeOfATableWhoseTriggerMaySetItsKeyIsNotDecidedByTheKey) {
    Sql("create table tk (id bigint unsigned primary key, v varchar(10));"
        "insert into tk values (1, 'one');"
        "create trigger tk_bi before insert on tk for each row set new.id = uuid_short();"
        "create trigger tk_bu before update on tk for each row set new.id = new.id + 1000;");
    CutTable t(addr_, kDb, "tk", "select * from tk where v <> ''");
    kvtest::MessageBoxes boxes;
    boxes.answer = [](TMsgBoxRequest&) { return TsDialogs::mrNo; };
    t.ds.Append();
    t.ds.FieldByName("id")->SetAsString("5");
    t.ds.FieldByName("v")->SetAsString("new");
    t.PostCut("insert");
    EXPECT_EQ(Get("select count(*) from tk where v = 'new'"), "1");
    EXPECT_THROW(t.ds.Post(), EAbort);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], CannotBeTold("insert of the new row", 1));
    EXPECT_EQ(Get("select count(*) from tk where v = 'new'"), "1");
    t.ds.Cancel();

    t.ds.First();
    t.ds.Edit();
    t.ds.FieldByName("v")->SetAsString("two");
    t.PostCut("update");
    EXPECT_EQ(Get("select concat(id, v) from tk where v = 'two'"), "1001two");
    EXPECT_THROW(t.ds.Post(), EAbort);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], CannotBeTold("change of the row", 1));
    EXPECT_EQ(Get("select concat(id, v) from tk where v = 'two'"), "1001two");
    t.ds.Cancel();

    // Triggers that set no column of the row do not stand in the way of the key.
    Sql("create table tn (id int primary key, v varchar(10)); create table tlog (n int);"
        "create trigger tn_ai after insert on tn for each row insert into tlog values (new.id);"
        "create trigger tn_bd before delete on tn for each row insert into tlog values (old.id);");
    CutTable n(addr_, kDb, "tn", "select * from tn where v <> ''");
    n.ds.Append();
    n.ds.FieldByName("id")->SetAsString("5");
    n.ds.FieldByName("v")->SetAsString("new");
    n.PostCut("insert");
    n.ds.Post();
    ASSERT_EQ(boxes.texts.size(), 3u);
    EXPECT_EQ(boxes.texts[2], kInsertCarried);
    EXPECT_EQ(Get("select count(*) from tn"), "1");
}

// Text typed on a connection of a page with a set of its own bytes reaches the server as
// those characters and reads back as typed; a page without one is refused at the login,
// before a byte of its text could be stored as other characters.
TEST_F(DatasetEditTest, TypedTextRoundTripsInThePagesSet) {
    Sql("create table gt (id int primary key, v varchar(40), tx text) character set utf8mb4;"
        "insert into gt values (1, 'a', 'a');");
    const struct {
        int codepage;
        const char* text;  // UTF-8
    } cases[] = {
        {852, "\xC5\x81\xC3\xB3\x64\xC5\xBA \xC4\x9B\xC5\xA1\xC4\x8D \xC2\xAC \x7F"},  // Łódź ěšč ¬ DEL
        {28592, "\xC5\x81\xC3\xB3\x64\xC5\xBA \xC5\xA2\xC5\xA3 \xC2\xA4"},            // Łódź Ţţ ¤
        {850, "\xC3\x86\xC3\x98 \xC2\xBF\xC3\xB1? \xE2\x94\x80\x1A"},                 // ÆØ ¿ñ? ─ SUB
        {10029, "\xC5\x91\xC5\xB1 \xE2\x80\x9C\xE2\x80\x9D"},                         // őű “”
        {932, "\xE8\xA1\xA8\xE3\x82\xBD \xEF\xBD\xB1"},                                // 表ソ ｱ
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codepage);
        const QString text = QString::fromUtf8(c.text);
        // The last page's text, which this one may not show, is not edited over.
        Sql("update gt set v='a', tx='a'");
        ds_.Close();
        server_.Close();
        server_.SetCodepage(c.codepage);
        ds_.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
        ds_.SetFixedCodePage(c.codepage);
        Open("gt");
        ds_.Edit();
        ds_.FieldByName("v")->SetText(text);
        ds_.FieldByName("tx")->SetText(text);
        ds_.Post();
        EXPECT_EQ(Get("select v from gt"), std::string(c.text));
        EXPECT_EQ(Get("select tx from gt"), std::string(c.text));
        Open("gt");
        EXPECT_EQ(ds_.FieldByName("v")->Text(), text);
        EXPECT_EQ(ds_.FieldByName("tx")->Text(), text);
    }

    ds_.Close();
    server_.Close();
    server_.SetCodepage(1253);
    ds_.SetFixedCodePage(1253);
    try {
        Open("gt");
        ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Code page 1253 (ANSI - Greek) has no character set on this server", 0), 0u)
            << e.what();
    }
    EXPECT_FALSE(ds_.Active());
    EXPECT_EQ(Get("select v from gt"), std::string(cases[std::size(cases) - 1].text));
    server_.SetCodepage(0);
    ds_.SetEncodingMode(TTntStringFieldEncodingMode::emNone);
    ds_.SetFixedCodePage(0);
}

TEST_F(DatasetEditTest, ServerErrorKeepsTheEdit) {
    Sql("create table pe (id int primary key, name varchar(5));"
        "insert into pe values (1, 'a'), (2, 'b');");
    Open("pe");
    ds_.Edit();
    ds_.FieldByName("id")->SetAsInteger(2);
    try {
        ds_.Post();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, 7), "1062 - ");
    }
    EXPECT_EQ(ds_.State(), TDataSetState::dsEdit);
    EXPECT_EQ(ds_.FieldByName("id")->AsInteger(), 2);
    EXPECT_TRUE(ds_.FieldInfo(0)->Modified);
    ds_.Cancel();
    EXPECT_EQ(ds_.FieldByName("id")->AsInteger(), 1);
    EXPECT_FALSE(ds_.FieldInfo(0)->Modified);
}

TEST_F(DatasetEditTest, CachedUpdatesWaitAndApplyInOrder) {
    Sql("create table cu (id int primary key, name varchar(5));"
        "insert into cu values (1, 'a'), (2, 'b'), (3, 'c');");
    Open("cu");
    ds_.SetCachedUpdates(true);
    Forget();
    for (const char* v : {"x", "y", "z"}) {
        ds_.Edit();
        ds_.FieldByName("name")->SetAsString(v);
        ds_.Post();
        ds_.Next();
    }
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(ds_.UpdateQueue().Count(), 3);
    EXPECT_EQ(Get("select group_concat(name order by id) from cu"), "a,b,c");
    ds_.ApplyUpdates();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"update cu set name='x' where (id='1')",
                                                "update cu set name='y' where (id='2')",
                                                "update cu set name='z' where (id='3')"}));
    EXPECT_EQ(ds_.UpdateQueue().Count(), 0);

    // A failing statement raises; it and those behind it stay queued, those before it ran.
    ds_.First();
    ds_.Edit();
    ds_.FieldByName("name")->SetAsString("p");
    ds_.Post();
    ds_.Append();
    ds_.FieldByName("id")->SetAsInteger(2);
    ds_.Post();
    ds_.Delete();  // the appended row: a delete by its key
    EXPECT_EQ(ds_.UpdateQueue().Count(), 3);
    try {
        ds_.ApplyUpdates();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, 7), "1062 - ");
    }
    EXPECT_EQ(ds_.UpdateQueue().Count(), 2);
    EXPECT_EQ(ds_.UpdateQueue()[0].substr(0, 6), "insert");
    EXPECT_EQ(Get("select name from cu where id=1"), "p");
    EXPECT_THROW(ds_.SetCachedUpdates(false), EDatabaseError);  // keeps the queue when it fails
    EXPECT_TRUE(ds_.CachedUpdates());
    Sql("delete from cu where id=2");
    ds_.SetCachedUpdates(false);  // applies the rest by a refresh
    EXPECT_FALSE(ds_.CachedUpdates());
    EXPECT_EQ(Get("select group_concat(id) from cu"), "1,3");

    // A refresh and a close apply the queue.
    ds_.SetCachedUpdates(true);
    ds_.First();
    ds_.Edit();
    ds_.FieldByName("name")->SetAsString("r");
    ds_.Post();
    ds_.Refresh();
    EXPECT_EQ(Get("select name from cu where id=1"), "r");
    ds_.Edit();
    ds_.FieldByName("name")->SetAsString("s");
    ds_.Post();
    ds_.Close();
    EXPECT_EQ(Get("select name from cu where id=1"), "s");
}

TEST_F(DatasetEditTest, MacrosAndExecSQL) {
    // A macro without value drops its statement; with a value it is replaced.
    Open("t0", "select 1 as v");
    EXPECT_TRUE(ds_.ExecSQL("show grants for [user]", true, false));
    EXPECT_TRUE(Sent({"show grants"}).empty());
    ds_.MacroByName("user").SetAsString("current_user");
    EXPECT_TRUE(ds_.ExecSQL("show grants for [user]", true, false));
    EXPECT_EQ(Sent({"show grants"}), (std::vector<std::string>{"show grants for current_user"}));
    EXPECT_THROW(ds_.MacroByName("nobody"), EDatabaseError);

    // Changing a template collects the macro names anew and drops their values.
    ds_.SetSQLUpdate("update t set a=[val] where id=[key]");
    EXPECT_EQ(ds_.MacroByName("val").AsString(), "");
    ds_.MacroByName("val").SetAsString("1");
    ds_.SetSQLUpdate("update t set a=[val] where id=[$OLD$id]");
    EXPECT_TRUE(ds_.MacroByName("val").IsNull());

    // Other delimiters; separators between tokens become one blank.
    ds_.SetMacroDel("<<;>>");
    EXPECT_EQ(ds_.MacroDel(), "<<,>>");
    ds_.Macros().CreateParam("user").SetAsString("u1");
    EXPECT_EQ(ds_.ExpandMacros("select\t*   from <<user>> where\nx"), "select * from u1 where x");
    EXPECT_EQ(ds_.ExpandMacros("select 1 -- <<user>>\nfrom dual"), "select 1 -- <<user>>\nfrom dual");
    ds_.SetMacroDel("[,]");

    // Lists run statement by statement: RowsAffected and LastInsertId follow the last,
    // RunRowsAffected is what they all changed.
    Sql("create table ex (id int auto_increment primary key, v int);");
    EXPECT_TRUE(ds_.ExecSQLList("insert into ex (v) values (1);\ninsert into ex (v) values (2), (3);", true, false));
    EXPECT_EQ(ds_.RowsAffected(), "2");
    EXPECT_EQ(ds_.RunRowsAffected(), 3u);
    EXPECT_EQ(ds_.LastInsertId(), "2");
    EXPECT_FALSE(ds_.ExecSQLList("-- nothing", true, false));
    EXPECT_THROW(ds_.ExecSQLList("update ex set v=9 where id=1; insert into nope values (1); update ex set v=9", true, false),
                 EDatabaseError);
    EXPECT_EQ(Get("select group_concat(v order by id) from ex"), "9,2,3");

    // OnExecSQL can stop a list silently.
    ds_.OnExecSQL = [](TMySQLDatasetBase*, std::string& sql, bool& cont) { cont = sql.find("v=8") == std::string::npos; };
    EXPECT_THROW(ds_.ExecSQLList("update ex set v=7 where id=2; update ex set v=8", true, false), EAbort);
    ds_.OnExecSQL = nullptr;
    EXPECT_EQ(Get("select group_concat(v order by id) from ex"), "9,7,3");
}

TEST_F(DatasetEditTest, BuiltInMacrosOfAnEditedRecord) {
    Sql("create table bm (id int primary key, `the name` varchar(10), u int unique, k int, key (k), b blob);"
        "insert into bm values (1, 'a''b', 7, 3, x'00FF');");
    Open("bm");
    ds_.SetFieldName("id;u");
    ds_.Edit();
    ds_.FieldByName("the name")->SetAsString("new");
    ds_.FieldByName("k")->Clear();
    struct Case {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"[$TABLENAME] [$DATABASENAME] [$FIELDNAME]", "bm kvt_client_dataset_edit id"},
        {"[$FIELDS]", "*"},
        {"[$MODIFIED$FIELDS&VALUES]", "`the name`='new',k=NULL"},
        {"[$MODIFIED$FIELD$NAMES] ([$MODIFIED$FIELD$VALUES])", "`the name`,k ('new',NULL)"},
        {"[$UNMODIFIED$FIELD$NAMES]", "id,u,b"},
        {"[$UNMODIFIED$FIELDS&VALUES]", "id='1',u='7',b=0x00FF"},
        {"[$PRIMARYFIELDS&VALUES]", "(id='1')"},
        {"[$UNIQUEFIELDS&VALUES]", "(u='7')"},
        {"[$MULTIFIELDS&VALUES]", "(k='3')"},
        {"[$OLD$FIELDS&VALUES]", "(id='1') AND (`the name`='a\\'b') AND (u='7') AND (k='3') AND (b=concat(0x00FF))"},
        {"[$FIELDNAMES&VALUES]", "(id='1') AND (u='7')"},
        {"[$FIELDNAMES&VALUES$COMMA]", "id='1',u='7'"},
        {"[$FIELDNAME$VALUE]", "'1'"},
        {"[K] [$OLD$k] [ID]", "NULL '3' '1'"},  // column names in any case
        {"x [$WHERE]", ""},  // no condition: the statement is dropped
        {"x [nothing]", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ds_.ExpandMacros(c.text), c.expanded) << c.text;
    ds_.Cancel();
    ds_.SetFieldName("");
}

TEST_F(DatasetEditTest, FilterIsPlacedIntoTheSelect) {
    Sql("create table f (a int, b int, c int); insert into f values (1, 2, 1), (2, 2, 2), (3, 2, 3), (4, 3, 4);");
    Open("f", "select * from f where b=2 order by c");
    ds_.SetFilterText("a>1");
    Forget();
    ds_.SetFiltered(true);
    EXPECT_EQ(Sent({"select * from f"}), (std::vector<std::string>{"select * from f  WHERE (a>1) AND (b=2) order by c"}));
    EXPECT_EQ(ds_.RecordCount(), 2);

    Open("f", "select * from f");
    // The server's log drops trailing blanks; the text sent keeps them.
    EXPECT_EQ(ds_.LastStatement(), "select * from f WHERE (a>1) ");
    EXPECT_EQ(Sent({"select * from f"}), (std::vector<std::string>{"select * from f WHERE (a>1)"}));
    EXPECT_EQ(ds_.RecordCount(), 3);
    Open("f", "select b, count(*) from f group by b");
    EXPECT_EQ(Sent({"select b"}), (std::vector<std::string>{"select b, count(*) from f  WHERE (a>1) group by b"}));

    // Only the outermost SELECT takes the condition; a UNION or WITH is filtered as a whole.
    Sql("create table u (x int); insert into u values (1), (2), (2), (4);"
        "create table sv (a int, c int) with system versioning; insert into sv values (1, 1), (2, 2), (3, 3);"
        "delete from sv where a = 3; update sv set c = 20 where a = 2;");
    struct Case { const char* sql; const char* rows; };
    const Case cases[] = {
        {"select a, (select count(*) from u where u.x = f.a) as c from f order by a", "2:2,3:0,4:1"},
        {"select a, (select count(*) from u where u.x = f.a) as c from f where a <> 9 order by a", "2:2,3:0,4:1"},
        {"select a, 0 as c from f where a < 3 union select x, 1 from u", "2:0,2:1,4:1"},
        {"with w as (select a from f where a <> 3) select a, a * 2 as c from w", "2:4,4:8"},
        {"(select a, 5 as c from f) union all (select x, 6 from u where x > 3)", "2:5,3:5,4:5,4:6"},
        // The statement's own OR stays apart from the filter.
        {"select a, b as c from f where b = 3 or a = 1", "4:3"},
        // Locking clauses close the SELECT; FOR SYSTEM_TIME belongs to the table.
        {"select a, b as c from f for update", "2:2,3:2,4:3"},
        {"select a, b as c from f where b = 2 or a = 1 /* x */ for update nowait", "2:2,3:2"},
        {"select a, b as c from f where b = 2 lock in share mode", "2:2,3:2"},
        {"select a, b as c from f order by a limit 2 for update", "2:2,3:2"},
        {"select a, c from sv for system_time all", "2:2,2:20,3:3"},
        {"select a, c from sv for system_time all where c < 10 order by a", "2:2,3:3"},
        {"select s.a, s.c from sv for system_time as of timestamp current_timestamp(6) as s", "2:20"},
        {"select s.a, u.x as c from sv for system_time all s join u on u.x = s.a order by s.a", "2:2,2:2,2:2,2:2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Open("f", c.sql);
        std::vector<std::string> rows;
        for (ds_.First(); !ds_.Eof(); ds_.Next())
            rows.push_back(ds_.Fields()[0]->AsString() + ":" + ds_.Fields()[1]->AsString());
        std::sort(rows.begin(), rows.end());
        std::string joined;
        for (const std::string& r : rows) joined += (joined.empty() ? "" : ",") + r;
        EXPECT_EQ(joined, c.rows);
    }

    // A filter that is not SQL raises the server's error on refresh.
    EXPECT_THROW(ds_.SetFilterText("a >"), EDatabaseError);
    ds_.SetFiltered(false);
}

TEST_F(DatasetEditTest, MasterDetail) {
    Sql("create table m (k varchar(10) primary key); insert into m values ('O''x'), ('p');"
        "create table d (id int auto_increment primary key, `m k` varchar(10), v int);"
        "insert into d (`m k`, v) values ('O''x', 1), ('O''x', 2), ('p', 3);");
    TMySQLServer masterServer;
    Connect(masterServer);
    TMySQLDataset master;
    master.SetServer(&masterServer);
    master.SQL().SetText("select * from m order by k");
    master.Open();
    TDataSource source(&master);

    TDataSource self(&ds_);
    EXPECT_THROW(ds_.SetMasterSource(&self), EDatabaseError);
    ds_.SetMasterSource(&source);
    ds_.SetMasterFields("\"m k=k\"");
    Open("d");
    EXPECT_EQ(ds_.RecordCount(), 2);
    Forget();
    master.Next();  // the detail follows its master
    EXPECT_EQ(Sent({"select * from d"}), (std::vector<std::string>{"select * from d WHERE (`m k`='p')"}));
    EXPECT_EQ(ds_.RecordCount(), 1);
    master.Prior();
    EXPECT_EQ(Sent({"select * from d"}), (std::vector<std::string>{"select * from d WHERE (`m k`='O\\'x')"}));

    // A new detail row carries the master's key.
    ds_.Append();
    ds_.FieldByName("v")->SetAsInteger(9);
    ds_.Post();
    EXPECT_EQ(Get("select `m k` from d where v=9"), "O'x");

    // No master rows: no detail rows.
    master.Close();
    master.SQL().SetText("select * from m where 0");
    master.Open();
    EXPECT_EQ(ds_.RecordCount(), 0);
    ds_.SetMasterSource(nullptr);
}

}  // namespace
