#pragma once
// The main window's report commands: new, design, open, open archive, save as archive,
// and the designer's events. Templates live in the database's folder; the report
// connection ThisDB is a copy of the database's connection, open only while a report
// is designed, previewed or archived.
#include <functional>

#include <QObject>

class QWidget;
class TAdmDatabase;
class TAdmReport;
class TfrmInterface;
class TfrmReportView;
class TMySQLServer;
class TReportDesigner;

class TReportCommands : public QObject {
public:
    explicit TReportCommands(TfrmInterface* mainWindow);
    ~TReportCommands() override;

    TMySQLServer* ThisDB;

    // Enables and connects the main window's report menu items and buttons.
    void Install();

    // Copies the current database's connection into server for report data (closed;
    // the report connects it when it needs data) and points the designer at it.
    void PrepareReportConnection(TMySQLServer& server);
    void CloseReportConnection();

    void OnNewReport();
    void OnDesignReport();
    void OnOpenReport();
    void OnOpenReportArchive();
    void OnSaveReportArchive();

    // Designer events.
    void ppDesignerCreate(TReportDesigner* designer);
    void ppDesignerCloseQuery(TReportDesigner* designer, bool& canClose);
    void ppDesignerClose(TReportDesigner* designer);
    void ppDesignerCustomOpenDoc(TReportDesigner* designer, const QString& fileName);
    bool ppDesignerCustomSaveDoc(TReportDesigner* designer);

    // The database's report folder.
    QString ReportFolder() const;

    // --- What tests replace: the modal run of the designer (default: exec), the
    // choice of step 3 of saving (returns 1 Yes, 2 Cancel, 3 OK; default: a message
    // box, Cancel without a display), and a viewer just made (to answer its dialogs).
    std::function<void(TReportDesigner*)> RunDesigner;
    std::function<int(const QString& text)> AskSaveOutsideFolder;
    std::function<void(TfrmReportView*)> ViewerCreated;

    static const QString kSaveOutsideFolderText;

private:
    TAdmDatabase* Database() const;
    // The focused report whose template exists (after the database check); without a
    // focused report noReport runs instead; nullptr when nothing is to be opened.
    TAdmReport* ReportToOpen(void (TReportCommands::*noReport)());
    TReportDesigner* MakeDesigner();
    void ShowDesigner(TReportDesigner* designer);
    TfrmReportView* MakeViewer();
    bool InReportFolder(const QString& fileName) const;
    TAdmReport* AddReport(const QString& fileName);

    TfrmInterface* main_;
};
