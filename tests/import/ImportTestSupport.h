#pragma once
// What the import tests share: a target dataset opened as the table window opens it,
// text files written byte for byte, and values read back over the client.
#include <memory>
#include <string>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "import/ImportFromText.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace kvimport {

// A connection and a dataset on one table ("select * from <table> limit 1"), or on the
// database alone (empty table: an import into new tables).
class Target {
public:
    Target(const kvtest::ServerAddress& a, const std::string& db, int codePage = 0) {
        kvtest::Configure(server, a, db);
        server.SetCodepage(codePage);
        ds.SetServer(&server);
        ds.SetDatabaseName(db);
        if (codePage != 0) {
            // The table window shows and edits text in the connection's page.
            ds.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
            ds.SetFixedCodePage(codePage);
        }
    }
    void OpenTable(const std::string& table) {
        ds.Close();
        ds.SetTableName(table);
        ds.SQL().SetText("select * from " + table + " limit 1");
        ds.Open();
    }
    void DatabaseOnly() {
        ds.Close();
        ds.SetTableName("");
    }
    TMySQLServer server;
    TMySQLDataset ds;
};

// A text reader with the engine's defaults for tests: no progress form, no box.
inline std::unique_ptr<TZqImportFromText> TextReader(Target& t, const std::string& file) {
    auto r = std::make_unique<TZqImportFromText>();
    r->SetDataSet(&t.ds);
    r->SourceFileName = QString::fromStdString(file);
    r->AnimatedStatus = false;
    r->Options = soSkipEmptyRow;
    r->SetFieldDelimiter(TZqIFieldDelimiter::fdSemicolon);
    r->SetTextQualifier(TZqITextQualifier::tqQuot);
    r->SetRecordSeparator(TZqIRecordSeparator::rsCRLF);
    r->DataFormats.DateOrder = TZqIDateOrder::doYMD;
    r->DataFormats.DateSeparator = QLatin1Char('-');
    r->DataFormats.DecimalSeparator = QLatin1Char('.');
    r->DataFormats.ThousandSeparator = QLatin1Char(',');
    return r;
}

}  // namespace kvimport
