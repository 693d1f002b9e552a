// Bookmarks, record numbers, Locate, Lookup and FindRecord of TMySQLDataset against the
// fixture's server, including searches after the row cache changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/Exception.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

// SetUpTestSuite drops and recreates this database once for the whole suite.
const char* kDb = "kvt_client_dataset_nav";

// Before each test the fixture reloads seven people rows and opens a dataset ordered by id, so
// RecNo r, counted from 0, holds id r+1 until the test changes rows.
class DatasetNavTest : public ::testing::Test {
protected:
    // Runs once: nums gets 300 rows with n from 1 to 300 and t set to 'v' followed by n.
    static void SetUpTestSuite() {
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb + "; create database " + kDb + ";");
        kvtest::ClientSql(addr_, R"(
            create table people (id int primary key, name varchar(20), city varchar(20));
            create table nums (n int primary key, t varchar(10));
            insert into nums select seq, concat('v', seq) from seq_1_to_300;
        )", kDb);
    }
    // Runs before every test because tests edit, delete and append rows. Ids 2 and 4 are both
    // Smith, 'brown' is lower case and id 7 has a NULL name, which is what the Locate and
    // FindRecord cases rely on.
    void SetUp() override {
        kvtest::ClientSql(addr_, R"(
            delete from people;
            insert into people values (1, 'Jones', 'Oslo'), (2, 'Smith', 'Rome'), (3, 'brown', 'Oslo'),
                (4, 'Smith', 'Paris'), (5, 'Mitchell', 'Rome'), (6, 'Carter', 'Rome'), (7, NULL, 'Bergen');
        )", kDb);
        kvtest::Configure(server_, addr_, kDb);
        ds_.SetServer(&server_);
        ds_.SetTableName("people");
        ds_.SQL().SetText("select * from people order by id");
        ds_.Open();
        // The handlers are set after Open so the counters only see moves made by the test itself.
        ds_.BeforeScroll = [this](TDataSet*) { ++before_; };
        ds_.AfterScroll = [this](TDataSet*) { ++after_; };
    }
    int Id() { return ds_.FieldByName("id")->AsInteger(); }
    // Builds a bookmark from the raw bytes of a 64-bit position; GetBookmark at RecNo 1 compares
    // equal to At(1).
    static TBookmark At(std::int64_t pos) { return TBookmark(reinterpret_cast<const char*>(&pos), sizeof pos); }

    static kvtest::ServerAddress addr_;
    TMySQLServer server_;
    TMySQLDataset ds_;
    int before_ = 0, after_ = 0;
};
kvtest::ServerAddress DatasetNavTest::addr_;

// RecNo counts from 0, so SetRecNo(5) lands on id 6, and one move fires each scroll event exactly
// once.
TEST_F(DatasetNavTest, RecNoAndBookmarks) {
    EXPECT_EQ(ds_.RecNo(), 0);
    ds_.SetRecNo(5);
    EXPECT_EQ(Id(), 6);
    EXPECT_EQ(ds_.RecNo(), 5);
    EXPECT_EQ(before_, 1);
    EXPECT_EQ(after_, 1);
    ds_.SetRecNo(5);  // the same record: no scroll
    EXPECT_EQ(after_, 1);

    // A pending edit is posted before the move.
    ds_.Edit();
    // Moving with an edit pending posts it first; Rows().Value(5, 2) is row 5, column 2 (city) in
    // the row cache.
    ds_.FieldByName("city")->SetAsString("Lyon");
    ds_.SetRecNo(1);
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(ds_.Rows().Value(5, 2), "Lyon");

    const TBookmark third = ds_.GetBookmark();
    EXPECT_EQ(third, At(1));
    ds_.GotoBookmark(At(100));  // beyond the rows: the last row
    EXPECT_EQ(Id(), 7);
    ds_.GotoBookmark(third);
    EXPECT_EQ(Id(), 2);
    ds_.GotoBookmark(TBookmark());  // nothing
    EXPECT_EQ(Id(), 2);

    // Only positions 0 to 6 are valid for the seven rows; -1, 7 and an empty bookmark are not.
    EXPECT_TRUE(ds_.BookmarkValid(At(6)));
    EXPECT_FALSE(ds_.BookmarkValid(At(7)));
    EXPECT_FALSE(ds_.BookmarkValid(At(-1)));
    EXPECT_FALSE(ds_.BookmarkValid(TBookmark()));
    // An out-of-range bookmark compares below any valid one in either order, and two empty
    // bookmarks give -1 rather than 0.
    struct Cmp {
        TBookmark a, b;
        int result;
    } cases[] = {{At(1), At(1), 0}, {At(2), At(1), 1}, {At(1), At(2), -1},
                 {At(99), At(1), -1}, {At(1), At(99), 1}, {TBookmark(), TBookmark(), -1}};
    for (const Cmp& c : cases) EXPECT_EQ(ds_.CompareBookmarks(c.a, c.b), c.result);

    // After a delete positions are renumbered: the bookmark points to a position.
    ds_.GotoBookmark(At(0));
    ds_.Delete();
    ds_.GotoBookmark(third);
    EXPECT_EQ(Id(), 3);
    // Once the dataset is closed no position is valid, not even 0.
    ds_.Close();
    EXPECT_FALSE(ds_.BookmarkValid(At(0)));
}

// Each case starts at RecNo 4 (id 5), so a hit on id 2 shows that Locate searches from the first
// row. A partial key matches anywhere in the text: "mit" finds Smith (id 2), while case-sensitive
// "Mit" only finds Mitchell (id 5).
TEST_F(DatasetNavTest, LocateAndLookup) {
    struct Case {
        const char* fields;
        QVariant key;
        TLocateOptions options;
        int id;  // 0: not found
    } cases[] = {
        {"name", QString("mit"), loPartialKey | loCaseInsensitive, 2},
        {"name", QString("mit"), loPartialKey, 2},
        {"name", QString("Mit"), loPartialKey, 5},
        {"name", QString("smith"), loCaseInsensitive, 2},
        {"name", QString("smith"), 0, 0},
        {"name", QString("Smit"), 0, 0},
        {"name;city", QVariantList{QString("Smith"), QString("Paris")}, 0, 4},
        {"name;city", QVariantList{QString("smith"), QString("PARIS")}, loCaseInsensitive, 4},
        {"city", QVariantList{QString("Rome"), QString("x")}, 0, 2},  // one field: the first element
        {"id", 5, 0, 5},
        {"name", QVariant(), 0, 7},  // NULL reads as an empty text
        {"name", QByteArray("brown"), 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fields) + " " + c.key.toString().toStdString());
        ds_.SetRecNo(4);
        EXPECT_EQ(ds_.Locate(c.fields, c.key, c.options), c.id != 0);
        // A failed Locate leaves the dataset on the first record, id 1.
        EXPECT_EQ(Id(), c.id != 0 ? c.id : 1);  // not found: on the first record
    }
    // A field name the dataset doesn't have throws EDatabaseError instead of returning false.
    EXPECT_THROW(ds_.Locate("nosuch", 1, 0), EDatabaseError);

    // Lookup searches from the current record and stays on what it found.
    ds_.SetRecNo(3);
    EXPECT_EQ(ds_.Lookup("name", QString("Smith"), "city").toByteArray(), "Paris");
    EXPECT_EQ(Id(), 4);
    // Two result fields come back as a list in field order, so index 1 is name.
    EXPECT_EQ(ds_.Lookup("city", QString("Rome"), "id;name").toList().value(1).toByteArray(), "Smith");
    EXPECT_EQ(Id(), 2);
    ds_.SetRecNo(5);
    // A miss gives an invalid QVariant and, unlike Locate, leaves the dataset on id 6.
    EXPECT_FALSE(ds_.Lookup("name", QString("Nobody"), "city").isValid());
    EXPECT_EQ(Id(), 6);

    // LocateRecord without the move flag only answers.
    EXPECT_TRUE(ds_.LocateRecord("city", QString("Bergen"), 0, false));
    EXPECT_EQ(Id(), 6);
}

// The searches must follow the cache through post, delete, append, mid-cache insert, cancel and
// refresh.
TEST_F(DatasetNavTest, LocateStaysRightWhileTheCacheChanges) {
    // Yields the id of the found record, or 0 when nothing matches.
    auto locate = [&](const char* name) { return ds_.Locate("name", QString(name), 0) ? Id() : 0; };
    EXPECT_EQ(locate("Smith"), 2);
    ds_.SetRecNo(1);
    ds_.Edit();
    ds_.FieldByName("name")->SetAsString("Smyth");
    ds_.Post();
    EXPECT_EQ(locate("Smith"), 4);
    EXPECT_EQ(locate("Smyth"), 2);
    // First is id 1 (Jones); renaming it to Smith makes it the first Smith and removes the only
    // Jones.
    ds_.First();
    ds_.Edit();
    ds_.FieldByName("name")->SetAsString("Smith");
    ds_.Post();
    EXPECT_EQ(locate("Smith"), 1);
    EXPECT_EQ(locate("Jones"), 0);
    // The failed "Jones" search left the dataset on the first record, so this deletes id 1.
    ds_.Delete();
    EXPECT_EQ(locate("Smith"), 4);
    ds_.Append();
    ds_.FieldByName("id")->SetAsInteger(11);
    ds_.FieldByName("name")->SetAsString("Zed");
    ds_.Post();
    EXPECT_EQ(locate("Zed"), 11);
    ds_.SetRecNo(1);
    ds_.Insert();  // in the middle: later positions move
    ds_.FieldByName("id")->SetAsInteger(12);
    ds_.FieldByName("name")->SetAsString("Zed");
    ds_.Post();
    EXPECT_EQ(locate("Zed"), 12);
    // The inserted id 12 sits at position 1, ahead of the appended id 11, so it is the first
    // "Zed".
    EXPECT_EQ(ds_.RecNo(), 1);
    EXPECT_EQ(locate("Smith"), 4);
    // A cancelled edit leaves the search as it was.
    ds_.Edit();
    ds_.FieldByName("name")->SetAsString("Other");
    ds_.Cancel();
    EXPECT_EQ(locate("Smith"), 4);
    // After the refresh the order by id puts 11 before 12; rows are 2 to 7, 11, 12, so 11 is at
    // RecNo 6.
    ds_.Refresh();  // the server's order now
    EXPECT_EQ(locate("Zed"), 11);
    EXPECT_EQ(ds_.RecNo(), 6);
}

// Deletes at the top, across the row cache's segment ends (rows 1024 and 3072) and at
// the bottom, with the locate index built before the deletes and without; then an
// edit and an append behind them. Every key is checked against a model at the end.
TEST_F(DatasetNavTest, LocateStaysRightAfterDeletesAnywhere) {
    // With indexFirst a Locate runs before any delete, so the search structure already exists and
    // has to follow each delete. Without it, the first Locate comes after all the deletes.
    for (const bool indexFirst : {true, false}) {
        SCOPED_TRACE(indexFirst ? "index built before the deletes" : "index built after the deletes");
        kvtest::ClientSql(addr_, "drop table if exists big; create table big (n int primary key, t varchar(10), g int);"
                                 "insert into big select seq, concat('v', seq), seq mod 7 from seq_1_to_3100;", kDb);
        TMySQLDataset big;
        big.SetServer(&server_);
        big.SetTableName("big");
        big.SQL().SetText("select * from big order by n");
        big.Open();
        // The model holds the key expected at each row, and each delete below mirrors the dataset.
        std::vector<int> model;
        for (int n = 1; n <= 3100; ++n) model.push_back(n);
        auto n = [&] { return big.FieldByName("n")->AsInteger(); };
        auto rowOf = [&](int key) {
            return static_cast<std::int64_t>(std::find(model.begin(), model.end(), key) - model.begin());
        };
        // Yields the found row's RecNo, or -1 when the text isn't found.
        auto locate = [&](int key) -> std::int64_t {
            return big.Locate("t", QString("v%1").arg(key), 0) ? big.RecNo() : -1;
        };
        if (indexFirst) {
            EXPECT_EQ(locate(3100), 3099);
        }
        // 1023 appears twice so the row that moved into 1023 is deleted as well; 3090 lies past
        // the end by then and is clamped.
        for (const std::int64_t at : {0, 1022, 1023, 1023, 1500, 3069, 3070, 3068, 3090}) {
            SCOPED_TRACE(at);
            const std::int64_t row = std::min<std::int64_t>(at, static_cast<std::int64_t>(model.size()) - 1);
            big.SetRecNo(row);
            const int gone = n();
            big.Delete();
            model.erase(model.begin() + row);
            ASSERT_EQ(big.RecordCount(), static_cast<std::int64_t>(model.size()));
            if (indexFirst) {
                EXPECT_EQ(locate(gone), -1);
                // After each delete the deleted key's neighbours and the first and last rows must
                // still be found at their new positions.
                for (const std::int64_t r : {row - 1, row, row + 1, std::int64_t{0}, static_cast<std::int64_t>(model.size()) - 1}) {
                    if (r >= 0 && r < static_cast<std::int64_t>(model.size())) {
                        EXPECT_EQ(locate(model[static_cast<size_t>(r)]), r);
                    }
                }
            }
        }
        // An edit and an append behind the deletes.
        big.SetRecNo(2000);
        const int edited = n();
        big.Edit();
        big.FieldByName("t")->SetAsString("edited");
        big.Post();
        EXPECT_TRUE(big.Locate("t", QString("edited"), 0));
        EXPECT_EQ(big.RecNo(), 2000);
        EXPECT_EQ(locate(edited), -1);
        big.Append();
        big.FieldByName("n")->SetAsInteger(5000);
        big.FieldByName("t")->SetAsString("v5000");
        big.Post();
        model.push_back(5000);
        EXPECT_EQ(locate(5000), static_cast<std::int64_t>(model.size()) - 1);

        // Every remaining key except the edited one must sit at its model row.
        int mismatches = 0;
        for (size_t r = 0; r < model.size(); ++r)
            if (model[r] != edited && locate(model[r]) != static_cast<std::int64_t>(r)) ++mismatches;
        EXPECT_EQ(mismatches, 0);
        // Duplicate keys find their first row; partial keys and FindRecord walk the rows.
        for (int g = 0; g < 7; ++g) {
            // Key 5000 is skipped because Append set no g for it; every other row has g = n mod 7,
            // and Locate must return the first row of each group.
            const auto first = std::find_if(model.begin(), model.end(), [&](int k) { return k != 5000 && k % 7 == g; });
            ASSERT_TRUE(big.Locate("g", g, 0));
            EXPECT_EQ(big.RecNo(), first - model.begin());
        }
        // The partial key "v309" also occurs in v3090 to v3099, but v309 comes first in the rows.
        ASSERT_TRUE(big.Locate("t", QString("v309"), loPartialKey));
        EXPECT_EQ(big.RecNo(), rowOf(309));
        TField* found = nullptr;
        ASSERT_TRUE(big.FindRecord("t", QString("v3067"), found, frFromFirst | frForward, 0));
        EXPECT_EQ(big.RecNo(), rowOf(3067));
    }
}

// An incremental result fetches only part of the 300 rows at Open. Locate must fetch more rows
// until it finds v299, which is RecNo 298.
TEST_F(DatasetNavTest, LocateReadsTheRestOfAnIncrementalResult) {
    TMySQLDataset inc;
    inc.SetServer(&server_);
    inc.SetResultType(TMySQLResultOptions::rtIncremental);
    inc.SQL().SetText("select * from nums order by n");
    inc.Open();
    EXPECT_LT(inc.Rows().Count(), 300);
    EXPECT_TRUE(inc.Locate("t", QString("v299"), 0));
    EXPECT_EQ(inc.FieldByName("n")->AsInteger(), 299);
    EXPECT_EQ(inc.RecNo(), 298);
}

// Without frFromFirst or frFromLast the search starts with the current record and doesn't wrap:
// from id 6 forward there is no later Oslo. frOneKeyForAll checks one key against every field and
// any match counts. With frAllMustMatch all fields must match, so "r" skips Smith/Rome and stops
// at Carter/Rome (id 6). The field reported is the first field when all must match, and the first
// one that matched otherwise.
TEST_F(DatasetNavTest, FindRecord) {
    TField* found = nullptr;
    struct Case {
        int startRecNo;
        const char* fields;
        QVariant key;
        unsigned options;
        TLocateOptions locate;
        int id;               // 0: not found (the dataset stays)
        const char* field;    // the field that matched
    } cases[] = {
        {4, "city", QString("Rome"), frFromFirst | frForward, 0, 2, "city"},
        {4, "city", QString("Rome"), frForward, 0, 5, "city"},  // the current record first
        {5, "city", QString("Oslo"), frForward, 0, 0, ""},
        {5, "city", QString("Oslo"), frBackward, 0, 3, "city"},
        {0, "city", QString("oslo"), frFromLast | frBackward, loCaseInsensitive, 3, "city"},
        {0, "city", QString("Rome"), 0, 0, 0, ""},  // no direction: nothing is searched
        {0, "name;city", QString("r"), frFromFirst | frForward | frOneKeyForAll, loPartialKey | loCaseInsensitive, 2, "city"},
        {0, "name;city", QString("r"), frFromFirst | frForward | frOneKeyForAll | frAllMustMatch,
         loPartialKey | loCaseInsensitive, 6, "name"},
        {0, "name;city", QVariantList{QString("x"), QString("Paris")}, frFromFirst | frForward, 0, 4, "city"},
        {0, "name;city", QVariantList{QString("Smith"), QString("Paris")}, frFromFirst | frForward | frAllMustMatch, 0, 4, "name"},
        {0, "name", QString("MITCH"), frFromFirst | frForward, loPartialKey, 0, ""},
        {0, "name", QString("itch"), frFromFirst | frForward, loPartialKey, 5, "name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fields) + " " + c.key.toString().toStdString() + " " + std::to_string(c.options));
        ds_.SetRecNo(c.startRecNo);
        const int startId = Id();
        EXPECT_EQ(ds_.FindRecord(c.fields, c.key, found, c.options, c.locate), c.id != 0);
        EXPECT_EQ(Id(), c.id != 0 ? c.id : startId);
        // A failed search must also clear found, which is why the expected field is empty.
        EXPECT_EQ(found ? found->FieldName().toStdString() : std::string(), c.field);
    }
}

}  // namespace
