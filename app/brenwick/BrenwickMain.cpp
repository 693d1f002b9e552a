// Brenwick: the tray program that starts, stops and watches the local server.
#include <QApplication>
#include <QSystemTrayIcon>

#include "tray/BrenwickStartup.h"
#include "tray/MainForm.h"
#include "tray/HiddenAppWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    brenwick::InitializeApplication();
    // The creation handler checks, and may start, the server.
    brenwick::TForm1 form;
    // Without a tray nothing would show at all.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) form.show();
    return brenwick::RunHiddenApplication();
}
