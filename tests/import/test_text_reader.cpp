// The text reader: records, fields, column names, previews, and one import of every
// edge case into a table.
#include <gtest/gtest.h>

#include "tests/import/ImportTestSupport.h"

namespace {

std::vector<std::string> Fields(const std::string& line, char d, char q) {
    std::vector<TTextFieldPosition> pos;
    SplitFieldPositions(d, q, line, pos);
    std::vector<std::string> out;
    for (const auto& p : pos) out.push_back(FieldText(line, p, q));
    return out;
}

TEST(TextReaderFields, DelimitedLines) {
    struct Case { std::string line; char d, q; std::vector<std::string> fields; };
    const std::vector<Case> cases{
        {"a,,b", ',', '"', {"a", "", "b"}},
        {"a,b,", ',', '"', {"a", "b", ""}},
        {",a", ',', '"', {"", "a"}},
        {"'a,b',c", ',', '\'', {"a,b", "c"}},
        {"\"a \"\"b\"\"\";x", ';', '"', {"a \"b\"", "x"}},
        {"'a''b'", ',', '\'', {"a'b"}},
        {"c,ab\"", ',', '"', {"c", "ab"}},  // a closing qualifier alone is dropped too
        {"\"\";\"\"", ';', '"', {"", ""}},
        {"a;b", ';', '\0', {"a", "b"}},
        {"a\tb", '\t', '"', {"a", "b"}},
        {"", ';', '"', {}},
        {"abc", '\0', '"', {"abc"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Fields(c.line, c.d, c.q), c.fields) << c.line;
}

TEST(TextReaderRecords, SeparatorsQualifiersHeaderAndEmptyRecords) {
    struct Case {
        std::string text, sep;
        char q;
        bool skipEmpty;
        int first, last;
        std::string header;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"a\r\nb\r\n", "\r\n", '"', false, 1, 100, "", {"a", "b"}},
        {"a\r\n\r\nb", "\r\n", '"', false, 1, 100, "", {"a", "", "b"}},
        {"a\n\nb", "\r\n", '"', false, 1, 100, "", {"a", "b"}},  // two bare LFs are one separator here
        {"a\n\nb", "\n", '"', false, 1, 100, "", {"a", "", "b"}},
        {"h1\r\nh2\r\nr3\r\nr4", "\r\n", '"', false, 3, 100, "h2", {"r3", "r4"}},
        {"r1\r\n  \r\nr3\r\nr4", "\r\n", '"', true, 3, 3, "", {"r3"}},  // blank record 2 still counts
        {"\"a\r\nb\",c\r\nd", "\r\n", '"', false, 1, 100, "", {"\"a\r\nb\",c", "d"}},
        {"'x\ny'\nz", "\n", '\'', false, 1, 100, "", {"'x\ny'", "z"}},
        {"one record\r\n", "", '"', false, 1, 100, "", {"one record\r\n"}},
        {"a|b|c", "|", '\0', false, 2, 2, "a", {"b"}},
        // A record of delimiters only is a record of empty fields; a blank one is not.
        {"a;b\r\n;\r\n \r\n;;", "\r\n", '"', true, 1, 100, "", {"a;b", ";", ";;"}},
    };
    for (const Case& c : cases) {
        std::string header = "stale";
        std::vector<std::string> lines;
        SplitTextRecords(c.text, false, c.skipEmpty, header, lines, c.sep, c.q, c.first, c.last, ';');
        EXPECT_EQ(header, c.header) << c.text;
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST(TextReaderRecords, PreviewsReadTheStartOfLargeFiles) {
    kvtest::TempDir dir;
    std::string text;
    for (int i = 1; text.size() < 1024 * 1024; ++i) text += "record " + std::to_string(i) + "\r\n";
    kvtest::WriteAll(dir.File("big.txt"), "\xEF\xBB\xBF" + text);
    std::string header;
    std::vector<std::string> lines;
    LoadTextLines(true, false, header, lines, QString::fromStdString(dir.File("big.txt")), "\r\n", '"', 1, 2147483647);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.front(), "record 1");  // the byte-order mark is gone
    // From record 10 on the whole file is read, and still only 20 records are kept.
    LoadTextLines(true, false, header, lines, QString::fromStdString(dir.File("big.txt")), "\r\n", '"', 50000, 2147483647);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.front(), "record 50000");
    EXPECT_EQ(header, "record 49999");
    // A preview of the first records stops at 102400 bytes.
    LoadTextLines(true, false, header, lines, QString::fromStdString(dir.File("big.txt")), "\r\n", '"', 5, 2147483647);
    EXPECT_EQ(lines.size(), 20u);
    // Twenty-one records asked for: a preview keeps twenty.
    LoadTextLines(true, false, header, lines, QString::fromStdString(dir.File("big.txt")), "\r\n", '"', 1, 21);
    EXPECT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.back(), "record 20");
    EXPECT_THROW(LoadTextLines(false, false, header, lines, QString::fromStdString(dir.File("none.txt")), "\r\n", '"', 1, 10),
                 EFOpenError);
}

// The file read a window at a time cuts the same records as the text read whole: quoted
// values with separators and doubled qualifiers, records longer than the window, blank
// records, and the same text in UTF-16 with its mark.
TEST(TextReaderRecords, StreamCutsAsTheWholeText) {
    kvtest::TempDir dir;
    std::string text;
    unsigned seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) {
        switch (next() % 6) {
        case 0: text += "\"quoted\r\nline " + std::to_string(i) + " with \"\" and ;\";x\r\n"; break;
        case 1: text += "\r\n"; break;
        case 2: text += std::string(next() % 300, 'a') + ";" + std::to_string(i) + "\r\n"; break;
        case 3: text += "\"" + std::string(next() % 5000, 'q') + "\r\n\";z\r\n"; break;
        case 4: text += "caf\xC3\xA9;\xD0\x9F\r\n"; break;
        default: text += std::to_string(i) + ";b;c\r\n"; break;
        }
        if (i == 1000) text += "\"" + std::string(3 * 1024 * 1024 / 2, 'L') + "\r\n\"\r\n";  // longer than the window
    }
    text += "last without separator";
    std::string header, wantHeader;
    std::vector<std::string> lines, want;
    SplitTextRecords(text, false, true, wantHeader, want, "\r\n", '"', 3, 2147483647);
    ASSERT_GT(want.size(), 2000u);
    kvtest::WriteAll(dir.File("s.txt"), text);
    LoadTextLines(false, true, header, lines, QString::fromStdString(dir.File("s.txt")), "\r\n", '"', 3, 2147483647);
    EXPECT_EQ(header, wantHeader);
    EXPECT_TRUE(lines == want) << lines.size() << " records, not " << want.size();
    const QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::string utf16 = "\xFF\xFE";
    utf16.append(reinterpret_cast<const char*>(wide.utf16()), static_cast<size_t>(wide.size()) * 2);
    kvtest::WriteAll(dir.File("w.txt"), utf16);
    LoadTextLines(false, true, header, lines, QString::fromStdString(dir.File("w.txt")), "\r\n", '"', 3, 2147483647);
    EXPECT_TRUE(lines == want) << lines.size() << " records, not " << want.size();
    // Reading stops at the last record asked for.
    LoadTextLines(false, true, header, lines, QString::fromStdString(dir.File("s.txt")), "\r\n", '"', 10, 12);
    SplitTextRecords(text, false, true, wantHeader, want, "\r\n", '"', 10, 12);
    EXPECT_EQ(lines, want);
    EXPECT_EQ(header, wantHeader);
}

TEST(TextReaderImport, EdgeCasesReadBackFromOneTable) {
    const char* db = "kvt_import_text_reader";
    const kvtest::ServerAddress a = kvtest::MainServer();
    kvtest::ClientSql(a, std::string("drop database if exists ") + db + "; create database " + db + ";");
    kvtest::ClientSql(a, "create table t(id int primary key, f1 longtext, f2 varchar(40), f3 varchar(40))", db);
    kvtest::TempDir dir;
    const std::string big(12000, 'x');
    // Record 1 is the header; record 3 is blank and skipped; the qualifier is the apostrophe.
    kvtest::WriteAll(dir.File("r.txt"),
                     "id,f1,f2,f3\r\n"
                     "1,'a,b',c\r\n"
                     "   \r\n"
                     "2,'line\r\nbreak',,last\r\n"
                     "3," + big + ",'it''s',\r\n"
                     "4,only\r\n"
                     "5,x,y,z\r\n");
    kvimport::Target t(a, db);
    t.OpenTable("t");
    auto r = kvimport::TextReader(t, dir.File("r.txt"));
    r->SetFieldDelimiter(TZqIFieldDelimiter::fdComma);
    r->SetTextQualifier(TZqITextQualifier::tqApos);
    r->RowFirst = 2;
    r->RowLast = 6;  // record 7 (id 5) is left out
    r->Mappings = {"id=Field1", "f1=Field2", "f2=Field3", "f3=Field4"};
    r->Execute();
    EXPECT_EQ(r->Statistic.TotalErrors, 0);
    EXPECT_EQ(r->Statistic.TotalImported, 4);
    EXPECT_EQ(r->HeaderLine(), "id,f1,f2,f3");
    EXPECT_EQ(kvtest::ClientSql(a, "select id, length(f1), left(f1, 12), ifnull(f2,'N'), ifnull(f3,'N') from t order by id", db),
              "1\t3\ta,b\tc\tN\n"
              "2\t11\tline\r\\nbreak\tN\tlast\n"
              "3\t12000\txxxxxxxxxxxx\tit's\tN\n"
              "4\t4\tonly\tN\tN\n");

    // '' apart from NULL: "" is '' for text and byte columns (NULL for others, as an old
    // file's "" for NULL reads); a line of delimiters only is a row of NULLs, a blank
    // line is still skipped.
    kvtest::ClientSql(a, "create table n(i int, v varchar(10), b varbinary(10), d date)", db);
    kvtest::WriteAll(dir.File("n.txt"), "1;\"\";\"\";\"\"\r\n;;;\r\n   \r\n2;;;\r\n\"\";\"a\";;\r\n");
    t.OpenTable("n");
    auto n = kvimport::TextReader(t, dir.File("n.txt"));
    n->Mappings = {"i=Field1", "v=Field2", "b=Field3", "d=Field4"};
    n->Execute();
    EXPECT_EQ(n->Statistic.TotalErrors, 0) << kvtest::ReadAll(dir.File("n.txt_kelvanelog.txt"));
    EXPECT_EQ(kvtest::ClientSql(a, "select ifnull(i, 'N'), ifnull(concat('[', v, ']'), 'N'), ifnull(concat('[', hex(b), ']'), 'N'),"
                                   " ifnull(d, 'N') from n order by ifnull(i, 9), ifnull(v, '')", db),
              "1\t[]\t[]\tN\n2\tN\tN\tN\nN\tN\tN\tN\nN\t[a]\tN\tN\n");

    // Fixed width: Text<from>-<to> counts characters; Text is the whole line.
    kvtest::ClientSql(a, "create table w(a varchar(10), b varchar(40), c varchar(40))", db);
    kvtest::WriteAll(dir.File("w.txt"), "abcdefg\r\n\xC3\xA9t\xC3\xA9s!\r\n");
    t.OpenTable("w");
    auto w = kvimport::TextReader(t, dir.File("w.txt"));
    w->Fixed = true;
    w->Mappings = {"a=Text3-5", "b=Text1-2147483647", "c=Text"};
    w->Execute();
    EXPECT_EQ(w->Statistic.TotalErrors, 0);
    EXPECT_EQ(kvtest::ClientSql(a, "select a, b, c from w order by b", db),
              "cde\tabcdefg\tabcdefg\n\xC3\xA9s!\t\xC3\xA9t\xC3\xA9s!\t\xC3\xA9t\xC3\xA9s!\n");

    // UTF-16 with its mark (a "Unicode" text file) arrives as its text.
    kvtest::ClientSql(a, "create table u(id int, v varchar(20)) default charset=utf8mb4", db);
    const QString wide = QString::fromUtf8("1;\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n2;caf\xC3\xA9\r\n");
    std::string utf16 = "\xFF\xFE";
    utf16.append(reinterpret_cast<const char*>(wide.utf16()), static_cast<size_t>(wide.size()) * 2);
    kvtest::WriteAll(dir.File("u.txt"), utf16);
    t.OpenTable("u");
    auto u = kvimport::TextReader(t, dir.File("u.txt"));
    u->Mappings = {"id=Field1", "v=Field2"};
    u->Execute();
    EXPECT_EQ(u->Statistic.TotalErrors, 0) << kvtest::ReadAll(dir.File("u.txt_kelvanelog.txt"));
    EXPECT_EQ(kvtest::ClientSql(a, "select id, v from u order by id", db),
              "1\t\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n2\tcaf\xC3\xA9\n");
}

// Damage a text file can show: each is refused with the line it is at, or imports the
// rows before it with a reason in the log; nothing of the damage becomes a value.
TEST(TextReaderImport, DamagedFilesAreRefusedOrSaySo) {
    const char* db = "kvt_import_text_damage";
    const kvtest::ServerAddress a = kvtest::MainServer();
    kvtest::ClientSql(a, std::string("drop database if exists ") + db + "; create database " + db + ";");
    kvtest::ClientSql(a, "create table t(id int, v varchar(40))", db);
    kvtest::TempDir dir;
    const std::string good = "id\tv\r\n1\t\"one\"\r\n2\ttwo\r\n3\tthree\r\n";
    std::string quote = good, cut = good;
    quote[good.find("two")] = '"';  // a quote damage opened that nothing closes
    const struct {
        const char* what;
        std::string text;
        TZqIResult result;
        const char* rows;
        const char* log;  // in the log's last line
    } cases[] = {
        {"whole", good, TZqIResult::irExecuted, "1 one,2 two,3 three", ""},
        {"a quote open to the end", quote, TZqIResult::irFailed, "1 one",
         "damaged: the quote opened at line 3 is not closed before its end"},
        {"empty", "", TZqIResult::irFailed, "", "The file is empty."},
        {"cut in its header line", cut.substr(0, 3), TZqIResult::irExecuted, "", "no record from line 2 on: nothing was imported"},
        // A last line without its line end is whole.
        {"no line end at the end", good.substr(0, good.size() - 2), TZqIResult::irExecuted, "1 one,2 two,3 three", ""},
    };
    kvimport::Target t(a, db);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::ClientSql(a, "truncate table t", db);
        kvtest::WriteAll(dir.File("d.txt"), c.text);
        t.OpenTable("t");
        auto r = kvimport::TextReader(t, dir.File("d.txt"));
        r->SetFieldDelimiter(TZqIFieldDelimiter::fdTab);
        r->RowFirst = 2;
        r->Mappings = {"id=Field1", "v=Field2"};
        r->Execute();
        EXPECT_EQ(r->Statistic.Result, c.result);
        EXPECT_EQ(kvtest::ClientSql(a, "select ifnull(group_concat(id, ' ', v order by id), '') from t", db), c.rows + std::string("\n"));
        const std::string log = kvtest::ReadAll(dir.File("d.txt_kelvanelog.txt"));
        if (*c.log) EXPECT_NE(log.find(c.log), std::string::npos) << log;
        else EXPECT_EQ(log.find("[Row"), std::string::npos) << log;
    }
}

}  // namespace
