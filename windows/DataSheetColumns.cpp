// TDataSheet: the column list (Show/Hide Columns), Set Column Width and the popup menu.
#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>

#include "platform/UserPrompts.h"
#include "widgets/DBGrid.h"
#include "windows/DataSheet.h"

// The list starts hidden, and the first part of splColumns gets no stretch, so the list keeps its
// width as the frame grows.
void TDataSheet::BuildColumnList() {
    clbMain = new QListWidget;
    clbMain->setObjectName(QStringLiteral("clbMain"));
    clbMain->hide();
    splColumns->addWidget(clbMain);
    splColumns->setStretchFactor(0, 0);
    // Changes made while FillColumnList runs are ignored. Any tick then reapplies visibility to
    // every column, matching list entry i to grid column i, and skips entries beyond the grid's
    // column count.
    connect(clbMain, &QListWidget::itemChanged, this, [this] {
        if (fillingEditor_) return;
        // Every column's visibility from its tick.
        for (int i = 0; i < clbMain->count() && i < grdData->ColumnCount(); ++i)
            grdData->Column(i)->SetVisible(clbMain->item(i)->checkState() == Qt::Checked);
    });
}

// Rebuilt from the grid on each show, so the ticks match the current visibility. fillingEditor_
// keeps itemChanged from writing back while items are added.
void TDataSheet::FillColumnList() {
    fillingEditor_ = true;
    clbMain->clear();
    for (int i = 0; i < grdData->ColumnCount(); ++i) {
        auto* it = new QListWidgetItem(grdData->Column(i)->Title(), clbMain);
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        it->setCheckState(grdData->Column(i)->Visible() ? Qt::Checked : Qt::Unchecked);
    }
    fillingEditor_ = false;
}

void TDataSheet::JfHideShowColumnClick() {
    // Showing refills the list. If the list's part of the splitter has no width, it gets 140 px
    // and the grid gets the rest, at least 1 px.
    const bool show = clbMain->isHidden();
    if (show) {
        FillColumnList();
        if (splColumns->sizes().value(0) <= 0) splColumns->setSizes({140, std::max(1, splColumns->width() - 140)});
    }
    clbMain->setVisible(show);
}

// Does nothing without a selected column or when the box is cancelled. The text is trimmed first:
// " 80 " sets 80, while "abc", "0" or "-5" keep the old width.
void TDataSheet::JfSetColumnWidthClick() {
    const int col = grdData->SelectedIndex();
    if (col < 0) return;
    TRxColumn* c = grdData->Column(col);
    QString text = QString::number(c->Width());
    if (InputTextBox(QStringLiteral("Column Width"), QStringLiteral("Enter Column Width"), text) != TsDialogs::mrOK)
        return;
    bool ok = false;
    const int width = text.trimmed().toInt(&ok);
    // Not a whole number (or no width at all): the old width stays.
    if (ok && width > 0) c->SetWidth(width);
}

void TDataSheet::BuildPopupMenu() {
    JfPopupMenu = new QMenu(this);
    JfPopupMenu->setObjectName(QStringLiteral("JfPopupMenu"));
    // Makes each menu action call a member function. EAbort is swallowed and other std::exception
    // texts go to a message box, so errors never reach the event loop.
    auto add = [this](QMenu* menu, const char* caption, auto slot) {
        QAction* a = menu->addAction(QString::fromUtf8(caption));
        connect(a, &QAction::triggered, this, [this, slot] {
            try {
                (this->*slot)();
            } catch (const EAbort&) {
            } catch (const std::exception& e) {
                ShowMessageBox(QString::fromUtf8(e.what()));
            }
        });
        return a;
    };
    JfEmptyField = add(JfPopupMenu, "Set to &Empty String", &TDataSheet::JfEmptyFieldClick);
    JfNullField = add(JfPopupMenu, "Set to &NULL", &TDataSheet::JfNullFieldClick);
    JfPopupMenu->addSeparator();
    JfCopy = add(JfPopupMenu, "&Copy", &TDataSheet::JfCopyClick);
    JfPaste = add(JfPopupMenu, "&Paste", &TDataSheet::JfPasteClick);
    JfPopupMenu->addSeparator();
    JfFunction = JfPopupMenu->addMenu(QStringLiteral("Function"));
    JfFunctionCustom = add(JfFunction, "Custom Function...", &TDataSheet::JfFunctionCustomClick);
    JfRemoveFunction = add(JfFunction, "Remove Function", &TDataSheet::JfRemoveFunctionClick);
    JfRemoveAllFunction = add(JfFunction, "Remove All Function", &TDataSheet::JfRemoveAllFunctionClick);
    JfPopupMenu->addSeparator();
    JfFind = add(JfPopupMenu, "&Find...", &TDataSheet::JfFindClick);
    JfHideShowColumn = add(JfPopupMenu, "Show/Hide Columns", &TDataSheet::JfHideShowColumnClick);
    JfSetColumnWidth = add(JfPopupMenu, "Set Column Width", &TDataSheet::JfSetColumnWidthClick);
    grdData->setContextMenuPolicy(Qt::CustomContextMenu);
    // The entries' enabled states are refreshed just before the menu opens at the click point,
    // mapped from the viewport to screen coordinates.
    connect(grdData, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        JfPopupMenuPopup();
        JfPopupMenu->popup(grdData->viewport()->mapToGlobal(pos));
    });
}

// Only the NULL and empty-string entries change here; every other entry stays enabled.
void TDataSheet::JfPopupMenuPopup() {
    const bool field = SelectedField() != nullptr;
    JfNullField->setEnabled(field && NullFieldEnabled());
    JfEmptyField->setEnabled(field && EmptyFieldEnabled());
}
