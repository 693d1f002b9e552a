// Pictures of windows for looking at them under Xvfb (widget tests only).
#include <QApplication>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

#include "tests/support/TestServer.h"

void kvtest::SaveScreenshot(QWidget* window, const std::string& fileName) {
    const char* dir = std::getenv("KELVANE_SCREENSHOTS");
    if (!dir || !*dir || !window) return;
    QApplication::processEvents();
    window->grab().save(QString::fromStdString(std::string(dir) + "/" + fileName));
}
