// Every file the program writes, read back by the program: one table of the values that
// are hard to keep (an unsigned key, a decimal to four places, doubles, fractions of
// seconds, a NULL and a zero date, TIME beyond a day and below zero, bytes that are no
// text or hold a NUL, a text longer than a sheet's cell, '' beside NULL, texts with a
// NUL, blanks at either end, CR LF and a tab) exported with a new user's settings, imported
// by the wizard's engine (an unseen run, as a saved profile runs) into a table made LIKE
// it and compared cell by cell (with a blob of bytes that are no text and one of text, both
// longer than a Lotus label holds, blobs and a long text holding a dBase III memo's end
// byte 0x1A, '' and blanks at either end of a long text, whole numbers past the 2^53 a
// double holds, BIT(64) and JSON). A cell may differ only where the format cannot hold the value and the
// export's status text says so. Independent readers check what a
// spreadsheet or dBase program sees: openpyxl the number cells, dbfread the decimals.
// A second table holds rows of NULLs (no key, so that nothing marks them), between rows
// and at the end: each comes back as a row. Each format goes three ways: from a dataset
// into a plain table; from a saved profile over a code page 1251 connection (read whole)
// into a table with a trigger (rows one by one); and written and read in the DOS set,
// where XML and Paradox keep binary values as their bytes and the others name those
// that are no text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "export/ExportMonitor.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "platform/Registry.h"
#include "platform/UserPrompts.h"
#include "windows/TableExport.h"
// The export and import option sets share two names; this program drives both engines.
#define soShowMessage soImportShowMessage
#define soWaitCursor soImportWaitCursor
#include "import/gui/ImportWizard.h"
#include "shell/TableImportWizard.h"
#include "tests/import/ImportTestSupport.h"
#undef soShowMessage
#undef soWaitCursor

namespace {

const char* kDb = "kvt_exported_files";

// How a file is made and read back: the rows of a dataset through the monitor, into a
// plain table; a saved profile's run of the table over a connection of code page 1251
// (the run reads the table whole, in UTF-8, on a connection of its own), into a table
// whose trigger writes a MyISAM log (its rows go one by one); or the rows of a dataset
// written and read in the DOS character set.
enum class Route { Dataset, ProfileOver1251, DosSet };

// Which runs a limit is of.
enum class When { Always, Over1251, InDos, NotInDos };

// Cells the format cannot hold: the column, the ids of their rows and what the status says.
struct Limit {
    std::string column;
    std::string ids;
    std::string note;
    bool lost = true;  // false: written otherwise (a number as text), and read back whole
    When when = When::Always;
    bool Of(Route r) const {
        return when == When::Always || (when == When::Over1251 && r == Route::ProfileOver1251) ||
               (when == When::InDos && r == Route::DosSet) || (when == When::NotInDos && r != Route::DosSet);
    }
};

struct Format {
    const char* name;
    TTableTypeExport out;
    TTableTypeImport in;
    const char* file;
    std::vector<Limit> limits;
};

// A format's name in a saved profile.
QString ProfileTypeName(TTableTypeExport format) {
    switch (format) {
    case TTableTypeExport::teText: return QStringLiteral("Text");
    case TTableTypeExport::teDBase: return QStringLiteral("DBase");
    case TTableTypeExport::teXML: return QStringLiteral("XML");
    case TTableTypeExport::teHTML: return QStringLiteral("HTML");
    case TTableTypeExport::teXLS: return QStringLiteral("XLS");
    case TTableTypeExport::teWKS: return QStringLiteral("WKS");
    case TTableTypeExport::teQuattro: return QStringLiteral("Quattro");
    case TTableTypeExport::teParadox: return QStringLiteral("Paradox");
    default: return QString();
    }
}

// Sheets, whose columns are letters.
bool Sheet(TTableTypeImport in) {
    return in == TTableTypeImport::teXLS || in == TTableTypeImport::teWKS || in == TTableTypeImport::teQuattro;
}

const std::vector<std::string> kColumns{"id", "amount", "ratio", "moment", "day", "span", "bytes", "body", "vs", "blb", "big", "u", "b64", "j"};

class ExportedFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const kvtest::ServerAddress a = kvtest::MainServer();
        kvtest::ClientSql(a, std::string("drop database if exists ") + kDb + "; create database " + kDb +
                                 " character set utf8mb4;");
        // The zero date needs a permissive mode; the export and import run under the
        // server's default.
        kvtest::ClientSql(a, R"(
            set names utf8mb4;
            set sql_mode = '';
            create table src (
              id int unsigned primary key, amount decimal(12,4), ratio double, moment datetime(6),
              day date null, span time(6), bytes varbinary(16), body mediumtext, vs varchar(40) null, blb longblob, big bigint,
              u bigint unsigned, b64 bit(64), j json);
            insert into src values
              (1, 1.2345, 0.123456789012, '2021-06-30 12:34:56.123456', '2021-06-30', '838:59:59', x'01',
               repeat('éx', 20000), null, repeat(x'00ff', 3000), -9223372036854775808,
               18446744073709551615, x'FFFFFFFFFFFFFFFF', '{"a":[1,"x"]}'),
              (2, -0.0001, 1e-10, '1999-12-31 23:59:59.5', null, '12:34:56.5', x'00ff', 'short', null, repeat('b', 3000),
               9007199254740993, 0, 0, '[]'),
              (4294967295, 99999999.9999, -12345678.9, '2038-01-19 03:14:07', '0000-00-00', '-01:00:00', 'abc',
               null, null, null, 40000, 9007199254740993, x'0000000000000005', 'null');
            insert into src (id, bytes, vs, body, blb) values
              (5, '', '', '', ''), (6, x'00', concat('a', char(0), 'b'), concat('x', char(0), 'y', char(26), char(26), 'z'), x'1A1A001A'),
              (7, x'0001', ' lead', '  lead and trail  ', x'E9'),
              (8, x'41004200', concat('a ', char(13), char(10), ' b', char(9)), null, x'1A'), (9, null, 'trail ', null, null),
              (10, null, '_x0041_ as letters', null, null);
            create table nulls (n int, v varchar(10), b varbinary(10));
            insert into nulls values (1, 'x', 'a'), (null, null, null), (2, 'y', 'b'), (null, null, null);
        )", kDb);
    }
    void SetUp() override {
        addr_ = kvtest::MainServer();
        InstallTableExport();
    }
    void TearDown() override { SetTableExportFactory(nullptr); }
    std::string Sql(const std::string& sql) { return kvtest::ClientSql(addr_, "set names utf8mb4;\n" + sql, kDb); }

    // The export as a new user runs it, of the whole table; its status text.
    QString Export(TTableTypeExport format, const std::string& file, const std::string& table = "src",
                   Route route = Route::Dataset) {
        if (route == Route::ProfileOver1251) return ExportProfile(format, file, table);
        TMySQLServer server;
        kvtest::Configure(server, addr_, kDb);
        TMySQLDataset ds;
        ds.SetServer(&server);
        ds.SQL().SetText("select * from " + table + (table == "src" ? " order by id" : ""));
        ds.Open();
        TZqExportMonitor m;
        ApplyKelvaneMonitorSettings(m);
        m.SetDataSet(&ds);
        m.SetAnimatedStatus(false);
        m.SetOptions(m.Options() & ~soShowMessage);
        m.SetTableType(format);
        if (route == Route::DosSet) m.SetCharacterSet(TCharacterSet::csASCII_MSDOS);
        m.SetFileName(QString::fromStdString(file));
        m.Execute(false);
        EXPECT_EQ(m.Status(), esDone) << m.StatusText().toStdString();
        return m.StatusText();
    }
    // A profile of the table saved on a connection of code page 1251 and run as the main
    // window and "/export" run it; origEncode: the server's bytes asked for.
    QString ExportProfile(TTableTypeExport format, const std::string& file, const std::string& table,
                          bool origEncode = false) {
        TAdmServers servers;
        TAdmServer* conn = servers.Add();
        conn->Name = QStringLiteral("cyrillic");
        kvtest::Configure(*conn->Server(), addr_);
        conn->Server()->SetCodepage(1251);
        conn->SetConnected(true);
        TAdmDatabase* db = conn->FindDatabase(kDb);
        EXPECT_NE(db, nullptr);
        if (!db) return QString();
        db->SetConnected(true);
        db->RefreshTables();
        TAdmTable* t = db->FindTable(table);
        EXPECT_NE(t, nullptr);
        if (!t) return QString();
        const QString name = QStringLiteral("p%1").arg(++profiles_);
        {
            TRegistry reg;
            EXPECT_TRUE(reg.OpenKey(db->ExportProfilesKey() + "\\" + name, true));
            reg.WriteString("SourceTableName", QString::fromStdString(table));
            reg.WriteString("TableType", ProfileTypeName(format));
            reg.WriteBool("AddTitle", true);
            reg.WriteBool("Fixed", false);
            reg.WriteBool("BlankIfZero", false);
            reg.WriteBool("OrigEncode", origEncode);
            reg.WriteString("Separator", "\t");
            reg.WriteString("CharacterSet", "0");
            reg.WriteString("FileName", QString::fromStdString(file));
            reg.WriteString("TableName", "");
        }
        TAdmExportProfile* p = db->ExportProfiles().Add(db);
        p->Name = name;
        QString status;
        EXPECT_EQ(RunTableExportProfile(t, p, false, &status), esDone) << status.toStdString();
        return status;
    }
    // The wizard with the table window's settings, run unseen into a table like src;
    // sources: the file's names of the columns, where they differ from the columns'.
    void Import(const Format& f, const std::string& file, const std::string& table = "src",
                const std::vector<std::string>& columns = kColumns, const std::vector<std::string>& sources = {},
                Route route = Route::Dataset) {
        Sql("drop table if exists back; create table back like " + table);
        if (route == Route::ProfileOver1251)
            Sql("drop table if exists back_log; create table back_log (n int) engine=MyISAM;"
                "create trigger back_logged after insert on back for each row insert into back_log values (1)");
        kvimport::Target target(addr_, kDb);
        target.ds.SetShareConnection(false);  // the table window's dataset has its own
        target.OpenTable("back");
        // The wizard as the table window's import button sets it up.
        TTableImportWizard component;
        TZqIWizardDlg& w = component.Wizard();
        w.SetDataSet(&target.ds);
        w.AnimatedStatus = false;
        w.TableType = f.in;
        w.SourceFileName = QString::fromStdString(file);
        if (route == Route::DosSet) w.CharacterSet = TZqICharacterSet::csiASCII_MSDOS;
        for (size_t c = 0; c < columns.size(); ++c) {
            const QString name = QString::fromStdString(columns[c]);
            // dBase fields, XML elements and Paradox fields by name
            QString source = c < sources.size() ? QString::fromStdString(sources[c]) : name;
            if (f.in == TTableTypeImport::teText || f.in == TTableTypeImport::teHTML)
                source = QStringLiteral("Field%1").arg(c + 1);
            if (Sheet(f.in)) source = QString(QChar('A' + static_cast<char>(c)));
            w.Mappings.push_back(name + QLatin1Char('=') + source);
        }
        // Text, sheets and pages begin with the title row.
        if (f.in == TTableTypeImport::teText || Sheet(f.in) || f.in == TTableTypeImport::teHTML) w.RowFirst = 2;
        ASSERT_EQ(w.Execute(false), 1);
        EXPECT_EQ(w.Statistic.Result, TZqIResult::irExecuted);
        EXPECT_EQ(w.Statistic.TotalErrors, 0) << kvtest::ReadAll(file + "_kelvanelog.txt");
    }
    // The ids of the rows whose cell of column differs from the source (NULL equals NULL;
    // bytes compared, so that trailing blanks count).
    std::string Differing(const std::string& column) {
        const std::string out = Sql("select ifnull(group_concat(s.id order by s.id), '') from src s left join back b"
                                    " on b.id = s.id where not (binary s.`" + column + "` <=> binary b.`" + column + "`)");
        return out.substr(0, out.size() - 1);
    }
    std::string Python(const std::string& script, const std::string& file) {
        kvtest::WriteAll(dir_.File("read.py"), script);
        std::string out;
        EXPECT_EQ(kvtest::Run("/usr/bin/python3 " + dir_.File("read.py") + " " + file + " 2>&1", &out), 0) << out;
        return out;
    }

    kvtest::TempXdg xdg_;  // a new user's settings
    kvtest::ServerAddress addr_;
    kvtest::TempDir dir_;
    int profiles_ = 0;
};

class EachFormat : public ExportedFiles, public ::testing::WithParamInterface<std::tuple<Format, Route>> {};

TEST_P(EachFormat, EveryCellComesBackOrTheStatusNamesTheLimit) {
    const Format& f = std::get<0>(GetParam());
    const Route route = std::get<1>(GetParam());
    const std::string file = dir_.File(f.file);
    const QString status = Export(f.out, file, "src", route);
    std::vector<Limit> limits;
    std::copy_if(f.limits.begin(), f.limits.end(), std::back_inserter(limits), [&](const Limit& l) { return l.Of(route); });
    for (const Limit& l : limits) {
        const auto n = std::count(l.ids.begin(), l.ids.end(), ',') + 1;
        const std::string said = "Column \"" + l.column + "\": " + std::to_string(n) + (n == 1 ? " value " : " values ") +
                                 l.note + ".";
        EXPECT_TRUE(status.contains(QString::fromStdString(said))) << said << "\n" << status.toStdString();
    }
    // Nothing else is named.
    EXPECT_EQ(status.count(QStringLiteral("Column \"")), static_cast<int>(limits.size())) << status.toStdString();

    Import(f, file, "src", kColumns, {}, route);
    EXPECT_EQ(Sql("select count(*) from back"), "9\n");
    if (route == Route::ProfileOver1251) {
        EXPECT_EQ(Sql("select count(*) from back_log"), "9\n");  // the trigger fired for each
    }
    for (const std::string& c : kColumns) {
        std::vector<long long> ids;
        for (const Limit& l : limits)
            if (l.column == c && l.lost)
                for (const QString& id : QString::fromStdString(l.ids).split(QLatin1Char(','))) ids.push_back(id.toLongLong());
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());  // a value may be named twice
        std::string expected;
        for (const long long id : ids) expected += (expected.empty() ? "" : ",") + std::to_string(id);
        EXPECT_EQ(Differing(c), expected) << f.name << ", column " << c << ":\n"
                                          << Sql("select id, hex(left(`" + c + "`, 40)), length(`" + c + "`) from back order by id");
    }

    // Rows of NULLs, one between rows and one at the end, are rows.
    const std::string nullsFile = dir_.File(std::string("nulls") + std::strchr(f.file, '.'));
    Export(f.out, nullsFile, "nulls", route);
    Import(f, nullsFile, "nulls", {"n", "v", "b"}, {}, route);
    const std::string rows = "select group_concat(concat_ws(',', ifnull(n, 'N'), ifnull(v, 'N'), ifnull(b, 'N'))"
                             " order by n is null, n) from ";
    EXPECT_EQ(Sql(rows + "back"), Sql(rows + "nulls")) << f.name;
}

const char* const kZeroDate = "written as empty dates (zero dates)";
const char* const kHex = "of bytes written as hexadecimal text";
const char* const kEmpty = "'' written as an empty cell, which reads back as NULL";
const char* const kLabelCut = "cut to 255 bytes";
const char* const kMemoEnd = "cut at a byte 0x1A, the end of a dBase III memo";
const char* const kAsText = "written as text, past the digits of a number cell";
// The DOS set's conversion reads bytes as text: those that are no text are lost.
const char* const kNotInDos = "with characters outside code page 437";
const Limit kDosBytes{"bytes", "2", kNotInDos, true, When::InDos};
const Limit kDosBlob{"blb", "1,7", kNotInDos, true, When::InDos};
// Paradox tables and Lotus and Quattro labels hold the connection's single-byte page.
const Limit kNotIn1251{"body", "1", "with characters outside code page 1251", true, When::Over1251};

INSTANTIATE_TEST_SUITE_P(
    Formats, EachFormat,
    ::testing::Combine(::testing::Values(
        Format{"text", TTableTypeExport::teText, TTableTypeImport::teText, "src.txt", {kDosBytes, kDosBlob}},
        Format{"dBase",
               TTableTypeExport::teDBase,
               TTableTypeImport::teDBase,
               "src.dbf",
               {{"day", "4294967295", kZeroDate},
                {"bytes", "5", kEmpty},
                {"vs", "5", kEmpty},
                {"body", "5", kEmpty},
                {"blb", "5", kEmpty},
                {"body", "6", kMemoEnd},
                {"blb", "6,8", kMemoEnd},
                {"vs", "8,9", "ending in blanks or control characters, which read back without them"},
                kDosBytes,
                kDosBlob}},
        Format{"XML",
               TTableTypeExport::teXML,
               TTableTypeImport::teXML,
               "src.xml",
               {{"vs", "6", "with characters XML cannot carry, written as U+FFFD"}}},
        Format{"HTML",
               TTableTypeExport::teHTML,
               TTableTypeImport::teHTML,
               "src.html",
               {{"bytes", "2,6,7,8", kHex},
                {"blb", "1,6,7", kHex, true, When::NotInDos},
                {"blb", "1,6", kHex, true, When::InDos},
                kDosBytes,
                kDosBlob,
                {"bytes", "5", kEmpty},
                {"body", "5", kEmpty},
                {"vs", "5", kEmpty},
                {"blb", "5", kEmpty},
                {"body", "6", "with a NUL, written as U+FFFD"},
                {"vs", "6", "with a NUL, written as U+FFFD"}}},
        Format{"XLS",
               TTableTypeExport::teXLS,
               TTableTypeImport::teXLS,
               "src.xls",
               {{"bytes", "2", kHex, true, When::NotInDos},
                {"blb", "1,7", kHex, true, When::NotInDos},
                kDosBytes,
                kDosBlob,
                {"body", "1", "cut to 32,767 characters"},
                {"big", "1,2", kAsText, false},
                {"bytes", "5", kEmpty},
                {"body", "5", kEmpty},
                {"vs", "5", kEmpty},
                {"blb", "5", kEmpty}}},
        // A label holds 255 bytes, any bytes but a NUL in WK1.
        Format{"WK1",
               TTableTypeExport::teWKS,
               TTableTypeImport::teWKS,
               "src.wk1",
               {{"bytes", "2,6,7,8", kHex},
                {"blb", "1,6", kHex},
                {"body", "1", kLabelCut},
                {"blb", "1,2", kLabelCut},
                {"big", "1,2", kAsText, false},
                {"body", "6", "cut at a NUL, where a label ends"},
                {"vs", "6", "cut at a NUL, where a label ends"},
                kNotIn1251,
                kDosBytes,
                kDosBlob}},
        Format{"WQ1",
               TTableTypeExport::teQuattro,
               TTableTypeImport::teQuattro,
               "src.wq1",
               {{"body", "1", kLabelCut}, {"blb", "1,2", kLabelCut}, {"big", "1,2", kAsText, false}, kNotIn1251, kDosBytes,
                kDosBlob}},
        Format{"Paradox",
               TTableTypeExport::teParadox,
               TTableTypeImport::teParadox,
               "src.db",
               {{"moment", "1", "cut to milliseconds"},
                {"day", "4294967295", kZeroDate},
                {"span", "1,4294967295", "written as empty times (beyond a day or below zero)"},
                {"big", "2", "rounded to the 15 digits of a Number field"},
                {"bytes", "5", kEmpty},
                {"body", "5", kEmpty},
                {"vs", "5", kEmpty},
                {"blb", "5", kEmpty},
                {"vs", "6", "cut at a NUL, where an Alpha field ends"},
                // A Paradox table's text is in the connection's page.
                kNotIn1251}}),
        ::testing::Values(Route::Dataset, Route::ProfileOver1251, Route::DosSet)),
    [](const ::testing::TestParamInfo<std::tuple<Format, Route>>& i) {
        return std::string(std::get<0>(i.param).name) +
               (std::get<1>(i.param) == Route::Dataset           ? "_FromDataset"
                : std::get<1>(i.param) == Route::ProfileOver1251 ? "_ProfileOver1251IntoTrigger"
                                                                 : "_InTheDosSet");
    });

// What a spreadsheet shows, read by openpyxl: the unsigned key as numbers, the long text
// cut, and every other value as it was or as the status names it: bytes that hold a NUL
// or are no text as hexadecimal, '' as an empty cell. openpyxl leaves the sheet's
// _xHHHH_ escapes as they stand; sheet programs read them as the characters they stand
// for, and so does the script.
TEST_F(ExportedFiles, WorkbookValuesForOpenpyxl) {
    const std::string file = dir_.File("src.xlsx");
    const QString status = Export(TTableTypeExport::teExcel, file);
    for (const char* said : {"Column \"body\": 1 value cut to 32,767 characters.",
                             "Column \"bytes\": 4 values of bytes written as hexadecimal text.",
                             "Column \"blb\": 3 values of bytes written as hexadecimal text.",
                             "Column \"big\": 2 values written as text, past the digits of a number cell.",
                             "Column \"u\": 2 values written as text, past the digits of a number cell.",
                             "Column \"blb\": 1 value '' written as an empty cell, which reads back as NULL.",
                             "Column \"body\": 1 value '' written as an empty cell, which reads back as NULL.",
                             "Column \"bytes\": 1 value '' written as an empty cell, which reads back as NULL.",
                             "Column \"vs\": 1 value '' written as an empty cell, which reads back as NULL.",
                             "Column \"body\": 1 value with a NUL, written as the escape _x0000_.",
                             "Column \"vs\": 1 value with a NUL, written as the escape _x0000_."})
        EXPECT_TRUE(status.contains(QLatin1String(said))) << said << "\n" << status.toStdString();
    EXPECT_EQ(status.count(QStringLiteral("Column \"")), 11) << status.toStdString();
    EXPECT_EQ(Python(R"(import re, sys, openpyxl
def unescaped(v):
    return re.sub('_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), str(v))
def text(v):
    if v is None: return 'N'
    return unescaped(v).encode('utf-8').hex().upper()
sheet = openpyxl.load_workbook(sys.argv[1]).active
for row in sheet.iter_rows(min_row=2):
    v = [c.value for c in row]
    print(type(v[0]).__name__, v[0], len(unescaped(v[7] or '')), text(v[8]), text(v[6]))
)", file),
              Sql("select concat('int ', id, ' ', least(char_length(ifnull(body, '')), 32767), ' ',"
                  " ifnull(hex(nullif(vs, '')), 'N'), ' ',"
                  " if(id in (2, 6, 7, 8), hex(concat('0x', hex(bytes))), ifnull(hex(nullif(bytes, '')), 'N')))"
                  " from src order by id"));

    // Rows of NULLs are rows of blank cells, between rows and at the end.
    const std::string nulls = dir_.File("nulls.xlsx");
    EXPECT_FALSE(Export(TTableTypeExport::teExcel, nulls, "nulls").contains(QStringLiteral("Column")));
    EXPECT_EQ(Python(R"(import sys, openpyxl
for row in openpyxl.load_workbook(sys.argv[1]).active.iter_rows(min_row=2, values_only=True):
    print(row)
)", nulls),
              "(1, 'x', 'a')\n(None, None, None)\n(2, 'y', 'b')\n(None, None, None)\n");
}

// Columns whose names are no XML names, and two that become the same one ("a b" and
// "a_b"): each has an element of its own, named as the field list's names make them fit,
// and a text with a NUL (Base64, as the list declares) comes back as it was.
TEST_F(ExportedFiles, XmlElementsOfNamesThatAreNoXmlNames) {
    Sql("drop table if exists names; create table names (`a b` mediumtext, a_b int, `1x` longblob, _1x int);"
        "insert into names values (concat('a', char(0), 'b'), 1, x'00ff', 2), ('ok', 3, 'text', 4)");
    const std::string file = dir_.File("names.xml");
    EXPECT_FALSE(Export(TTableTypeExport::teXML, file, "names").contains(QStringLiteral("Column")));
    const std::string xml = kvtest::ReadAll(file);
    for (const char* element : {"<a_b>", "<a_b1>", "<_1x>", "<_1x1>"}) EXPECT_NE(xml.find(element), std::string::npos) << element << "\n" << xml;
    const Format f{"XML", TTableTypeExport::teXML, TTableTypeImport::teXML, "names.xml", {}};
    Import(f, file, "names", {"a b", "a_b", "1x", "_1x"}, {"a_b", "a_b1", "_1x", "_1x1"});
    const std::string rows = "select hex(`a b`), a_b, hex(`1x`), _1x from ";
    EXPECT_EQ(Sql(rows + "back order by a_b"), Sql(rows + "names order by a_b"));
}

// A record of the export's that lost an element its field list marks required (a NOT NULL
// column, which the export always writes) is refused and named, not imported with the
// column's empty value; a document cut inside a record ends the run there with its reason,
// as a cut text file does, the rows before it kept.
TEST_F(ExportedFiles, XmlRecordLackingARequiredElementAndACutDocument) {
    Sql("drop table if exists req; create table req (id int not null, n varchar(9), note varchar(9));"
        "insert into req select seq, concat('n', seq), null from seq_1_to_6");
    const std::string file = dir_.File("req.xml");
    Export(TTableTypeExport::teXML, file, "req");
    const std::string xml = kvtest::ReadAll(file);
    ASSERT_NE(xml.find("required=\"true\""), std::string::npos) << xml;
    std::string lacking = xml;
    const size_t id5 = lacking.find("<id>5</id>");
    ASSERT_NE(id5, std::string::npos) << xml;
    lacking.erase(id5, std::string("<id>5</id>").size());
    const std::string cut = xml.substr(0, xml.find("<id>4</id>") + 3);
    struct Case {
        const char* what;
        std::string doc;
        TZqIResult result;
        const char* ids;
        const char* logged;
    };
    const Case cases[] = {
        {"record 5 without its id", lacking, TZqIResult::irExecuted, "1,2,3,4,6",
         "[Row 5] The document is damaged: record 5 lacks element id, which its field list says every record holds"},
        {"cut inside record 4", cut, TZqIResult::irFailed, "1,2,3", "[Row 3] The file ends before its document does"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::WriteAll(dir_.File("back.xml"), c.doc);
        Sql("drop table if exists back; create table back like req");
        kvimport::Target target(addr_, kDb);
        target.ds.SetShareConnection(false);
        target.OpenTable("back");
        TTableImportWizard component;
        TZqIWizardDlg& w = component.Wizard();
        w.SetDataSet(&target.ds);
        w.AnimatedStatus = false;
        w.Options = 0;
        w.TableType = TTableTypeImport::teXML;
        w.SourceFileName = QString::fromStdString(dir_.File("back.xml"));
        w.Mappings = {"id=id", "n=n", "note=note"};
        std::vector<QString> boxes;
        ScopedMsgBoxResponder answer([&](TMsgBoxRequest& req) {
            boxes.push_back(req.Text);
            return TsDialogs::mrOK;
        });
        ASSERT_EQ(w.Execute(false), 1);
        EXPECT_EQ(w.Statistic.Result, c.result);
        EXPECT_EQ(Sql("select group_concat(id order by id) from back"), std::string(c.ids) + "\n");
        const std::string log = kvtest::ReadAll(dir_.File("back.xml") + "_kelvanelog.txt");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].startsWith(c.result == TZqIResult::irFailed ? QStringLiteral("Error of data import. The file ends")
                                                                         : QStringLiteral("The data importing is finished. ")))
            << boxes[0].toStdString();
    }
}

// A profile over a code page 1251 connection that asks for the server's bytes writes its
// XML in that page and declares it; a memo's Base64 holds the page's bytes as well, and
// reads back as the page's text, over a connection in the program's set as over one in
// 1251, where it was read as UTF-8 or Windows-1252 (mojibake, or a refused row).
TEST_F(ExportedFiles, XmlOfTheServersBytesReadsBackInItsPage) {
    Sql("drop table if exists cyr; create table cyr (id int primary key, t varchar(20), m mediumtext);"
        "insert into cyr values (1, 'Привет', 'Привет, мир: ёЁ №'), (2, 'plain', ''), (3, null, null)");
    const std::string file = dir_.File("cyr.xml");
    EXPECT_FALSE(ExportProfile(TTableTypeExport::teXML, file, "cyr", true).contains(QStringLiteral("Column")));
    ASSERT_EQ(kvtest::ReadAll(file).rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"", 0), 0u);
    for (int page : {0, 1251}) {
        SCOPED_TRACE(page);
        Sql("drop table if exists back; create table back like cyr");
        kvimport::Target target(addr_, kDb, page);
        target.ds.SetShareConnection(false);
        target.OpenTable("back");
        TTableImportWizard component;
        TZqIWizardDlg& w = component.Wizard();
        w.SetDataSet(&target.ds);
        w.AnimatedStatus = false;
        w.TableType = TTableTypeImport::teXML;
        w.SourceFileName = QString::fromStdString(file);
        w.Mappings = {"id=id", "t=t", "m=m"};
        ASSERT_EQ(w.Execute(false), 1);
        EXPECT_EQ(w.Statistic.TotalErrors, 0) << kvtest::ReadAll(file + "_kelvanelog.txt");
        const std::string rows = "select id, hex(t), hex(m) from ";
        EXPECT_EQ(Sql(rows + "back order by id"), Sql(rows + "cyr order by id"));
    }
}

// What a dBase program reads: every decimal to its four places.
TEST_F(ExportedFiles, DBaseDecimalsKeepFourPlacesForDbfread) {
    const std::string file = dir_.File("src.dbf");
    Export(TTableTypeExport::teDBase, file);
    EXPECT_EQ(Python(R"(import sys, dbfread
for r in dbfread.DBF(sys.argv[1], encoding='latin-1'):
    if r['amount'] is None: continue
    print(r['id'], '%.4f' % r['amount'], repr(r['ratio']), r['moment'], r['span'])
)", file),
              "1 1.2345 0.123456789012 2021-06-30 12:34:56.123456 838:59:59.000000\n"
              "2 -0.0001 1e-10 1999-12-31 23:59:59.500000 12:34:56.500000\n"
              "4294967295 99999999.9999 -12345678.9 2038-01-19 03:14:07.000000 -01:00:00.000000\n");
}

}  // namespace
