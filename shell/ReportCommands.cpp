/*
 * Connects the main window's report commands to the report designer and viewer, and handles the
 * designer's events. Most commands pass through ReportToOpen, which checks for an open database
 * and a focused report. They then copy the current database's connection into ThisDB, and into the
 * viewer's own ThisDB where there is one, run the designer or viewer, and close ThisDB again on
 * both the normal and the exception path. MakeDesigner points the designer's open, save,
 * close-query and close hooks back at this object, so file actions inside the designer go through
 * the report-folder rules here. A template is listed as a database report only once it is saved
 * inside that folder.
 */
#include "shell/ReportCommands.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmFiles.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "model/MySQLClasses.h"
#include "report/ReportMySQLData.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowItems.h"
#include "shell/ReportDesigner.h"
#include "shell/ReportViewWindow.h"

namespace {


// Both paths go through cleanPath before the case-insensitive compare, so redundant separators,
// "." and ".." parts and a trailing slash do not matter: "/db/Reports/" matches "/DB/reports".
bool SameFolder(const QString& a, const QString& b) {
    return QDir::cleanPath(a).compare(QDir::cleanPath(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

// The button names in this text match the answers mapped in ppDesignerCustomSaveDoc: Yes moves the
// file into the report folder, OK keeps the chosen folder, Cancel stops the save.
const QString TReportCommands::kSaveOutsideFolderText = QStringLiteral(
    "You have selected a directory other than the default for reports in this database. \n"
    "Kelvane will not be able to show this report in the Database Window. Choose\n"
    "[Yes]    save to default report directory\n"
    "[OK]     save to the directory you selected\n"
    "[Cancel] cancel save operation");

// Both this object and ThisDB take the main window as Qt parent, so the window's destruction
// deletes them. ThisDB is created with login prompting switched off.
TReportCommands::TReportCommands(TfrmInterface* mainWindow)
    : QObject(mainWindow), ThisDB(new TMySQLServer(mainWindow)), main_(mainWindow) {
    ThisDB->setObjectName(QStringLiteral("ThisDB"));
    ThisDB->SetLoginPrompt(false);
    AddToMySQLServerList(ThisDB);
    // The designer's session looks for report connections in the open windows.
    SetReportFormsProvider([] {
        // The list is rebuilt on every call, so windows opened after construction are included
        // too.
        QObjectList out;
        for (QWidget* w : QApplication::topLevelWidgets()) out << w;
        return out;
    });
}

TReportCommands::~TReportCommands() = default;

void TReportCommands::Install() {
    // The first three entries double as the handlers of report panel buttons 0 to 2, so their
    // order must stay Open, Design, New.
    const std::pair<const char*, void (TReportCommands::*)()> commands[] = {
        {"OnOpenReport", &TReportCommands::OnOpenReport},
        {"OnDesignReport", &TReportCommands::OnDesignReport},
        {"OnNewReport", &TReportCommands::OnNewReport},
        {"OnOpenReportArchive", &TReportCommands::OnOpenReportArchive},
        {"OnSaveReportArchive", &TReportCommands::OnSaveReportArchive},
    };
    // Every action carrying a listed object name is enabled and connected. A name with no matching
    // action connects nothing.
    for (auto [name, run] : commands)
        for (QAction* a : main_->findChildren<QAction*>(QLatin1String(name))) {
            a->setEnabled(true);
            // The init-capture copies the member-function pointer into the lambda, which then
            // calls it on this object.
            connect(a, &QAction::triggered, this, [this, run = run] { (this->*run)(); });
        }
    // The report panel's first three buttons: Open, Design, New.
    for (int i = 0; i < 3; ++i)
        if (auto* b = main_->findChild<QPushButton*>(QStringLiteral("ReportPanelButton%1").arg(i))) {
            b->setEnabled(true);
            // commands[i].second picks the handler by position in the table above.
            connect(b, &QPushButton::clicked, this, [this, run = commands[i].second] { (this->*run)(); });
        }
}

// The main window's current database, which may be null when none is open.
TAdmDatabase* TReportCommands::Database() const { return main_->CurrentDatabase; }

// Empty when no database is open.
QString TReportCommands::ReportFolder() const { return Database() ? Database()->Folder() : QString(); }

// With no database the folder is empty, and an absolute path never matches an empty one, so the
// result is false.
bool TReportCommands::InReportFolder(const QString& fileName) const {
    return SameFolder(QFileInfo(fileName).absolutePath(), ReportFolder());
}

// With no current database the server is left exactly as it was.
void TReportCommands::PrepareReportConnection(TMySQLServer& server) {
    TAdmDatabase* db = Database();
    if (!db) return;
    AssignConnection(*db->Server(), server);
    server.SetDatabaseName(db->Name);
    server.Close();
}

void TReportCommands::CloseReportConnection() { ThisDB->Close(); }

// The caller holds the designer in a unique_ptr, so WA_DeleteOnClose is turned off. Otherwise Qt
// would also delete the dialog when it closes.
TReportDesigner* TReportCommands::MakeDesigner() {
    auto* d = new TReportDesigner(main_);
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    d->DatabaseName = Database() ? QString::fromStdString(Database()->Name) : QString();
    d->DefaultFolder = ReportFolder();
    d->SessionType = QStringLiteral("MySQLSession");
    d->SQLType = TReportSQLType::sqSQL2;
    d->AllowEditSQL = true;
    d->OnCreate = [this](TReportDesigner* x) { ppDesignerCreate(x); };
    d->OnCloseQuery = [this](TReportDesigner* x, bool& can) { ppDesignerCloseQuery(x, can); };
    d->OnClose = [this](TReportDesigner* x) { ppDesignerClose(x); };
    d->OnCustomOpenDoc = [this](TReportDesigner* x, const QString& f) { ppDesignerCustomOpenDoc(x, f); };
    d->OnCustomSaveDoc = [this](TReportDesigner* x) { return ppDesignerCustomSaveDoc(x); };
    return d;
}

// Override cursors form a stack. Popping the caller's wait cursor shows a normal cursor during the
// modal run, and pushing it again afterwards keeps the caller's TWaitCursor balanced.
void TReportCommands::ShowDesigner(TReportDesigner* designer) {
    QApplication::restoreOverrideCursor();
    if (RunDesigner) RunDesigner(designer);
    else designer->exec();
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

// Needs only an open database, not a focused report, and starts from a blank template with no file
// name.
void TReportCommands::OnNewReport() {
    if (!main_->CheckDatabaseOpen(true)) return;
    mainwindow::TWaitCursor wait;
    PrepareReportConnection(*ThisDB);
    std::unique_ptr<TReportDesigner> designer(MakeDesigner());
    designer->NewTemplate();
    designer->setWindowTitle(QStringLiteral("Report: [New]"));
    designer->Report.Page.PageLimit = 0;
    ShowDesigner(designer.get());
    // ppDesignerClose has already closed the connection when the dialog finished; closing here
    // again covers a RunDesigner hook that never finishes the dialog.
    CloseReportConnection();
}

// Example: Design with no focused report runs OnNewReport instead. With a null noReport, as used
// by save-as-archive, the missing report produces the "Could not find" message with an empty name.
TAdmReport* TReportCommands::ReportToOpen(void (TReportCommands::*noReport)()) {
    if (!main_->CheckDatabaseOpen(true)) return nullptr;
    TAdmReport* report = main_->FocusedReport();
    if (!report && noReport) {
        (this->*noReport)();
        return nullptr;
    }
    if (!report || !QFileInfo::exists(report->FileName)) {
        ShowMessageBox(QStringLiteral("Could not find report file %1").arg(report ? report->FileName : QString()));
        return nullptr;
    }
    return report;
}

// Both the normal path and the exception path close ThisDB before returning.
void TReportCommands::OnDesignReport() {
    TAdmReport* report = ReportToOpen(&TReportCommands::OnNewReport);
    if (!report) return;
    mainwindow::TWaitCursor wait;
    try {
        PrepareReportConnection(*ThisDB);
        std::unique_ptr<TReportDesigner> designer(MakeDesigner());
        designer->TemplateFileName = report->FileName;
        designer->LoadTemplate();
        designer->SaveAsTemplate = false;
        designer->setWindowTitle(QStringLiteral("Report: ") + report->Name);
        designer->Report.Page.PageLimit = 0;
        ShowDesigner(designer.get());
        CloseReportConnection();
    } catch (const std::exception& e) {
        CloseReportConnection();
        ShowServerMessage(e.what(), -1);
    }
}

// The viewer is parented to the main window, so a viewer that is shown outlives this call.
// ViewerCreated sees it before any of its methods run.
TfrmReportView* TReportCommands::MakeViewer() {
    auto* viewer = new TfrmReportView(main_);
    if (ViewerCreated) ViewerCreated(viewer);
    return viewer;
}

// The viewer stays open without being modal after this returns. If the preview throws, the viewer
// is deleted and the message is shown, and ThisDB is still closed afterwards.
void TReportCommands::OnOpenReport() {
    TAdmReport* report = ReportToOpen(&TReportCommands::OnOpenReportArchive);
    if (!report) return;
    mainwindow::TWaitCursor wait;
    try {
        PrepareReportConnection(*ThisDB);
        TfrmReportView* viewer = MakeViewer();
        try {
            // The viewer has its own connection, which receives the same copy as ThisDB.
            PrepareReportConnection(*viewer->ThisDB);
            viewer->TemplateFileName = report->FileName;
            viewer->PreviewReport();
            viewer->show();
            // The viewer's connection is closed once PreviewReport has returned, even though the
            // window stays open.
            viewer->ThisDB->Close();
        } catch (const std::exception& e) {
            delete viewer;
            ShowServerMessage(e.what(), -1);
        }
        CloseReportConnection();
    } catch (const std::exception& e) {
        CloseReportConnection();
        ShowServerMessage(e.what(), -1);
    }
}

// Needs no open database. An empty ArchiveFileName after JfLoadClick means no archive was chosen,
// and the unused viewer is deleted.
void TReportCommands::OnOpenReportArchive() {
    TfrmReportView* viewer = MakeViewer();
    try {
        viewer->JfLoadClick();
        if (viewer->ArchiveFileName.isEmpty()) {
            delete viewer;
            return;
        }
        viewer->show();
    } catch (const std::exception& e) {
        delete viewer;
        ShowServerMessage(e.what(), -1);
    }
}

// The viewer is never shown, and the unique_ptr deletes it at the end of the scope. The inner
// catch closes the viewer's connection and rethrows, so the outer catch still closes ThisDB and
// reports the error.
void TReportCommands::OnSaveReportArchive() {
    TAdmReport* report = ReportToOpen(nullptr);
    if (!report) return;
    mainwindow::TWaitCursor wait;
    try {
        PrepareReportConnection(*ThisDB);
        std::unique_ptr<TfrmReportView> viewer(MakeViewer());
        try {
            PrepareReportConnection(*viewer->ThisDB);
            viewer->TemplateFileName = report->FileName;
            viewer->SaveTemplateAsArchive();
            viewer->ThisDB->Close();
        } catch (...) {
            viewer->ThisDB->Close();
            throw;
        }
        CloseReportConnection();
    } catch (const std::exception& e) {
        CloseReportConnection();
        ShowServerMessage(e.what(), -1);
    }
}

// The designer is the connection context, so these links end when the designer is destroyed. A
// missing main-window action makes the help item do nothing.
void TReportCommands::ppDesignerCreate(TReportDesigner* designer) {
    auto trigger = [this](const char* name) {
        if (auto* action = main_->findChild<QAction*>(QLatin1String(name))) action->trigger();
    };
    QObject::connect(designer->actHelpContents, &QAction::triggered, designer, [trigger] { trigger("OnHelp"); });
    QObject::connect(designer->actHelpAbout, &QAction::triggered, designer, [trigger] { trigger("OnAbout"); });
}

// An unmodified designer leaves canClose as passed in. Answer 1 is Yes; any answer other than Yes
// or Cancel clears the modified flag, so a later close does not ask again.
void TReportCommands::ppDesignerCloseQuery(TReportDesigner* designer, bool& canClose) {
    if (!designer->Modified()) return;
    const int answer = YesNoCancelBox(QStringLiteral("Do you want to save the report?"));
    if (answer == 1) {
        // Closes only when the report was saved.
        canClose = designer->FileSave();
    } else if (answer == TsDialogs::mrCancel) {
        canClose = false;
    } else {
        designer->SetModified(false);
    }
}

// Runs from TReportDesigner::done, so each finish of the designer closes the report connection.
void TReportCommands::ppDesignerClose(TReportDesigner*) { CloseReportConnection(); }

// Example: "/db/rep/Sales.rtm" inside the report folder gives the title "Report: Sales", while a
// file elsewhere shows its full path.
void TReportCommands::ppDesignerCustomOpenDoc(TReportDesigner* designer, const QString& fileName) {
    designer->TemplateFileName = fileName;
    designer->LoadTemplate();
    designer->setWindowTitle(QStringLiteral("Report: ") +
                             (InReportFolder(fileName) ? QFileInfo(fileName).completeBaseName() : fileName));
}

// The caller must have checked for a database, because db is used unguarded. completeBaseName
// keeps inner dots, so "a.b.rtm" is named "a.b".
TAdmReport* TReportCommands::AddReport(const QString& fileName) {
    TAdmDatabase* db = Database();
    TAdmReport* report = db->Reports().Add(db);
    report->FileName = fileName;
    report->Name = QFileInfo(fileName).completeBaseName();
    main_->AddReportItem(report);
    return report;
}

// Already-listed templates, or any template when no database is open, are saved where they are. An
// unlisted file inside the report folder is saved and then listed. Any other file takes the
// three-way choice below.
bool TReportCommands::ppDesignerCustomSaveDoc(TReportDesigner* designer) {
    TAdmDatabase* db = Database();
    const QString file = designer->TemplateFileName;
    if (!db || db->FindReportByFileName(file)) {
        designer->SaveTemplate();
        return true;
    }
    if (InReportFolder(file)) {
        // Written first, so a failed save lists nothing.
        designer->SaveTemplate();
        TAdmReport* report = AddReport(file);
        designer->setWindowTitle(QStringLiteral("Report: ") + report->Name);
        return true;
    }
    // Without a hook and without interactive dialogs, the answer stays 2, which cancels the save.
    int answer = 2;
    if (AskSaveOutsideFolder) {
        answer = AskSaveOutsideFolder(kSaveOutsideFolderText);
    } else if (!DialogsNonInteractive()) {
        QMessageBox box(QMessageBox::Information, QApplication::applicationName(), kSaveOutsideFolderText,
                        QMessageBox::Yes | QMessageBox::Ok | QMessageBox::Cancel, designer);
        const int r = box.exec();
        // Yes maps to 1, OK to 3, and anything else, including closing the box, to 2.
        answer = r == QMessageBox::Yes ? 1 : r == QMessageBox::Ok ? 3 : 2;
    }
    // Returning false lets FileSaveAs restore the template's previous file name.
    if (answer == 2) return false;
    if (answer == 3) {
        designer->SaveTemplate();
        return true;
    }
    // Example: "/home/u/Sales.rtm" with the report folder "/db/reports" becomes
    // "/db/reports/Sales.rtm"; only the file name is kept.
    const QString target = JoinPath(ReportFolder(), QFileInfo(file).fileName());
    if (QFileInfo::exists(target)) {
        ShowMessageBox(QStringLiteral("The file %1 already exists.  Please select another file name.").arg(target));
        return false;
    }
    // mkpath creates the report folder and any missing parents before the write.
    QDir().mkpath(ReportFolder());
    // The designer now points at the copy in the report folder, so later saves go there and find
    // the report already listed.
    designer->TemplateFileName = target;
    designer->SaveTemplate();
    TAdmReport* report = AddReport(target);
    designer->setWindowTitle(QStringLiteral("Report: ") + report->Name);
    return true;
}
