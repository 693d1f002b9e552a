#pragma once
// The in-memory workbook the spreadsheet readers (Excel, Lotus 1-2-3, Quattro Pro, dBase)
// load a whole file into before the spreadsheet importers walk the rows of one sheet; a
// reader that can may instead hand one sheet's rows as it reads them (OpenRows).
//
// Sparse and values only: Null (nothing stored), integer, double, date-time, boolean or
// text; no formulas, formats or styles. Rows and columns count from 0. A row list holds
// a row for every index up to the highest one used; a row's cell list may have gaps.
// Readers hand what they find through the events of TSpreadSheetFile; LoadFromFile gives
// every unassigned event a default handler that stores into Sheets.
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <QString>
#include <QVariant>

#include "platform/data/DB.h"  // TAlignment

// Column letters as a spreadsheet shows them: "A" is 0, "Z" 25, "AA" 26, "IV" 255. Text
// holding anything but letters gives -1; the empty text 0. Names beyond the int range
// saturate (they name no column a sheet can have).
int ColumnNameToIndex(const QString& name);
// The letters of column number (counted from 1): 1 "A", 27 "AA"; empty for 0 or less.
QString ColumnIndexToName(int number);

// 8-bit text of a sheet file: in the Windows page the file declares (codePage > 0 and
// known), else UTF-8 when the bytes are valid UTF-8, else Windows-1252.
QString DecodeSheetText(std::string_view bytes, int codePage);
// The same as a cell's value, for files that hold bytes as well as text: in the page the
// file declares; without one UTF-8 text, or the bytes themselves when they are no UTF-8
// (a binary column's value, or text of a Windows page, which the import then reads as it
// reads text files). asciiAsBytes: ASCII as its bytes, undecoded (the same in every page).
QVariant SheetTextValue(std::string_view bytes, int codePage, bool asciiAsBytes = false);

struct TZqICell {
    QVariant Value;  // invalid: no cell at this place
    TAlignment Alignment = TAlignment::taLeftJustify;
};

// The cells of one row, by column. They live in their sheet's arena (a row's cells side
// by side, taken at once for the width of the rows before): a row is a view of them.
class TSpreadSheetCols {
public:
    TSpreadSheetCols() = default;
    ~TSpreadSheetCols();
    TSpreadSheetCols(TSpreadSheetCols&& other) noexcept;
    TSpreadSheetCols& operator=(TSpreadSheetCols&& other) noexcept;
    TSpreadSheetCols(const TSpreadSheetCols&) = delete;
    TSpreadSheetCols& operator=(const TSpreadSheetCols&) = delete;

    int Count() const { return count_; }
    // The cell at column, or nullptr when the row has none there.
    const TZqICell* CellAt(int column) const;

private:
    friend class TSpreadSheetCells;
    void Destroy();
    TZqICell* cells_ = nullptr;
    int count_ = 0, capacity_ = 0;
};

struct TSpreadSheetRow {
    TSpreadSheetCols Cols;
    bool Blank = false;  // the file has blank cells in it: a row even without a value
};

// The rows of one sheet and its counters.
class TSpreadSheetCells {
public:
    int Count() const { return static_cast<int>(rows_.size()); }
    // The row object at index, or nullptr beyond the list.
    const TSpreadSheetRow* Row(int index) const;
    // Stores value at (row, column); Null and invalid values store nothing.
    void SetCell(int row, int column, const QVariant& value, TAlignment alignment);
    // A row that holds blank cells (a row of NULLs): it is there even without a value.
    void MarkBlankRow(int row);
    // The value at (row, column), Null where no cell is stored.
    QVariant GetCell(int row, int column) const;
    void DeleteRow(int index);
    void Clear();

    int DimensionLastRow = 0;     // the latest dimensions a reader reported
    int DimensionLastColumn = 0;
    int ColCount = 0;  // highest column of a stored cell + 1
    int RowCount = 0;  // highest row of a stored cell + 1

    TSpreadSheetCells() = default;
    ~TSpreadSheetCells();
    TSpreadSheetCells(const TSpreadSheetCells&) = delete;
    TSpreadSheetCells& operator=(const TSpreadSheetCells&) = delete;

private:
    // Stores cell at column of cols (entries up to it are added empty); an empty row
    // takes room for columns cells at once.
    void PutCell(TSpreadSheetCols& cols, int column, TZqICell cell, int columns);
    TZqICell* TakeCells(int count);
    void FreeArena();

    // Pages of cells, handed out in order and given back whole by Clear; declared before
    // the rows, so that the rows' cells go first.
    struct Chunk {
        void* pages = nullptr;
        std::size_t size = 0, used = 0;
    };
    std::vector<Chunk> arena_;
    std::vector<TSpreadSheetRow> rows_;
};

struct TSpreadSheet {
    TSpreadSheetCells Cells;
    QString Caption;
};

class TSpreadSheets {
public:
    int Count() const { return static_cast<int>(sheets_.size()); }
    // Appends "Sheet<n>" (n its position from 1) and returns its index.
    int AddSheet();
    // The sheet at index; a negative index is 0, and sheets are appended until it exists.
    TSpreadSheet& Sheet(int index);
    void DeleteSheet(int index);
    void Clear();

private:
    std::vector<std::unique_ptr<TSpreadSheet>> sheets_;
};

// How the importer names a file's columns: by letters, or by the file's field names.
enum class TZqIColumnNameKind { nkAlphabet, nkFieldName };

class TSpreadSheetFile {
public:
    TSpreadSheetFile() = default;
    virtual ~TSpreadSheetFile() = default;
    TSpreadSheetFile(const TSpreadSheetFile&) = delete;
    TSpreadSheetFile& operator=(const TSpreadSheetFile&) = delete;

    // Starts from an empty workbook; raises "File is not defined." for a blank name and
    // "File is not exists." for a missing file. Readers call it first, then read.
    virtual void LoadFromFile(const QString& fileName);
    void DoLoadProgress(qint64 position, qint64 totalSize);
    // Whether anyone hears DoLoadProgress (a reader calling it a record skips it when not).
    bool HasLoadProgress() const { return ProgressCallback || OnLoadProgress; }

    // One sheet a row at a time, never held whole (the import's way). By default OpenRows
    // checks the whole file first, so a file LoadFromFile refuses raises here as well,
    // before any row; false when this reader or this file's sheet cannot be read so
    // (LoadFromFile then). NextRow brings the sheet's next row that holds a cell, in row
    // order (false after the last); RowValue is its cell at column, nullptr where it has
    // none.
    //
    // AsRead: a reader that can checks the file as NextRow reads it instead (say so
    // RowsCheckedAsRead). Damage then raises from NextRow, after rows before it were handed
    // on; the last NextRow reads the rest of the file and raises for damage there. The
    // caller must be able to take those rows back, or call CheckRowsAhead before the
    // first NextRow to have the file checked first after all.
    enum class TRowsCheck { Ahead, AsRead };
    virtual bool OpenRows(const QString& fileName, int sheet, TRowsCheck check = TRowsCheck::Ahead) {
        (void)fileName;
        (void)sheet;
        (void)check;
        return false;
    }
    virtual bool RowsCheckedAsRead() const { return false; }
    virtual void CheckRowsAhead() {}
    virtual bool NextRow() { return false; }
    virtual int RowIndex() const { return -1; }
    virtual const QVariant* RowValue(int column) const {
        (void)column;
        return nullptr;
    }
    // The same cell for the import's direct path, which takes text as UTF-8: a reader may
    // hand ASCII text as its bytes (a QByteArray) there instead of a QString.
    virtual const QVariant* RowDirectValue(int column) const { return RowValue(column); }
    // The same cell without a value made for it where the reader keeps it so: a plain number,
    // or ASCII text in place (valid until the next NextRow); else the value (or none).
    struct TRowCell {
        enum class Kind { None, Value, Number, Ascii } kind = Kind::None;
        double number = 0;
        std::string_view text;
        const QVariant* value = nullptr;
    };
    virtual TRowCell RowCell(int column) const {
        TRowCell c;
        c.value = RowDirectValue(column);
        if (c.value) c.kind = TRowCell::Kind::Value;
        return c;
    }
    // The rows of the sheet OpenRows opened that hold a cell.
    virtual int RowsWithCells() const { return 0; }

    QString FileName;
    TZqIColumnNameKind NameKind = TZqIColumnNameKind::nkAlphabet;
    TSpreadSheets Sheets;
    std::function<void(qint64 position, qint64 totalSize)> ProgressCallback;

    std::function<void(TSpreadSheetFile*, int sheet, int column, int width)> OnColumnWidth;
    std::function<void(TSpreadSheetFile*, int sheet, int row, int height)> OnRowHeight;
    std::function<void(TSpreadSheetFile*, int sheet, int firstRow, int lastRow, int firstColumn, int lastColumn)>
        OnDimensions;
    std::function<void(TSpreadSheetFile*, int sheet, int row, int column, const QVariant& value, TAlignment alignment)>
        OnCellValue;
    std::function<void(TSpreadSheetFile*, int sheet, int row, int column, QVariant& value)> OnGetCellValue;
    std::function<void(TSpreadSheetFile*, const QString& caption, int index, bool& skip)> OnSheet;
    std::function<void(TSpreadSheetFile*, qint64 position, qint64 totalSize)> OnLoadProgress;

protected:
    // "<file> is damaged: <what>", for the readers' checks of a file's structure.
    [[noreturn]] void Damaged(const QString& what) const;
    // The same for a record's field past its end (TSheetRecord::Fault).
    [[noreturn]] static void RecordDamaged(const void* reader, const QString& what) {
        static_cast<const TSpreadSheetFile*>(reader)->Damaged(what);
    }
};
