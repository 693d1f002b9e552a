#include "windows/SessionSettings.h"

#include <iterator>

#include "client/MySQLServer.h"
#include "platform/Exception.h"

namespace {
// Read into the program, not into user variables of the session: a script's trigger or
// routine could change those before they are read back.
constexpr const char* kNames[] = {"FOREIGN_KEY_CHECKS",   "UNIQUE_CHECKS",         "SQL_MODE", "TIME_ZONE",
                                  "CHARACTER_SET_CLIENT", "CHARACTER_SET_RESULTS", "COLLATION_CONNECTION"};
}  // namespace

void TSavedSessionSettings::Save(TMySQLServer& server) {
    server_ = nullptr;
    values_.clear();
    std::string sql = "SELECT ";
    for (const char* name : kNames) sql += std::string(sql.size() > 7 ? ", @@SESSION." : "@@SESSION.") + name;
    const auto rows = server.SelectRows(sql);
    if (!rows.empty())
        for (std::size_t i = 0; i < rows.front().size() && i < std::size(kNames); ++i)
            values_.emplace_back(kNames[i], rows.front()[i]);
    server_ = &server;
}

void TSavedSessionSettings::Restore() {
    if (!server_) return;
    TMySQLServer* server = server_;
    server_ = nullptr;
    // Values are names and numbers: quoted so that they read alike in any SQL mode and
    // any character set the script left; one holding a quote or a backslash is left out.
    std::string sql;
    for (const auto& [name, value] : values_) {
        if (value && value->find_first_of("'\\") != std::string::npos) continue;
        const bool number = value && !value->empty() &&
                            value->find_first_not_of("0123456789") == std::string::npos;
        sql += std::string(sql.empty() ? "SET " : ", ") + name + " = " +
               (!value ? std::string("NULL") : number ? *value : "'" + *value + "'");
    }
    try {
        if (!sql.empty() && server->Connected()) server->ExecSQL(sql);
    } catch (...) {
    }
}
