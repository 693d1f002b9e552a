#pragma once
// TMSExcel: loads an Excel file into the spreadsheet model, values only.
//
// Two kinds of file: a plain stream of BIFF2–BIFF4 records (one worksheet; also what the
// export's XLS writer makes: a BIFF5 BOF, a CODEPAGE record and BIFF2 cells), and an OLE
// compound file (opened through libgsf) whose "Book" (BIFF5/7) or "Workbook" (BIFF8)
// stream holds a whole workbook. Numbers whose cell format is a date format become dates;
// formula cells give their stored results; an encrypted workbook is refused. 8-bit text
// before BIFF8 is in the page of the file's CODEPAGE record (else UTF-8 when valid, else
// 1252); BIFF8 text is Latin-1 or UTF-16LE by its option byte.
//
// The stream is read into memory once (bounded by the file's size) and every field is
// checked against its record, so a damaged file raises "<file> is damaged: ..."; so does a
// cell beyond its sheet's DIMENSIONS.
//
// The import reads a workbook's sheet a row at a time (OpenRows) instead of loading it.
// A first look at the record headers tells whether the sheet's cells come in row order.
// Then either a walk over the whole stream makes every check a load makes and keeps no
// cells (the shared strings only as places in the stream) and a second walk hands the
// sheet's rows one by one; or (AsRead) one walk makes the checks and hands the rows as it
// goes, and reads the rest of the workbook after the sheet's last row.
#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "import/SheetRecords.h"
#include "import/SpreadsheetModel.h"

enum class TExcelVersion { evUnknown, evExcel2, evExcel3, evExcel4, evExcel5, evExcel7, evExcel8, evExcel9 };

class TMSExcel : public TSpreadSheetFile {
public:
    TMSExcel();
    ~TMSExcel() override;
    void LoadFromFile(const QString& fileName) override;

    // A sheet of an Excel 5 to 2003 workbook row by row. False (and nothing kept) for a
    // plain BIFF stream, for a sheet whose cells do not come in row order and for one
    // whose shared formulas read other cells: such a file is loaded whole instead.
    bool OpenRows(const QString& fileName, int sheet, TRowsCheck check = TRowsCheck::Ahead) override;
    bool RowsCheckedAsRead() const override { return rowsAsRead_; }
    void CheckRowsAhead() override;
    bool NextRow() override;
    int RowIndex() const override { return ready_.Index; }
    const QVariant* RowValue(int column) const override;
    const QVariant* RowDirectValue(int column) const override;
    TRowCell RowCell(int column) const override;
    // Read as the rows are, the count is at least the rows known so far.
    int RowsWithCells() const override { return std::max(rowsCounted_, rowsHanded_); }

    TExcelVersion Version = TExcelVersion::evUnknown;
    int SheetIndex = -1;  // the sheet being read; -1 before the first worksheet

    struct Format {
        QString Text;
        int Number = 0;
        bool IsDate = false;     // shows a date: "dd" or "yy"
        bool IsTime = false;     // shows a time: "h" or "s"
        bool IsElapsed = false;  // counts time past a day: "[h]"
    };
    struct SheetEntry {
        QString Name;
        std::uint32_t Position = 0;  // stream offset of the sheet's BOF
    };
    const std::vector<int>& XFList() const { return xf_; }
    const std::vector<Format>& Formats() const { return formats_; }
    const std::vector<SheetEntry>& SheetList() const { return sheetList_; }
    // The shared strings of the last load.
    const std::vector<QString>& SharedStrings() const { return sstText_; }

    // The value of an RK number.
    static double RKValue(std::uint32_t rk);
    // The text of an error code ("#DIV/0!" for 7, "#???" for an unknown one).
    static QString ErrorCodeText(unsigned code);

private:
    struct TStreamData;
    // Where the cells a walk meets go: into the model, nowhere (the first walk of OpenRows,
    // which only checks and counts), or into the row NextRow hands on.
    enum class TSink { Model, Check, Rows };
    // A shared string: its characters in one piece of the stream (at, count, wide), or
    // (pieced) the text of one split between records, at count in sstPieced_.
    struct SharedString {
        size_t At = 0;
        std::uint32_t Count = 0;
        bool Wide = false;
        bool Pieced = false;
    };
    // A row's cells by column; Set lists the columns that hold one. A column holds a cell
    // of this row when its stamp is the row's: Clear takes a new stamp and leaves the values
    // to be written over, instead of emptying each. A plain number and ASCII text in the
    // stream are kept as they are (Kinds); a value is made of them only when asked for.
    struct RowCells {
        enum Kind : unsigned char { Value, Number, Ascii };
        int Index = -1;
        std::vector<QVariant> Values;
        std::vector<unsigned> Stamps;
        std::vector<unsigned char> Kinds;
        std::vector<double> Numbers;
        std::vector<std::string_view> Texts;
        unsigned Stamp = 1;
        std::vector<int> Set;
        void Reset(size_t columns);
        bool Has(int column) const { return Stamps[static_cast<size_t>(column)] == Stamp; }
        void Put(int column, QVariant&& value);
        void PutNumber(int column, double value);
        void PutAscii(int column, std::string_view text);
        void Clear();
        // Member by member: a row changes hands once for every row of the sheet.
        void Swap(RowCells& other) noexcept {
            std::swap(Index, other.Index);
            Values.swap(other.Values);
            Stamps.swap(other.Stamps);
            Kinds.swap(other.Kinds);
            Numbers.swap(other.Numbers);
            Texts.swap(other.Texts);
            std::swap(Stamp, other.Stamp);
            Set.swap(other.Set);
        }
    private:
        void Mark(size_t column) {
            if (Stamps[column] != Stamp) {
                Stamps[column] = Stamp;
                Set.push_back(static_cast<int>(column));
            }
        }
    };

    // Opens the file and copies the workbook stream (or maps a plain file) into stream_.
    void OpenStream(const QString& fileName);
    // Forgets what a load or a walk learnt of the workbook (not the shared strings).
    void ResetState();
    void ReadStream(const QByteArray& data);
    void ReadWorkbook(const QByteArray& data, size_t largest);
    // The checks of a walk's end: the stream held a workbook, closed its sheets, and no two
    // cells of the last sheet share an address.
    void EndWorkbook();
    // Whether the sheet's cells come in row order with no shared formula reading other
    // cells, from the record headers alone; rows gets the rows that surely hold a value.
    // Stops without a word at a record that runs past the stream: the walk names that.
    bool RowsInOrder(const QByteArray& data, int sheet, int& rows) const;
    // One record of the workbook walk; false when the walk has ended.
    bool StepWorkbook(const QByteArray& data, size_t largest);
    // The sheet cells go to: the reader's sheet index, -1 (before any) counting as 0.
    int CellSheet() const { return SheetIndex < 0 ? 0 : SheetIndex; }
    bool WantsValues() const { return sink_ == TSink::Model || (sink_ == TSink::Rows && CellSheet() == rowsSheet_); }
    QString SharedText(std::uint32_t k) const;
    bool Biff8() const { return Version == TExcelVersion::evExcel8 || Version == TExcelVersion::evExcel9; }
    // The record at pos (its header checked against the stream); pos moved past it.
    TSheetRecord NextRecord(const QByteArray& data, size_t& pos) const;
    // Blank cells make a row of their own (a row of NULLs) within the sheet's dimensions.
    bool BlankMakesRow(int row) const;
    QVariant NumberValue(double value, unsigned xf) const;
    signed char XfShows(unsigned xf) const;
    static TAlignment CellAlignment(const TSheetRecord& r);
    void Cell(int row, int column, QVariant value, TAlignment alignment);
    // The same where the caller knows whether the value is blank (no value or a null one);
    // the value is moved into the row.
    void Cell(int row, int column, bool blank, QVariant&& value, TAlignment alignment);
    // The checks every cell gets; true when the cell is one of the row the rows' walk builds
    // (which it then starts when the cell begins a new row).
    bool CheckCell(int row, int column, bool blank);
    // A number cell: kept as it is in the row when its format shows a number.
    void NumberCell(int row, int column, double value, unsigned xf, const TSheetRecord& r);
    // Shared string k when it is ASCII in one piece of the stream.
    bool SharedAscii(std::uint32_t k, std::string_view& text) const;
    QString Text8(std::string_view bytes) const { return DecodeSheetText(bytes, codePage_); }
    // A BIFF8 string: count characters after the option byte at optionAt; end (may be
    // null) gets the offset after it, its formatting runs and phonetic data.
    QString Biff8String(const TSheetRecord& r, size_t optionAt, unsigned count, size_t* end = nullptr) const;
    // Raises "damaged" for a record shorter than its fields take, or longer by more than
    // zero bytes.
    void CheckSize(const TSheetRecord& r, size_t size) const;
    size_t MultipleCells(const TSheetRecord& r, size_t entry, const char* name) const;
    void ReadSST(const QByteArray& data, const TSheetRecord& first, size_t& pos);
    void ReadFormula(const QByteArray& data, const TSheetRecord& r, size_t& pos, size_t largest);
    void ReadSharedFormula(const TSheetRecord& r);
    void AddFormat(int number, const QString& text, bool replaceSameText);

    std::vector<int> xf_;
    std::vector<Format> formats_;
    // What each XF's format shows, worked out at its first number cell: 0 not known yet,
    // 1 a number, 2 a date, 3 a time, 4 an elapsed time.
    mutable std::vector<signed char> xfShows_;
    std::vector<SheetEntry> sheetList_;
    std::vector<SharedString> sst_;
    std::vector<QString> sstPieced_;
    std::vector<QString> sstText_;  // of a load into the model: every shared string
    const unsigned char* sstBase_ = nullptr;  // the stream the shared strings lie in
    std::unique_ptr<TStreamData> stream_;     // the stream of OpenRows
    TSink sink_ = TSink::Model;
    // The walk through the workbook stream: where it is, BOF ... EOF nesting (a stream
    // that ends inside a sheet is cut short), and whether it has ended.
    struct Walk {
        size_t Pos = 0;
        int Depth = 0;
        bool First = true, Stopped = false;
    } walk_;
    // OpenRows: the sheet, whether it can be read so, its rows that hold a cell (counted
    // by the first walk, its last row among them), the row being filled and the one handed on.
    int rowsSheet_ = 0;
    bool rowsReadable_ = true;
    int rowsCounted_ = 0, lastRow_ = -1;
    // AsRead: the walk checks as it hands the rows (and counts them) and goes on to the end.
    bool rowsAsRead_ = false;
    int rowsHanded_ = 0;
    RowCells building_;
    mutable RowCells ready_;  // RowValue turns the ASCII bytes it hands into text in place
    bool rowReady_ = false;
    int codePage_ = 0;
    int maxRow_ = -1, maxColumn_ = -1;
    // The current sheet's DIMENSIONS (rows and columns it declares; -1 before the record).
    // A cell beyond them is damage: a broken row number would otherwise make thousands of
    // empty rows. A stream of the earlier export writer (BIFF5 BOF, BIFF2 cells) is not held
    // to them: its DIMENSIONS left out header and footer lines.
    int dimRows_ = -1, dimColumns_ = -1;
    bool checkDimensions_ = true;
    void Dimensions(int rows, int columns);
    // The addresses of the cells of the sheet being walked (row << 8 | column): two cells
    // at one address are damage (a changed row or column would replace another cell).
    // The cells a shared formula fills are those of its FORMULA records: not counted twice.
    // Kept as runs of consecutive addresses (first, last): a row's cells in order are one.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> addresses_;
    int addressesSheet_ = -1;
    bool sharedFill_ = false;
    void CheckAddresses();
};
