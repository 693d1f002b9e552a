/*
 * Presents an active dataset as a Qt table model: each visible field is a column and each view row
 * a row, plus one extra row while a record is being inserted. A private data link turns dataset
 * notifications into a full reset (Rebuild), an in-place update (Sync), a repaint of the current
 * row, or a longer row count. columns_, rows_ and insertRow_ hold the model's picture of the
 * dataset, and ViewRow and ModelRow translate between model and view rows around the insert row.
 * The row that shows the record buffer reads the fields themselves; every other row reads a view
 * row's stored text through the dataset. Edits are accepted only on the current row.
 */
#include "platform/data/DataSetModel.h"

#include <algorithm>
#include <climits>

// Activation and layout changes reset the model, dataset and editing-state changes sync without
// layout, scrolls and record changes repaint the current row, and appended rows only lengthen the
// model.
class TDataSetTableModel::Link : public TDataLink {
public:
    explicit Link(TDataSetTableModel* m) : model_(m) {}

protected:
    void ActiveChanged() override { model_->Rebuild(); }
    void LayoutChanged() override { model_->Rebuild(); }
    void DataSetChanged() override { model_->Sync(false); }
    void DataSetScrolled(int) override { model_->CurrentChanged(); }
    void RecordChanged(TField*) override { model_->CurrentChanged(); }
    void EditingChanged() override { model_->Sync(false); }
    void RowsAppended(std::int64_t count) override { model_->RowsArrived(count); }

private:
    TDataSetTableModel* model_;
};

namespace {
// Qt rows are int, so a 64-bit count is held to 0..INT_MAX; a negative count gives 0.
int ClampRows(std::int64_t n) { return static_cast<int>(std::clamp<std::int64_t>(n, 0, INT_MAX)); }
}  // namespace

TDataSetTableModel::TDataSetTableModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<Link>(this)) {}

TDataSetTableModel::~TDataSetTableModel() = default;

// The reset runs at once, so columns and rows match the new source, or are empty when it is not
// active.
void TDataSetTableModel::SetDataSource(TDataSource* source) {
    link_->SetDataSource(source);
    Rebuild();
}

TDataSource* TDataSetTableModel::DataSource() const { return link_->DataSource(); }
// An inactive link gives nullptr, and every method then shows no rows and no cells.
TDataSet* TDataSetTableModel::DataSet() const { return link_->Active() ? link_->DataSet() : nullptr; }

TField* TDataSetTableModel::ColumnField(int column) const {
    return column >= 0 && column < static_cast<int>(columns_.size()) ? columns_[static_cast<size_t>(column)] : nullptr;
}

// Full reset. The insert row sits at InsertViewRow but no later than the end: with 5 view rows and
// an insert at 7, insertRow_ is 5 and rows_ is 6. It is skipped when rows_ is already INT_MAX, so
// the count cannot overflow.
void TDataSetTableModel::Rebuild() {
    beginResetModel();
    columns_.clear();
    rows_ = 0;
    insertRow_ = -1;
    if (TDataSet* ds = DataSet()) {
        for (int i = 0; i < ds->FieldCount(); ++i)
            if (ds->Fields()[i]->Visible()) columns_.push_back(ds->Fields()[i]);
        rows_ = ClampRows(ds->ViewRowCount());
        const std::int64_t ins = ds->InsertViewRow();
        if (ins >= 0 && rows_ < INT_MAX) {
            insertRow_ = static_cast<int>(std::min<std::int64_t>(ins, rows_));
            ++rows_;
        }
    }
    endResetModel();
}

// Keeps views' selection and scroll position by sending row inserts and removals instead of a
// reset, unless the layout, the dataset or the visible columns changed.
void TDataSetTableModel::Sync(bool layout) {
    TDataSet* ds = DataSet();
    if (layout || !ds) { Rebuild(); return; }
    // Same fields? Then only the row count and the cells changed.
    std::vector<TField*> now;
    for (int i = 0; i < ds->FieldCount(); ++i)
        if (ds->Fields()[i]->Visible()) now.push_back(ds->Fields()[i]);
    if (now != columns_) { Rebuild(); return; }
    const std::int64_t ins = ds->InsertViewRow();
    const int viewRows = ClampRows(ds->ViewRowCount());
    const int newInsert = ins >= 0 && viewRows < INT_MAX ? static_cast<int>(std::min<std::int64_t>(ins, viewRows)) : -1;
    // Example with 10 view rows: the insert row moving from 2 to 4 removes row 2 (11 to 10 rows),
    // then inserts row 4 (11 rows). If a post made viewRows 11 while the insert row went away,
    // rows_ is 10 after the removal, so the model resets.
    if (newInsert != insertRow_) {
        // The inserted record's row comes or goes at its own place.
        if (insertRow_ >= 0) {
            beginRemoveRows(QModelIndex(), insertRow_, insertRow_);
            insertRow_ = -1;
            --rows_;
            endRemoveRows();
        }
        if (rows_ != viewRows) {
            // Rows were added or removed as well (a post): start again from the dataset.
            Rebuild();
            return;
        }
        if (newInsert >= 0) {
            beginInsertRows(QModelIndex(), newInsert, newInsert);
            insertRow_ = newInsert;
            ++rows_;
            endInsertRows();
        }
    }
    // Any other change in the row count is applied at the end of the table.
    const int n = viewRows + (insertRow_ >= 0 ? 1 : 0);
    if (n > rows_) {
        beginInsertRows(QModelIndex(), rows_, n - 1);
        rows_ = n;
        endInsertRows();
    } else if (n < rows_) {
        beginRemoveRows(QModelIndex(), n, rows_ - 1);
        rows_ = n;
        endRemoveRows();
    }
    // Any stored value may have changed, so every cell is repainted.
    if (rows_ > 0 && !columns_.empty())
        emit dataChanged(index(0, 0), index(rows_ - 1, static_cast<int>(columns_.size()) - 1));
}

// count is taken as the new total of view rows, not the number added; a total that is not larger
// is ignored.
void TDataSetTableModel::RowsArrived(std::int64_t count) {
    const int n = ClampRows(count) + (insertRow_ >= 0 ? 1 : 0);
    if (n <= rows_) return;
    beginInsertRows(QModelIndex(), rows_, n - 1);
    rows_ = n;
    endInsertRows();
}

void TDataSetTableModel::CurrentChanged() {
    TDataSet* ds = DataSet();
    if (!ds) return;
    const int row = CurrentRow();
    if (row >= 0 && row < rows_ && !columns_.empty())
        emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), static_cast<int>(columns_.size()) - 1));
}

int TDataSetTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TDataSetTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

// While inserting, the insert row is current; otherwise the active view row, or -1 when it lies
// outside the model.
int TDataSetTableModel::CurrentRow() const {
    TDataSet* ds = DataSet();
    if (!ds) return -1;
    if (insertRow_ >= 0) return insertRow_;
    return ModelRow(ds->ActiveViewRow());
}

// Rows after the insert row shift down by one: with insertRow_ 3, model row 2 gives 2, row 3 gives
// -1 and row 4 gives 3.
std::int64_t TDataSetTableModel::ViewRow(int modelRow) const {
    if (modelRow < 0 || modelRow >= rows_ || modelRow == insertRow_) return -1;
    return insertRow_ >= 0 && modelRow > insertRow_ ? modelRow - 1 : modelRow;
}

// The inverse of ViewRow: with insertRow_ 3, view row 3 gives model row 4; a result past rows_
// gives -1.
int TDataSetTableModel::ModelRow(std::int64_t viewRow) const {
    if (viewRow < 0) return -1;
    const std::int64_t r = insertRow_ >= 0 && viewRow >= insertRow_ ? viewRow + 1 : viewRow;
    return r < rows_ ? static_cast<int>(r) : -1;
}

// These rows show the unposted record buffer rather than the stored row, so typed values appear
// before a post.
bool TDataSetTableModel::ShowsBuffer(int modelRow) const {
    TDataSet* ds = DataSet();
    if (!ds || modelRow < 0) return false;
    if (modelRow == insertRow_) return true;
    return ds->State() == TDataSetState::dsEdit && ModelRow(ds->ActiveViewRow()) == modelRow;
}

bool TDataSetTableModel::IsNullCell(const QModelIndex& index) const {
    TDataSet* ds = DataSet();
    TField* f = ColumnField(index.column());
    if (!ds || !f) return true;
    if (ShowsBuffer(index.row())) return f->IsNull();
    const std::int64_t v = ViewRow(index.row());
    return v < 0 || !ds->GetRowValue(v, *f, nullptr);
}

// A null cell keeps a null QString, which data turns into an invalid QVariant unless OnGetText
// fills it; OnCellText runs only for display text and learns whether the cell was null.
QString TDataSetTableModel::CellText(int modelRow, TField* f, bool displayText) const {
    TDataSet* ds = DataSet();
    if (!ds || !f) return QString();
    QString text;
    bool isNull = false;
    if (ShowsBuffer(modelRow)) {
        isNull = f->IsNull();
        text = f->Text();
    } else {
        const std::int64_t v = ViewRow(modelRow);
        std::string s;
        isNull = v < 0 || !ds->GetRowString(v, *f, &s);
        if (!isNull) text = f->StringToText(s);
    }
    // The field's text event sees the drawn row's text, never a moved cursor.
    if (f->OnGetText) f->OnGetText(f, text, displayText);
    if (displayText && OnCellText) OnCellText(f, isNull, text);
    return text;
}

QVariant TDataSetTableModel::data(const QModelIndex& index, int role) const {
    TDataSet* ds = DataSet();
    TField* f = ColumnField(index.column());
    if (!ds || !f || index.row() < 0 || index.row() >= rows_) return QVariant();
    switch (role) {
    case Qt::DisplayRole: {
        const QString t = CellText(index.row(), f, true);
        return t.isNull() ? QVariant() : QVariant(t);
    }
    case Qt::EditRole:
        return CellText(index.row(), f, false);
    case Qt::ForegroundRole:
        // NullForeground colours only null cells; an invalid NullForeground leaves every cell to
        // the view's default.
        return NullForeground.isValid() && IsNullCell(index) ? NullForeground : QVariant();
    case Qt::TextAlignmentRole:
        switch (f->Alignment()) {
        case TAlignment::taRightJustify: return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        case TAlignment::taCenter: return QVariant::fromValue(Qt::AlignCenter);
        default: return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        }
    default:
        return QVariant();
    }
}

// A browsing dataset is put into edit first; the text goes through SetEditText, so OnSetText
// replaces the field's own parsing.
bool TDataSetTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    TDataSet* ds = DataSet();
    TField* f = ColumnField(index.column());
    if (role != Qt::EditRole || !ds || !f || index.row() != CurrentRow()) return false;
    if (ds->State() == TDataSetState::dsBrowse) ds->Edit();
    f->SetEditText(value.toString());
    return true;
}

// Only non-read-only data fields are editable; calculated, lookup, internal-calc and aggregate
// fields never are.
Qt::ItemFlags TDataSetTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags fl = QAbstractTableModel::flags(index);
    TField* f = ColumnField(index.column());
    TDataSet* ds = DataSet();
    if (f && ds && !f->ReadOnly() && f->FieldKind() == TFieldKind::fkData) fl |= Qt::ItemIsEditable;
    return fl;
}

QVariant TDataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return QVariant();
    if (orientation == Qt::Horizontal) {
        TField* f = ColumnField(section);
        return f ? QVariant(f->DisplayLabel()) : QVariant();
    }
    // Rows are numbered from 1 by model row, so the insert row takes a number and the rows after
    // it move up by one.
    return section + 1;
}
