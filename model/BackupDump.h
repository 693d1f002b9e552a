#pragma once
// Every backup is written the same way, from the new-backup window or from "/backup"
// (and so from scheduled backups): one setup of the dump engine for both.
#include <QString>

class TAdmDatabase;
class TMySQLDump;

// Sets the engine up to back up every table of the database (as its connection lists
// them when the dump starts, in UTF-8) into scriptFile on the database's own connection settings, with extended
// inserts, so that a restore runs a few statements per thousand rows.
void PrepareBackupDump(TMySQLDump& dump, TAdmDatabase& database, const QString& scriptFile);
