/*
 * Titles the application, keeps it alive without windows, and creates the hidden application
 * window before the event loop starts.
 */
#include "tray/BrenwickStartup.h"

#include <QApplication>

#include "tray/HiddenAppWindow.h"

namespace brenwick {

void InitializeApplication() {
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(ApplicationTitle));
    QApplication::setQuitOnLastWindowClosed(false);
    GetHiddenAppWindow();
}

}  // namespace brenwick
