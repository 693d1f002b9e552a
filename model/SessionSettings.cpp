#include "model/SessionSettings.h"

#include "client/MySQLServer.h"
#include "model/BackupScript.h"
#include "platform/Exception.h"

std::vector<std::pair<std::string, std::optional<std::string>>> TSavedSessionSettings::Read(TMySQLServer& server) {
    // Read into the program, not into user variables of the session: a script's trigger
    // or routine could change those before they are read back.
    const auto& names = backupscript::SessionVariables();
    std::string sql = "SELECT ";
    for (std::string_view name : names) sql += (sql.size() > 7 ? ", @@SESSION." : "@@SESSION.") + std::string(name);
    const auto rows = server.SelectRows(sql);
    std::vector<std::pair<std::string, std::optional<std::string>>> values;
    if (!rows.empty())
        for (std::size_t i = 0; i < rows.front().size() && i < names.size(); ++i)
            values.emplace_back(std::string(names[i]), rows.front()[i]);
    return values;
}

void TSavedSessionSettings::Save(TMySQLServer& server) {
    server_ = nullptr;
    values_ = Read(server);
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
