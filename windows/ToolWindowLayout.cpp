/*
 * Builds the layout that the backup, restore and batch windows share, and makes their buttons.
 * BuildToolWindow creates the labels and the bar as children of the window and stacks them top to
 * bottom. It returns the four parts the caller updates later. Buttons come ready-made from
 * ToolWindowButton and are only placed, in the order given, after a stretch that pushes them to
 * the right. ShowDumpProgress sets the bar's maximum and position only when they differ from what
 * it already holds.
 */
#include "windows/ToolWindowLayout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TToolWindowParts BuildToolWindow(QWidget* window, const QString& head, const QString& status,
                                 const QString& note, const char* barName,
                                 std::initializer_list<QPushButton*> buttons) {
    TToolWindowParts parts;
    auto* headLabel = new QLabel(head, window);
    QFont bold = headLabel->font();
    bold.setBold(true);
    headLabel->setFont(bold);
    parts.Status = new QLabel(status, window);
    parts.Status->setObjectName("Label1");
    parts.Status->setWordWrap(true);
    parts.StrLabel = new QLabel(window);
    parts.StrLabel->setObjectName("StrLabel");
    parts.StrLabel2 = new QLabel(window);
    parts.StrLabel2->setObjectName("StrLabel2");
    parts.StrLabel2->setTextFormat(Qt::PlainText);
    parts.Bar = new QProgressBar(window);
    parts.Bar->setObjectName(barName);
    parts.Bar->setRange(0, 100);
    parts.Bar->setValue(0);

    auto* layout = new QVBoxLayout(window);
    layout->addWidget(headLabel);
    auto* info = new QHBoxLayout;
    info->addWidget(parts.StrLabel);
    // Stretch 1 gives the values label all the spare width, while the names label keeps only the
    // width it needs.
    info->addWidget(parts.StrLabel2, 1);
    layout->addLayout(info);
    layout->addWidget(parts.Status);
    layout->addWidget(parts.Bar);
    // An empty note adds no label at all, so the button row follows the bar directly.
    if (!note.isEmpty()) {
        auto* noteLabel = new QLabel(note, window);
        noteLabel->setObjectName("Label2");
        noteLabel->setWordWrap(true);
        layout->addWidget(noteLabel);
    }
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* b : buttons) row->addWidget(b);
    layout->addLayout(row);
    return parts;
}

QPushButton* ToolWindowButton(QWidget* window, const QString& caption, const char* name,
                              bool hidden) {
    auto* b = new QPushButton(caption, window);
    b->setObjectName(name);
    if (hidden) {
        b->hide();
        b->setEnabled(false);
    }
    return b;
}

void ShowDumpProgress(QProgressBar* bar, int maximum, int position) {
    if (bar->maximum() != maximum) bar->setMaximum(maximum);
    if (bar->value() != position) bar->setValue(position);
}
