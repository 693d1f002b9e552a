// PDF documents of real query results: pages and page groups, column geometry,
// escaping, fonts and their encodings, the cross-reference table, checked by qpdf,
// pdfinfo and pdftotext.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "export/ExportClock.h"
#include "export/ExportToPDF.h"
#include "export/ExportWriters.h"
#include "export/PdfCharsetDifferences.h"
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

    // A character past U+FFFF has no two-byte code: one U+FFFD in its place, and said.
    Open("select 3 as id, _utf8mb4'\xE8\xA1\xA8 \xF0\x9F\x98\x80' as s");
    TZqExportToPDF beyond;
    AddColumn(beyond, "id", 10);
    AddColumn(beyond, "s", 20);
    EXPECT_NE(Export(beyond, "beyond.pdf").find("<88680020FFFD> Tj "), std::string::npos);
    EXPECT_TRUE(beyond.StatusText().endsWith(QStringLiteral(" Column \"s\": 1 value with characters past U+FFFF, drawn as U+FFFD.")))
        << beyond.StatusText().toStdString();
}

TEST_F(PdfExport, TextOfACyrillicConnection) {
    server_.SetCodepage(1251);
    ds_.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
    ds_.SetFixedCodePage(1251);
    Open("select * from odd order by id");
    // The DOS character set changes nothing: a PDF shows the characters, not DOS bytes
    // (866 would give 8F E0 A8 A2 A5 E2, which the 1251 fonts show as other letters).
    for (TCharacterSet set : {TCharacterSet::csANSI_WINDOWS, TCharacterSet::csASCII_MSDOS}) {
        SCOPED_TRACE(static_cast<int>(set));
        TZqExportToPDF w;
        w.SetCharacterSet(set);
        w.SetAddTitle(true);
        const std::string b = Export(w, "cyr.pdf");
        EXPECT_NE(b.find("\xCF\xF0\xE8\xE2\xE5\xF2"), std::string::npos);
        EXPECT_EQ(b.find("\x8F\xE0\xA8\xA2\xA5\xE2"), std::string::npos);
        EXPECT_NE(b.find("192 /afii10017"), std::string::npos);
        EXPECT_NE(Tool("pdftotext " + dir_.File("cyr.pdf") + " -").find("Привет"), std::string::npos);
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
