#include "model/SessionSettings.h"

#include <algorithm>

#include "client/MySQLServer.h"
#include "model/BackupScript.h"
#include "platform/Exception.h"

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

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

void TSavedSessionSettings::Save(TMySQLServer& server, bool bodySettings) {
    server_ = nullptr;
    values_ = Read(server);
    bodyValues_.clear();
    if (bodySettings) {
        // Asked by name: not every server has every one.
        const auto& names = backupscript::BodyOnlyVariables();
        std::string list;
        for (std::string_view name : names) list += (list.empty() ? "'" : ", '") + std::string(name) + "'";
        std::vector<std::pair<std::string, std::optional<std::string>>> found;
        for (const auto& row : server.SelectRows("SHOW SESSION VARIABLES WHERE Variable_name IN (" + list + ")"))
            if (row.size() >= 2 && row[0]) found.emplace_back(Upper(*row[0]), row[1]);
        for (std::string_view name : names)
            for (const auto& value : found)
                if (value.first == name) bodyValues_.push_back(value);
    }
    server_ = &server;
}

namespace {

// "SET a = 1, b = 'x'" of values; values holding a quote or a backslash are left out.
std::string SetStatement(const std::vector<std::pair<std::string, std::optional<std::string>>>& values) {
    // Values are names and numbers: quoted so that they read alike in any SQL mode and
    // any character set the script left; numbers as numbers (a time limit has decimals).
    std::string sql;
    for (const auto& [name, value] : values) {
        if (value && value->find_first_of("'\\") != std::string::npos) continue;
        const bool number = value && !value->empty() && value->find_first_not_of("0123456789.") == std::string::npos &&
                            std::count(value->begin(), value->end(), '.') <= 1 && value->front() != '.' &&
                            value->back() != '.';
        sql += std::string(sql.empty() ? "SET " : ", ") + name + " = " +
               (!value ? std::string("NULL") : number ? *value : "'" + *value + "'");
    }
    return sql;
}

}  // namespace

void TSavedSessionSettings::Restore() {
    if (!server_) return;
    TMySQLServer* server = server_;
    server_ = nullptr;
    // The settings that change how statements read first, in a statement of their own.
    for (const auto* values : {&values_, &bodyValues_}) {
        const std::string sql = SetStatement(*values);
        try {
            if (!sql.empty() && server->Connected()) server->ExecSQL(sql);
        } catch (...) {
        }
    }
}
