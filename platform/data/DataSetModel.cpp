#include "platform/data/DataSetModel.h"

#include <algorithm>
#include <climits>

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
int ClampRows(std::int64_t n) { return static_cast<int>(std::clamp<std::int64_t>(n, 0, INT_MAX)); }
}  // namespace

TDataSetTableModel::TDataSetTableModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<Link>(this)) {}

TDataSetTableModel::~TDataSetTableModel() = default;

void TDataSetTableModel::SetDataSource(TDataSource* source) {
    link_->SetDataSource(source);
    Rebuild();
}

TDataSource* TDataSetTableModel::DataSource() const { return link_->DataSource(); }
TDataSet* TDataSetTableModel::DataSet() const { return link_->Active() ? link_->DataSet() : nullptr; }

TField* TDataSetTableModel::ColumnField(int column) const {
    return column >= 0 && column < static_cast<int>(columns_.size()) ? columns_[static_cast<size_t>(column)] : nullptr;
}

void TDataSetTableModel::Rebuild() {
    beginResetModel();
    columns_.clear();
    rows_ = 0;
    if (TDataSet* ds = DataSet()) {
        for (int i = 0; i < ds->FieldCount(); ++i)
            if (ds->Fields()[i]->Visible()) columns_.push_back(ds->Fields()[i]);
        rows_ = ClampRows(ds->ViewRowCount());
    }
    endResetModel();
}

void TDataSetTableModel::Sync(bool layout) {
    TDataSet* ds = DataSet();
    if (layout || !ds) { Rebuild(); return; }
    // Same fields? Then only the row count and the cells changed.
    std::vector<TField*> now;
    for (int i = 0; i < ds->FieldCount(); ++i)
        if (ds->Fields()[i]->Visible()) now.push_back(ds->Fields()[i]);
    if (now != columns_) { Rebuild(); return; }
    const int n = ClampRows(ds->ViewRowCount());
    if (n > rows_) {
        beginInsertRows(QModelIndex(), rows_, n - 1);
        rows_ = n;
        endInsertRows();
    } else if (n < rows_) {
        beginRemoveRows(QModelIndex(), n, rows_ - 1);
        rows_ = n;
        endRemoveRows();
    }
    if (rows_ > 0 && !columns_.empty())
        emit dataChanged(index(0, 0), index(rows_ - 1, static_cast<int>(columns_.size()) - 1));
}

void TDataSetTableModel::RowsArrived(std::int64_t count) {
    const int n = ClampRows(count);
    if (n <= rows_) return;
    beginInsertRows(QModelIndex(), rows_, n - 1);
    rows_ = n;
    endInsertRows();
}

void TDataSetTableModel::CurrentChanged() {
    TDataSet* ds = DataSet();
    if (!ds) return;
    const std::int64_t row = ds->ActiveViewRow();
    if (row >= 0 && row < rows_ && !columns_.empty())
        emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), static_cast<int>(columns_.size()) - 1));
}

int TDataSetTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TDataSetTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TDataSetTableModel::data(const QModelIndex& index, int role) const {
    TDataSet* ds = DataSet();
    TField* f = ColumnField(index.column());
    if (!ds || !f || index.row() < 0 || index.row() >= rows_) return QVariant();
    switch (role) {
    case Qt::DisplayRole: {
        std::string s;
        if (!ds->GetRowString(index.row(), *f, &s)) return QVariant();
        return f->StringToText(s);
    }
    case Qt::EditRole: {
        QVariant v;
        if (!ds->GetRowValue(index.row(), *f, &v)) return QVariant();
        return v;
    }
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

QVariant TDataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return QVariant();
    if (orientation == Qt::Horizontal) {
        TField* f = ColumnField(section);
        return f ? QVariant(f->DisplayLabel()) : QVariant();
    }
    return section + 1;
}
