/*
 * Stores report pages in a checksummed little-endian archive and reads them back. It also renders
 * pages with QPainter, prints them on paged devices and spools them to a temporary file. Writer
 * and Reader carry the integers and length-prefixed UTF-8, and EncodePage and DecodePage share one
 * primitive layout used by both the archive and the spool. WriteArchive streams its pieces to a
 * sink with a running CRC, so saving to memory and saving through QSaveFile take the same path.
 * Loading checks size, magic, CRC, version and every length before it replaces the document.
 */
#include "report/ReportDocument.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include <QFile>
#include <QFont>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPen>
#include <QSaveFile>
#include <QTemporaryFile>

#include "report/ReportTemplate.h"

namespace {

// Archive layout, little-endian: "KRAF", version, page count, the pages, then the CRC-32
// of everything before it. Page: width, height, primitive count, primitives. Primitive:
// kind (u8), left, top, width, height, font size (i32), flags, align (u8), pen (i32),
// font name and text (u32 byte length + UTF-8).
constexpr char kMagic[4] = {'K', 'R', 'A', 'F'};
// LoadFromBytes treats any other version as a damaged archive.
constexpr std::uint32_t kArchiveVersion = 1;
// 1 kind byte, five i32 values (left, top, width, height, font size), flags and align, pen, and
// the two string length prefixes: 35 bytes even with empty strings.
constexpr std::size_t kMinPrimitiveBytes = 1 + 5 * 4 + 2 + 4 + 4 + 4;
// Length accepts 0 to kMaxLength, or -kMaxLength to kMaxLength for positions.
constexpr std::int32_t kMaxLength = 1000000;  // 10 m: no page or item is larger

// Running CRC-32: start with 0, feed the bytes in any number of pieces.
std::uint32_t Crc32(const char* data, std::size_t size, std::uint32_t crc = 0) {
    // The table of the standard reflected CRC-32 is built once, on the first call.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Inverting on entry undoes the previous call's final inversion, so Crc32("b", 1, Crc32("a",
    // 1)) equals Crc32("ab", 2).
    crc ^= 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<std::uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

class Writer {
public:
    // Appends little-endian bytes to out, which callers take and clear piece by piece.
    void U8(std::uint8_t v) { out.append(char(v)); }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void Str(const QString& s) {
        const QByteArray b = s.toUtf8();
        U32(std::uint32_t(b.size()));
        out.append(b);
    }
    QByteArray out;
};

// Thrown by Reader and DecodePage; the callers turn it into an EReportError with their own
// message.
struct Damaged {};

class Reader {
public:
    Reader(const char* data, std::size_t size) : p_(data), end_(data + size) {}
    std::size_t Left() const { return std::size_t(end_ - p_); }
    // Every read checks first, so a truncated or lying archive throws instead of reading past
    // end_.
    void Need(std::size_t n) const {
        if (Left() < n) throw Damaged{};
    }
    std::uint8_t U8() {
        Need(1);
        return static_cast<std::uint8_t>(*p_++);
    }
    std::uint32_t U32() {
        Need(4);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<std::uint8_t>(p_[i])) << (8 * i);
        p_ += 4;
        return v;
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::int32_t Length(bool allowNegative = false) {
        const std::int32_t v = I32();
        if (v > kMaxLength || v < (allowNegative ? -kMaxLength : 0)) throw Damaged{};
        return v;
    }
    QString Str() {
        const std::uint32_t n = U32();
        Need(n);
        // Need(n) has bounded n by the bytes left, so a huge length prefix throws rather than
        // allocating.
        QString s = QString::fromUtf8(p_, qsizetype(n));
        p_ += n;
        return s;
    }

private:
    const char* p_;
    const char* end_;
};

}  // namespace

namespace {

// The field order here must match DecodePage exactly, for archives and spool records alike.
void EncodePage(Writer& w, const TReportPage& page) {
    w.I32(page.Width);
    w.I32(page.Height);
    w.U32(std::uint32_t(page.Items.size()));
    for (const auto& it : page.Items) {
        w.U8(std::uint8_t(it.Kind));
        w.I32(it.Left);
        w.I32(it.Top);
        w.I32(it.Width);
        w.I32(it.Height);
        w.I32(it.FontSize);
        w.U8(it.Flags);
        w.U8(it.Align);
        w.I32(it.PenWidth);
        w.Str(it.FontName);
        w.Str(it.Text);
    }
}

void DecodePage(Reader& r, TReportPage& page) {
    page.Width = r.Length();
    page.Height = r.Length();
    const std::uint32_t n = r.U32();
    // A primitive needs at least kMinPrimitiveBytes, so 100 bytes left allows at most 2; this
    // keeps a forged count from forcing a huge resize.
    if (n > r.Left() / kMinPrimitiveBytes) throw Damaged{};
    page.Items.resize(n);
    for (auto& it : page.Items) {
        const std::uint8_t kind = r.U8();
        // Only kinds 1 to 4 are accepted, and alignments above 2 are refused below, so
        // RenderReportPage meets only values it handles.
        if (kind < 1 || kind > 4) throw Damaged{};
        it.Kind = TReportPrimitiveKind(kind);
        it.Left = r.Length(true);
        it.Top = r.Length(true);
        it.Width = r.Length();
        it.Height = r.Length();
        it.FontSize = r.Length();
        it.Flags = r.U8();
        it.Align = r.U8();
        it.PenWidth = r.Length();
        if (it.Align > 2) throw Damaged{};
        it.FontName = r.Str();
        it.Text = r.Str();
    }
}

// Hands the archive's bytes to sink piece by piece (the header, then one page at a time,
// then the CRC), so a large archive is never held whole.
void WriteArchive(std::uint32_t count, const TReportPageSource& pages, const std::function<void(const QByteArray&)>& sink) {
    std::uint32_t crc = 0;
    auto put = [&](Writer& w) {
        // The CRC covers each piece before it reaches the sink, and the CRC itself is never fed
        // into it.
        crc = Crc32(w.out.constData(), std::size_t(w.out.size()), crc);
        sink(w.out);
        w.out.clear();
    };
    Writer w;
    w.out.append(kMagic, 4);
    w.U32(kArchiveVersion);
    w.U32(count);
    put(w);
    std::uint32_t written = 0;
    pages([&](const TReportPage& page) {
        EncodePage(w, page);
        put(w);
        ++written;
    });
    // By now the earlier pieces have reached the sink. SaveReportArchivePages therefore never
    // reaches commit, and the target file keeps its old contents.
    if (written != count) throw EReportError(QStringLiteral("The report's pages do not match their count."));
    w.U32(crc);
    sink(w.out);
}

TReportPageSource PagesOf(const TReportDocument& doc) {
    // Captures doc by reference, so the source may be called only while doc lives.
    return [&doc](const std::function<void(const TReportPage&)>& each) {
        for (const auto& page : doc.Pages) each(page);
    };
}

}  // namespace

QByteArray TReportDocument::SaveToBytes() const {
    QByteArray out;
    WriteArchive(std::uint32_t(PageCount()), PagesOf(*this), [&](const QByteArray& piece) { out.append(piece); });
    return out;
}

void TReportDocument::LoadFromBytes(const QByteArray& data, const QString& fileNameForMessage) {
    TReportDocument doc;
    try {
        const std::size_t size = std::size_t(data.size());
        // 16 bytes is the smallest archive: magic, version, page count and CRC.
        if (size < 16 || std::memcmp(data.constData(), kMagic, 4) != 0) throw Damaged{};
        Reader crc(data.constData() + size - 4, 4);
        if (crc.U32() != Crc32(data.constData(), size - 4)) throw Damaged{};
        // This reader spans from the version to just before the CRC, so the CRC bytes are never
        // decoded as page data.
        Reader r(data.constData() + 4, size - 8);
        if (r.U32() != kArchiveVersion) throw Damaged{};
        const std::uint32_t pages = r.U32();
        // Each page needs at least 12 bytes (width, height, item count), which bounds the resize
        // against the bytes present.
        if (pages > r.Left() / 12) throw Damaged{};
        doc.Pages.resize(pages);
        for (auto& page : doc.Pages) DecodePage(r, page);
        // Trailing bytes make the archive invalid. Decoding goes into a local document, so *this
        // changes only after every check has passed.
        if (r.Left() != 0) throw Damaged{};
    } catch (const Damaged&) {
        throw EReportError(QStringLiteral("Invalid report archive %1").arg(fileNameForMessage));
    }
    *this = std::move(doc);
}

void TReportDocument::LoadFromArchive(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EReportError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    // A file larger than any archive we would write is not read into memory.
    if (f.size() > qint64(1) << 31) throw EReportError(QStringLiteral("Invalid report archive %1").arg(fileName));
    LoadFromBytes(f.readAll(), fileName);
}

void TReportDocument::SaveToArchive(const QString& fileName) const { SaveReportArchivePages(fileName, PageCount(), PagesOf(*this)); }

// QSaveFile writes to a temporary file and replaces fileName only on commit, so any throw before
// commit leaves the old file intact.
void SaveReportArchivePages(const QString& fileName, int count, const TReportPageSource& pages) {
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw EReportError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
    WriteArchive(std::uint32_t(count), pages, [&](const QByteArray& piece) { f.write(piece); });
    if (!f.commit())
        throw EReportError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, f.errorString()));
}

// Returns the index of the first page at or after from whose text items contain text, ignoring
// case; -1 for empty text or no match.
int TReportDocument::FindText(const QString& text, int from) const {
    if (text.isEmpty()) return -1;
    for (int i = qMax(0, from); i < PageCount(); ++i)
        for (const auto& it : Pages[std::size_t(i)].Items)
            if (it.Kind == TReportPrimitiveKind::Text && it.Text.contains(text, Qt::CaseInsensitive)) return i;
    return -1;
}

void RenderReportPage(QPainter& painter, const TReportPage& page, const QRectF& target) {
    if (page.Width <= 0 || page.Height <= 0) return;
    // Page units map to the target rectangle separately on each axis, so a target of another
    // aspect ratio stretches the page.
    const double sx = target.width() / page.Width;
    const double sy = target.height() / page.Height;
    auto rect = [&](const TReportPrimitive& it) {
        return QRectF(target.left() + it.Left * sx, target.top() + it.Top * sy, it.Width * sx, it.Height * sy);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const auto& it : page.Items) {
        switch (it.Kind) {
        case TReportPrimitiveKind::Text: {
            QFont font(it.FontName);
            // 1 point = 35.2778 hundredths of a millimetre.
            font.setPixelSize(qMax(1, qRound(it.FontSize / 100.0 * 35.2778 * sy)));
            // Bit 0 of Flags sets bold and bit 1 sets italic.
            font.setBold(it.Flags & 1);
            font.setItalic(it.Flags & 2);
            painter.setFont(font);
            painter.setPen(Qt::black);
            const Qt::Alignment h = it.Align == 1 ? Qt::AlignHCenter : it.Align == 2 ? Qt::AlignRight : Qt::AlignLeft;
            painter.drawText(rect(it), int(h | Qt::AlignVCenter | Qt::TextSingleLine), it.Text);
            break;
        }
        case TReportPrimitiveKind::Line: {
            painter.setPen(QPen(Qt::black, qMax(0.5, it.PenWidth * sy)));
            const QRectF r = rect(it);
            // A line runs from the top-left to the bottom-right corner of its box, so a
            // zero-height box draws a horizontal line.
            painter.drawLine(r.topLeft(), r.bottomRight());
            break;
        }
        case TReportPrimitiveKind::Rectangle:
        case TReportPrimitiveKind::Ellipse:
            // Pens are at least half a unit wide, so a zero PenWidth still draws a visible
            // outline.
            painter.setPen(QPen(Qt::black, qMax(0.5, it.PenWidth * sy)));
            painter.setBrush(Qt::NoBrush);
            if (it.Kind == TReportPrimitiveKind::Rectangle) painter.drawRect(rect(it));
            else painter.drawEllipse(rect(it));
            break;
        }
    }
    painter.restore();
}

namespace {
QPageLayout LayoutOf(const TReportPage& p) {
    const bool landscape = p.Width > p.Height;
    // Page sizes are in hundredths of a millimetre. A page wider than high is passed as its
    // portrait size plus Landscape, and FuzzyMatch lets Qt snap it to a standard paper size.
    const QSizeF portrait = landscape ? QSizeF(p.Height / 100.0, p.Width / 100.0) : QSizeF(p.Width / 100.0, p.Height / 100.0);
    return QPageLayout(QPageSize(portrait, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch),
                       landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}
}  // namespace

void TReportDocument::Print(QPagedPaintDevice& device) const { Print(device, 1, PageCount()); }

void TReportDocument::Print(QPagedPaintDevice& device, int from, int to) const {
    // Page numbers are 1-based and inclusive. Out-of-range bounds are clamped, and when from
    // exceeds to nothing is printed.
    from = std::max(from, 1);
    to = std::min(to, PageCount());
    TReportPrinter printer(device);
    for (int i = from; i <= to; ++i) printer.PrintPage(Pages[std::size_t(i - 1)]);
    printer.End();
}

TReportPrinter::TReportPrinter(QPagedPaintDevice& device) : device_(device) {}

TReportPrinter::~TReportPrinter() {
    try {
        End();
    } catch (...) {
    }
}

void TReportPrinter::PrintPage(const TReportPage& page) {
    // The layout is set before begin for the first page and before newPage for later ones, so each
    // page gets its own size and orientation.
    device_.setPageLayout(LayoutOf(page));
    if (!painter_) {
        auto painter = std::make_unique<QPainter>();
        if (!painter->begin(&device_)) throw EReportError(QStringLiteral("The report cannot be printed on this device."));
        painter_ = std::move(painter);
    } else {
        device_.newPage();
    }
    // The page is scaled to the device's full area, in device pixels, with no margins.
    RenderReportPage(*painter_, page, QRectF(0, 0, device_.width(), device_.height()));
    ++pages_;
}

void TReportPrinter::End() {
    if (!painter_) return;
    // Moving the painter out first makes a second End do nothing, which is what lets the
    // destructor call it safely after an explicit End.
    std::unique_ptr<QPainter> painter = std::move(painter_);
    painter->end();
}

// --- Spool: each page as its byte length (u32) and the page in the archive's encoding.

TReportPageSpool::TReportPageSpool() : file_(std::make_unique<QTemporaryFile>()) {
    // The spool holds each page as a u32 byte length followed by the page in the archive's
    // encoding.
    if (!file_->open())
        throw EReportError(QStringLiteral("Cannot create a temporary file for the report's pages. %1").arg(file_->errorString()));
}

TReportPageSpool::~TReportPageSpool() = default;

void TReportPageSpool::Append(const TReportPage& page) {
    Writer w;
    // Written as a placeholder and patched once the page is encoded, when its size is known.
    w.U32(0);
    EncodePage(w, page);
    const std::uint32_t size = std::uint32_t(w.out.size() - 4);
    for (int i = 0; i < 4; ++i) w.out[i] = char((size >> (8 * i)) & 0xFF);
    if (file_->write(w.out) != w.out.size())
        throw EReportError(QStringLiteral("Cannot write the report's pages to a temporary file. %1").arg(file_->errorString()));
    ++count_;
}

void TReportPageSpool::Replay(const std::function<void(TReportPage& page)>& each) {
    // Flushing makes buffered records readable. Replay reads from the start exactly count_
    // records, each decoded on its own so that damage is reported per page.
    if (!file_->flush() || !file_->seek(0))
        throw EReportError(QStringLiteral("Cannot read the report's pages back. %1").arg(file_->errorString()));
    QByteArray bytes;
    for (int i = 0; i < count_; ++i) {
        char head[4];
        if (file_->read(head, 4) != 4) throw EReportError(QStringLiteral("Cannot read the report's pages back."));
        Reader h(head, 4);
        const std::uint32_t size = h.U32();
        // The buffer is reused from page to page, growing only to the largest record.
        bytes.resize(qsizetype(size));
        if (file_->read(bytes.data(), size) != qint64(size)) throw EReportError(QStringLiteral("Cannot read the report's pages back."));
        TReportPage page;
        try {
            Reader r(bytes.constData(), std::size_t(size));
            DecodePage(r, page);
        } catch (const Damaged&) {
            throw EReportError(QStringLiteral("Cannot read the report's pages back."));
        }
        each(page);
    }
}
