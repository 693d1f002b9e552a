/*
 * Keeps at most one splash screen in a file-level pointer. ShowSplash creates it once, CloseSplash
 * closes and deletes it, and Splash returns it.
 */
#include "shell/SplashScreen.h"

#include <QApplication>
#include <QScreen>
#include <QSplashScreen>

#include "shell/ShellImages.h"

namespace {
QSplashScreen* splash = nullptr;
}

void ShowSplash() {
    if (splash) return;
    splash = new QSplashScreen(SplashPicture());
    splash->setObjectName(QStringLiteral("TessalySplash"));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        splash->move(screen->availableGeometry().center() - splash->rect().center());
    splash->show();
    // This paints the splash before the event loop starts, without handling user input.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CloseSplash() {
    if (!splash) return;
    splash->close();
    delete splash;
    splash = nullptr;
}

QSplashScreen* Splash() { return splash; }
