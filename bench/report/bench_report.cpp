// Renders a list report over bench.t and writes it as PDF or as a report archive; prints
// the pages and the seconds taken.
//   bench_report <port> <pdf|kept|raf|keptraf> <out-file>
// pdf: printed straight to the PDF writer, each page handed on once drawn (the page count
// of the footer makes the pages wait in the spool file); kept: every page rendered into
// memory first, then printed (as the viewer prints what it shows); raf: straight into an
// archive, as "Save As Report Archive..." writes it; keptraf: kept, then saved as an archive.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>
#include <QPdfWriter>

#include "client/MySQLLibrary.h"
#include "report/ReportEngine.h"
#include "report/ReportMySQLData.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_report <port> <pdf|kept|raf|keptraf> <out-file>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    LoadMySQLLibrary();
    TMySQLServer server;
    server.setObjectName(QStringLiteral("ThisDB"));
    server.SetLoginPrompt(false);
    server.SetHost("127.0.0.1");
    server.SetPort(std::uint16_t(std::atoi(argv[1])));
    server.SetUserName("root");
    server.SetDatabaseName("bench");
    AddToMySQLServerList(&server);

    TReportTemplate t;
    TReportDataView view;
    view.DatabaseName = QStringLiteral("ThisDB");
    view.SQL = QStringLiteral("select id, name, amount, at from t order by id");
    t.DataViews.push_back(view);
    t.EnsureBand(TReportBandType::Header).Height = 1000;
    auto& detail = t.EnsureBand(TReportBandType::Detail);
    detail.Height = 440;
    int left = 0;
    for (const char* f : {"id", "name", "amount", "at"}) {
        TReportItem it;
        it.Kind = TReportItemKind::DBText;
        it.DataField = QString::fromLatin1(f);
        it.Left = left;
        it.Width = 5000;
        left += 5200;
        detail.Items.push_back(it);
    }
    TReportItem page;
    page.Kind = TReportItemKind::SystemVar;
    page.SystemVar = TReportSystemVar::PageNoDesc;
    t.EnsureBand(TReportBandType::Footer).Items.push_back(page);
    TReportItem sum;
    sum.Kind = TReportItemKind::DBCalc;
    sum.DataField = QStringLiteral("amount");
    t.EnsureBand(TReportBandType::Summary).Items.push_back(sum);

    const auto start = std::chrono::steady_clock::now();
    TReportMySQLRows rows(view);
    const QByteArray kind(argv[2]);
    int pages = 0;
    if (kind == "pdf") {
        QPdfWriter writer(QString::fromLocal8Bit(argv[3]));
        writer.setResolution(300);
        pages = PrintReport(t, &rows, writer);
    } else if (kind == "raf") {
        pages = SaveReportArchive(t, &rows, QString::fromLocal8Bit(argv[3]));
    } else {
        const TReportDocument doc = RenderReport(t, &rows);
        pages = doc.PageCount();
        if (kind == "kept") {
            QPdfWriter writer(QString::fromLocal8Bit(argv[3]));
            writer.setResolution(300);
            doc.Print(writer);
        } else {
            doc.SaveToArchive(QString::fromLocal8Bit(argv[3]));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d %.3f\n", pages, seconds);
    return 0;
}
