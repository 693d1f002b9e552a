#include "dialogs/MessageBoxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "dialogs/MessageBoxForm.h"
#include "platform/CodePages.h"

namespace {

std::mutex g_stateMutex;  // guards the hook and the responder
std::function<int()> g_codePageHook;
TMsgBoxResponder g_responder;
std::atomic<TDialogMode> g_mode{TDialogMode::Auto};
// Boxes answered without showing are answered one at a time, so that a responder
// and the lines on stderr need no locking of their own.
std::recursive_mutex g_answerMutex;

const QString kCaption = QStringLiteral("Message box");

// The program's own 8-bit form is UTF-8; bytes that are not are widened one to one,
// so nothing of a message is lost.
QString DecodeOwn(const std::string& text) {
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString r = dec.decode(QByteArrayView(text.data(), qsizetype(text.size())));
    if (!dec.hasError()) return r;
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

int CurrentCodePage() {
    std::function<int()> hook;
    {
        std::lock_guard lock(g_stateMutex);
        hook = g_codePageHook;
    }
    if (!hook) return 0;
    try {
        return hook();
    } catch (...) {
        return 0;  // a message is still shown when the connection cannot be asked
    }
}

TMsgBoxResponder CurrentResponder() {
    std::lock_guard lock(g_stateMutex);
    return g_responder;
}

std::vector<TMsgBoxButton> ButtonsOf(TMsgBoxKind kind) {
    using namespace TsDialogs;
    switch (kind) {
    case TMsgBoxKind::Message:
        return {{"bOK2", "OK", mrOK}};
    case TMsgBoxKind::YesNoCancel:
        return {{"bOK3", "Yes", mrOK}, {"bNo", "No", mrNo}, {"bCancel2", "Cancel", mrCancel}};
    case TMsgBoxKind::YesNo:
        return {{"bOK3", "Yes", mrOK}, {"bNo", "No", mrNo}};
    case TMsgBoxKind::Confirm:
    case TMsgBoxKind::InputText:
    case TMsgBoxKind::InputPassword:
        break;
    }
    return {{"bOK", "OK", mrOK}, {"bCancel", "Cancel", mrCancel}};
}

// Messages end lines with "\n\r", "\r\n" or a lone "\r"; a label, a terminal or a log
// breaks lines only at plain line feeds.
QString PlainLineFeeds(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void WriteToStderr(const TMsgBoxRequest& req) {
    QString text = req.Text;
    if (!req.Header.isEmpty()) text = req.Header + QStringLiteral(": ") + text;
    text = PlainLineFeeds(text);
    const QByteArray line = QStringLiteral("Kelvane: %1\n").arg(text).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

int AnswerWithoutShowing(TMsgBoxRequest& req) {
    std::lock_guard lock(g_answerMutex);
    WriteToStderr(req);
    if (TMsgBoxResponder responder = CurrentResponder()) return responder(req);
    return req.Kind == TMsgBoxKind::Message ? TsDialogs::mrOK : TsDialogs::mrCancel;
}

// Makes, shows and destroys the form on the GUI thread.
int ShowForm(TMsgBoxRequest& req, bool centre) {
    auto form = std::make_unique<TFormMsgbox>();
    const bool input = req.Kind == TMsgBoxKind::InputText || req.Kind == TMsgBoxKind::InputPassword;
    form->Header->setVisible(input);
    form->Header->setText(req.Header);
    form->LabelW->setText(PlainLineFeeds(req.Text));
    form->EditW->setVisible(input);
    form->EditW->setText(req.Value);
    if (req.Kind == TMsgBoxKind::InputPassword) {
        form->EditW->setEchoMode(QLineEdit::Password);
        form->EditW->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    }
    for (QPushButton* b : {form->bOK, form->bCancel, form->bOK2, form->bOK3, form->bNo, form->bCancel2})
        b->setVisible(false);
    for (const TMsgBoxButton& b : req.Buttons)
        if (auto* w = form->findChild<QPushButton*>(b.Name)) w->setVisible(true);
    // The form's own placement is the centre of the screen, so ConfirmBox shows in
    // the same place whatever it was asked.
    (void)centre;
    form->CentreOnScreen();
    if (input) form->EditW->setFocus();
    const int result = form->exec();
    if (input) req.Value = form->EditW->text();
    return result;
}

int RunBox(TMsgBoxRequest& req, bool centre = true) {
    req.Caption = kCaption;
    req.Buttons = ButtonsOf(req.Kind);
    if (DialogsNonInteractive()) return AnswerWithoutShowing(req);

    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread()) return ShowForm(req, centre);

    // A worker's box is shown by the GUI thread; the worker waits for the answer.
    int result = TsDialogs::mrCancel;
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                result = ShowForm(req, centre);
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
    return result;
}

}  // namespace

QString DecodeServerText(const std::string& text, int codePage) {
    const int cp = codePage >= 1 ? codePage : CurrentCodePage();
    if (cp >= 1) {
        try {
            return CodePageToUnicode(cp, text);
        } catch (...) {
            // A code page that cannot be converted leaves the program's own form.
        }
    }
    return DecodeOwn(text);
}

void ShowServerMessage(const std::string& text, int codePage) {
    ShowMessageBox(DecodeServerText(text, codePage));
}

void ShowMessageBox(const QString& text) {
    TMsgBoxRequest req;
    req.Kind = TMsgBoxKind::Message;
    req.Text = text;
    RunBox(req);
}

bool ConfirmBox(const QString& text, bool centre) {
    TMsgBoxRequest req;
    req.Kind = TMsgBoxKind::Confirm;
    req.Text = text;
    return RunBox(req, centre) == TsDialogs::mrOK;
}

int YesNoCancelBox(const QString& text) {
    TMsgBoxRequest req;
    req.Kind = TMsgBoxKind::YesNoCancel;
    req.Text = text;
    const int r = RunBox(req);
    if (r == TsDialogs::mrOK || r == TsDialogs::mrCancel) return r;
    return TsDialogs::mrNo;
}

bool YesNoBox(const QString& text) {
    TMsgBoxRequest req;
    req.Kind = TMsgBoxKind::YesNo;
    req.Text = text;
    return RunBox(req) == TsDialogs::mrOK;
}

namespace {
int InputBox(TMsgBoxKind kind, const QString& header, const QString& prompt, QString& text) {
    TMsgBoxRequest req;
    req.Kind = kind;
    req.Header = header;
    req.Text = prompt;
    req.Value = text;
    const int r = RunBox(req);
    text = req.Value;
    return r;
}
}  // namespace

int InputTextBox(const QString& header, const QString& prompt, QString& text) {
    return InputBox(TMsgBoxKind::InputText, header, prompt, text);
}

int InputPasswordBox(const QString& header, const QString& prompt, QString& text) {
    return InputBox(TMsgBoxKind::InputPassword, header, prompt, text);
}

void SetCurrentCodePageHook(std::function<int()> hook) {
    std::lock_guard lock(g_stateMutex);
    g_codePageHook = std::move(hook);
}

void SetDialogMode(TDialogMode mode) {
    g_mode = mode;
}

TDialogMode DialogMode() {
    return g_mode;
}

bool DialogsNonInteractive() {
    const TDialogMode mode = g_mode;
    if (mode == TDialogMode::NonInteractive) return true;
    if (CurrentResponder()) return true;
    // Widgets need a QApplication that is not going away.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || QCoreApplication::closingDown())
        return true;
    if (mode == TDialogMode::Interactive) return false;
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

TMsgBoxResponder SetMsgBoxResponder(TMsgBoxResponder responder) {
    std::lock_guard lock(g_stateMutex);
    std::swap(g_responder, responder);
    return responder;
}
