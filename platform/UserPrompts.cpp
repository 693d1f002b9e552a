/*
 * Every message, question and input box goes through one path: each public box function fills a
 * TMsgBoxRequest and hands it to RunBox, which sets the caption and the kind's buttons. RunBox
 * then either gives the request to the installed prompter or answers it without showing it.
 * Answering without showing writes the box to stderr and returns the responder's choice or a fixed
 * default, under a recursive lock that TStderrPrompter and the stderr prefix also take. The
 * code-page hook, responder and prompter are copied out under g_stateMutex and called after that
 * lock is released. Server text is decoded by code page, falling back to UTF-8 and then Latin-1.
 */
#include "platform/UserPrompts.h"

#include <QStringDecoder>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/CodePages.h"

namespace {

std::mutex g_stateMutex;  // guards the hook, the responder and the prompter
std::function<int()> g_codePageHook;
TMsgBoxResponder g_responder;
std::shared_ptr<TUserPrompter> g_prompter;
// Atomic rather than guarded by g_stateMutex, so SetDialogMode and DialogMode take no lock;
// ShowingPrompter reads it once per box.
std::atomic<TDialogMode> g_mode{TDialogMode::Auto};
// Boxes answered without showing are answered one at a time, so that a responder
// and the lines on stderr need no locking of their own.
std::recursive_mutex g_answerMutex;

// RunBox stamps this on every request, overwriting any caption the caller set.
const QString kCaption = QStringLiteral("Message box");

// The program's own 8-bit form is UTF-8; bytes that are not are widened one to one,
// so nothing of a message is lost.
QString DecodeOwn(const std::string& text) {
    // Stateless: each call decodes the whole string on its own, so no partial sequence carries
    // over from an earlier message.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString r = dec.decode(QByteArrayView(text.data(), qsizetype(text.size())));
    // One invalid sequence anywhere sends the whole text to Latin-1; for example "caf" plus a lone
    // byte 0xE9 becomes four characters, the last one U+00E9.
    if (!dec.hasError()) return r;
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

int CurrentCodePage() {
    std::function<int()> hook;
    {
        std::lock_guard lock(g_stateMutex);
        // The hook is copied and run after the lock is released, so a hook that calls
        // SetCurrentCodePageHook does not lock the non-recursive mutex twice.
        hook = g_codePageHook;
    }
    // An empty hook and a throwing hook both give 0, which DecodeServerText treats as having no
    // code page.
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

std::shared_ptr<TUserPrompter> CurrentPrompter() {
    std::lock_guard lock(g_stateMutex);
    return g_prompter;
}

std::vector<TMsgBoxButton> ButtonsOf(TMsgBoxKind kind) {
    using namespace TsDialogs;
    switch (kind) {
    case TMsgBoxKind::Message:
        return {{"bOK2", "OK", mrOK}};
    // The question kinds caption their first button "Yes" but give it mrOK, so callers test for
    // mrOK; there is no separate yes result.
    case TMsgBoxKind::YesNoCancel:
        return {{"bOK3", "Yes", mrOK}, {"bNo", "No", mrNo}, {"bCancel2", "Cancel", mrCancel}};
    case TMsgBoxKind::YesNo:
        return {{"bOK3", "Yes", mrOK}, {"bNo", "No", mrNo}};
    case TMsgBoxKind::Confirm:
    case TMsgBoxKind::InputText:
    case TMsgBoxKind::InputPassword:
        break;
    }
    // Confirm and both input kinds leave the switch and get OK and Cancel here.
    return {{"bOK", "OK", mrOK}, {"bCancel", "Cancel", mrCancel}};
}

QString& StderrBoxPrefix() {
    static QString prefix;
    return prefix;
}

void WriteToStderr(const TMsgBoxRequest& req) {
    QString text = req.Text;
    if (!req.Header.isEmpty()) text = req.Header + QStringLiteral(": ") + text;
    text = PlainLineFeeds(text);
    // With a prefix the box becomes one line: trimmed, line feeds turned into spaces, then
    // prefixed. For example, prefix "job: " with "A\nB\n" gives "job: A B". Without a prefix, line
    // breaks are kept.
    if (!StderrBoxPrefix().isEmpty())
        text = StderrBoxPrefix() + text.trimmed().replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray line = QStringLiteral("Kelvane: %1\n").arg(text).toUtf8();
    // One write and a flush, so the whole line is out before the box is answered.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

int DefaultAnswer(const TMsgBoxRequest& req) {
    // Only a plain message defaults to mrOK; every other kind gets mrCancel, which ConfirmBox and
    // YesNoBox turn into false.
    return req.Kind == TMsgBoxKind::Message ? TsDialogs::mrOK : TsDialogs::mrCancel;
}

int AnswerWithoutShowing(TMsgBoxRequest& req) {
    // Recursive, so a responder that asks for another box on the same thread re-enters without
    // deadlock.
    std::lock_guard lock(g_answerMutex);
    WriteToStderr(req);
    if (TMsgBoxResponder responder = CurrentResponder()) return responder(req);
    return DefaultAnswer(req);
}

// The prompter that will show a box asked for now, or nullptr when it is answered
// without showing.
std::shared_ptr<TUserPrompter> ShowingPrompter() {
    // The order decides: NonInteractive wins, then any installed responder, then the prompter's
    // own answer, which is forced in Interactive mode.
    const TDialogMode mode = g_mode;
    if (mode == TDialogMode::NonInteractive) return nullptr;
    if (CurrentResponder()) return nullptr;
    std::shared_ptr<TUserPrompter> prompter = CurrentPrompter();
    if (!prompter || !prompter->Interactive(mode == TDialogMode::Interactive)) return nullptr;
    return prompter;
}

int RunBox(TMsgBoxRequest& req) {
    req.Caption = kCaption;
    req.Buttons = ButtonsOf(req.Kind);
    if (std::shared_ptr<TUserPrompter> prompter = ShowingPrompter()) return prompter->Show(req);
    return AnswerWithoutShowing(req);
}

int InputBox(TMsgBoxKind kind, const QString& header, const QString& prompt, QString& text) {
    TMsgBoxRequest req;
    req.Kind = kind;
    req.Header = header;
    req.Text = prompt;
    req.Value = text;
    const int r = RunBox(req);
    // Copied back whatever the result, so Cancel still returns the edited or responder-changed
    // text.
    text = req.Value;
    return r;
}

}  // namespace

QString SetStderrBoxPrefix(const QString& prefix) {
    // Takes the answer lock so the prefix cannot change while a box is being written.
    std::lock_guard lock(g_answerMutex);
    return std::exchange(StderrBoxPrefix(), prefix);
}

QString PlainLineFeeds(QString text) {
    // CR LF is handled before LF CR; for example "a\r\n\rb" becomes "a\n\rb" and then "a\nb", a
    // single break.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

int TStderrPrompter::Show(TMsgBoxRequest& req) {
    std::lock_guard lock(g_answerMutex);
    // Same lock and default as AnswerWithoutShowing, but no responder is consulted.
    WriteToStderr(req);
    return DefaultAnswer(req);
}

QString DecodeServerText(const std::string& text, int codePage) {
    // An explicit code page of 1 or more wins; otherwise the hook decides, and 0 or less from it
    // also means the program's own form.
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

bool ConfirmBox(const QString& text, bool /*centre: the form always centres on the screen*/) {
    TMsgBoxRequest req;
    req.Kind = TMsgBoxKind::Confirm;
    req.Text = text;
    return RunBox(req) == TsDialogs::mrOK;
}

int YesNoCancelBox(const QString& text) {
    TMsgBoxRequest req;
    req.Kind = TMsgBoxKind::YesNoCancel;
    req.Text = text;
    const int r = RunBox(req);
    // Any result other than OK or Cancel, including one a responder invents, becomes mrNo.
    if (r == TsDialogs::mrOK || r == TsDialogs::mrCancel) return r;
    return TsDialogs::mrNo;
}

bool YesNoBox(const QString& text) {
    TMsgBoxRequest req;
    req.Kind = TMsgBoxKind::YesNo;
    req.Text = text;
    return RunBox(req) == TsDialogs::mrOK;
}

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
    // Uses the same decision RunBox makes, so installing a responder or prompter later can change
    // the answer.
    return ShowingPrompter() == nullptr;
}

TMsgBoxResponder SetMsgBoxResponder(TMsgBoxResponder responder) {
    std::lock_guard lock(g_stateMutex);
    // The swap leaves the previous responder in the parameter, which is returned so it can be
    // restored later.
    std::swap(g_responder, responder);
    return responder;
}

std::shared_ptr<TUserPrompter> SetUserPrompter(std::shared_ptr<TUserPrompter> prompter) {
    std::lock_guard lock(g_stateMutex);
    std::swap(g_prompter, prompter);
    return prompter;
}
