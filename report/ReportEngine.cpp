/*
 * Lays a template's bands out on pages and delivers each finished page to a PageOut callback,
 * together with the positions of its items that still hold a "%1" page-count placeholder. Lay
 * checks the margins, builds a Layout, registers every calculated field and runs it. RenderReport
 * keeps the pages in memory and fills the placeholders once the count is known. SpoolPages writes
 * the pages to a spool file and fills them while replaying it. RenderReportPages streams pages
 * straight to the sink when no band shows the count, PrintReport feeds them to a TReportPrinter,
 * and SaveReportArchive always spools.
 */
#include "report/ReportEngine.h"

#include <cmath>
#include <map>

#include "platform/DateTime.h"
#include "platform/Format.h"

namespace {

// Running totals for one field. Rows counts every row and Count counts non-NULL values. For the
// values 3, NULL, 5 this gives Rows 3, Count 2, Sum 8, Min 3, Max 5, and Avg 4.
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
        // Until a value has been counted, the first number seeds Min and Max so the zero defaults
        // cannot win.
        if (Count == 0) Min = Max = d;
        Min = std::min(Min, d);
        Max = std::max(Max, d);
        Sum += d;
        ++Count;
    }
};

// Receives each finished page with the positions of its items that wait for the page count.
using PageOut = std::function<void(TReportPage& page, const std::vector<int>& countItems)>;

// Keeps the page being built, the vertical cursor y_ and the page number, and moves rows through
// the title, detail and summary bands.
class Layout {
public:
    Layout(const TReportTemplate& t, TReportRowSource* rows, const TReportRunOptions& o, PageOut out)
        : t_(t), rows_(rows), o_(o), out_(std::move(out)) {
        if (rows_) {
            const QStringList names = rows_->FieldNames();
            // Names are lowercased so Field lookups ignore case. With duplicate names, emplace
            // keeps the first position.
            for (int i = 0; i < names.size(); ++i) fields_.emplace(names[i].toLower(), i);
        }
    }

    // Lays out every page; returns the page count.
    int Run() {
        const TReportBand* title = Visible(TReportBandType::Title);
        const TReportBand* detail = Visible(TReportBandType::Detail);
        const TReportBand* summary = Visible(TReportBandType::Summary);
        // For example, a height of 29700 with top and bottom margins of 1000 and a footer of 500
        // gives Bottom 28200 and usable 27200.
        const int usable = Bottom() - t_.Page.MarginTop;
        // A band taller than the space left on an empty page would start pages forever.
        if (detail && detail->Height > usable) throw EReportError(QStringLiteral("The detail band does not fit on a page."));

        StartPage();
        if (title) Place(*title);
        if (rows_) {
            while (rows_->Next()) {
                haveRow_ = true;
                // A row that does not fit opens a new page before it is counted. When the page
                // limit stops the run, that row and all later rows are neither counted nor placed.
                if (detail && y_ + detail->Height > Bottom() && !NewPage()) break;
                // Aggregates take the row before the detail band is placed, so a calculation in
                // the detail band shows a running value that includes this row.
                for (auto& [key, agg] : aggregates_) agg.Add(rows_->Value(key));
                if (detail) Place(*detail);
            }
        }
        // From here on, DBText items (in the summary and the last footer) get empty text.
        haveRow_ = false;
        if (summary && !stopped_) {
            // The summary moves only when the page holds more than its header; on an otherwise
            // empty page it stays even if it overflows. The stop from NewPage is caught by the
            // check that follows.
            if (y_ + summary->Height > Bottom() && y_ > top_) NewPage();
            if (!stopped_) Place(*summary);
        }
        // The last page is always finished, so a run with no rows still yields one page.
        FinishPage();
        return pages_;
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
        page_ = TReportPage();
        page_.Width = t_.Page.Width();
        page_.Height = t_.Page.Height();
        pageCountItems_.clear();
        ++pages_;
        y_ = t_.Page.MarginTop;
        if (const TReportBand* header = Visible(TReportBandType::Header)) Place(*header);
        top_ = y_;
    }

    void FinishPage() {
        if (const TReportBand* footer = Visible(TReportBandType::Footer)) {
            // The footer sits just above the bottom margin, wherever the body ended.
            y_ = Bottom();
            Place(*footer);
        }
        out_(page_, pageCountItems_);
        // The page has already reached out_, so an aborted run has delivered every page it
        // finished.
        if (o_.OnPage && !o_.OnPage(pages_)) throw EAbort(std::string("Operation aborted"));
    }

    // False when the page limit stops the report.
    bool NewPage() {
        // A PageLimit of zero or less means no limit. With a limit of 3 and 3 pages laid out, no
        // fourth page starts, and Run still finishes the current page.
        if (t_.Page.PageLimit > 0 && pages_ >= t_.Page.PageLimit) {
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
        // An empty DataField counts rows under key 0. Without any field the key is -1, and no
        // aggregate exists for it.
        if (it.DataField.isEmpty()) return fields_.empty() ? -1 : 0;
        return Field(it.DataField);
    }

    // NULL gives empty text and no mask gives the fallback. Masked numbers and dates go through
    // the platform formatters; any other type also gives the fallback.
    QString FormatValue(const QVariant& v, const QString& fallback, const QString& mask) const {
        if (!v.isValid()) return QString();
        if (mask.isEmpty()) return fallback;
        const std::string m = mask.toStdString();
        switch (v.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Double:
            return QString::fromStdString(FormatFloat(m, v.toDouble()));
        case QMetaType::QDate:
            // A date is formatted as midnight of that day.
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
        // Min, Max and Avg stay invalid when no value was counted, which gives empty text. Sum
        // then gives 0.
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
        TReportPage& page = page_;
        for (const auto& it : band.Items) {
            TReportPrimitive p;
            // Item positions are relative to the left margin and the band's top. Font sizes go
            // from points to 1/100 point, so 10.5 becomes 1050.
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
            // The index is taken before push_back, so it is the new item's position in the page.
            if (it.Kind == TReportItemKind::SystemVar &&
                (it.SystemVar == TReportSystemVar::PageNoDesc || it.SystemVar == TReportSystemVar::PageCount))
                pageCountItems_.push_back(int(page.Items.size()));
            page.Items.push_back(std::move(p));
        }
        // The cursor moves by the band height, whatever extent the items have.
        y_ += band.Height;
    }

    QString SystemText(const TReportItem& it, const TReportPage&) const {
        const QString pageNo = QString::number(pages_);
        const std::string mask = it.DisplayFormat.toStdString();
        const TDateTime now = QDateTimeToDateTime(o_.PrintTime);
        switch (it.SystemVar) {
        case TReportSystemVar::PageNo: return pageNo;
        // The multi-argument arg fills both slots in one pass, so page 2 gives "Page 2 of %1",
        // later filled to, for example, "Page 2 of 7".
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
        // try_emplace gives calculations on the same field one shared Aggregate. Only keys
        // registered here are updated in Run, so this must run first.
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
    PageOut out_;
    TReportPage page_;                // the page being laid out
    std::vector<int> pageCountItems_;  // its items that show the page count
    int pages_ = 0;
    int y_ = 0, top_ = 0;
    bool haveRow_ = false;
    bool stopped_ = false;
};


// Rejects a page whose margins leave no width or no height.
void CheckPage(const TReportTemplate& report) {
    if (report.Page.Width() <= report.Page.MarginLeft + report.Page.MarginRight ||
        report.Page.Height() <= report.Page.MarginTop + report.Page.MarginBottom)
        throw EReportError(QStringLiteral("The page margins leave no room for the report."));
}

int Lay(const TReportTemplate& report, TReportRowSource* rows, const TReportRunOptions& options, PageOut out) {
    CheckPage(report);
    Layout layout(report, rows, options, std::move(out));
    layout.CollectAggregates();
    return layout.Run();
}

// True when a band the run places shows the page count, which is known only at the end.
bool ShowsPageCount(const TReportTemplate& report) {
    // Invisible bands are skipped because they are never placed.
    for (const auto& band : report.Bands) {
        if (!band.Visible) continue;
        for (const auto& it : band.Items)
            if (it.Kind == TReportItemKind::SystemVar &&
                (it.SystemVar == TReportSystemVar::PageNoDesc || it.SystemVar == TReportSystemVar::PageCount))
                return true;
    }
    return false;
}

void FillPageCount(TReportPage& page, const std::vector<int>& items, const QString& count) {
    for (int i : items) {
        auto& it = page.Items[std::size_t(i)];
        // arg replaces the lowest placeholder, which is the "%1" left by SystemText.
        it.Text = it.Text.arg(count);
    }
}

}  // namespace

TReportDocument RenderReport(const TReportTemplate& report, TReportRowSource* rows,
                             const TReportRunOptions& options) {
    TReportDocument doc;
    std::vector<std::pair<std::size_t, std::vector<int>>> waiting;
    const int pages = Lay(report, rows, options, [&](TReportPage& page, const std::vector<int>& countItems) {
        // The index is recorded before push_back, so it is this page's position in doc.Pages.
        if (!countItems.empty()) waiting.emplace_back(doc.Pages.size(), countItems);
        doc.Pages.push_back(std::move(page));
    });
    const QString count = QString::number(pages);
    // The count is known only after Lay returns, so placeholders are filled afterwards.
    for (const auto& [page, items] : waiting) FillPageCount(doc.Pages[page], items, count);
    return doc;
}

namespace {

// Lays the pages into a spool file; once the last row has given their count, hands the
// count and the pages (the count filled in where a page shows it) to use.
int SpoolPages(const TReportTemplate& report, TReportRowSource* rows, const TReportRunOptions& options,
               const std::function<void(int count, const TReportPageSource& pages)>& use) {
    TReportPageSpool spool;
    std::vector<std::pair<int, std::vector<int>>> waiting;
    const int pages = Lay(report, rows, options, [&](TReportPage& page, const std::vector<int>& countItems) {
        // Entries are added in page order, so the replay can walk them with a single cursor.
        if (!countItems.empty()) waiting.emplace_back(spool.Count(), countItems);
        spool.Append(page);
    });
    const QString count = QString::number(pages);
    // The page source works only while the spool lives; the spool's temporary file goes away when
    // SpoolPages returns.
    use(pages, [&](const std::function<void(const TReportPage&)>& each) {
        std::size_t next = 0;
        int index = 0;
        spool.Replay([&](TReportPage& page) {
            // Because waiting is in page order, checking only its next entry against index is
            // enough.
            if (next < waiting.size() && waiting[next].first == index) FillPageCount(page, waiting[next++].second, count);
            each(page);
            ++index;
        });
    });
    return pages;
}

}  // namespace

int RenderReportPages(const TReportTemplate& report, TReportRowSource* rows, const TReportPageSink& sink,
                      const TReportRunOptions& options) {
    if (!ShowsPageCount(report))
        return Lay(report, rows, options, [&](TReportPage& page, const std::vector<int>&) { sink(page); });
    // The count is known after the last row: the pages wait on disk, not in memory.
    return SpoolPages(report, rows, options, [&](int, const TReportPageSource& pages) { pages(sink); });
}

int SaveReportArchive(const TReportTemplate& report, TReportRowSource* rows, const QString& fileName,
                      const TReportRunOptions& options) {
    // The archive's header holds the page count: the pages wait in the spool until the end.
    return SpoolPages(report, rows, options, [&](int count, const TReportPageSource& pages) {
        SaveReportArchivePages(fileName, count, pages);
    });
}

int PrintReport(const TReportTemplate& report, TReportRowSource* rows, QPagedPaintDevice& device,
                const TReportRunOptions& options) {
    // The printer begins the device with the first page. If the run throws, its destructor ends
    // the device.
    TReportPrinter printer(device);
    const int pages = RenderReportPages(report, rows, [&](const TReportPage& page) { printer.PrintPage(page); }, options);
    printer.End();
    return pages;
}
