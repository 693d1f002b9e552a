#pragma once
// An SPSS system file (".sav") in the published uncompressed layout: the 176-byte file
// header, one variable record per visible column (strings over 8 bytes with their
// continuation records), the header and footer lines as a document record, the text
// encoding, the end of the dictionary, then one case per record of 8-byte values:
// doubles (the system-missing value for empty numbers), dates and times as seconds
// since 14 October 1582, strings blank-padded to their width rounded up to 8. The
// column captions are the variables' labels; the case count is set again at close.
#include <string>
#include <vector>

#include "export/ExportToCellFile.h"

class TZqExportToSPSS : public TZqExportToCellFile {
public:
    TZqExportToSPSS();

    QString DefaultExt() const override { return QStringLiteral(".SAV"); }
    // Valid variable names: letters, digits and "_", a letter first, no reserved word,
    // upper case, unique in 8 bytes.
    static std::vector<std::string> VariableNames(const std::vector<QString>& names);

protected:
    void PrepareExport() override;
    void WriteDimensions(int rowCount, int columnCount) override;
    void WriteDataBegin() override;
    void WriteRowStart(bool isHeader) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;
    void WriteFileEnd() override;

private:
    enum class Kind { Number, Date, DateTime, Time, String };
    struct Variable {
        Kind kind = Kind::String;
        int width = 8;     // bytes of a string
        int decimals = 0;  // of a number
        bool singleByte = false;
    };
    void WriteHeaderRecord(int caseCount);
    void WriteDictionary();
    double Seconds(Kind kind, TField* field, const std::string& text);

    std::vector<Variable> vars_;
    int segments_ = 0;
    bool caseRow_ = false;
    std::int64_t cases_ = 0;
};
