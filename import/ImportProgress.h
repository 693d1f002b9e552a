#pragma once
// How the import engine shows its progress. The engine needs no display: it calls the
// five functions below, which forward to the progress form that the window layer
// installs (import/gui). Without one there is no form: Show and Update answer false,
// Cancelled answers false.
#include <QString>

struct TImportProgressCaptions {
    QString Caption, Status, Cancel, Processed, Errors, Added, Updated, Deleted;
};

struct TImportProgressCounters {
    int Tables = 0, Processed = 0, Errors = 0, Added = 0, Deleted = 0, Updated = 0;
    // The bar's position when it follows the share of a source read (not negative);
    // else it follows Processed.
    int Position = -1;
};

// What a progress form provides; one exists at a time.
class TImportProgressInterface {
public:
    virtual ~TImportProgressInterface() = default;
    virtual bool Show(const TImportProgressCaptions& captions, bool showCounters) = 0;
    virtual void SetRange(int min, int max, int position) = 0;
    virtual bool Update(const QString& status, const TImportProgressCounters& counters) = 0;
    virtual bool Finish(const QString& logFileName, bool freeForm) = 0;
    virtual bool Cancelled() = 0;
    // The hourglass cursor during a run (soWaitCursor).
    virtual void SetWaitCursor(bool on) { (void)on; }
};

// Installed by the window layer (nullptr: no form). Not owned.
void SetImportProgressInterface(TImportProgressInterface* progress);
TImportProgressInterface* ImportProgressInterface();

bool ShowImportProgress(const TImportProgressCaptions& captions, bool showCounters);
void SetImportProgressRange(int min, int max, int position);
bool UpdateImportProgress(const QString& status, const TImportProgressCounters& counters);
bool FinishImportProgress(const QString& logFileName, bool freeForm);
bool ImportProgressCancelled();
void SetImportWaitCursor(bool on);
