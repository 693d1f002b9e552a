// The main form: settings in the registry and the autostart entry, the server
// executables offered for a folder, the first-start search, and process mode
// against a real mariadbd: start with Brenwick, checks, restart after a crash,
// stop on exit, a user's stop held in every instance.
#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Registry.h"
#include "tests/support/TestServer.h"
#include "tests/tray/ServerFixture.h"
#include "tray/ExitDialog.h"
#include "tray/AutoRunner.h"
#include "tray/FindFiles.h"
#include "tray/MainForm.h"
#include "tray/TrayIcon.h"
#include "tray/ServiceManager.h"
#include "tray/RegProfiles.h"
#include "tray/TrayMessageBox.h"

namespace fs = std::filesystem;
using namespace brenwick;

namespace {

const QString Options = QStringLiteral("Options");

using kvtest::ReadAll;

void Touch(const std::string& file) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, fs::perms::owner_all);
}

// Registry and autostart in temporary folders, process mode, boxes recorded.
class Form : public ::testing::Test {
protected:
    kvtest::TempXdg xdg;
    kvtest::TempDir dir;
    std::vector<TMsgboxRequest> boxes;
    int confirmAnswer = mrOk;
    TRegProfiles rp;

    void SetUp() override {
        TRegistry::SetRegistryDir(QString::fromStdString(xdg.ConfigHome() + "/registry"));
        setenv("BRENWICK_MODE", "process", 1);
        setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
        rp.SetProgramName(ProgramSettingsName(QCoreApplication::applicationFilePath()));
        SetMsgboxResponder([this](const TMsgboxRequest& r) {
            boxes.push_back(r);
            return r.Kind == TMsgboxKind::Confirm ? confirmAnswer : mrOk;
        });
    }
    void TearDown() override {
        SetMsgboxResponder({});
        TRegistry::SetRegistryDir({});
        unsetenv("BRENWICK_MODE");
        unsetenv("XDG_STATE_HOME");
    }
    std::string Texts() const {
        std::string s;
        for (const auto& b : boxes) s += b.Text.toStdString() + "\n";
        return s;
    }
};

TEST_F(Form, SettingsShownStoredAndExecutablesOffered) {
    // Two folders; the executables lie in either.
    Touch(dir.File("a/mysqld"));
    Touch(dir.File("b/mysqld_safe"));
    rp.WriteString(Options, "BaseDir", QString::fromStdString(dir.File("a") + ";" + dir.File("b") + "/"));
    rp.WriteString(Options, "OptionFile", QString::fromStdString(dir.File("my.cnf")));
    rp.WriteInteger(Options, "Frequence", 7);
    {
        TForm1 f;
        EXPECT_EQ(f.windowTitle(), "Tollamar [" + QSysInfo::machineHostName() + "]");
        std::vector<bool> enabled;
        for (int i = 0; i < ServerExecutableCount; ++i) enabled.push_back(f.RG()->button(i)->isEnabled());
        EXPECT_EQ(enabled, (std::vector<bool>{true, false, false, true, false}));
        // "Server" missing: nothing chosen, nothing to start, in the menu as on the form.
        EXPECT_EQ(f.RG()->checkedId(), -1);
        EXPECT_FALSE(f.StartServer1()->isEnabled());
        EXPECT_FALSE(f.cmdStartServer()->isEnabled());
        EXPECT_EQ(f.FreqCheck()->value(), 7);
        EXPECT_EQ(f.Label2()->text(), "7 sec.");
        EXPECT_EQ(f.Timer1()->interval(), 7000);
        EXPECT_EQ(f.StartFace(), faceStart);
        EXPECT_EQ(f.TrayIcon()->State(), TQwTrayIconState::tsDisabled);
        EXPECT_TRUE(f.TrayIcon()->Hint().endsWith(" - MySQLServer - Stopped"));
        EXPECT_FALSE(f.InstallService1()->isVisible());

        f.RG()->button(3)->click();
        EXPECT_EQ(rp.ReadInteger(Options, "Server", -1), 3);
        EXPECT_EQ(f.ServerParam.Server, 3);
        EXPECT_TRUE(f.StartServer1()->isEnabled());
        EXPECT_TRUE(f.cmdStartServer()->isEnabled());

        f.FreqCheck()->setValue(120);
        EXPECT_EQ(f.Label2()->text(), "120 sec.");
        EXPECT_EQ(rp.ReadInteger(Options, "Frequence", 0), 120);
        EXPECT_EQ(f.Timer1()->interval(), 120000);
        EXPECT_EQ(f.ServerParam.Frequence, 7);  // until the settings are read again

        // The autostart entry follows its check box.
        const std::string entry = xdg.ConfigHome() + "/autostart/brenwick.desktop";
        f.ASMCb()->click();
        EXPECT_TRUE(rp.ReadBool(Options, "AutoRun", false));
        EXPECT_TRUE(fs::exists(entry));
        f.ASMCb()->click();
        EXPECT_FALSE(rp.ReadBool(Options, "AutoRun", true));
        EXPECT_FALSE(fs::exists(entry));
        f.ASSCb()->click();
        f.ARSCb()->click();
        EXPECT_TRUE(rp.ReadBool(Options, "AutoStart", false));
        EXPECT_TRUE(rp.ReadBool(Options, "AutoReStart", false));
        EXPECT_EQ(rp.ReadString(Options, "AutoStart", ""), "1");

        // A folder without executables: every item off, Start off.
        f.mysqlDir()->setText(QString::fromStdString(dir.File("none")));
        EXPECT_EQ(rp.ReadString(Options, "BaseDir", ""), QString::fromStdString(dir.File("none")));
        for (int i = 0; i < ServerExecutableCount; ++i) EXPECT_FALSE(f.RG()->button(i)->isEnabled());
        EXPECT_FALSE(f.StartServer1()->isEnabled());
        EXPECT_FALSE(f.cmdStartServer()->isEnabled());
    }
    // A stored AutoRun shown on the next start writes the entry anew.
    rp.WriteBool(Options, "AutoRun", true);
    TForm1 f;
    EXPECT_TRUE(f.ASMCb()->isChecked());
    EXPECT_TRUE(f.ASSCb()->isChecked());
    EXPECT_TRUE(fs::exists(xdg.ConfigHome() + "/autostart/brenwick.desktop"));
    EXPECT_EQ(f.FreqCheck()->value(), 120);
    // AutoStart with the chosen executable gone from the folder.
    EXPECT_EQ(Texts(), "Error Start Service\n");
    EXPECT_EQ(f.StartFace(), faceStart);
}

TEST_F(Form, StoredValuesLeftAsTheyAre) {
    // An entry made by hand while "AutoRun" says "0": both stay. So does another
    // program's entry that has the old entry name.
    const std::string entry = xdg.ConfigHome() + "/autostart/brenwick.desktop";
    const std::string foreign = xdg.ConfigHome() + "/autostart/Application.desktop";
    const std::string foreignText = "[Desktop Entry]\nType=Application\nName=Application\nExec=/usr/bin/true --x\n";
    fs::create_directories(fs::path(entry).parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Brenwick\nExec=/usr/bin/true\n";
    std::ofstream(foreign) << foreignText;
    rp.WriteString(Options, "BaseDir", QString::fromStdString(dir.Path()));
    rp.WriteBool(Options, "AutoRun", false);
    // A stored 0 would make the check run without pause.
    rp.WriteInteger(Options, "Frequence", 0);
    {
        TForm1 f;
        EXPECT_FALSE(f.ASMCb()->isChecked());
        EXPECT_TRUE(fs::exists(entry));
        EXPECT_EQ(rp.ReadString(Options, "AutoRun", ""), "0");
        EXPECT_GE(f.Timer1()->interval(), 1000);
        f.ASMCb()->click();
        f.ASMCb()->click();
        EXPECT_FALSE(fs::exists(entry));
    }
    EXPECT_EQ(ReadAll(foreign), foreignText);

    // The old entry name running this program is ours: replaced by the new one.
    std::ofstream(foreign) << TAutoRunner::DesktopEntryText("Brenwick", QCoreApplication::applicationFilePath())
                                  .toStdString();
    rp.WriteBool(Options, "AutoRun", true);
    TForm1 f;
    EXPECT_FALSE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(entry));
}

TEST_F(Form, ServerFolderSearch) {
    rp.WriteString(Options, "BaseDir", QString::fromStdString(dir.Path()));
    TForm1 f;
    EXPECT_TRUE(f.UsualDirs().contains("/usr/local/mysql/bin"));
    f.SetUsualDirs({});
    Touch(dir.File("tree/a/b/mysqld"));
    Touch(dir.File("tree/.hidden/mysqld"));
    f.FF()->SetSearchDir(dir.File("tree"));
    EXPECT_EQ(f.FindServerDirectory(), QString::fromStdString(dir.File("tree/a/b")));
    f.FF()->SetSearchDir(dir.File("tree/.hidden/none"));
    EXPECT_EQ(f.FindServerDirectory(), NotFoundText);
    // The usual folders come before any walk.
    Touch(dir.File("usual/mariadbd"));
    f.SetUsualDirs({QString::fromStdString(dir.File("empty")), QString::fromStdString(dir.File("usual"))});
    f.FF()->SetSearchDir(dir.File("tree"));
    EXPECT_EQ(f.FindServerDirectory(), QString::fromStdString(dir.File("usual")));
}

// First start: the icon is there at once, the search runs behind it, and only its
// result is stored.
TEST_F(Form, FirstStartSearchesWithoutBlocking) {
    Touch(dir.File("bin/mariadbd"));
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir.File("bin").c_str(), 1);
    {
        TForm1 f;
        setenv("PATH", oldPath.c_str(), 1);
        EXPECT_TRUE(f.TrayIcon()->Active());
        EXPECT_TRUE(f.Searching());
        EXPECT_EQ(f.mysqlDir()->text(), "");
        EXPECT_EQ(f.mysqlDir()->placeholderText(), SearchingText);
        EXPECT_EQ(rp.ReadString(Options, "BaseDir", "none"), "none");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.Searching(); }, 10000));
        EXPECT_EQ(f.mysqlDir()->text(), QString::fromStdString(dir.File("bin")));
        EXPECT_EQ(rp.ReadString(Options, "BaseDir", "none"), QString::fromStdString(dir.File("bin")));
        EXPECT_TRUE(f.RG()->button(1)->isEnabled());  // mariadbd offered, and chosen: the only one
        EXPECT_EQ(f.RG()->checkedId(), 1);
        EXPECT_TRUE(f.cmdStartServer()->isEnabled());
    }
    // Closed while searching: nothing stored.
    rp.WriteString(Options, "BaseDir", "");
    setenv("PATH", dir.File("none").c_str(), 1);
    {
        TForm1 f;
        setenv("PATH", oldPath.c_str(), 1);
        EXPECT_TRUE(f.Searching());
    }
    EXPECT_EQ(rp.ReadString(Options, "BaseDir", "none"), "");
}

// Nothing chosen yet: a folder with one server program (names linked to one file are
// one program, as /usr/sbin/mysqld to mariadbd) gets it chosen and stored; otherwise
// Start is greyed out and its hint says why, on the form as in the menu.
TEST_F(Form, OneServerProgramIsChosenElseAGreyedStartSaysWhy) {
    Touch(dir.File("two/mysqld"));
    Touch(dir.File("two/mariadbd"));
    Touch(dir.File("linked/mariadbd"));
    fs::create_symlink("mariadbd", dir.File("linked/mysqld"));
    fs::create_directories(dir.File("none"));
    struct Case {
        std::string folder;
        int stored;  // -2: nothing stored
        int chosen;
        const char* hint;
    };
    const Case cases[] = {
        {"/usr/sbin", -2, 1, ""},
        {dir.File("linked"), -2, 1, ""},
        {dir.File("two"), -2, -1, "Cannot start: choose the server program under MySQL Engine Executable."},
        {dir.File("none"), -2, -1, "Cannot start: no server program (mariadbd, mysqld) in the MySQL Engine Directory"},
        {dir.File("linked"), 2, 2, "Cannot start: the chosen server program mysqld-debug is not in the MySQL Engine "
                                   "Directory"},
    };
    for (const Case& c : cases) {
        kvtest::TempDir registry;
        TRegistry::SetRegistryDir(QString::fromStdString(registry.Path()));
        rp.WriteString(Options, "BaseDir", QString::fromStdString(c.folder));
        rp.WriteString(Options, "OptionFile", QString::fromStdString(dir.File("my.cnf")));
        if (c.stored != -2) rp.WriteInteger(Options, "Server", c.stored);
        TForm1 f;
        EXPECT_EQ(f.RG()->checkedId(), c.chosen) << c.folder;
        EXPECT_EQ(rp.ReadInteger(Options, "Server", -2), c.chosen == -1 ? -2 : c.chosen) << c.folder;
        EXPECT_EQ(f.cmdStartServer()->isEnabled(), *c.hint == 0) << c.folder;
        EXPECT_EQ(f.StartServer1()->isEnabled(), *c.hint == 0) << c.folder;
        const QString hint = QString::fromLatin1(c.hint);
        if (hint.isEmpty()) {
            EXPECT_EQ(f.cmdStartServer()->toolTip(), "MySQLServer - Start") << c.folder;
        } else {
            EXPECT_TRUE(f.cmdStartServer()->toolTip().startsWith(hint)) << f.cmdStartServer()->toolTip().toStdString();
            EXPECT_EQ(f.StartServer1()->toolTip(), f.cmdStartServer()->toolTip()) << c.folder;
        }
    }
}

TEST_F(Form, ExitWithoutServerAndCancel) {
    rp.WriteString(Options, "BaseDir", QString::fromStdString(dir.Path()));
    rp.WriteString(Options, "OptionFile", QString::fromStdString(dir.File("my.cnf")));
    TForm1 f;
    bool stopShown = true;
    f.DialogRunner = [&](QDialog& d) {
        stopShown = !static_cast<TExitDialog&>(d).StopCB()->isHidden();
        return int(QDialog::Rejected);
    };
    f.Exit1Click();
    EXPECT_FALSE(stopShown);  // no server: nothing to stop
    EXPECT_FALSE(f.Exiting());
    EXPECT_TRUE(f.TrayIcon()->Active());
}

// A status check does not start while a command's box is open.
TEST_F(Form, NoCheckWhileACommandBoxIsOpen) {
    Touch(dir.File("bin/mysqld"));
    fs::remove(dir.File("bin/mysqld"));  // chosen but gone: the start fails
    Touch(dir.File("bin/mariadbd"));
    rp.WriteString(Options, "BaseDir", QString::fromStdString(dir.File("bin")));
    rp.WriteInteger(Options, "Server", 0);
    rp.WriteBool(Options, "AutoReStart", true);
    rp.WriteString(Options, "OptionFile", QString::fromStdString(dir.File("my.cnf")));
    TForm1 f;
    int nested = 0;
    SetMsgboxResponder([&](const TMsgboxRequest& r) {
        boxes.push_back(r);
        if (boxes.size() == 1) {
            f.Timer1Timer();  // the timer fires while the box is open
            nested = static_cast<int>(boxes.size()) - 1;
        }
        return mrOk;
    });
    f.StartServer1Click();
    EXPECT_EQ(nested, 0) << Texts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Error Start Service");
    EXPECT_EQ(f.StartFace(), faceStart);
    // Once the box is gone the timer's check restarts (and fails) again.
    f.Timer1Timer();
    EXPECT_EQ(boxes.size(), 2u);
}

// The option file includes files the server would hang on: the start is refused,
// naming them, and nothing is run.
TEST_F(Form, StartRefusedWhenTheOptionFileIncludesADeviceOrAPipe) {
    fs::create_directories(dir.File("bin"));
    kvtest::WriteExecutable(dir.File("bin/mariadbd"), "#!/bin/sh\ntouch " + dir.File("ran") + "\nsleep 5\n");
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    std::ofstream(dir.File("my.cnf")) << "[mysqld]\nport=1\n!include /dev/zero\n!include " << dir.File("fifo") << "\n";
    rp.WriteString(Options, "BaseDir", QString::fromStdString(dir.File("bin")));
    rp.WriteInteger(Options, "Server", 1);
    rp.WriteString(Options, "OptionFile", QString::fromStdString(dir.File("my.cnf")));
    TForm1 f;
    ASSERT_TRUE(f.cmdStartServer()->isEnabled());
    QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u) << Texts();
    EXPECT_EQ(boxes[0].Text.toStdString(),
              "The MySQL Server is not started: the option file " + dir.File("my.cnf") +
                  " includes files that are not option files (a device or a pipe), on which the server would hang:\n"
                  "/dev/zero\n" + dir.File("fifo"));
    EXPECT_EQ(StartedServerPid(f.ServerParam), 0);
    EXPECT_EQ(f.StartFace(), faceStart);
    EXPECT_FALSE(f.StopServer1()->isEnabled());
    EXPECT_EQ(f.TrayIcon()->State(), TQwTrayIconState::tsDisabled);
    QTest::qWait(300);
    EXPECT_FALSE(fs::exists(dir.File("ran")));
}

// Automatic starts refused again and again: the third refusal says that restarts
// stop, once, and no fourth start is tried.
TEST_F(Form, RefusedRestartsStopSayingSoOnce) {
    fs::create_directories(dir.File("bin"));
    kvtest::WriteExecutable(dir.File("bin/mariadbd"), "#!/bin/sh\nsleep 5\n");
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    std::ofstream(dir.File("my.cnf")) << "[mysqld]\n!include " << dir.File("fifo") << "\n";
    rp.WriteString(Options, "BaseDir", QString::fromStdString(dir.File("bin")));
    rp.WriteInteger(Options, "Server", 1);
    rp.WriteString(Options, "OptionFile", QString::fromStdString(dir.File("my.cnf")));
    rp.WriteBool(Options, "AutoStart", true);
    rp.WriteBool(Options, "AutoReStart", true);
    TForm1 f;
    for (int i = 0; i < 4; ++i) f.Timer1Timer();
    ASSERT_EQ(boxes.size(), 3u) << Texts();
    const QString note = "The server failed to start 3 times in a row: it is not restarted again until it is "
                         "started by hand.";
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(boxes[i].Text.startsWith("The MySQL Server is not started")) << Texts();
        EXPECT_EQ(boxes[i].Text.endsWith(note), i == 2) << Texts();
    }
}

// Without a system tray a hidden form could not be brought back: Close asks the exit
// question; Cancel keeps the form, OK ends the program.
TEST_F(Form, CloseWithoutATrayAsksToExit) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    rp.WriteString(Options, "BaseDir", QString::fromStdString(dir.Path()));
    rp.WriteString(Options, "OptionFile", QString::fromStdString(dir.File("my.cnf")));
    TForm1 f;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    int asked = 0;
    bool ok = false;
    f.DialogRunner = [&](QDialog& d) {
        ++asked;
        auto& e = static_cast<TExitDialog&>(d);
        QTimer::singleShot(0, &d, [&] { QTest::mouseClick(ok ? e.OkButton() : e.CancelButton(), Qt::LeftButton); });
        return d.exec();
    };
    QTest::mouseClick(f.JfSpeedButton1(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.isMinimized());
    EXPECT_FALSE(f.Exiting());
    ok = true;
    QTest::mouseClick(f.JfSpeedButton1(), Qt::LeftButton);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(f.Exiting());
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(f.TrayIcon()->Active());
}

// Runs the tests of this program that filter names (disabled ones, that check
// BRENWICK_TRAY_CHILD) on a display of their own with a window manager and a tray.
void RunOnATrayDisplay(const std::string& filter) {
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    std::string out;
    // No session bus: Qt's tray icon is then the X tray's, which trayer holds.
    const int status = kvtest::Run(
        "xvfb-run -a -s '-screen 0 1024x768x24 -nolisten tcp' sh -c '"
        "openbox --sm-disable >/dev/null 2>&1 & "
        "trayer --edge bottom --align right --widthtype request --height 32 >/dev/null 2>&1 & sleep 1; "
        "env -u DBUS_SESSION_BUS_ADDRESS BRENWICK_TRAY_CHILD=1 QT_QPA_PLATFORM=xcb \"$0\" "
        "--gtest_filter=" + filter + " --gtest_also_run_disabled_tests' '" + program + "'",
        &out);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
}

// A click as a person makes it: the pointer moved there, the button pressed and let go.
void ClickOnScreen(const QPoint& at, int button) {
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                                  QString::number(at.x()), QString::number(at.y()),
                                                  QStringLiteral("click"), QString::number(button)});
}

// A right click on the tray icon, which opens its menu.
void RightClickIcon(QSystemTrayIcon* icon) { ClickOnScreen(icon->geometry().center(), 3); }

// With KELVANE_SCREENSHOTS set to a folder, a picture of the whole display there: the tray
// and its menu are windows of their own.
void ShootDisplay(const char* file) {
    if (const char* dir = std::getenv("KELVANE_SCREENSHOTS"); dir && *dir)
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     QString::fromLatin1(dir) + QLatin1Char('/') + QLatin1String(file)});
}

// In a child of RunOnATrayDisplay: the X platform with a tray there.
void ExpectOnATray() {
    ASSERT_NE(std::getenv("BRENWICK_TRAY_CHILD"), nullptr) << "runs in a child of RunOnATrayDisplay";
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
}

// A click on an item of the open menu, as a person makes it.
void ClickItem(QMenu* menu, QAction* item) {
    ClickOnScreen(menu->mapToGlobal(menu->actionGeometry(item).center()), 1);
}

// A key pressed on the display: it comes after the clicks sent before it.
void KeyOnScreen(const char* key) {
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(key)});
}

// ------------------------------------------------------------------ service mode

// A systemctl that keeps the unit's state in files, as systemd does for a Type=simple
// unit: active as soon as the process runs. "dies": active, then failed three seconds
// later, the server's error-log line written as it ends. "hang" (a start, a stop, an
// enable): activating or deactivating until the file "go" is there; the unit stays so
// when the client is killed, as systemd's job goes on without it. A journalctl that
// prints the file "journal".
const char* const FakeSystemctl = R"SH(#!/bin/bash
S="$STATE"; U="$UNITS"
echo "$*" >> "$S/calls"
args=()
for a in "$@"; do case "$a" in --no-ask-password|--|--property=*) ;; *) args+=("$a") ;; esac; done
cmd=${args[0]}; unit=${args[1]}
v() { local x="$2"; [ -f "$S/$1" ] && read -r x < "$S/$1"; printf -v "$1" '%s' "$x"; }
v active inactive; v onstart ok; v onstop ok; v onenable ok; v result success; v status 0; v errlog /dev/null
# A state file is replaced whole: a show running beside a write never reads it empty.
put() { printf '%s\n' "$2" > "$S/$1.$$" && mv -f "$S/$1.$$" "$S/$1"; }
ended() { echo "$(date '+%F %T') 0 [ERROR] mariadbd: unknown variable 'bogus-option-xyz=1' ($1)" >> "$errlog"
          put result exit-code; put status 1; put active failed; }
held() { until [ -f "$S/go" ]; do sleep 0.05; done; }
case "$cmd" in
  show)
    if [ -f "$U/$unit" ]; then echo LoadState=loaded; else echo LoadState=not-found; fi
    echo "ActiveState=$active"; echo SubState=dead; echo UnitFileState=enabled; echo "Result=$result"
    echo "ExecMainStatus=$status"; echo MainPID=0 ;;
  start) [ -f "$U/$unit" ] || exit 5
    n=$(grep -c '^--no-ask-password start' "$S/calls")
    put result success; put status 0
    case "$onstart" in
      fail) ended "start $n"; echo "Job for $unit failed." >&2; exit 1 ;;
      dies) put active active; ( sleep 3; ended "start $n" ) >/dev/null 2>&1 </dev/null & ;;
      hang) put active activating; held; put active active ;;
      *) put active active ;;
    esac ;;
  stop) [ "$onstop" = hang ] && { put active deactivating; held; }; put active inactive ;;
  reset-failed) [ "$active" = failed ] && put active inactive; true ;;
  enable) [ "$onenable" = hang ] && held; true ;;
  disable|daemon-reload) ;;
  *) exit 1 ;;
esac
)SH";

const char* const FakeJournalctl = R"SH(#!/bin/bash
S="$STATE"
echo "$*" >> "$S/journal-calls"
[ -f "$S/journal" ] && cat "$S/journal"
exit 0
)SH";

// Service mode over the fake systemctl, its state under dir. The option file names
// the server's socket and port (nothing answers there until a test listens) and its
// error log.
class ServiceForm : public Form {
protected:
    std::string state, units, oldCtl, oldJournal, oldUnits, err, sock;
    int port = 0;
    void SetUp() override {
        Form::SetUp();
        state = dir.File("state");
        units = dir.File("units");
        err = dir.File("error.log");
        sock = dir.File("mysqld.sock");
        port = traytest::FreePort();
        fs::create_directories(state);
        fs::create_directories(units);
        for (auto [file, text] : {std::pair{"systemctl", FakeSystemctl}, std::pair{"journalctl", FakeJournalctl}}) {
            std::string script = text;
            script.replace(script.find("\"$STATE\""), 8, "'" + state + "'");
            if (const size_t at = script.find("\"$UNITS\""); at != std::string::npos) script.replace(at, 8, "'" + units + "'");
            kvtest::WriteExecutable(dir.File(file), script);
        }
        oldCtl = ServiceManager().SystemctlPath();
        oldJournal = ServiceManager().JournalctlPath();
        oldUnits = ServiceManager().UnitDir();
        ServiceManager().SetSystemctlPath(dir.File("systemctl"));
        ServiceManager().SetJournalctlPath(dir.File("journalctl"));
        ServiceManager().SetUnitDir(units);
        setenv("BRENWICK_MODE", "service", 1);
        std::ofstream(dir.File("my.cnf")) << "[mysqld]\nport=" << port << "\nbind-address=127.0.0.1\nsocket=" << sock
                                          << "\nlog-error=" << err << "\n";
        rp.WriteString(Options, "OptionFile", QString::fromStdString(dir.File("my.cnf")));
        Set("errlog", err);
    }
    void TearDown() override {
        ServiceManager().SetSystemctlPath(oldCtl);
        ServiceManager().SetJournalctlPath(oldJournal);
        ServiceManager().SetUnitDir(oldUnits);
        Form::TearDown();
    }
    void Set(const std::string& name, const std::string& value) { std::ofstream(state + "/" + name) << value << "\n"; }
    // mysqld in the folder "bin", chosen.
    void ChooseServer() {
        Touch(dir.File("bin/mysqld"));
        rp.WriteString(Options, "BaseDir", QString::fromStdString(dir.File("bin")));
        rp.WriteInteger(Options, "Server", 0);
    }
    void UnitInstalled() { std::ofstream(units + "/MySql.service") << TServiceManager::Marker << "\n"; }
    // The tray hint ends in word, and Start or else Stop is offered, in the menu as on
    // the form.
    static void ExpectShown(const TForm1& f, const char* word, bool startOffered) {
        EXPECT_EQ(f.TrayIcon()->Hint(), "\\\\" + QSysInfo::machineHostName() + " - MySQLServer - " + word);
        EXPECT_EQ(f.StartServer1()->isEnabled(), startOffered) << word;
        EXPECT_EQ(f.StopServer1()->isEnabled(), !startOffered) << word;
        EXPECT_EQ(f.StartFace(), startOffered ? faceStart : faceStop) << word;
        EXPECT_TRUE(f.cmdStartServer()->isEnabled()) << word;
    }
    // The calls of systemctl that began with words.
    int Calls(const std::string& words) {
        std::istringstream in(ReadAll(state + "/calls"));
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind(words, 0) == 0;
        return n;
    }
    int Starts() { return Calls("--no-ask-password start"); }
    int Stops() { return Calls("--no-ask-password stop"); }
    // Lets a hung job go on; Hold makes the next one hang again.
    void Release() { std::ofstream(state + "/go") << "\n"; }
    void Hold() { fs::remove(state + "/go"); }
    // Runs check once while f waits for a service job (seen through the call of the
    // given job, words as in Calls) with the event loop turning; then, when release,
    // lets the job go on. The check and the job's end are up to the test.
    void WhileWaiting(TForm1& f, const std::string& job, std::function<void()> check, bool release = true) {
        const int before = Calls(job);
        auto* look = new QTimer(&f);
        QObject::connect(look, &QTimer::timeout, &f, [=, this, &f] {
            if (!f.ServiceWaiting() || Calls(job) == before) return;
            look->stop();
            look->deleteLater();
            check();
            if (release) Release();
        });
        look->start(50);
    }
    struct WaitLimit {
        int old = ServiceManager().WaitLimit();
        explicit WaitLimit(int seconds) { ServiceManager().SetWaitLimit(seconds); }
        ~WaitLimit() { ServiceManager().SetWaitLimit(old); }
    };
    // The server answering on its socket, until the result is destroyed.
    std::shared_ptr<int> Answer() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd, 8), 0);
        return std::shared_ptr<int>(new int(fd), [path = sock](int* p) {
            close(*p);
            unlink(path.c_str());
            delete p;
        });
    }
};

TEST_F(ServiceForm, ServiceInstalledStartedStoppedAndRemoved) {
    Touch(dir.File("bin/mysqld"));
    rp.WriteString(Options, "BaseDir", QString::fromStdString(dir.File("bin")));
    rp.WriteInteger(Options, "Server", 0);
    {
        TForm1 f;
        // No service yet: nothing to start or stop, the service can be installed.
        EXPECT_FALSE(f.StartServer1()->isEnabled());
        EXPECT_FALSE(f.StopServer1()->isEnabled());
        EXPECT_EQ(f.StartFace(), faceNoService);
        EXPECT_EQ(f.ServiceFace(), faceInstall);
        EXPECT_TRUE(f.InstallService1()->isVisible());
        EXPECT_EQ(f.InstallService1()->text(), "Install Service");
        f.Timer1Timer();
        EXPECT_TRUE(f.TrayIcon()->Hint().endsWith(" - MySQLServer - Stopped"));
        EXPECT_EQ(f.StartFace(), faceNoService);
        f.cmdStartServerClick();  // face 21: nothing
        EXPECT_TRUE(boxes.empty()) << Texts();

        f.InstallService1Click();
        EXPECT_EQ(Texts(), "Install the MySQL Server Service?\nService MySQL installed successefully\n");
        const std::string unit = ReadAll(units + "/MySql.service");
        EXPECT_NE(unit.find("\"" + dir.File("bin/mysqld") + "\" \"--defaults-file=" + f.ServerParam.OptionFile + "\"\n"),
                  std::string::npos) << unit;
        EXPECT_EQ(f.InstallService1()->text(), "Remove Service");
        EXPECT_EQ(f.ServiceFace(), faceRemove);
        EXPECT_EQ(f.StartFace(), faceStart);
        EXPECT_EQ(f.InstallTag(), 1);

        f.cmdStartServerClick();
        EXPECT_TRUE(IsServerServiceRunning());
        EXPECT_EQ(f.StartFace(), faceStop);
        f.Timer1Timer();
        EXPECT_EQ(f.ServiceFace(), faceServiceBusy);
        EXPECT_FALSE(f.InstallService1()->isEnabled());
        boxes.clear();
        f.InstallService1Click();  // running: nothing
        EXPECT_TRUE(boxes.empty()) << Texts();

        f.StopServer1Click();
        EXPECT_FALSE(IsServerServiceRunning());
        EXPECT_EQ(f.StartFace(), faceStart);
        EXPECT_EQ(f.ServiceFace(), faceRemove);
        // Started elsewhere meanwhile: the failed start is one box that says why.
        std::ofstream(state + "/active") << "active\n";
        boxes.clear();
        f.cmdStartServerClick();
        EXPECT_EQ(Texts(), "Error Start Service: the MySQL Server service could not be started.\n\nError Message: "
                           "An instance of the service is already running\n");
        std::ofstream(state + "/active") << "inactive\n";
        f.Timer1Timer();
        EXPECT_EQ(f.StartFace(), faceStart);
        boxes.clear();
        f.InstallService1Click();
        EXPECT_EQ(Texts(), "Remove the MySQL Server Service?\nService MySQL removed successefully\n");
        EXPECT_FALSE(fs::exists(units + "/MySql.service"));
        EXPECT_EQ(f.StartFace(), faceNoService);
        EXPECT_EQ(f.ServiceFace(), faceInstall);
        EXPECT_FALSE(f.StartServer1()->isEnabled());
    }
}

// Failed service starts: each box says how the unit ended and quotes what its start
// left; the third says that restarts stop, once. Once the server is seen answering they
// count afresh. A stop the user asked for holds over the checks until Start is clicked.
TEST_F(ServiceForm, RestartsGiveUpOnceCountAfreshAndAUsersStopHolds) {
    Touch(dir.File("bin/mysqld"));
    rp.WriteString(Options, "BaseDir", QString::fromStdString(dir.File("bin")));
    rp.WriteInteger(Options, "Server", 0);
    rp.WriteBool(Options, "AutoReStart", true);
    std::ofstream(units + "/MySql.service") << TServiceManager::Marker << "\n";
    std::ofstream(err) << "2026-01-01  0 [ERROR] Line of an earlier run\n";
    Set("onstart", "fail");
    TForm1 f;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    for (int i = 0; i < 4; ++i) f.Timer1Timer();
    ASSERT_EQ(boxes.size(), 3u) << Texts();
    for (int i = 0; i < 3; ++i) {
        const std::string text = boxes[i].Text.toStdString();
        EXPECT_EQ(text.rfind("Error Start Service: the MySQL Server service could not be started.\n\nError Message: "
                             "The MySQL Server service ended while starting (exit code 1).\n\nError log (" + err + "):\n",
                             0), 0u) << text;
        EXPECT_NE(text.find("unknown variable 'bogus-option-xyz=1' (start " + std::to_string(i + 1) + ")"),
                  std::string::npos) << text;
        EXPECT_EQ(text.find("earlier run"), std::string::npos) << text;
        EXPECT_EQ(text.find("(start " + std::to_string(i) + ")"), std::string::npos) << text;
        EXPECT_EQ(boxes[i].Text.endsWith("The server failed to start 3 times in a row: it is not restarted again "
                                         "until it is started by hand."),
                  i == 2)
            << text;
    }
    // Active outside Brenwick, its server not answering yet: the failures still count.
    Set("active", "active");
    f.Timer1Timer();
    EXPECT_EQ(f.FailedStarts(), 3);
    // Answering: they count afresh, and a server down again is restarted.
    {
        const auto answering = Answer();
        f.Timer1Timer();
        EXPECT_EQ(f.FailedStarts(), 0);
    }
    Set("active", "inactive");
    Set("onstart", "ok");
    f.Timer1Timer();
    EXPECT_TRUE(IsServerServiceRunning());
    EXPECT_EQ(f.StartFace(), faceStop);
    EXPECT_EQ(boxes.size(), 3u) << Texts();

    boxes.clear();
    QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
    EXPECT_EQ(Texts(), "Are you sure to STOP the MySQL Server on \\\\" +
                           QSysInfo::machineHostName().toUpper().toStdString() + "?\n");
    EXPECT_FALSE(IsServerServiceRunning());
    EXPECT_EQ(rp.ReadString(Options, "StopAsked", ""), "1");
    for (int i = 0; i < 3; ++i) f.Timer1Timer();
    EXPECT_FALSE(IsServerServiceRunning());
    EXPECT_EQ(f.StartFace(), faceStart);
    QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
    EXPECT_TRUE(IsServerServiceRunning());
    EXPECT_EQ(rp.ReadString(Options, "StopAsked", ""), "0");
    EXPECT_EQ(boxes.size(), 1u) << Texts();
}

// A Type=simple unit is active at the first look; its server dies three seconds later,
// before it answers: a failed start each time, with the error-log lines and the journal
// of that start, and after three the restarts stop, saying so once.
TEST_F(ServiceForm, UnitEndingBeforeItsServerAnswersIsAFailedStart) {
    Touch(dir.File("bin/mariadbd"));
    rp.WriteString(Options, "BaseDir", QString::fromStdString(dir.File("bin")));
    rp.WriteInteger(Options, "Server", 1);
    rp.WriteBool(Options, "AutoStart", true);
    rp.WriteBool(Options, "AutoReStart", true);
    rp.WriteInteger(Options, "Frequence", 120);  // the start's own watch finds the end
    std::ofstream(units + "/MySql.service") << TServiceManager::Marker << "\n";
    std::ofstream(err) << "2026-01-01  0 [ERROR] Line of an earlier run\n";
    Set("onstart", "dies");
    Set("journal", "Dec 15 06:00:01 vm mariadbd[4242]: unknown variable 'bogus-option-xyz=1'");
    TForm1 f;
    EXPECT_TRUE(IsServerServiceRunning());
    EXPECT_EQ(f.StartFace(), faceStop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.size() >= 3; }, 60000)) << Texts();
    QTest::qWait(2500);  // the watch and a check or two more: no fourth start
    EXPECT_EQ(Starts(), 3);
    ASSERT_EQ(boxes.size(), 3u) << Texts();
    for (int i = 0; i < 3; ++i) {
        const std::string text = boxes[i].Text.toStdString();
        EXPECT_EQ(text.rfind("The MySQL Server service ended while starting (exit code 1).\n\nError log (" + err + "):\n",
                             0), 0u) << text;
        EXPECT_NE(text.find("unknown variable 'bogus-option-xyz=1' (start " + std::to_string(i + 1) + ")"),
                  std::string::npos) << text;
        EXPECT_EQ(text.find("earlier run"), std::string::npos) << text;
        EXPECT_NE(text.find("\n\njournalctl -u MySql.service -n 20 --since \""), std::string::npos) << text;
        EXPECT_NE(text.find("mariadbd[4242]: unknown variable"), std::string::npos) << text;
        EXPECT_EQ(boxes[i].Text.endsWith("The server failed to start 3 times in a row: it is not restarted again "
                                         "until it is started by hand."),
                  i == 2)
            << text;
    }
    const std::string journalCalls = ReadAll(state + "/journal-calls");
    EXPECT_TRUE(std::regex_search(journalCalls, std::regex("^-u MySql\\.service -n 20 --since "
                                                           "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ")))
        << journalCalls;
    EXPECT_EQ(f.StartFace(), faceStart);
    EXPECT_TRUE(f.TrayIcon()->Hint().endsWith(" - MySQLServer - Stopped"));
    EXPECT_FALSE(f.StartWatch()->isActive());
}

// The service's installation, start, stop and the exit's stop, each held up by systemd,
// wait with the event loop turning: meanwhile Start, Stop, Install/Remove and Exit are
// greyed, in the menu as on the form, a command chosen anyway sends and asks nothing,
// and no status check runs; after each wait the form shows the unit as it is.
TEST_F(ServiceForm, HeldUpJobsGreyTheCommandsAndSendNothingTwice) {
    ChooseServer();
    rp.WriteInteger(Options, "Frequence", 1);  // checks due all along: none runs in a wait
    const WaitLimit limit(30);                 // no bound is reached here
    for (const char* job : {"onenable", "onstart", "onstop"}) Set(job, "hang");
    TForm1 f;
    const QString hint = "\\\\" + QSysInfo::machineHostName() + " - MySQLServer - ";
    int checked = 0;
    // Seen while the job waits: the commands greyed; each chosen again sends nothing.
    const auto whileWaiting = [&](const std::string& job, const QString& shown) {
        WhileWaiting(f, job, [&, shown] {
            ++checked;
            EXPECT_TRUE(f.ServiceWaiting());
            for (QAction* a : {f.StartServer1(), f.StopServer1(), f.InstallService1(), f.Exit1()})
                EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
            EXPECT_FALSE(f.cmdStartServer()->isEnabled());
            EXPECT_FALSE(f.cmdStartService()->isEnabled());
            if (!shown.isEmpty()) {
                EXPECT_EQ(f.TrayIcon()->Hint(), hint + shown);
            }
            const std::string calls = ReadAll(state + "/calls");
            const size_t asked = boxes.size();
            const bool exiting = f.Exiting();
            f.StartServer1()->trigger();
            f.StopServer1()->trigger();
            f.StartServer1Click();
            f.StopServer1Click();
            f.cmdStartServerClick();
            f.InstallService1Click();
            f.Exit1Click();
            f.Timer1Timer();
            EXPECT_EQ(ReadAll(state + "/calls"), calls);
            EXPECT_EQ(boxes.size(), asked) << Texts();
            EXPECT_EQ(f.Exiting(), exiting);
        });
    };

    whileWaiting("--no-ask-password enable", {});
    f.InstallService1Click();
    EXPECT_EQ(Texts(), "Install the MySQL Server Service?\nService MySQL installed successefully\n");
    EXPECT_EQ(Calls("--no-ask-password enable"), 1);
    EXPECT_TRUE(f.StartServer1()->isEnabled());
    EXPECT_TRUE(f.Exit1()->isEnabled());

    Hold();
    whileWaiting("--no-ask-password start", "Starting");
    f.StartServer1Click();
    EXPECT_EQ(Starts(), 1);
    ExpectShown(f, "Starting", false);  // active, its server not answering yet
    EXPECT_TRUE(f.Exit1()->isEnabled());
    {
        const auto answering = Answer();
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.TrayIcon()->Hint() == hint + "Started"; }, 10000));
    }

    Hold();
    boxes.clear();
    whileWaiting("--no-ask-password stop", "Stopping");
    f.StopServer1Click();
    EXPECT_EQ(Stops(), 1);
    ExpectShown(f, "Stopped", true);
    ASSERT_EQ(boxes.size(), 1u) << Texts();  // the stop question only
    EXPECT_TRUE(boxes[0].Text.startsWith("Are you sure to STOP"));

    // Exit with the stop ticked: its stop waits the same way, then the program ends.
    Set("onstart", "ok");
    QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
    ASSERT_TRUE(IsServerServiceRunning());
    Hold();
    f.DialogRunner = [](QDialog& d) {
        static_cast<TExitDialog&>(d).StopCB()->setChecked(true);
        return int(QDialog::Accepted);
    };
    whileWaiting("--no-ask-password stop", "Stopping");
    f.Exit1Click();
    EXPECT_EQ(checked, 4);
    EXPECT_EQ(Stops(), 2);
    EXPECT_FALSE(IsServerServiceRunning());
    EXPECT_TRUE(f.Exiting());
    EXPECT_FALSE(f.TrayIcon()->Active());
    EXPECT_EQ(boxes.size(), 1u) << Texts();
}

// A stop or a start that has not got there when the wait gives up says so, and the form
// shows the unit as it is: still stopping (watched until it is down, then Start offered),
// still starting (not started again meanwhile by the restart), and an exit's stop that
// gave up is said before the program ends.
TEST_F(ServiceForm, JobsPastTheWaitSaySoAndShowTheUnitAsItIs) {
    ChooseServer();
    rp.WriteBool(Options, "AutoReStart", true);
    rp.WriteInteger(Options, "Frequence", 120);
    UnitInstalled();
    Set("active", "active");
    Set("onstop", "hang");
    Set("onstart", "hang");
    const WaitLimit limit(2);
    const QString hint = "\\\\" + QSysInfo::machineHostName() + " - MySQLServer - ";
    const QString stopGaveUp = "Error trying to peform the specified action.\r\n\r\nError Message: The service did not "
                               "respond to the stop request in a timely fashion";
    TForm1 f;
    ExpectShown(f, "Started", false);

    f.StopServer1Click();
    ASSERT_EQ(boxes.size(), 2u) << Texts();
    EXPECT_EQ(boxes[1].Text, stopGaveUp);
    ExpectShown(f, "Stopping", false);
    EXPECT_EQ(rp.ReadString(Options, "StopAsked", ""), "1");
    Set("active", "inactive");  // systemd's stop job ends later
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.TrayIcon()->Hint() == hint + "Stopped"; }, 10000))
        << f.TrayIcon()->Hint().toStdString();
    ExpectShown(f, "Stopped", true);

    boxes.clear();
    f.StartServer1Click();
    ASSERT_EQ(boxes.size(), 1u) << Texts();
    EXPECT_EQ(boxes[0].Text, "Error Start Service: the MySQL Server service could not be started.\n\nError Message: "
                             "The service did not respond to the start request in a timely fashion");
    ExpectShown(f, "Starting", false);
    f.Timer1Timer();
    f.Timer1Timer();
    EXPECT_EQ(Starts(), 1);
    EXPECT_EQ(boxes.size(), 1u) << Texts();
    ExpectShown(f, "Starting", false);
    // Its start job ends, the server down: the restart starts it again.
    Set("active", "inactive");
    Set("onstart", "ok");
    f.Timer1Timer();
    EXPECT_EQ(Starts(), 2);
    EXPECT_TRUE(IsServerServiceRunning());

    boxes.clear();
    f.DialogRunner = [](QDialog& d) {
        static_cast<TExitDialog&>(d).StopCB()->setChecked(true);
        return int(QDialog::Accepted);
    };
    f.Exit1Click();
    ASSERT_EQ(boxes.size(), 1u) << Texts();
    EXPECT_EQ(boxes[0].Text, stopGaveUp);
    EXPECT_TRUE(f.Exiting());
    EXPECT_FALSE(f.TrayIcon()->Active());
}

// The tray menu opens while the service's start and stop wait, on a display of its own
// with a window manager and a tray (the child below).
TEST_F(ServiceForm, TrayMenuOpensWhileTheServiceWaitsOnADisplay) {
    RunOnATrayDisplay("ServiceForm.DISABLED_*OnTheTray");
}

// Start and then Stop chosen from the tray menu while systemd holds up the unit's start
// and stop: each time the menu opens again during the wait with Start, Stop and Exit
// greyed, and clicks on the greyed Start and Stop send nothing. After the wait the tray
// shows the unit as it is: starting (active, its server not answering yet); stopping once
// the stop's wait gave up, said in a box; stopped once the unit is down, Start offered.
TEST_F(ServiceForm, DISABLED_StartAndStopWaitOnTheTray) {
    ASSERT_NO_FATAL_FAILURE(ExpectOnATray());
    ChooseServer();
    rp.WriteInteger(Options, "Frequence", 120);
    UnitInstalled();
    Set("onstart", "hang");
    Set("onstop", "hang");
    const WaitLimit limit(120);  // until the test gives up on the stop
    TForm1 f;
    QSystemTrayIcon* icon = f.TrayIcon()->SystemIcon();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !icon->geometry().isEmpty(); }, 10000));
    const QString hint = "\\\\" + QSysInfo::machineHostName() + " - MySQLServer - ";
    ASSERT_EQ(f.TrayIcon()->Hint(), hint + "Stopped");
    QMenu* menu = f.PopupMenu1();
    struct Phase {
        QAction* item = nullptr;
        std::function<int()> sent;
        bool greyed = false;
        QString during, after;
        size_t boxes = 0;
    };
    Phase phases[2];
    phases[0].item = f.StartServer1();
    phases[0].sent = [&] { return Starts(); };
    phases[1].item = f.StopServer1();
    phases[1].sent = [&] { return Stops(); };
    enum { OpenMenu, Choose, Waits, MenuDuringWait, MenuClosed, Over, Down, Done } step = OpenMenu;
    int phase = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        Phase& p = phases[phase];
        switch (step) {
        case OpenMenu:
            RightClickIcon(icon);
            step = Choose;
            break;
        case Choose:
            if (!menu->isVisible()) break;
            ClickItem(menu, p.item);
            step = Waits;
            break;
        case Waits:
            if (menu->isVisible() || !f.ServiceWaiting() || p.sent() == 0) break;
            RightClickIcon(icon);
            step = MenuDuringWait;
            break;
        case MenuDuringWait:
            if (!menu->isVisible()) break;
            p.greyed = !f.StartServer1()->isEnabled() && !f.StopServer1()->isEnabled() && !f.Exit1()->isEnabled();
            p.during = f.TrayIcon()->Hint();
            if (phase == 1) ShootDisplay("brenwick-tray-menu-during-service-stop.png");
            ClickItem(menu, f.StartServer1());
            ClickItem(menu, f.StopServer1());
            KeyOnScreen("Escape");
            step = MenuClosed;
            break;
        case MenuClosed:
            if (menu->isVisible()) break;
            // The start goes on; the stop is given up by the wait at its next look.
            if (phase == 0) Release();
            else ServiceManager().SetWaitLimit(1);
            step = Over;
            break;
        case Over:
            if (f.ServiceWaiting()) break;
            p.after = f.TrayIcon()->Hint();
            p.boxes = boxes.size();
            if (phase == 0) {
                Hold();
                phase = 1;
                step = OpenMenu;
            } else {
                Set("active", "inactive");  // systemd's stop job ends later
                step = Down;
            }
            break;
        case Down:
            if (f.TrayIcon()->Hint() == hint + "Stopped") step = Done;
            break;
        case Done:
            break;
        }
    });
    user.start(100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return step == Done; }, 90000)) << "at step " << step << " of phase " << phase;
    user.stop();
    EXPECT_TRUE(phases[0].greyed);
    EXPECT_EQ(phases[0].during, hint + "Starting");
    EXPECT_EQ(phases[0].after, hint + "Starting");  // active, not answering
    EXPECT_EQ(phases[0].boxes, 0u) << Texts();
    EXPECT_TRUE(phases[1].greyed);
    EXPECT_EQ(phases[1].during, hint + "Stopping");
    EXPECT_EQ(phases[1].after, hint + "Stopping");  // deactivating
    ASSERT_EQ(boxes.size(), 2u) << Texts();
    EXPECT_TRUE(boxes[0].Text.startsWith("Are you sure to STOP"));
    EXPECT_EQ(boxes[1].Text, "Error trying to peform the specified action.\r\n\r\nError Message: The service did not "
                             "respond to the stop request in a timely fashion");
    EXPECT_EQ(phases[1].boxes, 2u);
    EXPECT_EQ(Starts(), 1);
    EXPECT_EQ(Stops(), 1);
    EXPECT_TRUE(f.StartServer1()->isEnabled());
    EXPECT_FALSE(f.StopServer1()->isEnabled());
}

// ------------------------------------------------------------------ real server

class RealServer : public Form {
protected:
    static inline kvtest::TempDir* sdir = nullptr;
    static inline std::string cnf, err, admin, base, pidFile;
    static inline int port = 0;

    static void SetUpTestSuite() {
        sdir = new kvtest::TempDir;
        traytest::ServerFolder f;
        traytest::MakeServerFolder(*sdir, &f);
        if (HasFatalFailure()) return;
        admin = f.admin;
        base = f.base;
        port = f.port;
        err = f.err;
        cnf = sdir->File("my.cnf");
        pidFile = sdir->File("data/server.pid");
        std::ofstream(cnf) << f.options;
    }
    static void TearDownTestSuite() {
        KillServer();
        delete sdir;
        sdir = nullptr;
    }
    static void KillServer() {
        if (const pid_t pid = ReadPidFile(pidFile); IsServerProcessId(pid)) {
            kill(pid, SIGKILL);
            for (int i = 0; i < 100 && IsServerProcessId(pid); ++i) QTest::qWait(50);
        }
    }
    void SetUp() override {
        Form::SetUp();
        rp.WriteString(Options, "BaseDir", QString::fromStdString(base));
        rp.WriteInteger(Options, "Server", 1);  // mariadbd
        rp.WriteString(Options, "OptionFile", QString::fromStdString(cnf));
    }
    void TearDown() override {
        KillServer();
        Form::TearDown();
    }
    static bool Ping() {
        std::string out;
        return kvtest::Run(admin + " --no-defaults --protocol=tcp -h127.0.0.1 -P" + std::to_string(port) +
                               " -uroot --connect-timeout=2 ping", &out) == 0;
    }
    static TServerParam Param(const std::string& optionFile = cnf) {
        TServerParam p;
        p.BaseDir = base;
        p.Server = 1;
        p.OptionFile = optionFile;
        return p;
    }
    static bool Running() { return IsServerProcessRunning(Param()); }
    // A server process of ours for the option file, whether or not it is up yet.
    static bool Spawned() {
        for (const auto& e : fs::directory_iterator("/proc")) {
            // A process that ends while it is read fails the read (ESRCH): it is not ours.
            std::ifstream in(e.path() / "cmdline");
            std::string cmd;
            try {
                cmd.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } catch (const std::exception&) {
                continue;
            }
            if (cmd.find("--defaults-file=" + cnf) != std::string::npos) return true;
        }
        return false;
    }
    QString Started() const { return "\\\\" + QSysInfo::machineHostName() + " - MySQLServer - Started"; }
    // A server hung in its start: a SIGTERM from outside while its socket only queues
    // connections, before it is ready. It never answers and never ends by itself.
    static void Hang(pid_t* hung) {
        const std::string sock = sdir->File("mysqld.sock");
        // The window is short on a fast machine: the socket is watched a millisecond at a
        // time, and the start tried again when the stop came too late.
        for (int attempt = 0; attempt < 10 && !*hung; ++attempt) {
            const pid_t pid = SpawnDetached(base + "/mariadbd", {"--defaults-file=" + cnf});
            ASSERT_GT(pid, 0);
            QElapsedTimer waited;
            waited.start();
            while (!SocketAnswers(sock, 100) && !waited.hasExpired(30000)) usleep(1000);
            ASSERT_TRUE(SocketAnswers(sock, 100)) << ReadAll(err);
            kill(pid, SIGTERM);
            QTest::qWait(1500);
            if (IsServerProcessId(pid) && !SocketGreets(sock, 500)) {
                *hung = pid;
            } else {
                kill(pid, SIGKILL);
                ASSERT_TRUE(QTest::qWaitFor([&] { return !IsServerProcessId(pid); }, 10000));
            }
        }
        ASSERT_GT(*hung, 0) << "the server stopped each time: no hung server to show";
    }
    struct StopLimit {
        explicit StopLimit(int seconds) { SetServerStopLimitSeconds(seconds); }
        ~StopLimit() { SetServerStopLimitSeconds(DefaultServerStopLimitSeconds); }
    };
};

TEST_F(RealServer, StartedWithBrenwickAndStoppedOnExitWhenTicked) {
    rp.WriteBool(Options, "AutoStart", true);
    ASSERT_FALSE(Spawned());
    TForm1 f;
    // Started during creation, before the event loop runs: the child counts as running
    // while it has not written its pid file yet.
    EXPECT_TRUE(Running());
    ASSERT_TRUE(QTest::qWaitFor([] { return Ping(); }, 30000)) << ReadAll(err);
    // A look waits for no greeting: a later one of the watch of a starting server reads it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.TrayIcon()->Hint() == Started(); }, 5000))
        << f.TrayIcon()->Hint().toStdString();
    EXPECT_EQ(f.TrayIcon()->Tip(), Started().left(63));
    EXPECT_EQ(f.TrayIcon()->State(), TQwTrayIconState::tsEnabled);
    EXPECT_EQ(f.StartFace(), faceStop);
    EXPECT_FALSE(f.StartServer1()->isEnabled());
    EXPECT_TRUE(f.StopServer1()->isEnabled());

    // Cancel on the stop question: the server runs on, the button says start.
    confirmAnswer = mrCancel;
    f.cmdStartServerClick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Are you sure to STOP the MySQL Server on \\\\" +
                                 QSysInfo::machineHostName().toUpper() + "?");
    EXPECT_EQ(f.StartFace(), faceStart);
    EXPECT_TRUE(f.StartServer1()->isEnabled());
    EXPECT_TRUE(Ping());
    f.Timer1Timer();
    EXPECT_EQ(f.StartFace(), faceStop);

    bool shown = false;
    f.DialogRunner = [&](QDialog& d) {
        auto& e = static_cast<TExitDialog&>(d);
        shown = !e.StopCB()->isHidden();
        e.StopCB()->setChecked(true);
        return int(QDialog::Accepted);
    };
    f.Exit1Click();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(f.Exiting());
    EXPECT_FALSE(f.TrayIcon()->Active());
    EXPECT_EQ(boxes.size(), 1u) << Texts();  // no second question
    ASSERT_TRUE(QTest::qWaitFor([] { return !Running(); }, 30000));
    EXPECT_NE(ReadAll(err).find("Shutdown complete"), std::string::npos);

    // The stop of an Exit holds for the instances still running, but the next launch
    // starts the server as "start with Brenwick" says.
    EXPECT_EQ(rp.ReadString(Options, "StopAsked", ""), "1");
    TForm1 next;
    ASSERT_TRUE(QTest::qWaitFor([] { return Ping(); }, 30000)) << ReadAll(err) << Texts();
    EXPECT_EQ(rp.ReadString(Options, "StopAsked", ""), "0");
}

TEST_F(RealServer, ExitUntickedLeavesServerRunning) {
    TForm1 f;
    EXPECT_FALSE(Running());
    f.StartServer1Click();
    ASSERT_TRUE(QTest::qWaitFor([] { return Ping(); }, 30000)) << ReadAll(err) << Texts();
    f.DialogRunner = [](QDialog&) { return int(QDialog::Accepted); };
    f.Exit1Click();
    EXPECT_TRUE(f.Exiting());
    QTest::qWait(1500);
    EXPECT_TRUE(Running());
    EXPECT_TRUE(Ping());
    // The next launch finds it up: shown started once a look reads its greeting, long
    // before a status check would look again.
    rp.WriteInteger(Options, "Frequence", 120);
    TForm1 next;
    EXPECT_TRUE(QTest::qWaitFor([&] { return next.TrayIcon()->Hint() == Started(); }, 5000))
        << next.TrayIcon()->Hint().toStdString();
    EXPECT_EQ(next.TrayIcon()->State(), TQwTrayIconState::tsEnabled);
}

TEST_F(RealServer, RestartedAfterACrashOnlyWhenAsked) {
    rp.WriteBool(Options, "AutoStart", true);
    rp.WriteBool(Options, "AutoReStart", true);
    rp.WriteInteger(Options, "Frequence", 120);  // no status check comes in between
    {
        TForm1 f;
        ASSERT_TRUE(QTest::qWaitFor([] { return Ping(); }, 30000)) << ReadAll(err);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.StartWatch()->isActive(); }, 5000));  // seen up
        const pid_t first = ReadPidFile(pidFile);
        ASSERT_GT(first, 0);
        ASSERT_EQ(kill(first, SIGKILL), 0);
        // Its end is seen at once and a new one started.
        ASSERT_TRUE(QTest::qWaitFor([&] { const pid_t p = ReadPidFile(pidFile); return p != first && Ping(); },
                                    30000)) << ReadAll(err) << Texts();
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.TrayIcon()->Hint() == Started(); }, 3000));
        EXPECT_TRUE(boxes.empty()) << Texts();
    }
    KillServer();
    // Started by hand, killed, no restart asked for: Start is offered again, in the
    // menu as on the form.
    rp.WriteBool(Options, "AutoReStart", false);
    rp.WriteBool(Options, "AutoStart", false);
    TForm1 f;
    f.StartServer1Click();
    ASSERT_TRUE(QTest::qWaitFor([] { return Ping(); }, 30000)) << ReadAll(err) << Texts();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.StartWatch()->isActive(); }, 5000));  // seen up
    EXPECT_TRUE(f.StopServer1()->isEnabled());
    EXPECT_FALSE(f.StartServer1()->isEnabled());
    const pid_t pid = ReadPidFile(pidFile);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.StartServer1()->isEnabled(); }, 5000));
    EXPECT_FALSE(f.StopServer1()->isEnabled());
    EXPECT_EQ(f.StartFace(), faceStart);
    EXPECT_TRUE(f.cmdStartServer()->isEnabled());
    QTest::qWait(1500);
    EXPECT_FALSE(Running());
    EXPECT_TRUE(f.TrayIcon()->Hint().endsWith(" - MySQLServer - Stopped"));
    EXPECT_EQ(f.TrayIcon()->State(), TQwTrayIconState::tsDisabled);
    EXPECT_TRUE(boxes.empty()) << Texts();
}

// Stopped on request before it was up: no failure is reported, and it is not
// restarted.
TEST_F(RealServer, StopDuringStartUpIsNoFailure) {
    rp.WriteBool(Options, "AutoReStart", true);
    rp.WriteInteger(Options, "Frequence", 120);
    fs::remove(pidFile);
    TForm1 f;
    f.StartServer1Click();
    // Its arguments show once it has run its program (no events meanwhile: nothing else runs).
    for (int i = 0; i < 100 && !Spawned(); ++i) usleep(10000);
    ASSERT_TRUE(Spawned()) << Texts();
    f.StopServer1Click();
    EXPECT_FALSE(fs::exists(pidFile));  // it was still starting
    ASSERT_TRUE(QTest::qWaitFor([] { return !Spawned(); }, 30000)) << ReadAll(err) << f.StartWatch()->isActive();
    QTest::qWait(1000);
    EXPECT_FALSE(Spawned());
    EXPECT_FALSE(f.CheckServer(false));
    ASSERT_EQ(boxes.size(), 1u) << Texts();  // the stop question only
    EXPECT_TRUE(boxes[0].Text.startsWith("Are you sure to STOP"));
    EXPECT_FALSE(f.StartWatch()->isActive());
    EXPECT_EQ(f.StartFace(), faceStart);
    EXPECT_TRUE(f.StartServer1()->isEnabled());
}

// Stop pressed 50, 100 and 500 ms after Start, three times each: MariaDB loses a
// SIGTERM that comes before it is ready (even once its pid file is written) and hangs,
// so the stop goes out only once it answers. Every try ends with its process gone
// (shut down, not killed) and the form saying "Stopped", never before the process has
// ended, and never "Started" for a server that has not answered.
TEST_F(RealServer, StopSoonAfterStartAlwaysEndsStopped) {
    rp.WriteInteger(Options, "Frequence", 120);
    TForm1 f;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    auto shutdowns = [] {
        const std::string log = ReadAll(err);
        int n = 0;
        for (size_t at = log.find(": Shutdown complete"); at != std::string::npos; at = log.find(": Shutdown complete", at + 1))
            ++n;
        return n;
    };
    const QString hint = "\\\\" + QSysInfo::machineHostName() + " - MySQLServer - ";
    for (const int delay : {50, 100, 500}) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE("stop " + std::to_string(delay) + " ms after start, try " + std::to_string(attempt + 1));
            const int before = shutdowns();
            boxes.clear();
            ASSERT_EQ(f.StartFace(), faceStart);
            QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
            ASSERT_EQ(f.StartFace(), faceStop) << Texts();
            EXPECT_EQ(f.TrayIcon()->Hint(), hint + "Starting");
            EXPECT_EQ(f.TrayIcon()->State(), TQwTrayIconState::tsDisabled);
            bool startedUnanswered = false, stoppedEarly = false;
            QElapsedTimer since;
            since.start();
            while (since.elapsed() < delay) {
                QTest::qWait(5);
                if (f.Shown() == TServerShown::Started && !Ping()) startedUnanswered = true;
            }
            QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
            ASSERT_EQ(boxes.size(), 1u) << Texts();  // the stop question
            // Under the not-stopping limit: a lost stop would show as a timeout here.
            const bool gone = QTest::qWaitFor([&] {
                const bool alive = Spawned();
                if (alive && f.Shown() == TServerShown::Stopped) stoppedEarly = true;
                return !alive && f.Shown() == TServerShown::Stopped;
            }, (DefaultServerStopLimitSeconds - 5) * 1000);
            ASSERT_TRUE(gone) << "left " << (Spawned() ? "running" : "ended") << ", shown "
                              << f.TrayIcon()->Hint().toStdString() << "\n" << Texts();
            EXPECT_FALSE(stoppedEarly);
            EXPECT_FALSE(startedUnanswered);
            EXPECT_EQ(f.TrayIcon()->Hint(), hint + "Stopped");
            EXPECT_EQ(f.StartFace(), faceStart);
            EXPECT_TRUE(f.StartServer1()->isEnabled());
            EXPECT_FALSE(f.StopServer1()->isEnabled());
            EXPECT_EQ(boxes.size(), 1u) << Texts();
            // Shut down by its stop, not killed.
            EXPECT_EQ(shutdowns() - before, 1);
            EXPECT_FALSE(fs::exists(pidFile));
        }
    }
}

// Exit with the stop ticked right after Start: the program waits for the server to
// answer, stops it and ends only once it has gone.
TEST_F(RealServer, ExitWithStopRightAfterStartLeavesNoServer) {
    for (const int delay : {0, 100, 500}) {
        SCOPED_TRACE("exit " + std::to_string(delay) + " ms after start");
        boxes.clear();
        TForm1 f;
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
        ASSERT_EQ(f.StartFace(), faceStop) << Texts();
        QTest::qWait(delay);
        bool ticked = false;
        f.DialogRunner = [&](QDialog& d) {
            auto& e = static_cast<TExitDialog&>(d);
            d.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
            QTest::mouseClick(e.StopCB(), Qt::LeftButton);
            ticked = e.StopCB()->isChecked();
            QTest::mouseClick(e.OkButton(), Qt::LeftButton);
            return d.result();
        };
        QElapsedTimer exitTook;
        exitTook.start();
        f.Exit1()->trigger();
        EXPECT_TRUE(ticked);
        EXPECT_TRUE(f.Exiting());
        EXPECT_FALSE(Spawned()) << "Exit took " << exitTook.elapsed() << " ms\n" << Texts();
        EXPECT_TRUE(boxes.empty()) << Texts();
        EXPECT_EQ(rp.ReadString(Options, "StopAsked", ""), "1");
        QTest::qWait(500);
        EXPECT_FALSE(Spawned());
        EXPECT_FALSE(Ping());
    }
}

// A server hung in its start (a SIGTERM from outside before it was ready) never
// answers: the user's stop is not sent into that state, a second Stop says so, and past
// the limit the tray says it is not stopping and offers to end it by force, again on
// the next Stop; OK ends it.
TEST_F(RealServer, ServerThatDoesNotStopIsReportedAndEndedByForceOnRequest) {
    rp.WriteInteger(Options, "Frequence", 120);
    pid_t hung = 0;
    ASSERT_NO_FATAL_FAILURE(Hang(&hung));
    const StopLimit limit(4);
    const QString hint = "\\\\" + QSysInfo::machineHostName() + " - MySQLServer - ";
    {
        TForm1 f;
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        EXPECT_EQ(f.TrayIcon()->Hint(), hint + "Starting");
        EXPECT_EQ(f.StartFace(), faceStop);
        QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
        ASSERT_EQ(boxes.size(), 1u) << Texts();
        EXPECT_EQ(f.TrayIcon()->Hint(), hint + "Stopping");
        EXPECT_FALSE(f.StartServer1()->isEnabled());
        QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
        ASSERT_EQ(boxes.size(), 2u) << Texts();
        EXPECT_EQ(boxes[1].Kind, TMsgboxKind::Message);
        EXPECT_EQ(boxes[1].Text.toStdString(),
                  "The MySQL Server (process " + std::to_string(hung) +
                      ") is already stopping: it has not answered on its socket or port yet, and the stop goes out "
                      "once it does. If it has not ended 4 seconds after the stop, you are offered to end it by force.");
        confirmAnswer = mrCancel;
        ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.size() == 3; }, 10000)) << Texts();
        EXPECT_EQ(boxes[2].Kind, TMsgboxKind::Confirm);
        EXPECT_TRUE(boxes[2].Text.startsWith("The MySQL Server (process " + QString::number(hung) +
                                             ") is still starting: it has not answered on its socket or port 4 "
                                             "seconds after the stop was asked"))
            << boxes[2].Text.toStdString();
        EXPECT_TRUE(boxes[2].Text.contains("End it by force (SIGKILL)?"));
        EXPECT_EQ(f.TrayIcon()->Hint(), hint + "Not stopping");
        QTest::qWait(2500);
        EXPECT_EQ(boxes.size(), 3u) << Texts();  // asked once
        EXPECT_TRUE(IsServerProcessId(hung));

        confirmAnswer = mrOk;
        QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
        ASSERT_EQ(boxes.size(), 4u) << Texts();
        EXPECT_EQ(boxes[3].Text, boxes[2].Text);
        EXPECT_FALSE(IsServerProcessId(hung));
        EXPECT_EQ(f.TrayIcon()->Hint(), hint + "Stopped");
        EXPECT_EQ(f.StartFace(), faceStart);
    }
}

// Exit with the stop ticked while the server never answers: Brenwick waits within the
// limit, then says it is still starting and asks; Cancel leaves it running, and the
// settings keep no stop that was never sent.
TEST_F(RealServer, ExitWithAServerThatNeverAnswersAsksAndLeavesItRunning) {
    pid_t hung = 0;
    ASSERT_NO_FATAL_FAILURE(Hang(&hung));
    const StopLimit limit(3);
    confirmAnswer = mrCancel;
    TForm1 f;
    f.DialogRunner = [](QDialog& d) {
        auto& e = static_cast<TExitDialog&>(d);
        d.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(e.StopCB(), Qt::LeftButton);
        QTest::mouseClick(e.OkButton(), Qt::LeftButton);
        return d.result();
    };
    QElapsedTimer took;
    took.start();
    f.Exit1()->trigger();
    EXPECT_GE(took.elapsed(), 3000);
    EXPECT_TRUE(f.Exiting());
    ASSERT_EQ(boxes.size(), 1u) << Texts();
    EXPECT_TRUE(boxes[0].Text.startsWith("The MySQL Server (process " + QString::number(hung) + ") is still starting"))
        << Texts();
    EXPECT_TRUE(boxes[0].Text.endsWith("Cancel leaves it running.")) << Texts();
    EXPECT_TRUE(IsServerProcessId(hung));
    EXPECT_EQ(rp.ReadString(Options, "StopAsked", ""), "0");
    kill(hung, SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !IsServerProcessId(hung); }, 10000));
}

// The tray menu opens while Exit waits for a server that has not answered: on a display
// of its own with a window manager and a tray (the child below).
TEST_F(RealServer, TrayMenuOpensWhileExitWaitsOnADisplay) { RunOnATrayDisplay("RealServer.DISABLED_*OnTheTray"); }

// Exit with the stop ticked, chosen from the tray menu, on a server hung in its start:
// while Brenwick waits for it the exit dialog is gone and the tray menu opens again (Exit
// greyed); past the limit the end by force is offered, and OK ends it.
TEST_F(RealServer, DISABLED_MenuDuringExitWaitOnTheTray) {
    ASSERT_NO_FATAL_FAILURE(ExpectOnATray());
    pid_t hung = 0;
    ASSERT_NO_FATAL_FAILURE(Hang(&hung));
    const StopLimit limit(10);
    TForm1 f;
    QSystemTrayIcon* icon = f.TrayIcon()->SystemIcon();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !icon->geometry().isEmpty(); }, 10000));
    const QString hint = "\\\\" + QSysInfo::machineHostName() + " - MySQLServer - ";
    EXPECT_EQ(f.TrayIcon()->Hint(), hint + "Starting");
    QMenu* menu = f.PopupMenu1();
    const auto exitDialog = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<TExitDialog*>(w); d && d->isVisible()) return d;
        return static_cast<TExitDialog*>(nullptr);
    };

    enum { OpenMenu, ChooseExit, TickAndOk, DialogGone, MenuOpen, Closed } step = OpenMenu;
    bool menuOpened = false, exitGreyed = false, stillThere = false;
    QString shownThen;
    size_t boxesThen = 99;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        switch (step) {
        case OpenMenu:
            RightClickIcon(icon);
            step = ChooseExit;
            break;
        case ChooseExit:
            if (!menu->isVisible()) break;
            ClickItem(menu, f.Exit1());
            step = TickAndOk;
            break;
        case TickAndOk:
            if (TExitDialog* d = exitDialog(); d && QTest::qWaitForWindowExposed(d)) {
                QTest::mouseClick(d->StopCB(), Qt::LeftButton);
                QTest::mouseClick(d->OkButton(), Qt::LeftButton);
                step = DialogGone;
            }
            break;
        case DialogGone:
            if (exitDialog() || f.Shown() != TServerShown::Stopping) break;
            RightClickIcon(icon);
            step = MenuOpen;
            break;
        case MenuOpen:
            if (!menu->isVisible()) break;
            menuOpened = true;
            exitGreyed = !f.Exit1()->isEnabled();
            stillThere = IsServerProcessId(hung);
            shownThen = f.TrayIcon()->Hint();
            boxesThen = boxes.size();
            ShootDisplay("brenwick-tray-menu-during-exit-wait.png");
            QTest::keyClick(menu, Qt::Key_Escape);
            step = Closed;
            break;
        case Closed:
            break;
        }
    });
    user.start(100);
    // Ends once Exit has: the icon goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.TrayIcon()->Active(); }, 60000)) << "at step " << step;
    user.stop();
    EXPECT_TRUE(menuOpened);
    EXPECT_TRUE(exitGreyed);
    EXPECT_TRUE(stillThere);
    EXPECT_EQ(shownThen, hint + "Stopping");
    EXPECT_EQ(boxesThen, 0u) << Texts();  // the wait was still on
    EXPECT_TRUE(f.Exiting());
    ASSERT_EQ(boxes.size(), 1u) << Texts();
    EXPECT_TRUE(boxes[0].Text.startsWith("The MySQL Server (process " + QString::number(hung) + ") is still starting"))
        << Texts();
    EXPECT_FALSE(IsServerProcessId(hung));
}

// Child mode of StopGoesByPidWithoutPidfdAndARefusedStopIsSaid: the process may not
// open a pidfd (as on a kernel before 5.3), and later may not send SIGTERM.
void RefuseSyscalls(bool sigterm) {
    std::vector<sock_filter> code{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    if (!sigterm) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    } else {
        // kill(pid, SIGTERM) and pidfd_send_signal(fd, SIGTERM, ...): the signal is the second argument.
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kill, 1, 0));
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_send_signal, 0, 3));
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIGTERM, 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
    ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &prog), 0) << strerror(errno);
}

TEST_F(RealServer, DISABLED_WithoutPidfdInChild) {
    ASSERT_NE(std::getenv("BRENWICK_SYSCALLS_CHILD"), nullptr) << "runs in the child of StopGoesByPidWithoutPidfd...";
    ASSERT_NO_FATAL_FAILURE(RefuseSyscalls(false));
    ASSERT_LT(syscall(SYS_pidfd_open, getpid(), 0), 0);
    rp.WriteInteger(Options, "Frequence", 120);
    TForm1 f;
    f.StartServer1Click();
    ASSERT_TRUE(QTest::qWaitFor([] { return Ping(); }, 30000)) << ReadAll(err) << Texts();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Shown() == TServerShown::Started; }, 5000));
    f.StopServer1Click();
    // Its end is seen by the watch of a stopping server (no pidfd to tell it at once).
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Spawned() && f.Shown() == TServerShown::Stopped; }, 25000))
        << f.TrayIcon()->Hint().toStdString() << "\n" << Texts();
    EXPECT_NE(ReadAll(err).find("Shutdown complete"), std::string::npos);
    ASSERT_EQ(boxes.size(), 1u) << Texts();  // the stop question

    // The system refuses the stop: said, and nothing held or shown stopping.
    ASSERT_NO_FATAL_FAILURE(RefuseSyscalls(true));
    f.StartServer1Click();
    ASSERT_TRUE(QTest::qWaitFor([] { return Ping(); }, 30000)) << ReadAll(err) << Texts();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Shown() == TServerShown::Started; }, 5000));
    const pid_t pid = ReadPidFile(pidFile);
    f.StopServer1Click();
    ASSERT_EQ(boxes.size(), 3u) << Texts();
    EXPECT_EQ(boxes[2].Text.toStdString(),
              "The MySQL Server (process " + std::to_string(pid) + ") could not be asked to stop: Operation not permitted.");
    EXPECT_EQ(rp.ReadString(Options, "StopAsked", ""), "0");
    f.Timer1Timer();
    EXPECT_EQ(f.Shown(), TServerShown::Started);
    EXPECT_TRUE(Ping());
}

// Without a pidfd (a kernel before 5.3) the user's stop goes to the server by its pid
// once it is checked to be this option file's server; a stop the system refuses (another
// user's server) is said, not shown as under way. In a child process whose system calls
// are refused as such a system would.
TEST_F(RealServer, StopGoesByPidWithoutPidfdAndARefusedStopIsSaid) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BRENWICK_SYSCALLS_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=RealServer.DISABLED_WithoutPidfdInChild", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(180000));
    const std::string out = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// The port is taken: each failed start is shown with the server's own reason (what
// it wrote in this start only), and automatic restart gives up after three.
TEST_F(RealServer, FailedStartIsShownWithTheReasonAndRestartsStop) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // past connections' TIME_WAIT
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 1), 0);
    std::ofstream(err, std::ios::app) << "2026-01-01  0 [ERROR] Line of an earlier run\n";
    rp.WriteBool(Options, "AutoStart", true);
    rp.WriteBool(Options, "AutoReStart", true);
    rp.WriteInteger(Options, "Frequence", 1);
    {
        TForm1 f;
        EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.size() >= 3; }, 90000)) << Texts();
        QTest::qWait(3000);  // three more checks: no fourth start
        EXPECT_FALSE(Spawned());
        ASSERT_EQ(boxes.size(), 3u) << Texts();
        for (const auto& b : boxes) {
            EXPECT_TRUE(b.Text.startsWith("The MySQL Server ended while starting (exit code 1).")) << b.Text.toStdString();
            EXPECT_TRUE(b.Text.contains("Address already in use")) << b.Text.toStdString();
            EXPECT_TRUE(b.Text.contains(QString::fromStdString(err))) << b.Text.toStdString();
            EXPECT_FALSE(b.Text.contains("earlier run")) << b.Text.toStdString();
        }
        EXPECT_TRUE(boxes[2].Text.endsWith("The server failed to start 3 times in a row: it is not restarted again "
                                           "until it is started by hand."));
        EXPECT_EQ(f.StartFace(), faceStart);
        EXPECT_TRUE(f.StartServer1()->isEnabled());
    }
    close(s);
}

// The pid file names a live server that this option file did not start (here: two
// option files sharing one pid file): shown as stopped, and Stop leaves it alone.
TEST_F(RealServer, ServerOfAnotherOptionFileIsNotStopped) {
    const pid_t other = SpawnDetached(base + "/mariadbd", {"--defaults-file=" + cnf});
    ASSERT_GT(other, 0);
    ASSERT_TRUE(QTest::qWaitFor([] { return Ping(); }, 30000)) << ReadAll(err);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadPidFile(pidFile) == other; }, 10000));
    const std::string mine = sdir->File("mine.cnf");
    std::ofstream(mine) << "[mysqld]\ndatadir=" << sdir->File("minedata") << "\npid-file=" << pidFile << "\n";
    rp.WriteString(Options, "OptionFile", QString::fromStdString(mine));
    TForm1 f;
    EXPECT_TRUE(f.TrayIcon()->Hint().endsWith(" - MySQLServer - Stopped"));
    EXPECT_FALSE(f.StopServer1()->isEnabled());
    EXPECT_TRUE(f.StartServer1()->isEnabled());
    f.StopServer1Click();  // as a menu shown before would
    ASSERT_EQ(boxes.size(), 1u) << Texts();
    EXPECT_EQ(boxes[0].Text.toStdString(), "The pid file " + pidFile + " names process " + std::to_string(other) +
                                               ", a server not started with " + mine + ". It is not stopped.");
    QTest::qWait(500);
    EXPECT_TRUE(Ping());
    EXPECT_TRUE(IsServerProcessId(other));
}

// Child mode: another Brenwick on the same settings, until it is killed. It prints the
// boxes it shows.
TEST(BrenwickInstance, DISABLED_Run) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("BRENWICK_OTHER_INSTANCE")) << "only run as a child";
    SetMsgboxResponder([](const TMsgboxRequest& r) {
        std::printf("BOX: %s\n", r.Text.toUtf8().constData());
        std::fflush(stdout);
        return mrOk;
    });
    TForm1 f;
    QEventLoop().exec();
}

// Stop with automatic restart on, the server started by another instance that watches
// its end: it stays down over three status checks of both instances, until Start.
TEST_F(RealServer, UsersStopHoldsOverChecksAndInAnotherInstance) {
    rp.WriteBool(Options, "AutoStart", true);
    rp.WriteBool(Options, "AutoReStart", true);
    rp.WriteInteger(Options, "Frequence", 1);
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BRENWICK_OTHER_INSTANCE", "1");
    env.insert("KELVANE_REGISTRY_DIR", TRegistry::RegistryDir());
    other.setProcessEnvironment(env);
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=BrenwickInstance.DISABLED_Run", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(other.waitForStarted());
    auto otherSaid = [&] { return QString::fromUtf8(other.readAll()).toStdString(); };
    ASSERT_TRUE(QTest::qWaitFor([] { return Ping(); }, 30000)) << ReadAll(err) << otherSaid();
    {
        TForm1 f;
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        ASSERT_EQ(f.StartFace(), faceStop);
        QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
        ASSERT_EQ(boxes.size(), 1u) << Texts();  // the stop question
        EXPECT_EQ(rp.ReadString(Options, "StopAsked", ""), "1");
        ASSERT_TRUE(QTest::qWaitFor([] { return !Spawned(); }, 30000));
        int checks = 0;
        QObject::connect(f.Timer1(), &QTimer::timeout, &f, [&] { ++checks; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return checks >= 3; }, 15000));
        QTest::qWait(200);
        EXPECT_FALSE(Spawned());
        EXPECT_FALSE(Ping());
        EXPECT_EQ(f.StartFace(), faceStart);
        EXPECT_TRUE(f.TrayIcon()->Hint().endsWith(" - MySQLServer - Stopped"));
        EXPECT_EQ(boxes.size(), 1u) << Texts();
        const std::string said = otherSaid();
        EXPECT_EQ(said.find("BOX:"), std::string::npos) << said;

        // Start by hand: the stop is over.
        QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
        EXPECT_EQ(rp.ReadString(Options, "StopAsked", ""), "0");
        ASSERT_TRUE(QTest::qWaitFor([] { return Ping(); }, 30000)) << ReadAll(err) << Texts();
    }
    other.kill();
    other.waitForFinished();
}

// The stop holds for a new launch without "start with Brenwick" (restart on): a server
// started outside Brenwick ends it, and a crash of that one is restarted. A launch with
// "start with Brenwick" after a held Stop starts the server: that setting is the user's
// word for the new session.
TEST_F(RealServer, UsersStopHoldsAtTheNextLaunchUnlessItStartsTheServer) {
    rp.WriteBool(Options, "AutoReStart", true);
    rp.WriteInteger(Options, "Frequence", 120);
    auto startThenStop = [&](TForm1& f) {
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        if (f.StartFace() == faceStart) QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([] { return Ping(); }, 30000)) << ReadAll(err) << Texts();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.StartWatch()->isActive(); }, 5000));  // seen up
        ASSERT_EQ(f.StartFace(), faceStop);
        QTest::mouseClick(f.cmdStartServer(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([] { return !Spawned(); }, 30000));
        EXPECT_EQ(rp.ReadString(Options, "StopAsked", ""), "1");
    };
    {
        TForm1 f;
        startThenStop(f);
    }
    {
        TForm1 f;
        QTest::qWait(500);
        f.Timer1Timer();
        EXPECT_FALSE(Spawned());
        EXPECT_EQ(f.StartFace(), faceStart);

        const pid_t outside = SpawnDetached(base + "/mariadbd", {"--defaults-file=" + cnf});
        ASSERT_GT(outside, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Ping() && ReadPidFile(pidFile) == outside; }, 30000)) << ReadAll(err);
        f.Timer1Timer();
        EXPECT_EQ(rp.ReadString(Options, "StopAsked", ""), "0");
        EXPECT_EQ(f.StartFace(), faceStop);
        ASSERT_EQ(kill(outside, SIGKILL), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !IsServerProcessId(outside); }, 10000));
        f.Timer1Timer();
        ASSERT_TRUE(QTest::qWaitFor([] { return Ping(); }, 30000)) << ReadAll(err) << Texts();
        startThenStop(f);
    }
    EXPECT_EQ(boxes.size(), 2u) << Texts();  // the stop questions only
    rp.WriteBool(Options, "AutoStart", true);
    TForm1 f;
    ASSERT_TRUE(QTest::qWaitFor([] { return Ping(); }, 30000)) << ReadAll(err) << Texts();
    EXPECT_EQ(rp.ReadString(Options, "StopAsked", ""), "0");
    EXPECT_EQ(boxes.size(), 2u) << Texts();
}

}  // namespace
