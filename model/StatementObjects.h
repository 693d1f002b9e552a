#pragma once
// What a statement of a restore's script drops, makes, alters or writes, read one way for
// every reader: the rights check asks its privileges on these objects, and the re-make of
// a run that ended part way makes again what these statements dropped. Two readings of
// one text would differ somewhere; this is the only one.
#include <cstddef>
#include <string>
#include <vector>

#include "client/SessionReading.h"
#include "model/RestoreStatement.h"

namespace restore {

// A name where the statement's form puts one.
struct TObjectName {
    // False: something else stands where a name goes (a form this reading does not
    // follow); the statement's object is not known.
    bool read = false;
    std::string database;  // its qualifier as the server reads it; "" when it has none
    std::string name;
    bool operator==(const TObjectName&) const = default;
};

// A table or view a view's query reads, with what the server asks of the account that
// makes the view: some right (SELECT, INSERT, UPDATE or DELETE) on each column its select
// list names as it stands, SELECT on each column it reads anywhere else (a condition, a
// join's ON or USING, an expression, a subquery, a derived table, a common table
// expression); a grant on the column does as well as one on the table.
struct TViewRead {
    TObjectName table;  // not read: a form this reading does not follow stands there
    // Read in the FROM of the view's own query (of a part of its UNION too): some right on
    // the table, or on one of its columns.
    bool top = false;
    // Read in a subquery, a derived table or a common table expression: SELECT on the
    // table, or on one of its columns.
    bool inner = false;
    std::vector<std::string> selected;  // some right on each
    std::vector<std::string> used;      // SELECT on each
    // Every column named by a "*" of the select list: some right on the table itself.
    bool selectedAll = false;
    // Columns read that this reading cannot name: SELECT on the table itself.
    bool whole = false;
};

struct TStatementObjects {
    enum class TVerb { Other, Insert, Replace, Lock, Alter, Drop, Create };
    enum class TKind { None, Table, View, Sequence, Procedure, Function, Trigger, Database, Index, Event, Temporary };
    TVerb verb = TVerb::Other;
    TKind kind = TKind::None;  // INSERT, REPLACE and LOCK write tables
    bool orReplace = false;    // CREATE OR REPLACE
    bool temporary = false;    // DROP TEMPORARY: the session's own tables
    // What the statement drops, makes, alters or writes (the tables of a list; a
    // database's name or, where it names none, an unread one: the session's).
    std::vector<TObjectName> objects;
    // The table a trigger or an index stands on (ON ...).
    TObjectName on;
    // A view's (CREATE, ALTER): each table and view its query reads, once, with the
    // columns it reads of it; the names of its common table expressions are none. A query
    // this reading does not follow throughout reads every table it names whole.
    std::vector<TViewRead> reads;
    // A table's (CREATE TABLE ... (...)): its columns' names; empty when not read.
    std::vector<std::string> columns;
};

// n: the statement's tokens up to its end (its ";" left out).
TStatementObjects ObjectsOf(const TStatement& s, std::size_t n);

// The tables and views a view reads, from its CREATE text as the server shows it (SHOW
// CREATE VIEW) to a session that reads text as session says (its SQL mode, character set
// and server: ScriptSessionOf); empty when the text is no view's.
std::vector<TObjectName> ViewReadsOf(const std::string& createText, const TScriptSession& session);

}  // namespace restore
