/*
 * Writes a SYLK file one record per line, each override first calling the TZqExportToCellFile step
 * and then adding its own record. The records come in the order the base class calls them: an ID
 * record at WriteFileBegin, a B record with the sheet size, an F width record per column, a C cell
 * record followed by an F format record per value, and a closing E record. Rows and columns are
 * counted from 0 here and written from 1.
 */
#include "export/ExportToSYLK.h"

TZqExportToSYLK::TZqExportToSYLK() { SetTableType(TTableTypeExport::teSYLK); }

std::string TZqExportToSYLK::EscapeValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    // Index-based loop so a CR LF pair can be skipped as one break: "x\r\ny" and "x\ny" both
    // become "x", ESC " :", "y".
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == ';') {
            out += ";;";
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
            out += "\x1B :";
        } else {
            out += c;
        }
    }
    return out;
}

void TZqExportToSYLK::WriteString(const std::string& text) { TZqExportToCellFile::WriteString(text + "\r\n"); }

void TZqExportToSYLK::WriteFileBegin() {
    TZqExportToCellFile::WriteFileBegin();
    WriteString("ID;P" + KeyGenerator().toStdString() + ";N;E");
}

void TZqExportToSYLK::WriteDimensions(int rowCount, int columnCount) {
    TZqExportToCellFile::WriteDimensions(rowCount, columnCount);
    // Both counts go out one higher than given, so rowCount 10 and columnCount 3 give "B;Y11;X4".
    WriteString("B;Y" + std::to_string(rowCount + 1) + ";X" + std::to_string(columnCount + 1));
}

void TZqExportToSYLK::WriteColumnWidth(int column, int width) {
    TZqExportToCellFile::WriteColumnWidth(column, width);
    const std::string c = std::to_string(column + 1);
    WriteString("F;W" + c + " " + c + " " + std::to_string(width));
}

void TZqExportToSYLK::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                                TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    WriteString("C;Y" + std::to_string(row + 1) + ";X" + std::to_string(column + 1) + ";K\"" + EscapeValue(text) +
                "\"");
    // Any alignment other than right or centre, including left, is written as "L".
    const char* letter = alignment == TAlignment::taRightJustify ? "R"
                         : alignment == TAlignment::taCenter     ? "C"
                                                                 : "L";
    WriteString(std::string("F;FG0") + letter);
}

void TZqExportToSYLK::WriteFileEnd() {
    TZqExportToCellFile::WriteFileEnd();
    WriteString("E");
}
