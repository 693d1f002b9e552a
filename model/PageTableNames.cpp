/*
 * Looks up which real table a table name stands for when the connection's code page cannot show
 * every character of it. The constructor records the connection's code page, connection name and
 * database name. When the page is not UTF-8 and the server's version number is 50000 or more, it
 * also reads every table of the database from the catalog, as pairs of the name as shown in the
 * page and the raw UTF-8 bytes. Resolve answers from that list, or from the name itself when no
 * list was read. ResolveAll and Exact build on Resolve. AllExact builds the list only when some
 * name holds a "?".
 */
#include "model/PageTableNames.h"

#include <algorithm>

#include <QByteArray>
#include <QStringList>

#include "client/MySQLServer.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "platform/CodePages.h"

namespace {

// Page 0 counts as UTF-8 too; it is also what the constructor records when the database has no
// server.
bool Utf8Page(int page) { return page == 0 || page == CP_UTF8; }

QString Quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

}  // namespace

TPageTableNames::TPageTableNames(TAdmDatabase& database) {
    TMySQLServer* server = database.Server();
    // With no server the page is 0, so the early return below leaves read_ false and Resolve
    // passes names through.
    page_ = server ? server->Codepage() : 0;
    connection_ = database.Owner ? database.Owner->Name : QString();
    database_ = database.GetDisplayName();
    // Servers numbered below 50000 are taken to lack the catalog; nothing is read and read_ stays
    // false.
    if (!server || Utf8Page(page_) || server->IntVer() < 50000) return;
    // The server converts each name into the page as it did for the list (a "?" for
    // each character the page lacks); its hexadecimal digits are its own UTF-8 bytes.
    // The database's exact name: the catalog compares names without regard to case or
    // accents, and the shared connection may stand in another database since a "use".
    const std::string db = server->EscapeString(database.Name);
    // The text comparison on TABLE_SCHEMA narrows by the catalog's rules, and the binary
    // comparison keeps only the schema whose bytes match exactly. Rows that are not two non-null
    // columns are skipped. A failing query throws out of the constructor before read_ is set.
    for (const auto& row : server->SelectRows(
             "select TABLE_NAME, hex(TABLE_NAME) from information_schema.TABLES where TABLE_SCHEMA = '" + db +
             "' and cast(TABLE_SCHEMA as binary) = cast(convert('" + db + "' using utf8) as binary)"))
        if (row.size() == 2 && row[0] && row[1])
            names_.emplace_back(*row[0], QByteArray::fromHex(QByteArray::fromStdString(*row[1])).toStdString());
    // Set only after the whole list was read, so Resolve trusts names_ only then.
    read_ = true;
}

std::string TPageTableNames::Resolve(const std::string& shown, QString* refusal) const {
    // The name as text of the page, used for the refusal messages and for the no-"?" case.
    const QString page = AdmDecodeName(shown, page_);
    if (!read_) {
        // The page is UTF-8, or a server without the catalog: a name of the page that
        // holds no "?" is its own.
        if (Utf8Page(page_)) return shown;
        // No "?" in a non-UTF-8 page means every character survived, so the page's bytes are
        // re-encoded as UTF-8.
        if (!MayBeCut(shown)) return page.toUtf8().toStdString();
        if (refusal)
            *refusal = QStringLiteral("Which table the name %1 stands for in the code page %2 of the connection %3 "
                                      "cannot be told on this server; choose a code page that holds every name "
                                      "(Default: UTF-8) in the connection's properties.")
                           .arg(Quoted(page))
                           .arg(page_)
                           .arg(Quoted(connection_));
        return {};
    }
    // Every table whose shown form matches is collected. For example, "tbl_表" and "tbl_字" both
    // shown as "tbl_?" give two entries and the "alike" refusal.
    std::vector<std::string> own;
    for (const auto& [inPage, name] : names_)
        if (inPage == shown) own.push_back(name);
    if (own.size() == 1) return own.front();
    if (refusal) {
        if (own.empty()) {
            *refusal = QStringLiteral("No table of the database %1 is shown as %2 in the code page %3 of the "
                                      "connection %4 now; refresh the list.")
                           .arg(Quoted(database_), Quoted(page))
                           .arg(page_)
                           .arg(Quoted(connection_));
        } else {
            QStringList names;
            for (const std::string& name : own) names << Quoted(QString::fromStdString(name));
            // The last name is taken out so the message reads "A, B and C" rather than ending on a
            // comma.
            const QString last = names.takeLast();
            *refusal = QStringLiteral("The code page %1 of the connection %2 shows the tables %3 and %4 alike as %5, "
                                      "so which one is meant cannot be told; choose a code page that holds their "
                                      "names (Default: UTF-8) in the connection's properties.")
                           .arg(page_)
                           .arg(Quoted(connection_), names.join(QStringLiteral(", ")), last, Quoted(page));
        }
    }
    return {};
}

bool TPageTableNames::ResolveAll(const std::vector<std::string>& shown, std::vector<std::string>& own,
                                 QString* refusal) const {
    // Cleared first and again on failure, so the caller never gets a partial list. The refusal
    // left is that of the first name that failed.
    own.clear();
    for (const std::string& name : shown) {
        std::string resolved = Resolve(name, refusal);
        if (resolved.empty()) {
            own.clear();
            return false;
        }
        own.push_back(std::move(resolved));
    }
    return true;
}

bool TPageTableNames::Exact(const std::string& shown, QString* refusal) const {
    // On a UTF-8 page, or for a name without "?", the name is taken as exact without reading
    // anything.
    if (Utf8Page(page_) || !MayBeCut(shown)) return true;
    const std::string own = Resolve(shown, refusal);
    if (own.empty()) return false;
    const QString name = QString::fromStdString(own);
    // The one table shown so, and the page holds its name: "tbl_?" is "tbl_?".
    if (name == AdmDecodeName(shown, page_)) return true;
    // Otherwise the real name holds characters the page turns into "?", so sending the shown bytes
    // would miss it.
    if (refusal) *refusal = AdmNameOutsidePage(QStringLiteral("table"), name, page_, connection_);
    return false;
}

bool TPageTableNames::AllExact(TAdmDatabase& database, const std::vector<std::string>& shown, QString* refusal) {
    const TMySQLServer* server = database.Server();
    if (!server || Utf8Page(server->Codepage())) return true;
    // Skips the catalog query entirely when no name could be cut.
    if (std::none_of(shown.begin(), shown.end(), [](const std::string& name) { return MayBeCut(name); })) return true;
    const TPageTableNames names(database);
    // The list is read once for all names. all_of stops at the first failure, so the refusal names
    // the first name that failed.
    return std::all_of(shown.begin(), shown.end(), [&](const std::string& name) { return names.Exact(name, refusal); });
}
