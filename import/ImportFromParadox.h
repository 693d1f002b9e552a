#pragma once
// TZqImportFromBDE: imports a Paradox table (.DB) through pxlib. Every record is read:
// RowFirst and RowLast do not apply. Alpha fields come decoded from the table's code page;
// memo, formatted-memo, binary, OLE and graphic values are read from the table's .MB file
// by TParadoxBlobFile, a bounds-checked reader of our own (pxlib's own blob reading is
// not used: it aborts the process on files its writer made). A value that cannot be read
// fails its row, and only when that field is mapped.
//
// The unit also offers the wizard a preview, a structure guess and AllImportFormats.
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "import/ImportBase.h"

class QFile;

// The table types a Paradox-style engine knows; the wizard sets ttParadox. dBase files
// are read by the dBase reader.
enum class TTableType { ttDefault, ttParadox, ttDBase, ttFoxPro, ttASCII };

// Every import format (teParadox to teODBC): the wizard's default list of formats.
std::vector<TTableTypeImport> AllImportFormats();

// One field of a Paradox table.
struct TParadoxField {
    QString Name;
    int Type = 0;      // pxlib's field type (pxfAlpha, pxfLong, ...)
    int Size = 0;      // bytes in the record (characters for alpha fields)
    int Decimals = 0;  // BCD digits after the point
    int Offset = 0;    // where the field starts in the raw record
};

// The .MB file of a table: blobs found through the 10-byte pointer at the end of a blob
// field. Every offset and length is checked against the block and the file before it is
// read; a pointer outside them raises EReadError naming the field.
class TParadoxBlobFile {
public:
    // The .MB beside a .DB (the extension matched without regard to case); empty when
    // there is none.
    static QString BlobFileOf(const QString& tableFile);
    // Raises EFOpenError when the file cannot be opened.
    explicit TParadoxBlobFile(const QString& fileName);
    ~TParadoxBlobFile();
    // The blob of one field's raw bytes (field length len, at least 10 bytes). graphic:
    // the value has an 8-byte prefix in the .MB that is not part of the picture.
    QByteArray Read(const char* field, int len, bool graphic, const QString& fieldName);
    qint64 Size() const;

private:
    QByteArray ReadAt(qint64 offset, qint64 length, const QString& fieldName);
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// An open Paradox table. Raises EDatabaseError with pxlib's messages when the file is not
// a Paradox table or is cut short.
class TParadoxTable {
public:
    explicit TParadoxTable(const QString& fileName);
    ~TParadoxTable();
    TParadoxTable(const TParadoxTable&) = delete;
    TParadoxTable& operator=(const TParadoxTable&) = delete;

    const QString& FileName() const { return fileName_; }
    const std::vector<TParadoxField>& Fields() const { return fields_; }
    int FieldIndex(const QString& name) const;  // -1 when none (case-insensitive)
    int RecordCount() const { return records_; }
    int CodePage() const { return codePage_; }
    // Loads record recNo (from 0). Raises EReadError when pxlib cannot read it.
    void ReadRecord(int recNo);
    // The current record's value of field i: Null for an empty field; QString for alpha
    // and memo; qlonglong, double, bool, QDate, QTime, QDateTime for numbers, logicals
    // and dates; decimal text for BCD; QByteArray for bytes and binary blobs. A blob that
    // cannot be read raises EReadError.
    QVariant Value(int i);

private:
    QByteArray BlobOf(const TParadoxField& f, const char* raw);
    QString PxMessages();

    QString fileName_;
    struct Doc;
    std::unique_ptr<Doc> doc_;
    std::vector<TParadoxField> fields_;
    int records_ = 0;
    int codePage_ = 0;
    QByteArray record_;
    bool loaded_ = false;
    std::unique_ptr<TParadoxBlobFile> blobs_;
    std::optional<QString> blobError_;
};

// What is wrong with the header or the chain of data blocks of a Paradox table file (empty
// when nothing is): too short, no table, an index, encrypted, cut short, a block outside
// the file or met twice, records not as many as the header says.
QString ParadoxHeaderDamage(QFile& file);

// The MySQL column type of a Paradox field and its length text ("0" except for varchar).
std::pair<QString, QString> ParadoxColumnType(const TParadoxField& field);

// At most 19 records of the table; names: every field name when nameList is empty
// (nameList then gets them joined by ";"). dBase (dbase set) raises EDatabaseError: the
// dBase reader reads those files.
void PreviewBDETable(QString& nameList, const QString& fileName, const TPreviewAddRow& addRow, QStringList* names,
                     bool dbase = false);
// One table entry: a column per field, named after the file (no folder, no extension).
std::vector<TImportTableStructure> GuessBDEStructure(const QString& fileName, bool dbase = false);

class TZqImportFromBDE : public TZqImportBaseComponent {
public:
    TZqImportFromBDE();
    ~TZqImportFromBDE() override;
    // The engine's table type (the base's TableType is the import format).
    TTableType EngineTableType = TTableType::ttDefault;
    static QString StaticDefaultExt() { return QStringLiteral(".ZQI"); }
    static QString StaticFileFilter();

protected:
    void OpenSource() override;
    void CloseSource() override;
    void First() override;
    void Next() override;
    bool HasRecord() override;
    int RecordCount() override;
    QVariant GetSourceValue(const QVariant& column) override;
    bool BinaryValuesAsStored() const override { return true; }
    bool UseShortNames() override { return EngineTableType == TTableType::ttDBase; }
    bool CheckProperties(QString& propertyName) override;

private:
    std::unique_ptr<TParadoxTable> table_;
    int row_ = 0;
    int loadedRow_ = -1;
};
