// The Access reader on a generated Jet 4 file (checked first by Debian's mdbtools):
// the table list, structure guesses, previews, RowFirst/RowLast, whole memos and OLE
// values, exact doubles under a comma-decimal locale, new tables, files that are no
// databases, and damaged and cut copies of the sample, which crash libmdb in the reader
// program and are refused by name here.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <cstring>

#include <QCryptographicHash>
#include <QFile>

#include "import/ImportFromAccess.h"
#include "import/ImporterRegistry.h"
#include "tests/import/ImportTestSupport.h"

namespace {

const char* kDb = "kvt_import_access";

std::string Sample() { return kvtest::SourceDir() + "/tests/fixtures/import/jet4_sample.mdb"; }
QString SampleQ() { return QString::fromStdString(Sample()); }
// Runs write their log beside the source: they read a copy.
QString SampleCopy(const kvtest::TempDir& dir) {
    kvtest::WriteAll(dir.File("sample.mdb"), kvtest::ReadAll(Sample()));
    return QString::fromStdString(dir.File("sample.mdb"));
}

// The memo of Bruno: 19,999 letters and an e acute.
QString LongMemo() {
    QString s;
    for (int i = 0; i < 19999; ++i) s += QChar('a' + i % 26);
    return s + QChar(0xE9);
}

QString LogOf(const TZqImportBaseComponent& r) {
    QFile f(r.LogFileName());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

std::unique_ptr<TZqImportFromAccess> Reader(kvimport::Target& t, const QString& file, const QString& table) {
    auto r = std::make_unique<TZqImportFromAccess>();
    r->SetDataSet(&t.ds);
    r->SourceFileName = file;
    r->TableName = table;
    r->AnimatedStatus = false;
    r->Options = 0;
    return r;
}

class AccessImport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kvtest::ClientSql(kvtest::MainServer(),
                          std::string("drop database if exists ") + kDb + "; create database " + kDb + ";");
    }
};

// The committed file is its generator's output, and Debian's own reader sees three user
// tables and every row in it.
TEST(AccessSample, GeneratedFileIsReadByMdbtools) {
    kvtest::TempDir dir;
    ASSERT_EQ(kvtest::Run("/usr/bin/python3 " + kvtest::SourceDir() + "/tests/fixtures/import/make_jet4.py " +
                          dir.File("again.mdb")),
              0);
    EXPECT_EQ(kvtest::ReadAll(dir.File("again.mdb")), kvtest::ReadAll(Sample()));
    std::string out;
    ASSERT_EQ(kvtest::Run("mdb-tables -1 " + Sample(), &out), 0);
    EXPECT_EQ(out, "People\nNumbers\nNotes\n");
    ASSERT_EQ(kvtest::Run("mdb-schema " + Sample() + " 2>/dev/null", &out), 0);
    for (const char* t : {"CREATE TABLE [People]", "CREATE TABLE [Numbers]", "CREATE TABLE [Notes]"})
        EXPECT_NE(out.find(t), std::string::npos) << t;
    struct Case {
        const char* table;
        int lines;  // header and records
    };
    for (const Case& c : {Case{"People", 7}, Case{"Numbers", 101}, Case{"Notes", 3}}) {
        ASSERT_EQ(kvtest::Run("mdb-export -b strip " + Sample() + " " + c.table, &out), 0);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.lines) << c.table;
    }
}

TEST(AccessTables, ListGuessAndPreview) {
    QStringList names{"stale"};
    ListAccessTables(names, SampleQ());
    EXPECT_EQ(names, (QStringList{"People", "Numbers", "Notes"}));
    ListAccessTables(names, SampleQ(), "people");
    EXPECT_EQ(names, (QStringList{"Name", "Id", "Amount", "Born", "Active", "Note", "Photo"}));
    ListAccessTables(names, SampleQ(), "Nope");
    EXPECT_TRUE(names.isEmpty());
    ListAccessTables(names, "/nonexistent/x.mdb");
    EXPECT_TRUE(names.isEmpty());
    EXPECT_THROW(ListAccessTables(names, ""), Exception);

    const auto guess = GuessAccessStructure(SampleQ(), {"People", "Notes"});
    ASSERT_EQ(guess.size(), 2u);
    EXPECT_EQ(guess[0].TableName, "People");
    EXPECT_EQ(guess[0].SourceTableName, "People");
    std::vector<std::pair<QString, QString>> types;
    for (const auto& c : guess[0].Columns) types.emplace_back(c.Type, c.Length);
    EXPECT_EQ(types, (std::vector<std::pair<QString, QString>>{{"varchar", "50"}, {"bigint", "0"}, {"double", "0"},
                                                               {"datetime", "0"}, {"tinyint", "0"}, {"longtext", "0"},
                                                               {"longblob", "0"}}));
    EXPECT_EQ(guess[1].Columns.size(), 2u);

    QStringList shownNames;
    std::vector<QVariantList> rows;
    PreviewAccessTable("", SampleQ(), [&](int, const QVariantList& v) { rows.push_back(v); }, shownNames, "Numbers");
    EXPECT_EQ(shownNames, (QStringList{"Id", "Label"}));
    ASSERT_EQ(rows.size(), 19u);
    EXPECT_EQ(rows[0], (QVariantList{qlonglong(1), QString("Label 1")}));
    EXPECT_EQ(rows[18], (QVariantList{qlonglong(19), QString("Label 19")}));
    rows.clear();
    PreviewAccessTable("Remark;nothing", SampleQ(), [&](int, const QVariantList& v) { rows.push_back(v); },
                       shownNames, "Notes");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (QVariantList{QString("first"), QVariant()}));
    EXPECT_EQ(rows[1], (QVariantList{QVariant(), QVariant()}));
    rows.clear();
    PreviewAccessTable("", "/nonexistent/x.mdb", [&](int, const QVariantList& v) { rows.push_back(v); }, shownNames,
                       "Numbers");
    EXPECT_TRUE(rows.empty());
    EXPECT_NE(dynamic_cast<TZqImportFromAccess*>(CreateImporter(TTableTypeImport::teAccess).get()), nullptr);
}

TEST_F(AccessImport, RowFirstAndRowLastCountFromTheFirstRecord) {
    const kvtest::ServerAddress a = kvtest::MainServer();
    kvtest::ClientSql(a, "drop table if exists n; create table n(id int, label varchar(50))", kDb);
    kvimport::Target t(a, kDb);
    t.OpenTable("n");
    kvtest::TempDir dir;
    // The wizard names the table in SourceTableName.
    auto r = Reader(t, SampleCopy(dir), "");
    r->SourceTableName = "Numbers";
    r->RowFirst = 3;
    r->RowLast = 5;
    r->Mappings = {"id=Id", "label=LABEL"};
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted) << LogOf(*r).toStdString();
    EXPECT_EQ(kvtest::ClientSql(a, "select id, label from n order by id", kDb), "1\tLabel 1\n2\tLabel 2\n3\tLabel 3\n");
}

// Every value type, whole memos and OLE values, and doubles that keep their bits while
// the process formats numbers with a comma.
TEST_F(AccessImport, ValuesArriveWholeAndExactUnderACommaLocale) {
    const kvtest::ServerAddress a = kvtest::MainServer();
    kvtest::ClientSql(a, "drop table if exists p; create table p(name varchar(50), id int, amount double,"
                         " born datetime, active tinyint, note longtext, photo longblob, c varchar(10)) character set utf8mb4",
                      kDb);
    kvimport::Target t(a, kDb, 65001);
    t.OpenTable("p");
    kvtest::TempDir dir;
    auto r = Reader(t, SampleCopy(dir), "People");
    r->Mappings = {"name=Name", "id=Id",         "amount=Amount", "born=Born",
                   "active=Active", "note=Note", "photo=Photo",   "c=constant"};
    const std::string old = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/deps.sh generates de_DE.UTF-8";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");
    r->Execute();
    std::setlocale(LC_ALL, old.c_str());
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted) << LogOf(*r).toStdString();
    EXPECT_EQ(r->Statistic.TotalAdded, 6);
    EXPECT_EQ(r->Statistic.TotalErrors, 0) << LogOf(*r).toStdString();
    EXPECT_EQ(kvtest::ClientSql(a, "select id, name, born, active, char_length(note), length(photo), c from p order by id", kDb),
              "1\tAnna\t2003-01-31 10:20:30\t1\t10\t40\tconstant\n"
              "2\tBruno\t1999-12-31 00:00:00\t0\t20000\tNULL\tconstant\n"
              "3\tChlo\xC3\xA9\t2020-02-29 23:59:59\t1\t1000\t3000\tconstant\n"
              "4\tDmitri\t1970-01-01 00:00:00\t0\tNULL\tNULL\tconstant\n"
              "5\tEve\t2038-01-19 03:14:07\t1\tNULL\tNULL\tconstant\n"
              "6\tFay\tNULL\t0\t4\tNULL\tconstant\n");
    EXPECT_EQ(kvtest::ClientSql(a, "select count(*) from p where amount in (1234.5678e0, 0.1e0, -25000000000.5e0,"
                                   " 3.141592653589793e0, 1e-7, 0.30000000000000004e0)",
                                kDb),
              "6\n");
    // libmdb's own text of that last one is "0.3".
    EXPECT_EQ(kvtest::ClientSql(a, "select count(*) from p where amount = 0.3e0", kDb), "0\n");
    const QByteArray md5 = QCryptographicHash::hash(LongMemo().toUtf8(), QCryptographicHash::Md5).toHex();
    EXPECT_EQ(kvtest::ClientSql(a, "select md5(note) from p where id = 2", kDb), md5.toStdString() + "\n");
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i % 251);
    const QByteArray photoMd5 =
        QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex();
    EXPECT_EQ(kvtest::ClientSql(a, "select md5(photo) from p where id = 3", kDb), photoMd5.toStdString() + "\n");
}

// OLE values are bytes whatever character set the import reads text in: the DOS set
// leaves them as they are.
TEST_F(AccessImport, OleValuesKeepTheirBytesInTheDosSet) {
    const kvtest::ServerAddress a = kvtest::MainServer();
    kvtest::ClientSql(a, "drop table if exists o; create table o(id int, photo longblob)", kDb);
    kvimport::Target t(a, kDb);
    t.OpenTable("o");
    kvtest::TempDir dir;
    auto r = Reader(t, SampleCopy(dir), "People");
    r->Mappings = {"id=Id", "photo=Photo"};
    r->CharacterSet = TZqICharacterSet::csiASCII_MSDOS;
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted) << LogOf(*r).toStdString();
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i % 251);
    const QByteArray md5 = QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex();
    EXPECT_EQ(kvtest::ClientSql(a, "select length(photo), md5(photo) from o where id = 3", kDb),
              "3000\t" + md5.toStdString() + "\n");
}

TEST_F(AccessImport, NewTablesFromTheGuessedStructures) {
    const kvtest::ServerAddress a = kvtest::MainServer();
    kvtest::ClientSql(a, "drop table if exists Notes, Numbers, People", kDb);
    kvimport::Target t(a, kDb);
    t.DatabaseOnly();
    kvtest::TempDir dir;
    auto r = Reader(t, SampleCopy(dir), "");
    r->TableStructures = GuessAccessStructure(SampleQ(), {"Notes", "Numbers", "People"});
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted) << LogOf(*r).toStdString();
    EXPECT_EQ(r->Statistic.TotalTable, 3);
    // The OLE field becomes a blob column and every record with a picture arrives, its
    // bytes unchanged.
    EXPECT_EQ(r->Statistic.TotalErrors, 0) << LogOf(*r).toStdString();
    EXPECT_EQ(kvtest::ClientSql(a, "select column_type from information_schema.columns where table_schema = '" +
                                       std::string(kDb) + "' and table_name = 'People' and column_name = 'Photo'"),
              "longblob\n");
    const auto md5 = [](const std::function<char(int)>& byte, int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i) b += byte(i);
        return QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex().toStdString();
    };
    EXPECT_EQ(kvtest::ClientSql(a, "select Id, length(Photo), md5(Photo) from People where Photo is not null order by Id", kDb),
              "1\t40\t" + md5([](int i) { return char(i); }, 40) + "\n3\t3000\t" +
                  md5([](int i) { return char(i % 251); }, 3000) + "\n");
    EXPECT_EQ(kvtest::ClientSql(a, "select id, ifnull(remark, 'NULL') from Notes order by id", kDb), "1\tfirst\n2\tNULL\n");
    EXPECT_EQ(kvtest::ClientSql(a, "select count(*), sum(id) from Numbers", kDb), "100\t5050\n");
}

TEST_F(AccessImport, FilesAndTablesThatCannotBeOpenedFailTheRun) {
    const kvtest::ServerAddress a = kvtest::MainServer();
    kvtest::ClientSql(a, "drop table if exists f; create table f(id int)", kDb);
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("text.mdb"), std::string(20000, 'x'));
    kvtest::WriteAll(dir.File("short.mdb"), "Standard Jet DB");
    kvimport::Target t(a, kDb);
    t.OpenTable("f");
    struct Case {
        std::string file, table, log;
    };
    for (const Case& c : {Case{dir.File("missing.mdb"), "Numbers", "Cannot open Access database '" + dir.File("missing.mdb") + "'"},
                          Case{dir.File("text.mdb"), "Numbers", "Cannot open Access database '" + dir.File("text.mdb") + "'"},
                          Case{dir.File("short.mdb"), "Numbers", "Cannot open Access database"},
                          Case{SampleCopy(dir).toStdString(), "Nope", "Table 'Nope' not found in '" + dir.File("sample.mdb") + "'"}}) {
        auto r = Reader(t, QString::fromStdString(c.file), QString::fromStdString(c.table));
        r->Mappings = {"id=Id"};
        r->Execute();
        EXPECT_EQ(r->Statistic.Result, TZqIResult::irFailed) << c.file;
        EXPECT_TRUE(LogOf(*r).contains(QString::fromStdString(c.log))) << LogOf(*r).toStdString();
    }
    EXPECT_EQ(kvtest::ClientSql(a, "select count(*) from f", kDb), "0\n");
}

// Copies of the sample damaged here byte by byte. libmdb crashes on the first two (in
// the catalog and in a table's records): the reader program ends, this process goes on,
// and the run, the list and the preview are refused with the file's name. A cut file is
// refused too, also one cut at a page boundary, where libmdb would end the table quietly
// with the records before the cut.
const char* const kLongValueDamaged =
    "Cannot read Access database '%1': the file is damaged (a memo or OLE value of table 'People' cannot be read whole)";

const char* const kDefinitionDamaged =
    "Cannot open Access database '%1': the file is damaged (the definition of table 'People' is damaged)";

const char* const kRecordDamaged =
    "Cannot read Access database '%1': the file is damaged (a record of table 'People' is damaged)";

// Bytes the same in every run, no page structure in them.
void Scramble(std::string& b, size_t from, size_t n) {
    quint32 x = 0x9E3779B9u;
    for (size_t i = from; i < from + n && i < b.size(); ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b[i] = char(x);
    }
}

void SetU16(std::string& b, size_t at, unsigned v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

TEST_F(AccessImport, DamagedAndCutFilesAreRefusedByName) {
    const kvtest::ServerAddress a = kvtest::MainServer();
    kvtest::ClientSql(a, "drop table if exists d, good; create table d(id int, note longtext, photo longblob);"
                         " create table good like d", kDb);
    kvtest::TempDir dir;
    {
        kvimport::Target g(a, kDb);
        g.OpenTable("good");
        auto r = Reader(g, SampleCopy(dir), "People");
        r->Mappings = {"id=Id", "note=Note", "photo=Photo"};
        r->Execute();
        ASSERT_EQ(kvtest::ClientSql(a, "select count(*) from good", kDb), "6\n");
    }
    kvimport::Target t(a, kDb);
    t.OpenTable("d");
    const std::string sample = kvtest::ReadAll(Sample());
    constexpr size_t kPage = 4096;
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        const char* table;
        const char* reason;
    };
    const Case cases[] = {
        // Page 2 holds the catalog's definition: the row of its usage map on page 1.
        {"catalog-map", [&](std::string& b) { b[2 * kPage + 55] = char(0xFF); b.resize(12 * kPage); }, "People",
         "Cannot open Access database '%1': the file is damaged"},
        // Page 3 holds the definition of People: its index count and usage map.
        {"table-definition", [](std::string& b) { for (size_t i = 0x3033; i < 0x3038; ++i) b[i] = char(0xFF); },
         "People", "Access database '%1': the file is damaged"},
        {"cut-in-a-page", [](std::string& b) { b.resize(b.size() - 1000); }, "Notes",
         "Cannot open Access database '%1': the file is damaged (it is cut short)"},
        // Numbers keeps its records on page 20.
        {"cut-at-a-page", [&](std::string& b) { b.resize(20 * kPage); }, "Numbers",
         "Cannot read Access database '%1': the file is damaged (0 of its 100 records could be read)"},
        // Bruno's memo runs over a chain of long-value pages 16 down to 7; Chloé's memo is
        // on page 17. libmdb reads whatever those pages hold into the value.
        {"memo-chain-random", [&](std::string& b) { Scramble(b, 12 * kPage, kPage); }, "People", kLongValueDamaged},
        {"memo-page-mark", [&](std::string& b) { b.replace(17 * kPage + 4, 4, "XXXX"); }, "People", kLongValueDamaged},
        {"memo-row-short", [&](std::string& b) { SetU16(b, 17 * kPage + 14, 3000); }, "People", kLongValueDamaged},
        {"memo-row-outside", [&](std::string& b) { SetU16(b, 17 * kPage + 14, 0x1FF0); }, "People", kLongValueDamaged},
        {"memo-length-longer", [&](std::string& b) { SetU16(b, 17 * kPage + 14, 100); }, "People", kLongValueDamaged},
        // People's records are on page 19.
        {"data-page-random", [&](std::string& b) { Scramble(b, 19 * kPage, kPage); }, "People",
         "Cannot read Access database '%1': the file is damaged (a data page of table 'People' is damaged)"},
        {"data-row-outside", [&](std::string& b) { SetU16(b, 19 * kPage + 14, 0x1F00); }, "People",
         "Cannot read Access database '%1': the file is damaged (a data page of table 'People' is damaged)"},
        // People's definition on page 3: its columns' entries of 25 bytes from byte 63
        // (type first, the fixed place at 21). Bruno's record: the offset of his name.
        {"definition-type", [](std::string& b) { b[3 * kPage + 63 + 25 * 2] = 0x7F; }, "People", kDefinitionDamaged},
        {"definition-fixed-places", [](std::string& b) { SetU16(b, 3 * kPage + 63 + 25 * 3 + 21, 0); }, "People",
         kDefinitionDamaged},
        {"record-variable-offset", [](std::string& b) { SetU16(b, 81790, 0x15); }, "People", kRecordDamaged},
        // Bruno's record says it has one column: it holds three variable values.
        {"record-column-count", [](std::string& b) { SetU16(b, 81740, 1); }, "People", kRecordDamaged},
        // A column numbered past the columns People ever had.
        {"definition-column-number", [](std::string& b) { SetU16(b, 3 * kPage + 63 + 5, 7); }, "People",
         kDefinitionDamaged},
        // The catalog's records are on page 6: damage there is no missing table.
        {"catalog-page-random", [&](std::string& b) { Scramble(b, 6 * kPage, kPage); }, "People",
         "Cannot open Access database '%1': the file is damaged (its catalog cannot be read)"},
        {"catalog-page-owner", [&](std::string& b) { b[6 * kPage + 4] = 9; }, "People",
         "Cannot open Access database '%1': the file is damaged (its catalog cannot be read)"},
    };
    for (const Case& c : cases) {
        std::string bytes = sample;
        c.damage(bytes);
        const QString file = QString::fromStdString(dir.File(std::string(c.name) + ".mdb"));
        kvtest::WriteAll(file.toStdString(), bytes);
        const QString reason = QString::fromLatin1(c.reason).arg(file);

        auto r = Reader(t, file, c.table);
        r->Mappings = std::strcmp(c.table, "People") == 0 ? QStringList{"id=Id", "note=Note", "photo=Photo"}
                                                         : QStringList{"id=Id"};
        r->Execute();
        EXPECT_EQ(r->Statistic.Result, TZqIResult::irFailed) << c.name;
        EXPECT_TRUE(LogOf(*r).contains(reason)) << c.name << "\n" << LogOf(*r).toStdString();
        // The records before the damage may have arrived: each one as the good file has it.
        EXPECT_EQ(kvtest::ClientSql(a, "select count(*) from d where not exists (select 1 from good g where"
                                       " g.id <=> d.id and g.note <=> d.note and g.photo <=> d.photo)", kDb),
                  "0\n")
            << c.name;
        kvtest::ClientSql(a, "delete from d", kDb);

        // The wizard's file step and preview.
        QStringList names, shown;
        try {
            ListAccessTables(names, file);
            PreviewAccessTable("", file, [](int, const QVariantList&) {}, shown, c.table);
            ADD_FAILURE() << c.name << ": no refusal";
        } catch (const EAccessDamaged& e) {
            EXPECT_TRUE(e.QMessage().contains(QStringLiteral("'%1'").arg(file))) << c.name << " " << e.what();
        }
    }
}

}  // namespace
