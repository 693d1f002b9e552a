#pragma once
// TfrmSQLDesign: the window in which one SQL query of one database is written (SQL page)
// or built (query builder page), run, explained, saved, reloaded from a file and
// exported. A named query is a TAdmQuery whose text lives in "<database folder>/<name>.sql";
// a new query is a nameless item. Results open on a client connection of the window's own
// in a TSQLDesignThread and show in the grid frame TDataSheet; a result of one table is
// editable through the update templates.
//
// Run cycle: RunQuery raises the running-jobs count and starts a worker (open, or the text
// as a script); QueryOpened, FetchFinished and ScriptFinished run on the main thread when
// a worker has ended, and the one that ends the run lowers the count again. While it runs
// the window refuses Run, Save, Load SQL, Find, Export and closing.
//
// Per named query it keeps the result columns' widths and its placement in the registry
// below RegistryKey, written when it closes.
#include <functional>
#include <memory>
#include <string>

#include <QString>
#include <QThread>
#include <QWidget>

#include "client/MySQLDataset.h"
#include "platform/data/DB.h"
#include "windows/ShellHooks.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class TAdmDatabase;
class TAdmQuery;
class TDataSheet;
class TQueryBuilder;
class TRxDBGrid;
class TSQLDesignThread;
class TStallWatch;
class TSqlEditor;

class TfrmSQLDesign : public QWidget, public TShellDocument {
    Q_OBJECT
public:
    explicit TfrmSQLDesign(QWidget* owner = nullptr);
    ~TfrmSQLDesign() override;

    enum Page { pgBuilder = 0, pgSQL = 1, pgResult = 2, pgExplain = 3 };

    // Set by the creator before LoadQuery (a new item with an empty name for a new query).
    TAdmQuery* Query = nullptr;  // not owned
    QString QueryName, QueryFile, ConnName, DbName, SavePath, RegistryKey;
    QString CaptionBase, ChangedMark, CaptionState;
    bool Running = false;
    bool ResultShown = false;
    QThread::Priority ThreadPriority = QThread::NormalPriority;
    TSQLDesignThread* Worker() const { return worker_.get(); }

    TMySQLDataset qryResult, qryExplain, QBDataset;
    QLabel* Header = nullptr;
    QTabWidget* SQLPageControl = nullptr;
    QListWidget* TableListBox = nullptr;
    TQueryBuilder* QueryBuilder = nullptr;
    TSqlEditor* memo = nullptr;
    TDataSheet* fraData = nullptr;
    TRxDBGrid* grdExplain = nullptr;
    QPushButton *JfExportWizard = nullptr, *JfRun = nullptr, *JfLoadSQL = nullptr, *JfSave = nullptr,
                *JfSaveAs = nullptr, *JfFind = nullptr, *JfBitClose = nullptr;

    // Mode 1 also loads the saved column widths; both show the SQL page.
    void LoadQuery(int mode);
    void RunQuery();
    bool SaveQuery(bool saveAs);
    // True when the window may close (asks about unsaved changes).
    bool ConfirmSave();
    void SQLToBuilder();
    void BuilderToSQL();
    void UpdateCaption();
    void SQLPageControlChange(int page);
    void ExportResult();
    void SaveLayout();

    void OnRun();
    void OnSave();
    void OnSaveAs();
    void OnLoadSQL();
    void OnFind();
    void JfExportWizardClick();
    void TableListBoxDblClick();
    // Replaces the editor text by the file's: a byte-order mark (UTF-8, UTF-16 LE or BE)
    // decides whatever codePage says; else codePage >= 1 decodes, below 1 UTF-8.
    void LoadSQLFile(const QString& fileName, int codePage);
    // Chooses the file of Load SQL and its code page; unset: the open dialog with the
    // "Encoding:" row. Empty when cancelled.
    std::function<QString(int& codePage)> ChooseSQLFile;

    // The editor text in the connection's code page, and its kind (GetQueryType).
    std::string EditorText8() const;
    int ConnCodePage() const;

    // TShellDocument
    TAdmDatabase* DocumentDatabase() const override;
    bool Destroying() const override { return destroying_; }
    QString CloseRefusal() const override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // loadText false keeps the editor's text (after Save As under a new name).
    void LoadQuery(int mode, bool loadText);
    void ShowPage(int page, bool visible);
    void HideResults();
    void ShowProcessing();
    void ShowResultGrid();
    // Logs the result's connection in behind the wait box, ready for the worker.
    void LogIn();
    void StartWorker(int mode, TStringList statements);
    void WorkerDone(int mode);
    void QueryOpened(int status);
    void FetchFinished();
    void ScriptFinished(int status);
    void EndRun();
    void RunExplain();
    void StoreKind(const std::string& keyword);
    QString AffectedText() const;
    void memoChange();
    void QueryBuilderChange();
    TDataSet* QueryBuilderGetTableFields(const std::string& table);
    void PrepareDataset(TMySQLDataset& ds);
    void FillTableList();
    void LoadColumnLayout();
    void LoadPlacement();
    bool PostPending();
    void qryResultAfterScroll();

    std::unique_ptr<TSQLDesignThread> worker_;
    std::unique_ptr<TStallWatch> runWatch_;  // the run's statements on the worker
    std::vector<std::unique_ptr<TMySQLDataset>> fieldSources_;
    TDataSource explainSource_;
    bool destroying_ = false;
    bool placementShown_ = false;
    bool memoAttached_ = true;
    std::string runText_;          // the text of the current or last run
    bool typedDuringRun_ = false;  // keys reached the editor, or its text changed, during the run
    bool closeAfterRun_ = false;   // a close asked during the run, carried out at its end
};
