/*
 * Builds a modal dialog that edits a work item's enabled flag and its triggers, working on a copy
 * of the triggers until OK is pressed. The editor row is a type combo, a time and a stacked page
 * for each type (a date, nothing, weekday boxes, month-day boxes). EditorTrigger turns that row
 * into a trigger, and SetEditorTrigger fills it back from the selected list row. Add appends the
 * editor's trigger and Remove erases the selected row, and both rebuild the list. accept checks
 * new one-time runs against the clock, writes the copy into the item and saves it. It stays open
 * when a run is already past or the save fails, and EditWorkItem reports the save result.
 */
#include "widgets/SchedulerDialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "platform/UserPrompts.h"

namespace {
// Index i is bit i of WeekDays in both EditorTrigger and SetEditorTrigger, so Sun is bit 0 and Sat
// is bit 6.
const char* const kWeekDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
}

TSchedulerDialog::TSchedulerDialog(TWorkItem& item, QWidget* parent)
    : QDialog(parent), FItem(item), FTriggers(item.Triggers())
{
    setWindowTitle(QStringLiteral("Schedule - %1").arg(item.Caption()));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    auto* info = new QFormLayout();
    auto* program = new QLabel(item.ApplicationName(), this);
    program->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* params = new QLabel(item.Parameters(), this);
    params->setTextInteractionFlags(Qt::TextSelectableByMouse);
    info->addRow(QStringLiteral("Program:"), program);
    info->addRow(QStringLiteral("Parameters:"), params);
    layout->addLayout(info);
    // Cron starts the program by the path it had when the schedule was made (for a built
    // clone, a file in its build folder): nothing tells the user when that path goes away.
    const bool gone = !QFileInfo(item.ApplicationName()).isExecutable();
    auto* note = new QLabel(
        (gone ? QStringLiteral("This program file no longer exists, so the schedule does not run. ") : QString()) +
            QStringLiteral("The schedule starts the program by this path: when the file is moved or deleted "
                           "(a build folder removed, a clone moved), the schedule stops running without a "
                           "message; delete it and make it again from the program in its new place."),
        this);
    note->setObjectName(QStringLiteral("programNote"));
    note->setWordWrap(true);
    if (gone) note->setStyleSheet(QStringLiteral("color: #b00020"));
    layout->addWidget(note);

    FEnabled = new QCheckBox(QStringLiteral("&Enabled"), this);
    FEnabled->setChecked(item.Enabled());
    layout->addWidget(FEnabled);

    layout->addWidget(new QLabel(QStringLiteral("Runs:"), this));
    FList = new QListWidget(this);
    layout->addWidget(FList);

    auto* editor = new QHBoxLayout();
    FType = new QComboBox(this);
    // The index is cast straight to TTriggerType and back, and it also picks the stacked page
    // added below (0 date, 1 empty, 2 weekdays, 3 month days), so these items must follow that
    // enum's order.
    FType->addItems({QStringLiteral("Once"), QStringLiteral("Daily"), QStringLiteral("Weekly"), QStringLiteral("Monthly")});
    FTime = new QTimeEdit(QTime(2, 0), this);
    FTime->setDisplayFormat(QStringLiteral("HH:mm"));
    editor->addWidget(FType);
    editor->addWidget(new QLabel(QStringLiteral("at"), this));
    editor->addWidget(FTime);
    editor->addStretch();
    layout->addLayout(editor);

    FPages = new QStackedWidget(this);
    FDate = new QDateEdit(QDate::currentDate(), this);
    FDate->setCalendarPopup(true);
    FDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    FPages->addWidget(FDate);
    // Daily needs no field beyond the time, so its page is empty.
    FPages->addWidget(new QWidget(this));
    auto* week = new QWidget(this);
    auto* weekLayout = new QHBoxLayout(week);
    for (const char* day : kWeekDays) {
        auto* box = new QCheckBox(QString::fromLatin1(day), week);
        weekLayout->addWidget(box);
        FWeekDays.push_back(box);
    }
    FPages->addWidget(week);
    auto* month = new QWidget(this);
    auto* monthLayout = new QGridLayout(month);
    for (int d = 1; d <= 31; ++d) {
        auto* box = new QCheckBox(QString::number(d), month);
        // Eight boxes per row: day 17 goes to row (17-1)/8 = 2, column (17-1)%8 = 0.
        monthLayout->addWidget(box, (d - 1) / 8, (d - 1) % 8);
        FMonthDays.push_back(box);
    }
    FPages->addWidget(month);
    layout->addWidget(FPages);
    // Connected before the index is set to Daily, so the Daily page shows at start, and the page
    // also follows when SetEditorTrigger changes the type.
    connect(FType, &QComboBox::currentIndexChanged, FPages, &QStackedWidget::setCurrentIndex);
    FType->setCurrentIndex(1);

    auto* listButtons = new QHBoxLayout();
    auto* add = new QPushButton(QStringLiteral("&Add"), this);
    auto* remove = new QPushButton(QStringLiteral("&Remove"), this);
    listButtons->addWidget(add);
    listButtons->addWidget(remove);
    listButtons->addStretch();
    layout->addLayout(listButtons);
    connect(add, &QPushButton::clicked, this, [this] { AddTrigger(); });
    connect(remove, &QPushButton::clicked, this, [this] { RemoveTrigger(); });
    // Loads the picked trigger into the editor; the range check skips the -1 sent when the list
    // becomes empty.
    connect(FList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < int(FTriggers.size()))
            SetEditorTrigger(FTriggers[std::size_t(row)]);
    });

    FError = new QLabel(this);
    FError->setStyleSheet(QStringLiteral("color: #b00020"));
    FError->hide();
    layout->addWidget(FError);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    RefreshList();
}

TWorkItemTrigger TSchedulerDialog::EditorTrigger() const
{
    TWorkItemTrigger t;
    // Only the chosen type's fields are filled, so ticks left on hidden pages never leak in. For
    // example, Weekly with Mon and Wed ticked gives WeekDays = 2 + 8 = 10.
    t.Type = TTriggerType(FType->currentIndex());
    t.Hour = FTime->time().hour();
    t.Minute = FTime->time().minute();
    if (t.Type == TTriggerType::Once)
        t.Date = FDate->date();
    for (std::size_t i = 0; i < FWeekDays.size() && t.Type == TTriggerType::Weekly; ++i)
        if (FWeekDays[i]->isChecked())
            t.WeekDays |= std::uint8_t(1u << i);
    // Month day d is bit d-1, so day 31 is bit 30 of MonthDays.
    for (std::size_t i = 0; i < FMonthDays.size() && t.Type == TTriggerType::Monthly; ++i)
        if (FMonthDays[i]->isChecked())
            t.MonthDays |= 1u << i;
    return t;
}

void TSchedulerDialog::SetEditorTrigger(const TWorkItemTrigger& t)
{
    FType->setCurrentIndex(int(t.Type));
    FTime->setTime(QTime(t.Hour, t.Minute));
    // A trigger without a valid date (any type but Once) leaves the date field as it was.
    if (t.Date.isValid())
        FDate->setDate(t.Date);
    // The boxes on pages not shown are set too, which clears ticks left from the trigger shown
    // before.
    for (std::size_t i = 0; i < FWeekDays.size(); ++i)
        FWeekDays[i]->setChecked(t.WeekDays & (1u << i));
    for (std::size_t i = 0; i < FMonthDays.size(); ++i)
        FMonthDays[i]->setChecked(t.MonthDays & (1u << i));
}

void TSchedulerDialog::AddTrigger()
{
    const TWorkItemTrigger t = EditorTrigger();
    // An empty CronFields result is reported as no day chosen, and nothing is added.
    if (t.CronFields().isEmpty()) {
        FError->setText(QStringLiteral("Choose at least one day."));
        FError->show();
        return;
    }
    FError->hide();
    FTriggers.push_back(t);
    RefreshList();
    // Selecting the new row sends currentRowChanged, which loads the just-added trigger back into
    // the editor.
    FList->setCurrentRow(int(FTriggers.size()) - 1);
}

void TSchedulerDialog::RemoveTrigger()
{
    const int row = FList->currentRow();
    if (row < 0 || row >= int(FTriggers.size()))
        return;
    // RefreshList then clears the list, so no row stays selected and the editor keeps its last
    // values.
    FTriggers.erase(FTriggers.begin() + row);
    RefreshList();
}

void TSchedulerDialog::RefreshList()
{
    // Without the blocker, clear() and addItem would send currentRowChanged while the rows are
    // still being rebuilt.
    const QSignalBlocker block(FList);
    FList->clear();
    for (const TWorkItemTrigger& t : FTriggers)
        FList->addItem(t.Text());
}

void TSchedulerDialog::accept()
{
    // A one-time run added here whose minute has begun would be saved and never start.
    // One the schedule had already (it has run) stays, so the rest can still be changed.
    const QDateTime now = QDateTime::currentDateTime();
    // The triggers as last saved; a past one-time run found among them is let through, so only
    // newly added ones are refused.
    const std::vector<TWorkItemTrigger> saved = FItem.Triggers();
    for (std::size_t i = 0; i < FTriggers.size(); ++i) {
        const TWorkItemTrigger& t = FTriggers[i];
        // Skips any trigger that is not Once, one still in the future, or one already saved. For
        // example, at 14:05:30 a new Once for today at 14:05 is not later than now, so it is
        // refused.
        if (t.Type != TTriggerType::Once || QDateTime(t.Date, QTime(t.Hour, t.Minute)) > now ||
            std::find(saved.begin(), saved.end(), t) != saved.end())
            continue;
        // Selects the offending row so the user sees which run to remove; only the first one found
        // is reported.
        FList->setCurrentRow(int(i));
        ShowMessageBox(QStringLiteral("\"%1\" is already past, so the schedule will never run then.\n"
                                      "Remove it, or add a run at a later date and time.")
                           .arg(t.Text()));
        return;
    }
    // The item is updated before Save, so on a failed save it keeps the edited values while the
    // dialog stays open.
    FItem.SetEnabled(FEnabled->isChecked());
    FItem.SetTriggers(FTriggers);
    FSaveResult = FItem.Save();
    if (FSaveResult != SchedResult::Ok) {
        // The dialog stays open, and FSaveResult keeps the failure code for SaveResult.
        FError->setText(QStringLiteral("Error in saving task. Error Code:") + HResultHex(FSaveResult));
        FError->show();
        return;
    }
    QDialog::accept();
}

HRESULT EditWorkItem(QWidget* parent, TWorkItem& item)
{
    TSchedulerDialog dialog(item, parent);
    // Cancel, Escape or the title bar's close skip saving and give Ok.
    if (dialog.exec() != QDialog::Accepted)
        return SchedResult::Ok;
    return dialog.SaveResult();
}
