#pragma once
// The structure of one table: its columns (TAdmField), indexes (TAdmIndex with
// TAdmIndexField) and foreign keys (TAdmForeignKey), and the three type codes that the
// object model, the table designer and the main window share. The same classes describe
// wanted changes in an edit set (TAdmAlterTable).
//
// TAdmTable loads these lists (TAdmTable::LoadFields, LoadIndexes, LoadForeignKeys); the
// parsers below are the pieces of those loads that need no server.
#include <cstdint>
#include <memory>
#include <string>

#include "model/AdmCollection.h"
#include "platform/StringList.h"

class TAdmTable;

// Set by TAdmField::SetDataType from the type word.
enum class TAdmFieldCategory : std::uint8_t {
    Integer = 0,   // tinyint smallint mediumint int integer bigint
    Real = 1,      // real double float decimal numeric
    Character = 2, // char varchar
    DateTime = 3,  // date time timestamp datetime
    Blob = 4,      // tinyblob blob mediumblob longblob tinytext text mediumtext longtext
    Set = 5,
    Enum = 6,
};

enum class TAdmIndexKind : std::uint8_t {
    Index = 0,       // "index"
    PrimaryKey = 1,  // "primary key"
    Unique = 2,      // "unique"
    FullText = 3,    // "fulltext"
    Spatial = 4,     // "spatial" (reported by Index_type on servers with GIS)
};
// The word written in CREATE / ALTER TABLE for the kind.
const char* IndexKindWord(TAdmIndexKind kind);

enum class TAdmForeignKeyAction : std::uint8_t {
    None = 0,      // none given
    Cascade = 1,   // "CASCADE"
    SetNull = 2,   // "SET NULL"
    NoAction = 3,  // "NO ACTION"
    Restrict = 4,  // "RESTRICT"
};
// "CASCADE" ... ; empty for None.
const char* ForeignKeyActionWord(TAdmForeignKeyAction action);

// One column.
class TAdmField {
public:
    explicit TAdmField(TAdmTable* table = nullptr) : Table(table) {}

    TAdmTable* Table = nullptr;  // not owned
    std::string Name;
    // The name as loaded; in an edit set the old name of a changed column and the name
    // of a dropped one.
    std::string OrigName;
    std::string DataType;  // lower-case type word: "int", "varchar", "enum" ...
    TAdmFieldCategory Category = TAdmFieldCategory::Integer;
    std::int32_t Length = 0;    // length or display width (fractional digits of a
                                // date/time column); 0 when none
    std::int32_t Decimals = 0;  // digits after the point (real columns)
    bool Null = false;
    bool AutoIncrement = false;
    bool Unsigned = false;
    bool Zerofill = false;
    bool Binary = false;
    std::string Default;  // default value, empty for none
    // Default is an expression (current_timestamp(), uuid(), b'1' ...), written unquoted.
    bool DefaultExpression = false;
    std::string OnUpdate;   // "on update" expression, empty for none
    std::string Collation;  // the column's collation as the server reports it
    std::string Comment;    // the column comment (unescaped)
    // Generated columns: the expression as the server lists it, and whether it is stored.
    std::string Generated;
    bool GeneratedStored = false;
    // set and enum columns: the member list as written between the parentheses,
    // quotes included.
    std::string Values;
    // Edit sets only: "first" or the name of the column after which an added column goes.
    std::string Position;

    // DataType := typeWord; Category takes the code whose list holds typeWord exactly.
    // A word outside all lists leaves Category as it was.
    void SetDataType(const std::string& typeWord);
};

class TAdmFields : public TAdmCollection<TAdmField> {
public:
    TAdmField* Add(TAdmTable* table);
    // A copy of field (its Table kept) at the end.
    TAdmField* AddCopy(const TAdmField& field);
    // The first field whose Name equals name, ASCII letter case ignored; nullptr when none.
    TAdmField* FindByName(const std::string& name) const;
};

// One column of an index.
class TAdmIndexField {
public:
    explicit TAdmIndexField(TAdmTable* table = nullptr) : Table(table) {}
    TAdmTable* Table = nullptr;  // not owned
    std::string KeyName;         // the index name
    std::string ColumnName;
    std::int32_t SeqInIndex = 0;
    std::string SubPart;  // prefix length; empty for the whole column
};

class TAdmIndexFields : public TAdmCollection<TAdmIndexField> {
public:
    TAdmIndexField* Add(TAdmTable* table);
};

class TAdmIndex {
public:
    explicit TAdmIndex(TAdmTable* table = nullptr) : Table(table) {}
    TAdmIndex(const TAdmIndex&) = delete;
    TAdmIndex& operator=(const TAdmIndex&) = delete;

    TAdmTable* Table = nullptr;  // not owned
    std::string Name;
    std::string OrigName;
    bool Unique = false;
    std::string Collation, Cardinality, Packed;  // the index list's columns
    TAdmIndexKind Kind = TAdmIndexKind::Index;

    TAdmIndexFields& Fields() { return fields_; }
    const TAdmIndexFields& Fields() const { return fields_; }
    // Appends a column; subPart empty for the whole column.
    TAdmIndexField* AddField(const std::string& columnName, const std::string& subPart = "");

private:
    TAdmIndexFields fields_;
};

class TAdmIndexes : public TAdmCollection<TAdmIndex> {
public:
    TAdmIndex* Add(TAdmTable* table);
    // The first index whose Name equals name, ASCII letter case ignored; nullptr when none.
    TAdmIndex* FindByName(const std::string& name) const;
};

class TAdmForeignKey {
public:
    TAdmForeignKey() = default;
    TAdmForeignKey(const TAdmForeignKey&) = delete;
    TAdmForeignKey& operator=(const TAdmForeignKey&) = delete;

    std::string Name;  // the constraint name; empty when the definition has none
    std::string TableName;
    TStringList& Columns() { return columns_; }
    const TStringList& Columns() const { return columns_; }
    std::string RefTable;
    TStringList& RefColumns() { return refColumns_; }
    const TStringList& RefColumns() const { return refColumns_; }
    TAdmForeignKeyAction OnDelete = TAdmForeignKeyAction::None;
    TAdmForeignKeyAction OnUpdate = TAdmForeignKeyAction::None;

private:
    TStringList columns_;
    TStringList refColumns_;
};

class TAdmForeignKeys : public TAdmCollection<TAdmForeignKey> {
public:
    // A new key whose TableName is the table's Name (empty without a table).
    TAdmForeignKey* Add(TAdmTable* table);
    TAdmForeignKey* FindByName(const std::string& name) const;
};

// --- Pieces of the loads that need no server.

// Fills the type of field from a column type as the server lists it ("int(10) unsigned",
// "decimal(10,2)", "enum('a','b')", "datetime(6)"): DataType/Category, Length, Decimals,
// Values, Unsigned, Zerofill, Binary.
void ParseColumnType(TAdmField& field, const std::string& typeText);

// Adds to keys the foreign keys of a CREATE TABLE text, in their order; table gives each
// key's TableName. Lines that do not parse into columns, a table and its columns are
// skipped.
void ParseForeignKeys(const std::string& createSql, TAdmTable* table, TAdmForeignKeys& keys);

// Whether a default is one of the server's current-time functions (current_timestamp,
// now(), localtime ..., with an optional precision), which the server accepts unquoted
// for date and time columns on every version.
bool IsCurrentTimeDefault(const std::string& value);
