#pragma once
// Brenwick's own message box: a plain text box with OK, or OK and Cancel.
// Without a display (or when asked) it writes the text to stderr, prefixed
// "Brenwick: ", and gives a fixed answer; tests may install a responder.
#include <functional>
#include <string>

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace brenwick {

// Modal results of the box.
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

enum class TMsgboxKind { Message, Confirm };

struct TMsgboxRequest {
    TMsgboxKind Kind = TMsgboxKind::Message;
    QString Text;
};

// Answers a box in place of a person: returns the modal result.
using TMsgboxResponder = std::function<int(const TMsgboxRequest&)>;

// Installs a responder (an empty one removes it); returns the one it replaces.
TMsgboxResponder SetMsgboxResponder(TMsgboxResponder responder);

// Non-interactive: forced on or off, or (the default) on when there is no
// application object, the platform is offscreen or minimal, or the environment
// sets BRENWICK_NONINTERACTIVE=1.
enum class TInteraction { Auto, Interactive, NonInteractive };
void SetInteraction(TInteraction mode);
bool IsNonInteractive();
// The answer a non-interactive confirmation gives; Cancel unless changed, so that
// nothing is done that nobody confirmed.
void SetNonInteractiveAnswer(int modalResult);

// The width a window needs for its whole title as the window manager shows it
// (with the program's name after it, in a bold font) beside the manager's icon and
// buttons; the boxes keep at least this width so that their title is not cut.
int TitleBarWidth(const QWidget* window);

// The form the box centres on; the main form sets itself here.
void SetMsgboxOwner(QWidget* owner);
QWidget* MsgboxOwner();

class TFormMsgbox : public QDialog {
    Q_OBJECT
public:
    explicit TFormMsgbox(QWidget* parent = nullptr);

    // Shows the text with only OK, or with OK and Cancel; OK is the default
    // button (Enter presses it).
    void Prepare(TMsgboxKind kind, const QString& text);

    QLabel* Header() const { return header_; }
    QLabel* TextLabel() const { return text_; }
    // Holds the text: a text taller than most of the screen scrolls, and opens on
    // its last lines (a quoted log ends with what happened last).
    QScrollArea* TextArea() const { return area_; }
    QLineEdit* Edit() const { return edit_; }
    QPushButton* OkButton() const { return buttons_[0]; }
    QPushButton* CancelButton() const { return buttons_[1]; }
    QPushButton* Button(int i) const { return buttons_[i]; }
    static constexpr int ButtonCount = 6;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* header_;
    QLabel* text_;
    QScrollArea* area_;
    QLineEdit* edit_;
    QPushButton* buttons_[ButtonCount];
};

// One OK button; the 8-bit text (UTF-8) is shown as it is.
void ShowMessageBox(const std::string& text);
// OK and Cancel; True only when the box closed with OK.
bool ConfirmBox(const std::string& text);

}  // namespace brenwick
