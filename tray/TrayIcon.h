#pragma once
// Tray icon support. TQwTrayIcon95 puts one icon in the tray; TQwTimerManager multiplexes the icon's timeouts (click
// versus double click, mouse exit check, animation step) over one platform timer.
#include <functional>
#include <memory>
#include <vector>

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QSystemTrayIcon;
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

// ------------------------------------------------------------------ tray icon
namespace brenwick {

enum class TQwTrayIconState { tsEnabled, tsDisabled, tsAnimated };

enum TQwTrayIconOption : unsigned {
    toMinimizeToTray = 1,
    toUnclutterTaskBar = 2,  // no effect of its own
    toCloseFormsOnHideApp = 4,
    toHideTaskBarIconOnShowApp = 8,
};
using TQwTrayIconOptions = unsigned;

enum class TQwTrayIconAnimationOptions { aoIconsInExe, aoIconsAreFiles };

// Mouse messages of the tray area as the icon handles them.
enum class TQwTrayMouse { LeftDown, RightDown, MiddleDown, LeftDouble, RightDouble, MiddleDouble };

class TQwTrayIcon95;

// Frames of the animated state: file names (aoIconsAreFiles) or names of icons
// built into the program, looked up as ":/icons/<NAME>" (aoIconsInExe).
class TQwTrayIconAnimation {
public:
    int Interval() const { return interval_; }
    void SetInterval(int value);
    const QStringList& Icons() const { return icons_; }
    void SetIcons(const QStringList& value);
    TQwTrayIconAnimationOptions Options() const { return options_; }
    void SetOptions(TQwTrayIconAnimationOptions value) { options_ = value; }
    int FrameIndex() const { return index_; }

private:
    friend class TQwTrayIcon95;
    explicit TQwTrayIconAnimation(TQwTrayIcon95* owner) : owner_(owner) {}
    TQwTrayIcon95* owner_;
    int interval_ = 1000;
    QStringList icons_;
    TQwTrayIconAnimationOptions options_ = TQwTrayIconAnimationOptions::aoIconsAreFiles;
    int index_ = 0;
    TQwTimerItem* item_ = nullptr;
};

// One icon in the tray, tied to its owner form: enabled, disabled or animated
// picture, a tip of at most 63 characters, click against double click told apart
// by a 400 ms timer item, a menu on the right button, and the owner form hidden to
// the icon or brought back.
class TQwTrayIcon95 : public QObject {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject* sender)>;
    using TStateChangingEvent = std::function<void(QObject* sender, TQwTrayIconState& newState)>;

    static constexpr int DoubleClickWait = 400;
    static constexpr int TipLength = 63;

    // Raises EInvalidOperation unless owner is a form (a top-level widget).
    explicit TQwTrayIcon95(QObject* owner);
    ~TQwTrayIcon95() override;

    QWidget* OwnerForm() const { return form_; }

    QIcon Icon() const { return icon_; }
    void SetIcon(const QIcon& value);
    QIcon DisabledIcon() const { return disabledIcon_; }
    void SetDisabledIcon(const QIcon& value);
    // What the tray shows now.
    QIcon DisplayIcon() const { return display_; }
    TQwTrayIconAnimation& Animation() { return *animation_; }

    bool Active() const { return active_; }
    void SetActive(bool value);
    bool AutoPopup() const { return autoPopup_; }
    void SetAutoPopup(bool value);
    QString Hint() const { return hint_; }
    void SetHint(const QString& value);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool value);
    // The tip the tray shows: the first 63 characters of Hint, or empty.
    QString Tip() const { return tip_; }
    TQwTrayIconState State() const { return state_; }
    void SetState(TQwTrayIconState value);
    TQwTrayIconOptions Options() const { return options_; }
    void SetOptions(TQwTrayIconOptions value) { options_ = value; }
    QMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(QMenu* value);

    TNotifyEvent OnClick, OnDblClick, OnAnimation, OnAppMinimize, OnAppRestore;
    TStateChangingEvent OnStateChanging;

    virtual void ShowApplication();
    virtual void HideApplication();
    virtual void LockUpdates(bool lock);
    static int LockCount();

    // A mouse message from the tray (the Qt activation signal ends here).
    void TrayMessage(TQwTrayMouse msg, const QPoint& pos = QPoint());
    bool ClickTimerRunning() const;
    // Posts a call to run after the current event; a later post replaces one that
    // has not run yet.
    void PostDeferred(std::function<void()> call);
    bool DeferredPending() const { return static_cast<bool>(pending_); }
    // The session ends: the icon goes.
    void EndSession() { HideIcon(); }

    TQwTimerManager* TimerManager() const { return timers_; }
    QSystemTrayIcon* SystemIcon() const { return sys_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TQwTrayIconAnimation;
    void ShowIcon();
    void HideIcon();
    void Refresh();
    void ApplyTip();
    void StartAnimation();
    void StopAnimation();
    void AnimationStep();
    void LoadFrame(int index);
    void ClickEnd();
    void HideForm(QWidget* form);
    void OpenMenu(const QPoint& pos);

    QPointer<QWidget> form_;
    QSystemTrayIcon* sys_ = nullptr;
    TQwTimerManager* timers_ = nullptr;
    TQwTimerItem* clickItem_ = nullptr;
    std::unique_ptr<TQwTrayIconAnimation> animation_;
    QIcon icon_, disabledIcon_, display_;
    bool active_ = false, autoPopup_ = false, showHint_ = true;
    QString hint_, tip_;
    TQwTrayIconState state_ = TQwTrayIconState::tsEnabled;
    TQwTrayIconOptions options_ = toMinimizeToTray | toUnclutterTaskBar | toCloseFormsOnHideApp;
    QPointer<QMenu> popupMenu_;
    bool doubleMark_ = false;
    QPoint cursor_;
    std::function<void()> pending_;
};

}  // namespace brenwick
