#include "windows/TableExport.h"

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "model/MySQLClasses.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"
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
std::string InUtf8(const std::string& text, int page) {
    try {
        return CodePageToUnicode(page, text).toUtf8().toStdString();
    } catch (const EConvertError&) {
        return text;
    }
}
}  // namespace

// Every file keeps every character or names what its set cannot hold: a connection in
// the code page would have the server send each character the page lacks as "?", which
// no writer can tell from a real one. The hidden window's run reads its table anew as it
// starts, so it reads it in UTF-8 on a connection of its own, its names converted from
// the page; the dataset is given back its own connection afterwards. The writer keeps
// the page for the sets it writes in (a page the user chose for the server's bytes, the
// DOS set, a single-byte file) and converts into them itself, naming each loss.
class TMonitorTableExport::WholeText {
public:
    WholeText(TMySQLDatasetBase& dataSet) : dataSet_(dataSet), server_(dataSet.Server()) {
        const int page = server_->Codepage();
        database_ = dataSet.DatabaseName();
        table_ = dataSet.TableName();
        rowCountSql_ = dataSet.RowCountSQL();
        rowCountExact_ = dataSet.RowCountExact();
        encoding_ = dataSet.EncodingMode();
        AssignConnection(*server_, own_);
        own_.SetCodepage(CP_UTF8);
        own_.SetReservedWords(server_->ReservedWords());
        own_.SetDatabaseName(InUtf8(server_->DatabaseName(), page));
        own_.Open();
        dataSet.Close();
        dataSet.SetServer(&own_);
        dataSet.SetDatabaseName(InUtf8(database_, page));
        dataSet.SetTableName(InUtf8(table_, page));
        if (!rowCountSql_.empty()) dataSet.SetRowCountSQL(InUtf8(rowCountSql_, page), rowCountExact_);
        // UTF-8 is the program's own text.
        dataSet.SetEncodingMode(TTntStringFieldEncodingMode::emNone);
    }
    ~WholeText() {
        try {
            dataSet_.Close();
        } catch (...) {
        }
        dataSet_.SetServer(server_);
        dataSet_.SetDatabaseName(database_);
        dataSet_.SetTableName(table_);
        dataSet_.SetRowCountSQL(rowCountSql_, rowCountExact_);
        dataSet_.SetEncodingMode(encoding_);
    }
    // The page of a run to read so, else 0.
    static int Wanted(TMySQLDatasetBase& dataSet) {
        const TMySQLServer* server = dataSet.Server();
        const int page = server ? server->Codepage() : 0;
        return page != CP_UTF8 && !dataSet.TableName().empty() ? page : 0;
    }

private:
    TMySQLDatasetBase& dataSet_;
    TMySQLServer* server_;
    TMySQLServer own_;
    std::string database_, table_, rowCountSql_;
    bool rowCountExact_ = false;
    TTntStringFieldEncodingMode encoding_;
};

TMonitorTableExport::TMonitorTableExport() { ApplyKelvaneMonitorSettings(Monitor); }

void TMonitorTableExport::Execute(bool showDialog) {
    Monitor.SetColumnSource(TColumnSource::csDataSet);
    Monitor.SetDataSet(DataSet);
    Monitor.SetProfile(Profile);
    Monitor.SetFileName(FileName);
    Monitor.SetPageReplacedFields(PageReplacedFields, PageReplacedPage);
    TProfileOpenInWindow open(showDialog && Profile ? &Profile->OpenInWindows : nullptr);
    const TZqENotifyEvent before = Monitor.OnBeforeExecute;
    if (DataSet && DataSet->ForwardOnly())
        Monitor.OnBeforeExecute = [this, dataSet = DataSet, before](TZqECustomBaseComponent* sender) {
            auto* writer = dynamic_cast<TZqExportBaseComponent*>(sender);
            if (const int page = writer ? WholeText::Wanted(*dataSet) : 0; page != 0) {
                wholeText_ = std::make_shared<WholeText>(*dataSet);
                writer->SetWholeTextPage(page);
            }
            PrepareForwardRun(*dataSet, writer && writer->WritesRecordCount());
            if (before) before(sender);
        };
    try {
        Monitor.Execute(showDialog);
    } catch (...) {
        Monitor.OnBeforeExecute = before;
        wholeText_.reset();
        throw;
    }
    Monitor.OnBeforeExecute = before;
    wholeText_.reset();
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
int RunHidden(TAdmTable* table, TAdmExportProfile* profile, bool load, bool showDialog, const QString& fileName,
              QString* statusText = nullptr) {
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
    if (statusText) *statusText = component->StatusText();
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

int RunTableExportProfile(TAdmTable* table, TAdmExportProfile* profile, bool showDialog, QString* statusText) {
    return RunHidden(table, profile, true, showDialog, QString(), statusText);
}
