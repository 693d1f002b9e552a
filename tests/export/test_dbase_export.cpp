// dBase and FoxPro tables of real query results: header, descriptors and records
// checked byte by byte, memo files in the three layouts, and every value read back by
// python3-dbfread.
#include <gtest/gtest.h>

#include <QFile>

#include "client/MemoryDataset.h"
#include "export/ExportClock.h"
#include "export/ExportToDBF.h"
#include "export/ExportWriters.h"
#include "tests/export/BooleanDbf.h"
#include "tests/export/ExportFixture.h"

namespace {

using kvtest::ReadAll;

// Name of the database that SetUpTestSuite creates and each test connects to.
const char* kDb = "kvt_export_dbase";

// Reads a little-endian 16-bit value, the byte order of the dBase header: bytes 0x81 0x00 give
// 129.
unsigned U16(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
// Joins two little-endian halves, with the low half first.
unsigned U32(const std::string& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

class DBaseExport : public kvtest::ExportFixture {
protected:
    static void SetUpTestSuite() {
        // "three" pits a spaced name against its underscored twin and holds an 11-byte text for a
        // 10-character column. "types" has one column of each kind with limit values (smallest and
        // largest integers, a zero date, an 838-hour time, multi-byte texts). "wide", "memos",
        // "nomemo" and "members" feed the number, memo and ENUM/SET tests.
        CreateDatabase(kDb, R"(
            set names utf8mb4;
            create table three (`ORDER DATE` date, ORDER_DATE varchar(10), f double);
            insert into three values (NULL, 'abc', 3.14159), ('2024-05-06', 'aaaaaaaaaé', -2.5);
            create table types (k int, si smallint, bi bigint, n int, d date, dt datetime, tm time,
                                s varchar(8), m text, dec2 decimal(10,3)) character set utf8mb4;
            insert into types values
              (1, -32768, 9223372036854775807, 0, '2024-05-06', '2024-05-06 10:11:12', '838:59:59',
               'жжжжж', repeat('m', 100), 1.005),
              (2, 32767, -9223372036854775808, NULL, '0000-00-00', NULL, NULL, '', NULL, NULL),
              (3, NULL, NULL, -7, NULL, '1999-12-31 00:00:00', '00:00:01', 'abcdefgh', repeat('é', 400), -12.5);
            create table wide (k int, f double, dc decimal(30,10), q decimal(5,4));
            insert into wide values (1, 5, 12345678901234567890.1234567891, -0.0001), (2, 1e15, 1.2345678901, 0),
              (3, 1.5e-300, NULL, NULL), (4, 1e300, NULL, NULL), (5, -0.30000000000000004, NULL, NULL);
            create table memos (k int, m text);
            insert into memos values (1, 'first'), (2, repeat('x', 1030)), (3, NULL), (4, 'last');
            create table nomemo (k int, m text);
            insert into nomemo values (1, NULL);
            create table members (e enum('a', 'é ñ'), s set('x', 'ü ÿ')) character set utf8mb4;
            insert into members values ('é ñ', 'x,ü ÿ'), ('a', 'ü ÿ');
        )");
    }
    void SetUp() override {
        Connect(kDb);
        // A fixed clock makes the header's last-update bytes known in advance: 2031 becomes 2031 −
        // 1900 = 131 = 0x83, then month 3 and day 5.
        SetExportClock([] { return QDateTime(QDate(2031, 3, 5), QTime(9, 4, 5)); });
    }
    // Put back the real clock so later suites do not see the fixed date.
    void TearDown() override { SetExportClock(nullptr); }

    // Returns the status rather than expecting done, so a test can check a cancelled run.
    int RunExport(TZqExportToDBF& w, const std::string& file) {
        Quiet(w);
        w.SetFileName(QString::fromStdString(dir_.File(file)));
        w.Execute();
        return w.Status();
    }
    std::string Export(TZqExportToDBF& w, const std::string& file) {
        EXPECT_EQ(RunExport(w, file), esDone) << w.StatusText().toStdString();
        return ReadAll(dir_.File(file));
    }
    // The records as python3-dbfread reads them, one repr of the values per line.
    std::string ReadWithDbfread(const std::string& file) {
        const std::string script = dir_.File("read.py");
        kvtest::WriteAll(script,
                         "import sys, dbfread\n"
                         "t = dbfread.DBF(sys.argv[1], encoding='utf-8')\n"
                         "print(t.field_names)\n"
                         "for r in t:\n"
                         "    print(list(r.values()))\n");
        std::string out;
        // stderr is merged into the output, so a Python traceback shows in the failure message.
        EXPECT_EQ(kvtest::Run("/usr/bin/python3 " + script + " " + dir_.File(file) + " 2>&1", &out), 0) << out;
        return out;
    }
};

TEST_F(DBaseExport, HeaderDescriptorsNamesAndFixedTexts) {
    Open("select * from three");
    TZqExportToDBF w;
    // The DBF writer ignores header lines and titles: the size check below finds no bytes for
    // them.
    w.Header().Add("never written");
    w.SetAddTitle(true);
    const std::string b = Export(w, "three.dbf");
    ASSERT_GE(b.size(), 129u);
    // 0x03 is a dBase III table with no memo file.
    EXPECT_EQ(static_cast<unsigned char>(b[0]), 0x03);
    EXPECT_EQ(b.substr(1, 3), std::string("\x83\x03\x05", 3));  // 2031-03-05
    // The record count at offset 4 is 2, and the header length at offset 8 is 32 + 3 × 32 + 1 =
    // 129 (header, three descriptors, terminator).
    EXPECT_EQ(U32(b, 4), 2u);
    EXPECT_EQ(U16(b, 8), 129u);
    const unsigned recordLength = U16(b, 10);
    // One deletion-flag byte, then 8 for the date, 10 for the varchar and 20 for the double.
    EXPECT_EQ(recordLength, 1u + 8 + 10 + 20);
    EXPECT_EQ(b.substr(32, 11), std::string("ORDER_DATE\0", 11));
    // The space in `ORDER DATE` becomes an underscore, so the real ORDER_DATE clashes and is cut
    // to nine characters plus a 1. Names are 11 bytes, padded with zeros.
    EXPECT_EQ(b.substr(64, 11), std::string("ORDER_DAT1\0", 11));
    EXPECT_EQ(b.substr(96, 2), std::string("f\0", 2));
    // Byte 11 of each 32-byte descriptor is its type: D for date, C for character, N for numeric.
    EXPECT_EQ(b.substr(43, 1) + b.substr(75, 1) + b.substr(107, 1), "DCN");
    // Byte 12 of the second descriptor (at 64) is its offset in the record: the flag byte plus the
    // 8-byte date.
    EXPECT_EQ(U32(b, 76), 9u);  // displacement of the second field
    // A DOUBLE has no scale: 20 characters showing 10 decimals.
    EXPECT_EQ(static_cast<unsigned char>(b[112]), 20);
    // Byte 16 of a descriptor is its width and byte 17 its decimals; the third descriptor starts
    // at 96.
    EXPECT_EQ(static_cast<unsigned char>(b[113]), 10);
    EXPECT_EQ(b[128], '\x0D');
    ASSERT_EQ(b.size(), 129u + 2 * recordLength);  // no title, header lines or end byte
    // An empty date is 8 blanks; 3.14159 keeps all its digits at the right of 20; the
    // text is cut on a character boundary ("aaaaaaaaaé" is 11 bytes), and the run says so.
    EXPECT_EQ(b.substr(129, recordLength), " " + std::string(8, ' ') + "abc       " + "        3.1415900000");
    // The date is written as YYYYMMDD. "é" would need bytes 10 and 11, so nine a's remain and a
    // blank pads them. -2.5 is right-aligned with ten decimals.
    EXPECT_EQ(b.substr(129 + recordLength, recordLength), " 20240506aaaaaaaaa        -2.5000000000");
    EXPECT_TRUE(w.StatusText().endsWith(QStringLiteral(" Column \"ORDER_DATE\": 1 value cut to 10 bytes.")))
        << w.StatusText().toStdString();
    // With no memo column, no .dbt file is made.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_.File("three.dbt"))));
}

TEST_F(DBaseExport, EveryTypeReadsBackWithDbfread) {
    Open("select * from types order by k");
    TZqExportToDBF w;
    const std::string b = Export(w, "types.dbf");
    EXPECT_EQ(static_cast<unsigned char>(b[0]), 0x83);  // a dBase III table with memo fields
    const std::string memo = ReadAll(dir_.File("types.dbt"));
    // 100 characters take blocks 1 and 2, 400 two-byte ones blocks 3 to 5.
    EXPECT_EQ(U32(memo, 0), 6u);
    EXPECT_EQ(memo.size(), 6u * 512);
    // Block 1 starts at byte 512, and the text ends with two 0x1A bytes.
    EXPECT_EQ(memo.substr(512, 102), std::string(100, 'm') + "\x1A\x1A");
    // The INT k is written right-aligned in ten characters.
    EXPECT_NE(b.find("         1"), std::string::npos);
    // Date-times keep their time as the server's text; decimals keep their scale.
    EXPECT_EQ(ReadWithDbfread("types.dbf"),
              "['k', 'si', 'bi', 'n', 'd', 'dt', 'tm', 's', 'm', 'dec2']\n"
              "[1, -32768, 9223372036854775807, 0, datetime.date(2024, 5, 6), '2024-05-06 10:11:12', "
              "'838:59:59', 'жжжж', '" + std::string(100, 'm') + "', 1.005]\n"
              "[2, 32767, -9223372036854775808, None, None, '', '', '', None, None]\n"
              "[3, None, None, -7, None, '1999-12-31 00:00:00', '00:00:01', 'abcdefgh', '" +
                  [] { std::string s; for (int i = 0; i < 400; ++i) s += "é"; return s; }() + "', -12.5]\n");
    // The status names each adjustment with its column and count. The five Cyrillic letters (10
    // bytes) are cut to four to fit 8 bytes, and the zero date is written as an empty date.
    EXPECT_TRUE(w.StatusText().endsWith(QStringLiteral(" Column \"s\": 1 value cut to 8 bytes. Column \"d\": 1 value "
                                                       "written as empty dates (zero dates). Column \"s\": 1 value '' "
                                                       "written as an empty cell, which reads back as NULL.")))
        << w.StatusText().toStdString();
}

// An ENUM's field holds its longest member and a SET's all its members, in the bytes they
// are written in (UTF-8 here), not in characters: nothing is cut, and dbfread reads the
// values back whole.
TEST_F(DBaseExport, EnumAndSetFieldsHoldTheirMembersInBytes) {
    Open("select * from members");
    TZqExportToDBF w;
    const std::string b = Export(w, "members.dbf");
    ASSERT_GE(b.size(), 97u);
    // The ENUM's width is its longest member in bytes: "é ñ" is 2 + 1 + 2 = 5.
    EXPECT_EQ(static_cast<unsigned char>(b[32 + 16]), 5u);  // "é ñ"
    // The SET's width is all its members joined by commas: "x,ü ÿ" is 1 + 1 + 2 + 1 + 2 = 7 bytes.
    EXPECT_EQ(static_cast<unsigned char>(b[64 + 16]), 7u);  // "x,ü ÿ"
    EXPECT_FALSE(w.StatusText().contains(QStringLiteral("cut"))) << w.StatusText().toStdString();
    EXPECT_EQ(ReadWithDbfread("members.dbf"), "['e', 's']\n['é ñ', 'x,ü ÿ']\n['a', 'ü ÿ']\n");
}

TEST_F(DBaseExport, BooleansFromAHostDataset) {
    // The helper writes the table from a host dataset; an empty string is the result the test
    // expects.
    ASSERT_EQ(kvtest::WriteBooleanDbf(dir_.File("flags.dbf")), "");
    const std::string b = ReadAll(dir_.File("flags.dbf"));
    // The id descriptor has type N and the flag descriptor type L (logical), which dbfread reads
    // as True, False and None.
    EXPECT_EQ(b.substr(32 + 11, 1) + b.substr(64 + 11, 1), "NL");
    EXPECT_EQ(ReadWithDbfread("flags.dbf"), "['id', 'ok']\n[1, True]\n[2, False]\n[3, None]\n");
}

// Numbers are written from the server's digits, sized by their column; what a field still
// cannot hold is rounded to fit (or, past its width, dBase's row of *) and named.
TEST_F(DBaseExport, NumbersKeepTheirDigitsOrTheRunNamesTheRounding) {
    Open("select * from wide order by k");
    TZqExportToDBF w;
    const std::string b = Export(w, "wide.dbf");
    // Descriptor i + 1 starts at 32 × (i + 1), so f's width byte is at 80.
    EXPECT_EQ(static_cast<unsigned char>(b[32 + 32 + 16]), 20);  // f: DOUBLE, 20 characters
    // DECIMAL(30,10) is held to 20 characters and keeps its 10 decimals.
    EXPECT_EQ(static_cast<unsigned char>(b[32 + 64 + 16]), 20);  // dc: DECIMAL(30,10), at most 20
    EXPECT_EQ(static_cast<unsigned char>(b[32 + 64 + 17]), 10);
    // Width 7 is the sign, one digit, the point and four decimals.
    EXPECT_EQ(static_cast<unsigned char>(b[32 + 96 + 16]), 7);  // q: DECIMAL(5,4) is -9.9999
    EXPECT_EQ(static_cast<unsigned char>(b[32 + 96 + 17]), 4);
    // 12345678901234567890.1234567891 is rounded into dc. 1.5e-300 is rounded to 0 in f, and 1e300
    // is too wide and becomes asterisks, which dbfread reads as None.
    EXPECT_TRUE(w.StatusText().endsWith(QStringLiteral(
        " Column \"dc\": 1 value rounded to fit 20 characters. Column \"f\": 1 value rounded to fit 20 characters."
        " Column \"f\": 1 value too wide for 20 characters, written as *.")))
        << w.StatusText().toStdString();
    EXPECT_EQ(ReadWithDbfread("wide.dbf"),
              "['k', 'f', 'dc', 'q']\n"
              "[1, 5.0, 12345678901234567890, -0.0001]\n"
              "[2, 1000000000000000, 1.2345678901, 0.0]\n"
              "[3, 0, None, None]\n"
              "[4, None, None, None]\n"
              "[5, -0.30000000000000004, None, None]\n");
}

TEST_F(DBaseExport, ACancelledRunCountsTheRecordsItWrote) {
    Open("select * from memos order by k");
    TZqExportToDBF w;
    // Aborting at the progress call with cur 1 leaves two records written, and the header's count
    // at offset 4 matches them.
    w.OnProgress = [](TZqECustomBaseComponent*, int cur, int, bool& abort) { abort = cur == 1; };
    EXPECT_EQ(RunExport(w, "cut.dbf"), esCanceled);
    const std::string b = ReadAll(dir_.File("cut.dbf"));
    EXPECT_EQ(U32(b, 4), 2u);
    EXPECT_EQ(ReadWithDbfread("cut.dbf"), "['k', 'm']\n[1, 'first']\n[2, '" + std::string(1030, 'x') + "']\n");
}

// Each version's memo layout, read back by a reader that knows it.
TEST_F(DBaseExport, MemoLayoutsOfEachVersion) {
    // The memo extension and version byte follow the version: FoxPro gets .fpt even when asked for
    // DBT, and dBase III asked for FPT keeps 0x83.
    struct Case {
        TDBFVersion version;
        TDBFMemoType memoType;
        unsigned char versionByte;
        const char* memoExt;
    } cases[] = {
        {TDBFVersion::dBase3Memo, TDBFMemoType::dmDBT, 0x83, "dbt"},
        {TDBFVersion::dBase4, TDBFMemoType::dmDBT, 0x8B, "dbt"},
        {TDBFVersion::FoxPro, TDBFMemoType::dmDBT, 0xF5, "fpt"},
        {TDBFVersion::dBase3, TDBFMemoType::dmFPT, 0x83, "fpt"},
    };
    Open("select * from memos order by k");
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        // A distinct file name per case keeps each memo file apart.
        const std::string name = "m" + std::to_string(i++);
        TZqExportToDBF w;
        w.SetDBFVersion(c.version);
        w.SetDBFMemoType(c.memoType);
        const std::string b = Export(w, name + ".dbf");
        EXPECT_EQ(static_cast<unsigned char>(b[0]), c.versionByte);
        const std::string memo = ReadAll(dir_.File(name + "." + c.memoExt));
        ASSERT_GE(memo.size(), 512u);
        // Byte 16 of the memo header repeats the table's version byte.
        EXPECT_EQ(static_cast<unsigned char>(memo[16]), c.versionByte);
        EXPECT_EQ(ReadWithDbfread(name + ".dbf"),
                  "['k', 'm']\n[1, 'first']\n[2, '" + std::string(1030, 'x') + "']\n[3, None]\n[4, 'last']\n");
    }
}

// Visual FoxPro: a 263-byte container link after the descriptors, memo block numbers as
// 4-byte integers, the memo flag in the header. Read by dbfread and by python3-dbf,
// which checks the layout strictly.
TEST_F(DBaseExport, VisualFoxProTablesCarryTheContainerLink) {
    Open("select * from memos order by k");
    TZqExportToDBF w;
    w.SetDBFVersion(TDBFVersion::VFP3);
    const std::string b = Export(w, "vfp.dbf");
    EXPECT_EQ(static_cast<unsigned char>(b[0]), 0x30);
    // The 32-byte header, two descriptors and the terminator are followed by the 263-byte link:
    // 360 bytes.
    EXPECT_EQ(U16(b, 8), 32u * 3 + 1 + 263);
    // Byte 28 is the flag byte, here set to 0x02 for a table with memo fields.
    EXPECT_EQ(static_cast<unsigned char>(b[28]), 0x02);
    EXPECT_EQ(b[96], '\x0D');
    EXPECT_EQ(b.substr(97, 263), std::string(263, '\0'));
    const unsigned recordLength = U16(b, 10);
    // The flag byte, 11 characters for k and a 4-byte memo block number.
    EXPECT_EQ(recordLength, 1u + 11 + 4);
    ASSERT_EQ(b.size(), 360u + 4 * recordLength);
    // The memo pointer sits after the flag byte and k, at offset 12 of the record.
    EXPECT_EQ(U32(b, 360 + 12), 1u);                     // first memo at block 1
    EXPECT_EQ(U32(b, 360 + 2 * recordLength + 12), 0u);  // NULL: no block
    const std::string memo = ReadAll(dir_.File("vfp.fpt"));
    ASSERT_GE(memo.size(), 512u);
    EXPECT_EQ(static_cast<unsigned char>(memo[16]), 0x30);
    const std::string rows = "[1, 'first']\n[2, '" + std::string(1030, 'x') + "']\n[3, None]\n[4, 'last']\n";
    EXPECT_EQ(ReadWithDbfread("vfp.dbf"), "['k', 'm']\n" + rows);

    const std::string script = dir_.File("read_dbf.py");
    // A second reader, python3-dbf, opens the table read-only; it reads a NULL memo back as an
    // empty text.
    kvtest::WriteAll(script,
                     "import sys, dbf\n"
                     "t = dbf.Table(sys.argv[1], codepage='cp1252')\n"
                     "t.open(dbf.READ_ONLY)\n"
                     "print(dbf.version_map[t._meta.header.version] if hasattr(dbf, 'version_map') else '')\n"
                     "for r in t:\n"
                     "    print([r.k, r.m.rstrip() if r.m else r.m])\n");
    std::string out;
    EXPECT_EQ(kvtest::Run("/usr/bin/python3 " + script + " " + dir_.File("vfp.dbf") + " 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "Visual FoxPro\n[1, 'first']\n[2, '" + std::string(1030, 'x') + "']\n[3, '']\n[4, 'last']\n");
}

TEST_F(DBaseExport, SplitPartsHaveTheirOwnMemoFiles) {
    Open("select * from memos order by k");
    TZqExportToDBF w;
    // Four records split into two files of two; the second file gets "001" after the base name.
    w.SetRowsPerFile(2);
    Export(w, "part.dbf");
    EXPECT_EQ(ReadWithDbfread("part.dbf"), "['k', 'm']\n[1, 'first']\n[2, '" + std::string(1030, 'x') + "']\n");
    EXPECT_EQ(ReadWithDbfread("part001.dbf"), "['k', 'm']\n[3, None]\n[4, 'last']\n");
}

TEST_F(DBaseExport, ATableWithOnlyNullMemosKeepsItsMemoFileAndNoStaleOneStays) {
    // A stale memo file left from before must be removed when the new table has no memo column.
    kvtest::WriteAll(dir_.File("plain.dbt"), "stale");
    Open("select * from three");
    TZqExportToDBF plain;
    Export(plain, "plain.dbf");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_.File("plain.dbt"))));

    // A memo column holding only NULL still gets its memo file, which lets dbfread open the table.
    Open("select * from nomemo");
    TZqExportToDBF w;
    Export(w, "nullmemo.dbf");
    EXPECT_EQ(ReadWithDbfread("nullmemo.dbf"), "['k', 'm']\n[1, None]\n");
}

TEST_F(DBaseExport, FieldNamesAreCutAndMadeUnique) {
    // Duplicates match ignoring case ("a", "A" gives A1). A trailing number is counted on (x9,
    // x10, x11; 12, 13). An empty name becomes FIELD, long names are cut to ten characters or nine
    // plus a digit, and six Cyrillic letters (12 bytes) keep five.
    const std::vector<std::pair<std::vector<QString>, std::vector<std::string>>> cases = {
        {{"ORDER DATE", "ORDER_DATE"}, {"ORDER_DATE", "ORDER_DAT1"}},
        {{"a", "A", "a"}, {"a", "A1", "a2"}},
        {{"x9", "x9", "x9"}, {"x9", "x10", "x11"}},
        {{"12", "12"}, {"12", "13"}},
        {{"", "verylongname_one", "verylongname_two"}, {"FIELD", "verylongna", "verylongn1"}},
        {{"жжжжжж"}, {"жжжжж"}},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(TZqExportToDBF::FieldNames(given), expected);
}

TEST_F(DBaseExport, TheMonitorMakesTheWriter) {
    // The writer factory makes a TZqExportToDBF for the dBase table type.
    EXPECT_TRUE(ExportWriterAvailable(TTableTypeExport::teDBase));
    EXPECT_NE(dynamic_cast<TZqExportToDBF*>(CreateExportWriter(TTableTypeExport::teDBase).get()), nullptr);
}

}  // namespace
