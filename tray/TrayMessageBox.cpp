/*
 * Shows a plain-text modal box with OK, or with OK and Cancel, and sends every request through
 * RunBox. An installed responder answers first. Otherwise a non-interactive mode writes the text
 * to stderr and returns a fixed result. Only when neither applies is a TFormMsgbox built, sized by
 * Prepare, centred and run with exec. File-scope state holds the responder, the interaction mode,
 * the non-interactive answer and a guarded owner pointer, and each setter changes that state for
 * every later box.
 */
#include "tray/TrayMessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brenwick {

namespace {

TMsgboxResponder g_responder;
TInteraction g_interaction = TInteraction::Auto;
int g_nonInteractiveAnswer = mrCancel;
// QPointer clears itself when the widget it tracks is destroyed, so MsgboxOwner returns null
// instead of a dead form.
QPointer<QWidget> g_owner;

// The request carries the text as a QString for the responder and the dialog; the stderr path
// prints the original UTF-8 bytes unchanged.
int RunBox(TMsgboxKind kind, const std::string& text8) {
    TMsgboxRequest req{kind, QString::fromUtf8(text8.data(), static_cast<int>(text8.size()))};
    if (g_responder) return g_responder(req);
    if (IsNonInteractive()) {
        std::fprintf(stderr, "Brenwick: %s\n", text8.c_str());
        std::fflush(stderr);
        // A plain message has only OK, so it answers mrOk. A confirmation gets
        // g_nonInteractiveAnswer, which is mrCancel unless changed, so ConfirmBox then returns
        // false.
        return kind == TMsgboxKind::Message ? mrOk : g_nonInteractiveAnswer;
    }
    // Owned by the application for the call only, freed when it returns.
    TFormMsgbox box(MsgboxOwner());
    box.Prepare(kind, req.Text);
    // The size must be final before centring, because box.rect() below has to reflect the minimum
    // sizes Prepare set.
    box.adjustSize();
    QRect area;
    // The box centres on a visible owner's frame, or else on the primary screen's free area; with
    // neither, area stays invalid and the box is not moved.
    if (QWidget* owner = MsgboxOwner(); owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen* s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    // For example, an area of 0,0 to 1000x800 has centre (499,399), and a 300x200 box has rect
    // centre (149,99), so the box moves to (350,300).
    if (area.isValid()) box.move(area.center() - box.rect().center());
    // Returns the result a button passed to done(), or QDialog::Rejected (0) when the dialog is
    // rejected, which ConfirmBox counts as not confirmed.
    return box.exec();
}

}  // namespace

TMsgboxResponder SetMsgboxResponder(TMsgboxResponder responder) {
    // The swap installs the new responder and leaves the old one in the parameter, which is
    // returned; an empty function fails the test in RunBox and so disables answering.
    std::swap(g_responder, responder);
    return responder;
}

void SetInteraction(TInteraction mode) { g_interaction = mode; }

bool IsNonInteractive() {
    // A forced mode overrides the environment variable and the platform checks.
    if (g_interaction != TInteraction::Auto) return g_interaction == TInteraction::NonInteractive;
    // Only the exact value "1" counts; "true", "yes" or "0" all fall through to the next checks.
    if (const char* e = std::getenv("BRENWICK_NONINTERACTIVE"); e && std::strcmp(e, "1") == 0) return true;
    // Without a QApplication (none at all, or only a core or GUI application) no QDialog can be
    // shown; qobject_cast of a null instance also yields null.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

void SetNonInteractiveAnswer(int modalResult) { g_nonInteractiveAnswer = modalResult; }

void SetMsgboxOwner(QWidget* owner) { g_owner = owner; }
QWidget* MsgboxOwner() { return g_owner.data(); }

int TitleBarWidth(const QWidget* window) {
    // As Qt hands it to the window manager.
    QString title = window->windowTitle();
    const QString app = QGuiApplication::applicationDisplayName();
    // For example, the title "Message box" with display name "Brenwick" becomes "Message box —
    // Brenwick"; nothing is added when the name is empty or equals the title.
    if (!app.isEmpty() && title != app) title += QString::fromUtf8(" \u2014 ") + app;
    QFont bold = QApplication::font(window);
    bold.setBold(true);
    const QFontMetrics fm(bold);
    // The manager's icon and three buttons, with some room between.
    return fm.horizontalAdvance(title) + 4 * (fm.height() + 12);
}

TFormMsgbox::TFormMsgbox(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Message box"));
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    // The strut keeps the dialog at least as wide as the title needs, however short the message
    // is.
    lay->addStrut(TitleBarWidth(this));
    header_ = new QLabel(this);
    // The label is created without a parent; setWidget below makes the scroll area its owner.
    text_ = new QLabel;
    text_->setWordWrap(true);
    // PlainText makes tags or ampersands in a message show literally.
    text_->setTextFormat(Qt::PlainText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    area_ = new QScrollArea(this);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setWidgetResizable(true);
    // Horizontal scrolling stays off; word wrap and the minimum width set in Prepare keep lines
    // inside the area.
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setWidget(text_);
    edit_ = new QLineEdit(this);
    lay->addWidget(header_);
    lay->addWidget(area_, 1);
    lay->addWidget(edit_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    // The table order fixes the indices: buttons_[0] is OK and buttons_[1] is Cancel, which
    // OkButton, CancelButton and Prepare rely on.
    struct Spec { const char* caption; QStyle::StandardPixmap icon; int result; };
    const Spec specs[ButtonCount] = {
        {"OK", QStyle::SP_DialogOkButton, mrOk},       {"Cancel", QStyle::SP_DialogCancelButton, mrCancel},
        {"Yes", QStyle::SP_DialogYesButton, 6},        {"No", QStyle::SP_DialogNoButton, 7},
        {"Abort", QStyle::SP_DialogDiscardButton, 3},  {"Retry", QStyle::SP_BrowserReload, 4},
    };
    for (int i = 0; i < ButtonCount; ++i) {
        auto* b = new QPushButton(this);
        b->setText(QString::fromLatin1(specs[i].caption));
        b->setIcon(style()->standardIcon(specs[i].icon));
        // Auto-default is off, so Enter presses only the button Prepare makes the default, not
        // whichever button has focus.
        b->setAutoDefault(false);
        const int result = specs[i].result;
        // Each button closes the dialog with its own result, and that result becomes the value of
        // exec in RunBox.
        connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
        row->addWidget(b);
        buttons_[i] = b;
    }
    row->addStretch();
    lay->addLayout(row);
}

void TFormMsgbox::Prepare(TMsgboxKind kind, const QString& text) {
    // The header and the line edit stay hidden for both kinds; Prepare shows only the text and the
    // needed buttons.
    header_->hide();
    edit_->hide();
    text_->setText(text);
    // The whole text where it fits; else as much as most of the screen holds, with
    // a scroll bar beside it.
    const QSize hint = text_->sizeHint();
    // The width is the larger of the preferred and minimum widths; the height is what wrapping at
    // that width needs.
    const int width = std::max(hint.width(), text_->minimumSizeHint().width());
    int height = text_->heightForWidth(width);
    // heightForWidth returns a negative value when the label has no width-dependent height, so the
    // preferred height is used instead.
    if (height < 0) height = hint.height();
    int most = 600;
    // The cap is 60% of the primary screen's free height, or 600 px without a screen; a 1000 px
    // free height gives 600.
    if (const QScreen* s = QGuiApplication::primaryScreen()) most = s->availableGeometry().height() * 6 / 10;
    const int bar = area_->verticalScrollBar()->sizeHint().width();
    // Text taller than the cap widens the area by the scroll bar's width so the bar covers no
    // text, and the height stops at the cap.
    area_->setMinimumSize(width + (height > most ? bar : 0), std::min(height, most));
    // Every button is hidden first, so a box prepared twice keeps no button from an earlier call.
    for (int i = 0; i < ButtonCount; ++i) buttons_[i]->hide();
    buttons_[0]->show();
    buttons_[0]->setDefault(true);
    if (kind == TMsgboxKind::Confirm) buttons_[1]->show();
    buttons_[0]->setFocus();
}

void TFormMsgbox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Laid out by now: open on the last lines.
    QScrollBar* bar = area_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ShowMessageBox(const std::string& text) { RunBox(TMsgboxKind::Message, text); }

// Any other result, whether Cancel, a rejected close or another value from a responder, counts as
// not confirmed.
bool ConfirmBox(const std::string& text) { return RunBox(TMsgboxKind::Confirm, text) == mrOk; }

}  // namespace brenwick
