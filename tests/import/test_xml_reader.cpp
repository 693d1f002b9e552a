// The XML record reader: the record scanner on ordinary and hostile documents, element
// values, CDATA blobs, previews, structure guesses, and imports read back by SELECT.
#include <gtest/gtest.h>

#include "export/Base64.h"
#include "import/ImportFromXML.h"
#include "tests/import/ImportTestSupport.h"

namespace {

struct Scan {
    QStringList names;
    std::vector<TXMLRecord> rows;
};

Scan ScanDoc(const std::string& doc, int rowFirst = 1, int rowLast = 2147483647, bool preview = false) {
    Scan s;
    ScanXMLRecords(doc, preview, &s.names, &s.rows, rowLast, rowFirst);
    return s;
}

TEST(XmlScanner, RecordsNamesAndValues) {
    const Scan s = ScanDoc("<?xml version=\"1.0\"?>\r\n<RECORDS>\r\n<RECORD>\r\n  <ID>1</ID>\r\n  <NAME>A &amp; B</NAME>\r\n"
                           "  <EMPTY />\r\n</RECORD>\r\n<record><id>2</id><NOTE lang=\"en\">line one\r\n line two</NOTE>"
                           "<NOTE>second</NOTE></record>\r\n</RECORDS>\r\n");
    // Names as written, an attribute list or a closing "/" no part of them.
    EXPECT_EQ(s.names, (QStringList{"ID", "NAME", "EMPTY", "id", "NOTE"}));
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(XMLElementValue("Name", s.rows[0]), QVariant(QString("A & B")));
    // An element that is there but empty is '' (NULL writes none).
    EXPECT_TRUE(IsImportEmptyText(XMLElementValue("empty", s.rows[0])));
    EXPECT_EQ(XMLElementValue("note", s.rows[0]), QVariant());
    EXPECT_EQ(XMLElementValue("ID", s.rows[1]), QVariant(QString("2")));
    // Line breaks stay (the parser makes CR LF one LF, as XML has it); the first NOTE counts.
    EXPECT_EQ(XMLElementValue("NOTE", s.rows[1]), QVariant(QString("line one\n line two")));
    EXPECT_EQ(XMLElementValue("N", ScanDoc("<RECORD><N>&#233;t&#xE9; &#13;&#10;&lt;&gt;&quot;&apos;</N></RECORD>").rows.at(0)),
              QVariant(QString::fromUtf8("\xC3\xA9t\xC3\xA9 \r\n<>\"'")));
    // A CDATA section alone is Base64; beside text it is text.
    const Scan blobs = ScanDoc("<RECORD><B><![CDATA[YWJj]]></B><C>x<![CDATA[YWJj]]></C><D> <![CDATA[]]> </D></RECORD>");
    ASSERT_EQ(blobs.rows.size(), 1u);
    EXPECT_EQ(XMLElementValue("B", blobs.rows[0]), QVariant(QByteArray("abc")));
    EXPECT_EQ(XMLElementValue("C", blobs.rows[0]), QVariant(QString("xYWJj")));
    EXPECT_TRUE(IsImportEmptyText(XMLElementValue("D", blobs.rows[0])));
    EXPECT_TRUE(IsImportEmptyText(XMLElementValue("D", blobs.rows[0], true)));

    // Other programs put plain text in a section: it stays text unless the column takes
    // bytes, or it is Base64 of text (as the export writes memos).
    const Scan other = ScanDoc("<RECORD><NAME><![CDATA[A & B]]></NAME><W><![CDATA[John]]></W>"
                               "<M><![CDATA[bGluZQpicmVhaw==]]></M><K><![CDATA[YQFi]]></K></RECORD>");
    ASSERT_EQ(other.rows.size(), 1u);
    EXPECT_EQ(XMLElementValue("NAME", other.rows[0]), QVariant(QString("A & B")));
    EXPECT_EQ(XMLElementValue("W", other.rows[0]), QVariant(QString("John")));
    EXPECT_EQ(XMLElementValue("W", other.rows[0], true), QVariant(QByteArray::fromStdString(Base64Decode("John"))));
    EXPECT_EQ(XMLElementValue("M", other.rows[0]), QVariant(QByteArray("line\nbreak")));
    EXPECT_EQ(XMLElementValue("K", other.rows[0]), QVariant(QByteArray("a\x01" "b")));  // a memo's control byte
}

// The document's bytes are decoded as its mark or declaration says, else as ANSI text.
TEST(XmlScanner, EncodingsOfTheDocument) {
    struct Case {
        const char* what;
        std::string doc;
        QString value;
    };
    const std::string body = "<RECORD><V>";
    auto utf16le = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    const std::vector<Case> cases{
        {"UTF-8", body + "caf\xC3\xA9</V></RECORD>", QString::fromUtf8("caf\xC3\xA9")},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + body + "caf\xC3\xA9</V></RECORD>", QString::fromUtf8("caf\xC3\xA9")},
        {"no declaration, not UTF-8: Windows-1252", body + "caf\xE9 \x80</V></RECORD>", QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC")},
        {"declared windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?>" + body +
                                     "\xCF\xF0\xE8</V></RECORD>", QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8")},
        {"declared cp850 (the DOS export)", "<?xml version=\"1.0\" encoding=\"cp850\"?>" + body + "caf\x82</V></RECORD>",
         QString::fromUtf8("caf\xC3\xA9")},
        {"UTF-16 with its mark", utf16le(body + "ok</V></RECORD>"), "ok"},
    };
    for (const Case& c : cases) {
        const Scan s = ScanDoc(c.doc);
        ASSERT_EQ(s.rows.size(), 1u) << c.what;
        EXPECT_EQ(XMLElementValue("V", s.rows[0]).toString(), c.value) << c.what;
    }
}

// A declaration longer than the pieces read still names the encoding.
TEST(XmlScanner, DeclarationPastTheFirstPiece) {
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("d.xml"), "<?xml version=\"1.0\"" + std::string(100, ' ') +
                                            "encoding=\"windows-1251\"?><RECORDS><RECORD><V>\xCF\xF0\xE8</V></RECORD></RECORDS>");
    TXMLRecordReader reader;
    reader.Open(QString::fromStdString(dir.File("d.xml")), 16);
    TXMLRecord r;
    ASSERT_TRUE(reader.Next(r)) << reader.Error().toStdString();
    EXPECT_EQ(XMLElementValue("v", r).toString(), QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8"));
}

// A record of many elements: each found by its name without regard to case, the first
// of a name counting, in a record of thousands as in one of a few.
TEST(XmlScanner, RecordsOfManyElements) {
    std::string doc = "<RECORD>";
    for (int i = 0; i < 5000; ++i) doc += "<E" + std::to_string(i) + ">" + std::to_string(i) + "</E" + std::to_string(i) + ">";
    doc += "<e7>again</e7><X>last</X></RECORD>";
    const Scan s = ScanDoc(doc);
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].Elements.size(), 5002u);
    EXPECT_EQ(s.names.size(), 5002);
    for (int i : {0, 15, 16, 17, 4999})
        EXPECT_EQ(XMLElementValue(QStringLiteral("e%1").arg(i), s.rows[0]).toString(), QString::number(i)) << i;
    EXPECT_EQ(XMLElementValue("E7", s.rows[0]).toString(), "7");  // the first of the two that match
    EXPECT_EQ(XMLElementValue("x", s.rows[0]).toString(), "last");
    EXPECT_EQ(XMLElementValue("E5000", s.rows[0]), QVariant());
}

// A document as the export writes it (a field list, a line per value) with two of its
// lines exchanged.
std::string SwappedLines(size_t a, size_t b) {
    std::vector<std::string> lines{"<?xml version=\"1.0\" standalone=\"yes\"?>  ", "<RECORDS>",
                                   "<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/><FIELD attrname=\"B\" "
                                   "fieldtype=\"string\" WIDTH=\"5\"/></FIELDS></METADATA>"};
    for (const char* v : {"1", "2", "3"})
        for (const std::string& line : {std::string("<RECORD>"), "      <A>" + std::string(v) + "</A>",
                                        "      <B>x" + std::string(v) + "</B>", std::string("</RECORD>")})
            lines.push_back(line);
    lines.push_back("</RECORDS>");
    std::swap(lines.at(a), lines.at(b));
    std::string doc;
    for (const std::string& l : lines) doc += l + "\r\n";
    return doc;
}

// Cut, junk and empty documents: nothing before the fault is lost, the fault is a record
// that says why (once records have come) or the reason there is none.
TEST(XmlScanner, DamagedDocumentsSayWhere) {
    struct Case {
        const char* what;
        std::string doc;
        size_t good;       // records read whole
        bool faultRecord;  // one more record that carries the fault
        const char* why;   // in the fault record or the reader's error
        size_t faults = 1;  // records that carry a fault (a record refused alone lets the next come)
        bool alone = false;  // the fault record is refused alone: the records after it come
    };
    const auto renamed = [](std::string doc, const std::string& from, const std::string& to) {
        return doc.replace(doc.find(from), from.size(), to);
    };
    // Lines 3 to 14: the three records' <RECORD>, A, B and </RECORD>.
    ASSERT_EQ(ScanDoc(SwappedLines(4, 4)).rows.size(), 3u);
    const std::vector<Case> cases{
        // Two lines exchanged: a record that opens inside another, or an element outside
        // every record (the record before it may have lost it), is damage.
        {"a record's end and a value of a later record exchanged", SwappedLines(6, 13), 0, true, "a record opens inside record 1 (line 8)"},
        {"a record's start and its first value exchanged", SwappedLines(7, 8), 0, true, "element A stands after record 1, outside every record (line 8)"},
        {"a record's end and its last value exchanged", SwappedLines(5, 6), 0, true, "element B stands after record 1, outside every record (line 7)"},
        {"the root's start and a record's start exchanged", SwappedLines(1, 3), 0, true, "not well-formed"},
        // Values of two records exchanged: one holds an element twice, which the
        // export's own records never do; each such record is refused alone.
        {"values of two records exchanged", SwappedLines(5, 12), 1, true, "element A stands twice in record 1", 2},
        // An element's name damaged: the list names no such field, and the field's value
        // would be lost; that record is refused alone. The writer's header lines are records
        // of LINE elements, and a field's element bears its name made fit for XML.
        {"an element renamed", renamed(SwappedLines(4, 4), "<B>x2</B>", "<C>x2</C>"), 2, true,
         "element C of record 2 is no field of its field list (line 10)", 1, true},
        {"a header line and fields named for XML, two of them alike",
         "<R><METADATA><FIELDS><FIELD attrname=\"my col\" fieldtype=\"i4\"/><FIELD attrname=\"my_col\" fieldtype=\"i4\"/>"
         "</FIELDS></METADATA><RECORD><LINE0>head</LINE0></RECORD><RECORD><my_col>1</my_col><my_col1>2</my_col1></RECORD></R>",
         2, false, ""},
        // A field the list marks required (a NOT NULL column, which the export always
        // writes) missing from a record: that record is refused alone; a header line's
        // record holds none, and an element by the field's own name counts.
        {"a required element lost",
         "<R><METADATA><FIELDS><FIELD attrname=\"id\" fieldtype=\"i4\" required=\"true\"/><FIELD attrname=\"my n\" "
         "fieldtype=\"string\" WIDTH=\"9\" required=\"true\"/></FIELDS></METADATA><RECORD><LINE0>head</LINE0></RECORD>"
         "<RECORD><id>1</id><my_n>a</my_n></RECORD><RECORD><my_n>b</my_n></RECORD><RECORD><ID>3</ID><my_n>c</my_n></RECORD>"
         "</R>",
         3, true, "record 3 lacks element id, which its field list says every record holds (line 1)", 1, true},
        {"cut inside a record", "<R><RECORD><A>1</A></RECORD><RECORD><A>2</A><B>x", 1, true, "it is cut"},
        {"cut between records", "<R><RECORD><A>1</A></RECORD>", 1, true, "it is cut"},
        {"tags that do not match", "<R><RECORD><A>1</A></RECORD><RECORD><A>2</B></RECORD></R>", 1, true, "line 1, column"},
        {"CDATA never closed", "<R><RECORD><B><![CDATA[AAAA</B></RECORD></R>", 0, true, "it is cut"},
        {"a second root", "<RECORD><A>1</A></RECORD><RECORD><A>2</A></RECORD>", 1, true, "Extra content"},
        {"zero byte", std::string("<R><RECORD><A>1</A></RECORD><RECORD><A>") + '\0' + "2</A></RECORD></R>", 1, true,
         "not well-formed"},
        {"only <", std::string(5000, '<'), 0, false, "not well-formed"},
        {"no RECORD", "<ROWS><ROW><A>1</A></ROW></ROWS>", 0, false, "holds no RECORD element"},
        {"empty", "", 0, false, "The file is empty."},
        {"an HTML page", "<html><body><p>text<br></p></body></html>", 0, false, "not well-formed"},
        {"a binary file", std::string("PK\x03\x04\x14\0\0\0", 8), 0, false, "not well-formed"},
        // The end of a blob's section damaged: it runs on into the next record's and takes
        // that record in; the field list says the section holds Base64.
        {"a blob section that lost its end",
         "<R><METADATA><FIELDS><FIELD attrname=\"n\" fieldtype=\"blob\" SUBTYPE=\"Text\"/></FIELDS></METADATA>"
         "<RECORD><n><![CDATA[YQ==]]></n></RECORD><RECORD><n><![CDATA[YWI=]]x</n></RECORD>"
         "<RECORD><n><![CDATA[YWJj]]></n></RECORD><RECORD><n><![CDATA[YQ==]]></n></RECORD></R>",
         1, true, "element n of record 2 holds no Base64, which its field list says it holds"},
        // Without a field list a section may hold plain text.
        {"a text section", "<R><RECORD><n><![CDATA[a b]]></n></RECORD></R>", 1, false, ""},
    };
    for (const Case& c : cases) {
        TXMLRecordReader reader;
        reader.OpenText(c.doc);
        TXMLRecord r;
        size_t good = 0, faults = 0;
        QString fault;
        bool faultRecord = false;
        while (reader.Next(r)) {
            if (r.Error.isEmpty()) {
                ++good;
                if (c.faults <= 1 && !c.alone) EXPECT_FALSE(faultRecord) << c.what;
            } else {
                if (fault.isEmpty()) fault = r.Error;
                faultRecord = true;
                ++faults;
            }
        }
        if (!faultRecord) fault = reader.Error();
        EXPECT_EQ(good, c.good) << c.what;
        EXPECT_EQ(faultRecord, c.faultRecord) << c.what;
        if (c.faultRecord) EXPECT_EQ(faults, c.faults) << c.what;
        EXPECT_TRUE(fault.contains(QString::fromUtf8(c.why))) << c.what << ": " << fault.toStdString();
    }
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
    // Documents that give no record say why; a cut one shows what it holds.
    for (const std::string& bad : {std::string(3000, '<'), std::string("<RECORDS>"), std::string()}) {
        kvtest::WriteAll(dir.File("bad.xml"), bad);
        QStringList n;
        EXPECT_THROW(PreviewXML("", QString::fromStdString(dir.File("bad.xml")), nullptr, n, 2147483647, 1), EReadError);
        EXPECT_THROW(GuessXMLStructure(QString::fromStdString(dir.File("bad.xml")), 1, 2147483647), EReadError);
    }
    kvtest::WriteAll(dir.File("cut.xml"), doc.substr(0, 300));
    shown.clear();
    PreviewXML("", QString::fromStdString(dir.File("cut.xml")), [&](int, const QVariantList& v) { shown.push_back(v); },
               names, 2147483647, 1);
    EXPECT_EQ(shown.size(), 11u);  // the 12th record is cut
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
                     "<RECORD>\r\n<ID>2</ID>\r\n<NOTE>two\r\nlines</NOTE>\r\n</RECORD>\r\n"
                     // Another program's sections: text into text columns, bytes into the blob.
                     "<RECORD><ID>3</ID><NAME><![CDATA[A & B]]></NAME><NOTE><![CDATA[John]]></NOTE>"
                     "<B><![CDATA[John]]></B></RECORD>\r\n</RECORDS>\r\n");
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
    EXPECT_EQ(r.Statistic.TotalAdded, 3);
    EXPECT_EQ(r.Statistic.TotalErrors, 0);
    std::string hex;
    for (int i = 0; i < 256; ++i) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", i);
        hex += h;
    }
    EXPECT_EQ(kvtest::ClientSql(a, "select id, ifnull(name,'NULL'), note, ifnull(at,'NULL'), ifnull(hex(b),'NULL') from t order by id", db),
              "1\tA & B\t\xC3\xA9t\xC3\xA9\t2003-01-31 10:20:30\t" + hex + "\n2\tNULL\ttwo\\nlines\tNULL\tNULL\n"
              "3\tA & B\tJohn\tNULL\t268867\n");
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
