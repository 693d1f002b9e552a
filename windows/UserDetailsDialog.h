#pragma once
// TfrmUserDetails: the small entry dialog of the user manager for a user (name, host,
// password) or a host (host, database). The caller sets the title label, relabels or
// hides the fields it does not need, runs it modally and frees it.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmUserDetails : public QDialog {
    Q_OBJECT
public:
    explicit TfrmUserDetails(QWidget* owner = nullptr);

    // Hides the password label and edit (the host form).
    void HidePassword();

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
