/*
 * Provides a visual SELECT editor over a TQueryBuilderModel: a graphics scene of table boxes and
 * join lines above two grids, one for output columns with aliases and one for criteria. Each edit
 * reaches model_ through a TQueryBuilder method that calls Changed, which marks the builder
 * modified, schedules Refresh on a zero-delay timer and calls OnChange. Refresh then rebuilds the
 * whole scene and both grids from model_, so boxes, lines and grid rows refer to the model only by
 * index and are recreated after every change. SetSQL parses a statement; one the parser refuses
 * makes the builder read-only, shows the reason, and SQL returns the statement unchanged. Tables
 * come from drops, and their fields from OnGetTableFields.
 */
#include "widgets/QueryBuilder.h"

#include <algorithm>

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGraphicsItem>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/data/DB.h"

namespace {

// A box is kHeaderHeight plus one kRowHeight per row: a table of 3 fields has 4 rows, 22 + 4 * 18
// = 94 pixels.
constexpr qreal kBoxWidth = 190;
constexpr qreal kHeaderHeight = 22;
constexpr qreal kRowHeight = 18;
constexpr qreal kCheckSize = 11;

// Model strings are UTF-8; these convert them to and from QString.
QString Wide(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string Narrow(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace

// One table of the work area: a title (name, and alias when it has one), a "*" row for
// all fields, then a row per field with a check box for the output columns. Dragging a
// field row onto a field of another box makes a join; a click on a row ticks it.
class TQBTableBox : public QGraphicsItem {
public:
    TQBTableBox(TQueryBuilder* owner, int table) : owner_(owner), table_(table) {
        setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
        const TQBTable& t = owner_->model_.Tables[table_];
        setPos(t.X, t.Y);
        // The row count is fixed when the box is made: the "*" row plus one per field.
        rowCount_ = 1 + static_cast<int>(t.Fields.size());
    }
    int Table() const { return table_; }
    // An edit may remove tables before the diagram is rebuilt: a box whose table is gone
    // shows nothing until then.
    bool Valid() const { return table_ < static_cast<int>(owner_->model_.Tables.size()); }
    const TQBTable& Data() const {
        // Returned once the index is out of range, so painting and row lookups find no fields
        // instead of reading past the table list.
        static const TQBTable none;
        return Valid() ? owner_->model_.Tables[table_] : none;
    }
    // Never more than the model's current field count, in case the table lost fields since the box
    // was made.
    int RowCount() const { return std::min(rowCount_, 1 + static_cast<int>(Data().Fields.size())); }

    QRectF boundingRect() const override {
        // Uses the count from construction, so the rectangle never changes while the item lives.
        return QRectF(0, 0, kBoxWidth, kHeaderHeight + rowCount_ * kRowHeight);
    }
    // Row 0 is "*", row i the field i-1; -1 outside the rows.
    int RowAt(QPointF local) const {
        if (local.x() < 0 || local.x() > kBoxWidth || local.y() < kHeaderHeight) return -1;
        // Example: local y = 67 gives (67 - 22) / 18 = 2.5, so row 2, which is the field at index
        // 1.
        const int row = static_cast<int>((local.y() - kHeaderHeight) / kRowHeight);
        return row < RowCount() ? row : -1;
    }
    std::string FieldOfRow(int row) const {
        // Row 0 yields the empty name, which stands for "*" in IsOutput, SetOutput and RowOf. A
        // positive row must be below RowCount.
        return row <= 0 ? std::string() : Data().Fields[static_cast<std::size_t>(row - 1)];
    }
    int RowOf(const std::string& field) const {
        // The empty name maps back to the "*" row; a field not in the box gives -1.
        if (field.empty()) return 0;
        const auto& fields = Data().Fields;
        auto it = std::find(fields.begin(), fields.end(), field);
        return it == fields.end() ? -1 : 1 + static_cast<int>(it - fields.begin());
    }
    QPointF RowCentre(int row) const {
        return mapToScene(QPointF(kBoxWidth / 2, kHeaderHeight + (row + 0.5) * kRowHeight));
    }
    // Where a join line meets the row: the side that faces otherX.
    QPointF RowAnchor(int row, qreal otherX) const {
        const QPointF centre = RowCentre(row);
        // Example: a box at scene x 100 has its centre at 195. A partner at x 50 anchors at 100;
        // one at x 400 anchors at 290.
        const qreal left = mapToScene(QPointF(0, 0)).x();
        return QPointF(otherX < centre.x() ? left : left + kBoxWidth, centre.y());
    }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget* widget) override {
        if (!Valid()) return;
        const QPalette pal = widget ? widget->palette() : QPalette();
        const QRectF all = boundingRect();
        // A selected box gets a 2-pixel highlight outline; other boxes get a 1-pixel dark one.
        painter->setPen(QPen(isSelected() ? pal.highlight().color() : pal.dark().color(),
                             isSelected() ? 2 : 1));
        painter->setBrush(pal.base());
        painter->drawRect(all);
        const QRectF header(0, 0, kBoxWidth, kHeaderHeight);
        painter->fillRect(header.adjusted(1, 1, 0, 0), pal.button());
        painter->setPen(pal.buttonText().color());
        QFont bold = painter->font();
        bold.setBold(true);
        painter->setFont(bold);
        const TQBTable& t = Data();
        QString title = Wide(t.Name);
        if (!t.Alias.empty()) title += QStringLiteral(" AS ") + Wide(t.Alias);
        // The title is elided to the box width less 10 pixels.
        painter->drawText(header.adjusted(6, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          painter->fontMetrics().elidedText(title, Qt::ElideRight,
                                                            static_cast<int>(kBoxWidth - 10)));
        bold.setBold(false);
        painter->setFont(bold);
        for (int row = 0; row < RowCount(); ++row) {
            const qreal y = kHeaderHeight + row * kRowHeight;
            const std::string field = FieldOfRow(row);
            const bool checked = owner_->model_.IsOutput(table_, field);
            const QRectF box(6, y + (kRowHeight - kCheckSize) / 2, kCheckSize, kCheckSize);
            painter->setPen(pal.text().color());
            painter->setBrush(pal.base());
            painter->drawRect(box);
            if (checked) {
                // The tick is drawn as two line segments inside the 11-pixel square.
                painter->drawLine(box.topLeft() + QPointF(2, 5), box.topLeft() + QPointF(4.5, 8.5));
                painter->drawLine(box.topLeft() + QPointF(4.5, 8.5), box.topLeft() + QPointF(9, 2));
            }
            const QString text = row == 0 ? QStringLiteral("* (all fields)") : Wide(field);
            painter->drawText(QRectF(24, y, kBoxWidth - 28, kRowHeight),
                              Qt::AlignVCenter | Qt::AlignLeft, text);
        }
    }

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override {
        // This change arrives only because ItemSendsGeometryChanges is set. The position is
        // written into the model as whole pixels and the lines follow at once. A move does not go
        // through Changed, so it neither rebuilds nor marks the builder modified.
        if (change == ItemPositionHasChanged && table_ < static_cast<int>(owner_->model_.Tables.size())) {
            TQBTable& t = owner_->model_.Tables[table_];
            t.X = static_cast<int>(pos().x());
            t.Y = static_cast<int>(pos().y());
            owner_->UpdateJoinLines();
        }
        return QGraphicsItem::itemChange(change, value);
    }

    void mousePressEvent(QGraphicsSceneMouseEvent* event) override {
        pressRow_ = event->button() == Qt::LeftButton ? RowAt(event->pos()) : -1;
        // Presses on the title, with a button other than left, in read-only mode or on a stale box
        // go to the default handling, which drags the box.
        if (pressRow_ < 0 || owner_->readOnly_ || !Valid()) {
            pressRow_ = -1;
            QGraphicsItem::mousePressEvent(event);  // the title moves the box
            return;
        }
        // Accepting the press keeps the move and release events coming to this box.
        event->accept();
    }
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override {
        if (pressRow_ < 0) {
            QGraphicsItem::mouseMoveEvent(event);
            return;
        }
        if (pressRow_ == 0) return;  // "*" joins nothing
        if (!dragLine_) {
            // A dashed line above everything else, which follows the cursor until the release
            // deletes it.
            dragLine_ = scene()->addLine(QLineF(), QPen(Qt::DashLine));
            dragLine_->setZValue(10);
        }
        dragLine_->setLine(QLineF(RowAnchor(pressRow_, event->scenePos().x()), event->scenePos()));
    }
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override {
        if (pressRow_ < 0) {
            QGraphicsItem::mouseReleaseEvent(event);
            return;
        }
        // pressRow_ is reset before acting, since every action below changes the model.
        const int row = pressRow_;
        pressRow_ = -1;
        if (dragLine_) {
            delete dragLine_;
            dragLine_ = nullptr;
        }
        TQBTableBox* target = nullptr;
        // The first box found under the release point is taken. The drag line is already deleted
        // and so cannot be hit.
        for (QGraphicsItem* item : scene()->items(event->scenePos())) {
            if (auto* box = dynamic_cast<TQBTableBox*>(item)) {
                target = box;
                break;
            }
        }
        // A release on the pressing box toggles the output only if it lands on the same row. A
        // drag to another row of the same box does nothing, so no table joins itself.
        if (target == this) {
            if (RowAt(event->pos()) == row) {
                const std::string field = FieldOfRow(row);
                owner_->SetOutput(table_, field, !owner_->model_.IsOutput(table_, field));
            }
            return;
        }
        // A drag from "*", or onto a title, onto "*" or onto empty space, makes no join.
        if (!target || row == 0) return;
        const int targetRow = target->RowAt(target->mapFromScene(event->scenePos()));
        if (targetRow <= 0) return;
        // The model's AddJoin may refuse the pair, in which case nothing changes.
        owner_->AddJoin({table_, FieldOfRow(row)}, {target->table_, target->FieldOfRow(targetRow)});
    }
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override {
        if (owner_->readOnly_) return;
        QMenu menu;
        QAction* remove = menu.addAction(QStringLiteral("Remove Table"));
        if (menu.exec(event->screenPos()) == remove) owner_->RemoveTable(table_);
    }

private:
    TQueryBuilder* owner_;
    int table_;
    int rowCount_ = 1;
    int pressRow_ = -1;
    QGraphicsLineItem* dragLine_ = nullptr;
};

// A join: a line between the two field rows.
class TQBJoinLine : public QGraphicsLineItem {
public:
    TQBJoinLine(TQueryBuilder* owner, int join) : owner_(owner), join_(join) {
        setFlag(ItemIsSelectable);
        setPen(QPen(QColor(30, 90, 170), 2));
        // z -1 keeps the lines under the boxes.
        setZValue(-1);
    }
    int Join() const { return join_; }

protected:
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override {
        if (owner_->ReadOnly()) return;
        QMenu menu;
        QAction* remove = menu.addAction(QStringLiteral("Remove Join"));
        // The join is removed by its index. The index stays current because any change rebuilds
        // all lines.
        if (menu.exec(event->screenPos()) == remove) owner_->RemoveJoin(join_);
    }

private:
    TQueryBuilder* owner_;
    int join_;
};

// The diagram's view: takes drops of table names and the Delete key.
class TQBDiagramView : public QGraphicsView {
public:
    TQBDiagramView(QGraphicsScene* scene, TQueryBuilder* owner) : QGraphicsView(scene, owner), owner_(owner) {
        setAcceptDrops(true);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setRenderHint(QPainter::Antialiasing);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Both enter and move must accept, or the view never receives the drop.
        if (owner_->AcceptsDrop(event->source())) event->acceptProposedAction();
        else event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (owner_->AcceptsDrop(event->source())) event->acceptProposedAction();
        else event->ignore();
    }
    void dropEvent(QDropEvent* event) override {
        if (!owner_->AcceptsDrop(event->source())) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        // The drop point is converted from view to scene coordinates, so a scrolled diagram places
        // tables where they fall.
        owner_->DropFrom(event->source(), mapToScene(event->position().toPoint()));
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Delete removes the selected boxes and lines unless the builder is read-only; other keys
        // keep their usual handling.
        if (event->key() == Qt::Key_Delete && !owner_->ReadOnly()) {
            owner_->RemoveSelected();
            return;
        }
        QGraphicsView::keyPressEvent(event);
    }

private:
    TQueryBuilder* owner_;
};

// ---------------------------------------------------------------------------------------

TQueryBuilder::TQueryBuilder(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("QLabel { padding: 4px; background: #fff4ce; color: #5c4400; }"));
    message_->hide();
    layout->addWidget(message_);

    // The diagram sits over the two grids in the ratio 3:2, and the grids share their width 2:3.
    auto* split = new QSplitter(Qt::Vertical, this);
    scene_ = new QGraphicsScene(this);
    view_ = new TQBDiagramView(scene_, this);
    split->addWidget(view_);

    auto* grids = new QSplitter(Qt::Horizontal, split);
    columnGrid_ = new QTableWidget(0, 2, grids);
    columnGrid_->setHorizontalHeaderLabels({QStringLiteral("Column"), QStringLiteral("Alias")});
    criteriaGrid_ = new QTableWidget(0, 4, grids);
    criteriaGrid_->setHorizontalHeaderLabels({QStringLiteral("Criterion Field"), QStringLiteral("Operator"),
                                              QStringLiteral("Value"), QStringLiteral("Second Value")});
    for (QTableWidget* grid : {columnGrid_, criteriaGrid_}) {
        grid->verticalHeader()->hide();
        grid->horizontalHeader()->setStretchLastSection(true);
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    }
    columnGrid_->setColumnWidth(0, 200);
    criteriaGrid_->setColumnWidth(0, 180);
    criteriaGrid_->setColumnWidth(1, 110);
    criteriaGrid_->setColumnWidth(2, 160);
    grids->addWidget(columnGrid_);
    grids->addWidget(criteriaGrid_);
    grids->setStretchFactor(0, 2);
    grids->setStretchFactor(1, 3);
    split->addWidget(grids);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split);

    // cellChanged also fires when the fill methods set items, which is why the handlers check
    // filling_.
    connect(columnGrid_, &QTableWidget::cellChanged, this, &TQueryBuilder::ColumnItemChanged);
    connect(criteriaGrid_, &QTableWidget::cellChanged, this, &TQueryBuilder::CriteriaItemChanged);
    // The initial refresh shows an empty diagram and a criteria grid with its one blank row.
    Refresh();
}

TQueryBuilder::~TQueryBuilder() {
    // The boxes read the model while the scene goes away.
    scene_->clear();
}

void TQueryBuilder::Clear() {
    // The refresh runs at once, not scheduled. modified_ is left as it was.
    model_.Clear();
    readOnly_ = false;
    refusal_.clear();
    refusedText_.clear();
    ShowRefusal();
    Refresh();
}

std::vector<std::string> TQueryBuilder::FieldsOf(TDataSet* source) const {
    std::vector<std::string> fields;
    if (!source) return fields;
    std::vector<QString> names;
    // A null source yields no fields. Names are converted to UTF-8 for the model.
    source->GetFieldNames(names);
    for (const QString& n : names) fields.push_back(Narrow(n));
    return fields;
}

void TQueryBuilder::SetSQL(const std::string& sql) {
    // Clearing first drops any earlier refusal, so a refused statement leaves an empty model
    // behind it.
    Clear();
    // Returns nullopt, not an empty list, when there is no callback, no dataset or the open
    // throws. This lets the parser tell an unknown table from a table without fields.
    TQBFieldSource fields = [this](const std::string& table) -> std::optional<std::vector<std::string>> {
        if (!OnGetTableFields) return std::nullopt;
        try {
            TDataSet* source = OnGetTableFields(table);
            if (!source) return std::nullopt;
            return FieldsOf(source);
        } catch (const std::exception&) {
            // A table that cannot be opened still shows the fields the statement names.
            return std::nullopt;
        }
    };
    TQBParseResult parsed = ParseSelectSQL(sql, dialect_, fields);
    if (parsed.Ok) {
        model_ = std::move(parsed.Model);
    } else {
        // The statement is kept verbatim so that SQL can hand it back unchanged.
        readOnly_ = true;
        refusal_ = parsed.Reason;
        refusedText_ = sql;
    }
    // Loading a statement is not an edit, even though Clear ran.
    modified_ = false;
    ShowRefusal();
    Refresh();
}

std::string TQueryBuilder::SQL() const {
    if (readOnly_) return refusedText_;
    return BuildSelectSQL(model_, dialect_.QuoteName);
}

void TQueryBuilder::SetModel(const TQueryBuilderModel& model) {
    Clear();
    model_ = model;
    modified_ = false;
    Refresh();
}

void TQueryBuilder::ShowRefusal() {
    message_->setVisible(readOnly_);
    // The reason appears inside the message, e.g. "cannot show this statement (<reason>)".
    message_->setText(readOnly_ ? QStringLiteral("The query builder cannot show this statement (%1); "
                                                 "edit it on the SQL page.")
                                      .arg(Wide(refusal_))
                                : QString());
    // Every control is disabled while read-only, so no edit reaches the model.
    view_->setEnabled(!readOnly_);
    columnGrid_->setEnabled(!readOnly_);
    criteriaGrid_->setEnabled(!readOnly_);
}

int TQueryBuilder::AddTable(const std::string& name, TDataSet* source, std::optional<QPointF> position) {
    // Returns -1 without changing anything when read-only or when the name is empty.
    if (readOnly_ || name.empty()) return -1;
    QPointF at;
    if (position) {
        at = *position;
    } else {
        qreal right = 20;
        // Without a position, the table goes right of the rightmost box. With boxes at X 20 and
        // 250, right = max(20, 250, 480) = 480, so it lands at (480, 20).
        for (const TQBTable& t : model_.Tables) right = std::max(right, t.X + kBoxWidth + 40);
        at = QPointF(right, 20);
    }
    const int index = model_.AddTable(name, FieldsOf(source), static_cast<int>(at.x()),
                                      static_cast<int>(at.y()));
    Changed();
    return index;
}

bool TQueryBuilder::SetOutput(int table, const std::string& field, bool on) {
    if (readOnly_ || table < 0 || table >= static_cast<int>(model_.Tables.size())) return false;
    // Returns false, and skips Changed, when the table is out of range or the state is already as
    // asked.
    if (model_.IsOutput(table, field) == on) return false;
    model_.SetOutput(table, field, on);
    Changed();
    return true;
}

bool TQueryBuilder::AddJoin(const TQBFieldRef& left, const TQBFieldRef& right) {
    if (readOnly_ || !model_.AddJoin(left, right)) return false;
    Changed();
    return true;
}

bool TQueryBuilder::AddCriterion(const TQBCriterion& criterion) {
    // Only the table index is checked; the field name is stored as given.
    if (readOnly_ || criterion.Field.Table < 0 ||
        criterion.Field.Table >= static_cast<int>(model_.Tables.size()))
        return false;
    model_.Criteria.push_back(criterion);
    Changed();
    return true;
}

bool TQueryBuilder::RemoveTable(int table) {
    if (readOnly_ || table < 0 || table >= static_cast<int>(model_.Tables.size())) return false;
    model_.RemoveTable(table);
    Changed();
    return true;
}

bool TQueryBuilder::RemoveJoin(int join) {
    if (readOnly_ || join < 0 || join >= static_cast<int>(model_.Joins.size())) return false;
    model_.RemoveJoin(join);
    Changed();
    return true;
}

void TQueryBuilder::RemoveSelected() {
    std::vector<int> joins, tables;
    for (QGraphicsItem* item : scene_->selectedItems()) {
        // Indexes are collected before any removal, while boxes and lines still match the model.
        if (auto* line = dynamic_cast<TQBJoinLine*>(item)) joins.push_back(line->Join());
        if (auto* box = dynamic_cast<TQBTableBox*>(item)) tables.push_back(box->Table());
    }
    // From the last so that the indexes still to come stay valid.
    std::sort(joins.rbegin(), joins.rend());
    std::sort(tables.rbegin(), tables.rend());
    for (int j : joins) model_.RemoveJoin(j);
    for (int t : tables) model_.RemoveTable(t);
    if (!joins.empty() || !tables.empty()) Changed();
}

bool TQueryBuilder::AcceptsDrop(QObject* source) const {
    if (readOnly_) return false;
    // OnDragOver, when set, decides alone; without it, any QListWidget is accepted.
    if (OnDragOver) return OnDragOver(source);
    return qobject_cast<QListWidget*>(source) != nullptr;
}

void TQueryBuilder::DropFrom(QObject* source, QPointF scenePos) {
    if (!AcceptsDrop(source)) return;
    // OnDragDrop, when set, handles the drop entirely.
    if (OnDragDrop) {
        OnDragDrop(source, scenePos);
        return;
    }
    auto* list = qobject_cast<QListWidget*>(source);
    if (!list) return;
    QPointF at = scenePos;
    // Each selected list item becomes a table, cascading by 30 pixels: a drop at (100, 50) places
    // them at (100, 50), (130, 80) and so on.
    for (QListWidgetItem* item : list->selectedItems()) {
        const std::string name = Narrow(item->text());
        TDataSet* source = nullptr;
        try {
            // Without the callback, source stays null and the table gets no fields.
            source = OnGetTableFields ? OnGetTableFields(name) : nullptr;
        } catch (const std::exception&) {
            continue;  // a table that cannot be opened is not added
        }
        AddTable(name, source, at);
        at += QPointF(30, 30);
    }
}

void TQueryBuilder::Changed() {
    // OnChange runs after the model is updated but before the diagram and grids are rebuilt.
    modified_ = true;
    ScheduleRefresh();
    if (OnChange) OnChange(this);
}

void TQueryBuilder::ScheduleRefresh() {
    // Edits come from inside the boxes' and grids' own handlers, which must not see
    // their item deleted under them: the diagram and grids are rebuilt afterwards.
    if (refreshPending_) return;
    refreshPending_ = true;
    // The timer is bound to this, so it is dropped if the builder is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // An explicit Refresh in the meantime clears the flag, and this one then does nothing.
        if (refreshPending_) Refresh();
    });
}

void TQueryBuilder::Refresh() {
    // Clearing the flag first makes an already-queued refresh a no-op.
    refreshPending_ = false;
    RebuildDiagram();
    FillColumnGrid();
    FillCriteriaGrid();
}

TQBTableBox* TQueryBuilder::TableBox(int table) const {
    // boxes_ is filled in table order, so a model table index is also its box index.
    return table >= 0 && table < static_cast<int>(boxes_.size()) ? boxes_[table] : nullptr;
}

QPointF TQueryBuilder::FieldPoint(int table, const std::string& field) const {
    TQBTableBox* box = TableBox(table);
    // An empty point means the table has no box or its box has no such field.
    if (!box) return {};
    const int row = box->RowOf(field);
    return row < 0 ? QPointF() : box->RowCentre(row);
}

void TQueryBuilder::RebuildDiagram() {
    // clear deletes every item, so the pointers in boxes_ and lines_ are discarded right after.
    scene_->clear();
    boxes_.clear();
    lines_.clear();
    for (int i = 0; i < static_cast<int>(model_.Tables.size()); ++i) {
        auto* box = new TQBTableBox(this, i);
        scene_->addItem(box);
        boxes_.push_back(box);
    }
    for (int j = 0; j < static_cast<int>(model_.Joins.size()); ++j) {
        auto* line = new TQBJoinLine(this, j);
        scene_->addItem(line);
        lines_.push_back(line);
    }
    UpdateJoinLines();
    // The scene covers the items plus 20 pixels above and left and 200 below and right, for room
    // to drag, and is never smaller than 400 by 200 from the origin.
    scene_->setSceneRect(scene_->itemsBoundingRect().adjusted(-20, -20, 200, 200) |
                         QRectF(0, 0, 400, 200));
}

void TQueryBuilder::UpdateJoinLines() {
    for (TQBJoinLine* line : lines_) {
        // Lines whose join, box or field no longer exists keep their old position instead of
        // failing.
        if (line->Join() >= static_cast<int>(model_.Joins.size())) continue;
        const TQBJoin& join = model_.Joins[line->Join()];
        TQBTableBox* a = TableBox(join.Left.Table);
        TQBTableBox* b = TableBox(join.Right.Table);
        if (!a || !b) continue;
        const int rowA = a->RowOf(join.Left.Field), rowB = b->RowOf(join.Right.Field);
        if (rowA < 0 || rowB < 0) continue;
        // Each end sits on the side of its box that faces the other row's centre, so lines never
        // cross their own box.
        const QPointF pa = a->RowAnchor(rowA, b->RowCentre(rowB).x());
        const QPointF pb = b->RowAnchor(rowB, a->RowCentre(rowA).x());
        line->setLine(QLineF(pa, pb));
    }
}

void TQueryBuilder::FillColumnGrid() {
    // filling_ stays set while items are replaced, so the cellChanged handlers ignore the fill.
    filling_ = true;
    columnGrid_->setRowCount(static_cast<int>(model_.Columns.size()));
    for (int r = 0; r < static_cast<int>(model_.Columns.size()); ++r) {
        const TQBColumn& c = model_.Columns[r];
        const TQBTable& t = model_.Tables[c.Field.Table];
        auto* name = new QTableWidgetItem(Wide(t.RefName()) + "." +
                                          (c.AllFields ? QStringLiteral("*") : Wide(c.Field.Field)));
        // Names are fixed. Aliases are editable, except on a "*" column.
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        columnGrid_->setItem(r, 0, name);
        auto* alias = new QTableWidgetItem(Wide(c.Alias));
        if (c.AllFields) alias->setFlags(alias->flags() & ~Qt::ItemIsEditable);
        columnGrid_->setItem(r, 1, alias);
    }
    filling_ = false;
}

void TQueryBuilder::FillCriteriaGrid() {
    filling_ = true;
    // fieldNames and refs are parallel, with the empty choice at index 0. Tables A(id, name) and
    // B(id) give "", A.id, A.name, B.id.
    QStringList fieldNames{QString()};
    std::vector<TQBFieldRef> refs{TQBFieldRef{}};
    for (int t = 0; t < static_cast<int>(model_.Tables.size()); ++t) {
        for (const std::string& f : model_.Tables[t].Fields) {
            fieldNames << Wide(model_.Tables[t].RefName()) + "." + Wide(f);
            refs.push_back({t, f});
        }
    }
    QStringList operators;
    for (const std::string& op : QBOperatorTexts()) operators << Wide(op);

    // One row per criterion and an empty one at the end for the next.
    const int count = static_cast<int>(model_.Criteria.size());
    criteriaGrid_->setRowCount(count + 1);
    for (int r = 0; r <= count; ++r) {
        const TQBCriterion* c = r < count ? &model_.Criteria[r] : nullptr;
        auto* field = new QComboBox;
        field->addItems(fieldNames);
        if (c) {
            auto it = std::find(refs.begin(), refs.end(), c->Field);
            // A criterion whose field is no longer found shows the empty choice.
            field->setCurrentIndex(it == refs.end() ? 0 : static_cast<int>(it - refs.begin()));
        }
        criteriaGrid_->setCellWidget(r, 0, field);
        // The signals are connected after the initial selection, so filling the grid emits no
        // choice.
        connect(field, &QComboBox::currentIndexChanged, this,
                [this, r](int index) { CriterionFieldChosen(r, index); });

        auto* op = new QComboBox;
        op->addItems(operators);
        // The combo index is the TQBOperator value, and CriterionOperatorChosen casts it back, so
        // QBOperatorTexts must list the operators in enum order.
        op->setCurrentIndex(c ? static_cast<int>(c->Operator) : 0);
        // The blank last row offers no operator until a field is chosen.
        op->setEnabled(c != nullptr);
        criteriaGrid_->setCellWidget(r, 1, op);
        connect(op, &QComboBox::currentIndexChanged, this,
                [this, r](int index) { CriterionOperatorChosen(r, index); });

        // The value cells open as the operator needs: none for 0, only the first for 1, both for
        // 2. The blank row gets 0.
        const int values = c ? QBOperatorValueCount(c->Operator) : 0;
        auto* value = new QTableWidgetItem(c ? Wide(c->Value) : QString());
        auto* value2 = new QTableWidgetItem(c ? Wide(c->Value2) : QString());
        if (values < 1) value->setFlags(value->flags() & ~(Qt::ItemIsEditable | Qt::ItemIsEnabled));
        if (values < 2) value2->setFlags(value2->flags() & ~(Qt::ItemIsEditable | Qt::ItemIsEnabled));
        criteriaGrid_->setItem(r, 2, value);
        criteriaGrid_->setItem(r, 3, value2);
    }
    filling_ = false;
}

void TQueryBuilder::ColumnItemChanged(int row, int column) {
    // Only the alias column of an existing column row is taken.
    if (filling_ || readOnly_ || column != 1 || row >= static_cast<int>(model_.Columns.size())) return;
    QTableWidgetItem* item = columnGrid_->item(row, column);
    // The alias is stored trimmed. An unchanged alias returns early, so no refresh is triggered.
    const std::string alias = Narrow(item ? item->text().trimmed() : QString());
    if (model_.Columns[row].Alias == alias) return;
    model_.Columns[row].Alias = alias;
    Changed();
}

void TQueryBuilder::CriteriaItemChanged(int row, int column) {
    // Only the two value columns of an existing criterion are taken; the blank row's cells are
    // ignored. Values are stored untrimmed.
    if (filling_ || readOnly_ || column < 2 || row >= static_cast<int>(model_.Criteria.size())) return;
    QTableWidgetItem* item = criteriaGrid_->item(row, column);
    const std::string text = Narrow(item ? item->text() : QString());
    std::string& target = column == 2 ? model_.Criteria[row].Value : model_.Criteria[row].Value2;
    if (target == text) return;
    target = text;
    Changed();
}

void TQueryBuilder::CriterionFieldChosen(int row, int index) {
    if (filling_ || readOnly_) return;
    // Built in the same order as in FillCriteriaGrid but without the leading empty entry, hence
    // index - 1 below.
    std::vector<TQBFieldRef> refs;
    for (int t = 0; t < static_cast<int>(model_.Tables.size()); ++t)
        for (const std::string& f : model_.Tables[t].Fields) refs.push_back({t, f});
    const int count = static_cast<int>(model_.Criteria.size());
    // Index 0 is the empty choice; -1 means no selection. On the blank row either does nothing.
    if (index <= 0) {
        // The empty choice removes the criterion.
        if (row < count) {
            model_.Criteria.erase(model_.Criteria.begin() + row);
            Changed();
        }
        return;
    }
    // An index past the current fields is ignored.
    if (index - 1 >= static_cast<int>(refs.size())) return;
    if (row < count) {
        model_.Criteria[row].Field = refs[index - 1];
    } else {
        TQBCriterion criterion;
        criterion.Field = refs[index - 1];
        model_.Criteria.push_back(std::move(criterion));
    }
    Changed();
}

void TQueryBuilder::CriterionOperatorChosen(int row, int index) {
    if (filling_ || readOnly_ || row >= static_cast<int>(model_.Criteria.size())) return;
    // The index must name a known operator before it is cast to the enum.
    if (index < 0 || index >= static_cast<int>(QBOperatorTexts().size())) return;
    const auto op = static_cast<TQBOperator>(index);
    if (model_.Criteria[row].Operator == op) return;
    model_.Criteria[row].Operator = op;
    Changed();
}
