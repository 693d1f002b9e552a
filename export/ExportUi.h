#pragma once
// What the export engine needs from a display, as hooks that export/gui sets
// (InstallExportGui). Without them the engine runs headless: no progress form,
// no clipboard, files are opened with xdg-open.
#include <functional>

#include <QString>

struct TExportUi {
    // The progress form. Show returns false when no form could be made.
    std::function<bool(const QString& caption, const QString& status, int minimum, int maximum,
                       int position)> ShowProgress;
    // Sets the status line and bar; lets events run now and then.
    std::function<void(const QString& status, int position, int maximum)> UpdateProgress;
    std::function<void()> CloseProgress;
    std::function<bool()> ProgressCanceled;
    std::function<void(bool)> SetProgressCanceled;
    // The system clipboard as plain text; both return false when there is none.
    std::function<bool(QString* text)> GetClipboardText;
    std::function<bool(const QString& text)> SetClipboardText;
    // Opens a file with the desktop's program for it; false when that failed.
    std::function<bool(const QString& fileName)> OpenDocument;
    // The busy cursor during a run.
    std::function<void(bool busy)> SetWaitCursor;
};
TExportUi& ExportUi();

// The progress form of the process (at most one). Each does nothing and returns false
// when no form is shown.
bool ShowProgressDialog(const QString& caption, const QString& status, int minimum, int maximum,
                        int position);
// The status line becomes text + " (" + n + "/" + maximum + ")".
bool UpdateProgressDialog(const QString& text, int n);
bool CloseProgressDialog();
bool ProgressDialogShown();
bool ProgressDialogCanceled();
void SetProgressDialogCanceled(bool value);
