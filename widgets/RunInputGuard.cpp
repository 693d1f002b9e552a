#include "widgets/RunInputGuard.h"

#include <QApplication>
#include <QEvent>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <QGuiApplication>

#include "widgets/WindowCloses.h"


TRunInputGuard::TRunInputGuard(QWidget* window)
    : window_(window), loopLevel_(QThread::currentThread()->loopLevel()) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != window) before_.append(w);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        app->installNativeEventFilter(this);
    }
}

TRunInputGuard::~TRunInputGuard() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
        app->removeNativeEventFilter(this);
    }
    // Later: the work's caller is still on the stack and may still say how the work ended;
    // the close handler (its own questions and statements) runs after that.
    for (const THeldClose& held : closeAfter_)
        if (held.window) CloseWhenDecided(held.window, held.decidedBy, loopLevel_);
}

void TRunInputGuard::HoldClose(QWidget* w) {
    // A window whose own close runs (its question is what is open): this is that close,
    // which the handler's answer decides.
    if (CloseRunning(w)) return;
    // A close that takes in one that runs (the program's, while a window asks its question)
    // is decided by that one's answer as well. A window's closes asked twice become one
    // (CloseWhenDecided).
    closeAfter_.append({w, ClosesTakenIn(w)});
}

// The guarded window, and the message boxes, dialogs and popups that show on top after
// the work began (a box left without input would hold the run for ever). A window that
// was open before, modal or not, takes nothing: a modal window is where the command that
// started the work came from, and a second command there would run inside the first.
bool TRunInputGuard::Inside(QObject* receiver) const {
    const QWidget* top = nullptr;
    if (auto* w = qobject_cast<QWidget*>(receiver)) {
        top = w->window();
    } else if (auto* win = qobject_cast<QWindow*>(receiver)) {
        if (window_ && win == window_->windowHandle()) return true;
        for (const QPointer<QWidget>& b : before_)
            if (b && b->windowHandle() == win) return false;
        return true;
    } else {
        return false;
    }
    if (window_ && top == window_.data()) return true;
    for (const QPointer<QWidget>& b : before_)
        if (b.data() == top) return false;
    return true;
}

bool TRunInputGuard::eventFilter(QObject* receiver, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: case QEvent::Wheel: case QEvent::KeyPress: case QEvent::KeyRelease:
    case QEvent::ShortcutOverride: case QEvent::Shortcut: case QEvent::ContextMenu:
    case QEvent::TouchBegin: case QEvent::TouchUpdate: case QEvent::TouchEnd:
    case QEvent::TabletPress: case QEvent::TabletRelease: case QEvent::TabletMove:
    case QEvent::DragEnter: case QEvent::DragMove: case QEvent::Drop:
        return !Inside(receiver);
    case QEvent::Close: {
        // Closing another window (its title bar, or a handler the work reached) waits for
        // the work's end: its close handler would run inside the work.
        if (Inside(receiver)) return false;
        if (auto* win = qobject_cast<QWindow*>(receiver)) {
            // The title bar's close reaches the platform window first; a window whose own
            // close handler runs the work would be let go at once, with its box left standing.
            for (const QPointer<QWidget>& b : before_)
                if (b && b->windowHandle() == win) {
                    HoldClose(b.data());
                    event->ignore();
                    return true;
                }
            return false;
        }
        auto* w = qobject_cast<QWidget*>(receiver);
        if (!w || !w->isWindow()) return false;
        HoldClose(w);
        event->ignore();
        return true;
    }
    default:
        return false;
    }
}

bool TRunInputGuard::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // The window manager asks a window to close with a WM_DELETE_WINDOW message; for a
    // window under the modal box the platform would drop it unseen.
    const quintptr id = WindowManagerCloseOf(eventType, message);
    if (!id) return false;
    for (const QPointer<QWidget>& b : before_)
        if (b && b->internalWinId() == id) {
            HoldClose(b.data());
            return true;
        }
    return false;
}
