// HTML exports of real query results: the page template, escaped cells, fonts, widths
// and blank cells, header lines, every cell read back by Python's HTML parser, and pages
// read back through the import's reader.
#include <gtest/gtest.h>

#include "export/ExportToHTML.h"
#include "export/ExportWriters.h"
#include "tests/export/ExportFixture.h"
// The import's option names repeat the export's; in this file they go by other names.
#define soShowMessage soImportShowMessage
// Both names are renamed only while the import headers are read; the #undef lines restore the
// export's meaning for the rest of the file.
#define soWaitCursor soImportWaitCursor
#include "import/ImportFromHTML.h"
#include "tests/import/ImportTestSupport.h"
#undef soShowMessage
#undef soWaitCursor

namespace {

using kvtest::ReadAll;
using kvtest::WriteAll;

// One database for the whole suite, created once by SetUpTestSuite.
const char* kDb = "kvt_export_html";

class HtmlExport : public kvtest::ExportFixture {
protected:
    // cells holds markup and a CR LF line break in row 1, and an empty string next to 5 in row 2.
    // odd holds markup-like text, an entity, multibyte and four-byte characters, an empty string,
    // a tab with quotes, NULL and leading blanks. cyr holds raw cp1251 bytes. src and dst are
    // identical in shape for the round trip.
    static void SetUpTestSuite() {
        CreateDatabase(kDb, R"(
            set names utf8mb4;
            create table items (id int, name varchar(20));
            insert into items values (1,'abc'),(2,'x');
            create table cells (id int, v varchar(40), n int);
            insert into cells values (1, concat('a <b> & "c"', char(13), char(10), 'd'), 0), (2, '', 5);
            create table odd (id int, v varchar(60)) character set utf8mb4;
            insert into odd values (1, '<script>alert(1)</script>'), (2, '&amp; stays &amp;'), (3, 'é ж 😀'),
              (4, ''), (5, concat('tab', char(9), 'and "quotes" and \'single\'')), (6, NULL), (7, '  two blanks');
            create table cyr (id int, w varchar(20) character set cp1251);
            insert into cyr values (1, x'CFF0E8E2E5F2');
            create table src (id int primary key, name varchar(40), note varchar(100)) character set utf8mb4;
            create table dst like src;
            insert into src values (1, 'A & <B> "q"', concat('line one', char(10), 'line two')),
                                   (2, NULL, 'Привет, 漢字'), (3, 'plain', NULL),
                                   (4, 'crlf', concat('a', char(13), char(10), 'b', char(13), 'c', char(10), char(10), 'd'));
            create table cyrback like cyr;
        )");
    }
    void SetUp() override { Connect(kDb); }

    // Quiet first, so no message boxes or status windows interrupt the run. The status check is an
    // EXPECT, so the file contents are still returned for the caller's checks.
    std::string Run(TZqExportToHTML& w, const std::string& file = "t.htm") {
        Quiet(w);
        w.SetFileName(QString::fromStdString(dir_.File(file)));
        w.Execute();
        EXPECT_EQ(w.Status(), esDone) << w.StatusText().toStdString();
        return ReadAll(dir_.File(file));
    }
};

TEST_F(HtmlExport, DefaultTemplateAroundTheTable) {
    Open("select * from items");
    // The factory returns the HTML writer, so the cast to TZqExportToHTML is checked as a
    // reference cast and throws on a mismatch.
    auto w = CreateExportWriter(TTableTypeExport::teHTML);
    ASSERT_TRUE(w);
    auto& html = dynamic_cast<TZqExportToHTML&>(*w);
    EXPECT_EQ(html.DefaultExt(), ".HTM");
    html.SetKeyGenerator("Kelvane");  // the template keeps the generator it was made with
    const std::string s = Run(html);
    // Everything before the first table row is the default template plus the table tag with border
    // 1.
    EXPECT_EQ(s.substr(0, s.find("<tr>")),
              "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\"\r\ncontent=\"text/html; charset=utf-8\">\r\n"
              "<meta name=\"GENERATOR\" content=\"ZqExport 4.40\">\r\n"
              "<title>Data exported by ZqExport generator</title>\r\n</head>\r\n\r\n<body bgcolor=\"#FFFFFF\">\r\n"
              "\r\n<table border=\"1\">\r\n");
    EXPECT_TRUE(s.ends_with("</tr>\r\n</table>\r\n\r\n</body>\r\n</html>\r\n")) << s;
    // Titles in silver, then records in white with the default font.
    EXPECT_NE(s.find("<tr>\r\n  <td bgcolor=\"#C0C0C0\" width="), std::string::npos) << s;
    EXPECT_NE(s.find("><font size=2>abc</font></td>\r\n</tr>"), std::string::npos) << s;

    // No grid lines: border 0; a template without </body> is written whole at the start.
    TZqExportToHTML bare;
    // Clearing both line options sets the table's border to 0.
    bare.SetOptions(bare.Options() & ~(soColLines | soRowLines));
    TStringList pattern;
    pattern.Add("<div>");
    // This template has no </body>, so it is written whole before the table and nothing of it
    // follows after.
    bare.SetHTMLPattern(pattern);
    const std::string b = Run(bare, "bare.htm");
    EXPECT_TRUE(b.starts_with("<div>\r\n<table border=\"0\">\r\n")) << b;
    EXPECT_TRUE(b.ends_with("</table>\r\n\r\n")) << b;
}

TEST_F(HtmlExport, CellsEscapedWithFontsWidthsAndBlankCells) {
    Open("select * from cells");
    const auto setUp = [](TZqExportToHTML& w) {
        w.SetAddTitle(false);
        TZqEColumn& v = w.Columns().Add();
        v.FieldName = "v";
        // Width 10 is written as width="160" on this column's cells.
        v.Width = 10;
        v.Font.Name = "Arial";
        v.Font.Size = 10;
        v.Font.Bold = true;
        // Written as #FF0000, so the value's low byte is read as red.
        v.Font.Color = 0x0000FF;  // red
        TZqEColumn& n = w.Columns().Add();
        n.FieldName = "n";
        n.Alignment = TAlignment::taRightJustify;
    };
    TZqExportToHTML plain;
    setUp(plain);
    const std::string s = Run(plain);
    // Markup characters become entities. The CR LF becomes &#13;&#10; followed by <br>. Bold wraps
    // the column's font tag. The n column has no font of its own and gets the default font size=2,
    // plus the right alignment.
    const std::string row1 =
        "<tr>\r\n"
        "  <td bgcolor=\"#FFFFFF\" width=\"160\"><b><font face=\"Arial\"  color=\"#FF0000\">"
        "a &lt;b&gt; &amp; &quot;c&quot;&#13;&#10;<br>d</font></b></td>\r\n"
        "  <td bgcolor=\"#FFFFFF\"  align=\"right\"><font size=2>0</font></td>\r\n"
        "</tr>\r\n";
    // An empty string is written as &nbsp;, so the cell still renders.
    const std::string row2 =
        "<tr>\r\n"
        "  <td bgcolor=\"#FFFFFF\" width=\"160\"><b><font face=\"Arial\"  color=\"#FF0000\">&nbsp;</font></b></td>\r\n"
        "  <td bgcolor=\"#FFFFFF\"  align=\"right\"><font size=2>5</font></td>\r\n"
        "</tr>\r\n";
    EXPECT_NE(s.find(row1 + row2 + "</table>"), std::string::npos) << s;

    // Blank if zero: the empty values are empty cells, each in its own column.
    TZqExportToHTML blank;
    setUp(blank);
    // With blank if zero, the 0 and the empty string both become empty cells with no font tag. The
    // 5 is written as usual.
    blank.SetBlankIfZero(true);
    const std::string b = Run(blank, "blank.htm");
    EXPECT_NE(b.find("  <td bgcolor=\"#FFFFFF\"  align=\"right\"></td>\r\n</tr>"), std::string::npos) << b;
    EXPECT_NE(b.find("<tr>\r\n  <td bgcolor=\"#FFFFFF\" width=\"160\"></td>\r\n"
                     "  <td bgcolor=\"#FFFFFF\"  align=\"right\"><font size=2>5</font></td>"),
              std::string::npos)
        << b;
}

TEST_F(HtmlExport, HeaderAndFooterLinesEscapedOrAsTheirOwnHtml) {
    Open("select * from items where id = 1");
    TZqExportToHTML w;
    // Header and footer lines are escaped and each goes in its own paragraph: the header before
    // the table and the footer after it, before </body>.
    w.Header().Add("Report <1> & \"all\"");
    w.Footer().Add("end");
    const std::string s = Run(w);
    EXPECT_NE(s.find("<body bgcolor=\"#FFFFFF\">\r\n\r\n"
                     "<p bgcolor=\"#FFFFFF\" ><font size=2>Report &lt;1&gt; &amp; &quot;all&quot;</font></p>\r\n"
                     "<table border=\"1\">"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("</table>\r\n\r\n<p bgcolor=\"#FFFFFF\" ><font size=2>end</font></p>\r\n</body>"),
              std::string::npos)
        << s;

    TZqExportToHTML raw;
    // Lines are written as given, without escaping and without the paragraph.
    raw.SetHeaderFooterWithHTML(true);
    raw.Header().Add("<h1>Report</h1>");
    // Appended to the table tag's attributes.
    raw.OnGetExtHTMLTableParamsEvent = [](TZqECustomBaseComponent*, std::string& p) { p += " id=\"t\""; };
    // The lambda only sets the text when a column is passed. The replacement text takes the place
    // of the cell's bgcolor and width attributes, as the expected "name" cell shows.
    raw.OnGetExtHTMLCellParamsEvent = [](TZqECustomBaseComponent*, TZqEColumn* c, std::string& p) {
        if (c) p = "class=\"" + c->FieldName.toStdString() + "\" ";
    };
    const std::string r = Run(raw, "raw.htm");
    EXPECT_NE(r.find("\r\n<h1>Report</h1>\r\n<table border=\"1\" id=\"t\">"), std::string::npos) << r;
    // The title row keeps its silver cell markup; only record cells are matched here.
    EXPECT_NE(r.find("<td class=\"name\" ><font size=2>abc</font></td>"), std::string::npos) << r;
}

TEST_F(HtmlExport, PythonsParserReadsEveryCellBack) {
    Open("select * from odd order by id");
    TZqExportToHTML w;
    w.Header().Add("<not a tag>");
    // The header is a literal text line, so it must come back as text, not as a tag.
    Run(w, "odd.htm");
    // Every cell's text as JSON lines: one list per table row; <br> is a line break.
    WriteAll(dir_.File("cells.py"), R"(import html.parser, json, sys
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.rows = []; self.cell = None; self.paras = []; self.p = None
    def handle_starttag(self, tag, attrs):
        if tag == 'tr': self.rows.append([])
        elif tag == 'td': self.cell = ''
        elif tag == 'br' and self.cell is not None: self.cell += '\n'
        elif tag == 'p': self.p = ''
        elif tag not in ('font', 'b', 'i', 'u', 'table', 'html', 'head', 'meta', 'title', 'body'):
            raise SystemExit('unexpected tag ' + tag)
    def handle_endtag(self, tag):
        if tag == 'td': self.rows[-1].append(self.cell); self.cell = None
        if tag == 'p': self.paras.append(self.p); self.p = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
        elif self.p is not None: self.p += data
p = P()
p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()
print(json.dumps({'paras': p.paras, 'rows': p.rows}, ensure_ascii=True))
)");
    std::string out;
    ASSERT_EQ(kvtest::Run("/usr/bin/python3 " + dir_.File("cells.py") + " " + dir_.File("odd.htm"), &out), 0) << out;
    // A no-break space is what &nbsp; becomes, so empty cells, NULL cells and leading blanks all
    // read back as this.
    const std::string nb = "\\u00a0";
    // The script text reads back literally, the already-escaped &amp; reads back unchanged, and
    // the tab and both kinds of quotes survive. Row 7's two leading blanks come back as two
    // no-break spaces.
    EXPECT_EQ(out, "{\"paras\": [\"<not a tag>\"], \"rows\": [[\"id\", \"v\"], "
                   "[\"1\", \"<script>alert(1)</script>\"], [\"2\", \"&amp; stays &amp;\"], "
                   "[\"3\", \"\\u00e9 \\u0436 \\ud83d\\ude00\"], [\"4\", \"" + nb + "\"], "
                   "[\"5\", \"tab\\tand \\\"quotes\\\" and 'single'\"], [\"6\", \"" + nb + "\"], "
                   "[\"7\", \"" + nb + nb + "two blanks\"]]}\n");
}

TEST_F(HtmlExport, OriginalEncodingNamesTheConnectionsPage) {
    // With the connection's code page 1251, the dataset decodes the column's bytes when it reads
    // them.
    server_.SetCodepage(1251);
    ds_.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
    ds_.SetFixedCodePage(1251);
    Open("select w from cyr");
    TZqExportMonitor m;
    Quiet(m);
    m.SetTableType(TTableTypeExport::teHTML);
    // With original encoding, the page declares windows-1251 and writes the column's bytes
    // unconverted.
    m.SetOrigEncode(true);
    m.SetFileName(QString::fromStdString(dir_.File("cyr.htm")));
    m.Execute(false);
    ASSERT_EQ(m.Status(), esDone) << m.StatusText().toStdString();
    const std::string s = ReadAll(dir_.File("cyr.htm"));
    EXPECT_NE(s.find("content=\"text/html; charset=windows-1251\">"), std::string::npos) << s;
    EXPECT_NE(s.find("<font size=2>\xCF\xF0\xE8\xE2\xE5\xF2</font>"), std::string::npos);

    // The import reads the page in the character set it declares.
    kvimport::Target t(Addr(), kDb, 1251);
    // The target connection also uses code page 1251, and the import reads the page in the
    // character set the page itself declares.
    t.OpenTable("cyrback");
    TZqImportFromHTML r;
    r.SetDataSet(&t.ds);
    r.AnimatedStatus = false;
    r.Options = 0;
    r.SourceFileName = QString::fromStdString(dir_.File("cyr.htm"));
    r.Mappings = {"w=Field1"};
    r.Execute();
    EXPECT_EQ(r.Statistic.TotalAdded, 1);
    // The imported bytes match the hex literal inserted into cyr.
    EXPECT_EQ(kvtest::ClientSql(Addr(), "select hex(w) from cyrback", kDb), "CFF0E8E2E5F2\n");
}

// A page the HTML writer made reads back through the import's reader into a LIKE table:
// markup characters, line breaks (CR LF, a lone CR, LF, each as it was), Cyrillic and
// CJK, NULL.
TEST_F(HtmlExport, RoundTripThroughTheImportsReader) {
    // Ordered by id, so the rows come back in the same order as the table below.
    Open("select * from src order by id");
    TZqExportToHTML w;
    const std::string page = Run(w, "src.htm");
    kvimport::Target t(Addr(), kDb);
    t.OpenTable("dst");
    TZqImportFromHTML r;
    r.SetDataSet(&t.ds);
    r.AnimatedStatus = false;
    r.Options = 0;
    r.SourceFileName = QString::fromStdString(dir_.File("src.htm"));
    // Starts reading at the second row, which skips the title row.
    r.RowFirst = 2;  // the title row
    r.Mappings = {"id=Field1", "name=Field2", "note=Field3"};
    r.Execute();
    EXPECT_EQ(r.Statistic.Result, TZqIResult::irExecuted) << page;
    EXPECT_EQ(r.Statistic.TotalErrors, 0) << page;
    // Hex of note makes the line-ending bytes visible, and ifnull keeps NULL separate from empty.
    // The same query on both tables must give identical output.
    const std::string q = "select id, ifnull(name,'NULL'), ifnull(hex(note),'NULL') from ";
    EXPECT_EQ(kvtest::ClientSql(Addr(), q + "dst order by id", kDb), kvtest::ClientSql(Addr(), q + "src order by id", kDb));
    // Row 4 is checked byte for byte: CR LF, a lone CR, and LF each come back exactly as they were
    // inserted.
    EXPECT_EQ(kvtest::ClientSql(Addr(), "select hex(note) from dst where id = 4", kDb), "610D0A620D630A0A64\n");
}

}  // namespace
