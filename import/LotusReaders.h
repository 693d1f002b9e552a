#pragma once
// TLotus123 and TQuattroPro: load a Lotus 1-2-3 (.WK1, .WK2, Symphony .WR1) or Quattro
// Pro (.WQ1) worksheet into sheet 0 of the spreadsheet model: blank, integer, number and
// label cells. Labels are in a single-byte page the file does not name: ASCII labels are
// text, others their bytes, which a binary column takes as they are and a text column reads
// in the page the export writes them in (SingleByteCodePageOf over the connection's page); a label of no text is ''
// (ImportEmptyText), and a row of blank cells within the sheet's range is a row. The prefix character gives the alignment. Every field is checked
// against its record, and a file without its closing EOF record is taken as cut short.
#include "import/SheetRecords.h"
#include "import/SpreadsheetModel.h"

enum class TWKSVersion { wvUnknown, wvWKS1, wvWKS2, wvWR1 };
enum class TWQVersion { qvUnknown, qvWQ1, qvWQ2 };

class TLotusFamilyReader : public TSpreadSheetFile {
protected:
    explicit TLotusFamilyReader(bool quattro) : quattro_(quattro) {}
    void ReadRecords();
    // The version of a BOF value; false for one the reader does not know.
    virtual bool TakeVersion(unsigned value) = 0;
    virtual QString NotThisFormat() const = 0;

private:
    bool quattro_;
};

class TLotus123 : public TLotusFamilyReader {
public:
    TLotus123() : TLotusFamilyReader(false) {}
    void LoadFromFile(const QString& fileName) override;
    TWKSVersion Version = TWKSVersion::wvUnknown;

protected:
    bool TakeVersion(unsigned value) override;
    QString NotThisFormat() const override { return QStringLiteral("File is not a Lotus 1-2-3 file"); }
};

class TQuattroPro : public TLotusFamilyReader {
public:
    TQuattroPro() : TLotusFamilyReader(true) {}
    void LoadFromFile(const QString& fileName) override;
    TWQVersion Version = TWQVersion::qvUnknown;

protected:
    bool TakeVersion(unsigned value) override;
    QString NotThisFormat() const override { return QStringLiteral("File is not a QuattroPro file"); }
};
