/*
 * Saves and restores a window's position, size and maximized state under a registry key.
 * LoadWindowPlacement changes the window only when all four numbers read as integers, and any
 * exception from the registry leaves it untouched. WriteWindowPlacement stores the unmaximized
 * rectangle, so a later load has a usable restore size.
 */
#include "windows/WindowPlacement.h"

#include <QRect>
#include <QWidget>

#include "platform/Registry.h"

namespace {

// Trimmed text " 12 " gives 12; "12px" or a missing value gives false.
bool ReadIntText(TRegistry& reg, const QString& name, int& value) {
    if (!reg.ValueExists(name)) return false;
    bool ok = false;
    value = reg.ReadString(name).trimmed().toInt(&ok);
    return ok;
}

}  // namespace

void LoadWindowPlacement(QWidget* window, const QString& registryKey) {
    int left = 0, top = 0, width = 0, height = 0;
    bool maximized = false;
    try {
        TRegistry reg;
        if (!reg.OpenKey(registryKey, true)) return;
        // The reads stop at the first value that is missing or not a number.
        const bool complete = ReadIntText(reg, QStringLiteral("_left"), left) &&
                              ReadIntText(reg, QStringLiteral("_top"), top) &&
                              ReadIntText(reg, QStringLiteral("_width"), width) &&
                              ReadIntText(reg, QStringLiteral("_height"), height);
        maximized = reg.ValueExists(QStringLiteral("_maximize")) && reg.ReadInteger(QStringLiteral("_maximize")) != 0;
        reg.CloseKey();
        if (!complete) return;
    } catch (...) {
        return;
    }
    window->setGeometry(left, top, width, height);
    // Maximizing after setGeometry keeps the saved rectangle as the size the window restores to.
    if (maximized) window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

void WriteWindowPlacement(TRegistry& reg, const QWidget* window) {
    // A maximized window's geometry() is the maximized area, so its normal geometry is saved
    // instead.
    const QRect g = window->isMaximized() ? window->normalGeometry() : window->geometry();
    reg.WriteString(QStringLiteral("_left"), QString::number(g.left()));
    reg.WriteString(QStringLiteral("_top"), QString::number(g.top()));
    reg.WriteString(QStringLiteral("_width"), QString::number(g.width()));
    reg.WriteString(QStringLiteral("_height"), QString::number(g.height()));
    reg.WriteInteger(QStringLiteral("_maximize"), window->isMaximized() ? 1 : 0);
}
