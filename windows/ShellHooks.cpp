/*
 * Holds one process-wide TShellHooks and wraps each hook in a function that first checks whether
 * it is set. When a hook is empty, the readers give nullptr, false or an empty QIcon, and the
 * refreshers and AddChildWindow do nothing.
 */
#include "windows/ShellHooks.h"

TShellHooks& ShellHooks() {
    // A function-local static is built on the first call, so every caller reads and fills the same
    // hooks.
    static TShellHooks hooks;
    return hooks;
}

TAdmServers* ShellServers() {
    return ShellHooks().Servers ? ShellHooks().Servers() : nullptr;
}

TAdmServer* ShellCurrentServer() {
    return ShellHooks().CurrentServer ? ShellHooks().CurrentServer() : nullptr;
}

TAdmDatabase* ShellCurrentDatabase() {
    return ShellHooks().CurrentDatabase ? ShellHooks().CurrentDatabase() : nullptr;
}

void ShellFillTableList() {
    if (ShellHooks().FillTableList) ShellHooks().FillTableList();
}

void ShellFillBackupList() {
    if (ShellHooks().FillBackupList) ShellHooks().FillBackupList();
}

bool ShellAddQueryItem(TAdmQuery* query) {
    return ShellHooks().AddQueryItem ? ShellHooks().AddQueryItem(query) : false;
}

QIcon ShellImageListIcon(int index) {
    return ShellHooks().ImageListIcon ? ShellHooks().ImageListIcon(index) : QIcon();
}

QWidget* ShellMainWindow() {
    return ShellHooks().MainWindow ? ShellHooks().MainWindow() : nullptr;
}

void ShellAddChildWindow(QWidget* window) {
    if (ShellHooks().AddChildWindow) ShellHooks().AddChildWindow(window);
}
