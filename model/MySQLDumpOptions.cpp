/*
 * Describes the two option bit words as named sets, maps a profile to a registry value list and
 * back, keeps profiles in an owning list, and copies one side of a profile into a server.
 * SaveToRegistry and LoadFromRegistry each start with a TReopen: it records the caller's open key,
 * the profile's subkey below it is opened, and the caller's key is reopened on every way out,
 * exceptions included. Both methods catch std::exception, write one line to stderr and return
 * false. ApplyDumpConnection parses the port before it sets anything, so a bad port leaves the
 * server untouched.
 */
#include "model/MySQLDumpOptions.h"

#include <algorithm>

#include "client/MySQLServer.h"
#include "model/MySQLClasses.h"
#include "model/ProgramSettings.h"
#include "model/RegValues.h"
#include "platform/Exception.h"
#include "platform/Registry.h"

// The names follow the enum's order, so name i stands for bit 2^i of the source option byte. The
// function-local static is built once, on the first call.
const TSetTypeInfo& MySQLDumpSrcOptionsType() {
    static const TSetTypeInfo info{"TMySQLDumpSrcOptions", {"soFlushLogs", "soLockTables"}};
    return info;
}

// Fifteen names, in the enum's order, so they fit the 16-bit target option word.
const TSetTypeInfo& MySQLDumpTrgOptionsType() {
    static const TSetTypeInfo info{
        "TMySQLDumpTrgOptions",
        {"toCreateTables", "toTableCreateOptions", "toDropTables", "toCreateRecords",
         "toDelayedInsert", "toCompleteInsert", "toExtendedInsert", "toLockTables", "toTextHex",
         "toBlobHex", "toDumpToFile", "toDumpToServer", "toIgnoreErrors", "toLogToFile",
         "toCreateDatabase"}};
    return info;
}

namespace {

QString W(const std::string& s) { return QString::fromStdString(s); }
TStoredValue S(const QString& s) { return TStoredValue::Str(s); }
TStoredValue S8(const std::string& s) { return TStoredValue::Str(W(s)); }
// Booleans are stored as the text "Yes" or "No"; LoadFromRegistry reads any value other than
// exactly "Yes" as false.
TStoredValue YesNo(bool b) { return TStoredValue::Str(b ? QStringLiteral("Yes") : QStringLiteral("No")); }
// The int goes through uint32_t, so a negative code page is stored as its two's-complement dword.
TStoredValue D(int n) { return TStoredValue::Int(static_cast<std::uint32_t>(n)); }

// The profile's key below the open key; the caller reopens parent afterwards.
bool OpenProfileKey(TRegistry& reg, const QString& parent, const QString& name, bool create) {
    // parent comes from TReopen::Path and starts with a backslash; the current key is closed first
    // and the subkey is opened by that full path.
    reg.CloseKey();
    return reg.OpenKey(parent + QLatin1Char('\\') + name, create);
}

// The path is taken in the constructor and reopened in the destructor. The destructor swallows
// every exception, since a throw there during unwinding would end the program.
class TReopen {
public:
    // reg must have a key open here, or the stored path names no key to return to.
    explicit TReopen(TRegistry& reg) : reg_(reg), path_(QLatin1Char('\\') + reg.CurrentPath()) {}
    ~TReopen() {
        try {
            reg_.CloseKey();
            reg_.OpenKey(path_, false);
        } catch (...) {
        }
    }
    const QString& Path() const { return path_; }
private:
    TRegistry& reg_;
    QString path_;
};

}  // namespace

// These names are the profile's registry layout and must match the names LoadFromRegistry reads.
// Passwords go through EncryptPassword and the key check value goes with them; it is an empty
// string when both passwords are empty.
TValueList ProfileValues(const TMySQLDumpOptions& o) {
    return {
        {"SourceOptions", S8(SetToString(MySQLDumpSrcOptionsType(), o.SourceOptions))},
        {"TargetOptions", S8(SetToString(MySQLDumpTrgOptionsType(), o.TargetOptions))},
        {"TargetConn", S(o.TargetConn)},
        {"TargetServer", S8(o.TargetServer)},
        {"TargetPort", S8(o.TargetPort)},
        {"TargetUserName", S8(o.TargetUserName)},
        {"TargetPwd", S8(EncryptPassword(o.TargetPwd))},
        {"TargetDatabase", S(o.TargetDatabase)},
        {"TargetSSL", YesNo(o.TargetSSL)},
        {"TargetClientKey", S8(o.TargetClientKey)},
        {"TargetClientCert", S8(o.TargetClientCert)},
        {"TargetCACert", S8(o.TargetCACert)},
        {"TargetCipher", S8(o.TargetCipher)},
        {"TargetCompression", YesNo(o.TargetCompression)},
        {"TargetCodepage", D(o.TargetCodepage)},
        {"SourceConn", S(o.SourceConn)},
        {"SourceServer", S8(o.SourceServer)},
        {"SourcePort", S8(o.SourcePort)},
        {"SourceUserName", S8(o.SourceUserName)},
        {"SourcePwd", S8(EncryptPassword(o.SourcePwd))},
        {"SourceDatabase", S(o.SourceDatabase)},
        {"SourceSSL", YesNo(o.SourceSSL)},
        {"SourceClientKey", S8(o.SourceClientKey)},
        {"SourceClientCert", S8(o.SourceClientCert)},
        {"SourceCACert", S8(o.SourceCACert)},
        {"SourceCipher", S8(o.SourceCipher)},
        {"SourceCompression", YesNo(o.SourceCompression)},
        {"SourceCodepage", D(o.SourceCodepage)},
        {"SourceTables", S(o.SourceTables)},
        {"DumpFile", S(o.DumpFile)},
        {"LogFileName", S(o.LogFileName)},
        // Tells a later run whether the passwords were enciphered with its key file.
        {KeyCheckValueName, S8(o.SourcePwd.empty() && o.TargetPwd.empty() ? std::string()
                                                                          : CipherKeyCheck())},
    };
}

// A linear scan of the owning list; -1 when the item belongs to no list.
int TMySQLDumpOptions::Index() const { return collection_.list ? collection_.list->IndexOf(this) : -1; }

bool TMySQLDumpOptions::SaveToRegistry(TRegistry& reg) const {
    TReopen reopen(reg);
    try {
        // An empty name or one holding a backslash is refused. The exception is caught below, so
        // the caller gets false and one stderr line, not a throw.
        if (Name.isEmpty() || Name.contains(QLatin1Char('\\')))
            throw EInvalidArgument(QStringLiteral("The Profile name %1 is either invalid or already exist").arg(Name));
        // create is true, so a missing subkey is made; false only when OpenKey fails.
        if (!OpenProfileKey(reg, reopen.Path(), Name, true)) return false;
        WriteValues(reg, ProfileValues(*this));
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Kelvane: cannot save the data-transfer profile %s: %s\n",
                     Name.toLocal8Bit().constData(), e.what());
        return false;
    }
}

bool TMySQLDumpOptions::LoadFromRegistry(TRegistry& reg) {
    TReopen reopen(reg);
    try {
        // create is false, so a missing key is not made. Only the three fields below get defaults;
        // every other field keeps the value it had, and the call still returns true.
        if (!OpenProfileKey(reg, reopen.Path(), Name, false)) {
            // A key that is missing holds only defaults.
            SourceOptions = 0;
            TargetPort = "3306";
            TargetOptions = DumpTrgDefaultProfile;
            return true;
        }
        // Absent values read as an empty string; cp reads an absent dword as code page 0.
        auto str = [&](const char* name) { return ReadStringOpt(reg, name).value_or(QString()); };
        auto str8 = [&](const char* name) { return str(name).toStdString(); };
        auto yes = [&](const char* name) { return str(name) == QLatin1String("Yes"); };
        auto cp = [&](const char* name) { return static_cast<int>(ReadDwordOpt(reg, name).value_or(0)); };
        // An absent value gives def; a present text goes to ParseStoredSet, which also gets reg
        // and the value name.
        auto set = [&](const char* name, const TSetTypeInfo& type, std::uint32_t def) {
            std::optional<QString> text = ReadStringOpt(reg, name);
            if (!text) return def;
            return ParseStoredSet(reg, name, *text, type);
        };

        SourceOptions = static_cast<TMySQLDumpSrcOptions>(set("SourceOptions", MySQLDumpSrcOptionsType(), 0));
        TargetConn = str("TargetConn");
        TargetServer = str8("TargetServer");
        TargetUserName = str8("TargetUserName");
        // Both the current and the legacy value name are passed, so a profile stored in either
        // form loads.
        TargetPwd = ReadStoredPassword(reg, "TargetPwd", "TargetPassword");
        TargetDatabase = str("TargetDatabase");
        TargetSSL = yes("TargetSSL");
        TargetClientKey = str8("TargetClientKey");
        TargetClientCert = str8("TargetClientCert");
        TargetCACert = str8("TargetCACert");
        TargetCipher = str8("TargetCipher");
        TargetCompression = yes("TargetCompression");
        TargetCodepage = cp("TargetCodepage");
        SourceConn = str("SourceConn");
        SourceServer = str8("SourceServer");
        SourcePort = str8("SourcePort");
        SourceUserName = str8("SourceUserName");
        SourcePwd = ReadStoredPassword(reg, "SourcePwd", "SourcePassword");
        // An absent TargetPort reads as "3306", while an absent SourcePort stays empty; DumpPortOf
        // maps empty text to 3306 as well.
        TargetPort = ReadStringOpt(reg, "TargetPort").value_or(QStringLiteral("3306")).toStdString();
        TargetOptions = static_cast<TMySQLDumpTrgOptions>(
            set("TargetOptions", MySQLDumpTrgOptionsType(), DumpTrgDefaultProfile));
        SourceDatabase = str("SourceDatabase");
        SourceSSL = yes("SourceSSL");
        SourceClientKey = str8("SourceClientKey");
        SourceClientCert = str8("SourceClientCert");
        SourceCACert = str8("SourceCACert");
        SourceCipher = str8("SourceCipher");
        SourceCompression = yes("SourceCompression");
        SourceCodepage = cp("SourceCodepage");
        SourceTables = str("SourceTables");
        DumpFile = str("DumpFile");
        LogFileName = str("LogFileName");
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Kelvane: cannot read the data-transfer profile %s: %s\n",
                     Name.toLocal8Bit().constData(), e.what());
        return false;
    }
}

TMySQLDumpOptions* TMySQLDumpOptionList::GetItem(int index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    // items_ owns each item through a unique_ptr, so the returned pointer stays valid when the
    // vector grows, until Delete, Remove or Clear frees it.
    return items_[index].get();
}

TMySQLDumpOptions* TMySQLDumpOptionList::Add(const QString& name) {
    // The name becomes a registry key below "Profiles"; a "\" would lead elsewhere.
    if (name.contains(QLatin1Char('\\')))
        throw EInvalidArgument(QStringLiteral("The Profile name %1 is either invalid or already exist").arg(name));
    // The item gets this list as its collection, which is what lets Index and Collection find it.
    items_.push_back(std::make_unique<TMySQLDumpOptions>(this));
    items_.back()->Name = name;
    return items_.back().get();
}

TMySQLDumpOptions* TMySQLDumpOptionList::FindByName(const QString& name) const {
    // Case folding makes "Backup" and "BACKUP" equal; the first match in insertion order wins.
    const QString folded = name.toCaseFolded();
    for (const auto& item : items_)
        if (item->Name.toCaseFolded() == folded) return item.get();
    return nullptr;
}

int TMySQLDumpOptionList::IndexOf(const TMySQLDumpOptions* item) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[i].get() == item) return i;
    return -1;
}

void TMySQLDumpOptionList::Delete(int index) {
    // Called only for its range check: it throws EListError before erase could run on a bad index.
    GetItem(index);
    items_.erase(items_.begin() + index);
}

void TMySQLDumpOptionList::Remove(TMySQLDumpOptions* item) {
    const int i = IndexOf(item);
    // A pointer that is not in this list is ignored.
    if (i >= 0) Delete(i);
}

void TMySQLDumpOptionList::Clear() { items_.clear(); }

std::uint16_t DumpPortOf(const std::string& text) {
    const QString t = QString::fromStdString(text);
    // Text of blanks only counts as empty, so "  " gives 3306. Text such as "abc" that
    // PortFromText refuses raises EConvertError.
    if (t.trimmed().isEmpty()) return 3306;
    if (std::optional<std::uint16_t> port = PortFromText(t)) return *port;
    throw EConvertError(InvalidPortMessage(t).toStdString());
}

void ApplyDumpConnection(TMySQLServer& s, const TMySQLDumpOptions& p, bool target) {
    // The port is parsed first, so an EConvertError leaves every setting of s as it was.
    const std::uint16_t port = DumpPortOf(target ? p.TargetPort : p.SourcePort);
    s.SetHost(target ? p.TargetServer : p.SourceServer);
    s.SetPort(port);
    s.SetUserName(target ? p.TargetUserName : p.SourceUserName);
    s.SetPassword(target ? p.TargetPwd : p.SourcePwd);
    s.SetSSL(target ? p.TargetSSL : p.SourceSSL);
    s.SetClientKey(target ? p.TargetClientKey : p.SourceClientKey);
    s.SetClientCert(target ? p.TargetClientCert : p.SourceClientCert);
    s.SetCACert(target ? p.TargetCACert : p.SourceCACert);
    s.SetCipher(target ? p.TargetCipher : p.SourceCipher);
    s.SetCompression(target ? p.TargetCompression : p.SourceCompression);
    s.SetCodepage(target ? p.TargetCodepage : p.SourceCodepage);
}
