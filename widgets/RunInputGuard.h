#pragma once
// While work runs on the main thread and lets the event loop turn (for painting and for its
// Stop or Cancel button), user input to every other window is dropped, as a modal window
// would have it: a key or click elsewhere never re-enters a handler half-way through the
// work. The window's own buttons keep working.
#include <QObject>
#include <QPointer>

class QWidget;

class TRunInputGuard : public QObject {
public:
    // window: the progress window whose input still counts (may be nullptr: none does).
    explicit TRunInputGuard(QWidget* window);
    ~TRunInputGuard() override;
    TRunInputGuard(const TRunInputGuard&) = delete;
    TRunInputGuard& operator=(const TRunInputGuard&) = delete;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    bool Inside(QObject* receiver) const;
    QPointer<QWidget> window_;
};
