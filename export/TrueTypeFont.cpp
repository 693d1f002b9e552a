/*
 * Reads a TrueType font, either alone or from a collection, and can write a smaller font holding
 * only chosen glyphs. Load checks the table directory, converts metrics to thousandths of an em,
 * and builds a map from each BMP code point to a glyph through a Windows Unicode format 4 cmap.
 * Width and GlyphData depend on the state Load leaves. Subset follows composite glyphs to their
 * parts, rebuilds glyf and loca with long offsets, and assembles a new table directory with fixed
 * checksums.
 */
#include "export/TrueTypeFont.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace {
// A read past either end gives 0 instead of failing, so a damaged offset produces zeros and later
// checks can reject them.
unsigned Be16(const QByteArray& b, qsizetype at) {
    if (at < 0 || at + 2 > b.size()) return 0;
    return static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1]);
}
// The word is reread as two's complement: 0xFFFF gives -1.
int SignedBe16(const QByteArray& b, qsizetype at) { return static_cast<std::int16_t>(Be16(b, at)); }
std::uint32_t Be32(const QByteArray& b, qsizetype at) { return Be16(b, at) << 16 | Be16(b, at + 2); }

void Put16(QByteArray& b, unsigned v) {
    b += static_cast<char>((v >> 8) & 0xFF);
    b += static_cast<char>(v & 0xFF);
}
void Put32(QByteArray& b, std::uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}
void Set32(QByteArray& b, qsizetype at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Packs four characters big-endian, the form in which table records store their tags.
std::uint32_t Tag(const char* t) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 8 | static_cast<unsigned char>(t[3]);
}

// The sum of the table's big-endian words, the last one padded with zeros.
std::uint32_t Checksum(const QByteArray& b) {
    std::uint32_t sum = 0;
    for (qsizetype i = 0; i < b.size(); i += 4) {
        std::uint32_t word = 0;
        for (qsizetype k = 0; k < 4; ++k)
            word = word << 8 | (i + k < b.size() ? static_cast<unsigned char>(b[i + k]) : 0u);
        sum += word;
    }
    return sum;
}

// The result is rounded: 1434 units at 2048 per em gives 700.
int Thousandths(int units, unsigned unitsPerEm) {
    return static_cast<int>(std::lround(units * 1000.0 / unitsPerEm));
}
}  // namespace

bool TTrueTypeFont::Load(const QString& file, int index) {
    *this = TTrueTypeFont();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray b = f.readAll();
    // A collection names where each of its fonts' table directory begins.
    qsizetype directory = 0;
    if (b.startsWith("ttcf")) {
        // A collection stores its font count at byte 8 and one 32-bit directory offset per font
        // from byte 12; index must be below that count.
        if (index < 0 || static_cast<unsigned>(index) >= Be32(b, 8)) return false;
        directory = static_cast<qsizetype>(Be32(b, 12 + 4 * static_cast<qsizetype>(index)));
    } else if (index != 0) {
        return false;
    }
    std::vector<TTable> tables;
    // Each 16-byte record holds tag, checksum, offset and length. Every table has to fit inside
    // the file, or the whole load fails.
    for (unsigned i = 0, n = Be16(b, directory + 4); i < n; ++i) {
        const qsizetype at = directory + 12 + 16 * static_cast<qsizetype>(i);
        TTable t{Be32(b, at), static_cast<qsizetype>(Be32(b, at + 8)), static_cast<qsizetype>(Be32(b, at + 12))};
        if (t.offset < 0 || t.length < 0 || t.offset + t.length > b.size()) return false;
        tables.push_back(t);
    }
    file_ = b;
    tables_ = std::move(tables);
    const TTable *cmap = Table("cmap"), *head = Table("head"), *hhea = Table("hhea"), *hmtx = Table("hmtx"),
                 *maxp = Table("maxp"), *loca = Table("loca"), *glyf = Table("glyf");
    // head must reach byte 54 because indexToLocFormat is read at 50, and hhea must reach byte 36
    // for numberOfHMetrics at 34.
    if (!cmap || !head || !hhea || !hmtx || !maxp || !loca || !glyf || head->length < 54 || hhea->length < 36) {
        *this = TTrueTypeFont();
        return false;
    }
    // Treating a zero unitsPerEm as 1 keeps the divisions below from dividing by zero.
    const unsigned unitsPerEm = std::max(1u, Be16(b, head->offset + 18));
    longLoca_ = Be16(b, head->offset + 50) != 0;
    glyphCount_ = Be16(b, maxp->offset + 4);
    // Capping by the hmtx length keeps every advance read inside the table.
    hMetrics_ = std::min<unsigned>(Be16(b, hhea->offset + 34), static_cast<unsigned>(hmtx->length / 4));
    // At least one entry is kept so that Width's fallback to back() always has an element.
    widths_.assign(std::max(1u, hMetrics_), 0);
    for (unsigned g = 0; g < hMetrics_; ++g)
        widths_[g] = static_cast<int>(Be16(b, hmtx->offset + 4 * static_cast<qsizetype>(g)) * 1000 / unitsPerEm);
    metrics_.xMin = Thousandths(SignedBe16(b, head->offset + 36), unitsPerEm);
    metrics_.yMin = Thousandths(SignedBe16(b, head->offset + 38), unitsPerEm);
    metrics_.xMax = Thousandths(SignedBe16(b, head->offset + 40), unitsPerEm);
    metrics_.yMax = Thousandths(SignedBe16(b, head->offset + 42), unitsPerEm);
    metrics_.ascent = Thousandths(SignedBe16(b, hhea->offset + 4), unitsPerEm);
    metrics_.descent = Thousandths(SignedBe16(b, hhea->offset + 6), unitsPerEm);
    metrics_.capHeight = metrics_.ascent;
    // sCapHeight exists only from OS/2 version 2 on, at offset 88; otherwise the cap height stays
    // equal to the ascent.
    if (const TTable* os2 = Table("OS/2"); os2 && os2->length >= 90 && Be16(b, os2->offset) >= 2)
        metrics_.capHeight = Thousandths(SignedBe16(b, os2->offset + 88), unitsPerEm);

    // Every BMP code point starts mapped to glyph 0, so characters the cmap lacks draw .notdef.
    glyphOf_.assign(65536, 0);
    bool found = false;
    for (unsigned i = 0, n = Be16(b, cmap->offset + 2); i < n && !found; ++i) {
        const qsizetype rec = cmap->offset + 4 + 8 * static_cast<qsizetype>(i);
        // Only a platform 3, encoding 1 subtable in format 4 is used, and the first such subtable
        // ends the search.
        if (!(Be16(b, rec) == 3 && Be16(b, rec + 2) == 1)) continue;  // Windows, Unicode BMP
        const qsizetype t = cmap->offset + static_cast<qsizetype>(Be32(b, rec + 4));
        if (Be16(b, t) != 4) continue;
        // The subtable stores the segment count doubled. endCode starts at byte 14 and is followed
        // by a 2-byte pad, then startCode, idDelta and idRangeOffset.
        const unsigned segments = Be16(b, t + 6) / 2;
        const qsizetype ends = t + 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                        offsets = deltas + 2 * segments;
        for (unsigned k = 0; k < segments; ++k) {
            const unsigned end = Be16(b, ends + 2 * k), start = Be16(b, starts + 2 * k);
            const unsigned delta = Be16(b, deltas + 2 * k), range = Be16(b, offsets + 2 * k);
            // Code point 0xFFFF is never mapped.
            for (unsigned c = start; c <= end && c < 0xFFFF; ++c) {
                unsigned g;
                if (range == 0) {
                    g = (c + delta) & 0xFFFF;
                } else {
                    // idRangeOffset counts from its own place in the array. A glyph looked up
                    // through it gets the delta only when it is nonzero.
                    g = Be16(b, offsets + 2 * k + range + 2 * (c - start));
                    if (g != 0) g = (g + delta) & 0xFFFF;
                }
                // Glyph numbers at or above the font's glyph count fall back to .notdef.
                glyphOf_[c] = static_cast<std::uint16_t>(g < glyphCount_ ? g : 0);
            }
        }
        found = true;
    }
    if (!found) {
        *this = TTrueTypeFont();
        return false;
    }
    return true;
}

int TTrueTypeFont::Width(unsigned glyph) const {
    // Glyphs past the last full metric share its advance.
    return glyph < widths_.size() ? widths_[glyph] : widths_.back();
}

// A linear search through the directory that returns the first table with the tag.
const TTrueTypeFont::TTable* TTrueTypeFont::Table(const char* tag) const {
    const std::uint32_t t = Tag(tag);
    for (const TTable& table : tables_)
        if (table.tag == t) return &table;
    return nullptr;
}

// loca and glyf are not checked for null, so this depends on a successful Load having found both
// tables.
QByteArray TTrueTypeFont::GlyphData(unsigned glyph) const {
    const TTable *loca = Table("loca"), *glyf = Table("glyf");
    if (glyph >= glyphCount_) return QByteArray();
    qsizetype start, end;
    if (longLoca_) {
        start = Be32(file_, loca->offset + 4 * static_cast<qsizetype>(glyph));
        end = Be32(file_, loca->offset + 4 * static_cast<qsizetype>(glyph) + 4);
    } else {
        // Short loca entries store half the offset, hence the doubling. A glyph whose start equals
        // its end has no outline and gives an empty array.
        start = 2 * static_cast<qsizetype>(Be16(file_, loca->offset + 2 * static_cast<qsizetype>(glyph)));
        end = 2 * static_cast<qsizetype>(Be16(file_, loca->offset + 2 * static_cast<qsizetype>(glyph) + 2));
    }
    if (start >= end || end > glyf->length) return QByteArray();
    return file_.mid(glyf->offset + start, end - start);
}

QByteArray TTrueTypeFont::Subset(const std::vector<unsigned>& glyphs) const {
    if (!Loaded()) return QByteArray();
    // The glyphs drawn, .notdef, and the parts of composite glyphs.
    std::vector<bool> keep(glyphCount_, false);
    std::vector<unsigned> todo(glyphs);
    todo.push_back(0);
    while (!todo.empty()) {
        const unsigned g = todo.back();
        todo.pop_back();
        if (g >= glyphCount_ || keep[g]) continue;
        keep[g] = true;
        const QByteArray d = GlyphData(g);
        // A negative contour count marks a composite glyph; its components begin after the 10-byte
        // glyph header.
        if (d.size() < 10 || SignedBe16(d, 0) >= 0) continue;
        qsizetype at = 10;
        for (;;) {
            const unsigned flags = Be16(d, at);
            todo.push_back(Be16(d, at + 2));
            at += 4 + ((flags & 0x0001) ? 4 : 2);  // arguments as words or bytes
            if (flags & 0x0008) at += 2;           // one scale
            else if (flags & 0x0040) at += 4;      // x and y scales
            else if (flags & 0x0080) at += 8;      // a two by two matrix
            // Bit 0x20 says another component follows. Reading also stops when fewer than four
            // bytes remain for one.
            if (!(flags & 0x0020) || at + 4 > d.size()) break;  // no more components
        }
    }

    QByteArray glyf, loca;
    // Every glyph keeps its loca entry so glyph numbers do not change; a dropped glyph gets the
    // same start and end, which makes it empty. Padding each glyph to four bytes keeps the offsets
    // aligned.
    for (unsigned g = 0; g < glyphCount_; ++g) {
        Put32(loca, static_cast<std::uint32_t>(glyf.size()));
        if (!keep[g]) continue;
        glyf += GlyphData(g);
        while (glyf.size() % 4) glyf += '\0';
    }
    // The closing entry holds glyf's length, giving glyphCount + 1 entries in all.
    Put32(loca, static_cast<std::uint32_t>(glyf.size()));
    auto copy = [this](const TTable* t) { return t ? file_.mid(t->offset, t->length) : QByteArray(); };
    QByteArray head = copy(Table("head"));
    Set32(head, 8, 0);   // checkSumAdjustment, set once the whole font is known
    head[50] = 0;        // indexToLocFormat: long offsets
    head[51] = 1;
    // Advances of glyphs not drawn are of no use; the last full metric stays, as the
    // glyphs after it take its advance.
    QByteArray hmtx = copy(Table("hmtx"));
    // Each cleared record zeroes both the advance and the left side bearing.
    for (unsigned g = 0; g + 1 < hMetrics_; ++g)
        if (!keep[g]) Set32(hmtx, 4 * static_cast<qsizetype>(g), 0);

    std::vector<std::pair<const char*, QByteArray>> tables = {
        {"cvt ", copy(Table("cvt "))}, {"fpgm", copy(Table("fpgm"))}, {"glyf", glyf},
        {"head", head},                {"hhea", copy(Table("hhea"))}, {"hmtx", hmtx},
        {"loca", loca},                {"maxp", copy(Table("maxp"))}, {"prep", copy(Table("prep"))}};
    // Optional tables the font lacks are dropped. The list is already in ascending tag order,
    // which a table directory requires.
    std::erase_if(tables, [](const auto& t) { return t.second.isEmpty(); });
    const unsigned n = static_cast<unsigned>(tables.size());
    // power is the largest power of two not above n: for 9 tables, searchRange is 128,
    // entrySelector 3 and rangeShift 16.
    unsigned power = 1, log2 = 0;
    while (power * 2 <= n) {
        power *= 2;
        ++log2;
    }
    QByteArray out;
    Put32(out, 0x00010000);
    Put16(out, n);
    Put16(out, power * 16);
    Put16(out, log2);
    Put16(out, n * 16 - power * 16);
    // Table data starts after the 12-byte header and the 16-byte records, and each table begins on
    // a four-byte boundary.
    qsizetype offset = 12 + 16 * static_cast<qsizetype>(n);
    qsizetype headAt = 0;
    for (const auto& [tag, data] : tables) {
        Put32(out, Tag(tag));
        Put32(out, Checksum(data));
        Put32(out, static_cast<std::uint32_t>(offset));
        Put32(out, static_cast<std::uint32_t>(data.size()));
        if (Tag(tag) == Tag("head")) headAt = offset;
        offset += (data.size() + 3) / 4 * 4;
    }
    for (const auto& entry : tables) {
        out += entry.second;
        while (out.size() % 4) out += '\0';
    }
    // The whole-font checksum is taken while checkSumAdjustment is still zero, as it also was for
    // head's own checksum in the directory, and subtracted from 0xB1B0AFBA.
    Set32(out, headAt + 8, 0xB1B0AFBAu - Checksum(out));
    return out;
}
