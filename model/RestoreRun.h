#pragma once
// TRestoreRun: the run of a restore. A backup's script, extracted already, goes to the
// database the restore was started for, on that database's own connection: restored into
// the database it was made of, statement by statement as it stands; into another one (or
// when it names none), every statement is checked first (TRestoreTarget) and nothing is
// sent until the last one passed, then each is sent as the check read it. The restore
// window drives it and shows its progress.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "client/SessionReading.h"

class TAccountRights;
class TMySQLServer;
class TRestoreRemake;
class TRestoreTarget;
class TSQLScriptReader;

class TRestoreRun {
public:
    // server: the database's connection; database: its name, the restore's target.
    TRestoreRun(TMySQLServer& server, std::string database, QString scriptFile);

    // Reads which database the script was made of, how the server tells database names
    // apart and which databases it has. Raises as the file or the server does. A link the
    // server dropped meanwhile (a kill, a restart) is made again first, here and as Run
    // begins: nothing has been sent on it.
    void Prepare();
    // The database the script was made of (empty when it names none), in the
    // connection's set where that holds it.
    const std::string& ArchiveDatabase() const { return archiveShown_; }
    // The script was made of another database than the target.
    bool OfAnotherDatabase() const;
    // The columns the backup says the server could not show it whole (ENUM or SET members
    // of four-byte characters, "?" in the backup: "`t`.`c`, ..."); empty when none.
    const std::string& DefinitionWarning() const { return definitionWarning_; }

    // Remake: a run into its own database that ended part way makes again from the
    // script what it had dropped (TRestoreRemake), on a new link when the server dropped
    // the run's (a kill, a restart): the wait for the server to answer stands behind the
    // wait box, whose Cancel ends it. step is called before each statement read for it,
    // and what it raises there is let go: the re-make is not stopped.
    enum class TPass { Check, Send, Remake };
    // Runs the script. step is called before each statement of either pass and may raise
    // to stop the run, which then ends with that failure. Raises the first failure (a
    // refusal, the server's error) with the statement's number, line and start under it;
    // a privilege the script needs on the target that the account lacks is refused
    // before anything runs.
    // The session's settings are set back however the run ends, and the target's default
    // character set when the run ended while a stored object was made under another.
    void Run(const std::function<void(TPass)>& step);

private:
    // Makes the link again where the server dropped it; raises when it cannot.
    void Relink();
    // Where each need of the target (by its index) first arose, for the refusal.
    using TFirstNeeded = std::map<std::size_t, std::string>;
    // The session the check passes read the script in: the connection's settings as the
    // run starts; into another database without the modes that change how quotes and
    // backslashes read (mode and plainMode: the session's and that one).
    TScriptSession CheckSession(bool checked, TRestoreTarget& target, std::string& mode, std::string& plainMode);
    // Reads every statement before anything runs, for the rights it needs and (into
    // another database) whether a backup holds it: raises the refusal, with the
    // statement's place under it.
    void CheckAll(TRestoreTarget& target, const TScriptSession& session, bool checked,
                  const std::function<void(TPass)>& step, TFirstNeeded& firstNeeded);
    // Refuses, naming each right with its object and the first statement that needs one,
    // what the account's grants do not show held.
    void RefuseLacking(const TRestoreTarget& target, const TAccountRights& rights, const TFirstNeeded& firstNeeded);
    // The send pass; on a failure or a stop, the re-make, then the failure raised again.
    void SendAll(TRestoreTarget& target, bool checked, const std::string& mode, const std::string& plainMode,
                 const std::string& collation, const std::function<void(TPass)>& step);
    // After a run into its own database that ended part way: the rest of the script read
    // for what it would have made, and what the run left unfinished made again on a link
    // that works. Returns what it says ("" when nothing was to be made); never raises.
    // unlinked: why no link to the server could be made again (empty: the link works).
    std::string Remake(TRestoreRemake& remake, std::unique_ptr<TSQLScriptReader>& reader, std::string& statement,
                       bool read, const std::string& unlinked, const std::function<void(TPass)>& step);
    // The statements after the first done ones, read as written for what they would have
    // made: none of them ran, so no session can say how it reads them. False when the
    // script cannot be read through so.
    bool SeenAsWritten(TRestoreRemake& remake, int done) const;
    // The refusal of a restore into its own database whose script cannot be read through.
    std::string Untold(const std::string& why, const TSQLScriptReader* reader, const std::string& statement) const;
    // Ends the script's table locks on the shared connection; never raises.
    void Unlock();
    // Puts the shared connection back in the target, where a script's USE of another
    // database left it (its windows name their tables without the database); never raises.
    void InTarget();

    TMySQLServer& server_;
    std::string database_;
    QString script_;
    std::string archive_;        // as the script names it, in archiveCharset_
    std::string archiveCharset_;
    std::string archiveShown_;
    std::string namesCharset_;   // the set of the connection's names
    std::string definitionWarning_;
    bool caseSensitive_ = true;
    std::vector<std::string> databases_;
    TScriptSession sendSession_;  // the session the send pass began in
};
