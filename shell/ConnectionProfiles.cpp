/*
 * Reads and writes saved connection profiles in the registry. LoadConnections walks the subkeys of
 * ServersKey and hands each opened key to ReadConnectionProfile, which fills a TAdmServer and its
 * TMySQLServer one value at a time, keeping the current or default value whenever a stored value
 * is missing. SaveConnectionProfile writes the same values back and rebuilds the AdvKey subkey
 * from the item's per-database settings inside one TRegistryTransaction. Flags are stored in two
 * forms: AutoConnect, UseSSL and UseCompression as numbers, where nonzero means true, and
 * UseAdvSettings, ShowAllDBs and AskPassword as the text written by BoolText and read by TrueText.
 */
#include "shell/ConnectionProfiles.h"

#include <optional>

#include "client/MySQLServer.h"
#include "model/AdmFiles.h"
#include "model/AdmServer.h"
#include "model/ProgramSettings.h"
#include "model/MySQLClasses.h"
#include "model/RegValues.h"
#include "platform/Exception.h"
#include "platform/Registry.h"

namespace {

// Name of the per-connection subkey holding one value per database; the reader and the writer must
// both use it so that a saved list is found again.
const QString AdvKey = QStringLiteral("Adv_Srv_Settings");

// Only the exact, case-sensitive text "true" gives true, so a missing value, "True", "1" or any
// other text all read as false.
bool TrueText(TRegistry& reg, const QString& name) {
    std::optional<QString> text = ReadStringOpt(reg, name);
    return text && *text == QLatin1String("true");
}

// The counterpart of TrueText: writing through it is what makes a flag read back as true.
QString BoolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

// For example, "Local" gives ServersKey followed by "\Local".
QString ConnectionKey(const QString& name) {
    if (name.isEmpty()) throw Exception("A connection needs a name.");
    return ServersKey + QLatin1Char('\\') + name;
}

// Name is read first because an empty QuerySavePath falls back to a path derived from it;
// AutoConnect, UseSSL, UseCompression and Codepage keep their current value when not stored.
void ReadConnectionProfile(TRegistry& reg, TAdmServer& item) {
    item.Name = ReadStringOpt(reg, QStringLiteral("ConnectionName")).value_or(QString());
    item.QuerySavePath = ReadStringOpt(reg, QStringLiteral("QuerySavePath")).value_or(QString());
    if (item.QuerySavePath.isEmpty()) item.QuerySavePath = DefaultQuerySavePath(item.Name);
    if (auto v = ReadDwordOpt(reg, QStringLiteral("AutoConnect"))) item.AutoConnect = *v != 0;

    // The settings are written straight into the item's own server object, so the item is updated
    // in place rather than copied.
    TMySQLServer& server = *item.Server();
    server.SetHost(ReadStringOpt(reg, QStringLiteral("Host")).value_or(QString()).toStdString());
    server.SetUserName(
        ReadStringOpt(reg, QStringLiteral("UserName")).value_or(QString()).toStdString());
    // Passwords enciphered with a lost key file count as not saved: the connection asks.
    const bool passwordsReadable = StoredPasswordsReadable(reg);
    server.SetPassword(ReadStoredPassword(reg, QStringLiteral("Pwd"), QStringLiteral("Password")));
    // The port starts at 3306 and is replaced only by a stored value from 1 to 65535; for example
    // 0 or 70000 leaves 3306.
    server.SetPort(3306);
    if (auto v = ReadDwordOpt(reg, QStringLiteral("Port")); v && *v > 0 && *v <= 65535)
        server.SetPort(static_cast<std::uint16_t>(*v));
    if (auto v = ReadDwordOpt(reg, QStringLiteral("UseSSL"))) server.SetSSL(*v != 0);
    server.SetClientKey(
        ReadStringOpt(reg, QStringLiteral("ClientKey")).value_or(QString()).toStdString());
    server.SetClientCert(
        ReadStringOpt(reg, QStringLiteral("ClientCert")).value_or(QString()).toStdString());
    server.SetCACert(ReadStringOpt(reg, QStringLiteral("CACert")).value_or(QString()).toStdString());
    server.SetCipher(ReadStringOpt(reg, QStringLiteral("Cipher")).value_or(QString()).toStdString());
    if (auto v = ReadDwordOpt(reg, QStringLiteral("UseCompression"))) server.SetCompression(*v != 0);
    if (auto v = ReadDwordOpt(reg, QStringLiteral("Codepage")))
        server.SetCodepage(static_cast<int>(*v));
    // The reserved-word list is set on every read, whatever the profile holds.
    server.SetReservedWords(KeywordList);

    item.UseAdvSettings = TrueText(reg, QStringLiteral("UseAdvSettings"));
    item.ShowAllDBs = TrueText(reg, QStringLiteral("ShowAllDBs"));
    // When stored passwords cannot be deciphered, AskPassword is forced on so the connection
    // prompts instead of sending an unusable password.
    item.AskPassword = TrueText(reg, QStringLiteral("AskPassword")) || !passwordsReadable;

    // Cleared before the advanced flag is checked, so re-reading a profile never keeps entries
    // from an earlier read, even when advanced settings are off.
    item.DatabaseSettings().Clear();
    if (!item.UseAdvSettings) return;
    TRegistry adv;
    // A missing subkey leaves the database list empty rather than failing the read.
    if (!adv.OpenKeyReadOnly(reg.CurrentPath() + QLatin1Char('\\') + AdvKey)) return;
    for (const QString& name : adv.GetValueNames()) {
        std::optional<QString> line = ReadStringOpt(adv, name);
        if (!line) continue;
        // Each value is "user,password,listed,open"; missing fields read as empty, so a line "bob"
        // gives user bob, no password, not listed and not opened on connect.
        const TSplitArray f = SplitText(line->toStdString(), ",");
        auto field = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
        TAdmShowDbProps* props = item.DatabaseSettings().Add(name);
        props->UserName = field(0);
        // An unreadable key gives an empty password rather than undecipherable text.
        props->Password = passwordsReadable ? DecryptPassword(field(1)) : std::string();
        props->Listed = field(2) == "true";
        props->OpenOnConnect = field(3) == "true";
    }
}

// Without a Servers key nothing is added; empty subkey names and subkeys that do not open are
// skipped.
void LoadConnections(TAdmServers& servers) {
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(ServersKey)) return;
    const QStringList names = reg.GetKeyNames();
    for (const QString& name : names) {
        TRegistry key;
        if (name.isEmpty() || !key.OpenKey(ServersKey + QLatin1Char('\\') + name, false)) continue;
        // The item is added before reading, so a profile that throws partway still appears with
        // the values read up to that point.
        TAdmServer* item = servers.Add();
        try {
            ReadConnectionProfile(key, *item);
        } catch (const std::exception& e) {
            // A profile that cannot be read keeps what was read so far.
            std::fprintf(stderr, "Kelvane: the connection %s could not be read: %s\n",
                         qPrintable(name), e.what());
        }
    }
}

void SaveConnectionProfile(const TAdmServer& item) {
    // ConnectionKey throws on an empty name before any key is opened or written.
    const QString key = ConnectionKey(item.Name);
    TRegistry reg;
    TRegistryTransaction tx(reg);
    if (!reg.OpenKey(key, true)) throw Exception("Cannot open the key " + key.toStdString());
    const TMySQLServer& s = *item.Server();
    reg.WriteString(QStringLiteral("ConnectionName"), item.Name);
    reg.WriteString(QStringLiteral("QuerySavePath"), item.QuerySavePath);
    reg.WriteBool(QStringLiteral("AutoConnect"), item.AutoConnect);
    reg.WriteString(QStringLiteral("Host"), QString::fromStdString(s.Host()));
    reg.WriteString(QStringLiteral("UserName"), QString::fromStdString(s.UserName()));
    // Only the enciphered form is written; the key check value is stored beside it on every save.
    reg.WriteString(QStringLiteral("Pwd"), QString::fromStdString(EncryptPassword(s.Password())));
    reg.WriteString(KeyCheckValueName, QString::fromStdString(CipherKeyCheck()));
    reg.WriteInteger(QStringLiteral("Port"), s.Port());
    reg.WriteInteger(QStringLiteral("Codepage"), s.Codepage());
    reg.WriteBool(QStringLiteral("UseSSL"), s.SSL());
    reg.WriteString(QStringLiteral("ClientKey"), QString::fromStdString(s.ClientKey()));
    reg.WriteString(QStringLiteral("ClientCert"), QString::fromStdString(s.ClientCert()));
    reg.WriteString(QStringLiteral("CACert"), QString::fromStdString(s.CACert()));
    reg.WriteString(QStringLiteral("Cipher"), QString::fromStdString(s.Cipher()));
    reg.WriteBool(QStringLiteral("UseCompression"), s.Compression());
    reg.WriteString(QStringLiteral("UseAdvSettings"), BoolText(item.UseAdvSettings));
    reg.WriteString(QStringLiteral("ShowAllDBs"), BoolText(item.ShowAllDBs));
    reg.WriteString(QStringLiteral("AskPassword"), BoolText(item.AskPassword));
    // A clear copy from an older version never outlives a save.
    reg.DeleteValue(QStringLiteral("Password"));

    // The subkey is deleted and rebuilt on each save, so databases removed in the dialog do not
    // linger, and no subkey remains while advanced settings are off.
    reg.DeleteKey(AdvKey);
    if (item.UseAdvSettings) {
        TRegistry adv;
        if (!adv.OpenKey(key + QLatin1Char('\\') + AdvKey, true))
            throw Exception("Cannot open the key " + AdvKey.toStdString());
        // DatabaseSettings() is reached through a non-const reference; the loop only reads the
        // entries.
        TAdmServer& it = const_cast<TAdmServer&>(item);
        for (int i = 0; i < it.DatabaseSettings().Count(); ++i) {
            const TAdmShowDbProps* p = it.DatabaseSettings().Objects(i);
            // Entries with no user name and neither flag carry nothing beyond the defaults and are
            // not written; an entry for bob that is listed but not opened on connect becomes
            // "bob,<enciphered>,true,false".
            if (!p || (p->UserName.empty() && !p->Listed && !p->OpenOnConnect)) continue;
            const std::string line = p->UserName + "," + EncryptPassword(p->Password) + "," +
                                     (p->Listed ? "true" : "false") + "," +
                                     (p->OpenOnConnect ? "true" : "false");
            adv.WriteString(it.DatabaseSettings().Strings(i), QString::fromStdString(line));
        }
    }
    // Commit is reached only after every write has succeeded; an exception thrown earlier leaves
    // it unreached.
    tx.Commit();
}
