#pragma once
// TMySQLServer: one client connection to a MySQL server with its settings, version
// numbers, statements, name lists, identifier quoting and string escaping; it hands
// extra connections with the same settings to datasets and closes them, and its
// datasets, when it disconnects.
//
// Threads: one connection handle is used by one thread at a time. The server guards its
// own handle with a recursive mutex for a statement and its whole result; a dataset that
// shares the server's handle holds LockHandle() while it runs a statement and reads it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QString>

#include "client/CustomConnection.h"
#include "client/MySQLLibrary.h"
#include "client/ServerSession.h"
#include "platform/Exception.h"
#include "platform/StringList.h"

class TMySQLServer;
struct TMySQLLocalFeed;

// The server cannot be reached, stopped answering, or the user stopped waiting for it:
// what was shown stays as it was (TMySQLServer::WaitedRead, RelinkIfLost, a login).
KV_DECLARE_EXCEPTION(EServerUnreachable, EDatabaseError)
// A change whose statement was cut (the stall watch, Cancel) or lost while it waited: the
// server may have carried it out or not. The caller looks it up before it sends it again
// (TMySQLServer::EndUnsettledSession first).
KV_DECLARE_EXCEPTION(EOutcomeUnknown, EServerUnreachable)
// A statement of the window's thread given while another waits in the box: it was not
// sent (TMySQLServer::RefusedMessage).
KV_DECLARE_EXCEPTION(EStatementRefused, EDatabaseError)

// A dataset that lives on a server (its own handle or the server's). Datasets call
// TMySQLServer::RegisterClient when they take a connection from the server and
// UnRegisterClient when they let it go (at the latest in their destructor).
class TMySQLServerClient {
public:
    virtual ~TMySQLServerClient() = default;
    // connected=false: the server is about to disconnect; a client that is open and not
    // being destroyed closes itself now (releasing its own handle with
    // ReleaseConnection; it may unregister inside this call).
    // connected=true: the server has connected; nothing is expected.
    virtual void ServerConnectionChanged(TMySQLServer* server, bool connected) = 0;
};

// The boxes that the client layer shows itself. The dialogs layer installs real ones at
// start-up; until then an error box writes "Kelvane: " and its text to stderr and the
// input box answers its default.
struct TMySQLServerUi {
    std::function<void(const QString& text)> ErrorBox;
    std::function<QString(const QString& caption, const QString& prompt,
                          const QString& defaultValue)>
        InputBox;
    // Runs send (one statement's round trip) on a thread of its own and returns once it
    // has ended, keeping the windows painted meanwhile and taking no input outside a box
    // that, after about a second, names what waits (kind: "UPDATE", "INSERT", ...) and
    // offers Cancel, which calls cancel (it shuts the statement's link). The box stands on
    // owner, the window whose command waits (null: none was named). Called on the
    // window's thread only. False, with send not run, while another statement waits there
    // (the caller raises EStatementRefused). Unset: send runs on the calling thread.
    std::function<bool(const std::function<void()>& send, const QString& kind,
                       const std::function<void()>& cancel, QObject* owner)>
        WaitForStatement;
};
TMySQLServerUi& MySQLServerUi();

// Names, while it lives, the window whose command the waits of this thread belong to: their
// box stands on it (the innermost one wins over a server's own, SetWaitOwner).
class TBoxOwner {
public:
    explicit TBoxOwner(QObject* window);
    ~TBoxOwner();
    TBoxOwner(const TBoxOwner&) = delete;
    TBoxOwner& operator=(const TBoxOwner&) = delete;
    // The innermost window named on this thread, or null.
    static QObject* Current();

private:
    QPointer<QObject> window_;
    TBoxOwner* previous_;
};

// Makes server wait in the box while it lives (a connection shared with other windows, for
// one command), its box on owner when given; on the window's thread only, elsewhere it does
// nothing.
class TWaitInBox {
public:
    explicit TWaitInBox(TMySQLServer* server, QObject* owner = nullptr);
    ~TWaitInBox();
    TWaitInBox(const TWaitInBox&) = delete;
    TWaitInBox& operator=(const TWaitInBox&) = delete;

private:
    TMySQLServer* server_;
    bool was_ = false;
    std::optional<TBoxOwner> owner_;
};

// An unbuffered result (mysql_use_result) that is always freed. Fetch() raises the
// server's error when a row fetch ends with one, so an error never reads as the end.
class TMySQLResult {
public:
    TMySQLResult() = default;
    TMySQLResult(MYSQL* handle, MYSQL_RES* result, std::uint32_t intVer)
        : handle_(handle), result_(result), intVer_(intVer) {}
    TMySQLResult(TMySQLResult&& other) noexcept;
    TMySQLResult& operator=(TMySQLResult&& other) noexcept;
    TMySQLResult(const TMySQLResult&) = delete;
    TMySQLResult& operator=(const TMySQLResult&) = delete;
    ~TMySQLResult() { Free(); }

    // The current result of the last statement on handle; empty when the statement
    // gave no result set; raises (RaiseMySQLError with intVer) when it failed.
    static TMySQLResult Use(MYSQL* handle, std::uint32_t intVer);

    explicit operator bool() const { return result_ != nullptr; }
    MYSQL_RES* Get() const { return result_; }
    MYSQL* Handle() const { return handle_; }
    unsigned NumFields() const;
    // The next row, or nullptr after the last.
    MYSQL_ROW Fetch();
    // Byte lengths of the current row's columns.
    unsigned long* Lengths() const;
    // Reads what is left and frees the result.
    void Free();

private:
    MYSQL* handle_ = nullptr;
    MYSQL_RES* result_ = nullptr;
    std::uint32_t intVer_ = 0;
};

// What a connection logs in with, as plain values: taken on one thread, used on another
// (or later) to set up a server object of its own.
struct TMySQLLogin {
    std::string host, user, password, key, cert, ca, cipher;
    std::uint16_t port = 3306;
    bool ssl = false, compression = false;
    int codepage = 0;
    // Sets server to these values, without a login prompt.
    void ApplyTo(TMySQLServer& server) const;
};

class TMySQLServer : public TCustomConnection {
public:
    using TMySQLServerLoginEvent =
        std::function<void(TMySQLServer* server, TStringList& loginParams)>;

    explicit TMySQLServer(QObject* owner = nullptr);
    ~TMySQLServer() override;

    // --- Settings. Each setter except SetDatabaseName and SetReservedWords disconnects
    // first (a full Close with its events), then stores the value.
    const std::string& DatabaseName() const { return databaseName_; }
    // Selects the database on the live connection (also when unchanged); an empty name
    // is stored but selects nothing.
    void SetDatabaseName(const std::string& value);
    const std::string& Host() const { return host_; }
    void SetHost(const std::string& value);
    std::uint16_t Port() const { return port_; }
    void SetPort(std::uint16_t value);
    const std::string& UserName() const { return userName_; }
    void SetUserName(const std::string& value);
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& value);
    // Name=Value fallbacks read at connect: "USER NAME", "PASSWORD", "HOST", "PORT",
    // "ClientKey", "ClientCert", "CACert", "Cipher", "SSL", "COMPRESSION".
    const TStringList& Params() const { return params_; }
    void SetParams(const TStringList& value);
    // Words that QuoteName always quotes; setting does not disconnect.
    const TStringList& ReservedWords() const { return reservedWords_; }
    void SetReservedWords(const TStringList& value);
    bool SSL() const { return ssl_; }
    void SetSSL(bool value);
    const std::string& ClientKey() const { return clientKey_; }
    void SetClientKey(const std::string& value);
    const std::string& ClientCert() const { return clientCert_; }
    void SetClientCert(const std::string& value);
    const std::string& CACert() const { return caCert_; }
    void SetCACert(const std::string& value);
    const std::string& Cipher() const { return cipher_; }
    void SetCipher(const std::string& value);
    bool Compression() const { return compression_; }
    void SetCompression(bool value);
    // Windows code page of the server's texts (0: none). Also picks the connection's
    // character set (CharsetForCodepage); a page without one is refused at connect.
    int Codepage() const { return codepage_; }
    void SetCodepage(int value);
    // On, every statement and login of this server that the window's thread sends (over the
    // server's own handle or a dataset's) waits as a row statement does: on the statement
    // thread behind the wait box, with Cancel (a login's too) and the stall watch, a lost
    // link made again first. A cut or lost read raises EServerUnreachable, a cut or lost
    // change EOutcomeUnknown, each with its plain message. Only for a connection that
    // nothing else on the window's thread uses while it waits (a window's own, or a shared
    // one for the length of one command: TWaitInBox). Off by default.
    bool WaitsInBox() const { return waitsInBox_; }
    void SetWaitsInBox(bool on) { waitsInBox_ = on; }
    // The window the box of this server's waits stands on when the command names none
    // (TBoxOwner): the window whose own connection this is.
    QObject* WaitOwner() const { return waitOwner_.data(); }
    void SetWaitOwner(QObject* window) { waitOwner_ = window; }
    // Seconds a read or write on the connection may wait before it fails (0: no limit).
    // Taken at the next connect.
    unsigned NetTimeout() const { return netTimeout_; }
    void SetNetTimeout(unsigned seconds) { netTimeout_ = seconds; }
    // True: the server's own handle takes LOAD DATA LOCAL INFILE, but the file part of
    // such a statement comes only from the memory LoadLocalData hands over; a file the
    // server names is never read from disk, and extra connections refuse it. False: the
    // client library's own behaviour. Taken at the next connect.
    bool LocalDataOnly() const { return localDataOnly_; }
    void SetLocalDataOnly(bool value) { localDataOnly_ = value; }
    // The file name a LOAD DATA LOCAL INFILE statement of LoadLocalData names.
    static const char* LocalDataName() { return "kelvane-local-data"; }
    // Connected with LocalDataOnly and a client library that lets its file part be fed.
    bool LocalDataReady() const;
    // Runs sql, a LOAD DATA LOCAL INFILE statement naming LocalDataName() as its file,
    // on the server's handle with data as the file's bytes. Returns the affected rows
    // and sets warnings (when given) to the statement's warning count; raises the
    // server's error as ExecSQL does.
    std::uint64_t LoadLocalData(const std::string& sql, std::string_view data,
                                unsigned* warnings = nullptr);

    // --- Read-only connection facts; defaults while disconnected.
    const std::string& ServerVersion() const { return serverVersion_; }
    std::uint16_t Major() const { return major_; }
    std::uint16_t Minor() const { return minor_; }
    std::uint16_t Build() const { return build_; }
    std::uint32_t IntVer() const { return intVer_; }  // Major*10000 + Minor*100 + Build
    const std::string& ClientVersion() const { return clientVersion_; }
    std::uint32_t ClientIntVer() const { return clientIntVer_; }
    const std::string& Protocol() const { return protocol_; }
    const std::string& Info() const { return info_; }
    // The cipher of the live connection, empty without SSL.
    std::string SSLCipher() const;

    TMySQLServerLoginEvent OnLogin;

    // --- Handle and extra connections.
    MYSQL* Handle() const { return handle_.load(); }
    // Holds the server's own handle for a statement and its result.
    std::unique_lock<std::recursive_mutex> LockHandle() const {
        return std::unique_lock<std::recursive_mutex>(handleMutex_);
    }
    // Opens the connection when there is no handle.
    void CheckConnected();
    // A new client connection with the current settings (no database selected);
    // the caller releases it with ReleaseConnection.
    MYSQL* NewConnection();
    // Closes handle and empties it unless it is the server's own handle.
    void ReleaseConnection(MYSQL*& handle);

    // --- A link the server dropped (a restart, a lost network).
    // True when handle, with no statement under way, can no longer carry one: the library
    // gave its link up after an error, or the server closed its end while the link was
    // idle.
    static bool LinkLost(MYSQL* handle);
    // Connects handle again in place with what it was made with (host, login, database,
    // character set, options), so every holder of the pointer keeps a working handle;
    // the old session's variables and temporary tables are gone. Only where a statement
    // starts a unit of work of its own (a row's statement, a table design's load or save), never
    // inside a script whose session settings matter. Refused when the lost link was
    // inside a transaction, whose work the server has dropped. Raises the reason when the
    // server does not answer; true when it relinked, false when the link was not lost.
    // inBox: on the window's thread the login waits behind the wait box, whose Cancel cuts
    // it (EServerUnreachable).
    bool RelinkIfLost(MYSQL* handle, bool inBox = false);
    // The same for the server's own handle, under its lock (in the box with WaitsInBox);
    // false when not connected.
    bool RelinkIfLost();
    // The login settings of this moment (after a connect, with the Params fallbacks).
    TMySQLLogin Login() const;
    // A check, for any thread and for later, whether the server answers a new connection
    // with the settings of this moment within the connect timeout: a stopped or cut-off
    // server does not; one busy with a long statement does, and so does one that refuses
    // the login (too many connections). For TStallWatch.
    std::function<bool()> AnswerCheck() const;
    // Runs read, the caller's statements on the server's own handle, so that the windows
    // stay painted while the server is slow to answer: on the GUI thread through
    // MySQLServerUi().WaitForStatement (after about a second a box naming kind, with
    // Cancel), elsewhere directly; a TStallWatch ends a wait on a server that stopped. A
    // closed connection is opened first, a lost link made again, each login behind the box
    // with Cancel. Raises EServerUnreachable when the server cannot be reached, stops
    // answering or the wait is cancelled (EOutcomeUnknown when kind is a change, such as
    // "KILL"); read's other errors pass on. read runs on another thread: it touches nothing
    // but the handle and its own results. The caller holds no lock of the handle.
    void WaitedRead(const std::function<void()>& read, const QString& kind);
    // Sends sql on handle (the server's own or a dataset's) as mysql_real_query does and
    // gives its result, under a TStallWatch; with inBox, on the window's thread, the round
    // trip runs on the statement thread behind the wait box, whose Cancel cuts it. cut: the
    // watch or Cancel shut the link; cancelled: it was Cancel. The caller holds the handle.
    int SendWatched(MYSQL* handle, std::string_view sql, bool inBox, bool* cut, bool* cancelled) const;
    // Ends, over the server's own handle (a lost link made again first), the sessions whose
    // change on that handle was cut or lost while it waited, so that they can carry nothing
    // out any more, and forgets them; the look-up of the change comes after. Nothing
    // without one.
    void EndUnsettledSession();
    // A change on the server's own link was cut or lost and its session not ended yet
    // (EndUnsettledSession): the caller looks the change up before its next command.
    bool Unsettled() const { return !unsettledSessions_.empty(); }
    // Ends session on the server over handle (the caller holds it; its statements as
    // SendWatched sends them): KILL, then waits until the process list no longer shows it,
    // since a session whose statement the server has not taken yet would still run it later.
    // Nothing when handle's own session is session (its statement has ended), nor when the
    // server has restarted since session logged in: the session went with its run, and its
    // number may be another client's now. Where either run is not known, a number that
    // no session holds any more is taken as ended; one still held is refused, not ended.
    void EndSession(MYSQL* handle, const TServerSession& session, bool inBox) const;
    // The session handle carries, with the start time of the server's run it logged into
    // and whether its sql_mode kept a key of 0 then (read at each login and relink of this
    // class; 0 and false for a handle made elsewhere).
    static TServerSession SessionOf(MYSQL* handle);
    // The start time of the server's run, read over handle (now less its uptime, both by the
    // server); statusTable: in one statement from information_schema.global_status
    // (MariaDB), else from SHOW GLOBAL STATUS and a second statement for the time. 0 when
    // it cannot be read. zeroKept: in the same statement, whether the session's sql_mode
    // holds NO_AUTO_VALUE_ON_ZERO (false where not read).
    static std::int64_t ReadServerStart(MYSQL* handle, bool statusTable, bool* zeroKept = nullptr);
    // What EndSession says of a session still shown whose run is not known.
    static std::string RunUnknownMessage(unsigned long session);
    // How often a waiting statement's watch asks whether the server answers.
    static constexpr unsigned kStallCheckSeconds = 60;
    // What a read that a TStallWatch ended (or the user cancelled) says.
    static std::string ReadStoppedMessage(bool cancelled);
    // The same for a wait before a change's statement went out (its login, its USE).
    static std::string NotSentMessage(bool cancelled);
    // What a link lost while it read says (reason: the library's error).
    static std::string UnreachableMessage(const std::string& reason);
    // What a login that found no answering server says (code and reason: the library's).
    static std::string LoginFailedMessage(unsigned code, const std::string& reason);
    // True for the library's codes of a server that did not answer or a link lost.
    static bool NoAnswerCode(unsigned code);
    // What a statement that a TStallWatch ended says.
    static std::string StalledMessage();
    // What a statement whose wait the user cancelled says.
    static std::string CancelledMessage();
    // What a statement refused because another waits in the box says.
    static std::string RefusedMessage();
    // What a change whose link was lost while it waited says.
    static std::string LostMessage();
    // True for a statement (or a wait box's kind) that only reads: its first word is SELECT,
    // SHOW, DESCRIBE, DESC, EXPLAIN, HELP, USE or CONNECT.
    static bool ReadsOnly(std::string_view sqlOrKind);

    void RegisterClient(TMySQLServerClient* client);
    void UnRegisterClient(TMySQLServerClient* client);
    // Aliases for datasets.
    void RegisterDataset(TMySQLServerClient* client) { RegisterClient(client); }
    void UnregisterDataset(TMySQLServerClient* client) { UnRegisterClient(client); }
    int ClientCount() const { return static_cast<int>(clients_.size()); }

    // The one way errors are reported: a non-empty message is raised as it is; else the
    // library's error text of handle, as "%d - %s" when version > 32170 and the number
    // is not 0. Always raises EDatabaseError.
    [[noreturn]] static void RaiseMySQLError(MYSQL* handle, const std::string& message,
                                             std::uint32_t version);

    // --- Statements, lists and quoting.
    // Runs one statement on the server's handle and reads and frees any result it gives.
    // False when still not connected after CheckConnected.
    bool ExecSQL(const std::string& sql);
    // Statements joined by ";" (TJoinedStatements), count of them, in one round trip on
    // the server's handle, with multi-statements turned on for it; reads and frees every
    // result, calling ran (when set) with the number of replies read so far after each.
    // Gives how many ran as the replies tell. At a failure error holds its text, and
    // unknown says whether the statements after the last reply may have run all the same
    // (the link to the server was lost, or the server read the text as other statements);
    // else the next one failed and the rest did not run.
    std::size_t ExecJoined(const std::string& text, std::size_t count, std::string& error, bool& unknown,
                           const std::function<void(std::size_t)>& ran = {});
    // Turns the server's reading of several statements in one text on or off (off is how
    // a connection starts); false when the library or the server cannot.
    bool SetMultiStatements(bool on);
    // Whether the session reads strings without backslash escapes (NO_BACKSLASH_ESCAPES),
    // as the last statement's reply said; true when that cannot be told.
    bool NoBackslashEscapes() const;
    // Splits the script into statements and runs them in order; false when the script
    // holds no statement.
    bool ExecScript(const TStringList& script);
    bool ExecScript(const std::string& script);
    void GetDatabaseNames(TStringList& list);
    // An empty database name lists the current database.
    void GetTableNames(const std::string& databaseName, TStringList& list);
    void GetFieldNames(const std::string& databaseName, const std::string& tableName,
                       TStringList& list);
    // Empty unless connected with a DatabaseName; the table is not qualified.
    std::string GetCreateTable(const std::string& tableName);
    // Selects a database on handle (the server's own or a dataset's).
    bool SelectDatabase(MYSQL* handle, const std::string& databaseName);
    void Reload();
    // Escapes a value for a quoted SQL string: on the live connection with its character
    // set and quoting mode (NO_BACKSLASH_ESCAPES); without one, the library's plain rule.
    std::string EscapeString(const std::string& text);
    // Backquotes a name when needed (a backquote inside is doubled): a name that is not a
    // plain word, starts with a digit, or is reserved by today's servers or in
    // ReservedWords. Connected or not; only a server older than back-quotes gets it bare.
    std::string QuoteName(const std::string& name) const;

    // --- Helpers shared with datasets.
    // Sends one statement on handle (a trailing ";" cut for servers below 3.22) and raises
    // the server's error; reads no result.
    void SendQuery(MYSQL* handle, const std::string& sql) const;
    // Runs a statement on the server's own connection and reads its whole result: each
    // value as its bytes, NULL as no value. For small reads; raises the server's error.
    std::vector<std::vector<std::optional<std::string>>> SelectRows(const std::string& sql);
    // Reads and frees the current result and any further results on handle.
    static void DiscardResults(MYSQL* handle, std::uint32_t intVer);

    // Splits a version text into its numbers: '5.0.45a-log' -> 5, 0, 45.
    static void ParseVersion(const std::string& version, std::uint16_t& major,
                             std::uint16_t& minor, std::uint16_t& build);
    // The server character set whose bytes are the code page's (utf8mb4 for 0 and
    // 65001), "" for a page that has none: a connection of such a page is refused with
    // NoCharsetMessage (client/MySQLServerCharsets.cpp).
    static const char* CharsetForCodepage(int codepage);
    static bool CodepageHasCharset(int codepage);
    // The other way: the code page of a server character set's bytes (65001 for utf8,
    // utf8mb3 and utf8mb4; any letter case), -1 for a set without one.
    static int CodepageForCharset(std::string_view charset);
    // Whether a connection of codepage receives every character of a column in the server
    // character set charset as it is: the page's own set, ASCII, binary, a set of UTF-8
    // pages, or a single-byte set every character of which the page has. The server sends
    // a character the page lacks as "?"; false for a set it cannot tell of.
    static bool CodepageHoldsCharset(int codepage, std::string_view charset);
    // text, bytes in the server character set from, as the set to writes it; nothing when
    // to cannot hold it or a set has no code page. Text of ASCII is the same in both.
    static std::optional<std::string> TextInCharset(const std::string& text, std::string_view from,
                                                    std::string_view to);
    // "Code page 1253 (ANSI - Greek) has no character set on this server; choose Default
    // (UTF-8) in the connection's properties.", naming also the listed pages that hold
    // every character of the page.
    static std::string NoCharsetMessage(int codepage);

protected:
    void DoConnect() override;
    void DoDisconnect() override;
    bool GetConnected() const override { return handle_.load() != nullptr; }
    void SendConnectEvent(bool connecting) override;

private:
    // failedCode, when given, takes the library's error number of a refused connect. A
    // server that does not answer raises EServerUnreachable with the plain message, a login
    // cut (TLoginCut) the cancelled read's.
    MYSQL* Connect(bool ownHandle, unsigned* failedCode = nullptr);
    // Connect, behind the wait box with Cancel when the server waits in the box.
    MYSQL* ConnectInBox(bool ownHandle);
    // The server waits in the box, and this is the window's thread with a box installed.
    bool InBox() const;
    // The window a box of this server stands on (TBoxOwner's, else WaitOwner).
    QObject* BoxOwner() const;
    // SendWatched for any call of the library on handle (its result: 0 or an error).
    int CallWatched(MYSQL* handle, const std::string& kind, bool inBox, bool* cut, bool* cancelled,
                    const std::function<int()>& call) const;
    // A round trip of the window's thread in the box (call, named kind: "SELECT", "GRANT",
    // "USE"): a lost link made again first; a cut or lost one raises the plain message,
    // EOutcomeUnknown for a change.
    void CallInBox(MYSQL* handle, const std::string& kind, const std::function<int()>& call) const;
    void ResetVersion();
    void ApplyParams();
    void ShowError(const QString& text) const;

    // Written under the handle lock; read without it to ask whether we are connected.
    std::atomic<MYSQL*> handle_{nullptr};
    mutable std::recursive_mutex handleMutex_;
    std::vector<TMySQLServerClient*> clients_;

    std::string databaseName_;
    std::string host_ = "localhost";
    std::uint16_t port_ = 3306;
    std::string userName_ = "root";
    std::string password_;
    TStringList params_;
    TStringList reservedWords_;
    bool ssl_ = false;
    std::string clientKey_, clientCert_, caCert_, cipher_;
    bool compression_ = false;
    unsigned netTimeout_ = 0;
    bool waitsInBox_ = false;
    QPointer<QObject> waitOwner_;
    mutable std::vector<TServerSession> unsettledSessions_;
    bool localDataOnly_ = false;
    std::unique_ptr<TMySQLLocalFeed> feed_;  // what the own handle's LOAD DATA LOCAL reads
    int codepage_ = 0;

    std::string serverVersion_;
    std::uint16_t major_ = 3, minor_ = 21, build_ = 0;
    std::uint32_t intVer_ = 32100;
    std::string clientVersion_;
    std::uint16_t clientMajor_ = 3, clientMinor_ = 21, clientBuild_ = 0;
    std::uint32_t clientIntVer_ = 32100;
    std::string protocol_;
    std::string info_;
};
