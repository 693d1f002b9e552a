#pragma once
// Keeps a restore inside the database it was started for. A backup script names the
// database it was made of (its "use" line, names qualified with it); restored into
// another database, those names are taken as the target's, and a statement that would
// write, create or drop any other database is refused with the reason.
#include <string>
#include <vector>

#include <QString>

#include "client/MySQLParser.h"
#include "platform/Exception.h"

KV_DECLARE_EXCEPTION(ERestoreRefused, Exception)

class TRestoreTarget {
public:
    // target: the database the restore writes; archiveDatabase: the one the script was
    // made of (empty when it names none).
    TRestoreTarget(std::string target, std::string archiveDatabase);

    enum class TAction { Run, Skip };
    // One statement of the script with its tokens (from the splitter): Run with the
    // statement as it stands or mapped in place, or Skip (a CREATE DATABASE of the
    // target, which exists). Raises ERestoreRefused.
    TAction Check(std::string& statement, const std::vector<TStatementToken>& tokens) const;

    // The database a backup script was made of: the "use" (or CREATE DATABASE) among
    // its opening session settings; empty when it names none there.
    static std::string ScriptDatabase(const QString& scriptFile, int codePage);

    // Whether two database names are the same for this purpose (letter case aside).
    static bool SameName(const std::string& a, const std::string& b);

private:
    std::string target_;
    std::string archive_;
};
