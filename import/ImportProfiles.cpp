/*
 * Saves and restores every setting of an import reader under a named registry key of the profile's
 * database, and checks whether such a key exists. Text settings are written as strings and flags
 * and enums as integers. Single characters and the record separator are written as hex digit
 * pairs, so that control characters such as tab survive as ordinary text. Loading reads back the
 * same value names that saving writes, applies them onto the component, and leaves a setting
 * unchanged when its stored value is empty or out of range.
 */
#include "import/ImportProfiles.h"

#include <map>

#include "client/MySQLDataset.h"
#include "platform/UserPrompts.h"
#include "import/ImportBase.h"
#include "import/ImporterRegistry.h"
#include "model/AdmDatabase.h"
#include "model/AdmLists.h"
#include "platform/Exception.h"
#include "platform/Registry.h"

namespace {

// Always yields exactly one byte; a null QChar is stored as a zero byte, which CodeHexString
// writes as "00".
std::string OneChar(QChar c) { return c.isNull() ? std::string(1, '\0') : std::string(1, char(c.toLatin1())); }

// Joins the database's profile key and the name with a backslash. Without a database the result is
// empty, and callers refuse that case before using the key.
QString ProfileKey(const TAdmImportProfile& profile, const QString& name) {
    return profile.Database ? profile.Database->ImportProfilesKey() + QLatin1Char('\\') + name : QString();
}

}  // namespace

// Writes the high nibble first, then the low one; for example, a comma (0x2C) becomes "2C" and a
// tab becomes "09".
QString CodeHexString(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    for (unsigned char c : text) {
        out += QLatin1Char(digits[c >> 4]);
        out += QLatin1Char(digits[c & 15]);
    }
    return out;
}

// Walks the string in steps of two characters; for example, "0D0A" becomes CR LF, and a fifth
// digit with no partner is dropped.
std::string DecodeHexString(const QString& hex) {
    std::string out;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        bool ok = false;
        const int v = hex.mid(i, 2).toInt(&ok, 16);
        // toInt in base 16 accepts a leading sign, so "+F" would give 15 and "-1" would give -1;
        // the explicit sign test makes such pairs fail like any other non-hex pair.
        if (!ok || hex[i] == QLatin1Char('+') || hex[i] == QLatin1Char('-'))
            throw EConvertError("'" + hex.mid(i, 2).toStdString() + "' is not a valid integer value");
        out += char(v);
    }
    return out;
}

bool ImportProfileExists(const TAdmImportProfile& profile, const QString& name) {
    // An empty name or a profile without a database never has a key.
    if (name.isEmpty() || !profile.Database) return false;
    TRegistry reg;
    // The leading backslash makes the path absolute from the registry root, the same way Load and
    // Save open it.
    return reg.KeyExists(QLatin1Char('\\') + ProfileKey(profile, name));
}

bool LoadImportSpecification(TZqImportBaseComponent& c, const TAdmImportProfile& profile) {
    // A backslash in the name would point into a nested key, so such a name is refused before any
    // field of the component changes.
    if (profile.Name.isEmpty() || profile.Name.contains(QLatin1Char('\\')) || !profile.Database) return false;
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(QLatin1Char('\\') + ProfileKey(profile, profile.Name))) return false;
    // A missing text value reads as empty; numbers go through ReadInteger with no existence check.
    auto text = [&](const char* name) {
        const QString n = QLatin1String(name);
        return reg.ValueExists(n) ? reg.ReadString(n) : QString();
    };
    auto number = [&](const char* name) { return reg.ReadInteger(QLatin1String(name)); };
    // An empty decoded string keeps the character the component already has.
    auto firstChar = [](const std::string& s, QChar& into) {
        if (!s.empty()) into = QChar::fromLatin1(s[0]);
    };

    c.DatasetKeys = text("DatasetKeys");
    const int mode = number("Mode");
    // A stored mode outside the enum's range is ignored, so a damaged value cannot produce an
    // invalid TImportMode.
    if (mode >= 0 && mode <= int(TImportMode::imCopy)) c.Mode = TImportMode(mode);
    const QString type = text("TableType");
    // An unknown name leaves the type as it was.
    for (int t = 0; t <= int(TTableTypeImport::teODBC); ++t)
        if (ImportFormatName(TTableTypeImport(t)).compare(type, Qt::CaseInsensitive) == 0) c.TableType = TTableTypeImport(t);
    c.SourceFileName = text("SourceFileName");
    // Only the stored value 1 selects the MS-DOS character set; any other number selects Windows
    // ANSI.
    c.CharacterSet = number("CharacterSet") == 1 ? TZqICharacterSet::csiASCII_MSDOS : TZqICharacterSet::csiANSI_WINDOWS;
    c.OrigEncode = number("OrigEncode") != 0;
    c.SourceTableName = text("SourceTableName");
    c.TargetTableName = text("TargetTableName");
    // Only the "Map" values the key holds are read: a damaged Count (0x7FFFFFFF) must not
    // make the list grow line by line without end. A missing one below the last is empty.
    const int count = number("Count");
    if (count < 0) throw ERegistryException(QStringLiteral("The import profile's mapping count %1 is invalid").arg(count));
    std::map<int, QString> maps;
    for (const QString& name : reg.GetValueNames()) {
        // Names shorter than four characters, such as "Map" alone, and names without the
        // case-insensitive "Map" prefix are skipped.
        if (name.size() < 4 || name.left(3).compare(QLatin1String("Map"), Qt::CaseInsensitive) != 0) continue;
        const QString digits = name.mid(3);
        bool ok = false;
        const int index = digits.toInt(&ok);
        // The round trip through QString::number rejects forms such as "Map01", "Map+1" and "Map
        // 1", so each index comes from one value name only. An index at or above Count is dropped
        // as well.
        if (ok && index >= 0 && index < count && QString::number(index) == digits) maps[index] = reg.ReadString(name);
    }
    c.Mappings.clear();
    // The list runs to the highest index found. For example, with Count 3 and only Map0 and Map2
    // present, the result is [Map0, "", Map2].
    const int lines = maps.empty() ? 0 : maps.rbegin()->first + 1;
    for (int i = 0; i < lines; ++i) {
        const auto it = maps.find(i);
        c.Mappings << (it == maps.end() ? QString() : it->second);
    }
    const std::string delimiter = DecodeHexString(text("FieldDelimiter"));
    // Only the first decoded byte is used as the delimiter; an empty value keeps the current
    // delimiter.
    if (!delimiter.empty()) c.SetFieldDelimiterCustom(delimiter[0]);
    const std::string qualifier = DecodeHexString(text("TextQualifier"));
    if (!qualifier.empty()) c.SetTextQualifierCustom(qualifier[0]);
    // Unlike the delimiter and the qualifier, the record separator is always replaced, even by an
    // empty string.
    c.SetRecordSeparatorCustom(DecodeHexString(text("RecordSeparator")));
    c.Fixed = number("Fixed") != 0;
    c.RowFirst = number("RowFirst");
    c.RowLast = number("RowLast");
    const int order = number("DateOrder");
    // A date order outside the enum's range keeps the component's current order.
    if (order >= 0 && order <= int(TZqIDateOrder::doMYD)) c.DataFormats.DateOrder = TZqIDateOrder(order);
    firstChar(DecodeHexString(text("DateSeparator")), c.DataFormats.DateSeparator);
    firstChar(DecodeHexString(text("TimeSeparator")), c.DataFormats.TimeSeparator);
    firstChar(DecodeHexString(text("ThousandSeparator")), c.DataFormats.ThousandSeparator);
    firstChar(DecodeHexString(text("DecimalSeparator")), c.DataFormats.DecimalSeparator);
    c.DataFormats.CurrencyString = text("CurrencyString");
    c.DataFormats.FourDigitYear = number("FourDigitYear") != 0;
    c.DataFormats.LeadingZerosInDate = number("LeadingZerosInDate") != 0;
    c.LoadCondition.LoadWhen = text("LoadWhen");
    c.LoadCondition.SkipIf = text("SkipIf");
    return true;
}

bool SaveImportSpecification(const TZqImportBaseComponent& c, TAdmImportProfile& profile) {
    if (!profile.Database) return false;
    // A profile without a name asks the user for one, and the accepted name is stored in the
    // profile before anything is written.
    if (profile.Name.isEmpty()) {
        QString name;
        if (InputTextBox(QStringLiteral("Profile Name"), QStringLiteral("Enter Profile Name"), name) != TsDialogs::mrOK)
            return false;
        // A "\" would make nested keys.
        if (name.isEmpty() || name.contains(QLatin1Char('\\')) || ImportProfileExists(profile, name)) {
            // An empty name fails silently; only a non-empty name that is refused gets a message.
            if (!name.isEmpty())
                ShowMessageBox(QStringLiteral("The Profile name %1 is either invalid or already exist").arg(name));
            return false;
        }
        profile.Name = name;
    }
    TRegistry reg;
    // Every value is written inside one update: EndUpdate commits them, and CancelUpdate on any
    // exception discards the partial write before the exception is rethrown.
    reg.BeginUpdate();
    try {
        if (!reg.OpenKey(QLatin1Char('\\') + ProfileKey(profile, profile.Name), true))
            throw ERegistryException("Failed to create key " + ProfileKey(profile, profile.Name).toStdString());
        auto text = [&](const char* name, const QString& value) { reg.WriteString(QLatin1String(name), value); };
        auto number = [&](const char* name, int value) { reg.WriteInteger(QLatin1String(name), value); };
        text("DatasetKeys", c.DatasetKeys);
        number("Mode", int(c.Mode));
        text("TableType", ImportFormatName(c.TableType));
        text("SourceFileName", c.SourceFileName);
        number("CharacterSet", int(c.CharacterSet));
        number("OrigEncode", c.OrigEncode ? 1 : 0);
        text("SourceTableName", c.SourceTableName);
        const QString table = c.DataSet() ? QString::fromStdString(c.DataSet()->TableName()) : QString();
        // The table name of the attached dataset takes precedence; TargetTableName is used when
        // there is no dataset or its table name is empty.
        text("TargetTableName", table.isEmpty() ? c.TargetTableName : table);
        // Map values from an earlier, longer save are not deleted, but Load ignores any index at
        // or above this Count.
        number("Count", int(c.Mappings.size()));
        for (int i = 0; i < c.Mappings.size(); ++i) reg.WriteString(QStringLiteral("Map%1").arg(i), c.Mappings[i]);
        // The delimiter is a single char, so it is stored as exactly one hex pair, and Load reads
        // back only the first byte.
        text("FieldDelimiter", CodeHexString(std::string(1, c.FieldDelimiterCustom())));
        text("TextQualifier", CodeHexString(std::string(1, c.TextQualifierCustom())));
        text("RecordSeparator", CodeHexString(c.RecordSeparatorCustom()));
        number("Fixed", c.Fixed ? 1 : 0);
        number("RowFirst", c.RowFirst);
        number("RowLast", c.RowLast);
        number("DateOrder", int(c.DataFormats.DateOrder));
        text("DateSeparator", CodeHexString(OneChar(c.DataFormats.DateSeparator)));
        text("TimeSeparator", CodeHexString(OneChar(c.DataFormats.TimeSeparator)));
        text("ThousandSeparator", CodeHexString(OneChar(c.DataFormats.ThousandSeparator)));
        text("DecimalSeparator", CodeHexString(OneChar(c.DataFormats.DecimalSeparator)));
        text("CurrencyString", c.DataFormats.CurrencyString);
        number("FourDigitYear", c.DataFormats.FourDigitYear ? 1 : 0);
        number("LeadingZerosInDate", c.DataFormats.LeadingZerosInDate ? 1 : 0);
        text("LoadWhen", c.LoadCondition.LoadWhen);
        text("SkipIf", c.LoadCondition.SkipIf);
        reg.EndUpdate();
    } catch (...) {
        reg.CancelUpdate();
        throw;
    }
    return true;
}
