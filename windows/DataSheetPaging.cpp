/*
 * Adds paging, sorting and filtering to a TDataSheet frame: it puts the filter box view, a page
 * bar and a read-only SQL pane into the frame's layout and hooks the grid's title clicks and title
 * painting. Sort and filter actions from the popup menus and title clicks go into fbMain, and the
 * reload is asked for through fbMain.OnChange or, for pages, OnChangeNotFirst. The page buttons
 * and boxes become a LIMIT tail on the same box through RefreshPage and BuildLimitClause, and page
 * counts come from a separate count query that uses the box's filter. A StatusLink on the frame's
 * data source keeps the record labels and SQL pane current and drops the grid's selection when
 * rows may have moved. LastPage and LastPerPage hold the last applied box texts, which Escape and
 * focus loss put back.
 */
#include "windows/DataSheetPaging.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/MySQLDataset.h"
#include "platform/UserPrompts.h"
#include "model/AdmHelpers.h"
#include "model/ProgramSettings.h"
#include "platform/CodePages.h"
#include "widgets/FilterBoxView.h"
#include "widgets/DBGrid.h"
#include "windows/DataSheet.h"

namespace {

// Title background colours: plain titles, columns with a filter, and columns with a default
// expression.
const QColor kTitleColour(205, 209, 225);
const QColor kFilterColour(148, 156, 176);
const QColor kFunctionColour(239, 243, 254);

// Gives 0 unless the dataset uses a fixed code page; the code page converters receive this value.
int CodePageOf(const TMySQLDatasetBase* ds) {
    return ds && ds->EncodingMode() == TTntStringFieldEncodingMode::emFixedCodePage ? ds->FixedCodePage() : 0;
}

// Sets the wait cursor for one scope; the destructor restores it even when an exception leaves the
// scope.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Record labels follow every state and data change of the frame's source.
class TDataSheetPaging::StatusLink : public TDataLink {
public:
    // owner_ does not own anything; the owner detaches this link in its destructor.
    explicit StatusLink(TDataSheetPaging* owner) : owner_(owner) {}

protected:
    // The grid's selection names rows by their place. It goes when the rows may have
    // moved or changed (another result, an insert, a changed record); moving the current
    // row and an edit that changes nothing keep it.
    void ActiveChanged() override {
        // A new or closed result invalidates the selected rows.
        owner_->sheet_->grdData->UnselectAll();
        changed_ = false;
        owner_->UpdateStatus();
    }
    void EditingChanged() override {
        TDataSet* ds = DataSet();
        if (Editing()) {
            // The row count at edit start lets the end of the edit tell whether rows were added or
            // removed.
            rowsAtEdit_ = ds ? ds->ViewRowCount() : 0;
            changed_ = false;
            if (ds && ds->State() == TDataSetState::dsInsert) owner_->sheet_->grdData->UnselectAll();
        } else {
            // Example: an edit that began with 50 rows and ends with 49 clears the selection, even
            // if no field changed.
            if (changed_ || (ds && ds->ViewRowCount() != rowsAtEdit_)) owner_->sheet_->grdData->UnselectAll();
            changed_ = false;
        }
        owner_->UpdateStatus();
    }
    void DataSetChanged() override { owner_->UpdateStatus(); }
    void RecordChanged(TField* field) override {
        // Only a change to a named field during an edit counts; a call with no field does not.
        if (field && Editing()) changed_ = true;
        owner_->UpdateStatus();
    }

private:
    TDataSheetPaging* owner_;
    bool changed_ = false;
    std::int64_t rowsAtEdit_ = 0;
};

TDataSheetPaging::TDataSheetPaging(TDataSheet* sheet) : QObject(sheet), sheet_(sheet) {
    // Each of these categories gets "equals" and "not equal to" templates.
    for (const char* category : {"Memo", "Text", "Time", "Date"}) {
        fbMain.AddTemplate(QString::fromLatin1(category), QStringLiteral("equals"), ":Field = :Value");
        fbMain.AddTemplate(QString::fromLatin1(category), QStringLiteral("not equal to"), ":Field <> :Value");
    }
    fbMain.Enabled = false;

    fbView = new TFilterBoxView(&fbMain, sheet);
    fbView->setObjectName(QStringLiteral("fbMain"));
    fbView->hide();

    // Page buttons, page label and box, the limit settings.
    auto* bar = new QWidget(sheet);
    bar->setObjectName(QStringLiteral("Panel2"));
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(2, 0, 2, 0);
    h->setSpacing(3);
    Panel4 = new QWidget(bar);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    auto* h4 = new QHBoxLayout(Panel4);
    h4->setContentsMargins(0, 0, 0, 0);
    h4->setSpacing(1);
    auto button = [&](QToolButton*& b, const char* name, const char* text, const char* hint) {
        b = new QToolButton(Panel4);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(QString::fromLatin1(text));
        b->setToolTip(QString::fromLatin1(hint));
        h4->addWidget(b);
    };
    button(btnFirst, "btnFirst", "|<", "First page");
    button(btnPrev, "btnPrev", "<", "Previous page");
    button(btnNext, "btnNext", ">", "Next page");
    button(btnLast, "btnLast", ">|", "Last page");
    button(btnSetting, "btnSetting", "...", "Limit record setting");
    h->addWidget(Panel4);

    panPages = new QWidget(bar);
    panPages->setObjectName(QStringLiteral("panPages"));
    auto* hp = new QHBoxLayout(panPages);
    hp->setContentsMargins(0, 0, 0, 0);
    hp->setSpacing(2);
    LabelRecords = new QLabel(panPages);
    LabelRecords->setObjectName(QStringLiteral("LabelRecords"));
    // The page box starts at "1" and accepts at most 8 characters.
    edtLimit1 = new QLineEdit(QStringLiteral("1"), panPages);
    edtLimit1->setObjectName(QStringLiteral("edtLimit1"));
    edtLimit1->setMaxLength(8);
    edtLimit1->setToolTip(QStringLiteral("Type here to jump pages"));
    hp->addWidget(LabelRecords);
    hp->addWidget(edtLimit1);
    h->addWidget(panPages);

    panLimit = new QWidget(bar);
    panLimit->setObjectName(QStringLiteral("panLimit"));
    auto* hl = new QHBoxLayout(panLimit);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(3);
    chkLimit = new QCheckBox(QStringLiteral("Limit Records"), panLimit);
    chkLimit->setObjectName(QStringLiteral("chkLimit"));
    chkLimit->setChecked(true);
    // The rows-per-page box starts from NoOfRows.
    edtLimit2 = new QLineEdit(QString::fromStdString(NoOfRows), panLimit);
    edtLimit2->setObjectName(QStringLiteral("edtLimit2"));
    edtLimit2->setMaxLength(8);
    hl->addWidget(chkLimit);
    hl->addWidget(edtLimit2);
    hl->addWidget(new QLabel(QStringLiteral("records per page"), panLimit));
    // The limit settings stay hidden until the "..." button toggles them.
    panLimit->hide();
    h->addWidget(panLimit);
    h->addStretch(1);
    LabelSQLRecords = new QLabel(bar);
    LabelSQLRecords->setObjectName(QStringLiteral("LabelSQLRecords"));
    h->addWidget(LabelSQLRecords);

    mmoSQL = new QPlainTextEdit(sheet);
    mmoSQL->setObjectName(QStringLiteral("mmoSQL"));
    mmoSQL->setReadOnly(true);
    mmoSQL->setMaximumHeight(48);

    if (auto* layout = qobject_cast<QVBoxLayout*>(sheet->layout())) {
        layout->insertWidget(0, fbView);
        layout->addWidget(bar);
        layout->addWidget(mmoSQL);
    }
    // Seeds the texts that Escape and focus loss put back.
    LastPage = edtLimit1->text();
    LastPerPage = edtLimit2->text();
    LayoutBoxes();

    connect(btnFirst, &QToolButton::clicked, this, [this] { btnFirstClick(); });
    connect(btnPrev, &QToolButton::clicked, this, [this] { btnPrevClick(); });
    connect(btnNext, &QToolButton::clicked, this, [this] { btnNextClick(); });
    connect(btnLast, &QToolButton::clicked, this, [this] { btnLastClick(); });
    connect(btnSetting, &QToolButton::clicked, this, [this] { btnSettingClick(); });
    connect(chkLimit, &QCheckBox::clicked, this, [this] { chkLimitClick(); });
    connect(edtLimit1, &QLineEdit::textChanged, this, [this] { LayoutBoxes(); });
    connect(edtLimit2, &QLineEdit::textChanged, this, [this] { LayoutBoxes(); });
    // The boxes get key and focus handling; presses on the SQL pane, page panel, bar and grid hide
    // the limit settings.
    for (QObject* o : {static_cast<QObject*>(edtLimit1), static_cast<QObject*>(edtLimit2),
                       static_cast<QObject*>(mmoSQL->viewport()), static_cast<QObject*>(panPages),
                       static_cast<QObject*>(bar), static_cast<QObject*>(sheet->grdData->viewport())})
        o->installEventFilter(this);

    // Popup entries.
    SortMenu = new QMenu(QStringLiteral("Sort"), sheet);
    sortActions_[0] = SortMenu->addAction(QStringLiteral("Sort &Ascending"), this, [this] { JfSortAscendingClick(); });
    sortActions_[1] = SortMenu->addAction(QStringLiteral("Sort &Descending"), this, [this] { JfSortDescendingClick(); });
    sortActions_[2] = SortMenu->addAction(QStringLiteral("Remove Sort"), this, [this] { JfRemoveSortClick(); });
    sortActions_[3] = SortMenu->addAction(QStringLiteral("Remove All Sort"), this, [this] { JfRemoveAllSortClick(); });
    FilterMenu = new QMenu(QStringLiteral("Filter"), sheet);
    // Quick filter kinds 1 to 4 select rows of the name table in AddQuickFilter.
    filterActions_[0] = FilterMenu->addAction(QStringLiteral("Field = Value"), this, [this] { AddQuickFilter(1); });
    filterActions_[1] = FilterMenu->addAction(QStringLiteral("Field <> Value"), this, [this] { AddQuickFilter(2); });
    filterActions_[2] = FilterMenu->addAction(QStringLiteral("Field > Value"), this, [this] { AddQuickFilter(3); });
    filterActions_[3] = FilterMenu->addAction(QStringLiteral("Field < Value"), this, [this] { AddQuickFilter(4); });
    filterActions_[4] = FilterMenu->addAction(QStringLiteral("Custom Filter..."), this, [this] { JfFilterbyCustomClick(); });
    filterActions_[5] = FilterMenu->addAction(QStringLiteral("Filter &Wizard"), this, [this] { JfFilterWizardClick(); });
    filterActions_[6] = FilterMenu->addAction(QStringLiteral("Remove Filter"), this, [this] { JfRemoveFilterClick(); });
    filterActions_[7] = FilterMenu->addAction(QStringLiteral("Remove All Filters"), this, [this] { JfRemoveAllFilterClick(); });
    JfRemoveAll = new QAction(QStringLiteral("Remove All Sort, Filters and Function"), this);
    connect(JfRemoveAll, &QAction::triggered, this, [this] { JfRemoveAllClick(); });
    if (sheet->JfPopupMenu) AddMenuEntries(sheet->JfPopupMenu);

    TRxDBGrid* grid = sheet->grdData;
    grid->OnTitleClick = [this](TRxColumn* c) {
        if (c) TitleClick(c->Field());
    };
    // GetBtnParams reports -1, 0 or 1, which maps to a down marker, no marker or an up marker.
    grid->OnGetBtnParams = [this](TRxDBGrid*, TField* f, QFont&, QColor& background, TSortMarker& marker, bool) {
        int m = 0;
        GetBtnParams(f, background, m);
        marker = m == 0 ? TSortMarker::smNone : m < 0 ? TSortMarker::smDown : TSortMarker::smUp;
    };
    link_ = std::make_unique<StatusLink>(this);
    // The link is attached last because its callbacks use the labels, boxes and grid built above.
    link_->SetDataSource(&sheet->DataSource());
}

TDataSheetPaging::~TDataSheetPaging() {
    // Detaching first stops status callbacks into an object that is being destroyed.
    link_->SetDataSource(nullptr);
    fbMain.OnChange = nullptr;
    delete fbView;  // it refers to fbMain
    // The grid's callbacks capture this object and are cleared before it goes.
    sheet_->grdData->OnTitleClick = nullptr;
    sheet_->grdData->OnGetBtnParams = nullptr;
}

void TDataSheetPaging::AddMenuEntries(QMenu* popup) {
    // "Sort" and "Filter" before the frame's "Function", the removal of all three after it.
    QAction* function = sheet_->JfFunction ? sheet_->JfFunction->menuAction() : nullptr;
    // The list is read before inserting, so actions[at + 1] is the entry that followed Function:
    // with Function at 3 the removal entry goes before old entry 4, and when Function is last it
    // is appended.
    const QList<QAction*> actions = popup->actions();
    const qsizetype at = function ? actions.indexOf(function) : -1;
    if (at < 0) {
        popup->addMenu(SortMenu);
        popup->addMenu(FilterMenu);
        popup->addAction(JfRemoveAll);
        return;
    }
    popup->insertMenu(function, SortMenu);
    popup->insertMenu(function, FilterMenu);
    if (at + 1 < actions.size()) popup->insertAction(actions[at + 1], JfRemoveAll);
    else popup->addAction(JfRemoveAll);
}

TMySQLDatasetBase* TDataSheetPaging::Dataset() const {
    TDataSet* ds = sheet_->DataSource().DataSet();
    // Null when there is no dataset, it is not active, or it is not a TMySQLDatasetBase.
    return ds && ds->Active() ? dynamic_cast<TMySQLDatasetBase*>(ds) : nullptr;
}

TField* TDataSheetPaging::SelectedField() const { return sheet_->grdData->SelectedField(); }

bool TDataSheetPaging::ParsePositive(const QString& text, std::int64_t& value) {
    // At most 18 digits, so the loop cannot overflow: 999,999,999,999,999,999 is below the int64
    // maximum. Signs, spaces, letters and zero are rejected, and value is left untouched on
    // failure.
    if (text.isEmpty() || text.size() > 18) return false;
    std::int64_t v = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        v = v * 10 + (c.unicode() - '0');
    }
    if (v < 1) return false;
    value = v;
    return true;
}

// --- Limit clause and pages ----------------------------------------------------------------

void TDataSheetPaging::RepairBoxes() {
    std::int64_t n = 0;
    // Bad boxes are reset: the page to "1", NoOfRows to "1000", and the per-page box to NoOfRows.
    if (!ParsePositive(edtLimit1->text().trimmed(), n)) edtLimit1->setText(QStringLiteral("1"));
    if (!ParsePositive(QString::fromStdString(NoOfRows).trimmed(), n)) NoOfRows = "1000";
    if (!ParsePositive(edtLimit2->text().trimmed(), n)) edtLimit2->setText(QString::fromStdString(NoOfRows).trimmed());
}

void TDataSheetPaging::BuildLimitClause(bool useLimit) {
    try {
        // While loading the page box is disabled, and without "Limit Records" the
        // rows-per-page box is: their texts are then not taken.
        auto usable = [this](QWidget* w) { return !w->isHidden() && w->isEnabledTo(sheet_); };
        // When either box is hidden or disabled, PageText and PerPageText keep their previous
        // values.
        if (usable(edtLimit1) && usable(edtLimit2)) {
            RepairBoxes();
            PageText = edtLimit1->text().trimmed().toStdString();
            PerPageText = edtLimit2->text().trimmed().toStdString();
        }
        std::int64_t page = 0, perPage = 0;
        // With no limit, or unparsable texts, the tail is empty and the whole result is loaded.
        if (!useLimit || !ParsePositive(QString::fromStdString(PageText), page) ||
            !ParsePositive(QString::fromStdString(PerPageText), perPage)) {
            fbMain.SetSQLOBTail(std::string());
            return;
        }
        // The offset is (page - 1) × perPage: page 3 at 1000 rows gives "LIMIT 2000,1000".
        fbMain.SetSQLOBTail("LIMIT " + std::to_string((page - 1) * perPage) + "," + std::to_string(perPage));
    } catch (...) {
        fbMain.SetSQLOBTail(std::string());
    }
}

void TDataSheetPaging::RefreshPage(bool useLimit) {
    // The texts are recorded before the reload, so Escape and focus loss put back this page.
    LastPage = edtLimit1->text();
    LastPerPage = edtLimit2->text();
    BusyCursor busy;
    try {
        if (fbMain.OnChange) {
            // With "Limit Records" unticked no limit is built, whatever useLimit says.
            BuildLimitClause(chkLimit->isChecked() ? useLimit : false);
            // Nothing happens unless fbMain.OnChange is set; the reload itself runs through
            // OnChangeNotFirst, and exceptions are swallowed.
            if (OnChangeNotFirst) OnChangeNotFirst();
        }
    } catch (...) {
    }
}

std::int64_t TDataSheetPaging::CountRecords() {
    TMySQLDatasetBase* grid = Dataset();
    // The button handlers catch this exception.
    if (!grid) throw EDatabaseError("The table is not open");
    // A result that is not one table (the query window's) has nothing to count.
    if (grid->TableName().empty()) return 0;
    TMySQLDataset count;
    count.SetAllFieldValues(false);
    count.SetServer(grid->Server());
    count.SetDatabaseName(grid->DatabaseName());
    // The count query shares the grid's server connection and database.
    count.SetShareConnection(true);
    count.SetMacrosEnabled(false);
    std::string sql = "select count(1) from " + ServerQuoteName(grid->Server(), grid->TableName());
    const std::string condition = fbMain.GetFilterStr();
    // A WHERE clause is added only when the box's filter has text other than whitespace.
    if (condition.find_first_not_of(" \t\r\n") != std::string::npos) sql += " where " + condition;
    count.SetSQL(sql);
    count.Open();
    // The single count column is read as text and converted.
    const std::int64_t n = std::stoll(count.Fields()[0]->AsString());
    count.Close();
    return n;
}

std::int64_t TDataSheetPaging::PageCount() {
    RepairBoxes();
    std::int64_t perPage = 1;
    // perPage stays 1 if the box still fails to parse after RepairBoxes.
    ParsePositive(edtLimit2->text().trimmed(), perPage);
    const std::int64_t rows = CountRecords();
    // Rounds up: 2501 rows at 1000 per page is 2 remainder 501, so 3 pages; 0 rows give 0 pages.
    return rows / perPage + (rows % perPage ? 1 : 0);
}

void TDataSheetPaging::btnFirstClick() {
    // Every page button also closes the limit settings.
    panLimit->hide();
    edtLimit1->setText(QStringLiteral("1"));
    RefreshPage(true);
}

void TDataSheetPaging::btnLastClick() {
    panLimit->hide();
    try {
        // A failed count is swallowed and the page box keeps its text.
        edtLimit1->setText(QString::number(PageCount()));
        RefreshPage(true);
    } catch (...) {
    }
}

void TDataSheetPaging::btnNextClick() {
    panLimit->hide();
    try {
        std::int64_t page = 0;
        if (!ParsePositive(edtLimit1->text().trimmed(), page)) return;
        // On the last page the number stays but the page is still reloaded.
        if (page < PageCount()) edtLimit1->setText(QString::number(page + 1));
        RefreshPage(true);
    } catch (...) {
    }
}

void TDataSheetPaging::btnPrevClick() {
    panLimit->hide();
    std::int64_t page = 0;
    // On page 1, or with an unparsable page, nothing happens.
    if (!ParsePositive(edtLimit1->text().trimmed(), page) || page < 2) return;
    edtLimit1->setText(QString::number(page - 1));
    RefreshPage(true);
}

void TDataSheetPaging::btnSettingClick() {
    // Toggles the limit settings.
    panLimit->setVisible(panLimit->isHidden());
    UpdateStatus();
}

// With the limit off, the page box and page buttons are hidden and the per-page box is disabled,
// which makes BuildLimitClause keep its old texts.
void TDataSheetPaging::ApplyLimitTick() {
    const bool on = chkLimit->isChecked();
    edtLimit1->setVisible(on);
    edtLimit2->setEnabled(on);
    for (QToolButton* b : {btnFirst, btnPrev, btnNext, btnLast}) b->setVisible(on);
}

void TDataSheetPaging::chkLimitClick() {
    ApplyLimitTick();
    UpdateStatus();
    RefreshPage(true);
}

void TDataSheetPaging::Limit1KeyDown(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        bool ok = false;
        try {
            std::int64_t page = 0;
            // The page must parse and be no more than PageCount; a failed count rejects it, and a
            // result with no table name has 0 pages.
            ok = ParsePositive(edtLimit1->text().trimmed(), page) && page <= PageCount();
        } catch (...) {
            ok = false;
        }
        if (ok) {
            RefreshPage(true);
        } else {
            ShowMessageBox(QStringLiteral("You can't go to the specified page.\n\rYou may be at the end of a recordset"));
            // A rejected page puts back the last applied one.
            edtLimit1->setText(LastPage);
        }
        edtLimit1->selectAll();
    } else if (key == Qt::Key_Escape) {
        edtLimit1->setText(LastPage);
        edtLimit1->selectAll();
    }
}

void TDataSheetPaging::Limit2KeyDown(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        std::int64_t n = 0, last = 0;
        // Example: LastPerPage "1000" and typed "500" reloads from page 1; retyping "1000" keeps
        // the page; unparsable text reverts to "1000".
        if (!ParsePositive(edtLimit2->text().trimmed(), n)) edtLimit2->setText(LastPerPage);
        ParsePositive(edtLimit2->text().trimmed(), n);
        if (!ParsePositive(LastPerPage.trimmed(), last) || n != last) edtLimit1->setText(QStringLiteral("1"));
        RefreshPage(true);
        edtLimit2->selectAll();
    } else if (key == Qt::Key_Escape) {
        edtLimit2->setText(LastPerPage);
        edtLimit2->selectAll();
    }
}

void TDataSheetPaging::LayoutBoxes() {
    // Each box is as wide as its text (at least three digits for the page, four for the
    // rows per page) in the box's own font, with its frame and margins: fixed pixel widths
    // cut "1000" to "000" in larger fonts.
    auto fit = [](QLineEdit* box, int minDigits) {
        // Each box is sized for at least its minimum number of digits.
        const int digits = std::max(int(box->text().size()), minDigits);
        const int frame = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
        // Example: "1000" in the per-page box is sized to the width of "0000", plus the frame on
        // both sides, plus 8.
        box->setFixedWidth(box->fontMetrics().horizontalAdvance(QString(digits, QLatin1Char('0'))) + 2 * frame + 8);
    };
    fit(edtLimit1, 3);
    fit(edtLimit2, 4);
}

bool TDataSheetPaging::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (watched == edtLimit1 || watched == edtLimit2) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Only Return, Enter and Escape are consumed (true), so the line edit never sees them.
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                if (watched == edtLimit1) Limit1KeyDown(key);
                else Limit2KeyDown(key);
                return true;
            }
        }
        break;
    case QEvent::FocusIn:
        // Focus clears the page box's shaded background.
        if (watched == edtLimit1) edtLimit1->setStyleSheet(QString());
        break;
    case QEvent::FocusOut:
        // A page that was typed but not confirmed with Enter is dropped.
        if (watched == edtLimit1) {
            edtLimit1->setText(LastPage);
            // Leaving the page box shades it with the same colour as kTitleColour.
            edtLimit1->setStyleSheet(QStringLiteral("background-color: rgb(205, 209, 225)"));
        } else if (watched == edtLimit2) {
            edtLimit2->setText(LastPerPage);
        }
        break;
    case QEvent::MouseButtonPress:
        // Presses outside the two boxes hide the limit settings; the per-page box lies inside
        // them.
        if (watched != edtLimit1 && watched != edtLimit2) panLimit->hide();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// --- Record labels -------------------------------------------------------------------------

void TDataSheetPaging::UpdateStatus() {
    TDataSet* ds = sheet_->DataSource().DataSet();
    if (!ds) return;
    // In insert mode both labels read "New Record" and the page box is hidden.
    if (ds->State() == TDataSetState::dsInsert) {
        LabelRecords->setText(QStringLiteral("New Record"));
        LabelSQLRecords->setText(QStringLiteral("New Record"));
        edtLimit1->hide();
        return;
    }
    // The label shows RecNo() + 1; an inactive dataset shows "Record 0 of 0".
    const QString position = QString::number(ds->Active() ? ds->RecNo() + 1 : 0);
    const QString count = QString::number(ds->Active() ? ds->RecordCount() : 0);
    const QString text = QStringLiteral("Record ") + position + QStringLiteral(" of ") + count;
    // With the limit on, the label ends in " in Page " and the page box follows it.
    if (chkLimit->isChecked()) {
        LabelRecords->setText(text + QStringLiteral(" in Page "));
        edtLimit1->show();
    } else {
        LabelRecords->setText(text);
        edtLimit1->hide();
    }
    LabelSQLRecords->setText(text);
    if (auto* my = dynamic_cast<TMySQLDatasetBase*>(ds)) {
        // The last statement is decoded from a fixed code page when one is set, otherwise as
        // UTF-8.
        const int cp = my->FixedCodePage();
        mmoSQL->setPlainText(cp != 0 ? CodePageToUnicode(cp, my->LastStatement())
                                     : QString::fromUtf8(my->LastStatement().c_str()));
    }
}

// --- Filters -------------------------------------------------------------------------------

void TDataSheetPaging::AddQuickFilter(int kind) {
    TField* f = SelectedField();
    TMySQLDatasetBase* ds = Dataset();
    // Kinds outside 1 to 4 would index past the name table.
    if (!f || !ds || !AllowFilter || kind < 1 || kind > 4) return;
    const TFieldInfo* info = ds->FieldInfoOf(*f);
    TFilterItem item;
    // The server's field name is used when field info exists; otherwise the display name is
    // converted to the dataset's code page.
    item.DataField = info ? info->Name : UnicodeToCodePage(CodePageOf(ds), f->FieldName());
    // The raw value as the server sent it (dates with their fractions, numbers with every
    // digit); the box escapes it once on the live connection.
    const std::optional<std::string> value = info ? ds->GetFieldText(*f) : std::optional<std::string>(f->AsString());
    // A missing value or a null field selects the second column: "is empty" or "is not empty";
    // "more than" and "less than" are the same either way.
    const bool isNull = !value.has_value() || f->IsNull();
    if (value) item.Value = *value;
    static const char* const kNames[4][2] = {
        {"equals", "is empty"}, {"not equal to", "is not empty"}, {"more than", "more than"}, {"less than", "less than"}};
    item.Template = QString::fromLatin1(kNames[kind - 1][isNull ? 1 : 0]);
    // One update block keeps the addition to a single change of the box.
    fbMain.BeginUpdate();
    fbMain.AddFilterItem(item);
    fbMain.EndUpdate();
}

void TDataSheetPaging::JfFilterbyCustomClick() {
    TMySQLDatasetBase* ds = Dataset();
    if (!SelectedField() || !ds || !AllowFilter || !fbMain.OnChange) return;
    const int cp = CodePageOf(ds);
    // The dialog shows the current custom filter decoded from the code page.
    QString text = CodePageToUnicode(cp, fbMain.AdditionalFilter());
    if (InputTextBox(QStringLiteral("Filter Expression"),
                     QStringLiteral("Enter Expression, examples MyField LIKE \"abc%\"; MyField IS NULL; =\"\""),
                     text) != TsDialogs::mrOK)
        return;
    fbMain.SetAdditionalFilter(UnicodeToCodePage(cp, text));
    // The reload runs on the window's worker: its failure comes back through ReloadFinished.
    customFilterReload_ = true;
    try {
        fbMain.OnChange();
    } catch (const std::exception& e) {
        customFilterReload_ = false;
        ShowServerMessage(e.what(), ds->FixedCodePage());
        fbMain.SetAdditionalFilter(std::string());
        fbMain.OnChange();
        return;
    }
    // If no reload is still running, it already finished here, so the flag is dropped; otherwise
    // ReloadFinished handles it.
    if (!(IsReloading && IsReloading())) customFilterReload_ = false;
}

void TDataSheetPaging::ReloadFinished(bool failed) {
    // Only reloads started by a custom filter are handled; a failed one loses its filter and
    // reloads.
    if (!customFilterReload_) return;
    customFilterReload_ = false;
    if (!failed) return;
    fbMain.SetAdditionalFilter(std::string());
    if (fbMain.OnChange) fbMain.OnChange();
}

void TDataSheetPaging::JfRemoveFilterClick() {
    TField* f = SelectedField();
    TMySQLDatasetBase* ds = Dataset();
    if (!f || !ds) return;
    const TFieldInfo* info = ds->FieldInfoOf(*f);
    const std::string name = info ? info->Name : UnicodeToCodePage(CodePageOf(ds), f->FieldName());
    fbMain.BeginUpdate();
    // Going backwards keeps the indices not yet visited valid while items are removed; every item
    // on the field goes.
    for (int i = int(fbMain.FilterItems().size()) - 1; i >= 0; --i)
        if (fbMain.FilterItems()[size_t(i)].DataField == name) fbMain.RemoveFilterItem(i);
    fbMain.EndUpdate();
}

// Clears in one update block; a lone custom filter raises no change of the box, so the
// reload is asked for here.
static void ClearAll(TFilterBox& box, bool filters, bool order) {
    // Worked out before clearing: a box holding only a custom filter (and, when sorting is cleared
    // too, no sort items) needs the explicit OnChange below.
    const bool loneCustom = !box.AdditionalFilter().empty() && box.FilterItems().empty() &&
                            (!order || box.OrderByItems().empty());
    box.BeginUpdate();
    if (filters) {
        box.ClearFilterItems();
        box.SetAdditionalFilter(std::string());
    }
    if (order) box.ClearOrderByItems();
    box.EndUpdate();
    if (filters && loneCustom && box.OnChange) box.OnChange();
}

void TDataSheetPaging::JfRemoveAllFilterClick() { ClearAll(fbMain, true, false); }
void TDataSheetPaging::JfRemoveAllSortClick() { ClearAll(fbMain, false, true); }
void TDataSheetPaging::JfRemoveAllClick() { ClearAll(fbMain, true, true); }

// Toggles the filter box view.
void TDataSheetPaging::JfFilterWizardClick() { fbView->setVisible(fbView->isHidden()); }

// --- Sorting -------------------------------------------------------------------------------

bool TDataSheetPaging::SortableField(TField* f) const {
    TDataSet* ds = sheet_->DataSource().DataSet();
    // Sorting needs browse state, a visible frame, and a data or internal-calc field.
    return f && ds && ds->State() == TDataSetState::dsBrowse && sheet_->isVisible() &&
           (f->FieldKind() == TFieldKind::fkData || f->FieldKind() == TFieldKind::fkInternalCalc);
}

void TDataSheetPaging::SetSortField(TField* field, const QString& direction, bool remove) {
    if (!SortableField(field)) return;
    TMySQLDatasetBase* ds = Dataset();
    const TFieldInfo* info = ds ? ds->FieldInfoOf(*field) : nullptr;
    const std::string name = info ? info->Name : UnicodeToCodePage(CodePageOf(ds), field->FieldName());
    // A negative index means the field is not sorted yet.
    const int index = fbMain.FindOrderByItem(name);
    if (remove) {
        fbMain.RemoveOrderByItem(index);
    } else if (index >= 0 && !direction.isEmpty()) {
        fbMain.SetOrderByDescending(index, direction == QLatin1String("DESC"));
    } else if (index >= 0) {
        // A title click cycles the sort: not sorted → ascending → descending → removed.
        if (fbMain.OrderByItems()[size_t(index)].Descending) fbMain.RemoveOrderByItem(index);
        else fbMain.SetOrderByDescending(index, true);
    } else if (index < 0) {
        fbMain.BeginUpdate();
        // New items are ascending unless the direction is "DESC".
        fbMain.AddOrderByItem({name, field->FieldName(), direction == QLatin1String("DESC")});
        fbMain.EndUpdate();
    }
}

void TDataSheetPaging::JfSortAscendingClick() {
    if (AllowSort) SetSortField(SelectedField(), QStringLiteral("ASC"), false);
}

void TDataSheetPaging::JfSortDescendingClick() {
    if (AllowSort) SetSortField(SelectedField(), QStringLiteral("DESC"), false);
}

void TDataSheetPaging::JfRemoveSortClick() {
    if (AllowSort) SetSortField(SelectedField(), QString(), true);
}

void TDataSheetPaging::TitleClick(TField* field) {
    if (AllowSort && field) SetSortField(field, QString(), false);
}

void TDataSheetPaging::GetBtnParams(TField* field, QColor& background, int& marker) {
    background = kTitleColour;
    marker = 0;
    if (!field) return;
    TMySQLDatasetBase* ds = Dataset();
    const TFieldInfo* info = ds ? ds->FieldInfoOf(*field) : nullptr;
    const std::string name = info ? info->Name : UnicodeToCodePage(CodePageOf(ds), field->FieldName());
    const int index = fbMain.FindOrderByItem(name);
    // Descending gives -1, ascending 1, and an unsorted field 0.
    if (index >= 0) marker = fbMain.OrderByItems()[size_t(index)].Descending ? -1 : 1;
    if (fbMain.HasFilterOn(name)) background = kFilterColour;
    // A default expression's colour takes precedence over the filter colour.
    if (!field->DefaultExpression().isEmpty()) background = kFunctionColour;
}

void TDataSheetPaging::SetEntriesEnabled(bool enabled) {
    SortMenu->setEnabled(enabled);
    FilterMenu->setEnabled(enabled);
    JfRemoveAll->setEnabled(enabled);
    // Each frame action is checked for null before it is enabled or disabled.
    for (QAction* a : {sheet_->JfEmptyField, sheet_->JfNullField, sheet_->JfPaste})
        if (a) a->setEnabled(enabled);
    if (sheet_->JfFunction) sheet_->JfFunction->setEnabled(enabled);
}
