/*
 * Builds a .docx package for the cell-file export. CreateFileStream opens a temporary file for
 * word/document.xml and writes the body's opening. Header and footer text reaches WriteData as
 * plain paragraphs, and the data rows become one table whose grid WriteDataBegin sizes from the
 * collected column widths. Cells wait in rows_ until their row ends (in the reversed columnar
 * layout, until the data ends) and are then streamed out through Emit. CloseFile ends the body
 * with the page section, zips it with the content types, relationships and PNG pictures from
 * media_ into the staged target, and commits it; Discard drops the per-run state.
 */
#include "export/ExportToWord.h"

#include <cmath>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryFile>

#include "export/ExportHelpers.h"
#include "export/ExportToExcel.h"
#include "export/StagedFile.h"
#include "platform/CodePages.h"
#include "platform/OemCodePage.h"

#include <zip.h>

namespace {

constexpr int kPageWidthTwips = 12240;  // Letter, 8.5 inches
// Twips are 1/20 point, 1440 to the inch, so the page is 11 inches high and the default margin
// used whenever the page setup gives none is one inch.
constexpr int kPageHeightTwips = 15840;
constexpr int kDefaultMarginTwips = 1440;

// Pairs a colour in TColor byte order with the hex RGB text that w:color takes and the name that
// w:highlight takes; for example blue is 0xFF0000 here and "0000FF" in the document.
struct TWordColor {
    TColor Color;  // $00BBGGRR
    const char* Rgb;
    const char* Highlight;
};

// The 16 colours of Word's colour index, from 1.
const TWordColor kWordColors[] = {
    {0x000000, "000000", "black"},     {0xFF0000, "0000FF", "blue"},        {0xFFFF00, "00FFFF", "cyan"},
    {0x00FF00, "00FF00", "green"},     {0xFF00FF, "FF00FF", "magenta"},     {0x0000FF, "FF0000", "red"},
    {0x00FFFF, "FFFF00", "yellow"},    {0xFFFFFF, "FFFFFF", "white"},       {0x800000, "000080", "darkBlue"},
    {0x808000, "008080", "darkCyan"},  {0x008000, "008000", "darkGreen"},   {0x800080, "800080", "darkMagenta"},
    {0x000080, "800000", "darkRed"},   {0x008080, "808000", "darkYellow"},  {0x808080, "808080", "darkGray"},
    {0xC0C0C0, "C0C0C0", "lightGray"},
};

// Paragraph justification for w:jc: any alignment other than right or centre is written as left.
const char* JustificationOf(TAlignment a) {
    switch (a) {
    case TAlignment::taRightJustify: return "right";
    case TAlignment::taCenter: return "center";
    default: return "left";
    }
}

// Text for a w:t element: markup escaped, tabs and line breaks as their elements,
// characters XML cannot hold left out.
std::string RunText(const std::string& text) {
    std::string out = "<w:t xml:space=\"preserve\">";
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "</w:t><w:tab/><w:t xml:space=\"preserve\">"; break;
        case '\n': out += "</w:t><w:br/><w:t xml:space=\"preserve\">"; break;
        default:
            // Other control bytes below 0x20 are dropped, and bytes from 0x80 up pass through
            // unchanged, so the text must already be UTF-8, as Unicode makes it. A tab or line
            // break ends the current w:t and opens a new one after its element, so "a\nb" gives
            // two w:t elements around a w:br.
            if (c >= 0x20) out += static_cast<char>(c);
            break;
        }
    }
    return out + "</w:t>";
}

// Escapes text for a double-quoted attribute value; '>' may stand in an attribute and is kept, and
// control characters are not filtered as RunText filters them.
std::string Attr(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

const char kDocumentStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>";

const char kContentTypes[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"png\" ContentType=\"image/png\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

const char kPackageRels[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

}  // namespace

// Points from the page setup's unit: 72 per inch, 567/20 = 28.35 per centimetre, 12 per pica;
// emPoint and any other unit pass the value through, so 2.5 cm gives 70.875 points.
double TZqEPageSetup::ToPoints(float value) const {
    switch (Measure) {
    case TZqEMeasure::emInch: return value * 72.0;
    case TZqEMeasure::emCentimeters: return value * 567.0 / 20.0;
    case TZqEMeasure::emPicas: return value * 12.0;
    default: return value;
    }
}

// The same conversion in twips, rounded to the nearest: 1440 per inch, 567 per centimetre, 240 per
// pica and 20 per point, so 1.5 inches gives 2160.
int TZqEPageSetup::ToTwips(float value) const {
    switch (Measure) {
    case TZqEMeasure::emInch: return static_cast<int>(std::lround(value * 1440.0));
    case TZqEMeasure::emCentimeters: return static_cast<int>(std::lround(value * 567.0));
    case TZqEMeasure::emPicas: return static_cast<int>(std::lround(value * 240.0));
    default: return static_cast<int>(std::lround(value * 20.0));
    }
}

TZqExportToWord::TZqExportToWord() { SetTableType(TTableTypeExport::teWord); }
TZqExportToWord::~TZqExportToWord() = default;

// The base settings are always copied; the Word-only settings are copied only when the source is
// also a Word export and not this object, and the per-run document state is never copied.
void TZqExportToWord::Assign(const TZqECustomBaseComponent& from) {
    TZqExportToCellFile::Assign(from);
    if (const auto* w = dynamic_cast<const TZqExportToWord*>(&from); w && w != this) {
        pageSetup_.Assign(w->pageSetup_);
        useCurrentInstance_ = w->useCurrentInstance_;
        templateFile_ = w->templateFile_;
        autoFitColumns_ = w->autoFitColumns_;
    }
}

// Only the low 24 bits are compared, so a TColor's high byte is ignored; the result is the table
// position plus one, so 0x0000FF (red) gives 6, and a colour outside the table gives 0.
int TZqExportToWord::WordColorIndex(TColor color) {
    for (size_t i = 0; i < std::size(kWordColors); ++i)
        if (kWordColors[i].Color == (color & 0xFFFFFF)) return static_cast<int>(i) + 1;
    return 0;
}

void TZqExportToWord::InternalExecute() {
    // This writer only creates fresh documents: a template, or merging into a file that already
    // exists, throws before the base class starts the run.
    if (!templateFile_.isEmpty() || (HasOption(soMergeData) && QFile::exists(FileName())))
        throw Exception(WrittenAnewOnlyMessage());
    TZqExportToCellFile::InternalExecute();
}

void TZqExportToWord::Emit(const std::string& xml) {
    // With no body open (output not to a file, or after Discard) the XML is dropped; a short write
    // throws, so the run stops instead of going on with a truncated body.
    if (!body_) return;
    if (body_->write(xml.data(), static_cast<qint64>(xml.size())) != static_cast<qint64>(xml.size()))
        throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(bodyName_, body_->errorString()));
}

void TZqExportToWord::Discard() {
    // Destroying the QTemporaryFile deletes the body file by default; rows_ and media_ are cleared
    // so that the next run starts without this run's cells or pictures.
    body_.reset();
    staged_.reset();
    rows_.clear();
    media_.clear();
    tableOpen_ = false;
}

void TZqExportToWord::CreateFileStream(const QString& fileName) {
    // Unless output goes to a file nothing is opened, body_ stays empty and every Emit does
    // nothing; otherwise a previous run's state is dropped first.
    if (!ToFile()) return;
    Discard();
    staged_ = std::make_unique<TStagedFile>(fileName);
    target_ = fileName;
    // QTemporaryFile replaces XXXXXX with a unique suffix; the body lives in the temp directory
    // and is copied into the archive only in CloseFile.
    auto body = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/KvDocXXXXXX.xml"));
    if (!body->open())
        throw EFCreateError(QStringLiteral("Cannot create a temporary file: %1").arg(body->errorString()));
    // The name is kept for error messages and for zip_source_file in CloseFile, which reads the
    // body by name.
    bodyName_ = body->fileName();
    body_ = std::move(body);
    Emit(kDocumentStart);
}

void TZqExportToWord::WriteDimensions(int rowCount, int columnCount) {
    TZqExportToCellFile::WriteDimensions(rowCount, columnCount);
    rowCount_ = rowCount;
    columnCount_ = columnCount;
    // One width slot per column, 0 meaning not given; a negative count gives an empty vector.
    widths_.assign(static_cast<size_t>(std::max(columnCount, 0)), 0.0);
}

void TZqExportToWord::WriteColumnWidth(int column, int width) {
    TZqExportToCellFile::WriteColumnWidth(column, width);
    // Export widths become points at 4 per unit, so 25 gives 100 points; zero or negative widths
    // and out-of-range columns leave the slot at 0, and that column later takes the default column
    // width.
    if (width > 0 && column >= 0 && column < static_cast<int>(widths_.size()))
        widths_[static_cast<size_t>(column)] = 4.0 * width;
}

void TZqExportToWord::WriteDataBegin() {
    TZqExportToCellFile::WriteDataBegin();
    // No table is opened without a body, without rows, or with one column or fewer, and WriteData
    // then drops data cells; the table has columnCount_ - 1 columns.
    if (!body_ || rowCount_ <= 0 || columnCount_ <= 1) return;
    const size_t columns = static_cast<size_t>(columnCount_ - 1);
    // Guarantees a width slot for each table column even when WriteDimensions was given fewer.
    widths_.resize(std::max(widths_.size(), columns), 0.0);

    const TZqEPageSetup& ps = pageSetup_;
    // A margin comes from the page setup only when UseDefault is off and the value is positive;
    // otherwise it is one inch.
    const auto margin = [&](float v) { return !ps.UseDefault && v > 0 ? ps.ToTwips(v) : kDefaultMarginTwips; };
    // With default margins: (12240 - 1440 - 1440) / 20 = 468 points of text width.
    const double textWidth = (kPageWidthTwips - margin(ps.LeftMargin) - margin(ps.RightMargin)) / 20.0;
    // The width each column of a new table has, and the widths asked for scaled to it
    // when together they pass it.
    const double columnWidth = ps.TableWidth != 0 ? ps.ToPoints(ps.TableWidth) : textWidth / columns;
    // Example with default margins and 3 columns: columnWidth = 468 / 3 = 156; given widths 200,
    // 100 and 0 total 300, which passes 156, so scale = 0.52 and the columns get 104, 52 and
    // (unset) 156 points, that is 2080, 1040 and 3120 twips, 6240 in all.
    double total = 0;
    for (size_t c = 0; c < columns; ++c) total += widths_[c];
    const double scale = total > 0 && columnWidth < total ? columnWidth / total : 1.0;
    cellTwips_.assign(columns, 0);
    int tableTwips = 0;
    std::string grid;
    for (size_t c = 0; c < columns; ++c) {
        const double points = widths_[c] != 0 ? widths_[c] * scale : columnWidth;
        // The rounded twips are kept per column so that each w:tcW written in FlushRows matches
        // its w:gridCol exactly.
        cellTwips_[c] = static_cast<int>(std::lround(points * 20));
        tableTwips += cellTwips_[c];
        grid += "<w:gridCol w:w=\"" + std::to_string(cellTwips_[c]) + "\"/>";
    }
    // A single border of size 4 (eighths of a point) when the option is on, otherwise an explicit
    // nil so that no default border shows.
    const auto border = [](const char* side, bool on) {
        return std::string("<w:") + side + (on ? " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
                                               : " w:val=\"nil\"/>");
    };
    const bool cols = HasOption(soColLines), rows = HasOption(soRowLines);
    // The table width is the sum of the rounded columns, not the text width; the layout is autofit
    // only when AutoFitColumns is set, otherwise fixed, so the grid widths hold.
    Emit("<w:tbl><w:tblPr><w:tblW w:w=\"" + std::to_string(tableTwips) + "\" w:type=\"dxa\"/><w:tblBorders>" +
         border("top", rows) + border("left", cols) + border("bottom", rows) + border("right", cols) +
         border("insideH", rows) + border("insideV", cols) + "</w:tblBorders><w:tblLayout w:type=\"" +
         (autoFitColumns_ ? "autofit" : "fixed") + "\"/></w:tblPr><w:tblGrid>" + grid + "</w:tblGrid>");
    // From here WriteData collects data cells, and WriteDataEnd must close the table.
    tableOpen_ = true;
}

std::string TZqExportToWord::Unicode(TField* field, const std::string& text) {
    // Decides how the exported bytes are read: the DOS character set converts from the OEM page of
    // the source page; original encoding converts a text field from the source page unless that
    // page is 0 or UTF-8; anything else is taken as UTF-8. The result is UTF-8 in each case, as
    // RunText needs.
    const int cp = SourceCodePage();
    if (CharacterSet() == TCharacterSet::csASCII_MSDOS) return CodePageToUnicode(OemCodePageOf(cp), text).toStdString();
    if (OrigEncode() && field && IsTextField(field) && cp != 0 && cp != CP_UTF8)
        return CodePageToUnicode(cp, text).toStdString();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

std::string TZqExportToWord::PictureRun(const QByteArray& bytes) {
    // Any picture QImage can read is accepted; bytes it cannot decode give an empty run, so the
    // cell stays empty and no media entry is added.
    const QImage image = QImage::fromData(bytes);
    if (image.isNull()) return std::string();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The picture's number n is its 1-based position in media_; CloseFile names the part
    // word/media/image<n>.png and the relationship rIdImage<n>, which r:embed below has to match.
    media_.push_back(png);
    const std::string n = std::to_string(media_.size());
    // Size in EMUs at 9525 per pixel (914400 per inch at 96 pixels per inch), in 64-bit
    // arithmetic; a 100 × 50 pixel image gives 952500 × 476250.
    const std::string cx = std::to_string(qint64(image.width()) * 9525), cy = std::to_string(qint64(image.height()) * 9525);
    return "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" + cx +
           "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + n + "\" name=\"Picture " + n +
           "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
           "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"" + n + "\" name=\"image" + n +
           ".png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rIdImage" + n +
           "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
           "<a:ext cx=\"" + cx + "\" cy=\"" + cy + "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>"
           "</pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

void TZqExportToWord::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                                TAlignment alignment, const TZqEFont& font, TColor color) {
    // The base class sees every cell first; this class only adds the document output.
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    if (!body_) return;
    // Outside the data each header or footer text becomes its own paragraph with the given
    // alignment; no field is passed, so it is never read in a field's code page.
    if (!InData()) {
        Emit(std::string("<w:p><w:pPr><w:jc w:val=\"") + JustificationOf(alignment) + "\"/></w:pPr><w:r>" +
             RunText(Unicode(nullptr, text)) + "</w:r></w:p>");
        return;
    }
    // Data cells arriving while no table is open are dropped.
    if (!tableOpen_) return;
    // In the reversed columnar layout the first Header().Count() columns lie outside the table and
    // are shifted out; columns landing outside the grid are ignored.
    const int c = Layout() == TZqELayout::elReversedColumnar ? column - Header().Count() : column;
    if (c < 0 || c >= static_cast<int>(cellTwips_.size())) return;
    // operator[] creates the row on its first cell, and the map keeps rows in row-number order
    // whatever order cells arrive in.
    std::vector<std::string>& cells = rows_[row];
    if (cells.empty()) cells.resize(cellTwips_.size());
    std::string content;
    // A non-null graphic field becomes an inline picture and ignores the text and formatting;
    // empty text leaves the cell empty.
    if (field && field->DataType() == TFieldType::ftGraphic && !field->IsNull()) {
        content = PictureRun(field->Value().toByteArray());
    } else if (!text.empty()) {
        std::string props;
        const std::string name = Attr(font.Name.toStdString());
        if (!name.empty())
            props += "<w:rFonts w:ascii=\"" + name + "\" w:hAnsi=\"" + name + "\" w:cs=\"" + name + "\"/>";
        if (font.Bold) props += "<w:b/>";
        if (font.Italic) props += "<w:i/>";
        // Colours outside the 16 Word colours give index 0 and are left out: the font colour
        // becomes w:color, the cell colour w:highlight.
        if (const int fc = WordColorIndex(font.Color); fc != 0)
            props += std::string("<w:color w:val=\"") + kWordColors[fc - 1].Rgb + "\"/>";
        if (const int bc = WordColorIndex(color); bc != 0)
            props += std::string("<w:highlight w:val=\"") + kWordColors[bc - 1].Highlight + "\"/>";
        if (font.Underline) props += "<w:u w:val=\"single\"/>";
        content = std::string("<w:pPr><w:jc w:val=\"") + JustificationOf(alignment) + "\"/></w:pPr><w:r><w:rPr>" +
                  props + "</w:rPr>" + RunText(Unicode(field, text)) + "</w:r>";
    }
    // A later write to the same row and column replaces the earlier content.
    cells[static_cast<size_t>(c)] = content;
}

void TZqExportToWord::FlushRows() {
    // Each cell gets its fixed width from cellTwips_ and one paragraph even when empty, since a
    // table cell must hold a paragraph; cells are written in column order.
    for (auto& [row, cells] : rows_) {
        std::string xml = "<w:tr>";
        for (size_t c = 0; c < cells.size(); ++c)
            xml += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(cellTwips_[c]) + "\" w:type=\"dxa\"/></w:tcPr><w:p>" +
                   cells[c] + "</w:p></w:tc>";
        Emit(xml + "</w:tr>");
    }
    rows_.clear();
}

void TZqExportToWord::WriteRowEnd(bool isHeader) {
    TZqExportToCellFile::WriteRowEnd(isHeader);
    // Reversed rows take a cell from every record: they are complete only at the end.
    if (Layout() != TZqELayout::elReversedColumnar) FlushRows();
}

void TZqExportToWord::WriteDataEnd() {
    // Rows still held (in the reversed layout, all of them) are written before the table is
    // closed.
    if (tableOpen_) {
        FlushRows();
        Emit("</w:tbl>");
        tableOpen_ = false;
    }
    TZqExportToCellFile::WriteDataEnd();
}

void TZqExportToWord::CloseFile() {
    if (!body_) return;
    // A failed run drops the body and the staging without writing the target.
    if (RunFailed()) {
        Discard();
        return;
    }
    // Footer lines must reach the body before the section properties that end it.
    WriteFooter();
    const TZqEPageSetup& ps = pageSetup_;
    // Same margin rule as in WriteDataBegin, so the table width and the page margins agree.
    const auto margin = [&](float v) {
        return std::to_string(!ps.UseDefault && v > 0 ? ps.ToTwips(v) : kDefaultMarginTwips);
    };
    // A table must not end the body.
    Emit("<w:p/><w:sectPr><w:pgSz w:w=\"" + std::to_string(kPageWidthTwips) + "\" w:h=\"" +
         std::to_string(kPageHeightTwips) + "\"/><w:pgMar w:top=\"" + margin(ps.TopMargin) + "\" w:right=\"" +
         margin(ps.RightMargin) + "\" w:bottom=\"" + margin(ps.BottomMargin) + "\" w:left=\"" +
         margin(ps.LeftMargin) + "\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>");
    // The body has to be on disk before zip_source_file reads it by name during zip_close.
    if (!body_->flush())
        throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(bodyName_, body_->errorString()));

    // One image relationship per picture, with ids and targets numbered as PictureRun numbered
    // them.
    std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (size_t i = 1; i <= media_.size(); ++i)
        rels += "<Relationship Id=\"rIdImage" + std::to_string(i) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                "Target=\"media/image" + std::to_string(i) + ".png\"/>";
    rels += "</Relationships>";

    const QString target = target_;
    const QByteArray zipName = QFile::encodeName(staged_->TempName());
    int error = 0;
    // The archive is built under the staged file's temporary name, truncated if present; the
    // target is replaced only by Commit after zip_close succeeds.
    zip_t* zip = zip_open(zipName.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw EFCreateError(QStringLiteral("Cannot create file \"%1\"").arg(target));
    // zip_file_add does not take the source when it fails, so it is freed here; the archive is
    // discarded so that no partial file is written, then the error is thrown.
    const auto add = [&](const char* name, zip_source_t* source) {
        if (!source || zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source) zip_source_free(source);
            const QString why = QString::fromUtf8(zip_strerror(zip));
            zip_discard(zip);
            throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(target, why));
        }
    };
    // zip_source_buffer with freep 0 neither copies nor frees the data, so the constants, rels and
    // media_ must stay alive until zip_close; sizeof - 1 leaves out the terminating NUL.
    add("[Content_Types].xml", zip_source_buffer(zip, kContentTypes, sizeof kContentTypes - 1, 0));
    add("_rels/.rels", zip_source_buffer(zip, kPackageRels, sizeof kPackageRels - 1, 0));
    add("word/_rels/document.xml.rels", zip_source_buffer(zip, rels.data(), rels.size(), 0));
    const QByteArray bodyPath = QFile::encodeName(bodyName_);
    add("word/document.xml", zip_source_file(zip, bodyPath.constData(), 0, -1));
    for (size_t i = 0; i < media_.size(); ++i) {
        const std::string name = "word/media/image" + std::to_string(i + 1) + ".png";
        add(name.c_str(), zip_source_buffer(zip, media_[i].constData(), static_cast<zip_uint64_t>(media_[i].size()), 0));
    }
    // zip_close is where libzip writes the entries and reads the body file; on failure the archive
    // stays open, so it is discarded.
    if (zip_close(zip) < 0) {
        const QString why = QString::fromUtf8(zip_strerror(zip));
        zip_discard(zip);
        throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(target, why));
    }
    // Discard follows the commit and removes the temporary body.
    staged_->Commit();
    Discard();
}
