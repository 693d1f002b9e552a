/*
 * Tracks window closes and modal runs so that a close can wait until the handlers and questions it
 * depends on have ended. TCloseTracker is installed once as an application event filter and native
 * filter. It delivers each top-level close itself, to know whose close handler is running, and
 * records each modal window with the event-loop depth where it was shown. It also turns an X
 * window-manager close of the program window into a queued close() when a modal window would
 * swallow it. TPendingCloses holds the closes asked through CloseWhenDecided and polls every 30
 * ms, carrying each out once the loop is back at its depth, no modal run is ending and none of its
 * deciders' closes runs. CloseRunning, ClosesTakenIn and ModalRunEnding answer false or empty
 * until InstallCloseTracking has run.
 */
#include "widgets/WindowCloses.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace {

// The atoms of the window manager's close request on an X display (none elsewhere).
struct TCloseAtoms {
    // Both stay XCB_ATOM_NONE when the display is not X or interning fails, so
    // WindowManagerCloseOf then matches nothing.
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
};

const TCloseAtoms& CloseAtoms() {
    // Interned once, on the first call, each through a blocking round trip to the X server; a
    // first call made before the application exists caches NONE for good.
    static const TCloseAtoms atoms = [] {
        TCloseAtoms a;
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* c = x11 ? x11->connection() : nullptr;
        if (!c) return a;
        const auto intern = [c](const char* name) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
            const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
            // The xcb reply is malloc'd and owned by the caller; free of a null reply does
            // nothing.
            std::free(reply);
            return atom;
        };
        a.protocols = intern("WM_PROTOCOLS");
        a.deleteWindow = intern("WM_DELETE_WINDOW");
        return a;
    }();
    return atoms;
}

int LoopLevel() { return QThread::currentThread()->loopLevel(); }

bool Owns(const QWidget* owner, const QWidget* w) {
    // Starts at w's parent, so a window never owns itself, and follows the whole parent chain
    // across windows.
    for (const QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (p == owner) return true;
    return false;
}

class TCloseTracker : public QObject, public QAbstractNativeEventFilter {
public:
    bool Running(const QWidget* w) const {
        for (const QPointer<QWidget>& r : running_)
            if (r == w) return true;
        return false;
    }

    QList<QPointer<QWidget>> TakenIn(const QWidget* w) const {
        QList<QPointer<QWidget>> out;
        for (const QPointer<QWidget>& r : running_)
            if (r && r != w && !out.contains(r) && (w == program_ || Owns(w, r))) out.append(r);
        return out;
    }

    bool ModalEnding() {
        const int level = LoopLevel();
        bool ending = false;
        for (auto it = modals_.begin(); it != modals_.end();) {
            // A modal entry is dropped when its window is gone, or when the window is hidden and
            // the loop is back at (or above) the depth where it was shown. For example, a dialog
            // exec'd from the main loop is shown at level 1; once hidden it counts as ending while
            // the level is still 2, and it is dropped at level 1.
            if (!it->window || (!it->window->isVisible() && level <= it->level)) {
                // Gone, or its run is over: the loop turns where it was shown.
                it = modals_.erase(it);
                continue;
            }
            if (!it->window->isVisible()) ending = true;
            ++it;
        }
        return ending;
    }

    bool OwnModalOpen(const QWidget* w) const {
        for (const TModalRun& m : modals_)
            if (m.window && m.window->isVisible() && Owns(w, m.window)) return true;
        return false;
    }

    QPointer<QWidget> program_;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
            // Only modal top-level windows are recorded; a window shown again gets its level
            // updated rather than a second entry.
            if (auto* w = qobject_cast<QWidget*>(receiver); w && w->isWindow() && w->isModal()) {
                for (TModalRun& m : modals_)
                    if (m.window == w) {
                        m.level = LoopLevel();
                        return false;
                    }
                modals_.append({w, LoopLevel()});
            }
            return false;
        case QEvent::Close:
            break;
        default:
            return false;
        }
        if (auto* win = qobject_cast<QWindow*>(receiver)) {
            // The platform window of a window whose close runs: Qt would take this second
            // close as done and destroy the native window under the handler's question.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->windowHandle() == win && Running(top)) {
                    event->ignore();
                    return true;
                }
            return false;
        }
        auto* w = qobject_cast<QWidget*>(receiver);
        // delivering_ marks the event being resent from here, so its second pass through this
        // filter goes straight to the window.
        if (!w || !w->isWindow() || delivering_.contains(event)) return false;
        // Delivered from here, so that the end of the handler is known.
        delivering_.append(event);
        running_.append(w);
        const QPointer<QWidget> kept(w);
        // The close handler runs synchronously, and any question it shows turns a nested loop
        // during which Running(w) is true. kept turns null if w is deleted, and the removal of
        // null entries drops windows destroyed meanwhile.
        QCoreApplication::sendEvent(w, event);
        running_.removeOne(kept);
        running_.removeAll(QPointer<QWidget>());
        delivering_.removeOne(event);
        // Stops the first delivery; the event's accept flag stays as the handler left it, for the
        // caller that sent it.
        return true;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        // The program's window under a modal window: the platform drops its close unseen.
        // Its handler asks the modal windows first, so the close is carried out.
        const quintptr id = WindowManagerCloseOf(eventType, message);
        // Only a WM_DELETE_WINDOW for the program window's own native id is taken.
        if (!id || !program_ || program_->internalWinId() != id) return false;
        const QWindow* modal = QGuiApplication::modalWindow();
        // With no modal window, or with the program window itself modal, the message is left to
        // the normal path.
        if (!modal || modal == program_->windowHandle()) return false;
        // Queued, so the close runs from the event loop and not inside native dispatch; returning
        // true consumes the message.
        QMetaObject::invokeMethod(program_.data(), [w = program_] { if (w) w->close(); }, Qt::QueuedConnection);
        return true;
    }

private:
    struct TModalRun {
        QPointer<QWidget> window;
        int level = 0;  // the event loop's depth where the window was shown
    };
    QList<QPointer<QWidget>> running_;
    QList<QEvent*> delivering_;
    QList<TModalRun> modals_;
};

// Set by InstallCloseTracking, and reset to null when the tracker is destroyed with the
// application.
TCloseTracker* g_tracker = nullptr;

// The closes held until their deciders have answered (CloseWhenDecided), polled as the
// event loops turn.
class TPendingCloses : public QObject {
public:
    TPendingCloses() {
        // Runs only while something is pending: Pend starts it, and Poll stops it once the list is
        // empty.
        poll_.setInterval(30);
        connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
    }

    void Pend(QWidget* w, const QList<QPointer<QWidget>>& decidedBy, int level) {
        // A second request for the same window merges its deciders and keeps the shallower level,
        // so the window is closed once.
        for (TPending& p : pending_)
            if (p.window == w) {
                for (const QPointer<QWidget>& d : decidedBy)
                    if (!p.decidedBy.contains(d)) p.decidedBy.append(d);
                p.level = qMin(p.level, level);
                return;
            }
        pending_.append({w, decidedBy, level});
        if (!poll_.isActive()) poll_.start();
    }

private:
    struct TPending {
        QPointer<QWidget> window;
        QList<QPointer<QWidget>> decidedBy;
        int level = 0;
    };

    void Poll() {
        for (int i = 0; i < pending_.size();) {
            TPending& p = pending_[i];
            if (!p.window) {
                pending_.removeAt(i);
                continue;
            }
            // Waits while a deeper loop than the requested level still runs, while a modal run is
            // ending, or while any decider's close handler runs.
            bool wait = LoopLevel() > p.level || ModalRunEnding();
            for (const QPointer<QWidget>& d : p.decidedBy)
                if (CloseRunning(d)) wait = true;
            if (wait) {
                ++i;
                continue;
            }
            // Copied and removed before Carry, because close() can turn nested loops that re-enter
            // Poll or Pend.
            const TPending ready = p;
            pending_.removeAt(i);
            Carry(ready);
            // The close may have changed the list (a close asked meanwhile).
            i = 0;
        }
        if (pending_.isEmpty()) poll_.stop();
    }

    static void Carry(const TPending& p) {
        // A window the close took in stayed: its question was answered Cancel.
        for (const QPointer<QWidget>& d : p.decidedBy)
            if (d && d->isVisible()) return;
        // Its own modal window is open: the platform would not let it close either.
        if (g_tracker && p.window != g_tracker->program_ && g_tracker->OwnModalOpen(p.window)) return;
        // The Close event this raises passes through TCloseTracker like any other, so the window's
        // handler runs and is tracked as usual.
        p.window->close();
    }

    QList<TPending> pending_;
    QTimer poll_;
};

}  // namespace

void InstallCloseTracking() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Needs a QApplication; a second call keeps the first tracker.
    if (!app || g_tracker) return;
    g_tracker = new TCloseTracker;
    g_tracker->setParent(app);
    // Connected without a context object, so the lambda still runs when the application deletes
    // the tracker and clears the global.
    QObject::connect(g_tracker, &QObject::destroyed, [] { g_tracker = nullptr; });
    app->installEventFilter(g_tracker);
    app->installNativeEventFilter(g_tracker);
}

bool CloseRunning(const QWidget* window) { return g_tracker && window && g_tracker->Running(window); }

void SetProgramWindow(QWidget* window) {
    if (g_tracker) g_tracker->program_ = window;
}

QList<QPointer<QWidget>> ClosesTakenIn(const QWidget* window) {
    return g_tracker ? g_tracker->TakenIn(window) : QList<QPointer<QWidget>>();
}

bool ModalRunEnding() { return g_tracker && g_tracker->ModalEnding(); }

void CloseWhenDecided(QWidget* window, const QList<QPointer<QWidget>>& decidedBy, int level) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!window || !app) return;
    // Made on first use and owned by the application; the QPointer turns null if it is deleted,
    // and a new one is then made.
    static QPointer<TPendingCloses> pending;
    if (!pending) {
        pending = new TPendingCloses;
        pending->setParent(app);
    }
    pending->Pend(window, decidedBy, level);
}

quintptr WindowManagerCloseOf(const QByteArray& eventType, void* message) {
    // Only xcb events are looked at, so on any other platform this returns 0.
    if (eventType != "xcb_generic_event_t" || !message) return 0;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit of response_type marks an event sent by another client, as a window manager
    // sends WM_PROTOCOLS, so it is masked off.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return 0;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    const TCloseAtoms& atoms = CloseAtoms();
    // A close request is a format-32 WM_PROTOCOLS client message whose first data word is
    // WM_DELETE_WINDOW; the id returned is the X window it targets, and 0 means none.
    if (client->format != 32 || atoms.protocols == XCB_ATOM_NONE || client->type != atoms.protocols ||
        client->data.data32[0] != atoms.deleteWindow)
        return 0;
    return client->window;
}
