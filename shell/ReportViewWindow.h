#pragma once
// TfrmReportView: shows a report on screen, either a template (".rtm") run against its
// database over the window's own connection ThisDB, or an archive (".raf") of pages
// rendered before. Page navigation, zoom steps, printing, the report's search and
// saving as an archive. Frees itself when closed.
#include <functional>
#include <memory>
#include <vector>

#include <QDialog>

#include "report/ReportTemplate.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QPushButton;
class TMySQLServer;
class TReportMySQLRows;
class TReportPageView;

class TfrmReportView : public QDialog {
    Q_OBJECT
public:
    static constexpr int kZoomSteps[] = {10, 30, 50, 75, 100, 125, 150, 200, 250};

    explicit TfrmReportView(QWidget* owner = nullptr);
    ~TfrmReportView() override;

    // The report's connection; the caller copies the database's connection into it.
    TMySQLServer* ThisDB;
    // ppReport1's template file and ppArchiveReader1's archive file.
    QString TemplateFileName;
    QString ArchiveFileName;

    // Runs the template (TemplateFileName) and shows its pages. Errors reach the caller.
    void PreviewReport();
    // Shows the archive (ArchiveFileName). Errors reach the caller.
    void PreviewArchive();
    // Runs the template (TemplateFileName) into an archive the save dialog names, without
    // showing or keeping its pages; false when the dialog was cancelled. Errors reach the caller.
    bool SaveTemplateAsArchive();

    // Handlers.
    void FormShow();
    void JfLoadClick();
    void JfSaveClick();
    void JfPrintClick();
    void JfSearchClick();
    void JfWholePageClick();
    void JfPageWidthClick();
    void Jf100PercentClick();
    void JfFirstClick();
    void JfPreviousClick();
    void JfNextClick();
    void JfLastClick();
    void edtPageChange();
    void edtPageEnter();
    void edtPercentageEnter();
    void JfZoomInClick() { StepZoom(true); }
    void JfZoomOutClick() { StepZoom(false); }
    void JfbMaximizeClick();
    void StepZoom(bool zoomIn);
    void ShowPageNumber();
    void ShowZoom();
    void UpdateCaption();

    bool BoundToArchive() const { return boundToArchive_; }
    const TReportTemplate& Template() const { return template_; }

    // The open and save dialogs (tests answer them): an empty name means cancelled.
    std::function<QString(bool save)> ChooseFile;
    // The search dialog: fills in the criteria's values; false when cancelled.
    std::function<bool(std::vector<TReportCriterion>& criteria)> AskSearchValues;

    // Controls, by their object names.
    QLabel* Header;
    TReportPageView* ppViewer1;
    QToolButton *JfLoad, *JfSave, *JfPrint, *JfSearch, *JfWholePage, *JfPageWidth, *Jf100Percent, *JfbMaximize;
    QToolButton *JfZoomOut, *JfZoomIn, *JfFirst, *JfPrevious, *JfNext, *JfLast;
    QLineEdit *edtPercentage, *edtPage;
    QPushButton* JfBitClose;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool FileSet() const;
    void RunTemplate();
    std::unique_ptr<TReportMySQLRows> TemplateRows();
    QString DefaultChooseFile(bool save);
    bool DefaultAskSearchValues(std::vector<TReportCriterion>& criteria);

    TReportTemplate template_;
    bool boundToArchive_ = false;
};
