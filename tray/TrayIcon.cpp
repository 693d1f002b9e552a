/*
 * Implements a timer multiplexer and a tray icon built on it. TQwTimerManager runs one QTimer at
 * the smallest enabled item interval, capped at 150 ms, and on each tick fires every item whose
 * own interval has passed since its last tick. TQwTrayIcon95 owns two such items, the click wait
 * and the animation step, and feeds Qt's tray activation signal into TrayMessage, which tells a
 * click from a double click. An event filter on the owner form turns minimize and restore into
 * hiding and showing the application. The update lock count and the guard against changing the
 * state from OnStateChanging are file-level, so they are shared by every icon in the process.
 */
#include "tray/TrayIcon.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <chrono>

#include "platform/Exception.h"

namespace brenwick {

// Recalculate restarts the period of every enabled item, not just this one, so toggling one item
// also delays the others' next firing.
void TQwTimerItem::SetEnabled(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    manager_->Recalculate();
}

void TQwTimerItem::SetInterval(int value) {
    if (value == interval_) return;
    interval_ = value;
    // A disabled item's new interval is only read by the next Recalculate.
    if (enabled_) manager_->Recalculate();
}

TQwTimerManager::TQwTimerManager(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &TQwTimerManager::Dispatch);
    // Monotonic: no wrap after 49.7 days and no jump with the wall clock.
    clock_ = [] {
        using namespace std::chrono;
        // Steady clock reading converted to fractional milliseconds.
        return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
    };
}

TQwTimerManager::~TQwTimerManager() { timer_->stop(); }

void TQwTimerManager::SetEnabled(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    if (enabled_) Recalculate();
}

// Items are never removed, and each lives in a unique_ptr, so the returned pointer stays valid for
// the manager's lifetime even when the vector grows.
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
    // Example: enabled items of 400 and 1000 ms give a 150 ms platform timer, so the 400 ms item
    // fires on the tick at about 450 ms, the first one where 400 ms have passed; a 100 ms item
    // would bring the timer down to 100.
    int candidate = 150;
    bool any = false;
    const double now = clock_();
    for (const auto& item : items_) {
        if (!item->enabled_) continue;
        any = true;
        item->lastTick_ = now;
        candidate = std::min(candidate, item->interval_);
    }
    // A negative interval clamps to 0. With no enabled item the timer stays stopped after the stop
    // above.
    if (any) timer_->start(std::max(candidate, 0));
}

void TQwTimerManager::Dispatch() {
    // By index: a callback may add items.
    for (size_t i = 0; i < items_.size(); ++i) {
        // items_.size() is re-read on each pass, so items added by a callback are visited in the
        // same Dispatch; an enabled one was just stamped by Recalculate and does not fire yet.
        TQwTimerItem* item = items_[i].get();
        if (!item->enabled_ || !item->callback_) continue;
        if (clock_() - item->lastTick_ >= item->interval_) {
            item->callback_(item);
            // The next period counts from the end of the callback, not from the moment it was due.
            item->lastTick_ = clock_();
        }
    }
}

void TQwTimerManager::SetClock(TClock clock) { clock_ = std::move(clock); }

bool TQwTimerManager::TimerActive() const { return timer_->isActive(); }
int TQwTimerManager::TimerInterval() const { return timer_->interval(); }

}  // namespace brenwick

// ------------------------------------------------------------------ tray icon

namespace brenwick {

namespace {
// Nesting depth of LockUpdates across all tray icons; the owner form's updates are switched off at
// 1 and back on at 0.
int g_lockCount = 0;
// Set while an OnStateChanging handler runs.
bool g_inStateChanging = false;
}  // namespace

void TQwTrayIconAnimation::SetInterval(int value) {
    if (value == interval_) return;
    interval_ = value;
    // Restarts the animation from frame 0 so the new interval takes effect at once.
    if (owner_->Active() && owner_->State() == TQwTrayIconState::tsAnimated) owner_->StartAnimation();
}

void TQwTrayIconAnimation::SetIcons(const QStringList& value) {
    icons_ = value;
    // The frame index is reset only while animating; StartAnimation resets it otherwise.
    if (owner_->Active() && owner_->State() == TQwTrayIconState::tsAnimated) index_ = 0;
}

TQwTrayIcon95::TQwTrayIcon95(QObject* owner) : QObject(owner) {
    auto* form = qobject_cast<QWidget*>(owner);
    if (!form || !form->isWindow()) throw EInvalidOperation("TrayIcons must be owned by a Form !");
    form_ = form;
    timers_ = new TQwTimerManager(this);
    timers_->SetEnabled(true);
    clickItem_ = timers_->AddItem(false, DoubleClickWait, [this](TQwTimerItem*) { ClickEnd(); });
    animation_.reset(new TQwTrayIconAnimation(this));
    // The animation item starts disabled; StartAnimation turns it on only while the state is
    // tsAnimated.
    animation_->item_ = timers_->AddItem(false, animation_->interval_, [this](TQwTimerItem*) { AnimationStep(); });

    sys_ = new QSystemTrayIcon(this);
    connect(sys_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        const QPoint at = QCursor::pos();
        // Qt's Trigger is treated as a left press, so RightDown never arrives through this path;
        // the context menu is left to QSystemTrayIcon.
        switch (reason) {
        case QSystemTrayIcon::Trigger: TrayMessage(TQwTrayMouse::LeftDown, at); break;
        case QSystemTrayIcon::DoubleClick: TrayMessage(TQwTrayMouse::LeftDouble, at); break;
        case QSystemTrayIcon::MiddleClick: TrayMessage(TQwTrayMouse::MiddleDown, at); break;
        default: break;  // Context: the tray shows the menu itself
        }
    });
    form->installEventFilter(this);
    // The end of the program or of the session takes the icon away.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { EndSession(); });
}

TQwTrayIcon95::~TQwTrayIcon95() {
    HideIcon();
    timers_->SetEnabled(false);
    // The timer manager is a child QObject and is deleted after this body, so its platform timer
    // is stopped here first.
    timers_->PlatformTimer()->stop();
}

void TQwTrayIcon95::SetIcon(const QIcon& value) {
    icon_ = value;
    Refresh();
}

void TQwTrayIcon95::SetDisabledIcon(const QIcon& value) {
    disabledIcon_ = value;
    Refresh();
}

void TQwTrayIcon95::SetActive(bool value) {
    if (value) ShowIcon();
    else HideIcon();
}

void TQwTrayIcon95::SetAutoPopup(bool value) {
    autoPopup_ = value;
    // With a context menu set, Qt opens it on the right button itself; the QPointer yields null
    // once the menu is destroyed.
    sys_->setContextMenu(autoPopup_ ? popupMenu_.data() : nullptr);
}

void TQwTrayIcon95::SetPopupMenu(QMenu* value) {
    popupMenu_ = value;
    sys_->setContextMenu(autoPopup_ ? popupMenu_.data() : nullptr);
}

void TQwTrayIcon95::SetHint(const QString& value) {
    if (value == hint_) return;
    hint_ = value;
    if (showHint_) ApplyTip();
}

void TQwTrayIcon95::SetShowHint(bool value) {
    showHint_ = value;
    ApplyTip();
}

void TQwTrayIcon95::ApplyTip() {
    // Example: a 70-character hint becomes its first 63 characters, or 62 when the 63rd is a high
    // surrogate; with ShowHint off the tip is empty.
    tip_ = showHint_ ? hint_.left(TipLength) : QString();
    // Never leave half of a surrogate pair at the cut.
    if (!tip_.isEmpty() && tip_.back().isHighSurrogate()) tip_.chop(1);
    if (active_) sys_->setToolTip(tip_);
}

void TQwTrayIcon95::ShowIcon() {
    if (active_) return;
    // Refresh runs while active_ is still false so it only computes display_; the icon and tip are
    // then pushed once below.
    Refresh();
    active_ = true;
    sys_->setIcon(display_);
    sys_->setToolTip(tip_);
    sys_->show();
    if (state_ == TQwTrayIconState::tsAnimated) StartAnimation();
}

void TQwTrayIcon95::HideIcon() {
    if (!active_) return;
    active_ = false;
    // The state stays tsAnimated, so a later ShowIcon restarts the animation.
    if (state_ == TQwTrayIconState::tsAnimated) StopAnimation();
    sys_->hide();
}

void TQwTrayIcon95::Refresh() {
    switch (state_) {
    case TQwTrayIconState::tsEnabled: display_ = icon_; break;
    case TQwTrayIconState::tsDisabled: display_ = disabledIcon_; break;
    // Shows the current frame; an index outside the list leaves display_ unchanged.
    case TQwTrayIconState::tsAnimated: LoadFrame(animation_->index_); break;
    }
    if (active_) {
        sys_->setIcon(display_);
        sys_->setToolTip(tip_);
    }
}

void TQwTrayIcon95::LoadFrame(int index) {
    if (index < 0 || index >= animation_->icons_.size()) return;
    const QString name = animation_->icons_.at(index);
    const QString file = animation_->options_ == TQwTrayIconAnimationOptions::aoIconsAreFiles
                             ? name
                             : QStringLiteral(":/icons/") + name.toUpper();
    QPixmap pm;
    // A frame that cannot be read leaves the previous picture.
    if (pm.load(file)) display_ = QIcon(pm);
}

void TQwTrayIcon95::SetState(TQwTrayIconState value) {
    // The flag is shared by all icons, so a SetState on any icon from inside a handler throws, and
    // the flag is cleared first so later calls work.
    if (g_inStateChanging) {
        g_inStateChanging = false;
        throw EInvalidOperation("You cannot modify the state property in the OnStateChanging event !!!");
    }
    if (!active_) {
        // While hidden the state changes silently: no handler, no refresh; ShowIcon picks it up.
        state_ = value;
        return;
    }
    if (value == state_) return;
    TQwTrayIconState next = value;
    if (OnStateChanging) {
        g_inStateChanging = true;
        try {
            // The handler may rewrite next; setting it back to the current state cancels the
            // change.
            OnStateChanging(this, next);
        } catch (...) {
            g_inStateChanging = false;
            throw;
        }
        g_inStateChanging = false;
    }
    if (next == state_) return;
    // The old animation is stopped before the switch, the picture refreshed, and a new one started
    // only for tsAnimated.
    if (state_ == TQwTrayIconState::tsAnimated) StopAnimation();
    state_ = next;
    Refresh();
    if (state_ == TQwTrayIconState::tsAnimated) StartAnimation();
}

void TQwTrayIcon95::StartAnimation() {
    StopAnimation();
    animation_->index_ = 0;
    // The step shows frame 0 and moves the index to 1; OnAnimation runs user code inside it, hence
    // the state check below.
    AnimationStep();
    if (state_ == TQwTrayIconState::tsAnimated) {
        animation_->item_->SetInterval(animation_->interval_);
        animation_->item_->SetEnabled(true);
    }
}

void TQwTrayIcon95::StopAnimation() { animation_->item_->SetEnabled(false); }

void TQwTrayIcon95::AnimationStep() {
    if (OnAnimation) OnAnimation(this);
    Refresh();
    const int n = static_cast<int>(animation_->icons_.size());
    // Example: with 3 frames index 2 wraps to 0; with no frames the index stays 0.
    animation_->index_ = animation_->index_ + 1 < n ? animation_->index_ + 1 : 0;
}

bool TQwTrayIcon95::ClickTimerRunning() const { return clickItem_->Enabled(); }

void TQwTrayIcon95::TrayMessage(TQwTrayMouse msg, const QPoint& pos) {
    cursor_ = pos;
    switch (msg) {
    case TQwTrayMouse::LeftDown:
    case TQwTrayMouse::RightDown:
    case TQwTrayMouse::MiddleDown:
        // A right press with an auto menu opens the menu and counts as no click.
        if (msg == TQwTrayMouse::RightDown && autoPopup_ && popupMenu_) {
            OpenMenu(pos);
            return;
        }
        doubleMark_ = false;
        if (OnDblClick) {
            // Restart the wait from this press.
            clickItem_->SetEnabled(false);
            clickItem_->SetEnabled(true);
        } else {
            // Without a double-click handler there is nothing to wait for, so the click is
            // reported right after the current event.
            PostDeferred([this] { ClickEnd(); });
        }
        return;
    case TQwTrayMouse::LeftDouble:
    case TQwTrayMouse::RightDouble:
    case TQwTrayMouse::MiddleDouble:
        doubleMark_ = true;
        // ClickEnd disables the click item, so the wait started by the preceding press does not
        // also report a single click.
        ClickEnd();
        return;
    }
}

void TQwTrayIcon95::ClickEnd() {
    clickItem_->SetEnabled(false);
    if (doubleMark_) {
        if (OnDblClick) OnDblClick(this);
    } else if (OnClick) {
        OnClick(this);
    }
}

void TQwTrayIcon95::OpenMenu(const QPoint& pos) {
    if (popupMenu_) popupMenu_->popup(pos);
}

void TQwTrayIcon95::PostDeferred(std::function<void()> call) {
    pending_ = std::move(call);
    // Every post queues an invocation, but only the first to run finds pending_ set: two posts in
    // a row run the later call once.
    QMetaObject::invokeMethod(
        this,
        [this] {
            auto call = std::move(pending_);
            pending_ = nullptr;
            if (!call) return;
            try {
                call();
            } catch (...) {
                // A deferred call has nobody to report to.
            }
        },
        Qt::QueuedConnection);
}

int TQwTrayIcon95::LockCount() { return g_lockCount; }

void TQwTrayIcon95::LockUpdates(bool lock) {
    // Example: lock, lock, unlock, unlock disables updates on the first call and re-enables them
    // only on the last.
    g_lockCount += lock ? 1 : -1;
    if (g_lockCount == 1 && lock && form_) form_->setUpdatesEnabled(false);
    if (g_lockCount == 0 && !lock && form_) form_->setUpdatesEnabled(true);
}

void TQwTrayIcon95::ShowApplication() {
    PostDeferred([this] {
        LockUpdates(true);
        try {
            if (form_) {
                // Clears only the minimized bit, keeping other window state flags such as
                // maximized.
                if (form_->isMinimized()) form_->setWindowState(form_->windowState() & ~Qt::WindowMinimized);
                if (!form_->isVisible()) form_->show();
                form_->raise();
                form_->activateWindow();
            }
        } catch (...) {
            LockUpdates(false);
            throw;
        }
        LockUpdates(false);
    });
}

void TQwTrayIcon95::HideForm(QWidget* form) {
    if (!form) throw EInvalidOperation("You cant hide a \"nil\" form !");
    // The owner form is only hidden so it survives; other forms are closed.
    if (form == form_) form->hide();
    else form->close();
}

void TQwTrayIcon95::HideApplication() {
    if (!(options_ & toCloseFormsOnHideApp)) {
        // Without toCloseFormsOnHideApp only the owner form is hidden, after OnAppMinimize, from a
        // deferred call.
        PostDeferred([this] {
            LockUpdates(true);
            if (OnAppMinimize) OnAppMinimize(this);
            if (form_) form_->hide();
            LockUpdates(false);
        });
        return;
    }
    LockUpdates(true);
    try {
        const QWidgetList forms = QApplication::topLevelWidgets();
        // Walks the top-level list in reverse, skipping hidden windows and popups.
        for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
            QWidget* w = *it;
            if (!w->isVisible() || (w->windowType() == Qt::Popup)) continue;
            HideForm(w);
        }
    } catch (...) {
        LockUpdates(false);
        throw;
    }
    LockUpdates(false);
}

bool TQwTrayIcon95::eventFilter(QObject* watched, QEvent* event) {
    if (watched == form_ && event->type() == QEvent::WindowStateChange) {
        const auto* e = static_cast<QWindowStateChangeEvent*>(event);
        const bool wasMin = e->oldState() & Qt::WindowMinimized;
        const bool isMin = form_->windowState() & Qt::WindowMinimized;
        if (isMin && !wasMin) {
            // Only a transition into the minimized state counts; with the icon active and
            // toMinimizeToTray set the application is hidden.
            if (active_ && (options_ & toMinimizeToTray)) HideApplication();
            if (OnAppMinimize) OnAppMinimize(this);
        } else if (wasMin && !isMin) {
            if (active_) ShowApplication();
            if (OnAppRestore) OnAppRestore(this);
        }
    }
    // The event is never consumed, so the form still handles its state change.
    return QObject::eventFilter(watched, event);
}

}  // namespace brenwick
