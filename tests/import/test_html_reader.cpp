// The HTML table reader: the tag scanner on ordinary and hostile pages, previews,
// structure guesses, and an import of a page like the export's HTML writer makes.
#include <gtest/gtest.h>

#include <set>

#include <QFileInfo>

#include "import/ImportFromHTML.h"
#include "import/ImporterRegistry.h"
#include "tests/import/ImportTestSupport.h"

namespace {

struct Scan {
    QStringList names;
    std::vector<THTMLRow> rows;
};

Scan ScanPage(const std::string& page, int rowFirst = 1, int rowLast = 2147483647, bool preview = false) {
    Scan s;
    ScanHTMLRows(page, preview, &s.names, &s.rows, rowLast, rowFirst);
    return s;
}

using Cells = std::vector<std::string>;

TEST(HtmlScanner, RowsCellsAndNames) {
    const Scan s = ScanPage("<html><body>\n<table border=\"1\">\n<tr><td>a</td><td>b</td></tr>\n"
                            "<TR><TD align=\"right\"><b>1</b></TD><td>  2 </td></TR></table></body></html>");
    EXPECT_EQ(s.names, (QStringList{"Field1", "Field2"}));
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(s.rows[0].Cells, (Cells{"a", "b"}));
    EXPECT_EQ(s.rows[1].Cells, (Cells{"1", "2"}));
    EXPECT_FALSE(s.rows[1].Cut);
    ASSERT_EQ(ScanPage("<table><tr><td>a</td></tr><tr><td>b</td></tr></table>", 2).rows.size(), 1u);
    EXPECT_EQ(ScanPage("<table><tr><td>a</td></tr><tr><td>b</td></tr></table>", 2).rows[0].Cells, Cells{"b"});
    // A comment right before the table does not hide it; two tables count on.
    const Scan two = ScanPage("<!-- first --><table><tr><td>1</td><td>x</td></tr><tr><td>2</td></tr><tr><td>3</td></tr></table>"
                              "<p>between</p><table><tr><td>4</td></tr><tr><td>5</td></tr><tr><td>6</td></tr></table>");
    EXPECT_EQ(two.names, (QStringList{"Field1", "Field2"}));
    ASSERT_EQ(two.rows.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(two.rows[static_cast<size_t>(i)].Cells.front(), std::to_string(i + 1));
}

// A header row of <th> cells names the columns; header and data cells mix in a row.
TEST(HtmlScanner, HeaderCellsAreCells) {
    const Scan s = ScanPage("<table><thead><tr><th>id</th><TH class=\"x\"><b>name</b></TH></tr></thead>"
                            "<tbody><tr><th>1</th><td>a</td></tr><tr><td>2</td><td>b</td></tr></tbody></table>");
    EXPECT_EQ(s.names, (QStringList{"Field1", "Field2"}));
    ASSERT_EQ(s.rows.size(), 3u);
    EXPECT_EQ(s.rows[0].Cells, (Cells{"id", "name"}));
    EXPECT_EQ(s.rows[1].Cells, (Cells{"1", "a"}));
    EXPECT_EQ(s.rows[2].Cells, (Cells{"2", "b"}));
}

// Pages as people save them: tables inside cells, end tags left out, blanks between
// tags, scripts and attributes that hold markup.
TEST(HtmlScanner, LoosePagesKeepTheirOuterRowsAndCells) {
    struct Case {
        const char* what;
        std::string page;
        std::vector<Cells> rows;
    };
    const std::vector<Case> cases{
        {"a table inside a cell gives that cell its text",
         "<table><tr><td>1</td><td>a<table><tr><td>x</td><td>y</td></tr><tr><td>z</td></tr></table>b</td><td>last</td></tr>"
         "<tr><td>2</td><td>c</td><td>d</td></tr></table>",
         {{"1", "a x y z b", "last"}, {"2", "c", "d"}}},
        {"end tags left out", "<table><tr><td>a<td>b<tr><td>c<td>d</table>", {{"a", "b"}, {"c", "d"}}},
        {"blanks between tags are one blank", "<table><tr><td> <b>Bold</b> \xD0\x9F\xD1\x80\xD0\xB8\r\n\t x </td></tr></table>",
         {{"Bold \xD0\x9F\xD1\x80\xD0\xB8 x"}}},
        {"<br> is a line break", "<table><tr><td><br>one<br>two <br/> three</td></tr></table>", {{"one\ntwo\nthree"}}},
        {"scripts, styles and markup in attributes", "<script>var t = \"<table><tr><td>no</td></tr></table>\";</script>"
         "<style>td { x: '<td>' }</style><table><tr><td title=\"a > b\" data-x='<td>'>yes</td></tr></table>",
         {{"yes"}}},
        {"a row outside its table body", "<table><caption>cap</caption><tbody><tr><td>1</td></tbody><tfoot><tr><td>f</td></tfoot></table>",
         {{"1"}, {"f"}}},
        {"a page that forgot </table>", "<html><body><table><tr><td>1</td></tr></body></html>", {{"1"}}},
        {"a lone < is text", "<table><tr><td>a < b</td></tr></table>", {{"a < b"}}},
    };
    for (const Case& c : cases) {
        const Scan s = ScanPage(c.page);
        std::vector<Cells> rows;
        for (const THTMLRow& r : s.rows) {
            rows.push_back(r.Cells);
            EXPECT_FALSE(r.Cut) << c.what;
            EXPECT_FALSE(r.Stray) << c.what;
        }
        EXPECT_EQ(rows, c.rows) << c.what;
    }
}

// Cut and hostile pages end inside the text; a page that ends inside its table gives a
// cut last row.
TEST(HtmlScanner, HostilePagesEndInsideTheText) {
    struct Case {
        const char* what;
        std::string page;
        size_t rows;
        bool lastCut;
        size_t stray = 0;    // rows with text outside their cells
        size_t damaged = 0;  // rows refused for the page's damage (a NUL byte, cells outside rows)
    };
    const std::vector<Case> cases{
        {"< without >", "<table><tr><td>a</td></tr><tr><td>b<", 2, true},
        {"comment never closed", "<table><tr><td>a</td></tr><!-- <tr><td>b</td></tr></table>", 2, true},
        {"comment never closed before the table", "<!-- <table><tr><td>a</td></tr></table>", 0, false},
        {"zero byte", std::string("<table><tr><td>a") + '\0' + "b</td></tr></table>", 1, false, 0, 1},
        {"only <", std::string(5000, '<'), 0, false},
        {"table never closed", "<table><tr><td>a</td><td>b", 1, true},
        {"closed rows, table never closed", "<table><tr><td>a</td></tr>", 2, true},
        {"empty", "", 0, false},
        {"no table", "<html><p>text</p></html>", 0, false},
        {"> only", ">>>>", 0, false},
        {"tag at the end", "<table", 0, false},
        {"quote never closed", "<table><tr><td title=\"x>a</td></tr></table>", 1, true},
        // A cell's "<" damaged: its value would be lost from the row.
        {"a cell's tag damaged into text", "<table><tr><td>1</td>\r\n  xtd><b>2</b></td>\r\n</tr><tr><td>3</td></tr></table>", 2, false, 1},
        {"an end tag that lost its >", "<table><tr><td>1</tdx\r\n  <td>2</td></tr><tr><td>3</td></tr></table>", 2, false, 1},
        {"a start tag that lost its >", "<table><tr><td>1</td><td align=\"right\"x<b>2</b></td></tr><tr><td>3</td></tr></table>", 2, false, 1},
    };
    for (const Case& c : cases) {
        const Scan s = ScanPage(c.page);
        EXPECT_EQ(s.rows.size(), c.rows) << c.what;
        EXPECT_EQ(static_cast<size_t>(std::count_if(s.rows.begin(), s.rows.end(), [](const THTMLRow& r) { return r.Stray; })), c.stray)
            << c.what;
        EXPECT_EQ(static_cast<size_t>(std::count_if(s.rows.begin(), s.rows.end(), [](const THTMLRow& r) { return !r.Damage.empty(); })),
                  c.damaged)
            << c.what;
        if (!s.rows.empty()) {
            EXPECT_EQ(s.rows.back().Cut, c.lastCut) << c.what;
        }
    }
}

// A page as the export writes it (a line per row tag and per cell), damaged as a disk or
// a copy damages files: 512 bytes zeroed, two lines exchanged. Every row the reader hands
// whole stands in the good page, and some row says the page is damaged.
TEST(HtmlScanner, DamagedPagesGiveNoRowsOfTheirOwn) {
    std::vector<std::string> lines{"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>",
                                   "<body>", "<table border=\"1\">"};
    for (int row = 1; row <= 40; ++row) {
        lines.push_back("<tr>");
        for (int col = 1; col <= 3; ++col)
            lines.push_back("  <td bgcolor=\"#FFFFFF\"><font size=2>r" + std::to_string(row) + "c" + std::to_string(col) + "</font></td>");
        lines.push_back("</tr>");
    }
    for (const char* end : {"</table>", "</body>", "</html>"}) lines.push_back(end);
    const auto join = [](const std::vector<std::string>& v) {
        std::string page;
        for (const std::string& l : v) page += l + "\r\n";
        return page;
    };
    const std::string good = join(lines);
    const Scan whole = ScanPage(good);
    ASSERT_EQ(whole.rows.size(), 40u);
    std::multiset<Cells> goodRows;
    for (const THTMLRow& r : whole.rows) goodRows.insert(r.Cells);
    // Line 3 is the first <tr>; a row takes 5 lines.
    const auto swapped = [&](size_t a, size_t b) {
        std::vector<std::string> v = lines;
        std::swap(v.at(a), v.at(b));
        return join(v);
    };
    struct Case {
        const char* what;
        std::string page;
    };
    const std::vector<Case> cases{
        {"512 zero bytes inside the rows", std::string(good).replace(good.size() / 2, 512, std::string(512, '\0'))},
        {"512 zero bytes before the table", std::string(good).replace(10, 512, std::string(512, '\0'))},
        {"a row's </tr> and the next <tr> exchanged", swapped(3 + 5 * 9 + 4, 3 + 5 * 10)},
        {"a <tr> and its first cell exchanged", swapped(3 + 5 * 9, 3 + 5 * 9 + 1)},
        {"a </tr> and its last cell exchanged", swapped(3 + 5 * 9 + 3, 3 + 5 * 9 + 4)},
        {"</table> and a cell exchanged", swapped(3 + 5 * 9 + 2, lines.size() - 3)},
        {"<table> and a cell exchanged", swapped(2, 3 + 5 * 9 + 2)},
    };
    for (const Case& c : cases) {
        const Scan s = ScanPage(c.page);
        std::multiset<Cells> left = goodRows;
        size_t refused = 0;
        for (const THTMLRow& r : s.rows) {
            if (r.Cut || r.Stray || !r.Damage.empty()) {
                ++refused;
                continue;
            }
            const auto it = left.find(r.Cells);
            EXPECT_NE(it, left.end()) << c.what << ": a row not in the good page: " << ::testing::PrintToString(r.Cells);
            if (it != left.end()) left.erase(it);
        }
        EXPECT_GE(refused, 1u) << c.what;
    }
}

TEST(HtmlScanner, HtmlCellValues) {
    struct Case { QString in, out; };
    for (const Case& c : {Case{"A &amp; B", "A & B"}, Case{"&nbsp;", ""}, Case{"&nbsp", ""}, Case{"a&nbsp;b", "a b"},
                          Case{"&#233;t&#xE9;", QString::fromUtf8("\xC3\xA9t\xC3\xA9")}, Case{"x &foo; &lt;y&gt;", "x &foo; <y>"},
                          Case{"&amp;lt;", "&lt;"}, Case{"&#0; &#xD800;", "&#0; &#xD800;"}, Case{"a & b", "a & b"},
                          Case{"&nbsp; &nbsp;", ""}, Case{"\nx \n", "x"},
                          // What the page's references stand for is kept at the ends too.
                          Case{"x\n&nbsp;", "x\n "}, Case{"&nbsp;lead", " lead"}, Case{"&#32;", " "},
                          Case{"a&nbsp;&#13;&#10;&nbsp;b&#9;", "a \r\n b\t"}})
        EXPECT_EQ(HTMLCellValue(c.in), c.out) << c.in.toStdString();
}

TEST(HtmlScanner, PreviewAndStructureGuess) {
    kvtest::TempDir dir;
    std::string page = "<table>";
    for (int i = 1; i <= 50; ++i) page += "<tr><td>" + std::to_string(i) + "</td><td>A &amp; B</td></tr>";
    page += "</table>";
    kvtest::WriteAll(dir.File("items.list.htm"), page);
    const QString file = QString::fromStdString(dir.File("items.list.htm"));
    QStringList names;
    std::vector<QVariantList> shown;
    PreviewHTML("", file, [&](int n, const QVariantList& v) {
        EXPECT_EQ(n, static_cast<int>(shown.size()) + 1);
        shown.push_back(v);
    }, names, 2147483647, 1);
    ASSERT_EQ(shown.size(), 20u);
    EXPECT_EQ(shown[19], (QVariantList{QString("20"), QString("A & B")}));
    EXPECT_EQ(names, (QStringList{"Field1", "Field2"}));
    // From row 25 on: rows 25 to 44.
    shown.clear();
    PreviewHTML("", file, [&](int, const QVariantList& v) { shown.push_back(v); }, names, 2147483647, 25);
    ASSERT_EQ(shown.size(), 20u);
    EXPECT_EQ(shown.front().front(), QString("25"));
    const auto guess = GuessHTMLStructure(file, 1, 2147483647);
    ASSERT_EQ(guess.size(), 1u);
    EXPECT_EQ(guess[0].TableName, "items.list");
    ASSERT_EQ(guess[0].Columns.size(), 2u);
    EXPECT_EQ(guess[0].Columns[1].Name, "Field2");
    EXPECT_EQ(guess[0].Columns[1].Type, "longtext");
    EXPECT_EQ(guess[0].Columns[1].Source, "Field2");
    // A page with no table says why in the preview and the guess; a cut one shows what it holds.
    for (const std::string& bad : {std::string(3000, '<'), std::string(), std::string("PK\x03\x04 not a page")}) {
        kvtest::WriteAll(dir.File("bad.htm"), bad);
        QStringList n;
        EXPECT_THROW(PreviewHTML("", QString::fromStdString(dir.File("bad.htm")), nullptr, n, 2147483647, 1), EReadError);
        EXPECT_THROW(GuessHTMLStructure(QString::fromStdString(dir.File("bad.htm")), 1, 2147483647), EReadError);
    }
    kvtest::WriteAll(dir.File("cut.htm"), "<table><tr><td>a</td><td>b</td></tr><tr><td>x");
    EXPECT_EQ(GuessHTMLStructure(QString::fromStdString(dir.File("cut.htm")), 1, 2147483647)[0].Columns.size(), 2u);
}

// The character set a page declares counts wherever its meta tag stands before the first
// table, past pieces the reader has long read (a large script or style in <head>); a
// meta tag inside a script, or after the first table, does not.
TEST(HtmlScanner, CharsetDeclaredBeforeTheFirstTable) {
    kvtest::TempDir dir;
    const std::string script = "<script>var s = '" + std::string(64 * 1024, 'x') + "<meta charset=\"koi8-r\">';</script>";
    const std::string table = "<table><tr><td>\xCF\xF0\xE8</td></tr></table>";
    struct Case {
        const char* what;
        std::string page;
        QString value;
    };
    const QString cyrillic = QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8");
    const std::vector<Case> cases{
        {"after a large script", "<html><head>" + script + "<meta charset=\"windows-1251\"></head><body>" + table,
         cyrillic},
        {"http-equiv after a large style", "<head><style>" + std::string(40000, ' ') + "</style><meta http-equiv=\"Content-Type\" "
         "content=\"text/html; charset=windows-1251\"></head>" + table, cyrillic},
        {"only inside a script", "<head>" + script + "</head>" + table, QString::fromUtf8("\xC3\x8F\xC3\xB0\xC3\xA8")},
        {"after the first table", table + "<meta charset=\"windows-1251\">" + table,
         QString::fromUtf8("\xC3\x8F\xC3\xB0\xC3\xA8")},
    };
    for (const Case& c : cases) {
        kvtest::WriteAll(dir.File("p.htm"), c.page);
        QStringList names;
        std::vector<QVariantList> shown;
        PreviewHTML("", QString::fromStdString(dir.File("p.htm")), [&](int, const QVariantList& v) { shown.push_back(v); },
                    names, 2147483647, 1);
        ASSERT_FALSE(shown.empty()) << c.what;
        EXPECT_EQ(shown[0].value(0).toString(), c.value) << c.what;
    }
}

TEST(HtmlImport, PageLikeTheExportWritersReadsBack) {
    const char* db = "kvt_import_html";
    const kvtest::ServerAddress a = kvtest::MainServer();
    kvtest::ClientSql(a, std::string("drop database if exists ") + db + "; create database " + db + ";");
    kvtest::ClientSql(a, "create table t(id int primary key, name varchar(40), note varchar(40))", db);
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("t.htm"),
                     "<html><head><title>t</title></head><body>\r\n<!-- header -->\r\n<table border=\"1\">\r\n"
                     "<tr><th>id</th><td><font face=\"Arial\">id</font></td><td><font>name</font></td><td>note</td></tr>\r\n"
                     "<tr><th></th><td><font face=\"Arial\">1</font></td><td><font>A &amp; B</font></td><td>&nbsp;</td></tr>\r\n"
                     "<tr><th></th><td align=\"right\"><b>2</b></td><td>&nbsp</td><td>\xC3\xA9t\xC3\xA9 &lt;x&gt;</td></tr>\r\n"
                     "<tr><th></th><td>3</td><td>caf\xE9</td><td>bad text</td></tr>\r\n"
                     "</table></body></html>");
    kvimport::Target t(a, db);
    t.OpenTable("t");
    TZqImportFromHTML r;
    r.SetDataSet(&t.ds);
    r.AnimatedStatus = false;
    r.Options = 0;
    r.SourceFileName = QString::fromStdString(dir.File("t.htm"));
    r.RowFirst = 2;
    // Header cells are cells: the row number column is Field1.
    r.Mappings = {"id=Field2", "name=Field3", "note=Field4"};
    EXPECT_NE(dynamic_cast<TZqImportFromHTML*>(CreateImporter(TTableTypeImport::teHTML, &r).get()), nullptr);
    r.Execute();
    EXPECT_EQ(r.Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(r.Statistic.TotalAdded, 3);
    EXPECT_EQ(r.Statistic.TotalErrors, 0);
    EXPECT_EQ(r.ColumnNames(), (QStringList{"Field1", "Field2", "Field3", "Field4"}));
    // Row 3 is not UTF-8: it reads as Windows-1252.
    EXPECT_EQ(kvtest::ClientSql(a, "select id, ifnull(name,'NULL'), ifnull(note,'NULL') from t order by id", db),
              "1\tA & B\tNULL\n2\tNULL\t\xC3\xA9t\xC3\xA9 <x>\n3\tcaf\xC3\xA9\tbad text\n");

    // A page that cannot be read fails the run and says why in the log.
    r.SourceFileName = QString::fromStdString(dir.File("missing.htm"));
    r.Execute();
    EXPECT_EQ(r.Statistic.Result, TZqIResult::irFailed);
    EXPECT_NE(kvtest::ReadAll(dir.File("missing.htm_kelvanelog.txt")).find("\r\n[Row 0] Cannot open file"), std::string::npos);
}

}  // namespace
