/*
 * A window that watches several server connections at once. On the left is a list of connections
 * with ticks; on the right are three pages (process list, variables, status) that share one
 * in-memory table and one grid panel, which moves to whichever page is current. Each refresh
 * starts a numbered round on a background worker, using unconnected copies of the ticked
 * connections. Each server's answer is kept by name and merged into the table as it arrives, and
 * answers from older rounds or other queries are dropped. Failures are listed under the grid and
 * reported in a message once per server. Ticks, the auto-refresh interval and each page's column
 * widths are read from one registry key when the window opens and written back when it closes.
 */
#include "windows/ServerMonitorWindow.h"

#include <algorithm>
#include <climits>

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCollator>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "client/MySQLServer.h"
#include "client/MemoryDataset.h"
#include "platform/UserPrompts.h"
#include "model/AdmServer.h"
#include "model/ProgramSettings.h"
#include "model/MySQLClasses.h"
#include "platform/Registry.h"
#include "widgets/DBGrid.h"
#include "widgets/StatementWaitBox.h"
#include "windows/ShellHooks.h"

namespace {

// Under this key, each value name is a ticked connection's name, `_autoRefresh` holds the refresh
// setting, and one subkey per page holds column widths.
const QString kMonitorKey = QStringLiteral("\\") + SettingsKey + QStringLiteral("\\ServerMonitor");
// Indexed like the tabs and like `widths_`: 0 process list, 1 variables, 2 status.
const char* const kWidthKeys[3] = {"FPLCols", "FVCols", "FSCols"};
// Holds the seconds text as typed, or "-1" when auto refresh is off.
const QString kAutoRefresh = QStringLiteral("_autoRefresh");
// Used for any column that has no saved width or whose saved width is not a number.
constexpr int kDefaultWidth = 100;

// Process-list fields and their sizes; the first is the connection name.
const struct {
    // Order matters: `FillProcessList` writes the connection name into the first field and cell c
    // of each worker row into field c+1, so the entries after "Server" must follow the worker's
    // column order.
    const char* name;
    int size;
} kProcessFields[] = {{"Server", 20}, {"Id", 20},      {"User", 20},  {"Host", 20}, {"db", 64},
                      {"Command", 20}, {"Time", 20}, {"State", 20}, {"Info", 250}};

// Exact-name linear search of the shell's connection list. Returns null when there is no list or
// no match, and callers skip such names.
TAdmServer* FindConnection(const QString& name) {
    if (TAdmServers* servers = ShellServers())
        for (TAdmServer* s : *servers)
            if (s->Name == name) return s;
    return nullptr;
}

// An unconnected copy of the connection's settings for the worker.
TMonitorSource SourceOf(TAdmServer* s) {
    // The worker gets a new settings object filled from the connection rather than the shell's
    // connection itself, with login prompting turned off.
    TMonitorSource src;
    src.Name = s->Name;
    src.Settings = std::make_shared<TMySQLServer>();
    src.Settings->SetLoginPrompt(false);
    AssignConnection(*s->Server(), *src.Settings);
    return src;
}

TMonitorQuery QueryOfTag(int tag) {
    // Any tag other than the two list layouts maps to ProcessList. `OnResult` compares this with
    // each answer's query, so answers for a page no longer shown are dropped.
    return tag == TfrmSrvControl::kVariablesLayout ? TMonitorQuery::Variables
           : tag == TfrmSrvControl::kStatusLayout  ? TMonitorQuery::Status
                                                   : TMonitorQuery::ProcessList;
}

}  // namespace

TfrmSrvControl::TfrmSrvControl(QWidget* owner)
    : QWidget(owner, Qt::Window), mds_(std::make_unique<TRxMemoryData>()),
      dsData_(std::make_unique<TDataSource>(mds_.get())) {
    // Closing deletes the window, so both `closeEvent` and the destructor run; `saved_` keeps the
    // settings from being written twice.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("frmSrvControl");
    setWindowTitle("[Server Monitor]");
    if (Has(InterfaceOptions, TInterfaceOption::ioPopOnTop)) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    mdsInfo = mds_.get();

    HeadCaption = new QLabel("[Server Monitor]", this);
    QFont bold = HeadCaption->font();
    bold.setBold(true);
    HeadCaption->setFont(bold);

    lstServers = new QListWidget(this);
    lstServers->setObjectName("lstServers");

    JfPageControl1 = new QTabWidget(this);
    JfPageControl1->setObjectName("JfPageControl1");
    const char* pageNames[3] = {"Process List", "Variables", "Status"};
    // Builds three tabs, and only the process-list tab gets the refresh bar and End Process. Each
    // page's layout is kept in `pageLayouts_` so `ShowGridOn` can move the single grid panel
    // between them.
    for (int i = 0; i < 3; ++i) {
        auto* page = new QWidget;
        auto* v = new QVBoxLayout(page);
        if (i == 0) {
            auto* bar = new QHBoxLayout;
            chkRefresh = new QCheckBox("Auto Refresh every", page);
            chkRefresh->setObjectName("chkRefresh");
            txtSeconds = new QLineEdit("5", page);
            txtSeconds->setObjectName("txtSeconds");
            txtSeconds->setMaximumWidth(50);
            // Escape in the seconds box is caught in `eventFilter` and puts back the interval
            // currently in force.
            txtSeconds->installEventFilter(this);
            JfBitBtn1 = new QPushButton("End Process", page);
            JfBitBtn1->setObjectName("JfBitBtn1");
            bar->addWidget(chkRefresh);
            bar->addWidget(txtSeconds);
            bar->addWidget(new QLabel("seconds", page));
            bar->addStretch(1);
            bar->addWidget(JfBitBtn1);
            v->addLayout(bar);
        }
        lblSelect[i] = new QLabel("Please select the server on the left", page);
        lblSelect[i]->setAlignment(Qt::AlignCenter);
        v->addWidget(lblSelect[i], 1);
        pageLayouts_[i] = v;
        JfPageControl1->addTab(page, pageNames[i]);
    }

    // One panel holds the grid and the failure list for all pages. It stays hidden until a server
    // is ticked.
    gridPanel_ = new QWidget(this);
    auto* gv = new QVBoxLayout(gridPanel_);
    gv->setContentsMargins(0, 0, 0, 0);
    grdData = new TRxDBGrid(gridPanel_);
    grdData->setObjectName("grdData");
    // The grid is read-only with whole-row selection: rows are only ever rebuilt from the worker's
    // answers.
    grdData->SetOptions((grdData->Options() & ~(dgEditing | dgConfirmDelete)) | dgRowSelect |
                        dgAlwaysShowSelection);
    grdData->SetReadOnly(true);
    grdData->SetDataSource(dsData_.get());
    lblFailures = new QLabel(gridPanel_);
    lblFailures->setObjectName("lblFailures");
    lblFailures->setWordWrap(true);
    // Plain text, so a server's error message is never read as markup.
    lblFailures->setTextFormat(Qt::PlainText);
    lblFailures->setStyleSheet("color: #a00000;");
    lblFailures->hide();
    gv->addWidget(grdData, 1);
    gv->addWidget(lblFailures);
    gridPanel_->hide();

    cmdClose = new QPushButton("&Close", this);
    cmdClose->setObjectName("cmdClose");

    auto* split = new QSplitter(this);
    split->addWidget(lstServers);
    split->addWidget(JfPageControl1);
    split->setStretchFactor(1, 1);
    split->setSizes({160, 640});
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cmdClose);
    auto* main = new QVBoxLayout(this);
    main->addWidget(HeadCaption);
    main->addWidget(split, 1);
    main->addLayout(bottom);
    resize(820, 520);

    tmrProcessList = new QTimer(this);
    tmrProcessList->setObjectName("tmrProcessList");
    tmrProcessList->setInterval(intervalMs_);

    // The worker reports each server's answer, each round's end and each kill's end through these
    // three callbacks.
    worker_ = std::make_unique<TServerMonitorWorker>(
        this, [this](const TMonitorResult& r) { OnResult(r); }, [this](std::uint64_t r) { OnRoundEnd(r); },
        [this](const TMonitorKillResult& r) { OnKill(r); });

    connect(tmrProcessList, &QTimer::timeout, this, [this] { tmrProcessListTimer(); });
    connect(chkRefresh, &QCheckBox::clicked, this, [this] { chkRefreshClick(); });
    connect(txtSeconds, &QLineEdit::editingFinished, this, [this] { txtSecondsExit(); });
    connect(JfBitBtn1, &QPushButton::clicked, this, [this] { cmdEndProcessClick(); });
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    // Starts the new page's round, then blocks with a "SHOW" wait box until the worker is idle, so
    // the page is filled before the user can act.
    connect(JfPageControl1, &QTabWidget::currentChanged, this, [this] {
        JfPageControl1Change();
        WaitForWorker(QStringLiteral("SHOW"));
    });
}

TfrmSrvControl::~TfrmSrvControl() {
    // Freed with the main window without being closed: the settings are kept all the same.
    if (!saved_) {
        saved_ = true;
        SaveSettings();
    }
    // Nothing the worker still reads may arrive after this.
    worker_.reset();
    // The grid is a child widget, deleted by the QWidget destructor after the member table and
    // data source are gone; unhooking it here keeps it from referring to them.
    grdData->SetDataSource(nullptr);
}

TfrmSrvControl* TfrmSrvControl::Open() {
    // If building, loading or showing throws, the half-made window is deleted, the message is
    // shown, and null is returned.
    TfrmSrvControl* w = nullptr;
    try {
        w = new TfrmSrvControl(ShellMainWindow());
        w->FormCreate();
        w->show();
        ShellAddChildWindow(w);
        return w;
    } catch (const std::exception& e) {
        delete w;
        ShowServerMessage(e.what(), -1);
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------
// Opening and closing.

void TfrmSrvControl::FormCreate() {
    // -1 means no page has been shown, so neither `JfPageControl1Change` nor `SaveSettings`
    // captures widths from a grid that was never filled.
    activePage_ = -1;
    LoadColumnWidths();
    {
        // Signals are blocked while saved ticks are set, so no refresh runs for each one; the
        // `itemChanged` handler is connected only after the list is filled.
        const QSignalBlocker block(lstServers);
        if (TAdmServers* servers = ShellServers()) {
            for (TAdmServer* s : *servers) {
                auto* item = new QListWidgetItem(s->Name, lstServers);
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
                // A saved tick is kept even when the server does not answer now: the
                // pages say so, and it comes back when the server does.
                const bool ticked = WasMonitored(s->Name);
                item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
                if (ticked) monitored_.append(s->Name);
            }
        }
    }
    // A user's tick or untick updates the monitored set and refreshes the current page, then waits
    // for that round to finish.
    connect(lstServers, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        lstServersClickCheck(item);
        WaitForWorker(QStringLiteral("SHOW"));
    });

    try {
        TRegistry reg;
        // The key is opened without being created; if it is missing, auto refresh stays off at 5
        // seconds. For example, a stored "10" gives 10000 ms and a started timer, and "-1" leaves
        // everything as built. If the value can't be read, the text is empty, so refresh turns on
        // at 5 seconds. The interval is applied before the click handler so the timer starts with
        // the restored value.
        if (reg.OpenKey(kMonitorKey, false)) {
            QString text;
            try {
                text = reg.ReadString(kAutoRefresh);
            } catch (const std::exception&) {
            }
            if (text != "-1") {
                txtSeconds->setText(text.isEmpty() ? QStringLiteral("5") : text);
                chkRefresh->setChecked(true);
                txtSecondsExit();
                chkRefreshClick();
            }
        }
    } catch (const std::exception&) {
    }
    // Shows the first page (or the "select a server" labels when nothing is ticked) and starts its
    // round without waiting.
    JfPageControl1Change();
}

bool TfrmSrvControl::WasMonitored(const QString& name) {
    // A connection counts as ticked when its name is a value name under the key, matched
    // case-sensitively; the value's contents are ignored.
    try {
        TRegistry reg;
        if (!reg.OpenKey(kMonitorKey, true)) return false;
        return reg.GetValueNames().contains(name, Qt::CaseSensitive);
    } catch (const std::exception&) {
        return false;
    }
}

void TfrmSrvControl::LoadColumnWidths() {
    for (int i = 0; i < 3; ++i) {
        // Each page's widths are a map from field name to width text, refilled from scratch.
        widths_[i].clear();
        try {
            TRegistry reg;
            // Read only: opening the monitor without saved connections leaves no key, so
            // its automatic refresh stays off.
            if (!reg.OpenKey(kMonitorKey + "\\" + kWidthKeys[i], false)) continue;
            for (const QString& name : reg.GetValueNames()) {
                try {
                    widths_[i][name] = reg.ReadString(name);
                } catch (const std::exception&) {
                    widths_[i][name] = QString();  // not text: counts as the default width
                }
            }
        } catch (const std::exception&) {
        }
    }
}

void TfrmSrvControl::SaveSettings() {
    // The current page's widths are captured only while the grid shows; otherwise the grid holds
    // no columns to read.
    if (activePage_ >= 0 && gridPanel_->isVisible()) CaptureColumnWidths();
    try {
        TRegistry reg;
        TRegistryTransaction group(reg);
        // The whole key is deleted and written again, so connections no longer ticked and widths
        // of dropped columns disappear. `Commit` is reached only when every key opens and nothing
        // throws.
        reg.DeleteKey(kMonitorKey);
        if (!reg.OpenKey(kMonitorKey, true)) return;
        for (const QString& name : monitored_) reg.WriteString(name, "1");
        // The seconds text is stored as typed, even if it is not a number; when it is read back,
        // `txtSecondsExit` turns such text into 5 seconds.
        reg.WriteString(kAutoRefresh, chkRefresh->isChecked() ? txtSeconds->text() : QStringLiteral("-1"));
        for (int i = 0; i < 3; ++i) {
            if (!reg.OpenKey(kMonitorKey + "\\" + kWidthKeys[i], true)) return;
            for (auto it = widths_[i].cbegin(); it != widths_[i].cend(); ++it) reg.WriteString(it.key(), it.value());
        }
        group.Commit();
    } catch (const std::exception&) {
        // Settings that cannot be written are not worth a message at closing.
    }
}

void TfrmSrvControl::closeEvent(QCloseEvent* event) {
    if (!saved_) {
        saved_ = true;
        // The timer is stopped first so no refresh starts while the window closes.
        tmrProcessList->stop();
        SaveSettings();
    }
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------------------------------
// Ticks, pages and the timer.

void TfrmSrvControl::lstServersClickCheck(QListWidgetItem* item) {
    if (!item) return;
    const QString name = item->text();
    const bool ticked = item->checkState() == Qt::Checked;
    // `itemChanged` fires for any change to the item, not only its check state, so a change that
    // leaves the tick as it was is ignored.
    if (ticked == monitored_.contains(name)) return;
    if (ticked) {
        monitored_.append(name);
    } else {
        // Unticking drops the server's answer, its failure and its reported mark, so a later
        // failure after ticking again is reported anew.
        monitored_.removeAll(name);
        results_.erase(name);
        failures_.remove(name);
        errorShown_.remove(name);
    }
    JfPageControl1Change();
}

void TfrmSrvControl::ShowGridOn(int page) {
    // The panel is removed from every page (a no-op where it is absent) and added to the requested
    // one; that page's "select" label is hidden and the others are shown.
    for (QVBoxLayout* l : pageLayouts_) l->removeWidget(gridPanel_);
    pageLayouts_[page]->addWidget(gridPanel_, 1);
    for (int i = 0; i < 3; ++i) lblSelect[i]->setVisible(i != page);
    gridPanel_->show();
}

void TfrmSrvControl::JfPageControl1Change() {
    // With nothing ticked, the grid is hidden and any round is cancelled; clearing `busy_` lets
    // `WaitForWorker` return at once.
    if (monitored_.isEmpty()) {
        gridPanel_->hide();
        for (QLabel* l : lblSelect) l->show();
        worker_->CancelRound();
        busy_ = false;
        return;
    }
    // The widths of the page being left are kept before its grid is rebuilt for the new page.
    if (activePage_ != -1) CaptureColumnWidths();
    const int page = JfPageControl1->currentIndex();
    activePage_ = page;
    ShowGridOn(page);
    // Only the process list refreshes on a timer, so the other pages stop it; `RefreshProcessList`
    // stops it too, and the round's end restarts it.
    switch (page) {
    case 0:
        RefreshProcessList();
        break;
    case 1:
        tmrProcessList->stop();
        RefreshVariables();
        break;
    default:
        tmrProcessList->stop();
        RefreshStatus();
        break;
    }
}

void TfrmSrvControl::tmrProcessListTimer() {
    // Acts only while the process list is both shown and built. The timer was stopped when the
    // round started, so a slow round never overlaps the next one.
    if (activePage_ == 0 && JfPageControl1->currentIndex() == 0) RefreshProcessList();
}

void TfrmSrvControl::RestartTimer() {
    // For example, checked with 5 seconds starts the timer at 5000 ms; unchecked, or an interval
    // of 0, stops it.
    if (chkRefresh->isChecked() && intervalMs_ > 0) tmrProcessList->start(intervalMs_);
    else tmrProcessList->stop();
}

void TfrmSrvControl::chkRefreshClick() {
    RestartTimer();
}

void TfrmSrvControl::ApplyInterval(int seconds) {
    // 0 (or less) never fires; a huge number is held at the longest a timer can wait.
    seconds = std::clamp(seconds, 0, INT_MAX / 1000);
    intervalMs_ = seconds * 1000;
    // The interval is never set below 1 ms, and at 0 the timer is stopped anyway.
    tmrProcessList->setInterval(std::max(intervalMs_, 1));
    if (intervalMs_ == 0) tmrProcessList->stop();
}

void TfrmSrvControl::txtSecondsExit() {
    bool ok = false;
    const int seconds = txtSeconds->text().toInt(&ok);
    // Text that is not a whole number falls back to 5 seconds, though the box keeps showing what
    // was typed.
    ApplyInterval(ok ? seconds : 5);
}

void TfrmSrvControl::txtSecondsEscape() {
    // Shows the interval in force in whole seconds, e.g. 7000 ms shows "7".
    txtSeconds->setText(QString::number(intervalMs_ / 1000));
}

bool TfrmSrvControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtSeconds && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        txtSecondsEscape();
        // Returning true consumes the Escape, so the window itself never sees it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Layouts and column widths.

void TfrmSrvControl::BuildProcessListLayout() {
    // Closing the table drops every row, so the row-to-process map is cleared with it.
    mds_->Close();
    mds_->FieldDefs().Clear();
    for (const auto& f : kProcessFields) mds_->FieldDefs().Add(f.name, TFieldType::ftString, f.size);
    // Every server's text is decoded on arrival, so the table keeps Unicode (as UTF-8)
    // whatever code page each connection uses.
    mds_->SetEncodingMode(TTntStringFieldEncodingMode::emNone);
    mds_->SetTag(kProcessListLayout);
    mds_->Open();
    rowProcesses_.clear();
}

void TfrmSrvControl::BuildListLayout(int tag) {
    // Columns are one "Variable" column plus one per ticked server, in tick order.
    // `layoutServers_` and `layoutFields_` record which server fills which column until the next
    // rebuild.
    mds_->Close();
    mds_->FieldDefs().Clear();
    mds_->FieldDefs().Add("Variable", TFieldType::ftString, 50);
    layoutServers_ = monitored_;
    layoutFields_.clear();
    QStringList used{QStringLiteral("Variable")};
    for (const QString& name : layoutServers_) {
        // Field names are unique without regard to case; a clash gets a number.
        QString field = name;
        // For example, servers "Main" and "main" give fields "Main" and "main (2)", and a server
        // named "Variable" gets "Variable (2)".
        for (int n = 2; used.contains(field, Qt::CaseInsensitive); ++n) field = QStringLiteral("%1 (%2)").arg(name).arg(n);
        used.append(field);
        layoutFields_.append(field);
        mds_->FieldDefs().Add(field, TFieldType::ftString, 255);
    }
    mds_->SetEncodingMode(TTntStringFieldEncodingMode::emNone);
    mds_->SetTag(tag);
    mds_->Open();
    rowProcesses_.clear();
}

void TfrmSrvControl::CaptureColumnWidths() {
    // Widths are keyed by field name and replace the page's whole saved list, so removed columns
    // drop out.
    if (activePage_ < 0 || activePage_ > 2) return;
    auto& list = widths_[activePage_];
    list.clear();
    for (int i = 0; i < grdData->ColumnCount(); ++i) {
        TRxColumn* c = grdData->Column(i);
        list[c->FieldName()] = QString::number(c->Width());
    }
}

void TfrmSrvControl::ApplyColumnWidths() {
    if (activePage_ < 0 || activePage_ > 2) return;
    const auto& list = widths_[activePage_];
    for (int i = 0; i < grdData->ColumnCount(); ++i) {
        TRxColumn* c = grdData->Column(i);
        bool ok = false;
        // A field with no saved width, or a width that is not a number, gets 100.
        const int w = list.value(c->FieldName()).toInt(&ok);
        c->SetWidth(ok ? w : kDefaultWidth);
    }
}

// ---------------------------------------------------------------------------------------
// Refreshes: a round on the worker, each server's answer merged as it comes.

std::vector<TMonitorSource> TfrmSrvControl::Sources() {
    // Servers that answered last time go first, so one that stops answering delays
    // only itself.
    std::vector<TMonitorSource> healthy, failing;
    // Ticked names with no matching connection are skipped. For example, with A (failed last
    // time), B and C ticked, the order is B, C, A.
    for (const QString& name : monitored_) {
        TAdmServer* s = FindConnection(name);
        if (!s) continue;
        (failures_.contains(name) ? failing : healthy).push_back(SourceOf(s));
    }
    for (auto& f : failing) healthy.push_back(std::move(f));
    return healthy;
}

void TfrmSrvControl::StartRound(TMonitorQuery query) {
    // Every round gets a new number, so answers and ends from any earlier round no longer match
    // `round_` and are ignored.
    ++round_;
    busy_ = true;
    worker_->StartRound(round_, query, Sources());
}

void TfrmSrvControl::RefreshProcessList() {
    // The timer is stopped for the length of the round; the round's end or a cancelled wait
    // restarts it.
    tmrProcessList->stop();
    // The layout is rebuilt only when coming from another page. On a timer refresh the kept
    // answers stay, so rows, the current row and column widths aren't reset while new answers
    // arrive.
    if (mds_->Tag() != kProcessListLayout || !mds_->Active()) {
        BuildProcessListLayout();
        results_.clear();
        ApplyColumnWidths();
    } else {
        FillProcessList();  // drops the rows of servers no longer ticked
    }
    ShowFailures();
    StartRound(TMonitorQuery::ProcessList);
}

void TfrmSrvControl::RefreshVariables() {
    // These pages are always rebuilt because the ticked servers define their columns; with the
    // answers cleared, `FillList` leaves the table empty until answers come.
    BuildListLayout(kVariablesLayout);
    results_.clear();
    FillList();
    ApplyColumnWidths();
    ShowFailures();
    StartRound(TMonitorQuery::Variables);
}

void TfrmSrvControl::RefreshStatus() {
    BuildListLayout(kStatusLayout);
    results_.clear();
    FillList();
    ApplyColumnWidths();
    ShowFailures();
    StartRound(TMonitorQuery::Status);
}

void TfrmSrvControl::OnResult(const TMonitorResult& r) {
    // An answer counts only if it belongs to the latest round, its server is still ticked, and the
    // table still shows its query.
    if (r.Round != round_ || !monitored_.contains(r.Server) || QueryOfTag(mds_->Tag()) != r.Query) return;
    if (r.Cancelled) {
        // Nothing was read: the server's rows and its state stay as they were.
        Tell(QString::fromStdString(r.Error));
        return;
    }
    QString failure;
    // For a connect failure or a process-list error, the server's own message is kept. For
    // variables or status, a general line is reported and the page shows that line with the
    // message appended. For example, a failed status read on "db1" reports "Could not retrieve
    // status from server db1", and the page shows "db1: Could not retrieve status from server db1:
    // " followed by the message.
    if (!r.Error.empty()) {
        const QString message = DecodeServerText(r.Error, r.CodePage);
        if (r.ConnectFailed || r.Query == TMonitorQuery::ProcessList) failure = message;
        else if (r.Query == TMonitorQuery::Variables) failure = "Could not retrieve variables from server " + r.Server;
        else failure = "Could not retrieve status from server " + r.Server;
        failures_[r.Server] = r.ConnectFailed || r.Query == TMonitorQuery::ProcessList ? failure : failure + ": " + message;
    } else {
        failures_.remove(r.Server);
        errorShown_.remove(r.Server);
    }
    // The answer replaces the server's earlier one even when it failed, and the table is refilled
    // from all answers kept.
    results_[r.Server] = r;
    if (r.Query == TMonitorQuery::ProcessList) FillProcessList();
    else FillList();
    ShowFailures();
    // Each failure is told once, not on every refresh; a failing process-list statement
    // only shows on the page.
    if (!failure.isEmpty() && !errorShown_.contains(r.Server)) {
        errorShown_.insert(r.Server);
        if (r.ConnectFailed) Tell(DecodeServerText(r.Error, r.CodePage));
        else if (r.Query != TMonitorQuery::ProcessList) Tell(failure);
    }
}

void TfrmSrvControl::WaitForWorker(const QString& kind) {
    // Returns at once when no round or kill is pending. Otherwise the worker is waited for under a
    // box whose Cancel cuts it. While `waiting_` is raised, `Tell` holds messages back so none
    // opens over the box.
    if (!busy_ && killsPending_ == 0) return;
    TServerMonitorWorker* worker = worker_.get();
    bool cancelled = false;
    ++waiting_;
    WaitForStatementWithBox([worker] { worker->WaitIdle(); }, kind,
                            [worker, &cancelled] {
                                cancelled = true;
                                worker->Cut();
                            },
                            this);
    --waiting_;
    // What the worker handed back before it went idle is taken in now, before anything is said.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (cancelled && busy_) {
        // The round ended early: the pages keep what they showed.
        busy_ = false;
        if (activePage_ == 0 && mds_->Tag() == kProcessListLayout) RestartTimer();
    }
    // One message for the wait, whatever it ended (a refresh and a kill cut by one Cancel).
    const QStringList held = std::exchange(held_, {});
    if (!held.isEmpty()) Tell(held.join(QStringLiteral("\n\n")));
}

void TfrmSrvControl::Tell(const QString& text) {
    // While a wait box is up, each distinct message is kept once and shown with the others when
    // the wait ends.
    if (waiting_ > 0) {
        if (!held_.contains(text)) held_.append(text);
        return;
    }
    // A second failure of the same kind (a kill's and a round's login) while its box is
    // still open says nothing new.
    if (showing_.contains(text)) return;
    showing_.insert(text);
    ShowMessageBox(text);
    showing_.remove(text);
}

void TfrmSrvControl::OnRoundEnd(std::uint64_t round) {
    // Only the latest round's end clears `busy_`, and the timer restarts only if the process list
    // is still the built, current page.
    if (round != round_) return;
    busy_ = false;
    if (activePage_ == 0 && mds_->Tag() == kProcessListLayout) RestartTimer();
}

void TfrmSrvControl::ShowFailures() {
    QStringList lines;
    // Failures are listed in tick order, and the label is hidden when no ticked server has one.
    for (const QString& name : monitored_)
        if (failures_.contains(name)) lines.append(name + ": " + failures_.value(name));
    lblFailures->setText(lines.join('\n'));
    lblFailures->setVisible(!lines.isEmpty());
}

void TfrmSrvControl::FillProcessList() {
    if (!mds_->Active() || mds_->Tag() != kProcessListLayout) return;
    // The current row is found again by its connection and process id.
    const auto keep = ProcessAt();
    std::vector<TField*> fields;
    for (const auto& f : kProcessFields) fields.push_back(mds_->FieldByName(f.name));
    std::int64_t target = 0;
    mds_->DisableControls();
    try {
        mds_->DeleteAllRecords();
        rowProcesses_.clear();
        for (const QString& name : monitored_) {
            auto it = results_.find(name);
            if (it == results_.end()) continue;
            const TMonitorResult& r = it->second;
            for (std::size_t i = 0; i < r.Rows.size(); ++i) {
                mds_->Append();
                fields[0]->SetText(name);
                // `r.Ids` runs parallel to `r.Rows`; cells beyond the fields after "Server" are
                // dropped.
                for (std::size_t c = 0; c < r.Rows[i].size() && c + 1 < fields.size(); ++c)
                    fields[c + 1]->SetText(r.Rows[i][c]);
                mds_->Post();
                rowProcesses_.emplace_back(name, r.Ids[i]);
                if (!keep.first.isEmpty() && keep.first == name && keep.second == r.Ids[i])
                    target = static_cast<std::int64_t>(rowProcesses_.size());
            }
        }
        if (target > 0) mds_->SetRecNo(target);
        else mds_->First();
    } catch (...) {
        // Controls are enabled again before rethrowing, so a failed refill does not leave the grid
        // frozen.
        mds_->EnableControls();
        throw;
    }
    mds_->EnableControls();
}

void TfrmSrvControl::FillList() {
    const int tag = mds_->Tag();
    if (!mds_->Active() || (tag != kVariablesLayout && tag != kStatusLayout)) return;
    // Rows by name without regard to case, through a hash of the names seen so far.
    struct Row {
        QString name;
        std::vector<QString> values;
    };
    std::vector<Row> rows;
    QHash<QString, std::size_t> index;
    for (int col = 0; col < layoutServers_.size(); ++col) {
        auto it = results_.find(layoutServers_[col]);
        if (it == results_.end()) continue;
        for (const auto& cells : it->second.Rows) {
            // A row with no cells is skipped; a row with only a name gets an empty value, which
            // leaves that field unset.
            if (cells.empty()) continue;
            const QString key = cells[0].toCaseFolded();
            auto found = index.constFind(key);
            std::size_t at;
            if (found == index.constEnd()) {
                at = rows.size();
                index.insert(key, at);
                rows.push_back({cells[0], std::vector<QString>(layoutServers_.size())});
            } else {
                at = *found;
            }
            rows[at].values[col] = cells.size() > 1 ? cells[1] : QString();
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // A case-insensitive, locale-aware sort. It is stable, so names that compare equal keep the
    // order they were first seen.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Row& a, const Row& b) { return collator.compare(a.name, b.name) < 0; });
    TField* variable = mds_->FieldByName("Variable");
    std::vector<TField*> columns;
    for (const QString& f : layoutFields_) columns.push_back(mds_->FieldByName(f));
    mds_->DisableControls();
    try {
        mds_->DeleteAllRecords();
        for (const Row& row : rows) {
            mds_->Append();
            variable->SetText(row.name);
            for (std::size_t c = 0; c < columns.size(); ++c)
                if (!row.values[c].isEmpty()) columns[c]->SetText(row.values[c]);
            mds_->Post();
        }
        mds_->First();
    } catch (...) {
        mds_->EnableControls();
        throw;
    }
    mds_->EnableControls();
}

// ---------------------------------------------------------------------------------------
// End Process.

std::pair<QString, std::uint64_t> TfrmSrvControl::ProcessAt(std::int64_t row) {
    // Returns an empty pair unless the process list is built. A negative row means the current
    // record, whose number starts at 1; a row outside the map is also empty.
    if (!mds_->Active() || mds_->Tag() != kProcessListLayout) return {};
    if (row < 0) row = mds_->IsEmpty() ? -1 : mds_->RecNo() - 1;
    if (row < 0 || row >= static_cast<std::int64_t>(rowProcesses_.size())) return {};
    return rowProcesses_[static_cast<std::size_t>(row)];
}

void TfrmSrvControl::cmdEndProcessClick() {
    // The timer is stopped so no refresh replaces the rows while the user confirms. The row's
    // server must still be listed and still have a connection, and an id of 0 counts as no
    // process.
    tmrProcessList->stop();
    const auto [name, id] = ProcessAt();
    if (!name.isEmpty() && id != 0 && !lstServers->findItems(name, Qt::MatchExactly).isEmpty()) {
        if (TAdmServer* s = FindConnection(name)) {
            TMonitorSource source = SourceOf(s);
            if (ConfirmBox(QStringLiteral("End process # %1 on server %2 ?").arg(QString::number(id), name))) {
                // The run the row was read from: after a restart its number is no longer its own.
                const auto read = results_.find(name);
                const bool listed = read != results_.end() && read->second.Query == TMonitorQuery::ProcessList;
                // 0 when the server's kept answer is not a process list.
                const std::int64_t started = listed ? read->second.Started : 0;
                // Counting the kill keeps `WaitForWorker` waiting for it even when no round is
                // running.
                ++killsPending_;
                worker_->Kill(std::move(source), id, started);
                WaitForWorker(QStringLiteral("KILL"));
            }
        }
    }
    // If a round is still running, its end restarts the timer instead.
    if (activePage_ == 0 && !busy_) RestartTimer();
}

void TfrmSrvControl::OnKill(const TMonitorKillResult& r) {
    // A cancelled kill's message is plain text from the worker; any other error is decoded with
    // the server's code page.
    --killsPending_;
    if (!r.Error.empty()) Tell(r.Cancelled ? QString::fromStdString(r.Error) : DecodeServerText(r.Error, r.CodePage));
}
