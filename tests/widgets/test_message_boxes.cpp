// Message and input boxes: decoding of server text, the real form under the offscreen
// platform (forced interactive), worker-thread calls and the non-interactive mode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/UserPrompts.h"
#include "widgets/MessageBoxForm.h"
#include "platform/Exception.h"
#include "tests/support/DisplayWindows.h"
#include "tests/support/TestServer.h"

namespace {

const std::string kCyrillic1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет" in windows-1251
const QString kPrivet = QString::fromUtf8("Привет");

// Restores the global dialog state after each test.
class DialogsTest : public ::testing::Test {
protected:
    // Each test may switch the mode, install a responder or set a code-page hook. Without this
    // reset, a later test would inherit them, for example the non-interactive mode or a stale
    // responder.
    void TearDown() override {
        SetDialogMode(TDialogMode::Auto);
        SetMsgBoxResponder(nullptr);
        SetCurrentCodePageHook(nullptr);
    }
};

// Sends fd 2 into a file for the life of the object.
class StderrCapture {
public:
    // stderr is flushed first so buffered text goes to the old target. fd 2 is then saved with dup
    // and pointed at the file. The FILE can be closed at once because fd 2 holds its own
    // duplicate.
    StderrCapture() : file_(dir_.File("stderr.txt")) {
        std::fflush(stderr);
        saved_ = dup(2);
        FILE* f = std::fopen(file_.c_str(), "w");
        dup2(fileno(f), 2);
        std::fclose(f);
    }
    ~StderrCapture() { Restore(); }
    // Restores fd 2 before reading so all output is flushed to the file. A second call simply
    // reads the same file again.
    std::string Text() {
        Restore();
        std::ifstream in(file_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
private:
    // Runs once: saved_ is set to -1 afterwards, so both Text and the destructor can call it.
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    // Declared before file_ because file_'s initializer asks dir_ for the path.
    kvtest::TempDir dir_;
    std::string file_;
    int saved_ = -1;
};

// Runs fn on the next message form that appears (polling, since exec() blocks the caller).
void OnNextBox(std::function<void(TFormMsgbox*)> fn) {
    // The call that shows the box blocks in its own event loop, so the timer is started beforehand
    // and fires inside that loop every 5 ms. The timer is on the heap and the lambda holds copies
    // of fn and the start time, so they outlive the caller's frame. The timer stops at the first
    // visible form, or after 10 s with a test failure, and is deleted later either way.
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, fn, started] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TFormMsgbox*>(w);
            if (form && form->isVisible()) {
                timer->stop();
                timer->deleteLater();
                fn(form);
                return;
            }
        }
        if (started->elapsed() > 10000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no message box appeared";
        }
    });
    timer->start(5);
}

// Lists visible buttons in the fixed order bOK, bCancel, bOK2, bOK3, bNo, bCancel2; the expected
// lists follow that order.
std::vector<QString> VisibleAnswerButtons(TFormMsgbox* f) {
    std::vector<QString> names;
    for (QPushButton* b : {f->bOK, f->bCancel, f->bOK2, f->bOK3, f->bNo, f->bCancel2})
        if (b->isVisible()) names.push_back(b->objectName());
    return names;
}

}  // namespace

// With code page -1 or 0 the hook supplies the current connection's page. An explicit page wins
// over the hook. With no usable page, the text is taken as UTF-8 or, failing that, widened byte by
// byte. Page 65001 decodes the UTF-8 bytes even while the hook reports 1251. An unknown page or a
// throwing hook falls back, and with ASCII input "plain" comes back unchanged.
TEST_F(DialogsTest, DecodeServerTextFollowsCodePageAndCurrentConnection) {
    const std::string utf8Privet = kPrivet.toStdString();
    struct Case {
        const char* what;
        std::string bytes;
        int codePage;
        std::function<int()> hook;  // the current connection's code page
        QString expected;
    };
    const std::vector<Case> cases = {
        {"explicit 1251", kCyrillic1251, 1251, nullptr, kPrivet},
        {"-1 without connection: own form (UTF-8)", utf8Privet, -1, nullptr, kPrivet},
        {"-1 without connection: ASCII unchanged", "Access denied", -1, nullptr,
         QStringLiteral("Access denied")},
        // Not UTF-8 and nothing to convert with: every byte kept, widened one to one.
        {"-1 without connection: bytes widened", kCyrillic1251, -1, nullptr,
         QString::fromLatin1(kCyrillic1251.c_str())},
        {"-1 takes the current connection's 1251", kCyrillic1251, -1, [] { return 1251; }, kPrivet},
        {"0 takes the current connection's 1251", kCyrillic1251, 0, [] { return 1251; }, kPrivet},
        {"current connection with code page 0", utf8Privet, -1, [] { return 0; }, kPrivet},
        {"65001 whatever the selection", utf8Privet, 65001, [] { return 1251; }, kPrivet},
        {"explicit page beats the selection", kCyrillic1251, 1251, [] { return 65001; }, kPrivet},
        {"unknown page falls back, never fails", "plain", 98765, nullptr, QStringLiteral("plain")},
        {"failing hook falls back", "plain", -1, []() -> int { throw EConvertError("gone"); },
         QStringLiteral("plain")},
    };
    for (const Case& c : cases) {
        // Set on every case, including to nullptr, so one case's hook never carries into the next.
        SetCurrentCodePageHook(c.hook);
        EXPECT_EQ(DecodeServerText(c.bytes, c.codePage), c.expected) << c.what;
    }
}

// In non-interactive mode each box writes its text, with a fixed prefix, to stderr and returns a
// fixed answer: Confirm gives false, the others 2. Input boxes print "header: prompt" and leave
// the value untouched. The hook makes the -1 server message decode as 1251. "\n\r" comes out as a
// single line break.
TEST_F(DialogsTest, NonInteractiveBoxesPrintAndGiveFixedAnswers) {
    SetDialogMode(TDialogMode::NonInteractive);
    QString value = QStringLiteral("prefilled");
    QString secret = QStringLiteral("s3cret");
    StderrCapture err;
    SetCurrentCodePageHook([] { return 1251; });
    ShowServerMessage(kCyrillic1251, -1);
    ShowMessageBox(QStringLiteral("Line one\n\rLine two"));
    EXPECT_FALSE(ConfirmBox(QStringLiteral("Drop it?"), false));
    EXPECT_EQ(YesNoCancelBox(QStringLiteral("Save changes?")), 2);
    EXPECT_EQ(InputTextBox(QStringLiteral("New database"), QStringLiteral("Name:"), value), 2);
    EXPECT_EQ(InputPasswordBox(QStringLiteral("Login"), QStringLiteral("Password:"), secret), 2);
    EXPECT_EQ(value, QStringLiteral("prefilled"));
    EXPECT_EQ(secret, QStringLiteral("s3cret"));
    EXPECT_EQ(err.Text(),
              "Kelvane: Привет\n"
              "Kelvane: Line one\nLine two\n"
              "Kelvane: Drop it?\n"
              "Kelvane: Save changes?\n"
              "Kelvane: New database: Name:\n"
              "Kelvane: Login: Password:\n");
}

// Under the offscreen platform the Auto mode counts as non-interactive. Forcing Interactive turns
// that off, but an installed responder makes the boxes count as non-interactive again.
TEST_F(DialogsTest, AutoModeUnderOffscreenDoesNotShow) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    EXPECT_TRUE(DialogsNonInteractive());
    SetDialogMode(TDialogMode::Interactive);
    EXPECT_FALSE(DialogsNonInteractive());
    // A responder always answers in place of the form.
    ScopedMsgBoxResponder r([](TMsgBoxRequest&) { return 1; });
    EXPECT_TRUE(DialogsNonInteractive());
}

// The box is answered on the worker itself with the fixed 2. The 10 s wait turns a box handed to
// the idle GUI thread into a failure.
TEST_F(DialogsTest, NonInteractiveWorkerCallDoesNotWaitForTheGuiThread) {
    SetDialogMode(TDialogMode::NonInteractive);
    StderrCapture err;
    // The GUI thread is blocked here and runs no event loop: a handed-over box would hang.
    auto answer = std::async(std::launch::async, [] { return YesNoCancelBox(QStringLiteral("From a job")); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), 2);
    EXPECT_EQ(err.Text(), "Kelvane: From a job\n");
}

// Each request is copied before Value is set, so seen[4] keeps "old". Answers are used in order:
// Confirm gets 1 (true), YesNoCancel gets 7, then 3 (reported as 7), then 1. The password box gets
// 2 yet still returns "typed". The server message uses the last 1, so six answers meet six
// requests.
TEST_F(DialogsTest, ResponderSeesTheBoxAndChoosesTheAnswer) {
    std::vector<TMsgBoxRequest> seen;
    std::vector<int> answers;
    ScopedMsgBoxResponder responder([&](TMsgBoxRequest& req) {
        seen.push_back(req);
        if (req.Kind == TMsgBoxKind::InputPassword) req.Value = QStringLiteral("typed");
        int a = answers.front();
        answers.erase(answers.begin());
        return a;
    });
    StderrCapture err;

    answers = {1, 7, 3, 1, 2, 1};
    EXPECT_TRUE(ConfirmBox(QStringLiteral("Sure?")));
    EXPECT_EQ(YesNoCancelBox(QStringLiteral("Save?")), 7);
    EXPECT_EQ(YesNoCancelBox(QStringLiteral("Save?")), 7) << "any other result is no";
    EXPECT_EQ(YesNoCancelBox(QStringLiteral("Save?")), 1);
    QString pw = QStringLiteral("old");
    EXPECT_EQ(InputPasswordBox(QStringLiteral("Login"), QStringLiteral("Password:"), pw), 2);
    EXPECT_EQ(pw, QStringLiteral("typed")) << "text comes back also after cancel";
    ShowServerMessage(kCyrillic1251, 1251);

    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].Caption, QStringLiteral("Message box"));
    EXPECT_EQ(seen[0].Kind, TMsgBoxKind::Confirm);
    ASSERT_EQ(seen[0].Buttons.size(), 2u);
    EXPECT_EQ(seen[0].Buttons[0].Name, QStringLiteral("bOK"));
    // A confirm box has two buttons, the first named bOK; the second gives the result 2.
    EXPECT_EQ(seen[0].Buttons[1].Result, 2);
    ASSERT_EQ(seen[1].Buttons.size(), 3u);
    EXPECT_EQ(seen[1].Buttons[1].Caption, QStringLiteral("No"));
    // A yes/no/cancel box's middle button is captioned No and gives 7, the result the answers
    // above map to no.
    EXPECT_EQ(seen[1].Buttons[1].Result, 7);
    EXPECT_EQ(seen[4].Header, QStringLiteral("Login"));
    EXPECT_EQ(seen[4].Text, QStringLiteral("Password:"));
    EXPECT_EQ(seen[4].Value, QStringLiteral("old"));
    EXPECT_EQ(seen[5].Kind, TMsgBoxKind::Message);
    EXPECT_EQ(seen[5].Text, kPrivet);
    ASSERT_EQ(seen[5].Buttons.size(), 1u);
    EXPECT_EQ(seen[5].Buttons[0].Name, QStringLiteral("bOK2"));
    // A password never reaches the log.
    const std::string log = err.Text();
    EXPECT_EQ(log.find("old"), std::string::npos);
    EXPECT_EQ(log.find("typed"), std::string::npos);
}

// ---- The real form, shown under the offscreen platform ----

TEST_F(DialogsTest, MessageBoxShowsCaptionSizeAndOneButton) {
    // Interactive forces the real form even under offscreen. The inspector is registered before
    // ShowServerMessage because that call blocks until a button is clicked. A one-line message
    // keeps the base 500×200 size, shows only bOK2 and hides the header and the input field.
    SetDialogMode(TDialogMode::Interactive);
    bool inspected = false;
    OnNextBox([&](TFormMsgbox* f) {
        inspected = true;
        EXPECT_EQ(f->windowTitle(), QStringLiteral("Message box"));
        EXPECT_EQ(f->size(), QSize(500, 200));
        EXPECT_TRUE(f->isModal());
        EXPECT_TRUE(f->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(VisibleAnswerButtons(f), std::vector<QString>{QStringLiteral("bOK2")});
        EXPECT_EQ(f->bOK2->geometry(), QRect(208, 152, 67, 17));
        EXPECT_EQ(f->ScrollW->geometry().topLeft(), QPoint(96, 52));
        EXPECT_EQ(f->ScrollW->width(), 369);
        EXPECT_TRUE(f->LabelW->wordWrap());
        EXPECT_EQ(f->LabelW->text(), kPrivet);
        EXPECT_FALSE(f->Header->isVisible());
        EXPECT_FALSE(f->EditW->isVisible());
        f->bOK2->click();
    });
    ShowServerMessage(kCyrillic1251, 1251);
    EXPECT_TRUE(inspected);
    // Each call destroys its form.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<TFormMsgbox*>(w), nullptr);
}

// The box grows to its text: every line shows, clear of the buttons, a name no line break
// can split widens it, and a text taller than the screen scrolls inside a box that fits it.
TEST_F(DialogsTest, TheBoxSizesToItsText) {
    SetDialogMode(TDialogMode::Interactive);
    // 60 characters with no space: "t_" plus 58 'n', so word wrap cannot break the name and the
    // box must widen.
    const QString name60 = QStringLiteral("t_") + QString(58, QLatin1Char('n'));
    QStringList many;
    // 300 lines, far taller than the screen, so the text must scroll inside a box that fits.
    for (int i = 1; i <= 300; ++i) many << QStringLiteral("Line %1 of a long text.").arg(i);
    struct Case {
        const char* what;
        QString text;
        bool input;
        bool wider, taller, scrolls;
    };
    const Case cases[] = {
        {"one line", QStringLiteral("Done."), false, false, false, false},
        {"seven lines", QStringLiteral("1\n2\n3\n4\n5\n6\nthe last line"), false, false, true, false},
        {"a name of 60 characters", QStringLiteral("Not touched: ") + name60 + QStringLiteral(", ") + name60 + '.',
         false, true, false, false},
        // The scroll bar stands beside the text, which keeps its width.
        {"300 lines", many.join('\n'), false, true, true, true},
        {"an input box's prompt", QStringLiteral("Name:"), true, false, false, false},
    };
    // The box's frame must lie inside this area in every case.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool seen = false;
        OnNextBox([&](TFormMsgbox* f) {
            seen = true;
            QPushButton* button = c.input ? f->bOK : f->bOK2;
            const QRect text = f->ScrollW->geometry();
            // Whatever the size, the text area starts where it does in the base box.
            EXPECT_EQ(text.topLeft(), QPoint(96, 52));
            EXPECT_EQ(f->width() > 500, c.wider) << f->width();
            EXPECT_EQ(f->height() > 200, c.taller) << f->height();
            EXPECT_LE(f->frameGeometry().height(), screen.height());
            EXPECT_TRUE(screen.contains(f->frameGeometry())) << f->frameGeometry().x() << "," << f->frameGeometry().y();
            // The buttons (and an input field) stand clear below the text, inside the box.
            const QRect last = c.input ? f->EditW->geometry() : text;
            // Buttons sit at least 10 px below the text, or below the input field, and at least 20
            // px above the box's bottom edge.
            EXPECT_GE(button->y(), last.bottom() + 10);
            EXPECT_LE(button->geometry().bottom(), f->height() - 20);
            // The button set about the middle, as in the box of a short text.
            const QPushButton* right = c.input ? f->bCancel : f->bOK2;
            // In the base box the row's left edge is 160 and its right edge 322. The sum minus the
            // width stays -18 at every width, so the row's middle stays 9 px left of the box's
            // middle.
            EXPECT_EQ(button->x() + right->geometry().right() - f->width(), 160 + 322 - 500);
            // The close picture button keeps its right edge 21 px in from the box's right side.
            EXPECT_EQ(f->JfbClose->geometry().right(), f->width() - 21);
            if (c.input) {
                // A short prompt leaves the input field at its base place and size.
                EXPECT_EQ(f->EditW->geometry(), QRect(96, 88, 313, 21));
            }
            // Every line within the visible text, or a scroll bar to reach them.
            const QWidget* view = f->ScrollW->viewport();
            // The label never outgrows the viewport's width, so no horizontal bar appears. It is
            // taller than the viewport only when the text must scroll.
            EXPECT_LE(f->LabelW->width(), view->width());
            EXPECT_EQ(f->LabelW->height() > view->height(), c.scrolls);
            EXPECT_EQ(f->ScrollW->verticalScrollBar()->isVisible(), c.scrolls);
            EXPECT_FALSE(f->ScrollW->horizontalScrollBar()->isVisible());
            // The label's height lies between one line and its own wrapped height, so no line is
            // cut off.
            EXPECT_GE(f->LabelW->heightForWidth(f->LabelW->width()), f->LabelW->fontMetrics().height());
            EXPECT_LE(f->LabelW->heightForWidth(f->LabelW->width()), f->LabelW->height());
            // Clicked through the mouse event path rather than click(), so the real press and
            // release reach the button.
            QTest::mouseClick(c.input ? f->bCancel : f->bOK2, Qt::LeftButton);
        });
        // The input case goes through InputTextBox, whose buttons are bOK and bCancel rather than
        // bOK2.
        if (c.input) {
            QString value;
            InputTextBox(QStringLiteral("New database"), c.text, value);
        } else {
            ShowMessageBox(c.text);
        }
        EXPECT_TRUE(seen);
    }
}

TEST_F(DialogsTest, CarriageReturnsBreakTheBoxsLines) {
    // A lone \r becomes a line break, while \r\n and \n\r each become one. Yes (bOK3) ends each
    // box.
    SetDialogMode(TDialogMode::Interactive);
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("No effect.\r\rFlush now?"), QStringLiteral("No effect.\n\nFlush now?")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a\nb")},
        {QStringLiteral("a\n\rb"), QStringLiteral("a\nb")},
    };
    for (const auto& [text, shown] : cases) {
        QString label;
        OnNextBox([&](TFormMsgbox* f) {
            label = f->LabelW->text();
            f->bOK3->click();
        });
        YesNoCancelBox(text);
        EXPECT_EQ(label, shown) << text.toStdString();
    }
}

// Yes gives 1 and No gives 7. Cancel, closing the window, the close picture button and Escape all
// give 2.
TEST_F(DialogsTest, YesNoCancelAndConfirmResults) {
    SetDialogMode(TDialogMode::Interactive);
    struct Case {
        const char* what;
        std::function<void(TFormMsgbox*)> act;
        int expected;
    };
    const std::vector<Case> cases = {
        {"yes", [](TFormMsgbox* f) { f->bOK3->click(); }, 1},
        {"no", [](TFormMsgbox* f) { f->bNo->click(); }, 7},
        {"cancel", [](TFormMsgbox* f) { f->bCancel2->click(); }, 2},
        {"window closed", [](TFormMsgbox* f) { f->close(); }, 2},
        {"close picture button", [](TFormMsgbox* f) { f->JfbClose->click(); }, 2},
        {"escape", [](TFormMsgbox* f) { QTest::keyClick(f, Qt::Key_Escape); }, 2},
    };
    for (const Case& c : cases) {
        OnNextBox([&](TFormMsgbox* f) {
            EXPECT_EQ(VisibleAnswerButtons(f), (std::vector<QString>{"bOK3", "bNo", "bCancel2"})) << c.what;
            c.act(f);
        });
        EXPECT_EQ(YesNoCancelBox(QStringLiteral("Save changes?")), c.expected) << c.what;
    }

    // The box is centred within 1 px whatever the flag. Clicking OK when the flag is true and
    // Cancel when it is false makes the expected result equal the flag, so one loop checks both
    // answers.
    for (bool centre : {true, false}) {
        OnNextBox([&](TFormMsgbox* f) {
            EXPECT_EQ(VisibleAnswerButtons(f), (std::vector<QString>{"bOK", "bCancel"}));
            // Centred on the screen whatever the Boolean says.
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            EXPECT_LE((f->frameGeometry().center() - screen.center()).manhattanLength(), 1) << centre;
            (centre ? f->bOK : f->bCancel)->click();
        });
        EXPECT_EQ(ConfirmBox(QStringLiteral("Drop?"), centre), centre);
    }
}

// The input box shows the header, the prompt, a field prefilled from the value and a normal echo.
// Focus runs from the field to OK to Cancel. Text typed before Cancel still comes back, with the
// result 2.
TEST_F(DialogsTest, InputBoxesGiveBackTypedTextAndMaskPasswords) {
    SetDialogMode(TDialogMode::Interactive);
    QString text = QStringLiteral("db");
    OnNextBox([](TFormMsgbox* f) {
        EXPECT_TRUE(f->Header->isVisible());
        EXPECT_EQ(f->Header->text(), QStringLiteral("New database"));
        EXPECT_EQ(f->LabelW->text(), QStringLiteral("Name:"));
        EXPECT_TRUE(f->EditW->isVisible());
        EXPECT_EQ(f->EditW->geometry(), QRect(96, 88, 313, 21));
        EXPECT_EQ(f->EditW->text(), QStringLiteral("db"));
        EXPECT_EQ(f->EditW->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(VisibleAnswerButtons(f), (std::vector<QString>{"bOK", "bCancel"}));
        EXPECT_EQ(f->EditW->nextInFocusChain(), f->bOK);
        EXPECT_EQ(f->bOK->nextInFocusChain(), f->bCancel);
        QTest::keyClick(f->EditW, Qt::Key_End);
        QTest::keyClicks(f->EditW, "_sales");
        f->bCancel->click();
    });
    EXPECT_EQ(InputTextBox(QStringLiteral("New database"), QStringLiteral("Name:"), text), 2);
    EXPECT_EQ(text, QStringLiteral("db_sales")) << "typed text comes back after cancel";

    // Return in the field answers OK (1) and hands back the appended text.
    OnNextBox([](TFormMsgbox* f) {
        QTest::keyClick(f->EditW, Qt::Key_End);
        QTest::keyClicks(f->EditW, "x");
        QTest::keyClick(f->EditW, Qt::Key_Return);
    });
    EXPECT_EQ(InputTextBox(QStringLiteral("t"), QStringLiteral("p"), text), 1) << "Enter answers OK";
    EXPECT_EQ(text, QStringLiteral("db_salesx"));

    QString pw;
    // In a password box the field echoes as a password, so three typed characters display as three
    // asterisks, while the plain text comes back after OK.
    OnNextBox([](TFormMsgbox* f) {
        EXPECT_EQ(f->EditW->echoMode(), QLineEdit::Password);
        QTest::keyClicks(f->EditW, "pw1");
        EXPECT_EQ(f->EditW->displayText(), QStringLiteral("***"));
        f->bOK->click();
    });
    EXPECT_EQ(InputPasswordBox(QStringLiteral("Login"), QStringLiteral("Password:"), pw), 1);
    EXPECT_EQ(pw, QStringLiteral("pw1"));
}

// The worker's boxes are shown by the GUI thread, which the form's thread check confirms, and the
// worker blocks until each is answered. The second inspector is registered before bOK2 is clicked
// so it catches the worker's next box.
TEST_F(DialogsTest, WorkerMessageIsShownByTheGuiThreadAndTheWorkerWaits) {
    SetDialogMode(TDialogMode::Interactive);
    std::atomic<bool> done{false};
    std::atomic<int> answer{0};
    std::thread worker([&] {
        ShowServerMessage(kCyrillic1251, 1251);
        answer = YesNoCancelBox(QStringLiteral("Go on?"));
        done = true;
    });
    // The message is answered first; only then does the worker ask its question.
    OnNextBox([&](TFormMsgbox* f) {
        EXPECT_EQ(f->LabelW->text(), kPrivet);
        EXPECT_EQ(f->thread(), QThread::currentThread());
        OnNextBox([&](TFormMsgbox* g) {
            EXPECT_EQ(g->LabelW->text(), QStringLiteral("Go on?"));
            g->bNo->click();
        });
        f->bOK2->click();
    });
    // The GUI thread must run an event loop for the worker's boxes to appear. This loop polls the
    // flag every 5 ms, and the worker is joined only after it quits.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { if (done) loop.quit(); });
    poll.start(5);
    loop.exec();
    worker.join();
    EXPECT_EQ(answer, 7);
}

// ---- Closes asked while a box is open, on a display with a window manager ----

namespace {

using kvtest::TitleBarClose;
using kvtest::Viewable;
using kvtest::XClick;

// A document whose close asks whether to save, as the program's document windows ask.
struct Document : QWidget {
    // Fixed geometry gives the window manager a known window to frame.
    Document() {
        setWindowTitle(QStringLiteral("Document"));
        setGeometry(40, 60, 300, 160);
    }
    // Counts each question. Only mrCancel keeps the window; any other answer lets the close go
    // through.
    void closeEvent(QCloseEvent* e) override {
        ++asked;
        if (YesNoCancelBox(QStringLiteral("Do you want to save your changes to the document?")) == TsDialogs::mrCancel) {
            e->ignore();
            return;
        }
        e->accept();
    }
    int asked = 0;
};

}  // namespace

// Runs the disabled display test in a child under a window manager, selected by the environment
// variable and the filter. It passes only on exit status 0 with exactly one passed test in the
// output.
TEST(HeldCloses, AskedWhileABoxIsOpenTheyWaitForItsAnswer) {
    std::string out;
    const int status = kvtest::RunWithWindowManager("KV_HELD_CLOSES_CHILD", "HeldCloses.DISABLED_*OnTheDisplay", &out);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
}

// The window manager's close of a window (its title bar's button) while a box of that
// window is open: during the window's own close question it is that close, which the
// answer decides (Cancel keeps the window, Yes closes it once); during a message of a
// command it waits for the message's answer and is carried out then.
TEST(HeldCloses, DISABLED_TheWindowManagersCloseWaitsForTheBoxOnTheDisplay) {
    // Guards so it runs only in that child, on the xcb platform with a real display.
    ASSERT_NE(std::getenv("KV_HELD_CLOSES_CHILD"), nullptr) << "runs in the child of AskedWhileABoxIsOpen...";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    struct Case {
        const char* what;
        bool closeFirstByTitleBar;  // else by the window's own close (a button's)
        bool messageFirst;          // a command's message is open, not the close question
        int answer;                 // of the close question
        bool closes;
        int asked;
    };
    const Case cases[] = {
        {"close button, then the title bar, Cancel", false, false, TsDialogs::mrCancel, false, 1},
        {"close button, then the title bar, Yes", false, false, TsDialogs::mrOK, true, 1},
        {"title bar twice, Cancel", true, false, TsDialogs::mrCancel, false, 1},
        {"title bar during a command's message, then Yes", false, true, TsDialogs::mrOK, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new document that is shown, exposed and framed, with a 300 ms
        // pause to let the window manager settle.
        Document doc;
        doc.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&doc));
        ASSERT_TRUE(kvtest::Framed(&doc));
        QTest::qWait(300);
        bool shownUnderBox = false, done = false;
        int phase = 0;
        QElapsedTimer step;
        // QPointer clears itself when the answered box is destroyed.
        QPointer<TFormMsgbox> answered;
        QTimer look;
        // Checked every 100 ms. Phase 0 notes the first box. Phase 1 waits 400 ms, then clicks the
        // title bar's close. Phase 2 waits 800 ms and records whether the document still shows
        // under the box. It then either answers the message (the case goes to phase 3) or the
        // close question. Phase 3 waits for the held close's question and answers Yes.
        QObject::connect(&look, &QTimer::timeout, [&] {
            TFormMsgbox* box = kvtest::ActiveMessageBox();
            if (!box) return;
            // Once answered, any box other than the answered one counts as a failure.
            if (done) {
                // A question asked again, or a close carried out late.
                if (box != answered) kvtest::FailAndCloseBox(box, "once the question was answered");
                return;
            }
            if (phase == 0) {
                // The box is placed and has the focus: the title bar's close of the window.
                step.start();
                phase = 1;
                return;
            }
            if (phase == 1) {
                if (step.elapsed() < 400) return;
                XClick(TitleBarClose(&doc));
                step.restart();
                phase = 2;
                return;
            }
            if (phase == 2) {
                if (step.elapsed() < 800) return;
                shownUnderBox = Viewable(&doc);
                if (c.messageFirst) {
                    XClick(box->bOK2);
                    phase = 3;
                    return;
                }
                XClick(c.answer == TsDialogs::mrCancel ? box->bCancel2 : box->bOK3);
                answered = box;
                done = true;
                return;
            }
            // The close held under the message asks its question now.
            if (!box->bOK3->isVisible()) return;
            XClick(box->bOK3);
            answered = box;
            done = true;
        });
        look.start(100);
        // The message and the own close are queued with singleShot because both block in a box.
        // That leaves the test free to reach the wait below, where the look timer runs.
        if (c.messageFirst)
            QTimer::singleShot(0, [] { ShowMessageBox(QStringLiteral("The command could not be carried out.")); });
        else if (c.closeFirstByTitleBar)
            XClick(TitleBarClose(&doc));
        else
            QTimer::singleShot(0, &doc, [&] { doc.close(); });
        // Waits up to 20 s until the question is answered and no box remains open.
        ASSERT_TRUE(QTest::qWaitFor([&] { return done && !kvtest::ActiveMessageBox(); }, 20000));
        look.stop();
        // Nothing more comes: no second question, no close carried out late.
        kvtest::NoBoxFor(1000, "once the question was answered");
        EXPECT_TRUE(shownUnderBox);
        EXPECT_EQ(doc.asked, c.asked);
        // The window stays visible exactly when the answer kept it, and a kept window must still
        // be viewable on the display.
        EXPECT_EQ(doc.isVisible(), !c.closes);
        if (!c.closes) {
            EXPECT_TRUE(Viewable(&doc));
        }
    }
}
