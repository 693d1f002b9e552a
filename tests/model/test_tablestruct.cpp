// The table structure model against the fixture's server: column types, indexes and
// foreign keys loaded from real tables, the table status (also for names holding LIKE
// wildcards), and rename, empty, drop and copy of tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmTable.h"
#include "model/TableStructure.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

// The source database; SetUpTestSuite drops and recreates it once per suite run, and every TEST_F
// connects db_ to it, so tables one test creates or changes stay there for later tests.
const char* kDb = "kvt_model_tablestruct";
// The target database for copies, recreated empty alongside kDb, so a copy lands under the table's
// own name unless a test has already put a table of that name there.
const char* kDb2 = "kvt_model_tablestruct_copy";

// A table with every feature whose round trip matters: an expression default with
// ON UPDATE, a comment holding a quote, a name holding a blank and a backquote.
const char* kOddTable = R"(create table `odd ``t` (
  id int not null auto_increment primary key,
  created timestamp null default current_timestamp() on update current_timestamp(),
  note varchar(30) default 'it''s' comment 'say ''hi''',
  kind enum('a','b(c)','d''e') not null default 'a',
  amount decimal(10,2) unsigned zerofill,
  at6 datetime(6) default current_timestamp(6),
  uid char(36) default uuid(),
  empty_default varchar(5) not null default '',
  key `by note` (note(10), kind)
) comment 'odd''s table')";

// Each test gets fresh models connected to the two databases that were set up once for the suite.
// Server data persists between tests, so tests that need a changed table create their own instead
// of altering a shared one.
class TableStructTest : public ::testing::Test {
protected:
    // Runs once before the first test: each database is dropped if present and created again, then
    // the shared tables are made in kDb in one client batch.
    static void SetUpTestSuite()
    {
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb + "; create database " + kDb +
                                     "; drop database if exists " + kDb2 + "; create database " + kDb2 + ";");
        // Several tables here test one point each. child has two keys to parent: one named with a
        // blank and one the server names. Primary2 is an ordinary index whose name begins like
        // PRIMARY. a_b and axb differ only where a LIKE underscore matches any character. rows3
        // gets three rows so that emptying it can be seen.
        kvtest::ClientSql(addr_, std::string(kOddTable) + ";" + R"(
            create table parent (id int primary key, code char(4) not null, unique key uq_code (code));
            create table child (
              id int not null primary key,
              parent_id int,
              code char(4),
              body text,
              fulltext key ft_body (body),
              key Primary2 (parent_id),
              constraint `fk parent` foreign key (parent_id) references parent (id)
                on delete cascade on update set null,
              foreign key (code) references parent (code) on delete no action
            ) engine=InnoDB;
            create table types (a year(4), b float, c decimal(10,2), d int(10) unsigned zerofill,
                                e set('x','y'), f varbinary(8), g double(8,3), h tinytext);
            create table a_b (v int) comment 'the real one';
            create table axb (v int) comment 'the wrong one';
            create table rows3 (v int);
            insert into rows3 values (1), (2), (3);
            insert into parent values (1, 'p1');
        )", kDb);
    }

    // Connect also loads the table list, so FindTable sees every table that exists when each test
    // begins.
    void SetUp() override
    {
        Connect(db_, kDb);
        Connect(target_, kDb2);
    }

    // Sets the code page (0 unless given) and the fixture's address and login on the model's
    // server before marking it connected, then loads the table list. FindTable only knows tables
    // present at the last RefreshTables, which is why tests that create tables call it again.
    void Connect(TAdmDatabase& db, const char* name, int codePage = 0)
    {
        db.Name = name;
        TMySQLServer* s = db.Server();
        s->SetCodepage(codePage);
        s->SetHost(addr_.host);
        s->SetPort(static_cast<std::uint16_t>(addr_.port));
        s->SetUserName(addr_.user);
        s->SetPassword(addr_.password);
        s->SetDatabaseName(name);
        db.SetConnected(true);
        db.RefreshTables();
    }

    // A missing table is a non-fatal failure that names the table and returns null, so the report
    // names it before any later use of the pointer fails.
    TAdmTable* Table(const std::string& name)
    {
        TAdmTable* t = db_.FindTable(name);
        EXPECT_NE(t, nullptr) << name;
        return t;
    }

    // Fetches the server's create statement for a table over a freshly opened connection of its
    // own, so the text does not depend on the session state the models' connections hold.
    std::string CreateText(const std::string& db, const std::string& table)
    {
        TMySQLServer s;
        kvtest::Configure(s, addr_, db);
        s.Open();
        return s.GetCreateTable(table);
    }

    // Shared by every test of the suite; filled in SetUpTestSuite and defined outside the class
    // just below.
    static kvtest::ServerAddress addr_;
    TAdmDatabase db_;
    TAdmDatabase target_;
};
kvtest::ServerAddress TableStructTest::addr_;

// Collects the texts of message boxes while it lives.
struct Messages {
    std::vector<QString> texts;
    // Each message box is answered with OK after its text is kept, so code that asks the user
    // carries on without a dialog. Tests count the texts to see how many failures were reported;
    // the responder lasts as long as the struct.
    ScopedMsgBoxResponder responder{[this](TMsgBoxRequest& r) {
        texts.push_back(r.Text);
        return TsDialogs::mrOK;
    }};
};

// Each case gives a column type text and what ParseColumnType must split it into: the bare word,
// its category, the number in parentheses, the member list verbatim, and the unsigned, zerofill
// and binary flags.
TEST(TableStructureTypes, ColumnTypeTextsGiveCategoryLengthAndAttributes)
{
    struct Case {
        const char* type;
        const char* word;
        TAdmFieldCategory category;
        int length, decimals;
        const char* values;
        bool isUnsigned, zerofill, binary;
    };
    // For example, "decimal(10,2)" gives Length 10 and Decimals 2, and "datetime(6)" puts the
    // fractional precision 6 in Length. In "set('x(1)','y)')", the brackets inside quoted members
    // stay in Values and do not end the list.
    const Case cases[] = {
        {"year(4)", "year", TAdmFieldCategory::Integer, 4, 0, "", false, false, false},
        {"float", "float", TAdmFieldCategory::Real, 0, 0, "", false, false, false},
        {"decimal(10,2)", "decimal", TAdmFieldCategory::Real, 10, 2, "", false, false, false},
        {"int(10) unsigned zerofill", "int", TAdmFieldCategory::Integer, 10, 0, "", true, true, false},
        {"bigint unsigned", "bigint", TAdmFieldCategory::Integer, 0, 0, "", true, false, false},
        {"varchar(20)", "varchar", TAdmFieldCategory::Character, 20, 0, "", false, false, false},
        {"varbinary(8)", "varbinary", TAdmFieldCategory::Integer, 8, 0, "", false, false, true},
        {"datetime(6)", "datetime", TAdmFieldCategory::DateTime, 6, 0, "", false, false, false},
        {"tinytext", "tinytext", TAdmFieldCategory::Blob, 0, 0, "", false, false, false},
        {"enum('a','b')", "enum", TAdmFieldCategory::Enum, 0, 0, "'a','b'", false, false, false},
        {"set('x(1)','y)')", "set", TAdmFieldCategory::Set, 0, 0, "'x(1)','y)'", false, false, false},
    };
    for (const Case& c : cases) {
        TAdmField f;
        ParseColumnType(f, c.type);
        SCOPED_TRACE(c.type);
        EXPECT_EQ(f.DataType, c.word);
        EXPECT_EQ(f.Category, c.category);
        EXPECT_EQ(f.Length, c.length);
        EXPECT_EQ(f.Decimals, c.decimals);
        EXPECT_EQ(f.Values, c.values);
        EXPECT_EQ(f.Unsigned, c.isUnsigned);
        EXPECT_EQ(f.Zerofill, c.zerofill);
        EXPECT_EQ(f.Binary, c.binary);
    }

    // A word outside the lists keeps the category the field had.
    TAdmField f;
    // "text" sets the Blob category; "geometry" is not recognised, so DataType changes while
    // Category stays Blob.
    f.SetDataType("text");
    f.SetDataType("geometry");
    EXPECT_EQ(f.DataType, "geometry");
    EXPECT_EQ(f.Category, TAdmFieldCategory::Blob);
}

// Parses a hand-written create text directly: one key refers to a table in another database with
// quoted names holding a blank and a doubled backquote, and one named key has an empty column
// list.
TEST(TableStructureTypes, ForeignKeyLinesOfOtherShapes)
{
    TAdmForeignKeys keys;
    ParseForeignKeys(
        "CREATE TABLE `c` (\n"
        "  `a` int,\n"
        "  FOREIGN KEY (`a`, b) REFERENCES `other db`.`p q` (`x`, `y``z`) ON DELETE SET DEFAULT ON UPDATE RESTRICT,\n"
        "  CONSTRAINT `broken` FOREIGN KEY () REFERENCES `p` (`x`),\n"
        "  KEY `k` (`a`)\n"
        ") ENGINE=InnoDB",
        nullptr, keys);
    ASSERT_EQ(keys.Count(), 1);  // the key without columns is dropped
    const TAdmForeignKey* k = keys[0];
    // A key written without CONSTRAINT has no name in the text, so Name stays empty.
    EXPECT_EQ(k->Name, "");
    // Column lists come back one name per line, each ended with CR LF, with quotes removed and a
    // doubled backquote reduced to one: `y``z` gives y`z. RefTable keeps only the table part of
    // `other db`.`p q`.
    EXPECT_EQ(k->Columns().Text(), "a\r\nb\r\n");
    EXPECT_EQ(k->RefTable, "p q");
    EXPECT_EQ(k->RefColumns().Text(), "x\r\ny`z\r\n");
    EXPECT_EQ(k->OnDelete, TAdmForeignKeyAction::None);  // SET DEFAULT is not one of ours
    EXPECT_EQ(k->OnUpdate, TAdmForeignKeyAction::Restrict);
}

// Loads the columns of the odd table from the server and checks that each tricky definition
// survives the trip.
TEST_F(TableStructTest, FieldsOfRealTables)
{
    TAdmTable* odd = Table("odd `t");
    ASSERT_TRUE(odd->LoadFields());
    ASSERT_EQ(odd->Fields().Count(), 8);
    TAdmFields& f = odd->Fields();

    EXPECT_EQ(f[0]->Name, "id");
    EXPECT_EQ(f[0]->OrigName, "id");
    EXPECT_TRUE(f[0]->AutoIncrement);
    EXPECT_FALSE(f[0]->Null);

    EXPECT_EQ(f[1]->Category, TAdmFieldCategory::DateTime);
    EXPECT_TRUE(f[1]->Null);
    // An expression default keeps the server's text, parentheses included, and is flagged
    // DefaultExpression; the flag is what tells it apart from a literal string with the same
    // characters.
    EXPECT_EQ(f[1]->Default, "current_timestamp()");
    EXPECT_TRUE(f[1]->DefaultExpression);
    EXPECT_EQ(f[1]->OnUpdate, "current_timestamp()");

    EXPECT_EQ(f[2]->Default, "it's");  // literal defaults stay unescaped text
    EXPECT_FALSE(f[2]->DefaultExpression);
    EXPECT_EQ(f[2]->Comment, "say 'hi'");
    EXPECT_EQ(f[2]->Length, 30);

    EXPECT_EQ(f[3]->Values, "'a','b(c)','d''e'");
    EXPECT_EQ(f[4]->Length, 10);
    EXPECT_EQ(f[4]->Decimals, 2);
    EXPECT_TRUE(f[4]->Unsigned);
    EXPECT_TRUE(f[4]->Zerofill);
    EXPECT_EQ(f[5]->Length, 6);
    EXPECT_EQ(f[5]->Default, "current_timestamp(6)");
    EXPECT_EQ(f[6]->Default, "uuid()");
    EXPECT_TRUE(f[6]->DefaultExpression);
    EXPECT_EQ(f[7]->Default, "''");  // an empty literal is not "no default"
    // The empty literal comes back as the two-quote expression, not as an empty Default, so it
    // cannot be mistaken for a column with no default.
    EXPECT_TRUE(f[7]->DefaultExpression);

    // Status texts of the same load.
    EXPECT_EQ(odd->Type, "InnoDB");
    EXPECT_EQ(odd->Comment, "odd's table");

    TAdmTable* types = Table("types");
    types->LoadFields();
    ASSERT_EQ(types->Fields().Count(), 8);
    EXPECT_EQ(types->Fields()[0]->Category, TAdmFieldCategory::Integer);  // year
    EXPECT_EQ(types->Fields()[0]->Length, 4);
    // float with no precision gives Length 0; double(8,3) below gives Length 8 and Decimals 3, the
    // same split as decimal.
    EXPECT_EQ(types->Fields()[1]->Length, 0);
    EXPECT_EQ(types->Fields()[6]->Length, 8);
    EXPECT_EQ(types->Fields()[6]->Decimals, 3);
}

TEST_F(TableStructTest, StatusOfANameWithLikeWildcards)
{
    // "a_b" as a pattern also matches "axb"; only the table itself may answer.
    TAdmTable* t = Table("a_b");
    t->LoadFields();
    EXPECT_EQ(t->Comment, "the real one");
    // Had axb's status row been taken instead, Comment would read 'the wrong one'.
    EXPECT_FALSE(t->Checksum);

    // A MyISAM table with checksum and delay_key_write, so both flags must read true;
    // RefreshTables then makes it visible to FindTable.
    kvtest::ClientSql(addr_, "create table if not exists opts (v int) engine=MyISAM checksum=1 delay_key_write=1",
                      kDb);
    db_.RefreshTables();
    TAdmTable* opts = Table("opts");
    opts->LoadFields();
    EXPECT_EQ(opts->Type, "MyISAM");
    EXPECT_TRUE(opts->Checksum);
    EXPECT_TRUE(opts->DelayKeyWrite);
}

TEST_F(TableStructTest, IndexesAndForeignKeys)
{
    TAdmTable* child = Table("child");
    ASSERT_TRUE(child->LoadIndexes());
    TAdmIndexes& ix = child->Indexes();
    // FindByName ignores letter case: the server's PRIMARY is found as "primary", Primary2 as
    // "primary2", and the constraint `fk parent` as "FK PARENT".
    ASSERT_NE(ix.FindByName("primary"), nullptr);
    EXPECT_EQ(ix.FindByName("PRIMARY")->Kind, TAdmIndexKind::PrimaryKey);
    ASSERT_NE(ix.FindByName("ft_body"), nullptr);
    EXPECT_EQ(ix.FindByName("ft_body")->Kind, TAdmIndexKind::FullText);
    // Only the name "primary" itself makes a primary key.
    ASSERT_NE(ix.FindByName("primary2"), nullptr);
    EXPECT_EQ(ix.FindByName("Primary2")->Kind, TAdmIndexKind::Index);

    TAdmTable* odd = Table("odd `t");
    odd->LoadIndexes();
    TAdmIndex* byNote = odd->Indexes().FindByName("by note");
    ASSERT_NE(byNote, nullptr);
    ASSERT_EQ(byNote->Fields().Count(), 2);
    EXPECT_EQ(byNote->Fields()[0]->ColumnName, "note");
    // SubPart holds a prefix length as text and is empty for a whole column; SeqInIndex counts
    // from 1 in key order.
    EXPECT_EQ(byNote->Fields()[0]->SubPart, "10");
    EXPECT_EQ(byNote->Fields()[0]->SeqInIndex, 1);
    EXPECT_EQ(byNote->Fields()[1]->ColumnName, "kind");
    EXPECT_EQ(byNote->Fields()[1]->SubPart, "");
    EXPECT_EQ(byNote->Fields()[1]->SeqInIndex, 2);

    TAdmTable* parent = Table("parent");
    parent->LoadIndexes();
    ASSERT_NE(parent->Indexes().FindByName("uq_code"), nullptr);
    EXPECT_EQ(parent->Indexes().FindByName("uq_code")->Kind, TAdmIndexKind::Unique);
    // A unique key is marked both by Kind Unique and by the Unique flag.
    EXPECT_TRUE(parent->Indexes().FindByName("uq_code")->Unique);

    ASSERT_TRUE(child->LoadForeignKeys());
    ASSERT_EQ(child->ForeignKeys().Count(), 2);
    const TAdmForeignKey* named = child->ForeignKeys().FindByName("FK PARENT");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->TableName, "child");
    EXPECT_EQ(named->Columns().Text(), "parent_id\r\n");
    EXPECT_EQ(named->RefTable, "parent");
    EXPECT_EQ(named->RefColumns().Text(), "id\r\n");
    EXPECT_EQ(named->OnDelete, TAdmForeignKeyAction::Cascade);
    EXPECT_EQ(named->OnUpdate, TAdmForeignKeyAction::SetNull);
    // The server names an unnamed constraint itself.
    const TAdmForeignKey* other = child->ForeignKeys()[0] == named ? child->ForeignKeys()[1]
                                                                   : child->ForeignKeys()[0];
    EXPECT_EQ(other->Columns().Text(), "code\r\n");
    EXPECT_EQ(other->OnDelete, TAdmForeignKeyAction::NoAction);
    // With no ON UPDATE clause the action loads as None, while an explicit "no action" loads as
    // NoAction, so the two stay distinct.
    EXPECT_EQ(other->OnUpdate, TAdmForeignKeyAction::None);

    // parent is only referenced by other tables, so it has no foreign keys of its own.
    Table("parent")->LoadForeignKeys();
    EXPECT_EQ(Table("parent")->ForeignKeys().Count(), 0);

    // A load of a table that has gone raises.
    TAdmTable ghost(&db_);
    ghost.Name = "no_such_table";
    EXPECT_THROW(ghost.LoadFields(), EDatabaseError);
}

TEST_F(TableStructTest, RenameEmptyAndDrop)
{
    // ren is taken through three names, and gone is dropped twice; any earlier copies are dropped
    // first.
    kvtest::ClientSql(addr_, "drop table if exists ren, `Ren 2`, gone; create table ren (v int); "
                             "create table gone (v int);", kDb);
    db_.RefreshTables();
    TAdmTable* t = Table("ren");
    Messages m;

    // A taken name is refused with the database named.
    EXPECT_EQ(t->Rename("a_b"), "ren");
    ASSERT_EQ(m.texts.size(), 1u);
    EXPECT_EQ(m.texts[0], QString("a_b is either invalid or the table already exists in the %1 database.").arg(kDb));

    // Another letter case of its own name is not taken.
    EXPECT_EQ(t->Rename("Ren 2"), "Ren 2");
    EXPECT_EQ(t->Name, "Ren 2");
    EXPECT_EQ(m.texts.size(), 1u);
    // Confirms the rename on the server through a separate client, not just in the model.
    EXPECT_NE(kvtest::ClientSql(addr_, "show tables like 'Ren 2'", kDb).find("Ren 2"), std::string::npos);

    // A failure on the server keeps the name.
    kvtest::ClientSql(addr_, "drop table `Ren 2`", kDb);
    // The table was dropped behind the model's back, so the rename fails on the server, the model
    // keeps "Ren 2", and one message is added.
    EXPECT_EQ(t->Rename("ren3"), "Ren 2");
    ASSERT_EQ(m.texts.size(), 2u);
    EXPECT_TRUE(m.texts[1].startsWith("Could not rename table.")) << m.texts[1].toStdString();

    TAdmTable* rows = Table("rows3");
    // EmptyTable returns true, and the client sees all three rows gone.
    EXPECT_TRUE(rows->EmptyTable());
    EXPECT_EQ(kvtest::ClientSql(addr_, "select count(*) from rows3", kDb), "0\n");
    EXPECT_FALSE(t->EmptyTable());  // its table is gone
    EXPECT_EQ(m.texts.size(), 3u);

    // DropTable returns true when the table goes; a second drop returns false and adds the fourth
    // message.
    EXPECT_TRUE(db_.DropTable("gone"));
    EXPECT_EQ(kvtest::ClientSql(addr_, "show tables like 'gone'", kDb), "");
    EXPECT_FALSE(db_.DropTable("gone"));
    EXPECT_EQ(m.texts.size(), 4u);
}

TEST_F(TableStructTest, CopyToAnotherDatabase)
{
    TAdmTable* odd = Table("odd `t");
    // Adds a row with a newline inside a string and one with a NULL note, so the data copy must
    // carry both; the other columns take their defaults.
    kvtest::ClientSql(addr_, "insert into `odd ``t` (note) values ('x\ny'), (NULL)", kDb);
    // The create text is taken before copying, so the copy can be compared against the source as
    // it stood.
    const std::string original = CreateText(kDb, "odd `t");

    // Structure and data; the target server keeps its foreign_key_checks.
    target_.Server()->ExecSQL("set foreign_key_checks=1");
    odd->CopyToDatabase(&target_, true, true);
    ASSERT_NE(target_.FindTable("odd `t"), nullptr);
    // The first copy keeps the table name, so the target's create text must equal the source's
    // exactly.
    EXPECT_EQ(CreateText(kDb2, "odd `t"), original);
    EXPECT_EQ(kvtest::ClientSql(addr_, "select note, kind from `odd ``t` order by id", kDb2),
              kvtest::ClientSql(addr_, "select note, kind from `odd ``t` order by id", kDb));
    std::string checks;
    {
        TMySQLServer* s = target_.Server();
        auto lock = s->LockHandle();
        s->SendQuery(s->Handle(), "select @@foreign_key_checks");
        TMySQLResult r = TMySQLResult::Use(s->Handle(), s->IntVer());
        MYSQL_ROW row = r.Fetch();
        ASSERT_NE(row, nullptr);
        checks = row[0];
    }
    EXPECT_EQ(checks, "1");

    // Structure only: the next free names.
    odd->CopyToDatabase(&target_, true, false);
    odd->CopyToDatabase(&target_, true, false);
    ASSERT_NE(target_.FindTable("odd `t_copy"), nullptr);
    ASSERT_NE(target_.FindTable("odd `t_copy1"), nullptr);
    EXPECT_EQ(kvtest::ClientSql(addr_, "select count(*) from `odd ``t_copy1`", kDb2), "0\n");

    // A table with foreign keys copies before its parent exists.
    Table("child")->CopyToDatabase(&target_, true, false);
    EXPECT_NE(target_.FindTable("child"), nullptr);
}

// Only the table's own key lines count: names and strings that look like a key do not.
TEST_F(TableStructTest, ForeignKeysAmongNamesAndCommentsThatLookLikeKeys)
{
    // Column names, a column comment and the table comment all contain key words, and the one real
    // constraint is itself named "FOREIGN KEY z". Only that constraint line may be loaded, with
    // its own name, column, table and action.
    kvtest::ClientSql(addr_, "drop table if exists hostile, pfk; create table pfk (id int primary key); "
                             "create table hostile (`a REFERENCES b FOREIGN KEY c` int, "
                             "x int comment 'FOREIGN KEY (a) REFERENCES pfk (id)', "
                             "`CONSTRAINT y` int, "
                             "constraint `FOREIGN KEY z` foreign key (x) references pfk (id) on delete cascade"
                             ") comment 'CONSTRAINT q FOREIGN KEY (x) REFERENCES pfk (id)';", kDb);
    db_.RefreshTables();
    TAdmTable* hostile = Table("hostile");
    ASSERT_NE(hostile, nullptr);
    ASSERT_NO_THROW(hostile->LoadForeignKeys());
    ASSERT_EQ(hostile->ForeignKeys().Count(), 1);
    const TAdmForeignKey* key = hostile->ForeignKeys()[0];
    EXPECT_EQ(key->Name, "FOREIGN KEY z");
    EXPECT_EQ(key->Columns().Text(), "x\r\n");
    EXPECT_EQ(key->RefTable, "pfk");
    EXPECT_EQ(key->OnDelete, TAdmForeignKeyAction::Cascade);
}

// A copy within a server keeps computed columns and a row with id 0, leaves the shared
// connection's settings as they were, and takes away the table it made when it fails.
TEST_F(TableStructTest, CopyOfComputedColumnsAndZeroIds)
{
    // NO_AUTO_VALUE_ON_ZERO in this client session stores id 0 instead of a generated number, so
    // the row compare catches a copy that lets 0 be renumbered. The generated columns total and
    // plus are computed by the server, so matching rows and create texts show their expressions
    // came across.
    kvtest::ClientSql(addr_, "drop table if exists gen0; create table gen0 (id int primary key "
                             "auto_increment, price int, d date, total int as (price * 2) virtual, "
                             "plus int as (price + 1) stored); set session sql_mode = "
                             "concat(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO'); insert into gen0 (id, price, d) "
                             "values (0, 5, '2024-01-02'), (3, 1, null);", kDb);
    // Clears both gen0 and gen0_copy from the target, so the first copy lands as gen0 and the
    // failing one would be gen0_copy.
    kvtest::ClientSql(addr_, "drop table if exists gen0, gen0_copy", kDb2);
    db_.RefreshTables();
    TAdmTable* gen = Table("gen0");
    ASSERT_NE(gen, nullptr);
    TMySQLServer* trg = target_.Server();
    // Reads the target session's foreign_key_checks and sql_mode as one string through its own
    // handle; a missing row or NULL gives "?".
    auto settings = [&] {
        auto lock = trg->LockHandle();
        trg->SendQuery(trg->Handle(), "select concat_ws(' ', @@foreign_key_checks, @@sql_mode)");
        TMySQLResult r = TMySQLResult::Use(trg->Handle(), trg->IntVer());
        MYSQL_ROW row = r.Fetch();
        return std::string(row && row[0] ? row[0] : "?");
    };
    const std::string before = settings();
    ASSERT_NO_THROW(gen->CopyToDatabase(&target_, true, true));
    const std::string rows = "select id, price, d, total, plus from gen0 order by id";
    EXPECT_EQ(kvtest::ClientSql(addr_, rows, kDb2), kvtest::ClientSql(addr_, rows, kDb));
    EXPECT_EQ(CreateText(kDb2, "gen0"), CreateText(kDb, "gen0"));
    // Equal readings before and after show that any settings the copy changed on the shared
    // connection were put back.
    EXPECT_EQ(settings(), before);

    // Zero dates refused by the target session: the copy fails and leaves no table.
    kvtest::ClientSql(addr_, "update gen0 set d = '0000-00-00' where id = 3", kDb);
    trg->ExecSQL("set session sql_mode = 'STRICT_ALL_TABLES,NO_ZERO_DATE'");
    const std::string strict = settings();
    EXPECT_THROW(gen->CopyToDatabase(&target_, true, true), EDatabaseError);
    EXPECT_EQ(target_.FindTable("gen0_copy"), nullptr);
    EXPECT_EQ(kvtest::ClientSql(addr_, "show tables like 'gen0_copy'", kDb2), "");
    EXPECT_EQ(settings(), strict);
}

// Over a code page, a copy within the connection keeps every character of the table's
// definition the page cannot hold (names, comments, a default, members, a check, an
// expression, a foreign key) and so its rows, and leaves both sessions as they were; a
// table wholly in the page copies as before.
TEST_F(TableStructTest, CopyOverCodePageKeepsWhatThePageCannotHold)
{
    struct Case {
        int page;
        const char* table;  // a name the page holds
        const char* held;   // a text the page holds
    };
    // Each case pairs a code page number with a table name and a text it holds; the definition
    // built below also carries names and texts in other scripts.
    const Case cases[] = {{1251, "тбл", "Привет"}, {932, "表テ", "テスト"}};
    // One statement dropping whole and each case's table and its copy; it is prefixed to every
    // setup batch so each case starts without them, with set names utf8mb4 so the client sends the
    // names as UTF-8.
    std::string drops = "set names utf8mb4; drop table if exists whole";
    for (const Case& c : cases) drops += std::string(", `") + c.table + "`, `" + c.table + "_copy`";
    drops += ";";
    // CHECKSUM TABLE output ends with the checksum after the last tab; only that part is compared,
    // so the differing table names play no part.
    auto checksum = [&](const char* db, const std::string& table) {
        const std::string out = kvtest::ClientSql(addr_, "set names utf8mb4; checksum table `" + table + "`", db);
        return out.substr(out.rfind('\t') + 1);
    };
    // Reads the character sets, collation, sql_mode and foreign_key_checks of a model's session as
    // one string; no row or NULL gives "?".
    auto session = [](TMySQLServer& s) {
        const auto rows = s.SelectRows("select concat_ws(' ', @@character_set_client, @@character_set_connection, "
                                       "@@character_set_results, @@collation_connection, @@sql_mode, "
                                       "@@foreign_key_checks)");
        return rows.empty() || !rows[0][0] ? std::string("?") : *rows[0][0];
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string t = c.table, held = c.held;
        // The source gets a parent table, the case's table mixing characters in its comment, enum
        // members, default, generated column, foreign key and check, with three rows, and a table
        // "whole" that uses only the case's held text.
        kvtest::ClientSql(addr_, drops + "drop table if exists `parent_ż`; create table `parent_ż` (id int primary key);"
                          "create table `" + t + "` (id int not null primary key, "
                          "`waga_ż` int not null default 0 comment '这是说明 " + held + "', "
                          "kind enum('żółw','表','a') not null default 'żółw', note varchar(20) default 'ąę说', "
                          "dbl int as (`waga_ż` * 2) virtual, parent_id int, "
                          "constraint `fk_żółw` foreign key (parent_id) references `parent_ż` (id), "
                          "constraint `chk_ż` check (`waga_ż` >= 0 and note <> '这')) comment '表的说明 ż' default charset=utf8mb4;"
                          "insert into `parent_ż` values (1); insert into `" + t + "` (id, `waga_ż`, kind, note, "
                          "parent_id) values (1, 5, 'żółw', 'x说', 1), (2, 0, '表', default, null), "
                          "(3, 7, 'a', '" + held + "', null);"
                          "create table whole (id int primary key, `" + held + "` varchar(10) default '" + held +
                          "' comment '" + held + "', k enum('a', '" + held + "')) default charset=utf8mb4;"
                          "insert into whole values (1, '" + held + "', '" + held + "'), (2, null, 'a');",
                          kDb);
        // The target already has a table with the case's name, so the copy must go to the "_copy"
        // name; the drops cleared any earlier copy.
        kvtest::ClientSql(addr_, drops + "create table `" + t + "` (v int);", kDb2);

        // Fresh models on the case's code page, separate from the fixture's db_ and target_, which
        // use page 0.
        TAdmDatabase source, target;
        Connect(source, kDb, c.page);
        Connect(target, kDb2, c.page);
        const std::string before = session(*source.Server());
        // The session's client character set must begin with the one given for the page, and both
        // sessions must start alike, so one reading serves as the "before" for both.
        ASSERT_EQ(before.rfind(TMySQLServer::CharsetForCodepage(c.page), 0), 0u) << before;
        ASSERT_EQ(session(*target.Server()), before);
        // The model holds names in the page's encoding, so the UTF-8 name is encoded before the
        // lookup and "_copy" is appended to the encoded form.
        const std::string name = AdmEncodeName(QString::fromUtf8(c.table), c.page);
        ASSERT_NE(source.FindTable(name), nullptr);
        ASSERT_NO_THROW(source.FindTable(name)->CopyToDatabase(&target, true, true));
        EXPECT_NE(target.FindTable(name + "_copy"), nullptr);
        std::string original = CreateText(kDb, t);
        const std::string head = "CREATE TABLE `" + t + "`";
        // The prefix check makes sure the replace below swaps the table name, so the copy's text
        // must equal the source's with only the name changed.
        ASSERT_EQ(original.rfind(head, 0), 0u) << original;
        original.replace(0, head.size(), "CREATE TABLE `" + t + "_copy`");
        EXPECT_EQ(CreateText(kDb2, t + "_copy"), original);
        EXPECT_EQ(checksum(kDb2, t + "_copy"), checksum(kDb, t));
        EXPECT_EQ(session(*source.Server()), before);
        EXPECT_EQ(session(*target.Server()), before);

        // whole fits the page completely and the target has no table of that name, so it copies
        // under its own name with identical text and rows.
        ASSERT_NE(source.FindTable("whole"), nullptr);
        ASSERT_NO_THROW(source.FindTable("whole")->CopyToDatabase(&target, true, true));
        EXPECT_EQ(CreateText(kDb2, "whole"), CreateText(kDb, "whole"));
        EXPECT_EQ(checksum(kDb2, "whole"), checksum(kDb, "whole"));
        EXPECT_EQ(session(*target.Server()), before);
        // Within its own database: one connection, switched once.
        ASSERT_NO_THROW(source.FindTable(name)->CopyToDatabase(&source, true, true));
        // The copy in the source database is the case's table plus "_copy", since the drops left
        // no such table there.
        EXPECT_EQ(checksum(kDb, t + "_copy"), checksum(kDb, t));
        EXPECT_EQ(session(*source.Server()), before);
    }
    // Removes what the cases made; parent_ż is dropped after the case tables that reference it,
    // which the drops prefix removes first.
    kvtest::ClientSql(addr_, drops + "drop table `parent_ż`;", kDb);
    kvtest::ClientSql(addr_, drops, kDb2);
}

// Names reserved by today's servers work without any list in the settings.
TEST_F(TableStructTest, NamesReservedByTodaysServers)
{
    // The table, its key column and another column are named with words the server reserves, so
    // loading, copying, renaming and emptying all have to handle them.
    kvtest::ClientSql(addr_, "drop table if exists `condition`, `when`; create table `condition` "
                             "(`when` int primary key, `range` varchar(5), `select` int); "
                             "insert into `condition` values (1, 'a', 2), (2, 'b', null);", kDb);
    kvtest::ClientSql(addr_, "drop table if exists `condition`", kDb2);
    db_.RefreshTables();
    TAdmTable* t = Table("condition");
    ASSERT_NE(t, nullptr);
    Messages m;
    ASSERT_NO_THROW(t->LoadFields());
    ASSERT_EQ(t->Fields().Count(), 3);
    EXPECT_EQ(t->Fields()[1]->Name, "range");
    ASSERT_NO_THROW(t->LoadIndexes());
    ASSERT_NO_THROW(t->CopyToDatabase(&target_, true, true));
    EXPECT_EQ(kvtest::ClientSql(addr_, "select * from `condition` order by `when`", kDb2),
              kvtest::ClientSql(addr_, "select * from `condition` order by `when`", kDb));
    // The rename onto another reserved word succeeds and returns the new name.
    EXPECT_EQ(t->Rename("when"), "when");
    EXPECT_TRUE(t->EmptyTable());
    EXPECT_EQ(kvtest::ClientSql(addr_, "select count(*) from `when`", kDb), "0\n");
    // The streamed first text is evaluated only when the expectation fails, so it is read only
    // when the list is not empty.
    EXPECT_TRUE(m.texts.empty()) << m.texts[0].toStdString();
}

}  // namespace
