#pragma once
// The screen view of rendered report pages: one page at a time, scrolled, at a zoom of
// whole page, page width or a percentage (100 % is the paper's real size on screen).
#include <QScrollArea>

#include "report/ReportDocument.h"

class TReportPageView : public QScrollArea {
    Q_OBJECT
public:
    enum class TZoomSetting { WholePage, PageWidth, Percentage };

    explicit TReportPageView(QWidget* parent = nullptr);

    void SetDocument(TReportDocument document);
    const TReportDocument& Document() const { return doc_; }
    void Clear() { SetDocument(TReportDocument()); }

    int PageCount() const { return doc_.PageCount(); }
    int CurrentPage() const { return page_; }  // from 1; 0 without pages
    void GotoPage(int page);                   // clamped to the pages there are
    void FirstPage() { GotoPage(1); }
    void PriorPage() { GotoPage(page_ - 1); }
    void NextPage() { GotoPage(page_ + 1); }
    void LastPage() { GotoPage(PageCount()); }

    TZoomSetting ZoomSetting() const { return setting_; }
    void SetZoomSetting(TZoomSetting setting);
    // Percentage zoom (clamped to 1..999).
    void SetZoomPercentage(int percent);
    // The zoom in effect, in percent (whole page and page width work it out).
    int ZoomPercentage() const;

    // The page as shown now, for tests and screenshots.
    QImage PageImage() const;

signals:
    void PageChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Canvas;
    void Relayout();
    double Scale() const;  // screen pixels per 1/100 mm

    TReportDocument doc_;
    Canvas* canvas_;
    int page_ = 0;
    TZoomSetting setting_ = TZoomSetting::WholePage;
    int percent_ = 100;
};
