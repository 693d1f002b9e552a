#pragma once
// While work runs on the main thread and lets the event loop turn (for painting and for its
// Stop or Cancel button), user input to every other window is dropped, whatever its
// modality: a key or click elsewhere never re-enters a handler half-way through the work,
// and a modal window that was open when the work began is no exception. The window's own
// buttons keep working, and so do the boxes and dialogs that show after the work began
// (the questions it asks on top). A close asked of another window meanwhile (its title
// bar, or the program) waits too: it is carried out once the work has ended and every box
// its caller shows after it (the work's failure) has been answered, so that the close
// handler's own questions and statements never run inside the work or under its message.
// That holds for the window manager's close too (its title bar, Alt+F4): the platform drops
// a close of a window that a modal box blocks before any event filter sees it, so the
// guard takes the window manager's message itself.
#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

class TRunInputGuard : public QObject, public QAbstractNativeEventFilter {
public:
    // window: the progress window whose input still counts (may be nullptr: none does).
    explicit TRunInputGuard(QWidget* window);
    ~TRunInputGuard() override;
    TRunInputGuard(const TRunInputGuard&) = delete;
    TRunInputGuard& operator=(const TRunInputGuard&) = delete;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool Inside(QObject* receiver) const;
    QPointer<QWidget> window_;
    // The windows shown when the guard began: they wait for the work's end.
    QList<QPointer<QWidget>> before_;
    // The windows whose close was asked during the work, closed at its end, each with the
    // windows whose close ran then and which it takes in: their answers decide it.
    struct THeldClose {
        QPointer<QWidget> window;
        QList<QPointer<QWidget>> decidedBy;
    };
    QList<THeldClose> closeAfter_;
    // The depth of event loops where the work began: its closes wait until the loop turns
    // there again.
    int loopLevel_ = 0;
    // Defers the close of w (a window open before the work).
    void HoldClose(QWidget* w);
};
