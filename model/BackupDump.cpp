#include "model/BackupDump.h"

#include "client/MySQLServer.h"
#include "model/AdmDatabase.h"
#include "model/AdmTable.h"
#include "model/MySQLClasses.h"
#include "model/MySQLDump.h"
#include "platform/CodePages.h"

namespace {

// A name of the database's connection (in its code page) as the backup's connection
// names it.
std::string InBackupPage(const std::string& name, int codePage) {
    return AdmDecodeName(name, codePage).toUtf8().toStdString();
}

}  // namespace

void PrepareBackupDump(TMySQLDump& dump, TAdmDatabase& database, const QString& scriptFile) {
    dump.SetSrcOptions(0);
    dump.SetTrgOptions(DumpTrgBackup);
    // A restore gives back the triggers, procedures and functions too.
    dump.SetDumpRoutines(true);
    const int codePage = database.Server()->Codepage();
    // Every table of the database, listed when the dump starts on its own connection,
    // which reads the names in UTF-8 as it reads the rows: the main window's list holds
    // them in the code page, where a name the page cannot hold reads as "tbl_?".
    dump.SetWholeDatabase(true);
    AssignConnection(*database.Server(), dump.Source());
    // The code page is how the program shows text; a backup keeps every character, so it
    // reads in UTF-8 whatever the page: a connection in latin1 would have the server send
    // each character of a utf8mb4 column (and of a comment, a default or a routine's
    // body) that latin1 lacks as "?". The script is then UTF-8 throughout and says so.
    dump.Source().SetCodepage(CP_UTF8);
    dump.Source().SetDatabaseName(InBackupPage(database.Name, codePage));
    dump.SetTargetDatabase(InBackupPage(database.Name, codePage));
    dump.SetFileName(scriptFile);
}
