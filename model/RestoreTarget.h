#pragma once
// Keeps a restore inside the database it was started for. A backup script names the
// database it was made of (its "use" line, names qualified with it). Restored into that
// database, the script runs as it stands. Restored into another one, only the statements
// a backup holds are run, every name of the archive's database taken as the target's
// wherever it stands; any other statement, and any that names another database of the
// server, is refused with the reason.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "client/MySQLParser.h"
#include "model/RestoreStatement.h"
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

    // The session's settings when the script starts (upper-case names of the variables a
    // backup sets, each with its value as a literal: 'utf8mb4', 1, NULL). A setting the
    // script puts back from its copy is set to the value the check followed, never read
    // from the script's variable. Without a value, a copy that the check cannot follow
    // is skipped for the settings that change how statements read.
    void SetSession(std::map<std::string, std::string> literals);
    // The target's default collation when the script starts: a backup changes it while it
    // makes a stored object, and the change back sets this one.
    void SetDatabaseDefault(std::string collation);
    // The server the restore runs on: an executable comment gated by a version above its
    // own ("/*!80016 ...*/" on 5.7, "/*!999999 ...*/") is skipped as the server skips it,
    // its text neither checked nor sent; one at or below it is opened; "/*M!" only on
    // MariaDB. Not told, every executable comment is opened but those no server reaches.
    void SetServer(std::uint32_t version, bool mariaDB);
    // Back to the first statement: the settings as at the start, no copies.
    void Restart();
    // The server character sets the names are in: the target and the server's databases
    // in the connection's (namesCharset), the archive's database in the one the script
    // names it in (archiveCharset; empty: the connection's). A statement is read in the
    // session's client set as the check follows it (a backup's SET NAMES sets it): the
    // names are compared and written in that set, and a name the set cannot hold matches
    // nothing there (the target is then refused where it would be written). Not told,
    // the names are compared as given in every set.
    void SetCharsets(std::string namesCharset, std::string archiveCharset = {});


    enum class TAction { Run, Skip };
    // One statement of the script with its tokens (from the splitter): Run with the
    // statement written back from the tokens the check read (comments that end where
    // they began, executable comments opened or skipped as the server does, strings in
    // single quotes, names mapped, no definer), so that the server reads what was checked; or Skip (a CREATE DATABASE of
    // the target, which exists, settings put back that are kept, or nothing but
    // comments). Raises ERestoreRefused for a statement that is not of the kinds a backup
    // holds, that names another database or that the check cannot read as the server
    // does; the reason names the word refused. Statements are checked
    // in the script's order: a setting put back from a user variable needs the statement
    // that copied it first. rebuild false: checked only, the statement left as it is (a
    // first pass that runs nothing). reading: how the splitter read the statement, as the
    // script's own statements left the session; a statement it read otherwise than the
    // session the check follows is refused.
    TAction Check(std::string& statement, const std::vector<TStatementToken>& tokens, bool rebuild = true,
                  const TSqlReading* reading = nullptr) const;

    // The privileges on the target that the statements checked so far run with, as the
    // server names them ("CREATE", "ALTER", "CREATE ROUTINE"), each once, in the order
    // first needed; a statement skipped needs none. Into the script's own database too,
    // where a statement is read only for this and for a change of the database's default
    // to the one it has, which is skipped.
    const std::vector<std::string>& Privileges() const { return privileges_; }
    // The same, each with what it is needed on: the database, or a table, view, sequence
    // or routine of it (which a grant on that object gives too), or a trigger, whose
    // table says (TriggerTables). database: empty for the target (or, into the script's
    // own database, the one the session stands in); another database's name where a
    // statement restored into its own database names one. Each once, in the order first
    // needed.
    struct TNeed {
        enum class TOn { Database, Table, Procedure, Function, Trigger };
        TNeed() = default;
        TNeed(std::string privilege, TOn on, std::string name, std::string database)
            : privilege(std::move(privilege)), on(on), name(std::move(name)), database(std::move(database)) {}
        std::string privilege;
        TOn on = TOn::Database;
        std::string name;
        std::string database;
        // On a table: the right is needed on each of these columns (a grant on the column
        // does as well as one on the table); none: on the table.
        std::vector<std::string> columns;
        // On a table: a grant of the right on any one of its columns does as well.
        bool someColumn = false;
        bool operator==(const TNeed&) const = default;
    };
    const std::vector<TNeed>& Needs() const { return needs_; }
    // The need of some right on a column a view selects: any of these (the server names
    // it "ANY").
    inline static const std::string kAnyColumnRight = "SELECT, INSERT, UPDATE or DELETE";
    // The table each trigger the statements so far make stands on (upper-case trigger
    // names: the server ignores their letter case).
    const std::map<std::string, std::string>& TriggerTables() const { return triggerTables_; }
    // The columns of each table of the target the statements so far make (by its name).
    const std::map<std::string, std::vector<std::string>>& TableColumns() const { return tableColumns_; }
    // The privileges the statements of a backup need at most.
    static const std::vector<std::string>& BackupPrivileges();

    // The database a backup script was made of: the "use" (or CREATE DATABASE) among
    // its opening session settings; empty when it names none there. charset (when
    // given): the set the script names it in, from its SET NAMES before it (empty when
    // it sets none: the connection's).
    static std::string ScriptDatabase(const QString& scriptFile, int codePage, std::string* charset = nullptr);

    // A character set in which no character holds a byte of a quote or a backslash, so
    // that its text reads as the check read it (not so big5, cp932, gbk, sjis, gb18030).
    static bool PlainCharset(const std::string& name);

    // Whether two database names are one database on the server.
    static bool SameName(const std::string& a, const std::string& b, bool caseSensitive);

private:
    class TCheck;
    friend class TCheck;

    // How the session reads quotes and backslashes now, as the check follows its mode.
    TSqlReading Reading() const;
    // A statement restored into the script's own database.
    TAction OwnStatement(std::string& text, const std::vector<TStatementToken>& tokens) const;
    void Need(const std::string& privilege) const;
    void Need(const TNeed& need) const;
    // The needs of a statement of the kinds a backup holds (and the like); own: whether a
    // qualifier names the target (or the archive's database).
    void NeedsOf(const restore::TStatement& s, std::size_t n, const std::function<bool(const std::string&)>& own) const;

    // The names in the set the session reads statements in now; a name the set cannot
    // hold is none. plain: the set holds no quote or backslash byte inside a character
    // (PlainCharset), so that the check reads any of its bytes as the server does; in
    // another set only ASCII is read alike.
    struct TNames {
        std::optional<std::string> target, archive;
        std::vector<std::string> databases;
        bool plain = true;
    };
    const TNames& SessionNames() const;
    // A name of a statement as the names given are written (for messages).
    std::string GivenName(const std::string& name) const;
    std::string SessionCharset() const;

    std::string target_;
    std::string archive_;
    bool caseSensitive_ = true;
    bool intoOwn_ = false;
    TServerKind server_;
    std::vector<std::string> databases_;
    std::string namesCharset_, archiveCharset_;
    mutable std::map<std::string, TNames> names_;  // by the set they are written in
    std::string databaseDefault_;
    // User variables the script set to a session setting ("@OLD_X=@@X"): the setting
    // and its value then (a literal; empty when not known).
    mutable std::map<std::string, std::pair<std::string, std::string>> copies_;
    // The session's settings as the script's statements so far leave them.
    std::map<std::string, std::string> initial_;
    mutable std::map<std::string, std::string> session_;
    // Between a backup's change of the database's default for a stored object and its
    // change back: whether the first one ran (a default the target has already is not
    // set again).
    enum class TDefault { Own, Changed, Kept };
    mutable TDefault databaseDefaultState_ = TDefault::Own;
    // Into its own database: the database's default as the statements so far leave it
    // (empty: not known), and whether a USE of another database left the session there.
    mutable std::string ownDefault_;
    mutable bool elsewhere_ = false;
    mutable std::vector<std::string> privileges_;
    mutable std::vector<TNeed> needs_;
    mutable std::map<std::string, std::string> triggerTables_;
    mutable std::map<std::string, std::vector<std::string>> tableColumns_;
    // Into its own database: the database a USE left the session in (empty: the target).
    mutable std::string ownCurrent_;
};
