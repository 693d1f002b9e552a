/*
 * Builds the entry dialog from three named edits with buddy labels, an OK/Cancel box and one
 * vertical layout. OK runs the Check callback and accepts only when it returns an empty text;
 * otherwise the text is shown and the dialog stays open. AccountProblem supplies that text for an
 * account's user and host, checked in a fixed order.
 */
#include "windows/UserDetailsDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/UserPrompts.h"

TfrmUserDetails::TfrmUserDetails(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmUserDetails"));
    setWindowTitle(QStringLiteral("User Details"));
    setModal(true);

    TitleLabel = new QLabel(this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    QFont bold = TitleLabel->font();
    bold.setBold(true);
    TitleLabel->setFont(bold);

    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setMinimumWidth(220);
        return e;
    };
    auto label = [this](const char* name, const QString& text, QLineEdit* buddy) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->setBuddy(buddy);
        return l;
    };
    edtUserName = edit("edtUserName");
    edtHost = edit("edtHost");
    edtPassword = edit("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    LabelUser = label("LabelUser", QStringLiteral("User name:"), edtUserName);
    LabelHost = label("LabelHost", QStringLiteral("Host:"), edtHost);
    LabelPassword = label("LabelPassword", QStringLiteral("Password:"), edtPassword);

    auto* buttons = new QDialogButtonBox(this);
    btnOK = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    btnCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnOK->setDefault(true);
    // Only the accepted signal goes through Check: for a user typed as "bob " the blank message is
    // shown and the entries stay as typed.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        const QString problem = Check ? Check() : QString();
        if (problem.isEmpty()) {
            accept();
            return;
        }
        ShowMessageBox(problem);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TitleLabel);
    layout->addSpacing(6);
    // Shown in the order user, host, password; typed in the order user, password, host.
    for (auto [l, e] : {std::pair{LabelUser, edtUserName}, std::pair{LabelHost, edtHost},
                        std::pair{LabelPassword, edtPassword}}) {
        layout->addWidget(l);
        layout->addWidget(e);
    }
    layout->addSpacing(6);
    layout->addWidget(buttons);
    setTabOrder(edtUserName, edtPassword);
    setTabOrder(edtPassword, edtHost);
    setTabOrder(edtHost, btnOK);
    edtUserName->setFocus();
}

void TfrmUserDetails::HidePassword() {
    LabelPassword->hide();
    edtPassword->hide();
}

QString TfrmUserDetails::AccountProblem(const QString& user, const QString& host) {
    // True only for a non-empty text with a space first or last, so an empty host passes while "
    // bob" fails.
    auto blankAtEnds = [](const QString& text) {
        return !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
    };
    // Checks stop at the first problem: an empty user is reported before any blank, and the host's
    // blanks are looked at only once the user passes.
    if (user.isEmpty()) return QStringLiteral("The user name must be provided.");
    if (blankAtEnds(user)) return QStringLiteral("The user name must not begin or end with a blank.");
    if (blankAtEnds(host)) return QStringLiteral("The host must not begin or end with a blank.");
    return {};
}
