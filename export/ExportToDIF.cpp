#include "export/ExportToDIF.h"

namespace {
// A string item: its quotes doubled, and on its one line (DIF has no way to write a line
// break inside a string, so CR LF, CR and LF become one blank each).
std::string DifString(const std::string& text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') out += "\"\"";
        else if (c == '\r' || c == '\n') {
            out += ' ';
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else out += c;
    }
    return out + "\"";
}
}  // namespace

TZqExportToDIF::TZqExportToDIF() { SetTableType(TTableTypeExport::teDIF); }

void TZqExportToDIF::WriteFileBegin() {
    TZqExportToCellFile::WriteFileBegin();
    WriteString("TABLE\r\n0,1\r\n" + DifString(KeyGenerator().toStdString()) + "\r\n");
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


void TZqExportToDIF::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                               TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    WriteString("1,0\r\n" + DifString(text) + "\r\n");
}

void TZqExportToDIF::WriteFileEnd() {
    TZqExportToCellFile::WriteFileEnd();
    WriteString("-1,0\r\nEOD\r\n");
}
