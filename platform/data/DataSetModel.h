#pragma once
// A Qt table model over a dataset for grids: each cell is read by row index without
// moving the dataset's cursor; rows that a worker appends arrive as inserted rows,
// never as a reset. Columns are the dataset's visible fields.
//
// The current record shows its record buffer while it is edited; an inserted record
// is an extra row (before the row it was inserted at, or last when appended) until it
// is posted or cancelled. Cell text passes through the field's OnGetText with the
// drawn row's text; an edit writes through the field's SetEditText and needs the
// cursor on the edited row.
#include <cstdint>
#include <functional>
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
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The model row of the inserted record, or -1.
    int InsertRow() const { return insertRow_; }
    // The model row of the current record (the inserted one while inserting), or -1.
    int CurrentRow() const;
    // The dataset's view row of a model row; -1 for the inserted record.
    std::int64_t ViewRow(int modelRow) const;
    int ModelRow(std::int64_t viewRow) const;
    // A cell's value is NULL.
    bool IsNullCell(const QModelIndex& index) const;
    // The cell's text for people (displayText) or for an editor.
    QString CellText(int modelRow, TField* field, bool displayText) const;
    // Called for every cell's text after OnGetText: the NULL marker of grid frames.
    std::function<void(TField*, bool isNull, QString& text)> OnCellText;
    // The foreground of NULL cells (a QColor; invalid: the view's own).
    QVariant NullForeground;
    // Cells whose text comes from the record buffer: the current row in edit state.
    bool ShowsBuffer(int modelRow) const;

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
    int insertRow_ = -1;
};
