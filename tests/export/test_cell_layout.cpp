// Where the record loop puts every cell (header lines, titles, blank row, layouts), the
// automatic columns, and the shared helpers of the writers.
#include <gtest/gtest.h>

#include "export/ExportHelpers.h"
#include "export/SpreadsheetCells.h"
#include "tests/export/ExportFixture.h"

namespace {

// Name of the database that SetUpTestSuite creates once for the suite and that SetUp connects to
// before each test.
const char* kDb = "kvt_export_layout";

// Records every cell as "row,column=text".
class RecordingWriter : public TZqExportToCellFile {
public:
    // Filled in the order WriteData is called, so the expected vectors check both where each cell
    // lands and the order the record loop writes them.
    std::vector<std::string> cells;

protected:
    // Only the zero-based row, the column and the text are kept; the field, cell type, alignment,
    // font and colour are dropped.
    void WriteData(TField*, TCellType, int row, int column, const std::string& text, TAlignment,
                   const TZqEFont&, TColor) override {
        cells.push_back(std::to_string(row) + "," + std::to_string(column) + "=" + text);
    }
};

class CellLayout : public kvtest::ExportFixture {
protected:
    static void SetUpTestSuite() {
        // Two records, (1,'x',3) and (2,'y',4), over three columns a, b and c, which "select *"
        // returns in that order.
        CreateDatabase(kDb, "create table t (a int, b varchar(5), c int); insert into t values (1,'x',3),(2,'y',4);");
    }
    void SetUp() override {
        Connect(kDb);
        Open("select * from t");
    }
    // Every test goes through here: it silences the writer, sets a file name in the fixture's
    // directory and runs it, and it fails with the writer's status text if the run does not end
    // done.
    std::vector<std::string> Run(RecordingWriter& w) {
        Quiet(w);
        w.SetFileName(QString::fromStdString(dir_.File("cells")));
        w.Execute();
        EXPECT_EQ(w.Status(), esDone) << w.StatusText().toStdString();
        return w.cells;
    }
};

// Two header lines sit at rows 0 and 1, the titles at row 2 and the blank row at row 3. The
// records take rows 4 and 5 and the footer row 6. Header and footer go in column 1, titles and
// values in columns 0 and 1.
TEST_F(CellLayout, HeaderTitlesBlankRowAndRecords) {
    RecordingWriter w;
    w.Header().Add("h1");
    w.Header().Add("h2");
    w.SetAddTitle(true);
    w.SetOptions(w.Options() | soBlankRowAfterCaptions);
    w.Footer().Add("f");
    // With c hidden, only a and b get cells, so no row has a column 2.
    ds_.FieldByName("c")->SetVisible(false);
    EXPECT_EQ(Run(w), (std::vector<std::string>{"0,1=h1", "1,1=h2", "2,0=a", "2,1=b", "3,0=", "3,1=", "4,0=1",
                                                "4,1=x", "5,0=2", "5,1=y", "6,1=f"}));
}

// In the reversed columnar layout each record becomes a column: record 1 fills rows 0 to 2 of
// column 0 with a, b and c, then record 2 does the same in column 1.
TEST_F(CellLayout, ReversedColumnarAndTabularForm) {
    RecordingWriter r;
    r.SetLayout(TZqELayout::elReversedColumnar);
    EXPECT_EQ(Run(r), (std::vector<std::string>{"0,0=1", "1,0=x", "2,0=3", "0,1=2", "1,1=y", "2,1=4"}));

    RecordingWriter t;
    // In the tabular form each record is a block of one row per field, with the name in column 0
    // and the value in column 1. Right-to-left reverses the field order to c, b, a, so record 2
    // starts at row 3.
    t.SetLayout(TZqELayout::elTabularForm);
    t.SetRightToLeft(true);
    EXPECT_EQ(Run(t), (std::vector<std::string>{"0,0=c", "0,1=3", "1,0=b", "1,1=x", "2,0=a", "2,1=1", "3,0=c",
                                                "3,1=4", "4,0=b", "4,1=y", "5,0=a", "5,1=2"}));
}

TEST(ExportHelpers, PatternsStylesExtensionsAndTableNames) {
    TZqEDataFormats df;
    df.SetDateOrder(TZqEDateOrder::doYMD);
    df.SetDateSeparator('-');
    df.SetLeadingZerosInDate(true);
    df.SetFourDigitYear(true);
    // Year-month-day order with '-', leading zeros and a four-digit year gives the pattern
    // YYYY-MM-DD.
    EXPECT_EQ(df.DateFormatText(), "YYYY-MM-DD");
    df.SetDateOrder(TZqEDateOrder::doMDY);
    df.SetDateSeparator('/');
    df.SetLeadingZerosInDate(false);
    // Without leading zeros, month and day take one letter each, and the date-time pattern adds
    // the time after a space.
    EXPECT_EQ(df.DateTimeFormatText(), "M/D/YYYY HH:NN:SS");

    TZqExportToText w;
    w.ExportStyle().SetStyle(TZqEStyle::esBrick);
    TColor odd = 0, even = 0;
    // Rows 3 and 4 get the two alternating colours of the Brick style, each written into the
    // reference passed in.
    w.GetRowStyleColor(3, odd);
    w.GetRowStyleColor(4, even);
    EXPECT_EQ(odd, 0x00CFDFDFu);
    EXPECT_EQ(even, 0x00A0BFBFu);

    w.SetFileName("/a/t.TXT");
    // The file name follows the table type: the clipboard type drops ".TXT" and the XLS type adds
    // ".XLS".
    w.SetTableType(TTableTypeExport::teClipboard);
    EXPECT_EQ(w.FileName(), "/a/t");
    w.SetTableType(TTableTypeExport::teXLS);
    EXPECT_EQ(w.FileName(), "/a/t.XLS");

    // An integer field maps to an integer cell. With the third argument true it becomes a string
    // cell, and with a second argument of 0 as well a blank cell.
    EXPECT_EQ(FieldTypeToCellType(TFieldType::ftInteger, 5, false), TCellType::ctInteger);
    EXPECT_EQ(FieldTypeToCellType(TFieldType::ftInteger, 5, true), TCellType::ctString);
    EXPECT_EQ(FieldTypeToCellType(TFieldType::ftInteger, 0, true), TCellType::ctBlank);

    // The name after "from" is taken: a where clause is ignored, a back-quoted name keeps its
    // space and loses its alias, and a schema prefix is dropped. A statement with no "from" gives
    // its first word.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"select * from orders where id=1", "orders"},
        {"select * from `my order` o", "my order"},
        {"select * from shop.orders", "orders"},
        {"show tables", "show"},
    };
    for (const auto& [sql, name] : names) {
        TMySQLDataset ds;
        ds.SQL().SetText(sql);
        EXPECT_EQ(GetSourceTableName(&ds).toStdString(), name) << sql;
    }
}

// The number texts of the dBase and sheet writers: split at the point however the server
// writes them, and a double taken only when it gives back the same number.
TEST(ExportHelpers, NumberTextsSplitAndExactDoubles) {
    struct Split {
        const char* text;
        bool ok, negative;
        const char *whole, *frac;
    };
    // Worked cases: "-12.50" gives 12 and 5, its trailing zero dropped. "+007" loses its leading
    // zeros, and ".25" gets a whole part of 0. An exponent moves the point, so "1e-10" gives ten
    // fraction digits and "1.5E3" gives 1500. An empty text, a bare "e" and a comma all fail.
    for (const Split& c : std::initializer_list<Split>{{"-12.50", true, true, "12", "5"},
                                                       {"+007", true, false, "7", ""},
                                                       {".25", true, false, "0", "25"},
                                                       {"1e-10", true, false, "0", "0000000001"},
                                                       {"1.5E3", true, false, "1500", ""},
                                                       {"-0.0001", true, true, "0", "0001"},
                                                       {"99999999999999.9999", true, false, "99999999999999", "9999"},
                                                       {"", false, false, "", ""},
                                                       {"1e", false, false, "", ""},
                                                       {"1,5", false, false, "", ""}}) {
        bool negative = false;
        std::string whole, frac;
        // ASSERT stops the test at the first text whose success flag is wrong.
        ASSERT_EQ(SplitNumber(c.text, negative, whole, frac), c.ok) << c.text;
        // The outputs of a failed split are not checked.
        if (!c.ok) continue;
        EXPECT_EQ(negative, c.negative) << c.text;
        EXPECT_EQ(whole, c.whole) << c.text;
        EXPECT_EQ(frac, c.frac) << c.text;
    }
    double d = 0;
    for (const char* exact : {"0.1", "-12.5", "1e-10", "-0", "123456789012345", "1.7976931348623157e308"})
        EXPECT_TRUE(ExactDouble(exact, d)) << exact;
    // Twenty significant digits, an integer above 2^53 and the 18-digit decimal have no double
    // that gives them back unchanged; "abc" is no number at all.
    for (const char* inexact : {"0.10000000000000000001", "12345678901234567890", "99999999999999.9999", "abc"})
        EXPECT_FALSE(ExactDouble(inexact, d)) << inexact;
}

}  // namespace
