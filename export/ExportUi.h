#pragma once
// What the export engine needs from a display, as hooks that export/gui sets
// (InstallExportGui). Without them the engine runs headless: no progress form,
// no clipboard, files are opened with xdg-open.
#include <chrono>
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

// Paces progress updates in a record loop: Due() is true on its first call and then at
// most once per interval, so a fast loop does not spend its time on the form. The
// default is half the form's repaint pace, so the form still repaints about as often
// as it allows.
class TProgressThrottle {
public:
    explicit TProgressThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(25))
        : interval_(interval) {}
    bool Due() {
        // Fast rows look at the clock only every few calls (a million reads of the clock
        // are a tenth of a second); slow ones at every call. Few: slow rows (large blobs)
        // after fast ones would otherwise leave the form and its Cancel waiting.
        if (started_ && ++skipped_ < stride_) return false;
        skipped_ = 0;
        const auto now = std::chrono::steady_clock::now();
        if (started_ && now - last_ < interval_) {
            if (now - checked_ < interval_ / 16 && stride_ < kMaxStride) stride_ *= 2;
            checked_ = now;
            return false;
        }
        if (started_ && now - checked_ > interval_ / 4 && stride_ > 1) stride_ /= 2;
        started_ = true;
        last_ = checked_ = now;
        return true;
    }

private:
    static constexpr int kMaxStride = 8;
    std::chrono::steady_clock::duration interval_;
    std::chrono::steady_clock::time_point last_{}, checked_{};
    bool started_ = false;
    int stride_ = 1, skipped_ = 0;
};
