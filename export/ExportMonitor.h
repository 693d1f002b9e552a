#pragma once
// The export component the table and query windows and the command line drive: they
// set its dataset, file name and profile and call Execute. Execute (optionally through
// the setup dialog) makes the writer of the chosen format, hands it every setting,
// runs it and keeps its status.
#include <functional>

#include "export/ExportBase.h"

class TZqExportMonitor;

// The choices the setup dialog edits (working copies of the monitor's settings).
struct TExportSetupChoice {
    QString FileName;
    QString TableName;
    TTableTypeExport TableType = TTableTypeExport::teText;
    TCharacterSet CharacterSet = TCharacterSet::csANSI_WINDOWS;
    char Separator = '\t';
    bool AddTitle = false;
    bool Fixed = false;
    bool BlankIfZero = false;
    bool OrigEncode = false;
    bool OrigEncodeEnabled = true;  // false when the dataset does not convert text
    int Selection = 0;              // 0 none, 1 grid rows, 2 all (see Execute)
};
// Shows the setup dialog; false for Cancel.
using TExportSetupDialog =
    std::function<bool(TZqExportMonitor& monitor, TExportSetupChoice& choice, TExportFormatTypes formats)>;

class TZqExportMonitor : public TZqExportBaseComponent {
public:
    TZqExportMonitor();

    TExportFormatTypes Formats() const { return formats_; }
    void SetFormats(TExportFormatTypes v) { formats_ = v; }
    // The name quote given to an SQL writer ('\0': the writer's own).
    char SQLNameQuote() const { return sqlNameQuote_; }
    void SetSQLNameQuote(char v) { sqlNameQuote_ = v; }

    // The base Execute runs Execute(false).
    void Execute() override { Execute(false); }
    // With showDialog the setup dialog (SetupDialog) chooses first; its Cancel changes
    // nothing. Never raises; the outcome is Status() and StatusText(). A run of the
    // dialog whose file does not hold every value as it was says so in a box
    // (LossMessage) after the progress form has closed.
    void Execute(bool showDialog);
    void Assign(const TZqECustomBaseComponent& from) override;

    // Set by the forms library; without it Execute(true) ends as a Cancel would.
    static TExportSetupDialog SetupDialog;

private:
    void Run(bool showDialog);
    TExportFormatTypes formats_ = AllExportFormats;
    char sqlNameQuote_ = '\0';
};

// The box that tells the user of a windowed run what its file does not hold as it was
// (lossText: the run's LossText()).
QString LossMessage(const QString& fileName, const QString& lossText);

// The settings Kelvane's table and query windows keep on their monitors.
void ApplyKelvaneMonitorSettings(TZqExportMonitor& monitor);
