// The run of an SQL file that the batch window and "/query" share, each driven as its
// user drives it: the batch window from the database's menu in the main window, the file
// and its encoding typed into the file dialog; "/query" as cron runs the program. Each
// statement ends where the server ends it, also after a statement whose effect on the
// session's reading only the server can tell, and the bytes after a switch of the set go
// as the session reads them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <vector>

#include "client/MySQLLibrary.h"
#include "client/MySQLServer.h"
#include "platform/CodePages.h"
#include "platform/Registry.h"
#include "shell/MainWindow.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/ServerLogin.h"
#include "windows/ExecBatchWindow.h"
#include "windows/QueryWindow.h"
#include "windows/SqlEditor.h"
#include "windows/RunningJobs.h"

using namespace shelltest;

namespace {

const std::string kDb = "kvt_script_runs";
const std::string kRef = "kvt_script_runs_server";

std::string Program() { return std::string(KV_BINARY_DIR) + "/app/kelvane/kelvane"; }

// Types text into w key by key, each character with its text (line feeds as Return), as
// an input method hands characters no key carries.
void Type(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) QTest::keyClick(w, Qt::Key_Return);
        else QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// The statements the server itself makes of text sent whole (multi-statements on), each
// read in the session it finds: how many it ran, and its first error.
int ServerStatementCount(const kvtest::ServerAddress& addr, const std::string& text, std::string& error) {
    TMySQLServer server;
    kvtest::Configure(server, addr, kRef);
    server.Open();
    EXPECT_TRUE(server.SetMultiStatements(true));
    const TMySQLFunctions& f = MySQLFunctions();
    MYSQL* h = server.Handle();
    int ran = 0;
    if (f.mysql_real_query(h, text.data(), text.size()) != 0) {
        error = f.mysql_error(h);
        return ran;
    }
    for (;;) {
        if (MYSQL_RES* r = f.mysql_store_result(h)) f.mysql_free_result(r);
        ++ran;
        const int next = f.mysql_next_result(h);
        if (next > 0) error = f.mysql_error(h);
        if (next != 0) break;
    }
    return ran;
}

class ScriptRuns : public ::testing::Test {
protected:
    // The batch files lie in one folder, where the file dialog opens: the working folder
    // at first, then the last one it chose from.
    static void SetUpTestSuite() {
        files_ = new kvtest::TempDir;
        workingFolder_ = QDir::currentPath();
        QDir::setCurrent(QFileInfo(Q(files_->File("x"))).path());
    }
    static void TearDownTestSuite() {
        QDir::setCurrent(workingFolder_);
        delete files_;
        files_ = nullptr;
    }
    static std::string BatchFile(const std::string& name) { return files_->File(name); }

    void SetUp() override {
        addr_ = kvtest::MainServer();
        for (const std::string& db : {kDb, kRef})
            kvtest::ClientSql(addr_, "drop database if exists " + db + "; create database " + db + "; use " + db +
                                         "; create table t (n int, v varbinary(20))");
        SetCipherKeyText("1A2B3C");
        SeedProfile("Local", "Local", addr_);
        TRegistry reg;
        reg.OpenKey("\\" + ServersKey + QStringLiteral("\\Local"), false);
        reg.WriteString(QStringLiteral("QuerySavePath"), Q(dir_.File("files")));
        QDir().mkpath(Q(dir_.File("files/" + kDb)));
    }
    void TearDown() override {
        w_.reset();
        SetCipherKeyText("");
        kvtest::ClientSql(addr_, "drop database if exists " + kDb + "; drop database if exists " + kRef);
    }

    // The main window with the connection opened through its menu.
    void OpenMainWindow() {
        w_ = std::make_unique<TfrmInterface>();
        w_->show();
        QTreeWidgetItem* conn = w_->tvConns->topLevelItem(0);
        ASSERT_NE(conn, nullptr);
        Choose(conn, w_->MenuConnection, "&Open Connection");
        for (int i = 0; i < conn->childCount(); ++i)
            if (conn->child(i)->text(0) == Q(kDb)) db_ = conn->child(i);
        ASSERT_NE(db_, nullptr);
    }

    // A right click on the tree's node, then a click on the item of the menu it opens;
    // then, in the loop of the box the item opens, inBox.
    void Choose(QTreeWidgetItem* node, QMenu* menu, const QString& caption, std::function<void()> inBox = {}) {
        QWidget* viewport = w_->tvConns->viewport();
        QTest::mouseClick(viewport, Qt::RightButton, {}, w_->tvConns->visualItemRect(node).center());
        ASSERT_TRUE(menu->isVisible());
        QAction* item = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == caption) item = a;
        ASSERT_NE(item, nullptr);
        if (inBox) QTimer::singleShot(0, inBox);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }

    // "Execute Batch File" on the database: the file's name typed into the dialog and, for a
    // page, its number typed into the encoding list (the file lies in the folder the
    // dialog opens in); then its Open button. The window's
    // status and values once the run ends, and its bar.
    struct TBatchEnd {
        std::string status, values;
        int bar = -1;
    };
    TBatchEnd RunBatch(const std::string& file, int page) {
        TBatchEnd end;
        bool typed = false;
        Choose(db_, w_->MenuDatabase, "Execute Batch File", [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            if (page > 0) {
                auto* encoding = dialog->findChild<QComboBox*>(QStringLiteral("EncodingCombo"));
                ASSERT_NE(encoding, nullptr);
                encoding->setFocus();
                QTest::keyClicks(encoding, QString::number(page));
                EXPECT_EQ(encoding->currentData().toInt(), page);
            }
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setFocus();
            QTest::keyClicks(name, QFileInfo(Q(file)).fileName());
            // The name's completer takes the first Return: the dialog's Open button.
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            ASSERT_NE(buttons, nullptr);
            QPushButton* open = buttons->button(QDialogButtonBox::Open);
            ASSERT_NE(open, nullptr);
            QTest::mouseClick(open, Qt::LeftButton);
            typed = true;
        });
        EXPECT_TRUE(typed);
        QPointer<TfrmExecBatch> batch = w_->findChild<TfrmExecBatch*>();
        EXPECT_TRUE(batch);
        if (!batch) return end;
        for (int i = 0; i < 3000 && batch->Running(); ++i) QTest::qWait(10);
        EXPECT_FALSE(batch->Running());
        QApplication::processEvents();
        end = {batch->Label1->text().toStdString(), batch->StrLabel2->text().toStdString(), batch->ProgressBar1->value()};
        QTest::mouseClick(batch->cmdClose, Qt::LeftButton);
        QApplication::processEvents();
        if (batch) delete batch.data();
        return end;
    }

    // A new query window of the database (its node clicked, "New Query" on the query
    // panel), the text typed into its editor and "Run" clicked: the box the run ends with.
    // The window is closed without saving.
    std::string RunInQueryWindow(const std::string& text) {
        QTest::mouseClick(w_->tvConns->viewport(), Qt::LeftButton, {}, w_->tvConns->visualItemRect(db_).center());
        QTest::mouseClick(w_->JfbQuery, Qt::LeftButton);
        auto* newQuery = w_->findChild<QPushButton*>(QStringLiteral("QueryPanelButton2"));
        EXPECT_NE(newQuery, nullptr);
        if (!newQuery) return {};
        QTest::mouseClick(newQuery, Qt::LeftButton);
        QList<TfrmSQLDesign*> windows = w_->findChildren<TfrmSQLDesign*>();
        windows.removeIf([](TfrmSQLDesign* q) { return q->Destroying(); });
        EXPECT_EQ(1, windows.size());
        if (windows.size() != 1) return {};
        QPointer<TfrmSQLDesign> q = windows.front();
        Type(q->memo, QString::fromUtf8(text));
        EXPECT_EQ(text, q->memo->text().toStdString());
        Boxes boxes(7);  // "No": the query is not saved
        QTest::mouseClick(q->JfRun, Qt::LeftButton);
        for (int i = 0; i < 3000 && q->Running; ++i) QTest::qWait(10);
        EXPECT_FALSE(q->Running);
        const std::string said = boxes.texts.empty() ? std::string() : boxes.texts.front();
        q->close();
        QApplication::processEvents();
        EXPECT_TRUE(!q || q->Destroying());
        return said;
    }

    // Runs the program as cron would; its exit code, standard error in out.
    int Kelvane(const std::string& args, std::string* out) {
        return kvtest::Run("timeout 300 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + Program() + "' " + args +
                               " < /dev/null 2>&1 >/dev/null",
                           out);
    }

    std::string Rows(const std::string& db) {
        return kvtest::ClientSql(addr_, "select group_concat(n, ':', hex(v) order by n separator ' ') from t", db);
    }
    // The tables' names (UTF-8), and a table dropped by its name.
    std::string Tables(const std::string& db) {
        return kvtest::ClientSql(addr_, "set names utf8mb4; select group_concat(table_name order by table_name) from "
                                        "information_schema.tables where table_schema = '" + db + "'");
    }
    void DropTable(const std::string& db, const std::string& name) {
        kvtest::ClientSql(addr_, "set names utf8mb4; drop table if exists `" + name + "`", db);
    }

    static inline kvtest::TempDir* files_ = nullptr;
    static inline QString workingFolder_;
    kvtest::TempXdg xdg_;
    kvtest::TempDir dir_;
    kvtest::ServerAddress addr_;
    std::unique_ptr<TfrmInterface> w_;
    QTreeWidgetItem* db_ = nullptr;
};

// A line that is one statement in a set whose characters may end in a backslash byte (gbk,
// sjis: 0x95 0x5C) and under NO_BACKSLASH_ESCAPES (row 1), and two with backslash escapes in
// a set read byte by byte (rows 1 and 666).
const std::string kTwoRowLine =
    "INSERT INTO t (n,v) VALUES (1, '\x95\x5C') # ';INSERT INTO t (n,v) VALUES (666, 0x53) # ';\n";

// The same with backslash escapes (row 1, "a'") and under NO_BACKSLASH_ESCAPES (rows 1
// and 666).
const std::string kEscapedQuoteLine =
    "INSERT INTO t (n,v) VALUES (1, 'a\\'') # ';INSERT INTO t (n,v) VALUES (666, 0x53) # '\n;\n";

// The same with ANSI_QUOTES (row 1, its alias a name) and without (rows 1 and 666, the
// alias a string).
const std::string kQuotedAliasLine =
    "INSERT INTO t (n,v) SELECT 1 AS \"a\\\", 0x41 # \", 0x42;INSERT INTO t (n,v) VALUES (666, 0x53) # \"\n;\n";

// Each statement that sets the session's reading, in a way its text does not settle or
// one the server reads otherwise than written, followed by that line: the batch window and
// "/query" write the one row the server writes of the whole text and run as many
// statements as it does. Where the setter
// switches the set and the file is in that set's page (converted into the connection's
// page until then), the batch window sends the line in it too; the saved query of
// "/query" is UTF-8, its line converted from that page where the connection's is
// another.
TEST_F(ScriptRuns, EachStatementEndsWhereTheServerEndsItAfterASettingOnlyTheServerKnows) {
    const struct {
        const char* setter;
        std::string server;  // the same as the server is sent it (no DELIMITER lines)
        int page;            // the page of the setter's set, for a file in it
        int connection = 0;  // the connection's page
        const std::string& line = kTwoRowLine;
    } cases[] = {
        {"SET character_set_client=28;\n", "", 936},
        {"SET character_set_client=IF(1,'gbk','latin1');\n", "", 936},
        {"SET character_set_client=ELT(2,'latin1','gbk');\n", "", 936},
        {"PREPARE s FROM 'SET NAMES gbk'; EXECUTE s;\n", "", 936},
        {"SET collation_connection=gbk_chinese_ci; SET character_set_client=@@character_set_connection;\n", "", 936},
        {"SET sql_mode=IF(1,'NO_BACKSLASH_ESCAPES','');\n", "", 0},
        {"SET STATEMENT max_statement_time=10 FOR SET NAMES gbk;\n", "", 936},
        {"SET STATEMENT max_statement_time=10 FOR SET sql_mode='NO_BACKSLASH_ESCAPES';\n", "", 0},
        // The server drops the blank at the end of a mode's literal: the mode is set.
        {"SET sql_mode = 'NO_BACKSLASH_ESCAPES ';\n", "", 0},
        {"SET sql_mode = 'ANSI_QUOTES ';\n", "", 0, 0, kQuotedAliasLine},
        {"DELIMITER //\nBEGIN NOT ATOMIC SET NAMES gbk; END//\nDELIMITER ;\n", "BEGIN NOT ATOMIC SET NAMES gbk; END;\n", 936},
        {"SET NAMES sjis;\n", "", 932},
        {"SET @s='sjis'; SET character_set_client=@s;\n", "", 932},
        {"PREPARE s FROM 'SET NAMES sjis'; EXECUTE s;\n", "", 932},
        // A copy in a variable that a trigger of the database changed since.
        {"SET @s='latin1'; INSERT INTO u VALUES (1); SET character_set_client=@s;\n", "", 932},
        // Under ORACLE a bare BEGIN opens a block, and so does a DECLARE section.
        {"SET sql_mode = 'ORACLE';\nDELIMITER $$\nBEGIN SET NAMES cp932; END$$\nDELIMITER ;\n",
         "SET sql_mode = 'ORACLE';\nBEGIN SET NAMES cp932; END;\n", 932, 950},
        {"SET sql_mode = 'ORACLE';\nDELIMITER $$\nDECLARE a INT; BEGIN SET NAMES cp932; END$$\nDELIMITER ;\n",
         "SET sql_mode = 'ORACLE';\nDECLARE a INT; BEGIN SET NAMES cp932; END;\n", 932, 950},
        // The server reads the escape in a set's name: 'cp9\32' is cp932.
        {"SET NAMES 'cp9\\32';\n", "", 932, 950},
        // The server keeps the modes in capitals: REPLACE finds them there, not in the text
        // the script gave.
        {"SET SESSION sql_mode = LOWER('NO_BACKSLASH_ESCAPES,ANSI_QUOTES');\n"
         "SET @@session.sql_mode = REPLACE(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '');\n",
         "", 0, 932, kEscapedQuoteLine},
    };
    for (const std::string& db : {kDb, kRef})
        kvtest::ClientSql(addr_, "create table u (a int); create trigger tu before insert on u for each row set @s='sjis'", db);
    int connection = -1;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setter);
        if (c.connection != connection) {
            w_.reset();
            db_ = nullptr;
            connection = c.connection;
            SeedProfile("Local", "Local", addr_, false, connection);
            OpenMainWindow();
        }
        const std::string script = c.setter + c.line;
        std::string error;
        const int count =
            ServerStatementCount(addr_, (c.server.empty() ? std::string(c.setter) : c.server) + c.line, error);
        EXPECT_EQ("", error);
        const std::string rows = Rows(kRef);
        EXPECT_TRUE(rows.starts_with("1:") && rows.find(' ') == std::string::npos) << "the server wrote " << rows;
        const std::string file = BatchFile("setter" + std::to_string(++n) + ".sql");
        kvtest::WriteAll(file, script);

        std::vector<int> pages{c.connection};
        if (c.page > 0) pages.push_back(c.page);
        for (int page : pages) {
            SCOPED_TRACE(page);
            kvtest::ClientSql(addr_, "truncate t", kDb);
            const TBatchEnd end = RunBatch(file, page);
            EXPECT_EQ("Finished - " + std::to_string(count) + " queries executed successfully", end.status);
            EXPECT_EQ(rows, Rows(kDb));
        }

        kvtest::ClientSql(addr_, "truncate t", kDb);
        kvtest::WriteAll(dir_.File("files/" + kDb + "/setter.sql"),
                         c.connection > 0 ? CodePageToUnicode(c.page > 0 ? c.page : c.connection, script).toStdString()
                                          : script);
        std::string out;
        EXPECT_EQ(0, Kelvane("/query Local " + kDb + " setter", &out)) << out;
        EXPECT_EQ("", out);
        EXPECT_EQ(rows, Rows(kDb));
        kvtest::ClientSql(addr_, "truncate t", kRef);
    }
}

// The bytes of text in a code page.
std::string InPage(int page, const char* text) { return UnicodeToCodePage(page, QString::fromUtf8(text)); }

// On a code page 950 connection, a saved query (UTF-8) that switches big5 to another set
// inside a compound statement, in a statement that does not open it or in a branch, at any
// depth or in an executable comment: the row and the name after it reach the server in the
// set it switched to, as the server stores the same text read statement by statement (the
// text after the switch in that set), by "/query", the batch window and the same text
// typed into a query window alike.
TEST_F(ScriptRuns, ASwitchAnywhereInACompoundStatementIsFollowed) {
    const struct {
        const char* block;
        const char* set;     // the block switches to
        int page;            // that set's page
        const char* value;   // inserted, then the name of a table created, after the block
        const char* name;
        const char* mode = "";  // set before the block
    } cases[] = {
        {"BEGIN NOT ATOMIC DECLARE i INT DEFAULT 0; SET NAMES cp932; END", "cp932", 932, "鷭輿形", "t1申"},
        {"BEGIN NOT ATOMIC SET @x = 1; SET NAMES cp932; END", "cp932", 932, "鷭輿形", "t2申"},
        {"BEGIN NOT ATOMIC DECLARE CONTINUE HANDLER FOR SQLWARNING SET @w = 1; SET NAMES cp932; END", "cp932", 932,
         "鷭輿形", "t3申"},
        {"WHILE @i IS NULL DO SET @i = 1; SET NAMES cp932; END WHILE", "cp932", 932, "鷭輿形", "t4申"},
        {"IF 0 THEN SET @x = 1; ELSE SET NAMES cp932; END IF", "cp932", 932, "鷭輿形", "t5申"},
        {"IF 0 THEN SET @x = 1; ELSE SET NAMES latin1; END IF", "latin1", 1252, "ñ€", "t6ñ"},
        {"CASE WHEN 0 THEN SET @x = 1; ELSE SET NAMES cp932; END CASE", "cp932", 932, "鷭輿形", "t7申"},
        {"/*!50000 BEGIN NOT ATOMIC SET @x = 1; SET NAMES cp932; END */", "cp932", 932, "鷭輿形", "t8申"},
        {"BEGIN NOT ATOMIC SET @x = 1; BEGIN SET @y = 2; SET NAMES cp932; END; END", "cp932", 932, "鷭輿形", "t9申"},
        // Under ORACLE a bare BEGIN opens a block, and so does a DECLARE section.
        {"BEGIN SET NAMES cp932; END", "cp932", 932, "鷭輿形", "t10申", "SET sql_mode = 'ORACLE';\n"},
        {"DECLARE a INT; BEGIN SET NAMES cp932; END", "cp932", 932, "鷭輿形", "t11申", "SET sql_mode = 'ORACLE';\n"},
    };
    SeedProfile("Local", "Local", addr_, false, 950);
    OpenMainWindow();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        ++n;
        const std::string after = std::string("INSERT INTO t (n,v) VALUES (") + std::to_string(n) + ", '" + c.value +
                                  "');\nCREATE TABLE `" + c.name + "` (a int);\n";
        const std::string script =
            std::string("SET NAMES big5;\n") + c.mode + "DELIMITER $$\n" + c.block + "$$\nDELIMITER ;\n" + after;
        // The server given each statement in the set it reads it in.
        std::string error;
        const int count = ServerStatementCount(
            addr_, "SET NAMES big5;\n" + std::string(c.mode) + InPage(950, c.block) + ";\n" + InPage(c.page, after.c_str()),
            error);
        EXPECT_EQ("", error);
        const std::string rows = Rows(kRef);
        const std::string tables = Tables(kRef);
        const QByteArray value = QByteArray::fromStdString(InPage(c.page, c.value)).toHex().toUpper();
        EXPECT_EQ(std::to_string(n) + ":" + value.toStdString() + "\n", rows);
        EXPECT_EQ("t," + std::string(c.name) + "\n", tables);

        const std::string file = BatchFile("compound" + std::to_string(n) + ".sql");
        kvtest::WriteAll(file, script);
        // The dialog offers the connection's page first: UTF-8 is chosen.
        const TBatchEnd end = RunBatch(file, 65001);
        EXPECT_EQ("Finished - " + std::to_string(count) + " queries executed successfully", end.status);
        EXPECT_EQ(rows, Rows(kDb));
        EXPECT_EQ(tables, Tables(kDb));

        kvtest::ClientSql(addr_, "truncate t", kDb);
        DropTable(kDb, c.name);
        kvtest::WriteAll(dir_.File("files/" + kDb + "/compound.sql"), script);
        std::string out;
        EXPECT_EQ(0, Kelvane("/query Local " + kDb + " compound", &out)) << out;
        EXPECT_EQ("", out);
        EXPECT_EQ(rows, Rows(kDb));
        EXPECT_EQ(tables, Tables(kDb));

        kvtest::ClientSql(addr_, "truncate t", kDb);
        DropTable(kDb, c.name);
        EXPECT_EQ(0u, RunInQueryWindow(script).find("Affected rows: "));
        EXPECT_EQ(rows, Rows(kDb));
        EXPECT_EQ(tables, Tables(kDb));
        for (const std::string& db : {kDb, kRef}) {
            kvtest::ClientSql(addr_, "truncate t", db);
            DropTable(db, c.name);
        }
    }
}

// A switch in mid-line followed on the same line by a character the set before lacks (é,
// not in big5): the line runs whole, as the server reads it, from a gbk file in the batch
// window, from a saved query and typed into a query window.
TEST_F(ScriptRuns, ASwitchInMidLineReadsTheRestOfTheLineInItsSet) {
    const char* script = "SET NAMES big5;\nSET NAMES latin1; INSERT INTO t (n,v) VALUES (1, 'é');\n";
    std::string error;
    EXPECT_EQ(3, ServerStatementCount(addr_, "SET NAMES big5; SET NAMES latin1; INSERT INTO t (n,v) VALUES (1, '\xE9');",
                                      error));
    EXPECT_EQ("", error);
    EXPECT_EQ("1:E9\n", Rows(kRef));
    SeedProfile("Local", "Local", addr_, false, 950);
    OpenMainWindow();
    const std::string file = BatchFile("midline.sql");
    kvtest::WriteAll(file, InPage(936, script));
    const TBatchEnd end = RunBatch(file, 936);
    EXPECT_EQ("Finished - 3 queries executed successfully", end.status);
    EXPECT_EQ("1:E9\n", Rows(kDb));

    kvtest::ClientSql(addr_, "truncate t", kDb);
    kvtest::WriteAll(dir_.File("files/" + kDb + "/midline.sql"), script);
    std::string out;
    EXPECT_EQ(0, Kelvane("/query Local " + kDb + " midline", &out)) << out;
    EXPECT_EQ("", out);
    EXPECT_EQ("1:E9\n", Rows(kDb));

    kvtest::ClientSql(addr_, "truncate t", kDb);
    EXPECT_EQ(0u, RunInQueryWindow(script).find("Affected rows: 1\r\n"));
    EXPECT_EQ("1:E9\n", Rows(kDb));
}

// A batch stopped half way (statement 5,001 of 10,001 fails inside a group of INSERTs):
// its bar stands where it stopped, beside the statements run and the time they took.
TEST_F(ScriptRuns, ABatchStoppedHalfWayShowsWhereItStopped) {
    std::string script = "create table half (id int primary key);\n";
    for (int i = 1; i <= 10000; ++i) script += "insert into half values (" + std::to_string(i == 5000 ? 1 : i) + ");\n";
    const std::string file = BatchFile("half.sql");
    kvtest::WriteAll(file, script);
    OpenMainWindow();
    const TBatchEnd end = RunBatch(file, 0);
    EXPECT_EQ(0u, end.status.find("Error 1062 - Duplicate entry '1' for key 'PRIMARY'\nStatement 5001, line 5001 of the file"))
        << end.status;
    EXPECT_GE(end.bar, 490);
    EXPECT_LE(end.bar, 510);
    const QStringList values = Q(end.values).split(QStringLiteral("\r\n"));
    ASSERT_GE(values.size(), 5) << end.values;
    EXPECT_EQ("5000", values[3]);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]{3}s$")).match(values[4]).hasMatch()) << end.values;
    EXPECT_EQ("4999\n", kvtest::ClientSql(addr_, "select count(*) from half", kDb));
}

// "/query" whose connection is cut while a statement waits (for a row another session
// holds): it says that whether the server ran that statement is unknown, not that it
// failed, as the batch window says of it.
TEST_F(ScriptRuns, SavedQueryCutByALostLinkLeavesTheStatementsOutcomeOpen) {
    kvtest::ClientSql(addr_, "create table cut (id int primary key) engine=InnoDB", kDb);
    kvtest::WriteAll(dir_.File("files/" + kDb + "/cut.sql"),
                     "insert into cut values (1);\ninsert into cut values (2);\ninsert into cut values (3);\n");
    TMySQLServer holder;
    kvtest::Configure(holder, addr_, kDb);
    holder.ExecSQL("start transaction");
    holder.ExecSQL("insert into cut values (2)");

    QProcess query;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QLatin1String(name));
    query.setProcessEnvironment(env);
    query.setStandardInputFile(QProcess::nullDevice());
    query.start(Q(Program()), {QStringLiteral("/query"), QStringLiteral("Local"), Q(kDb), QStringLiteral("cut")});
    ASSERT_TRUE(query.waitForStarted());
    // The second statement waits for the row.
    std::string waiting;
    for (int i = 0; i < 3000 && waiting.empty(); ++i) {
        const auto rows = holder.SelectRows("select id from information_schema.processlist where info like "
                                            "'insert into cut values (2)%'");
        if (!rows.empty() && rows[0][0]) waiting = *rows[0][0];
        else QTest::qWait(10);
    }
    ASSERT_FALSE(waiting.empty());
    holder.ExecSQL("kill " + waiting);
    ASSERT_TRUE(query.waitForFinished(60000));
    holder.ExecSQL("rollback");
    EXPECT_EQ(1, query.exitCode());
    // The program's one line (Qt may warn before it).
    std::string said;
    for (const QByteArray& line : query.readAllStandardError().split('\n'))
        if (line.startsWith("Kelvane:")) said += line.toStdString() + "\n";
    EXPECT_EQ(0u, said.find("Kelvane: /query: the link to the server was lost while statement 2 of the query \"cut\" ran: "
                            "whether the server ran it is unknown: 2013 - "))
        << said;
    EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
    EXPECT_EQ("1\n", kvtest::ClientSql(addr_, "select group_concat(id) from cut", kDb));
}

}  // namespace
