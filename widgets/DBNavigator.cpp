/*
 * A bar of ten tool buttons drives the dataset behind a data source. The private Link receives the
 * dataset's notifications and turns each into a call to UpdateButtons, which enables or disables
 * each button from the dataset's state and position. A click, whether real or made through
 * BtnClick, runs BeforeClick, then the button's dataset action, then AfterClick. Errors are caught
 * there, and the button states are then worked out again. The buttons are made once in the
 * constructor and held in buttons_, indexed by TNavigateBtn value.
 */
#include "widgets/DBNavigator.h"

#include <QHBoxLayout>
#include <QStyle>

#include "platform/UserPrompts.h"

// Every notification, whether activation, dataset change, scroll or editing change, leads to the
// same full recalculation, so button states cannot fall behind any one kind of change.
class TDBNavigator::Link : public TDataLink {
public:
    explicit Link(TDBNavigator* n) : nav_(n) {}

protected:
    void ActiveChanged() override { nav_->UpdateButtons(); }
    void DataSetChanged() override { nav_->UpdateButtons(); }
    void DataSetScrolled(int) override { nav_->UpdateButtons(); }
    void EditingChanged() override { nav_->UpdateButtons(); }

private:
    TDBNavigator* nav_;
};

namespace {
struct ButtonInfo {
    const char* name;
    const char* hint;
    QStyle::StandardPixmap icon;
};
// The order must match TNavigateBtn, because both the constructor and Button() turn an enum value
// into an index into this table and into buttons_.
const ButtonInfo kButtons[10] = {
    {"First", "First record", QStyle::SP_MediaSkipBackward},
    {"Prior", "Prior record", QStyle::SP_MediaSeekBackward},
    {"Next", "Next record", QStyle::SP_MediaSeekForward},
    {"Last", "Last record", QStyle::SP_MediaSkipForward},
    {"Insert", "Insert record", QStyle::SP_FileDialogNewFolder},
    {"Delete", "Delete record", QStyle::SP_TrashIcon},
    {"Edit", "Edit record", QStyle::SP_FileDialogContentsView},
    {"Post", "Post edit", QStyle::SP_DialogApplyButton},
    {"Cancel", "Cancel edit", QStyle::SP_DialogCancelButton},
    {"Refresh", "Refresh data", QStyle::SP_BrowserReload},
};
}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent), link_(std::make_unique<Link>(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 10; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("nb") + QLatin1String(kButtons[i].name));
        b->setToolTip(QLatin1String(kButtons[i].hint));
        b->setIcon(style()->standardIcon(kButtons[i].icon));
        b->setAutoRaise(true);
        // i is captured by value, so each button's lambda keeps its own index and casts it back to
        // its TNavigateBtn.
        connect(b, &QToolButton::clicked, this, [this, i] { BtnClick(static_cast<TNavigateBtn>(i)); });
        layout->addWidget(b);
        buttons_[i] = b;
    }
    layout->addStretch();
    UpdateButtons();
}

// Clears the link's source first, while the navigator is still whole, since the link forwards
// every notification into this object.
TDBNavigator::~TDBNavigator() { link_->SetDataSource(nullptr); }

void TDBNavigator::SetDataSource(TDataSource* source) {
    link_->SetDataSource(source);
    UpdateButtons();
}

TDataSource* TDBNavigator::DataSource() const { return link_->DataSource(); }

QToolButton* TDBNavigator::Button(TNavigateBtn button) const { return buttons_[static_cast<int>(button)]; }

// With no source, or an inactive one, ds is null and every button ends up disabled; canModify and
// editing are also false then, which guards the later uses of ds.
void TDBNavigator::UpdateButtons() {
    TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
    const bool active = ds != nullptr;
    const bool editing = active && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
    const bool canModify = active && ds->CanModify();
    const bool bof = active && ds->Bof(), eof = active && ds->Eof();
    Button(TNavigateBtn::nbFirst)->setEnabled(active && !bof);
    Button(TNavigateBtn::nbPrior)->setEnabled(active && !bof);
    Button(TNavigateBtn::nbNext)->setEnabled(active && !eof);
    Button(TNavigateBtn::nbLast)->setEnabled(active && !eof);
    Button(TNavigateBtn::nbInsert)->setEnabled(canModify);
    // canModify is false whenever ds is null, so the short-circuit keeps IsEmpty from being called
    // on a null dataset.
    Button(TNavigateBtn::nbDelete)->setEnabled(canModify && !ds->IsEmpty());
    Button(TNavigateBtn::nbEdit)->setEnabled(canModify && !editing);
    Button(TNavigateBtn::nbPost)->setEnabled(canModify && editing);
    Button(TNavigateBtn::nbCancel)->setEnabled(canModify && editing);
    Button(TNavigateBtn::nbRefresh)->setEnabled(active);
}

// ds is read before BeforeClick runs, so a handler that changes the source does not change which
// dataset this click acts on. When ds is null, no action runs, but AfterClick still does unless
// the click was abandoned.
void TDBNavigator::BtnClick(TNavigateBtn button) {
    TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
    try {
        bool abandon = false;
        if (BeforeClick) BeforeClick(this, button, abandon);
        if (!abandon && ds) {
            switch (button) {
            case TNavigateBtn::nbFirst: ds->First(); break;
            case TNavigateBtn::nbPrior: ds->Prior(); break;
            case TNavigateBtn::nbNext: ds->Next(); break;
            case TNavigateBtn::nbLast: ds->Last(); break;
            case TNavigateBtn::nbInsert: ds->Insert(); break;
            case TNavigateBtn::nbDelete:
                // With ConfirmDelete off, which is the default, the record is deleted without
                // asking.
                if (!ConfirmDelete || YesNoBox(QStringLiteral("Delete record?"))) ds->Delete();
                break;
            case TNavigateBtn::nbEdit: ds->Edit(); break;
            case TNavigateBtn::nbPost: ds->Post(); break;
            case TNavigateBtn::nbCancel: ds->Cancel(); break;
            case TNavigateBtn::nbRefresh: ds->Refresh(); break;
            }
        }
        // AfterClick is skipped whenever BeforeClick abandoned the click, and also when the action
        // threw.
        if (!abandon && AfterClick) AfterClick(this, button);
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowMessageBox(QString::fromUtf8(e.what()));
    }
    // Runs after success, abandon and error alike, so the buttons match whatever state the dataset
    // was left in.
    UpdateButtons();
}
