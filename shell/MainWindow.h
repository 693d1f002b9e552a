#pragma once
// Kelvane's main window: the tree of saved connections and their databases on the
// left, the selected database's objects in four lists (tables, queries, reports,
// backups; one shown at a time) with their command buttons, and the menus of both.
//
// Other windows reach it through windows/ShellHooks.h (the selection, the connections
// and the list refreshers), never by including this file. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>

class QAction;
class QMenu;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;
class TAdmServers;
class TAdmServer;
class TAdmDatabase;
class TAdmQuery;
class TAdmReport;
class TAdmTable;
class TAdmDTP;
class TfrmTblView;
class TReportCommands;
class TfrmTblDesign;
class TfrmSQLDesign;
class TfrmDump;
class QDialog;
class QFileDialog;
class TfrmExecBatch;
class TWorkItem;
namespace mainwindow {
enum class TObjKind;
}
using HRESULT = std::int32_t;

// One program window as the window list sees it (rebuilt at every use).
struct TWndRec {
    QPointer<QWidget> Wnd;
    QString Title;
    QString ClassName;
    bool Visible = false;
    bool Enabled = false;
    bool Iconic = false;
};

class TfrmInterface : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmInterface(QWidget* parent = nullptr);
    ~TfrmInterface() override;

    TAdmServers& Servers() { return *servers_; }
    TAdmServer* CurrentServer = nullptr;
    TAdmDatabase* CurrentDatabase = nullptr;
    int RunningJobs() const;

    // --- Tree (connections and databases).
    void FillConnectionTree();
    void RefreshDatabaseNodes(TAdmServer* server);
    QTreeWidgetItem* FindNode(const void* object) const;
    void OnOpenConnection();
    void OnCloseConnection();
    void OnOpenDatabase(TAdmDatabase* sender = nullptr);
    void OnCloseDatabase();
    void OnOpenDatabaseLevelZero();
    void OnRefreshServerList();
    void OnNewConnection();
    void OnEditConnection();
    void OnConnectionProperties();
    void OnRemoveConnection();

    // --- Object lists.
    void FillTableList();
    void FillQueryList();
    void FillReportList();
    void FillBackupList();
    bool AddQueryItem(TAdmQuery* query);
    bool AddReportItem(TAdmReport* report);
    // The report of the report list's focused row (nullptr when none).
    TAdmReport* FocusedReport() const;
    void ClearObjectLists();
    void RefreshDatabaseObjects();
    bool CheckDatabaseOpen(bool showMessage);
    void OnRefreshTable();
    // Opens the focused table of the table list in a table data window (nullptr when none).
    TfrmTblView* OnOpenTable();
    void OnRefreshQuery();
    void OnRefreshReport();
    void OnRefreshBackup();
    void JfbTableClick();
    void JfbQueryClick();
    void JfbReportClick();
    void JfbBackupClick();
    void JfbMaximizeClick();

    // The report commands and the report connection ThisDB.
    TReportCommands* Reports = nullptr;

    // --- Object commands (shell/MainWindowCommands.cpp). The focus item of a list is its
    // first selected item.
    TfrmTblDesign* OnDesignTable();
    TfrmTblDesign* OnNewTable();
    void OnDeleteTable();
    void OnEmptyTable();
    void OnRenameTable();
    TfrmSQLDesign* OnOpenQuery();
    TfrmSQLDesign* OnDesignQuery();
    TfrmSQLDesign* OnNewQuery();
    void OnDeleteQuery();
    void OnRenameQuery();
    void OnDeleteReport();
    void OnRenameReport();
    void OnDeleteImportProfile();
    void OnDeleteExportProfile();
    void OnDeleteImportExportProfile();
    // tag 1 analyze, 2..6 check (normal, quick, fast, changed, extended), 7 optimize,
    // 8..9 repair (quick, extended).
    void OnMaintainTable(int tag);
    void OnTableInformation();
    void OnConnectionInformation();
    // tag 1 privileges, 2 hosts, 3 logs, 4 status, 5 tables.
    void OnFlush(int tag);
    void OnNewDatabase();
    void OnDropDatabase();
    void OnHelp();
    void OnAbout();
    void OnSetting();
    // In-place rename finished: the item's own rename, the caption it returns.
    void lvTablesEdited(QTreeWidgetItem* item, const QString& text);
    void lvQueriesEdited(QTreeWidgetItem* item, const QString& text);
    void lvReportsEdited(QTreeWidgetItem* item, const QString& text);
    // Quoted names of the selected tables in list order, joined by ", ".
    std::string GetSelectedTableNames() const;
    // The statement OnMaintainTable runs for a tag ("" for an unknown tag).
    static std::string MaintenanceStatement(int tag, const std::string& names, QString* title = nullptr);
    // The box OnTableInformation / OnConnectionInformation shows goes here instead of
    // exec() when set (tests read it; the hook owns nothing).
    std::function<void(QDialog*)> OnModalBox;

    // --- Tool windows and jobs (shell/MainWindowTools.cpp).
    TfrmDump* OnDataTransfer();
    TfrmDump* OnOpenDTP();
    void OnDeleteDTP();
    void OnNewBackup();
    void OnRestoreBackup();
    void OnDeleteBackup();
    void OnExtractBackup();
    void OnRenameBackup();
    void lvBackupsEdited(QTreeWidgetItem* item, const QString& text);
    TfrmExecBatch* OnExecBatchFileLevelZero();
    TfrmExecBatch* OnExecBatchFile();
    void OnImportWizard();
    void OnExportWizard();
    // "Open Profile...": runs the focused import or export profile with its wizard.
    void OnOpenImportProfile();
    void OnOpenExportProfile();
    void OnOpenImportExportProfile();
    // "D&ump SQL File": the focused table, or every table of the selected database, into
    // a script with the dump progress window.
    void OnTableDumpSQL();
    void OnDatabaseDumpSQL();
    // The file dialogs of these commands go here instead of exec() when set; true
    // stands for a confirmed choice (tests pick the file and the encoding).
    std::function<bool(QFileDialog*)> OnFileDialog;

    // --- Scheduled backups (shell/MainWindowSchedules.cpp).
    void OnNewSchedule();
    void OnDesignSchedule();
    void OnDeleteSchedule();
    // The parameters of a backup work item: /backup "<connection>" "<database>".
    static QString BackupParameters(const QString& connection, const QString& database);
    // The work item's edit dialog goes here instead of the scheduler dialog when set.
    std::function<HRESULT(TWorkItem&)> OnEditWorkItem;

    // --- Table drag and drop (shell/MainWindowTableDrag.cpp).
    TAdmDatabase* DropTarget = nullptr;
    QMenu *MenuTableDrag = nullptr, *MenuTableDragDB = nullptr;
    void CopyTables(TAdmDatabase* target, bool copyStructure, bool copyData);
    void OnDuplicateTable();
    // A drop of the table list's drag at a point of the list or of the tree's viewport:
    // shows the drop menu there (the tree drop also sets DropTarget).
    void lvTablesDragDrop(const QPoint& pos);
    void tvConnsDragDrop(const QPoint& pos);
    // The menus' commands: structure and data, or structure only.
    void JfMenuItem113Click();
    void JfMenuItem120Click();
    void JfMenuItem114Click();
    void JfMenuItem119Click();
    // The data-transfer window a cross-connection drop opened last (nullptr when none).
    QPointer<TfrmDump> LastTransferWindow;

    // --- Child windows and the window list (shell/MainWindowWindowList.cpp).
    void AddChildWindow(QWidget* window);
    bool CloseServerWindows(TAdmServer* server);
    bool CloseDatabaseWindows(TAdmDatabase* database);
    bool CloseAllConnections();
    bool IsTableWindowOpen(const TAdmTable* table) const;
    bool IsQueryWindowOpen(const TAdmQuery* query) const;
    bool IsReportWindowOpen(const TAdmReport* report) const;
    bool IsTransferWindowOpen(const TAdmDTP* dtp) const;
    // The program's visible windows, topmost first (the main window among them).
    std::vector<TWndRec> WindowRecords;
    void RefreshWindowRecords();
    void BringWindowToFront(QWidget* window);
    void ActivateNextWindow();
    void PopupWindowListPopup();
    void JfbpopWndListMainClick();

    // Widgets, named as their object names.
    QTreeWidget* tvConns = nullptr;
    QTreeWidget *lvTables = nullptr, *lvQueries = nullptr, *lvReports = nullptr, *lvBackups = nullptr;
    QToolButton *JfbConnection, *JfbTable, *JfbQuery, *JfbReport, *JfbManage, *JfbBackup,
        *JfbHelp, *JfbSetting, *JfbWndList, *JfbMaximize;
    QWidget *TablePanel, *QueryPanel, *ReportPanel, *BackupPanel;
    QMenu *MenuConnection, *MenuDatabase, *PopupTableMenu, *PopupQueryMenu, *PopupReportMenu,
        *PopupBackupMenu, *PopupSchedule, *PopupImportExport, *PopupSettingMenu,
        *PopupHelpMenu, *PopupWindowList;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidgetItem* FocusItem(QTreeWidget* list) const;
    void StartRename(QTreeWidget* list);
    void ListItemEdited(QTreeWidget* list, QTreeWidgetItem* item, const QString& text);
    void ShowBox(QDialog* box);
    // Walks the selection of a list in list order, removing each list item once its step is
    // done: step(item), for the items of kind (every item without one), gives nothing when
    // the item's object is done, else the reason the walk stops there, which its one
    // message says with the objects done and those not touched. Items of another kind only
    // lose their list item. True when the walk ended.
    bool DeleteWalk(QTreeWidget* list, std::optional<mainwindow::TObjKind> kind,
                    const std::function<std::optional<QString>(QTreeWidgetItem*)>& step);
    // True when no change of the selected connection or database waits to be looked up;
    // else a change cut while it waited (a Drop Table, a New Database) is looked up: the
    // session that carried it is ended, the lists read again and said so, and false: the
    // command that asked is not run.
    bool Settled();
    // Ends the sessions of every change of the connections and databases cut while it
    // waited, so that none is carried out after the program has gone; false when one could
    // not be ended and the user chose to stay.
    bool EndUnsettledSessions();
    // Why the program does not close while jobs run, naming the windows that say.
    QString RunningJobsText() const;
    // The tables' names as the main window holds them (in the connection's code page)
    // against the database's tables as the server names them (TPageTableNames), read in
    // the box on this window. NamedInPage: whether each name, sent as it stands, names
    // that table and no other (for the commands over the page connection); OwnNames:
    // each table's own name in UTF-8, for the jobs that read in UTF-8. Else says why
    // (the page, the names alike) and false: the command is not run.
    bool NamedInPage(TAdmDatabase* db, const std::vector<TAdmTable*>& tables);
    bool OwnNames(TAdmDatabase* db, const std::vector<TAdmTable*>& tables, std::vector<std::string>& names);
    void BuildTableDrag();
    bool TableDragEvent(QObject* watched, QEvent* event);
    void InstallWindowList();
    void WindowActivated(QWidget* window);
    bool AppKeyEvent(QObject* watched, QEvent* event);

    void BuildLayout();
    void BuildMenus();
    QWidget* CommandPanel(const char* name, const QStringList& captions, QMenu* firstMenu);
    void ShowKind(int kind);
    void SelectionChanged();
    void tvConnsClick(QTreeWidgetItem* item);
    bool tvConnsMouseDown(QMouseEvent* event);
    bool tvConnsKeyDown(QKeyEvent* event);
    void tvConnsKeyUp(QKeyEvent* event);
    bool ListKeyDown(QTreeWidget* list, QKeyEvent* event);
    void ListDoubleClick(QTreeWidget* list);
    void AddDatabaseNodes(QTreeWidgetItem* serverNode, TAdmServer* server);
    void RemoveDatabaseNodes(TAdmServer* server);
    void UpdateMaximizeLook();
    void RepaintTree();
    void ShowMenu(QMenu* menu);

    std::unique_ptr<TAdmServers> servers_;
    std::vector<QPointer<QWidget>> children_;
    QStackedWidget* lists_;
    QStackedWidget* panels_;
    bool shownOnce_ = false;
    bool lastDownOnNode_ = false;
    // The program's windows, most recently brought to front first.
    std::vector<QPointer<QWidget>> zOrder_;
    QPoint dragStart_;
    bool dragArmed_ = false;
    QTreeWidgetItem* editing_ = nullptr;
    QString editingOld_;
    QString lastScheduleName_;
    bool RunFileDialog(QFileDialog* dialog);
    void DumpToScript(TAdmDatabase* db, const std::vector<std::string>& tables, const QString& suggested);
    TfrmExecBatch* RunBatchFile(TAdmServer* serverItem, TAdmDatabase* database);
    // Nothing when done, else why the profile's store could not be written.
    std::optional<QString> DeleteTransferProfile(TAdmDTP* dtp);
    void OpenBackupItem(bool erase);
    HRESULT EditScheduleItem(TWorkItem& item);
    QObject* appFilter_ = nullptr;  // the Ctrl+Tab watcher on the application
};
