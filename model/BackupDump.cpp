#include "model/BackupDump.h"

#include "client/MySQLServer.h"
#include "model/AdmDatabase.h"
#include "model/AdmTable.h"
#include "model/MySQLClasses.h"
#include "model/MySQLDump.h"

void PrepareBackupDump(TMySQLDump& dump, TAdmDatabase& database, const QString& scriptFile) {
    dump.SetSrcOptions(0);
    dump.SetTrgOptions(DumpTrgBackup);
    // A restore gives back the triggers, procedures and functions too.
    dump.SetDumpRoutines(true);
    for (TAdmTable* table : database.Tables())
        if (table && table->Valid && !QString::fromStdString(table->Name).trimmed().isEmpty())
            dump.Tables().Add(table->Name);
    AssignConnection(*database.Server(), dump.Source());
    dump.Source().SetDatabaseName(database.Name);
    dump.SetTargetDatabase(database.Name);
    dump.SetFileName(scriptFile);
}
