// Cost of deleting rows from an open dataset at two cache sizes, the way the import's
// delete mode works: Locate the key, then Delete. Each round fills a table, opens it
// fully, builds the locate index and deletes 200 rows spread over the cache; sizes
// alternate round by round. "server" sends each DELETE; "queued" keeps the statements
// in the cached-updates queue, which leaves the dataset's own cost.
//   bench_delete HOST PORT USER DATABASE [PASSWORD]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/Exception.h"

#include "bench/dataset/BenchServer.h"

namespace {

constexpr int kDeletes = 200;
constexpr int kRounds = 5;

// Microseconds per Locate + Delete, and per Delete alone, of one round.
struct Round {
    double pair_us = 0, delete_us = 0;
};

Round RunRound(TMySQLServer& server, int rows, bool queued) {
    server.ExecSQL("drop table if exists d");
    server.ExecSQL("create table d (id int primary key, name varchar(40))");
    server.ExecSQL("insert into d select seq, concat('name ', seq) from seq_1_to_" + std::to_string(rows));
    TMySQLDataset ds;
    ds.SetServer(&server);
    ds.SetTableName("d");
    ds.SQL().SetText("select * from d");
    ds.Open();
    ds.SetCachedUpdates(queued);
    ds.Locate("id", QVariant(1), 0);  // builds the index, as the import's first row does
    using Clock = std::chrono::steady_clock;
    Clock::duration pairs{}, deletes{};
    for (int i = 0; i < kDeletes; ++i) {
        const int key = 1 + static_cast<int>(static_cast<long long>(i) * rows / kDeletes);
        const auto t0 = Clock::now();
        if (!ds.Locate("id", QVariant(key), 0)) throw Exception("key " + std::to_string(key) + " not found");
        const auto t1 = Clock::now();
        ds.Delete();
        const auto t2 = Clock::now();
        pairs += t2 - t0;
        deletes += t2 - t1;
    }
    if (ds.RecordCount() != rows - kDeletes) throw Exception("wrong row count after the deletes");
    auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / kDeletes; };
    Round r{us(pairs), us(deletes)};
    if (queued) ds.SetCachedUpdates(false);
    ds.Close();
    return r;
}

void Report(const char* mode, int rows, std::vector<double> v, const char* what) {
    std::sort(v.begin(), v.end());
    std::printf("%-6s rows=%-7d %-15s median_us=%9.1f spread_us=%.1f..%.1f\n", mode, rows, what, v[v.size() / 2],
                v.front(), v.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (!kvbench::CheckArgs(argc, argv)) return 2;
    QCoreApplication app(argc, argv);
    TMySQLServer server;
    kvbench::Configure(server, argc, argv);
    try {
        server.Open();
        const int sizes[] = {1000, 200000};
        for (const bool queued : {false, true}) {
            std::vector<double> pair[2], del[2];
            for (int round = 0; round < kRounds; ++round)
                for (int s = 0; s < 2; ++s) {
                    const Round r = RunRound(server, sizes[s], queued);
                    pair[s].push_back(r.pair_us);
                    del[s].push_back(r.delete_us);
                }
            for (int s = 0; s < 2; ++s) {
                Report(queued ? "queued" : "server", sizes[s], del[s], "delete");
                Report(queued ? "queued" : "server", sizes[s], pair[s], "locate+delete");
            }
        }
        server.ExecSQL("drop table if exists d");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_delete: %s\n", e.what());
        return 1;
    }
    return 0;
}
