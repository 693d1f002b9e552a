/*
 * Runs the server monitor's reads and kills on one detached thread, which owns a single
 * TMySQLServer and reconnects it to each source in turn. The window queues work through StartRound
 * and Kill. Run serves queued kills before the pending round, calls ReadServer for each source,
 * and posts every result, and then a round end, to the receiver's thread through Post. The queues
 * and flags live in a State shared by the worker object and the thread, so the thread can outlive
 * the object. A TMonitorCut, reset by Begin before each server or kill, lets Cut end the login or
 * statement being waited on.
 */
#include "windows/ServerMonitorWorker.h"

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "client/MySQLServer.h"
#include "client/StallWatch.h"
#include "model/MySQLClasses.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"
#include "windows/RunningJobs.h"

namespace {

QString Decode(int codePage, const char* bytes, unsigned long length) {
    // A null cell becomes empty text, as TMonitorResult promises for NULL.
    if (!bytes) return {};
    const std::string_view text(bytes, length);
    // Zero, negative and 65001 pages, and a page whose conversion throws, fall through to UTF-8
    // decoding.
    if (codePage > 0 && codePage != 65001) {
        try {
            return CodePageToUnicode(codePage, text);
        } catch (const std::exception&) {
            // An unknown page: show the bytes as the program's own text.
        }
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Connects server to the source's settings; false (with the message) when it fails.
bool Connect(TMySQLServer& server, const TMonitorSource& source, std::string& error) {
    try {
        // The same server object is reused for every source, so whatever link it still holds from
        // the previous one is dropped before its settings are replaced.
        server.Close();
        AssignConnection(*source.Settings, server);
        server.SetNetTimeout(TServerMonitorWorker::kNetTimeoutSeconds);
        server.Open();
        // Open returning without a handle counts as a failure too, so a true result means Handle()
        // is usable.
        if (!server.Handle()) throw EDatabaseError("Not connected");
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        // The cleanup Close is guarded so that its own failure cannot replace the error already
        // stored.
        try {
            server.Close();
        } catch (...) {
        }
        return false;
    }
}

// The login cut of cut armed on this thread while it lives (nothing without a cut).
struct TArmedLogin {
    explicit TArmedLogin(const TMonitorCut* cut) {
        // The callers scope this object to the Connect call, so a Cut during the login reaches the
        // login cut, and a Cut during the statement reaches the stall watch instead.
        if (cut) armed.emplace(cut->Login());
    }
    std::optional<TLoginCut::TArmed> armed;
};

// A statement's link watched so that cut can shut it, while it lives.
struct TWatchedLink {
    TWatchedLink(TMySQLServer& server, TMonitorCut* c) : cut(c) {
        // With no cut nothing is watched and the destructor does nothing.
        if (!cut) return;
        watch.emplace(server.Handle(), TMySQLServer::kStallCheckSeconds, server.AnswerCheck());
        cut->Watch(&*watch);
    }
    ~TWatchedLink() {
        // Unregisters before the optional watch member is destroyed, so the cut never keeps a
        // pointer to a destroyed watch.
        if (cut) cut->Watch(nullptr);
    }
    TMonitorCut* cut;
    std::optional<TStallWatch> watch;
};

}  // namespace

TMonitorCut::TMonitorCut() : login_(std::make_unique<TLoginCut>()) {}

TMonitorCut::~TMonitorCut() = default;

void TMonitorCut::Cut() {
    // Flag, login cut and watch change under one lock, so a watch registered afterwards still sees
    // cut_ in Watch and is cut there.
    std::lock_guard lock(mutex_);
    cut_ = true;
    login_->Cut();
    if (watch_) watch_->Cut();
}

bool TMonitorCut::Cancelled() const {
    std::lock_guard lock(mutex_);
    return cut_;
}

void TMonitorCut::Begin() {
    std::lock_guard lock(mutex_);
    cut_ = false;
    // A login cut that has fired is swapped for a fresh one, so the next server's login does not
    // start out cut.
    if (login_->Cancelled()) login_ = std::make_unique<TLoginCut>();
}

const TLoginCut& TMonitorCut::Login() const {
    // Begin and the only caller (TArmedLogin) both run on the worker's thread, so the referenced
    // TLoginCut is not replaced while it is armed.
    std::lock_guard lock(mutex_);
    return *login_;
}

void TMonitorCut::Watch(TStallWatch* watch) {
    std::lock_guard lock(mutex_);
    watch_ = watch;
    // Registering after a Cut cuts at once, closing the gap between a Cancel and a statement
    // starting.
    if (watch_ && cut_) watch_->Cut();
}

TMonitorResult TServerMonitorWorker::ReadServer(TMySQLServer& server, const TMonitorSource& source,
                                                TMonitorQuery query, TMonitorCut* cut) {
    TMonitorResult r;
    r.Query = query;
    r.Server = source.Name;
    r.CodePage = source.Settings ? source.Settings->Codepage() : 0;
    // After a Cut, the failure is reported as a cancellation: rows and ids are dropped and Error
    // is replaced, so it does not read as a server fault.
    const auto cancelled = [&] {
        if (!cut || !cut->Cancelled()) return false;
        r.Cancelled = true;
        r.Error = TMySQLServer::ReadStoppedMessage(true);
        r.Rows.clear();
        r.Ids.clear();
        return true;
    };
    bool connected = false;
    {
        TArmedLogin armed(cut);
        connected = Connect(server, source, r.Error);
    }
    if (!connected) {
        // A cancelled connect reports Cancelled, not ConnectFailed.
        r.ConnectFailed = !cancelled();
        return r;
    }
    const std::uint32_t ver = server.IntVer();
    std::string sql;
    switch (query) {
    case TMonitorQuery::ProcessList:
        // Older servers get the plain list; for variables and status, servers below the compared
        // versions are marked Skipped and return before any statement, giving an empty column with
        // no error.
        sql = ver < 32307 ? "show processlist" : "show full processlist";
        break;
    case TMonitorQuery::Variables:
        if (ver < 32122) r.Skipped = true;
        sql = "show variables";
        break;
    case TMonitorQuery::Status:
        if (ver < 32210) r.Skipped = true;
        sql = "show status";
        break;
    }
    if (r.Skipped) return r;
    const TMySQLFunctions& f = MySQLFunctions();
    try {
        // The handle lock is held from the id read through the fetch loop, until the try block
        // ends.
        auto lock = server.LockHandle();
        MYSQL* h = server.Handle();
        // OwnId lets the loop drop the monitor's own connection; Started travels with the rows so
        // a later kill can check it reaches the same run.
        r.OwnId = f.mysql_thread_id(h);
        r.Started = TMySQLServer::SessionOf(h).started;
        TWatchedLink watched(server, cut);
        server.SendQuery(h, sql);
        TMySQLResult res = TMySQLResult::Use(h, ver);
        // A statement without a result set gives no rows and no error.
        if (!res) return r;
        const unsigned n = res.NumFields();
        std::vector<int> columns;
        if (query == TMonitorQuery::ProcessList) {
            // By name, so a server that adds columns (Progress) or orders them otherwise
            // still fills the right cells.
            MYSQL_FIELD* fields = f.mysql_fetch_fields(res.Get());
            // columns always holds eight entries in this fixed order: a server listing Id, User,
            // Host, db, Command, Time, State, Info, Progress gives 0 to 7, and a name it lacks
            // gives -1, hence an empty cell.
            for (const char* want : {"Id", "User", "Host", "db", "Command", "Time", "State", "Info"}) {
                int found = -1;
                for (unsigned i = 0; i < n && found < 0; ++i)
                    if (QString::fromUtf8(fields[i].name).compare(QLatin1String(want), Qt::CaseInsensitive) == 0)
                        found = static_cast<int>(i);
                columns.push_back(found);
            }
        } else {
            // Variables and status take the first two columns as name and value; a one-column
            // result gives empty values.
            columns = {0, n > 1 ? 1 : -1};
        }
        while (MYSQL_ROW row = res.Fetch()) {
            const unsigned long* lengths = res.Lengths();
            std::vector<QString> cells;
            cells.reserve(columns.size());
            for (int c : columns) cells.push_back(c < 0 ? QString() : Decode(r.CodePage, row[c], lengths[c]));
            if (query == TMonitorQuery::ProcessList) {
                bool ok = false;
                // " 42 " parses as 42; a cell that is not a number keeps its row with Id 0.
                const std::uint64_t id = cells[0].trimmed().toULongLong(&ok);
                if (ok && id == r.OwnId) continue;  // the monitor's own connection
                // Ids stays index-aligned with Rows, since the own-connection row is left out of
                // both.
                r.Ids.push_back(ok ? id : 0);
            }
            r.Rows.push_back(std::move(cells));
        }
    } catch (const std::exception& e) {
        r.Error = e.what();
        // Partial rows are discarded, so the window gets either a whole list or an error, which
        // cancelled() may then turn into a cancellation.
        r.Rows.clear();
        r.Ids.clear();
        cancelled();
        try {
            server.Close();
        } catch (...) {
        }
    }
    return r;
}

TMonitorKillResult TServerMonitorWorker::KillProcess(TMySQLServer& server, const TMonitorSource& source,
                                                     std::uint64_t id, std::int64_t started, TMonitorCut* cut) {
    TMonitorKillResult r;
    r.Server = source.Name;
    r.Id = id;
    r.CodePage = source.Settings ? source.Settings->Codepage() : 0;
    bool connected = false;
    {
        TArmedLogin armed(cut);
        connected = Connect(server, source, r.Error);
    }
    if (!connected) {
        if (cut && cut->Cancelled()) {
            r.Cancelled = true;
            r.Error = TMySQLServer::NotSentMessage(true);
        }
        return r;
    }
    // A restarted server gives the numbers out again: the listed one may be another
    // client's now. Start times of one run may be a second apart.
    const std::int64_t now = TMySQLServer::SessionOf(server.Handle()).started;
    // The kill goes ahead only when both start times are known and at most one second apart:
    // started 1000 with now 1001 passes, now 1003 is refused, and a zero on either side is
    // refused.
    if (!now || !started || now - started > 1 || started - now > 1) {
        r.Error = !now || !started
                      ? "Whether process # " + std::to_string(id) + " is still the process of that number is not "
                        "known (the server's start time could not be read), so it was not ended."
                      : "The server has restarted since the list was read, so process # " + std::to_string(id) +
                            " ended with it, and its number may be another client's now. Nothing was sent.";
        try {
            // Nothing was sent, so the connection is just closed.
            server.Close();
        } catch (...) {
        }
        return r;
    }
    try {
        TWatchedLink watched(server, cut);
        // The id is a number of our own making, never text taken from a cell.
        server.ExecSQL("kill " + std::to_string(id));
    } catch (const std::exception& e) {
        r.Error = e.what();
        if (cut && cut->Cancelled()) {
            // Sent, and cut while the server had it: whether it ended the process is not known.
            r.Cancelled = true;
            r.Error = "The wait for the server was cancelled, so the connection to it was closed. Whether process # " +
                      std::to_string(id) + " was ended is not known: the process list shows it once the server "
                      "answers again.";
        }
        try {
            server.Close();
        } catch (...) {
        }
    }
    return r;
}

// Shared through shared_ptr by the worker, the thread and each posted lambda, so the thread and
// queued callbacks keep valid state after the worker is destroyed.
struct TServerMonitorWorker::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool alive = true;    // the thread has not ended
    bool working = false; // inside a call to a server
    bool counted = false; // it outlived the worker and counts as a running job
    // CancelRoundLocked with lastRound 7 sets this to 8: round 7 stops before its next server,
    // while a later round 8 runs.
    std::uint64_t cancelBelow = 0;  // rounds below this end before their next server
    std::uint64_t lastRound = 0;
    struct Round {
        std::uint64_t id;
        TMonitorQuery query;
        std::vector<TMonitorSource> sources;
    };
    std::optional<Round> pending;
    struct Kill {
        TMonitorSource source;
        std::uint64_t id;
        std::int64_t started;
    };
    std::deque<Kill> kills;
    // Becomes null if the receiver is destroyed; Post checks it.
    QPointer<QObject> receiver;
    std::function<void(const TMonitorResult&)> onResult;
    std::function<void(std::uint64_t)> onRoundEnd;
    std::function<void(const TMonitorKillResult&)> onKill;
    TMonitorCut cut;
    std::condition_variable idle;

    void Idle() {
        std::lock_guard<std::mutex> lock(mutex);
        working = false;
        // Wakes WaitIdle, which waits for working to be cleared.
        idle.notify_all();
    }

    // Hands fn to the receiver's thread unless the worker has gone.
    void Post(std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(mutex);
        // The check and the queueing share the mutex with the destructor, so nothing is queued
        // once stop is set.
        if (stop || !receiver) return;
        QMetaObject::invokeMethod(receiver.data(), std::move(fn), Qt::QueuedConnection);
    }

    void Run(const std::shared_ptr<State>& self) {
        TMySQLServer server;
        server.SetLoginPrompt(false);
        for (;;) {
            std::optional<Round> round;
            std::optional<Kill> kill;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stop || pending || !kills.empty(); });
                if (stop) break;
                working = true;
                // Kills are served before any pending round.
                if (!kills.empty()) {
                    kill = std::move(kills.front());
                    kills.pop_front();
                    // Under the lock: a Cancel (Cut) comes before the kill leaves the queue,
                    // or after this, when it cuts the kill.
                    cut.Begin();
                } else {
                    // Taking the round empties pending, so a StartRound during this round becomes
                    // the next one and ends this one (see below).
                    round = std::move(pending);
                    pending.reset();
                }
            }
            if (kill) {
                TMonitorKillResult r = KillProcess(server, kill->source, kill->id, kill->started, &cut);
                Post([self, r] { if (self->onKill) self->onKill(r); });
                Idle();
                continue;
            }
            bool cancelled = false;
            for (const TMonitorSource& source : round->sources) {
                {
                    // Under the lock, as a kill's.
                    std::lock_guard<std::mutex> lock(mutex);
                    // Checked before each server: with round 3 running, StartRound(4) makes
                    // pending->id 4 > 3, so round 3 stops and posts no round end.
                    cancelled = stop || round->id < cancelBelow || (pending && pending->id > round->id);
                    if (!cancelled) cut.Begin();
                }
                if (cancelled) break;
                TMonitorResult r = ReadServer(server, source, round->query, &cut);
                r.Round = round->id;
                Post([self, r = std::move(r)] { if (self->onResult) self->onResult(r); });
            }
            if (!cancelled) {
                const std::uint64_t id = round->id;
                Post([self, id] { if (self->onRoundEnd) self->onRoundEnd(id); });
            }
            Idle();
        }
        try {
            server.Close();
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(mutex);
        // alive is cleared under the lock so WaitIdle stops waiting; counted means the destructor
        // added a running job while this thread was inside a call, and it is taken back on the
        // application's thread.
        alive = false;
        idle.notify_all();
        if (counted) {
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, [] { DecRunningJobs(); }, Qt::QueuedConnection);
        }
    }
};

TServerMonitorWorker::TServerMonitorWorker(QObject* receiver,
                                           std::function<void(const TMonitorResult&)> onResult,
                                           std::function<void(std::uint64_t)> onRoundEnd,
                                           std::function<void(const TMonitorKillResult&)> onKill)
    : state_(std::make_shared<State>()) {
    // Receiver and callbacks are set before the thread starts, so Run never sees them unset.
    state_->receiver = receiver;
    state_->onResult = std::move(onResult);
    state_->onRoundEnd = std::move(onRoundEnd);
    state_->onKill = std::move(onKill);
    // Detached: the destructor never joins, and the thread keeps State alive through its own copy.
    std::thread([s = state_] { s->Run(s); }).detach();
}

TServerMonitorWorker::~TServerMonitorWorker() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
    state_->receiver = nullptr;
    // Only a thread inside a server call is counted as a running job; an idle one wakes, sees stop
    // and leaves its loop.
    if (state_->alive && state_->working) {
        state_->counted = true;
        IncRunningJobs();
    }
    state_->wake.notify_all();
    state_->idle.notify_all();
}

void TServerMonitorWorker::StartRound(std::uint64_t round, TMonitorQuery query,
                                      std::vector<TMonitorSource> sources) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pending = State::Round{round, query, std::move(sources)};
    // max keeps lastRound at the highest id given, so a cancel covers every round started so far.
    state_->lastRound = std::max(state_->lastRound, round);
    state_->wake.notify_all();
}

void TServerMonitorWorker::CancelRound() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    CancelRoundLocked();
}

void TServerMonitorWorker::CancelRoundLocked() {
    state_->pending.reset();
    state_->cancelBelow = state_->lastRound + 1;
    state_->idle.notify_all();
}

void TServerMonitorWorker::Cut() {
    // Everything asked before the Cancel ends: the round, the call to a server under way,
    // and the kills still queued, which are sent nothing (a kill left queued would log in
    // after the Cancel and wait for the stopped server all the same).
    std::deque<State::Kill> dropped;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        CancelRoundLocked();
        // Kills are answered after the lock is released, because Post takes the same non-recursive
        // mutex.
        dropped.swap(state_->kills);
        // Cutting under the lock orders it with Run's Begin, so a kill already dequeued is cut
        // rather than left running.
        state_->cut.Cut();
    }
    for (const State::Kill& k : dropped) {
        TMonitorKillResult r;
        r.Server = k.source.Name;
        r.Id = k.id;
        r.Cancelled = true;
        r.Error = TMySQLServer::NotSentMessage(true);
        // Each dropped kill still gets exactly one answer, marked Cancelled.
        state_->Post([s = state_, r] { if (s->onKill) s->onKill(r); });
    }
}

void TServerMonitorWorker::WaitIdle() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->idle.wait(lock, [this] {
        // A stopped or ended worker also releases the waiter, so WaitIdle cannot block on a thread
        // that will never go idle.
        return state_->stop || !state_->alive || (!state_->working && !state_->pending && state_->kills.empty());
    });
}

void TServerMonitorWorker::Kill(TMonitorSource source, std::uint64_t id, std::int64_t started) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Kills queue in order behind each other but ahead of any pending round.
    state_->kills.push_back({std::move(source), id, started});
    state_->wake.notify_all();
}
