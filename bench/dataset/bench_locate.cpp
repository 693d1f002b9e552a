// Locates every row of "select * from t" by its first column, in row order, as an import
// that looks up each incoming key does, and prints the time per call:
//   bench_locate HOST PORT USER DATABASE [PASSWORD]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
        ds.SQL().SetText("select * from t");
        ds.Open();
        TField* key = ds.Fields()[0];
        std::vector<QVariant> keys;
        for (ds.First(); !ds.Eof(); ds.Next()) keys.push_back(QByteArray::fromStdString(key->AsString()));
        const auto start = std::chrono::steady_clock::now();
        long long found = 0;
        for (const QVariant& k : keys) found += ds.Locate(key->FieldName(), k, 0) ? 1 : 0;
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("rows=%zu found=%lld seconds=%.3f us_per_locate=%.2f\n", keys.size(), found, secs,
                    keys.empty() ? 0.0 : secs * 1e6 / static_cast<double>(keys.size()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_locate: %s\n", e.what());
        return 1;
    }
    return 0;
}
