// The spreadsheet model and the readers of Excel, Lotus 1-2-3, Quattro Pro and dBase
// files: files of the Debian writers, byte-built files for the cases they cannot make,
// and damaged copies, each of which must raise a clear error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include <QDateTime>
#include <QFile>

#include "import/DBaseReader.h"
#include "import/ImportBase.h"
#include "import/ExcelReader.h"
#include "import/LotusReaders.h"
#include "tests/import/SheetFixtures.h"

namespace {

using namespace kvsheet;

std::string ErrorOf(TSpreadSheetFile& reader, const std::string& file) {
    try {
        reader.LoadFromFile(QString::fromStdString(file));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

QVariant At(TSpreadSheetFile& r, int sheet, int row, int column) { return r.Sheets.Sheet(sheet).Cells.GetCell(row, column); }

// A row as "row: column=type value, ...".
std::string CellText(int column, const QVariant& v) {
    return std::to_string(column) + "=" + v.typeName() + " " + v.toString().toStdString() + ", ";
}

// The rows of a sheet that hold a cell, as the model holds them.
std::string ModelRows(const std::string& file, int sheet) {
    TMSExcel r;
    r.LoadFromFile(QString::fromStdString(file));
    const TSpreadSheetCells& cells = r.Sheets.Sheet(sheet).Cells;
    std::string out;
    for (int row = 0; row < cells.RowCount; ++row) {
        std::string line;
        const TSpreadSheetRow* p = cells.Row(row);
        for (int c = 0; c < cells.ColCount; ++c)
            if (p)
                if (const TZqICell* cell = p->Cols.CellAt(c)) line += CellText(c, cell->Value);
        if (!line.empty() || (p && p->Blank)) out += std::to_string(row) + ": " + line + "\n";
    }
    return out;
}

// The same rows as the reader hands them one at a time, the file checked first or as it
// is read; "no rows" when it will not. counted: the rows it counts once they are read.
std::string HandedRows(const std::string& file, int sheet, int* counted = nullptr,
                       TSpreadSheetFile::TRowsCheck check = TSpreadSheetFile::TRowsCheck::Ahead) {
    TMSExcel r;
    if (!r.OpenRows(QString::fromStdString(file), sheet, check)) return "no rows";
    std::string out;
    while (r.NextRow()) {
        out += std::to_string(r.RowIndex()) + ": ";
        for (int c = 0; c <= 255; ++c)
            if (const QVariant* v = r.RowValue(c)) out += CellText(c, *v);
        out += "\n";
    }
    if (counted) *counted = r.RowsWithCells();
    return out;
}

// ----------------------------------------------------------------------------- model

TEST(SpreadsheetModel, CellsRowsAndCounters) {
    TSpreadSheetCells c;
    c.SetCell(5, 3, 1.5, TAlignment::taRightJustify);
    EXPECT_EQ(c.RowCount, 6);
    EXPECT_EQ(c.ColCount, 4);
    ASSERT_EQ(c.Count(), 6);
    ASSERT_EQ(c.Row(5)->Cols.Count(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Row(5)->Cols.CellAt(i), nullptr);
    EXPECT_EQ(c.Row(5)->Cols.CellAt(3)->Alignment, TAlignment::taRightJustify);
    EXPECT_EQ(c.Row(0)->Cols.Count(), 0);
    // Null and invalid values store nothing, even beyond the counters.
    c.SetCell(9, 9, QVariant(), TAlignment::taLeftJustify);
    c.SetCell(9, 9, QVariant::fromValue(nullptr), TAlignment::taLeftJustify);
    EXPECT_EQ(c.RowCount, 6);
    EXPECT_EQ(c.Count(), 6);
    // Outside the stored area or at a gap: Null; a value stored again replaces the first.
    for (auto [r, col] : {std::pair{5, 2}, {6, 3}, {5, 4}, {-1, 0}, {0, 0}}) EXPECT_FALSE(c.GetCell(r, col).isValid());
    c.SetCell(5, 3, QStringLiteral("x"), TAlignment::taLeftJustify);
    EXPECT_EQ(c.GetCell(5, 3), QVariant(QStringLiteral("x")));
    c.Clear();
    EXPECT_EQ(c.RowCount + c.ColCount + c.Count(), 0);
}

TEST(SpreadsheetModel, SheetsAreMadeOnDemand) {
    TSpreadSheets s;
    s.AddSheet();
    EXPECT_EQ(s.Sheet(3).Caption, "Sheet4");
    ASSERT_EQ(s.Count(), 4);
    EXPECT_EQ(s.Sheet(1).Caption, "Sheet2");
    EXPECT_EQ(&s.Sheet(-1), &s.Sheet(0));
    s.DeleteSheet(0);
    EXPECT_EQ(s.Sheet(0).Caption, "Sheet2");
}

TEST(SpreadsheetModel, ColumnNames) {
    const std::vector<std::pair<QString, int>> names{{"A", 0},   {"b", 1},    {"Z", 25},   {"AA", 26},     {"AZ", 51},
                                                     {"BA", 52}, {"IV", 255}, {"ZZ", 701}, {"AAA", 702},   {"A1", -1},
                                                     {"", 0},    {"é", -1},   {"Total", 9416717}, {"ZZZZZZZZZZ", 2147483647}};
    for (const auto& [name, index] : names) EXPECT_EQ(ColumnNameToIndex(name), index) << name.toStdString();
    const std::vector<std::pair<int, QString>> numbers{{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {256, "IV"}, {0, ""}, {-3, ""}};
    for (const auto& [n, name] : numbers) EXPECT_EQ(ColumnIndexToName(n), name) << n;
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(ColumnNameToIndex(ColumnIndexToName(i + 1)), i);
}

TEST(SpreadsheetModel, LoadChecksTheFileAndStartsEmpty) {
    TDBF r;
    r.Sheets.Sheet(2);
    EXPECT_EQ(ErrorOf(r, "   "), "File is not defined.");
    EXPECT_EQ(r.Sheets.Count(), 0);
    EXPECT_EQ(ErrorOf(r, "/nonexistent/x.dbf"), "File is not exists.");
    // A handler the caller set stays.
    int cells = 0;
    r.OnCellValue = [&](TSpreadSheetFile*, int, int, int, const QVariant&, TAlignment) { ++cells; };
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("a.dbf"), Dbf({{"A", 'C', 3, 0}}, {"x", "y"}));
    EXPECT_EQ(ErrorOf(r, dir.File("a.dbf")), "");
    EXPECT_EQ(cells, 2);
    EXPECT_EQ(r.Sheets.Sheet(0).Cells.RowCount, 0);
}

// ----------------------------------------------------------------------------- Excel

TEST(ExcelReader, WorkbookOfTheDebianWriter) {
    TMSExcel r;
    ASSERT_EQ(ErrorOf(r, WriterFiles::Get().Path("book.xls")), "");
    EXPECT_EQ(r.Version, TExcelVersion::evExcel8);
    ASSERT_EQ(r.Sheets.Count(), 2);
    EXPECT_EQ(r.Sheets.Sheet(0).Caption, "Données");
    EXPECT_EQ(r.Sheets.Sheet(1).Caption, "Second");
    EXPECT_EQ(At(r, 0, 0, 1), QVariant(QStringLiteral("name")));
    EXPECT_EQ(At(r, 0, 1, 0).toDouble(), 1.0);
    EXPECT_EQ(At(r, 0, 1, 1), QVariant(QStringLiteral("café")));
    EXPECT_EQ(At(r, 0, 2, 1), QVariant(QStringLiteral("Привет")));
    EXPECT_EQ(At(r, 0, 1, 2).toDateTime(), QDateTime(QDate(2003, 1, 31), QTime(0, 0)));  // dd/mm/yyyy
    EXPECT_EQ(At(r, 0, 2, 3).toDouble(), -3.0);
    EXPECT_EQ(At(r, 0, 3, 3).toDouble(), 1234567.125);
    EXPECT_EQ(At(r, 0, 1, 4), QVariant(true));
    EXPECT_EQ(At(r, 0, 2, 4), QVariant(false));
    // Built-in format 14 ("m/d/yy") is a date, 15 ("d-mmm-y") is not.
    EXPECT_EQ(At(r, 0, 1, 5).toDateTime().date(), QDate(2003, 1, 31));
    EXPECT_EQ(At(r, 0, 1, 6).typeId(), QMetaType::Double);
    EXPECT_EQ(At(r, 0, 4, 1).toString().size(), 300);
    EXPECT_EQ(r.Sheets.Sheet(0).Cells.RowCount, 5);
    EXPECT_EQ(r.Sheets.Sheet(0).Cells.ColCount, 7);
    EXPECT_EQ(At(r, 1, 2, 0).toDouble(), 20.0);
}

TEST(ExcelReader, StreamOfTheExportWriterAndBiff5Book) {
    kvtest::TempDir dir;
    // The export writer's layout: BIFF5 BOF, CODEPAGE 1252, BIFF2 cells, no XF records.
    const std::string cellAttr = U8(0) + U8(0) + U8(0);
    const std::string stream = Rec(0x0809, U16(0x0500) + U16(0x0010)) + Rec(0x0042, U16(1252)) +
                               Rec(0x0200, U16(0) + U16(2) + U16(0) + U16(3)) +
                               Rec(0x0002, U16(0) + U16(0) + cellAttr + U16(200)) +
                               Rec(0x0003, U16(0) + U16(1) + cellAttr + F64(37652)) +
                               Rec(0x0004, U16(1) + U16(2) + cellAttr + U8(4) + "caf\xE9") +
                               Rec(0x0001, U16(4) + U16(5) + cellAttr) + Rec(0x000A, "");
    kvtest::WriteAll(dir.File("export.xls"), stream);
    TMSExcel r;
    int dims = 0, lastRow = 0;
    r.OnDimensions = [&](TSpreadSheetFile* f, int, int, int rows, int, int) {
        ++dims;
        lastRow = rows;
        (void)f;
    };
    ASSERT_EQ(ErrorOf(r, dir.File("export.xls")), "");
    EXPECT_EQ(r.Version, TExcelVersion::evExcel5);
    EXPECT_EQ(At(r, 0, 0, 0).toLongLong(), 200);
    EXPECT_EQ(At(r, 0, 0, 1).typeId(), QMetaType::Double);  // never a date
    EXPECT_EQ(At(r, 0, 1, 2), QVariant(QStringLiteral("café")));
    EXPECT_EQ(r.Sheets.Count(), 1);
    // The blank cell at row 4 lies beyond the DIMENSIONS record: a second report.
    EXPECT_EQ(dims, 2);
    EXPECT_EQ(lastRow, 5);

    // BIFF5 "Book" through a compound file: BOUNDSHEET and LABEL in 8-bit text of page 1252.
    const std::string gbof = Rec(0x0809, U16(0x0500) + U16(0x0005) + U32(0));
    const std::string sbof = Rec(0x0809, U16(0x0500) + U16(0x0010) + U32(0));
    const std::string cp = Rec(0x0042, U16(1252));
    const std::string bs = Rec(0x0085, U32(0) + U16(0) + U8(5) + "F\xEEnal");
    const std::string globals = gbof + cp + bs + Rec(0x000A, "");
    std::string fixedBs = Rec(0x0085, U32(static_cast<std::uint32_t>(globals.size())) + U16(0) + U8(5) + "F\xEEnal");
    const std::string book = gbof + cp + fixedBs + Rec(0x000A, "") + sbof +
                             Rec(0x0204, U16(0) + U16(0) + U16(15) + U16(4) + "caf\xE9") +
                             Rec(0x0203, U16(1) + U16(0) + U16(15) + F64(2.5)) + Rec(0x000A, "");
    WriteCompound(dir.File("book5.xls"), "Book", book);
    TMSExcel b;
    ASSERT_EQ(ErrorOf(b, dir.File("book5.xls")), "");
    EXPECT_EQ(b.Version, TExcelVersion::evExcel7);
    EXPECT_EQ(b.Sheets.Sheet(0).Caption, "Fînal");
    EXPECT_EQ(At(b, 0, 0, 0), QVariant(QStringLiteral("café")));
    EXPECT_EQ(At(b, 0, 1, 0).toDouble(), 2.5);
}

TEST(ExcelReader, Biff8CellRecords) {
    // XF 0 general, XF 1 format 14 (built-in date), XF 2 format 15, XF 3 a FORMAT "yyyy-mm-dd",
    // XF 4 format 21 (built-in time), XF 5 format 46 ("[h]:mm:ss"), XF 6 a FORMAT of a
    // time with a quoted text holding letters of dates.
    const std::string xf = Rec(0x00E0, U16(0) + U16(0) + std::string(16, '\0')) +
                           Rec(0x00E0, U16(0) + U16(14) + std::string(16, '\0')) +
                           Rec(0x00E0, U16(0) + U16(15) + std::string(16, '\0')) +
                           Rec(0x00E0, U16(0) + U16(164) + std::string(16, '\0')) +
                           Rec(0x00E0, U16(0) + U16(21) + std::string(16, '\0')) +
                           Rec(0x00E0, U16(0) + U16(46) + std::string(16, '\0')) +
                           Rec(0x00E0, U16(0) + U16(165) + std::string(16, '\0'));
    const std::string fmt = Rec(0x041E, U16(164) + U16(10) + U8(0) + "yyyy-mm-dd") +
                            Rec(0x041E, U16(165) + U16(16) + U8(0) + "hh:mm:ss \"dd yy\"");
    // SST: "ab" then "xyz" whose characters cross into a CONTINUE starting with option 1.
    const std::string sst = Rec(0x00FC, U32(2) + U32(2) + U16(2) + U8(0) + "ab" + U16(3) + U8(0) + "x") +
                            Rec(0x003C, U8(1) + U16('y') + U16(0x0416));
    auto cell = [](unsigned row, unsigned col, unsigned xfIndex) { return U16(row) + U16(col) + U16(xfIndex); };
    std::string cells;
    cells += Rec(0x027E, cell(0, 0, 0) + U32((5u << 2) | 2));          // RK 5
    cells += Rec(0x027E, cell(0, 1, 0) + U32((5u << 2) | 3));          // RK 0.05
    cells += Rec(0x027E, cell(0, 2, 0) + U32(0x3FF00000u | 1));         // RK double 1.0 / 100
    cells += Rec(0x00BD, U16(1) + U16(3) + U16(0) + U32((7u << 2) | 2) + U16(0) + U32((8u << 2) | 2) + U16(4));  // MULRK 18
    cells += Rec(0x0205, cell(2, 0, 0) + U8(7) + U8(1));               // #DIV/0!
    cells += Rec(0x0205, cell(2, 1, 0) + U8(99) + U8(1));              // #???
    cells += Rec(0x0205, cell(2, 2, 0) + U8(1) + U8(0));               // true
    cells += Rec(0x0203, cell(3, 0, 1) + F64(37652.5));                // format 14: a date
    cells += Rec(0x0203, cell(3, 1, 2) + F64(37652));                  // format 15: a number
    cells += Rec(0x0203, cell(3, 2, 3) + F64(37652));                  // FORMAT record with "yy"
    cells += Rec(0x00FD, cell(4, 0, 0) + U32(0));
    cells += Rec(0x00FD, cell(4, 1, 0) + U32(1));
    cells += Rec(0x0204, cell(4, 2, 0) + U16(2) + U8(1) + U16(0x042F) + U16('!'));  // LABEL, 16-bit
    // FORMULA results: number, text (STRING follows), boolean, error, empty text.
    const std::string opts = U16(0) + U32(0);
    cells += Rec(0x0006, cell(5, 0, 0) + F64(42) + opts + U16(0));
    cells += Rec(0x0006, cell(5, 1, 0) + U8(0) + std::string(5, '\0') + U16(0xFFFF) + opts + U16(0)) +
             Rec(0x0207, U16(3) + U8(0) + "txt");
    cells += Rec(0x0006, cell(5, 2, 0) + U8(1) + U8(0) + U8(1) + std::string(3, '\0') + U16(0xFFFF) + opts + U16(0));
    cells += Rec(0x0006, cell(5, 3, 0) + U8(2) + U8(0) + U8(42) + std::string(3, '\0') + U16(0xFFFF) + opts + U16(0));
    cells += Rec(0x0006, cell(5, 4, 0) + U8(3) + std::string(5, '\0') + U16(0xFFFF) + opts + U16(0));
    // A shared formula "=A1" relative over B7:C7 (one row down, one column right of A6..B6),
    // and one whose first token is a reference followed by more: its cells keep their values.
    cells += Rec(0x0203, cell(6, 0, 0) + F64(9));
    cells += Rec(0x04BC, U16(7) + U16(7) + U8(1) + U8(2) + U16(0) + U16(5) + U8(0x2C) + U16(0xFFFF) + U16(0xC0FF));
    cells += Rec(0x0203, cell(8, 0, 0) + F64(1));
    cells += Rec(0x04BC, U16(8) + U16(8) + U8(0) + U8(0) + U16(0) + U16(9) + U8(0x2C) + U16(0xFFFE) + U16(0xC000) +
                             U8(0x1E) + U16(2) + U8(0x05));
    // Times: of a day, past a day in an elapsed format, finer than a millisecond.
    cells += Rec(0x0203, cell(9, 0, 4) + F64(0.5729976851851851));
    cells += Rec(0x0203, cell(9, 1, 5) + F64(3020399.0 / 86400));
    cells += Rec(0x0203, cell(9, 2, 6) + F64(0.5 + 0.5 / 86400e3));
    cells += Rec(0x0203, cell(9, 3, 1) + F64(37652 + 0.123456 / 86400));
    // Whole seconds of dates whose serial holds the time of day only to a microsecond or so.
    cells += Rec(0x0203, cell(10, 0, 1) + F64(72837 + 11.0 / 86400));
    cells += Rec(0x0203, cell(10, 1, 1) + F64(-72987 + 8.0 / 86400));
    cells += Rec(0x0203, cell(10, 2, 1) + F64(2958465 + 4.0 / 86400));
    kvtest::TempDir dir;
    WriteCompound(dir.File("b8.xls"), "Workbook", Biff8Book(xf + fmt + sst, cells, "S", 1));
    TMSExcel r;
    ASSERT_EQ(ErrorOf(r, dir.File("b8.xls")), "");
    EXPECT_EQ(r.Version, TExcelVersion::evExcel8);
    EXPECT_EQ(r.SharedStrings(), (std::vector<QString>{"ab", QStringLiteral("xyЖ")}));
    struct Case {
        int row, col;
        QVariant value;
    };
    const std::vector<Case> cases{
        {0, 0, 5.0},
        {0, 1, 0.05},
        {0, 2, 0.01},
        {1, 3, 7.0},
        {1, 4, 8.0},
        {2, 0, QStringLiteral("#DIV/0!")},
        {2, 1, QStringLiteral("#???")},
        {2, 2, true},
        {3, 0, QDateTime(QDate(2003, 1, 31), QTime(12, 0))},
        {3, 1, 37652.0},
        {3, 2, QDateTime(QDate(2003, 1, 31), QTime(0, 0))},
        {4, 0, QStringLiteral("ab")},
        {4, 1, QStringLiteral("xyЖ")},
        {4, 2, QStringLiteral("Я!")},
        {5, 0, 42.0},
        {5, 1, QStringLiteral("txt")},
        {5, 2, true},
        {5, 3, QStringLiteral("#N/A")},
        {5, 4, QVariant()},
        {7, 1, 9.0},
        {7, 2, QVariant()},  // refers to B6, which is empty
        {8, 0, 1.0},         // kept: its formula is more than a reference
        {9, 0, QTime(13, 45, 7)},
        {9, 1, QStringLiteral("838:59:59")},
        {9, 2, QStringLiteral("12:00:00.0005")},
        {9, 3, QStringLiteral("2003-01-31 00:00:00.123456")},
        {10, 0, QDateTime(QDate(2099, 6, 1), QTime(0, 0, 11))},
        {10, 1, QDateTime(QDate(1700, 3, 1), QTime(0, 0, 8))},
        {10, 2, QDateTime(QDate(9999, 12, 31), QTime(0, 0, 4))},
    };
    for (const Case& c : cases) EXPECT_EQ(At(r, 0, c.row, c.col), c.value) << c.row << "," << c.col;
    EXPECT_EQ(r.Sheets.Sheet(0).Cells.Row(1)->Cols.Count(), 5);  // MULRK of 18 bytes: two cells
    EXPECT_EQ(r.Sheets.Count(), 2);
    EXPECT_EQ(r.Sheets.Sheet(1).Caption, "E1");
    EXPECT_EQ(TMSExcel::ErrorCodeText(0), "#NULL!");
}

TEST(ExcelReader, RefusedAndDamagedFiles) {
    kvtest::TempDir dir;
    const std::string ok = Biff8Book("", Rec(0x0203, U16(0) + U16(0) + U16(0) + F64(1)));
    struct Case {
        const char* what;
        std::string bytes;  // stream of a "Workbook"; a plain file when compound is false
        bool compound;
        const char* error;  // the message, or a part of it
    };
    const std::string sstOver = Rec(0x00FC, U32(5) + U32(5) + U16(1) + U8(0) + "a");
    std::string many;  // cells enough for a damaged length to swallow
    for (unsigned row = 1; row < 3000; ++row) many += Rec(0x0203, U16(row) + U16(0) + U16(0) + F64(row));
    // A good sheet of 100 cells and 40 shared strings, and copies with 512 bytes zeroed:
    // over cell records (records of type 0 and length 0), and over the strings (empty
    // strings that end the table before its record does).
    std::string cells100, sstBody, sstCells;
    for (unsigned row = 0; row < 100; ++row) cells100 += Rec(0x0203, U16(row) + U16(0) + U16(0) + F64(row));
    for (unsigned k = 0; k < 40; ++k) {
        sstBody += U16(20) + U8(0) + "string number " + std::to_string(100000 + k);
        sstCells += Rec(0x00FD, U16(k) + U16(0) + U16(0) + U32(k));
    }
    const auto zeroed = [](std::string stream, size_t at) { return stream.replace(at, 512, std::string(512, '\0')); };
    const std::string goodCells = Biff8Book("", cells100);
    const std::string goodStrings = Biff8Book(Rec(0x00FC, U32(40) + U32(40) + sstBody), sstCells);
    const std::string plainCells = Rec(0x0809, U16(0) + U16(0x10)) + [] {
        std::string c;
        for (unsigned row = 0; row < 100; ++row) c += Rec(0x0003, U16(row) + U16(0) + std::string(3, '\0') + F64(row));
        return c;
    }() + Rec(0x000A, "");
    const std::vector<Case> cases{
        {"512 zero bytes among the cells", zeroed(goodCells, goodCells.find(cells100) + 18 * 10), true, "a record of type 0x0000 at"},
        {"512 zero bytes in the shared strings", zeroed(goodStrings, goodStrings.find(sstBody)), true,
         "the shared-string table ends at byte 128 of its record's 928"},
        {"stream: 512 zero bytes among the cells", zeroed(plainCells, 8 + 19 * 10), false, "a record of type 0x0000 at 198"},
        {"encrypted", Biff8Book(Rec(0x002F, U16(1) + std::string(52, '\0')), ""), true, "Can not read: file is encrypted"},
        {"BOF 0x0109", Rec(0x0109, U16(0) + U16(0x10)) + Rec(0x000A, ""), false, "File is not a Excel file"},
        {"text file", "id;name\r\n1;abc\r\n", false, "File is not a Excel file"},
        {"empty file", "", false, "File is not a Excel file"},
        {"MULRK of 4 bytes", Biff8Book("", Rec(0x00BD, U16(0) + U16(0))), true, "MULRK record of 4 bytes"},
        {"MULBLANK of 4 bytes", Biff8Book("", Rec(0x00BE, U16(0) + U16(0))), true, "MULBLANK record of 4 bytes"},
        {"MULRK past column 255", Biff8Book("", Rec(0x00BD, U16(0) + U16(255) + (U16(0) + U32(2)) + (U16(0) + U32(2)) + U16(256))), true, "beyond column 255"},
        {"column 256", Biff8Book("", Rec(0x0203, U16(0) + U16(256) + U16(0) + F64(1))), true, "beyond column 255"},
        {"LABEL past its record", Biff8Book("", Rec(0x0204, U16(0) + U16(0) + U16(0) + U16(50) + U8(0) + "ab")), true, "has no field at offset 9"},
        {"BOUNDSHEET name past its record", Rec(0x0809, U16(0x600) + U16(5)) + Rec(0x0085, U32(0) + U16(0) + U8(40) + U8(0)), true, "has no field"},
        {"FORMAT past its record", Biff8Book(Rec(0x041E, U16(164) + U16(90) + U8(0) + "x"), ""), true, "has no field"},
        {"STRING past its record", Biff8Book("", Rec(0x0006, U16(0) + U16(0) + U16(0) + U8(0) + std::string(5, '\0') + U16(0xFFFF) + std::string(8, '\0')) + Rec(0x0207, U16(30) + U8(0) + "ab")), true, "has no field"},
        {"SST count past the data", Biff8Book(sstOver, ""), true, "CONTINUE record missing"},
        {"SST at the end", Rec(0x0809, U16(0x600) + U16(5)) + sstOver, true, "shared strings run past"},
        {"LABELSST past the table", Biff8Book("", Rec(0x00FD, U16(0) + U16(0) + U16(0) + U32(3))), true, "shared string 3 of 0"},
        {"SST option 0x10", Biff8Book(Rec(0x00FC, U32(1) + U32(1) + U16(1) + U8(0x10) + "a"), ""), true, "Unhandled string in SST [10]"},
        {"SST continuation option 2", Biff8Book(Rec(0x00FC, U32(1) + U32(1) + U16(2) + U8(0) + "a") + Rec(0x003C, U8(2) + "b"), ""), true, "Unknown string [02] in SST"},
        {"record size 0xFFFF", ok.substr(0, ok.size() - 4) + U16(0x0203) + U16(0xFFFF) + "abc", true, "runs past the end"},
        {"no first BOF", Rec(0x0042, U16(1252)) + ok, true, "File is not a Excel Workbook"},
        {"sheet without EOF", ok.substr(0, ok.size() - 4), true, "ends inside a sheet"},
        {"stream without EOF", Rec(0x0009, U16(2) + U16(0x10)) + Rec(0x0002, U16(0) + U16(0) + std::string(3, '\0') + U16(5)), false, "ends before its EOF record"},
        {"stream LABEL past its record", Rec(0x0009, U16(2) + U16(0x10)) + Rec(0x0004, U16(0) + U16(0) + std::string(3, '\0') + U8(200) + "ab") + Rec(0x000A, ""), false, "has no field at offset 8"},
        {"stream header cut", Rec(0x0009, U16(2) + U16(0x10)) + "\x01", false, "ends inside a record header"},
        // A length that swallows the records after it, or reaches into the next header.
        {"DIMENSIONS of 0x7FFF bytes", Biff8Book("", U16(0x0200) + U16(0x7FFF) + U32(0) + U32(1) + U16(0) + U16(1) + U16(0) + many),
         true, "record 0x0200 at 49 claims 32767 bytes, more than a record of this version holds (8224)"},
        {"stream DIMENSIONS of 0x7FFF bytes", Rec(0x0009, U16(2) + U16(0x10)) + U16(0x0000) + U16(0x7FFF) + std::string(0x7FFF, '\0') + Rec(0x000A, ""),
         false, "claims 32767 bytes, more than any record holds"},
        {"record type 0x3A41", Biff8Book("", Rec(0x3A41, "xy")), true, "a record of type 0x3A41 at"},
        {"stream record type 0x7F00", Rec(0x0009, U16(2) + U16(0x10)) + Rec(0x7F00, "") + Rec(0x000A, ""), false, "a record of type 0x7F00 at 8"},
        {"NUMBER of 18 bytes", Biff8Book("", Rec(0x0203, U16(0) + U16(0) + U16(0) + F64(1) + "abcd")), true, "record 0x0203 is 18 bytes long, where its fields take 14"},
        {"LABELSST of 0 bytes", Biff8Book("", Rec(0x00FD, "") + Rec(0x0203, U16(0) + U16(0) + U16(0) + F64(1))), true, "record 0x00FD is 0 bytes long"},
        {"MULRK one cell short", Biff8Book("", Rec(0x00BD, U16(0) + U16(1) + (U16(0) + U32(2)) + (U16(0) + U32(2)) + U16(3))), true, "a MULRK record of 2 cells whose last column is 3, not 2"},
        {"MULBLANK of odd size", Biff8Book("", Rec(0x00BE, U16(0) + U16(1) + U16(0) + U8(0) + U16(1))), true, "a MULBLANK record of 9 bytes"},
        {"LABEL longer than its text", Biff8Book("", Rec(0x0204, U16(0) + U16(0) + U16(0) + U16(2) + U8(0) + "ab" + "cdef")), true, "record 0x0204 is 15 bytes long, where its fields take 11"},
        {"stream LABEL longer than its text", Rec(0x0009, U16(2) + U16(0x10)) + Rec(0x0004, U16(0) + U16(0) + std::string(3, '\0') + U8(2) + "abc") + Rec(0x000A, ""), false, "record 0x0004 is 11 bytes long, where its fields take 10"},
        {"stream INTEGER of 0 bytes", Rec(0x0009, U16(2) + U16(0x10)) + Rec(0x0002, "") + Rec(0x000A, ""), false, "record 0x0002 is 0 bytes long, where its fields take 9"},
        // A row or column changed to another cell's would replace that cell.
        {"two cells at one address", Biff8Book("", Rec(0x0203, U16(1) + U16(2) + U16(0) + F64(1)) + Rec(0x0203, U16(2) + U16(0) + U16(0) + F64(2)) +
                                                       Rec(0x0201, U16(1) + U16(2) + U16(0))),
         true, "two cells lie at row 2, column 3 of sheet 1"},
        {"stream: two cells at one address", Rec(0x0009, U16(2) + U16(0x10)) + Rec(0x0003, U16(0) + U16(0) + std::string(3, '\0') + F64(1)) +
                                                 Rec(0x0003, U16(0) + U16(0) + std::string(3, '\0') + F64(2)) + Rec(0x000A, ""),
         false, "two cells lie at row 1, column 1"},
    };
    for (const Case& c : cases) {
        const std::string file = dir.File("case.xls");
        std::remove(file.c_str());
        if (c.compound) WriteCompound(file, "Workbook", c.bytes);
        else kvtest::WriteAll(file, c.bytes);
        TMSExcel r;
        const std::string e = ErrorOf(r, file);
        EXPECT_NE(e.find(c.error), std::string::npos) << c.what << ": " << e;
        // Read row by row, a workbook is refused before its first row; a plain stream is
        // left to the load.
        TMSExcel rows;
        std::string rowsError;
        bool opened = false;
        try {
            opened = rows.OpenRows(QString::fromStdString(file), 0);
        } catch (const std::exception& x) {
            rowsError = x.what();
        }
        if (c.compound) EXPECT_NE(rowsError.find(c.error), std::string::npos) << c.what << ": " << rowsError;
        else EXPECT_TRUE(!opened && rowsError.empty()) << c.what << ": " << rowsError;
    }
    // A compound file without "Book" or "Workbook".
    WriteCompound(dir.File("doc.xls"), "WordDocument", ok);
    TMSExcel r;
    EXPECT_EQ(ErrorOf(r, dir.File("doc.xls")), "File is not a Excel Workbook");
    // A damaged file names itself.
    kvtest::WriteAll(dir.File("cut.xls"), Rec(0x0009, U16(2) + U16(0x10)) + "\x01");
    EXPECT_NE(ErrorOf(r, dir.File("cut.xls")).find(dir.File("cut.xls") + " is damaged"), std::string::npos);

    // Zero bytes after a record's fields are padding: an office suite writes BOOLERR so.
    WriteCompound(dir.File("padded.xls"), "Workbook",
                  Biff8Book("", Rec(0x0205, U16(0) + U16(0) + U16(0) + U8(1) + U8(0) + U8(0)) +
                                    Rec(0x0203, U16(1) + U16(0) + U16(0) + F64(2.5) + U16(0))));
    ASSERT_EQ(ErrorOf(r, dir.File("padded.xls")), "");
    EXPECT_EQ(At(r, 0, 0, 0), QVariant(true));
    EXPECT_EQ(At(r, 0, 1, 0), QVariant(2.5));

    // A workbook cut short is damaged, not some other kind of file, and libgsf's own
    // complaints about it stay off standard error.
    const std::string book = kvtest::ReadAll(WriterFiles::Get().Path("book.xls"));
    for (const size_t cut : {size_t{3}, size_t{600}, size_t{2000}, book.size() / 2, book.size() - 100}) {
        kvtest::WriteAll(dir.File("cut.xls"), book.substr(0, cut));
        testing::internal::CaptureStderr();
        const std::string e = ErrorOf(r, dir.File("cut.xls"));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(e.find(dir.File("cut.xls") + " is damaged: "), std::string::npos) << cut << ": " << e;
        EXPECT_EQ(said, "") << cut;
    }
    // Nor do its warnings about a damaged directory, which name no domain.
    testing::internal::CaptureStderr();
    for (size_t at = 0x2C; at < 0x50; ++at) {
        std::string damaged = book;
        damaged[at] = '\xFF';
        kvtest::WriteAll(dir.File("cut.xls"), damaged);
        ErrorOf(r, dir.File("cut.xls"));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A workbook's sheet handed row by row holds what the model holds, and a sheet the rows
// of which cannot be handed so is left to the load.
TEST(ExcelReader, RowsHandedOneAtATime) {
    kvtest::TempDir dir;
    auto cell = [](unsigned row, unsigned col) { return U16(row) + U16(col) + U16(0); };
    // Shared strings, one of them split over a CONTINUE record; a row 1 of a BLANK cell
    // only, which is a row (of NULLs); a formula's text; MULRK; and an empty shared
    // string, which is a value.
    const std::string sst = Rec(0x00FC, U32(3) + U32(3) + U16(2) + U8(0) + "ab" + U16(3) + U8(0) + "x") +
                            Rec(0x003C, U8(1) + U16('y') + U16(0x0416) + U16(0) + U8(0));
    const std::string opts = U16(0) + U32(0);
    const std::string cells =
        Rec(0x00FD, cell(0, 0) + U32(0)) + Rec(0x0203, cell(0, 2) + F64(2.5)) + Rec(0x0201, cell(1, 0)) +
        Rec(0x00FD, cell(2, 1) + U32(1)) +
        Rec(0x0006, cell(2, 3) + U8(0) + std::string(5, '\0') + U16(0xFFFF) + opts + U16(0)) + Rec(0x0207, U16(3) + U8(0) + "txt") +
        Rec(0x00BD, U16(4) + U16(0) + U16(0) + U32((7u << 2) | 2) + U16(0) + U32((8u << 2) | 2) + U16(1)) +
        Rec(0x00FD, cell(5, 0) + U32(2));
    const std::string book = dir.File("rows.xls");
    WriteCompound(book, "Workbook", Biff8Book(sst, cells, "S", 1));
    EXPECT_EQ(ModelRows(book, 0),
              "0: 0=QString ab, 2=double 2.5, \n1: \n2: 1=QString xy\u0416, 3=QString txt, \n"
              "4: 0=double 7, 1=double 8, \n5: 0=QString , \n");
    for (const auto check : {TSpreadSheetFile::TRowsCheck::Ahead, TSpreadSheetFile::TRowsCheck::AsRead}) {
        SCOPED_TRACE(check == TSpreadSheetFile::TRowsCheck::Ahead ? "checked first" : "checked as read");
        int counted = 0;
        EXPECT_EQ(HandedRows(book, 0, &counted, check), ModelRows(book, 0));
        EXPECT_EQ(counted, 5);
        EXPECT_EQ(HandedRows(book, 1, nullptr, check), "");  // the empty second sheet
        for (int sheet : {0, 1}) {
            const std::string writer = WriterFiles::Get().Path("book.xls");
            EXPECT_EQ(HandedRows(writer, sheet, nullptr, check), ModelRows(writer, sheet)) << sheet;
        }
    }

    // A row that comes after a later one, and a shared formula (its cells read others),
    // are left to the load.
    WriteCompound(dir.File("order.xls"), "Workbook",
                  Biff8Book("", Rec(0x0203, cell(3, 0) + F64(1)) + Rec(0x0203, cell(1, 0) + F64(2))));
    EXPECT_EQ(ModelRows(dir.File("order.xls"), 0), "1: 0=double 2, \n3: 0=double 1, \n");
    WriteCompound(dir.File("shared.xls"), "Workbook",
                  Biff8Book("", Rec(0x0203, cell(0, 0) + F64(9)) +
                                    Rec(0x04BC, U16(1) + U16(1) + U8(1) + U8(1) + U16(0) + U16(5) + U8(0x2C) +
                                                    U16(0xFFFF) + U16(0xC0FF))));
    for (const auto check : {TSpreadSheetFile::TRowsCheck::Ahead, TSpreadSheetFile::TRowsCheck::AsRead}) {
        EXPECT_EQ(HandedRows(dir.File("order.xls"), 0, nullptr, check), "no rows");
        EXPECT_EQ(HandedRows(dir.File("shared.xls"), 0, nullptr, check), "no rows");
    }

    // Checked as read, two cells at one address are found by the last NextRow, after the
    // rows before them went; checked first, before any row.
    WriteCompound(dir.File("twice.xls"), "Workbook",
                  Biff8Book("", Rec(0x0203, cell(0, 0) + F64(1)) + Rec(0x0203, cell(1, 0) + F64(2)) +
                                    Rec(0x0203, cell(1, 0) + F64(3))));
    TMSExcel asRead;
    ASSERT_TRUE(asRead.OpenRows(QString::fromStdString(dir.File("twice.xls")), 0, TSpreadSheetFile::TRowsCheck::AsRead));
    EXPECT_TRUE(asRead.RowsCheckedAsRead());
    ASSERT_TRUE(asRead.NextRow());
    EXPECT_EQ(asRead.RowIndex(), 0);
    std::string late;
    try {
        while (asRead.NextRow()) {
        }
    } catch (const std::exception& e) {
        late = e.what();
    }
    EXPECT_NE(late.find("two cells lie at row 2, column 1 of sheet 1"), std::string::npos) << late;
    TMSExcel ahead;
    std::string early;
    try {
        ahead.OpenRows(QString::fromStdString(dir.File("twice.xls")), 0);
    } catch (const std::exception& e) {
        early = e.what();
    }
    EXPECT_EQ(early, late);
}

// ----------------------------------------------------------------------------- Lotus family

TEST(LotusReaders, CellsOfLotusAndQuattro) {
    kvtest::TempDir dir;
    auto pos = [](unsigned col, unsigned row) { return U8(0xFF) + U16(col) + U16(row); };
    const std::string wk1 = Rec(0x0000, U16(0x0404)) + Rec(0x0006, U16(0) + U16(0) + U16(3) + U16(9)) +
                            Rec(0x000D, pos(0, 0) + U8(0xFF) + U8(0xFF)) + Rec(0x000E, pos(1, 0) + F64(2.25)) +
                            Rec(0x000F, pos(2, 0) + "'ABCD" + std::string(1, '\0')) +
                            Rec(0x000F, pos(0, 1) + "\"caf\xC3\xA9" + std::string(1, '\0')) +
                            Rec(0x000F, pos(1, 1) + "^caf\xE9" + std::string(1, '\0')) +
                            Rec(0x000F, pos(2, 1) + "'" + std::string(1, '\0')) + Rec(0x000C, pos(3, 9)) +
                            Rec(0x0001, "");
    kvtest::WriteAll(dir.File("a.wk1"), wk1);
    TLotus123 l;
    ASSERT_EQ(ErrorOf(l, dir.File("a.wk1")), "");
    EXPECT_EQ(l.Version, TWKSVersion::wvWKS1);
    EXPECT_EQ(At(l, 0, 0, 0).toLongLong(), -1);
    EXPECT_EQ(At(l, 0, 0, 1).toDouble(), 2.25);
    EXPECT_EQ(At(l, 0, 0, 2), QVariant(QStringLiteral("ABCD")));
    // Labels beyond ASCII are bytes of a page the file does not name, UTF-8 or not: a
    // binary column takes them, a text column reads them in its connection's page (the
    // bytes of "café" in UTF-8 are "cafÃ©" in 1252). A label of no text is '' apart from a
    // blank cell.
    EXPECT_EQ(At(l, 0, 1, 0), QVariant(QByteArray("caf\xC3\xA9")));
    EXPECT_EQ(At(l, 0, 1, 1), QVariant(QByteArray("caf\xE9")));
    EXPECT_TRUE(IsImportEmptyText(At(l, 0, 1, 2)));
    EXPECT_EQ(l.Sheets.Sheet(0).Cells.Row(1)->Cols.CellAt(0)->Alignment, TAlignment::taRightJustify);
    EXPECT_EQ(l.Sheets.Sheet(0).Cells.Row(1)->Cols.CellAt(1)->Alignment, TAlignment::taCenter);
    // A blank cell stores no value, but a row of them within the range is a row (of NULLs).
    EXPECT_EQ(l.Sheets.Sheet(0).Cells.RowCount, 10);
    EXPECT_FALSE(At(l, 0, 9, 3).isValid());
    EXPECT_TRUE(l.Sheets.Sheet(0).Cells.Row(9)->Blank);

    const std::string wq1 = Rec(0x0000, U16(0x5120)) + Rec(0x000D, U8(0) + U16(1) + U8(0x2C) + U8(0x01) + U16(7)) +
                            Rec(0x000F, U8(0) + U16(0) + U16(0) + "'" + U8(3) + "abc") +
                            Rec(0x000F, U8(0) + U16(1) + U16(0) + "'" + U8(0)) +
                            Rec(0x000F, U8(0) + U16(2) + U16(0) + "'" + U8(4) + "a" + U8(0) + "\xFF" + U8(1)) + Rec(0x0001, "");
    kvtest::WriteAll(dir.File("a.wq1"), wq1);
    TQuattroPro q;
    ASSERT_EQ(ErrorOf(q, dir.File("a.wq1")), "");
    EXPECT_EQ(q.Version, TWQVersion::qvWQ1);
    EXPECT_EQ(At(q, 0, 300, 1).toLongLong(), 7);
    EXPECT_EQ(At(q, 0, 0, 0), QVariant(QStringLiteral("abc")));
    EXPECT_TRUE(IsImportEmptyText(At(q, 0, 0, 1)));
    EXPECT_EQ(At(q, 0, 0, 2), QVariant(QByteArray("a\0\xFF\x01", 4)));  // a length holds any bytes

    struct Case {
        const char* what;
        bool quattro;
        std::string bytes;
        const char* error;
    };
    const std::vector<Case> cases{
        {"Lotus BOF 0x0500", false, Rec(0x0000, U16(0x0500)) + Rec(0x0001, ""), "File is not a Lotus 1-2-3 file"},
        {"Quattro BOF of Lotus", true, wk1, "File is not a QuattroPro file"},
        {"text file", false, "a;b\r\n", "File is not a Lotus 1-2-3 file"},
        {"label of 6 bytes", false, Rec(0x0000, U16(0x0404)) + Rec(0x000F, pos(0, 0) + "'") + Rec(0x0001, ""), "a label record of 6 bytes"},
        {"column 300", true, Rec(0x0000, U16(0x5120)) + Rec(0x000E, U8(0) + U16(300) + U16(0) + F64(1)) + Rec(0x0001, ""), "beyond column 255"},
        {"number cut short", false, Rec(0x0000, U16(0x0404)) + Rec(0x000E, pos(0, 0) + "abc") + Rec(0x0001, ""), "is 8 bytes long, where its fields take 13"},
        // A length that reaches into the next record's header, and what a record header read
        // among other bytes looks like.
        {"blank of 9 bytes", false, Rec(0x0000, U16(0x0404)) + Rec(0x000C, pos(0, 0) + "abcd") + Rec(0x0001, ""), "is 9 bytes long, where its fields take 5"},
        {"RANGE of 12 bytes", true, Rec(0x0000, U16(0x5120)) + Rec(0x0006, std::string(8, '\0') + "abcd") + Rec(0x0001, ""), "is 12 bytes long, where its fields take 8"},
        {"type 0x3A41", false, Rec(0x0000, U16(0x0404)) + Rec(0x3A41, "xy") + Rec(0x0001, ""), "a record of type 0x3A41 at 6"},
        {"label running on into the next record", false, Rec(0x0000, U16(0x0404)) + Rec(0x000F, pos(0, 0) + "'ab" + U8(0) + Rec(0x000D, pos(0, 1) + U16(7))) + Rec(0x0001, ""), "does not end with its zero byte"},
        {"label without its zero byte", false, Rec(0x0000, U16(0x0404)) + Rec(0x000F, pos(0, 0) + "'abcd") + Rec(0x0001, ""), "does not end with its zero byte"},
        {"label longer than its record", true, Rec(0x0000, U16(0x5120)) + Rec(0x000F, U8(0) + U16(0) + U16(0) + "'" + U8(9) + "abc") + Rec(0x0001, ""), "a label of 9 characters in a record that holds 3"},
        {"no EOF", false, wk1.substr(0, wk1.size() - 4), "ends before its EOF record"},
        {"cut inside a record", true, wq1.substr(0, 24), "runs past the end"},
        {"size 0xFFFF", false, Rec(0x0000, U16(0x0404)) + U16(0x000E) + U16(0xFFFF) + "abc", "runs past the end"},
        // A row or column changed to another cell's would replace that cell.
        {"two cells at one address", false, Rec(0x0000, U16(0x0404)) + Rec(0x000E, pos(1, 4) + F64(1)) + Rec(0x000D, pos(0, 5) + U16(2)) +
                                                Rec(0x000F, pos(1, 4) + "'ab" + U8(0)) + Rec(0x0001, ""),
         "two cells lie at row 5, column 2"},
    };
    for (const Case& c : cases) {
        kvtest::WriteAll(dir.File("case"), c.bytes);
        TLotus123 lr;
        TQuattroPro qr;
        const std::string e = c.quattro ? ErrorOf(qr, dir.File("case")) : ErrorOf(lr, dir.File("case"));
        EXPECT_NE(e.find(c.error), std::string::npos) << c.what << ": " << e;
    }

    // 4 KiB of random bytes written over a sheet of 2,000 rows, at many places: each copy is
    // refused as damaged, never read as some of its rows.
    for (const bool quattro : {false, true}) {
        const std::string good = LotusSheet(quattro, 2000);
        kvtest::WriteAll(dir.File("good"), good);
        TLotus123 lr;
        TQuattroPro qr;
        TSpreadSheetFile& reader = quattro ? static_cast<TSpreadSheetFile&>(qr) : lr;
        ASSERT_EQ(ErrorOf(reader, dir.File("good")), "");
        ASSERT_EQ(reader.Sheets.Sheet(0).Cells.RowCount, 2000);
        for (unsigned seed = 1; seed <= 60; ++seed) {
            std::mt19937 random(seed);
            std::string damaged = good;
            const size_t at = 64 + (seed * 1021) % (good.size() - 4096 - 64);
            for (size_t i = 0; i < 4096; ++i) damaged[at + i] = static_cast<char>(random() & 0xFF);
            kvtest::WriteAll(dir.File("damaged"), damaged);
            const std::string e = ErrorOf(reader, dir.File("damaged"));
            EXPECT_NE(e.find(" is damaged: "), std::string::npos) << (quattro ? "wq1" : "wk1") << " at " << at << ": " << e;
        }
    }
}

// ----------------------------------------------------------------------------- dBase

TEST(DBaseReader, TableOfTheDebianWriter) {
    const std::string file = WriterFiles::Get().Path("people.dbf");
    const std::string bytes = kvtest::ReadAll(file);
    ASSERT_GT(bytes.size(), 32u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[29]), 0x03);  // code page 1252
    TDBF r;
    ASSERT_EQ(ErrorOf(r, file), "");
    EXPECT_EQ(r.NameKind, TZqIColumnNameKind::nkFieldName);
    EXPECT_EQ(r.CodePage(), 1252);
    ASSERT_EQ(r.FieldCount(), 6);
    EXPECT_EQ(r.Fields()[1].Name, "BIG");
    EXPECT_EQ(r.Fields()[1].Length, 18);
    EXPECT_EQ(r.Sheets.Sheet(0).Cells.RowCount, 2);  // the deleted record is dropped
    EXPECT_EQ(At(r, 0, 0, 0), QVariant(QStringLiteral("café")));
    EXPECT_EQ(At(r, 0, 0, 1), QVariant(qlonglong(12345678901234)));
    EXPECT_EQ(At(r, 0, 0, 2), QVariant(qlonglong(42)));
    EXPECT_EQ(At(r, 0, 0, 3).toDouble(), 12.5);
    EXPECT_EQ(At(r, 0, 0, 4), QVariant(QDate(2003, 12, 31)));
    EXPECT_EQ(At(r, 0, 0, 5), QVariant(true));
    EXPECT_EQ(At(r, 0, 1, 0), QVariant(QStringLiteral("Zoë")));
    EXPECT_EQ(At(r, 0, 1, 1), QVariant(qlonglong(-7)));
    EXPECT_FALSE(At(r, 0, 1, 4).isValid());  // no date
    EXPECT_EQ(At(r, 0, 1, 5), QVariant(false));
}

// Memo text from the file beside the table, in each layout; a block outside the memo
// file is damage, not a read past it.
TEST(DBaseReader, MemoFiles) {
    kvtest::TempDir dir;
    const std::string table = Dbf({{"K", 'N', 2, 0}, {"M", 'M', 10, 0}},
                                  {" 1         1", " 2         3", " 3          ", " 4         0", " 5         2"}, {}, 0, 0);
    const auto block = [](std::string b) {
        b.resize(512, '\0');
        return b;
    };
    const std::string text3 = block(U32(5)) + block("caf\xC3\xA9\x1A\x1A") + block("second\x1A") + block("x\x1A\x1A") +
                              block("");
    const std::string head4 = U32(5) + std::string(16, '\0') + U16(512);
    const auto block4 = [&](const std::string& t) { return block("\xFF\xFF\x08" + U8(0) + U32(static_cast<std::uint32_t>(t.size() + 8)) + t); };
    const std::string text4 = block(head4) + block4("caf\xC3\xA9") + block4("second") + block4(" x \r\n") + block("");
    // FoxPro: big-endian, blocks of 64 bytes here.
    const auto be32 = [](std::uint32_t v) { return U8(v >> 24) + U8(v >> 16) + U8(v >> 8) + U8(v); };
    const auto block64 = [](std::string b) {
        b.resize(64, '\0');
        return b;
    };
    const auto fox = [&](const std::string& t) { return block64(be32(1) + be32(static_cast<std::uint32_t>(t.size())) + t); };
    const std::string foxText = block64(be32(4) + U16(0) + U8(0) + U8(64)) + fox("caf\xC3\xA9") + fox("second") + fox(" x \r\n");
    struct Case {
        const char* ext;
        std::string memo;
        QVariant third;  // block 3
    };
    const std::vector<Case> cases{{"dbt", text3, "x"}, {"DBT", text4, " x \r\n"}, {"fpt", foxText, " x \r\n"}};
    TDBF r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string base = dir.File(std::string("m_") + c.ext);
        kvtest::WriteAll(base + ".dbf", table);
        kvtest::WriteAll(base + "." + c.ext, c.memo);
        ASSERT_EQ(ErrorOf(r, base + ".dbf"), "");
        const std::vector<QVariant> expected{QStringLiteral("café"), c.third, QVariant(), QVariant(), QStringLiteral("second")};
        for (int row = 0; row < 5; ++row)
            EXPECT_EQ(At(r, 0, row, 1), expected[static_cast<size_t>(row)]) << row << " " << At(r, 0, row, 1).toString().toStdString();

        // A reference past the memo file, or a block whose length runs past it.
        std::string far = table;
        far.replace(far.find("         3"), 10, "      9999");
        kvtest::WriteAll(base + ".dbf", far);
        EXPECT_NE(ErrorOf(r, base + ".dbf").find("memo block 9999 lies beyond the memo file"), std::string::npos);
        // A block number that is none is no empty memo.
        for (const char* number : {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "        -1"}) {
            std::string garbled = table;
            garbled.replace(garbled.find("         3"), 10, number);
            kvtest::WriteAll(base + ".dbf", garbled);
            EXPECT_NE(ErrorOf(r, base + ".dbf").find("memo field M holds bytes that are no block number"), std::string::npos);
        }
        if (std::string(c.ext) != "dbt") {
            std::string longBlock = c.memo;
            const size_t at = std::string(c.ext) == "fpt" ? 64 * 2 + 4 : 512 * 2 + 4;
            longBlock.replace(at, 4, std::string(4, '\x7F'));
            kvtest::WriteAll(base + ".dbf", table);
            kvtest::WriteAll(base + "." + c.ext, longBlock);
            EXPECT_NE(ErrorOf(r, base + ".dbf").find("past the end of the memo file"), std::string::npos);
        }
        const bool fox = std::string(c.ext) == "fpt";
        const size_t blockSize = fox ? 64 : 512;
        // Bytes inserted (or duplicated) in the memo file would shift every memo after
        // them: the file is longer than its header's next free block says.
        for (const std::string& added : {std::string(32, '\0'), c.memo.substr(blockSize + 2, 64)}) {
            std::string shifted = c.memo;
            shifted.insert(blockSize + 2, added);
            kvtest::WriteAll(base + ".dbf", table);
            kvtest::WriteAll(base + "." + c.ext, shifted);
            EXPECT_NE(ErrorOf(r, base + ".dbf").find("is damaged: it is " + std::to_string(shifted.size()) +
                                                      " bytes long, where its header's next free block ends it at " +
                                                      std::to_string(c.memo.size())),
                      std::string::npos)
                << ErrorOf(r, base + ".dbf");
        }
        // A memo's block zeroed: a dBase memo would run on into the next one, a FoxPro
        // text memo would read as empty.
        {
            std::string zeroed = c.memo;
            zeroed.replace(blockSize, blockSize, std::string(blockSize, '\0'));
            kvtest::WriteAll(base + ".dbf", table);
            kvtest::WriteAll(base + "." + c.ext, zeroed);
            EXPECT_NE(ErrorOf(r, base + ".dbf").find(fox ? "field M: memo block 1 is no text block (type 0)"
                                                          : "field M: memo block 1 runs past the start of memo block 2"),
                      std::string::npos)
                << ErrorOf(r, base + ".dbf");
        }
        // 32 bytes deleted inside a memo's block move every memo after them off its block:
        // the dBase memo file is shorter than its header's next free block says and ends in
        // no memo; a FoxPro memo after them is no text block. A memo file cut short is
        // shorter than its header says, or its last memo runs past its end.
        {
            std::string deleted = c.memo;
            deleted.erase(blockSize + 16, 32);
            const std::string cut = c.memo.substr(0, blockSize * 3 + 1);
            const auto shorter = [&](const std::string& memo) {
                return "is damaged: it is " + std::to_string(memo.size()) + " bytes long, short of the " +
                       std::to_string(c.memo.size()) + " its header's next free block says";
            };
            for (const auto& [memo, error] : {std::pair{deleted, fox ? std::string("field M: memo block 3 is no text block (type 0)") : shorter(deleted)},
                                              std::pair{cut, fox ? std::string("field M: memo block 3 lies beyond the memo file") : shorter(cut)}}) {
                kvtest::WriteAll(base + ".dbf", table);
                kvtest::WriteAll(base + "." + c.ext, memo);
                EXPECT_NE(ErrorOf(r, base + ".dbf").find(error), std::string::npos) << error << "\n" << ErrorOf(r, base + ".dbf");
            }
        }
        if (std::string(c.ext) != "fpt") {
            // A block length dBase cannot have would move every memo.
            std::string oddBlocks = c.memo;
            oddBlocks.replace(20, 2, U16(513));
            kvtest::WriteAll(base + ".dbf", table);
            kvtest::WriteAll(base + "." + c.ext, oddBlocks);
            EXPECT_NE(ErrorOf(r, base + ".dbf").find("is damaged: a block length of 513, not a multiple of 512"), std::string::npos);
        }
        QFile::remove(QString::fromStdString(base + "." + c.ext));
    }
    // Without a memo file the block references are no text: the table is refused.
    kvtest::WriteAll(dir.File("alone.dbf"), table);
    EXPECT_EQ(ErrorOf(r, dir.File("alone.dbf")),
              "The memo file " + dir.File("alone.dbt") + " of the table " + dir.File("alone.dbf") + " is missing");
}

// python3-dbf ends the memo file right after an empty last memo's end mark.
TEST(DBaseReader, EmptyLastMemoOfTheDebianWriter) {
    const std::string file = WriterFiles::Get().Path("notes.dbf");
    const std::string memo = kvtest::ReadAll(WriterFiles::Get().Path("notes.dbt"));
    ASSERT_EQ(memo.size(), 3 * 512u + 2);  // block 3 is its end mark alone
    TDBF r;
    ASSERT_EQ(ErrorOf(r, file), "");
    ASSERT_EQ(r.Sheets.Sheet(0).Cells.RowCount, 3);
    const std::vector<QVariant> notes{QStringLiteral("first memo"), QStringLiteral("second, été"), QStringLiteral("")};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(At(r, 0, row, 0), QVariant(qlonglong(row + 1)));
        EXPECT_EQ(At(r, 0, row, 1), notes[static_cast<size_t>(row)]) << row;
    }
}

// Writers that end the memo file right after its last memo, inside the last block its
// header counts (python3-dbf, LibreOffice): sound, where the same file that lost its last
// bytes is not. A dBase IV table's memos open with their heads: a block without one has
// lost bytes before it, and only its row is refused.
TEST(DBaseReader, MemoFilesEndedAfterTheirLastMemo) {
    kvtest::TempDir dir;
    const std::string table = Dbf({{"K", 'N', 2, 0}, {"M", 'M', 10, 0}}, {" 1         1", " 2         2"});
    const auto block = [](std::string b) {
        b.resize(512, '\0');
        return b;
    };
    const std::string longText(600, 'y');
    const std::string dbase3 = block(U32(4)) + block("first\x1A\x1A") + longText + "\x1A\x1A";
    const auto headed = [](const std::string& t) { return "\xFF\xFF\x08" + U8(0) + U32(static_cast<std::uint32_t>(t.size() + 8)) + t; };
    const std::string dbase4 = block(U32(4) + std::string(16, '\0') + U16(512)) + block(headed("first")) + headed(longText);
    struct Case {
        const char* what;
        std::string memo;
        const char* error;  // "" when it reads
    };
    const std::vector<Case> cases{
        {"dBase III ended after its end mark", dbase3, ""},
        {"dBase IV ended after its last memo", dbase4, ""},
        {"dBase III without its last end mark", dbase3.substr(0, dbase3.size() - 2), "is damaged: it is 1624 bytes long, short of the 2048"},
        {"dBase IV cut in its last memo", dbase4.substr(0, dbase4.size() - 2), "is damaged: it is 1630 bytes long, short of the 2048"},
        {"dBase IV cut in its last block's head", dbase4.substr(0, 1024 + 4), "is damaged: it is 1028 bytes long, short of the 2048"},
    };
    TDBF r;
    for (const Case& c : cases) {
        kvtest::WriteAll(dir.File("t.dbf"), table);
        kvtest::WriteAll(dir.File("t.dbt"), c.memo);
        const std::string e = ErrorOf(r, dir.File("t.dbf"));
        if (*c.error) {
            EXPECT_NE(e.find(c.error), std::string::npos) << c.what << ": " << e;
            continue;
        }
        EXPECT_EQ(e, "") << c.what;
        EXPECT_EQ(At(r, 0, 0, 1), QVariant(QStringLiteral("first"))) << c.what;
        EXPECT_EQ(At(r, 0, 1, 1), QVariant(QString::fromStdString(longText))) << c.what;
    }

    // A dBase IV table: its memo blocks open with a head. One whose head is gone (bytes
    // deleted before it) is refused with its row; the table's other rows read.
    std::string table4 = Dbf({{"K", 'N', 2, 0}, {"M", 'M', 10, 0}}, {" 1         1", " 2         2", " 3         3"});
    table4[0] = '\x8B';
    const std::string memo4 = block(U32(4) + std::string(16, '\0') + U16(512)) + block(headed("first")) + block(headed("second")) +
                              block(headed("third"));
    std::string headless = memo4;
    headless.replace(1024, 8, "second\x1A\x1A");
    kvtest::WriteAll(dir.File("t4.dbf"), table4);
    kvtest::WriteAll(dir.File("t4.dbt"), memo4);
    EXPECT_EQ(ErrorOf(r, dir.File("t4.dbf")), "");
    EXPECT_EQ(At(r, 0, 2, 1), QVariant(QStringLiteral("third")));
    kvtest::WriteAll(dir.File("t4.dbt"), headless);
    EXPECT_NE(ErrorOf(r, dir.File("t4.dbf")).find("field M: memo block 2 does not begin with the head a dBase IV memo has"),
              std::string::npos)
        << ErrorOf(r, dir.File("t4.dbf"));
    TDBFTable t;
    t.Open(QString::fromStdString(dir.File("t4.dbf")));
    for (size_t k = 0; k < 3; ++k)
        if (t.Read(k)) t.CheckMemos();
    ASSERT_TRUE(t.Read(0));
    EXPECT_EQ(t.Value(1), QVariant(QStringLiteral("first")));
    ASSERT_TRUE(t.Read(1));
    EXPECT_THROW(t.Value(1), std::exception);
    ASSERT_TRUE(t.Read(2));
    EXPECT_EQ(t.Value(1), QVariant(QStringLiteral("third")));
}

// Visual FoxPro's binary fields (I: 4-byte integer, Y: currency in ten-thousandths, B:
// double) and its nullable fields read as dbfread reads them, NULL where _NullFlags says.
TEST(DBaseReader, VisualFoxProTableOfTheDebianWriter) {
    const std::string file = WriterFiles::Get().Path("fox.dbf");
    std::string expected;
    ASSERT_EQ(kvtest::Run("/usr/bin/python3 " + std::string(KV_SOURCE_DIR) + "/tests/fixtures/import/read_dbf.py " + file, &expected), 0)
        << expected;
    TDBF r;
    ASSERT_EQ(ErrorOf(r, file), "");
    ASSERT_EQ(r.FieldCount(), 8);  // _NullFlags is no column
    EXPECT_EQ(r.Fields()[7].Name, "RATIO");
    const QStringList lines = QString::fromStdString(expected).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    ASSERT_EQ(r.Sheets.Sheet(0).Cells.RowCount, 4);
    for (int row = 0; row < 4; ++row) {
        const QStringList cells = lines[row].split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), 8) << lines[row].toStdString();
        for (int col = 0; col < 8; ++col) {
            const QVariant v = At(r, 0, row, col);
            const QString kind = cells[col].left(1), text = cells[col].mid(2);
            const std::string where = std::to_string(row) + "," + std::to_string(col) + " " + cells[col].toStdString() + " vs " +
                                      (v.isValid() ? v.typeName() : "none") + " " + v.toString().toStdString();
            const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
            if (kind == "n") EXPECT_FALSE(v.isValid()) << where;
            else if (kind == "i") EXPECT_EQ(v, QVariant(text.toLongLong())) << where;
            else if (kind == "d") EXPECT_TRUE(v.typeId() == QMetaType::Double && same(v.toDouble(), std::strtod(text.toLatin1().constData(), nullptr))) << where;
            else if (kind == "y")
                EXPECT_TRUE(v.typeId() == QMetaType::QString ? v.toString() == text
                                                              : v.toDouble() == std::strtod(text.toLatin1().constData(), nullptr))
                    << where;
            else EXPECT_EQ(v.toString(), text) << where;
        }
    }
}

TEST(DBaseReader, ValuesAndDamagedTables) {
    kvtest::TempDir dir;
    const std::vector<DbfField> fields{{"D", 'D', 8, 0}, {"L", 'L', 1, 0}, {"N2", 'N', 7, 2}, {"N0", 'N', 4, 0}, {"M", 'M', 10, 0}};
    // Records after a longer header (FoxPro): they start at the header length.
    kvtest::WriteAll(dir.File("v.dbf"), Dbf(fields, {"20031231T  12.50             ", "        Y1.5x  ab", "20030231?abc    -12", "xxxx1231f"},
                                            {false, true}, 263));
    TDBF r;
    ASSERT_EQ(ErrorOf(r, dir.File("v.dbf")), "");
    ASSERT_EQ(r.FieldCount(), 5);
    struct Case {
        int row, col;
        QVariant value;
    };
    const std::vector<Case> cases{
        {0, 0, QDate(2003, 12, 31)}, {0, 1, true},        {0, 2, 12.5},     {0, 3, QVariant()}, {0, 4, QVariant()},
        {1, 0, QVariant()},          {1, 1, QVariant()},  {1, 2, 0.0},      {1, 3, qlonglong(-12)},
        {2, 0, QVariant()},          {2, 1, false},
    };
    for (const Case& c : cases) EXPECT_EQ(At(r, 0, c.row, c.col), c.value) << c.row << "," << c.col;

    kvtest::WriteAll(dir.File("y.dbf"), Dbf({{"L", 'L', 1, 0}}, {"Y", "n", "T", " "}));
    ASSERT_EQ(ErrorOf(r, dir.File("y.dbf")), "");
    EXPECT_EQ(At(r, 0, 0, 0), QVariant(true));
    EXPECT_EQ(At(r, 0, 1, 0), QVariant(false));
    EXPECT_EQ(At(r, 0, 2, 0), QVariant(true));
    EXPECT_FALSE(At(r, 0, 3, 0).isValid());

    // Numbers as dBase reads them: a leading sign, an exponent, what follows the number
    // left out; past a double's (or 64 bits') digits, the number's own text.
    const auto pad = [](std::string v, size_t width) { return v.resize(width, ' '), v; };
    const std::vector<std::pair<std::string, std::string>> numbers{
        {"+12.5", "+7"}, {"-0.25", "-12x"}, {"1.5e3", "99999999999999999999"},
        {"12345678901234567.5", "-9223372036854775808"}, {"+0001234567890123456.5", "+"},
        {"************************", "**********************"}};
    std::vector<std::string> records;
    for (const auto& [a, w] : numbers) records.push_back(pad(a, 24) + pad(w, 22));
    kvtest::WriteAll(dir.File("n.dbf"), Dbf({{"A", 'N', 24, 2}, {"W", 'N', 22, 0}}, records));
    ASSERT_EQ(ErrorOf(r, dir.File("n.dbf")), "");
    const std::vector<Case> numberCases{
        {0, 0, 12.5},      {0, 1, qlonglong(7)},
        {1, 0, -0.25},     {1, 1, qlonglong(-12)},
        {2, 0, 1500.0},    {2, 1, QStringLiteral("99999999999999999999")},
        {3, 0, QStringLiteral("12345678901234567.5")}, {3, 1, std::numeric_limits<qlonglong>::min()},
        {4, 0, QStringLiteral("0001234567890123456.5")}, {4, 1, qlonglong(0)},
        {5, 0, QVariant()},  {5, 1, QVariant()},  // overflowed: no value, never 0
    };
    for (const Case& c : numberCases) EXPECT_EQ(At(r, 0, c.row, c.col), c.value) << c.row << "," << c.col;
    // Declared without decimals, a number keeps the digits written after its point.
    kvtest::WriteAll(dir.File("n0.dbf"), Dbf({{"A", 'N', 10, 0}}, {"-352334.47", "        12"}));
    ASSERT_EQ(ErrorOf(r, dir.File("n0.dbf")), "");
    EXPECT_EQ(At(r, 0, 0, 0), QVariant(-352334.47));
    EXPECT_EQ(At(r, 0, 1, 0), QVariant(qlonglong(12)));

    const std::string good = Dbf({{"NAME", 'C', 5, 0}}, {"ab", "cd"});
    std::string hugeHeader = good;
    hugeHeader[8] = '\xFF';
    hugeHeader[9] = '\xFF';
    std::string manyFields = Dbf(std::vector<DbfField>(257, DbfField{"F", 'C', 1, 0}), {});
    std::string wideField = good;
    wideField[10] = 3;  // record length 3, the field needs 6
    std::string moreRecords = good;
    moreRecords[4] = 3;
    // The header length 32 short of the descriptors: the records would start inside them.
    std::string shortHeader = Dbf({{"ID", 'N', 4, 0}, {"NAME", 'C', 5, 0}}, {"   1ab", "   2cd"});
    shortHeader[8] = static_cast<char>(static_cast<unsigned char>(shortHeader[8]) - 32);
    std::string unknownType = Dbf({{"ID", 'N', 4, 0}, {"WHEN", '@', 8, 0}}, {"   1abcdefgh"});
    std::string countShort = good;
    countShort[4] = 1;  // the second record would be lost
    std::string noMark = good;
    noMark[good.size() - 1 - 6] = 'X';  // the second record's deletion mark
    std::string gap = Dbf({{"ID", 'N', 4, 0}, {"NAME", 'C', 5, 0}}, {"   1ab"});
    gap[32 + 11] = '\0';  // the first descriptor emptied: NAME would move to offset 1
    std::string shortField = good;
    shortField[32 + 16] = 4;  // NAME 4 bytes of a 6-byte record
    std::string wideInteger = Dbf({{"ID", 'I', 5, 0}}, {"abcde"});
    wideInteger[0] = 0x30;  // Visual FoxPro
    // A type or length changed to one the other cannot have: C(5) as D, L(1) as N(1,1).
    std::string textAsDate = good;
    textAsDate[32 + 11] = 'D';
    std::string decimalsAsWide = Dbf({{"F", 'N', 1, 0}}, {"1"});
    decimalsAsWide[32 + 17] = 1;
    std::string memoAsLogical = Dbf({{"M", 'M', 10, 0}}, {"         1"});
    memoAsLogical[32 + 16] = 1;
    memoAsLogical[10] = 2;
    std::string noName = Dbf({{"ID", 'N', 4, 0}, {"NAME", 'C', 5, 0}}, {"   1ab"});
    std::fill_n(noName.begin() + 64, 11, '\0');  // the second descriptor's name zeroed
    std::string noNameFox = noName;
    noNameFox[0] = 0x30;  // Visual FoxPro
    struct Bad {
        const char* what;
        std::string bytes;
        const char* error;
    };
    const std::vector<Bad> bad{
        {"header length 0xFFFF", hugeHeader, "header length of 65535"},
        {"257 fields", manyFields, "257 field descriptors"},
        {"field past the record", wideField, "field NAME ends at byte 6 of a 3-byte record"},
        {"more records than the file", moreRecords, "3 records of 6 bytes do not fit"},
        {"cut in the header", good.substr(0, 20), "shorter than a dBase header"},
        {"cut in a record", good.substr(0, good.size() - 4), "do not fit"},
        {"header length 10", good.substr(0, 8) + U16(10) + good.substr(10), "header length of 10"},
        {"header length 32 short", shortHeader, "is damaged: the field descriptors do not end where the header length (65 bytes) says"},
        {"field of an unknown type", unknownType, "field WHEN is of type '@', which cannot be read"},
        {"integer of 5 bytes", wideInteger, "field ID of type I is 5 bytes long, not 4"},
        {"record count 1 short", countShort, "the file holds 7 bytes after the 1 records its header counts"},
        {"no deletion mark", noMark, "record 2 has no deletion mark (byte 0x58)"},
        {"empty descriptor among the fields", gap, "an empty field descriptor stands before descriptor 2"},
        {"fields short of the record", shortField, "the fields take 5 bytes of a 6-byte record"},
        {"text as a date", textAsDate, "field NAME of type 'D' is 5 bytes long, not 8"},
        {"as many decimals as digits", decimalsAsWide, "field F of 1 digits declares 1 decimals"},
        {"memo of 1 byte", memoAsLogical, "memo field M is 1 bytes long, not 10 (or 4)"},
        {"a field name zeroed", noName, "field descriptor 2 has no name"},
        {"a Visual FoxPro field name zeroed", noNameFox, "field descriptor 2 has no name"},
    };
    for (const Bad& b : bad) {
        kvtest::WriteAll(dir.File("bad.dbf"), b.bytes);
        const std::string e = ErrorOf(r, dir.File("bad.dbf"));
        EXPECT_NE(e.find(b.error), std::string::npos) << b.what << ": " << e;
    }
}

}  // namespace
