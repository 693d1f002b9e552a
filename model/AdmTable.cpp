#include "model/AdmTable.h"

#include "client/MySQLServer.h"
#include "model/AdmDatabase.h"
#include "platform/CodePages.h"

QString AdmDecodeName(const std::string& name, int codePage)
{
    if (codePage != 0) {
        try {
            return CodePageToUnicode(codePage, name);
        } catch (const EConvertError&) {
            // A code page this system cannot map: the text as the program's own.
        }
    }
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

std::string AdmEncodeName(const QString& name, int codePage)
{
    if (codePage != 0) {
        try {
            return UnicodeToCodePage(codePage, name);
        } catch (const EConvertError&) {
        }
    }
    return name.toUtf8().toStdString();
}

namespace {
int CodePageOf(const TAdmDatabase* database)
{
    return database && database->Server() ? database->Server()->Codepage() : 0;
}
}  // namespace

QString TAdmTable::GetDisplayName() const
{
    return AdmDecodeName(Name, CodePageOf(Database));
}

void TAdmTable::SetDisplayName(const QString& name)
{
    Name = AdmEncodeName(name, CodePageOf(Database));
}

TAdmTable* TAdmTables::Add(TAdmDatabase* database)
{
    return Append(std::make_unique<TAdmTable>(database));
}
