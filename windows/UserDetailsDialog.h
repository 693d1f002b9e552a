#pragma once
// TfrmUserDetails: the small entry dialog of the user manager for a user (name, host,
// password) or a host (host, database). The caller sets the title label, relabels or
// hides the fields it does not need, runs it modally and frees it.
#include <functional>

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmUserDetails : public QDialog {
    Q_OBJECT
public:
    explicit TfrmUserDetails(QWidget* owner = nullptr);

    // Hides the password label and edit (the host form).
    void HidePassword();

    // Run by OK: a text refuses the entries, is shown, and the dialog stays open with
    // what was typed. Unset: OK closes the dialog.
    std::function<QString()> Check;
    // The check of an account's names: a user name is required, and neither name may
    // begin or end with a blank (the server would keep the blank in the name).
    static QString AccountProblem(const QString& user, const QString& host);

    QLabel* TitleLabel = nullptr;
    QLabel* LabelUser = nullptr;
    QLabel* LabelHost = nullptr;
    QLabel* LabelPassword = nullptr;
    QLineEdit* edtUserName = nullptr;
    QLineEdit* edtHost = nullptr;
    QLineEdit* edtPassword = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
};
