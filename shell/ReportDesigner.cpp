/*
 * Provides a modal report-template editor with Design, Data and Preview tabs over the Report
 * member. The Design tab shows a tree of the page, bands and items; each node stores its band
 * index in UserRole and its item index in UserRole+1. ShowProperties, SelectNode, AddItem and
 * DeleteSelected decode those indexes, and each structural change rebuilds the tree with FillTree
 * and then reselects a node. Editors write straight into Report through captured references, and
 * Changed marks the template modified unless filling_ is set while controls are being loaded from
 * data. File commands go through the optional hooks ChooseFile, OnCustomOpenDoc and
 * OnCustomSaveDoc, falling back to a file dialog and a plain load or save; closing asks
 * OnCloseQuery, and done then calls OnClose.
 */
#include "shell/ReportDesigner.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/UserPrompts.h"
#include "report/ReportEngine.h"
#include "report/ReportMySQLData.h"
#include "shell/ReportPageView.h"

namespace {

// The page node's band index. At -2 it cannot clash with a real band index or with the -1 used for
// "no item".
constexpr int kPageNode = -2;
// The operator choices offered in each criterion row. A saved operator missing from this list
// cannot be selected in the non-editable combo.
const QStringList kOperators{QStringLiteral("="),  QStringLiteral("<>"), QStringLiteral("<"),    QStringLiteral("<="),
                             QStringLiteral(">"),  QStringLiteral(">="), QStringLiteral("like"), QStringLiteral("not like")};

// Example: a label named "lblTitle" with caption "Sales" reads as its kind name followed by "
// lblTitle: Sales". Kinds other than labels and data items add no detail.
QString ItemText(const TReportItem& it) {
    QString detail;
    switch (it.Kind) {
    case TReportItemKind::Label: detail = it.Caption; break;
    case TReportItemKind::DBText:
    case TReportItemKind::DBCalc: detail = it.DataField; break;
    default: break;
    }
    QString text = ReportItemKindName(it.Kind);
    if (!it.Name.isEmpty()) text += QLatin1Char(' ') + it.Name;
    if (!detail.isEmpty()) text += QStringLiteral(": ") + detail;
    return text;
}

}  // namespace

// The constructor ends with NewTemplate, so a new designer holds the default template and starts
// unmodified. Hooks assigned after construction still work, because OnCreate waits for the first
// show.
TReportDesigner::TReportDesigner(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("ppDesigner"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setGeometry(100, 50, 600, 400);
    auto* root = new QVBoxLayout(this);
    MenuBar = new QMenuBar(this);
    root->setMenuBar(MenuBar);
    QMenu* file = MenuBar->addMenu(QStringLiteral("&File"));
    actNew = file->addAction(QStringLiteral("&New"), this, [this] { FileNew(); });
    actOpen = file->addAction(QStringLiteral("&Open..."), this, [this] { FileOpen(); });
    actSave = file->addAction(QStringLiteral("&Save"), this, [this] { FileSave(); });
    actSaveAs = file->addAction(QStringLiteral("Save &As..."), this, [this] { FileSaveAs(); });
    file->addSeparator();
    // Close goes through closeEvent, so it asks OnCloseQuery like the frame's close button.
    actClose = file->addAction(QStringLiteral("&Close"), this, &QDialog::close);
    actSave->setShortcut(QKeySequence::Save);
    QMenu* help = MenuBar->addMenu(QStringLiteral("&Help"));
    actHelpContents = help->addAction(QStringLiteral("&Contents"));
    actHelpAbout = help->addAction(QStringLiteral("&About"));

    Pages = new QTabWidget(this);
    root->addWidget(Pages);
    BuildDesignPage();
    BuildDataPage();
    Preview = new TReportPageView(this);
    Preview->setObjectName(QStringLiteral("Preview"));
    Pages->addTab(Preview, QStringLiteral("Preview"));
    // The preview is rendered each time its tab is selected, so it reflects the latest edits and
    // costs nothing while hidden.
    connect(Pages, &QTabWidget::currentChanged, this, [this](int index) {
        if (Pages->widget(index) == Preview) RunPreview();
    });
    NewTemplate();
}

TReportDesigner::~TReportDesigner() = default;

// Each combo stores its enum value as an int in the item data, and the Add buttons convert it
// back.
void TReportDesigner::BuildDesignPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* tools = new QHBoxLayout;
    cbNewBand = new QComboBox(page);
    cbNewBand->setObjectName(QStringLiteral("cbNewBand"));
    for (auto t : {TReportBandType::Title, TReportBandType::Header, TReportBandType::Detail, TReportBandType::Footer,
                   TReportBandType::Summary})
        cbNewBand->addItem(ReportBandTypeName(t), int(t));
    auto* addBand = new QPushButton(QStringLiteral("Add Band"), page);
    cbNewItem = new QComboBox(page);
    cbNewItem->setObjectName(QStringLiteral("cbNewItem"));
    for (auto k : {TReportItemKind::Label, TReportItemKind::DBText, TReportItemKind::SystemVar, TReportItemKind::DBCalc,
                   TReportItemKind::Line, TReportItemKind::Shape})
        cbNewItem->addItem(ReportItemKindName(k), int(k));
    auto* addItem = new QPushButton(QStringLiteral("Add Item"), page);
    auto* remove = new QPushButton(QStringLiteral("Delete"), page);
    for (QWidget* w : {static_cast<QWidget*>(cbNewBand), static_cast<QWidget*>(addBand),
                       static_cast<QWidget*>(cbNewItem), static_cast<QWidget*>(addItem), static_cast<QWidget*>(remove)})
        tools->addWidget(w);
    tools->addStretch();
    layout->addLayout(tools);
    auto* split = new QSplitter(page);
    tvLayout = new QTreeWidget(split);
    tvLayout->setObjectName(QStringLiteral("tvLayout"));
    tvLayout->setHeaderHidden(true);
    pnlProperties = new QWidget(split);
    pnlProperties->setObjectName(QStringLiteral("pnlProperties"));
    // An empty form for the property panel; ShowProperties replaces it whenever the selection
    // changes.
    new QFormLayout(pnlProperties);
    // Index 1 is the property panel, which takes any extra width.
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);
    Pages->addTab(page, QStringLiteral("Design"));

    connect(addBand, &QPushButton::clicked, this,
            [this] { AddBand(TReportBandType(cbNewBand->currentData().toInt())); });
    connect(addItem, &QPushButton::clicked, this,
            [this] { AddItem(TReportItemKind(cbNewItem->currentData().toInt())); });
    connect(remove, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(tvLayout, &QTreeWidget::currentItemChanged, this, [this] { ShowProperties(); });
}

void TReportDesigner::BuildDataPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    lblDatabase = new QLabel(page);
    lblDatabase->setObjectName(QStringLiteral("lblDatabase"));
    layout->addWidget(lblDatabase);
    layout->addWidget(new QLabel(QStringLiteral("SQL:"), page));
    memSQL = new QPlainTextEdit(page);
    memSQL->setObjectName(QStringLiteral("memSQL"));
    layout->addWidget(memSQL, 2);
    layout->addWidget(new QLabel(QStringLiteral("Search criteria (asked when the report runs):"), page));
    grdSearch = new QTableWidget(0, 4, page);
    grdSearch->setObjectName(QStringLiteral("grdSearch"));
    grdSearch->setHorizontalHeaderLabels(
        {QStringLiteral("Field"), QStringLiteral("Operator"), QStringLiteral("Value"), QStringLiteral("Mandatory")});
    grdSearch->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(grdSearch, 1);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Add Criterion"), page);
    auto* del = new QPushButton(QStringLiteral("Delete Criterion"), page);
    buttons->addWidget(add);
    buttons->addWidget(del);
    buttons->addStretch();
    layout->addLayout(buttons);
    Pages->addTab(page, QStringLiteral("Data"));

    // setPlainText in DataToForm also emits textChanged; the filling_ guard stops that from being
    // written back or marking the template modified.
    connect(memSQL, &QPlainTextEdit::textChanged, this, [this] {
        if (!filling_) FormToData();
    });
    connect(grdSearch, &QTableWidget::itemChanged, this, [this] {
        if (!filling_) FormToData();
    });
    // View creates the first data view if there is none, so adding a criterion to an empty
    // template creates one.
    connect(add, &QPushButton::clicked, this, [this] {
        View().AutoSearch.push_back(TReportCriterion());
        DataToForm();
        Changed();
    });
    connect(del, &QPushButton::clicked, this, [this] {
        // currentRow is -1 with no row selected, and the range check then ignores the click.
        const int row = grdSearch->currentRow();
        auto& list = View().AutoSearch;
        if (row < 0 || row >= int(list.size())) return;
        list.erase(list.begin() + row);
        DataToForm();
        Changed();
    });
}

// Only the first data view is edited. It is created on demand with the designer's DatabaseName and
// SQLType.
TReportDataView& TReportDesigner::View() {
    if (Report.DataViews.empty()) {
        TReportDataView v;
        v.DatabaseName = DatabaseName;
        v.SQLType = SQLType;
        Report.DataViews.push_back(v);
    }
    return Report.DataViews.front();
}

// Never creates a data view; without one it shows the designer's DatabaseName and empty SQL. The
// grid is rebuilt from scratch, so its row count equals the criteria count.
void TReportDesigner::DataToForm() {
    filling_ = true;
    const TReportDataView* v = Report.DataViews.empty() ? nullptr : &Report.DataViews.front();
    lblDatabase->setText(QStringLiteral("Database: ") + (v ? v->DatabaseName : DatabaseName));
    memSQL->setPlainText(v ? v->SQL : QString());
    memSQL->setReadOnly(!AllowEditSQL);
    grdSearch->setRowCount(0);
    if (v) {
        for (const auto& c : v->AutoSearch) {
            const int row = grdSearch->rowCount();
            grdSearch->insertRow(row);
            grdSearch->setItem(row, 0, new QTableWidgetItem(c.Field));
            auto* op = new QComboBox(grdSearch);
            op->addItems(kOperators);
            // With the non-editable combo, a saved operator missing from kOperators leaves the
            // first entry "=" selected, and the next FormToData stores that.
            op->setCurrentText(c.Operator);
            connect(op, &QComboBox::currentTextChanged, this, [this] {
                if (!filling_) FormToData();
            });
            grdSearch->setCellWidget(row, 1, op);
            grdSearch->setItem(row, 2, new QTableWidgetItem(c.Value));
            auto* mandatory = new QTableWidgetItem;
            // Only enabled and checkable, so the cell toggles without text editing.
            mandatory->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            mandatory->setCheckState(c.Mandatory ? Qt::Checked : Qt::Unchecked);
            grdSearch->setItem(row, 3, mandatory);
        }
    }
    filling_ = false;
}

// Copies the grid back row by row; only rows present in both the grid and the list are copied. Any
// SQL edit reaches View and so creates the data view if needed.
void TReportDesigner::FormToData() {
    TReportDataView& v = View();
    v.SQL = memSQL->toPlainText();
    for (int row = 0; row < grdSearch->rowCount() && row < int(v.AutoSearch.size()); ++row) {
        auto& c = v.AutoSearch[std::size_t(row)];
        c.Field = grdSearch->item(row, 0) ? grdSearch->item(row, 0)->text().trimmed() : QString();
        if (auto* op = qobject_cast<QComboBox*>(grdSearch->cellWidget(row, 1))) c.Operator = op->currentText();
        c.Value = grdSearch->item(row, 2) ? grdSearch->item(row, 2)->text() : QString();
        c.Mandatory = grdSearch->item(row, 3) && grdSearch->item(row, 3)->checkState() == Qt::Checked;
    }
    Changed();
}

// Load and fill paths set filling_, so only user edits mark the template modified.
void TReportDesigner::Changed() {
    if (!filling_) modified_ = true;
}

// Example: the third item of the second band gets the node indexes (1, 2), and that band's own
// node gets (1, -1).
void TReportDesigner::FillTree() {
    filling_ = true;
    tvLayout->clear();
    auto* page = new QTreeWidgetItem(tvLayout, {QStringLiteral("Page")});
    page->setData(0, Qt::UserRole, kPageNode);
    page->setData(0, Qt::UserRole + 1, -1);
    for (int b = 0; b < int(Report.Bands.size()); ++b) {
        const TReportBand& band = Report.Bands[std::size_t(b)];
        auto* node = new QTreeWidgetItem(page, {ReportBandTypeName(band.Type)});
        node->setData(0, Qt::UserRole, b);
        node->setData(0, Qt::UserRole + 1, -1);
        for (int i = 0; i < int(band.Items.size()); ++i) {
            auto* item = new QTreeWidgetItem(node, {ItemText(band.Items[std::size_t(i)])});
            item->setData(0, Qt::UserRole, b);
            item->setData(0, Qt::UserRole + 1, i);
        }
    }
    tvLayout->expandAll();
    filling_ = false;
}

// A linear search that selects the first node with both indexes. When nothing matches, the current
// selection stays.
void TReportDesigner::SelectNode(int band, int item) {
    QTreeWidgetItemIterator it(tvLayout);
    for (; *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == band && (*it)->data(0, Qt::UserRole + 1).toInt() == item) {
            tvLayout->setCurrentItem(*it);
            return;
        }
}

// The editors built here hold references into Report's band and item vectors, so they must be
// rebuilt whenever those vectors change.
void TReportDesigner::ShowProperties() {
    // A fresh editor for the selected node.
    delete pnlProperties->layout();
    for (QWidget* w : pnlProperties->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete w;
    auto* form = new QFormLayout(pnlProperties);
    QTreeWidgetItem* node = tvLayout->currentItem();
    if (!node) return;
    const int b = node->data(0, Qt::UserRole).toInt();
    const int i = node->data(0, Qt::UserRole + 1).toInt();

    // Lengths are stored in hundredths of a millimetre. Example: 1250 shows as 12.50 mm, and
    // entering 12.345 stores lround(1234.5) = 1235. min is in the same unit, so a minimum of 1
    // allows 0.01 mm.
    auto length = [&](const QString& caption, int& value, int min = 0) {
        auto* spin = new QDoubleSpinBox(pnlProperties);
        spin->setObjectName(caption);
        spin->setRange(min / 100.0, 1000);
        spin->setDecimals(2);
        spin->setSuffix(QStringLiteral(" mm"));
        spin->setValue(value / 100.0);
        // Connected after setValue, so filling the editor does not mark the template modified.
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this, &value](double v) {
            value = int(std::lround(v * 100));
            Changed();
        });
        form->addRow(caption, spin);
    };
    // textEdited fires only for user edits. The optional after callback lets name, caption and
    // field edits retitle the tree node.
    auto text = [&](const QString& caption, QString& value, std::function<void()> after = {}) {
        auto* edit = new QLineEdit(value, pnlProperties);
        edit->setObjectName(caption);
        connect(edit, &QLineEdit::textEdited, this, [this, &value, after](const QString& v) {
            value = v;
            Changed();
            if (after) after();
        });
        form->addRow(caption, edit);
    };
    auto flag = [&](const QString& caption, bool& value) {
        auto* box = new QCheckBox(pnlProperties);
        box->setObjectName(caption);
        box->setChecked(value);
        connect(box, &QCheckBox::toggled, this, [this, &value](bool v) {
            value = v;
            Changed();
        });
        form->addRow(caption, box);
    };
    // The chosen index is cast straight to the enum, so each list's order must follow its enum's
    // order. The connection comes after setCurrentIndex, so showing the value changes nothing.
    auto choice = [&](const QString& caption, const QStringList& names, int current, std::function<void(int)> set) {
        auto* combo = new QComboBox(pnlProperties);
        combo->setObjectName(caption);
        combo->addItems(names);
        combo->setCurrentIndex(current);
        connect(combo, &QComboBox::currentIndexChanged, this, [this, set](int index) {
            set(index);
            Changed();
        });
        form->addRow(caption, combo);
    };

    if (b == kPageNode) {
        TReportPageSetup& p = Report.Page;
        // An unknown paper name shows as A4 without changing the stored size. Choosing an entry
        // overwrites the width and height in hundredths of a millimetre, for example 21000 by
        // 29700 for A4's 210 by 297 mm.
        choice(QStringLiteral("Paper"), {QStringLiteral("A4"), QStringLiteral("Letter"), QStringLiteral("Legal")},
               p.PaperName == QLatin1String("Letter") ? 1 : p.PaperName == QLatin1String("Legal") ? 2 : 0, [&p](int index) {
                   static const int sizes[][2] = {{21000, 29700}, {21590, 27940}, {21590, 35560}};
                   static const char* names[] = {"A4", "Letter", "Legal"};
                   p.PaperName = QString::fromLatin1(names[index]);
                   p.PaperWidth = sizes[index][0];
                   p.PaperHeight = sizes[index][1];
               });
        choice(QStringLiteral("Orientation"), {QStringLiteral("Portrait"), QStringLiteral("Landscape")},
               p.Landscape ? 1 : 0, [&p](int index) { p.Landscape = index == 1; });
        length(QStringLiteral("Left margin"), p.MarginLeft);
        length(QStringLiteral("Top margin"), p.MarginTop);
        length(QStringLiteral("Right margin"), p.MarginRight);
        length(QStringLiteral("Bottom margin"), p.MarginBottom);
        text(QStringLiteral("Title"), Report.Title);
        return;
    }
    // The remaining nodes are band nodes (item -1) and item nodes; stale indexes show an empty
    // form.
    if (b < 0 || b >= int(Report.Bands.size())) return;
    TReportBand& band = Report.Bands[std::size_t(b)];
    if (i < 0) {
        length(QStringLiteral("Height"), band.Height);
        flag(QStringLiteral("Visible"), band.Visible);
        return;
    }
    if (i >= int(band.Items.size())) return;
    TReportItem& it = band.Items[std::size_t(i)];
    // node stays valid only until the next FillTree clears the tree.
    auto retitle = [this, node, &it] { node->setText(0, ItemText(it)); };
    text(QStringLiteral("Name"), it.Name, retitle);
    length(QStringLiteral("Left"), it.Left);
    length(QStringLiteral("Top"), it.Top);
    length(QStringLiteral("Width"), it.Width);
    length(QStringLiteral("Height"), it.Height);
    switch (it.Kind) {
    case TReportItemKind::Label: text(QStringLiteral("Caption"), it.Caption, retitle); break;
    case TReportItemKind::DBText:
    case TReportItemKind::DBCalc:
        text(QStringLiteral("Data field"), it.DataField, retitle);
        text(QStringLiteral("Display format"), it.DisplayFormat);
        if (it.Kind == TReportItemKind::DBCalc)
            choice(QStringLiteral("Calculation"),
                   {QStringLiteral("Sum"), QStringLiteral("Count"), QStringLiteral("Min"), QStringLiteral("Max"),
                    QStringLiteral("Average")},
                   int(it.Calc), [&it](int index) { it.Calc = TReportCalc(index); });
        break;
    case TReportItemKind::SystemVar:
        choice(QStringLiteral("Variable"),
               {QStringLiteral("Page number"), QStringLiteral("Page X of Y"), QStringLiteral("Page count"),
                QStringLiteral("Print date"), QStringLiteral("Print time"), QStringLiteral("Print date and time")},
               int(it.SystemVar), [&it](int index) { it.SystemVar = TReportSystemVar(index); });
        text(QStringLiteral("Display format"), it.DisplayFormat);
        break;
    case TReportItemKind::Shape:
        choice(QStringLiteral("Shape"), {QStringLiteral("Rectangle"), QStringLiteral("Ellipse")}, int(it.Shape),
               [&it](int index) { it.Shape = TReportShape(index); });
        // Shapes fall through to the pen width editor that lines use, and the return means neither
        // kind gets font editors.
        [[fallthrough]];
    case TReportItemKind::Line: {
        length(QStringLiteral("Pen width"), it.PenWidth, 1);
        return;
    }
    }
    // Reached only by labels, data texts, calculations and system variables.
    text(QStringLiteral("Font"), it.FontName);
    // Unlike the lengths, the font size is stored as entered, from 1 to 500.
    auto* size = new QDoubleSpinBox(pnlProperties);
    size->setObjectName(QStringLiteral("Font size"));
    size->setRange(1, 500);
    size->setValue(it.FontSize);
    connect(size, &QDoubleSpinBox::valueChanged, this, [this, &it](double v) {
        it.FontSize = v;
        Changed();
    });
    form->addRow(QStringLiteral("Font size"), size);
    flag(QStringLiteral("Bold"), it.Bold);
    flag(QStringLiteral("Italic"), it.Italic);
    choice(QStringLiteral("Alignment"), {QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right")},
           int(it.Align), [&it](int index) { it.Align = TReportAlign(index); });
}

// A template keeps one band per type, so adding an existing type selects that band and returns it.
// The index is recomputed after EnsureBand because the band's position in the vector is not
// assumed.
TReportBand* TReportDesigner::AddBand(TReportBandType type) {
    if (Report.Band(type)) {
        SelectNode(int(Report.Band(type) - Report.Bands.data()));
        return Report.Band(type);
    }
    Report.EnsureBand(type);
    Changed();
    FillTree();
    const int index = int(Report.Band(type) - Report.Bands.data());
    SelectNode(index);
    return &Report.Bands[std::size_t(index)];
}

// Item and band nodes both carry the band index. The page node (-2), no selection or a stale index
// falls back to the detail band, which is created if missing.
TReportItem* TReportDesigner::AddItem(TReportItemKind kind) {
    QTreeWidgetItem* node = tvLayout->currentItem();
    int b = node ? node->data(0, Qt::UserRole).toInt() : -1;
    if (b < 0 || b >= int(Report.Bands.size())) {
        // Nothing chosen: the detail band.
        AddBand(TReportBandType::Detail);
        b = int(Report.Band(TReportBandType::Detail) - Report.Bands.data());
    }
    TReportBand& band = Report.Bands[std::size_t(b)];
    TReportItem it;
    it.Kind = kind;
    // The height is the band height clamped to 100–500 hundredths of a millimetre; example: a 2000
    // band gives 500. Lines get height 0.
    it.Height = std::min(500, std::max(100, band.Height));
    if (kind == TReportItemKind::Label) it.Caption = QStringLiteral("Label");
    if (kind == TReportItemKind::Line) it.Height = 0;
    // Side by side with what the band holds.
    for (const auto& other : band.Items) it.Left = std::max(it.Left, other.Left + other.Width + 100);
    band.Items.push_back(it);
    Changed();
    FillTree();
    SelectNode(b, int(band.Items.size()) - 1);
    // The returned pointer is valid only until the band's item vector changes.
    return &band.Items.back();
}

// An item node removes that item; a band node removes the band with all its items; page and stale
// nodes are ignored. Afterwards the band now at the same index is selected, or the page when none
// is left there.
void TReportDesigner::DeleteSelected() {
    QTreeWidgetItem* node = tvLayout->currentItem();
    if (!node) return;
    const int b = node->data(0, Qt::UserRole).toInt();
    const int i = node->data(0, Qt::UserRole + 1).toInt();
    if (b < 0 || b >= int(Report.Bands.size())) return;
    auto& band = Report.Bands[std::size_t(b)];
    if (i >= 0 && i < int(band.Items.size())) band.Items.erase(band.Items.begin() + i);
    else if (i < 0) Report.Bands.erase(Report.Bands.begin() + b);
    Changed();
    FillTree();
    SelectNode(b < int(Report.Bands.size()) ? b : kPageNode);
}

// Shared by new and load: rebuilds the tree, selects the page, refills the Data tab and empties
// the preview.
void TReportDesigner::Reload() {
    FillTree();
    SelectNode(kPageNode);
    DataToForm();
    Preview->Clear();
}

// modified_ is reset after Reload, so nothing done while filling counts as a change.
void TReportDesigner::NewTemplate() {
    Report = TReportTemplate::Default();
    TemplateFileName.clear();
    Reload();
    modified_ = false;
}

// Loads into a temporary first, so if LoadFromFile throws, Report keeps its previous contents.
void TReportDesigner::LoadTemplate() {
    TReportTemplate loaded;
    loaded.LoadFromFile(TemplateFileName);
    Report = std::move(loaded);
    Reload();
    modified_ = false;
}

// If SaveToFile throws, modified_ stays set and the exception reaches the caller.
void TReportDesigner::SaveTemplate() {
    Report.SaveToFile(TemplateFileName);
    modified_ = false;
}

// Starts in the current template's folder, otherwise in DefaultFolder, which is created first. In
// save mode a name without a suffix gets ".rtm". Returns empty on cancel.
QString TReportDesigner::DefaultChooseFile(bool save) {
    QFileDialog dialog(this);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Report Template File (*.rtm);;All File (*)"));
    if (save) dialog.setDefaultSuffix(QStringLiteral("rtm"));
    if (!TemplateFileName.isEmpty()) {
        dialog.setDirectory(QFileInfo(TemplateFileName).absolutePath());
    } else if (!DefaultFolder.isEmpty()) {
        QDir().mkpath(DefaultFolder);
        dialog.setDirectory(DefaultFolder);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().front();
}

// With no file name this goes through Save As, which calls back in here once a name is set. With a
// hook, the hook's result decides, and any exception is shown and returns false.
bool TReportDesigner::FileSave() {
    if (TemplateFileName.isEmpty()) return FileSaveAs();
    try {
        if (OnCustomSaveDoc) return OnCustomSaveDoc(this);
        SaveTemplate();
        return true;
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
        return false;
    }
}

// The restore checks that the name is still the chosen one, so a hook that moved the template
// elsewhere keeps its new name.
bool TReportDesigner::FileSaveAs() {
    const QString file = ChooseFile ? ChooseFile(true) : DefaultChooseFile(true);
    if (file.isEmpty()) return false;
    const QString previous = TemplateFileName;
    TemplateFileName = file;
    const bool saved = FileSave();
    // A refused save keeps the template's old place.
    if (!saved && TemplateFileName == file) TemplateFileName = previous;
    return saved;
}

// An empty choice means cancelled. Load errors are shown rather than thrown.
void TReportDesigner::FileOpen() {
    const QString file = ChooseFile ? ChooseFile(false) : DefaultChooseFile(false);
    if (file.isEmpty()) return;
    try {
        if (OnCustomOpenDoc) {
            OnCustomOpenDoc(this, file);
        } else {
            TemplateFileName = file;
            LoadTemplate();
        }
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
    }
}

// Cancel, or Yes followed by a failed save, keeps the current template; No discards the edits.
void TReportDesigner::FileNew() {
    if (modified_) {
        const int answer = YesNoCancelBox(QStringLiteral("Do you want to save the report?"));
        if (answer == TsDialogs::mrCancel || (answer == 1 && !FileSave())) return;
    }
    NewTemplate();
}

// Without SQL in the first data view the report renders with no rows; otherwise rows come from
// that view. On error the preview is emptied and the message shown.
void TReportDesigner::RunPreview() {
    try {
        if (Report.DataViews.empty() || Report.DataViews.front().SQL.trimmed().isEmpty()) {
            Preview->SetDocument(RenderReport(Report, nullptr));
        } else {
            TReportMySQLRows rows(Report.DataViews.front());
            Preview->SetDocument(RenderReport(Report, &rows));
        }
    } catch (const std::exception& e) {
        Preview->Clear();
        ShowServerMessage(e.what(), -1);
    }
}

void TReportDesigner::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // OnCreate runs once, at the first show, by which time the creator has assigned the hooks.
    if (!created_) {
        created_ = true;
        if (OnCreate) OnCreate(this);
    }
}

// Closing is allowed unless OnCloseQuery says otherwise.
bool TReportDesigner::CanClose() {
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

// Closing by the window's frame, by File, Close or by Esc asks the host once.
void TReportDesigner::closeEvent(QCloseEvent* event) {
    // QDialog::closeEvent calls reject on a visible dialog; closing_ stops reject from asking the
    // host a second time.
    if (!CanClose()) {
        event->ignore();
        return;
    }
    closing_ = true;
    QDialog::closeEvent(event);
    closing_ = false;
}

// Esc calls reject directly, so the host is asked here.
void TReportDesigner::reject() {
    if (!closing_ && !CanClose()) return;
    QDialog::reject();
}

// Accept and reject both end here, so OnClose runs after every finish, once the dialog is hidden.
void TReportDesigner::done(int result) {
    QDialog::done(result);
    if (OnClose) OnClose(this);
}
