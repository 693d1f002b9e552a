#pragma once
// Every message, question and one-line prompt of Kelvane goes through these functions;
// the engines ask the user nothing in any other way.
//
// How a box reaches the user is the installed prompter's business (TUserPrompter): the
// windowed program installs the Qt Widgets form (widgets/MessageBoxPrompter), which shows
// boxes on the GUI thread and hands a worker's box to it. Without a prompter, when it
// cannot show a box now (no display) or when a test asks for it, a box is not shown:
// "Kelvane: " and its text go to stderr and a fixed answer comes back (OK for messages,
// Cancel for questions and input boxes), unless a responder is installed, which then
// chooses.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

namespace TsDialogs {
// Modal results of the boxes.
constexpr int mrOK = 1;
constexpr int mrCancel = 2;
constexpr int mrNo = 7;
}  // namespace TsDialogs

// Text that came from a server (8-bit, in a connection's code page) as Unicode.
// codePage >= 1: that code page. codePage < 1: the current connection's code page
// (see SetCurrentCodePageHook); when there is none, or it is 0, the program's own
// 8-bit form (UTF-8; bytes that are not UTF-8 are widened one to one).
QString DecodeServerText(const std::string& text, int codePage);

// DecodeServerText, then ShowMessageBox. Callers pass -1 or the code page the
// message came in. Never fails.
void ShowServerMessage(const std::string& text, int codePage = -1);

// One OK button.
void ShowMessageBox(const QString& text);

// OK and Cancel; true for OK. The box is centred on the screen whatever centre says.
bool ConfirmBox(const QString& text, bool centre = true);

// Yes, No and Cancel: 1 for yes, 2 for cancel (also when the box is closed),
// 7 for no and any other way of closing.
int YesNoCancelBox(const QString& text);

// Yes and No (the platform's plain question, e.g. a grid's delete confirmation); true
// for Yes. Closing the box, or answering without showing it, means No.
bool YesNoBox(const QString& text);

// A header line, a prompt and an edit prefilled with text; OK and Cancel.
// Returns 1 (OK) or 2 (cancel) and writes the edit's text back into text in either case.
int InputTextBox(const QString& header, const QString& prompt, QString& text);

// As InputTextBox, the edit showing "*" for every character.
int InputPasswordBox(const QString& header, const QString& prompt, QString& text);

// The current connection's code page for DecodeServerText with a code page below 1;
// the main window sets it. It may be called from any thread and returns 0 when no
// connection is current. An empty hook means no current connection.
void SetCurrentCodePageHook(std::function<int()> hook);

// ---- Non-interactive mode and test answers ----

enum class TDialogMode {
    Auto,            // interactive when the prompter has a real display
    Interactive,     // always show the box when the prompter can (tests under offscreen)
    NonInteractive,  // never show: stderr and a fixed or responder's answer
};
void SetDialogMode(TDialogMode mode);
TDialogMode DialogMode();
// Whether a box shown now would be answered without showing it.
bool DialogsNonInteractive();

enum class TMsgBoxKind { Message, Confirm, YesNoCancel, InputText, InputPassword, YesNo };

struct TMsgBoxButton {
    QString Name;     // "bOK", "bCancel", "bOK2", "bOK3", "bNo", "bCancel2"
    QString Caption;  // "OK", "Cancel", "Yes", "No"
    int Result = 0;   // its modal result
};

// What a box would show. A responder returns the modal result it chooses (as if
// that button were pressed; 2 stands for closing the box) and may change Value,
// the edit's text of the input boxes.
struct TMsgBoxRequest {
    TMsgBoxKind Kind = TMsgBoxKind::Message;
    QString Caption;  // "Message box"
    QString Header;   // the input boxes' title line; empty for the others
    QString Text;     // the message or prompt
    std::vector<TMsgBoxButton> Buttons;
    QString Value;    // the edit's text (input boxes)
};
using TMsgBoxResponder = std::function<int(TMsgBoxRequest&)>;

// While a responder is installed every box is answered by it instead of being shown
// (its text still goes to stderr). Calls are serialized; the responder runs on the
// calling thread. Returns the previous responder.
TMsgBoxResponder SetMsgBoxResponder(TMsgBoxResponder responder);

// Installs a responder for the life of the object and restores the previous one.
class ScopedMsgBoxResponder {
public:
    explicit ScopedMsgBoxResponder(TMsgBoxResponder responder)
        : previous_(SetMsgBoxResponder(std::move(responder))) {}
    ~ScopedMsgBoxResponder() { SetMsgBoxResponder(std::move(previous_)); }
    ScopedMsgBoxResponder(const ScopedMsgBoxResponder&) = delete;
    ScopedMsgBoxResponder& operator=(const ScopedMsgBoxResponder&) = delete;
private:
    TMsgBoxResponder previous_;
};

// ---- How boxes reach the user ----

class TUserPrompter {
public:
    virtual ~TUserPrompter() = default;
    // Whether a box asked for now would reach a person. forced: the dialog mode is
    // Interactive, so only a missing means of showing (no application) says no.
    virtual bool Interactive(bool forced) const = 0;
    // Shows the box (req has its caption and buttons) and returns the modal result of
    // the button pressed; may change req.Value. Called on any thread.
    virtual int Show(TMsgBoxRequest& req) = 0;
};

// Writes each box to stderr and answers with its default (OK for messages, Cancel for
// the rest): the command-line mode's prompter, and what happens with none installed.
class TStderrPrompter : public TUserPrompter {
public:
    bool Interactive(bool) const override { return false; }
    int Show(TMsgBoxRequest& req) override;
};

// A command-line job's boxes answered on stderr read "Kelvane: <prefix><text>" on one
// line (empty, the default: the text as it is, line breaks kept). Returns the previous
// prefix.
QString SetStderrBoxPrefix(const QString& prefix);

// Installs the prompter (nullptr: none) and returns the previous one.
std::shared_ptr<TUserPrompter> SetUserPrompter(std::shared_ptr<TUserPrompter> prompter);

// A message's line ends ("\n\r", "\r\n", a lone "\r") as plain line feeds, which is what a
// label, a terminal or a log breaks lines at.
QString PlainLineFeeds(QString text);
