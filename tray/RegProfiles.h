#pragma once
// TRegProfiles: the program's settings in sections below one registry key,
// "Software\<CompanyName>\<ProgramName>\1.0\" of the chosen root.
#include <QObject>
#include <QString>

#include "platform/Registry.h"

namespace brenwick {

enum class TBaseKey { rbkHKEY_CURRENT_USER, rbkHKEY_LOCAL_MACHINE };

// The settings name of a program: its file name without the folder, up to the
// first "."; a name without "." is taken whole.
QString ProgramSettingsName(const QString& programFile);

class TRegProfiles : public QObject {
    Q_OBJECT
public:
    explicit TRegProfiles(QObject* parent = nullptr);

    QString CompanyName() const { return companyName_; }
    void SetCompanyName(const QString& value);
    QString ProgramName() const { return programName_; }
    void SetProgramName(const QString& value);
    TBaseKey BaseKey() const { return baseKey_; }
    void SetBaseKey(TBaseKey value) { baseKey_ = value; }
    // Empty until CompanyName or ProgramName is first changed.
    QString KeyPath() const { return keyPath_; }
    void BuildKeyPath();

    // Reads give the default for a missing section or value, or one that cannot
    // be read; writes raise the registry's exception.
    bool ReadBool(const QString& section, const QString& name, bool def);
    int ReadInteger(const QString& section, const QString& name, int def);
    QString ReadString(const QString& section, const QString& name, const QString& def);
    // Booleans are stored as the string "1" or "0".
    void WriteBool(const QString& section, const QString& name, bool value);
    // A number value, or its decimal text when a string of that name exists.
    void WriteInteger(const QString& section, const QString& name, int value);
    void WriteString(const QString& section, const QString& name, const QString& value);
    // True when the section exists and holds at least one value.
    bool HasSection(const QString& section);

private:
    TRegRootKey Root() const;
    // Opens the section below the key path (which is created when missing);
    // False when the section is missing and create is False.
    bool OpenSection(TRegistry& reg, const QString& section, bool create);

    QString companyName_, programName_, keyPath_;
    TBaseKey baseKey_ = TBaseKey::rbkHKEY_CURRENT_USER;
};

}  // namespace brenwick
