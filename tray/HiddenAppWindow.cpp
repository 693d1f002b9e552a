/*
 * Keeps one tool window, made on first request, in a file-static pointer. It is never shown, and a
 * Destroy lets a later call build a fresh one. RunHiddenApplication runs the event loop and, once
 * the loop returns, destroys this window.
 */
#include "tray/HiddenAppWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <memory>

namespace brenwick {

namespace {
std::unique_ptr<QWidget> g_hidden;
}

QWidget* GetHiddenAppWindow() {
    if (!g_hidden) {
        g_hidden = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        g_hidden->setObjectName(QStringLiteral("TQwApplication"));
        g_hidden->setAttribute(Qt::WA_DontShowOnScreen);
        QPoint at(0, 0);
        // With no primary screen, the window stays at 0,0.
        if (QScreen* s = QGuiApplication::primaryScreen()) at = QPoint(s->size().width() / 2, s->size().height() / 2);
        g_hidden->setGeometry(at.x(), at.y(), 50, 50);
    }
    return g_hidden.get();
}

bool IsHiddenAppWindowCreated() { return g_hidden != nullptr; }

void DestroyHiddenAppWindow() { g_hidden.reset(); }

int RunHiddenApplication() {
    // The program lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    const int rc = QApplication::exec();
    DestroyHiddenAppWindow();
    return rc;
}

}  // namespace brenwick
