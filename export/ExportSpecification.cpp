// Export profiles: the settings of an export kept under the database's "_export" key, one
// subkey per profile. The main window lists them, opens them with the setup dialog and
// the command line runs them as they are.
#include <array>

#include <QCoreApplication>

#include "platform/UserPrompts.h"
#include "export/ExportBase.h"
#include "export/ExportStrings.h"
#include "model/AdmDatabase.h"
#include "model/AdmLists.h"
#include "platform/Exception.h"
#include "platform/Registry.h"

namespace {

// The stored names of the formats, in the order of TTableTypeExport.
const std::array<const char*, ExportFormatCount> kTableTypeNames = {
    "Paradox", "DBase", "Text", "HTML", "XLS", "Excel", "Word", "SYLK", "DIF", "WKS",
    "Quattro", "SQL", "XML", "Access", "Clipboard", "RTF", "SPSS", "PDF", "LDIF"};

// What "App" records: the program that saved the profile.
const QString kAppTitle = QStringLiteral("Kelvane");

QString TableTypeName(TTableTypeExport t) {
    const int i = static_cast<int>(t);
    return i >= 0 && i < ExportFormatCount ? QString::fromLatin1(kTableTypeNames[size_t(i)]) : QString();
}

// A name that is no format gives the value after the last one (run as a damaged
// profile, see CreateExportWriter).
TTableTypeExport TableTypeFromName(const QString& name) {
    for (int i = 0; i < ExportFormatCount; ++i)
        if (name.compare(QLatin1String(kTableTypeNames[size_t(i)]), Qt::CaseInsensitive) == 0)
            return static_cast<TTableTypeExport>(i);
    return static_cast<TTableTypeExport>(ExportFormatCount);
}

// A separator of #0 ("none") is stored as an empty text.
QString SeparatorText(char c) { return c == '\0' ? QString() : QString(QChar(static_cast<unsigned char>(c))); }

char SeparatorFromText(const QString& text) {
    if (text.isEmpty()) return '\0';
    const char16_t u = text.at(0).unicode();
    return u < 256 ? static_cast<char>(u) : '\0';
}

TAdmExportProfile& RequireProfile(TAdmExportProfile* p) {
    if (!p || !p->Database)
        throw Exception(QString::fromStdString(ExportLanguageText(ExportText::PropertyNotSpecified))
                            .replace(QStringLiteral("%s"), QStringLiteral("Profile")));
    return *p;
}

}  // namespace

bool TZqExportBaseComponent::SpecificationExists(const QString& name) const {
    TAdmExportProfile& p = RequireProfile(Profile());
    if (name.isEmpty() || name.contains(QLatin1Char('\\'))) return false;
    TRegistry reg;
    return reg.KeyExists(p.Database->ExportProfilesKey() + QLatin1Char('\\') + name);
}

void TZqExportBaseComponent::SaveSpecification() {
    TAdmExportProfile& p = RequireProfile(Profile());
    if (p.Name.isEmpty()) {
        QString name;
        if (InputTextBox(QStringLiteral("Profile Name"), QStringLiteral("Enter Profile Name"), name) != TsDialogs::mrOK)
            return;
        if (name.isEmpty()) return;
        // A "\" would make the name a path of keys.
        if (name.contains(QLatin1Char('\\')) || SpecificationExists(name)) {
            ShowMessageBox(QStringLiteral("The Profile name %1 is either invalid or already exist").arg(name));
            return;
        }
        p.Name = name;
    }
    TRegistry reg;
    TRegistryTransaction tx(reg);
    if (!reg.OpenKey(p.RegistryKey(), true))
        throw ERegistryException(QStringLiteral("Cannot create the registry key %1").arg(p.RegistryKey()));
    reg.WriteString(QStringLiteral("App"), kAppTitle);
    reg.WriteString(QStringLiteral("Description"), QStringLiteral("ZqEmport: specification"));
    reg.WriteString(QStringLiteral("SourceTableName"), p.SourceTableName);
    reg.WriteString(QStringLiteral("TableType"), TableTypeName(TableType()));
    reg.WriteBool(QStringLiteral("AddTitle"), AddTitle());
    reg.WriteBool(QStringLiteral("Fixed"), Fixed());
    reg.WriteBool(QStringLiteral("BlankIfZero"), BlankIfZero());
    reg.WriteBool(QStringLiteral("OrigEncode"), OrigEncode());
    reg.WriteString(QStringLiteral("Separator"), SeparatorText(Separator()));
    reg.WriteString(QStringLiteral("CharacterSet"), QString::number(static_cast<int>(CharacterSet())));
    reg.WriteString(QStringLiteral("FileName"), FileName());
    reg.WriteString(QStringLiteral("TableName"), TableName());
    reg.CloseKey();
    tx.Commit();
}

void TZqExportBaseComponent::LoadSpecification() {
    TAdmExportProfile& p = RequireProfile(Profile());
    TRegistry reg;
    // Read-only: a missing profile must not leave an empty key that would be listed.
    if (p.Name.isEmpty() || p.Name.contains(QLatin1Char('\\')) || !reg.OpenKeyReadOnly(p.RegistryKey()))
        throw ERegistryException(QStringLiteral("The export profile \"%1\" does not exist").arg(p.Name));
    // The flags first: a damaged profile changes nothing.
    const bool addTitle = reg.ReadBool(QStringLiteral("AddTitle"));
    const bool fixed = reg.ReadBool(QStringLiteral("Fixed"));
    const bool blankIfZero = reg.ReadBool(QStringLiteral("BlankIfZero"));
    const bool origEncode = reg.ReadBool(QStringLiteral("OrigEncode"));
    p.SourceTableName = reg.ReadString(QStringLiteral("SourceTableName"));
    // Stored as is: the file name keeps the extension it was saved with.
    TZqECustomBaseComponent::SetTableType(TableTypeFromName(reg.ReadString(QStringLiteral("TableType"))));
    SetAddTitle(addTitle);
    SetFixed(fixed);
    SetBlankIfZero(blankIfZero);
    SetOrigEncode(origEncode);
    SetSeparator(SeparatorFromText(reg.ReadString(QStringLiteral("Separator"))));
    bool ok = false;
    const int cs = reg.ReadString(QStringLiteral("CharacterSet")).trimmed().toInt(&ok);
    if (ok && (cs == 0 || cs == 1)) SetCharacterSet(static_cast<TCharacterSet>(cs));
    SetFileName(reg.ReadString(QStringLiteral("FileName")));
    SetTableName(reg.ReadString(QStringLiteral("TableName")));
    reg.CloseKey();
}
