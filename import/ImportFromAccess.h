#pragma once
// TZqImportFromAccess: imports a table of a Microsoft Access database (.mdb) (writing
// Access files is not available). libmdb reads the file in the reader program
// kelvane-access-reader, a child started from the program's folder
// (import/AccessChannel.h): a damaged file that crashes libmdb ends the child only, and
// the import is refused with the file's name. The importer starts at the table's first
// record: RowFirst only narrows the number of records read (RowLast - RowFirst + 1 at
// most). Memo and OLE values are read whole; numbers and dates come typed, whatever the
// user's locale.
//
// The unit also offers the wizard the list of tables and fields, a preview and the
// structure of new tables.
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariant>

#include "import/ImportBase.h"

// A database the reader cannot read to its end: it crashed, stopped answering, said
// something else than its messages, or gave fewer records than the table holds. The
// text names the file: "Cannot open Access database '<file>': the file is damaged", or
// "Cannot read ..." once records were coming.
KV_DECLARE_EXCEPTION(EAccessDamaged, EDatabaseError)

// One column of an Access table; Type is the DAO type number (1 yes/no ... 10 text,
// 11 OLE, 12 memo).
struct TAccessColumn {
    QString Name;
    int Type = 0;
    int Size = 0;  // characters for text columns, else bytes
};

class TAccessTable;

// A database file; its catalog is read by the reader program when tables are listed or
// opened. Raises EDatabaseError "Cannot open Access database '<file>': <reason>" when the
// file is missing or no Access database, or the reader program cannot be started;
// EAccessDamaged when the file is damaged or cut short.
class TAccessDatabase {
public:
    explicit TAccessDatabase(const QString& fileName);
    ~TAccessDatabase();
    TAccessDatabase(const TAccessDatabase&) = delete;
    TAccessDatabase& operator=(const TAccessDatabase&) = delete;
    const QString& FileName() const { return fileName_; }
    // The user tables (system tables, flags 80000002h, are left out), in catalog order.
    QStringList UserTables();
    // Raises EDatabaseError "Table '<name>' not found in '<file>'", EAccessDamaged for a
    // table whose definition cannot be read. At most limit records are read (-1: all).
    std::unique_ptr<TAccessTable> OpenTable(const QString& name, qint64 limit = -1);

private:
    friend class TAccessTable;
    QString fileName_;
    QStringList tables_;
    bool listed_ = false;
};

// An open table positioned before its first record.
class TAccessTable {
public:
    ~TAccessTable();
    TAccessTable(const TAccessTable&) = delete;
    TAccessTable& operator=(const TAccessTable&) = delete;
    const std::vector<TAccessColumn>& Columns() const { return columns_; }
    int ColumnIndex(const QString& name) const;  // -1 when none (case-insensitive)
    int RecordCount() const;
    // Back before the first record; Fetch moves to the next one (false past the last, or
    // past the limit). Both raise EAccessDamaged when the file turns out damaged, also
    // when the table ends before the records it says it holds.
    void Rewind();
    bool Fetch();
    // The current record's value of column i: Null; bool; qlonglong; double; QDateTime;
    // QString for text and memo, decimal text for currency; QByteArray for OLE and binary.
    QVariant Value(int i);

private:
    friend class TAccessDatabase;
    TAccessTable() = default;
    void Start();
    struct Impl;
    std::unique_ptr<Impl> d_;
    std::vector<TAccessColumn> columns_;
};

// The MySQL type of an Access column and its length text ("0" except for varchar).
std::pair<QString, QString> AccessColumnType(const TAccessColumn& column);

// Names := the user tables of the database, or the fields of tableName when one is given.
// An empty fileName raises "Property DatabaseName wasn't specified."; a damaged file raises
// EAccessDamaged; any other failure leaves the names found so far.
void ListAccessTables(QStringList& names, const QString& fileName, const QString& tableName = QString());
// At most 19 records of tableName; names := the pieces of nameList (";"), or every field
// when it is empty. A database or table that cannot be opened shows no rows; a damaged
// one raises EAccessDamaged after the rows read before the damage.
void PreviewAccessTable(const QString& nameList, const QString& fileName, const TPreviewAddRow& addRow,
                        QStringList& names, const QString& tableName);
// One entry per chosen table: new table and source table both named after it.
std::vector<TImportTableStructure> GuessAccessStructure(const QString& fileName, const QStringList& tables);

class TZqImportFromAccess : public TZqImportBaseComponent {
public:
    TZqImportFromAccess();
    ~TZqImportFromAccess() override;
    QString TableName;  // the Access table to read (else SourceTableName)
    QString DefaultExt() const override { return StaticDefaultExt(); }
    QString FileFilter() const override { return StaticFileFilter(); }
    static QString StaticDefaultExt() { return QStringLiteral(".MDB"); }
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
    void SelectSourceTable(const QString& name) override { TableName = name; }
    bool CheckProperties(QString& propertyName) override;

private:
    std::unique_ptr<TAccessDatabase> db_;
    std::unique_ptr<TAccessTable> table_;
    bool has_ = false;
    long long counter_ = 0;
};
