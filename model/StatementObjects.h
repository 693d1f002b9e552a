#pragma once
// What a statement of a restore's script drops, makes, alters or writes, read one way for
// every reader: the rights check asks its privileges on these objects, and the re-make of
// a run that ended part way makes again what these statements dropped. Two readings of
// one text would differ somewhere; this is the only one.
#include <cstddef>
#include <string>
#include <vector>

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
    // A view's (CREATE, ALTER): the tables and views its query reads, and whether it reads
    // them beyond the columns its select list names as they stand (a condition, a join's
    // ON, an expression, a subquery, or a form this reading does not follow): the server
    // makes the view only with SELECT on such columns, and some right on those it selects.
    std::vector<TObjectName> reads;
    bool readsBeyondSelectList = false;
    // A table's (CREATE TABLE ... (...)): its columns' names; empty when not read.
    std::vector<std::string> columns;
};

// n: the statement's tokens up to its end (its ";" left out).
TStatementObjects ObjectsOf(const TStatement& s, std::size_t n);

}  // namespace restore
