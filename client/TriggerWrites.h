#pragma once
// Whether a table's triggers write only where a rollback reaches: into InnoDB tables, whose
// own triggers do the same. Then a statement of many rows that the server refuses, or a
// transaction taken back, leaves nothing the triggers wrote for its rows, and rows may go
// as such statements (or LOAD DATA) as into a table without triggers. Where they do not,
// the tables they write outside transactions are named, so that a run can say where the
// writes for rows it lost stay.
//
// It is proved from each trigger's statement as the server keeps it (SHOW CREATE TRIGGER:
// the text as written, its sql_mode and its character set), read by the program's own
// tokenizer under the reading those give (TSqlReading), and refused whenever it cannot
// be: a body that calls a routine (CALL, or a name followed by "(" that is no built-in
// function without side effects; a name after a "." is always a stored routine; a name,
// blank before "(" or not, of a stored function of the trigger's database, which the
// server is asked, whatever built-in or keyword it is named like; a word that begins with
// digits is a name where the server reads one, "1e(" a call), that holds a statement
// it does not read (anything but INSERT, REPLACE, UPDATE and DELETE of one named table,
// SET, SELECT ... INTO, DO, SIGNAL and the flow of BEGIN, IF, CASE and loops), an
// executable comment, a read from anything but a base table or a common table expression
// of the statement (through every form of join; FROM in the brackets of EXTRACT, TRIM and
// SUBSTRING is the function's), or a write into a table of another engine
// (MyISAM, a view), or a table whose triggers, or a database whose stored functions, the
// account cannot see, or a name the session's own temporary table takes (the catalog
// lists none: each table followed is asked of the session by SHOW CREATE TABLE).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <mariadb/mysql.h>

#include "client/SessionReading.h"

struct TTriggerTableName {
    std::string schema;  // empty: the trigger's own database
    std::string name;
};

// The tables one body writes (writes) and reads (reads), as the body's bytes name them
// (unquoted), and the words it calls as built-ins that a stored function of the trigger's
// database would take instead (calls: upper case, each once); false when the body cannot
// be read so. reading: how the server read it.
bool TriggerBodyTables(std::string_view body, const TSqlReading& reading, std::vector<TTriggerTableName>& writes,
                       std::vector<TTriggerTableName>& reads, std::vector<std::string>& calls);
inline bool TriggerBodyTables(std::string_view body, std::vector<TTriggerTableName>& writes,
                              std::vector<TTriggerTableName>& reads, std::vector<std::string>& calls) {
    return TriggerBodyTables(body, TSqlReading(), writes, reads, calls);
}
// The same for a whole CREATE TRIGGER statement: its body is what follows FOR EACH ROW
// (and FOLLOWS or PRECEDES a trigger). False also when there is no such body.
bool TriggerStatementTables(std::string_view statement, const TSqlReading& reading,
                            std::vector<TTriggerTableName>& writes, std::vector<TTriggerTableName>& reads,
                            std::vector<std::string>& calls);

// The columns of the row a trigger fires for that its statement may set (SET NEW.c, and,
// to be safe, NEW.c after INTO), as the body names them (unquoted); false when the body
// cannot be read so, or calls a routine (CALL, which may take NEW.c as an OUT parameter):
// then any column may be set.
bool TriggerStatementSets(std::string_view statement, const TSqlReading& reading, std::vector<std::string>& columns);

// An SQL expression counting the account's grants of one of privileges (quoted and joined
// by ",": "'TRIGGER'"), global, of the database (a pattern its name matches) and, where
// table is not empty, of the table; schema and table are SQL expressions of their names
// (database(), a literal). The server lists a table's triggers only to an account with
// TRIGGER, and a database's stored functions only to one with EXECUTE, ALTER ROUTINE or
// CREATE ROUTINE there (or their definer): none listed proves none only above 0.
std::string AccountGrantsSql(const std::string& privileges, const std::string& schema, const std::string& table);
// Above 0: the account sees every trigger of the table.
inline std::string TriggersSeenSql(const std::string& schema, const std::string& table) {
    return AccountGrantsSql("'TRIGGER'", schema, table);
}

// What the triggers of a table write.
struct TTriggerWrites {
    // The table and everything its triggers write (and theirs) take part in transactions.
    bool transactional = false;
    // The tables they write outside transactions, "database.table" in UTF-8; with
    // complete, every one of them (every body was read).
    std::vector<std::string> outside;
    bool complete = false;
    // The columns the table's BEFORE INSERT and BEFORE UPDATE triggers may set in the row
    // they fire for, as the bodies name them; with ...Any, any column (a body not read, or
    // nothing proved).
    std::vector<std::string> setOnInsert, setOnUpdate;
    bool setAnyOnInsert = true, setAnyOnUpdate = true;
    // Whether those triggers (onUpdate: the BEFORE UPDATE ones) may set column, a name as
    // the server gives it; names compared without ASCII case, and any name beyond ASCII
    // taken as possibly the same (the server compares names by a collation).
    bool MaySet(const std::string& column, bool onUpdate) const;
};

// Over handle (the caller holds it; its database is the table's, table named in its
// character set): what the triggers of table write. Nothing proved when a statement of the
// proof fails. The session's character sets are set back as they were.
TTriggerWrites TriggerWritesOf(MYSQL* handle, const std::string& table);
inline bool TriggersWriteOnlyTransactional(MYSQL* handle, const std::string& table) {
    return TriggerWritesOf(handle, table).transactional;
}
