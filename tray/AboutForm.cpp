/*
 * Builds an about dialog that stays above other windows on a forced white background. It shows a
 * bold centred title, a support row whose link label displays the support address and uses it as
 * its command, a version line and a centred default OK button that accepts the dialog.
 */
#include "tray/AboutForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tray/LinkLabel.h"

namespace brenwick {

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Tollamar"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // The palette is copied, edited and reapplied; without setAutoFillBackground the white window
    // colour would not be painted.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* title = new QLabel(QStringLiteral("MySQL Brenwick"), this);
    QFont big = title->font();
    // Six points above the inherited size, so a 9 pt default becomes 15 pt.
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);

    auto* support = new QLabel(QStringLiteral("Support :"), this);
    link_ = new TLinkLabel(this);
    link_->setObjectName(QStringLiteral("LinkLabelSupport"));
    link_->setText(QString::fromLatin1(SupportAddress));
    // Text and command come from the same constant, so the shown address and the one used stay
    // identical.
    link_->SetCommand(QString::fromLatin1(SupportAddress));
    link_->setFont(QFont(QStringLiteral("Verdana")));
    link_->SetFontColor(Qt::blue);
    link_->SetFocusColor(QColor::fromRgb(0x666666));  // grey 6710886
    link_->SetClickAction(TClickAction::acClick);
    link_->setAlignment(Qt::AlignCenter);
    auto* version = new QLabel(QStringLiteral("Version 3.2"), this);
    version->setAlignment(Qt::AlignCenter);
    auto* ok = new QPushButton(this);
    ok->setText(QStringLiteral("OK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(title);
    auto* row = new QHBoxLayout;
    row->addWidget(support);
    // Stretch factor 1 gives the link the row's spare width while the caption keeps its natural
    // size.
    row->addWidget(link_, 1);
    lay->addLayout(row);
    lay->addWidget(version);
    auto* buttons = new QHBoxLayout;
    // Stretches on both sides keep the OK button centred.
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addStretch();
    lay->addLayout(buttons);
}

}  // namespace brenwick
