// TFilterBox: the statement it composes from head, filter items, additional filter,
// order-by items and tail, and when it raises its change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/filterbox/FilterBox.h"

namespace {

// Every statement test starts from this head. A box without one produces no statement at all, as
// shown in FilterStringAloneForCounting.
TFilterBox Box() {
    TFilterBox b;
    b.SetSQLHead("select * from `big`");
    return b;
}

TEST(FilterBox, ComposesStatementPieces) {
    struct Case {
        const char* what;
        std::vector<TFilterItem> items;
        std::string additional;
        std::vector<TOrderByItem> order;
        std::string tail;
        std::string sql;
    };
    // By these cases, the pieces are joined with CRLF. Field names are backquoted, with any
    // backquote doubled. Values are single-quoted and backslash-escaped once. The additional
    // filter is trimmed and placed before the items, and items are joined by "and", each in
    // parentheses.
    const std::vector<Case> cases = {
        {"nothing: the opening statement", {}, "", {}, "LIMIT 0,1000", "select * from `big`\r\nLIMIT 0,1000"},
        {"NULL value", {{"v", "is empty", ""}}, "", {}, "LIMIT 0,1000",
         "select * from `big`\r\nWHERE (`v` IS NULL)\r\nLIMIT 0,1000"},
        {"quote escaped once", {{"v", "equals", "O'Brien"}}, "", {}, "",
         "select * from `big`\r\nWHERE (`v` = 'O\\'Brien')"},
        {"backslash, NUL and line breaks", {{"v", "not equal to", std::string("a\\b\0\n\r\"", 7)}}, "", {}, "",
         "select * from `big`\r\nWHERE (`v` <> 'a\\\\b\\0\\n\\r\\\"')"},
        {"a value holding the placeholders stays text", {{"v", "more than", ":Field :Value"}}, "", {}, "",
         "select * from `big`\r\nWHERE (`v` > ':Field :Value')"},
        {"backquote in a field name", {{"a`b", "less than", "5"}}, "", {}, "",
         "select * from `big`\r\nWHERE (`a``b` < '5')"},
        {"items joined by and, additional filter first", {{"id", "more than", "3"}, {"v", "is not empty", ""}},
         "id < 10", {}, "", "select * from `big`\r\nWHERE id < 10 and (`id` > '3') and (`v` IS NOT NULL)"},
        {"additional filter alone", {}, "  nosuch > 1 ", {}, "", "select * from `big`\r\nWHERE nosuch > 1"},
        {"order by", {}, "", {{"a", "a", false}, {"b", "b", true}}, "LIMIT 2000,1000",
         "select * from `big`\r\nORDER BY `a`, `b` DESC\r\nLIMIT 2000,1000"},
        {"unknown template is left out", {{"v", "sounds like", "x"}}, "", {}, "", "select * from `big`"},
    };
    for (const Case& c : cases) {
        // A fresh box for each case, so items and order-by entries from one case never leak into
        // the next.
        TFilterBox b = Box();
        for (const auto& i : c.items) b.AddFilterItem(i);
        b.SetAdditionalFilter(c.additional);
        for (const auto& o : c.order) b.AddOrderByItem(o);
        b.SetSQLOBTail(c.tail);
        EXPECT_EQ(b.SQL(), c.sql) << c.what;
    }
}

TEST(FilterBox, FilterStringAloneForCounting) {
    TFilterBox b = Box();
    // An empty box has an empty filter string, not "WHERE" or "()".
    EXPECT_EQ(b.GetFilterStr(), "");
    b.AddFilterItem({"v", "is empty", ""});
    b.AddOrderByItem({"id", "id", true});
    b.SetSQLOBTail("LIMIT 0,10");
    // The filter string holds only the conditions, without the head, the order by or the tail, so
    // it can be used on its own, for instance to count rows.
    EXPECT_EQ(b.GetFilterStr(), "(`v` IS NULL)");
    TFilterBox empty;
    EXPECT_EQ(empty.SQL(), "") << "no head, no statement";
}

TEST(FilterBox, EscapeHookIsUsedOncePerValue) {
    TFilterBox b = Box();
    int calls = 0;
    // A custom Escape replaces the built-in escaping. The expected '<x>' carries no added
    // backslashes, and the counter shows each value passes through the hook exactly once.
    b.Escape = [&](const std::string& v) {
        ++calls;
        return "<" + v + ">";
    };
    b.AddFilterItem({"v", "equals", "x"});
    EXPECT_EQ(b.GetFilterStr(), "(`v` = '<x>')");
    EXPECT_EQ(calls, 1);
}

TEST(FilterBox, CategoryTemplatesWinOverStock) {
    TFilterBox b;
    // A template added for a category overrides the stock one of the same name only for that
    // category. "Date" and the empty category still get the stock conditions.
    b.AddTemplate("Text", "equals", ":Field = BINARY :Value");
    ASSERT_NE(b.FindTemplate("Text", "equals"), nullptr);
    EXPECT_EQ(b.FindTemplate("Text", "equals")->Condition, ":Field = BINARY :Value");
    EXPECT_EQ(b.FindTemplate("Date", "equals")->Condition, ":Field = :Value");
    EXPECT_EQ(b.FindTemplate("", "is empty")->Condition, ":Field IS NULL");
    // A template without :Value, such as IS NULL, reports that it needs no value.
    EXPECT_FALSE(b.FindTemplate("", "is empty")->NeedsValue());
    const QStringList names = b.TemplateNames("Text");
    // The override must appear once in the name list, not next to the stock "equals".
    EXPECT_EQ(names.count("equals"), 1);
    EXPECT_TRUE(names.contains("more than"));
}

TEST(FilterBox, ChangeRaisedOnceAtEndOfUpdateBlock) {
    TFilterBox b = Box();
    int changes = 0;
    b.OnChange = [&] { ++changes; };
    b.AddFilterItem({"v", "equals", "1"});
    EXPECT_EQ(changes, 1) << "outside a block every change raises";
    // Update blocks nest. Only the outermost EndUpdate may raise the change, and only once however
    // many edits happened inside.
    b.BeginUpdate();
    b.BeginUpdate();
    b.ClearFilterItems();
    b.AddOrderByItem({"v", "v", false});
    b.SetOrderByDescending(0, true);
    b.EndUpdate();
    EXPECT_EQ(changes, 1) << "nested block still open";
    b.EndUpdate();
    EXPECT_EQ(changes, 2);
    // Setting the additional filter or the tail changes the SQL but raises no change.
    b.SetAdditionalFilter("x > 1");
    b.SetSQLOBTail("LIMIT 5,5");
    EXPECT_EQ(changes, 2) << "the additional filter and the tail raise nothing";
    b.BeginUpdate();
    b.ClearFilterItems();  // already empty: no change
    // Index 7 is past the end of the order-by list. Together with the clear on an empty list, the
    // block records nothing, so its EndUpdate raises nothing.
    b.RemoveOrderByItem(7);
    b.EndUpdate();
    EXPECT_EQ(changes, 2);
}

}  // namespace
