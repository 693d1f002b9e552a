// Spreadsheet files of real query results: XLS (BIFF), SYLK, DIF, Lotus 1-2-3 and
// Quattro Pro, checked byte by byte where the format is exact, read back by
// python3-xlrd, and converted to CSV by LibreOffice in one headless run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include <QFile>
#include <QString>

#include "export/ExportToBIFF.h"
#include "export/ExportToDIF.h"
#include "export/ExportToLotus.h"
#include "export/ExportToSYLK.h"
#include "export/ExportWriters.h"
#include "tests/export/ExportFixture.h"

namespace {

using kvtest::ReadAll;

// Database name that SetUpTestSuite creates once and that SetUp connects to before each test.
const char* kDb = "kvt_export_sheets";

// The records of a BIFF or Lotus-family file: 16-bit number, 16-bit length, body.
struct Record {
    // Record number, read from the first two header bytes, low byte first.
    unsigned Number;
    // Body bytes. substr clamps at the end of the input, so if the file is cut inside a record
    // this holds fewer bytes than the header declared.
    std::string Body;
};

// Walks the records header by header, moving 4 plus the declared length each step. Example: a
// 6-byte input whose header declares 2 body bytes gives one record and leaves i at 6. The loop
// stops once fewer than four bytes remain.
std::vector<Record> Records(const std::string& bytes) {
    std::vector<Record> out;
    size_t i = 0;
    while (i + 4 <= bytes.size()) {
        // Little-endian: the second byte is shifted into the high half.
        const unsigned number = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
        const size_t n = static_cast<unsigned char>(bytes[i + 2]) | static_cast<unsigned char>(bytes[i + 3]) << 8;
        out.push_back({number, bytes.substr(i + 4, n)});
        i += 4 + n;
    }
    // i equals the size only when the last record ends exactly at the end of the data. Leftover
    // bytes, or a body running past the end, fail the expectation, but the records parsed so far
    // are still returned.
    EXPECT_EQ(i, bytes.size()) << "the file ends inside a record";
    return out;
}

// Little-endian 16-bit read with no bounds check. The caller must keep at + 1 inside b.
unsigned U16(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

// Copies eight bytes into a double in the host's byte order.
double Double(const std::string& b, size_t at) {
    double d = 0;
    std::memcpy(&d, b.data() + at, 8);
    return d;
}

// Uppercase hex pairs separated by single spaces: two bytes of value 4 give "04 04", and an empty
// input gives "".
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The cells of an XLS workbook stream by "row,column": their text ("NUMBER -1",
// "LABEL abc", "BLANK"), number format and horizontal alignment (from their XF record).
struct XlsCell {
    std::string Text;
    // Number format index, read from offset 2 of the cell's XF record.
    unsigned Format = 0;
    // Low three bits of byte 6 of the XF record. The tests expect 3 for right and 2 for centre.
    unsigned Align = 0;
    // Set only for NUMBER cells, so that tests can compare with a tolerance instead of through the
    // rounded text.
    double Value = 0;
};
// Works in two passes. The first keeps XF bodies in stream order and decodes every shared-string
// table. The second turns each 0x0201, 0x0203 and 0x00FD record into a cell, finds its XF through
// the index at offset 4, and keys it by the row and column at offsets 0 and 2. All other records
// are ignored.
std::map<std::string, XlsCell> BiffCells(const std::string& workbook) {
    std::vector<std::string> strings, xfs;
    std::map<std::string, XlsCell> out;
    const std::vector<Record> records = Records(workbook);
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        // Because XF records are kept in file order, a cell's XF index is a position in this
        // vector.
        if (r.Number == 0x00E0) xfs.push_back(r.Body);
        if (r.Number != 0x00FC) continue;
        // Shared strings, going on in CONTINUE records (each starting with a flag byte
        // where a string was cut).
        std::string data = r.Body;
        // Offsets in the joined data where each continuation body begins. A string that runs
        // across one of these points resumes there with a new flag byte.
        std::vector<size_t> starts;
        // Appends every 0x003C record that immediately follows the table, and only those.
        for (size_t k = i + 1; k < records.size() && records[k].Number == 0x003C; ++k) {
            starts.push_back(data.size());
            data += records[k].Body;
        }
        // String count as a 32-bit value built from offsets 4 and 6. The first four bytes are
        // skipped.
        const unsigned count = U16(data, 4) | U16(data, 6) << 16;
        size_t at = 8;
        for (unsigned n = 0; n < count; ++n) {
            // Each string starts with a 16-bit character count and a flag byte; bit 0 of the flag
            // selects two-byte characters.
            unsigned left = U16(data, at);
            unsigned flag = static_cast<unsigned char>(data[at + 2]);
            at += 3;
            std::u16string text;
            while (left > 0) {
                // At a continuation boundary the next byte is a fresh flag. It is consumed before
                // the character, so the character width can change in the middle of a string.
                if (std::find(starts.begin(), starts.end(), at) != starts.end()) flag = static_cast<unsigned char>(data[at++]);
                // One-byte characters are taken directly as code points 0 to 255.
                text += static_cast<char16_t>(flag & 1 ? U16(data, at) : static_cast<unsigned char>(data[at]));
                at += flag & 1 ? 2 : 1;
                --left;
            }
            // Stored as UTF-8 through QString, so "é" is two bytes here, like the literal the
            // tests compare with.
            strings.push_back(QString::fromStdU16String(text).toStdString());
        }
    }
    // Covers every record of the stream, in both substreams. A later cell with the same row and
    // column replaces an earlier one.
    for (const Record& r : records) {
        XlsCell c;
        if (r.Number == 0x0201) c.Text = "BLANK";
        else if (r.Number == 0x0203) {
            // The double follows the 6 bytes of row, column and XF index.
            c.Value = Double(r.Body, 6);
            char buf[40];
            // %.10g prints whole numbers without a fraction: 200 gives "NUMBER 200", and
            // 5000000000 (ten digits) gives "NUMBER 5000000000".
            std::snprintf(buf, sizeof buf, "NUMBER %.10g", c.Value);
            c.Text = buf;
        } else if (r.Number == 0x00FD) c.Text = "LABEL " + strings.at(U16(r.Body, 6) | U16(r.Body, 8) << 16);
        else continue;
        // at() throws when a cell names an XF that does not exist, which fails the test.
        const std::string& xf = xfs.at(U16(r.Body, 4));
        c.Format = U16(xf, 2);
        c.Align = static_cast<unsigned char>(xf[6]) & 7;
        // Zero-based key: row 3, column 1 gives "3,1".
        out[std::to_string(U16(r.Body, 0)) + "," + std::to_string(U16(r.Body, 2))] = c;
    }
    return out;
}

class SpreadsheetExport : public kvtest::ExportFixture {
protected:
    // Built once for the suite. nums holds values around the 16-bit and 32-bit limits, NULLs and
    // an empty string. dates holds pre-1900, zero and out-of-range values. cyr holds raw cp1251
    // bytes. big has 65536 rows.
    static void SetUpTestSuite() {
        CreateDatabase(kDb, R"(
            set names utf8mb4;
            create table two (id int, s varchar(5));
            insert into two values (1, 'ab'), (300, 'c');
            create table nums (k int primary key, n bigint, s varchar(300));
            insert into nums values (1, 200, repeat('x', 300)), (2, 256, ''), (3, -1, NULL), (4, 5000000000, 'é'),
                                    (5, NULL, 'y'), (6, 40000, 'z'), (7, -32767, 'w'), (8, -32768, 'v');
            create table dates (k int primary key, d date, dt datetime, tm time, m decimal(6,2));
            insert into dates values (1, '2004-05-06', '2004-05-06 12:00:00', '12:00:00', 2.5),
                                     (2, '1000-01-01', '1000-01-01 06:00:00', '838:59:59', -0.25),
                                     (3, '2100-01-01', '0000-00-00 00:00:00', '00:00:01', NULL),
                                     (4, '0000-00-00', NULL, NULL, 0);
            create table pages (id int, w varchar(20)) character set utf8mb4;
            insert into pages values (1, 'café'), (2, 'Ж 日'), (3, 'plain');
            create table cyr (id int, w varchar(20) character set cp1251);
            insert into cyr values (1, x'CFF0E8E2E5F2');
            create table sheet (id int, s varchar(20), c varchar(5));
            insert into sheet values (1, 'a;b "q"', 'mid'), (2, 'two\nlines', ''), (3, '', 'x');
            create table big (n int);
            insert into big select seq from seq_1_to_65536;
        )");
    }
    void SetUp() override { Connect(kDb); }

    // Applies Quiet, writes into the test directory, and expects esDone, printing the status text
    // if not. Returns the written bytes.
    std::string Run(TZqExportBaseComponent& w, const std::string& file) {
        Quiet(w);
        w.SetFileName(QString::fromStdString(dir_.File(file)));
        w.Execute();
        EXPECT_EQ(w.Status(), esDone) << w.StatusText().toStdString();
        return ReadAll(dir_.File(file));
    }
    // The caption starts out equal to the field name. The column is returned so a test can change
    // the caption.
    static TZqEColumn& AddColumn(TZqExportBaseComponent& w, const char* name, int width, TAlignment a) {
        TZqEColumn& c = w.Columns().Add();
        c.FieldName = QString::fromLatin1(name);
        c.Title.Caption = c.FieldName;
        c.Width = width;
        c.Alignment = a;
        return c;
    }
    // The Workbook stream of an XLS file as xlrd's compound-file reader takes it out.
    std::string Workbook(const std::string& file) {
        // The script takes the xls path and an output path, and writes the raw bytes of the stream
        // named Workbook.
        kvtest::WriteAll(dir_.File("stream.py"),
                         "import sys, xlrd.compdoc\n"
                         "doc = xlrd.compdoc.CompDoc(open(sys.argv[1], 'rb').read())\n"
                         "open(sys.argv[2], 'wb').write(bytes(doc.get_named_stream('Workbook')))\n");
        std::string out;
        // stderr is merged so that a Python traceback shows in the failure message. The stream
        // lands beside the file with ".stream" appended.
        EXPECT_EQ(kvtest::Run("/usr/bin/python3 " + dir_.File("stream.py") + " " + dir_.File(file) + " " +
                                  dir_.File(file + ".stream") + " 2>&1", &out), 0) << out;
        return ReadAll(dir_.File(file + ".stream"));
    }
    std::map<std::string, XlsCell> XlsCells(TZqExportBaseComponent& w, const std::string& file) {
        Run(w, file);
        return BiffCells(Workbook(file));
    }
    // Rows and cells as python3-xlrd reads them: one line per row, cells by "|".
    std::string ReadWithXlrd(const std::string& file) {
        // repr is used, so numbers xlrd reads as floats print as "1.0" and strings print quoted.
        const std::string script = dir_.File("read.py");
        kvtest::WriteAll(script,
                         "import sys, xlrd\n"
                         "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
                         "for r in range(s.nrows):\n"
                         "    print('|'.join(repr(s.cell_value(r, c)) for c in range(s.ncols)))\n");
        std::string out;
        // Takes the path as given, so callers pass dir_.File(...).
        EXPECT_EQ(kvtest::Run("/usr/bin/python3 " + script + " " + file, &out), 0) << out;
        return out;
    }
};

TEST_F(SpreadsheetExport, XlsWorkbookOfATwoRowExport) {
    Open("select * from two");
    TZqExportToXLS w;
    AddColumn(w, "id", 10, TAlignment::taRightJustify);
    AddColumn(w, "s", 5, TAlignment::taLeftJustify);
    const std::string bytes = Run(w, "two.xls");
    // The first eight bytes must equal a fixed compound-file signature.
    EXPECT_EQ(bytes.substr(0, 8), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");  // a compound file
    std::vector<std::string> kinds;
    // A run of consecutive records with the same number is listed only once, so the expected list
    // does not depend on how many FONT or XF records are written.
    for (const Record& r : Records(Workbook("two.xls"))) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", r.Number);
        if (kinds.empty() || kinds.back() != buf) kinds.push_back(buf);
    }
    // Globals (BOF, CODEPAGE, WINDOW1, FONT, XF, STYLE, BOUNDSHEET, SST, EOF), then the sheet
    // (BOF, DIMENSIONS, COLINFO, NUMBER and LABELSST cells, EOF).
    EXPECT_EQ(kinds, (std::vector<std::string>{"0809", "0042", "003D", "0031", "00E0", "0293", "0085", "00FC",
                                               "000A", "0809", "0200", "007D", "0203", "00FD", "0203", "00FD",
                                               "000A"}));
    // xlrd returns the int column as floats.
    EXPECT_EQ(ReadWithXlrd(dir_.File("two.xls")), "1.0|'ab'\n300.0|'c'\n");

    // No records: the frame and the title row still.
    Open("select * from two where id < 0");
    TZqExportToXLS empty;
    // No columns are added. The expected titles "id" and "s" are the query's field names.
    empty.SetAddTitle(true);
    const std::map<std::string, XlsCell> cells = XlsCells(empty, "empty.xls");
    // Exactly two cells: the title row only, and no blank cells for data rows that do not exist.
    EXPECT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells.at("0,0").Text, "LABEL id");
    EXPECT_EQ(cells.at("0,1").Text, "LABEL s");
}

TEST_F(SpreadsheetExport, XlsCellRecordsWidthsAndAlignment) {
    Open("select n, s from nums order by k");
    TZqExportToXLS w;
    // Width 0 yields no COLINFO record for this column, as the width check below shows.
    AddColumn(w, "n", 0, TAlignment::taRightJustify);
    AddColumn(w, "s", 15, TAlignment::taCenter);
    std::map<std::string, XlsCell> cells = XlsCells(w, "nums.xls");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"0,0", "NUMBER 200"},        {"0,1", "LABEL " + std::string(300, 'x')},
        {"1,0", "NUMBER 256"},        {"1,1", "BLANK"},
        {"2,0", "NUMBER -1"},         {"2,1", "BLANK"},
        {"3,0", "NUMBER 5000000000"}, {"3,1", "LABEL é"},
        {"4,0", "BLANK"},             {"5,0", "NUMBER 40000"},
    };
    // operator[] inserts an empty cell for a missing key, so a missing cell fails with empty text
    // instead of throwing. Note that NULL n, NULL s and the empty string all become BLANK, and
    // 5000000000 fits because NUMBER holds a double.
    for (const auto& [at, text] : expected) EXPECT_EQ(cells[at].Text, text) << at;
    EXPECT_EQ(cells["0,0"].Align, 3u);  // right
    EXPECT_EQ(cells["0,1"].Align, 2u);  // centre

    // Widths: none for 0, and 10 → 12, 15, 40 → 20 characters.
    TZqExportToXLS widths;
    for (int width : {0, 10, 15, 40}) AddColumn(widths, "n", width, TAlignment::taLeftJustify);
    Run(widths, "widths.xls");
    std::vector<std::string> got;
    for (const Record& r : Records(Workbook("widths.xls")))
        if (r.Number == 0x007D) got.push_back(std::to_string(U16(r.Body, 0)) + ":" + std::to_string(U16(r.Body, 4) / 256));
    EXPECT_EQ(got, (std::vector<std::string>{"1:12", "2:15", "3:20"}));

    // With field masks every value is a label.
    TZqExportToXLS masked;
    // This writer adds no columns, so the dataset's n and s are exported.
    masked.SetOptions(masked.Options() | soFieldMask);
    cells = XlsCells(masked, "masked.xls");
    EXPECT_EQ(cells["0,0"].Text, "LABEL 200");
    EXPECT_EQ(cells["3,0"].Text, "LABEL 5000000000");
}

TEST_F(SpreadsheetExport, XlsDatesTimesAndMoney) {
    Open("select d, dt, tm, m from dates order by k");
    TZqExportToXLS w;
    std::map<std::string, XlsCell> cells = XlsCells(w, "dates.xls");
    // Example: 2004-05-06 is day 38113, and its noon datetime adds half a day to give 38113.5. For
    // 1000-01-01 06:00 the quarter day is added to -328716, giving -328715.75, not -328716.25.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"0,0", "NUMBER 38113"},   {"0,1", "NUMBER 38113.5"},     {"0,2", "NUMBER 0.5"}, {"0,3", "NUMBER 2.5"},
        // Before 1900 the time of day is added to the day, as sheets count on.
        {"1,0", "NUMBER -328716"}, {"1,1", "NUMBER -328715.75"}, {"1,3", "NUMBER -0.25"},
        {"2,0", "NUMBER 73051"},   {"2,3", "BLANK"},             {"3,1", "BLANK"},      {"3,3", "NUMBER 0"},
        // Values no date number stands for keep the server's text, which reads back the same.
        {"1,2", "LABEL 838:59:59"}, {"2,1", "LABEL 0000-00-00 00:00:00"}, {"3,0", "LABEL 0000-00-00"},
    };
    for (const auto& [at, text] : expected) EXPECT_EQ(cells[at].Text, text) << at;
    // One second is 1/86400 of a day. It is compared with a tolerance because the %.10g text is
    // rounded.
    EXPECT_NEAR(cells["2,2"].Value, 1.0 / 86400, 1e-9);
    // Built-in number formats: date 14, date and time 22, time 21, money as a number 0.
    EXPECT_EQ(cells["0,0"].Format, 14u);
    EXPECT_EQ(cells["0,1"].Format, 22u);
    EXPECT_EQ(cells["0,2"].Format, 21u);
    EXPECT_EQ(cells["0,3"].Format, 0u);

    // Another date order and separators read back the same.
    TZqExportToXLS dmy;
    // Only the text formats change; the numbers expected below equal those of the default run.
    dmy.DataFormats().SetDateOrder(TZqEDateOrder::doDMY);
    dmy.DataFormats().SetDateSeparator('.');
    dmy.DataFormats().SetFourDigitYear(false);
    dmy.DataFormats().SetTimeSeparator('\0');
    cells = XlsCells(dmy, "dmy.xls");
    EXPECT_EQ(cells["0,0"].Text, "NUMBER 38113");
    EXPECT_EQ(cells["0,1"].Text, "NUMBER 38113.5");

    // A date cell whose text is no date ends the run; a date-time one is 0.
    TZqExportToXLS bad;
    // Rewrites cell text before it is written. The d rule fires only for text "05-06-2004", which
    // is the first row under the default formats. Every dt text becomes "later".
    bad.OnGetCellParams = [](TZqECustomBaseComponent*, TField* field, std::string& text, TZqEFont&, TAlignment&,
                             TColor&, TCellType&) {
        if (field && field->FieldName() == "d" && text == "05-06-2004") text = "soon";
        if (field && field->FieldName() == "dt") text = "later";
    };
    // Run by hand because Run expects esDone.
    Quiet(bad);
    bad.SetFileName(QString::fromStdString(dir_.File("bad.xls")));
    bad.Execute();
    EXPECT_EQ(bad.Status(), esFailed);
    EXPECT_EQ(bad.StatusText().toStdString(), "Error of data export.: 'soon' is not a valid date");
    // A single dt column, so the "later" rewrite applies and no d cell can fail.
    Open("select dt from dates where k = 1");
    TZqExportToXLS zero;
    zero.OnGetCellParams = bad.OnGetCellParams;
    // The unparsable date-time text is written as 0 instead of stopping the run.
    EXPECT_EQ(XlsCells(zero, "zero.xls")["0,0"].Text, "NUMBER 0");
}

TEST_F(SpreadsheetExport, XlsTooManyRowsFailsAndWritesNoFile) {
    Open("select n from big");
    // With the title row, 65536 rows need 65537 sheet rows in each of these formats.
    for (auto format : {TTableTypeExport::teXLS, TTableTypeExport::teWKS, TTableTypeExport::teQuattro}) {
        std::unique_ptr<TZqExportBaseComponent> w = CreateExportWriter(format);
        ASSERT_TRUE(w);
        w->SetAddTitle(true);
        Quiet(*w);
        // DefaultExt includes the leading dot, which mid(1) below strips for the message.
        const std::string file = dir_.File("big" + w->DefaultExt().toStdString());
        w->SetFileName(QString::fromStdString(file));
        w->Execute();
        EXPECT_EQ(w->Status(), esFailed);
        const std::string name = w->DefaultExt().mid(1).toStdString();
        EXPECT_EQ(w->StatusText().toStdString(), "Error of data export.: Too many rows for the " + name + " format");
        // A failed run must leave no partial file behind.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(file)));
    }
}

TEST_F(SpreadsheetExport, SylkAndDifLines) {
    Open("select * from two where id = 1");
    TZqExportToSYLK s;
    s.SetAddTitle(true);
    AddColumn(s, "id", 15, TAlignment::taRightJustify);
    AddColumn(s, "s", 5, TAlignment::taLeftJustify);
    s.Columns()[0].Title.Caption = "Id";
    // A caption with ';' and CR LF. The expected output shows the semicolon doubled and the line
    // break replaced by an escape sequence.
    s.Columns()[1].Title.Caption = "a;b\r\nc";
    // Expected stream: header, bounds, one width line per column, then each cell followed by its
    // format line, and E. Every line ends in CR LF. The number 1 is written as quoted text.
    EXPECT_EQ(Run(s, "t.slk"),
              "ID;PZqExport 4.40;N;E\r\nB;Y3;X4\r\nF;W1 1 15\r\nF;W2 2 5\r\n"
              "C;Y1;X1;K\"Id\"\r\nF;FG0L\r\nC;Y1;X2;K\"a;;b\x1B :c\"\r\nF;FG0L\r\n"
              "C;Y2;X1;K\"1\"\r\nF;FG0R\r\nC;Y2;X2;K\"ab\"\r\nF;FG0L\r\nE\r\n");

    // union all appends a fourth row (4, 'd', 'e').
    Open("select * from sheet union all select 4, 'd', 'e'");
    TZqExportToDIF d;
    d.SetAddTitle(true);
    // Only id and c are exported; s is skipped.
    d.Columns().Clear();
    AddColumn(d, "id", 5, TAlignment::taRightJustify);
    AddColumn(d, "c", 5, TAlignment::taLeftJustify);
    const std::string dif = Run(d, "t.dif");
    // The stream is split at the first "-1,0", which begins the first tuple. The header before it
    // is compared whole.
    EXPECT_EQ(dif.substr(0, dif.find("-1,0")),
              "TABLE\r\n0,1\r\n\"ZqExport 4.40\"\r\nVECTORS\r\n0,4\r\n\"\"\r\nTUPLES\r\n0,6\r\n\"\"\r\n"
              "DATA\r\n0,0\r\n\"\"\r\n");
    // Each tuple is "-1,0", BOT, then "1,0" and a quoted value per cell. The stream ends with
    // "-1,0" and EOD. The empty c of row 2 gives "".
    EXPECT_EQ(dif.substr(dif.find("-1,0")),
              "-1,0\r\nBOT\r\n1,0\r\n\"id\"\r\n1,0\r\n\"c\"\r\n-1,0\r\nBOT\r\n1,0\r\n\"1\"\r\n1,0\r\n\"mid\"\r\n"
              "-1,0\r\nBOT\r\n1,0\r\n\"2\"\r\n1,0\r\n\"\"\r\n-1,0\r\nBOT\r\n1,0\r\n\"3\"\r\n1,0\r\n\"x\"\r\n"
              "-1,0\r\nBOT\r\n1,0\r\n\"4\"\r\n1,0\r\n\"e\"\r\n-1,0\r\nEOD\r\n");
}

TEST_F(SpreadsheetExport, LotusAndQuattroRecords) {
    // A cell as "opcode format col row value" with labels shown as their bytes.
    const auto cells = [](const std::string& bytes) {
        std::vector<std::string> out;
        for (const Record& r : Records(bytes)) {
            if (r.Number < 12 || r.Number > 15) continue;
            std::string c = std::to_string(r.Number) + " " + Hex(r.Body.substr(0, 1)) + " " +
                            std::to_string(U16(r.Body, 1)) + " " + std::to_string(U16(r.Body, 3));
            // Record 13: signed 16-bit integer.
            if (r.Number == 13) c += " " + std::to_string(static_cast<std::int16_t>(U16(r.Body, 5)));
            // Record 14: a double, truncated to an integer for display.
            if (r.Number == 14) c += " " + std::to_string(static_cast<long long>(Double(r.Body, 5)));
            // Record 15: every byte after the row, including the prefix and any trailing byte.
            if (r.Number == 15) c += " " + Hex(r.Body.substr(5));
            out.push_back(c);
        }
        return out;
    };
    // Rows k 5 to 8 give n values NULL, 40000, -32767 and -32768.
    Open("select n, s, k from nums where k >= 5 order by k");
    TZqExportToWKS wk;
    AddColumn(wk, "n", 8, TAlignment::taRightJustify);
    AddColumn(wk, "s", 8, TAlignment::taRightJustify);
    AddColumn(wk, "k", 8, TAlignment::taCenter);
    const std::string wk1 = Run(wk, "t.wk1");
    const std::vector<Record> wkRecords = Records(wk1);
    EXPECT_EQ(Hex(wkRecords.front().Body), "04 04");
    EXPECT_EQ(Hex(wkRecords[1].Body), "00 00 00 00 03 00 03 00");  // RANGE: 3 columns (4 given), 4 rows
    EXPECT_EQ(wkRecords.size(), 2u + 12u + 1u);                     // no widths in WK1
    // 40000 does not fit in 16 bits and goes as record 14. -32767 fits and goes as record 13,
    // while -32768 is expected as record 14. NULL gives record 12 with no value.
    EXPECT_EQ(cells(wk1), (std::vector<std::string>{
                              "12 22 0 0", "15 F1 1 0 22 79 00", "13 82 2 0 5",                   // NULL: empty
                              "14 F1 0 1 40000", "15 F1 1 1 22 7A 00", "13 82 2 1 6",
                              "13 82 0 2 -32767", "15 F1 1 2 22 77 00", "13 82 2 2 7",
                              "14 F1 0 3 -32768", "15 F1 1 3 22 76 00", "13 82 2 3 8"}));

    TZqExportToQuattro wq;
    wq.SetAddTitle(true);
    AddColumn(wq, "n", 8, TAlignment::taRightJustify);
    AddColumn(wq, "s", 300, TAlignment::taLeftJustify);
    AddColumn(wq, "k", 8, TAlignment::taCenter);
    const std::string wq1 = Run(wq, "t.wq1");
    const std::vector<Record> wqRecords = Records(wq1);
    EXPECT_EQ(Hex(wqRecords.front().Body), "20 51");
    EXPECT_EQ(Hex(wqRecords[1].Body), "00 00 00 00 03 00 05 00");  // RANGE: end row = the count
    EXPECT_EQ(Hex(wqRecords[2].Body), "00 00 08");                 // COLW
    // Column 1 was given width 300, and this record carries FF for it.
    EXPECT_EQ(Hex(wqRecords[3].Body), "01 00 FF");
    const std::vector<std::string> wqCells = cells(wq1);
    EXPECT_EQ(wqCells[0], "15 00 0 0 27 01 6E");  // title n: prefix, length, text
    // Index 3 is row 1, column 0: the NULL n, written as a blank record 12.
    EXPECT_EQ(wqCells[3], "12 00 0 1");
    EXPECT_EQ(wqCells[4], "15 00 1 1 27 01 79");

    // Dates are labels; an empty string a prefix alone, a NULL string a blank cell.
    Open("select d, '' as e, cast(null as char) as z from dates where k = 1");
    TZqExportToWKS dates;
    // The date becomes the label text of its dashed string followed by a NUL. '' becomes a prefix
    // and a NUL. NULL becomes record 12.
    EXPECT_EQ(cells(Run(dates, "d.wk1")), (std::vector<std::string>{"15 F1 0 0 27 30 35 2D 30 36 2D 32 30 30 34 00",
                                                                     "15 F1 1 0 27 00", "12 22 2 0"}));
}

// A dataset's rows with one column of the engine's own beside them: "calc", a text of the
// row's id, no field of the dataset.
class TComputedColumnEngine : public TZqEDatasetDataEngine {
public:
    // No field for "calc", so a writer cannot take its type or character set from a field.
    TField* GetField(const TZqEColumn& column) override {
        return column.FieldName == QLatin1String("calc") ? nullptr : TZqEDatasetDataEngine::GetField(column);
    }
    QVariant GetFieldValue(const TZqEColumn& column) override {
        if (column.FieldName != QLatin1String("calc")) return TZqEDatasetDataEngine::GetFieldValue(column);
        // Uses the current row's id: "Ж" for id 1, "plain" for any other.
        return Dataset()->FieldByName(QStringLiteral("id"))->AsString() == "1" ? QStringLiteral("Ж")
                                                                               : QStringLiteral("plain");
    }
    // Declares calc a string, so it is written as a label.
    TFieldType GetFieldType(const TZqEColumn& column) override {
        return column.FieldName == QLatin1String("calc") ? TFieldType::ftString
                                                         : TZqEDatasetDataEngine::GetFieldType(column);
    }
};

// Labels hold a single-byte page, which the files do not name: Windows-1252 over a UTF-8
// connection, the connection's own Cyrillic page over 1251. A character the page lacks is
// named; LibreOffice, told the page, reads the labels as they were.
TEST_F(SpreadsheetExport, LotusAndQuattroLabelsInASingleBytePage) {
    // The text of each label: after its prefix (in WQ1 its length byte), without a WK1 NUL.
    const auto labels = [](const std::string& bytes, bool quattro) {
        std::vector<std::string> out;
        for (const Record& r : Records(bytes))
            if (r.Number == 15) out.push_back(quattro ? r.Body.substr(7) : r.Body.substr(6, r.Body.size() - 7));
        return out;
    };
    std::vector<std::string> files;
    for (const bool quattro : {false, true}) {
        SCOPED_TRACE(quattro);
        Open("select w from pages order by id");
        std::unique_ptr<TZqExportBaseComponent> w =
            CreateExportWriter(quattro ? TTableTypeExport::teQuattro : TTableTypeExport::teWKS);
        const std::string name = quattro ? "pages_wq1.wq1" : "pages_wk1.wk1";
        // "Ж 日" becomes "? ?": each missing character is replaced by '?' and the space is kept.
        EXPECT_EQ(labels(Run(*w, name), quattro), (std::vector<std::string>{"caf\xE9", "? ?", "plain"}));
        // The status text ends with a per-column count of values that lost characters.
        EXPECT_TRUE(w->StatusText().endsWith(QStringLiteral(" Column \"w\": 1 value with characters outside code page 1252.")))
            << w->StatusText().toStdString();
        files.push_back(name);

        // A computed column (no field behind it, its values the engine's) is named the same way.
        TComputedColumnEngine engine;
        // The engine reads rows from the fixture's dataset, which the Open below fills.
        engine.SetDataset(&ds_);
        Open("select id from two order by id");
        std::unique_ptr<TZqExportBaseComponent> calc =
            CreateExportWriter(quattro ? TTableTypeExport::teQuattro : TTableTypeExport::teWKS);
        AddColumn(*calc, "id", 8, TAlignment::taRightJustify);
        AddColumn(*calc, "calc", 8, TAlignment::taLeftJustify);
        Quiet(*calc);
        // The columns take their values from the engine instead of dataset fields.
        calc->SetColumnSource(TColumnSource::csDataEngine);
        calc->SetDataEngine(&engine);
        calc->SetFileName(QString::fromStdString(dir_.File("calc_" + name)));
        calc->Execute();
        // id 1 gives "Ж", which becomes "?". id 300 gives "plain".
        EXPECT_EQ(labels(ReadAll(dir_.File("calc_" + name)), quattro), (std::vector<std::string>{"?", "plain"}));
        EXPECT_TRUE(calc->StatusText().endsWith(
            QStringLiteral(" Column \"calc\": 1 value with characters outside code page 1252.")))
            << calc->StatusText().toStdString();

        // Server and dataset switch to code page 1251, so the label bytes below equal the stored
        // bytes. The settings are reset at the end of each pass.
        server_.SetCodepage(1251);
        ds_.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
        ds_.SetFixedCodePage(1251);
        Open("select w from cyr");
        std::unique_ptr<TZqExportBaseComponent> cyr =
            CreateExportWriter(quattro ? TTableTypeExport::teQuattro : TTableTypeExport::teWKS);
        EXPECT_EQ(labels(Run(*cyr, "cyr_" + name), quattro), (std::vector<std::string>{"\xCF\xF0\xE8\xE2\xE5\xF2"}));
        // No lost characters, so no column is named.
        EXPECT_FALSE(cyr->StatusText().contains(QStringLiteral("Column"))) << cyr->StatusText().toStdString();
        // Both are closed before the reset, so the next Open connects with the default page.
        ds_.Close();
        server_.Close();
        server_.SetCodepage(0);
        ds_.SetEncodingMode(TTntStringFieldEncodingMode::emNone);
        ds_.SetFixedCodePage(0);
    }
    // The user profile lives in the test directory. --infilter forces the Lotus filter with code
    // page 1252 for both files.
    std::string command = "cd " + dir_.Path() + " && soffice -env:UserInstallation=file://" + dir_.Path() +
                          "/lo --headless --infilter=WPS_Lotus_Calc:CP1252"
                          " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir csv";
    for (const std::string& f : files) command += " " + f;
    std::string out;
    ASSERT_EQ(kvtest::Run(command, &out), 0) << out;
    // The CSV is UTF-8, so é is now two bytes, and the '?' placeholders stay.
    for (const char* f : {"csv/pages_wk1.csv", "csv/pages_wq1.csv"})
        EXPECT_EQ(ReadAll(dir_.File(f)), "caf\xC3\xA9\n? ?\nplain\n") << f;
}

// One LibreOffice run converts every file of this test to CSV.
TEST_F(SpreadsheetExport, ReadersTakeTheValuesBack) {
    std::vector<std::string> files;
    Open("select id, s from sheet order by id");
    for (auto format : {TTableTypeExport::teSYLK, TTableTypeExport::teDIF, TTableTypeExport::teWKS,
                        TTableTypeExport::teQuattro, TTableTypeExport::teXLS}) {
        std::unique_ptr<TZqExportBaseComponent> w = CreateExportWriter(format);
        ASSERT_TRUE(w);
        w->SetAddTitle(true);
        // Lowercased extension without its dot, then the extension itself: ".xls" gives
        // "sheet_xls.xls".
        const std::string name = "sheet_" + w->DefaultExt().mid(1).toLower().toStdString() +
                                 w->DefaultExt().toLower().toStdString();
        Run(*w, name);
        files.push_back(name);
    }

    // Same 1251 switch as in the Lotus test, for the Cyrillic XLS only.
    server_.SetCodepage(1251);
    ds_.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
    ds_.SetFixedCodePage(1251);
    Open("select id, w from cyr");
    TZqExportToXLS cyr;
    cyr.SetAddTitle(true);
    Run(cyr, "cyr_xls.xls");
    EXPECT_NE(Hex(Workbook("cyr_xls.xls")).find("42 00 02 00 B0 04"), std::string::npos);  // UTF-16 labels
    files.push_back("cyr_xls.xls");
    // xlrd decodes the 1251 text back to the original Cyrillic.
    EXPECT_EQ(ReadWithXlrd(dir_.File("cyr_xls.xls")), "'id'|'w'\n1.0|'Привет'\n");
    // With the server's own bytes the labels are already in the page.
    TZqExportMonitor orig;
    Quiet(orig);
    orig.SetOrigEncode(true);
    // Built through the monitor with no title, so xlrd sees only the data row.
    orig.SetTableType(TTableTypeExport::teXLS);
    orig.SetFileName(QString::fromStdString(dir_.File("orig.xls")));
    orig.Execute(false);
    EXPECT_EQ(orig.Status(), esDone) << orig.StatusText().toStdString();
    EXPECT_EQ(ReadWithXlrd(dir_.File("orig.xls")), "1.0|'Привет'\n");

    // One soffice run converts all six files. Each lands in csv/ under the same base name with a
    // .csv extension.
    std::string command = "cd " + dir_.Path() + " && soffice -env:UserInstallation=file://" + dir_.Path() +
                          "/lo --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir csv";
    for (const std::string& f : files) command += " " + f;
    std::string out;
    ASSERT_EQ(kvtest::Run(command, &out), 0) << out;

    // For SYLK and XLS: the line break kept inside a quoted field, quotes doubled, and an empty s
    // left empty.
    const std::string table = "id,s\n1,\"a;b \"\"q\"\"\"\n2,\"two\nlines\"\n3,\n";
    for (const char* f : {"sheet_slk", "sheet_xls"})
        EXPECT_EQ(ReadAll(dir_.File(std::string("csv/") + f + ".csv")), table) << f;
    // A DIF string is one line: its quotes doubled, a line break a blank.
    EXPECT_EQ(ReadAll(dir_.File("csv/sheet_dif.csv")), "id,s\n1,\"a;b \"\"q\"\"\"\n2,two lines\n3,\n");
    // Lotus labels are single lines: LibreOffice drops their line break. WK1 whole
    // numbers carry the fixed two-decimal format of their format byte.
    EXPECT_EQ(ReadAll(dir_.File("csv/sheet_wk1.csv")), "id,s\n1.00,\"a;b \"\"q\"\"\"\n2.00,twolines\n3.00,\n");
    // Unlike WK1, WQ1 numbers come back without decimals.
    EXPECT_EQ(ReadAll(dir_.File("csv/sheet_wq1.csv")), "id,s\n1,\"a;b \"\"q\"\"\"\n2,twolines\n3,\n");
    EXPECT_EQ(ReadAll(dir_.File("csv/cyr_xls.csv")), "id,w\n1,Привет\n");
}

}  // namespace
