// TDataSheet: paste, select all, the grid's keys and the navigator's delete question.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>

#include "client/MySQLDataset.h"
#include "client/StringUtils.h"
#include "platform/UserPrompts.h"
#include "widgets/DBNavigator.h"
#include "widgets/DBGrid.h"
#include "windows/DataSheet.h"
#include "windows/DataSheetPaging.h"

namespace {

// Lines of clipboard text: a break is CR LF, CR or LF; a break at the very end ends
// the last line rather than starting an empty one.
QStringList SplitLines(const QString& text) {
    // Walks the text one character at a time. Empty lines between breaks are kept, so "a\n\nb"
    // gives "a", "" and "b". An empty line is dropped only at the very end, so "a\r\n" gives just
    // "a" and text without any break gives one line.
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << line;
            line.clear();
            // CR followed by LF is one break: skipping the LF keeps "a\r\nb" from also yielding an
            // empty line between "a" and "b".
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
        } else {
            line += c;
        }
    }
    if (!line.isEmpty()) lines << line;
    return lines;
}

// Quoting and splitting follow SetDelimitedTextW; this only moves its results into a QStringList.
QStringList SplitCells(const QString& line, const QString& quote, const QString& separator) {
    TWideStringList list;
    SetDelimitedTextW(list, line, quote, separator);
    QStringList cells;
    for (int i = 0; i < list.Count(); ++i) cells << list[i];
    return cells;
}

// What the copy writes for a binary blob: clipboard text cannot carry its bytes.
bool IsBlobPlaceholder(const QString& cell) {
    return cell == QLatin1String("(BLOB)") || cell == QLatin1String("(blob)");
}

// Only these four types take the pasted text through SetText in StoreCellValue; every other type
// goes through SetAsString.
bool IsStringOrMemo(const TField* f) {
    switch (f->DataType()) {
    case TFieldType::ftString: case TFieldType::ftWideString: case TFieldType::ftFixedChar:
    case TFieldType::ftMemo:
        return true;
    default:
        return false;
    }
}

// Pairs DisableControls with EnableControls for one scope, including when an exception leaves it.
// Copying is deleted so that one disable can never be matched by two enables.
class ControlsDisabled {
public:
    explicit ControlsDisabled(TDataSet* ds) : ds_(ds) { ds_->DisableControls(); }
    ~ControlsDisabled() { ds_->EnableControls(); }
    ControlsDisabled(const ControlsDisabled&) = delete;
    ControlsDisabled& operator=(const ControlsDisabled&) = delete;

private:
    TDataSet* ds_;
};

}  // namespace

// A pasted cell as the field's value: text of string and memo fields as Unicode, any
// other field's as its own text (empty makes a number or date NULL).
void TDataSheet::StoreCellValue(TField* f, const QString& cell) {
    // A blob that receives the copy's placeholder keeps its stored bytes instead of taking the
    // placeholder's text.
    if (f->DataType() == TFieldType::ftBlob && IsBlobPlaceholder(cell)) return;
    if (IsStringOrMemo(f)) f->SetText(cell);
    else f->SetAsString(cell.toStdString());
}

// Cells go to the target columns by position, in grid order. The first lines overwrite the
// selected rows and the rest are appended; a row whose store or post throws is cancelled, and the
// user is asked whether to go on.
void TDataSheet::PasteRows(const QStringList& lines, const QString& quote, const QString& separator) {
    TDataSet* ds = dataSource_.DataSet();
    if (!ds || !ds->Active() || lines.isEmpty()) return;
    std::vector<TRxColumn*> targets;
    for (int i = 0; i < grdData->ColumnCount(); ++i) {
        TRxColumn* c = grdData->Column(i);
        if (c->Visible() && c->Field() && !c->Field()->ReadOnly() && !c->ReadOnly()) targets.push_back(c);
    }
    // The count comes from the first line, which may be the title line, and a mismatch only adds a
    // warning to the question. For example, 3 target columns and 5 cells still paste: the extra
    // cells are skipped at the loop's break, and with fewer cells the remaining fields keep their
    // values.
    const qsizetype first = SplitCells(lines[0], quote, separator).size();
    QString question;
    if (first != static_cast<qsizetype>(targets.size()))
        question = QStringLiteral("Available columns (%1 columns) in the data grid is not equal to the number of "
                                  "columns (%2 columns) in the clipboard.\n\r")
                       .arg(targets.size())
                       .arg(first);
    if (!ConfirmBox(question + QStringLiteral("Are you sure you want to paste these records?"))) return;

    // Taken before any edit moves the record. With 2 selected rows and 5 data lines, the first 2
    // lines edit those rows and the other 3 are appended.
    const std::vector<std::int64_t> selected = grdData->SelectedRows();
    ControlsDisabled disabled(ds);
    // Finish returns to this record only if the dataset is browsing again and the bookmark still
    // names a valid record.
    const TBookmark back = ds->GetBookmark();
    pbMain->setMaximum(static_cast<int>(lines.size()));
    pbMain->setValue(0);
    pbMain->show();
    // Runs on both ways out: after the loop, and before an unexpected exception is rethrown.
    auto finish = [&] {
        pbMain->hide();
        if (ds->State() == TDataSetState::dsBrowse && !back.isEmpty() && ds->BookmarkValid(back)) ds->GotoBookmark(back);
    };
    try {
        // A title line names a field in its first cell.
        int offset = 0;
        // The text before the first separator, with any quote characters removed. "id\tname" over
        // a dataset with an "id" field sets offset to 1, so that line is skipped as titles.
        QString head = lines[0].section(separator, 0, 0);
        if (!quote.isEmpty()) head.remove(quote);
        if (!head.isEmpty() && ds->FindField(head)) offset = 1;
        // i counts data lines; it indexes the selected rows and the progress bar, while i + offset
        // indexes lines.
        for (qsizetype i = 0; i + offset < lines.size(); ++i) {
            pbMain->setValue(static_cast<int>(i));
            // Lets the progress bar repaint during the loop without letting the user act on the
            // grid meanwhile.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            const QStringList cells = SplitCells(lines[i + offset], quote, separator);
            try {
                // When a selected row's bookmark is empty, the record the dataset is on is edited
                // instead.
                if (i < static_cast<qsizetype>(selected.size())) {
                    const TBookmark b = ds->RowBookmark(selected[static_cast<size_t>(i)]);
                    if (!b.isEmpty()) ds->GotoBookmark(b);
                    ds->Edit();
                } else {
                    ds->Append();
                }
                qsizetype next = 0;
                for (TRxColumn* c : targets) {
                    if (next >= cells.size()) break;
                    StoreCellValue(c->Field(), cells[next++]);
                }
                ds->Post();
            } catch (const std::exception& e) {
                ds->Cancel();
                if (!ConfirmBox(QStringLiteral("The following error occured:\n\r") + QString::fromUtf8(e.what()) +
                                QStringLiteral("\n\rDo you want to continue?")))
                    break;
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// With the grid's editor open, the clipboard goes into that editor as text. Otherwise a single
// line without a tab fills the selected cell, and anything else is pasted as tab-separated rows
// without quoting.
void TDataSheet::JfPasteClick() {
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty()) return;
    const QStringList lines = SplitLines(text);
    if (grdData->EditorMode()) {
        if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget()); edit && grdData->isAncestorOf(edit))
            edit->paste();
        return;
    }
    TDataSet* ds = dataSource_.DataSet();
    if (!ds || !ds->Active() || lines.isEmpty()) return;
    if (lines.size() == 1) {
        const QStringList cells = SplitCells(lines[0], QString(), QStringLiteral("\t"));
        // A single cell, or an empty line, goes into the current field only.
        if (cells.size() <= 1) {
            TField* f = SelectedField();
            if (!Writable(f) || !ShownWhole(f)) return;
            // An insert or edit already in progress is kept; otherwise the current record is put
            // into edit.
            if (ds->State() != TDataSetState::dsEdit && ds->State() != TDataSetState::dsInsert) ds->Edit();
            // The line, without the break that ends it on the clipboard.
            StoreCellValue(f, lines[0]);
            grdData->viewport()->update();
            return;
        }
    }
    PasteRows(lines, QString(), QStringLiteral("\t"));
    grdData->viewport()->update();
}

// Toggles: when the selected count equals the record count (10 of 10, say), everything is
// unselected; otherwise every row is selected.
void TDataSheet::JfSelectAllClick() {
    TDataSet* ds = dataSource_.DataSet();
    if (!ds || !ds->Active()) return;
    if (ds->RecordCount() == grdData->SelectedCount()) grdData->UnselectAll();
    else grdData->SelectAll();
    grdData->viewport()->update();
}

// --- Keys and mouse of the grid -------------------------------------------------------------

void TDataSheet::grdDataKeyDown(QKeyEvent* e, bool& handled) {
    const auto mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier, shift = mods & Qt::ShiftModifier;
    switch (e->key()) {
    case Qt::Key_Escape:
        grdData->UnselectAll();
        grdData->viewport()->update();
        break;
    case Qt::Key_Return: case Qt::Key_Enter:
        // Only Shift+Enter opens the cell editor; a plain Enter stays with the grid.
        if (shift) {
            handled = true;
            ShowCellEditor();
        }
        break;
    case Qt::Key_Up: case Qt::Key_Down:
        // Repaints the grid after Shift+Up or Shift+Down.
        if (shift) grdData->viewport()->update();
        break;
    case Qt::Key_C:
        // The view's own copy would replace the rows with the current cell's text.
        if (ctrl && !grdData->EditorMode()) {
            handled = true;
            JfCopyClick();
        }
        break;
    case Qt::Key_V:
        if (ctrl && !grdData->EditorMode()) {
            // The grid would otherwise open its editor on the key.
            handled = true;
            JfPasteClick();
        }
        break;
    case Qt::Key_A:
        if (ctrl) {
            handled = true;
            JfSelectAllClick();
        }
        break;
    case Qt::Key_F:
        if (ctrl) {
            handled = true;
            JfFindClick();
        }
        break;
    default:
        break;
    }
}

// Editing is switched on only for a plain left or middle click, without Shift or Ctrl. Right
// clicks and modified clicks turn dgEditing off, so the option is decided again on every press.
void TDataSheet::grdDataMouseDown(QMouseEvent* e) {
    editorRefused_ = false;
    const bool plain = !(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) &&
                       (e->button() == Qt::LeftButton || e->button() == Qt::MiddleButton);
    const TDBGridOptions o = grdData->Options();
    grdData->SetOptions(plain ? (o | dgEditing) : (o & ~static_cast<unsigned>(dgEditing)));
    if (Paging()) Paging()->panLimit->hide();
    EndRelayout();
}

// --- Navigator --------------------------------------------------------------------------------

void TDataSheet::NavigatorBeforeClick(TNavigateBtn button, bool& abandon) {
    // Only the delete button asks anything; every other button goes ahead unasked.
    if (button != TNavigateBtn::nbDelete) return;
    if (grdData->SelectedCount() > 0) {
        // The selected rows go, never the navigator's current row on its own.
        abandon = true;
        if (ConfirmBox(QStringLiteral("Are you sure?"))) {
            grdData->DeleteSelectedRecords();
            grdData->viewport()->update();
        }
        return;
    }
    // With nothing selected, the navigator deletes its own row once the user confirms; abandon
    // cancels that.
    if (!ConfirmBox(QStringLiteral("Are you sure?"))) abandon = true;
}

void TDataSheet::NavigatorAfterClick(TNavigateBtn button) {
    if (Paging()) Paging()->panLimit->hide();
    // After Cancel, the field pane is updated with true.
    if (button == TNavigateBtn::nbCancel) UpdateFieldPane(true);
}
