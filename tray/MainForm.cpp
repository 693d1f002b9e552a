#include "tray/MainForm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSocketNotifier>
#include <QStyle>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Exception.h"
#include "tray/EventLoopWait.h"
#include "tray/ExitDialog.h"
#include "tray/AutoRunner.h"
#include "tray/FindFiles.h"
#include "tray/TrayIcon.h"
#include "tray/AboutForm.h"
#include "tray/RegProfiles.h"
#include "tray/TrayMessageBox.h"
#include "tray/ServerSettingsDialog.h"

namespace brenwick {

namespace {

struct BusyScope {
    int& n;
    explicit BusyScope(int& n) : n(n) { ++n; }
    ~BusyScope() { --n; }
};

struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

const QString DirHint = QStringLiteral(
    "Define PATH to MySQL executables (/usr/sbin \nafter installation with default settings).");

QString Q(const std::string& s) { return QString::fromStdString(s); }

// "Server" read when none is stored.
constexpr int NoServerStored = INT_MIN;

// How long an end by force waits for the killed server to be gone.
constexpr int kForcedEndWaitMs = 5000;

}  // namespace

QIcon BrenwickIcon(bool running) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor body = running ? QColor(0x2e, 0x9d, 0x3a) : QColor(0x8a, 0x8a, 0x8a);
        const qreal w = size * 0.8, x = size * 0.1, h = size * 0.22;
        // A database cylinder: body, then the top ellipse.
        p.setPen(QPen(body.darker(160), std::max(1.0, size / 16.0)));
        p.setBrush(body);
        p.drawRect(QRectF(x, size * 0.2, w, size * 0.62));
        p.drawEllipse(QRectF(x, size * 0.71, w, h));
        p.setBrush(body.lighter(140));
        p.drawEllipse(QRectF(x, size * 0.09, w, h));
        if (!running) {
            p.setPen(QPen(QColor(0xc0, 0x20, 0x20), std::max(1.5, size / 10.0)));
            p.drawLine(QPointF(size * 0.62, size * 0.62), QPointF(size * 0.95, size * 0.95));
            p.drawLine(QPointF(size * 0.95, size * 0.62), QPointF(size * 0.62, size * 0.95));
        }
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

template <typename F>
void TForm1::Guard(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        ShowMessageBox(e.what());
    }
}

// A job of the service (start, stop, install, remove) under way: it waits with the event
// loop turning, and the commands that would send a second one are greyed meanwhile (each
// keeps its own state for after); the tray hint says what is waited for.
class TForm1::ServiceJob {
public:
    explicit ServiceJob(TForm1& f, std::optional<TServerShown> shown = std::nullopt) : f_(f) {
        if (f_.serviceWaits_++ == 0) {
            f_.commands_->setEnabled(false);
            f_.commandButtons_->setEnabled(false);
        }
        if (shown) f_.trayIcon_->SetHint(f_.StateHint(*shown));
    }
    ~ServiceJob() {
        if (--f_.serviceWaits_ > 0) return;
        f_.commands_->setEnabled(true);
        f_.commandButtons_->setEnabled(true);
    }
    ServiceJob(const ServiceJob&) = delete;
    ServiceJob& operator=(const ServiceJob&) = delete;

private:
    TForm1& f_;
};

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tollamar"));
    setWindowIcon(BrenwickIcon(true));
    rp_ = new TRegProfiles(this);
    rp_->SetBaseKey(TBaseKey::rbkHKEY_CURRENT_USER);
    // Our own entry name: "Application.desktop" may be any program's. An entry of
    // that name that runs us is an old one of ours.
    TAutoRunner::RemoveEntriesOf(QStringLiteral("Application"), QCoreApplication::applicationFilePath(),
                                 QStringLiteral("brenwick"));
    ar_ = new TAutoRunner(QStringLiteral("brenwick"), this);
    ff_ = new TFindFiles(this);
    ff_->SetSearchDir("/");
    ff_->SetFileMask("mysqld");
    ff_->SetMaxHits(1);
    for (const QString& d : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d)) usualDirs_ << d;
    usualDirs_ << QStringLiteral("/usr/sbin") << QStringLiteral("/usr/local/sbin") << QStringLiteral("/usr/local/mysql/bin");
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    startWatch_ = new QTimer(this);
    startWatch_->setInterval(300);
    connect(startWatch_, &QTimer::timeout, this, [this] {
        // A service's unit is watched for two minutes at most (each look runs
        // systemctl); after that the status check looks on. A server asked to stop is
        // watched until it ends: its stop may wait for it to answer. A process shown
        // starting, whoever started it, is looked at until it answers: a look waits for
        // nothing, so its greeting is read by a later one (less often after half a minute).
        const bool stopping = shown_ == TServerShown::Stopping || shown_ == TServerShown::NotStopping;
        const bool starting = starting_ || (!ServerParam.IsNT && shown_ == TServerShown::Starting);
        if ((!starting && !stopping) || (ServerParam.IsNT && startWatchTime_.hasExpired(120000))) {
            startWatch_->stop();
            return;
        }
        if (!ServerParam.IsNT && !stopping && startWatchTime_.hasExpired(30000)) startWatch_->setInterval(2000);
        if (busy_ > 0) return;
        BusyScope busy(busy_);
        // A process's end is watched on its own (WatchServerExit); a unit's is seen
        // here, and it is restarted here as when the status check finds it down.
        Guard([this] { CheckServer(ServerParam.IsNT && ServerParam.AutoReStart); });
        if (shown_ == TServerShown::NotStopping) {
            // Asked once per stop; a second Stop asks again. Looked at less often now.
            startWatch_->setInterval(2000);
            if (!forceOffered_) {
                forceOffered_ = true;
                OfferForcedEnd(false);
            }
        }
    });
    BuildForm();
    SetMsgboxOwner(this);

    trayIcon_ = new TQwTrayIcon95(this);
    trayIcon_->SetIcon(BrenwickIcon(true));
    trayIcon_->SetDisabledIcon(BrenwickIcon(false));
    trayIcon_->SetAutoPopup(true);
    trayIcon_->SetPopupMenu(popup_);
    trayIcon_->SetState(TQwTrayIconState::tsDisabled);
    // Without a tray a minimized form must stay reachable.
    trayIcon_->SetOptions(QSystemTrayIcon::isSystemTrayAvailable() ? (toMinimizeToTray | toUnclutterTaskBar)
                                                                   : toUnclutterTaskBar);
    trayIcon_->OnClick = [this](QObject*) { TrayIconClick(); };
    trayIcon_->OnDblClick = [this](QObject*) { TrayIconClick(); };

    // The icon appears at once; a first start's search for the server runs behind it.
    trayIcon_->SetActive(true);
    Guard([this] { FormCreate(); });
    connect(timer_, &QTimer::timeout, this, &TForm1::Timer1Timer);
    timer_->start();

    adjustSize();
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
}

TForm1::~TForm1() {
    delete exitWatch_;
    if (exitFd_ >= 0) ::close(exitFd_);
    if (searchCancel_) searchCancel_->store(true);
    if (search_.joinable()) search_.join();
    timer_->stop();
    if (MsgboxOwner() == this) SetMsgboxOwner(nullptr);
}

void TForm1::BuildForm() {
    // The tray menu.
    popup_ = new QMenu(this);
    popup_->setToolTipsVisible(true);  // a greyed Start says why
    open_ = popup_->addAction(QStringLiteral("Open"));
    popup_->setDefaultAction(open_);
    popup_->addSeparator();
    start_ = popup_->addAction(QStringLiteral("MySQLServer - Start"));
    stop_ = popup_->addAction(QStringLiteral("MySQLServer - Stop"));
    stop_->setEnabled(false);
    popup_->addSeparator();
    install_ = popup_->addAction(QStringLiteral("Install Service"));
    install_->setVisible(false);
    n1_ = popup_->addSeparator();
    exit_ = popup_->addAction(QStringLiteral("Exit"));
    about_ = popup_->addAction(QStringLiteral("About..."));
    commands_ = new QActionGroup(this);
    commands_->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (QAction* a : {start_, stop_, install_, exit_}) commands_->addAction(a);
    connect(open_, &QAction::triggered, this, [this] { OpenMySQLServerServiceManager1Click(); });
    connect(start_, &QAction::triggered, this, [this] { StartServer1Click(); });
    connect(stop_, &QAction::triggered, this, [this] { StopServer1Click(); });
    connect(install_, &QAction::triggered, this, [this] { InstallService1Click(); });
    connect(exit_, &QAction::triggered, this, [this] { Exit1Click(); });
    connect(about_, &QAction::triggered, this, [this] { About1Click(); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popup_->popup(mapToGlobal(at)); });

    // Upper half: picture, server and service buttons, settings and close.
    auto makeButton = [this](const QString& text) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setIconSize(QSize(32, 32));
        b->setMinimumWidth(96);
        return b;
    };
    image_ = new QToolButton(this);
    image_->setObjectName(QStringLiteral("JfImage1"));
    image_->setIcon(BrenwickIcon(true));
    image_->setIconSize(QSize(48, 48));
    image_->setAutoRaise(true);
    image_->setToolTip(QStringLiteral("About..."));
    connect(image_, &QToolButton::clicked, this, [this] { About1Click(); });
    cmdStartServer_ = makeButton(QString());
    cmdStartService_ = makeButton(QString());
    commandButtons_ = new QWidget(this);
    auto* commandRow = new QHBoxLayout(commandButtons_);
    commandRow->setContentsMargins(0, 0, 0, 0);
    commandRow->addWidget(cmdStartServer_);
    commandRow->addWidget(cmdStartService_);
    settingButton_ = makeButton(QStringLiteral("Setting"));
    settingButton_->setToolTip(QStringLiteral("Setting"));
    settingButton_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    closeButton_ = makeButton(QStringLiteral("&Close"));
    closeButton_->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    connect(cmdStartServer_, &QToolButton::clicked, this, [this] { cmdStartServerClick(); });
    connect(cmdStartService_, &QToolButton::clicked, this, [this] { InstallService1Click(); });
    connect(settingButton_, &QToolButton::clicked, this, [this] { JfSpeedButton2Click(); });
    connect(closeButton_, &QToolButton::clicked, this, [this] { JfSpeedButton1Click(); });
    SetStartFace(faceStart);
    SetServiceFace(faceInstall);

    auto* title = new QLabel(QStringLiteral("MySQL Brenwick"), this);
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 5);
    big.setBold(true);
    title->setFont(big);
    auto* upper = new QHBoxLayout;
    upper->addWidget(image_);
    upper->addWidget(title, 1);
    upper->addWidget(commandButtons_);
    upper->addWidget(settingButton_);
    upper->addWidget(closeButton_);

    // Lower half: the settings.
    auto* dirRow = new QHBoxLayout;
    mysqlDir_ = new QLineEdit(this);
    mysqlDir_->setToolTip(DirHint);
    auto* browse = new QToolButton(this);
    browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    connect(browse, &QToolButton::clicked, this, [this] {
        const QString d = QFileDialog::getExistingDirectory(this, QStringLiteral("MySQL Engine Directory:"),
                                                            mysqlDir_->text());
        if (!d.isEmpty()) mysqlDir_->setText(d);
    });
    dirRow->addWidget(mysqlDir_, 1);
    dirRow->addWidget(browse);
    connect(mysqlDir_, &QLineEdit::textChanged, this,
            [this](const QString& t) { Guard([&] { SpeedButton1Click(t); }); });

    auto* optRow = new QHBoxLayout;
    optionFile_ = new QLineEdit(this);
    optionFile_->setToolTip(QStringLiteral("Option file the server is started with and the Setting dialog edits."));
    auto* browseOpt = new QToolButton(this);
    browseOpt->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    connect(browseOpt, &QToolButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, QStringLiteral("Option file:"), optionFile_->text());
        if (!f.isEmpty()) optionFile_->setText(f);
    });
    optRow->addWidget(optionFile_, 1);
    optRow->addWidget(browseOpt);
    connect(optionFile_, &QLineEdit::textChanged, this,
            [this](const QString& t) { Guard([&] { OptionFileChange(t); }); });

    rgBox_ = new QGroupBox(QStringLiteral("  MySQL Engine Executable  "), this);
    rgBox_->setToolTip(QStringLiteral("Select MySQL executable. Some items may be \ndisabled. This means your MySQL "
                                      "distributive \ndoesn't contain these modules or they are intended \nfor "
                                      "another OS."));
    rg_ = new QButtonGroup(this);
    auto* rgGrid = new QGridLayout(rgBox_);
    for (int i = 0; i < ServerExecutableCount; ++i) {
        auto* rb = new QRadioButton(QString::fromLatin1(ServerExecutables[static_cast<size_t>(i)].File), rgBox_);
        rb->setEnabled(false);
        rg_->addButton(rb, i);
        rgGrid->addWidget(rb, i % ((ServerExecutableCount + 1) / 2), i / ((ServerExecutableCount + 1) / 2));
    }
    connect(rg_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) Guard([&] { RGClick(id); });
    });

    auto* group = new QGroupBox(QStringLiteral("  Starting Options  "), this);
    asmCb_ = new QCheckBox(QStringLiteral("Start Brenwick on system start-up"), group);
    asmCb_->setToolTip(QStringLiteral("Run Ostrel MySQL Brenwick on OS startup."));
    assCb_ = new QCheckBox(QStringLiteral("Start MySQL when Brenwick starts"), group);
    assCb_->setToolTip(QStringLiteral("Run MySQL Server while Ostrel MySQL Brenwick startups."));
    arsCb_ = new QCheckBox(QStringLiteral("Auto-restart MySQL Engine if down "), group);
    arsCb_->setToolTip(QStringLiteral("Auto-restart MySQL Server if it was down."));
    auto* gl = new QVBoxLayout(group);
    gl->addWidget(asmCb_);
    gl->addWidget(assCb_);
    gl->addWidget(arsCb_);
    connect(asmCb_, &QCheckBox::toggled, this, [this](bool on) { Guard([&] { ASMCbClick(on); }); });
    connect(assCb_, &QCheckBox::toggled, this, [this](bool on) { Guard([&] { ASSCbClick(on); }); });
    connect(arsCb_, &QCheckBox::toggled, this, [this](bool on) { Guard([&] { ARSCbClick(on); }); });

    freq_ = new QSlider(Qt::Horizontal, this);
    freq_->setRange(1, 120);
    freq_->setSingleStep(1);
    freq_->setTickPosition(QSlider::NoTicks);
    freq_->setValue(10);
    freq_->setToolTip(QStringLiteral("Time interval setting for MySQL Server status\nchecking (1-120 sec.)"));
    label2_ = new QLabel(QStringLiteral("10 sec."), this);
    label2_->setMinimumWidth(label2_->fontMetrics().horizontalAdvance(QStringLiteral("120 sec.")) + 4);
    connect(freq_, &QSlider::valueChanged, this, [this](int v) { Guard([&] { FreqCheckChange(v); }); });
    auto* freqRow = new QHBoxLayout;
    freqRow->addWidget(new QLabel(QStringLiteral("Check Server Status every:"), this));
    freqRow->addWidget(freq_, 1);
    freqRow->addWidget(label2_);

    auto* lower = new QGridLayout;
    lower->addWidget(new QLabel(QStringLiteral("MySQL Engine Directory:"), this), 0, 0, 1, 2);
    lower->addLayout(dirRow, 1, 0, 1, 2);
    lower->addWidget(new QLabel(QStringLiteral("Option file:"), this), 2, 0, 1, 2);
    lower->addLayout(optRow, 3, 0, 1, 2);
    lower->addWidget(rgBox_, 4, 0);
    lower->addWidget(group, 4, 1);
    lower->addLayout(freqRow, 5, 0, 1, 2);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(upper);
    lay->addWidget(line);
    lay->addLayout(lower);
}

void TForm1::SetStartFace(int face) {
    startFace_ = face;
    // Nothing to start without a server program, on the form as in the menu.
    cmdStartServer_->setEnabled(face != faceStart || ServerParam.IsNT || CanStart());
    switch (face) {
    case faceStart:
        cmdStartServer_->setText(QStringLiteral("Start"));
        cmdStartServer_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
        break;
    case faceStop:
        cmdStartServer_->setText(QStringLiteral("Stop"));
        cmdStartServer_->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
        cmdStartServer_->setToolTip(QStringLiteral("MySQLServer - Stop"));
        break;
    default:
        cmdStartServer_->setText(QStringLiteral("No service"));
        cmdStartServer_->setIcon(BrenwickIcon(false));
        cmdStartServer_->setToolTip(QStringLiteral("Install the service first"));
        break;
    }
    UpdateStartHint();
}

QString TForm1::StartHint() const {
    if (ServerParam.IsNT || CanStart()) return {};
    const QString dir = Q(ServerParam.BaseDir);
    if (searching_) return QStringLiteral("Cannot start: the folder of the server program is still searched for.");
    const int s = ServerParam.Server;
    const auto& a = ServerParam.ExeAvailable;
    if (!std::any_of(a.begin(), a.end(), [](bool b) { return b; }))
        return QStringLiteral("Cannot start: no server program (mariadbd, mysqld) in the MySQL Engine Directory \"") +
               dir + QStringLiteral("\".");
    if (s < 0 || s >= ServerExecutableCount)
        return QStringLiteral("Cannot start: choose the server program under MySQL Engine Executable.");
    return QStringLiteral("Cannot start: the chosen server program ") +
           QString::fromLatin1(ServerExecutables[static_cast<size_t>(s)].File) +
           QStringLiteral(" is not in the MySQL Engine Directory \"") + dir + QStringLiteral("\".");
}

void TForm1::UpdateStartHint() {
    // Start greyed out says why, on the form as in the menu.
    const QString why = StartHint();
    if (startFace_ == faceStart) {
        const QString tip = why.isEmpty() ? QStringLiteral("MySQLServer - Start") : why;
        cmdStartServer_->setToolTip(tip);
        cmdStartServer_->setStatusTip(why);
    }
    start_->setToolTip(why.isEmpty() ? start_->text() : why);
    start_->setStatusTip(why);
}

void TForm1::SetServiceFace(int face) {
    serviceFace_ = face;
    switch (face) {
    case faceInstall:
        cmdStartService_->setText(QStringLiteral("Install"));
        cmdStartService_->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
        break;
    case faceRemove:
        cmdStartService_->setText(QStringLiteral("Remove"));
        cmdStartService_->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
        break;
    default:
        cmdStartService_->setText(QStringLiteral("Running"));
        cmdStartService_->setIcon(BrenwickIcon(true));
        break;
    }
}

// ------------------------------------------------------------------ settings

void TForm1::FormCreate() {
    rp_->SetProgramName(ProgramSettingsName(QCoreApplication::applicationFilePath()));
    if (!rp_->HasSection(QString::fromLatin1(OptionsSection))) start_->setEnabled(false);
    LoadSettings();
    if (ServerParam.BaseDir.empty()) StartServerDirectorySearch();
    ApplyServerMode();
}

void TForm1::LoadSettings() {
    const QString s = QString::fromLatin1(OptionsSection);
    TServerParam& p = ServerParam;
    p.AutoRun = rp_->ReadBool(s, QStringLiteral("AutoRun"), false);
    p.AutoStart = rp_->ReadBool(s, QStringLiteral("AutoStart"), false);
    p.AutoReStart = rp_->ReadBool(s, QStringLiteral("AutoReStart"), false);
    p.BaseDir = rp_->ReadString(s, QStringLiteral("BaseDir"), QString()).toStdString();
    p.Server = rp_->ReadInteger(s, QStringLiteral("Server"), NoServerStored);
    p.Frequence = rp_->ReadInteger(s, QStringLiteral("Frequence"), 10);
    p.OptionFile = rp_->ReadString(s, QStringLiteral("OptionFile"), QString::fromLatin1(DefaultOptionFile)).toStdString();
    p.ComputerName = QSysInfo::machineHostName().toStdString();
    p.PlatformId = GetPlatformId();
    p.IsNT = p.PlatformId == 2;
    DetectServerExecutables();
    // None chosen ever, and the folder holds one server program: that one.
    if (p.Server == NoServerStored) {
        p.Server = OnlyServerProgram();
        if (p.Server >= 0) rp_->WriteInteger(s, QStringLiteral("Server"), p.Server);
    }
    ShowServerSettings();
    UpdateStartMenu();
}

void TForm1::DetectServerExecutables() {
    TServerParam& p = ServerParam;
    p.ExeAvailable.fill(false);
    const QStringList folders = Q(p.BaseDir).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (int i = 0; i < ServerExecutableCount; ++i) {
        const QString file = QString::fromLatin1(ServerExecutables[static_cast<size_t>(i)].File);
        // The current folder first, then every folder of BaseDir.
        QString found = QDir::current().filePath(file);
        if (!QFileInfo(found).isFile()) found.clear();
        for (const QString& f : folders) {
            if (!found.isEmpty()) break;
            found = f.endsWith(QLatin1Char('/')) ? f + file : f + QLatin1Char('/') + file;
            if (!QFileInfo(found).isFile()) found.clear();
        }
        p.ExeAvailable[static_cast<size_t>(i)] = !found.isEmpty() && ExecutableSuits(i, p.IsNT);
        exeFound_[static_cast<size_t>(i)] = found;
    }
}

int TForm1::OnlyServerProgram() const {
    // Names that lead to one file are one program (mysqld is often a link to
    // mariadbd): the name that is the file itself is chosen.
    std::map<QString, int> programs;
    for (int i = 0; i < ServerExecutableCount; ++i) {
        if (!ServerParam.ExeAvailable[static_cast<size_t>(i)]) continue;
        const QFileInfo fi(exeFound_[static_cast<size_t>(i)]);
        const auto [it, added] = programs.emplace(fi.canonicalFilePath(), i);
        if (!added && !fi.isSymLink()) it->second = i;
    }
    return programs.size() == 1 ? programs.begin()->second : -1;
}

void TForm1::ShowServerSettings() {
    const TServerParam& p = ServerParam;
    setWindowTitle(QStringLiteral("Tollamar [") + Q(p.ComputerName) + QLatin1Char(']'));
    if (mysqlDir_->text() != Q(p.BaseDir)) mysqlDir_->setText(Q(p.BaseDir));
    if (optionFile_->text() != Q(p.OptionFile)) optionFile_->setText(Q(p.OptionFile));
    for (int i = 0; i < ServerExecutableCount; ++i) rg_->button(i)->setEnabled(p.ExeAvailable[static_cast<size_t>(i)]);
    const int server = ServerParam.Server;
    if (server >= 0 && server < ServerExecutableCount) {
        if (!rg_->button(server)->isChecked()) rg_->button(server)->setChecked(true);
    } else if (rg_->checkedButton()) {
        rg_->setExclusive(false);
        rg_->checkedButton()->setChecked(false);
        rg_->setExclusive(true);
    }
    asmCb_->setChecked(ServerParam.AutoRun);
    assCb_->setChecked(ServerParam.AutoStart);
    arsCb_->setChecked(ServerParam.AutoReStart);
    freq_->setValue(ServerParam.Frequence);
    // A stored 0 or a negative number would make the check run without pause.
    timer_->setInterval(std::clamp(ServerParam.Frequence, 1, 120) * 1000);
}

bool TForm1::CanStart() const {
    const int s = ServerParam.Server;
    return s >= 0 && s < ServerExecutableCount && ServerParam.ExeAvailable[static_cast<size_t>(s)];
}

void TForm1::UpdateStartMenu() {
    if (ServerParam.IsNT) {
        const auto& a = ServerParam.ExeAvailable;
        start_->setEnabled(ServerParam.Server != -1 && std::any_of(a.begin(), a.end(), [](bool b) { return b; }));
        return;
    }
    start_->setEnabled(CanStart() && startFace_ != faceStop);
    if (startFace_ == faceStart) cmdStartServer_->setEnabled(CanStart());
    UpdateStartHint();
}

namespace {

// The folder of the first server program in the usual folders, then below root.
QString FindServerFolder(const QStringList& usual, TFindFiles& ff) {
    for (const QString& d : usual)
        for (const char* name : {"mysqld", "mariadbd"})
            if (QFileInfo(d + QLatin1Char('/') + QLatin1String(name)).isFile()) return QDir::cleanPath(d);
    ff.Execute();
    if (ff.HitCount() == 0) return QString::fromLatin1(NotFoundText);
    const std::string full = ff.FoundFiles().Items(0)->FullName;
    const auto slash = full.find_last_of('/');
    return Q(slash == 0 ? std::string("/") : full.substr(0, slash));
}

}  // namespace

QString TForm1::FindServerDirectory() { return FindServerFolder(usualDirs_, *ff_); }

void TForm1::StartServerDirectorySearch() {
    if (searching_) return;
    if (search_.joinable()) search_.join();
    searching_ = true;
    // Shown, never stored: a search cut short leaves no folder behind.
    mysqlDir_->setPlaceholderText(QString::fromLatin1(SearchingText));
    UpdateStartHint();
    searchCancel_ = std::make_shared<std::atomic<bool>>(false);
    search_ = std::thread([this, cancel = searchCancel_, usual = usualDirs_, root = ff_->SearchDir(),
                           mask = ff_->FileMask()] {
        TFindFiles ff;
        ff.SetSearchDir(root);
        ff.SetFileMask(mask);
        ff.SetMaxHits(1);
        ff.SetCancelFlag(cancel.get());
        const QString found = FindServerFolder(usual, ff);
        if (cancel->load()) return;
        // Back on the main thread; the destructor joins this thread first, so the form is alive.
        QMetaObject::invokeMethod(
            this,
            [this, found] {
                searching_ = false;
                mysqlDir_->setPlaceholderText(QString());
                mysqlDir_->setText(found);
            },
            Qt::QueuedConnection);
    });
}

void TForm1::SpeedButton1Click(const QString& text) {
    rp_->WriteString(QString::fromLatin1(OptionsSection), QStringLiteral("BaseDir"), text);
    ServerParam.BaseDir = text.toStdString();
    LoadSettings();
}

void TForm1::RGClick(int index) {
    rp_->WriteInteger(QString::fromLatin1(OptionsSection), QStringLiteral("Server"), index);
    ServerParam.Server = index;
    LoadSettings();
}

void TForm1::ASMCbClick(bool checked) {
    rp_->WriteBool(QString::fromLatin1(OptionsSection), QStringLiteral("AutoRun"), checked);
    ar_->SetAutoRun(checked);
    ServerParam.AutoRun = checked;
}

void TForm1::ASSCbClick(bool checked) {
    rp_->WriteBool(QString::fromLatin1(OptionsSection), QStringLiteral("AutoStart"), checked);
    ServerParam.AutoStart = checked;
}

void TForm1::ARSCbClick(bool checked) {
    rp_->WriteBool(QString::fromLatin1(OptionsSection), QStringLiteral("AutoReStart"), checked);
    ServerParam.AutoReStart = checked;
}

void TForm1::FreqCheckChange(int position) {
    label2_->setText(QString::number(position) + QStringLiteral(" sec."));
    rp_->WriteInteger(QString::fromLatin1(OptionsSection), QStringLiteral("Frequence"), position);
    timer_->setInterval(position * 1000);
}

void TForm1::OptionFileChange(const QString& text) {
    rp_->WriteString(QString::fromLatin1(OptionsSection), QStringLiteral("OptionFile"), text);
    ServerParam.OptionFile = text.toStdString();
}

// ------------------------------------------------------------------ server state

void TForm1::ApplyServerMode() {
    const bool service = ServerParam.IsNT;
    install_->setVisible(service);
    n1_->setVisible(service);
    cmdStartService_->setVisible(service);
    if (service) {
        if (!IsServerServiceInstalled()) {
            start_->setEnabled(false);
            stop_->setEnabled(false);
            SetStartFace(faceNoService);
            install_->setText(QStringLiteral("Install Service"));
            SetServiceFace(faceInstall);
            installTag_ = 0;
            return;
        }
        start_->setEnabled(true);
        stop_->setEnabled(false);
        install_->setText(QStringLiteral("Remove Service"));
        SetServiceFace(faceRemove);
        installTag_ = 1;
    }
    BusyScope busy(busy_);
    // The hold keeps automatic restarts from undoing a Stop while the program runs;
    // a new launch with "start with Brenwick" is the user's word for this session.
    if (ServerParam.AutoStart) ReleaseStop();
    CheckServer(ServerParam.AutoStart);
}

void TForm1::UpdateServerState(bool started) {
    ShowServerState(started ? TServerShown::Started : TServerShown::Stopped);
}

void TForm1::ShowServerState(TServerShown shown) {
    shown_ = shown;
    // A process is there: it can be stopped, not started.
    const bool started = shown != TServerShown::Stopped;
    if (!ServerParam.IsNT && shown == TServerShown::Starting && !startWatch_->isActive()) {
        startWatchTime_.start();
        startWatch_->start(300);
    }
    if (ServerParam.IsNT) {
        if (started) {
            stop_->setEnabled(true);
            start_->setEnabled(false);
            install_->setEnabled(false);
            SetServiceFace(faceServiceBusy);
            SetStartFace(faceStop);
        } else {
            stop_->setEnabled(false);
            // However it came down (a stop from outside, one that outlasted its wait), a
            // stopped service can be started again.
            start_->setEnabled(installTag_ == 1);
            install_->setEnabled(true);
            SetStartFace(faceStart);
            SetServiceFace(faceRemove);
        }
        if (installTag_ == 0) {
            SetStartFace(faceNoService);
            install_->setText(QStringLiteral("Install Service"));
            SetServiceFace(faceInstall);
        }
    } else if (started) {
        stop_->setEnabled(true);
        start_->setEnabled(false);
        SetStartFace(faceStop);
    } else {
        // Gone (stopped elsewhere, or crashed): it can be started again.
        stop_->setEnabled(false);
        start_->setEnabled(CanStart());
        SetStartFace(faceStart);
    }
    // Green only for a server that answers.
    trayIcon_->SetState(shown == TServerShown::Started ? TQwTrayIconState::tsEnabled : TQwTrayIconState::tsDisabled);
    trayIcon_->SetHint(StateHint(shown));
}

QString TForm1::StateHint(TServerShown shown) const {
    static const char* const words[] = {"Stopped", "Starting", "Started", "Stopping", "Not stopping"};
    return QStringLiteral("\\\\") + Q(ServerParam.ComputerName) + QStringLiteral(" - MySQLServer - ") +
           QString::fromLatin1(words[static_cast<int>(shown)]);
}

TServerShown TForm1::ServiceShown(const TServiceState& st) const {
    if (st.Deactivating) return TServerShown::Stopping;
    if (st.Activating) return TServerShown::Starting;
    if (!st.Running) return TServerShown::Stopped;
    // Our start is done once its server answers; a unit found active is taken as it is.
    return st.Up || !starting_ ? TServerShown::Started : TServerShown::Starting;
}

void TForm1::ShowServiceUnit() {
    ShowServerState(ServiceShown(ServerServiceState(ServerParam)));
    if (shown_ == TServerShown::Stopping) {
        startWatchTime_.start();
        startWatch_->start(1000);
    }
}

bool TForm1::Running() {
    if (!ServerParam.IsNT) return IsServerProcessRunning(ServerParam);
    // A unit on its way up or down has a server to stop too.
    const TServiceState st = ServerServiceState(ServerParam);
    return st.Running || st.Activating || st.Deactivating;
}

bool TForm1::HoldCommand(void (TForm1::*command)()) {
    if (serviceWaits_ > 0) return true;
    if (!EventLoopWaiting()) return false;
    QTimer::singleShot(50, this, command);
    return true;
}

// ------------------------------------------------------------------ stops and restarts

bool TForm1::StopHeld() {
    return rp_->ReadBool(QString::fromLatin1(OptionsSection), QStringLiteral("StopAsked"), false);
}

void TForm1::HoldStop(pid_t pid, bool exiting) {
    const QString s = QString::fromLatin1(OptionsSection);
    rp_->WriteInteger(s, QStringLiteral("StoppedPid"), static_cast<int>(pid));
    rp_->WriteBool(s, QStringLiteral("StopOnExit"), exiting);
    rp_->WriteBool(s, QStringLiteral("StopAsked"), true);
}

void TForm1::ReleaseStop() {
    if (StopHeld()) rp_->WriteBool(QString::fromLatin1(OptionsSection), QStringLiteral("StopAsked"), false);
}

void TForm1::StartByHand() {
    ReleaseStop();
    ResetFailedStarts();
}

void TForm1::ResetFailedStarts() {
    failedStarts_ = 0;
    restartsStoppedTold_ = false;
}

std::string TForm1::RestartsStoppedNote() {
    if (!ServerParam.AutoReStart || failedStarts_ < MaxFailedStarts || restartsStoppedTold_) return {};
    restartsStoppedTold_ = true;
    return "\n\nThe server failed to start " + std::to_string(failedStarts_) +
           " times in a row: it is not restarted again until it is started by hand.";
}

void TForm1::StartServer() {
    // The server would block on a device or a pipe among its option files, or read it
    // without end, and never answer: it is not started.
    if (const TServerOptions options = ReadServerOptions(ServerParam.OptionFile); !options.Blocking.empty()) {
        UpdateServerState(false);
        ++failedStarts_;
        std::string text = "The MySQL Server is not started: the option file " + ServerParam.OptionFile +
                           " includes files that are not option files (a device or a pipe), on which the server "
                           "would hang:";
        for (const std::string& f : options.Blocking) text += "\n" + f;
        throw Exception(text + RestartsStoppedNote());
    } else if (!ServerParam.IsNT && !options.Skipped.empty()) {
        std::string text = "These files included by the option file are not option files and were skipped:";
        for (const std::string& s : options.Skipped) text += "\n" + s;
        ShowMessageBox(text);
    }
    std::string serviceFailure;
    bool ok = false;
    if (ServerParam.IsNT) {
        ServiceJob job(*this, TServerShown::Starting);
        ok = StartServerService(ServerParam, &serviceFailure);
        // Active is not yet a server that answers. A unit that did not get there is shown
        // as it is: still starting when the wait gave up on it, started by someone else
        // meanwhile, or stopped.
        if (ok) ShowServerState(TServerShown::Starting);
        else ShowServiceUnit();
    } else {
        ok = StartServerProcess(ServerParam);
        // A process started is not a server that answers yet.
        if (ok) ShowServerState(TServerShown::Starting);
        else UpdateServerState(ok);
    }
    if (!ok) {
        ++failedStarts_;
        // One box that says what failed.
        if (!serviceFailure.empty())
            throw Exception("Error Start Service: the MySQL Server service could not be started.\n\nError Message: " +
                            serviceFailure + RestartsStoppedNote());
        throw Exception("Error Start Service" + RestartsStoppedNote());
    }
    // Up only once the server answers (process mode: its pid file names it).
    starting_ = true;
    startWatchTime_.start();
    startWatch_->start(ServerParam.IsNT ? 1000 : 300);
    if (!ServerParam.IsNT) WatchServerExit();
}

void TForm1::WatchServerExit() {
    if (exitWatch_) {
        // Possibly in its own signal: a restart from ServerExited comes here.
        exitWatch_->setEnabled(false);
        exitWatch_->deleteLater();
        exitWatch_ = nullptr;
    }
    if (exitFd_ >= 0) ::close(exitFd_);
    exitFd_ = -1;
    const pid_t pid = StartedServerPid(ServerParam);
    if (pid <= 0) return;
    // Readable once the process has ended; without it the status check finds out.
    exitFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (exitFd_ < 0) return;
    exitWatch_ = new QSocketNotifier(exitFd_, QSocketNotifier::Read, this);
    connect(exitWatch_, &QSocketNotifier::activated, this, [this] {
        exitWatch_->setEnabled(false);
        ServerExited();
    });
}

void TForm1::ServerExited() {
    if (exiting_) return;
    // A box or a command is open: look again once it is done.
    if (busy_ > 0) {
        QTimer::singleShot(100, this, [this] { ServerExited(); });
        return;
    }
    BusyScope busy(busy_);
    // A server that crashed comes back at once; one the user stopped, here or in
    // another instance, stays down (CheckServer asks the settings).
    Guard([this] { CheckServer(ServerParam.AutoReStart); });
}

bool TForm1::StopServer(bool ask, bool exiting, bool* declined) {
    pid_t pid = 0;
    if (!ServerParam.IsNT) {
        const TServerProcessState st = ServerProcessState(ServerParam);
        if (st.Own <= 0) {
            UpdateServerState(false);
            if (st.Foreign > 0)
                ShowMessageBox("The pid file " + ServerPidFile(ServerParam.OptionFile) + " names process " +
                               std::to_string(st.Foreign) + ", a server not started with " + ServerParam.OptionFile +
                               ". It is not stopped.");
            return false;
        }
        pid = st.Own;
        if (st.StopAsked) {
            // A second Stop: the first one is under way.
            if (exiting) return true;
            if (st.StopSeconds >= ServerStopLimitSeconds()) {
                OfferForcedEnd(false);
                return true;
            }
            ShowMessageBox("The MySQL Server (process " + std::to_string(pid) + ") is already stopping" +
                           (st.StopSent ? std::string(".")
                                        : std::string(": it has not answered on its socket or port yet, and the stop "
                                                      "goes out once it does.")) +
                           " If it has not ended " + std::to_string(ServerStopLimitSeconds()) +
                           " seconds after the stop, you are offered to end it by force.");
            return true;
        }
    }
    if (ask && !ConfirmBox("Are you sure to STOP the MySQL Server on \\\\" +
                           QString::fromStdString(ServerParam.ComputerName).toUpper().toStdString() + "?")) {
        if (declined) *declined = true;
        return false;
    }
    if (ServerParam.IsNT) pid = ServerServicePid();
    // Held before the server goes down, so no instance's check or exit watch sees
    // it down without the stop.
    HoldStop(pid, exiting);
    if (ServerParam.IsNT) {
        std::string failure;
        bool ok = false;
        {
            ServiceJob job(*this, TServerShown::Stopping);
            ok = StopServerService(&failure);
            // Stopped only once the unit is; one that did not get there is shown as it
            // is (still running, still stopping, or ended meanwhile), then the box says why.
            if (ok) UpdateServerState(false);
            else ShowServiceUnit();
        }
        if (!ok) ShowActionError(failure);
        return ok;
    }
    std::string refused;
    const bool ok = SignalServerShutdown(ServerParam, &refused);
    if (!refused.empty()) {
        // Never asked: the settings keep no stop.
        ReleaseStop();
        ShowMessageBox("The MySQL Server (process " + std::to_string(pid) + ") could not be asked to stop: " + refused +
                       ".");
        return false;
    }
    // Stopped only once its process has ended (the exit watch or the watch below sees it).
    forceOffered_ = false;
    const TServerProcessState st = ServerProcessState(ServerParam, false);
    if (st.Own <= 0) {
        UpdateServerState(false);
    } else if (ok) {
        ShowServerState(TServerShown::Stopping);
        startWatch_->start(300);
    }
    return ok;
}

bool TForm1::CheckServer(bool restart) {
    bool running = false;
    pid_t up = 0;  // the server's process once it is seen up
    std::string failure;
    // Read before the server's state: a start by another instance lifts it first.
    bool held = StopHeld();
    pid_t servicePid = 0;
    TServerShown shown = TServerShown::Stopped;
    // A unit on its way up or down is not started again.
    bool underWay = false;
    if (ServerParam.IsNT) {
        const TServiceState st = ServerServiceState(ServerParam);
        running = st.Running;
        underWay = st.Activating || st.Deactivating;
        servicePid = st.Pid;
        // Its server answers: earlier failed starts no longer count. An active unit
        // alone says nothing: it is active as soon as its process runs.
        if (st.Up) {
            ResetFailedStarts();
            starting_ = false;
        }
        TakeStartFailure(ServerParam, &failure);
        if (!running) starting_ = false;
        shown = ServiceShown(st);
    } else {
        // While the user's stop holds nothing is started here, and any instance that
        // starts the server lifts the stop first: a server still starting elsewhere
        // need not be searched for.
        const TServerProcessState st = ServerProcessState(ServerParam, !held);
        running = st.Own > 0;
        if (st.Up || st.Answers) up = st.Own;
        if (st.Answers) {
            ResetFailedStarts();
            starting_ = false;
        }
        TakeStartFailure(ServerParam, &failure);
        if (!running) starting_ = false;  // failed, or stopped while starting
        shown = !running       ? TServerShown::Stopped
                : st.StopAsked ? (st.StopSeconds >= ServerStopLimitSeconds() ? TServerShown::NotStopping
                                                                           : TServerShown::Stopping)
                : st.Answers   ? TServerShown::Started
                               : TServerShown::Starting;
    }
    if (held) {
        // Up again in another process than the one stopped: someone started it since.
        const QString s = QString::fromLatin1(OptionsSection);
        const pid_t stopped = rp_->ReadInteger(s, QStringLiteral("StoppedPid"), 0);
        if (running && ServerParam.IsNT) up = servicePid;
        if (up > 0 && stopped > 0 && up != stopped) {
            ReleaseStop();
            held = false;
        } else {
            failure.clear();  // it ended while starting because the user stopped it
        }
    }
    ShowServerState(shown);
    if (!failure.empty()) {
        ++failedStarts_;
        ShowMessageBox(failure + RestartsStoppedNote());
    }
    if (!running && !underWay && restart && !held) {
        if (failedStarts_ < MaxFailedStarts) {
            StartServer();
            return true;
        }
        // Turned on after the failures, or told on a path without a box: said once.
        if (const std::string note = RestartsStoppedNote(); !note.empty()) ShowMessageBox(note.substr(2));
    }
    return running;
}

void TForm1::Timer1Timer() {
    // One check at a time: a check's error box runs its own event loop.
    if (busy_ > 0) return;
    BusyScope busy(busy_);
    Guard([this] { CheckServer(ServerParam.AutoReStart); });
}

// ------------------------------------------------------------------ commands

int TForm1::RunDialog(QDialog& d) {
    if (DialogRunner) return DialogRunner(d);
    if (IsNonInteractive()) return QDialog::Rejected;
    return d.exec();
}

void TForm1::TrayIconClick() { trayIcon_->ShowApplication(); }

void TForm1::OpenMySQLServerServiceManager1Click() { trayIcon_->ShowApplication(); }

void TForm1::JfSpeedButton1Click() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon_->HideApplication();
        return;
    }
    // Without a tray a hidden (or minimized, on a desktop without a task bar) form
    // could not be brought back while the program runs on: Close means Exit.
    Exit1Click();
}

void TForm1::JfSpeedButton2Click() {
    TForm2 d(ServerParam.OptionFile, mysqlDir_->text(), this);
    RunDialog(d);
}

void TForm1::About1Click() {
    TAboutForm d(this);
    RunDialog(d);
}

void TForm1::StartServer1Click() {
    if (HoldCommand(&TForm1::StartServer1Click)) return;
    BusyScope busy(busy_);
    Guard([this] {
        StartByHand();
        StartServer();
    });
}

void TForm1::StopServer1Click() {
    if (HoldCommand(&TForm1::StopServer1Click)) return;
    BusyScope busy(busy_);
    bool declined = false;
    {
        WaitCursor wait;
        Guard([&] { StopServer(true, false, &declined); });
    }
    // A server still there after its stop (stopping, or a stop that failed) is shown as
    // it is, and cannot be started beside; otherwise Start is offered, even when the stop
    // was not confirmed.
    if (!declined && shown_ != TServerShown::Stopped) return;
    start_->setEnabled(ServerParam.IsNT || CanStart());
    stop_->setEnabled(false);
    SetStartFace(faceStart);
}

void TForm1::OfferForcedEnd(bool exiting) {
    const TServerProcessState st = ServerProcessState(ServerParam, false);
    if (st.Own <= 0 || !st.StopAsked) return;
    const std::string pid = std::to_string(st.Own), limit = std::to_string(ServerStopLimitSeconds());
    std::string text =
        st.StopSent ? "The MySQL Server (process " + pid + ") has not ended " + limit +
                          " seconds after its stop: it is not stopping."
                    : "The MySQL Server (process " + pid + ") is still starting: it has not answered on its socket or "
                      "port " + limit + " seconds after the stop was asked, and a stop that reaches it before it "
                      "answers can leave it hung, so none was sent.";
    text += "\n\nEnd it by force (SIGKILL)? What it has not written to disk is lost; InnoDB recovers its tables at "
            "the next start.";
    text += exiting ? " Cancel leaves it running." : " Cancel leaves it as it is.";
    if (!ConfirmBox(text)) {
        // Left running, never stopped: the settings do not keep a stop that did not happen.
        if (exiting && !st.StopSent) ReleaseStop();
        return;
    }
    // It takes a moment to go (its memory given back): it is called stopped once it has.
    if (const pid_t pid = st.Own; ForceServerEnd(ServerParam))
        WaitWithEventLoop([pid] { return !IsServerProcessId(pid); }, kForcedEndWaitMs, pid);
    if (!exiting) CheckServer(false);
}

void TForm1::cmdStartServerClick() {
    if (HoldCommand(&TForm1::cmdStartServerClick)) return;
    if (startFace_ == faceStart) {
        BusyScope busy(busy_);
        try {
            StartByHand();
            StartServer();
        } catch (const std::exception& e) {
            ShowMessageBox(e.what());
            return;
        }
        SetStartFace(faceStop);
        stop_->setEnabled(true);
        start_->setEnabled(false);
    } else if (startFace_ == faceStop) {
        StopServer1Click();
    }
}

void TForm1::InstallService1Click() {
    if (serviceFace_ == faceServiceBusy || HoldCommand(&TForm1::InstallService1Click)) return;
    BusyScope busy(busy_);
    // systemctl's reload and enable or disable may take a while: the event loop turns.
    const auto job = [this](auto f) {
        ServiceJob wait(*this);
        return f();
    };
    if (installTag_ == 0) {
        if (!ConfirmBox("Install the MySQL Server Service?")) return;
        if (job([this] { return InstallServerService(ServerExecutablePath(ServerParam), ServerParam.OptionFile); })) {
            ShowMessageBox("Service MySQL installed successefully");
            install_->setText(QStringLiteral("Remove Service"));
            SetServiceFace(faceRemove);
            start_->setEnabled(true);
            SetStartFace(faceStart);
            installTag_ = 1;
        } else {
            ShowMessageBox("Fails to Install the MySQL Server Service!");
        }
    } else {
        if (!ConfirmBox("Remove the MySQL Server Service?")) return;
        if (job([] { return RemoveServerService(); })) {
            ShowMessageBox("Service MySQL removed successefully");
            start_->setEnabled(false);
            stop_->setEnabled(false);
            SetStartFace(faceNoService);
            install_->setText(QStringLiteral("Install Service"));
            SetServiceFace(faceInstall);
            installTag_ = 0;
        } else {
            ShowMessageBox("Fails to Remove The MySQL Server Service");
        }
    }
}

void TForm1::Exit1Click() {
    if (exiting_ || HoldCommand(&TForm1::Exit1Click)) return;
    BusyScope busy(busy_);
    const bool running = Running();
    TExitDialog d(this);
    d.StopCB()->setChecked(false);
    d.StopCB()->setVisible(running);
    if (RunDialog(d) != QDialog::Accepted) return;
    // Ending from here on: a second Exit does nothing, the window's close is let through.
    exiting_ = true;
    exit_->setEnabled(false);
    if (d.StopCB()->isChecked()) {
        WaitCursor wait;
        Guard([this] { StopServer(false, true); });
        // A server still starting gets the stop once it answers (SignalServerShutdown):
        // the program waits for that and for its end, so that no server it could not
        // stop is left behind unsaid. The event loop turns meanwhile: the dialog goes
        // from the screen and the tray still answers.
        if (!ServerParam.IsNT) {
            const auto stopOver = [this] {
                const TServerProcessState st = ServerProcessState(ServerParam, false);
                return st.Own <= 0 || !st.StopAsked || st.StopSeconds >= ServerStopLimitSeconds();
            };
            WaitWithEventLoop(stopOver, (ServerStopLimitSeconds() + 1) * 1000, ServerProcessState(ServerParam, false).Own);
            QApplication::restoreOverrideCursor();
            Guard([this] { OfferForcedEnd(true); });
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
    }
    timer_->stop();
    trayIcon_->SetActive(false);
    close();
    QCoreApplication::quit();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (exiting_) {
        event->accept();
        return;
    }
    // The program ends through the exit dialog only.
    event->ignore();
    if (QSystemTrayIcon::isSystemTrayAvailable()) trayIcon_->HideApplication();
    else QTimer::singleShot(0, this, [this] { Exit1Click(); });
}

}  // namespace brenwick
