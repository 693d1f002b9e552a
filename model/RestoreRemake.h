#pragma once
// TRestoreRemake: what a restore into its own database replaced, and making it again
// when the run ends part way. A backup drops each object before it makes it anew (a
// table's drop takes its triggers with it); a run that ends between the two (a stop, a
// failure, a right lacking after all) would leave the object dropped. The run tells this
// class of every statement it ran and of the ones it did not, and on its end part way
// every object it dropped or began to replace and did not finish is made again whole
// from the script: a table with all its rows, a view, a routine, a trigger.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "client/SessionReading.h"
#include "model/RestoreStatement.h"

class TMySQLServer;

class TRestoreRemake {
public:
    TRestoreRemake(std::string database, bool caseSensitive, TServerKind server)
        : database_(std::move(database)), caseSensitive_(caseSensitive), server_(server) {}

    // A statement of the script, in order: ran, or not run (the one that failed and every
    // one after it).
    void Seen(std::string& statement, const std::vector<TStatementToken>& tokens, const TSqlReading& reading,
              bool ran);
    // The statements after the last one seen are not known (the script could not be read
    // on): every object the run touched is taken as not finished.
    void RestUnknown() { restUnknown_ = true; }

    // Whether an object is to be made again.
    bool Broken() const { return !BrokenKeys().empty(); }
    // Whether a statement that ran wrote an object: only then may one be left unfinished.
    bool Touched() const { return !ran_.empty(); }

    // Makes again, from the script read anew, every object dropped or begun and not
    // finished: its statements run again in the script's order with the session settings
    // around them. step is called before each statement of the script read (run or
    // passed over), as the run calls its own: the window shows progress and lets the
    // event loop turn there. It must not raise: a re-make is not stopped half-way, which
    // would leave the object in hand half made. Returns what it says about them ("" when
    // nothing was to be made): each one it could not make named with the statement and the
    // server's words, and whether a second run can make it (what failed of the moment: a
    // link, a lock, memory) or stops at it the same way (the server refused the
    // statement as it stands); never raises. The connection stands in the database and its session
    // settings are set back by the caller.
    std::string Remake(TMySQLServer& server, const QString& script, const std::function<void()>& step = {});
    // What is said of every object to be made again when no link to the server could be
    // made again (why: the reason).
    std::string Unmade(const std::string& why) const;

    // The objects a statement writes, as keys: "T" + a table's, view's or sequence's
    // name, "P"/"F" + a routine's, "G" + a trigger's (the last three upper-case). drop:
    // the statement drops them (CREATE OR REPLACE TABLE too); table: the key of the table
    // a CREATE TRIGGER makes its trigger on.
    struct TObjects {
        std::vector<std::string> keys;
        std::vector<std::string> names;  // as written, for messages
        bool drop = false;
        std::string table;
    };
    TObjects ObjectsOf(const restore::TStatement& s, std::size_t n) const;

private:
    // In the order the script first names them.
    std::vector<std::string> BrokenKeys() const;

    std::string database_;
    bool caseSensitive_;
    TServerKind server_;
    bool restUnknown_ = false;
    std::map<std::string, std::string> shown_;    // key: the name as written
    std::vector<std::string> order_;              // keys in the order first seen
    std::set<std::string> ran_;                   // keys of statements that ran
    std::set<std::string> notRun_;                // keys of statements that did not
    std::set<std::string> droppedTables_;         // table keys a statement that ran dropped
    std::map<std::string, std::string> triggers_;  // trigger key: its table's key
    std::set<std::string> triggersNotRun_;        // triggers whose CREATE did not run
};
