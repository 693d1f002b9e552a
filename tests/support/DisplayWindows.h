#pragma once
// Windows driven on a display with a window manager (RunWithWindowManager), as the user
// drives them: clicks of the display's pointer, the title bar's close button, and the
// message boxes as they show.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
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

// Once the window manager has framed the window: points of its title bar hold.
inline bool Framed(QWidget* w) {
    return QTest::qWaitFor([w] { return w->frameGeometry().top() < w->geometry().top(); }, 5000);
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
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        TFormMsgbox* box = ActiveMessageBox();
        if (done || !box) return;
        if (phase == 0) {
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
    if (!QTest::qWaitFor([&] { return done && !ActiveMessageBox(); }, 30000)) ADD_FAILURE() << "no question answered";
    look.stop();
    // Nothing more comes: no second question, no close carried out late.
    QTest::qWait(1000);
    if (!shot.isEmpty()) ScreenshotOfTheDisplay(shot);
    return seen;
}

}  // namespace kvtest
