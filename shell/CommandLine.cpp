#include "shell/CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QToolButton>

#include "client/MySQLServer.h"
#include "model/BatchRun.h"
#include "widgets/RunInputGuard.h"
#include "platform/UserPrompts.h"
#include "import/ImportFromText.h"
#include "import/ImportProfiles.h"
#include "import/gui/ImportWizard.h"
#include "model/AdmDatabase.h"
#include "model/BackupLeftovers.h"
#include "model/AdmFiles.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "model/BackupDump.h"
#include "model/AdmTable.h"
#include "model/ProgramSettings.h"
#include "model/MySQLClasses.h"
#include "model/MySQLDump.h"
#include "model/MySQLDumpOptions.h"
#include "model/STCab.h"
#include "platform/CodePages.h"
#include "platform/Registry.h"
#include "platform/StringList.h"
#include "shell/ConnectionProfiles.h"
#include "shell/ReportViewWindow.h"
#include "shell/TableImportWizard.h"
#include "windows/DumpProgressWindow.h"
#include "windows/RunningJobs.h"
#include "windows/TableView.h"

namespace {

QString Arg(const QStringList& args, int n) { return n - 1 < args.size() ? args[n - 1] : QString(); }

bool HasDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// A main-thread job counts as running, so no window it opens can end the program under it.
class JobRunning {
public:
    JobRunning() { IncRunningJobs(); }
    ~JobRunning() { DecRunningJobs(); }
};

// Text of name in a code page (0 or less: the program's UTF-8).
std::string ToCodePage(int codePage, const QString& text) { return UnicodeToCodePage(codePage > 0 ? codePage : 0, text); }

// A job's reason for its exit code, for whoever reads the log of a scheduled run: one
// line, so that a log reader finds it whole.
void SayWhy(const QString& text) {
    const QString line = PlainLineFeeds(text).trimmed().replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "Kelvane: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// While a job runs, the boxes it shows on stderr name it, one line each.
class JobPrefix {
public:
    explicit JobPrefix(const QString& job) : previous_(SetStderrBoxPrefix(job + QStringLiteral(": "))) {}
    ~JobPrefix() { SetStderrBoxPrefix(previous_); }

private:
    QString previous_;
};

// The text between the first "=" and the next one (or the end); empty without "=".
QString ExtractProfileName(const QString& text) {
    const qsizetype first = text.indexOf(QLatin1Char('='));
    if (first < 0) return QString();
    const qsizetype next = text.indexOf(QLatin1Char('='), first + 1);
    return next < 0 ? text.mid(first + 1) : text.mid(first + 1, next - first - 1);
}

}  // namespace

TCommandLineDatabase::TCommandLineDatabase() = default;
TCommandLineDatabase::TCommandLineDatabase(TCommandLineDatabase&&) noexcept = default;
TCommandLineDatabase::~TCommandLineDatabase() {
    // The database goes before its connection item.
    Database.reset();
    Server.reset();
}

TCommandLineDatabase OpenDatabaseFromRegistry(const QString& connectionName, const QString& databaseName,
                                              QString* why) {
    TCommandLineDatabase out;
    auto fail = [&](const QString& text) {
        if (why) *why = text;
        out.Database.reset();
        out.Server.reset();
        return std::move(out);
    };
    if (connectionName.isEmpty() || databaseName.isEmpty())
        return fail(QStringLiteral("a connection name and a database name are needed"));
    try {
        auto server = std::make_unique<TAdmServer>();
        server->Name = connectionName;
        TRegistry reg;
        if (!reg.OpenKey(QLatin1Char('\\') + ConnectionKey(connectionName), false))
            return fail(QStringLiteral("there is no saved connection \"%1\"").arg(connectionName));
        ReadConnectionProfile(reg, *server);
        server->Name = connectionName;
        if (server->QuerySavePath.isEmpty()) server->QuerySavePath = DefaultQuerySavePath(connectionName);
        auto db = std::make_unique<TAdmDatabase>(server.get());
        AssignConnection(*server->Server(), *db->Server());
        // The name as the connection writes names: in its code page, which must hold it.
        if (!AdmNameFits(databaseName, db->Server()->Codepage()))
            return fail(AdmNameOutsidePage(QStringLiteral("database"), databaseName, db->Server()->Codepage(),
                                           connectionName));
        db->SetDisplayName(databaseName);
        db->Server()->SetDatabaseName(db->Name);
        db->Server()->Open();
        if (!db->Server()->Connected())
            return fail(QStringLiteral("the database \"%1\" of the connection \"%2\" cannot be opened")
                            .arg(databaseName, connectionName));
        out.Server = std::move(server);
        out.Database = std::move(db);
    } catch (const std::exception& e) {
        return fail(QStringLiteral("the database \"%1\" of the connection \"%2\" cannot be opened: %3")
                        .arg(databaseName, connectionName, QString::fromUtf8(e.what())));
    }
    return out;
}

int RunDumpProfile(const QStringList& args) {
    const QString param = Arg(args, 2);
    if (param.isEmpty()) {
        SayWhy(QStringLiteral("/dump: a profile is needed (/dump NAME=PROFILE)"));
        return 2;
    }
    const QString name = ExtractProfileName(param);
    TMySQLDumpOptions* profile = DumpProfiles.FindByName(name);
    if (!profile) {
        SayWhy(param.contains(QLatin1Char('='))
                   ? QStringLiteral("/dump: there is no data-transfer profile \"%1\"").arg(name)
                   : QStringLiteral("/dump: no profile is named in \"%1\" (/dump NAME=PROFILE)").arg(param));
        return 3;
    }
    const bool showProgress = Arg(args, 3).toLower() == QLatin1String("/showprog") && HasDisplay();

    TMySQLDump dump;
    dump.SetShowErrors(false);
    dump.SetSrcOptions(profile->SourceOptions);
    dump.SetTrgOptions(profile->TargetOptions);
    dump.SetFileName(profile->DumpFile);
    dump.SetLogFileName(profile->LogFileName.toStdString());
    try {
        // Comma text as the transfer window writes it: a name with a blank or a comma in
        // double quotes. Unquoted names are split at commas only.
        TWideStringList tables;
        tables.SetStrictDelimiter(true);
        tables.SetDelimitedText(profile->SourceTables);
        const TMySQLDumpOptions& p = *profile;
        // Names go to the servers in the connections' pages, which must hold them.
        QString outside;
        auto check = [&](const QString& kind, const QString& name, int page, const QString& connection) {
            if (outside.isEmpty() && !AdmNameFits(name, page > 0 ? page : 0))
                outside = AdmNameOutsidePage(kind, name, page, connection);
        };
        check(QStringLiteral("database"), p.SourceDatabase, p.SourceCodepage, p.SourceConn);
        if (Has(p.TargetOptions, TMySQLDumpTrgOption::toDumpToServer))
            check(QStringLiteral("database"), p.TargetDatabase, p.TargetCodepage, p.TargetConn);
        // Table names go as UTF-8, as the engine reads them whatever the page: a table
        // whose name the page cannot hold is dumped whole.
        dump.SetTableNamesInUtf8(true);
        for (int i = 0; i < tables.Count(); ++i)
            if (const QString t = tables[i].trimmed(); !t.isEmpty()) dump.Tables().Add(t.toUtf8().toStdString());
        if (!outside.isEmpty()) {
            SayWhy(QStringLiteral("/dump: the profile \"%1\" cannot be set up: %2").arg(profile->Name, outside));
            return 4;
        }
        ApplyDumpConnection(dump.Source(), p, false);
        dump.Source().SetLoginPrompt(false);
        std::string database = ToCodePage(p.SourceCodepage, p.SourceDatabase);
        dump.Source().SetDatabaseName(database);
        if (Has(p.TargetOptions, TMySQLDumpTrgOption::toDumpToServer)) {
            ApplyDumpConnection(dump.Target(), p, true);
            dump.Target().SetLoginPrompt(false);
            database = ToCodePage(p.TargetCodepage, p.TargetDatabase);
            dump.Target().SetDatabaseName(database);
        }
        dump.SetTargetDatabase(database);
    } catch (const std::exception& e) {
        SayWhy(QStringLiteral("/dump: the profile \"%1\" cannot be set up: %2").arg(profile->Name, QString::fromUtf8(e.what())));
        return 4;
    }
    JobRunning running;
    try {
        if (showProgress) {
            TfrmDumpProg window;
            window.Run(dump);
            window.close();
        } else {
            dump.Execute(false);
        }
    } catch (const std::exception& e) {
        // A target that is the source itself is refused before anything is sent to it.
        if (const auto* refused = dynamic_cast<const EDumpError*>(&e); refused && refused->ErrorCode() == 11) {
            SayWhy(QStringLiteral("/dump: the profile \"%1\" cannot be set up: %2")
                       .arg(profile->Name, DecodeServerText(e.what(), dump.Source().Codepage())));
            return 4;
        }
        if (dump.Stopped()) {
            SayWhy(QStringLiteral("/dump: the transfer of the profile \"%1\" was stopped").arg(profile->Name));
            return 6;
        }
        SayWhy(QStringLiteral("/dump: the transfer of the profile \"%1\" failed: %2")
                   .arg(profile->Name, DecodeServerText(e.what(), dump.Source().Codepage())));
        return 5;
    }
    if (dump.Stopped()) {
        SayWhy(QStringLiteral("/dump: the transfer of the profile \"%1\" was stopped").arg(profile->Name));
        return 6;
    }
    return 1;
}

int RunScheduledBackup(const QStringList& args) {
    const QString connection = Arg(args, 2), database = Arg(args, 3);
    QString why;
    TCommandLineDatabase opened = OpenDatabaseFromRegistry(connection, database, &why);
    if (!opened) {
        SayWhy(QStringLiteral("/backup: ") + why);
        return 0;
    }
    TAdmDatabase* db = opened.Database.get();
    try {
        db->SetConnected(true);
        db->RefreshTables();
    } catch (const std::exception& e) {
        SayWhy(QStringLiteral("/backup: the tables of \"%1\" cannot be listed: %2").arg(database, QString::fromUtf8(e.what())));
        return 0;
    }
    JobRunning running;
    // The database's folder below the save path, its name made safe for a file name.
    const QString folder = db->Folder();
    if (QString reason; !MakeFolderTree(folder, &reason)) {
        SayWhy(QStringLiteral("/backup: the folder \"%1\" cannot be made: %2").arg(folder, reason));
        return 0;
    }
    // What killed runs left there goes first.
    RemoveBackupLeftovers(folder);
    // A name of its own, even when another run of this database starts in the same second.
    QString file;
    try {
        file = CreateBackupScriptFile(folder, QDateTime::currentDateTime());
    } catch (const std::exception& e) {
        SayWhy(QStringLiteral("/backup: ") + QString::fromUtf8(e.what()));
        return 0;
    }
    // Written as the new-backup window writes it (extended inserts), and packed as the
    // dump goes. A failure leaves neither an archive nor a script: one line says why.
    TMySQLDump dump;
    PrepareBackupDump(dump, *db, file);
    dump.SetShowErrors(false);
    // The final status: what the backup could not keep as it stands is said, as the
    // new-backup window and the transfer window show it.
    std::string status;
    dump.OnProgress = [&status](const std::string& text, int, int) {
        if (text.rfind("Finished-", 0) == 0) status = text;
    };
    try {
        TBackupArchiveWriter archive(file);
        dump.SetScriptDevice(archive.Device());
        {
            TRunInputGuard guard(nullptr);
            dump.Execute(true);
        }
        archive.Commit();
    } catch (const std::exception& e) {
        SayWhy(QStringLiteral("/backup: the backup of \"%1\" failed; no archive was made: %2")
                   .arg(database, DecodeServerText(e.what(), dump.Source().Codepage())));
        return 0;
    }
    const std::string warned = "Finished-With warnings: ";
    if (status.rfind(warned, 0) == 0)
        SayWhy(QStringLiteral("/backup: the backup of \"%1\" is made, with a warning: %2")
                   .arg(database, QString::fromUtf8(status.substr(warned.size()))));
    return 1;
}

int RunImportProfile(const QStringList& args) {
    const QString connection = Arg(args, 2), database = Arg(args, 3), name = Arg(args, 4);
    if (connection.isEmpty() || database.isEmpty() || name.isEmpty()) {
        SayWhy(QStringLiteral("/import: a connection name, a database name and a profile name are needed"));
        return 0;
    }
    QString why;
    TCommandLineDatabase opened = OpenDatabaseFromRegistry(connection, database, &why);
    if (!opened) {
        SayWhy(QStringLiteral("/import: ") + why);
        return 0;
    }
    TAdmDatabase* db = opened.Database.get();
    TAdmImportProfile profile(db);
    profile.Name = name;
    if (!TRegistry().KeyExists(profile.RegistryKey())) {
        SayWhy(QStringLiteral("/import: there is no import profile \"%1\" in \"%2\"").arg(name, database));
        return 1;
    }
    // A file that is gone is named once, before the import would start and report
    // an empty run as well.
    try {
        TZqImportFromText stored;
        if (LoadImportSpecification(stored, profile) && stored.TableType != TTableTypeImport::teODBC &&
            !stored.SourceFileName.isEmpty() && !QFileInfo::exists(stored.SourceFileName)) {
            SayWhy(QStringLiteral("/import: the file \"%1\" of the profile \"%2\" does not exist")
                       .arg(stored.SourceFileName, name));
            return 1;
        }
    } catch (const std::exception&) {
        // A profile that cannot be read is refused by the import itself, with its reason.
    }
    TAdmTable* table = nullptr;
    try {
        db->SetConnected(true);
        db->RefreshTables();
        table = db->FindTable(profile.GetTargetTableName().toStdString());
    } catch (const std::exception&) {
        table = nullptr;
    }
    JobRunning running;
    auto window = std::make_unique<TfrmTblView>();
    if (table) window->Table = table;
    else window->Database = db;
    window->PrepareImport();
    TTableImportWizard component;
    component.DataSet = &window->tblView;
    component.SourceFileName.clear();
    component.Profile = &profile;
    window->tblView.AfterScroll = nullptr;
    component.Execute(false);
    return 1;
}

int RunExportProfile(const QStringList& args) {
    const QString connection = Arg(args, 2), database = Arg(args, 3), name = Arg(args, 4);
    if (connection.isEmpty() || database.isEmpty() || name.isEmpty()) {
        SayWhy(QStringLiteral("/export: a connection name, a database name and a profile name are needed"));
        return 0;
    }
    QString why;
    TCommandLineDatabase opened = OpenDatabaseFromRegistry(connection, database, &why);
    if (!opened) {
        SayWhy(QStringLiteral("/export: ") + why);
        return 0;
    }
    TAdmDatabase* db = opened.Database.get();
    TAdmExportProfile profile(db);
    profile.Name = name;
    TAdmTable* table = nullptr;
    try {
        db->SetConnected(true);
        db->RefreshTables();
        profile.LoadSourceTableName();
        if (!AdmNameFits(profile.SourceTableName, db->Server()->Codepage())) {
            SayWhy(QStringLiteral("/export: ") + AdmNameOutsidePage(QStringLiteral("table"), profile.SourceTableName,
                                                                    db->Server()->Codepage(), connection));
            return 0;
        }
        table = db->FindTable(ToCodePage(db->Server()->Codepage(), profile.SourceTableName));
    } catch (const std::exception&) {
        table = nullptr;
    }
    if (!table || !TableExportFactory()) {
        TRegistry reg;
        SayWhy(!reg.KeyExists(profile.RegistryKey())
                   ? QStringLiteral("/export: there is no export profile \"%1\" in \"%2\"").arg(name, database)
                   : QStringLiteral("/export: the table \"%1\" of the profile \"%2\" does not exist")
                         .arg(profile.SourceTableName, name));
        return 0;
    }
    JobRunning running;
    auto window = std::make_unique<TfrmTblView>();
    window->Table = table;
    window->PrepareExport();
    std::unique_ptr<TTableExportComponent> component = TableExportFactory()();
    if (!component) return 0;
    component->DataSet = &window->tblView;
    component->FileName.clear();
    component->Profile = &profile;
    // The format, file and flags as the profile stored them.
    try {
        component->LoadSpecification();
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
        return 0;
    }
    component->Execute(false);
    // The export reports its own failure (a box, on standard error here); cron hears of
    // it through the exit code.
    if (component->Status() != 1) {
        SayWhy(QStringLiteral("/export: the export of the profile \"%1\" failed").arg(name));
        return 2;
    }
    // Values the format could not hold as they are: no progress form shows them here.
    if (const QString lost = component->LossText(); !lost.isEmpty())
        SayWhy(QStringLiteral("/export: the profile \"%1\":").arg(name) + lost);
    return 1;
}

int RunSavedQuery(const QStringList& args) {
    const QString connection = Arg(args, 2), database = Arg(args, 3), name = Arg(args, 4);
    if (connection.isEmpty() || database.isEmpty() || name.isEmpty()) {
        SayWhy(QStringLiteral("/query: a connection name, a database name and a query name are needed"));
        return 0;
    }
    QString why;
    TCommandLineDatabase opened = OpenDatabaseFromRegistry(connection, database, &why);
    if (!opened) {
        SayWhy(QStringLiteral("/query: ") + why);
        return 0;
    }
    TAdmDatabase* db = opened.Database.get();
    // Only the folder's names are read to find the file; the other saved queries are
    // never opened, so no other file costs time or memory.
    QString file;
    try {
        file = db->FindQueryFile(name);
    } catch (const std::exception&) {
        file.clear();
    }
    if (file.isEmpty()) {
        SayWhy(QStringLiteral("/query: there is no saved query \"%1\" in \"%2\"").arg(name, database));
        return 0;
    }
    JobRunning running;
    const int codePage = std::max(db->Server()->Codepage(), 0);
    try {
        // A file holding a NUL is refused before any of it runs.
        RefuseNulCharacterInFile(file);
    } catch (const std::exception& e) {
        SayWhy(QStringLiteral("/query: ") + QString::fromUtf8(e.what()));
        return 1;
    }
    // The statements go as the batch window sends them, by the same run: read from the file
    // as they run (memory does not grow with it), a query saved in the connection's page
    // (UTF-8 unless a byte-order mark says otherwise) byte for byte, so binary values in
    // its strings arrive as written, each read in the session's character set and modes as
    // the query sets them. The first that fails ends the run, named by its number; one
    // whose reply was lost is not said to have failed, for the server may have run it.
    int ran = 0;
    try {
        TBatchRun run(*db->Server(), file, 0);
        run.SetProgress([&ran](int executed, int) { ran = executed; });
        run.Run();
    } catch (const EBatchFailed& e) {
        const QString message = DecodeServerText(e.ServerMessage(), codePage);
        const QString group = QString::fromStdString(e.Group());
        QString line;
        if (!e.OutcomeUnknown())
            line = QStringLiteral("/query: statement %1 of the query \"%2\" failed: %3").arg(e.Number()).arg(name, message);
        else if (group.isEmpty())
            line = QStringLiteral("/query: the link to the server was lost while statement %1 of the query \"%2\" ran: "
                                  "whether the server ran it is unknown: %3")
                       .arg(e.Number())
                       .arg(name, message);
        else
            line = QStringLiteral("/query: the link to the server was lost while the query \"%1\" ran: %2")
                       .arg(name, message);
        if (!group.isEmpty()) line += QStringLiteral(". ") + group;
        SayWhy(line);
        return 1;
    } catch (const std::exception& e) {
        SayWhy(QStringLiteral("/query: the query \"%1\" stopped after %2 statements: %3")
                   .arg(name)
                   .arg(ran)
                   .arg(QString::fromUtf8(e.what())));
        return 1;
    }
    return 0;
}

int ViewReportArchive(const QStringList& args) {
    if (!HasDisplay()) {
        std::fprintf(stderr, "Kelvane: the report viewer needs a display.\n");
        return 1;
    }
    JobRunning running;
    auto viewer = std::make_unique<TfrmReportView>();
    viewer->setAttribute(Qt::WA_DeleteOnClose, false);
    const QString file = Arg(args, 2).trimmed();
    try {
        if (file.isEmpty()) throw EReportError(QString());
        viewer->ArchiveFileName = file;
        viewer->PreviewArchive();
    } catch (const std::exception& e) {
        if (!file.isEmpty()) ShowServerMessage(e.what(), -1);
        viewer->ArchiveFileName.clear();
        viewer->JfSearch->hide();
    }
    viewer->exec();
    return 1;
}

QString CommandLineHelp() {
    return QStringLiteral(
        "Usage: kelvane [SWITCH PARAMETERS...]\n"
        "Without parameters Kelvane opens its main window. With them it runs one job without\n"
        "a window and ends with the job's exit code. Switches (any letter case):\n"
        "\n"
        "  /dump NAME=PROFILE [/showprog]\n"
        "      Runs the data-transfer profile named after the first \"=\".\n"
        "      Exit codes: 1 done; 2 no parameter; 3 no profile of that name; 4 error while\n"
        "      the transfer is set up (also a target that is the source itself); 5 error\n"
        "      during the transfer; 6 stopped by the user (the reason on standard error).\n"
        "  /backup CONNECTION DATABASE\n"
        "      Backs up every table of the database into a new archive\n"
        "      <save path>/<database>/<yymmddhhnnss>.kvb (a later second's name when that one\n"
        "      is taken). Exit codes: 1 done; 0 a parameter is empty, the connection is not\n"
        "      saved, the database cannot be opened or listed, its folder cannot be made, or\n"
        "      the backup failed (the reason on standard error; neither an archive nor a\n"
        "      script is left).\n"
        "  /import CONNECTION DATABASE PROFILE\n"
        "      Runs the import profile. Exit codes: 1 once the profile has run, also when it\n"
        "      does not exist or its file is missing; 0 a parameter is empty or the database\n"
        "      cannot be opened (the reason on standard error).\n"
        "  /export CONNECTION DATABASE PROFILE\n"
        "      Runs the export profile. Exit codes: 1 done; 2 the export failed; 0 a parameter\n"
        "      is empty, the database cannot be opened, the profile or its table does not\n"
        "      exist or the profile cannot be read (the reason on standard error).\n"
        "  /query CONNECTION DATABASE QUERY\n"
        "      Runs the saved query's statements. Exit codes: 0, also when a parameter is\n"
        "      empty, the database cannot be opened or there is no such query; 1 a statement\n"
        "      failed, or the link was lost while it ran (whether the server ran it is then\n"
        "      unknown): the ones after it are not run (its number and the server's message\n"
        "      on standard error).\n"
        "  /rv [ARCHIVE]\n"
        "      Shows a report archive in the report viewer (needs a display). Exit code: 1.\n"
        "  /printreport\n"
        "      Does nothing. Exit code: 1.\n"
        "  /?\n"
        "      Prints this text. Exit code: 1.\n"
        "\n"
        "Any other first parameter does nothing and ends with 1 (said on standard error).\n"
        "An error that ends a job early is written to standard error and ends with 1.\n"
        "Each reason is one line \"Kelvane: /SWITCH: ...\".\n");
}

int RunCommandLine(const QStringList& args) {
    const QString job = args.isEmpty() ? QString() : args.first().toLower();
    if (job == QLatin1String("/?") || job == QLatin1String("--help")) {
        std::fputs(CommandLineHelp().toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return 1;
    }
    JobPrefix prefix(job);
    if (job == QLatin1String("/dump")) return RunDumpProfile(args);
    if (job == QLatin1String("/backup")) return RunScheduledBackup(args);
    if (job == QLatin1String("/printreport")) return 1;
    if (job == QLatin1String("/rv")) return ViewReportArchive(args);
    if (job == QLatin1String("/import")) return RunImportProfile(args);
    if (job == QLatin1String("/export")) return RunExportProfile(args);
    if (job == QLatin1String("/query")) return RunSavedQuery(args);
    SayWhy(QStringLiteral("unknown switch \"%1\"; \"/?\" lists the switches").arg(args.isEmpty() ? QString() : args.first()));
    return 1;
}
