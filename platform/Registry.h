#pragma once
// The settings store: typed keys and values in one SQLite file per hive,
// shaped like the registry class the settings code was written against.
//
// File: <dir>/<HIVE>.db where <dir> is, in this order, the folder given to
// TRegistry::SetRegistryDir, $KELVANE_REGISTRY_DIR, or
// $XDG_CONFIG_HOME/registry ($XDG_CONFIG_HOME defaults to ~/.config).
// The folder is made 0700, the file 0600. WAL journal, 10 s busy timeout.
//
// Schema (user_version 2), readable and seedable with the sqlite3 tool:
//   keys(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT, name_upper TEXT,
//        UNIQUE(parent, name_upper))        -- root: id 1, parent NULL, name ''
//   vals(key_id INTEGER, name TEXT, name_upper TEXT, type INTEGER, data,
//        seq INTEGER, PRIMARY KEY(key_id, name_upper))
//   INDEX vals_seq ON vals(key_id, seq)     -- version 2 (version 1 files get it on open)
// name_upper is the name with every character upper-cased on its own (simple
// case mapping), which is what makes names case-insensitive.
// type: 1 REG_SZ and 2 REG_EXPAND_SZ (data TEXT, UTF-8), 3 REG_BINARY (data
// BLOB), 4 REG_DWORD (data INTEGER 0..4294967295); other numbers read as
// rdUnknown. seq orders a key's values by creation; overwriting keeps it.
//
// Key paths use "\" and are relative to the open key unless they begin with "\";
// empty components are ignored. Value names may not hold "\".
//
// Threads: each thread has its own connection per hive file, shared by the
// TRegistry objects of that thread; a TRegistry object itself belongs to one
// thread. Every write outside BeginUpdate/EndUpdate is its own transaction;
// inside, all writes of the thread to that hive commit or roll back together.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

enum class TRegRootKey {
    HKEY_CURRENT_USER,
    HKEY_LOCAL_MACHINE,
    HKEY_USERS,
    HKEY_CLASSES_ROOT,
};

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = TRegDataType::rdUnknown;
    int DataSize = 0;
};

namespace kvreg { class Connection; }

class TRegistry {
public:
    explicit TRegistry(TRegRootKey root = TRegRootKey::HKEY_CURRENT_USER);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;
    TRegistry(TRegistry&&) noexcept = default;
    TRegistry& operator=(TRegistry&&) noexcept = default;

    // Where the hive files live; an empty text restores the default lookup.
    static void SetRegistryDir(const QString& dir);
    static QString RegistryDir();
    static QString HiveFile(TRegRootKey root);

    TRegRootKey RootKey() const { return root_; }
    void SetRootKey(TRegRootKey root);  // closes the open key

    // Opens a key (creating it and its missing parents when canCreate);
    // False when it does not exist, cannot be created or the path is bad.
    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    bool CreateKey(const QString& key);
    void CloseKey();
    bool HasOpenKey() const { return keyId_ != 0; }
    QString CurrentPath() const { return currentPath_; }  // no leading "\"

    bool KeyExists(const QString& key);
    bool ValueExists(const QString& name);
    bool HasSubKeys();
    QStringList GetKeyNames();    // in the order of their upper-cased names
    QStringList GetValueNames();  // in creation order
    bool GetDataInfo(const QString& name, TRegDataInfo& info);
    TRegDataType GetDataType(const QString& name);  // rdUnknown when missing
    int GetDataSize(const QString& name);           // -1 when missing

    // Missing gives ""; a value of another type raises "Invalid data type for '%s'".
    QString ReadString(const QString& name);
    void WriteString(const QString& name, const QString& value);
    void WriteExpandString(const QString& name, const QString& value);
    // REG_DWORD; missing or of another type raises "Invalid data type for '%s'".
    int ReadInteger(const QString& name);
    void WriteInteger(const QString& name, int value);
    bool ReadBool(const QString& name);  // ReadInteger(name) != 0
    void WriteBool(const QString& name, bool value);  // DWORD 0 or 1
    // REG_BINARY; missing gives empty; a string or DWORD raises.
    QByteArray ReadBinaryData(const QString& name);
    // Copies into buffer; raises when the value does not fit. Returns the size read.
    int ReadBinaryData(const QString& name, void* buffer, int bufSize);
    void WriteBinaryData(const QString& name, const QByteArray& data);
    void WriteBinaryData(const QString& name, const void* buffer, int bufSize);

    bool DeleteValue(const QString& name);
    bool RenameValue(const QString& oldName, const QString& newName);
    // Deletes the key with all its subkeys and values. False when missing.
    bool DeleteKey(const QString& key);
    // Copies oldName with its values and subkeys to newName, then deletes oldName
    // when deleteOld. Does nothing when oldName is missing, newName exists or
    // newName lies inside oldName.
    void MoveKey(const QString& oldName, const QString& newName, bool deleteOld);

    // Groups writes of this thread to this hive into one transaction; nests.
    void BeginUpdate();
    void EndUpdate();     // the outermost one commits
    void CancelUpdate();  // undoes the writes since the matching BeginUpdate
    bool InUpdate() const;

private:
    void Connect();
    void Write(const QString& name, int type, const QByteArray& textOrBlob, std::int64_t dword);
    std::int64_t ResolveKey(const QString& key, bool create, QString* fullPath);
    bool OpenResolved(const QString& key, bool canCreate, bool readOnly);
    std::int64_t DeepestExisting(const QString& key);

    TRegRootKey root_;
    std::shared_ptr<kvreg::Connection> conn_;
    std::int64_t keyId_ = 0;  // 0: no key open
    bool readOnly_ = false;
    QString currentPath_;
};

// RAII group of writes: commits on Commit(); destroyed without it (an exception),
// undoes its writes. Nested groups undo only their own part.
class TRegistryTransaction {
public:
    explicit TRegistryTransaction(TRegistry& reg) : reg_(reg) { reg_.BeginUpdate(); }
    ~TRegistryTransaction() {
        if (!done_) {
            try { reg_.CancelUpdate(); } catch (...) {}
        }
    }
    TRegistryTransaction(const TRegistryTransaction&) = delete;
    TRegistryTransaction& operator=(const TRegistryTransaction&) = delete;
    void Commit() { done_ = true; reg_.EndUpdate(); }
private:
    TRegistry& reg_;
    bool done_ = false;
};
