#pragma once
// A TrueType font read by hand from its file, or from one font of a collection (.ttc):
// the glyph of each character of the Basic Multilingual Plane (the Windows Unicode cmap,
// format 4), the advance width of each glyph, the metrics a PDF font descriptor gives,
// and the font program cut down to the glyphs a document draws, for embedding. Glyph
// numbers stay as they are in the file, so a map from characters to glyphs made from
// the whole font holds for the cut-down program too.
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

class TTrueTypeFont {
public:
    // Reads the font; false when the file cannot be read or lacks a table needed here.
    // index: the font of a collection (a plain font file has only 0).
    bool Load(const QString& file, int index = 0);
    bool Loaded() const { return !file_.isEmpty(); }

    // The glyph of a character; 0 (.notdef) where the font has none.
    unsigned Glyph(unsigned code) const { return code < glyphOf_.size() ? glyphOf_[code] : 0; }
    // The advance width of a glyph in thousandths of the em.
    int Width(unsigned glyph) const;

    // In thousandths of the em, as a PDF font descriptor wants them.
    struct TMetrics {
        int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        int ascent = 0, descent = 0, capHeight = 0;
    };
    const TMetrics& Metrics() const { return metrics_; }

    // A font program holding the outlines of these glyphs (with the glyphs a composite
    // one is made of) and of .notdef; every other glyph is empty. Only the tables a PDF
    // reader draws TrueType glyphs with are kept (no cmap: the document maps its codes).
    QByteArray Subset(const std::vector<unsigned>& glyphs) const;

private:
    struct TTable {
        std::uint32_t tag = 0;
        qsizetype offset = 0, length = 0;
    };
    const TTable* Table(const char* tag) const;
    // The bytes of a glyph's outline in the glyf table (empty for none).
    QByteArray GlyphData(unsigned glyph) const;

    QByteArray file_;
    std::vector<TTable> tables_;
    unsigned glyphCount_ = 0;
    unsigned hMetrics_ = 0;
    bool longLoca_ = false;
    std::vector<std::uint16_t> glyphOf_;
    std::vector<int> widths_;
    TMetrics metrics_;
};
