/*
 * Builds ALTER TABLE and CREATE TABLE statements for a TAdmTable from lists of dropped, added and
 * changed columns, indexes and foreign keys, plus table options, and runs them on the table's
 * database server. BuildAlterTable and BuildCreateTable fill sql_ line by line. Names go through
 * ServerQuoteName, and comments and plain defaults go through Escape. Words placed unquoted are
 * first checked by CheckWord, IsQuotedList or IsPositiveWhole, which throw EInvalidArgument.
 * AlterTable and CreateTable pass a builder to BuildAndRun, which shows a build failure and
 * returns false, returns true when there is nothing to run, and otherwise calls Run.
 */
#include "model/AlterTable.h"

#include <algorithm>
#include <cctype>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmHelpers.h"
#include "model/AdmTable.h"
#include "platform/Exception.h"

namespace {

bool SameTextAscii(const std::string& a, const std::string& b)
{
    // Lengths must match, then each byte is compared after std::tolower; e.g. "Primary" equals
    // "PRIMARY".
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool AllOf(const std::string& s, bool (*ok)(unsigned char))
{
    // An empty string never passes, so CheckWord rejects an empty value too; the cast keeps bytes
    // above 127 from reaching the ctype functions as negative values.
    return !s.empty() && std::all_of(s.begin(), s.end(), [ok](char c) {
        return ok(static_cast<unsigned char>(c));
    });
}

bool WordChar(unsigned char c) { return std::isalnum(c) || c == '_'; }
// A data type may hold blanks, e.g. "double precision", but no parentheses, quotes or commas;
// ColumnDefinition adds lengths itself.
bool TypeChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == ' '; }
bool Digit(unsigned char c) { return std::isdigit(c); }

// Words that go into the statement as they stand must not be able to change what it does.
void CheckWord(const std::string& value, bool (*ok)(unsigned char), const char* what)
{
    if (!AllOf(value, ok))
        throw EInvalidArgument(std::string("Invalid ") + what + ": " + value);
}

// A set or enum member list: single-quoted literals separated by commas.
bool IsQuotedList(const std::string& s)
{
    std::size_t i = 0;
    const auto blanks = [&] { while (i < s.size() && s[i] == ' ') ++i; };
    for (;;) {
        blanks();
        if (i >= s.size() || s[i] != '\'') return false;
        for (++i;; ++i) {
            if (i >= s.size()) return false;
            // A backslash skips the next character, so an escaped quote does not end the literal.
            if (s[i] == '\\') { ++i; continue; }
            if (s[i] == '\'') {
                // Two quotes in a row stand for one quote inside the literal.
                if (i + 1 < s.size() && s[i + 1] == '\'') { ++i; continue; }
                ++i;
                break;
            }
        }
        blanks();
        // Blanks may surround literals and commas; a trailing comma fails because a literal must
        // follow. E.g. "'a', 'it''s'" passes, while "'a'," and "a" fail.
        if (i == s.size()) return true;
        if (s[i] != ',') return false;
        ++i;
    }
}

// A whole number other than 0.
bool IsPositiveWhole(const std::string& s)
{
    // At least one digit and not all zeros: "007" passes, "000" and "" fail.
    return AllOf(s, Digit) && s.find_first_not_of('0') != std::string::npos;
}

std::string Trimmed(const std::string& s)
{
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    // Only blanks, tabs and line breaks are trimmed; an all-blank string gives empty.
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

TAdmAlterTable::TAdmAlterTable(TAdmTable* table) : table_(table) {}

TMySQLServer* TAdmAlterTable::Server() const
{
    // No table or no database gives no server; Version and Escape then fall back, and Run refuses.
    return table_ && table_->Database ? table_->Database->Server() : nullptr;
}

std::uint32_t TAdmAlterTable::Version() const
{
    // A nonzero VersionOverride is used in place of the server's version; with neither, the
    // version is 0, below every threshold tested in this file.
    if (VersionOverride != 0) return VersionOverride;
    TMySQLServer* s = Server();
    return s ? s->IntVer() : 0;
}

std::string TAdmAlterTable::Q(const std::string& name) const
{
    return ServerQuoteName(Server(), name);
}

std::string TAdmAlterTable::Escape(const std::string& text) const
{
    if (TMySQLServer* s = Server()) return s->EscapeString(text);
    // Without a server, each quote and each backslash is doubled; e.g. it's becomes it''s.
    std::string out;
    for (char c : text) {
        if (c == '\'' || c == '\\') out += c == '\'' ? '\'' : '\\';
        out += c;
    }
    return out;
}

std::string TAdmAlterTable::ColumnDefinition(TAdmField& f, bool changeForm, const std::string& d)
{
    // The data type goes in unquoted, so it is checked first; e.g. "int; drop" throws.
    CheckWord(f.DataType, TypeChar, "data type");
    // The change form renames OrigName to Name. The other form puts the caller's word d, e.g. "add
    // column ", before the name; d is empty for CREATE TABLE.
    std::string s = changeForm ? "change column " + Q(f.OrigName) + " " + Q(f.Name) + " " + f.DataType
                               : " " + d + " " + Q(f.Name) + " " + f.DataType;
    const std::uint32_t version = Version();
    switch (f.Category) {
    case TAdmFieldCategory::Integer:
        if (f.Length > 0) s += "(" + std::to_string(f.Length) + ")";
        if (f.Unsigned) s += " unsigned";
        if (f.Zerofill) s += " zerofill";
        break;
    case TAdmFieldCategory::Real:
        // A length with decimals gives (L,D); without them, versions below 32306 get (10,0) and
        // newer ones no size.
        if (f.Length > 0 && f.Decimals >= 0)
            s += "(" + std::to_string(f.Length) + "," + std::to_string(f.Decimals) + ")";
        else if (version < 32306)
            s += "(10,0)";
        // Both forms: a new real column marked unsigned must not come out signed.
        if (f.Unsigned) s += " unsigned";
        if (f.Zerofill) s += " zerofill";
        break;
    case TAdmFieldCategory::Character:
        // A character column without a length gets 50, e.g. varchar(50).
        s += "(" + std::to_string(f.Length > 0 ? f.Length : 50) + ")";
        if (f.Binary) s += " binary";
        break;
    case TAdmFieldCategory::DateTime:
        // Fractional-second digits (datetime(6)); without them the change would cut them.
        if (f.Length > 0) s += "(" + std::to_string(f.Length) + ")";
        break;
    case TAdmFieldCategory::Blob:
        break;
    case TAdmFieldCategory::Set:
    case TAdmFieldCategory::Enum:
        // An empty member list becomes (''), a list with one empty member.
        if (Trimmed(f.Values).empty()) {
            s += "('')";
        } else {
            if (!IsQuotedList(f.Values))
                throw EInvalidArgument("Invalid member list of column " + f.Name + ": " + f.Values);
            s += "(" + f.Values + ")";
        }
        break;
    }
    // A collation is written only for character, blob, set and enum columns; on any other category
    // it is ignored.
    if (!f.Collation.empty() &&
        (f.Category == TAdmFieldCategory::Character || f.Category == TAdmFieldCategory::Blob ||
         f.Category == TAdmFieldCategory::Set || f.Category == TAdmFieldCategory::Enum)) {
        CheckWord(f.Collation, WordChar, "collation");
        s += " collate " + f.Collation;
    }
    if (!f.Generated.empty()) {
        // A generated column takes no default, ON UPDATE or auto_increment.
        s += " as (" + f.Generated + ")" + (f.GeneratedStored ? " stored" : " virtual");
        if (!f.Null) s += " not null";
        if (!f.Comment.empty()) s += " comment '" + Escape(f.Comment) + "'";
        return s;
    }
    s += f.Null ? " null" : " not null";
    // Auto-increment columns take no default. A plain default is put in quotes as it stands; the
    // builders escape it before calling here.
    if (!f.Default.empty() && !f.AutoIncrement) {
        const bool expression =
            f.DefaultExpression ||
            (f.Category == TAdmFieldCategory::DateTime && IsCurrentTimeDefault(f.Default));
        if (!expression) {
            s += " default '" + f.Default + "'";
        } else {
            const std::string& v = f.Default;
            // An expression stays bare when it is a current-time value, already in parentheses, a
            // quoted string, or a b'...' or x'...' literal; any other expression is wrapped, e.g.
            // rand() becomes (rand()).
            const bool bare = IsCurrentTimeDefault(v) || v.front() == '(' || v.front() == '\'' ||
                              ((v.front() == 'b' || v.front() == 'x' || v.front() == 'B' ||
                                v.front() == 'X') && v.size() > 1 && v[1] == '\'');
            s += " default " + (bare ? v : "(" + v + ")");
        }
    }
    if (!f.OnUpdate.empty()) {
        // ON UPDATE accepts only a current-time value; any other text throws before it reaches the
        // statement.
        if (!IsCurrentTimeDefault(f.OnUpdate))
            throw EInvalidArgument("Invalid on update value of column " + f.Name + ": " + f.OnUpdate);
        s += " on update " + f.OnUpdate;
    }
    // auto_increment is written only for integer columns.
    if (f.Category == TAdmFieldCategory::Integer && f.AutoIncrement) s += " auto_increment";
    if (!f.Comment.empty()) s += " comment '" + Escape(f.Comment) + "'";
    return s;
}

std::string TAdmAlterTable::IndexClause(TAdmIndex& index, bool alter) const
{
    // A primary key never carries a name; this clears the index's own Name, not just the output.
    if (index.Kind == TAdmIndexKind::PrimaryKey) index.Name.clear();
    // In ALTER TABLE each index is an add clause; in CREATE TABLE it is a plain list item.
    std::string s = alter ? std::string(" add ") : std::string(" ");
    s += IndexKindWord(index.Kind);
    // Quoted in both statements; a name with a blank would break CREATE TABLE otherwise.
    if (!index.Name.empty()) s += " " + Q(index.Name);
    std::string list;
    for (TAdmIndexField* f : index.Fields()) {
        if (!list.empty()) list += ", ";
        list += Q(f->ColumnName);
        // Spatial and full-text indexes take whole columns (the server lists a spatial
        // index with a prefix it does not accept back).
        if (!f->SubPart.empty() && index.Kind != TAdmIndexKind::Spatial &&
            index.Kind != TAdmIndexKind::FullText) {
            CheckWord(f->SubPart, Digit, "prefix length");
            list += "(" + f->SubPart + ")";
        }
    }
    return s + "(" + list + ")";
}

std::string TAdmAlterTable::ForeignKeyClause(const TAdmForeignKey& key) const
{
    const auto names = [this](const TStringList& list) {
        std::string out;
        for (int i = 0; i < list.Count(); ++i) {
            if (i > 0) out += ", ";
            out += Q(list[i]);
        }
        return out;
    };
    // The column list and REFERENCES with the referenced table and columns come first, then ON
    // DELETE and ON UPDATE only when set; the trailing blank lets the next clause follow.
    std::string s = "(" + names(key.Columns()) + ") " + "REFERENCES " + Q(key.RefTable) + " " + "(" +
                    names(key.RefColumns()) + ") ";
    if (key.OnDelete != TAdmForeignKeyAction::None)
        s += std::string("ON DELETE ") + ForeignKeyActionWord(key.OnDelete) + " ";
    if (key.OnUpdate != TAdmForeignKeyAction::None)
        s += std::string("ON UPDATE ") + ForeignKeyActionWord(key.OnUpdate) + " ";
    return s;
}

void TAdmAlterTable::AddOptions(const std::string& prefix, bool alter)
{
    const std::uint32_t version = Version();
    // In ALTER TABLE the options are clauses: the comma goes between them, never first.
    const auto add = [&](const std::string& text) {
        // The first line of sql_ never gets the prefix. In CREATE TABLE no prefix is used, and
        // each option becomes its own line after the closing parenthesis.
        sql_.Add((alter && sql_.Count() > 0 ? prefix : std::string()) + text);
    };
    if (!TableType.empty()) {
        CheckWord(TableType, WordChar, "table type");
        // "type=" was removed in 5.5; "engine=" is understood from 4.0.18 on.
        add((version >= 40018 ? "engine=" : "type=") + TableType);
    }
    const std::string currentComment = table_ ? table_->Comment : std::string();
    // In ALTER TABLE the comment is written only when it differs from the table's current one, so
    // clearing it writes comment=''. In CREATE TABLE only a non-empty comment is written.
    if (alter ? Comment != currentComment : !Comment.empty())
        add("comment='" + Escape(Comment) + "'");
    // These options are written only for the type spelled exactly "MyISAM"; auto_increment is
    // written only for a whole number other than 0.
    if (TableType == "MyISAM") {
        if (IsPositiveWhole(AutoIncrement)) add("auto_increment=" + AutoIncrement);
        // Written only when a single character, which must be a digit; e.g. "1" gives checksum=1,
        // "" writes nothing and "x" throws.
        if (Checksum.size() == 1) {
            CheckWord(Checksum, Digit, "checksum value");
            add("checksum=" + Checksum);
        }
        if (DelayKeyWrite.size() == 1) {
            CheckWord(DelayKeyWrite, Digit, "delay_key_write value");
            add("delay_key_write=" + DelayKeyWrite);
        }
    }
}

bool TAdmAlterTable::BuildAlterTable()
{
    sql_.Clear();
    const std::uint32_t version = Version();
    const auto line = [this](const std::string& text) {
        sql_.Add((sql_.Count() > 0 ? ", " : "") + text);
    };
    // Drops come first. Each later clause gets a comma only when sql_ already holds a line, so the
    // first clause never starts with one.
    for (TAdmField* f : droppedFields_)
        sql_.Add((sql_.Count() == 0 ? "drop column " : ", drop column ") + Q(f->OrigName));
    for (TAdmField* f : addedFields_) {
        // Escape writes back into the field's Default, so the field holds the escaped text
        // afterwards.
        if (!f->DefaultExpression) f->Default = Escape(f->Default);
        std::string s = ColumnDefinition(*f, false, "add column ");
        // A position is written only above version 32200: "first" in any case puts the column
        // first, and any other value places it after that column.
        if (version > 32200 && !f->Position.empty())
            s += SameTextAscii(f->Position, "first") ? " first" : " after " + Q(f->Position);
        line(s);
    }
    for (TAdmField* f : changedFields_) {
        if (!f->DefaultExpression) f->Default = Escape(f->Default);
        line(ColumnDefinition(*f, true, ""));
    }
    for (int i = 0; i < droppedIndexes_.Count(); ++i) {
        const std::string& name = droppedIndexes_[i];
        // The name PRIMARY, in any case, drops the primary key rather than an index of that name.
        line(SameTextAscii(name, "PRIMARY") ? std::string(" drop primary key ")
                                            : " drop index " + Q(name));
    }
    for (TAdmIndex* index : addedIndexes_) line(IndexClause(*index, true));
    for (int i = 0; i < droppedForeignKeys_.Count(); ++i)
        line(" drop FOREIGN KEY " + Q(droppedForeignKeys_[i]));
    for (TAdmForeignKey* key : addedForeignKeys_) line(" add FOREIGN KEY " + ForeignKeyClause(*key));
    // Options are added only above 32300, separated by ", " from 32328 on and by nothing below
    // that.
    if (version > 32300) AddOptions(version >= 32328 ? ", " : "", true);
    // Nothing to change gives false and no statement; BuildAndRun then reports success without
    // running anything.
    if (sql_.Count() == 0) return false;
    // The header is inserted last, so the separator checks above never count it.
    sql_.Insert(0, "alter table " + Q(table_ ? table_->Name : std::string()));
    return true;
}

bool TAdmAlterTable::BuildCreateTable()
{
    sql_.Clear();
    // Each column line except the first gets a comma; the table name and the opening parenthesis
    // are inserted afterwards at positions 0 and 1.
    for (TAdmField* f : addedFields_) {
        if (!f->DefaultExpression) f->Default = Escape(f->Default);
        sql_.Add((sql_.Count() > 0 ? "," : "") + ColumnDefinition(*f, false, ""));
    }
    for (TAdmIndex* index : addedIndexes_)
        sql_.Add((sql_.Count() > 0 ? ", " : "") + IndexClause(*index, false));
    for (TAdmForeignKey* key : addedForeignKeys_)
        sql_.Add((sql_.Count() > 0 ? ", " : "") + std::string(" FOREIGN KEY ") + ForeignKeyClause(*key));
    // With no columns, indexes or keys there is no statement.
    if (sql_.Count() == 0) return false;
    sql_.Insert(0, "create table " + Q(table_ ? table_->Name : std::string()));
    sql_.Insert(1, "(");
    sql_.Add(")");
    // Options follow the closing parenthesis with no separators.
    if (Version() > 32300) AddOptions("", false);
    return true;
}

bool TAdmAlterTable::AlterTable()
{
    return BuildAndRun(&TAdmAlterTable::BuildAlterTable);
}

bool TAdmAlterTable::CreateTable()
{
    return BuildAndRun(&TAdmAlterTable::BuildCreateTable);
}

bool TAdmAlterTable::BuildAndRun(bool (TAdmAlterTable::*build)())
{
    try {
        // A builder returning false means nothing to do, which counts as success. Only build
        // errors are caught here; Run shows statement failures itself, but its missing-connection
        // error raises to the caller.
        if (!(this->*build)()) return true;
    } catch (const Exception& e) {
        ShowServerMessage(e.what(), Server() ? Server()->Codepage() : -1);
        return false;
    }
    return Run();
}

bool TAdmAlterTable::Run()
{
    TMySQLServer* server = Server();
    if (!server) throw EInvalidOperation("The table has no connection.");
    // Reset on each run; set only when the server's result for the statement could not be known.
    outcomeUnknown_ = false;
    // From the window's thread the statement (and a login first) waits behind the wait box:
    // the windows stay painted, Cancel and the stall watch end a wait on a stopped server.
    TWaitInBox box(server);
    // A failure to open raises to the caller and is not shown here.
    if (!server->Connected()) server->Open();
    if (OnBeforeExecute) {
        bool execute = false;
        // The handler sees the statement lines and must set execute to true, or nothing runs and
        // false is returned.
        OnBeforeExecute(sql_, execute);
        if (!execute) return false;
    }
    try {
        return server->ExecSQL(sql_.Text());
    } catch (const EOutcomeUnknown& e) {
        outcomeUnknown_ = true;
        ShowServerMessage(e.what(), server->Codepage());
        return false;
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), server->Codepage());
        return false;
    }
}
