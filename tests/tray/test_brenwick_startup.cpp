// Start-up of Brenwick (title, hidden window, no window shown, the program keeps
// running without one) and its own message box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "tests/support/TestServer.h"
#include "platform/Registry.h"
#include "tray/BrenwickStartup.h"
#include "tray/ExitDialog.h"
#include "tray/RegProfiles.h"
#include "tray/HiddenAppWindow.h"
#include "tray/TrayMessageBox.h"

using namespace brenwick;

namespace {

// InitializeApplication sets the display title, keeps the program alive when its last window
// closes and makes a hidden 50 by 50 window; a second call giving the same pointer shows it is
// made once, and destroying it clears the flag.
TEST(Startup, TitledHiddenAndAliveWithoutWindows) {
    InitializeApplication();
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "MySQL Brenwick");
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    ASSERT_TRUE(IsHiddenAppWindowCreated());
    QWidget* hidden = GetHiddenAppWindow();
    EXPECT_EQ(GetHiddenAppWindow(), hidden);  // created once
    EXPECT_EQ(hidden->size(), QSize(50, 50));
    // Every top-level widget, the hidden one included, must stay invisible.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    DestroyHiddenAppWindow();
    EXPECT_FALSE(IsHiddenAppWindowCreated());
}

// Runs the built program as a child: still alive after 1.5 seconds means it did not quit for want
// of a window, and terminate must end it within five seconds.
TEST(Startup, ProgramRunsUntilTerminated) {
    // Settings in a folder of the test's own, with a server folder, so that the
    // program neither searches the disk nor touches the user's settings.
    kvtest::TempXdg xdg;
    kvtest::TempDir dir;
    // The settings go to a registry folder inside the test's XDG home; the override is cleared
    // afterwards so later tests get the default again.
    TRegistry::SetRegistryDir(QString::fromStdString(xdg.ConfigHome() + "/registry"));
    {
        // Scoped so the profiles object is gone before the registry folder is reset and the
        // program starts.
        TRegProfiles rp;
        rp.SetProgramName(QStringLiteral("brenwick"));
        rp.WriteString(QStringLiteral("Options"), QStringLiteral("BaseDir"), QString::fromStdString(dir.Path()));
        rp.WriteString(QStringLiteral("Options"), QStringLiteral("OptionFile"), QString::fromStdString(dir.File("my.cnf")));
    }
    TRegistry::SetRegistryDir({});
    // QProcess passes the parent's environment to the child by default; the variable is unset
    // afterwards so later tests in this process do not see it.
    setenv("BRENWICK_MODE", "process", 1);
    const QString exe = QStringLiteral(KV_BINARY_DIR "/app/brenwick/brenwick");
    QProcess p;
    p.start(exe, {});
    ASSERT_TRUE(p.waitForStarted(5000)) << "build the brenwick target first";
    // waitForFinished returning false means the program still runs; if it has exited, its stderr
    // shows why.
    EXPECT_FALSE(p.waitForFinished(1500)) << p.readAllStandardError().toStdString();
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(5000));
    unsetenv("BRENWICK_MODE");
}

// Restores the message-box settings tests change: Auto interaction, Cancel as the fixed answer and
// no responder, so no test's choice reaches the next.
struct Box : ::testing::Test {
    ~Box() override {
        SetInteraction(TInteraction::Auto);
        SetNonInteractiveAnswer(mrCancel);
        SetMsgboxResponder({});
    }
};

// Under the offscreen platform boxes are not shown: each text goes to stderr after "Brenwick: ",
// and ConfirmBox gives false with the default mrCancel and true once the fixed answer is mrOk.
TEST_F(Box, NonInteractiveWritesToStderrAndGivesFixedAnswers) {
    ASSERT_TRUE(IsNonInteractive());  // offscreen
    testing::internal::CaptureStderr();
    ShowMessageBox("Service MySQL installed successefully");
    const bool confirmed = ConfirmBox("Install the MySQL Server Service?");
    SetNonInteractiveAnswer(mrOk);
    const bool confirmedNow = ConfirmBox("Remove the MySQL Server Service?");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(confirmed);  // nobody said OK
    EXPECT_TRUE(confirmedNow);
    EXPECT_EQ(err, "Brenwick: Service MySQL installed successefully\n"
                   "Brenwick: Install the MySQL Server Service?\n"
                   "Brenwick: Remove the MySQL Server Service?\n");
}

// A responder stands in for the box: it receives each request's kind and text, and its result
// decides ConfirmBox, here OK for confirmations only.
TEST_F(Box, ResponderSeesKindAndText) {
    std::vector<TMsgboxRequest> seen;
    SetMsgboxResponder([&](const TMsgboxRequest& r) {
        seen.push_back(r);
        return r.Kind == TMsgboxKind::Confirm ? mrOk : mrCancel;
    });
    // Text with characters outside ASCII must reach the responder as the same Unicode characters.
    ShowMessageBox("Grüße");
    EXPECT_TRUE(ConfirmBox("Stop?"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Kind, TMsgboxKind::Message);
    EXPECT_EQ(seen[0].Text, QString::fromUtf8("Grüße"));
    EXPECT_EQ(seen[1].Kind, TMsgboxKind::Confirm);
}

// Prepare picks the buttons by kind: a message shows only the first, a confirmation the first two,
// and header and edit field stay hidden in both.
TEST_F(Box, FormShowsOnlyItsButtons) {
    TFormMsgbox box;
    EXPECT_EQ(box.windowTitle(), "Message box");
    box.Prepare(TMsgboxKind::Message, "one");
    EXPECT_TRUE(box.Header()->isHidden());
    EXPECT_TRUE(box.Edit()->isHidden());
    EXPECT_EQ(box.TextLabel()->text(), "one");
    for (int i = 0; i < TFormMsgbox::ButtonCount; ++i) EXPECT_EQ(box.Button(i)->isHidden(), i != 0) << i;
    box.Prepare(TMsgboxKind::Confirm, "two");
    for (int i = 0; i < TFormMsgbox::ButtonCount; ++i) EXPECT_EQ(box.Button(i)->isHidden(), i > 1) << i;
}

// The window manager shows the title with the program's name after it; a box
// narrower than that gets its title cut ("Messa… nwick").
TEST_F(Box, BoxesAreAsWideAsTheirTitle) {
    // Set so the title measured below ends with the same program name the window manager appends.
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(ApplicationTitle));
    TFormMsgbox box;
    box.Prepare(TMsgboxKind::Message, "OK");
    TExitDialog exit;
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The bound is measured with the application font in bold.
    const QFontMetrics fm(bold);
    for (QWidget* w : {static_cast<QWidget*>(&box), static_cast<QWidget*>(&exit)}) {
        w->adjustSize();
        // Built as the window title, an em dash between blanks, then ApplicationTitle, for example
        // "Message box — " followed by that title.
        const QString title = w->windowTitle() + QString::fromUtf8(" \u2014 ") + QString::fromLatin1(ApplicationTitle);
        EXPECT_GT(w->width(), fm.horizontalAdvance(title)) << title.toStdString();
        // minimumSizeHint is checked too, so a layout that lets the box shrink cannot cut the
        // title either.
        EXPECT_GT(w->minimumSizeHint().width(), fm.horizontalAdvance(title)) << title.toStdString();
    }
}

// A failure box quoting a long journal stays within the screen, its OK button in
// view, and opens on the quote's last lines with a scroll bar for the rest; a short
// text shows whole, without one.
TEST_F(Box, LongTextScrollsAndOpensOnItsLastLines) {
    // Two hundred journal lines, far taller than a screen, force the text area to scroll.
    QString text = QStringLiteral("The MySQL Server service ended while starting (exit code 1).\n\njournalctl:");
    for (int i = 1; i <= 200; ++i) text += QStringLiteral("\nline %1 of the journal").arg(i);
    TFormMsgbox box;
    box.Prepare(TMsgboxKind::Message, text);
    box.adjustSize();
    box.show();
    // Geometry is final only once the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const QRect screen = box.screen()->availableGeometry();
    EXPECT_LE(box.frameGeometry().height(), screen.height());
    EXPECT_LE(box.OkButton()->geometry().bottom(), box.height());
    QScrollBar* bar = box.TextArea()->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    // The bar at its maximum means the box opened scrolled to the end of the text.
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(bar->maximum(), 0);
    // The label's bottom, its last line, lies at the bottom of the visible part.
    const QWidget* view = box.TextArea()->viewport();
    const QPoint labelBottom = box.TextLabel()->mapTo(view, QPoint(0, box.TextLabel()->height()));
    // One pixel of slack allows for rounding at the viewport's edge.
    EXPECT_LE(labelBottom.y(), view->height() + 1);
    box.hide();

    TFormMsgbox small;
    small.Prepare(TMsgboxKind::Message, QStringLiteral("The server is not stopped."));
    small.adjustSize();
    small.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&small));
    EXPECT_FALSE(small.TextArea()->verticalScrollBar()->isVisible());
    // The viewport is at least as tall as the label asks for, so the short text is not clipped.
    EXPECT_GE(small.TextArea()->viewport()->height(), small.TextLabel()->sizeHint().height());
}

// With Interactive a real modal box opens; a timer queued before ConfirmBox blocks fires inside
// the box's event loop, finds it as the active modal widget and answers by click or key.
TEST_F(Box, InteractiveConfirmIsTrueOnlyForOk) {
    SetInteraction(TInteraction::Interactive);
    struct Case { const char* how; bool expected; };
    for (const Case& c : {Case{"ok", true}, Case{"cancel", false}, Case{"escape", false}, Case{"enter", true}}) {
        const std::string how = c.how;
        QTimer::singleShot(50, [how] {
            auto* box = qobject_cast<TFormMsgbox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            if (how == "ok") box->OkButton()->click();
            else if (how == "cancel") box->CancelButton()->click();
            else if (how == "enter") QTest::keyClick(box, Qt::Key_Return);  // the default button: OK
            else QTest::keyClick(box, Qt::Key_Escape);
        });
        // OK and Enter give true; Cancel and Escape give false.
        EXPECT_EQ(ConfirmBox("Are you sure?"), c.expected) << c.how;
    }
}

}  // namespace
