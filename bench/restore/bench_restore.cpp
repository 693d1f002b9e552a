// Backups and restores as the program makes them, offscreen:
//   bench_restore HOST PORT DATABASE window SAVE_PATH    a backup through the new-backup window
//   bench_restore HOST PORT DATABASE command SAVE_PATH   a backup through "/backup" (as a
//                                                        scheduled backup runs it)
//   bench_restore HOST PORT DATABASE restore ARCHIVE     the restore window restores the
//                                                        archive into DATABASE (answering OK)
// A backup prints the archive's path; a restore its final status. Both then print
// "peak_kb=K" (the process's peak resident memory) and fail when the job did.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QDir>
#include <QLabel>

#include "client/MySQLServer.h"
#include "model/AdmDatabase.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "model/ProgramSettings.h"
#include "platform/Registry.h"
#include "platform/UserPrompts.h"
#include "shell/CommandLine.h"
#include "windows/BackupWindow.h"
#include "windows/RestoreWindow.h"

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
        std::fprintf(stderr, "usage: %s HOST PORT DATABASE window|command|restore SAVE_PATH|ARCHIVE\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string mode = argv[4];
    const QString where = QString::fromLocal8Bit(argv[5]);
    // Every question is answered OK (the restore's "Are you sure?").
    ScopedMsgBoxResponder answers([](TMsgBoxRequest& r) {
        if (r.Text.startsWith("Are you sure?")) return int(TsDialogs::mrOK);
        std::fprintf(stderr, "%s\n", r.Text.toLocal8Bit().constData());
        return int(TsDialogs::mrOK);
    });

    if (mode == "command") {
        // A saved connection as the connection dialog stores it; the run reads it back.
        TRegistry reg;
        reg.OpenKey("\\" + ServersKey + "\\bench", true);
        reg.WriteString("ConnectionName", "bench");
        reg.WriteString("Host", argv[1]);
        reg.WriteString("UserName", "root");
        reg.WriteString("Pwd", QString::fromStdString(EncryptPassword("")));
        reg.WriteInteger("Port", std::atoi(argv[2]));
        reg.WriteString("QuerySavePath", where);
        reg.CloseKey();
        const int code = RunCommandLine({"/backup", "bench", argv[3]});
        std::printf("%s\npeak_kb=%ld\n", NewestArchive(where + "/" + argv[3]).toLocal8Bit().constData(), PeakKb());
        return code == 1 ? 0 : 1;
    }

    TAdmServers servers;
    TAdmServer* conn = servers.Add();
    conn->Name = "bench";
    conn->QuerySavePath = where;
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

    if (mode == "window") {
        auto* w = new TfrmBackup;
        w->Database = db;
        w->show();
        w->cmdStartClick();
        const std::string status = w->Label1->text().toStdString();
        w->close();
        std::printf("%s\npeak_kb=%ld\n", NewestArchive(db->Folder()).toLocal8Bit().constData(), PeakKb());
        return status == "Finished-Successfully" ? 0 : 1;
    }

    TAdmBackup backup(db);
    backup.FileName = where;
    auto* w = new TfrmRestore;
    w->Backup = &backup;
    w->LoadBackupInfo();
    w->show();
    w->cmdStartClick();
    const std::string status = w->Label1->text().toStdString();
    w->close();
    std::printf("%s\npeak_kb=%ld\n", status.c_str(), PeakKb());
    return status == "Restore Finished - Successfully" ? 0 : 1;
}
