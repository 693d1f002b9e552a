// TDataSheet: the popup editors that open below a cell (a memo for strings, a check list
// for SET columns, a calendar and a time picker for dates and times).
#include <QApplication>
#include <QCalendarWidget>
#include <QFocusEvent>
#include <QDate>
#include <QEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "client/MySQLDataset.h"
#include "widgets/DBGrid.h"
#include "windows/DataSheet.h"

namespace {

// Height of the memo and SET panels; ShowCellEditor also uses it to keep those panels inside the
// grid.
constexpr int kEditorHeight = 104;
// Panel heights by field type; the date-time panel holds both the calendar and the time picker, so
// it is the tallest.
constexpr int kDateHeight = 158, kTimeHeight = 25, kDateTimeHeight = 180;
const char* kDateText = "yyyy-MM-dd";
const char* kTimeText = "HH:mm:ss";

// Hides the popup editors when one of them loses the focus to something outside them,
// and on Escape (the focus then goes back to the grid).
class EditorWatcher : public QObject {
public:
    // The callback gets true for Escape and false for focus leaving the panel.
    EditorWatcher(QObject* parent, std::function<void(bool escape)> hide) : QObject(parent), hide_(std::move(hide)) {}

protected:
    // Returning true on Escape consumes the key, so the watched widget never handles it.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
            hide_(true);
            return true;
        }
        if (e->type() == QEvent::FocusOut) {
            // The window losing the focus, or a popup of the calendar, is not leaving the editor.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
            // These reasons return early and leave the panel open.
            if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return false;
            // Nor is focus moving between the parts of one panel (calendar and picker).
            QWidget* top = qobject_cast<QWidget*>(watched);
            while (top && top->parentWidget() && !top->property("kvPopupPanel").toBool()) top = top->parentWidget();
            QWidget* now = QApplication::focusWidget();
            // The panel is hidden when no widget has the focus, or when the new focus widget lies
            // outside the panel.
            if (!(now && top && top->isAncestorOf(now))) hide_(false);
        }
        // Focus-out events are still passed on after the check.
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<void(bool)> hide_;
};

// The filter goes on the panel and on every widget already inside it, because focus and keys reach
// the inner widgets rather than the panel.
void WatchAll(QWidget* w, QObject* watcher) {
    w->installEventFilter(watcher);
    for (QWidget* child : w->findChildren<QWidget*>()) child->installEventFilter(watcher);
}

// The value's date or time; today or now when it cannot be read (a zero date, a time
// beyond a day).
QDate DateOf(const std::string& text) {
    // Only the first 10 characters, the yyyy-MM-dd part, are read; an all-zero date fails to parse
    // and gives today.
    const QDate d = QDate::fromString(QString::fromStdString(text.substr(0, 10)), QLatin1String(kDateText));
    return d.isValid() ? d : QDate::currentDate();
}

QTime TimeOf(const std::string& text, bool dateTime) {
    // In a date-time text of the form "yyyy-MM-dd HH:mm:ss" the time starts at offset 11, after
    // the date and the space; a time such as "838:59:59" is cut to "838:59:5", fails to parse and
    // gives now.
    const std::string part = dateTime ? (text.size() > 11 ? text.substr(11, 8) : std::string()) : text.substr(0, 8);
    const QTime t = QTime::fromString(QString::fromStdString(part), QLatin1String(kTimeText));
    return t.isValid() ? t : QTime::currentTime();
}

// The members of a SET value, compared without regard to letter case.
bool HasMember(const QString& value, const QString& item) {
    // Members are compared whole and untrimmed: "a,B" holds "b", but in "a, b" the member " b"
    // does not match "b".
    const QStringList members = value.split(QLatin1Char(','));
    for (const QString& m : members)
        if (m.compare(item, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

void TDataSheet::BuildCellEditors() {
    // Each panel is a child of the frame and carries the kvPopupPanel property that EditorWatcher
    // looks for.
    auto panel = [this](const char* name) {
        auto* p = new QWidget(this);
        p->setObjectName(QLatin1String(name));
        p->setProperty("kvPopupPanel", true);
        p->setAutoFillBackground(true);
        auto* l = new QVBoxLayout(p);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        // Panels stay hidden until ShowCellEditor places and shows one.
        p->hide();
        return p;
    };
    MemoPanel = panel("MemoPanel");
    memField = new QPlainTextEdit(MemoPanel);
    memField->setObjectName(QStringLiteral("memField"));
    MemoPanel->layout()->addWidget(memField);
    CheckListBoxPanel = panel("CheckListBoxPanel");
    lbxField = new QListWidget(CheckListBoxPanel);
    lbxField->setObjectName(QStringLiteral("lbxField"));
    CheckListBoxPanel->layout()->addWidget(lbxField);
    pnlDTFields = panel("pnlDTFields");
    dtpDateField = new QCalendarWidget(pnlDTFields);
    dtpDateField->setObjectName(QStringLiteral("dtpDateField"));
    dtpDateField->setFixedSize(190, 153);
    dtpDateField->setGridVisible(false);
    dtpTimeField = new QTimeEdit(pnlDTFields);
    dtpTimeField->setObjectName(QStringLiteral("dtpTimeField"));
    dtpTimeField->setDisplayFormat(QLatin1String(kTimeText));
    dtpTimeField->setToolTip(QStringLiteral("Edit Time"));
    dtpTimeField->setFixedWidth(190);
    pnlDTFields->layout()->addWidget(dtpDateField);
    pnlDTFields->layout()->addWidget(dtpTimeField);
    // The stretch keeps the calendar and the picker at the top of the panel.
    static_cast<QVBoxLayout*>(pnlDTFields->layout())->addStretch();

    connect(memField, &QPlainTextEdit::textChanged, this, [this] {
        // The modified flag is cleared after filling, so only the user's own typing writes back to
        // the field.
        if (memField->document()->isModified()) OnExEditorChange();
    });
    connect(lbxField, &QListWidget::itemChanged, this, [this] { OnExEditorChange(); });
    connect(dtpDateField, &QCalendarWidget::selectionChanged, this, [this] { OnExEditorChange(); });
    connect(dtpTimeField, &QTimeEdit::timeChanged, this, [this] { OnExEditorChange(); });

    // One watcher serves all three panels; Escape sends the focus back to the grid, while focus
    // loss leaves it where it went.
    auto* watcher = new EditorWatcher(this, [this](bool escape) {
        HideCellEditors();
        if (escape) grdData->setFocus();
    });
    watcher->setObjectName(QStringLiteral("kvEditorWatcher"));
    for (QWidget* p : {MemoPanel, CheckListBoxPanel, pnlDTFields}) WatchAll(p, watcher);
}

void TDataSheet::HideCellEditors() {
    // Returns early when BuildCellEditors has not run yet.
    if (!MemoPanel) return;
    for (QWidget* p : {MemoPanel, CheckListBoxPanel, pnlDTFields}) p->hide();
    // Clearing the kind and the field stops OnExEditorChange from writing after the panel closes.
    editorKind_ = EditorKind::None;
    editorField_ = nullptr;
}

void TDataSheet::ShowCellEditor() {
    TDataSet* ds = dataSource_.DataSet();
    // Editors open only for an active dataset that can be modified.
    if (!ds || !ds->Active() || !ds->CanModify()) return;
    const int col = grdData->SelectedIndex();
    TRxColumn* column = col >= 0 ? grdData->Column(col) : nullptr;
    TField* f = SelectedField();
    // Only auto-button, writable data fields on a writable column qualify.
    if (!column || column->ButtonStyle() != TColumnButtonStyle::cbsAuto || column->ReadOnly() || !f ||
        f->FieldKind() != TFieldKind::fkData || f->ReadOnly())
        return;
    auto* sf = dynamic_cast<TMySQLStringField*>(f);
    const TFieldType type = f->DataType();
    const bool date = type == TFieldType::ftDate, time = type == TFieldType::ftTime,
               dateTime = type == TFieldType::ftDateTime;
    // Blob and memo values are edited in the pane; ENUM columns use the grid's drop-down.
    if (!sf && !date && !time && !dateTime) return;
    if (sf && sf->StringType() == TMySQLStringTypes::stEnum) return;
    if (!ShownWhole(f)) return;

    QRect cell = grdData->CurrentCellRect();
    // Any open editor closes first, so a cell that is out of view leaves no editor open.
    HideCellEditors();
    if (cell.isEmpty()) return;
    // Grid coordinates from here on; the panels are children of the frame.
    cell.translate(grdData->viewport()->mapTo(grdData, QPoint(0, 0)));
    const int gridWidth = grdData->width(), gridHeight = grdData->height();
    // The panel starts two pixels below the cell's bottom edge.
    int left = cell.left(), right = cell.right() + 1, top = cell.bottom() + 2;
    if (!date && !time && !dateTime) {
        // Example: a cell from 400 to 480 in a 500-pixel grid is widened to 550, which passes 485,
        // so the panel becomes 335 to 485, 150 wide.
        if (right - left < 150) right = left + 150;
        if (right > gridWidth - 15) {
            right = gridWidth - 15;
            left = gridWidth - 165;
        }
    }
    const int height = date ? kDateHeight : time ? kTimeHeight : dateTime ? kDateTimeHeight : kEditorHeight;
    // The panel moves up so that it stays inside the grid; it may then cover the cell.
    if (top + height > gridHeight) top = gridHeight - height;
    // The panels are children of the frame, so grid positions are shifted by the grid's offset in
    // the frame.
    const QPoint origin = grdData->mapTo(this, QPoint(0, 0));

    // While this flag is set, the signals fired by filling (text, check states, date, time) do not
    // write back.
    fillingEditor_ = true;
    QWidget* shown = nullptr;
    const std::string text = f->AsString();
    // A string field without a pick list gets the memo; one with a pick list gets the SET check
    // list.
    if (sf && column->PickList().isEmpty()) {
        editorKind_ = EditorKind::Memo;
        memField->setPlainText(f->IsNull() ? QString() : f->Text());
        memField->document()->setModified(false);
        MemoPanel->setGeometry(origin.x() + left, origin.y() + top, right - left, kEditorHeight);
        shown = MemoPanel;
    } else if (sf) {
        editorKind_ = EditorKind::Set;
        lbxField->clear();
        const QString value = f->IsNull() ? QString() : f->Text();
        for (const QString& item : column->PickList()) {
            auto* it = new QListWidgetItem(item, lbxField);
            // Items are checkable but not editable, so their texts always match the pick list.
            it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            it->setCheckState(HasMember(value, item) ? Qt::Checked : Qt::Unchecked);
        }
        CheckListBoxPanel->setGeometry(origin.x() + left, origin.y() + top, right - left, kEditorHeight);
        shown = CheckListBoxPanel;
    } else {
        editorKind_ = date ? EditorKind::Date : time ? EditorKind::Time : EditorKind::DateTime;
        dtpDateField->setVisible(!time);
        dtpTimeField->setVisible(!date);
        if (!time) dtpDateField->setSelectedDate(DateOf(text));
        if (!date) dtpTimeField->setTime(TimeOf(text, dateTime));
        // A time-only panel is 194 wide (the 190-pixel picker plus 4); the others are the
        // calendar's width plus 4.
        const int width = time ? 194 : dtpDateField->width() + 4;
        // Shifted left to keep 15 pixels clear of the grid's right edge, but never left of 0.
        if (left + width > gridWidth - 15) left = std::max(0, gridWidth - 15 - width);
        pnlDTFields->setGeometry(origin.x() + left, origin.y() + top, width, height);
        shown = pnlDTFields;
    }
    // The field is set only after filling, so earlier signals have no target.
    editorField_ = f;
    fillingEditor_ = false;
    // Raising it puts the panel above the grid, which is its sibling in the frame.
    shown->show();
    shown->raise();
    if (editorKind_ == EditorKind::Memo) memField->selectAll();
    if (editorKind_ == EditorKind::Memo) memField->setFocus();
    else if (editorKind_ == EditorKind::Set) lbxField->setFocus();
    else if (editorKind_ == EditorKind::Time) dtpTimeField->setFocus();
    else dtpDateField->setFocus();
}

void TDataSheet::OnExEditorChange() {
    // Signals during filling, or with no open editor, are ignored.
    if (fillingEditor_ || editorKind_ == EditorKind::None || !editorField_) return;
    TField* f = editorField_;
    TDataSet* ds = f->DataSet();
    if (!ds || !ds->Active()) return;
    // The first change puts the dataset into edit mode unless it is already editing or inserting.
    if (ds->State() != TDataSetState::dsEdit && ds->State() != TDataSetState::dsInsert) ds->Edit();
    switch (editorKind_) {
    case EditorKind::Memo:
        f->SetText(memField->toPlainText());
        break;
    case EditorKind::Set: {
        QStringList ticked;
        for (int i = 0; i < lbxField->count(); ++i)
            if (lbxField->item(i)->checkState() == Qt::Checked) ticked << lbxField->item(i)->text();
        // Ticked items are joined in pick-list order, not in the old value's order; with none
        // ticked the text is empty.
        f->SetText(ticked.join(QLatin1Char(',')));
        break;
    }
    case EditorKind::Date:
        f->SetAsString(dtpDateField->selectedDate().toString(QLatin1String(kDateText)).toStdString());
        break;
    case EditorKind::Time:
        f->SetAsString(dtpTimeField->time().toString(QLatin1String(kTimeText)).toStdString());
        break;
    case EditorKind::DateTime:
        // The result has the form "yyyy-MM-dd HH:mm:ss", the same layout that TimeOf reads.
        f->SetAsString((dtpDateField->selectedDate().toString(QLatin1String(kDateText)) + QLatin1Char(' ') +
                        dtpTimeField->time().toString(QLatin1String(kTimeText)))
                           .toStdString());
        break;
    case EditorKind::None:
        break;
    }
    // The viewport is repainted so the cell shows the new value at once.
    grdData->viewport()->update();
}
