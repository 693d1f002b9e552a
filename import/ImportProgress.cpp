/*
 * Keeps one installed progress form in a file-level pointer and forwards each call to it. While no
 * form is installed, the calls that return bool answer false and the others do nothing.
 */
#include "import/ImportProgress.h"

namespace {
// Not owned by this file; SetImportProgressInterface simply replaces it.
TImportProgressInterface* g_progress = nullptr;
}

void SetImportProgressInterface(TImportProgressInterface* progress) { g_progress = progress; }
TImportProgressInterface* ImportProgressInterface() { return g_progress; }

bool ShowImportProgress(const TImportProgressCaptions& captions, bool showCounters) {
    return g_progress && g_progress->Show(captions, showCounters);
}

void SetImportProgressRange(int min, int max, int position) {
    if (g_progress) g_progress->SetRange(min, max, position);
}

bool UpdateImportProgress(const QString& status, const TImportProgressCounters& counters) {
    return g_progress && g_progress->Update(status, counters);
}

bool FinishImportProgress(const QString& logFileName, bool freeForm) {
    return g_progress && g_progress->Finish(logFileName, freeForm);
}

// With no form there is no cancel button, so an import always runs on.
bool ImportProgressCancelled() { return g_progress && g_progress->Cancelled(); }

void SetImportWaitCursor(bool on) {
    if (g_progress) g_progress->SetWaitCursor(on);
}
