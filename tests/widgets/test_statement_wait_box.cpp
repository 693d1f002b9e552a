// The wait of a statement on the window's thread: input reaches no window that was open
// when the wait began (a modal one neither), a close asked meanwhile waits until the
// messages after the wait are answered, a statement given inside the wait is not run at
// all, and the box, modal for the program, stands on the window whose command waits, takes
// no Enter and goes as soon as the statement has ended.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>

#include "tests/support/WaitBox.h"
#include "widgets/RunInputGuard.h"
#include "widgets/StatementWaitBox.h"

namespace {

// A dialog with one button that counts its clicks.
struct Clicked : QDialog {
    explicit Clicked(QWidget* parent = nullptr) : QDialog(parent), button(new QPushButton(QStringLiteral("Go"), this)) {
        button->resize(80, 30);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        resize(200, 100);
    }
    QPushButton* button;
    int clicks = 0;
};

TEST(RunInputGuard, OnlyTheGuardedWindowAndWindowsShownAfterTakeInput) {
    Clicked modal, plain, guarded;
    modal.setModal(true);
    guarded.show();
    plain.show();
    modal.show();  // the window whose command started the work
    TRunInputGuard guard(&guarded);
    Clicked later;  // a question the work asks on top
    later.setModal(true);
    later.show();
    for (Clicked* w : {&modal, &plain, &guarded, &later}) QTest::mouseClick(w->button, Qt::LeftButton);
    QTest::keyClick(&modal, Qt::Key_Escape);
    EXPECT_EQ(modal.clicks, 0);
    EXPECT_TRUE(modal.isVisible());
    EXPECT_EQ(plain.clicks, 0);
    EXPECT_EQ(guarded.clicks, 1);
    EXPECT_EQ(later.clicks, 1);
}

// A close asked of a window that was open before the work waits for the work's end, and
// is carried out then.
TEST(RunInputGuard, ACloseAskedMeanwhileWaitsForTheEnd) {
    Clicked modal, guarded;
    modal.setModal(true);
    modal.show();
    guarded.show();
    {
        TRunInputGuard guard(&guarded);
        modal.close();
        QCoreApplication::processEvents();
        EXPECT_TRUE(modal.isVisible());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !modal.isVisible(); }, 2000));
    EXPECT_TRUE(guarded.isVisible());
}

// A close asked meanwhile is carried out only once the work's caller has said how the work
// ended (its message, a nested event loop, answered), and a title bar's close, which
// reaches the platform window first, waits like any other.
TEST(RunInputGuard, AHeldCloseWaitsForTheMessagesAfterTheWork) {
    Clicked modal, guarded;
    modal.setModal(true);
    modal.show();
    guarded.show();
    ASSERT_TRUE(modal.windowHandle());
    {
        TRunInputGuard guard(&guarded);
        QCloseEvent titleBar;
        QCoreApplication::sendEvent(modal.windowHandle(), &titleBar);
        EXPECT_FALSE(titleBar.isAccepted());
        QCoreApplication::processEvents();
        EXPECT_TRUE(modal.isVisible());
    }
    // The work's caller says how it ended (a message, its own event loop): the close waits
    // while it is open.
    {
        QEventLoop message;
        QTimer::singleShot(300, &message, &QEventLoop::quit);
        message.exec();
    }
    EXPECT_TRUE(modal.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !modal.isVisible(); }, 3000));
}

// A statement's send that waits until released (three seconds at most), counting where it
// ran.
struct Send {
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    std::atomic<bool> onWindowThread{false};
    std::function<void()> Job() {
        return [this] {
            ++runs;
            if (QThread::currentThread() == qApp->thread()) onWindowThread = true;
            for (int i = 0; !release && i < 600; ++i) QThread::msleep(5);
        };
    }
};

TEST(StatementWaitBox, AStatementGivenInsideAWaitIsNotRun) {
    Send first, second;
    bool secondRan = true;
    QWidget* boxParent = reinterpret_cast<QWidget*>(1);
    Clicked window;  // the window of the command
    window.show();
    // Inside the first wait (a timer, a queued call): the second is refused at once, and
    // the first goes on until its box is cancelled.
    QTimer::singleShot(300, [&] {
        EXPECT_TRUE(StatementWaiting());
        secondRan = WaitForStatementWithBox(second.Job(), QStringLiteral("GRANT"), [&] { second.release = true; });
    });
    QElapsedTimer t;
    t.start();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (TStatementWaitBox* box = kvtest::VisibleWaitBox()) {
            look.stop();
            boxParent = box->parentWidget();
            QTest::mouseClick(box->cmdCancel, Qt::LeftButton);
        }
    });
    look.start(20);
    EXPECT_TRUE(WaitForStatementWithBox(first.Job(), QStringLiteral("GRANT"), [&] { first.release = true; }, &window));
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(second.runs, 0);
    EXPECT_EQ(first.runs, 1);
    EXPECT_FALSE(first.onWindowThread);
    EXPECT_FALSE(StatementWaiting());
    EXPECT_EQ(boxParent, &window);
}

// The box is modal for the whole program (a window manager keeps it above whatever is
// clicked), Enter typed on after a question does not cancel it, Escape does, and it goes as
// soon as its statement has ended, even while a box shown meanwhile (another thread's
// message) still holds the event loop.
TEST(StatementWaitBox, TheBoxIsModalTakesNoEnterAndGoesWhenTheStatementEnds) {
    Clicked window;
    window.show();
    Send send;
    bool cancelled = false, modal = false, afterEnter = false, hiddenUnderMessage = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        TStatementWaitBox* box = kvtest::VisibleWaitBox();
        if (!box) return;
        look.stop();
        modal = box->windowModality() == Qt::ApplicationModal;
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClick(box->cmdCancel, Qt::Key_Enter);
        afterEnter = !cancelled && box->isVisible();
        // Another thread's message opens over the box; the statement ends under it.
        QEventLoop message;
        QTimer::singleShot(100, [&] { send.release = true; });
        QTimer::singleShot(600, &message, &QEventLoop::quit);
        message.exec();
        hiddenUnderMessage = !box->isVisible();
    });
    look.start(20);
    EXPECT_TRUE(WaitForStatementWithBox(send.Job(), QStringLiteral("UPDATE"), [&] { cancelled = true; }, &window));
    EXPECT_TRUE(modal);
    EXPECT_TRUE(afterEnter);
    EXPECT_TRUE(hiddenUnderMessage);
    EXPECT_FALSE(cancelled);

    // Escape cancels.
    Send second;
    QTimer escape;
    QObject::connect(&escape, &QTimer::timeout, [&] {
        if (TStatementWaitBox* box = kvtest::VisibleWaitBox()) {
            escape.stop();
            QTest::keyClick(box, Qt::Key_Escape);
        }
    });
    escape.start(20);
    EXPECT_TRUE(WaitForStatementWithBox(second.Job(), QStringLiteral("UPDATE"), [&] { second.release = true; }, &window));
    EXPECT_TRUE(second.release);
}

// The box stands on the window the command names, never on one guessed from the input
// that came before.
TEST(StatementWaitBox, TheBoxStandsOnTheWindowOfTheCommand) {
    Clicked main, other;
    main.show();
    other.show();
    QTest::mouseClick(main.button, Qt::LeftButton);
    EXPECT_EQ(WaitBoxOwner(&other), &other);
    // No window named (a command-line job): none, whichever window took the last click.
    EXPECT_EQ(WaitBoxOwner(nullptr), nullptr);
    // A dialog of the window, closed before its statement starts (Add User's details), or
    // a window not shown yet: the window it stands on.
    {
        Clicked details(&main);
        details.show();
        QTest::mouseClick(details.button, Qt::LeftButton);
        EXPECT_EQ(WaitBoxOwner(&details), &details);
        details.hide();
        EXPECT_EQ(WaitBoxOwner(&details), &main);
    }
    // A modal window holds the input: a box anywhere else would be out of its reach.
    Clicked modal;
    modal.setModal(true);
    modal.show();
    EXPECT_EQ(WaitBoxOwner(&main), &modal);
    EXPECT_EQ(WaitBoxOwner(nullptr), &modal);
    Clicked ofModal(&modal);
    ofModal.show();
    EXPECT_EQ(WaitBoxOwner(&ofModal), &ofModal);
}

}  // namespace
