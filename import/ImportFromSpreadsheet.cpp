/*
 * Implements the wizard's spreadsheet preview and structure guess and the importers for Excel,
 * Lotus, Quattro Pro and dBase sources. The preview and the guess each load the whole file into a
 * reader of their own through LoadedReader and read that reader's sheet model; a dBase reader is
 * recognised by its type and described by its field list instead. TZqImportFromCell either takes
 * rows from the reader one at a time as it reads them (byRows_) or walks the loaded model's rows,
 * passing over blank ones. Each source name is resolved to a column once through sources_, and its
 * value is then fetched per row through CellOf, with a direct path for numbers and ASCII bytes.
 * TZqImportFromDBF counts and checks every record when the source opens and then seeks forward
 * record by record; for every importer OpenSource must come before First, Next and ReadRecord.
 */
#include "import/ImportFromSpreadsheet.h"

#include <climits>

#include <QFileInfo>

#include "client/MySQLDataset.h"
#include "import/DBaseReader.h"
#include "import/ExcelReader.h"
#include "import/ImportMessages.h"
#include "import/LotusReaders.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"
#include "platform/OemCodePage.h"

namespace {

// A source column's name: the text the value holds, without a copy where it is a
// string (asked for every cell of a run).
const QString& SourceName(const QVariant& value, QString& scratch) {
    // For a QString the reference points into the variant's own storage, so it is valid only while
    // value lives; any other type is converted into scratch, which the caller must keep alive
    // while the reference is used.
    if (value.typeId() == QMetaType::QString) return *static_cast<const QString*>(value.constData());
    scratch = value.toString();
    return scratch;
}

// The number of preview rows PreviewSpreadSheet hands to addRow.
constexpr int kPreviewRows = 21;

// The text of a cell, used for header names and to measure widths: dates in a fixed sortable form,
// bytes decoded from textPage when it is nonzero, and anything else through QVariant's own
// conversion.
QString CellText(const QVariant& v, int textPage) {
    if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (v.typeId() == QMetaType::QDate) return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    if (v.typeId() == QMetaType::QByteArray && textPage != 0) {
        const QByteArray& bytes = *static_cast<const QByteArray*>(v.constData());
        return CodePageToUnicode(textPage, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    }
    return v.toString();
}

// The progress callback is set before the load so that it follows it; a load failure propagates,
// and so does CreateSpreadSheetReader's exception for a type that is not a spreadsheet.
std::unique_ptr<TSpreadSheetFile> LoadedReader(TTableTypeImport type, const QString& fileName,
                                               const std::function<void(qint64, qint64)>& progress = nullptr) {
    std::unique_ptr<TSpreadSheetFile> reader = CreateSpreadSheetReader(type);
    reader->ProgressCallback = progress;
    reader->LoadFromFile(fileName);
    return reader;
}

}  // namespace

std::unique_ptr<TSpreadSheetFile> CreateSpreadSheetReader(TTableTypeImport type) {
    switch (type) {
    case TTableTypeImport::teDBase: return std::make_unique<TDBF>();
    case TTableTypeImport::teXLS: return std::make_unique<TMSExcel>();
    case TTableTypeImport::teWKS: return std::make_unique<TLotus123>();
    case TTableTypeImport::teQuattro: return std::make_unique<TQuattroPro>();
    default: throw Exception(QStringLiteral("Incorrect type of spreadsheet"));
    }
}

// Example: count 3 with an empty list gives A/0, B/1 and C/2; the list "B;D" gives B and D, each
// with the index ColumnNameToIndex returns for its letters.
void FillColumnNames(int count, const QString& nameList, std::vector<TSheetColumnName>& names) {
    names.clear();
    if (nameList.isEmpty()) {
        for (int i = 1; i <= count; ++i) names.push_back({ColumnIndexToName(i), i - 1});
        return;
    }
    for (const QString& n : nameList.split(QLatin1Char(';'))) names.push_back({n, ColumnNameToIndex(n)});
}

// For alphabet naming the column comes from the name's letters, not from the stored Index; other
// kinds, such as dBase field names, use Index. A null row or a negative column gives Null.
QVariantList FillRowValues(const TSpreadSheetRow* row, TZqIColumnNameKind nameKind,
                           const std::vector<TSheetColumnName>& names) {
    QVariantList values;
    values.reserve(static_cast<qsizetype>(names.size()));
    for (const TSheetColumnName& n : names) {
        const int column = nameKind == TZqIColumnNameKind::nkAlphabet ? ColumnNameToIndex(n.Name) : n.Index;
        const TZqICell* cell = row && column >= 0 ? row->Cols.CellAt(column) : nullptr;
        values.push_back(cell ? cell->Value : QVariant());
    }
    return values;
}

// The captions of all sheets are collected before sheetIndex is used. For a dBase file the names
// are its field names and nameList is ignored.
void PreviewSpreadSheet(TTableTypeImport type, const QString& fileName, int sheetIndex, const QString& nameList,
                        const TPreviewAddRow& addRow, std::vector<TSheetColumnName>& names, QStringList& sheetNames,
                        int rowLast, int rowFirst, const std::function<void(qint64, qint64)>& progress) {
    std::unique_ptr<TSpreadSheetFile> reader = LoadedReader(type, fileName, progress);
    sheetNames.clear();
    for (int i = 0; i < reader->Sheets.Count(); ++i) sheetNames.push_back(reader->Sheets.Sheet(i).Caption);
    const TSpreadSheetCells& cells = reader->Sheets.Sheet(sheetIndex).Cells;
    if (const auto* dbf = dynamic_cast<const TDBF*>(reader.get())) {
        names.clear();
        for (int i = 0; i < dbf->FieldCount(); ++i) names.push_back({dbf->Fields()[static_cast<size_t>(i)].Name, i});
    } else {
        FillColumnNames(cells.ColCount, nameList, names);
    }
    // The indexes are zero-based and long long, so first + kPreviewRows cannot overflow. Example:
    // rowFirst 5, rowLast 100, 1000 rows gives i from 4 to 24, and addRow is called with row
    // numbers 1 to 21. Because i < rowLast, rowLast acts as an inclusive one-based bound. A gap
    // row comes through as all Null.
    const long long first = std::max(rowFirst, 1) - 1;
    for (long long i = first; i < first + kPreviewRows && i < cells.RowCount && i < rowLast; ++i) {
        const QVariantList values = FillRowValues(cells.Row(static_cast<int>(i)), reader->NameKind, names);
        if (addRow) addRow(static_cast<int>(i - first + 1), values);
    }
}

// For a dBase table each field starts as longtext with length "0", and the switch narrows the
// type. Example: 'N' with no decimals and Length 11 gives int, with Length 12 bigint; 'B' of
// length 8 gives double and any other length longblob. Types the switch does not list stay
// longtext.
std::vector<TImportTableStructure> GuessSpreadSheetStructure(TTableTypeImport type, const QString& fileName,
                                                             int sheetIndex, int rowLast, int rowFirst, int textPage) {
    std::unique_ptr<TSpreadSheetFile> reader = LoadedReader(type, fileName);
    TImportTableStructure s;
    s.TableName = QFileInfo(fileName).completeBaseName();
    if (const auto* dbf = dynamic_cast<const TDBF*>(reader.get())) {
        for (const TDBFField& f : dbf->Fields()) {
            TImportColumnStructure c{f.Name, QStringLiteral("longtext"), QStringLiteral("0"), f.Name};
            switch (f.Type) {
            case 'C':
                c.Type = QStringLiteral("varchar");
                c.Length = QString::number(f.Length);
                break;
            case 'N':
                c.Type = f.Decimals > 0 ? QStringLiteral("double") : f.Length < 12 ? QStringLiteral("int") : QStringLiteral("bigint");
                break;
            case 'I': c.Type = QStringLiteral("int"); break;
            case 'F': case 'B': case 'Y':
                c.Type = f.Type == 'B' && f.Length != 8 ? QStringLiteral("longblob") : QStringLiteral("double");
                break;
            case 'G': case 'P': c.Type = QStringLiteral("longblob"); break;
            case 'D': case 'T': c.Type = QStringLiteral("datetime"); break;
            case 'L': c.Type = QStringLiteral("tinyint"); break;
            default: break;
            }
            s.Columns.push_back(c);
        }
        return {s};
    }
    const TSpreadSheetCells& cells = reader->Sheets.Sheet(sheetIndex).Cells;
    // The header is the one-based row rowFirst - 1, which is zero-based index rowFirst - 2.
    // Example: rowFirst 2 reads the header from index 0, while rowFirst 1 gives -1, so there is no
    // header and the letters name the columns.
    const int header = rowFirst - 2;
    const TSpreadSheetRow* headerRow = header >= 0 && header < cells.RowCount ? cells.Row(header) : nullptr;
    // Only the data rows are measured, from max(rowFirst,1)-1 up to rowLast or the sheet's end;
    // the header row is left out.
    const long long last = std::min<long long>(rowLast, cells.RowCount);
    for (int j = 0; j < cells.ColCount; ++j) {
        const QString letters = ColumnIndexToName(j + 1);
        QString name = letters;
        if (const TZqICell* h = headerRow ? headerRow->Cols.CellAt(j) : nullptr) {
            const QString text = CellText(h->Value, textPage).trimmed();
            if (!text.isEmpty()) name = text;
        }
        // A column whose longest text exceeds 255 characters becomes longtext, otherwise
        // varchar(255); an empty column also gets varchar(255). The fourth member, the letters, is
        // the source column.
        qsizetype longest = 0;
        for (long long i = std::max(rowFirst, 1) - 1; i < last; ++i) {
            const TSpreadSheetRow* r = cells.Row(static_cast<int>(i));
            if (const TZqICell* c = r ? r->Cols.CellAt(j) : nullptr) longest = std::max(longest, CellText(c->Value, textPage).size());
        }
        s.Columns.push_back(longest > 255 ? TImportColumnStructure{name, QStringLiteral("longtext"), QStringLiteral("0"), letters}
                                          : TImportColumnStructure{name, QStringLiteral("varchar"), QStringLiteral("255"), letters});
    }
    return {s};
}

// ---------------------------------------------------------------------------------------

TZqImportFromCell::~TZqImportFromCell() = default;

// A true result means a property is missing, with propertyName set to it; the base class's checks
// come first.
bool TZqImportFromCell::CheckProperties(QString& propertyName) {
    if (TZqImportBaseComponent::CheckProperties(propertyName)) return true;
    if (SourceFileName.isEmpty()) {
        propertyName = QStringLiteral("SourceFileName");
        return true;
    }
    return false;
}

// A reader already held is reused; otherwise the subclass makes one. The base SpreadSheetClass
// returns nullptr, so the base class alone always throws here.
void TZqImportFromCell::OpenSource() {
    sources_.Clear();
    current_ = nullptr;
    byRows_ = hasRow_ = false;
    if (!reader_) reader_ = SpreadSheetClass();
    if (!reader_) throw Exception(QStringLiteral("Incorrect type of spreadsheet"));
    try {
        // Row by row where the reader can (the first batch goes while the rest is read),
        // checked as read where the reader can (see SourceCheckedAsRead), else the whole
        // file into the model.
        byRows_ = reader_->OpenRows(SourceFileName, SheetIndex, TSpreadSheetFile::TRowsCheck::AsRead);
        if (!byRows_) reader_->LoadFromFile(SourceFileName);
    } catch (...) {
        // The run fails with the reason; nothing of a half-read file is imported.
        CloseSource();
        throw;
    }
}

// Dropping the reader makes Reader() and Cells() return nullptr, and the next OpenSource creates a
// new reader.
void TZqImportFromCell::CloseSource() {
    current_ = nullptr;
    byRows_ = hasRow_ = false;
    reader_.reset();
}

// The model's sheet SheetIndex of the run's reader; nullptr when no reader is held.
TSpreadSheetCells* TZqImportFromCell::Cells() const {
    return reader_ ? &reader_->Sheets.Sheet(SheetIndex).Cells : nullptr;
}

// A missing row object counts as blank. A row flagged Blank holds cells that are NULL, so it stays
// a row; any other row is blank only when none of its columns has a cell.
bool TZqImportFromCell::IsBlankRow(int row) const {
    // dBase records are rows whatever their fields hold.
    if (!reader_ || reader_->NameKind != TZqIColumnNameKind::nkAlphabet) return false;
    const TSpreadSheetRow* r = Cells() ? Cells()->Row(row) : nullptr;
    if (!r) return true;
    if (r->Blank) return false;  // a row of blank cells (NULLs) is a row
    for (int c = 0; c < r->Cols.Count(); ++c)
        if (r->Cols.CellAt(c)) return false;
    return true;
}

// row_ is zero-based and compared with RowLast, so RowLast is an inclusive one-based bound.
void TZqImportFromCell::SkipBlankRows() {
    const TSpreadSheetCells* c = Cells();
    while (c && row_ >= 0 && row_ < c->RowCount && row_ < RowLast && IsBlankRow(row_)) ++row_;
}

// row_ is the zero-based index of RowFirst. When reading by rows, rows are pulled until RowIndex
// reaches row_, counting the earlier ones in skipped_; hasRow_ ends false if the file ends first.
// A reader may skip gap rows, so RowIndex can jump past row_.
void TZqImportFromCell::First() {
    row_ = RowFirst - 1;
    skipped_ = 0;
    if (byRows_) {
        // The rows before the first wanted one are passed over as they come.
        hasRow_ = false;
        if (row_ >= 0)
            while ((hasRow_ = reader_->NextRow()) && reader_->RowIndex() < row_) ++skipped_;
        return;
    }
    SkipBlankRows();
}

// Once hasRow_ is false, the short-circuit stops NextRow from being called again.
void TZqImportFromCell::Next() {
    if (byRows_) {
        hasRow_ = hasRow_ && reader_->NextRow();
        return;
    }
    ++row_;
    SkipBlankRows();
}

// RowIndex is zero-based, so a row is wanted while it is below RowLast.
bool TZqImportFromCell::HasRecord() {
    if (byRows_) return hasRow_ && reader_->RowIndex() < RowLast;
    const TSpreadSheetCells* c = Cells();
    return c && row_ >= 0 && row_ < c->RowCount && row_ < RowLast;
}

// Example: RowFirst 2 and RowLast 10 want 9 rows. When reading by rows, the count is the reader's
// rows with cells minus those skipped, clamped to 0..wanted; in the model the non-blank rows in
// the range are counted.
int TZqImportFromCell::RecordCount() {
    // The rows from RowFirst to RowLast: a title row above them is none of them.
    const long long wanted = std::max(0LL, static_cast<long long>(RowLast) - std::max(RowFirst, 1) + 1);
    if (byRows_) return static_cast<int>(std::clamp<long long>(reader_->RowsWithCells() - skipped_, 0, wanted));
    const TSpreadSheetCells* c = Cells();
    if (!c) return TZqImportBaseComponent::RecordCount();
    int n = 0;
    for (int i = std::max(RowFirst - 1, 0); i < c->RowCount && i < RowLast; ++i)
        if (!IsBlankRow(i)) ++n;
    return n;
}

// Rows can be checked as read only when they are taken one at a time.
bool TZqImportFromCell::SourceCheckedAsRead() const { return byRows_ && reader_ && reader_->RowsCheckedAsRead(); }

// A check that fails closes the source, as a failed open does, and then rethrows.
void TZqImportFromCell::CheckSourceAhead() {
    if (!SourceCheckedAsRead()) return;
    try {
        reader_->CheckRowsAhead();
    } catch (...) {
        CloseSource();
        throw;
    }
}

// Pulls every remaining row so that the reader has read the whole file; in model mode everything
// was loaded already.
void TZqImportFromCell::ReadSourceToEnd() {
    if (!byRows_) return;
    while (hasRow_) hasRow_ = reader_->NextRow();
}

// current_ is set only in model mode; rows taken one at a time are read through the reader
// instead.
bool TZqImportFromCell::ReadRecord() {
    const TSpreadSheetCells* c = byRows_ ? nullptr : Cells();
    current_ = c ? c->Row(row_) : nullptr;
    return TZqImportBaseComponent::ReadRecord();
}

QVariant TZqImportFromCell::GetSourceValue(const QVariant& column) { return SourceValue(column, false); }

QVariant TZqImportFromCell::GetDirectSourceValue(const QVariant& column) {
    // Only the rows a reader hands one at a time differ; otherwise the importer's own value.
    return byRows_ ? SourceValue(column, true) : GetSourceValue(column);
}

// In model mode the direct path and the value path take the same cell.
const QVariant* TZqImportFromCell::CellOf(int column, bool direct) const {
    if (byRows_) return !hasRow_ ? nullptr : direct ? reader_->RowDirectValue(column) : reader_->RowValue(column);
    const TZqICell* cell = current_ ? current_->Cols.CellAt(column) : nullptr;
    return cell ? &cell->Value : nullptr;
}

// The name is resolved once per run through sources_, and c < 0 means it names no column. When
// reading by rows, the Number and Ascii kinds are answered from RowCell and other kinds fall
// through to the value check. A false result means there is no direct value for this cell.
bool TZqImportFromCell::GetDirectCell(const QVariant& column, TDirectCell& cell) {
    if (!reader_) return false;
    QString scratch;
    const int c = sources_.Column(SourceName(column, scratch), [](const QString& name) { return ColumnNameToIndex(name); });
    if (c < 0) return false;
    const QVariant* v = nullptr;
    if (byRows_) {
        // Numbers and ASCII text the reader keeps as they stand need no value.
        if (!hasRow_) return false;
        const TSpreadSheetFile::TRowCell rc = reader_->RowCell(c);
        switch (rc.kind) {
        case TSpreadSheetFile::TRowCell::Kind::Number:
            cell.kind = TDirectCell::Kind::Double;
            cell.number = rc.number;
            return true;
        case TSpreadSheetFile::TRowCell::Kind::Ascii:
            cell.kind = TDirectCell::Kind::Ascii;
            cell.text = rc.text;
            return true;
        default:
            v = rc.value;
            break;
        }
    } else {
        v = CellOf(c, true);
    }
    if (!v) return false;
    switch (v->typeId()) {
    case QMetaType::Double:
        cell.kind = TDirectCell::Kind::Double;
        cell.number = *static_cast<const double*>(v->constData());
        return true;
    case QMetaType::QByteArray: {
        const QByteArray& bytes = *static_cast<const QByteArray*>(v->constData());
        // A reader handing rows keeps only ASCII as bytes (RowDirectValue).
        if (!byRows_) {
            // OR-ing all the bytes tells whether any is 0x80 or above: bytes 0x41 0xE9 give 0xE9,
            // so they are not ASCII and the value path is used.
            unsigned char any = 0;
            for (const char ch : bytes) any |= static_cast<unsigned char>(ch);
            if (any >= 0x80) return false;
        }
        cell.kind = TDirectCell::Kind::Ascii;
        // The view points into the variant's bytes and is valid only while the row's cell is.
        cell.text = std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
        return true;
    }
    default:
        return false;
    }
}

// Without a reader the base class answers. A name that is no column is returned as the value
// itself.
QVariant TZqImportFromCell::SourceValue(const QVariant& column, bool direct) {
    if (!reader_) return TZqImportBaseComponent::GetSourceValue(column);
    QString scratch;
    const QString& s = SourceName(column, scratch);
    const int c = sources_.Column(s, [](const QString& name) { return ColumnNameToIndex(name); });
    if (c < 0) return s;
    const QVariant* v = CellOf(c, direct);
    return v ? *v : QVariant();
}

// Rows taken one at a time leave no model, so the file is loaded again into a reader of its own;
// nothing is added when the subclass gives no reader. A dBase 'B' field of length 8 becomes a
// float, and any other 'B' a string.
void TZqImportFromCell::FillColumns() {
    std::unique_ptr<TSpreadSheetFile> own;
    // A reader handing rows one at a time holds no model to take the columns from.
    TSpreadSheetFile* reader = byRows_ ? nullptr : reader_.get();
    if (!reader) {
        own = SpreadSheetClass();
        if (!own) return;
        own->LoadFromFile(SourceFileName);
        reader = own.get();
    }
    if (const auto* dbf = dynamic_cast<const TDBF*>(reader)) {
        for (const TDBFField& f : dbf->Fields()) {
            TZqIColumn c;
            c.FieldName = c.Caption = f.Name;
            c.Size = f.Length;
            c.Precision = f.Decimals;
            c.DataType = f.Type == 'T'   ? TZqIDataType::itDateTime
                         : f.Type == 'D' ? TZqIDataType::itDate
                         : f.Type == 'L' ? TZqIDataType::itBoolean
                         : f.Type == 'I' ? TZqIDataType::itInteger
                         : f.Type == 'N' || f.Type == 'F' || f.Type == 'Y' || (f.Type == 'B' && f.Length == 8)
                             ? TZqIDataType::itFloat
                             : TZqIDataType::itString;
            Columns.push_back(c);
        }
        return;
    }
    const TSpreadSheetCells& cells = reader->Sheets.Sheet(SheetIndex).Cells;
    const TSpreadSheetRow* first = cells.Row(0);
    for (int j = 0; j < cells.ColCount; ++j) {
        TZqIColumn c;
        c.FieldName = ColumnIndexToName(j + 1);
        // The header comes from the sheet's first row whenever RowFirst is 2 or more; its
        // alignment is stored as 1 for right, 2 for centre and 0 otherwise.
        if (RowFirst >= 2)
            if (const TZqICell* h = first ? first->Cols.CellAt(j) : nullptr) {
                c.FieldName = CellText(h->Value, SourceTextPage());
                c.Alignment = static_cast<int>(h->Alignment == TAlignment::taRightJustify ? 1
                                               : h->Alignment == TAlignment::taCenter   ? 2
                                                                                        : 0);
            }
        c.Caption = c.FieldName;
        Columns.push_back(c);
    }
}

// Builds mappings of the form "target=source". A dBase field maps to itself when the table has it.
// Without a header row, column k maps by position to the letters of k+1. With a header row, it
// maps to the first header cell whose text matches, ignoring case.
void TZqImportFromCell::AutoMapColumns() {
    std::unique_ptr<TSpreadSheetFile> own;
    // A reader handing rows one at a time holds no model to take the columns from.
    TSpreadSheetFile* reader = byRows_ ? nullptr : reader_.get();
    if (!reader) {
        own = SpreadSheetClass();
        if (!own) return;
        own->LoadFromFile(SourceFileName);
        reader = own.get();
    }
    Mappings.clear();
    const auto* dbf = dynamic_cast<const TDBF*>(reader);
    const TSpreadSheetCells& cells = reader->Sheets.Sheet(SheetIndex).Cells;
    const TSpreadSheetRow* first = cells.Row(0);
    for (size_t k = 0; k < Columns.size(); ++k) {
        const QString& n = Columns[k].FieldName;
        if (dbf) {
            for (const TDBFField& f : dbf->Fields())
                if (f.Name == n) {
                    Mappings.push_back(n + QLatin1Char('=') + n);
                    break;
                }
        } else if (RowFirst < 2) {
            Mappings.push_back(n + QLatin1Char('=') + ColumnIndexToName(static_cast<int>(k) + 1));
        } else {
            for (int j = 0; j < cells.ColCount; ++j) {
                const TZqICell* h = first ? first->Cols.CellAt(j) : nullptr;
                if (h && CellText(h->Value, SourceTextPage()).compare(n, Qt::CaseInsensitive) == 0) {
                    Mappings.push_back(n + QLatin1Char('=') + ColumnIndexToName(j + 1));
                    break;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------

TZqImportFromXLS::TZqImportFromXLS() {
    // Sets the format and a default file name built with the ".XLS" extension.
    TableType = TTableTypeImport::teXLS;
    SourceFileName = QStringLiteral("ZqImport") + StaticDefaultExt();
}
// Alternates descriptions and patterns with "|", ending with the all-files entry.
QString TZqImportFromXLS::StaticFileFilter() {
    return ImportMessage(40) + QStringLiteral("|*.XLS|") + ImportMessage(41) + QStringLiteral("|*.XLS|") +
           ImportMessage(ImportMsg::AllFilesFilter);
}
std::unique_ptr<TSpreadSheetFile> TZqImportFromXLS::SpreadSheetClass() { return std::make_unique<TMSExcel>(); }

namespace {
// The DOS set decodes every source's bytes in the DOS page already.
int LotusSourcePage(const TZqImportBaseComponent& importer) {
    // Returns 0, meaning no decoding here, for the DOS set; otherwise the connection server's code
    // page is mapped by SingleByteCodePageOf, and 0 is passed to it when there is no dataset or
    // server.
    if (importer.CharacterSet == TZqICharacterSet::csiASCII_MSDOS) return 0;
    const TMySQLDatasetBase* ds = importer.DataSet();
    return SingleByteCodePageOf(ds && ds->Server() ? ds->Server()->Codepage() : 0, false);
}
}  // namespace

TZqImportFromWKS::TZqImportFromWKS() {
    TableType = TTableTypeImport::teWKS;
    SourceFileName = QStringLiteral("ZqImport") + StaticDefaultExt();
}
QString TZqImportFromWKS::StaticFileFilter() {
    return ImportMessage(45) + QStringLiteral("|*.WK1|") + ImportMessage(46) + QStringLiteral("|*.WK2|") +
           ImportMessage(47) + QStringLiteral("|*.WR1|") + ImportMessage(ImportMsg::AllFilesFilter);
}
std::unique_ptr<TSpreadSheetFile> TZqImportFromWKS::SpreadSheetClass() { return std::make_unique<TLotus123>(); }
int TZqImportFromWKS::SourceTextPage() const { return LotusSourcePage(*this); }

TZqImportFromQuattro::TZqImportFromQuattro() {
    TableType = TTableTypeImport::teQuattro;
    SourceFileName = QStringLiteral("ZqImport") + StaticDefaultExt();
}
QString TZqImportFromQuattro::StaticFileFilter() {
    return ImportMessage(48) + QStringLiteral("|*.WQ1|") + ImportMessage(ImportMsg::AllFilesFilter);
}
std::unique_ptr<TSpreadSheetFile> TZqImportFromQuattro::SpreadSheetClass() { return std::make_unique<TQuattroPro>(); }
int TZqImportFromQuattro::SourceTextPage() const { return LotusSourcePage(*this); }

TZqImportFromDBF::TZqImportFromDBF() {
    TableType = TTableTypeImport::teDBase;
    SourceFileName = QStringLiteral("ZqImport") + StaticDefaultExt();
}
TZqImportFromDBF::~TZqImportFromDBF() = default;

// Every record is read when the source opens: a false Read is a record that is not a row and is
// skipped, and CheckMemos raises on a damaged memo reference. at_ is reset afterwards because the
// scan moved the table away from any row.
void TZqImportFromDBF::OpenSource() {
    sources_.Clear();
    table_ = std::make_unique<TDBFTable>();
    overflowRow_ = overflowField_ = -1;
    try {
        table_->Open(SourceFileName);
        // The whole table is checked before any row goes: a damaged memo reference fails
        // the run with nothing imported, as a table read whole would.
        rows_ = 0;
        for (size_t k = 0; k < table_->RecordCount(); ++k) {
            if (!table_->Read(k)) continue;
            table_->CheckMemos();
            if (rows_ == INT_MAX) throw Exception(QStringLiteral("The table has more records than a run can import"));
            ++rows_;
        }
    } catch (...) {
        CloseSource();
        throw;
    }
    at_ = -1;
}

void TZqImportFromDBF::CloseSource() {
    table_.reset();
    rows_ = 0;
    at_ = -1;
}

// Moves forward only; a row behind the cursor restarts from record 0. Example: with records 0 and
// 2 deleted, row 0 is record 1 and row 1 is record 3. The inner loop always finds a record because
// row < rows_, counted at open.
void TZqImportFromDBF::MoveTo(int row) {
    if (!table_ || row < 0 || row >= rows_) return;
    if (at_ < 0 || row < at_) {
        at_ = -1;
        record_ = 0;
    }
    // Forward over the records that are not deleted.
    while (at_ < row) {
        if (at_ >= 0) ++record_;
        while (!table_->Read(record_)) ++record_;
        ++at_;
    }
}

// Rows are zero-based and every row that is not deleted counts; nothing is skipped as blank.
void TZqImportFromDBF::First() { row_ = RowFirst - 1; }

void TZqImportFromDBF::Next() { ++row_; }

// RowLast is an inclusive one-based bound, compared here with the zero-based row_.
bool TZqImportFromDBF::HasRecord() { return table_ && row_ >= 0 && row_ < rows_ && row_ < RowLast; }

// The total of rows that are not deleted, without regard to RowFirst or RowLast.
int TZqImportFromDBF::RecordCount() { return table_ ? rows_ : TZqImportBaseComponent::RecordCount(); }

// The record is read again so the table holds this row even when MoveTo did not move. A row out of
// range leaves at_ != row_, so the values fall back to the base class.
bool TZqImportFromDBF::ReadRecord() {
    MoveTo(row_);
    if (table_ && at_ == row_) table_->Read(record_);
    return TZqImportBaseComponent::ReadRecord();
}

// Resolved once per run through sources_.
int TZqImportFromDBF::FieldOf(const QVariant& column) {
    // The first field of the name's first 10 characters, in any case.
    QString scratch;
    return sources_.Column(SourceName(column, scratch), [this](const QString& name) {
        const QString key = name.left(10).toUpper();
        const std::vector<TDBFField>& fields = table_->Fields();
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].Name.toUpper() == key) return static_cast<int>(i);
        return -1;
    });
}

// Decimal text is tried first, then date parts, then ASCII text; a false result means there is no
// direct value.
bool TZqImportFromDBF::GetDirectCell(const QVariant& column, TDirectCell& cell) {
    if (!table_ || at_ != row_) return false;
    const int field = FieldOf(column);
    if (field < 0) return false;
    const auto i = static_cast<size_t>(field);
    if (table_->DecimalText(i, cell.text)) {
        cell.kind = TDirectCell::Kind::Decimal;
        return true;
    }
    if (table_->DateParts(i, cell.year, cell.month, cell.day)) {
        cell.kind = TDirectCell::Kind::Date;
        return true;
    }
    if (table_->AsciiText(i, cell.text)) {
        cell.kind = TDirectCell::Kind::Ascii;
        return true;
    }
    return false;
}

// With no current row or an unknown field, the base class answers.
QVariant TZqImportFromDBF::GetSourceValue(const QVariant& column) {
    if (!table_ || at_ != row_) return TZqImportBaseComponent::GetSourceValue(column);
    const int field = FieldOf(column);
    if (field < 0) return TZqImportBaseComponent::GetSourceValue(column);
    // A number that overflowed its field is no value: it arrives as NULL, and the log
    // says so once for the row and field.
    if (table_->Overflowed(static_cast<size_t>(field)) && !(overflowRow_ == row_ && overflowField_ == field)) {
        overflowRow_ = row_;
        overflowField_ = field;
        Log().push_back(QStringLiteral("[Row %1] Field %2 holds a number too wide for it (asterisks); imported as NULL")
                            .arg(Statistic.TotalImported)
                            .arg(table_->Fields()[static_cast<size_t>(field)].Name));
    }
    // A general or picture memo of no bytes is the empty value, not NULL.
    if (table_->EmptyBinaryMemo(static_cast<size_t>(field))) return ImportEmptyText();
    return table_->Value(static_cast<size_t>(field), true);
}

QString TZqImportFromDBF::StaticFileFilter() {
    return ImportMessage(32) + QStringLiteral("|*.DBF|") + ImportMessage(ImportMsg::AllFilesFilter);
}
std::unique_ptr<TSpreadSheetFile> TZqImportFromDBF::SpreadSheetClass() { return std::make_unique<TDBF>(); }
