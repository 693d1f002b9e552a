// Copying tables by dragging them with the right mouse button from the table list onto the
// list itself or onto a database of the tree, and the table menu's "Duplicate Table".
// Within one connection the object model copies them; onto another connection the
// data-transfer window opens prefilled for a server-to-server transfer.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeWidget>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowItems.h"
#include "windows/DataTransferWindow.h"

using namespace mainwindow;

namespace {
const QString kTablesMime = QStringLiteral("application/x-kelvane-tables");
}

void TfrmInterface::BuildTableDrag() {
    auto menu = [this](const char* name, const char* copyAll, const char* copyStructure,
                       void (TfrmInterface::*all)(), void (TfrmInterface::*structure)()) {
        auto* m = new QMenu(this);
        m->setObjectName(QLatin1String(name));
        QAction* a = m->addAction(QStringLiteral("Copy here (Structure and Data)"));
        a->setObjectName(QLatin1String(copyAll));
        connect(a, &QAction::triggered, this, [this, all] { (this->*all)(); });
        QAction* b = m->addAction(QStringLiteral("Copy here (Structure only)"));
        b->setObjectName(QLatin1String(copyStructure));
        connect(b, &QAction::triggered, this, [this, structure] { (this->*structure)(); });
        m->addSeparator();
        m->addAction(QStringLiteral("Cancel"));
        return m;
    };
    MenuTableDrag = menu("MenuTableDrag", "JfMenuItem113", "JfMenuItem120", &TfrmInterface::JfMenuItem113Click,
                         &TfrmInterface::JfMenuItem120Click);
    MenuTableDragDB = menu("MenuTableDragDB", "JfMenuItem114", "JfMenuItem119",
                           &TfrmInterface::JfMenuItem114Click, &TfrmInterface::JfMenuItem119Click);
}

// Events of the table list's and the tree's viewports; true when consumed.
bool TfrmInterface::TableDragEvent(QObject* watched, QEvent* event) {
    if (!lvTables || !tvConns) return false;
    const bool onList = watched == lvTables->viewport();
    const bool onTree = watched == tvConns->viewport();
    if (!onList && !onTree) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (!onList || m->button() != Qt::RightButton) return false;
        DropTarget = nullptr;
        dragStart_ = m->position().toPoint();
        dragArmed_ = true;
        return false;
    }
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (!onList || !dragArmed_) return false;
        if (m->buttons() != Qt::RightButton || m->modifiers() != Qt::NoModifier) {
            dragArmed_ = false;
            return false;
        }
        if ((m->position().toPoint() - dragStart_).manhattanLength() < QApplication::startDragDistance())
            return true;
        dragArmed_ = false;
        TObjectItem* focus = ObjItem(FocusItem(lvTables));
        if (!focus || focus->Kind != TObjKind::Table) return true;
        auto* drag = new QDrag(lvTables);
        auto* data = new QMimeData;
        data->setData(kTablesMime, QByteArray());
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (!onList || m->button() != Qt::RightButton || !dragArmed_) return false;
        // A right click that did not drag opens the table menu.
        dragArmed_ = false;
        ShowMenu(PopupTableMenu);
        return true;
    }
    case QEvent::ContextMenu:
        // The mouse's context menu comes with the release above.
        return onList && static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Mouse;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* d = static_cast<QDragMoveEvent*>(event);
        if (d->source() == lvTables && d->mimeData()->hasFormat(kTablesMime)) d->acceptProposedAction();
        else d->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* d = static_cast<QDropEvent*>(event);
        if (d->source() != lvTables) return true;
        d->acceptProposedAction();
        if (onList) lvTablesDragDrop(d->position().toPoint());
        else tvConnsDragDrop(d->position().toPoint());
        return true;
    }
    default: return false;
    }
}

void TfrmInterface::lvTablesDragDrop(const QPoint& pos) {
    MenuTableDrag->popup(lvTables->viewport()->mapToGlobal(pos));
}

void TfrmInterface::tvConnsDragDrop(const QPoint& pos) {
    MenuTableDragDB->popup(tvConns->viewport()->mapToGlobal(pos));
    QTreeWidgetItem* node = tvConns->itemAt(pos);
    DropTarget = node ? Node(node)->Database : nullptr;
}

void TfrmInterface::JfMenuItem113Click() {
    if (CurrentDatabase) CopyTables(CurrentDatabase, true, true);
}

void TfrmInterface::JfMenuItem120Click() {
    if (CurrentDatabase) CopyTables(CurrentDatabase, true, false);
}

void TfrmInterface::JfMenuItem114Click() {
    // A target freed since the drop (its connection closed) is no target.
    if (DropTarget && FindNode(DropTarget)) CopyTables(DropTarget, true, true);
}

void TfrmInterface::JfMenuItem119Click() {
    if (DropTarget && FindNode(DropTarget)) CopyTables(DropTarget, true, false);
}

void TfrmInterface::OnDuplicateTable() {
    if (CurrentDatabase) CopyTables(CurrentDatabase, true, true);
}

void TfrmInterface::CopyTables(TAdmDatabase* target, bool copyStructure, bool copyData) {
    QTreeWidgetItem* node = tvConns->currentItem();
    if (!node || !node->parent() || !target) return;
    TAdmDatabase* source = Node(node)->Database;
    if (!source || !source->Owner || !target->Owner) return;
    const std::vector<TAdmTable*> tables = SelectedTables(lvTables);

    if (source->Owner->Name == target->Owner->Name) {
        // The copy names the tables as the list holds them, in the connection's code page:
        // a name the page shows for another table is refused before anything is copied.
        if (!NamedInPage(source, tables)) return;
        TWaitCursor wait;
        // The copy's statements wait behind the box on this window, with Cancel.
        TWaitInBox reading(source->Server(), this), writing(target->Server(), this);
        try {
            for (TAdmTable* t : tables) t->CopyToDatabase(target, copyStructure, copyData);
        } catch (const std::exception& e) {
            // Tables copied before stay copied and are listed below.
            ShowServerMessage(e.what(), -1);
        }
        FillTableList();
        return;
    }

    // The transfer window lists the tables by their own names, read in UTF-8: each name
    // the list here shows in the code page is ticked as the table it stands for, or the
    // copy is refused before the window opens.
    std::vector<std::string> own;
    if (!OwnNames(source, tables, own)) return;
    QStringList names;
    for (const std::string& name : own) names << QString::fromStdString(name);
    auto* w = new TfrmDump(this);
    try {
        TWaitCursor wait;
        w->chkDumpServer->setChecked(true);
        w->SourceConnection = source->Owner->Name;
        w->SourceDatabase = source->GetDisplayName();
        const int at = w->TargetConn->findText(target->Owner->Name, Qt::MatchExactly);
        if (at >= 0) {
            w->TargetConn->setCurrentIndex(at);
            w->TargetConnChange();
        }
        w->TargetDB->setEditText(target->GetDisplayName());
        w->LoadProfile();
        w->chkTablesCreate->setChecked(copyStructure);
        w->chkTableOptions->setChecked(copyStructure);
        w->chkRecordsCreate->setChecked(copyData);
        for (int i = 0; i < w->SourceTable->count(); ++i) {
            QListWidgetItem* item = w->SourceTable->item(i);
            item->setCheckState(names.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
        }
        AddChildWindow(w);
        w->show();
        LastTransferWindow = w;
    } catch (...) {
        delete w;
    }
}
