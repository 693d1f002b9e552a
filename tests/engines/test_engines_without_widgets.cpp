// The engines on their own: this program links the model, report, export and import
// libraries and no Qt Widgets. It runs a dump to a file, an export, an import and a
// report, and what the engines ask on the way is written to stderr and answered with
// each question's default.
#include <gtest/gtest.h>

#include <QFile>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "model/MySQLDump.h"
#include "platform/UserPrompts.h"
#include "report/ReportEngine.h"
#include "report/ReportMySQLData.h"
#include "report/ReportTemplate.h"
#include "tests/engines/TextExportRun.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

// One database for all tests here; the dump test recreates it under the name with "_copy" added.
const std::string kDb = "kvt_engines_without_widgets";

class EnginesWithoutWidgets : public ::testing::Test {
protected:
    // The copy is dropped first so the dump's create-database step starts from nothing. Row 2
    // holds Cyrillic text, a semicolon, double quotes and a NULL price, so dump, export and import
    // are all tested on quoting, separators and NULL.
    static void SetUpTestSuite() {
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, "drop database if exists " + kDb + "; drop database if exists " + kDb +
                                     "_copy; create database " + kDb + " character set utf8mb4; use " + kDb +
                                     "; create table items (id int primary key, name varchar(40), price decimal(8,2));"
                                     " insert into items values (1, 'ab', 1.50), (2, 'Привет; \"q\"', NULL),"
                                     " (3, 'c', 3.25);");
    }
    static std::string Sql(const std::string& sql, const std::string& db = kDb) {
        return kvtest::ClientSql(addr_, sql, db);
    }
    // Static so that the static suite set-up can fill it and every test can read it; dir_ is fresh
    // for each test.
    static inline kvtest::ServerAddress addr_;
    kvtest::TempDir dir_;
};

TEST_F(EnginesWithoutWidgets, NoWidgetsLibraryIsLinkedOrLoaded) {
    std::string linked;
    // ldd lists the libraries linked into the running executable. Expecting Qt Core shows the
    // listing is real before the absence of Widgets is trusted.
    ASSERT_EQ(kvtest::Run("ldd /proc/" + std::to_string(::getpid()) + "/exe", &linked), 0) << linked;
    EXPECT_NE(linked.find("libQt6Core"), std::string::npos) << linked;
    EXPECT_EQ(linked.find("libQt6Widgets"), std::string::npos) << linked;
    // The process's mappings also catch a Widgets library loaded at run time, which ldd would not
    // list.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("libQt6Widgets"));
}

TEST_F(EnginesWithoutWidgets, QuestionsAreAnsweredOnStderrWithTheirDefaults) {
    // Prompts go to stderr only in non-interactive mode, so the test relies on it being on.
    EXPECT_TRUE(DialogsNonInteractive());
    testing::internal::CaptureStderr();
    ShowMessageBox(QStringLiteral("a message\r\nof two lines"));
    const bool confirmed = ConfirmBox(QStringLiteral("Go on?"));
    QString text = QStringLiteral("typed");
    const int input = InputTextBox(QStringLiteral("Header"), QStringLiteral("Name"), text);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(input, TsDialogs::mrCancel);
    // Each question becomes one stderr line with a name prefix, CRLF inside a message becomes a
    // newline, and the input header and prompt are joined by ": ". The confirmation answers no and
    // the input answers cancel.
    EXPECT_EQ(err, "Kelvane: a message\nof two lines\nKelvane: Go on?\nKelvane: Header: Name\n");
}

TEST_F(EnginesWithoutWidgets, DumpToFileLoadsBackWithEqualChecksum) {
    TMySQLDump dump;
    kvtest::Configure(dump.Source(), addr_, kDb);
    dump.Tables().Add("items");
    dump.SetShowErrors(false);
    dump.SetTargetDatabase(kDb + "_copy");
    // Writing the database, tables and records to the file lets that file alone recreate the copy.
    dump.SetTrgOptions(Bit(TMySQLDumpTrgOption::toDumpToFile) | Bit(TMySQLDumpTrgOption::toCreateDatabase) |
                       Bit(TMySQLDumpTrgOption::toCreateTables) | Bit(TMySQLDumpTrgOption::toCreateRecords));
    const std::string file = dir_.File("items.sql");
    dump.SetFileName(QString::fromStdString(file));
    ASSERT_TRUE(dump.Execute(true));

    std::string out;
    // --no-defaults ignores option files, so only the given host, port and user apply when the
    // file is loaded.
    ASSERT_EQ(kvtest::Run("mariadb --no-defaults --protocol=tcp --default-character-set=utf8mb4 -h" + addr_.host +
                              " -P" + std::to_string(addr_.port) + " -u" + addr_.user + " < '" + file + "'",
                          &out),
              0)
        << out;
    // "<database>.items<TAB><sum>": the sums must match.
    const auto sum = [](const std::string& db) {
        const std::string row = Sql("checksum table items", db);
        // Keeping only the text from the last tab onward drops the database name, which differs
        // between the two tables.
        return row.substr(row.rfind('\t'));
    };
    EXPECT_EQ(sum(kDb + "_copy"), sum(kDb));
}

TEST_F(EnginesWithoutWidgets, ExportedTextImportsBackIntoATable) {
    TMySQLServer server;
    kvtest::Configure(server, addr_, kDb);
    TMySQLDataset ds;
    ds.SetServer(&server);
    ds.SQL().SetText("select * from items order by id");
    ds.Open();
    const std::string csv = dir_.File("items.csv");
    ASSERT_EQ(ExportToTextFile(ds, csv), "");
    const std::string text = kvtest::ReadAll(csv);
    // Finding these UTF-8 bytes shows the Cyrillic name reached the file as UTF-8.
    EXPECT_NE(text.find("Привет"), std::string::npos) << text;

    // The new table copies the column types and key of items but none of its rows.
    Sql("create table back_in like items");
    kvimport::Target t(addr_, kDb);
    t.OpenTable("back_in");
    auto r = kvimport::TextReader(t, csv);
    r->SetFieldDelimiter(TZqIFieldDelimiter::fdTab);  // the writer's default
    // Each target column is tied to a field of the file by position.
    r->Mappings = {"id=Field1", "name=Field2", "price=Field3"};
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
    // On failure the message shows the exported text and the import's log file.
    EXPECT_EQ(r->Statistic.TotalErrors, 0) << text << kvtest::ReadAll(csv + "_kelvanelog.txt");
    // ifnull turns a NULL price into the text NULL, so a NULL read back as 0 or an empty value
    // would fail the comparison.
    EXPECT_EQ(Sql("select id, name, ifnull(price, 'NULL') from back_in order by id"),
              Sql("select id, name, ifnull(price, 'NULL') from items order by id"));
}

TEST_F(EnginesWithoutWidgets, ReportRendersPagesFromAQuery) {
    TMySQLServer server;
    server.setObjectName(QStringLiteral("ThisDB"));
    kvtest::Configure(server, addr_, kDb);
    // The data view names its server "ThisDB", and the server is found by that object name in the
    // list it is added to here.
    AddToMySQLServerList(&server);
    TReportTemplate t;
    TReportDataView view;
    view.DatabaseName = QStringLiteral("ThisDB");
    view.SQL = QStringLiteral("select id, name from items order by id");
    t.DataViews.push_back(view);
    auto& detail = t.EnsureBand(TReportBandType::Detail);
    detail.Height = 440;
    TReportItem it;
    it.Kind = TReportItemKind::DBText;
    it.DataField = QStringLiteral("name");
    // The item is as tall as the band, so each row takes one band; the three rows must still fit
    // on a single page.
    it.Height = 440;
    detail.Items.push_back(it);
    TReportMySQLRows rows(t.DataViews.front());
    const TReportDocument doc = RenderReport(t, &rows);
    ASSERT_EQ(doc.PageCount(), 1);
    QStringList texts;
    for (const auto& p : doc.Pages[0].Items)
        if (p.Kind == TReportPrimitiveKind::Text) texts << p.Text;
    // Only the first row's name is looked for among the page's text primitives.
    EXPECT_TRUE(texts.contains(QStringLiteral("ab"))) << texts.join('|').toStdString();
}

}  // namespace
