#pragma once
// Rendered report pages: lists of drawing primitives in 1/100 mm, drawn the same way on
// screen, printer, PDF and image, and stored as report archives (".raf").
#include <cstdint>
#include <vector>

#include <QRectF>
#include <QString>

class QPainter;
class QPagedPaintDevice;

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
    // Pages whose texts hold text, from page `from` (0-based) on; -1 when none.
    int FindText(const QString& text, int from) const;
};

// Draws a page scaled into target (device coordinates of the painter).
void RenderReportPage(QPainter& painter, const TReportPage& page, const QRectF& target);
