// Every file the program writes, read back by the program: one table of the values that
// are hard to keep (an unsigned key, a decimal to four places, doubles, fractions of
// seconds, a NULL and a zero date, TIME beyond a day and below zero, bytes that are no
// text, a text longer than a sheet's cell) exported with a new user's settings, imported
// by the wizard's engine (an unseen run, as a saved profile runs) into a table made LIKE
// it and compared cell by cell. A cell may differ only where the format cannot hold the
// value and the export's status text says so. Independent readers check what a
// spreadsheet or dBase program sees: openpyxl the number cells, dbfread the decimals.
#include <gtest/gtest.h>

#include <algorithm>

#include "export/ExportMonitor.h"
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

// Cells the format cannot hold: the column, the ids of their rows and what the status says.
struct Limit {
    std::string column;
    std::string ids;
    std::string note;
};

struct Format {
    const char* name;
    TTableTypeExport out;
    TTableTypeImport in;
    const char* file;
    std::vector<Limit> limits;
};

const std::vector<std::string> kColumns{"id", "amount", "ratio", "moment", "day", "span", "bytes", "body"};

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
              day date null, span time(6), bytes varbinary(16), body mediumtext);
            insert into src values
              (1, 1.2345, 0.123456789012, '2021-06-30 12:34:56.123456', '2021-06-30', '838:59:59', x'01',
               repeat('éx', 20000)),
              (2, -0.0001, 1e-10, '1999-12-31 23:59:59.5', null, '12:34:56.5', x'00ff', 'short'),
              (4294967295, 99999999.9999, -12345678.9, '2038-01-19 03:14:07', '0000-00-00', '-01:00:00', 'abc',
               null);
        )", kDb);
    }
    void SetUp() override { addr_ = kvtest::MainServer(); }
    std::string Sql(const std::string& sql) { return kvtest::ClientSql(addr_, "set names utf8mb4;\n" + sql, kDb); }

    // The export as a new user runs it, of the whole table; its status text.
    QString Export(TTableTypeExport format, const std::string& file) {
        TMySQLServer server;
        kvtest::Configure(server, addr_, kDb);
        TMySQLDataset ds;
        ds.SetServer(&server);
        ds.SQL().SetText("select * from src order by id");
        ds.Open();
        TZqExportMonitor m;
        ApplyKelvaneMonitorSettings(m);
        m.SetDataSet(&ds);
        m.SetAnimatedStatus(false);
        m.SetOptions(m.Options() & ~soShowMessage);
        m.SetTableType(format);
        m.SetFileName(QString::fromStdString(file));
        m.Execute(false);
        EXPECT_EQ(m.Status(), esDone) << m.StatusText().toStdString();
        return m.StatusText();
    }
    // The wizard with the table window's settings, run unseen into a table like src.
    void Import(const Format& f, const std::string& file) {
        Sql("drop table if exists back; create table back like src");
        kvimport::Target target(addr_, kDb);
        target.OpenTable("back");
        // The wizard as the table window's import button sets it up.
        TTableImportWizard component;
        TZqIWizardDlg& w = component.Wizard();
        w.SetDataSet(&target.ds);
        w.AnimatedStatus = false;
        w.TableType = f.in;
        w.SourceFileName = QString::fromStdString(file);
        for (size_t c = 0; c < kColumns.size(); ++c) {
            const QString name = QString::fromStdString(kColumns[c]);
            QString source = name;  // dBase fields, XML elements and Paradox fields by name
            if (f.in == TTableTypeImport::teText || f.in == TTableTypeImport::teHTML)
                source = QStringLiteral("Field%1").arg(c + 1);
            if (f.in == TTableTypeImport::teXLS) source = QString(QChar('A' + static_cast<char>(c)));
            w.Mappings.push_back(name + QLatin1Char('=') + source);
        }
        // Text, sheets and pages begin with the title row.
        if (f.in == TTableTypeImport::teText || f.in == TTableTypeImport::teXLS || f.in == TTableTypeImport::teHTML)
            w.RowFirst = 2;
        ASSERT_EQ(w.Execute(false), 1);
        EXPECT_EQ(w.Statistic.Result, TZqIResult::irExecuted);
        EXPECT_EQ(w.Statistic.TotalErrors, 0) << kvtest::ReadAll(file + "_kelvanelog.txt");
    }
    // The ids of the rows whose cell of column differs from the source (NULL equals NULL).
    std::string Differing(const std::string& column) {
        const std::string out = Sql("select ifnull(group_concat(s.id order by s.id), '') from src s left join back b"
                                    " on b.id = s.id where not (s.`" + column + "` <=> b.`" + column + "`)");
        return out.substr(0, out.size() - 1);
    }
    std::string Python(const std::string& script, const std::string& file) {
        kvtest::WriteAll(dir_.File("read.py"), script);
        std::string out;
        EXPECT_EQ(kvtest::Run("/usr/bin/python3 " + dir_.File("read.py") + " " + file + " 2>&1", &out), 0) << out;
        return out;
    }

    kvtest::ServerAddress addr_;
    kvtest::TempDir dir_;
};

class EachFormat : public ExportedFiles, public ::testing::WithParamInterface<Format> {};

TEST_P(EachFormat, EveryCellComesBackOrTheStatusNamesTheLimit) {
    const Format& f = GetParam();
    const std::string file = dir_.File(f.file);
    const QString status = Export(f.out, file);
    for (const Limit& l : f.limits) {
        const auto n = std::count(l.ids.begin(), l.ids.end(), ',') + 1;
        const std::string said = "Column \"" + l.column + "\": " + std::to_string(n) + (n == 1 ? " value " : " values ") +
                                 l.note + ".";
        EXPECT_TRUE(status.contains(QString::fromStdString(said))) << said << "\n" << status.toStdString();
    }
    // Nothing else is named.
    EXPECT_EQ(status.count(QStringLiteral("Column \"")), static_cast<int>(f.limits.size())) << status.toStdString();

    Import(f, file);
    EXPECT_EQ(Sql("select count(*) from back"), "3\n");
    for (const std::string& c : kColumns) {
        std::string expected;
        for (const Limit& l : f.limits)
            if (l.column == c) expected += (expected.empty() ? "" : ",") + l.ids;
        EXPECT_EQ(Differing(c), expected) << f.name << ", column " << c << ":\n"
                                          << Sql("select id, hex(`" + c + "`), length(`" + c + "`) from back order by id");
    }
}

const char* const kZeroDate = "written as empty dates (zero dates)";

INSTANTIATE_TEST_SUITE_P(
    Formats, EachFormat,
    ::testing::Values(
        Format{"text", TTableTypeExport::teText, TTableTypeImport::teText, "src.txt", {}},
        Format{"dBase", TTableTypeExport::teDBase, TTableTypeImport::teDBase, "src.dbf", {{"day", "4294967295", kZeroDate}}},
        Format{"XML", TTableTypeExport::teXML, TTableTypeImport::teXML, "src.xml", {}},
        Format{"HTML",
               TTableTypeExport::teHTML,
               TTableTypeImport::teHTML,
               "src.html",
               {{"bytes", "2", "of bytes written as hexadecimal text"}}},
        Format{"XLS",
               TTableTypeExport::teXLS,
               TTableTypeImport::teXLS,
               "src.xls",
               {{"bytes", "2", "of bytes written as hexadecimal text"}, {"body", "1", "cut to 32,767 characters"}}},
        Format{"Paradox",
               TTableTypeExport::teParadox,
               TTableTypeImport::teParadox,
               "src.db",
               {{"moment", "1", "cut to milliseconds"},
                {"day", "4294967295", kZeroDate},
                {"span", "1,4294967295", "written as empty times (beyond a day or below zero)"}}}),
    [](const ::testing::TestParamInfo<Format>& i) { return std::string(i.param.name); });

// What a spreadsheet shows: the unsigned key as numbers, the long text cut and said.
TEST_F(ExportedFiles, WorkbookKeysAreNumberCellsForOpenpyxl) {
    const std::string file = dir_.File("src.xlsx");
    const QString status = Export(TTableTypeExport::teExcel, file);
    for (const char* said : {"Column \"body\": 1 value cut to 32,767 characters.",
                             "Column \"bytes\": 1 value of bytes written as hexadecimal text."})
        EXPECT_TRUE(status.contains(QLatin1String(said))) << said << "\n" << status.toStdString();
    EXPECT_EQ(Python(R"(import sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).active
for row in sheet.iter_rows(min_row=2):
    print(type(row[0].value).__name__, row[0].value, len(row[7].value or ''))
)", file),
              "int 1 32767\nint 2 5\nint 4294967295 0\n");
}

// What a dBase program reads: every decimal to its four places.
TEST_F(ExportedFiles, DBaseDecimalsKeepFourPlacesForDbfread) {
    const std::string file = dir_.File("src.dbf");
    Export(TTableTypeExport::teDBase, file);
    EXPECT_EQ(Python(R"(import sys, dbfread
for r in dbfread.DBF(sys.argv[1], encoding='latin-1'):
    print(r['id'], '%.4f' % r['amount'], repr(r['ratio']), r['moment'], r['span'])
)", file),
              "1 1.2345 0.123456789012 2021-06-30 12:34:56.123456 838:59:59.000000\n"
              "2 -0.0001 1e-10 1999-12-31 23:59:59.500000 12:34:56.500000\n"
              "4294967295 99999999.9999 -12345678.9 2038-01-19 03:14:07.000000 -01:00:00.000000\n");
}

}  // namespace
