// Brenwick: the tray program that starts, stops and watches the local server.
#include <QApplication>

#include "tray/Brenwick.h"
#include "tray/QwAppWnd.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    brenwick::InitializeApplication();
    // The forms are created here, the main form first; none is shown at start.
    return brenwick::RunHiddenApplication();
}
