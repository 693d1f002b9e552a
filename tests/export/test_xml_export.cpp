// XML exports of real query results: the element layout line by line, dates, blobs,
// header lines, escaping checked by xmllint and Python's xml.etree, the other layouts
// and their stylesheets, and a round trip through the import's XML reader.
#include <gtest/gtest.h>

#include "export/Base64.h"
#include "export/ExportToXML.h"
#include "export/ExportWriters.h"
#include "tests/export/ExportFixture.h"
// The import's option names repeat the export's; in this file they go by other names.
#define soShowMessage soImportShowMessage
// The renames apply only across the import header: undefining them right after keeps later uses of
// soShowMessage and soWaitCursor pointing at the export's options.
#define soWaitCursor soImportWaitCursor
#include "import/ImportFromXML.h"
#include "tests/import/ImportTestSupport.h"
#undef soShowMessage
#undef soWaitCursor

namespace {

using kvtest::ReadAll;
using kvtest::WriteAll;

// One database serves the whole suite: it is created once, each test connects to it, and the round
// trip writes its dst table through it.
const char* kDb = "kvt_export_xml";

// Each test opens a query on the suite's tables, lets a writer export it into the fixture's
// directory, and compares the file's bytes or what outside tools read from it.
class XmlExport : public kvtest::ExportFixture {
protected:
    // Runs once before every test of the suite, so all tests share these rows; only the round trip
    // writes, into dst.
    static void SetUpTestSuite() {
        // bigint 9007199254740993 is 2^53 + 1, which a double cannot hold, so its digits coming
        // back unchanged show the value never passed through a double. odd mixes markup
        // characters, control characters, a CR LF pair, a character outside the BMP and a CDATA
        // end marker. src holds NUL characters inside text.
        CreateDatabase(kDb, R"(
            set names utf8mb4;
            create table pair (id int, name varchar(20));
            insert into pair values (1,'abc'),(2,'x');
            create table kinds (id int, at datetime, d date, memo text, v varchar(10), big bigint, b blob);
            insert into kinds values (1, '2003-01-15 14:30:05', '2003-01-15', 'hello', NULL, 9007199254740993, x'00FF'),
                                     (2, '2003-01-15 00:00:00', NULL, NULL, '', NULL, NULL);
            create table odd (id int, `order date` varchar(60), `1st` varchar(20)) character set utf8mb4;
            insert into odd values (1, 'a < b & "c" > d', char(1)), (2, concat('x', char(2), 'y'), 'é ж 😀'),
                                   (3, concat('two', char(13), char(10), 'lines'), ']]> <![CDATA[');
            create table src (id int primary key, name varchar(40), note text, at datetime, b blob, mt mediumtext);
            create table dst like src;
            insert into src values (1, 'A & <B>', 'é\tt', '2003-01-31 10:20:30', NULL, 'm'), (2, NULL, 'plain', NULL, x'00FF0A', NULL),
              (3, 'a NUL', concat('a', char(0 using utf8mb4), 'b'), NULL, NULL, char(0 using utf8mb4)),
              (4, 'NULs', char(0 using utf8mb4), NULL, NULL, concat('A', char(0 using utf8mb4), 'B', char(0 using utf8mb4))),
              (5, 'long', concat('A', char(0 using utf8mb4), 'B', char(0 using utf8mb4)), NULL, NULL,
               concat(repeat('é', 40000), char(0 using utf8mb4), 'end'));
            create table cyr (id int, w varchar(20) character set cp1251);
            insert into cyr values (1, x'CFF0E8E2E5F2');
        )");
    }
    // Every test starts connected to the suite's database; the test's Open then chooses the rows
    // to export.
    void SetUp() override { Connect(kDb); }

    // The status is checked with EXPECT, not ASSERT, so a failed run still returns whatever was
    // written for the test's own comparison, and the status text is printed with the failure.
    std::string Run(TZqExportToXML& w, const std::string& file = "t.xml") {
        Quiet(w);
        w.SetFileName(QString::fromStdString(dir_.File(file)));
        w.Execute();
        EXPECT_EQ(w.Status(), esDone) << w.StatusText().toStdString();
        return ReadAll(dir_.File(file));
    }
    // xmllint's verdict on a file ("" when well formed).
    std::string Lint(const std::string& file) {
        // Output is returned when the exit code is 0, because xmllint --noout prints nothing for a
        // well-formed file. A nonzero code gets an "rc N: " prefix, so a failing run with empty
        // output still differs from "".
        std::string out;
        const int rc = kvtest::Run("xmllint --noout " + dir_.File(file), &out);
        return rc == 0 ? out : "rc " + std::to_string(rc) + ": " + out;
    }
};

// Pins every byte of the default element layout, including the two spaces before the first CRLF
// and the missing CRLF after </RECORDS>.
TEST_F(XmlExport, DefaultSettingsElementLayoutLineByLine) {
    Open("select * from pair");
    auto w = CreateExportWriter(TTableTypeExport::teXML);
    // Asserted before the cast, because dereferencing a null writer would crash. The reference
    // dynamic_cast throws std::bad_cast if the factory returns some other writer type.
    ASSERT_TRUE(w);
    auto& xml = dynamic_cast<TZqExportToXML&>(*w);
    EXPECT_EQ(xml.DefaultExt(), ".XML");
    xml.SetAddTitle(true);
    // Only id and name are listed as columns. name's Width of 20 becomes its WIDTH attribute, and
    // id, with no width set, gets none.
    xml.Columns().Add().FieldName = "id";
    TZqEColumn& name = xml.Columns().Add();
    name.FieldName = "name";
    name.Width = 20;
    EXPECT_EQ(Run(xml),
              "<?xml version=\"1.0\" standalone=\"yes\"?>  \r\n"
              "<RECORDS>\r\n"
              "<METADATA><FIELDS><FIELD attrname=\"id\" fieldtype=\"i4\"/>"
              "<FIELD attrname=\"name\" fieldtype=\"string\" WIDTH=\"20\"/></FIELDS>"
              "<PARAMS DEFAULT_ORDER=\"1\" PRIMARY_KEY=\"1\" LCID=\"1033\"/></METADATA>\r\n"
              "<RECORD>\r\n      <id>1</id>\r\n      <name>abc</name>\r\n</RECORD>\r\n"
              "<RECORD>\r\n      <id>2</id>\r\n      <name>x</name>\r\n</RECORD>\r\n"
              "</RECORDS>");
    EXPECT_EQ(Lint("t.xml"), "");
}

// A second writer on the same open query checks BlankIfZero against row 2.
TEST_F(XmlExport, DatesBlobsTypesHeaderLinesAndBlankIfZero) {
    Open("select * from kinds order by id");
    TZqExportToXML w;
    w.SetAddTitle(true);
    // A header line comes out as its own RECORD, with a LINE0 element, before the data, escaped
    // like any value.
    w.Header().Add("head <1>");
    const std::string s = Run(w);
    // The check stops at WIDTH=" so the width the writer picks for v is not pinned here.
    EXPECT_NE(s.find("<FIELD attrname=\"id\" fieldtype=\"i4\"/><FIELD attrname=\"at\" fieldtype=\"datetime\"/>"
                     "<FIELD attrname=\"d\" fieldtype=\"date\"/><FIELD attrname=\"memo\" fieldtype=\"blob\" "
                     "SUBTYPE=\"Text\"/><FIELD attrname=\"v\" fieldtype=\"string\" WIDTH=\""),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("<FIELD attrname=\"big\" fieldtype=\"i8\"/><FIELD attrname=\"b\" fieldtype=\"bin.hex\" "
                     "SUBTYPE=\"Binary\"/>"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("<RECORD>\r\n      <LINE0>head &lt;1&gt;</LINE0>\r\n</RECORD>\r\n<RECORD>\r\n      <id>1</id>"),
              std::string::npos)
        << s;
    // Datetimes are written as yyyymmddThh:mm:ss.000 and dates as yyyymmdd. Text and blob values
    // go as Base64 in CDATA, for example 'hello' as aGVsbG8=.
    EXPECT_NE(s.find("<at>20030115T14:30:05.000</at>\r\n      <d>20030115</d>\r\n"
                     "      <memo><![CDATA[aGVsbG8=]]></memo>\r\n      <big>9007199254740993</big>\r\n"
                     "      <b><![CDATA[AP8=]]></b>\r\n</RECORD>"),
              std::string::npos)
        << s;
    // Midnight is the date alone; NULL writes no element, '' an empty one.
    EXPECT_NE(s.find("<RECORD>\r\n      <id>2</id>\r\n      <at>20030115</at>\r\n      <v></v>\r\n</RECORD>"),
              std::string::npos)
        << s;
    EXPECT_EQ(Lint("t.xml"), "");

    TZqExportToXML blank;
    // With BlankIfZero, each NULL in row 2 (d, memo, big, b) becomes an element holding
    // &quot;&quot;, while the empty string in v still gives an empty element.
    blank.SetBlankIfZero(true);
    const std::string b = Run(blank, "blank.xml");
    EXPECT_NE(b.find("<RECORD>\r\n      <id>2</id>\r\n      <at>20030115</at>\r\n      <d>&quot;&quot;</d>\r\n"
                     "      <memo>&quot;&quot;</memo>\r\n      <v></v>\r\n      <big>&quot;&quot;</big>\r\n"
                     "      <b>&quot;&quot;</b>\r\n</RECORD>"),
              std::string::npos)
        << b;
}

TEST_F(XmlExport, EscapedValuesAndNamesReadBackByXmllintAndEtree) {
    Open("select * from odd order by id");
    TZqExportToXML w;
    w.SetAddTitle(true);
    const std::string s = Run(w);
    // A space in a column name becomes an underscore and a leading digit gets an underscore
    // prefix, while attrname keeps the name as the table has it.
    EXPECT_NE(s.find("<order_date>a &lt; b &amp; &quot;c&quot; &gt; d</order_date>"), std::string::npos) << s;
    EXPECT_NE(s.find("<_1st>"), std::string::npos) << s;
    EXPECT_NE(s.find("attrname=\"order date\""), std::string::npos) << s;
    // The notes list 1st before order date, the reverse of the table's column order, so changing
    // how the notes are ordered breaks this check.
    EXPECT_TRUE(w.StatusText().endsWith(QStringLiteral(" Column \"1st\": 1 value with characters XML cannot carry, "
                                                       "written as U+FFFD. Column \"order date\": 1 value with "
                                                       "characters XML cannot carry, written as U+FFFD.")))
        << w.StatusText().toStdString();
    EXPECT_EQ(Lint("t.xml"), "");
    WriteAll(dir_.File("read.py"), R"(import json, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(json.dumps([[(c.tag, c.text) for c in r] for r in root.findall('RECORD')], ensure_ascii=True))
)");
    std::string out;
    // The expected "two\r\nlines" can only survive parsing if the CR was written as a character
    // reference, because XML parsers turn a literal CR LF into LF.
    ASSERT_EQ(kvtest::Run("/usr/bin/python3 " + dir_.File("read.py") + " " + dir_.File("t.xml"), &out), 0) << out;
    // Controls XML cannot carry read as U+FFFD (char(1) alone too), and the run says so.
    EXPECT_EQ(out, "[[[\"id\", \"1\"], [\"order_date\", \"a < b & \\\"c\\\" > d\"], [\"_1st\", \"\\ufffd\"]], "
                   "[[\"id\", \"2\"], [\"order_date\", \"x\\ufffdy\"], [\"_1st\", \"\\u00e9 \\u0436 \\ud83d\\ude00\"]], "
                   "[[\"id\", \"3\"], [\"order_date\", \"two\\r\\nlines\"], [\"_1st\", \"]]> <![CDATA[\"]]]\n");
}

TEST_F(XmlExport, EveryLayoutIsWellFormedWithItsStylesheet) {
    Open("select * from odd order by id");
    // start may occur anywhere in the file; end must be the file's last bytes.
    struct Case {
        TZqEXMLFormat format;
        const char* file;
        const char* start;
        const char* end;
    };
    for (const Case& c : {Case{TZqEXMLFormat::xmlIE, "ie.xml", "<RECORDS>\r\n<METADATA>", "\r\n    />\r\n  </RECORD>\r\n</RECORDS>"},
                          Case{TZqEXMLFormat::xmlIECompact, "compact.xml", "  <RECORDS><METADATA>", "/></RECORD></RECORDS>"},
                          Case{TZqEXMLFormat::xmlClientDataset, "packet.xml", "  <DATAPACKET Version=\"2.0\"><METADATA>",
                               "/></ROWDATA></DATAPACKET>"},
                          Case{TZqEXMLFormat::xmlElement, "element.xml", "<RECORDS>\r\n<METADATA>", "</RECORD>\r\n</RECORDS>"}}) {
        TZqExportToXML w;
        w.SetFormat(c.format);
        w.SetAddTitle(true);
        // The stylesheet goes beside the data file under the same base name, for example ie.xml
        // gives ie.xsl, and the processing instruction naming it must follow the declaration
        // directly.
        w.SetGenerateXSL(true);
        const std::string s = Run(w, c.file);
        EXPECT_NE(s.find(std::string("?>\r\n<?xml-stylesheet type=\"text/xsl\" href=\"") +
                         std::string(c.file).substr(0, std::string(c.file).size() - 4) + ".xsl\"?>"),
                  std::string::npos)
            << s;
        EXPECT_NE(s.find(c.start), std::string::npos) << c.file << "\n" << s;
        EXPECT_TRUE(s.ends_with(c.end)) << c.file << "\n" << s;
        EXPECT_EQ(Lint(c.file), "") << c.file;
        const std::string xsl = std::string(c.file).substr(0, std::string(c.file).size() - 4) + ".xsl";
        EXPECT_EQ(Lint(xsl), "") << xsl;
    }
    // The IE layout writes each value as an attribute of ROW, one attribute per line, escaped like
    // element text.
    EXPECT_NE(ReadAll(dir_.File("ie.xml")).find("<ROW\r\n      id=\"1\"\r\n      order_date=\"a &lt; b &amp; "
                                                 "&quot;c&quot; &gt; d\""),
              std::string::npos);
    const std::string packet = ReadAll(dir_.File("packet.xsl"));
    EXPECT_NE(packet.find("<xsl:template match=\"DATAPACKET\">"), std::string::npos) << packet;
    EXPECT_NE(packet.find("<xsl:template match=\"ROWDATA/ROW\">"), std::string::npos) << packet;
    const std::string element = ReadAll(dir_.File("element.xsl"));
    EXPECT_NE(element.find("    <xsl:apply-templates select=\"RECORD\"/>\r\n"), std::string::npos) << element;
    EXPECT_NE(element.find("    <xsl:for-each>\r\n"), std::string::npos) << element;
}

TEST_F(XmlExport, RoundTripThroughTheImportsReader) {
    Open("select * from src order by id");
    TZqExportToXML w;
    w.SetAddTitle(true);
    const std::string s = Run(w);
    // The target is opened on dst with a one-row select, as the table window opens a table, so the
    // reader knows dst's columns.
    kvimport::Target t(Addr(), kDb);
    t.OpenTable("dst");
    TZqImportFromXML r;
    r.SetDataSet(&t.ds);
    r.AnimatedStatus = false;
    r.Options = 0;
    // The YMD order with no separator matches the export's dates, for example
    // 20030131T10:20:30.000 for src row 1.
    r.DataFormats.DateOrder = TZqIDateOrder::doYMD;
    r.DataFormats.DateSeparator = QChar();
    r.SourceFileName = QString::fromStdString(dir_.File("t.xml"));
    r.Mappings = {"id=id", "name=name", "note=note", "at=at", "b=b", "mt=mt"};
    r.Execute();
    EXPECT_EQ(r.Statistic.Result, TZqIResult::irExecuted) << s;
    EXPECT_EQ(r.Statistic.TotalErrors, 0) << s;
    // TEXT and MEDIUMTEXT values holding NUL bytes come back whole: the field list marks
    // their sections as Base64, and the reader decodes what it marks.
    const std::string q = "select id, ifnull(name,'NULL'), hex(note), ifnull(at,'NULL'), ifnull(hex(b),'NULL'), ifnull(md5(mt),'NULL') from ";
    EXPECT_EQ(kvtest::ClientSql(Addr(), q + "dst order by id", kDb), kvtest::ClientSql(Addr(), q + "src order by id", kDb));
    // NUL characters, unlike the control characters in odd, must not be reported as replaced.
    EXPECT_FALSE(w.StatusText().contains(QStringLiteral("NUL"))) << w.StatusText().toStdString();
}

TEST_F(XmlExport, DosAndOriginalEncodingsAreDeclared) {
    // The connection and the dataset both read text in code page 1251, as the cyr column is
    // stored.
    server_.SetCodepage(1251);
    ds_.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
    ds_.SetFixedCodePage(1251);
    Open("select w from cyr");
    // The MS-DOS character set names the DOS page of the connection's.
    TZqExportToXML dos;
    dos.SetCharacterSet(TCharacterSet::csASCII_MSDOS);
    EXPECT_TRUE(Run(dos, "dos.xml").starts_with("<?xml version=\"1.0\" encoding=\"cp866\" standalone=\"yes\"?>"));
    std::string out;
    // xmllint decodes the file by its declared encoding and re-encodes the text as UTF-8, so a
    // wrong declaration fails this comparison.
    ASSERT_EQ(kvtest::Run("xmllint --encode utf-8 --xpath 'string(//w)' " + dir_.File("dos.xml"), &out), 0) << out;
    EXPECT_EQ(out, "Привет\n");

    // The monitor path with OrigEncode declares the connection's own page instead of converting.
    // The status is asserted first so no stale file is read.
    TZqExportMonitor m;
    Quiet(m);
    m.SetTableType(TTableTypeExport::teXML);
    m.SetOrigEncode(true);
    m.SetFileName(QString::fromStdString(dir_.File("cyr.xml")));
    m.Execute(false);
    ASSERT_EQ(m.Status(), esDone) << m.StatusText().toStdString();
    EXPECT_TRUE(ReadAll(dir_.File("cyr.xml")).starts_with("<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?>"));
    ASSERT_EQ(kvtest::Run("xmllint --encode utf-8 --xpath 'string(//w)' " + dir_.File("cyr.xml"), &out), 0) << out;
    EXPECT_EQ(out, "Привет\n");

}

}  // namespace
