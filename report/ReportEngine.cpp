#include "report/ReportEngine.h"

#include <cmath>
#include <map>

#include "platform/DateTime.h"
#include "platform/Format.h"

namespace {

struct Aggregate {
    double Sum = 0, Min = 0, Max = 0;
    qint64 Count = 0;   // non-NULL values
    qint64 Rows = 0;
    void Add(const QVariant& v) {
        ++Rows;
        if (!v.isValid()) return;
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok) {
            ++Count;
            return;
        }
        if (Count == 0) Min = Max = d;
        Min = std::min(Min, d);
        Max = std::max(Max, d);
        Sum += d;
        ++Count;
    }
};

class Layout {
public:
    Layout(const TReportTemplate& t, TReportRowSource* rows, const TReportRunOptions& o)
        : t_(t), rows_(rows), o_(o) {
        if (rows_) {
            const QStringList names = rows_->FieldNames();
            for (int i = 0; i < names.size(); ++i) fields_.emplace(names[i].toLower(), i);
        }
    }

    TReportDocument Run() {
        const TReportBand* title = Visible(TReportBandType::Title);
        const TReportBand* detail = Visible(TReportBandType::Detail);
        const TReportBand* summary = Visible(TReportBandType::Summary);
        const int usable = Bottom() - t_.Page.MarginTop;
        // A band taller than the space left on an empty page would start pages forever.
        if (detail && detail->Height > usable) throw EReportError(QStringLiteral("The detail band does not fit on a page."));

        StartPage();
        if (title) Place(*title);
        if (rows_) {
            while (rows_->Next()) {
                haveRow_ = true;
                if (detail && y_ + detail->Height > Bottom() && !NewPage()) break;
                for (auto& [key, agg] : aggregates_) agg.Add(rows_->Value(key));
                if (detail) Place(*detail);
            }
        }
        haveRow_ = false;
        if (summary && !stopped_) {
            if (y_ + summary->Height > Bottom() && y_ > top_) NewPage();
            if (!stopped_) Place(*summary);
        }
        FinishPage();
        // The page count is known only now.
        const QString count = QString::number(doc_.PageCount());
        for (auto [page, item] : pageCountItems_) {
            auto& it = doc_.Pages[std::size_t(page)].Items[std::size_t(item)];
            it.Text = it.Text.arg(count);
        }
        return std::move(doc_);
    }

private:
    const TReportBand* Visible(TReportBandType type) const {
        const TReportBand* b = t_.Band(type);
        return b && b->Visible ? b : nullptr;
    }
    int Bottom() const {
        const TReportBand* footer = Visible(TReportBandType::Footer);
        return t_.Page.Height() - t_.Page.MarginBottom - (footer ? footer->Height : 0);
    }

    void StartPage() {
        TReportPage page;
        page.Width = t_.Page.Width();
        page.Height = t_.Page.Height();
        doc_.Pages.push_back(std::move(page));
        y_ = t_.Page.MarginTop;
        if (const TReportBand* header = Visible(TReportBandType::Header)) Place(*header);
        top_ = y_;
    }

    void FinishPage() {
        if (const TReportBand* footer = Visible(TReportBandType::Footer)) {
            y_ = Bottom();
            Place(*footer);
        }
        if (o_.OnPage && !o_.OnPage(doc_.PageCount())) throw EAbort(std::string("Operation aborted"));
    }

    // False when the page limit stops the report.
    bool NewPage() {
        if (t_.Page.PageLimit > 0 && doc_.PageCount() >= t_.Page.PageLimit) {
            stopped_ = true;
            return false;
        }
        FinishPage();
        StartPage();
        return true;
    }

    int Field(const QString& name) const {
        auto it = fields_.find(name.toLower());
        return it == fields_.end() ? -1 : it->second;
    }

    // A count without a field counts rows (kept on the first field).
    int AggregateKey(const TReportItem& it) const {
        if (it.DataField.isEmpty()) return fields_.empty() ? -1 : 0;
        return Field(it.DataField);
    }

    QString FormatValue(const QVariant& v, const QString& fallback, const QString& mask) const {
        if (!v.isValid()) return QString();
        if (mask.isEmpty()) return fallback;
        const std::string m = mask.toStdString();
        switch (v.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Double:
            return QString::fromStdString(FormatFloat(m, v.toDouble()));
        case QMetaType::QDate:
            return QString::fromStdString(FormatDateTime(m, QDateTimeToDateTime(QDateTime(v.toDate(), QTime(0, 0)))));
        case QMetaType::QDateTime:
            return QString::fromStdString(FormatDateTime(m, QDateTimeToDateTime(v.toDateTime())));
        default:
            return fallback;
        }
    }

    QString CalcText(const TReportItem& it) {
        auto found = aggregates_.find(AggregateKey(it));
        if (found == aggregates_.end()) return QString();
        const Aggregate& a = found->second;
        QVariant v;
        switch (it.Calc) {
        case TReportCalc::Count: v = qlonglong(it.DataField.isEmpty() ? a.Rows : a.Count); break;
        case TReportCalc::Sum: v = a.Sum; break;
        case TReportCalc::Min: if (a.Count) v = a.Min; break;
        case TReportCalc::Max: if (a.Count) v = a.Max; break;
        case TReportCalc::Avg: if (a.Count) v = a.Sum / double(a.Count); break;
        }
        if (!v.isValid()) return QString();
        if (!it.DisplayFormat.isEmpty()) return FormatValue(v, QString(), it.DisplayFormat);
        if (v.typeId() == QMetaType::LongLong) return QString::number(v.toLongLong());
        return QString::fromStdString(FloatToStr(v.toDouble()));
    }

    void Place(const TReportBand& band) {
        TReportPage& page = doc_.Pages.back();
        for (const auto& it : band.Items) {
            TReportPrimitive p;
            p.Left = t_.Page.MarginLeft + it.Left;
            p.Top = y_ + it.Top;
            p.Width = it.Width;
            p.Height = it.Height;
            p.FontName = it.FontName;
            p.FontSize = std::int32_t(std::lround(it.FontSize * 100));
            p.Flags = std::uint8_t((it.Bold ? 1 : 0) | (it.Italic ? 2 : 0));
            p.Align = std::uint8_t(it.Align);
            p.PenWidth = it.PenWidth;
            switch (it.Kind) {
            case TReportItemKind::Label:
                p.Text = it.Caption;
                break;
            case TReportItemKind::DBText: {
                const int f = Field(it.DataField);
                if (f >= 0 && haveRow_) p.Text = FormatValue(rows_->Value(f), rows_->Text(f), it.DisplayFormat);
                break;
            }
            case TReportItemKind::DBCalc:
                p.Text = CalcText(it);
                break;
            case TReportItemKind::SystemVar:
                p.Text = SystemText(it, page);
                break;
            case TReportItemKind::Line:
                p.Kind = TReportPrimitiveKind::Line;
                break;
            case TReportItemKind::Shape:
                p.Kind = it.Shape == TReportShape::Ellipse ? TReportPrimitiveKind::Ellipse : TReportPrimitiveKind::Rectangle;
                break;
            }
            if (it.Kind == TReportItemKind::SystemVar &&
                (it.SystemVar == TReportSystemVar::PageNoDesc || it.SystemVar == TReportSystemVar::PageCount))
                pageCountItems_.emplace_back(doc_.PageCount() - 1, int(page.Items.size()));
            page.Items.push_back(std::move(p));
        }
        y_ += band.Height;
    }

    QString SystemText(const TReportItem& it, const TReportPage&) const {
        const QString pageNo = QString::number(doc_.PageCount());
        const std::string mask = it.DisplayFormat.toStdString();
        const TDateTime now = QDateTimeToDateTime(o_.PrintTime);
        switch (it.SystemVar) {
        case TReportSystemVar::PageNo: return pageNo;
        case TReportSystemVar::PageNoDesc: return QStringLiteral("Page %1 of %2").arg(pageNo, QStringLiteral("%1"));
        case TReportSystemVar::PageCount: return QStringLiteral("%1");
        case TReportSystemVar::PrintDate:
            return mask.empty() ? o_.PrintTime.date().toString(QStringLiteral("yyyy-MM-dd")) : QString::fromStdString(FormatDateTime(mask, now));
        case TReportSystemVar::PrintTime:
            return mask.empty() ? o_.PrintTime.time().toString(QStringLiteral("HH:mm:ss")) : QString::fromStdString(FormatDateTime(mask, now));
        case TReportSystemVar::PrintDateTime:
            return mask.empty() ? o_.PrintTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString::fromStdString(FormatDateTime(mask, now));
        }
        return QString();
    }

public:
    // Every calculated field of every band, keyed by its field's position.
    void CollectAggregates() {
        for (const auto& b : t_.Bands)
            for (const auto& it : b.Items)
                if (it.Kind == TReportItemKind::DBCalc && AggregateKey(it) >= 0) aggregates_.try_emplace(AggregateKey(it));
    }

private:
    const TReportTemplate& t_;
    TReportRowSource* rows_;
    const TReportRunOptions& o_;
    std::map<QString, int> fields_;
    std::map<int, Aggregate> aggregates_;
    std::vector<std::pair<int, int>> pageCountItems_;
    TReportDocument doc_;
    int y_ = 0, top_ = 0;
    bool haveRow_ = false;
    bool stopped_ = false;
};

}  // namespace

TReportDocument RenderReport(const TReportTemplate& report, TReportRowSource* rows,
                             const TReportRunOptions& options) {
    if (report.Page.Width() <= report.Page.MarginLeft + report.Page.MarginRight ||
        report.Page.Height() <= report.Page.MarginTop + report.Page.MarginBottom)
        throw EReportError(QStringLiteral("The page margins leave no room for the report."));
    Layout layout(report, rows, options);
    layout.CollectAggregates();
    return layout.Run();
}
