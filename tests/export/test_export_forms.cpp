// The export's forms and display services: the progress form and its Cancel button
// (offscreen), and the clipboard writer against a real X clipboard (Xvfb and xclip).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "export/ExportUi.h"
#include "export/gui/ExportProcessForm.h"
#include "tests/export/ExportFixture.h"

namespace {

const char* kDb = "kvt_export_forms";

class ExportForms : public kvtest::ExportFixture {
protected:
    static void SetUpTestSuite() {
        CreateDatabase(kDb, R"(
            create table twenty (id int primary key);
            insert into twenty select seq from seq_1_to_20;
            create table items (id int, name varchar(20), price decimal(5,1));
            insert into items values (1,'abc',2.5),(2,'x',0.5);
        )");
    }
    void SetUp() override {
        Connect(kDb);
        InstallExportGui();
    }
    void TearDown() override { ExportUi() = TExportUi(); }
};

TfrmZqEProcess* ProgressForm() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TfrmZqEProcess*>(w)) return f;
    return nullptr;
}

TEST_F(ExportForms, ProgressFormCountsAndCancelStops) {
    Open("select id from twenty");
    TZqExportToText w;
    Quiet(w);
    w.SetAnimatedStatus(true);
    w.SetFileName(QString::fromStdString(dir_.File("p.txt")));
    QString seen;
    bool barShown = false;
    w.OnProgress = [&](TZqECustomBaseComponent*, int done, int, bool&) {
        if (done != 5) return;
        TfrmZqEProcess* f = ProgressForm();
        ASSERT_NE(f, nullptr);
        seen = f->lblStatus->text();
        barShown = !f->ProgressBar->isHidden();
        f->btnCancel->click();
    };
    w.Execute();
    EXPECT_EQ(seen, "Exporting... (5/20)");
    EXPECT_TRUE(barShown);
    EXPECT_EQ(w.Status(), esCanceled);
    EXPECT_EQ(kvtest::ReadAll(dir_.File("p.txt")), "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n");
    EXPECT_EQ(ProgressForm(), nullptr);  // closed after the run
}

// Without a host following each record the form is updated a few times a second, not
// once per record; with one, at every record so that what it reads is exact.
TEST_F(ExportForms, ProgressFormUpdatesArePaced) {
    Open("select seq from seq_1_to_3000");
    int updates = 0;
    const auto update = ExportUi().UpdateProgress;
    ExportUi().UpdateProgress = [&](const QString& status, int position, int maximum) {
        ++updates;
        update(status, position, maximum);
    };
    TZqExportToText w;
    Quiet(w);
    w.SetAnimatedStatus(true);
    w.SetFileName(QString::fromStdString(dir_.File("paced.txt")));
    w.Execute();
    ASSERT_EQ(w.Status(), esDone);
    EXPECT_GE(updates, 2);  // the first record and the outcome
    EXPECT_LT(updates, 300);

    updates = 0;
    int followed = 0;
    w.OnProgress = [&](TZqECustomBaseComponent*, int, int, bool&) { ++followed; };
    w.Execute();
    ASSERT_EQ(w.Status(), esDone);
    EXPECT_EQ(followed, 3001);  // each record and the end
    EXPECT_EQ(updates, 3001);  // each record and the outcome
}

// Slow rows after a long run of fast ones reach the form (and its Cancel) within a few
// rows, however far the fast rows spread the clock's reads.
TEST(ProgressThrottle, SlowRowsAfterFastOnesAreSeenWithinAFewRows) {
    using Clock = std::chrono::steady_clock;
    TProgressThrottle throttle(std::chrono::milliseconds(1));
    for (int i = 0; i < 200000; ++i) throttle.Due();
    int rows = 0;
    bool due = false;
    while (!due && rows < 100) {
        // A row that takes longer than the interval: the clock moves on, no sleep.
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::milliseconds(2)) {
        }
        ++rows;
        due = throttle.Due();
    }
    EXPECT_TRUE(due);
    EXPECT_LE(rows, 8);
}

TEST_F(ExportForms, ClipboardWithoutDisplayFails) {
    Open("select * from items");
    TZqExportToClipboard c;
    Quiet(c);
    c.SetFileName(QString::fromStdString(dir_.File("clip")));
    c.Execute();
    EXPECT_EQ(c.Status(), esFailed);
    EXPECT_EQ(c.StatusText(), "Error of data export.: The clipboard is not available without a display");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_.File("clip"))));
}

// On an X display (run by the test below): the export adds to what another program put on
// the clipboard, and then serves the whole text to a reader.
TEST_F(ExportForms, DISABLED_ClipboardChild) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_EQ(kvtest::Run("printf 'earlier\\n' | xclip -i -selection clipboard >/dev/null 2>&1"), 0);
    // xclip takes the clipboard from its background process: wait until it owns it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clipboard->text() == "earlier\n"; }, 10000)) << clipboard->text().toStdString();
    const std::string userFile = dir_.File("clip");
    kvtest::WriteAll(userFile, "mine");
    Open("select * from items");
    TZqExportToClipboard c;
    Quiet(c);
    c.SetAddTitle(true);
    c.SetOptions(c.Options() | soMergeData);
    c.SetFileName(QString::fromStdString(userFile + ".TXT"));
    c.Execute();
    ASSERT_EQ(c.Status(), esDone) << c.StatusText().toStdString();
    EXPECT_EQ(c.FileName().toStdString(), userFile + ".TXT");

    // Our process owns the selection now, so it must serve xclip's request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clipboard->ownsClipboard(); }, 10000));
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", "clipboard"});
    QEventLoop loop;
    QObject::connect(&xclip, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(xclip.readAllStandardOutput().toStdString(),
              "earlier\nid\tname\tprice\r\n1\tabc\t2.5\r\n2\tx\t0.5\r\n");
    EXPECT_EQ(kvtest::ReadAll(userFile), "mine");
}

TEST_F(ExportForms, ClipboardOnXDisplay) {
    std::string out;
    EXPECT_EQ(kvtest::RunOnXDisplay("ExportForms.DISABLED_ClipboardChild", &out), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
