/*
 * Converts table and other object names between the server's 8-bit text in a connection's code
 * page and Unicode, and gives TAdmTable its display name through its database's server code page.
 * Code page 0, a table with no database or server, or a code page the system cannot map all fall
 * back to UTF-8.
 */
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

bool AdmNameFits(const QString& name, int codePage)
{
    if (codePage == 0 || codePage == CP_UTF8) return true;
    try {
        bool lossless = true;
        const std::string bytes = UnicodeToCodePage(codePage, name, &lossless);
        // A name fits only when the conversion reports no loss and converting back gives the same
        // text; a name that comes back with any character changed fails.
        return lossless && CodePageToUnicode(codePage, bytes) == name;
    } catch (const EConvertError&) {
        return true;  // not mapped: the name goes as UTF-8
    }
}

QString AdmNameOutsidePage(const QString& kind, const QString& name, int codePage, const QString& connection)
{
    return QStringLiteral("The code page %1 of the connection \"%2\" cannot hold the %3 name \"%4\"; "
                          "choose a code page that holds it (Default: UTF-8) in the connection's properties.")
        .arg(codePage)
        .arg(connection, kind, name);
}

namespace {
int CodePageOf(const TAdmDatabase* database)
{
    // With no database or no server the code page is 0, so the name is handled as plain UTF-8.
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
