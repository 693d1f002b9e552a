#include "export/ExportToPDF.h"

#include <zlib.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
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

// The Unicode fonts, tried in this order for each character: DejaVu Sans for most
// scripts, WenQuanYi Micro Hei for the Chinese, Japanese and Korean characters it lacks.
struct TFaceFile {
    const char* file;
    int index;
    const char* name;
    const char* resource;
};
const TFaceFile kUnicodeFaces[] = {
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, "DejaVuSans", "FU"},
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0, "WenQuanYiMicroHei", "FC"},
};

// Controls draw nothing in any font: they are no characters a font lacks.
bool IsControl(unsigned code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

std::string Hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

// Deflated bytes for a FlateDecode stream (qCompress puts the length in front).
QByteArray Deflate(const QByteArray& data) { return qCompress(data, 6).mid(4); }

std::string Pad(const std::string& text, size_t width, char c) {
    return text.size() >= width ? text : std::string(width - text.size(), c) + text;
}
}  // namespace

TZqExportToPDF::TZqExportToPDF() {
    SetTableType(TTableTypeExport::tePDF);
    for (const TFaceFile& f : kUnicodeFaces) {
        UnicodeFace& face = faces_.emplace_back();
        face.file = f.file;
        face.index = f.index;
        face.name = f.name;
        face.resource = f.resource;
    }
}

TZqExportToPDF::~TZqExportToPDF() {
    if (deflater_) deflateEnd(deflater_.get());
}

void TZqExportToPDF::PrepareExport() {
    TZqExportToCellFile::PrepareExport();
    // The DOS character set is for files that DOS programs read; a PDF shows the
    // characters themselves, so its texts stay as the user sees them.
    SetCharacterSet(TCharacterSet::csANSI_WINDOWS);
    textCodePage_ = 0;
    for (UnicodeFace& face : faces_) {
        face.object = 0;
        face.usedCodes.assign(65536, false);
    }
    missing_.clear();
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
    const bool unicode = std::any_of(faces_.begin(), faces_.end(), [](const UnicodeFace& f) { return f.object != 0; });
    if (!fonts_.empty() || unicode) {
        std::string s = "/Font << ";
        for (size_t i = 0; i < fonts_.size(); ++i) s += "/F" + Num(static_cast<qint64>(i)) + " " + Num(fonts_[i].object) + " 0 R ";
        for (const UnicodeFace& face : faces_)
            if (face.object != 0) s += std::string("/") + face.resource + " " + Num(face.object) + " 0 R ";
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
    // The content is compressed (a page of cells shrinks to a tenth or less) by one
    // deflate stream reset for each page: setting one up per page cost more than the
    // compression. The line break before "endstream" is not counted.
    if (!deflater_) {
        deflater_ = std::make_unique<z_stream>();
        *deflater_ = z_stream{};
        if (deflateInit(deflater_.get(), 6) != Z_OK) {
            deflater_.reset();
            throw EWriteError("The page could not be compressed");
        }
    } else {
        deflateReset(deflater_.get());
    }
    const size_t bound = deflateBound(deflater_.get(), static_cast<uLong>(page_.size()));
    if (packed_.size() < bound) packed_.resize(bound);
    deflater_->next_in = reinterpret_cast<Bytef*>(page_.data());
    deflater_->avail_in = static_cast<uInt>(page_.size());
    deflater_->next_out = reinterpret_cast<Bytef*>(packed_.data());
    deflater_->avail_out = static_cast<uInt>(bound);
    if (deflate(deflater_.get(), Z_FINISH) != Z_STREAM_END) throw EWriteError("The page could not be compressed");
    const size_t size = bound - deflater_->avail_out;
    page_.clear();
    AddXref(contents_);
    Line(Num(contents_) + " 0 obj");
    Line("<< /Length " + Num(length_) + " 0 R /Filter /FlateDecode >> ");
    Line("stream");
    WriteString(std::string(packed_.data(), size));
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

bool TZqExportToPDF::LoadFace(UnicodeFace& face) {
    if (!face.tried) {
        face.tried = true;
        face.font.Load(QString::fromLatin1(face.file), face.index);
    }
    return face.font.Loaded();
}

// The characters of a cell's text (the server's bytes of a text field with OrigEncode).
QString TZqExportToPDF::SourceText(TField* field, const std::string& text) {
    const int cp = SourceCodePage();
    const int from = OrigEncode() && field && IsTextField(field) && cp != 0 ? cp : CP_UTF8;
    return CodePageToUnicode(from, text);
}

// text in the page's single-byte font when every character has its byte there.
bool TZqExportToPDF::FitsCodePage(TField* field, const std::string& text, std::string& bytes) {
    bytes = TextBytes(field, text);
    if (bytes.find('?') == std::string::npos) return true;
    // A "?" the text does not hold stands for a character the page lacks.
    return SourceText(field, text).count(QLatin1Char('?')) ==
           static_cast<qsizetype>(std::count(bytes.begin(), bytes.end(), '?'));
}

// True when the standard font draws the text as it is: its bytes in the page, each of
// them a character of WinAnsiEncoding that the font's differences leave alone. The
// differences name glyphs (Cyrillic, Greek, Hebrew...) that the standard fonts, Latin
// ones, do not have: readers draw them as junk or nothing, so such text goes to the
// Unicode fonts. The symbol font's bytes pick symbols, not letters: any text that fits
// the page stays in it.
bool TZqExportToPDF::ShownByStandardFont(TField* field, const std::string& text, const Font& font, std::string& bytes) {
    bytes = TextBytes(field, text);
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return true;
    if (font.base == "ZapfDingbats") return FitsCodePage(field, text, bytes);
    const auto differences = PdfCharsetDifferences(font.charset);
    for (unsigned char c : bytes)
        if (c >= 0x80 && std::any_of(differences.begin(), differences.end(),
                                     [c](const TPdfDifference& d) { return d.Code == c; }))
            return false;
    return CodePageToUnicode(1252, bytes) == SourceText(field, text);
}

// The characters as two-byte codes of the Unicode fonts (the code is the character), in
// runs of one face each: a character stays in the face of the run before it when that
// face has it, else goes to the first face that has it.
std::vector<TZqExportToPDF::UnicodeRun> TZqExportToPDF::UnicodeRuns(TField* field, const std::string& text) {
    const QString u = SourceText(field, text);
    std::vector<UnicodeRun> runs;
    bool beyond = false, afterHigh = false;
    unsigned lacking = 0;
    for (QChar c : u) {
        unsigned code = c.unicode();
        const bool pairEnd = afterHigh && c.isLowSurrogate();  // the pair is one character
        afterHigh = c.isHighSurrogate();
        if (pairEnd) continue;
        if (c.isSurrogate()) {
            // Beyond the two-byte codes: drawn as U+FFFD, and said.
            code = 0xFFFD;
            beyond = true;
        }
        if (code == 0xFFFF) code = 0xFFFD;
        UnicodeFace* face = runs.empty() ? nullptr : runs.back().face;
        if (!IsControl(code) && (!face || face->font.Glyph(code) == 0)) {
            UnicodeFace* with = nullptr;
            for (UnicodeFace& f : faces_)
                if (LoadFace(f) && f.font.Glyph(code) != 0) {
                    with = &f;
                    break;
                }
            if (with) face = with;
            else if (lacking == 0) lacking = code;
        }
        // A control, or a character no face has: in the face at hand, or the first one read.
        if (!face)
            for (UnicodeFace& f : faces_)
                if (f.font.Loaded()) {
                    face = &f;
                    break;
                }
        if (runs.empty() || runs.back().face != face) runs.push_back(UnicodeRun{face, std::string()});
        face->usedCodes[code] = true;
        runs.back().codes += Hex4(code);
    }
    if (beyond && field) NoteLoss(field->FieldName(), QStringLiteral("with characters past U+FFFF, drawn as U+FFFD"));
    if (lacking != 0 && field) {
        // The column's first such character stands for all of them.
        auto known = std::find_if(missing_.begin(), missing_.end(),
                                  [field](const auto& m) { return m.first == field->FieldName(); });
        if (known == missing_.end()) known = missing_.insert(missing_.end(), {field->FieldName(), lacking});
        NoteLoss(field->FieldName(), QStringLiteral("with characters no font here can show, such as U+%1")
                                         .arg(QString::fromStdString(Hex4(known->second))));
    }
    return runs;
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
        const std::string at = Num(x + 1) + " " + Num(pageHeight_ - h) + " Td ";
        std::string bytes;
        if (ShownByStandardFont(field, text, fonts_[static_cast<size_t>(i)], bytes)) {
            Line(at + "(" + Escape(bytes) + ") Tj ");
        } else if (std::none_of(faces_.begin(), faces_.end(), [this](UnicodeFace& f) { return LoadFace(f); })) {
            // Without a Unicode font the page's font draws the text, what the page lacks as "?".
            if (!FitsCodePage(field, text, bytes) && field)
                NoteLoss(field->FieldName(), QStringLiteral("with characters outside code page %1").arg(TextCodePage()));
            Line(at + "(" + Escape(bytes) + ") Tj ");
        } else {
            // The whole cell in the Unicode fonts, a run for each face.
            const std::vector<UnicodeRun> runs = UnicodeRuns(field, text);
            for (size_t k = 0; k < runs.size(); ++k) {
                UnicodeFace& face = *runs[k].face;
                if (face.object == 0) face.object = NextObject();
                Line(std::string("/") + face.resource + " " + Num(font.Size) + " Tf");
                Line((k == 0 ? at : std::string()) + "<" + runs[k].codes + "> Tj ");
            }
            if (runs.empty()) Line(at + "() Tj ");
        }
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

void TZqExportToPDF::WriteStream(int object, const std::string& dictionary, const QByteArray& data) {
    AddXref(object);
    Line(Num(object) + " 0 obj");
    Line("<< " + dictionary + " /Length " + Num(data.size()) + " /Filter /FlateDecode >>");
    Line("stream");
    WriteString(std::string(data.constData(), static_cast<size_t>(data.size())));
    offset_ += data.size();
    Line("");
    Line("endstream");
    Line("endobj");
}

// A Unicode font: a Type 0 font over the embedded TrueType font cut down to the glyphs
// drawn, codes being the characters (a CIDToGIDMap turns them into glyphs), widths of
// the characters used, and a ToUnicode map so that text is read back as the characters
// it shows.
void TZqExportToPDF::WriteUnicodeFont(UnicodeFace& face) {
    const int cidFont = NextObject(), descriptor = NextObject(), file = NextObject(), toGid = NextObject(),
              toUnicode = NextObject();
    const TTrueTypeFont& font = face.font;
    std::vector<unsigned> glyphs;
    std::string widths = "/W [";
    QByteArray map(2 * 65536, '\0');
    for (unsigned c = 0; c < 65536; ++c) {
        if (!face.usedCodes[c]) continue;
        // A control (a line break of a memo) shows as a blank, not as a missing glyph.
        const unsigned g = font.Glyph(IsControl(c) ? 0x20 : c);
        glyphs.push_back(g);
        widths += " " + Num(c) + " [" + Num(font.Width(g)) + "]";
        map[2 * c] = static_cast<char>(g >> 8);
        map[2 * c + 1] = static_cast<char>(g & 0xFF);
    }
    widths += " ]";
    // A subset's name starts with six capitals of its own, here made from its glyphs.
    std::uint32_t hash = 2166136261u;
    for (unsigned g : glyphs) hash = (hash ^ g) * 16777619u;
    std::string name;
    for (int k = 0; k < 6; ++k, hash /= 26) name += static_cast<char>('A' + hash % 26);
    name += std::string("+") + face.name;
    AddXref(face.object);
    Line(Num(face.object) + " 0 obj");
    Line("<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding /Identity-H");
    Line("/DescendantFonts [" + Num(cidFont) + " 0 R] /ToUnicode " + Num(toUnicode) + " 0 R >>");
    Line("endobj");
    AddXref(cidFont);
    Line(Num(cidFont) + " 0 obj");
    Line("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name);
    Line("/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>");
    Line("/FontDescriptor " + Num(descriptor) + " 0 R /DW 1000 /CIDToGIDMap " + Num(toGid) + " 0 R");
    Line(widths + " >>");
    Line("endobj");
    const TTrueTypeFont::TMetrics& m = font.Metrics();
    AddXref(descriptor);
    Line(Num(descriptor) + " 0 obj");
    Line("<< /Type /FontDescriptor /FontName /" + name + " /Flags 32 /FontBBox [" + Num(m.xMin) + " " + Num(m.yMin) +
         " " + Num(m.xMax) + " " + Num(m.yMax) + "]");
    Line("/ItalicAngle 0 /Ascent " + Num(m.ascent) + " /Descent " + Num(m.descent) + " /CapHeight " +
         Num(m.capHeight) + " /StemV 80 /FontFile2 " + Num(file) + " 0 R >>");
    Line("endobj");
    const QByteArray program = font.Subset(glyphs);
    WriteStream(file, "/Length1 " + Num(program.size()), Deflate(program));
    WriteStream(toGid, std::string(), Deflate(map));
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // Each code stands for itself; ranges stay within one high byte, surrogates left out.
    std::vector<std::string> ranges;
    for (unsigned high = 0; high < 256; ++high) {
        if (high >= 0xD8 && high <= 0xDF) continue;
        ranges.push_back("<" + Hex4(high << 8) + "> <" + Hex4(high << 8 | 0xFF) + "> <" + Hex4(high << 8) + ">");
    }
    for (size_t i = 0; i < ranges.size(); i += 100) {
        const size_t n = std::min<size_t>(100, ranges.size() - i);
        cmap += Num(static_cast<qint64>(n)) + " beginbfrange\n";
        for (size_t k = i; k < i + n; ++k) cmap += ranges[k] + "\n";
        cmap += "endbfrange\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    WriteStream(toUnicode, std::string(), Deflate(QByteArray::fromStdString(cmap)));
}

void TZqExportToPDF::WriteFonts() {
    for (UnicodeFace& face : faces_)
        if (face.object != 0) WriteUnicodeFont(face);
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
    for (UnicodeFace& face : faces_) {
        face.object = 0;
        face.usedCodes.assign(65536, false);
    }
}
