// RTF exports of real query results (cell edges, alignment, fonts, colour and font
// tables, escaping, header lines) read back by LibreOffice, and pictures of a graphic
// field: image files beside an HTML page and metafiles inside RTF.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "client/MemoryDataset.h"
#include "export/ExportPicture.h"
#include "export/ExportToHTML.h"
#include "export/ExportToRTF.h"
#include "export/ExportWriters.h"
#include "tests/export/ExportFixture.h"

namespace {

using kvtest::ReadAll;

const char* kDb = "kvt_export_rtf";

// Tests build each writer themselves. Run executes it quietly and returns the file's bytes, so RTF
// control words can be matched exactly.
class RtfExport : public kvtest::ExportFixture {
protected:
    // odd holds text the RTF writer must escape: a backslash, braces, é, ж, a character past
    // U+FFFF, a CR LF pair, text that looks like control words, and a NULL. cyr is stored in
    // cp1251, so its bytes are not UTF-8.
    static void SetUpTestSuite() {
        CreateDatabase(kDb, R"(
            set names utf8mb4;
            create table items (id int, name varchar(20), price decimal(5,1));
            insert into items values (1,'abc',2.5),(2,'x',0.5);
            create table odd (id int, v varchar(60)) character set utf8mb4;
            insert into odd values (1, 'a\\b {c} é ж 😀'), (2, concat('one', char(13), char(10), 'two')),
                                   (3, '\\par}{\\b bold'), (4, NULL);
            create table cyr (v varchar(10), t text) character set cp1251;
            insert into cyr values ('Жа', 'Жа');
        )");
    }
    void SetUp() override { Connect(kDb); }

    std::string Run(TZqExportBaseComponent& w, const std::string& file) {
        Quiet(w);
        w.SetFileName(QString::fromStdString(dir_.File(file)));
        w.Execute();
        EXPECT_EQ(w.Status(), esDone) << w.StatusText().toStdString();
        return ReadAll(dir_.File(file));
    }
    // LibreOffice's HTML of each file, converted in one run.
    std::vector<std::string> LibreOfficeHtml(const std::vector<std::string>& files) {
        // A user profile under the test directory keeps soffice off the account's own profile. The
        // cd lets the files be named relative to it.
        std::string cmd = "cd " + dir_.Path() + " && soffice -env:UserInstallation=file://" + dir_.Path() +
                          "/lo --headless --norestore --convert-to html --outdir " + dir_.File("lo-out");
        for (const auto& f : files) cmd += " " + f;
        std::string out;
        EXPECT_EQ(kvtest::Run(cmd, &out), 0) << out;
        std::vector<std::string> html;
        for (const auto& f : files) {
            // Lines are wrapped anywhere: every run of white space counts as one blank.
            const std::string raw = ReadAll(dir_.File("lo-out/" + f.substr(0, f.rfind('.')) + ".html"));
            std::string flat;
            for (char c : raw) {
                const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
                // Leading white space is dropped and any run becomes one blank, so "one<br/> two"
                // matches wherever LibreOffice broke the line.
                if (!space) flat += c;
                else if (!flat.empty() && flat.back() != ' ') flat += ' ';
            }
            html.push_back(flat);
        }
        return html;
    }
};

// A graphic blob field, which no server dataset yields.
struct GraphicField : TBlobField {
    // ftGraphic marks the field as a picture, which routes its value to the writers' image output
    // instead of text.
    GraphicField() : TBlobField(TFieldType::ftGraphic) {}
};

// A 3 by 2 red image with one blue pixel, saved as BMP into memory. Its 3 and 2 are the width and
// height the HTML tags are checked for.
QByteArray SmallBmp() {
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    image.setPixelColor(1, 1, QColor(0, 0, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

TEST_F(RtfExport, TableCellsFontsColoursAndLibreOfficesReading) {
    Open("select * from items");
    // Casting the factory's product to a reference throws std::bad_cast if it is not the RTF
    // writer.
    auto made = CreateExportWriter(TTableTypeExport::teRTF);
    ASSERT_TRUE(made);
    auto& w = dynamic_cast<TZqExportToRTF&>(*made);
    EXPECT_EQ(w.DefaultExt(), ".RTF");
    w.SetAddTitle(true);
    w.Header().Add("Price list {2024}");
    w.Footer().Add("end");
    TZqEColumn& name = w.Columns().Add();
    name.FieldName = "name";
    name.Width = 10;
    name.Alignment = TAlignment::taCenter;
    name.Font.Name = "Arial";
    name.Font.Size = 10;
    name.Font.Bold = true;
    name.Title.Caption = "Name";
    TZqEColumn& price = w.Columns().Add();
    price.FieldName = "price";
    price.Width = 5;
    price.Alignment = TAlignment::taRightJustify;
    price.Title.Caption = "Price";
    const std::string s = Run(w, "items.rtf");
    // The header line's braces come back escaped. Arial, the only font a column names, becomes f1
    // after the f0 the other cells use.
    EXPECT_TRUE(s.starts_with("{\\rtf1\\ansi\\ansicpg1252\\uc1\r\n{\\fonttbl{\\f0 MS Sans Serif;}{\\f1 Arial;}}\r\n"
                              "{\\colortbl;\\red192\\green192\\blue192;\\red0\\green0\\blue0;}\r\n"
                              "{\\info{\\operator ZqExport 4.40}}\r\n{\\header \\pard\\plain {ZqExport 4.40 \\par }}\r\n"
                              "Price list \\{2024\\} \\par\r\n\\par\r\n\\trowd\\trql\\trgaph0\\trleft36\r\n"))
        << s;
    // The cellx values are right cell edges in twips, growing with the columns' widths. highlight1
    // in the title cell points at the grey first entry of the colour table.
    EXPECT_NE(s.find("\\cellx2646\r\n\\clbrdrl\\brdrth \\clbrdrr\\brdrth \\clbrdrt\\brdrth \\clbrdrb\\brdrth \\cellx3956\r\n"
                     "\\pard\\intbl\\li30\\ri30{\\f0\\fs16\\highlight1\\cf2 Name}\\cell"),
              std::string::npos)
        << s;
    // White cells get no highlight; black text a colour entry.
    EXPECT_NE(s.find("\\pard\\intbl\\li30\\ri30\\qc{\\f1\\fs20\\b\\cf2 abc}\\cell\r\n"
                     "\\pard\\intbl\\li30\\ri30\\qr{\\f0\\fs16\\cf2 2.5}\\cell\r\n\\row\r\n"),
              std::string::npos)
        << s;
    // The footer line follows the last row, before the closing brace.
    EXPECT_TRUE(s.ends_with("\\row\r\n\\pard\r\nend \\par\r\n\\par}\r\n")) << s;

    Open("select * from odd order by id");
    TZqExportToRTF odd;
    const std::string o = Run(odd, "odd.rtf");
    EXPECT_NE(o.find(" a\\\\b \\{c\\} \\u233? \\u1078? \\u-10179?\\u-8704?}\\cell"), std::string::npos) << o;
    // The CR LF pair becomes a single \line, not two breaks.
    EXPECT_NE(o.find(" one\\line two}\\cell"), std::string::npos) << o;

    // LibreOffice must give back every value literally, braces and backslashes included, and the
    // control-word lookalike as plain text.
    const auto html = LibreOfficeHtml({"items.rtf", "odd.rtf"});
    for (const char* v : {"Price list {2024}", "Name", "Price", "abc", "2.5", "x", "0.5", "end"})
        EXPECT_NE(html[0].find(v), std::string::npos) << v << "\n" << html[0];
    for (const char* v : {"a\\b {c} é ж 😀", "one<br/> two", "\\par}{\\b bold"})
        EXPECT_NE(html[1].find(v), std::string::npos) << v << "\n" << html[1];
}

// The server's bytes of a Cyrillic connection (the user's choice of the original
// encoding) are read in its page, a TEXT column's as a VARCHAR's: Жа twice.
TEST_F(RtfExport, ServerBytesOfACodePageAreItsCharacters) {
    server_.SetCodepage(1251);
    Open("select * from cyr");
    TZqExportToRTF w;
    w.SetOrigEncode(true);
    const std::string s = Run(w, "cyr.rtf");
    // 1046 and 1072 are the Unicode values of Ж and а, which the cp1251 bytes must map to.
    const std::string cell = " \\u1046?\\u1072?}\\cell\r\n";
    const size_t first = s.find(cell);
    ASSERT_NE(first, std::string::npos) << s;
    EXPECT_NE(s.find(cell, first + 1), std::string::npos) << s;
}

TEST_F(RtfExport, LongFontListsBreakIntoShortLines) {
    Open("select * from items");
    TZqExportToRTF w;
    for (int i = 0; i < 30; ++i) {
        TZqEColumn& c = w.Columns().Add();
        c.FieldName = "name";
        c.Font.Name = QStringLiteral("Font number %1").arg(i);
    }
    const std::string s = Run(w, "fonts.rtf");
    const std::string table = s.substr(0, s.find("{\\colortbl"));
    size_t at = 0, lines = 0;
    while (at < table.size()) {
        const size_t end = table.find("\r\n", at);
        // Every line of the font table, up to the colour table, must be shorter than 255
        // characters.
        EXPECT_LT(end - at, 255u);
        at = end + 2;
        ++lines;
    }
    EXPECT_GT(lines, 3u);
    // The thirtieth font still closes the table, so breaking it into lines lost no entry.
    EXPECT_NE(table.find("{\\f29 Font number 29;}}"), std::string::npos) << table;
}

TEST_F(RtfExport, EverySplitFileIsAWholeDocument) {
    Open("select * from items order by id");
    TZqExportToRTF w;
    // One row per file: the first file takes the given name and the next gets a three-digit number
    // before the extension.
    w.SetRowsPerFile(1);
    w.Columns().Add().FieldName = "name";
    const std::string first = Run(w, "split.rtf");
    const std::string second = ReadAll(dir_.File("split001.rtf"));
    // Each part repeats the prolog and font table and closes its own brace, so it opens on its
    // own.
    for (const std::string* s : {&first, &second}) {
        EXPECT_TRUE(s->starts_with("{\\rtf1\\ansi\\ansicpg1252\\uc1\r\n{\\fonttbl{\\f0 MS Sans Serif;}}\r\n")) << *s;
        EXPECT_TRUE(s->ends_with("\\row\r\n\\pard\r\n\\par}\r\n")) << *s;
    }
    EXPECT_NE(first.find(" abc}"), std::string::npos);
    EXPECT_EQ(first.find(" x}"), std::string::npos);
    EXPECT_NE(second.find(" x}"), std::string::npos);
}

TEST_F(RtfExport, PicturesBesideTheHtmlPageAndInsideTheRtf) {
    const QByteArray bmp = SmallBmp();
    TRxMemoryData pictures;
    pictures.AddField(std::make_unique<TIntegerField>(), "id");
    pictures.AddField(std::make_unique<GraphicField>(), "pic");
    pictures.Open();
    for (int id = 1; id <= 3; ++id) {
        pictures.Append();
        pictures.FieldByName("id")->SetAsInteger(id);
        // Row 2 gets no picture, yet img2.bmp is expected with the 3 by 2 size, so image files are
        // numbered by pictures written, not by row.
        if (id != 2) pictures.FieldByName("pic")->SetValue(bmp);
        pictures.Post();
    }
    pictures.First();
    const auto run = [&](TZqExportBaseComponent& w, const std::string& file) {
        w.SetDataSet(&pictures);
        // No columns are added, so the dataset's fields supply them.
        w.SetColumnSource(TColumnSource::csDataSet);
        w.SetAnimatedStatus(false);
        w.SetOptions(w.Options() & ~soShowMessage);
        w.SetFileName(QString::fromStdString(dir_.File(file)));
        w.Execute();
        EXPECT_EQ(w.Status(), esDone) << w.StatusText().toStdString();
        return ReadAll(dir_.File(file));
    };
    TZqExportToHTML html;
    const std::string h = run(html, "pics.htm");
    EXPECT_NE(h.find("><img src=\"" + dir_.File("img1.bmp") + "\" width=\"3\" height=\"2\"></td>"), std::string::npos) << h;
    EXPECT_NE(h.find("><img src=\"" + dir_.File("img2.bmp") + "\" width=\"3\" height=\"2\"></td>"), std::string::npos) << h;
    EXPECT_EQ(ReadAll(dir_.File("img1.bmp")), bmp.toStdString());
    // The second image is checked only as a loadable image, not byte for byte.
    EXPECT_FALSE(QImage(QString::fromStdString(dir_.File("img2.bmp"))).isNull());

    TZqExportToRTF rtf;
    const std::string r = run(rtf, "pics.rtf");
    // The picture header must match exactly. After \bin come the byte count in decimal, one blank,
    // then that many raw bytes.
    const std::string head = "{\\pict\\wmetafile8\\picw79\\pich52\\picwgoal45\\pichgoal30\r\n\\bin";
    const size_t at = r.find(head);
    ASSERT_NE(at, std::string::npos) << r;
    const size_t blank = r.find(' ', at + head.size());
    const size_t size = std::stoul(r.substr(at + head.size(), blank - at - head.size()));
    const std::string wmf = r.substr(blank + 1, size);
    // The cell must close right after the counted bytes, so the count covers the metafile exactly.
    EXPECT_EQ(r.substr(blank + 1 + size, 6), "}\\cell");
    // The metafile header, then one StretchDIB record holding the bitmap without its file header.
    ASSERT_GT(wmf.size(), 40u);
    EXPECT_EQ(wmf.substr(0, 6), std::string("\x01\x00\x09\x00\x00\x03", 6));
    EXPECT_EQ(wmf.substr(22, 2), std::string("\x43\x0F", 2));
    EXPECT_EQ(wmf.substr(46, static_cast<size_t>(bmp.size()) - 14), bmp.toStdString().substr(14));
    EXPECT_TRUE(wmf.ends_with(std::string("\x03\x00\x00\x00\x00\x00", 6)));

    // LibreOffice must find a picture in the RTF's metafile.
    const auto converted = LibreOfficeHtml({"pics.rtf"});
    EXPECT_NE(converted[0].find("<img"), std::string::npos) << converted[0];
}

}  // namespace
