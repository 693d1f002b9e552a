// Posts N new rows one by one through a table-window-like TMySQLDataset and prints the time
// per row, with the row statements sent directly ("direct") or through the wait that keeps
// the windows painted ("waited": a thread per statement, the event loop only after 200 ms):
//   bench_row_posts HOST PORT USER DATABASE PASSWORD N direct|waited
// The table p (id int primary key, v varchar(20)) is emptied first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "widgets/StatementWaitBox.h"

#include "bench/dataset/BenchServer.h"

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s HOST PORT USER DATABASE PASSWORD N direct|waited\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int n = std::atoi(argv[6]);
    if (std::string(argv[7]) == "waited") MySQLServerUi().WaitForStatement = WaitForStatementWithBox;
    TMySQLServer server;
    kvbench::Configure(server, argc, argv);
    try {
        server.Open();
        server.ExecSQL("truncate table p");
        TMySQLDataset ds;
        ds.SetServer(&server);
        ds.SetShareConnection(false);
        ds.SetTableName("p");
        ds.SetSQLInsert("insert into [$TABLENAME] ([$MODIFIED$FIELD$NAMES]) VALUES ([$MODIFIED$FIELD$VALUES])");
        ds.SQL().SetText("select * from p");
        ds.Open();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 1; i <= n; ++i) {
            ds.Append();
            ds.FieldByName("id")->SetAsString(std::to_string(i));
            ds.FieldByName("v")->SetAsString("row " + std::to_string(i));
            ds.Post();
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s rows=%d seconds=%.3f us_per_row=%.1f\n", argv[7], n, secs, secs * 1e6 / n);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_row_posts: %s\n", e.what());
        return 1;
    }
    return 0;
}
