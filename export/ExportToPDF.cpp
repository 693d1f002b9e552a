#include "export/ExportToPDF.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cstdio>

#include "export/ExportClock.h"
#include "export/ExportHelpers.h"
#include "export/PdfCharsetDifferences.h"
#include "platform/CodePages.h"

namespace {
std::string Num(qint64 v) { return std::to_string(v); }

// "0.000" to "1.000" for each colour byte, made once: every cell draws colours.
const std::array<std::string, 256>& ColorComponents() {
    static const std::array<std::string, 256> texts = [] {
        std::array<std::string, 256> t;
        for (int i = 0; i < 256; ++i) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%.3f", i / 255.0);
            t[size_t(i)] = buf;
        }
        return t;
    }();
    return texts;
}

std::string ColorOperator(TColor c, bool stroke) {
    const auto& t = ColorComponents();
    std::string out;
    out.reserve(24);
    out += t[c & 0xFF];
    out += ' ';
    out += t[(c >> 8) & 0xFF];
    out += ' ';
    out += t[(c >> 16) & 0xFF];
    out += stroke ? " RG" : " rg";
    return out;
}

// The body of a PDF literal string.
std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
        case '\\': case '(': case ')': out += '\\'; out += c; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Pad(const std::string& text, size_t width, char c) {
    return text.size() >= width ? text : std::string(width - text.size(), c) + text;
}
}  // namespace

TZqExportToPDF::TZqExportToPDF() { SetTableType(TTableTypeExport::tePDF); }

void TZqExportToPDF::PrepareExport() {
    TZqExportToCellFile::PrepareExport();
    // The DOS character set is for files that DOS programs read; a PDF shows the
    // characters themselves, so its texts stay as the user sees them.
    SetCharacterSet(TCharacterSet::csANSI_WINDOWS);
    textCodePage_ = 0;
}

int TZqExportToPDF::TextCodePage() {
    if (textCodePage_ == 0) {
        const int cp = SourceCodePage();
        textCodePage_ = cp >= 1250 && cp <= 1257 ? cp : 1252;
    }
    return textCodePage_;
}

std::string TZqExportToPDF::FontBaseName(const TZqEFont& font) {
    const QString name = font.Name.toUpper();
    const int style = (font.Bold ? 1 : 0) + (font.Italic ? 2 : 0);
    std::string base = "Times-Roman";
    if (name.contains(QLatin1String("COURIER"))) {
        static const char* n[] = {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"};
        base = n[style];
    }
    if (name.contains(QLatin1String("ARIAL"))) {
        static const char* n[] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"};
        base = n[style];
    }
    if (name.contains(QLatin1String("TIMES"))) {
        static const char* n[] = {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"};
        base = n[style];
    }
    if (name.contains(QLatin1String("WINGDINGS"))) base = "ZapfDingbats";
    return base;
}

int TZqExportToPDF::FontCharset(const TZqEFont& font) {
    if (font.Charset != 1) return font.Charset;
    switch (TextCodePage()) {
    case 1250: return 238;
    case 1251: return 204;
    case 1253: return 161;
    case 1254: return 162;
    case 1255: return 177;
    case 1256: return 178;
    case 1257: return 186;
    default: return 0;
    }
}

void TZqExportToPDF::Line(const std::string& text) {
    if (buffering_) {
        page_ += text;
        page_ += "\r\n";
        return;
    }
    std::string out = text + "\r\n";
    WriteString(out);
    offset_ += static_cast<qint64>(out.size());
}

void TZqExportToPDF::AddXref(int object) { xref_.emplace_back(object, offset_); }

void TZqExportToPDF::WriteFileBegin() {
    TZqExportToCellFile::WriteFileBegin();
    page_.clear();
    buffering_ = false;
    offset_ = 0;
    nextObject_ = 4;
    pageCount_ = 0;
    xref_.clear();
    fonts_.clear();
    fontCache_.clear();
    images_.clear();
    groups_.clear();
    Line("%PDF-1.2");
    AddXref(1);
    Line("1 0 obj");
    Line("<< /Type /Catalog ");
    Line("/Pages 3 0 R >> ");
    Line("endobj");
}

void TZqExportToPDF::WriteDimensions(int rowCount, int columnCount) {
    TZqExportToCellFile::WriteDimensions(rowCount, columnCount);
    widths_.assign(static_cast<size_t>(std::max(columnCount, 1)), -1);
    positions_.assign(widths_.size(), 10);
    pageWidth_ = 612;
    pageHeight_ = 792;
}

void TZqExportToPDF::WriteColumnWidth(int column, int width) {
    TZqExportToCellFile::WriteColumnWidth(column, width);
    if (column < 0 || column >= static_cast<int>(widths_.size())) return;
    widths_[static_cast<size_t>(column)] = std::max(width, 0) * 8;
    const int highest = static_cast<int>(widths_.size()) - 1;
    if (column + 1 < highest) return;
    // The widths become positions once the last export column's is known.
    int x = 10;
    for (size_t i = 0; i < widths_.size(); ++i) {
        if (widths_[i] < 0) continue;
        positions_[i] = x;
        x += widths_[i];
    }
    pageWidth_ = 612;
    while (pageWidth_ < x) pageWidth_ += 612;
}

void TZqExportToPDF::WriteHeader() {
    BeginPage();
    TZqExportToCellFile::WriteHeader();
}

void TZqExportToPDF::BeginPage() {
    line_ = 0;
    if (pageCount_ % 10 == 0) groups_.push_back(Group{NextObject(), {}});
    ++pageCount_;
    const int page = NextObject();
    groups_.back().pages.push_back(page);
    AddXref(page);
    Line(Num(page) + " 0 obj");
    Line("<< /Type /Page ");
    Line("/Parent " + Num(groups_.back().object) + " 0 R ");
    contents_ = NextObject();
    length_ = NextObject();
    procSet_ = NextObject();
    resources_ = NextObject();
    Line("/MediaBox [0 0 " + Num(pageWidth_) + " " + Num(pageHeight_) + "] ");
    Line("/Resources " + Num(resources_) + " 0 R");
    Line("/Contents " + Num(contents_) + " 0 R >> ");
    Line("endobj");
    AddXref(resources_);
    Line(Num(resources_) + " 0 obj");
    page_.clear();
    buffering_ = true;
    // Rectangles are drawn on the understanding that the stroke colour is white.
    Line(ColorOperator(clWhite, true));
}

void TZqExportToPDF::EndPage() {
    buffering_ = false;
    Line("<<");
    if (!fonts_.empty()) {
        std::string s = "/Font << ";
        for (size_t i = 0; i < fonts_.size(); ++i) s += "/F" + Num(static_cast<qint64>(i)) + " " + Num(fonts_[i].object) + " 0 R ";
        Line(s + ">>");
    }
    if (!images_.empty()) {
        std::string s = "/XObject << ";
        for (const auto& image : images_) s += "/Im" + Num(image.first) + " " + Num(image.first) + " 0 R ";
        Line(s + ">>");
    }
    Line("/ProcSet " + Num(procSet_) + " 0 R");
    Line(">>");
    Line("endobj");
    // The content is compressed (a page of cells shrinks to a tenth or less); the line
    // break before "endstream" is not counted.
    const QByteArray packed = qCompress(reinterpret_cast<const uchar*>(page_.data()),
                                        static_cast<qsizetype>(page_.size()), 6);
    page_.clear();
    // qCompress puts the length in front of the zlib stream.
    const qsizetype size = std::max<qsizetype>(packed.size() - 4, 0);
    AddXref(contents_);
    Line(Num(contents_) + " 0 obj");
    Line("<< /Length " + Num(length_) + " 0 R /Filter /FlateDecode >> ");
    Line("stream");
    WriteString(std::string(packed.constData() + 4, static_cast<size_t>(size)));
    offset_ += static_cast<qint64>(size);
    Line("");
    Line("endstream");
    Line("endobj");
    AddXref(length_);
    Line(Num(length_) + " 0 obj");
    Line(Num(static_cast<qint64>(size)));
    Line("endobj");
    AddXref(procSet_);
    Line(Num(procSet_) + " 0 obj");
    Line(images_.empty() ? "[ /PDF /Text ] " : "[ /PDF /Text /ImageC ] ");
    Line("endobj");
}

std::string TZqExportToPDF::TextBytes(TField* field, const std::string& text) {
    const int page = TextCodePage();
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80) ascii = false;
    if (ascii) return text;
    const int cp = SourceCodePage();
    const int from = OrigEncode() && field && IsTextField(field) && cp != 0 ? cp : CP_UTF8;
    if (from == page) return text;
    std::string bytes = UnicodeToCodePage(page, CodePageToUnicode(from, text));
    return bytes;
}

void TZqExportToPDF::DrawRect(int x, int y, TColor stroke, TColor fill, int height, int width) {
    if (fill != clBlack) Line(ColorOperator(fill, false));
    if (stroke != clWhite) Line(ColorOperator(stroke, true));
    Line(Num(x) + " " + Num(y) + " " + Num(width - 1) + " " + Num(height - 1) + " re");
    Line("B");
    if (stroke != clWhite) Line(ColorOperator(clWhite, true));
    if (fill != clBlack) Line(ColorOperator(clBlack, false));
}

int TZqExportToPDF::RegisterFont(const TZqEFont& font) {
    // Cells repeat their column's font: look the font up by name once.
    for (const auto& [known, index] : fontCache_)
        if (known == font) return index;
    const int index = FontIndex(font);
    if (fontCache_.size() < 64) fontCache_.emplace_back(font, index);
    return index;
}

int TZqExportToPDF::FontIndex(const TZqEFont& font) {
    const std::string base = FontBaseName(font);
    const int charset = FontCharset(font);
    for (size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i].base == base && fonts_[i].charset == charset) return static_cast<int>(i);
    fonts_.push_back(Font{NextObject(), base, charset});
    return static_cast<int>(fonts_.size() - 1);
}

void TZqExportToPDF::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                               TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    const int highest = static_cast<int>(positions_.size()) - 1;
    const int x = column >= 0 && column <= highest ? positions_[static_cast<size_t>(column)] : 10;
    int right = pageWidth_ - 10;
    if (column < VisibleColumnCount() - 1 && column < highest) right = positions_[static_cast<size_t>(column + 1)];
    const int w = right - x + 1;
    DrawRect(x, pageHeight_ - LineY(line_) - 5, color, color, 20, w);
    const int h = Layout() == TZqELayout::elReversedColumnar ? LineY(row) : LineY(line_);

    if (field && !field->IsNull() && field->DataType() == TFieldType::ftGraphic) {
        const QVariant v = field->Value();
        QImage image = QImage::fromData(v.toByteArray());
        if (image.isNull()) throw EConvertError("The picture of the field \"" + field->FieldName().toStdString() + "\" cannot be read");
        image = image.convertToFormat(QImage::Format_RGB888);
        const int name = NextObject();
        images_.emplace_back(name, image);
        Line("q");
        Line(Num(image.width()) + " 0 0 20 " + Num(x + 1) + " " + Num(pageHeight_ - h - 5) + " cm");
        Line("/Im" + Num(name) + " Do");
        Line("Q");
    } else {
        Line("BT");
        const bool colored = font.Color != clBlack;
        if (colored) Line(ColorOperator(font.Color, false));
        const int i = RegisterFont(font);
        Line("/F" + Num(i) + " " + Num(font.Size) + " Tf");
        Line(Num(font.Size + 2) + " TL");
        Line(Num(x + 1) + " " + Num(pageHeight_ - h) + " Td (" + Escape(TextBytes(field, text)) + ") Tj ");
        if (colored) Line(ColorOperator(clBlack, false));
        Line("ET");
    }
    if (HasOption(soColLines)) DrawRect(x, pageHeight_ - LineY(line_) - 4, clSilver, clSilver, 21, 1);
}

void TZqExportToPDF::WriteRowEnd(bool isHeader) {
    TZqExportToCellFile::WriteRowEnd(isHeader);
    if (HasOption(soRowLines)) DrawRect(10, pageHeight_ - LineY(line_) - 5, clSilver, clBlack, 1, pageWidth_ - 20);
    ++line_;
    if (LineY(line_) >= pageHeight_) {
        EndPage();
        BeginPage();
    }
}

void TZqExportToPDF::WriteFonts() {
    for (size_t i = 0; i < fonts_.size(); ++i) {
        const Font& f = fonts_[i];
        AddXref(f.object);
        const int e = NextObject();
        Line(Num(f.object) + " 0 obj");
        Line("<< /Type /Font ");
        Line("/Name /F" + Num(static_cast<qint64>(i)) + " ");
        Line("/BaseFont /" + f.base + " ");
        Line("/Encoding " + Num(e) + " 0 R");
        Line("/Subtype /Type1 >>");
        Line("endobj");
        AddXref(e);
        Line(Num(e) + " 0 obj");
        Line("<< /Type /Encoding ");
        // The symbol font has its own glyphs: its built-in encoding is the standard one.
        Line(f.base == "ZapfDingbats" ? "/BaseEncoding /StandardEncoding " : "/BaseEncoding /WinAnsiEncoding ");
        const auto differences = PdfCharsetDifferences(f.charset);
        if (!differences.empty() && f.base != "ZapfDingbats") {
            Line("/Differences [");
            for (const TPdfDifference& d : differences) Line(Num(d.Code) + " /" + d.Glyph);
            Line("]");
        }
        Line(">>");
        Line("endobj");
    }
}

void TZqExportToPDF::WriteImage(int name, const QImage& image) {
    const int len = NextObject();
    AddXref(name);
    Line(Num(name) + " 0 obj");
    Line("<< ");
    Line("/Type /XObject");
    Line("/Subtype /Image");
    Line("/Name /Im" + Num(name));
    Line("/Width " + Num(image.width()));
    Line("/Height " + Num(image.height()));
    Line("/BitsPerComponent 8");
    Line("/ColorSpace /DeviceRGB");
    Line("/Filter /ASCIIHexDecode ");
    Line("/Length " + Num(len) + " 0 R >> ");
    Line("stream");
    static const char* digits = "0123456789ABCDEF";
    qint64 bytes = 0;
    std::string hex;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width() * 3; ++x) {
            hex += digits[row[x] >> 4];
            hex += digits[row[x] & 15];
            if (hex.size() > 77) {
                Line(hex);
                bytes += static_cast<qint64>(hex.size()) + 2;
                hex.clear();
            }
        }
    }
    Line(hex + ">");
    bytes += static_cast<qint64>(hex.size()) + 3;
    Line("endstream");
    Line("endobj");
    AddXref(len);
    Line(Num(len) + " 0 obj");
    Line(Num(bytes));
    Line("endobj");
}

void TZqExportToPDF::WriteFileEnd() {
    TZqExportToCellFile::WriteFileEnd();
    EndPage();
    WriteFonts();
    for (const auto& image : images_) WriteImage(image.first, image.second);
    images_.clear();
    AddXref(2);
    Line("2 0 obj");
    Line("<< /Creator (Orvanel's ZqExport suite)");
    Line("/CreationDate (D:" + ExportNow().toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() + ")");
    Line("/Title (" + Escape(TextBytes(nullptr, KeyGenerator().toStdString())) + ")");
    Line("/Author ()");
    Line("/Producer (Orvanel's ZqExport suite)");
    Line("/Keywords ()");
    Line("/Subject () >> ");
    Line("endobj");
    AddXref(3);
    Line("3 0 obj");
    Line("<< /Type /Pages ");
    std::string kids = "/Kids [ ";
    for (const Group& g : groups_) kids += Num(g.object) + " 0 R ";
    Line(kids + " ] ");
    Line("/Count " + Num(pageCount_) + " >> ");
    Line("endobj");
    for (const Group& g : groups_) {
        AddXref(g.object);
        Line(Num(g.object) + " 0 obj");
        Line("<< /Type /Pages ");
        std::string refs = "/Kids [";
        for (int p : g.pages) refs += Num(p) + " 0 R ";
        Line(refs + " ] ");
        Line("/Count " + Num(static_cast<qint64>(g.pages.size())) + " ");
        Line("/Parent 3 0 R >> ");
        Line("endobj");
    }
    const qint64 start = offset_;
    std::sort(xref_.begin(), xref_.end());
    Line("xref");
    Line("0 " + Num(static_cast<qint64>(xref_.size()) + 1));
    Line("0000000000 65535 f");
    for (const auto& entry : xref_) Line(Pad(Num(entry.second), 10, '0') + " 00000 n");
    Line("trailer");
    Line("<< /Root 1 0 R ");
    Line("/Info 2 0 R ");
    Line("/Size " + Num(static_cast<qint64>(xref_.size()) + 1) + " >> ");
    Line("startxref");
    Line(Num(start));
    Line("%%EOF");
    fonts_.clear();
    fontCache_.clear();
    groups_.clear();
    xref_.clear();
}
