#pragma once
// One table of a database (an item of TAdmDatabase::Tables) with the server's status
// texts for it. The table's structure (columns, indexes, foreign keys) and the table
// operations build on this unit.
#include <string>

#include <QString>

#include "model/AdmCollection.h"
#include "model/TableStructure.h"

class TAdmDatabase;

class TAdmTable {
public:
    explicit TAdmTable(TAdmDatabase* database = nullptr) : Database(database) {}
    virtual ~TAdmTable() = default;
    TAdmTable(const TAdmTable&) = delete;
    TAdmTable& operator=(const TAdmTable&) = delete;

    // The table name as the server spells it (8-bit, the connection's code page).
    std::string Name;
    TAdmDatabase* Database = nullptr;  // not owned

    // The columns of the same names of the server's table status, as text.
    std::string Type, Row_format, Rows, Avg_row_length, Data_length, Max_data_length,
        Index_length, Data_free, Auto_increment, Create_time, Update_time, Check_time,
        Create_options, Comment;
    // Create_options holds "checksum" / "delay_key_write" (set when the structure loads).
    bool Checksum = false;
    bool DelayKeyWrite = false;

    // False once a refresh no longer finds the table; Name is then empty.
    bool Valid = true;

    // Name as Unicode text, decoded with the code page of the database's connection.
    QString GetDisplayName() const;
    // Stores the Unicode name in the connection's code page.
    void SetDisplayName(const QString& name);

    // --- Structure, loaded on request and refilled completely by each load
    // (model/TableStructure.cpp). A failing statement raises to the caller.
    TAdmFields& Fields() { return fields_; }
    TAdmIndexes& Indexes() { return indexes_; }
    TAdmForeignKeys& ForeignKeys() { return foreignKeys_; }
    // Columns; with the server's table status texts and the two flags as well.
    bool LoadFields();
    bool LoadIndexes();
    // Parsed from the CREATE TABLE text (read here, or the one given, as GetCreateSQL gives it).
    bool LoadForeignKeys();
    bool LoadForeignKeys(const std::string& createSql);
    // The CREATE TABLE text of the table (empty when the server is not connected).
    std::string GetCreateSQL();

    // --- Operations on the server.
    // Renames the table (a taken name or a failure is shown); the display name afterwards.
    QString Rename(const QString& newName);
    // Deletes every row; a failure is shown and gives false.
    bool EmptyTable();
    // Copies the table into another database of the same connection: the structure under
    // the first free name of t, t_copy, t_copy1 ..., then the rows when copyData. The
    // definition goes in UTF-8 whatever the code page, so none of its characters is lost;
    // the sessions are left as they were. Failures raise to the caller.
    void CopyToDatabase(TAdmDatabase* target, bool copyStructure, bool copyData);

private:
    TAdmFields fields_;
    TAdmIndexes indexes_;
    TAdmForeignKeys foreignKeys_;
};

class TAdmTables : public TAdmCollection<TAdmTable> {
public:
    // Appends a new table with its Database set.
    TAdmTable* Add(TAdmDatabase* database);
};

// Unicode text of 8-bit server text in a code page (0: the program's own UTF-8);
// an unknown code page gives the text as UTF-8.
QString AdmDecodeName(const std::string& name, int codePage);
std::string AdmEncodeName(const QString& name, int codePage);
// Whether a code page holds every character of name, so that the name sent in it is the
// name (0 and 65001 hold all).
bool AdmNameFits(const QString& name, int codePage);
// The refusal of such a name: the server would look for another one, its "?" in place of
// each character the page lacks.
QString AdmNameOutsidePage(const QString& kind, const QString& name, int codePage, const QString& connection);
