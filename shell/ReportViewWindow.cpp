/*
 * A dialog that shows a report either run from a template file against MySQL or loaded from a
 * report archive file, and lets the user save, print, search, zoom and page through it. Both paths
 * end in the page view's SetDocument; boundToArchive_ records which one produced the pages shown,
 * and saving, searching and the caption depend on it. The constructor wires each tool button and
 * edit to a handler that changes the page view and then rewrites the page or zoom edit from it.
 * ChooseFile and AskSearchValues, when set, replace the built-in file and search dialogs.
 */
#include "shell/ReportViewWindow.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/FileUtils.h"
#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "report/ReportEngine.h"
#include "report/ReportMySQLData.h"
#include "shell/MainWindowItems.h"
#include "shell/ReportPageView.h"

namespace {

// Filter for both archive dialogs; saving also adds the raf suffix when none is typed.
const QString kArchiveFilter = QStringLiteral("Report Archive File (*.raf);;All File (*)");

// Enter in an edit runs its handler.
class EnterFilter : public QObject {
public:
    // Return and Enter are eaten after the handler runs, so neither the edit nor the dialog sees
    // them; every other event passes through.
    EnterFilter(QObject* parent, std::function<void()> onEnter) : QObject(parent), onEnter_(std::move(onEnter)) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                onEnter_();
                return true;
            }
        }
        return false;
    }

private:
    std::function<void()> onEnter_;
};


}  // namespace

TfrmReportView::TfrmReportView(QWidget* owner) : QDialog(owner), ThisDB(new TMySQLServer(this)) {
    setObjectName(QStringLiteral("frmReportView"));
    // The window deletes itself when closed, so a pointer to it is invalid after close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    ThisDB->setObjectName(QStringLiteral("ThisDB"));
    // ThisDB is owned by the window, asks for no login and is registered in the server list.
    ThisDB->SetLoginPrompt(false);
    AddToMySQLServerList(ThisDB);

    auto* root = new QVBoxLayout(this);
    Header = new QLabel(this);
    Header->setObjectName(QStringLiteral("Header"));
    QFont f = Header->font();
    f.setBold(true);
    Header->setFont(f);
    root->addWidget(Header);

    // The tooltip defaults to the caption without its accelerator mark, e.g. "&Print" gives
    // "Print".
    auto tool = [this](const char* name, const QString& caption, const QString& hint = {}) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(caption);
        b->setToolTip(hint.isEmpty() ? QString(caption).remove(QLatin1Char('&')) : hint);
        b->setAutoRaise(true);
        return b;
    };
    auto* bar = new QHBoxLayout;
    JfLoad = tool("JfLoad", QStringLiteral("Load"), QStringLiteral("Load from Archive File"));
    JfSave = tool("JfSave", QStringLiteral("Save As"), QStringLiteral("Save as Archive File"));
    JfPrint = tool("JfPrint", QStringLiteral("&Print"));
    JfSearch = tool("JfSearch", QStringLiteral("Search"));
    JfWholePage = tool("JfWholePage", QStringLiteral("Whole Page"));
    JfPageWidth = tool("JfPageWidth", QStringLiteral("Page Width"));
    Jf100Percent = tool("Jf100Percent", QStringLiteral("100%"));
    JfbMaximize = tool("JfbMaximize", QStringLiteral("Maximize"));
    for (QToolButton* b : {JfLoad, JfSave, JfPrint, JfSearch, JfWholePage, JfPageWidth, Jf100Percent}) bar->addWidget(b);
    bar->addStretch();
    bar->addWidget(JfbMaximize);
    root->addLayout(bar);

    ppViewer1 = new TReportPageView(this);
    root->addWidget(ppViewer1, 1);

    // The page navigation keeps fixed places, so a long page number can widen its edit.
    auto* bottom = new QHBoxLayout;
    auto* nav = new QWidget(this);
    nav->setObjectName(QStringLiteral("pnlNavigate"));
    // Inside this fixed panel the buttons are placed by hand: Next at 162 and Last at 182 never
    // move, while edtPage, Previous and First shift left as the page number grows (see
    // edtPageChange).
    nav->setFixedSize(206, 26);
    JfFirst = tool("JfFirst", QStringLiteral("|<"), QStringLiteral("First Page"));
    JfPrevious = tool("JfPrevious", QStringLiteral("<"), QStringLiteral("Previous Page"));
    JfNext = tool("JfNext", QStringLiteral(">"), QStringLiteral("Next Page"));
    JfLast = tool("JfLast", QStringLiteral(">|"), QStringLiteral("Last Page"));
    edtPage = new QLineEdit(QStringLiteral("1"), nav);
    edtPage->setObjectName(QStringLiteral("edtPage"));
    // Eight characters bound the widening: 6 * 8 + 8 = 56 puts the edit at x 104, Previous at 84
    // and First at 64, still inside the 206-pixel panel.
    edtPage->setMaxLength(8);
    for (QToolButton* b : {JfFirst, JfPrevious, JfNext, JfLast}) {
        b->setParent(nav);
        b->resize(20, 22);
    }
    JfNext->move(162, 2);
    JfLast->move(182, 2);
    edtPage->setGeometry(134, 2, 26, 22);
    JfPrevious->move(114, 2);
    JfFirst->move(94, 2);
    bottom->addWidget(nav);
    bottom->addWidget(new QLabel(QStringLiteral("Zoom Percentage :"), this));
    JfZoomOut = tool("JfZoomOut", QStringLiteral("-"), QStringLiteral("Zoom Out"));
    JfZoomIn = tool("JfZoomIn", QStringLiteral("+"), QStringLiteral("Zoom In"));
    edtPercentage = new QLineEdit(this);
    edtPercentage->setObjectName(QStringLiteral("edtPercentage"));
    // Three digits match the view's 1..999 percentage clamp.
    edtPercentage->setMaxLength(3);
    edtPercentage->setFixedWidth(40);
    bottom->addWidget(JfZoomOut);
    bottom->addWidget(edtPercentage);
    bottom->addWidget(JfZoomIn);
    bottom->addStretch();
    JfBitClose = new QPushButton(QStringLiteral("&Close"), this);
    JfBitClose->setObjectName(QStringLiteral("JfBitClose"));
    bottom->addWidget(JfBitClose);
    root->addLayout(bottom);

    connect(JfLoad, &QToolButton::clicked, this, [this] { JfLoadClick(); });
    connect(JfSave, &QToolButton::clicked, this, [this] { JfSaveClick(); });
    connect(JfPrint, &QToolButton::clicked, this, [this] { JfPrintClick(); });
    connect(JfSearch, &QToolButton::clicked, this, [this] { JfSearchClick(); });
    connect(JfWholePage, &QToolButton::clicked, this, [this] { JfWholePageClick(); });
    connect(JfPageWidth, &QToolButton::clicked, this, [this] { JfPageWidthClick(); });
    connect(Jf100Percent, &QToolButton::clicked, this, [this] { Jf100PercentClick(); });
    connect(JfbMaximize, &QToolButton::clicked, this, [this] { JfbMaximizeClick(); });
    connect(JfZoomIn, &QToolButton::clicked, this, [this] { JfZoomInClick(); });
    connect(JfZoomOut, &QToolButton::clicked, this, [this] { JfZoomOutClick(); });
    connect(JfFirst, &QToolButton::clicked, this, [this] { JfFirstClick(); });
    connect(JfPrevious, &QToolButton::clicked, this, [this] { JfPreviousClick(); });
    connect(JfNext, &QToolButton::clicked, this, [this] { JfNextClick(); });
    connect(JfLast, &QToolButton::clicked, this, [this] { JfLastClick(); });
    connect(JfBitClose, &QPushButton::clicked, this, &QDialog::close);
    // Every text change, including the ones ShowPageNumber makes, lays the navigation out again.
    connect(edtPage, &QLineEdit::textChanged, this, [this] { edtPageChange(); });
    edtPage->installEventFilter(new EnterFilter(this, [this] { edtPageEnter(); }));
    edtPercentage->installEventFilter(new EnterFilter(this, [this] { edtPercentageEnter(); }));
    // The view signals on a new document, a page change and a zoom change, and each refreshes the
    // zoom edit.
    connect(ppViewer1, &TReportPageView::PageChanged, this, [this] { ShowZoom(); });

    // FormCreate
    Header->setText(QStringLiteral("Report Archive Viewer"));
    setWindowTitle(Header->text());
    resize(900, 640);
}

TfrmReportView::~TfrmReportView() = default;

// Either file name counts; navigation, save and print do nothing while both are empty.
bool TfrmReportView::FileSet() const { return !ArchiveFileName.isEmpty() || !TemplateFileName.isEmpty(); }

std::unique_ptr<TReportMySQLRows> TfrmReportView::TemplateRows() {
    if (template_.DataViews.empty()) return nullptr;
    const TReportDataView& view = template_.DataViews.front();
    // The window's own connection serves the database it was prepared for.
    const bool own = view.DatabaseName == ThisDB->objectName() ||
                     view.DatabaseName.toStdString() == ThisDB->DatabaseName() || view.DatabaseName.isEmpty();
    return own ? std::make_unique<TReportMySQLRows>(*ThisDB, view) : std::make_unique<TReportMySQLRows>(view);
}

void TfrmReportView::RunTemplate() {
    const std::unique_ptr<TReportMySQLRows> rows = TemplateRows();
    TReportDocument doc = RenderReport(template_, rows.get());
    // The pages now come from the template, so Save writes this document and Search is allowed.
    boundToArchive_ = false;
    ppViewer1->SetDocument(std::move(doc));
}

void TfrmReportView::PreviewReport() {
    // The template is read from disk again on every call and PageLimit is cleared before it runs.
    template_.LoadFromFile(TemplateFileName);
    template_.Page.PageLimit = 0;
    // The Search button is shown only for templates with auto search.
    JfSearch->setVisible(template_.HasAutoSearch());
    RunTemplate();
    ShowPageNumber();
    UpdateCaption();
}

bool TfrmReportView::SaveTemplateAsArchive() {
    template_.LoadFromFile(TemplateFileName);
    template_.Page.PageLimit = 0;
    // A cancelled dialog returns false before any query runs.
    const QString file = ChooseFile ? ChooseFile(true) : DefaultChooseFile(true);
    if (file.isEmpty()) return false;
    // Straight to the file: a report of any length is never held in memory.
    const std::unique_ptr<TReportMySQLRows> rows = TemplateRows();
    SaveReportArchive(template_, rows.get(), file);
    return true;
}

void TfrmReportView::PreviewArchive() {
    TReportDocument doc;
    doc.LoadFromArchive(ArchiveFileName);
    JfSearch->setVisible(false);
    // Archive-bound: Save copies the file itself and Search refuses to run.
    boundToArchive_ = true;
    ppViewer1->SetDocument(std::move(doc));
    ShowPageNumber();
    UpdateCaption();
}

void TfrmReportView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfrmReportView::FormShow() {
    // The button caption follows the window state on each show.
    JfbMaximize->setText(isMaximized() ? QStringLiteral("Restore") : QStringLiteral("Maximize"));
    ShowPageNumber();
    ShowZoom();
    UpdateCaption();
}

void TfrmReportView::UpdateCaption() {
    const QString file = boundToArchive_ ? ArchiveFileName : TemplateFileName;
    // Without a file the title set in the constructor stays.
    if (file.isEmpty()) return;
    const QString caption = QStringLiteral("[Report Viewer] ") + QFileInfo(file).fileName();
    setWindowTitle(caption);
    Header->setText(caption);
}

void TfrmReportView::ShowPageNumber() { edtPage->setText(QString::number(ppViewer1->CurrentPage())); }

void TfrmReportView::ShowZoom() { edtPercentage->setText(QString::number(ppViewer1->ZoomPercentage())); }

QString TfrmReportView::DefaultChooseFile(bool save) {
    QFileDialog dialog(this);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(kArchiveFilter);
    if (save) dialog.setDefaultSuffix(QStringLiteral("raf"));
    // Cancelling, or accepting with nothing selected, yields an empty name, which every caller
    // treats as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().front();
}

void TfrmReportView::JfLoadClick() {
    const QString file = ChooseFile ? ChooseFile(false) : DefaultChooseFile(false);
    if (file.isEmpty()) return;
    ArchiveFileName = file;
    PreviewArchive();
}

void TfrmReportView::JfSaveClick() {
    // Nothing loaded means nothing to save.
    if (!FileSet()) return;
    const QString file = ChooseFile ? ChooseFile(true) : DefaultChooseFile(true);
    if (file.isEmpty()) return;
    try {
        if (boundToArchive_) {
            // Copying a file onto itself would empty it.
            const QString from = QFileInfo(ArchiveFileName).canonicalFilePath();
            // canonicalFilePath is empty for a file that does not exist yet, so the copy is
            // skipped only when both names resolve to the same existing file; the emptiness test
            // keeps two empty paths from matching.
            if (!from.isEmpty() && from == QFileInfo(file).canonicalFilePath()) return;
            StreamCopyFile(ArchiveFileName, file);
        } else {
            // Pages run from a template are written from what the view holds.
            ppViewer1->Document().SaveToArchive(file);
        }
    } catch (const std::exception& e) {
        // Failures are shown as a message and not passed on to the caller.
        ShowServerMessage(e.what(), -1);
    }
}

void TfrmReportView::JfPrintClick() {
    // There must be pages to print.
    if (!FileSet() || ppViewer1->PageCount() == 0) return;
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    // The dialog's page range is limited to the pages there are.
    dialog.setMinMax(1, ppViewer1->PageCount());
    if (dialog.exec() != QDialog::Accepted) return;
    try {
        // The pages shown are printed where they are, not copied first.
        const TReportDocument& doc = ppViewer1->Document();
        // Only an explicit range with a first page above 0 prints part; every other choice prints
        // all pages.
        if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0)
            doc.Print(printer, printer.fromPage(), printer.toPage());
        else
            doc.Print(printer);
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
    }
}

// Builds one row per criterion, labelled with its field and operator and holding its current
// value. The criteria change only on OK; Cancel returns false and leaves them as they were.
bool TfrmReportView::DefaultAskSearchValues(std::vector<TReportCriterion>& criteria) {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Search"));
    auto* form = new QFormLayout(&dialog);
    std::vector<QLineEdit*> edits;
    for (const auto& c : criteria) {
        auto* edit = new QLineEdit(c.Value, &dialog);
        form->addRow(c.Field + QLatin1Char(' ') + c.Operator, edit);
        edits.push_back(edit);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return false;
    // edits was filled in step with criteria, so the same index pairs them.
    for (std::size_t i = 0; i < criteria.size(); ++i) criteria[i].Value = edits[i]->text();
    return true;
}

void TfrmReportView::JfSearchClick() {
    // Archive pages have no query to run again.
    if (boundToArchive_ || template_.DataViews.empty()) return;
    std::vector<TReportCriterion> criteria = template_.DataViews.front().AutoSearch;
    const bool ok = AskSearchValues ? AskSearchValues(criteria) : DefaultAskSearchValues(criteria);
    if (!ok) return;
    // The entered values stay in the template, so the next search starts from them, even if this
    // run fails.
    template_.DataViews.front().AutoSearch = criteria;
    try {
        mainwindow::TWaitCursor wait;
        RunTemplate();
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
    }
    // The page edit is refreshed whether or not the run succeeded.
    ShowPageNumber();
}

void TfrmReportView::JfWholePageClick() {
    mainwindow::TWaitCursor wait;
    ppViewer1->SetZoomSetting(TReportPageView::TZoomSetting::WholePage);
    ShowZoom();
}

void TfrmReportView::JfPageWidthClick() {
    mainwindow::TWaitCursor wait;
    ppViewer1->SetZoomSetting(TReportPageView::TZoomSetting::PageWidth);
    ShowZoom();
}

void TfrmReportView::Jf100PercentClick() {
    mainwindow::TWaitCursor wait;
    ppViewer1->SetZoomPercentage(100);
    ShowZoom();
}

void TfrmReportView::edtPercentageEnter() {
    bool ok = false;
    const int percent = edtPercentage->text().trimmed().toInt(&ok);
    // Text that is not a number falls back to 100; the view clamps the rest, e.g. "0" shows 1.
    ppViewer1->SetZoomPercentage(ok ? percent : 100);
    ShowZoom();
    edtPercentage->selectAll();
}

// Zoom in takes the first entry of kZoomSteps above the current percentage, zoom out the last
// entry below it.
void TfrmReportView::StepZoom(bool zoomIn) {
    const int current = ppViewer1->ZoomPercentage();
    int step = -1;
    if (zoomIn) {
        for (int s : kZoomSteps)
            if (s > current) {
                step = s;
                break;
            }
    } else {
        for (int s : kZoomSteps)
            if (s < current) step = s;
    }
    // No entry qualified, so the zoom stays as it is.
    if (step < 0) return;
    ppViewer1->SetZoomPercentage(step);
    ShowZoom();
}

void TfrmReportView::JfFirstClick() {
    if (!FileSet()) return;
    mainwindow::TWaitCursor wait;
    ppViewer1->FirstPage();
    ShowPageNumber();
}

void TfrmReportView::JfPreviousClick() {
    if (!FileSet()) return;
    mainwindow::TWaitCursor wait;
    ppViewer1->PriorPage();
    ShowPageNumber();
}

void TfrmReportView::JfNextClick() {
    if (!FileSet()) return;
    mainwindow::TWaitCursor wait;
    ppViewer1->NextPage();
    ShowPageNumber();
}

void TfrmReportView::JfLastClick() {
    if (!FileSet()) return;
    mainwindow::TWaitCursor wait;
    ppViewer1->LastPage();
    ShowPageNumber();
}

void TfrmReportView::edtPageEnter() {
    if (!FileSet()) return;
    bool ok = false;
    const int page = edtPage->text().trimmed().toInt(&ok);
    // Text that is not a number goes to page 1; GotoPage clamps the rest, e.g. 999 in a 12-page
    // report shows page 12.
    ppViewer1->GotoPage(ok ? page : 1);
    ShowPageNumber();
    // Selecting the text lets the next number typed replace it.
    edtPage->selectAll();
}

void TfrmReportView::edtPageChange() {
    const int length = int(edtPage->text().size());
    // Up to three characters fit the default 26-pixel edit. From four on the width is 6 * length +
    // 8 with the right edge kept at 160, next to Next at 162; e.g. "12345" gives width 38 at x
    // 122, Previous at 102 and First at 82, as the buttons are 20 wide.
    if (length < 4) {
        edtPage->setGeometry(134, edtPage->y(), 26, edtPage->height());
        JfPrevious->move(114, JfPrevious->y());
        JfFirst->move(94, JfFirst->y());
    } else {
        const int width = 6 * length + 8;
        edtPage->setGeometry(160 - width, edtPage->y(), width, edtPage->height());
        JfPrevious->move(edtPage->x() - JfPrevious->width(), JfPrevious->y());
        JfFirst->move(JfPrevious->x() - JfFirst->width(), JfFirst->y());
    }
}

void TfrmReportView::JfbMaximizeClick() {
    if (isMaximized()) showNormal();
    else showMaximized();
    // The caption is set from the state after the switch.
    JfbMaximize->setText(isMaximized() ? QStringLiteral("Restore") : QStringLiteral("Maximize"));
}
