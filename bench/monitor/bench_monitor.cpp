// The server monitor's process-list refresh of two servers, offscreen:
//   bench_monitor HOST PORT_A PORT_B IDLE_CONNECTIONS RUNS
// Opens IDLE_CONNECTIONS connections to A first. Per refresh it measures the main thread's
// CPU time, the longest the event loop went without running a 2 ms heartbeat, and the wall
// time until the last server's rows are in the grid; alternated with the mariadb client
// listing both servers. Prints medians with the spread.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QProcess>
#include <QTimer>

#include "client/MySQLServer.h"
#include "client/MemoryDataset.h"
#include "client/MySQLLibrary.h"
#include "model/AdmServer.h"
#include "windows/ServerMonitorWindow.h"
#include "windows/ShellHooks.h"

namespace {

// Reads the calling thread's CPU clock in milliseconds; called only from main, so it measures the
// main thread, e.g. 2 s plus 500000000 ns gives 2500 ms.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes the vector by value, so sorting leaves the caller's copy alone; the median is element
// size/2, which is the upper middle one for an even count (index 2 of 4).
void Print(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-34s median %8.1f ms (%.1f..%.1f)\n", what, v[v.size() / 2], v.front(), v.back());
}

void Configure(TMySQLServer& s, const char* host, const char* port) {
    s.SetLoginPrompt(false);
    s.SetHost(host);
    s.SetPort(static_cast<std::uint16_t>(std::atoi(port)));
    s.SetUserName("root");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s HOST PORT_A PORT_B IDLE_CONNECTIONS RUNS\n", argv[0]);
        return 2;
    }
    // Set before the QApplication exists, so the offscreen platform is the one loaded.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int idle = std::atoi(argv[4]);
    // At least one run, so every vector handed to Print has an element to index.
    const int runs = std::max(1, std::atoi(argv[5]));

    TAdmServers servers;
    for (auto [name, port] : {std::pair{"A", argv[2]}, std::pair{"B", argv[3]}}) {
        TAdmServer* s = servers.Add();
        s->Name = name;
        Configure(*s->Server(), argv[1], port);
    }
    // The lambda holds servers by reference; the window is deleted before servers goes out of
    // scope.
    ShellHooks().Servers = [&servers] { return &servers; };

    TMySQLServer opener;
    Configure(opener, argv[1], argv[2]);
    std::vector<MYSQL*> held;
    // These connections stay open on A for every run and are released through the same opener at
    // the end.
    for (int i = 0; i < idle; ++i) held.push_back(opener.NewConnection());

    auto* w = new TfrmSrvControl;
    w->FormCreate();
    w->show();
    w->chkRefresh->setChecked(false);
    // Unchecks automatic refresh and runs its click handler as a click would, so runs refresh only
    // through RefreshProcessList.
    w->chkRefreshClick();
    for (int i = 0; i < w->lstServers->count(); ++i) w->lstServers->item(i)->setCheckState(Qt::Checked);

    QElapsedTimer clock;
    clock.start();
    qint64 lastBeat = 0, longest = 0;
    QTimer beat;
    // Each tick records the gap since the previous one, e.g. ticks at 10 and 48 ms give 38 ms.
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - lastBeat);
        lastBeat = clock.elapsed();
    });
    beat.start(2);
    // A nested loop polled every 1 ms until the window is no longer Busy; events keep running, so
    // the heartbeat keeps ticking.
    auto waitIdle = [&] {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] { if (!w->Busy()) loop.quit(); });
        poll.start(1);
        loop.exec();
    };
    // Lets the work started by FormCreate and the checked servers end before any run is timed.
    waitIdle();

    std::vector<double> cpu, stall, wall, peer;
    std::int64_t rows = 0;
    for (int r = 0; r < runs; ++r) {
        lastBeat = clock.elapsed();
        longest = 0;
        const double c0 = ThreadCpuMs();
        const qint64 w0 = clock.elapsed();
        w->RefreshProcessList();
        waitIdle();
        wall.push_back(double(clock.elapsed() - w0));
        cpu.push_back(ThreadCpuMs() - c0);
        // Taking the gap since the last beat too counts a stall still open when the wait ended.
        stall.push_back(double(std::max(longest, clock.elapsed() - lastBeat)));
        rows = w->mdsInfo->ViewRowCount();

        QElapsedTimer p;
        p.start();
        for (const char* port : {argv[2], argv[3]}) {
            QProcess c;
            c.start("mariadb", {"--no-defaults", "--protocol=tcp", "-h", argv[1], "-P", port, "-uroot", "-B", "-e",
                                "show full processlist"});
            // No timeout: a client that never exits hangs the run.
            c.waitForFinished(-1);
        }
        peer.push_back(double(p.elapsed()));
    }
    std::printf("rows listed: %lld\n", static_cast<long long>(rows));
    Print("monitor main-thread CPU/refresh", cpu);
    Print("monitor longest event-loop stall", stall);
    Print("monitor wall/refresh", wall);
    Print("peer mariadb x2 wall", peer);

    w->close();
    delete w;
    for (MYSQL*& h : held) opener.ReleaseConnection(h);
    return 0;
}
