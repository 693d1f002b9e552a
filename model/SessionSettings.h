#pragma once
// TSavedSessionSettings: remembers the session variables that SQL scripts change (the
// ones a backup sets: character sets, time zone, checks, sql_mode, notes) on a connection
// and sets them back, so that a restore or a batch leaves a shared connection as it found
// it, also after a failure. The values are kept here, where no script reaches them.
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TMySQLServer;

class TSavedSessionSettings {
public:
    // Saves the values on the live connection (connecting it when needed; raises as the
    // connection does).
    void Save(TMySQLServer& server);
    // The values on the live connection, in the order they are set back (NULL as none).
    static std::vector<std::pair<std::string, std::optional<std::string>>> Read(TMySQLServer& server);
    // Sets the saved values back; never raises (a lost connection has nothing to mend).
    void Restore();
    ~TSavedSessionSettings() { Restore(); }

private:
    TMySQLServer* server_ = nullptr;
    std::vector<std::pair<std::string, std::optional<std::string>>> values_;
};
