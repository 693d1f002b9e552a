// Opens one table in the table data window offscreen and reports, on one line:
//   first_s   seconds until the grid shows rows
//   last_s    seconds until the fetch has ended (the window idle again)
//   stall_ms  the longest the event loop went without running a 5 ms timer
//   peak_kb   the process's peak resident memory
// Modes: "local" (every row read by the open), "dynamic" (first row, the rest by the
// worker's FetchAll), "sort" (one page of 1000 rows opened, then a title click on the
// column named by SORTCOLUMN is timed: first_s and last_s are the click's), "reload"
// (dynamic, then COUNT reloads with F5, each printing "reload=i rss_kb=... peak_kb=...":
// the resident memory after the reload and the process's peak so far).
//   bench_tablewindow HOST PORT USER DATABASE TABLE MODE [SORTCOLUMN|COUNT]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "model/ProgramSettings.h"
#include "widgets/DBGrid.h"
#include "windows/DataSheet.h"
#include "windows/TableView.h"

namespace {

long PeakKb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s HOST PORT USER DATABASE TABLE local|dynamic|sort|reload [SORTCOLUMN|COUNT]\n",
                     argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string mode = argv[6];
    NoOfRows = "1000";
    LimitRecord = mode == "sort";
    InterfaceOptions = mode == "dynamic" || mode == "reload" ? Bit(TInterfaceOption::ioIncrementalResult) : 0;

    TAdmServers servers;
    TAdmServer* conn = servers.Add();
    conn->Name = "bench";
    TMySQLServer* s = conn->Server();
    s->SetLoginPrompt(false);
    s->SetHost(argv[1]);
    s->SetPort(static_cast<std::uint16_t>(std::atoi(argv[2])));
    s->SetUserName(argv[3]);
    conn->SetConnected(true);
    TAdmDatabase* db = conn->FindDatabase(argv[4]);
    if (!db) {
        std::fprintf(stderr, "no database %s\n", argv[4]);
        return 1;
    }
    db->Server()->SetDatabaseName(db->Name);
    db->SetConnected(true);
    TAdmTable* table = db->Tables().Add(db);
    table->Name = argv[5];

    // The longest gap between two runs of a 5 ms timer.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, stall = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        stall = std::max(stall, now - lastTick);
        lastTick = now;
    });

    auto* w = new TfrmTblView;
    w->Table = table;
    double first = -1;
    QElapsedTimer run;
    auto waitIdle = [&] {
        while (w->Fetching) {
            // Blocks until an event comes (the 5 ms ticker at the latest), as the program's own
            // loop does; a spinning loop would take CPU from the worker.
            app.processEvents(QEventLoop::WaitForMoreEvents);
            if (first < 0 && !w->fraTable->grdData->isHidden() && w->tblView.ViewRowCount() > 0)
                first = run.nsecsElapsed() / 1e9;
        }
    };
    run.start();
    lastTick = clock.elapsed();
    ticker.start(5);
    w->OpenTable(true);
    w->show();
    w->StartFetch(true);
    waitIdle();
    if (mode == "sort") {
        TRxColumn* column = w->fraTable->grdData->ColumnByFieldName(QString::fromLocal8Bit(argc > 7 ? argv[7] : "name"));
        first = -1;
        stall = 0;
        lastTick = clock.elapsed();
        run.restart();
        w->fraTable->grdData->OnTitleClick(column);
        waitIdle();
    }
    const double last = run.nsecsElapsed() / 1e9;
    if (first < 0) first = last;
    ticker.stop();
    std::printf("rows=%lld first_s=%.3f last_s=%.3f stall_ms=%lld peak_kb=%ld\n",
                static_cast<long long>(w->tblView.RecordCount()), first, last, static_cast<long long>(stall), PeakKb());
    if (mode.rfind("reload", 0) == 0) {
        std::printf("reload=0 rss_kb=%ld peak_kb=%ld\n", ResidentKb(), PeakKb());
        const int count = argc > 7 ? std::atoi(argv[7]) : 10;
        QApplication::setActiveWindow(w);
        QTest::qWaitForWindowActive(w);
        for (int i = 1; i <= count; ++i) {
            QTest::keyClick(w, Qt::Key_F5);
            if (!w->Fetching) {
                std::fprintf(stderr, "F5 started no reload\n");
                return 1;
            }
            waitIdle();
            std::printf("reload=%d rows=%lld rss_kb=%ld peak_kb=%ld\n", i,
                        static_cast<long long>(w->tblView.RecordCount()), ResidentKb(), PeakKb());
            std::fflush(stdout);
        }
    }
    w->close();
    app.processEvents();
    return 0;
}
