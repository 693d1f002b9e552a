#pragma once
// DIF (data interchange format) text: a header, the vector and tuple counts, then one
// BOT block per row with every value as a quoted string.
#include "export/ExportToCellFile.h"

class TZqExportToDIF : public TZqExportToCellFile {
public:
    TZqExportToDIF();
    QString DefaultExt() const override { return QStringLiteral(".DIF"); }

protected:
    void WriteFileBegin() override;
    void WriteFileEnd() override;
    void WriteDimensions(int rowCount, int columnCount) override;
    void WriteRowStart(bool isHeader) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;
};
