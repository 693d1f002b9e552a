#pragma once
// TZqImportFromCell: the importer of every file a spreadsheet reader loads into the
// spreadsheet model (Excel, Lotus 1-2-3, Quattro Pro; dBase tables are read record by
// record, see TZqImportFromDBF). OpenSource loads the whole file, or, where the reader
// can, opens the sheet to be read a row at a time as the run goes (an Excel workbook
// whose cells come in row order); the run walks the rows RowFirst..RowLast (from 1) of
// sheet SheetIndex (from 0). Source columns are column
// letters ("A", "B", ...) or, for dBase, field names. A file that cannot be loaded fails
// the run, its reason the log's last line.
//
// The wizard's preview and structure guess load the file with a reader of their own.
#include <functional>
#include <memory>
#include <vector>

#include "import/DBaseReader.h"
#include "import/ImportBase.h"
#include "import/SpreadsheetModel.h"

// A source column of the preview: its name and its column index (-1: none).
struct TSheetColumnName {
    QString Name;
    int Index = -1;
};

// A new reader for a spreadsheet table type; raises "Incorrect type of spreadsheet" for
// any other type.
std::unique_ptr<TSpreadSheetFile> CreateSpreadSheetReader(TTableTypeImport type);

// Names "A".."<count>" when nameList is empty, else the ";"-separated names of nameList,
// each with the column its letters name.
void FillColumnNames(int count, const QString& nameList, std::vector<TSheetColumnName>& names);

// The cell of each name in row (Null where there is none; every value Null without a row).
QVariantList FillRowValues(const TSpreadSheetRow* row, TZqIColumnNameKind nameKind,
                           const std::vector<TSheetColumnName>& names);

// The wizard's preview: loads the file, gives the sheets' captions and the column names,
// and hands at most 21 rows from rowFirst (numbered from 1) to addRow. Load failures
// raise. progress (may be empty) follows the load.
void PreviewSpreadSheet(TTableTypeImport type, const QString& fileName, int sheetIndex, const QString& nameList,
                        const TPreviewAddRow& addRow, std::vector<TSheetColumnName>& names, QStringList& sheetNames,
                        int rowLast, int rowFirst, const std::function<void(qint64, qint64)>& progress = nullptr);

// The structure of one new table for the sheet (or dBase table): named after the file
// (no folder, no extension); columns named after the header row (rowFirst - 1) or their
// letters, typed by their texts; dBase fields typed by field type; bytes read in textPage
// (a Lotus or Quattro file's: SingleByteCodePageOf the connection's page), 0: as UTF-8. Load failures raise.
std::vector<TImportTableStructure> GuessSpreadSheetStructure(TTableTypeImport type, const QString& fileName,
                                                             int sheetIndex, int rowLast, int rowFirst, int textPage = 0);

// Source names resolved to their columns once per column, not once per cell: the name
// the engine passes is the same string every row, so a pointer test finds it.
class TSourceColumns {
public:
    void Clear() { names_.clear(); }
    template <class Resolve>
    int Column(const QString& name, Resolve resolve) {
        // A run asks with the same strings each row: their text is found by its address.
        for (const auto& [n, c] : names_)
            if (n.constData() == name.constData() && n.size() == name.size()) return c;
        for (const auto& [n, c] : names_)
            if (n == name) return c;
        names_.emplace_back(name, resolve(name));
        return names_.back().second;
    }

private:
    std::vector<std::pair<QString, int>> names_;
};

class TZqImportFromCell : public TZqImportBaseComponent {
public:
    TZqImportFromCell() = default;
    ~TZqImportFromCell() override;

    int SheetIndex = 0;

    // Source columns of the loaded file (loads it when no run holds it).
    void FillColumns() override;
    void AutoMapColumns() override;
    // The reader of the run in progress (nullptr outside a run).
    TSpreadSheetFile* Reader() const { return reader_.get(); }

protected:
    // A new reader of this importer's format; nullptr here.
    virtual std::unique_ptr<TSpreadSheetFile> SpreadSheetClass() { return nullptr; }
    void OpenSource() override;
    void CloseSource() override;
    // Rows without a cell are passed over: a sheet keeps a row object for every index up
    // to its last row, and those gaps are no source rows.
    void First() override;
    void Next() override;
    bool HasRecord() override;
    int RecordCount() override;
    bool SourceCheckedAsRead() const override;
    void CheckSourceAhead() override;
    void ReadSourceToEnd() override;
    bool ReadRecord() override;
    QVariant GetSourceValue(const QVariant& column) override;
    QVariant GetDirectSourceValue(const QVariant& column) override;
    // Numbers and ASCII text of the row read in place, without a copy of their value.
    bool GetDirectCell(const QVariant& column, TDirectCell& cell) override;
    bool CheckProperties(QString& propertyName) override;

    TSourceColumns sources_;  // column of each source name, for the run's reader

private:
    TSpreadSheetCells* Cells() const;
    bool IsBlankRow(int row) const;
    void SkipBlankRows();
    // A source column's cell; direct: as the reader hands it to the direct path.
    QVariant SourceValue(const QVariant& column, bool direct);
    // The current row's cell of a column (by index), as the direct path or the value path
    // takes it; nullptr when it holds none.
    const QVariant* CellOf(int column, bool direct) const;
    std::unique_ptr<TSpreadSheetFile> reader_;
    int row_ = 0;
    const TSpreadSheetRow* current_ = nullptr;
    // The reader hands the sheet's rows as it reads them (no model): whether it does, and
    // whether it stands on a row. A run reads the source once: First follows OpenSource.
    bool byRows_ = false, hasRow_ = false;
    int skipped_ = 0;  // rows the reader handed before RowFirst
};

class TZqImportFromXLS : public TZqImportFromCell {
public:
    TZqImportFromXLS();
    QString DefaultExt() const override { return StaticDefaultExt(); }
    QString FileFilter() const override { return StaticFileFilter(); }
    static QString StaticDefaultExt() { return QStringLiteral(".XLS"); }
    static QString StaticFileFilter();

protected:
    std::unique_ptr<TSpreadSheetFile> SpreadSheetClass() override;
};

class TZqImportFromWKS : public TZqImportFromCell {
public:
    TZqImportFromWKS();
    QString DefaultExt() const override { return StaticDefaultExt(); }
    QString FileFilter() const override { return StaticFileFilter(); }
    static QString StaticDefaultExt() { return QStringLiteral(".WK1"); }
    static QString StaticFileFilter();

protected:
    std::unique_ptr<TSpreadSheetFile> SpreadSheetClass() override;
    // Labels are in the page the export writes them in (SingleByteCodePageOf).
    int SourceTextPage() const override;
};

class TZqImportFromQuattro : public TZqImportFromCell {
public:
    TZqImportFromQuattro();
    QString DefaultExt() const override { return StaticDefaultExt(); }
    QString FileFilter() const override { return StaticFileFilter(); }
    static QString StaticDefaultExt() { return QStringLiteral(".WQ1"); }
    static QString StaticFileFilter();

protected:
    std::unique_ptr<TSpreadSheetFile> SpreadSheetClass() override;
    // Labels are in the page the export writes them in (SingleByteCodePageOf).
    int SourceTextPage() const override;
};

// dBase tables are read a record at a time as they are imported, not loaded into the
// model first: the table is checked whole when the source opens (so a damaged table still
// fails before any row), then each record is read when its row comes. Every record that
// is not deleted is a row.
class TZqImportFromDBF : public TZqImportFromCell {
public:
    TZqImportFromDBF();
    ~TZqImportFromDBF() override;
    QString DefaultExt() const override { return StaticDefaultExt(); }
    QString FileFilter() const override { return StaticFileFilter(); }
    static QString StaticDefaultExt() { return QStringLiteral(".DBF"); }
    static QString StaticFileFilter();

protected:
    std::unique_ptr<TSpreadSheetFile> SpreadSheetClass() override;
    void OpenSource() override;
    void CloseSource() override;
    void First() override;
    void Next() override;
    bool HasRecord() override;
    int RecordCount() override;
    bool ReadRecord() override;
    QVariant GetSourceValue(const QVariant& column) override;
    bool GetDirectCell(const QVariant& column, TDirectCell& cell) override;

private:
    void MoveTo(int row);
    // The table's field the source column names (-1: none).
    int FieldOf(const QVariant& column);
    std::unique_ptr<TDBFTable> table_;
    int rows_ = 0;        // records that are not deleted
    int row_ = 0;         // the current row, from 0
    int at_ = -1;         // the row the cursor stands on (-1: none yet)
    size_t record_ = 0;   // its record in the file
    int overflowRow_ = -1, overflowField_ = -1;  // the last overflowed number logged
};
