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
#include <vector>

#include "import/SheetRecords.h"
#include "import/SpreadsheetModel.h"

enum class TExcelVersion { evUnknown, evExcel2, evExcel3, evExcel4, evExcel5, evExcel7, evExcel8, evExcel9 };

class TMSExcel : public TSpreadSheetFile {
public:
    void LoadFromFile(const QString& fileName) override;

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
    const std::vector<QString>& SharedStrings() const { return sst_; }

    // The value of an RK number.
    static double RKValue(std::uint32_t rk);
    // The text of an error code ("#DIV/0!" for 7, "#???" for an unknown one).
    static QString ErrorCodeText(unsigned code);

private:
    void ReadStream(const QByteArray& data);
    void ReadWorkbook(const QByteArray& data, size_t largest);
    bool Biff8() const { return Version == TExcelVersion::evExcel8 || Version == TExcelVersion::evExcel9; }
    // The record at pos (its header checked against the stream); pos moved past it.
    TSheetRecord NextRecord(const QByteArray& data, size_t& pos) const;
    QVariant NumberValue(double value, unsigned xf) const;
    signed char XfShows(unsigned xf) const;
    static TAlignment CellAlignment(const TSheetRecord& r);
    void Cell(int row, int column, const QVariant& value, TAlignment alignment);
    QString Text8(std::string_view bytes) const { return DecodeSheetText(bytes, codePage_); }
    // A BIFF8 string: count characters after the option byte at optionAt.
    QString Biff8String(const TSheetRecord& r, size_t optionAt, unsigned count) const;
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
    std::vector<QString> sst_;
    int codePage_ = 0;
    int maxRow_ = -1, maxColumn_ = -1;
    // The current sheet's DIMENSIONS (rows and columns it declares; -1 before the record).
    // A cell beyond them is damage: a broken row number would otherwise make thousands of
    // empty rows. A stream of the earlier export writer (BIFF5 BOF, BIFF2 cells) is not held
    // to them: its DIMENSIONS left out header and footer lines.
    int dimRows_ = -1, dimColumns_ = -1;
    bool checkDimensions_ = true;
    void Dimensions(int rows, int columns);
};
