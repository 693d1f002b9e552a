/*
 * Runs the program's main window: a tree of saved connections on the left, with each server's
 * databases as children, and on the right a stack of four object lists (tables, queries, reports,
 * backups) with a command panel for each, switched by the kind buttons. Selecting a tree node sets
 * CurrentServer, CurrentDatabase and the code page read through a hook. Opening a connection logs
 * in and adds database nodes. Opening a database sends USE, refreshes every collection and refills
 * the lists. Tree nodes and list items hold raw pointers into the server model, so each path that
 * frees databases or servers clears them first. Closing the window waits for other closes, modal
 * boxes and running jobs, ends unsettled sessions and then closes every connection.
 */
#include "shell/MainWindow.h"
#include "shell/MainWindowItems.h"
#include "shell/ReportCommands.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/ProgramSettings.h"
#include "model/MySQLClasses.h"
#include "platform/CodePages.h"
#include "platform/Registry.h"
#include "shell/ConnectionProfiles.h"
#include "shell/ConnectionPropertiesDialog.h"
#include "shell/ShellImages.h"
#include "shell/SplashScreen.h"
#include "windows/RunningJobs.h"
#include "windows/ServerMonitorWindow.h"
#include "windows/ShellHooks.h"
#include "windows/TableView.h"
#include "windows/UserManagerWindow.h"
#include "widgets/WindowCloses.h"

using namespace mainwindow;

namespace {

// Picks the image index for a query from its kind, for both FillQueryList and AddQueryItem; any
// kind not listed gets 0.
int QueryImage(TAdmQueryKind kind) {
    switch (kind) {
    case TAdmQueryKind::qkNone:
    case TAdmQueryKind::qkLoad:
    case TAdmQueryKind::qkScript: return 13;
    case TAdmQueryKind::qkSelect:
    case TAdmQueryKind::qkShow: return 10;
    case TAdmQueryKind::qkInsert:
    case TAdmQueryKind::qkReplace: return 8;
    case TAdmQueryKind::qkUpdate: return 7;
    case TAdmQueryKind::qkDelete: return 9;
    default: return 0;
    }
}

// Fills a list in one go: no painting and no sorting while items are added, one sort.
class TListFill {
public:
    // The constructor turns painting off and empties the list. The destructor sorts and turns
    // painting back on, so a Fill function that returns early because no database is selected
    // still leaves the list cleared and painting.
    explicit TListFill(QTreeWidget* list) : list_(list) {
        list_->setUpdatesEnabled(false);
        list_->clear();
    }
    // The destructor does not flush: each Fill function calls Done first, so the last partial
    // batch is in the list before this single sort.
    ~TListFill() {
        list_->sortItems(0, Qt::AscendingOrder);
        list_->setUpdatesEnabled(true);
    }
    void Add(TObjKind kind, void* object, int image, const QString& caption, bool byImage) {
        items_.append(new TObjectItem(kind, object, image, caption, byImage));
        // Items go into the list in batches of at most 4096, which keeps the pending list bounded.
        // For example, 10000 tables give two flushes of 4096 here and one of 1808 at Done.
        if (items_.size() >= 4096) Flush();
    }
    void Flush() {
        // addTopLevelItems hands the items to the tree widget, and clearing items_ keeps them from
        // being added a second time.
        list_->addTopLevelItems(items_);
        items_.clear();
    }
    TListFill(const TListFill&) = delete;
    TListFill& operator=(const TListFill&) = delete;
    // Flushes before the sort in the destructor.
    void Done() { Flush(); }

private:
    QTreeWidget* list_;
    QList<QTreeWidgetItem*> items_;
};

// Builds a flat, headerless, single-column list with multi-selection and a custom context menu,
// which BuildLayout answers with the list's popup menu. Editing is off. The closeEditor handler in
// BuildLayout clears an item's editable flag again after an in-place rename.
QTreeWidget* ObjectList(const char* name) {
    auto* list = new QTreeWidget;
    list->setObjectName(QLatin1String(name));
    list->setColumnCount(1);
    list->setHeaderHidden(true);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setUniformRowHeights(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    return list;
}

// Builds a flat tool button with a 32x32 icon above its text. BuildLayout makes only the four
// list-kind buttons checkable.
QToolButton* KindButton(const char* name, const QString& caption, int image) {
    auto* b = new QToolButton;
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->setIcon(ShellImage(image));
    b->setIconSize(QSize(32, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    return b;
}

// Holds the code page of the selected server, or 0 when none is selected. The hook installed in
// the constructor reads it; it is atomic, so a reader needs no lock.
std::atomic<int> currentCodePage{0};

}  // namespace

// The order matters: BuildLayout attaches menus that BuildMenus creates, ShowKind(0) needs the
// stacks that BuildLayout makes, and the tree is filled only on first show (showEvent), after
// LoadConnections has filled servers_ here.
TfrmInterface::TfrmInterface(QWidget* parent)
    : QMainWindow(parent), servers_(std::make_unique<TAdmServers>()) {
    setObjectName(QStringLiteral("frmInterface"));
    setWindowTitle(QStringLiteral("Main Window"));
    setWindowIcon(ShellImage(2));
    BuildMenus();
    BuildLayout();
    ShowKind(0);
    InstallWindowList();

    LoadConnections(*servers_);
    // Its close ends the program: it takes in every window's close.
    SetProgramWindow(this);

    // Other windows reach this window's state through these hooks. Each lambda captures this, so
    // the destructor resets the hooks while this window still owns them.
    TShellHooks& h = ShellHooks();
    h.Servers = [this] { return servers_.get(); };
    h.CurrentServer = [this] { return CurrentServer; };
    h.CurrentDatabase = [this] { return CurrentDatabase; };
    h.FillTableList = [this] { FillTableList(); };
    h.FillBackupList = [this] { FillBackupList(); };
    h.AddQueryItem = [this](TAdmQuery* q) { return AddQueryItem(q); };
    h.ImageListIcon = [](int i) { return ShellImage(i); };
    h.MainWindow = [this] { return static_cast<QWidget*>(this); };
    h.AddChildWindow = [this](QWidget* w) { AddChildWindow(w); };
    SetCurrentCodePageHook([] { return currentCodePage.load(); });
    Reports = new TReportCommands(this);
    Reports->Install();

    // Client area 700 x 525, centred.
    resize(700, 525);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // 350 and 262 are half of 700 and 525 (525 / 2 rounded down), so the window's top-left
        // corner is placed half its size up and left of the centre of the available area.
        move(area.center() - QPoint(350, 262));
    }
    CloseSplash();
}

TfrmInterface::~TfrmInterface() {
    // The filter is taken off the application before it is deleted, so no event is sent to a freed
    // object.
    if (appFilter_) qApp->removeEventFilter(appFilter_);
    delete appFilter_;
    appFilter_ = nullptr;
    // Another main-window instance may own the hooks by now.
    if (ShellMainWindow() == this) {
        ShellHooks() = TShellHooks();
        SetCurrentCodePageHook({});
        currentCodePage = 0;
    }
    // A child window that is already gone has a null QPointer, and deleting nullptr does nothing,
    // so only live children are freed here.
    for (QPointer<QWidget>& w : children_)
        delete w.data();
    children_.clear();
    // Nodes point into the model: they go first.
    tvConns->clear();
    // The list items also point into databases, so both the tree nodes and the lists are emptied
    // before servers_.reset() frees the model.
    ClearObjectLists();
    CurrentServer = nullptr;
    CurrentDatabase = nullptr;
    servers_.reset();
}

int TfrmInterface::RunningJobs() const { return ::RunningJobs(); }

// ---------------------------------------------------------------------------------------
// Layout and menus

void TfrmInterface::BuildMenus() {
    // Each menu is parented to the window, so it is freed along with it.
    auto menu = [this](const char* name) {
        auto* m = new QMenu(this);
        m->setObjectName(QLatin1String(name));
        return m;
    };
    // An item whose command comes with a later window stays visible and disabled.
    auto item = [](QMenu* m, const QString& caption, const char* name,
                   std::function<void()> run = {}) {
        QAction* a = m->addAction(caption);
        a->setObjectName(QLatin1String(name));
        // The action is the context of the connection, so the connection ends with the action; run
        // is copied into the lambda.
        if (run) QObject::connect(a, &QAction::triggered, a, [run] { run(); });
        else a->setEnabled(false);
        return a;
    };
    // The Flush submenu items get tags 1 to 5 in caption order (Privileges 1, Hosts 2, Logs 3,
    // Status 4, Tables 5), which are passed to OnFlush; all of them share the object name
    // "OnFlush".
    auto flush = [&](QMenu* parent) {
        QMenu* f = parent->addMenu(QStringLiteral("&Flush"));
        int tag = 0;
        for (const char* c : {"&Privileges", "&Hosts", "&Logs", "&Status", "&Tables"}) {
            // t is a fresh const for each pass and is captured by value, so each action keeps its
            // own tag rather than the final counter.
            const int t = ++tag;
            item(f, QString::fromLatin1(c), "OnFlush", [this, t] { OnFlush(t); });
        }
    };

    MenuConnection = menu("MenuConnection");
    item(MenuConnection, QStringLiteral("&Open Connection"), "OnOpenConnection", [this] { OnOpenConnection(); });
    item(MenuConnection, QStringLiteral("&Close Connection"), "OnCloseConnection", [this] { OnCloseConnection(); });
    MenuConnection->addSeparator();
    item(MenuConnection, QStringLiteral("&New Connection..."), "OnNewConnection", [this] { OnNewConnection(); });
    item(MenuConnection, QStringLiteral("&Remove Connection"), "OnRemoveConnection", [this] { OnRemoveConnection(); });
    item(MenuConnection, QStringLiteral("&Connection Properties..."), "OnConnectionProperties",
         [this] { OnConnectionProperties(); });
    MenuConnection->addSeparator();
    item(MenuConnection, QStringLiteral("&Open Database"), "OnOpenDatabaseLevelZero",
         [this] { OnOpenDatabaseLevelZero(); });
    item(MenuConnection, QStringLiteral("&New Database"), "OnNewDatabase", [this] { OnNewDatabase(); });
    item(MenuConnection, QStringLiteral("&Data Transfer..."), "OnDataTransfer", [this] { OnDataTransfer(); });
    item(MenuConnection, QStringLiteral("Execute Batch File"), "OnExecBatchFileLevelZero", [this] { OnExecBatchFileLevelZero(); });
    MenuConnection->addSeparator();
    // ShellCurrentServer() is read when the action fires, so the dialog gets the server selected
    // at that moment.
    item(MenuConnection, QStringLiteral("&Manage Users..."), "OnManageUsers", [] { ManageUsers(ShellCurrentServer()); });
    flush(MenuConnection);
    MenuConnection->addSeparator();
    item(MenuConnection, QStringLiteral("&Refresh"), "OnRefreshServerList", [this] { OnRefreshServerList(); });
    item(MenuConnection, QStringLiteral("Connection &Information"), "OnConnectionInformation",
         [this] { OnConnectionInformation(); });

    MenuDatabase = menu("MenuDatabase");
    item(MenuDatabase, QStringLiteral("&Open Database"), "OnOpenDatabase", [this] { OnOpenDatabase(); });
    item(MenuDatabase, QStringLiteral("&Close Database"), "OnCloseDatabase", [this] { OnCloseDatabase(); });
    MenuDatabase->addSeparator();
    item(MenuDatabase, QStringLiteral("&New Database"), "OnNewDatabase", [this] { OnNewDatabase(); });
    item(MenuDatabase, QStringLiteral("&Drop Database"), "OnDropDatabase", [this] { OnDropDatabase(); });
    item(MenuDatabase, QStringLiteral("&Data Transfer..."), "OnDataTransfer", [this] { OnDataTransfer(); });
    item(MenuDatabase, QStringLiteral("D&ump SQL File"), "OnDatabaseDumpSQL", [this] { OnDatabaseDumpSQL(); });
    item(MenuDatabase, QStringLiteral("Execute Batch File"), "OnExecBatchFile", [this] { OnExecBatchFile(); });
    MenuDatabase->addSeparator();
    item(MenuDatabase, QStringLiteral("&Manage Users..."), "OnManageUsers", [] { ManageUsers(ShellCurrentServer()); });
    flush(MenuDatabase);
    MenuDatabase->addSeparator();
    item(MenuDatabase, QStringLiteral("&Refresh"), "OnRefreshServerList", [this] { OnRefreshServerList(); });
    item(MenuDatabase, QStringLiteral("Connection &Information"), "OnConnectionInformation",
         [this] { OnConnectionInformation(); });

    PopupTableMenu = menu("PopupTableMenu");
    item(PopupTableMenu, QStringLiteral("&Open Table..."), "OnOpenTable", [this] { OnOpenTable(); });
    item(PopupTableMenu, QStringLiteral("&Design Table..."), "OnDesignTable", [this] { OnDesignTable(); });
    item(PopupTableMenu, QStringLiteral("&New Table..."), "OnNewTable", [this] { OnNewTable(); });
    item(PopupTableMenu, QStringLiteral("&Delete Table"), "OnDeleteTable", [this] { OnDeleteTable(); });
    item(PopupTableMenu, QStringLiteral("Empty Table"), "OnEmptyTable", [this] { OnEmptyTable(); });
    item(PopupTableMenu, QStringLiteral("Duplicate Table"), "OnDuplicateTable", [this] { OnDuplicateTable(); });
    PopupTableMenu->addSeparator();
    item(PopupTableMenu, QStringLiteral("&Import Wizard..."), "OnImportWizard", [this] { OnImportWizard(); });
    item(PopupTableMenu, QStringLiteral("&Export Wizard..."), "OnExportWizard", [this] { OnExportWizard(); });
    item(PopupTableMenu, QStringLiteral("Open Profile..."), "OnOpenImportExportProfile",
         [this] { OnOpenImportExportProfile(); });
    item(PopupTableMenu, QStringLiteral("Delete Profile"), "OnDeleteImportExportProfile",
         [this] { OnDeleteImportExportProfile(); });
    PopupTableMenu->addSeparator();
    item(PopupTableMenu, QStringLiteral("Rename"), "OnRenameTable", [this] { OnRenameTable(); });
    item(PopupTableMenu, QStringLiteral("D&ump SQL File"), "OnTableDumpSQL", [this] { OnTableDumpSQL(); });
    QMenu* maintain = PopupTableMenu->addMenu(QStringLiteral("&Maintain Tables"));
    // The tag goes both into the action's data and into the OnMaintainTable call. The tags run
    // Analyze 1, Check Normal to Extended 2 to 6, Optimize 7, Repair Quick 8, Repair Extended 9.
    auto maintainItem = [&](QMenu* m, const QString& caption, int tag) {
        QAction* a = item(m, caption, "OnMaintainTable", [this, tag] { OnMaintainTable(tag); });
        a->setData(tag);
    };
    maintainItem(maintain, QStringLiteral("Analyze Tables"), 1);
    QMenu* check = maintain->addMenu(QStringLiteral("Check Tables"));
    int checkTag = 2;
    for (const char* c : {"Normal", "Quick", "Fast", "Changed", "Extended"})
        maintainItem(check, QString::fromLatin1(c), checkTag++);
    maintainItem(maintain, QStringLiteral("Optimize Tables"), 7);
    QMenu* repair = maintain->addMenu(QStringLiteral("Repair Tables"));
    maintainItem(repair, QStringLiteral("Quick"), 8);
    maintainItem(repair, QStringLiteral("Extended"), 9);
    PopupTableMenu->addSeparator();
    item(PopupTableMenu, QStringLiteral("Refresh"), "OnRefreshTable", [this] { OnRefreshTable(); });
    item(PopupTableMenu, QStringLiteral("Table Information"), "OnTableInformation", [this] { OnTableInformation(); });

    PopupQueryMenu = menu("PopupQueryMenu");
    item(PopupQueryMenu, QStringLiteral("&Open Query..."), "OnOpenQuery", [this] { OnOpenQuery(); });
    item(PopupQueryMenu, QStringLiteral("&Design Query..."), "OnDesignQuery", [this] { OnDesignQuery(); });
    item(PopupQueryMenu, QStringLiteral("&New Query..."), "OnNewQuery", [this] { OnNewQuery(); });
    item(PopupQueryMenu, QStringLiteral("&Delete Query"), "OnDeleteQuery", [this] { OnDeleteQuery(); });
    PopupQueryMenu->addSeparator();
    item(PopupQueryMenu, QStringLiteral("Rename"), "OnRenameQuery", [this] { OnRenameQuery(); });
    PopupQueryMenu->addSeparator();
    item(PopupQueryMenu, QStringLiteral("Refresh"), "OnRefreshQuery", [this] { OnRefreshQuery(); });

    PopupReportMenu = menu("PopupReportMenu");
    // Open, Design and New Report and the two archive items get no command, so they stay disabled
    // here. Enter and double click on the report list go to Reports->OnOpenReport instead.
    item(PopupReportMenu, QStringLiteral("&Open Report..."), "OnOpenReport");
    item(PopupReportMenu, QStringLiteral("&Design Report..."), "OnDesignReport");
    item(PopupReportMenu, QStringLiteral("&New Report..."), "OnNewReport");
    item(PopupReportMenu, QStringLiteral("&Delete Report"), "OnDeleteReport", [this] { OnDeleteReport(); });
    PopupReportMenu->addSeparator();
    item(PopupReportMenu, QStringLiteral("Open Report &Archive..."), "OnOpenReportArchive");
    item(PopupReportMenu, QStringLiteral("&Save As Report Archive..."), "OnSaveReportArchive");
    PopupReportMenu->addSeparator();
    item(PopupReportMenu, QStringLiteral("Rename"), "OnRenameReport", [this] { OnRenameReport(); });
    PopupReportMenu->addSeparator();
    item(PopupReportMenu, QStringLiteral("Refresh"), "OnRefreshReport", [this] { OnRefreshReport(); });

    PopupBackupMenu = menu("PopupBackupMenu");
    item(PopupBackupMenu, QStringLiteral("&Restore Backup..."), "OnRestoreBackup", [this] { OnRestoreBackup(); });
    item(PopupBackupMenu, QStringLiteral("&New Backup..."), "OnNewBackup", [this] { OnNewBackup(); });
    item(PopupBackupMenu, QStringLiteral("&Delete Backup"), "OnDeleteBackup", [this] { OnDeleteBackup(); });
    item(PopupBackupMenu, QStringLiteral("&Extract SQL"), "OnExtractBackup", [this] { OnExtractBackup(); });
    PopupBackupMenu->addSeparator();
    item(PopupBackupMenu, QStringLiteral("New Schedule..."), "OnNewSchedule", [this] { OnNewSchedule(); });
    item(PopupBackupMenu, QStringLiteral("Design Schedule..."), "OnDesignSchedule", [this] { OnDesignSchedule(); });
    item(PopupBackupMenu, QStringLiteral("Delete Schedule"), "OnDeleteSchedule", [this] { OnDeleteSchedule(); });
    PopupBackupMenu->addSeparator();
    item(PopupBackupMenu, QStringLiteral("Open Date Transfer..."), "OnOpenDTP", [this] { OnOpenDTP(); });
    item(PopupBackupMenu, QStringLiteral("New Data Transfer..."), "OnDataTransfer", [this] { OnDataTransfer(); });
    item(PopupBackupMenu, QStringLiteral("Delete Data Transfer"), "OnDeleteDTP", [this] { OnDeleteDTP(); });
    PopupBackupMenu->addSeparator();
    item(PopupBackupMenu, QStringLiteral("Rename"), "OnRenameBackup", [this] { OnRenameBackup(); });
    PopupBackupMenu->addSeparator();
    item(PopupBackupMenu, QStringLiteral("Refresh"), "OnRefreshBackup", [this] { OnRefreshBackup(); });

    PopupSchedule = menu("PopupSchedule");
    item(PopupSchedule, QStringLiteral("New Schedule"), "OnNewSchedule", [this] { OnNewSchedule(); });
    item(PopupSchedule, QStringLiteral("Design Schedule"), "OnDesignSchedule", [this] { OnDesignSchedule(); });
    item(PopupSchedule, QStringLiteral("Delete Schedule"), "OnDeleteSchedule", [this] { OnDeleteSchedule(); });

    PopupImportExport = menu("PopupImportExport");
    item(PopupImportExport, QStringLiteral("Import Wizard"), "OnImportWizard", [this] { OnImportWizard(); });
    item(PopupImportExport, QStringLiteral("Export Wizard"), "OnExportWizard", [this] { OnExportWizard(); });

    PopupSettingMenu = menu("PopupSettingMenu");
    item(PopupSettingMenu, QStringLiteral("&Setting..."), "OnSetting", [this] { OnSetting(); });
    item(PopupSettingMenu, QStringLiteral("&Server Monitor..."), "OnServerMonitor",
         [] { TfrmSrvControl::Open(); });

    PopupHelpMenu = menu("PopupHelpMenu");
    QAction* help = item(PopupHelpMenu, QStringLiteral("&Help"), "OnHelp", [this] { OnHelp(); });
    // F1 anywhere in the main window: the action must belong to the window to be reached.
    help->setShortcut(QKeySequence::HelpContents);
    // WindowShortcut means F1 fires whenever this window is active, even while the Help menu is
    // closed.
    help->setShortcutContext(Qt::WindowShortcut);
    addAction(help);
    item(PopupHelpMenu, QStringLiteral("&About..."), "OnAbout", [this] { OnAbout(); });

    // The window list: the main window first, then the program's windows, topmost first.
    PopupWindowList = menu("PopupWindowList");
    // The window list has no fixed items: it is rebuilt each time, just before it opens.
    connect(PopupWindowList, &QMenu::aboutToShow, this, [this] { PopupWindowListPopup(); });
    BuildTableDrag();
}

// Builds one row of push buttons whose object names are "<name>Button<index>", e.g.
// "TablePanelButton0" for the first caption. BuildLayout finds buttons by these names to wire
// them. Only the first button can carry a menu. A button stays disabled unless BuildLayout's table
// names it.
QWidget* TfrmInterface::CommandPanel(const char* name, const QStringList& captions, QMenu* firstMenu) {
    auto* panel = new QWidget;
    panel->setObjectName(QLatin1String(name));
    auto* l = new QHBoxLayout(panel);
    l->setContentsMargins(4, 2, 4, 2);
    for (int i = 0; i < captions.size(); ++i) {
        auto* b = new QPushButton(captions[i]);
        b->setObjectName(QStringLiteral("%1Button%2").arg(QLatin1String(name)).arg(i));
        if (i == 0 && firstMenu) b->setMenu(firstMenu);
        // Their windows come later.
        b->setEnabled(false);
        l->addWidget(b);
    }
    l->addStretch();
    return panel;
}

void TfrmInterface::BuildLayout() {
    auto* central = new QWidget;
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Top panel: the kind buttons, the caption-bar buttons at the right, and below
    // them the command panel of the shown list.
    auto* top = new QWidget;
    top->setObjectName(QStringLiteral("JfPanelTop"));
    // The top panel has a fixed height of 94 pixels, so it holds its size when the window is
    // resized.
    top->setFixedHeight(94);
    auto* tl = new QVBoxLayout(top);
    tl->setContentsMargins(2, 2, 2, 0);
    tl->setSpacing(0);
    auto* kinds = new QHBoxLayout;
    JfbConnection = KindButton("JfbConnection", QStringLiteral("Connection"), 0);
    JfbTable = KindButton("JfbTable", QStringLiteral("Table"), 5);
    JfbQuery = KindButton("JfbQuery", QStringLiteral("Query"), 10);
    JfbReport = KindButton("JfbReport", QStringLiteral("Report"), 12);
    JfbManage = KindButton("JfbManage", QStringLiteral("Manage Users"), 6);
    JfbBackup = KindButton("JfbBackup", QStringLiteral("Backup"), 14);
    JfbConnection->setToolTip(QStringLiteral("Connection Properties"));
    // The Connection and Manage Users buttons open dialogs and do not switch the list, so they are
    // not checkable.
    for (QToolButton* b : {JfbTable, JfbQuery, JfbReport, JfbBackup}) b->setCheckable(true);
    for (QToolButton* b : {JfbConnection, JfbTable, JfbQuery, JfbReport, JfbManage, JfbBackup})
        kinds->addWidget(b);
    kinds->addStretch();
    auto caption = [](const char* name, const QString& text, const QString& hint, QMenu* menu) {
        auto* b = new QToolButton;
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setToolTip(hint);
        b->setAutoRaise(true);
        if (menu) {
            b->setMenu(menu);
            b->setPopupMode(QToolButton::InstantPopup);
        }
        return b;
    };
    JfbHelp = caption("JfbHelp", QStringLiteral("Help"), QStringLiteral("Help"), PopupHelpMenu);
    JfbSetting = caption("JfbSetting", QStringLiteral("Setting"), QStringLiteral("Setting"), PopupSettingMenu);
    JfbWndList = caption("JfbWndList", QStringLiteral("Windows"), QStringLiteral("Windows"), PopupWindowList);
    JfbMaximize = caption("JfbMaximize", QString(), QStringLiteral("Maximize"), nullptr);
    for (QToolButton* b : {JfbHelp, JfbSetting, JfbWndList, JfbMaximize})
        kinds->addWidget(b, 0, Qt::AlignTop);
    // JfbMaximize was created with no text; this gives it "Maximize" or "Restore" according to the
    // window's state.
    UpdateMaximizeLook();
    tl->addLayout(kinds);

    panels_ = new QStackedWidget;
    TablePanel = CommandPanel("TablePanel",
                              {QStringLiteral("Import/Export"), QStringLiteral("Open Table"),
                               QStringLiteral("Design Table"), QStringLiteral("New Table"),
                               QStringLiteral("Delete Table")},
                              PopupImportExport);
    QueryPanel = CommandPanel("QueryPanel",
                              {QStringLiteral("Open Query"), QStringLiteral("Design Query"),
                               QStringLiteral("New Query"), QStringLiteral("Delete Query")},
                              nullptr);
    ReportPanel = CommandPanel("ReportPanel",
                               {QStringLiteral("Open Report"), QStringLiteral("Design Report"),
                                QStringLiteral("New Report"), QStringLiteral("Delete Report")},
                               nullptr);
    BackupPanel = CommandPanel("BackupPanel",
                               {QStringLiteral("Schedule"), QStringLiteral("Restore Backup"),
                                QStringLiteral("New Backup"), QStringLiteral("Delete Backup"),
                                QStringLiteral("Data Transfer")},
                               PopupSchedule);
    for (QWidget* p : {TablePanel, QueryPanel, ReportPanel, BackupPanel}) panels_->addWidget(p);
    // The ReportPanel buttons 0 to 2 are missing from this table, so they stay disabled. The two
    // "opens its menu" entries are here only so their buttons are enabled; clicking them opens the
    // menu that CommandPanel attached.
    const std::pair<const char*, std::function<void()>> buttons[] = {
        {"TablePanelButton1", [this] { OnOpenTable(); }},
        {"TablePanelButton2", [this] { OnDesignTable(); }},
        {"TablePanelButton3", [this] { OnNewTable(); }},
        {"TablePanelButton4", [this] { OnDeleteTable(); }},
        {"QueryPanelButton0", [this] { OnOpenQuery(); }},
        {"QueryPanelButton1", [this] { OnDesignQuery(); }},
        {"QueryPanelButton2", [this] { OnNewQuery(); }},
        {"QueryPanelButton3", [this] { OnDeleteQuery(); }},
        {"ReportPanelButton3", [this] { OnDeleteReport(); }},
        {"TablePanelButton0", [] {}},   // opens its menu
        {"BackupPanelButton0", [] {}},  // opens its menu
        {"BackupPanelButton1", [this] { OnRestoreBackup(); }},
        {"BackupPanelButton2", [this] { OnNewBackup(); }},
        {"BackupPanelButton3", [this] { OnDeleteBackup(); }},
        {"BackupPanelButton4", [this] { OnDataTransfer(); }},
    };
    for (const auto& [name, run] : buttons) {
        // panels_ is not yet inside the window at this point (it is added to the top layout
        // further down), so the search on the window finds nothing and the fallback search in
        // panels_ finds the button.
        auto* b = findChild<QPushButton*>(QLatin1String(name));
        if (!b) b = panels_->findChild<QPushButton*>(QLatin1String(name));
        if (!b) continue;
        b->setEnabled(true);
        // The table is local to BuildLayout, so each connection keeps its own copy of the command.
        std::function<void()> r = run;
        connect(b, &QPushButton::clicked, this, [this, r] {
            // An exception from a command is shown as a server message and does not leave the
            // slot, so it never goes through Qt's signal dispatch.
            try {
                r();
            } catch (const std::exception& e) {
                ShowServerMessage(e.what(), -1);
            }
        });
    }
    tl->addWidget(panels_);
    outer->addWidget(top);

    // Left: the tree; right: the lists.
    auto* split = new QSplitter;
    tvConns = new QTreeWidget;
    tvConns->setObjectName(QStringLiteral("tvConns"));
    tvConns->setHeaderHidden(true);
    tvConns->setColumnCount(1);
    tvConns->setUniformRowHeights(true);
    tvConns->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvConns->setSelectionMode(QAbstractItemView::SingleSelection);
    tvConns->setExpandsOnDoubleClick(false);
    // eventFilter gets mouse presses from the viewport (tvConnsMouseDown) and key presses and
    // releases from the tree itself (tvConnsKeyDown, tvConnsKeyUp).
    tvConns->viewport()->installEventFilter(this);
    tvConns->installEventFilter(this);
    auto* left = new QWidget;
    left->setObjectName(QStringLiteral("JfPanelLeft"));
    auto* ll = new QVBoxLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->addWidget(tvConns);
    split->addWidget(left);

    lists_ = new QStackedWidget;
    lists_->setObjectName(QStringLiteral("JfPanelMain"));
    lvTables = ObjectList("lvTables");
    lvQueries = ObjectList("lvQueries");
    lvReports = ObjectList("lvReports");
    lvBackups = ObjectList("lvBackups");
    const std::pair<QTreeWidget*, QMenu*> listMenus[] = {
        {lvTables, PopupTableMenu}, {lvQueries, PopupQueryMenu},
        {lvReports, PopupReportMenu}, {lvBackups, PopupBackupMenu}};
    // The lists are added in the order tables, queries, reports, backups, so their stack indexes 0
    // to 3 match the kind numbers used by ShowKind and the Jfb...Click handlers.
    for (auto [list, m] : listMenus) {
        lists_->addWidget(list);
        list->installEventFilter(this);
        QMenu* menuOfList = m;
        connect(list, &QWidget::customContextMenuRequested, this, [this, menuOfList] { ShowMenu(menuOfList); });
        QTreeWidget* l = list;
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this, l] { ListDoubleClick(l); });
        // Any change to an item's text, including the one an in-place edit commits, goes to
        // ListItemEdited with the item's new text.
        connect(list, &QTreeWidget::itemChanged, this,
                [this, l](QTreeWidgetItem* item, int) { ListItemEdited(l, item, item->text(0)); });
        // An edit that changed nothing ends here too.
        connect(list->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this, l] {
            // The list may have been refilled meanwhile: only a live item is touched.
            bool live = false;
            // editing_ is compared with each live top-level item before it is used, so a pointer
            // left over from a refill is never dereferenced.
            for (int i = 0; i < l->topLevelItemCount() && !live; ++i) live = l->topLevelItem(i) == editing_;
            if (!live) return;
            // Blocking the list's signals keeps setFlags from emitting itemChanged, which would
            // run ListItemEdited a second time.
            const QSignalBlocker block(l);
            editing_->setFlags(editing_->flags() & ~Qt::ItemIsEditable);
            editing_ = nullptr;
        });
    }
    // The table list's viewport is filtered too, so eventFilter, which first hands each event to
    // TableDragEvent, also sees its mouse events.
    lvTables->viewport()->installEventFilter(this);
    for (QTreeWidget* t : {lvTables, tvConns}) {
        t->setAcceptDrops(true);
        t->viewport()->setAcceptDrops(true);
    }
    split->addWidget(lists_);
    split->setStretchFactor(1, 1);
    // The tree starts at 140 pixels and the lists at 560; with stretch factor 1 on the lists,
    // extra width goes to the lists.
    split->setSizes({140, 560});
    outer->addWidget(split, 1);
    setCentralWidget(central);

    // Through OnConnectionProperties this edits the selected connection when a server node is
    // current, and creates a new one otherwise.
    connect(JfbConnection, &QToolButton::clicked, this, [this] { OnConnectionProperties(); });
    connect(JfbTable, &QToolButton::clicked, this, [this] { JfbTableClick(); });
    connect(JfbQuery, &QToolButton::clicked, this, [this] { JfbQueryClick(); });
    connect(JfbReport, &QToolButton::clicked, this, [this] { JfbReportClick(); });
    connect(JfbBackup, &QToolButton::clicked, this, [this] { JfbBackupClick(); });
    connect(JfbManage, &QToolButton::clicked, this, [] { ManageUsers(ShellCurrentServer()); });
    connect(JfbMaximize, &QToolButton::clicked, this, [this] { JfbMaximizeClick(); });
    connect(tvConns, &QTreeWidget::currentItemChanged, this, [this] { SelectionChanged(); });
    connect(tvConns, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* i) { tvConnsClick(i); });
    connect(tvConns, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* i) {
        // A connection expands only while it is connected; databases never do.
        TConnNode* n = Node(i);
        if (n->Database || !n->Server || !n->Server->GetConnected()) tvConns->collapseItem(i);
    });
}

// Switches the list and its command panel together and checks only the matching kind button; e.g.
// ShowKind(2) shows lvReports and ReportPanel and checks only JfbReport.
void TfrmInterface::ShowKind(int kind) {
    lists_->setCurrentIndex(kind);
    panels_->setCurrentIndex(kind);
    const QToolButton* buttons[] = {JfbTable, JfbQuery, JfbReport, JfbBackup};
    for (int i = 0; i < 4; ++i) const_cast<QToolButton*>(buttons[i])->setChecked(i == kind);
}

// popup does not block; the chosen action runs later through its triggered connection.
void TfrmInterface::ShowMenu(QMenu* menu) { menu->popup(QCursor::pos()); }

void TfrmInterface::UpdateMaximizeLook() {
    const bool max = isMaximized();
    JfbMaximize->setText(max ? QStringLiteral("Restore") : QStringLiteral("Maximize"));
    JfbMaximize->setToolTip(JfbMaximize->text());
}

void TfrmInterface::JfbMaximizeClick() {
    if (isMaximized()) showNormal();
    else showMaximized();
    UpdateMaximizeLook();
}

void TfrmInterface::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) UpdateMaximizeLook();
    // Activation of the main window goes to WindowActivated, just as eventFilter reports it for
    // child windows.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) WindowActivated(this);
    QMainWindow::changeEvent(event);
}

void TfrmInterface::RepaintTree() { tvConns->viewport()->update(); }

// ---------------------------------------------------------------------------------------
// Show, close

void TfrmInterface::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show fills the tree, so auto-connect servers are opened once and not again
    // each time the window is shown.
    if (shownOnce_) return;
    shownOnce_ = true;
    FillConnectionTree();
    UpdateMaximizeLook();
}

void TfrmInterface::closeEvent(QCloseEvent* event) {
    const int level = QThread::currentThread()->loopLevel();
    // Another window's close runs further up (its question, its rows being freed): this
    // close takes it in, so it waits for it, goes on where that window has gone and ends
    // where it stayed (its question was answered Cancel).
    const QList<QPointer<QWidget>> running = ClosesTakenIn(this);
    if (!running.isEmpty()) {
        event->ignore();
        CloseWhenDecided(this, running, level);
        return;
    }
    // A modal window asks its own question first, the top-most first; its Cancel ends the
    // whole close. Once it has gone, the close goes on with the next window.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
        event->ignore();
        if (modal->close() && !modal->isVisible()) CloseWhenDecided(this, {}, level);
        return;
    }
    // A modal window has gone but the command that showed it still runs: nothing is freed
    // under it; the close goes on once it has returned.
    if (ModalRunEnding()) {
        event->ignore();
        CloseWhenDecided(this, {}, level);
        return;
    }
    // Every refusal says why: a running job here, a document window by itself.
    if (::RunningJobs() > 0) {
        event->ignore();
        ShowMessageBox(RunningJobsText());
        return;
    }
    // Unsettled sessions are ended first, while their links are still open. A No in
    // EndUnsettledSessions leaves every connection open, and a refusal while windows close keeps
    // the program running.
    if (!EndUnsettledSessions() || !CloseAllConnections()) {
        event->ignore();
        return;
    }
    event->accept();
}

QString TfrmInterface::RunningJobsText() const {
    // %1 takes the running job count, e.g. "...: 2 still running." Then one line is added for each
    // live document window that has a refusal to state.
    QString text = QStringLiteral(
                       "The program cannot close while a job runs (a table's rows loading, a query or a batch "
                       "file running, a data transfer, a read of the server monitor, a connection test): %1 "
                       "still running. Close it again once they have ended.")
                       .arg(::RunningJobs());
    for (const QPointer<QWidget>& w : children_) {
        auto* doc = dynamic_cast<TShellDocument*>(w.data());
        if (doc && !doc->Destroying() && !doc->CloseRefusal().isEmpty())
            text += QLatin1Char('\n') + doc->CloseRefusal();
    }
    return text;
}

bool TfrmInterface::EndUnsettledSessions() {
    // A change cut while it waited (an Empty Table, a Drop Table) could still be carried out
    // by its session once the server answers: closing the link does not stop it, a KILL does.
    std::vector<TMySQLServer*> cut;
    // Each server's own link is checked, and so is the separate link of each of its databases; all
    // are gathered first and then ended one by one.
    for (TAdmServer* s : *servers_) {
        if (s->Server()->Unsettled()) cut.push_back(s->Server());
        for (TAdmDatabase* db : s->Databases())
            if (db->Server()->Unsettled()) cut.push_back(db->Server());
    }
    for (TMySQLServer* server : cut) {
        try {
            TWaitInBox box(server, this);
            server->EndUnsettledSession();
        } catch (const std::exception&) {
            // Yes goes on to the next unsettled link; No cancels the whole close.
            if (!YesNoBox(QStringLiteral(
                    "The connection that carried the last change could not be ended, so whether that change "
                    "reached the server is not known: look at it once the server answers again.\r\r"
                    "Close the program all the same?")))
                return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Child windows

void TfrmInterface::AddChildWindow(QWidget* window) {
    // Dead entries are purged first, so closed windows do not pile up in children_. The filter
    // makes the window's activation reach eventFilter, and WindowActivated runs at once for the
    // new window.
    if (!window) return;
    children_.erase(std::remove_if(children_.begin(), children_.end(),
                                   [](const QPointer<QWidget>& w) { return w.isNull(); }),
                    children_.end());
    children_.emplace_back(window);
    window->installEventFilter(this);
    WindowActivated(window);
}

namespace {
// Asks the document windows for which belongs(database) holds to close, last opened
// first. False (after the refusal's message) when one stays.
bool CloseDocuments(std::vector<QPointer<QWidget>>& children,
                    const std::function<bool(TAdmDatabase*)>& belongs) {
    // The loop walks children_ backwards, so the window opened last is asked first. Windows that
    // are being destroyed, or whose database does not match, are skipped.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        QWidget* w = it->data();
        auto* doc = dynamic_cast<TShellDocument*>(w);
        if (!doc || doc->Destroying() || !belongs(doc->DocumentDatabase())) continue;
        try {
            w->close();
        } catch (const std::exception& e) {
            ShowServerMessage(e.what(), -1);
            return false;
        }
        // A window that is still not being destroyed after close() refused, so its reason is shown
        // and the caller stops.
        if (!doc->Destroying()) {
            const QString why = doc->CloseRefusal();
            if (!why.isEmpty()) ShowMessageBox(why);
            return false;
        }
    }
    return true;
}
}  // namespace

bool TfrmInterface::CloseServerWindows(TAdmServer* server) {
    // A null server counts as closed. The order is: documents, then tree nodes, then lists, then
    // the database objects and the link, so nothing still points at a database when Clear frees
    // it.
    if (!server) return true;
    if (!CloseDocuments(children_, [server](TAdmDatabase* db) { return db && db->Owner == server; }))
        return false;
    // The nodes and list items point into the databases about to be freed.
    RemoveDatabaseNodes(server);
    if (CurrentDatabase && CurrentDatabase->Owner == server) {
        ClearObjectLists();
        CurrentDatabase = nullptr;
    }
    try {
        server->Databases().Clear();
        server->Server()->Close();
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
        return false;
    }
    return true;
}

bool TfrmInterface::CloseDatabaseWindows(TAdmDatabase* database) {
    if (!database) return true;
    // Only the database's link is closed here; its tree node stays, and the lists are cleared only
    // when it is the current database.
    if (!CloseDocuments(children_, [database](TAdmDatabase* db) { return db == database; }))
        return false;
    if (database == CurrentDatabase) ClearObjectLists();
    database->Disconnect();
    return true;
}

bool TfrmInterface::CloseAllConnections() {
    // Stops at the first server that refuses; servers earlier in the collection stay closed.
    for (TAdmServer* s : *servers_)
        if (!CloseServerWindows(s)) return false;
    return true;
}

// ---------------------------------------------------------------------------------------
// Tree

QTreeWidgetItem* TfrmInterface::FindNode(const void* object) const {
    // Searches the server nodes and their direct database children, matching on pointer only; a
    // null object or no match gives nullptr.
    if (!object) return nullptr;
    for (int i = 0; i < tvConns->topLevelItemCount(); ++i) {
        TConnNode* n = Node(tvConns->topLevelItem(i));
        if (n->Server == object) return n;
        for (int j = 0; j < n->childCount(); ++j)
            if (Node(n->child(j))->Database == object) return n->child(j);
    }
    return nullptr;
}

void TfrmInterface::SelectionChanged() {
    QTreeWidgetItem* item = tvConns->currentItem();
    // For a database node the server is taken from the database's Owner, so both current pointers
    // always refer to the same connection.
    TConnNode* n = item ? Node(item) : nullptr;
    if (!n) {
        CurrentServer = nullptr;
        CurrentDatabase = nullptr;
    } else if (n->Database) {
        CurrentDatabase = n->Database;
        CurrentServer = n->Database->Owner;
    } else {
        CurrentServer = n->Server;
        CurrentDatabase = nullptr;
    }
    // The code page comes from the selected server's link and is 0 when no server is selected.
    currentCodePage = CurrentServer ? CurrentServer->Server()->Codepage() : 0;
}

void TfrmInterface::FillConnectionTree() {
    tvConns->clear();
    for (TAdmServer* s : *servers_) {
        auto* node = new TConnNode;
        node->Server = s;
        node->setText(0, s->Name);
        tvConns->addTopLevelItem(node);
        tvConns->sortItems(0, Qt::AscendingOrder);
        if (s->AutoConnect) {
            // Setting the current item first runs SelectionChanged, so CurrentServer is already
            // this server when OnOpenConnection reads it.
            tvConns->setCurrentItem(node);
            OnOpenConnection();
        }
    }
    // When no auto-connect server took the selection, the first node in sorted order is selected.
    if (tvConns->topLevelItemCount() > 0 && !tvConns->currentItem())
        tvConns->setCurrentItem(tvConns->topLevelItem(0));
}

void TfrmInterface::AddDatabaseNodes(QTreeWidgetItem* serverNode, TAdmServer* server) {
    QList<QTreeWidgetItem*> add;
    QSet<const TAdmDatabase*> have;
    // Databases already shown are collected first; this adds only nodes that are missing, and
    // RefreshDatabaseNodes is what removes stale ones.
    for (int i = 0; i < serverNode->childCount(); ++i) have.insert(Node(serverNode->child(i))->Database);
    for (TAdmDatabase* db : server->Databases()) {
        // Invalid or unnamed databases get no node.
        if (!db->Valid || db->Name.empty() || have.contains(db)) continue;
        auto* node = new TConnNode;
        node->Database = db;
        node->setText(0, db->GetDisplayName());
        add.append(node);
    }
    if (add.isEmpty()) return;
    tvConns->setUpdatesEnabled(false);
    serverNode->addChildren(add);
    serverNode->sortChildren(0, Qt::AscendingOrder);
    tvConns->setUpdatesEnabled(true);
}

void TfrmInterface::RemoveDatabaseNodes(TAdmServer* server) {
    QTreeWidgetItem* node = FindNode(server);
    if (!node) return;
    // The server node becomes current before its children are deleted. SelectionChanged then
    // clears CurrentDatabase instead of leaving it on a database whose node is gone.
    if (QTreeWidgetItem* cur = tvConns->currentItem(); cur && cur->parent() == node)
        tvConns->setCurrentItem(node);
    tvConns->collapseItem(node);
    qDeleteAll(node->takeChildren());
}

void TfrmInterface::RefreshDatabaseNodes(TAdmServer* server) {
    QTreeWidgetItem* node = FindNode(server);
    if (!node) return;
    // The loop runs backwards, so takeChild(i) does not shift the indexes still to be visited.
    for (int i = node->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* child = node->child(i);
        const TAdmDatabase* db = Node(child)->Database;
        // A node whose database is valid stays; a node with no database or an invalid one is
        // removed, and if it was current, the lists are cleared and the server node is selected.
        if (db && db->Valid) continue;
        if (tvConns->currentItem() == child) {
            ClearObjectLists();
            tvConns->setCurrentItem(node);
        }
        delete node->takeChild(i);
    }
    AddDatabaseNodes(node, server);
}

void TfrmInterface::OnOpenConnection() {
    TAdmServer* s = CurrentServer;
    // Nothing happens without a selected server or when it is already connected.
    if (!s || s->GetConnected()) return;
    TWaitCursor wait;
    TMySQLServer& server = *s->Server();
    if (s->AskPassword) {
        QString pwd;
        const QString prompt = QStringLiteral("Enter Password for ") + QString::fromStdString(server.UserName()) +
                               QLatin1Char('@') + QString::fromStdString(server.Host());
        // The prompt reads "Enter Password for user@host". Cancelling leaves the server
        // unconnected and skips the login.
        if (InputPasswordBox(QStringLiteral("Password"), prompt, pwd) != TsDialogs::mrOK) return;
        server.SetPassword(pwd.toStdString());
    }
    QTreeWidgetItem* node = FindNode(s);
    try {
        {
            // The login waits behind the wait box, whose Cancel cuts it: a server that does
            // not answer never freezes the program for the connect timeout.
            TWaitInBox box(&server, this);
            // The wait box lives only for the login; the database list is read after it has gone.
            server.Open();
        }
        TBoxOwner owner(this);
        s->RefreshDatabases();
        if (node) {
            AddDatabaseNodes(node, s);
            node->setExpanded(true);
        }
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
    }
    RepaintTree();
    if (s->UseAdvSettings && s->GetConnected()) {
        TAdmShowDbSettings& settings = s->DatabaseSettings();
        for (int i = 0; i < settings.Count(); ++i) {
            // Databases marked OpenOnConnect in the advanced settings are found by display name
            // and opened; names with no node are skipped. Each node is selected first so that it
            // is the current database.
            if (!settings.Objects(i) || !settings.Objects(i)->OpenOnConnect) continue;
            TAdmDatabase* db = s->FindDatabaseByDisplayName(settings.Strings(i));
            QTreeWidgetItem* dbNode = FindNode(db);
            if (!dbNode) continue;
            tvConns->setCurrentItem(dbNode);
            OnOpenDatabase(db);
        }
    }
}

void TfrmInterface::OnCloseConnection() {
    TAdmServer* s = CurrentServer;
    if (!s) return;
    TWaitCursor wait;
    if (!CloseServerWindows(s)) return;
    ClearObjectLists();
    RepaintTree();
}

void TfrmInterface::OnOpenDatabase(TAdmDatabase* sender) {
    // A sender passed in becomes the current database; with no sender, the current one is used.
    // Nothing happens when Settled() is false.
    if (sender) CurrentDatabase = sender;
    TAdmDatabase* db = CurrentDatabase;
    if (!db || !Settled()) return;
    TWaitCursor wait;
    TBoxOwner owner(this);
    try {
        // The server is asked while the windows stay painted (a box with Cancel once it is
        // slow), over a link made again after a restart. When it does not answer, one
        // message says so and the database stays open with the lists it shows.
        TMySQLServer* server = db->Server();
        const std::string name = db->Name;
        // The name is copied to a local and captured by reference, which holds because WaitedRead
        // runs the lambda before this block ends.
        server->WaitedRead([server, &name] { server->SetDatabaseName(name); }, QStringLiteral("USE"));
        RefreshDatabaseObjects();
    } catch (const EServerUnreachable& e) {
        ShowServerMessage(e.what(), -1);
    } catch (const std::exception& e) {
        // The lists may still show items of the collections the disconnect clears.
        ClearObjectLists();
        ShowServerMessage(e.what(), -1);
        db->Disconnect();
    }
    RepaintTree();
}

void TfrmInterface::OnCloseDatabase() {
    if (!CurrentDatabase) return;
    TWaitCursor wait;
    if (CloseDatabaseWindows(CurrentDatabase)) {
        ClearObjectLists();
        RepaintTree();
    }
}

void TfrmInterface::OnOpenDatabaseLevelZero() {
    TAdmServer* s = CurrentServer;
    if (!s) return;
    QString name;
    if (InputTextBox(QStringLiteral("Open Database"), QStringLiteral("Enter Database Name"), name) !=
            TsDialogs::mrOK ||
        name.isEmpty())
        return;
    // The name the user typed is converted to the server's code page, or taken as UTF-8 bytes when
    // the code page is 0.
    const int cp = s->Server()->Codepage();
    const std::string name8 = cp == 0 ? name.toStdString() : UnicodeToCodePage(cp, name);
    if (!s->GetConnected()) {
        // Selecting the server node makes it CurrentServer, which OnOpenConnection reads; a failed
        // connect ends the command.
        if (QTreeWidgetItem* node = FindNode(s)) tvConns->setCurrentItem(node);
        OnOpenConnection();
        if (!s->GetConnected()) return;
    }
    TAdmDatabase* db = s->FindDatabase(name8);
    // For a database not yet known, a database object is added with the server's connection
    // settings and a Listed entry in the server's database settings. RefreshDatabaseNodes then
    // adds its node so FindNode can locate it.
    if (!db) {
        db = s->Databases().Add(s);
        db->Name = name8;
        AssignConnection(*s->Server(), *db->Server());
        TAdmShowDbProps* props = s->DatabaseSettings().Add(db->GetDisplayName());
        props->Listed = true;
        RefreshDatabaseNodes(s);
    }
    if (QTreeWidgetItem* node = FindNode(db)) {
        tvConns->setCurrentItem(node);
        OnOpenDatabase(db);
    }
}

void TfrmInterface::OnRefreshServerList() {
    bool unreachable = false;
    TBoxOwner owner(this);
    for (int i = 0; i < tvConns->topLevelItemCount(); ++i) {
        TAdmServer* s = Node(tvConns->topLevelItem(i))->Server;
        // Unconnected servers and servers with advanced settings are skipped.
        if (!s || !s->GetConnected() || s->UseAdvSettings) continue;
        try {
            s->RefreshDatabases();
        } catch (const std::exception& e) {
            ShowServerMessage(e.what(), -1);
            unreachable = unreachable || (CurrentServer == s);
        }
        // The nodes are brought up to date even after a failed read, which drops those whose
        // databases are no longer valid.
        RefreshDatabaseNodes(s);
    }
    // A server just said to be out of reach is not asked again for the open database.
    if (CurrentDatabase && CurrentDatabase->GetConnected() && !unreachable) OnOpenDatabase();
    RepaintTree();
}

void TfrmInterface::OnNewConnection() {
    try {
        // The new item is in servers_ before the dialog runs. The dialog may remove it, which is
        // why ServerItem is checked before a node is made.
        TfrmConnProps dialog(servers_.get(), this);
        TAdmServer* item = servers_->Add();
        item->Server()->SetReservedWords(KeywordList);
        dialog.IsNew = true;
        dialog.ServerItem = item;
        dialog.LoadFromServerItem();
        if (dialog.exec() == TsDialogs::mrOK && dialog.ServerItem) {
            auto* node = new TConnNode;
            node->Server = item;
            node->setText(0, item->Name);
            tvConns->addTopLevelItem(node);
            tvConns->sortItems(0, Qt::AscendingOrder);
            tvConns->setCurrentItem(node);
        }
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
    }
}

void TfrmInterface::OnEditConnection() {
    QTreeWidgetItem* cur = tvConns->currentItem();
    if (!cur) return;
    // When a database node is selected, its parent server is edited.
    QTreeWidgetItem* node = cur->parent() ? cur->parent() : cur;
    TAdmServer* s = Node(node)->Server;
    if (!s) return;
    if (s->GetConnected()) {
        if (!ConfirmBox(QStringLiteral("The server connection must be closed. Close the connection?")))
            return;
        // The node is made current again after the close, because removing its database nodes may
        // have moved the selection.
        if (!CloseServerWindows(s)) return;
        tvConns->setCurrentItem(node);
        ClearObjectLists();
        RepaintTree();
    }
    try {
        TfrmConnProps dialog(servers_.get(), this);
        dialog.IsNew = false;
        dialog.ServerItem = s;
        // The node is captured by pointer; it is renamed and the tree is sorted again, so its
        // place follows the new name.
        dialog.OnRenamed = [this, node](const QString&, const QString& newName) {
            node->setText(0, newName);
            tvConns->sortItems(0, Qt::AscendingOrder);
        };
        dialog.LoadFromServerItem();
        dialog.exec();
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
    }
    // The dialog may have changed the code page, so the code page is read again.
    currentCodePage = CurrentServer ? CurrentServer->Server()->Codepage() : 0;
}

void TfrmInterface::OnConnectionProperties() {
    QTreeWidgetItem* cur = tvConns->currentItem();
    // Only a server node leads to editing; a database node or an empty selection opens a new
    // connection instead.
    if (cur && !cur->parent()) OnEditConnection();
    else OnNewConnection();
}

void TfrmInterface::OnRemoveConnection() {
    // The question is asked before the selection is checked, so with no server selected a Yes does
    // nothing.
    if (!ConfirmBox(QStringLiteral("Are you sure to remove the connection?"))) return;
    TAdmServer* s = CurrentServer;
    if (!s) return;
    if (!CloseServerWindows(s)) return;
    try {
        // An empty name would be the key of every connection.
        if (!s->Name.isEmpty()) {
            TRegistry reg;
            reg.DeleteKey(ConnectionKey(s->Name));
        }
        // A failure while deleting the stored profile or the backup tasks is shown, and the
        // removal from the tree and the collection still goes ahead.
        s->DeleteBackupTasks();
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
    }
    ClearObjectLists();
    // Deleting the node can move the current item and run SelectionChanged. CurrentServer is
    // cleared if it is still this server, and the SelectionChanged after Remove recomputes it from
    // whichever node is current.
    if (QTreeWidgetItem* node = FindNode(s)) delete node;
    if (CurrentServer == s) CurrentServer = nullptr;
    servers_->Remove(s);
    SelectionChanged();
}

void TfrmInterface::tvConnsClick(QTreeWidgetItem* item) {
    // A click counts only when the mouse press landed on a node, as tvConnsMouseDown records.
    if (!lastDownOnNode_ || !item) return;
    if (item->parent()) {
        OnOpenDatabase(Node(item)->Database);
    } else {
        ClearObjectLists();
        OnOpenConnection();
    }
}

bool TfrmInterface::tvConnsMouseDown(QMouseEvent* event) {
    QTreeWidgetItem* item = tvConns->itemAt(event->position().toPoint());
    lastDownOnNode_ = item != nullptr;
    // Left presses are not consumed, so the tree still selects the node; right presses select the
    // node, show the menu and are consumed.
    if (event->button() != Qt::RightButton) return false;
    if (!item) {
        ShowMenu(MenuConnection);
        return true;
    }
    tvConns->setCurrentItem(item);
    if (!item->parent()) {
        ClearObjectLists();
        ShowMenu(MenuConnection);
    } else {
        TAdmDatabase* db = Node(item)->Database;
        // A right click on a connected database reopens it, so the lists match the menu; for any
        // other database node the lists are cleared.
        if (db && db->GetConnected()) OnOpenDatabase(db);
        else ClearObjectLists();
        ShowMenu(MenuDatabase);
    }
    return true;
}

bool TfrmInterface::tvConnsKeyDown(QKeyEvent* event) {
    QTreeWidgetItem* item = tvConns->currentItem();
    if (!item) return false;
    const bool isDb = item->parent() != nullptr;
    // Enter opens and Escape closes the current node; F5 refreshes every server. These keys are
    // consumed, and all others go on to the tree.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (isDb) {
            OnOpenDatabase(Node(item)->Database);
        } else {
            ClearObjectLists();
            OnOpenConnection();
        }
        return true;
    case Qt::Key_Escape:
        if (isDb) OnCloseDatabase();
        else OnCloseConnection();
        return true;
    case Qt::Key_F5:
        OnRefreshServerList();
        return true;
    default:
        return false;
    }
}

void TfrmInterface::tvConnsKeyUp(QKeyEvent* event) {
    // This runs after the tree has moved its current item. Auto-repeat releases are ignored, so
    // holding an arrow key opens only the database reached when the key is let go.
    if (event->isAutoRepeat() || (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down)) return;
    QTreeWidgetItem* item = tvConns->currentItem();
    if (!item) return;
    TAdmDatabase* db = Node(item)->Database;
    if (db && db->GetConnected()) OnOpenDatabase(db);
    else ClearObjectLists();
}

bool TfrmInterface::eventFilter(QObject* watched, QEvent* event) {
    // Exceptions thrown by any handler are caught here, shown as a message and the event is
    // consumed.
    try {
        if (event->type() == QEvent::WindowActivate && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow() && watched != this)
            WindowActivated(static_cast<QWidget*>(watched));
        // TableDragEvent gets every watched event first, and an event it takes stops here.
        if (TableDragEvent(watched, event)) return true;
        if (watched == tvConns->viewport() && event->type() == QEvent::MouseButtonPress)
            return tvConnsMouseDown(static_cast<QMouseEvent*>(event));
        if (watched == tvConns && event->type() == QEvent::KeyPress)
            return tvConnsKeyDown(static_cast<QKeyEvent*>(event));
        // Key releases are never consumed; they also reach the tree.
        if (watched == tvConns && event->type() == QEvent::KeyRelease)
            tvConnsKeyUp(static_cast<QKeyEvent*>(event));
        // Key presses on any of the four lists go to ListKeyDown, which decides whether they are
        // consumed.
        if (event->type() == QEvent::KeyPress)
            for (QTreeWidget* list : {lvTables, lvQueries, lvReports, lvBackups})
                if (watched == list) return ListKeyDown(list, static_cast<QKeyEvent*>(event));
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Object lists

void TfrmInterface::FillTableList() {
    // Tables, import profiles and export profiles share one list, each with its own image. Invalid
    // or unnamed objects are left out, and with no current database the list is simply left empty.
    TAdmDatabase* db = CurrentDatabase;
    TListFill fill(lvTables);
    if (!db) return;
    for (TAdmTable* t : db->Tables())
        if (t->Valid && !t->Name.empty()) fill.Add(TObjKind::Table, t, 5, t->GetDisplayName(), true);
    for (TAdmImportProfile* p : db->ImportProfiles())
        if (p->Valid && !p->Name.isEmpty()) fill.Add(TObjKind::ImportProfile, p, 18, p->Name, true);
    for (TAdmExportProfile* p : db->ExportProfiles())
        if (p->Valid && !p->Name.isEmpty()) fill.Add(TObjKind::ExportProfile, p, 19, p->Name, true);
    fill.Done();
}

void TfrmInterface::FillQueryList() {
    TAdmDatabase* db = CurrentDatabase;
    TListFill fill(lvQueries);
    if (!db) return;
    for (TAdmQuery* q : db->Queries())
        if (q->Valid && !q->Name.isEmpty()) fill.Add(TObjKind::Query, q, QueryImage(q->Kind), q->Name, false);
    fill.Done();
}

void TfrmInterface::FillReportList() {
    TAdmDatabase* db = CurrentDatabase;
    TListFill fill(lvReports);
    if (!db) return;
    for (TAdmReport* r : db->Reports())
        if (r->Valid && !r->Name.isEmpty()) fill.Add(TObjKind::Report, r, 12, r->Name, false);
    fill.Done();
}

void TfrmInterface::FillBackupList() {
    TAdmDatabase* db = CurrentDatabase;
    TListFill fill(lvBackups);
    if (!db) return;
    for (TAdmBackup* b : db->Backups())
        if (b->Valid && !b->Caption.isEmpty()) fill.Add(TObjKind::Backup, b, 14, b->Caption, true);
    for (TAdmTask* t : db->Tasks())
        if (t->Valid && !t->Caption.isEmpty()) fill.Add(TObjKind::Task, t, 15, t->Caption, true);
    for (TAdmDTP* d : db->DTPs())
        if (d->Valid && !d->Name.isEmpty()) fill.Add(TObjKind::DTP, d, 17, d->Name, true);
    fill.Done();
}

bool TfrmInterface::AddQueryItem(TAdmQuery* query) {
    // A null query adds nothing; the result is true in every case.
    if (!query) return true;
    lvQueries->addTopLevelItem(new TObjectItem(TObjKind::Query, query, QueryImage(query->Kind), query->Name, false));
    lvQueries->sortItems(0, Qt::AscendingOrder);
    return true;
}

bool TfrmInterface::AddReportItem(TAdmReport* report) {
    if (!report) return true;
    lvReports->addTopLevelItem(new TObjectItem(TObjKind::Report, report, 12, report->Name, false));
    lvReports->sortItems(0, Qt::AscendingOrder);
    return true;
}

TAdmReport* TfrmInterface::FocusedReport() const {
    // Gives the report of the current list item, or nullptr when there is no current item or it is
    // not a report.
    auto* item = dynamic_cast<TObjectItem*>(lvReports->currentItem());
    return item && item->Kind == TObjKind::Report ? static_cast<TAdmReport*>(item->Object) : nullptr;
}

void TfrmInterface::ClearObjectLists() {
    // clear() deletes the items, so none of them points into the model afterwards.
    for (QTreeWidget* list : {lvTables, lvQueries, lvReports, lvBackups}) list->clear();
}

void TfrmInterface::RefreshDatabaseObjects() {
    TAdmDatabase* db = CurrentDatabase;
    if (!db) return;
    // A database that is not connected is connected behind a wait box. Every collection is then
    // read and all four lists are refilled. Exceptions reach the caller, which in OnOpenDatabase
    // decides whether the database stays open.
    if (!db->GetConnected()) {
        {
            TWaitInBox box(db->Server(), this);
            db->SetConnected(true);
        }
        RepaintTree();
    }
    db->RefreshTables();
    db->RefreshImportProfiles();
    db->RefreshExportProfiles();
    db->RefreshQueries();
    db->RefreshReports();
    db->RefreshBackups();
    db->RefreshTasks();
    db->RefreshDataTransfers();
    FillTableList();
    FillQueryList();
    FillReportList();
    FillBackupList();
}

bool TfrmInterface::CheckDatabaseOpen(bool showMessage) {
    QString message;
    QTreeWidgetItem* item = tvConns->currentItem();
    // The checks run in order, so the first that fails sets the message; e.g. a server node
    // selected gives "No selected database."
    if (!item) message = QStringLiteral("Please select the connection first!");
    else if (!item->parent()) message = QStringLiteral("No selected database.");
    else if (!Node(item)->Database || !Node(item)->Database->GetConnected())
        message = QStringLiteral("Please open the database first.");
    if (message.isEmpty()) return true;
    if (showMessage) ShowMessageBox(message);
    return false;
}

void TfrmInterface::OnRefreshTable() {
    if (!CheckDatabaseOpen(false) || !Settled()) return;
    TBoxOwner owner(this);
    try {
        CurrentDatabase->RefreshTables();
    } catch (const std::exception& e) {
        // The list stays as it was.
        ShowServerMessage(e.what(), -1);
        // When the table read fails the profiles are not read either, so the list keeps its old
        // items.
        return;
    }
    CurrentDatabase->RefreshImportProfiles();
    CurrentDatabase->RefreshExportProfiles();
    FillTableList();
}

void TfrmInterface::OnRefreshQuery() {
    if (!CheckDatabaseOpen(false)) return;
    TWaitCursor wait;
    CurrentDatabase->RefreshQueries();
    FillQueryList();
}

void TfrmInterface::OnRefreshReport() {
    if (!CheckDatabaseOpen(false)) return;
    TWaitCursor wait;
    CurrentDatabase->RefreshReports();
    FillReportList();
}

void TfrmInterface::OnRefreshBackup() {
    if (!CheckDatabaseOpen(false)) return;
    TWaitCursor wait;
    CurrentDatabase->RefreshBackups();
    CurrentDatabase->RefreshTasks();
    CurrentDatabase->RefreshDataTransfers();
    FillBackupList();
}

void TfrmInterface::JfbTableClick() {
    // The list is switched first and then refreshed quietly: with no open database, the refresh
    // just returns.
    ShowKind(0);
    OnRefreshTable();
}

void TfrmInterface::JfbQueryClick() {
    ShowKind(1);
    OnRefreshQuery();
}

void TfrmInterface::JfbReportClick() {
    ShowKind(2);
    OnRefreshReport();
}

void TfrmInterface::JfbBackupClick() {
    ShowKind(3);
    OnRefreshBackup();
}

bool TfrmInterface::ListKeyDown(QTreeWidget* list, QKeyEvent* event) {
    // The Return that ends an in-place edit reaches the list too.
    if (editing_) return false;
    const int key = event->key();
    if (key == Qt::Key_F5) {
        if (list == lvTables) OnRefreshTable();
        else if (list == lvQueries) OnRefreshQuery();
        else if (list == lvReports) OnRefreshReport();
        else OnRefreshBackup();
        return true;
    }
    // Enter opens the focus item with the command of its list; the backup list goes by item kind.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (list == lvTables) OnOpenTable();
        else if (list == lvQueries) OnOpenQuery();
        else if (list == lvReports) Reports->OnOpenReport();
        else if (list == lvBackups) OpenBackupItem(false);
        return true;
    }
    if (key == Qt::Key_Delete) {
        // By the kind of the focus item (the first selected); nothing without a selection.
        TObjectItem* focus = ObjItem(FocusItem(list));
        if (!focus) return true;
        if (list == lvTables) {
            if (focus->Kind == TObjKind::Table) OnDeleteTable();
            else if (focus->Kind == TObjKind::ImportProfile) OnDeleteImportProfile();
            else if (focus->Kind == TObjKind::ExportProfile) OnDeleteExportProfile();
        } else if (list == lvQueries) {
            OnDeleteQuery();
        } else if (list == lvReports) {
            OnDeleteReport();
        } else {
            OpenBackupItem(true);
        }
        return true;
    }
    // F2 starts an in-place rename; keys not handled here are not consumed.
    if (key == Qt::Key_F2) {
        StartRename(list);
        return true;
    }
    return false;
}

// Enter and double click open the focus item of the backup list by its kind; Del deletes it.
void TfrmInterface::OpenBackupItem(bool erase) {
    // Backups restore or delete, schedules are designed or deleted, and data transfers open or
    // delete. The (void) cast is needed because both branches of the conditional operator must be
    // void when one of them is.
    TObjectItem* focus = ObjItem(FocusItem(lvBackups));
    if (!focus) return;
    switch (focus->Kind) {
    case TObjKind::Backup: erase ? OnDeleteBackup() : OnRestoreBackup(); break;
    case TObjKind::Task: erase ? OnDeleteSchedule() : OnDesignSchedule(); break;
    case TObjKind::DTP: erase ? OnDeleteDTP() : (void)OnOpenDTP(); break;
    default: break;
    }
}

void TfrmInterface::ListDoubleClick(QTreeWidget* list) {
    // Only the backup list checks for an open database here; opening a table does its own check in
    // OnOpenTable.
    if (list == lvTables) OnOpenTable();
    else if (list == lvQueries) OnOpenQuery();
    else if (list == lvReports) Reports->OnOpenReport();
    else if (list == lvBackups && CheckDatabaseOpen(true))
        OpenBackupItem(false);
}

TfrmTblView* TfrmInterface::OnOpenTable() {
    // Returns nullptr when no database is open, when the current item is not a table, or when
    // NamedInPage says no.
    if (!CheckDatabaseOpen(true)) return nullptr;
    auto* item = dynamic_cast<TObjectItem*>(lvTables->currentItem());
    if (!item || item->Kind != TObjKind::Table) return nullptr;
    auto* table = static_cast<TAdmTable*>(item->Object);
    if (!NamedInPage(table->Database, {table})) return nullptr;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto* w = new TfrmTblView(this);
    w->Table = table;
    w->OpenTable(true);
    // The window is registered before it is shown, so its activation and its close are tracked
    // from the start.
    AddChildWindow(w);
    w->show();
    QApplication::restoreOverrideCursor();
    // Rows are fetched only after the window is shown and the wait cursor is restored, so the
    // window is on screen while the rows load.
    w->StartFetch(true);
    return w;
}
