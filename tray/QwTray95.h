#pragma once
// Tray icon support. TQwTimerManager multiplexes the icon's timeouts (click
// versus double click, mouse exit check, animation step) over one platform timer.
#include <functional>
#include <memory>
#include <vector>

#include <QObject>

class QTimer;

namespace brenwick {

class TQwTimerManager;

class TQwTimerItem {
public:
    using TCallback = std::function<void(TQwTimerItem* sender)>;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    // Milliseconds, meant to be 55..100000; not checked.
    int Interval() const { return interval_; }
    void SetInterval(int value);
    void* Data() const { return data_; }
    // Clock reading (ms) when the item was last started or last fired.
    double LastTick() const { return lastTick_; }
    TQwTimerManager* Manager() const { return manager_; }

private:
    friend class TQwTimerManager;
    explicit TQwTimerItem(TQwTimerManager* manager) : manager_(manager) {}
    TQwTimerManager* manager_;
    bool enabled_ = false;
    int interval_ = 0;
    TCallback callback_;
    void* data_ = nullptr;
    double lastTick_ = 0;
};

class TQwTimerManager : public QObject {
    Q_OBJECT
public:
    // Milliseconds on a monotonic clock.
    using TClock = std::function<double()>;

    explicit TQwTimerManager(QObject* parent = nullptr);
    ~TQwTimerManager() override;

    bool Enabled() const { return enabled_; }
    // Turning it on recalculates; turning it off leaves the platform timer as it is.
    void SetEnabled(bool value);

    // A new item owned by the manager, appended to its list.
    TQwTimerItem* AddItem(bool enabled, int interval, TQwTimerItem::TCallback callback, void* data = nullptr);
    int Count() const { return static_cast<int>(items_.size()); }
    TQwTimerItem* Item(int index) const { return items_.at(static_cast<size_t>(index)).get(); }

    // Restarts the period of every enabled item now and sets the platform timer to
    // the smallest enabled interval, at most 150 ms. Only while enabled.
    void Recalculate();
    // One tick of the platform timer: fires every enabled item whose interval has passed.
    void Dispatch();

    // For tests and for a clock of one's own.
    void SetClock(TClock clock);
    double Now() const { return clock_(); }
    QTimer* PlatformTimer() const { return timer_; }
    bool TimerActive() const;
    int TimerInterval() const;

private:
    bool enabled_ = false;
    QTimer* timer_;
    TClock clock_;
    std::vector<std::unique_ptr<TQwTimerItem>> items_;
};

}  // namespace brenwick
