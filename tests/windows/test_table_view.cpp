// The table data window against a server of its own with the general log: the statements
// it sends for opening, paging, sorting and filtering, its worker and the running-jobs
// count, the settings it keeps per table in the registry, closing, and the export question.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "model/ProgramSettings.h"
#include "platform/Registry.h"
#include "widgets/DBNavigator.h"
#include "widgets/DBGrid.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TableWindow.h"
#include "tests/support/TestServer.h"
#include "windows/DataSheet.h"
#include "windows/DataSheetPaging.h"
#include "windows/RunningJobs.h"
#include "windows/TableTransfer.h"
#include "windows/TableView.h"

namespace {

const std::string kDb = "kvt_windows_tableview";

struct Boxes {
    Boxes()
        : scope([this](TMsgBoxRequest& r) {
              texts.push_back(r.Text.toStdString());
              if (r.Kind == TMsgBoxKind::InputText && !input.empty()) r.Value = QString::fromStdString(input);
              return answer ? answer(r) : TsDialogs::mrOK;
          }) {}
    std::vector<std::string> texts;
    std::string input;
    std::function<int(TMsgBoxRequest&)> answer;
    ScopedMsgBoxResponder scope;
};

// Counts the rows the export reads.
struct CountingExport : TTableExportComponent {
    static inline int runs = 0;
    static inline std::int64_t rows = 0;
    static inline QString file;
    void Execute(bool) override {
        ++runs;
        file = FileName;
        rows = 0;
        for (DataSet->First(); !DataSet->Eof(); DataSet->Next()) ++rows;
    }
};

class TableView : public ::testing::Test {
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
            "; create table big (id int primary key, v varchar(20), d datetime(6));"
            " insert into big select seq, case when seq % 7 = 0 then null when seq = 5 then 'O''Brien'"
            " else concat('v', seq) end, '2024-01-02 10:11:12.345678' + interval seq second from seq_1_to_2500;"
            " create table nokey (a int, b varchar(5)); insert into nokey values (1,'x'),(2,'y');"
            " create table filled (id int auto_increment unique, b varchar(5));");
        saved_ = ProgramSettings;
        NoOfRows = "1000";
        LimitRecord = true;
        PPriority = 4;
        InterfaceOptions = Bit(TInterfaceOption::ioShowPrimKeyWarning);
        conn_ = servers_.Add();
        conn_->Name = "Local";
        kvtest::Configure(*conn_->Server(), addr_);
        conn_->SetConnected(true);
        db_ = conn_->FindDatabase(kDb);
        ASSERT_NE(db_, nullptr);
        db_->Server()->SetDatabaseName(db_->Name);
        db_->SetConnected(true);
        kvtest::Configure(logServer_, addr_);
        log_.SetServer(&logServer_);
        log_.SetMacrosEnabled(false);
        Statements();  // what came before this test does not count
    }
    void TearDown() override {
        ProgramSettings = saved_;
        SetTableExportFactory(nullptr);
    }
    // A table of the test database over a connection of its own in code page 1251.
    TAdmTable* CyrillicTable(const char* name) {
        TAdmServer* conn = servers_.Add();
        conn->Name = "Cyrillic";
        kvtest::Configure(*conn->Server(), addr_);
        conn->Server()->SetCodepage(1251);
        conn->SetConnected(true);
        TAdmDatabase* db = conn->FindDatabase(kDb);
        if (!db) {
            ADD_FAILURE() << "no database " << kDb << " over code page 1251";
            return nullptr;
        }
        db->Server()->SetDatabaseName(db->Name);
        db->SetConnected(true);
        TAdmTable* table = db->Tables().Add(db);
        table->Name = name;
        return table;
    }

    TAdmTable* Table(const std::string& name) {
        TAdmTable* t = db_->Tables().Add(db_);
        t->Name = name;
        return t;
    }
    // Opens as the main window does; returns once the fetch has ended.
    QPointer<TfrmTblView> Open(const std::string& name) { return kvtest::OpenTableWindow(Table(name)); }
    static void Wait(TfrmTblView* w) { kvtest::WaitForFetch(w); }
    // SELECTs the server saw since the last call (the log reader's own left out).
    std::vector<std::string> Statements() {
        std::vector<std::string> out;
        log_.Close();
        log_.SetSQL("select argument from mysql.general_log where command_type='Query' and argument like 'select%'"
                    " and argument not like '%general_log%' order by event_time");
        log_.Open();
        int n = 0;
        for (; !log_.Eof(); log_.Next(), ++n) {
            if (n < seen_) continue;
            const std::string s = *log_.GetFieldText(*log_.Fields()[0]);
            // The dataset's own look at the key columns is not the window's statement.
            if (s.find("information_schema") != std::string::npos) continue;
            if (s.find("big") != std::string::npos || s.find("nokey") != std::string::npos ||
                s.find("prices") != std::string::npos) out.push_back(s);
        }
        seen_ = n;
        log_.Close();
        return out;
    }
    // The DELETEs of the table twins the server saw.
    std::vector<std::string> Deletes() {
        std::vector<std::string> out;
        log_.Close();
        log_.SetSQL("select argument from mysql.general_log where command_type='Query' and argument like 'delete%twins%'"
                    " order by event_time");
        log_.Open();
        for (; !log_.Eof(); log_.Next()) out.push_back(*log_.GetFieldText(*log_.Fields()[0]));
        log_.Close();
        return out;
    }
    static void SelectColumn(TfrmTblView* w, const char* field) {
        TRxDBGrid* g = w->fraTable->grdData;
        for (int c = 0; c < g->ColumnCount(); ++c)
            if (g->Column(c)->FieldName() == field) g->SetSelectedIndex(c);
    }
    static TRxColumn* Column(TfrmTblView* w, const char* field) {
        return w->fraTable->grdData->ColumnByFieldName(field);
    }
    std::string RegValue(const std::string& key, const std::string& name) {
        return Sqlite("select v.type || ':' || v.data from vals v join keys k on k.id = v.key_id"
                      " where k.name = '" + key + "' and v.name = '" + name + "'");
    }
    std::string Sqlite(const std::string& sql) {
        std::string out;
        kvtest::Run("sqlite3 '" + TRegistry::HiveFile(TRegRootKey::HKEY_CURRENT_USER).toStdString() + "' \"" + sql + "\"",
                    &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    static std::unique_ptr<kvtest::TempDir> dir_;
    static std::unique_ptr<kvtest::ExtraServer> extra_;
    static kvtest::ServerAddress addr_;
    kvtest::TempXdg xdg_;
    TProgramSettings saved_;
    TAdmServers servers_;
    TAdmServer* conn_ = nullptr;
    TAdmDatabase* db_ = nullptr;
    TMySQLServer logServer_;
    TMySQLDataset log_;
    int seen_ = 0;
};

std::unique_ptr<kvtest::TempDir> TableView::dir_;
std::unique_ptr<kvtest::ExtraServer> TableView::extra_;
kvtest::ServerAddress TableView::addr_;

TEST_F(TableView, OpensOnePageInAWorker) {
    Boxes boxes;
    QPointer<TfrmTblView> w = new TfrmTblView;
    w->Table = Table("big");
    w->OpenTable(true);
    EXPECT_EQ("[Table View] big -- Loading", w->windowTitle().toStdString());
    w->show();
    w->StartFetch(true);
    EXPECT_EQ(1, RunningJobs());
    EXPECT_TRUE(w->Fetching);
    Wait(w);
    EXPECT_EQ(0, RunningJobs());
    EXPECT_EQ("[Table View] big", w->windowTitle().toStdString());
    EXPECT_EQ(w->windowTitle(), w->Header->text());
    const std::vector<std::string> sent = Statements();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("select * from big LIMIT 0,1000", sent[0]);
    TDataSheetPaging* p = w->fraTable->Paging();
    EXPECT_EQ("Record 1 of 1000 in Page ", p->LabelRecords->text().toStdString());
    EXPECT_EQ("1", p->edtLimit1->text().toStdString());
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    // Every column 120 wide and shown.
    for (int c = 0; c < w->fraTable->grdData->ColumnCount(); ++c) EXPECT_EQ(120, w->fraTable->grdData->Column(c)->Width());
    w->close();
}

TEST_F(TableView, PagesCountOnceAndReloadThePage) {
    Boxes boxes;
    QPointer<TfrmTblView> w = Open("big");
    TDataSheetPaging* p = w->fraTable->Paging();
    Statements();
    p->btnLastClick();
    Wait(w);
    EXPECT_EQ((std::vector<std::string>{"select count(1) from big", "select * from big LIMIT 2000,1000"}), Statements());
    EXPECT_EQ("3", p->edtLimit1->text().toStdString());
    EXPECT_EQ("Record 1 of 500 in Page ", p->LabelRecords->text().toStdString());
    // The last page again: a count, and the same statement does not run again.
    p->btnNextClick();
    Wait(w);
    EXPECT_EQ((std::vector<std::string>{"select count(1) from big"}), Statements());
    EXPECT_EQ("3", p->edtLimit1->text().toStdString());
    // A page beyond the last.
    p->edtLimit1->setFocus();
    p->edtLimit1->setText("4");
    QTest::keyClick(p->edtLimit1, Qt::Key_Return);
    ASSERT_EQ(1u, boxes.texts.size());
    EXPECT_EQ("You can't go to the specified page.\n\rYou may be at the end of a recordset", boxes.texts[0]);
    EXPECT_EQ("3", p->edtLimit1->text().toStdString());
    // Not decimal digits: refused the same way, never written into LIMIT.
    for (const char* bad : {"$2", "+2", "2e0", "0"}) {
        p->edtLimit1->setText(bad);
        QTest::keyClick(p->edtLimit1, Qt::Key_Return);
        EXPECT_EQ("3", p->edtLimit1->text().toStdString()) << bad;
    }
    Statements();
    // Page 2 by typing; then rows per page 0 comes back as 1000.
    p->edtLimit1->setText("2");
    QTest::keyClick(p->edtLimit1, Qt::Key_Return);
    Wait(w);
    EXPECT_EQ((std::vector<std::string>{"select count(1) from big", "select * from big LIMIT 1000,1000"}), Statements());
    p->edtLimit2->setText("0");
    QTest::keyClick(p->edtLimit2, Qt::Key_Return);
    Wait(w);
    EXPECT_EQ("1000", p->edtLimit2->text().toStdString());
    EXPECT_EQ("2", p->edtLimit1->text().toStdString());
    // Both boxes show their whole text, frame and margins around it.
    for (QLineEdit* box : {p->edtLimit1, p->edtLimit2})
        EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->text()) + 8) << box->objectName().toStdString();
    // Unticking "Limit Records" reads the whole table.
    p->chkLimit->click();
    Wait(w);
    EXPECT_EQ((std::vector<std::string>{"select * from big"}), Statements());
    EXPECT_EQ("Record 1 of 2500", p->LabelRecords->text().toStdString());
    w->close();
}

TEST_F(TableView, TitleClicksSortAscendingDescendingThenNone) {
    Boxes boxes;
    QPointer<TfrmTblView> w = Open("big");
    TRxDBGrid* g = w->fraTable->grdData;
    Statements();
    const std::vector<std::string> expected = {"select * from big ORDER BY `v` LIMIT 0,1000",
                                               "select * from big ORDER BY `v` DESC LIMIT 0,1000",
                                               "select * from big LIMIT 0,1000"};
    for (const std::string& e : expected) {
        g->OnTitleClick(Column(w, "v"));
        Wait(w);
        EXPECT_EQ(std::vector<std::string>{e}, Statements());
    }
    EXPECT_TRUE(boxes.texts.empty());
    // A picture with a sort, a filter and the filter rows shown.
    g->OnTitleClick(Column(w, "v"));
    Wait(w);
    w->fraTable->Paging()->fbMain.AddFilterItem({"id", "more than", "2480"});
    Wait(w);
    EXPECT_EQ(20, w->tblView.RecordCount());
    w->JfFilterWizardClick();
    w->resize(820, 560);
    kvtest::SaveScreenshot(w, "table-view.png");
    w->close();
}

TEST_F(TableView, QuickAndCustomFilters) {
    Boxes boxes;
    QPointer<TfrmTblView> w = Open("big");
    TDataSheetPaging* p = w->fraTable->Paging();
    // Row 7 holds NULL in v.
    w->tblView.Locate("id", 7, 0);
    SelectColumn(w, "v");
    Statements();
    p->AddQuickFilter(1);
    Wait(w);
    EXPECT_EQ((std::vector<std::string>{"select * from big WHERE (`v` IS NULL) LIMIT 0,1000"}), Statements());
    p->btnLastClick();
    Wait(w);
    EXPECT_EQ((std::vector<std::string>{"select count(1) from big where (`v` IS NULL)"}), Statements());
    EXPECT_EQ("1", p->edtLimit1->text().toStdString());
    EXPECT_EQ(357, w->tblView.RecordCount());

    p->JfRemoveAllFilterClick();
    Wait(w);
    Statements();
    w->tblView.Locate("id", 5, 0);
    SelectColumn(w, "v");
    p->AddQuickFilter(1);
    Wait(w);
    EXPECT_EQ((std::vector<std::string>{"select * from big WHERE (`v` = 'O\\'Brien') LIMIT 0,1000"}), Statements());
    EXPECT_EQ(1, w->tblView.RecordCount());

    // A datetime(6) cell filters by the server's text, fraction included.
    p->JfRemoveAllFilterClick();
    Wait(w);
    w->tblView.Locate("id", 3, 0);
    SelectColumn(w, "d");
    Statements();
    p->AddQuickFilter(1);
    Wait(w);
    EXPECT_EQ((std::vector<std::string>{"select * from big WHERE (`d` = '2024-01-02 10:11:15.345678') LIMIT 0,1000"}),
              Statements());
    EXPECT_EQ(1, w->tblView.RecordCount());
    p->JfRemoveAllFilterClick();
    Wait(w);

    // A custom filter that fails: the server's message, then a reload without it.
    boxes.input = "nosuch > 1";
    Statements();
    p->JfFilterbyCustomClick();
    Wait(w);
    const std::vector<std::string> sent = Statements();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("select * from big WHERE nosuch > 1 LIMIT 0,1000", sent[0]);
    EXPECT_EQ("select * from big LIMIT 0,1000", sent[1]);
    ASSERT_GE(boxes.texts.size(), 2u);
    EXPECT_EQ(0u, boxes.texts.back().find("1054 - ")) << boxes.texts.back();
    EXPECT_TRUE(p->fbMain.AdditionalFilter().empty());
    EXPECT_EQ(1000, w->tblView.RecordCount());

    // A lone custom filter is removed by "Remove All Filters" too.
    boxes.input = "id < 10";
    p->JfFilterbyCustomClick();
    Wait(w);
    EXPECT_EQ(9, w->tblView.RecordCount());
    Statements();
    p->JfRemoveAllFilterClick();
    Wait(w);
    EXPECT_EQ((std::vector<std::string>{"select * from big LIMIT 0,1000"}), Statements());
    w->close();
}

TEST_F(TableView, ClosingSavesTheLayoutAndReopeningReadsIt) {
    Boxes boxes;
    const std::string key = "big";
    {
        QPointer<TfrmTblView> w = Open("big");
        w->close();
        QApplication::processEvents();
    }
    for (const char* c : {"id", "v", "d"}) EXPECT_EQ("1:120,1", RegValue(key, c)) << c;
    EXPECT_EQ("1:1000,1", RegValue(key, "_noperpage"));
    for (const char* c : {"_left", "_top", "_width", "_height"}) EXPECT_EQ("1:", RegValue(key, c).substr(0, 2)) << c;
    EXPECT_EQ("4:0", RegValue(key, "_maximize"));

    // Stored "50,0": no LIMIT, 50 in the box.
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(db_->RegistryKey() + "\\big", false));
        reg.WriteString("_noperpage", "50,0");
        reg.WriteString("v", "77,0");
    }
    Statements();
    QPointer<TfrmTblView> w = Open("big");
    EXPECT_EQ((std::vector<std::string>{"select * from big"}), Statements());
    TDataSheetPaging* p = w->fraTable->Paging();
    EXPECT_EQ("50", p->edtLimit2->text().toStdString());
    EXPECT_FALSE(p->chkLimit->isChecked());
    EXPECT_EQ(77, Column(w, "v")->Width());
    EXPECT_FALSE(Column(w, "v")->Visible());
    w->close();
}

TEST_F(TableView, WarningsClosingDuringFetchAndFailingPost) {
    Boxes boxes;
    QPointer<TfrmTblView> w = Open("nokey");
    ASSERT_EQ(1u, boxes.texts.size());
    EXPECT_EQ("Table \"nokey\" does not have a primary key.\n"
              "Updates to this table will be done using the following pseudo statement:\n"
              "UPDATE nokey SET \"ModifiedFieldsAndValues\" WHERE \"AllFieldsAndOldValues\"\n"
              "Updates to a record in this table may update more than one record.",
              boxes.texts[0]);
    w->FormKeyDown(Qt::Key_F5);
    Wait(w);
    EXPECT_EQ(1u, boxes.texts.size()) << "no warning after a reload";
    w->close();
    QApplication::processEvents();

    // A fetch held up by a table lock: F5 does nothing, and a close waits for the fetch's
    // end, when it is carried out.
    TMySQLServer locker;
    kvtest::Configure(locker, addr_, kDb);
    locker.ExecSQL("lock tables big write");
    const auto openBig = [this] {
        QPointer<TfrmTblView> v = new TfrmTblView;
        v->Table = Table("big");
        v->OpenTable(true);
        v->show();
        v->StartFetch(true);
        return v;
    };
    QPointer<TfrmTblView> v = openBig();
    QTest::qWait(200);
    EXPECT_TRUE(v->Fetching);
    v->FormKeyDown(Qt::Key_F5);
    EXPECT_EQ(v->CloseRefusal().toStdString(), "You cannot close the table view big while it is loading.");
    EXPECT_FALSE(v->close());
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(v->CloseRefusal().toStdString(), "The table view big closes once its loading has ended.");
    locker.ExecSQL("unlock tables");
    EXPECT_TRUE(QTest::qWaitFor([&] { return v.isNull(); }, 20000)) << "the window stayed";
    v = openBig();
    Wait(v);
    ASSERT_FALSE(v.isNull());
    EXPECT_EQ(1000, v->tblView.RecordCount());

    // A post that fails keeps the window with the record in edit.
    v->tblView.First();
    v->tblView.Edit();
    v->tblView.FieldByName("id")->SetAsString("2");
    const size_t before = boxes.texts.size();
    EXPECT_FALSE(v->close());
    ASSERT_EQ(before + 1, boxes.texts.size());
    EXPECT_NE(std::string::npos, boxes.texts.back().find("Duplicate entry")) << boxes.texts.back();
    EXPECT_FALSE(v.isNull());
    EXPECT_EQ(TDataSetState::dsEdit, v->tblView.State());
    // And a reload first posts: failing, nothing reloads.
    Statements();
    v->FormKeyDown(Qt::Key_F5);
    EXPECT_FALSE(v->Fetching);
    EXPECT_TRUE(Statements().empty());

    // Clicks on other rows while the post fails: a message each, no row selected.
    TRxDBGrid* g = v->fraTable->grdData;
    v->resize(640, 560);
    QApplication::processEvents();
    g->scrollToTop();
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::NoModifier),
                                       Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        const size_t shown = boxes.texts.size();
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, mods,
                          QPoint(g->columnViewportPosition(1) + 5, g->rowViewportPosition(6) + 5));
        EXPECT_EQ(shown + 1, boxes.texts.size());
        EXPECT_EQ(0, g->CurrentModelRow());
        EXPECT_TRUE(g->SelectedRows().empty()) << g->SelectedRows().size() << " rows drawn selected";
    }
    v->tblView.Cancel();
    EXPECT_TRUE(v->close());
}

// Insert, then Post with nothing typed: the server makes the row of its defaults (and the
// auto-increment value), and the grid shows what it stored; nothing looks saved unsent.
TEST_F(TableView, AnEmptyInsertMakesTheRowOfDefaults) {
    Boxes boxes;
    struct Case {
        const char* table;
        std::int64_t rowsAfter;
        const char* stored;  // the new row as the server has it
    };
    for (const Case& c : {Case{"nokey", 3, "NULL\tNULL"}, Case{"filled", 1, "1\tNULL"}}) {
        SCOPED_TRACE(c.table);
        QPointer<TfrmTblView> w = Open(c.table);
        ASSERT_TRUE(w);
        TDBNavigator* nav = w->fraTable->JfDbNavigator1;
        QTest::mouseClick(nav->Button(TNavigateBtn::nbInsert), Qt::LeftButton);
        ASSERT_EQ(TDataSetState::dsInsert, w->tblView.State());
        QTest::mouseClick(nav->Button(TNavigateBtn::nbPost), Qt::LeftButton);
        EXPECT_EQ(TDataSetState::dsBrowse, w->tblView.State());
        EXPECT_EQ(c.rowsAfter, w->tblView.RecordCount());
        const std::string last = kvtest::ClientSql(addr_, std::string("select * from ") + c.table +
                                                              (std::string(c.table) == "nokey" ? " where a is null" : ""), kDb);
        EXPECT_NE(std::string::npos, last.find(c.stored)) << last;
        // The grid holds the row as the server stored it.
        w->tblView.Last();
        EXPECT_EQ(std::string(c.table) == "filled" ? "1" : "", w->tblView.Fields()[0]->AsString());
        w->close();
        QApplication::processEvents();
    }
}

// Rows chosen on the indicator with Ctrl stay chosen while the current row moves; the
// navigator's delete then removes exactly those, one statement each, the last row first.
TEST_F(TableView, CtrlClickedIndicatorsKeepTheSelectionAndDeleteTheChosenRows) {
    Boxes boxes;
    kvtest::ClientSql(addr_, "use " + kDb + "; create table twins (a int, b varchar(5));"
                             " insert into twins values (1,'x'),(1,'x'),(2,'y'),(3,'z'),(3,'z'),(4,'w');");
    QPointer<TfrmTblView> w = Open("twins");
    w->resize(640, 560);
    QApplication::processEvents();
    TRxDBGrid* g = w->fraTable->grdData;
    QHeaderView* indicator = g->verticalHeader();
    auto rowPoint = [&](QHeaderView* h, int row) {
        return QPoint(h == indicator ? h->width() / 2 : 0, h->sectionViewportPosition(row) + h->sectionSize(row) / 2);
    };
    auto cellPoint = [&](int row) {
        return QPoint(g->columnViewportPosition(1) + 5, g->rowViewportPosition(row) + g->rowHeight(row) / 2);
    };
    auto selected = [&] { return g->SelectedRows(); };
    using Rows = std::vector<std::int64_t>;

    // Ctrl+click on the indicators of the second and the fifth row selects both.
    QTest::mouseClick(indicator->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(indicator, 1));
    QTest::mouseClick(indicator->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(indicator, 4));
    EXPECT_EQ((Rows{1, 4}), selected());
    EXPECT_EQ(4, g->CurrentModelRow());
    kvtest::SaveScreenshot(w, "table-view-selected-rows.png");

    // An edit that changes nothing (F2, then Escape) keeps the selection.
    QTest::keyClick(g, Qt::Key_F2);
    ASSERT_TRUE(g->EditorMode());
    QLineEdit* editor = g->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(g->EditorMode());
    EXPECT_EQ(TDataSetState::dsBrowse, w->tblView.State());
    EXPECT_EQ((Rows{1, 4}), selected());

    boxes.texts.clear();
    QTest::mouseClick(w->fraTable->JfDbNavigator1->Button(TNavigateBtn::nbDelete), Qt::LeftButton);
    ASSERT_EQ(1u, boxes.texts.size());
    EXPECT_EQ("Are you sure?", boxes.texts[0]);
    EXPECT_EQ((std::vector<std::string>{"delete from twins where (a='3') AND (b='z') LIMIT 1",
                                        "delete from twins where (a='1') AND (b='x') LIMIT 1"}),
              Deletes());
    EXPECT_EQ("1\tx\n2\ty\n3\tz\n4\tw\n", kvtest::ClientSql(addr_, "select a, b from twins order by a", kDb));
    EXPECT_EQ(4, w->tblView.RecordCount());
    EXPECT_EQ(Rows{}, selected());

    // Cells: Ctrl+click adds rows, a plain click leaves none selected, Shift+click selects
    // from the anchor to the clicked row. Clicks apart, not taken for a double click.
    auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, modifiers, cellPoint(row));
    };
    g->scrollToTop();
    click(0, Qt::ControlModifier);
    click(2, Qt::ControlModifier);
    EXPECT_EQ((Rows{0, 2}), selected());
    click(1, Qt::NoModifier);
    EXPECT_EQ(Rows{}, selected());
    click(3, Qt::ShiftModifier);
    EXPECT_EQ((Rows{1, 2, 3}), selected());
    w->close();
}

// DECIMAL cells show the server's digits; a note typed into another column of the row goes
// back with a WHERE that names the decimals as the server wrote them (no key), and they stay.
TEST_F(TableView, DecimalsShowEveryDigitAndAnEditOfAnotherColumnKeepsThem) {
    Boxes boxes;
    const std::string wide = "12345678901234567890123456789012345.123456789012345678901234567890";
    kvtest::ClientSql(addr_, "use " + kDb + "; create table prices (price decimal(8,2), wide decimal(65,30), note varchar(10));"
                             " insert into prices values (14.60, " + wide + ", 'a'), (-0.50, 0, 'b');");
    QPointer<TfrmTblView> w = Open("prices");
    w->resize(900, 400);
    QApplication::processEvents();
    TRxDBGrid* g = w->fraTable->grdData;
    auto col = [&](const char* field) {
        for (int c = 0; c < g->ColumnCount(); ++c)
            if (g->Column(c)->FieldName() == field) return c;
        return -1;
    };
    EXPECT_EQ("14.60", g->CellText(0, col("price")).toStdString());
    EXPECT_EQ(wide, g->CellText(0, col("wide")).toStdString());
    EXPECT_EQ("-0.50", g->CellText(1, col("price")).toStdString());
    EXPECT_EQ("0.000000000000000000000000000000", g->CellText(1, col("wide")).toStdString());
    g->setColumnWidth(col("wide"), 600);
    kvtest::SaveScreenshot(w, "table-view-decimals.png");

    // Click a cell of the first row, type, Enter, then the navigator's Post.
    const auto typeAndPost = [&](const char* field, const QString& text) {
        g->scrollToTop();
        const QPoint at(g->columnViewportPosition(col(field)) + 5, g->rowViewportPosition(0) + g->rowHeight(0) / 2);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::keyClick(g, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : g->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) editor = e;
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        QTest::mouseClick(w->fraTable->JfDbNavigator1->Button(TNavigateBtn::nbPost), Qt::LeftButton);
        EXPECT_EQ(TDataSetState::dsBrowse, w->tblView.State()) << boxes.texts.back();
    };
    typeAndPost("note", QStringLiteral("edited"));
    EXPECT_EQ("14.60\t" + wide + "\tedited\n-0.50\t0.000000000000000000000000000000\tb\n",
              kvtest::ClientSql(addr_, "select price, wide, note from prices order by note desc", kDb));
    EXPECT_EQ("14.60", g->CellText(0, col("price")).toStdString());

    // More decimals than the column keeps: the cell shows what the server stored, and the
    // next edit of the row (no key: found by all its values) finds it by that.
    typeAndPost("price", QStringLiteral("123456.789"));
    EXPECT_EQ("123456.79", g->CellText(0, col("price")).toStdString());
    typeAndPost("note", QStringLiteral("again"));
    EXPECT_EQ("123456.79\tagain\n", kvtest::ClientSql(addr_, "select price, note from prices where note = 'again'", kDb));
    typeAndPost("price", QStringLiteral("14.6"));
    EXPECT_EQ("14.60", g->CellText(0, col("price")).toStdString());

    // Sorted by the server as numbers; a quick filter on the cell takes its text.
    g->OnTitleClick(Column(w, "price"));
    Wait(w);
    EXPECT_EQ("-0.50", g->CellText(0, col("price")).toStdString());
    ASSERT_TRUE(w->tblView.Locate("price", 14.6, {}));
    SelectColumn(w, "price");
    Statements();
    w->fraTable->Paging()->AddQuickFilter(1);
    Wait(w);
    EXPECT_EQ((std::vector<std::string>{"select * from prices WHERE (`price` = '14.60') ORDER BY `price` LIMIT 0,1000"}),
              Statements());
    EXPECT_EQ(1, w->tblView.RecordCount());
    ASSERT_EQ(1u, boxes.texts.size()) << boxes.texts.back();  // the missing-key warning only
    w->close();
}

// Over code page 1251 the server sends 日本語 as "???": the cell shows "??? not in cp1251",
// and a value edited from it would go back with the "?". Typed into the cell, its popup
// memo or the memo pane, or pasted over, it is refused with a box that names the
// characters, and nothing is sent; the Cyrillic row beside it edits as before.
TEST_F(TableView, ACellThePageCannotShowIsNotEditedBlind) {
    Boxes boxes;
    kvtest::ClientSql(addr_, "use " + kDb + "; create table u (id int primary key, name varchar(40), tx text)"
                             " character set utf8mb4; insert into u values (5, '日本語 not in cp1251', '語 memo'),"
                             " (6, 'Жук', 'Жук memo');");
    TAdmTable* table = CyrillicTable("u");
    ASSERT_NE(table, nullptr);
    QPointer<TfrmTblView> w = kvtest::OpenTableWindow(table);
    w->resize(900, 500);
    QApplication::processEvents();
    TRxDBGrid* g = w->fraTable->grdData;
    const auto col = [&](const char* field) {
        for (int c = 0; c < g->ColumnCount(); ++c)
            if (g->Column(c)->FieldName() == field) return c;
        return -1;
    };
    const auto click = [&](int row, const char* field) {
        const QPoint at(g->columnViewportPosition(col(field)) + 5, g->rowViewportPosition(row) + g->rowHeight(row) / 2);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    const auto editor = [&]() -> QLineEdit* {
        for (QLineEdit* e : g->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    };
    const auto updates = [&] {
        return kvtest::ClientSql(addr_, "select count(*) from mysql.general_log where command_type='Query'"
                                        " and argument like 'update u %'");
    };
    const std::string noUpdate = updates();
    ASSERT_EQ("??? not in cp1251", g->CellText(0, col("name")).toStdString());
    const std::string told = "The value of column 'name' holds characters that code page 1251 cannot show: "
                             "\xE6\x97\xA5 (U+65E5), \xE6\x9C\xAC (U+672C), \xE8\xAA\x9E (U+8A9E). They are read as \"?\", "
                             "and writing the value back would store \"?\" in their place. Nothing was changed.";

    // F2, or X typed on the cell: the editor does not open. Nor the popup memo
    // (Shift+Enter), nor a pasted cell (Ctrl+V).
    click(0, "name");
    QApplication::clipboard()->setText(QStringLiteral("??? not in cp1251X"));
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_F2, Qt::KeyboardModifiers()}, {Qt::Key_X, {}},
                                         {Qt::Key_Return, Qt::ShiftModifier}, {Qt::Key_V, Qt::ControlModifier}}) {
        SCOPED_TRACE(key);
        boxes.texts.clear();
        QTest::keyClick(g, key, modifiers);
        QApplication::processEvents();
        EXPECT_EQ(std::vector<std::string>{told}, boxes.texts);
        EXPECT_EQ(nullptr, editor());
        EXPECT_FALSE(w->fraTable->MemoPanel->isVisible());
        EXPECT_EQ(TDataSetState::dsBrowse, w->tblView.State());
        EXPECT_EQ(col("name"), g->SelectedIndex());
    }
    // A double click, which opens the popup memo, tells once.
    boxes.texts.clear();
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, g->CurrentCellRect().center());
    QApplication::processEvents();
    EXPECT_EQ(std::vector<std::string>{told}, boxes.texts);
    EXPECT_FALSE(w->fraTable->MemoPanel->isVisible());
    // The popup menu's NULL, empty string and function, chosen from the menu a right click opens.
    const auto entry = [](QMenu* menu, const QString& text) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    };
    for (const QStringList& path : {QStringList{"Set to &NULL"}, QStringList{"Set to &Empty String"},
                                    QStringList{"Function", "Custom Function..."}}) {
        SCOPED_TRACE(path.join(" > ").toStdString());
        boxes.texts.clear();
        const QPoint at = g->CurrentCellRect().center();
        // The platform's own event for a right click: QTest's mouse events go to the widget
        // and leave the context menu to the window system.
        QTest::mouseClick(g->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, g->viewport()->mapToGlobal(at));
        QApplication::sendEvent(g->viewport(), &rightClick);
        for (const QString& text : path) {
            ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, 5000));
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QAction* a = entry(menu, text);
            ASSERT_NE(a, nullptr);
            ASSERT_TRUE(a->isEnabled());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
            if (a->menu()) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == a->menu(); }, 5000));
            }
        }
        QApplication::processEvents();
        EXPECT_EQ(std::vector<std::string>{told}, boxes.texts);
        EXPECT_EQ(TDataSetState::dsBrowse, w->tblView.State());
        EXPECT_EQ(nullptr, QApplication::activePopupWidget());
    }
    // A whole row pasted over it: the row's error question names the characters.
    boxes.texts.clear();
    g->SetRowSelected(0, true);
    QApplication::clipboard()->setText(QStringLiteral("5\t??? not in cp1251X\tz\r\n"));
    QTest::keyClick(g, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(2u, boxes.texts.size());
    EXPECT_EQ("The following error occured:\n\r" + told + "\n\rDo you want to continue?", boxes.texts[1]);
    EXPECT_EQ(TDataSetState::dsBrowse, w->tblView.State());
    g->UnselectAll();
    // The memo pane shows the TEXT column's "? memo" and takes no key.
    boxes.texts.clear();
    click(0, "tx");
    QApplication::processEvents();
    QPlainTextEdit* memo = w->fraTable->Memo;
    ASSERT_TRUE(memo->isVisible());
    EXPECT_EQ("? memo", memo->toPlainText().toStdString());
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, memo->viewport()->rect().center());
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(memo, "XY");
    EXPECT_EQ("? memo", memo->toPlainText().toStdString());
    ASSERT_EQ(1u, boxes.texts.size());
    EXPECT_NE(std::string::npos, boxes.texts[0].find("The value of column 'tx' holds characters that code page 1251 "
                                                     "cannot show: \xE8\xAA\x9E (U+8A9E)."))
        << boxes.texts[0];
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(TDataSetState::dsBrowse, w->tblView.State());
    EXPECT_EQ(noUpdate, updates());
    EXPECT_EQ("日本語 not in cp1251\t語 memo\n", kvtest::ClientSql(addr_, "select name, tx from u where id=5", kDb));

    // The Cyrillic row: F2, End, " X", Enter, then the navigator's Post.
    boxes.texts.clear();
    click(1, "name");
    QTest::keyClick(g, Qt::Key_F2);
    QLineEdit* e = editor();
    ASSERT_NE(e, nullptr);
    QTest::keyClick(e, Qt::Key_End);
    QTest::keyClicks(e, QStringLiteral(" X"));
    QTest::keyClick(e, Qt::Key_Return);
    QApplication::processEvents();
    QTest::mouseClick(w->fraTable->JfDbNavigator1->Button(TNavigateBtn::nbPost), Qt::LeftButton);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ("Жук X\n", kvtest::ClientSql(addr_, "select name from u where id=6", kDb));
    w->close();
}

// Over code page 1251 a table without a key holds 日本 and a real "??", which read alike:
// a delete by the values shown could remove the other. Three rows chosen on the indicator
// and deleted with Ctrl+Delete: the last (日本) is refused with a box, and the walk stops
// there, nothing sent; the Cyrillic row alone then deletes.
TEST_F(TableView, RowsThatReadAlikeAreNotDeletedByTheValuesShown) {
    Boxes boxes;
    kvtest::ClientSql(addr_, "use " + kDb + "; create table lk (a varchar(10), b int) character set utf8mb4;"
                             " insert into lk values ('Жук', 1), ('\?\?', 1), ('日本', 1);");
    TAdmTable* table = CyrillicTable("lk");
    ASSERT_NE(table, nullptr);
    QPointer<TfrmTblView> w = kvtest::OpenTableWindow(table);
    w->resize(640, 400);
    QApplication::processEvents();
    TRxDBGrid* g = w->fraTable->grdData;
    ASSERT_EQ("??", g->CellText(1, 0).toStdString());
    ASSERT_EQ("??", g->CellText(2, 0).toStdString());
    QHeaderView* indicator = g->verticalHeader();
    const auto choose = [&](int row) {
        QTest::mouseClick(indicator->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          QPoint(indicator->width() / 2, indicator->sectionViewportPosition(row) + indicator->sectionSize(row) / 2));
    };
    const auto deletes = [&] {
        return kvtest::ClientSql(addr_, "select count(*) from mysql.general_log where command_type='Query'"
                                        " and argument like 'delete from lk%'");
    };
    const std::string rows = "3F3F\t1\nD096D183D0BA\t1\nE697A5E69CAC\t1\n";
    ASSERT_EQ(rows, kvtest::ClientSql(addr_, "select hex(a), b from lk order by hex(a)", kDb));
    const std::string none = deletes();

    for (int row : {0, 1, 2}) choose(row);
    ASSERT_EQ((std::vector<std::int64_t>{0, 1, 2}), g->SelectedRows());
    boxes.texts.clear();
    ASSERT_TRUE(g->hasFocus());  // the window opens on its grid
    QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
    QApplication::processEvents();
    ASSERT_EQ(2u, boxes.texts.size());
    EXPECT_EQ("Delete all selected records?", boxes.texts[0]);
    EXPECT_EQ("The row cannot be told apart on the server by the values shown: the value of column 'a' reads with "
              "\"?\", which may stand for characters that code page 1251 cannot show, and another row of the table "
              "reads the same. Nothing was changed.",
              boxes.texts[1]);
    EXPECT_EQ(none, deletes());
    EXPECT_EQ(rows, kvtest::ClientSql(addr_, "select hex(a), b from lk order by hex(a)", kDb));
    EXPECT_EQ(3, w->tblView.RecordCount());

    // The Cyrillic row: clicked, Ctrl+Delete.
    boxes.texts.clear();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(g->columnViewportPosition(0) + 5, g->rowViewportPosition(0) + g->rowHeight(0) / 2));
    QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(std::vector<std::string>{"Delete record?"}, boxes.texts);
    EXPECT_EQ("3F3F\t1\nE697A5E69CAC\t1\n", kvtest::ClientSql(addr_, "select hex(a), b from lk order by hex(a)", kDb));
    EXPECT_EQ(2, w->tblView.RecordCount());
    w->close();
}

TEST_F(TableView, ExportOnALaterPageAsksForAllData) {
    Boxes boxes;
    SetTableExportFactory([] { return std::make_unique<CountingExport>(); });
    QPointer<TfrmTblView> w = Open("big");
    EXPECT_FALSE(w->JfExport->isHidden());
    TDataSheetPaging* p = w->fraTable->Paging();
    p->btnLastClick();
    Wait(w);
    struct Case {
        int answer;
        int runs;
        std::int64_t rows;
    };
    for (const Case& c : {Case{TsDialogs::mrCancel, 0, 0}, Case{TsDialogs::mrNo, 1, 500}, Case{TsDialogs::mrOK, 1, 2500}}) {
        CountingExport::runs = 0;
        CountingExport::rows = 0;
        boxes.texts.clear();
        boxes.answer = [&](TMsgBoxRequest&) { return c.answer; };
        Statements();
        w->ExportTable();
        if (c.answer == TsDialogs::mrOK) {
            EXPECT_EQ(0, CountingExport::runs) << "the export waits for the whole table";
            Wait(w);
            EXPECT_EQ((std::vector<std::string>{"select * from big"}), Statements());
        }
        ASSERT_EQ(1u, boxes.texts.size());
        EXPECT_EQ("Do you want to export all data in the table?", boxes.texts[0]);
        EXPECT_EQ(c.runs, CountingExport::runs) << c.answer;
        EXPECT_EQ(c.rows, CountingExport::rows) << c.answer;
    }
    EXPECT_TRUE(CountingExport::file.endsWith("/" + QString::fromStdString(kDb) + "/big_Export")) << CountingExport::file.toStdString();
    w->close();
}

TEST(TableViewPriority, SettingsMapToThreadPriorities) {
    const std::vector<std::pair<int, QThread::Priority>> cases = {
        {1, QThread::IdlePriority}, {2, QThread::LowestPriority}, {3, QThread::LowPriority},
        {4, QThread::NormalPriority}, {0, QThread::NormalPriority}, {9, QThread::NormalPriority},
        {5, QThread::HighPriority}, {6, QThread::HighestPriority}, {7, QThread::TimeCriticalPriority}};
    for (const auto& [setting, priority] : cases) EXPECT_EQ(priority, TfrmTblView::PriorityOf(setting)) << setting;
}

}  // namespace
