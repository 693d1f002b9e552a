#include "widgets/RunInputGuard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

TRunInputGuard::TRunInputGuard(QWidget* window) : window_(window) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TRunInputGuard::~TRunInputGuard() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

// The guarded window, and the message boxes, dialogs and popups that the work opens on
// top (a box left without input would hold the run for ever).
bool TRunInputGuard::Inside(QObject* receiver) const {
    if (auto* w = qobject_cast<QWidget*>(receiver)) {
        QWidget* top = w->window();
        return (window_ && top == window_.data()) || top->isModal() || top->windowType() == Qt::Popup;
    }
    if (auto* win = qobject_cast<QWindow*>(receiver))
        return (window_ && win == window_->windowHandle()) || win->modality() != Qt::NonModal ||
               win->type() == Qt::Popup;
    return false;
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
    case QEvent::Close:
        // Closing another window from its title bar waits too.
        return event->spontaneous() && !Inside(receiver);
    default:
        return false;
    }
}
