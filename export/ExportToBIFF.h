#pragma once
// An Excel workbook of one worksheet in the binary record format BIFF8 without Excel:
// the workbook globals (fonts, cell formats, the shared strings of 16-bit characters,
// up to 32,767 a cell) and the sheet (dimensions, column widths, one cell record per
// value), in an OLE2 compound file written through libgsf. The sheet is collected in
// memory and written whole when the file ends.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "export/ExportToCellFile.h"

class TZqExportToXLS : public TZqExportToCellFile {
public:
    TZqExportToXLS();

    QString DefaultExt() const override { return QStringLiteral(".XLS"); }
    // The page the texts of this run are read in when they are not UTF-8 (the DOS set).
    int LabelCodePage();
    // Labels of this run cut to the 32,767 characters a cell holds.
    int CutLabels() const { return cutLabels_; }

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
    struct Xf {
        int font;
        unsigned format;
        unsigned align;
    };
    int FontIndex(const TZqEFont& font);
    std::u16string LabelText(TField* field, const std::string& text);
    unsigned CellXf(int font, unsigned format, unsigned align);
    std::uint32_t StringIndex(std::u16string text);
    std::string SstRecords() const;

    std::vector<TZqEFont> fonts_;
    int labelCodePage_ = 0;
    int cutLabels_ = 0;
    std::string sheet_;
    std::vector<std::u16string> strings_;
    std::unordered_map<std::u16string, std::uint32_t> stringIndex_;
    std::uint32_t stringUses_ = 0;
    std::vector<Xf> xfs_;
};
