#pragma once
// The modal form behind every box of TsDialogs. Controls keep fixed places so that
// the overlapping button sets never collide: each box shows exactly one set.
#include <QDialog>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

class TFormMsgbox : public QDialog {
    Q_OBJECT
public:
    explicit TFormMsgbox(QWidget* parent = nullptr);

    QLabel* Header;        // title line of the input boxes
    QPushButton* JfbClose; // closes with modal result 2
    QLabel* LabelW;        // the message or prompt, word wrap, clipped
    QLineEdit* EditW;      // the input field, hidden unless an input box
    QPushButton* bOK;      // 1
    QPushButton* bCancel;  // 2
    QPushButton* bOK2;     // 1, the single OK of the message box
    QPushButton* bOK3;     // 1, yes
    QPushButton* bNo;      // 7
    QPushButton* bCancel2; // 2

    // Places the form in the centre of the screen it will appear on.
    void CentreOnScreen();

protected:
    void keyPressEvent(QKeyEvent* event) override;

public slots:
    // Closing by the window (close button, system menu, Escape) is cancel.
    void reject() override;
};
