#include "windows/SessionSettings.h"

#include "client/MySQLServer.h"

namespace {
// User variables of the session; names no script of another program uses.
constexpr const char* kSave =
    "SET @kelvane_fkc = @@FOREIGN_KEY_CHECKS, @kelvane_uc = @@UNIQUE_CHECKS, "
    "@kelvane_mode = @@SQL_MODE, @kelvane_tz = @@TIME_ZONE, "
    "@kelvane_csc = @@CHARACTER_SET_CLIENT, @kelvane_csr = @@CHARACTER_SET_RESULTS, "
    "@kelvane_coll = @@COLLATION_CONNECTION";
constexpr const char* kRestore =
    "SET FOREIGN_KEY_CHECKS = @kelvane_fkc, UNIQUE_CHECKS = @kelvane_uc, "
    "SQL_MODE = @kelvane_mode, TIME_ZONE = @kelvane_tz, "
    "CHARACTER_SET_CLIENT = @kelvane_csc, CHARACTER_SET_RESULTS = @kelvane_csr, "
    "COLLATION_CONNECTION = @kelvane_coll";
}  // namespace

void TSavedSessionSettings::Save(TMySQLServer& server) {
    server_ = nullptr;
    server.ExecSQL(kSave);
    server_ = &server;
}

void TSavedSessionSettings::Restore() {
    if (!server_) return;
    TMySQLServer* server = server_;
    server_ = nullptr;
    try {
        if (server->Connected()) server->ExecSQL(kRestore);
    } catch (...) {
    }
}
