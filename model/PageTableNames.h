#pragma once
// The tables of a database as its connection's code page shows them (the main window's
// lists, read in the page) beside their own names, as the server reads them in UTF-8 (as
// the dump engine lists them). Over code page 1251 a table "tbl_表" is listed as "tbl_?":
// a job started from that name runs on the one table it stands for, or is refused before
// it runs, naming the page; it never sends the page's "?" to the server, which would find
// no table or another one (a real "tbl_?").
#include <string>
#include <utility>
#include <vector>

#include <QString>

class TAdmDatabase;

class TPageTableNames {
public:
    // Reads the list on the database's own connection, in its page (one catalog query; the
    // caller's wait applies). Raises as the server does. Over a UTF-8 connection, and on a
    // server without the catalog, nothing is read.
    explicit TPageTableNames(TAdmDatabase& database);

    // The table's own name (UTF-8) that shown (a name of the page) stands for: the one
    // table the page shows as shown. Empty, with refusal, when no table or several do.
    std::string Resolve(const std::string& shown, QString* refusal) const;
    // Every name or none: false with the first refusal.
    bool ResolveAll(const std::vector<std::string>& shown, std::vector<std::string>& own, QString* refusal) const;

    // Whether shown, sent in the page as it stands, names the one table it shows and no
    // other; else the refusal. For the commands that work over the page connection.
    bool Exact(const std::string& shown, QString* refusal) const;

    // Whether a name of the page may stand for a name the page cannot hold: the server
    // writes "?" for each character the page lacks. A name without one is its own.
    static bool MayBeCut(const std::string& shown) { return shown.find('?') != std::string::npos; }
    // Exact for every name, the list read only when a name may be cut.
    static bool AllExact(TAdmDatabase& database, const std::vector<std::string>& shown, QString* refusal);

private:
    int page_ = 0;
    bool read_ = false;
    QString connection_, database_;
    // Each table: as the page shows it, and its own name in UTF-8.
    std::vector<std::pair<std::string, std::string>> names_;
};
