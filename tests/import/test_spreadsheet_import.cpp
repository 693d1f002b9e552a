// Importing Excel, Lotus 1-2-3, Quattro Pro and dBase files into server tables: the
// rows and sheets chosen, column sources, the wizard's preview and structure guess,
// files that fail the run, and tables exported by the export writers read back.
#include <gtest/gtest.h>

#include <random>

#include <QFileInfo>

#include "client/MemoryDataset.h"
#include "export/ExportToDBF.h"
#include "export/ExportWriters.h"
// The export and import option sets share two names; this program drives both engines.
#define soShowMessage soImportShowMessage
#define soWaitCursor soImportWaitCursor
#include "import/ExcelReader.h"
#include "platform/UserPrompts.h"
#include "import/ImportFromSpreadsheet.h"
#include "import/ImporterRegistry.h"
#include "import/gui/ImportWizardPages.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/export/BooleanDbf.h"
#undef soShowMessage
#undef soWaitCursor
#include "tests/import/SheetFixtures.h"
#include "tests/support/CutProxy.h"

namespace {

using namespace kvsheet;

const char* kDb = "kvt_import_sheets";

class SpreadsheetImport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const kvtest::ServerAddress a = kvtest::MainServer();
        kvtest::ClientSql(a, std::string("drop database if exists ") + kDb + "; create database " + kDb +
                                 " character set utf8mb4;");
    }
    void SetUp() override { addr_ = kvtest::MainServer(); }
    std::string Sql(const std::string& sql) { return kvtest::ClientSql(addr_, sql, kDb); }
    // A fresh table and an importer of type over it, on a connection of the dataset's own
    // as the table window has it, or on the server's shared one; codePage: the connection's.
    std::unique_ptr<TZqImportBaseComponent> Importer(TTableTypeImport type, const std::string& table,
                                                     const std::string& columns, const std::string& file,
                                                     bool shared = false, int codePage = 0) {
        Sql("drop table if exists " + table + "; create table " + table + "(" + columns + ")");
        target_ = std::make_unique<kvimport::Target>(addr_, kDb, codePage);
        target_->ds.SetShareConnection(shared);
        target_->OpenTable(table);
        return ImporterOver(*target_, type, file);
    }
    // An importer of type reading file into the table target has open.
    static std::unique_ptr<TZqImportBaseComponent> ImporterOver(kvimport::Target& target, TTableTypeImport type,
                                                                const std::string& file) {
        std::unique_ptr<TZqImportBaseComponent> r = CreateImporter(type);
        r->SetDataSet(&target.ds);
        r->SourceFileName = QString::fromStdString(file);
        r->AnimatedStatus = false;
        r->Options = 0;
        return r;
    }
    kvtest::ServerAddress addr_;
    kvtest::TempDir dir_;
    std::unique_ptr<kvimport::Target> target_;
};

TEST_F(SpreadsheetImport, ExcelRowsSheetsAndSources) {
    const std::string book = WriterFiles::Get().Path("book.xls");
    auto r = Importer(TTableTypeImport::teXLS, "t", "id int, name varchar(20), d date, note varchar(20), nothing varchar(5)", book);
    EXPECT_NE(dynamic_cast<TZqImportFromXLS*>(r.get()), nullptr);
    r->RowFirst = 2;
    r->RowLast = 3;
    r->Mappings = {"id=A", "name=B", "d=C", "note=A1", "nothing=Total"};
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(r->Statistic.TotalAdded, 2);
    EXPECT_EQ(Sql("select id, hex(name), name, d, note, ifnull(nothing, 'NULL') from t order by id"),
              "1\t636166C3A9\tcafé\t2003-01-31\tA1\tNULL\n"
              "2\tD09FD180D0B8D0B2D0B5D182\tПривет\t2004-02-29\tA1\tNULL\n");

    auto second = Importer(TTableTypeImport::teXLS, "k", "k int", book);
    static_cast<TZqImportFromCell*>(second.get())->SheetIndex = 1;
    second->RowFirst = 2;
    second->Mappings = {"k=a"};
    second->Execute();
    EXPECT_EQ(second->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(Sql("select k from k order by k"), "10\n20\n");

    // ASCII texts go on as the workbook's bytes; one too long for its column still takes
    // the dataset's path and is refused there, the others arrive whole.
    auto ascii = Importer(TTableTypeImport::teXLS, "a", "id int, name varchar(20)", book);
    ascii->RowFirst = 4;
    ascii->Mappings = {"id=A", "name=B"};
    ascii->Execute();
    EXPECT_EQ(ascii->Statistic.TotalAdded, 1);
    EXPECT_EQ(ascii->Statistic.TotalErrors, 1);
    EXPECT_EQ(Sql("select id, name, hex(name) from a order by id"), "3\tplain\t706C61696E\n");
}

TEST_F(SpreadsheetImport, DBaseFieldsBySourceName) {
    auto r = Importer(TTableTypeImport::teDBase, "p",
                      "name varchar(20), big bigint, price double, born date, ok tinyint, missing varchar(20)",
                      WriterFiles::Get().Path("people.dbf"));
    // Sources match field names without regard to case; a longer source is cut to 10.
    r->Mappings = {"name=name", "big=Big", "price=PRICE", "born=born", "ok=ok", "missing=BIGXXXXXXXXX"};
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(Sql("select name, big, price, ifnull(born,'NULL'), ok, ifnull(missing,'NULL') from p order by big desc"),
              "café\t12345678901234\t12.5\t2003-12-31\t1\tBIGXXXXXXXXX\n"
              "Zoë\t-7\t0.25\tNULL\t0\tBIGXXXXXXXXX\n");
}

// Numbers, dates and ASCII text go from the record into the batch as they stand: every
// column ends as the row-by-row run leaves it, whatever the field holds.
TEST_F(SpreadsheetImport, DBaseCellsTakenAsTheyStandMatchTheRowByRowRun) {
    const std::vector<DbfField> fields = {{"ID", 'N', 3, 0}, {"NUM", 'N', 20, 4}, {"WHOLE", 'N', 6, 0}, {"DAY", 'D', 8, 0},
                                          {"TXT", 'C', 8, 0}};
    const auto record = [](int id, const std::string& num, const std::string& whole, const std::string& day,
                           const std::string& txt) {
        const auto pad = [](std::string v, size_t n) {
            v.resize(n, ' ');
            return v;
        };
        std::string idText = std::to_string(id);
        return std::string(3 - idText.size(), ' ') + idText + pad(num, 20) + pad(whole, 6) + pad(day, 8) + pad(txt, 8);
    };
    const std::vector<std::string> records = {
        record(1, "             12.5000", "    42", "20031231", "plain"),
        record(2, "             -7.2500", "    -3", "        ", "  lead"),
        record(3, "              0.0000", "     0", "20230230", ""),
        record(4, "             -0.0000", "    -0", "00000000", "caf\xE9"),
        record(5, "  1234567890123.4567", "   007", "99991231", "a'b\\c"),
        record(6, "****************", "******", "0001010 ", "x"),
        record(7, "", "", "2003123x", "  "),
        record(8, "               007.5", "    +3", "20000229", "t\tab"),
        record(9, "                  1.", "    .5", "19000229", "z"),
        record(10, "      12.5x", "   1e3", "20240101", "end"),
    };
    const std::string file = dir_.File("cells.dbf");
    kvtest::WriteAll(file, Dbf(fields, records));
    const std::string columns = "id int primary key, a double, b decimal(24,4), c varchar(30), d int, e double, "
                                "f date, g datetime, h varchar(12), i decimal(10,1)";
    std::string tables[2];
    int errors[2] = {};
    for (int run = 0; run < 2; ++run) {
        auto r = Importer(TTableTypeImport::teDBase, "cells", columns, file);
        r->Mappings = {"id=ID", "a=NUM", "b=NUM", "c=NUM", "d=WHOLE", "e=WHOLE", "f=DAY", "g=DAY", "h=TXT", "i=WHOLE"};
        // A handler after each row makes the run go row by row.
        if (run == 1) r->OnAfterRecordEvent = [](TZqImportBaseComponent*, bool&) {};
        r->Execute();
        EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted) << run;
        errors[run] = r->Statistic.TotalErrors;
        tables[run] = Sql("select id, a, b, c, d, e, f, g, hex(h), i from cells order by id");
    }
    EXPECT_EQ(tables[0], tables[1]);
    EXPECT_EQ(errors[0], errors[1]);
    // Wide decimals keep every digit; the double keeps what a double holds.
    EXPECT_NE(tables[0].find("5\t1234567890123.4568\t1234567890123.4567\t1234567890123.4567\t"), std::string::npos) << tables[0];
}

// The Debian writer's table whose last memo is empty imports every row.
TEST_F(SpreadsheetImport, DBaseTableWithAnEmptyLastMemo) {
    auto r = Importer(TTableTypeImport::teDBase, "n", "k int, note text", WriterFiles::Get().Path("notes.dbf"));
    r->Mappings = {"k=k", "note=note"};
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(Sql("select k, ifnull(note, 'NULL') from n order by k"), "1\tfirst memo\n2\tsecond, été\n3\tNULL\n");
}

// A Visual FoxPro general or picture memo that names a block of no bytes holds the empty
// value ('' in a blob), apart from a memo that names no block (NULL).
TEST_F(SpreadsheetImport, VisualFoxProEmptyBinaryMemosAreEmpty) {
    std::string table = Dbf({{"ID", 'N', 2, 0}, {"G", 'G', 4, 0}, {"P", 'P', 4, 0}},
                            {" 1" + U32(1) + U32(1), " 2" + U32(0) + U32(0), " 3" + U32(2) + U32(1)}, {}, 263);
    table[0] = 0x30;
    const auto be32 = [](std::uint32_t v) { return U8(v >> 24) + U8(v >> 16) + U8(v >> 8) + U8(v); };
    const auto block64 = [](std::string b) {
        b.resize(64, '\0');
        return b;
    };
    kvtest::WriteAll(dir_.File("vg.dbf"), table);
    kvtest::WriteAll(dir_.File("vg.fpt"), block64(be32(3) + U16(0) + U8(0) + U8(64)) + block64(be32(2) + be32(0)) +
                                              block64(be32(2) + be32(2) + "ab"));
    auto r = Importer(TTableTypeImport::teDBase, "vg", "id int, g blob, p longblob", dir_.File("vg.dbf"));
    r->Mappings = {"id=id", "g=g", "p=p"};
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted) << kvtest::ReadAll(dir_.File("vg.dbf") + "_kelvanelog.txt");
    EXPECT_EQ(Sql("select id, ifnull(hex(g), 'NULL'), ifnull(hex(p), 'NULL') from vg order by id"), "1\t\t\n2\tNULL\tNULL\n3\t6162\t\n");
}

TEST_F(SpreadsheetImport, PreviewAndStructureGuess) {
    // A sheet of 100 rows: the preview hands over 21, numbered from 1.
    std::string cells;
    auto num = [](unsigned row, unsigned col, double v) { return Rec(0x0203, U16(row) + U16(col) + U16(0) + F64(v)); };
    cells += Rec(0x0204, U16(0) + U16(0) + U16(0) + U16(4) + U8(0) + "code") + Rec(0x0204, U16(0) + U16(1) + U16(0) + U16(1) + U8(0) + " ");
    for (unsigned i = 1; i < 100; ++i) cells += num(i, 0, i);
    cells += Rec(0x0204, U16(5) + U16(2) + U16(0) + U16(300) + U8(0) + std::string(300, 'x'));
    const std::string file = dir_.File("hundred.xls");
    WriteCompound(file, "Workbook", Biff8Book("", cells, "Numbers"));
    std::vector<int> numbers;
    std::vector<QVariantList> rows;
    std::vector<TSheetColumnName> names;
    QStringList sheets;
    PreviewSpreadSheet(TTableTypeImport::teXLS, QString::fromStdString(file), 0, "",
                       [&](int n, const QVariantList& v) {
                           numbers.push_back(n);
                           rows.push_back(v);
                       },
                       names, sheets, 2147483647, 1);
    ASSERT_EQ(numbers.size(), 21u);
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), 21);
    EXPECT_EQ(rows[20][0].toDouble(), 20.0);
    EXPECT_EQ(sheets, QStringList{"Numbers"});
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[2].Name, "C");
    // A name list of its own picks columns by letters; RowLast ends the preview.
    numbers.clear();
    rows.clear();
    PreviewSpreadSheet(TTableTypeImport::teXLS, QString::fromStdString(file), 0, "C;A",
                       [&](int n, const QVariantList& v) {
                           numbers.push_back(n);
                           rows.push_back(v);
                       },
                       names, sheets, 6, 5);
    ASSERT_EQ(numbers, (std::vector<int>{1, 2}));
    EXPECT_EQ(rows[1][0].toString().size(), 300);
    EXPECT_EQ(rows[1][1].toDouble(), 5.0);

    // The wizard's pages reach the same preview by table type.
    const TImportPreviewSource* source = FindImportPreviewSource(TTableTypeImport::teXLS);
    ASSERT_TRUE(source && source->Preview && source->Guess);
    TImportWizardState state;
    state.TableType = TTableTypeImport::teXLS;
    state.FileName = QString::fromStdString(file);
    QStringList wizardNames, wizardSheets;
    int wizardRows = 0;
    source->Preview(state, 0, [&](int, const QVariantList&) { ++wizardRows; }, wizardNames, &wizardSheets);
    EXPECT_EQ(wizardRows, 21);
    EXPECT_EQ(wizardNames, (QStringList{"A", "B", "C"}));
    EXPECT_EQ(wizardSheets, QStringList{"Numbers"});
    EXPECT_EQ(source->Guess(state).at(0).Columns.size(), 3u);

    auto guess = GuessSpreadSheetStructure(TTableTypeImport::teXLS, QString::fromStdString(file), 0, 2147483647, 2);
    ASSERT_EQ(guess.size(), 1u);
    EXPECT_EQ(guess[0].TableName, "hundred");
    ASSERT_EQ(guess[0].Columns.size(), 3u);
    const auto col = [&](size_t i) {
        const TImportColumnStructure& c = guess[0].Columns[i];
        return (c.Name + " " + c.Type + " " + c.Length + " " + c.Source).toStdString();
    };
    EXPECT_EQ(col(0), "code varchar 255 A");  // named from row 1
    EXPECT_EQ(col(1), "B varchar 255 B");     // a blank header keeps the letters
    EXPECT_EQ(col(2), "C longtext 0 C");
    guess = GuessSpreadSheetStructure(TTableTypeImport::teXLS, QString::fromStdString(file), 0, 2147483647, 1);
    EXPECT_EQ(guess[0].Columns[0].Name, "A");

    guess = GuessSpreadSheetStructure(TTableTypeImport::teDBase, QString::fromStdString(WriterFiles::Get().Path("people.dbf")), 0,
                                      2147483647, 1);
    ASSERT_EQ(guess[0].Columns.size(), 6u);
    std::vector<std::string> types;
    for (const auto& c : guess[0].Columns) types.push_back((c.Name + " " + c.Type + " " + c.Length).toStdString());
    EXPECT_EQ(types, (std::vector<std::string>{"NAME varchar 20", "BIG bigint 0", "SMALL int 0", "PRICE double 0",
                                               "BORN datetime 0", "OK tinyint 0"}));
    // The dBase preview names columns by field.
    PreviewSpreadSheet(TTableTypeImport::teDBase, QString::fromStdString(WriterFiles::Get().Path("people.dbf")), 0, "",
                       [&](int, const QVariantList& v) { rows.push_back(v); }, names, sheets, 2147483647, 1);
    EXPECT_EQ(names[4].Name, "BORN");
    EXPECT_EQ(rows.back()[0], QVariant(QStringLiteral("Zoë")));

    // Into a new table from the guess.
    kvimport::Target t(addr_, kDb);
    Sql("drop table if exists hundred");
    t.DatabaseOnly();
    TZqImportFromXLS r;
    r.SetDataSet(&t.ds);
    r.SourceFileName = QString::fromStdString(file);
    r.AnimatedStatus = false;
    r.Options = 0;
    r.RowFirst = 2;
    r.TableStructures = GuessSpreadSheetStructure(TTableTypeImport::teXLS, r.SourceFileName, 0, 2147483647, 2);
    r.Execute();
    EXPECT_EQ(r.Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(Sql("select count(*), sum(code), max(length(C)) from hundred"), "99\t4950\t300\n");

    EXPECT_THROW(PreviewSpreadSheet(TTableTypeImport::teText, QString::fromStdString(file), 0, "", nullptr, names, sheets, 1, 1),
                 Exception);
    EXPECT_THROW(GuessSpreadSheetStructure(TTableTypeImport::teXLS, "/nonexistent.xls", 0, 1, 1), Exception);
}

TEST_F(SpreadsheetImport, FilesThatCannotBeReadFailTheRunAndWriteNothing) {
    // Every kind of file, whole and damaged.
    struct Source {
        TTableTypeImport type;
        std::string name;
        std::string bytes;
    };
    std::vector<Source> sources;
    sources.push_back({TTableTypeImport::teXLS, "book.xls", kvtest::ReadAll(WriterFiles::Get().Path("book.xls"))});
    sources.push_back({TTableTypeImport::teDBase, "people.dbf", kvtest::ReadAll(WriterFiles::Get().Path("people.dbf"))});
    const std::string attr(3, '\0');
    sources.push_back({TTableTypeImport::teXLS, "stream.xls",
                       Rec(0x0809, U16(0x0500) + U16(0x10)) + Rec(0x0042, U16(1252)) +
                           Rec(0x0002, U16(0) + U16(0) + attr + U16(7)) + Rec(0x0004, U16(1) + U16(0) + attr + U8(2) + "ab") +
                           Rec(0x000A, "")});
    const std::string b5 = Rec(0x0809, U16(0x0500) + U16(0x0005) + U32(0)) + Rec(0x0085, U32(32) + U16(0) + U8(1) + "S") +
                           Rec(0x000A, "") + Rec(0x0809, U16(0x0500) + U16(0x0010) + U32(0)) +
                           Rec(0x0203, U16(0) + U16(0) + U16(0) + F64(3)) + Rec(0x000A, "");
    WriteCompound(dir_.File("b5"), "Book", b5);
    sources.push_back({TTableTypeImport::teXLS, "book5.xls", kvtest::ReadAll(dir_.File("b5"))});
    sources.push_back({TTableTypeImport::teWKS, "a.wk1",
                       Rec(0x0000, U16(0x0404)) + Rec(0x000D, U8(0xFF) + U16(0) + U16(0) + U16(5)) +
                           Rec(0x000F, U8(0xFF) + U16(0) + U16(1) + "'abc" + std::string(1, '\0')) + Rec(0x0001, "")});
    sources.push_back({TTableTypeImport::teQuattro, "a.wq1",
                       Rec(0x0000, U16(0x5120)) + Rec(0x000D, U8(0) + U16(0) + U16(0) + U16(5)) +
                           Rec(0x000F, U8(0) + U16(0) + U16(1) + "'" + U8(3) + "abc") + Rec(0x0001, "")});
    // Sheets of 2,000 rows, for damage that would swallow some of them.
    std::string made;
    ASSERT_EQ(kvtest::Run("/usr/bin/python3 " + std::string(KV_SOURCE_DIR) + "/tests/fixtures/import/make_workbooks.py " +
                              dir_.Path() + " 2000",
                          &made),
              0)
        << made;
    sources.push_back({TTableTypeImport::teXLS, "rows.xls", kvtest::ReadAll(dir_.File("rows.xls"))});
    sources.push_back({TTableTypeImport::teWKS, "rows.wk1", LotusSheet(false, 2000)});
    for (const Source& s : sources) {
        const std::string whole = dir_.File(s.name);
        kvtest::WriteAll(whole, s.bytes);
        auto r = Importer(s.type, "h", "a varchar(40)", whole);
        r->Mappings = {s.type == TTableTypeImport::teDBase ? "a=NAME" : "a=A"};
        r->Execute();
        EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted) << s.name;
        EXPECT_NE(Sql("select count(*) from h"), "0\n") << s.name;

        std::vector<std::pair<std::string, std::string>> copies;
        for (size_t cut : {size_t{3}, s.bytes.size() / 2, s.bytes.size() - 3})
            copies.push_back({"cut at " + std::to_string(cut), s.bytes.substr(0, cut)});
        if (s.type == TTableTypeImport::teDBase) {
            std::string h = s.bytes;
            h[8] = h[9] = '\xFF';
            copies.push_back({"header length 0xFFFF", h});
            // 32 short: the records would start inside the descriptors.
            h = s.bytes;
            h[8] = static_cast<char>(static_cast<unsigned char>(h[8]) - 32);
            if (static_cast<unsigned char>(h[8]) > static_cast<unsigned char>(s.bytes[8])) --h[9];
            copies.push_back({"header length 32 short", h});
        } else if (s.name == "rows.xls") {
            // The sheet's DIMENSIONS claims 0x7FFF bytes: the rows after it would be passed over.
            std::string h = s.bytes;
            const size_t at = h.find(std::string("\x00\x02\x0E\x00", 4));
            ASSERT_NE(at, std::string::npos);
            h[at + 2] = '\xFF';
            h[at + 3] = '\x7F';
            copies.push_back({"DIMENSIONS length 0x7FFF", h});
        } else if (s.name == "rows.wk1") {
            for (const unsigned seed : {1u, 2u, 3u}) {
                std::mt19937 random(seed);
                std::string h = s.bytes;
                const size_t at = h.size() / 4 * seed;
                for (size_t i = 0; i < 4096; ++i) h[at + i] = static_cast<char>(random() & 0xFF);
                copies.push_back({"4 KiB of random bytes at " + std::to_string(at), h});
            }
        } else if (s.name != "book.xls" && s.name != "book5.xls") {
            // The second record claims 0xFFFF bytes.
            std::string h = s.bytes;
            const size_t second = 4 + (static_cast<unsigned char>(h[2]) | static_cast<unsigned char>(h[3]) << 8);
            h[second + 2] = h[second + 3] = '\xFF';
            copies.push_back({"record size 0xFFFF", h});
        }
        for (const auto& [what, bytes] : copies) {
            const std::string file = dir_.File("bad_" + s.name);
            kvtest::WriteAll(file, bytes);
            // A workbook is checked as its rows go out on a connection of the import's own,
            // and first on the shared one.
            for (const bool shared : {false, true}) {
                if (shared && s.type != TTableTypeImport::teXLS) continue;
                const std::string how = what + (shared ? ", shared connection" : "");
                auto bad = Importer(s.type, "h", "a varchar(40)", file, shared);
                bad->Mappings = {"a=A"};
                bad->Execute();
                EXPECT_EQ(bad->Statistic.Result, TZqIResult::irFailed) << s.name << " " << how;
                EXPECT_EQ(bad->Statistic.TotalAdded, 0) << s.name << " " << how;
                EXPECT_EQ(bad->Statistic.TotalTable, 0) << s.name << " " << how;
                const std::string log = kvtest::ReadAll(file + "_kelvanelog.txt");
                EXPECT_NE(log.find("\r\n[Row 0] "), std::string::npos) << s.name << " " << how << ": " << log;
                if (what.find("cut at") == std::string::npos && what.find("0xFFFF") == std::string::npos)
                    EXPECT_NE(log.find(" is damaged: "), std::string::npos) << s.name << " " << how << ": " << log;
                EXPECT_EQ(Sql("select count(*) from h"), "0\n") << s.name << " " << how;
            }
        }
    }

    // An encrypted workbook says so; so does a text file named .xls.
    WriteCompound(dir_.File("locked.xls"), "Workbook", Biff8Book(Rec(0x002F, U16(1) + std::string(52, '\0')), ""));
    auto locked = Importer(TTableTypeImport::teXLS, "h", "a varchar(40)", dir_.File("locked.xls"));
    locked->Mappings = {"a=A"};
    locked->Execute();
    EXPECT_EQ(locked->Statistic.Result, TZqIResult::irFailed);
    const std::string log = kvtest::ReadAll(dir_.File("locked.xls") + "_kelvanelog.txt");
    EXPECT_EQ(log.substr(log.find("\r\n") + 2), "[Row 0] Can not read: file is encrypted\r\n");
    kvtest::WriteAll(dir_.File("text.xls"), "a;b\r\n1;2\r\n");
    auto text = Importer(TTableTypeImport::teXLS, "h", "a varchar(40)", dir_.File("text.xls"));
    text->Mappings = {"a=A"};
    text->Execute();
    EXPECT_EQ(text->Statistic.Result, TZqIResult::irFailed);
    EXPECT_NE(kvtest::ReadAll(dir_.File("text.xls") + "_kelvanelog.txt").find("[Row 0] File is not a Excel file"), std::string::npos);
}

// A workbook read as its rows go out: damage found after batches went (a cut, a cell
// moved onto another's address, damage past the last row wanted) takes back everything
// the run did, the copy's emptying of the table too. A sound one keeps every row.
TEST_F(SpreadsheetImport, WorkbookDamagedAfterRowsWentOutLeavesTheTableAsItWas) {
    const std::string good = RowsWorkbook(dir_.Path(), 9000);
    const std::string twice = DamagedNearItsEnd(good, 8999), longer = DamagedNearItsEnd(good, 8999, true);
    ASSERT_FALSE(twice.empty());
    ASSERT_FALSE(longer.empty());
    struct Case {
        std::string what, bytes;
        int rowLast;
    };
    const std::vector<Case> cases = {
        {"the last number on a cell of its row", twice, 0},
        {"the last record 0xFFFF bytes long", longer, 0},
        // Enough rows wanted that a batch goes out before the damage is read.
        {"damage after the rows wanted", twice, 5000},
    };
    for (const TImportMode mode : {TImportMode::imAppend, TImportMode::imCopy}) {
        for (const Case& c : cases) {
            const std::string file = dir_.File("late.xls");
            kvtest::WriteAll(file, c.bytes);
            auto r = Importer(TTableTypeImport::teXLS, "late", "a double, b varchar(20), c double", file);
            Sql("insert into late values (-1, 'before', -1)");
            r->Mappings = {"a=A", "b=B", "c=I"};
            r->Mode = mode;
            if (c.rowLast) r->RowLast = c.rowLast;
            r->Execute();
            const std::string what = c.what + (mode == TImportMode::imCopy ? ", copy" : ", append");
            EXPECT_EQ(r->Statistic.Result, TZqIResult::irFailed) << what;
            EXPECT_EQ(r->Statistic.TotalAdded, 0) << what;
            EXPECT_EQ(r->Statistic.TotalDeleted, 0) << what;
            const std::string log = kvtest::ReadAll(file + "_kelvanelog.txt");
            EXPECT_NE(log.find("\r\n[Row 0] "), std::string::npos) << what << ": " << log;
            EXPECT_EQ(Sql("select count(*), max(b) from late"), "1\tbefore\n") << what;
        }
    }
    // The sound workbook: every row, as many as the sheet holds.
    kvtest::WriteAll(dir_.File("late.xls"), good);
    auto r = Importer(TTableTypeImport::teXLS, "late", "a double, b varchar(20), c double", dir_.File("late.xls"));
    r->Mappings = {"a=A", "b=B", "c=I"};
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(r->Statistic.TotalAdded, 9000);
    EXPECT_EQ(r->Statistic.TotalCount, 9000);
    EXPECT_EQ(Sql("select count(*), sum(a), max(b), sum(c) from late"), "9000\t404959500\tt9_1\t405031500\n");
}

// A held run's commit cut by the network: the run is in the table whole or not at all,
// which its last batch's rows tell by key, but only rows whose statements went in: the
// first row repeats a key the table held before the run (refused), and that key found
// tells nothing of the run. The server took the run back: nothing is counted added.
TEST_F(SpreadsheetImport, HeldRunWhoseCommitIsCutIsNotToldByAKeyTheTableHeld) {
    const std::string file = dir_.File("held.xls");
    kvtest::WriteAll(file, RowsWorkbook(dir_.Path(), 50));
    Sql("drop table if exists held; create table held (a double primary key, b varchar(20));"
        "insert into held values (0.5, 'before')");
    kvtest::CutProxy proxy(addr_);
    kvimport::Target t(proxy.Address(), kDb);
    t.ds.SetShareConnection(false);
    t.OpenTable("held");
    std::unique_ptr<TZqImportBaseComponent> r = ImporterOver(t, TTableTypeImport::teXLS, file);
    r->Mappings = {"a=A", "b=B"};
    proxy.CutAt("commit", 1);
    std::vector<QString> boxes;
    ScopedMsgBoxResponder answer([&](TMsgBoxRequest& req) {
        boxes.push_back(req.Text);
        return TsDialogs::mrOK;
    });
    r->Execute();
    EXPECT_TRUE(proxy.Cut());
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irFailed);
    EXPECT_EQ(r->Statistic.TotalAdded, 0);
    EXPECT_EQ(Sql("select count(*), max(b) from held"), "1\tbefore\n");
    EXPECT_NE(kvtest::ReadAll(file + "_kelvanelog.txt").find("the server took back the whole import"), std::string::npos)
        << kvtest::ReadAll(file + "_kelvanelog.txt");
}

// A run cut by the network accounts for every row of its file, those it never came to
// too: named by count and range where the source knows its rows (dBase, a workbook), from
// the first of them on where it is a stream not read ahead (text). Cut at its first
// commit (rows one by one into a table whose trigger writes a MyISAM log), a run of 14,173
// rows has read 6,000; cut at a copy's emptying, or at the start of the one transaction a
// workbook goes in, before any row went, it has read none.
TEST_F(SpreadsheetImport, CutRunNamesTheRowsItNeverRead) {
    const int kRows = 14173;
    std::string text;
    std::vector<std::string> records;
    for (int i = 1; i <= kRows; ++i) {
        text += std::to_string(i) + ";name " + std::to_string(i) + "\r\n";
        std::string id = std::to_string(i);
        records.push_back(std::string(6 - id.size(), ' ') + id + "name " + std::to_string(i));
    }
    kvtest::WriteAll(dir_.File("rows.csv"), text);
    kvtest::WriteAll(dir_.File("rows.dbf"), Dbf({{"ID", 'N', 6, 0}, {"NAME", 'C', 12, 0}}, records));
    RowsWorkbook(dir_.Path(), 50);
    struct Case {
        const char* name;
        TTableTypeImport type;
        const char* file;
        QStringList mappings;
        const char* cut;  // the statement cut: the first of its text
        const char* lost;  // the counts after "refused: 0"
        const char* notReadLine;  // the log's line for the rows not read, "" where they are counted
    };
    const QStringList textMap = {"id=Field1", "name=Field2"}, dbfMap = {"id=ID", "name=NAME"},
                      bookMap = {"id=A", "name=B"};
    const Case cases[] = {
        {"text, cut at the first commit", TTableTypeImport::teText, "rows.csv", textMap, "commit",
         ", taken back: 100, not sent: 5900, not read: the rows from row 6001 on;",
         "Not read: the rows from row 6001 on; the run ended before them."},
        {"dBase, cut at the first commit", TTableTypeImport::teDBase, "rows.dbf", dbfMap, "commit",
         ", taken back: 100, not sent: 5900, not read: 8173 (rows 6001-14173);", ""},
        {"text, cut at the copy's emptying", TTableTypeImport::teText, "rows.csv", textMap, "delete from",
         ", not read: every row.", "Not read: every row; the run ended before them."},
        {"dBase, cut at the copy's emptying", TTableTypeImport::teDBase, "rows.dbf", dbfMap, "delete from",
         ", not read: 14173 (rows 1-14173).", ""},
        {"workbook, cut at the start of its transaction", TTableTypeImport::teXLS, "rows.xls", bookMap,
         "start transaction", ", not read: 50 (rows 1-50).", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir_.File(c.file);
        // A workbook goes into a table without triggers in one transaction.
        const bool book = c.type == TTableTypeImport::teXLS;
        Sql(std::string("drop table if exists nr, nr_log; create table nr_log (id int) engine=MyISAM;"
                        "create table nr (id double primary key, name varchar(20)) engine=InnoDB;"
                        "insert into nr values (1000000, 'before');") +
            (book ? "" : "create trigger nr_ai after insert on nr for each row insert into nr_log values (new.id)"));
        kvtest::CutProxy proxy(addr_);
        kvimport::Target t(proxy.Address(), kDb);
        t.ds.SetShareConnection(!book);  // a transaction of the run's own
        t.OpenTable("nr");
        std::unique_ptr<TZqImportBaseComponent> r = ImporterOver(t, c.type, file);
        r->SetFieldDelimiter(TZqIFieldDelimiter::fdSemicolon);
        r->Mappings = c.mappings;
        if (std::string(c.cut) == "delete from") r->Mode = TImportMode::imCopy;
        proxy.CutAt([cut = std::string(c.cut)](const std::string& statement) { return statement.rfind(cut, 0) == 0; });
        std::vector<QString> boxes;
        ScopedMsgBoxResponder answer([&](TMsgBoxRequest& req) {
            boxes.push_back(req.Text);
            return TsDialogs::mrOK;
        });
        r->Execute();
        EXPECT_TRUE(proxy.Cut());
        EXPECT_EQ(r->Statistic.Result, TZqIResult::irFailed);
        EXPECT_EQ(r->Statistic.TotalAdded, 0);
        EXPECT_EQ(Sql("select count(*) from nr"), "1\n");
        ASSERT_EQ(boxes.size(), 1u);
        const std::string box = boxes[0].toStdString();
        EXPECT_NE(box.find(std::string("Rows added: 0, updated: 0, refused: 0") + c.lost), std::string::npos) << box;
        const std::string log = kvtest::ReadAll(file + "_kelvanelog.txt");
        if (*c.notReadLine) {
            EXPECT_NE(log.find(c.notReadLine), std::string::npos) << log;
        } else {
            // Every row of the file is named in the log: sent, read but not sent, or not read.
            const QRegularExpression line(QStringLiteral("\\[Rows? (\\d+)(?:-(\\d+))?\\] "));
            const int rows = book ? 50 : kRows;
            std::vector<bool> told(rows + 1);
            for (auto m = line.globalMatch(QString::fromStdString(log)); m.hasNext();) {
                const QRegularExpressionMatch at = m.next();
                const int first = at.captured(1).toInt(), last = at.captured(2).isEmpty() ? first : at.captured(2).toInt();
                for (int row = first; row <= last && row <= rows; ++row) told[row] = true;
            }
            EXPECT_EQ(std::count(told.begin() + 1, told.end(), true), rows) << log;
        }
    }
}

// The record count (the progress bar's range and the run's total) is the rows imported:
// a title row above RowFirst and the rows after RowLast are none of them, whether the
// workbook's rows are handed as read or from the loaded sheet.
TEST_F(SpreadsheetImport, RecordCountIsTheRowsFromFirstToLast) {
    const std::string book = RowsWorkbook(dir_.Path(), 50);
    kvtest::WriteAll(dir_.File("count.wk1"), LotusSheet(false, 50));
    struct Case {
        TTableTypeImport type;
        std::string file;
        int first, last, rows;
    };
    for (const Case& c : {Case{TTableTypeImport::teXLS, dir_.File("rows.xls"), 2, 2147483647, 49},
                          Case{TTableTypeImport::teXLS, dir_.File("rows.xls"), 2, 11, 10},
                          Case{TTableTypeImport::teWKS, dir_.File("count.wk1"), 2, 2147483647, 49},
                          Case{TTableTypeImport::teWKS, dir_.File("count.wk1"), 3, 12, 10}}) {
        SCOPED_TRACE(c.file + " from " + std::to_string(c.first));
        auto r = Importer(c.type, "n", "a double", c.file);
        r->Mappings = {"a=A"};
        r->RowFirst = c.first;
        r->RowLast = c.last;
        r->Execute();
        EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
        EXPECT_EQ(r->Statistic.TotalAdded, c.rows);
        EXPECT_EQ(r->Statistic.TotalCount, c.rows);
    }
}

// A copy empties its target first: rows its foreign keys delete with the target's (a child,
// that child's child, a child in another database) and rows whose keys they set to NULL
// are named with their tables and databases, in the message and the log, for sound and
// damaged sources of every kind alike. A held run that takes itself back takes the
// emptying back too, and names nothing.
TEST_F(SpreadsheetImport, CopyNamesTheRowsItsEmptyingTookFromOtherTables) {
    const std::string book = RowsWorkbook(dir_.Path(), 50);
    const std::string damagedBook = DamagedNearItsEnd(book, 49);
    ASSERT_FALSE(damagedBook.empty());
    struct Case {
        const char* what;
        TTableTypeImport type;
        std::string bytes;
        const char* source;  // the mapping's source of p.id
        bool cascades;       // the emptying stays
    };
    const std::vector<Case> cases = {
        {"text", TTableTypeImport::teText, "1\r\n2\r\n3\r\n", "Field1", true},
        {"text whose quote never ends", TTableTypeImport::teText, "1\r\n\"2\r\n3\r\n", "Field1", true},
        {"XML", TTableTypeImport::teXML, "<R><RECORD><id>1</id></RECORD><RECORD><id>2</id></RECORD></R>", "id", true},
        {"XML cut", TTableTypeImport::teXML, "<R><RECORD><id>1</id></RECORD><RECORD><id>2", "id", true},
        {"dBase", TTableTypeImport::teDBase, Dbf({{"ID", 'N', 5, 0}}, {"    1", "    2"}), "ID", true},
        {"workbook", TTableTypeImport::teXLS, book, "A", true},
        {"damaged workbook", TTableTypeImport::teXLS, damagedBook, "A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir_.File("copy.src");
        kvtest::WriteAll(file, c.bytes);
        Sql("drop database if exists kvt_import_sheets_other; drop table if exists g, c, n");
        auto r = Importer(c.type, "p", "id double primary key", file);
        Sql("insert into p select seq + 1000000 from seq_1_to_10;"
            "create table c(id int primary key, pid double, foreign key (pid) references p(id) on delete cascade);"
            "insert into c select seq, seq + 1000000 from seq_1_to_10;"
            "create table g(id int primary key, cid int, foreign key (cid) references c(id) on delete cascade);"
            "insert into g select seq, seq from seq_1_to_3;"
            "create table n(id int primary key, pid double, foreign key (pid) references p(id) on delete set null);"
            "insert into n select seq, 1000000 + 1 + seq % 10 from seq_1_to_50;"
            "create database kvt_import_sheets_other;"
            "create table kvt_import_sheets_other.x(id int primary key, pid double, foreign key (pid) references "
            "kvt_import_sheets.p(id) on delete cascade);"
            "insert into kvt_import_sheets_other.x select seq, seq + 1000000 from seq_1_to_4;");
        r->Mode = TImportMode::imCopy;
        r->Mappings = {QStringLiteral("id=") + QLatin1String(c.source)};
        r->SetFieldDelimiter(TZqIFieldDelimiter::fdSemicolon);
        std::vector<QString> boxes;
        ScopedMsgBoxResponder answer([&](TMsgBoxRequest& req) {
            boxes.push_back(req.Text);
            return TsDialogs::mrOK;
        });
        r->Execute();
        const std::string log = kvtest::ReadAll(file + "_kelvanelog.txt");
        const std::string these = "kvt_import_sheets.c: 10 deleted, kvt_import_sheets.n: 50 with keys set to NULL, "
                                  "kvt_import_sheets_other.x: 4 deleted, kvt_import_sheets.g: 3 deleted";
        const std::string tables = "select (select count(*) from c), (select count(*) from g), (select count(*) from n), "
                                   "(select count(pid) from n), (select count(*) from kvt_import_sheets_other.x)";
        if (c.cascades) {
            EXPECT_EQ(Sql(tables), "0\t0\t50\t0\t0\n");
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].indexOf(QString::fromStdString("changed rows of other tables through their foreign keys: " +
                                                              these + ".")),
                      -1)
                << boxes[0].toStdString();
            EXPECT_NE(log.find("Emptied for the copy: rows deleted: 10; through their foreign keys also rows of " + these + "."),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(Sql(tables), "10\t3\t50\t50\t4\n");
            EXPECT_EQ(Sql("select count(*) from p"), "10\n");
            for (const QString& b : boxes) EXPECT_EQ(b.indexOf(QStringLiteral("foreign keys")), -1) << b.toStdString();
            EXPECT_EQ(log.find("foreign keys"), std::string::npos) << log;
        }
    }
    Sql("drop database kvt_import_sheets_other; drop table n, g, c");
}

// A rollback does not take back what a trigger wrote to a table outside the transaction
// (MyISAM), so into a table with such a trigger a workbook is checked whole before its
// first row: a damaged one leaves both tables as they were, in append and copy, also for
// an account that may not see the trigger. The sound one arrives whole, with the
// trigger's rows.
TEST_F(SpreadsheetImport, WorkbookIntoATableWhoseTriggerWritesOutsideTheTransaction) {
    const std::string good = RowsWorkbook(dir_.Path(), 3000);
    const std::string bad = DamagedNearItsEnd(good, 2999);
    ASSERT_FALSE(bad.empty());
    Sql("drop user if exists kvt_no_trigger; create user kvt_no_trigger identified by 'pw';"
        "grant select, insert, delete on " + std::string(kDb) + ".* to kvt_no_trigger");
    kvtest::ServerAddress unseeing = addr_;
    unseeing.user = "kvt_no_trigger";
    unseeing.password = "pw";
    const auto importer = [&](const std::string& file, const kvtest::ServerAddress& as) {
        auto r = Importer(TTableTypeImport::teXLS, "fired", "a double, b varchar(20), c double", file);
        Sql("insert into fired values (-1, 'before', -1);"
            "drop table if exists fired_log; create table fired_log (a double) engine=MyISAM;"
            "insert into fired_log values (-1);"
            "create trigger fired_ai after insert on fired for each row insert into fired_log values (new.a)");
        auto t = std::make_unique<kvimport::Target>(as, kDb);
        t->ds.SetShareConnection(false);
        t->OpenTable("fired");
        r->SetDataSet(&t->ds);
        target_ = std::move(t);
        r->Mappings = {"a=A", "b=B", "c=I"};
        return r;
    };
    for (const bool sees : {true, false}) {
        for (const TImportMode mode : {TImportMode::imAppend, TImportMode::imCopy}) {
            const std::string what = std::string(mode == TImportMode::imCopy ? "copy" : "append") +
                                     (sees ? "" : ", an account that does not see the trigger");
            kvtest::WriteAll(dir_.File("fired.xls"), bad);
            auto r = importer(dir_.File("fired.xls"), sees ? addr_ : unseeing);
            r->Mode = mode;
            r->Execute();
            EXPECT_EQ(r->Statistic.Result, TZqIResult::irFailed) << what;
            EXPECT_EQ(r->Statistic.TotalAdded, 0) << what;
            EXPECT_NE(kvtest::ReadAll(dir_.File("fired.xls") + "_kelvanelog.txt").find("\r\n[Row 0] "), std::string::npos) << what;
            EXPECT_EQ(Sql("select count(*), max(b) from fired"), "1\tbefore\n") << what;
            EXPECT_EQ(Sql("select count(*), sum(a) from fired_log"), "1\t-1\n") << what;
        }
    }
    kvtest::WriteAll(dir_.File("fired.xls"), good);
    auto r = importer(dir_.File("fired.xls"), addr_);
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(r->Statistic.TotalAdded, 3000);
    EXPECT_EQ(Sql("select count(*), sum(a) from fired"), "3001\t44986499\n");
    EXPECT_EQ(Sql("select count(*), sum(a) from fired_log"), "3001\t44986499\n");
    Sql("drop user kvt_no_trigger");
}

// Workbooks of the Debian writer into new tables of a database whose default set is
// latin1: the tables take any text, dates arrive as YYYY-MM-DD (and the time when there is
// one), Booleans as 1 and 0, and blank rows are no rows.
TEST_F(SpreadsheetImport, WorkbooksIntoNewTablesKeepEveryRow) {
    const std::string latin = "kvt_import_sheets_latin";
    kvtest::ClientSql(addr_, "drop database if exists " + latin + "; create database " + latin + " character set latin1");
    kvimport::Target t(addr_, latin);
    for (const char* name : {"book.xls", "dates.xls"}) {
        t.DatabaseOnly();
        TZqImportFromXLS r;
        r.SetDataSet(&t.ds);
        r.SourceFileName = QString::fromStdString(WriterFiles::Get().Path(name));
        r.AnimatedStatus = false;
        r.Options = 0;
        r.RowFirst = 2;
        r.TableStructures = GuessSpreadSheetStructure(TTableTypeImport::teXLS, r.SourceFileName, 0, 2147483647, 2);
        r.Execute();
        const std::string log = kvtest::ReadAll(r.LogFileName().toStdString());
        EXPECT_EQ(r.Statistic.Result, TZqIResult::irExecuted) << name;
        EXPECT_EQ(r.Statistic.TotalTable, 1) << name << log;
        EXPECT_EQ(r.Statistic.TotalErrors, 0) << name << log;
    }
    const auto sql = [&](const std::string& q) { return kvtest::ClientSql(addr_, q, latin); };
    EXPECT_EQ(sql("select table_name, table_collation like 'utf8mb4%' from information_schema.tables where table_schema = '" +
                  latin + "' order by table_name"),
              "book\t1\ndates\t1\n");
    EXPECT_EQ(sql("select id, name, d, flag, f14 from book where id < 4 order by id"),
              "1\tcafé\t2003-01-31\t1\t2003-01-31\n"
              "2\tПривет\t2004-02-29\t0\t2003-01-31\n"
              "3\tplain\t1999-12-31\t1\t2003-01-31\n");
    EXPECT_EQ(sql("select count(*), max(length(name)) from book"), "4\t300\n");
    EXPECT_EQ(sql("select `when`, flag from dates"), "1982-03-02\t1\n1982-03-02 10:20:30\t0\ntext\t1\n");
}

// A damaged row number never makes rows: a cell beyond the declared dimensions (BIFF
// DIMENSIONS, WK1 RANGE) refuses the file; without them only the real rows arrive.
TEST_F(SpreadsheetImport, RowNumbersBeyondTheSheetMakeNoRows) {
    const std::string attr(3, '\0');
    const auto biff2 = [&](bool dimensions, unsigned raised, unsigned rows = 20) {
        std::string s = Rec(0x0009, U16(2) + U16(0x10));
        if (dimensions) s += Rec(0x0000, U16(0) + U16(rows) + U16(0) + U16(rows ? 1 : 0));
        for (unsigned row = 0; row < 20; ++row) s += Rec(0x0002, U16(row == 7 ? raised : row) + U16(0) + attr + U16(row + 1));
        return s + Rec(0x000A, "");
    };
    const auto wk1 = [&](bool range, unsigned raised) {
        std::string s = Rec(0x0000, U16(0x0404));
        if (range) s += Rec(0x0006, U16(0) + U16(0) + U16(0) + U16(19));
        for (unsigned row = 0; row < 20; ++row) s += Rec(0x000D, U8(0xFF) + U16(0) + U16(row == 7 ? raised : row) + U16(row + 1));
        return s + Rec(0x0001, "");
    };
    const auto biff8 = [&](unsigned raised) {
        std::string cells = Rec(0x0200, U32(0) + U32(20) + U16(0) + U16(1) + U16(0));
        for (unsigned row = 0; row < 20; ++row) cells += Rec(0x0203, U16(row == 7 ? raised : row) + U16(0) + U16(0) + F64(row + 1));
        WriteCompound(dir_.File("b8"), "Workbook", Biff8Book("", cells));
        return kvtest::ReadAll(dir_.File("b8"));
    };
    struct Case {
        const char* name;
        TTableTypeImport type;
        std::string bytes;
        const char* result;  // rows and their sum, or "" when the file is refused
    };
    const std::vector<Case> cases{
        {"whole.xls", TTableTypeImport::teXLS, biff2(true, 7), "20\t210\n"},
        {"biff2.xls", TTableTypeImport::teXLS, biff2(true, 60000), ""},
        {"nodims.xls", TTableTypeImport::teXLS, biff2(false, 60000), "20\t210\n"},
        {"zerodims.xls", TTableTypeImport::teXLS, biff2(true, 60000, 0), "20\t210\n"},  // a writer's zeros declare nothing
        {"biff8.xls", TTableTypeImport::teXLS, biff8(60000), ""},
        {"whole.wk1", TTableTypeImport::teWKS, wk1(true, 7), "20\t210\n"},
        {"range.wk1", TTableTypeImport::teWKS, wk1(true, 15626), ""},
        {"norange.wk1", TTableTypeImport::teWKS, wk1(false, 15626), "20\t210\n"},
    };
    for (const Case& c : cases) {
        const std::string file = dir_.File(c.name);
        kvtest::WriteAll(file, c.bytes);
        auto r = Importer(c.type, "g", "n int", file);
        r->Mappings = {"n=A"};
        r->Execute();
        const std::string log = kvtest::ReadAll(file + "_kelvanelog.txt");
        if (*c.result) {
            EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted) << c.name << log;
            EXPECT_EQ(r->Statistic.TotalImported, 20) << c.name;
            EXPECT_EQ(Sql("select count(*), sum(n) from g"), c.result) << c.name;
        } else {
            EXPECT_EQ(r->Statistic.Result, TZqIResult::irFailed) << c.name;
            EXPECT_TRUE(log.find("row 60001, column 1, beyond the sheet's") != std::string::npos ||
                        log.find("row 15627, column 1, beyond the sheet's") != std::string::npos)
                << c.name << log;
            EXPECT_EQ(Sql("select count(*) from g"), "0\n") << c.name;
        }
    }
}

// A writer of the format over every column of the dataset, showing no message.
std::unique_ptr<TZqExportBaseComponent> DataSetWriter(TTableTypeExport format, TDataSet& ds) {
    std::unique_ptr<TZqExportBaseComponent> w = CreateExportWriter(format);
    if (!w) return w;
    w->SetDataSet(&ds);
    w->SetColumnSource(TColumnSource::csDataSet);
    w->SetAnimatedStatus(false);
    w->SetOptions(w->Options() & ~soShowMessage);
    return w;
}

TEST_F(SpreadsheetImport, ExportedTablesReadBack) {
    // 'Ã©' is C3 A9 in 1252, which as UTF-8 would be 'é'.
    Sql("drop table if exists src; create table src(id int, name varchar(20), amount double, d date);"
        "insert into src values (1, 'café', 12.5, '2003-01-31'), (2, 'plain', -3, '1999-12-31'), (40000, 'x', 0.125, null),"
        " (4, 'Ã©', 1, null)");
    TMySQLServer server;
    kvtest::Configure(server, addr_, kDb);
    TMySQLDataset ds;
    ds.SetServer(&server);
    ds.SQL().SetText("select id, name, amount from src order by id");
    ds.Open();
    const std::vector<std::pair<TTableTypeExport, TTableTypeImport>> formats{
        {TTableTypeExport::teXLS, TTableTypeImport::teXLS},
        {TTableTypeExport::teWKS, TTableTypeImport::teWKS},
        {TTableTypeExport::teQuattro, TTableTypeImport::teQuattro},
    };
    for (const auto& [out, in] : formats) {
        std::unique_ptr<TZqExportBaseComponent> w = DataSetWriter(out, ds);
        ASSERT_TRUE(w);
        // Header and footer lines lie within the sheet's declared dimensions too.
        w->Header().Add("Report");
        w->Footer().Add("End");
        const std::string file = dir_.File("src" + w->DefaultExt().toStdString());
        w->SetFileName(QString::fromStdString(file));
        w->Execute();
        ASSERT_EQ(w->Status(), esDone) << file;
        // Lotus and Quattro labels hold Windows-1252 over a UTF-8 connection: é is E9.
        if (out != TTableTypeExport::teXLS) {
            const std::string bytes = kvtest::ReadAll(file);
            EXPECT_NE(bytes.find("caf\xE9"), std::string::npos) << file;
            EXPECT_EQ(bytes.find("caf\xC3\xA9"), std::string::npos) << file;
        }
        auto r = Importer(in, "back", "id int, name varchar(20), amount double", file);
        r->Mappings = {"id=A", "name=B", "amount=C"};
        r->Execute();
        EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted) << file << kvtest::ReadAll(file + "_kelvanelog.txt");
        EXPECT_EQ(Sql("select count(*) from back b join src s on s.id = b.id and binary s.name = binary b.name"
                      " and s.amount = b.amount"), "4\n")
            << file << "\n" << Sql("select * from back");
        EXPECT_EQ(Sql("select group_concat(name order by name) from back where id is null"), "End,Report\n") << file;
    }
}

// Over a connection of code page 1251 the labels are written and read in that page, and a
// binary column takes its label's bytes as they are; an empty and a NULL text, and blanks
// around a label, come back as they were.
TEST_F(SpreadsheetImport, LotusAndQuattroLabelsInTheConnectionsPage) {
    Sql("drop table if exists cyr; create table cyr(id int, name varchar(20), raw varbinary(20)) character set utf8mb4;"
        "insert into cyr values (1, 'Привет', x'E9C3A9'), (2, '', x''), (3, null, null), (4, '  Жук  ', x'20410042')");
    TMySQLServer server;
    kvtest::Configure(server, addr_, kDb);
    server.SetCodepage(1251);
    TMySQLDataset ds;
    ds.SetServer(&server);
    ds.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
    ds.SetFixedCodePage(1251);
    ds.SQL().SetText("select id, name, raw from cyr");
    ds.Open();
    for (const auto& [out, in] : {std::pair{TTableTypeExport::teWKS, TTableTypeImport::teWKS},
                                  std::pair{TTableTypeExport::teQuattro, TTableTypeImport::teQuattro}}) {
        std::unique_ptr<TZqExportBaseComponent> w = DataSetWriter(out, ds);
        ASSERT_TRUE(w);
        const std::string file = dir_.File("cyr" + w->DefaultExt().toStdString());
        w->SetFileName(QString::fromStdString(file));
        w->Execute();
        ASSERT_EQ(w->Status(), esDone) << w->StatusText().toStdString();
        const std::string bytes = kvtest::ReadAll(file);
        EXPECT_NE(bytes.find("\xCF\xF0\xE8\xE2\xE5\xF2"), std::string::npos) << file;
        EXPECT_NE(bytes.find("\xE9\xC3\xA9"), std::string::npos) << file;
        auto r = Importer(in, "back", "id int, name varchar(20), raw varbinary(20)", file, false, 1251);
        r->Mappings = {"id=A", "name=B", "raw=C"};
        r->Execute();
        EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted) << file << kvtest::ReadAll(file + "_kelvanelog.txt");
        // '' and NULL apart, blanks kept; bytes with a zero among them are named where a WK1
        // label cannot hold them, and arrive whole from Quattro.
        const bool wk1 = out == TTableTypeExport::teWKS;
        EXPECT_EQ(Sql("select count(*) from back b join cyr s on s.id = b.id and binary s.name <=> binary b.name"
                      " and s.raw <=> b.raw"), wk1 ? "3\n" : "4\n")
            << file << "\n" << Sql("select id, hex(name), hex(raw) from back");
        EXPECT_EQ(wk1, w->StatusText().contains(QLatin1String("Column \"raw\": 1 value of bytes written as hexadecimal text.")))
            << w->StatusText().toStdString();
    }
}

// Every type the dBase writer maps, in each memo layout, back through the importer: what
// the format holds arrives as the server had it (a date-time keeps its time, as text or
// as Visual FoxPro's own field; an empty and a NULL text are both blanks; the engine
// stores an empty memo as NULL).
TEST_F(SpreadsheetImport, DBaseTablesOfTheWriterReadBackWithTheirMemos) {
    const std::string columns =
        "id int, ti tinyint, si smallint, i int, bi bigint, amount decimal(12,2), d date, dt datetime, tm time, "
        "name varchar(20), lead varchar(10), m text";
    Sql("drop table if exists dsrc; create table dsrc(" + columns + ") character set utf8mb4;"
        "insert into dsrc values"
        " (1, -128, -32768, -2147483648, -9223372036854775808, -1234567.89, '2003-01-31', '2024-05-06 10:11:12',"
        "  '23:59:59', 'café', '  lead', 'short memo'),"
        " (2, 127, 32767, 2147483647, 9223372036854775807, 0.05, '1999-12-31', '1999-12-31 00:00:00', '00:00:01',"
        "  'Привет', 'x', repeat('Жx', 700)),"
        " (3, null, null, null, null, null, null, null, null, '', '', null),"
        " (4, 0, 0, 0, 0, 0, '0001-01-01', '9999-12-31 23:59:59', '12:00:00', 'a b', 'y', '')");
    const std::string compared =
        "select id, ifnull(ti,'N'), ifnull(si,'N'), ifnull(i,'N'), ifnull(bi,'N'), ifnull(amount,'N'), ifnull(d,'N'), "
        "ifnull(dt,'N'), ifnull(tm,'N'), ifnull(hex(name),''), ifnull(hex(lead),''), ifnull(md5(nullif(m,'')),'N') from ";
    const std::string expected = Sql(compared + "dsrc order by id");
    TMySQLServer server;
    kvtest::Configure(server, addr_, kDb);
    TMySQLDataset ds;
    ds.SetServer(&server);
    ds.SQL().SetText("select * from dsrc order by id");
    ds.Open();
    const std::vector<std::pair<TDBFVersion, const char*>> versions{
        {TDBFVersion::dBase3, "dbt"}, {TDBFVersion::dBase4, "dbt"}, {TDBFVersion::FoxPro, "fpt"}, {TDBFVersion::VFP3, "fpt"}};
    for (const auto& [version, memoExt] : versions) {
        const std::string file = dir_.File("v" + std::to_string(static_cast<int>(version)) + ".dbf");
        TZqExportToDBF w;
        w.SetDBFVersion(version);
        w.SetDataSet(&ds);
        w.SetColumnSource(TColumnSource::csDataSet);
        w.SetAnimatedStatus(false);
        w.SetOptions(w.Options() & ~soShowMessage);
        w.SetFileName(QString::fromStdString(file));
        w.Execute();
        ASSERT_EQ(w.Status(), esDone) << w.StatusText().toStdString();
        ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(file.substr(0, file.size() - 3) + memoExt))) << memoExt;
        auto r = Importer(TTableTypeImport::teDBase, "dback", columns, file);
        for (const char* c : {"id", "ti", "si", "i", "bi", "amount", "d", "dt", "tm", "name", "lead", "m"})
            r->Mappings.push_back(QStringLiteral("%1=%1").arg(QLatin1String(c)));
        r->Execute();
        EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted) << memoExt;
        EXPECT_EQ(Sql(compared + "dback order by id"), expected) << file << "\n" << kvtest::ReadAll(file + "_kelvanelog.txt");
    }

    // Logical fields come from datasets with Boolean fields.
    ASSERT_EQ(kvtest::WriteBooleanDbf(dir_.File("flags.dbf")), "");
    auto r = Importer(TTableTypeImport::teDBase, "fback", "id int, ok tinyint", dir_.File("flags.dbf"));
    r->Mappings = {"id=id", "ok=ok"};
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(Sql("select id, ifnull(ok,'N') from fback order by id"), "1\t1\n2\t0\n3\tN\n");
}

// Visual FoxPro's integer, currency and double fields and its NULLs reach the server as
// dbfread reads them; numbers reach text columns as the shortest text that reads back as
// the same number, in plain notation (a dBase field and an Excel cell alike).
TEST_F(SpreadsheetImport, VisualFoxProFieldsAndNumbersIntoText) {
    const std::string fox = WriterFiles::Get().Path("fox.dbf");
    auto r = Importer(TTableTypeImport::teDBase, "fox",
                      "name varchar(10), cnt int, price decimal(19,4), score double, n decimal(8,2), id int,"
                      " amount decimal(19,4), ratio double",
                      fox);
    for (const char* c : {"name", "cnt", "price", "score", "n", "id", "amount", "ratio"})
        r->Mappings.push_back(QStringLiteral("%1=%1").arg(QLatin1String(c)));
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted) << kvtest::ReadAll(fox + "_kelvanelog.txt");
    EXPECT_EQ(Sql("select ifnull(name,'N'), ifnull(cnt,'N'), ifnull(price,'N'), ifnull(score,'N'), ifnull(n,'N'), id,"
                  " amount, ratio from fox order by id"),
              "N\tN\tN\tN\tN\t-2147483647\t-92233720368547.5807\t-1e300\n"
              "N\t0\t0.0001\t1e15\t0.00\t0\t123456789012.3456\t-0.0001\n"  // an empty text is NULL
              "café\t7\t-1.5000\t2.5\t1.25\t1\t12.3456\t0.1\n"
              "b\t-1\t0.0000\t0\t-3.50\t2147483646\t92233720368547.5807\t5e-324\n");

    // Into text columns.
    auto text = Importer(TTableTypeImport::teDBase, "ftext", "id int, score varchar(30), ratio varchar(30), price varchar(30)", fox);
    text->Mappings = {"id=id", "score=score", "ratio=ratio", "price=price"};
    text->Execute();
    EXPECT_EQ(text->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(Sql("select id, ifnull(score,'N'), ratio, ifnull(price,'N') from ftext order by id"),
              "-2147483647\tN\t-1e+300\tN\n0\t1000000000000000\t-0.0001\t0.0001\n1\t2.5\t0.1\t-1.5\n"
              "2147483646\t-0\t5e-324\t0\n");
    WriteCompound(dir_.File("numbers.xls"), "Workbook",
                  Biff8Book("", Rec(0x0203, U16(0) + U16(0) + U16(0) + F64(-0.0001)) + Rec(0x0203, U16(1) + U16(0) + U16(0) + F64(1e15)) +
                                    Rec(0x0203, U16(2) + U16(0) + U16(0) + F64(1e18))));
    auto sheet = Importer(TTableTypeImport::teXLS, "xtext", "v varchar(30)", dir_.File("numbers.xls"));
    sheet->Mappings = {"v=A"};
    sheet->Execute();
    EXPECT_EQ(sheet->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(Sql("select group_concat(v order by length(v) separator ' ') from xtext"), "1e+18 -0.0001 1000000000000000\n");
}

// An office suite's workbook: time cells arrive as times of day, date-time cells as
// date and time, into TIME and DATETIME columns and as text alike.
TEST_F(SpreadsheetImport, TimeCellsOfAnOfficeSuiteWorkbook) {
    kvtest::WriteAll(dir_.File("times.csv"), "t;dt\r\n13:45:06;2021-06-30 12:34:56\r\n");
    std::string out;
    ASSERT_EQ(kvtest::Run("cd " + dir_.Path() + " && HOME=" + dir_.Path() +
                              " soffice --headless --infilter=CSV:59,34,76,1,,1033,false,true"
                              " --convert-to xls times.csv 2>&1",
                          &out),
              0)
        << out;
    auto r = Importer(TTableTypeImport::teXLS, "tx", "t time, dt datetime, t_text varchar(20), dt_text varchar(30)",
                      dir_.File("times.xls"));
    r->RowFirst = 2;
    r->Mappings = {"t=A", "dt=B", "t_text=A", "dt_text=B"};
    r->Execute();
    EXPECT_EQ(r->Statistic.TotalErrors, 0) << kvtest::ReadAll(dir_.File("times.xls_kelvanelog.txt"));
    EXPECT_EQ(Sql("select t, dt, t_text, dt_text from tx"), "13:45:06\t2021-06-30 12:34:56\t13:45:06\t2021-06-30 12:34:56\n");
}

// dBase records are read as they are imported: every record that is not deleted is a row
// (a last one of empty fields too), and a memo beyond the memo file in the last record
// still fails the run before any row goes in.
TEST_F(SpreadsheetImport, DBaseRecordsReadAsTheyAreImported) {
    const auto block = [](std::string b) {
        b.resize(512, '\0');
        return b;
    };
    const std::string memo = block(U32(3)) + block("first\x1A\x1A") + block("second\x1A\x1A");
    const std::vector<DbfField> fields{{"K", 'N', 3, 0}, {"M", 'M', 10, 0}};
    const std::string table = dir_.File("rec.dbf");
    kvtest::WriteAll(table, Dbf(fields, {"  1         1", "  2         2", "  3          ", "             "}, {false, true}));
    kvtest::WriteAll(dir_.File("rec.dbt"), memo);
    auto r = Importer(TTableTypeImport::teDBase, "rec", "k int, m text", table);
    r->Mappings = {"k=K", "m=M"};
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(r->Statistic.TotalImported, 3);
    EXPECT_EQ(Sql("select ifnull(k,'N'), ifnull(m,'N') from rec order by k is null, k"), "1\tfirst\n3\tN\nN\tN\n");

    kvtest::WriteAll(table, Dbf(fields, {"  1         1", "  2         2", "  3         9"}));
    auto bad = Importer(TTableTypeImport::teDBase, "rec", "k int, m text", table);
    bad->Mappings = {"k=K", "m=M"};
    bad->Execute();
    EXPECT_EQ(bad->Statistic.Result, TZqIResult::irFailed);
    EXPECT_NE(kvtest::ReadAll(table + "_kelvanelog.txt").find("is damaged: field M: memo block 9 lies beyond the memo file"),
              std::string::npos)
        << kvtest::ReadAll(table + "_kelvanelog.txt");
    EXPECT_EQ(Sql("select count(*) from rec"), "0\n");

    // A dBase IV table's memo block without its head (bytes lost before it): that row is
    // refused, and the log names it; the other rows go in.
    std::string table4 = Dbf(fields, {"  1         1", "  2         2", "  3         3"});
    table4[0] = '\x8B';
    kvtest::WriteAll(table, table4);
    const auto headed = [&](const std::string& t) {
        return block("\xFF\xFF\x08" + U8(0) + U32(static_cast<std::uint32_t>(t.size() + 8)) + t);
    };
    kvtest::WriteAll(dir_.File("rec.dbt"),
                     block(U32(4) + std::string(16, '\0') + U16(512)) + headed("first") + block("second\x1A\x1A") + headed("third"));
    auto headless = Importer(TTableTypeImport::teDBase, "rec", "k int, m text", table);
    headless->Mappings = {"k=K", "m=M"};
    headless->Execute();
    EXPECT_EQ(headless->Statistic.TotalErrors, 1);
    EXPECT_EQ(Sql("select k, m from rec order by k"), "1\tfirst\n3\tthird\n");
    EXPECT_NE(kvtest::ReadAll(table + "_kelvanelog.txt").find("[Row 2] " + table + " is damaged: field M: memo block 2 does not begin"),
              std::string::npos)
        << kvtest::ReadAll(table + "_kelvanelog.txt");

    // A number too wide for its field, which writers fill with asterisks, arrives as NULL
    // (never 0), and the log says so; the run is not called a success.
    kvtest::WriteAll(table, Dbf({{"K", 'N', 3, 0}, {"A", 'N', 6, 2}}, {"  1  1.50", "  2******", "***  2.25"}));
    auto wide = Importer(TTableTypeImport::teDBase, "wide", "k int, a double", table);
    wide->Mappings = {"k=K", "a=A"};
    wide->Execute();
    EXPECT_EQ(wide->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(Sql("select ifnull(k,'N'), ifnull(a,'N') from wide order by k is null, k"), "1\t1.5\n2\tN\nN\t2.25\n");
    const std::string log = kvtest::ReadAll(table + "_kelvanelog.txt");
    EXPECT_NE(log.find("[Row 2] Field A holds a number too wide for it (asterisks); imported as NULL\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Row 3] Field K holds a number too wide for it"), std::string::npos) << log;
}

}  // namespace
