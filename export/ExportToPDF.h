#pragma once
// A PDF 1.2 document written byte by byte: every cell a coloured rectangle with its
// text (or picture) on lines 20 points high, 40 lines a page, pages in groups of ten
// under the page tree. Text that WinAnsiEncoding shows is written in the standard Type 1
// fonts, as single-byte text of the ANSI page (the connection's when it is one of
// 1250–1257, else 1252), each font with an encoding that maps that page's bytes; any
// other text, whatever the page, in embedded Unicode fonts (DejaVu Sans, WenQuanYi Micro
// Hei for what DejaVu lacks), cut down to the glyphs drawn. Only the current page's
// content is held in memory; pictures are kept until the end.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QImage>

#include "export/ExportToCellFile.h"
#include "export/TrueTypeFont.h"

struct z_stream_s;

class TZqExportToPDF : public TZqExportToCellFile {
public:
    TZqExportToPDF();
    ~TZqExportToPDF() override;
    // The row count is no part of the file.
    bool WritesRecordCount() const override { return false; }

    QString DefaultExt() const override { return QStringLiteral(".PDF"); }

    // "Courier-Bold", "Helvetica", "Times-Roman", "ZapfDingbats"... by the font's name.
    static std::string FontBaseName(const TZqEFont& font);
    // The font's character set; the default one (1) stands for the ANSI page's.
    int FontCharset(const TZqEFont& font);
    // The single-byte page texts are written in.
    int TextCodePage();

protected:
    void PrepareExport() override;
    void WriteFileBegin() override;
    void WriteFileEnd() override;
    void WriteDimensions(int rowCount, int columnCount) override;
    void WriteColumnWidth(int column, int width) override;
    void WriteHeader() override;
    void WriteRowEnd(bool isHeader) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;
    virtual void BeginPage();
    virtual void EndPage();

private:
    struct Font {
        int object;
        std::string base;
        int charset;
    };
    struct Group {
        int object;
        std::vector<int> pages;
    };
    void Line(const std::string& text);
    int NextObject() { return nextObject_++; }
    void AddXref(int object);
    int RegisterFont(const TZqEFont& font);
    int FontIndex(const TZqEFont& font);
    void DrawRect(int x, int y, TColor stroke, TColor fill, int height, int width);
    void WriteFonts();
    void WriteImage(int name, const QImage& image);
    // An embedded Unicode font: codes that are the characters, drawn where a cell's text
    // is more than its standard font's encoding shows.
    struct UnicodeFace {
        const char* file = nullptr;
        int index = 0;  // of the font in a collection
        const char* name = nullptr;
        const char* resource = nullptr;
        bool tried = false;
        TTrueTypeFont font;
        int object = 0;  // 0 until a cell of the file draws with it
        std::vector<bool> usedCodes;
    };
    // A part of a cell's text drawn in one face: its codes as hexadecimal.
    struct UnicodeRun {
        UnicodeFace* face;
        std::string codes;
    };
    QString SourceText(TField* field, const std::string& text);
    std::string TextBytes(TField* field, const std::string& text);
    bool ShownByStandardFont(TField* field, const std::string& text, const Font& font, std::string& bytes);
    bool FitsCodePage(TField* field, const std::string& text, std::string& bytes);
    bool LoadFace(UnicodeFace& face);
    std::vector<UnicodeRun> UnicodeRuns(TField* field, const std::string& text);
    void WriteUnicodeFont(UnicodeFace& face);
    void WriteStream(int object, const std::string& dictionary, const QByteArray& data);
    static int LineY(int n) { return 20 * n + 10; }

    std::string page_;
    bool buffering_ = false;
    qint64 offset_ = 0;
    int nextObject_ = 4;
    int pageCount_ = 0;
    std::vector<std::pair<int, qint64>> xref_;
    std::vector<Font> fonts_;
    std::vector<std::pair<TZqEFont, int>> fontCache_;
    std::vector<std::pair<int, QImage>> images_;
    std::vector<Group> groups_;
    std::vector<int> widths_;     // points, -1 while unset
    std::vector<int> positions_;  // x of each column
    int pageWidth_ = 612;
    int pageHeight_ = 792;
    int line_ = 0;
    int contents_ = 0, length_ = 0, procSet_ = 0, resources_ = 0;
    int textCodePage_ = 0;
    std::unique_ptr<z_stream_s> deflater_;  // reset for each page
    std::string packed_;
    // Tried in this order for each character; each is read once, when first needed.
    std::vector<UnicodeFace> faces_;
    // The first character of each column that no face has, named in the status.
    std::vector<std::pair<QString, unsigned>> missing_;
};
