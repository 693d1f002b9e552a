// The streaming script reader gives exactly the statements SplitSQL gives for the whole
// file, whatever falls on a read boundary, and decodes byte-order marks and code pages.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/MySQLParser.h"
#include "client/MySQLServer.h"
#include "client/SQLScriptReader.h"
#include "client/MySQLLibrary.h"
#include "platform/Exception.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

std::vector<std::string> ReadAllStatements(const std::string& path, int source, int target, bool ahead = false) {
    TSQLScriptReader reader(QString::fromStdString(path), source, target);
    reader.SetReadAhead(ahead);
    std::vector<std::string> out;
    std::string s;
    while (reader.Next(s)) out.push_back(s);
    return out;
}

}  // namespace

TEST(SQLScriptReader, LargeScriptSplitsAsTheWholeText) {
    // Statements of every shape, repeated until the script spans several read blocks, so
    // that strings, comments and DELIMITER blocks fall across boundaries.
    const std::string pieces[] = {
        "insert into t values (1,'a;b\\'c', \"x\"\"y;\");\n",
        "-- a comment; with a semicolon\nselect 1;\n",
        "/* block ; comment\n over lines */ select 2 ; select 3;\n",
        "/*!40101 SET NAMES utf8mb4 */;\n",
        "insert into `we;ird``name` values ('line\none;\ntwo'); # trailing ; comment\n",
        "DELIMITER ;;\ncreate trigger tr before insert on t for each row begin set @a=1; "
        "set @b=2; end ;;\nDELIMITER ;\n",
        "DELIMITER $$\ncreate procedure p() begin select 1; end$$\nDELIMITER ;\n",
        "select '" + std::string(70000, 'x') + ";';\n",
    };
    std::string script;
    for (int i = 0; script.size() < 5u * 1024 * 1024; ++i) script += pieces[i % 8];
    script += "select 'no newline at the end'";
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("big.sql"), script);

    const std::vector<std::string> expected = SplitSQL(script);
    for (bool ahead : {false, true}) {
        const std::vector<std::string> got = ReadAllStatements(dir.File("big.sql"), 0, 0, ahead);
        ASSERT_EQ(expected.size(), got.size()) << ahead;
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i], got[i]) << i << " " << ahead;
    }
    {
        // Read ahead (statements handed over in batches whose storage is used again), every
        // statement comes with the same line, tokens and Where as read in turn.
        TSQLScriptReader plain(QString::fromStdString(dir.File("big.sql")), 0, 0);
        TSQLScriptReader ahead(QString::fromStdString(dir.File("big.sql")), 0, 0);
        plain.SetKeepTokens(true);
        ahead.SetKeepTokens(true);
        ahead.SetReadAhead(true);
        std::string a, b;
        std::size_t n = 0;
        for (; plain.Next(a); ++n) {
            ASSERT_TRUE(ahead.Next(b)) << n;
            ASSERT_EQ(a, b) << n;
            ASSERT_EQ(plain.StatementLine(), ahead.StatementLine()) << n;
            ASSERT_EQ(plain.Where(a), ahead.Where(b)) << n;
            ASSERT_EQ(plain.Tokens().size(), ahead.Tokens().size()) << n;
            for (std::size_t t = 0; t < plain.Tokens().size(); ++t)
                ASSERT_TRUE(plain.Tokens()[t].Offset == ahead.Tokens()[t].Offset &&
                            plain.Tokens()[t].Length == ahead.Tokens()[t].Length &&
                            plain.Tokens()[t].Kind == ahead.Tokens()[t].Kind) << n << " " << t;
        }
        EXPECT_FALSE(ahead.Next(b));
        EXPECT_EQ(expected.size(), n);
        // After the end, the last statement is still the one Where names.
        EXPECT_EQ(plain.Where(a), ahead.Where(b));
    }

    // Each statement's line is where its first word stands in the file.
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; start <= script.size(); start = end + 1) {
        end = script.find('\n', start);
        if (end == std::string::npos) end = script.size();
        lines.push_back(script.substr(start, end - start));
    }
    // Read ahead on its thread, each statement still comes with its own line and tokens.
    TSQLScriptReader reader(QString::fromStdString(dir.File("big.sql")), 0, 0);
    reader.SetReadAhead(true);
    reader.SetKeepTokens(true);
    std::string statement;
    std::int64_t last = 0;
    for (int n = 1; reader.Next(statement); ++n) {
        ASSERT_FALSE(reader.Tokens().empty());
        const TStatementToken& first = reader.Tokens().front();
        ASSERT_EQ(0u, first.Offset);
        const TStatementToken& final = reader.Tokens().back();
        ASSERT_LE(final.Offset + final.Length, statement.size());
        ASSERT_EQ(n, reader.StatementNumber());
        const std::int64_t line = reader.StatementLine();
        ASSERT_GE(line, last) << n;
        ASSERT_LE(line, std::int64_t(lines.size())) << n;
        const std::string head = statement.substr(0, std::min<std::size_t>(8, statement.find('\n')));
        ASSERT_NE(std::string::npos, lines[line - 1].find(head)) << n << ": " << head << " / " << lines[line - 1];
        last = line;
    }
}

TEST(SQLScriptReader, WhereNamesNumberLineAndFirstLine) {
    kvtest::TempDir dir;
    const std::string longName(200, 'x');
    kvtest::WriteAll(dir.File("where.sql"), "# head\r\nselect 1;  select\r\n 2;\r\n\r\n/* c */ select '" + longName +
                                                "';\r\nDELIMITER //\r\n\r\nselect 4 //\r\n");
    TSQLScriptReader reader(QString::fromStdString(dir.File("where.sql")), 0, 0);
    std::vector<std::string> where;
    for (std::string statement; reader.Next(statement);) where.push_back(reader.Where(statement));
    ASSERT_EQ(4u, where.size());
    EXPECT_EQ("Statement 1, line 2 of the file: select 1;  select", where[0]);
    EXPECT_EQ("Statement 2, line 2 of the file: select", where[1]);
    EXPECT_EQ("Statement 3, line 5 of the file: select '" + longName.substr(0, 112) + "...", where[2]);
    EXPECT_EQ("Statement 4, line 8 of the file: select 4 //", where[3]);
}

// Files with old Mac line ends (CR alone) and other control bytes between words: the
// statements keep their words apart and are named by the line where they stand; in a
// converted file too, which is cut at CR as well as LF.
TEST(SQLScriptReader, CarriageReturnLineEnds) {
    kvtest::TempDir dir;
    const std::string script = "-- head\rselect 1 as a,\r2 as b\rfrom dual;\r\rselect\f1\vas\fx;\r\r"
                               "insert into t values ('a\rb'),\r(2); select 3;";
    kvtest::WriteAll(dir.File("mac.sql"), script);
    kvtest::WriteAll(dir.File("mac1251.sql"), script + "\rselect '\xCF\xF0\xE8\xE2\xE5\xF2';");
    for (const auto& [file, source] : {std::pair{"mac.sql", 0}, std::pair{"mac1251.sql", 1251}}) {
        SCOPED_TRACE(file);
        TSQLScriptReader reader(QString::fromStdString(dir.File(file)), source, 0);
        std::vector<std::string> statements, where;
        for (std::string statement; reader.Next(statement);) {
            statements.push_back(statement);
            where.push_back(reader.Where(statement));
        }
        ASSERT_GE(statements.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(statements.begin(), statements.begin() + 4),
                  (std::vector<std::string>{"select 1 as a, 2 as b from dual;", "select 1 as x;",
                                            "insert into t values ('a\rb'), (2);", "select 3;"}));
        EXPECT_EQ(where[0], "Statement 1, line 2 of the file: select 1 as a,");
        EXPECT_EQ(where[1], "Statement 2, line 6 of the file: select\f1\vas\fx;");
        EXPECT_EQ(where[2], "Statement 3, line 8 of the file: insert into t values ('a");
        EXPECT_EQ(where[3], "Statement 4, line 10 of the file: select 3;");
    }
    // The progress count reads CR as a line end too.
    EXPECT_EQ(1, TSQLScriptReader::CountLinesStartingWith(QString::fromStdString(dir.File("mac.sql")),
                                                          {"insert", "create", "drop", "CREATE", "SET"}));
}

TEST(SQLScriptReader, MarksAndCodePages) {
    kvtest::TempDir dir;
    const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
    const std::string privet1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
    // UTF-16 LE with its mark.
    std::string utf16 = "\xFF\xFE";
    const std::u16string text = u"select 'Привет';\nselect 2;\n";
    for (char16_t c : text) {
        utf16 += char(c & 0xFF);
        utf16 += char(c >> 8);
    }
    kvtest::WriteAll(dir.File("le.sql"), utf16);
    // A UTF-8 mark wins over the chosen page 1251.
    kvtest::WriteAll(dir.File("u8.sql"), "\xEF\xBB\xBFselect '" + privet + "';");
    // Without a mark the chosen page is read.
    kvtest::WriteAll(dir.File("cp.sql"), "select '" + privet1251 + "';");
    // Same page on both sides: bytes pass unchanged, even those that are no UTF-8.
    kvtest::WriteAll(dir.File("raw.sql"), "insert into b values ('\xFF\xFE\x80');");

    const struct {
        const char* file;
        int source, target;
        std::vector<std::string> statements;
    } cases[] = {
        {"le.sql", 0, 0, {"select '" + privet + "';", "select 2;"}},
        {"le.sql", 0, 1251, {"select '" + privet1251 + "';", "select 2;"}},
        {"u8.sql", 1251, 0, {"select '" + privet + "';"}},
        {"cp.sql", 1251, 0, {"select '" + privet + "';"}},
        {"cp.sql", 1251, 1251, {"select '" + privet1251 + "';"}},
        {"raw.sql", 0, 0, {"insert into b values ('\xFF\xFE\x80');"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.statements, ReadAllStatements(dir.File(c.file), c.source, c.target))
            << c.file << " " << c.source << "->" << c.target;

    // A character the connection cannot hold is refused, not sent as "?".
    kvtest::WriteAll(dir.File("greek.sql"), "select '\xCE\xB1';");
    EXPECT_THROW(ReadAllStatements(dir.File("greek.sql"), 0, 1251), EConvertError);
    EXPECT_THROW(TSQLScriptReader(QString::fromStdString(dir.File("missing.sql")), 0, 0),
                 EFOpenError);
}

TEST(SQLScriptReader, CountsLinesByTheirFirstWord) {
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("s.sql"),
                     "insert into t values (1);\nINSERT into t values (2);\n insert x;\n"
                     "CREATE TABLE a (\n  b int);\nSET x=1;\ndrop table q;\ncreate view v;\n" +
                         std::string(3000000, 'i') + "\nselect 1;");
    EXPECT_EQ(5, TSQLScriptReader::CountLinesStartingWith(
                     QString::fromStdString(dir.File("s.sql")),
                     {"insert", "create", "drop", "CREATE", "SET"}));

    // Line starts at every offset around the read blocks, with LF, CR LF and CR ends and
    // lines shorter than a word: the count is that of the lines split by hand.
    const std::string starts[] = {"insert into t", "SET", "SE", "", "drop", " drop", "dro", "create x"};
    const std::string ends[] = {"\n", "\r\n", "\r"};
    std::string text;
    int expected = 0;
    for (int i = 0; text.size() < 2600000; ++i) {
        const std::string& line = starts[i % 8];
        text += line + std::string(std::size_t(i % 13), 'v') + ends[i % 3];
        if (i % 8 == 0 || i % 8 == 1 || i % 8 == 4 || i % 8 == 7) ++expected;
    }
    text += "SET";  // the last line has no end
    ++expected;
    kvtest::WriteAll(dir.File("lines.sql"), text);
    EXPECT_EQ(expected, TSQLScriptReader::CountLinesStartingWith(QString::fromStdString(dir.File("lines.sql")),
                                                                 {"insert", "create", "drop", "CREATE", "SET"}));
}

// A NUL byte never cuts a statement short. The reader gives the statements wholly before
// the one that holds it, then refuses with that statement's line; the whole-text splitter
// (the query window, ExecScript) refuses the text. Run against the server, no DELETE
// loses its condition: the rows stay.
TEST(SQLScriptReader, NulBytesNeverShortenAStatement) {
    using namespace std::string_literals;
    ASSERT_GE(LoadMySQLLibrary(), MYSQL_LIB_PARTIAL);
    const kvtest::ServerAddress addr = kvtest::MainServer();
    const std::string db = "kvt_client_script_nul";
    kvtest::ClientSql(addr, "drop database if exists " + db + "; create database " + db + ";");
    const std::string rows = "create table t (id int, x int); insert into t values (5, 1), (5, 2), (6, 1);";
    const struct {
        std::string script;
        std::vector<std::string> before;  // what the reader gives first
        int line;
        bool utf16 = false;
    } cases[] = {
        {"delete from t where id = 5\0 and x = 1;\nselect 2;"s, {}, 1},
        {"select 1;\ndelete from t\n where id = 5\0 and x = 1;\nselect 2;"s, {"select 1;"}, 2},
        {"select 1;\ndelete from t where id = 5 -- and x = 1\0\n and x = 1;"s, {"select 1;"}, 2},
        {"select 1;\ndelete from t where id = 5 /* \0 */ and x = 1;"s, {"select 1;"}, 2},
        {"select 1;\ndelete from t where id = 5 and x = '1\0';"s, {"select 1;"}, 2},
        {"select 1;\n\0\ndelete from t where id = 5;"s, {"select 1;"}, 2},
        {"DELIMITER //\nselect 1//\ndelete from t where id = 5\0 and x = 1//"s, {"select 1;"}, 3},
        {"select 1;\ndelete from t where id = 5\0 and x = 1;"s, {"select 1;"}, 2, true},
    };
    kvtest::TempDir dir;
    TMySQLServer server;
    kvtest::Configure(server, addr, db);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        kvtest::ClientSql(addr, "drop table if exists t; " + rows, db);
        std::string bytes = c.script;
        if (c.utf16) {
            bytes = "\xFF\xFE";
            for (char ch : c.script) bytes += std::string{ch, '\0'};
        }
        const std::string file = dir.File("nul.sql");
        kvtest::WriteAll(file, bytes);

        // The batch runner and the restore: statement by statement until the refusal,
        // reading ahead or not.
        for (bool ahead : {false, true}) {
            TSQLScriptReader reader(QString::fromStdString(file), 0, 0);
            reader.SetReadAhead(ahead);
            std::vector<std::string> got;
            std::string statement;
            try {
                while (reader.Next(statement)) {
                    got.push_back(statement);
                    server.ExecSQL(statement);
                }
                ADD_FAILURE() << "the reader ran to the end";
            } catch (const EConvertError& e) {
                EXPECT_EQ(std::string(e.what()), "\"" + file + "\": " + NulStatementMessage(c.line));
            }
            EXPECT_EQ(got, c.before);
            EXPECT_FALSE(reader.Next(statement));
        }

        // The query window and /query: the whole text.
        if (!c.utf16) {
            EXPECT_THROW(server.ExecScript(c.script), EConvertError);
        }
        EXPECT_EQ(kvtest::ClientSql(addr, "select count(*) from t", db), "3\n");
    }
    kvtest::ClientSql(addr, "drop database " + db + ";");
}

// Only statements the server provably ends where the script's reader ended them join a
// group sent as one text.
TEST(JoinedStatements, JoinOnlyWhatTheServerReadsAlike) {
    const struct {
        const char* statement;
        bool joins;
    } cases[] = {
        {"INSERT INTO `t` VALUES (1,'name \\'1',1.25,'2024-01-01 00:00:01','a;b -- c /* d # e \"f');", true},
        {"  replace into t values (1, 'it''s')\n;\n", true},
        {"insert into `a``b` values (1)", true},
        {"insert into t values\n  (7);", true},
        {"insertx into t values (1);", false},
        {"select 1;", false},
        {"set sql_mode = 'NO_BACKSLASH_ESCAPES';", false},
        {"insert into t values (1); drop table x;", false},     // a second statement
        {"insert into t values (1) -- c\n;", false},             // comment openers outside strings
        {"insert into t values (1) # c\n;", false},
        {"insert into t values (1 /*! , 2 */);", false},
        {"insert into t values (\"a\");", false},               // ANSI_QUOTES reads a name
        {"insert into t values (\\N);", false},
        {"insert into t values ('caf\xC3\xA9');", false},      // a multi-byte page may read a backslash
        {"insert into t values ('open);", false},
        {"insert into `open values (1);", false},
        {"insert into t values ('a\\');", false},                // the escape takes the quote
        {"insert into t values (1)\x1A;", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.joins, TJoinedStatements::Joinable(c.statement)) << c.statement;

    // The group holds each statement as it was, one ';' between them.
    TJoinedStatements group(64);
    group.Add("insert into t values (1);", {7, 1, "a"});
    ASSERT_TRUE(group.Fits(10));
    group.Add("insert into t values (2)", {8, 2, "b"});
    group.Add("insert into t values (3);", {9, 3, "c"});
    EXPECT_EQ("insert into t values (1);insert into t values (2);insert into t values (3);", group.Text());
    EXPECT_EQ("insert into t values (2)", group.Statement(1));
    EXPECT_EQ(9, group.PlaceOf(2).number);
    EXPECT_FALSE(group.Fits(1));

    // A failure inside the group says what the replies tell: which statements ran, which
    // failed, and, with the link lost, from where on it is not known.
    const struct {
        std::size_t done;
        bool unknown;
        const char* outcome;
    } outcomes[] = {
        {0, false, "statement 7 failed, and statements 8 to 9 did not run."},
        {1, false, "it ran statement 7, statement 8 failed, and statement 9 did not run."},
        {2, false, "it ran statements 7 to 8, statement 9 failed."},
        {0, true, "whether it ran any of them is unknown."},
        {1, true, "it is known to have run statement 7; whether it ran statements 8 to 9 is unknown."},
        {2, true, "it is known to have run statements 7 to 8; whether it ran statement 9 is unknown."},
    };
    for (const auto& o : outcomes)
        EXPECT_EQ(std::string("Statements 7 to 9 went to the server as one group: ") + o.outcome, group.Outcome(o.done, o.unknown));
}

// A script read in the connection's character set and in the modes the session starts
// with and the script sets: each statement ends where the server ends it. A saved query
// in UTF-8 reaches a cp932, gbk or big5 connection with characters whose second byte is a
// backslash; a character falls on a read block's end.
TEST(SQLScriptReader, ReadsTheSessionsCharactersAndModes) {
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("j1.sql"), "insert into j1 values (2,'\xE8\xA1\xA8'); insert into j1 values (3,'after');");
    kvtest::WriteAll(dir.File("cheng.sql"), "insert into t values ('\xE8\xAA\xA0');\nselect 2;");  // 誠
    kvtest::WriteAll(dir.File("gong.sql"), "insert into t values ('\xE5\x8A\x9F'); select 2;");     // 功
    kvtest::WriteAll(dir.File("nbe.sql"), "SET sql_mode='NO_BACKSLASH_ESCAPES';\ninsert into t values (13,'dir C:\\');\n"
                                          "insert into t values (14,'x');\n");
    // Bytes that pass unchanged (the file in the connection's page): 表 across the first
    // block's end.
    std::string edge = "select '" + std::string((1 << 20) - 9, 'x');
    edge += "\x95\x5C'; select 'after';";
    ASSERT_EQ(static_cast<unsigned char>(edge[(1 << 20) - 1]), 0x95);
    kvtest::WriteAll(dir.File("edge.sql"), edge);

    const struct {
        const char* file;
        int source, target;
        std::vector<std::string> statements;
    } cases[] = {
        {"j1.sql", 0, 932, {"insert into j1 values (2,'\x95\x5C');", "insert into j1 values (3,'after');"}},
        {"cheng.sql", 0, 936, {"insert into t values ('\xD5\x5C');", "select 2;"}},
        {"gong.sql", 0, 950, {"insert into t values ('\xA5\x5C');", "select 2;"}},
        {"nbe.sql", 0, 0, {"SET sql_mode='NO_BACKSLASH_ESCAPES';", "insert into t values (13,'dir C:\\');",
                           "insert into t values (14,'x');"}},
        {"edge.sql", 932, 932, {edge.substr(0, edge.size() - 16), "select 'after';"}},
    };
    for (const auto& c : cases)
        for (bool ahead : {false, true})
            EXPECT_EQ(c.statements, ReadAllStatements(dir.File(c.file), c.source, c.target, ahead))
                << c.file << " " << c.source << "->" << c.target << (ahead ? " ahead" : "");

    // Each statement says the reading it was cut under.
    TSQLScriptReader reader(QString::fromStdString(dir.File("nbe.sql")), 0, 0);
    std::vector<bool> escapes;
    for (std::string statement; reader.Next(statement);) escapes.push_back(!reader.Reading().NoBackslashEscapes);
    EXPECT_EQ(escapes, (std::vector<bool>{true, false, false}));
}

// A statement sets the mode to a value the reader cannot work out: the reader asks the
// session once it has run, before it cuts the next one, reading ahead or not. Without a
// session to ask it goes on while the statements read alike either way and refuses the
// first that does not, naming its line and the statement that left the mode not known.
TEST(SQLScriptReader, AsksTheSessionWhatItCannotWorkOut) {
    ASSERT_GE(LoadMySQLLibrary(), MYSQL_LIB_PARTIAL);
    const kvtest::ServerAddress addr = kvtest::MainServer();
    const std::string db = "kvt_client_script_session";
    kvtest::ClientSql(addr, "drop database if exists " + db + "; create database " + db + ";");
    kvtest::TempDir dir;
    const std::string file = dir.File("asked.sql");
    kvtest::WriteAll(file, "create or replace table t (id int, s varchar(20));\n"
                           "set sql_mode = (select concat('NO_BACKSLASH', '_ESCAPES') from dual);\n"
                           "insert into t values (1, 'a');\n"
                           "insert into t values (2, 'C:\\');\n"
                           "insert into t values (3, 'x');\n");
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead);
        TMySQLServer server;
        kvtest::Configure(server, addr, db);
        server.Open();
        TSQLScriptReader reader(QString::fromStdString(file), 0, 0);
        reader.SetReadAhead(ahead);
        reader.FollowSession(server);
        int asked = 0;
        reader.SetSessionAsker([&] {
            ++asked;
            return ScriptSessionOf(server);
        });
        int statements = 0;
        for (std::string statement; reader.Next(statement); ++statements) server.ExecSQL(statement);
        EXPECT_EQ(5, statements);
        EXPECT_EQ(1, asked);
        EXPECT_EQ("1\ta\n2\tC:\\\\\n3\tx\n", kvtest::ClientSql(addr, "select * from t order by id", db));

        TSQLScriptReader alone(QString::fromStdString(file), 0, 0);
        alone.SetReadAhead(ahead);
        std::vector<std::string> got;
        try {
            for (std::string statement; alone.Next(statement);) got.push_back(statement);
            ADD_FAILURE() << "read to the end";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "\"" + file + "\": " +
                          ReadsOtherwiseMessage(4, "set sql_mode = (select concat('NO_BACKSLASH', '_ESCAPES') from dual);"));
        }
        EXPECT_EQ(3u, got.size());
    }
    kvtest::ClientSql(addr, "drop database " + db + ";");
}

// The session is asked after every statement that sets its modes or its client set, a
// literal as much as a value only the server works out (the server reads some literals
// otherwise than written), and after no other: the statement after it is read as the
// session then says, not as the text says.
TEST(SQLScriptReader, AsksTheSessionAfterEverySetting) {
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("settings.sql"),
                     "set names utf8mb4;\nselect 1;\nset sql_mode = 'ANSI_QUOTES';\nset @a = 1;\n"
                     "/*!40101 SET character_set_client = utf8 */;\nset global sql_mode = '';\n"
                     "set @@session.sql_mode = 'NO_BACKSLASH_ESCAPES', @b = 2;\nselect 'a\\'; select 2;';\n");
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead);
        TSQLScriptReader reader(QString::fromStdString(dir.File("settings.sql")), 0, 0);
        reader.SetReadAhead(ahead);
        int asked = 0;
        reader.SetSessionAsker([&] {
            // The session's word on the last: backslash escapes after all.
            TScriptSession now;
            now.SqlMode = ++asked == 4 ? "" : "NO_BACKSLASH_ESCAPES";
            now.Charset = "utf8mb4";
            return now;
        });
        std::vector<std::string> got;
        std::vector<bool> asks;
        for (std::string s; reader.Next(s);) {
            got.push_back(s);
            asks.push_back(reader.AsksSessionAfter());
        }
        EXPECT_EQ((std::vector<bool>{true, false, true, false, true, false, true, false}), asks);
        EXPECT_EQ(4, asked);
        ASSERT_EQ(8u, got.size());
        EXPECT_EQ("select 'a\\'; select 2;';", got[7]);
    }
}

// A file converted into the connection's set (its page is another) goes in the set the
// script switches the session to from the statement after the switch on: in the file's
// own bytes when that set is the file's page, converted into it otherwise, also where the
// set is told by the session when asked. Characters the connection's set cannot hold wait
// for the switch before them, on an earlier line or on the same, and the statements before
// them run; a set no page writes is refused after the statement that switches to it. A file in the connection's page passes as it stands whatever it sets.
TEST(SQLScriptReader, SendsTheTextInTheSetTheScriptSwitchesTo) {
    kvtest::TempDir dir;
    const std::string hyoSjis = "\x95\x5C", hyoGbk = "\xB1\xED", hyoUtf8 = "\xE8\xA1\xA8";  // 表
    const std::string alpha = "\xCE\xB1";                                                  // α, not in 1251
    const auto hyo = [](const std::string& set, const std::string& bytes) {
        return "insert into t values ('" + bytes + "');\nset names " + set + ";\ninsert into t values ('" + bytes + "');\n";
    };
    kvtest::WriteAll(dir.File("sjis.sql"), hyo("sjis", hyoSjis));
    kvtest::WriteAll(dir.File("gbk.sql"), hyo("gbk", hyoSjis));
    kvtest::WriteAll(dir.File("back.sql"), "set names utf8mb4;\nselect '" + alpha + "';\nset names cp1251;\nselect '\xD0\x9F';\n");
    kvtest::WriteAll(dir.File("raw.sql"), "set names latin1;\ninsert into b values ('\xFF\xFE\x80');\n");
    const auto utf16 = [](const std::u16string& text) {
        std::string bytes = "\xFF\xFE";
        for (char16_t c : text) {
            bytes += char(c & 0xFF);
            bytes += char(c >> 8);
        }
        return bytes;
    };
    kvtest::WriteAll(dir.File("le.sql"), utf16(u"set names gbk;\nselect '表';\n"));
    // A switch in mid-line: what follows it on the line goes in its set, though the set
    // before lacks it (é is in latin1, not in big5; 形 the other way round).
    kvtest::WriteAll(dir.File("midline.sql"), "SET NAMES big5;\nSET NAMES latin1; INSERT INTO t VALUES ('\xA8\xA6');\n");
    kvtest::WriteAll(dir.File("back-and-forth.sql"),
                     "set names latin1; select '\xC3\xA9'; set names big5; select '\xE5\xBD\xA2'; select 2;\n");
    kvtest::WriteAll(dir.File("midline-le.sql"), utf16(u"set names latin1; select 'é';\n"));
    kvtest::WriteAll(dir.File("midline-unswitched.sql"), "select 1; select '\xC3\xA9'; set names latin1;\n");
    // ソ (0x83 0x5C) waits behind a switch to latin1 for the switch back.
    kvtest::WriteAll(dir.File("latin1.sql"), "set names latin1;\nselect 'a';\nset names utf8mb4;\nselect '\x83\x5C';\n");
    kvtest::WriteAll(dir.File("latin1-only.sql"), "set names latin1;\nselect 'a';\nselect '\x83\x5C';\n");
    kvtest::WriteAll(dir.File("swe7.sql"), "set names swe7;\ninsert into t values ('" + hyoSjis + "');\n");

    const struct {
        const char* file;
        int source, target;
        std::vector<std::string> statements;
        bool refused = false;
    } cases[] = {
        {"sjis.sql", 932, 0,
         {"insert into t values ('" + hyoUtf8 + "');", "set names sjis;", "insert into t values ('" + hyoSjis + "');"}},
        {"gbk.sql", 932, 0,
         {"insert into t values ('" + hyoUtf8 + "');", "set names gbk;", "insert into t values ('" + hyoGbk + "');"}},
        {"back.sql", 0, 1251, {"set names utf8mb4;", "select '" + alpha + "';", "set names cp1251;", "select '\xCF';"}},
        {"raw.sql", 0, 0, {"set names latin1;", "insert into b values ('\xFF\xFE\x80');"}},
        {"le.sql", 0, 0, {"set names gbk;", "select '" + hyoGbk + "';"}},
        {"latin1.sql", 932, 0, {"set names latin1;", "select 'a';", "set names utf8mb4;", "select '\xE3\x82\xBD';"}},
        {"latin1-only.sql", 932, 0, {"set names latin1;", "select 'a';"}, true},
        {"swe7.sql", 932, 0, {"set names swe7;"}, true},
        {"midline.sql", 936, 950, {"SET NAMES big5;", "SET NAMES latin1;", "INSERT INTO t VALUES ('\xE9');"}},
        {"back-and-forth.sql", 0, 950,
         {"set names latin1;", "select '\xE9';", "set names big5;", "select '\xA7\xCE';", "select 2;"}},
        {"midline-le.sql", 0, 950, {"set names latin1;", "select '\xE9';"}},
        {"midline-unswitched.sql", 0, 950, {"select 1;"}, true},
    };
    for (const auto& c : cases)
        for (bool ahead : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (ahead ? " ahead" : ""));
            TSQLScriptReader reader(QString::fromStdString(dir.File(c.file)), c.source, c.target);
            reader.SetReadAhead(ahead);
            std::vector<std::string> got;
            bool refused = false;
            try {
                for (std::string s; reader.Next(s);) got.push_back(s);
            } catch (const EConvertError&) {
                refused = true;
            }
            EXPECT_EQ(c.statements, got);
            EXPECT_EQ(c.refused, refused);
        }

    // Back from the file's own bytes into a converted set where a read block ends inside a
    // character: ソ (0x83 0x5C) whose lead byte ends the first block. Its half held was
    // converted alone, and the backslash of the other half escaped the quote after it.
    {
        const std::size_t block = 1 << 20;
        const std::string head = "set names sjis;\nselect '", middle = "';\nset names utf8mb4;\nselect '";
        const std::size_t pad = block - 1 - head.size() - middle.size() - 2 * 500;
        std::string so, soUtf8;
        for (int i = 0; i < 1000; ++i) so += "\x83\x5C", soUtf8 += "\xE3\x82\xBD";
        kvtest::WriteAll(dir.File("split.sql"), head + std::string(pad, 'a') + middle + so + "';\n");
        const std::vector<std::string> expected = {"set names sjis;", "select '" + std::string(pad, 'a') + "';",
                                                   "set names utf8mb4;", "select '" + soUtf8 + "';"};
        for (bool ahead : {false, true}) {
            SCOPED_TRACE(ahead);
            std::vector<std::string> got;
            try {
                got = ReadAllStatements(dir.File("split.sql"), 932, 0, ahead);
            } catch (const EConvertError& e) {
                ADD_FAILURE() << e.what();
            }
            ASSERT_EQ(expected.size(), got.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                const auto differs = std::mismatch(got[i].begin(), got[i].end(), expected[i].begin(), expected[i].end());
                const std::size_t at = std::size_t(differs.first - got[i].begin());
                EXPECT_TRUE(got[i] == expected[i]) << "statement " << i + 1 << " differs from byte " << at << ": "
                                                   << got[i].substr(at, 12);
            }
        }
    }

    // The set a statement leaves not known, told by the session once it has run: the line
    // after it is one statement in gbk, read and sent in the file's gbk bytes.
    const std::string line = "INSERT INTO t (n,v) VALUES (1, '" + hyoSjis + "')";
    kvtest::WriteAll(dir.File("asked.sql"),
                     "set character_set_client=28;\n" + line + " # ';INSERT INTO t (n,v) VALUES (666, 0x53) # ';\n");
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead);
        TSQLScriptReader reader(QString::fromStdString(dir.File("asked.sql")), 936, 0);
        reader.SetReadAhead(ahead);
        TScriptSession session;
        session.SqlMode = "";
        session.Charset = "utf8mb4";
        reader.SetSession(session);
        std::vector<bool> asks;
        reader.SetSessionAsker([&] {
            TScriptSession now = session;
            now.Charset = "gbk";
            return now;
        });
        std::vector<std::string> got;
        for (std::string s; reader.Next(s);) {
            got.push_back(s);
            asks.push_back(reader.AsksSessionAfter());
        }
        EXPECT_EQ((std::vector<std::string>{"set character_set_client=28;", line}), got);
        EXPECT_EQ((std::vector<bool>{true, false}), asks);
    }
}
