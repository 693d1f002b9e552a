/*
 * Sets the display title, keeps the program running with no visible windows, and creates the
 * hidden application window.
 */
#include "tray/Brenwick.h"

#include <QApplication>

#include "tray/QwAppWnd.h"

namespace brenwick {

void InitializeApplication() {
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(ApplicationTitle));
    QApplication::setQuitOnLastWindowClosed(false);
    GetHiddenAppWindow();
}

}  // namespace brenwick
