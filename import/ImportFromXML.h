#pragma once
// TZqImportFromXML: imports XML documents made of RECORD elements whose child elements
// hold the values, one child per column (the export's element layout; blobs as Base64
// text in a CDATA section).
//
// The document is read as a stream through Qt's XML parser, a record at a time, so that
// memory does not grow with the file. Its text is decoded as its byte-order mark or its
// encoding declaration says; without either it is the program's "ANSI" text (UTF-8,
// bytes that are no UTF-8 read as Windows-1252) or, with csiASCII_MSDOS, the DOS page
// of the connection. The source columns are the names of the elements inside the
// records, in the order of their first appearance, matched without regard to case.
//
// A document that is not well-formed XML, or holds no RECORD element, is refused with
// the parser's reason; where it breaks after its first record (a cut file), the run ends
// there with that reason, as it ends at a cut text file. A record whose CDATA section is
// no Base64 where the document's FIELD list declares a blob (the section lost its end and
// took in the records after it) is a refused row, and nothing after it is read. In a
// document with the export's field list, a record holding an element twice, one the list
// does not name, or lacking one of a field the list marks required="true" (a NOT NULL
// column, which the export always writes), is refused alone.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariant>
#include <QXmlStreamReader>

#include "import/ImportBase.h"
#include "import/ImportSourceFile.h"

// One record: its elements in document order (the first of a name counts).
struct TXMLRecord {
    struct TElement {
        QString Name;   // as written
        QString Text;   // its text, references decoded, line breaks kept
        std::string Data;      // the text of its CDATA sections
        bool HasData = false;  // it holds a CDATA section
        bool HasText = false;  // it holds text beside them, not only blanks
        bool Base64 = false;   // the document's field list says its section is Base64
    };
    std::vector<TElement> Elements;
    QString Error;        // not empty: the record is refused, for this reason
    bool Broken = false;  // the document itself breaks in it (cut, not well-formed)

    // Adds an element of name unless the record has one of that name (-1 then): its index.
    int Add(const QString& name);
    // The first element whose name is name without regard to case; -1 when none.
    int Find(const QString& name) const;

private:
    // A record of many elements finds them by hash, not by a walk over the names seen.
    static constexpr size_t kLinear = 16;
    QHash<QString, int> exact_;           // from kLinear elements on
    mutable QHash<QString, int> folded_;  // made at the first look-up of such a record
};

// The records of a document one at a time, from a file or from text in memory.
class TXMLRecordReader {
public:
    // oemOf >= 0: text without a mark or declaration is in the DOS page that goes with
    // this (connection) code page.
    void Open(const QString& fileName, qint64 pieceSize, int oemOf = -1);
    void OpenText(std::string_view document, int oemOf = -1);
    void Close();
    // The next record; false at the end of the document (Error() then says why, when it
    // ended on a fault before any record).
    bool Next(TXMLRecord& record);
    long long RecordsRead() const { return records_; }
    // The element names of the records read, in the order of their first appearance.
    const QStringList& Names() const { return names_; }
    const QString& Error() const { return error_; }
    const TImportSourceFile& File() const { return file_; }
    // The encoding the document's declaration names when it is read in it (not UTF-8 or
    // UTF-16), else empty: known once the first piece is read.
    QByteArray DocumentEncoding() const;

private:
    bool Feed();
    QString Fault() const;
    void LookPast(TXMLRecord& record);
    // The elements of the listed fields, worked out once, when the first record opens.
    void NameListedFields();

    TImportSourceFile file_;
    std::string_view text_;
    bool fromText_ = false, fed_ = false;
    int oem_ = -1;
    class TDecoder;
    std::shared_ptr<TDecoder> decoder_;
    QXmlStreamReader xml_;
    long long records_ = 0;
    bool ended_ = false;
    QStringList names_;
    QSet<QString> known_;
    QStringList listed_;          // the names a FIELD list gives its fields, in its order
    std::vector<bool> listedBlobs_;  // which of them it declares blobs (Base64)
    std::vector<bool> listedRequired_;  // which of them it says every record holds
    // The fields every record holds: the element the export names each by, and its name.
    std::vector<std::pair<QString, QString>> required_;
    QSet<QString> base64_;  // the elements of the fields a FIELD list declares blobs (lower case)
    QSet<QString> fields_;  // the FIELD list's names, and the elements the export names them by (lower case)
    bool fieldList_ = false;  // the document has the export's FIELD list
    bool named_ = false;      // fields_ and base64_ are worked out
    bool pending_ = false;    // the next record's start tag is read
    QString error_;
};

// Records rowFirst..rowLast of a document in memory (a preview keeps records rowFirst to
// rowFirst + 19) and the element names of every record read.
void ScanXMLRecords(std::string_view document, bool preview, QStringList* names, std::vector<TXMLRecord>* rows,
                    int rowLast, int rowFirst);
// The value of element name in a record (without regard to case): Null when the record
// lacks it; its text, else. An element that holds only a CDATA section holds Base64 (the
// export writes blobs and memos so): its decoded bytes when bytes is set or the
// document's field list declares it a blob or memo (whatever the bytes hold); otherwise
// only when the section is strict Base64 of text (oem: text in the DOS page), as other
// programs' sections hold plain text. Text of a document that declares its encoding
// (encoding, DocumentEncoding) is read in it, as its elements' text is.
QVariant XMLElementValue(const QString& name, const TXMLRecord& record, bool bytes = false, bool oem = false,
                         const QByteArray& encoding = QByteArray());
// The wizard's preview; raises EReadError with the reason for a document that gives no
// record. oemOf as for TXMLRecordReader::Open.
void PreviewXML(const QString& nameList, const QString& fileName, const TPreviewAddRow& addRow, QStringList& names,
                int rowLast, int rowFirst, int oemOf = -1);
std::vector<TImportTableStructure> GuessXMLStructure(const QString& fileName, int rowFirst, int rowLast, int oemOf = -1);

class TZqImportFromXML : public TZqImportBaseComponent {
public:
    TZqImportFromXML();
    QString DefaultExt() const override { return StaticDefaultExt(); }
    QString FileFilter() const override { return StaticFileFilter(); }
    static QString StaticDefaultExt() { return QStringLiteral(".XML"); }
    static QString StaticFileFilter();
    // Mapping lines from the target's fields: "F=F" from the first record on, else
    // "F=<element named F>".
    void FillColumns() override;
    const QStringList& ElementNames() const { return reader_.Names(); }

protected:
    void OpenSource() override;
    void CloseSource() override;
    void First() override {}
    void Next() override { Advance(); }
    bool HasRecord() override { return number_ > 0 && number_ <= RowLast; }
    // The records read so far (the document is not read ahead to count them).
    int RecordCount() override { return static_cast<int>(std::min<long long>(handed_, 2147483647)); }
    bool SourcePosition(qint64& done, qint64& total) const override;
    bool BinaryValuesAsStored() const override { return true; }
    bool ReadRecord() override;
    QVariant GetSourceValue(const QVariant& column) override;
    bool CheckProperties(QString& propertyName) override;

private:
    void Advance();

    TXMLRecordReader reader_;
    bool open_ = false;
    TXMLRecord current_;
    long long number_ = 0;
    long long handed_ = 0;
};
