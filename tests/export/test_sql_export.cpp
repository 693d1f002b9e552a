// SQL scripts of real query results: the exact statements, commit batches, names and
// comments, and scripts loaded back by the mariadb client into empty copies of their
// tables with equal checksums.
#include <gtest/gtest.h>

#include "export/ExportToSQL.h"
#include "export/ExportWriters.h"
#include "tests/export/ExportFixture.h"
#include "tests/support/TextSets.h"

namespace {

using kvtest::ClientSql;
using kvtest::ReadAll;

// Source database, built once for the suite by SetUpTestSuite and opened by each test's SetUp.
const char* kDb = "kvt_export_sql";
// Target of LoadIntoCopy, dropped and made again on every load, so rows from an earlier load never
// reach a later checksum.
const char* kCopyDb = "kvt_export_sql_copy";
// The first line of every script: the set its text is in.
const std::string kNames = "/*!40101 SET NAMES utf8mb4 */;\r\n\r\n";

// The suite builds the source tables once; each test connects, opens a query with Open, and hands
// a writer to Run, which returns the text written into the fixture's directory.
class SqlExport : public kvtest::ExportFixture {
protected:
    static void SetUpTestSuite() {
        // Tables for one plain row, five keyed rows for batches, names that need a case change or
        // quoting, mixes of NULL, zero and empty, and reserved or odd table names; rt is created
        // empty here and filled below.
        CreateDatabase(kDb, R"(
            create table items (id int, name varchar(20));
            insert into items values (1, 'abc');
            create table five (id int primary key, t varchar(10));
            insert into five values (1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e');
            create table people (CUSTOMER_NAME varchar(10) not null, `my col` int, `select` int);
            insert into people values ('Ann', 1, 2);
            create table nums (id int, f double, s varchar(5), d date);
            insert into nums values (1, 1.5, NULL, NULL), (NULL, 0, '', '2004-05-06'), (0, NULL, 'x', '0000-00-00');
            create table rt (id int primary key, s varchar(100) character set utf8mb4, n bigint,
                             m decimal(12,3), d date, dt datetime, e varchar(5));
            create table `order` (`select` int primary key, `my col` varchar(20), `odd"name` varchar(5));
            insert into `order` values (1, 'a b', 'q"'), (2, NULL, '');
            create table `odd ``name"` (id int primary key, `from` varchar(10));
            insert into `odd ``name"` values (7, 'x\'y');
        )");
        // Every byte MySQL needs escaped in a string, and a value that ends a
        // double-quoted string written without escapes.
        ClientSql(Addr(), R"(set names utf8mb4;
            insert into rt values
              (1, 'quote '' and "double"', 5000000000, -12.5, '2004-05-06', '2004-05-06 14:30:05', ''),
              (2, concat('back\\slash', char(0), 'nul', char(13), char(10), 'crlf', char(26), 'z'), -1, 0, NULL, NULL, NULL),
              (3, '\\"); DROP TABLE victim; -- ', 0, NULL, '1000-01-01', '2004-05-06 00:00:00', 'x'),
              (4, 'Привет €', NULL, 999999999.999, '9999-12-31', NULL, 'NULL');
        )", kDb);
        // The table of every character set, built from the support helper's statements under the
        // name the text-set test opens.
        ClientSql(Addr(), kvtest::TextSetsTable("text sets"), kDb);
    }
    void SetUp() override { Connect(kDb); }

    // A run that does not end in esDone fails the test but still returns the file's text, so the
    // comparison that follows shows what was written.
    std::string Run(TZqExportToSQL& w, const std::string& file = "t.sql") {
        Quiet(w);
        w.SetFileName(QString::fromStdString(dir_.File(file)));
        w.Execute();
        EXPECT_EQ(w.Status(), esDone) << w.StatusText().toStdString();
        return ReadAll(dir_.File(file));
    }

    // Loads script into a fresh database holding empty copies of tables and a table
    // "victim".
    static void LoadIntoCopy(const std::string& script, const std::vector<std::string>& tables) {
        // The victim table gives a script that broke out of a string something to hit: the test
        // later checks that it still exists and is empty.
        std::string setup = std::string("drop database if exists ") + kCopyDb + "; create database " + kCopyDb +
                            "; use " + kCopyDb + "; create table victim (id int);";
        // Each copy gets the source table's structure but no rows; names are pasted in as given,
        // so callers pass odd names already backquoted.
        for (const std::string& t : tables) setup += " create table " + t + " like " + kDb + "." + t + ";";
        ClientSql(Addr(), setup);
        // The script goes through the client over a utf8mb4 session in the copy database.
        ClientSql(Addr(), "set names utf8mb4;\n" + script, kCopyDb);
    }
    static std::string Checksum(const std::string& db, const std::string& table) {
        const std::string out = ClientSql(Addr(), "checksum table " + table, db);
        // The output is the table's full name, a tab, then the sum; only the part after the first
        // tab is kept, because the names differ between the two databases.
        return out.substr(out.find('\t') + 1);
    }
};

// With the defaults each record gets one INSERT with its column list, lines end in CRLF, text is
// in double quotes, and no COMMIT is written.
TEST_F(SqlExport, OneInsertPerRecordAsTheDefaultsWriteIt) {
    Open("select * from items");
    TZqExportToSQL w;
    EXPECT_EQ(Run(w), kNames + "INSERT INTO items\r\n  (id, name)\r\nVALUES\r\n  (1, \"abc\");\r\n\r\n");
    EXPECT_EQ(w.DefaultExt(), ".SQL");

    // The monitor picks the writer by format.
    TZqExportMonitor m;
    // The monitor set to teSQL must write exactly the text the writer wrote on its own.
    Quiet(m);
    m.SetTableType(TTableTypeExport::teSQL);
    m.SetFileName(QString::fromStdString(dir_.File("m.sql")));
    m.Execute(false);
    EXPECT_EQ(m.Status(), esDone) << m.StatusText().toStdString();
    EXPECT_EQ(ReadAll(dir_.File("m.sql")), kNames + "INSERT INTO items\r\n  (id, name)\r\nVALUES\r\n  (1, \"abc\");\r\n\r\n");
}

TEST_F(SqlExport, CommitLinesAfterEachBatchAndOneMoreCountAtTheEnd) {
    const std::string insert = "INSERT INTO five\r\n  (id, t)\r\nVALUES\r\n  (";
    const auto row = [&](int id, char t) {
        return insert + std::to_string(id) + ", \"" + std::string(1, t) + "\");\r\n\r\n";
    };
    const std::string commit = "COMMIT;\r\n\r\n";
    Open("select * from five");
    TZqExportToSQL w;
    // A batch of 2 over five rows puts a COMMIT after rows 2 and 4, and one more after row 5
    // closes the short last batch.
    w.SetBatchRecCount(2);
    EXPECT_EQ(Run(w), kNames + row(1, 'a') + row(2, 'b') + commit + row(3, 'c') + row(4, 'd') + commit + row(5, 'e') + commit);

    // With four rows the last batch is full, so the end adds no second COMMIT after row 4.
    Open("select * from five where id < 5");
    TZqExportToSQL four;
    four.SetBatchRecCount(2);
    EXPECT_EQ(Run(four), kNames + row(1, 'a') + row(2, 'b') + commit + row(3, 'c') + row(4, 'd') + commit);
}

TEST_F(SqlExport, CreateTableNamesCaseAndComments) {
    Open("select * from items");
    TZqExportToSQL w;
    w.SetAddCreateTable(true);
    w.SetSQLTerm(" GO");
    w.Header().Add("made by */ x");
    w.Footer().Add("end");
    w.Footer().Add("");
    EXPECT_EQ(Run(w), kNames + "CREATE TABLE items (\r\n   id INTEGER NULL, \r\n   name CHAR(21) NULL\r\n) GO\r\n\r\n"
                      "/* made by * / x */\r\n"
                      "INSERT INTO items\r\n  (id, name)\r\nVALUES\r\n  (1, \"abc\") GO\r\n\r\n"
                      "/* end */\r\n/*  */\r\n");

    // '\0' as nameQuote leaves the writer to pick its own quote; quoted names are the ones holding
    // a space or a reserved word.
    struct Case {
        TFieldCharCase charCase;
        char nameQuote;
        std::string head;
    };
    const std::vector<Case> cases = {
        {TFieldCharCase::ecProper, '\0', "INSERT INTO people\r\n  (Customer_name, \"My col\", \"Select\")"},
        {TFieldCharCase::ecUpperCase, '\0', "INSERT INTO people\r\n  (CUSTOMER_NAME, \"MY COL\", \"SELECT\")"},
        {TFieldCharCase::ecLowerCase, '`', "INSERT INTO people\r\n  (customer_name, `my col`, `select`)"},
    };
    Open("select * from people");
    for (const Case& c : cases) {
        TZqExportToSQL n;
        n.SetFieldNameCharCase(c.charCase);
        n.SetNameQuote(c.nameQuote);
        n.SetAddCreateTable(true);
        const std::string text = Run(n);
        EXPECT_NE(text.find(c.head), std::string::npos) << text;
        // CUSTOMER_NAME is varchar(10) not null, so every case must show CHAR(11) NOT NULL.
        EXPECT_NE(text.find("CHAR(11) NOT NULL"), std::string::npos) << text;
    }

    // The quote doubles inside a quoted name; without any source name the writer's own.
    TZqExportToSQL odd;
    odd.SetTableName(QStringLiteral("a\"b"));
    EXPECT_EQ(Run(odd).rfind(kNames + "INSERT INTO \"a\"\"b\"\r\n", 0), 0u);
    // A derived table carries no source table name.
    Open("(select 1 as x)");
    TZqExportToSQL unnamed;
    EXPECT_EQ(Run(unnamed), kNames + "INSERT INTO ZqExportToSQL1\r\n  (x)\r\nVALUES\r\n  (1);\r\n\r\n");
}

// NULL stays the keyword and a number keeps its point whatever the settings for people
// say: 0, '' or "1,5" would load other values.
TEST_F(SqlExport, NullsAndNumbersAreLiteralsWhateverTheSettings) {
    // Sorting by "f is null, f desc" gives f as 1.5, 0, NULL, which fixes the order of the
    // expected rows.
    Open("select id, f, s from nums order by f is null, f desc");
    // Collects each row's text between "VALUES\r\n  (" (11 characters) and the next ");", each
    // followed by "|".
    const auto values = [](const std::string& script) {
        std::string out;
        for (size_t at = script.find("VALUES\r\n  ("); at != std::string::npos;
             at = script.find("VALUES\r\n  (", at + 1)) {
            const size_t from = at + 11;
            out += script.substr(from, script.find(");", from) - from) + "|";
        }
        return out;
    };
    const std::string expected = "1, 1.5, NULL|NULL, 0, \"\"|0, NULL, \"x\"|";
    TZqExportToSQL plain;
    EXPECT_EQ(values(Run(plain)), expected);
    TZqExportToSQL blank;
    // Blank-if-zero must not turn the 0 in id or f into an empty value.
    blank.SetBlankIfZero(true);
    EXPECT_EQ(values(Run(blank)), expected);
    TZqExportToSQL comma;
    // A comma separator would turn 1.5 into 1,5, which SQL reads as two values; the expected text
    // still has 1.5.
    comma.DataFormats().SetDecimalSeparator(',');
    EXPECT_EQ(values(Run(comma)), expected);
}

TEST_F(SqlExport, ScriptLoadsBackByteForByteAndNoValueEndsItsString) {
    Open("select * from rt order by id");
    TZqExportToSQL w;
    w.SetAddTitle(true);  // no title row in a script
    const std::string script = Run(w);
    EXPECT_NE(script.find("\"\\\\\"\"); DROP TABLE victim; -- \""), std::string::npos) << script;
    // NUL, CR, LF and char(26) are written as the escapes \0, \r, \n and \Z.
    EXPECT_NE(script.find("\"back\\\\slash\\0nul\\r\\ncrlf\\Zz\""), std::string::npos) << script;
    // Dates go in single quotes and text in double quotes; the text 'NULL' stays quoted, unlike
    // the keyword NULL in the columns that hold no value.
    EXPECT_NE(script.find("(4, \"Привет €\", NULL, 999999999.999, '9999-12-31', NULL, \"NULL\")"),
              std::string::npos)
        << script;

    LoadIntoCopy(script, {"rt"});
    EXPECT_EQ(Checksum(kCopyDb, "rt"), Checksum(kDb, "rt"));
    // Count returns 0 only when victim still exists with no rows, so the DROP in row 3 never ran.
    EXPECT_EQ(ClientSql(Addr(), "select count(*) from victim", kCopyDb), "0\n");
    // A hex dump of row 2 compares its exact bytes, including the NUL, after the load.
    EXPECT_EQ(ClientSql(Addr(), "select hex(s) from rt where id = 2", kCopyDb),
              "6261636B5C736C617368006E756C0D0A63726C661A7A\n");
}

// Text of every character set is quoted text the server converts into its column's set;
// only binary strings are written as hexadecimal digits.
TEST_F(SqlExport, TextOfEveryCharacterSetLoadsBackAsItWas) {
    Open("select * from `text sets` order by id");
    TZqExportToSQL w;
    w.SetNameQuote('`');
    const std::string script = Run(w);
    // Binary values show up as 0x digits in the script rather than as quoted text.
    EXPECT_NE(script.find(", 0x00FF5C27E9, 0x5C27C3, "), std::string::npos) << script;
    LoadIntoCopy(script, {"`text sets`"});
    EXPECT_EQ(Checksum(kCopyDb, "`text sets`"), Checksum(kDb, "`text sets`"));
    EXPECT_EQ(ClientSql(Addr(), kvtest::TextSetsHex("text sets"), kCopyDb),
              ClientSql(Addr(), kvtest::TextSetsHex("text sets"), kDb));
}

TEST_F(SqlExport, ReservedAndOddNamesLoadWithBackquotedNames) {
    for (const std::string table : {"order", "odd `name\""}) {
        SCOPED_TRACE(table);
        std::string quoted = "`";
        // A backquote inside the name doubles, so the name for both the query and the copy is
        // written as `odd ``name"`.
        for (char c : table) quoted += c == '`' ? std::string("``") : std::string(1, c);
        quoted += "`";
        Open("select * from " + quoted);
        TZqExportToSQL w;
        w.SetNameQuote('`');
        // Row 2 of order holds NULL and an empty string; blank-if-zero must still load both back
        // as they were, which the checksum compares.
        w.SetBlankIfZero(true);
        const std::string script = Run(w);
        LoadIntoCopy(script, {quoted});
        EXPECT_EQ(Checksum(kCopyDb, quoted), Checksum(kDb, quoted)) << script;
    }
    // Without a name quote of its own the names take the value quote.
    Open("select * from `order`");
    TZqExportToSQL d;
    const std::string text = Run(d);
    // Inside the double-quoted name, the " in odd"name is doubled.
    EXPECT_EQ(text.rfind(kNames + "INSERT INTO \"order\"\r\n  (\"select\", \"my col\", \"odd\"\"name\")\r\n", 0), 0u) << text;

    // A DOS script's names are in the DOS page: one it cannot hold refuses the run, where
    // its "?" would name another column.
    Open("select 1 as `\xE8\xA1\xA8`");  // 表
    TZqExportToSQL dos;
    // Code page 437 has no character for the column name, so the run must fail with esFailed
    // instead of writing a "?" in its place.
    dos.SetCharacterSet(TCharacterSet::csASCII_MSDOS);
    Quiet(dos);
    dos.SetFileName(QString::fromStdString(dir_.File("dos.sql")));
    dos.Execute();
    EXPECT_EQ(dos.Status(), esFailed);
    EXPECT_TRUE(dos.StatusText().contains(QStringLiteral("The script's code page 437 cannot hold the column name \"\u8868\"")))
        << dos.StatusText().toStdString();
}

}  // namespace
