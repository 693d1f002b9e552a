#pragma once
// While a window's statement waits for the server, the program stays painted: the
// statement's round trip runs on a thread of its own, and the window's thread turns the
// event loop, taking no input outside a box that, after about a second, says what waits
// and offers Cancel (Escape and the title bar's close button cancel too).
#include <functional>

#include <QDialog>

class QLabel;
class QPushButton;

class TStatementWaitBox : public QDialog {
public:
    TStatementWaitBox(const QString& kind, QWidget* parent);
    QLabel* lblWaiting = nullptr;
    QPushButton* cmdCancel = nullptr;
    std::function<void()> OnCancel;
    // Shows the seconds waited so far.
    void SetWaited(int seconds);

    void reject() override;

private:
    QString kind_;
    bool cancelled_ = false;
};

// Runs send on a thread of its own and returns once it has ended (see above); cancel is
// called on this thread when the user cancels, and must make send end soon (empty: the
// wait cannot be cut short, Cancel stays disabled).
void WaitForStatementWithBox(const std::function<void()>& send, const QString& kind,
                             const std::function<void()>& cancel);
