/*
 * Keeps the program's settings, keyword list and data-transfer profiles as process-wide globals,
 * loads them from the settings store, and writes back only what differs from what was loaded. The
 * loaded values are held as key images in TLoadedState. InitializeSettings resets the globals and
 * calls LoadSettings, which records the images. SaveSettings, called by FinalizeSettings at exit,
 * compares the current values with those images, writes the differences inside a registry
 * transaction and updates the images after the commit. SaveDumpProfiles writes chosen profiles at
 * once and updates the images the same way. The second half finds or makes the cipher key under a
 * lock, and enciphers, deciphers and migrates stored passwords with Blowfish and hex text.
 */
#include "model/ProgramSettings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include "platform/UserPrompts.h"
#include "model/Cipher.h"
#include "model/Hash.h"
#include "model/RegValues.h"
#include "platform/Exception.h"
#include "platform/Registry.h"

// Shared by every function below; InitializeSettings resets all four before loading.
TProgramSettings ProgramSettings;
TStringList KeywordList;
TMySQLDumpOptionList DumpProfiles;
TMySQLDumpOptions DefaultDumpOptions;

const TSetTypeInfo& InterfaceOptionsType() {
    // One list of member names serves SetToString when saving and ParseStoredSet when loading, so
    // both sides read the set alike.
    static const TSetTypeInfo info{
        "TInterfaceOptions",
        {"ioShowTableProps", "ioShowPrimKeyWarning", "ioIncrementalResult", "ioPopOnTop",
         "ioShowTinyText", "ioShowText", "ioShowMediumText", "ioShowLongText"}};
    return info;
}

namespace {

// Parsed by DefaultReservedWords into a sorted list that drops duplicates.
const char* const kReservedWords =
    "ABS,ACOS,ACTION,ADD,ADDDATE,AFTER,AGGREGATE,ALL,ALTER,AND,AS,ASC,ASCII,ASIN,ATAN,"
    "AUTO_INCREMENT,AVG,AVG_ROW_LENGTH,BENCHMARK,BETWEEN,BIGINT,BIN,BINARY,BIT,BIT_AND,"
    "BIT_COUNT,BIT_OR,BLOB,BOOL,BOTH,BY,CASCADE,CASE,CEILING,CHANGE,CHAR,CHAR_LENGTH,"
    "CHARACTER,CHARACTER_LENGTH,CHECK,CHECKSUM,COALESCE,COLUMN,COLUMNS,COMMENT,CONCAT,"
    "CONSTRAINT,CONV,COS,COT,COUNT,CREATE,CROSS,CURDATE,CURRENT_DATE,CURRENT_TIME,"
    "CURRENT_TIMESTAMP,CURTIME,DATA,DATABASE,DATABASES,DATE,DATE_ADD,DATE_FORMAT,DATE_SUB,"
    "DATETIME,DAY,DAY_HOUR,DAY_MINUTE,DAY_SECOND,DAYNAME,DAYOFMONTH,DAYOFWEEK,DAYOFYEAR,DEC,"
    "DECIMAL,DECODE,DEFAULT,DEGREES,DELAY_KEY_WRITE,DELAYED,DELETE,DESC,DESCRIBE,DISTINCT,"
    "DISTINCTROW,DOUBLE,DROP,DUMPFILE,ELSE,ELT,ENCLOSED,ENCODE,ENCRYPT,END,ENUM,ESCAPE,"
    "ESCAPED,EXISTS,EXP,EXPLAIN,EXPORT_SET,EXTRACT,FIELD,FIELDS,FILE,FIND_IN_SET,FIRST,FLOAT,"
    "FLOOR,FLUSH,FOR,FOREIGN,FORMAT,FROM,FROM_DAYS,FROM_UNIXTIME,FULL,FUNCTION,GET_LOCK,"
    "GLOBAL,GRANT,GRANTS,GREATEST,GROUP,HAVING,HEAP,HEX,HIGH_PRIORITY,HOSTS,HOUR,HOUR_MINUTE,"
    "HOUR_SECOND,IDENTIFIED,IF,IFNULL,IGNORE,IN,INDEX,INFILE,INNER,INNERJOIN,INSERT,INSERT_ID,"
    "INSERTDELAYED,INSTR,INT,INTEGER,INTERVAL,INTO,IS,ISAM,ISNOTNULL,ISNULL,JOIN,KEY,KEYS,"
    "KILL,LAST_INSERT_ID,LCASE,LEADING,LEAST,LEFT,LEFTJOIN,LENGTH,LIKE,LIMIT,LINES,LOAD,"
    "LOCAL,LOCATE,LOCK,LOG,LOGS,LONG,LONGBLOB,LONGTEXT,LOW_PRIORITY,LOWER,LPAD,LTRIM,"
    "MAKE_SET,MATCH,MAX,MAX_ROWS,MD,MEDIUMBLOB,MEDIUMINT,MEDIUMTEXT,MID,MIDDLEINT,MIN,"
    "MIN_ROWS,MINUTE,MINUTE_SECOND,MOD,MODIFY,MONTH,MONTHNAME,MYISAM,NATIONAL,NATURAL,NCHAR,"
    "NO,NOT,NOW,NUL,NULL,NUMERIC,OCT,OCTET_LENGTH,ON,OPTIMIZE,OPTION,OPTIONALLY,OR,ORD,ORDER,"
    "OUTER,OUTFILE,PACK_KEYS,PARTIAL,PASSWORD,PERIOD_ADD,PERIOD_DIFF,PI,POSITION,POW,POWER,"
    "PRECISION,PRIMARY,PRIVILEGES,PROCEDURE,PROCESS,PROCESSLIST,QUARTER,RADIANS,RAND,READ,"
    "REAL,REFERENCES,REGEXP,RELEASE_LOCK,RELOAD,RENAME,REPEAT,REPLACE,RESTRICT,RETURNS,"
    "REVERSE,REVOKE,RIGHT,RLIKE,ROUND,ROW,ROW_FORMAT,ROWS,RPAD,RTRIM,SEC_TO_TIME,SECOND,"
    "SELECT,SESSION_USER,SET,SHOW,SHUTDOWN,SIGN,SIN,SMALLINT,SONAME,SOUNDEX,SPACE,"
    "SQL_BIG_RESULT,SQL_BIG_SELECTS,SQL_BIG_TABLES,SQL_LOG_OFF,SQL_LOG_UPDATE,"
    "SQL_LOW_PRIORITY_UPDATES,SQL_SELECT_LIMIT,SQL_SMALL_RESULT,SQL_WARNINGS,SQRT,STARTING,"
    "STATUS,STD,STDDEV,STRAIGHT_JOIN,STRCMP,STRING,SUBDATE,SUBSTRING,SUBSTRING_INDEX,SUM,"
    "SYSDATE,SYSTEM_USER,TABLE,TABLES,TAN,TEMPORARY,TERMINATED,TEXT,THEN,TIME,TIME_FORMAT,"
    "TIME_TO_SEC,TIMESTAMP,TINYBLOB,TINYINT,TINYTEXT,TO,TO_DAYS,TRAILING,TRIM,TRUNCATE,TYPE,"
    "UCASE,UNIQUE,UNIX_TIMESTAMP,UNLOCK,UNSIGNED,UPDATE,UPPER,USAGE,USE,USER,USING,VALUES,"
    "VARCHAR,VARIABLES,VARYING,VERSION,WEEK,WEEKDAY,WHERE,WITH,WRITE,YEAR,YEAR_MONTH,ZEROFILL";

// What the store held when this process loaded it; SaveSettings writes only values and
// profiles that differ from it, so edits of another process survive this one's exit.
struct TLoadedState {
    std::optional<TKeyImage> settings;                     // the settings key's values
    // Profile names are upper-cased as keys so a profile matches whatever its letter case.
    // profileNames keeps the stored spelling so that a rename changing only the case can be
    // detected.
    std::map<QString, TKeyImage> profiles;                 // upper-cased name -> values
    std::map<QString, QString> profileNames;               // upper-cased name -> key name
    std::optional<TKeyImage> defaults;                     // DumpOptions\Default
};
TLoadedState& Loaded() {
    // Replaced whole by LoadSettings and reset by InitializeSettings. SaveSettings and
    // SaveDumpProfiles update it only after their writes commit.
    static TLoadedState state;
    return state;
}

QString W(const std::string& s) { return QString::fromStdString(s); }

// The full list SaveSettings compares against the loaded image. Booleans go out as the text "true"
// or "false", and on load any other text reads as false.
TValueList SettingsValues() {
    const TProgramSettings& p = ProgramSettings;
    auto b = [](bool v) { return TStoredValue::Str(v ? QStringLiteral("true") : QStringLiteral("false")); };
    return {
        {"PPriority", TStoredValue::Int(static_cast<std::uint32_t>(p.PPriority))},
        {"NoOfRows", TStoredValue::Str(W(p.NoOfRows))},
        {"IntFormat", TStoredValue::Str(W(p.IntFormat))},
        {"FloatFormat", TStoredValue::Str(W(p.FloatFormat))},
        {"DateFormat", TStoredValue::Str(W(p.DateFormat))},
        {"TimeFormat", TStoredValue::Str(W(p.TimeFormat))},
        {"DateTimeFormat", TStoredValue::Str(W(p.DateTimeFormat))},
        {"LimitRecord", b(p.LimitRecord)},
        {"DisplayNull", b(p.DisplayNull)},
        {"CommonColor", TStoredValue::Int(p.CommonColor)},
        {"KeywordsColor", TStoredValue::Int(p.KeywordsColor)},
        {"CommentsColor", TStoredValue::Int(p.CommentsColor)},
        {"StringsColor", TStoredValue::Int(p.StringsColor)},
        {"NumbersColor", TStoredValue::Int(p.NumbersColor)},
        {"Keywords", TStoredValue::Str(W(KeywordList.CommaText()))},
        {"InterfaceOptions", TStoredValue::Str(W(SetToString(InterfaceOptionsType(), p.InterfaceOptions)))},
    };
}

void LoadProgramValues(TRegistry& reg) {
    TProgramSettings& p = ProgramSettings;
    // Default-constructed settings supply the value for each entry missing from the store.
    const TProgramSettings def;
    auto str = [&](const char* name, const std::string& d) {
        std::optional<QString> v = ReadStringOpt(reg, name);
        return v ? v->toStdString() : d;
    };
    auto dword = [&](const char* name, std::uint32_t d) { return ReadDwordOpt(reg, name).value_or(d); };
    auto boolean = [&](const char* name, bool d) {
        std::optional<QString> v = ReadStringOpt(reg, name);
        return v ? *v == QLatin1String("true") : d;
    };

    p.NoOfRows = str("NoOfRows", def.NoOfRows);
    p.PPriority = static_cast<int>(dword("PPriority", def.PPriority));
    // The format strings fall back to empty, not to the defaults' values.
    p.IntFormat = str("IntFormat", "");
    p.FloatFormat = str("FloatFormat", "");
    p.DateFormat = str("DateFormat", "");
    p.TimeFormat = str("TimeFormat", "");
    p.DateTimeFormat = str("DateTimeFormat", "");
    p.LimitRecord = boolean("LimitRecord", def.LimitRecord);
    p.DisplayNull = boolean("DisplayNull", def.DisplayNull);
    p.CommonColor = dword("CommonColor", def.CommonColor);
    p.KeywordsColor = dword("KeywordsColor", def.KeywordsColor);
    p.CommentsColor = dword("CommentsColor", def.CommentsColor);
    p.StringsColor = dword("StringsColor", def.StringsColor);
    p.NumbersColor = dword("NumbersColor", def.NumbersColor);
    // Without a stored value, the list set before loading (the reserved words after
    // InitializeSettings) is kept.
    if (std::optional<QString> words = ReadStringOpt(reg, "Keywords"))
        KeywordList.SetCommaText(words->toStdString());
    // Reset first so that a missing InterfaceOptions value leaves the defaults rather than a
    // previous load's set.
    p.InterfaceOptions = def.InterfaceOptions;
    if (std::optional<QString> text = ReadStringOpt(reg, "InterfaceOptions")) {
        p.InterfaceOptions = static_cast<TInterfaceOptions>(
            ParseStoredSet(reg, "InterfaceOptions", *text, InterfaceOptionsType()));
    }
}

}  // namespace

TStringList DefaultReservedWords() {
    TStringList list;
    list.SetSorted(true);
    // With sorting and dupIgnore, a word listed twice is kept once.
    list.SetDuplicates(TDuplicates::dupIgnore);
    list.SetCommaText(kReservedWords);
    return list;
}

void InitializeSettings() {
    // Globals and images are reset before loading, so the images describe only this load and not
    // an earlier state of this process.
    ProgramSettings = TProgramSettings();
    KeywordList = DefaultReservedWords();
    DumpProfiles.Clear();
    DefaultDumpOptions = TMySQLDumpOptions();
    DefaultDumpOptions.Name = QStringLiteral("Default");
    Loaded() = TLoadedState();
    LoadSettings();
}

void FinalizeSettings() {
    try {
        // A failed save is reported on stderr and not rethrown, so shutdown carries on and the
        // profiles are still cleared.
        SaveSettings();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Kelvane: the settings could not be saved: %s\n", e.what());
    }
    DumpProfiles.Clear();
}

void LoadSettings() {
    TRegistry reg;
    // Built locally and assigned at the end, so a read that throws leaves the previous images in
    // place.
    TLoadedState state;

    if (reg.OpenKey(SettingsKey, true)) {
        state.settings = ReadKeyImage(reg);
        LoadProgramValues(reg);
    }
    reg.CloseKey();

    if (reg.OpenKeyReadOnly(DumpProfilesKey)) {
        for (const QString& name : reg.GetKeyNames()) {
            TMySQLDumpOptions* item = DumpProfiles.Add(name);
            item->LoadFromRegistry(reg);
            // The image after the load, so a converted legacy password counts as stored.
            TRegistry sub;
            if (sub.OpenKeyReadOnly(DumpProfilesKey + QLatin1Char('\\') + name))
                state.profiles[name.toUpper()] = ReadKeyImage(sub);
            state.profileNames[name.toUpper()] = name;
        }
    }
    reg.CloseKey();

    // The default options are loaded through the parent key; their image is taken separately from
    // the Default subkey below.
    if (reg.OpenKey(DumpOptionsKey, true)) DefaultDumpOptions.LoadFromRegistry(reg);
    reg.CloseKey();
    if (reg.OpenKeyReadOnly(DumpOptionsKey + QStringLiteral("\\Default")))
        state.defaults = ReadKeyImage(reg);
    reg.CloseKey();

    Loaded() = std::move(state);
}

void SaveSettings() {
    TLoadedState& loaded = Loaded();
    TRegistry reg;

    // Settings: only the values this process changed (or that were missing).
    {
        const TValueList values = SettingsValues();
        TValueList changed;
        for (const auto& v : values) {
            const TKeyImage* image = loaded.settings ? &*loaded.settings : nullptr;
            // ImageHolds checks that one value is present and equal. For example, if only NoOfRows
            // changed, only it is written, and another process's new DateFormat survives this
            // exit.
            if (!image || !ImageHolds(*image, {v})) changed.push_back(v);
        }
        if (!changed.empty()) {
            TRegistryTransaction tx(reg);
            if (!reg.OpenKey(SettingsKey, true))
                throw ERegistryException(QStringLiteral("Cannot open the key %1").arg(SettingsKey));
            WriteValues(reg, changed);
            reg.CloseKey();
            tx.Commit();
            // The image is updated only after the commit, with upper-cased names to match how
            // ReadKeyImage's keys are looked up here.
            if (!loaded.settings) loaded.settings = TKeyImage();
            for (const auto& [name, value] : changed) (*loaded.settings)[name.toUpper()] = value;
        }
    }

    // Profiles: a key per name; a name written by several items takes the last one's
    // values, as writing them in list order would.
    std::map<QString, const TMySQLDumpOptions*> wanted;
    for (int i = 0; i < DumpProfiles.Count(); ++i) {
        const TMySQLDumpOptions* item = DumpProfiles.GetItem(i);
        if (item->Name.isEmpty() || item->Name.contains(QLatin1Char('\\'))) {
            std::fprintf(stderr, "Kelvane: data-transfer profile name '%s' is invalid; not saved\n",
                         item->Name.toLocal8Bit().constData());
            continue;
        }
        // Keyed by upper-cased name, so of two items named "Nightly" and "NIGHTLY" the later one
        // wins.
        wanted[item->Name.toUpper()] = item;
    }
    std::map<QString, TKeyImage> images;
    for (const auto& entry : wanted) {
        TKeyImage& image = images[entry.first];
        for (const auto& [name, value] : ProfileValues(*entry.second)) image[name.toUpper()] = value;
    }
    TKeyImage defaultImage;
    const TValueList defaultValues = ProfileValues(DefaultDumpOptions);
    for (const auto& [name, value] : defaultValues) defaultImage[name.toUpper()] = value;

    std::vector<QString> toWrite, toDelete;
    // A profile is written when it is new, when any value differs, or when only the spelling of
    // its name changed.
    for (const auto& [upper, image] : images) {
        auto it = loaded.profiles.find(upper);
        // A rename that changes only the letter case rewrites the key too.
        if (it == loaded.profiles.end() || it->second != image ||
            loaded.profileNames[upper] != wanted[upper]->Name)
            toWrite.push_back(upper);
    }
    // Only profiles this process loaded or wrote can be deleted. Profiles another process added
    // since the load are left alone.
    for (const auto& [upper, image] : loaded.profiles)
        if (!images.count(upper)) toDelete.push_back(upper);
    const bool writeDefault = !loaded.defaults || *loaded.defaults != defaultImage;

    // Nothing differs, so no transaction is opened and the store is not touched.
    if (toWrite.empty() && toDelete.empty() && !writeDefault) return;

    TRegistryTransaction tx(reg);
    if (!reg.OpenKey(DumpProfilesKey, true))
        throw ERegistryException(QStringLiteral("Cannot open the key %1").arg(DumpProfilesKey));
    for (const QString& upper : toDelete) reg.DeleteKey(upper);
    for (const QString& upper : toWrite) {
        const TMySQLDumpOptions* item = wanted[upper];
        reg.DeleteKey(item->Name);  // drops values the program does not know
        // A failed save throws before Commit; the images below are then left unchanged, so a later
        // save tries again.
        if (!item->SaveToRegistry(reg))
            throw ERegistryException(
                QStringLiteral("Cannot save the data-transfer profile %1").arg(item->Name));
    }
    reg.CloseKey();
    if (writeDefault) {
        if (!reg.OpenKey(DumpOptionsKey, true))
            throw ERegistryException(QStringLiteral("Cannot open the key %1").arg(DumpOptionsKey));
        // Dropped first so that values the program no longer writes do not linger under Default.
        reg.DeleteKey(QStringLiteral("Default"));
        if (!DefaultDumpOptions.SaveToRegistry(reg))
            throw ERegistryException(QStringLiteral("Cannot save the default data-transfer options"));
        reg.CloseKey();
    }
    tx.Commit();

    // The images are brought in line with what was just committed, so a second save writes
    // nothing.
    for (const QString& upper : toDelete) {
        loaded.profiles.erase(upper);
        loaded.profileNames.erase(upper);
    }
    for (const QString& upper : toWrite) {
        loaded.profiles[upper] = images[upper];
        loaded.profileNames[upper] = wanted[upper]->Name;
    }
    loaded.defaults = defaultImage;
}

void SaveDumpProfiles(const QStringList& names, const TMySQLDumpOptions* without) {
    // Every name is checked before anything is written, so a bad name throws with the store
    // untouched.
    std::map<QString, QString> wantedNames;  // upper-cased name -> the name as given
    for (const QString& name : names) {
        if (name.isEmpty() || name.contains(QLatin1Char('\\')))
            throw EInvalidArgument(QStringLiteral("The Profile name %1 is either invalid or already exist").arg(name));
        wantedNames[name.toUpper()] = name;
    }
    // The last item of each name, as the exit's save would take it.
    std::map<QString, const TMySQLDumpOptions*> items;
    for (int i = 0; i < DumpProfiles.Count(); ++i) {
        const TMySQLDumpOptions* item = DumpProfiles.GetItem(i);
        // without is left out. A wanted name with no remaining item has its key deleted and its
        // image erased below.
        if (item != without && wantedNames.count(item->Name.toUpper())) items[item->Name.toUpper()] = item;
    }

    TRegistry reg;
    TRegistryTransaction tx(reg);
    if (!reg.OpenKey(DumpProfilesKey, true))
        throw ERegistryException(QStringLiteral("Cannot open the key %1").arg(DumpProfilesKey));
    for (const auto& [upper, name] : wantedNames) {
        reg.DeleteKey(name);  // also drops values the program does not know
        auto it = items.find(upper);
        if (it != items.end() && !it->second->SaveToRegistry(reg))
            throw ERegistryException(
                QStringLiteral("Cannot save the data-transfer profile %1").arg(it->second->Name));
    }
    reg.CloseKey();
    tx.Commit();

    // Mirrors the store in the images so the exit save does not write these profiles again.
    TLoadedState& loaded = Loaded();
    for (const auto& [upper, name] : wantedNames) {
        auto it = items.find(upper);
        if (it == items.end()) {
            loaded.profiles.erase(upper);
            loaded.profileNames.erase(upper);
            continue;
        }
        TKeyImage& image = loaded.profiles[upper];
        image.clear();
        for (const auto& [value, stored] : ProfileValues(*it->second)) image[value.toUpper()] = stored;
        loaded.profileNames[upper] = it->second->Name;
    }
}

// Looks in the store, not in DumpProfiles, and rejects the names SaveSettings would refuse to
// write.
bool DumpProfileStored(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('\\'))) return false;
    TRegistry reg;
    return reg.KeyExists(DumpProfilesKey + QLatin1Char('\\') + name);
}

// ---------------------------------------------------------------------------------------
// Passwords

namespace {

// Guards both key texts; CipherKeyText holds it for its whole search, so threads never make two
// keys.
std::mutex& KeyMutex() {
    static std::mutex m;
    return m;
}
std::string& FixedKeyText() {
    static std::string text;
    return text;
}
std::string& FallbackKeyText() {
    static std::string text;
    return text;
}

// 128 random bits as 32 hex digits. Keys of one to eight digits (32 bits) were made
// before: the check value beside the passwords let anyone holding the settings file
// try every such key in minutes. Those files are still read as they are.
std::string NewKeyText() {
    // Each snprintf writes eight hex digits and a terminator; the next call overwrites that
    // terminator, and the last leaves it at index 32.
    char buf[4 * 8 + 1];
    for (int i = 0; i < 4; ++i)
        std::snprintf(buf + 8 * i, 9, "%08X", static_cast<unsigned>(QRandomGenerator::system()->generate()));
    return buf;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= 32) ++i;
    return s.substr(i);
}

std::optional<std::string> ReadKeyFile(const QByteArray& path) {
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // A missing or unreadable file gives nullopt. A read error ends the loop with the text read so
    // far.
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[64];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    text = Trimmed(text);
    // A file holding only whitespace counts as no key, so CipherKeyText may replace it.
    if (text.empty()) return std::nullopt;
    return text;
}

// Writes a new key into a private temporary file and links it into place, so another
// process never reads a half-written key and two first starts agree on one key.
std::optional<std::string> CreateKeyFile(const QByteArray& path, bool replace) {
    const std::string text = NewKeyText();
    std::string tmpl = path.toStdString() + ".XXXXXX";
    // mkstemp makes a unique file readable only by its owner, so the key is never exposed under
    // the final name half-written.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::nullopt;
    const std::string content = text + "\n";
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // Flushed to disk before the name is linked, so the key file never appears empty after a
    // crash.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (ok) {
        if (replace)
            ok = ::rename(tmpl.c_str(), path.constData()) == 0;
        else
            ok = ::link(tmpl.c_str(), path.constData()) == 0 || errno == EEXIST;
    }
    ::unlink(tmpl.c_str());
    if (!ok) return std::nullopt;
    // Read back rather than returning text, so a process that lost the race uses the key that won.
    return ReadKeyFile(path);
}

int HexValue(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    // For example, 'f' becomes 'F' (70) and gives 15, and '9' (57) gives 9.
    return c < 58 ? c - 48 : c - 55;
}

}  // namespace

QString CipherKeyFile() { return TRegistry::RegistryDir() + QStringLiteral("/Kelvane.key"); }

void SetCipherKeyText(const std::string& keyText) {
    // A non-empty fixed key overrides the key file; setting an empty text returns to the file
    // lookup.
    std::lock_guard<std::mutex> lock(KeyMutex());
    FixedKeyText() = keyText;
}

std::string CipherKeyText() {
    std::lock_guard<std::mutex> lock(KeyMutex());
    if (!FixedKeyText().empty()) return FixedKeyText();
    const QString dir = TRegistry::RegistryDir();
    const QByteArray path = QFile::encodeName(CipherKeyFile());
    if (std::optional<std::string> text = ReadKeyFile(path)) return *text;
    // The settings folder is made with mode 0700 so only the owner can read the key file in it.
    if (!QDir(dir).exists()) {
        QDir().mkpath(dir);
        ::chmod(QFile::encodeName(dir).constData(), 0700);
    }
    {
        // Another process may make the key between our read and our write: one that finds
        // the file then would take it for an empty one and put its own key over it, and
        // the first process's passwords could no longer be read. The folder's lock keeps
        // the look and the making of the key one step.
        const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            // flock is retried when a signal interrupts it. If the folder cannot be opened, the
            // key is made without the lock.
            while (::flock(dirFd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        std::optional<std::string> text = ReadKeyFile(path);
        // A file that exists but is empty is replaced by rename, since a link would fail on the
        // existing name.
        if (!text) text = CreateKeyFile(path, QFile::exists(CipherKeyFile()));  // present but empty
        // Closing the folder's descriptor releases the lock.
        if (dirFd >= 0) ::close(dirFd);
        if (text) return *text;
    }
    // No key file can be kept: passwords stored now stay readable for this process only.
    if (FallbackKeyText().empty()) {
        // Made once per process, so every password this process stores uses the same key. errno
        // still holds the cause of the failure.
        FallbackKeyText() = NewKeyText();
        std::fprintf(stderr, "Kelvane: cannot create the key file %s: %s\n", path.constData(),
                     std::strerror(errno));
    }
    return FallbackKeyText();
}

std::string EncryptPassword(const std::string& password) {
    // An empty password is stored as empty text, and ReadStoredPassword reads an empty value as no
    // password.
    if (password.empty()) return {};
    TCipher_Blowfish cipher;
    cipher.SetMode(0);
    cipher.InitKey(CipherKeyText());
    const std::string data = cipher.EncodeString(password);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(data.size() * 2);
    for (unsigned char c : data) {
        // Two upper-case hex digits per enciphered byte; for example, 0x3C becomes "3C".
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string DecryptPassword(const std::string& stored) {
    if (stored.empty()) return {};
    // No check of the characters: any text gives some bytes, never an error.
    std::string data((stored.size() + 1) / 2, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        const int hi = HexValue(static_cast<unsigned char>(stored[2 * i]));
        const int lo = 2 * i + 1 < stored.size() ? HexValue(static_cast<unsigned char>(stored[2 * i + 1])) : -48;
        data[i] = static_cast<char>(static_cast<unsigned char>((hi << 4) | lo));
    }
    TCipher_Blowfish cipher;
    cipher.SetMode(0);
    cipher.InitKey(CipherKeyText());
    return cipher.DecodeString(data);
}

std::string CipherKeyCheck() {
    // Not the SHA-1 of the key text alone: that digest is the cipher's key itself.
    const auto digest = THash_SHA1::CalcString("Kelvane key check:" + CipherKeyText());
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint8_t b : digest) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

bool StoredPasswordsReadable(TRegistry& reg) {
    const std::optional<QString> check = ReadStringOpt(reg, KeyCheckValueName);
    // A missing or empty check value counts as readable; only a mismatch refuses.
    if (!check || check->isEmpty() || check->toStdString() == CipherKeyCheck()) return true;
    static std::once_flag told;
    // The message is shown at most once per process, however many passwords fail the check.
    std::call_once(told, [] {
        ShowMessageBox(QStringLiteral("Saved passwords cannot be read with this key file; enter them again"));
    });
    return false;
}

std::string ReadStoredPassword(TRegistry& reg, const QString& encName, const QString& legacyName) {
    // The enciphered value wins when both it and the clear legacy value exist.
    if (std::optional<QString> stored = ReadStringOpt(reg, encName)) {
        // Enciphered with another key file: garbage, so not saved at all.
        if (stored->isEmpty() || !StoredPasswordsReadable(reg)) return {};
        return DecryptPassword(stored->toStdString());
    }
    std::optional<QString> plain = ReadStringOpt(reg, legacyName);
    // Checked separately from the read: a legacy value that exists but does not read as text
    // migrates as an empty password.
    if (!reg.ValueExists(legacyName)) return {};
    const std::string password = plain ? plain->toStdString() : std::string();
    // Enciphered value and removal of the clear one together, so a process that never
    // saves keeps the password and no clear copy stays behind.
    TRegistryTransaction tx(reg);
    reg.WriteString(encName, QString::fromStdString(EncryptPassword(password)));
    reg.DeleteValue(legacyName);
    tx.Commit();
    return password;
}
