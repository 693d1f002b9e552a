#include "windows/TableExport.h"

#include "model/AdmDatabase.h"
#include "model/AdmFiles.h"
#include "model/AdmLists.h"
#include "model/AdmTable.h"
#include "windows/TableView.h"

TMonitorTableExport::TMonitorTableExport() { ApplyKelvaneMonitorSettings(Monitor); }

void TMonitorTableExport::Execute(bool showDialog) {
    Monitor.SetColumnSource(TColumnSource::csDataSet);
    Monitor.SetDataSet(DataSet);
    Monitor.SetProfile(Profile);
    Monitor.SetFileName(FileName);
    TProfileOpenInWindow open(showDialog && Profile ? &Profile->OpenInWindows : nullptr);
    Monitor.Execute(showDialog);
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
