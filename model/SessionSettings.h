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
    // connection does). bodySettings: also those a stored object's body may set for the
    // session that runs it (backupscript::BodyOnlyVariables, as far as the server has
    // them): a trigger the script makes may fire under the script's own rows.
    void Save(TMySQLServer& server, bool bodySettings = false);
    // The values on the live connection, in the order they are set back (NULL as none).
    static std::vector<std::pair<std::string, std::optional<std::string>>> Read(TMySQLServer& server);
    // Sets the saved values back; never raises (a lost connection has nothing to mend).
    void Restore();
    ~TSavedSessionSettings() { Restore(); }

private:
    using TValues = std::vector<std::pair<std::string, std::optional<std::string>>>;
    TMySQLServer* server_ = nullptr;
    TValues values_;
    TValues bodyValues_;
};
