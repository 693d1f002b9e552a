// PDF documents of real query results: pages and page groups, column geometry,
// escaping, fonts and their encodings, text of other scripts in the embedded Unicode
// fonts whatever the page, the cross-reference table, checked by qpdf, pdfinfo,
// pdffonts and pdftotext.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <string>
#include <vector>

#include "export/ExportClock.h"
#include "export/ExportToPDF.h"
#include "export/ExportWriters.h"
#include "export/PdfCharsetDifferences.h"
#include "platform/CodePages.h"
#include "tests/export/ExportFixture.h"

namespace {

using kvtest::ReadAll;

const char* kDb = "kvt_export_pdf";

class PdfExport : public kvtest::ExportFixture {
protected:
    static void SetUpTestSuite() {
        CreateDatabase(kDb, R"(
            set names utf8mb4;
            create table n (id int, s varchar(20));
            insert into n select seq, concat('row ', seq) from seq_1_to_421;
            create table odd (id int, s varchar(20)) character set utf8mb4;
            insert into odd values (1, 'a(b)c\\d'), (2, 'Привет');
            create table `Товары` (id int, `Название` varchar(40), `Цена` decimal(8,2)) character set utf8mb4;
            insert into `Товары` values (1, 'Хлеб «новый» №5', 45.50), (2, 'Молоко', 89.90), (3, 'plain (Latin) text', 1);
            create table `Προϊόντα` (id int, `Όνομα` varchar(40), `Τιμή` decimal(8,2)) character set utf8mb4;
            insert into `Προϊόντα` values (1, 'Ψωμί «νέο» 5', 1.20), (2, 'Γάλα', 0.95), (3, 'plain (Latin) text', 1);
            create table `商品` (id int, `名前` varchar(40), `価格` decimal(8,2)) character set utf8mb4;
            insert into `商品` values (1, 'パン「新」５号', 120), (2, '牛乳', 98), (3, 'plain (Latin) text', 1);
        )");
    }
    void SetUp() override { Connect(kDb); }

    // The document as written, then as qpdf rewrites it with its page contents decompressed.
    std::string Export(TZqExportToPDF& w, const std::string& file) {
        Quiet(w);
        w.SetFileName(QString::fromStdString(dir_.File(file)));
        w.Execute();
        EXPECT_EQ(w.Status(), esDone) << w.StatusText().toStdString();
        const std::string written = ReadAll(dir_.File(file));
        EXPECT_NE(written.find("/Filter /FlateDecode"), std::string::npos);
        Tool("qpdf --stream-data=uncompress " + dir_.File(file) + " " + dir_.File(file + ".plain"));
        return written + ReadAll(dir_.File(file + ".plain"));
    }
    static TZqEColumn& AddColumn(TZqExportBaseComponent& w, const char* name, int width) {
        TZqEColumn& c = w.Columns().Add();
        c.FieldName = QString::fromLatin1(name);
        c.Title.Caption = c.FieldName;
        c.Width = width;
        return c;
    }
    std::string Tool(const std::string& command, int expected = 0) {
        std::string out;
        EXPECT_EQ(kvtest::Run(command + " 2>&1", &out), expected) << command << "\n" << out;
        return out;
    }
    int Pages(const std::string& file) {
        const std::string info = Tool("pdfinfo " + dir_.File(file));
        QRegularExpression re(QStringLiteral("Pages:\\s+(\\d+)"));
        const auto m = re.match(QString::fromStdString(info));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
};

TEST_F(PdfExport, PagesGroupsAndAValidFile) {
    struct Case {
        int rows;
        int pages;
    } cases[] = {{41, 2}, {40, 2}, {421, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        Open("select * from n where id <= " + std::to_string(c.rows));
        TZqExportToPDF w;
        const std::string file = "p" + std::to_string(c.rows) + ".pdf";
        Export(w, file);
        const std::string b = ReadAll(dir_.File(file));
        Tool("qpdf --check " + dir_.File(file));
        EXPECT_EQ(Pages(file), c.pages);
        // Ten pages a group under the root.
        const size_t groups = c.pages / 10 + (c.pages % 10 ? 1 : 0);
        size_t parents = 0;
        for (size_t at = b.find("/Parent 3 0 R"); at != std::string::npos; at = b.find("/Parent 3 0 R", at + 1)) ++parents;
        EXPECT_EQ(parents, groups);
        EXPECT_NE(b.find("/Count " + std::to_string(c.pages) + " >> "), std::string::npos);
        // The xref lines are 20 bytes each.
        const size_t xref = b.rfind("xref\r\n0 ");
        ASSERT_NE(xref, std::string::npos);
        const size_t first = b.find("0000000000 65535 f\r\n", xref);
        const size_t trailer = b.find("trailer", xref);
        EXPECT_EQ((trailer - first) % 20, 0u);
        const std::string text = Tool("pdftotext -layout " + dir_.File(file) + " -");
        EXPECT_NE(text.find("row " + std::to_string(c.rows)), std::string::npos);
    }
}

TEST_F(PdfExport, ColumnPositionsAndPageWidth) {
    Open("select * from n where id <= 2");
    TZqExportToPDF w;
    AddColumn(w, "id", 10);
    AddColumn(w, "s", 20);
    const std::string b = Export(w, "cols.pdf");
    EXPECT_NE(b.find("/MediaBox [0 0 612 792] "), std::string::npos);
    // Cell rectangles: the first column at 10 reaching to 90, the last from 90 to 602.
    EXPECT_NE(b.find("10 777 80 19 re"), std::string::npos);
    EXPECT_NE(b.find("90 777 512 19 re"), std::string::npos);
    EXPECT_NE(b.find("91 782 Td (row 1) Tj "), std::string::npos);

    TZqExportToPDF wide;
    AddColumn(wide, "id", 40);
    AddColumn(wide, "s", 60);
    Export(wide, "wide.pdf");
    EXPECT_NE(Tool("pdfinfo " + dir_.File("wide.pdf")).find("1224 x 792"), std::string::npos);
}

TEST_F(PdfExport, EscapingFontsAndCyrillicText) {
    Open("select * from odd order by id");
    TZqExportToPDF w;
    TZqEColumn& id = AddColumn(w, "id", 10);
    id.Font.Name = QStringLiteral("Courier New");
    id.Font.Bold = true;
    TZqEColumn& s = AddColumn(w, "s", 20);
    s.Font.Name = QStringLiteral("Tahoma");
    s.Font.Color = 0x0000FF;  // red
    w.SetOrigEncode(false);
    const std::string b = Export(w, "odd.pdf");
    EXPECT_NE(b.find("(a\\(b\\)c\\\\d) Tj "), std::string::npos);
    EXPECT_NE(b.find("/BaseFont /Courier-Bold "), std::string::npos);
    EXPECT_NE(b.find("/BaseFont /Times-Roman "), std::string::npos);
    EXPECT_NE(b.find("1.000 0.000 0.000 rg"), std::string::npos);
    Tool("qpdf --check " + dir_.File("odd.pdf"));
    // Text outside the 1252 page is drawn in the embedded Unicode font.
    const std::string text = Tool("pdftotext " + dir_.File("odd.pdf") + " -");
    EXPECT_NE(text.find("a(b)c\\d"), std::string::npos) << text;
    EXPECT_NE(text.find("Привет"), std::string::npos) << text;
    EXPECT_NE(b.find("/FontFile2"), std::string::npos);

    // A character past U+FFFF has no two-byte code: one U+FFFD in its place, and said;
    // a character that no font has (Thai) is drawn as the missing glyph, and the first
    // of its column named.
    Open("select 3 as id, _utf8mb4'\xE8\xA1\xA8 \xF0\x9F\x98\x80' as s union all select 4, _utf8mb4'\xE0\xB8\x81 x'"
         " union all select 5, _utf8mb4'\xE0\xB8\x82'");
    TZqExportToPDF beyond;
    AddColumn(beyond, "id", 10);
    AddColumn(beyond, "s", 20);
    EXPECT_NE(Export(beyond, "beyond.pdf").find("<88680020FFFD> Tj "), std::string::npos);
    EXPECT_TRUE(beyond.StatusText().endsWith(
        QStringLiteral(" Column \"s\": 1 value with characters past U+FFFF, drawn as U+FFFD."
                       " Column \"s\": 2 values with characters no font here can show, such as U+0E01.")))
        << beyond.StatusText().toStdString();
    const std::string beyondText = Tool("pdftotext -raw " + dir_.File("beyond.pdf") + " -");
    EXPECT_NE(beyondText.find("\xE0\xB8\x81 x"), std::string::npos) << beyondText;
}

// The texts a standard font draws: "(...) Tj" after "Td", escapes undone.
std::vector<std::string> StandardFontTexts(const std::string& plain) {
    std::vector<std::string> texts;
    for (size_t at = plain.find(" Td ("); at != std::string::npos; at = plain.find(" Td (", at + 1)) {
        std::string text;
        for (size_t i = at + 5; i < plain.size() && plain[i] != ')'; ++i) text += plain[i] == '\\' ? plain[++i] : plain[i];
        texts.push_back(text);
    }
    return texts;
}

// Text outside what the standard fonts' Latin encoding shows is drawn in the embedded
// Unicode fonts whatever the page: over a connection in the page (the DOS character set
// chosen changes nothing: a PDF shows the characters), and read whole in UTF-8 with the
// page told, as profiles and "/export" read (the program's text, and the server's bytes).
// Latin text keeps the standard font, whose encoding still maps the page.
TEST_F(PdfExport, TextOfEveryCodePageIsReadBackThroughTheUnicodeFonts) {
    struct Case {
        int page;
        int charset;    // of the standard font
        bool connects;  // the server has a set for the page
        const char* table;
        std::vector<const char*> texts;  // captions and values
        const char* face;
    };
    const Case cases[] = {
        {1251, 204, true, "Товары", {"Название", "Цена", "Хлеб «новый» №5", "Молоко", "45.50"}, "DejaVuSans"},
        {1253, 161, false, "Προϊόντα", {"Όνομα", "Τιμή", "Ψωμί «νέο» 5", "Γάλα", "0.95"}, "DejaVuSans"},
        {932, 0, true, "商品", {"名前", "価格", "パン「新」５号", "牛乳", "120.00"}, "WenQuanYiMicroHei"},
    };
    enum Way { Connection, WholeText, WholeServerBytes };
    for (const Case& c : cases) {
        for (Way way : {Connection, WholeText, WholeServerBytes}) {
            if (way == Connection && !c.connects) continue;
            SCOPED_TRACE(std::to_string(c.page) + " way " + std::to_string(way));
            ds_.Close();
            server_.SetCodepage(way == Connection ? c.page : 0);
            ds_.SetEncodingMode(way == Connection ? TTntStringFieldEncodingMode::emFixedCodePage
                                                  : TTntStringFieldEncodingMode::emNone);
            ds_.SetFixedCodePage(way == Connection ? c.page : 0);
            // Statements go in the connection's page.
            const std::string sql = std::string("select * from `") + c.table + "` order by id";
            Open(way == Connection ? UnicodeToCodePage(c.page, QString::fromStdString(sql)) : sql);
            TZqExportToPDF w;
            w.SetAddTitle(true);
            if (way == Connection) {
                w.SetCharacterSet(TCharacterSet::csASCII_MSDOS);
            } else {
                w.SetOrigEncode(way == WholeServerBytes);
                w.OnBeforeExecute = [&w, &c](TZqECustomBaseComponent*) { w.SetWholeTextPage(c.page); };
            }
            const std::string file = "page" + std::to_string(c.page) + "_" + std::to_string(way) + ".pdf";
            const std::string b = Export(w, file);
            EXPECT_TRUE(w.LossText().isEmpty()) << w.LossText().toStdString();
            Tool("qpdf --check " + dir_.File(file));
            const std::string text = Tool("pdftotext -layout " + dir_.File(file) + " -");
            for (const char* t : c.texts) EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
            EXPECT_NE(text.find("plain (Latin) text"), std::string::npos) << text;
            const std::string fonts = Tool("pdffonts " + dir_.File(file));
            EXPECT_TRUE(QString::fromStdString(fonts).contains(QRegularExpression(
                QStringLiteral("\n[A-Z]{6}\\+%1 +CID TrueType +Identity-H +yes yes yes ").arg(QLatin1String(c.face)))))
                << fonts;
            // The standard font draws the Latin text; none of its bytes is one the page's
            // differences give a glyph the font does not have.
            const auto texts = StandardFontTexts(b);
            EXPECT_NE(std::find(texts.begin(), texts.end(), "plain (Latin) text"), texts.end());
            const auto differences = PdfCharsetDifferences(c.charset);
            for (const std::string& t : texts) {
                for (unsigned char ch : t) {
                    const bool remapped = std::any_of(differences.begin(), differences.end(),
                                                      [ch](const TPdfDifference& d) { return d.Code == ch; });
                    EXPECT_FALSE(remapped) << t;
                }
            }
            if (!differences.empty()) {
                EXPECT_NE(b.find(std::to_string(differences[0].Code) + " /" + differences[0].Glyph + "\r\n"),
                          std::string::npos);
            }
        }
    }
}

// Every difference names a glyph of the legacy Adobe list for the character the page
// has at that code, and every code that differs from 1252 is there but the named gaps.
TEST_F(PdfExport, CharsetDifferencesAgreeWithTheGlyphList) {
    std::string table;
    for (int charset : {161, 162, 177, 178, 186, 204, 238}) {
        table += std::to_string(charset) + " " + std::to_string(PdfCharsetCodePage(charset));
        for (const TPdfDifference& d : PdfCharsetDifferences(charset)) table += " " + std::to_string(d.Code) + ":" + d.Glyph;
        table += "\n";
    }
    kvtest::WriteAll(dir_.File("diff.txt"), table);
    kvtest::WriteAll(dir_.File("check.py"),
                     "import sys\n"
                     "from fontTools import agl\n"
                     "gaps = {177: {215, 216}, 178: {152, 170, 192}}\n"
                     "def dec(cp, b):\n"
                     "    try: return bytes([b]).decode(cp)\n"
                     "    except UnicodeDecodeError: return None\n"
                     "for line in open(sys.argv[1]):\n"
                     "    parts = line.split()\n"
                     "    cs, cp = int(parts[0]), 'cp' + parts[1]\n"
                     "    got = dict((int(p.split(':')[0]), p.split(':')[1]) for p in parts[2:])\n"
                     "    want = [b for b in range(128, 256) if dec(cp, b) is not None and dec(cp, b) != dec('cp1252', b)\n"
                     "            and b not in gaps.get(cs, ())]\n"
                     "    assert sorted(got) == want, (cs, sorted(set(want) ^ set(got)))\n"
                     "    for b, name in got.items():\n"
                     "        assert ord(dec(cp, b)) in (agl.LEGACY_AGL2UV.get(name) or [agl.AGL2UV.get(name)]), (cs, b, name)\n"
                     "    print(cs, len(got))\n");
    EXPECT_EQ(Tool("/usr/bin/python3 " + dir_.File("check.py") + " " + dir_.File("diff.txt")),
              "161 72\n162 6\n177 54\n178 61\n186 58\n204 96\n238 53\n");
}

TEST_F(PdfExport, TheMonitorMakesTheWriter) {
    EXPECT_NE(dynamic_cast<TZqExportToPDF*>(CreateExportWriter(TTableTypeExport::tePDF).get()), nullptr);
}

}  // namespace
