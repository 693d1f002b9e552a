// Access exports end with an error before any file is touched.
#include <gtest/gtest.h>

#include <QFile>

#include "export/ExportToAccess.h"
#include "export/ExportWriters.h"
#include "tests/export/ExportFixture.h"

namespace {

using kvtest::ReadAll;

class AccessExport : public kvtest::ExportFixture {
protected:
    // One table with one row is enough, since the run must stop before any data is written.
    static void SetUpTestSuite() { CreateDatabase("kvt_export_access", "create table t (id int); insert into t values (1);"); }
    void SetUp() override {
        Connect("kvt_export_access");
        Open("select * from t");
    }
};

TEST_F(AccessExport, EndsWithAClearErrorAndTouchesNoFile) {
    struct Case {
        const char* tableName;
        const char* message;
    };
    const std::string existing = dir_.File("old.mdb");
    kvtest::WriteAll(existing, "not really a database");
    // With a table name the writer reports that it cannot write on this system; without one it
    // reports the missing table name. Both run against an existing file and a file not yet made.
    for (const Case& c : {Case{"orders", "Error of data export.: Access databases (.mdb) cannot be written on this system"},
                          Case{"", "Error of data export.: Property TableName is not specified."}}) {
        for (const std::string& file : {existing, dir_.File("new.mdb")}) {
            // A new writer each time, so no state carries over from the previous run.
            auto w = CreateExportWriter(TTableTypeExport::teAccess);
            ASSERT_TRUE(w);
            EXPECT_EQ(w->DefaultExt(), ".MDB");
            Quiet(*w);
            w->SetTableName(QString::fromLatin1(c.tableName));
            w->SetFileName(QString::fromStdString(file));
            w->Execute();
            EXPECT_EQ(w->Status(), esFailed);
            EXPECT_EQ(w->StatusText().toStdString(), c.message);
        }
    }
    // The existing file keeps its bytes and the new one is never created, so both failures come
    // before the file is opened.
    EXPECT_EQ(ReadAll(existing), "not really a database");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_.File("new.mdb"))));
}

}  // namespace
