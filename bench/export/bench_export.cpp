// One export of a table through a TMySQLDataset that caches the rows at open, offscreen:
//   bench_export HOST PORT DATABASE TABLE OUT_FILE [form|noform] [text|html|xml|rtf|sql|xls|xlsx|pdf|dbf|sav]
// prints "status=S open_kb=K peak_kb=K open_ms=T export_ms=T" (resident memory after the
// open, and the peak; the time of the open and of the export).
// Or an export profile stored as the setup dialog stores it, for "kelvane /export":
//   bench_export profile CONNECTION DATABASE TABLE PROFILE FORMAT OUT_FILE
// (FORMAT as stored: "SQL", "Text", ...; the registry of $XDG_CONFIG_HOME).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QApplication>
#include <QElapsedTimer>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "export/ExportMonitor.h"
#include "export/gui/ExportProcessForm.h"
#include "model/ProgramSettings.h"
#include "platform/Registry.h"

namespace {
// Parses the resident size from the VmRSS line of /proc/self/status, whose value is in kB. For
// example, "VmRSS:   123456 kB" gives 123456: atol skips the spaces after the six-character prefix
// and stops at " kB". Returns 0 when the file or the line is missing.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}
}  // namespace

// Builds the key ServersKey\CONNECTION\DATABASE\_export\PROFILE from argv[2], argv[3] and argv[5].
// Under it go the source table argv[4], the stored format name argv[6] and the output file
// argv[7]. Returns 1 only when the key can't be opened or created.
int StoreProfile(char** argv) {
    TRegistry reg;
    const QString key = ServersKey + QLatin1Char('\\') + QString::fromLocal8Bit(argv[2]) + QLatin1Char('\\') +
                        QString::fromLocal8Bit(argv[3]) + QStringLiteral("\\_export\\") + QString::fromLocal8Bit(argv[5]);
    if (!reg.OpenKey(key, true)) return 1;
    reg.WriteString(QStringLiteral("App"), QStringLiteral("Kelvane"));
    reg.WriteString(QStringLiteral("Description"), QStringLiteral("ZqEmport: specification"));
    reg.WriteString(QStringLiteral("SourceTableName"), QString::fromLocal8Bit(argv[4]));
    reg.WriteString(QStringLiteral("TableType"), QString::fromLocal8Bit(argv[6]));
    reg.WriteBool(QStringLiteral("AddTitle"), true);
    reg.WriteBool(QStringLiteral("Fixed"), false);
    reg.WriteBool(QStringLiteral("BlankIfZero"), false);
    reg.WriteBool(QStringLiteral("OrigEncode"), false);
    // Text settings: a tab separator, a title row, no fixed widths. The character set is stored as
    // the string "0".
    reg.WriteString(QStringLiteral("Separator"), QStringLiteral("\t"));
    reg.WriteString(QStringLiteral("CharacterSet"), QStringLiteral("0"));
    reg.WriteString(QStringLiteral("FileName"), QString::fromLocal8Bit(argv[7]));
    reg.WriteString(QStringLiteral("TableName"), QString());
    return 0;
}

int main(int argc, char** argv) {
    // Profile mode needs exactly eight arguments. It shows no window, so a core application is
    // enough.
    if (argc == 8 && std::string(argv[1]) == "profile") {
        QCoreApplication app(argc, argv);
        return StoreProfile(argv);
    }
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s HOST PORT DATABASE TABLE OUT_FILE [form|noform] [text|html|xml|rtf|sql|xls|xlsx|pdf|dbf|sav]\n",
                     argv[0]);
        return 2;
    }
    // Must be set before QApplication is built, because the platform plugin is chosen at
    // construction. The "form" mode needs a full QApplication for its widgets.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // "form" also turns on the animated status below; "noform" or no sixth argument leaves both
    // off.
    const bool form = argc > 6 && std::string(argv[6]) == "form";
    if (form) InstallExportGui();

    TMySQLServer server;
    server.SetLoginPrompt(false);
    server.SetHost(argv[1]);
    server.SetPort(static_cast<std::uint16_t>(std::atoi(argv[2])));
    server.SetUserName("root");
    server.SetDatabaseName(argv[3]);
    TMySQLDataset ds;
    ds.SetServer(&server);
    ds.SQL().SetText(std::string("select * from ") + argv[4]);
    QElapsedTimer clock;
    clock.start();
    ds.Open();
    // restart() returns the time since start() and resets the clock. So openMs covers only the
    // open, and exportMs (read after Execute) covers the monitor's setup and the export.
    const qint64 openMs = clock.restart();
    // Sampled right after the open, so it shows memory with the whole table cached and before any
    // export work.
    const long openKb = ResidentKb();

    TZqExportMonitor monitor;
    ApplyKelvaneMonitorSettings(monitor);
    // A missing or unknown format falls back to text. Note that "xlsx" maps to teExcel and "xls"
    // to teXLS.
    const std::string format = argc > 7 ? argv[7] : "text";
    monitor.SetTableType(format == "html"  ? TTableTypeExport::teHTML
                         : format == "xml" ? TTableTypeExport::teXML
                         : format == "rtf" ? TTableTypeExport::teRTF
                         : format == "sql" ? TTableTypeExport::teSQL
                         : format == "xls" ? TTableTypeExport::teXLS
                         : format == "xlsx" ? TTableTypeExport::teExcel
                         : format == "pdf" ? TTableTypeExport::tePDF
                         : format == "dbf" ? TTableTypeExport::teDBase
                         : format == "sav" ? TTableTypeExport::teSPSS
                                           : TTableTypeExport::teText);
    monitor.SetAnimatedStatus(form);
    monitor.SetDataSet(&ds);
    monitor.SetFileName(QString::fromLocal8Bit(argv[5]));
    monitor.Execute(false);
    const qint64 exportMs = clock.elapsed();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("status=%d open_kb=%ld peak_kb=%ld open_ms=%lld export_ms=%lld\n", monitor.Status(), openKb,
                usage.ru_maxrss, static_cast<long long>(openMs), static_cast<long long>(exportMs));
    // Status 1 is the only value treated as success.
    return monitor.Status() == 1 ? 0 : 1;
}
