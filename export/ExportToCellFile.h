#pragma once
// The base of every writer that produces a file cell by cell. It owns the record loop:
// for every row of the data engine and every visible column it builds the cell's text,
// type, colour, font and alignment, lets the host adjust it (OnGetCellParams) and hands
// it to WriteData with its row and column. Around the cells it calls a fixed sequence
// of operations that a writer overrides to produce its format:
//
//   StartFile → WriteFileBegin, WriteDimensions, WriteColumnWidth…, WriteHeader,
//               WriteDataBegin, title row, blank row
//   per record → WriteRowStart, WriteData…, WriteRowEnd
//   CloseFile → WriteFooter (WriteDataEnd, footer lines, WriteFileEnd)
//
// Each row is framed by WriteRowStart/WriteRowEnd (true for header, footer, title and
// blank rows). With RowsPerFile the sequence repeats per part file (t.txt, t001.txt, …).
//
// Files are written beside their target and renamed over it when the run completes or
// is cancelled, so a failed run leaves the previous file as it was; appending
// (soMergeData on a writer that MergeSupported) writes in place.
#include <memory>
#include <string>
#include <vector>

#include <QIODevice>
#include <QString>

#include "export/ExportBase.h"

class QFileDevice;

class TZqExportToCellFile : public TZqExportBaseComponent {
public:
    TZqExportToCellFile();
    ~TZqExportToCellFile() override;

    // Runs the export into stream (left open), or with none into the file(s) named by
    // FileName. Never raises; the outcome is Status().
    void ExportToStream(QIODevice* stream);

    // The part file name: number (from 1) before the extension, three digits at least.
    static QString PartFileName(const QString& fileName, int number);

protected:
    virtual bool MergeSupported() { return false; }
    virtual bool TitlesSupported() { return true; }
    // Opens the output for fileName (only when writing to files).
    virtual void CreateFileStream(const QString& fileName);
    virtual void WriteHeader();
    virtual void WriteFooter();
    // The bytes of text to the output, nothing else.
    virtual void WriteString(const std::string& text);
    // Writers that build their text in place gather it in buffer_ and hand it on in large
    // pieces: FlushWhenFull after each value, FlushBuffer at the end of a file.
    void FlushWhenFull() { if (buffer_.size() >= (1u << 18)) FlushBuffer(); }
    void FlushBuffer();
    std::string buffer_;  // output not yet handed to the file (buffering writers only)
    virtual void WriteFileBegin() { rowsSinceFlush_ = 0; }
    virtual void WriteFileEnd() {}
    virtual void WriteDimensions(int rowCount, int columnCount) { (void)rowCount; (void)columnCount; }
    virtual void WriteColumnWidth(int column, int width) { (void)column; (void)width; }
    virtual void WriteDataBegin() { inData_ = true; }
    virtual void WriteDataEnd() { inData_ = false; }
    virtual void WriteRowStart(bool isHeader) { (void)isHeader; }
    virtual void WriteRowEnd(bool isHeader);
    virtual void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                           TAlignment alignment, const TZqEFont& font, TColor color) {
        (void)field; (void)cellType; (void)row; (void)column; (void)text; (void)alignment; (void)font; (void)color;
    }
    virtual void StartFile(const QString& fileName, int number);
    virtual void CloseFile();

    void InternalExecute() override;

    // A record's number that a number cell cannot hold whole: a whole number past the 2^53
    // a double keeps, or a decimal whose digits a double does not keep. The sheet writers
    // write it as a label (its text reads back whole) and the status names the column.
    bool NumberAsLabel(TField* field, TCellType cellType, const std::string& text);

    // The current output (the caller's stream or the file being written).
    QIODevice* Output() const { return output_; }
    // True while writing to files (not to a caller's stream).
    bool ToFile() const { return toFile_; }
    // True when the run failed: CloseFile discards the unfinished file.
    bool RunFailed() const { return runFailed_; }
    // The name of the file being written ("" for a stream).
    const QString& CurrentFileName() const { return currentFileName_; }
    int CurrentRow() const { return currentRow_; }
    int TitleRows() const { return titleRows_; }
    bool InData() const { return inData_; }
    const TZqEFont& CurrentFont() const { return currentFont_; }
    // The column of the cell CellParams made last: its field's name, or a title's or a
    // computed cell's column (a tabular caption goes right after its column's value); "" for
    // header and footer lines.
    const QString& CellColumn() const { return cellColumn_; }

private:
    void RecordLoop(QIODevice* stream);
    void WriteRecord(int recordIndex);
    // A cell's text and parameters through OnGetCellParams and the DOS conversion, which
    // names what the DOS page lacks under the field's name, else under title (a title's or
    // a computed cell's column).
    void CellParams(TField* field, std::string& text, TZqEFont& font, TAlignment& alignment, TColor& color,
                    TCellType& cellType, bool fromField, const QString& title = QString());
    void CloseOwnFile(bool keep);

    QIODevice* output_ = nullptr;
    QIODevice* stream_ = nullptr;
    std::unique_ptr<QFileDevice> file_;
    QString currentFileName_;
    bool toFile_ = false;
    bool runFailed_ = false;
    int currentRow_ = 0;
    int titleRows_ = 0;
    bool inData_ = false;
    int rowsSinceFlush_ = 0;
    qint64 writtenBehind_ = 0;  // bytes of file_ the disk was asked to write
    int fileNumber_ = 0;
    TZqEFont currentFont_;
    QString cellColumn_;
};
