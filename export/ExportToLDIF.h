#pragma once
// LDIF (version 1): one entry per record, each non-empty field one "name:value" line,
// values that are not plain text Base64-encoded ("name::..."). Header, title and footer
// lines are comments, so the file stays readable by LDIF parsers.
#include <string>

#include <QString>

#include "export/ExportToCellFile.h"

class TZqExportToLDIF : public TZqExportToCellFile {
public:
    TZqExportToLDIF();
    // The row count is no part of the file.
    bool WritesRecordCount() const override { return false; }

    const QString& ObjectClass() const { return objectClass_; }
    void SetObjectClass(const QString& v) { objectClass_ = v; }

    QString DefaultExt() const override { return QStringLiteral(".LDIF"); }
    std::string GetFieldText(TField* field) override;

    // The text after "name:": the value itself when it is plain, else ":" + Base64.
    static std::string LdifValue(const std::string& text, bool blob);
    // A name that keeps its line one "name:value" line (":", line breaks and other
    // controls become "-").
    static std::string AttributeName(const QString& name);

protected:
    void WriteFileBegin() override;
    void WriteRowStart(bool isHeader) override;
    void WriteRowEnd(bool isHeader) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;

private:
    QString objectClass_ = QStringLiteral("organization");
    bool headerRow_ = false;
};
