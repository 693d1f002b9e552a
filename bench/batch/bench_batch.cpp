// One run of the batch-file window on a script, offscreen:
//   bench_batch HOST PORT DATABASE FILE
// prints the window's final status and "peak_kb=K" (the process's peak resident memory).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "client/MySQLServer.h"
#include "model/AdmServer.h"
#include "windows/ExecBatchWindow.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s HOST PORT DATABASE FILE\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TAdmServer conn;
    conn.Name = "bench";
    TMySQLServer& s = *conn.Server();
    s.SetLoginPrompt(false);
    s.SetHost(argv[1]);
    s.SetPort(static_cast<std::uint16_t>(std::atoi(argv[2])));
    s.SetUserName("root");

    auto* w = new TfrmExecBatch;
    w->ServerItem = &conn;
    w->BatchFileName = QString::fromLocal8Bit(argv[4]);
    if (!w->PrepareBatch()) return 3;
    w->Server()->SetDatabaseName(argv[3]);
    w->show();
    w->StartBatch();
    std::string status;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (w->Running()) return;
        status = w->Label1->text().toStdString();
        app.quit();
    });
    poll.start(20);
    app.exec();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s\npeak_kb=%ld\n", status.c_str(), usage.ru_maxrss);
    return status.rfind("Finished", 0) == 0 ? 0 : 1;
}
