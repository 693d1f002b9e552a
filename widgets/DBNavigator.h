#pragma once
// TDBNavigator: a row of tool buttons that move and edit a data source's dataset
// (first, prior, next, last, insert, delete, edit, post, cancel, refresh).
//
// BeforeClick runs before a button's own action and may abandon it; AfterClick runs
// after it. Errors of the action are shown through the dialogs layer.
#include <functional>
#include <memory>

#include <QToolButton>
#include <QWidget>

#include "platform/data/DB.h"

enum class TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TDBNavigator(QWidget* parent = nullptr);
    ~TDBNavigator() override;

    void SetDataSource(TDataSource* source);  // not owned
    TDataSource* DataSource() const;
    QToolButton* Button(TNavigateBtn button) const;
    // Runs a button as a click does (events, action, button states).
    void BtnClick(TNavigateBtn button);
    // Asks "Delete record?" before the delete button's own delete; off by default.
    bool ConfirmDelete = false;

    std::function<void(TDBNavigator*, TNavigateBtn, bool& abandon)> BeforeClick;
    std::function<void(TDBNavigator*, TNavigateBtn)> AfterClick;

private:
    class Link;
    void UpdateButtons();
    std::unique_ptr<Link> link_;
    QToolButton* buttons_[10] = {};
};
