#pragma once
// An XML document in one of four layouts: records with the values as attributes (two
// layouts that differ only in line breaks), a client dataset's data packet, or records
// with one element per value (what the import's XML reader reads). Blob values are
// Base64 in CDATA sections; other values are escaped, names made valid XML names. An
// XSL stylesheet showing the document as a table can be written beside it.
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QString>

#include "export/ExportToCellFile.h"

enum class TZqEXMLFormat { xmlIE, xmlIECompact, xmlClientDataset, xmlElement };

class TZqEXMLTags {
public:
    QString RecordsTag = QStringLiteral("RECORDS");
    QString RecordTag = QStringLiteral("RECORD");
    QString RowTag = QStringLiteral("ROW");
    void Assign(const TZqEXMLTags& from) { *this = from; }
};

class TZqExportToXML : public TZqExportToCellFile {
public:
    TZqExportToXML();
    // The row count is no part of the file.
    bool WritesRecordCount() const override { return false; }

    TZqEXMLFormat Format() const { return format_; }
    void SetFormat(TZqEXMLFormat v) { format_ = v; }
    bool GenerateXSL() const { return generateXSL_; }
    void SetGenerateXSL(bool v) { generateXSL_ = v; }
    TZqEXMLTags& XMLTags() { return tags_; }
    void SetXMLTags(const TZqEXMLTags& v) { tags_.Assign(v); }

    QString DefaultExt() const override { return QStringLiteral(".XML"); }
    std::string GetFieldText(TField* field) override;

    // The fieldtype value of a field type (with its quotes) and the required and
    // read-only marks.
    static std::string FieldTypeText(TFieldType type, int width, bool required, bool readOnly);
    // The stylesheet of a layout for the given tags.
    static std::string Stylesheet(TZqEXMLFormat format, const TZqEXMLTags& tags);

protected:
    bool TitlesSupported() override { return false; }
    void WriteFileBegin() override;
    void WriteFileEnd() override;
    void WriteString(const std::string& text) override;
    void WriteRowStart(bool isHeader) override;
    void WriteRowEnd(bool isHeader) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;

private:
    // &, <, >, " as references, line breaks and tabs as character references, controls
    // XML cannot carry (and bytes that are not UTF-8 in a UTF-8 document) as U+FFFD.
    std::string Escape(const std::string& text) const;
    // Appends text escaped for XML; returns how many characters XML cannot carry (controls,
    // bytes that are no UTF-8) were written as U+FFFD.
    size_t AppendEscaped(std::string& out, std::string_view text) const;
    std::string ValueName(TField* field, int row, int column);

    std::string rowStart_, rowEnd_;
    std::vector<std::pair<const TField*, std::string>> columnNames_;  // by column

    TZqEXMLFormat format_ = TZqEXMLFormat::xmlElement;
    bool generateXSL_ = false;
    TZqEXMLTags tags_;
    bool utf8_ = true;
    // The visible columns' names (XmlElementNames of the field list), by column and by field.
    std::vector<std::string> elementNames_;
    std::unordered_map<const TField*, std::string> fieldNames_;
    std::unordered_map<const TField*, bool> binary_;  // BINARY/VARBINARY fields
    bool BinaryString(TField* field);
};
