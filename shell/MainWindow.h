#pragma once
// Kelvane's main window: the tree of saved connections and their databases on the
// left, the selected database's objects in four lists (tables, queries, reports,
// backups; one shown at a time) with their command buttons, and the menus of both.
//
// Other windows reach it through windows/ShellHooks.h (the selection, the connections
// and the list refreshers), never by including this file. Main thread only.
#include <memory>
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
class TfrmTblView;
class TReportCommands;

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

    // --- Child windows.
    void AddChildWindow(QWidget* window);
    bool CloseServerWindows(TAdmServer* server);
    bool CloseDatabaseWindows(TAdmDatabase* database);
    bool CloseAllConnections();

    // Widgets, named as their object names.
    QTreeWidget* tvConns;
    QTreeWidget *lvTables, *lvQueries, *lvReports, *lvBackups;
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
};
