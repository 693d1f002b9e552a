// The Paradox reader on tables written by pxlib: every record whatever RowFirst/RowLast
// say, memos whole from the .MB, code-page text as UTF-8, constants, the structure guess,
// the preview, a missing .MB, hostile .MB pointers and files that are no tables.
#include <gtest/gtest.h>

#include <QFile>

#include "import/ImportFromParadox.h"
#include "import/ImporterRegistry.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/import/ParadoxFixture.h"

namespace {

const char* kDb = "kvt_import_paradox";

// Each fixture owns a temporary directory, so the .db and the .mb written beside it vanish with
// it. Tests that remove or overwrite files touch only their own copy.
struct Fixture {
    kvtest::TempDir dir;
    std::string table;  // the .db
    // WriteTable gets the path without extension, while table keeps the .db path. The tests below
    // expect a .mb beside it, with "base" as the file name: "people.mb" for the default.
    explicit Fixture(int rows, const std::string& base = "people") {
        table = dir.File(base + ".db");
        EXPECT_TRUE(kvparadox::WriteTable(dir.File(base), rows));
    }
    QString File() const { return QString::fromStdString(table); }
};

// Every test builds the reader the same way: bound to the target's dataset, with no animated
// status and Options at zero. Each test then sets only the mappings and switches it needs.
std::unique_ptr<TZqImportFromBDE> Reader(kvimport::Target& t, const QString& file) {
    auto r = std::make_unique<TZqImportFromBDE>();
    r->SetDataSet(&t.ds);
    r->SourceFileName = file;
    r->AnimatedStatus = false;
    r->Options = 0;
    r->EngineTableType = TTableType::ttParadox;
    return r;
}

// An unreadable or absent log gives an empty string, so a failing EXPECT prints nothing rather
// than throwing.
QString LogOf(const TZqImportBaseComponent& r) {
    QFile f(r.LogFileName());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Drops and recreates p before each run, so counts and "select ... order by id" see only that
// run's rows. Column c exists so that a mapping can write a constant into it.
void FreshTable(const kvtest::ServerAddress& a) {
    kvtest::ClientSql(a, "drop table if exists p; create table p(name varchar(20), id int, ok tinyint, amount double,"
                         " born date, note text, c varchar(20)) character set utf8mb4",
                      kDb);
}

class ParadoxImport : public ::testing::Test {
protected:
    // Runs once for the suite. Each test that writes rows calls FreshTable itself instead.
    static void SetUpTestSuite() {
        kvtest::ClientSql(kvtest::MainServer(),
                          std::string("drop database if exists ") + kDb + "; create database " + kDb + ";");
    }
};

TEST_F(ParadoxImport, EveryRecordWholeMemosAndConstants) {
    const kvtest::ServerAddress a = kvtest::MainServer();
    FreshTable(a);
    Fixture fx(30);
    kvimport::Target t(a, kDb, 65001);
    t.OpenTable("p");
    auto r = Reader(t, fx.File());
    // RowFirst and RowLast ask for rows 5..7, yet TotalAdded must be 30. The Paradox reader reads
    // every record and ignores both.
    r->RowFirst = 5;
    r->RowLast = 7;
    // "c=NO SUCH FIELD" names no field of the table. The expected output shows the text itself
    // stored in every row, as a constant.
    r->Mappings = {"name=NAME", "id=ID", "ok=OK", "amount=AMOUNT", "born=BORN", "note=note", "c=NO SUCH FIELD"};
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted) << LogOf(*r).toStdString();
    EXPECT_EQ(r->Statistic.TotalAdded, 30);
    EXPECT_EQ(r->Statistic.TotalErrors, 0) << LogOf(*r).toStdString();
    // hex(name) proves the stored bytes are UTF-8 exactly once. "café 1" must be 63 61 66 C3 A9 20
    // 31, not a double-encoded é.
    EXPECT_EQ(kvtest::ClientSql(a, "select name, hex(name), id, ok, amount, born, c from p where id in (1, 2) order by id", kDb),
              "caf\xC3\xA9 1\t636166C3A92031\t1\t1\t1.25\t2020-01-01\tNO SUCH FIELD\n"
              "caf\xC3\xA9 2\t636166C3A92032\t2\t0\t2.25\t2020-01-02\tNO SUCH FIELD\n");
    // Every memo whole: in the record, in a shared block and in whole blocks.
    std::string expected;
    // ids run 1..30 and each carries Memo(i). The ordered select must therefore match this list
    // line for line.
    for (int i = 1; i <= 30; ++i) expected += std::to_string(i) + "\t" + kvparadox::Memo(i) + "\n";
    EXPECT_EQ(kvtest::ClientSql(a, "select id, note from p order by id", kDb), expected);
}

TEST_F(ParadoxImport, MissingBlobFileFailsOnlyRowsThatNeedIt) {
    const kvtest::ServerAddress a = kvtest::MainServer();
    Fixture fx(30);
    // Only the .mb goes, so the .db still opens. The loop below shows that rows fail one by one
    // rather than the whole run.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(fx.dir.File("people.mb"))));
    kvimport::Target t(a, kDb, 65001);
    struct Case {
        QStringList mappings;
        int added, errors;
    };
    // Every fifth memo fits the record: those rows still import.
    for (const Case& c : {Case{{"id=ID", "note=NOTE"}, 6, 24}, Case{{"id=ID", "name=NAME"}, 30, 0}}) {
        // The first case adds rows, so the table is recreated and reopened before each case.
        FreshTable(a);
        t.OpenTable("p");
        auto r = Reader(t, fx.File());
        // With AbortOnProblem off, a failing row is logged and counted in TotalErrors while the
        // run goes on to the next.
        r->AbortOnProblem = false;
        r->Mappings = c.mappings;
        r->Execute();
        EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
        EXPECT_EQ(r->Statistic.TotalAdded, c.added) << c.mappings.join(',').toStdString();
        EXPECT_EQ(r->Statistic.TotalErrors, c.errors);
        const QString log = LogOf(*r);
        if (c.errors) {
            EXPECT_TRUE(log.contains("[Row 1] The blob file of")) << log.toStdString();
            EXPECT_TRUE(log.contains("is missing"));
        } else {
            EXPECT_FALSE(log.contains("[Row")) << log.toStdString();
        }
    }
}

// A memo's length in the record damaged: the blob file keeps the length too, so the row
// fails with the reason and no cut or lengthened memo arrives; the other rows do.
TEST_F(ParadoxImport, DamagedBlobLengthsFailOnlyTheirRows) {
    const kvtest::ServerAddress a = kvtest::MainServer();
    Fixture fx(30);
    const std::string whole = kvtest::ReadAll(fx.table);
    // Records of 57 bytes after the 2 KB header and a block's 6; NOTE's length at 51.
    auto lengthAt = [](int record) { return size_t(2048 + 6 + 57 * record + 51); };
    kvimport::Target t(a, kDb, 65001);
    struct Case {
        int record;  // from 0: memos of 300 (shared block), 5000 (whole blocks) and 131 bytes
        quint32 length;
        const char* reason;
    };
    for (const Case& c : {Case{0, 0, "its length is zero, its pointer is not"}, Case{0, 7, "the lengths disagree"},
                          Case{0, 301, "the lengths disagree"}, Case{1, 4999, "the lengths disagree"},
                          Case{2, 132, "the lengths disagree"}}) {
        // Each case starts from the undamaged copy, so exactly one record is damaged per run.
        std::string bad = whole;
        // Writes the new length little-endian over four bytes, low byte first, the order the code
        // shifts them in.
        for (int i = 0; i < 4; ++i) bad[lengthAt(c.record) + i] = char((c.length >> (8 * i)) & 0xFF);
        kvtest::WriteAll(fx.table, bad);
        FreshTable(a);
        t.OpenTable("p");
        auto r = Reader(t, fx.File());
        r->AbortOnProblem = false;
        r->Mappings = {"id=ID", "note=NOTE"};
        r->Execute();
        const QString log = LogOf(*r);
        // 29 added and 1 error: the damage stays in its own row.
        EXPECT_EQ(r->Statistic.TotalAdded, 29) << c.record << " " << c.length;
        EXPECT_EQ(r->Statistic.TotalErrors, 1);
        // The log counts rows from 1 and records from 0, so record 2 is reported as "[Row 3]".
        EXPECT_TRUE(log.contains(QStringLiteral("[Row %1] The blob of field NOTE").arg(c.record + 1)) && log.contains(c.reason))
            << log.toStdString();
        std::string expected;
        for (int i = 1; i <= 30; ++i)
            if (i != c.record + 1) expected += std::to_string(i) + "\t" + kvparadox::Memo(i) + "\n";
        EXPECT_EQ(kvtest::ClientSql(a, "select id, note from p order by id", kDb), expected);
    }
}

TEST_F(ParadoxImport, FilesThatAreNoTablesFailTheRun) {
    const kvtest::ServerAddress a = kvtest::MainServer();
    FreshTable(a);
    Fixture fx(100);
    const std::string whole = kvtest::ReadAll(fx.table);
    // Four inputs that must each fail at open, before any row: the first half of a real table, CSV
    // text, an empty file and a path that does not exist.
    kvtest::WriteAll(fx.dir.File("half.db"), whole.substr(0, whole.size() / 2));
    kvtest::WriteAll(fx.dir.File("text.db"), "name;id\r\nAnna;1\r\n");
    kvtest::WriteAll(fx.dir.File("empty.db"), "");
    kvimport::Target t(a, kDb, 65001);
    t.OpenTable("p");
    for (const char* name : {"half.db", "text.db", "empty.db", "missing.db"}) {
        auto r = Reader(t, QString::fromStdString(fx.dir.File(name)));
        r->Mappings = {"id=ID"};
        r->Execute();
        EXPECT_EQ(r->Statistic.Result, TZqIResult::irFailed) << name;
        const QString log = LogOf(*r);
        EXPECT_TRUE(log.contains("[Row 0] Cannot open Paradox table")) << name << ": " << log.toStdString();
    }
    // Nothing was inserted by any of the four runs. A failed open adds no partial rows.
    EXPECT_EQ(kvtest::ClientSql(a, "select count(*) from p", kDb), "0\n");
}

TEST(ParadoxTable, StructureGuessAndPreview) {
    // The base name "Stock" comes back as TableName, so the guess takes the table name from the
    // file name.
    Fixture fx(100, "Stock");
    const auto guess = GuessBDEStructure(fx.File());
    ASSERT_EQ(guess.size(), 1u);
    EXPECT_EQ(guess[0].TableName, "Stock");
    EXPECT_EQ(guess[0].SourceTableName, "");
    std::vector<std::pair<QString, QString>> types;
    // The guess gives each column the same Name and Source. The types follow the field order NAME,
    // ID, OK, AMOUNT, BORN, NOTE, with a length only for the alpha field.
    for (const auto& c : guess[0].Columns) {
        types.emplace_back(c.Type, c.Length);
        EXPECT_EQ(c.Name, c.Source);
    }
    EXPECT_EQ(types, (std::vector<std::pair<QString, QString>>{{"varchar", "20"}, {"int", "0"}, {"tinyint", "0"},
                                                               {"double", "0"}, {"date", "0"}, {"longtext", "0"}}));
    QString nameList;
    QStringList names;
    std::vector<QVariantList> rows;
    // With nameList empty, the call fills it with every field name joined by ';'. It also fills
    // names, and the callback gets one QVariantList per previewed row.
    PreviewBDETable(nameList, fx.File(), [&](int, const QVariantList& v) { rows.push_back(v); }, &names);
    EXPECT_EQ(nameList, "NAME;ID;OK;AMOUNT;BORN;NOTE");
    EXPECT_EQ(names.size(), 6);
    // The table holds 100 records, yet the preview delivers 19. rows[18] is the 19th record, with
    // ID 19.
    ASSERT_EQ(rows.size(), 19u);
    EXPECT_EQ(rows[0][0], QVariant(QString::fromUtf8("caf\xC3\xA9 1")));
    EXPECT_EQ(rows[18][1], QVariant(qlonglong(19)));
    EXPECT_EQ(rows[0][5], QVariant(QString::fromStdString(kvparadox::Memo(1))));
    // A non-empty nameList picks the columns in its own order. An unknown name such as "nothing"
    // yields a null QVariant in its place.
    QString some = "BORN;nothing";
    rows.clear();
    PreviewBDETable(some, fx.File(), [&](int, const QVariantList& v) { rows.push_back(v); }, nullptr);
    ASSERT_EQ(rows.size(), 19u);
    EXPECT_EQ(rows[0], (QVariantList{QDate(2020, 1, 1), QVariant()}));
    // With true as its second argument, the guess throws EDatabaseError on this table instead of
    // returning columns.
    EXPECT_THROW(GuessBDEStructure(fx.File(), true), EDatabaseError);
    // The registry lists 11 formats, with Paradox first and ODBC last. Its factory returns a
    // TZqImportFromBDE for teParadox.
    EXPECT_EQ(AllImportFormats().size(), 11u);
    EXPECT_EQ(AllImportFormats().front(), TTableTypeImport::teParadox);
    EXPECT_EQ(AllImportFormats().back(), TTableTypeImport::teODBC);
    EXPECT_NE(dynamic_cast<TZqImportFromBDE*>(CreateImporter(TTableTypeImport::teParadox).get()), nullptr);
}

// Damaged headers and block chains are refused before pxlib sees them (it would loop on
// some or read far outside the file).
TEST(ParadoxTable, DamagedHeadersAreRefused) {
    Fixture fx(100);
    const std::string whole = kvtest::ReadAll(fx.table);
    // 8192 bytes. The "cut short" case below relies on this size: its reason quotes 8192 as the
    // file's real length.
    ASSERT_EQ(whole.size(), 2048u + 3 * 2048u);  // header and three 2 KB blocks
    struct Case {
        size_t at;
        char byte;
        const char* reason;
    };
    // Each case changes a single byte, at a header offset or the first byte of block 1.
    // TParadoxTable's constructor must then throw an EDatabaseError whose text contains the
    // reason.
    for (const Case& c : {Case{0x25, 1, "the table is encrypted"}, Case{0x5E, 0x3E, "the table is encrypted"},
                          Case{0x04, 1, "it is a Paradox index, not a table"}, Case{0x05, 0, "it is no Paradox table"},
                          Case{0x0E, 9, "its chain of data blocks is damaged"},
                          Case{2048, 1, "its chain of data blocks is damaged"},  // block 1 names itself next
                          Case{0x06, char(200), "its data blocks hold 100 records, its header says 200"},
                          Case{0x0C, 4, "the file is cut short (8192 of 10240 bytes)"},
                          // Field counts whose descriptors cannot fit (0xFFFF, 0x0401): pxlib
                          // took minutes of seeks on them.
                          Case{0x21, char(0xFF), "its header is damaged: 65535 fields do not fit in its 2048 bytes"},
                          Case{0x21, 0x01, "its header is damaged: 1025 fields do not fit in its 2048 bytes"},
                          // A field's type (NAME alpha(20), BORN date) or the code page (1252).
                          Case{0x78, 2, "its header is damaged: field NAME has type 2 and size 20"},
                          Case{0x78 + 8, 0x7F, "its header is damaged: field BORN has type 127 and size 4"},
                          Case{0x6B, 0x7F, "its header is damaged: code page 32740 is unknown"}}) {
        std::string bad = whole;
        bad[c.at] = c.byte;
        // A field count takes two bytes, so the 0x21 cases also set byte 0x22. With 1 it writes
        // 0x04, giving 0x0401 = 1025; with 0xFF it gives 0xFFFF = 65535, the two counts in the
        // reasons.
        if (c.at == 0x21) bad[0x22] = c.byte == 1 ? 0x04 : c.byte;
        kvtest::WriteAll(fx.dir.File("bad.db"), bad);
        try {
            TParadoxTable table(QString::fromStdString(fx.dir.File("bad.db")));
            // Reached only if the constructor returned. A damaged file that opens is a failure.
            ADD_FAILURE() << "opened with " << c.reason;
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // The undamaged file still opens with all 100 records. The refusals above come from the single
    // changed byte, not from the fixture.
    EXPECT_EQ(TParadoxTable(fx.File()).RecordCount(), 100);
}

// Blob pointers into a hand-made .MB: every bad offset, slot or length fails the value.
TEST(ParadoxBlobFile, PointersOutsideTheFileFailTheValue) {
    kvtest::TempDir dir;
    // Three 4 KB blocks of zeros. Block 0 stays empty, and block 3 is never written, so it stays
    // all zero.
    std::string mb(3 * 4096, '\0');
    // Block 1: shared, slot 0 at 0x150 holding 40 bytes; block 2: one blob of 5000 bytes
    // claimed in a single block.
    mb[4096] = 3;
    const size_t slot = 4096 + 12;
    mb[slot] = 0x15;
    mb[slot + 1] = 3;
    mb[slot + 4] = 8;
    for (int i = 0; i < 40; ++i) mb[4096 + 0x150 + i] = char('A' + i % 26);
    // Slot 2 at 0x200 holding 32 bytes, its last unit full written as 16 (the program's
    // own writer does so; 0 says the same).
    mb[slot + 10] = 0x20;
    mb[slot + 11] = 2;
    mb[slot + 14] = 16;
    mb[8192] = 2;
    mb[8193] = 1;
    mb[8195] = char(0x88);
    mb[8196] = 0x13;  // 5000
    kvtest::WriteAll(dir.File("t.mb"), mb);
    TParadoxBlobFile f(QString::fromStdString(dir.File("t.mb")));
    // Builds a 20-byte field: a 4-byte little-endian pointer at offset 10 and a 4-byte length at
    // offset 14. For example, field(0x1000, 40) puts 00 10 00 00 at bytes 10..13 and 28 00 00 00
    // at bytes 14..17.
    auto field = [](quint32 where, quint32 size) {
        std::string s(20, 'x');
        for (int i = 0; i < 4; ++i) {
            s[10 + i] = char((where >> (8 * i)) & 0xff);
            s[14 + i] = char((size >> (8 * i)) & 0xff);
        }
        return s;
    };
    const std::string good = field(0x1000, 40);
    // A good pointer into block 1, slot 0, returns exactly the 40 letters written at 0x150.
    EXPECT_EQ(f.Read(good.data(), 20, false, "NOTE"), QByteArray::fromStdString(mb.substr(4096 + 0x150, 40)));
    const std::string full = field(0x1002, 32);
    // A last unit written as 16 must still give all 32 bytes.
    EXPECT_EQ(f.Read(full.data(), 20, false, "NOTE"), QByteArray::fromStdString(mb.substr(4096 + 0x200, 32)));
    struct Case {
        const char* what;
        quint32 where, size;
    };
    // Each case fails one check. The pointer points outside the file, at a slot or block that
    // holds nothing, or at the header or a free block. Or the length does not match the slot's or
    // block's own length, by one byte either way or more.
    for (const Case& c : {Case{"zero pointer", 0, 40}, Case{"past the end", 0x7fff0000, 40},
                          Case{"slot beyond 64", 0x1000 | 70, 40}, Case{"empty slot", 0x1001, 40},
                          Case{"longer than its slot", 0x1000, 60}, Case{"header block", 0x1000 - 4096 + 0xff, 40},
                          Case{"single block as shared", 0x2000, 5000}, Case{"size disagrees", 0x20ff, 4000},
                          Case{"blob beyond the file", 0x20ff, 5000}, Case{"free block", 0x3000 - 4096 * 0 + 0xff, 40},
                          Case{"shorter than its slot", 0x1000, 39}, Case{"one byte more", 0x1000, 41},
                          Case{"full unit, shorter", 0x1002, 31}}) {
        const std::string raw = field(c.where, c.size);
        // Every case must throw EReadError rather than return bytes, even a few.
        EXPECT_THROW(f.Read(raw.data(), 20, false, "NOTE"), EReadError) << c.what;
    }
}

}  // namespace
