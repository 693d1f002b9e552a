// SPSS system files of real query results, read back by pspp-convert and readstat:
// values, missing numbers, UTF-8 strings, dates and times, labels, documents, and the
// header's bytes under a fixed clock.
#include <gtest/gtest.h>

#include <cstring>

#include "export/ExportClock.h"
#include "export/ExportToSPSS.h"
#include "export/ExportWriters.h"
#include "tests/export/ExportFixture.h"

namespace {

using kvtest::ReadAll;

// Database name created by SetUpTestSuite and connected to in SetUp.
const char* kDb = "kvt_export_spss";

// 32-bit value in host byte order at a byte offset. It reads the header fields at offsets 68 and
// 80.
std::int32_t I32(const std::string& b, size_t at) {
    std::int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class SpssExport : public kvtest::ExportFixture {
protected:
    static void SetUpTestSuite() {
        // vals puts NULL in every column type, plus a zero date, a 1582 date, a negative time and
        // 838:59:59. longs has values over 255 bytes.
        CreateDatabase(kDb, R"(
            set names utf8mb4;
            create table vals (id int, f double, s varchar(12), d date, dt datetime, tm time, m decimal(8,3))
              character set utf8mb4;
            insert into vals values
              (1, 2.5, 'abc', '2024-05-06', '2024-05-06 10:11:12', '10:11:12', 1.25),
              (-7, NULL, 'жжж ünï', '1582-10-15', NULL, '838:59:59', NULL),
              (300, -0.125, '', NULL, '1970-01-01 00:00:00', '-01:00:00', -3),
              (NULL, 1e300, NULL, '0000-00-00', '2031-12-31 23:59:59', NULL, 0);
            create table names (`order date` int, `ORDER_DATE` int, `1st` int, `all` int, `averyverylongname` int);
            insert into names values (1, 2, 3, 4, 5);
            create table longs (id int, t text, v varchar(300), short1 varchar(3)) character set utf8mb4;
            insert into longs values
              (1, concat(repeat('0123456789', 60), repeat('ж', 200), 'END'), repeat('v', 300), 'a'),
              (2, NULL, 'short', NULL),
              (3, 'x', concat(repeat('ü', 299), '!'), 'b');
        )");
    }
    void SetUp() override {
        Connect(kDb);
        // A fixed clock makes the header timestamp predictable. TearDown restores the real clock.
        SetExportClock([] { return QDateTime(QDate(2031, 3, 5), QTime(9, 4, 5)); });
    }
    void TearDown() override { SetExportClock(nullptr); }

    // Applies Quiet, expects esDone, and returns the file's bytes.
    std::string Export(TZqExportToSPSS& w, const std::string& file) {
        Quiet(w);
        w.SetFileName(QString::fromStdString(dir_.File(file)));
        w.Execute();
        EXPECT_EQ(w.Status(), esDone) << w.StatusText().toStdString();
        return ReadAll(dir_.File(file));
    }
    std::string Csv(const std::string& file) {
        std::string out;
        // pspp-convert writes the CSV beside the file; stderr is merged into the message.
        EXPECT_EQ(kvtest::Run("pspp-convert " + dir_.File(file) + " " + dir_.File(file + ".csv") + " 2>&1", &out), 0)
            << out;
        return ReadAll(dir_.File(file + ".csv"));
    }
    // pspp's own listing of the dictionary and documents.
    std::string Pspp(const std::string& file, const std::string& commands) {
        // The syntax file opens the .sav, then runs the given commands.
        kvtest::WriteAll(dir_.File("show.sps"), "GET FILE='" + dir_.File(file) + "'.\n" + commands);
        std::string out;
        EXPECT_EQ(kvtest::Run("pspp -O format=txt " + dir_.File("show.sps") + " 2>&1", &out), 0) << out;
        return out;
    }
};

TEST_F(SpssExport, ValuesReadBackByPsppAndReadstat) {
    Open("select * from vals");
    TZqExportToSPSS w;
    w.SetAddTitle(true);  // captions become labels, not a case
    w.SetOptions(w.Options() | soBlankRowAfterCaptions);
    const std::string b = Export(w, "vals.sav");
    // Missing numbers and times print as a single space, and empty strings as nothing. The zero
    // date and the NULL date are both missing.
    EXPECT_EQ(Csv("vals.sav"),
              "id,f,s,d,dt,tm,m\n"
              "1,2.5,abc,05/06/2024,05/06/2024 10:11:12,10:11:12,1.25\n"
              "-7, ,жжж ünï,10/15/1582, ,838:59:59, \n"
              "300,-0.125,, ,01/01/1970 00:00:00,-01:00:00,-3\n"
              " ,1e+300,, ,12/31/2031 23:59:59, ,0\n");
    std::string meta;
    EXPECT_EQ(kvtest::Run("readstat " + dir_.File("vals.sav") + " 2>&1", &meta), 0) << meta;
    EXPECT_NE(meta.find("Rows: 4"), std::string::npos) << meta;
    EXPECT_NE(meta.find("Timestamp: 05 Mar 2031 09:04"), std::string::npos) << meta;
    // The header under the fixed clock; the case size counts 8-byte slots (the
    // 12-character string takes 36 bytes, five slots).
    ASSERT_GT(b.size(), 176u);
    EXPECT_EQ(b.substr(0, 4), "$FL2");
    // 17 bytes: the date, then the time with no separator, from the fixed clock.
    EXPECT_EQ(b.substr(92, 17), "05 MAR 3109:04:05");
    // Six numeric variables take one slot each, and the 36-byte string takes five: 6 + 5 = 11.
    EXPECT_EQ(I32(b, 68), 11);
    // Four cases; the captions add none.
    EXPECT_EQ(I32(b, 80), 4);
}

TEST_F(SpssExport, LabelsDocumentsAndNames) {
    Open("select * from names");
    TZqExportToSPSS w;
    // Header and footer lines become documents that DISPLAY DOCUMENTS lists.
    w.Header().Add("first line");
    w.Footer().Add("last line");
    const char* captions[] = {"Order date", "Order_Date", "First", "All", "Long name"};
    w.SetAddTitle(true);
    for (int i = 0; i < 5; ++i) {
        TZqEColumn& c = w.Columns().Add();
        // Names that collide after truncation, start with a digit, match a reserved word, or are
        // too long.
        c.FieldName = QString::fromStdString(std::string(i == 0 ? "order date" : i == 1 ? "ORDER_DATE" : i == 2 ? "1st"
                                                             : i == 3 ? "all" : "averyverylongname"));
        c.Title.Caption = QString::fromLatin1(captions[i]);
        c.Width = 5;
    }
    Export(w, "names.sav");
    const std::string shown = Pspp("names.sav", "DISPLAY LABELS.\nDISPLAY DOCUMENTS.\nLIST.\n");
    // pspp shows the names truncated to eight characters, with a digit suffix on the second
    // collision, a v prefix and a trailing underscore. The captions appear as labels.
    for (const char* want : {"order_da", "order_d1", "v1st", "all_", "averyver", "Order date", "Long name",
                             "first line", "last line"})
        EXPECT_NE(shown.find(want), std::string::npos) << want << "\n" << shown;
    EXPECT_EQ(Csv("names.sav"), "order_da,order_d1,v1st,all_,averyver\n1,2,3,4,5\n");
}

// Texts over 255 bytes travel as very long strings (segments the readers join again):
// a TEXT column, as wide as its longest value (1003 bytes), and a
// varchar(300) of two-byte characters arrive whole, the columns after them in place.
TEST_F(SpssExport, LongTextsArriveWhole) {
    Open("select * from longs order by id");
    TZqExportToSPSS w;
    w.SetRowsPerFile(2);  // the second part keeps the run's widths
    // Three rows at two per file give longs.sav and longs001.sav.
    Export(w, "longs.sav");
    std::string longText;
    for (int i = 0; i < 60; ++i) longText += "0123456789";
    for (int i = 0; i < 200; ++i) longText += "ж";
    longText += "END";
    std::string umlauts;
    for (int i = 0; i < 299; ++i) umlauts += "ü";
    EXPECT_EQ(Csv("longs.sav"),
              "id,t,v,short1\n1," + longText + "," + std::string(300, 'v') + ",a\n2,,short,\n");
    EXPECT_EQ(Csv("longs001.sav"), "id,t,v,short1\n3,x," + umlauts + "!,b\n");
    std::string csv;
    EXPECT_EQ(kvtest::Run("readstat " + dir_.File("longs.sav") + " - 2>/dev/null", &csv), 0) << csv;
    csv.erase(0, csv.find('\n') + 1);  // "Converted 4 variables ..."
    // readstat prints numbers with six decimals and NULL strings as empty.
    EXPECT_EQ(csv, "\"ID\",\"T\",\"V\",\"SHORT1\"\n1.000000,\"" + longText + "\",\"" + std::string(300, 'v') +
                       "\",\"a\"\n2.000000,\"\",\"short\",\"\"\n");
    const std::string shown = Pspp("longs001.sav", "DISPLAY DICTIONARY.\n");
    // The TEXT width is 600 + 200×2 + 3 = 1003 bytes. The varchar allows 300 characters at up to
    // three bytes each, 900 bytes, even though the second file holds shorter values.
    for (const char* want : {"A1003", "A900"}) EXPECT_NE(shown.find(want), std::string::npos) << want << "\n" << shown;
}

TEST_F(SpssExport, VariableNamesAreValidAndUnique) {
    const std::vector<std::pair<std::vector<QString>, std::vector<std::string>>> cases = {
        {{"order date", "ORDER_DATE"}, {"ORDER_DA", "ORDER_D1"}},
        {{"1st", "", "all", "by", "жир"}, {"V1ST", "V", "ALL_", "BY_", "V___"}},
        {{"x9", "X9", "x9"}, {"X9", "X10", "X11"}},
    };
    // Static, so no export runs. "жир" gives "V___", one underscore per character, and repeats of
    // "x9" get 10 and 11.
    for (const auto& [given, expected] : cases) EXPECT_EQ(TZqExportToSPSS::VariableNames(given), expected);
}

TEST_F(SpssExport, ACancelledRunCountsItsCases) {
    Open("select * from vals");
    TZqExportToSPSS w;
    // Aborts when progress reports row 1. The file then holds two cases.
    w.OnProgress = [](TZqECustomBaseComponent*, int cur, int, bool& abort) { abort = cur == 1; };
    Quiet(w);
    w.SetFileName(QString::fromStdString(dir_.File("cut.sav")));
    w.Execute();
    EXPECT_EQ(w.Status(), esCanceled);
    // The header's case count at offset 80 matches the two cases written.
    EXPECT_EQ(I32(ReadAll(dir_.File("cut.sav")), 80), 2);
    EXPECT_EQ(Csv("cut.sav"),
              "id,f,s,d,dt,tm,m\n"
              "1,2.5,abc,05/06/2024,05/06/2024 10:11:12,10:11:12,1.25\n"
              "-7, ,жжж ünï,10/15/1582, ,838:59:59, \n");
}

TEST_F(SpssExport, FieldMaskWritesEveryValueAsText) {
    Open("select id, d from vals");
    TZqExportToSPSS w;
    w.SetOptions(w.Options() | soFieldMask);
    Export(w, "mask.sav");
    // No F10.0 numeric format appears, so every variable is a string.
    EXPECT_EQ(Pspp("mask.sav", "DISPLAY VARIABLES.\n").find("F10.0"), std::string::npos);
    const std::string csv = Csv("mask.sav");
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "id,d");
    EXPECT_NE(csv.find("\n300,"), std::string::npos) << csv;
}

TEST_F(SpssExport, TheMonitorMakesTheWriter) {
    // The unique_ptr is temporary and is destroyed at the end of the expression.
    EXPECT_NE(dynamic_cast<TZqExportToSPSS*>(CreateExportWriter(TTableTypeExport::teSPSS).get()), nullptr);
}

}  // namespace
