/*
 * Checks that TableName is set, then always ends with an error, because no Access file can be
 * written on this system.
 */
#include "export/ExportToAccess.h"

#include "export/ExportStrings.h"

TZqExportToAccess::TZqExportToAccess() { SetTableType(TTableTypeExport::teAccess); }

void TZqExportToAccess::InternalExecute() {
    if (TableName().isEmpty())
        throw Exception(LanguageText(ExportText::PropertyNotSpecified).replace(QLatin1String("%s"), "TableName"));
    throw Exception("Access databases (.mdb) cannot be written on this system");
}
