// TDataSheet over a TMySQLDataset of a server of the test's own: cell texts of each
// kind of column, NULL against the empty string, column functions in the generated
// statements (general log), copying selected rows, pasting them back, and deleting
// through the navigator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/ProgramSettings.h"
#include "widgets/DBNavigator.h"
#include "widgets/DBGrid.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"
#include "windows/DataSheet.h"

namespace {

// Database that SetUp drops and builds again before every test, so each test starts from the same
// table t and the same three rows.
const char* kDb = "kvt_windows_datasheet";

// Fixture with one private server for the whole suite. The server writes its general log to a
// table, so Writes() can read back the exact statements the dataset sent. Two server objects
// connect to it: server_ carries the dataset under test and Value(), and logServer_ reads the log
// on a connection of its own. Because of that, log reads are never counted under the watched
// connection id.
class DataSheetTest : public ::testing::Test {
protected:
    // Runs once per suite. The server keeps its files under the temporary directory, so the
    // directory is created first and, in TearDownTestSuite, destroyed last.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<kvtest::TempDir>();
        // --log-output=TABLE puts every received query into mysql.general_log, the table Writes()
        // selects from.
        extra_ = std::make_unique<kvtest::ExtraServer>(dir_->File("srv"), "--general-log=1 --log-output=TABLE");
        addr_ = extra_->Address();
    }
    // The server is reset before the directory holding its files.
    static void TearDownTestSuite() {
        extra_.reset();
        dir_.reset();
    }
    void SetUp() override {
        // Row 1 fills every column, including a zero datetime and a decimal with more digits than
        // a double holds. Row 2 has NULL strings and the SET value 'a,c'. Row 3 is mostly NULL.
        // CellTexts refers to these rows as 0, 1 and 2. '\\0\\1' is C++ escaping of the SQL
        // escapes \0\1.
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb + "; create database " + kDb + "; use " + kDb +
            "; create table t (id int primary key, name varchar(20), tx text, mt mediumtext, lt longtext, b blob,"
            " s set('a','b','c'), n int, d datetime, m decimal(20,4));"
            " insert into t values (1,'abc','x','mx','lx','\\0\\1',NULL,1234567,'0000-00-00 00:00:00',1234567890123.4567),"
            " (2,NULL,NULL,NULL,NULL,NULL,'a,c',7,'2020-01-02 03:04:05',1.5), (3,'q',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL);");
        kvtest::Configure(server_, addr_, kDb);
        kvtest::Configure(logServer_, addr_, kDb);
        ds_.SetServer(&server_);
        ds_.SetTableName("t");
        ds_.SQL().SetText("select * from t order by id");
        // IntFormat and DisplayNull are program-wide settings the sheet reads. They are saved here
        // and restored in TearDown so one test's values do not carry into the next. "#,##0" groups
        // thousands, so 1234567 shows as 1,234,567.
        savedIntFormat_ = IntFormat;
        savedDisplayNull_ = DisplayNull;
        IntFormat = "#,##0";
        DisplayNull = true;
        log_.SetServer(&logServer_);
        log_.SetMacrosEnabled(false);
    }
    void TearDown() override {
        IntFormat = savedIntFormat_;
        DisplayNull = savedDisplayNull_;
    }
    // Close before Open makes a second call on the same sheet re-read the server after writes. The
    // dataset is bound to the sheet, and then text handlers and column properties are applied, in
    // that order, before the sheet is shown.
    void Open(TDataSheet& sheet) {
        ds_.Close();
        ds_.Open();
        // The connection id is asked once, after the first Open, through server_ (the server
        // object the dataset uses). It is then kept for the whole test, and Writes() filters the
        // log by it.
        if (thread_.empty()) thread_ = Value("select connection_id()");
        sheet.DataSource().SetDataSet(&ds_);
        sheet.AssignFieldTextHandlers();
        sheet.ApplyColumnProps(true);
        sheet.resize(900, 400);
        sheet.show();
    }
    // Runs the query on a throwaway dataset over server_ and returns the first field of the first
    // row as text.
    std::string Value(const std::string& sql) {
        TMySQLDataset d;
        d.SetServer(&server_);
        d.SQL().SetText(sql);
        d.Open();
        return d.Fields()[0]->AsString();
    }
    // Returns the insert, update and delete statements logged for thread_ since the previous call.
    // seen_ holds how many log rows were already read. Each call skips that many rows and then
    // sets seen_ to the new total. Example: 5 rows before and 7 now means only rows 6 and 7 are
    // examined. Tests call it with the result ignored to discard earlier statements.
    std::vector<std::string> Writes() {
        std::vector<std::string> out;
        log_.Close();
        // Ordering by event_time keeps the statements in the order they were sent, so whole lists
        // can be compared.
        log_.SQL().SetText("select argument from mysql.general_log where command_type='Query' and thread_id=" + thread_ +
                           " order by event_time");
        log_.Open();
        int n = 0;
        for (; !log_.Eof(); log_.Next(), ++n) {
            // Every log row is counted, not only writes, so seen_ stays equal to the number of
            // rows already read.
            if (n < seen_) continue;
            const std::string s = *log_.GetFieldText(*log_.Fields()[0]);
            for (const char* w : {"insert", "update", "delete"})
                if (s.rfind(w, 0) == 0) out.push_back(s);
        }
        seen_ = n;
        log_.Close();
        return out;
    }
    // Runs SQL with the command-line client in the test database. The output is tab-separated
    // columns with a newline after each row, e.g. "0\t0\n".
    std::string Server(const std::string& sql) { return kvtest::ClientSql(addr_, sql, kDb); }
    // Display text of a cell. The model column is found by field name, not by index. A "?" result
    // means no column has that field, so a wrong name fails the comparison visibly.
    QString Cell(TDataSheet& sheet, int row, const char* field) {
        auto* m = sheet.grdData->Model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->ColumnField(c)->FieldName() == field) return m->data(m->index(row, c)).toString();
        return "?";
    }
    // Same lookup as Cell, but reads the foreground colour. An invalid QVariant means the model
    // gives that cell no colour.
    QVariant Colour(TDataSheet& sheet, int row, const char* field) {
        auto* m = sheet.grdData->Model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->ColumnField(c)->FieldName() == field) return m->data(m->index(row, c), Qt::ForegroundRole);
        return QVariant();
    }
    // Shows exactly the columns whose field is in the list and hides every other one. Copy and
    // paste act on the visible columns.
    void ShowOnly(TDataSheet& sheet, std::initializer_list<const char*> fields) {
        for (int c = 0; c < sheet.grdData->ColumnCount(); ++c) {
            bool show = false;
            for (const char* f : fields) show = show || sheet.grdData->Column(c)->FieldName() == f;
            sheet.grdData->Column(c)->SetVisible(show);
        }
    }
    // Selects grid rows by their id value rather than their position. It clears the old selection,
    // then scans every view row and compares its id text with each wanted id.
    void SelectIds(TDataSheet& sheet, std::initializer_list<int> ids) {
        sheet.grdData->UnselectAll();
        for (std::int64_t r = 0; r < ds_.ViewRowCount(); ++r)
            for (int id : ids)
                if (ds_.RowText(r, *ds_.FieldByName("id")) == QString::number(id)) sheet.grdData->SetRowSelected(r, true);
    }
    // Makes the named field's column the selected one. When no column matches, the selection is
    // left as it was.
    void Select(TDataSheet& sheet, const char* field) {
        for (int c = 0; c < sheet.grdData->ColumnCount(); ++c)
            if (sheet.grdData->Column(c)->FieldName() == field) sheet.grdData->SetSelectedIndex(c);
    }

    static std::unique_ptr<kvtest::TempDir> dir_;
    static std::unique_ptr<kvtest::ExtraServer> extra_;
    static kvtest::ServerAddress addr_;
    TMySQLServer server_, logServer_;
    TMySQLDataset ds_, log_;
    std::string thread_;
    // Number of general-log rows Writes() has already read.
    int seen_ = 0;
    std::string savedIntFormat_;
    bool savedDisplayNull_ = true;
};
std::unique_ptr<kvtest::TempDir> DataSheetTest::dir_;
std::unique_ptr<kvtest::ExtraServer> DataSheetTest::extra_;
kvtest::ServerAddress DataSheetTest::addr_;

// Each case builds a fresh sheet with its three text switches and DisplayNull, then reads one
// cell. ShowText covers TEXT only, and MEDIUMTEXT and LONGTEXT each need their own switch. So even
// with ShowText and ShowMediumText on, lt still reads "[MEMO]". A NULL memo reads "[Memo]", a
// filled one "[MEMO]".
TEST_F(DataSheetTest, CellTexts) {
    struct Case {
        const char* name;
        bool showText, showMedium, showLong, displayNull;
        int row;
        const char* field;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"NULL integer with DisplayNull", false, false, false, true, 2, "n", "[Null]"},
        {"NULL integer without DisplayNull", false, false, false, false, 2, "n", ""},
        {"TEXT not shown as text, NULL", false, false, false, true, 1, "tx", "[Memo]"},
        {"TEXT not shown as text", false, false, false, true, 0, "tx", "[MEMO]"},
        {"TEXT shown as text", true, false, false, true, 0, "tx", "x"},
        {"MEDIUMTEXT needs its own option", true, false, false, true, 0, "mt", "[MEMO]"},
        {"MEDIUMTEXT shown", false, true, false, true, 0, "mt", "mx"},
        {"LONGTEXT shown", false, false, true, true, 0, "lt", "lx"},
        {"LONGTEXT not shown", true, true, false, true, 0, "lt", "[MEMO]"},
        {"integer format", false, false, false, true, 0, "n", "1,234,567"},
        {"zero date as stored", false, false, false, true, 0, "d", "0000-00-00 00:00:00"},
        {"decimal beyond a double as stored", false, false, false, true, 0, "m", "1234567890123.4567"},
        {"decimal with its whole scale", false, false, false, true, 1, "m", "1.5000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the sheet is built and opened.
        DisplayNull = c.displayNull;
        TDataSheet sheet;
        sheet.ShowText = c.showText;
        sheet.ShowMediumText = c.showMedium;
        sheet.ShowLongText = c.showLong;
        Open(sheet);
        EXPECT_EQ(Cell(sheet, c.row, c.field), c.expected);
    }
    DisplayNull = true;
    TDataSheet sheet;
    Open(sheet);
    // Row 2's NULL n gets its own foreground colour. Row 0's value gets no colour at all.
    EXPECT_EQ(Colour(sheet, 2, "n").value<QColor>(), QColor(180, 188, 208));
    EXPECT_FALSE(Colour(sheet, 0, "n").isValid());
    // The editor starts from the unformatted text.
    auto* m = sheet.grdData->Model();
    int nCol = -1;
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->ColumnField(c)->FieldName() == "n") nCol = c;
    // The edit role gives the raw 1234567, without the grouping that IntFormat puts in the display
    // text.
    EXPECT_EQ(m->data(m->index(0, nCol), Qt::EditRole).toString(), "1234567");
}

// The empty-string action is enabled for the TEXT column but not for int or datetime. It stores ''
// as distinct from NULL. The server queries tell the two apart with "is null" and length().
TEST_F(DataSheetTest, EmptyStringNullAndFunctions) {
    TDataSheet sheet;
    sheet.ShowText = true;
    Open(sheet);
    // Discards the statements sent so far.
    Writes();
    Select(sheet, "n");
    EXPECT_FALSE(sheet.EmptyFieldEnabled());
    Select(sheet, "d");
    EXPECT_FALSE(sheet.EmptyFieldEnabled());
    Select(sheet, "tx");
    EXPECT_TRUE(sheet.EmptyFieldEnabled());
    // Row id 1 is made current, so the actions change that row. Each action only changes the
    // record, and Post sends it.
    ds_.First();
    sheet.JfEmptyFieldClick();
    ds_.Post();
    // "0\t0\n": not NULL, and length 0.
    EXPECT_EQ(Server("select tx is null, length(tx) from t where id=1"), "0\t0\n");
    EXPECT_EQ(Cell(sheet, 0, "tx"), "");
    sheet.JfNullFieldClick();
    ds_.Post();
    EXPECT_EQ(Server("select tx is null from t where id=1"), "1\n");
    EXPECT_EQ(Cell(sheet, 0, "tx"), "[Null]");
    // Discards the two updates, so the next count starts from zero.
    Writes();

    // A function wraps the value of the next statement only.
    Select(sheet, "name");
    // Answers the function prompt with "upper" and OK.
    ScopedMsgBoxResponder answer([](TMsgBoxRequest& r) {
        r.Value = "upper";
        return TsDialogs::mrOK;
    });
    sheet.JfFunctionCustomClick();
    ds_.Post();
    auto w = Writes();
    ASSERT_EQ(w.size(), 1u);
    // The function wraps the current value in the update: name=upper('abc') instead of a plain
    // literal.
    EXPECT_NE(w[0].find("name=upper('abc')"), std::string::npos) << w[0];
    // A second edit of the same row changes only n. Its update must not contain upper, so the
    // function applied to one statement only.
    ds_.Edit();
    ds_.FieldByName("n")->SetAsInteger(8);
    ds_.Post();
    w = Writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].find("upper"), std::string::npos) << w[0];

    // A reload before the post keeps a pending function.
    sheet.JfFunctionCustomClick();
    ds_.Cancel();
    sheet.SaveColumnProps();
    Open(sheet);
    EXPECT_EQ(ds_.FieldByName("name")->DefaultExpression(), "upper");
    ds_.Edit();
    ds_.FieldByName("name")->SetAsString("xyz");
    ds_.Post();
    w = Writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("name=upper('xyz')"), std::string::npos) << w[0];
}

// Copy writes a title line of the visible field names, then one line per selected row. Cells are
// tab-separated and every line ends in CRLF. A NULL name is an empty cell, and n is copied
// unformatted (1234567, not 1,234,567).
TEST_F(DataSheetTest, CopyRowsOfTheVisibleColumns) {
    TDataSheet sheet;
    Open(sheet);
    // Only name and n are left visible, and the hidden columns are not copied.
    for (int c = 0; c < sheet.grdData->ColumnCount(); ++c) {
        const QString n = sheet.grdData->Column(c)->FieldName();
        sheet.grdData->Column(c)->SetVisible(n == "name" || n == "n");
    }
    sheet.grdData->SetRowSelected(0, true);
    sheet.grdData->SetRowSelected(1, true);
    sheet.JfCopyClick();
    EXPECT_EQ(QApplication::clipboard()->text(), "name\tn\r\nabc\t1234567\r\n\t7\r\n");
    // Ctrl+C on the grid copies the rows (not the view's own copy of one cell).
    QApplication::clipboard()->clear();
    QTest::keyClick(sheet.grdData, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "name\tn\r\nabc\t1234567\r\n\t7\r\n");
    // With no row selected, copy takes only the current cell's text, without a title or a line
    // break.
    sheet.grdData->UnselectAll();
    ds_.First();
    Select(sheet, "name");
    sheet.JfCopyClick();
    EXPECT_EQ(QApplication::clipboard()->text(), "abc");
    // Copying sends nothing to the server.
    EXPECT_TRUE(Writes().empty());
}

TEST_F(DataSheetTest, FindAsksAfterEachHitAndSaysWhenNothingMatches) {
    // Row 3's name becomes 'xABCx', so finding "abc" must match regardless of case and inside a
    // longer text.
    kvtest::ClientSql(addr_, "update t set name='xABCx' where id=3", kDb);
    TDataSheet sheet;
    Open(sheet);
    std::vector<QString> asked;
    QString search = "abc";
    std::string hits;
    // The text prompt is given the search string. Every other message is recorded. A "To find
    // next" message marks a hit: the current id is noted and OK continues. Any other message is
    // answered Cancel.
    ScopedMsgBoxResponder answer([&](TMsgBoxRequest& r) {
        if (r.Kind == TMsgBoxKind::InputText) {
            r.Value = search;
            return TsDialogs::mrOK;
        }
        asked.push_back(r.Text);
        if (r.Text.startsWith("To find next")) hits += ds_.FieldByName("id")->AsString();
        return r.Text.startsWith("To find next") ? TsDialogs::mrOK : TsDialogs::mrCancel;
    });
    sheet.JfFindClick();
    EXPECT_EQ(hits, "13");  // id 1 ("abc"), then id 3 ("xABCx")
    ASSERT_EQ(asked.size(), 3u);
    // After the two hits comes the end message. Cancel there stops the search instead of starting
    // again from the top.
    EXPECT_EQ(asked[2], "Search complete.\n\rTo search again from top, press OK. To quit, press Cancel.");
    EXPECT_FALSE(sheet.grdData->Options() & dgAlwaysShowSelection);
    asked.clear();
    search = "zzz";
    // A string with no match gives a single message and no hit.
    sheet.JfFindClick();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "zzz not found");
}

// Text copied from the grid goes back over the selected rows (its title line skipped),
// then further lines are appended; every row is one statement.
TEST_F(DataSheetTest, PasteOverwritesTheSelectedRowsThenAppends) {
    // Row 4 is added, so rows 3 and 4 can both be selected and overwritten.
    Server("insert into t (id, name) values (4, 'four')");
    TDataSheet sheet;
    Open(sheet);
    ShowOnly(sheet, {"name", "n"});
    Writes();
    std::vector<QString> asked;
    ScopedMsgBoxResponder answer([&](TMsgBoxRequest& r) {
        asked.push_back(r.Text);
        return TsDialogs::mrOK;
    });
    QApplication::clipboard()->setText("name\tn\r\nabc\t1234567\r\n\t7\r\n");
    // Rows 3 and 4 are selected while row 1 is current.
    SelectIds(sheet, {3, 4});
    ds_.First();
    // The title line is skipped. The first data line goes over id 3 and the second over id 4. Each
    // row gets its own update keyed by the primary key, and the empty name cell is written as ''.
    sheet.JfPasteClick();
    EXPECT_EQ(asked, (std::vector<QString>{"Are you sure you want to paste these records?"}));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"update t set name='abc',n='1234567' where (id='3')",
                                                  "update t set name='',n='7' where (id='4')"}));
    EXPECT_EQ(Server("select id, name, n from t where id>2 order by id"), "3\tabc\t1234567\n4\t\t7\n");
    // Back on the row it was on, the selection kept.
    EXPECT_EQ(ds_.FieldByName("id")->AsString(), "1");
    EXPECT_EQ(sheet.grdData->SelectedCount(), 2);

    // Lines beyond the selection are inserted; a row the server refuses asks, and
    // Cancel stops there with the earlier rows kept. (A table without a column whose
    // name is part of the key's name: such a column is written on insert.)
    Server("create table p (id int primary key, name varchar(20)); insert into p values (1, 'one'), (4, 'four')");
    ds_.Close();
    ds_.SetTableName("p");
    ds_.SQL().SetText("select * from p order by id");
    Open(sheet);
    SelectIds(sheet, {4});
    Writes();
    asked.clear();
    ScopedMsgBoxResponder cancelErrors([&](TMsgBoxRequest& r) {
        asked.push_back(r.Text);
        return r.Text.startsWith("The following error") ? TsDialogs::mrCancel : TsDialogs::mrOK;
    });
    // Lines end in a bare "\n" here. "4\tvier" overwrites the selected id 4 and "5\tfive" is
    // appended as an insert. "1\tduplicate" is refused for its key, and Cancel on the error stops
    // the paste, so "6\tsix" is never sent.
    QApplication::clipboard()->setText("4\tvier\n5\tfive\n1\tduplicate\n6\tsix");
    sheet.JfPasteClick();
    // Two questions are asked: the paste confirmation, then the error.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].startsWith("The following error occured:\n\r")) << asked[1].toStdString();
    EXPECT_TRUE(asked[1].contains("Duplicate entry '1'")) << asked[1].toStdString();
    EXPECT_TRUE(asked[1].endsWith("\n\rDo you want to continue?")) << asked[1].toStdString();
    EXPECT_EQ(Server("select id, name from p order by id"), "1\tone\n4\tvier\n5\tfive\n");
    // The refused insert is logged too, since the general log records every statement the server
    // receives. That makes three writes.
    const auto w = Writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].rfind("update p set", 0), 0u) << w[0];
    EXPECT_NE(w[0].find("where (id='4')"), std::string::npos) << w[0];
    EXPECT_EQ(w[1].rfind("insert into p", 0), 0u) << w[1];
    // After Cancel, no edit or insert is left pending.
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);

    // OK goes on with the next line.
    ScopedMsgBoxResponder goOn([&](TMsgBoxRequest&) { return TsDialogs::mrOK; });
    sheet.grdData->UnselectAll();
    sheet.JfPasteClick();
    EXPECT_EQ(Server("select id, name from p order by id"), "1\tone\n4\tvier\n5\tfive\n6\tsix\n");
}

TEST_F(DataSheetTest, PasteQuestionsAndSingleCells) {
    TDataSheet sheet;
    Open(sheet);
    ShowOnly(sheet, {"name", "n"});
    Writes();
    std::vector<QString> asked;
    ScopedMsgBoxResponder answer([&](TMsgBoxRequest& r) {
        asked.push_back(r.Text);
        return TsDialogs::mrCancel;
    });
    // Three cells into two writable columns: the counts in the question; Cancel writes nothing.
    QApplication::clipboard()->setText("x\t1\textra\r\n");
    SelectIds(sheet, {3});
    sheet.JfPasteClick();
    EXPECT_EQ(asked, (std::vector<QString>{"Available columns (2 columns) in the data grid is not equal to the number of "
                                           "columns (3 columns) in the clipboard.\n\rAre you sure you want to paste "
                                           "these records?"}));
    EXPECT_TRUE(Writes().empty());
    // Confirmed, the first two cells of each line are written.
    ScopedMsgBoxResponder ok([&](TMsgBoxRequest&) { return TsDialogs::mrOK; });
    // Answered OK, the first two cells (x and 1) go into row 3 and the extra cell is dropped.
    sheet.JfPasteClick();
    EXPECT_EQ(Server("select name, n from t where id=3"), "x\t1\n");

    // A binary column's copied placeholder leaves its bytes alone: the clipboard cannot carry them.
    ShowOnly(sheet, {"name", "b"});
    SelectIds(sheet, {1});
    sheet.JfCopyClick();
    EXPECT_EQ(QApplication::clipboard()->text(), "name\tb\r\nabc\t(BLOB)\r\n");
    // Row 3 gets the bytes 0203, so the check can show that they survive the paste.
    Server("update t set b=0x0203 where id=3");
    ds_.Close();
    Open(sheet);
    ShowOnly(sheet, {"name", "b"});
    SelectIds(sheet, {2, 3});
    // Placeholders in either case leave b alone: row 2 keeps NULL and row 3 keeps 0203, while the
    // names are written.
    QApplication::clipboard()->setText("name\tb\r\nabc\t(BLOB)\r\nq2\t(blob)\r\n");
    sheet.JfPasteClick();
    EXPECT_EQ(Server("select id, name, hex(b) from t where id in (2,3) order by id"), "2\tabc\tNULL\n3\tq2\t0203\n");
    ShowOnly(sheet, {"name", "n"});

    // One cell goes into the current cell without a question, without its line break.
    asked.clear();
    sheet.grdData->UnselectAll();
    ds_.First();
    Select(sheet, "name");
    // A single cell goes into the current cell with no question. Its leading spaces are kept and
    // its CRLF dropped; the brackets in the check make the spaces visible.
    QApplication::clipboard()->setText("  one cell\r\n");
    ScopedMsgBoxResponder record([&](TMsgBoxRequest& r) {
        asked.push_back(r.Text);
        return TsDialogs::mrOK;
    });
    sheet.JfPasteClick();
    // The paste only changes the record, and Post sends it.
    ds_.Post();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(Server("select concat('[', name, ']') from t where id=1"), "[  one cell]\n");
    // Ctrl+V on the grid pastes too.
    Select(sheet, "n");
    QApplication::clipboard()->setText("42");
    QTest::keyClick(sheet.grdData, Qt::Key_V, Qt::ControlModifier);
    ds_.Post();
    EXPECT_EQ(Server("select n from t where id=1"), "42\n");
}

// The navigator's delete asks once and deletes every selected row, or else the current one.
TEST_F(DataSheetTest, NavigatorDeleteAsksThenDeletesTheSelection) {
    // Rows 4 and 5 are added, so three rows can be selected.
    Server("insert into t (id) values (4), (5)");
    TDataSheet sheet;
    Open(sheet);
    Writes();
    std::vector<QString> asked;
    int answer = TsDialogs::mrCancel;
    ScopedMsgBoxResponder respond([&](TMsgBoxRequest& r) {
        asked.push_back(r.Text);
        return answer;
    });
    // Three rows are selected. Cancel on the single question deletes nothing.
    SelectIds(sheet, {2, 4, 5});
    sheet.JfDbNavigator1->BtnClick(TNavigateBtn::nbDelete);
    EXPECT_EQ(asked, (std::vector<QString>{"Are you sure?"}));
    EXPECT_TRUE(Writes().empty());
    answer = TsDialogs::mrOK;
    sheet.JfDbNavigator1->BtnClick(TNavigateBtn::nbDelete);
    // One delete per row, keyed by id and sent in the order 5, 4, 2.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"delete from t where (id='5')", "delete from t where (id='4')",
                                                  "delete from t where (id='2')"}));
    EXPECT_EQ(Server("select group_concat(id order by id) from t"), "1,3\n");
    // Without a selection: the current row, after the same question.
    ds_.First();
    answer = TsDialogs::mrCancel;
    sheet.JfDbNavigator1->BtnClick(TNavigateBtn::nbDelete);
    EXPECT_TRUE(Writes().empty());
    answer = TsDialogs::mrOK;
    sheet.JfDbNavigator1->BtnClick(TNavigateBtn::nbDelete);
    EXPECT_EQ(Writes(), (std::vector<std::string>{"delete from t where (id='1')"}));
}

}  // namespace
