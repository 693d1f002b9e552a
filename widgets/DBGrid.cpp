/*
 * A table view bound to a dataset. TDataSetTableModel supplies the cells, and the Link passes
 * dataset notifications to LayoutChanged and SyncFromDataSet. The Delegate paints and edits cells,
 * and two custom headers draw the titles and the row indicator. The dataset's current record
 * leads: SyncFromDataSet moves the view's current index to it, and a user's move in the view goes
 * back through MoveToModelRow, with syncing_ and modelChanging_ keeping the two from feeding each
 * other. The edit method puts the record into edit state, and CommitEditor commits through
 * setModelData, keeping the editor open with its text when the field refuses it. Multi-selection
 * is a set of view rows held apart from Qt's selection, which is turned off.
 */
#include "widgets/DBGrid.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <QFontMetrics>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWheelEvent>

#include "platform/UserPrompts.h"

namespace {

// A null dataset counts as neither browsing nor editing.
bool Browsing(TDataSet* ds) { return ds && ds->State() == TDataSetState::dsBrowse; }
bool Editing(TDataSet* ds) {
    return ds && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
}

// A small right-pointing triangle: the current row, or the selected current row.
void DrawArrow(QPainter& p, const QRect& r, const QColor& c) {
    // The arrow is at most 8 px tall and 4 px shorter than the row: a 16 px row gives h = 8, a 10
    // px row gives h = 6.
    const int h = std::min(8, r.height() - 4);
    const int x = r.right() - h / 2 - 4, y = r.center().y();
    QPainterPath path;
    path.moveTo(x - h / 4, y - h / 2);
    path.lineTo(x + h / 4 + 1, y);
    path.lineTo(x - h / 4, y + h / 2);
    path.closeSubpath();
    p.fillPath(path, c);
}

void DrawDot(QPainter& p, const QRect& r, const QColor& c) {
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    // A dot of 2 px radius sits 6 px in from the right edge, where the arrow would be.
    p.drawEllipse(QPoint(r.right() - 6, r.center().y()), 2, 2);
}

// The edit mark: an I-beam; the insert mark: an asterisk.
void DrawEditMark(QPainter& p, const QRect& r, const QColor& c, bool insert) {
    p.setPen(QPen(c, 1));
    const int x = r.right() - 6, y = r.center().y();
    if (insert) {
        // Insert mark: horizontal, vertical and two diagonal strokes drawn through one centre.
        p.drawLine(x - 3, y, x + 3, y);
        p.drawLine(x, y - 3, x, y + 3);
        p.drawLine(x - 2, y - 2, x + 2, y + 2);
        p.drawLine(x - 2, y + 2, x + 2, y - 2);
    } else {
        p.drawLine(x, y - 4, x, y + 4);
        p.drawLine(x - 2, y - 4, x + 2, y - 4);
        p.drawLine(x - 2, y + 4, x + 2, y + 4);
    }
}

void DrawSortMark(QPainter& p, const QRect& r, TSortMarker mark, const QColor& c) {
    const int x = r.center().x(), y = r.center().y();
    QPainterPath path;
    // smDown points down; any other mark draws an upward triangle.
    if (mark == TSortMarker::smDown) {
        path.moveTo(x - 4, y - 2);
        path.lineTo(x + 4, y - 2);
        path.lineTo(x, y + 3);
    } else {
        path.moveTo(x - 4, y + 3);
        path.lineTo(x + 4, y + 3);
        path.lineTo(x, y - 2);
    }
    path.closeSubpath();
    p.fillPath(path, c);
}

// The letter in the picture of a field that cannot show as text.
const char* GlyphTag(TFieldType type) {
    // Memo kinds get "M", graphics "P" and OLE kinds "O"; every other type gets "B".
    return type == TFieldType::ftMemo || type == TFieldType::ftFmtMemo || type == TFieldType::ftOraClob ? "M"
           : type == TFieldType::ftGraphic                                                              ? "P"
           : type == TFieldType::ftParadoxOle || type == TFieldType::ftDBaseOle                         ? "O"
                                                                                                        : "B";
}

// The picture of a field that cannot show as text.
void DrawGlyph(QPainter& p, const QRect& r, TFieldType type, const QColor& c) {
    // A 14 × 10 px box is centred on the cell, with 7 px text inside.
    const QRect box(r.center().x() - 7, r.center().y() - 5, 14, 10);
    p.setPen(QPen(c, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);
    QFont f = p.font();
    f.setPixelSize(7);
    p.setFont(f);
    p.drawText(box, Qt::AlignCenter, QLatin1String(GlyphTag(type)));
}

}  // namespace

// ---------------------------------------------------------------------------------------
QString TRxColumn::Title() const {
    // An explicit title wins over the field's display label, and the stored field name is used
    // while no field is bound.
    if (!title_.isEmpty()) return title_;
    return field_ ? field_->DisplayLabel() : fieldName_;
}

void TRxColumn::SetTitle(const QString& v) {
    title_ = v;
    // Only the header is repainted, because a title appears nowhere else.
    if (grid_ && grid_->horizontalHeader()) grid_->horizontalHeader()->viewport()->update();
}

int TRxColumn::Width() const {
    // A hidden column keeps the width it had (the view reports 0 for it).
    if (grid_ && index_ >= 0 && !grid_->isColumnHidden(index_)) return grid_->columnWidth(index_);
    return width_;
}

void TRxColumn::SetWidth(int v) {
    width_ = v;
    // width_ is kept even when the column is unbound, so LayoutChanged can reuse it.
    if (grid_ && index_ >= 0) grid_->setColumnWidth(index_, v);
}

void TRxColumn::SetVisible(bool v) {
    // The visible width is saved before hiding, since a hidden column reports 0.
    if (!v && grid_ && index_ >= 0 && !grid_->isColumnHidden(index_)) width_ = grid_->columnWidth(index_);
    visible_ = v;
    if (grid_ && index_ >= 0) grid_->setColumnHidden(index_, !v);
}

// ---------------------------------------------------------------------------------------
class TRxDBGrid::Link : public TDataLink {
public:
    explicit Link(TRxDBGrid* g) : grid_(g) {}

protected:
    // Activation and layout changes rebuild the columns; data, scroll and editing changes only
    // move the current cell.
    void ActiveChanged() override { grid_->LayoutChanged(); }
    void LayoutChanged() override { grid_->LayoutChanged(); }
    void DataSetChanged() override { grid_->SyncFromDataSet(); }
    void DataSetScrolled(int) override { grid_->SyncFromDataSet(); }
    void EditingChanged() override { grid_->SyncFromDataSet(); }
    // The dataset is about to leave the record or write it: the editor's text goes first.
    // A post or a move waits while the editor holds text the field refused.
    void CheckBrowseMode() override {
        if (!grid_->CommitEditor()) throw EAbort("Operation aborted");
    }
    void UpdateData() override {
        // EAbort stops the dataset's operation; Guarded and keyPressEvent treat it as quiet and
        // only resync the view.
        if (!grid_->CommitEditor()) throw EAbort("Operation aborted");
    }

private:
    TRxDBGrid* grid_;
};

// ---------------------------------------------------------------------------------------
class TRxDBGrid::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(TRxDBGrid* g) : QStyledItemDelegate(g), grid_(g) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        TField* f = grid_->model_->ColumnField(index.column());
        const bool current = index == grid_->currentIndex();
        const std::int64_t viewRow = grid_->ViewRowOf(index.row());
        // The current cell is highlighted only while the grid has focus or dgAlwaysShowSelection
        // is set, and no editor is open; multi-selected rows are highlighted regardless.
        const bool showSel = grid_->hasFocus() || (grid_->options_ & dgAlwaysShowSelection);
        bool highlight = (current && showSel && !grid_->EditorMode()) || (viewRow >= 0 && grid_->RowSelected(viewRow));
        QFont font = option.font;
        QColor background = highlight ? option.palette.color(QPalette::Highlight) : option.palette.color(QPalette::Base);
        // The callback may change the font, the background and the highlight flag before anything
        // is painted.
        if (grid_->OnGetCellParams) grid_->OnGetCellParams(grid_, f, font, background, highlight);
        p->save();
        p->fillRect(option.rect, background);
        // With default drawing off, only the background is filled.
        if (grid_->defaultDrawing_) {
            const QColor fg = highlight ? option.palette.color(QPalette::HighlightedText)
                                        : option.palette.color(QPalette::Text);
            if (grid_->FieldShowsGlyph(f)) {
                DrawGlyph(*p, option.rect, f->DataType(), fg);
            } else {
                const QVariant colour = index.data(Qt::ForegroundRole);
                // The model's foreground colour applies except on highlighted cells, which keep
                // HighlightedText.
                p->setPen(colour.isValid() && !highlight ? colour.value<QColor>() : fg);
                p->setFont(font);
                const QRect tr = option.rect.adjusted(2, 0, -2, 0);
                const auto align = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
                p->setClipRect(option.rect);
                // For example, "1234567" right-aligned in a cell three digits wide is drawn as
                // "…567".
                QString text = index.data(Qt::DisplayRole).toString();
                // A number too wide for its cell shows that digits are cut, not a shorter number.
                if (align & Qt::AlignRight) text = QFontMetrics(font).elidedText(text, Qt::ElideLeft, tr.width());
                p->drawText(tr, int(align) | Qt::TextSingleLine, text);
            }
            // A dotted frame marks the focused current cell, except in row-select mode.
            if (current && grid_->hasFocus() && !(grid_->options_ & dgRowSelect)) {
                p->setPen(QPen(option.palette.color(QPalette::Text), 1, Qt::DotLine));
                p->setBrush(Qt::NoBrush);
                p->drawRect(option.rect.adjusted(0, 0, -1, -1));
            }
        }
        p->restore();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        TRxColumn* col = grid_->Column(index.column());
        // A column with a pick list edits in an editable combo box, so text outside the list can
        // still be typed.
        if (col && !col->PickList().isEmpty()) {
            auto* box = new QComboBox(parent);
            box->setEditable(true);
            box->addItems(col->PickList());
            connect(box, &QComboBox::editTextChanged, grid_, [g = grid_] { if (g->OnEditChange) g->OnEditChange(g); });
            // editor_ records the open editor so CommitEditor and closeEditor can recognise it.
            grid_->editor_ = box;
            return box;
        }
        QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(w)) {
            line->setFrame(false);
            // The length limit applies only to string fields of positive size.
            if (TField* f = grid_->model_->ColumnField(index.column()); f && f->Size() > 0 &&
                (f->DataType() == TFieldType::ftString || f->DataType() == TFieldType::ftWideString))
                line->setMaxLength(f->Size());
            connect(line, &QLineEdit::textEdited, grid_, [g = grid_] { if (g->OnEditChange) g->OnEditChange(g); });
            // An ellipsis column adds a trailing "..." action to the line edit that calls
            // OnEditButtonClick.
            if (col && col->ButtonStyle() == TColumnButtonStyle::cbsEllipsis) {
                QAction* a = line->addAction(QIcon(), QLineEdit::TrailingPosition);
                a->setText(QStringLiteral("..."));
                a->setObjectName(QStringLiteral("EditButton"));
                connect(a, &QAction::triggered, grid_, [g = grid_] { if (g->OnEditButtonClick) g->OnEditButtonClick(g); });
            }
        }
        grid_->editor_ = w;
        return w;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            // The combo box always takes the model's text; the line edit does so only while
            // nothing has been typed.
            box->setEditText(index.data(Qt::EditRole).toString());
            return;
        }
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // Text already typed stays when the cell is repainted under the editor.
            if (!line->isModified()) line->setText(index.data(Qt::EditRole).toString());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        // The message box of a refused text takes the focus; that is no commit of the user's.
        if (grid_->reportingCommit_) return;
        QString text;
        if (auto* box = qobject_cast<QComboBox*>(editor)) text = box->currentText();
        else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            if (!line->isModified()) return;  // nothing typed: the record stays unchanged
            text = line->text();
            // Cleared before writing; the catch sets it again on refusal, so the same text is
            // offered at the next commit.
            line->setModified(false);
        } else {
            QStyledItemDelegate::setModelData(editor, model, index);
            return;
        }
        // Unchanged text writes nothing and leaves the record unmodified.
        if (text == index.data(Qt::EditRole).toString()) return;
        try {
            model->setData(index, text, Qt::EditRole);
            grid_->focusRefused_ = false;
        } catch (const std::exception& e) {
            // Text the field cannot take (a number, a day that does not exist): the
            // editor keeps it for the user to mend.
            if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setModified(true);
            // Refused as the focus went from the editor to the grid: a press on the grid
            // follows in the same turn of the event loop, and only that one is spared a
            // second message.
            const QWidget* focus = QApplication::focusWidget();
            // Focus counts as moving toward the grid when it is on the grid or one of its
            // children, and not on the editor or inside it.
            const bool towardGrid = focus && focus != editor && !editor->isAncestorOf(focus) &&
                                    (focus == grid_ || grid_->isAncestorOf(focus));
            // CommitFailed sets commitFailed_, which CommitEditor reports and closeEditor reads to
            // keep the editor open.
            grid_->CommitFailed(editor, QString::fromUtf8(e.what()));
            if (towardGrid) {
                grid_->focusRefused_ = true;
                // Cleared on the next turn of the event loop, so only the press already queued in
                // this turn is skipped by mousePressEvent.
                QTimer::singleShot(0, grid_, [grid = grid_] { grid->focusRefused_ = false; });
            }
        }
    }

private:
    TRxDBGrid* grid_;
};

// ---------------------------------------------------------------------------------------
// Titles: per-column colour, font and sort mark; pressed like buttons.
class TRxDBGrid::TitleHeader : public QHeaderView {
public:
    explicit TitleHeader(TRxDBGrid* g) : QHeaderView(Qt::Horizontal, g), grid_(g) {
        setSectionsClickable(true);
        setHighlightSections(false);
        setSortIndicatorShown(false);
    }
    // pressed_ is the title pressed as a button, or -1 for none; down_ says whether the pointer is
    // still over it.
    int pressed_ = -1;
    bool down_ = false;

protected:
    void paintSection(QPainter* p, const QRect& rect, int logical) const override {
        TRxColumn* col = grid_->Column(logical);
        TField* f = col ? col->Field() : nullptr;
        // A column's own title font and colour win; otherwise fixedColor_ is used, and if that is
        // invalid, the palette's Button colour.
        QFont font = col && col->HasTitleFont ? col->TitleFont : this->font();
        QColor bg = col && col->TitleColor.isValid() ? col->TitleColor : grid_->fixedColor_;
        if (!bg.isValid()) bg = palette().color(QPalette::Button);
        TSortMarker mark = TSortMarker::smNone;
        const bool pressed = logical == pressed_ && down_;
        // Called only with title buttons on and a bound field; it may change the font, the colour
        // and the sort mark.
        if (grid_->titleButtons_ && f && grid_->OnGetBtnParams) grid_->OnGetBtnParams(grid_, f, font, bg, mark, pressed);
        p->save();
        p->fillRect(rect, bg);
        // A raised frame, sunken while pressed.
        const QColor light = bg.lighter(150), dark = bg.darker(160);
        p->setPen(pressed ? dark : light);
        p->drawLine(rect.topLeft(), rect.topRight());
        p->drawLine(rect.topLeft(), rect.bottomLeft());
        p->setPen(pressed ? light : dark);
        p->drawLine(rect.bottomLeft(), rect.bottomRight());
        p->drawLine(rect.topRight(), rect.bottomRight());
        QRect tr = rect.adjusted(3, 0, -3, 0);
        // Pressed text shifts 1 px down and right, as on a sunken button.
        if (pressed) tr.translate(1, 1);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        if (mark != TSortMarker::smNone) {
            // The mark takes 12 px at the right edge (the left edge in right-to-left layouts), and
            // the text gives up 14 px to it.
            const QRect mr = rtl ? QRect(tr.left(), tr.top(), 12, tr.height()) : QRect(tr.right() - 11, tr.top(), 12, tr.height());
            DrawSortMark(*p, mr, mark, palette().color(QPalette::ButtonText));
            if (rtl) tr.setLeft(tr.left() + 14);
            else tr.setRight(tr.right() - 14);
        }
        p->setFont(font);
        p->setPen(palette().color(QPalette::ButtonText));
        const QString caption = QFontMetrics(font).elidedText(col ? col->Title() : QString(), Qt::ElideRight, tr.width());
        p->drawText(tr, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, caption);
        p->restore();
    }

    bool OnEdge(const QPoint& pos) const {
        const int i = logicalIndexAt(pos);
        if (i < 0) return false;
        const int left = sectionViewportPosition(i), right = left + sectionSize(i);
        // Within 4 px of the left edge or 5 px of the right counts as an edge: for a section
        // spanning 100–180, x = 102 and x = 176 are edges and x = 150 is not.
        return pos.x() - left < 4 || right - pos.x() < 5;
    }

    void mousePressEvent(QMouseEvent* e) override {
        grid_->setFocus();
        const bool resizing = (grid_->options_ & dgColumnResize) && OnEdge(e->position().toPoint());
        // With title buttons, a left press away from an edge becomes a button press; OnCheckButton
        // may refuse it, which beeps and ends the press.
        if (e->button() == Qt::LeftButton && grid_->titleButtons_ && !resizing) {
            const int i = logicalIndexAt(e->position().toPoint());
            if (i >= 0) {
                bool enabled = true;
                TRxColumn* col = grid_->Column(i);
                if (grid_->OnCheckButton) grid_->OnCheckButton(grid_, i, col ? col->Field() : nullptr, enabled);
                if (!enabled) {
                    QApplication::beep();
                    return;
                }
                pressed_ = i;
                down_ = true;
                viewport()->update();
                return;
            }
        }
        // Only a resize press reaches QHeaderView; every other press ends here.
        if (resizing) QHeaderView::mousePressEvent(e);
    }

    void mouseMoveEvent(QMouseEvent* e) override {
        if (pressed_ >= 0) {
            const bool over = logicalIndexAt(e->position().toPoint()) == pressed_;
            // The title is repainted only when the pointer crosses into or out of the pressed
            // title.
            if (over != down_) {
                down_ = over;
                viewport()->update();
            }
            return;
        }
        QHeaderView::mouseMoveEvent(e);
    }

    void mouseReleaseEvent(QMouseEvent* e) override {
        if (pressed_ >= 0) {
            const int i = pressed_;
            // The click counts only when released over the same title, and then OnTitleBtnClick
            // runs before OnTitleClick.
            const bool over = logicalIndexAt(e->position().toPoint()) == i;
            pressed_ = -1;
            down_ = false;
            viewport()->update();
            if (over) {
                TRxColumn* col = grid_->Column(i);
                if (grid_->OnTitleBtnClick) grid_->OnTitleBtnClick(grid_, i, col ? col->Field() : nullptr);
                if (grid_->OnTitleClick && col) grid_->OnTitleClick(col);
            }
            return;
        }
        QHeaderView::mouseReleaseEvent(e);
        // Without title buttons a click still reaches OnTitleClick.
        if (!grid_->titleButtons_ && e->button() == Qt::LeftButton && !OnEdge(e->position().toPoint())) {
            TRxColumn* col = grid_->Column(logicalIndexAt(e->position().toPoint()));
            if (col && grid_->OnTitleClick) grid_->OnTitleClick(col);
        }
    }

private:
    TRxDBGrid* grid_;
};

// ---------------------------------------------------------------------------------------
// The indicator column: marks only, no row numbers.
class TRxDBGrid::IndicatorHeader : public QHeaderView {
public:
    explicit IndicatorHeader(TRxDBGrid* g) : QHeaderView(Qt::Vertical, g), grid_(g) {
        setSectionsClickable(false);
        setHighlightSections(false);
        setSectionResizeMode(QHeaderView::Fixed);
        // The indicator column has a fixed width of 14 px and fixed row heights.
        setFixedWidth(14);
    }

protected:
    void paintSection(QPainter* p, const QRect& rect, int logical) const override {
        p->save();
        QColor bg = grid_->fixedColor_.isValid() ? grid_->fixedColor_ : palette().color(QPalette::Button);
        p->fillRect(rect, bg);
        p->setPen(bg.darker(160));
        p->drawLine(rect.topRight(), rect.bottomRight());
        p->drawLine(rect.bottomLeft(), rect.bottomRight());
        TDataSet* ds = grid_->DataSet();
        const QColor ink = palette().color(QPalette::ButtonText);
        // Priority runs insert mark, edit mark, arrow, then dot, so the current row never shows
        // the selection dot.
        const bool current = logical == grid_->CurrentModelRow();
        const std::int64_t viewRow = grid_->ViewRowOf(logical);
        const bool selected = grid_->multiSelect_ && viewRow >= 0 && grid_->RowSelected(viewRow);
        if (current && ds && ds->State() == TDataSetState::dsInsert) DrawEditMark(*p, rect, ink, true);
        else if (current && ds && ds->State() == TDataSetState::dsEdit) DrawEditMark(*p, rect, ink, false);
        else if (current) DrawArrow(*p, rect, ink);
        else if (selected) DrawDot(*p, rect, ink);
        p->restore();
    }

    void mousePressEvent(QMouseEvent* e) override {
        grid_->setFocus();
        const int row = logicalIndexAt(e->position().toPoint());
        // A left press on a row goes to IndicatorPressed; other buttons only take the focus.
        if (e->button() == Qt::LeftButton && row >= 0) grid_->IndicatorPressed(row, e->modifiers());
    }

private:
    TRxDBGrid* grid_;
};

// ---------------------------------------------------------------------------------------
TRxDBGrid::TRxDBGrid(QWidget* parent)
    : QTableView(parent), model_(new TDataSetTableModel(this)), link_(std::make_unique<Link>(this)) {
    delegate_ = new Delegate(this);
    titles_ = new TitleHeader(this);
    indicator_ = new IndicatorHeader(this);
    setHorizontalHeader(titles_);
    setVerticalHeader(indicator_);
    setItemDelegate(delegate_);
    // Qt's selection is off; multi-selection lives in selected_.
    setSelectionMode(QAbstractItemView::NoSelection);
    setSortingEnabled(false);
    setWordWrap(false);
    // Tab is handled in keyPressEvent when dgTabs is set.
    setTabKeyNavigation(false);
    titles_->setSectionResizeMode(QHeaderView::Interactive);
    // While the model follows the dataset (a post turns the inserted row into a real one),
    // Qt moves the current index with the rows; that is no move of the user's. Connected
    // before setModel, so these run before the selection model's own handlers.
    const auto begin = [this] { ++modelChanging_; };
    const auto end = [this] {
        // The counter allows nested begin and end pairs: for a reset inside an insertion it goes
        // 1, 2, 1, 0, and only the final 0 resyncs.
        if (modelChanging_ > 0) --modelChanging_;
        if (modelChanging_ == 0) SyncFromDataSet();
    };
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, begin);
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin);
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, begin);
    connect(model_, &QAbstractItemModel::rowsInserted, this, end);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, end);
    connect(model_, &QAbstractItemModel::modelReset, this, end);
    setModel(model_);
    // The row height is the font's line height plus 4 px.
    const int h = fontMetrics().height() + 4;
    indicator_->setDefaultSectionSize(h);
    indicator_->setMinimumSectionSize(8);
    ApplyOptions();
}

TRxDBGrid::~TRxDBGrid() {
    link_->SetDataSource(nullptr);
    model_->SetDataSource(nullptr);
}

void TRxDBGrid::SetDataSource(TDataSource* source) {
    // The model gets the source before LayoutChanged builds columns from its column count.
    model_->SetDataSource(source);
    link_->SetDataSource(source);
    LayoutChanged();
}

TDataSource* TRxDBGrid::DataSource() const { return link_->DataSource(); }
// Null whenever the link is inactive, so every null check also covers a closed dataset.
TDataSet* TRxDBGrid::DataSet() const { return link_->Active() ? link_->DataSet() : nullptr; }

TRxColumn* TRxDBGrid::Column(int index) const {
    // An index out of range gives null.
    return index >= 0 && index < static_cast<int>(columns_.size()) ? columns_[static_cast<size_t>(index)] : nullptr;
}

TRxColumn* TRxDBGrid::ColumnByFieldName(const QString& name) {
    // Keyed by lower-cased field name, so settings made before a field exists, or under another
    // letter case, meet the field when LayoutChanged binds it.
    auto& slot = columnStore_[name.toLower()];
    if (!slot) {
        slot = std::make_unique<TRxColumn>();
        slot->fieldName_ = name;
        slot->grid_ = this;
    }
    return slot.get();
}

void TRxDBGrid::LayoutChanged() {
    // View rows may name other records after a layout change, so the multi-selection is dropped.
    selected_.clear();
    for (TRxColumn* c : columns_) {
        // Each old column saves its current width before being unbound, which keeps a hidden
        // column's stored width.
        c->width_ = c->Width();
        c->index_ = -1;
        c->field_ = nullptr;
    }
    columns_.clear();
    for (int i = 0; i < model_->columnCount(); ++i) {
        TField* f = model_->ColumnField(i);
        // ColumnField must return a field for every index below columnCount, because the result is
        // used without a null check.
        TRxColumn* c = ColumnByFieldName(f->FieldName());
        c->field_ = f;
        c->index_ = i;
        columns_.push_back(c);
        const int w = c->width_ > 0 ? c->width_
                                    : std::clamp(f->DisplayWidth(), 4, 40) * fontMetrics().averageCharWidth() + 8;
        setColumnWidth(i, w);
        setColumnHidden(i, !c->visible_);
    }
    SyncFromDataSet();
}

int TRxDBGrid::CurrentModelRow() const { return model_->CurrentRow(); }
std::int64_t TRxDBGrid::ViewRowOf(int modelRow) const { return model_->ViewRow(modelRow); }
int TRxDBGrid::ModelRowOf(std::int64_t viewRow) const { return model_->ModelRow(viewRow); }

void TRxDBGrid::SyncFromDataSet() {
    // The guard stops recursion: setCurrentIndex fires currentChanged, which would otherwise move
    // the dataset again.
    if (syncing_) return;
    syncing_ = true;
    const int row = CurrentModelRow();
    // The column is kept, or reset to 0 when it is past the last column.
    int col = currentIndex().isValid() ? currentIndex().column() : 0;
    if (col >= model_->columnCount()) col = 0;
    if (row >= 0 && model_->columnCount() > 0) {
        const QModelIndex idx = model_->index(row, col);
        if (idx != currentIndex()) {
            // NoUpdate moves only the current index and leaves the selection model untouched.
            selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        }
        scrollTo(idx);
    }
    indicator_->viewport()->update();
    viewport()->update();
    syncing_ = false;
}

void TRxDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // Column events fire only on a column change, exit before enter.
    if (current.column() != previous.column()) {
        if (previous.isValid() && OnColExit) OnColExit(this);
        if (current.isValid() && OnColEnter) OnColEnter(this);
    }
    // Only a move made by the user to another row moves the dataset; errors are shown by Guarded.
    if (!syncing_ && modelChanging_ == 0 && current.isValid() && current.row() != CurrentModelRow())
        Guarded([&] { MoveToModelRow(current.row()); });
    indicator_->viewport()->update();
}

void TRxDBGrid::MoveToModelRow(int modelRow) {
    TDataSet* ds = DataSet();
    if (!ds) return;
    // Set so that current-index changes caused by the dataset's notifications do not call back
    // into this method.
    syncing_ = true;
    try {
        const int insertRow = model_->InsertRow();
        const std::int64_t before = ds->ViewRowCount();
        if (Editing(ds)) ds->CheckBrowseMode();  // posts, or cancels an untouched insert
        // Model rows counted the inserted record: after a post it is a real row, after
        // a cancel the rows behind it move up.
        std::int64_t viewRow = modelRow;
        // For example, with an insert at model row 3 and a click on model row 5: a cancel leaves
        // the count unchanged, so view row 4 is the target; after a post the count grew, and view
        // row 5 is used.
        if (insertRow >= 0 && modelRow > insertRow && ds->ViewRowCount() == before) viewRow = modelRow - 1;
        const TBookmark b = ds->RowBookmark(viewRow);
        if (!b.isEmpty()) ds->GotoBookmark(b);
    } catch (...) {
        // The flag is cleared and the view resynced before rethrowing, so the grid shows the
        // record where the dataset stayed.
        syncing_ = false;
        SyncFromDataSet();
        throw;
    }
    syncing_ = false;
    SyncFromDataSet();
}

void TRxDBGrid::MoveBy(int distance) {
    TDataSet* ds = DataSet();
    if (!ds) return;
    ds->MoveBy(distance);
    SyncFromDataSet();
}

bool TRxDBGrid::CommitEditor() {
    // With no open editor there is nothing to commit, which counts as success.
    if (!editorOpen_ || !editor_) return true;
    commitFailed_ = false;
    // setModelData reports a refusal through CommitFailed, which sets commitFailed_; the flag is
    // read right after and cleared.
    delegate_->setModelData(editor_, model_, currentIndex());
    const bool ok = !commitFailed_;
    commitFailed_ = false;
    return ok;
}

void TRxDBGrid::CommitFailed(QWidget* editor, const QString& message) {
    commitFailed_ = true;
    // reportingCommit_ is set while the box is up, so setModelData and closeEditor ignore the
    // focus loss the box causes; it is cleared on both paths.
    reportingCommit_ = true;
    try {
        ShowMessageBox(message);
    } catch (...) {
        reportingCommit_ = false;
        throw;
    }
    reportingCommit_ = false;
    // Focus returns to the editor so the refused text can be mended.
    if (editor) editor->setFocus();
}

template <class F>
void TRxDBGrid::Guarded(F&& action) {
    try {
        // EAbort is quiet, other std::exception messages are shown, and the view is resynced in
        // every case.
        action();
    } catch (const EAbort&) {
        // Quiet: the operation was abandoned on purpose.
    } catch (const std::exception& e) {
        ShowMessageBox(QString::fromUtf8(e.what()));
    }
    SyncFromDataSet();
}

bool TRxDBGrid::CanEditData() const {
    TDataSet* ds = DataSet();
    // Editing needs all four: a dataset, dgEditing, not readOnly_, and a dataset that can modify.
    return ds && (options_ & dgEditing) && !readOnly_ && ds->CanModify();
}

QString TRxDBGrid::CellText(int row, int column) const {
    const QModelIndex index = model_->index(row, column);
    TField* f = model_->ColumnField(column);
    if (!index.isValid() || !f) return QString();
    // Glyph fields yield their letter, matching what the delegate paints.
    if (FieldShowsGlyph(f)) return QLatin1String(GlyphTag(f->DataType()));
    return index.data(Qt::DisplayRole).toString();
}

bool TRxDBGrid::FieldShowsGlyph(const TField* f) const {
    if (!showGlyphs_ || !f) return false;
    // A field with both OnGetText and OnSetText shows as text even when its type would otherwise
    // show a glyph.
    const bool hasTextEvents = f->OnGetText && f->OnSetText;
    return !hasTextEvents && (IsBlobFieldType(f->DataType()) || f->DataType() == TFieldType::ftCursor ||
                              f->DataType() == TFieldType::ftReference || f->DataType() == TFieldType::ftDataSet);
}

bool TRxDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Qt asks on every current-cell change and press; only a trigger the grid takes may put
    // the record into edit state (entering and leaving it would tell the links of a change).
    if (trigger == QAbstractItemView::AllEditTriggers || !(editTriggers() & trigger))
        return QTableView::edit(index, trigger, event);
    TDataSet* ds = DataSet();
    TField* f = model_->ColumnField(index.column());
    TRxColumn* col = Column(index.column());
    // A read-only field or column, a glyph field or a grid that cannot edit opens no editor.
    if (!ds || !f || !CanEditData() || f->ReadOnly() || (col && col->ReadOnly()) || FieldShowsGlyph(f)) return false;
    // Only the current row edits; a press on another row moves the record first.
    if (index.row() != CurrentModelRow()) return false;
    bool allow = true;
    if (OnShowEditor) OnShowEditor(this, f, allow);
    if (!allow) return false;
    // Typing puts the record into edit state, so the indicator shows it at once.
    bool entered = false;
    if (Browsing(ds)) {
        try {
            ds->Edit();
            entered = true;
        } catch (const std::exception& e) {
            ShowMessageBox(QString::fromUtf8(e.what()));
            return false;
        }
    }
    if (!QTableView::edit(index, trigger, event)) {
        // If Qt opened no editor, the Edit made just above is undone when nothing was changed.
        if (entered && !ds->Modified()) ds->Cancel();
        return false;
    }
    editorOpen_ = true;
    return true;
}

void TRxDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // After a refused commit (Enter, or the focus going) the editor stays open with its text.
    if (hint != QAbstractItemDelegate::RevertModelCache && (commitFailed_ || reportingCommit_) && editor == editor_) {
        // The flag is used up here, so the next close of this editor proceeds.
        commitFailed_ = false;
        return;
    }
    commitFailed_ = false;
    focusRefused_ = false;
    editorOpen_ = false;
    if (editor == editor_) editor_ = nullptr;
    QTableView::closeEditor(editor, hint);
    TDataSet* ds = DataSet();
    // Escape in the editor leaves an untouched record.
    if (hint == QAbstractItemDelegate::RevertModelCache && ds && Editing(ds) && !ds->Modified()) ds->Cancel();
    // Focus returns to the grid after every real close.
    setFocus();
}

bool TRxDBGrid::EditorMode() const { return editorOpen_; }

void TRxDBGrid::SetEditorMode(bool v) {
    // Opening goes through edit with the same checks as a key press.
    if (v && !editorOpen_ && currentIndex().isValid()) edit(currentIndex(), QAbstractItemView::EditKeyPressed, nullptr);
    else if (!v && editorOpen_) {
        // A refused commit leaves the editor open with its text.
        if (!CommitEditor()) return;
        if (QWidget* w = focusWidget(); w && w != this) closeEditor(w, QAbstractItemDelegate::NoHint);
    }
}

TField* TRxDBGrid::SelectedField() const { return model_->ColumnField(currentIndex().column()); }
int TRxDBGrid::SelectedIndex() const { return currentIndex().isValid() ? currentIndex().column() : -1; }

void TRxDBGrid::SetSelectedIndex(int column) {
    const int row = CurrentModelRow();
    if (row >= 0 && column >= 0 && column < model_->columnCount()) setCurrentIndex(model_->index(row, column));
}

// --- Options ------------------------------------------------------------------------------

TDBGridOptions TRxDBGrid::Options() const {
    // options_ never holds dgMultiSelect; it is reported from multiSelect_.
    TDBGridOptions o = options_ & ~static_cast<unsigned>(dgMultiSelect);
    if (multiSelect_) o |= dgMultiSelect;
    return o;
}

void TRxDBGrid::SetOptions(TDBGridOptions options) {
    // dgMultiSelect is the grid's own selection list, not a member of the view's options.
    SetMultiSelect(options & dgMultiSelect);
    options_ = options & ~static_cast<unsigned>(dgMultiSelect);
    ApplyOptions();
}

void TRxDBGrid::ApplyOptions() {
    titles_->setVisible(options_ & dgTitles);
    indicator_->setVisible(options_ & dgIndicator);
    // Either line option turns on the whole grid.
    setShowGrid((options_ & dgColLines) || (options_ & dgRowLines));
    titles_->setSectionResizeMode((options_ & dgColumnResize) ? QHeaderView::Interactive : QHeaderView::Fixed);
    // Editing opens on a double click, the edit key, or any key that types.
    setEditTriggers((options_ & dgEditing) ? (QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                              QAbstractItemView::AnyKeyPressed)
                                           : QAbstractItemView::NoEditTriggers);
}

void TRxDBGrid::SetMultiSelect(bool v) {
    multiSelect_ = v;
    // Turning multi-selection off clears any selection.
    if (!v) UnselectAll();
}

void TRxDBGrid::SetTitleButtons(bool v) {
    titleButtons_ = v;
    titles_->viewport()->update();
}

void TRxDBGrid::SetShowGlyphs(bool v) {
    showGlyphs_ = v;
    viewport()->update();
}

int TRxDBGrid::RowsHeight() const { return indicator_->defaultSectionSize(); }

void TRxDBGrid::SetRowsHeight(int v) {
    indicator_->setDefaultSectionSize(v);
    // The title row is 2 px taller than a data row.
    titles_->setFixedHeight(v + 2);
}

void TRxDBGrid::SetFixedColor(const QColor& c) {
    fixedColor_ = c;
    titles_->viewport()->update();
    indicator_->viewport()->update();
}

// --- Selection ----------------------------------------------------------------------------

void TRxDBGrid::SetRowSelected(std::int64_t viewRow, bool selected) {
    // Negative rows, meaning no record, are ignored.
    if (viewRow < 0) return;
    if (selected) selected_.insert(viewRow);
    else selected_.erase(viewRow);
    viewport()->update();
    indicator_->viewport()->update();
}

bool TRxDBGrid::IsRowSelected() const {
    TDataSet* ds = DataSet();
    return ds && RowSelected(ds->ActiveViewRow());
}

void TRxDBGrid::SelectAll() {
    TDataSet* ds = DataSet();
    if (!multiSelect_ || !ds || ds->IsEmpty()) return;
    // The wait cursor covers the loop over every view row.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (std::int64_t r = 0; r < ds->ViewRowCount(); ++r) selected_.insert(r);
    QApplication::restoreOverrideCursor();
    viewport()->update();
    indicator_->viewport()->update();
}

void TRxDBGrid::UnselectAll() {
    selected_.clear();
    EndKeyboardSelecting();
    viewport()->update();
    indicator_->viewport()->update();
}

void TRxDBGrid::SelectRange(std::int64_t n) {
    TDataSet* ds = DataSet();
    if (!multiSelect_ || !ds || ds->IsEmpty()) return;
    const std::int64_t current = ds->ActiveViewRow();
    if (current < 0) return;
    // For n ≥ 0 the range is current−n to current; for n < 0 it is current to current−n. From
    // current 10, n = 3 selects 7–10 and n = −2 selects 10–12, clamped to 0 through the last row.
    const std::int64_t from = n >= 0 ? current - n : current, to = n >= 0 ? current : current - n;
    const std::int64_t last = ds->ViewRowCount() - 1;
    for (std::int64_t r = std::max<std::int64_t>(0, from); r <= std::min(to, last); ++r) selected_.insert(r);
    viewport()->update();
    indicator_->viewport()->update();
}

void TRxDBGrid::DeleteSelectedRecords() {
    TDataSet* ds = DataSet();
    if (!ds) return;
    if (selected_.empty()) {
        ds->Delete();
        return;
    }
    // Rows go from the highest down, so a deletion that moves later rows up leaves those still
    // waiting where they were.
    const std::vector<std::int64_t> rows(selected_.rbegin(), selected_.rend());
    selected_.clear();
    // Controls are disabled during the loop and enabled again on both the normal and the throwing
    // path.
    ds->DisableControls();
    try {
        for (std::int64_t r : rows) {
            const TBookmark b = ds->RowBookmark(r);
            // A row without a bookmark is skipped.
            if (b.isEmpty()) continue;
            ds->GotoBookmark(b);
            ds->Delete();
        }
    } catch (...) {
        ds->EnableControls();
        throw;
    }
    ds->EnableControls();
}

void TRxDBGrid::MouseSelect(int modelRow, Qt::KeyboardModifiers modifiers, bool onIndicator) {
    TDataSet* ds = DataSet();
    if (!multiSelect_ || !ds) return;
    const std::int64_t row = ViewRowOf(modelRow);
    EndKeyboardSelecting();
    // Without Ctrl, a click starts a new selection.
    if (!(modifiers & Qt::ControlModifier)) selected_.clear();
    if (row >= 0) {
        // Shift selects from the anchor to the row, Ctrl or the indicator toggles the row, and a
        // plain click selects it only when clearSelection_ is set.
        if (modifiers & Qt::ShiftModifier) SelectRange(row - selectionAnchor_);
        else if ((modifiers & Qt::ControlModifier) || onIndicator) SetRowSelected(row, !RowSelected(row));
        else if (clearSelection_) SetRowSelected(row, true);
        // The anchor stays put under Shift, so repeated Shift-clicks extend from the same row.
        if (!(modifiers & Qt::ShiftModifier)) selectionAnchor_ = row;
    }
    viewport()->update();
    indicator_->viewport()->update();
}

void TRxDBGrid::IndicatorPressed(int modelRow, Qt::KeyboardModifiers modifiers) {
    // A refused commit keeps the editor open, and nothing moves.
    if (!CommitEditor()) return;
    Guarded([&] {
        if (modelRow != CurrentModelRow()) MoveToModelRow(modelRow);
        // Uses the row actually reached; if the move throws, Guarded skips the selection.
        MouseSelect(CurrentModelRow(), modifiers, true);
    });
}

void TRxDBGrid::KeyboardSelect(int distance) {
    TDataSet* ds = DataSet();
    if (!ds) return;
    const std::int64_t from = ds->ActiveViewRow();
    // The first Shift+arrow starts a run: the anchor is the current row, which becomes selected.
    if (!selecting_) {
        selecting_ = true;
        keyAnchor_ = from;
        SetRowSelected(from, true);
    }
    MoveBy(distance);
    const std::int64_t to = ds->ActiveViewRow();
    // Nothing changes when the dataset could not move, for example at its first or last record.
    if (to == from || to < 0) return;
    // Back towards the anchor unselects the row left; away from it selects the row reached.
    if (std::llabs(to - keyAnchor_) < std::llabs(from - keyAnchor_)) SetRowSelected(from, false);
    else SetRowSelected(to, true);
}

// --- Input --------------------------------------------------------------------------------

void TRxDBGrid::keyPressEvent(QKeyEvent* e) {
    bool handled = false;
    // OnKeyDown can take the key by setting handled; OnKeyPress only observes keys that produce
    // text.
    if (OnKeyDown) OnKeyDown(this, e, handled);
    if (handled) return;
    if (OnKeyPress && !e->text().isEmpty()) OnKeyPress(this, e);
    TDataSet* ds = DataSet();
    if (!ds) {
        QTableView::keyPressEvent(e);
        return;
    }
    const auto mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier, shift = mods & Qt::ShiftModifier;
    const int key = e->key();
    try {
        if (key == Qt::Key_Delete && ctrl) {
            e->accept();
            // Ctrl+Delete is consumed even when nothing can be deleted.
            if (readOnly_ || !ds->CanModify() || ds->IsEmpty()) return;
            bool yes = true;
            // Confirmation is asked only with dgConfirmDelete, and its wording depends on how many
            // rows are selected.
            if (options_ & dgConfirmDelete)
                yes = YesNoBox(SelectedCount() > 1 ? QStringLiteral("Delete all selected records?")
                                                   : QStringLiteral("Delete record?"));
            if (yes) DeleteSelectedRecords();
            SyncFromDataSet();
            return;
        }
        if ((key == Qt::Key_Up || key == Qt::Key_Down) && !ctrl) {
            e->accept();
            // The editor's text is committed first; a refusal keeps the current record.
            if (!CommitEditor()) return;
            const int d = key == Qt::Key_Down ? 1 : -1;
            // Shift+arrow extends the selection only with multi-selection on and the dataset in
            // browse state.
            if (shift && multiSelect_ && Browsing(ds)) {
                KeyboardSelect(d);
                return;
            }
            EndKeyboardSelecting();
            if (clearSelection_ && !selected_.empty()) UnselectAll();
            if (d > 0 && CanEditData()) {
                // Down on the last record appends; on an untouched new last record it does nothing.
                const bool atEnd = CurrentModelRow() == model_->rowCount() - 1;
                const bool untouchedInsert = ds->State() == TDataSetState::dsInsert && !ds->Modified();
                if (atEnd && untouchedInsert) return;
                if (atEnd) {
                    ds->Append();
                    SyncFromDataSet();
                    return;
                }
            }
            if (Editing(ds)) {
                const int insertRow = model_->InsertRow();
                const std::int64_t before = ds->ViewRowCount();
                ds->CheckBrowseMode();
                if (insertRow >= 0 && ds->ViewRowCount() == before) {
                    // The untouched insert was cancelled: go to the row above or below its place.
                    const std::int64_t target = d < 0 ? insertRow - 1 : insertRow;
                    const TBookmark b = ds->RowBookmark(target);
                    if (!b.isEmpty()) ds->GotoBookmark(b);
                    SyncFromDataSet();
                    return;
                }
            }
            MoveBy(d);
            return;
        }
        // With clearSelection_, these navigation and insert keys drop the selection.
        if ((ctrl && (key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_End || key == Qt::Key_Home ||
                      key == Qt::Key_Up || key == Qt::Key_Down)) ||
            key == Qt::Key_Escape || key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
            (key == Qt::Key_Insert && CanEditData())) {
            if (clearSelection_) UnselectAll();
        }
        // Only a plain Insert inserts.
        if (key == Qt::Key_Insert && CanEditData() && !ctrl && !shift) {
            e->accept();
            ds->Insert();
            SyncFromDataSet();
            return;
        }
        // Escape cancels a pending edit or insert.
        if (key == Qt::Key_Escape && Editing(ds)) {
            e->accept();
            ds->Cancel();
            SyncFromDataSet();
            return;
        }
        if (fixedCols_ > 0) {
            const int col = SelectedIndex();
            // With fixed columns, Home and Ctrl+Left go to the first column after them (fixedCols_
            // = 2 gives column 2); Ctrl+Home falls through to Qt.
            if (key == Qt::Key_Home || (ctrl && key == Qt::Key_Left)) {
                if (!ctrl || key == Qt::Key_Left) {
                    e->accept();
                    SetSelectedIndex(fixedCols_);
                    return;
                }
            }
            // Left stops at the first column after the fixed ones.
            if (key == Qt::Key_Left && !ctrl && col <= fixedCols_) {
                e->accept();
                return;
            }
        }
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            // Without dgTabs, Tab goes to QTableView.
            if (!(options_ & dgTabs)) {
                QTableView::keyPressEvent(e);
                return;
            }
            e->accept();
            const int col = SelectedIndex();
            const bool back = key == Qt::Key_Backtab;
            // Tab on the last column goes to the next record's first column after the fixed ones;
            // Backtab there goes to the previous record's last column.
            if ((back && col <= fixedCols_) || (!back && col >= model_->columnCount() - 1)) {
                if (!CommitEditor()) return;
                if (clearSelection_) UnselectAll();
                MoveBy(back ? -1 : 1);
                SetSelectedIndex(back ? model_->columnCount() - 1 : fixedCols_);
            } else {
                SetSelectedIndex(col + (back ? -1 : 1));
            }
            return;
        }
    } catch (const EAbort&) {
        SyncFromDataSet();
        return;
    } catch (const std::exception& ex) {
        ShowMessageBox(QString::fromUtf8(ex.what()));
        SyncFromDataSet();
        return;
    }
    // Keys not handled above get QTableView's default handling.
    QTableView::keyPressEvent(e);
}

void TRxDBGrid::keyReleaseEvent(QKeyEvent* e) {
    if (OnKeyUp) OnKeyUp(this, e);
    QTableView::keyReleaseEvent(e);
}

void TRxDBGrid::mousePressEvent(QMouseEvent* e) {
    // A press on another cell while the editor holds refused text stays there. The press
    // took the focus from the editor first, and that commit has already told the user why.
    if (editorOpen_ && indexAt(e->position().toPoint()) != currentIndex()) {
        // exchange reads and clears the flag, so only one press is skipped.
        const bool told = std::exchange(focusRefused_, false);
        if (told || !CommitEditor()) return;
    }
    setFocus();
    QTableView::mousePressEvent(e);
    if (OnMouseDown) OnMouseDown(this, e);
    const QModelIndex idx = indexAt(e->position().toPoint());
    // A press that did not reach its row (the record being edited could not be posted)
    // leaves the selection as it was: else Shift would select up to the record left behind.
    if (e->button() == Qt::LeftButton && idx.isValid() && DataSet() && CurrentModelRow() >= 0 &&
        idx.row() == CurrentModelRow())
        MouseSelect(CurrentModelRow(), e->modifiers(), false);
}

void TRxDBGrid::mouseReleaseEvent(QMouseEvent* e) {
    QTableView::mouseReleaseEvent(e);
    if (OnMouseUp) OnMouseUp(this, e);
}

void TRxDBGrid::mouseDoubleClickEvent(QMouseEvent* e) {
    QTableView::mouseDoubleClickEvent(e);
    if (OnDblClick) OnDblClick(this);
}

void TRxDBGrid::wheelEvent(QWheelEvent* e) {
    // The wheel never scrolls the view by pixels: each event with a vertical delta moves the
    // dataset one record, and down goes to the next record.
    e->accept();
    const int dy = e->angleDelta().y();
    if (dy == 0) return;
    bool handled = false;
    if (dy < 0 && OnMouseWheelDown) OnMouseWheelDown(this, handled);
    if (dy > 0 && OnMouseWheelUp) OnMouseWheelUp(this, handled);
    if (handled) return;
    Guarded([&] {
        if (CommitEditor()) MoveBy(dy < 0 ? 1 : -1);
    });
}

void TRxDBGrid::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    // Fires after every scroll of the contents, horizontal or vertical.
    if (OnTopLeftChanged) OnTopLeftChanged(this);
}


QRect TRxDBGrid::CurrentCellRect() const {
    const QRect r = visualRect(currentIndex());
    // An empty rectangle means the current cell is outside the visible area.
    return r.intersects(viewport()->rect()) ? r : QRect();
}
