#pragma once
// TAdmAlterTable: an edit set for one table (columns, indexes and foreign keys to add,
// change and drop, and table options) turned into one ALTER TABLE or CREATE TABLE
// statement and run on the table's database server.
//
// One object serves one save: create it with the table, fill it, call AlterTable or
// CreateTable once, free it. SQL keeps the last statement built, one clause a line.
#include <cstdint>
#include <functional>
#include <string>

#include "model/TableStructure.h"
#include "platform/StringList.h"

class TAdmTable;
class TMySQLServer;

class TAdmAlterTable {
public:
    // Called before the statement runs with its lines and a flag that starts false; the
    // statement runs only when the handler sets it true. The handler may change the lines.
    using TBeforeExecuteEvent = std::function<void(TStringList& sql, bool& execute)>;

    explicit TAdmAlterTable(TAdmTable* table);
    TAdmAlterTable(const TAdmAlterTable&) = delete;
    TAdmAlterTable& operator=(const TAdmAlterTable&) = delete;

    TStringList& SQL() { return sql_; }
    // Columns to add (ALTER) or the columns of the new table (CREATE), in order.
    TAdmFields& AddedFields() { return addedFields_; }
    // Columns to change: OrigName is the current name, Name the new one.
    TAdmFields& ChangedFields() { return changedFields_; }
    // Columns to drop, by OrigName.
    TAdmFields& DroppedFields() { return droppedFields_; }
    // Indexes to add, each with Kind, Name and its Fields (ColumnName, SubPart).
    TAdmIndexes& AddedIndexes() { return addedIndexes_; }
    // Names of indexes to drop; "PRIMARY" in any letter case is the primary key.
    TStringList& DroppedIndexes() { return droppedIndexes_; }
    TAdmForeignKeys& AddedForeignKeys() { return addedForeignKeys_; }
    // Constraint names of foreign keys to drop.
    TStringList& DroppedForeignKeys() { return droppedForeignKeys_; }

    TAdmTable* Table() const { return table_; }
    TBeforeExecuteEvent OnBeforeExecute;

    std::string Comment;        // wanted table comment (unescaped)
    std::string TableType;      // wanted storage engine ("MyISAM", "InnoDB" ...), empty for none
    std::string AutoIncrement;  // wanted next auto_increment value
    std::string Checksum;       // "1", "0" or empty for no change
    std::string DelayKeyWrite;  // "1", "0" or empty for no change
    // Build as for a server of this version number (Major*10000+Minor*100+Build);
    // 0: the version of the table's connected server.
    std::uint32_t VersionOverride = 0;

    // Builds ALTER TABLE from the whole edit set into SQL and runs it. True when there
    // was nothing to do or the statement ran; a failure is shown and gives false. On the
    // window's thread the statement waits behind the wait box (TWaitInBox).
    bool AlterTable();
    // Builds CREATE TABLE from AddedFields, AddedIndexes, AddedForeignKeys and the
    // options, and runs it.
    bool CreateTable();

    // Only build the statement into SQL (no server round trip except escaping); false
    // when there is nothing to run. The two operations above call these.
    bool BuildAlterTable();
    bool BuildCreateTable();

    // After a failed AlterTable or CreateTable: its statement was cut or lost while it
    // waited, so the server may have carried it out (EOutcomeUnknown).
    bool OutcomeUnknown() const { return outcomeUnknown_; }

private:
    TMySQLServer* Server() const;
    std::uint32_t Version() const;
    std::string Q(const std::string& name) const;
    std::string Escape(const std::string& text) const;
    std::string ColumnDefinition(TAdmField& field, bool changeForm, const std::string& d);
    std::string IndexClause(TAdmIndex& index, bool alter) const;
    std::string ForeignKeyClause(const TAdmForeignKey& key) const;
    void AddOptions(const std::string& prefix, bool alter);
    // A build error is shown and gives false; nothing to run gives true.
    bool BuildAndRun(bool (TAdmAlterTable::*build)());
    bool Run();

    TAdmTable* table_;
    TStringList sql_;
    TAdmFields addedFields_, changedFields_, droppedFields_;
    TAdmIndexes addedIndexes_;
    TStringList droppedIndexes_;
    TAdmForeignKeys addedForeignKeys_;
    TStringList droppedForeignKeys_;
    bool outcomeUnknown_ = false;
};
