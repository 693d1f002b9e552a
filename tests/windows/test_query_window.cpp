// The query window against a server of its own with the general log: scripts and results,
// the running-jobs count, edits of a one-table result, saving and reopening a named query,
// the settings kept per query in the registry, the builder page and Load SQL.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/CodePages.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmFiles.h"
#include "model/AdmServer.h"
#include "model/ProgramSettings.h"
#include "platform/Registry.h"
#include "widgets/QueryBuilder.h"
#include "widgets/DBGrid.h"
#include "tests/support/DisplayWindows.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"
#include "windows/DataSheet.h"
#include "windows/QueryWindow.h"
#include "windows/RunningJobs.h"
#include "windows/DataSheetPaging.h"
#include "windows/ShellHooks.h"
#include "windows/SqlEditor.h"

namespace {

const std::string kDb = "kvt_windows_query";

// A literal's bytes, NULs included.
template <std::size_t N>
QByteArray Bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

struct Boxes {
    Boxes()
        : scope([this](TMsgBoxRequest& r) {
              texts.push_back(r.Text.toStdString());
              if (r.Kind == TMsgBoxKind::InputText) {
                  if (inputs.empty()) return TsDialogs::mrCancel;
                  r.Value = QString::fromStdString(inputs.front());
                  inputs.erase(inputs.begin());
                  return TsDialogs::mrOK;
              }
              return answer ? answer(r) : TsDialogs::mrOK;
          }) {}
    std::vector<std::string> texts;
    std::vector<std::string> inputs;
    std::function<int(TMsgBoxRequest&)> answer;
    ScopedMsgBoxResponder scope;
};

void Type(QWidget* w, const QString& text);

class QueryWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<kvtest::TempDir>();
        extra_ = std::make_unique<kvtest::ExtraServer>(dir_->File("srv"), "--general-log=1 --log-output=TABLE");
        addr_ = extra_->Address();
    }
    static void TearDownTestSuite() {
        extra_.reset();
        dir_.reset();
    }
    void SetUp() override {
        kvtest::ClientSql(addr_, "drop database if exists " + kDb + "; create database " + kDb + "; use " + kDb +
            "; create table t (id int primary key, name varchar(20));"
            " insert into t values (1,'a'),(2,'x'),(3,'c');"
            " create table u (k int primary key, t_id int); insert into u values (10,1);");
        saved_ = ProgramSettings;
        savedKeywords_ = KeywordList;
        PPriority = 4;
        InterfaceOptions = 0;
        conn_ = servers_.Add();
        conn_->Name = "Local";
        conn_->QuerySavePath = QString::fromStdString(files_.Path());
        kvtest::Configure(*conn_->Server(), addr_);
        conn_->SetConnected(true);
        db_ = conn_->FindDatabase(kDb);
        ASSERT_NE(db_, nullptr);
        db_->Server()->SetDatabaseName(db_->Name);
        db_->SetConnected(true);
        kvtest::Configure(logServer_, addr_);
        log_.SetServer(&logServer_);
        log_.SetMacrosEnabled(false);
        Statements();
    }
    void TearDown() override {
        ProgramSettings = saved_;
        KeywordList = savedKeywords_;
        ShellHooks().AddQueryItem = nullptr;
    }

    QPointer<TfrmSQLDesign> NewWindow(TAdmQuery* query = nullptr, int mode = 0) {
        QPointer<TfrmSQLDesign> w = new TfrmSQLDesign;
        w->Query = query ? query : db_->Queries().Add(db_);
        w->LoadQuery(mode);
        w->show();
        return w;
    }
    static void Run(TfrmSQLDesign* w, const QString& sql) {
        w->memo->setText(sql);
        w->OnRun();
        Wait(w);
    }
    static void Wait(TfrmSQLDesign* w) {
        QElapsedTimer t;
        t.start();
        while (w->Running && t.elapsed() < 20000) QTest::qWait(5);
        ASSERT_FALSE(w->Running) << "run did not end";
        QApplication::processEvents();
    }
    // Types the whole text anew in the SQL page, runs it and waits for its end: the one box
    // the run showed ("" where it showed none or more).
    static std::string RunTyped(TfrmSQLDesign* w, const char* text) {
        Boxes boxes;
        QTest::keyClick(w->memo, Qt::Key_A, Qt::ControlModifier);
        Type(w->memo, QString::fromUtf8(text));
        EXPECT_EQ(text, w->memo->text().toStdString());
        QTest::mouseClick(w->JfRun, Qt::LeftButton);
        Wait(w);
        EXPECT_EQ(1u, boxes.texts.size());
        return boxes.texts.size() == 1 ? boxes.texts[0] : std::string();
    }
    static bool PageShown(TfrmSQLDesign* w, int page) { return w->SQLPageControl->isTabVisible(page); }
    // Statements the server saw since the last call that touch the test's tables.
    std::vector<std::string> Statements() {
        std::vector<std::string> out;
        log_.Close();
        log_.SetSQL("select argument from mysql.general_log where command_type='Query'"
                    " and argument not like '%general_log%' order by event_time");
        log_.Open();
        int n = 0;
        for (; !log_.Eof(); log_.Next(), ++n) {
            if (n < seen_) continue;
            const std::string s = *log_.GetFieldText(*log_.Fields()[0]);
            if (s.find("information_schema") != std::string::npos) continue;
            out.push_back(s);
        }
        seen_ = n;
        log_.Close();
        return out;
    }
    std::string ServerValue(const std::string& sql) {
        TMySQLDataset d;
        d.SetServer(&logServer_);
        d.SetMacrosEnabled(false);
        d.SetSQL(sql);
        d.Open();
        return d.Eof() ? std::string() : *d.GetFieldText(*d.Fields()[0]);
    }
    std::string Sqlite(const std::string& sql) {
        std::string out;
        kvtest::Run("sqlite3 '" + TRegistry::HiveFile(TRegRootKey::HKEY_CURRENT_USER).toStdString() + "' \"" + sql + "\"",
                    &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::string RegValue(const std::string& key, const std::string& name) {
        return Sqlite("select v.type || ':' || v.data from vals v join keys k on k.id = v.key_id"
                      " where k.name = '" + key + "' and v.name = '" + name + "'");
    }
    static TRxColumn* Column(TfrmSQLDesign* w, const char* field) {
        return w->fraData->grdData->ColumnByFieldName(field);
    }

    static std::unique_ptr<kvtest::TempDir> dir_;
    static std::unique_ptr<kvtest::ExtraServer> extra_;
    static kvtest::ServerAddress addr_;
    kvtest::TempXdg xdg_;
    kvtest::TempDir files_;
    TProgramSettings saved_;
    TStringList savedKeywords_;
    TAdmServers servers_;
    TAdmServer* conn_ = nullptr;
    TAdmDatabase* db_ = nullptr;
    TMySQLServer logServer_;
    TMySQLDataset log_;
    int seen_ = 0;
};

std::unique_ptr<kvtest::TempDir> QueryWindow::dir_;
std::unique_ptr<kvtest::ExtraServer> QueryWindow::extra_;
kvtest::ServerAddress QueryWindow::addr_;

TEST_F(QueryWindow, DeleteRunsAsScriptAndReportsAffectedRows) {
    Boxes boxes;
    QPointer<TfrmSQLDesign> w = NewWindow();
    EXPECT_EQ("[Query] New Query", w->windowTitle().toStdString());
    EXPECT_EQ(TfrmSQLDesign::pgSQL, w->SQLPageControl->currentIndex());
    w->memo->setText(QStringLiteral("delete from t where id=1"));
    EXPECT_EQ("[Query] New Query *", w->windowTitle().toStdString());
    w->OnRun();
    EXPECT_EQ(1, RunningJobs());
    EXPECT_TRUE(w->Running);
    EXPECT_EQ("[Query] New Query * -- Processing", w->Header->text().toStdString());
    Wait(w);
    EXPECT_EQ(0, RunningJobs());
    ASSERT_EQ(1u, boxes.texts.size());
    EXPECT_TRUE(std::regex_match(boxes.texts[0], std::regex("Affected rows: 1\r\nTime: [0-9]+\\.[0-9]{3}ms")))
        << boxes.texts[0];
    EXPECT_FALSE(PageShown(w, TfrmSQLDesign::pgResult));
    EXPECT_FALSE(PageShown(w, TfrmSQLDesign::pgExplain));
    EXPECT_EQ("2", ServerValue("select count(*) from " + kDb + ".t"));
    EXPECT_EQ("[Query] New Query *", w->windowTitle().toStdString());
    boxes.answer = [](TMsgBoxRequest&) { return 7; };  // do not save
    w->close();
    EXPECT_TRUE(w->Destroying());
}

// Several statements report the rows all of them changed and the time of the whole run,
// whether the text opens as a script or runs statement by statement.
TEST_F(QueryWindow, ScriptsReportTheSumOfAffectedRowsAndTheWholeTime) {
    struct Case {
        const char* sql;
        const char* rows;
        double atLeastMs;
    } cases[] = {
        // A script: the statements open one after the other.
        {"insert into t values (4,'d'),(5,'e'); update t set name='z' where id > 3; "
         "do sleep(0.3); delete from t where id = 1", "5", 300},
        // Runs as a list of statements (its kind is the DELETE's).
        {"alter table t comment 'y'; delete from t where id > 3; do sleep(0.2); delete from t where id = 3", "3", 200},
    };
    QPointer<TfrmSQLDesign> w = NewWindow();
    for (const Case& c : cases) {
        Boxes boxes;
        // Typed over the previous text.
        QTest::keyClick(w->memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w->memo, QString::fromUtf8(c.sql));
        ASSERT_EQ(c.sql, w->memo->text().toStdString());
        w->OnRun();
        Wait(w);
        ASSERT_EQ(1u, boxes.texts.size()) << c.sql;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(boxes.texts[0], m, std::regex("Affected rows: ([0-9]+)\r\nTime: ([0-9.]+)ms")))
            << boxes.texts[0];
        EXPECT_EQ(c.rows, m[1].str()) << c.sql;
        EXPECT_GE(std::stod(m[2].str()), c.atLeastMs) << c.sql;
    }
    EXPECT_EQ("2", ServerValue("select group_concat(id) from " + kDb + ".t"));
    Boxes boxes;
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

// A script that stops the session reading backslash escapes: its next statements end
// where the server ends them, a backslash before a quote ending nothing.
TEST_F(QueryWindow, ScriptsReadAsTheSessionReadsThem) {
    Boxes boxes;
    QPointer<TfrmSQLDesign> w = NewWindow();
    QTest::keyClicks(w->memo, QStringLiteral("set sql_mode='NO_BACKSLASH_ESCAPES'; insert into t values (6,'C:\\'); "
                                             "insert into t values (7,'x'); set sql_mode=default"));
    w->OnRun();
    Wait(w);
    ASSERT_EQ(1u, boxes.texts.size());
    EXPECT_EQ(0u, boxes.texts[0].find("Affected rows: 2\r\n")) << boxes.texts[0];
    EXPECT_EQ("C:\\,x", ServerValue("select group_concat(name order by id) from " + kDb + ".t where id > 5"));
    // A statement that may have set the reading gives rows (a prepared SELECT): the session
    // is asked before the next statement is read, which then runs as the server reads it.
    boxes.texts.clear();
    QTest::keyClick(w->memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w->memo, QStringLiteral("prepare s from 'select id from t'; execute s; "
                                             "insert into t values (8,'a\\'b'); select name from t where id = 8"));
    w->OnRun();
    Wait(w);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ(1, w->qryResult.RecordCount());
    EXPECT_EQ("a'b", ServerValue("select name from " + kDb + ".t where id = 8"));
    // Its rows are shown when nothing but a comment follows.
    QTest::keyClick(w->memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w->memo, QStringLiteral("select 1; prepare s from 'select id from t'; execute s; -- its rows"));
    w->OnRun();
    Wait(w);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ(ServerValue("select count(*) from " + kDb + ".t"), std::to_string(w->qryResult.RecordCount()));
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

// Types text key by key, each character with its text (line feeds as Return), as an
// input method hands characters no key carries.
void Type(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) QTest::keyClick(w, Qt::Key_Return);
        else QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// On a code page 950 connection each statement goes in the set the session reads it in,
// run after run in one window: a character no set before it holds is refused before its
// statement is sent (it went as the page's nearest, "e" for "é", reported as run); a set a
// prepared statement switched to is asked of the session and followed, and holds for the
// next run; one the text switches to stops at what it cannot hold (a set no page writes at
// any character beyond ASCII). Texts whose kind runs
// them as a list of statements and as a script alike. A result is editable only while
// the session reads the connection's set.
TEST_F(QueryWindow, EachStatementGoesInTheSetTheSessionReadsItIn) {
    conn_->SetConnected(false);
    conn_->Server()->SetCodepage(950);
    conn_->SetConnected(true);
    db_ = conn_->FindDatabase(kDb);
    ASSERT_NE(db_, nullptr);
    db_->Server()->SetDatabaseName(db_->Name);
    db_->SetConnected(true);
    kvtest::ClientSql(addr_, "create table b (n int, v varbinary(20))", kDb);
    const std::string cp932 = QByteArray::fromStdString(UnicodeToCodePage(932, QString::fromUtf8("鷭輿形")))
                                  .toHex().toUpper().toStdString();
    const struct {
        const char* text;
        const char* said;  // the run's box begins so
        std::string rows;  // then in b
    } runs[] = {
        {"INSERT INTO b VALUES (1, 'é')",
         "The query holds a character that the connection's code page 950 cannot hold (U+00E9, line 1); the "
         "statement that holds it and those after it have not run.", ""},
        {"PREPARE s FROM 'SET NAMES cp932'; EXECUTE s; INSERT INTO b VALUES (2, '鷭輿形')", "Affected rows: 1\r\n",
         "2:" + cp932},
        {"INSERT INTO b VALUES (3, '鷭輿形')", "Affected rows: 1\r\n", "2:" + cp932 + " 3:" + cp932},
        {"SET NAMES latin1;\nINSERT INTO b VALUES (4, 'ñ');\nINSERT INTO b VALUES (5, '鷭')",
         "The query holds a character that the code page 1252 of the character set latin1, which the session "
         "reads, cannot hold (U+9DED, line 3); the statement that holds it and those after it have not run.",
         "2:" + cp932 + " 3:" + cp932 + " 4:F1"},
        // A set no page here writes takes ASCII alone.
        {"SET NAMES armscii8;\nINSERT INTO b VALUES (6, 'é')",
         "The query holds a character that the character set armscii8, which the session reads, cannot hold "
         "(U+00E9, line 2); the statement that holds it and those after it have not run.",
         "2:" + cp932 + " 3:" + cp932 + " 4:F1"},
    };
    QPointer<TfrmSQLDesign> w = NewWindow();
    for (const auto& r : runs) {
        SCOPED_TRACE(r.text);
        const std::string said = RunTyped(w, r.text);
        EXPECT_EQ(0u, said.find(r.said)) << said;
        EXPECT_EQ(r.rows, ServerValue("select ifnull(group_concat(n, ':', hex(v) order by n separator ' '), '') from " +
                                      kDb + ".b"));
    }
    // A result's edits go in the connection's page: it is writable only while the session
    // reads that page's set.
    Boxes boxes;
    for (const auto& [text, writable] : {std::pair{"SELECT n, v FROM b", false}, {"SET NAMES big5; SELECT n, v FROM b", true}}) {
        QTest::keyClick(w->memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w->memo, QString::fromLatin1(text));
        QTest::mouseClick(w->JfRun, Qt::LeftButton);
        Wait(w);
        ASSERT_TRUE(w->ResultShown) << text;
        EXPECT_EQ(writable, !w->qryResult.ReadOnly()) << text;
    }
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

// Under MSSQL a name in brackets is a name, the mode set plainly, computed, or by an
// earlier run of the window whose session the run keeps: the statement holding it is sent
// as the server reads it (it was dropped unsent, "Affected rows: 0", while the next one
// ran), a script opened as a result and a run of statements alike. The window's macros are
// read as the server reads strings (a bracket in a string under NO_BACKSLASH_ESCAPES is
// text). Outside MSSQL a bracket is a macro of the window: a statement that a macro
// without a value would drop is said not sent, and nothing after it runs.
TEST_F(QueryWindow, NamesInBracketsReadAsTheServerReadsThem) {
    const std::string notSent = "The statement at line 2 was not sent: \"[t]\" in it is a macro without a value (a "
                                "name in brackets is one only under the SQL mode MSSQL); it and the statements after "
                                "it have not run.";
    const struct {
        const char* text;
        std::string said;  // the run's box begins so
        const char* ids;   // then in t, above 10
    } runs[] = {
        {"SET sql_mode='MSSQL';\nINSERT INTO [t] VALUES (11, 'a');\nINSERT INTO t VALUES (12, 'b')",
         "Affected rows: 2\r\n", "11,12"},
        // Runs of statements (no SET: it would open the text as a result).
        {"PREPARE s FROM 'SET sql_mode=''MSSQL''';\nEXECUTE s;\nINSERT INTO [t] VALUES (13, '[c]')",
         "Affected rows: 1\r\n", "11,12,13"},
        {"INSERT INTO [t] ([id], name) VALUES (14, 'd')", "Affected rows: 1\r\n", "11,12,13,14"},
        {"SET sql_mode='';\nSET sql_mode=CONCAT('MS', 'SQL');\nINSERT INTO [t] VALUES (15, 'e')",
         "Affected rows: 1\r\n", "11,12,13,14,15"},
        {"SET sql_mode='NO_BACKSLASH_ESCAPES';\nINSERT INTO t VALUES (16, 'C:\\'), (17, '[x]')", "Affected rows: 2\r\n",
         "11,12,13,14,15,16,17"},
        {"SET sql_mode=DEFAULT;\nINSERT INTO [t] VALUES (18, 'f');\nINSERT INTO t VALUES (19, 'g')", notSent,
         "11,12,13,14,15,16,17"},
        {"DELETE FROM t WHERE id = 11;\nDELETE FROM [t] WHERE id = 12", notSent, "12,13,14,15,16,17"},
    };
    QPointer<TfrmSQLDesign> w = NewWindow();
    for (const auto& r : runs) {
        SCOPED_TRACE(r.text);
        const std::string said = RunTyped(w, r.text);
        EXPECT_EQ(0u, said.find(r.said)) << said;
        EXPECT_EQ(r.ids, ServerValue("select ifnull(group_concat(id order by id), '') from " + kDb + ".t where id > 10"));
    }
    EXPECT_EQ("C:\\,[x]", ServerValue("select group_concat(name order by id) from " + kDb + ".t where id in (16, 17)"));
    Boxes boxes;
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

TEST_F(QueryWindow, SelectOpensEditableResultWithExplain) {
    Boxes boxes;
    QPointer<TfrmSQLDesign> w = NewWindow();
    Run(w, QStringLiteral("select * from t"));
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(w->ResultShown);
    EXPECT_EQ(TfrmSQLDesign::pgResult, w->SQLPageControl->currentIndex());
    EXPECT_TRUE(PageShown(w, TfrmSQLDesign::pgResult));
    EXPECT_TRUE(PageShown(w, TfrmSQLDesign::pgExplain));
    EXPECT_EQ(3, w->qryResult.RecordCount());
    EXPECT_TRUE(w->qryExplain.Active());
    // The result is not paged: no page buttons, and nothing to count.
    TDataSheetPaging* paging = w->fraData->Paging();
    for (QToolButton* b : {paging->btnFirst, paging->btnPrev, paging->btnNext, paging->btnLast, paging->btnSetting})
        EXPECT_FALSE(b->isVisibleTo(w)) << b->objectName().toStdString();
    Statements();
    EXPECT_EQ(0, paging->PageCount());
    for (const std::string& sent : Statements()) EXPECT_EQ(std::string::npos, sent.find("count(1)")) << sent;
    ASSERT_FALSE(w->qryResult.ReadOnly());
    w->resize(820, 520);
    kvtest::SaveScreenshot(w, "query-result.png");
    Statements();
    ASSERT_TRUE(w->qryResult.Locate("id", 2, {}));
    w->qryResult.Edit();
    w->qryResult.FieldByName("name")->SetAsString("b");
    w->qryResult.Post();
    std::vector<std::string> sent = Statements();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "update t set name='b' where (id='2')"), sent.end())
        << (sent.empty() ? std::string() : sent.back());
    EXPECT_EQ("b", ServerValue("select name from " + kDb + ".t where id=2"));

    // A pending edit that the server refuses keeps the window and the result on Run and close.
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->qryResult.Edit();
    w->qryResult.FieldByName("id")->SetAsString("3");
    w->OnRun();
    EXPECT_FALSE(w->Running);
    ASSERT_EQ(1u, boxes.texts.size());
    EXPECT_NE(std::string::npos, boxes.texts[0].find("Duplicate")) << boxes.texts[0];
    EXPECT_FALSE(w->close());
    EXPECT_FALSE(w->Destroying());
    EXPECT_TRUE(w->ResultShown);
    EXPECT_TRUE(w->qryResult.Active());
    w->qryResult.Cancel();
    boxes.texts.clear();
    boxes.answer = nullptr;

    // Two tables: read-only.
    Run(w, QStringLiteral("select * from t, u"));
    EXPECT_TRUE(w->ResultShown);
    EXPECT_TRUE(w->qryResult.ReadOnly());

    // SHOW: a result without Explain.
    Run(w, QStringLiteral("show tables"));
    EXPECT_TRUE(PageShown(w, TfrmSQLDesign::pgResult));
    EXPECT_FALSE(PageShown(w, TfrmSQLDesign::pgExplain));
    EXPECT_EQ(2, w->qryResult.RecordCount());

    // Two SELECTs: a script that opens as a result (the last one's rows).
    Run(w, QStringLiteral("select 1;\nselect * from t where id > 1;"));
    EXPECT_TRUE(PageShown(w, TfrmSQLDesign::pgResult));
    EXPECT_EQ(2, w->qryResult.RecordCount());
    EXPECT_TRUE(boxes.texts.empty());

    // Any edit hides the result.
    w->memo->setText(QStringLiteral("select 2"));
    EXPECT_FALSE(PageShown(w, TfrmSQLDesign::pgResult));
    EXPECT_FALSE(w->ResultShown);
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

TEST_F(QueryWindow, TableNameWithBlankIsQuotedForEdits) {
    Boxes boxes;
    kvtest::ClientSql(addr_, "use " + kDb + "; create table `my table` (id int primary key, v int);"
                             " insert into `my table` values (1, 5);");
    QPointer<TfrmSQLDesign> w = NewWindow();
    Run(w, QStringLiteral("select * from `my table`"));
    ASSERT_FALSE(w->qryResult.ReadOnly());
    w->qryResult.Edit();
    w->qryResult.FieldByName("v")->SetAsString("6");
    w->qryResult.Post();
    EXPECT_EQ("6", ServerValue("select v from " + kDb + ".`my table`"));
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

TEST_F(QueryWindow, ScriptStopsAtFailingStatementWithoutAffectedRows) {
    Boxes boxes;
    QPointer<TfrmSQLDesign> w = NewWindow();
    w->memo->setText(QStringLiteral("alter table t comment 'x'; delete from nosuch"));
    w->OnRun();
    ASSERT_TRUE(w->Running);
    EXPECT_EQ(1, RunningJobs());
    // A second run does nothing while it runs; a close waits for the run's end.
    TSQLDesignThread* first = w->Worker();
    w->OnRun();
    EXPECT_EQ(first, w->Worker());
    EXPECT_EQ(1, RunningJobs());
    EXPECT_FALSE(w->close());
    EXPECT_FALSE(w->Destroying());
    TAdmQuery* query = w->Query;
    boxes.answer = [](TMsgBoxRequest& r) { return r.Kind == TMsgBoxKind::YesNoCancel ? 7 : TsDialogs::mrOK; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w; }, 20000)) << "the window stayed";
    EXPECT_EQ(0, RunningJobs());
    EXPECT_EQ(TAdmQueryKind::qkDelete, query->Kind);
    EXPECT_EQ("x", ServerValue("select table_comment from information_schema.tables where table_schema='" + kDb +
                               "' and table_name='t'"));
    // The failure, then the held close's question.
    ASSERT_EQ(2u, boxes.texts.size());
    EXPECT_NE(std::string::npos, boxes.texts[0].find("nosuch")) << boxes.texts[0];
    EXPECT_EQ("Do you want to save your changes to the query New Query?", boxes.texts[1]);
    for (const std::string& t : boxes.texts) EXPECT_EQ(std::string::npos, t.find("Affected rows"));
}

TEST_F(QueryWindow, SaveAsWritesTheFileAndRefusesTakenOrInvalidNames) {
    Boxes boxes;
    std::vector<TAdmQuery*> added;
    ShellHooks().AddQueryItem = [&](TAdmQuery* q) {
        added.push_back(q);
        return true;
    };
    QPointer<TfrmSQLDesign> w = NewWindow();
    const QString text = QStringLiteral("select * from t -- Grüße\nwhere id > 1");
    w->memo->setText(text);
    boxes.inputs = {"q1"};
    w->OnSaveAs();
    const QString file = db_->Folder() + QStringLiteral("/q1.sql");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    // The platform's text file form: UTF-8, lines ended by CR LF.
    EXPECT_EQ(text.toStdString(), QString::fromUtf8(f.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed().toStdString());
    TAdmQuery* q1 = db_->FindQuery(QStringLiteral("q1"));
    ASSERT_NE(q1, nullptr);
    EXPECT_EQ(q1, w->Query);
    EXPECT_EQ(TAdmQueryKind::qkSelect, q1->Kind);
    ASSERT_EQ(1u, added.size());
    EXPECT_EQ(q1, added[0]);
    EXPECT_EQ("[Query] q1", w->windowTitle().toStdString());
    EXPECT_FALSE(w->memo->isModified());

    const std::string ask =
        "The query name is either invalid or already exists in the database.\nWould you like to enter a new one?";
    for (const char* name : {"Q1", "../x", ".", ""}) {
        boxes.texts.clear();
        boxes.inputs = {name};
        boxes.answer = [](TMsgBoxRequest& r) { return r.Kind == TMsgBoxKind::Confirm ? TsDialogs::mrCancel : 1; };
        EXPECT_FALSE(w->SaveQuery(true)) << name;
        ASSERT_EQ(2u, boxes.texts.size()) << name;  // the name box, then the question
        EXPECT_EQ(ask, boxes.texts[1]);
    }
    EXPECT_FALSE(QFile::exists(db_->Folder() + QStringLiteral("/../x.sql")));
    // OK asks again; a free name then saves.
    boxes.inputs = {"q1", "q2"};
    boxes.answer = nullptr;
    EXPECT_TRUE(w->SaveQuery(true));
    EXPECT_TRUE(QFile::exists(db_->Folder() + QStringLiteral("/q2.sql")));
    EXPECT_EQ("[Query] q2", w->windowTitle().toStdString());

    // A file that cannot be written: the error shows and nothing counts as saved.
    ASSERT_TRUE(QDir().mkpath(db_->Folder() + QStringLiteral("/q3.sql")));
    w->memo->setText(QStringLiteral("select 3"));
    boxes.texts.clear();
    boxes.inputs = {"q3"};
    w->OnSaveAs();
    EXPECT_EQ(nullptr, db_->FindQuery(QStringLiteral("q3")));
    EXPECT_EQ("[Query] q2 *", w->windowTitle().toStdString());
    ASSERT_EQ(2u, boxes.texts.size());
    EXPECT_NE(std::string::npos, boxes.texts[1].find("q3.sql")) << boxes.texts[1];
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

TEST_F(QueryWindow, SaveAsKeepsTheTypedTextAndWritesItsLines) {
    Boxes boxes;
    ShellHooks().AddQueryItem = [](TAdmQuery*) { return true; };
    QPointer<TfrmSQLDesign> w = NewWindow();
    w->memo->setFocus();
    QTest::keyClicks(w->memo, "select *");
    QTest::keyClick(w->memo, Qt::Key_Return);
    QTest::keyClicks(w->memo, "from t");
    const QString typed = w->memo->text();
    ASSERT_EQ("select *\nfrom t", typed.toStdString());
    boxes.inputs = {"kept"};
    QTest::mouseClick(w->JfSaveAs, Qt::LeftButton);
    EXPECT_EQ("[Query] kept", w->windowTitle().toStdString());
    EXPECT_EQ(typed.toStdString(), w->memo->text().toStdString());
    EXPECT_FALSE(w->memo->isModified());
    // The file holds the lines, each ended by CR LF.
    EXPECT_EQ("select *\r\nfrom t\r\n", kvtest::ReadAll((db_->Folder() + QStringLiteral("/kept.sql")).toStdString()));
    // Saving again under the name writes the same file and leaves the text alone.
    QTest::mouseClick(w->JfSave, Qt::LeftButton);
    EXPECT_EQ(typed.toStdString(), w->memo->text().toStdString());
    EXPECT_EQ("select *\r\nfrom t\r\n", kvtest::ReadAll((db_->Folder() + QStringLiteral("/kept.sql")).toStdString()));
    w->close();
}

// Keys typed on a real display at a steady pace reach the editor in order, none lost:
// nothing that runs on a change of the text, nor the end of a run, may take the keys
// queued behind it. The cases below run in a child on a display of its own, with a
// window manager.
TEST_F(QueryWindow, KeysTypedOnADisplayReachTheEditorInOrder) {
    std::string out;
    const int status =
        kvtest::RunWithWindowManager("KV_QUERY_TYPING_CHILD", "QueryWindow.DISABLED_*OnTheDisplay", &out, "1280x1024x24");
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 3 tests")) << out;
}

// xdotool with these arguments, the events of the window handled while it types.
int XdoTool(const QStringList& args) {
    QProcess xdotool;
    xdotool.start("xdotool", args);
    if (!xdotool.waitForStarted()) return -1;
    QElapsedTimer t;
    t.start();
    while (xdotool.state() != QProcess::NotRunning && t.elapsed() < 20000) QTest::qWait(5);
    return xdotool.state() == QProcess::NotRunning ? xdotool.exitCode() : -1;
}

// Run only by the test above, in its child (disabled tests, so a full run skips nothing).
TEST_F(QueryWindow, DISABLED_TypingOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_QUERY_TYPING_CHILD"), nullptr) << "runs in the child of KeysTypedOnADisplayReachTheEditorInOrder";
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    Boxes boxes;
    QPointer<TfrmSQLDesign> w = NewWindow();
    w->raise();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::mouseClick(w->memo->viewport(), Qt::LeftButton);
    QTest::qWait(100);
    ASSERT_TRUE(w->memo->hasFocus());
    const std::string typed = "select * from t where id < 2001; delete from nk where a = 10";
    QProcess xdotool;
    xdotool.start("xdotool", {"type", "--delay", "5", "--", QString::fromStdString(typed)});
    ASSERT_TRUE(xdotool.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (xdotool.state() != QProcess::NotRunning && t.elapsed() < 20000) QTest::qWait(5);
    ASSERT_EQ(0, xdotool.exitCode()) << xdotool.readAllStandardError().toStdString();
    QTest::qWait(300);
    EXPECT_EQ(typed, w->memo->text().toStdString());
    EXPECT_EQ("[Query] New Query *", w->windowTitle().toStdString());
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

// A user who runs a query and types on: the result comes back while keys are still
// arriving, and every one of them reaches the editor.
TEST_F(QueryWindow, DISABLED_TypingWhileARunEndsOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_QUERY_TYPING_CHILD"), nullptr) << "runs in the child of KeysTypedOnADisplayReachTheEditorInOrder";
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    Boxes boxes;
    QPointer<TfrmSQLDesign> w = NewWindow();
    w->raise();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::mouseClick(w->memo->viewport(), Qt::LeftButton);
    QTest::qWait(100);
    ASSERT_TRUE(w->memo->hasFocus());
    std::string typed = "select sleep(0.5)";
    ASSERT_EQ(0, XdoTool({"type", "--delay", "5", "--", QString::fromStdString(typed)}));
    // Short bursts while it runs, and two more once it has ended: keys stand on both sides
    // of the end however long the run takes. Ctrl+R goes with the first burst, whose keys
    // so queue behind the start of the run and arrive while it runs.
    int after = 0;
    for (int i = 0; after < 2 && i < 200; ++i) {
        // Columns that do not exist: a plan of this text would fail with a box.
        const std::string burst = ", c" + std::to_string(i);
        QStringList args = {"type", "--delay", "10", "--", QString::fromStdString(burst)};
        if (i == 0) args = QStringList{"key", "ctrl+r"} + args;
        else if (!w->Running) ++after;
        ASSERT_EQ(0, XdoTool(args));
        typed += burst;
    }
    ASSERT_EQ(2, after) << "the run did not end";
    ASSERT_TRUE(w->qryResult.Active()) << "nothing ran";
    EXPECT_EQ(1, w->qryResult.RecordCount());
    QTest::qWait(300);
    EXPECT_EQ(typed, w->memo->text().toStdString());
    EXPECT_TRUE(w->memo->hasFocus());
    EXPECT_EQ(TfrmSQLDesign::pgSQL, w->SQLPageControl->currentIndex());
    // The plan is of the statement that ran, not of the text typed since.
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

// The window with typed text, its Close, then the window manager's close (the title bar's
// button) while the save question shows, then Cancel: the window stays on the display
// with its text.
TEST_F(QueryWindow, DISABLED_CancelKeepsTheWindowClosedTwiceOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_QUERY_TYPING_CHILD"), nullptr) << "runs in the child of KeysTypedOnADisplayReachTheEditorInOrder";
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    QPointer<TfrmSQLDesign> w = NewWindow();
    w->setGeometry(20, 40, 780, 540);
    w->raise();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_TRUE(kvtest::Framed(w));
    QTest::qWait(300);
    QTest::keyClicks(w->memo, QStringLiteral("select * from t"));
    const kvtest::TClosedTwice seen =
        kvtest::CloseTwiceAndAnswer(w, w->JfBitClose, [](TFormMsgbox* box) { return box->bCancel2; });
    EXPECT_EQ(seen.question.toStdString(), "Do you want to save your changes to the query New Query?");
    EXPECT_TRUE(seen.shownUnderBox);
    ASSERT_TRUE(w);
    EXPECT_TRUE(kvtest::Viewable(w));
    EXPECT_EQ(w->memo->text().toStdString(), "select * from t");
    EXPECT_TRUE(w->memo->isModified());
    Boxes boxes;
    boxes.answer = [](TMsgBoxRequest&) { return TsDialogs::mrNo; };
    w->close();
}

// A close asked while a run goes (its login's wait held it until then, or the title bar
// meanwhile) is carried out once the run has ended, with the save question then; the main
// window's own close of the window is told why it waits.
TEST_F(QueryWindow, ACloseDuringARunIsCarriedOutAtItsEnd) {
    for (const bool script : {false, true}) {
        SCOPED_TRACE(script ? "script" : "select");
        Boxes boxes;
        boxes.answer = [](TMsgBoxRequest& r) { return r.Kind == TMsgBoxKind::YesNoCancel ? TsDialogs::mrNo : TsDialogs::mrOK; };
        QPointer<TfrmSQLDesign> w = NewWindow();
        QTest::keyClicks(w->memo, script ? QStringLiteral("do sleep(1)") : QStringLiteral("select sleep(1)"));
        QTest::mouseClick(w->JfRun, Qt::LeftButton);
        ASSERT_TRUE(w->Running);
        w->close();
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->Destroying());
        EXPECT_EQ(w->CloseRefusal().toStdString(), "The query New Query closes once its run has ended.");
        EXPECT_TRUE(boxes.texts.empty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w; }, 20000)) << "the window stayed";
        // The script's count, then the question of the close.
        std::vector<std::string> expected;
        if (script) expected.push_back("");
        expected.push_back("Do you want to save your changes to the query New Query?");
        ASSERT_EQ(boxes.texts.size(), expected.size());
        EXPECT_EQ(boxes.texts.back(), expected.back());
        if (script) EXPECT_EQ(boxes.texts[0].rfind("Affected rows: ", 0), 0u) << boxes.texts[0];
    }
}

TEST_F(QueryWindow, ClosingKeepsColumnWidthsAndPlacementOfNamedQueries) {
    Boxes boxes;
    QPointer<TfrmSQLDesign> w = NewWindow();
    Run(w, QStringLiteral("select id, name from t"));
    boxes.answer = [](TMsgBoxRequest&) { return 7; };  // do not save
    EXPECT_TRUE(w->close());  // a new query: nothing written
    if (QFile::exists(TRegistry::HiveFile(TRegRootKey::HKEY_CURRENT_USER)))
        EXPECT_EQ("0", Sqlite("select count(*) from keys where name = '_query'"));
    boxes.answer = nullptr;

    QDir().mkpath(db_->Folder());
    {
        QFile f(db_->Folder() + QStringLiteral("/q1.sql"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("select id, name from t");
    }
    db_->RefreshQueries();
    TAdmQuery* q1 = db_->FindQuery(QStringLiteral("q1"));
    ASSERT_NE(q1, nullptr);
    w = NewWindow(q1);
    EXPECT_EQ("[Query] q1", w->windowTitle().toStdString());
    EXPECT_EQ("select id, name from t", w->memo->text().trimmed().toStdString());
    w->OnRun();
    Wait(w);
    Column(w, "name")->SetWidth(77);
    w->setGeometry(30, 40, 700, 500);
    w->close();
    const std::string key = "q1";
    EXPECT_EQ("_query", Sqlite("select p.name from keys k join keys p on p.id = k.parent where k.name = 'q1'"));
    EXPECT_EQ("1:77", RegValue(key, "name"));
    EXPECT_FALSE(RegValue(key, "id").empty());
    EXPECT_EQ("1:30", RegValue(key, "_left"));
    EXPECT_EQ("1:40", RegValue(key, "_top"));
    EXPECT_EQ("1:700", RegValue(key, "_width"));
    EXPECT_EQ("1:500", RegValue(key, "_height"));
    EXPECT_EQ("4:0", RegValue(key, "_maximize"));

    // Reopened with mode 1 as the main window opens a saved SELECT.
    w = NewWindow(q1, 1);
    w->RunQuery();
    Wait(w);
    ASSERT_NE(Column(w, "name"), nullptr);
    EXPECT_EQ(77, Column(w, "name")->Width());
    EXPECT_EQ(QRect(30, 40, 700, 500), w->geometry());
    w->close();
}

TEST_F(QueryWindow, BuilderPageTakesOnlySelects) {
    Boxes boxes;
    QPointer<TfrmSQLDesign> w = NewWindow();
    EXPECT_EQ(2, w->TableListBox->count());
    w->memo->setText(QStringLiteral("update t set name='z'"));
    w->SQLPageControl->setCurrentIndex(TfrmSQLDesign::pgBuilder);
    EXPECT_EQ(TfrmSQLDesign::pgSQL, w->SQLPageControl->currentIndex());
    EXPECT_EQ(TAdmQueryKind::qkUpdate, w->Query->Kind);

    w->memo->setText(QStringLiteral("select t.id from t"));
    w->SQLPageControl->setCurrentIndex(TfrmSQLDesign::pgBuilder);
    EXPECT_EQ(TfrmSQLDesign::pgBuilder, w->SQLPageControl->currentIndex());
    ASSERT_EQ(1u, w->QueryBuilder->Model().Tables.size());
    EXPECT_FALSE(w->QueryBuilder->Modified());

    // A table added in the builder comes back as the editor's text.
    w->TableListBox->setCurrentRow(1);
    w->TableListBoxDblClick();
    EXPECT_EQ(2u, w->QueryBuilder->Model().Tables.size());
    w->SQLPageControl->setCurrentIndex(TfrmSQLDesign::pgSQL);
    EXPECT_NE(std::string::npos, w->memo->text().toStdString().find("u"));
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

// The builder follows the SQL page: a statement it cannot show locks it, and emptying the
// page or writing one it can show frees it again. Typed and clicked as a user does.
TEST_F(QueryWindow, BuilderFollowsTheTextOfTheSQLPage) {
    Boxes boxes;
    QPointer<TfrmSQLDesign> w = NewWindow();
    QTabBar* tabs = w->SQLPageControl->tabBar();
    auto click = [&](int page) {
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
        ASSERT_EQ(page, w->SQLPageControl->currentIndex());
    };
    const char* union_ = "select id from t union select k from u";
    struct Step {
        const char* sql;
        bool locked;
        std::size_t tables;
    } steps[] = {
        {union_, true, 0}, {"", false, 0}, {"select t.id from t", false, 1}, {"", false, 0},
        {union_, true, 0}, {"select t.id, u.k from t, u", false, 2},
    };
    for (const Step& step : steps) {
        click(TfrmSQLDesign::pgSQL);
        QTest::mouseClick(w->memo->viewport(), Qt::LeftButton);
        QTest::keyClick(w->memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w->memo, Qt::Key_Delete);
        QTest::keyClicks(w->memo, QString::fromUtf8(step.sql));
        ASSERT_EQ(step.sql, w->memo->text().toStdString());
        click(TfrmSQLDesign::pgBuilder);
        EXPECT_EQ(step.locked, w->QueryBuilder->ReadOnly()) << step.sql;
        EXPECT_EQ(step.tables, w->QueryBuilder->Model().Tables.size()) << step.sql;
        // Back on the SQL page the text is the one typed.
        click(TfrmSQLDesign::pgSQL);
        EXPECT_EQ(step.sql, w->memo->text().toStdString());
    }
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

// A NUL would cut the text where it stands: Run would send the cut statement and Save write
// it over the file. Load SQL refuses such a file, naming the line of the NUL, and the
// editor keeps its text; the file is left as it was.
TEST_F(QueryWindow, LoadSQLRefusesAFileWithANulAndKeepsTheText) {
    Boxes boxes;
    QPointer<TfrmSQLDesign> w = NewWindow();
    QTest::mouseClick(w->memo->viewport(), Qt::LeftButton);
    QTest::keyClicks(w->memo, "select 7");
    const QString utf16Text = QStringLiteral("select 1;\nselect '") + QChar(0) + QStringLiteral("';");
    struct Case {
        const char* name;
        QByteArray bytes;
        int codePage;
        int line;
    } cases[] = {
        {"first.sql", Bytes("\0select 1"), 0, 1},
        {"crlf.sql", Bytes("select 1;\r\ndelete from t\0 where id = 9;\r\n"), 0, 2},
        {"cr.sql", Bytes("select 1;\rselect 2;\rdelete from t\0;"), 1251, 3},
        {"utf16.sql", QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(utf16Text.utf16()),
                                                            utf16Text.size() * 2), 1251, 2},
    };
    kvtest::TempDir dir;
    for (const Case& c : cases) {
        const std::string file = dir.File(c.name);
        kvtest::WriteAll(file, c.bytes.toStdString());
        w->ChooseSQLFile = [&](int& codePage) {
            codePage = c.codePage;
            return QString::fromStdString(file);
        };
        boxes.texts.clear();
        QTest::mouseClick(w->JfLoadSQL, Qt::LeftButton);
        ASSERT_EQ(1u, boxes.texts.size()) << c.name;
        EXPECT_EQ(NulCharacterMessage(QString::fromStdString(file), c.line), boxes.texts[0]);
        EXPECT_EQ("select 7", w->memo->text().toStdString()) << c.name;
        EXPECT_EQ(c.bytes.toStdString(), kvtest::ReadAll(file)) << c.name;
    }
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

TEST_F(QueryWindow, LoadSQLDecodesByByteOrderMarkElseByCodePage) {
    Boxes boxes;
    QPointer<TfrmSQLDesign> w = NewWindow();
    kvtest::TempDir dir;
    auto write = [&](const std::string& name, const QByteArray& bytes) {
        QFile f(QString::fromStdString(dir.File(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString word = QStringLiteral("select 'Привет'");
    const QString utf8 = write("a.sql", QByteArray("\xEF\xBB\xBF") + word.toUtf8());
    const QString cp1251 = write("b.sql", QByteArray("select '\xCF\xF0\xE8\xE2\xE5\xF2'"));
    const QString utf16 = write("c.sql", QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(word.utf16()),
                                                                             word.size() * 2));
    for (const QString& file : {utf8, cp1251, utf16}) {
        w->ChooseSQLFile = [&](int& codePage) {
            codePage = 1251;
            return file;
        };
        w->OnLoadSQL();
        EXPECT_EQ(word.toStdString(), w->memo->text().toStdString()) << file.toStdString();
    }
    EXPECT_EQ(" *", w->ChangedMark.toStdString());
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

TEST_F(QueryWindow, EditorStylesKeywordsAnyCase) {
    KeywordList.SetCommaText("SELECT,FROM");
    QPointer<TfrmSQLDesign> w = NewWindow();
    w->memo->setText(QStringLiteral("SELECT * from t -- note"));
    EXPECT_EQ(QsciLexerSQL::Keyword, w->memo->StyleAt(0));
    EXPECT_EQ(QsciLexerSQL::Keyword, w->memo->StyleAt(9));
    EXPECT_EQ(QsciLexerSQL::CommentLine, w->memo->StyleAt(17));
    EXPECT_TRUE(w->memo->Lexer()->font(QsciLexerSQL::CommentLine).italic());

    // A picture of the SQL page with the stock keyword list.
    KeywordList = DefaultReservedWords();
    w->LoadQuery(0);
    w->memo->setText(QStringLiteral("/* Customers with more than one order */\n"
                                    "SELECT t.id, t.name, count(u.k) AS orders\n"
                                    "  FROM t LEFT JOIN u ON u.t_id = t.id\n"
                                    " WHERE t.name <> 'z' -- skip the test rows\n"
                                    " GROUP BY t.id, t.name\n"
                                    "HAVING count(u.k) > 1\n"
                                    " ORDER BY t.name;\n"));
    w->resize(820, 520);
    kvtest::SaveScreenshot(w, "query-sql.png");
    Boxes boxes;
    boxes.answer = [](TMsgBoxRequest&) { return 7; };
    w->close();
}

}  // namespace

