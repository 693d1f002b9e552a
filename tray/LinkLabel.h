#pragma once
// TLinkLabel: a label that opens its command (a web address or a file) when it
// is clicked or double-clicked, and shows a focus colour and cursor under the mouse.
#include <functional>

#include <QColor>
#include <QCursor>
#include <QLabel>
#include <QPointer>

namespace brenwick {

enum class TShow {
    sHide, sMaximize, sMinimize, sRestore, sShow, sShowDefault, sShowMaximize,
    sShowMinimize, sShowMinNoActive, sShowNA, sShowNoActive, sShowNormal,
};
enum class TClickAction { acNone, acDblClick, acClick };

class TCustomLinkLabel : public QLabel {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject* sender)>;
    // Opens a command in place of the desktop (tests); an empty one restores it.
    using TOpener = std::function<void(const QString& command, TShow show)>;
    static TOpener SetOpener(TOpener opener);

    explicit TCustomLinkLabel(QWidget* parent = nullptr);

    QString Command() const { return command_; }
    void SetCommand(const QString& value) { command_ = value; }
    TShow ShowCommand() const { return showCommand_; }
    void SetShowCommand(TShow value) { showCommand_ = value; }
    TClickAction ClickAction() const { return clickAction_; }
    void SetClickAction(TClickAction value) { clickAction_ = value; }
    QColor FocusColor() const { return focusColor_; }
    void SetFocusColor(const QColor& value) { focusColor_ = value; }
    QCursor FocusCursor() const { return focusCursor_; }
    void SetFocusCursor(const QCursor& value) { focusCursor_ = value; }
    QWidget* FocusControl() const { return buddy(); }
    void SetFocusControl(QWidget* value) { setBuddy(value); }
    QColor FontColor() const;
    void SetFontColor(const QColor& value);

    // Opens Command with the desktop's default handler; a failure shows nothing.
    void ExecuteCommand();

    TNotifyEvent OnClick, OnDblClick, OnMouseEnter, OnMouseLeave;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void Click();
    void DblClick();

    QString command_;
    TShow showCommand_ = TShow::sShowNormal;
    TClickAction clickAction_ = TClickAction::acDblClick;
    QColor focusColor_ = QColor(0x80, 0, 0);  // maroon
    QCursor focusCursor_ = QCursor(Qt::PointingHandCursor);
    QColor savedColor_;
    QCursor savedCursor_;
    bool hasSavedColor_ = false;
};

class TLinkLabel : public TCustomLinkLabel {
    Q_OBJECT
public:
    using TCustomLinkLabel::TCustomLinkLabel;
};

}  // namespace brenwick
