#pragma once
// Whether a table's triggers write only where a rollback reaches: into InnoDB tables, whose
// own triggers do the same. Then a statement of many rows that the server refuses, or a
// transaction taken back, leaves nothing the triggers wrote for its rows, and rows may go
// as such statements (or LOAD DATA) as into a table without triggers.
//
// It is proved from the triggers' bodies as the server lists them, and refused whenever it
// cannot be: a body that calls a routine or a function outside a list of built-in ones
// without side effects, that holds a statement it does not read (anything but INSERT,
// REPLACE, UPDATE and DELETE of one named table, SET, SELECT ... INTO, DO, SIGNAL and
// the flow of BEGIN, IF, CASE and loops), an executable comment, a read from anything but
// a base table, or a write into a table of another engine (MyISAM, a view), or a table
// whose triggers the account cannot see.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <mariadb/mysql.h>

struct TTriggerTableName {
    std::string schema;  // empty: the trigger's own database
    std::string name;
};

// The tables one body writes (writes) and reads (reads); false when the body cannot be
// read so.
bool TriggerBodyTables(std::string_view body, std::vector<TTriggerTableName>& writes,
                       std::vector<TTriggerTableName>& reads);

// Over handle (the caller holds it; its database is the table's): whether everything the
// triggers of table write goes where a rollback reaches. False when it cannot be proved,
// also when a statement of the proof fails.
bool TriggersWriteOnlyTransactional(MYSQL* handle, const std::string& table);
