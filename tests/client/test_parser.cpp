// The SQL tokenizer, the statement splitter and the query-kind classifier; a real
// mariadb-dump script split and run statement by statement through TMySQLServer.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/MySQLParser.h"
#include "client/TriggerWrites.h"
#include "tests/support/ServerLogin.h"
#include "client/MySQLServer.h"
#include "client/MySQLLibrary.h"
#include "platform/Exception.h"
#include "tests/support/TestServer.h"

namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

// Calls NextToken until the parser reports End and collects each token's kind and text. The End
// token itself is never added, but separator tokens are. The 1000-step guard bounds the loop, so a
// tokenizer that never reaches End gives a mismatched list instead of a hung test.
Tokens Tokenize(TBasicParser& p) {
    Tokens out;
    for (int guard = 0; guard < 1000; ++guard) {
        p.NextToken();
        if (p.Token().Kind == TokenKind::End) break;
        out.emplace_back(p.Token().Kind, p.Token().Text);
    }
    return out;
}

// The marker lists of the splitter, with or without the server's rules.
Tokens TokenizeSql(const std::string& text, bool serverRules) {
    // A fresh parser per call, so no marker list or rule leaks between cases. SetSQLMarkers
    // installs the operator, comment and macro lists. The one flag switches both server rules
    // together: the blank required after "--" and strings that run over line ends. A case can
    // therefore only test both rules on or both off.
    TBasicParser p(text);
    SetSQLMarkers(p);
    p.SetServerDashComments(serverRules);
    p.SetMultiLineStrings(serverRules);
    return Tokenize(p);
}

// One row of the tokenizer table. The name is used only in the failure message. The expected list
// holds pairs of kind code and token text, in source order, without the End token.
struct TokenCase {
    const char* name;
    std::string text;
    bool serverRules;
    Tokens expected;
};

// An empty fixture; it exists only so that TEST_P can draw its TokenCase from the parameter list.
class TokenizerTable : public ::testing::TestWithParam<TokenCase> {};

// Compares the whole token list at once, so a missing, extra or merged token fails the case.
TEST_P(TokenizerTable, Tokens) {
    const TokenCase& c = GetParam();
    EXPECT_EQ(TokenizeSql(c.text, c.serverRules), c.expected) << c.name;
}

// Cases are named "case0", "case1" and so on by index, because gtest names must be plain
// identifiers; the readable name is printed on failure instead. Some expectations, traced from the
// table: "0X1" yields the integer "0" and then the word "X1", because only lower x opens a hex
// number. In "1.5+2-3" the float takes its first sign but stops at the second. A CR LF pair yields
// one kind-10 token, whose text is a blank. Single characters carry their own code as kind, so '('
// is 40 and '.' is 46.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerTable,
    ::testing::Values(
        TokenCase{"hex stops at non-hex", "0x1Fz", false, {{6, "0x1F"}, {1, "z"}}},
        TokenCase{"hex prefix alone", "0x", false, {{6, "0x"}}},
        TokenCase{"upper X is no prefix", "0X1", false, {{3, "0"}, {1, "X1"}}},
        TokenCase{"float with type letter", "1.5e-3d", false, {{4, "1.5e-3d"}}},
        TokenCase{"second sign ends a float", "1.5+2-3", false, {{4, "1.5+2"}, {7, "-"}, {3, "3"}}},
        TokenCase{"integer minus integer", "1-2", false, {{3, "1"}, {7, "-"}, {3, "2"}}},
        TokenCase{"operators longest listed first", "a<>b<=c", false,
                  {{1, "a"}, {7, "<>"}, {1, "b"}, {7, "<"}, {7, "="}, {1, "c"}}},
        TokenCase{"pipe inside a word", "a|b", false, {{1, "a|b"}}},
        TokenCase{"single characters keep their code", "f(x)", false,
                  {{1, "f"}, {40, "("}, {1, "x"}, {41, ")"}}},
        TokenCase{"8-bit bytes are single tokens", "\xC3\xA9", false, {{0xC3, "\xC3"}, {0xA9, "\xA9"}}},
        TokenCase{"CR is a separator, LF a token", "a\r\nb", false, {{1, "a"}, {10, " "}, {1, "b"}}},
        TokenCase{"unterminated string", "'abc", false, {{2, "'abc"}}},
        // A doubled quote or backquote stands for one, as the server reads it.
        TokenCase{"doubled quote inside a string", "'it''s' x", false, {{2, "'it''s'"}, {1, "x"}}},
        TokenCase{"server rule: doubled quotes", "\"a\"\"b\" 'c''\n'''", true,
                  {{2, "\"a\"\"b\""}, {2, "'c''\n'''"}}},
        TokenCase{"two strings side by side", "'a' 'b'", true, {{2, "'a'"}, {2, "'b'"}}},
        TokenCase{"doubled backquote inside a name", "use `na``me x` ;", true,
                  {{1, "use"}, {1, "`na``me x`"}, {12, ";"}}},
        TokenCase{"qualified name with doubled backquotes", "`c``d`.t ``", true,
                  {{1, "`c``d`"}, {'.', "."}, {1, "t"}, {1, "``"}}},
        TokenCase{"escaped quote", "'a\\'b' c", false, {{2, "'a\\'b'"}, {1, "c"}}},
        TokenCase{"escaped backslash ends at the quote", "'a\\\\'b", false, {{2, "'a\\\\'"}, {1, "b"}}},
        TokenCase{"string ends at a line end", "'ab\ncd'", false,
                  {{2, "'ab"}, {10, " "}, {1, "cd"}, {2, "'"}}},
        TokenCase{"server rule: string spans lines", "'ab\ncd' x", true, {{2, "'ab\ncd'"}, {1, "x"}}},
        TokenCase{"unterminated backtick name", "`a b\nc", false, {{1, "`a b\nc"}}},
        TokenCase{"dashes always comment", "a--1\nb", false, {{1, "a"}, {8, "--1"}, {10, " "}, {1, "b"}}},
        TokenCase{"server rule: dashes need a blank", "a--1 -- c\n--\tx\r--", true,
                  {{1, "a"}, {7, "-"}, {7, "-"}, {3, "1"}, {8, "-- c"}, {10, " "}, {8, "--\tx"}, {8, "--"}}},
        TokenCase{"hash comment", "# x;y\nz", false, {{8, "# x;y"}, {10, " "}, {1, "z"}}},
        TokenCase{"block comment then stray closer", "/* a;b */*/", false, {{9, "/* a;b */"}, {11, "*/"}}},
        TokenCase{"opener is not its own closer", "/*/ x", false, {{9, "/*/ x"}}},
        TokenCase{"macro", "[$FIELDS]x", false, {{13, "[$FIELDS]"}, {1, "x"}}},
        TokenCase{"macro stopped by a blank", "[a b]", false, {{13, "[a "}, {1, "b"}, {13, "]"}}},
        TokenCase{"text ends at NUL", std::string("a\0b", 3), false, {{1, "a"}}}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return "case" + std::to_string(info.index); });

// The parser's state before, between and after tokens. Token().Text and TokenString() can differ:
// for the line feed, Text is a blank while TokenString() returns the source byte "\n". Before the
// first NextToken, and again after SetText, the kind is None and the text is empty.
TEST(Tokenizer, StateAroundTokens) {
    TBasicParser p("a \n");
    EXPECT_EQ(p.Token().Kind, TokenKind::None);
    p.NextToken();
    EXPECT_EQ(p.TokenString(), "a");
    p.NextToken();
    EXPECT_EQ(p.Token().Text, " ");
    EXPECT_EQ(p.TokenString(), "\n");
    for (int i = 0; i < 2; ++i) {  // the end repeats and does not move
        p.NextToken();
        EXPECT_EQ(p.Token().Kind, TokenKind::End);
        // 3 is the length of "a \n": at End the position rests just past the last byte and stays
        // there however often NextToken is called.
        EXPECT_EQ(p.Position(), 3u);
    }
    p.SetText("b");
    EXPECT_EQ(p.Token().Kind, TokenKind::None);
    EXPECT_TRUE(p.Token().Text.empty());
    p.NextToken();
    EXPECT_EQ(p.Token().Text, "b");
}

// With no marker lists, "-- x" yields two single-character '-' tokens; the blank before x is a
// separator and gives no token. Setting only macro lists then makes "{{" open a macro token.
TEST(Tokenizer, MarkerListsAreTheCallers) {
    // Without lists, operators and comments are plain characters; two-character
    // closers take the stopping blank and one more character.
    TBasicParser p("-- x");
    EXPECT_EQ(Tokenize(p), (Tokens{{'-', "-"}, {'-', "-"}, {1, "x"}}));
    p.SetText("{{a b}}c");
    p.SetMacroStarts({"{{"});
    p.SetMacroEnds({"}}"});
    // Here the parser is reused after SetText. The macro start list is {"{{"} and the end list is
    // {"}}"}: the first macro token stops at the blank, the closer becomes its own kind-13 token,
    // and "c" stays a word.
    EXPECT_EQ(Tokenize(p), (Tokens{{13, "{{a b"}, {13, "}}"}, {1, "c"}}));
    // CommaTextList splits only at commas and keeps each item whole and in order, so the
    // two-character "||" stays one marker.
    EXPECT_EQ(CommaTextList("+,-,||"), (std::vector<std::string>{"+", "-", "||"}));
}

// One row of the splitter table: a whole script and the statements SplitSQL should return, in
// order.
struct SplitCase {
    const char* name;
    std::string script;
    std::vector<std::string> expected;
};

class SplitTable : public ::testing::TestWithParam<SplitCase> {};

// SplitSQL on a std::string returns the statements as a vector. An empty vector is a valid answer
// for text with only comments or blanks.
TEST_P(SplitTable, Statements) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(SplitSQL(c.script), c.expected) << c.name;
}

// The expectations show the splitter's output form. A statement keeps its ";" except at the
// script's end. Comments outside strings are dropped and each run of separators becomes one blank:
// "select a=a-- 1\n;" gives "select a=a ;". A DELIMITER line is consumed, and a custom delimiter
// is written back as ";", so "end$$" becomes "end;". Executable comments stay, and a plain comment
// alone between delimiters yields no statement.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTable,
    ::testing::Values(
        SplitCase{"two statements", "select 1;select 2", {"select 1;", "select 2"}},
        SplitCase{"semicolons in string and comment",
                  "select 'a;b' from t -- x;y\r\nwhere c=1",
                  {"select 'a;b' from t where c=1"}},
        SplitCase{"empty statements are dropped", ";; select 1;\n;", {"select 1;"}},
        SplitCase{"nothing but comments", "-- a\n/* b; */  \r\n# c;\n", {}},
        SplitCase{"empty text", "", {}},
        SplitCase{"dashes without a blank are arithmetic", "select 5--3; select a=a-- 1\n;",
                  {"select 5--3;", "select a=a ;"}},
        SplitCase{"a comment separates like a blank", "a/*x*/b; a /*x*/ b; a/*x*/ b;",
                  {"a b;", "a b;", "a b;"}},
        SplitCase{"macros and backtick names kept",
                  "select [$FIELDS] from `my; table` where x=[a b]",
                  {"select [$FIELDS] from `my; table` where x=[a b]"}},
        SplitCase{"doubled quotes put back", "select 'it''s', \"a\"\"b\";",
                  {"select 'it''s', \"a\"\"b\";"}},
        SplitCase{"strings span lines exactly",
                  "insert into t values ('a\n;b\r\n-- c\n/* d */', 'x\\'\n');",
                  {"insert into t values ('a\n;b\r\n-- c\n/* d */', 'x\\'\n');"}},
        // Any run of separators between two tokens is one blank, whatever ends the lines
        // or however the words were spaced; strings keep their bytes.
        SplitCase{"line ends become blanks", "a\r\nb;a \r\n b;",
                  {"a b;", "a b;"}},
        SplitCase{"old Mac line ends keep words apart", "select 1 as a,\r2 as b\rfrom dual;",
                  {"select 1 as a, 2 as b from dual;"}},
        SplitCase{"form feeds, vertical tabs and other control bytes",
                  "select\f1\vas\fx; select\t\t1 ,\x01\x1f 2;", {"select 1 as x;", "select 1 , 2;"}},
        SplitCase{"a comment ended by CR", "select 1 -- c\rfrom dual;# d\rselect 2;",
                  {"select 1 from dual;", "select 2;"}},
        SplitCase{"strings keep their control bytes", "select 'a\r\f\v  b',\r`c\rd`;",
                  {"select 'a\r\f\v  b', `c\rd`;"}},
        SplitCase{"delimiter lines ended by CR", "DELIMITER //\rselect 1//\rDELIMITER ;\rselect 2;",
                  {"select 1;", "select 2;"}},
        SplitCase{"executable comments stay",
                  "/*!40101 SET NAMES utf8mb4 */;\n/*M!100101 SET x=1 */;/* plain */;",
                  {"/*!40101 SET NAMES utf8mb4 */;", "/*M!100101 SET x=1 */;"}},
        // The server reads an executable comment's text as statements: a string, a name or
        // a comment inside holds "*/" without ending it; a plain comment ends at its first.
        SplitCase{"executable comments end where the server ends them",
                  "select /*!00000 '*/;' */ 1; select /*M!100000 `*/` # */;\n */ 2; select /* '*/ 3;",
                  {"select /*!00000 '*/;' */ 1;", "select /*M!100000 `*/` # */;\n */ 2;", "select 3;"}},
        SplitCase{"dashes before DEL are a comment, as to the server", "select 1 --\x7f x;\nselect 2;",
                  {"select 1 select 2;"}},
        SplitCase{"delimiter for a trigger",
                  "DELIMITER ;;\n/*!50003 CREATE TRIGGER x BEFORE INSERT ON t FOR EACH ROW "
                  "BEGIN set @a=1; set @b=2; END */;;\nDELIMITER ;\nselect 2;",
                  {"/*!50003 CREATE TRIGGER x BEFORE INSERT ON t FOR EACH ROW BEGIN set @a=1; "
                   "set @b=2; END */;",
                   "select 2;"}},
        SplitCase{"delimiter glued to a word, any case",
                  "delimiter $$\ncreate procedure p() begin select 1; end$$\n"
                  "select 'x$$y' $$ delimiter ;",
                  {"create procedure p() begin select 1; end;", "select 'x$$y';"}},
        SplitCase{"delimiter made of operator characters", "DELIMITER //\nselect 1; //select 2//",
                  {"select 1;", "select 2;"}},
        SplitCase{"the word alone is no command", "delimiter;select 'DELIMITER ;;';",
                  {"delimiter;", "select 'DELIMITER ;;';"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return "case" + std::to_string(info.index); });

// Statements read as the session reads them: the characters of its set whole, the
// modes it starts with and those the script sets, as the server ends each statement.
struct SessionSplitCase {
    // Used only in failure messages.
    const char* name;
    std::string script;
    // The session the splitter starts from: its SQL mode, its character set and the server it is
    // told it talks to. The script's own SET statements then change what the splitter assumes.
    TScriptSession session;
    // The statements returned before any refusal. A refused case lists only those delivered before
    // the exception.
    std::vector<std::string> expected;
    int refusedLine = 0;  // > 0: refused at this line after the expected statements,
    std::string cause = {};  // naming this statement
};

// Builds the starting session. Most cases pass only a mode. Charset and server default to the
// values shown, and the cases that need another one pass it explicitly; one passes {} for a
// value-initialized server.
TScriptSession Session(std::optional<std::string> mode, std::optional<std::string> charset = "utf8mb4",
                       TSqlServer server = {101100, true}) {
    return TScriptSession{std::move(mode), std::move(charset), server};
}

class SessionSplitTable : public ::testing::TestWithParam<SessionSplitCase> {};

// Feeds the same script twice, first in one piece and then one byte at a time, and expects
// identical statements and an identical refusal both times. The result must therefore not depend
// on where the text was cut. An EConvertError ends the pass; statements returned before it stay in
// got.
TEST_P(SessionSplitTable, Statements) {
    const SessionSplitCase& c = GetParam();
    // Whole, and a byte at a time: a character of two or four bytes may fall on a cut.
    for (std::size_t piece : {c.script.size(), std::size_t(1)}) {
        // A new splitter for each pass, so state from the whole-text pass cannot help the
        // byte-by-byte pass.
        TStatementSplitter splitter;
        splitter.SetSession(c.session);
        std::vector<std::string> got;
        std::string statement;
        std::string refused;
        try {
            // Next is asked first on every turn, so each statement already complete is taken
            // before more text is appended.
            for (std::size_t at = 0;;) {
                if (splitter.Next(statement)) {
                    got.push_back(statement);
                    continue;
                }
                // Done is checked only after Next has nothing left, so the last statements are
                // drained before the loop ends.
                if (splitter.Done()) break;
                if (at < c.script.size()) {
                    // substr clamps at the end of the script, so the last piece may be shorter
                    // than the others. With piece equal to the script's size there is exactly one
                    // Append.
                    splitter.Append(std::string_view(c.script).substr(at, piece));
                    at += piece;
                } else {
                    // The loop ends only through Done or a throw, so Finish must be reached once
                    // all text has been appended.
                    splitter.Finish();
                }
            }
        } catch (const EConvertError& e) {
            // Keeps the refusal message so that it can be compared with the message
            // ReadsOtherwiseMessage builds for the expected line and statement.
            refused = e.what();
        }
        EXPECT_EQ(got, c.expected) << c.name << ", pieces of " << piece;
        // A zero refusedLine means the script must pass in full, so any message at all fails the
        // case.
        if (c.refusedLine > 0)
            EXPECT_EQ(refused, ReadsOtherwiseMessage(c.refusedLine, c.cause)) << c.name;
        else
            EXPECT_EQ(refused, "") << c.name;
    }
}

const std::string kHyo = "\x95\x5C";             // 表 in cp932: its second byte is a backslash
const std::string kWave = "\x81\x60";            // 〜 in cp932: its second byte is a backquote
const std::string kCheng = "\xD5\x5C";           // 誠 in gbk
const std::string kGong = "\xA5\x5C";            // 功 in big5
const std::string kAgrave = "\x81\x30\x86\x38";  // À in gb18030: four bytes, two of them digits

// The switch to NO_BACKSLASH_ESCAPES comes after a DECLARE HANDLER and is written with a
// backquoted variable name. The reader must therefore find it past a handler and through a quoted
// name. The block is long, so a refusal names it through Cause.
const std::string kHandlerBlock =
    "begin not atomic declare continue handler for sqlwarning set @w = 1; "
    "set @@session.`sql_mode` = 'NO_BACKSLASH_ESCAPES'; end";
// BEGIN, WHILE and CASE are nested, and the SET CHARACTER SET sits in the ELSE branch of the CASE.
// This places the session change at the deepest level of the block.
const std::string kNestedBlock =
    "begin not atomic declare i int default 0; begin while i < 1 do set i = i + 1; "
    "case when 0 then set @x = 1; else set character set gbk; end case; end while; end; end";
// How a refusal names a long statement: its first 100 bytes.
std::string Cause(const std::string& block) { return (block + ";").substr(0, 100) + "..."; }

// Traces from the table. On a UTF-8 session the backslash byte of kHyo escapes the closing quote,
// so the string runs on over "'); insert ... (3,'" and both inserts come out as one statement.
// Under cp932 the same bytes form one character, and two statements result. For "a mode from a
// variable set elsewhere", the refusal comes on the script's third line, not its second, because
// "select 'a', `b`, \"c\"" reads the same under every mode, while "select 'C:\\'" does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionSplitTable,
    ::testing::Values(
        SessionSplitCase{"cp932 text", "insert into j1 values (2,'" + kHyo + "'); insert into j1 values (3,'after');",
                         Session("", "cp932"),
                         {"insert into j1 values (2,'" + kHyo + "');", "insert into j1 values (3,'after');"}},
        SessionSplitCase{"the same bytes on a UTF-8 session escape the quote",
                         "insert into j1 values (2,'" + kHyo + "'); insert into j1 values (3,'after');", Session(""),
                         {"insert into j1 values (2,'" + kHyo + "'); insert into j1 values (3,'after');"}},
        SessionSplitCase{"sjis, a backquote byte inside a name",
                         "insert into `a" + kWave + "b` values ('" + kHyo + "');select 2;", Session("", "sjis"),
                         {"insert into `a" + kWave + "b` values ('" + kHyo + "');", "select 2;"}},
        // An escape takes one byte, as the server's: here the first of a character, whose
        // backslash byte then escapes the quote.
        SessionSplitCase{"cp932 outside strings and after an escape",
                         "select 'x\\" + kHyo + "'; select 3'; select `" + kWave + "`, " + kHyo + "; select 4;", Session("", "cp932"),
                         {"select 'x\\" + kHyo + "'; select 3';", "select `" + kWave + "`, " + kHyo + ";", "select 4;"}},
        SessionSplitCase{"gbk text", "insert into t values ('" + kCheng + "');\nselect '" + kCheng + kCheng + "';",
                         Session("", "gbk"),
                         {"insert into t values ('" + kCheng + "');", "select '" + kCheng + kCheng + "';"}},
        SessionSplitCase{"big5 text", "insert into t values ('" + kGong + "'); select 2;", Session("", "big5"),
                         {"insert into t values ('" + kGong + "');", "select 2;"}},
        SessionSplitCase{"gb18030 of four bytes and of two",
                         "select '" + kAgrave + "', " + kAgrave + "1, '" + kCheng + "'; select 2;",
                         Session("", "gb18030", {80036, false}),
                         {"select '" + kAgrave + "', " + kAgrave + "1, '" + kCheng + "';", "select 2;"}},
        SessionSplitCase{"a SET NAMES of the script",
                         "set names cp932; select '" + kHyo + "'; /*!40101 SET NAMES utf8mb4 */; select 'a\\'; b';",
                         Session(""),
                         {"set names cp932;", "select '" + kHyo + "';", "/*!40101 SET NAMES utf8mb4 */;", "select 'a\\'; b';"}},
        SessionSplitCase{"NO_BACKSLASH_ESCAPES set by the script, and set back",
                         "SET sql_mode='NO_BACKSLASH_ESCAPES';\ninsert into t values (13,'dir C:\\');\n"
                         "insert into t values (14,'x');\nset sql_mode='';\ninsert into t values (15,'it\\'s; x');",
                         Session("STRICT_TRANS_TABLES"),
                         {"SET sql_mode='NO_BACKSLASH_ESCAPES';", "insert into t values (13,'dir C:\\');",
                          "insert into t values (14,'x');", "set sql_mode='';", "insert into t values (15,'it\\'s; x');"}},
        SessionSplitCase{"the session starts without escapes", "insert into t values ('C:\\'); select 2;",
                         Session("STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES"), {"insert into t values ('C:\\');", "select 2;"}},
        SessionSplitCase{"a dump's copy of the mode, set back from it",
                         "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO,NO_BACKSLASH_ESCAPES' */;\n"
                         "insert into t values ('C:\\');\n/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\ninsert into t values ('a\\';');",
                         Session(""),
                         {"/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO,NO_BACKSLASH_ESCAPES' */;",
                          "insert into t values ('C:\\');", "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;",
                          "insert into t values ('a\\';');"}},
        SessionSplitCase{"SESSION, @@ and := forms, and a number",
                         "set session sql_mode='NO_BACKSLASH_ESCAPES'; select 'a\\'; "
                         "set @@session.sql_mode = ''; select 'b\\';'; "
                         "set @@sql_mode=1048576; select 'c\\'; set local sql_mode := ''; select 'd\\'';",
                         Session("STRICT_TRANS_TABLES"),
                         {"set session sql_mode='NO_BACKSLASH_ESCAPES';", "select 'a\\';",
                          "set @@session.sql_mode = '';", "select 'b\\';';", "set @@sql_mode=1048576;", "select 'c\\';",
                          "set local sql_mode := '';", "select 'd\\'';"}},
        SessionSplitCase{"GLOBAL changes nothing here; the values are those before the statement",
                         "set global sql_mode='NO_BACKSLASH_ESCAPES', max_connections=100; select 'a\\';'; "
                         "set @m='NO_BACKSLASH_ESCAPES'; set @m='', sql_mode=@m; select 'C:\\'; select 2;",
                         Session("ANSI_QUOTES"),
                         {"set global sql_mode='NO_BACKSLASH_ESCAPES', max_connections=100;", "select 'a\\';';",
                          "set @m='NO_BACKSLASH_ESCAPES';", "set @m='', sql_mode=@m;", "select 'C:\\';", "select 2;"}},
        SessionSplitCase{"ANSI_QUOTES names, from the modes that hold it",
                         "set sql_mode='ANSI'; select \"a\\\"; select 2; set sql_mode='TRADITIONAL'; select \"a\\\"; b\";",
                         Session(""),
                         {"set sql_mode='ANSI';", "select \"a\\\";", "select 2;", "set sql_mode='TRADITIONAL';",
                          "select \"a\\\"; b\";"}},
        SessionSplitCase{"MSSQL reads [names]", "set sql_mode=mssql; select [a b;c]; select 2;", Session(""),
                         {"set sql_mode=mssql;", "select [a b;c];", "select 2;"}},
        // A literal as the server reads it: blanks at the value's end dropped; a value read
        // otherwise (a blank elsewhere, a mode not known here, an escape) is not known.
        SessionSplitCase{"a mode with a blank at the value's end",
                         "set sql_mode='ANSI_QUOTES,,NO_BACKSLASH_ESCAPES  ';\nselect 'C:\\';\nselect 2;", Session(""),
                         {"set sql_mode='ANSI_QUOTES,,NO_BACKSLASH_ESCAPES  ';", "select 'C:\\';", "select 2;"}},
        SessionSplitCase{"a mode not known here", "set sql_mode='NO_BACKSLASH_ESCAPES,NO_SUCH_MODE';\nselect 'C:\\';",
                         Session(""), {"set sql_mode='NO_BACKSLASH_ESCAPES,NO_SUCH_MODE';"}, 2,
                         "set sql_mode='NO_BACKSLASH_ESCAPES,NO_SUCH_MODE';"},
        SessionSplitCase{"a blank before a mode", "set sql_mode='ANSI_QUOTES, NO_BACKSLASH_ESCAPES';\nselect 'C:\\';",
                         Session(""), {"set sql_mode='ANSI_QUOTES, NO_BACKSLASH_ESCAPES';"}, 2,
                         "set sql_mode='ANSI_QUOTES, NO_BACKSLASH_ESCAPES';"},
        SessionSplitCase{"an escape in a mode", "set sql_mode='\\NO_BACKSLASH_ESCAPES';\nselect 'C:\\';", Session(""),
                         {"set sql_mode='\\NO_BACKSLASH_ESCAPES';"}, 2, "set sql_mode='\\NO_BACKSLASH_ESCAPES';"},
        SessionSplitCase{"an escape in a set's name", "set names 'cp9\\32';\nselect '" + kHyo + "';", Session(""),
                         {"set names 'cp9\\32';"}, 2, "set names 'cp9\\32';"},
        SessionSplitCase{"a set's name that ends in a blank", "set character_set_client='cp932 ';\nselect '" + kHyo + "';",
                         Session(""), {"set character_set_client='cp932 ';"}, 2, "set character_set_client='cp932 ';"},
        SessionSplitCase{"EXECUTE IMMEDIATE of a literal",
                         "execute immediate 'set sql_mode=''NO_BACKSLASH_ESCAPES'''; select 'C:\\'; select 2;", Session(""),
                         {"execute immediate 'set sql_mode=''NO_BACKSLASH_ESCAPES''';", "select 'C:\\';", "select 2;"}},
        SessionSplitCase{"a comment the server skips sets nothing",
                         "/*!80000 SET sql_mode='NO_BACKSLASH_ESCAPES' */; select 'a\\';';", Session(""),
                         {"/*!80000 SET sql_mode='NO_BACKSLASH_ESCAPES' */;", "select 'a\\';';"}},
        // Not known: what reads alike under every reading goes on; what does not is refused.
        SessionSplitCase{"a mode from a variable set elsewhere",
                         "set sql_mode=@elsewhere;\nselect 'a', `b`, \"c\";\nselect 'C:\\';\nselect 2;", Session(""),
                         {"set sql_mode=@elsewhere;", "select 'a', `b`, \"c\";"}, 3,
                         "set sql_mode=@elsewhere;"},
        // Only the server works out a function: it keeps the modes in capitals, so that the
        // REPLACE finds them, where the script's text had them in small letters.
        SessionSplitCase{"a mode a function gives",
                         "set session sql_mode = lower('NO_BACKSLASH_ESCAPES,ANSI_QUOTES');\n"
                         "set @@session.sql_mode = replace(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '');\nselect 'a\\'';",
                         Session(""),
                         {"set session sql_mode = lower('NO_BACKSLASH_ESCAPES,ANSI_QUOTES');",
                          "set @@session.sql_mode = replace(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '');"},
                         3, "set @@session.sql_mode = replace(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '');"},
        SessionSplitCase{"a mode in parentheses", "set sql_mode = ('ANSI');\nselect \"a\\\"; b\";", Session(""),
                         {"set sql_mode = ('ANSI');"}, 2, "set sql_mode = ('ANSI');"},
        SessionSplitCase{"a variable the script changed by a query",
                         "set @m='ANSI'; select @m := 'x'; set sql_mode=@m;\nselect \"a\\\";", Session(""),
                         {"set @m='ANSI';", "select @m := 'x';", "set sql_mode=@m;"}, 2, "set sql_mode=@m;"},
        SessionSplitCase{"the server's own set", "set names default;\nselect '" + kHyo + "';\nselect 1;",
                         Session("", "cp932"), {"set names default;"}, 2, "set names default;"},
        SessionSplitCase{"a comment a server not known may skip", "/*M!100100 SET sql_mode='ANSI' */;\nselect \"a\\\";",
                         Session("", "utf8mb4", {}), {"/*M!100100 SET sql_mode='ANSI' */;"}, 2,
                         "/*M!100100 SET sql_mode='ANSI' */;"},
        // SET STATEMENT ... FOR a SET: what the SET set stays, or is put back; a compound
        // statement runs its SETs or not. Only the server can tell.
        SessionSplitCase{"SET STATEMENT for a SET NAMES",
                         "set statement max_statement_time=10 for set names gbk;\nselect '" + kCheng + "';", Session(""),
                         {"set statement max_statement_time=10 for set names gbk;"}, 2,
                         "set statement max_statement_time=10 for set names gbk;"},
        SessionSplitCase{"SET STATEMENT for a SET of the mode",
                         "SET STATEMENT max_statement_time=10 FOR SET sql_mode='NO_BACKSLASH_ESCAPES';\nselect 'C:\\';",
                         Session(""), {"SET STATEMENT max_statement_time=10 FOR SET sql_mode='NO_BACKSLASH_ESCAPES';"}, 2,
                         "SET STATEMENT max_statement_time=10 FOR SET sql_mode='NO_BACKSLASH_ESCAPES';"},
        SessionSplitCase{"SET STATEMENT for a statement that sets nothing",
                         "set statement sql_mode='ANSI' for select 1; select 'a\\'; b';", Session(""),
                         {"set statement sql_mode='ANSI' for select 1;", "select 'a\\'; b';"}},
        SessionSplitCase{"a block that sets names",
                         "delimiter //\nbegin not atomic set names gbk; end//\ndelimiter ;\nselect '" + kCheng + "';",
                         Session(""), {"begin not atomic set names gbk; end;"}, 4, "begin not atomic set names gbk; end;"},
        SessionSplitCase{"a labelled loop that sets the mode",
                         "delimiter //\nl1: loop set sql_mode='NO_BACKSLASH_ESCAPES'; leave l1; end loop//\ndelimiter ;\n"
                         "select 'C:\\';",
                         Session(""), {"l1: loop set sql_mode='NO_BACKSLASH_ESCAPES'; leave l1; end loop;"}, 4,
                         "l1: loop set sql_mode='NO_BACKSLASH_ESCAPES'; leave l1; end loop;"},
        SessionSplitCase{"BEGIN alone starts a transaction", "begin; select 'a\\'; b'; commit;", Session(""),
                         {"begin;", "select 'a\\'; b';", "commit;"}},
        // Under ORACLE a bare BEGIN opens a block, and so does a DECLARE section.
        SessionSplitCase{"a bare BEGIN that sets names",
                         "set sql_mode='ORACLE';\ndelimiter //\nbegin set names gbk; end//\ndelimiter ;\nselect '" + kCheng +
                             "';",
                         Session(""), {"set sql_mode='ORACLE';", "begin set names gbk; end;"}, 5,
                         "begin set names gbk; end;"},
        SessionSplitCase{"a DECLARE section before a block that sets the mode",
                         "delimiter //\ndeclare a int; begin set sql_mode = 'NO_BACKSLASH_ESCAPES'; end//\ndelimiter ;\n"
                         "select 'C:\\';",
                         Session("ORACLE"), {"declare a int; begin set sql_mode = 'NO_BACKSLASH_ESCAPES'; end;"}, 4,
                         "declare a int; begin set sql_mode = 'NO_BACKSLASH_ESCAPES'; end;"},
        // A compound statement is read whole: a switch in any of its statements or branches,
        // at any depth, is asked of the session after it, as one that opens it.
        SessionSplitCase{"a block that sets names after a DECLARE",
                         "delimiter //\nbegin not atomic declare i int default 0; set names gbk; end//\ndelimiter ;\n"
                         "select '" + kCheng + "';",
                         Session(""), {"begin not atomic declare i int default 0; set names gbk; end;"}, 4,
                         "begin not atomic declare i int default 0; set names gbk; end;"},
        SessionSplitCase{"a handler first, then the mode in a quoted name",
                         "delimiter //\n" + kHandlerBlock + "//\ndelimiter ;\nselect 'C:\\';", Session(""),
                         {kHandlerBlock + ";"}, 4, Cause(kHandlerBlock)},
        SessionSplitCase{"the ELSE of an IF",
                         "delimiter //\nif 0 then set @x = 1; else set sql_mode = 'NO_BACKSLASH_ESCAPES'; end if//\n"
                         "delimiter ;\nselect 'C:\\';",
                         Session(""), {"if 0 then set @x = 1; else set sql_mode = 'NO_BACKSLASH_ESCAPES'; end if;"}, 4,
                         "if 0 then set @x = 1; else set sql_mode = 'NO_BACKSLASH_ESCAPES'; end if;"},
        SessionSplitCase{"the ELSE of a CASE inside a WHILE inside a nested block",
                         "delimiter //\n" + kNestedBlock + "//\ndelimiter ;\nselect '" + kCheng + "';", Session(""),
                         {kNestedBlock + ";"}, 4, Cause(kNestedBlock)},
        SessionSplitCase{"a block in an executable comment",
                         "/*!50000 begin not atomic set @x = 1; set names gbk; end */;\nselect '" + kCheng + "';",
                         Session(""), {"/*!50000 begin not atomic set @x = 1; set names gbk; end */;"}, 2,
                         "/*!50000 begin not atomic set @x = 1; set names gbk; end */;"},
        SessionSplitCase{"a block that names neither keeps the reading",
                         "delimiter //\nbegin not atomic declare i int default 0; set @x = 1; end//\ndelimiter ;\n"
                         "select 'a\\'; b';",
                         Session(""), {"begin not atomic declare i int default 0; set @x = 1; end;", "select 'a\\'; b';"}},
        // A user variable set where the reader does not follow it is not taken for the
        // value it had.
        SessionSplitCase{"a variable a block sets after its first statement",
                         "set @cs = 'latin1';\ndelimiter //\nbegin not atomic select 1; set @cs = 'gbk'; end//\n"
                         "delimiter ;\nset character_set_client = @cs;\nselect '" + kCheng + "';",
                         Session(""),
                         {"set @cs = 'latin1';", "begin not atomic select 1; set @cs = 'gbk'; end;",
                          "set character_set_client = @cs;"},
                         6, "set character_set_client = @cs;"},
        SessionSplitCase{"a variable an executable comment sets",
                         "set @cs = 'latin1';\nselect 1 /*!50000 , @cs := 'gbk' */;\nset character_set_client = @cs;\n"
                         "select '" + kCheng + "';",
                         Session(""),
                         {"set @cs = 'latin1';", "select 1 /*!50000 , @cs := 'gbk' */;", "set character_set_client = @cs;"},
                         4, "set character_set_client = @cs;"}),
    [](const ::testing::TestParamInfo<SessionSplitCase>& info) { return "case" + std::to_string(info.index); });

// Text that arrives in pieces (here down to one byte at a time) gives the statements,
// lines, heads and tokens that the whole text gives: no piece boundary may cut a token,
// a CR LF pair, a DELIMITER line or a custom delimiter.
TEST(StatementSplitter, PiecesGiveWhatTheWholeTextGives) {
    // What one statement looks like from outside the splitter: its text, head, starting line and
    // tokens. The defaulted == compares all four, so pieces must reproduce every one of them.
    struct Cut {
        std::string statement, head;
        std::int64_t line;
        std::vector<std::pair<int, std::string>> tokens;
        bool operator==(const Cut&) const = default;
    };
    // Runs the splitter with tokens kept and, if source is set, with the statement text kept as
    // written. It feeds the text in pieces of the given size with the same Next, Done, Append and
    // Finish loop as the session table.
    auto split = [](const std::string& text, std::size_t piece, bool source = false) {
        TStatementSplitter splitter;
        splitter.SetKeepTokens(true);
        splitter.SetKeepSource(source);
        std::vector<Cut> out;
        std::string statement;
        std::size_t at = 0;
        for (;;) {
            if (splitter.Next(statement)) {
                Cut cut{statement, splitter.StatementHead(), splitter.StatementLine(), {}};
                // Offset and Length index into the statement string just returned. Each token is
                // therefore a slice of that text, whether it was normalized or kept as written.
                for (const TStatementToken& t : splitter.Tokens())
                    cut.tokens.emplace_back(t.Kind, statement.substr(t.Offset, t.Length));
                out.push_back(cut);
                continue;
            }
            if (splitter.Done()) break;
            if (at < text.size()) {
                splitter.Append(std::string_view(text).substr(at, piece));
                at += piece;
            } else {
                splitter.Finish();
            }
        }
        return out;
    };
    // The scripts mix CR, LF and CR LF line ends, form feeds, vertical tabs, quoted names and
    // strings with doubled quotes, a custom delimiter, a 300-byte string and comments ended by CR.
    // Any of these could be split by a piece boundary.
    const std::string scripts[] = {
        "-- head\r\nselect 1 as a,\r2 as b\rfrom dual;\r\n\r\nselect\f1\vas\fx;\rinsert into t values ('a\rb\r\n',"
        " \"q\\\"\", 0x1F, 1.5e-3, `n\rm`), (2, [m a], 5--3, 7-- c\r\n, /*!40101 x*/);"
        "use `na``me``` ; select 'it''s', '''', \"a\"\"\";",
        "DELIMITER $$\rcreate procedure p() begin select 1; end$$\r\nDELIMITER ;\nselect 'x$$';/* a\rb */select 2",
        "select '" + std::string(300, 'v') + "';\n  \r\n\tupdate t set a = 1 where b <> 2 and c <= 3;\r",
        "select 1 # a\rb;\n, 2;\rselect 3 -- c\r\n;",
    };
    for (const std::string& script : scripts) {
        // The one-piece result is the reference. Pieces of 1, 2, 3, 7 and 64 bytes must equal it.
        const std::vector<Cut> whole = split(script, script.size());
        ASSERT_FALSE(whole.empty());
        for (std::size_t piece : {1u, 2u, 3u, 7u, 64u})
            EXPECT_EQ(split(script, piece) == whole, true) << "pieces of " << piece << ": " << script;
        // The same check with source kept, since kept text and normalized text take different
        // paths through the splitter.
        const std::vector<Cut> source = split(script, script.size(), true);
        ASSERT_FALSE(source.empty());
        for (std::size_t piece : {1u, 2u, 3u, 7u, 64u})
            EXPECT_EQ(split(script, piece, true) == source, true) << "pieces of " << piece << ", kept: " << script;
    }
    // The lines and heads themselves, for the first script.
    const std::vector<Cut> cuts = split(scripts[0], scripts[0].size());
    // The first script holds five statements: the select from dual, the select with form feeds,
    // the insert, the use and the last select.
    ASSERT_EQ(cuts.size(), 5u);
    EXPECT_EQ(cuts[0].statement, "select 1 as a, 2 as b from dual;");
    EXPECT_EQ(cuts[0].line, 2);
    // The head is the statement's first line of source, up to the lone CR after "a,".
    EXPECT_EQ(cuts[0].head, "select 1 as a,");
    EXPECT_EQ(cuts[1].line, 6);
    EXPECT_EQ(cuts[2].line, 7);
    // The insert's first line ends at the CR inside its string, so the head stops after "'a".
    EXPECT_EQ(cuts[2].head, "insert into t values ('a");
    // Tokens of the insert: insert, into, t, values, "(", then the string at index 5. The string
    // keeps its CR and CR LF bytes.
    EXPECT_EQ(cuts[2].tokens[5], (std::pair<int, std::string>{2, "'a\rb\r\n'"}));
    // The quoted name keeps its doubled backquotes as one kind-1 token after "use".
    EXPECT_EQ(cuts[3].tokens[1], (std::pair<int, std::string>{1, "`na``me```"}));
    // The tokens are select, 'it''s', a comma, '''', a comma, "a""" and ";", seven in all.
    EXPECT_EQ(cuts[4].tokens.size(), 7u);
    // Kept as the script holds it: separators and comments between the first token and
    // the last, the comments among the tokens; nothing added behind a custom delimiter.
    const std::vector<Cut> kept = split(scripts[0], scripts[0].size(), true);
    // Kept, the statement holds its lone CRs, and the leading "-- head" line is left out.
    EXPECT_EQ(kept[0].statement, "select 1 as a,\r2 as b\rfrom dual;");
    EXPECT_EQ(kept[0].line, 2);
    // The first 25 bytes reach the CR inside the string, which kept text leaves as written.
    EXPECT_EQ(kept[2].statement.substr(0, 25), "insert into t values ('a\r");
    // Kept, the line comment inside the insert appears as a kind-8 token.
    EXPECT_NE(std::find(kept[2].tokens.begin(), kept[2].tokens.end(), std::pair<int, std::string>{8, "-- c"}),
              kept[2].tokens.end());
    // The kept insert has exactly one token more than the normalized one: the "-- c" comment. The
    // executable comment is among the tokens in both forms.
    EXPECT_EQ(kept[2].tokens.size(), cuts[2].tokens.size() + 1);
    // The appended text is 23 bytes, so a piece of the script's size plus 24 takes everything in
    // one Append. The four statements are the procedure, "select 'x$$';", "select 2;" and the
    // select with "# three".
    const std::vector<Cut> routine = split(scripts[1] + "; select 3 # three\n, 4;", scripts[1].size() + 24, true);
    ASSERT_EQ(routine.size(), 4u);
    // The statement ends at "$$" without a ";" added, since kept text takes nothing in place of a
    // custom delimiter.
    EXPECT_EQ(routine[0].statement, "create procedure p() begin select 1; end");
    // After "DELIMITER ;", the ";" that ends the select is a kind-12 token.
    EXPECT_EQ(routine[1].tokens.back(), (std::pair<int, std::string>{12, ";"}));
    // A comment before a statement's first token is not the statement's.
    EXPECT_EQ(routine[2].statement, "select 2;");
    EXPECT_EQ(routine[3].statement, "select 3 # three\n, 4;");
    // Tokens: select, 3, then the hash comment at index 2, kept with the statement because it lies
    // between its first and last token.
    EXPECT_EQ(routine[3].tokens[2], (std::pair<int, std::string>{8, "# three"}));
    // Kept, a statement goes to the server as it stands, which ends a line comment at a
    // line feed only: a CR alone goes on in it.
    const std::vector<Cut> server = split(scripts[3], scripts[3].size(), true);
    ASSERT_EQ(server.size(), 2u);
    EXPECT_EQ(server[0].statement, "select 1 # a\rb;\n, 2;");
    EXPECT_EQ(server[0].tokens[2], (std::pair<int, std::string>{8, "# a\rb;"}));
    EXPECT_EQ(server[1].statement, "select 3 -- c\r\n;");
}

// SplitSQL on a list joins the items with line feeds, splits the text and puts the statements in
// place of the items. The header comment disappears, "select" and "  2;" join across items, and
// the string spanning two items keeps a "\n". An empty list stays empty.
TEST(SplitSQL, ReplacesTheItemsOfAList) {
    TStringList sql;
    sql.Add("-- header");
    sql.Add("select 1; select");
    sql.Add("  2;");
    sql.Add("insert into t values ('a");
    sql.Add("b');");
    SplitSQL(sql);
    EXPECT_EQ(sql.ToVector(),
              (std::vector<std::string>{"select 1;", "select 2;", "insert into t values ('a\nb');"}));
    TStringList empty;
    SplitSQL(empty);
    EXPECT_EQ(empty.Count(), 0);
}

// A NUL anywhere refuses the whole text, naming the line where its statement begins:
// the tokenizer's text would end there and the statement would run shortened.
TEST(SplitSQL, NulRefusesTheText) {
    using namespace std::string_literals;
    // Each case pairs a script holding a NUL with the line that the refusal message must name.
    const struct {
        std::string script;
        int line;
    } cases[] = {
        {"delete from t where id = 5\0 and x = 1;\nselect 2;"s, 1},
        {"select 1;\ndelete from t\nwhere id = 5\0 and x = 1;"s, 2},
        {"select 1;\n\n-- note \0 here\nselect 2;"s, 3},
        {"insert into t values ('a\0b');"s, 1},
        {"select 1;\n/* a\nb */ select 2;\nselect 3;\0"s, 4},
        {"DELIMITER //\nselect 1//\ncreate procedure p() begin\nselect 2;\0 end//"s, 3},
        {"\0"s, 1},
        {"select 1;\rselect 2;\r\rselect\r3\0;"s, 4},
    };
    for (const auto& c : cases) {
        try {
            const std::vector<std::string> got = SplitSQL(c.script);
            // Reached only if SplitSQL returned without throwing; the count of statements it
            // produced is shown.
            ADD_FAILURE() << "split into " << got.size() << " statements: " << c.script;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), NulStatementMessage(c.line)) << c.script;
        }
    }
}

// The table shows the classifier's rules. More than one real statement gives SCRIPT, but a single
// trailing ";" does not. A leading USE is passed over ("use db; select 1" is SELECT), while a
// trailing one is not. USE alone, empty text and a backquoted `select` give NONE. CALL and VALUES
// count as SELECT. A WITH clause takes the kind of the statement after it, here SELECT or DELETE.
TEST(GetQueryType, Kinds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"select * from t", "SELECT"},
        {"desc t", "DESC"},
        {"Describe t", "DESCRIBE"},
        {"create table t (a int)", "SCRIPT"},
        {"SET @a = 1", "SCRIPT"},
        {"select 1; select 2", "SCRIPT"},
        {"select 1;", "SELECT"},
        {"use db; select 1", "SELECT"},
        {"select 1; use db", "SCRIPT"},
        {"", "NONE"},
        {"use db", "NONE"},
        {"-- note\r\nselect 1", "SELECT"},
        {"/* c */ (SELECT 1)", "SELECT"},
        {"42; ; show tables", "SHOW"},
        {"`select` 1", "NONE"},
        {"explain select 1", "EXPLAIN"},
        {"select 'a\n;use x'", "SELECT"},
        {"select a--1\n;", "SELECT"},
        {"with w as (select 1 as a) select a from w", "SELECT"},
        {"WITH RECURSIVE r (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT * FROM r", "SELECT"},
        {"with w as (select 1 as a) delete from t where a in (select a from w)", "DELETE"},
        {"call p(1)", "SELECT"},
        {"values (1, 2), (3, 4)", "SELECT"},
    };
    for (const auto& [sql, kind] : cases) EXPECT_EQ(GetQueryType(sql), kind) << sql;

    // The TStringList overload classifies the list's text; a one-item update gives UPDATE.
    TStringList list;
    list.Add("update t set a=1");
    EXPECT_EQ(GetQueryType(list), "UPDATE");
}

// ---- A real dump, split and run statement by statement ----

class Connection {
public:
    // A raw client connection, forced to TCP, used to check the target independently of
    // TMySQLServer. A failed connect only records a test failure and does not throw; the handle is
    // kept, so the destructor still closes it.
    Connection(const kvtest::ServerAddress& s, const std::string& db) {
        const TMySQLFunctions& f = MySQLFunctions();
        handle_ = f.mysql_init(nullptr);
        unsigned int protocol = MYSQL_PROTOCOL_TCP;
        f.mysql_options(handle_, MYSQL_OPT_PROTOCOL, &protocol);
        if (!f.mysql_real_connect(handle_, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                                  db.empty() ? nullptr : db.c_str(), s.port, nullptr, 0))
            ADD_FAILURE() << "connect: " << f.mysql_error(handle_);
    }
    // Copying is deleted so that the handle is closed by exactly one object.
    ~Connection() { MySQLFunctions().mysql_close(handle_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement; returns the error text ("" on success) and the last column of
    // the first row of a result.
    std::string Exec(const std::string& sql, std::string* firstValue = nullptr) {
        // A failed query returns "errno - message". Otherwise every result set is walked: rows are
        // streamed with mysql_use_result and each set is freed before mysql_next_result.
        // firstValue is cleared after the first row, so later rows and later result sets cannot
        // overwrite it. A NULL value leaves it untouched.
        const TMySQLFunctions& f = MySQLFunctions();
        if (f.mysql_real_query(handle_, sql.data(), sql.size()) != 0)
            return std::to_string(f.mysql_errno(handle_)) + " - " + f.mysql_error(handle_);
        do {
            if (MYSQL_RES* res = f.mysql_use_result(handle_)) {
                while (MYSQL_ROW row = f.mysql_fetch_row(res)) {
                    const unsigned long* lengths = f.mysql_fetch_lengths(res);
                    // The value is copied with its reported length, so binary values holding NUL
                    // bytes arrive whole. "Last column" here is mysql_num_fields minus one, the
                    // checksum column of CHECKSUM TABLE.
                    if (firstValue && row[f.mysql_num_fields(res) - 1])
                        *firstValue = std::string(row[f.mysql_num_fields(res) - 1],
                                                  lengths[f.mysql_num_fields(res) - 1]);
                    firstValue = nullptr;
                }
                f.mysql_free_result(res);
            }
        } while (f.mysql_next_result && f.mysql_next_result(handle_) == 0);
        // Catches an error raised while rows were being fetched. This message carries no errno
        // prefix, unlike the query-failure path above.
        if (f.mysql_errno(handle_)) return f.mysql_error(handle_);
        return {};
    }

private:
    MYSQL* handle_ = nullptr;
};

// Builds a source database whose data and routines are full of delimiters, quotes and comment
// markers, dumps it with mariadb-dump, splits the dump with SplitSQL and runs each statement
// through TMySQLServer into an empty database. Checksums, a view count, the trigger and the
// procedure then show the copy is whole.
TEST(SplitSQL, MariadbDumpRunsStatementByStatement) {
    // A partly loaded client library is enough; Exec checks for the optional call it uses.
    ASSERT_GE(LoadMySQLLibrary(), MYSQL_LIB_PARTIAL);
    const kvtest::ServerAddress s = kvtest::MainServer();
    const std::string src = "kvt_client_parser_src";
    const std::string dst = "kvt_client_parser_dst";
    // Both databases are dropped and made anew, so a previous run leaves nothing behind.
    kvtest::ClientSql(s, "drop database if exists " + src + "; drop database if exists " + dst +
                             "; create database " + src + "; create database " + dst + ";");
    kvtest::ClientSql(
        s,
        "create table t (id int primary key, txt text, b blob, d decimal(10,2));\n"
        "insert into t values (1, 'a;b\nc -- d\r\n/* e */ #f', x'00FF27225C0A0D3B1A', 1.50),"
        " (2, 'it''s \\\\ \"q\" `b`', null, -2), (3, '\xC3\xA9t\xC3\xA9 ;; $$ //', '', null);\n"
        "create table log (n int);\n"
        "delimiter //\n"
        "create trigger tr after insert on t for each row begin\n"
        "  insert into log values (new.id); -- counts; rows\n"
        "  insert into log values (-new.id);\n"
        "end//\n"
        "create procedure p(out n int) begin select count(*) into n from t; end//\n"
        "delimiter ;\n"
        "create view v as select id, txt from t where txt like '%;%';\n",
        src);

    kvtest::TempDir tmp;
    const std::string file = tmp.File("dump.sql");
    std::string out;
    // The password goes on the command line only when it is non-empty. The dump's exit code must
    // be 0, and its output is printed on failure.
    ASSERT_EQ(kvtest::Run("mariadb-dump --no-defaults --protocol=tcp -h" + s.host + " -P" +
                              std::to_string(s.port) + " -u" + s.user +
                              (s.password.empty() ? "" : " -p" + s.password) +
                              " --routines --triggers " + src + " > " + file,
                          &out),
              0)
        << out;
    // Binary mode, so CR bytes and blob bytes reach SplitSQL exactly as the dump wrote them.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();

    const std::vector<std::string> statements = SplitSQL(text.str());
    // A sanity floor: a dump with tables, data, a trigger, a procedure and a view yields many
    // statements, so a handful means the split went wrong.
    ASSERT_GT(statements.size(), 10u);
    {
        // Scoped so that the server connection is closed before the raw connections compare the
        // results.
        TMySQLServer server;
        server.SetHost(s.host);
        server.SetPort(static_cast<std::uint16_t>(s.port));
        server.SetUserName(s.user);
        server.SetPassword(s.password);
        server.SetDatabaseName(dst);
        server.SetLoginPrompt(false);
        server.Open();
        ASSERT_TRUE(server.Connected());
        for (const std::string& statement : statements) {
            try {
                // An exception becomes a test failure showing the statement, so one bad statement
                // does not stop the rest from running.
                EXPECT_TRUE(server.ExecSQL(statement)) << statement;
            } catch (const Exception& e) {
                ADD_FAILURE() << e.what() << "\n" << statement;
            }
        }
    }

    Connection target(s, dst);
    Connection source(s, src);
    // CHECKSUM TABLE compares the content of t and log in source and target; equal values mean the
    // rows arrived unchanged.
    for (const std::string table : {"t", "log"}) {
        std::string expected, actual;
        ASSERT_EQ(source.Exec("checksum table " + table, &expected), "");
        ASSERT_EQ(target.Exec("checksum table " + table, &actual), "");
        EXPECT_EQ(actual, expected) << table;
    }
    std::string count;
    // Two rows hold ";" in txt: row 1 ('a;b...') and row 3 ('...;; $$ //'). Row 2 holds none, so
    // the view counts 2.
    EXPECT_EQ(target.Exec("select count(*) from v", &count), "");
    EXPECT_EQ(count, "2");
    // The trigger and the procedure arrived whole.
    EXPECT_EQ(target.Exec("insert into t (id) values (9)"), "");
    EXPECT_EQ(target.Exec("select group_concat(n order by n) from log", &count), "");
    EXPECT_EQ(count, "-9,9");
    // The procedure counts t: three dumped rows plus id 9 give 4.
    EXPECT_EQ(target.Exec("call p(@n)"), "");
    EXPECT_EQ(target.Exec("select @n", &count), "");
    EXPECT_EQ(count, "4");
    // Both databases are dropped again at the end, but only if no ASSERT has left the test early.
    kvtest::ClientSql(s, "drop database " + src + "; drop database " + dst + ";");
}

}  // namespace

namespace {

// What a trigger body is read to write and read, or that it cannot be read so (a routine,
// a function that may change something, a statement of another kind, an executable
// comment, a write of another form than one named table, a table read that is not
// followed), and the words it calls that a stored function of the same name would take.
TEST(TriggerBodyTables, WritesAreToldOrTheBodyRefused) {
    // One trigger body and what TriggerBodyTables must report for it. writes and reads are
    // "schema.name" lists with an empty schema for an unqualified name. calls lists the called
    // words in capitals, in source order.
    struct Case {
        const char* body;
        bool read;
        const char* writes;  // "schema.name" joined by ","
        const char* reads;
        const char* calls = "";
    };
    // Traced observations. Reserved words never appear in calls: LEFT, IF, CONVERT and MOD are
    // missing while CONCAT, UPPER and SUBSTRING are listed. In the derived-table case the outer
    // reads b and v come before the inner read a. A qualified call such as pv.concat refuses the
    // body, since it names a stored routine of that database.
    const Case cases[] = {
        {"insert into s_log values (new.c1)", true, ".s_log", ""},
        {"BEGIN INSERT INTO `Audit Log` (id, at) VALUES (NEW.id, NOW()); UPDATE other.Counts SET n = n + 1 WHERE id = 1; "
         "IF NEW.v > 0 THEN DELETE FROM q WHERE id = NEW.id; END IF; END",
         true, ".Audit Log,other.Counts,.q", "", "NOW"},
        {"set new.name = concat(upper(left(new.name, 1)), substring(new.name, 2))", true, "", "",
         "CONCAT,UPPER,SUBSTRING"},
        {"insert into log select id from src where id = new.id", true, ".log", ".src"},
        {"insert into log values (new.id) on duplicate key update n = n + 1", true, ".log", ""},
        {"signal sqlstate '45000' set message_text = 'no'", true, "", ""},
        {"call audit(new.id)", false, "", ""},
        {"insert into log values (my_function(new.id))", false, "", ""},
        {"insert into log values (`f`(new.id))", false, "", ""},
        {"insert into log values (nextval(seq))", false, "", ""},
        {"insert into log values (next value for seq)", false, "", ""},
        {"update a, b set a.x = b.x", false, "", ""},
        {"update a as t set t.x = 1", false, "", ""},
        {"delete a from a join b on a.id = b.id", false, "", ""},
        // Every form of join is followed, and a read it cannot follow refuses the body.
        {"insert into log select id from a, b", true, ".log", ".a,.b"},
        {"insert into log select a.id from a straight_join v on a.id = v.id", true, ".log", ".a,.v"},
        {"insert into log select straight_join id from v", true, ".log", ".v"},
        {"insert into log select x.id from a as x join b y on x.id = y.id and left(y.s, 1) = 'a', other.v", true,
         ".log", ".a,.b,other.v"},
        {"insert into log select a.id from (a left outer join b using (id)) natural join c cross join d", true, ".log",
         ".a,.b,.c,.d"},
        {"insert into log select d.id from (select id from a) as d inner join b force index for join (primary) on "
         "case when d.id > 0 then 1 else 0 end = 1 straight_join v where d.id = new.id",
         true, ".log", ".b,.v,.a"},
        {"insert into log select id from a on duplicate key update n = n + 1", true, ".log", ".a"},
        {"insert into log select id from json_table('[]', '$[*]' columns (id int path '$')) as j", false, "", ""},
        {"insert into log table v", false, "", ""},
        {"insert into log select 1 from a x y", false, "", ""},
        // A word that may name a stored function is told; a reserved word never calls one.
        {"insert into i values (count (new.id)); set @x = cast (new.id), @y = substring (new.id), @z = trim (1)", true,
         ".i", "", "COUNT,CAST,SUBSTRING,TRIM"},
        {"begin repeat set @n = now(); until(@n > 0) end repeat; set @e = escape(1) + against(1); end", true, "", "",
         "NOW,UNTIL,ESCAPE,AGAINST"},
        {"set new.v = if(new.v in (1, 2), convert(new.v, char(3)), mod(new.v, 2))", true, "", ""},
        {"/*!50000 insert into log values (1) */", false, "", ""},
        {"insert into log values ('unended)", false, "", ""},
        {"insert into log values ('a''b', \"c)\", 'd\\')')", true, ".log", ""},
        // A name after "." is a stored routine of that database, whatever built-in it is named like.
        {"insert into i values (pv.concat(new.id))", false, "", ""},
        {"insert into i values (pv . `concat` (new.id))", false, "", ""},
        {"set new.n = concat(new.a, left(new.b, 2))", true, "", "", "CONCAT"},
        // Reads that are no table: DUAL, a full-text match, a common table expression.
        {"insert into log select 1 from dual", true, ".log", ""},
        {"insert into log select id from docs where match (body) against ('x' in boolean mode)", true, ".log", ".docs",
         "AGAINST"},
        {"insert into log with recursive c (n) as (select 1 union all select n + 1 from c where n < 3) select n from c",
         true, ".log", ""},
        {"insert into log with c as (select id from src) select id from c join other.t using (id)", true, ".log",
         ".src,other.t"},
        // Names beyond ASCII, a word that is a statement's only at a statement's place.
        {"insert into `Журнал` (id) values (new.id); update счёт set n = n + 1", true, ".Журнал,.счёт", ""},
        {"set @insert = 1, new.update = 2", true, "", ""},
        // A word that begins with digits is a name where the server reads one: before "("
        // a stored function, after INTO a table; the numbers stay numbers.
        {"set @a = 1e(new.id)", false, "", ""},
        {"set @a = 0x(new.id)", false, "", ""},
        {"set @a = 12e (new.id)", false, "", ""},
        {"set @a = 0x1g(new.id)", false, "", ""},
        {"set @a = 0X1F(new.id)", false, "", ""},
        {"set @a = 0b2(new.id)", false, "", ""},
        {"insert into 1e values (0x1f + 1e5 + 1e+5 - 2e-1 + 0b01 + 7 + .5)", true, ".1e", ""},
        {"insert into 9_log values (new.id); update 1ea set n = 1", true, ".9_log,.1ea", ""},
        // FROM in the brackets of EXTRACT, TRIM and SUBSTRING names no table; a query
        // inside them still reads its own.
        {"set new.y = extract(year from new.d), new.s = trim(leading 'a' from new.s), "
         "new.t = substring(new.s from 2 for 1), new.u = substr(new.s from 3)",
         true, "", "", "EXTRACT,TRIM,SUBSTRING,SUBSTR"},
        {"insert into log select extract(day from d) from src where id = substring((select max(id) from other) from 2)",
         true, ".log", ".src,.other", "EXTRACT,SUBSTRING,MAX"},
        {"insert into log select x from (select trim(both from s) as x from src) as d", true, ".log", ".src", "TRIM"},
    };
    // Each body is read once. When the reader refuses a body, only the refusal is checked, not the
    // lists.
    for (const Case& c : cases) {
        std::vector<TTriggerTableName> writes, reads;
        std::vector<std::string> calls;
        const bool read = TriggerBodyTables(c.body, writes, reads, calls);
        EXPECT_EQ(read, c.read) << c.body;
        if (!read) continue;
        // Joins names as schema "." name, so an unqualified table prints as ".name" and a list's
        // order is kept.
        const auto join = [](const std::vector<TTriggerTableName>& names) {
            std::string out;
            for (const TTriggerTableName& n : names) out += (out.empty() ? "" : ",") + n.schema + "." + n.name;
            return out;
        };
        EXPECT_EQ(join(writes), c.writes) << c.body;
        EXPECT_EQ(join(reads), c.reads) << c.body;
        std::string called;
        for (const std::string& call : calls) called += (called.empty() ? "" : ",") + call;
        EXPECT_EQ(called, c.calls) << c.body;
    }
}

// The columns of its own row a trigger may set: after SET (and each "," of its list) and
// after INTO; reads of NEW.c are none, and a CALL (an OUT parameter) or a body that cannot
// be read may set any.
TEST(TriggerBodyTables, ColumnsOfItsRowATriggerMaySet) {
    // One trigger body, whether it can be read, and the NEW columns it may assign, in the order
    // they appear.
    struct Case {
        const char* body;
        bool read;
        const char* set;  // joined by ","
    };
    // Traced: "@a = 1, NEW.`Id` := 2" sets only Id, because @a is a user variable. "select ...
    // into @a, new.id" sets id through INTO. Updates of other tables and reads of NEW set nothing.
    const Case cases[] = {
        {"set new.id = new.id + 1000", true, "id"},
        {"SET @a = 1, NEW.`Id` := 2", true, "Id"},
        {"begin if new.id > 0 then set new.name = 'x', new.id = new.id + 1; end if; end", true, "name,id"},
        {"set new.name = concat(new.id, ',', left(new.id, 2)), @b = (select max(id) from t where id in (1, 2))", true,
         "name"},
        {"set @x = case when new.a then 1 else 2 end, new.id = 3", true, "id"},
        {"insert into log values (new.a, new.id); update other set id = new.id, name = new.name where id = 1", true,
         ""},
        {"begin declare x int; select new.id into x; set @y = new.id; end", true, ""},
        {"select 1, 2 into @a, new.id", true, "id"},
        {"set `new`.id = 1", true, "id"},
        {"call p(new.id)", false, ""},
        {"/*!50000 set new.id = 1 */", false, ""},
    };
    for (const Case& c : cases) {
        // Every body is tried behind two heads: a plain one, and one with DEFINER, a quoted name
        // with a blank, BEFORE UPDATE and FOLLOWS. The head must be skipped the same way in both
        // to reach the body.
        for (const char* head : {"create trigger a before insert on t for each row ",
                                 "CREATE DEFINER=`root`@`%` TRIGGER `a b` BEFORE UPDATE ON t FOR EACH ROW FOLLOWS c "}) {
            std::vector<std::string> columns;
            // TSqlReading() gives a default reading: no mode from the session that made the
            // trigger.
            const bool read = TriggerStatementSets(std::string(head) + c.body, TSqlReading(), columns);
            EXPECT_EQ(read, c.read) << c.body;
            if (!read) continue;
            std::string set;
            for (const std::string& column : columns) set += (set.empty() ? "" : ",") + column;
            EXPECT_EQ(set, c.set) << c.body;
        }
    }
    // Names compared as the server compares them: without ASCII case; one beyond ASCII may
    // be any.
    TTriggerWrites writes;
    // Both "any" flags are cleared, so only the two name lists decide. The second argument of
    // MaySet picks the update list when true and the insert list when false.
    writes.setAnyOnInsert = writes.setAnyOnUpdate = false;
    writes.setOnInsert = {"Id"};
    writes.setOnUpdate = {"name"};
    // "ID" matches the listed "Id" because ASCII case is ignored. "name" is listed only for
    // update, so the insert check fails.
    EXPECT_TRUE(writes.MaySet("ID", false));
    EXPECT_FALSE(writes.MaySet("name", false));
    EXPECT_FALSE(writes.MaySet("id", true));
    EXPECT_TRUE(writes.MaySet("name", true));
    // A name with bytes beyond ASCII may match a listed name under the server's comparison, so
    // MaySet answers true though it is not listed.
    EXPECT_TRUE(writes.MaySet("n\xc3\xa4me", false));
    writes.setOnInsert = {"\xc3\xafd"};
    // Now the list holds a name beyond ASCII, so even plain "id" may match it.
    EXPECT_TRUE(writes.MaySet("id", false));
    // A default-built TTriggerWrites allows any column, so the answer holds until a reading
    // narrows it.
    EXPECT_TRUE(TTriggerWrites().MaySet("id", false));
}

// Over a real connection: a trigger writing InnoDB is proved, one writing MyISAM, a view,
// a table whose own trigger writes MyISAM, or a stored function named like a built-in or a
// keyword (called with a blank before "(", or through a view read by STRAIGHT_JOIN), is
// not; each body is read under the modes it was made in. The tables written outside
// transactions are named, with the database, when every body was read.
TEST(TriggerBodyTables, WritesOnlyTransactionalOverTheServer) {
    // Builds a database whose triggers write InnoDB, MyISAM, a chained table, or stored functions
    // that shadow built-ins. It then asks TriggerWritesOf about table t for each trigger body in
    // turn.
    const kvtest::ServerAddress a = kvtest::MainServer();
    // Each function named like a built-in or keyword inserts into the MyISAM table m, so a trigger
    // that calls one writes outside transactions. The DELIMITER line lets the function bodies hold
    // ";".
    std::string functions = "\ndelimiter //\n";
    for (const char* f : {"concat", "count", "sum", "cast", "substring", "trim", "now", "until", "escape", "against",
                          "1e", "0x"})
        functions += std::string("create function `") + f +
                     "`(x int) returns int modifies sql data begin insert into m values (x); return x; end //\n";
    // t, i, chain, plain and the table with a non-ASCII name are InnoDB, and m is MyISAM. chain's
    // own trigger writes m. The view calls the stored `count`, and it ends with "//" because the
    // delimiter set in functions is still in force.
    kvtest::ClientSql(a, "drop database if exists kvt_triggers; create database kvt_triggers; use kvt_triggers;"
                         "create table t (id int) engine=InnoDB; create table i (id int) engine=InnoDB;"
                         "create table m (id int) engine=MyISAM; create table chain (id int) engine=InnoDB;"
                         "create table plain (id int) engine=InnoDB;"
                         "create table `Журнал` (id int) engine=InnoDB;"
                         "create trigger chain_ai after insert on chain for each row insert into m values (new.id);" +
                             functions + "create view v as select id, kvt_triggers.`count`(id) as n from plain //\n");
    TMySQLServer server;
    kvtest::Configure(server, a, "kvt_triggers");
    server.Open();
    // Returns the first column of the first row as text, "NULL" for a NULL, "failed" when the
    // query fails, and "" when there is no row.
    const auto Value = [](MYSQL* handle, const std::string& sql) {
        std::string out;
        if (MySQLFunctions().mysql_real_query(handle, sql.data(), sql.size()) != 0) return std::string("failed");
        if (MYSQL_RES* result = MySQLFunctions().mysql_store_result(handle)) {
            if (MYSQL_ROW row = MySQLFunctions().mysql_fetch_row(result)) out = row[0] ? row[0] : "NULL";
            MySQLFunctions().mysql_free_result(result);
        }
        return out;
    };
    // A snapshot of the session's character-set variables, compared after each reading to show
    // TriggerWritesOf leaves the session as it found it.
    const std::string before = Value(server.Handle(), "select concat_ws(' ', @@character_set_client, "
                                                      "@@collation_connection, @@character_set_results)");
    // One trigger body, whether it must be proved transactional, and the tables it names outside
    // transactions. mode is the sql_mode in force when the trigger is created.
    struct Case {
        const char* trigger;
        bool proved;
        const char* outside;  // the tables named outside transactions, "" with complete, "?" without
        const char* mode = "";
    };
    // Under NO_BACKSLASH_ESCAPES the first string ends at its backslash, and the insert
    // into MyISAM is a statement of the body; read with escapes it is inside a string.
    const char* hidden = "begin set @x = 'a\\'; insert into m values (new.id); set @y = '\\\\'; set @z = 1 -- '\n; end";
    // With escapes (the mode it was made in) the insert into MyISAM is inside a string and
    // the body writes nothing; read without them it would be a statement.
    const char* escaped = "begin set @x = 'a\\'; insert into m values (new.id); set @y = '; end";
    // An empty body creates no trigger, which must be proved with nothing outside. Traced: "insert
    // into chain" is InnoDB but chain's trigger writes m, so m is named. "concat(new.id)" gives
    // "?" because a stored `concat` exists. "abs", "length" and "upper" have no stored twin and
    // are proved.
    for (const Case& c : {Case{"", true, ""}, Case{"insert into i values (new.id)", true, ""},
                          Case{"insert into m values (new.id)", false, "kvt_triggers.m"},
                          Case{"insert into chain values (new.id)", false, "kvt_triggers.m"},
                          Case{"insert into i select id from plain", true, ""},
                          Case{"insert into i values (kvt_triggers.concat(new.id))", false, "?"},
                          Case{"insert into i values (concat(new.id))", false, "?"},
                          Case{"insert into i values (abs(new.id) + length(upper(new.id)))", true, ""},
                          Case{"insert into i values (extract(year from '2001-02-03'))", true, ""},
                          Case{"set @a = 1e(new.id)", false, "?"},
                          Case{"set @a = 0x (new.id)", false, "?"},
                          Case{"insert into i values (count (new.id))", false, "?"},
                          Case{"set @x = cast (new.id)", false, "?"},
                          Case{"insert into i select id from plain where id = substring (new.id)", false, "?"},
                          Case{"set @x = now (new.id) + sum /* */ (new.id) + trim\n(new.id)", false, "?"},
                          Case{"set @x = until(new.id)", false, "?"},
                          Case{"set @x = escape(new.id)", false, "?"},
                          Case{"set @x = against(new.id)", false, "?"},
                          Case{"insert into i select plain.id from plain straight_join v on v.id = plain.id", false, "?"},
                          Case{"insert into i select plain.id from plain, v where v.id = plain.id", false, "?"},
                          Case{"insert into `Журнал` select 1 from dual", true, ""},
                          Case{"insert into i with c as (select id from plain) select id from c", true, ""},
                          Case{hidden, false, "kvt_triggers.m", "NO_BACKSLASH_ESCAPES"},
                          Case{escaped, true, ""},
                          Case{"insert into \"i\" values (new.id)", true, "", "ANSI_QUOTES"},
                          Case{"insert into \"m\" values (new.id)", false, "kvt_triggers.m", "ANSI_QUOTES"}}) {
        // Sent as they stand: a client program would read the backslashes itself.
        // A trigger's name with a backquote in it is shown by its name as well.
        server.ExecSQL("drop trigger if exists `t``ai`");
        // The trigger is made under the case's mode, so the server records that mode with it.
        server.ExecSQL(std::string("set sql_mode = '") + c.mode + "'");
        if (*c.trigger) server.ExecSQL(std::string("create trigger `t``ai` after insert on t for each row ") + c.trigger);
        // Reset before the reading, so the reader's session mode differs from the trigger's. The
        // result must then come from the mode stored with the trigger.
        server.ExecSQL("set sql_mode = default");
        // The lock is held while the raw handle is used, and released at the end of the iteration.
        auto lock = server.LockHandle();
        const TTriggerWrites writes = TriggerWritesOf(server.Handle(), "t");
        EXPECT_EQ(writes.transactional, c.proved) << c.trigger;
        std::string outside;
        for (const std::string& name : writes.outside) outside += (outside.empty() ? "" : ",") + name;
        // When the reading is not complete, "?" stands in for the list, so only complete readings
        // compare table names.
        EXPECT_EQ(writes.complete ? outside : "?", c.outside) << c.trigger;
        // The session reads as it did before.
        EXPECT_EQ(Value(server.Handle(), "select concat_ws(' ', @@character_set_client, @@collation_connection, "
                                         "@@character_set_results)"),
                  before);
    }
    // A temporary table of the session takes the rows written under its name: a trigger
    // writing InnoDB i, or the table t itself, is not proved while the session holds a
    // temporary i or t, of any engine.
    server.ExecSQL("drop trigger if exists `t``ai`");
    // This body writes only InnoDB i and is proved once no temporary table shadows i or t.
    server.ExecSQL("create trigger `t``ai` after insert on t for each row insert into i values (new.id)");
    for (const char* temporary : {"create temporary table i (id int) engine=MyISAM",
                                  "create temporary table i (id int) engine=InnoDB",
                                  "create temporary table t (id int) engine=InnoDB"}) {
        // Each temporary table shadows a name the trigger touches: i with either engine, or t
        // itself.
        server.ExecSQL(temporary);
        {
            auto lock = server.LockHandle();
            const TTriggerWrites writes = TriggerWritesOf(server.Handle(), "t");
            // Not proved, and not complete, whatever the temporary table's engine.
            EXPECT_FALSE(writes.transactional) << temporary;
            EXPECT_FALSE(writes.complete) << temporary;
        }
        // Drops both names; "if exists" tolerates whichever one this round did not create.
        server.ExecSQL("drop temporary table if exists i, t");
        auto lock = server.LockHandle();
        // The same question now proves the trigger, so the answer follows the temporary tables
        // held at the time of the call.
        EXPECT_TRUE(TriggerWritesOf(server.Handle(), "t").transactional);
    }
    // What the table's BEFORE triggers may set in their row: none with no such trigger, the
    // key a BEFORE INSERT one sets (not an upsert's update), and any column where a body
    // calls a routine.
    {
        auto lock = server.LockHandle();
        // Only the AFTER trigger exists, so no BEFORE trigger may set id.
        EXPECT_FALSE(TriggerWritesOf(server.Handle(), "t").MaySet("id", false));
    }
    // @n is a user variable; only new.ID names a column of the row.
    server.ExecSQL("create trigger t_bi before insert on t for each row set @n = 1, new.ID = new.id + 1");
    {
        auto lock = server.LockHandle();
        const TTriggerWrites writes = TriggerWritesOf(server.Handle(), "t");
        // "id" matches "ID" without ASCII case. The trigger fires on insert only, so the update
        // check fails.
        EXPECT_TRUE(writes.MaySet("id", false));
        EXPECT_FALSE(writes.MaySet("other", false));
        EXPECT_FALSE(writes.MaySet("id", true));
    }
    server.ExecSQL("drop trigger t_bi");
    // A BEFORE UPDATE trigger that calls a routine: any column may be set on update, none on
    // insert.
    server.ExecSQL("create trigger t_bu before update on t for each row call no_such_routine(new.id)");
    {
        auto lock = server.LockHandle();
        const TTriggerWrites writes = TriggerWritesOf(server.Handle(), "t");
        EXPECT_FALSE(writes.MaySet("id", false));
        EXPECT_TRUE(writes.MaySet("other", true));
    }
    server.ExecSQL("drop trigger t_bu");
    // An account that may not list the database's stored functions proves no call a
    // built-in: one it cannot see would be taken.
    kvtest::ClientSql(a, "drop user if exists 'kvt_triggers_u'@'%'; create user 'kvt_triggers_u'@'%' identified by 'pw';"
                         "grant select, insert, trigger on kvt_triggers.* to 'kvt_triggers_u'@'%';");
    server.ExecSQL("drop trigger if exists `t``ai`");
    // abs has no stored twin in this database, so the body is proved whenever the stored functions
    // can be listed.
    server.ExecSQL("create trigger `t``ai` after insert on t for each row insert into i values (abs(new.id))");
    TMySQLServer limited;
    kvtest::Configure(limited, a, "kvt_triggers");
    limited.SetUserName("kvt_triggers_u");
    limited.SetPassword("pw");
    limited.Open();
    {
        auto lock = limited.LockHandle();
        // Without EXECUTE the account cannot list the stored functions, so the call to abs cannot
        // be proved a built-in.
        EXPECT_FALSE(TriggerWritesOf(limited.Handle(), "t").transactional);
    }
    kvtest::ClientSql(a, "grant execute on kvt_triggers.* to 'kvt_triggers_u'@'%';");
    {
        auto lock = limited.LockHandle();
        // With EXECUTE granted, the same account on the same open connection now proves the
        // trigger.
        EXPECT_TRUE(TriggerWritesOf(limited.Handle(), "t").transactional);
    }
    limited.Close();
    // Cleanup runs only if no ASSERT left the test early; the next run drops the database anyway.
    kvtest::ClientSql(a, "drop user 'kvt_triggers_u'@'%'; drop database kvt_triggers");
}

}  // namespace
