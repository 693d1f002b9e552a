// The dump's connections: opening the source and target with the engine's options, their
// sessions, and the refusal of a target that is the source itself.
#include <string>
#include <vector>

#include "client/MySQLServer.h"
#include "model/AdmHelpers.h"
#include "model/MySQLDumpInternals.h"
#include "model/ProgramSettings.h"
#include "platform/CodePages.h"

using namespace mysqldump;

namespace {

// Character sets in which the bytes LOAD DATA escapes never occur inside a character.
bool LoadSafeCharset(const std::string& charset) {
    const std::string c = Lower(charset);
    return c.rfind("utf8", 0) == 0 || c == "latin1" || c == "ascii";
}

// One row of a small query, its values as text ("" for NULL); nothing when it fails.
std::vector<std::string> FirstRow(TMySQLServer& server, const std::string& sql) {
    std::vector<std::string> values;
    try {
        auto lock = server.LockHandle();
        MYSQL* handle = server.Handle();
        if (!handle) return values;
        server.SendQuery(handle, sql);
        TMySQLResult result = TMySQLResult::Use(handle, server.IntVer());
        if (!result) return values;
        const unsigned count = result.NumFields();
        bool first = true;
        while (MYSQL_ROW row = result.Fetch()) {
            if (!first) continue;
            first = false;
            for (unsigned i = 0; i < count; ++i) values.emplace_back(row[i] ? row[i] : "");
        }
    } catch (const std::exception&) {
        values.clear();
    }
    return values;
}

std::string Place(const TMySQLServer& server, const std::string& database) {
    return "`" + database + "` on " + (server.Host().empty() ? std::string("localhost") : server.Host()) +
           ":" + std::to_string(server.Port());
}

}  // namespace

void TMySQLDump::Run::OpenServer(TMySQLServer& server, const std::string& label) {
    // Names are quoted against the reserved words; without loaded settings the built-in
    // list stands in, or a column named like a keyword would break the script.
    if (server.ReservedWords().Count() == 0)
        server.SetReservedWords(KeywordList.Count() ? KeywordList : DefaultReservedWords());
    try {
        server.Open();
        if (!server.Connected()) throw EDatabaseError("Could not connect to " + server.Host());
    } catch (const EDatabaseError& e) {
        LogLine(false, label + server.Host() + " with message: " + e.what());
        throw;
    } catch (const std::exception& e) {
        LogLine(false, e.what());
        throw;
    }
    LogLine(true, label + server.Host());
}

void TMySQLDump::Run::Start() {
    d.SetStopped(false);
    Report("Starting backup...", 100, 0);
    LogLine(true, "MySQL database backup started");
    OpenScript();
    d.ReadWholeText();
    d.PrepareConnection(*d.source_);
    d.PrepareConnection(*d.target_);
    OpenServer(*d.source_, "Connect to Source Server ");
    if (d.wholeDatabase_) ListSourceTables();
    UtcSource();
    quoteServer_ = d.source_.get();
    if (Has(TO::toDumpToServer)) {
        if (Has(TO::toCreateDatabase)) {
            CreateTargetDatabase();
        } else {
            OpenServer(*d.target_, "Connect to Target Server ");
            RefuseOwnSource();
        }
        quoteServer_ = d.target_.get();
    }
    // The replay owns the target connection from its first chunk on: what the reading
    // needs of the target is taken now.
    targetVersion_ = d.target_->Connected() ? d.target_->IntVer() : NotConnectedVersion;
    if (Has(TO::toDumpToServer)) MaxStatementSize();
    Header();
    insertWord_ = Has(TO::toDelayedInsert) ? "delayed" : "";
    // LOAD DATA names the character set of its bytes since MySQL 5.0.38.
    loadReady_ = Has(TO::toDumpToServer) && d.loadDataLocal_ && d.target_->LocalDataReady() &&
                 targetVersion_ >= 50100 && LoadSafeCharset(scriptCharset_);
}

void TMySQLDump::Run::ListSourceTables() {
    // Read as the rows are, in UTF-8: a name the code page cannot hold is listed whole.
    TMySQLServer& source = *d.source_;
    d.tables_.Clear();
    {
        auto lock = source.LockHandle();
        TMySQLResult result = Query(source, "show tables");
        while (MYSQL_ROW row = result.Fetch()) {
            const std::string name = row[0] ? std::string(row[0], result.Lengths()[0]) : std::string();
            // A name of blanks only is not dumped.
            if (name.find_first_not_of(" \t\r\n") != std::string::npos) d.tables_.Add(name);
        }
    }
    LogLine(true, "Tables of the source database: " + std::to_string(d.tables_.Count()));
}

// TIMESTAMP values are read as UTC text, which the script's own zone setting matches.
void TMySQLDump::Run::UtcSource() {
    TMySQLServer& source = *d.source_;
    if (source.IntVer() < 40103) return;
    {
        auto lock = source.LockHandle();
        TMySQLResult result = Query(source, "select @@session.time_zone");
        while (MYSQL_ROW row = result.Fetch())
            if (row[0]) sourceTimeZone_ = row[0];
    }
    source.ExecSQL("set session time_zone = '+00:00'");
}

void TMySQLDump::Run::RestoreSourceSession() {
    TMySQLServer& source = *d.source_;
    if (!source.Connected()) return;
    try {
        if (snapshot_) source.ExecSQL("commit");
        if (!sourceTimeZone_.empty())
            source.ExecSQL("set session time_zone = '" + source.EscapeString(sourceTimeZone_) + "'");
    } catch (const std::exception&) {
        // A connection that broke keeps nothing to put back.
    }
    snapshot_ = false;
    sourceTimeZone_.clear();
}

void TMySQLDump::Run::RefuseOwnSource() {
    try {
        d.RefuseOwnSource();
    } catch (const EDumpError& e) {
        LogLine(false, e.what());
        throw;
    }
}

// The database to create does not exist yet, so the target connects without one,
// creates it and then uses it.
void TMySQLDump::Run::CreateTargetDatabase() {
    TMySQLServer& target = *d.target_;
    const std::string name = d.targetDatabase_.empty() ? target.DatabaseName() : d.targetDatabase_;
    if (!target.Connected()) target.SetDatabaseName("");
    OpenServer(target, "Connect to Target Server ");
    RefuseOwnSource();
    if (name.empty()) return;
    // A run that drops its tables replaces what is there; any other run stops at a
    // database that exists.
    const std::string sql = std::string(Has(TO::toDropTables) ? "create database if not exists "
                                                              : "create database ") +
                            ServerQuoteName(&target, name);
    try {
        target.ExecSQL(sql);
        target.SetDatabaseName(name);
    } catch (const std::exception& e) {
        LogLine(false, "Create database " + name + " on Target Server: " + e.what());
        throw;
    }
    LogLine(true, "Create database " + name + " on Target Server");
}

void TMySQLDump::PrepareConnection(TMySQLServer& server) {
    if (server.Connected()) return;
    server.SetNetTimeout(netTimeout_);
    // Neither server may read a file of ours; the target is fed rows from memory only.
    server.SetLocalDataOnly(true);
}

void TMySQLDump::RefuseOwnSource() {
    TMySQLServer& source = *source_;
    TMySQLServer& target = *target_;
    const std::string& sourceDb = source.DatabaseName();
    if (sourceDb.empty() || !target.Connected()) return;
    // The target writes into its connection's database and, when the script names one,
    // into that.
    std::string targetDb;
    bool sameName = false;
    for (const std::string& name : {target.DatabaseName(), targetDatabase_}) {
        if (name.empty() || !AnsiSameText(name, sourceDb)) continue;
        // Names that differ in case only are one database where the server ignores case.
        if (name == sourceDb || FirstRow(source, "select @@lower_case_table_names") != std::vector<std::string>{"0"}) {
            sameName = true;
            targetDb = name;
            break;
        }
    }
    if (!sameName) return;
    // One server: the same address, or the same host name, port and data folder as the
    // server itself tells them (another name or address of the same machine).
    bool same = source.Port() == target.Port() && AnsiSameText(source.Host(), target.Host());
    if (!same) {
        const std::string sql = "select @@hostname, @@port, @@datadir";
        const std::vector<std::string> a = FirstRow(source, sql);
        same = a.size() == 3 && a == FirstRow(target, sql);
    }
    if (!same) return;
    throw EDumpError("The target is the source itself: " + Place(source, sourceDb) + " and " +
                         Place(target, targetDb) +
                         " are the same database of one server. A transfer cannot write into the "
                         "database it reads; choose another target database or server.",
                     11);
}

void TMySQLDump::ReadWholeText() {
    // A name of the page's bytes as UTF-8; page 0 is UTF-8 already.
    auto inUtf8 = [](const std::string& name, int page) {
        if (page == 0 || page == CP_UTF8 || name.empty()) return name;
        try {
            return CodePageToUnicode(page, name).toUtf8().toStdString();
        } catch (const EConvertError&) {
            return name;  // a page this system cannot map: taken as UTF-8, as the program does
        }
    };
    TMySQLServer& source = *source_;
    TMySQLServer& target = *target_;
    const int sourcePage = source.Codepage(), targetPage = target.Codepage();
    const bool toServer = Has(trgOptions_, TO::toDumpToServer);
    // A page the program never connects in is refused as its login would refuse it: its
    // names came from the user in it.
    for (const int page : {sourcePage, toServer ? targetPage : 0})
        if (!TMySQLServer::CodepageHasCharset(page)) throw EDatabaseError(TMySQLServer::NoCharsetMessage(page));
    if (!source.Connected() && sourcePage != CP_UTF8) {
        const std::string database = inUtf8(source.DatabaseName(), sourcePage);
        if (!tableNamesUtf8_)
            for (int i = 0; i < tables_.Count(); ++i) tables_.SetStrings(i, inUtf8(tables_[i], sourcePage));
        // The script's database is the target's name in a transfer, the source's otherwise.
        if (!toServer) targetDatabase_ = inUtf8(targetDatabase_, sourcePage);
        source.SetCodepage(CP_UTF8);
        source.SetDatabaseName(database);
    }
    if (toServer && !target.Connected() && targetPage != CP_UTF8) {
        const std::string database = inUtf8(target.DatabaseName(), targetPage);
        targetDatabase_ = inUtf8(targetDatabase_, targetPage);
        target.SetCodepage(CP_UTF8);
        target.SetDatabaseName(database);
    }
}

void TMySQLDump::OpenConnections() {
    ReadWholeText();
    PrepareConnection(*source_);
    if (source_->ReservedWords().Count() == 0)
        source_->SetReservedWords(KeywordList.Count() ? KeywordList : DefaultReservedWords());
    source_->Open();
    if (!Has(trgOptions_, TO::toDumpToServer)) return;
    PrepareConnection(*target_);
    if (target_->ReservedWords().Count() == 0)
        target_->SetReservedWords(KeywordList.Count() ? KeywordList : DefaultReservedWords());
    if (Has(trgOptions_, TO::toCreateDatabase) && !target_->Connected()) target_->SetDatabaseName("");
    target_->Open();
    RefuseOwnSource();
}
