/*
 * Row sources for an export. The base engine only forwards to host events, and its count is 0
 * unless OnCount sets one. The dataset engine walks a dataset: it takes a bookmark in
 * BeforeExecute, goes back to it in AfterExecute, and caches each column's field by the column's
 * address. Grid engines read a grid QObject's properties by name, using defaults for absent or
 * unconvertible ones. They build columns from the grid's column items, its selected-strings lines
 * or its field collection. The standard grid engine can walk only the selected bookmarks.
 */
#include "export/ExportDataEngine.h"

#include <climits>

#include <QStringList>

#include "export/ExportHelpers.h"

void TZqECustomDataEngine::FillColumns(TZqEColumns& columns, bool reversed) {
    (void)reversed;
    // Emptied before the event, so the host always fills from nothing.
    columns.Clear();
    if (OnFillColumns) OnFillColumns(columns);
}

int TZqECustomDataEngine::RecordCount() {
    int count = 0;
    // Stays 0 when no OnCount handler is set or the handler leaves count untouched.
    if (OnCount) OnCount(this, count);
    return count;
}

TFieldType TZqECustomDataEngine::GetFieldType(const TZqEColumn& column) {
    return CellTypeToFieldType(column.DataType);
}

// --- Dataset rows -----------------------------------------------------------------------

TDataSet* TZqECustomDBDataEngine::CheckedDataset() {
    TDataSet* ds = GetDataset();
    // Every row step and field lookup goes through here, so a run without a dataset fails with
    // EDatabaseError.
    if (!ds) throw EDatabaseError("The export has no dataset");
    return ds;
}

void TZqECustomDBDataEngine::EnableControls() {
    if (TDataSet* ds = GetDataset()) ds->EnableControls();
}

void TZqECustomDBDataEngine::DisableControls() {
    if (TDataSet* ds = GetDataset()) ds->DisableControls();
}

void TZqECustomDBDataEngine::BeforeExecute() {
    TZqECustomDataEngine::BeforeExecute();
    // The cache is keyed by column addresses, so it is emptied each run: a collection refilled
    // since the last run can reuse those addresses.
    fieldCache_.clear();
    nextField_ = 0;
    hasBookmark_ = false;
    TDataSet* ds = GetDataset();
    // A closed dataset has no current record, so no bookmark is taken and AfterExecute will not
    // move the cursor.
    if (ds && ds->Active()) {
        bookmark_ = ds->GetBookmark();
        hasBookmark_ = true;
    }
}

void TZqECustomDBDataEngine::AfterExecute() {
    TZqECustomDataEngine::AfterExecute();
    TDataSet* ds = GetDataset();
    // Returns only when a bookmark was taken, the dataset is still open and the bookmark still
    // names a record. If that record was deleted during the run, the cursor stays where the loop
    // ended.
    if (ds && hasBookmark_ && ds->Active() && !bookmark_.isEmpty() && ds->BookmarkValid(bookmark_))
        ds->GotoBookmark(bookmark_);
    // Cleared so that a later AfterExecute without a BeforeExecute cannot jump back to a stale
    // record.
    bookmark_.clear();
    hasBookmark_ = false;
}

void TZqECustomDBDataEngine::FillColumns(TZqEColumns& columns, bool reversed) {
    // The base clears the collection and raises OnFillColumns first, so the host's columns come
    // before the dataset's.
    TZqECustomDataEngine::FillColumns(columns, reversed);
    TDataSet* ds = GetDataset();
    if (!ds || ds->FieldCount() == 0) return;
    const int n = ds->FieldCount();
    for (int k = 0; k < n; ++k) {
        // With reversed and n = 3, k = 0 takes field 2 and k = 2 takes field 0.
        TField* f = ds->Fields()[reversed ? n - 1 - k : k];
        TZqEColumn& c = columns.Add();
        c.Alignment = f->Alignment();
        c.FieldName = f->FieldName();
        c.Color = clWhite;
        c.Width = f->DisplayWidth();
        c.Visible = f->Visible();
        // With the dataset closed there is no current value, so an invalid QVariant is passed in
        // its place.
        c.DataType = FieldTypeToCellType(f->DataType(), ds->Active() ? f->Value() : QVariant(), false);
        c.Title.Caption = f->DisplayLabel();
        c.Title.Alignment = f->Alignment();
        c.Title.Font.Bold = true;
        c.Title.Color = clSilver;
    }
}

bool TZqECustomDBDataEngine::Eof() { return CheckedDataset()->Eof(); }
void TZqECustomDBDataEngine::First() {
    // The host's OnFirst is raised before the dataset moves.
    TZqECustomDataEngine::First();
    CheckedDataset()->First();
}
void TZqECustomDBDataEngine::Next() {
    TZqECustomDataEngine::Next();
    CheckedDataset()->Next();
}

int TZqECustomDBDataEngine::RecordCount() {
    const std::int64_t n = CheckedDataset()->RecordCount();
    // Clamped to int: a count of 3,000,000,000 is reported as 2,147,483,647.
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

TField* TZqECustomDBDataEngine::GetField(const TZqEColumn& column) {
    // Cells are asked for in column order, so the entry after the last hit is tried first. When
    // columns A, B, C are asked again in each record, every lookup hits here.
    if (nextField_ < fieldCache_.size() && fieldCache_[nextField_].first == &column)
        return fieldCache_[nextField_++].second;
    // Another order, such as a skipped column, falls back to a linear scan and moves the cursor
    // past the entry found.
    for (size_t i = 0; i < fieldCache_.size(); ++i)
        if (fieldCache_[i].first == &column) {
            nextField_ = i + 1;
            return fieldCache_[i].second;
        }
    // First request for this column: the lookup is appended and the cursor set past the end, ready
    // for the next new column.
    TField* f = CheckedDataset()->FieldByName(column.FieldName);
    fieldCache_.emplace_back(&column, f);
    nextField_ = fieldCache_.size();
    return f;
}

QVariant TZqECustomDBDataEngine::GetFieldValue(const TZqEColumn& column) { return GetField(column)->Value(); }
TFieldType TZqECustomDBDataEngine::GetFieldType(const TZqEColumn& column) { return GetField(column)->DataType(); }
bool TZqECustomDBDataEngine::IsRequired(const TZqEColumn& column) { return GetField(column)->Required(); }
bool TZqECustomDBDataEngine::IsReadOnly(const TZqEColumn& column) { return GetField(column)->ReadOnly(); }

// --- Grids ------------------------------------------------------------------------------

namespace {
// Null for a null object, an absent property, or a value that does not convert to QObject*.
QObject* ObjectProperty(const QObject* o, const char* name) {
    if (!o) return nullptr;
    const QVariant v = o->property(name);
    return v.isValid() && v.canConvert<QObject*>() ? v.value<QObject*>() : nullptr;
}

template <class T>
T PropertyOr(const QObject* o, const char* name, T def) {
    if (!o) return def;
    const QVariant v = o->property(name);
    // Absent or unconvertible properties give def, so a grid without Color or Visible still yields
    // columns.
    return v.isValid() && v.canConvert<T>() ? v.value<T>() : def;
}

TAlignment AlignmentOf(const QObject* o, TAlignment def) {
    // Read as an int and cast straight to TAlignment.
    return static_cast<TAlignment>(PropertyOr<int>(o, "Alignment", static_cast<int>(def)));
}

int FieldWidth(TDataSet* ds, const QString& name) {
    TField* f = ds ? ds->FindField(name) : nullptr;
    // 10 when there is no dataset or no field of that name.
    return f ? f->DisplayWidth() : 10;
}

// Columns of a collection object (its children in order).
void CopyItems(const QObject* collection, TDataSet* ds, TZqEColumns& columns, bool reversed) {
    if (!collection) return;
    // Qt keeps children in the order they were added, which becomes the column order.
    const QObjectList items = collection->children();
    const int n = static_cast<int>(items.size());
    for (int k = 0; k < n; ++k) {
        const QObject* item = items[reversed ? n - 1 - k : k];
        TZqEColumn& c = columns.Add();
        c.FieldName = PropertyOr<QString>(item, "FieldName", QString());
        c.Alignment = AlignmentOf(item, TAlignment::taLeftJustify);
        c.Color = PropertyOr<uint>(item, "Color", clWhite);
        c.Visible = PropertyOr<bool>(item, "Visible", true);
        // The width comes from the dataset field of that name, not from the item.
        c.Width = FieldWidth(ds, c.FieldName);
        const QVariant title = item->property("Title");
        // A Title object gives caption, alignment and colour. A Title that is a plain value, as in
        // a field collection, gives only its text as the caption.
        if (QObject* t = ObjectProperty(item, "Title")) {
            c.Title.Caption = PropertyOr<QString>(t, "Caption", QString());
            c.Title.Alignment = AlignmentOf(t, TAlignment::taLeftJustify);
            c.Title.Color = PropertyOr<uint>(t, "Color", clSilver);
        } else if (title.isValid()) {
            c.Title.Caption = title.toString();
        }
    }
}
}  // namespace

TDataSet* GridDataset(const QObject* grid) {
    if (!grid) return nullptr;
    const QVariant v = grid->property("DataSource");
    // Null when the grid has no DataSource property or it does not hold a TDataSource*.
    if (!v.isValid() || !v.canConvert<TDataSource*>()) return nullptr;
    TDataSource* src = v.value<TDataSource*>();
    return src ? src->DataSet() : nullptr;
}

TGridKind GridKind(const QObject* grid) {
    if (!grid) return TGridKind::Unsupported;
    const QVariant ds = grid->property("DataSource");
    if (!ds.isValid() || !ds.canConvert<TDataSource*>()) return TGridKind::Unsupported;
    // A Columns property decides Standard before Selected or Fields are looked at. It must hold an
    // object whose first child has FieldName; an object with no children is still Standard.
    if (grid->property("Columns").isValid()) {
        QObject* cols = ObjectProperty(grid, "Columns");
        if (!cols) return TGridKind::Unsupported;
        const QObjectList items = cols->children();
        if (!items.isEmpty() && !items.first()->property("FieldName").isValid()) return TGridKind::Unsupported;
        return TGridKind::Standard;
    }
    // Merely having Selected, even an empty list, makes it a selected-strings grid.
    if (grid->property("Selected").isValid()) return TGridKind::SelectedStrings;
    if (ObjectProperty(grid, "Fields")) return TGridKind::FieldCollection;
    return TGridKind::Unsupported;
}

QVariantList TZqEDBGridDataEngine::Selection() const {
    // An absent SelectedRows gives an empty list, so with selected rows on, the run has no
    // records.
    return PropertyOr<QVariantList>(grid_, "SelectedRows", QVariantList());
}

void TZqEDBGridDataEngine::GotoSelected() {
    const QVariantList sel = Selection();
    // Past the last selection nothing moves; each entry is read as a QByteArray bookmark.
    if (index_ < sel.size()) CheckedDataset()->GotoBookmark(sel[index_].toByteArray());
}

bool TZqEDBGridDataEngine::Eof() {
    // With selected rows off, the whole dataset is walked.
    if (!selectedRows_) return TZqECustomDBDataEngine::Eof();
    return index_ >= Selection().size();
}

void TZqEDBGridDataEngine::First() {
    if (!selectedRows_) return TZqECustomDBDataEngine::First();
    // Raises OnFirst without moving the dataset to its first record; the cursor goes to the first
    // selected bookmark instead.
    TZqECustomDataEngine::First();
    index_ = 0;
    GotoSelected();
}

void TZqEDBGridDataEngine::Next() {
    if (!selectedRows_) return TZqECustomDBDataEngine::Next();
    TZqECustomDataEngine::Next();
    ++index_;
    GotoSelected();
}

int TZqEDBGridDataEngine::RecordCount() {
    if (!selectedRows_) return TZqECustomDBDataEngine::RecordCount();
    // Re-read from the grid on each call, so it follows any change to the selection.
    return static_cast<int>(Selection().size());
}

void TZqEDBGridDataEngine::FillColumns(TZqEColumns& columns, bool reversed) {
    // Cleared directly rather than through the base, so OnFillColumns is not raised for this grid.
    columns.Clear();
    CopyItems(ObjectProperty(grid_, "Columns"), GetDataset(), columns, reversed);
}

void TZqEwwDBGridDataEngine::FillColumns(TZqEColumns& columns, bool reversed) {
    TZqECustomDataEngine::FillColumns(columns, reversed);
    TDataSet* ds = GetDataset();
    QStringList lines = PropertyOr<QStringList>(grid_, "Selected", QStringList());
    // With no lines yet, one is built per visible field, such as "NAME\t20\tName". The lines are
    // stored back on the grid, so later runs reuse them.
    if (lines.isEmpty() && ds) {
        for (int i = 0; i < ds->FieldCount(); ++i) {
            TField* f = ds->Fields()[i];
            if (!f->Visible()) continue;
            lines << f->FieldName() + QLatin1Char('\t') + QString::number(f->DisplayWidth()) +
                         QLatin1Char('\t') + f->DisplayLabel();
        }
        if (grid_) grid_->setProperty("Selected", lines);
    }
    const int n = static_cast<int>(lines.size());
    for (int k = 0; k < n; ++k) {
        const QString& line = lines[reversed ? n - 1 - k : k];
        TZqEColumn& c = columns.Add();
        // Only the field name is taken from a line; its width and label are ignored.
        c.FieldName = line.section(QLatin1Char('\t'), 0, 0);
        // The grid's single Color applies to every column.
        c.Color = PropertyOr<uint>(grid_, "Color", clWhite);
        c.Title.Color = clSilver;
        // A name the dataset lacks keeps the defaults: left alignment, width 0, visible and an
        // empty caption.
        if (TField* f = ds ? ds->FindField(c.FieldName) : nullptr) {
            c.Alignment = f->Alignment();
            c.Width = f->DisplayWidth();
            c.Visible = f->Visible();
            c.Title.Caption = f->DisplayLabel();
            c.Title.Alignment = f->Alignment();
        }
    }
}

void TZqEDBAdvStringGridDataEngine::FillColumns(TZqEColumns& columns, bool reversed) {
    TZqECustomDataEngine::FillColumns(columns, reversed);
    // The host's OnFillColumns columns come first, then the grid's Fields items.
    CopyItems(ObjectProperty(grid_, "Fields"), GetDataset(), columns, reversed);
}
