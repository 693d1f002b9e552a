// One run of the dump engine, timed:
//   bench_dump HOST PORT DATABASE TABLE file OUT_FILE
//   bench_dump HOST PORT DATABASE TABLE backup OUT_FILE   (the backup window's options)
//   bench_dump HOST PORT DATABASE TABLE server TARGET_PORT TARGET_DATABASE
// prints "seconds=S peak_kb=K" (the process's peak resident memory).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>

#include "client/MySQLServer.h"
#include "model/MySQLDump.h"

int main(int argc, char** argv) {
    // The "server" form needs TARGET_PORT and TARGET_DATABASE as well, so it takes at least eight
    // arguments. The "file" and "backup" forms end at OUT_FILE in argv[6], so seven are enough.
    if (argc < 7 || (std::string(argv[5]) == "server" && argc < 8)) {
        std::fprintf(stderr,
                     "usage: %s HOST PORT DATABASE TABLE file|backup OUT_FILE\n"
                     "       %s HOST PORT DATABASE TABLE server TARGET_PORT TARGET_DATABASE\n",
                     argv[0], argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    using TO = TMySQLDumpTrgOption;
    TMySQLDump dump;
    // Both ends use host argv[1] and user root and differ only in port and database. In the
    // "server" form the copy therefore goes to a second server on the same host.
    auto configure = [&](TMySQLServer& s, const char* port, const char* db) {
        s.SetHost(argv[1]);
        s.SetPort(static_cast<std::uint16_t>(std::atoi(port)));
        s.SetUserName("root");
        s.SetDatabaseName(db);
    };
    configure(dump.Source(), argv[2], argv[3]);
    dump.Tables().Add(argv[4]);
    // The default target options drop and recreate the table, then write its rows as extended
    // inserts. Each mode below adds to this set, except backup.
    TMySQLDumpTrgOptions options = Bit(TO::toCreateTables) | Bit(TO::toDropTables) |
                                   Bit(TO::toCreateRecords) | Bit(TO::toExtendedInsert);
    const std::string mode = argv[5];
    if (mode == "file") {
        options |= Bit(TO::toDumpToFile);
        dump.SetFileName(QString::fromLocal8Bit(argv[6]));
    } else if (mode == "backup") {
        // Backup replaces the default set instead of adding to it. It names the source database
        // argv[3] as the target database.
        options = DumpTrgBackup;
        dump.SetTargetDatabase(argv[3]);
        dump.SetFileName(QString::fromLocal8Bit(argv[6]));
    } else {
        // The target server takes its port from argv[6] and its database from argv[7]. The same
        // database is also named as the dump's target.
        options |= Bit(TO::toDumpToServer);
        configure(dump.Target(), argv[6], argv[7]);
        dump.SetTargetDatabase(argv[7]);
    }
    dump.SetTrgOptions(options);
    dump.SetShowErrors(false);
    try {
        const auto start = std::chrono::steady_clock::now();
        dump.Execute(true);
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        // On Linux, ru_maxrss is in kilobytes and is the peak of the whole process, not of the
        // dump alone.
        std::printf("seconds=%.3f peak_kb=%ld\n", secs, ru.ru_maxrss);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_dump: %s\n", e.what());
        return 1;
    }
    return 0;
}
