// TDBNavigator over an in-memory table: the buttons' actions, events that abandon
// them, button states that follow the dataset, and the optional delete question.
#include <gtest/gtest.h>

#include <QToolButton>

#include <string>

#include "client/MemoryDataset.h"
#include "platform/UserPrompts.h"
#include "widgets/DBNavigator.h"

namespace {

// Builds a one-column table holding "a", "b" and "c" and binds the navigator to it. The field is
// defined before Open, and each row is appended and posted in turn. First() runs before
// SetDataSource, so every test starts on "a", where Prior is disabled.
struct Fixture {
    TRxMemoryData ds;
    TDataSource src{&ds};
    TDBNavigator nav;
    Fixture() {
        ds.FieldDefs().Add("name", TFieldType::ftString, 10);
        ds.Open();
        for (const char* n : {"a", "b", "c"}) {
            ds.Append();
            ds.FieldByName("name")->SetAsString(n);
            ds.Post();
        }
        ds.First();
        nav.SetDataSource(&src);
    }
    // Reads the name of the record under the cursor, which is how the tests see where a button
    // left the dataset.
    std::string Current() { return ds.FieldByName("name")->AsString(); }
};

TEST(DBNavigator, ButtonsActAndEventsMayAbandonThem) {
    Fixture f;
    std::string log;
    // Logs each button as its enum value; the expected log below shows nbNext as 2 and nbDelete as
    // 5. Only Delete is abandoned.
    f.nav.BeforeClick = [&](TDBNavigator*, TNavigateBtn b, bool& abandon) {
        log += "before" + std::to_string(static_cast<int>(b)) + ";";
        abandon = b == TNavigateBtn::nbDelete;
    };
    f.nav.AfterClick = [&](TDBNavigator*, TNavigateBtn b) { log += "after" + std::to_string(static_cast<int>(b)) + ";"; };
    // Post stays disabled because no record is being edited yet.
    EXPECT_FALSE(f.nav.Button(TNavigateBtn::nbPrior)->isEnabled());  // on the first record
    EXPECT_FALSE(f.nav.Button(TNavigateBtn::nbPost)->isEnabled());
    f.nav.Button(TNavigateBtn::nbNext)->click();
    EXPECT_EQ(f.Current(), "b");
    EXPECT_TRUE(f.nav.Button(TNavigateBtn::nbPrior)->isEnabled());
    f.nav.Button(TNavigateBtn::nbDelete)->click();
    EXPECT_EQ(f.ds.RecordCount(), 3);  // abandoned: no delete, no after-click
    // Next raised both events. Delete stopped after BeforeClick, so there is a "before5" but no
    // "after5".
    EXPECT_EQ(log, "before2;after2;before5;");
    // Edit puts the record into editing, which swaps the states: Post becomes enabled and Edit
    // disabled.
    f.nav.Button(TNavigateBtn::nbEdit)->click();
    EXPECT_TRUE(f.nav.Button(TNavigateBtn::nbPost)->isEnabled());
    EXPECT_FALSE(f.nav.Button(TNavigateBtn::nbEdit)->isEnabled());
    f.ds.FieldByName("name")->SetAsString("x");
    // Cancel throws away the unposted "x", so the record reads "b" again.
    f.nav.Button(TNavigateBtn::nbCancel)->click();
    EXPECT_EQ(f.Current(), "b");
    f.nav.Button(TNavigateBtn::nbLast)->click();
    EXPECT_EQ(f.Current(), "c");
    // On the last record Next is disabled, just as Prior was on the first.
    EXPECT_FALSE(f.nav.Button(TNavigateBtn::nbNext)->isEnabled());
}

// The responder answers instead of the form and records each question's text. Without
// ConfirmDelete nothing is asked and the count drops from 3 to 2. With it, mrNo keeps the count at
// 2, and mrOK deletes, leaving 1.
TEST(DBNavigator, DeleteAsksOnlyWhenToldTo) {
    Fixture f;
    std::vector<QString> asked;
    int answer = TsDialogs::mrNo;
    ScopedMsgBoxResponder responder([&](TMsgBoxRequest& r) {
        asked.push_back(r.Text);
        return answer;
    });
    f.nav.Button(TNavigateBtn::nbDelete)->click();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(f.ds.RecordCount(), 2);
    f.nav.ConfirmDelete = true;
    f.nav.Button(TNavigateBtn::nbDelete)->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Delete record?");
    EXPECT_EQ(f.ds.RecordCount(), 2);
    answer = TsDialogs::mrOK;
    f.nav.Button(TNavigateBtn::nbDelete)->click();
    EXPECT_EQ(f.ds.RecordCount(), 1);
}

}  // namespace
