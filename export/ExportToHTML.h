#pragma once
// An HTML page holding one table: a page template around it, one row per record, one
// cell per visible column, fonts, colours, alignment and widths as attributes, and
// pictures saved as image files beside the page. Values are escaped; header and footer
// lines too unless HeaderFooterWithHTML says they are HTML of their own.
#include <functional>
#include <string>
#include <vector>

#include "export/ExportToCellFile.h"

class TZqExportToHTML : public TZqExportToCellFile {
public:
    TZqExportToHTML();
    // The row count is no part of the file.
    bool WritesRecordCount() const override { return false; }

    // The page template; the table goes before the line's "</body>".
    TStringList& HTMLPattern() { return htmlPattern_; }
    void SetHTMLPattern(const TStringList& lines) { htmlPattern_.Assign(lines); }
    bool HeaderFooterWithHTML() const { return headerFooterWithHTML_; }
    void SetHeaderFooterWithHTML(bool v) { headerFooterWithHTML_ = v; }

    // The attribute texts of the table and of each cell (column: the export column of
    // the cell, null when none) before they are written.
    std::function<void(TZqECustomBaseComponent* sender, std::string& params)> OnGetExtHTMLTableParamsEvent;
    std::function<void(TZqECustomBaseComponent* sender, TZqEColumn* column, std::string& params)>
        OnGetExtHTMLCellParamsEvent;

    QString DefaultExt() const override { return QStringLiteral(".HTM"); }

    // &, <, > and " as references.
    static std::string EscapeHtml(const std::string& text);
    // The font markup around text ("" font name: none).
    static std::string FontMarkup(const std::string& text, const TZqEFont& font);
    // color="#RRGGBB" ("bgcolor" for a background); "" for black.
    static std::string ColorAttribute(TColor color, bool background);

protected:
    void WriteFileBegin() override;
    void WriteFileEnd() override;
    void WriteDataBegin() override;
    void WriteDataEnd() override;
    void WriteRowStart(bool isHeader) override;
    void WriteRowEnd(bool isHeader) override;
    void WriteDimensions(int rowCount, int columnCount) override;
    void WriteColumnWidth(int column, int width) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;

private:
    struct TCellFrame {
        bool valid = false;
        bool empty = false;
        TAlignment alignment = TAlignment::taLeftJustify;
        TColor color = 0;
        TZqEFont font;
        std::string before, after;
    };
    void CellFrame(int column, TAlignment alignment, const TZqEFont& font, TColor color, bool empty,
                   std::string& before, std::string& after);
    TZqEColumn* VisibleColumn(int index);

    TStringList htmlPattern_;
    bool headerFooterWithHTML_ = false;
    int splitLine_ = -1;
    qsizetype splitPos_ = 0;
    int imageNumber_ = 1;
    std::vector<int> widths_;
    std::vector<TCellFrame> frames_;
    std::string cell_;
};
