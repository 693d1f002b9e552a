// The main window's report commands, the report viewer and the designer, driven as a
// user would: templates in the database's report folder, archives saved and reopened,
// zoom and page navigation, search, and the designer's save and close rules.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "client/MySQLServer.h"
#include "model/AdmDatabase.h"
#include "model/AdmLists.h"
#include "model/ProgramSettings.h"
#include "shell/MainWindow.h"
#include "shell/ReportCommands.h"
#include "shell/ReportDesigner.h"
#include "shell/ReportPageView.h"
#include "shell/ReportViewWindow.h"
#include "tests/shell/ShellFixture.h"

using namespace shelltest;

namespace {

// Database dropped and recreated by every SetUp, so no test sees rows or reports left by another.
const std::string kDb = "kvt_shell_reports";

// Builds a template with one data view over all items in id order: a header 1000 high, a detail
// 440 high with id at left 0 and name at left 3000, and a footer with the page-number variable.
// With the 250 rows from SetUp, the tests expect 7 pages.
TReportTemplate ItemList(const QString& database) {
    TReportTemplate t;
    TReportDataView view;
    view.DatabaseName = database;
    view.SQL = QStringLiteral("select id, name from items order by id");
    t.DataViews.push_back(view);
    t.EnsureBand(TReportBandType::Header).Height = 1000;
    auto& detail = t.EnsureBand(TReportBandType::Detail);
    detail.Height = 440;
    // Each pair is a data field and its left position, giving one DBText item per column of the
    // detail band.
    for (auto [field, left] : {std::pair{"id", 0}, {"name", 3000}}) {
        TReportItem it;
        it.Kind = TReportItemKind::DBText;
        it.DataField = QString::fromLatin1(field);
        it.Left = left;
        detail.Items.push_back(it);
    }
    auto& footer = t.EnsureBand(TReportBandType::Footer);
    footer.Height = 800;
    TReportItem page;
    page.Kind = TReportItemKind::SystemVar;
    page.SystemVar = TReportSystemVar::PageNoDesc;
    footer.Items.push_back(page);
    return t;
}

class Reports : public ::testing::Test {
protected:
    // Gives the main window a connection opened on the fresh database, with the one template
    // listed and selected, so each test can call report commands directly.
    void SetUp() override {
        const kvtest::ServerAddress a = kvtest::MainServer();
        std::string rows;
        // Builds the VALUES list "(1,'item 1'),(2,'item 2'),…,(250,'item 250')"; the comma is
        // written only before rows after the first.
        for (int i = 1; i <= 250; ++i)
            rows += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ",'item " + std::to_string(i) + "')";
        kvtest::ClientSql(a, "drop database if exists " + kDb + "; create database " + kDb + "; use " + kDb +
                                 "; create table items (id int primary key, name varchar(40)); insert into items values " +
                                 rows + ";");
        // The cipher key and profile are set before the window is created; the test then expects
        // the profile as the first node of the connection tree.
        SetCipherKeyText("1A2B3C");
        SeedProfile("rep", "rep", a);
        w_ = std::make_unique<TfrmInterface>();
        w_->show();
        QTreeWidgetItem* node = w_->tvConns->topLevelItem(0);
        w_->tvConns->setCurrentItem(node);
        w_->OnOpenConnection();
        // The database node is found by its text among the opened connection's children, and
        // Return on it makes it the current database, which the report folder depends on.
        QTreeWidgetItem* dbNode = nullptr;
        for (int i = 0; i < node->childCount(); ++i)
            if (node->child(i)->text(0) == Q(kDb)) dbNode = node->child(i);
        ASSERT_NE(dbNode, nullptr);
        w_->tvConns->setCurrentItem(dbNode);
        QTest::keyClick(w_->tvConns, Qt::Key_Return);
        ASSERT_NE(w_->CurrentDatabase, nullptr);
        // The folder may not exist yet, so it is created before the template is written;
        // OnRefreshReport must then list exactly that one file.
        folder_ = w_->Reports->ReportFolder();
        QDir().mkpath(folder_);
        ItemList(Q(kDb)).SaveToFile(folder_ + QStringLiteral("/items.rtm"));
        w_->OnRefreshReport();
        ASSERT_EQ(w_->lvReports->topLevelItemCount(), 1);
        w_->lvReports->setCurrentItem(w_->lvReports->topLevelItem(0));
    }
    // Deletes every report viewer still among the top-level widgets, then the main window.
    void TearDown() override {
        for (QWidget* v : QApplication::topLevelWidgets())
            if (qobject_cast<TfrmReportView*>(v)) delete v;
        w_.reset();
    }
    // Returns the last viewer in top-level widget order, or null when none is open.
    TfrmReportView* LastViewer() {
        TfrmReportView* found = nullptr;
        for (QWidget* v : QApplication::topLevelWidgets())
            if (auto* r = qobject_cast<TfrmReportView*>(v)) found = r;
        return found;
    }
    // Collects the first-column text of each listed report; the list shows names without the .rtm
    // extension.
    QStringList ReportNames() {
        QStringList out;
        for (int i = 0; i < w_->lvReports->topLevelItemCount(); ++i) out << w_->lvReports->topLevelItem(i)->text(0);
        return out;
    }

    kvtest::TempXdg xdg_;
    // Collects message box texts; several tests clear it and check the last entry.
    Boxes boxes_;
    std::unique_ptr<TfrmInterface> w_;
    QString folder_;
};

TEST_F(Reports, OpenSaveAsArchiveAndReopen) {
    kvtest::TempDir dir;
    const QString raf = Q(dir.File("o.raf"));
    // Each new viewer's file chooser is replaced so that saving and opening use raf without a
    // dialog.
    w_->Reports->ViewerCreated = [&](TfrmReportView* v) { v->ChooseFile = [&](bool) { return raf; }; };

    QTest::keyClick(w_->lvReports, Qt::Key_Return);  // open the template
    QPointer<TfrmReportView> view = LastViewer();
    // When no viewer opened, the failure shows the last message box text, usually the reason.
    ASSERT_FALSE(view.isNull()) << (boxes_.texts.empty() ? "" : boxes_.texts.back());
    EXPECT_EQ(view->windowTitle(), QStringLiteral("[Report Viewer] items.rtm"));
    EXPECT_EQ(view->ppViewer1->PageCount(), 7);
    // Both the viewer's connection and the commands' connection are expected closed once the
    // report has run.
    EXPECT_FALSE(view->ThisDB->Connected());
    EXPECT_FALSE(w_->Reports->ThisDB->Connected());
    // The template has no search criteria, so the search button stays hidden; compare the search
    // test below.
    EXPECT_TRUE(view->JfSearch->isHidden());
    kvtest::SaveScreenshot(view, "report-viewer.png");
    delete view;

    // With no viewer open, saving an archive runs the report in a hidden viewer, writes raf and
    // frees that viewer.
    w_->Reports->OnSaveReportArchive();
    ASSERT_TRUE(QFileInfo::exists(raf));
    EXPECT_EQ(LastViewer(), nullptr);  // the hidden viewer is freed

    // Opening archives works whatever is selected in the tree.
    w_->tvConns->setCurrentItem(nullptr);
    w_->Reports->OnOpenReportArchive();
    view = LastViewer();
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(view->windowTitle(), QStringLiteral("[Report Viewer] o.raf"));
    EXPECT_EQ(view->edtPage->text(), QStringLiteral("1"));
    view->JfLast->click();
    EXPECT_EQ(view->edtPage->text(), QStringLiteral("7"));
    view->JfPrevious->click();
    EXPECT_EQ(view->edtPage->text(), QStringLiteral("6"));
    // A page entry that is not a number sets the viewer back to page 1.
    view->edtPage->setText(QStringLiteral("x"));
    QTest::keyClick(view->edtPage, Qt::Key_Return);
    EXPECT_EQ(view->edtPage->text(), QStringLiteral("1"));

    // Saving the archive shown copies it byte for byte; onto itself it changes nothing.
    const std::string bytes = kvtest::ReadAll(raf.toStdString());
    const QString copy = Q(dir.File("copy.raf"));
    view->ChooseFile = [&](bool) { return copy; };
    view->JfSaveClick();
    EXPECT_EQ(kvtest::ReadAll(copy.toStdString()), bytes);
    view->ChooseFile = [&](bool) { return raf; };
    // Saving onto the archive being shown must leave its bytes as they were.
    view->JfSaveClick();
    EXPECT_EQ(kvtest::ReadAll(raf.toStdString()), bytes);
}

TEST_F(Reports, ZoomStepsAndPageEdit) {
    auto* view = new TfrmReportView(w_.get());
    view->show();
    struct Step { int from; bool in; int to; };
    // Zoom in from 60 gives 75 and out gives 50; 100 in gives 125; 250 in and 10 out stay where
    // they are; 9 in gives 10. The percentage field follows each step.
    for (auto s : {Step{60, true, 75}, Step{60, false, 50}, Step{250, true, 250}, Step{10, false, 10},
                   Step{100, true, 125}, Step{9, true, 10}}) {
        view->ppViewer1->SetZoomPercentage(s.from);
        view->StepZoom(s.in);
        EXPECT_EQ(view->ppViewer1->ZoomPercentage(), s.to) << s.from << (s.in ? " in" : " out");
        EXPECT_EQ(view->edtPercentage->text(), QString::number(s.to));
    }
    // A zoom entry that is not a number falls back to 100.
    view->edtPercentage->setText(QStringLiteral("abc"));
    QTest::keyClick(view->edtPercentage, Qt::Key_Return);
    EXPECT_EQ(view->edtPercentage->text(), QStringLiteral("100"));

    // An empty viewer: navigation, printing and saving do nothing.
    int asked = 0;
    // Counts every request for a file; with no document loaded, none of the commands below may
    // ask.
    view->ChooseFile = [&](bool) { ++asked; return QString(); };
    view->JfNext->click();
    view->JfLast->click();
    view->JfSaveClick();
    view->JfPrintClick();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(view->ppViewer1->CurrentPage(), 0);

    // The page field's width follows its text while its right edge stays at 160: "1000" gives 32
    // wide, "12" gives 26 wide at x 134 (134 + 26 = 160). The Previous button always ends where
    // the field starts.
    view->edtPage->setText(QStringLiteral("1000"));
    EXPECT_EQ(view->edtPage->width(), 32);
    EXPECT_EQ(view->edtPage->x() + view->edtPage->width(), 160);
    EXPECT_EQ(view->JfPrevious->x() + view->JfPrevious->width(), view->edtPage->x());
    view->edtPage->setText(QStringLiteral("12"));
    EXPECT_EQ(view->edtPage->width(), 26);
    EXPECT_EQ(view->edtPage->x(), 134);
    EXPECT_EQ(view->JfFirst->x(), 94);
}

TEST_F(Reports, SearchRerunsWithTheValuesEntered) {
    TReportTemplate t = ItemList(Q(kDb));
    // One search criterion on name with the like operator and no value yet, which makes the search
    // button appear.
    t.DataViews[0].AutoSearch.push_back({QStringLiteral("name"), QStringLiteral("like"), QString(), false});
    t.SaveToFile(folder_ + QStringLiteral("/items.rtm"));
    w_->Reports->OnOpenReport();
    TfrmReportView* view = LastViewer();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->JfSearch->isHidden());
    EXPECT_EQ(view->ppViewer1->PageCount(), 7);
    // The viewer's own connection was closed after the run; the search opens it again.
    view->ThisDB->Close();
    // Stands in for the values dialog. With like, "_" matches exactly one character, so "item 1_"
    // keeps item 10 through item 19 and drops item 1 and item 100; those ten rows fit on one page.
    view->AskSearchValues = [](std::vector<TReportCriterion>& c) {
        c[0].Value = QStringLiteral("item 1_");
        return true;
    };
    view->JfSearchClick();
    ASSERT_EQ(view->ppViewer1->PageCount(), 1);
    QStringList texts;
    for (const auto& p : view->ppViewer1->Document().Pages[0].Items) texts << p.Text;
    EXPECT_TRUE(texts.contains(QStringLiteral("item 10")));
    EXPECT_TRUE(texts.contains(QStringLiteral("item 19")));
    EXPECT_FALSE(texts.contains(QStringLiteral("item 1")));
    EXPECT_FALSE(texts.contains(QStringLiteral("item 100")));
}

TEST_F(Reports, SaveAsOfANewReportStartsInTheReportFolderMadeWhenMissing) {
    // The folder is removed first, to show that Save As recreates it before the dialog opens
    // there.
    ASSERT_TRUE(QDir(folder_).removeRecursively());
    QString shownFolder;
    w_->Reports->RunDesigner = [&](TReportDesigner* d) {
        d->show();
        // The file dialog blocks: it is read and cancelled from a timer.
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
                    shownFolder = dialog->directory().absolutePath();
                    dialog->reject();
                }
        });
        d->actSaveAs->trigger();
        d->close();
    };
    w_->Reports->OnNewReport();
    EXPECT_EQ(shownFolder, QFileInfo(folder_).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(folder_).isDir());
}

TEST_F(Reports, DesignerSavesIntoTheReportFolderOrWhereChosen) {
    kvtest::TempDir elsewhere;
    QString chosen;
    // Answer returned when the chosen file lies outside the report folder; each section below sets
    // its own value before saving.
    int outsideAnswer = 2;
    w_->Reports->AskSaveOutsideFolder = [&](const QString& text) {
        EXPECT_EQ(text, TReportCommands::kSaveOutsideFolderText);
        return outsideAnswer;
    };
    std::function<void(TReportDesigner*)> act;
    // Runs the current act on the designer and closes it afterwards if act left it open, so
    // OnNewReport returns.
    w_->Reports->RunDesigner = [&](TReportDesigner* d) {
        d->ChooseFile = [&](bool) { return chosen; };
        d->show();
        act(d);
        if (d->isVisible()) d->close();
    };

    // A new report saved into the report folder is listed at once.
    act = [&](TReportDesigner* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Report: [New]"));
        d->AddItem(TReportItemKind::Label);
        chosen = folder_ + QStringLiteral("/sales.rtm");
        EXPECT_TRUE(d->FileSaveAs());
        // Once saved, the title shows the file's base name in place of [New].
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Report: sales"));
    };
    w_->Reports->OnNewReport();
    EXPECT_TRUE(QFileInfo::exists(folder_ + QStringLiteral("/sales.rtm")));
    EXPECT_EQ(ReportNames(), (QStringList{QStringLiteral("items"), QStringLiteral("sales")}));
    // Saving from the designer leaves the commands' connection closed.
    EXPECT_FALSE(w_->Reports->ThisDB->Connected());

    // Elsewhere with OK: written there, not listed.
    outsideAnswer = 3;
    act = [&](TReportDesigner* d) {
        chosen = Q(elsewhere.File("other.rtm"));
        EXPECT_TRUE(d->FileSaveAs());
    };
    w_->Reports->OnNewReport();
    EXPECT_TRUE(QFileInfo::exists(Q(elsewhere.File("other.rtm"))));
    EXPECT_EQ(ReportNames().size(), 2);

    // Elsewhere with Yes onto a name the report folder has: the message, nothing written.
    outsideAnswer = 1;
    // The file's contents before the refused save, to prove afterwards that nothing was written.
    const std::string before = kvtest::ReadAll((folder_ + QStringLiteral("/sales.rtm")).toStdString());
    act = [&](TReportDesigner* d) {
        chosen = Q(elsewhere.File("sales.rtm"));
        EXPECT_FALSE(d->FileSaveAs());
        // A refused save leaves the new report without a file name.
        EXPECT_TRUE(d->TemplateFileName.isEmpty());
    };
    boxes_.texts.clear();
    w_->Reports->OnNewReport();
    ASSERT_FALSE(boxes_.texts.empty());
    EXPECT_EQ(Q(boxes_.texts.back()),
              QStringLiteral("The file %1 already exists.  Please select another file name.").arg(folder_ + QStringLiteral("/sales.rtm")));
    EXPECT_FALSE(QFileInfo::exists(Q(elsewhere.File("sales.rtm"))));
    EXPECT_EQ(kvtest::ReadAll((folder_ + QStringLiteral("/sales.rtm")).toStdString()), before);

    // Elsewhere with Yes onto a new name: saved into the report folder and listed.
    act = [&](TReportDesigner* d) {
        chosen = Q(elsewhere.File("weekly.rtm"));
        EXPECT_TRUE(d->FileSaveAs());
        // The chosen folder is replaced by the report folder while the chosen file name is kept.
        EXPECT_EQ(d->TemplateFileName, folder_ + QStringLiteral("/weekly.rtm"));
    };
    w_->Reports->OnNewReport();
    EXPECT_TRUE(ReportNames().contains(QStringLiteral("weekly")));
    EXPECT_FALSE(QFileInfo::exists(Q(elsewhere.File("weekly.rtm"))));
}

TEST_F(Reports, DesignerCloseAsksAndClosesOnlyWhenSaved) {
    w_->lvReports->setCurrentItem(w_->lvReports->topLevelItem(0));
    const QString file = folder_ + QStringLiteral("/items.rtm");
    const std::string before = kvtest::ReadAll(file.toStdString());
    int answer = TsDialogs::mrNo;
    // Records each message text and gives the answer the current step has set.
    ScopedMsgBoxResponder respond([&](TMsgBoxRequest& r) {
        boxes_.texts.push_back(r.Text.toStdString());
        return answer;
    });
    bool closedFirstTime = false;
    w_->Reports->RunDesigner = [&](TReportDesigner* d) {
        d->show();
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Report: items"));
        ASSERT_EQ(d->Report.DataViews.size(), 1u);
        // The designer loads the template's single data view and shows its SQL.
        EXPECT_EQ(d->memSQL->toPlainText(), QStringLiteral("select id, name from items order by id"));
        d->AddItem(TReportItemKind::Label);
        // No: closes without saving and without asking again.
        answer = TsDialogs::mrNo;
        boxes_.texts.clear();
        // close() returns true only when the designer actually closed.
        closedFirstTime = d->close();
        EXPECT_EQ(boxes_.texts, std::vector<std::string>{"Do you want to save the report?"});
    };
    w_->Reports->OnDesignReport();
    EXPECT_TRUE(closedFirstTime);
    EXPECT_EQ(kvtest::ReadAll(file.toStdString()), before);

    // Yes with a save that cannot be written keeps the designer open; then Yes saves.
    w_->Reports->RunDesigner = [&](TReportDesigner* d) {
        d->show();
        d->AddItem(TReportItemKind::Label);
        answer = 1;
        QFile::remove(file);
        // A folder at the file's path makes writing fail, so the first close is refused; once the
        // folder is removed, the second close saves.
        QDir().mkpath(file);  // a folder in the file's place
        EXPECT_FALSE(d->close());
        EXPECT_TRUE(d->isVisible());
        QDir().rmdir(file);
        EXPECT_TRUE(d->close());
    };
    w_->Reports->OnDesignReport();
    TReportTemplate saved;
    saved.LoadFromFile(file);
    // Three detail items: the two DBText columns and the label from this session; the label from
    // the first session was discarded by No.
    EXPECT_EQ(saved.Band(TReportBandType::Detail)->Items.size(), 3u);

    // A missing template file.
    QFile::remove(file);
    boxes_.texts.clear();
    // Designing and opening a report whose file is gone each show the same missing-file message.
    w_->Reports->OnDesignReport();
    w_->Reports->OnOpenReport();
    EXPECT_EQ(boxes_.texts, (std::vector<std::string>{"Could not find report file " + file.toStdString(),
                                                      "Could not find report file " + file.toStdString()}));
}

TEST_F(Reports, DesignerPreviewAndScreenshot) {
    w_->Reports->RunDesigner = [&](TReportDesigner* d) {
        d->resize(900, 600);
        d->show();
        d->SelectNode(1, 0);
        kvtest::SaveScreenshot(d, "report-designer.png");
        d->Pages->setCurrentWidget(d->Preview);
        // The preview runs the report through the commands' connection on the test database and
        // gets the same 7 pages as the viewer.
        EXPECT_EQ(d->Preview->PageCount(), 7);
        EXPECT_EQ(w_->Reports->ThisDB->DatabaseName(), kDb);
        kvtest::SaveScreenshot(d, "report-designer-preview.png");
        d->close();
    };
    w_->Reports->OnDesignReport();
}

}  // namespace
