#pragma once
// TSavedSessionSettings: remembers the session variables that SQL scripts change
// (foreign-key and unique checks, sql_mode, time zone, character sets) on a connection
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
    // Sets the saved values back; never raises (a lost connection has nothing to mend).
    void Restore();
    ~TSavedSessionSettings() { Restore(); }

private:
    TMySQLServer* server_ = nullptr;
    std::vector<std::pair<std::string, std::optional<std::string>>> values_;
};
