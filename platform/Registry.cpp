/*
 * Emulates a Windows-style registry over SQLite: each root key is its own database file, keys form
 * a tree in the keys table through parent ids, and values sit in the vals table under their key id
 * and upper-cased name. TRegistry resolves a path to a key id, keeps it as the open key, and reads
 * or writes the values of that key. Connections are shared per thread and per hive file, so every
 * TRegistry of one thread on the same hive shares one transaction depth, and BeginUpdate on one
 * groups the writes of all. A write made outside an update runs as its own transaction.
 */
#include "platform/Registry.h"

#include "platform/Exception.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Type codes stored in the vals.type column; any other number reads back as rdUnknown.
constexpr int REG_SZ = 1;
constexpr int REG_EXPAND_SZ = 2;
constexpr int REG_BINARY = 3;
constexpr int REG_DWORD = 4;
// Id of the root key row that Setup inserts; absolute paths, and any path given with no key open,
// start here, and 0 is used as "no key" throughout.
constexpr std::int64_t kRootId = 1;
// Both the SQLite busy handler and the setup retry loop in Open wait up to this long.
constexpr int kBusyTimeoutMs = 10000;

// Guards g_dir, which SetRegistryDir may change while other threads read it in RegistryDir; an
// empty g_dir means no override.
std::mutex g_dirMutex;
QString g_dir;

// Names the hive file; the last return only serves values outside the enum.
const char* HiveName(TRegRootKey root) {
    switch (root) {
    case TRegRootKey::HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case TRegRootKey::HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case TRegRootKey::HKEY_USERS: return "HKEY_USERS";
    case TRegRootKey::HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    }
    return "HKEY_CURRENT_USER";
}

// Each character upper-cased on its own, so that a name never changes length
// and "ß" stays distinct from "SS", as registry names compare.
QString Upper(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (char32_t c : s.toUcs4()) {
        char32_t u = QChar::toUpper(c);
        if (QChar::requiresSurrogates(u)) {
            out.append(QChar(QChar::highSurrogate(u)));
            out.append(QChar(QChar::lowSurrogate(u)));
        } else {
            out.append(QChar(char16_t(u)));
        }
    }
    return out;
}

QString Msg(const char* fmt, const QString& name) { return QString::fromUtf8(fmt).arg(name); }

[[noreturn]] void ReadError(const QString& name) {
    throw ERegistryException(Msg("Invalid data type for '%1'", name));
}
[[noreturn]] void WriteError(const QString& name) {
    throw ERegistryException(Msg("Failed to set data for '%1'", name));
}

// Splits a key path; empty components (doubled or trailing "\") are skipped.
QStringList Components(const QString& key) {
    QStringList parts = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts;
}

// A leading backslash resolves from the root even when a key is open.
bool IsAbsolute(const QString& key) { return key.startsWith(QLatin1Char('\\')); }

}  // namespace

namespace kvreg {

// One SQLite connection to one hive file, shared by the TRegistry objects of a thread.
class Connection {
public:
    explicit Connection(const QString& file) : file_(file) {
        try {
            Open();
        } catch (...) {
            if (db_) sqlite3_close_v2(db_);  // no destructor runs for a half-made object
            throw;
        }
    }
    ~Connection() {
        for (auto& [sql, st] : stmts_) sqlite3_finalize(st);
        if (db_) sqlite3_close_v2(db_);  // rolls back an unfinished transaction
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A prepared statement, reset and with bindings cleared when released.
    class Stmt {
    public:
        // The statement comes from the connection's cache, so two Stmt objects with the same SQL
        // text share one sqlite3_stmt: holding both at once lets one reset the other's rows (see
        // CopyTree).
        Stmt(Connection& c, const char* sql) : c_(c), st_(c.Prepare(sql)) {}
        ~Stmt() {
            sqlite3_reset(st_);
            sqlite3_clear_bindings(st_);
        }
        Stmt(const Stmt&) = delete;
        Stmt& operator=(const Stmt&) = delete;
        Stmt& Bind(int i, std::int64_t v) { Check(sqlite3_bind_int64(st_, i, v)); return *this; }
        Stmt& Bind(int i, const QString& s) {
            QByteArray u = s.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because u is destroyed
            // when this method returns.
            Check(sqlite3_bind_text(st_, i, u.constData(), int(u.size()), SQLITE_TRANSIENT));
            return *this;
        }
        Stmt& BindText(int i, const QByteArray& utf8) {
            Check(sqlite3_bind_text(st_, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
            return *this;
        }
        Stmt& BindBlob(int i, const QByteArray& b) {
            // An empty array is bound as a zero-length blob.
            if (b.isEmpty()) Check(sqlite3_bind_zeroblob(st_, i, 0));
            else Check(sqlite3_bind_blob(st_, i, b.constData(), int(b.size()), SQLITE_TRANSIENT));
            return *this;
        }
        // True while a row is available.
        bool Step() {
            int rc = sqlite3_step(st_);
            if (rc == SQLITE_ROW) return true;
            if (rc == SQLITE_DONE) return false;
            // Any other result code, such as a constraint or busy error, throws through Fail with
            // the connection's message.
            c_.Fail(rc);
        }
        // Steps through every remaining row, for statements whose rows are not read.
        void Run() { while (Step()) {} }
        std::int64_t Int(int col) const { return sqlite3_column_int64(st_, col); }
        bool IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
        QString Text(int col) const {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
            return p ? QString::fromUtf8(p, sqlite3_column_bytes(st_, col)) : QString();
        }
        QByteArray Blob(int col) const {
            const void* p = sqlite3_column_blob(st_, col);
            int n = sqlite3_column_bytes(st_, col);
            // A NULL column gives an empty array.
            return p ? QByteArray(static_cast<const char*>(p), n) : QByteArray();
        }
        int Type(int col) const { return sqlite3_column_type(st_, col); }
    private:
        void Check(int rc) { if (rc != SQLITE_OK) c_.Fail(rc); }
        Connection& c_;
        sqlite3_stmt* st_;
    };

    // Runs one or more statements; on error the SQLite message, or the generic text of the code,
    // is thrown together with the file name.
    void Exec(const char* sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            QString m = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errstr(rc));
            sqlite3_free(err);
            throw ERegistryException(QStringLiteral("Registry %1: %2").arg(file_, m));
        }
    }

    [[noreturn]] void Fail(int rc) {
        QString m = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        throw ERegistryException(QStringLiteral("Registry %1: %2").arg(file_, m));
    }

    // Transaction of the thread. Inner levels are savepoints, so a failed or
    // cancelled inner level undoes only its own writes.
    void Begin() {
        // BEGIN IMMEDIATE takes the write lock at once, so a busy wait happens here and not
        // halfway through an update. Example: the first Begin opens the transaction and sets depth
        // 1; a second one issues SAVEPOINT kv1 and sets depth 2.
        if (depth_ == 0) Exec("BEGIN IMMEDIATE");
        else Exec(Savepoint("SAVEPOINT", depth_).c_str());
        ++depth_;
    }
    void Commit() {
        if (depth_ == 0) throw ERegistryException("No registry update is in progress");
        // An inner level releases its savepoint, merging its writes into the level below: at depth
        // 2 this runs RELEASE kv1 and leaves depth 1.
        if (depth_ > 1) {
            Exec(Savepoint("RELEASE", depth_ - 1).c_str());
            --depth_;
            return;
        }
        try {
            Exec("COMMIT");
        } catch (...) {
            // A failed COMMIT can leave the transaction open, so the depth is cleared and the
            // transaction rolled back, letting the thread begin a new update.
            depth_ = 0;
            Rollback();
            throw;
        }
        depth_ = 0;
    }
    void Cancel() {
        if (depth_ == 0) return;
        if (depth_ > 1) {
            // ROLLBACK TO undoes the level's writes but keeps the savepoint on the stack, so
            // RELEASE removes it; errors are ignored because Atomic calls Cancel from a catch
            // block and then rethrows the first error.
            std::string to = Savepoint("ROLLBACK TO", depth_ - 1), rel = Savepoint("RELEASE", depth_ - 1);
            sqlite3_exec(db_, to.c_str(), nullptr, nullptr, nullptr);
            sqlite3_exec(db_, rel.c_str(), nullptr, nullptr, nullptr);
            --depth_;
            return;
        }
        depth_ = 0;
        Rollback();
    }
    int Depth() const { return depth_; }

    // Runs fn as one transaction of its own, or inside the open one.
    template <class Fn>
    auto Atomic(Fn&& fn) {
        // Any exception from fn or from Commit cancels this level only and is rethrown, so an
        // outer transaction stays usable; a failed outer Commit has already cleared the depth,
        // which makes the Cancel a no-op.
        Begin();
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                Commit();
            } else {
                auto r = fn();
                Commit();
                return r;
            }
        } catch (...) {
            Cancel();
            throw;
        }
    }

private:
    // The savepoint of the innermost level (level n sits below depth n + 1).
    std::string Savepoint(const char* verb, int level) const { return std::string(verb) + " kv" + std::to_string(level); }

    // Rolls back only when SQLite still has a transaction open; errors are ignored.
    void Rollback() {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    // Statements are cached by SQL text and prepared as persistent; they stay owned by the
    // connection until its destructor finalizes them.
    sqlite3_stmt* Prepare(const char* sql) {
        auto it = stmts_.find(sql);
        if (it != stmts_.end()) return it->second;
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        if (rc != SQLITE_OK) Fail(rc);
        stmts_.emplace(sql, st);
        return st;
    }

    void Open() {
        QFileInfo fi(file_);
        QString dir = fi.absolutePath();
        QByteArray dirBytes = QFile::encodeName(dir);
        // mkpath creates the folders above dir, and dir itself is made by mkdir so that it gets
        // mode 0700.
        if (!QFileInfo::exists(dir)) {
            QDir().mkpath(QFileInfo(dir).absolutePath());
            // Settings may hold connection details: keep them to the user.
            if (::mkdir(dirBytes.constData(), 0700) != 0 && errno != EEXIST)
                throw ERegistryException(QStringLiteral("Cannot create the registry folder %1").arg(dir));
        }
        QByteArray fileBytes = QFile::encodeName(file_);
        // Creating the file here with mode 0600 means SQLite, opened below without
        // SQLITE_OPEN_CREATE, opens an existing file instead of creating one with its own default
        // mode.
        int fd = ::open(fileBytes.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throw ERegistryException(QStringLiteral("Cannot open the registry file %1: %2")
                                         .arg(file_, QString::fromLocal8Bit(strerror(errno))));
        ::close(fd);
        // NOMUTEX fits the per-thread cache in ThreadConnection, which hands a connection out only
        // on the thread whose cache holds it.
        int rc = sqlite3_open_v2(fileBytes.constData(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            QString m = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
            if (db_) sqlite3_close_v2(db_);
            db_ = nullptr;
            throw ERegistryException(QStringLiteral("Cannot open the registry file %1: %2").arg(file_, m));
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        // Switching a fresh file to WAL and making the tables can meet another
        // connection doing the same; some of those steps answer "busy" at once
        // instead of waiting, so they are retried for as long as a write would wait.
        for (int waited = 0;; waited += 20) {
            int rc = Setup();
            if (rc == SQLITE_OK) break;
            // rc & 0xff turns an extended code into its primary code; anything but busy or locked
            // fails at once, and busy or locked fails after about 10 s of 20 ms retries.
            if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) Fail(rc);
            if (waited >= kBusyTimeoutMs) Fail(rc);
            // A setup script that stopped on busy may have left its BEGIN open, so it is rolled
            // back before the next try.
            if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            ::usleep(20000);
        }
    }

    int Setup() {
        // A new value's place is the key's highest seq + 1: without this index finding it
        // reads all the key's values, and writing many values under one key grows as n².
        static const std::string seqIndex = "CREATE INDEX IF NOT EXISTS vals_seq ON vals(key_id, seq);";
        // WAL lets other connections go on reading while one connection writes.
        int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return rc;
        rc = sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return rc;
        // user_version is the schema level: 0 for a new file, 1 for tables without the seq index,
        // 2 for the current layout.
        int version = 0;
        rc = sqlite3_exec(db_, "PRAGMA user_version",
                          [](void* v, int, char** cols, char**) {
                              *static_cast<int*>(v) = cols[0] ? atoi(cols[0]) : 0;
                              // The callback stores the first column of the single result row; a
                              // NULL reads as 0.
                              return 0;
                          },
                          &version, nullptr);
        if (rc != SQLITE_OK || version >= 2) return rc;
        // Each script runs inside BEGIN IMMEDIATE, so a second connection doing the same sees
        // either no change or all of it, and IF NOT EXISTS and OR IGNORE make a repeat harmless.
        if (version == 1)
            return sqlite3_exec(db_, ("BEGIN IMMEDIATE;" + seqIndex + "PRAGMA user_version=2;COMMIT;").c_str(),
                                nullptr, nullptr, nullptr);
        // Each key row points to its parent, with names unique per parent ignoring case; vals
        // holds one row per key and upper-cased name, seq keeping creation order. The root is row
        // 1 with a NULL parent and an empty name.
        return sqlite3_exec(db_,
                            ("BEGIN IMMEDIATE;"
                            "CREATE TABLE IF NOT EXISTS keys("
                            " id INTEGER PRIMARY KEY,"
                            " parent INTEGER,"
                            " name TEXT NOT NULL,"
                            " name_upper TEXT NOT NULL,"
                            " UNIQUE(parent, name_upper));"
                            "CREATE TABLE IF NOT EXISTS vals("
                            " key_id INTEGER NOT NULL,"
                            " name TEXT NOT NULL,"
                            " name_upper TEXT NOT NULL,"
                            " type INTEGER NOT NULL,"
                            " data,"
                            " seq INTEGER NOT NULL,"
                            " PRIMARY KEY(key_id, name_upper));"
                            "INSERT OR IGNORE INTO keys(id, parent, name, name_upper) VALUES(1, NULL, '', '');" +
                             seqIndex + "PRAGMA user_version=2;COMMIT;").c_str(),
                            nullptr, nullptr, nullptr);
    }

    // Hive file path, used to open the database and in every error message.
    QString file_;
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> stmts_;
    // Current nesting of Begin calls: 0 means no transaction, 1 the outer transaction, and n > 1
    // adds savepoints kv1 to kv(n-1).
    int depth_ = 0;
};

namespace {

// The connections of this thread, by file; they live while a TRegistry uses them.
std::shared_ptr<Connection> ThreadConnection(const QString& file) {
    // Weak pointers let a connection close once the last TRegistry using it on this thread
    // releases it, and the next request opens a new one; a TRegistry on another thread gets a
    // separate connection to the same file.
    thread_local std::map<QString, std::weak_ptr<Connection>> cache;
    auto& slot = cache[file];
    if (auto c = slot.lock()) return c;
    auto c = std::make_shared<Connection>(file);
    slot = c;
    return c;
}

}  // namespace
}  // namespace kvreg

using kvreg::Connection;
using Stmt = kvreg::Connection::Stmt;

namespace {

// Returns the child's id, matched by name ignoring case, or 0 when there is none.
std::int64_t FindChild(Connection& c, std::int64_t parent, const QString& name) {
    Stmt s(c, "SELECT id FROM keys WHERE parent=?1 AND name_upper=?2");
    s.Bind(1, parent).Bind(2, Upper(name));
    return s.Step() ? s.Int(0) : 0;
}

// A duplicate name under one parent violates UNIQUE(parent, name_upper) and throws, so callers
// look up with FindChild first.
std::int64_t AddChild(Connection& c, std::int64_t parent, const QString& name) {
    Stmt s(c, "INSERT INTO keys(parent, name, name_upper) VALUES(?1, ?2, ?3) RETURNING id");
    s.Bind(1, parent).Bind(2, name).Bind(3, Upper(name));
    if (!s.Step()) return 0;
    return s.Int(0);
}

// The open key may have been deleted through another TRegistry or connection, so relative walks
// and writes check it first.
bool KeyAlive(Connection& c, std::int64_t id) {
    Stmt s(c, "SELECT 1 FROM keys WHERE id=?1");
    s.Bind(1, id);
    return s.Step();
}

// Values go first because the recursive query finds descendants through keys; deleting the keys
// first would leave the subtree's values unreachable. The block scope releases the first statement
// before the second runs.
void DeleteTree(Connection& c, std::int64_t id) {
    {
        Stmt s(c, "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL"
                  " SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id)"
                  " DELETE FROM vals WHERE key_id IN sub");
        s.Bind(1, id).Run();
    }
    Stmt s(c, "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL"
              " SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id)"
              " DELETE FROM keys WHERE id IN sub");
    s.Bind(1, id).Run();
}

// Merges src into dst: values are copied with their seq, and a name already under dst throws on
// the primary key; then each child is matched by name or created, and copied depth first.
void CopyTree(Connection& c, std::int64_t src, std::int64_t dst) {
    {
        Stmt s(c, "INSERT INTO vals(key_id, name, name_upper, type, data, seq)"
                  " SELECT ?2, name, name_upper, type, data, seq FROM vals WHERE key_id=?1");
        s.Bind(1, src).Bind(2, dst).Run();
    }
    // Children are read into a vector before recursing because the recursive calls run the same
    // SELECT, and with the shared statement cache that would reset this loop's rows.
    std::vector<std::pair<std::int64_t, QString>> children;
    {
        Stmt s(c, "SELECT id, name FROM keys WHERE parent=?1 ORDER BY name_upper");
        s.Bind(1, src);
        while (s.Step()) children.emplace_back(s.Int(0), s.Text(1));
    }
    for (auto& [id, name] : children) {
        std::int64_t to = FindChild(c, dst, name);
        if (!to) to = AddChild(c, dst, name);
        CopyTree(c, id, to);
    }
}

// One fetched value: text for the string types, number for REG_DWORD, blob for everything else;
// found stays false when the value or the open key is missing.
struct ValueRow {
    bool found = false;
    int type = 0;
    QString text;
    QByteArray blob;
    std::int64_t number = 0;
};

TRegDataType DataType(int type) {
    switch (type) {
    case REG_SZ: return TRegDataType::rdString;
    case REG_EXPAND_SZ: return TRegDataType::rdExpandString;
    case REG_BINARY: return TRegDataType::rdBinary;
    case REG_DWORD: return TRegDataType::rdInteger;
    default: return TRegDataType::rdUnknown;
    }
}

bool IsText(int type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Example: the text "abc" gives (3 + 1) * 2 = 8, counting the UTF-16 units of the QString.
int DataSize(const ValueRow& v) {
    if (IsText(v.type)) return int((v.text.size() + 1) * 2);  // UTF-16 with its terminator
    if (v.type == REG_DWORD) return 4;
    return int(v.blob.size());
}

}  // namespace

// ---------------------------------------------------------------------------

void TRegistry::SetRegistryDir(const QString& dir) {
    // Takes effect for connections opened afterwards; TRegistry objects already connected keep
    // their file.
    std::lock_guard lock(g_dirMutex);
    g_dir = dir;
}

// The directory comes from SetRegistryDir, else KELVANE_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/registry when that is absolute, else ~/.config/registry.
QString TRegistry::RegistryDir() {
    {
        std::lock_guard lock(g_dirMutex);
        if (!g_dir.isEmpty()) return g_dir;
    }
    QString env = qEnvironmentVariable("KELVANE_REGISTRY_DIR");
    if (!env.isEmpty()) return env;
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/registry");
}

// For example <dir>/HKEY_LOCAL_MACHINE.db; each root key is a separate database.
QString TRegistry::HiveFile(TRegRootKey root) {
    return RegistryDir() + QLatin1Char('/') + QLatin1String(HiveName(root)) + QStringLiteral(".db");
}

TRegistry::TRegistry(TRegRootKey root) : root_(root) {}

TRegistry::~TRegistry() = default;

// Opens lazily on first use and keeps the connection until SetRootKey changes the hive or the
// object is destroyed.
void TRegistry::Connect() {
    QString file = HiveFile(root_);
    if (!conn_) conn_ = kvreg::ThreadConnection(file);
}

// A new root means another hive file, so the open key and the connection are dropped and the next
// call reconnects.
void TRegistry::SetRootKey(TRegRootKey root) {
    if (root == root_) return;
    CloseKey();
    conn_.reset();
    root_ = root;
}

void TRegistry::CloseKey() {
    keyId_ = 0;
    readOnly_ = false;
    currentPath_.clear();
}

// A path without a leading backslash is relative to the open key when one is open. Example: with
// Software\App open, "Sub" resolves from its id and fullPath is Software\App\Sub; "\Sub", or "Sub"
// with no key open, starts at the root. Returns 0 when a part is missing and create is false.
std::int64_t TRegistry::ResolveKey(const QString& key, bool create, QString* fullPath) {
    Connect();
    const bool relative = !IsAbsolute(key) && keyId_ != 0;
    const QStringList parts = Components(key);
    if (fullPath) {
        QString joined = parts.join(QLatin1Char('\\'));
        if (relative && !currentPath_.isEmpty())
            *fullPath = joined.isEmpty() ? currentPath_ : currentPath_ + QLatin1Char('\\') + joined;
        else
            *fullPath = joined;
    }
    std::int64_t id = relative ? keyId_ : kRootId;
    auto walk = [&]() -> std::int64_t {
        // A relative walk from a deleted key gives 0 even with create, so no keys are hung under a
        // dead id.
        if (relative && !KeyAlive(*conn_, id)) return 0;
        for (const QString& part : parts) {
            std::int64_t next = FindChild(*conn_, id, part);
            if (!next) {
                if (!create) return 0;
                next = AddChild(*conn_, id, part);
            }
            id = next;
        }
        return id;
    };
    // Lookups run without a transaction; creation runs atomically, so a failure midway keeps none
    // of the new keys.
    if (!create) return walk();
    return conn_->Atomic(walk);
}

// The open key changes only on success; a failed open leaves the previous key open.
bool TRegistry::OpenResolved(const QString& key, bool canCreate, bool readOnly) {
    QString path;
    std::int64_t id = ResolveKey(key, canCreate, &path);
    if (!id) return false;
    keyId_ = id;
    readOnly_ = readOnly;
    currentPath_ = path;
    return true;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate) {
    return OpenResolved(key, canCreate, false);
}

bool TRegistry::OpenKeyReadOnly(const QString& key) {
    return OpenResolved(key, false, true);
}

bool TRegistry::CreateKey(const QString& key) {
    // Creates the missing parts of the path but leaves the open key unchanged.
    return ResolveKey(key, true, nullptr) != 0;
}

bool TRegistry::KeyExists(const QString& key) {
    return ResolveKey(key, false, nullptr) != 0;
}

static ValueRow Fetch(Connection& c, std::int64_t keyId, const QString& name) {
    ValueRow v;
    // keyId 0, meaning no key is open, reads as a missing value.
    if (!keyId) return v;
    Stmt s(c, "SELECT type, data FROM vals WHERE key_id=?1 AND name_upper=?2");
    s.Bind(1, keyId).Bind(2, Upper(name));
    if (!s.Step()) return v;
    v.found = true;
    v.type = int(s.Int(0));
    if (IsText(v.type)) v.text = s.Text(1);
    else if (v.type == REG_DWORD) v.number = s.Int(1);
    else v.blob = s.Blob(1);
    return v;
}

bool TRegistry::ValueExists(const QString& name) {
    Connect();
    return Fetch(*conn_, keyId_, name).found;
}

bool TRegistry::HasSubKeys() {
    if (!keyId_) return false;
    Connect();
    Stmt s(*conn_, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1");
    s.Bind(1, keyId_);
    return s.Step();
}

QStringList TRegistry::GetKeyNames() {
    QStringList out;
    if (!keyId_) return out;
    Connect();
    Stmt s(*conn_, "SELECT name FROM keys WHERE parent=?1 ORDER BY name_upper");
    s.Bind(1, keyId_);
    while (s.Step()) out << s.Text(0);
    return out;
}

QStringList TRegistry::GetValueNames() {
    QStringList out;
    if (!keyId_) return out;
    Connect();
    // Values are listed in creation order: seq from Write, with rowid breaking ties.
    Stmt s(*conn_, "SELECT name FROM vals WHERE key_id=?1 ORDER BY seq, rowid");
    s.Bind(1, keyId_);
    while (s.Step()) out << s.Text(0);
    return out;
}

bool TRegistry::GetDataInfo(const QString& name, TRegDataInfo& info) {
    Connect();
    ValueRow v = Fetch(*conn_, keyId_, name);
    // info is reset first, so a missing value leaves the default data type and size.
    info = TRegDataInfo{};
    if (!v.found) return false;
    info.RegData = DataType(v.type);
    info.DataSize = DataSize(v);
    return true;
}

TRegDataType TRegistry::GetDataType(const QString& name) {
    TRegDataInfo info;
    GetDataInfo(name, info);
    return info.RegData;
}

int TRegistry::GetDataSize(const QString& name) {
    TRegDataInfo info;
    return GetDataInfo(name, info) ? info.DataSize : -1;
}

QString TRegistry::ReadString(const QString& name) {
    Connect();
    ValueRow v = Fetch(*conn_, keyId_, name);
    // A missing value, or an empty binary or unknown one, reads as an empty string; text always
    // has a size of at least 2, so any other type that holds data raises ReadError.
    if (!v.found || DataSize(v) <= 0) return QString();
    if (!IsText(v.type)) ReadError(name);
    return v.text;
}

int TRegistry::ReadInteger(const QString& name) {
    Connect();
    ValueRow v = Fetch(*conn_, keyId_, name);
    if (!v.found || v.type != REG_DWORD) ReadError(name);
    // The number is stored as an unsigned 32-bit value, and the cast back restores the sign:
    // 4294967295 reads as -1.
    return int(std::uint32_t(v.number));
}

bool TRegistry::ReadBool(const QString& name) { return ReadInteger(name) != 0; }

QByteArray TRegistry::ReadBinaryData(const QString& name) {
    Connect();
    ValueRow v = Fetch(*conn_, keyId_, name);
    if (!v.found) return QByteArray();
    // Binary and unknown types are returned as bytes; the string and integer types raise.
    if (v.type != REG_BINARY && DataType(v.type) != TRegDataType::rdUnknown) ReadError(name);
    return v.blob;
}

int TRegistry::ReadBinaryData(const QString& name, void* buffer, int bufSize) {
    Connect();
    ValueRow v = Fetch(*conn_, keyId_, name);
    if (!v.found) return 0;
    // A blob larger than bufSize raises instead of copying part of it; a missing value returns 0.
    if ((v.type != REG_BINARY && DataType(v.type) != TRegDataType::rdUnknown) || v.blob.size() > bufSize)
        ReadError(name);
    if (!v.blob.isEmpty()) memcpy(buffer, v.blob.constData(), size_t(v.blob.size()));
    return int(v.blob.size());
}

void TRegistry::Write(const QString& name, int type, const QByteArray& textOrBlob, std::int64_t dword) {
    // Writes need an open, writable key, and a backslash in the name is refused.
    if (!keyId_ || readOnly_ || name.contains(QLatin1Char('\\'))) WriteError(name);
    Connect();
    auto write = [&] {
        // Checked inside the transaction, so a key deleted elsewhere gets no orphan value.
        if (!KeyAlive(*conn_, keyId_)) WriteError(name);
        // Overwriting keeps the value's place and the case it was created with.
        Stmt s(*conn_, "INSERT INTO vals(key_id, name, name_upper, type, data, seq)"
                       " VALUES(?1, ?2, ?3, ?4, ?5,"
                       "  (SELECT IFNULL(MAX(seq), 0) + 1 FROM vals WHERE key_id=?1))"
                       " ON CONFLICT(key_id, name_upper) DO UPDATE SET type=excluded.type, data=excluded.data");
        // A new name gets the key's highest seq + 1; an existing name, matched ignoring case, only
        // has its type and data replaced.
        s.Bind(1, keyId_).Bind(2, name).Bind(3, Upper(name)).Bind(4, std::int64_t(type));
        if (type == REG_DWORD) s.Bind(5, dword);
        else if (IsText(type)) s.BindText(5, textOrBlob);
        else s.BindBlob(5, textOrBlob);
        s.Run();
    };
    // Inside an open update the one statement is atomic by itself: no savepoint per value.
    if (conn_->Depth() > 0) write();
    else conn_->Atomic(write);
}

void TRegistry::WriteString(const QString& name, const QString& value) {
    Write(name, REG_SZ, value.toUtf8(), 0);
}

void TRegistry::WriteExpandString(const QString& name, const QString& value) {
    Write(name, REG_EXPAND_SZ, value.toUtf8(), 0);
}

void TRegistry::WriteInteger(const QString& name, int value) {
    // Stored as unsigned: -1 becomes 4294967295, never a negative int64.
    Write(name, REG_DWORD, QByteArray(), std::int64_t(std::uint32_t(value)));
}

void TRegistry::WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& data) {
    Write(name, REG_BINARY, data, 0);
}

void TRegistry::WriteBinaryData(const QString& name, const void* buffer, int bufSize) {
    Write(name, REG_BINARY, QByteArray(static_cast<const char*>(buffer), bufSize), 0);
}

bool TRegistry::DeleteValue(const QString& name) {
    if (!keyId_ || readOnly_) return false;
    Connect();
    // RETURNING yields a row only when a value was deleted, which gives the result.
    return conn_->Atomic([&] {
        Stmt s(*conn_, "DELETE FROM vals WHERE key_id=?1 AND name_upper=?2 RETURNING 1");
        s.Bind(1, keyId_).Bind(2, Upper(name));
        bool deleted = s.Step();
        s.Run();
        return deleted;
    });
}

bool TRegistry::RenameValue(const QString& oldName, const QString& newName) {
    if (!keyId_ || readOnly_ || newName.contains(QLatin1Char('\\'))) return false;
    Connect();
    return conn_->Atomic([&] {
        ValueRow target = Fetch(*conn_, keyId_, newName);
        // Another value already named newName blocks the rename, except when only the case changes
        // ("port" to "Port"), which updates the stored name in place and keeps its seq.
        if (target.found && Upper(oldName) != Upper(newName)) return false;
        Stmt s(*conn_, "UPDATE vals SET name=?3, name_upper=?4 WHERE key_id=?1 AND name_upper=?2 RETURNING 1");
        s.Bind(1, keyId_).Bind(2, Upper(oldName)).Bind(3, newName).Bind(4, Upper(newName));
        bool renamed = s.Step();
        s.Run();
        return renamed;
    });
}

bool TRegistry::DeleteKey(const QString& key) {
    if (Components(key).isEmpty()) return false;  // never the root or the open key itself by ""
    // A path built from an empty name ("Servers\\" + "") would name its parent: refuse it
    // rather than delete every key beside the one meant.
    const QString path = IsAbsolute(key) ? key.mid(1) : key;
    if (path.split(QLatin1Char('\\')).contains(QString())) return false;
    Connect();
    return conn_->Atomic([&] {
        std::int64_t id = ResolveKey(key, false, nullptr);
        if (!id || id == kRootId) return false;
        DeleteTree(*conn_, id);
        return true;
    });
}

// Copies oldName's subtree to newName and, with deleteOld, removes the source, all in one
// transaction; nothing changes when the source is missing or is the root, or when newName already
// exists.
void TRegistry::MoveKey(const QString& oldName, const QString& newName, bool deleteOld) {
    Connect();
    conn_->Atomic([&] {
        std::int64_t src = ResolveKey(oldName, false, nullptr);
        if (!src || src == kRootId || ResolveKey(newName, false, nullptr)) return;
        // A target inside the source would copy itself without end: look at the
        // deepest part of the target path that exists and at its ancestors.
        std::int64_t up = DeepestExisting(newName);
        // Example: moving A to A\B\C where A\B exists: DeepestExisting gives A\B, whose parent is
        // A, which is src, so nothing moves.
        while (up) {
            if (up == src) return;
            Stmt s(*conn_, "SELECT parent FROM keys WHERE id=?1");
            s.Bind(1, up);
            up = s.Step() && !s.IsNull(0) ? s.Int(0) : 0;
        }
        // Runs as a savepoint inside the outer Atomic and creates the whole target path.
        std::int64_t dst = ResolveKey(newName, true, nullptr);
        if (!dst) return;
        CopyTree(*conn_, src, dst);
        if (deleteOld) DeleteTree(*conn_, src);
    });
}

// Walks the path like ResolveKey without creating anything and returns the last id found: the
// start key when even the first part is missing, or 0 when a relative start key is gone.
std::int64_t TRegistry::DeepestExisting(const QString& key) {
    const bool relative = !IsAbsolute(key) && keyId_ != 0;
    std::int64_t id = relative ? keyId_ : kRootId;
    if (relative && !KeyAlive(*conn_, id)) return 0;
    for (const QString& part : Components(key)) {
        std::int64_t next = FindChild(*conn_, id, part);
        if (!next) break;
        id = next;
    }
    return id;
}

// Opens an update, or a nested savepoint, that every TRegistry of this thread on the same hive
// writes into until EndUpdate or CancelUpdate.
void TRegistry::BeginUpdate() {
    Connect();
    conn_->Begin();
}

// Commits the innermost level; raises when no update is open.
void TRegistry::EndUpdate() {
    Connect();
    conn_->Commit();
}

// Without a connection this object has nothing to cancel.
void TRegistry::CancelUpdate() {
    if (conn_) conn_->Cancel();
}

// True also while an update begun through another TRegistry on this thread and hive is open.
bool TRegistry::InUpdate() const { return conn_ && conn_->Depth() > 0; }
