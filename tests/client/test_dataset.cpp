// TMySQLDataset against the fixture's MariaDB server: opening and naming, result types,
// field values of every type, NULL against empty values, code page 1251, blob streams,
// and a worker fetching a large result while the main thread reads rows.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"
#include "platform/data/DataSetModel.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

const char* kDb = "kvt_client_dataset";
const char* kOtherDb = "kvt_client_dataset_other";

class DatasetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb + "; create database " + kDb +
                                     "; drop database if exists " + kOtherDb + "; create database " + kOtherDb + ";");
        kvtest::ClientSql(addr_, R"(
            create table a (id int primary key, name varchar(20));
            create table b (id int primary key, name varchar(20), a_id int, key (a_id));
            insert into a values (1, 'one'), (2, 'two');
            insert into b values (10, 'ten', 1);
            create table nums (n int primary key);
            insert into nums select seq from seq_1_to_1000;
            create table kinds (id int primary key, e enum('a','b c') default 'b c',
                                s set('Red','Green','Blue'), d varchar(10) default 'dflt');
            insert into kinds values (1, 'a', 'Red,Green', 'x');
            create table blobs (id int primary key, tx text, bl blob, vc varchar(10));
            insert into blobs values (1, NULL, NULL, NULL), (2, '', '', ''), (3, 'x', x'01', '  '),
                                     (4, 'abc', x'0001', 'abc  ');
        )", kDb);
        kvtest::ClientSql(addr_, "create table far (id int, e enum('p','q')); insert into far values (1,'p');", kOtherDb);
    }
    void SetUp() override {
        kvtest::Configure(server_, addr_, kDb);
        ds_.SetServer(&server_);
    }
    void Open(const std::string& sql) {
        ds_.Close();
        ds_.SQL().SetText(sql);
        ds_.Open();
    }
    std::vector<QString> FieldNames() {
        std::vector<QString> names;
        ds_.GetFieldNames(names);
        return names;
    }

    static kvtest::ServerAddress addr_;
    TMySQLServer server_;
    TMySQLDataset ds_;
};
kvtest::ServerAddress DatasetTest::addr_;

TEST_F(DatasetTest, ColumnNamingOverSeveralTablesAndDuplicates) {
    Open("select a.id, b.id, b.name from a, b");
    EXPECT_EQ(FieldNames(), (std::vector<QString>{"a.id", "b.id", "name"}));
    EXPECT_EQ(ds_.TableNames().Count(), 2);
    EXPECT_EQ(ds_.PrimaryKeyFields(), "id,id");

    Open("select id, id from a");
    EXPECT_EQ(FieldNames(), (std::vector<QString>{"id", "id1"}));

    Open("select b.id, a_id from b");
    EXPECT_EQ(ds_.MultipleKeyFields(), "a_id");
    EXPECT_EQ(ds_.PrimaryKeyFields(), "id");
}

TEST_F(DatasetTest, ExpressionsAndStatementsWithoutRows) {
    Open("select count(*) from nums");
    ASSERT_EQ(ds_.FieldCount(), 1);
    EXPECT_TRUE(ds_.Fields()[0]->ReadOnly());
    EXPECT_EQ(ds_.RecordCount(), 1);
    EXPECT_EQ(ds_.Fields()[0]->AsInteger(), 1000);

    kvtest::ClientSql(addr_, "create table if not exists upd (v int); delete from upd; insert into upd values (1),(2),(3);", kDb);
    Open("update upd set v = v + 1");
    EXPECT_EQ(ds_.FieldCount(), 0);
    EXPECT_EQ(ds_.RecordCount(), 0);
    EXPECT_TRUE(ds_.Eof());
    EXPECT_EQ(ds_.RowsAffected(), "3");

    // Every statement runs; the last one's result is the dataset's.
    Open("set @x = 41; select @x + 1 as v");
    EXPECT_EQ(ds_.FieldByName("v")->AsInteger(), 42);

    // OnExecSQL sees each statement, may change it, or stop the open silently.
    std::vector<std::string> seen;
    ds_.OnExecSQL = [&](TMySQLDatasetBase*, std::string& sql, bool& cont) {
        seen.push_back(sql);
        if (sql == "select 1 as v") sql = "select 2 as v";
        cont = sql != "select 3";
    };
    Open("select 1 as v");
    EXPECT_EQ(ds_.FieldByName("v")->AsInteger(), 2);
    EXPECT_EQ(ds_.LastStatement(), "select 2 as v");
    EXPECT_THROW(Open("select 3"), EAbort);
    EXPECT_FALSE(ds_.Active());
    EXPECT_EQ(seen, (std::vector<std::string>{"select 1 as v", "select 3"}));
    ds_.OnExecSQL = nullptr;

    ds_.Close();
    ds_.SQL().Clear();
    EXPECT_THROW(ds_.Open(), EDatabaseError);
    EXPECT_FALSE(ds_.Active());

    ds_.SQL().SetText("select * from no_such_table");
    try {
        ds_.Open();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, 7), "1146 - ");
    }
    EXPECT_FALSE(ds_.Active());
}

TEST_F(DatasetTest, ResultTypesAndRecordCounts) {
    ds_.SetResultType(TMySQLResultOptions::rtIncremental);
    EXPECT_FALSE(ds_.ShareConnection());
    Open("select n from nums order by n");
    EXPECT_LE(ds_.RecordCount(), 2);  // the first row is read, one more is offered
    for (int i = 0; i < 10; ++i) ds_.Next();
    EXPECT_EQ(ds_.FieldByName("n")->AsInteger(), 11);
    EXPECT_LT(ds_.RecordCount(), 1000);
    ds_.Last();
    EXPECT_EQ(ds_.RecordCount(), 1000);
    EXPECT_EQ(ds_.FieldByName("n")->AsInteger(), 1000);

    ds_.SetResultType(TMySQLResultOptions::rtDynamic);
    Open("select n from nums order by n");
    EXPECT_EQ(ds_.RecordCount(), 1);
    ds_.Next();
    EXPECT_TRUE(ds_.Eof());  // the rest comes with FetchAll only
    ds_.FetchAll();
    EXPECT_EQ(ds_.RecordCount(), 1000);
    ds_.Last();
    EXPECT_EQ(ds_.FieldByName("n")->AsInteger(), 1000);

    ds_.SetShareConnection(true);
    EXPECT_EQ(ds_.ResultType(), TMySQLResultOptions::rtLocal);
    Open("select n from nums");
    EXPECT_EQ(ds_.Handle(), server_.Handle());
    EXPECT_EQ(ds_.RecordCount(), 1000);
    // A server disconnect closes the datasets on it.
    server_.Close();
    EXPECT_FALSE(ds_.Active());
}

// A forward-only dataset reads each row as the cursor moves on and keeps none: every
// value is the one a cached read gives, the count comes from one snapshot with the rows,
// going back runs the statement again, and it cannot be edited.
TEST_F(DatasetTest, ForwardOnlyReadsEveryRowAndKeepsNone) {
    kvtest::ClientSql(addr_, R"(
        create table if not exists fwd (id int primary key, tx text, bl blob, vc varchar(10),
                                        d datetime(6), m decimal(20,6), b bit(64), g int as (id * 2) virtual);
        delete from fwd;
        insert into fwd (id, tx, bl, vc, d, m, b) values
            (1, NULL, NULL, NULL, NULL, NULL, NULL), (2, '', '', '', '0000-00-00 00:00:00', 0, 0),
            (3, 'x', x'01', '  ', '2024-02-29 23:59:59.999999', -12345678901234.123456, x'FFFFFFFFFFFFFFFF'),
            (4, 'abc', x'000100', 'abc  ', '1000-01-01 00:00:00.5', 0.000001, 5);
        insert into fwd (id, tx) select seq, repeat('r', seq mod 300) from seq_5_to_3000;
    )", kDb);
    // What a cached read gives, value by value.
    std::vector<std::string> cached;
    Open("select * from fwd order by id");
    const int fields = ds_.FieldCount();
    for (; !ds_.Eof(); ds_.Next())
        for (int i = 0; i < fields; ++i) {
            TField* f = ds_.Fields()[i];
            const auto text = ds_.GetFieldText(*f);
            cached.push_back(f->IsNull() ? "<null>" : f->AsString() + "|" + (text ? *text : "<none>"));
        }
    ds_.Close();

    ds_.SetForwardOnly(true);
    EXPECT_FALSE(ds_.ShareConnection());
    ds_.SetRowCountSQL("select count(*) from fwd");
    Open("select * from fwd order by id");
    EXPECT_NE(ds_.Handle(), server_.Handle());
    EXPECT_EQ(ds_.RecordCount(), 3000);
    // Rows written meanwhile by others are not read: the count and the rows agree.
    kvtest::ClientSql(addr_, "insert into fwd (id) values (3001), (3002)", kDb);
    std::vector<std::string> forward;
    for (; !ds_.Eof(); ds_.Next()) {
        for (int i = 0; i < fields; ++i) {
            TField* f = ds_.Fields()[i];
            const auto text = ds_.GetFieldText(*f);
            forward.push_back(f->IsNull() ? "<null>" : f->AsString() + "|" + (text ? *text : "<none>"));
        }
        ASSERT_EQ(ds_.Rows().Count(), 0) << "no row is cached";
    }
    EXPECT_EQ(forward, cached);
    EXPECT_EQ(ds_.RecordCount(), 3000);
    EXPECT_EQ(ds_.FieldByName("id")->AsInteger(), 3000);  // the last row stays the record
    EXPECT_EQ(ds_.ViewRowCount(), 0);
    EXPECT_FALSE(ds_.BookmarkValid(ds_.GetBookmark()));
    EXPECT_THROW(ds_.Edit(), EDatabaseError);

    // Back to the first row: the statement runs again, in the same snapshot.
    ds_.First();
    EXPECT_EQ(ds_.FieldByName("id")->AsInteger(), 1);
    EXPECT_TRUE(ds_.FieldByName("tx")->IsNull());
    ds_.Next();
    ds_.Next();
    EXPECT_EQ(ds_.FieldByName("bl")->AsString(), std::string("\x01"));
    ds_.SetRecNo(1);
    EXPECT_EQ(ds_.FieldByName("vc")->AsString(), "");
    EXPECT_FALSE(ds_.FieldByName("vc")->IsNull());
    ds_.Last();
    EXPECT_EQ(ds_.FieldByName("id")->AsInteger(), 3000);

    // A count the rows do not bear out (a table no snapshot covers, written between the
    // count and the rows): once the rows end, the count is the rows read.
    ds_.SetRowCountSQL("select 12");
    Open("select id from fwd where id <= 10");
    EXPECT_EQ(ds_.RecordCount(), 12);
    while (!ds_.Eof()) ds_.Next();
    EXPECT_EQ(ds_.RecordCount(), 10);

    // Closed half-way through a result of millions: nothing of the rest is read, and the
    // server's own connection and the next open go on as usual.
    ds_.SetRowCountSQL("");
    Open("select seq from seq_1_to_50000000");
    EXPECT_EQ(ds_.RecordCount(), 2);  // without a count: the rows read, and one more may come
    for (int i = 0; i < 10; ++i) ds_.Next();
    EXPECT_EQ(ds_.FieldByName("seq")->AsInteger(), 11);
    ds_.Close();
    TStringList names;
    server_.GetTableNames(kDb, names);
    EXPECT_GE(names.IndexOf("fwd"), 0);
    Open("select id from fwd where id <= 3 order by id");
    int n = 0;
    for (; !ds_.Eof(); ds_.Next()) ++n;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(ds_.RecordCount(), 3);
    kvtest::ClientSql(addr_, "delete from fwd where id > 3000", kDb);

    // Sharing the server's connection ends forward-only reading.
    ds_.SetShareConnection(true);
    EXPECT_FALSE(ds_.ForwardOnly());
}

TEST_F(DatasetTest, NavigationBookmarksAndModel) {
    Open("select n from nums where n <= 5 order by n");
    ds_.Last();
    EXPECT_EQ(ds_.RecNo(), 4);
    const TBookmark bm = ds_.GetBookmark();
    ds_.First();
    EXPECT_EQ(ds_.RecNo(), 0);
    ds_.GotoBookmark(bm);
    EXPECT_EQ(ds_.FieldByName("n")->AsInteger(), 5);
    ds_.SetRecNo(2);
    EXPECT_EQ(ds_.FieldByName("n")->AsInteger(), 3);

    // The model reads any cell without moving the cursor.
    TDataSource src(&ds_);
    TDataSetTableModel model;
    model.SetDataSource(&src);
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.data(model.index(4, 0)).toString(), "5");
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "1");
    EXPECT_EQ(ds_.RecNo(), 2);
}

TEST_F(DatasetTest, EnumSetValuesAndDefaults) {
    Open("select * from kinds");
    auto* e = dynamic_cast<TMySQLStringField*>(ds_.FieldByName("e"));
    auto* s = dynamic_cast<TMySQLStringField*>(ds_.FieldByName("s"));
    ASSERT_TRUE(e && s);
    EXPECT_EQ(e->StringType(), TMySQLStringTypes::stEnum);
    EXPECT_EQ(s->StringType(), TMySQLStringTypes::stSet);
    ASSERT_EQ(e->StringValues().Count(), 2);
    EXPECT_EQ(e->StringValues()[0], "a");
    EXPECT_EQ(e->StringValues()[1], "b c");
    EXPECT_EQ(s->StringValues().Count(), 3);
    EXPECT_TRUE(s->ContainsValue("green"));
    EXPECT_TRUE(s->ContainsValue("re"));
    EXPECT_FALSE(s->ContainsValue("blue"));
    EXPECT_EQ(ds_.FieldInfo(1)->DefaultValue, "b c");
    EXPECT_EQ(ds_.FieldInfo(3)->DefaultValue, "dflt");

    // Members holding ")", quotes, commas, blanks or a backslash are kept exactly.
    kvtest::ClientSql(addr_, R"(drop table if exists odd;
        create table odd (e1 enum('x)','y'), e2 enum('it''s','q r'), e3 enum('say "hi"', 'a,b', 'back\\slash', ''),
                          s1 set('(', ')', ' x '));
        insert into odd values ('y', 'q r', 'a,b', '(,)');)", kDb);
    Open("select * from odd");
    struct Case { const char* field; std::vector<QString> members; };
    const Case cases[] = {
        {"e1", {"x)", "y"}},
        {"e2", {"it's", "q r"}},
        {"e3", {"say \"hi\"", "a,b", "back\\slash", ""}},
        {"s1", {"(", ")", " x"}},  // the server drops trailing blanks of members
    };
    for (const Case& c : cases) {
        auto* f = dynamic_cast<TMySQLStringField*>(ds_.FieldByName(c.field));
        ASSERT_TRUE(f) << c.field;
        std::vector<QString> got;
        for (int i = 0; i < f->StringValues().Count(); ++i) got.push_back(f->StringValues()[i]);
        EXPECT_EQ(got, c.members) << c.field;
    }

    // A table of another database: its show columns fails here; the dataset opens
    // without its defaults and value lists.
    Open(std::string("select * from ") + kOtherDb + ".far");
    EXPECT_EQ(ds_.RecordCount(), 1);
    auto* far = dynamic_cast<TMySQLStringField*>(ds_.FieldByName("e"));
    ASSERT_TRUE(far);
    EXPECT_EQ(far->StringType(), TMySQLStringTypes::stEnum);
    EXPECT_EQ(far->StringValues().Count(), 0);
}

TEST_F(DatasetTest, NullEmptyAndTheSingleByte) {
    Open("select * from blobs order by id");
    TField* tx = ds_.FieldByName("tx");
    TField* bl = ds_.FieldByName("bl");
    TField* vc = ds_.FieldByName("vc");
    EXPECT_EQ(tx->DataType(), TFieldType::ftMemo);
    EXPECT_EQ(bl->DataType(), TFieldType::ftBlob);
    struct Row { bool txNull; std::string tx; bool blNull; std::string bl; bool vcNull; std::string vc; };
    const std::vector<Row> rows = {
        {true, "", true, "", true, ""},
        {false, "", false, "", false, ""},                        // '' is a value, not NULL
        {false, "x", false, std::string(1, '\x01'), false, "  "},  // and so are blanks
        {false, "abc", false, std::string("\x00\x01", 2), false, "abc  "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(ds_.RecNo());
        EXPECT_EQ(tx->IsNull(), r.txNull);
        EXPECT_EQ(tx->AsString(), r.tx);
        EXPECT_EQ(bl->IsNull(), r.blNull);
        EXPECT_EQ(bl->AsString(), r.bl);
        EXPECT_EQ(vc->IsNull(), r.vcNull);
        EXPECT_EQ(vc->AsString(), r.vc);
        ds_.Next();
    }
    // The dump's reader keeps '' apart from NULL.
    ds_.SetRecNo(1);
    EXPECT_EQ(ds_.GetFieldText(*vc), std::optional<std::string>(""));
    ds_.SetRecNo(0);
    EXPECT_EQ(ds_.GetFieldText(*vc), std::nullopt);

    // Copied through AsString and IsNull (as export, import and the clipboard read them),
    // '' and blanks stay themselves and NULL stays NULL.
    kvtest::ClientSql(addr_, "drop table if exists vcopy; create table vcopy (id int primary key, vc varchar(10))", kDb);
    TMySQLDataset dst;
    dst.SetServer(&server_);
    dst.SetTableName("vcopy");
    dst.SQL().SetText("select * from vcopy");
    dst.Open();
    for (ds_.First(); !ds_.Eof(); ds_.Next()) {
        dst.Append();
        dst.FieldByName("id")->SetAsString(ds_.FieldByName("id")->AsString());
        if (vc->IsNull()) dst.FieldByName("vc")->Clear();
        else dst.FieldByName("vc")->SetAsString(vc->AsString());
        dst.Post();
    }
    const char* shown = "select group_concat(id, ':', ifnull(concat('[', vc, ']'), 'NULL') order by id) from ";
    EXPECT_EQ(kvtest::ClientSql(addr_, std::string(shown) + "vcopy", kDb), "1:NULL,2:[],3:[  ],4:[abc  ]\n");
    EXPECT_EQ(kvtest::ClientSql(addr_, std::string(shown) + "blobs", kDb), "1:NULL,2:[],3:[  ],4:[abc  ]\n");

    // The grid's interface: "" sets NULL, the single byte 1 an empty value.
    ds_.SetRecNo(3);
    ds_.Edit();
    ds_.SetBlobData(*bl, ds_.GetActiveRecBuf(), std::string(1, '\x01'));
    EXPECT_FALSE(bl->IsNull());
    EXPECT_EQ(bl->AsString(), "");
    ds_.SetBlobData(*bl, ds_.GetActiveRecBuf(), "");
    EXPECT_TRUE(bl->IsNull());
    ds_.Cancel();
    EXPECT_EQ(bl->AsString(), std::string("\x00\x01", 2));
}

TEST_F(DatasetTest, BlobStreams) {
    Open("select * from blobs order by id");
    ds_.SetRecNo(3);
    TField* bl = ds_.FieldByName("bl");
    {
        auto r = ds_.CreateBlobStream(*bl, TBlobStreamMode::bmRead);
        EXPECT_EQ(r->Size(), 2);
        EXPECT_EQ(r->ReadAll(), std::string("\x00\x01", 2));
        // A position before the start reads nothing rather than bytes before the value.
        EXPECT_EQ(r->Seek(-1, TSeekOrigin::soBeginning), -1);
        char buf[4] = {};
        EXPECT_EQ(r->Read(buf, sizeof buf), 0);
    }
    EXPECT_THROW(ds_.CreateBlobStream(*bl, TBlobStreamMode::bmWrite), EDatabaseError);
    EXPECT_THROW(ds_.CreateBlobStream(*ds_.FieldByName("id"), TBlobStreamMode::bmRead), EInvalidCast);
    ds_.Edit();
    {
        auto w = ds_.CreateBlobStream(*bl, TBlobStreamMode::bmWrite);
        EXPECT_EQ(w->Size(), 0);  // starts from an empty value
        w->Seek(-2, TSeekOrigin::soBeginning);
        EXPECT_EQ(w->Write("ab", 2), 0);  // not in front of the value
        w->Seek(0, TSeekOrigin::soBeginning);
        w->Write("\x01", 1);
    }
    EXPECT_EQ(bl->AsString(), "\x01");  // a real single byte stays that byte
    EXPECT_TRUE(ds_.Modified());
    ds_.Cancel();
}

TEST_F(DatasetTest, ValuesAreReadAndWrittenInServerForm) {
    kvtest::ClientSql(addr_, R"(
        create table if not exists vals (id int primary key, ts timestamp null, dt datetime, f double,
                                         short_s varchar(5), big_dec decimal(30,10), dt6 datetime(6),
                                         tm time);
        delete from vals;
        insert into vals values (1, '2004-05-06 12:30:00', '2004-05-06 12:30:00', 1, 'abc', 0, NULL, NULL);
    )", kDb);
    Open("select * from vals");
    TField* ts = ds_.FieldByName("ts");
    TField* dt = ds_.FieldByName("dt");
    EXPECT_EQ(ts->DataType(), TFieldType::ftDateTime);
    EXPECT_EQ(ts->AsDateTime(), QDateTime(QDate(2004, 5, 6), QTime(12, 30)));
    ds_.Edit();
    dt->SetAsDateTime(QDateTime(QDate(2004, 5, 6), QTime(12, 30)));
    EXPECT_EQ(dt->AsString(), "2004-05-06 12:30:00");
    ds_.FieldByName("f")->SetAsFloat(12.5);
    EXPECT_EQ(ds_.FieldByName("f")->AsString(), "12.5");
    ds_.FieldByName("short_s")->SetAsString("0123456789");
    EXPECT_EQ(ds_.FieldByName("short_s")->AsString(), "01234");
    // Text keeps every digit: no trip through a double or a millisecond clock.
    struct TextCase { const char* field; const char* text; };
    for (const TextCase& c : {TextCase{"big_dec", "12345678901234567890.1234567890"},
                              TextCase{"dt6", "2024-02-29 23:59:58.123456"},
                              TextCase{"dt", "0000-00-00 00:00:00"},
                              TextCase{"tm", "-838:59:59"}}) {
        ds_.FieldByName(c.field)->SetAsString(c.text);
        EXPECT_EQ(ds_.FieldByName(c.field)->AsString(), c.text);
    }
    EXPECT_THROW(ds_.FieldByName("big_dec")->SetAsString("12,5"), EConvertError);
    EXPECT_THROW(ds_.FieldByName("dt6")->SetAsString("yesterday"), EConvertError);
    ds_.FieldByName("short_s")->SetText(QString::fromUtf8("ПриветМир"));  // characters, not bytes
    EXPECT_EQ(ds_.FieldByName("short_s")->Text(), QString::fromUtf8("Приве"));
    EXPECT_THROW(ds_.FieldByName("id")->SetAsString("x1"), EConvertError);
    // A failed validation ends the step silently (EAbort) and keeps the other values.
    ds_.FieldByName("id")->OnValidate = [](TField*, const QVariant& v) {
        if (v.toLongLong() < 0) throw EDatabaseError("negative");
    };
    EXPECT_THROW(ds_.FieldByName("id")->SetAsInteger(-1), EAbort);
    EXPECT_EQ(ds_.FieldByName("id")->AsInteger(), 1);
    EXPECT_EQ(ds_.FieldByName("f")->AsString(), "12.5");
    ds_.Cancel();
    EXPECT_EQ(ds_.FieldByName("short_s")->AsString(), "abc");
    EXPECT_THROW(ds_.FieldByName("f")->SetAsFloat(1), EDatabaseError);  // browse state
}

// Every type the server sends, read back exactly (as text) and as typed values.
TEST_F(DatasetTest, EveryMariaDbTypeReadsBack) {
    kvtest::ClientSql(addr_, R"(
        create table if not exists types (
            id int primary key, dec1 decimal(12,4), bits bit(12), js json, bin binary(16),
            txb text collate utf8mb4_bin, dt6 datetime(6), ts timestamp null, y year,
            st set('x','y','z'), en enum('p','q'), bl blob, ti tinyint unsigned, big bigint unsigned,
            fl float, d date, t time, vb varbinary(8));
        delete from types;
        insert into types values (1, -12345678.9012, b'101000000101', '{"a": [1, 2]}',
            x'00FF000102000000000000000000AB00', 'Ünïcödé', '2024-02-29 23:59:58.123456',
            '2004-05-06 12:30:00', 2155, 'x,z', 'q', NULL, 255, 18446744073709551615,
            1.5, '1000-01-01', '-838:59:59', x'000000');
    )", kDb);
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    kvtest::ClientSql(addr_, "update types set bl = unhex('" + [&] {
        static const char* hex = "0123456789ABCDEF";
        std::string h;
        for (unsigned char c : all) { h.push_back(hex[c >> 4]); h.push_back(hex[c & 15]); }
        return h;
    }() + "')", kDb);

    Open("select * from types");
    struct Case { const char* field; TFieldType type; std::string text; };
    const std::vector<Case> cases = {
        {"dec1", TFieldType::ftFMTBcd, "-12345678.9012"},
        {"bits", TFieldType::ftLargeint, "2565"},
        {"js", TFieldType::ftMemo, R"({"a": [1, 2]})"},
        {"bin", TFieldType::ftString, std::string("\x00\xFF\x00\x01\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\xAB\x00", 16)},
        {"txb", TFieldType::ftMemo, "Ünïcödé"},
        {"dt6", TFieldType::ftDateTime, "2024-02-29 23:59:58.123456"},
        {"ts", TFieldType::ftDateTime, "2004-05-06 12:30:00"},
        {"y", TFieldType::ftWord, "2155"},
        {"st", TFieldType::ftString, "x,z"},
        {"en", TFieldType::ftString, "q"},
        {"bl", TFieldType::ftBlob, all},
        {"ti", TFieldType::ftWord, "255"},
        {"big", TFieldType::ftString, "18446744073709551615"},
        {"fl", TFieldType::ftFloat, "1.5"},
        {"d", TFieldType::ftDate, "1000-01-01"},
        {"t", TFieldType::ftTime, "-838:59:59"},
        {"vb", TFieldType::ftString, std::string(3, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        TField* f = ds_.FieldByName(c.field);
        EXPECT_EQ(f->DataType(), c.type);
        EXPECT_EQ(f->AsString(), c.text);
        EXPECT_FALSE(f->IsNull());
    }
    EXPECT_DOUBLE_EQ(ds_.FieldByName("dec1")->AsFloat(), -12345678.9012);
    EXPECT_EQ(ds_.FieldByName("bits")->AsLargeInt(), 0b101000000101);
    EXPECT_EQ(ds_.FieldByName("dt6")->AsDateTime(), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 123)));
    EXPECT_EQ(ds_.FieldByName("d")->Value().toDate(), QDate(1000, 1, 1));
    EXPECT_EQ(ds_.FieldByName("txb")->Text(), QString::fromUtf8("Ünïcödé"));
    // Reported as 262140 bytes of utf8mb4: the size is the TEXT type's 65535 characters.
    EXPECT_EQ(ds_.FieldInfo(5)->Length, 262140u);
    EXPECT_EQ(ds_.FieldByName("txb")->Size(), 65535);
}

// DECIMAL columns keep the server's text: every digit and the whole scale, in the field's
// text and value, in Locate, and in the row a post finds and writes (a table without a key:
// the WHERE names every column).
TEST_F(DatasetTest, DecimalsKeepEveryDigitOfTheServer) {
    const std::string wide = "12345678901234567890123456789012345.123456789012345678901234567890";
    kvtest::ClientSql(addr_, "create table if not exists prices (price decimal(8,2), wide decimal(65,30), "
                             "neg decimal(5,3), note varchar(10)); delete from prices;"
                             "insert into prices values (14.60, " + wide + ", -0.5, 'a'), (3, 0, 0, 'b');",
                      kDb);
    ds_.SetTableName("prices");
    Open("select * from prices");
    TField* price = ds_.FieldByName("price");
    ASSERT_EQ(price->DataType(), TFieldType::ftFMTBcd);
    EXPECT_EQ(price->Size(), 2);
    EXPECT_EQ(dynamic_cast<TFMTBCDField*>(price)->Precision(), 8);
    EXPECT_EQ(price->Alignment(), TAlignment::taRightJustify);
    EXPECT_EQ(price->AsString(), "14.60");
    EXPECT_EQ(price->Text(), "14.60");
    EXPECT_EQ(price->Value().toByteArray(), "14.60");
    EXPECT_DOUBLE_EQ(price->AsFloat(), 14.6);
    EXPECT_EQ(ds_.FieldByName("wide")->Text().toStdString(), wide);
    EXPECT_EQ(ds_.FieldByName("neg")->AsString(), "-0.500");

    // Found by the number, whatever its form.
    for (const QVariant& key : {QVariant(14.6), QVariant(QByteArray("14.600")), QVariant(QStringLiteral("014.6"))}) {
        ds_.Last();
        EXPECT_TRUE(ds_.Locate(QStringLiteral("price"), key, {})) << key.toString().toStdString();
        EXPECT_EQ(ds_.FieldByName("note")->AsString(), "a");
    }
    EXPECT_FALSE(ds_.Locate(QStringLiteral("price"), QVariant(14.61), {}));

    // Another column edited: the decimals are sent back as the server wrote them.
    ds_.First();
    ds_.Edit();
    ds_.FieldByName("note")->SetAsString("edited");
    ds_.Post();
    EXPECT_EQ(kvtest::ClientSql(addr_, "select price, wide, neg from prices where note = 'edited'", kDb),
              "14.60\t" + wide + "\t-0.500\n");

    // Typed text keeps its digits; a double its shortest text; text that is no number is refused.
    ds_.Edit();
    ds_.FieldByName("wide")->SetAsString("-1.000000000000000000000000000001");
    price->SetAsFloat(2.5);
    EXPECT_THROW(ds_.FieldByName("neg")->SetAsString("1,5"), EConvertError);
    ds_.Post();
    EXPECT_EQ(kvtest::ClientSql(addr_, "select price, wide from prices where note = 'edited'", kDb),
              "2.50\t-1.000000000000000000000000000001\n");
    ds_.SetTableName("");
}

TEST_F(DatasetTest, CodePage1251) {
    server_.SetCodepage(1251);
    server_.SetDatabaseName(kDb);
    kvtest::ClientSql(addr_, R"(
        create table if not exists cyr (id int primary key, w varchar(20) character set cp1251,
                                        other int, m text character set cp1251);
        delete from cyr;
        insert into cyr values (1, x'CFF0E8E2E5F2', 5, x'CFF0E8E2E5F2');
    )", kDb);
    ds_.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
    ds_.SetFixedCodePage(1251);
    ds_.SetTableName("cyr");
    Open("select * from cyr");
    TField* w = ds_.FieldByName("w");
    EXPECT_EQ(w->AsString(), "\xCF\xF0\xE8\xE2\xE5\xF2");
    EXPECT_EQ(w->Text(), QString::fromUtf8("Привет"));
    EXPECT_EQ(ds_.FieldByName("m")->Text(), QString::fromUtf8("Привет"));

    ds_.Edit();
    ds_.FieldByName("other")->SetAsInteger(6);
    EXPECT_EQ(w->AsString(), "\xCF\xF0\xE8\xE2\xE5\xF2");  // another column's edit leaves them
    w->SetText(QString::fromUtf8("Мир"));
    EXPECT_EQ(w->AsString(), "\xCC\xE8\xF0");
    ds_.Post();
    EXPECT_EQ(ds_.Rows().Value(0, 1), "\xCC\xE8\xF0");
    EXPECT_EQ(ds_.Rows().Value(0, 2), "6");
    EXPECT_EQ(kvtest::ClientSql(addr_, "select hex(w), other from cyr", kDb), "CCE8F0\t6\n");

    // A cp1251 column name becomes a Unicode field name.
    Open("select w as `\xCF\xF0\xE8\xE2\xE5\xF2` from cyr");
    EXPECT_EQ(ds_.Fields()[0]->FieldName(), QString::fromUtf8("Привет"));
    EXPECT_NE(ds_.FieldByColumnName("\xCF\xF0\xE8\xE2\xE5\xF2"), nullptr);
}

// A worker fetches a large dynamic result while the main thread reads random rows:
// every row it sees is complete and right, and the model grows by inserted rows.
TEST_F(DatasetTest, WorkerFetchWithConcurrentRandomReads) {
    kvtest::ClientSql(addr_, R"(
        create table if not exists big (id int primary key, s varchar(40), d decimal(10,2));
        delete from big;
        insert into big select seq, concat('row-', seq, '-', repeat('x', seq mod 17)), seq / 100
            from seq_1_to_200000;
    )", kDb);
    ds_.SetShareConnection(false);
    ds_.SetResultType(TMySQLResultOptions::rtDynamic);
    Open("select id, s, d from big order by id");
    TDataSource src(&ds_);
    TDataSetTableModel model;
    model.SetDataSource(&src);
    int inserted = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        inserted += last - first + 1;
    });
    std::atomic<bool> done{false};
    std::string error;
    std::thread worker([&] {
        try {
            ds_.FetchAll();
        } catch (const std::exception& e) {
            error = e.what();
        }
        done = true;
    });
    std::mt19937 rng(7);
    TField* id = ds_.FieldByName("id");
    TField* s = ds_.FieldByName("s");
    long checked = 0, torn = 0;
    while (!done) {
        const std::int64_t n = ds_.ViewRowCount();
        for (int i = 0; i < 200 && n > 0; ++i) {
            const std::int64_t row = std::uniform_int_distribution<std::int64_t>(0, n - 1)(rng);
            std::string a, b;
            const long k = row + 1;
            if (!ds_.GetRowString(row, *id, &a) || !ds_.GetRowString(row, *s, &b) || a != std::to_string(k) ||
                b != "row-" + std::to_string(k) + "-" + std::string(static_cast<size_t>(k % 17), 'x'))
                ++torn;
            ++checked;
        }
        QCoreApplication::processEvents();
    }
    worker.join();
    EXPECT_EQ(torn, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(error, "");
    EXPECT_GT(checked, 0);
    EXPECT_EQ(ds_.RecordCount(), 200000);
    EXPECT_EQ(model.rowCount(), 200000);
    EXPECT_EQ(inserted, 200000 - 1);
    EXPECT_EQ(model.data(model.index(199999, 2)).toString(), "2000.00");
    ds_.Last();
    EXPECT_EQ(id->AsInteger(), 200000);
}

// DATETIME values are wall-clock values: an hour that the local zone skips or repeats
// reads and writes back as it stands.
TEST_F(DatasetTest, DateTimesAreReadWithoutATimeZone) {
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    kvtest::ClientSql(addr_, "drop table if exists dst; create table dst (id int primary key, dt datetime, ts timestamp null);"
                             "insert into dst values (1, '2021-03-28 02:30:00', NULL), (2, '2021-10-31 02:30:00', NULL);", kDb);
    ds_.SetTableName("dst");
    Open("select * from dst order by id");
    for (const char* text : {"2021-03-28 02:30:00", "2021-10-31 02:30:00"}) {
        SCOPED_TRACE(text);
        TField* dt = ds_.FieldByName("dt");
        const QDateTime v = dt->AsDateTime();
        EXPECT_EQ(v.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString(), text);
        ds_.Edit();
        dt->SetAsDateTime(v);
        ds_.FieldByName("ts")->SetAsDateTime(v);
        EXPECT_EQ(dt->AsString(), text);
        ds_.Post();
        ds_.Next();
    }
    ds_.SetTableName("");
    ds_.Close();
    EXPECT_EQ(kvtest::ClientSql(addr_, "select group_concat(dt order by id) from dst", kDb),
              "2021-03-28 02:30:00,2021-10-31 02:30:00\n");
    if (oldTz.isNull()) qunsetenv("TZ");
    else qputenv("TZ", oldTz);
    tzset();
}

}  // namespace
