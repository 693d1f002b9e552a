#pragma once
// A Rich Text Format document holding one table, with the columns' fonts, colours and
// alignment, and pictures as Windows metafiles. The font and colour tables precede the
// body but are only known at its end, so the body goes to an unlinked temporary file and
// is copied after them: memory does not grow with the rows. Text is ASCII: "\", "{" and
// "}" are escaped and other characters written as \uN.
#include <cstdio>
#include <string>
#include <vector>

#include <QString>

#include "export/ExportToCellFile.h"

class TZqExportToRTF : public TZqExportToCellFile {
public:
    TZqExportToRTF();
    ~TZqExportToRTF() override;
    // The row count is no part of the file.
    bool WritesRecordCount() const override { return false; }

    QString DefaultExt() const override { return QStringLiteral(".RTF"); }

    // Text as RTF: "\", "{", "}" escaped, line breaks as \line, tabs as \tab, characters
    // outside ASCII as \uN? (N signed 16-bit; a surrogate pair beyond U+FFFF).
    static std::string EscapeRtf(const QString& text);

protected:
    void WriteString(const std::string& text) override;
    void WriteFileBegin() override;
    void WriteFileEnd() override;
    void WriteDimensions(int rowCount, int columnCount) override;
    void WriteColumnWidth(int column, int width) override;
    void WriteDataBegin() override;
    void WriteDataEnd() override;
    void WriteRowEnd(bool isHeader) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;
    void CloseFile() override;

private:
    int FontIndex(const QString& name);
    int ColorIndex(TColor color);
    QString CellText(TField* field, const std::string& text);
    void CloseBody();

    std::FILE* body_ = nullptr;
    bool buffering_ = false;
    std::vector<QString> fonts_;
    std::vector<TColor> colors_;
    std::vector<int> widths_;  // column width × 13; -1 where none was given
};
