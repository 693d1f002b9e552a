// Run at log-on: the XDG autostart entry under the user's and the system's
// configuration folders, written, removed and read back, and launched by GLib.
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/TestServer.h"
#include "tray/AutoRunner.h"

namespace fs = std::filesystem;
using namespace brenwick;

namespace {

// Each test gets its own configuration folders: the user's from TempXdg, and a system one from
// TempDir put first in XDG_CONFIG_DIRS ahead of /etc/xdg, so every entry read or written stays
// inside temporary folders.
struct AutoRun : ::testing::Test {
    kvtest::TempXdg xdg;
    kvtest::TempDir sys;
    std::string oldDirs;
    bool hadDirs = false;
    AutoRun() {
        // The old value is kept with a flag because an unset variable and an empty one differ; the
        // destructor restores whichever it was.
        if (const char* d = std::getenv("XDG_CONFIG_DIRS")) { hadDirs = true; oldDirs = d; }
        setenv("XDG_CONFIG_DIRS", (sys.Path() + ":/etc/xdg").c_str(), 1);
    }
    ~AutoRun() override {
        if (hadDirs) setenv("XDG_CONFIG_DIRS", oldDirs.c_str(), 1);
        else unsetenv("XDG_CONFIG_DIRS");
    }
    // Both paths match the name "Application" that every test gives TAutoRunner.
    std::string UserEntry() const { return xdg.ConfigHome() + "/autostart/Application.desktop"; }
    std::string SystemEntry() const { return sys.Path() + "/autostart/Application.desktop"; }
    // Creates the autostart folder first, as the temporary roots start empty.
    static void Put(const std::string& file, const std::string& text) {
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file) << text;
    }
};

// An entry already under the system folder makes a new runner report on at LocalMachine; a
// location change then moves the entry, and with auto-run off a location change only removes.
TEST_F(AutoRun, TurningOnWritesUnderChosenRootAndClearsTheOther) {
    Put(SystemEntry(), "[Desktop Entry]\nType=Application\nExec=/old/brenwick\n");
    TAutoRunner ar("Application", nullptr);
    EXPECT_TRUE(ar.AutoRun());  // found under the system folder
    EXPECT_EQ(ar.Location(), TLocation::LocalMachine);

    ar.SetLocation(TLocation::CurrentUser);  // moves the entry
    EXPECT_TRUE(fs::exists(UserEntry()));
    EXPECT_FALSE(fs::exists(SystemEntry()));
    // The written Exec holds the program path in double quotes.
    EXPECT_EQ(TAutoRunner::ReadEntryExec(QString::fromStdString(UserEntry())),
              "\"" + QString::fromStdString(ar.ProgramPath().toStdString()) + "\"");

    ar.SetAutoRun(false);
    EXPECT_FALSE(fs::exists(UserEntry()));
    EXPECT_FALSE(fs::exists(SystemEntry()));

    // A stray user entry is removed by the location change without a system entry being written;
    // only turning auto-run on writes one, under the chosen root alone.
    Put(UserEntry(), "[Desktop Entry]\nExec=/other\n");
    ar.SetLocation(TLocation::LocalMachine);  // AutoRun off: only removes
    EXPECT_FALSE(fs::exists(UserEntry()));
    ar.SetAutoRun(true);
    EXPECT_TRUE(fs::exists(SystemEntry()));
    EXPECT_FALSE(fs::exists(UserEntry()));
}

// The program of an entry, as the old entry name is removed only when it runs Brenwick.
TEST_F(AutoRun, ExecProgramOfAnEntry) {
    // The second path holds a blank, double quotes, a dollar, a backslash and a percent sign;
    // written by DesktopEntryText and read back, ExecProgram must give it unchanged.
    for (const QString& path : {QStringLiteral("/usr/bin/brenwick"), QStringLiteral("/opt/my \"odd\" $dir\\100%/brenwick")}) {
        Put(UserEntry(), TAutoRunner::DesktopEntryText("B", path).toStdString());
        EXPECT_EQ(TAutoRunner::ExecProgram(TAutoRunner::ReadEntryExec(QString::fromStdString(UserEntry()))), path);
    }
    // An unquoted Exec yields only its first word, without the arguments.
    EXPECT_EQ(TAutoRunner::ExecProgram("/usr/bin/true --x"), "/usr/bin/true");
    Put(UserEntry(), "[Desktop Entry]\nExec=/usr/bin/true\n");
    // An entry running /usr/bin/true is left alone; the system entry quoting
    // /usr/local/bin/brenwick is removed although its folder differs from the path given, so here
    // a matching program name is enough.
    TAutoRunner::RemoveEntriesOf("Application", "/usr/bin/brenwick", "brenwick");
    EXPECT_TRUE(fs::exists(UserEntry()));
    Put(SystemEntry(), "[Desktop Entry]\nExec=\"/usr/local/bin/brenwick\"\n");
    TAutoRunner::RemoveEntriesOf("Application", "/usr/bin/brenwick", "brenwick");
    EXPECT_TRUE(fs::exists(UserEntry()));
    EXPECT_FALSE(fs::exists(SystemEntry()));
}

// Each case starts with no entries, writes those given and builds a fresh runner, which reads them
// in its constructor.
TEST_F(AutoRun, StateIsReadBackOnlyWhileLoading) {
    struct Case { const char* user; const char* system; bool on; TLocation at; };
    // Both present gives the user entry; an empty Exec makes the user entry not count, so the
    // system one is found; Hidden=true reads as off.
    const Case cases[] = {
        {nullptr, nullptr, false, TLocation::CurrentUser},
        {"[Desktop Entry]\nExec=/a\n", "[Desktop Entry]\nExec=/b\n", true, TLocation::CurrentUser},
        {"[Desktop Entry]\nExec=\n", "[Desktop Entry]\nExec=/b\n", true, TLocation::LocalMachine},
        {"[Desktop Entry]\nExec=/a\nHidden=true\n", nullptr, false, TLocation::CurrentUser},
    };
    for (const Case& c : cases) {
        fs::remove(UserEntry());
        fs::remove(SystemEntry());
        if (c.user) Put(UserEntry(), c.user);
        if (c.system) Put(SystemEntry(), c.system);
        TAutoRunner ar("Application", nullptr);
        EXPECT_EQ(ar.AutoRun(), c.on) << (c.user ? c.user : "-");
        if (c.on) EXPECT_EQ(ar.Location(), c.at) << (c.user ? c.user : "-");
    }
    // Built after the last case, whose user entry has Hidden=true, so the check below shows
    // whether loading deleted an entry it reads as off.
    TAutoRunner ar("Application", nullptr);
    ar.SetAppName("Other");  // after loading: ignored
    EXPECT_EQ(ar.AppName(), "Application");
    // Loading neither writes nor removes anything.
    EXPECT_TRUE(fs::exists(UserEntry()));
}

// RunServices is refused under CurrentUser and falls back to Run, is kept only under LocalMachine,
// and a move back to the user resets it to Run.
TEST_F(AutoRun, UserEntriesAreAlwaysRunEntries) {
    TAutoRunner ar("Application", nullptr);
    ar.SetAutoRunAs(TAutoRun::RunServices);
    EXPECT_EQ(ar.AutoRunAs(), TAutoRun::Run);
    ar.SetLocation(TLocation::LocalMachine);
    ar.SetAutoRunAs(TAutoRun::RunServices);
    EXPECT_EQ(ar.AutoRunAs(), TAutoRun::RunServices);
    // KeyPath ends in a backslash and the kind's name.
    EXPECT_TRUE(ar.KeyPath().endsWith("\\RunServices"));
    ar.SetLocation(TLocation::CurrentUser);
    EXPECT_EQ(ar.AutoRunAs(), TAutoRun::Run);
}

// A line break in the program path would start a further key in the entry, so turning on writes no
// file; names that climb out with ".." or begin with a dot give an empty entry path.
TEST_F(AutoRun, UnsafeNamesAndPathsWriteNothing) {
    TAutoRunner ar("Application", nullptr);
    ar.SetProgramPath("/opt/evil\nX-Injected=1/brenwick");
    ar.SetAutoRun(true);
    EXPECT_FALSE(fs::exists(UserEntry()));
    EXPECT_TRUE(TAutoRunner::EntryFile(TLocation::CurrentUser, "../escape").isEmpty());
    EXPECT_TRUE(TAutoRunner::EntryFile(TLocation::CurrentUser, ".hidden").isEmpty());
}

// gio launch runs the entry as a desktop session would, and the script writes its own $0 to a
// marker, so matching it shows the Exec quoting kept the folder's special characters.
TEST_F(AutoRun, EntryLaunchesTheProgramThroughGLib) {
    // scripts/deps.sh installs gio (libglib2.0-bin).
    std::string gio;
    // A missing gio fails the test rather than skipping it.
    ASSERT_EQ(kvtest::Run("command -v gio", &gio), 0) << "gio (libglib2.0-bin) is not installed";
    // Blanks, quotes, backquote, dollar and backslash in the folder name.
    kvtest::TempDir t;
    const std::string folder = t.Path() + "/My Server \"$HOME\" `x` a\\b";
    fs::create_directories(folder);
    const std::string prog = folder + "/brenwick";
    const std::string marker = t.File("ran");
    std::ofstream(prog) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << marker << "'\n";
    // Without execute permission the launch would fail.
    fs::permissions(prog, fs::perms::owner_all);

    TAutoRunner ar("Application", nullptr);
    ar.SetProgramPath(QString::fromStdString(prog));
    ar.SetAutoRun(true);
    ASSERT_TRUE(fs::exists(UserEntry()));
    std::string out;
    ASSERT_EQ(kvtest::Run("gio launch '" + UserEntry() + "'", &out), 0) << out;
    // gio may return before the program has run, so the marker is polled for up to five seconds
    // until it is non-empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }, 5000));
    std::ifstream in(marker);
    std::string ran((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(ran, prog);
}

}  // namespace
