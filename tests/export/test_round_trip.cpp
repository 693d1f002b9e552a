// One table of awkward values (every kind of date with fractions, NULL beside empty,
// BIT(1) and BIT(64), binary bytes, a generated column, JSON under its CHECK, texts with
// Tab, CR, LF, quotes and backslashes, Cyrillic and CJK) exported with the settings a
// new user has and read back by readers that are not ours: the mariadb client, Python's
// csv and XML modules, xlrd, pdftotext.
#include <gtest/gtest.h>

#include <string>

#include "export/ExportMonitor.h"
#include "tests/export/ExportFixture.h"

namespace {

using kvtest::ClientSql;
using kvtest::ReadAll;
using kvtest::WriteAll;

const char* kDb = "kvt_export_round";
// Database the SQL test reloads its script into; it is dropped and made again in that test, so its
// checksum reflects only the exported rows.
const char* kCopyDb = "kvt_export_round_copy";

// Each test exports one table through the monitor with a new user's settings, then lets a reader
// outside the program turn the file back into text, which is compared with what the server
// computes from the stored values.
class RoundTrip : public kvtest::ExportFixture {
protected:
    // Runs once for the suite. Row 2 of corpus is all NULL beside row 3's empty strings and zeros,
    // so a reader must keep the two apart. many has 2000 rows for a long PDF. In long_texts, 40000
    // and 33000 bytes both exceed 32767 while 'short' does not, which gives the "2 values" the cut
    // test expects.
    static void SetUpTestSuite() {
        CreateDatabase(kDb, R"(
            set names utf8mb4;
            create table corpus (
              id int primary key,
              dt6 datetime(6), ts timestamp null, d date, t6 time(6),
              n int, f double, m decimal(20,6), big bigint unsigned,
              s varchar(200) character set utf8mb4,
              b1 bit(1), b64 bit(64),
              bin varbinary(16), fix binary(4), blb blob,
              j json,
              g int as (n * 2) virtual,
              gs varchar(12) as (concat('x', n)) stored);
            insert into corpus (id, dt6, ts, d, t6, n, f, m, big, s, b1, b64, bin, fix, blb, j) values
              (1, '2024-02-29 23:59:59.999999', '2024-02-29 23:59:59', '2024-02-29', '-838:59:59.000000',
               7, 1.5e-300, -12345678901234.123456, 18446744073709551615,
               concat('a', char(9), 'b', char(13), 'c', char(10), 'd''e"f\\g'),
               1, x'FFFFFFFFFFFFFFFF', x'00FF0A0D2722095C', x'E0808080', x'0D0A000A09FF', '{"a":[1,"x"]}'),
              (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
              (3, '0000-00-00 00:00:00', '1970-01-02 00:00:00', '0000-00-00', '00:00:00.000001',
               0, 0, 0, 0, '', 0, 0, '', x'00000000', '', '[]'),
              (4, '1000-01-01 00:00:00.5', '2038-01-19 03:14:07', '9999-12-31', '838:59:59',
               -1, -0.25, 0.000001, 1, 'Привет, 漢字 "q" ''s'' \\ end', 1, x'0000000000000005', x'C3A9', 'abcd',
               x'89504E470D0A1A0A', 'null');
            create table many (id int primary key, s varchar(40) character set utf8mb4, d datetime);
            insert into many select seq, concat('row ', seq), '2024-01-01' + interval seq minute
              from seq_1_to_2000;
            create table long_texts (id int, t mediumtext);
            insert into long_texts values (1, repeat('x', 40000)), (2, 'short'), (3, repeat('y', 33000));
        )");
    }
    void SetUp() override { Connect(kDb); }

    // The export as a new user runs it, of the whole table.
    std::string Export(TTableTypeExport format, const std::string& file, QString* status = nullptr,
                       const std::string& table = "corpus") {
        // Ordering by id fixes the record order, and every expected string from Server is ordered
        // the same way.
        Open("select * from " + table + " order by id");
        TZqExportMonitor m;
        ApplyKelvaneMonitorSettings(m);
        m.SetDataSet(&ds_);
        m.SetAnimatedStatus(false);
        // Only soShowMessage is cleared; every other option keeps what the settings call gave it.
        m.SetOptions(m.Options() & ~soShowMessage);
        m.SetTableType(format);
        m.SetFileName(QString::fromStdString(dir_.File(file)));
        m.Execute(false);
        EXPECT_EQ(m.Status(), esDone) << m.StatusText().toStdString();
        // The status text is handed back only when asked for, so the cut test can read the column
        // notes at its end.
        if (status) *status = m.StatusText();
        // The path is returned, not the contents, because each reader opens the file itself.
        return dir_.File(file);
    }
    // What a Python script prints about file (its output, stderr included).
    std::string Python(const std::string& script, const std::string& file) {
        WriteAll(dir_.File("read.py"), script);
        std::string out;
        // The file is the script's one argument. A nonzero exit, such as a Python traceback, fails
        // the test with the output shown.
        EXPECT_EQ(kvtest::Run("/usr/bin/python3 " + dir_.File("read.py") + " " + file + " 2>&1", &out), 0) << out;
        return out;
    }
    // Runs sql in kDb through the mariadb client in utf8mb4 and returns what the client prints, so
    // expected lines come from the server's own values.
    static std::string Server(const std::string& sql) { return ClientSql(Addr(), "set names utf8mb4;\n" + sql, kDb); }
};

TEST_F(RoundTrip, SqlScriptReloadsUnderTheDefaultSqlModeWithEqualChecksums) {
    const std::string script = ReadAll(Export(TTableTypeExport::teSQL, "corpus.sql"));
    // Literals the server reads back as they were; the generated columns are left to it.
    for (const char* piece : {"'2024-02-29 23:59:59.999999'", "'-838:59:59.000000'", "b'1'",
                              "b'1111111111111111111111111111111111111111111111111111111111111111'", "0x00FF0A0D2722095C",
                              "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
                              "18446744073709551615", "b'0', b'0', '', 0x00000000, ''"})
        EXPECT_NE(script.find(piece), std::string::npos) << piece << "\n" << script;
    // Neither the quoted name of the virtual column nor a bare one in a column list may appear,
    // since the server refuses values given for a generated column.
    EXPECT_EQ(script.find("`g`"), std::string::npos) << script;
    EXPECT_EQ(script.find(", g,"), std::string::npos) << script;

    // create table like copies the definition, generated columns and JSON check included, so the
    // script only supplies rows and the checksums compare data alone.
    ClientSql(Addr(), std::string("drop database if exists ") + kCopyDb + "; create database " + kCopyDb +
                          "; create table " + kCopyDb + ".corpus like " + kDb + ".corpus;");
    // The server's default mode is strict: with STRICT_TRANS_TABLES, a literal a column cannot
    // take stops the statement instead of being adjusted with a warning, so the reload proves
    // every literal is acceptable as written.
    EXPECT_EQ(ClientSql(Addr(), "select @@sql_mode"),
              "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION\n");
    ClientSql(Addr(), "set names utf8mb4;\n" + script, kCopyDb);
    // checksum table prints the table name, a tab, then the sum. Only the part after the first tab
    // is kept, because the two database names differ.
    const auto checksum = [](const std::string& db) {
        const std::string out = ClientSql(Addr(), "checksum table corpus", db);
        return out.substr(out.find('\t') + 1);
    };
    EXPECT_EQ(checksum(kCopyDb), checksum(kDb));
    // Only row 2 must have SQL NULL in both j and s, not row 4's JSON text null or row 3's empty
    // string.
    EXPECT_EQ(ClientSql(Addr(), "select count(*) from corpus where j is null and s is null", kCopyDb), "1\n");
}

TEST_F(RoundTrip, DelimitedTextKeepsEveryRecordForPythonsCsvModule) {
    // The script reads the file as latin-1 and encodes back, so each field's bytes come out
    // unchanged whatever their encoding, binary and UTF-8 alike.
    const std::string file = Export(TTableTypeExport::teText, "corpus.txt");
    // Each record's texts and numbers as hex of their bytes, the title row left out.
    const std::string read = Python(R"(import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='latin-1'), delimiter='\t'))
cols = rows[0]
for r in rows[1:]:
    v = dict(zip(cols, r))
    print(len(r), '|'.join(v[c].encode('latin-1').hex().upper() for c in ('id', 'n', 'big', 's', 'bin', 'blb')))
)", file);
    // 18 is the number of fields every record must have: all corpus columns, g and gs included.
    // ifnull expects a NULL as an empty field, and hex(concat()) gives each value's bytes as the
    // text the reader prints.
    const std::string expected = Server(
        "select concat(18, ' ', concat_ws('|', hex(concat(id)), hex(concat(ifnull(n, ''))), hex(concat(ifnull(big, ''))), hex(concat(ifnull(s, ''))), "
        "hex(concat(ifnull(bin, ''))), hex(concat(ifnull(blb, ''))))) from corpus order by id");
    EXPECT_EQ(read, expected);
}

TEST_F(RoundTrip, XmlKeepsBinaryBytesAsBase64AndFractions) {
    const std::string file = Export(TTableTypeExport::teXML, "corpus.xml");
    // The metadata names the fields whose values are Base64.
    const std::string read = Python(R"(import base64, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
kinds = {f.get('attrname'): f.get('fieldtype') for f in root.iter('FIELD')}
def value(record, name):
    e = record.find(name)
    if e is None: return b''
    if kinds[name] in ('bin.hex', 'blob'): return base64.b64decode(e.text or '')
    return (e.text or '').encode('utf-8')
for r in root.iter('RECORD'):
    print('|'.join(value(r, c).hex().upper() for c in ('bin', 'fix', 'blb', 's')), (r.findtext('dt6') or ''))
)", file);
    // dt6 is expected per row as the file writes it. Rows 1 and 4 use the compact date form, with
    // six and three fraction digits. Row 3's zero date is written out with six digits, and row 2's
    // NULL has no element, which reads back as empty.
    const std::string expected = Server(
        "select concat(concat_ws('|', hex(concat(ifnull(bin, ''))), hex(concat(ifnull(fix, ''))), hex(concat(ifnull(blb, ''))), "
        "hex(concat(ifnull(s, '')))), ' ', case id when 1 then '20240229T23:59:59.999999' when 4 then '10000101T00:00:00.500' "
        "when 3 then '0000-00-00 00:00:00.000000' else '' end) from corpus order by id");
    EXPECT_EQ(read, expected);
}

TEST_F(RoundTrip, XlsKeepsCyrillicAndCjkTextForXlrd) {
    const std::string file = Export(TTableTypeExport::teXLS, "corpus.xls");
    const std::string read = Python(R"(import sys, xlrd
sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
cols = [sheet.cell_value(0, c) for c in range(sheet.ncols)]
for r in range(1, sheet.nrows):
    print(sheet.cell_value(r, cols.index('s')).encode('utf-8').hex().upper())
)", file);
    // NULL and empty both read as an empty cell, so every row compares against s with NULL mapped
    // to empty.
    EXPECT_EQ(read, Server("select hex(ifnull(s, '')) from corpus order by id"));
    EXPECT_NE(read.find("D09FD180D0B8D0B2D0B5D182"), std::string::npos);  // Привет
}

// Where a format cannot hold a value whole, the run says which column and how many.
TEST_F(RoundTrip, ValuesCutByTheFormatAreNamedInTheStatusText) {
    QString status;
    // SPSS counts its limit in bytes and XLS in characters, with the number grouped, so the two
    // notes differ in wording.
    Export(TTableTypeExport::teSPSS, "long.sav", &status, "long_texts");
    EXPECT_TRUE(status.endsWith(QStringLiteral(" Column \"t\": 2 values cut to 32767 bytes."))) << status.toStdString();
    Export(TTableTypeExport::teXLS, "long.xls", &status, "long_texts");
    EXPECT_TRUE(status.endsWith(QStringLiteral(" Column \"t\": 2 values cut to 32,767 characters."))) << status.toStdString();
    // Delimited text keeps both long values whole, so its status names no column.
    Export(TTableTypeExport::teText, "long.txt", &status, "long_texts");
    EXPECT_FALSE(status.contains(QStringLiteral("Column"))) << status.toStdString();
}

// Characters outside the code page are drawn through the embedded Unicode font and read
// back by pdftotext; the page contents are compressed (qpdf writes them out again
// uncompressed for the size beside it).
TEST_F(RoundTrip, PdfKeepsCyrillicAndCjkAndIsCompressed) {
    const std::string file = Export(TTableTypeExport::tePDF, "corpus.pdf");
    std::string out;
    ASSERT_EQ(kvtest::Run("qpdf --check " + file + " 2>&1", &out), 0) << out;
    ASSERT_EQ(kvtest::Run("pdftotext " + file + " - 2>&1", &out), 0) << out;
    // pdftotext must give row 4's quotes, apostrophes and backslash back without the escapes the
    // content stream needs.
    EXPECT_NE(out.find("Привет, 漢字 \"q\" 's' \\ end"), std::string::npos) << out;

    // many's 2000 rows run over many pages, and the last row must still be read back.
    const std::string many = Export(TTableTypeExport::tePDF, "many.pdf", nullptr, "many");
    ASSERT_EQ(kvtest::Run("pdftotext " + many + " - 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("row 2000"), std::string::npos);
    ASSERT_EQ(kvtest::Run("qpdf --stream-data=uncompress " + many + " " + many + ".plain 2>&1", &out), 0) << out;
    const size_t packed = ReadAll(many).size(), plain = ReadAll(many + ".plain").size();
    // The uncompressed copy must be at least five times the written file: 100 KB written needs 500
    // KB or more once qpdf writes the streams out plainly.
    EXPECT_GE(plain, 5 * packed) << packed << " against " << plain;
}

}  // namespace
