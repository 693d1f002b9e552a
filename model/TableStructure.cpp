/*
 * Loads a table's structure from a MySQL or MariaDB server into the model's field, index and
 * foreign key collections, and copies a table into another database. LoadFields reads SHOW
 * COLUMNS, then information_schema for generation expressions and, on MariaDB, for
 * literal-versus-expression defaults, then SHOW TABLE STATUS. LoadIndexes groups SHOW INDEX rows
 * into indexes by key name. Foreign keys are parsed line by line from the CREATE TABLE text after
 * quoted text is masked. CopyToDatabase reads and makes the definition in UTF-8, drops foreign key
 * names the target already uses, makes the table under a free name and copies rows, while a
 * TSessionKeeper puts back every session variable it changed on the shared connections.
 */
#include "model/TableStructure.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <functional>
#include <optional>
#include <set>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "client/RowWriter.h"
#include "client/StringUtils.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmHelpers.h"
#include "model/AdmTable.h"
#include "model/MySQLClasses.h"
#include "platform/CodePages.h"

namespace {

// Each byte goes to std::tolower as unsigned char, so a byte above 127 never reaches it as a
// negative value.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// The size test is a cheap early exit before both lowered copies are built. Names of fields,
// indexes and keys are found through this, so "ID" matches "id".
bool SameTextAscii(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && Lower(a) == Lower(b);
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Strips every byte up to ' ' (spaces, tabs, CR, LF and other control bytes) from both ends; the
// unsigned cast keeps bytes above 127 inside the text.
std::string Trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Pieces of text split at every separator, all kept (also empty ones).
std::vector<std::string> SplitAll(const std::string& text, const std::string& sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string::npos) break;
        parts.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    // The piece after the last separator is pushed in every case, so n separators give n+1 pieces:
    // SplitAll("a,,b", ",") gives "a", "", "b", and an empty text gives one empty piece.
    parts.push_back(text.substr(start));
    return parts;
}

// One identifier as the server writes it: `a``b` -> a`b; a bare word stays.
std::string Unquote(const std::string& text)
{
    const std::string t = Trim(text);
    // Only a text wholly enclosed in backquotes is unquoted; anything else comes back trimmed as
    // it stands, e.g. "  t " gives "t".
    if (t.size() >= 2 && t.front() == '`' && t.back() == '`') {
        std::string out;
        for (std::size_t i = 1; i + 1 < t.size(); ++i) {
            out += t[i];
            // A doubled backquote is copied once and its second half skipped; the i + 2 bound
            // keeps the closing backquote from being taken as that second half. Example: "`a``b`"
            // gives a`b.
            if (t[i] == '`' && i + 2 < t.size() && t[i + 1] == '`') ++i;
        }
        return out;
    }
    return t;
}

// Reads a (possibly qualified) identifier at pos: `db`.`t` or db.t; returns its parts.
std::vector<std::string> ReadQualifiedName(const std::string& text, std::size_t& pos)
{
    std::vector<std::string> parts;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    for (;;) {
        std::string part;
        if (pos < text.size() && text[pos] == '`') {
            ++pos;
            while (pos < text.size()) {
                if (text[pos] == '`') {
                    if (pos + 1 < text.size() && text[pos + 1] == '`') {
                        part += '`';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                part += text[pos++];
            }
        } else {
            // A bare part ends at ".", a space or "(", so "db.t(a)" reads as "db" and "t" with pos
            // left on the "(".
            while (pos < text.size() && text[pos] != '.' && text[pos] != ' ' && text[pos] != '(')
                part += text[pos++];
        }
        // A part is pushed even when nothing name-like stands at pos, so the result holds at least
        // one (possibly empty) part.
        parts.push_back(part);
        // A dot straight after a part starts the next one: "`db`.`t` (`x`)" gives "db" and "t",
        // pos on the space.
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            continue;
        }
        return parts;
    }
}

// The names of the first parenthesised list at or after pos; backquoted names may hold
// "," and ")". pos ends after the ")".
std::vector<std::string> ReadNameList(const std::string& text, std::size_t& pos)
{
    std::vector<std::string> names;
    // No "(" from pos on: pos moves to the end and the list is empty, so a caller reading on finds
    // nothing further.
    pos = text.find('(', pos);
    if (pos == std::string::npos) {
        pos = text.size();
        return names;
    }
    ++pos;
    std::string current;
    bool quoted = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '`') {
            current += c;
            // Inside a quoted name a doubled backquote is kept as both characters and does not end
            // the quote; Unquote turns the pair into one later.
            if (quoted && pos + 1 < text.size() && text[pos + 1] == '`') {
                current += text[++pos];
                continue;
            }
            quoted = !quoted;
        } else if (!quoted && (c == ',' || c == ')')) {
            const std::string name = Unquote(current);
            // Empty entries, such as the one in "()", are dropped.
            if (!name.empty()) names.push_back(name);
            current.clear();
            if (c == ')') {
                ++pos;
                break;
            }
        } else {
            current += c;
        }
    }
    return names;
}

TAdmForeignKeyAction ParseAction(const std::string& clause)
{
    std::vector<std::string> words;
    // Splitting at single spaces yields empty pieces for runs of spaces; those are skipped.
    for (const std::string& w : SplitAll(Trim(clause), " "))
        if (!w.empty()) words.push_back(Trim(w));
    // The clause is everything after "ON DELETE " or "ON UPDATE ", so only its first one or two
    // words count: "SET NULL ON UPDATE CASCADE" gives SetNull. Words are matched in upper case
    // only; anything else gives None.
    if (words.empty()) return TAdmForeignKeyAction::None;
    if (words[0] == "RESTRICT") return TAdmForeignKeyAction::Restrict;
    if (words[0] == "CASCADE") return TAdmForeignKeyAction::Cascade;
    if (words.size() > 1 && words[0] == "SET" && words[1] == "NULL")
        return TAdmForeignKeyAction::SetNull;
    if (words.size() > 1 && words[0] == "NO" && words[1] == "ACTION")
        return TAdmForeignKeyAction::NoAction;
    return TAdmForeignKeyAction::None;
}

bool IsPlainNumber(const std::string& s)
{
    // Accepts an optional sign, then digits, ".", "e", "E", "-" or "+" in any order with at least
    // one digit: "-2.5" and "1e5" pass, "'1'", "+" and "abc" fail. LoadFields uses it to tell a
    // bare numeric default from an expression.
    if (s.empty()) return false;
    std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return false;
    bool digit = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (std::isdigit(static_cast<unsigned char>(c))) digit = true;
        else if (c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+') return false;
    }
    return digit;
}

TMySQLServer* ServerOf(const TAdmTable& table)
{
    // Null when the table belongs to no database; callers check before use.
    return table.Database ? table.Database->Server() : nullptr;
}

int CodePageOf(TMySQLServer* server)
{
    // 0 stands for no server; NameInUtf8 treats it as no conversion.
    return server ? server->Codepage() : 0;
}

// Runs a statement through a dataset on the server's own connection and hands each row
// to fn; a failure raises.
void ForEachRow(TMySQLServer& server, const std::string& sql,
                const std::function<void(TMySQLDataset&)>& fn)
{
    server.CheckConnected();
    TMySQLDataset ds;
    ds.SetServer(&server);
    // The dataset runs on the server's shared connection, so it sees the session settings
    // TSessionKeeper changes there.
    ds.SetCachedUpdates(false);
    ds.SetShareConnection(true);
    ds.SQL().SetText(sql);
    ds.Open();
    for (; !ds.Eof(); ds.Next()) fn(ds);
    ds.Close();
}

// The text of a column of the current row; empty for NULL or a column the result lacks.
std::string Col(const TMySQLDataset& ds, const char* name)
{
    const TField* f = ds.FindField(QString::fromLatin1(name));
    return f ? f->AsString() : std::string();
}

bool HasCol(const TMySQLDataset& ds, const char* name)
{
    return ds.FindField(QString::fromLatin1(name)) != nullptr;
}

// A session variable's value as a SET statement takes it: numbers bare (a quoted "0" is
// no Boolean), texts quoted.
std::string SettingValue(TMySQLServer& server, const std::string& value)
{
    // Only all-digit values go bare: "0" stays 0, while "ON", "-1" and "" are quoted and escaped.
    if (!value.empty() && std::all_of(value.begin(), value.end(),
                                      [](unsigned char c) { return std::isdigit(c); }))
        return value;
    return "'" + server.EscapeString(value) + "'";
}

bool IsMariaDB(const TMySQLServer& server)
{
    // Case-insensitive search of the version text for "mariadb".
    return Contains(Lower(server.ServerVersion()), "mariadb");
}

// A name as the connection's code page spells it (as the model holds it), spelt in UTF-8.
std::string NameInUtf8(const std::string& name, int codePage)
{
    // Code page 0 (no server) or a UTF-8 page needs no conversion and returns the bytes as they
    // are.
    if (codePage == 0 || codePage == CP_UTF8) return name;
    return AdmDecodeName(name, codePage).toUtf8().toStdString();
}

// Session variables changed on shared connections, each set back to the value it had
// (NULL as NULL) when the keeper ends, the last changed first; a failure to set one back
// is passed over, the caller's own error being the one shown.
class TSessionKeeper {
public:
    TSessionKeeper() = default;
    // Not copyable, so each kept value is set back once, by one destructor.
    TSessionKeeper(const TSessionKeeper&) = delete;
    TSessionKeeper& operator=(const TSessionKeeper&) = delete;
    ~TSessionKeeper()
    {
        // Reverse order: a variable kept twice gets its first-kept value last, which is the value
        // it had before the keeper touched it.
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            try {
                // The old value goes back through SettingValue, so a number is written bare and a
                // text quoted; errors are swallowed so a destructor never throws.
                it->server->ExecSQL("set session " + it->name + " = " +
                                    (it->old ? SettingValue(*it->server, *it->old) : std::string("NULL")));
            } catch (...) {
            }
        }
    }

    // Sets the variable to value(its value now).
    void Change(TMySQLServer& server, const std::string& name,
                const std::function<std::string(const std::string&)>& value)
    {
        // The old value is read and recorded before the change; if reading fails, Keep throws and
        // nothing has been changed. The callback receives the old value, "" for none, e.g.
        // sql_mode "STRICT_TRANS_TABLES" becomes "STRICT_TRANS_TABLES,NO_AUTO_VALUE_ON_ZERO".
        const std::optional<std::string> old = Keep(server, name);
        server.ExecSQL("set session " + name + " = " + SettingValue(server, value(old.value_or(""))));
    }

    // The session reads and writes text in charset (a set of UTF-8): its client,
    // connection and results sets.
    void ReadWholeText(TMySQLServer& server, const std::string& charset)
    {
        // The three variables SET NAMES changes are kept first, so the destructor restores each of
        // them.
        for (const char* name : {"character_set_client", "collation_connection", "character_set_results"})
            Keep(server, name);
        server.ExecSQL("set names " + charset);
    }

private:
    struct Kept {
        TMySQLServer* server;
        std::string name;
        std::optional<std::string> old;
    };

    std::optional<std::string> Keep(TMySQLServer& server, const std::string& name)
    {
        const auto rows = server.SelectRows("select @@session." + name);
        // A missing value raises before anything is recorded, so the destructor never sets back a
        // variable it could not read.
        if (rows.empty() || rows[0].empty()) throw EDatabaseError("The session's " + name + " cannot be read.");
        // Each call appends an entry, so a variable kept twice has two entries.
        kept_.push_back({&server, name, rows[0][0]});
        return rows[0][0];
    }

    std::vector<Kept> kept_;
};

}  // namespace

// ---------------------------------------------------------------- type codes

const char* IndexKindWord(TAdmIndexKind kind)
{
    switch (kind) {
    case TAdmIndexKind::PrimaryKey: return "primary key";
    case TAdmIndexKind::Unique: return "unique";
    case TAdmIndexKind::FullText: return "fulltext";
    case TAdmIndexKind::Spatial: return "spatial";
    case TAdmIndexKind::Index: break;
    }
    // Plain Index falls through to "index", which is also the result for any value outside the
    // enum.
    return "index";
}

const char* ForeignKeyActionWord(TAdmForeignKeyAction action)
{
    switch (action) {
    case TAdmForeignKeyAction::Cascade: return "CASCADE";
    case TAdmForeignKeyAction::SetNull: return "SET NULL";
    case TAdmForeignKeyAction::NoAction: return "NO ACTION";
    case TAdmForeignKeyAction::Restrict: return "RESTRICT";
    case TAdmForeignKeyAction::None: break;
    }
    // None gives an empty word, so no action clause is written for it.
    return "";
}

void TAdmField::SetDataType(const std::string& typeWord)
{
    struct Entry {
        TAdmFieldCategory category;
        std::vector<const char*> words;
    };
    // Built once on first call; matching is exact and case-sensitive.
    static const std::array<Entry, 7> table = {{
        {TAdmFieldCategory::Integer, {"tinyint", "smallint", "mediumint", "int", "integer", "bigint"}},
        {TAdmFieldCategory::Real, {"real", "double", "float", "decimal", "numeric"}},
        {TAdmFieldCategory::Character, {"char", "varchar"}},
        {TAdmFieldCategory::DateTime, {"date", "time", "timestamp", "datetime"}},
        {TAdmFieldCategory::Blob, {"tinyblob", "blob", "mediumblob", "longblob", "tinytext", "text",
                                   "mediumtext", "longtext"}},
        {TAdmFieldCategory::Set, {"set"}},
        {TAdmFieldCategory::Enum, {"enum"}},
    }};
    // DataType always takes the word; Category changes only on a match, so "bit" or "VARCHAR"
    // leaves Category as it was, while "varchar" sets Character.
    DataType = typeWord;
    for (const Entry& e : table)
        for (const char* w : e.words)
            if (typeWord == w) {
                Category = e.category;
                return;
            }
}

// ---------------------------------------------------------------- collections

TAdmField* TAdmFields::Add(TAdmTable* table)
{
    return Append(std::make_unique<TAdmField>(table));
}

TAdmField* TAdmFields::AddCopy(const TAdmField& field)
{
    return Append(std::make_unique<TAdmField>(field));
}

TAdmField* TAdmFields::FindByName(const std::string& name) const
{
    for (TAdmField* f : *this)
        if (SameTextAscii(f->Name, name)) return f;
    return nullptr;
}

TAdmIndexField* TAdmIndexFields::Add(TAdmTable* table)
{
    return Append(std::make_unique<TAdmIndexField>(table));
}

TAdmIndexField* TAdmIndex::AddField(const std::string& columnName, const std::string& subPart)
{
    TAdmIndexField* f = fields_.Add(Table);
    f->KeyName = Name;
    f->ColumnName = columnName;
    // Counted after the field is added, so the first field gets 1, the numbering SHOW INDEX's
    // Seq_in_index uses.
    f->SeqInIndex = fields_.Count();
    f->SubPart = subPart;
    return f;
}

TAdmIndex* TAdmIndexes::Add(TAdmTable* table)
{
    return Append(std::make_unique<TAdmIndex>(table));
}

TAdmIndex* TAdmIndexes::FindByName(const std::string& name) const
{
    for (TAdmIndex* i : *this)
        if (SameTextAscii(i->Name, name)) return i;
    return nullptr;
}

TAdmForeignKey* TAdmForeignKeys::Add(TAdmTable* table)
{
    TAdmForeignKey* key = Append(std::make_unique<TAdmForeignKey>());
    // The key records the table's name, not the table; a null table leaves TableName empty.
    if (table) key->TableName = table->Name;
    return key;
}

TAdmForeignKey* TAdmForeignKeys::FindByName(const std::string& name) const
{
    for (TAdmForeignKey* k : *this)
        if (SameTextAscii(k->Name, name)) return k;
    return nullptr;
}

// ---------------------------------------------------------------- parsers

void ParseColumnType(TAdmField& field, const std::string& t)
{
    // The base word is the text before "(" when there is one: "decimal(10,2) unsigned" gives
    // "decimal".
    std::string word = Contains(t, "(") ? t.substr(0, t.find('(')) : ExtractToken(t, " ", 1);
    // An empty word falls back to the whole type text.
    field.SetDataType(word.empty() ? t : word);
    // The flags are substring tests on the whole text: "int(10) unsigned zerofill" sets both
    // Unsigned and Zerofill.
    field.Unsigned = Contains(t, "unsigned");
    field.Zerofill = Contains(t, "zerofill");
    field.Binary = Contains(t, "binary");

    std::string p;
    const std::size_t open = t.find('(');
    if (open != std::string::npos) {
        // The parameters end at the next "(" or ")": "decimal(10,2)" gives "10,2", hence Length 10
        // and Decimals 2; "datetime(6)" gives Length 6; with no "(" p stays empty and Length is
        // left as it was.
        const std::size_t close = t.find_first_of("()", open + 1);
        p = t.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    switch (field.Category) {
    case TAdmFieldCategory::Integer:
    case TAdmFieldCategory::Character:
    case TAdmFieldCategory::DateTime:  // fractional-second digits on 5.6 and later
        if (IsNumeric(p)) field.Length = std::atoi(p.c_str());
        break;
    case TAdmFieldCategory::Real: {
        const std::string len = ExtractToken(p, ",", 1);
        const std::string dec = Contains(p, ",") ? ExtractToken(p, ",", 2) : std::string();
        if (IsNumeric(len)) field.Length = std::atoi(len.c_str());
        if (IsNumeric(dec)) field.Decimals = std::atoi(dec.c_str());
        break;
    }
    case TAdmFieldCategory::Set:
    case TAdmFieldCategory::Enum: {
        // Up to the last ")": a member may itself hold "(" or ")".
        const std::size_t close = t.rfind(')');
        // Example: "enum('a)','b')" gives Values "'a)','b'", since the last ")" is the list's own.
        if (open != std::string::npos && close != std::string::npos && close > open)
            field.Values = t.substr(open + 1, close - open - 1);
        break;
    }
    case TAdmFieldCategory::Blob:
        break;
    }
}

namespace {

// The text with the insides of quoted names and strings replaced by "x" (same length,
// quotes kept), so that words are looked for only among the statement's own.
std::string MaskQuoted(const std::string& text)
{
    std::string masked = text;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!quote) {
            // The opening quote itself is kept unmasked; only what follows is masked until the
            // matching quote.
            if (c == '`' || c == '\'' || c == '"') quote = c;
            continue;
        }
        if (c == quote) {
            // A doubled quote is an escaped quote: both become "x" and the text stays quoted.
            // Example: DEFAULT 'it''s' becomes DEFAULT 'xxxxx', same length, so positions found in
            // the masked text apply to the original.
            if (i + 1 < text.size() && text[i + 1] == quote) {
                masked[i] = masked[i + 1] = 'x';
                ++i;
            } else {
                quote = 0;
            }
        } else if (c == '\\' && quote != '`') {
            masked[i] = 'x';
            if (i + 1 < text.size()) masked[++i] = 'x';
        } else {
            masked[i] = 'x';
        }
    }
    return masked;
}

bool StartsWithWord(const std::string& text, std::size_t pos, const std::string& word)
{
    // The word must be followed by the end, a space, "(" or "`", so "CONSTRAINTS" does not match
    // "CONSTRAINT".
    return text.compare(pos, word.size(), word) == 0 &&
           (pos + word.size() == text.size() || text[pos + word.size()] == ' ' ||
            text[pos + word.size()] == '(' || text[pos + word.size()] == '`');
}

// The CREATE TABLE text with "CONSTRAINT <name>" taken off every foreign key whose name
// is taken; the server then names the key after the new table.
std::string WithoutTakenKeyNames(const std::string& createSql,
                                 const std::function<bool(const std::string&)>& taken)
{
    const std::string masked = MaskQuoted(createSql);
    std::string out;
    std::size_t lineStart = 0;
    while (lineStart < createSql.size()) {
        // Lines are cut at line feeds of the masked text, so a line feed inside a string or name
        // does not split a line.
        std::size_t lineEnd = masked.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = createSql.size();
        const std::string m = masked.substr(lineStart, lineEnd - lineStart);
        const std::string line = createSql.substr(lineStart, lineEnd - lineStart);
        std::size_t b = 0;
        while (b < m.size() && (m[b] == ' ' || m[b] == '\t')) ++b;
        std::size_t fk = std::string::npos;
        if (StartsWithWord(m, b, "CONSTRAINT")) {
            const std::size_t at = m.find(" FOREIGN KEY", b);
            if (at != std::string::npos && StartsWithWord(m, at + 1, "FOREIGN KEY")) fk = at + 1;
        }
        // b + 10 is just past "CONSTRAINT"; the text up to FOREIGN KEY is the key's name. If
        // taken, the line keeps its indent and starts at FOREIGN KEY: "  CONSTRAINT `fk1` FOREIGN
        // KEY (`a`) ..." becomes "  FOREIGN KEY (`a`) ...".
        if (fk != std::string::npos && taken(Unquote(line.substr(b + 10, fk - b - 10))))
            out += line.substr(0, b) + line.substr(fk);
        else
            out += line;
        // The line feed is put back only between lines, so a text without a trailing line feed
        // gains none.
        if (lineEnd < createSql.size()) out += '\n';
        lineStart = lineEnd + 1;
    }
    return out;
}

}  // namespace

void ParseForeignKeys(const std::string& createSql, TAdmTable* table, TAdmForeignKeys& keys)
{
    // Only lines that begin with CONSTRAINT or FOREIGN KEY are keys; names and strings
    // (a column called "a REFERENCES b", a comment quoting a key) never count.
    const std::string masked = MaskQuoted(createSql);
    std::size_t lineStart = 0;
    while (lineStart < createSql.size()) {
        std::size_t lineEnd = masked.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = createSql.size();
        std::string m = masked.substr(lineStart, lineEnd - lineStart);
        std::string line = createSql.substr(lineStart, lineEnd - lineStart);
        // Advanced here, before any continue below, so every path moves to the next line.
        lineStart = lineEnd + 1;
        // CR and the trailing comma are cut from both copies in step, keeping them the same
        // length.
        while (!m.empty() && (m.back() == '\r' || m.back() == ',')) {
            m.pop_back();
            line.pop_back();
        }
        std::size_t b = 0;
        while (b < m.size() && (m[b] == ' ' || m[b] == '\t')) ++b;
        std::size_t fk = std::string::npos;
        // A key line without CONSTRAINT has no name; fk == b marks it.
        if (StartsWithWord(m, b, "FOREIGN KEY")) {
            fk = b;
        } else if (StartsWithWord(m, b, "CONSTRAINT")) {
            const std::size_t at = m.find(" FOREIGN KEY", b);
            if (at != std::string::npos && StartsWithWord(m, at + 1, "FOREIGN KEY")) fk = at + 1;
        }
        if (fk == std::string::npos) continue;
        // REFERENCES must stand on the same line as FOREIGN KEY.
        const std::size_t ref = m.find(" REFERENCES ", fk);
        if (ref == std::string::npos) continue;

        // The key is added before its parts are read so they can be filled in place; it is removed
        // again below when a part is missing.
        TAdmForeignKey* key = keys.Add(table);
        // fk + 11 is just past "FOREIGN KEY"; l1 holds the local column list, r the text after "
        // REFERENCES ", and mr its masked twin for finding words.
        const std::string l1 = line.substr(fk + 11, ref - fk - 11);
        const std::string r = line.substr(ref + 12);
        const std::string mr = m.substr(ref + 12);

        std::size_t pos = 0;
        for (const std::string& c : ReadNameList(l1, pos)) key->Columns().Add(c);
        // Only a CONSTRAINT line gives a name.
        if (fk != b) key->Name = Unquote(line.substr(b + 10, fk - b - 10));

        pos = 0;
        const std::vector<std::string> refName = ReadQualifiedName(r, pos);
        // A table written with its database: only the table.
        key->RefTable = refName.empty() ? std::string() : refName.back();
        for (const std::string& c : ReadNameList(r, pos)) key->RefColumns().Add(c);

        // ON DELETE and ON UPDATE are looked for in the masked text, so the words inside a quoted
        // name never count; the offsets are then used on r.
        const std::size_t del = mr.find(" ON DELETE ");
        if (del != std::string::npos) key->OnDelete = ParseAction(r.substr(del + 11));
        const std::size_t upd = mr.find(" ON UPDATE ");
        if (upd != std::string::npos) key->OnUpdate = ParseAction(r.substr(upd + 11));

        // Example: "CONSTRAINT `fk1` FOREIGN KEY (`a`) REFERENCES `p` (`id`) ON DELETE CASCADE"
        // yields columns a, name fk1, table p, columns id, OnDelete Cascade. Lacking columns,
        // table or referenced columns, the key is removed.
        if (key->Columns().Count() == 0 || key->RefTable.empty() || key->RefColumns().Count() == 0)
            keys.Remove(key);
    }
}

bool IsCurrentTimeDefault(const std::string& value)
{
    std::string v = Lower(Trim(value));
    static const char* const names[] = {"current_timestamp", "now", "localtime", "localtimestamp"};
    for (const char* n : names) {
        const std::string name = n;
        if (v.compare(0, name.size(), name) != 0) continue;
        const std::string rest = v.substr(name.size());
        // A bare name counts except "now": "current_timestamp" is true, "now" false.
        if (rest.empty()) return name != "now";
        if (rest.front() != '(' || rest.back() != ')') continue;
        const std::string inner = rest.substr(1, rest.size() - 2);
        // With parentheses the inside must be empty or digits: "now()" and "current_timestamp(6)"
        // are true, "current_timestamp(x)" false.
        if (inner.empty() || std::all_of(inner.begin(), inner.end(),
                                         [](unsigned char c) { return std::isdigit(c); }))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- TAdmTable

std::string TAdmTable::GetCreateSQL()
{
    TMySQLServer* server = ServerOf(*this);
    // Empty when the table has no server.
    return server ? server->GetCreateTable(Name) : std::string();
}

bool TAdmTable::LoadFields()
{
    // Cleared first so a reload replaces the fields; with no server the table ends with none and
    // the call still returns true.
    fields_.Clear();
    TMySQLServer* server = ServerOf(*this);
    if (!server) return true;
    const std::string q = ServerQuoteName(server, Name);
    const bool full = server->IntVer() >= 40100;  // collation and comment
    ForEachRow(*server, std::string(full ? "show full columns from " : "show columns from ") + q,
               [&](TMySQLDataset& ds) {
        TAdmField* f = fields_.Add(this);
        // OrigName equals Name at load.
        f->Name = f->OrigName = Col(ds, "Field");
        const std::string t = Col(ds, "Type");
        ParseColumnType(*f, t);
        // Only "YES" counts as nullable.
        f->Null = Col(ds, "Null") == "YES";
        const std::string extra = Col(ds, "Extra");
        const std::string extraLower = Lower(extra);
        f->AutoIncrement = Contains(extraLower, "auto_increment");
        f->Default = Col(ds, "Default");
        // MySQL 8 marks expression defaults; the current-time functions are bare on
        // every version.
        f->DefaultExpression = !f->Default.empty() &&
            (Contains(extraLower, "default_generated") ||
             (f->Category == TAdmFieldCategory::DateTime && IsCurrentTimeDefault(f->Default)));
        const std::size_t on = extraLower.find("on update ");
        // The lowered text has the same length, so the offset applies to the original and keeps
        // its case: "on update CURRENT_TIMESTAMP" gives "CURRENT_TIMESTAMP".
        if (on != std::string::npos) f->OnUpdate = ExtractToken(extra.substr(on + 10), " ", 1);
        f->Collation = Col(ds, "Collation");
        f->Comment = Col(ds, "Comment");
        // "VIRTUAL GENERATED" / "STORED GENERATED"; MariaDB before 10.2 "VIRTUAL" / "PERSISTENT".
        if (Contains(extraLower, "virtual") || Contains(extraLower, "persistent") ||
            Contains(extraLower, "stored generated")) {
            // "stored generated" and "persistent" give stored; "virtual" gives not stored.
            f->GeneratedStored = !Contains(extraLower, "virtual");
            f->Generated = "?";  // the expression is read below
        }
    });

    // Generation expressions (MariaDB 10.2+, MySQL 5.7+); without one a column would be
    // written back as an ordinary column.
    bool anyGenerated = false;
    for (const TAdmField* f : fields_) anyGenerated = anyGenerated || !f->Generated.empty();
    const bool listsExpressions = IsMariaDB(*server) ? server->IntVer() >= 100205 : server->IntVer() >= 50706;
    if (anyGenerated) {
        // The "?" marks are cleared on every field; only the query below puts expressions back, so
        // where the server lists none, generated columns end with an empty Generated.
        for (TAdmField* f : fields_) f->Generated.clear();
    }
    if (anyGenerated && listsExpressions) {
        // The database's own name, quoted and escaped, or database() when the table's database has
        // no name.
        const std::string schema = Database && !Database->Name.empty()
                                       ? "'" + server->EscapeString(Database->Name) + "'"
                                       : std::string("database()");
        ForEachRow(*server,
                   "select COLUMN_NAME, GENERATION_EXPRESSION from information_schema.COLUMNS where "
                   "TABLE_SCHEMA = " + schema + " and TABLE_NAME = '" + server->EscapeString(Name) + "'",
                   [&](TMySQLDataset& ds) {
            const std::string name = Col(ds, "COLUMN_NAME");
            // Matched by exact, case-sensitive name.
            for (TAdmField* f : fields_)
                if (f->Name == name) f->Generated = Col(ds, "GENERATION_EXPRESSION");
        });
    }

    // MariaDB 10.2.7 and later tell literals (quoted) from expressions in the column
    // defaults of information_schema; SHOW COLUMNS shows both bare.
    if (IsMariaDB(*server) && server->IntVer() >= 100207 && fields_.Count() > 0) {
        const std::string schema = Database && !Database->Name.empty()
                                       ? "'" + server->EscapeString(Database->Name) + "'"
                                       : std::string("database()");
        ForEachRow(*server,
                   "select COLUMN_NAME, COLUMN_DEFAULT from information_schema.COLUMNS where "
                   "TABLE_SCHEMA = " + schema + " and TABLE_NAME = '" +
                       server->EscapeString(Name) + "'",
                   [&](TMySQLDataset& ds) {
            const std::string name = Col(ds, "COLUMN_NAME");
            const std::string def = Col(ds, "COLUMN_DEFAULT");
            for (TAdmField* f : fields_) {
                if (f->Name != name) continue;
                // No default or NULL: not an expression.
                if (def.empty() || def == "NULL") {
                    f->DefaultExpression = false;
                } else if (def == "''") {
                    // An empty literal default: kept as written, else it would read as none.
                    f->Default = def;
                    f->DefaultExpression = true;
                } else if (def.front() != '\'' && !IsPlainNumber(def)) {
                    f->Default = def;
                    f->DefaultExpression = true;
                }
            }
        });
    }

    if (server->IntVer() > 32300) {
        // The pattern is escaped so that "_" and "%" in the name match only themselves;
        // the exact row is taken in case the server does not treat "\" as LIKE's escape.
        bool found = false;
        ForEachRow(*server,
                   "show table status like '" + server->EscapeString(LikePatternOf(Name)) + "'",
                   [&](TMySQLDataset& ds) {
            // LIKE can return more than one row; only the first row whose Name equals the table's
            // is used.
            if (found || Col(ds, "Name") != Name) return;
            found = true;
            // "Engine" since 4.1; older servers call it "Type".
            Type = HasCol(ds, "Engine") ? Col(ds, "Engine") : Col(ds, "Type");
            Row_format = Col(ds, "Row_format");
            Rows = Col(ds, "Rows");
            Avg_row_length = Col(ds, "Avg_row_length");
            Data_length = Col(ds, "Data_length");
            Max_data_length = Col(ds, "Max_data_length");
            Index_length = Col(ds, "Index_length");
            Data_free = Col(ds, "Data_free");
            Auto_increment = Col(ds, "Auto_increment");
            Create_time = Col(ds, "Create_time");
            Update_time = Col(ds, "Update_time");
            Check_time = Col(ds, "Check_time");
            Create_options = Col(ds, "Create_options");
            Comment = Col(ds, "Comment");
            // Checksum and DelayKeyWrite are substring tests on the lowered Create_options.
            const std::string options = Lower(Create_options);
            Checksum = Contains(options, "checksum");
            DelayKeyWrite = Contains(options, "delay_key_write");
        });
    }
    return true;
}

bool TAdmTable::LoadIndexes()
{
    indexes_.Clear();
    TMySQLServer* server = ServerOf(*this);
    if (!server) return true;
    std::string previous;
    TAdmIndex* current = nullptr;
    // The rows of one index come one after another, so a new index starts whenever Key_name
    // changes: key "idx" on rows for a (1) and b (2) becomes one index with two fields.
    ForEachRow(*server, "show index from " + ServerQuoteName(server, Name), [&](TMySQLDataset& ds) {
        const std::string keyName = Col(ds, "Key_name");
        if (!current || keyName != previous) {
            previous = keyName;
            current = indexes_.Add(this);
            current->Kind = TAdmIndexKind::Index;
            current->Name = current->OrigName = keyName;
            // PRIMARY is a primary key whatever Non_unique says, so only other keys are tested for
            // uniqueness.
            if (SameTextAscii(keyName, "primary")) current->Kind = TAdmIndexKind::PrimaryKey;
            if (current->Kind == TAdmIndexKind::Index) {
                // Any Non_unique other than "1" means unique.
                const bool unique = Col(ds, "Non_unique") != "1";
                if (unique) current->Kind = TAdmIndexKind::Unique;
                current->Unique = unique;
            }
            // Fulltext is read from Comment or from Index_type, whichever the server gives;
            // Index_type SPATIAL wins last.
            if (HasCol(ds, "Comment") && SameTextAscii(Col(ds, "Comment"), "fulltext"))
                current->Kind = TAdmIndexKind::FullText;
            const std::string indexType = Upper(Col(ds, "Index_type"));
            if (indexType == "FULLTEXT") current->Kind = TAdmIndexKind::FullText;
            if (indexType == "SPATIAL") current->Kind = TAdmIndexKind::Spatial;
            current->Collation = Col(ds, "Collation");
            current->Cardinality = Col(ds, "Cardinality");
            current->Packed = Col(ds, "Packed");
        }
        TAdmIndexField* f = current->Fields().Add(this);
        // Taken from the server; an empty value gives 0.
        f->SeqInIndex = std::atoi(Col(ds, "Seq_in_index").c_str());
        f->ColumnName = Col(ds, "Column_name");
        f->KeyName = keyName;
        f->SubPart = Col(ds, "Sub_part");
    });
    return true;
}

bool TAdmTable::LoadForeignKeys() { return LoadForeignKeys(GetCreateSQL()); }

// Takes a CREATE text the caller may already hold, so it is not read twice.
bool TAdmTable::LoadForeignKeys(const std::string& createSql)
{
    foreignKeys_.Clear();
    ParseForeignKeys(createSql, this, foreignKeys_);
    return true;
}

QString TAdmTable::Rename(const QString& newName)
{
    TMySQLServer* server = ServerOf(*this);
    QString result = GetDisplayName();
    // The new name is encoded in the connection's code page; an empty result or a name the
    // database already has gives a message and no change.
    const std::string target = AdmEncodeName(newName, CodePageOf(server));
    if (target.empty() || (Database && Database->FindTable(target))) {
        ShowMessageBox(QStringLiteral("%1 is either invalid or the table already exists in the %2 database.")
                           .arg(newName, Database ? Database->GetDisplayName() : QString()));
        return result;
    }
    try {
        if (!server) throw EDatabaseError("The table has no connection.");
        // Name changes only after the server has renamed the table, so on failure the model keeps
        // the old name and the old display name is returned.
        server->ExecSQL("alter table " + ServerQuoteName(server, Name) + " rename " +
                        ServerQuoteName(server, target));
        Name = target;
        result = GetDisplayName();
    } catch (const std::exception& e) {
        // The server's reason goes on a line of its own under the fixed text.
        ShowMessageBox(QStringLiteral("Could not rename table.\n") +
                       DecodeServerText(e.what(), CodePageOf(server)));
    }
    return result;
}

bool TAdmTable::EmptyTable()
{
    TMySQLServer* server = ServerOf(*this);
    try {
        if (!server) throw EDatabaseError("The table has no connection.");
        server->ExecSQL("delete from " + ServerQuoteName(server, Name));
        return true;
    } catch (const std::exception& e) {
        // The server's message is shown and false returned; the table is left as the server left
        // it.
        ShowServerMessage(e.what(), CodePageOf(server));
        return false;
    }
}

bool TAdmDatabase::DropTable(const std::string& name)
{
    TMySQLServer* server = Server();
    try {
        // Connects first, so the drop runs on the database's own connection.
        SetConnected(true);
        server->ExecSQL("drop table " + ServerQuoteName(server, name));
        return true;
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), CodePageOf(server));
        return false;
    }
}

void TAdmTable::CopyToDatabase(TAdmDatabase* target, bool copyStructure, bool copyData)
{
    TMySQLServer* source = ServerOf(*this);
    // Nothing is done without a source server or target, or when the source fails the version
    // check.
    if (!source || !target || source->IntVer() <= 32319) return;
    TMySQLServer* trg = target->Server();
    // The target's connection is pointed at the target database before connecting, and the list
    // read so FindTable sees the tables there.
    trg->SetDatabaseName(target->Name);
    if (!target->GetConnected()) target->SetConnected(true);
    target->RefreshTables();

    std::string n = Name;
    // A free name is sought only when the structure is copied: "t" becomes "t_copy", then
    // "t_copy1", "t_copy2" and so on. With data only, rows go into the same-named table.
    if (copyStructure && target->FindTable(n)) {
        n += "_copy";
        if (target->FindTable(n)) {
            const std::string base = n;
            for (int k = 1;; ++k) {
                n = base + std::to_string(k);
                if (!target->FindTable(n)) break;
            }
        }
    }
    // The definition is read and made in UTF-8 whatever the connections' code pages: in
    // a page, each character of a name, comment, default, member or expression that the
    // page lacks would come back as "?". Names of the model (in the page) are converted
    // for those statements.
    const std::string utf8 = trg->IntVer() >= 50503 ? "utf8mb4" : trg->IntVer() >= 40100 ? "utf8" : "";
    auto inText = [&](TMySQLServer* server, const std::string& name) {
        return utf8.empty() ? name : NameInUtf8(name, CodePageOf(server));
    };
    const std::string quotedN = ServerQuoteName(trg, inText(trg, n));

    bool created = false;
    // The failure is held so that the keeper restores the settings and the table list is read
    // before it is raised again.
    std::exception_ptr failure;
    {
        // The connections are shared: each session setting changed here is put back as it
        // was when the copy ends, whatever happens, before the table list is read again.
        TSessionKeeper session;
        try {
            if (!utf8.empty()) {
                session.ReadWholeText(*trg, utf8);
                // Set once when source and target share one server.
                if (source != trg) session.ReadWholeText(*source, utf8);
            }
            if (copyStructure) {
                // Foreign key names are one per database: a name the target database has
                // already is left to the server to make anew (any name where it cannot be
                // looked up).
                std::set<std::string> taken;
                const bool listed = trg->IntVer() >= 50000;
                if (listed) {
                    ForEachRow(*trg,
                               "select CONSTRAINT_NAME from information_schema.TABLE_CONSTRAINTS where "
                               "CONSTRAINT_SCHEMA = " +
                                   TRowWriter::HexLiteral(inText(trg, target->Name), utf8) +
                                   " and CONSTRAINT_TYPE = 'FOREIGN KEY'",
                               [&](TMySQLDataset& ds) { taken.insert(Lower(ds.Fields()[0]->AsString())); });
                }
                const std::string createSql = source->GetCreateTable(inText(source, Name));
                TSplitArray lines = SplitText(WithoutTakenKeyNames(createSql,
                                                                   [&](const std::string& name) {
                                                                       // Where the names could not be listed, every name
                                                                       // counts as taken, so every CONSTRAINT name is
                                                                       // removed.
                                                                       return !listed || taken.count(Lower(name)) > 0;
                                                                   }),
                                              "\n");
                if (lines.empty() || !Contains(Upper(lines[0]), "CREATE TABLE")) return;
                // The first line is replaced whole by one naming the target table; the lines after
                // it keep the definition.
                lines[0] = " create table " + quotedN + " (";
                // Joined with line feeds so that a literal spread over lines keeps them.
                std::string statement;
                for (const std::string& l : lines) statement += l + "\n";
                if (trg->IntVer() > 32351)
                    session.Change(*trg, "foreign_key_checks", [](const std::string&) { return "0"; });
                trg->ExecSQL(statement);
                // Set only after the create succeeded, so the catch drops only a table this call
                // made.
                created = true;
            }
            if (copyData) {
                // Rows keep their 0 in an auto-increment column.
                if (trg->IntVer() >= 40100)
                    session.Change(*trg, "sql_mode", [](const std::string& old) {
                        return old.empty() ? std::string("NO_AUTO_VALUE_ON_ZERO") : old + ",NO_AUTO_VALUE_ON_ZERO";
                    });
                // Generated columns take no value: only the others are named on both sides.
                std::string names;
                bool generated = false;
                ForEachRow(*source, "show columns from " + ServerQuoteName(source, inText(source, Name)),
                           [&](TMySQLDataset& ds) {
                               const std::string extra = Lower(Col(ds, "Extra"));
                               if (Contains(extra, "virtual") || Contains(extra, "persistent") ||
                                   Contains(extra, "stored generated")) {
                                   generated = true;
                                   return;
                               }
                               if (!names.empty()) names += ", ";
                               names += ServerQuoteName(source, Col(ds, "Field"));
                           });
                // Qualified with the source database, since the statement runs on the target's
                // connection.
                const std::string from = ServerQuoteName(source, inText(source, Database->Name)) + "." +
                                         ServerQuoteName(source, inText(source, Name));
                // Without generated columns, select * copies every column in table order.
                trg->ExecSQL(generated ? "insert into " + quotedN + " (" + names + ") select " + names +
                                             " from " + from
                                       : "insert into " + quotedN + " select * from " + from);
            }
        } catch (...) {
            // A failed copy leaves nothing behind that it made.
            if (created) {
                try {
                    // A failure to drop is passed over so that the copy's own error is the one
                    // raised.
                    trg->ExecSQL("drop table " + quotedN);
                } catch (...) {
                }
            }
            failure = std::current_exception();
        }
    }
    // Runs after the keeper's scope has closed, so the settings are already back.
    target->RefreshTables();
    // The copy's error reaches the caller only after the table list is read again.
    if (failure) std::rethrow_exception(failure);
}
