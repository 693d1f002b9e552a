#pragma once
// TfrmSrvControl: the server monitor. Watches several saved connections at once: their
// process lists (with End Process and an automatic refresh), server variables and
// status variables, each page for all ticked connections together.
//
// Reading happens on the monitor's worker thread (TServerMonitorWorker), one server after
// another over one connection; each server's rows are merged into the grid as they come,
// so a server that stops answering shows its failure on the pages while the others go on.
// Remembers the ticked connections, the refresh interval and the column widths under
// "Software\ostrel\Kelvane\ServerMonitor".
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "windows/ServerMonitorWorker.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;
class QTimer;
class QVBoxLayout;
class TDataSource;
class TRxDBGrid;
class TRxMemoryData;

class TfrmSrvControl : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSrvControl(QWidget* owner = nullptr);
    ~TfrmSrvControl() override;

    // Opens the monitor as the main window's command does; shows errors and returns
    // nullptr when it cannot be built.
    static TfrmSrvControl* Open();

    // Layouts of mdsInfo (its Tag).
    static constexpr int kProcessListLayout = 1, kVariablesLayout = 2, kStatusLayout = 3;

    // --- Handlers.
    void FormCreate();
    void lstServersClickCheck(QListWidgetItem* item);
    void JfPageControl1Change();
    void tmrProcessListTimer();
    void chkRefreshClick();
    void txtSecondsExit();
    void txtSecondsEscape();
    void cmdEndProcessClick();
    void SaveSettings();

    // --- Operations.
    void RefreshProcessList();
    void RefreshVariables();
    void RefreshStatus();

    // Names of the ticked connections, in the order they were ticked.
    const QStringList& MonitoredServers() const { return monitored_; }
    int ActivePage() const { return activePage_; }
    // A round of reading is under way.
    bool Busy() const { return busy_; }
    // Rounds started so far.
    std::uint64_t Rounds() const { return round_; }
    // A kill has been sent and its answer has not come yet.
    bool Killing() const { return killsPending_ > 0; }
    // The failure of each server whose last read failed, as the pages show it.
    QMap<QString, QString> Failures() const { return failures_; }
    // The process-list row's connection name and process id (nothing when the row is
    // not one); the current row when row < 0.
    std::pair<QString, std::uint64_t> ProcessAt(std::int64_t row = -1);
    // Timer interval in milliseconds (0 never fires).
    int RefreshInterval() const { return intervalMs_; }

    // --- Controls, named as the form names them.
    QLabel* HeadCaption = nullptr;
    QListWidget* lstServers = nullptr;
    QTabWidget* JfPageControl1 = nullptr;
    QCheckBox* chkRefresh = nullptr;
    QLineEdit* txtSeconds = nullptr;
    QPushButton* JfBitBtn1 = nullptr;  // End Process
    std::array<QLabel*, 3> lblSelect{};  // "Please select the server on the left"
    TRxDBGrid* grdData = nullptr;
    QLabel* lblFailures = nullptr;
    QPushButton* cmdClose = nullptr;
    QTimer* tmrProcessList = nullptr;
    TRxMemoryData* mdsInfo = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildProcessListLayout();
    void BuildListLayout(int tag);
    void LoadColumnWidths();
    void CaptureColumnWidths();
    void ApplyColumnWidths();
    bool WasMonitored(const QString& name);
    void ShowGridOn(int page);
    void StartRound(TMonitorQuery query);
    std::vector<TMonitorSource> Sources();
    void RestartTimer();
    void ApplyInterval(int seconds);

    void OnResult(const TMonitorResult& result);
    void OnRoundEnd(std::uint64_t round);
    void OnKill(const TMonitorKillResult& result);
    // A command of the user's (a tick, a page, End Process) waits for the worker behind the
    // wait box once it is slow, whose Cancel ends the round and the worker's wait.
    void WaitForWorker(const QString& kind);
    // Shows a message unless the same one is open already; during WaitForWorker it is
    // held, and shown once the wait has ended.
    void Tell(const QString& text);
    void FillProcessList();
    void FillList();
    void ShowFailures();

    std::unique_ptr<TRxMemoryData> mds_;
    std::unique_ptr<TDataSource> dsData_;
    std::unique_ptr<TServerMonitorWorker> worker_;
    QWidget* gridPanel_ = nullptr;
    std::array<QVBoxLayout*, 3> pageLayouts_{};

    QStringList monitored_;
    int activePage_ = -1;
    int intervalMs_ = 5000;
    std::array<QMap<QString, QString>, 3> widths_;  // field name -> width text, per page

    std::uint64_t round_ = 0;
    bool busy_ = false;
    int killsPending_ = 0;
    QStringList layoutServers_;  // the servers of the current list layout, in column order
    QStringList layoutFields_;   // their field names
    std::map<QString, TMonitorResult> results_;  // the last rows of each server
    std::vector<std::pair<QString, std::uint64_t>> rowProcesses_;  // per process-list row
    QMap<QString, QString> failures_;
    QSet<QString> errorShown_;
    bool saved_ = false;
    int waiting_ = 0;        // inside WaitForWorker
    QStringList held_;       // messages held until the wait has ended
    QSet<QString> showing_;  // messages whose box is open
};
