#pragma once
// TZqImportFromCell: the importer of every file a spreadsheet reader loads into the
// spreadsheet model (Excel, Lotus 1-2-3, Quattro Pro, dBase). OpenSource loads the whole
// file; the run then walks the rows RowFirst..RowLast (from 1) of sheet SheetIndex (from
// 0). Source columns are column letters ("A", "B", ...) or, for dBase, field names. A
// file that cannot be loaded fails the run, its reason the log's last line.
//
// The wizard's preview and structure guess load the file with a reader of their own.
#include <functional>
#include <memory>
#include <vector>

#include <QHash>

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
// letters, typed by their texts; dBase fields typed by field type. Load failures raise.
std::vector<TImportTableStructure> GuessSpreadSheetStructure(TTableTypeImport type, const QString& fileName,
                                                             int sheetIndex, int rowLast, int rowFirst);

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
    bool ReadRecord() override;
    QVariant GetSourceValue(const QVariant& column) override;
    bool CheckProperties(QString& propertyName) override;

private:
    TSpreadSheetCells* Cells() const;
    bool IsBlankRow(int row) const;
    void SkipBlankRows();
    std::unique_ptr<TSpreadSheetFile> reader_;
    int row_ = 0;
    const TSpreadSheetRow* current_ = nullptr;
    const void* dbfIndexOf_ = nullptr;  // the dBase reader dbfIndex_ was made for
    QHash<QString, int> dbfIndex_;      // upper-cased field name -> first field of it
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
};

class TZqImportFromDBF : public TZqImportFromCell {
public:
    TZqImportFromDBF();
    QString DefaultExt() const override { return StaticDefaultExt(); }
    QString FileFilter() const override { return StaticFileFilter(); }
    static QString StaticDefaultExt() { return QStringLiteral(".DBF"); }
    static QString StaticFileFilter();

protected:
    std::unique_ptr<TSpreadSheetFile> SpreadSheetClass() override;
};
