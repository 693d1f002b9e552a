#include "export/ExportToDIF.h"

TZqExportToDIF::TZqExportToDIF() { SetTableType(TTableTypeExport::teDIF); }

void TZqExportToDIF::WriteFileBegin() {
    TZqExportToCellFile::WriteFileBegin();
    WriteString("TABLE\r\n0,1\r\n\"" + KeyGenerator().toStdString() + "\"\r\n");
}

void TZqExportToDIF::WriteDimensions(int rowCount, int columnCount) {
    TZqExportToCellFile::WriteDimensions(rowCount, columnCount);
    WriteString("VECTORS\r\n0," + std::to_string(columnCount + 1) + "\r\n\"\"\r\nTUPLES\r\n0," +
                std::to_string(rowCount + 1) + "\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n");
}

void TZqExportToDIF::WriteRowStart(bool isHeader) {
    TZqExportToCellFile::WriteRowStart(isHeader);
    WriteString("-1,0\r\nBOT\r\n");
}

// Values go between the quotes as they are: DIF readers take quotes and line breaks
// inside them.
void TZqExportToDIF::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                               TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    WriteString("1,0\r\n\"" + text + "\"\r\n");
}

void TZqExportToDIF::WriteFileEnd() {
    TZqExportToCellFile::WriteFileEnd();
    WriteString("-1,0\r\nEOD\r\n");
}
