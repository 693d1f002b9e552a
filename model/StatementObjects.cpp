#include "model/StatementObjects.h"

#include <initializer_list>
#include <string_view>

namespace restore {

namespace {

bool OneOf(const std::string& word, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (word == w) return true;
    return false;
}

}  // namespace

TStatementObjects ObjectsOf(const TStatement& s, std::size_t n) {
    using TVerb = TStatementObjects::TVerb;
    using TKind = TStatementObjects::TKind;
    TStatementObjects out;
    auto w = [&](std::size_t i) { return i < n ? s.Word(i) : std::string(); };
    // The name that begins at i; after: just behind it (n when none stands there).
    auto name = [&](std::size_t i, std::size_t* after = nullptr) {
        TObjectName object;
        if (after) *after = n;
        if (i >= n || !s.IsName(i)) return object;
        object.read = true;
        if (s.Qualifier(i)) {
            object.database = s.Name(i);
            object.name = s.Name(i + 2);
        } else {
            object.name = s.Name(i);
        }
        if (after) *after = s.After(i);
        return object;
    };
    // Names separated by commas, each with what follows it up to the comma ("a READ, b
    // AS x WRITE"); anything else where a name goes is one not read.
    auto list = [&](std::size_t i) {
        for (;;) {
            std::size_t after = n;
            out.objects.push_back(name(i, &after));
            if (!out.objects.back().read) return;
            for (i = after; i < n && !s.IsChar(i, ','); ++i) {
            }
            if (i >= n) return;
            ++i;
        }
    };
    auto kindOf = [](const std::string& word) {
        if (word == "TABLE" || word == "TABLES") return TKind::Table;
        if (word == "VIEW") return TKind::View;
        if (word == "SEQUENCE") return TKind::Sequence;
        if (word == "PROCEDURE") return TKind::Procedure;
        if (word == "FUNCTION") return TKind::Function;
        if (word == "TRIGGER") return TKind::Trigger;
        if (word == "DATABASE" || word == "SCHEMA") return TKind::Database;
        if (word == "INDEX") return TKind::Index;
        if (word == "EVENT") return TKind::Event;
        if (word == "TEMPORARY") return TKind::Temporary;
        return TKind::None;
    };
    const std::string first = w(0);
    if (first == "INSERT" || first == "REPLACE") {
        out.verb = first == "INSERT" ? TVerb::Insert : TVerb::Replace;
        out.kind = TKind::Table;
        out.objects.push_back(name(s.Skip(1, {"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE", "INTO"})));
    } else if (first == "LOCK") {
        out.verb = TVerb::Lock;
        out.kind = TKind::Table;
        list(s.Skip(1, {"TABLE", "TABLES"}));
    } else if (first == "ALTER") {
        out.verb = TVerb::Alter;
        std::size_t k = s.Skip(1, {"ONLINE", "IGNORE"});
        // A view's head: ALTER ALGORITHM=... DEFINER=... SQL SECURITY ... VIEW.
        if (OneOf(w(k), {"ALGORITHM", "DEFINER", "SQL"})) k = s.Find(k, {"VIEW"}, 16);
        out.kind = kindOf(w(k));
        if (out.kind == TKind::Table || out.kind == TKind::Sequence || out.kind == TKind::View) {
            out.objects.push_back(name(k + 1));
        } else if (out.kind == TKind::Database) {
            // Without a name ("ALTER DATABASE COLLATE x") the session's own.
            const bool unnamed =
                OneOf(w(k + 1), {"DEFAULT", "COLLATE", "CHARACTER", "CHARSET", "COMMENT", "READ", "UPGRADE"});
            out.objects.push_back(unnamed ? TObjectName{} : name(k + 1));
        } else {
            out.kind = TKind::None;
        }
    } else if (first == "DROP") {
        out.verb = TVerb::Drop;
        const std::size_t k = s.Skip(1, {"TEMPORARY"});
        out.temporary = k != 1;
        out.kind = kindOf(w(k));
        const std::size_t i = s.SkipIf(k + 1, true);
        switch (out.kind) {
            case TKind::Table: case TKind::View: case TKind::Sequence: list(i); break;
            case TKind::Database: case TKind::Procedure: case TKind::Function: case TKind::Trigger:
                out.objects.push_back(name(i));
                break;
            case TKind::Index: out.on = name(s.Find(i, {"ON"}, 8) + 1); break;
            case TKind::Event: break;
            default: out.kind = TKind::None; break;
        }
    } else if (first == "CREATE") {
        out.verb = TVerb::Create;
        out.orReplace = w(1) == "OR" && w(2) == "REPLACE";
        // Behind the definer, the algorithm, AGGREGATE and the like.
        const std::size_t k = s.Find(1, {"TABLE", "VIEW", "PROCEDURE", "FUNCTION", "TRIGGER", "DATABASE", "SCHEMA",
                                         "SEQUENCE", "INDEX", "EVENT", "TEMPORARY"}, 16);
        out.kind = kindOf(w(k));
        const std::size_t i = s.SkipIf(k + 1, false);
        switch (out.kind) {
            case TKind::Table: case TKind::View: case TKind::Sequence: case TKind::Database:
            case TKind::Procedure: case TKind::Function:
                out.objects.push_back(name(i));
                break;
            case TKind::Trigger: {
                std::size_t after = n;
                out.objects.push_back(name(i, &after));
                out.on = name(s.Find(after, {"ON"}, 8) + 1);
                break;
            }
            case TKind::Index: out.on = name(s.Find(i, {"ON"}, 8) + 1); break;
            default: break;
        }
    }
    return out;
}

}  // namespace restore
