#include "import/SpreadsheetModel.h"

#include <climits>

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include "import/ImportMessages.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"

int ColumnNameToIndex(const QString& name) {
    const QString upper = name.toUpper();
    long long n = 0;
    for (const QChar c : upper) {
        if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return -1;
        n = n * 26 + (c.unicode() - 'A' + 1);
        if (n > INT_MAX) n = static_cast<long long>(INT_MAX) + 1;  // saturate: no sheet has it
    }
    return n == 0 ? 0 : static_cast<int>(n - 1);
}

QString ColumnIndexToName(int number) {
    QString s;
    while (number > 0) {
        s.prepend(QChar(static_cast<char16_t>('A' + (number - 1) % 26)));
        number = (number - 1) / 26;
    }
    return s;
}

QString DecodeSheetText(std::string_view bytes, int codePage) {
    if (codePage > 0 && codePage != CP_UTF16LE && CodePageConverterName(codePage)) {
        try {
            return CodePageToUnicode(codePage, bytes);
        } catch (const std::exception&) {
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError()) return text;
    return CodePageToUnicode(1252, bytes);
}

// ---------------------------------------------------------------------------------------

const TZqICell* TSpreadSheetCols::CellAt(int column) const {
    if (column < 0 || column >= Count()) return nullptr;
    const TZqICell& c = cells_[static_cast<size_t>(column)];
    return c.Value.isValid() ? &c : nullptr;
}

void TSpreadSheetCols::PutCell(int column, const TZqICell& cell) {
    if (column < 0) return;
    if (column >= Count()) cells_.resize(static_cast<size_t>(column) + 1);
    cells_[static_cast<size_t>(column)] = cell;
}

const TSpreadSheetRow* TSpreadSheetCells::Row(int index) const {
    return index >= 0 && index < Count() ? &rows_[static_cast<size_t>(index)] : nullptr;
}

void TSpreadSheetCells::SetCell(int row, int column, const QVariant& value, TAlignment alignment) {
    if (!value.isValid() || value.isNull() || row < 0 || column < 0) return;
    if (row >= Count()) rows_.resize(static_cast<size_t>(row) + 1);
    rows_[static_cast<size_t>(row)].Cols.PutCell(column, TZqICell{value, alignment});
    ColCount = std::max(ColCount, column + 1);
    RowCount = std::max(RowCount, row + 1);
}

QVariant TSpreadSheetCells::GetCell(int row, int column) const {
    if (row < 0 || row >= RowCount) return QVariant();
    const TSpreadSheetRow* r = Row(row);
    const TZqICell* c = r ? r->Cols.CellAt(column) : nullptr;
    return c ? c->Value : QVariant();
}

void TSpreadSheetCells::DeleteRow(int index) {
    if (index >= 0 && index < Count()) rows_.erase(rows_.begin() + index);
}

void TSpreadSheetCells::Clear() {
    rows_.clear();
    rows_.shrink_to_fit();
    DimensionLastRow = DimensionLastColumn = ColCount = RowCount = 0;
}

int TSpreadSheets::AddSheet() {
    auto s = std::make_unique<TSpreadSheet>();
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
    Sheets.Clear();
    if (fileName.trimmed().isEmpty()) throw Exception(QStringLiteral("File is not defined."));
    if (!QFileInfo(fileName).isFile()) throw Exception(QStringLiteral("File is not exists."));
    FileName = fileName;
    if (!OnDimensions)
        OnDimensions = [](TSpreadSheetFile* f, int sheet, int, int lastRow, int, int lastColumn) {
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
    if (ProgressCallback) ProgressCallback(position, totalSize);
    if (OnLoadProgress) OnLoadProgress(this, position, totalSize);
}

void TSpreadSheetFile::Damaged(const QString& what) const {
    throw Exception(QStringLiteral("%1 is damaged: %2").arg(QDir::toNativeSeparators(FileName), what));
}
