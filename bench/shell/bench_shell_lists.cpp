// Fills the main window's tree with a server's databases and its table list with one
// database's tables, and times each against the mariadb client listing the same names.
// Rounds alternate the two; prints the median and spread of each and their ratio.
//   bench_shell_lists HOST PORT DATABASE [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QTreeWidget>

#include "client/MySQLServer.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "shell/MainWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Stats {
    std::vector<double> v;
    double Median() {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double Spread() {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v.back() - v.front();
    }
};

double RunClient(const std::string& args) {
    const auto t = Clock::now();
    if (std::system(("mariadb --no-defaults --protocol=tcp " + args + " >/dev/null").c_str()) != 0)
        std::fprintf(stderr, "mariadb failed\n");
    return Since(t);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HOST PORT DATABASE [ROUNDS]\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string host = argv[1], port = argv[2], database = argv[3];
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    const std::string client = "-h" + host + " -P" + port + " -uroot -N -e ";

    Stats tree, treeClient, list, listClient, refill;
    int dbCount = 0, tableCount = 0;
    for (int r = 0; r < rounds; ++r) {
        TfrmInterface w;
        TAdmServer* s = w.Servers().Add();
        s->Name = QStringLiteral("bench");
        s->Server()->SetHost(host);
        s->Server()->SetPort(static_cast<std::uint16_t>(std::atoi(port.c_str())));
        s->Server()->SetUserName("root");
        w.FillConnectionTree();
        w.tvConns->setCurrentItem(w.FindNode(s));

        treeClient.v.push_back(RunClient(client + "'show databases'"));
        auto t = Clock::now();
        w.OnOpenConnection();  // connect, list, one node per database
        tree.v.push_back(Since(t));
        dbCount = w.FindNode(s)->childCount();

        TAdmDatabase* db = s->FindDatabase(database);
        if (!db) {
            std::fprintf(stderr, "no database %s\n", database.c_str());
            return 1;
        }
        listClient.v.push_back(RunClient(client + "'show tables' " + database));
        t = Clock::now();
        w.OnOpenDatabase(db);  // connect, read every list, fill the four lists
        list.v.push_back(Since(t));
        tableCount = w.lvTables->topLevelItemCount();

        // What the model already holds fills without the server.
        t = Clock::now();
        w.FillTableList();
        refill.v.push_back(Since(t));
    }
    std::printf("databases=%d tables=%d rounds=%d\n", dbCount, tableCount, rounds);
    std::printf("tree:   %.4f s (spread %.4f)  client show databases: %.4f s (spread %.4f)  ratio %.2f\n",
                tree.Median(), tree.Spread(), treeClient.Median(), treeClient.Spread(),
                tree.Median() / std::max(1e-9, treeClient.Median()));
    std::printf("tables: %.4f s (spread %.4f)  client show tables:    %.4f s (spread %.4f)  ratio %.2f\n",
                list.Median(), list.Spread(), listClient.Median(), listClient.Spread(),
                list.Median() / std::max(1e-9, listClient.Median()));
    std::printf("table list from the model alone: %.4f s (spread %.4f)\n", refill.Median(), refill.Spread());
    return 0;
}
