/*
 * Implements the workbook model: column-letter conversion, decoding of a sheet file's 8-bit text,
 * and each sheet's cell store. A sheet keeps a vector of rows whose cell lists are views into an
 * arena of mapped page chunks owned by TSpreadSheetCells. SetCell grows the row list, PutCell
 * places or moves a row's cells within the arena, and Clear destroys the rows (and so their cells'
 * values) before it unmaps the chunks. TSpreadSheetFile::LoadFromFile empties Sheets and installs
 * default handlers that route a reader's events into Sheets, so a reader calls it before it reads.
 */
#include "import/SpreadsheetModel.h"

#include <algorithm>
#include <climits>
#include <new>

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include "import/ImportMessages.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"
#include "platform/data/PageMemory.h"

// Bijective base 26: "AA" gives n = 1, then 1*26+1 = 27, and the result is 26. Empty text leaves n
// at 0 and returns 0.
int ColumnNameToIndex(const QString& name) {
    const QString upper = name.toUpper();
    long long n = 0;
    for (const QChar c : upper) {
        if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return -1;
        n = n * 26 + (c.unicode() - 'A' + 1);
        // Clamping keeps the next n*26+26 well inside long long, so a long name ends as INT_MAX
        // instead of overflowing.
        if (n > INT_MAX) n = static_cast<long long>(INT_MAX) + 1;  // saturate: no sheet has it
    }
    return n == 0 ? 0 : static_cast<int>(n - 1);
}

// Each step takes (number-1)%26 as the last letter. For 28: 27%26 = 1 gives 'B', then number =
// 27/26 = 1 gives 'A', so the result is "AB".
QString ColumnIndexToName(int number) {
    QString s;
    while (number > 0) {
        s.prepend(QChar(static_cast<char16_t>('A' + (number - 1) % 26)));
        number = (number - 1) / 26;
    }
    return s;
}

QString DecodeSheetText(std::string_view bytes, int codePage) {
    // UTF-16LE and pages without a converter skip to the UTF-8 test; a converter that throws falls
    // through to it as well.
    if (codePage > 0 && codePage != CP_UTF16LE && CodePageConverterName(codePage)) {
        try {
            return CodePageToUnicode(codePage, bytes);
        } catch (const std::exception&) {
        }
    }
    // Decoded in one call, so hasError reports any invalid sequence in the whole text, and only
    // then is Windows-1252 used.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError()) return text;
    return CodePageToUnicode(1252, bytes);
}

QVariant SheetTextValue(std::string_view bytes, int codePage, bool asciiAsBytes) {
    // With asciiAsBytes, empty text passes all_of and comes back as an empty QByteArray, not a
    // QString.
    if (asciiAsBytes && std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // A declared page always gives a QString, because DecodeSheetText never hands back raw bytes.
    if (codePage > 0) return DecodeSheetText(bytes, codePage);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError()) return text;
    // No page and not UTF-8: the bytes themselves, for the import to read as it reads text files.
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// ---------------------------------------------------------------------------------------

namespace {

// A sheet's first chunk is small (a workbook may hold many sheets of a few cells, and a
// large chunk would be a huge page each); chunks double up to about 4 MB.
constexpr std::size_t kFirstChunkCells = (64u << 10) / sizeof(TZqICell);
constexpr std::size_t kChunkCells = (4u << 20) / sizeof(TZqICell);

}  // namespace

TSpreadSheetCols::~TSpreadSheetCols() { Destroy(); }

// The source is left empty, so its destructor destroys no cells that now belong to this object.
TSpreadSheetCols::TSpreadSheetCols(TSpreadSheetCols&& other) noexcept
    : cells_(other.cells_), count_(other.count_), capacity_(other.capacity_) {
    other.cells_ = nullptr;
    other.count_ = other.capacity_ = 0;
}

TSpreadSheetCols& TSpreadSheetCols::operator=(TSpreadSheetCols&& other) noexcept {
    if (this != &other) {
        // Only this row's cell values are destroyed; their storage stays in the arena until
        // FreeArena.
        Destroy();
        cells_ = other.cells_;
        count_ = other.count_;
        capacity_ = other.capacity_;
        other.cells_ = nullptr;
        other.count_ = other.capacity_ = 0;
    }
    return *this;
}

void TSpreadSheetCols::Destroy() {
    // The storage is the arena's; the cells' values are freed here.
    for (int i = 0; i < count_; ++i) cells_[i].~TZqICell();
    cells_ = nullptr;
    count_ = capacity_ = 0;
}

const TZqICell* TSpreadSheetCols::CellAt(int column) const {
    if (column < 0 || column >= Count()) return nullptr;
    const TZqICell& c = cells_[column];
    // Gap entries hold a default, invalid QVariant, so they read as "no cell", just like an index
    // out of range.
    return c.Value.isValid() ? &c : nullptr;
}

TSpreadSheetCells::~TSpreadSheetCells() { Clear(); }

// Bump allocator returning raw, unconstructed storage. Only the last chunk is tried; when it lacks
// room, the space left in it is abandoned and a new chunk is mapped.
TZqICell* TSpreadSheetCells::TakeCells(int count) {
    const std::size_t n = static_cast<std::size_t>(count);
    if (arena_.empty() || arena_.back().size - arena_.back().used < n) {
        // Sizes double from kFirstChunkCells up to kChunkCells; a request larger than that gets a
        // chunk of exactly its own size.
        const std::size_t grown = arena_.empty() ? kFirstChunkCells : std::min(arena_.back().size * 2, kChunkCells);
        const std::size_t cells = std::max(grown, n);
        Chunk c;
        c.size = cells;
        c.pages = MapPages(cells * sizeof(TZqICell));
        arena_.push_back(c);
    }
    Chunk& c = arena_.back();
    TZqICell* at = static_cast<TZqICell*>(c.pages) + c.used;
    c.used += n;
    return at;
}

// Must run after every cell in the chunks has been destroyed, as Clear ensures by clearing the
// rows first.
void TSpreadSheetCells::FreeArena() {
    for (const Chunk& c : arena_) UnmapPages(c.pages, c.size * sizeof(TZqICell));
    arena_.clear();
}

void TSpreadSheetCells::PutCell(TSpreadSheetCols& cols, int column, TZqICell cell, int columns) {
    // Negative columns are dropped silently, like Null values in SetCell.
    if (column < 0) return;
    if (column >= cols.count_) {
        if (column >= cols.capacity_) {
            // A new place for the row's cells; the old one stays unused in the arena.
            const int capacity = std::max({column + 1, std::min(columns, 256), cols.capacity_ * 2});
            TZqICell* cells = TakeCells(capacity);
            for (int i = 0; i < cols.count_; ++i) {
                // Cells are move-constructed into the new place and the old ones destroyed, so no
                // value is freed twice.
                new (&cells[i]) TZqICell(std::move(cols.cells_[i]));
                cols.cells_[i].~TZqICell();
            }
            cols.cells_ = cells;
            cols.capacity_ = capacity;
        }
        // Columns skipped over become empty cells, which CellAt reports as absent.
        for (int i = cols.count_; i <= column; ++i) new (&cols.cells_[i]) TZqICell();
        cols.count_ = column + 1;
    }
    cols.cells_[column] = std::move(cell);
}

const TSpreadSheetRow* TSpreadSheetCells::Row(int index) const {
    return index >= 0 && index < Count() ? &rows_[static_cast<size_t>(index)] : nullptr;
}

void TSpreadSheetCells::SetCell(int row, int column, const QVariant& value, TAlignment alignment) {
    if (!value.isValid() || value.isNull() || row < 0 || column < 0) return;
    if (row >= Count()) {
        // The rows a reader declared, at once (a declared count is only believed so far).
        if (rows_.empty() && DimensionLastRow > row) rows_.reserve(static_cast<size_t>(std::min(DimensionLastRow, 1 << 20)));
        // Rows between the old end and this row become empty rows.
        rows_.resize(static_cast<size_t>(row) + 1);
    }
    // A new row takes the width of the rows before it at once (a declared width could be
    // far wider than the cells).
    PutCell(rows_[static_cast<size_t>(row)].Cols, column, TZqICell{value, alignment}, ColCount);
    ColCount = std::max(ColCount, column + 1);
    RowCount = std::max(RowCount, row + 1);
}

void TSpreadSheetCells::MarkBlankRow(int row) {
    if (row < 0) return;
    // Grows RowCount but not ColCount: a blank row adds no columns.
    if (row >= Count()) rows_.resize(static_cast<size_t>(row) + 1);
    rows_[static_cast<size_t>(row)].Blank = true;
    RowCount = std::max(RowCount, row + 1);
}

QVariant TSpreadSheetCells::GetCell(int row, int column) const {
    // Rows at or past RowCount give an invalid QVariant without a lookup.
    if (row < 0 || row >= RowCount) return QVariant();
    const TSpreadSheetRow* r = Row(row);
    const TZqICell* c = r ? r->Cols.CellAt(column) : nullptr;
    return c ? c->Value : QVariant();
}

void TSpreadSheetCells::DeleteRow(int index) {
    // Later rows move up by one index.
    if (index >= 0 && index < Count()) rows_.erase(rows_.begin() + index);
}

void TSpreadSheetCells::Clear() {
    // The rows go first: their destructors touch cells that live in the pages FreeArena unmaps.
    rows_.clear();
    rows_.shrink_to_fit();
    FreeArena();
    DimensionLastRow = DimensionLastColumn = ColCount = RowCount = 0;
}

int TSpreadSheets::AddSheet() {
    auto s = std::make_unique<TSpreadSheet>();
    // The caption is ImportCaption(12) followed by the new sheet's position, counted from 1.
    s->Caption = ImportCaption(12) + QString::number(Count() + 1);
    sheets_.push_back(std::move(s));
    return Count() - 1;
}

TSpreadSheet& TSpreadSheets::Sheet(int index) {
    if (index < 0) index = 0;
    while (index >= Count()) AddSheet();
    return *sheets_[static_cast<size_t>(index)];
}

void TSpreadSheets::DeleteSheet(int index) {
    if (index >= 0 && index < Count()) sheets_.erase(sheets_.begin() + index);
}

void TSpreadSheets::Clear() {
    while (!sheets_.empty()) sheets_.pop_back();
}

// ---------------------------------------------------------------------------------------

void TSpreadSheetFile::LoadFromFile(const QString& fileName) {
    // Emptied first, so an earlier load's sheets are gone even when the checks below throw.
    Sheets.Clear();
    if (fileName.trimmed().isEmpty()) throw Exception(QStringLiteral("File is not defined."));
    if (!QFileInfo(fileName).isFile()) throw Exception(QStringLiteral("File is not exists."));
    FileName = fileName;
    // Only events the caller left unset get a default, so the caller's own handlers take over from
    // these.
    if (!OnDimensions)
        OnDimensions = [](TSpreadSheetFile* f, int sheet, int, int lastRow, int, int lastColumn) {
            // Sheet() creates the sheet if needed; the stored DimensionLastRow later sizes the row
            // reserve in SetCell.
            TSpreadSheetCells& c = f->Sheets.Sheet(sheet).Cells;
            c.DimensionLastRow = lastRow;
            c.DimensionLastColumn = lastColumn;
        };
    if (!OnCellValue)
        OnCellValue = [](TSpreadSheetFile* f, int sheet, int row, int column, const QVariant& v, TAlignment a) {
            f->Sheets.Sheet(sheet).Cells.SetCell(row, column, v, a);
        };
    if (!OnGetCellValue)
        OnGetCellValue = [](TSpreadSheetFile* f, int sheet, int row, int column, QVariant& v) {
            v = f->Sheets.Sheet(sheet).Cells.GetCell(row, column);
        };
    if (!OnSheet)
        OnSheet = [](TSpreadSheetFile* f, const QString& caption, int, bool&) {
            const int i = f->Sheets.AddSheet();
            if (!caption.isEmpty()) f->Sheets.Sheet(i).Caption = caption;
        };
}

void TSpreadSheetFile::DoLoadProgress(qint64 position, qint64 totalSize) {
    // Either listener may be absent; both are called when both are set.
    if (ProgressCallback) ProgressCallback(position, totalSize);
    if (OnLoadProgress) OnLoadProgress(this, position, totalSize);
}

void TSpreadSheetFile::Damaged(const QString& what) const {
    // Always throws; the path is shown with the platform's separators.
    throw Exception(QStringLiteral("%1 is damaged: %2").arg(QDir::toNativeSeparators(FileName), what));
}
