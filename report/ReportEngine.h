#pragma once
// The report engine: lays a template's bands out on pages, one detail band per row,
// with the rows streamed from a row source (never held), calculations kept as running
// values, and "page X of Y" fixed once the page count is known.
//
// RenderReport keeps every page (the viewer shows them and pages back and forth);
// RenderReportPages and PrintReport hand each page on once it is drawn and keep none,
// so a report of any length goes to a printer, a PDF file or an archive in constant memory. When
// the template prints the page count, the drawn pages wait in a temporary spool file
// until the last row has been laid out, and go on with the count filled in.
#include <functional>
#include <memory>

#include <QDateTime>
#include <QStringList>
#include <QVariant>

#include "report/ReportDocument.h"
#include "report/ReportTemplate.h"

// Rows of a data view, read once from first to last.
class TReportRowSource {
public:
    virtual ~TReportRowSource() = default;
    virtual QStringList FieldNames() const = 0;
    // Moves to the next row; false after the last.
    virtual bool Next() = 0;
    // The current row's value: invalid for NULL; qlonglong, double, QDate, QTime,
    // QDateTime or QString.
    virtual QVariant Value(int field) const = 0;
    // The value as the server wrote it (decoded), "" for NULL.
    virtual QString Text(int field) const = 0;
};

struct TReportRunOptions {
    QDateTime PrintTime = QDateTime::currentDateTime();
    // Called after each finished page; returning false stops the run (EAbort).
    std::function<bool(int pagesDone)> OnPage;
};

// Renders the template over the rows (nullptr: no data view, only the fixed bands).
TReportDocument RenderReport(const TReportTemplate& report, TReportRowSource* rows,
                             const TReportRunOptions& options = {});

// Where a run's pages go, one at a time, each complete ("page X of Y" filled in).
using TReportPageSink = std::function<void(const TReportPage& page)>;
// Renders the template and hands every page to sink as soon as it can; returns the
// page count. The pages are the ones RenderReport gives.
int RenderReportPages(const TReportTemplate& report, TReportRowSource* rows, const TReportPageSink& sink,
                      const TReportRunOptions& options = {});
// Renders the template into a report archive without keeping its pages (they wait in a
// spool file until their count is known); returns the page count.
int SaveReportArchive(const TReportTemplate& report, TReportRowSource* rows, const QString& fileName,
                      const TReportRunOptions& options = {});
// Renders the template straight onto a printer or PDF writer; returns the page count.
int PrintReport(const TReportTemplate& report, TReportRowSource* rows, QPagedPaintDevice& device,
                const TReportRunOptions& options = {});
