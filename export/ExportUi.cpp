/*
 * Holds the process's one hook table and the single progress form the engine drives through it.
 * ExportUi builds the table on its first call with only OpenDocument filled in, so every other
 * hook stays empty until a display sets it, and each wrapper below checks its hook before calling.
 * g_shown and g_maximum record whether Show succeeded and the maximum it got; Update, Close and
 * the cancel calls act only while g_shown is set.
 */
#include "export/ExportUi.h"

#include <QProcess>

#include "platform/UserPrompts.h"
#include "export/ExportStrings.h"

namespace {
bool g_shown = false;
int g_maximum = 0;
}  // namespace

TExportUi& ExportUi() {
    static TExportUi ui = [] {
        TExportUi u;
        u.OpenDocument = [](const QString& fileName) {
            return QProcess::startDetached(QStringLiteral("xdg-open"), {fileName});
        };
        return u;
    }();
    return ui;
}

bool ShowProgressDialog(const QString& caption, const QString& status, int minimum, int maximum,
                        int position) {
    // A form already shown is closed first, so a second Show replaces it; if the new one then
    // fails, no form is left.
    CloseProgressDialog();
    if (!ExportUi().ShowProgress) return false;
    bool ok = false;
    try {
        ok = ExportUi().ShowProgress(caption, status, minimum, maximum, position);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        // Taken from the table directly: no host replacement for this one.
        ShowMessageBox(QString::fromStdString(ExportLanguageText(ExportText::NoProcessDialog)));
        return false;
    }
    g_shown = true;
    g_maximum = maximum;
    return true;
}

bool UpdateProgressDialog(const QString& text, int n) {
    if (!g_shown) return false;
    // With maximum 200 given to Show, text "Rows" and n 40 give "Rows (40/200)".
    const QString line = text + QStringLiteral(" (") + QString::number(n) + QLatin1Char('/') +
                         QString::number(g_maximum) + QLatin1Char(')');
    if (ExportUi().UpdateProgress) ExportUi().UpdateProgress(line, n, g_maximum);
    return true;
}

bool CloseProgressDialog() {
    if (!g_shown) return false;
    // Cleared before the hook runs, so a hook that throws still leaves the state closed.
    g_shown = false;
    try {
        if (ExportUi().CloseProgress) ExportUi().CloseProgress();
    } catch (...) {
        return false;
    }
    return true;
}

bool ProgressDialogShown() { return g_shown; }

bool ProgressDialogCanceled() {
    return g_shown && ExportUi().ProgressCanceled && ExportUi().ProgressCanceled();
}

void SetProgressDialogCanceled(bool value) {
    if (g_shown && ExportUi().SetProgressCanceled) ExportUi().SetProgressCanceled(value);
}
