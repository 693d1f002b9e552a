// The tray icon component on the offscreen platform (no tray needed): owner
// check, tip, state rules, animation frames, click against double click, the
// menu, the single deferred call, update locks, hiding and showing the form;
// and the link label of the about box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include "platform/Exception.h"
#include "tests/support/TestServer.h"
#include "tray/LinkLabel.h"
#include "tray/TrayIcon.h"
#include "tray/AboutForm.h"

using namespace brenwick;

namespace {

QIcon Solid(QColor c) {
    QPixmap pm(16, 16);
    pm.fill(c);
    return QIcon(pm);
}

QRgb Pixel(const QIcon& icon) { return icon.pixmap(16, 16).toImage().pixel(8, 8); }

std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const EInvalidOperation& e) {
        return e.what();
    }
    return "(nothing raised)";
}

TEST(TrayIcon, OwnedByAFormOnly) {
    QWidget form;
    QWidget child(&form);
    QObject plain;
    for (QObject* owner : {static_cast<QObject*>(&child), &plain, static_cast<QObject*>(nullptr)})
        EXPECT_EQ(Message([&] { TQwTrayIcon95 t(owner); }), "TrayIcons must be owned by a Form !");
    TQwTrayIcon95 t(&form);
    EXPECT_EQ(t.OwnerForm(), &form);
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.State(), TQwTrayIconState::tsEnabled);
    EXPECT_EQ(t.Options(), unsigned(toMinimizeToTray | toUnclutterTaskBar | toCloseFormsOnHideApp));
}

TEST(TrayIcon, TipCutTo63AndHidden) {
    QWidget form;
    TQwTrayIcon95 t(&form);
    const QString hint = QString(100, QLatin1Char('x'));
    t.SetHint(hint);
    EXPECT_EQ(t.Tip(), QString(63, QLatin1Char('x')));
    t.SetShowHint(false);
    EXPECT_EQ(t.Tip(), "");
    t.SetHint("short");
    EXPECT_EQ(t.Tip(), "");
    t.SetShowHint(true);
    EXPECT_EQ(t.Tip(), "short");
    // A character outside the basic plane is not cut in half.
    t.SetHint(QString(62, QLatin1Char('y')) + QString::fromUtf8("\xF0\x9F\x90\xAC"));
    EXPECT_EQ(t.Tip(), QString(62, QLatin1Char('y')));
}

TEST(TrayIcon, StateRules) {
    QWidget form;
    TQwTrayIcon95 t(&form);
    t.SetIcon(Solid(Qt::green));
    t.SetDisabledIcon(Solid(Qt::gray));
    int calls = 0;
    t.OnStateChanging = [&](QObject*, TQwTrayIconState&) { ++calls; };
    // Inactive: only stored.
    t.SetState(TQwTrayIconState::tsDisabled);
    EXPECT_EQ(calls, 0);
    t.SetActive(true);
    EXPECT_EQ(Pixel(t.DisplayIcon()), QColor(Qt::gray).rgb());

    t.SetState(TQwTrayIconState::tsEnabled);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Pixel(t.DisplayIcon()), QColor(Qt::green).rgb());
    t.SetState(TQwTrayIconState::tsEnabled);  // unchanged: no event
    EXPECT_EQ(calls, 1);

    // A handler that puts the current state back cancels the change.
    t.OnStateChanging = [&](QObject*, TQwTrayIconState& next) { next = TQwTrayIconState::tsEnabled; };
    t.SetState(TQwTrayIconState::tsDisabled);
    EXPECT_EQ(t.State(), TQwTrayIconState::tsEnabled);

    // Setting the state from the handler is refused; the state stays.
    t.OnStateChanging = [&](QObject*, TQwTrayIconState&) { t.SetState(TQwTrayIconState::tsAnimated); };
    EXPECT_EQ(Message([&] { t.SetState(TQwTrayIconState::tsDisabled); }),
              "You cannot modify the state property in the OnStateChanging event !!!");
    EXPECT_EQ(t.State(), TQwTrayIconState::tsEnabled);
    t.OnStateChanging = nullptr;
    t.SetState(TQwTrayIconState::tsDisabled);  // the refusal left no flag behind
    EXPECT_EQ(t.State(), TQwTrayIconState::tsDisabled);

    // Animated without frames: the picture stays, nothing raised.
    t.SetState(TQwTrayIconState::tsAnimated);
    EXPECT_EQ(Pixel(t.DisplayIcon()), QColor(Qt::gray).rgb());
}

TEST(TrayIcon, AnimationFramesFromFiles) {
    kvtest::TempDir dir;
    const QString red = QString::fromStdString(dir.File("red.png")), blue = QString::fromStdString(dir.File("blue.png"));
    Solid(Qt::red).pixmap(16, 16).save(red);
    Solid(Qt::blue).pixmap(16, 16).save(blue);
    QWidget form;
    TQwTrayIcon95 t(&form);
    t.SetIcon(Solid(Qt::green));
    t.SetActive(true);
    int steps = 0;
    t.OnAnimation = [&](QObject*) { ++steps; };
    t.Animation().SetIcons({red, QString::fromStdString(dir.File("missing.png")), blue});
    t.Animation().SetInterval(100);
    t.SetState(TQwTrayIconState::tsAnimated);
    EXPECT_EQ(steps, 1);  // the first frame at once
    EXPECT_EQ(Pixel(t.DisplayIcon()), QColor(Qt::red).rgb());
    std::vector<QRgb> seen;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        seen.push_back(Pixel(t.DisplayIcon()));
        return steps >= 4;
    }, 5000));
    // The missing frame leaves the red one; then blue; then red again.
    EXPECT_NE(std::find(seen.begin(), seen.end(), QColor(Qt::blue).rgb()), seen.end());
    EXPECT_EQ(std::find(seen.begin(), seen.end(), QColor(Qt::green).rgb()), seen.end());
    t.SetState(TQwTrayIconState::tsEnabled);
    const int stopped = steps;
    QTest::qWait(350);
    EXPECT_EQ(steps, stopped);
    EXPECT_EQ(Pixel(t.DisplayIcon()), QColor(Qt::green).rgb());
}

TEST(TrayIcon, ClickAgainstDoubleClick) {
    QWidget form;
    TQwTrayIcon95 t(&form);
    std::string events;
    t.OnClick = [&](QObject*) { events += "click "; };

    // Without a double-click handler: through the deferred call, not at once.
    t.TrayMessage(TQwTrayMouse::LeftDown);
    EXPECT_EQ(events, "");
    QCoreApplication::processEvents();
    EXPECT_EQ(events, "click ");

    t.OnDblClick = [&](QObject*) { events += "double "; };
    events.clear();
    QElapsedTimer clock;
    clock.start();
    t.TrayMessage(TQwTrayMouse::LeftDown);
    EXPECT_TRUE(t.ClickTimerRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty(); }, 3000));
    EXPECT_GE(clock.elapsed(), 390);
    EXPECT_EQ(events, "click ");

    // A quick second press: the double click only.
    events.clear();
    t.TrayMessage(TQwTrayMouse::LeftDown);
    QTest::qWait(100);
    t.TrayMessage(TQwTrayMouse::LeftDouble);
    QTest::qWait(600);
    EXPECT_EQ(events, "double ");
    EXPECT_FALSE(t.ClickTimerRunning());

    // A slow one: the click, then the double click.
    events.clear();
    t.TrayMessage(TQwTrayMouse::LeftDown);
    QTest::qWait(700);
    t.TrayMessage(TQwTrayMouse::LeftDouble);
    EXPECT_EQ(events, "click double ");
}

TEST(TrayIcon, RightClickOpensTheMenuOnly) {
    QWidget form;
    QMenu menu;
    menu.addAction("Open");
    TQwTrayIcon95 t(&form);
    int clicks = 0;
    t.OnClick = t.OnDblClick = [&](QObject*) { ++clicks; };
    t.SetPopupMenu(&menu);
    t.SetAutoPopup(true);
    t.TrayMessage(TQwTrayMouse::RightDown, QPoint(10, 10));
    QTest::qWait(600);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(clicks, 0);
    menu.hide();
    // Without AutoPopup a right press is a click.
    t.SetAutoPopup(false);
    t.TrayMessage(TQwTrayMouse::RightDown);
    QTest::qWait(600);
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(clicks, 1);
}

TEST(TrayIcon, OneDeferredCallAndNestedLocks) {
    QWidget form;
    TQwTrayIcon95 t(&form);
    std::string ran;
    t.PostDeferred([&] { ran += "first "; });
    t.PostDeferred([&] { ran += "second "; throw std::runtime_error("swallowed"); });
    EXPECT_TRUE(t.DeferredPending());
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, "second ");
    EXPECT_FALSE(t.DeferredPending());

    t.LockUpdates(true);
    t.LockUpdates(true);
    t.LockUpdates(false);
    EXPECT_EQ(TQwTrayIcon95::LockCount(), 1);
    EXPECT_FALSE(form.updatesEnabled());
    t.LockUpdates(false);
    EXPECT_EQ(TQwTrayIcon95::LockCount(), 0);
    EXPECT_TRUE(form.updatesEnabled());
}

TEST(TrayIcon, HideAndShowTheApplication) {
    QWidget form;
    QWidget other;
    TQwTrayIcon95 t(&form);
    int minimized = 0;
    t.OnAppMinimize = [&](QObject*) { ++minimized; };
    form.show();
    other.show();
    // Closing forms: the main form hidden, the others closed, at once.
    t.HideApplication();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(other.isVisible());
    t.ShowApplication();
    EXPECT_FALSE(form.isVisible());  // deferred
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isVisible());

    // Minimize to tray: the form goes once the event is handled.
    t.SetOptions(toMinimizeToTray);
    t.SetActive(true);
    form.showMinimized();
    QTest::qWait(50);
    EXPECT_FALSE(form.isVisible());
    EXPECT_GE(minimized, 1);
    t.ShowApplication();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
    t.SetActive(false);
}

// ------------------------------------------------------------------ link label

TEST(LinkLabel, ClickActionsAndFocusLook) {
    std::vector<QString> opened;
    TCustomLinkLabel::SetOpener([&](const QString& c, TShow) { opened.push_back(c); });
    {
        QWidget host;
        TLinkLabel l(&host);
        EXPECT_EQ(l.size(), QSize(65, 17));
        l.SetCommand("https://example.org/");
        l.SetFontColor(Qt::blue);
        host.show();
        QTest::mouseClick(&l, Qt::LeftButton);
        EXPECT_TRUE(opened.empty());  // default: double click only
        QTest::mouseDClick(&l, Qt::LeftButton);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], "https://example.org/");
        l.SetClickAction(TClickAction::acNone);
        QTest::mouseDClick(&l, Qt::LeftButton);
        EXPECT_EQ(opened.size(), 1u);

        // The about box's link: a click opens it; the mouse turns it grey.
        TAboutForm about;
        EXPECT_EQ(about.windowTitle(), "About Tollamar");
        TLinkLabel* link = about.LinkLabelSupport();
        about.show();
        QTest::mouseClick(link, Qt::LeftButton);
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_EQ(opened[1], SupportAddress);
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(link, &enter);
        EXPECT_EQ(link->FontColor(), QColor::fromRgb(6710886));
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link, &leave);
        EXPECT_EQ(link->FontColor(), QColor(Qt::blue));
        EXPECT_NE(link->cursor().shape(), Qt::PointingHandCursor);
    }
    TCustomLinkLabel::SetOpener({});
}

}  // namespace
