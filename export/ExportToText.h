#pragma once
// Plain text: one line per record, values between separators and optionally enclosed in
// a qualifier, or padded to fixed column widths; and the same text put on the clipboard.
#include <string>
#include <vector>

#include "export/ExportToCellFile.h"

enum class TZqETextQualifying { tqAny, tqStringOnly, tqNoNumber };

class TZqExportToText : public TZqExportToCellFile {
public:
    TZqExportToText();
    // The row count is no part of the file.
    bool WritesRecordCount() const override { return false; }

    TZqETextQualifying TextQualifying() const { return textQualifying_; }
    void SetTextQualifying(TZqETextQualifying v) { textQualifying_ = v; }

    QString DefaultExt() const override { return Fixed() ? QStringLiteral(".TXT") : QStringLiteral(".CSV"); }
    int GetTextLayout() const override { return Fixed() ? 1 : 2; }
    std::string GetFieldText(TField* field) override;

protected:
    bool MergeSupported() override { return true; }
    void WriteDimensions(int rowCount, int columnCount) override;
    void WriteColumnWidth(int column, int width) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;
    void WriteRowEnd(bool isHeader) override;
    void WriteFileBegin() override;
    void WriteFileEnd() override;

private:
    bool Qualifies(const TField* field, TCellType cellType) const;
    TZqETextQualifying textQualifying_ = TZqETextQualifying::tqStringOnly;
    std::vector<int> widths_;
    std::string cell_;
    // The line being built: written whole at its end, one write per line.
    std::string line_;
};

// The text goes to the clipboard (after the clipboard's text with soMergeData); nothing
// is written to FileName. Needs the display's clipboard (ExportUi).
class TZqExportToClipboard : public TZqExportToText {
public:
    TZqExportToClipboard();

protected:
    void InternalExecute() override;
    void CreateFileStream(const QString& fileName) override;
    void WriteFileBegin() override;
    void WriteString(const std::string& text) override;
    void CloseFile() override;
    void DoActionAfterExport() override;

private:
    QString CollectedText() const;
    std::string collected_;
    bool open_ = false;
};
