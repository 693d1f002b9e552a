#pragma once
// Data engines: where an export's rows come from. The dataset engine walks a dataset;
// grid engines walk a grid's dataset (or its selected rows) and take their columns
// from the grid; the custom engine lets a host supply rows through events.
//
// A grid is any QObject whose properties (declared or dynamic) describe it:
//   DataSource   QVariant holding a TDataSource* (required)
//   Columns      QObject* whose children are the columns, each with FieldName and
//                optionally Alignment (int), Color (uint), Visible (bool), Width (int)
//                and Title (QObject* with Caption, Alignment, Color)   -> standard grid
//   SelectedRows QVariantList of bookmarks (QByteArray) of the standard grid
//   Selected     QStringList "field<Tab>width<Tab>label" lines  -> selected-strings grid
//   Fields       QObject* with child items like Columns' (Title may be a text)
//                                                              -> field-collection grid
//   Color (uint), Name (objectName) are read when present.
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include "export/ExportColumns.h"
#include "platform/data/DB.h"

Q_DECLARE_METATYPE(TDataSource*)

class TZqECustomDataEngine : public QObject {
public:
    TZqECustomDataEngine() = default;
    ~TZqECustomDataEngine() override = default;

    virtual bool HasSelection() { return false; }
    virtual void EnableControls() {}
    virtual void DisableControls() {}
    virtual void BeforeExecute() { if (OnBeforeExecute) OnBeforeExecute(this); }
    virtual void AfterExecute() { if (OnAfterExecute) OnAfterExecute(this); }
    // Empties columns, then raises OnFillColumns.
    virtual void FillColumns(TZqEColumns& columns, bool reversed);
    virtual bool Eof() { return true; }
    virtual void First() { if (OnFirst) OnFirst(this); }
    virtual void Next() { if (OnNext) OnNext(this, abort_); }
    virtual QVariant GetFieldValue(const TZqEColumn& column) { (void)column; return QVariant(); }
    virtual int RecordCount();
    virtual TFieldType GetFieldType(const TZqEColumn& column);
    virtual bool IsRequired(const TZqEColumn& column) { (void)column; return false; }
    virtual bool IsReadOnly(const TZqEColumn& column) { (void)column; return false; }
    virtual TField* GetField(const TZqEColumn& column) { (void)column; return nullptr; }

    bool SelectedRows() const { return selectedRows_; }
    void SetSelectedRows(bool v) { selectedRows_ = v; }

    std::function<void(TZqECustomDataEngine*)> OnFirst;
    std::function<void(TZqECustomDataEngine*, bool& abort)> OnNext;
    std::function<void(TZqECustomDataEngine*, int& count)> OnCount;
    std::function<void(TZqECustomDataEngine*)> OnBeforeExecute, OnAfterExecute;
    std::function<void(TZqEColumns&)> OnFillColumns;

protected:
    bool selectedRows_ = false;
    bool abort_ = false;
};

// Gives the dataset back its record and releases its controls on every path out of a
// writer's record loop; Release() does it early (where its errors should be seen).
class TEngineRunGuard {
public:
    explicit TEngineRunGuard(TZqECustomDataEngine& engine) : engine_(engine) {}
    TEngineRunGuard(const TEngineRunGuard&) = delete;
    TEngineRunGuard& operator=(const TEngineRunGuard&) = delete;
    void Release() {
        if (!active_) return;
        active_ = false;
        engine_.AfterExecute();
        engine_.EnableControls();
    }
    ~TEngineRunGuard() {
        try {
            Release();
        } catch (...) {
        }
    }

private:
    TZqECustomDataEngine& engine_;
    bool active_ = true;
};

// Rows of a dataset (GetDataset); returns to the remembered record after a run.
class TZqECustomDBDataEngine : public TZqECustomDataEngine {
public:
    virtual TDataSet* GetDataset() { return nullptr; }

    void EnableControls() override;
    void DisableControls() override;
    void BeforeExecute() override;
    void AfterExecute() override;
    void FillColumns(TZqEColumns& columns, bool reversed) override;
    bool Eof() override;
    void First() override;
    void Next() override;
    QVariant GetFieldValue(const TZqEColumn& column) override;
    int RecordCount() override;
    TFieldType GetFieldType(const TZqEColumn& column) override;
    bool IsRequired(const TZqEColumn& column) override;
    bool IsReadOnly(const TZqEColumn& column) override;
    // The dataset's field of the column's FieldName; raises "Field '%s' not found".
    TField* GetField(const TZqEColumn& column) override;

protected:
    TDataSet* CheckedDataset();
    // The fields asked for, in the order first asked; cells come in column order, so
    // the entry after the last one found is tried first.
    std::vector<std::pair<const TZqEColumn*, TField*>> fieldCache_;
    size_t nextField_ = 0;
    TBookmark bookmark_;
    bool hasBookmark_ = false;
};

class TZqEDatasetDataEngine : public TZqECustomDBDataEngine {
public:
    TDataSet* Dataset() const { return source_.DataSet(); }
    // Cleared when the dataset is destroyed.
    void SetDataset(TDataSet* dataSet) { source_.SetDataSet(dataSet); }
    TDataSet* GetDataset() override { return Dataset(); }

private:
    TDataSource source_;
};

// The kind of a grid, by its properties.
enum class TGridKind { Unsupported, Standard, SelectedStrings, FieldCollection };
TGridKind GridKind(const QObject* grid);
TDataSet* GridDataset(const QObject* grid);

class TZqEGridDataEngineBase : public TZqECustomDBDataEngine {
public:
    QObject* DBGrid() const { return grid_; }
    void SetDBGrid(QObject* grid) { grid_ = grid; }
    TDataSet* GetDataset() override { return GridDataset(grid_); }

protected:
    QPointer<QObject> grid_;
};

// Standard grid: with SelectedRows() on, the rows are the grid's selected bookmarks.
class TZqEDBGridDataEngine : public TZqEGridDataEngineBase {
public:
    bool HasSelection() override { return true; }
    void FillColumns(TZqEColumns& columns, bool reversed) override;
    bool Eof() override;
    void First() override;
    void Next() override;
    int RecordCount() override;

private:
    QVariantList Selection() const;
    void GotoSelected();
    int index_ = 0;
};

class TZqEwwDBGridDataEngine : public TZqEGridDataEngineBase {
public:
    bool HasSelection() override { return true; }
    void FillColumns(TZqEColumns& columns, bool reversed) override;
};

class TZqEDBAdvStringGridDataEngine : public TZqEGridDataEngineBase {
public:
    void FillColumns(TZqEColumns& columns, bool reversed) override;
};
