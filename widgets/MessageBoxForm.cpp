#include "widgets/MessageBoxForm.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

#include "platform/UserPrompts.h"

namespace {

// The places of a short text's box, which a longer text moves from.
constexpr int kWidth = 500, kHeight = 200;
constexpr int kTextLeft = 96, kTextTop = 52, kTextWidth = 369, kTextRight = kWidth - kTextLeft - kTextWidth;
constexpr int kEditTop = 88, kButtonTop = 152, kButtonHeight = 17, kBottom = kHeight - kButtonTop - kButtonHeight;
// Between the text's last line and the buttons (or the input field).
constexpr int kGap = 14;

QPushButton* MakeButton(QDialog* form, const char* name, const QString& caption, int x, int result) {
    auto* b = new QPushButton(caption, form);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(x, kButtonTop, 67, kButtonHeight);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, form, [form, result] { form->done(result); });
    return b;
}

}  // namespace

TFormMsgbox::TFormMsgbox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("FormMsgbox"));
    setWindowTitle(QStringLiteral("Message box"));
    setFixedSize(kWidth, kHeight);
    setModal(true);

    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);

    Header = new QLabel(this);
    Header->setObjectName(QStringLiteral("Header"));
    Header->setGeometry(13, 4, 430, 20);
    Header->hide();

    // A picture button: the caption "&Close" would not fit in 24 pixels, so it shows the
    // style's close picture and keeps the caption's Alt+C.
    JfbClose = new QPushButton(this);
    JfbClose->setObjectName(QStringLiteral("JfbClose"));
    JfbClose->setGeometry(456, 1, 24, 25);
    JfbClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    JfbClose->setFlat(true);
    JfbClose->setShortcut(QKeySequence(Qt::ALT | Qt::Key_C));
    JfbClose->setFocusPolicy(Qt::NoFocus);
    JfbClose->setAutoDefault(false);
    JfbClose->setCursor(Qt::PointingHandCursor);
    JfbClose->setToolTip(QStringLiteral("Close"));
    JfbClose->setAccessibleName(QStringLiteral("Close"));
    connect(JfbClose, &QPushButton::clicked, this, [this] { done(TsDialogs::mrCancel); });

    ScrollW = new QScrollArea(this);
    ScrollW->setObjectName(QStringLiteral("ScrollW"));
    ScrollW->setFrameShape(QFrame::NoFrame);
    ScrollW->setFocusPolicy(Qt::NoFocus);
    ScrollW->setWidgetResizable(false);
    ScrollW->setGeometry(kTextLeft, kTextTop, kTextWidth, 97);
    LabelW = new QLabel;
    LabelW->setObjectName(QStringLiteral("LabelW"));
    LabelW->setWordWrap(true);
    LabelW->setTextFormat(Qt::PlainText);  // server text is never markup
    LabelW->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LabelW->resize(kTextWidth, 97);
    ScrollW->setWidget(LabelW);

    EditW = new QLineEdit(this);
    EditW->setObjectName(QStringLiteral("EditW"));
    EditW->setGeometry(kTextLeft, kEditTop, 313, 21);
    EditW->hide();

    bOK = MakeButton(this, "bOK", QStringLiteral("OK"), 160, TsDialogs::mrOK);
    bCancel = MakeButton(this, "bCancel", QStringLiteral("Cancel"), 256, TsDialogs::mrCancel);
    bOK2 = MakeButton(this, "bOK2", QStringLiteral("OK"), 208, TsDialogs::mrOK);
    bOK3 = MakeButton(this, "bOK3", QStringLiteral("Yes"), 120, TsDialogs::mrOK);
    bNo = MakeButton(this, "bNo", QStringLiteral("No"), 208, TsDialogs::mrNo);
    bCancel2 = MakeButton(this, "bCancel2", QStringLiteral("Cancel"), 296, TsDialogs::mrCancel);

    // Enter in the input field answers OK.
    connect(EditW, &QLineEdit::returnPressed, bOK, &QPushButton::click);

    setTabOrder(EditW, bOK);
    setTabOrder(bOK, bCancel);
    setTabOrder(bCancel, bOK3);
    setTabOrder(bOK3, bNo);
    setTabOrder(bNo, bCancel2);
    setTabOrder(bCancel2, bOK2);
}

void TFormMsgbox::FitText() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const bool input = EditW->isVisibleTo(this);
    // The frame the window manager adds, and what the form keeps beside the text.
    const int frame = 40;
    const int aside = kTextLeft + kTextRight;
    const int below = kGap + (input ? 21 + kGap : 0) + kButtonHeight + kBottom;
    const int widest = std::max(kTextWidth, room.width() * 9 / 10 - aside);
    const int tallest = std::max(97, room.height() * 9 / 10 - frame - kTextTop - below);

    // As wide as the widest word that no line break can split (a long name), within the
    // screen: wider than that it scrolls across.
    const QFontMetrics metrics(LabelW->font());
    int word = 0;
    for (const QString& line : LabelW->text().split(QLatin1Char('\n')))
        for (const QString& w : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            word = std::max(word, metrics.horizontalAdvance(w));
    // A little room for the label's own margins.
    int textWidth = std::clamp(word + 4, kTextWidth, widest);
    int labelWidth = std::max(textWidth, word + 4);
    int labelHeight = LabelW->heightForWidth(labelWidth);
    if (labelHeight < 0) labelHeight = LabelW->sizeHint().height();
    int textHeight = std::min(labelHeight, tallest);
    const bool across = labelWidth > textWidth;
    if (labelHeight > textHeight) {
        // Taller than the screen: a scroll bar beside the text, which keeps its width.
        textWidth = std::min(textWidth + ScrollW->verticalScrollBar()->sizeHint().width(), widest);
        labelWidth = std::max(textWidth - ScrollW->verticalScrollBar()->sizeHint().width(), word + 4);
        labelHeight = LabelW->heightForWidth(labelWidth);
    }
    if (across) textHeight = std::min(textHeight + ScrollW->horizontalScrollBar()->sizeHint().height(), tallest);
    LabelW->resize(labelWidth, labelHeight);
    ScrollW->setGeometry(kTextLeft, kTextTop, textWidth, textHeight);

    int bottom = kTextTop + textHeight;
    const int width = std::max(kWidth, aside + textWidth);
    if (input) {
        EditW->move(kTextLeft, std::max(kEditTop, bottom + kGap / 2));
        bottom = EditW->geometry().bottom() + 1;
    }
    const int buttonTop = std::max(kButtonTop, bottom + kGap);
    // The buttons keep their places about the middle.
    const int shift = (width - kWidth) / 2;
    for (QPushButton* b : {bOK, bCancel, bOK2, bOK3, bNo, bCancel2}) b->move(b->x() + shift, buttonTop);
    JfbClose->move(width - (kWidth - 456), JfbClose->y());
    Header->resize(width - (kWidth - 430), Header->height());
    setFixedSize(width, buttonTop + kButtonHeight + kBottom);
}

void TFormMsgbox::CentreOnScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    create();  // the native window knows its frame, so the whole box is centred
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void TFormMsgbox::reject() {
    done(TsDialogs::mrCancel);
}

void TFormMsgbox::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused button; the hidden button sets must never answer.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* b = qobject_cast<QPushButton*>(focusWidget()); b && b->isVisible()) b->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
