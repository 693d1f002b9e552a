#pragma once
// Program settings kept as globals, the reserved-word list, the saved data-transfer
// profiles and the default transfer options, with their storage below the settings key
// "Software\ostrel\Kelvane" of HKEY_CURRENT_USER; and the password encipherment used
// for every password the program stores.
//
// Life: InitializeSettings() creates and loads everything (program start);
// FinalizeSettings() saves and releases it (program end). SaveSettings writes only what
// this process changed since it loaded (value by value for the settings, profile by
// profile below "DumpOptions"), each save in one transaction, so a scheduled command-line
// job and the windowed program can run at once without wiping each other's edits.
#include <cstdint>
#include <string>

#include <QString>
#include <QStringList>

#include "model/MySQLDumpOptions.h"
#include "model/SetTypeText.h"
#include "platform/StringList.h"

class TRegistry;

// Registry paths (below HKEY_CURRENT_USER).
inline const QString SettingsKey = QStringLiteral("Software\\ostrel\\Kelvane");
inline const QString ServersKey = QStringLiteral("Software\\ostrel\\Kelvane\\Servers");
inline const QString DumpOptionsKey = QStringLiteral("Software\\ostrel\\Kelvane\\DumpOptions");
inline const QString DumpProfilesKey =
    QStringLiteral("Software\\ostrel\\Kelvane\\DumpOptions\\Profiles");

enum class TInterfaceOption : std::uint8_t {
    ioShowTableProps, ioShowPrimKeyWarning, ioIncrementalResult, ioPopOnTop,
    ioShowTinyText, ioShowText, ioShowMediumText, ioShowLongText
};
using TInterfaceOptions = std::uint8_t;  // member i is bit 2^i
constexpr TInterfaceOptions Bit(TInterfaceOption o) { return TInterfaceOptions(1u << unsigned(o)); }
constexpr bool Has(TInterfaceOptions set, TInterfaceOption o) { return (set & Bit(o)) != 0; }
const TSetTypeInfo& InterfaceOptionsType();

// Colours as stored: red in the low byte, then green, then blue.
using TColor = std::uint32_t;

struct TProgramSettings {
    std::string NoOfRows = "1000";
    int PPriority = 4;  // 1 idle .. 4 normal .. 7 time-critical
    std::string IntFormat;
    std::string FloatFormat;
    std::string DateFormat;
    std::string TimeFormat;
    std::string DateTimeFormat;
    bool LimitRecord = true;
    bool DisplayNull = true;
    TColor CommonColor = 0;
    TColor KeywordsColor = 0xFF0000;
    TColor CommentsColor = 0xC0C0C0;
    TColor StringsColor = 0x80;
    TColor NumbersColor = 0x8000;
    TInterfaceOptions InterfaceOptions = Bit(TInterfaceOption::ioShowPrimKeyWarning);
};

extern TProgramSettings ProgramSettings;
// The settings by their own names; windows read and change them directly.
inline std::string& NoOfRows = ProgramSettings.NoOfRows;
inline int& PPriority = ProgramSettings.PPriority;
inline std::string& IntFormat = ProgramSettings.IntFormat;
inline std::string& FloatFormat = ProgramSettings.FloatFormat;
inline std::string& DateFormat = ProgramSettings.DateFormat;
inline std::string& TimeFormat = ProgramSettings.TimeFormat;
inline std::string& DateTimeFormat = ProgramSettings.DateTimeFormat;
inline bool& LimitRecord = ProgramSettings.LimitRecord;
inline bool& DisplayNull = ProgramSettings.DisplayNull;
inline TColor& CommonColor = ProgramSettings.CommonColor;
inline TColor& KeywordsColor = ProgramSettings.KeywordsColor;
inline TColor& CommentsColor = ProgramSettings.CommentsColor;
inline TColor& StringsColor = ProgramSettings.StringsColor;
inline TColor& NumbersColor = ProgramSettings.NumbersColor;
inline TInterfaceOptions& InterfaceOptions = ProgramSettings.InterfaceOptions;

// Reserved words (sorted without regard to case, duplicates ignored).
extern TStringList KeywordList;
extern TMySQLDumpOptionList DumpProfiles;
extern TMySQLDumpOptions DefaultDumpOptions;  // named "Default", in no collection

// A new sorted list (duplicates ignored) of the 339 built-in reserved words.
TStringList DefaultReservedWords();

// Start and end of the settings' life: defaults, then LoadSettings; SaveSettings.
void InitializeSettings();
void FinalizeSettings();
// Reads everything. A value of the wrong type or an unknown set member takes its
// default and writes one line on stderr.
void LoadSettings();
// Writes what changed since LoadSettings (values missing from the store count as changed).
void SaveSettings();
// Writes the data-transfer profiles of these names now, as DumpProfiles holds them, in
// one transaction: each key is rewritten from the last item of its name (letters
// compared without case), or deleted when the list holds none. So a profile saved,
// renamed or deleted in a window is what a scheduled "/dump" finds at once, and the
// exit's SaveSettings counts it as stored. Raises ERegistryException (or
// EInvalidArgument for a name that cannot be a key) and then writes nothing.
// without: an item of the list about to be removed, written as if already gone, so a
// store that refuses leaves the list as it was.
void SaveDumpProfiles(const QStringList& names, const TMySQLDumpOptions* without = nullptr);
// True when the store holds a data-transfer profile of that name (without case), also
// one another process saved after this one loaded.
bool DumpProfileStored(const QString& name);

// --- Passwords. Stored form: upper-case hex of Blowfish (mode 0) over the password's
// bytes, key = SHA-1 of the key text. Neither function raises.
std::string EncryptPassword(const std::string& password);
std::string DecryptPassword(const std::string& stored);

// The key text, kept in the file "Kelvane.key" beside the registry hive (mode 0600) and
// made on first use: 32 upper-case hex digits of a random 128-bit value. A key file
// from an older version holds one to eight digits and keeps working as it is.
// SetCipherKeyText fixes it for this process (tests); an empty text returns to the file.
std::string CipherKeyText();
void SetCipherKeyText(const std::string& keyText);
QString CipherKeyFile();

// A check value of the key (hex SHA-1 over a label and the key text, never the key),
// kept as the value KeyCheckValueName beside enciphered passwords.
inline const QString KeyCheckValueName = QStringLiteral("KeyCheck");
std::string CipherKeyCheck();
// False when the open key's check value names another key: its passwords were
// enciphered with a lost key file. The first such finding of the process tells the user
// "Saved passwords cannot be read with this key file; enter them again". True when the
// check matches or is missing (stores from before the check).
bool StoredPasswordsReadable(TRegistry& reg);

// Reads a password stored as EncryptPassword text in the value encName of the open
// key (empty when StoredPasswordsReadable says no: the password counts as not saved,
// so the connection asks for it); when that is missing and a legacy plain-text value legacyName exists, returns
// it after writing encName and deleting legacyName in one transaction.
std::string ReadStoredPassword(TRegistry& reg, const QString& encName, const QString& legacyName);
