/*
 * Shows a dataset in an editable grid, with a navigator above it and a column list and a blob pane
 * around it, and runs the sheet's cell commands. Grid and navigator share one data source, so both
 * follow the same dataset and cursor; Dataset() yields that dataset only while it is active and of
 * the MySQL kind. AssignFieldTextHandlers sorts the fields into text kinds once a dataset is open,
 * and CellText, hooked into the grid model, reads those kinds for every cell it draws. The NULL,
 * empty and function commands edit the selected field, putting the dataset in edit first; copy
 * reads rows in place, and find steps the cursor on through confirm boxes.
 */
#include "windows/DataSheet.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QLineEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "client/MySQLDataset.h"
#include "platform/UserPrompts.h"
#include "model/ProgramSettings.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "widgets/DBNavigator.h"
#include "widgets/DBGrid.h"
#include "windows/DataSheetPaging.h"

namespace {

// One non-printing byte stored as a blob's value to mean the empty string, so that it differs from
// NULL; CellText and CopyText show it as an empty cell.
const std::string kEmptyMarker(1, '\x01');

// A null field pointer counts as not a blob.
bool IsBlobClass(const TField* f) { return f && f->IsBlob(); }

// Whether a display format can hold the value: otherwise the server's text is shown
// (zero dates, times beyond a day, numbers with more digits than a double keeps).
bool FitsDouble(const std::string& text) {
    int digits = 0;
    for (char c : text)
        if (c >= '0' && c <= '9') ++digits;
    // Leading and trailing zeros do not count against the fifteen digits a double keeps.
    std::string t = text;
    // Trailing zeros after a point are cut, along with the point when nothing follows it:
    // "123.4500" becomes "123.45".
    const auto dot = t.find('.');
    if (dot != std::string::npos) {
        while (!t.empty() && t.back() == '0') t.pop_back();
        if (!t.empty() && t.back() == '.') t.pop_back();
    }
    digits = 0;
    bool leading = true;
    // Signs, points and other non-digits are skipped, as are zeros before the first other digit:
    // "0.000120" trims to "0.00012" and counts 2. A 19-digit integer has no point, so its trailing
    // zeros count, and it fails.
    for (char c : t) {
        if (c < '0' || c > '9') continue;
        if (leading && c == '0') continue;
        leading = false;
        ++digits;
    }
    return digits <= 15;
}

}  // namespace

TDataSheet::TDataSheet(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    JfDbNavigator1 = new TDBNavigator(this);
    JfDbNavigator1->setObjectName(QStringLiteral("JfDbNavigator1"));
    grdData = new TRxDBGrid(this);
    grdData->setObjectName(QStringLiteral("grdData"));
    // dgMultiSelect lets several rows be selected, which CopyRows reads through SelectedRows.
    grdData->SetOptions(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                        dgConfirmDelete | dgMultiSelect);
    grdData->SetTitleButtons(true);
    grdData->SetShowGlyphs(false);
    grdData->SetClearSelection(false);
    grdData->SetFixedColor(QColor(205, 209, 225));
    layout->addWidget(JfDbNavigator1);
    // The column list left of the grid, the blob and memo pane below both.
    splColumns = new QSplitter(Qt::Horizontal);
    splColumns->setObjectName(QStringLiteral("splColumns"));
    splBottom = new QSplitter(Qt::Vertical);
    splBottom->setObjectName(QStringLiteral("splBottom"));
    BuildColumnList();
    splColumns->addWidget(grdData);
    splColumns->setStretchFactor(1, 1);
    splBottom->addWidget(splColumns);
    BuildBlobPane();
    layout->addWidget(splBottom, 1);
    pbMain = new QProgressBar(this);
    pbMain->setObjectName(QStringLiteral("pbMain"));
    pbMain->setToolTip(QStringLiteral("Coping/Pasting data"));
    pbMain->hide();
    layout->addWidget(pbMain);
    // Grid and navigator share dataSource_, so a navigator button moves the grid's own cursor.
    grdData->SetDataSource(&dataSource_);
    JfDbNavigator1->SetDataSource(&dataSource_);
    // Every cell's shown text passes through CellText, which relies on the kinds that
    // AssignFieldTextHandlers sets.
    grdData->Model()->OnCellText = [this](TField* f, bool isNull, QString& text) { text = CellText(f, isNull, text); };
    BuildCellEditors();
    BuildPopupMenu();
    grdData->OnKeyDown = [this](TRxDBGrid*, QKeyEvent* e, bool& handled) { grdDataKeyDown(e, handled); };
    grdData->OnMouseDown = [this](TRxDBGrid*, QMouseEvent* e) { grdDataMouseDown(e); };
    grdData->OnKeyUp = [this](TRxDBGrid*, QKeyEvent*) { EndRelayout(); };
    // A value shown with "?" for characters the connection's set lacks is not edited; the
    // double click whose in-place editor was refused so (and told) opens no popup either.
    grdData->OnShowEditor = [this](TRxDBGrid*, TField* f, bool& allow) {
        // ShownWhole may show a message itself; its refusal is remembered for the double click
        // that asked for the editor.
        allow = ShownWhole(f);
        editorRefused_ = !allow;
    };
    grdData->OnDblClick = [this](TRxDBGrid*) {
        // std::exchange reads the flag and clears it in one step, so only the one double click
        // after a refusal is swallowed.
        if (!std::exchange(editorRefused_, false)) ShowCellEditor();
    };
    grdData->OnColEnter = [this](TRxDBGrid*) { UpdateFieldPane(false); };
    // Leaving a column, or scrolling, hides the cell editors so that none stays over the wrong
    // cell.
    grdData->OnColExit = [this](TRxDBGrid*) { HideCellEditors(); };
    grdData->OnTopLeftChanged = [this](TRxDBGrid*) { HideCellEditors(); };
    JfDbNavigator1->BeforeClick = [this](TDBNavigator*, TNavigateBtn b, bool& abandon) { NavigatorBeforeClick(b, abandon); };
    JfDbNavigator1->AfterClick = [this](TDBNavigator*, TNavigateBtn b) { NavigatorAfterClick(b); };
    paging_ = new TDataSheetPaging(this);
}

TDataSheet::~TDataSheet() {
    // The children outlive this part of the frame: no event of theirs may reach it.
    delete findChild<QObject*>(QStringLiteral("kvEditorWatcher"), Qt::FindDirectChildrenOnly);
    // findChildren searches every descendant, so every signal from any of them to this sheet is
    // cut.
    for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
    paneLink_->SetDataSource(nullptr);
    delete paging_;
    // The grid and its model hold lambdas that capture this; once cleared, they can no longer call
    // into the sheet being destroyed.
    grdData->Model()->OnCellText = nullptr;
    grdData->OnColEnter = nullptr;
    grdData->OnColExit = nullptr;
    grdData->OnTopLeftChanged = nullptr;
    grdData->SetDataSource(nullptr);
    JfDbNavigator1->SetDataSource(nullptr);
}

TMySQLDatasetBase* TDataSheet::Dataset() const {
    TDataSet* ds = dataSource_.DataSet();
    // A closed dataset, or one of another class, gives null, so a single null check by callers
    // covers both cases.
    return ds && ds->Active() ? dynamic_cast<TMySQLDatasetBase*>(ds) : nullptr;
}

TField* TDataSheet::SelectedField() const { return grdData->SelectedField(); }

bool TDataSheet::Writable(TField* f) const {
    TDataSet* ds = dataSource_.DataSet();
    return f && ds && ds->Active() && !f->ReadOnly() && ds->CanModify();
}

bool TDataSheet::ShownWhole(TField* f) {
    auto* d = f ? dynamic_cast<TMySQLDatasetBase*>(f->DataSet()) : nullptr;
    // Fields of other datasets count as shown whole.
    if (!d) return true;
    try {
        // CheckShownWhole refuses by throwing: EAbort refuses silently, any other exception is
        // shown in a message box, and both make the answer false.
        d->CheckShownWhole(*f);
        return true;
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowMessageBox(QString::fromUtf8(e.what()));
    }
    return false;
}

// --- Column layout -------------------------------------------------------------------------

void TDataSheet::SaveColumnProps() {
    // The map is rebuilt from scratch, keyed by lower-case field name, so ApplyColumnProps later
    // finds a column whatever the letter case of its name.
    ClearColumnProps();
    for (int i = 0; i < grdData->ColumnCount(); ++i) {
        TRxColumn* c = grdData->Column(i);
        TColProp p;
        p.Width = c->Width();
        p.Visible = c->Visible();
        if (c->Field()) p.DefaultExpression = c->Field()->DefaultExpression();
        columnProps_.emplace(c->FieldName().toLower(), p);
    }
}

void TDataSheet::ApplyColumnProps(bool applyAll) {
    for (int i = 0; i < grdData->ColumnCount(); ++i) {
        TRxColumn* c = grdData->Column(i);
        // With applyAll false only the pick lists are refreshed; widths, visibility and
        // expressions stay as they are.
        if (applyAll) {
            const auto it = columnProps_.find(c->FieldName().toLower());
            if (it == columnProps_.end()) {
                // A column that was never saved gets a width of 120 and is shown.
                c->SetWidth(120);
                c->SetVisible(true);
            } else {
                // A width that cannot be one (stored as 0 or below) falls back to 120.
                c->SetWidth(it->second.Width > 0 ? it->second.Width : 120);
                c->SetVisible(it->second.Visible);
                // An empty stored expression leaves the field's own expression in place.
                if (!it->second.DefaultExpression.isEmpty() && c->Field())
                    c->Field()->SetDefaultExpression(it->second.DefaultExpression);
            }
        }
        // A string field with listed values offers them, in the field's order, as the column's
        // pick list.
        if (auto* s = dynamic_cast<TMySQLStringField*>(c->Field()); s && s->StringValues().Count() > 0) {
            QStringList pick;
            for (int k = 0; k < s->StringValues().Count(); ++k) pick << s->StringValues()[k];
            c->SetPickList(pick);
        }
    }
}

// --- Cell texts -----------------------------------------------------------------------------

void TDataSheet::AssignFieldTextHandlers() {
    // Kinds left from the previous dataset's fields are dropped; a field with no entry shows as
    // Plain in CellText.
    kinds_.clear();
    // The null colour is set only under DisplayNull; an empty QVariant leaves the model's default.
    grdData->Model()->NullForeground = DisplayNull ? QVariant(QColor(180, 188, 208)) : QVariant();
    TMySQLDatasetBase* ds = Dataset();
    if (!ds) return;
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField* f = ds->Fields()[i];
        const TFieldInfo* info = ds->FieldInfoOf(*f);
        // A field without server info gets no kind entry and no new text setter.
        if (!info) continue;
        TextKind kind = TextKind::Plain;
        switch (info->FieldType) {
        case 247: case 248: case 253: case 254:
            kind = TextKind::Wide;
            break;
        case 249: case 250: case 251: case 252: case 255: {
            // Binary is character set 63 (flag 128 also marks _bin collations); the
            // kind of TEXT is told by its width in characters.
            if (info->IsBinary()) {
                kind = TextKind::Binary;
                break;
            }
            const std::uint64_t n = info->CharLength;
            // A column of 65535 characters follows ShowText, and one of 70000 follows
            // ShowMediumText; when the setting is off, the column shows as a memo placeholder.
            const bool show = n <= 255 ? ShowTinyText : n <= 65535 ? ShowText : n <= 16777215 ? ShowMediumText : ShowLongText;
            kind = show ? TextKind::Wide : TextKind::Memo;
            break;
        }
        default:
            break;
        }
        kinds_[f] = kind;
        // Typed text: an empty text on a blob-class field is the empty string, not NULL.
        if (kind == TextKind::Binary) {
            // Binary fields get no setter, so typed text goes in by the field's own rule.
            f->OnSetText = nullptr;
        } else {
            f->OnSetText = [this](TField* field, const QString& text) {
                // The dataset is looked up at each edit; with none, the text goes in as typed.
                TMySQLDatasetBase* d = Dataset();
                if (text.isEmpty() && IsBlobClass(field) && d) d->SetBlobData(*field, d->GetActiveRecBuf(), kEmptyMarker);
                else field->SetText(text);
            };
        }
    }
    // Repaint, so that cells drawn with the old kinds are drawn again.
    grdData->viewport()->update();
}

QString TDataSheet::CellText(TField* f, bool isNull, const QString& text) const {
    const auto it = kinds_.find(f);
    const TextKind kind = it == kinds_.end() ? TextKind::Plain : it->second;
    // Binary text shows as the model gives it; a memo shows only a placeholder, "[Memo]" for NULL
    // and "[MEMO]" for a value.
    if (kind == TextKind::Binary) return text;
    if (kind == TextKind::Memo) return isNull ? QStringLiteral("[Memo]") : QStringLiteral("[MEMO]");
    if (isNull) return DisplayNull ? QStringLiteral("[Null]") : QString();
    if (text.isEmpty()) return text;
    if (text == QLatin1String(kEmptyMarker.c_str()) && IsBlobClass(f)) return QString();
    const std::string s = text.toStdString();
    switch (f->DataType()) {
    case TFieldType::ftFloat: case TFieldType::ftCurrency: case TFieldType::ftBCD: {
        double d = 0;
        // Numbers go through FloatFormat only when FitsDouble passes: "12345678901234567.5" has 18
        // significant digits and is shown as the server sent it.
        if (FitsDouble(s) && TryStrToFloat(s, d)) return QString::fromStdString(FormatFloat(FloatFormat, d));
        return text;
    }
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftAutoInc: case TFieldType::ftWord: {
        double d = 0;
        // Integers pass the same test before IntFormat, so a value of more than 15 significant
        // digits keeps the server's text.
        if (FitsDouble(s) && TryStrToFloat(s, d)) return QString::fromStdString(FormatFloat(IntFormat, d));
        return text;
    }
    case TFieldType::ftDate: case TFieldType::ftDateTime: {
        // Dates are parsed as yyyy-MM-dd at midnight; date-times are parsed from their first 19
        // characters, which drops any fraction of a second.
        const QDateTime dt = f->DataType() == TFieldType::ftDate
                                 ? QDateTime(QDate::fromString(text, QStringLiteral("yyyy-MM-dd")), QTime(0, 0))
                                 : QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!dt.isValid()) return text;  // zero dates show as stored
        return QString::fromStdString(FormatDateTime(f->DataType() == TFieldType::ftDate ? DateFormat : DateTimeFormat,
                                                     QDateTimeToDateTime(dt)));
    }
    case TFieldType::ftTime: {
        const QTime t = QTime::fromString(text.left(8), QStringLiteral("HH:mm:ss"));
        if (TimeFormat.empty() || !t.isValid()) return text;  // beyond a day: as stored
        // The time is put on a fixed date so that the converted value carries only the time of
        // day; an empty TimeFormat also keeps the server's text.
        return QString::fromStdString(FormatDateTime(TimeFormat, QDateTimeToDateTime(QDateTime(QDate(1899, 12, 30), t))));
    }
    default:
        return text;
    }
}

// --- NULL, empty string and functions -----------------------------------------------------

bool TDataSheet::NullFieldEnabled() const {
    TField* f = SelectedField();
    // Any field that is not required may be set to NULL.
    return f && !f->Required();
}

bool TDataSheet::EmptyFieldEnabled() const {
    TField* f = SelectedField();
    if (!f) return false;
    // Numeric, date and time types have no empty value and refuse Empty; strings, blobs and every
    // other type allow it.
    switch (f->DataType()) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord: case TFieldType::ftFloat:
    case TFieldType::ftCurrency: case TFieldType::ftBCD: case TFieldType::ftFMTBcd: case TFieldType::ftDate: case TFieldType::ftTime:
    case TFieldType::ftDateTime: case TFieldType::ftAutoInc: case TFieldType::ftLargeint:
        return false;
    default:
        return true;
    }
}

void TDataSheet::JfNullFieldClick() {
    TField* f = SelectedField();
    if (!Writable(f) || !ShownWhole(f)) return;
    TDataSet* ds = f->DataSet();
    // Edit is called only when the dataset is not already editing or inserting, so a row being
    // inserted is not switched to editing.
    if (ds->State() != TDataSetState::dsEdit && ds->State() != TDataSetState::dsInsert) ds->Edit();
    f->Clear();
    f->SetTag(9);
    // The field pane is cleared to match the NULL.
    ClearPane();
    grdData->viewport()->update();
}

void TDataSheet::JfEmptyFieldClick() {
    TField* f = SelectedField();
    if (!Writable(f) || !EmptyFieldEnabled() || !ShownWhole(f)) return;
    TDataSet* ds = f->DataSet();
    if (ds->State() != TDataSetState::dsEdit && ds->State() != TDataSetState::dsInsert) ds->Edit();
    TMySQLDatasetBase* d = Dataset();
    // A blob-class field gets the empty marker, so it reads back as an empty string; any other
    // field gets an empty byte array.
    if (IsBlobClass(f) && d) d->SetBlobData(*f, d->GetActiveRecBuf(), kEmptyMarker);
    else f->SetValue(QByteArray(""));
    grdData->viewport()->update();
}

void TDataSheet::JfFunctionCustomClick() {
    TField* f = SelectedField();
    if (!Writable(f) || !ShownWhole(f)) return;
    // The box starts with the field's current expression; Cancel, or an empty text, changes
    // nothing.
    QString text = f->DefaultExpression();
    if (InputTextBox(QStringLiteral("Add Function"), QStringLiteral("Enter Function Name"), text) != TsDialogs::mrOK ||
        text.isEmpty())
        return;
    f->SetDefaultExpression(text);
    TDataSet* ds = f->DataSet();
    if (ds->State() != TDataSetState::dsEdit && ds->State() != TDataSetState::dsInsert) ds->Edit();
    // Writing the value back marks the field modified, so the next statement names it.
    TMySQLDatasetBase* d = Dataset();
    // A blob is written back as its bytes when GetBlobData yields them, and otherwise as an empty
    // optional; any other field takes its own value again.
    if (f->IsBlob() && d) {
        std::string bytes;
        if (d->GetBlobData(*f, d->GetActiveRecBuf(), &bytes)) d->SetBlobValue(*f, d->GetActiveRecBuf(), bytes);
        else d->SetBlobValue(*f, d->GetActiveRecBuf(), std::nullopt);
    } else {
        f->SetValue(f->Value());
    }
    grdData->viewport()->update();
}

void TDataSheet::JfRemoveFunctionClick() {
    TField* f = SelectedField();
    if (!Writable(f)) return;
    f->SetDefaultExpression(QString());
    grdData->viewport()->update();
}

void TDataSheet::JfRemoveAllFunctionClick() {
    for (int i = 0; i < grdData->ColumnCount(); ++i)
        if (TField* f = grdData->Column(i)->Field(); Writable(f)) f->SetDefaultExpression(QString());
    grdData->viewport()->update();
}

// --- Copy ------------------------------------------------------------------------------------

QString TDataSheet::CopyText(std::int64_t viewRow, TField* f) const {
    TDataSet* ds = dataSource_.DataSet();
    std::string s;
    if (!ds || !ds->GetRowString(viewRow, *f, &s)) return QString();  // NULL: an empty cell
    if (IsBlobClass(f) && s == kEmptyMarker) return QString();
    // Any other stored string goes through the field's StringToText, whichever row it comes from.
    return f->StringToText(s);
}

void TDataSheet::CopyRows(QStringList& lines, const QString& quote, const QString& separator) {
    TDataSet* ds = dataSource_.DataSet();
    if (!ds || !ds->Active() || grdData->SelectedCount() == 0) return;
    // Rows are read in place: the cursor never moves, so nothing is posted or fetched.
    std::vector<TRxColumn*> columns;
    // Only visible columns that have a field are copied, in grid order.
    for (int i = 0; i < grdData->ColumnCount(); ++i)
        if (grdData->Column(i)->Visible() && grdData->Column(i)->Field()) columns.push_back(grdData->Column(i));
    if (!columns.empty()) {
        QStringList titles;
        // The title line comes first; quote wraps each title and each cell as given.
        for (TRxColumn* c : columns) titles << quote + c->Title() + quote;
        lines << titles.join(separator);
    }
    // Two selected rows over three such columns give three lines: the titles and the two rows.
    for (std::int64_t row : grdData->SelectedRows()) {
        QStringList cells;
        for (TRxColumn* c : columns) cells << quote + CopyText(row, c->Field()) + quote;
        lines << cells.join(separator);
    }
}

void TDataSheet::JfCopyClick() {
    QStringList lines;
    CopyRows(lines, QString(), QStringLiteral("\t"));
    QClipboard* clip = QApplication::clipboard();
    // Selected rows are copied tab-separated, with every line, the last one too, ended by CRLF.
    if (!lines.isEmpty()) {
        clip->setText(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        return;
    }
    TDataSet* ds = dataSource_.DataSet();
    TField* f = SelectedField();
    // In the editor, or with no selected field, only the selection of the focused line editor is
    // copied, and only when that editor belongs to the grid.
    if (grdData->EditorMode() || !f) {
        // The in-place editor's selected text.
        if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget()); edit && grdData->isAncestorOf(edit))
            edit->copy();
        return;
    }
    if (!ds) return;
    const std::int64_t row = ds->ActiveViewRow();
    // Copies the current row's cell as CopyText gives it; with no view row, the field's Text is
    // taken instead.
    clip->setText(row >= 0 ? CopyText(row, f) : f->Text());
}

// --- Find ------------------------------------------------------------------------------------

void TDataSheet::JfFindClick() {
    TMySQLDatasetBase* ds = Dataset();
    if (!ds) return;
    QString text;
    if (InputTextBox(QStringLiteral("Find"), QStringLiteral("Enter search string"), text) != TsDialogs::mrOK ||
        text.isEmpty())
        return;
    QStringList names;
    // The search covers the fields of the visible columns, named together with ';' in one
    // FindRecord call.
    for (int i = 0; i < grdData->ColumnCount(); ++i)
        if (grdData->Column(i)->Visible() && grdData->Column(i)->Field()) names << grdData->Column(i)->FieldName();
    if (names.isEmpty()) return;
    // dgAlwaysShowSelection keeps the found cell marked while a confirm box has focus; the saved
    // options come back on a normal end, and before an exception is rethrown.
    const TDBGridOptions saved = grdData->Options();
    grdData->SetOptions(saved | dgAlwaysShowSelection);
    try {
        unsigned options = frFromFirst | frForward | frOneKeyForAll;
        bool hit = false;
        for (;;) {
            TField* found = nullptr;
            const bool ok = ds->FindRecord(names.join(QLatin1Char(';')), text, found, options,
                                           loCaseInsensitive | loPartialKey);
            // Only the first call starts from the first record; later calls search on from the
            // cursor.
            options &= ~static_cast<unsigned>(frFromFirst);
            if (ok) {
                hit = true;
                for (int i = 0; i < grdData->ColumnCount(); ++i)
                    if (grdData->Column(i)->Field() == found && grdData->Column(i)->Visible()) grdData->SetSelectedIndex(i);
                if (!ConfirmBox(QStringLiteral("To find next, press OK. To quit, press Cancel"), false)) break;
                // Next moves past the hit, so the same record is not found again.
                ds->Next();
                continue;
            }
            // A miss after earlier hits means the end was reached; OK starts over from the first
            // record.
            if (hit) {
                if (!ConfirmBox(QStringLiteral("Search complete.\n\rTo search again from top, press OK. To quit, press Cancel."),
                                false))
                    break;
                ds->First();
                options |= frFromFirst;
                continue;
            }
            // With no hit at all, one message is shown and the search ends.
            ShowMessageBox(QStringLiteral("%1 not found").arg(text));
            break;
        }
    } catch (...) {
        grdData->SetOptions(saved);
        throw;
    }
    grdData->SetOptions(saved);
}
