#pragma once
// TDBF: loads a dBase table (dBase III/IV, FoxPro) into sheet 0 of the spreadsheet
// model: one row per record that is not deleted, one column per field, in order.
// Columns are named by field name (NameKind nkFieldName). Text is decoded in the page
// the header's language-driver byte names, else as UTF-8 when valid, else as 1252.
// Memo fields read their text from the ".dbt" or ".fpt" file beside the table; a table
// whose memo fields name blocks is refused when that file is missing. Blank numbers are
// Null, apart from 0.
//
// The header, the descriptors and the record count are checked against the file, so a
// damaged table raises "<file> is damaged: ..." instead of reading beyond it.
#include <vector>

#include "import/SpreadsheetModel.h"

struct TDBFField {
    QString Name;  // at most 11 characters
    char Type = 'C';
    int Length = 0;
    int Decimals = 0;
    int Offset = 0;  // within a record, after the deletion flag
};

class TDBF : public TSpreadSheetFile {
public:
    // Kept, not used for reading (the export's writer has its own of the same names).
    enum class TDBFVersion { dBase3, dBase3Memo, FoxPro, FoxProMemo };
    enum class TDBFMemoType { dmDBT, dmFPT };

    TDBF() { NameKind = TZqIColumnNameKind::nkFieldName; }
    void LoadFromFile(const QString& fileName) override;

    TDBFVersion DBFVersion = TDBFVersion::dBase3;
    TDBFMemoType DBFMemoType = TDBFMemoType::dmDBT;

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    const std::vector<TDBFField>& Fields() const { return fields_; }
    int CodePage() const { return codePage_; }  // from the language-driver byte; 0 none

    // The Windows page of a language-driver byte (0 when it names none).
    static int LanguageDriverCodePage(unsigned driver);

private:
    std::vector<TDBFField> fields_;
    int codePage_ = 0;
};
