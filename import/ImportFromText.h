#pragma once
// TZqImportFromText: the reader of delimited and fixed-width text files.
//
// The file is read as a stream (import/ImportSourceFile.h) and cut into records by the
// record separator (a separator inside a qualified value does not end a record); a record
// is cut into fields by the delimiter. Only the record in hand is kept, so memory does not
// grow with the file. Source columns are named "Field<n>" (delimited, from 1),
// "Text<from>-<to>" (fixed width, characters, both inclusive) or "Text" (the whole
// record). The wizard's previews call LoadTextLines and SplitFieldPositions so that they
// cut text the same way.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "import/ImportBase.h"
#include "import/ImportSourceFile.h"

// One field of a record: characters Start..End (1-based, inclusive; End < Start for an
// empty field). Quoted: the field opened with the qualifier, so a doubled qualifier in
// it stands for one.
struct TTextFieldPosition {
    int Start = 1;
    int End = 0;
    bool Quoted = false;
};

// Cuts records off the front of text by the record separator and the qualifier.
class TTextRecordSplitter {
public:
    enum class TResult { Record, NeedMore, End };
    TTextRecordSplitter(const std::string& recordSeparator, char qualifier);
    // The record at the front of text and the bytes it takes with its separator (used).
    // NeedMore: the record may go on past text (eof false: more of the file follows).
    // unclosed (may be null) gets the offset in text of a quote the record opens and the
    // end of text leaves open, else npos.
    TResult Next(std::string_view text, bool eof, std::string_view& record, size_t& used,
                 size_t* unclosed = nullptr) const;

private:
    std::string sep_;
    char q_;
    bool sepByte_[256] = {}, special_[256] = {};
};

// The records of a text file one at a time, numbered from 1.
class TTextRecordStream {
public:
    TTextRecordStream(const std::string& recordSeparator, char qualifier)
        : split_(recordSeparator, qualifier), lineEnd_(recordSeparator.empty() ? '\n' : recordSeparator.back()) {}
    // pieceSize: bytes read at a time; maxBytes >= 0: read no further.
    void Open(const QString& fileName, qint64 pieceSize, qint64 maxBytes = -1);
    // The next record (valid until the next call) and its number; false at the end.
    bool Next(std::string_view& record, long long& number);
    const TImportSourceFile& File() const { return file_; }
    // The line (from 1) the record handed out starts at.
    long long Line() const { return line_; }
    // The line of a quote that record opens and the end of the file leaves open; 0: none.
    long long UnclosedQuoteLine() const { return unclosedLine_; }

private:
    TTextRecordSplitter split_;
    TImportSourceFile file_;
    size_t pending_ = 0;  // bytes of the record last handed out
    long long n_ = 0;
    char lineEnd_ = '\n';  // the byte lines are counted by
    long long line_ = 0, nextLine_ = 1, unclosedLine_ = 0;
};

// Records first..last of the file into lines, record first-1 into header. The preview
// switch reads at most 102400 bytes (when first < 10) and keeps at most 20 records;
// skipEmpty drops blank records (they still count), but not those that hold the field
// delimiter (records of empty fields; '\0': fixed width). qualifier '\0': none. A leading
// UTF-8 byte-order mark is skipped, UTF-16 with its mark arrives as UTF-8. Reads no
// further than record last. Raises EFOpenError when the file cannot be read.
void LoadTextLines(bool preview, bool skipEmpty, std::string& header, std::vector<std::string>& lines,
                   const QString& fileName, const std::string& recordSeparator, char qualifier, int first, int last,
                   char delimiter = '\0');

// The same over text already in memory.
void SplitTextRecords(std::string_view text, bool preview, bool skipEmpty, std::string& header,
                      std::vector<std::string>& lines, const std::string& recordSeparator, char qualifier, int first,
                      int last, char delimiter = '\0');

// The fields of one delimited line (delimiter and qualifier '\0': none).
void SplitFieldPositions(char delimiter, char qualifier, std::string_view line, std::vector<TTextFieldPosition>& fields);

// A field's text: doubled qualifiers of a quoted field made single.
std::string FieldText(std::string_view line, const TTextFieldPosition& field, char qualifier);

class TZqImportFromText : public TZqImportBaseComponent {
public:
    TZqImportFromText();
    QString DefaultExt() const override { return StaticDefaultExt(); }
    QString FileFilter() const override { return StaticFileFilter(); }
    static QString StaticDefaultExt() { return QStringLiteral(".TXT"); }
    static QString StaticFileFilter();
    // The record before RowFirst (column captions), empty when none.
    const std::string& HeaderLine() const { return header_; }

protected:
    void OpenSource() override;
    void CloseSource() override;
    void First() override {}
    void Next() override;
    bool HasRecord() override;
    // The records read so far (the file is not read ahead to count them).
    int RecordCount() override { return static_cast<int>(std::min<long long>(handed_, 2147483647)); }
    bool SourcePosition(qint64& done, qint64& total) const override;
    bool ReadRecord() override;
    QVariant GetSourceValue(const QVariant& column) override;
    bool CheckProperties(QString& propertyName) override;

private:
    // Moves to the next record to import (blank records dropped with soSkipEmptyRow).
    void Advance();
    bool HoldsDelimiter(std::string_view record) const;

    std::unique_ptr<TTextRecordStream> stream_;
    std::string header_;
    std::string_view record_;  // the current record, in the stream's window
    long long number_ = 0;     // its number (0: none)
    long long handed_ = 0;
    std::vector<TTextFieldPosition> fields_;
    QString textPrefix_, fieldPrefix_;
};
