/*
 * Builds the exit confirmation dialog: a question, a stop checkbox that is hidden at first, and Ok
 * and Cancel buttons wired to accept and reject. Callers reach the widgets through the accessors.
 */
#include "tray/ExitDialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tray/TrayMessageBox.h"

namespace brenwick {

TExitDialog::TExitDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Confirm"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* text = new QLabel(QStringLiteral("Are you sure to close MySQL Brenwick?"), this);
    stopCB_ = new QCheckBox(QStringLiteral("&Stop MySQL Engine on exit?"), this);
    stopCB_->setToolTip(QStringLiteral("Check this box for shutdown MySQL Engine "));
    stopCB_->hide();
    ok_ = new QPushButton(this);
    ok_->setText(QStringLiteral("Ok"));
    ok_->setToolTip(QStringLiteral("Ok"));
    cancel_ = new QPushButton(this);
    cancel_->setText(QStringLiteral("Cancel"));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    auto* lay = new QVBoxLayout(this);
    // The strut keeps the dialog at least as wide as TitleBarWidth gives for it.
    lay->addStrut(TitleBarWidth(this));
    lay->addWidget(text);
    lay->addWidget(stopCB_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok_);
    row->addWidget(cancel_);
    lay->addLayout(row);
    // With Ok as the default button, Enter accepts the dialog.
    ok_->setDefault(true);
}

}  // namespace brenwick
