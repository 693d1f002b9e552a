#pragma once
// One table of a database (an item of TAdmDatabase::Tables) with the server's status
// texts for it. The table's structure (columns, indexes, foreign keys) and the table
// operations build on this unit.
#include <string>

#include <QString>

#include "model/AdmCollection.h"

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
