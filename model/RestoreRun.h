#pragma once
// TRestoreRun: the run of a restore. A backup's script, extracted already, goes to the
// database the restore was started for, on that database's own connection: restored into
// the database it was made of, statement by statement as it stands; into another one (or
// when it names none), every statement is checked first (TRestoreTarget) and nothing is
// sent until the last one passed, then each is sent as the check read it. The restore
// window drives it and shows its progress.
#include <functional>
#include <string>
#include <vector>

#include <QString>

class TMySQLServer;

class TRestoreRun {
public:
    // server: the database's connection; database: its name, the restore's target.
    TRestoreRun(TMySQLServer& server, std::string database, QString scriptFile);

    // Reads which database the script was made of, how the server tells database names
    // apart and which databases it has. Raises as the file or the server does.
    void Prepare();
    // The database the script was made of (empty when it names none), in the
    // connection's set where that holds it.
    const std::string& ArchiveDatabase() const { return archiveShown_; }
    // The script was made of another database than the target.
    bool OfAnotherDatabase() const;

    // Remake: a run into its own database that ended part way makes again from the
    // script what it had dropped (TRestoreRemake); step is called before each statement
    // read for it, and what it raises there is let go: the re-make is not stopped.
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
    bool caseSensitive_ = true;
    std::vector<std::string> databases_;
};
