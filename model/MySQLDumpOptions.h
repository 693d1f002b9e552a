#pragma once
// Data-transfer profiles: everything one run of the dump and data-transfer engine needs,
// stored one registry key per profile below "DumpOptions\Profiles" of the settings key.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "model/SetTypeText.h"

class TRegistry;
class TMySQLServer;

// Source options, one byte: member i is bit 2^i.
enum class TMySQLDumpSrcOption : std::uint8_t { soFlushLogs, soLockTables };
using TMySQLDumpSrcOptions = std::uint8_t;

// Target options, a 16-bit word: member i is bit 2^i.
enum class TMySQLDumpTrgOption : std::uint8_t {
    toCreateTables, toTableCreateOptions, toDropTables, toCreateRecords, toDelayedInsert,
    toCompleteInsert, toExtendedInsert, toLockTables, toTextHex, toBlobHex, toDumpToFile,
    toDumpToServer, toIgnoreErrors, toLogToFile, toCreateDatabase
};
using TMySQLDumpTrgOptions = std::uint16_t;

constexpr std::uint8_t Bit(TMySQLDumpSrcOption o) { return std::uint8_t(1u << unsigned(o)); }
constexpr std::uint16_t Bit(TMySQLDumpTrgOption o) { return std::uint16_t(1u << unsigned(o)); }
constexpr bool Has(TMySQLDumpSrcOptions set, TMySQLDumpSrcOption o) { return (set & Bit(o)) != 0; }
constexpr bool Has(TMySQLDumpTrgOptions set, TMySQLDumpTrgOption o) { return (set & Bit(o)) != 0; }

// Fixed target option words.
inline constexpr TMySQLDumpTrgOptions DumpTrgDefaultProfile = 527;  // a profile's default
inline constexpr TMySQLDumpTrgOptions DumpTrgToScript = 1099;       // dump a table/database to a file
// Every backup. Extended inserts (1000 rows a statement, within the packet limit) make the
// restore as fast as other tools' scripts; one INSERT a row took 30 to 60 times as long.
inline constexpr TMySQLDumpTrgOptions DumpTrgBackup = 1871;

const TSetTypeInfo& MySQLDumpSrcOptionsType();
const TSetTypeInfo& MySQLDumpTrgOptionsType();

class TMySQLDumpOptionList;

class TMySQLDumpOptions {
public:
    explicit TMySQLDumpOptions(TMySQLDumpOptionList* collection = nullptr) : collection_(collection) {}
    // Copies hold the fields only: a copy belongs to no collection, and an assigned item
    // stays in its own.
    TMySQLDumpOptions(const TMySQLDumpOptions&) = default;
    TMySQLDumpOptions& operator=(const TMySQLDumpOptions&) = default;

    TMySQLDumpOptionList* Collection() const { return collection_.list; }
    int Index() const;  // -1 outside a collection

    QString Name;
    QString SourceConn;
    std::string SourceServer;
    std::string SourcePort;
    std::string SourceUserName;
    std::string SourcePwd;  // plain in memory, enciphered in the registry
    QString SourceDatabase;
    bool SourceSSL = false;
    std::string SourceClientKey;
    std::string SourceClientCert;
    std::string SourceCACert;
    std::string SourceCipher;
    bool SourceCompression = false;
    int SourceCodepage = 0;
    QString TargetConn;
    std::string TargetServer;
    std::string TargetPort;
    std::string TargetUserName;
    std::string TargetPwd;
    QString TargetDatabase;
    bool TargetSSL = false;
    std::string TargetClientKey;
    std::string TargetClientCert;
    std::string TargetCACert;
    std::string TargetCipher;
    bool TargetCompression = false;
    int TargetCodepage = 0;
    QString SourceTables;  // comma text of table names
    QString DumpFile;
    QString LogFileName;
    TMySQLDumpSrcOptions SourceOptions = 0;
    TMySQLDumpTrgOptions TargetOptions = 0;

    // Writes the item into the subkey Name below the registry's open key, which is
    // open again afterwards. False (nothing passed on) when a write failed.
    bool SaveToRegistry(TRegistry& reg) const;
    // Reads the item from the subkey Name below the open key (created when missing).
    // Missing values take their defaults; a value of the wrong type or an unknown set
    // member takes its default too (one line on stderr). A legacy plain-text
    // "SourcePassword"/"TargetPassword" is enciphered into "SourcePwd"/"TargetPwd" and
    // deleted in one transaction. False when the key could not be read.
    bool LoadFromRegistry(TRegistry& reg);

    // Copies every field except the collection.
    void Assign(const TMySQLDumpOptions& other) { *this = other; }

private:
    friend class TMySQLDumpOptionList;
    struct TOwner {
        TMySQLDumpOptionList* list = nullptr;
        TOwner(TMySQLDumpOptionList* l = nullptr) : list(l) {}
        TOwner(const TOwner&) {}
        TOwner& operator=(const TOwner&) { return *this; }
    } collection_;
};

class TMySQLDumpOptionList {
public:
    TMySQLDumpOptionList() = default;
    TMySQLDumpOptionList(const TMySQLDumpOptionList&) = delete;
    TMySQLDumpOptionList& operator=(const TMySQLDumpOptionList&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    // Raises EListError for an index out of range.
    TMySQLDumpOptions* GetItem(int index) const;
    TMySQLDumpOptions* operator[](int index) const { return GetItem(index); }
    // Appends an item with that name and every other field empty; a name that exists
    // is not refused (callers ask FindByName first).
    TMySQLDumpOptions* Add(const QString& name);
    // The first item whose name equals name without regard to case, or nullptr.
    TMySQLDumpOptions* FindByName(const QString& name) const;
    int IndexOf(const TMySQLDumpOptions* item) const;
    void Delete(int index);
    void Remove(TMySQLDumpOptions* item);  // frees it
    void Clear();

private:
    std::vector<std::unique_ptr<TMySQLDumpOptions>> items_;
};

// A stored port text as a port: 3306 when it is empty (a profile key without the
// value); EConvertError for a text that is not a port from 1 to 65535, which is never
// read as 3306 in its place.
std::uint16_t DumpPortOf(const std::string& text);
// Copies a profile's source (or target) connection settings into a server: host, port,
// login, SSL files, cipher, compression and code page. Raises EConvertError, and changes
// nothing, for a stored port that is not one.
void ApplyDumpConnection(TMySQLServer& server, const TMySQLDumpOptions& profile, bool target);
