#pragma once
// TZqImportFromHTML: imports the rows of the tables of an HTML page, such as the export's
// HTML writer makes, and the looser pages people save from elsewhere.
//
// The page is read as a stream and a tag scanner (not a full HTML parser) walks it a byte
// at a time: rows are those of the page's outer tables, numbered across all of them;
// a table inside a cell gives its text to that cell. End tags that HTML lets a page
// leave out (</td>, </th>, </tr>) are implied by the next cell or row. A cell's text
// is the page text inside it without its tags, every run of blanks and line ends
// folded into one blank and the ends trimmed; <br> is a line break. The source columns
// "Field1", "Field2", … are named after the cells of the first row.
//
// A page with no table rows (an empty file, one that is no HTML page) is refused with
// its reason; a page that ends inside a table (a cut file) gives its last row as a
// refused row, and so is a row with text outside its cells or a tag that runs into the
// next (a cell's tag damaged).
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QStringDecoder>
#include <QStringList>

#include "import/ImportBase.h"
#include "import/ImportSourceFile.h"

// One table row: its cells' texts (bytes of the page) and whether the page ends in it.
struct THTMLRow {
    std::vector<std::string> Cells;
    bool Cut = false;
    bool Stray = false;  // text in the row outside its cells, or a tag run into the next
    std::string Damage;  // not empty: the page is damaged here (why), nothing after it read
};

// The rows of a page, one at a time, from a file or from text in memory.
class THTMLRowReader {
public:
    void Open(const QString& fileName, qint64 pieceSize);
    void OpenText(std::string_view page);
    void Close() { file_.Close(); }
    // The next row; false at the end of the page.
    bool Next(THTMLRow& row);
    long long RowsRead() const { return rowsRead_; }
    const TImportSourceFile& File() const { return file_; }
    // The character set the page declares in its first <meta> tag that names one before
    // its first table (lower case; known once the first row is read, which may lie past
    // a large script or style); empty when it declares none, one the "ANSI" reading
    // covers (UTF-8, Latin-1, Windows-1252), one no converter knows, or the file is
    // UTF-16 (it arrives as UTF-8).
    const QByteArray& Charset() const { return charset_; }

private:
    enum class TState { Text, TagOpen, EndTagOpen, TagName, Attrs, AttrQuote, MarkupOpen, Comment, Bogus, RawText };
    void Reset();
    void Scan(std::string_view bytes);
    void EndOfPage();
    void TagDone();
    void TextByte(char c);
    void SoftBlank() { if (cellOpen_) blank_ = true; }
    void OpenRow();
    void CloseRow();
    void Fault(const char* why);

    TImportSourceFile file_;
    std::string_view text_;  // the page in memory (OpenText)
    bool fromText_ = false, ended_ = false;
    QByteArray charset_;
    bool charsetLooked_ = false;  // a meta tag named one, or the first table came
    std::string meta_;            // the attributes of the meta tag being read
    bool inMeta_ = false;
    std::deque<THTMLRow> ready_;
    long long rowsRead_ = 0;
    // The scanner.
    TState state_ = TState::Text;
    std::string tag_, raw_;
    bool endTag_ = false;
    char quote_ = 0, lastAttr_ = 0;
    int dashes_ = 0;
    size_t rawMatch_ = 0;
    // Where it is in the tables: open tables (1: an outer table), the row and the cell.
    int depth_ = 0;
    bool rowOpen_ = false, cellOpen_ = false, blank_ = false;
    bool rowEnded_ = false;  // the last row ended with its </tr>: a cell now is outside every row
    bool stopped_ = false;   // damage found: nothing after it is read
    THTMLRow row_;
};

// Rows rowFirst..rowLast of a page in memory (a preview keeps at most 20 rows from
// rowFirst on) and the column names of its first row.
void ScanHTMLRows(std::string_view page, bool preview, QStringList* names, std::vector<THTMLRow>* rows,
                  int rowLast, int rowFirst);
// A cell's text as Unicode: character references decoded (&nbsp; a blank). The page's
// blanks and line breaks at its ends are trimmed, not those references stand for; a cell
// of one &nbsp; alone is empty.
QString HTMLCellValue(const QString& text);
// The character set a page's start declares (see THTMLRowReader::Charset).
QByteArray DeclaredHTMLCharset(std::string_view head);
// The wizard's preview: each loaded row's cells for the names of nameList (";"-separated)
// or of the page, handed to addRow with its number from 1. Raises EReadError with the
// reason for a page that holds no table rows. oemOf >= 0: a page that declares no
// character set is in the DOS page that goes with this (connection) code page.
void PreviewHTML(const QString& nameList, const QString& fileName, const TPreviewAddRow& addRow, QStringList& names,
                 int rowLast, int rowFirst, int oemOf = -1);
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
    void First() override {}
    void Next() override { Advance(); }
    bool HasRecord() override { return number_ > 0 && number_ <= RowLast; }
    // The rows read so far (the page is not read ahead to count them).
    int RecordCount() override { return static_cast<int>(std::min<long long>(handed_, 2147483647)); }
    bool SourcePosition(qint64& done, qint64& total) const override;
    bool ReadRecord() override;
    QVariant GetSourceValue(const QVariant& column) override;
    bool CheckProperties(QString& propertyName) override;

private:
    void Advance();
    QString CellText(const std::string& cell, const QString& name);

    THTMLRowReader reader_;
    std::optional<QStringDecoder> charset_;  // the page's declared character set
    bool open_ = false;
    QStringList names_;
    THTMLRow current_;
    long long number_ = 0;  // the current row's number (0: none)
    long long taken_ = 0;   // rows taken from the page
    long long handed_ = 0;  // rows handed to the import
};
