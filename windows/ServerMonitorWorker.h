#pragma once
// TServerMonitorWorker: the server monitor's one connection, on a thread of its own.
//
// The window hands it rounds (process list, variables or status of each ticked
// connection) and kill commands; the worker reconnects its connection to each server in
// turn, reads the list and hands each server's rows back to the window's thread as soon
// as they are read. So a server that stops answering holds up only its own part of the
// round (until the connect or read timeout), never the window.
//
// A newer round replaces a pending one and ends the running one before its next server.
// Results go to the receiver's thread through queued calls; once the worker is
// destroyed nothing more arrives. Destruction never waits for a server: a thread still
// inside a call finishes it alone and counts as a running job until then, so the
// program does not unload the client library under it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

class QObject;
class TLoginCut;
class TMySQLServer;
class TStallWatch;

// Ends the worker's wait for a server at once, from any thread (Cancel in the wait box):
// its login through a TLoginCut, its statement through the link's TStallWatch. A cut holds
// until Begin starts the next server.
class TMonitorCut {
public:
    TMonitorCut();
    ~TMonitorCut();
    TMonitorCut(const TMonitorCut&) = delete;
    TMonitorCut& operator=(const TMonitorCut&) = delete;
    // Any thread.
    void Cut();
    bool Cancelled() const;
    // The worker's side: before each server; the cut of its logins (armed on the worker's
    // thread); the watch of its statement while that runs (null: none).
    void Begin();
    const TLoginCut& Login() const;
    void Watch(TStallWatch* watch);

private:
    mutable std::mutex mutex_;
    std::unique_ptr<TLoginCut> login_;
    TStallWatch* watch_ = nullptr;
    bool cut_ = false;
};

enum class TMonitorQuery { ProcessList, Variables, Status };

// One connection to read: its name and an unconnected copy of its settings, made on the
// window's thread (the worker never reads the main window's objects).
struct TMonitorSource {
    QString Name;
    std::shared_ptr<TMySQLServer> Settings;
};

// What one server gave in a round.
struct TMonitorResult {
    std::uint64_t Round = 0;
    TMonitorQuery Query = TMonitorQuery::ProcessList;
    QString Server;
    int CodePage = 0;
    // Empty on success: the message as it came (8-bit, in CodePage). ConnectFailed tells
    // a failed connect from a failed statement.
    std::string Error;
    bool ConnectFailed = false;
    // The server is too old for the list (an empty column, no error).
    bool Skipped = false;
    // The wait was cancelled (TMonitorCut): nothing was read, Error says so.
    bool Cancelled = false;
    // Process list: Id, User, Host, db, Command, Time, State, Info (NULL as empty
    // text); variables and status: name, value. Texts decoded with CodePage.
    std::vector<std::vector<QString>> Rows;
    // Process list: each row's Id as a number (0 when the text is not one).
    std::vector<std::uint64_t> Ids;
    // The worker's own connection id on that server (never listed).
    std::uint64_t OwnId = 0;
    // The start time of the server's run the rows were read from (0: not known): a
    // listed number names its process on that run only.
    std::int64_t Started = 0;
};

struct TMonitorKillResult {
    QString Server;
    std::uint64_t Id = 0;
    int CodePage = 0;
    std::string Error;  // empty when the server took the KILL
    bool Cancelled = false;  // the wait was cancelled (TMonitorCut)
};

class TServerMonitorWorker {
public:
    // The callbacks run on receiver's thread; receiver must outlive the worker.
    TServerMonitorWorker(QObject* receiver, std::function<void(const TMonitorResult&)> onResult,
                         std::function<void(std::uint64_t round)> onRoundEnd,
                         std::function<void(const TMonitorKillResult&)> onKill);
    ~TServerMonitorWorker();
    TServerMonitorWorker(const TServerMonitorWorker&) = delete;
    TServerMonitorWorker& operator=(const TServerMonitorWorker&) = delete;

    // Seconds a read or write may wait on a server (the connect has its own timeout).
    static constexpr unsigned kNetTimeoutSeconds = 10;

    void StartRound(std::uint64_t round, TMonitorQuery query, std::vector<TMonitorSource> sources);
    // Forgets a pending round and ends the running one before its next server.
    void CancelRound();
    // Sends "KILL <id>" to the server (before any pending round), unless the server is not
    // provably the run started at started that listed id.
    void Kill(TMonitorSource source, std::uint64_t id, std::int64_t started);
    // Ends the running round and its wait for a server at once (a kill's too), from the
    // window's thread: Cancel in the wait box.
    void Cut();
    // Waits until nothing is left to do (no round, no kill, none running); any thread.
    void WaitIdle();

    // Reads one server on the calling thread with server (connected here to source's
    // settings); cut, when given, may end its waits. The worker's thread runs this; tests
    // may call it directly.
    static TMonitorResult ReadServer(TMySQLServer& server, const TMonitorSource& source, TMonitorQuery query,
                                     TMonitorCut* cut = nullptr);
    static TMonitorKillResult KillProcess(TMySQLServer& server, const TMonitorSource& source, std::uint64_t id,
                                          std::int64_t started, TMonitorCut* cut = nullptr);

private:
    struct State;
    // CancelRound's work, with state_->mutex held.
    void CancelRoundLocked();
    std::shared_ptr<State> state_;
};
