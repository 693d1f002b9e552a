#include "windows/TableView.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmFiles.h"
#include "model/AdmHelpers.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "model/ProgramSettings.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"
#include "platform/Registry.h"
#include "windows/WindowPlacement.h"
#include "widgets/DBNavigator.h"
#include "widgets/FilterBoxView.h"
#include "widgets/DBGrid.h"
#include "windows/DataSheet.h"
#include "windows/DataSheetPaging.h"
#include "windows/RunningJobs.h"
#include "windows/TableTransfer.h"

namespace {

// Lowers ASCII letters only: every other byte, including the bytes of multibyte UTF-8 characters,
// passes through unchanged. This is enough for the statement comparison in ComposedDiffers.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Trims spaces, tabs, CR and LF from both ends. An empty or all-blank string returns empty before
// substr could be given npos. For example, "  a b \n" gives b=2 and e=4, so substr(2, 3) returns
// "a b".
std::string TrimmedText(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

// --- Worker ---------------------------------------------------------------------------------

TTableViewThread::TTableViewThread(TMySQLDatasetBase* dataset, int mode, QObject* parent)
    : QThread(parent), Dataset(dataset), Mode(mode) {}

// Mode 0 opens the dataset; any other mode fetches its remaining rows. A failure is not rethrown
// across the thread. It is recorded in failed_, which the window reads through Failed() only after
// wait() has returned.
void TTableViewThread::run() {
    try {
        if (Mode == 0) Dataset->Open();
        else Dataset->FetchAll();
    } catch (const std::exception& e) {
        failed_ = true;
        // The box is shown on the main thread; this thread waits until it is closed.
        ShowServerMessage(e.what(), Dataset->FixedCodePage());
    } catch (...) {
        // Exceptions that are not std::exception are recorded as a failure without any message
        // box.
        failed_ = true;
    }
}

// --- Window -----------------------------------------------------------------------------------

TfrmTblView::TfrmTblView(QWidget* owner) : QWidget(owner, Qt::Window) {
    // Qt deletes the window once a close is accepted. closeEvent's ignore() paths keep it alive.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("frmTblView"));
    // The update, insert and delete templates below write their macros between the brackets named
    // here.
    tblView.SetMacroDel("[,]");
    tblView.SetSQLUpdate("update [$TABLENAME] set [$MODIFIED$FIELDS&VALUES] where [$PRIMARYFIELDS&VALUES]");
    tblView.SetSQLInsert("insert into [$TABLENAME] ([$MODIFIED$FIELD$NAMES]) VALUES ([$MODIFIED$FIELD$VALUES])");
    tblView.SetSQLDelete("delete from [$TABLENAME] where [$PRIMARYFIELDS&VALUES]");
    tblView.SetShareConnection(false);
    tblView.SetBoxOwner(this);
    tblView.SetRelinkLostConnection(true);  // its rows' statements need no session settings
    tblView.SetAllFieldValues(true);
    tblView.SetResultType(TMySQLResultOptions::rtLocal);
    // Scroll notices go to tblViewAfterScroll. Export, import, PrepareExport and the destructor
    // detach this handler; export and import reattach the same lambda when they end.
    tblView.AfterScroll = [this](TDataSet*) { tblViewAfterScroll(); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    Header = new QLabel(this);
    Header->setObjectName(QStringLiteral("Header"));
    layout->addWidget(Header);
    auto* bar = new QHBoxLayout;
    // Creates each toolbar button in call order, left to right, with an object name equal to its
    // member name. The stretch added before Close pushes Close to the right end.
    auto button = [&](QPushButton*& b, const char* name, const char* caption) {
        b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        bar->addWidget(b);
    };
    button(JfFilterWizard, "JfFilterWizard", "Filter &Wizard");
    button(JfImport, "JfImport", "&Import Wizard");
    button(JfExport, "JfExport", "&Export Wizard");
    button(JfSortAsc, "JfSortAsc", "Sort &Asc.");
    button(JfSortDesc, "JfSortDesc", "Sort &Desc.");
    button(JfRemoveSort, "JfRemoveSort", "&Remove Sort");
    button(JfFind, "JfFind", "&Find");
    bar->addStretch(1);
    button(JfBitClose, "JfBitClose", "&Close");
    layout->addLayout(bar);
    fraTable = new TDataSheet(this);
    fraTable->setObjectName(QStringLiteral("fraTable"));
    layout->addWidget(fraTable, 1);

    // Export and import run through components that are installed later.
    JfExport->setVisible(bool(TableExportFactory()));
    JfImport->setVisible(bool(TableImportFactory()));

    connect(JfFilterWizard, &QPushButton::clicked, this, [this] { JfFilterWizardClick(); });
    connect(JfImport, &QPushButton::clicked, this, [this] { ImportTable(); });
    connect(JfExport, &QPushButton::clicked, this, [this] { ExportTable(); });
    connect(JfSortAsc, &QPushButton::clicked, this, [this] { JfSortAscClick(); });
    connect(JfSortDesc, &QPushButton::clicked, this, [this] { JfSortDescClick(); });
    connect(JfRemoveSort, &QPushButton::clicked, this, [this] { JfRemoveSortClick(); });
    connect(JfFind, &QPushButton::clicked, this, [this] { JfFindClick(); });
    connect(JfBitClose, &QPushButton::clicked, this, [this] { close(); });
    // With WindowShortcut context, F5 works anywhere in this window, including the grid, and
    // reaches Reload through FormKeyDown.
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    f5->setContext(Qt::WindowShortcut);
    connect(f5, &QShortcut::activated, this, [this] { FormKeyDown(Qt::Key_F5); });

    TDataSheetPaging* p = fraTable->Paging();
    p->LabelSQLRecords->hide();
    p->fbMain.OnChange = [this] { fraTablefbMainChange(); };
    p->OnChangeNotFirst = [this] { fraTablefbMainChangeNotFirst(); };
    // The paging frame can ask through this whether a load is running, because Fetching stays true
    // from StartFetch until FetchFinished.
    p->IsReloading = [this] { return Fetching; };
    // The navigator's refresh reloads the window; every other button stays the frame's.
    fraTable->JfDbNavigator1->BeforeClick = [this, frame = fraTable->JfDbNavigator1->BeforeClick](
                                                TDBNavigator* n, TNavigateBtn b, bool& abandon) {
        // Every button except Refresh goes to the handler the frame had installed, which was
        // captured when this lambda was set.
        if (b != TNavigateBtn::nbRefresh) {
            if (frame) frame(n, b, abandon);
            return;
        }
        // abandon cancels the navigator's own refresh. Reload then posts any pending edit, checks
        // the server and reopens the table through the worker.
        abandon = true;
        Reload();
    };
    if (Has(InterfaceOptions, TInterfaceOption::ioPopOnTop)) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    resize(760, 520);
}

TfrmTblView::~TfrmTblView() {
    // Normally the window cannot close while a worker runs; when the program ends anyway
    // the worker is let finish before the dataset goes.
    if (worker_) worker_->wait();
    // Unbinds the grid before the tblView member is destroyed. Clearing AfterScroll means no
    // scroll notice reaches the half-destroyed window.
    fraTable->DataSource().SetDataSet(nullptr);
    tblView.AfterScroll = nullptr;
}

// Maps the stored priority setting onto Qt's thread priorities. 4 and any value not listed give
// NormalPriority. For example, 2 gives LowestPriority, and 0 or 9 give NormalPriority.
QThread::Priority TfrmTblView::PriorityOf(int setting) {
    switch (setting) {
    case 1: return QThread::IdlePriority;
    case 2: return QThread::LowestPriority;
    case 3: return QThread::LowPriority;
    case 5: return QThread::HighPriority;
    case 6: return QThread::HighestPriority;
    case 7: return QThread::TimeCriticalPriority;
    default: return QThread::NormalPriority;
    }
}

// A window on a table uses the table's database. A window given only Database (see PrepareImport)
// uses that one.
TAdmDatabase* TfrmTblView::DocumentDatabase() const { return Table ? Table->Database : Database; }

// Returns an empty string when the window may close, otherwise the reason. A close already queued
// for the end of the load is checked before a running load. Both checks need Table, so a window
// without one is never refused here.
QString TfrmTblView::CloseRefusal() const {
    if (closeAfterLoad_ && Table)
        return QStringLiteral("The table view %1 closes once its loading has ended.").arg(Table->GetDisplayName());
    if (Fetching && Table) return QStringLiteral("You cannot close the table view %1 while it is loading.").arg(Table->GetDisplayName());
    return QString();
}

// Table and Table->Database must be set. The name is quoted by the server's own rules.
std::string TfrmTblView::QuotedTableName() const {
    return ServerQuoteName(Table->Database->Server(), Table->Name);
}

// A code page of 0 leaves the dataset's encoding as it was. Any other page makes the fields decode
// with that page and the filter box encode with the same one.
void TfrmTblView::ApplyCodePage() {
    TMySQLServer* server = tblView.Server();
    if (server && server->Codepage() != 0) {
        tblView.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
        tblView.SetFixedCodePage(server->Codepage());
        fraTable->Paging()->fbMain.CodePage = server->Codepage();
    }
}

void TfrmTblView::UpdateCaption() {
    setWindowTitle(CaptionBase + CaptionState);
    Header->setText(CaptionBase + CaptionState);
}

// --- Opening --------------------------------------------------------------------------------

void TfrmTblView::OpenTable(bool applyLimit) {
    if (!Table || !Table->Database) return;
    // One registry key per database and table. LoadLimitSettings, LoadColumnLayout, LoadPlacement
    // and SaveLayout all keep their values under it.
    RegistryKey = Table->Database->RegistryKey() + QLatin1Char('\\') + Table->GetDisplayName();
    TDataSheetPaging* p = fraTable->Paging();
    p->PerPageText = NoOfRows;
    fraTable->ShowTinyText = Has(InterfaceOptions, TInterfaceOption::ioShowTinyText);
    fraTable->ShowText = Has(InterfaceOptions, TInterfaceOption::ioShowText);
    fraTable->ShowMediumText = Has(InterfaceOptions, TInterfaceOption::ioShowMediumText);
    fraTable->ShowLongText = Has(InterfaceOptions, TInterfaceOption::ioShowLongText);
    ThreadPriority = PriorityOf(PPriority);
    CaptionBase = QStringLiteral("[Table View] ") + Table->GetDisplayName();
    CaptionState.clear();
    UpdateCaption();
    // BeginLoad runs before the dataset is reconfigured, so the bookmark and scroll positions are
    // saved while any previous result is still open.
    BeginLoad();
    if (Has(InterfaceOptions, TInterfaceOption::ioIncrementalResult)) tblView.SetResultType(TMySQLResultOptions::rtDynamic);
    // The dataset stays read-only until FetchFinished, so no edit can start while the worker fills
    // it.
    tblView.SetReadOnly(true);
    tblView.SetServer(Table->Database->Server());
    tblView.SetDatabaseName(Table->Database->Name);
    tblView.SetTableName(Table->Name);
    ApplyCodePage();
    // This is the base statement; LoadLimitSettings may add a LIMIT line to it.
    tblView.SetSQL("select * from " + QuotedTableName());
    if (applyLimit) LoadLimitSettings();
    LoadColumnLayout();
}

// _noperpage is stored as "<rows>,<flag>". For example, "500,1" sets 500 and ticks the limit,
// while "500" or "500,0" set 500 and leave it unticked. Without a stored value the program
// defaults NoOfRows and LimitRecord are used.
void TfrmTblView::LoadLimitSettings() {
    TDataSheetPaging* p = fraTable->Paging();
    try {
        TRegistry reg;
        if (reg.OpenKey(RegistryKey, true)) {
            // The signal blockers keep the two boxes from reacting while they are set from stored
            // values.
            const QSignalBlocker b1(p->edtLimit2), b2(p->chkLimit);
            if (reg.ValueExists(QStringLiteral("_noperpage"))) {
                const QString stored = reg.ReadString(QStringLiteral("_noperpage"));
                const int comma = stored.indexOf(QLatin1Char(','));
                p->edtLimit2->setText(comma < 0 ? stored : stored.left(comma));
                p->chkLimit->setChecked(comma >= 0 && stored.mid(comma + 1) == QLatin1String("1"));
            } else {
                p->edtLimit2->setText(QString::fromStdString(NoOfRows));
                p->chkLimit->setChecked(LimitRecord);
            }
            reg.CloseKey();
        }
    } catch (...) {
    }
    // Runs whether or not the registry could be read, so the limit controls follow the tick either
    // way.
    p->ApplyLimitTick();
    if (!p->chkLimit->isChecked()) return;
    std::int64_t n = 0;
    // The number falls back from the stored text to NoOfRows and then to 1000. For example, a
    // stored "abc" with an unparsable NoOfRows ends as 1000, both in the box and in n.
    if (!TDataSheetPaging::ParsePositive(p->edtLimit2->text().trimmed(), n))
        p->edtLimit2->setText(QString::fromStdString(NoOfRows).trimmed());
    if (!TDataSheetPaging::ParsePositive(p->edtLimit2->text().trimmed(), n)) {
        p->edtLimit2->setText(QStringLiteral("1000"));
        n = 1000;
    }
    // Written from the parsed number, never from the box's text.
    tblView.SQL().Add("LIMIT 0," + std::to_string(n));
    // Remembers the box's text as it stands after the fallbacks.
    p->LastPerPage = p->edtLimit2->text();
}

// Each non-empty string value under the key is read as a column's "width,visible". For example,
// "80,0" gives width 80 and hidden, "abc" gives width 120 and shown, and a negative width also
// becomes 120. The properties are cleared first, so a key that cannot be opened leaves no stored
// layout.
void TfrmTblView::LoadColumnLayout() {
    fraTable->ClearColumnProps();
    try {
        TRegistry reg;
        if (!reg.OpenKey(RegistryKey, true)) return;
        for (const QString& name : reg.GetValueNames()) {
            const TRegDataType type = reg.GetDataType(name);
            if (type != TRegDataType::rdString && type != TRegDataType::rdExpandString) continue;
            const QString text = reg.ReadString(name);
            if (text.isEmpty()) continue;
            const QStringList parts = text.split(QLatin1Char(','));
            TColProp prop;
            bool ok = false;
            const int width = parts[0].trimmed().toInt(&ok);
            prop.Width = ok && width >= 0 ? width : 120;
            prop.Visible = parts.size() < 2 || parts[1] == QLatin1String("1");
            fraTable->SetColumnProp(name, prop);
        }
    } catch (...) {
    }
}

// Fetching rules out a second worker. IncRunningJobs is matched by DecRunningJobs in
// FetchFinished, which both completion paths reach.
void TfrmTblView::StartFetch(bool firstTime) {
    if (Fetching) return;
    Fetching = true;
    IncRunningJobs();
    // The completion is connected before the worker begins.
    worker_ = std::make_unique<TTableViewThread>(&tblView, 0);
    // The connection is queued, so WorkerDone runs on the window's thread after run() has
    // returned.
    connect(worker_.get(), &QThread::finished, this, [this, firstTime] { WorkerDone(firstTime); }, Qt::QueuedConnection);
    worker_->start(ThreadPriority);
}

// Runs once per StartFetch. The first load also hooks up the filter box: its dataset, escape
// function, base statement and, when the limit is ticked, the LIMIT tail. Later loads only restore
// the grid and the field pane.
void TfrmTblView::WorkerDone(bool firstTime) {
    if (!worker_ || !Fetching) return;
    // wait() ensures run() is fully over before Failed() and the dataset are read.
    worker_->wait();
    lastFailed_ = worker_->Failed();
    TDataSheetPaging* p = fraTable->Paging();
    if (firstTime) {
        p->fbMain.Enabled = true;
        p->fbView->setEnabled(true);
        p->fbMain.DataSet = &tblView;
        p->fbMain.ClearFilterItems();
        p->fbMain.Escape = [this](const std::string& v) { return tblView.Server()->EscapeString(v); };
        p->fbMain.SetSQLHead("select * from " + QuotedTableName());
        if (p->chkLimit->isChecked()) {
            // 1000 is kept when the box does not parse, the same fallback LoadLimitSettings ends
            // on.
            std::int64_t n = 1000;
            TDataSheetPaging::ParsePositive(p->edtLimit2->text().trimmed(), n);
            p->fbMain.SetSQLOBTail("LIMIT 0," + std::to_string(n));
        }
        RestoreView();
    } else {
        RestoreView();
        fraTable->UpdateFieldPane(false);
    }
    // An incremental (rtDynamic) result that still has rows to come starts a second worker, and
    // FetchFinished waits for it. Otherwise the load ends here.
    if (tblView.Active() && tblView.ResultType() == TMySQLResultOptions::rtDynamic && !tblView.AllRowsFetched()) {
        StartFetchAll();
    } else {
        FetchFinished();
    }
    // The primary-key warning comes only on the first load, only when the option is on, and after
    // the fetch-all has started or the load has finished.
    if (firstTime && tblView.Active() && tblView.PrimaryKeyFields().empty() &&
        Has(InterfaceOptions, TInterfaceOption::ioShowPrimKeyWarning)) {
        const QString name = Table ? Table->GetDisplayName() : QString();
        ShowMessageBox(QStringLiteral("Table \"%1\" does not have a primary key.\n"
                                      "Updates to this table will be done using the following pseudo statement:\n"
                                      "UPDATE %1 SET \"ModifiedFieldsAndValues\" WHERE \"AllFieldsAndOldValues\"\n"
                                      "Updates to a record in this table may update more than one record.")
                           .arg(name));
    }
}

void TfrmTblView::StartFetchAll() {
    // The open's failure is carried over, so it is still reported to the paging frame when the
    // fetch-all itself succeeds.
    const bool failedOpen = lastFailed_;
    // Replacing worker_ deletes the open's thread, which WorkerDone has already waited for.
    worker_ = std::make_unique<TTableViewThread>(&tblView, 1);
    connect(worker_.get(), &QThread::finished, this, [this, failedOpen] {
        if (!worker_ || !Fetching) return;
        worker_->wait();
        lastFailed_ = failedOpen || worker_->Failed();
        FetchFinished();
    }, Qt::QueuedConnection);
    worker_->start(ThreadPriority);
}

// Ends every load: the widgets come back, editing is allowed, Fetching is cleared and the job
// count drops. Then a close or an export that waited for this load is run.
void TfrmTblView::FetchFinished() {
    EnableView();
    tblView.SetReadOnly(false);
    CaptionState.clear();
    UpdateCaption();
    Fetching = false;
    DecRunningJobs();
    fraTable->Paging()->ReloadFinished(lastFailed_);
    // A close asked for during the load wins over a pending export, which is dropped.
    if (closeAfterLoad_) {
        // Once the loop turns: the worker's completion (and its messages) end first.
        closeAfterLoad_ = false;
        exportAfterReload_ = false;
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    if (exportAfterReload_) {
        exportAfterReload_ = false;
        // The export reads the whole table only once that reload has finished; a failed
        // reload exports nothing.
        if (!lastFailed_ && tblView.Active()) RunExport();
    }
}

// Saves the position for RestoreView: the bookmark (only when a result is open), the grid's row
// and column, and both scroll bars. It then hides the grid and disables the paging controls.
void TfrmTblView::BeginLoad() {
    TRxDBGrid* grid = fraTable->grdData;
    TDataSheetPaging* p = fraTable->Paging();
    savedBookmark_ = tblView.Active() ? tblView.GetBookmark() : TBookmark();
    savedRow_ = grid->CurrentModelRow();
    savedCol_ = grid->SelectedIndex();
    savedLeft_ = grid->horizontalScrollBar()->value();
    savedTop_ = grid->verticalScrollBar()->value();
    // Balanced by EnableControls in RestoreView.
    tblView.DisableControls();
    fraTable->DataSource().SetEnabled(false);
    p->fbMain.Enabled = false;
    p->fbView->setEnabled(false);
    grid->hide();
    p->panPages->hide();
    p->edtLimit1->setEnabled(false);
    p->SetEntriesEnabled(false);
    p->Panel4->hide();
    p->mmoSQL->setPlainText(QStringLiteral(" Loading ..."));
    CaptionState = QStringLiteral(" -- Loading");
    UpdateCaption();
}

void TfrmTblView::RestoreView() {
    TRxDBGrid* grid = fraTable->grdData;
    TDataSheetPaging* p = fraTable->Paging();
    fraTable->DataSource().SetDataSet(&tblView);
    fraTable->DataSource().SetEnabled(true);
    fraTable->AssignFieldTextHandlers();
    fraTable->ApplyColumnProps(true);
    fraTable->FillColumnList();
    grid->show();
    p->panPages->show();
    // Rows of an rtDynamic result may not all be there yet, so no bookmark is looked up. The
    // column and scroll bars are still restored.
    if (tblView.Active() && tblView.ResultType() != TMySQLResultOptions::rtDynamic) {
        // The record comes back at the same height in the grid.
        try {
            if (!savedBookmark_.isEmpty() && tblView.BookmarkValid(savedBookmark_)) tblView.GotoBookmark(savedBookmark_);
        } catch (...) {
        }
    }
    tblView.EnableControls();
    // A saved column past the new column count is skipped, for example column 5 after a reload
    // that returned 3 columns.
    if (savedCol_ >= 0 && savedCol_ < grid->ColumnCount()) grid->SetSelectedIndex(savedCol_);
    grid->horizontalScrollBar()->setValue(savedLeft_);
    grid->verticalScrollBar()->setValue(savedTop_);
    p->UpdateStatus();
}

void TfrmTblView::EnableView() {
    TDataSheetPaging* p = fraTable->Paging();
    fraTable->ApplyColumnProps(false);
    // The filter box stays usable after a failed load as long as a base statement was set before.
    p->fbMain.Enabled = tblView.Active() || !p->fbMain.SQLHead().empty();
    p->fbView->setEnabled(true);
    p->fbView->Rebuild();
    p->edtLimit1->setEnabled(true);
    p->ApplyLimitTick();
    p->SetEntriesEnabled(true);
    p->Panel4->show();
    p->UpdateStatus();
}

void TfrmTblView::tblViewAfterScroll() {
    // Scroll notices of the worker's open are not for the widgets.
    if (!tblView.OnOwnerThread() || !fraTable->DataSource().Enabled()) return;
    fraTable->UpdateFieldPane(false);
}

// --- Reloading ------------------------------------------------------------------------------

bool TfrmTblView::PostPending() {
    if (tblView.State() != TDataSetState::dsEdit && tblView.State() != TDataSetState::dsInsert) return true;
    try {
        tblView.Post();
        return true;
    } catch (const EAbort&) {
        return false;  // the user chose not to send the change (again)
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), tblView.FixedCodePage());
        return false;
    }
}

// Ignored during a load. sql replaces the statement only when it is not empty, so F5 and Refresh
// reopen the current one.
void TfrmTblView::Reload(const std::string& sql) {
    if (Fetching) return;
    if (!PostPending()) return;
    // The rows shown are given up only once the server answers: a stalled one shows the
    // wait box, and a failure keeps the rows and Refresh.
    try {
        if (tblView.Active()) tblView.CheckAnswers();
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), tblView.FixedCodePage());
        return;
    }
    // Column widths are saved before BeginLoad hides the grid, so RestoreView can apply them
    // again.
    fraTable->SaveColumnProps();
    BeginLoad();
    tblView.SetReadOnly(true);
    if (!sql.empty()) tblView.SetSQL(sql);
    // The dataset is closed here on the window's thread; the worker only opens it.
    tblView.Close();
    StartFetch(false);
}

void TfrmTblView::FormKeyDown(int key) {
    if (key == Qt::Key_F5) Reload();
}

// Returns false during a load, with no bound dataset, or when the filter box composes nothing.
// Otherwise it compares the trimmed, ASCII-lowered texts, so "SELECT * from t " and "select * from
// t" count as equal.
bool TfrmTblView::ComposedDiffers(std::string& composed) {
    TDataSheetPaging* p = fraTable->Paging();
    if (!fraTable->DataSource().DataSet() || Fetching) return false;
    composed = p->fbMain.SQL();
    if (TrimmedText(composed).empty()) return false;
    return Lower(TrimmedText(tblView.SQL().Text())) != Lower(TrimmedText(composed));
}

void TfrmTblView::fraTablefbMainChange() {
    std::string composed;
    if (!ComposedDiffers(composed)) return;
    // Page 1 first: its refresh reloads with the new statement and the first page's limit.
    fraTable->Paging()->btnFirstClick();
    // Checked again because btnFirstClick may already have started a load. That load sets
    // Fetching, which makes this check false.
    if (ComposedDiffers(composed)) Reload(composed);
}

// A move to a later page reloads with the composed statement without going back to page 1.
void TfrmTblView::fraTablefbMainChangeNotFirst() {
    std::string composed;
    if (ComposedDiffers(composed)) Reload(composed);
}

// --- Toolbar --------------------------------------------------------------------------------

void TfrmTblView::JfFilterWizardClick() {
    // Each toolbar action does nothing while a load runs.
    if (!Fetching) fraTable->Paging()->JfFilterWizardClick();
}
void TfrmTblView::JfSortAscClick() {
    if (!Fetching) fraTable->Paging()->JfSortAscendingClick();
}
void TfrmTblView::JfSortDescClick() {
    if (!Fetching) fraTable->Paging()->JfSortDescendingClick();
}
void TfrmTblView::JfRemoveSortClick() {
    if (!Fetching) fraTable->Paging()->JfRemoveSortClick();
}
void TfrmTblView::JfFindClick() {
    if (Fetching) return;
    // Errors from the search are shown in a box; they are not raised.
    try {
        fraTable->JfFindClick();
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), tblView.FixedCodePage());
    }
}

// --- Placement and layout -------------------------------------------------------------------

void TfrmTblView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The placement is read on the first show only. A later show after a hide keeps the current
    // geometry.
    if (placementShown_) return;
    placementShown_ = true;
    LoadPlacement();
}

void TfrmTblView::LoadPlacement() {
    // RegistryKey stays empty until OpenTable, so a window never opened on a table keeps Qt's
    // default placement.
    if (RegistryKey.isEmpty()) return;
    LoadWindowPlacement(this, RegistryKey);
}

void TfrmTblView::SaveLayout() {
    if (RegistryKey.isEmpty()) return;
    // Commit is reached only when every write before it succeeded; any exception is swallowed.
    try {
        TRegistry reg;
        if (!reg.OpenKey(RegistryKey, true)) return;
        TRegistryTransaction group(reg);
        TRxDBGrid* grid = fraTable->grdData;
        for (int i = 0; i < grid->ColumnCount(); ++i) {
            TRxColumn* c = grid->Column(i);
            // Uses the format LoadColumnLayout parses. For example, width 80 and hidden is written
            // as "80,0".
            reg.WriteString(c->FieldName(), QStringLiteral("%1,%2").arg(c->Width()).arg(c->Visible() ? 1 : 0));
        }
        TDataSheetPaging* p = fraTable->Paging();
        reg.WriteString(QStringLiteral("_noperpage"),
                        p->edtLimit2->text() + (p->chkLimit->isChecked() ? QStringLiteral(",1") : QStringLiteral(",0")));
        WriteWindowPlacement(reg, this);
        group.Commit();
    } catch (...) {
    }
}

// --- Closing --------------------------------------------------------------------------------

void TfrmTblView::closeEvent(QCloseEvent* event) {
    // A load cannot be cut short: the close waits for its end (a Refresh whose wait held
    // the title bar's close would otherwise drop it here).
    if (worker_ && Fetching) {
        // FetchFinished sees this flag and closes the window once the load ends.
        closeAfterLoad_ = true;
        event->ignore();
        return;
    }
    // A failed post keeps the window open with the edit still pending.
    if (!PostPending()) {
        event->ignore();
        return;
    }
    // The layout is saved before BeginLoad hides the grid and before the dataset is unbound.
    SaveLayout();
    BeginLoad();
    fraTable->Paging()->mmoSQL->setPlainText(QStringLiteral(" Closing ..."));
    CaptionState = QStringLiteral(" -- Closing");
    UpdateCaption();
    // Shown before a large result is freed; no input is handled inside the close.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The grid is unbound before Close, so it does not read a dataset that is freeing its rows.
    fraTable->DataSource().SetDataSet(nullptr);
    tblView.Close();
    destroying_ = true;
    event->accept();
}

// --- Export and import ----------------------------------------------------------------------

void TfrmTblView::RestoreEncoding() {
    TMySQLServer* server = tblView.Server();
    if (!server || server->Codepage() == 0 || !tblView.Active()) return;
    tblView.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
    tblView.SetFixedCodePage(server->Codepage());
    tblView.ApplyFieldEncoding();
    tblView.Resync();
}

void TfrmTblView::ExportTable() {
    if (Fetching || !Table || !TableExportFactory()) return;
    TDataSheetPaging* p = fraTable->Paging();
    // A LIMIT tail means the loaded rows may be only one page. A full page (for example 1000
    // loaded at 1000 per page) or any page from 2 on asks whether to export the whole table.
    // Answer 2 cancels, answer 1 asks the paging frame to reload first, and any other answer
    // exports the loaded rows.
    if (!p->fbMain.SQLOBTail().empty()) {
        std::int64_t perPage = 1000, page = 1;
        if (!TDataSheetPaging::ParsePositive(p->edtLimit2->text().trimmed(), perPage)) perPage = 1000;
        if (!TDataSheetPaging::ParsePositive(p->edtLimit1->text().trimmed(), page)) page = 1;
        const std::int64_t loaded = tblView.Active() ? tblView.RecordCount() : 0;
        if (loaded == perPage || page >= 2) {
            const int answer = YesNoCancelBox(QStringLiteral("Do you want to export all data in the table?"));
            if (answer == 2) return;
            if (answer == 1) {
                exportAfterReload_ = true;
                p->RefreshPage(false);
                // A reload that started has set Fetching, and FetchFinished runs the export when
                // it ends. Otherwise the export runs now.
                if (!Fetching) {
                    // Nothing to reload: the whole table is already loaded.
                    exportAfterReload_ = false;
                    RunExport();
                }
                return;
            }
        }
    }
    RunExport();
}

// Adds a new export profile to the table's database on each run. The component gets the grid's
// dataset, the file "<database folder>/<table>_Export", and the fields that may have lost
// characters to the page.
void TfrmTblView::RunExport() {
    TAdmDatabase* db = Table->Database;
    TAdmExportProfile* profile = db->ExportProfiles().Add(db);
    profile->SourceTableName = Table->GetDisplayName();
    std::unique_ptr<TTableExportComponent> component = TableExportFactory()();
    if (!component) return;
    component->DataSet = &tblView;
    component->Profile = profile;
    component->FileName = JoinPath(db->Folder(), SafeFolderName(Table->GetDisplayName()) + QStringLiteral("_Export"));
    component->PageReplacedFields = PageReplacedFields();
    component->PageReplacedPage = tblView.Server() ? tblView.Server()->Codepage() : 0;
    // Scroll notices are cut while the component runs, so the field pane does not follow each row
    // it moves to.
    tblView.AfterScroll = nullptr;
    try {
        component->Execute(true);
    } catch (const std::exception& e) {
        // An error is shown in a box, and the encoding and scroll handler are restored either way.
        ShowServerMessage(e.what(), tblView.FixedCodePage());
    }
    RestoreEncoding();
    tblView.AfterScroll = [this](TDataSet*) { tblViewAfterScroll(); };
}

// The rows shown came over the connection's page, the server sending each character the
// page lacks as "?": the export of them is to name the values that may have lost some. The
// result does not tell (it gives the connection's set for every text column); the table's
// definition does. Read once per export, not the rows, which the user may have edited.
std::vector<QString> TfrmTblView::PageReplacedFields() {
    std::vector<QString> fields;
    TMySQLServer* server = tblView.Server();
    if (!server || !Table || !Table->Database || !tblView.Active()) return fields;
    const int page = server->Codepage();
    // Page 0 or UTF-8 replaces nothing, so the list stays empty.
    if (page == 0 || page == CP_UTF8) return fields;
    std::vector<std::vector<std::optional<std::string>>> sets;
    try {
        sets = server->SelectRows("select COLUMN_NAME, CHARACTER_SET_NAME from information_schema.COLUMNS"
                                  " where TABLE_SCHEMA = '" + server->EscapeString(Table->Database->Name) +
                                  "' and TABLE_NAME = '" + server->EscapeString(Table->Name) + "'");
    } catch (const std::exception&) {
        // Without the definition every text column of the table may have lost some.
        sets.clear();
        // Each field's name is paired with the set name "?" for the check below.
        for (int i = 0; i < tblView.FieldCount(); ++i)
            if (const TFieldInfo* info = tblView.FieldInfoOf(*tblView.Fields()[i]))
                sets.push_back({info->Name, std::string("?")});
    }
    for (const auto& row : sets) {
        // Rows lacking a column name or a set, or whose set the page can hold, name no field.
        if (row.size() < 2 || !row[0] || !row[1] || TMySQLServer::CodepageHoldsCharset(page, *row[1])) continue;
        for (int i = 0; i < tblView.FieldCount(); ++i) {
            TField* f = tblView.Fields()[i];
            const TFieldInfo* info = tblView.FieldInfoOf(*f);
            // Binary fields are never named. Every field whose info name matches the column is
            // added.
            if (info && !info->IsBinary() && info->Name == *row[0]) fields.push_back(f->FieldName());
        }
    }
    return fields;
}

// Uses DocumentDatabase, so a window given only Database can import. A new import profile is added
// on each run, with no source file preset.
void TfrmTblView::ImportTable() {
    if (Fetching || !TableImportFactory()) return;
    TAdmDatabase* db = DocumentDatabase();
    if (!db) return;
    std::unique_ptr<TTableImportComponent> component = TableImportFactory()();
    if (!component) return;
    component->DataSet = &tblView;
    component->SourceFileName.clear();
    component->Profile = db->ImportProfiles().Add(db);
    tblView.AfterScroll = nullptr;
    try {
        component->Execute(true);
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), tblView.FixedCodePage());
    }
    RestoreEncoding();
    tblView.AfterScroll = [this](TDataSet*) { tblViewAfterScroll(); };
}

// With a table set, the table is opened with at most one row. With only a database, the connection
// and code page are set and the dataset stays closed.
void TfrmTblView::PrepareImport() {
    if (!Table && !Database) return;
    fraTable->Paging()->fbMain.DataSet = nullptr;
    if (Table) {
        tblView.SetServer(Table->Database->Server());
        tblView.SetDatabaseName(Table->Database->Name);
        ApplyCodePage();
        tblView.SetTableName(Table->Name);
        tblView.SetSQL("select * from " + QuotedTableName() + " limit 1");
        tblView.Open();
    } else {
        tblView.SetServer(Database->Server());
        tblView.SetDatabaseName(Database->Name);
        ApplyCodePage();
    }
}

void TfrmTblView::PrepareExport() {
    if (!Table) return;
    fraTable->Paging()->fbMain.DataSet = nullptr;
    // Nothing shows this window's rows: the export reads them forward as it writes them,
    // on the dataset's own connection, and neither the grid nor the blob pane follows.
    fraTable->DataSource().SetDataSet(nullptr);
    tblView.AfterScroll = nullptr;
    tblView.SetServer(Table->Database->Server());
    tblView.SetDatabaseName(Table->Database->Name);
    tblView.SetTableName(Table->Name);
    ApplyCodePage();
    // TMonitorTableExport checks this flag to reopen the table for its run.
    tblView.SetForwardOnly(true);
    // The table's status for the progress; a format that writes the count has it counted
    // when its run starts (TMonitorTableExport), which also runs the statement that reads
    // the rows.
    TMySQLServer* server = Table->Database->Server();
    // Servers below the version tested by IntVer get an empty statement. false marks the count as
    // not exact, and PrepareForwardRun replaces it with count(*) for a format that writes the row
    // count.
    tblView.SetRowCountSQL(server->IntVer() >= 50000
                               ? "select TABLE_ROWS from information_schema.TABLES where TABLE_SCHEMA = database()"
                                 " and TABLE_NAME = '" + server->EscapeString(Table->Name) + "'"
                               : std::string(),
                           false);
    // Only the fields, for the setup dialog: a result left unread while the dialog is open
    // would keep its statement running and the table locked against changes.
    tblView.SetSQL("select * from " + QuotedTableName() + " limit 0");
    tblView.Open();
}
