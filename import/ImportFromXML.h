#pragma once
// TZqImportFromXML: imports XML documents made of RECORD elements whose child elements
// hold the values, one child per column (the export's element layout; blobs as Base64
// text in a CDATA section). A character scanner, not an XML parser, cuts the document
// into record texts; the source columns are the child element names in the order of
// their first appearance, matched without regard to case. Every scan stays inside the
// text and ends on any input.
#include <string>
#include <vector>

#include <QStringList>
#include <QVariant>

#include "import/ImportBase.h"

// Records rowFirst..rowLast of the document (a preview keeps records rowFirst to
// rowFirst + 19) and the element names of every record scanned. Raises EFOpenError when
// the file cannot be read.
void LoadXMLRecords(bool preview, QStringList* names, std::vector<std::string>* rows, int rowLast, int rowFirst,
                    const QString& fileName);
void ScanXMLRecords(std::string_view document, bool preview, QStringList* names, std::vector<std::string>* rows,
                    int rowLast, int rowFirst);
// The value of element name in a record text: Null when the record lacks it; the
// Base64-decoded bytes of a CDATA section; else the text with the predefined and numeric
// character references decoded.
QVariant XMLElementValue(const QString& name, std::string_view recordText);
// The five predefined references and &#n; / &#xh; (as UTF-8); any other "&" stays.
std::string DecodeXMLEntities(std::string_view text);
void PreviewXML(const QString& nameList, const QString& fileName, const TPreviewAddRow& addRow, QStringList& names,
                int rowLast, int rowFirst);
std::vector<TImportTableStructure> GuessXMLStructure(const QString& fileName, int rowFirst, int rowLast);

class TZqImportFromXML : public TZqImportBaseComponent {
public:
    TZqImportFromXML();
    QString DefaultExt() const override { return StaticDefaultExt(); }
    QString FileFilter() const override { return StaticFileFilter(); }
    static QString StaticDefaultExt() { return QStringLiteral(".XML"); }
    static QString StaticFileFilter();
    // Mapping lines from the target's fields: "F=F" from the first record on, else
    // "F=<element named F>".
    void FillColumns() override;
    const QStringList& ElementNames() const { return names_; }

protected:
    void OpenSource() override;
    void CloseSource() override;
    void First() override { row_ = 0; }
    void Next() override { ++row_; }
    bool HasRecord() override;
    int RecordCount() override { return static_cast<int>(rows_.size()); }
    bool ReadRecord() override;
    QVariant GetSourceValue(const QVariant& column) override;
    bool CheckProperties(QString& propertyName) override;

private:
    std::vector<std::string> rows_;
    QStringList names_;
    std::string current_;
    qsizetype row_ = 0;
};
