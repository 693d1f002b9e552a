// Backups as the program makes them, offscreen:
//   bench_backup HOST PORT DATABASE connection SAVE_PATH   saves the connection "bench" as
//                                                          the connection dialog does, for
//                                                          "kelvane /backup bench DATABASE"
//   bench_backup HOST PORT DATABASE window SAVE_PATH       through the new-backup window
//   bench_backup HOST PORT DATABASE sequential SAVE_PATH   the former order: the whole
//                                                          script written first, then packed
//                                                          by libgcab (CompressBackupFile)
// Each prints the archive's path, then "peak_kb=K" (the process's peak resident memory),
// and fails when the backup did.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLabel>

#include "client/MySQLServer.h"
#include "model/AdmDatabase.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "model/BackupDump.h"
#include "model/MySQLDump.h"
#include "model/ProgramSettings.h"
#include "model/STCab.h"
#include "platform/Registry.h"
#include "platform/UserPrompts.h"
#include "windows/BackupWindow.h"

namespace {

long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QString NewestArchive(const QString& folder) {
    const QStringList files = QDir(folder).entryList({"*.kvb"}, QDir::Files, QDir::Time);
    return files.isEmpty() ? QString() : QDir(folder).filePath(files.first());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s HOST PORT DATABASE window|sequential SAVE_PATH\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string mode = argv[4];
    ScopedMsgBoxResponder answers([](TMsgBoxRequest& r) {
        std::fprintf(stderr, "%s\n", r.Text.toLocal8Bit().constData());
        return int(TsDialogs::mrOK);
    });

    if (mode == "connection") {
        TRegistry reg;
        reg.OpenKey("\\" + ServersKey + "\\bench", true);
        reg.WriteString("ConnectionName", "bench");
        reg.WriteString("Host", argv[1]);
        reg.WriteString("UserName", "root");
        reg.WriteString("Pwd", QString::fromStdString(EncryptPassword("")));
        reg.WriteInteger("Port", std::atoi(argv[2]));
        reg.WriteString("QuerySavePath", QString::fromLocal8Bit(argv[5]));
        return 0;
    }

    TAdmServers servers;
    TAdmServer* conn = servers.Add();
    conn->Name = "bench";
    conn->QuerySavePath = QString::fromLocal8Bit(argv[5]);
    TMySQLServer& s = *conn->Server();
    s.SetLoginPrompt(false);
    s.SetHost(argv[1]);
    s.SetPort(static_cast<std::uint16_t>(std::atoi(argv[2])));
    s.SetUserName("root");
    conn->SetConnected(true);
    TAdmDatabase* db = conn->FindDatabase(argv[3]);
    if (!db) {
        std::fprintf(stderr, "no database %s\n", argv[3]);
        return 1;
    }
    db->Server()->SetDatabaseName(db->Name);
    db->SetConnected(true);

    bool ok = false;
    if (mode == "window") {
        auto* w = new TfrmBackup;
        w->Database = db;
        w->show();
        w->cmdStartClick();
        ok = w->Label1->text() == "Finished-Successfully";
        w->close();
    } else {
        db->RefreshTables();
        QDir().mkpath(db->Folder());
        const QString script = CreateBackupScriptFile(db->Folder(), QDateTime::currentDateTime());
        TMySQLDump dump;
        PrepareBackupDump(dump, *db, script);
        dump.SetShowErrors(false);
        dump.Execute(false);
        CompressBackupFile(script);
        ok = true;
    }
    std::printf("%s\npeak_kb=%ld\n", NewestArchive(db->Folder()).toLocal8Bit().constData(), PeakKb());
    return ok ? 0 : 1;
}
