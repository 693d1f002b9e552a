#pragma once
// TZqImportFromText: the reader of delimited and fixed-width text files.
//
// The file is read at once and cut into records by the record separator (a separator
// inside a qualified value does not end a record); a record is cut into fields by the
// delimiter. Source columns are named "Field<n>" (delimited, from 1), "Text<from>-<to>"
// (fixed width, characters, both inclusive) or "Text" (the whole record). The wizard's
// previews call LoadTextLines and SplitFieldPositions so that they cut text the same way.
#include <string>
#include <vector>

#include <QString>

#include "import/ImportBase.h"

// One field of a record: characters Start..End (1-based, inclusive; End < Start for an
// empty field). Quoted: the field opened with the qualifier, so a doubled qualifier in
// it stands for one.
struct TTextFieldPosition {
    int Start = 1;
    int End = 0;
    bool Quoted = false;
};

// Records first..last of the file into lines, record first-1 into header. The preview
// switch reads at most 102400 bytes (when first < 10) and keeps at most 20 records;
// skipEmpty drops blank records (they still count). qualifier '\0': none. A leading
// UTF-8 byte-order mark is skipped. Raises EFOpenError when the file cannot be read.
void LoadTextLines(bool preview, bool skipEmpty, std::string& header, std::vector<std::string>& lines,
                   const QString& fileName, const std::string& recordSeparator, char qualifier, int first, int last);

// The same over text already in memory.
void SplitTextRecords(std::string_view text, bool preview, bool skipEmpty, std::string& header,
                      std::vector<std::string>& lines, const std::string& recordSeparator, char qualifier, int first,
                      int last);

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
    void First() override { row_ = 0; }
    void Next() override { ++row_; }
    bool HasRecord() override;
    int RecordCount() override { return static_cast<int>(lines_.size()); }
    bool ReadRecord() override;
    QVariant GetSourceValue(const QVariant& column) override;
    bool CheckProperties(QString& propertyName) override;

private:
    std::vector<std::string> lines_;
    std::string header_;
    std::string line_;
    std::vector<TTextFieldPosition> fields_;
    qsizetype row_ = 0;
    QString textPrefix_, fieldPrefix_;
};
