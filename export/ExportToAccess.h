#pragma once
// Export into a table of a Microsoft Access database. No library on this system writes
// Access files, so after checking TableName the run ends with an error and creates or
// changes no file.
#include "export/ExportBase.h"

enum class TMSAccessVersion { avAuto, avAccess97, avAccess2000 };

class TZqExportToAccess : public TZqExportBaseComponent {
public:
    TZqExportToAccess();

    QString DefaultExt() const override { return QStringLiteral(".MDB"); }
    // Nothing is written, so nothing is worth counting.
    bool WritesRecordCount() const override { return false; }

    bool UseCurrentInstance() const { return useCurrentInstance_; }
    void SetUseCurrentInstance(bool v) { useCurrentInstance_ = v; }
    TMSAccessVersion MSAccessVersion() const { return version_; }
    void SetMSAccessVersion(TMSAccessVersion v) { version_ = v; }
    const QString& UserName() const { return userName_; }
    void SetUserName(const QString& v) { userName_ = v; }
    // The database password; kept in memory only.
    void SetPassword(const QString& v) { password_ = v; }

protected:
    void InternalExecute() override;

private:
    bool useCurrentInstance_ = false;
    TMSAccessVersion version_ = TMSAccessVersion::avAuto;
    QString userName_;
    QString password_;
};
