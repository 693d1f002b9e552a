/*
 * Exercises TStringList, the ordered string container, and TWideStringList through gtest. It
 * covers editing and index bounds, case rules in lookups, sorted insertion and duplicates, line,
 * comma and delimited text, name=value lines, change events, and reading and writing files. Each
 * test builds a list, usually through Make, applies calls and compares ToVector or text output
 * with the expected items. Errors are checked by exception type, and in two places by message.
 * Table-driven tests loop over Case structs and stream the input into the failure output, so a
 * failing case names itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QFile>

#include "platform/Exception.h"
#include "platform/StringList.h"
#include "tests/support/TestServer.h"

namespace {

using Items = std::vector<std::string>;

// Builds an unsorted list by adding each item in turn, so the result keeps the given order and any
// duplicates.
TStringList Make(const Items& items) {
    TStringList l;
    for (const auto& s : items) l.Add(s);
    return l;
}

}  // namespace

// Insert(1) then Delete(0) turn a,b,c into a,x,b,c and then x,b,c. Move(0,2) takes x out and puts
// it at index 2, and Exchange swaps the first two.
TEST(StringList, EditingAndBounds) {
    TStringList l = Make({"a", "b", "c"});
    l.Insert(1, "x");
    l.Delete(0);
    EXPECT_EQ(l.ToVector(), (Items{"x", "b", "c"}));
    l.Move(0, 2);
    EXPECT_EQ(l.ToVector(), (Items{"b", "c", "x"}));
    l.Exchange(0, 1);
    EXPECT_EQ(l.ToVector(), (Items{"c", "b", "x"}));
    l.Insert(3, "end");  // inserting at Count appends
    EXPECT_EQ(l[3], "end");

    // With four items, reads accept indexes 0..3 and Insert accepts 0..4, so 4, -1 and 6 all throw
    // EListError.
    EXPECT_THROW(l.Strings(4), EListError);
    EXPECT_THROW(l.Delete(-1), EListError);
    EXPECT_THROW(l.Insert(6, "y"), EListError);
    try {
        l.Objects(9);
        FAIL();
    } catch (const EListError& e) {
        // The message carries the offending index in parentheses.
        EXPECT_EQ(e.Message(), "List index out of bounds (9)");
    }
}

TEST(StringList, IndexOfFollowsCaseRule) {
    // Lookup ignores case by default, Cyrillic included; the last item is not valid UTF-8 and may
    // match only its own exact bytes.
    TStringList l = Make({"Alpha", "beta", "Привет", "\xCF\xF0"});  // last: cp1251 bytes, not UTF-8
    EXPECT_EQ(l.IndexOf("ALPHA"), 0);
    EXPECT_EQ(l.IndexOf("BETA"), 1);
    EXPECT_EQ(l.IndexOf("пРИВЕТ"), 2);
    EXPECT_EQ(l.IndexOf("\xCF\xF0"), 3);
    EXPECT_EQ(l.IndexOf("\xCF\xF1"), -1);  // invalid UTF-8 must not compare equal to anything
    EXPECT_EQ(l.IndexOf("gamma"), -1);
    // Once the list is case-sensitive, only exact spellings match.
    l.SetCaseSensitive(true);
    EXPECT_EQ(l.IndexOf("ALPHA"), -1);
    EXPECT_EQ(l.IndexOf("Alpha"), 0);
}

// Objects travel with their strings when SetSorted reorders the list, so delta ends at index 2
// still holding &one.
TEST(StringList, SortedListKeepsOrderAndObjects) {
    int one = 1, two = 2, three = 3;
    TStringList l;
    l.AddObject("delta", &one);
    l.AddObject("Bravo", &two);
    l.AddObject("charlie", &three);
    l.SetSorted(true);
    EXPECT_EQ(l.ToVector(), (Items{"Bravo", "charlie", "delta"}));
    EXPECT_EQ(l.Objects(0), &two);
    EXPECT_EQ(l.Objects(2), &one);

    // Add on a sorted list returns the insertion position, and alpha sorts before Bravo when case
    // is ignored.
    EXPECT_EQ(l.Add("alpha"), 0);
    int index = -1;
    EXPECT_TRUE(l.Find("CHARLIE", index));
    EXPECT_EQ(index, 2);
    // A miss still sets index to the insertion point: cat falls between Bravo and charlie, so
    // index is 2.
    EXPECT_FALSE(l.Find("cat", index));
    EXPECT_EQ(index, 2);  // where it would go
    EXPECT_EQ(l.IndexOf("DELTA"), 3);

    // Positional edits are refused on a sorted list.
    EXPECT_THROW(l.Insert(0, "x"), EListError);
    EXPECT_THROW(l.SetStrings(0, "x"), EListError);

    // Case-sensitive order puts capitals first; the list re-sorts when the rule changes.
    l.SetCaseSensitive(true);
    EXPECT_EQ(l[0], "Bravo");
    // After the re-sort the order is Bravo, alpha, charlie, delta, and Find matches only the exact
    // case.
    EXPECT_TRUE(l.Find("charlie", index));
    EXPECT_FALSE(l.Find("CHARLIE", index));
}

// For each duplicate mode, adds b and a to a sorted list and then B, which equals b when case is
// ignored.
TEST(StringList, DuplicatesOnSortedList) {
    struct Case {
        TDuplicates dup;
        Items expected;
        bool throws;
    };
    const std::vector<Case> cases = {
        {TDuplicates::dupIgnore, {"a", "b"}, false},
        {TDuplicates::dupAccept, {"a", "B", "b"}, false},
        {TDuplicates::dupError, {"a", "b"}, true},
    };
    for (const auto& c : cases) {
        TStringList l;
        l.SetSorted(true);
        l.SetDuplicates(c.dup);
        l.Add("b");
        l.Add("a");
        if (c.throws) {
            EXPECT_THROW(l.Add("B"), EListError);
        } else {
            const int index = l.Add("B");
            // dupIgnore returns the index of the existing b. Under dupAccept, B sits before b, and
            // IndexOf returns 1 because the first case-insensitive match is B.
            EXPECT_EQ(l.IndexOf("b"), c.dup == TDuplicates::dupIgnore ? index : 1);
        }
        // Under dupError the failed Add leaves the list as it was.
        EXPECT_EQ(l.ToVector(), c.expected) << static_cast<int>(c.dup);
    }
    // An unsorted list takes every item.
    TStringList u;
    // Duplicate rules act only on sorted lists, so even dupError lets the second a in.
    u.SetDuplicates(TDuplicates::dupError);
    u.Add("a");
    EXPECT_NO_THROW(u.Add("a"));
    EXPECT_EQ(u.Count(), 2);
}

TEST(StringList, Text) {
    TStringList l = Make({"one", "", "three"});
    // Text ends every item, the last one included, with CR LF; empty items become empty lines.
    EXPECT_EQ(l.Text(), "one\r\n\r\nthree\r\n");

    struct Case {
        std::string text;
        Items items;
    };
    // SetText accepts CR LF, lone LF and lone CR as breaks. A break at the very end adds no empty
    // item, but a break followed by another break does. Tabs and trailing blanks are kept.
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc\r\n\r\nd", {"a", "b", "c", "", "d"}},
        {"a\n\n", {"a", ""}},
        {"\r\nx", {"", "x"}},
        {"tab\there ", {"tab\there "}},
    };
    for (const auto& c : cases) {
        l.SetText(c.text);
        EXPECT_EQ(l.ToVector(), c.items) << c.text;
    }
}

TEST(StringList, CommaTextWrite) {
    struct Case {
        Items items;
        std::string text;
    };
    // Items holding a blank, comma, quote or tab are quoted, and inner quotes are doubled. An
    // empty item is quoted only when it is the sole item, because an empty text reads back as no
    // items.
    const std::vector<Case> cases = {
        {{}, ""},
        {{""}, "\"\""},
        {{"a", "b"}, "a,b"},
        {{"a b", "c,d", "say \"hi\"", "", "e"}, "\"a b\",\"c,d\",\"say \"\"hi\"\"\",,e"},
        {{"a", ""}, "a,"},
        {{"", "a"}, ",a"},
        {{"tab\t"}, "\"tab\t\""},
    };
    for (const auto& c : cases) {
        TStringList l = Make(c.items);
        EXPECT_EQ(l.CommaText(), c.text);
        // Whatever is written reads back as the same items.
        TStringList back;
        back.SetCommaText(c.text);
        EXPECT_EQ(back.ToVector(), c.items) << c.text;
    }
}

TEST(StringList, CommaTextRead) {
    struct Case {
        std::string text;
        Items items;
    };
    // Reading splits at commas and at unquoted blanks, and trims blanks around items. An
    // unterminated quote takes the rest of the text, text right after a closing quote starts a new
    // item, and a lone comma yields two empty items.
    const std::vector<Case> cases = {
        {"a b,c", {"a", "b", "c"}},  // unquoted blanks separate too
        {"  a ,  b  ", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"\"x, y\" z", {"x, y", "z"}},
        {"\"unterminated, rest", {"unterminated, rest"}},
        {"\"a\"\"b\",c", {"a\"b", "c"}},
        {"\"ab\"cd,e", {"ab", "cd", "e"}},
        {",", {"", ""}},
    };
    for (const auto& c : cases) {
        // Starting from one item shows that SetCommaText replaces the items rather than appending
        // to them.
        TStringList l = Make({"old"});
        l.SetCommaText(c.text);
        EXPECT_EQ(l.ToVector(), c.items) << c.text;
    }
}

TEST(StringList, DelimitedTextWithOwnCharacters) {
    TStringList l;
    l.SetDelimiter(';');
    l.SetQuoteChar('\'');
    // The blank in a b still splits while StrictDelimiter is off. Quoted items may hold the
    // delimiter, and a doubled quote char reads as one.
    l.SetDelimitedText("a b;'c;d';'it''s'");
    EXPECT_EQ(l.ToVector(), (Items{"a", "b", "c;d", "it's"}));
    EXPECT_EQ(l.DelimitedText(), "a;b;'c;d';'it''s'");

    // Strict mode splits only at the delimiter and keeps blanks, and the two trailing delimiters
    // give two trailing empty items.
    l.SetStrictDelimiter(true);
    l.SetDelimitedText("a b; c ;;");
    EXPECT_EQ(l.ToVector(), (Items{"a b", " c ", "", ""}));
    EXPECT_EQ(l.DelimitedText(), "a b; c ;;");
    // CommaText keeps its own rules whatever the list's delimiter settings.
    EXPECT_EQ(l.CommaText(), "\"a b\",\" c \",,");
    // SetCommaText leaves Delimiter and StrictDelimiter as they were set, as the next two checks
    // show.
    l.SetCommaText("x y");
    EXPECT_EQ(l.ToVector(), (Items{"x", "y"}));
    EXPECT_EQ(l.Delimiter(), ';');
    EXPECT_TRUE(l.StrictDelimiter());
}

TEST(StringList, NameValueLines) {
    // A name is the text before the first =, so Eq=a=b has the value a=b and plain has no name.
    TStringList l = Make({"Host=localhost", "Port=3306", "plain", "Empty=", "Eq=a=b"});
    EXPECT_EQ(l.Names(0), "Host");
    EXPECT_EQ(l.Names(2), "");
    // Name lookups ignore case.
    EXPECT_EQ(l.Values("HOST"), "localhost");
    EXPECT_EQ(l.Values("missing"), "");
    EXPECT_EQ(l.Values("Eq"), "a=b");
    EXPECT_EQ(l.ValueFromIndex(2), "");
    EXPECT_EQ(l.ValueFromIndex(4), "a=b");
    EXPECT_EQ(l.IndexOfName("port"), 1);
    EXPECT_EQ(l.IndexOfName("plain"), -1);
    EXPECT_EQ(l.IndexOfName("Empty"), 3);

    // The whole line is rewritten using the name as passed here, so Port becomes port.
    l.SetValue("port", "3307");  // replaces in place
    EXPECT_EQ(l[1], "port=3307");
    l.SetValue("User", "root");  // appends
    EXPECT_EQ(l[5], "User=root");
    // Count drops from 6 to 5 because the Host line is removed.
    l.SetValue("Host", "");  // an empty value deletes the line
    EXPECT_EQ(l.IndexOfName("Host"), -1);
    EXPECT_EQ(l.Count(), 5);
    l.SetValueFromIndex(0, "3308");
    EXPECT_EQ(l[0], "port=3308");

    // A sorted list accepts value changes and stays sorted.
    TStringList s = Make({"b=1", "c=2"});
    s.SetSorted(true);
    s.SetValue("a", "0");
    s.SetValue("c", "9");
    EXPECT_EQ(s.ToVector(), (Items{"a=0", "b=1", "c=9"}));

    TStringList colon;
    colon.SetNameValueSeparator(':');
    colon.Add("k:v");
    EXPECT_EQ(colon.Values("k"), "v");
}

// Outside an update bracket, each edit fires OnChanging and OnChange once.
TEST(StringList, ChangeEventsOncePerUpdateBracket) {
    TStringList l;
    int changing = 0, changed = 0;
    l.OnChanging = [&](TStringList&) { ++changing; };
    l.OnChange = [&](TStringList& sender) {
        EXPECT_EQ(&sender, &l);
        ++changed;
    };
    l.Add("a");
    l.Delete(0);
    EXPECT_EQ(changing, 2);
    EXPECT_EQ(changed, 2);

    // Nested brackets report nothing until the outermost EndUpdate, which then fires one
    // OnChanging and one OnChange for both adds.
    l.BeginUpdate();
    l.BeginUpdate();
    l.Add("a");
    l.Add("b");
    l.EndUpdate();
    EXPECT_EQ(changed, 2);
    l.EndUpdate();
    EXPECT_EQ(changing, 3);
    EXPECT_EQ(changed, 3);

    l.SetText("x\r\ny\r\n");  // one report for the whole replacement
    EXPECT_EQ(changed, 4);
    // SetCommaText also reports once for the whole replacement.
    l.SetCommaText("p,q");
    EXPECT_EQ(changed, 5);
}

TEST(StringList, AssignAndCopy) {
    TStringList a = Make({"b", "a"});
    a.SetSorted(true);
    a.SetDelimiter(';');
    int calls = 0;
    a.OnChange = [&](TStringList&) { ++calls; };
    // The copy constructor carries over the items and settings such as Sorted and Delimiter.
    TStringList b(a);
    EXPECT_TRUE(b.Sorted());
    EXPECT_EQ(b.Delimiter(), ';');
    b.Add("c");
    EXPECT_EQ(calls, 0);  // events are not copied
    // Being sorted, a already holds a, b.
    EXPECT_TRUE(a.Equals(Make({"a", "b"})));
    a.AddStrings(a);  // sorted with dupIgnore: nothing new
    EXPECT_EQ(a.Count(), 2);

    TStringList c = std::move(b);
    EXPECT_EQ(c.ToVector(), (Items{"a", "b", "c"}));
    EXPECT_TRUE(c.Sorted());
    const int before = calls;
    a = std::move(c);  // a keeps its own handler and reports the change once
    EXPECT_EQ(calls, before + 1);
    EXPECT_EQ(a.Count(), 3);
}

// Sorting and lookup ignore case across Latin and Cyrillic letters, so Äpfel sorts between apple
// and ёлка and upper-case keys find both.
TEST(WideStringList, SortsAndSplitsUnicode) {
    TWideStringList l;
    l.Add(QStringLiteral("ёлка"));
    l.Add(QStringLiteral("Äpfel"));
    l.Add(QStringLiteral("apple"));
    l.SetSorted(true);
    EXPECT_EQ(l.IndexOf(QStringLiteral("ЁЛКА")), 2);
    EXPECT_EQ(l.IndexOf(QStringLiteral("äPFEL")), 1);
    EXPECT_EQ(l.CommaText(), QStringLiteral("apple,Äpfel,ёлка"));

    TWideStringList w;
    // Quoted comma text keeps the non-ASCII letters and the inner blank.
    w.SetCommaText(QStringLiteral("\"naïve café\",b"));
    ASSERT_EQ(w.Count(), 2);
    EXPECT_EQ(w[0], QStringLiteral("naïve café"));
    w.SetText(QStringLiteral("x\r\ny"));
    // Text adds the final CR LF that SetText did not need.
    EXPECT_EQ(w.Text(), QStringLiteral("x\r\ny\r\n"));
}

TEST(StringList, FilesRoundTrip) {
    kvtest::TempDir dir;
    const QString path = QString::fromStdString(dir.File("list.txt"));
    TStringList l = Make({"a", "\xCF\xF0", "", "b"});  // 8-bit items are written as they are
    l.SaveToFile(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file holds each item followed by CR LF, with no byte-order mark and no conversion.
    EXPECT_EQ(f.readAll(), QByteArray("a\r\n\xCF\xF0\r\n\r\nb\r\n"));
    f.close();
    TStringList back;
    back.LoadFromFile(path);
    EXPECT_EQ(back.ToVector(), l.ToVector());

    // Wide lists read UTF-8, with or without a byte-order mark, and UTF-16 with one.
    struct Case {
        QByteArray bytes;
    };
    // The UTF-16 case is given an explicit length of 10 because its bytes contain zero bytes,
    // which would otherwise end the literal.
    const Case cases[] = {{QByteArray("\xEF\xBB\xBFz\xC3\xBC\nq")},
                          {QByteArray("z\xC3\xBC\r\nq\r\n")},
                          {QByteArray("\xFF\xFEz\0\xFC\0\n\0q\0", 10)}};
    for (const auto& c : cases) {
        // Reuses f, closed above, to overwrite the same file for each case.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        TWideStringList w;
        w.LoadFromFile(path);
        EXPECT_EQ(w.ToVector(), (std::vector<QString>{QStringLiteral("zü"), QStringLiteral("q")}));
    }

    try {
        back.LoadFromFile(path + ".missing");
        FAIL();
    } catch (const EFOpenError& e) {
        // rfind with start 0 tests that the message begins with the quoted path; whatever follows
        // the path is left unchecked.
        EXPECT_EQ(e.Message().rfind("Cannot open file \"" + path.toStdString() + ".missing\". ", 0), 0u)
            << e.Message();
    }
    // Saving into a directory that does not exist raises EFCreateError.
    EXPECT_THROW(l.SaveToFile(QString::fromStdString(dir.File("no/such/dir/x.txt"))), EFCreateError);
}
