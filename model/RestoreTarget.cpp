#include "model/RestoreTarget.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "client/MySQLServer.h"
#include "client/SQLScriptReader.h"
#include "model/BackupScript.h"
#include "model/RestoreNames.h"
#include "model/StatementObjects.h"
#include "platform/SqlWords.h"

using restore::NameOf;
using restore::TStatement;
using restore::Upper;

namespace {

bool InList(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Words that would let a view's, trigger's or routine's body reach past the tables of its
// own database wherever they stand: accounts, server state, replication, files, other
// sessions' prepared transactions. Words that are also
// functions or usual column names (USER, PASSWORD, DATABASE, EVENT, ROLE, SERVER,
// STATEMENT, PREPARE, EXECUTE) are refused only where they make such a statement (see
// the body check).
bool BodyWordRefused(const std::string& word) {
    return InList(word, {"GRANT", "REVOKE", "GLOBAL", "OUTFILE", "DUMPFILE", "INFILE", "LOAD", "LOAD_FILE",
                         "SHUTDOWN", "KILL", "FLUSH", "INSTALL", "UNINSTALL", "PLUGIN", "BINLOG", "PURGE", "RESET",
                         "MASTER", "SLAVE", "SLAVES", "REPLICA", "REPLICAS", "IDENTIFIED", "XA"});
}

// Words refused wherever they stand, in any statement: a library loaded into the server,
// table files in a folder of the caller's choice.
bool WordRefusedAnywhere(const std::string& word, const std::string& before) {
    return word == "SONAME" || (word == "DIRECTORY" && (before == "DATA" || before == "INDEX"));
}

// Storage engines whose tables live in their own database, written nowhere else.
bool LocalEngine(const std::string& engine) {
    return InList(engine, {"INNODB", "MYISAM", "ARIA", "MEMORY", "HEAP", "CSV", "ARCHIVE", "BLACKHOLE", "ROCKSDB"});
}

// Words that follow a column named "engine" rather than an engine's name.
bool AfterColumn(const std::string& word) {
    return InList(word, {"FROM", "AS", "AND", "OR", "XOR", "IS", "IN", "NOT", "LIKE", "ASC", "DESC", "WHERE", "THEN",
                         "ELSE", "END", "WHEN", "INTO", "FOR", "ON", "USING", "JOIN", "LEFT", "RIGHT", "INNER",
                         "CROSS", "NATURAL", "ORDER", "GROUP", "LIMIT", "UNION", "HAVING", "COLLATE", "BETWEEN",
                         "REGEXP", "RLIKE", "DIV", "MOD", "SEPARATOR"});
}

bool Ascii(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A character set's name or a quoted one as the text.
std::string CharsetName(std::string_view token) {
    if (token.size() >= 2 && (token.front() == '\'' || token.front() == '"')) token = token.substr(1, token.size() - 2);
    return Upper(NameOf(token));
}

using backupscript::Literal;

// "ALTER DATABASE [name] [DEFAULT] COLLATE [=] x", a backup's change of its database's
// default around a stored object: the collation, and the name when one is given.
std::optional<std::string> DefaultCollation(const TStatement& s, std::size_t n, std::string& name) {
    auto w = [&](std::size_t i) { return i < n ? s.Word(i) : std::string(); };
    if (w(0) != "ALTER" || (w(1) != "DATABASE" && w(1) != "SCHEMA")) return std::nullopt;
    std::size_t i = 2;
    if (s.IsName(i) && w(i) != "DEFAULT" && w(i) != "COLLATE") name = s.Name(i++);
    if (w(i) == "DEFAULT") ++i;
    if (w(i) != "COLLATE") return std::nullopt;
    if (s.At(++i) == "=") ++i;
    if (i + 1 != n || (!s.IsName(i) && !s.IsString(i))) return std::nullopt;
    return Upper(s.IsString(i) ? s.Value(i) : s.Name(i));
}

}  // namespace

// The check of one statement: each kind a backup holds has its function here; the names
// are mapped in one place (MapNames) for every kind.
class TRestoreTarget::TCheck {
public:
    TCheck(const TRestoreTarget& target, std::string& text, const std::vector<TStatementToken>& tokens,
           const TSqlReading& reading, bool inner = false)
        : t_(target), text_(text), s_(text, tokens, target.server_, reading), inner_(inner) {
        // The statement's own tokens end before its ";".
        n_ = s_.Count() > 0 && s_.IsEnd(s_.Count() - 1) ? s_.Count() - 1 : s_.Count();
    }

    TAction Run(bool rebuild) {
        // In a set whose characters may hold a quote or a backslash byte (the connection's
        // cp932 or gbk before a backup's SET NAMES) the tokens read alike only in ASCII.
        if (!t_.SessionNames().plain && !Ascii(text_))
            throw ERestoreRefused("The statement is read in the character set " + t_.SessionCharset() +
                                  ", whose characters may hold a quote or a backslash byte; a restore into \"" +
                                  t_.target_ + "\" runs in it only statements of ASCII characters.");
        // The server runs the statement as it is written back from these tokens, so it
        // reads what the check read: the tokens must be ones it reads alike.
        if (!s_.Unreadable().empty()) RefusedAt(s_.Unreadable());
        if (s_.StrayCommentEnd()) RefusedAt("\"*/\" outside a comment");
        // Only comments (or executable ones the server skips): nothing runs.
        if (n_ == 0) return TAction::Skip;
        Readable();
        const std::string first = W(0);
        TAction action = TAction::Run;
        bool trigger = false;
        if (first == "USE") Use();
        else if (first == "SET") action = Set();
        else if (first == "DROP") Drop();
        else if (first == "CREATE") action = Create(trigger);
        else if (first == "INSERT") Insert();
        else if (first == "LOCK") Lock();
        else if (first == "UNLOCK") Unlock();
        else if (first == "ALTER") action = Alter();
        else NotBackup(0);  // GRANT and REVOKE among them: a restore gives no account anything
        if (action == TAction::Skip) return action;
        t_.NeedsOf(s_, n_, [this](const std::string& db) { return Own(db); });
        MapNames(trigger);
        // What runs is the statement as the check read it, written back from its tokens.
        if (!rebuild) return TAction::Run;
        if (rebuilt_.empty()) s_.Apply();
        else text_ = rebuilt_ + " ;";
        return TAction::Run;
    }

    // A statement text of a body's PREPARE or EXECUTE IMMEDIATE: checked as a statement
    // of the body and written back as it was read.
    void RunInner() {
        if (!s_.Unreadable().empty()) RefusedAt(s_.Unreadable());
        if (s_.StrayCommentEnd()) RefusedAt("\"*/\" outside a comment");
        if (n_ == 0) RefusedAt("an empty statement");
        Readable();
        Body(0);
        MapNames(false);
        text_ = s_.Rebuilt(0, n_);
    }

private:
    // --- Refusals: each names the word it stopped at.
    [[noreturn]] void RefusedAt(const std::string& what) const {
        const std::string made = t_.archive_.empty() ? std::string() : " of a backup of \"" + t_.archive_ + "\"";
        throw ERestoreRefused("The statement is not one that a backup holds (refused at " + what +
                              "); a restore into \"" + t_.target_ + "\"" + made + " runs only those.");
    }
    [[noreturn]] void NotBackup(std::size_t i) const {
        if (i >= n_) RefusedAt("its end");
        std::string word(s_.Text(i).substr(0, 64));
        std::size_t cut = word.size();
        while (cut > 0 && cut < s_.Text(i).size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
        word.resize(cut);
        RefusedAt("\"" + word + (cut < s_.Text(i).size() ? "...\"" : "\""));
    }
    [[noreturn]] void Refuse(const std::string& what, const std::string& db) const {
        throw ERestoreRefused("The statement would " + what + " the database \"" + t_.GivenName(db) +
                              "\"; a restore into \"" + t_.target_ + "\" writes no other database.");
    }
    // The target as the statement names it, in the set the session reads it in (in a set
    // that is not plain, only a name of ASCII reads as written).
    std::string Target() const {
        const TNames& names = t_.SessionNames();
        const std::optional<std::string>& target = names.target;
        if (!target || (!names.plain && !Ascii(*target)))
            throw ERestoreRefused("The statement is read in the character set " + t_.SessionCharset() +
                                  ", which cannot name the database \"" + t_.target_ + "\"; a restore into it runs "
                                  "only statements that name it.");
        return BackQuoted(*target);
    }

    std::string W(std::size_t i) const { return i < n_ ? s_.Word(i) : std::string(); }
    bool Own(const std::string& db) const {
        const TNames& names = t_.SessionNames();
        return (names.target && SameName(db, *names.target, t_.caseSensitive_)) ||
               (names.archive && !names.archive->empty() && SameName(db, *names.archive, t_.caseSensitive_));
    }
    // A name of a database on the server, other than the target and the archive's.
    bool OtherDatabase(const std::string& name) const {
        if (Own(name)) return false;
        const std::vector<std::string>& databases = t_.SessionNames().databases;
        return std::any_of(databases.begin(), databases.end(),
                           [&](const std::string& db) { return SameName(db, name, t_.caseSensitive_); });
    }
    // The object a statement writes, qualified or not: just behind it.
    std::size_t Ref(std::size_t i) {
        if (!s_.IsName(i) || i >= n_) NotBackup(i);
        if (s_.Qualifier(i)) {
            if (s_.IsStar(i + 2)) NotBackup(i + 2);
            const std::string db = s_.Name(i);
            if (!Own(db)) Refuse("write", db);
            written_.push_back(i);
        }
        return s_.After(i);
    }
    void ExpectEnd(std::size_t i) const {
        if (i != n_) NotBackup(i);
    }

    // A quoted string or name ends with its own quote; no byte stands by itself that the
    // server reads otherwise (DEL, bytes above 127, bracketed text); a name does not
    // begin with digits ("1e.t", "0x1g", "a.1b") nor, unquoted, holds "&" or "|" (which
    // the tokenizer takes into words); a backup quotes every name. SONAME, DIRECTORY,
    // UNION=, an engine that keeps its rows elsewhere and a CONNECTION to another server
    // are refused wherever they stand.
    void Readable() const {
        for (std::size_t i = 0; i < s_.Count(); ++i) {
            const std::uint8_t kind = s_.Kind(i);
            const std::string_view t = s_.Text(i);
            if (kind >= 127 || kind == TokenKind::Macro) NotBackup(i);
            if ((kind == TokenKind::String || (kind == TokenKind::Word && t.starts_with('`'))) &&
                !restore::Closed(t, s_.Reading()))
                NotBackup(i);
            if (kind == TokenKind::Word && !t.starts_with('`') && (t.find_first_of("&|") != std::string_view::npos ||
                                                                   t.starts_with('[')))
                NotBackup(i);
            // A FOR loop's range "1..n": the number, then the two dots.
            if (kind == TokenKind::Float && t.size() >= 3 && t.ends_with("..") &&
                t.find_first_not_of("0123456789") == t.size() - 2)
                continue;
            if (kind == TokenKind::Integer || kind == TokenKind::Float || kind == TokenKind::Hex) {
                const char last = t.back();
                if ((s_.Glued(i) && (s_.Kind(i + 1) == TokenKind::Word || s_.Kind(i + 1) == '.' || s_.Kind(i + 1) >= 128)) ||
                    (kind == TokenKind::Hex && t.size() <= 2) || (kind == TokenKind::Float && !(last >= '0' && last <= '9')) ||
                    (i >= 2 && s_.IsChar(i - 1, '.') && s_.Glued(i - 1) && s_.IsName(i - 2) && s_.Glued(i - 2)))
                    NotBackup(i);
            }
            if (kind != TokenKind::Word) continue;  // rows are mostly literals: no word to make
            const std::string w = s_.Word(i);
            if (w.empty()) continue;
            if (WordRefusedAnywhere(w, i > 0 ? s_.Word(i - 1) : std::string()) || (w == "UNION" && s_.At(i + 1) == "="))
                NotBackup(i);
            if (w == "ENGINE") {
                const bool equals = s_.At(i + 1) == "=";
                const std::size_t e = equals ? i + 2 : i + 1;
                if ((s_.IsName(e) || s_.IsString(e)) && (equals || !AfterColumn(s_.Word(e))) &&
                    !LocalEngine(Upper(s_.IsString(e) ? s_.Value(e) : s_.Name(e))))
                    NotBackup(e);
            }
            if (w == "CONNECTION" && s_.IsString(s_.At(i + 1) == "=" ? i + 2 : i + 1)) NotBackup(i);
        }
    }

    // --- The statement kinds a backup holds.

    void Use() {
        if (!s_.IsName(1)) NotBackup(1);
        ExpectEnd(2);
        const std::string db = s_.Name(1);
        if (!Own(db)) Refuse("switch to", db);
        s_.Replace(1, Target());
    }

    // The session settings a backup writes: "@OLD_X=@@X", "X=<literal or @OLD_X>",
    // "NAMES x". A setting put back from a copy is set to the value the copy holds as the
    // check follows the session (from the values the program read at the start): the
    // script's variables, which a trigger may have changed, are not read. A setting whose
    // value the check does not know and that changes the reading is left out (the session
    // keeps the one the check reads with).
    TAction Set() {
        struct Item {
            std::size_t from, to;
            bool keep;
        };
        std::vector<Item> items;
        std::size_t i = 1;
        for (;;) {
            Item item{i, i, true};
            if (W(i) == "NAMES" || (W(i) == "CHARACTER" && W(i + 1) == "SET") || W(i) == "CHARSET")
                i = SetNames(i);
            else if (s_.IsChar(i, '@') && !s_.IsChar(i + 1, '@'))
                i = SetCopy(i);
            else
                i = SetValue(i, item.keep);
            item.to = i;
            items.push_back(item);
            if (!s_.IsChar(i, ',')) break;
            ++i;
        }
        ExpectEnd(i);
        if (std::none_of(items.begin(), items.end(), [](const Item& it) { return it.keep; })) return TAction::Skip;
        if (std::any_of(items.begin(), items.end(), [](const Item& it) { return !it.keep; })) {
            rebuilt_ = "SET";
            for (const Item& it : items)
                if (it.keep) rebuilt_ += (rebuilt_.size() > 3 ? ", " : " ") + s_.Rebuilt(it.from, it.to);
        }
        return TAction::Run;
    }

    // "NAMES x [COLLATE y]", "CHARACTER SET x": a set without quote or backslash bytes
    // inside its characters. Just behind it.
    std::size_t SetNames(std::size_t i) {
        auto& session = t_.session_;
        const bool names = W(i) == "NAMES";
        i += W(i) == "CHARACTER" ? 2 : 1;
        if ((!s_.IsName(i) && !s_.IsString(i)) || !PlainCharset(CharsetName(s_.At(i)))) NotBackup(i);
        const std::string set = Literal(CharsetName(s_.At(i)));
        session["CHARACTER_SET_CLIENT"] = session["CHARACTER_SET_RESULTS"] = set;
        session["CHARACTER_SET_CONNECTION"] = names ? set : std::string();
        session["COLLATION_CONNECTION"].clear();
        ++i;
        if (names && W(i) == "COLLATE") {
            if (!s_.IsName(i + 1) && !s_.IsString(i + 1)) NotBackup(i + 1);
            session["COLLATION_CONNECTION"] = Literal(CharsetName(s_.At(i + 1)));
            i += 2;
        }
        return i;
    }

    // "@OLD_X=@@X": the copy holds the value the check follows for X.
    std::size_t SetCopy(std::size_t i) {
        if (W(i + 1).empty() || s_.At(i + 2) != "=" || !s_.IsChar(i + 3, '@') || !s_.IsChar(i + 4, '@') ||
            !backupscript::SessionVariable(W(i + 5)))
            NotBackup(i);
        t_.copies_[W(i + 1)] = {W(i + 5), t_.session_[W(i + 5)]};
        return i + 6;
    }

    // "X=<literal>" or "X=@OLD_X" of a variable a backup sets; keep false when it is left out.
    std::size_t SetValue(std::size_t i, bool& keep) {
        auto& session = t_.session_;
        const std::string name = W(i);
        if (!backupscript::SessionVariable(name)) NotBackup(i);
        if (i + 2 >= n_ || s_.At(i + 1) != "=") NotBackup(i + 1);
        i += 2;
        std::string value;
        if (s_.IsChar(i, '@') && !W(i + 1).empty()) {
            // Only a copy of the same setting that the script took before: a value the
            // session held already could be anything.
            const auto copy = t_.copies_.find(W(i + 1));
            if (copy == t_.copies_.end() || copy->second.first != name) NotBackup(i + 1);
            value = copy->second.second;
            if (!value.empty()) {
                s_.Replace(i, value);
                s_.Replace(i + 1, std::string());
            } else if (backupscript::ReadingVariable(name)) {
                keep = false;
            }
            i += 2;
        } else if (name == "SQL_MODE") {
            std::string mode;
            if (!s_.IsString(i) || !AdmittedModes(s_.Value(i), &mode))
                RefusedAt("\"" + (mode.empty() ? std::string(s_.At(i)) : mode) + "\"");
            value = Literal(s_.Value(i));
            ++i;
        } else if (s_.IsString(i) || s_.IsChar(i, TokenKind::Integer) || !W(i).empty()) {
            // The set the server reads the next statements in.
            if (name == "CHARACTER_SET_CLIENT" && !PlainCharset(CharsetName(s_.At(i)))) NotBackup(i);
            value = s_.IsString(i) ? Literal(s_.Value(i)) : std::string(s_.At(i));
            ++i;
        } else {
            NotBackup(i);
        }
        if (keep) {
            session[name] = value;
            if (name == "CHARACTER_SET_CONNECTION") session["COLLATION_CONNECTION"].clear();
            if (name == "COLLATION_CONNECTION") session["CHARACTER_SET_CONNECTION"].clear();
        }
        return i;
    }

    // The modes a stored object of a backup may be read in: every mode the servers know,
    // the statements after it read as the check follows it.
    static bool AdmittedModes(const std::string& modes, std::string* refused) {
        return backupscript::KnownSqlModes(modes, refused);
    }

    void Drop() {
        const std::size_t k = s_.Skip(1, {"TEMPORARY"});
        std::size_t i = s_.SkipIf(k + 1, true);
        const std::string kind = W(k);
        if (kind == "DATABASE" || kind == "SCHEMA") {
            const std::string db = s_.IsName(i) ? s_.Name(i) : std::string();
            throw ERestoreRefused("The statement would drop the database \"" + t_.GivenName(db) +
                                  "\"; a restore replaces the tables of \"" + t_.target_ + "\" and drops no database.");
        }
        if (kind == "TABLE" || kind == "TABLES" || kind == "VIEW") {
            for (i = Ref(i); s_.IsChar(i, ','); i = Ref(i + 1)) {}
            if (W(i) == "RESTRICT" || W(i) == "CASCADE") ++i;
            ExpectEnd(i);
        } else if (kind == "TRIGGER" || kind == "PROCEDURE" || kind == "FUNCTION") {
            // A function named without its database is the server's loadable function of
            // that name when there is one: the target's own is meant.
            if (kind == "FUNCTION" && s_.IsName(i) && !s_.Qualifier(i))
                s_.Replace(i, Target() + "." + std::string(s_.Text(i)));
            ExpectEnd(Ref(i));
        } else {
            NotBackup(k);
        }
    }

    TAction Create(bool& trigger) {
        std::size_t i = 1;
        if (W(i) == "OR" && W(i + 1) == "REPLACE") i += 2;
        if (W(i) == "DATABASE" || W(i) == "SCHEMA") {
            const std::size_t name = s_.SkipIf(i + 1, false);
            if (!s_.IsName(name)) NotBackup(name);
            const std::string db = s_.Name(name);
            if (!Own(db)) Refuse("create", db);
            return TAction::Skip;  // the target exists: the restore runs in it
        }
        i = ObjectOptions(i);
        const std::string kind = W(i);
        const std::size_t name = s_.SkipIf(i + 1, false);
        if (kind == "TABLE") {
            CreateTable(Ref(name));
        } else if (kind == "VIEW" || kind == "PROCEDURE" || kind == "FUNCTION") {
            // The server keeps a routine's text as written, a view's as it reads it.
            if (kind != "VIEW") s_.KeepStringQuotes();
            Body(Ref(name), kind != "VIEW");
        } else if (kind == "TRIGGER") {
            s_.KeepStringQuotes();
            trigger = trigger_ = true;
            const std::size_t from = Ref(name);
            const std::size_t on = s_.Find(from, {"ON"}, 4);
            if (on >= n_) NotBackup(from);
            Ref(on + 1);
            Body(from);
        } else {
            NotBackup(i);
        }
        return TAction::Run;
    }

    // A view's, trigger's or routine's options before its kind; just behind them. Its
    // definer is left out, as a backup writes it: the restoring account owns what it
    // makes, and no view or routine of the copy runs with another account's rights.
    std::size_t ObjectOptions(std::size_t i) {
        for (;;) {
            if (W(i) == "ALGORITHM" && s_.At(i + 1) == "=" && !W(i + 2).empty()) {
                i += 3;
            } else if (W(i) == "DEFINER" && s_.At(i + 1) == "=") {
                const std::size_t clause = i;
                i += 2;
                if (W(i) == "CURRENT_USER") {
                    i += s_.IsChar(i + 1, '(') && s_.IsChar(i + 2, ')') ? 3 : 1;
                } else {
                    if (!s_.IsName(i) && !s_.IsString(i)) NotBackup(i);
                    ++i;
                    if (s_.IsChar(i, '@')) {
                        if (!s_.IsName(i + 1) && !s_.IsString(i + 1)) NotBackup(i + 1);
                        i += 2;
                    }
                }
                for (std::size_t j = clause; j < i; ++j) s_.Replace(j, std::string());
            } else if (W(i) == "SQL" && W(i + 1) == "SECURITY" && !W(i + 2).empty()) {
                i += 3;
            } else if (W(i) == "AGGREGATE") {
                ++i;
            } else {
                return i;
            }
        }
    }

    // A table's definition reads no rows and takes no engine that writes elsewhere; a
    // foreign key's parent may stand in another database, which it only reads.
    void CreateTable(std::size_t from) {
        for (std::size_t j = from; j < n_; ++j) {
            const std::string w = W(j);
            if (InList(w, {"SELECT", "LIKE", "UNION", "CONNECTION", "DIRECTORY"})) NotBackup(j);
            if (w == "ENGINE" || w == "TYPE") {
                const std::size_t e = s_.At(j + 1) == "=" ? j + 2 : j + 1;
                if (!LocalEngine(Upper(NameOf(s_.At(e))))) NotBackup(e);
            }
            if (w == "REFERENCES" && s_.Qualifier(j + 1)) exempt_.push_back(j + 1);
        }
        Body(from);
    }

    // Rows of literals, as a backup writes them.
    void Insert() {
        std::size_t i = s_.Skip(1, {"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE"});
        if (W(i) == "INTO") ++i;
        i = Ref(i);
        if (s_.IsChar(i, '(')) {
            for (++i; s_.IsName(i) && s_.IsChar(i + 1, ','); i += 2) {}
            if (!s_.IsName(i)) NotBackup(i);
            if (!s_.IsChar(i + 1, ')')) NotBackup(i + 1);
            i += 2;
        }
        if (W(i) != "VALUES" && W(i) != "VALUE") NotBackup(i);
        for (++i;; ++i) {
            if (!s_.IsChar(i, '(')) NotBackup(i);
            for (++i;; ++i) {
                // A text written as hexadecimal digits names its character set.
                if (backupscript::IsHexIntroducer(W(i)) && s_.IsChar(i + 1, TokenKind::Hex)) ++i;
                else if (s_.IsChar(i, TokenKind::Operator) && (s_.At(i) == "-" || s_.At(i) == "+")) ++i;
                if (!s_.IsString(i) && !s_.IsChar(i, TokenKind::Integer) && !s_.IsChar(i, TokenKind::Float) &&
                    !s_.IsChar(i, TokenKind::Hex) && !InList(W(i), {"NULL", "TRUE", "FALSE", "DEFAULT"}))
                    NotBackup(i);
                if (s_.IsChar(i + 1, ')')) break;
                if (!s_.IsChar(i + 1, ',')) NotBackup(i + 1);
                ++i;
            }
            i += 2;
            if (!s_.IsChar(i, ',')) break;
        }
        ExpectEnd(i);
    }

    void Lock() {
        std::size_t i = s_.Skip(1, {"TABLES", "TABLE"});
        for (;;) {
            i = Ref(i);
            if (W(i) == "AS") ++i;
            if (s_.IsName(i) && !InList(W(i), {"READ", "WRITE", "LOW_PRIORITY"})) ++i;
            if (W(i) == "READ") i += W(i + 1) == "LOCAL" ? 2 : 1;
            else if (W(i) == "WRITE" || (W(i) == "LOW_PRIORITY" && W(i + 1) == "WRITE"))
                i += W(i) == "WRITE" ? 1 : 2;
            else NotBackup(i);
            if (W(i) == "CONCURRENT") ++i;
            if (!s_.IsChar(i, ',')) break;
            ++i;
        }
        ExpectEnd(i);
    }

    void Unlock() {
        if (W(1) != "TABLES" && W(1) != "TABLE") NotBackup(1);
        ExpectEnd(2);
    }

    // "alter table t disable keys" and "enable keys" around the rows; a change of the
    // database's default character set around a stored object.
    TAction Alter() {
        const std::size_t k = s_.Skip(1, {"ONLINE", "IGNORE"});
        if (W(k) == "DATABASE" || W(k) == "SCHEMA") return AlterDatabase(k + 1);
        if (W(k) != "TABLE") NotBackup(k);
        const std::size_t i = Ref(k + 1);
        if ((W(i) != "DISABLE" && W(i) != "ENABLE") || W(i + 1) != "KEYS") NotBackup(i);
        ExpectEnd(i + 2);
        return TAction::Run;
    }

    // A backup makes a stored object under the default its database had when the object
    // was made, and sets its own back after it. Into another database the change back
    // sets the target's own default, whatever the script says; a change to the default
    // the target has already, and its change back, are skipped.
    TAction AlterDatabase(std::size_t i) {
        const auto option = [&](std::size_t j) { return InList(W(j), {"DEFAULT", "CHARACTER", "CHARSET", "COLLATE"}); };
        if (s_.IsName(i) && !option(i) && option(i + 1)) {
            const std::string db = s_.Name(i);
            if (!Own(db)) Refuse("change", db);
            s_.Replace(i, Target());
            ++i;
        }
        int options = 0;
        std::string collation;
        for (;;) {
            if (W(i) == "DEFAULT") ++i;
            const bool collate = W(i) == "COLLATE";
            if (W(i) == "CHARACTER" && W(i + 1) == "SET") i += 2;
            else if (W(i) == "CHARSET" || collate) ++i;
            else break;
            if (s_.At(i) == "=") ++i;
            if (!s_.IsName(i) && !s_.IsString(i)) NotBackup(i);
            if (collate) collation = s_.IsString(i) ? s_.Value(i) : s_.Name(i);
            ++i;
            ++options;
        }
        if (options == 0) NotBackup(i);
        ExpectEnd(i);
        using TDefault = TRestoreTarget::TDefault;
        if (t_.databaseDefaultState_ == TDefault::Own) {
            const bool same = options == 1 && !collation.empty() && Upper(collation) == Upper(t_.databaseDefault_);
            t_.databaseDefaultState_ = same ? TDefault::Kept : TDefault::Changed;
            return same ? TAction::Skip : TAction::Run;
        }
        const bool kept = t_.databaseDefaultState_ == TDefault::Kept;
        t_.databaseDefaultState_ = TDefault::Own;
        if (kept) return TAction::Skip;
        if (!t_.databaseDefault_.empty()) rebuilt_ = "ALTER DATABASE COLLATE " + Literal(t_.databaseDefault_);
        return TAction::Run;
    }

    // --- Bodies of views, triggers and routines (and a table's definition).

    // A body builds no statement from text it cannot read, changes nothing of the
    // server's, no account and no setting that changes how the statements after it read;
    // functions and columns named like statement words (database(), user(), a column
    // "password", "event" or "role") are read as such. Its names are mapped by MapNames.
    void Body(std::size_t from, bool routine = false) {
        Prepared(from);
        TScopes scopes(*this, routine ? Parameters(from) : std::set<std::string>(), routine);
        // An UPDATE, INSERT, REPLACE, ALTER, SIGNAL or RESIGNAL stands before in this
        // statement: its SET is no statement of its own.
        bool afterWrite = false;
        for (std::size_t i = from; i < n_; ++i) {
            const std::string w = W(i);
            const std::string before = i > from ? W(i - 1) : std::string();
            scopes.Take(i);
            if (s_.IsEnd(i) || InList(w, {"BEGIN", "THEN", "ELSE", "DO", "LOOP", "REPEAT"}) ||
                (w == "ROW" && before == "EACH"))
                afterWrite = false;
            else if (InList(w, {"UPDATE", "INSERT", "REPLACE", "ALTER", "SIGNAL", "RESIGNAL"}))
                afterWrite = true;
            // A server variable is read anywhere ("@@x", "@@global.x"); SessionSet admits
            // what a body may assign.
            if (BodyWordRefused(w) && !(w == "GLOBAL" && SystemVariableScope(i))) NotBackup(i);
            // An object made here is its maker's: no other account's rights.
            if (w == "DEFINER" && s_.At(i + 1) == "=" && ObjectOption(i)) NotBackup(i);
            // "x := ..." assigns a variable, or (under ORACLE) a setting of the session.
            if (s_.IsName(i) && !s_.IsChar(i - 1, '@') && !s_.IsChar(i - 1, '.') && s_.IsChar(s_.After(i), ':') &&
                s_.At(s_.After(i) + 1) == "=" && !scopes.Declaring())
                Assigned(i, scopes);
            if ((w == "USER" || w == "DATABASE" || w == "SCHEMA") &&
                InList(before, {"CREATE", "ALTER", "DROP", "RENAME", "REPLACE"}))
                NotBackup(i);
            // Events, remote servers and roles are made, changed and dropped by statements
            // of their own; a SET STATEMENT sets what the check does not follow.
            if ((w == "EVENT" || w == "SERVER" || w == "ROLE") && MadeHere(i, from)) NotBackup(i);
            if (w == "ROLE" && InList(before, {"SET", "DEFAULT"})) NotBackup(i);
            if (w == "STATEMENT" && before == "SET") NotBackup(i);
            if (w == "CACHE" && W(i + 1) == "INDEX") NotBackup(i);
            if (w == "USE" && W(i + 1) != "INDEX" && W(i + 1) != "KEY") NotBackup(i);
            // Not a statement: a type ("x SET(...)"), a character set, a foreign key's action.
            if (w == "SET" && !afterWrite && before != "CHARACTER" && before != "DELETE" && !s_.IsChar(i + 1, '('))
                SessionSet(i, scopes);
            if (w == "PREPARE" || w == "EXECUTE" || w == "DEALLOCATE") i = Dynamic(i, before);
            // A quoted "name" beside a dot reads as a name under ANSI_QUOTES.
            if (!s_.Reading().AnsiQuotes && ((s_.IsString(i) && s_.IsChar(i + 1, '.')) ||
                                             (s_.IsChar(i, '.') && s_.IsString(i + 1))))
                NotBackup(i);
        }
    }

    // The word at i follows CREATE, ALTER or DROP, with at most OR REPLACE and a definer
    // between them.
    bool MadeHere(std::size_t i, std::size_t from) const {
        for (std::size_t j = i; j > from && j + 12 > i;) {
            --j;
            const std::string w = W(j);
            if (InList(w, {"CREATE", "ALTER", "DROP"})) return true;
            if (!InList(w, {"OR", "REPLACE", "DEFINER", "CURRENT_USER", "CURRENT_ROLE"}) && s_.At(j) != "=" &&
                !s_.IsChar(j, '@') && !s_.IsChar(j, '(') && !s_.IsChar(j, ')') &&
                !((s_.IsName(j) || s_.IsString(j)) && w.empty()))
                return false;
        }
        return false;
    }

    // The variables a body declares, block by block ("BEGIN ... END", a CASE, a loop and
    // a FOR loop's own), as the server resolves a name it assigns: a declared one in scope
    // is the body's variable, any other a setting of the caller's session. Under ORACLE a
    // routine's declarations follow its AS or IS, and a block's its DECLARE before BEGIN.
    class TScopes {
    public:
        TScopes(const TCheck& c, std::set<std::string> parameters, bool routine)
            : c_(c), routine_(routine), oracle_(c.Oracle()) {
            scopes_.push_back({'P', std::move(parameters)});
        }
        bool Declared(const std::string& name) const {
            return std::any_of(scopes_.begin(), scopes_.end(), [&](const auto& s) { return s.second.count(name) > 0; });
        }
        // Among declarations or in brackets, where ":=" gives a default.
        bool Declaring() const { return section_ != TSection::None || depth_ > 0; }
        // Follows the token at i.
        void Take(std::size_t i) {
            const TStatement& s = c_.s_;
            const std::string w = c_.W(i);
            if (s.IsChar(i, '(')) ++depth_;
            if (s.IsChar(i, ')')) --depth_;
            if (section_ != TSection::None && w != "BEGIN") {
                // "name type" at the start of each declaration.
                if (i == item_ && s.IsName(i) && s.IsName(i + 1))
                    (section_ == TSection::Routine ? scopes_.front() : pending_).second.insert(Upper(s.Name(i)));
                if (s.IsEnd(i)) item_ = i + 1;
            }
            const char top = scopes_.back().first;
            if (w == "BEGIN" && !s.Is(i - 1, "XA")) {
                begun_ = true;
                scopes_.push_back({'B', std::move(pending_.second)});
                pending_.second.clear();
                section_ = TSection::None;
            } else if (oracle_ && w == "DECLARE") {
                section_ = TSection::Block;
                item_ = i + 1;
            } else if (oracle_ && routine_ && !begun_ && depth_ == 0 && (w == "AS" || w == "IS") &&
                       section_ == TSection::None) {
                section_ = TSection::Routine;
                item_ = i + 1;
            } else if (w == "DECLARE") {
                for (std::size_t j = i + 1; s.IsName(j); j += 2) {
                    scopes_.back().second.insert(Upper(s.Name(j)));
                    if (!s.IsChar(j + 1, ',')) break;
                }
            } else if (w == "CASE") {
                scopes_.push_back({'C', {}});
            } else if (w == "FOR" && s.IsName(i + 1) && s.Is(i + 2, "IN")) {
                scopes_.push_back({'f', {Upper(s.Name(i + 1))}});  // its body follows DO, or LOOP under ORACLE
            } else if (w == "DO" && top == 'f') {
                scopes_.back().first = 'F';
            } else if (w == "LOOP" && !s.Is(i - 1, "END")) {
                if (top == 'f') scopes_.back().first = 'L';
                else scopes_.push_back({'L', {}});
            } else if (w == "END" && !s.Is(i - 1, "XA") && scopes_.size() > 1) {
                const std::string next = c_.W(i + 1);
                if (InList(next, {"IF", "WHILE", "REPEAT"})) return;
                const char kind = next == "FOR" ? 'F' : next == "LOOP" ? 'L' : next == "CASE" ? 'C' : 0;
                if (kind == 0 ? (top == 'B' || top == 'C') : top == kind) scopes_.pop_back();
            }
        }

    private:
        enum class TSection { None, Routine, Block };
        const TCheck& c_;
        bool routine_, oracle_;
        bool begun_ = false;
        int depth_ = 0;
        TSection section_ = TSection::None;
        std::size_t item_ = 0;
        std::pair<char, std::set<std::string>> pending_;  // a DECLARE section's, for its block
        std::vector<std::pair<char, std::set<std::string>>> scopes_;
    };

    // The session reads stored objects under ORACLE now.
    bool Oracle() const {
        const auto mode = t_.session_.find("SQL_MODE");
        if (mode == t_.session_.end()) return false;
        const std::string modes = "," + Upper(restore::StringValue(mode->second, {})) + ",";
        return modes.find(",ORACLE,") != std::string::npos;
    }

    // A routine's parameters: the names that open its bracket's items.
    std::set<std::string> Parameters(std::size_t from) const {
        std::set<std::string> names;
        if (!s_.IsChar(from, '(')) return names;
        int depth = 0;
        for (std::size_t i = from; i < n_; ++i) {
            if (s_.IsChar(i, '(')) ++depth;
            else if (s_.IsChar(i, ')') && --depth == 0) break;
            if (depth != 1 || (!s_.IsChar(i, '(') && !s_.IsChar(i, ','))) continue;
            std::size_t j = i + 1;
            if (InList(W(j), {"IN", "OUT", "INOUT"}) && s_.IsName(j + 1)) ++j;
            if (s_.IsName(j)) names.insert(Upper(s_.Name(j)));
        }
        return names;
    }

    // The DEFINER at i is an option of an object made or changed here.
    bool ObjectOption(std::size_t i) const {
        std::size_t j = i;
        for (;;) {
            if (j >= 3 && s_.Is(j - 3, "ALGORITHM") && s_.At(j - 2) == "=") j -= 3;
            else if (j >= 2 && s_.Is(j - 2, "OR") && s_.Is(j - 1, "REPLACE")) j -= 2;
            else break;
        }
        return j >= 1 && (s_.Is(j - 1, "CREATE") || s_.Is(j - 1, "ALTER"));
    }

    // The word at i names the scope of a server variable: "@@global.x", "@@session.x".
    bool SystemVariableScope(std::size_t i) const {
        return i >= 2 && s_.IsChar(i - 1, '@') && s_.IsChar(i - 2, '@') && s_.IsChar(i + 1, '.');
    }

    // The name at i is assigned: a variable the body declares, a user variable, a column
    // of the trigger's row, or a setting a body may set for its caller's session
    // (backupscript::BodyVariable: checks, notes, limits, waits, isolation). Any other
    // setting would stay with the session that calls the routine, which writes other
    // databases too (autocommit, timestamp, insert_id, sql_log_bin), or change how it
    // reads or what it stores.
    void Assigned(std::size_t i, const TScopes& scopes) const {
        const std::string name = Upper(s_.Name(i));
        if (s_.Qualifier(i)) {
            if ((trigger_ && (name == "NEW" || name == "OLD")) || scopes.Declared(name)) return;
            NotBackup(i);
        }
        if (!scopes.Declared(name) && !backupscript::BodyVariable(name)) NotBackup(i);
    }

    // A SET of a body's own that is a statement (not an UPDATE's, a column's type or a
    // character set's): it assigns variables, or the settings Assigned admits, in every
    // spelling ("x", "SESSION x", "LOCAL x", "@@x", "@@SESSION.x", "@@LOCAL.x"), or sets
    // the session's next or every transaction's isolation.
    void SessionSet(std::size_t i, const TScopes& scopes) const {
        int depth = 0;
        bool target = true;
        for (++i; i < n_ && !s_.IsEnd(i); ++i) {
            if (s_.IsChar(i, '(')) ++depth;
            else if (s_.IsChar(i, ')')) --depth;
            else if (depth == 0 && s_.IsChar(i, ',')) target = true;
            else if (target) {
                target = false;
                i = SetTarget(i, scopes);
            }
        }
    }

    // What one item of a SET assigns, at i; just before what follows it.
    std::size_t SetTarget(std::size_t i, const TScopes& scopes) const {
        const std::string w = W(i);
        if (s_.IsChar(i, '@') && s_.IsChar(i + 1, '@')) {
            std::size_t name = i + 2;
            if (InList(W(name), {"SESSION", "LOCAL"}) && s_.IsChar(name + 1, '.')) name += 2;
            if (s_.IsChar(name + 1, '.') || !backupscript::BodyVariable(W(name))) NotBackup(name);
            return name;
        }
        if (s_.IsChar(i, '@')) return i;  // a user variable
        if (InList(w, {"PASSWORD", "NAMES", "CHARSET", "CHARACTER", "DEFAULT", "ROLE", "STATEMENT"})) NotBackup(i);
        if (w == "TRANSACTION") return Transaction(i + 1);
        if (w == "SESSION" || w == "LOCAL") {
            if (W(i + 1) == "TRANSACTION") return Transaction(i + 2);
            if (s_.IsChar(i + 2, '.') || !backupscript::BodyVariable(W(i + 1))) NotBackup(i + 1);
            return i + 1;
        }
        if (!s_.IsName(i)) NotBackup(i);
        Assigned(i, scopes);
        return i;
    }

    // "ISOLATION LEVEL x" after SET [SESSION] TRANSACTION, to the statement's end; just
    // before it. Its access (READ ONLY) is refused, as for the settings of a body.
    std::size_t Transaction(std::size_t i) const {
        if (W(i) != "ISOLATION" || W(i + 1) != "LEVEL") NotBackup(i);
        i += 2;
        if (W(i) == "READ" && (W(i + 1) == "UNCOMMITTED" || W(i + 1) == "COMMITTED")) ++i;
        else if (W(i) == "REPEATABLE" && W(i + 1) == "READ") ++i;
        else if (W(i) != "SERIALIZABLE") NotBackup(i);
        if (i + 1 < n_ && !s_.IsEnd(i + 1)) NotBackup(s_.IsChar(i + 1, ',') ? i + 2 : i + 1);
        return i;
    }

    // The statements a body prepares from a literal: only those may be executed by name.
    void Prepared(std::size_t from) {
        for (std::size_t i = from; i + 3 < n_; ++i)
            if (W(i) == "PREPARE" && s_.IsName(i + 1) && W(i + 2) == "FROM" && s_.IsString(i + 3))
                prepared_.push_back(Upper(s_.Name(i + 1)));
    }

    // PREPARE name FROM 'statement', EXECUTE IMMEDIATE 'statement', EXECUTE name of one
    // prepared so, DEALLOCATE PREPARE name: the statement's text is checked as one of the
    // body and written back as the check read it. Any other text could be anything.
    std::size_t Dynamic(std::size_t i, const std::string& before) {
        if (inner_) NotBackup(i);  // the server prepares no statement inside a prepared one
        const std::string w = W(i);
        auto statementEnds = [&](std::size_t j) { return j >= n_ || s_.IsEnd(j); };
        if (w == "DEALLOCATE") {
            if (W(i + 1) != "PREPARE") NotBackup(i);
            return i;
        }
        if (w == "PREPARE") {
            if (before == "DEALLOCATE" || before == "DROP") {
                if (!s_.IsName(i + 1) || !statementEnds(i + 2)) NotBackup(i);
                return i + 1;
            }
            if (!s_.IsName(i + 1) || W(i + 2) != "FROM" || !s_.IsString(i + 3) || !statementEnds(i + 4)) NotBackup(i);
            InnerStatement(i + 3);
            return i + 3;
        }
        if (W(i + 1) == "IMMEDIATE") {
            if (!s_.IsString(i + 2) || !(statementEnds(i + 3) || W(i + 3) == "USING")) NotBackup(i);
            InnerStatement(i + 2);
            return i + 2;
        }
        if (!s_.IsName(i + 1) || std::find(prepared_.begin(), prepared_.end(), Upper(s_.Name(i + 1))) == prepared_.end())
            NotBackup(i);
        return i + 1;
    }

    void InnerStatement(std::size_t at) {
        const std::string value = s_.Value(at);
        if (value.find('\0') != std::string::npos) NotBackup(at);
        TStatementSplitter splitter;
        splitter.SetKeepTokens(true);
        splitter.SetKeepSource(true);
        TScriptSession session;
        session.SqlMode = s_.Reading().AnsiQuotes ? "ANSI_QUOTES" : "";
        if (s_.Reading().NoBackslashEscapes) *session.SqlMode += std::string(session.SqlMode->empty() ? "" : ",") + "NO_BACKSLASH_ESCAPES";
        splitter.SetSession(session);
        splitter.Append(value);
        splitter.Finish();
        std::string statement, more;
        std::vector<TStatementToken> tokens;
        try {
            // One statement, read as the session will read it.
            if (!splitter.Next(statement)) NotBackup(at);
            tokens = splitter.Tokens();
            if (splitter.Next(more)) NotBackup(at);
        } catch (const EConvertError&) {
            NotBackup(at);
        }
        TCheck inner(t_, statement, tokens, s_.Reading(), true);
        inner.RunInner();
        s_.Replace(at, restore::StringLiteral(statement, s_.Reading()));
    }

    // --- Names, for every kind: a qualifier of the archive's database is the target's;
    // one of the target or a table of the statement stays; one of another database of
    // the server, or one that can name nothing but a database, refuses the statement.
    // INFORMATION_SCHEMA, which nothing writes, may be read.
    void MapNames(bool trigger) {
        for (const restore::TQualifiedName& q : restore::QualifiedNames(s_, trigger)) {
            const bool written = std::find(written_.begin(), written_.end(), q.at) != written_.end();
            if (!q.database && !written) continue;
            const std::string name = s_.Name(q.at);
            const TNames& names = t_.SessionNames();
            if (names.target && SameName(name, *names.target, t_.caseSensitive_)) continue;
            if (names.archive && !names.archive->empty() && SameName(name, *names.archive, t_.caseSensitive_)) {
                s_.Replace(q.at, Target());
                continue;
            }
            if (std::find(exempt_.begin(), exempt_.end(), q.at) != exempt_.end()) continue;
            if (Upper(name) == "INFORMATION_SCHEMA") {
                // Names and definitions, read with the rights of whoever made the view or
                // routine; not other sessions' statements nor the values their locks hold.
                if (InList(Upper(s_.Name(q.at + 2)),
                           {"PROCESSLIST", "INNODB_TRX", "INNODB_LOCKS", "INNODB_LOCK_WAITS", "QUERY_CACHE_INFO"}))
                    NotBackup(q.at + 2);
                continue;
            }
            if (OtherDatabase(name) || q.definite) Refuse("name", name);
        }
    }

    const TRestoreTarget& t_;
    std::string& text_;
    TStatement s_;
    bool inner_;
    std::size_t n_ = 0;
    std::vector<std::size_t> written_;  // qualifiers of the objects the statement writes
    std::vector<std::size_t> exempt_;   // qualifiers that may name another database
    std::vector<std::string> prepared_;
    std::string rebuilt_;  // a statement written here instead of from its tokens
    bool trigger_ = false;  // the statement makes a trigger, whose body reads NEW and OLD
};

TRestoreTarget::TRestoreTarget(std::string target, std::string archiveDatabase, bool caseSensitive,
                               std::vector<std::string> databases)
    : target_(std::move(target)),
      archive_(std::move(archiveDatabase)),
      caseSensitive_(caseSensitive),
      databases_(std::move(databases)) {
    intoOwn_ = !archive_.empty() && SameName(archive_, target_, caseSensitive_);
}

void TRestoreTarget::SetCharsets(std::string namesCharset, std::string archiveCharset) {
    namesCharset_ = std::move(namesCharset);
    archiveCharset_ = archiveCharset.empty() ? namesCharset_ : std::move(archiveCharset);
    names_.clear();
    // Into its own database only when the script names it as the connection does.
    const std::optional<std::string> archive =
        namesCharset_.empty() ? std::optional<std::string>(archive_)
                              : TMySQLServer::TextInCharset(archive_, archiveCharset_, namesCharset_);
    intoOwn_ = !archive_.empty() && archive && SameName(*archive, target_, caseSensitive_);
}

std::string TRestoreTarget::SessionCharset() const {
    const auto client = session_.find("CHARACTER_SET_CLIENT");
    if (client == session_.end() || client->second.empty() || Upper(client->second) == "NULL") return namesCharset_;
    return CharsetName(client->second);
}

const TRestoreTarget::TNames& TRestoreTarget::SessionNames() const {
    const std::string set = Upper(SessionCharset());
    const auto known = names_.find(set);
    if (known != names_.end()) return known->second;
    TNames names;
    names.plain = set.empty() || PlainCharset(set);
    if (namesCharset_.empty()) {
        names.target = target_;
        names.archive = archive_;
        names.databases = databases_;
    } else {
        names.target = TMySQLServer::TextInCharset(target_, namesCharset_, set);
        names.archive = TMySQLServer::TextInCharset(archive_, archiveCharset_, set);
        for (const std::string& db : databases_)
            if (auto name = TMySQLServer::TextInCharset(db, namesCharset_, set)) names.databases.push_back(*name);
    }
    return names_.emplace(set, std::move(names)).first->second;
}

std::string TRestoreTarget::GivenName(const std::string& name) const {
    if (namesCharset_.empty()) return name;
    return TMySQLServer::TextInCharset(name, SessionCharset(), namesCharset_).value_or(name);
}

void TRestoreTarget::SetSession(std::map<std::string, std::string> literals) {
    initial_ = std::move(literals);
    Restart();
}

void TRestoreTarget::SetDatabaseDefault(std::string collation) {
    databaseDefault_ = std::move(collation);
    ownDefault_ = Upper(databaseDefault_);
}

void TRestoreTarget::SetServer(std::uint32_t version, bool mariaDB) { server_ = {version, mariaDB}; }

void TRestoreTarget::Restart() {
    session_ = initial_;
    copies_.clear();
    databaseDefaultState_ = TDefault::Own;
    ownDefault_ = Upper(databaseDefault_);
    elsewhere_ = false;
    ownCurrent_.clear();
}

const std::vector<std::string>& TRestoreTarget::BackupPrivileges() {
    static const std::vector<std::string> backup = {"CREATE",         "DROP",          "INSERT",  "ALTER",
                                                    "CREATE VIEW",    "CREATE ROUTINE", "ALTER ROUTINE", "TRIGGER"};
    return backup;
}

void TRestoreTarget::Need(const std::string& privilege) const {
    if (std::find(privileges_.begin(), privileges_.end(), privilege) == privileges_.end())
        privileges_.push_back(privilege);
}

void TRestoreTarget::Need(const TNeed& need) const {
    Need(need.privilege);
    if (std::find(needs_.begin(), needs_.end(), need) == needs_.end()) needs_.push_back(need);
}

// The privileges a statement runs with, by its kind (a backup's and the like), each on
// what the server checks it on: DROP TABLE t needs DROP on t, DROP PROCEDURE p ALTER
// ROUTINE on p, CREATE PROCEDURE CREATE ROUTINE on the database, a trigger TRIGGER on its
// table, LOCK TABLES that right on the database and SELECT on each table. The objects are
// read as the re-make of a stopped run reads them (restore::ObjectsOf).
void TRestoreTarget::NeedsOf(const TStatement& s, std::size_t n,
                             const std::function<bool(const std::string&)>& own) const {
    using TOn = TNeed::TOn;
    using TVerb = restore::TStatementObjects::TVerb;
    using TKind = restore::TStatementObjects::TKind;
    const restore::TStatementObjects read = restore::ObjectsOf(s, n);
    // The database a statement's objects stand in when it names none.
    const std::string current = intoOwn_ ? ownCurrent_ : std::string();
    auto database = [&](const restore::TObjectName& o) {
        return o.database.empty() ? current : own(o.database) ? std::string() : o.database;
    };
    auto on = [&](const std::string& privilege, TOn kind, const restore::TObjectName& o) {
        // A form this reading does not follow: the right on the whole database.
        if (!o.read) Need(TNeed{privilege, TOn::Database, {}, current});
        else Need(TNeed{privilege, kind, o.name, database(o)});
    };
    auto each = [&](const std::string& privilege, TOn kind) {
        for (const restore::TObjectName& o : read.objects) on(privilege, kind, o);
    };
    auto onDatabase = [&](const std::string& privilege) {
        const restore::TObjectName o = read.objects.empty() ? restore::TObjectName{} : read.objects.front();
        Need(TNeed{privilege, TOn::Database, {}, o.read ? (own(o.name) ? std::string() : o.name) : current});
    };
    // A view is made only by an account that may read what it reads: SELECT on the
    // columns it reads beyond its select list, some right on those it selects, each on
    // the column or its table; of a table none of whose columns it names, the right on
    // one of its columns at least (SELECT where a subquery reads it).
    auto viewReads = [&] {
        for (const restore::TViewRead& r : read.reads) {
            const restore::TObjectName& o = r.table;
            // Every account reads INFORMATION_SCHEMA (what it shows is the account's own).
            if (o.read && Upper(o.database) == "INFORMATION_SCHEMA") continue;
            if (!o.read || r.whole) {
                on("SELECT", TOn::Table, o);
                continue;
            }
            auto columns = [&](const std::string& privilege, const std::vector<std::string>& names) {
                TNeed need{privilege, TOn::Table, o.name, database(o)};
                need.columns = names;
                Need(need);
            };
            auto some = [&](const std::string& privilege) {
                TNeed need{privilege, TOn::Table, o.name, database(o)};
                need.someColumn = true;
                Need(need);
            };
            if (!r.used.empty()) columns("SELECT", r.used);
            if (!r.selected.empty()) columns(kAnyColumnRight, r.selected);
            if (r.selectedAll) on(kAnyColumnRight, TOn::Table, o);
            if (r.inner && r.used.empty()) some("SELECT");
            else if (r.top && r.used.empty() && r.selected.empty() && !r.selectedAll) some(kAnyColumnRight);
        }
    };
    const bool routine = read.kind == TKind::Procedure || read.kind == TKind::Function;
    const TOn routineOn = read.kind == TKind::Function ? TOn::Function : TOn::Procedure;
    switch (read.verb) {
        case TVerb::Insert: each("INSERT", TOn::Table); break;
        case TVerb::Replace:
            each("INSERT", TOn::Table);
            each("DELETE", TOn::Table);
            break;
        case TVerb::Lock:
            Need(TNeed{"LOCK TABLES", TOn::Database, {}, current});
            for (const restore::TObjectName& o : read.objects)
                if (o.read) on("SELECT", TOn::Table, o);
            break;
        case TVerb::Drop:
            if (read.kind == TKind::Table || read.kind == TKind::View || read.kind == TKind::Sequence)
                each("DROP", TOn::Table);
            else if (read.kind == TKind::Database) onDatabase("DROP");
            else if (read.kind == TKind::Trigger) each("TRIGGER", TOn::Trigger);
            else if (routine) each("ALTER ROUTINE", routineOn);
            else if (read.kind == TKind::Index) on("INDEX", TOn::Table, read.on);
            else if (read.kind == TKind::Event) Need(TNeed{"EVENT", TOn::Database, {}, current});
            break;
        case TVerb::Alter:
            if (read.kind == TKind::Table || read.kind == TKind::Sequence) {
                each("ALTER", TOn::Table);
            } else if (read.kind == TKind::View) {
                // A view is altered as it is replaced.
                each("CREATE VIEW", TOn::Table);
                each("DROP", TOn::Table);
                viewReads();
            } else if (read.kind == TKind::Database) {
                onDatabase("ALTER");
            }
            break;
        case TVerb::Create:
            switch (read.kind) {
                case TKind::Table: case TKind::Sequence:
                    each("CREATE", TOn::Table);
                    if (read.orReplace) each("DROP", TOn::Table);
                    // Its rows are written by INSERTs of every column, which grants on
                    // all its columns allow too.
                    if (!read.columns.empty() && read.objects.front().read && database(read.objects.front()).empty())
                        tableColumns_[read.objects.front().name] = read.columns;
                    break;
                case TKind::Database:
                    onDatabase("CREATE");
                    if (read.orReplace) onDatabase("DROP");
                    break;
                case TKind::View:
                    each("CREATE VIEW", TOn::Table);
                    if (read.orReplace) each("DROP", TOn::Table);
                    viewReads();
                    break;
                case TKind::Procedure: case TKind::Function: {
                    // Made only by a right on the database; replaced, the one there is altered.
                    const restore::TObjectName& o = read.objects.front();
                    Need(TNeed{"CREATE ROUTINE", TOn::Database, {}, o.read && !o.database.empty() ? database(o) : current});
                    if (read.orReplace) each("ALTER ROUTINE", routineOn);
                    break;
                }
                case TKind::Trigger: {
                    // On the table it stands on; replaced, also on the one the old one stood on.
                    const restore::TObjectName& trigger = read.objects.front();
                    if (read.orReplace) on("TRIGGER", TOn::Trigger, trigger);
                    on("TRIGGER", TOn::Table, read.on);
                    if (trigger.read && read.on.read) triggerTables_[Upper(trigger.name)] = read.on.name;
                    break;
                }
                case TKind::Index: on("INDEX", TOn::Table, read.on); break;
                case TKind::Event: Need(TNeed{"EVENT", TOn::Database, {}, current}); break;
                default: break;
            }
            break;
        case TVerb::Other: break;
    }
}

TRestoreTarget::TAction TRestoreTarget::OwnStatement(std::string& text,
                                                     const std::vector<TStatementToken>& tokens) const {
    // Rows and settings, most of a script, by their first word alone.
    if (!tokens.empty() && tokens[0].Kind == TokenKind::Word) {
        const std::string first = Upper(std::string_view(text).substr(tokens[0].Offset, tokens[0].Length));
        if (first == "INSERT") {
            // Its head names the table; its rows are not read.
            const TStatement s(text, tokens, server_, Reading(), 8);
            NeedsOf(s, s.Count(), [&](const std::string& db) { return SameName(db, target_, caseSensitive_); });
            return TAction::Run;
        }
        if (!InList(first, {"CREATE", "DROP", "ALTER", "LOCK", "REPLACE", "USE"})) return TAction::Run;
    }
    // A view is read whole: what its query reads needs rights too.
    const bool whole = !tokens.empty() && tokens[0].Kind == TokenKind::Word &&
                       InList(Upper(std::string_view(text).substr(tokens[0].Offset, tokens[0].Length)), {"CREATE", "ALTER"});
    const TStatement s(text, tokens, server_, Reading(), whole ? SIZE_MAX : 32);
    const std::size_t n = s.Count() > 0 && s.IsEnd(s.Count() - 1) ? s.Count() - 1 : s.Count();
    const auto own = [&](const std::string& db) { return SameName(db, target_, caseSensitive_); };
    // A backup's change of the database's default to the one it has already changes
    // nothing, and would need the ALTER privilege. Without a name it changes the one the
    // session stands in; the target's is not known once the script dropped or made it.
    const auto target = [&](std::size_t i) { return s.IsName(i) && SameName(s.Name(i), target_, caseSensitive_); };
    const bool database = s.Is(1, "DATABASE") || s.Is(1, "SCHEMA");
    std::string name;
    if (s.Is(0, "USE")) {
        elsewhere_ = !target(1);
        ownCurrent_ = elsewhere_ && s.IsName(1) ? s.Name(1) : std::string();
    } else if (const std::optional<std::string> collation = DefaultCollation(s, n, name)) {
        if (name.empty() ? !elsewhere_ : SameName(name, target_, caseSensitive_)) {
            if (!ownDefault_.empty() && *collation == ownDefault_) return TAction::Skip;
            ownDefault_ = *collation;
        }
    } else if (s.Is(0, "ALTER") && database) {
        ownDefault_.clear();
    } else if (s.Is(0, "DROP") && database && target(s.SkipIf(2, true))) {
        ownDefault_.clear();
    } else if (s.Is(0, "CREATE")) {
        // Of a database that exists, CREATE ... IF NOT EXISTS makes nothing.
        const std::size_t k = s.Skip(1, {"OR", "REPLACE"});
        if ((s.Is(k, "DATABASE") || s.Is(k, "SCHEMA")) && s.SkipIf(k + 1, false) == k + 1 && target(k + 1))
            ownDefault_.clear();
    }
    NeedsOf(s, n, own);
    return TAction::Run;
}

TSqlReading TRestoreTarget::Reading() const {
    TSqlReading reading;
    const auto mode = session_.find("SQL_MODE");
    if (mode != session_.end() && !mode->second.empty()) ApplySqlMode(restore::StringValue(mode->second, {}), reading);
    return reading;
}

bool TRestoreTarget::PlainCharset(const std::string& name) {
    std::string upper = Upper(name);
    return InList(upper, {"UTF8", "UTF8MB3", "UTF8MB4", "LATIN1", "LATIN2", "LATIN5", "LATIN7", "ASCII", "BINARY",
                          "CP1250", "CP1251", "CP1256", "CP1257", "GREEK", "HEBREW", "KOI8R", "KOI8U", "ARMSCII8",
                          "GEOSTD8", "KEYBCS2", "MACCE", "MACROMAN", "CP850", "CP852", "CP866", "DEC8", "HP8", "SWE7",
                          "TIS620", "UJIS", "EUCKR", "GB2312", "EUCJPMS"});
}

bool TRestoreTarget::SameName(const std::string& a, const std::string& b, bool caseSensitive) {
    if (caseSensitive) return a == b;
    return a.size() == b.size() && Upper(a) == Upper(b);
}

TRestoreTarget::TAction TRestoreTarget::Check(std::string& text, const std::vector<TStatementToken>& tokens,
                                              bool rebuild, const TSqlReading* reading) const {
    // Restored where it was made, the script runs as the command-line client runs it.
    if (intoOwn_) return OwnStatement(text, tokens);
    // The session reads the statement as the check follows its mode; the splitter must
    // have cut and read it alike.
    const TSqlReading followed = Reading();
    if (reading && reading->Known() &&
        (reading->AnsiQuotes != followed.AnsiQuotes || reading->NoBackslashEscapes != followed.NoBackslashEscapes ||
         reading->BracketNames))
        throw ERestoreRefused("The statement is read in other SQL modes than the session runs it in; a restore into \"" +
                              target_ + "\" runs only statements it reads as the server does.");
    return TCheck(*this, text, tokens, followed).Run(rebuild);
}

std::string TRestoreTarget::ScriptDatabase(const QString& scriptFile, int codePage, std::string* charset) {
    TSQLScriptReader reader(scriptFile, codePage, codePage);
    reader.SetKeepTokens(true);
    std::string statement, created, set, createdSet;
    auto named = [&](std::string name, const std::string& in) {
        if (charset) *charset = in;
        return name;
    };
    for (int n = 0; n < 64 && reader.Next(statement); ++n) {
        TStatement s(statement, reader.Tokens());
        if (s.Count() == 0) continue;
        if (s.Is(0, "SET")) {
            // The set the names after it are written in.
            const std::size_t value = s.Is(1, "NAMES") || s.Is(1, "CHARSET")      ? 2
                                      : s.Is(1, "CHARACTER") && s.Is(2, "SET") ? 3
                                                                               : 0;
            if (value && (s.IsName(value) || s.IsString(value))) set = CharsetName(s.At(value));
            continue;
        }
        if (s.Is(0, "USE") && s.IsName(1)) return named(s.Name(1), set);
        if (s.Is(0, "CREATE")) {
            const std::size_t k = s.Skip(1, {"OR", "REPLACE"});
            if (s.Is(k, "DATABASE") || s.Is(k, "SCHEMA")) {
                const std::size_t name = s.SkipIf(k + 1, false);
                if (s.IsName(name)) {
                    created = s.Name(name);
                    createdSet = set;
                }
                continue;
            }
        }
        if (s.Is(0, "DROP") && (s.Is(1, "DATABASE") || s.Is(1, "SCHEMA"))) continue;
        break;
    }
    return named(created, createdSet);
}
