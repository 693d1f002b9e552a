// The source's tables: flushed logs and read locks, their order and snapshot, and each
// table's definition in the script.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/MySQLServer.h"
#include "client/SQLScriptReader.h"
#include "model/AdmHelpers.h"
#include "model/MySQLDumpInternals.h"
#include "model/StatementObjects.h"
#include "platform/SqlWords.h"

using namespace mysqldump;

namespace {

std::string Field(MYSQL_ROW row, unsigned long* lengths, int index) {
    if (index < 0 || !row[index]) return {};
    return std::string(row[index], lengths[index]);
}

// The statement listing the status of one table, the name escaped through the connection
// (its character set decides what a quote or backslash is). A server that does not take
// "\" as LIKE's escape may list other tables too, so callers take the row of the name.
std::string TableStatusSql(TMySQLServer& server, const std::string& table) {
    return "show table status like '" + server.EscapeString(LikePatternOf(table)) + "'";
}

// Column positions of a result by name (case-insensitive); -1 when absent.
struct Columns {
    std::vector<std::string> names;
    explicit Columns(TMySQLResult& result) {
        MYSQL_FIELD* fields = MySQLFunctions().mysql_fetch_fields(result.Get());
        for (unsigned i = 0; i < result.NumFields(); ++i)
            names.push_back(Lower(std::string(fields[i].name, fields[i].name_length)));
    }
    int operator[](const std::string& name) const {
        const auto it = std::find(names.begin(), names.end(), Lower(name));
        return it == names.end() ? -1 : int(it - names.begin());
    }
};

// Extra of SHOW COLUMNS for a column the server computes: "VIRTUAL GENERATED", "STORED
// GENERATED", "PERSISTENT" (MariaDB before 10.2), "VIRTUAL". MySQL's
// "DEFAULT_GENERATED" marks an expression default, an ordinary column.
bool IsGeneratedExtra(const std::string& lowerExtra) {
    return lowerExtra.find("virtual") != std::string::npos ||
           lowerExtra.find("persistent") != std::string::npos ||
           lowerExtra.find("stored generated") != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Source logs and locks

void TMySQLDump::Run::FlushLogs() {
    Report("Flushing Source Server Logs...", 100, 0);
    try {
        d.source_->ExecSQL("flush logs");
    } catch (const std::exception& e) {
        LogLine(false, std::string("Flush Source Server Logs: ") + e.what());
        throw;
    }
    LogLine(true, "Flush Source Server Logs");
}

void TMySQLDump::Run::LockTables() {
    Report("Locking Source Tables for reading...", 100, 0);
    std::string list;
    // Only a run that writes table definitions locks (as it always did).
    if (Has(TO::toCreateTables))
        for (int i = 0; i < d.tables_.Count(); ++i)
            list += ServerQuoteName(d.source_.get(), d.tables_[i]) + " READ, ";
    if (list.empty()) return;
    list.resize(list.size() - 2);
    try {
        d.source_->ExecSQL("lock tables " + list + ";");
    } catch (const std::exception& e) {
        LogLine(false, std::string("Lock Source Server tables for read: ") + e.what());
        throw;
    }
    LogLine(true, "Lock Source Server tables for read");
    if (processMessages_) Pump();
}

void TMySQLDump::Run::UnlockTables() {
    try {
        d.source_->ExecSQL("unlock tables");
    } catch (const std::exception& e) {
        LogLine(false, std::string("Unlock Source Server tables for read: ") + e.what());
        throw;
    }
    LogLine(true, "Unlock Source Server tables for read");
}

// ---------------------------------------------------------------------------------------
// Tables

void TMySQLDump::Run::TableKinds(std::set<std::string>& views, std::set<std::string>& sequences) {
    if (d.source_->IntVer() < 50002) return;
    auto lock = d.source_->LockHandle();
    TMySQLResult result = Query(*d.source_, "show full tables");
    while (MYSQL_ROW row = result.Fetch()) {
        unsigned long* lengths = result.Lengths();
        if (result.NumFields() < 2) continue;
        const std::string kind = Lower(Field(row, lengths, 1));
        if (kind == "view") views.insert(Field(row, lengths, 0));
        if (kind == "sequence") sequences.insert(Field(row, lengths, 0));
    }
}

void TMySQLDump::Run::FourByteMembers(const std::vector<std::pair<std::string, bool>>& order) {
    TMySQLServer& source = *d.source_;
    if (source.IntVer() < 50000) return;
    std::set<std::string> dumped;
    for (const auto& [table, isView] : order)
        if (!isView) dumped.insert(table);
    // The server writes a member's character of four bytes as "?" in every definition it
    // gives (SHOW CREATE TABLE, the catalog), so the copy's member is "?" and a value
    // that was the member becomes ''. A "?" in such a column's members is named.
    std::vector<std::string> columns;
    try {
        auto lock = source.LockHandle();
        TMySQLResult result = Query(
            source, "select TABLE_NAME, COLUMN_NAME from information_schema.COLUMNS where " +
                        InSessionDatabase("TABLE_SCHEMA") +
                        " and DATA_TYPE in ('enum', 'set') and CHARACTER_SET_NAME in ('utf8mb4', 'utf16', "
                        "'utf16le', 'utf32') and COLUMN_TYPE like '%?%' order by TABLE_NAME, ORDINAL_POSITION");
        while (MYSQL_ROW row = result.Fetch()) {
            unsigned long* lengths = result.Lengths();
            const std::string table = Field(row, lengths, 0);
            if (dumped.count(table))
                columns.push_back(BackQuoted(table) + "." + BackQuoted(Field(row, lengths, 1)));
        }
    } catch (const EDatabaseError&) {
        return;  // the catalog could not be read: nothing is said
    }
    if (columns.empty()) return;
    std::string list;
    for (const std::string& c : columns) list += (list.empty() ? "" : ", ") + c;
    warning_ = "the ENUM or SET members of " + list +
               " may hold characters of four bytes, which the server's definition shows as \"?\": the copy has \"?\" "
               "in their place";
    LogLine(false, "Definition: " + warning_);
    // A script file says so too, where a restore reads it before it replaces the table.
    if (Has(TO::toDumpToFile)) {
        buffer_.BeginUpdate();
        Add(CommentText(std::string(kDefinitionWarning) + list));
        buffer_.EndUpdate();
    }
}

std::int64_t TMySQLDump::Run::RowCount(const std::string& table) {
    TMySQLServer& source = *d.source_;
    auto lock = source.LockHandle();
    // The total only drives the progress. Counting reads a whole InnoDB table, which
    // took as long as a quarter of the dump; the table status has the engine's count
    // (exact for MyISAM and Aria, close for InnoDB).
    if (source.IntVer() >= 32300) {
        TMySQLResult result = Query(source, TableStatusSql(source, table));
        const Columns c(result);
        std::int64_t rows = -1;
        while (MYSQL_ROW row = result.Fetch()) {
            unsigned long* len = result.Lengths();
            if (Field(row, len, c["Name"]) != table) continue;
            const std::string engine = Field(row, len, c["Engine"] >= 0 ? c["Engine"] : c["Type"]);
            if (!engine.empty()) engines_[table] = engine;
            if (c["Rows"] >= 0 && row[c["Rows"]]) rows = std::atoll(row[c["Rows"]]);
        }
        if (rows >= 0) return rows;
    }
    TMySQLResult result = Query(source, "select count(1) from " + ServerQuoteName(&source, table));
    std::int64_t rows = 0;
    while (MYSQL_ROW row = result.Fetch())
        if (row[0]) rows += std::atoll(row[0]);
    return rows;
}

void TMySQLDump::Run::DumpTables() {
    std::set<std::string> views, sequences;
    TableKinds(views, sequences);
    // Sequences come first, since a table's default may take its next value from one;
    // views after every table, since they read them.
    std::vector<std::pair<std::string, bool>> order;
    for (int i = 0; i < d.tables_.Count(); ++i)
        if (sequences.count(d.tables_[i])) order.emplace_back(d.tables_[i], false);
    for (int i = 0; i < d.tables_.Count(); ++i)
        if (!views.count(d.tables_[i]) && !sequences.count(d.tables_[i])) order.emplace_back(d.tables_[i], false);
    const std::size_t firstView = order.size();
    for (int i = 0; i < d.tables_.Count(); ++i)
        if (views.count(d.tables_[i])) order.emplace_back(d.tables_[i], true);
    if (Has(TO::toCreateTables)) OrderViews(order, firstView);

    total_ = 0;
    if (Has(TO::toCreateRecords)) {
        for (const auto& [table, isView] : order) {
            if (!isView) total_ += RowCount(table);
        }
    }
    // Unlocked tables of a live database are read at one moment: InnoDB tables inside
    // one consistent snapshot.
    if (Has(TO::toCreateRecords) && !Has(SO::soLockTables) && d.source_->IntVer() >= 40101) {
        TMySQLServer& source = *d.source_;
        source.ExecSQL("set transaction isolation level repeatable read");
        source.ExecSQL("start transaction with consistent snapshot");
        snapshot_ = true;
        LogLine(true, "Reading InnoDB tables in one consistent snapshot");
    }

    if (Has(TO::toCreateTables)) FourByteMembers(order);

    bool routinesWritten = false;
    for (const auto& [table, isView] : order) {
        // Procedures and functions come before the views, which may call them.
        if (isView && !routinesWritten) {
            routinesWritten = true;
            if (WritesRoutines()) Routines();
            if (d.Stopped()) return;
        }
        try {
            Structure(table, isView);
        } catch (const StopSignal&) {
            throw;
        } catch (const TargetError&) {
            throw;
        } catch (const std::exception& e) {
            LogLine(false, "Get table structure for " + table + ": " + e.what());
            throw;
        }
        if (d.Stopped()) return;
        LogLine(true, "Get table structure for: " + table);
        if (isView) continue;  // a view's rows are its tables' rows
        try {
            Records(table);
        } catch (const StopSignal&) {
            throw;
        } catch (const TargetError&) {
            throw;
        } catch (const std::exception& e) {
            LogLine(false, "Get table data for " + table + ": " + e.what());
            throw;
        }
        if (d.Stopped()) return;
        LogLine(true, "Get table data for: " + table);
    }
    if (!routinesWritten && WritesRoutines()) Routines();
}

void TMySQLDump::Run::OrderViews(std::vector<std::pair<std::string, bool>>& order, std::size_t first) {
    if (order.size() - first < 2) return;
    TMySQLServer& source = *d.source_;
    // The server's text of a view is read as the session reads it: its mode (ANSI_QUOTES
    // quotes its names otherwise), its character set, the server's kind and version.
    const TScriptSession session = ScriptSessionOf(source);
    std::map<std::string, std::size_t> index, upper;  // a view's place in order, by its name and upper-case
    for (std::size_t i = first; i < order.size(); ++i) {
        index[order[i].first] = i;
        const auto [at, added] = upper.emplace(restore::Upper(order[i].first), i);
        if (!added) at->second = SIZE_MAX;  // two views answer to it
    }
    // Each view's views read: a name with no database, or with the source's, that is a
    // view of the dump (letter case aside only where one view alone answers to it).
    std::vector<std::vector<std::size_t>> reads(order.size());
    for (std::size_t i = first; i < order.size(); ++i) {
        std::string text;
        try {
            text = source.GetCreateTable(order[i].first);
        } catch (const EDatabaseError&) {
            continue;  // its definition's step fails, naming it
        }
        viewTexts_[order[i].first] = text;
        for (const restore::TObjectName& read : restore::ViewReadsOf(text, session)) {
            if (!read.database.empty() && read.database != source.DatabaseName()) continue;
            auto at = index.find(read.name);
            if (at != index.end()) {
                reads[i].push_back(at->second);
                continue;
            }
            auto alike = upper.find(restore::Upper(read.name));
            if (alike != upper.end() && alike->second != SIZE_MAX) reads[i].push_back(alike->second);
        }
    }
    // In the order given, each after what it reads; a view seen again on its own way (no
    // server makes such a view) keeps its place.
    std::vector<int> state(order.size(), 0);  // 1: being placed, 2: placed
    std::vector<std::pair<std::string, bool>> sorted(order.begin(), order.begin() + std::ptrdiff_t(first));
    std::function<void(std::size_t)> place = [&](std::size_t i) {
        if (state[i] != 0) return;
        state[i] = 1;
        for (const std::size_t read : reads[i]) place(read);
        state[i] = 2;
        sorted.push_back(order[i]);
    };
    for (std::size_t i = first; i < order.size(); ++i) place(i);
    order = std::move(sorted);
}

void TMySQLDump::Run::Structure(const std::string& table, bool isView) {
    if (!Has(TO::toCreateTables)) return;
    TMySQLServer& source = *d.source_;
    const std::string quoted = ServerQuoteName(quoteServer_, table);
    buffer_.BeginUpdate();
    Add(Separator);
    Add(CommentText("# Table structure for " + table));
    Add(Separator);
    if (Has(TO::toDropTables))
        Add((isView ? "drop view if exists " : "drop table if exists ") + quoted + ";");
    buffer_.EndUpdate();
    if (processMessages_) Pump();
    CheckStop();

    const std::uint32_t S = source.IntVer();
    const std::uint32_t T = targetVersion_;
    // A target of the source's version or newer understands the server's own text; only
    // an older one gets a definition rebuilt from the column and index lists.
    const bool serverMade = (T == NotConnectedVersion && S >= 32352) ||
                            (T != NotConnectedVersion && T >= 32352 && T >= S && S >= 32320);
    if (serverMade || isView) {
        const auto read = isView ? viewTexts_.find(table) : viewTexts_.end();
        std::string text = read != viewTexts_.end() ? read->second : source.GetCreateTable(table);
        if (text.empty()) throw EDatabaseError("No definition was returned for " + table);
        // A definition without its character set (a MariaDB sequence's) would take the
        // target database's default: it names its own.
        if (!isView && S >= 50000 && text.find("CHARSET=") == std::string::npos &&
            text.find("COLLATE=") == std::string::npos) {
            auto lock = source.LockHandle();
            TMySQLResult result =
                Query(source, "select TABLE_COLLATION from information_schema.TABLES where " +
                                  InSessionDatabase("TABLE_SCHEMA") + " and " +
                                  SameName("TABLE_NAME", "'" + source.EscapeString(table) + "'"));
            while (MYSQL_ROW row = result.Fetch())
                if (row[0] && *row[0]) text += " DEFAULT COLLATE=" + Field(row, result.Lengths(), 0);
        }
        const backupscript::TObjectSettings view = isView ? BackupView(table, text) : backupscript::TObjectSettings();
        for (const std::string& line : backupscript::ObjectSettingsBefore(view)) Add(line);
        Add(text + ";");
        for (const std::string& line : backupscript::ObjectSettingsAfter(view)) Add(line);
        return;
    }
    RebuiltDefinition(table);
}

void TMySQLDump::Run::RebuiltDefinition(const std::string& table) {
    TMySQLServer& source = *d.source_;
    const std::uint32_t S = source.IntVer();
    std::vector<std::string> lines;
    // Expressions of generated columns (information_schema has them since MySQL 5.7 and
    // MariaDB 10.2); SHOW COLUMNS only marks the columns.
    std::map<std::string, std::string> expressions;
    if (S >= 50700) {
        try {
            auto lock = source.LockHandle();
            TMySQLResult result = Query(
                source, "select COLUMN_NAME, GENERATION_EXPRESSION from information_schema.COLUMNS where " +
                            InSessionDatabase("TABLE_SCHEMA") + " and " +
                            SameName("TABLE_NAME", "'" + source.EscapeString(table) + "'") +
                            " and GENERATION_EXPRESSION is not null "
                            "and GENERATION_EXPRESSION <> ''");
            while (MYSQL_ROW row = result.Fetch()) {
                unsigned long* len = result.Lengths();
                expressions[Field(row, len, 0)] = Field(row, len, 1);
            }
        } catch (const EDatabaseError&) {
            // A server without the column: no generated columns to rebuild.
        }
    }
    {
        auto lock = source.LockHandle();
        // The full list names each column's collation; without it text columns would take
        // the target database's character set and refuse or mangle their text.
        const bool collations = S >= 40100 && quoteServer_->IntVer() >= 40100;
        TMySQLResult result = Query(source, std::string(collations ? "show full columns from "
                                                                   : "show columns from ") +
                                                ServerQuoteName(&source, table));
        const Columns c(result);
        const int iField = c["Field"], iType = c["Type"], iNull = c["Null"],
                  iDefault = c["Default"], iExtra = c["Extra"], iCollation = c["Collation"];
        while (MYSQL_ROW row = result.Fetch()) {
            unsigned long* len = result.Lengths();
            const std::string name = Field(row, len, iField);
            std::string line = "   " + ServerQuoteName(quoteServer_, name) + " " + Field(row, len, iType);
            const std::string collation = collations ? Field(row, len, iCollation) : std::string();
            if (!collation.empty()) line += " collate " + collation;
            const std::string extra = Lower(Field(row, len, iExtra));
            const auto expression = expressions.find(name);
            if (IsGeneratedExtra(extra) && expression != expressions.end()) {
                const bool stored = extra.find("stored") != std::string::npos ||
                                    extra.find("persistent") != std::string::npos;
                lines.push_back(line + " as (" + expression->second + ")" +
                                (stored ? " stored," : " virtual,"));
                continue;
            }
            std::string nullText = Field(row, len, iNull);
            for (char& ch : nullText) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            if (nullText != "YES") line += " not null";
            const std::string def = Field(row, len, iDefault);
            if (!def.empty()) {
                // Newer servers list expression defaults such as current_timestamp();
                // quoting them would store the text instead.
                const std::string lowerDef = Lower(def);
                const bool expression = lowerDef == "current_timestamp" ||
                                        (def.size() > 2 && def.back() == ')' &&
                                         def.find('(') != std::string::npos &&
                                         std::isalpha(static_cast<unsigned char>(def[0])));
                if (expression)
                    line += " default " + def;
                else
                    line += " default '" + source.EscapeString(def) + "'";
            }
            if (extra.find("auto_increment") != std::string::npos) line += " auto_increment";
            const size_t onUpdate = extra.find("on update ");
            if (onUpdate != std::string::npos) line += " " + extra.substr(onUpdate);
            lines.push_back(line + ",");
        }
    }
    if (lines.empty()) return;
    size_t lastKeyOrColumn = lines.size() - 1;
    {
        auto lock = source.LockHandle();
        TMySQLResult result = Query(source, "show index from " + ServerQuoteName(&source, table));
        const Columns c(result);
        const int iKey = c["Key_name"], iColumn = c["Column_name"], iSub = c["Sub_part"],
                  iNonUnique = c["Non_unique"], iComment = c["Comment"],
                  iIndexType = c["Index_type"];
        std::string current, keyName;
        auto close = [&] {
            if (!current.empty()) lines.push_back(current + "),");
            current.clear();
        };
        while (MYSQL_ROW row = result.Fetch()) {
            unsigned long* len = result.Lengths();
            const std::string name = Field(row, len, iKey);
            const std::string column = ServerQuoteName(quoteServer_, Field(row, len, iColumn));
            if (current.empty() || name != keyName) {
                close();
                keyName = name;
                const std::string quotedKey = ServerQuoteName(quoteServer_, name);
                const bool fulltext = Lower(Field(row, len, iComment)) == "fulltext" ||
                                      Lower(Field(row, len, iIndexType)) == "fulltext";
                if (Lower(name) == "primary")
                    current = "   primary key (" + column;
                else if (fulltext)
                    current = "   fulltext " + quotedKey + " (" + column;
                else if (Field(row, len, iNonUnique) == "1")
                    current = "   index " + quotedKey + " (" + column;
                else
                    current = "   unique " + quotedKey + " (" + column;
            } else {
                current += ", " + column;
            }
            const std::string sub = Field(row, len, iSub);
            if (!sub.empty()) current += "(" + sub + ")";
        }
        close();
    }
    lastKeyOrColumn = lines.size() - 1;
    lines[lastKeyOrColumn].back() = ')';

    std::string options;
    if (S > 32300 && Has(TO::toTableCreateOptions)) {
        auto lock = source.LockHandle();
        TMySQLResult result = Query(source, TableStatusSql(source, table));
        const Columns c(result);
        while (MYSQL_ROW row = result.Fetch()) {
            unsigned long* len = result.Lengths();
            if (Field(row, len, c["Name"]) != table) continue;
            std::string engine = Field(row, len, c["Type"]);
            if (engine.empty()) engine = Field(row, len, c["Engine"]);
            const std::string createOptions = Lower(Field(row, len, c["Create_options"]));
            const std::string comment = Field(row, len, c["Comment"]);
            // "type=" left the servers with 5.5; "engine=" is known since 4.0.18.
            if (!engine.empty())
                options = (quoteServer_->IntVer() >= 40018 ? "   engine=" : "   type=") + engine;
            if (createOptions.find("checksum") != std::string::npos) options += " checksum=1";
            if (createOptions.find("pack_keys") != std::string::npos) options += " pack_keys=1";
            if (createOptions.find("delay_key_write") != std::string::npos)
                options += " delay_key_write=1";
            if (!comment.empty()) options += " comment='" + source.EscapeString(comment) + "'";
        }
    }
    buffer_.BeginUpdate();
    Add("create table " + ServerQuoteName(quoteServer_, table) + " (");
    for (size_t i = 0; i + 1 < lines.size(); ++i) Add(lines[i]);
    if (options.empty()) {
        Add(lines.back() + ";");
    } else {
        Add(lines.back());
        Add(options + ";");
    }
    Add("");
    buffer_.EndUpdate();
}

// The columns of a table in order, each with whether the server computes it.
std::vector<TMySQLDump::Run::TColumn> TMySQLDump::Run::ColumnsOf(const std::string& table) {
    TMySQLServer& source = *d.source_;
    std::vector<TColumn> columns;
    auto lock = source.LockHandle();
    // FULL: with each column's collation, whose name begins with its character set's.
    TMySQLResult result = Query(source, "show full columns from " + ServerQuoteName(&source, table));
    const Columns c(result);
    const int iField = c["Field"], iExtra = c["Extra"], iKey = c["Key"], iCollation = c["Collation"];
    keyColumns_.clear();
    while (MYSQL_ROW row = result.Fetch()) {
        unsigned long* len = result.Lengths();
        TColumn column{Field(row, len, iField), IsGeneratedExtra(Lower(Field(row, len, iExtra))), {}};
        if (iCollation >= 0) {
            const std::string collation = Lower(Field(row, len, iCollation));
            const std::string charset = collation.substr(0, collation.find('_'));
            if (!column.generated && TMySQLDump::ReadsAsOwnBytes(charset)) column.ownBytes = charset;
        }
        columns.push_back(std::move(column));
        if (Field(row, len, iKey) == "PRI") keyColumns_.push_back(columns.back().name);
    }
    return columns;
}
