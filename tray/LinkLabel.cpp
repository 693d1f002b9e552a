/*
 * A label that runs its command when clicked or double-clicked, as ClickAction chooses, and swaps
 * in a focus colour and cursor while the mouse is over it. A shared opener, if one is set, takes
 * the place of the desktop's URL handler. The OnClick and OnDblClick callbacks run after the
 * command.
 */
#include "tray/LinkLabel.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

namespace brenwick {

namespace {
// Shared by every label; while it is empty, the desktop handler is used.
TCustomLinkLabel::TOpener g_opener;
}

// Hands back the previous opener so that the caller can put it back.
TCustomLinkLabel::TOpener TCustomLinkLabel::SetOpener(TOpener opener) {
    std::swap(g_opener, opener);
    return opener;
}

TCustomLinkLabel::TCustomLinkLabel(QWidget* parent) : QLabel(parent) {
    resize(65, 17);
    setAutoFillBackground(true);  // opaque
    setTextFormat(Qt::PlainText);
}

QColor TCustomLinkLabel::FontColor() const { return palette().color(QPalette::WindowText); }

void TCustomLinkLabel::SetFontColor(const QColor& value) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, value);
    setPalette(p);
}

void TCustomLinkLabel::ExecuteCommand() {
    if (g_opener) {
        // The opener gets the command even when it is empty; only the desktop path skips an empty
        // one.
        g_opener(command_, showCommand_);
        return;
    }
    if (command_.isEmpty()) return;
    // fromUserInput turns a plain path or a bare host name into a URL.
    QDesktopServices::openUrl(QUrl::fromUserInput(command_));
}

void TCustomLinkLabel::Click() {
    if (clickAction_ == TClickAction::acClick) ExecuteCommand();
    if (OnClick) OnClick(this);
}

void TCustomLinkLabel::DblClick() {
    if (clickAction_ == TClickAction::acDblClick) ExecuteCommand();
    if (OnDblClick) OnDblClick(this);
}

void TCustomLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A release outside the label is not a click, so pressing and then dragging off cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Click();
}

void TCustomLinkLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    QLabel::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) DblClick();
}

void TCustomLinkLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    // The cursor and colour are kept here so that leaveEvent can put them back.
    savedCursor_ = cursor();
    setCursor(focusCursor_);
    const QColor now = FontColor();
    if (!hasSavedColor_ || now != savedColor_) savedColor_ = now;
    hasSavedColor_ = true;
    SetFontColor(focusColor_);
    if (OnMouseEnter) OnMouseEnter(this);
}

void TCustomLinkLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    if (hasSavedColor_) SetFontColor(savedColor_);
    setCursor(savedCursor_);
    if (OnMouseLeave) OnMouseLeave(this);
}

}  // namespace brenwick
