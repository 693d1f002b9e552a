#pragma once
// A server, a database of the test's own and a dataset over it, for export tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QString>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "export/ExportMonitor.h"
#include "export/ExportToText.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace kvtest {

class ExportFixture : public ::testing::Test {
protected:
    // db: the test program's own database; setupSql runs in it once.
    static void CreateDatabase(const std::string& db, const std::string& setupSql) {
        Addr() = MainServer();
        ClientSql(Addr(), "drop database if exists " + db + "; create database " + db + ";");
        ClientSql(Addr(), setupSql, db);
    }
    static ServerAddress& Addr() {
        static ServerAddress a;
        return a;
    }
    void Connect(const std::string& db) {
        Configure(server_, Addr(), db);
        ds_.SetServer(&server_);
    }
    void Open(const std::string& sql) {
        ds_.Close();
        ds_.SQL().SetText(sql);
        ds_.Open();
    }
    // A text writer over the dataset: no messages, no progress form.
    void Quiet(TZqExportBaseComponent& w) {
        w.SetDataSet(&ds_);
        w.SetColumnSource(TColumnSource::csDataSet);
        w.SetAnimatedStatus(false);
        w.SetOptions(w.Options() & ~soShowMessage);
    }
    // Messages shown during a run.
    std::vector<QString> messages_;
    ScopedMsgBoxResponder responder_{[this](TMsgBoxRequest& r) {
        messages_.push_back(r.Text);
        return 1;
    }};
    TMySQLServer server_;
    TMySQLDataset ds_;
    TempDir dir_;
};

}  // namespace kvtest
