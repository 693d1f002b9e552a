// TRxMemoryData: record IDs, insert and delete positions, sort, key search, code-page
// text fields, unsupported types, copying records from another dataset.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "client/MySQLDataset.h"
#include "client/MemoryDataset.h"
#include "platform/Exception.h"

namespace {

// A table (id integer, name string(20)) holding the given names.
struct Table {
    TRxMemoryData ds;
    // Builds an open table whose names get IDs 1, 2, 3 in order. With any names given, it ends on
    // the first record, so a case's first Next lands on "b". With no names, the cursor is left
    // wherever Open leaves it.
    explicit Table(const std::vector<std::string>& names = {}, int nameSize = 20) {
        ds.FieldDefs().Add("id", TFieldType::ftInteger);
        ds.FieldDefs().Add("name", TFieldType::ftString, nameSize);
        ds.Open();
        int id = 0;
        for (const auto& n : names) Add(++id, n);
        if (!names.empty()) ds.First();
    }
    // Appends and posts one record, which becomes the current record; the ID checks below read
    // CurrentRecordId right after it.
    void Add(int id, const std::string& name) {
        ds.Append();
        ds.FieldByName("id")->SetAsInteger(id);
        ds.FieldByName("name")->SetAsString(name);
        ds.Post();
    }
    // Walks the view by row number through RowText, so it does not move the cursor. As the cancel
    // case shows, it sees the stored records, not an edit still pending.
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (std::int64_t r = 0; r < ds.ViewRowCount(); ++r)
            out.push_back(ds.RowText(r, *ds.FieldByName("name")).toStdString());
        return out;
    }
    std::string Current() { return ds.FieldByName("name")->AsString(); }
    // Moves the cursor to the first record and reads it through to Eof, so afterwards the cursor
    // is no longer where the caller left it.
    std::vector<std::int32_t> Ids() {
        std::vector<std::int32_t> out;
        ds.First();
        for (; !ds.Eof(); ds.Next()) out.push_back(ds.CurrentRecordId());
        return out;
    }
};

// The ID the first record of an empty dataset gets. Three appends get kFirstId, kFirstId + 1 and
// kFirstId + 2.
constexpr std::int32_t kFirstId = INT32_MIN + 1;

TEST(MemoryDataset, RecordIdsPositionsAndNullRules) {
    struct Case {
        const char* name;
        std::function<void(Table&)> run;
    };
    // Each case runs on a fresh table of "a", "b" and "c", with the cursor on "a".
    const std::vector<Case> cases = {
        {"three appends get IDs one after another", [](Table& t) {
             EXPECT_EQ(t.Ids(), (std::vector<std::int32_t>{kFirstId, kFirstId + 1, kFirstId + 2}));
         }},
        {"IDs restart after DeleteAllRecords", [](Table& t) {
             // Emptying the dataset restarts the ID counter, so the next append gets kFirstId
             // again.
             t.ds.DeleteAllRecords();
             EXPECT_TRUE(t.ds.IsEmpty());
             EXPECT_EQ(t.ds.ViewRowCount(), 0);
             t.Add(9, "new");
             EXPECT_EQ(t.ds.CurrentRecordId(), kFirstId);
         }},
        {"DeleteAllRecords posts a pending edit first", [](Table& t) {
             t.ds.Edit();
             t.ds.FieldByName("name")->SetAsString("changed");
             // The pending edit is posted before the delete, so the dataset is back in browse
             // state with nothing left.
             t.ds.DeleteAllRecords();
             EXPECT_EQ(t.ds.State(), TDataSetState::dsBrowse);
             EXPECT_EQ(t.ds.RecordCount(), 0);
         }},
        {"insert on the second of three puts the new record second", [](Table& t) {
             t.ds.Next();
             t.ds.Insert();
             t.ds.FieldByName("name")->SetAsString("x");
             t.ds.Post();
             EXPECT_EQ(t.Names(), (std::vector<std::string>{"a", "x", "b", "c"}));
             EXPECT_EQ(t.Current(), "x");
             EXPECT_EQ(t.ds.RecNo(), 2);
         }},
        {"deleting the last moves to the new last", [](Table& t) {
             t.ds.Last();
             t.ds.Delete();
             EXPECT_EQ(t.Current(), "b");
             EXPECT_EQ(t.ds.RecNo(), 2);
         }},
        {"deleting in the middle makes the next record current", [](Table& t) {
             t.ds.Next();
             t.ds.Delete();
             EXPECT_EQ(t.Current(), "c");
         }},
        {"deleting the only record restarts the IDs", [](Table& t) {
             // IDs restart only once the dataset is empty again. With "one" and "two" present,
             // "two" holds kFirstId + 1. Deleting both and adding "three" gives kFirstId, not
             // kFirstId + 2.
             t.ds.DeleteAllRecords();
             t.Add(1, "one");
             t.Add(2, "two");
             EXPECT_EQ(t.ds.CurrentRecordId(), kFirstId + 1);
             t.ds.Delete();
             t.ds.Delete();
             EXPECT_TRUE(t.ds.IsEmpty());
             t.Add(3, "three");
             EXPECT_EQ(t.ds.CurrentRecordId(), kFirstId);
         }},
        {"an empty text reads as NULL", [](Table& t) {
             t.ds.Edit();
             // A string field does not keep an empty text: it reads back as NULL, so no case can
             // expect an empty, non-null name.
             t.ds.FieldByName("name")->SetAsString("");
             t.ds.Post();
             EXPECT_TRUE(t.ds.FieldByName("name")->IsNull());
         }},
        {"cancel of an edit keeps the stored record", [](Table& t) {
             t.ds.Edit();
             t.ds.FieldByName("name")->SetAsString("zzz");
             EXPECT_EQ(t.Names()[0], "a");  // views see the stored record until the post
             t.ds.Cancel();
             EXPECT_EQ(t.Current(), "a");
         }},
        {"bookmarks survive inserts before them", [](Table& t) {
             t.ds.Last();
             const TBookmark c = t.ds.GetBookmark();
             t.ds.First();
             t.ds.Insert();
             t.ds.FieldByName("name")->SetAsString("first");
             t.ds.Post();
             // The bookmark holds the record's ID, not its position, so the insert before "c" does
             // not shift it.
             t.ds.GotoBookmark(c);
             EXPECT_EQ(t.Current(), "c");
             EXPECT_TRUE(t.ds.BookmarkValid(c));
             // No record was given this ID (four exist), so its bookmark is not valid.
             EXPECT_FALSE(t.ds.BookmarkValid(TRxMemoryData::IdToBookmark(kFirstId + 40)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table t({"a", "b", "c"});
        c.run(t);
    }
}

TEST(MemoryDataset, SortAndLocate) {
    {
        SCOPED_TRACE("case-insensitive sort; equal keys keep their creation order");
        Table t({"gamma", "Beta", "alpha", "beta"});
        t.ds.Last();  // "beta", created last
        // Sorts by name without regard to case. "Beta" and "beta" compare equal and keep the order
        // in which they were created.
        t.ds.SortByFields("name", true, false);
        EXPECT_EQ(t.Names(), (std::vector<std::string>{"alpha", "Beta", "beta", "gamma"}));
        EXPECT_EQ(t.Current(), "beta");  // the current record stays current
        t.ds.SortByFields("name", true, true);
        // Descending reverses the whole order, equal keys included: "beta", created last, now
        // comes before "Beta".
        EXPECT_EQ(t.Names(), (std::vector<std::string>{"gamma", "beta", "Beta", "alpha"}));
    }
    {
        SCOPED_TRACE("a sort on a memo field is refused and forgotten");
        TRxMemoryData m;
        m.FieldDefs().Add("memo", TFieldType::ftMemo);
        m.Open();
        try {
            m.SortByFields("memo");
            FAIL() << "no error";
        } catch (const EDatabaseError& e) {
            // rfind with a start of 0 checks only that the message begins with this text.
            EXPECT_EQ(std::string(e.what()).rfind("Type mismatch for field 'memo', expecting: ", 0), 0u) << e.what();
        }
    }
    struct Case {
        const char* name;
        int startRow;  // 0-based
        QVariant key;
        TLocateOptions options;
        bool sync;
        bool found;
        std::string currentAfter;
        bool moves;
    };
    const std::vector<Case> cases = {
        {"capitals found case-insensitively", 0, QString("BETA"), loCaseInsensitive, true, true, "beta", true},
        {"case-sensitive misses capitals", 0, QString("BETA"), 0, true, false, "alpha", false},
        {"no match stays put", 2, QString("zeta"), loCaseInsensitive, true, false, "gamma", false},
        {"current record matching does not move", 3, QString("beta"), 0, true, true, "beta", false},
        {"partial key", 0, QString("gam"), loPartialKey, true, true, "gamma", true},
        {"without SyncCursor the cursor stays", 0, QString("gamma"), 0, false, true, "alpha", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table t({"alpha", "beta", "gamma", "beta"});
        // startRow counts from 0 and SetRecNo from 1, hence the + 1.
        t.ds.SetRecNo(c.startRow + 1);
        const std::int32_t before = t.ds.CurrentRecordId();
        int scrolls = 0;
        // Counts scrolls, so the cases that must not move can show that no scroll event fired
        // either.
        t.ds.AfterScroll = [&](TDataSet*) { ++scrolls; };
        EXPECT_EQ(t.ds.LocateByKey("name", c.key, c.options, c.sync), c.found);
        EXPECT_EQ(t.Current(), c.currentAfter);
        if (!c.moves) {
            // With startRow 3 the cursor sits on the second "beta". A match there is kept, rather
            // than jumping to the first "beta".
            EXPECT_EQ(t.ds.CurrentRecordId(), before);  // the second "beta" stays, not the first
            EXPECT_EQ(scrolls, 0);
        }
    }
    {
        SCOPED_TRACE("two key fields and Lookup");
        Table t({"alpha", "beta"});
        // Several key fields are joined by ';', and their values come as a list in the same order.
        EXPECT_TRUE(t.ds.LocateByKey("id;name", QVariantList{2, QString("beta")}, 0));
        EXPECT_EQ(t.ds.FieldByName("id")->AsInteger(), 2);
        t.ds.First();
        // Lookup finds the id-2 record and returns its name without moving the cursor, which stays
        // on "alpha". A miss gives an invalid variant.
        EXPECT_EQ(t.ds.Lookup("id", 2, "name").toByteArray(), QByteArray("beta"));
        EXPECT_EQ(t.Current(), "alpha");
        EXPECT_FALSE(t.ds.Lookup("id", 7, "name").isValid());
    }
}

TEST(MemoryDataset, CodePageTextFields) {
    const QByteArray cp1251("\xCF\xF0\xE8\xE2\xE5\xF2");  // "Привет" in Windows-1251
    const QString word = QString::fromUtf8("Привет");
    TRxMemoryData t;
    // With a fixed code page, text fields keep the code page's bytes as their value, and Text
    // decodes them.
    t.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
    t.SetFixedCodePage(1251);
    t.FieldDefs().Add("s", TFieldType::ftString, 20);
    t.FieldDefs().Add("m", TFieldType::ftMemo);
    t.Open();
    auto* s = t.FieldByName("s");
    auto* m = t.FieldByName("m");
    // With this encoding mode, opening creates these text field classes rather than plain ones.
    ASSERT_NE(dynamic_cast<TMySQLStringField*>(s), nullptr);
    ASSERT_NE(dynamic_cast<TTntMemoField*>(m), nullptr);
    EXPECT_EQ(dynamic_cast<TTntMemoField*>(m)->FixedCodePage(), 1251);

    t.Append();
    s->SetValue(cp1251);
    m->SetValue(cp1251);
    t.Post();
    EXPECT_EQ(s->Text(), word);
    EXPECT_EQ(m->Text(), word);
    EXPECT_EQ(t.RowText(0, *s), word);                 // views decode too
    EXPECT_EQ(s->AsString(), word.toStdString());      // byte text is the program's UTF-8

    t.Edit();
    // Setting text, as a QString or as UTF-8, encodes it back into the code page.
    s->SetText(word);
    m->SetAsString(word.toStdString());
    t.Post();
    EXPECT_EQ(s->Value().toByteArray(), cp1251);  // written back as the same bytes
    EXPECT_EQ(m->Value().toByteArray(), cp1251);
}

TEST(MemoryDataset, TextIsCutAtACharacterBoundary) {
    struct Case {
        const char* name;
        TTntStringFieldEncodingMode mode;
        int codePage;
        QString text;
        int size;
        QString expected;
    };
    // The size is in bytes. Text is cut to the last whole character that fits. For example,
    // "ПриветМир" in UTF-8 takes two bytes a letter, so 8 bytes hold "Прив". In Shift-JIS, "a" (1
    // byte) plus "日" (2 bytes) makes 3, and "本" would need 5, over 4.
    const std::vector<Case> cases = {
        {"UTF-8, two-byte letters", TTntStringFieldEncodingMode::emNone, 0, QString::fromUtf8("ПриветМир"), 8,
         QString::fromUtf8("Прив")},
        {"UTF-8, three-byte letters", TTntStringFieldEncodingMode::emNone, 0, QString::fromUtf8("日本語です"), 8,
         QString::fromUtf8("日本")},
        {"UTF-8, four-byte letters", TTntStringFieldEncodingMode::emNone, 0, QString::fromUtf8("a😀😀"), 8,
         QString::fromUtf8("a😀")},
        {"Shift-JIS, two bytes a letter", TTntStringFieldEncodingMode::emFixedCodePage, 932,
         QString::fromUtf8("a日本語"), 4, QString::fromUtf8("a日")},
        {"Windows-1251, one byte a letter", TTntStringFieldEncodingMode::emFixedCodePage, 1251,
         QString::fromUtf8("ПриветМир"), 8, QString::fromUtf8("ПриветМи")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRxMemoryData t;
        t.SetEncodingMode(c.mode);
        t.SetFixedCodePage(c.codePage);
        t.FieldDefs().Add("s", TFieldType::ftString, c.size);
        t.Open();
        t.Append();
        t.FieldByName("s")->SetText(c.text);
        t.Post();
        EXPECT_EQ(t.FieldByName("s")->Text(), c.expected);
        // Whatever the encoding, the stored bytes never exceed the field's size.
        EXPECT_LE(t.FieldByName("s")->Value().toByteArray().size(), c.size);
    }
}

TEST(MemoryDataset, UnknownFieldTypesAndLayouts) {
    {
        TRxMemoryData t;
        t.FieldDefs().Add("ok", TFieldType::ftInteger);
        t.FieldDefs().Add("cur", TFieldType::ftCursor);
        try {
            // Open refuses the whole layout, naming the first field of an unknown type, and the
            // dataset stays closed.
            t.Open();
            FAIL() << "opened";
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "Field 'cur' is of an unknown type");
        }
        EXPECT_FALSE(t.Active());
    }
    {
        SCOPED_TRACE("a declared field of an unknown type");
        TRxMemoryData t;
        // A field added directly, not through FieldDefs, is checked on Open the same way.
        auto* f = t.AddField(std::make_unique<TField>(TFieldType::ftReference), "ref");
        f->SetDisplayLabel("Reference");
        EXPECT_THROW(t.Open(), EDatabaseError);
    }
    {
        SCOPED_TRACE("auto-increment fields count from 1 and again after a close");
        TRxMemoryData t;
        t.FieldDefs().Add("n", TFieldType::ftAutoInc);
        t.Open();
        t.Append(); t.Post();
        t.Append(); t.Post();
        EXPECT_EQ(t.FieldByName("n")->AsInteger(), 2);
        // Close and Open reset the auto-increment counter, so the next record gets 1 again.
        t.Close();
        t.Open();
        t.Append(); t.Post();
        EXPECT_EQ(t.FieldByName("n")->AsInteger(), 1);
    }
}

TEST(MemoryDataset, AppendFromCopiesOnlyTheCurrentRecordWithCountOne) {
    Table source({"a", "b", "c"});
    source.ds.Next();
    TRxMemoryData target;
    target.FieldDefs().Add("name", TFieldType::ftString, 20);
    target.FieldDefs().Add("other", TFieldType::ftInteger);
    target.Open();
    // Fields are matched by name: "name" takes "b". "other", which the source lacks, stays NULL,
    // and the source's "id" is dropped. A count of 1 copies only the source's current record.
    EXPECT_EQ(target.AppendFrom(source.ds, 1, 1), 1);
    EXPECT_EQ(target.RecordCount(), 1);
    EXPECT_EQ(target.FieldByName("name")->AsString(), "b");
    EXPECT_TRUE(target.FieldByName("other")->IsNull());
    EXPECT_EQ(source.Current(), "b");  // the source's position is kept

    // Mode 0 copies the layout; Count 0 copies all.
    TRxMemoryData copy;
    // A target with no layout takes the source's two fields and all three records, and ends on its
    // first record.
    EXPECT_EQ(copy.AppendFrom(source.ds, 0, 0), 3);
    EXPECT_EQ(copy.FieldCount(), 2);
    EXPECT_EQ(copy.FieldByName("name")->AsString(), "a");  // on its first record
    EXPECT_EQ(source.Current(), "b");
}

TEST(MemoryDataset, FilterHidesRecordsFromTheCursor) {
    Table t({"a", "bb", "c", "dd"});
    // Only names of two letters pass the filter, so the cursor skips "a" and "c".
    t.ds.OnFilterRecord = [](TDataSet* d, bool& accept) { accept = d->FieldByName("name")->AsString().size() == 2; };
    t.ds.SetFiltered(true);
    std::vector<std::string> seen;
    for (; !t.ds.Eof(); t.ds.Next()) seen.push_back(t.Current());
    EXPECT_EQ(seen, (std::vector<std::string>{"bb", "dd"}));
    EXPECT_EQ(t.ds.RecordCount(), 4);  // the count ignores the filter
    t.ds.Last();
    // Last is "dd". Deleting it moves back past "c", which the filter hides, to "bb".
    t.ds.Delete();
    EXPECT_EQ(t.Current(), "bb");  // moved back to a record the filter accepts
}

}  // namespace
