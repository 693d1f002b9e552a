#pragma once
// Lotus 1-2-3 (.WK1) and Quattro Pro (.WQ1) worksheets: records of the Lotus family
// (BOF, RANGE, column widths in WQ1, BLANK, INTEGER, NUMBER, LABEL, EOF). The two
// differ in the BOF version, the cell format byte, the RANGE end row and the label
// layout: WK1 writes prefix, text and a zero byte; WQ1 prefix, a length byte and the
// text, which is what Quattro Pro readers expect.
//
// Labels hold a single-byte page, which the file does not name (SingleByteCodePage:
// Windows-1252, the connection's own Thai or 1250-1258 page, or the DOS page of the DOS
// set); the import reads them in the same page. A character the page lacks is named.
//
// Every value reads back through the import, or the status names the column and why: a
// label holds 255 bytes (any bytes, so binary values go as they are), but a WK1 label ends
// at a zero byte (text is cut there, bytes are written as hexadecimal); a number a cell
// cannot hold whole is a label. NULL is a blank cell and '' a label of no text.
#include "export/ExportToCellFile.h"

class TZqExportToLotusFamily : public TZqExportToCellFile {
protected:
    explicit TZqExportToLotusFamily(bool quattro);
    void PrepareExport() override;
    void WriteFileBegin() override;
    void WriteFileEnd() override;
    void WriteDimensions(int rowCount, int columnCount) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;
    const char* FormatName() const { return quattro_ ? "WQ1" : "WK1"; }
    // A label's text after its prefix: what the format holds of text, and the losses named.
    void AppendLabel(std::string& out, TField* field, const std::string& text);
    bool Quattro() const { return quattro_; }
    // The page of the labels of this run.
    int LabelCodePage();
    // A label's text in that page (binary values as their bytes), a character it lacks
    // named under the cell's column.
    std::string LabelBytes(TField* field, const std::string& text);

private:
    bool quattro_;
    int labelCodePage_ = 0;
};

class TZqExportToWKS : public TZqExportToLotusFamily {
public:
    TZqExportToWKS();
    QString DefaultExt() const override { return QStringLiteral(".WK1"); }

protected:
    void WriteColumnWidth(int column, int width) override { (void)column; (void)width; }
};

class TZqExportToQuattro : public TZqExportToLotusFamily {
public:
    TZqExportToQuattro();
    QString DefaultExt() const override { return QStringLiteral(".WQ1"); }

protected:
    void WriteColumnWidth(int column, int width) override;
};
