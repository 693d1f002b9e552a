// Opens "select * from t" fully into a TMySQLDataset and prints the time taken, the
// rows read and the process's peak memory:  bench_dataset HOST PORT USER DATABASE [PASSWORD]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"

#include "bench/dataset/BenchServer.h"

int main(int argc, char** argv) {
    if (!kvbench::CheckArgs(argc, argv)) return 2;
    QCoreApplication app(argc, argv);
    TMySQLServer server;
    kvbench::Configure(server, argc, argv);
    try {
        server.Open();
        TMySQLDataset ds;
        ds.SetServer(&server);
        ds.SetShareConnection(false);
        ds.SQL().SetText("select * from t");
        const auto start = std::chrono::steady_clock::now();
        ds.Open();
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        std::printf("rows=%lld seconds=%.3f peak_kb=%ld store_kb=%zu\n", static_cast<long long>(ds.RecordCount()),
                    secs, ru.ru_maxrss, ds.Rows().MemoryUsed() / 1024);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_dataset: %s\n", e.what());
        return 1;
    }
    return 0;
}
