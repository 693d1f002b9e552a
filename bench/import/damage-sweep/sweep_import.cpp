// One step of the damage sweep (sweep.py), in a process of its own so that a reader that
// crashes or hangs on a damaged copy ends this process only:
//   sweep_import export HOST PORT DB FORMAT FILE
//       writes table src (id, name, amount, day, note) to FILE with the program's own
//       export and its default settings
//   sweep_import import HOST PORT DB FORMAT FILE TABLE
//       imports FILE through the import engine into TABLE as the table window's wizard
//       does, unseen; prints "result=<executed|failed|...> added=N errors=M log=<lines>"
//       and, on the lines after, the log
// FORMAT: text xls wk1 wq1 dbf html xml paradox access.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QFile>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "export/ExportMonitor.h"
// The export and import option sets share two names; this program drives both engines.
#define soShowMessage soImportShowMessage
#define soWaitCursor soImportWaitCursor
#include "import/ImportFromAccess.h"
#include "import/ImportFromParadox.h"
#include "import/ImporterRegistry.h"
#undef soShowMessage
#undef soWaitCursor

namespace {

struct TFormat {
    const char* name;
    TTableTypeExport out;
    TTableTypeImport in;
};

const TFormat kFormats[] = {
    {"text", TTableTypeExport::teText, TTableTypeImport::teText},
    {"xls", TTableTypeExport::teXLS, TTableTypeImport::teXLS},
    {"xls8", TTableTypeExport::teXLS, TTableTypeImport::teXLS},  // an xlwt workbook (sweep.py writes it)
    {"wk1", TTableTypeExport::teWKS, TTableTypeImport::teWKS},
    {"wq1", TTableTypeExport::teQuattro, TTableTypeImport::teQuattro},
    {"dbf", TTableTypeExport::teDBase, TTableTypeImport::teDBase},
    {"html", TTableTypeExport::teHTML, TTableTypeImport::teHTML},
    {"xml", TTableTypeExport::teXML, TTableTypeImport::teXML},
    {"paradox", TTableTypeExport::teParadox, TTableTypeImport::teParadox},
    {"access", TTableTypeExport::teAccess, TTableTypeImport::teAccess},
};

const TFormat* Find(const std::string& name) {
    for (const TFormat& f : kFormats)
        if (name == f.name) return &f;
    return nullptr;
}

// The source table's columns, and the Access sample's (tests/fixtures/import/make_jet4.py).
const char* const kColumns[] = {"id", "name", "amount", "day", "note"};
const char* const kAccessColumns[] = {"Name", "Id", "Amount", "Born", "Active", "Note", "Photo"};

void Configure(TMySQLServer& server, char** argv) {
    server.SetLoginPrompt(false);
    server.SetHost(argv[2]);
    server.SetPort(static_cast<std::uint16_t>(std::atoi(argv[3])));
    server.SetUserName("root");
    server.SetDatabaseName(argv[4]);
}

int Export(char** argv, const TFormat& f) {
    TMySQLServer server;
    Configure(server, argv);
    TMySQLDataset ds;
    ds.SetServer(&server);
    ds.SQL().SetText("select * from src order by id");
    ds.Open();
    TZqExportMonitor m;
    ApplyKelvaneMonitorSettings(m);
    m.SetDataSet(&ds);
    m.SetAnimatedStatus(false);
    m.SetOptions(m.Options() & ~soShowMessage);
    m.SetTableType(f.out);
    m.SetFileName(QString::fromLocal8Bit(argv[6]));
    m.Execute(false);
    std::printf("%s\n", m.StatusText().toUtf8().constData());
    return m.Status() == esDone ? 0 : 1;
}

const char* ResultName(TZqIResult r) {
    switch (r) {
    case TZqIResult::irExecuted: return "executed";
    case TZqIResult::irFailed: return "failed";
    default: return "other";
    }
}

int Import(char** argv, const TFormat& f) {
    TMySQLServer server;
    Configure(server, argv);
    TMySQLDataset ds;
    ds.SetShareConnection(false);  // a connection of its own, as the table window's
    ds.SetServer(&server);
    ds.SetDatabaseName(argv[4]);
    ds.SetTableName(argv[7]);
    ds.SQL().SetText(std::string("select * from ") + argv[7] + " limit 1");
    ds.Open();
    auto r = CreateImporter(f.in);
    r->SetDataSet(&ds);
    r->SourceFileName = QString::fromLocal8Bit(argv[6]);
    r->AnimatedStatus = false;
    r->Options = 0;
    // The table window's number and date settings.
    TZqIDataFormats& d = r->DataFormats;
    d.DateSeparator = QLatin1Char('/');
    d.TimeSeparator = QLatin1Char(':');
    d.ThousandSeparator = QLatin1Char(',');
    d.DecimalSeparator = QLatin1Char('.');
    if (f.in == TTableTypeImport::teParadox) static_cast<TZqImportFromBDE&>(*r).EngineTableType = TTableType::ttParadox;
    if (f.in == TTableTypeImport::teAccess) {
        r->SourceTableName = QStringLiteral("People");
        for (const char* c : kAccessColumns) r->Mappings.push_back(QString::fromLatin1(c).toLower() + '=' + c);
    } else {
        for (int c = 0; c < 5; ++c) {
            QString source = QString::fromLatin1(kColumns[c]);  // dBase, XML and Paradox fields by name
            if (f.in == TTableTypeImport::teText || f.in == TTableTypeImport::teHTML)
                source = QStringLiteral("Field%1").arg(c + 1);
            if (f.in == TTableTypeImport::teXLS || f.in == TTableTypeImport::teWKS || f.in == TTableTypeImport::teQuattro)
                source = QString(QChar('A' + c));
            r->Mappings.push_back(QString::fromLatin1(kColumns[c]) + '=' + source);
        }
        // Text, sheets and pages begin with the title row.
        if (f.in == TTableTypeImport::teText || f.in == TTableTypeImport::teHTML || f.in == TTableTypeImport::teXLS ||
            f.in == TTableTypeImport::teWKS || f.in == TTableTypeImport::teQuattro)
            r->RowFirst = 2;
    }
    QString escaped;
    try {
        r->Execute();
    } catch (const std::exception& e) {
        escaped = QString::fromUtf8(e.what());
    }
    QFile log(r->LogFileName());
    const QByteArray text = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    log.close();
    QFile::remove(r->LogFileName());
    std::printf("result=%s added=%d errors=%d log=%d\n", escaped.isEmpty() ? ResultName(r->Statistic.Result) : "raised",
                r->Statistic.TotalAdded, r->Statistic.TotalErrors, int(text.count('\n')));
    if (!escaped.isEmpty()) std::printf("%s\n", escaped.toUtf8().constData());
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    const TFormat* f = argc > 5 ? Find(argv[5]) : nullptr;
    try {
        if (mode == "export" && argc == 7 && f) return Export(argv, *f);
        if (mode == "import" && argc == 8 && f) return Import(argv, *f);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: sweep_import export HOST PORT DB FORMAT FILE | import HOST PORT DB FORMAT FILE TABLE\n");
    return 2;
}
