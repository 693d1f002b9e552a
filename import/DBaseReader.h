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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QFile>

#include "import/SpreadsheetModel.h"

struct TDBFField {
    QString Name;  // at most 11 characters
    char Type = 'C';
    int Length = 0;
    int Decimals = 0;
    int Offset = 0;  // within a record, after the deletion flag
    int NullBit = -1;  // Visual FoxPro: its bit in _NullFlags (-1: not nullable)
};

struct TDBFMemoFile;

// A dBase table read a record at a time, never held whole: the header, descriptors,
// record count and memo file are checked at Open; Read brings one record (from a buffer of
// a few hundred kilobytes), Value decodes one of its fields. TDBF loads the model through
// it; the dBase importer reads its records as it imports them.
class TDBFTable {
public:
    TDBFTable();
    ~TDBFTable();
    TDBFTable(const TDBFTable&) = delete;
    TDBFTable& operator=(const TDBFTable&) = delete;

    // Raises "<file> is damaged: ..." for a header or descriptors that do not fit the
    // file; declared (may be empty) hears the declared field and record counts first.
    void Open(const QString& fileName, const std::function<void(int fields, size_t records)>& declared = nullptr);
    void Close();
    const std::vector<TDBFField>& Fields() const { return fields_; }
    int CodePage() const { return codePage_; }  // from the language-driver byte; 0 none
    size_t RecordCount() const { return recordCount_; }  // deleted records too
    // Reads record k (below RecordCount()); false when it is deleted.
    bool Read(size_t k);
    // Field i of the record read. A memo reads its text from the memo file: a missing
    // file or a block beyond it raises. asciiAsBytes: texts of ASCII alone as their bytes,
    // undecoded (the import reads bytes as UTF-8 text).
    QVariant Value(size_t i, bool asciiAsBytes = false) const;
    // Raises as Value would for the memos the record read names, without reading them,
    // and keeps their blocks: a memo read later must end before the next one begins.
    void CheckMemos() const;
    // Field i of the record read is a binary memo (general, picture, dBase B) that names a
    // block of no bytes: the empty value, where a memo naming no block is none.
    bool EmptyBinaryMemo(size_t i) const;
    // Field i of the record read is a number that overflowed its width (all '*'), which
    // Value gives as Null.
    bool Overflowed(size_t i) const;
    // Field i of the record read is a number (N, F) written as a plain decimal: a minus
    // only before digits that are not all zeros, digits, a point with digits after it, 30
    // characters at most. text: those characters, without the blanks around them.
    bool DecimalText(size_t i, std::string_view& text) const;
    // Field i of the record read is a date (D) Value gives as a valid date of the years
    // 1 to 9999: its parts.
    bool DateParts(size_t i, int& year, int& month, int& day) const;
    // Field i of the record read is text (C) of ASCII alone, which Value gives as its bytes:
    // those bytes, the blanks after them cut.
    bool AsciiText(size_t i, std::string_view& text) const;

private:
    [[noreturn]] void Damaged(const QString& what) const;
    [[noreturn]] void MissingMemo() const;
    size_t MemoBlock(const TDBFField& f) const;
    bool IsMemo(const TDBFField& f) const;
    bool IsNull(const TDBFField& f) const;

    QString fileName_;
    QFile file_;
    std::unique_ptr<TDBFMemoFile> memo_;
    std::vector<TDBFField> fields_;
    int codePage_ = 0;
    bool foxPro_ = false;
    bool visualFoxPro_ = false;
    int nullFlagsOffset_ = -1, nullFlagsLength_ = 0;  // the _NullFlags field, not imported
    size_t recordCount_ = 0, headerLength_ = 0, recordLength_ = 1;
    std::string buffer_;
    mutable std::vector<std::uint32_t> memoBlocks_;  // the blocks the records name, sorted at the first read
    mutable bool memoBlocksSorted_ = false;
    size_t bufferFirst_ = 0, bufferCount_ = 0;
    const char* record_ = nullptr;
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
