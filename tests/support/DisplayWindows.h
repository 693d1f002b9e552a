#pragma once
// Windows driven on a display with a window manager (RunWithWindowManager), as the user
// drives them: clicks of the display's pointer, the title bar's close button, and the
// message boxes as they show.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/UserPrompts.h"
#include "tests/support/TestServer.h"
#include "widgets/MessageBoxForm.h"

namespace kvtest {

// A click of the display's pointer at a point of the screen.
// button: 1 left, 3 right; key (such as "ctrl") is held through the click.
inline void XClick(const QPoint& at, int button = 1, const std::string& key = "") {
    const std::string move = "mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y());
    const std::string click = " click " + std::to_string(button);
    std::string out;
    const int status =
        Run("xdotool " + (key.empty() ? move + click : "keydown " + key + " " + move + click + " keyup " + key), &out);
    if (status != 0) ADD_FAILURE() << out;
}
inline void XClick(QWidget* w) { XClick(w->mapToGlobal(w->rect().center())); }

// The close button at the right end of a framed window's title bar.
inline QPoint TitleBarClose(QWidget* w) {
    const QRect frame = w->frameGeometry();
    const int title = w->geometry().top() - frame.top();
    return {frame.right() - title / 2 - 1, frame.top() + title / 2};
}

// Once the window manager has framed the window: points of its title bar hold. A loaded
// machine's window manager may take some seconds to get to a new window.
inline bool Framed(QWidget* w) {
    return QTest::qWaitFor([w] { return w->frameGeometry().top() < w->geometry().top(); }, 15000);
}

// Whether the display shows the window: its X window exists and is mapped.
inline bool Viewable(QWidget* w) {
    if (!w || !w->isVisible() || !w->windowHandle() || !w->windowHandle()->handle()) return false;
    std::string out;
    Run("xwininfo -id " + std::to_string(w->winId()), &out);
    return out.find("IsViewable") != std::string::npos;
}

// The message box that has the focus (placed by the window manager), if any.
inline TFormMsgbox* ActiveMessageBox() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<TFormMsgbox*>(top); box && box->isVisible() && box->isActiveWindow()) return box;
    return nullptr;
}

// Every message box on the display, the texts of them one per line.
inline QString OpenBoxTexts() {
    QStringList texts;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<TFormMsgbox*>(top); box && box->isVisible())
            texts << QStringLiteral("\"") + box->LabelW->text() + QStringLiteral("\"");
    return texts.isEmpty() ? QStringLiteral("none") : texts.join(QLatin1Char('\n'));
}

// A box nobody expected holds its caller for ever: it is named as a failure and closed
// (Escape's answer, Cancel), so that the test goes on and ends.
inline void FailAndCloseBox(TFormMsgbox* box, const std::string& when) {
    ADD_FAILURE() << "a box came that was not expected " << when << ": \"" << box->LabelW->text().toStdString()
                  << "\"";
    box->reject();
}

// Lets the event loop turn for ms, a box that shows meanwhile named as a failure and closed.
inline void NoBoxFor(int ms, const std::string& when) {
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (TFormMsgbox* box = ActiveMessageBox()) FailAndCloseBox(box, when);
    });
    look.start(100);
    QTest::qWait(ms);
}

// With KELVANE_SCREENSHOTS set, a picture of the whole display.
inline void ScreenshotOfTheDisplay(const QString& name) {
    if (const char* dir = std::getenv("KELVANE_SCREENSHOTS"); dir && *dir)
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     QString::fromLocal8Bit(dir) + QLatin1Char('/') + name});
}

// A close asked twice: a click on closeButton, whose close asks a question, then, while the
// question shows, the window manager's close of the window (its title bar's button); the
// question is then answered with the button answer picks. shot: a picture of the display
// taken after the answer, once nothing moved for a second.
struct TClosedTwice {
    QString question;           // the question's text
    bool shownUnderBox = false; // the window still on the display under the question
};
template <class Answer>
TClosedTwice CloseTwiceAndAnswer(QWidget* window, QWidget* closeButton, Answer answer, const QString& shot = {}) {
    TClosedTwice seen;
    bool done = false;
    int phase = 0;
    QElapsedTimer step;
    QPointer<TFormMsgbox> question;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        TFormMsgbox* box = ActiveMessageBox();
        if (!box) return;
        if (done || (question && box != question)) {
            // A second box (a question asked again, a close carried out late).
            if (box != question) FailAndCloseBox(box, "after the question " + seen.question.toStdString());
            return;
        }
        if (phase == 0) {
            question = box;
            seen.question = box->LabelW->text();
            step.start();
            phase = 1;
        } else if (phase == 1) {
            if (step.elapsed() < 400) return;
            XClick(TitleBarClose(window));
            step.restart();
            phase = 2;
        } else if (step.elapsed() >= 800) {
            seen.shownUnderBox = Viewable(window);
            XClick(answer(box));
            done = true;
        }
    });
    look.start(100);
    XClick(closeButton);
    if (!QTest::qWaitFor([&] { return done && !ActiveMessageBox(); }, 30000))
        ADD_FAILURE() << "no question answered; open boxes: " << OpenBoxTexts().toStdString();
    // Nothing more comes: no second question, no close carried out late.
    QTest::qWait(1000);
    look.stop();
    if (!shot.isEmpty()) ScreenshotOfTheDisplay(shot);
    return seen;
}

// Steps played on the display while an event loop runs (the program's own: a test that
// runs QApplication::exec, or a modal window's): each waits until its condition holds,
// then acts. While a step waits, only the box it names (a part of its text) may be open.
// A box it does not name, or a step not reached within its time, fails the test naming the
// step and the open boxes, and ends every event loop (QCoreApplication::exit(2)): a fault
// shows as a failure, not as a test that hangs until it is killed.
class TDisplayScript {
public:
    TDisplayScript() {
        QObject::connect(&tick_, &QTimer::timeout, [this] { Tick(); });
    }
    // ready: when the step acts (checked every 100 ms once settleMs have passed since the
    // last step); box: the box that may be open meanwhile.
    void Add(const QString& what, std::function<bool()> ready, std::function<void()> act, const QString& box = {},
             int settleMs = 0, int timeoutMs = 20000) {
        steps_.push_back({what, std::move(ready), std::move(act), box, settleMs, timeoutMs});
    }
    void Start() {
        step_.start();
        tick_.start(100);
    }
    std::size_t Done() const { return done_; }
    std::size_t Count() const { return steps_.size(); }
    ~TDisplayScript() { tick_.stop(); }

private:
    struct TStep {
        QString what;
        std::function<bool()> ready;
        std::function<void()> act;
        QString box;
        int settleMs;
        int timeoutMs;
    };
    void Fail(const QString& why) {
        tick_.stop();
        ADD_FAILURE() << why.toStdString() << "\nOpen boxes: " << OpenBoxTexts().toStdString();
        QCoreApplication::exit(2);
    }
    void Tick() {
        if (acting_ || done_ >= steps_.size()) return;
        const TStep& s = steps_[done_];
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<TFormMsgbox*>(top);
            if (!box || !box->isVisible()) continue;
            if (!s.box.isEmpty() && box->LabelW->text().contains(s.box)) continue;
            if (!unexpected_.isValid() || unexpectedBox_ != box) {
                unexpected_.start();
                unexpectedBox_ = box;
            } else if (unexpected_.elapsed() > 1500) {
                Fail(QStringLiteral("A box not expected at the step \"%1\"").arg(s.what));
                return;
            }
        }
        if (step_.elapsed() > s.timeoutMs) {
            Fail(QStringLiteral("The step \"%1\" was not reached within %2 s").arg(s.what).arg(s.timeoutMs / 1000));
            return;
        }
        if (step_.elapsed() < s.settleMs || !s.ready()) return;
        // The act may run a nested event loop (a click's box): this timer waits meanwhile.
        acting_ = true;
        s.act();
        acting_ = false;
        ++done_;
        step_.restart();
    }
    std::vector<TStep> steps_;
    std::size_t done_ = 0;
    bool acting_ = false;
    QTimer tick_;
    QElapsedTimer step_, unexpected_;
    QPointer<TFormMsgbox> unexpectedBox_;
};

}  // namespace kvtest
