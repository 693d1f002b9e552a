#include "widgets/MessageBoxForm.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "platform/UserPrompts.h"

namespace {

QPushButton* MakeButton(QDialog* form, const char* name, const QString& caption, int x, int result) {
    auto* b = new QPushButton(caption, form);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(x, 152, 67, 17);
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
    setFixedSize(500, 200);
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

    LabelW = new QLabel(this);
    LabelW->setObjectName(QStringLiteral("LabelW"));
    LabelW->setGeometry(96, 52, 369, 97);
    LabelW->setWordWrap(true);
    LabelW->setTextFormat(Qt::PlainText);  // server text is never markup
    LabelW->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    EditW = new QLineEdit(this);
    EditW->setObjectName(QStringLiteral("EditW"));
    EditW->setGeometry(96, 88, 313, 21);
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
