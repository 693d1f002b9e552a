#pragma once
// A Qt table model over a dataset for grids: each cell is read by row index without
// moving the dataset's cursor; rows that a worker appends arrive as inserted rows,
// never as a reset. Columns are the dataset's visible fields.
#include <cstdint>
#include <memory>
#include <vector>

#include <QAbstractTableModel>

#include "platform/data/DB.h"

class TDataSetTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDataSetTableModel(QObject* parent = nullptr);
    ~TDataSetTableModel() override;

    // The source whose dataset the model shows (not owned); nullptr detaches.
    void SetDataSource(TDataSource* source);
    TDataSource* DataSource() const;
    TDataSet* DataSet() const;
    // The field shown in a column, or nullptr.
    TField* ColumnField(int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    class Link;
    friend class Link;
    void Rebuild();
    void Sync(bool layout);
    void RowsArrived(std::int64_t count);
    void CurrentChanged();

    std::unique_ptr<Link> link_;
    std::vector<TField*> columns_;
    int rows_ = 0;
};
