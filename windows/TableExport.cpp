#include "windows/TableExport.h"

#include "client/MySQLDataset.h"
#include "model/AdmDatabase.h"
#include "model/AdmFiles.h"
#include "model/AdmHelpers.h"
#include "model/AdmLists.h"
#include "model/AdmTable.h"
#include "windows/TableView.h"

namespace {
// A table read forward as it is written (see TfrmTblView::PrepareExport, which opens only
// its fields), at the start of the run, when its format is known: its rows are read from
// here. A format that writes the row count into its file gets it counted, in one snapshot
// with the rows, so the two agree while others write; the others keep the table's status
// and spare the server a scan.
void PrepareForwardRun(TMySQLDatasetBase& dataSet, bool exactCount) {
    if (dataSet.TableName().empty()) return;
    const std::string table = ServerQuoteName(dataSet.Server(), dataSet.TableName());
    if (exactCount && (dataSet.RowCountSQL().empty() || !dataSet.RowCountExact()))
        dataSet.SetRowCountSQL("select count(*) from " + table, true);
    dataSet.Close();
    dataSet.SetSQL("select * from " + table);
    dataSet.Open();
}
}  // namespace

TMonitorTableExport::TMonitorTableExport() { ApplyKelvaneMonitorSettings(Monitor); }

void TMonitorTableExport::Execute(bool showDialog) {
    Monitor.SetColumnSource(TColumnSource::csDataSet);
    Monitor.SetDataSet(DataSet);
    Monitor.SetProfile(Profile);
    Monitor.SetFileName(FileName);
    TProfileOpenInWindow open(showDialog && Profile ? &Profile->OpenInWindows : nullptr);
    const TZqENotifyEvent before = Monitor.OnBeforeExecute;
    if (DataSet && DataSet->ForwardOnly())
        Monitor.OnBeforeExecute = [dataSet = DataSet, before](TZqECustomBaseComponent* sender) {
            auto* writer = dynamic_cast<TZqExportBaseComponent*>(sender);
            PrepareForwardRun(*dataSet, writer && writer->WritesRecordCount());
            if (before) before(sender);
        };
    try {
        Monitor.Execute(showDialog);
    } catch (...) {
        Monitor.OnBeforeExecute = before;
        throw;
    }
    Monitor.OnBeforeExecute = before;
    FileName = Monitor.FileName();
}

void TMonitorTableExport::LoadSpecification() {
    Monitor.SetProfile(Profile);
    Monitor.SetFileName(FileName);
    Monitor.LoadSpecification();
    FileName = Monitor.FileName();
}

void InstallTableExport() {
    SetTableExportFactory([] { return std::make_unique<TMonitorTableExport>(); });
}

namespace {
// The table bound in a window that is never shown, the way the windows' own exports read it.
int RunHidden(TAdmTable* table, TAdmExportProfile* profile, bool load, bool showDialog, const QString& fileName) {
    if (!table || !profile || !TableExportFactory()) return 0;
    std::unique_ptr<TTableExportComponent> component = TableExportFactory()();
    if (!component) return 0;
    TfrmTblView window;
    window.Table = table;
    window.PrepareExport();
    component->DataSet = &window.tblView;
    component->Profile = profile;
    component->FileName = fileName;
    if (load) component->LoadSpecification();
    component->Execute(showDialog);
    return component->Status();
}
}  // namespace

int ExportTableWithWizard(TAdmTable* table, TAdmExportProfile* profile) {
    if (!table || !profile) return 0;
    profile->SourceTableName = table->GetDisplayName();
    TAdmDatabase* db = table->Database;
    return RunHidden(table, profile, false, true,
                     JoinPath(db->Folder(), SafeFolderName(table->GetDisplayName()) + QStringLiteral("_Export")));
}

int RunTableExportProfile(TAdmTable* table, TAdmExportProfile* profile, bool showDialog) {
    return RunHidden(table, profile, true, showDialog, QString());
}
