#pragma once
// Keeps a restore inside the database it was started for. A backup script names the
// database it was made of (its "use" line, names qualified with it). Restored into that
// database, the script runs as it stands. Restored into another one, only the statements
// a backup holds are run, with the archive's database taken as the target's; any other
// statement is refused with the reason.
#include <map>
#include <string>
#include <vector>

#include <QString>

#include "client/MySQLParser.h"
#include "platform/Exception.h"

KV_DECLARE_EXCEPTION(ERestoreRefused, Exception)

class TRestoreTarget {
public:
    // target: the database the restore writes; archiveDatabase: the one the script was
    // made of (empty when it names none); caseSensitive: whether the server tells names
    // apart by letter case (lower_case_table_names 0); databases: the server's databases,
    // none of which but the target a statement may name.
    TRestoreTarget(std::string target, std::string archiveDatabase, bool caseSensitive = true,
                   std::vector<std::string> databases = {});

    // The script was made of the target: it runs as it stands, and Check changes nothing.
    bool IntoOwnDatabase() const { return intoOwn_; }

    enum class TAction { Run, Skip };
    // One statement of the script with its tokens (from the splitter): Run with the
    // statement as it stands or mapped in place, or Skip (a CREATE DATABASE of the
    // target, which exists). Raises ERestoreRefused for a statement that is not of the
    // kinds a backup holds, or that names another database. Statements are checked in
    // the script's order: a setting put back from a user variable needs the statement
    // that copied it first.
    TAction Check(std::string& statement, const std::vector<TStatementToken>& tokens) const;

    // The database a backup script was made of: the "use" (or CREATE DATABASE) among
    // its opening session settings; empty when it names none there.
    static std::string ScriptDatabase(const QString& scriptFile, int codePage);

    // A character set in which no character holds a byte of a quote or a backslash, so
    // that its text reads as the check read it (not so big5, cp932, gbk, sjis, gb18030).
    static bool PlainCharset(const std::string& name);

    // Whether two database names are one database on the server.
    static bool SameName(const std::string& a, const std::string& b, bool caseSensitive);

private:
    std::string target_;
    std::string archive_;
    bool caseSensitive_ = true;
    bool intoOwn_ = false;
    std::vector<std::string> databases_;
    // User variables the script set to a session setting ("@OLD_X=@@X"): the setting.
    mutable std::map<std::string, std::string> copies_;
};
