// The source database's stored procedures, functions and triggers in a script, each as
// its DROP and the server's own CREATE text without the definer, between DELIMITER lines.
#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/MySQLServer.h"
#include "model/BackupScript.h"
#include "model/MySQLDumpInternals.h"
#include "platform/SqlWords.h"

using namespace mysqldump;

namespace {

std::string Field(MYSQL_ROW row, unsigned long* lengths, int index) {
    if (index < 0 || !row[index]) return {};
    return std::string(row[index], lengths[index]);
}

int ColumnIndex(TMySQLResult& result, const std::string& name) {
    MYSQL_FIELD* fields = MySQLFunctions().mysql_fetch_fields(result.Get());
    for (unsigned i = 0; i < result.NumFields(); ++i)
        if (Lower(std::string(fields[i].name, fields[i].name_length)) == Lower(name)) return int(i);
    return -1;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t SkipBlanks(const std::string& text, std::size_t p) {
    while (p < text.size() && Blank(text[p])) ++p;
    return p;
}

bool WordAt(const std::string& text, std::size_t p, const std::string& word) {
    if (p + word.size() > text.size()) return false;
    return Lower(text.substr(p, word.size())) == Lower(word);
}

// The end of one part of an account name at p (`a``b`, 'a', "a" or a bare word), or npos.
std::size_t AccountPartEnd(const std::string& text, std::size_t p) {
    if (p >= text.size()) return std::string::npos;
    const char quote = text[p];
    if (quote == '`' || quote == '\'' || quote == '"') {
        for (std::size_t i = p + 1; i < text.size(); ++i) {
            if (text[i] == '\\' && quote != '`') {
                ++i;
            } else if (text[i] == quote) {
                if (i + 1 < text.size() && text[i + 1] == quote) {
                    ++i;
                    continue;
                }
                return i + 1;
            }
        }
        return std::string::npos;
    }
    std::size_t i = p;
    while (i < text.size() && !Blank(text[i]) && text[i] != '@' && text[i] != '(') ++i;
    if (i == p) return std::string::npos;
    // CURRENT_USER()
    if (text.compare(i, 2, "()") == 0) i += 2;
    return i;
}

// The CREATE text without its "DEFINER=..." clause: the restoring account owns the
// object, as another server may not know the account that made it. A text whose clause
// cannot be read stays as it is.
std::string WithoutDefiner(const std::string& text) {
    std::size_t p = SkipBlanks(text, 0);
    if (!WordAt(text, p, "CREATE")) return text;
    std::size_t before = p + 6;  // behind the word before the clause
    std::size_t clause = SkipBlanks(text, before);
    // A view's algorithm stands before it.
    if (WordAt(text, clause, "ALGORITHM")) {
        p = SkipBlanks(text, clause + 9);
        if (p >= text.size() || text[p] != '=') return text;
        p = SkipBlanks(text, p + 1);
        while (p < text.size() && !Blank(text[p])) ++p;
        before = p;
        clause = SkipBlanks(text, before);
    }
    if (clause == before || !WordAt(text, clause, "DEFINER")) return text;
    p = SkipBlanks(text, clause + 7);
    if (p >= text.size() || text[p] != '=') return text;
    p = AccountPartEnd(text, SkipBlanks(text, p + 1));
    if (p == std::string::npos) return text;
    std::size_t at = SkipBlanks(text, p);
    if (at < text.size() && text[at] == '@') {
        p = AccountPartEnd(text, SkipBlanks(text, at + 1));
        if (p == std::string::npos) return text;
    }
    const std::size_t rest = SkipBlanks(text, p);
    if (rest == p) return text;
    return text.substr(0, clause) + text.substr(rest);
}

bool IsUtf8Set(const std::string& set) {
    const std::string s = Lower(set);
    return s == "utf8" || s == "utf8mb3" || s == "utf8mb4";
}

// The client character set an object was made under, where its text as the script holds
// it reads alike in that one and every name the restore writes into it can be held
// there: the UTF-8 sets (without four-byte characters in utf8mb3). Else the text stays in
// the script's set (empty).
std::string ClientSetFor(const std::string& client, const std::string& scriptSet, const std::string& text) {
    if (client.empty() || Lower(client) == Lower(scriptSet) || !IsUtf8Set(client) || !IsUtf8Set(scriptSet)) return {};
    const bool fourBytes = std::any_of(text.begin(), text.end(), [](char c) { return (unsigned char)c >= 0xF0; });
    return fourBytes && Lower(client) != "utf8mb4" ? std::string() : client;
}

// A delimiter the text does not hold anywhere (a name or a string may hold ";;").
std::string DelimiterFor(const std::string& text) {
    for (const char* candidate : {";;", "$$", "//", "~~", "$$$$", "~~~~"})
        if (text.find(candidate) == std::string::npos) return candidate;
    return {};
}

}  // namespace

bool TMySQLDump::Run::WritesRoutines() const {
    // The replay on a target takes the script statement by statement, without
    // DELIMITER lines: a run to a server stays as it was.
    return d.dumpRoutines_ && Has(TO::toDumpToFile) && !Has(TO::toDumpToServer) && Has(TO::toCreateTables) &&
           d.source_->IntVer() >= 50000;
}

void TMySQLDump::Run::Routines() {
    TMySQLServer& source = *d.source_;
    // Names come quoted whatever the session said before.
    source.ExecSQL("set sql_quote_show_create = 1");
    std::vector<std::pair<std::string, std::string>> routines;  // kind, name
    {
        auto lock = source.LockHandle();
        // Functions first: a procedure may call them.
        TMySQLResult result =
            Query(source, "select ROUTINE_TYPE, ROUTINE_NAME from information_schema.ROUTINES where " +
                              InSessionDatabase("ROUTINE_SCHEMA") +
                              " and ROUTINE_TYPE in ('FUNCTION', 'PROCEDURE') order by ROUTINE_TYPE, ROUTINE_NAME");
        while (MYSQL_ROW row = result.Fetch()) {
            unsigned long* len = result.Lengths();
            routines.emplace_back(Field(row, len, 0), Field(row, len, 1));
        }
    }
    for (const auto& [kind, name] : routines) {
        const bool function = Lower(kind) == "function";
        StoredObject(function ? "FUNCTION" : "PROCEDURE", name, function ? "Create Function" : "Create Procedure");
        if (d.Stopped()) return;
    }
}

void TMySQLDump::Run::Triggers() {
    TMySQLServer& source = *d.source_;
    // SHOW CREATE TRIGGER came with 5.1.21.
    if (source.IntVer() < 50121) return;
    source.ExecSQL("set sql_quote_show_create = 1");
    std::set<std::string> tables;
    for (int i = 0; i < d.tables_.Count(); ++i) tables.insert(d.tables_[i]);
    std::vector<std::string> triggers;
    // In the order they fire, so that each one made after the other fires in its place.
    for (const char* order : {"EVENT_OBJECT_TABLE, ACTION_ORDER, TRIGGER_NAME", "EVENT_OBJECT_TABLE, TRIGGER_NAME"}) {
        try {
            triggers.clear();
            auto lock = source.LockHandle();
            TMySQLResult result =
                Query(source, "select TRIGGER_NAME, EVENT_OBJECT_TABLE from information_schema.TRIGGERS where " +
                                  InSessionDatabase("TRIGGER_SCHEMA") + " order by " + order);
            while (MYSQL_ROW row = result.Fetch()) {
                unsigned long* len = result.Lengths();
                // Only the dumped tables' triggers: another one's table is not in the script.
                if (tables.count(Field(row, len, 1))) triggers.push_back(Field(row, len, 0));
            }
            break;
        } catch (const EDatabaseError&) {
            // A server before ACTION_ORDER: the second order.
            if (std::string(order).find("ACTION_ORDER") == std::string::npos) throw;
        }
    }
    for (const std::string& name : triggers) {
        StoredObject("TRIGGER", name, "SQL Original Statement");
        if (d.Stopped()) return;
    }
}

void TMySQLDump::Run::StoredObject(const std::string& kind, const std::string& name,
                                   const std::string& textColumn) {
    TMySQLServer& source = *d.source_;
    const std::string lower = Lower(kind);
    const std::string quoted = BackQuoted(name);
    std::string text, client;
    backupscript::TObjectSettings settings;
    bool hasText = false;
    {
        auto lock = source.LockHandle();
        TMySQLResult result = Query(source, "show create " + lower + " " + quoted);
        const int iText = ColumnIndex(result, textColumn), iMode = ColumnIndex(result, "sql_mode"),
                  iClient = ColumnIndex(result, "character_set_client"),
                  iCollation = ColumnIndex(result, "collation_connection"),
                  iDatabase = ColumnIndex(result, "Database Collation");
        while (MYSQL_ROW row = result.Fetch()) {
            unsigned long* len = result.Lengths();
            hasText = iText >= 0 && row[iText] != nullptr;
            text = Field(row, len, iText);
            settings.hasMode = iMode >= 0 && row[iMode] != nullptr;
            settings.mode = Field(row, len, iMode);
            client = Field(row, len, iClient);
            settings.collation = Field(row, len, iCollation);
            settings.databaseCollation = Field(row, len, iDatabase);
        }
    }
    // Parameters, results and variables without a character set of their own took the
    // database's default when the object was made: it is made again under that one.
    if (!settings.databaseCollation.empty()) {
        auto lock = source.LockHandle();
        TMySQLResult result = Query(source, "select @@collation_database");
        while (MYSQL_ROW row = result.Fetch()) settings.databaseNow = Field(row, result.Lengths(), 0);
    }
    // Without the body the script would hold half an object: the backup fails instead.
    if (!hasText || text.empty()) {
        const std::string message =
            "The " + lower + " " + quoted + " cannot be backed up: the server shows its definition only to its definer "
            "or an account allowed to read routine bodies, and not to \"" + source.UserName() +
            "\". Back the database up with such an account.";
        LogLine(false, "Get definition of " + lower + " " + name + ": " + message);
        throw EDumpError(message, 12);
    }
    text = WithoutDefiner(text);
    settings.client = ClientSetFor(client, scriptCharset_, text);
    const std::string delimiter = DelimiterFor(text);
    if (delimiter.empty()) {
        const std::string message = "The " + lower + " " + quoted + " holds every delimiter the backup could end it with.";
        LogLine(false, "Get definition of " + lower + " " + name + ": " + message);
        throw EDumpError(message, 12);
    }
    buffer_.BeginUpdate();
    Add(Separator);
    Add(CommentText("# " + std::string(1, char(kind[0])) + Lower(kind.substr(1)) + " " + name));
    Add(Separator);
    Add("drop " + lower + " if exists " + quoted + ";");
    // The object is read again, on every call, in the sql_mode and collation it was made
    // in; the script's own settings come back after it.
    // The lines are the ones a restore into another database admits.
    for (const std::string& line : backupscript::ObjectSettingsBefore(settings)) Add(line);
    Add("DELIMITER " + delimiter);
    Add(text);
    Add(delimiter);
    Add("DELIMITER ;");
    for (const std::string& line : backupscript::ObjectSettingsAfter(settings)) Add(line);
    buffer_.EndUpdate();
    std::string mode;
    if (settings.hasMode && !backupscript::KnownSqlModes(settings.mode, &mode))
        LogLine(true, "The " + lower + " " + name + " is made under " + mode +
                          ": its backup restores into its own database only");
    LogLine(true, "Get definition of " + lower + ": " + name);
    if (processMessages_) Pump();
    CheckStop();
}

backupscript::TObjectSettings TMySQLDump::Run::BackupView(const std::string& name, std::string& text) {
    backupscript::TObjectSettings settings;
    if (!WritesRoutines()) return settings;
    // As its routines: the restoring account owns the view, wherever it is restored, and
    // makes it again in the client set and collation it was made in.
    text = WithoutDefiner(text);
    TMySQLServer& source = *d.source_;
    auto lock = source.LockHandle();
    TMySQLResult result = Query(source, "show create view " + BackQuoted(name));
    const int iClient = ColumnIndex(result, "character_set_client"),
              iCollation = ColumnIndex(result, "collation_connection");
    while (MYSQL_ROW row = result.Fetch()) {
        unsigned long* len = result.Lengths();
        settings.client = ClientSetFor(Field(row, len, iClient), scriptCharset_, text);
        settings.collation = Field(row, len, iCollation);
    }
    return settings;
}
