// The import engine against the test server: the row loop in every mode, the error
// log, new tables, code pages and runs that end in an exception.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "client/MySQLLibrary.h"

#include "platform/UserPrompts.h"
#include "import/ImportMessages.h"
#include "import/ImportProgress.h"
#include "import/ImporterRegistry.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/CutProxy.h"

namespace {

const char* kDb = "kvt_import_engine";

class ImportEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        addr_ = kvtest::MainServer();
        Sql(std::string("drop database if exists ") + kDb + "; create database " + kDb + ";", "");
    }
    std::string Sql(const std::string& sql, const std::string& db = kDb) { return kvtest::ClientSql(addr_, sql, db); }
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.File(name);
        kvtest::WriteAll(path, bytes);
        return path;
    }
    kvtest::ServerAddress addr_;
    kvtest::TempDir dir_;
};

TEST_F(ImportEngineTest, AppendLogsTheRowThatFailsAndImportsTheRest) {
    Sql("create table t(id int primary key, name varchar(20) not null, price decimal(10,2), d date)");
    const std::string file = File("items.csv",
                                  "1;\"one\";1.50;2003-01-31\r\n"
                                  "2;\"two; a semicolon\";2;2003-02-01\r\n"
                                  "abc;\"three\";3;2003-02-02\r\n"
                                  "4;\"four \"\"quoted\"\"\";4.25;\r\n"
                                  "5;five;;2003-02-04\r\n");
    kvimport::Target t(addr_, kDb);
    t.OpenTable("t");
    auto r = kvimport::TextReader(t, file);
    r->Mappings = {"id=Field1", "name=Field2", "price=Field3", "d=Field4"};
    r->Execute();
    const TZqIStatistic& s = r->Statistic;
    EXPECT_EQ(s.Result, TZqIResult::irExecuted);
    EXPECT_EQ(s.TotalImported, 5);
    EXPECT_EQ(s.TotalAdded, 4);
    EXPECT_EQ(s.TotalErrors, 1);
    EXPECT_EQ(s.TotalTable, 1);
    EXPECT_EQ(Sql("select id, name, ifnull(price,'NULL'), ifnull(d,'NULL') from t order by id"),
              "1\tone\t1.50\t2003-01-31\n"
              "2\ttwo; a semicolon\t2.00\t2003-02-01\n"
              "4\tfour \"quoted\"\t4.25\tNULL\n"
              "5\tfive\tNULL\t2003-02-04\n");
    const std::string log = kvtest::ReadAll(file + "_kelvanelog.txt");
    ASSERT_EQ(log.rfind("Import Error Log (", 0), 0u) << log;
    const size_t eol = log.find("\r\n");
    ASSERT_NE(eol, std::string::npos);
    EXPECT_EQ(log.substr(eol + 2), "[Row 3] 'abc' is not a valid integer value\r\n");
    EXPECT_EQ(log.find('\n'), eol + 1);  // CR LF line ends
}

TEST_F(ImportEngineTest, KeyModesCopyUpdateAppendUpdateAndDelete) {
    Sql("create table k(id int primary key, name varchar(20), price decimal(10,2));"
        "insert into k values (1,'a',1.00),(2,'b',2.00),(3,'c',3.00),(4,'d',4.00),(5,'e',5.00),(6,'f',6.00),(7,'g',7.00)");
    kvimport::Target t(addr_, kDb);
    t.OpenTable("k");
    std::string seven;
    for (int i = 1; i <= 7; ++i) seven += std::to_string(i) + ";n" + std::to_string(i) + ";" + std::to_string(i) + "0\r\n";

    // Copy: the rows are deleted first and counted before any row is added.
    auto copy = kvimport::TextReader(t, File("copy.csv", seven));
    copy->Mode = TImportMode::imCopy;
    copy->Mappings = {"id=Field1", "name=Field2", "price=Field3"};
    int deletedAtFirstRow = -1, addedAtFirstRow = -1;
    copy->OnBeforeUpdate = [&](TZqImportBaseComponent* c) {
        if (c->Statistic.TotalImported == 1) {
            deletedAtFirstRow = c->Statistic.TotalDeleted;
            addedAtFirstRow = c->Statistic.TotalAdded;
        }
    };
    copy->Execute();
    EXPECT_EQ(copy->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(deletedAtFirstRow, 7);
    EXPECT_EQ(addedAtFirstRow, 0);
    EXPECT_EQ(copy->Statistic.TotalAdded, 7);
    EXPECT_EQ(Sql("select group_concat(name order by id) from k"), "n1,n2,n3,n4,n5,n6,n7\n");

    // Update with a key that no mapping feeds: nothing is found, nothing changes, no error.
    t.OpenTable("k");
    auto update = kvimport::TextReader(t, File("update.csv", "1;x\r\n2;y\r\n"));
    update->Mode = TImportMode::imUpdate;
    update->DatasetKeys = "id";
    update->Mappings = {"name=Field2"};
    update->Execute();
    EXPECT_EQ(update->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(update->Statistic.TotalImported, 2);
    EXPECT_EQ(update->Statistic.TotalUpdated, 0);
    EXPECT_EQ(update->Statistic.TotalErrors, 0);
    EXPECT_EQ(Sql("select group_concat(name order by id) from k"), "n1,n2,n3,n4,n5,n6,n7\n");

    // Append/update: existing keys are updated, new ones added.
    t.OpenTable("k");
    auto both = kvimport::TextReader(t, File("both.csv", "2;two\r\n3;three\r\n8;eight\r\n"));
    both->Mode = TImportMode::imAppendUpdate;
    both->DatasetKeys = "id";
    both->Mappings = {"id=Field1", "name=Field2"};
    both->Execute();
    EXPECT_EQ(both->Statistic.TotalUpdated, 2);
    EXPECT_EQ(both->Statistic.TotalAdded, 1);
    EXPECT_EQ(Sql("select group_concat(name order by id) from k"), "n1,two,three,n4,n5,n6,n7,eight\n");

    // Delete by a DECIMAL key: 1.5 in the file meets 1.50 on the server.
    Sql("update k set price = 1.5 where id = 1; update k set price = 40 where id = 4");
    t.OpenTable("k");
    auto del = kvimport::TextReader(t, File("del.csv", "1.5\r\n40\r\n99\r\n"));
    del->Mode = TImportMode::imDelete;
    del->DatasetKeys = "price";
    del->Mappings = {"price=Field1"};
    del->Execute();
    EXPECT_EQ(del->Statistic.TotalDeleted, 2);
    EXPECT_EQ(del->Statistic.TotalErrors, 0);
    EXPECT_EQ(Sql("select group_concat(id order by id) from k"), "2,3,5,6,7,8\n");
}

TEST_F(ImportEngineTest, AppendReopensTheTargetEveryThousandRows) {
    Sql("create table big(id int primary key, v varchar(10))");
    std::string rows;
    for (int i = 1; i <= 2500; ++i) rows += std::to_string(i) + ";v" + std::to_string(i) + "\r\n";
    kvimport::Target t(addr_, kDb);
    t.OpenTable("big");
    int opens = 0;
    std::vector<int> reopenedAt;
    auto r = kvimport::TextReader(t, File("big.csv", rows));
    r->Mappings = {"id=Field1", "v=Field2"};
    // A row handler keeps the rows one by one, each collected by the dataset.
    r->OnAfterRecordEvent = [](TZqImportBaseComponent*, bool&) {};
    t.ds.AfterOpen = [&](TDataSet*) {
        ++opens;
        reopenedAt.push_back(r->Statistic.TotalImported + 1);
    };
    r->Execute();
    EXPECT_EQ(r->Statistic.TotalAdded, 2500);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(reopenedAt, (std::vector<int>{1002, 2003}));
    EXPECT_EQ(Sql("select count(*), sum(id) from big"), "2500\t3126250\n");

    // Batched rows never enter the dataset: nothing to drop, no reopen.
    Sql("delete from big");
    t.OpenTable("big");
    opens = 0;
    auto batched = kvimport::TextReader(t, File("big2.csv", rows));
    batched->Mappings = {"id=Field1", "v=Field2"};
    batched->Execute();
    EXPECT_EQ(batched->Statistic.TotalAdded, 2500);
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(Sql("select count(*), sum(id) from big"), "2500\t3126250\n");
}

// The rows of a log after its first line.
std::string LogRows(const std::string& log) {
    const size_t eol = log.find("\r\n");
    return eol == std::string::npos ? std::string() : log.substr(eol + 2);
}

// The rows the log's lines "[Row n] …text…" and "[Rows a-b] …text…" name.
int CountedRows(const std::string& log, const std::string& text) {
    int rows = 0;
    const QRegularExpression line(QStringLiteral("\\[Rows? (\\d+)(?:-(\\d+))?\\] [^\\r\\n]*") +
                                  QRegularExpression::escape(QString::fromStdString(text)));
    for (auto m = line.globalMatch(QString::fromStdString(log)); m.hasNext();) {
        const QRegularExpressionMatch at = m.next();
        const int first = at.captured(1).toInt();
        rows += (at.captured(2).isEmpty() ? first : at.captured(2).toInt()) - first + 1;
    }
    return rows;
}

// An "id;name" file imported with no box asked for (failures are told all the same), its
// rows through the dataset or in groups of statements: the reader, and what the boxes said.
struct IdNameRun {
    std::unique_ptr<TZqImportFromText> reader;
    std::vector<QString> boxes;
};
IdNameRun ImportIdName(kvimport::Target& t, const std::string& file, bool throughDataset) {
    IdNameRun run;
    ScopedMsgBoxResponder answer([&](TMsgBoxRequest& req) {
        run.boxes.push_back(req.Text);
        return TsDialogs::mrOK;
    });
    run.reader = kvimport::TextReader(t, file);
    run.reader->Mappings = {"id=Field1", "name=Field2"};
    run.reader->Options = 0;
    if (throughDataset) run.reader->OnAfterRecordEvent = [](TZqImportBaseComponent*, bool&) {};
    run.reader->Execute();
    return run;
}

// A count of the final message ("taken back: 3"); 0 where it names none.
int SummaryCount(const std::string& box, const char* what) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral(", %1: (\\d+)").arg(QLatin1String(what))).match(QString::fromStdString(box));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// A statement inserting the row named "name 2950": where the tests cut the link.
bool InsertsRow2950(const std::string& statement) {
    return QString::fromStdString(statement.substr(0, 6)).compare(QLatin1String("insert"), Qt::CaseInsensitive) == 0 &&
           statement.find("'name 2950'") != std::string::npos;
}

// Every row read is in one count of the final message, and those not sent are the log's.
void ExpectEveryRowCounted(const std::string& box, const std::string& log, const TZqIStatistic& s, int unknown) {
    EXPECT_EQ(s.TotalAdded + SummaryCount(box, "refused") + SummaryCount(box, "taken back") +
                  SummaryCount(box, "not carried out") + unknown,
              s.TotalImported)
        << box;
    EXPECT_EQ(SummaryCount(box, "not sent"), CountedRows(log, "Read but not sent")) << box;
}

TEST_F(ImportEngineTest, BatchedAppendLogsEachRefusedRowAndImportsTheRest) {
    ASSERT_NE(Sql("select @@sql_mode").find("STRICT_TRANS_TABLES"), std::string::npos);
    Sql("create table b(id int primary key, name varchar(20), note tinytext)");
    std::string rows;
    for (int i = 1; i <= 6000; ++i) {
        const int id = i == 3 ? 1 : i;                                     // a duplicate key
        const std::string note = i == 1500 ? std::string(300, 'x') : "n";  // too long for TINYTEXT
        rows += std::to_string(id) + ";name " + std::to_string(i) + ";" + note + "\r\n";
    }
    kvimport::Target t(addr_, kDb);
    t.OpenTable("b");
    int multiRow = 0;
    t.ds.OnExecSQL = [&](TMySQLDatasetBase*, std::string& sql, bool&) {
        multiRow += sql.rfind("insert", 0) == 0 && sql.find("),(") != std::string::npos;
    };
    auto r = kvimport::TextReader(t, File("b.csv", rows));
    r->Mappings = {"id=Field1", "name=Field2", "note=Field3"};
    r->Execute();
    const TZqIStatistic& s = r->Statistic;
    EXPECT_EQ(s.Result, TZqIResult::irExecuted);
    EXPECT_EQ(s.TotalImported, 6000);
    EXPECT_EQ(s.TotalAdded, 5998);
    EXPECT_EQ(s.TotalErrors, 2);
    EXPECT_EQ(Sql("select count(*), sum(id), sum(id = 3), max(length(note)) from b"), "5998\t18001497\t0\t1\n");
    EXPECT_EQ(Sql("select name from b where id = 1"), "name 1\n");
    EXPECT_EQ(LogRows(kvtest::ReadAll(dir_.File("b.csv_kelvanelog.txt"))),
              "[Row 3] 1062 - Duplicate entry '1' for key 'PRIMARY'\r\n"
              "[Row 1500] 1406 - Data too long for column 'note' at row 1\r\n");
    // The rows went as a batch, which the server refused; sent again row by row, the
    // good rows went in.
    EXPECT_GE(multiRow, 1);
}

// Into a table whose trigger writes a log, a refused row (row 21 repeats row 7's key) is
// told with what its trigger wrote for it outside transactions, in the log and the
// summary, and the others arrive. A trigger that writes only InnoDB takes the batches'
// statements of many rows (a refused one is taken back whole, log rows with it) and leaves
// nothing. One that writes MyISAM, also through a stored function named like a built-in
// and called through its database's name, has the rows sent one by one, and a BEFORE
// trigger's row for the refused row stays: named as what may stay. So too where the
// import's session holds a temporary MyISAM table named like the trigger's InnoDB log,
// which takes the trigger's rows: never taken for proof. Through batches and through the
// dataset alike, the log holds the rows added and at most the rows named.
TEST_F(ImportEngineTest, RefusedRowsNameWhatTheirTriggersWrote) {
    std::string rows;
    for (int i = 1; i <= 40; ++i) rows += std::to_string(i == 21 ? 7 : i) + ";name " + std::to_string(i) + "\r\n";
    const std::string file = File("tl.csv", rows);
    struct Case {
        const char* name;
        const char* engine;  // the log's
        const char* timing;
        const char* trigger;
        bool temporary;  // a temporary MyISAM tl_log of the import's session
        int logRows;     // the rows the trigger wrote
        const char* named;  // the tables the words name, "" without words
    };
    const char* plain = "insert into tl_log values (new.id)";
    const char* untold = "into tables that cannot be told";
    const char* myisam = "into kvt_import_engine.tl_log";
    const Case cases[] = {
        {"InnoDB log", "InnoDB", "after", plain, false, 39, ""},
        {"InnoDB log, before", "InnoDB", "before", plain, false, 39, ""},
        {"MyISAM log", "MyISAM", "after", plain, false, 39, myisam},
        {"MyISAM log, before", "MyISAM", "before", plain, false, 40, myisam},
        {"MyISAM log through db.concat()", "MyISAM", "after",
         "insert into tl_i values (kvt_import_engine.concat(new.id))", false, 39, untold},
        {"temporary MyISAM log", "InnoDB", "before", plain, true, 40, untold},
    };
    for (const Case& c : cases) {
        for (const bool throughDataset : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (throughDataset ? ", through the dataset" : ", in batches"));
            Sql(std::string("drop table if exists tl, tl_log, tl_i; drop function if exists `concat`;"
                            "create table tl_log (id int) engine=") +
                c.engine +
                "; create table tl (id int primary key, name varchar(20)) engine=InnoDB;"
                "create table tl_i (id int) engine=InnoDB;"
                "create trigger tl_t " + c.timing + " insert on tl for each row " + c.trigger +
                ";\ndelimiter //\ncreate function `concat`(x int) returns int modifies sql data begin insert into "
                "tl_log values (x); return x; end //\n");
            kvimport::Target t(addr_, kDb);
            t.OpenTable("tl");
            const auto sessionCount = [&](const std::string& table) {
                const std::string sql = "select count(*) from " + table;
                MYSQL* h = t.ds.Handle();
                if (MySQLFunctions().mysql_real_query(h, sql.data(), sql.size()) != 0) return -1;
                MYSQL_RES* result = MySQLFunctions().mysql_store_result(h);
                MYSQL_ROW row = result ? MySQLFunctions().mysql_fetch_row(result) : nullptr;
                const int n = row && row[0] ? std::atoi(row[0]) : -1;
                if (result) MySQLFunctions().mysql_free_result(result);
                return n;
            };
            if (c.temporary) t.ds.ExecSQL("create temporary table tl_log (id int) engine=MyISAM");
            auto [r, boxes] = ImportIdName(t, file, throughDataset);
            EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
            EXPECT_EQ(r->Statistic.TotalAdded, 39);
            EXPECT_EQ(r->Statistic.TotalErrors, 1);
            EXPECT_EQ(Sql("select count(*), count(distinct id) from tl"), "39\t39\n");
            // The log the trigger wrote: the rows added, and at most the row named.
            EXPECT_EQ(sessionCount("tl_log"), c.logRows);
            if (c.temporary) {
                EXPECT_EQ(Sql("select count(*) from tl_log"), "0\n");
            }
            const std::string words =
                *c.named ? std::string("what the table's triggers wrote for it ") + c.named +
                               ", outside transactions, may stay"
                         : std::string();
            EXPECT_EQ(LogRows(kvtest::ReadAll(file + "_kelvanelog.txt")),
                      "[Row 21] 1062 - Duplicate entry '7' for key 'PRIMARY'" + (words.empty() ? "" : "; " + words) +
                          "\r\n");
            ASSERT_EQ(boxes.size(), 1u);
            const std::string box = boxes[0].toStdString();
            EXPECT_NE(box.find("Rows added: 39, updated: 0, refused: 1"), std::string::npos) << box;
            if (*c.named)
                EXPECT_NE(box.find(std::string("refused: 1; what the table's triggers wrote ") + c.named +
                                   ", outside transactions, for 1 row the server refused (row 21) may stay."),
                          std::string::npos)
                    << box;
            else
                EXPECT_EQ(box.find("outside transactions"), std::string::npos) << box;
        }
    }
}

// Stands in for the progress form: Cancel is pressed once the counters pass a row.
class CancelAtRow : public TImportProgressInterface {
public:
    explicit CancelAtRow(int row) : row_(row) { SetImportProgressInterface(this); }
    ~CancelAtRow() override { SetImportProgressInterface(nullptr); }
    bool Show(const TImportProgressCaptions&, bool) override { return true; }
    void SetRange(int, int, int) override {}
    bool Update(const QString&, const TImportProgressCounters& c) override {
        processed_ = c.Processed;
        return true;
    }
    bool Finish(const QString&, bool) override { return true; }
    bool Cancelled() override { return processed_ >= row_; }

private:
    int row_;
    int processed_ = 0;
};

TEST_F(ImportEngineTest, CancelEndsWithEveryRowCountedInTheTable) {
    Sql("create table c(id int primary key, v varchar(10))");
    std::string rows;
    for (int i = 1; i <= 9000; ++i) rows += std::to_string(i) + ";v\r\n";
    kvimport::Target t(addr_, kDb);
    t.OpenTable("c");
    auto r = kvimport::TextReader(t, File("c.csv", rows));
    r->Mappings = {"id=Field1", "v=Field2"};
    r->AnimatedStatus = true;
    CancelAtRow cancel(1234);
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irCanceled);
    EXPECT_GE(r->Statistic.TotalImported, 1234);
    EXPECT_LT(r->Statistic.TotalImported, 1240);
    EXPECT_EQ(r->Statistic.TotalAdded, r->Statistic.TotalImported);
    EXPECT_EQ(Sql("select count(*) from c"), std::to_string(r->Statistic.TotalAdded) + "\n");
}

// The import's connection killed from another session while a row's trigger runs: the run
// ends there, and every row it read is told: added (in the table), refused, taken back, of
// unknown outcome, or not sent. The rows on the server are the rows said added and, at
// most, those named unknown; the trigger's rows are those of the rows in the table, but
// for a trigger writing outside transactions (MyISAM) into an InnoDB table, whose rows
// go in transactions of a hundred: the log rows of the one transaction the link took back
// stay, at most a hundred, and the message and the log name them and their table: those
// of rows whose statements ran as staying, that of the row cut as one that may stay, as
// that of a row of unknown outcome does.
TEST_F(ImportEngineTest, KilledConnectionEndsTheRunWithEveryRowAccountedFor) {
    struct Case {
        const char* name;
        const char* engine;
        const char* log;  // the log table's engine
        const char* key;
        bool throughDataset;  // a row handler keeps the rows in the dataset's own statements
        bool unknownLeft;     // rows without a key to look them up by stay unknown
        const char* stranded;  // the log rows left without their rows, as the message gives them
        int stays, may;        // ... their counts: rows whose statements ran, rows cut
        const char* lost;      // the count of the rows the link left out of the table
        int cutAt = 3000;      // the row whose trigger waits for the kill
    };
    const Case cases[] = {
        {"InnoDB with an InnoDB log: batches", "InnoDB", "InnoDB", "primary key", false, false, "", 0, 0, ""},
        {"InnoDB with a MyISAM log: rows one by one in transactions", "InnoDB", "MyISAM", "primary key", false, false,
         "for 99 rows not in the table (rows 2901-2999) stays, and for 1 more (row 3000), whose statement got no reply, "
         "may stay",
         99, 1, ", taken back: 100"},
        {"InnoDB with a MyISAM log: cut inside a group of statements", "InnoDB", "MyISAM", "primary key", false, false,
         "for 49 rows not in the table (rows 2901-2949) stays, and for 51 more (rows 2950-3000), whose statements got no "
         "reply, may stay",
         49, 51, ", taken back: 100", 2950},
        {"MyISAM: rows one by one, each its own", "MyISAM", "MyISAM", "primary key", false, false, "", 0, 0, ""},
        {"MyISAM without a key", "MyISAM", "MyISAM", "", false, true,
         "for 1 row of unknown outcome (row 3000) may stay", 0, 1, ""},
        {"InnoDB through the dataset", "InnoDB", "InnoDB", "primary key", true, false, "", 0, 0, ""},
        {"InnoDB with a MyISAM log through the dataset", "InnoDB", "MyISAM", "primary key", true, false,
         "for 1 row not in the table (row 3000) may stay", 0, 1, ", not carried out: 1"},
    };
    std::string rows;
    for (int i = 1; i <= 12000; ++i) rows += std::to_string(i) + ";name " + std::to_string(i) + "\r\n";
    const std::string file = File("killed.csv", rows);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Row cutAt's trigger waits until the connection is killed under it.
        Sql(std::string("drop table if exists k, klog; create table klog(id int) engine=") + c.log +
            "; create table k(id int " + c.key + ", name varchar(20)) engine=" + c.engine +
            ";\ndelimiter //\ncreate trigger kt after insert on k for each row begin insert into klog values (new.id); "
            "if new.id = " + std::to_string(c.cutAt) + " then do sleep(60); end if; end //\n");
        kvimport::Target t(addr_, kDb);
        t.OpenTable("k");
        const std::string session = std::to_string(MySQLFunctions().mysql_thread_id(t.ds.Handle()));
        std::atomic<bool> ended{false};
        std::thread killer([&] {
            for (int tries = 0; tries < 600 && !ended; ++tries) {
                if (Sql("select count(*) from information_schema.processlist where id = " + session +
                        " and state = 'User sleep'") == "1\n") {
                    Sql("kill connection " + session);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ADD_FAILURE() << "the import never reached row " << c.cutAt;
        });
        auto [r, boxes] = ImportIdName(t, file, c.throughDataset);
        ended = true;
        killer.join();
        const TZqIStatistic& s = r->Statistic;
        EXPECT_EQ(s.Result, TZqIResult::irFailed);
        const int onServer = std::stoi(Sql("select count(*) from k"));
        const std::string log = kvtest::ReadAll(file + "_kelvanelog.txt");
        const size_t unknownAt = log.find("cannot be told");
        int unknown = 0;
        if (!boxes.empty()) {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("of unknown outcome: (\\d+)")).match(boxes.back());
            if (m.hasMatch()) unknown = m.captured(1).toInt();
        }
        if (c.unknownLeft) {
            EXPECT_NE(unknownAt, std::string::npos) << log;
            EXPECT_LE(s.TotalAdded, onServer);
            EXPECT_LE(onServer, s.TotalAdded + unknown);
        } else {
            EXPECT_EQ(unknownAt, std::string::npos) << log;
            EXPECT_EQ(unknown, 0);
            EXPECT_EQ(onServer, s.TotalAdded) << log;
        }
        // Nothing after the row in flight went out, and the trigger's rows are the table's
        // but those the message names: all that it says stay, at most those it says may.
        EXPECT_EQ(Sql("select count(*) from k where id > " + std::to_string(c.cutAt)), "0\n");
        const int stranded = std::stoi(Sql("select count(*) from klog where id not in (select id from k)"));
        EXPECT_GE(stranded, c.stays);
        EXPECT_LE(stranded, c.stays + c.may);
        EXPECT_LE(stranded, 100);
        EXPECT_EQ(Sql("select count(*) from klog"), std::to_string(onServer + stranded) + "\n");
        ASSERT_EQ(boxes.size(), 1u);
        const std::string box = boxes[0].toStdString();
        EXPECT_EQ(box.rfind("Error of data import. The link to the server was lost: 2013 - ", 0), 0u) << box;
        EXPECT_NE(box.find("Rows added: " + std::to_string(s.TotalAdded) + ", updated: 0, refused: 0"), std::string::npos)
            << box;
        // The log's line for row cutAt, or for the rows of its batch.
        bool told = false;
        const QRegularExpression line(QStringLiteral("\\[Rows? (\\d+)(?:-(\\d+))?\\] The link to the server was lost"));
        for (auto m = line.globalMatch(QString::fromStdString(log)); m.hasNext();) {
            const QRegularExpressionMatch at = m.next();
            const int first = at.captured(1).toInt(), last = at.captured(2).isEmpty() ? first : at.captured(2).toInt();
            told = told || (first <= c.cutAt && c.cutAt <= last);
        }
        EXPECT_TRUE(told) << log;
        if (*c.stranded) {
            EXPECT_NE(box.find(std::string("what the table's triggers wrote into kvt_import_engine.klog, outside "
                                           "transactions, ") + c.stranded),
                      std::string::npos)
                << box;
            EXPECT_NE(box.find(c.lost), std::string::npos) << box;
        } else {
            EXPECT_EQ(box.find("outside transactions"), std::string::npos) << box;
        }
        if (c.stays > 0) {
            // Rows whose statements ran, then those whose statements got no reply.
            const std::string ran = "[Rows 2901-" + std::to_string(c.cutAt - 1) + "] The link to the server was lost "
                                    "before the rows of this row's transaction were committed (2013 - ";
            EXPECT_NE(log.find(ran), std::string::npos) << log;
            EXPECT_EQ(CountedRows(log, "the server took them back; this row's statement got no reply"), c.may)
                << log;
        }
        // Every row read is in one count: those read but not sent too.
        EXPECT_EQ(SummaryCount(box, "not sent"), CountedRows(log, "Read but not sent")) << box;
    }
}

// The link cut by the network (a relay closing both ends) where the server's reply tells
// nothing: a commit of rows into an InnoDB table whose trigger writes a MyISAM log, and a
// group of statements into a MyISAM table. Every statement of the lost commit ran its
// trigger: the rows the message names as left behind are the log's rows without a row in
// the table, by count and range. A group that never ran is not carried out, not taken back.
TEST_F(ImportEngineTest, LostCommitNamesEveryTriggerRowLeftBehind) {
    struct Case {
        const char* name;
        const char* engine;  // the table's; the log is MyISAM
        std::function<bool(const std::string&)> cut;
        int added, takenBack, notCarried;
        const char* stranded;  // as the message gives it
    };
    const auto nthCommit = [](int n) {
        return [n, left = n](const std::string& statement) mutable { return statement == "commit" && --left == 0; };
    };
    const Case cases[] = {
        {"InnoDB: the commit of rows 2901-3000", "InnoDB", nthCommit(30), 2900, 100, 0,
         "for 100 rows not in the table (rows 2901-3000) stays"},
        {"MyISAM: the group of statements holding row 2950", "MyISAM",
         [](const std::string& statement) {
             return statement.rfind("insert", 0) == 0 && statement.find("(2950,") != std::string::npos;
         },
         2000, 0, 1000, "for 1 row not in the table (row 2001) may stay"},
    };
    std::string rows;
    for (int i = 1; i <= 6000; ++i) rows += std::to_string(i) + ";name " + std::to_string(i) + "\r\n";
    const std::string file = File("lost.csv", rows);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sql(std::string("drop table if exists ta, lg_a; create table lg_a(id int) engine=MyISAM;"
                        "create table ta(id int primary key, name varchar(20)) engine=") +
            c.engine + "; create trigger ta_ai after insert on ta for each row insert into lg_a values (new.id)");
        kvtest::CutProxy proxy(addr_);
        kvimport::Target t(proxy.Address(), kDb);
        t.OpenTable("ta");
        proxy.CutAt(c.cut);
        auto [r, boxes] = ImportIdName(t, file, false);
        EXPECT_TRUE(proxy.Cut());
        const TZqIStatistic& s = r->Statistic;
        EXPECT_EQ(s.Result, TZqIResult::irFailed);
        ASSERT_EQ(boxes.size(), 1u);
        const std::string box = boxes[0].toStdString();
        const std::string log = kvtest::ReadAll(file + "_kelvanelog.txt");
        EXPECT_EQ(box.rfind("Error of data import. The link to the server was lost: 2013 - ", 0), 0u) << box;
        EXPECT_EQ(s.TotalAdded, c.added);
        EXPECT_EQ(Sql("select count(*) from ta"), std::to_string(c.added) + "\n");
        EXPECT_NE(box.find("Rows added: " + std::to_string(c.added) + ", updated: 0, refused: 0"), std::string::npos) << box;
        // Every row read is counted once: added, taken back, not carried out or not sent.
        EXPECT_EQ(SummaryCount(box, "taken back"), c.takenBack) << box;
        EXPECT_EQ(SummaryCount(box, "not carried out"), c.notCarried) << box;
        EXPECT_EQ(SummaryCount(box, "of unknown outcome"), 0) << box;
        EXPECT_EQ(s.TotalImported, c.added + c.takenBack + c.notCarried);
        EXPECT_EQ(SummaryCount(box, "not sent"), CountedRows(log, "Read but not sent")) << box;
        EXPECT_GT(CountedRows(log, "Read but not sent"), 0) << log;
        EXPECT_NE(box.find(std::string("what the table's triggers wrote into kvt_import_engine.lg_a, outside transactions, ") +
                           c.stranded),
                  std::string::npos)
            << box;
        // The rows named as left behind are the log's rows without a row in the table.
        const std::string left = Sql("select count(*), ifnull(min(id), 0), ifnull(max(id), 0) from lg_a where id not in "
                                     "(select id from ta)");
        const QRegularExpressionMatch stays =
            QRegularExpression(QStringLiteral("for (\\d+) rows? not in the table \\(rows? (\\d+)(?:-(\\d+))?\\) stays"))
                .match(QString::fromStdString(box));
        if (stays.hasMatch()) {
            const QString last = stays.captured(3).isEmpty() ? stays.captured(2) : stays.captured(3);
            EXPECT_EQ(left, (stays.captured(1) + QLatin1Char('\t') + stays.captured(2) + QLatin1Char('\t') + last +
                             QLatin1Char('\n'))
                                .toStdString());
        } else {
            EXPECT_EQ(left, "0\t0\t0\n");
        }
        EXPECT_EQ(Sql("select count(*) from lg_a"), std::to_string(std::stoi(Sql("select count(*) from ta")) +
                                                                    std::stoi(left)) +
                                                         "\n");
    }
}

// A cut into an Aria table (rows one by one) under the row whose key repeats an earlier
// row's (row 2950 repeats row 7's): the key found in the table is row 7's and tells nothing
// of row 2950, whose outcome is unknown; the rows said added are the table's.
TEST_F(ImportEngineTest, CutRowWhoseKeyAnEarlierRowHoldsIsOfUnknownOutcome) {
    std::string rows;
    for (int i = 1; i <= 3000; ++i) rows += std::to_string(i == 2950 ? 7 : i) + ";name " + std::to_string(i) + "\r\n";
    const std::string file = File("twice.csv", rows);
    for (const bool throughDataset : {false, true}) {
        SCOPED_TRACE(throughDataset ? "through the dataset" : "in groups of statements");
        Sql("drop table if exists ka; create table ka (id int primary key, name varchar(20)) engine=Aria");
        kvtest::CutProxy proxy(addr_);
        kvimport::Target t(proxy.Address(), kDb);
        t.OpenTable("ka");
        proxy.CutAt(InsertsRow2950);
        auto [r, boxes] = ImportIdName(t, file, throughDataset);
        EXPECT_TRUE(proxy.Cut());
        const TZqIStatistic& s = r->Statistic;
        EXPECT_EQ(s.Result, TZqIResult::irFailed);
        EXPECT_EQ(Sql("select count(*) from ka"), std::to_string(s.TotalAdded) + "\n");
        ASSERT_EQ(boxes.size(), 1u);
        const std::string box = boxes[0].toStdString();
        EXPECT_EQ(SummaryCount(box, "of unknown outcome"), 1) << box;
        const std::string log = kvtest::ReadAll(file + "_kelvanelog.txt");
        EXPECT_EQ(CountedRows(log, "whether it is in the table cannot be told: another row of the run may have the same key"),
                  1)
            << log;
        EXPECT_NE(log.find("[Row 2950] The link to the server was lost"), std::string::npos) << log;
    }
}

// A file imported again after part of it went in: the table holds rows 2001-3000 under
// other names. A cut under the statement of row 2950 finds keys the table held before the
// run, which tell nothing of the rows sent: their outcome is unknown. In a statement of
// many rows (InnoDB), in single-row statements (Aria) and through the dataset, no row the
// table held before is counted added, and the counts add up to the rows read. Rows a load
// took whole (a connection of the dataset's own) whose commit was cut are told as a lost
// commit's: taken back, where the table held other rows.
TEST_F(ImportEngineTest, CutRowsWhoseKeysTheTableHeldBeforeAreOfUnknownOutcome) {
    std::string rows;
    for (int i = 1; i <= 3000; ++i) rows += std::to_string(i) + ";name " + std::to_string(i) + "\r\n";
    const std::string file = File("again.csv", rows);
    struct Case {
        const char* name;
        const char* engine;
        bool throughDataset, ownConnection;
        const char* before;  // the keys the table holds
        std::function<bool(const std::string&)> cut;
        int unknown, takenBack;
    };
    const Case cases[] = {
        {"a statement of many rows", "InnoDB", false, false, "seq_2001_to_3000", InsertsRow2950, 1000, 0},
        {"single-row statements", "Aria", false, false, "seq_2001_to_3000", InsertsRow2950, 1000, 0},
        {"through the dataset", "InnoDB", true, false, "seq_2001_to_3000", InsertsRow2950, 1, 0},
        {"a load whose commit was cut", "InnoDB", false, true, "seq_5001_to_6000",
         [left = 2](const std::string& statement) mutable { return statement == "commit" && --left == 0; }, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sql(std::string("drop table if exists kb; create table kb (id int primary key, name varchar(20)) engine=") +
            c.engine + "; insert into kb select seq, 'before' from " + c.before);
        kvtest::CutProxy proxy(addr_);
        kvimport::Target t(proxy.Address(), kDb);
        t.ds.SetShareConnection(!c.ownConnection);
        t.OpenTable("kb");
        proxy.CutAt(c.cut);
        auto [r, boxes] = ImportIdName(t, file, c.throughDataset);
        EXPECT_TRUE(proxy.Cut());
        const TZqIStatistic& s = r->Statistic;
        EXPECT_EQ(s.Result, TZqIResult::irFailed);
        EXPECT_EQ(Sql("select count(*) from kb where name = 'before'"), "1000\n");
        EXPECT_EQ(Sql("select count(*) from kb where name <> 'before'"), std::to_string(s.TotalAdded) + "\n");
        ASSERT_EQ(boxes.size(), 1u);
        const std::string box = boxes[0].toStdString();
        const std::string log = kvtest::ReadAll(file + "_kelvanelog.txt");
        const int unknown = SummaryCount(box, "of unknown outcome");
        EXPECT_EQ(unknown, c.unknown) << box;
        EXPECT_EQ(SummaryCount(box, "taken back"), c.takenBack) << box;
        EXPECT_EQ(CountedRows(log, "whether it is in the table cannot be told: the table held rows before the run"), unknown)
            << log;
        ExpectEveryRowCounted(box, log, s, unknown);
    }
}

// Rows whose key in the table is not the key they were sent with, cut: row 2950's key 0
// into an AUTO_INCREMENT column takes the table's next number (its statement reaches the
// server and its reply is lost), and a BEFORE INSERT trigger that sets NEW.id stores every
// row under another key (the link cut before the statement goes). A look-up by the key
// sent tells nothing of such rows, in a statement of many rows (InnoDB), in single-row
// statements (Aria) and through the dataset: their outcome is unknown, the rows said
// added are in the table and no row said not carried out is. Under NO_AUTO_VALUE_ON_ZERO
// in the session's sql_mode a key of 0 is stored as it is sent, and looked up.
TEST_F(ImportEngineTest, CutRowsStoredUnderAnotherKeyAreOfUnknownOutcome) {
    std::string rows, zeroRows;
    for (int i = 1; i <= 3000; ++i) {
        rows += std::to_string(i) + ";name " + std::to_string(i) + "\r\n";
        zeroRows += std::to_string(i == 2950 ? 0 : i) + ";name " + std::to_string(i) + "\r\n";
    }
    const char* zero = "the server numbers a key of 0 in an AUTO_INCREMENT column anew";
    const char* trigger = "a trigger of the table may give it another key";
    struct Case {
        const char* name;
        const char* engine;
        const char* trigger;  // a BEFORE INSERT trigger's body, or ""
        bool throughDataset, replyCut;
        const char* sqlMode;  // the session's, or "" for the server's own
        const char* why;      // the words of the rows of unknown outcome; "" for none
    };
    const Case cases[] = {
        {"a key of 0, a statement of many rows", "InnoDB", "", false, true, "", zero},
        {"a key of 0, single-row statements", "Aria", "", false, true, "", zero},
        {"a key of 0, through the dataset", "InnoDB", "", true, true, "", zero},
        {"a key of 0 under NO_AUTO_VALUE_ON_ZERO", "InnoDB", "", false, true, "NO_AUTO_VALUE_ON_ZERO", ""},
        {"a trigger setting the key, a statement of many rows", "InnoDB", "set new.id = new.id + 1000", false, false, "",
         trigger},
        {"a trigger setting the key, single-row statements", "Aria", "set @seen = 1, new.id = new.id + 1000", false, false,
         "", trigger},
        {"a trigger setting the key, through the dataset", "InnoDB",
         "begin if new.id > 0 then set new.id = new.id + 1000; end if; end", true, false, "", trigger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sql(std::string("drop table if exists kz; create table kz (id int auto_increment primary key, name varchar(20)) "
                        "engine=") +
            c.engine);
        if (*c.trigger)
            Sql(std::string("delimiter //\ncreate trigger kz_bi before insert on kz for each row ") + c.trigger + " //\n");
        // Row 2950's key is 0 where no trigger sets the key.
        const std::string file = File("renumbered.csv", *c.trigger ? rows : zeroRows);
        kvtest::CutProxy proxy(addr_);
        kvimport::Target t(proxy.Address(), kDb);
        t.OpenTable("kz");
        if (*c.sqlMode) t.server.ExecSQL(std::string("set session sql_mode = '") + c.sqlMode + "'");
        if (c.replyCut) proxy.CutReplyTo(InsertsRow2950);
        else proxy.CutAt(InsertsRow2950);
        auto [r, boxes] = ImportIdName(t, file, c.throughDataset);
        EXPECT_TRUE(proxy.Cut());
        const TZqIStatistic& s = r->Statistic;
        EXPECT_EQ(s.Result, TZqIResult::irFailed);
        ASSERT_EQ(boxes.size(), 1u);
        const std::string box = boxes[0].toStdString();
        const std::string log = kvtest::ReadAll(file + "_kelvanelog.txt");
        const int unknown = SummaryCount(box, "of unknown outcome");
        const int inTable = std::stoi(Sql("select count(*) from kz"));
        // Every row said added is in the table, and every other row there is of unknown outcome.
        EXPECT_LE(s.TotalAdded, inTable) << box;
        EXPECT_LE(inTable, s.TotalAdded + unknown) << box;
        if (c.replyCut) {
            EXPECT_EQ(Sql("select count(*) from kz where name = 'name 2950'"), "1\n");
        }
        // Each row of unknown outcome says why, and row 2950 (or its statement) for this reason.
        EXPECT_EQ(CountedRows(log, "whether it is in the table cannot be told"), unknown) << log;
        if (*c.why) {
            EXPECT_GT(unknown, 0) << box;
            EXPECT_GT(CountedRows(log, c.why), 0) << log;
        } else {
            EXPECT_EQ(unknown, 0) << box;
            EXPECT_EQ(inTable, s.TotalAdded) << box;
        }
        ExpectEveryRowCounted(box, log, s, unknown);
    }
}

// The reply to the commit of rows 2901-3000 lost (the commit never reaching the server, or
// carried out), into InnoDB tables whose triggers write a MyISAM log: rows with a key of
// 0 into AUTO_INCREMENT but three (whose keys, looked up, tell), and rows whose key a
// BEFORE trigger sets. Rows whose key in the table is not the key sent are of unknown
// outcome, and what their triggers wrote into the log may stay without them: the message
// names the log table for them, each of them says so in the log, and the log rows left
// without a row in the table are at most those the message names.
TEST_F(ImportEngineTest, LostCommitNamesTriggerWritesOfRowsOfUnknownOutcome) {
    std::string zeroRows, rows;
    for (int i = 1; i <= 3000; ++i) {
        const bool own = i == 2950 || i == 2960 || i == 2970;
        zeroRows += std::to_string(own ? 1000000 + i : 0) + ";name " + std::to_string(i) + "\r\n";
        rows += std::to_string(i) + ";name " + std::to_string(i) + "\r\n";
    }
    struct Case {
        const char* name;
        const char* key;      // the id column's key
        const char* trigger;  // the triggers, writing kl_log
        bool zero;            // the file's keys are 0 (but three)
        bool commitRuns;      // the server carries out the commit whose reply is lost
        int added, takenBack, unknown;
    };
    const char* afterLog = "create trigger kl_ai after insert on kl for each row insert into kl_log values (new.id)";
    const char* setsKey = "create trigger kl_bi before insert on kl for each row begin set new.id = new.id + 100000; "
                          "insert into kl_log values (new.id); end";
    // The three rows with keys of their own are looked up: in the table, or taken back
    // with their transaction; the rest of the transaction's rows cannot be told.
    const Case cases[] = {
        {"a key of 0 into AUTO_INCREMENT, the commit lost", "auto_increment primary key", afterLog, true, false, 2900, 3, 97},
        {"a key of 0 into AUTO_INCREMENT, the commit's reply lost", "auto_increment primary key", afterLog, true, true,
         2903, 0, 97},
        {"a key a BEFORE trigger sets, the commit lost", "primary key", setsKey, false, false, 2900, 0, 100},
        {"a key a BEFORE trigger sets, the commit's reply lost", "primary key", setsKey, false, true, 2900, 0, 100},
    };
    const QRegularExpression named(QStringLiteral("for (\\d+) (?:rows?|more) "));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sql(std::string("drop table if exists kl, kl_log; create table kl_log (id int) engine=MyISAM;"
                        "create table kl (id int ") +
            c.key + ", name varchar(20)) engine=InnoDB;\ndelimiter //\n" + c.trigger + " //\n");
        const std::string file = File("unknown.csv", c.zero ? zeroRows : rows);
        kvtest::CutProxy proxy(addr_);
        kvimport::Target t(proxy.Address(), kDb);
        t.OpenTable("kl");
        const auto thirtieth = [left = 30](const std::string& statement) mutable {
            return statement == "commit" && --left == 0;
        };
        if (c.commitRuns) proxy.CutReplyTo(thirtieth);
        else proxy.CutAt(thirtieth);
        auto [r, boxes] = ImportIdName(t, file, false);
        EXPECT_TRUE(proxy.Cut());
        const TZqIStatistic& s = r->Statistic;
        EXPECT_EQ(s.Result, TZqIResult::irFailed);
        EXPECT_EQ(s.TotalAdded, c.added);
        ASSERT_EQ(boxes.size(), 1u);
        const std::string box = boxes[0].toStdString();
        const std::string log = kvtest::ReadAll(file + "_kelvanelog.txt");
        const int unknown = SummaryCount(box, "of unknown outcome");
        EXPECT_EQ(unknown, c.unknown) << box;
        EXPECT_EQ(SummaryCount(box, "taken back"), c.takenBack) << box;
        // The rows on the server are those said added and at most those of unknown outcome.
        const int inTable = std::stoi(Sql("select count(*) from kl"));
        EXPECT_EQ(inTable, c.commitRuns ? 3000 : 2900);
        ExpectEveryRowCounted(box, log, s, unknown);
        // The log table is named for the rows of unknown outcome, in the message and on
        // each of their lines.
        const std::string writes = "what the table's triggers wrote into kvt_import_engine.kl_log, outside transactions, ";
        const size_t at = box.find(writes);
        ASSERT_NE(at, std::string::npos) << box;
        EXPECT_NE(box.find(std::to_string(unknown) + (c.takenBack ? " more (rows 2901-3000), of unknown outcome, may stay"
                                                              : " rows of unknown outcome (rows 2901-3000) may stay")),
                  std::string::npos)
            << box;
        EXPECT_EQ(CountedRows(log, "whether it is in the table cannot be told"), unknown) << log;
        EXPECT_EQ(CountedRows(log, "what the table's triggers wrote for it into kvt_import_engine.kl_log, outside "
                                   "transactions, may stay"),
                  unknown)
            << log;
        // The log rows without a row in the table: no more than the message names.
        int told = 0;
        for (auto m = named.globalMatch(QString::fromStdString(box.substr(at))); m.hasNext();)
            told += m.next().captured(1).toInt();
        EXPECT_EQ(told, c.takenBack + c.unknown) << box;
        const int left = std::stoi(Sql("select count(*) from kl_log where id not in (select id from kl)"));
        EXPECT_EQ(left, c.commitRuns ? 0 : 100);
        EXPECT_LE(left, told);
        EXPECT_EQ(Sql("select count(*) from kl_log"), std::to_string(inTable + left) + "\n");
    }
}

// The batched run and the row-by-row run (a row handler keeps rows one by one) of the
// same file into two copies of a table give the same rows, counts and log.
struct SameAsRowByRow {
    const char* name;
    const char* table;  // "%s" is the table name
    const char* before; // rows already in the table ("%s" as well), or ""
    TImportMode mode;
    const char* keys;
    QStringList mappings;
    std::string file;
    bool refused;  // some rows are refused
    bool inserts = false;  // some rows must go by INSERT statements (a DEFAULT)
};

TEST_F(ImportEngineTest, BatchedRunsMatchRowByRowRuns) {
    const std::vector<SameAsRowByRow> cases = {
        {"append of values read straight from the text",
         "create table %s(id int primary key, name varchar(5) not null, qty smallint, price decimal(8,2), d date,"
         " dt datetime, note text, big bigint, f double)",
         "", TImportMode::imAppend, "",
         {"id=Field1", "name=Field2", "qty=Field3", "price=Field4", "d=Field5", "dt=Field6", "note=Field7",
          "big=Field8", "f=Field9"},
         "1;abc;7;1.50;2003-01-31;2003-01-31 10:20:30;n1;9000000000;1.25\r\n"
         "2;;;;;;;;\r\n"                                 // empty values: NULL, '' for the required text
         "3;toolong;1;1;2003-01-01;;x;1;1\r\n"           // longer than the column
         "4;d;99999;1;2003-01-01;;x;1;1\r\n"             // out of the smallint range
         "5;e;007;-0.5;2003-02-30;;x;1;1\r\n"            // no such day
         "6;f;-12;12,5;2003-02-03;2003-02-03;x;1;1\r\n"  // a comma is no decimal point here
         "1;dup;1;1;2003-01-01;;x;1;1\r\n"               // a duplicate key
         "8;\xC3\xA9t\xC3\xA9;1;+3;2003-02-03;2003-02-03 24:00:00;\xFF;-5;abc\r\n"
         "9;g;  5;3.;2003-2-3;2003-02-03 1:2:3;x;12345678901234567890;2e3\r\n"
         "10;'\\\"\";0;0.001;2003-02-03;;it's \\ \"q\";0;-0\r\n"  // quotes in pairs: one left open to the end is damage
         "11;h;-32768;$5;2003-02-03;2003-02-03;x;-0;1,000.5\r\n", true},
        {"append of rows that all go in",
         "create table %s(id int primary key, name varchar(5) not null, qty smallint, price decimal(8,2), d date,"
         " dt datetime, note text, big bigint, f double) default charset=utf8mb4",
         "", TImportMode::imAppend, "",
         {"id=Field1", "name=Field2", "qty=Field3", "price=Field4", "d=Field5", "dt=Field6", "note=Field7",
          "big=Field8", "f=Field9"},
         "1;abc;7;1.50;2003-01-31;2003-01-31 10:20:30;n1;9000000000;1.25\r\n"
         "2;;;;;;;;\r\n"
         "3;\xC3\xA9t\xC3\xA9;1;+3;2003-02-03;2003-02-03 23:00:00;tab\there \\N NULL;-5;2e3\r\n"
         // 0.01: a value the column rounds warns, which sends its batch back to INSERT
         // statements (the first case has such a value)
         "4;x\\y;0;0.01;2003-02-03;;it's \\ 'q'\\n;0;-0\r\n"
         "\"5\";\"a\r\nb\";-32768;$5;2003-02-03;2003-02-03;\"line\r\nbreak\";-0;1,000.5\r\n", false},
        {"append through the dataset's own conversions (a boolean column)",
         "create table %s(id int primary key, flag tinyint(1), t time, name varchar(3))", "", TImportMode::imAppend, "",
         {"id=Field1", "flag=Field2", "t=Field3", "name=Field4"},
         "1;1;10:20:30;abc\r\n2;T;;\r\n3;maybe;25:00:00;x\r\n4;N;10:20:30 PM;abcd\r\n1;0;;dup\r\n", true},
        {"append where a required date left empty asks for the column's default (a DEFAULT in a batch of lines)",
         "create table %s(id int primary key, d date not null, name varchar(5))", "",
         TImportMode::imAppend, "", {"id=Field1", "d=Field2", "name=Field3"},
         "1;2003-01-31;a\\t\r\n2;;b\r\n3;2003-02-01;\r\n4;;\xC3\xA9\r\n", true, true},
        {"append/update on a composite key",
         "create table %s(a int, b smallint, name varchar(6), price decimal(6,2), primary key(a, b))",
         "insert into %s values (1,1,'old',1),(1,2,'old',2),(2,1,'old',3)", TImportMode::imAppendUpdate, "a;b",
         {"a=Field1", "b=Field2", "name=Field3", "price=Field4"},
         "1;1;new;10\r\n"      // updates
         "3;1;added;11\r\n"    // adds
         "3;1;again;12\r\n"    // updates the row just added
         "1;2;toolong!;13\r\n" // refused
         "x;2;bad;14\r\n"      // refused
         "4;1;;\r\n"           // adds with NULLs
         "2;1;upd;\r\n", true},
    };
    // A server of the test's own: its LOAD DATA count moves only by what this test sends.
    kvtest::ExtraServer own(dir_.File("srv"));
    addr_ = own.Address();
    ASSERT_GT(addr_.port, 0);
    Sql(std::string("create database ") + kDb, "");
    // Run 0 row by row, run 1 in batches on the server's connection (INSERT statements),
    // run 2 in batches on a connection of the dataset's own as the table window has it
    // (LOAD DATA LOCAL, and INSERT statements for a batch it cannot take whole).
    auto status = [&](const char* name) {
        return std::stoll(Sql(std::string("select variable_value from information_schema.global_status where variable_name = '") +
                              name + "'"));
    };
    auto loads = [&] { return status("COM_LOAD"); };
    int n = 0;
    for (const SameAsRowByRow& c : cases) {
        SCOPED_TRACE(c.name);
        std::string results[3], logs[3];
        int counts[3][4] = {};
        for (int run = 0; run < 3; ++run) {
            const bool batched = run > 0;
            const std::string table = "same" + std::to_string(n) + "rbl"[run];
            auto fill = [&](const char* text) {
                std::string sql = text;
                for (size_t at; (at = sql.find("%s")) != std::string::npos;) sql.replace(at, 2, table);
                return sql;
            };
            Sql(fill(c.table));
            if (*c.before) Sql(fill(c.before));
            kvimport::Target t(addr_, kDb);
            t.ds.SetShareConnection(run != 2);
            t.OpenTable(table);
            const std::string file = File(table + ".csv", c.file);
            auto r = kvimport::TextReader(t, file);
            r->Mode = c.mode;
            r->DatasetKeys = c.keys;
            r->Mappings = c.mappings;
            if (!batched) r->OnAfterRecordEvent = [](TZqImportBaseComponent*, bool&) {};
            // The statement hook sees each batch as its INSERT statement; without it, LOAD DATA's
            // batches are written as their lines and made into statements only where they must.
            bool multiRow = false;
            if (run < 2)
                t.ds.OnExecSQL = [&](TMySQLDatasetBase*, std::string& sql, bool&) {
                    multiRow |= sql.rfind("insert", 0) == 0 && sql.find("),(") != std::string::npos;
                };
            const long long loadsBefore = loads(), insertsBefore = status("COM_INSERT");
            r->Execute();
            EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
            if (run < 2) EXPECT_EQ(multiRow, batched);
            if (run < 2 || c.mode != TImportMode::imAppend || c.inserts) EXPECT_EQ(loads(), loadsBefore) << run;
            else EXPECT_GT(loads(), loadsBefore);
            // Where every row goes in, LOAD DATA takes them all: none falls back to INSERT.
            if (run == 2 && c.mode == TImportMode::imAppend && !c.refused && !c.inserts)
                EXPECT_EQ(status("COM_INSERT"), insertsBefore);
            const TZqIStatistic& s = r->Statistic;
            counts[run][0] = s.TotalImported;
            counts[run][1] = s.TotalAdded;
            counts[run][2] = s.TotalUpdated;
            counts[run][3] = s.TotalErrors;
            results[run] = Sql("select * from " + table + " order by 1, 2");
            logs[run] = LogRows(kvtest::ReadAll(file + "_kelvanelog.txt"));
        }
        for (int run = 1; run < 3; ++run) {
            EXPECT_EQ(results[run], results[0]) << run;
            EXPECT_EQ(logs[run], logs[0]) << run;
            EXPECT_EQ(std::vector<int>(counts[run], counts[run] + 4), std::vector<int>(counts[0], counts[0] + 4)) << run;
        }
        EXPECT_EQ(counts[0][3] > 0, c.refused) << logs[0];
        ++n;
    }
}

TEST_F(ImportEngineTest, NewTablesAreCreatedAndAFailingOneIsLogged) {
    Sql("create table t(id int)");
    kvimport::Target t(addr_, kDb);
    t.DatabaseOnly();
    auto r = kvimport::TextReader(t, File("new.csv", "1;a;b;c;1.5\r\n2;d;e;f;2.25\r\n"));
    TImportTableStructure existing{{{"id", "int", "", "Field1"}}, "t", ""};
    TImportTableStructure fresh{{{"id", "int", "", "Field1"},
                                 {"a", "varchar", "0", "Field2"},
                                 {"b", "varchar", "300", "Field3"},
                                 {"c", "varchar", "abc", "Field4"},
                                 {"p", "decimal", "", "Field5"}},
                                "fresh table",
                                ""};
    TImportTableStructure hostile{{{"id", "int); drop table t; --", "", "Field1"}}, "other", ""};
    r->TableStructures = {existing, fresh, hostile};
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(r->Statistic.TotalTable, 1);
    EXPECT_EQ(Sql("select column_name, column_type from information_schema.columns where table_schema='" +
                  std::string(kDb) + "' and table_name='fresh table' order by ordinal_position"),
              "id\tint(11)\na\tvarchar(255)\nb\tvarchar(255)\nc\tvarchar(255)\np\tdecimal(10,2)\n");
    EXPECT_EQ(Sql("select * from `fresh table` order by id"), "1\ta\tb\tc\t1.50\n2\td\te\tf\t2.25\n");
    // Whatever the server's default set, a new table holds any text.
    EXPECT_EQ(Sql("select character_set_name from information_schema.columns where table_schema='" + std::string(kDb) +
                  "' and table_name='fresh table' and column_name='a'"),
              "utf8mb4\n");
    EXPECT_EQ(Sql("show tables"), "fresh table\nt\n");
    const std::string log = kvtest::ReadAll(dir_.File("new.csv_kelvanelog.txt"));
    const size_t created = log.find("\r\nCannot create table [t]: ");
    ASSERT_NE(created, std::string::npos) << log;
    EXPECT_NE(log.find("Table 't' already exists\r\n", created), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot create table [other]: 'int); drop table t; --' is not a column type"), std::string::npos) << log;
}

// LOAD DATA names the table's own character set for a batch of ASCII alone and the
// connection's for one that is not: both store the same characters.
TEST_F(ImportEngineTest, BatchesOfAsciiAndOfOtherTextLoadAlike) {
    Sql("create table l1(id int primary key, name varchar(20)) character set latin1");
    kvimport::Target t(addr_, kDb);
    t.ds.SetShareConnection(false);
    t.OpenTable("l1");
    std::string file;
    for (int i = 1; i <= 2500; ++i) file += std::to_string(i) + ";row " + std::to_string(i) + "\r\n";
    file += "2501;Zo\xC3\xAB\r\n2502;last\r\n";
    auto r = kvimport::TextReader(t, File("l1.csv", file));
    r->Mappings = {"id=Field1", "name=Field2"};
    r->Execute();
    EXPECT_EQ(r->Statistic.TotalAdded, 2502);
    EXPECT_EQ(r->Statistic.TotalErrors, 0);
    EXPECT_EQ(Sql("select hex(name) from l1 where id in (1, 2501, 2502) order by id"), "726F772031\n5A6FEB\n6C617374\n");
    EXPECT_EQ(Sql("select count(*), sum(name = concat('row ', id)) from l1"), "2502\t2500\n");
}

TEST_F(ImportEngineTest, TextMeetsTheConnectionsCodePage) {
    Sql("create table cy(id int primary key, name varchar(20)) character set cp1251;"
        "create table dos(id int primary key, name varchar(20)) character set utf8mb4");
    {
        kvimport::Target t(addr_, kDb, 1251);
        t.OpenTable("cy");
        // A byte-order mark is not data; text that is not UTF-8 reads as Windows-1252.
        // "café" and "ÿþ" have no byte for é and ÿ in the page: the rows fail rather than
        // store "caf?".
        auto r = kvimport::TextReader(t, File("cy.csv", "\xEF\xBB\xBF" "1;\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n2;\xFF\xFE\r\n"
                                                        "3;caf\xC3\xA9\r\n"));
        r->Mappings = {"id=Field1", "name=Field2"};
        r->Execute();
        EXPECT_EQ(r->Statistic.TotalAdded, 1);
        EXPECT_EQ(r->Statistic.TotalErrors, 2);
        EXPECT_EQ(Sql("select id, hex(name) from cy"), "1\tCFF0E8E2E5F2\n");
        const std::string log = kvtest::ReadAll(dir_.File("cy.csv_kelvanelog.txt"));
        EXPECT_NE(log.find("[Row 2] The value of column 'name' holds a character that code page 1251 cannot store: \xC3\xBF"),
                  std::string::npos) << log;
        EXPECT_NE(log.find("[Row 3] The value of column 'name' holds a character that code page 1251 cannot store: \xC3\xA9"),
                  std::string::npos) << log;
    }
    {
        kvimport::Target t(addr_, kDb, 0);
        t.OpenTable("dos");
        auto r = kvimport::TextReader(t, File("dos.csv", "1;caf\x82\r\n"));
        r->CharacterSet = TZqICharacterSet::csiASCII_MSDOS;
        r->Mappings = {"id=Field1", "name=Field2"};
        r->Execute();
        EXPECT_EQ(r->Statistic.TotalAdded, 1);
        EXPECT_EQ(Sql("select name, hex(name) from dos"), "caf\xC3\xA9\t636166C3A9\n");
    }
}

// A file written on Windows: "ANSI (Windows)" takes bytes that are not UTF-8 as
// Windows-1252 (every row arrives, exact), while a UTF-8 line of the same file stays UTF-8.
TEST_F(ImportEngineTest, WindowsTextArrivesExact) {
    Sql("create table w(id int primary key, name varchar(20)) character set utf8mb4");
    kvimport::Target t(addr_, kDb);
    t.OpenTable("w");
    auto r = kvimport::TextReader(t, File("win.csv", "1;caf\xE9\r\n2;\xFC" "ber\r\n3;\x80 5\r\n4;\x9C\x8A\r\n5;d\xC3\xA9j\xC3\xA0\r\n"));
    r->Mappings = {"id=Field1", "name=Field2"};
    r->Execute();
    EXPECT_EQ(r->Statistic.TotalErrors, 0) << kvtest::ReadAll(dir_.File("win.csv_kelvanelog.txt"));
    EXPECT_EQ(Sql("select id, name, hex(name) from w order by id"),
              "1\tcaf\xC3\xA9\t636166C3A9\n"
              "2\t\xC3\xBC" "ber\tC3BC626572\n"
              "3\t\xE2\x82\xAC 5\tE282AC2035\n"
              "4\t\xC5\x93\xC5\xA0\tC593C5A0\n"
              "5\td\xC3\xA9j\xC3\xA0\t64C3A96AC3A0\n");

    // The same from a spreadsheet program: LibreOffice saves a CSV in Windows-1252.
    File("lo.tsv", "id\tname\n6\tcaf\xC3\xA9\n7\t\xC3\xBC" "ber\n8\td\xC3\xA9j\xC3\xA0 vu\n");
    std::string out;
    ASSERT_EQ(kvtest::Run("cd " + dir_.Path() + " && soffice -env:UserInstallation=file://" + dir_.Path() +
                              "/lo --headless --infilter='CSV:9,34,76' --convert-to 'csv:Text - txt - csv (StarCalc):59,34,1'"
                              " --outdir csv lo.tsv",
                          &out),
              0)
        << out;
    const std::string csv = dir_.File("csv/lo.csv");
    ASSERT_NE(kvtest::ReadAll(csv).find("caf\xE9"), std::string::npos) << "not Windows-1252: " << kvtest::ReadAll(csv);
    auto lo = kvimport::TextReader(t, csv);
    lo->SetRecordSeparator(TZqIRecordSeparator::rsLF);
    lo->RowFirst = 2;
    lo->Mappings = {"id=Field1", "name=Field2"};
    lo->Execute();
    EXPECT_EQ(lo->Statistic.TotalAdded, 3) << kvtest::ReadAll(csv + "_kelvanelog.txt");
    EXPECT_EQ(Sql("select id, name from w where id > 5 order by id"),
              "6\tcaf\xC3\xA9\n7\t\xC3\xBC" "ber\n8\td\xC3\xA9j\xC3\xA0 vu\n");
}

// A run in which rows failed ends with the counts and the log's place: in a box when no
// progress form stays open, on the form's status line when one does.
TEST_F(ImportEngineTest, RefusedRowsAreToldAtTheEnd) {
    Sql("create table d(id int primary key); insert into d values (1),(2),(3),(4),(5)");
    kvimport::Target t(addr_, kDb);
    t.OpenTable("d");
    const std::string file = File("dup.csv", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n");
    const QString summary = "Rows added: 1, updated: 0, refused: 5. The reasons are in the log " +
                            QDir::toNativeSeparators(QString::fromStdString(file + "_kelvanelog.txt"));
    std::vector<QString> boxes;
    ScopedMsgBoxResponder answer([&](TMsgBoxRequest& req) {
        boxes.push_back(req.Text);
        return TsDialogs::mrOK;
    });
    auto r = kvimport::TextReader(t, file);
    r->Mappings = {"id=Field1"};
    r->Options = 0;  // no message asked for: failures are told all the same
    r->Execute();
    EXPECT_EQ(r->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(boxes, std::vector<QString>{"The data importing is finished. " + summary});
    EXPECT_EQ(Sql("select count(*) from d"), "6\n");

    // A run without failures stays silent as asked.
    boxes.clear();
    auto clean = kvimport::TextReader(t, File("clean.csv", "7\r\n"));
    clean->Mappings = {"id=Field1"};
    clean->Options = 0;
    clean->Execute();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ImportEngineTest, TextLongerThanItsColumnFailsTheRow) {
    // Widths in characters on a UTF-8 connection, in bytes on a single-byte one.
    for (const int codePage : {0, 1251}) {
        SCOPED_TRACE(codePage);
        Sql("drop table if exists w; create table w(id int primary key, name varchar(5), code char(3)) character set utf8mb4");
        kvimport::Target t(addr_, kDb, codePage);
        t.OpenTable("w");
        const std::string file = File("w.csv",
                                      "1;abcde;xyz\r\n"
                                      "2;abcdef;x\r\n"
                                      "3;\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96;x\r\n"          // five characters
                                      "4;\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96;x\r\n"  // six
                                      "5;a;wxyz\r\n");
        auto r = kvimport::TextReader(t, file);
        r->Mappings = {"id=Field1", "name=Field2", "code=Field3"};
        r->Execute();
        EXPECT_EQ(r->Statistic.TotalAdded, 2);
        EXPECT_EQ(r->Statistic.TotalErrors, 3);
        EXPECT_EQ(Sql("select id, name, code from w order by id"), "1\tabcde\txyz\n3\t\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\tx\n");
        const std::string log = kvtest::ReadAll(file + "_kelvanelog.txt");
        const std::string unit = codePage == 0 ? " characters." : " bytes.";
        for (const std::string& line : {"[Row 2] The value for column 'name' does not fit: the column holds 5" + unit,
                                        "[Row 4] The value for column 'name' does not fit: the column holds 5" + unit,
                                        "[Row 5] The value for column 'code' does not fit: the column holds 3" + unit})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

TEST_F(ImportEngineTest, RunsThatEndInAnExceptionStillSaveTheirLog) {
    Sql("create table t(id int primary key)");
    kvimport::Target t(addr_, kDb);
    t.OpenTable("t");

    // A missing source file fails the run; the log says why.
    auto missing = kvimport::TextReader(t, dir_.File("missing.csv"));
    missing->Mappings = {"id=Field1"};
    missing->Execute();
    EXPECT_EQ(missing->Statistic.Result, TZqIResult::irFailed);
    const std::string log1 = kvtest::ReadAll(dir_.File("missing.csv_kelvanelog.txt"));
    EXPECT_NE(log1.find("\r\n[Row 0] Cannot open file"), std::string::npos) << log1;

    // A source that fails on its first record fails the run with its reason, nothing read.
    struct FailingFirst : TZqImportFromText {
        void First() override { throw EReadError(QStringLiteral("The first record is damaged.")); }
    };
    FailingFirst failing;
    failing.SetDataSet(&t.ds);
    failing.SourceFileName = QString::fromStdString(File("first.csv", "1\r\n2\r\n"));
    failing.AnimatedStatus = false;
    failing.Mappings = {"id=Field1"};
    failing.Execute();
    EXPECT_EQ(failing.Statistic.Result, TZqIResult::irFailed);
    EXPECT_EQ(Sql("select count(*) from t"), "0\n");
    const std::string log0 = kvtest::ReadAll(dir_.File("first.csv_kelvanelog.txt"));
    EXPECT_EQ(log0.substr(log0.find("\r\n") + 2), "[Row 0] The first record is damaged.\r\n");

    // An error handler that leaves Abort set ends a copy at the failing row; its line is
    // written once, and the message and the log say what the run wrote before and keeps
    // (the rows the copy deleted too), and which rows it never read.
    Sql("insert into t values (7), (8)");
    auto aborting = kvimport::TextReader(t, File("abort.csv", "1\r\nx\r\n3\r\n"));
    aborting->Mappings = {"id=Field1"};
    aborting->Mode = TImportMode::imCopy;
    int errors = 0;
    aborting->OnErrorEvent = [&](TZqImportBaseComponent*, const std::exception&, bool& abort) {
        ++errors;
        EXPECT_TRUE(abort);
    };
    std::vector<QString> boxes;
    ScopedMsgBoxResponder answer([&](TMsgBoxRequest& req) {
        boxes.push_back(req.Text);
        return TsDialogs::mrOK;
    });
    aborting->Execute();
    EXPECT_EQ(aborting->Statistic.Result, TZqIResult::irFailed);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(Sql("select group_concat(id) from t"), "1\n");
    const std::string log2 = kvtest::ReadAll(dir_.File("abort.csv_kelvanelog.txt"));
    EXPECT_EQ(log2.substr(log2.find("\r\n") + 2),
              "[Row 2] 'x' is not a valid integer value\r\n"
              "Not read: the rows from row 3 on; the run ended before them.\r\n"
              "Written before the run ended, and kept: rows added: 1, updated: 0, deleted: 2.\r\n");
    EXPECT_EQ(boxes, std::vector<QString>{"Error of data import. 'x' is not a valid integer value. Rows added: 1, updated: 0, "
                                          "deleted: 2, refused: 1, not read: the rows from row 3 on. The reasons are in the log " +
                                          QDir::toNativeSeparators(QString::fromStdString(dir_.File("abort.csv_kelvanelog.txt")))});

    // Missing settings raise before anything runs.
    auto noKeys = kvimport::TextReader(t, File("nokeys.csv", "1\r\n"));
    noKeys->Mode = TImportMode::imUpdate;
    EXPECT_THROW(
        try { noKeys->Execute(); } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Property DatasetKeys wasn't specified.");
            throw;
        },
        Exception);
    EXPECT_EQ(noKeys->Statistic.Result, TZqIResult::irUnknown);
    auto noFile = kvimport::TextReader(t, "");
    EXPECT_THROW(noFile->Execute(), Exception);

    // A log that cannot be written is reported with a message box.
    QDir().mkpath(QString::fromStdString(dir_.File("dirlog.csv_kelvanelog.txt")));
    auto dirLog = kvimport::TextReader(t, File("dirlog.csv", "7\r\n"));
    dirLog->Mappings = {"id=Field1"};
    boxes.clear();
    dirLog->Execute();
    EXPECT_EQ(dirLog->Statistic.Result, TZqIResult::irExecuted);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "It is impossible to create a file " + QString::fromStdString(dir_.File("dirlog.csv_kelvanelog.txt")) + ".");
}

// The log beside a source in a shared folder: a symbolic or hard link planted at its name
// is replaced by the new log, and the file it points at keeps its bytes.
TEST_F(ImportEngineTest, LogReplacesALinkPlantedAtItsNameAndLeavesItsTargetAlone) {
    Sql("create table t(id int primary key)");
    kvimport::Target t(addr_, kDb);
    t.OpenTable("t");
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct Case {
        const char* name;
        int (*plant)(const char* target, const char* link);
    };
    for (const Case& c : {Case{"symbolic", ::symlink}, Case{"hard", ::link}}) {
        Sql("delete from t");
        const std::string victim = File(std::string(c.name) + "-precious.txt", "the user's own data\n");
        const std::string csv = File(std::string(c.name) + ".csv", "1\r\nx\r\n");
        const std::string log = csv + "_kelvanelog.txt";
        ASSERT_EQ(c.plant(victim.c_str(), log.c_str()), 0) << c.name;
        auto r = kvimport::TextReader(t, csv);
        r->Mappings = {"id=Field1"};
        r->Execute();
        EXPECT_EQ(r->Statistic.TotalErrors, 1) << c.name;
        EXPECT_EQ(kvtest::ReadAll(victim), "the user's own data\n") << c.name;
        struct stat st {};
        ASSERT_EQ(::lstat(log.c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
        EXPECT_EQ(st.st_nlink, 1u) << c.name;
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << c.name;
        EXPECT_NE(kvtest::ReadAll(log).find("[Row 2] 'x' is not a valid integer value"), std::string::npos) << c.name;
        // Nothing of the run is left beside the log.
        EXPECT_EQ(QDir(QString::fromStdString(dir_.Path())).entryList({".*.part"}, QDir::Hidden | QDir::Files), QStringList());
    }
}

TEST_F(ImportEngineTest, ShowMessageWithoutProgressFormShowsOneBox) {
    Sql("create table t(id int primary key)");
    kvimport::Target t(addr_, kDb);
    t.OpenTable("t");
    auto r = kvimport::TextReader(t, File("one.csv", "1\r\n"));
    r->Mappings = {"id=Field1"};
    r->Options |= soShowMessage;
    std::vector<QString> boxes;
    ScopedMsgBoxResponder answer([&](TMsgBoxRequest& req) {
        boxes.push_back(req.Text);
        return TsDialogs::mrOK;
    });
    r->Execute();
    EXPECT_EQ(boxes, std::vector<QString>{"The data importing is finished successfully."});
}

TEST(ImporterRegistry, MakesReadersByFormatWithTheSettingsCopied) {
    TZqImportFromText settings;
    settings.SetFieldDelimiterCustom(';');
    settings.Mappings = {"A=Field1"};
    settings.RowFirst = 2;
    auto reader = CreateImporter(TTableTypeImport::teText, &settings);
    ASSERT_NE(dynamic_cast<TZqImportFromText*>(reader.get()), nullptr);
    EXPECT_EQ(reader->FieldDelimiter(), TZqIFieldDelimiter::fdSemicolon);
    EXPECT_EQ(reader->Mappings, QStringList{"A=Field1"});
    EXPECT_EQ(reader->RowFirst, 2);
    EXPECT_EQ(reader->DefaultExt(), ".TXT");
    EXPECT_TRUE(reader->FileFilter().endsWith("|*.ASC|All files (*.*)|*.*"));
    EXPECT_THROW(CreateImporter(TTableTypeImport::teODBC), Exception);
    EXPECT_EQ(GetImportFileExt(TTableTypeImport::teQuattro), ".WQ1");
}

TEST(ImportSettings, TextSettingPairsStayInStep) {
    TZqImportFromText r;
    EXPECT_EQ(r.FieldDelimiterCustom(), '\t');
    r.SetFieldDelimiterCustom(';');
    EXPECT_EQ(r.FieldDelimiter(), TZqIFieldDelimiter::fdSemicolon);
    r.SetFieldDelimiterCustom('|');
    EXPECT_EQ(r.FieldDelimiter(), TZqIFieldDelimiter::fdCustom);
    r.SetFieldDelimiter(TZqIFieldDelimiter::fdCustom);
    EXPECT_EQ(r.FieldDelimiterCustom(), '|');
    r.SetTextQualifier(TZqITextQualifier::tqApos);
    EXPECT_EQ(r.TextQualifierCustom(), '\'');
    r.SetTextQualifierCustom('\0');
    EXPECT_EQ(r.TextQualifier(), TZqITextQualifier::tqNone);
    r.SetRecordSeparatorCustom("");
    EXPECT_EQ(r.RecordSeparator(), TZqIRecordSeparator::rsCustom);
    r.SetRecordSeparator(TZqIRecordSeparator::rsLF);
    EXPECT_EQ(r.RecordSeparatorCustom(), "\n");
}

}  // namespace
