#pragma once
// The layout the backup, restore and batch windows share: a bold head label, a block of
// names beside their values, a status label, a progress bar (0 to 100), an optional note
// and a row of buttons at the right.
#include <initializer_list>

#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

struct TToolWindowParts {
    QLabel* StrLabel = nullptr;   // names
    QLabel* StrLabel2 = nullptr;  // values (plain text)
    QLabel* Status = nullptr;
    QProgressBar* Bar = nullptr;
};

TToolWindowParts BuildToolWindow(QWidget* window, const QString& head, const QString& status,
                                 const QString& note, const char* barName,
                                 std::initializer_list<QPushButton*> buttons);

// The dump engine's progress on a label (or other text holder) and a bar: an unchanged
// text or value is not set again, so nothing flickers.
void ShowDumpProgress(QProgressBar* bar, int maximum, int position);
template <class TextHolder, class Text>
void ShowDumpProgress(TextHolder* holder, const Text& text, QProgressBar* bar, int maximum,
                      int position) {
    if (holder->text() != text) holder->setText(text);
    ShowDumpProgress(bar, maximum, position);
}

// A button with its caption and object name, hidden and disabled when asked.
QPushButton* ToolWindowButton(QWidget* window, const QString& caption, const char* name,
                              bool hidden = false);
