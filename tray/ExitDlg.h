#pragma once
// TExitDialog: asks before Brenwick ends, optionally stopping the server.
#include <QDialog>

class QCheckBox;
class QLabel;
class QToolButton;

namespace brenwick {

class TExitDialog : public QDialog {
    Q_OBJECT
public:
    explicit TExitDialog(QWidget* parent = nullptr);
    // "&Stop MySQL Engine on exit?", hidden at first.
    QCheckBox* StopCB() const { return stopCB_; }
    QToolButton* OkButton() const { return ok_; }
    QToolButton* CancelButton() const { return cancel_; }

private:
    QCheckBox* stopCB_;
    QToolButton* ok_;
    QToolButton* cancel_;
};

}  // namespace brenwick
