#pragma once
// TFilterBoxView: the rows of a TFilterBox, one per filter item (field, template, value,
// remove), a last row "<Click here to add filter>" and a line showing the sort order.
// Edits go straight into the box, which raises its change as it does for any caller.
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;
class TFilterBox;

class TFilterBoxView : public QWidget {
    Q_OBJECT
public:
    explicit TFilterBoxView(TFilterBox* box, QWidget* parent = nullptr);
    ~TFilterBoxView() override;

    TFilterBox* Box() const { return box_; }
    // Rebuilds the rows from the box (the box's contents notice calls it).
    void Rebuild();
    // Adds an item on the first field of the box's dataset with the template "equals".
    void AddRow();

private:
    TFilterBox* box_;
    QVBoxLayout* rows_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QLabel* order_ = nullptr;
    bool rebuilding_ = false;
    bool rebuildPending_ = false;
};
