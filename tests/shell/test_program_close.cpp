// The program's close with work open in a modal window, played on a display with a window
// manager in the program's own event loop: the report designer with a new band, the user
// manager with a privilege ticked (its flush question) and the import wizard part way. The
// main window's close (its title bar's button) asks the window's own question; Cancel there
// keeps the main window, the window and its work, and the program runs on; Yes saves once
// and the program ends.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "import/gui/ImportWizard.h"
#include "model/AdmDatabase.h"
#include "model/AdmLists.h"
#include "report/ReportTemplate.h"
#include "shell/MainWindow.h"
#include "shell/ReportCommands.h"
#include "shell/ReportDesigner.h"
#include "shell/TableImportWizard.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/DisplayWindows.h"
#include "widgets/DBValueCheckBox.h"
#include "windows/QueryWindow.h"
#include "windows/SqlEditor.h"
#include "windows/UserManagerWindow.h"

using namespace shelltest;
using kvtest::TDisplayScript;
using kvtest::TitleBarClose;
using kvtest::Viewable;
using kvtest::XClick;

namespace {

const std::string kDb = "kvt_program_close";

template <class T>
T* Shown() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* w = qobject_cast<T*>(top); w && w->isVisible()) return w;
    return nullptr;
}

TFormMsgbox* BoxWith(const QString& part) {
    TFormMsgbox* box = kvtest::ActiveMessageBox();
    return box && box->LabelW->text().contains(part) ? box : nullptr;
}

// One window of the table: how the user opens it and leaves work in it, its question and
// what its Yes keeps.
struct TWindowCase {
    const char* name;
    std::function<void(TfrmInterface&)> open;  // the main window's command (it returns when the window closes)
    std::function<QWidget*()> window;
    std::function<bool(QWidget*)> work;        // leaves unsaved work by clicks; true once it is there
    std::function<bool(QWidget*)> workKept;
    QString question;
    bool yesNoCancel;                          // else OK and Cancel
    bool noAtLast = false;                     // the last answer No (nothing to save by then)
};

class ProgramClose : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<kvtest::TempDir>();
        server_ = std::make_unique<kvtest::ExtraServer>(dir_->File("srv"), "--general-log=1 --log-output=TABLE");
        kvtest::ClientSql(server_->Address(), "create database " + kDb + "; create table " + kDb +
                                                  ".items (id int primary key, name varchar(40));"
                                                  "insert into " + kDb + ".items values (1, 'one');"
                                                  "create user kvpc@localhost;");
    }
    static void TearDownTestSuite() {
        server_.reset();
        dir_.reset();
    }
    std::string Sql(const std::string& sql) { return kvtest::ClientSql(server_->Address(), sql); }
    std::string Now() { return QString::fromStdString(Sql("select now(6)")).trimmed().toStdString(); }
    int Logged(const std::string& since, const std::string& condition) {
        return std::stoi(Sql("select count(*) from mysql.general_log where command_type = 'Query' and event_time >= '" +
                             since + "' and " + condition));
    }

    // The main window as the program shows it, on the test database.
    std::unique_ptr<TfrmInterface> Open() {
        SetCipherKeyText("1A2B3C");
        SeedProfile("pc", "pc", server_->Address());
        auto w = std::make_unique<TfrmInterface>();
        w->setGeometry(40, 40, 900, 600);
        w->show();
        QTreeWidgetItem* node = w->tvConns->topLevelItem(0);
        w->tvConns->setCurrentItem(node);
        w->OnOpenConnection();
        for (int i = 0; i < node->childCount(); ++i)
            if (node->child(i)->text(0) == Q(kDb)) w->tvConns->setCurrentItem(node->child(i));
        QTest::keyClick(w->tvConns, Qt::Key_Return);
        return w;
    }

    kvtest::TempXdg xdg_;
    static std::unique_ptr<kvtest::TempDir> dir_;
    static std::unique_ptr<kvtest::ExtraServer> server_;
};

std::unique_ptr<kvtest::TempDir> ProgramClose::dir_;
std::unique_ptr<kvtest::ExtraServer> ProgramClose::server_;

}  // namespace

TEST(ProgramCloseOnADisplay, EveryWindowAsksBeforeTheProgramEnds) {
    std::string out;
    const int status =
        kvtest::RunWithWindowManager("KV_PROGRAM_CLOSE_CHILD", "ProgramClose.DISABLED_*OnTheDisplay", &out, "1280x1024x24");
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
}

TEST_F(ProgramClose, DISABLED_TheMainWindowsCloseAsksTheModalWindowsOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_PROGRAM_CLOSE_CHILD"), nullptr) << "runs in the child of EveryWindowAsksBefore...";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    InstallTableImportWizard();

    const auto addBand = [](QWidget* w) {
        auto* d = static_cast<TReportDesigner*>(w);
        if (d->Modified()) return true;
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Add Band") && b->isVisible()) XClick(b);
        return false;
    };
    // One click each, the node first: a second click on the box before its GRANT has been
    // answered would take the privilege back.
    const auto tickProcess = [clicked = std::make_shared<int>(0)](QWidget* w) {
        auto* um = static_cast<TfrmSecurityMain*>(w);
        if (*clicked == 2) return !um->PrivilegesFlushed;
        for (int i = 0; i < um->tvSec->topLevelItemCount(); ++i) {
            QTreeWidgetItem* node = um->tvSec->topLevelItem(i);
            if (node->text(0) != QStringLiteral("kvpc@localhost")) continue;
            if (*clicked == 0) {
                XClick(um->tvSec->viewport()->mapToGlobal(um->tvSec->visualItemRect(node).center()));
                *clicked = 1;
            } else if (auto* process = um->panGlobalPriv->findChild<TDBCheckBox*>(QStringLiteral("Process_priv"));
                       um->tvSec->currentItem() == node && process && process->isVisible()) {
                XClick(process);
                *clicked = 2;
            }
        }
        return false;
    };
    const auto nextStep = [](QWidget* w) {
        auto* wizard = static_cast<TfrmZqIWizard*>(w);
        if (wizard->CurrentStep() > 0) return true;
        XClick(wizard->btnNext);
        return false;
    };
    const TWindowCase cases[] = {
        {"report designer",
         [](TfrmInterface& m) {
             m.JfbReportClick();
             m.lvReports->setCurrentItem(m.lvReports->topLevelItem(0));
             m.Reports->OnDesignReport();
         },
         [] { return static_cast<QWidget*>(Shown<TReportDesigner>()); }, addBand,
         [](QWidget* w) { return static_cast<TReportDesigner*>(w)->Modified(); },
         QStringLiteral("Do you want to save the report?"), true},
        {"user manager", [](TfrmInterface& m) { ManageUsers(m.CurrentServer); },
         [] { return static_cast<QWidget*>(Shown<TfrmSecurityMain>()); }, tickProcess,
         [](QWidget* w) { return !static_cast<TfrmSecurityMain*>(w)->PrivilegesFlushed; },
         QStringLiteral("Do you want to flush the privileges now?"), true},
        {"import wizard",
         [](TfrmInterface& m) {
             m.lvTables->setCurrentItem(m.lvTables->topLevelItem(0));
             m.OnImportWizard();
         },
         [] { return static_cast<QWidget*>(Shown<TfrmZqIWizard>()); }, nextStep,
         [](QWidget* w) { return static_cast<TfrmZqIWizard*>(w)->CurrentStep() == 1; },
         TfrmZqIWizard::kAbortQuestion, false},
        // A document window, not modal: the main window's close asks it as it closes the
        // connections' windows.
        {"query window", [](TfrmInterface& m) { m.OnNewQuery(); },
         [] { return static_cast<QWidget*>(Shown<TfrmSQLDesign>()); },
         [](QWidget* w) {
             auto* q = static_cast<TfrmSQLDesign*>(w);
             if (!q->memo->isModified()) QTest::keyClicks(q->memo, QStringLiteral("select * from items"));
             return q->memo->isModified();
         },
         [](QWidget* w) { return static_cast<TfrmSQLDesign*>(w)->memo->isModified(); },
         QStringLiteral("Do you want to save your changes to the query New Query?"), true, true},
    };

    for (const TWindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TfrmInterface> main = Open();
        ASSERT_NE(main->CurrentDatabase, nullptr);
        // A report of one band in the database's report folder.
        const QString folder = main->Reports->ReportFolder();
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/items.rtm");
        TReportTemplate t;
        t.EnsureBand(TReportBandType::Detail).Height = 440;
        t.SaveToFile(file);
        main->OnRefreshReport();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
        ASSERT_TRUE(kvtest::Framed(main.get()));

        QPointer<QWidget> window;
        int questions = 0;
        const std::string start = Now();
        const auto question = [&] { return BoxWith(c.question); };
        const auto answer = [&](bool yes) {
            TFormMsgbox* box = question();
            ++questions;
            QPushButton* button = c.yesNoCancel ? (c.noAtLast ? box->bNo : box->bOK3) : box->bOK;
            XClick(yes ? button : (c.yesNoCancel ? box->bCancel2 : box->bCancel));
        };
        // Everything stays after a Cancel: the main window, the window with its work, the
        // program's loop.
        const auto allThere = [&](const char* when) {
            EXPECT_TRUE(Viewable(main.get())) << when;
            EXPECT_TRUE(window && Viewable(window)) << when;
            EXPECT_TRUE(window && c.workKept(window)) << when;
        };
        TDisplayScript script;
        script.Add("the window opens", [] { return true; },
                   [&] { QMetaObject::invokeMethod(main.get(), [&] { c.open(*main); }, Qt::QueuedConnection); });
        script.Add("the window shows", [&] { return (window = c.window()) && Viewable(window) && kvtest::Framed(window); },
                   [&] { window->move(60, 240); }, {});
        script.Add("work is left in it", [&] { return c.work(window); }, [] {}, {}, 500);
        // The window's close asks; the main window's close meanwhile is decided by its answer.
        script.Add("the window's close", [] { return true; }, [&] { XClick(TitleBarClose(window)); }, {}, 300);
        script.Add("its question", [&] { return question(); }, [&] { XClick(TitleBarClose(main.get())); }, c.question,
                   400);
        script.Add("Cancel", [&] { return question(); }, [&] { answer(false); }, c.question, 800);
        script.Add("all stays after Cancel", [] { return true; },
                   [&] {
                       allThere("question, main window's close, Cancel");
                       kvtest::ScreenshotOfTheDisplay(QStringLiteral("program-close-cancelled-%1.png")
                                                          .arg(QString::fromLatin1(c.name).replace(' ', '-')));
                   },
                   {}, 1500);
        // With no question showing, the main window's close asks the window first.
        script.Add("the main window's close", [] { return true; }, [&] { XClick(TitleBarClose(main.get())); });
        script.Add("Cancel to the question it asked", [&] { return question(); }, [&] { answer(false); }, c.question,
                   400);
        script.Add("all stays again", [] { return true; }, [&] { allThere("main window's close, Cancel"); }, {}, 1500);
        // Yes (OK to abandon the wizard) saves once, and the held close ends the program.
        script.Add("the window's close again", [] { return true; },
                   [&] { XClick(TitleBarClose(window)); });
        script.Add("its question again", [&] { return question(); }, [&] { XClick(TitleBarClose(main.get())); },
                   c.question, 400);
        script.Add("Yes", [&] { return question(); },
                   [&] { answer(true); },
                   c.question, 800);
        script.Add("the program ends", [] { return false; }, [] {});
        script.Start();
        const int code = QApplication::exec();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(script.Done(), script.Count() - 1) << "the program ended before its last step";
        EXPECT_FALSE(main->isVisible());
        EXPECT_EQ(questions, 3);
        if (std::string(c.name) == "report designer") {
            TReportTemplate saved;
            saved.LoadFromFile(file);
            EXPECT_EQ(saved.Bands.size(), 2u) << "the new band saved";
        } else if (std::string(c.name) == "user manager") {
            EXPECT_EQ(Logged(start, "argument like 'flush privileges%'"), 1) << "flushed once, at Yes";
            EXPECT_NE(Sql("show grants for kvpc@localhost").find("PROCESS"), std::string::npos);
            Sql("revoke process on *.* from kvpc@localhost");
        }
        main.reset();
        QTest::qWait(200);
    }
}
