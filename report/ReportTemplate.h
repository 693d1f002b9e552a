#pragma once
// A report template (".rtm"): the page, the data views and the bands with their items.
// Stored as our own XML; lengths are in 1/100 mm throughout.
#include <vector>

#include <QString>

#include "platform/Exception.h"

KV_DECLARE_EXCEPTION(EReportError, Exception)

enum class TReportItemKind { Label, DBText, SystemVar, Line, Shape, DBCalc };
enum class TReportSystemVar { PageNo, PageNoDesc, PageCount, PrintDate, PrintTime, PrintDateTime };
enum class TReportCalc { Sum, Count, Min, Max, Avg };
enum class TReportShape { Rectangle, Ellipse };
enum class TReportBandType { Title, Header, Detail, Footer, Summary };
enum class TReportAlign { Left, Center, Right };

struct TReportItem {
    TReportItemKind Kind = TReportItemKind::Label;
    QString Name;
    int Left = 0, Top = 0, Width = 3000, Height = 500;
    QString Caption;        // labels
    QString DataField;      // data fields and calculations
    QString DisplayFormat;  // numbers: a FormatFloat mask; dates: a FormatDateTime mask
    TReportSystemVar SystemVar = TReportSystemVar::PageNo;
    TReportCalc Calc = TReportCalc::Sum;
    TReportShape Shape = TReportShape::Rectangle;
    QString FontName = QStringLiteral("DejaVu Sans");
    double FontSize = 10;  // points
    bool Bold = false, Italic = false;
    TReportAlign Align = TReportAlign::Left;
    int PenWidth = 20;  // lines and shapes
};

struct TReportBand {
    TReportBandType Type = TReportBandType::Detail;
    int Height = 500;
    bool Visible = true;
    std::vector<TReportItem> Items;
};

// One condition the user may fill in before the report runs.
struct TReportCriterion {
    QString Field;
    QString Operator = QStringLiteral("=");  // =, <>, <, <=, >, >=, like, not like
    QString Value;
    bool Mandatory = false;
};

enum class TReportSQLType { sqSQL1, sqSQL2 };

struct TReportDataView {
    QString Name = QStringLiteral("Query");
    QString DatabaseName;
    QString SQL;
    TReportSQLType SQLType = TReportSQLType::sqSQL2;
    std::vector<TReportCriterion> AutoSearch;
};

struct TReportPageSetup {
    QString PaperName = QStringLiteral("A4");
    int PaperWidth = 21000, PaperHeight = 29700;  // portrait size
    bool Landscape = true;
    int MarginLeft = 635, MarginTop = 635, MarginRight = 635, MarginBottom = 635;
    int PageLimit = 0;  // 0: no limit
    int Width() const { return Landscape ? PaperHeight : PaperWidth; }
    int Height() const { return Landscape ? PaperWidth : PaperHeight; }
};

class TReportTemplate {
public:
    static constexpr int kVersion = 1;

    QString Title;
    TReportPageSetup Page;
    std::vector<TReportDataView> DataViews;
    std::vector<TReportBand> Bands;

    // The band of a type, nullptr when the template has none.
    TReportBand* Band(TReportBandType type);
    const TReportBand* Band(TReportBandType type) const;
    TReportBand& EnsureBand(TReportBandType type);
    bool HasAutoSearch() const;
    void Clear();

    // Raises EReportError "Invalid report file <file>" for anything that is not such a
    // template (and the read error for a missing file).
    void LoadFromFile(const QString& fileName);
    void LoadFromText(const QByteArray& xml, const QString& fileNameForMessage);
    // Written through a temporary file and a rename, so a failed save keeps the old file.
    void SaveToFile(const QString& fileName) const;
    QByteArray SaveToText() const;

    static TReportTemplate Default();  // an empty page with the bands of a list report
};

QString ReportBandTypeName(TReportBandType type);
QString ReportItemKindName(TReportItemKind kind);
