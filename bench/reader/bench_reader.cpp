// The script reader alone: a file read and cut into statements, with no server, as the
// batch window, "/query" and the restore read it. Prints the statements, their bytes and
// the time of each run; for instruction counts run it under callgrind with RUNS 1.
//   bench_reader FILE [SOURCE_PAGE] [TARGET_PAGE] [READ_AHEAD 0|1] [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QString>

#include "client/SQLScriptReader.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_reader FILE [SOURCE_PAGE] [TARGET_PAGE] [READ_AHEAD] [RUNS]\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int source = argc > 2 ? std::atoi(argv[2]) : 0;
    const int target = argc > 3 ? std::atoi(argv[3]) : 0;
    const bool ahead = argc > 4 && std::atoi(argv[4]) != 0;
    const int runs = argc > 5 ? std::atoi(argv[5]) : 1;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        TSQLScriptReader reader(file, source, target);
        reader.SetReadAhead(ahead);
        std::string statement;
        long long count = 0, bytes = 0;
        while (reader.Next(statement)) {
            ++count;
            bytes += static_cast<long long>(statement.size());
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%lld statements, %lld bytes, %.1f ms\n", count, bytes, ms);
    }
    return 0;
}
