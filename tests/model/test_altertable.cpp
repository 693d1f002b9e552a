// ALTER TABLE and CREATE TABLE from edit sets: the statement text for the version gates
// and column rules, the veto, refused words, and round trips on the fixture's server
// checked with SHOW CREATE TABLE.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmTable.h"
#include "model/AlterTable.h"
#include "tests/support/TestServer.h"

namespace {

const char* kDb = "kvt_model_altertable";

// Suite fixture: the suite setup runs once and creates kDb with tables p and t; SetUp runs before
// each test and points db_'s server at that same address and database, then loads its table list.
// table_ is named "t" and belongs to db_, so edit sets built on table_ target the table the suite
// created.
class AlterTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        addr_ = kvtest::MainServer();
        // The database is dropped and recreated, so a run never sees tables left by an earlier
        // run. p's primary key id and unique code are the targets of the foreign keys that later
        // tests add.
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb + "; create database " + kDb + ";");
        kvtest::ClientSql(addr_, R"(
            create table p (id int primary key, code char(4), unique key (code));
            create table t (v int);
        )", kDb);
    }

    // Runs before each test: the connection settings are copied from addr_, and RefreshTables
    // comes after SetConnected. Tests that create tables through ClientSql call RefreshTables
    // again before FindTable.
    void SetUp() override
    {
        db_.Name = kDb;
        TMySQLServer* s = db_.Server();
        s->SetHost(addr_.host);
        // The port is narrowed to 16 bits for SetPort.
        s->SetPort(static_cast<std::uint16_t>(addr_.port));
        s->SetUserName(addr_.user);
        s->SetPassword(addr_.password);
        s->SetDatabaseName(kDb);
        db_.SetConnected(true);
        db_.RefreshTables();
        table_.Name = "t";
    }

    std::string CreateText(const std::string& table)
    {
        // Returns the server's CREATE TABLE text. Tests compare it before and after a run to show
        // whether a statement reached the server.
        return db_.Server()->GetCreateTable(table);
    }

    // An edit set whose statement never reaches the server; returns its lines.
    static std::vector<std::string> Lines(TAdmAlterTable& a)
    {
        std::vector<std::string> out;
        // Copies the built lines in order. SQL() still holds them after a vetoed or refused
        // AlterTable, which is what the text-only cases compare.
        for (int i = 0; i < a.SQL().Count(); ++i) out.push_back(a.SQL()[i]);
        return out;
    }

    // Static because SetUpTestSuite is static; it is defined at namespace scope below.
    static kvtest::ServerAddress addr_;
    TAdmDatabase db_;
    // Declared after db_ so that db_ is constructed first; table_ takes its address at
    // construction.
    TAdmTable table_{&db_};
};
kvtest::ServerAddress AlterTableTest::addr_;

// Records the text of every message box request while a Messages object exists and answers each
// with OK. Tests then count the texts to see whether, and how often, an error was shown.
struct Messages {
    std::vector<QString> texts;
    ScopedMsgBoxResponder responder{[this](TMsgBoxRequest& r) {
        texts.push_back(r.Text);
        return TsDialogs::mrOK;
    }};
};

// Sets Name and OrigName to the same value, so a copy in ChangedFields keeps its name unless
// OrigName is changed. With the default length of 0 the type is written without a length where the
// type allows it. The default null of false writes "not null".
TAdmField* AddField(TAdmFields& fields, TAdmTable* table, const std::string& name, const std::string& type,
                    int length = 0, bool null = false)
{
    TAdmField* f = fields.Add(table);
    f->Name = f->OrigName = name;
    f->SetDataType(type);
    f->Length = length;
    f->Null = null;
    return f;
}

// Each case sets VersionOverride, fills a fresh edit set and calls AlterTable with a handler that
// leaves execute false. The statement is built but vetoed, and its lines are compared.
TEST_F(AlterTableTest, StatementTextForVersionsAndColumnRules)
{
    struct Case {
        const char* what;
        std::uint32_t version;
        std::function<void(TAdmAlterTable&)> fill;
        std::vector<std::string> lines;  // empty: nothing to run
    };
    TAdmTable* t = &table_;
    // The expected lines show the joining rule: the first clause has no leading comma and each
    // later clause starts with ", ".
    const std::vector<Case> cases = {
        {"the example statement", 40000,
         [t](TAdmAlterTable& a) {
             AddField(a.AddedFields(), t, "c", "int", 11)->Position = "first";
             // A dropped index is written by its bare name, as in "drop index i".
             a.DroppedIndexes().Add("i");
         },
         {"alter table t", " add column  c int(11) not null first", ",  drop index i"}},
        {"only a comment: no leading comma", 40000, [](TAdmAlterTable& a) { a.Comment = "x"; },
         {"alter table t", "comment='x'"}},
        {"a comment after a clause", 40000,
         [](TAdmAlterTable& a) {
             // "Primary" in this case gives "drop primary key" with no name.
             a.DroppedIndexes().Add("Primary");
             a.Comment = "x";
         },
         {"alter table t", " drop primary key ", ", comment='x'"}},
        {"no option prefix below 3.23.28", 32327,
         [](TAdmAlterTable& a) {
             // At this version the comment option follows a clause without a comma.
             a.DroppedIndexes().Add("i");
             a.Comment = "x";
         },
         {"alter table t", " drop index i", "comment='x'"}},
        {"no options on 3.23.0", 32300, [](TAdmAlterTable& a) { a.Comment = "x"; }, {}},
        {"type= before 4.0.18", 40017, [](TAdmAlterTable& a) { a.TableType = "InnoDB"; },
         {"alter table t", "type=InnoDB"}},
        {"real without length on 3.23.5", 32305,
         [t](TAdmAlterTable& a) { AddField(a.AddedFields(), t, "r", "double"); },
         {"alter table t", " add column  r double(10,0) not null"}},
        {"real without length on 3.23.6; unsigned in the add and change forms", 32306,
         [t](TAdmAlterTable& a) {
             // At this version a real type with no length gets no "(10,0)", and Unsigned is
             // written in both the add and change forms.
             AddField(a.AddedFields(), t, "r", "double")->Unsigned = true;
             TAdmField* c = AddField(a.ChangedFields(), t, "r2", "decimal", 8);
             // An OrigName that differs from Name gives "change column `old r` r2": the old name
             // is backquoted and the new name follows.
             c->OrigName = "old r";
             c->Decimals = 2;
             c->Unsigned = true;
         },
         {"alter table t", " add column  r double unsigned not null",
          ", change column `old r` r2 decimal(8,2) unsigned not null"}},
        {"char without length, blank enum, default quoted", 50000,
         [t](TAdmAlterTable& a) {
             // A varchar with length 0 is written as varchar(50). The quote in the default is
             // escaped as \'.
             AddField(a.AddedFields(), t, "s", "varchar", 0, true)->Default = "it's";
             // Values made only of blanks produce enum('').
             AddField(a.AddedFields(), t, "e", "enum")->Values = "  ";
         },
         {"alter table t", " add column  s varchar(50) null default 'it\\'s'",
          ",  add column  e enum('') not null"}},
        {"positions: any case of first; none on 3.22.0", 32200,
         [t](TAdmAlterTable& a) { AddField(a.AddedFields(), t, "c", "int")->Position = "FIRST"; },
         {"alter table t", " add column  c int not null"}},
        {"position after a column", 50000,
         [t](TAdmAlterTable& a) {
             // "First" in any case gives "first". Any other text, such as "my col", gives "after
             // `my col`".
             AddField(a.AddedFields(), t, "c", "int")->Position = "First";
             AddField(a.AddedFields(), t, "d", "int")->Position = "my col";
         },
         {"alter table t", " add column  c int not null first", ",  add column  d int not null after `my col`"}},
        {"auto_increment writes no default", 50000,
         [t](TAdmAlterTable& a) {
             TAdmField* f = AddField(a.AddedFields(), t, "id", "int", 11);
             f->AutoIncrement = true;
             // AutoIncrement suppresses this default: the expected line has no default clause.
             f->Default = "5";
         },
         {"alter table t", " add column  id int(11) not null auto_increment"}},
        {"index names quoted, prefixes, primary key without name", 50000,
         [t](TAdmAlterTable& a) {
             TAdmIndex* i = a.AddedIndexes().Add(t);
             i->Name = "my idx";
             // The second argument is a prefix length: a(5). b has none.
             i->AddField("a", "5");
             i->AddField("b");
             TAdmIndex* pk = a.AddedIndexes().Add(t);
             // A primary key is written without its name, even when Name is "PRIMARY".
             pk->Kind = TAdmIndexKind::PrimaryKey;
             pk->Name = "PRIMARY";
             pk->AddField("id");
         },
         {"alter table t", " add index `my idx`(a(5), b)", ",  add primary key(id)"}},
        {"foreign keys", 50000,
         [](TAdmAlterTable& a) {
             a.DroppedForeignKeys().Add("fk old");
             // An added foreign key with no owning table still gives the FOREIGN KEY clause.
             // Column lists are joined with ", ", and each action is spelt out.
             TAdmForeignKey* k = a.AddedForeignKeys().Add(nullptr);
             k->Columns().Add("a");
             k->Columns().Add("b");
             k->RefTable = "p";
             k->RefColumns().Add("x");
             k->RefColumns().Add("y");
             k->OnDelete = TAdmForeignKeyAction::SetNull;
             k->OnUpdate = TAdmForeignKeyAction::NoAction;
         },
         {"alter table t", " drop FOREIGN KEY `fk old`",
          ",  add FOREIGN KEY (a, b) REFERENCES p (x, y) ON DELETE SET NULL ON UPDATE NO ACTION "}},
        {"MyISAM options only for MyISAM spelt so", 50000,
         [](TAdmAlterTable& a) {
             // Only the exact spelling "MyISAM" brings the MyISAM options. With "myisam" just the
             // engine is written.
             a.TableType = "myisam";
             a.AutoIncrement = "100";
             a.Checksum = "1";
             a.DelayKeyWrite = "0";
         },
         {"alter table t", "engine=myisam"}},
        {"MyISAM options", 50000,
         [](TAdmAlterTable& a) {
             a.TableType = "MyISAM";
             a.AutoIncrement = "100";
             a.Checksum = "1";
             // DelayKeyWrite "10" produces no line, while auto_increment and checksum do.
             a.DelayKeyWrite = "10";
         },
         {"alter table t", "engine=MyISAM", ", auto_increment=100", ", checksum=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TAdmAlterTable a(&table_);
        a.VersionOverride = c.version;
        c.fill(a);
        bool asked = false;
        // The handler checks that execute arrives false and leaves it so, which vetoes every built
        // statement.
        a.OnBeforeExecute = [&](TStringList&, bool& execute) {
            asked = true;
            EXPECT_FALSE(execute);
        };
        // Nothing to do is success without a statement; a statement is vetoed.
        EXPECT_EQ(a.AlterTable(), c.lines.empty());
        // The handler is called only when there is a statement to run.
        EXPECT_EQ(asked, !c.lines.empty());
        EXPECT_EQ(Lines(a), c.lines);
    }
    // t still has only column v, which shows that none of the vetoed statements reached the
    // server.
    EXPECT_EQ(CreateText("t"), "CREATE TABLE `t` (\n  `v` int(11) DEFAULT NULL\n) ENGINE=InnoDB DEFAULT "
                               "CHARSET=latin1 COLLATE=latin1_swedish_ci");
}

TEST_F(AlterTableTest, CreateTableText)
{
    TAdmTable fresh(&db_);
    fresh.Name = "new t";
    TAdmAlterTable a(&fresh);
    // Position is not written in CREATE TABLE, so no "first" appears.
    AddField(a.AddedFields(), &fresh, "id", "int", 11)->Position = "first";  // ignored
    // Length 0 on char gives char(50).
    AddField(a.AddedFields(), &fresh, "c", "char", 0, true);
    TAdmIndex* i = a.AddedIndexes().Add(&fresh);
    i->Name = "my idx";
    i->AddField("c");
    TAdmForeignKey* k = a.AddedForeignKeys().Add(&fresh);
    // The foreign key's name does not appear in the expected text.
    k->Name = "not written";
    k->Columns().Add("id");
    k->RefTable = "p";
    k->RefColumns().Add("id");
    a.TableType = "InnoDB";
    a.Comment = "a 'note'";
    // The empty handler leaves execute false, so CreateTable returns false after building the
    // text.
    a.OnBeforeExecute = [](TStringList&, bool&) {};
    EXPECT_FALSE(a.CreateTable());
    // Lines are joined with CR LF, and the quotes in the comment are escaped with backslashes.
    EXPECT_EQ(a.SQL().Text(),
              "create table `new t`\r\n(\r\n  id int(11) not null\r\n,  c char(50) null\r\n"
              ",  index `my idx`(c)\r\n,  FOREIGN KEY (id) REFERENCES p (id) \r\n)\r\n"
              "engine=InnoDB\r\ncomment='a \\'note\\''\r\n");
    // The veto kept it from the server.
    EXPECT_EQ(kvtest::ClientSql(addr_, "show tables like 'new t'", kDb), "");

    TAdmAlterTable empty(&fresh);
    // An empty edit set builds no lines and counts as success.
    EXPECT_TRUE(empty.CreateTable());
    EXPECT_EQ(empty.SQL().Count(), 0);
}

TEST_F(AlterTableTest, WordsThatWouldChangeTheStatementAreRefused)
{
    // Each entry plants text in a single field that would end or extend the statement: a type,
    // enum values, an engine, a checksum, an index prefix or an on-update value.
    const std::vector<std::function<void(TAdmAlterTable&)>> bad = {
        [this](TAdmAlterTable& a) { AddField(a.AddedFields(), &table_, "c", "int; drop table p"); },
        [this](TAdmAlterTable& a) { AddField(a.AddedFields(), &table_, "e", "enum")->Values = "'a'); drop table p; -- "; },
        [](TAdmAlterTable& a) { a.TableType = "InnoDB comment='x'"; },
        [](TAdmAlterTable& a) {
            a.TableType = "MyISAM";
            a.Checksum = ";";
        },
        [this](TAdmAlterTable& a) {
            TAdmIndex* i = a.AddedIndexes().Add(&table_);
            i->AddField("v", "5)");
        },
        [this](TAdmAlterTable& a) { AddField(a.AddedFields(), &table_, "c", "timestamp")->OnUpdate = "now(); x"; },
    };
    for (std::size_t n = 0; n < bad.size(); ++n) {
        SCOPED_TRACE(n);
        Messages m;
        TAdmAlterTable a(&table_);
        bool asked = false;
        // This handler would set execute true and let the statement run. asked staying false shows
        // the refusal comes before the handler.
        a.OnBeforeExecute = [&](TStringList&, bool& execute) { asked = execute = true; };
        bad[n](a);
        EXPECT_FALSE(a.AlterTable());
        EXPECT_FALSE(asked);
        // Each refusal shows exactly one message.
        EXPECT_EQ(m.texts.size(), 1u);
    }
    // p still exists, so none of the planted drops ran.
    EXPECT_NE(CreateText("p"), "");
}

TEST_F(AlterTableTest, EditSetRunsAndGivesTheIntendedTable)
{
    // InnoDB creates an index named fk_old for the foreign key on old. That index stays after the
    // constraint is dropped, as the expected text shows.
    kvtest::ClientSql(addr_, R"(
        drop table if exists e;
        create table e (
          id int not null,
          a varchar(10),
          b int,
          gone int,
          old int,
          key ib (b),
          constraint fk_old foreign key (old) references p (id)
        ) engine=InnoDB comment 'before';
    )", kDb);
    db_.RefreshTables();
    TAdmTable* e = db_.FindTable("e");
    ASSERT_NE(e, nullptr);
    // Fields, indexes and foreign keys are loaded from the server so that the copies below hold
    // the server's definitions.
    e->LoadFields();
    e->LoadIndexes();
    e->LoadForeignKeys();
    ASSERT_NE(e->ForeignKeys().FindByName("fk_old"), nullptr);

    TAdmAlterTable a(e);
    // Copies the loaded "gone" column into the drop list. The returned pointer is not used again.
    TAdmField* dropped = a.DroppedFields().AddCopy(*e->Fields().FindByName("gone"));
    (void)dropped;
    TAdmField* n = AddField(a.AddedFields(), e, "n", "decimal", 8, true);
    n->Decimals = 2;
    n->Default = "1.50";
    // A position that names a column places n after b.
    n->Position = "b";
    // The copy keeps OrigName "a", so this becomes a change that renames a to "a 2" and alters it.
    TAdmField* changed = a.ChangedFields().AddCopy(*e->Fields().FindByName("a"));
    changed->Name = "a 2";
    changed->Length = 20;
    changed->Null = false;
    changed->Default = "x'y";
    changed->Comment = "renamed";
    a.DroppedIndexes().Add("ib");
    TAdmIndex* u = a.AddedIndexes().Add(e);
    u->Kind = TAdmIndexKind::Unique;
    u->Name = "u b";
    u->AddField("b");
    TAdmIndex* pre = a.AddedIndexes().Add(e);
    pre->Name = "pre";
    pre->AddField("a 2", "5");
    TAdmIndex* pk = a.AddedIndexes().Add(e);
    pk->Kind = TAdmIndexKind::PrimaryKey;
    pk->AddField("id");
    a.DroppedForeignKeys().Add("fk_old");
    TAdmForeignKey* k = a.AddedForeignKeys().Add(e);
    k->Columns().Add("b");
    k->RefTable = "p";
    k->RefColumns().Add("id");
    k->OnDelete = TAdmForeignKeyAction::Cascade;
    a.Comment = "after's";
    a.TableType = "InnoDB";

    Messages m;
    // No handler is set here, so the statement runs on the server. The empty message list shows no
    // error was reported.
    ASSERT_TRUE(a.AlterTable()) << a.SQL().Text();
    EXPECT_TRUE(m.texts.empty());
    EXPECT_EQ(n->Default, "1.50");
    // AlterTable escapes the changed field's default in place in the edit set, while n's numeric
    // default stays as given.
    EXPECT_EQ(changed->Default, "x\\'y");  // the escaped default stays in the edit set
    // The server names the new constraint e_ibfk_1. gone is gone, and n follows b.
    EXPECT_EQ(CreateText("e"),
              "CREATE TABLE `e` (\n"
              "  `id` int(11) NOT NULL,\n"
              "  `a 2` varchar(20) NOT NULL DEFAULT 'x''y' COMMENT 'renamed',\n"
              "  `b` int(11) DEFAULT NULL,\n"
              "  `n` decimal(8,2) DEFAULT 1.50,\n"
              "  `old` int(11) DEFAULT NULL,\n"
              "  PRIMARY KEY (`id`),\n"
              "  UNIQUE KEY `u b` (`b`),\n"
              "  KEY `fk_old` (`old`),\n"
              "  KEY `pre` (`a 2`(5)),\n"
              "  CONSTRAINT `e_ibfk_1` FOREIGN KEY (`b`) REFERENCES `p` (`id`) ON DELETE CASCADE\n"
              ") ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_swedish_ci COMMENT='after''s'");

    // A failing statement is shown and gives false.
    TAdmAlterTable bad(e);
    bad.DroppedIndexes().Add("no such index");
    // The server rejects the drop. AlterTable returns false and shows one message that contains
    // the server's text naming the index.
    EXPECT_FALSE(bad.AlterTable());
    ASSERT_EQ(m.texts.size(), 1u);
    EXPECT_TRUE(m.texts[0].contains("no such index")) << m.texts[0].toStdString();
}

TEST_F(AlterTableTest, NewTableOnTheServer)
{
    kvtest::ClientSql(addr_, "drop table if exists `made here`", kDb);
    TAdmTable made(&db_);
    made.Name = "made here";
    TAdmAlterTable a(&made);
    AddField(a.AddedFields(), &made, "id", "bigint", 20)->AutoIncrement = true;
    // created is nullable, and its default and on-update expressions reach the server. SHOW CREATE
    // writes them as current_timestamp().
    TAdmField* ts = AddField(a.AddedFields(), &made, "created", "timestamp", 0, true);
    ts->Default = "CURRENT_TIMESTAMP";
    ts->OnUpdate = "current_timestamp()";
    // Enum values are passed through as written, including the doubled quote.
    AddField(a.AddedFields(), &made, "kind", "enum")->Values = "'a','b''c'";
    AddField(a.AddedFields(), &made, "body", "text", 0, true);
    AddField(a.AddedFields(), &made, "code", "char", 4, true);
    TAdmIndex* pk = a.AddedIndexes().Add(&made);
    pk->Kind = TAdmIndexKind::PrimaryKey;
    pk->AddField("id");
    TAdmIndex* ft = a.AddedIndexes().Add(&made);
    ft->Kind = TAdmIndexKind::FullText;
    ft->Name = "full text";
    ft->AddField("body");
    TAdmForeignKey* k = a.AddedForeignKeys().Add(&made);
    // The server adds KEY `code` for this foreign key's column, as the expected text shows.
    k->Columns().Add("code");
    k->RefTable = "p";
    k->RefColumns().Add("code");
    k->OnUpdate = TAdmForeignKeyAction::SetNull;
    a.TableType = "InnoDB";
    a.Comment = "new";
    ASSERT_TRUE(a.CreateTable()) << a.SQL().Text();
    EXPECT_EQ(CreateText("made here"),
              "CREATE TABLE `made here` (\n"
              "  `id` bigint(20) NOT NULL AUTO_INCREMENT,\n"
              "  `created` timestamp NULL DEFAULT current_timestamp() ON UPDATE current_timestamp(),\n"
              "  `kind` enum('a','b''c') NOT NULL,\n"
              "  `body` text DEFAULT NULL,\n"
              "  `code` char(4) DEFAULT NULL,\n"
              "  PRIMARY KEY (`id`),\n"
              "  KEY `code` (`code`),\n"
              "  FULLTEXT KEY `full text` (`body`),\n"
              "  CONSTRAINT `made here_ibfk_1` FOREIGN KEY (`code`) REFERENCES `p` (`code`) ON UPDATE SET NULL\n"
              ") ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_swedish_ci COMMENT='new'");
}

TEST_F(AlterTableTest, ChangingEveryColumnToItselfKeepsTheTable)
{
    // The table name holds a backquote, which is doubled inside the backquotes. Its columns carry
    // expression defaults, a character set and collation, zerofill, bit and spatial types, and a
    // prefixed index.
    kvtest::ClientSql(addr_, R"(
        drop table if exists `odd ``t`;
        create table `odd ``t` (
          id int not null auto_increment primary key,
          created timestamp null default current_timestamp() on update current_timestamp(),
          note varchar(30) character set utf8mb4 collate utf8mb4_bin default 'it''s' comment 'say ''hi''',
          kind enum('a','b(c)','d''e') not null default 'a',
          amount decimal(10,2) unsigned zerofill,
          at6 datetime(6) default current_timestamp(6),
          uid char(36) default uuid(),
          sum3 int default (1 + 2),
          bits bit(2) default b'10',
          empty_default varchar(5) not null default '',
          g point not null,
          spatial key `g i` (g),
          key `by note` (note(10), kind)
        ) comment 'odd''s table';
    )", kDb);
    db_.RefreshTables();
    // FindTable takes the name with a single backquote, as the server reports it.
    TAdmTable* odd = db_.FindTable("odd `t");
    ASSERT_NE(odd, nullptr);
    const std::string before = CreateText("odd `t");
    odd->LoadFields();

    TAdmAlterTable a(odd);
    // One change clause per column, each changing the column to its loaded self.
    for (TAdmField* f : odd->Fields()) a.ChangedFields().AddCopy(*f);
    a.Comment = odd->Comment;  // unchanged: no option written
    ASSERT_TRUE(a.AlterTable()) << a.SQL().Text();
    // 12 lines: "alter table" plus the 11 columns id, created, note, kind, amount, at6, uid, sum3,
    // bits, empty_default and g. The unchanged comment adds none.
    EXPECT_EQ(a.SQL().Count(), 12);
    EXPECT_EQ(CreateText("odd `t"), before);

    // The indexes written back as they were loaded give the same keys.
    odd->LoadIndexes();
    TAdmAlterTable again(odd);
    again.Comment = odd->Comment;  // the wanted comment; empty would clear it
    // Every index except the primary key is dropped and re-added with its kind, name, columns and
    // prefix lengths, all as loaded.
    for (TAdmIndex* i : odd->Indexes()) {
        if (i->Kind == TAdmIndexKind::PrimaryKey) continue;
        again.DroppedIndexes().Add(i->Name);
        TAdmIndex* copy = again.AddedIndexes().Add(odd);
        copy->Kind = i->Kind;
        copy->Name = i->Name;
        for (TAdmIndexField* f : i->Fields()) copy->AddField(f->ColumnName, f->SubPart);
    }
    ASSERT_TRUE(again.AlterTable()) << again.SQL().Text();
    // The same CREATE TABLE text before and after shows the rebuilt indexes match the originals.
    EXPECT_EQ(CreateText("odd `t"), before);
}

}  // namespace
