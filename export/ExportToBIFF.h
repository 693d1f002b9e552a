#pragma once
// An Excel worksheet in the binary record format (BIFF) without Excel: BOF, the code
// page of the labels, dimensions, column widths, one cell record per value, EOF.
// Labels are single-byte text: the connection's Windows page when it is a Thai or
// 1250–1258 page, else 1252 (the DOS page for the MS-DOS character set), named by a
// CODEPAGE record, since BIFF2 labels cannot hold UTF-8.
#include <string>
#include <vector>

#include "export/ExportToCellFile.h"

class TZqExportToXLS : public TZqExportToCellFile {
public:
    TZqExportToXLS();

    QString DefaultExt() const override { return QStringLiteral(".XLS"); }
    // The page the labels of this run are written in.
    int LabelCodePage();

protected:
    void PrepareExport() override;
    void FinishExport() override;
    void WriteFileBegin() override;
    void WriteFileEnd() override;
    void WriteDimensions(int rowCount, int columnCount) override;
    void WriteColumnWidth(int column, int width) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;

private:
    int FontIndex(const TZqEFont& font);
    std::string LabelBytes(TField* field, const std::string& text);

    std::vector<TZqEFont> fonts_;
    int labelCodePage_ = 0;
};
