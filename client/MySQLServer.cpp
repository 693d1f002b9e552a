#include "client/MySQLServer.h"
#include "client/ReservedWords.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>

#include <QCoreApplication>
#include <QThread>

#include "client/MySQLParser.h"
#include "client/StallWatch.h"
#include <mariadb/errmsg.h>
#include "client/StringUtils.h"
#include "platform/Exception.h"
#include "platform/SqlWords.h"

namespace {

const TMySQLFunctions& Api() { return MySQLFunctions(); }

// Connect timeout, so that an unreachable host does not freeze a window.
constexpr unsigned kConnectTimeoutSeconds = 10;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::uint16_t WordNumber(const std::string& word, std::uint16_t fallback) {
    int value = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || ec != std::errc() || ptr != word.data() + word.size() || value < 0 ||
        value > 65535)
        return fallback;
    return static_cast<std::uint16_t>(value);
}

std::string TrimRight(const char* text, unsigned long length) {
    std::string s(text ? text : "", text ? length : 0);
    std::size_t end = s.find_last_not_of(' ');
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

bool OnWindowThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool BoxInstalled() { return MySQLServerUi().WaitForStatement && OnWindowThread(); }

// Runs job behind the wait box (on the statement thread; box: on the window's thread with a
// box installed), else here; the job's exception is raised here. A job given while another
// waits in the box is not run (EStatementRefused): it could share the other's link.
void CarryInBox(const std::function<void()>& job, const QString& kind, const std::function<void()>& cancel, bool box,
                QObject* owner) {
    std::exception_ptr failed;
    const auto guarded = [&] {
        try {
            job();
        } catch (...) {
            failed = std::current_exception();
        }
    };
    if (box && BoxInstalled()) {
        if (!MySQLServerUi().WaitForStatement(guarded, kind, cancel, owner))
            throw EStatementRefused(TMySQLServer::RefusedMessage());
    } else {
        guarded();
    }
    if (failed) std::rethrow_exception(failed);
}

// The first word of a statement (leading blanks and comments skipped).
std::string StatementWord(std::string_view sql) {
    TBasicParser p(sql);
    p.SetLineComments({"-- ", "#"});
    p.SetBlockStarts({"/*"});
    p.SetBlockEnds({"*/"});
    for (p.NextToken(); p.Token().Kind != TokenKind::End; p.NextToken())
        if (p.Token().Kind == TokenKind::Word) {
            std::string word = p.TokenString();
            for (char& c : word)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            return word;
        }
    return {};
}

std::string ErrorText(MYSQL* handle) {
    const TMySQLFunctions& f = Api();
    const unsigned code = handle && f.mysql_errno ? f.mysql_errno(handle) : 0;
    const char* text = handle && f.mysql_error ? f.mysql_error(handle) : nullptr;
    return (code ? std::to_string(code) + " - " : std::string()) + (text ? text : "");
}

// Fills list with the first column of every row of sql on the server's handle.
void FillFirstColumn(TMySQLServer& server, const std::string& sql, TStringList& list) {
    auto lock = server.LockHandle();
    MYSQL* handle = server.Handle();
    if (!handle) return;  // disconnected by another thread meanwhile
    list.BeginUpdate();
    try {
        list.Clear();
        server.SendQuery(handle, sql);
        TMySQLResult result = TMySQLResult::Use(handle, server.IntVer());
        if (!result) TMySQLServer::RaiseMySQLError(handle, {}, server.IntVer());
        while (MYSQL_ROW row = result.Fetch()) {
            unsigned long* lengths = result.Lengths();
            list.Add(TrimRight(row[0], lengths ? lengths[0] : 0));
        }
    } catch (...) {
        list.EndUpdate();
        throw;
    }
    list.EndUpdate();
}

// The start time of the server's run each handle's session logged into, by handle: a
// session's number is told apart from the same number on a restarted server by it. With
// it, whether the session's sql_mode kept a key of 0 at its login.
struct TStart {
    std::int64_t started = 0;
    bool zeroKept = false;
};
std::mutex startsMutex;
std::map<const MYSQL*, TStart> starts;

void NoteStart(const MYSQL* handle, std::int64_t started, bool zeroKept = false) {
    std::lock_guard lock(startsMutex);
    starts[handle] = TStart{started, zeroKept};
}

void ForgetStart(const MYSQL* handle) {
    std::lock_guard lock(startsMutex);
    starts.erase(handle);
}

void NoteRead(MYSQL* handle) {
    // MariaDB has the status table in every version; MySQL 5.7 refuses it by default and
    // 8.0 has none.
    const char* info = Api().mysql_get_server_info ? Api().mysql_get_server_info(handle) : nullptr;
    bool zeroKept = false;
    const std::int64_t started =
        TMySQLServer::ReadServerStart(handle, info && std::strstr(info, "MariaDB") != nullptr, &zeroKept);
    NoteStart(handle, started, zeroKept);
}

// The values of the first row of sql's result (NULL as empty); none when the statement
// fails or gives no row.
std::vector<std::string> FirstValues(MYSQL* handle, const std::string& sql) {
    const TMySQLFunctions& f = Api();
    // A library without these names (a partial binding) reads nothing.
    if (!f.mysql_real_query || !f.mysql_use_result || !f.mysql_fetch_row || !f.mysql_num_fields ||
        !f.mysql_free_result)
        return {};
    if (f.mysql_real_query(handle, sql.data(), sql.size()) != 0) return {};
    MYSQL_RES* result = f.mysql_use_result(handle);
    if (!result) return {};
    std::vector<std::string> values;
    if (MYSQL_ROW row = f.mysql_fetch_row(result))
        for (unsigned i = 0; i < f.mysql_num_fields(result); ++i) values.emplace_back(row[i] ? row[i] : "");
    while (f.mysql_fetch_row(result)) {
    }
    f.mysql_free_result(result);
    return values;
}

// The first row's value of column column; empty when there is none.
std::string FirstValue(MYSQL* handle, const std::string& sql, unsigned column = 0) {
    const std::vector<std::string> values = FirstValues(handle, sql);
    return column < values.size() ? values[column] : std::string();
}

// -1 when text is no whole number of seconds.
std::int64_t Seconds(const std::string& text) {
    std::int64_t value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0 ? value : -1;
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Boxes of the client layer

TMySQLServerUi& MySQLServerUi() {
    static TMySQLServerUi ui;
    return ui;
}

// ---------------------------------------------------------------------------------------
// TMySQLResult

TMySQLResult::TMySQLResult(TMySQLResult&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      result_(std::exchange(other.result_, nullptr)),
      intVer_(other.intVer_) {}

TMySQLResult& TMySQLResult::operator=(TMySQLResult&& other) noexcept {
    if (this != &other) {
        Free();
        handle_ = std::exchange(other.handle_, nullptr);
        result_ = std::exchange(other.result_, nullptr);
        intVer_ = other.intVer_;
    }
    return *this;
}

TMySQLResult TMySQLResult::Use(MYSQL* handle, std::uint32_t intVer) {
    MYSQL_RES* result = Api().mysql_use_result(handle);
    if (!result && Api().mysql_errno(handle) != 0)
        TMySQLServer::RaiseMySQLError(handle, {}, intVer);
    return TMySQLResult(handle, result, intVer);
}

unsigned TMySQLResult::NumFields() const {
    return result_ ? Api().mysql_num_fields(result_) : 0;
}

MYSQL_ROW TMySQLResult::Fetch() {
    if (!result_) return nullptr;
    MYSQL_ROW row = Api().mysql_fetch_row(result_);
    // An unbuffered fetch that ends with an error (a lost connection, a killed query)
    // must not read as the end of the rows.
    if (!row && handle_ && Api().mysql_errno(handle_) != 0)
        TMySQLServer::RaiseMySQLError(handle_, {}, intVer_);
    return row;
}

unsigned long* TMySQLResult::Lengths() const {
    return result_ ? Api().mysql_fetch_lengths(result_) : nullptr;
}

void TMySQLResult::Free() {
    if (result_) Api().mysql_free_result(result_);  // reads the rows left first
    result_ = nullptr;
}

// ---------------------------------------------------------------------------------------
// Local data feed

// The bytes one LoadLocalData call offers as its file. The client library calls the
// handlers below on the thread that runs the statement.
struct TMySQLLocalFeed {
    std::string_view data;
    size_t position = 0;
    bool armed = false;  // LoadLocalData is running and its bytes were not taken yet
};

namespace {

// Only a request for the feed's own name while a LoadLocalData runs gets bytes: a
// server that asks for a file at any other moment, or for any other name, gets none.
int FeedInit(void** state, const char* fileName, void* userData) {
    auto* feed = static_cast<TMySQLLocalFeed*>(userData);
    *state = feed;
    if (!feed || !feed->armed || !fileName ||
        std::string_view(fileName) != TMySQLServer::LocalDataName())
        return 1;
    feed->armed = false;
    feed->position = 0;
    return 0;
}

int FeedRead(void* state, char* buffer, unsigned int length) {
    auto* feed = static_cast<TMySQLLocalFeed*>(state);
    const size_t n = std::min<size_t>(length, feed->data.size() - feed->position);
    std::memcpy(buffer, feed->data.data() + feed->position, n);
    feed->position += n;
    return static_cast<int>(n);
}

void FeedEnd(void*) {}

int FeedError(void*, char* message, unsigned int length) {
    static const char text[] = "The server asked for a local file that was not offered.";
    if (length > 0) {
        const size_t n = std::min<size_t>(length - 1, sizeof text - 1);
        std::memcpy(message, text, n);
        message[n] = 0;
    }
    return CR_UNKNOWN_ERROR;
}

}  // namespace

bool TMySQLServer::LocalDataReady() const {
    return handle_.load() && feed_ && localDataOnly_;
}

std::uint64_t TMySQLServer::LoadLocalData(const std::string& sql, std::string_view data,
                                          unsigned* warnings) {
    CheckConnected();
    auto lock = LockHandle();
    if (!handle_ || !feed_) throw EDatabaseError("The connection takes no local data.");
    struct Disarm {
        TMySQLLocalFeed& feed;
        ~Disarm() {
            feed.armed = false;
            feed.data = {};
        }
    } disarm{*feed_};
    feed_->data = data;
    feed_->position = 0;
    feed_->armed = true;
    SendQuery(handle_, sql);
    const std::uint64_t rows = Api().mysql_affected_rows(handle_);
    if (warnings) *warnings = Api().mysql_warning_count(handle_);
    DiscardResults(handle_, intVer_);
    return rows;
}

// ---------------------------------------------------------------------------------------
// TMySQLServer: settings

TMySQLServer::TMySQLServer(QObject* owner) : TCustomConnection(owner) {}

TMySQLServer::~TMySQLServer() {
    try {
        Close();
    } catch (...) {
        // A destructor must not throw; the handle is gone either way.
    }
    if (MYSQL* handle = handle_.exchange(nullptr); handle && MySQLLibraryStatus() >= MYSQL_LIB_PARTIAL) {
        ForgetStart(handle);
        Api().mysql_close(handle);
    }
}

void TMySQLServer::SetDatabaseName(const std::string& value) {
    databaseName_ = value;
    if (!Loading() && Connected()) SelectDatabase(handle_, databaseName_);
}

#define KV_SETTING_SETTER(Name, Type, member) \
    void TMySQLServer::Set##Name(Type value) { \
        SetConnected(false);                   \
        member = value;                        \
    }
KV_SETTING_SETTER(Host, const std::string&, host_)
KV_SETTING_SETTER(Port, std::uint16_t, port_)
KV_SETTING_SETTER(UserName, const std::string&, userName_)
KV_SETTING_SETTER(Password, const std::string&, password_)
KV_SETTING_SETTER(SSL, bool, ssl_)
KV_SETTING_SETTER(ClientKey, const std::string&, clientKey_)
KV_SETTING_SETTER(ClientCert, const std::string&, clientCert_)
KV_SETTING_SETTER(CACert, const std::string&, caCert_)
KV_SETTING_SETTER(Cipher, const std::string&, cipher_)
KV_SETTING_SETTER(Compression, bool, compression_)
KV_SETTING_SETTER(Codepage, int, codepage_)
#undef KV_SETTING_SETTER

void TMySQLServer::SetParams(const TStringList& value) {
    SetConnected(false);
    params_.Assign(value);
}

void TMySQLServer::SetReservedWords(const TStringList& value) { reservedWords_.Assign(value); }

std::string TMySQLServer::SSLCipher() const {
    auto lock = LockHandle();
    if (!handle_ || !Api().mysql_get_ssl_cipher) return {};
    const char* cipher = Api().mysql_get_ssl_cipher(handle_);
    return cipher ? cipher : "";
}

// ---------------------------------------------------------------------------------------
// Versions and character sets

void TMySQLServer::ParseVersion(const std::string& version, std::uint16_t& major,
                                std::uint16_t& minor, std::uint16_t& build) {
    static const std::string kDelims = ".- ";
    static const std::string kBuildDelims =
        ".- ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    major = WordNumber(ExtractWordN(1, version, kDelims), 3);
    minor = WordNumber(ExtractWordN(2, version, kDelims), 21);
    build = WordNumber(ExtractWordN(3, version, kBuildDelims), 0);
}

void TMySQLServer::ResetVersion() {
    serverVersion_.clear();
    clientVersion_.clear();
    protocol_.clear();
    major_ = 3;
    minor_ = 21;
    build_ = 0;
    intVer_ = 32100;
    clientMajor_ = 3;
    clientMinor_ = 21;
    clientBuild_ = 0;
    clientIntVer_ = 32100;
}

// ---------------------------------------------------------------------------------------
// Connecting

void TMySQLServer::ShowError(const QString& text) const {
    TMySQLServerUi& ui = MySQLServerUi();
    if (ui.ErrorBox)
        ui.ErrorBox(text);
    else
        std::fprintf(stderr, "Kelvane: %s\n", text.toLocal8Bit().constData());
}

void TMySQLServer::ApplyParams() {
    auto fallback = [this](std::string& setting, const char* name) {
        if (setting.empty()) setting = params_.Values(name);
    };
    fallback(userName_, "USER NAME");
    fallback(password_, "PASSWORD");
    fallback(host_, "HOST");
    fallback(clientKey_, "ClientKey");
    fallback(clientCert_, "ClientCert");
    fallback(caCert_, "CACert");
    fallback(cipher_, "Cipher");
    if (params_.IndexOfName("PORT") >= 0) {
        const std::string text = params_.Values("PORT");
        const std::string trimmed = Trim(text);
        int value = -1;
        auto [ptr, ec] =
            std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
        if (trimmed.empty() || ec != std::errc() || ptr != trimmed.data() + trimmed.size() ||
            value < 0 || value > 65535)
            throw EConvertError("'" + text + "' is not a valid integer value");
        port_ = static_cast<std::uint16_t>(value);
    }
    if (params_.IndexOfName("SSL") >= 0) ssl_ = params_.Values("SSL") == "1";
    if (params_.IndexOfName("COMPRESSION") >= 0)
        compression_ = params_.Values("COMPRESSION") == "1";
}

std::int64_t TMySQLServer::ReadServerStart(MYSQL* handle, bool statusTable, bool* zeroKept) {
    if (zeroKept) *zeroKept = false;
    if (!handle) return 0;
    // The session's own mode, asked in the statement of the time: nothing more is sent.
    const std::string mode = ", find_in_set('NO_AUTO_VALUE_ON_ZERO', @@session.sql_mode) > 0";
    // Both by the server's clock: a time read here would carry the client's clock and the
    // network's delay. In one statement both are of the same moment; read in two, they
    // may be a second apart.
    if (statusTable) {
        const std::vector<std::string> read =
            FirstValues(handle, "select unix_timestamp() - cast(variable_value as signed)" + mode +
                                    " from information_schema.global_status where variable_name = 'UPTIME'");
        if (zeroKept) *zeroKept = read.size() > 1 && read[1] == "1";
        return read.empty() ? 0 : std::max<std::int64_t>(0, Seconds(read[0]));
    }
    const std::int64_t uptime = Seconds(FirstValue(handle, "show global status like 'Uptime'", 1));
    const std::vector<std::string> read = FirstValues(handle, "select unix_timestamp()" + mode);
    if (zeroKept) *zeroKept = read.size() > 1 && read[1] == "1";
    if (uptime < 0 || read.empty()) return 0;
    const std::int64_t now = Seconds(read[0]);
    return now > uptime ? now - uptime : 0;
}

TServerSession TMySQLServer::SessionOf(MYSQL* handle) {
    TServerSession session;
    if (!handle || !Api().mysql_thread_id) return session;
    session.id = Api().mysql_thread_id(handle);
    std::lock_guard lock(startsMutex);
    const auto it = starts.find(handle);
    if (it != starts.end()) {
        session.started = it->second.started;
        session.zeroKept = it->second.zeroKept;
    }
    return session;
}

MYSQL* TMySQLServer::NewConnection() { return ConnectInBox(false); }

bool TMySQLServer::InBox() const { return OnWindowThread() && waitsInBox_ && MySQLServerUi().WaitForStatement; }

MYSQL* TMySQLServer::ConnectInBox(bool ownHandle) {
    // The run the session logged into, read once a login, so that the session can be told
    // apart from one of the same number after a restart (EndSession).
    if (!InBox()) {
        MYSQL* handle = Connect(ownHandle);
        NoteRead(handle);
        return handle;
    }
    TLoginCut cut;
    MYSQL* handle = nullptr;
    CarryInBox([&] {
        TLoginCut::TArmed armed(cut);
        handle = Connect(ownHandle);
        NoteRead(handle);
        if (TLoginCut::CutHere()) {
            ForgetStart(handle);
            Api().mysql_close(handle);
            handle = nullptr;
            throw EServerUnreachable(ReadStoppedMessage(true));
        }
    }, QStringLiteral("CONNECT"), [&cut] { cut.Cut(); }, true, BoxOwner());
    return handle;
}

namespace {
thread_local TBoxOwner* innermostOwner = nullptr;
}  // namespace

TBoxOwner::TBoxOwner(QObject* window) : window_(window), previous_(innermostOwner) { innermostOwner = this; }

TBoxOwner::~TBoxOwner() { innermostOwner = previous_; }

QObject* TBoxOwner::Current() {
    for (TBoxOwner* o = innermostOwner; o; o = o->previous_)
        if (o->window_) return o->window_.data();
    return nullptr;
}

QObject* TMySQLServer::BoxOwner() const {
    QObject* named = TBoxOwner::Current();
    return named ? named : waitOwner_.data();
}

TWaitInBox::TWaitInBox(TMySQLServer* server, QObject* owner) : server_(OnWindowThread() ? server : nullptr) {
    if (!server_) return;
    was_ = server_->WaitsInBox();
    server_->SetWaitsInBox(true);
    if (owner) owner_.emplace(owner);
}

TWaitInBox::~TWaitInBox() {
    if (server_) server_->SetWaitsInBox(was_);
}

MYSQL* TMySQLServer::Connect(bool ownHandle, unsigned* failedCode) {
    CheckMySQLLibrary();
    // Text is converted with the page on this connection: without a set of the page's
    // own bytes the server would store other characters than the user's.
    const char* charset = CharsetForCodepage(codepage_);
    if (!*charset) throw EDatabaseError(NoCharsetMessage(codepage_));
    const TMySQLFunctions& f = Api();
    MYSQL* handle = f.mysql_init(nullptr);
    if (!handle) throw EDatabaseError("Could not initialize LibMySQL.dll");
    try {
        unsigned long flags = 0;
        // Matched rather than changed rows: an edit written back with the values the row
        // already holds still counts its row, so 0 means the row is gone or changed.
        flags |= CLIENT_FOUND_ROWS;
        if (compression_) flags |= CLIENT_COMPRESS;
        if (ssl_) flags |= CLIENT_SSL;

        // "localhost" keeps meaning the host and port the user gave, not a local socket.
        unsigned protocol = MYSQL_PROTOCOL_TCP;
        unsigned timeout = kConnectTimeoutSeconds;
        f.mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
        f.mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        // The socket's waits can be cut short (Cancel in the wait box of a login); a library
        // without the hook keeps its own wait.
        f.mysql_options(handle, MARIADB_OPT_IO_WAIT, reinterpret_cast<const void*>(&TLoginCut::Wait));
        f.mysql_options(handle, MYSQL_SET_CHARSET_NAME, charset);
        if (netTimeout_ > 0) {
            f.mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &netTimeout_);
            f.mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &netTimeout_);
        }
        if (localDataOnly_) {
            // The handlers replace the library's own, which would read any file the
            // server names; without them the connection refuses local data altogether.
            const bool feed = ownHandle && f.mysql_set_local_infile_handler;
            unsigned on = feed ? 1 : 0;
            f.mysql_options(handle, MYSQL_OPT_LOCAL_INFILE, &on);
            if (feed) {
                if (!feed_) feed_ = std::make_unique<TMySQLLocalFeed>();
                f.mysql_set_local_infile_handler(handle, FeedInit, FeedRead, FeedEnd, FeedError,
                                                 feed_.get());
            }
        }

        if (ssl_) {
            // Empty names are passed as missing: empty texts make the library fail. Only
            // the CA file the user named is trusted, not every file in its folder.
            const std::string cipher = Trim(cipher_);
            f.mysql_ssl_set(handle, OrNull(clientKey_), OrNull(clientCert_), OrNull(caCert_),
                            nullptr, OrNull(cipher));
            my_bool enforce = 1;
            f.mysql_options(handle, MYSQL_OPT_SSL_ENFORCE, &enforce);
            // With a CA the library checks the server's certificate and host name during
            // the handshake, so a server without TLS, or with a certificate for another
            // host, is refused before the login (and its password) is sent.
            if (!caCert_.empty()) {
                my_bool verify = 1;
                f.mysql_options(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
            }
        }

        if (!f.mysql_real_connect(handle, host_.c_str(), userName_.c_str(), password_.c_str(),
                                  nullptr, port_, nullptr, flags)) {
            const unsigned code = f.mysql_errno(handle);
            if (failedCode) *failedCode = code;
            if (TLoginCut::CutHere()) throw EServerUnreachable(ReadStoppedMessage(true));
            // A server that does not answer says so plainly, whichever window asked.
            if (NoAnswerCode(code)) throw EServerUnreachable(LoginFailedMessage(code, ErrorText(handle)));
            RaiseMySQLError(handle, {}, intVer_);
        }

        if (ssl_) {
            // A connection asked to use SSL never runs in the clear.
            const char* cipher =
                f.mysql_get_ssl_cipher ? f.mysql_get_ssl_cipher(handle) : nullptr;
            if (!cipher || !*cipher)
                throw EDatabaseError(
                    "SSL connection error. The connection to the server is not encrypted.");
        }
    } catch (...) {
        f.mysql_close(handle);
        throw;
    }
    // Nothing of a closed handle at the same address carries over.
    NoteStart(handle, 0);
    return handle;
}

void TMySQLServer::ReleaseConnection(MYSQL*& handle) {
    if (handle && handle != handle_) {
        ForgetStart(handle);
        if (MySQLLibraryStatus() >= MYSQL_LIB_PARTIAL) Api().mysql_close(handle);
        handle = nullptr;
    }
}

bool TMySQLServer::LinkLost(MYSQL* handle) {
    const TMySQLFunctions& f = Api();
    if (!handle || !f.mysql_get_socket) return false;
    const int fd = static_cast<int>(f.mysql_get_socket(handle));
    if (fd < 0) return true;  // the library closed it after an error
    // The server's end closed (a restart, a kill) shows as a hang-up even with its last
    // words unread, in the clear or under TLS.
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

bool TMySQLServer::RelinkIfLost(MYSQL* handle, bool inBox) {
    if (!LinkLost(handle)) return false;
    const TMySQLFunctions& f = Api();
    if (!f.mariadb_reconnect) RaiseMySQLError(handle, {}, intVer_);
    if (handle->server_status & SERVER_STATUS_IN_TRANS) {
        // Said once; the next statement starts on a new link.
        handle->server_status &= ~SERVER_STATUS_IN_TRANS;
        throw EDatabaseError("The connection to the server was lost inside a transaction: the server "
                             "has dropped the transaction's changes.");
    }
    // The library reconnects only with its reconnect option on; it stays off otherwise,
    // so a link is never made again behind a statement's back.
    my_bool on = 1;
    f.mysql_options(handle, MYSQL_OPT_RECONNECT, &on);
    struct Off {
        MYSQL* handle;
        ~Off() {
            my_bool off = 0;
            Api().mysql_options(handle, MYSQL_OPT_RECONNECT, &off);
        }
    } off{handle};
    bool failed = false;
    TLoginCut cut;
    CarryInBox([&] {
        TLoginCut::TArmed armed(cut);
        failed = f.mariadb_reconnect(handle) != 0;
        // A new session, perhaps on a restarted server.
        if (!failed) NoteRead(handle);
    }, QStringLiteral("CONNECT"), [&cut] { cut.Cut(); }, inBox, BoxOwner());
    if (failed && cut.Cancelled()) throw EServerUnreachable(ReadStoppedMessage(true));
    if (failed) throw EServerUnreachable(LoginFailedMessage(Api().mysql_errno(handle), ErrorText(handle)));
    return true;
}

bool TMySQLServer::RelinkIfLost() {
    auto lock = LockHandle();
    MYSQL* handle = handle_.load();
    return handle && RelinkIfLost(handle, InBox());
}

void TMySQLLogin::ApplyTo(TMySQLServer& server) const {
    server.SetLoginPrompt(false);
    server.SetHost(host);
    server.SetUserName(user);
    server.SetPassword(password);
    server.SetClientKey(key);
    server.SetClientCert(cert);
    server.SetCACert(ca);
    server.SetCipher(cipher);
    server.SetPort(port);
    server.SetSSL(ssl);
    server.SetCompression(compression);
    server.SetCodepage(codepage);
}

TMySQLLogin TMySQLServer::Login() const {
    return TMySQLLogin{host_, userName_, password_, clientKey_, clientCert_, caCert_, cipher_,
                       port_, ssl_, compression_, codepage_};
}

std::function<bool()> TMySQLServer::AnswerCheck() const {
    return [login = Login()] {
        // A server object of the checking thread's own, with nothing shared.
        TMySQLServer probe;
        login.ApplyTo(probe);
        // A server that takes the connection and then hangs is not waited for either.
        probe.SetNetTimeout(kConnectTimeoutSeconds);
        unsigned code = 0;
        try {
            MYSQL* handle = probe.Connect(false, &code);
            probe.ReleaseConnection(handle);
            return true;
        } catch (...) {
            // Only no answer at all counts: a refused login (too many connections, a
            // changed password) is the server answering.
            return code != CR_CONNECTION_ERROR && code != CR_CONN_HOST_ERROR && code != CR_UNKNOWN_HOST &&
                   code != CR_SERVER_GONE_ERROR && code != CR_SERVER_LOST;
        }
    };
}

namespace {
std::string StoppedHead(bool cancelled) {
    return cancelled ? "The wait for the server was cancelled, so the connection to it was closed."
                     : "The server stopped answering and took no new connection either, so the connection to it "
                       "was closed.";
}
}  // namespace

std::string TMySQLServer::ReadStoppedMessage(bool cancelled) {
    return StoppedHead(cancelled) + " Nothing was read: what is shown stays as it was.";
}

std::string TMySQLServer::NotSentMessage(bool cancelled) {
    return StoppedHead(cancelled) + " Nothing was sent: the change was not made.";
}

std::string TMySQLServer::UnreachableMessage(const std::string& reason) {
    return "The connection to the server was lost (" + reason + "). Try again once the server answers.";
}

std::string TMySQLServer::LoginFailedMessage(unsigned code, const std::string& reason) {
    // Said by what is known: a server that took the connection and then said nothing
    // (stopped, or too busy) is not one that refused it or could not be found.
    if (code == CR_SERVER_LOST || code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST_EXTENDED)
        return "The server took the connection but did not answer the login (" + reason +
               "). Try again once the server answers.";
    return "No connection to the server could be made (" + reason + "). Try again once the server answers.";
}

bool TMySQLServer::NoAnswerCode(unsigned code) {
    return code == CR_CONNECTION_ERROR || code == CR_CONN_HOST_ERROR || code == CR_UNKNOWN_HOST ||
           code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED;
}

void TMySQLServer::WaitedRead(const std::function<void()>& read, const QString& kind) {
    {
        // A login, or a lost link made again, waits behind the box too, with Cancel.
        TWaitInBox box(this);
        if (!Connected()) {
            Open();
            if (!Connected()) return;
        } else {
            RelinkIfLost();
        }
    }
    MYSQL* handle = Handle();
    const TServerSession session = SessionOf(handle);
    TStallWatch watch(handle, kStallCheckSeconds, AnswerCheck());
    std::exception_ptr failed;
    try {
        CarryInBox(read, kind, [&watch] { watch.Cut(); }, true, BoxOwner());
    } catch (const EStatementRefused&) {
        throw;  // nothing went out
    } catch (...) {
        failed = std::current_exception();
    }
    const bool change = !ReadsOnly(kind.toStdString());
    if (watch.Expired()) {
        if (!change) throw EServerUnreachable(ReadStoppedMessage(watch.Cancelled()));
        unsettledSessions_.push_back(session);
        throw EOutcomeUnknown(watch.Cancelled() ? CancelledMessage() : StalledMessage());
    }
    if (!failed) return;
    // A link lost while it read: the next read makes it again.
    const unsigned code = handle && Api().mysql_errno ? Api().mysql_errno(handle) : 0;
    if (NoAnswerCode(code)) {
        if (!change) throw EServerUnreachable(UnreachableMessage(ErrorText(handle)));
        unsettledSessions_.push_back(session);
        throw EOutcomeUnknown(LostMessage());
    }
    std::rethrow_exception(failed);
}

int TMySQLServer::SendWatched(MYSQL* handle, std::string_view sql, bool inBox, bool* cut, bool* cancelled) const {
    return CallWatched(handle, StatementWord(sql), inBox, cut, cancelled,
                       [&] { return Api().mysql_real_query(handle, sql.data(), sql.size()); });
}

int TMySQLServer::CallWatched(MYSQL* handle, const std::string& kind, bool inBox, bool* cut, bool* cancelled,
                              const std::function<int()>& call) const {
    const TServerSession session = handle == handle_.load() ? SessionOf(handle) : TServerSession{};
    TStallWatch watch(handle, kStallCheckSeconds, AnswerCheck());
    int rc = 0;
    CarryInBox([&] { rc = call(); }, QString::fromStdString(kind), [&watch] { watch.Cut(); }, inBox, BoxOwner());
    *cut = rc != 0 && watch.Expired();
    *cancelled = *cut && watch.Cancelled();
    // A change on the server's own link that was cut or lost: its session could still carry
    // it out (EndUnsettledSession).
    if (rc != 0 && session && !ReadsOnly(kind) && kind != "KILL" && (*cut || NoAnswerCode(Api().mysql_errno(handle))))
        unsettledSessions_.push_back(session);
    return rc;
}

void TMySQLServer::CallInBox(MYSQL* handle, const std::string& kind, const std::function<int()>& call) const {
    // A link cut or dropped before (a stall, a restart) is made again first: the statement
    // has not gone out yet.
    const_cast<TMySQLServer*>(this)->RelinkIfLost(handle, true);
    bool cut = false, cancelled = false;
    if (CallWatched(handle, kind, true, &cut, &cancelled, call) == 0) return;
    const unsigned code = Api().mysql_errno(handle);
    if (!cut && !NoAnswerCode(code)) RaiseMySQLError(handle, {}, intVer_);
    if (ReadsOnly(kind)) throw EServerUnreachable(cut ? ReadStoppedMessage(cancelled) : UnreachableMessage(ErrorText(handle)));
    // The server may have carried the change out, or may still: looked up before it is sent
    // again.
    throw EOutcomeUnknown(cut ? (cancelled ? CancelledMessage() : StalledMessage()) : LostMessage());
}

void TMySQLServer::EndSession(MYSQL* handle, const TServerSession& session, bool inBox) const {
    const TMySQLFunctions& f = Api();
    if (!session || !handle || f.mysql_thread_id(handle) == session.id) return;
    bool cut = false, cancelled = false;
    const auto send = [&](const std::string& sql) {
        const int rc = SendWatched(handle, sql, inBox, &cut, &cancelled);
        if (cut) throw EOutcomeUnknown(cancelled ? CancelledMessage() : StalledMessage());
        return rc;
    };
    const std::string ask =
        "select count(*) from information_schema.processlist where id = " + std::to_string(session.id);
    const auto shown = [&] {
        if (send(ask) != 0) RaiseMySQLError(handle, {}, intVer_);
        TMySQLResult result = TMySQLResult::Use(handle, intVer_);
        MYSQL_ROW row = result ? result.Fetch() : nullptr;
        const bool gone = !row || !row[0] || std::string(row[0]) == "0";
        result.Free();
        return !gone;
    };
    // The number is the session's only on the run that gave it. handle's run was read at
    // its login; were the server restarted since, handle's link would be gone and nothing
    // below would reach the new run. The start times of one run, each read in two
    // statements, may be a second apart.
    const std::int64_t now = SessionOf(handle).started;
    if (!now || !session.started) {
        if (shown()) throw EDatabaseError(RunUnknownMessage(session.id));
        return;
    }
    if (now - session.started > 1 || session.started - now > 1) return;  // gone with its run
    // 1094: gone already.
    if (send("kill connection " + std::to_string(session.id)) != 0 && f.mysql_errno(handle) != 1094)
        RaiseMySQLError(handle, {}, intVer_);
    for (int tries = 0; tries < 100; ++tries) {
        if (!shown()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw EDatabaseError("The server is still ending the connection that carried the last change. Nothing was "
                         "sent; try again in a moment.");
}

void TMySQLServer::EndUnsettledSession() {
    if (unsettledSessions_.empty()) return;
    CheckConnected();
    auto lock = LockHandle();
    MYSQL* handle = handle_.load();
    if (!handle) return;
    RelinkIfLost(handle, InBox());
    while (!unsettledSessions_.empty()) {
        EndSession(handle, unsettledSessions_.back(), InBox());
        unsettledSessions_.pop_back();
    }
}

std::string TMySQLServer::RunUnknownMessage(unsigned long session) {
    return "Whether connection # " + std::to_string(session) + " on the server is the one that carried the last "
           "change is not known (the server's start time could not be read), so it was not ended and nothing was "
           "sent. Try again once it has ended.";
}

std::string TMySQLServer::StalledMessage() {
    return "The server stopped answering and took no new connection either, so the connection to it was "
           "closed. Whether the last change reached the server is not known: look at the data once the "
           "server answers again.";
}

std::string TMySQLServer::CancelledMessage() {
    return "The wait for the server was cancelled, so the connection to it was closed. Whether the last "
           "change reached the server is not known: it is looked up before the change is sent again.";
}

std::string TMySQLServer::RefusedMessage() {
    return "Another statement is still waiting for the server, so this one was not sent. Give the command again "
           "once the wait has ended.";
}

std::string TMySQLServer::LostMessage() {
    return "The connection to the server was lost while the server carried out a change. Whether the last "
           "change reached the server is not known: it is looked up before the change is sent again.";
}

bool TMySQLServer::ReadsOnly(std::string_view sqlOrKind) {
    return ReadsOnlyWord(StatementWord(sqlOrKind));
}

void TMySQLServer::CheckConnected() {
    if (!handle_) Open();
}

void TMySQLServer::DoConnect() {
    if (handle_) DoDisconnect();

    if (LoginPrompt()) {
        if (OnLogin) {
            TStringList loginParams;
            loginParams.Assign(params_);
            OnLogin(this, loginParams);
            params_.Assign(loginParams);
        } else {
            if (host_.empty()) {
                TMySQLServerUi& ui = MySQLServerUi();
                const QString answer =
                    ui.InputBox ? ui.InputBox("MySQL Server", "Server (DNS or IP)", "localhost")
                                : QStringLiteral("localhost");
                SetHost(answer.toStdString());
            }
            return;  // no handler: no connection and no error
        }
    }

    ApplyParams();

    MYSQL* handle = ConnectInBox(true);
    {
        auto lock = LockHandle();
        handle_ = handle;
    }

    std::string versionMessage;
    try {
        const TMySQLFunctions& f = Api();
        const char* hostInfo = f.mysql_get_host_info(handle_);
        info_ = hostInfo ? hostInfo : "";
        const char* serverInfo = f.mysql_get_server_info(handle_);
        serverVersion_ = serverInfo ? serverInfo : "";
        ParseVersion(serverVersion_, major_, minor_, build_);
        intVer_ = major_ * 10000u + minor_ * 100u + build_;
        clientVersion_ = MySQLClientVersionText();
        ParseVersion(clientVersion_, clientMajor_, clientMinor_, clientBuild_);
        clientIntVer_ = clientMajor_ * 10000u + clientMinor_ * 100u + clientBuild_;
        protocol_ = std::to_string(f.mysql_get_proto_info(handle_));
        if (intVer_ < 32100)
            versionMessage = "Only compatible with MySQL Server 3.21.xx and higher.\n\rYour version: " +
                             serverVersion_;
        else if (clientIntVer_ < 40100)
            versionMessage = "Incompatible MySQL client version.";
        if (!versionMessage.empty()) throw EDatabaseError(versionMessage);
        if (!databaseName_.empty()) SetDatabaseName(databaseName_);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        DoDisconnect();
        throw EDatabaseError(message);
    }
}

void TMySQLServer::DoDisconnect() {
    SendConnectEvent(false);
    {
        auto lock = LockHandle();
        // After the library was released at exit, there is nothing left to close.
        if (MYSQL* handle = handle_.exchange(nullptr); handle && MySQLLibraryStatus() >= MYSQL_LIB_PARTIAL) {
            ForgetStart(handle);
            Api().mysql_close(handle);
        }
    }
    info_ = "Disconnected.";
    ResetVersion();
}

void TMySQLServer::SendConnectEvent(bool connecting) {
    // From the last client to the first; a client may unregister itself while it closes.
    const std::vector<TMySQLServerClient*> clients = clients_;
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        if (std::find(clients_.begin(), clients_.end(), *it) == clients_.end()) continue;
        (*it)->ServerConnectionChanged(this, connecting);
    }
}

void TMySQLServer::RegisterClient(TMySQLServerClient* client) {
    if (client && std::find(clients_.begin(), clients_.end(), client) == clients_.end())
        clients_.push_back(client);
}

void TMySQLServer::UnRegisterClient(TMySQLServerClient* client) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void TMySQLServer::RaiseMySQLError(MYSQL* handle, const std::string& message,
                                   std::uint32_t version) {
    if (!message.empty()) throw EDatabaseError(message);
    const TMySQLFunctions& f = Api();
    const char* error = handle && f.mysql_error ? f.mysql_error(handle) : nullptr;
    std::string text = error ? error : "";
    if (version > 32170 && handle && f.mysql_errno) {
        const unsigned number = f.mysql_errno(handle);
        if (number != 0) text = std::to_string(number) + " - " + text;
    }
    throw EDatabaseError(text);
}

// ---------------------------------------------------------------------------------------
// Statements

void TMySQLServer::SendQuery(MYSQL* handle, const std::string& sql) const {
    std::size_t length = sql.size();
    if (intVer_ < 32200 && length > 0 && sql.back() == ';') --length;
    if (InBox())
        return CallInBox(handle, StatementWord(sql),
                         [&] { return Api().mysql_real_query(handle, sql.data(), length); });
    if (Api().mysql_real_query(handle, sql.data(), length) != 0)
        RaiseMySQLError(handle, {}, intVer_);
}

std::vector<std::vector<std::optional<std::string>>> TMySQLServer::SelectRows(const std::string& sql) {
    CheckConnected();
    auto lock = LockHandle();
    MYSQL* handle = Handle();
    if (!handle) throw EDatabaseError("The connection is closed.");
    SendQuery(handle, sql);
    TMySQLResult result = TMySQLResult::Use(handle, intVer_);
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (!result) return rows;
    const unsigned count = result.NumFields();
    while (MYSQL_ROW row = result.Fetch()) {
        const unsigned long* lengths = result.Lengths();
        std::vector<std::optional<std::string>>& values = rows.emplace_back();
        for (unsigned i = 0; i < count; ++i)
            values.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i])) : std::nullopt);
    }
    return rows;
}

void TMySQLServer::DiscardResults(MYSQL* handle, std::uint32_t intVer) {
    const TMySQLFunctions& f = Api();
    for (;;) {
        // A statement without columns (INSERT, UPDATE, SET) has no rows to read.
        if (!f.mysql_field_count || f.mysql_field_count(handle) != 0) {
            TMySQLResult result = TMySQLResult::Use(handle, intVer);
            while (result.Fetch()) {
            }
            result.Free();
        }
        if (!f.mysql_more_results || !f.mysql_next_result || !f.mysql_more_results(handle))
            break;
        const int next = f.mysql_next_result(handle);
        if (next > 0) RaiseMySQLError(handle, {}, intVer);
        if (next < 0) break;
    }
}

bool TMySQLServer::ExecSQL(const std::string& sql) {
    CheckConnected();
    auto lock = LockHandle();
    if (!handle_) return false;
    SendQuery(handle_, sql);
    // A SELECT, SHOW or CALL leaves results behind that would make the next statement
    // fail with "Commands out of sync".
    DiscardResults(handle_, intVer_);
    return true;
}

std::size_t TMySQLServer::ExecJoined(const std::string& text, std::size_t count, std::string& error, bool& unknown,
                                     const std::function<void(std::size_t)>& ran) {
    error.clear();
    unknown = false;
    CheckConnected();
    auto lock = LockHandle();
    if (!handle_) {
        error = "The connection is closed.";
        return 0;
    }
    const TMySQLFunctions& f = Api();
    std::size_t done = 0;
    try {
        SendQuery(handle_, text);
        for (;;) {
            // INSERT ... RETURNING gives rows.
            if (f.mysql_field_count(handle_) != 0) {
                TMySQLResult result = TMySQLResult::Use(handle_, intVer_);
                while (result.Fetch()) {
                }
                result.Free();
            }
            ++done;
            if (ran) ran(done);
            if (!f.mysql_more_results || !f.mysql_more_results(handle_)) break;
            const int next = f.mysql_next_result ? f.mysql_next_result(handle_) : -1;
            if (next > 0) RaiseMySQLError(handle_, {}, intVer_);
            if (next < 0) break;
        }
    } catch (const EDatabaseError& e) {
        error = e.what();
        if (error.empty()) error = "?";
        // The server runs a statement before its reply is read: a lost reply tells nothing.
        unknown = NoAnswerCode(f.mysql_errno(handle_));
        return done;
    }
    // The server read the text as other statements than were joined.
    if (done != count) {
        error = "The server ran " + std::to_string(done) + " statements of a group of " + std::to_string(count);
        unknown = true;
    }
    return std::min(done, count);
}

bool TMySQLServer::SetMultiStatements(bool on) {
    const TMySQLFunctions& f = Api();
    if (!f.mysql_set_server_option || !f.mysql_more_results || !f.mysql_next_result) return false;
    auto lock = LockHandle();
    if (!handle_) return false;
    return f.mysql_set_server_option(handle_, on ? MYSQL_OPTION_MULTI_STATEMENTS_ON : MYSQL_OPTION_MULTI_STATEMENTS_OFF) == 0;
}

bool TMySQLServer::NoBackslashEscapes() const {
    const TMySQLFunctions& f = Api();
    auto lock = LockHandle();
    unsigned int status = 0;
    if (!handle_ || !f.mariadb_get_infov || f.mariadb_get_infov(handle_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0)
        return true;
    return (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0;
}

bool TMySQLServer::ExecScript(const std::string& script) {
    const std::vector<std::string> statements = SplitSQL(script);
    if (statements.empty()) return false;
    for (const std::string& statement : statements)
        if (!ExecSQL(statement)) break;
    return true;
}

bool TMySQLServer::ExecScript(const TStringList& script) {
    return ExecScript(script.Text());
}

void TMySQLServer::GetDatabaseNames(TStringList& list) {
    CheckConnected();
    if (!handle_) return;
    FillFirstColumn(*this, "show databases", list);
}

void TMySQLServer::GetTableNames(const std::string& databaseName, TStringList& list) {
    CheckConnected();
    if (!handle_) return;
    FillFirstColumn(*this,
                    databaseName.empty() ? std::string("show tables")
                                         : "show tables from " + QuoteName(databaseName),
                    list);
}

void TMySQLServer::GetFieldNames(const std::string& databaseName, const std::string& tableName,
                                 TStringList& list) {
    CheckConnected();
    if (!handle_) return;
    list.Clear();
    if (databaseName.empty() || tableName.empty()) {
        ShowError(QStringLiteral("No Database.Table selected"));
        return;
    }
    FillFirstColumn(*this,
                    "show columns from " + QuoteName(databaseName) + "." + QuoteName(tableName),
                    list);
}

std::string TMySQLServer::GetCreateTable(const std::string& tableName) {
    if (databaseName_.empty()) return {};
    CheckConnected();
    auto lock = LockHandle();
    if (!handle_) return {};
    SendQuery(handle_, "show create table " + QuoteName(tableName));
    TMySQLResult result = TMySQLResult::Use(handle_, intVer_);
    if (!result) RaiseMySQLError(handle_, {}, intVer_);
    std::string text;
    while (MYSQL_ROW row = result.Fetch()) {
        unsigned long* lengths = result.Lengths();
        if (result.NumFields() >= 2 && row[1]) text.assign(row[1], lengths ? lengths[1] : 0);
    }
    return text;
}

bool TMySQLServer::SelectDatabase(MYSQL* handle, const std::string& databaseName) {
    if (databaseName.empty()) return true;
    if (!handle) {
        ShowError(QStringLiteral("Connection must be live to select database"));
        return false;
    }
    auto lock = LockHandle();
    if (InBox()) CallInBox(handle, "USE", [&] { return Api().mysql_select_db(handle, databaseName.c_str()); });
    else if (Api().mysql_select_db(handle, databaseName.c_str()) != 0)
        RaiseMySQLError(handle, {}, intVer_);
    return true;
}

void TMySQLServer::Reload() {
    CheckConnected();
    auto lock = LockHandle();
    if (!handle_) return;
    if (MySQLReloadGrants(handle_) != 0) RaiseMySQLError(handle_, {}, intVer_);
}

std::string TMySQLServer::EscapeString(const std::string& text) {
    CheckMySQLLibrary();
    std::string buffer(text.size() * 2 + 1, '\0');
    unsigned long length;
    auto lock = LockHandle();
    if (handle_) {
        // The live connection knows its character set (a multi-byte lead byte must not
        // swallow the backslash) and whether backslashes escape at all.
        length = Api().mysql_real_escape_string(handle_, buffer.data(), text.data(),
                                                text.size());
    } else {
        length = Api().mysql_escape_string(buffer.data(), text.data(), text.size());
    }
    if (length == static_cast<unsigned long>(-1))
        throw EDatabaseError("The text cannot be escaped in the connection's character set.");
    buffer.resize(length);
    return buffer;
}

std::string TMySQLServer::QuoteName(const std::string& name) const {
    if (name.empty()) return name;
    // Only a server known to predate back-quotes gets bare names; while disconnected the
    // statement is built for a server of today.
    if (!serverVersion_.empty() && intVer_ < 32306) return name;
    bool quote = false;
    for (char c : name) {
        if (!IsDigit(c) && !IsLetter(c) && c != '_') {
            quote = true;
            break;
        }
    }
    // A name that begins with a digit may read as a number ("123", "1e5", "0x1F").
    if (!quote && IsDigit(name.front())) quote = true;
    if (!quote && IsBuiltInReservedWord(name)) quote = true;
    if (!quote && reservedWords_.Count() > 0) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
        if (reservedWords_.IndexOf(lower) >= 0 || reservedWords_.IndexOf(name) >= 0) quote = true;
    }
    return quote ? BackQuoted(name) : name;
}
