/*
 * Shows one page of a rendered report document inside a scroll area, drawn on a private canvas
 * widget that is the scroll area's widget. The document, the current page number and the zoom
 * setting are the shared state; each setter changes them, calls Relayout to resize and repaint the
 * canvas, and emits PageChanged. The canvas paint handler reads that state back through the view
 * and draws the paper with RenderReportPage. Scale turns 1/100 mm into screen pixels, either from
 * the percentage or by fitting the page to the viewport, so fitted zooms relayout on every resize.
 */
#include "shell/ReportPageView.h"

#include <cmath>

#include <QImage>
#include <QPainter>
#include <QScrollBar>

namespace {
constexpr int kGap = 10;  // grey border around the page, pixels
}

class TReportPageView::Canvas : public QWidget {
public:
    explicit Canvas(TReportPageView* view) : QWidget(view), view_(view) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        // With no pages (page_ is 0) only the background is painted.
        if (view_->page_ < 1) return;
        const auto& page = view_->doc_.Pages[std::size_t(view_->page_ - 1)];
        const QRectF paper(kGap, kGap, page.Width * view_->Scale(), page.Height * view_->Scale());
        // A dark rectangle offset by 3 pixels under the white paper gives it a drop shadow.
        p.fillRect(paper.translated(3, 3), Qt::darkGray);
        p.fillRect(paper, Qt::white);
        RenderReportPage(p, page, paper);
    }

private:
    TReportPageView* view_;
};

TReportPageView::TReportPageView(QWidget* parent) : QScrollArea(parent), canvas_(new Canvas(this)) {
    setObjectName(QStringLiteral("ppViewer1"));
    setWidget(canvas_);
    setWidgetResizable(false);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setBackgroundRole(QPalette::Window);
    Relayout();
}

void TReportPageView::SetDocument(TReportDocument document) {
    doc_ = std::move(document);
    // A new document always opens at its first page, or at 0 when it has none.
    page_ = doc_.PageCount() > 0 ? 1 : 0;
    Relayout();
    emit PageChanged();
}

void TReportPageView::GotoPage(int page) {
    if (PageCount() == 0) return;
    page = std::clamp(page, 1, PageCount());
    // A request that clamps to the page already shown returns without a signal, e.g. NextPage on
    // the last page.
    if (page == page_) return;
    page_ = page;
    Relayout();
    verticalScrollBar()->setValue(0);
    emit PageChanged();
}

void TReportPageView::SetZoomSetting(TZoomSetting setting) {
    setting_ = setting;
    Relayout();
    emit PageChanged();
}

void TReportPageView::SetZoomPercentage(int percent) {
    percent_ = std::clamp(percent, 1, 999);
    setting_ = TZoomSetting::Percentage;
    Relayout();
    emit PageChanged();
}

double TReportPageView::Scale() const {
    // Real size: 1/100 mm at the screen's resolution.
    const double real = logicalDpiX() / 2540.0;
    if (setting_ == TZoomSetting::Percentage || page_ < 1) return real * percent_ / 100.0;
    const auto& page = doc_.Pages[std::size_t(page_ - 1)];
    // The border on both sides and a further margin come off the viewport; max(1, …) keeps the
    // scale positive when the viewport is tiny. At 96 dpi real is 96/2540, about 0.0378 pixels per
    // 1/100 mm, so a 21000-wide page at 100 % is about 794 pixels.
    const QSize area = maximumViewportSize() - QSize(2 * kGap + 24, 2 * kGap + 6);
    const double byWidth = std::max(1, area.width()) / double(page.Width);
    if (setting_ == TZoomSetting::PageWidth) return byWidth;
    // Whole page takes the smaller of the width fit and the height fit, so the page fits both
    // ways.
    return std::min(byWidth, std::max(1, area.height()) / double(page.Height));
}

int TReportPageView::ZoomPercentage() const {
    if (setting_ == TZoomSetting::Percentage) return percent_;
    // A fitted scale is divided by the real-size scale and rounded, e.g. 0.0189 at 96 dpi gives
    // 50.
    return int(std::lround(Scale() / (logicalDpiX() / 2540.0) * 100));
}

void TReportPageView::Relayout() {
    if (page_ < 1) {
        // Without a page the canvas fills the viewport so the background covers it all.
        canvas_->resize(maximumViewportSize());
    } else {
        const auto& page = doc_.Pages[std::size_t(page_ - 1)];
        canvas_->resize(int(page.Width * Scale()) + 2 * kGap + 4, int(page.Height * Scale()) + 2 * kGap + 4);
    }
    canvas_->update();
}

void TReportPageView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A percentage zoom does not depend on the viewport, so only fitted zooms need a new layout.
    if (setting_ != TZoomSetting::Percentage) Relayout();
}

QImage TReportPageView::PageImage() const {
    if (page_ < 1) return QImage();
    const auto& page = doc_.Pages[std::size_t(page_ - 1)];
    // The image holds the paper alone at the current scale, with no border; max(1, …) avoids a
    // zero-sized image.
    QImage img(std::max(1, int(page.Width * Scale())), std::max(1, int(page.Height * Scale())), QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    RenderReportPage(p, page, QRectF(0, 0, img.width(), img.height()));
    return img;
}
