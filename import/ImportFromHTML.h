#pragma once
// TZqImportFromHTML: imports the rows of the tables of an HTML page, such as the export's
// HTML writer makes. A light tag scanner, not an HTML parser, turns every table row of
// the page into a row text of its cells ("<td>" + text + "</td>" each, with every other
// tag of the row outside a cell kept as its name in angle brackets); rows are numbered
// across all tables, and the source columns "Field1", "Field2", … are named after the
// cells of the first row. Every scan stays inside the text and ends on any input.
#include <string>
#include <vector>

#include <QStringList>

#include "import/ImportBase.h"

// The next tag at pos ("<TD", "</tr", "<table"; comments are passed over), pos moved
// past it and past the blanks, line ends and ">" after it; empty at the end of the text.
std::string NextHTMLTag(std::string_view text, size_t& pos);
// The text of cell column (from 1) of a row text; empty when the row has no such cell.
std::string HTMLCellText(std::string_view rowText, int column);
// The names "Field1" … of the cells of a row text, appended to names.
void HTMLCellNames(std::string_view rowText, QStringList& names);
// Rows rowFirst..rowLast of the page (a preview keeps at most rows up to 20) and the
// column names of its first row. Raises EFOpenError when the file cannot be read.
void LoadHTMLRows(bool preview, QStringList* names, std::vector<std::string>* rows, int rowLast, int rowFirst,
                  const QString& fileName);
// The same over a page in memory.
void ScanHTMLRows(std::string_view page, bool preview, QStringList* names, std::vector<std::string>* rows,
                  int rowLast, int rowFirst);
// The wizard's preview: each loaded row's cells (entities decoded) for the names of
// nameList (";"-separated) or of the page, handed to addRow with its number from 1.
void PreviewHTML(const QString& nameList, const QString& fileName, const TPreviewAddRow& addRow, QStringList& names,
                 int rowLast, int rowFirst);
// One table named after the file (no folder, no extension), one longtext column a name.
std::vector<TImportTableStructure> GuessHTMLStructure(const QString& fileName, int rowFirst, int rowLast);

class TZqImportFromHTML : public TZqImportBaseComponent {
public:
    TZqImportFromHTML();
    QString DefaultExt() const override { return StaticDefaultExt(); }
    QString FileFilter() const override { return StaticFileFilter(); }
    static QString StaticDefaultExt() { return QStringLiteral(".HTML"); }
    static QString StaticFileFilter();
    void FillColumns() override;
    const QStringList& ColumnNames() const { return names_; }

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
