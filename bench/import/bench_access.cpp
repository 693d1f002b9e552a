// Reads every record of an Access table as the importer does (through the reader program
// beside this one), touching each value; prints the records, the seconds and the peak
// resident memory of this process.
//   bench_access FILE TABLE
#include <chrono>
#include <cstdio>

#include <sys/resource.h>

#include <QCoreApplication>

#include "import/ImportFromAccess.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_access FILE TABLE\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    long long records = 0, chars = 0;
    try {
        TAccessDatabase db(QString::fromLocal8Bit(argv[1]));
        const auto table = db.OpenTable(QString::fromLocal8Bit(argv[2]));
        while (table->Fetch()) {
            for (int c = 0; c < int(table->Columns().size()); ++c) chars += table->Value(c).toString().size();
            ++records;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("records %lld chars %lld seconds %.3f peak_kb %ld\n", records, chars, seconds, ru.ru_maxrss);
    return 0;
}
