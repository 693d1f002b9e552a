#pragma once
// While a window's statement waits for the server, the program stays painted: the
// statement's round trip runs on a thread of its own, and the window's thread turns the
// event loop, taking no input outside a box that, after about a second, says what waits
// and offers Cancel (Escape and the title bar's close button cancel too; Enter and Space
// do not, so a key typed on after a question never cancels). The box is modal for the whole
// program: the window manager keeps it above the window it stands on and gives it the
// focus whatever is clicked meanwhile, that window modal or not.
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

// Runs send on a thread of its own and returns true once it has ended (see above); cancel
// is called on this thread when the user cancels, and must make send end soon (empty: the
// wait cannot be cut short, Cancel stays disabled). The box stands on owner's window, the
// one whose command waits (WaitBoxOwner). While another statement waits (a wait
// inside a wait) send is not run and the answer is false: the thread that carries
// statements is busy, and running it here would freeze every window on a link that may
// be the other statement's. The box goes as soon as send has ended, even while a box
// shown meanwhile (another thread's message) still holds the event loop.
bool WaitForStatementWithBox(const std::function<void()>& send, const QString& kind,
                             const std::function<void()>& cancel, QObject* owner = nullptr);

// True while a statement waits on this thread (inside WaitForStatementWithBox).
bool StatementWaiting();

// The window a wait box stands on: owner's window, the one whose command waits (hidden
// meanwhile, such as a dialog closed before its statement, or not shown yet: the visible
// window it stands on). A modal window holding the input comes before any window outside
// it. Null where the command has no window (a command-line job, a test's own call): the
// box then stands on no window, still modal for the program.
QWidget* WaitBoxOwner(QObject* owner);
