#include "export/ExportToHTML.h"

#include <cstdio>

#include <QFileInfo>

#include "export/ExportHelpers.h"
#include "export/ExportPicture.h"
#include "export/ExportStrings.h"

namespace {

const char* const kAlign[] = {"", " align=\"right\"", " align=\"center\""};

int HtmlFontSize(int points) {
    if (points == 6 || points == 7) return 1;
    if (points == 8 || points == 9) return 2;
    if (points >= 14 && points <= 17) return 4;
    if (points >= 18 && points <= 23) return 5;
    if (points >= 24 && points <= 35) return 6;
    return 0;
}

std::string LineBreaksToBr(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n') out += "<br>";
        else out += c;
    }
    return out;
}

}  // namespace

TZqExportToHTML::TZqExportToHTML() {
    SetAddTitle(true);
    SetTableType(TTableTypeExport::teHTML);
    // The page's character set is set for each file (ExportCharsetName).
    const std::string text = "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\"\r\n"
                             "content=\"text/html; charset=utf-8\">\r\n<meta name=\"GENERATOR\" content=\"" +
                             EscapeHtml(KeyGenerator().toStdString()) + "\">\r\n<title>" +
                             EscapeHtml(GetLanguageString(ExportText::Producer)) +
                             "</title>\r\n</head>\r\n\r\n<body bgcolor=\"#FFFFFF\">\r\n</body>\r\n</html>";
    htmlPattern_.Add(text);
}

std::string TZqExportToHTML::EscapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string TZqExportToHTML::ColorAttribute(TColor color, bool background) {
    const TColor rgb = color & 0xFFFFFF;
    if (rgb == clBlack) return std::string();
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02X%02X%02X", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
    return std::string(background ? "bg" : "") + "color=\"#" + digits + "\"";
}

std::string TZqExportToHTML::FontMarkup(const std::string& text, const TZqEFont& font) {
    if (font.Name.isEmpty()) return text;
    std::string open = "<font ";
    if (font.Name != QLatin1String("MS Sans Serif")) open += "face=\"" + EscapeHtml(font.Name.toStdString()) + "\" ";
    if (const int size = HtmlFontSize(font.Size)) open += "size=" + std::to_string(size);
    if ((font.Color & 0xFFFFFF) != clBlack) open += " " + ColorAttribute(font.Color, false);
    // Underline innermost, bold outermost, all of them around the font tag.
    std::string s = open + ">" + text + "</font>";
    if (font.Underline) s = "<u>" + s + "</u>";
    if (font.Italic) s = "<i>" + s + "</i>";
    if (font.Bold) s = "<b>" + s + "</b>";
    return s;
}

std::string TZqExportToHTML::TemplateText() {
    std::string all;
    for (int i = 0; i < htmlPattern_.Count(); ++i) all += htmlPattern_[i];
    return all;
}

void TZqExportToHTML::WriteFileBegin() {
    TZqExportToCellFile::WriteFileBegin();
    imageNumber_ = 1;
    splitLine_ = -1;
    splitPos_ = 0;
    const QString charset = ExportCharsetName(CharacterSet(), OrigEncode(), SourceCodePage());
    for (int i = 0; i < htmlPattern_.Count(); ++i) {
        std::string line = htmlPattern_[i];
        if (charset != QLatin1String("utf-8")) {
            const size_t at = line.find("charset=utf-8");
            if (at != std::string::npos) line.replace(at + 8, 5, charset.toStdString());
        }
        const QString upper = QString::fromStdString(line).toUpper();
        const qsizetype tag = upper.indexOf(QLatin1String("</BODY>"));
        if (tag >= 0) {
            splitLine_ = i;
            // The tag's position in the line's bytes (upper-casing keeps ASCII in place).
            const size_t byteAt = QString::fromStdString(line).left(tag).toStdString().size();
            splitPos_ = static_cast<qsizetype>(byteAt);
            WriteString(line.substr(0, byteAt) + "\r\n");
            return;
        }
        WriteString(line + "\r\n");
    }
}

void TZqExportToHTML::WriteFileEnd() {
    TZqExportToCellFile::WriteFileEnd();
    if (splitLine_ < 0) return;
    for (int i = splitLine_; i < htmlPattern_.Count(); ++i) {
        const std::string& line = htmlPattern_[i];
        WriteString((i == splitLine_ ? line.substr(static_cast<size_t>(splitPos_)) : line) + "\r\n");
    }
}

void TZqExportToHTML::WriteDataBegin() {
    TZqExportToCellFile::WriteDataBegin();
    std::string params = HasOption(soColLines) || HasOption(soRowLines) ? "border=\"1\"" : "border=\"0\"";
    if (OnGetExtHTMLTableParamsEvent) OnGetExtHTMLTableParamsEvent(this, params);
    WriteString("<table " + params + ">\r\n");
}

void TZqExportToHTML::WriteDataEnd() {
    TZqExportToCellFile::WriteDataEnd();
    WriteString("</table>\r\n\r\n");
}

void TZqExportToHTML::WriteRowStart(bool isHeader) {
    TZqExportToCellFile::WriteRowStart(isHeader);
    if (InData()) WriteString("<tr>\r\n");
}

void TZqExportToHTML::WriteRowEnd(bool isHeader) {
    TZqExportToCellFile::WriteRowEnd(isHeader);
    if (InData()) WriteString("</tr>\r\n");
}

void TZqExportToHTML::WriteDimensions(int rowCount, int columnCount) {
    TZqExportToCellFile::WriteDimensions(rowCount, columnCount);
    widths_.assign(static_cast<size_t>(std::max(columnCount, 0)), 0);
}

void TZqExportToHTML::WriteColumnWidth(int column, int width) {
    TZqExportToCellFile::WriteColumnWidth(column, width);
    if (column >= 0 && column < static_cast<int>(widths_.size())) widths_[static_cast<size_t>(column)] = width;
}

TZqEColumn* TZqExportToHTML::VisibleColumn(int index) {
    int c = 0;
    for (int k = 0; k < Columns().Count(); ++k) {
        if (!Columns()[k].Visible) continue;
        if (c++ == index) return &Columns()[k];
    }
    return nullptr;
}

void TZqExportToHTML::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                                TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    const bool rawLine = !InData() && headerFooterWithHTML_;
    std::string value;
    std::string params;
    if (rawLine) {
        value = text;
    } else {
        // An empty value with BlankIfZero is an empty cell; "&nbsp" keeps other empty cells drawn.
        value = text.empty() ? (BlankIfZero() ? std::string() : std::string("&nbsp")) : EscapeHtml(text);
        if (!value.empty()) value = FontMarkup(value, font);
        if (color != static_cast<TColor>(-1)) params = ColorAttribute(color, true) + " ";
    }
    if (InData() && column >= 0 && column < static_cast<int>(widths_.size()) &&
        widths_[static_cast<size_t>(column)] > 0)
        params += "width=\"" + std::to_string(16 * widths_[static_cast<size_t>(column)]) + "\"";
    if (OnGetExtHTMLCellParamsEvent) OnGetExtHTMLCellParamsEvent(this, VisibleColumn(column), params);
    const char* align = kAlign[static_cast<int>(alignment) % 3];
    if (InData()) {
        if (field && field->DataType() == TFieldType::ftGraphic && !field->IsNull()) {
            TExportPicture picture;
            if (ReadExportPicture(field->Value().toByteArray(), picture)) {
                const QString base = ToFile() ? CurrentFileName() : FileName();
                const QString name = GetImageFileName(base, imageNumber_, picture.Kind);
                SavePictureFile(picture, name);
                ++imageNumber_;
                WriteString("  <td " + params + align + "><img src=\"" +
                            EscapeHtml(QFileInfo(name).absoluteFilePath().toStdString()) + "\" width=\"" +
                            std::to_string(picture.Width) + "\" height=\"" + std::to_string(picture.Height) +
                            "\"></td>\r\n");
                return;
            }
        }
        WriteString("  <td " + params + align + ">" + LineBreaksToBr(value) + "</td>\r\n");
        return;
    }
    if (rawLine) WriteString(value + "\r\n");
    else WriteString("<p " + params + align + ">" + LineBreaksToBr(value) + "</p>\r\n");
}
