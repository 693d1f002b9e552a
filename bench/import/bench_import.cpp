// One run of the import engine over a ";"-separated file, timed:
//   bench_import HOST PORT DATABASE TABLE FILE append|update|delete|upsert
// The file's fields are id;name;amount;day;note (update and delete: id;name; upsert, an
// append/update on the key a;b: a;b;name;amount).
// Prints "seconds=S peak_kb=K rows=N errors=E".
//   bench_import HOST PORT DATABASE TABLE FILE profile NAME
// saves an import profile NAME of the append (into TABLE, from FILE) for the connection
// "Bench" in the registry of $XDG_CONFIG_HOME, for "kelvane /import Bench DATABASE NAME".
//   bench_import HOST PORT DATABASE TABLE FILE xml|html
// appends the records of an XML document (elements ID, NAME, AMOUNT, DAY, NOTE) or the
// rows of an HTML page (five cells) into the same columns.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QCoreApplication>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "import/ImportFromHTML.h"
#include "import/ImportFromText.h"
#include "import/ImportFromXML.h"
#include "import/ImportProfiles.h"
#include "model/AdmDatabase.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s HOST PORT DATABASE TABLE FILE append|update|delete|upsert|xml|html|profile NAME\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    TMySQLServer server;
    server.SetLoginPrompt(false);
    server.SetHost(argv[1]);
    server.SetPort(static_cast<std::uint16_t>(std::atoi(argv[2])));
    server.SetUserName("root");
    server.SetDatabaseName(argv[3]);
    TMySQLDataset ds;
    ds.SetServer(&server);
    ds.SetShareConnection(false);  // a connection of its own, as the table window's
    ds.SetTableName(argv[4]);
    ds.SQL().SetText(std::string("select * from ") + argv[4] + " limit 1");
    const std::string mode = argv[6];
    std::unique_ptr<TZqImportBaseComponent> reader;
    if (mode == "xml") reader = std::make_unique<TZqImportFromXML>();
    else if (mode == "html") reader = std::make_unique<TZqImportFromHTML>();
    else reader = std::make_unique<TZqImportFromText>();
    TZqImportBaseComponent& r = *reader;
    r.SetDataSet(&ds);
    r.SourceFileName = QString::fromLocal8Bit(argv[5]);
    r.AnimatedStatus = false;
    r.Options = 0;
    r.SetFieldDelimiter(TZqIFieldDelimiter::fdSemicolon);
    r.SetRecordSeparator(TZqIRecordSeparator::rsLF);
    r.DataFormats.DateOrder = TZqIDateOrder::doYMD;
    r.DataFormats.DateSeparator = QLatin1Char('-');
    if (mode == "append" || mode == "profile" || mode == "html") {
        r.Mappings = {"id=Field1", "name=Field2", "amount=Field3", "day=Field4", "note=Field5"};
    } else if (mode == "xml") {
        r.Mappings = {"id=ID", "name=NAME", "amount=AMOUNT", "day=DAY", "note=NOTE"};
    } else if (mode == "upsert") {
        r.Mode = TImportMode::imAppendUpdate;
        r.DatasetKeys = "a;b";
        r.Mappings = {"a=Field1", "b=Field2", "name=Field3", "amount=Field4"};
    } else {
        r.Mode = mode == "update" ? TImportMode::imUpdate : TImportMode::imDelete;
        r.DatasetKeys = "id";
        r.Mappings = mode == "update" ? QStringList{"id=Field1", "name=Field2"} : QStringList{"id=Field1"};
    }
    if (mode == "profile") {
        if (argc < 8) return 2;
        TAdmServers servers;
        TAdmServer* conn = servers.Add();
        conn->Name = "Bench";
        TAdmDatabase* db = conn->Databases().Add(conn);
        db->Name = argv[3];
        TAdmImportProfile profile(db);
        profile.Name = QString::fromLocal8Bit(argv[7]);
        r.TargetTableName = QString::fromLocal8Bit(argv[4]);
        r.AnimatedStatus = true;  // as the wizard saves it
        r.Options = kAllImportOptions;
        return SaveImportSpecification(r, profile) ? 0 : 1;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        ds.Open();
        r.Execute();
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        std::printf("seconds=%.3f peak_kb=%ld rows=%d errors=%d\n", secs, ru.ru_maxrss, r.Statistic.TotalImported,
                    r.Statistic.TotalErrors);
        return r.Statistic.Result == TZqIResult::irExecuted ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_import: %s\n", e.what());
        return 1;
    }
}
