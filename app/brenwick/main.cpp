// Brenwick: the tray program that starts, stops and watches the local server.
#include <QApplication>
#include <QSystemTrayIcon>

#include "tray/Brenwick.h"
#include "tray/Main.h"
#include "tray/QwAppWnd.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    brenwick::InitializeApplication();
    // The creation handler checks, and may start, the server.
    brenwick::TForm1 form;
    // Without a tray nothing would show at all.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) form.show();
    return brenwick::RunHiddenApplication();
}
