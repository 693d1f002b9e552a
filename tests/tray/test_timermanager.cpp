// The tray icon's timer manager: one platform timer, many items, driven here by
// an injected clock and explicit ticks, plus one run on the real event loop.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "tray/TrayIcon.h"

using brenwick::TQwTimerItem;
using brenwick::TQwTimerManager;

namespace {

struct Clocked : ::testing::Test {
    double now = 1000;
    TQwTimerManager m;
    Clocked() {
        m.SetClock([this] { return now; });
        m.SetEnabled(true);
    }
    // Advances the clock to `until` in ticks of the platform timer's interval.
    void RunUntil(double until) {
        while (now + m.TimerInterval() <= until) {
            now += m.TimerInterval();
            m.Dispatch();
        }
    }
};

TEST_F(Clocked, OneSecondItemFiresAtFirstTickAfterItsInterval) {
    std::vector<double> fired;
    void* data = &fired;
    TQwTimerItem* item = m.AddItem(true, 1000, [&](TQwTimerItem* sender) {
        EXPECT_EQ(sender->Data(), data);
        fired.push_back(now);
    }, data);
    EXPECT_TRUE(m.TimerActive());
    EXPECT_EQ(m.TimerInterval(), 150);  // never slower than 150 ms
    EXPECT_EQ(item->LastTick(), 1000);
    RunUntil(1000 + 3200);
    // 150 ms ticks: 1050, 2100, 3150 after the start.
    EXPECT_EQ(fired, (std::vector<double>{2050, 3100, 4150}));
}

TEST_F(Clocked, SmallestIntervalDrivesTheTimerAndReturnsWhenSwitchedOff) {
    TQwTimerItem* slow = m.AddItem(true, 400, [](TQwTimerItem*) {});
    TQwTimerItem* fast = m.AddItem(false, 70, [](TQwTimerItem*) {});
    EXPECT_EQ(m.TimerInterval(), 150);
    fast->SetEnabled(true);
    EXPECT_EQ(m.TimerInterval(), 70);
    TQwTimerItem* mid = m.AddItem(true, 100, [](TQwTimerItem*) {});
    EXPECT_EQ(m.TimerInterval(), 70);
    fast->SetEnabled(false);
    EXPECT_EQ(m.TimerInterval(), 100);
    mid->SetEnabled(false);
    EXPECT_EQ(m.TimerInterval(), 150);
    slow->SetEnabled(false);
    EXPECT_FALSE(m.TimerActive());  // nothing enabled: the timer stays off
}

TEST_F(Clocked, SwitchingAnyItemRestartsEveryPeriod) {
    int fired = 0;
    TQwTimerItem* a = m.AddItem(true, 1000, [&](TQwTimerItem*) { ++fired; });
    TQwTimerItem* b = m.AddItem(false, 500, {});  // no callback: never called
    RunUntil(1000 + 900);
    b->SetEnabled(true);
    EXPECT_EQ(a->LastTick(), now);
    const double restarted = now;
    RunUntil(restarted + 999);
    EXPECT_EQ(fired, 0);
    RunUntil(restarted + 1200);
    EXPECT_EQ(fired, 1);
}

TEST_F(Clocked, UnchangedIntervalDoesNotRecalculateAndChangedOneDoes) {
    TQwTimerItem* a = m.AddItem(true, 1000, [](TQwTimerItem*) {});
    now += 300;
    a->SetInterval(1000);
    EXPECT_EQ(a->LastTick(), 1000);
    a->SetInterval(120);
    EXPECT_EQ(a->LastTick(), 1300);
    EXPECT_EQ(m.TimerInterval(), 120);
    // A disabled item's interval change does not recalculate either.
    TQwTimerItem* off = m.AddItem(false, 500, {});
    now += 50;
    off->SetInterval(60);
    EXPECT_EQ(m.TimerInterval(), 120);
    EXPECT_EQ(a->LastTick(), 1300);
}

TEST(TimerManager, DisabledManagerLeavesTimerAloneUntilEnabled) {
    double now = 0;
    TQwTimerManager m;
    m.SetClock([&] { return now; });
    TQwTimerItem* a = m.AddItem(true, 200, [](TQwTimerItem*) {});
    EXPECT_FALSE(m.TimerActive());
    now = 500;
    m.SetEnabled(true);
    EXPECT_TRUE(m.TimerActive());
    EXPECT_EQ(a->LastTick(), 500);
    m.SetEnabled(false);  // does not stop the platform timer
    EXPECT_TRUE(m.TimerActive());
    a->SetEnabled(false);  // no recalculation while the manager is off
    EXPECT_TRUE(m.TimerActive());
}

TEST(TimerManager, FiresOnTheRealEventLoop) {
    TQwTimerManager m;
    m.SetEnabled(true);
    QElapsedTimer t;
    t.start();
    qint64 firstAt = -1;
    int count = 0;
    m.AddItem(true, 60, [&](TQwTimerItem* self) {
        if (++count == 1) firstAt = t.elapsed();
        if (count == 3) self->SetEnabled(false);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return count >= 3; }, 3000));
    EXPECT_GE(firstAt, 55);
    EXPECT_FALSE(m.TimerActive());
}

}  // namespace
