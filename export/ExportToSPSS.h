#pragma once
// An SPSS system file (".sav") in the published uncompressed layout: the 176-byte file
// header, one variable record per visible column (strings over 8 bytes with their
// continuation records), the header and footer lines as a document record, the text
// encoding, the end of the dictionary, then one case per record of 8-byte values:
// doubles (the system-missing value for empty numbers), dates and times as seconds
// since 14 October 1582, strings blank-padded to their width rounded up to 8. Strings
// over 255 bytes are "very long strings": segment variables of 255 bytes each, which
// readers join again by the very-long-string record. The column captions are the
// variables' labels; the case count is set again at close.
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
    // Segments of a string of that many bytes (1 up to 255 bytes), the bytes each one
    // is declared with and the 8-byte slots it takes in a case.
    static int Segments(int width);
    static int SegmentWidth(int width, int segment);
    static int Slots(int width);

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
        int width = 8;     // bytes of a string (up to 32767)
        int decimals = 0;  // of a number
        bool singleByte = false;
    };
    void WriteHeaderRecord(int caseCount);
    void WriteDictionary();
    int StringWidth(const TZqEColumn& column, bool singleByte);
    void MeasureMemos();
    double Seconds(Kind kind, TField* field, const std::string& text);

    std::vector<Variable> vars_;
    // The longest text of each memo column in bytes, measured once per run.
    std::vector<int> memoWidths_;
    bool memosMeasured_ = false;
    int segments_ = 0;
    bool caseRow_ = false;
    std::int64_t cases_ = 0;
};
