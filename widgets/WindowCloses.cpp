#include "widgets/WindowCloses.h"

#include <QApplication>
#include <QCloseEvent>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

class TCloseTracker : public QObject {
public:
    bool Running(const QWidget* w) const {
        for (const QPointer<QWidget>& r : running_)
            if (r == w) return true;
        return false;
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::Close) return false;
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
        if (!w || !w->isWindow() || delivering_.contains(event)) return false;
        // Delivered from here, so that the end of the handler is known.
        delivering_.append(event);
        running_.append(w);
        const QPointer<QWidget> kept(w);
        QCoreApplication::sendEvent(w, event);
        running_.removeOne(kept);
        running_.removeAll(QPointer<QWidget>());
        delivering_.removeOne(event);
        return true;
    }

private:
    QList<QPointer<QWidget>> running_;
    QList<QEvent*> delivering_;
};

TCloseTracker* g_tracker = nullptr;

}  // namespace

void InstallCloseTracking() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || g_tracker) return;
    g_tracker = new TCloseTracker;
    g_tracker->setParent(app);
    QObject::connect(g_tracker, &QObject::destroyed, [] { g_tracker = nullptr; });
    app->installEventFilter(g_tracker);
}

bool CloseRunning(const QWidget* window) { return g_tracker && window && g_tracker->Running(window); }
