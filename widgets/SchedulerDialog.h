#pragma once
// The work item's own edit dialog: enabled flag and triggers.
#include <vector>

#include <QDialog>

#include "platform/Scheduler.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QTimeEdit;
class QDateEdit;
class QStackedWidget;
class QLabel;
class QPushButton;

// No Q_OBJECT: it needs no signals of its own, and the platform library's header
// scan must not try to moc a widget header.
class TSchedulerDialog : public QDialog {
public:
    TSchedulerDialog(TWorkItem& item, QWidget* parent = nullptr);

    // The triggers as edited so far.
    std::vector<TWorkItemTrigger> Triggers() const { return FTriggers; }
    QListWidget* TriggerList() const { return FList; }

    // Builds a trigger from the editor fields.
    TWorkItemTrigger EditorTrigger() const;
    void SetEditorTrigger(const TWorkItemTrigger& trigger);
    void AddTrigger();       // appends the editor's trigger
    void RemoveTrigger();    // removes the selected one

    // Saves the item; stays open and says why when a one-time run is already past or
    // saving fails.
    void accept() override;
    HRESULT SaveResult() const { return FSaveResult; }

private:
    void RefreshList();
    TWorkItem& FItem;
    std::vector<TWorkItemTrigger> FTriggers;
    HRESULT FSaveResult = SchedResult::Ok;
    QCheckBox* FEnabled = nullptr;
    QListWidget* FList = nullptr;
    QComboBox* FType = nullptr;
    QTimeEdit* FTime = nullptr;
    QDateEdit* FDate = nullptr;
    QStackedWidget* FPages = nullptr;
    std::vector<QCheckBox*> FWeekDays;
    std::vector<QCheckBox*> FMonthDays;
    QLabel* FError = nullptr;
};

// Opens the dialog modally; on OK the item is saved. Returns the save result,
// or SchedResult::Ok with nothing saved when the user cancels.
HRESULT EditWorkItem(QWidget* parent, TWorkItem& item);
