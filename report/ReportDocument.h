#pragma once
// Rendered report pages: lists of drawing primitives in 1/100 mm, drawn the same way on
// screen, printer, PDF and image, and stored as report archives (".raf").
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QRectF>
#include <QString>

class QPainter;
class QPagedPaintDevice;
class QTemporaryFile;

enum class TReportPrimitiveKind : std::uint8_t { Text = 1, Line = 2, Rectangle = 3, Ellipse = 4 };

struct TReportPrimitive {
    TReportPrimitiveKind Kind = TReportPrimitiveKind::Text;
    std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    QString Text;
    QString FontName;
    std::int32_t FontSize = 1000;  // 1/100 point
    std::uint8_t Flags = 0;        // bit 0 bold, bit 1 italic
    std::uint8_t Align = 0;        // 0 left, 1 centre, 2 right
    std::int32_t PenWidth = 20;    // 1/100 mm
    bool operator==(const TReportPrimitive&) const = default;
};

struct TReportPage {
    std::int32_t Width = 0, Height = 0;  // 1/100 mm
    std::vector<TReportPrimitive> Items;
    bool operator==(const TReportPage&) const = default;
};

// Hands pages one at a time to the function it is given, in order.
using TReportPageSource = std::function<void(const std::function<void(const TReportPage& page)>& each)>;

class TReportDocument {
public:
    std::vector<TReportPage> Pages;
    int PageCount() const { return int(Pages.size()); }
    bool operator==(const TReportDocument&) const = default;

    // Raises EReportError "Invalid report archive <file>" for a damaged or foreign file.
    void LoadFromArchive(const QString& fileName);
    void LoadFromBytes(const QByteArray& data, const QString& fileNameForMessage);
    // Written through a temporary file and a rename.
    void SaveToArchive(const QString& fileName) const;
    QByteArray SaveToBytes() const;

    // Prints every page on a printer or PDF writer (page size taken from the pages).
    void Print(QPagedPaintDevice& device) const;
    // Pages from..to (1-based, inclusive; clipped to the pages there are).
    void Print(QPagedPaintDevice& device, int from, int to) const;
    // Pages whose texts hold text, from page `from` (0-based) on; -1 when none.
    int FindText(const QString& text, int from) const;
};

// Writes a report archive of count pages as pages hands them on, through a temporary file
// and a rename: the pages need not be kept. Raises EReportError when they are not count.
void SaveReportArchivePages(const QString& fileName, int count, const TReportPageSource& pages);

// Draws a page scaled into target (device coordinates of the painter).
void RenderReportPage(QPainter& painter, const TReportPage& page, const QRectF& target);

// Prints pages on a printer or PDF writer as they come, each in its own size; the
// device is begun with the first page and ended by End (or the destructor).
class TReportPrinter {
public:
    explicit TReportPrinter(QPagedPaintDevice& device);
    ~TReportPrinter();
    TReportPrinter(const TReportPrinter&) = delete;
    TReportPrinter& operator=(const TReportPrinter&) = delete;
    // Raises EReportError when the device cannot be printed on.
    void PrintPage(const TReportPage& page);
    void End();
    int PagesPrinted() const { return pages_; }

private:
    QPagedPaintDevice& device_;
    std::unique_ptr<QPainter> painter_;
    int pages_ = 0;
};

// Pages kept in a temporary file (deleted with the spool) and read back in order, so
// that a run can hold any number of pages while it does not yet know their count.
class TReportPageSpool {
public:
    TReportPageSpool();
    ~TReportPageSpool();
    TReportPageSpool(const TReportPageSpool&) = delete;
    TReportPageSpool& operator=(const TReportPageSpool&) = delete;
    void Append(const TReportPage& page);
    int Count() const { return count_; }
    // Hands the pages back one at a time, in the order they were appended.
    void Replay(const std::function<void(TReportPage& page)>& each);

private:
    std::unique_ptr<QTemporaryFile> file_;
    int count_ = 0;
};
