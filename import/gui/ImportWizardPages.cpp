/*
 * Implements the import wizard's shared state and the pages for steps 5 to 9: a fixed-width break
 * editor, a structure page for a new table, a file preview, a field-mapping grid and a data
 * preview. All pages read and write one TImportWizardState, whose mapping lines have the form
 * "FIELD=source". The file preview is the hub: its grid keeps source ids in row 0, header names in
 * row 1 and data from row 2, and the mapping, structure and data pages read those cells. Non-text
 * types are read through a static table of preview and structure-guess callbacks keyed by table
 * type, while delimited and fixed-width text are cut here directly. The guessed structures are
 * cached in state and dropped whenever a break changes, so step 6 guesses them again.
 */
#include "import/gui/ImportWizardPages.h"

#include <algorithm>
#include <map>

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QVBoxLayout>

#include "client/MySQLDataset.h"
#include "import/ImportFromHTML.h"
#include "import/ImportFromSpreadsheet.h"
#include "import/ImportFromText.h"
#include "import/ImportFromAccess.h"
#include "import/ImportFromParadox.h"
#include "import/ImportFromXML.h"
#include "import/LotusReaders.h"
#include "platform/CodePages.h"
#include "platform/OemCodePage.h"

namespace {

// The largest int; it stands for "no last row" when RowLast is 0 or below, and is the end of the
// single id "Text1-2147483647" that a fixed-width file with no breaks gets.
constexpr int kMaxRow = 2147483647;

// Built once, on first use, as a function-local static; SetImportPreviewSource can later replace
// or add entries. Plain text has no built-in entry, because LoadTextPreview and GuessStructure
// handle it themselves.
std::map<TTableTypeImport, TImportPreviewSource>& Sources() {
    static std::map<TTableTypeImport, TImportPreviewSource> sources = [] {
        std::map<TTableTypeImport, TImportPreviewSource> m;
        m[TTableTypeImport::teHTML] = {
            [](const TImportWizardState& s, int, const TPreviewAddRow& add, QStringList& names, QStringList*) {
                // HTML ignores the sheet index and the sheet-list pointer; the row bounds and the
                // OEM flag go straight to the reader.
                PreviewHTML(QString(), s.FileName, add, names, s.RowLast, s.RowFirst, s.OemOf());
            },
            [](const TImportWizardState& s) { return GuessHTMLStructure(s.FileName, s.RowFirst, s.RowLast); }};
        m[TTableTypeImport::teXML] = {
            [](const TImportWizardState& s, int, const TPreviewAddRow& add, QStringList& names, QStringList*) {
                PreviewXML(QString(), s.FileName, add, names, s.RowLast, s.RowFirst, s.OemOf());
            },
            [](const TImportWizardState& s) { return GuessXMLStructure(s.FileName, s.RowFirst, s.RowLast, s.OemOf()); }};
        // The four sheet-like types share one pair of lambdas, each capturing its own type t.
        for (TTableTypeImport t : {TTableTypeImport::teDBase, TTableTypeImport::teXLS, TTableTypeImport::teWKS,
                                   TTableTypeImport::teQuattro})
            m[t] = {[t](const TImportWizardState& s, int sheet, const TPreviewAddRow& add, QStringList& names,
                        QStringList* sheetNames) {
                        // The reader returns full column records, but the caller only gets their
                        // names, in reader order.
                        std::vector<TSheetColumnName> columns;
                        QStringList sheets;
                        PreviewSpreadSheet(t, s.FileName, sheet, QString(), add, columns, sheets, s.RowLast, s.RowFirst);
                        names.clear();
                        for (const TSheetColumnName& c : columns) names << c.Name;
                        // Sheet names are copied only when the caller passes a list, which
                        // PrepareFilePreview does for exactly these four types.
                        if (sheetNames) *sheetNames = sheets;
                    },
                    [t](const TImportWizardState& s) {
                        // Only Lotus and Quattro files are guessed in a single-byte code page
                        // derived from the connection page and the OEM flag; the others pass 0.
                        // The guess always reads sheet 0.
                        const bool lotus = t == TTableTypeImport::teWKS || t == TTableTypeImport::teQuattro;
                        return GuessSpreadSheetStructure(t, s.FileName, 0, s.RowLast, s.RowFirst,
                                                         lotus ? SingleByteCodePageOf(s.ConnectionCodePage, s.Oem()) : 0);
                    }};
        // The name list filled by the BDE reader is discarded; the field names reach the caller
        // through the pointer.
        m[TTableTypeImport::teParadox] = {
            [](const TImportWizardState& s, int, const TPreviewAddRow& add, QStringList& names, QStringList*) {
                QString nameList;
                PreviewBDETable(nameList, s.FileName, add, &names);
            },
            [](const TImportWizardState& s) { return GuessBDEStructure(s.FileName); }};
        // An Access database lists its tables as "sheets"; sheet -1 asks only for them.
        m[TTableTypeImport::teAccess] = {
            [](const TImportWizardState& s, int sheet, const TPreviewAddRow& add, QStringList& names,
               QStringList* tables) {
                // With a list to fill, the tables are always listed; sheet -1, or no chosen table,
                // stops before reading any rows, and a preview shows only the first chosen table.
                if (tables) ListAccessTables(*tables, s.FileName);
                if (sheet < 0 || s.AccessTables.isEmpty()) return;
                PreviewAccessTable(QString(), s.FileName, add, names, s.AccessTables.front());
            },
            [](const TImportWizardState& s) { return GuessAccessStructure(s.FileName, s.AccessTables); }};
        return m;
    }();
    return sources;
}

// The types that read sheets and therefore get the tab bar under the file preview; it matches the
// loop that builds their sources.
bool IsSpreadsheet(TTableTypeImport t) {
    return t == TTableTypeImport::teDBase || t == TTableTypeImport::teXLS || t == TTableTypeImport::teWKS ||
           t == TTableTypeImport::teQuattro;
}

// Raw bytes are decoded by the source's encoding: through the OEM page when Oem() is set,
// otherwise through a single-byte page for Lotus and Quattro, otherwise as ANSI. Any other variant
// is shown via toString.
QString ValueText(const QVariant& v, const TImportWizardState& state) {
    if (v.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = v.toByteArray();
        if (state.Oem()) return OemToAnsiText(bytes, state.ConnectionCodePage);
        // Lotus and Quattro labels are in the page the import reads them in.
        if (state.TableType == TTableTypeImport::teWKS || state.TableType == TTableTypeImport::teQuattro)
            return CodePageToUnicode(SingleByteCodePageOf(state.ConnectionCodePage, false),
                                     std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        return AnsiText(bytes);
    }
    // A text the reader decoded already (XML and HTML by their declared encoding, sheets)
    // is shown as the import takes it: only bytes go through the DOS code page.
    return v.toString();
}

int TextWidth(const QWidget* w, const QString& text) { return w->fontMetrics().horizontalAdvance(text); }

// Paints header rows and columns as headers, key cells as check boxes and the mapped
// target names on the file preview's source headers.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(TImportGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    // Row 1 of a grid with two fixed rows is left unpainted. Other fixed cells are drawn as raised
    // header sections, with the key glyph, a bold centred title or a right-aligned number. Data
    // cells in the key column become check boxes ("1" is checked). Otherwise text is padded by one
    // space and left-aligned, or right-aligned in column 1 of a grid that has a key column.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int row = index.row(), col = index.column();
        const QRect r = option.rect;
        const QString text = index.data().toString();
        // That row is only 1 to 4 pixels tall and separates the header from the data; the text it
        // may hold, such as text-file header names, is never shown.
        if (row == 1 && grid_->FixedRows == 2) return;  // the thin line under the header
        if (row < grid_->FixedRows || col < grid_->FixedCols) {
            QStyleOptionHeader h;
            h.rect = r;
            h.palette = option.palette;
            h.state = QStyle::State_Enabled | QStyle::State_Raised;
            grid_->style()->drawControl(QStyle::CE_HeaderSection, &h, p, grid_);
            QString shown = text;
            // HeaderText lets a page replace a column title in row 0; the file preview uses it to
            // show the mapped field instead of the source id. Column 0 never gets it.
            if (row == 0 && col > 0 && grid_->HeaderText) shown = grid_->HeaderText(col);
            p->save();
            if (row == 0 && col == grid_->KeyColumn && col >= 0) {
                DrawKey(p, r);
            } else if (row == 0 && col > 0) {
                QFont f = p->font();
                f.setBold(true);
                p->setFont(f);
                QRect textRect = r;
                if (grid_->HeaderArrows) {
                    const int arrowWidth = grid_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
                    QStyleOption arrow;
                    // The arrow is one scroll-bar width wide and at most 21 pixels tall, centred
                    // vertically: in a 25-pixel row it starts 2 pixels down, (25 - 21) / 2.
                    arrow.rect = QRect(r.right() - arrowWidth, r.top() + (r.height() - 21) / 2, arrowWidth, std::min(21, r.height()));
                    arrow.palette = option.palette;
                    arrow.state = QStyle::State_Enabled;
                    grid_->style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, p, grid_);
                    textRect.setRight(r.right() - arrowWidth);
                }
                p->drawText(textRect, Qt::AlignCenter, shown);
            } else {
                p->drawText(r.adjusted(2, 0, -3, 0), Qt::AlignRight | Qt::AlignVCenter, shown);
            }
            p->restore();
            return;
        }
        if (option.state & QStyle::State_Selected) p->fillRect(r, option.palette.highlight());
        else p->fillRect(r, option.palette.base());
        // The box is the style's indicator size, centred in the cell; it only reflects the cell
        // text, and edits go through the mapping delegate.
        if (col == grid_->KeyColumn) {
            QStyleOptionButton box;
            const int size = grid_->style()->pixelMetric(QStyle::PM_IndicatorWidth);
            box.rect = QRect(r.center().x() - size / 2, r.center().y() - size / 2, size, size);
            box.state = QStyle::State_Enabled | (text == QLatin1String("1") ? QStyle::State_On : QStyle::State_Off);
            grid_->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, p, grid_);
            return;
        }
        p->save();
        p->setPen(option.state & QStyle::State_Selected ? option.palette.highlightedText().color()
                                                        : option.palette.text().color());
        // Only the mapping grid sets KeyColumn (3), so only its destination column, column 1, is
        // right-aligned.
        if (grid_->KeyColumn >= 0 && col == 1)
            p->drawText(r.adjusted(1, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter, text + QLatin1Char(' '));
        else
            p->drawText(r.adjusted(2, 0, -1, 0), Qt::AlignLeft | Qt::AlignVCenter, QLatin1Char(' ') + text);
        p->restore();
    }

private:
    // A small brown key: a ring left of centre, a shaft to the right, and two teeth hanging down
    // from the shaft.
    static void DrawKey(QPainter* p, const QRect& r) {
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(QColor(150, 110, 0), 2));
        const QPoint c = r.center();
        p->drawEllipse(QPoint(c.x() - 4, c.y()), 3, 3);
        p->drawLine(c.x() - 1, c.y(), c.x() + 7, c.y());
        p->drawLine(c.x() + 5, c.y(), c.x() + 5, c.y() + 3);
        p->drawLine(c.x() + 7, c.y(), c.x() + 7, c.y() + 3);
    }
    TImportGrid* grid_;
};

}  // namespace

// --- State.

std::string TImportWizardState::RecordSeparator() const {
    // Index 1 is CR and 2 is LF; 0 and any other value give CRLF.
    return RecordSeparatorIndex == 1 ? "\r" : RecordSeparatorIndex == 2 ? "\n" : "\r\n";
}

// Turns raw file bytes into display text using the same OEM-or-ANSI choice as the preview cells.
QString TImportWizardState::Decode(const std::string& bytes) const {
    const QByteArray b = QByteArray::fromStdString(bytes);
    return Oem() ? OemToAnsiText(b, ConnectionCodePage) : AnsiText(b);
}

// Falls back to the field name when display names are off, there is no dataset, or the dataset has
// no such field.
QString TImportWizardState::DisplayName(const QString& field) const {
    if (UseDisplayNames && DataSet)
        if (TField* f = DataSet->Fields().FindField(field)) return f->DisplayName();
    return field;
}

// The line is split at its first '=': "NAME=Field2" gives field NAME and source Field2, "A=B=C"
// gives A and "B=C", and a line with no '=' is all field with an empty source.
QString TImportWizardState::MappingField(int i) const {
    if (i < 0 || i >= Mappings.size()) return QString();
    const QString& line = Mappings[i];
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

QString TImportWizardState::MappingSource(int i) const {
    if (i < 0 || i >= Mappings.size()) return QString();
    const QString& line = Mappings[i];
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}

// Rewrites only the source half and does not record a user choice; out-of-range indexes are
// ignored.
void TImportWizardState::SetMappingSource(int i, const QString& source) {
    if (i < 0 || i >= Mappings.size()) return;
    Mappings[i] = MappingField(i) + QLatin1Char('=') + source;
}

// Also records the field, upper-cased, as chosen by the user. PrepareFilePreview's automatic
// mapping then leaves such a line alone, even when it was cleared.
void TImportWizardState::SetUserMapping(int i, const QString& source) {
    if (i < 0 || i >= Mappings.size()) return;
    SetMappingSource(i, source);
    UserMapped.insert(MappingField(i).toUpper());
}

// Case-insensitive, because both sides are upper-cased.
bool TImportWizardState::IsUserMapped(int i) const { return UserMapped.contains(MappingField(i).toUpper()); }

// Compares trimmed and upper-cased values against either each field's display name or its source,
// and returns the first match or -1. A blank text matches the first line without a source, so
// callers test for blank first.
int TImportWizardState::FindMapping(const QString& text, bool byDisplayName) const {
    const QString wanted = text.trimmed().toUpper();
    for (int i = 0; i < Mappings.size(); ++i) {
        const QString have = byDisplayName ? DisplayName(MappingField(i)) : MappingSource(i);
        if (have.trimmed().toUpper() == wanted) return i;
    }
    return -1;
}

// Builds one "NAME=" line per dataset field in field order, keeping only the first of names that
// differ only in case. Without a dataset the list stays empty. User choices are forgotten.
void TImportWizardState::FillMappings(const QStringList& profile) {
    Mappings.clear();
    MappingsFromProfile = false;
    UserMapped.clear();
    if (!DataSet) return;
    QStringList seen;
    for (int f = 0; f < DataSet->Fields().Count(); ++f) {
        const QString name = DataSet->Fields()[f]->FieldName();
        if (seen.contains(name, Qt::CaseInsensitive)) continue;
        seen << name;
        QString line = name + QLatin1Char('=');
        for (const QString& p : profile)
            if (p.section(QLatin1Char('='), 0, 0).compare(name, Qt::CaseInsensitive) == 0) {
                line = p;
                // Setting this once any line came from a profile turns off the automatic mapping
                // in PrepareFilePreview for every line.
                MappingsFromProfile = true;
                break;
            }
        Mappings << line;
    }
}

// Returns null for a type with no entry, so callers must test both the pointer and the callback
// they need.
const TImportPreviewSource* FindImportPreviewSource(TTableTypeImport type) {
    auto it = Sources().find(type);
    return it == Sources().end() ? nullptr : &it->second;
}

// The map is static, so a replacement affects every wizard opened afterwards in the process.
void SetImportPreviewSource(TTableTypeImport type, TImportPreviewSource source) { Sources()[type] = std::move(source); }

// --- Grid.

TImportGrid::TImportGrid(QWidget* parent) : QTableWidget(parent) {
    // The built-in headers are hidden; header rows and columns are ordinary cells that the
    // delegate paints according to FixedRows and FixedCols.
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new GridDelegate(this));
    // A minimum of 1 lets the spacer row under the header be 1 or 4 pixels tall.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

// Out-of-range coordinates and cells that were never set both read as an empty string.
QString TImportGrid::Cell(int row, int column) const {
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return QString();
    const QTableWidgetItem* it = item(row, column);
    return it ? it->text() : QString();
}

// Grows the grid to fit the cell; negative coordinates are ignored, so callers can write anywhere
// without sizing first.
void TImportGrid::SetCell(int row, int column, const QString& text) {
    if (row < 0 || column < 0) return;
    if (row >= rowCount()) setRowCount(row + 1);
    if (column >= columnCount()) setColumnCount(column + 1);
    if (QTableWidgetItem* it = item(row, column)) it->setText(text);
    else setItem(row, column, new QTableWidgetItem(text));
}

// Blanks the text of every existing item but keeps the row and column counts.
void TImportGrid::ClearCells() {
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c)
            if (QTableWidgetItem* it = item(r, c)) it->setText(QString());
}

// --- Step 7.

TImportFilePreview::TImportFilePreview(TImportWizardState& state, QWidget* parent) : QWidget(parent), state_(state) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    grdFilePreview = new TImportGrid(this);
    grdFilePreview->setObjectName(QStringLiteral("grdFilePreview"));
    grdFilePreview->HeaderArrows = true;
    // Row 0 holds the source id. If a mapping line uses that id as its source, the field name is
    // shown instead. Blank ids skip the lookup, which would otherwise match a line with no source.
    grdFilePreview->HeaderText = [this](int column) {
        const QString id = grdFilePreview->Cell(0, column);
        const int line = id.trimmed().isEmpty() ? -1 : state_.FindMapping(id, false);
        return line >= 0 ? state_.MappingField(line) : id;
    };
    layout->addWidget(grdFilePreview, 1);
    tabSheets = new QTabBar(this);
    tabSheets->setObjectName(QStringLiteral("tabSheets"));
    tabSheets->setShape(QTabBar::RoundedSouth);
    tabSheets->hide();
    layout->addWidget(tabSheets);
    FieldMenu = new QMenu(this);
    FieldMenu->setObjectName(QStringLiteral("FieldMenu"));
    // Only clicks on the title row matter: column 0 maps every column by position, and other
    // columns open the field menu.
    connect(grdFilePreview, &QTableWidget::cellClicked, this, [this](int row, int column) {
        if (row == 0) HeaderClicked(column);
    });
    connect(tabSheets, &QTabBar::currentChanged, this, [this](int index) {
        // filling_ is set while PrepareFilePreview rebuilds the tabs, so the tab changes that
        // causes do not reload a sheet.
        if (!filling_) SelectSheet(index);
    });
}

// Reads rows RowFirst..RowLast, where 0 or less means the first or last row, into header_ and
// lines_, then lays them out: ids in row 0, names in row 1, numbered data from row 2. With
// lengths, one width per column is returned for GuessStructure; with structure, delimited header
// names fill row 1.
void TImportFilePreview::LoadTextPreview(bool structure, QStringList* lengths) {
    TImportGrid* g = grdFilePreview;
    const int first = state_.RowFirst > 0 ? state_.RowFirst : 1;
    const int last = state_.RowLast > 0 ? state_.RowLast : kMaxRow;
    lines_.clear();
    header_.clear();
    LoadTextLines(true, true, header_, lines_, state_.FileName, state_.RecordSeparator(), state_.Qualifier, first, last,
                  state_.Fixed ? '\0' : state_.Delimiter);
    const int n = int(lines_.size());
    g->setRowCount(n + 2);
    // A file with no lines keeps one fixed row; otherwise row 1 becomes a thin spacer.
    g->FixedRows = n > 0 ? 2 : 1;
    if (n > 0) g->setRowHeight(1, 4);
    QStringList dummy;
    // Writing into a dummy list when no lengths are wanted keeps the code below free of null
    // checks.
    QStringList& lens = lengths ? *lengths : dummy;
    lens.clear();

    if (state_.Fixed) {
        // The sort is done on a copy, because the break editor refers to state_.Breaks by index
        // while a break is dragged.
        std::vector<int> breaks = state_.Breaks;
        std::sort(breaks.begin(), breaks.end());
        g->setColumnCount(1);
        g->ClearCells();
        // With no breaks the whole line is one column whose length is "256", which GuessStructure
        // turns into longtext.
        if (breaks.empty()) {
            const QString id = QStringLiteral("Text1-%1").arg(kMaxRow);
            g->SetCell(0, 1, id);
            g->SetCell(1, 1, id);
            for (int i = 0; i < n; ++i) {
                g->SetCell(i + 2, 0, QString::number(i + 1));
                g->SetCell(i + 2, 1, state_.Decode(lines_[std::size_t(i)]));
            }
            lens << QStringLiteral("256");
        } else {
            const QString headerText = state_.Decode(header_);
            int start = 1;
            for (std::size_t k = 0; k < breaks.size(); ++k) {
                const int b = breaks[k];
                // Column k runs from the character after the previous break up to and including
                // break b, counting from 1. Breaks {5, 12} give Text1-5 (5 characters) and
                // Text6-12 (7 characters). Characters after the last break get no column.
                const int s = k == 0 ? 1 : breaks[k - 1] + 1;
                const int w = b - s + 1;
                start = s;
                const QString id = QStringLiteral("Text%1-%2").arg(s).arg(b);
                const int col = int(k) + 1;
                g->SetCell(0, col, id);
                const QString name = w > 0 ? headerText.mid(s - 1, w).trimmed() : QString();
                // The header slice names the column unless it is blank or wider than 64
                // characters; then the id is used.
                g->SetCell(1, col, name.isEmpty() || w > 64 ? id : name);
                for (int i = 0; i < n; ++i) {
                    g->SetCell(i + 2, 0, QString::number(i + 1));
                    g->SetCell(i + 2, col, w > 0 ? state_.Decode(lines_[std::size_t(i)]).mid(s - 1, w) : QString());
                }
                // Two equal breaks give a width of 0, which is stored as length 0 with empty
                // cells.
                lens << QString::number(std::max(w, 0));
            }
            Q_UNUSED(start);
        }
    } else {
        g->setColumnCount(1);
        g->ClearCells();
        std::vector<TTextFieldPosition> fields;
        // When OEM, the line is decoded and re-encoded as UTF-8 before splitting, so field
        // positions match the text the import cuts; other text is split as raw bytes.
        auto utf8 = [this](const std::string& bytes) {
            // Cut the text as the import reads it: DOS text becomes UTF-8 first.
            return state_.Oem() ? state_.Decode(bytes).toStdString() : bytes;
        };
        if (structure) {
            const std::string h = utf8(header_);
            SplitFieldPositions(state_.Delimiter, state_.Qualifier, h, fields);
            for (std::size_t k = 0; k < fields.size(); ++k)
                g->SetCell(1, int(k) + 1, QString::fromStdString(FieldText(h, fields[k], state_.Qualifier)).trimmed());
        }
        for (int i = 0; i < n; ++i) {
            const std::string line = utf8(lines_[std::size_t(i)]);
            // The whole row is blanked first, so a line with fewer fields does not keep values
            // from an earlier load.
            for (int c = 0; c < g->columnCount(); ++c) g->SetCell(i + 2, c, QString());
            g->SetCell(i + 2, 0, QString::number(i + 1));
            SplitFieldPositions(state_.Delimiter, state_.Qualifier, line, fields);
            for (std::size_t k = 0; k < fields.size(); ++k) {
                const int col = int(k) + 1;
                // A column gets its id FieldN (and name, if the header gave none) when a line
                // first reaches it. A line with three fields creates Field1 to Field3, so the
                // widest line sets the column count.
                if (g->Cell(0, col).trimmed().isEmpty()) {
                    g->SetCell(0, col, QStringLiteral("Field%1").arg(col));
                    if (g->Cell(1, col).trimmed().isEmpty()) g->SetCell(1, col, QStringLiteral("Field%1").arg(col));
                }
                // lens holds, per column, the longest value in characters; GuessStructure compares
                // it with 256.
                if (lens.size() < col) lens << QStringLiteral("0");
                std::string text = FieldText(line, fields[k], state_.Qualifier);
                // A delimiter left at the end of a field's text is dropped before the value is
                // shown and measured.
                if (!text.empty() && state_.Delimiter != '\0' && text.back() == state_.Delimiter) text.pop_back();
                const QString value = QString::fromStdString(text);
                if (value.size() > lens[col - 1].toInt()) lens[col - 1] = QString::number(value.size());
                g->SetCell(i + 2, col, value);
                // Column widths only grow, to the widest value plus 40 pixels.
                g->setColumnWidth(col, std::max(g->columnWidth(col), TextWidth(g, value) + 40));
            }
        }
    }
    // The number column is fixed only when at least one data column exists.
    g->FixedCols = g->columnCount() > 1 ? 1 : 0;
    g->setColumnWidth(0, 30);
    g->viewport()->update();
}

// The callback that readers call per row: row n goes to grid row n + 1, so a reader's row 1
// becomes the first data row under the two fixed rows. The grid grows to fit.
void TImportFilePreview::AddPreviewRow(int n, const QVariantList& values, int columns) {
    TImportGrid* g = grdFilePreview;
    if (g->columnCount() < columns + 1) g->setColumnCount(columns + 1);
    if (g->rowCount() < n + 2) g->setRowCount(n + 2);
    if (g->rowCount() > 2) {
        g->FixedRows = 2;
        g->setRowHeight(1, 4);
    }
    g->SetCell(n + 1, 0, QString::number(n));
    for (int e = 0; e < values.size(); ++e) {
        QVariant v = values[e];
        // A list value carries the value to show at index 2; shorter lists, and invalid or null
        // values, leave the cell as it was.
        if (v.typeId() == QMetaType::QVariantList) {
            const QVariantList inner = v.toList();
            v = inner.size() > 2 ? inner[2] : QVariant();
        }
        if (!v.isValid() || v.isNull()) continue;
        g->SetCell(n + 1, e + 1, ValueText(v, state_));
    }
}

// Blanks the data rows but keeps rows 0 and 1, then replays the source for the chosen sheet. Row 0
// keeps the ids from PrepareFilePreview, because the names returned here are discarded.
void TImportFilePreview::SelectSheet(int index) {
    const TImportPreviewSource* source = FindImportPreviewSource(state_.TableType);
    if (!source || !source->Preview) return;
    TImportGrid* g = grdFilePreview;
    for (int r = 2; r < g->rowCount(); ++r)
        for (int c = 0; c < g->columnCount(); ++c) g->SetCell(r, c, QString());
    QStringList names;
    source->Preview(state_, index, [&](int row, const QVariantList& values) { AddPreviewRow(row, values, int(values.size())); },
                    names, nullptr);
    g->viewport()->update();
}

// Run when step 7 is prepared. It rebuilds the grid from the source, collects the source ids into
// sources_, writes them into row 0, maps unmapped fields by position and rebuilds the field menu.
void TImportFilePreview::PrepareFilePreview() {
    TImportGrid* g = grdFilePreview;
    sources_.clear();
    g->ClearCells();
    g->setColumnCount(1);
    tabSheets->hide();
    g->setRowCount(2);
    g->FixedRows = 1;
    g->setRowHeight(1, 4);

    if (state_.TableType == TTableTypeImport::teText) {
        // The text loader already wrote ids into row 0, so they are copied back as the source
        // list.
        LoadTextPreview(false, nullptr);
        for (int c = 1; c < g->columnCount(); ++c) sources_ << g->Cell(0, c);
    } else if (const TImportPreviewSource* source = FindImportPreviewSource(state_.TableType); source && source->Preview) {
        QStringList sheets;
        const bool spreadsheet = IsSpreadsheet(state_.TableType);
        source->Preview(state_, 0,
                        [&](int row, const QVariantList& values) { AddPreviewRow(row, values, int(values.size())); },
                        sources_, spreadsheet ? &sheets : nullptr);
        if (spreadsheet) {
            // While filling_ is set, the tab rebuild does not trigger SelectSheet.
            filling_ = true;
            while (tabSheets->count() > 0) tabSheets->removeTab(0);
            for (const QString& s : sheets) tabSheets->addTab(s);
            tabSheets->setCurrentIndex(0);
            filling_ = false;
            tabSheets->show();
        }
    }
    // More than two rows means data arrived, so the header is fixed and the spacer shrinks to 1
    // pixel.
    if (g->rowCount() > 2) {
        g->FixedRows = 2;
        g->setRowHeight(1, 1);
    }
    if (!sources_.isEmpty()) {
        g->setColumnCount(std::max(g->columnCount(), int(sources_.size()) + 1));
        for (int c = 0; c < sources_.size(); ++c) {
            g->SetCell(0, c + 1, sources_[c]);
            g->setColumnWidth(c + 1, TextWidth(g, sources_[c]) + 40);
        }
        // Example: sources {A, B, C} and lines [X=B, Y= (user-cleared), Z=Q]. X keeps B (taken), Y
        // stays empty, and Z, at index 2, gets C. Had Z sat at index 1, B would be taken and Z
        // would be cleared.
        if (!state_.MappingsFromProfile) {
            // A line keeps its column while the source has it, and one the user left
            // without a source stays so; the others are mapped by position, to a column
            // no other field takes: one column never silently feeds two fields.
            QSet<QString> taken;
            for (int i = 0; i < state_.Mappings.size(); ++i)
                if (sources_.contains(state_.MappingSource(i).trimmed())) taken.insert(state_.MappingSource(i).trimmed());
            for (int i = 0; i < state_.Mappings.size(); ++i) {
                const QString source = state_.MappingSource(i).trimmed();
                if (sources_.contains(source)) continue;
                if (source.isEmpty() && state_.IsUserMapped(i)) continue;
                if (i < sources_.size() && !taken.contains(sources_[i])) {
                    state_.SetMappingSource(i, sources_[i]);
                    taken.insert(sources_[i]);
                    g->setColumnWidth(i + 1, std::max(g->columnWidth(i + 1), TextWidth(g, state_.MappingField(i)) + 40));
                } else {
                    state_.SetMappingSource(i, QString());
                }
            }
        }
    }
    // The blank entry goes in only after the automatic mapping, whose index i must match
    // sources_[i]. Afterwards the list starts with "no source".
    sources_.prepend(QString());
    g->setColumnWidth(0, 30);
    g->FixedCols = 1;
    BuildMenu();
    g->viewport()->update();
}

// Item 0 is the clicked column's id, used as a title; item 1 is a separator; item i + 2 is mapping
// line i. Each action passes its own index to ChooseMenuItem, so picking the title just unmaps the
// column.
void TImportFilePreview::BuildMenu() {
    FieldMenu->clear();
    FieldMenu->addAction(QString());
    FieldMenu->addSeparator();
    for (int i = 0; i < state_.Mappings.size(); ++i) FieldMenu->addAction(state_.DisplayName(state_.MappingField(i)));
    const auto actions = FieldMenu->actions();
    for (int i = 0; i < actions.size(); ++i)
        if (!actions[i]->isSeparator()) connect(actions[i], &QAction::triggered, this, [this, i] { ChooseMenuItem(i); });
}

QString TImportFilePreview::MenuItemText(int item) const {
    const auto actions = FieldMenu->actions();
    return item >= 0 && item < actions.size() ? actions[item]->text() : QString();
}

void TImportFilePreview::HeaderClicked(int column) {
    TImportGrid* g = grdFilePreview;
    // The menu is rebuilt when the number of mapping lines changed since the last build (lines + 2
    // items).
    if (FieldMenu->actions().size() != state_.Mappings.size() + 2) BuildMenu();
    if (column == 0) {
        // Maps source column k to mapping line k, as far as both go.
        for (int k = 1; k < g->columnCount() && k - 1 < state_.Mappings.size(); ++k) {
            if (g->Cell(0, k).trimmed().isEmpty()) continue;
            menuColumn_ = k;
            ChooseMenuItem(k + 1);
        }
        return;
    }
    if (column >= g->columnCount() || g->Cell(0, column).trimmed().isEmpty()) return;
    menuColumn_ = column;
    // The first item is retitled with the clicked column's id before the menu opens.
    FieldMenu->actions().front()->setText(g->Cell(0, column));
    // Without PopupMenus the menu is only prepared; the choice must then come through
    // ChooseMenuItem.
    if (PopupMenus) FieldMenu->popup(QCursor::pos());
}

// The line this column fed is cleared first, so one column never feeds two fields. Then the chosen
// line takes the column. Both changes are marked as user choices, so the automatic mapping will
// not undo them.
void TImportFilePreview::ChooseMenuItem(int item) {
    const QString id = grdFilePreview->Cell(0, menuColumn_);
    if (id.trimmed().isEmpty()) return;
    const int current = state_.FindMapping(id, false);
    if (current >= 0) state_.SetUserMapping(current, QString());
    if (item >= 2) state_.SetUserMapping(item - 2, id);
    grdFilePreview->viewport()->update();
}

// --- Step 8.

namespace {

class MappingDelegate : public GridDelegate {
public:
    MappingDelegate(TImportGrid* grid, TImportMappingGrid* page, TImportFilePreview* preview)
        : GridDelegate(grid), page_(page), preview_(preview) {}
    // Only data rows get editors: a combo of source columns in column 2 and a check box in column
    // 3. Other columns cannot be edited.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        if (index.row() < 1) return nullptr;
        if (index.column() == 2) {
            auto* combo = new QComboBox(parent);
            combo->addItems(preview_->SourceColumns());
            return combo;
        }
        if (index.column() == 3) {
            auto* box = new QCheckBox(parent);
            box->setAutoFillBackground(true);
            return box;
        }
        return nullptr;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) combo->setCurrentText(index.data().toString());
        if (auto* box = qobject_cast<QCheckBox*>(editor)) box->setChecked(index.data().toString() == QLatin1String("1"));
    }
    // Edits go through the page, not the model, so the mapping state changes along with the cell.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) page_->SetSource(index.row(), combo->currentText());
        if (auto* box = qobject_cast<QCheckBox*>(editor)) page_->SetKey(index.row(), box->isChecked());
    }
    // The check-box editor is a square, 4 pixels larger than the indicator, centred on the painted
    // box.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.column() == 3) {
            const int size = editor->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 4;
            editor->setGeometry(QRect(option.rect.center() - QPoint(size / 2, size / 2), QSize(size, size)));
        } else {
            editor->setGeometry(option.rect);
        }
    }

private:
    TImportMappingGrid* page_;
    TImportFilePreview* preview_;
};

}  // namespace

TImportMappingGrid::TImportMappingGrid(TImportWizardState& state, TImportFilePreview& preview, QWidget* parent)
    : QWidget(parent), state_(state), preview_(preview) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    grdMapping = new TImportGrid(this);
    grdMapping->setObjectName(QStringLiteral("grdMapping"));
    // Columns: 0 (hidden) holds the field name that KeyList returns, 1 the display name, 2 the
    // source and 3 the key flag. KeyColumn 3 makes the delegate draw check boxes there, and
    // FixedCols 0 keeps column 1 painted as data.
    grdMapping->KeyColumn = 3;
    grdMapping->FixedCols = 0;
    grdMapping->setColumnCount(4);
    grdMapping->setRowCount(1);
    grdMapping->SetCell(0, 1, QStringLiteral("Destination"));
    grdMapping->SetCell(0, 2, QStringLiteral("Source"));
    grdMapping->setColumnHidden(0, true);
    grdMapping->setColumnWidth(1, 160);
    grdMapping->setColumnWidth(2, 160);
    grdMapping->setColumnWidth(3, 40);
    grdMapping->setItemDelegate(new MappingDelegate(grdMapping, this, &preview_));
    // Editing starts when a cell becomes current or when a selected cell is clicked again.
    grdMapping->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked);
    layout->addWidget(grdMapping);
}

// With no mapping lines, the grid keeps whatever rows it had.
void TImportMappingGrid::PrepareMappingGrid() {
    TImportGrid* g = grdMapping;
    if (state_.Mappings.isEmpty()) return;
    g->setRowCount(int(state_.Mappings.size()) + 1);
    QStringList keys;
    // DatasetKeys is a ';' list; entries are trimmed and upper-cased, and empty entries are
    // skipped.
    for (const QString& k : state_.DatasetKeys.split(QLatin1Char(';'), Qt::SkipEmptyParts)) keys << k.trimmed().toUpper();
    for (int i = 0; i < state_.Mappings.size(); ++i) {
        const QString field = state_.MappingField(i);
        g->SetCell(i + 1, 0, field);
        g->SetCell(i + 1, 1, state_.DisplayName(field));
        g->SetCell(i + 1, 2, state_.MappingSource(i).trimmed());
        // A whole entry of the key list marks the field: ID marks ID, not PID.
        g->SetCell(i + 1, 3, keys.contains(field.trimmed().toUpper()) ? QStringLiteral("1") : QString());
    }
    g->FixedRows = 1;
    g->viewport()->update();
}

void TImportMappingGrid::SetSource(int row, const QString& source) {
    if (row < 1 || row >= grdMapping->rowCount()) return;
    grdMapping->SetCell(row, 2, source);
    // The line is found by the display name in column 1, so when two fields share a display name
    // the first one is mapped.
    const int line = state_.FindMapping(grdMapping->Cell(row, 1), true);
    if (line >= 0) state_.SetUserMapping(line, source);
}

void TImportMappingGrid::SetKey(int row, bool key) {
    if (row < 1 || row >= grdMapping->rowCount()) return;
    // Changes only the grid; the key list is read back from it by KeyList.
    grdMapping->SetCell(row, 3, key ? QStringLiteral("1") : QString());
}

// Gives the checked rows' field names joined by ';', the same form PrepareMappingGrid reads from
// DatasetKeys.
QString TImportMappingGrid::KeyList() const {
    QStringList keys;
    for (int r = 1; r < grdMapping->rowCount(); ++r)
        if (grdMapping->Cell(r, 3) == QLatin1String("1")) keys << grdMapping->Cell(r, 0);
    return keys.join(QLatin1Char(';'));
}

// --- Step 9.

TImportDataPreview::TImportDataPreview(TImportWizardState& state, TImportFilePreview& preview, TImportMappingGrid& mapping,
                                       QWidget* parent)
    : QWidget(parent), state_(state), preview_(preview), mapping_(mapping) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    grdDataPreview = new TImportGrid(this);
    grdDataPreview->setObjectName(QStringLiteral("grdDataPreview"));
    layout->addWidget(grdDataPreview);
}

// Builds one column per mapping row that has a source, in mapping order, and fills it from the
// file-preview column whose row-0 id matches. Data rows 2.. of the file preview become rows 1..,
// so a preview with 5 rows (3 data) gives a header plus 3 rows.
void TImportDataPreview::PrepareDataPreview() {
    TImportGrid* g = grdDataPreview;
    const TImportGrid* fp = preview_.grdFilePreview;
    const TImportGrid* mg = mapping_.grdMapping;
    g->clearContents();
    std::vector<int> mapped;
    for (int r = 1; r < mg->rowCount(); ++r)
        if (!mg->Cell(r, 2).trimmed().isEmpty()) mapped.push_back(r);
    g->setColumnCount(int(mapped.size()) + 1);
    g->setRowCount(std::max(1, fp->rowCount() - 1));
    for (std::size_t k = 0; k < mapped.size(); ++k) {
        const QString name = mg->Cell(mapped[k], 1);
        g->SetCell(0, int(k) + 1, name);
        g->setColumnWidth(int(k) + 1, TextWidth(g, name) + 30);
    }
    g->setColumnWidth(0, 30);
    g->FixedCols = 1;
    bool numbered = false;
    for (std::size_t k = 0; k < mapped.size(); ++k) {
        const QString source = mg->Cell(mapped[k], 2).trimmed();
        int from = -1;
        for (int c = 1; c < fp->columnCount(); ++c)
            if (fp->Cell(0, c) == source) {
                from = c;
                break;
            }
        // A source missing from the file preview leaves its column titled but empty.
        if (from < 0) continue;
        for (int r = 2; r < fp->rowCount(); ++r) {
            g->SetCell(r - 1, int(k) + 1, fp->Cell(r, from));
            // Only the first matched column writes the row numbers.
            if (!numbered) g->SetCell(r - 1, 0, QString::number(r - 1));
        }
        numbered = true;
    }
    g->FixedRows = 1;
    Q_UNUSED(state_);
    g->viewport()->update();
}

// --- Step 5.

const QString TImportBreakEditor::kInstructions = QStringLiteral(
    "Lines with arrows signify field breaks.\r\n"
    "To CREATE a break line, click at the desired position\r\n"
    "To DELETE a break line, double click on the line\r\n"
    "To MOVE a break line, click and drag it");

// Forwards painting and mouse events to the editor. The fixed-pitch font lets an x position map to
// a character as x / CharWidth().
class TImportBreakEditor::Area : public QWidget {
public:
    explicit Area(TImportBreakEditor* editor) : QWidget(editor), e_(editor) {
        setObjectName(QStringLiteral("FieldAdjustment"));
        setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        setMouseTracking(false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        e_->Paint(p);
    }
    void mousePressEvent(QMouseEvent* ev) override { e_->MouseDown(int(ev->position().x()), false); }
    void mouseDoubleClickEvent(QMouseEvent* ev) override { e_->MouseDown(int(ev->position().x()), true); }
    void mouseMoveEvent(QMouseEvent* ev) override { e_->MouseMove(int(ev->position().x())); }
    void mouseReleaseEvent(QMouseEvent*) override { e_->MouseUp(); }

private:
    TImportBreakEditor* e_;
};

TImportBreakEditor::TImportBreakEditor(TImportWizardState& state, TImportFilePreview& preview, QWidget* parent)
    : QWidget(parent), state_(state), preview_(preview) {
    auto* layout = new QVBoxLayout(this);
    Instructions = new QLabel(this);
    Instructions->setObjectName(QStringLiteral("lblBreaks"));
    layout->addWidget(Instructions);
    auto* grid = new QGridLayout;
    Canvas = new Area(this);
    // Room for the five text lines, a sixth line's worth for the ruler numbers, and 20 pixels for
    // the ruler and arrows.
    Canvas->setMinimumHeight(LineHeight() * 6 + 20);
    VertBar = new QScrollBar(Qt::Vertical, this);
    HorzBar = new QScrollBar(Qt::Horizontal, this);
    // Horizontal scrolling is in characters, from 0 to 1000; the handler clamps to the same range.
    HorzBar->setRange(0, 1000);
    VertBar->setPageStep(5);
    grid->addWidget(Canvas, 0, 0);
    grid->addWidget(VertBar, 0, 1);
    grid->addWidget(HorzBar, 1, 0);
    layout->addLayout(grid, 1);
    connect(HorzBar, &QScrollBar::valueChanged, this, [this](int v) {
        hOffset_ = std::clamp(v, 0, 1000);
        Canvas->update();
    });
    connect(VertBar, &QScrollBar::valueChanged, this, [this](int v) {
        vOffset_ = std::max(0, v);
        Canvas->update();
    });
}

// At least 1, so x / CharWidth() never divides by zero.
int TImportBreakEditor::CharWidth() const {
    return std::max(1, QFontMetrics(QFontDatabase::systemFont(QFontDatabase::FixedFont)).horizontalAdvance(QLatin1Char('W')));
}

int TImportBreakEditor::LineHeight() const {
    return QFontMetrics(QFontDatabase::systemFont(QFontDatabase::FixedFont)).boundingRect(QStringLiteral("Wg")).height();
}

// Reloads the lines without structure, lets the vertical bar span one step per line, and returns
// both offsets to the start.
void TImportBreakEditor::Enter() {
    preview_.LoadTextPreview(false, nullptr);
    VertBar->setRange(0, int(preview_.TextLines().size()));
    hOffset_ = vOffset_ = 0;
    HorzBar->setValue(0);
    VertBar->setValue(0);
    Instructions->setText(kInstructions);
    Canvas->update();
}

// Draws five lines starting at vOffset_, and e characters starting at hOffset_. Above them is a
// ruler with a tick per character, longer ticks every 5 and numbers every 10 except 0. Each
// visible break is an arrow plus a line, dotted while dragged.
void TImportBreakEditor::Paint(QPainter& p) {
    const int W = CharWidth(), H = LineHeight();
    const int top = TextTop();
    const QRect text(0, top, Canvas->width() - 1, Canvas->height() - top - 1);
    p.fillRect(Canvas->rect(), palette().color(QPalette::Window));
    p.fillRect(text, Qt::white);
    p.setPen(Qt::black);
    p.drawRect(text);
    // The number of whole characters that fit, at least 1; it also becomes the horizontal page
    // step.
    const int e = std::max(1, text.width() / W);
    HorzBar->setPageStep(e);
    p.setFont(Canvas->font());
    const auto& lines = preview_.TextLines();
    for (int f = 0; f < 5; ++f) {
        const int i = vOffset_ + f;
        if (i >= int(lines.size())) break;
        const QString line = state_.Decode(lines[std::size_t(i)]).mid(hOffset_, e);
        p.drawText(QRect(text.left() + 1, text.top() + H * f, text.width() - 2, H), Qt::AlignLeft | Qt::AlignVCenter, line);
    }
    // The ruler.
    const int ruler = top - 8;
    p.drawLine(0, ruler, text.right(), ruler);
    QFont small = Canvas->font();
    small.setPointSizeF(std::max(5.0, small.pointSizeF() * 0.75));
    p.setFont(small);
    for (int g = 0; g <= e; ++g) {
        const int number = hOffset_ + g;
        const int x = g * W;
        p.drawLine(x, ruler, x, ruler - (number % 5 == 0 ? 5 : 2));
        if (number % 10 == 0 && number != 0)
            p.drawText(QRect(x - 20, ruler - 6 - H, 40, H), Qt::AlignHCenter | Qt::AlignBottom, QString::number(number));
    }
    for (int k = 0; k < int(state_.Breaks.size()); ++k) {
        const int b = state_.Breaks[std::size_t(k)];
        if (b < hOffset_ || b >= hOffset_ + e) continue;
        // Break b is drawn at the left edge of character b counted from 0, which is after the b-th
        // character counted from 1, where LoadTextPreview ends a column. With W 8, hOffset_ 10 and
        // b 15, x is 40.
        const int x = (b - hOffset_) * W;
        p.setBrush(Qt::black);
        p.setPen(Qt::black);
        const QPoint arrow[] = {QPoint(x, top - 7), QPoint(x - 3, top - 3), QPoint(x + 3, top - 3)};
        p.drawPolygon(arrow, 3);
        p.setPen(QPen(Qt::black, 1, k == dragged_ && dragging_ ? Qt::DotLine : Qt::SolidLine));
        p.drawLine(x, top - 3, x, text.bottom());
    }
}

// Any press drops the cached structures, so step 6 guesses them again. Pressing on a break starts
// dragging it, and double-clicking deletes it. A single press elsewhere adds a break there, unless
// it is at the canvas's left edge (c 0), so no break duplicates another.
void TImportBreakEditor::MouseDown(int x, bool doubleClick) {
    state_.Structures.reset();
    const int c = x / CharWidth();
    const int pos = hOffset_ + c;
    auto& breaks = state_.Breaks;
    const auto found = std::find(breaks.begin(), breaks.end(), pos);
    if (found != breaks.end()) {
        if (doubleClick) {
            breaks.erase(found);
            dragged_ = -1;
            dragging_ = false;
        } else {
            dragged_ = int(found - breaks.begin());
            dragging_ = true;
        }
    } else if (!doubleClick && c != 0) {
        breaks.push_back(pos);
    }
    Canvas->update();
}

// Mouse tracking is off, so moves arrive only while a button is held. The dragged break follows
// the cursor but never onto the canvas's first character.
void TImportBreakEditor::MouseMove(int x) {
    if (!dragging_ || dragged_ < 0 || dragged_ >= int(state_.Breaks.size())) return;
    state_.Structures.reset();
    const int c = x / CharWidth();
    int& b = state_.Breaks[std::size_t(dragged_)];
    if (c != 0 && hOffset_ + c != b) {
        b = hOffset_ + c;
        Canvas->update();
    }
}

// Ends the drag; the break stays where it was last moved.
void TImportBreakEditor::MouseUp() {
    dragging_ = false;
    dragged_ = -1;
    Canvas->update();
}

// --- Step 6.

const QStringList TImportStructurePage::kTypes = {
    QStringLiteral("tinyint"),  QStringLiteral("smallint"),   QStringLiteral("mediumint"), QStringLiteral("int"),
    QStringLiteral("bigint"),   QStringLiteral("double"),     QStringLiteral("float"),     QStringLiteral("decimal"),
    QStringLiteral("char"),     QStringLiteral("varchar"),    QStringLiteral("date"),      QStringLiteral("time"),
    QStringLiteral("timestamp"), QStringLiteral("datetime"),  QStringLiteral("tinyblob"),  QStringLiteral("blob"),
    QStringLiteral("mediumblob"), QStringLiteral("longblob"), QStringLiteral("tinytext"),  QStringLiteral("text"),
    QStringLiteral("mediumtext"), QStringLiteral("longtext")};

namespace {

// Column 1, the type, is edited with a combo of kTypes; other columns use the default editor.
class TypeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.column() != 1) return QStyledItemDelegate::createEditor(parent, option, index);
        auto* combo = new QComboBox(parent);
        combo->addItems(TImportStructurePage::kTypes);
        return combo;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) combo->setCurrentText(index.data().toString());
        else QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) model->setData(index, combo->currentText());
        else QStyledItemDelegate::setModelData(editor, model, index);
    }
};

}  // namespace

TImportStructurePage::TImportStructurePage(TImportWizardState& state, TImportFilePreview& preview, QWidget* parent)
    : QWidget(parent), state_(state), preview_(preview) {
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("New Table Name:"), this));
    cbNewTable = new QComboBox(this);
    cbNewTable->setObjectName(QStringLiteral("cbNewTable"));
    cbNewTable->setEditable(true);
    cbNewTable->setInsertPolicy(QComboBox::NoInsert);
    row->addWidget(cbNewTable, 1);
    layout->addLayout(row);
    grdStructure = new QTableWidget(0, 3, this);
    grdStructure->setObjectName(QStringLiteral("grdStructure"));
    grdStructure->setHorizontalHeaderLabels({QStringLiteral("Field Name"), QStringLiteral("Type"), QStringLiteral("Length")});
    grdStructure->setColumnWidth(2, 80);
    grdStructure->setItemDelegate(new TypeDelegate(grdStructure));
    grdStructure->verticalHeader()->hide();
    layout->addWidget(grdStructure, 1);
    // activated fires only on a user's choice, not on programmatic changes. A name typed into the
    // box is written back when editing finishes.
    connect(cbNewTable, &QComboBox::activated, this, [this](int index) { ChooseTable(index); });
    connect(cbNewTable->lineEdit(), &QLineEdit::editingFinished, this, [this] { NameBoxExit(); });
    connect(grdStructure, &QTableWidget::cellChanged, this, [this](int r, int c) { CellEdited(r, c); });
}

// Returns at once if structures are cached. Text columns come from the preview's rows 0 and 1: a
// column with a length under 256 becomes varchar 255, anything else longtext. Other types ask
// their source's Guess. The result is true when the first table has columns.
bool TImportStructurePage::GuessStructure(bool probe) {
    if (state_.Structures) return true;
    std::vector<TImportTableStructure> tables;
    if (state_.TableType == TTableTypeImport::teText) {
        QStringList lengths;
        preview_.LoadTextPreview(true, &lengths);
        const TImportGrid* g = preview_.grdFilePreview;
        TImportTableStructure t;
        for (int k = 1; k < g->columnCount(); ++k) {
            TImportColumnStructure c;
            c.Name = g->Cell(1, k);
            c.Source = g->Cell(0, k);
            bool ok = false;
            // A missing or unparsable length counts as 256, giving longtext.
            const int length = k - 1 < lengths.size() ? lengths[k - 1].toInt(&ok) : 256;
            if (ok && length < 256) {
                c.Type = QStringLiteral("varchar");
                c.Length = QStringLiteral("255");
            } else {
                c.Type = QStringLiteral("longtext");
                c.Length = QStringLiteral("0");
            }
            t.Columns.push_back(c);
        }
        // completeBaseName drops only the last suffix: "orders.backup.csv" gives "orders.backup".
        t.TableName = QFileInfo(state_.FileName).completeBaseName();
        tables.push_back(t);
    } else if (const TImportPreviewSource* source = FindImportPreviewSource(state_.TableType); source && source->Guess) {
        tables = source->Guess(state_);
    }
    // A target name replaces the guessed name only when exactly one table was guessed.
    if (!state_.TargetTableName.isEmpty() && tables.size() == 1) tables.front().TableName = state_.TargetTableName;
    const bool result = !tables.empty() && !tables.front().Columns.empty();
    state_.Structures = std::move(tables);
    // A probe only reports whether a structure can be guessed and caches nothing; the preview grid
    // still holds what LoadTextPreview wrote.
    if (probe) {
        state_.Structures.reset();
        return result;
    }
    cbNewTable->clear();
    for (const auto& t : *state_.Structures) cbNewTable->addItem(t.TableName);
    if (cbNewTable->count() > 0) {
        cbNewTable->setCurrentIndex(0);
        ChooseTable(0);
    } else {
        grdStructure->setRowCount(0);
    }
    return result;
}

// Fills the grid from the chosen table. filling_ keeps the cellChanged signals this raises from
// writing back into the structure. Length is shown only for char and varchar.
void TImportStructurePage::ChooseTable(int index) {
    if (!state_.Structures || index < 0 || index >= int(state_.Structures->size())) return;
    table_ = index;
    filling_ = true;
    const auto& columns = (*state_.Structures)[std::size_t(index)].Columns;
    grdStructure->clearContents();
    grdStructure->setRowCount(int(columns.size()));
    for (int r = 0; r < int(columns.size()); ++r) {
        const auto& c = columns[std::size_t(r)];
        grdStructure->setItem(r, 0, new QTableWidgetItem(c.Name));
        grdStructure->setItem(r, 1, new QTableWidgetItem(c.Type));
        const bool sized = c.Type == QLatin1String("varchar") || c.Type == QLatin1String("char");
        grdStructure->setItem(r, 2, new QTableWidgetItem(sized ? c.Length : QString()));
    }
    filling_ = false;
}

// Writes the edited name into the current structure and its combo entry.
void TImportStructurePage::NameBoxExit() {
    if (!state_.Structures || table_ < 0 || table_ >= int(state_.Structures->size())) return;
    const QString name = cbNewTable->currentText();
    (*state_.Structures)[std::size_t(table_)].TableName = name;
    cbNewTable->setItemText(table_, name);
}

// Copies one edited cell into the current table's column: 0 name, 1 type, 2 length. It is ignored
// while ChooseTable fills the grid.
void TImportStructurePage::CellEdited(int row, int column) {
    if (filling_ || !state_.Structures || table_ < 0 || table_ >= int(state_.Structures->size())) return;
    auto& columns = (*state_.Structures)[std::size_t(table_)].Columns;
    if (row < 0 || row >= int(columns.size())) return;
    const QString text = grdStructure->item(row, column) ? grdStructure->item(row, column)->text() : QString();
    auto& c = columns[std::size_t(row)];
    if (column == 0) c.Name = text;
    else if (column == 1) c.Type = text;
    else if (column == 2) c.Length = text;
}
