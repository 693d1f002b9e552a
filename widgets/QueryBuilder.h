#pragma once
// The visual query builder: a diagram of table boxes with checkable fields, join lines
// drawn by dragging one field onto another, and grids for the output columns and the
// criteria. It holds one TQueryBuilderModel and gives its SELECT (QueryBuilderSQL).
//
// A statement the builder cannot hold in full leaves it empty and read-only with one line
// saying why; SQL() then gives the statement back untouched and the builder stays
// unmodified, so a caller that writes SQL() back never loses a clause.
#include <functional>
#include <optional>
#include <string>

#include <QPointF>
#include <QWidget>

#include "platform/querybuilder/QueryBuilderModel.h"
#include "platform/querybuilder/QueryBuilderSQL.h"

class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QTableWidget;
class TDataSet;
class TQBTableBox;
class TQBJoinLine;

class TQueryBuilder : public QWidget {
    Q_OBJECT
public:
    explicit TQueryBuilder(QWidget* parent = nullptr);
    ~TQueryBuilder() override;

    // Name quoting and tokenizer of the program (see QueryBuilderSQL.h).
    void SetDialect(TQBDialect dialect) { dialect_ = std::move(dialect); }
    const TQBDialect& Dialect() const { return dialect_; }

    // Empties the work area; the builder becomes editable again.
    void Clear();
    // Shows the statement (8-bit text); table fields come from OnGetTableFields.
    void SetSQL(const std::string& sql);
    // The built statement, or the text given to SetSQL while ReadOnly.
    std::string SQL() const;

    bool Modified() const { return modified_; }
    void SetModified(bool value) { modified_ = value; }
    bool ReadOnly() const { return readOnly_; }
    // Why the statement could not be shown (English), empty when it could.
    const std::string& RefusalReason() const { return refusal_; }

    // Adds a table under its name; the field names are read from source (an open dataset,
    // may be null) at once. Without a position the box goes right of the others.
    // Returns the table's index, -1 while read-only.
    int AddTable(const std::string& name, TDataSet* source,
                 std::optional<QPointF> position = std::nullopt);

    const TQueryBuilderModel& Model() const { return model_; }
    // Replaces the work area (editable, unmodified).
    void SetModel(const TQueryBuilderModel& model);

    // Edits as the diagram and grids make them; each marks the builder modified and
    // raises OnChange. False when nothing changed (or read-only).
    bool SetOutput(int table, const std::string& field, bool on);
    bool AddJoin(const TQBFieldRef& left, const TQBFieldRef& right);
    bool AddCriterion(const TQBCriterion& criterion);
    bool RemoveTable(int table);
    bool RemoveJoin(int join);

    // The builder asks for a table's fields and receives an open dataset (owned by the
    // caller) or null.
    std::function<TDataSet*(const std::string& tableName)> OnGetTableFields;
    // Raised after every edit of the user's.
    std::function<void(TQueryBuilder*)> OnChange;
    // Drops on the diagram: whether a drag from source is taken (default: from a list
    // widget), and what the drop does (default: each selected item of the list widget is
    // added as a table, its fields from OnGetTableFields).
    std::function<bool(QObject* source)> OnDragOver;
    std::function<void(QObject* source, QPointF scenePos)> OnDragDrop;

    // What the diagram's drag-and-drop handlers call; the window and tests may call them.
    bool AcceptsDrop(QObject* source) const;
    void DropFrom(QObject* source, QPointF scenePos);

    QGraphicsView* DiagramView() const { return view_; }
    QGraphicsScene* Scene() const { return scene_; }
    QTableWidget* ColumnGrid() const { return columnGrid_; }
    QTableWidget* CriteriaGrid() const { return criteriaGrid_; }
    QLabel* MessageLine() const { return message_; }
    // The box of a table in the diagram, and the scene point of a field's row in it.
    TQBTableBox* TableBox(int table) const;
    QPointF FieldPoint(int table, const std::string& field) const;

    // Brings the diagram and the grids in line with the model (done after each edit once
    // control returns to the event loop).
    void Refresh();

private:
    friend class TQBTableBox;
    friend class TQBDiagramView;
    void Changed();
    void ScheduleRefresh();
    void RebuildDiagram();
    void UpdateJoinLines();
    void FillColumnGrid();
    void FillCriteriaGrid();
    void ColumnItemChanged(int row, int column);
    void CriteriaItemChanged(int row, int column);
    void CriterionFieldChosen(int row, int index);
    void CriterionOperatorChosen(int row, int index);
    void RemoveSelected();
    std::vector<std::string> FieldsOf(TDataSet* source) const;
    void ShowRefusal();

    TQBDialect dialect_;
    TQueryBuilderModel model_;
    bool modified_ = false;
    bool readOnly_ = false;
    std::string refusal_;
    std::string refusedText_;
    bool refreshPending_ = false;
    bool filling_ = false;

    QLabel* message_ = nullptr;
    QGraphicsScene* scene_ = nullptr;
    QGraphicsView* view_ = nullptr;
    QTableWidget* columnGrid_ = nullptr;
    QTableWidget* criteriaGrid_ = nullptr;
    std::vector<TQBTableBox*> boxes_;
    std::vector<TQBJoinLine*> lines_;
};
