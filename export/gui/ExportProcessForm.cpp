/*
 * Builds the export's progress dialog and plugs the GUI into the export engine's hooks.
 * InstallExportGui fills the TExportUi callbacks with lambdas that share one form (g_form) and one
 * input guard (g_guard). ShowProgress replaces any earlier form, UpdateProgress and the cancel
 * hooks act only while a form exists, and CloseProgress drops the guard before deleting the form.
 * The clipboard hooks are set only on a GUI platform with a usable clipboard.
 */
#include "export/gui/ExportProcessForm.h"

#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "widgets/RunInputGuard.h"
#include "export/ExportUi.h"
#include "export/gui/ExportSetupDialog.h"

TfrmZqEProcess::TfrmZqEProcess(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmZqEProcess"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setMinimumWidth(320);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    layout->addWidget(lblStatus);
    layout->addWidget(ProgressBar);
    layout->addWidget(btnCancel, 0, Qt::AlignHCenter);
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    // Starts the timer that UpdateStatus uses to space out repaints and event processing.
    sinceEvents_.start();
}

void TfrmZqEProcess::SetRange(int minimum, int maximum, int position) {
    ProgressBar->setRange(minimum, maximum);
    ProgressBar->setValue(position);
    // An empty run has nothing to measure.
    ProgressBar->setVisible(minimum != 0 || maximum != 0);
}

void TfrmZqEProcess::UpdateStatus(const QString& text, int position, bool force) {
    lblStatus->setText(text);
    // A position outside the bar's range leaves the bar as it is, so with a range of 0..100 a
    // position of -1 changes only the text.
    if (position >= ProgressBar->minimum() && position <= ProgressBar->maximum()) ProgressBar->setValue(position);
    // Within 50 ms of the last pass only the label and the bar's value change; force skips the
    // wait.
    if (!force && sinceEvents_.elapsed() < 50) return;
    sinceEvents_.restart();
    // The export holds the main thread between calls, so the form is painted at once, and
    // processEvents then delivers a pending Cancel click.
    repaint();
    QCoreApplication::processEvents();
}

namespace {
// QPointer becomes null when the form is deleted, so the hooks can test it instead of holding a
// dangling pointer.
QPointer<TfrmZqEProcess> g_form;
// While the export runs, input reaches only the form (its Cancel) and boxes on top.
std::unique_ptr<TRunInputGuard> g_guard;

// Widgets need a QApplication; under a plain QCoreApplication ShowProgress reports that no form
// was shown.
bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

bool HaveClipboard() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QString platform = QGuiApplication::platformName();
    // The offscreen and minimal platforms have no usable system clipboard.
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
}  // namespace

void InstallExportGui() {
    TExportUi& ui = ExportUi();
    ui.ShowProgress = [](const QString& caption, const QString& status, int minimum, int maximum, int position) {
        if (!HaveWidgets()) return false;
        // A form left from an earlier run is deleted first; deleting a null pointer does nothing.
        delete g_form.data();
        auto* f = new TfrmZqEProcess(QApplication::activeWindow());
        // Closing does not delete the form; CloseProgress or the next ShowProgress deletes it.
        f->setAttribute(Qt::WA_DeleteOnClose, false);
        f->setWindowTitle(caption);
        f->lblStatus->setText(status);
        f->SetRange(minimum, maximum, position);
        g_form = f;
        g_guard = std::make_unique<TRunInputGuard>(f);
        f->show();
        // Lets the form appear before the export starts its work.
        QCoreApplication::processEvents();
        return true;
    };
    ui.UpdateProgress = [](const QString& status, int position, int maximum) {
        (void)maximum;
        if (g_form) g_form->UpdateStatus(status, position);
    };
    ui.CloseProgress = [] {
        // The guard goes before the form it refers to.
        g_guard.reset();
        delete g_form.data();
        g_form = nullptr;
        QCoreApplication::processEvents();
    };
    ui.ProgressCanceled = [] { return g_form && g_form->Canceled(); };
    ui.SetProgressCanceled = [](bool v) {
        if (g_form) g_form->SetCanceled(v);
    };
    if (HaveClipboard()) {
        ui.GetClipboardText = [](QString* text) {
            if (!HaveClipboard()) return false;
            *text = QGuiApplication::clipboard()->text();
            return true;
        };
        ui.SetClipboardText = [](const QString& text) {
            if (!HaveClipboard()) return false;
            QGuiApplication::clipboard()->setText(text);
            return true;
        };
    } else {
        ui.GetClipboardText = nullptr;
        ui.SetClipboardText = nullptr;
    }
    ui.OpenDocument = [](const QString& fileName) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
    };
    ui.SetWaitCursor = [](bool busy) {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
        if (busy) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else QGuiApplication::restoreOverrideCursor();
    };
    TZqExportMonitor::SetupDialog = ShowExportSetupDialog;
}
