#pragma once
// SYLK (symbolic link) text: one record per line, every value a quoted text cell with
// its alignment. Inside a value ";" is doubled and a line break becomes ESC " :", which
// is how SYLK readers take them.
#include "export/ExportToCellFile.h"

class TZqExportToSYLK : public TZqExportToCellFile {
public:
    TZqExportToSYLK();
    QString DefaultExt() const override { return QStringLiteral(".SLK"); }
    // value as it stands between the quotes of a cell record.
    static std::string EscapeValue(const std::string& value);

protected:
    // Every write is one record: the text and CR LF.
    void WriteString(const std::string& text) override;
    void WriteFileBegin() override;
    void WriteFileEnd() override;
    void WriteDimensions(int rowCount, int columnCount) override;
    void WriteColumnWidth(int column, int width) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;
};
