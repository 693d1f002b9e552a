#include "export/ExportToHTML.h"

#include <QFileInfo>

#include "export/ExportHelpers.h"
#include "export/ExportPicture.h"
#include "export/ExportStrings.h"
#include "export/SpreadsheetCells.h"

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

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Escaped text that a browser shows as the value and the HTML import reads back as it
// is: a blank the browser would fold (at either end, beside a line break or another
// blank) is &nbsp;, a value of blanks only is &#32; each (a lone &nbsp; is an empty
// cell to readers); a tab and other control characters are references; each line break
// is its own characters as references followed by <br>, which then adds nothing to what
// the import reads. A NUL, which no page can hold, is U+FFFD (the count of such values
// goes to nuls).
void AppendCellText(std::string& out, const std::string& text, int& nuls) {
    const bool blanksOnly = text.find_first_not_of(' ') == std::string::npos;
    bool nul = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case ' ':
            if (blanksOnly) out += "&#32;";
            else if (i == 0 || i + 1 == text.size() || IsWhite(text[i - 1]) || IsWhite(text[i + 1])) out += "&nbsp;";
            else out += ' ';
            break;
        case '\r':
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
                out += "&#13;&#10;<br>";
            } else {
                out += "&#13;<br>";
            }
            break;
        case '\n': out += "&#10;<br>"; break;
        case '\0':
            out += "&#xFFFD;";
            nul = true;
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) out += "&#" + std::to_string(static_cast<int>(c)) + ";";
            else out += c;
            break;
        }
    }
    if (nul) ++nuls;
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
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = background ? "bgcolor=\"#" : "color=\"#";
    for (const unsigned byte : {rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF}) {
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out + "\"";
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
    frames_.clear();
    widths_.assign(static_cast<size_t>(std::max(columnCount, 0)), 0);
}

void TZqExportToHTML::WriteColumnWidth(int column, int width) {
    TZqExportToCellFile::WriteColumnWidth(column, width);
    frames_.clear();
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

// The markup before and after a cell's text (or a paragraph's): attributes, alignment
// and font, the same for every cell of a column that keeps its parameters.
void TZqExportToHTML::CellFrame(int column, TAlignment alignment, const TZqEFont& font, TColor color, bool empty,
                                std::string& before, std::string& after) {
    std::string params;
    if (color != static_cast<TColor>(-1)) params = ColorAttribute(color, true) + " ";
    if (InData() && column >= 0 && column < static_cast<int>(widths_.size()) &&
        widths_[static_cast<size_t>(column)] > 0)
        params += "width=\"" + std::to_string(16 * widths_[static_cast<size_t>(column)]) + "\"";
    if (OnGetExtHTMLCellParamsEvent) OnGetExtHTMLCellParamsEvent(this, VisibleColumn(column), params);
    const char* align = kAlign[static_cast<int>(alignment) % 3];
    before = (InData() ? "  <td " : "<p ") + params + align + ">";
    after = InData() ? "</td>\r\n" : "</p>\r\n";
    if (empty) return;
    // The font markup around a marker, split at it.
    const std::string marked = FontMarkup(std::string(1, '\0'), font);
    const size_t at = marked.find('\0');
    before += marked.substr(0, at);
    after.insert(0, marked.substr(at + 1));
}

void TZqExportToHTML::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                                TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    if (!InData() && headerFooterWithHTML_) {
        WriteString(text + "\r\n");  // the line's own HTML
        return;
    }
    // An empty value with BlankIfZero is an empty cell; "&nbsp;" keeps other empty cells drawn.
    const bool empty = text.empty() && BlankIfZero();
    if (InData() && field && field->DataType() == TFieldType::ftGraphic && !field->IsNull()) {
        TExportPicture picture;
        if (ReadExportPicture(field->Value().toByteArray(), picture)) {
            std::string before, after;
            CellFrame(column, alignment, font, color, true, before, after);
            const QString base = ToFile() ? CurrentFileName() : FileName();
            const QString name = GetImageFileName(base, imageNumber_, picture.Kind);
            SavePictureFile(picture, name);
            ++imageNumber_;
            WriteString(before + "<img src=\"" + EscapeHtml(QFileInfo(name).absoluteFilePath().toStdString()) +
                        "\" width=\"" + std::to_string(picture.Width) + "\" height=\"" +
                        std::to_string(picture.Height) + "\">" + after);
            return;
        }
    }
    // Record cells of a column mostly share their frame; a host's cell hook sees every cell.
    TCellFrame* frame = nullptr;
    TCellFrame scratch;
    const bool cached = InData() && !OnGetExtHTMLCellParamsEvent && column >= 0 && column < 4096;
    if (cached) {
        if (static_cast<size_t>(column) >= frames_.size()) frames_.resize(static_cast<size_t>(column) + 1);
        frame = &frames_[static_cast<size_t>(column)];
        if (!frame->valid || frame->empty != empty || frame->alignment != alignment || frame->color != color ||
            !(frame->font == font)) {
            CellFrame(column, alignment, font, color, empty, frame->before, frame->after);
            frame->valid = true;
            frame->empty = empty;
            frame->alignment = alignment;
            frame->color = color;
            frame->font = font;
        }
    } else {
        frame = &scratch;
        CellFrame(column, alignment, font, color, empty, frame->before, frame->after);
    }
    cell_.assign(frame->before);
    if (!empty) {
        if (text.empty()) {
            cell_ += "&nbsp;";
            // An empty cell reads back as NULL.
            if (InData() && IsEmptyTextValue(field, text)) NoteLoss(field->FieldName(), EmptyTextLoss());
        } else if (InData() && field && IsBinaryValueField(field) &&
                   (!IsValidUtf8(text) || text.find('\0') != std::string::npos)) {
            // Bytes that are no text would make the page unreadable (and a NUL is dropped by
            // every reader): shown as hexadecimal, as the sheets show them.
            cell_ += HexText(text);
            NoteLoss(field->FieldName(), QStringLiteral("of bytes written as hexadecimal text"));
        } else {
            int nuls = 0;
            AppendCellText(cell_, text, nuls);
            if (nuls > 0 && field) NoteLoss(field->FieldName(), QStringLiteral("with a NUL, written as U+FFFD"));
        }
    }
    cell_ += frame->after;
    WriteString(cell_);
}
