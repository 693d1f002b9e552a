// The set-list check box bound to a SET column of a real table: state from the field,
// whole items, order kept, NULL grayed, writes on post.
#include <gtest/gtest.h>

#include <memory>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/data/DB.h"
#include "widgets/DBSetCheckBox.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

// Database used by the whole suite; it is dropped and created again once for each suite run.
const char* kDb = "kvt_platform_dbsetcheckbox";

class SetListCheckBox : public ::testing::Test {
protected:
    // Runs once before the suite's tests. It keeps the server address in the static member for
    // SetUp and the helpers.
    static void SetUpTestSuite() {
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb + "; create database " + kDb);
    }
    // Creates the table again for each test, so no test sees rows or values left by another. It
    // then points the dataset at the server, switches macros on and gives it the bracketed update
    // statement. Posts write back to the server through that statement.
    void SetUp() override {
        kvtest::ClientSql(addr_, R"(
            drop table if exists privs;
            create table privs (id int primary key, Table_priv set('Select','Insert','Update',
              'Delete','Create','Drop','Grant','References','Index','Alter','Create View',
              'Show view') null);
        )", kDb);
        kvtest::Configure(server_, addr_, kDb);
        ds_.SetServer(&server_);
        ds_.SetMacrosEnabled(true);
        ds_.SQL().SetText("select * from privs order by id");
        ds_.SetSQLUpdate("update privs set [$MODIFIED$FIELDS&VALUES] where [$PRIMARYFIELDS&VALUES]");
        source_.SetDataSet(&ds_);
    }
    // Replaces the table's contents with the single row id 1. The value is pasted into the SQL as
    // it stands, so callers pass a quoted literal or NULL. Close and Open make the dataset read
    // the new row.
    void Row(const char* value) {
        kvtest::ClientSql(addr_, std::string("delete from privs; insert into privs values (1, ") + value + ")", kDb);
        ds_.Close();
        ds_.Open();
    }
    // The caption, the checked value and the unchecked value are all the item. The tests show the
    // box is checked exactly when the field's text holds that item as a whole comma-separated
    // entry.
    std::unique_ptr<TTsDBCheckBox> Box(const char* item) {
        auto box = std::make_unique<TTsDBCheckBox>(QString::fromUtf8(item));
        box->SetValueChecked(item);
        box->SetValueUnchecked(item);
        box->SetDataField(QStringLiteral("Table_priv"));
        box->SetDataSource(&source_);
        return box;
    }
    // Reads the column straight from the server, with NULL shown as the text NULL. Each result row
    // ends in a newline, as the expected strings show.
    std::string Stored() {
        return kvtest::ClientSql(addr_, "select ifnull(Table_priv, 'NULL') from privs", kDb);
    }

    // Static, so the static SetUpTestSuite can fill it and every test instance can read it.
    static kvtest::ServerAddress addr_;
    TMySQLServer server_;
    TMySQLDataset ds_;
    TDataSource source_;
};
kvtest::ServerAddress SetListCheckBox::addr_;

TEST_F(SetListCheckBox, ItemsAreWholeAndKeepTheirOrder) {
    // "Create" and "View" occur inside "Create View" but are not items of this value.
    Row("'Select,Create View'");
    auto select = Box("Select"), createView = Box("Create View"), create = Box("Create"),
         view = Box("View");
    EXPECT_EQ(select->checkState(), Qt::Checked);
    EXPECT_EQ(createView->checkState(), Qt::Checked);
    EXPECT_EQ(create->checkState(), Qt::Unchecked);  // not a part of "Create View"
    EXPECT_EQ(view->checkState(), Qt::Unchecked);

    // Through the widget and back: off, posted, on, posted.
    createView->click();
    EXPECT_EQ(createView->checkState(), Qt::Unchecked);
    // Posting writes the field's text to the row; with "Create View" unchecked only "Select" is
    // stored.
    ds_.Post();
    EXPECT_EQ(Stored(), "Select\n");
    // Checking again appends the item at the end, which restores the original order here.
    createView->click();
    ds_.Post();
    EXPECT_EQ(Stored(), "Select,Create View\n");
    EXPECT_EQ(ds_.FieldByName(QStringLiteral("Table_priv"))->AsString(), "Select,Create View");
    // A box that is clicked twice leaves the text as it was.
    select->click();
    select->click();
    ds_.Post();
    EXPECT_EQ(Stored(), "Select,Create View\n");
}

TEST_F(SetListCheckBox, CheckingAndUncheckingEditTheFieldText) {
    Row("'Select,Insert'");
    // The box for "update" is lower case. The field keeps that spelling, while MySQL stores a SET
    // member in the case of the column definition, so "Update" is stored.
    auto update = Box("update"), select = Box("Select"), insert = Box("Insert");
    EXPECT_EQ(select->checkState(), Qt::Checked);
    update->click();
    ds_.Post();
    EXPECT_EQ(ds_.FieldByName(QStringLiteral("Table_priv"))->AsString(), "Select,Insert,update");
    EXPECT_EQ(Stored(), "Select,Insert,Update\n");

    // Unchecking two items in one edit and posting once leaves only "Update".
    select->click();
    insert->click();
    ds_.Post();
    EXPECT_EQ(Stored(), "Update\n");
    EXPECT_EQ(update->checkState(), Qt::Checked);
    update->click();
    ds_.Post();
    EXPECT_EQ(Stored(), "\n");  // empty, not NULL
}

TEST_F(SetListCheckBox, NullShowsGrayedAndAReadOnlyBoxDoesNotToggle) {
    // A NULL field gives the grayed, partially checked state rather than unchecked.
    Row("NULL");
    auto select = Box("Select");
    EXPECT_EQ(select->checkState(), Qt::PartiallyChecked);
    // While read-only, a click leaves the grayed state unchanged.
    select->SetReadOnly(true);
    select->click();
    EXPECT_EQ(select->checkState(), Qt::PartiallyChecked);
    select->SetReadOnly(false);
    // From the grayed state a click checks the box, and posting stores the single item.
    select->click();
    EXPECT_EQ(select->checkState(), Qt::Checked);
    ds_.Post();
    EXPECT_EQ(Stored(), "Select\n");
}

// As the expectation shows, SplitSet trims spaces around items, drops empty items and drops
// "select" as a repeat of "Select", keeping the first spelling. JoinSet joins with bare commas.
TEST(SetListText, SplitsAtCommasOnly) {
    EXPECT_EQ(TTsDBCheckBox::SplitSet(" Select ,Create View,,select,Show view"),
              (std::vector<std::string>{"Select", "Create View", "Show view"}));
    EXPECT_TRUE(TTsDBCheckBox::SplitSet("").empty());
    EXPECT_EQ(TTsDBCheckBox::JoinSet({"Select", "Create View"}), "Select,Create View");
}

}  // namespace
