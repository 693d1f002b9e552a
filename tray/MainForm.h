#pragma once
// TForm1: Brenwick's main form. Its lower half holds the settings (server folder,
// server executable, start-up switches, check interval, option file), stored in
// the registry section "Options"; its upper half, its tray icon and the tray menu
// start, stop, install and remove the server; a timer checks the server and
// restarts it when asked.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <QElapsedTimer>
#include <QIcon>
#include <QWidget>

#include "tray/ServerControl.h"

class QAction;
class QActionGroup;
class QButtonGroup;
class QCheckBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QSocketNotifier;
class QTimer;
class QToolButton;

namespace brenwick {

class TAutoRunner;
class TExitDialog;
class TFindFiles;
class TQwTrayIcon95;
class TRegProfiles;

inline constexpr const char* OptionsSection = "Options";
inline constexpr const char* NotFoundText = "You need to set it manually";
inline constexpr const char* SearchingText = "Searching MySQL Engine Directory...";

// Button faces: what a click on the start or the service button does.
enum TFace : int {
    faceStart = 14,         // server stopped: start it
    faceStop = 15,          // server running: stop it
    faceRemove = 17,        // service installed and stopped: remove it
    faceInstall = 16,       // service not installed: install it
    faceNoService = 21,     // start button while no service is installed: nothing
    faceServiceBusy = 22,   // service button while the server runs: nothing
};

// What the form and the tray say of the server (process mode uses all; service mode
// Stopped and Started).
enum class TServerShown {
    Stopped,      // no process
    Starting,     // its process runs but it has not answered a client yet
    Started,      // it has answered
    Stopping,     // asked to stop, its process still there
    NotStopping,  // still there ServerStopLimitSeconds after its stop
};

// The pictures of the tray icon and the form.
QIcon BrenwickIcon(bool running);

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Runs the creation handler: loads the settings, finds the server folder on
    // the first start and checks (and may start) the server.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    TServerParam ServerParam;

    void LoadSettings();
    void DetectServerExecutables();
    void ShowServerSettings();
    void UpdateStartMenu();
    // The folder of the server program: the usual folders first, then a walk of
    // FF's search folder; NotFoundText when there is none.
    QString FindServerDirectory();
    // The folders looked at before the walk: PATH, /usr/sbin, /usr/local/sbin,
    // /usr/local/mysql/bin.
    QStringList UsualDirs() const { return usualDirs_; }
    void SetUsualDirs(const QStringList& dirs) { usualDirs_ = dirs; }
    // The first-start search, off the main thread; its result is stored as the
    // server folder only when it ends. True while it runs.
    void StartServerDirectorySearch();
    bool Searching() const { return searching_; }
    void ApplyServerMode();
    void UpdateServerState(bool started);
    // Started and Stopped as UpdateServerState; Starting, Stopping and Not stopping
    // offer Stop (a second Stop says how the first one goes) and not Start.
    void ShowServerState(TServerShown shown);
    TServerShown Shown() const { return shown_; }
    // Raises an Exception saying why when the start failed or was refused (the option
    // file includes a device or a pipe).
    void StartServer();
    // exiting: the stop of Exit with the stop box ticked (see StopHeld). True when the
    // server was asked to stop, now or before (a second Stop tells how the first goes,
    // and offers to end a server that is not stopping by force); declined: set when the
    // question was answered Cancel.
    bool StopServer(bool ask, bool exiting = false, bool* declined = nullptr);
    // Asks whether to end the server that has not stopped by force (SIGKILL, our own
    // server only); exiting: Cancel leaves it running.
    void OfferForcedEnd(bool exiting);
    // Checks the server, tells of a start that failed, and starts it when restart
    // is set and it is down, unless the user stopped it (StopHeld) or MaxFailedStarts
    // starts in a row have failed.
    bool CheckServer(bool restart);
    // True when the chosen server program is there to start.
    bool CanStart() const;
    // Why Start cannot be used (process mode), else empty; the Start button's and
    // menu item's hint.
    QString StartHint() const;
    // The index of the one server program the folder holds (names linked to one file
    // count once), else -1.
    int OnlyServerProgram() const;
    static constexpr int MaxFailedStarts = 3;
    int FailedStarts() const { return failedStarts_; }

    // A stop the user asked for (Stop, or Exit with the stop box ticked) holds in every
    // instance until a Start by hand: no status check, exit watch or start with
    // Brenwick starts the server. Kept in the settings ("StopAsked", and "StoppedPid",
    // the process stopped) so that every instance sees it. A check that finds another
    // process of the server up (started outside Brenwick) lets it go, and so does a
    // new launch with "start with Brenwick": that setting is the user's own word for
    // the new session.
    bool StopHeld();

    // Handlers, as the controls and menu items call them.
    void SpeedButton1Click(const QString& text);
    void RGClick(int index);
    void ASMCbClick(bool checked);
    void ASSCbClick(bool checked);
    void ARSCbClick(bool checked);
    void FreqCheckChange(int position);
    void OptionFileChange(const QString& text);
    void Timer1Timer();
    void TrayIconClick();
    void OpenMySQLServerServiceManager1Click();
    void JfSpeedButton1Click();
    void JfSpeedButton2Click();
    void About1Click();
    void StartServer1Click();
    void StopServer1Click();
    void cmdStartServerClick();
    void InstallService1Click();
    void Exit1Click();

    // Runs a modal dialog and returns its result; tests answer in place of a person.
    std::function<int(QDialog& dialog)> DialogRunner;
    // True while a check or a command runs (no second check starts then).
    bool Busy() const { return busy_ > 0; }
    bool Exiting() const { return exiting_; }
    // True while the service's start or stop, or its installation or removal, waits with
    // the event loop turning: Start, Stop, Install/Remove and Exit are greyed (in the menu
    // as on the form) and refused meanwhile, so no second one is sent.
    bool ServiceWaiting() const { return serviceWaits_ > 0; }

    int StartFace() const { return startFace_; }
    int ServiceFace() const { return serviceFace_; }
    int InstallTag() const { return installTag_; }

    TRegProfiles* RP() const { return rp_; }
    TAutoRunner* AR() const { return ar_; }
    TFindFiles* FF() const { return ff_; }
    TQwTrayIcon95* TrayIcon() const { return trayIcon_; }
    QMenu* PopupMenu1() const { return popup_; }
    QTimer* Timer1() const { return timer_; }
    // Checks often while a server we started comes up.
    QTimer* StartWatch() const { return startWatch_; }
    QAction* OpenItem() const { return open_; }
    QAction* StartServer1() const { return start_; }
    QAction* StopServer1() const { return stop_; }
    QAction* InstallService1() const { return install_; }
    QAction* N1() const { return n1_; }
    QAction* Exit1() const { return exit_; }
    QAction* About1() const { return about_; }
    QLineEdit* mysqlDir() const { return mysqlDir_; }
    QLineEdit* OptionFileEdit() const { return optionFile_; }
    QButtonGroup* RG() const { return rg_; }
    QGroupBox* RGBox() const { return rgBox_; }
    QCheckBox* ASMCb() const { return asmCb_; }
    QCheckBox* ASSCb() const { return assCb_; }
    QCheckBox* ARSCb() const { return arsCb_; }
    QSlider* FreqCheck() const { return freq_; }
    QLabel* Label2() const { return label2_; }
    QToolButton* cmdStartServer() const { return cmdStartServer_; }
    QToolButton* cmdStartService() const { return cmdStartService_; }
    QToolButton* JfSpeedButton1() const { return closeButton_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class ServiceJob;
    void BuildForm();
    void FormCreate();
    void SetStartFace(int face);
    void SetServiceFace(int face);
    void UpdateStartHint();
    int RunDialog(QDialog& d);
    bool Running();
    // A command chosen while the program waits with the event loop turning: refused
    // (true) while a service job waits; run once the wait is over (true) while another
    // wait is on, a check's read of the unit among them, which would otherwise go on with
    // what it read before the command; false when it may run now.
    bool HoldCommand(void (TForm1::*command)());
    // How the unit's state is shown: on its way up or down as starting or stopping,
    // whoever started or stopped it.
    TServerShown ServiceShown(const TServiceState& st) const;
    // The unit as it is, after a start or stop that did not get there; one still
    // stopping is watched until it is down.
    void ShowServiceUnit();
    QString StateHint(TServerShown shown) const;
    // Watches the end of the server process started last: a crash is checked (and
    // restarted when asked) at once, not at the next status check.
    void WatchServerExit();
    void ServerExited();
    // Runs f, showing a raised exception in the message box.
    template <typename F>
    void Guard(F f);
    void HoldStop(pid_t pid, bool exiting);
    void ReleaseStop();
    // A start by hand: the stop is let go and restarts may try again.
    void StartByHand();
    void ResetFailedStarts();
    // The words that automatic restarts have given up, the first time they apply.
    std::string RestartsStoppedNote();

    TRegProfiles* rp_;
    TAutoRunner* ar_;
    TFindFiles* ff_;
    TQwTrayIcon95* trayIcon_ = nullptr;
    QMenu* popup_;
    QTimer* timer_;
    QTimer* startWatch_;
    QAction *open_, *start_, *stop_, *install_, *n1_, *exit_, *about_;
    QActionGroup* commands_;      // Start, Stop, Install/Remove and Exit
    QWidget* commandButtons_;     // the start and the service button
    QLineEdit* mysqlDir_;
    QLineEdit* optionFile_;
    QGroupBox* rgBox_;
    QButtonGroup* rg_;
    QCheckBox *asmCb_, *assCb_, *arsCb_;
    QSlider* freq_;
    QLabel* label2_;
    QToolButton *cmdStartServer_, *cmdStartService_, *closeButton_, *settingButton_, *image_;
    int startFace_ = faceStart, serviceFace_ = faceInstall, installTag_ = 0;
    QStringList usualDirs_;
    std::array<QString, ServerExecutableCount> exeFound_;  // where each program was found
    std::thread search_;
    std::shared_ptr<std::atomic<bool>> searchCancel_;
    bool searching_ = false;
    int busy_ = 0;
    int failedStarts_ = 0;   // starts in a row that ended before the server was up
    bool restartsStoppedTold_ = false;
    bool starting_ = false;  // a server we started does not answer yet
    TServerShown shown_ = TServerShown::Stopped;
    bool forceOffered_ = false;  // the not-stopping question was asked for this stop
    QElapsedTimer startWatchTime_;
    QSocketNotifier* exitWatch_ = nullptr;
    int exitFd_ = -1;        // pidfd of the server process started last
    bool exiting_ = false;
    int serviceWaits_ = 0;
};

}  // namespace brenwick
