#pragma once
// The export monitor as the export component of the table data and query windows, and the
// runs of a table's export that the main window and the command line start through a
// table window that is never shown.
#include <memory>

#include "export/ExportMonitor.h"
#include "windows/TableTransfer.h"

class TAdmExportProfile;
class TAdmTable;

// The windows' export component: a monitor with Kelvane's settings over DataSet.
class TMonitorTableExport : public TTableExportComponent {
public:
    TMonitorTableExport();
    TZqExportMonitor Monitor;
    void Execute(bool showDialog) override;
    void LoadSpecification() override;
    int Status() const override { return Monitor.Status(); }
    QString StatusText() const override { return Monitor.StatusText(); }
    QString LossText() const override { return Monitor.LossText(); }

private:
    class WholeText;
    // While a run of the hidden window reads its table in UTF-8 on a connection of its
    // own, what the dataset had before.
    std::shared_ptr<WholeText> wholeText_;
};

// Makes the monitor the table and query windows' export component (their "&Export
// Wizard" buttons show from then on). The setup dialog comes with InstallExportGui.
void InstallTableExport();

// The export wizard of a table: a new profile of the table's database (SourceTableName
// the table), the file "<database folder>/<table>_Export", the setup dialog. The profile
// has a name afterwards when the user saved it. Returns the run's status (see Status).
int ExportTableWithWizard(TAdmTable* table, TAdmExportProfile* profile);
// A saved profile over its table: the file and format as stored (LoadSpecification),
// then the export, with the setup dialog when showDialog. LoadSpecification's registry
// errors are raised; the export's own failures are reported by it and give status 3.
// statusText (optional) receives the run's message.
int RunTableExportProfile(TAdmTable* table, TAdmExportProfile* profile, bool showDialog,
                          QString* statusText = nullptr);
