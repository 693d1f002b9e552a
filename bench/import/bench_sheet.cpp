// The spreadsheet import, timed:
//   bench_sheet load FILE                       loads an .xls into the spreadsheet model
//   bench_sheet xls|csv|dbf HOST PORT DATABASE TABLE FILE
//                                               imports ten columns c1..c10 of a sheet, of
//                                               a ";"-separated file of the same rows, or of
//                                               a dBase table's fields F1..F10
// Prints "seconds=S ..." (load: the cells and the model's bytes a cell; imports: the
// processor seconds of the whole process too).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QCoreApplication>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "import/ExcelReader.h"
#include "import/ImportFromSpreadsheet.h"
#include "import/ImportFromText.h"

namespace {

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Processor seconds of this process (user and system): the import waits on the server's
// commits, so the wall time varies with the disk while this does not.
double ProcessorSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "load" && argc > 2) {
            const long before = ResidentBytes();
            const auto start = std::chrono::steady_clock::now();
            TMSExcel book;
            book.LoadFromFile(QString::fromLocal8Bit(argv[2]));
            const double secs = Since(start);
            long cells = 0;
            for (int s = 0; s < book.Sheets.Count(); ++s) {
                const TSpreadSheetCells& c = book.Sheets.Sheet(s).Cells;
                for (int r = 0; r < c.Count(); ++r)
                    for (int k = 0; k < c.Row(r)->Cols.Count(); ++k) cells += c.Row(r)->Cols.CellAt(k) != nullptr;
            }
            std::printf("seconds=%.3f cells=%ld bytes_per_cell=%.0f\n", secs, cells,
                        cells ? static_cast<double>(ResidentBytes() - before) / static_cast<double>(cells) : 0.0);
            return 0;
        }
        if ((mode == "xls" || mode == "csv" || mode == "dbf") && argc > 6) {
            TMySQLServer server;
            server.SetLoginPrompt(false);
            server.SetHost(argv[2]);
            server.SetPort(static_cast<std::uint16_t>(std::atoi(argv[3])));
            server.SetUserName("root");
            server.SetDatabaseName(argv[4]);
            TMySQLDataset ds;
            ds.SetServer(&server);
            ds.SetShareConnection(false);  // a connection of its own, as the table window's
            ds.SetTableName(argv[5]);
            ds.SQL().SetText(std::string("select * from ") + argv[5] + " limit 1");
            std::unique_ptr<TZqImportBaseComponent> r;
            QStringList mappings;
            if (mode == "xls") {
                r = std::make_unique<TZqImportFromXLS>();
                for (int i = 1; i <= 10; ++i) mappings << QStringLiteral("c%1=%2").arg(i).arg(ColumnIndexToName(i));
            } else if (mode == "dbf") {
                r = std::make_unique<TZqImportFromDBF>();
                for (int i = 1; i <= 10; ++i) mappings << QStringLiteral("c%1=F%1").arg(i);
            } else {
                auto text = std::make_unique<TZqImportFromText>();
                text->SetFieldDelimiter(TZqIFieldDelimiter::fdSemicolon);
                text->SetRecordSeparator(TZqIRecordSeparator::rsLF);
                r = std::move(text);
                for (int i = 1; i <= 10; ++i) mappings << QStringLiteral("c%1=Field%1").arg(i);
            }
            r->SetDataSet(&ds);
            r->SourceFileName = QString::fromLocal8Bit(argv[6]);
            r->AnimatedStatus = false;
            r->Options = 0;
            r->Mappings = mappings;
            const auto start = std::chrono::steady_clock::now();
            ds.Open();
            r->Execute();
            std::printf("seconds=%.3f cpu=%.3f rows=%d errors=%d\n", Since(start), ProcessorSeconds(), r->Statistic.TotalImported,
                        r->Statistic.TotalErrors);
            return r->Statistic.Result == TZqIResult::irExecuted ? 0 : 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sheet: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s load FILE | xls|csv|dbf HOST PORT DATABASE TABLE FILE\n", argv[0]);
    return 2;
}
