/*
 * Runs many timer items off one QTimer. An item's SetEnabled or SetInterval calls the manager's
 * Recalculate, which restarts the period of every enabled item and sets the QTimer to the smallest
 * enabled interval, capped at 150 ms. Each timeout runs Dispatch, which fires the items whose
 * interval has passed on the manager's clock. Recalculate does nothing while the manager is
 * disabled, so items added before SetEnabled(true) do not start until then.
 */
#include "tray/QwTray95.h"

#include <QTimer>
#include <algorithm>
#include <chrono>

namespace brenwick {

void TQwTimerItem::SetEnabled(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    // Disabling recalculates as well: the timer may lengthen to the next smallest interval, or
    // stay stopped when no enabled item is left.
    manager_->Recalculate();
}

void TQwTimerItem::SetInterval(int value) {
    if (value == interval_) return;
    interval_ = value;
    // A disabled item's interval has no part in the timer's period, so nothing needs
    // recalculating.
    if (enabled_) manager_->Recalculate();
}

TQwTimerManager::TQwTimerManager(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &TQwTimerManager::Dispatch);
    // Monotonic: no wrap after 49.7 days and no jump with the wall clock.
    clock_ = [] {
        using namespace std::chrono;
        return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
    };
}

TQwTimerManager::~TQwTimerManager() { timer_->stop(); }

void TQwTimerManager::SetEnabled(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    if (enabled_) Recalculate();
}

TQwTimerItem* TQwTimerManager::AddItem(bool enabled, int interval, TQwTimerItem::TCallback callback, void* data) {
    items_.push_back(std::unique_ptr<TQwTimerItem>(new TQwTimerItem(this)));
    TQwTimerItem* item = items_.back().get();
    item->enabled_ = enabled;
    item->interval_ = interval;
    item->callback_ = std::move(callback);
    item->data_ = data;
    if (enabled) Recalculate();
    return item;
}

void TQwTimerManager::Recalculate() {
    if (!enabled_) return;
    timer_->stop();
    // The cap keeps long items on fine ticks: with one item of 1000 ms the timer runs every 150
    // ms, and the item fires at the tick at 1050 ms, the first one at or past its due time.
    int candidate = 150;
    bool any = false;
    const double now = clock_();
    for (const auto& item : items_) {
        if (!item->enabled_) continue;
        any = true;
        // Every enabled item is restarted, so a change to one item also delays the items already
        // partway through their period.
        item->lastTick_ = now;
        candidate = std::min(candidate, item->interval_);
    }
    // A negative interval becomes 0. With no enabled item the timer stays stopped after the stop
    // above.
    if (any) timer_->start(std::max(candidate, 0));
}

void TQwTimerManager::Dispatch() {
    // By index: a callback may add items.
    for (size_t i = 0; i < items_.size(); ++i) {
        TQwTimerItem* item = items_[i].get();
        if (!item->enabled_ || !item->callback_) continue;
        if (clock_() - item->lastTick_ >= item->interval_) {
            item->callback_(item);
            // The tick is taken after the callback, so the time the callback takes does not count
            // toward the next period.
            item->lastTick_ = clock_();
        }
    }
}

void TQwTimerManager::SetClock(TClock clock) { clock_ = std::move(clock); }

bool TQwTimerManager::TimerActive() const { return timer_->isActive(); }
int TQwTimerManager::TimerInterval() const { return timer_->interval(); }

}  // namespace brenwick
