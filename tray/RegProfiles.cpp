/*
 * Keeps settings as registry values in sections below one key path, built from the company and
 * program names, under the current-user or local-machine root. Each read or write opens a new
 * TRegistry on that root and goes through OpenSection: first the key path, then the section. Reads
 * catch the registry's Exception and return the default. Writes let it propagate. The key path is
 * rebuilt only when a name changes, so it stays empty until one is set.
 */
#include "tray/RegProfiles.h"

#include <QFileInfo>

#include "platform/Exception.h"

namespace brenwick {

QString ProgramSettingsName(const QString& programFile) {
    const QString name = QFileInfo(programFile).fileName();
    const int dot = name.indexOf(QLatin1Char('.'));
    // Examples: "tool.tar.gz" gives "tool", and ".rc" gives an empty name because the dot is at
    // position 0.
    return dot < 0 ? name : name.left(dot);
}

TRegProfiles::TRegProfiles(QObject* parent) : QObject(parent) {}

void TRegProfiles::SetCompanyName(const QString& value) {
    if (value == companyName_) return;
    companyName_ = value;
    BuildKeyPath();
}

void TRegProfiles::SetProgramName(const QString& value) {
    if (value == programName_) return;
    programName_ = value;
    BuildKeyPath();
}

void TRegProfiles::BuildKeyPath() {
    // Empty names are left out. For example, company "Co" with an empty program name gives
    // "Software\Co\1.0\".
    QString p = QStringLiteral("Software\\");
    if (!companyName_.isEmpty()) p += companyName_ + QLatin1Char('\\');
    if (!programName_.isEmpty()) p += programName_ + QLatin1Char('\\');
    keyPath_ = p + QStringLiteral("1.0\\");
}

TRegRootKey TRegProfiles::Root() const {
    return baseKey_ == TBaseKey::rbkHKEY_LOCAL_MACHINE ? TRegRootKey::HKEY_LOCAL_MACHINE
                                                       : TRegRootKey::HKEY_CURRENT_USER;
}

bool TRegProfiles::OpenSection(TRegistry& reg, const QString& section, bool create) {
    const QString base = QLatin1Char('\\') + keyPath_;
    // The key path is always opened with create true, so a read also creates it when it is
    // missing.
    if (!reg.OpenKey(base, true)) {
        // Reads get false here instead of an exception.
        if (create) throw ERegistryException("Failed to create key " + keyPath_.toStdString());
        return false;
    }
    if (create) {
        if (!reg.OpenKey(section, true))
            throw ERegistryException("Failed to create key " + (keyPath_ + section).toStdString());
        return true;
    }
    return reg.OpenKey(section, false);
}

bool TRegProfiles::ReadBool(const QString& section, const QString& name, bool def) {
    // WriteBool stores "1" or "0" as strings, so ReadBool goes through ReadInteger's string
    // branch. Any nonzero number reads as true, and text that is not a number gives def.
    return ReadInteger(section, name, def ? 1 : 0) != 0;
}

int TRegProfiles::ReadInteger(const QString& section, const QString& name, int def) {
    try {
        TRegistry reg(Root());
        if (!OpenSection(reg, section, false)) return def;
        switch (reg.GetDataType(name)) {
        case TRegDataType::rdInteger:
            return reg.ReadInteger(name);
        case TRegDataType::rdString:
        case TRegDataType::rdExpandString: {
            bool ok = false;
            const int v = reg.ReadString(name).toInt(&ok, 10);
            // Text that is not a decimal number gives def rather than 0.
            return ok ? v : def;
        }
        default:
            return def;
        }
    } catch (const Exception&) {
        return def;
    }
}

QString TRegProfiles::ReadString(const QString& section, const QString& name, const QString& def) {
    try {
        TRegistry reg(Root());
        if (!OpenSection(reg, section, false)) return def;
        const TRegDataType t = reg.GetDataType(name);
        // An integer value of that name gives def, not its text.
        if (t != TRegDataType::rdString && t != TRegDataType::rdExpandString) return def;
        return reg.ReadString(name);
    } catch (const Exception&) {
        return def;
    }
}

void TRegProfiles::WriteBool(const QString& section, const QString& name, bool value) {
    WriteString(section, name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TRegProfiles::WriteInteger(const QString& section, const QString& name, int value) {
    TRegistry reg(Root());
    // With create true a failure throws, so the result needs no check.
    OpenSection(reg, section, true);
    const TRegDataType t = reg.GetDataType(name);
    // An existing string value keeps its type. For example, "1" written by WriteBool becomes the
    // string "5" after WriteInteger(…, 5), so ReadString still finds it.
    if (t == TRegDataType::rdString || t == TRegDataType::rdExpandString)
        reg.WriteString(name, QString::number(value));
    else
        reg.WriteInteger(name, value);
}

void TRegProfiles::WriteString(const QString& section, const QString& name, const QString& value) {
    TRegistry reg(Root());
    OpenSection(reg, section, true);
    reg.WriteString(name, value);
}

bool TRegProfiles::HasSection(const QString& section) {
    try {
        TRegistry reg(Root());
        if (!OpenSection(reg, section, false)) return false;
        // A section that exists but holds no values counts as absent.
        return !reg.GetValueNames().isEmpty();
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace brenwick
