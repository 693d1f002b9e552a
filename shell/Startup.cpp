#include "shell/Startup.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/MySQLServer.h"
#include "client/MySQLLibrary.h"
#include "widgets/MessageBoxPrompter.h"
#include "widgets/StatementWaitBox.h"
#include "platform/UserPrompts.h"
#include "export/gui/ExportProcessForm.h"
#include "import/gui/ImportProgressForm.h"
#include "model/ProgramSettings.h"
#include "model/MySQLDump.h"
#include "model/TaskSchedulerAccess.h"
#include "shell/CommandLine.h"
#include "shell/MainWindow.h"
#include "shell/SplashScreen.h"
#include "shell/TableImportWizard.h"
#include "windows/TableExport.h"

namespace {

// An exception that reaches the event loop is shown and the loop goes on.
class TKelvaneApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            ShowMessageBox(QString::fromUtf8(e.what()));
        } catch (...) {
            ShowMessageBox(QStringLiteral("Unknown error"));
        }
        return false;
    }
};

// Settings are loaded after the client library and saved before it is released, on
// every way out of RunKelvane.
class TProgramLife {
public:
    TProgramLife() { InitializeSettings(); }
    ~TProgramLife() {
        FinalizeSettings();
        FreeMySQLLibrary();
    }
    TProgramLife(const TProgramLife&) = delete;
    TProgramLife& operator=(const TProgramLife&) = delete;
};

bool HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

}  // namespace

std::function<int(const QStringList&)>& CommandLineMode() {
    static std::function<int(const QStringList&)> mode = RunCommandLine;
    return mode;
}

void InstallDialogHooks() {
    TMySQLServerUi& ui = MySQLServerUi();
    ui.ErrorBox = [](const QString& text) { ShowMessageBox(text); };
    ui.InputBox = [](const QString& caption, const QString& prompt, const QString& value) {
        QString text = value;
        return InputTextBox(caption, prompt, text) == TsDialogs::mrOK ? text : value;
    };
    // A row's statement that waits for the server leaves the windows painted; its box
    // stands on the window the command names.
    ui.WaitForStatement = WaitForStatementWithBox;
    TMySQLDumpUi& dump = MySQLDumpUi();
    dump.ShowServerMessage = [](const std::string& text, int codePage) { ShowServerMessage(text, codePage); };
    dump.ConfirmBox = [](const QString& text) { return ConfirmBox(text); };
    TaskSchedulerMessage = [](const QString& text) { ShowMessageBox(text); };
    InstallTableImportWizard();
    // Imports show their progress and, at the end, what came of the rows.
    InstallImportProgressForm();
}

int RunKelvane(int argc, char** argv) {
    // A file-size limit (ulimit -f) would end the process at the write past it; ignored,
    // the write fails with EFBIG ("File too large") and is reported like any other.
    std::signal(SIGXFSZ, SIG_IGN);
    // Qt removes its own options from argv: the program's arguments are taken first.
    // Any argument, even an empty one, means command-line mode.
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const bool commandLine = argc > 1;
    if (commandLine && !HasDisplay() && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    int code = 1;
    try {
        TProgramLife life;
        TKelvaneApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Kelvane"));
        // Exports of the windows and of the command line run through the export monitor.
        InstallExportGui();
        InstallTableExport();
        if (commandLine) {
            // A job answers its questions on stderr with their defaults. The windows that
            // some jobs open on a display (/rv, /dump /showprog) show their boxes.
            if (HasDisplay())
                InstallMessageBoxPrompter();
            else
                SetUserPrompter(std::make_shared<TStderrPrompter>());
            InstallDialogHooks();
            // Nobody sees a form drawn off screen: an import without a display draws none
            // (refused rows are still told, on standard error).
            if (!HasDisplay()) SetImportProgressInterface(nullptr);
            return CommandLineMode()(args);
        }

        InstallMessageBoxPrompter();
        InstallDialogHooks();
        ShowSplash();
        TfrmInterface main;
        main.show();
        code = app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Kelvane: %s\n", e.what());
        code = 1;
    }
    return code;
}
