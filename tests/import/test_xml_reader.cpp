// The XML record reader: the record scanner on ordinary and hostile documents, element
// values, CDATA blobs, previews, structure guesses, and imports read back by SELECT.
#include <gtest/gtest.h>

#include "export/Base64.h"
#include "import/ImportFromXML.h"
#include "tests/import/ImportTestSupport.h"

namespace {

struct Scan {
    QStringList names;
    std::vector<std::string> rows;
};

Scan ScanDoc(const std::string& doc, int rowFirst = 1, int rowLast = 2147483647, bool preview = false) {
    Scan s;
    ScanXMLRecords(doc, preview, &s.names, &s.rows, rowLast, rowFirst);
    return s;
}

TEST(XmlScanner, RecordsNamesAndValues) {
    const Scan s = ScanDoc("<?xml version=\"1.0\"?>\r\n<RECORDS>\r\n<RECORD>\r\n  <ID>1</ID>\r\n  <NAME>A &amp; B</NAME>\r\n"
                           "</RECORD>\r\n<record><id>2</id><NOTE>line one\r\n line two</NOTE></record>\r\n</RECORDS>\r\n");
    EXPECT_EQ(s.names, (QStringList{"ID", "NAME", "id", "NOTE"}));
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(XMLElementValue("Name", s.rows[0]), QVariant(QByteArray("A & B")));
    EXPECT_EQ(XMLElementValue("note", s.rows[0]), QVariant());
    EXPECT_EQ(XMLElementValue("ID", s.rows[1]), QVariant(QByteArray("2")));
    EXPECT_EQ(XMLElementValue("NOTE", s.rows[1]), QVariant(QByteArray("line one line two")));
    struct Case { std::string in, out; };
    for (const Case& c : {Case{"&#233;t&#xE9;", "\xC3\xA9t\xC3\xA9"}, Case{"&#x20AC;", "\xE2\x82\xAC"},
                          Case{"a & b", "a & b"}, Case{"&lt;&gt;&quot;&apos;", "<>\"'"}, Case{"&#0;&#xD800;&bogus;", "&#0;&#xD800;&bogus;"},
                          Case{"&amp;amp;", "&amp;"}})
        EXPECT_EQ(DecodeXMLEntities(c.in), c.out) << c.in;
}

TEST(XmlScanner, HostileDocumentsEndInsideTheText) {
    struct Case {
        const char* what;
        std::string doc;
        size_t rows;
        int names;
    };
    const std::vector<Case> cases{
        {"< without >", "<RECORD><A>1</A></RECORD><RECORD><A", 1, 1},
        {"comment never closed", "<RECORD><A>1</A></RECORD><!-- <RECORD>", 1, 1},
        {"CDATA never closed", "<RECORD><B><![CDATA[AAAA</B></RECORD>", 1, 1},
        {"zero byte", std::string("<RECORD><A>1</A></RECORD><RECORD><A>") + '\0' + "2</A></RECORD>", 1, 1},
        {"only <", std::string(5000, '<'), 0, 0},
        {"record never closed", "<RECORD><A>1</A>", 0, 1},
        {"no RECORD", "<ROWS><ROW><A>1</A></ROW></ROWS>", 0, 0},
        {"empty", "", 0, 0},
    };
    for (const Case& c : cases) {
        const Scan s = ScanDoc(c.doc);
        EXPECT_EQ(s.rows.size(), c.rows) << c.what;
        EXPECT_EQ(s.names.size(), c.names) << c.what;
        for (const auto& r : s.rows) (void)XMLElementValue("A", r);
    }
    EXPECT_EQ(XMLElementValue("A", "<RECORD><A>open to the end"), QVariant(QByteArray("open to the end")));
    EXPECT_EQ(XMLElementValue("B", "<B><![CDATA[]]></B>"), QVariant(QByteArray()));
}

TEST(XmlScanner, PreviewAndStructureGuess) {
    kvtest::TempDir dir;
    std::string doc = "<RECORDS>";
    for (int i = 1; i <= 40; ++i) doc += "<RECORD><N>" + std::to_string(i) + "</N></RECORD>";
    doc += "</RECORDS>";
    kvtest::WriteAll(dir.File("list.xml"), doc);
    const QString file = QString::fromStdString(dir.File("list.xml"));
    QStringList names;
    std::vector<QVariantList> shown;
    PreviewXML("", file, [&](int, const QVariantList& v) { shown.push_back(v); }, names, 2147483647, 5);
    ASSERT_EQ(shown.size(), 20u);
    EXPECT_EQ(shown.front(), QVariantList{QString("5")});
    EXPECT_EQ(shown.back(), QVariantList{QString("24")});
    const auto guess = GuessXMLStructure(file, 1, 2147483647);
    ASSERT_EQ(guess.size(), 1u);
    EXPECT_EQ(guess[0].TableName, "list");
    ASSERT_EQ(guess[0].Columns.size(), 1u);
    EXPECT_EQ(guess[0].Columns[0].Type, "longtext");
    for (const std::string& bad : {std::string(3000, '<'), std::string("<RECORD><A><![CDATA["), std::string("<RECORDS>")}) {
        kvtest::WriteAll(dir.File("bad.xml"), bad);
        QStringList n;
        PreviewXML("", QString::fromStdString(dir.File("bad.xml")), nullptr, n, 2147483647, 1);
        EXPECT_EQ(GuessXMLStructure(QString::fromStdString(dir.File("bad.xml")), 1, 2147483647).size(), 1u);
    }
}

TEST(XmlImport, ElementsAndBlobsReadBack) {
    const char* db = "kvt_import_xml";
    const kvtest::ServerAddress a = kvtest::MainServer();
    kvtest::ClientSql(a, std::string("drop database if exists ") + db + "; create database " + db + ";");
    kvtest::ClientSql(a, "create table t(id int primary key, name varchar(40), note varchar(40), at datetime, b blob)", db);
    kvtest::TempDir dir;
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    kvtest::WriteAll(dir.File("bytes.bin"), bytes);
    std::string b64;
    ASSERT_EQ(kvtest::Run("base64 -w0 " + dir.File("bytes.bin"), &b64), 0);
    kvtest::WriteAll(dir.File("t.xml"),
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<RECORDS>\r\n"
                     "<RECORD>\r\n<ID>1</ID>\r\n<NAME>A &amp; B</NAME>\r\n<NOTE>&#233;t&#xE9;</NOTE>\r\n"
                     "<AT>2003-01-31T10:20:30</AT>\r\n<B><![CDATA[" + b64 + "]]></B>\r\n</RECORD>\r\n"
                     "<RECORD>\r\n<ID>2</ID>\r\n<NOTE>two\r\nlines</NOTE>\r\n</RECORD>\r\n</RECORDS>\r\n");
    kvimport::Target t(a, db);
    t.OpenTable("t");
    TZqImportFromXML r;
    r.SetDataSet(&t.ds);
    r.AnimatedStatus = false;
    r.Options = 0;
    r.DataFormats.DateOrder = TZqIDateOrder::doYMD;
    r.DataFormats.DateSeparator = QLatin1Char('-');
    r.SourceFileName = QString::fromStdString(dir.File("t.xml"));
    r.Mappings = {"id=Id", "name=Name", "note=NOTE", "at=at", "b=B"};
    r.Execute();
    EXPECT_EQ(r.Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(r.Statistic.TotalAdded, 2);
    EXPECT_EQ(r.Statistic.TotalErrors, 0);
    std::string hex;
    for (int i = 0; i < 256; ++i) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", i);
        hex += h;
    }
    EXPECT_EQ(kvtest::ClientSql(a, "select id, ifnull(name,'NULL'), note, ifnull(at,'NULL'), ifnull(hex(b),'NULL') from t order by id", db),
              "1\tA & B\t\xC3\xA9t\xC3\xA9\t2003-01-31 10:20:30\t" + hex + "\n2\tNULL\ttwolines\tNULL\tNULL\n");
}

}  // namespace

namespace {

TEST(Base64, EncodeAndDecodeAsTheWritersAndReadersUseThem) {
    struct Case { std::string bytes, text; };
    for (const Case& c : {Case{"abc", "YWJj"}, Case{"a", "YQ=="}, Case{"ab", "YWI="}, Case{"", ""}}) {
        EXPECT_EQ(Base64Encode(c.bytes), c.text);
        EXPECT_EQ(Base64Decode(c.text), c.bytes);
    }
    EXPECT_EQ(Base64Decode("YWJ"), "");
    // Malformed input is computed, never refused: a group starting with "=" gives nothing,
    // "=" third ends the group after one byte, other characters count as 99.
    EXPECT_EQ(Base64Decode("=AAAYQ=="), "a");
    EXPECT_EQ(Base64Decode("YQ=x"), "a");
    EXPECT_EQ(Base64Decode("!!!!"), "\x92\x48\x23");
    EXPECT_EQ(Base64Decode("YWJjZGVm\r\nZ2hp").substr(0, 6), "abcdef");  // the rest is misread
    EXPECT_NE(Base64Decode("YWJjZGVm\r\nZ2hp"), "abcdefghi");
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

}  // namespace
