#pragma once
// TfrmTblView: the document window that shows and edits the rows of one table. It opens its
// own dataset (on a client connection of its own) in a worker thread, TTableViewThread, so
// the program stays alive while the server answers; the grid frame TDataSheet pages,
// filters and sorts by changing the statement, and the window reloads when the composed
// statement differs from the one last run. Per table it keeps column widths and
// visibility, the page size and its placement in the registry.
//
// The same class, never shown, binds a table for the export and import components
// (PrepareExport, PrepareImport); for an export its dataset reads the table forward
// (no row cache), as the rows are written.
//
// Threads: the worker only opens the dataset (mode 0) or fetches the rest of a dynamic
// result (mode 1); while it opens, the frame's data source and the dataset's controls are
// off, so no notice reaches a widget on the worker's thread. Its completion runs on the
// main thread, which never waits for it.
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QThread>
#include <QWidget>

#include "client/MySQLDataset.h"
#include "windows/ShellHooks.h"

class QLabel;
class QPushButton;
class TAdmDatabase;
class TAdmTable;
class TDataSheet;
class TTableExportComponent;
class TTableImportComponent;

class TTableViewThread : public QThread {
    Q_OBJECT
public:
    // The caller connects the completion, then starts it with the window's priority.
    TTableViewThread(TMySQLDatasetBase* dataset, int mode, QObject* parent = nullptr);
    TMySQLDatasetBase* Dataset;  // not owned
    int Mode;                    // 0 open, 1 fetch the rest
    bool Failed() const { return failed_; }

protected:
    void run() override;

private:
    bool failed_ = false;
};

class TfrmTblView : public QWidget, public TShellDocument {
    Q_OBJECT
public:
    explicit TfrmTblView(QWidget* owner = nullptr);
    ~TfrmTblView() override;

    // Set by the creator before OpenTable, PrepareImport or PrepareExport.
    TAdmTable* Table = nullptr;        // not owned
    TAdmDatabase* Database = nullptr;  // not owned; only for an import into a new table
    TMySQLDataset tblView;
    TDataSheet* fraTable = nullptr;
    QLabel* Header = nullptr;
    QPushButton *JfFilterWizard = nullptr, *JfImport = nullptr, *JfExport = nullptr, *JfSortAsc = nullptr,
                *JfSortDesc = nullptr, *JfRemoveSort = nullptr, *JfFind = nullptr, *JfBitClose = nullptr;
    QString RegistryKey, CaptionBase, CaptionState;
    bool Fetching = false;
    QThread::Priority ThreadPriority = QThread::NormalPriority;
    TTableViewThread* Worker() const { return worker_.get(); }

    // The main window's open-table command: OpenTable(true), show, StartFetch(true).
    void OpenTable(bool applyLimit);
    void StartFetch(bool firstTime);
    // Re-opens the dataset, with a new statement when one is given. A pending edit is
    // posted first; when that fails the error shows and nothing reloads.
    void Reload(const std::string& sql = std::string());
    void SaveLayout();
    void PrepareImport();
    void PrepareExport();
    void ExportTable();
    void ImportTable();
    void FormKeyDown(int key);

    void JfFilterWizardClick();
    void JfSortAscClick();
    void JfSortDescClick();
    void JfRemoveSortClick();
    void JfFindClick();

    // PPriority: 1 idle, 2 lowest, 3 lower, 5 higher, 6 highest, 7 time-critical, else normal.
    static QThread::Priority PriorityOf(int setting);

    // TShellDocument
    TAdmDatabase* DocumentDatabase() const override;
    bool Destroying() const override { return destroying_; }
    QString CloseRefusal() const override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ApplyCodePage();
    std::string QuotedTableName() const;
    void LoadLimitSettings();
    void LoadColumnLayout();
    void LoadPlacement();
    void BeginLoad();
    void RestoreView();
    void EnableView();
    void UpdateCaption();
    void StartFetchAll();
    void WorkerDone(bool firstTime);
    void FetchFinished();
    void fraTablefbMainChange();
    void fraTablefbMainChangeNotFirst();
    bool ComposedDiffers(std::string& composed);
    bool PostPending();
    void RestoreEncoding();
    void RunExport();
    std::vector<QString> PageReplacedFields();
    void tblViewAfterScroll();

    std::unique_ptr<TTableViewThread> worker_;
    bool lastFailed_ = false;
    bool destroying_ = false;
    bool placementShown_ = false;
    bool exportAfterReload_ = false;
    // A close asked while the rows load (the title bar's, during a Refresh's wait), carried
    // out once they have.
    bool closeAfterLoad_ = false;
    TBookmark savedBookmark_;
    int savedRow_ = -1, savedCol_ = -1, savedLeft_ = 0, savedTop_ = 0;
};
