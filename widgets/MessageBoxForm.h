#pragma once
// The modal form behind every box of TsDialogs. Controls keep their places relative to
// each other so that the overlapping button sets never collide: each box shows exactly
// one set. The form is 500 by 200 pixels for a short text and grows to its text (FitText):
// wider for a word (a long name) that no line break can split, taller for more lines, the
// buttons always clear of the last line; a text longer than the screen scrolls.
#include <QDialog>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

class TFormMsgbox : public QDialog {
    Q_OBJECT
public:
    explicit TFormMsgbox(QWidget* parent = nullptr);

    QLabel* Header;        // title line of the input boxes
    QPushButton* JfbClose; // closes with modal result 2
    QScrollArea* ScrollW;  // holds LabelW where the text shows (scrolls only past the screen)
    QLabel* LabelW;        // the message or prompt, word wrap
    QLineEdit* EditW;      // the input field, hidden unless an input box
    QPushButton* bOK;      // 1
    QPushButton* bCancel;  // 2
    QPushButton* bOK2;     // 1, the single OK of the message box
    QPushButton* bOK3;     // 1, yes
    QPushButton* bNo;      // 7
    QPushButton* bCancel2; // 2

    // Sizes the form and places its controls for the text in LabelW and the controls shown
    // (Header and EditW for the input boxes, one button set). Once, on the form as built.
    void FitText();
    // Places the form in the centre of the screen it will appear on.
    void CentreOnScreen();

protected:
    void keyPressEvent(QKeyEvent* event) override;

public slots:
    // Closing by the window (close button, system menu, Escape) is cancel.
    void reject() override;
};
