// Excel workbooks (.xlsx) read back by python3-openpyxl and Word documents (.docx) read
// back by python3-docx and opened by LibreOffice: cells, number formats, widths and page
// headers of workbooks; paragraphs, table rows, widths, borders and colours of documents;
// and the runs these writers refuse.
#include <gtest/gtest.h>

#include <QFile>

#include "export/ExportToExcel.h"
#include "export/ExportToWord.h"
#include "export/ExportWriters.h"
#include "tests/export/ExportFixture.h"

namespace {

using kvtest::ReadAll;
using kvtest::WriteAll;

// Name of the test database that SetUpTestSuite creates once for the suite and that SetUp connects
// to before each test.
const char* kDb = "kvt_export_office";

// Prints the sheet names, then each non-empty cell of the first sheet with its coordinate, Python
// type, value and number format. It then prints the widths of columns A to C (0 when unset) and
// the raw header and footer text taken from the sheet XML, so one string comparison covers all of
// them.
const char* kReadWorkbook = R"(
import sys, zipfile, re, openpyxl
path = sys.argv[1]
wb = openpyxl.load_workbook(path)
print('sheets', wb.sheetnames)
ws = wb.worksheets[0]
for row in ws.iter_rows(min_row=1, max_row=ws.max_row):
    for c in row:
        if c.value is not None:
            print(c.coordinate, type(c.value).__name__, repr(c.value), c.number_format)
for letter in 'ABC':
    d = ws.column_dimensions[letter]
    print('width', letter, int(d.width or 0))
xml = zipfile.ZipFile(path).read('xl/worksheets/sheet1.xml').decode()
for tag in ('oddHeader', 'oddFooter'):
    m = re.search('<%s>(.*?)</%s>' % (tag, tag), xml, re.S)
    print(tag, repr(m.group(1) if m else None))
)";

// Prints the non-empty paragraphs. For each table it prints the rows with each cell's text and run
// count, the grid widths, the border values, and the colour, highlight, bold and font of the first
// cell of the second row. Last come the margins of the first section in points, so each table
// needs at least two rows.
const char* kReadDocument = R"(
import sys, docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
print('paragraphs', [p.text for p in d.paragraphs if p.text])
for t in d.tables:
    print('rows', len(t.rows))
    for r in t.rows:
        print('row', [c.text for c in r.cells], [len(c.paragraphs[0].runs) for c in r.cells])
    tbl = t._tbl
    print('grid', [g.get(qn('w:w')) for g in tbl.find(qn('w:tblGrid'))])
    borders = tbl.tblPr.find(qn('w:tblBorders'))
    print('borders', ' '.join('%s=%s' % (b.tag.split('}')[1], b.get(qn('w:val'))) for b in borders))
    run = t.rows[1].cells[0].paragraphs[0].runs[0]
    rpr = run._r.rPr
    print('run', rpr.find(qn('w:color')).get(qn('w:val')), rpr.find(qn('w:highlight')).get(qn('w:val')),
          run.bold, run.font.name)
s = d.sections[0]
print('margins', s.top_margin.pt, s.left_margin.pt, s.bottom_margin.pt, s.right_margin.pt)
)";

class OfficeExport : public kvtest::ExportFixture {
protected:
    static void SetUpTestSuite() {
        // goods has a NULL price, date and note in its second row and an empty name in its third,
        // which shows which cells are left out. bytes holds a blob of non-text bytes, a single
        // high byte and a plain text.
        CreateDatabase(kDb, R"(
            create table goods (id int, name varchar(40), price double, d date, note text);
            insert into goods values (1, 'Alpha', 1.5, '2024-02-29', 'x'), (2, 'Beta & <b>', NULL, NULL, ''),
                                     (3, '', 2.25, '2000-01-01', NULL);
            create table pair (a varchar(10), b varchar(10));
            insert into pair values ('r1a', 'r1b'), ('r2a', ''), ('r3a', 'r3b');
            create table bytes (id int, raw blob, one longblob, txt blob);
            insert into bytes values (1, x'00FF0A0D27', x'80', 'plain');
        )");
    }
    void SetUp() override { Connect(kDb); }

    // Points the writer at a file in the test directory, runs it and checks the final status,
    // printing the status text when the status differs.
    void Run(TZqExportBaseComponent& w, const std::string& file, int status = esDone) {
        Quiet(w);
        w.SetFileName(QString::fromStdString(dir_.File(file)));
        w.Execute();
        EXPECT_EQ(w.Status(), status) << w.StatusText().toStdString();
    }
    // Writes the script as read.py beside the exported files and runs it with the exported file as
    // its argument. A non-zero exit fails the test and shows the output; the printed text is
    // returned.
    std::string Python(const char* script, const std::string& file) {
        const std::string path = dir_.File("read.py");
        WriteAll(path, script);
        std::string out;
        EXPECT_EQ(kvtest::Run("/usr/bin/python3 " + path + " " + dir_.File(file), &out), 0) << out;
        return out;
    }
    // The caption is the upper-cased field name, which is why the titles read back as ID, NAME and
    // so on.
    static void AddColumn(TZqExportBaseComponent& w, const char* name, int width) {
        TZqEColumn& c = w.Columns().Add();
        c.FieldName = QString::fromLatin1(name);
        c.Title.Caption = c.FieldName.toUpper();
        c.Width = width;
    }
};

TEST_F(OfficeExport, WorkbookCellsFormatsAndWidths) {
    EXPECT_EQ(GetExportFileExt(TTableTypeExport::teExcel), ".XLSX");
    Open("select * from goods order by id");
    auto made = CreateExportWriter(TTableTypeExport::teExcel);
    ASSERT_TRUE(made);
    auto& w = dynamic_cast<TZqExportToExcel&>(*made);
    // The key generator value becomes the sheet name, as the first printed line shows.
    w.SetKeyGenerator("Kelvane");
    w.Header().Add("head one");
    w.Header().Add("Q&A");
    w.Footer().Add("the end");
    w.SetAddTitle(true);
    AddColumn(w, "id", 5);
    AddColumn(w, "name", 80);
    AddColumn(w, "price", 10);
    AddColumn(w, "d", 0);
    // With two header lines, the headers fill rows 1 and 2, the titles row 3, the three records
    // rows 4 to 6 and the footer row 7. Null values and the empty name write no cell at all, so
    // C5, D5 and B6 are absent.
    Run(w, "goods.xlsx");
    // Ids come back as integers with format 0, names and prices as text with format @, and dates
    // as datetimes with m/d/yyyy. A width of 80 reads back as 50. In the page header each & is
    // doubled and then XML-escaped, so Q&A becomes Q&amp;&amp;A.
    EXPECT_EQ(Python(kReadWorkbook, "goods.xlsx"),
              "sheets ['Kelvane']\n"
              "A1 str 'head one' 0\n"
              "A2 str 'Q&A' 0\n"
              "A3 str 'ID' 0\nB3 str 'NAME' @\nC3 str 'PRICE' @\nD3 str 'D' m/d/yyyy\n"
              "A4 int 1 0\nB4 str 'Alpha' @\nC4 str '1.5' @\nD4 datetime datetime.datetime(2024, 2, 29, 0, 0) m/d/yyyy\n"
              "A5 int 2 0\nB5 str 'Beta & <b>' @\n"
              "A6 int 3 0\nC6 str '2.25' @\nD6 datetime datetime.datetime(2000, 1, 1, 0, 0) m/d/yyyy\n"
              "A7 str 'the end' 0\n"
              "width A 5\nwidth B 50\nwidth C 10\n"
              "oddHeader '&amp;Lhead one\\nQ&amp;&amp;A'\noddFooter '&amp;Lthe end'\n");

    // A blank row after the titles moves the first record down one row.
    TZqExportToExcel blank;
    // The flag is ORed into the current options so the default ones stay set.
    blank.SetOptions(blank.Options() | soBlankRowAfterCaptions);
    blank.Header().Add("one");
    blank.Header().Add("two");
    blank.SetAddTitle(true);
    AddColumn(blank, "id", 5);
    Run(blank, "blank.xlsx");
    const std::string cells = Python(kReadWorkbook, "blank.xlsx");
    // The titles stay in row 3 after the two header lines, row 4 stays empty and the records take
    // rows 5 to 7.
    EXPECT_NE(cells.find("A3 str 'ID' 0\nA5 int 1 0\nA6 int 2 0\nA7 int 3 0\n"), std::string::npos) << cells;
}

TEST_F(OfficeExport, WorkbookRefusals) {
    // Templates and existing workbooks: nothing is written, the old file stays.
    const std::string existing = dir_.File("old.xlsx");
    WriteAll(existing, "old");
    Open("select id from goods");
    TZqExportToExcel merge;
    merge.SetOptions(merge.Options() | soMergeData);
    // The merge option alone makes the run fail, and the existing file keeps its content.
    Run(merge, "old.xlsx", esFailed);
    EXPECT_EQ(merge.StatusText().toStdString(),
              "Error of data export.: Excel workbooks and Word documents can only be written anew");
    EXPECT_EQ(ReadAll(existing), "old");
    TZqExportToExcel templated;
    // A template is refused as well, and the target file is never created.
    templated.SetTemplateFile("/tmp/book.xltx");
    Run(templated, "new.xlsx", esFailed);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_.File("new.xlsx"))));

    // A text longer than a cell holds is cut there, and the run names its column.
    Open("select 1 as id, repeat('x', 40000) as big");
    TZqExportToExcel big;
    big.SetAddTitle(true);
    Run(big, "big.xlsx");
    // 40000 characters exceed the cell limit. The run still ends done, but its status text gains a
    // note that names the column and counts the cut values.
    EXPECT_TRUE(big.StatusText().endsWith(QStringLiteral(" Column \"big\": 1 value cut to 32,767 characters.")))
        << big.StatusText().toStdString();
    // B2 is the value under the title row; its length shows the cut lands at exactly 32767.
    EXPECT_EQ(Python("import sys, openpyxl\nprint(len(openpyxl.load_workbook(sys.argv[1]).active['B2'].value))\n",
                     "big.xlsx"),
              "32767\n");
}

// Blob bytes that are no text reach the sheet as hexadecimal text, named in the status,
// never as replacement characters; bytes that are text stay text. Through display
// formats too, where the hexadecimal must not turn into a number.
TEST_F(OfficeExport, BlobBytesThatAreNoTextAreWrittenAsHexadecimal) {
    Open("select * from bytes");
    // The same checks run without and with soFieldMask, which the message below calls display
    // formats.
    for (const bool mask : {false, true}) {
        TZqExportToExcel w;
        if (mask) w.SetOptions(w.Options() | soFieldMask);
        Run(w, "blob.xlsx");
        EXPECT_TRUE(w.StatusText().contains(QLatin1String("Column \"raw\": 1 value of bytes written as hexadecimal text.")))
            << w.StatusText().toStdString();
        EXPECT_TRUE(w.StatusText().contains(QLatin1String("Column \"one\": 1 value of bytes written as hexadecimal text.")))
            << w.StatusText().toStdString();
        // txt holds only plain text, so the status must not name it.
        EXPECT_FALSE(w.StatusText().contains(QLatin1String("\"txt\""))) << w.StatusText().toStdString();
        // Row 1 holds the record because no title row is added. raw and one come back as
        // 0x-prefixed hexadecimal strings, and txt comes back as its text.
        EXPECT_EQ(Python("import sys, openpyxl\nprint([repr(c.value) for c in openpyxl.load_workbook(sys.argv[1]).active[1]])\n",
                         "blob.xlsx"),
                  "['1', \"'0x00FF0A0D27'\", \"'0x80'\", \"'plain'\"]\n")
            << "display formats " << mask;
    }
}

// A run that fails halfway leaves the previous file and no temporary file behind.
TEST_F(OfficeExport, FailedRunsKeepThePreviousFile) {
    Open("select * from pair");
    TZqExportToExcel book;
    TZqExportToWord document;
    for (TZqExportBaseComponent* w : {static_cast<TZqExportBaseComponent*>(&book),
                                      static_cast<TZqExportBaseComponent*>(&document)}) {
        // Each writer gets its own file, filled with a marker text that must survive the failed
        // run.
        const std::string file = w == &book ? "kept.xlsx" : "kept.docx";
        WriteAll(dir_.File(file), "previous");
        // The handler throws on the cell whose text is r2a, the first value of the second record,
        // so the run fails after the first record has been handled.
        w->OnGetCellParams = [](TZqECustomBaseComponent*, TField* field, std::string& text, TZqEFont&, TAlignment&,
                                TColor&, TCellType&) {
            if (field && text == "r2a") throw Exception("stopped at r2a");
        };
        Run(*w, file, esFailed);
        EXPECT_EQ(w->StatusText().toStdString(), "Error of data export.: stopped at r2a");
        EXPECT_EQ(ReadAll(dir_.File(file)), "previous");
    }
    // The listing must show only the two kept files. Python is never called in this test, so no
    // read.py exists, and any temporary file left behind by a writer would appear here.
    std::string listing;
    kvtest::Run("ls -A " + dir_.Path(), &listing);
    EXPECT_EQ(listing, "kept.docx\nkept.xlsx\n");
}

TEST_F(OfficeExport, DocumentParagraphsTableWidthsBordersAndColours) {
    EXPECT_EQ(GetExportFileExt(TTableTypeExport::teWord), ".DOCX");
    Open("select * from pair");
    TZqEPageSetup pageSetup;
    // The lambda captures pageSetup by reference, so the margin changes made before the third call
    // reach only that call. Each call clears both line options and then sets only the ones passed
    // in.
    const auto make = [&](TZqOptions lines, float tableWidth, const std::string& file) {
        auto made = CreateExportWriter(TTableTypeExport::teWord);
        auto& w = dynamic_cast<TZqExportToWord&>(*made);
        w.SetOptions((w.Options() & ~(soColLines | soRowLines)) | lines);
        w.Header().Add("head one");
        w.Header().Add("head two");
        w.SetAddTitle(true);
        AddColumn(w, "a", 10);
        AddColumn(w, "b", 20);
        // 0x0000FF reads back as FF0000 in the document, so its byte order is reversed when
        // written.
        w.Columns()[0].Font.Color = 0x0000FF;  // red
        w.Columns()[0].Font.Name = "Arial";
        w.Columns()[0].Font.Bold = true;
        w.SetPageSetup(pageSetup);
        w.PageSetup().TableWidth = tableWidth;
        Run(w, file);
        return Python(kReadDocument, file);
    };
    // A table width of 60 is split in the ratio of the column widths 10 and 20, giving 20 and 40
    // points, or 400 and 800 twips. The four rows are one title row and three records, and the
    // empty b of the second record holds no run.
    const std::string grid = make(soColLines | soRowLines, 60, "grid.docx");
    EXPECT_EQ(grid,
              "paragraphs ['head one', 'head two']\n"
              "rows 4\n"
              "row ['A', 'B'] [1, 1]\n"
              "row ['r1a', 'r1b'] [1, 1]\n"
              "row ['r2a', ''] [1, 0]\n"
              "row ['r3a', 'r3b'] [1, 1]\n"
              "grid ['400', '800']\n"
              "borders top=single left=single bottom=single right=single insideH=single insideV=single\n"
              "run FF0000 white True Arial\n"
              "margins 72.0 72.0 72.0 72.0\n");
    // Without a table width the columns keep 4 × their width in points.
    const std::string cols = make(soColLines, 0, "cols.docx");
    // With only column lines, the left, right and inside vertical borders are single and the
    // horizontal ones are nil.
    EXPECT_NE(cols.find("grid ['800', '1600']\nborders top=nil left=single bottom=nil right=single insideH=nil "
                        "insideV=single\n"),
              std::string::npos)
        << cols;
    // Margins in inches (twips = inches × 1440); those not above 0 keep the default inch.
    pageSetup.UseDefault = false;
    pageSetup.Measure = TZqEMeasure::emInch;
    pageSetup.TopMargin = 0.5f;
    pageSetup.LeftMargin = 1.5f;
    const std::string none = make(0, 0, "none.docx");
    // A top margin of 0.5 inch is 720 twips, or 36 points, and a left margin of 1.5 inches is 108
    // points; bottom and right stay at 72.
    EXPECT_NE(none.find("margins 36.0 108.0 72.0 72.0\n"), std::string::npos) << none;
    EXPECT_NE(none.find("borders top=nil left=nil bottom=nil right=nil insideH=nil insideV=nil\n"), std::string::npos)
        << none;

    // LibreOffice opens the document.
    std::string out;
    // The user profile is placed inside the test directory so the conversion depends on no other
    // LibreOffice profile; the text lands in txt/grid.txt.
    ASSERT_EQ(kvtest::Run("cd " + dir_.Path() + " && soffice -env:UserInstallation=file://" + dir_.Path() +
                              "/lo --headless --convert-to txt:Text --outdir txt grid.docx",
                          &out),
              0)
        << out;
    const std::string text = ReadAll(dir_.File("txt/grid.txt"));
    EXPECT_NE(text.find("head two"), std::string::npos) << text;
    EXPECT_NE(text.find("r3b"), std::string::npos) << text;
}

TEST_F(OfficeExport, DocumentRefusals) {
    const std::string existing = dir_.File("old.docx");
    WriteAll(existing, "old");
    Open("select * from pair");
    TZqExportToWord merge;
    merge.SetOptions(merge.Options() | soMergeData);
    Run(merge, "old.docx", esFailed);
    EXPECT_EQ(merge.StatusText().toStdString(),
              "Error of data export.: Excel workbooks and Word documents can only be written anew");
    TZqExportToWord templated;
    templated.SetTemplateFile("/tmp/letter.dotx");
    // The template run targets the same existing file, which still holds its marker afterwards.
    Run(templated, "old.docx", esFailed);
    EXPECT_EQ(ReadAll(existing), "old");
}

}  // namespace
