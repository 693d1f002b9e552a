#pragma once
// How the server reads each qualified name of a statement ("x.y", "x.y.z", "x.*"): the
// first part names a database, or a table (or an alias) the statement itself makes.
// Known by the name's form: "x.y.z", "x.y(" and any name where no expression stands (a
// table, a routine or a sequence goes there) can name nothing but a database; "x.y" is a
// table's column only where an expression stands and x is a table name or an alias of
// the statement. "t.*", "TYPE OF t.c", "t.c%TYPE" and an assigned "r.f :=" are a table's
// or a variable's. Every other qualifier is taken for a database, so that a form this
// reading does not know is never left pointing at one.
#include <cstddef>
#include <vector>

namespace restore {

class TStatement;

struct TQualifiedName {
    std::size_t at = 0;     // the first part
    bool database = true;   // the first part names a database
    bool definite = false;  // it can name nothing but a database, listed by the server or not
};

// trigger: the statement makes a trigger, whose body reads NEW and OLD.
std::vector<TQualifiedName> QualifiedNames(const TStatement& s, bool trigger);

}  // namespace restore
