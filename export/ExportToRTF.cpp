/*
 * Writes an RTF document in which data rows form a bordered table and other rows are plain
 * paragraphs. The font and colour tables must come before the body but only fill up as cells name
 * fonts and colours, so the body waits in an unlinked temporary file while buffering_ is set;
 * WriteString sends text there, or to the base writer otherwise. WriteFileEnd then writes the
 * tables and copies the body after them. Widths given through WriteColumnWidth become the cell
 * edges that WriteDataBegin emits, so they must come before data begins.
 */
#include "export/ExportToRTF.h"

#include <cstdlib>
#include <unistd.h>

#include <QDir>

#include "export/ExportHelpers.h"
#include "export/ExportPicture.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"
#include "platform/OemCodePage.h"

namespace {

// Indexed by the alignment value modulo 3; entry 0 adds no control and leaves the paragraph's
// default alignment.
const char* const kAlign[] = {"", "\\qr", "\\qc"};

void PutCodeUnit(std::string& out, unsigned unit) {
    out += "\\u" + std::to_string(static_cast<int16_t>(unit)) + "?";
}

// Entries of a font or colour table on lines shorter than 255 characters.
std::string TableLines(const std::string& open, const std::vector<std::string>& entries) {
    std::string out, line = open;
    for (const std::string& e : entries) {
        // Breaks before an entry that would bring the line to 255 or more; entries are never
        // split, so one long entry can still give a longer line.
        if (line.size() + e.size() >= 255) {
            out += line + "\r\n";
            line.clear();
        }
        line += e;
    }
    // Leaves room for the closing brace added below.
    if (line.size() + 1 >= 255) {
        out += line + "\r\n";
        line.clear();
    }
    return out + line + "}\r\n";
}

}  // namespace

TZqExportToRTF::TZqExportToRTF() { SetTableType(TTableTypeExport::teRTF); }

// Closes the temporary body if a run stopped between WriteFileBegin and WriteFileEnd.
TZqExportToRTF::~TZqExportToRTF() { CloseBody(); }

std::string TZqExportToRTF::EscapeRtf(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        case u'\\': out += "\\\\"; continue;
        case u'{': out += "\\{"; continue;
        case u'}': out += "\\}"; continue;
        case u'\t': out += "\\tab "; continue;
        case u'\r':
            // CR LF counts as one break, and a lone CR or LF gives one break as well.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
            out += "\\line ";
            continue;
        case u'\n': out += "\\line "; continue;
        default: break;
        }
        if (c < 0x20) continue;  // no other control character has a meaning here
        if (c < 0x80) out += static_cast<char>(c);
        else PutCodeUnit(out, c);  // surrogates go out as their two units
    }
    return out;
}

void TZqExportToRTF::CloseBody() {
    if (body_) std::fclose(body_);
    body_ = nullptr;
    buffering_ = false;
}

void TZqExportToRTF::WriteString(const std::string& text) {
    if (!buffering_) {
        TZqExportToCellFile::WriteString(text);
        return;
    }
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), body_) != text.size())
        throw EWriteError(QStringLiteral("Cannot write the document body to the temporary folder"));
}

void TZqExportToRTF::WriteFileBegin() {
    CloseBody();
    fonts_.clear();
    colors_.clear();
    // Goes straight to the output, ahead of the buffered body.
    TZqExportToCellFile::WriteString("{\\rtf1\\ansi\\ansicpg1252\\uc1\r\n");
    // The body waits in a file nobody else can open: it is unlinked at once.
    std::string path = (QDir::tempPath() + QStringLiteral("/kelvane-rtf-XXXXXX")).toStdString();
    const int fd = mkstemp(path.data());
    if (fd < 0) throw EFCreateError(QStringLiteral("Cannot create a temporary file in %1").arg(QDir::tempPath()));
    // The open descriptor keeps the unlinked file's data until CloseBody.
    unlink(path.c_str());
    body_ = fdopen(fd, "w+b");
    if (!body_) {
        close(fd);
        throw EFCreateError(QStringLiteral("Cannot create a temporary file in %1").arg(QDir::tempPath()));
    }
    buffering_ = true;
    const std::string generator = EscapeRtf(KeyGenerator());
    WriteString("{\\info{\\operator " + generator + "}}\r\n");
    WriteString("{\\header \\pard\\plain {" + generator + " \\par }}\r\n");
    // Runs after buffering_ is set, so whatever the base writes here lands in the body.
    TZqExportToCellFile::WriteFileBegin();
}

void TZqExportToRTF::WriteFileEnd() {
    if (buffering_) {
        // Buffering ends before the tables, so they reach the output ahead of the copied body.
        WriteString("\\par}\r\n");
        buffering_ = false;
        std::vector<std::string> entries;
        for (size_t i = 0; i < fonts_.size(); ++i)
            entries.push_back("{\\f" + std::to_string(i) + " " + EscapeRtf(fonts_[i]) + ";}");
        TZqExportToCellFile::WriteString(TableLines("{\\fonttbl", entries));
        entries.clear();
        for (TColor c : colors_)
            entries.push_back("\\red" + std::to_string(c & 0xFF) + "\\green" + std::to_string((c >> 8) & 0xFF) +
                              "\\blue" + std::to_string((c >> 16) & 0xFF) + ";");
        // The leading ";" makes entry 0 the automatic colour, which is why ColorIndex counts from
        // 1.
        TZqExportToCellFile::WriteString(TableLines("{\\colortbl;", entries));
        if (std::fflush(body_) != 0 || std::fseek(body_, 0, SEEK_SET) != 0)
            throw EReadError(QStringLiteral("Cannot read the document body back from the temporary folder"));
        std::string chunk(1 << 16, '\0');
        size_t n;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), body_)) > 0)
            TZqExportToCellFile::WriteString(chunk.substr(0, n));
        if (std::ferror(body_))
            throw EReadError(QStringLiteral("Cannot read the document body back from the temporary folder"));
        // Closed only after the whole body has been copied; a read error throws earlier and leaves
        // it to CloseFile or the destructor.
        CloseBody();
    }
    TZqExportToCellFile::WriteFileEnd();
}

void TZqExportToRTF::CloseFile() {
    try {
        // The temporary body is closed whether or not the base CloseFile throws.
        TZqExportToCellFile::CloseFile();
    } catch (...) {
        CloseBody();
        throw;
    }
    CloseBody();
}

void TZqExportToRTF::WriteDimensions(int rowCount, int columnCount) {
    TZqExportToCellFile::WriteDimensions(rowCount, columnCount);
    // -1 marks a column with no width given; WriteDataBegin gives such a column no cell edge.
    widths_.assign(static_cast<size_t>(std::max(columnCount, 0)), -1);
}

void TZqExportToRTF::WriteColumnWidth(int column, int width) {
    TZqExportToCellFile::WriteColumnWidth(column, width);
    // Stores width times 13; WriteDataBegin turns this into twips, so width 10 stores 130 and
    // moves the edge by 2610.
    if (column >= 0 && column < static_cast<int>(widths_.size())) widths_[static_cast<size_t>(column)] = width * 13;
}

void TZqExportToRTF::WriteDataBegin() {
    TZqExportToCellFile::WriteDataBegin();
    std::string s = "\\par\r\n\\trowd\\trql\\trgaph0\\trleft36\r\n";
    int edge = 36;
    for (int w : widths_) {
        if (w < 0) continue;
        // Edges accumulate from the row's left indent of 36: widths 130 and 50 give \cellx2646 and
        // \cellx3656.
        edge += w * 20 + 10;
        s += "\\clbrdrl\\brdrth \\clbrdrr\\brdrth \\clbrdrt\\brdrth \\clbrdrb\\brdrth \\cellx" + std::to_string(edge) +
             "\r\n";
    }
    WriteString(s);
}

void TZqExportToRTF::WriteDataEnd() {
    WriteString("\\pard\r\n");
    TZqExportToCellFile::WriteDataEnd();
}

void TZqExportToRTF::WriteRowEnd(bool isHeader) {
    TZqExportToCellFile::WriteRowEnd(isHeader);
    // Data rows close a table row; header and footer rows close a paragraph.
    WriteString(InData() ? "\\row\r\n" : " \\par\r\n");
}

int TZqExportToRTF::FontIndex(const QString& name) {
    for (size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i] == name) return static_cast<int>(i);
    fonts_.push_back(name);
    return static_cast<int>(fonts_.size()) - 1;
}

int TZqExportToRTF::ColorIndex(TColor color) {
    // Only the RGB bits are compared, so colours that differ in the top byte share one entry.
    color &= 0xFFFFFF;
    for (size_t i = 0; i < colors_.size(); ++i)
        if (colors_[i] == color) return static_cast<int>(i) + 1;
    colors_.push_back(color);
    return static_cast<int>(colors_.size());
}

// The cell's characters: text is UTF-8, or the DOS page, or the connection's page where
// text fields give the server's bytes.
QString TZqExportToRTF::CellText(TField* field, const std::string& text) {
    // With the DOS character set, every cell goes through the OEM conversion, whatever the field.
    if (CharacterSet() == TCharacterSet::csASCII_MSDOS)
        return QString::fromStdString(ConvertFromOem(text, SourceCodePage()));
    const int cp = SourceCodePage();
    // A memo's text is the server's bytes as a string's is; other blobs are bytes.
    const auto* s = dynamic_cast<const TTntStringField*>(field);
    const auto* m = dynamic_cast<const TTntMemoField*>(field);
    // Server-page decoding applies only to text fields, with memos the one blob type allowed, and
    // only when OrigEncode is on and the page is neither 0 nor UTF-8.
    if (field && IsTextField(field) && (!field->IsBlob() || m) && OrigEncode() && cp != 0 && cp != CP_UTF8) {
        const bool serverBytes = s   ? s->EncodingMode() == TTntStringFieldEncodingMode::emNone
                                 : m ? m->EncodingMode() == TTntStringFieldEncodingMode::emNone
                                     : true;
        if (serverBytes) {
            try {
                // If the page conversion throws, the text falls through to UTF-8 decoding below.
                return CodePageToUnicode(cp, text);
            } catch (const std::exception&) {
            }
        }
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void TZqExportToRTF::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                               TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    if (!InData()) {
        // Text outside the data area gets no cell formatting, and a null field means it is never
        // decoded from the server page.
        WriteString(EscapeRtf(CellText(nullptr, text)));
        return;
    }
    const char* align = kAlign[static_cast<int>(alignment) % 3];
    if (field && field->DataType() == TFieldType::ftGraphic && !field->IsNull()) {
        TExportPicture picture;
        if (ReadExportPicture(field->Value().toByteArray(), picture)) {
            const std::string wmf = PictureToWindowsMetafile(picture);
            // The first 22 bytes are dropped and only the rest is embedded; a result no longer
            // than that gives the empty cell below.
            if (wmf.size() > 22) {
                // Size in 0.01 mm and the goal size in twips, at 96 pixels an inch.
                const auto mm100 = [](int px) { return std::to_string(px * 2540 / 96); };
                const auto twips = [](int px) { return std::to_string(px * 15); };
                WriteString(std::string("\\pard\\intbl\\li30\\ri30") + align + "{\\pict\\wmetafile8\\picw" +
                            mm100(picture.Width) + "\\pich" + mm100(picture.Height) + "\\picwgoal" +
                            twips(picture.Width) + "\\pichgoal" + twips(picture.Height) + "\r\n\\bin" +
                            std::to_string(wmf.size() - 22) + " ");
                // These bytes follow \bin raw, so their length must equal the count written before
                // them.
                WriteString(wmf.substr(22));
                WriteString("}\\cell\r\n");
                return;
            }
        }
        // A null or unreadable picture still gives one cell, so the row keeps its column count.
        WriteString(std::string("\\pard\\intbl\\li30\\ri30") + align + "{ }\\cell\r\n");
        return;
    }
    std::string s = std::string("\\pard\\intbl\\li30\\ri30") + align + "{";
    // \fs counts half points, so a 10-point font gives \fs20.
    s += "\\f" + std::to_string(FontIndex(font.Name)) + "\\fs" + std::to_string(font.Size * 2);
    if (font.Italic) s += "\\i";
    if (font.Bold) s += "\\b";
    if (font.Underline) s += "\\ul";
    // White backgrounds and white text get no colour control, and so never enter the colour table.
    if ((color & 0xFFFFFF) != clWhite) s += "\\highlight" + std::to_string(ColorIndex(color));
    if ((font.Color & 0xFFFFFF) != clWhite) s += "\\cf" + std::to_string(ColorIndex(font.Color));
    s += " " + EscapeRtf(CellText(field, text)) + "}\\cell\r\n";
    WriteString(s);
}
