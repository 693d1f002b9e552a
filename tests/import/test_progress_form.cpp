// The import progress form on the offscreen platform: the finished state, Cancel during
// a run, closing the window, and the form's own rules.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "platform/UserPrompts.h"
#include "import/ImportMessages.h"
#include "import/ImportFromSpreadsheet.h"
#include "import/gui/ImportProgressForm.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/import/SheetFixtures.h"

namespace {

const char* kDb = "kvt_import_progress";

class ProgressFormTest : public ::testing::Test {
protected:
    // Runs before each test: a fresh database with table t, and a five-row CSV ("1;n1" … "5;n5").
    // The reader maps Field1 and Field2 onto id and name.
    void SetUp() override {
        InstallImportProgressForm();
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb + "; create database " + kDb +
                                     "; create table " + kDb + ".t(id int primary key, name varchar(10))");
        std::string rows;
        for (int i = 1; i <= 5; ++i) rows += std::to_string(i) + ";n" + std::to_string(i) + "\r\n";
        kvtest::WriteAll(dir_.File("p.csv"), rows);
        target_ = std::make_unique<kvimport::Target>(addr_, kDb);
        target_->OpenTable("t");
        reader_ = kvimport::TextReader(*target_, dir_.File("p.csv"));
        // AnimatedStatus true makes Execute show the progress form the tests below inspect.
        reader_->AnimatedStatus = true;
        reader_->Options = kAllImportOptions;
        reader_->Mappings = {"id=Field1", "name=Field2"};
    }
    // Finished forms stay open after a run, and the second run in the first test shows a form of
    // its own. They are deleted here so LastForm and counts of top-level forms start clean in the
    // next test.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TfrmZqIProcess*>(w)) delete w;
    }
    // Returns the last progress form in topLevelWidgets' order, or nullptr if none is open.
    static TfrmZqIProcess* LastForm() {
        TfrmZqIProcess* last = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<TfrmZqIProcess*>(w)) last = f;
        return last;
    }
    kvtest::ServerAddress addr_;
    kvtest::TempDir dir_;
    std::unique_ptr<kvimport::Target> target_;
    std::unique_ptr<TZqImportFromText> reader_;
};

TEST_F(ProgressFormTest, FinishedRunShowsTheMessageAndViewLog) {
    reader_->Execute();
    EXPECT_EQ(reader_->Statistic.Result, TZqIResult::irExecuted);
    TfrmZqIProcess* form = LastForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(ImportProgressForm()->Form(), nullptr);  // finished: no longer the run's form
    EXPECT_EQ(form->lblStatus->text(), "The data importing is finished successfully.");
    EXPECT_EQ(form->windowTitle(), "Importing...");
    EXPECT_TRUE(form->btnViewlog->isVisible());
    EXPECT_TRUE(form->btnOK->isVisible());
    EXPECT_FALSE(form->btnCancel->isVisible());
    EXPECT_EQ(form->lblTotalAdded->text(), "5");
    EXPECT_EQ(form->lblTotalImported->text(), "5");
    EXPECT_EQ(form->lblTotalTable->text(), "1");
    QString opened;
    // The hook catches the path instead of opening a viewer. It is cleared again so later tests
    // see no hook.
    TfrmZqIProcess::OpenLogHook = [&](const QString& f) { opened = f; };
    QTest::mouseClick(form->btnViewlog, Qt::LeftButton);
    TfrmZqIProcess::OpenLogHook = nullptr;
    // The log lies beside the source, named after it with "_kelvanelog.txt" added.
    EXPECT_EQ(opened, QString::fromStdString(dir_.File("p.csv_kelvanelog.txt")));

    // A second run leaves the finished form alone and shows a form of its own.
    kvtest::ClientSql(addr_, "delete from t", kDb);
    // The earlier rows are deleted because id is the primary key, so the same five rows can be
    // added again. The table is then reopened for the new run.
    target_->OpenTable("t");
    reader_->Execute();
    std::vector<TfrmZqIProcess*> forms;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TfrmZqIProcess*>(w)) forms.push_back(f);
    // Two forms, one of them the first. Its counters still read 5, so the second run did not reuse
    // or reset it.
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_TRUE(forms[0] == form || forms[1] == form);
    EXPECT_EQ(form->lblTotalAdded->text(), "5");
}

// Refused rows: the status line gives the counts and the log's place, whole, and no box
// comes on top of the form that stays open.
TEST_F(ProgressFormTest, RefusedRowsAreToldOnTheStatusLine) {
    // ids 1..3 exist already, so the primary key refuses three of the five CSV rows and only 4 and
    // 5 are added.
    kvtest::ClientSql(addr_, "insert into t values (1, 'x'), (2, 'y'), (3, 'z')", kDb);
    std::vector<QString> boxes;
    // Records every message box and answers OK, so a box cannot block the test. The test requires
    // the list to stay empty.
    ScopedMsgBoxResponder answer([&](TMsgBoxRequest& req) {
        boxes.push_back(req.Text);
        return TsDialogs::mrOK;
    });
    reader_->Execute();
    TfrmZqIProcess* form = LastForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->lblStatus->text(),
              "The data importing is finished. Rows added: 2, updated: 0, refused: 3. The reasons are in the log " +
                  QString::fromStdString(dir_.File("p.csv_kelvanelog.txt")));
    EXPECT_TRUE(boxes.empty());
    // Lets the pending layout run, so the label's height is final before it is compared with what
    // its wrapped text needs.
    QApplication::processEvents();
    EXPECT_GE(form->lblStatus->height(), form->lblStatus->heightForWidth(form->lblStatus->width()));
    EXPECT_TRUE(form->btnOK->geometry().bottom() < form->height());
    kvtest::SaveScreenshot(form, "import-progress-refused.png");
}

// A workbook damaged near its end, imported as the table window does (a connection of its
// own): its first batches went before the damage was read, and the form says the file is
// damaged with nothing added, while the table keeps what it held. The sound workbook then
// adds every row.
TEST_F(ProgressFormTest, AWorkbookDamagedNearItsEndAddsNothingAndSaysWhy) {
    const std::string good = kvsheet::RowsWorkbook(dir_.Path(), 9000);
    const std::string bad = kvsheet::DamagedNearItsEnd(good, 8999);
    ASSERT_FALSE(bad.empty());
    kvtest::ClientSql(addr_, "create table sheet (a double, b varchar(20), c double); insert into sheet values (-1, 'before', -1)",
                      kDb);
    std::vector<QString> boxes;
    ScopedMsgBoxResponder answer([&](TMsgBoxRequest& req) {
        boxes.push_back(req.Text);
        return TsDialogs::mrOK;
    });
    kvimport::Target own(addr_, kDb);
    // The target gets a connection of its own instead of a shared one, the way the table window
    // imports.
    own.ds.SetShareConnection(false);
    // Each run overwrites sheet.xls and reopens the table. It reports only the result, with the
    // form and the table left for the checks.
    const auto run = [&](const std::string& bytes) {
        const std::string file = dir_.File("sheet.xls");
        kvtest::WriteAll(file, bytes);
        own.OpenTable("sheet");
        TZqImportFromXLS r;
        r.SetDataSet(&own.ds);
        r.SourceFileName = QString::fromStdString(file);
        r.AnimatedStatus = true;
        r.Options = kAllImportOptions;
        r.Mappings = {"a=A", "b=B", "c=I"};
        r.Execute();
        return r.Statistic.Result;
    };
    EXPECT_EQ(run(bad), TZqIResult::irFailed);
    TfrmZqIProcess* form = LastForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->lblStatus->text().startsWith("Error of data import. " + QString::fromStdString(dir_.File("sheet.xls")) +
                                                   " is damaged: two cells lie at row 9000, column 7 of sheet 1"))
        << form->lblStatus->text().toStdString();
    EXPECT_TRUE(form->lblStatus->text().contains("Rows added: 0, updated: 0, refused: 0")) << form->lblStatus->text().toStdString();
    EXPECT_EQ(form->lblTotalAdded->text().toStdString(), "0");
    EXPECT_EQ(form->lblTotalTable->text().toStdString(), "0");
    EXPECT_TRUE(form->btnOK->isVisible());
    EXPECT_TRUE(boxes.empty());
    // Still the single row inserted before the run. The batches sent before the damage was read
    // did not remain in the table.
    EXPECT_EQ(kvtest::ClientSql(addr_, "select count(*), max(b) from sheet", kDb), "1\tbefore\n");
    QApplication::processEvents();
    EXPECT_GE(form->lblStatus->height(), form->lblStatus->heightForWidth(form->lblStatus->width()));
    kvtest::SaveScreenshot(form, "import-progress-damaged-workbook.png");

    EXPECT_EQ(run(good), TZqIResult::irExecuted);
    TfrmZqIProcess* second = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TfrmZqIProcess*>(w); f && f != form) second = f;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->lblTotalAdded->text().toStdString(), "9000");
    // 9000 rows added, plus the "before" row.
    EXPECT_EQ(kvtest::ClientSql(addr_, "select count(*) from sheet", kDb), "9001\n");
}

TEST_F(ProgressFormTest, CancelStopsTheRunBeforeTheNextRow) {
    // Clicks Cancel on the live form right after the third row. The run must stop before row 4, so
    // the table holds 3 rows.
    reader_->OnAfterRecordEvent = [&](TZqImportBaseComponent* c, bool&) {
        if (c->Statistic.TotalImported == 3) QTest::mouseClick(ImportProgressForm()->Form()->btnCancel, Qt::LeftButton);
    };
    reader_->Execute();
    EXPECT_EQ(reader_->Statistic.Result, TZqIResult::irCanceled);
    EXPECT_EQ(reader_->Statistic.TotalImported, 3);
    EXPECT_EQ(LastForm()->lblStatus->text(), "Data importing was canceled by user.");
    EXPECT_EQ(kvtest::ClientSql(addr_, "select count(*) from t", kDb), "3\n");
    // The log is written for a cancelled run too.
    EXPECT_FALSE(kvtest::ReadAll(dir_.File("p.csv_kelvanelog.txt")).empty());
}

TEST_F(ProgressFormTest, ClosingTheWindowCancels) {
    // Closing the form during the run ends it as a cancel, with the two imported rows counted and
    // no more.
    reader_->OnAfterRecordEvent = [&](TZqImportBaseComponent* c, bool&) {
        if (c->Statistic.TotalImported == 2) ImportProgressForm()->Form()->close();
    };
    reader_->Execute();
    EXPECT_EQ(reader_->Statistic.Result, TZqIResult::irCanceled);
    EXPECT_EQ(reader_->Statistic.TotalImported, 2);
}

// The bar follows the share of the file read (the rows are not counted ahead), and the
// form is drawn at most every 50 ms however fast the rows go.
TEST_F(ProgressFormTest, TheBarFollowsTheFileAndTheFormDrawsAtMostEvery50Ms) {
    std::string rows;
    // 5000 rows make enough progress calls to show whether each row triggers a redraw.
    for (int i = 1; i <= 5000; ++i) rows += std::to_string(i) + ";n" + std::to_string(i % 100) + "\r\n";
    kvtest::WriteAll(dir_.File("many.csv"), rows);
    reader_->SourceFileName = QString::fromStdString(dir_.File("many.csv"));
    // Counts Paint events sent to the progress form and returns false, so every event still
    // reaches the form.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint && qobject_cast<TfrmZqIProcess*>(o)) ++paints;
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    QElapsedTimer timer;
    timer.start();
    reader_->Execute();
    const qint64 ms = timer.elapsed();
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(reader_->Statistic.Result, TZqIResult::irExecuted);
    EXPECT_EQ(reader_->Statistic.TotalAdded, 5000);
    EXPECT_GE(counter.paints, 1);
    // A form drawn a row at a time would paint thousands of times; showing, the closing
    // status and the finished state paint a few times of their own.
    EXPECT_LE(counter.paints, ms / 50 + 10) << ms << " ms";
    TfrmZqIProcess* form = LastForm();
    ASSERT_NE(form, nullptr);
    // The bar's range is fixed at 1000 and reaches its end at the close of the run, whatever the
    // row count.
    EXPECT_EQ(form->ProgressBar->maximum(), 1000);
    EXPECT_EQ(form->ProgressBar->value(), 1000);
    EXPECT_EQ(form->lblTotalImported->text(), "5000");
}

TEST_F(ProgressFormTest, FormWithoutCountersAndTheRange) {
    TImportProgressForm* p = ImportProgressForm();
    // With no form shown, UpdateImportProgress returns false and no cancel is reported.
    EXPECT_FALSE(UpdateImportProgress("x", {}));  // no form yet
    EXPECT_FALSE(ImportProgressCancelled());
    TImportProgressCaptions c;
    c.Caption = "Title";
    c.Status = "Status";
    ASSERT_TRUE(ShowImportProgress(c, false));
    TfrmZqIProcess* form = p->Form();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->height(), 88);
    // A range with a non-zero width shows the bar at the given position. The all-zero range hides
    // it again.
    SetImportProgressRange(0, 10, 2);
    EXPECT_TRUE(form->ProgressBar->isVisible());
    EXPECT_EQ(form->ProgressBar->value(), 2);
    SetImportProgressRange(0, 0, 0);
    EXPECT_FALSE(form->ProgressBar->isVisible());
    // Returns true when it closes the form and false when none is open, so a second call is
    // harmless.
    EXPECT_TRUE(FinishImportProgress("", true));
    EXPECT_EQ(p->Form(), nullptr);
    EXPECT_FALSE(FinishImportProgress("", true));
}

}  // namespace
