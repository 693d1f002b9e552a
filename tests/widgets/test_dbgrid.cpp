// TRxDBGrid on the offscreen platform: row selection by mouse and keyboard, Ctrl+Delete
// with its question, editing through the dataset (statements from the general log of
// a server of the test's own), and reading only the painted rows of a large dataset.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "client/MemoryDataset.h"
#include "platform/UserPrompts.h"
#include "widgets/DBGrid.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

const char* kDb = "kvt_platform_dbgrid";

// Each test gets a fresh table on one server shared by the whole suite. The grid shows ds_ through
// src_. log_ reads the general log through its own connection, logServer_, so its selects are
// logged under a different thread id from the one Writes filters on.
class GridTest : public ::testing::Test {
protected:
    // Runs once per suite. The general log goes to a table, so each statement the server receives
    // can be read back later with a select on mysql.general_log.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<kvtest::TempDir>();
        extra_ = std::make_unique<kvtest::ExtraServer>(dir_->File("srv"), "--general-log=1 --log-output=TABLE");
        addr_ = extra_->Address();
    }
    // Releases in the reverse order of creation, so the server is gone before its directory is
    // removed.
    static void TearDownTestSuite() {
        extra_.reset();
        dir_.reset();
    }
    void SetUp() override {
        // One batch rebuilds the database and the table. The loop adds ten rows, for example
        // "(1,'n1')" and then ",(2,'n2')", so every test starts with ids 1 to 10.
        std::string sql = std::string("drop database if exists ") + kDb + "; create database " + kDb + "; use " + kDb +
                          "; create table t (id int primary key, name varchar(20)); insert into t values ";
        for (int i = 1; i <= 10; ++i) sql += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ",'n" + std::to_string(i) + "')";
        kvtest::ClientSql(addr_, sql + ";");
        // Both connections point at the same server and database. server_ carries the grid's
        // dataset and the helper queries; logServer_ only reads the log.
        kvtest::Configure(server_, addr_, kDb);
        kvtest::Configure(logServer_, addr_, kDb);
        ds_.SetServer(&server_);
        ds_.SetTableName("t");
        ds_.SQL().SetText("select * from t order by id");
        ds_.Open();
        // The connection id of server_, which ds_ shares. It is read once, and Writes keeps only
        // log rows with this thread_id.
        thread_ = Value("select connection_id()");
        src_.SetDataSet(&ds_);
        // The grid frame's settings.
        grid_.SetOptions(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                         dgConfirmDelete | dgMultiSelect);
        grid_.SetClearSelection(false);
        grid_.SetTitleButtons(true);
        grid_.SetShowGlyphs(false);
        grid_.resize(500, 400);
        grid_.SetDataSource(&src_);
        grid_.show();
        // Makes the grid the active, focused window, so the keys sent by Key reach it or its
        // editor.
        QApplication::setActiveWindow(&grid_);
        grid_.setFocus();
        log_.SetServer(&logServer_);
        log_.SetMacrosEnabled(false);
    }
    // Runs a one-off query on the dataset's own connection and returns the first field of the
    // first row as text.
    std::string Value(const std::string& sql) {
        TMySQLDataset d;
        d.SetServer(&server_);
        d.SQL().SetText(sql);
        d.Open();
        return d.Fields()[0]->AsString();
    }
    // Writes sent by the dataset's connection since the last call.
    std::vector<std::string> Writes() {
        // The log query is reopened on every call. Ordering by event_time keeps the row positions
        // stable, so the first seen_ rows are the ones already returned and are skipped. rfind(w,
        // 0) == 0 is a prefix test. For example, with 12 rows seen before and 15 logged now, only
        // rows 12 to 14 are examined.
        std::vector<std::string> out;
        log_.Close();
        log_.SQL().SetText("select argument from mysql.general_log where command_type='Query' and thread_id=" + thread_ +
                           " order by event_time");
        log_.Open();
        int n = 0;
        for (; !log_.Eof(); log_.Next(), ++n) {
            if (n < seen_) continue;
            const std::string s = *log_.GetFieldText(*log_.Fields()[0]);
            for (const char* w : {"insert", "update", "delete"})
                if (s.rfind(w, 0) == 0) out.push_back(s);
        }
        // seen_ counts every logged row, reads included, not just the writes returned.
        seen_ = n;
        log_.Close();
        return out;
    }
    std::string Ids() {
        // Asks through a separate client. The result ends in a newline, as the expectations show.
        return kvtest::ClientSql(addr_, "select group_concat(id order by id) from t", kDb);
    }
    // Gives the centre of a cell in viewport coordinates. Column 1 is the name column, as the
    // title test's "check1name" shows.
    QPoint Cell(int row, int column = 1) { return grid_.visualRect(grid_.Model()->index(row, column)).center(); }
    void Click(int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(grid_.viewport(), Qt::LeftButton, mods, Cell(row));
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Keys go to whichever widget has focus, so once an in-place editor opens, typing reaches
        // it. With no focus widget they go to the grid.
        QWidget* w = QApplication::focusWidget();
        QTest::keyClick(w ? w : &grid_, Qt::Key(key), mods);
    }
    // Returns row positions from 0, not ids: rows 1, 4 and 6 hold ids 2, 5 and 7.
    std::vector<std::int64_t> Selected() { return grid_.SelectedRows(); }

    static std::unique_ptr<kvtest::TempDir> dir_;
    static std::unique_ptr<kvtest::ExtraServer> extra_;
    static kvtest::ServerAddress addr_;
    TMySQLServer server_, logServer_;
    TMySQLDataset ds_, log_;
    TDataSource src_;
    TRxDBGrid grid_;
    std::string thread_;
    int seen_ = 0;
};
std::unique_ptr<kvtest::TempDir> GridTest::dir_;
std::unique_ptr<kvtest::ExtraServer> GridTest::extra_;
kvtest::ServerAddress GridTest::addr_;

TEST_F(GridTest, SelectionByMouseAndKeyboard) {
    EXPECT_TRUE(grid_.Options() & dgMultiSelect);  // although the view never got it
    EXPECT_TRUE(grid_.MultiSelect());
    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<std::int64_t> selected;
        std::int64_t current;
    };
    // Each case starts from UnselectAll, then checks the selection and that the dataset's current
    // row and the view's current index agree.
    const std::vector<Case> cases = {
        {"a plain click only clears the selection", [&] {
             grid_.SetRowSelected(7, true);
             Click(2);
         }, {}, 2},
        {"Shift+click three rows below selects four; the clicked row stays current", [&] {
             Click(2);
             Click(5, Qt::ShiftModifier);
         }, {2, 3, 4, 5}, 5},
        {"Shift+click above selects up to the anchor", [&] {
             Click(5);
             Click(2, Qt::ShiftModifier);
         }, {2, 3, 4, 5}, 2},
        {"Ctrl+click removes one row", [&] {
             Click(2);
             Click(5, Qt::ShiftModifier);
             Click(3, Qt::ControlModifier);
         }, {2, 4, 5}, 3},
        {"Shift+Down three times selects four rows", [&] {
             Click(1);
             for (int i = 0; i < 3; ++i) Key(Qt::Key_Down, Qt::ShiftModifier);
         }, {1, 2, 3, 4}, 4},
        {"then Shift+Up unselects the last", [&] {
             Click(1);
             for (int i = 0; i < 3; ++i) Key(Qt::Key_Down, Qt::ShiftModifier);
             Key(Qt::Key_Up, Qt::ShiftModifier);
         }, {1, 2, 3}, 3},
        {"a click on the indicator selects that row alone", [&] {
             grid_.SetRowSelected(7, true);
             // Clicks five pixels into the row indicator at the height of row 6's centre.
             QTest::mouseClick(grid_.verticalHeader()->viewport(), Qt::LeftButton, Qt::NoModifier,
                               QPoint(5, grid_.visualRect(grid_.Model()->index(6, 0)).center().y()));
         }, {6}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        grid_.UnselectAll();
        c.run();
        EXPECT_EQ(Selected(), c.selected);
        EXPECT_EQ(ds_.ActiveViewRow(), c.current);
        EXPECT_EQ(grid_.currentIndex().row(), c.current);
    }
    // Moving the selection must send no insert, update or delete.
    EXPECT_TRUE(Writes().empty());
}

TEST_F(GridTest, CtrlDeleteAsksAndDeletesTheSelectedRows) {
    std::vector<QString> asked;
    // The responder records every question and checks that it is a yes/no box. The first answer is
    // No.
    int answer = TsDialogs::mrNo;
    ScopedMsgBoxResponder responder([&](TMsgBoxRequest& r) {
        asked.push_back(r.Text);
        EXPECT_EQ(r.Kind, TMsgBoxKind::YesNo);
        return answer;
    });
    // One row: "Delete record?"; No keeps it.
    Click(3);
    Key(Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Delete record?");
    EXPECT_EQ(Ids(), "1,2,3,4,5,6,7,8,9,10\n");

    // ids 2, 5 and 7 selected: Yes deletes exactly those on the server.
    for (int row : {1, 4, 6}) Click(row, Qt::ControlModifier);
    ASSERT_EQ(Selected(), (std::vector<std::int64_t>{1, 4, 6}));
    answer = TsDialogs::mrOK;
    Key(Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], "Delete all selected records?");
    EXPECT_EQ(Ids(), "1,3,4,6,8,9,10\n");
    // The deletes arrive one statement per row, highest id first, with the key quoted.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"delete from t where (id='7')", "delete from t where (id='5')",
                                                  "delete from t where (id='2')"}));
    // Ten rows less the three deleted; the selection is then cleared.
    EXPECT_EQ(grid_.Model()->rowCount(), 7);
    EXPECT_TRUE(Selected().empty());
}

TEST_F(GridTest, TypingAndLeavingTheRowPostsOneUpdate) {
    // Marks every earlier log row as seen, so the next call returns only this edit's statement.
    Writes();
    Click(4);  // id 5
    EXPECT_EQ(ds_.FieldByName("id")->AsInteger(), 5);
    // Typing a letter puts the dataset in edit and opens a line editor holding "b".
    Key(Qt::Key_B);
    EXPECT_EQ(ds_.State(), TDataSetState::dsEdit);
    ASSERT_TRUE(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
    // Leaving the row posts exactly one update and moves to id 6.
    Key(Qt::Key_Down);
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Writes(), (std::vector<std::string>{"update t set name='b' where (id='5')"}));
    EXPECT_EQ(ds_.FieldByName("id")->AsInteger(), 6);
    EXPECT_EQ(grid_.Model()->data(grid_.Model()->index(4, 1)).toString(), "b");
}

TEST_F(GridTest, DownOnTheLastRecordAppendsAnExtraRowUntilCancelled) {
    // Moves to id 10. Pending events are processed before Writes and the key.
    ds_.Last();
    QApplication::processEvents();
    Writes();
    // Down past the last record appends an eleventh row in insert state. Up on that untouched row
    // cancels it and writes nothing.
    Key(Qt::Key_Down);
    EXPECT_EQ(ds_.State(), TDataSetState::dsInsert);
    EXPECT_EQ(grid_.Model()->rowCount(), 11);
    EXPECT_EQ(grid_.currentIndex().row(), 10);
    Key(Qt::Key_Up);  // untouched: cancelled
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(grid_.Model()->rowCount(), 10);
    EXPECT_EQ(ds_.FieldByName("id")->AsInteger(), 10);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(GridTest, TitlesPressLikeButtons) {
    std::string calls;
    bool enabled = true;
    // Asked first; setting allow to false stops the button and title events, as the second press
    // shows.
    grid_.OnCheckButton = [&](TRxDBGrid*, int column, TField* f, bool& allow) {
        calls += "check" + std::to_string(column) + f->FieldName().toStdString() + ";";
        allow = enabled;
    };
    grid_.OnTitleBtnClick = [&](TRxDBGrid*, int column, TField*) { calls += "button" + std::to_string(column) + ";"; };
    grid_.OnTitleClick = [&](TRxColumn* c) { calls += "title" + c->FieldName().toStdString() + ";"; };
    int marks = 0;
    grid_.OnGetBtnParams = [&](TRxDBGrid*, TField*, QFont&, QColor&, TSortMarker& m, bool) {
        m = TSortMarker::smDown;
        ++marks;
    };
    QHeaderView* h = grid_.horizontalHeader();
    // The point in the middle of column 1's title section.
    const QPoint title(h->sectionViewportPosition(1) + h->sectionSize(1) / 2, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, title);
    EXPECT_EQ(calls, "check1name;button1;titlename;");
    calls.clear();
    enabled = false;  // a refused press raises nothing further
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, title);
    EXPECT_EQ(calls, "check1name;");
    (void)grid_.grab();
    EXPECT_GE(marks, 2);  // every column's title asks for its sort mark
    EXPECT_TRUE(Writes().empty());
}

// A dataset of a million rows that counts the rows read by position.
class BigDataSet : public TDataSet {
public:
    // Reports a million rows without holding any. Only row-addressed reads are recorded in
    // rowsRead.
    static constexpr std::int64_t kRows = 1000000;
    std::set<std::int64_t> rowsRead;
    // Closes before the base class is destroyed.
    ~BigDataSet() override { Close(); }
    std::int64_t ViewRowCount() const override { return kRows; }
    // The current row is the active buffer's RecordIndex, or -1 when there is no buffer.
    std::int64_t ActiveViewRow() override { return ActiveBuffer() ? ActiveBuffer()->RecordIndex : -1; }

protected:
    // Moves cursor_ within 0 to kRows-1. After InternalFirst (cursor_ -1), gmNext gives 0; after
    // InternalLast (cursor_ 1000000), gmPrior gives 999999. Any other mode fails when cursor_ is
    // out of range.
    TGetResult GetRecord(TRecordBuffer& b, TGetMode mode, bool) override {
        if (mode == TGetMode::gmNext) {
            if (cursor_ + 1 >= kRows) return TGetResult::grEOF;
            ++cursor_;
        } else if (mode == TGetMode::gmPrior) {
            if (cursor_ <= 0) return TGetResult::grBOF;
            --cursor_;
        } else if (cursor_ < 0 || cursor_ >= kRows) {
            return TGetResult::grError;
        }
        b.RecordIndex = cursor_;
        return TGetResult::grOK;
    }
    // Defines one integer field "n" and creates the field objects only when none exist yet.
    void InternalOpen() override {
        FieldDefs().Clear();
        FieldDefs().Add("n", TFieldType::ftInteger);
        if (FieldCount() == 0) CreateFields();
    }
    void InternalClose() override {}
    bool IsCursorOpen() const override { return true; }
    void InternalFirst() override { cursor_ = -1; }
    void InternalLast() override { cursor_ = kRows; }
    // Restores the cursor from a buffer's record index.
    void InternalSetToRecord(TRecordBuffer& b) override { cursor_ = b.RecordIndex; }
    // Returns the cursor position as the value. It is not counted, so buffer reads don't inflate
    // rowsRead.
    bool GetFieldData(const TField&, QVariant* out) override {
        if (out) *out = qlonglong(cursor_);
        return true;
    }
    void SetFieldData(TField&, const QVariant*) override {}
    // The grid's model reads cells by row through this method; each row read is recorded.
    bool GetRowFieldData(std::int64_t row, const TField&, QVariant* out) override {
        rowsRead.insert(row);
        if (out) *out = qlonglong(row);
        return true;
    }

private:
    std::int64_t cursor_ = -1;
};

TEST(GridLargeDataset, SettingTheModelAndPaintingReadOnlyTheVisibleRows) {
    BigDataSet ds;
    ds.Open();
    TDataSource src(&ds);
    TRxDBGrid grid;
    grid.resize(300, 200);
    grid.SetDataSource(&src);
    // Attaching the source reads no rows, despite the model's million-row count.
    EXPECT_TRUE(ds.rowsRead.empty());
    grid.show();
    (void)grid.grab();
    QApplication::processEvents();
    // Rows that fit the viewport, plus two for partly shown ones. For example, a 180-pixel
    // viewport with 18-pixel rows gives 12.
    const int visible = grid.viewport()->height() / grid.RowsHeight() + 2;
    EXPECT_EQ(grid.Model()->rowCount(), BigDataSet::kRows);
    EXPECT_FALSE(ds.rowsRead.empty());
    EXPECT_LE(static_cast<int>(ds.rowsRead.size()), visible);
    // The highest row read lies inside that window, so reading starts at the top and stays there.
    EXPECT_LT(*ds.rowsRead.rbegin(), visible);
    // The wheel moves one record.
    QWheelEvent wheel(QPointF(50, 50), grid.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // One wheel notch down (delta -120) moves the current record from 0 to 1.
    QApplication::sendEvent(grid.viewport(), &wheel);
    EXPECT_EQ(ds.ActiveViewRow(), 1);
}

}  // namespace

// Posting an appended record turns the grid's extra row into a real one; the current
// record stays the new one (Qt's own move of the current index is not a user's move).
TEST(GridMemoryTable, PostingAnAppendedRecordKeepsItCurrent) {
    // An in-memory table with one 20-character string field.
    TRxMemoryData t;
    t.AddField(std::make_unique<TMySQLStringField>(), "Name", 20);
    t.Open();
    TDataSource source(&t);
    TRxDBGrid grid;
    grid.SetDataSource(&source);
    // Each appended record is still current after its post.
    for (const char* n : {"a", "b", "c"}) {
        t.Append();
        t.FieldByName("Name")->SetText(n);
        t.Post();
        EXPECT_EQ(t.FieldByName("Name")->Text().toStdString(), n);
    }
    t.First();
    // Inserts before the first record. After the post the new record stays current rather than
    // following the view's index move.
    t.Insert();
    t.FieldByName("Name")->SetText("first");
    t.Post();
    EXPECT_EQ(t.FieldByName("Name")->Text(), "first");
    // Detaches the grid from the source before the locals are destroyed.
    grid.SetDataSource(nullptr);
}
