/*
 * Builds the import's progress dialog (TfrmZqIProcess) and drives it through TImportProgressForm,
 * which the import reaches through SetImportProgressInterface. Show creates a new form for each
 * run. Update stores the latest counters and status, Refresh draws them and turns the event loop
 * at most every 50 ms unless forced, and Cancelled polls the form's cancel flag. Finish draws the
 * last counters, switches the form to its finished state with OK and View log, and releases it or
 * deletes it. A connection to the form's destroyed signal lets Cancelled keep reporting a form
 * closed during the run.
 */
#include "import/gui/ImportProgressForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "widgets/RunInputGuard.h"
#include "platform/UserPrompts.h"
#include "import/ImportMessages.h"

namespace {
// Repaints and event processing are at most this far apart while rows run.
constexpr qint64 kPaintIntervalMs = 50;

QLabel* Counter(QWidget* parent) {
    // Right-aligned with a minimum width, so growing numbers do not shift the grid.
    auto* l = new QLabel(QStringLiteral("0"), parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setMinimumWidth(70);
    return l;
}

QLabel* Caption(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}
}  // namespace

// When set, View log hands this the log file name instead of opening the file with the desktop's
// default program.
std::function<void(const QString&)> TfrmZqIProcess::OpenLogHook;

TfrmZqIProcess::TfrmZqIProcess(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmZqIProcess"));
    // Closing the form deletes it; Show watches its destroyed signal for this reason.
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet(QStringLiteral("TfrmZqIProcess { background: white; }"));
    auto* top = new QVBoxLayout(this);
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    // The closing message may name refused rows and the log's place: it wraps, and the form
    // grows to show it whole.
    lblStatus->setWordWrap(true);
    top->addWidget(lblStatus);

    counters_ = new QWidget(this);
    auto* grid = new QGridLayout(counters_);
    grid->setContentsMargins(0, 0, 0, 0);
    lblAdded = Caption(QStringLiteral("Added:"), counters_);
    lblTotalAdded = Counter(counters_);
    lblUpdated = Caption(QStringLiteral("Updated:"), counters_);
    lblTotalUpdated = Counter(counters_);
    lblDeleted = Caption(QStringLiteral("Deleted:"), counters_);
    lblTotalDeleted = Counter(counters_);
    lblErrors = Caption(QStringLiteral("Errors:"), counters_);
    lblTotalErrors = Counter(counters_);
    lblProcessed = Caption(QStringLiteral("Processed:"), counters_);
    lblTotalImported = Counter(counters_);
    lblTable = Caption(QStringLiteral("Tables:"), counters_);
    lblTotalTable = Counter(counters_);
    const std::pair<QLabel*, QLabel*> left[] = {{lblAdded, lblTotalAdded}, {lblUpdated, lblTotalUpdated}, {lblDeleted, lblTotalDeleted}};
    const std::pair<QLabel*, QLabel*> right[] = {{lblErrors, lblTotalErrors}, {lblProcessed, lblTotalImported}, {lblTable, lblTotalTable}};
    // Left pairs go in grid columns 0 and 1, right pairs in 3 and 4; column 2 stretches between
    // them.
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(left[r].first, r, 0);
        grid->addWidget(left[r].second, r, 1);
        grid->addWidget(right[r].first, r, 3);
        grid->addWidget(right[r].second, r, 4);
    }
    grid->setColumnStretch(2, 1);
    top->addWidget(counters_);

    ProgressBar = new QProgressBar(this);
    // Hidden until SetRange gives a non-empty range.
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    ProgressBar->hide();
    top->addWidget(ProgressBar);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btnViewlog = new QPushButton(QStringLiteral("View log"), this);
    btnViewlog->setObjectName(QStringLiteral("btnViewlog"));
    btnViewlog->hide();
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    // View log and OK stay hidden until Finish; only Cancel shows during a run.
    btnOK->hide();
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(btnViewlog);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    top->addLayout(buttons);

    connect(btnCancel, &QPushButton::clicked, this, &TfrmZqIProcess::btnCancelClick);
    // OK marks the form cancelled, then closes it, which deletes it.
    connect(btnOK, &QPushButton::clicked, this, [this] {
        btnCancelClick();
        close();
    });
    connect(btnViewlog, &QPushButton::clicked, this, &TfrmZqIProcess::btnViewlogClick);
    setFixedSize(500, 200);
}

void TfrmZqIProcess::ShowCounters(bool show) {
    counters_->setVisible(show);
    // 88 pixels high without the counter grid.
    setFixedSize(500, show ? 200 : 88);
}

void TfrmZqIProcess::FitStatus() {
    const int base = counters_->isVisibleTo(this) ? 200 : 88;
    // With word wrap the layout reports a height for the fixed width; the form never shrinks below
    // its base height.
    const int need = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : layout()->totalSizeHint().height();
    setFixedSize(500, std::max(base, need));
}

void TfrmZqIProcess::btnCancelClick() { cancelled_ = true; }

void TfrmZqIProcess::btnViewlogClick() {
    // Nothing happens until Finish has given a log name.
    if (logFileName_.isEmpty()) return;
    if (OpenLogHook) OpenLogHook(logFileName_);
    else QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(logFileName_).absoluteFilePath()));
}

void TfrmZqIProcess::closeEvent(QCloseEvent* event) {
    // Closing the window during a run counts as Cancel.
    cancelled_ = true;
    QDialog::closeEvent(event);
}

void TfrmZqIProcess::reject() {
    // Escape is the Cancel key: it stops the run, and closes the form once finished.
    cancelled_ = true;
    // OK shows only after Finish, so Escape closes the form only then.
    if (btnOK->isVisible()) QDialog::reject();
}

// ---------------------------------------------------------------------------------------

void TImportProgressForm::Refresh(bool force) {
    // A run calls in once a row: the form is drawn and the events turn at most every
    // 50 ms, however fast the rows go.
    if (!force && sinceDraw_.isValid() && sinceDraw_.elapsed() < kPaintIntervalMs) return;
    // pending_ is set only by Update, so a refresh without new counters redraws nothing.
    if (form_ && pending_) {
        const TImportProgressCounters& n = *pending_;
        // The text, and the relayout through FitStatus, change only when the status does.
        if (form_->lblStatus->text() != pendingStatus_) {
            form_->lblStatus->setText(pendingStatus_);
            form_->FitStatus();
        }
        // A position below 0 means no range was given, so the processed count drives the bar.
        form_->ProgressBar->setValue(n.Position >= 0 ? n.Position : n.Processed);
        form_->lblTotalTable->setText(QString::number(n.Tables));
        form_->lblTotalImported->setText(QString::number(n.Processed));
        form_->lblTotalErrors->setText(QString::number(n.Errors));
        form_->lblTotalAdded->setText(QString::number(n.Added));
        form_->lblTotalDeleted->setText(QString::number(n.Deleted));
        form_->lblTotalUpdated->setText(QString::number(n.Updated));
        pending_.reset();
    }
    if (form_) form_->repaint();
    // This is where Cancel clicks and window closes reach the form during a run.
    QCoreApplication::processEvents();
    sinceDraw_.restart();
}

bool TImportProgressForm::Show(const TImportProgressCaptions& c, bool showCounters) {
    // Any earlier form is finished and deleted first.
    Finish(QString(), true);
    // Without a widget application (a server run) there is no dialog: a message is shown instead,
    // and the run goes on without progress.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        ShowServerMessage(ImportMessage(ImportMsg::CannotCreateProcessDialog).toStdString(), -1);
        return false;
    }
    form_ = new TfrmZqIProcess;
    // Held for the run and released in Finish.
    guard_ = std::make_unique<TRunInputGuard>(form_);
    closedDuringRun_ = false;
    // Sets the flag when the form is destroyed during the run, so Cancelled still reports it once
    // the form is gone.
    closedWatch_ = QObject::connect(form_, &QObject::destroyed, [this] { closedDuringRun_ = true; });
    QCoreApplication::processEvents();
    // Releases any mouse grab so the new form can take clicks.
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    // Custom counter captions apply only when the counters are shown.
    if (showCounters) {
        form_->lblProcessed->setText(c.Processed);
        form_->lblErrors->setText(c.Errors);
        form_->lblAdded->setText(c.Added);
        form_->lblUpdated->setText(c.Updated);
        form_->lblDeleted->setText(c.Deleted);
    }
    form_->ShowCounters(showCounters);
    form_->setWindowTitle(c.Caption);
    form_->lblStatus->setText(c.Status);
    form_->show();
    pending_.reset();
    pendingStatus_ = c.Status;
    // Forced, so the form is drawn at once, whatever the timer says.
    Refresh(true);
    return true;
}

void TImportProgressForm::SetRange(int min, int max, int position) {
    if (!form_) return;
    form_->ProgressBar->setRange(min, max);
    form_->ProgressBar->setValue(position);
    // A 0..0 range hides the bar.
    form_->ProgressBar->setVisible(min != 0 || max != 0);
}

bool TImportProgressForm::Update(const QString& status, const TImportProgressCounters& n) {
    if (!form_) return false;
    // A new status (the closing message) shows at once; counters when their time comes.
    const bool newStatus = status != pendingStatus_;
    pending_ = n;
    pendingStatus_ = status;
    Refresh(newStatus);
    return true;
}

bool TImportProgressForm::Finish(const QString& logFileName, bool freeForm) {
    // Disconnected first, so a later close of the finished form does not count as a close during
    // the next run.
    QObject::disconnect(closedWatch_);
    closedDuringRun_ = false;
    guard_.reset();
    if (!form_) return false;
    if (pending_) Refresh(true);  // the last counters, whatever their time
    TfrmZqIProcess* form = form_;
    // The form is released from the run: it stays open with OK and View log, and the user closes
    // it, which deletes it, unless freeForm deletes it here.
    form_ = nullptr;
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    form->SetLogFileName(logFileName);
    form->btnCancel->hide();
    form->btnViewlog->show();
    form->btnOK->show();
    if (freeForm) delete form;
    QCoreApplication::processEvents();
    return true;
}

bool TImportProgressForm::Cancelled() {
    // Without a form, reports whether the run's form was destroyed.
    if (!form_) return closedDuringRun_;
    // An unforced refresh, so events (Cancel clicks) get through at most every 50 ms.
    Refresh(false);
    return !form_ || form_->Cancelled();
}

void TImportProgressForm::SetWaitCursor(bool on) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // Override cursors stack: each call with true needs its own call with false.
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
}

namespace {
// Created on the first install and reused by later installs.
TImportProgressForm* g_form = nullptr;
}

void InstallImportProgressForm() {
    if (!g_form) g_form = new TImportProgressForm;
    SetImportProgressInterface(g_form);
}

// Null until InstallImportProgressForm has run.
TImportProgressForm* ImportProgressForm() { return g_form; }
