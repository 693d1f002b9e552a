/*
 * Shows a small tool window with a status label, a progress bar and Cancel while Run executes a
 * dump synchronously. Run points the dump's OnProgress at this window and clears it again on both
 * the normal and the exception path. Cancel, and any close attempt during a run, only set the
 * dump's stop flag.
 */
#include "windows/DumpProgressWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/RunInputGuard.h"
#include "platform/UserPrompts.h"
#include "model/MySQLDump.h"
#include "windows/ToolWindowLayout.h"

TfrmDumpProg::TfrmDumpProg(QWidget* owner) : QWidget(owner, Qt::Tool) {
    setWindowTitle("MySQL Dump Progress");
    // After an accepted close the window deletes itself, so callers must not keep the pointer past
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(500, 200);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setWordWrap(true);
    Prog = new QProgressBar(this);
    Prog->setObjectName("Prog");
    Prog->setRange(0, 100);
    Prog->setValue(0);
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancelClick(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStatus);
    layout->addWidget(Prog);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdCancel);
    layout->addLayout(buttons);
}

void TfrmDumpProg::DumpProgress(const std::string& text, int maximum, int position) {
    ShowDumpProgress(lblStatus, DecodeServerText(text, -1), Prog, maximum, position);
}

void TfrmDumpProg::cmdCancelClick() {
    // Dump is null until Run is called, so Cancel pressed earlier does nothing.
    if (Dump) Dump->SetStopped(true);
}

bool TfrmDumpProg::Run(TMySQLDump& dump) {
    Dump = &dump;
    dump.OnProgress = [this](const std::string& text, int maximum, int position) {
        DumpProgress(text, maximum, position);
    };
    show();
    running_ = true;
    // The engine lets the event loop turn for this window's Cancel; input elsewhere waits.
    TRunInputGuard guard(this);
    bool ok = false;
    try {
        ok = dump.Execute(true);
    } catch (...) {
        running_ = false;
        dump.OnProgress = nullptr;
        throw;
    }
    running_ = false;
    dump.OnProgress = nullptr;
    return ok;
}

void TfrmDumpProg::closeEvent(QCloseEvent* event) {
    // While a run is active, a close becomes a stop request and is refused. Without this,
    // WA_DeleteOnClose would delete the window while Execute is still reporting to it.
    if (running_) {
        cmdCancelClick();
        event->ignore();
        return;
    }
    event->accept();
}
