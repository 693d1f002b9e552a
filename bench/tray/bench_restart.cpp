// Brenwick's restart of a crashed server against a plain start, offscreen:
//   bench_restart SERVER_FOLDER OPTION_FILE MARIADB_ADMIN PORT RUNS
// The form runs with automatic restart on and the default status check (10 s). Per run:
// Start, then `mariadb-admin ping` until it answers (plain start); then kill -9 of the
// server, then ping until a new server answers (restart). Prints medians with the spread.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include "tray/ServerControl.h"
#include "tray/MainForm.h"
#include "tray/RegProfiles.h"
#include "tray/TrayMessageBox.h"

namespace {

QString admin, port;

void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One `mariadb-admin ping`, the form's events running meanwhile.
bool Ping() {
    QProcess p;
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    p.start(admin, {"--no-defaults", "--protocol=tcp", "-h127.0.0.1", "-P" + port, "-uroot",
                    "--connect-timeout=2", "ping"});
    if (!p.waitForStarted()) return false;
    if (p.state() != QProcess::NotRunning) loop.exec();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

template <typename F>
bool Until(F f, int ms) {
    QElapsedTimer t;
    t.start();
    while (!f()) {
        if (t.elapsed() > ms) return false;
        Wait(20);
    }
    return true;
}

void Print(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-36s median %7.0f ms (%.0f..%.0f)\n", what, v[v.size() / 2], v.front(), v.back());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s SERVER_FOLDER OPTION_FILE MARIADB_ADMIN PORT RUNS\n", argv[0]);
        return 2;
    }
    using namespace brenwick;
    admin = QString::fromLocal8Bit(argv[3]);
    port = QString::fromLocal8Bit(argv[4]);
    const int runs = std::max(1, std::atoi(argv[5]));
    setenv("BRENWICK_MODE", "process", 1);
    SetMsgboxResponder([](const TMsgboxRequest& r) {
        if (r.Kind == TMsgboxKind::Message) std::fprintf(stderr, "box: %s\n", qPrintable(r.Text));
        return mrOk;
    });
    TRegProfiles rp;
    rp.SetProgramName(ProgramSettingsName(QCoreApplication::applicationFilePath()));
    const QString options = QString::fromLatin1(OptionsSection);
    rp.WriteString(options, "BaseDir", QString::fromLocal8Bit(argv[1]));
    rp.WriteInteger(options, "Server", 1);  // mariadbd
    rp.WriteString(options, "OptionFile", QString::fromLocal8Bit(argv[2]));
    rp.WriteBool(options, "AutoReStart", true);
    rp.WriteInteger(options, "Frequence", 10);

    TForm1 f;
    std::vector<double> start, restart;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f.StartServer1Click();
        f.ServerParam.AutoReStart = true;
        if (!Until(Ping, 60000)) return std::fprintf(stderr, "the server did not answer\n"), 1;
        start.push_back(double(t.elapsed()));
        if (!Until([&] { return !f.StartWatch()->isActive(); }, 30000)) return 1;  // seen up
        const pid_t pid = ReadPidFile(ServerPidFile(f.ServerParam.OptionFile));
        t.restart();
        kill(pid, SIGKILL);
        if (!Until([&] { return ReadPidFile(ServerPidFile(f.ServerParam.OptionFile)) != pid && Ping(); }, 60000))
            return std::fprintf(stderr, "the server was not restarted\n"), 1;
        restart.push_back(double(t.elapsed()));
        if (!Until([&] { return !f.StartWatch()->isActive(); }, 30000)) return 1;
        // Stopped on request, and no status check may start it before the next run does.
        f.ServerParam.AutoReStart = false;
        f.StopServer1Click();
        if (!Until([&] { return !IsServerProcessRunning(f.ServerParam); }, 60000)) return 1;
    }
    std::printf("%d runs each, alternated\n", runs);
    Print("plain start (Start to ping)", start);
    Print("restart (kill -9 to ping)", restart);
    std::vector<double> s = start, r = restart;
    std::sort(s.begin(), s.end());
    std::sort(r.begin(), r.end());
    std::printf("restart / plain start: %.2f\n", r[r.size() / 2] / s[s.size() / 2]);
    return 0;
}
