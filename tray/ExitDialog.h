#pragma once
// TExitDialog: asks before Brenwick ends, optionally stopping the server.
#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace brenwick {

class TExitDialog : public QDialog {
    Q_OBJECT
public:
    explicit TExitDialog(QWidget* parent = nullptr);
    // "&Stop MySQL Engine on exit?", hidden at first.
    QCheckBox* StopCB() const { return stopCB_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    QCheckBox* stopCB_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

}  // namespace brenwick
