// The dataset base over a small list dataset: the state machine and its events, data
// links and DisableControls, calculated fields, random access, bookmarks, the row
// store under a concurrent writer, and worker notices reaching the owner thread.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include "platform/Exception.h"
#include "platform/data/DB.h"
#include "platform/data/DataSetFields.h"
#include "platform/data/DataSetModel.h"
#include "platform/data/RowStore.h"

namespace {

// Rows of (id, name) in a row store; edits go to a buffer of its own until posted.
class ListDataSet : public TDataSet {
public:
    // The edit buffer: a private copy of a row's values, written by SetFieldData and moved into
    // the store only by InternalPost.
    struct Buf : TRecordBuffer {
        TRowValues values;
    };
    TRowStore rows;
    // Row index of the cursor: -1 is before the first row and rows.Count() is after the last, as
    // InternalFirst and InternalLast set them.
    std::int64_t cursor = -1;
    // When set, InternalOpen appends [open] to it, which places the internal step between the
    // before-open and after-open events.
    std::string* log = nullptr;

    ~ListDataSet() override { Close(); }
    std::int64_t ViewRowCount() const override { return rows.Count(); }
    std::int64_t ActiveViewRow() override { return ActiveBuffer() ? ActiveBuffer()->RecordIndex : -1; }

protected:
    std::unique_ptr<TRecordBuffer> AllocRecordBuffer() override { return std::make_unique<Buf>(); }
    // Moves the cursor by one row for gmNext or gmPrior and fills the buffer from the store; any
    // other mode reads the current row and fails unless the cursor is on one. After InternalLast
    // with 3 rows the cursor is 3, so gmPrior gives row 2; after InternalFirst it is -1, so gmNext
    // gives row 0.
    TGetResult GetRecord(TRecordBuffer& b, TGetMode mode, bool) override {
        const std::int64_t n = rows.Count();
        if (n == 0) return TGetResult::grEOF;
        // Rows may have been removed under the cursor; clamping to the end keeps gmPrior landing
        // on the new last row.
        if (cursor > n) cursor = n;
        if (mode == TGetMode::gmNext) {
            if (cursor + 1 >= n) return TGetResult::grEOF;
            ++cursor;
        } else if (mode == TGetMode::gmPrior) {
            if (cursor <= 0) return TGetResult::grBOF;
            --cursor;
        } else if (cursor < 0 || cursor >= n) {
            return TGetResult::grError;
        }
        auto& buf = static_cast<Buf&>(b);
        buf.RecordIndex = cursor;
        // The buffer gets a copy of the row's values, so editing it leaves the store alone until
        // posting.
        buf.values = rows.Values(cursor);
        return TGetResult::grOK;
    }
    void InternalOpen() override {
        // A store never filled gets its two columns here; a filled one keeps its rows.
        if (rows.Columns() == 0) rows.Reset(2);
        FieldDefs().Clear();
        FieldDefs().Add("id", TFieldType::ftInteger);
        FieldDefs().Add("name", TFieldType::ftString, 20);
        // Default fields are made only when none exist, so persistent fields added before Open
        // stay.
        if (FieldCount() == 0) CreateFields();
        if (log) *log += "[open]";
    }
    void InternalClose() override { cursor = -1; }
    bool IsCursorOpen() const override { return true; }
    void InternalFirst() override { cursor = -1; }
    void InternalLast() override { cursor = rows.Count(); }
    void InternalInitRecord(TRecordBuffer& b) override { static_cast<Buf&>(b).values.assign(2, std::nullopt); }
    void InternalPost() override {
        auto& buf = static_cast<Buf&>(*ActiveBufferAlways());
        // A name of fail makes the post throw, which the tests use to drive OnPostError.
        if (buf.values[1] && *buf.values[1] == "fail") throw EDatabaseError("refused");
        if (State() == TDataSetState::dsInsert) {
            // An insert goes before the cursor's row, or at the end when the cursor is before the
            // first row. With the cursor on row 1 of 3, the new row becomes row 1 and the old one
            // moves to 2.
            const std::int64_t at = cursor < 0 ? rows.Count() : std::min(cursor, rows.Count());
            rows.Insert(at, buf.values);
            cursor = at;
        } else {
            rows.Replace(cursor, buf.values);
        }
    }
    void InternalDelete() override {
        rows.Remove(cursor);
        // Deleting the last row leaves the cursor on the new last row: with 4 rows and the cursor
        // at 3, it moves to 2.
        if (cursor >= rows.Count()) cursor = rows.Count() - 1;
    }
    void InternalSetToRecord(TRecordBuffer& b) override { cursor = b.RecordIndex; }
    // The bookmark's first bytes are taken as the cursor's row index.
    void InternalGotoBookmark(const TBookmark& bm) override { std::memcpy(&cursor, bm.constData(), sizeof cursor); }
    std::int64_t GetRecordCount() override { return rows.Count(); }
    std::int64_t GetRecNo() override { return ActiveBuffer() ? ActiveBuffer()->RecordIndex : -1; }
    // Cells are indexed by FieldNo minus one. A null cell returns false, and out may be null to
    // test presence only. Integer fields parse the text; others return its bytes.
    bool Read(const TRowValues& v, const TField& f, QVariant* out) {
        const auto& cell = v[static_cast<size_t>(f.FieldNo() - 1)];
        if (!cell) return false;
        if (out) *out = f.DataType() == TFieldType::ftInteger ? QVariant(qlonglong(std::stoll(*cell)))
                                                                : QVariant(QByteArray::fromStdString(*cell));
        return true;
    }
    bool GetFieldData(const TField& f, QVariant* out) override {
        auto* b = static_cast<Buf*>(GetActiveRecBuf());
        return b && Read(b->values, f, out);
    }
    // Validates first, so a rejected value leaves the buffer unchanged, and a null pointer stores
    // a null cell. The field change event carries the field's address, which links see as
    // RecordChanged for that field.
    void SetFieldData(TField& f, const QVariant* v) override {
        auto* b = static_cast<Buf*>(GetActiveRecBuf());
        if (!b) return;
        f.Validate(v ? *v : QVariant());
        b->values[static_cast<size_t>(f.FieldNo() - 1)] =
            v ? std::optional<std::string>(f.ValueToString(*v)) : std::nullopt;
        DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&f));
    }
    // Reads any row straight from the store, with no cursor move.
    bool GetRowFieldData(std::int64_t row, const TField& f, QVariant* out) override { return Read(rows.Values(row), f, out); }
    // Fills a buffer for any row without moving the cursor, for random access.
    bool FillRowBuffer(std::int64_t row, TRecordBuffer& b) override {
        static_cast<Buf&>(b).values = rows.Values(row);
        b.RecordIndex = row;
        return true;
    }
};

// Records what a link is told.
class LogLink : public TDataLink {
public:
    // Each notice appends a code: A+ and A- for activation, C for a data set change, S and the
    // distance for a scroll, R or R(field) for a record change, E+ and E- for editing, and N with
    // the count for appended rows.
    std::string log;
    std::vector<Qt::HANDLE> threads;
protected:
    void ActiveChanged() override { log += Active() ? "A+" : "A-"; }
    void DataSetChanged() override { log += "C"; }
    void DataSetScrolled(int d) override { log += "S" + std::to_string(d); }
    void RecordChanged(TField* f) override { log += f ? "R(" + f->FieldName().toStdString() + ")" : "R"; }
    void EditingChanged() override { log += Editing() ? "E+" : "E-"; }
    void RowsAppended(std::int64_t n) override {
        log += "N" + std::to_string(n);
        threads.push_back(QThread::currentThreadId());
    }
};

// Resets the store to two columns and appends rows with ids 1 to n, each named "name" followed by
// its id.
void Fill(ListDataSet& ds, int n) {
    ds.rows.Reset(2);
    for (int i = 1; i <= n; ++i) ds.rows.Append(TRowValues{std::to_string(i), "name" + std::to_string(i)});
}

TEST(DataSetBase, StatesAndEventsInOrder) {
    ListDataSet ds;
    Fill(ds, 3);
    std::string log;
    ds.log = &log;
    // ev makes a handler that appends the given name to log.
    auto ev = [&log](const char* name) { return [&log, name](TDataSet*) { log += name; }; };
    ds.BeforeOpen = ev("<open"); ds.AfterOpen = ev("open>");
    ds.BeforeInsert = ev("<ins"); ds.AfterInsert = ev("ins>");
    ds.BeforeEdit = ev("<edit"); ds.AfterEdit = ev("edit>");
    ds.BeforePost = ev("<post"); ds.AfterPost = ev("post>");
    ds.BeforeCancel = ev("<cancel"); ds.AfterCancel = ev("cancel>");
    ds.BeforeDelete = ev("<del"); ds.AfterDelete = ev("del>");
    ds.BeforeClose = ev("<close"); ds.AfterClose = ev("close>");
    // OnNewRecord fills id during Insert; the check below shows that this does not mark the record
    // modified.
    ds.OnNewRecord = [&](TDataSet* d) { log += "new"; d->FieldByName("id")->SetAsInteger(99); };

    ds.Open();
    EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(ds.FieldByName("id")->AsInteger(), 1);
    ds.Next();
    // The cursor is on row 1 after Next, so the insert goes before it.
    ds.Insert();
    EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
    EXPECT_FALSE(ds.Modified());  // values set by OnNewRecord do not count
    ds.FieldByName("name")->SetAsString("inserted");
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 4);
    EXPECT_EQ(ds.RecNo(), 1);  // inserted before the second row and current
    EXPECT_EQ(ds.FieldByName("id")->AsInteger(), 99);
    ds.Edit();
    ds.FieldByName("name")->SetAsString("changed");
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("name")->AsString(), "inserted");
    ds.Last();
    // Rows are now 1, 99, 2, 3; deleting the last one leaves the row with id 2 current.
    ds.Delete();
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.FieldByName("id")->AsInteger(), 2);  // the new last row
    ds.Close();
    // Each pair of before and after events wraps one operation, and [open] from InternalOpen falls
    // between the two open events.
    EXPECT_EQ(log, "<open[open]open><insnewins><postpost><editedit><cancelcancel><deldel><closeclose>");
    EXPECT_THROW(ds.FieldByName("id"), EDatabaseError);  // default fields went with the close
}

TEST(DataSetBase, PostErrorsAndEditRules) {
    ListDataSet ds;
    Fill(ds, 2);
    ds.Open();
    EXPECT_THROW(ds.FieldByName("name")->SetAsString("x"), EDatabaseError);  // browse state
    ds.Edit();
    ds.FieldByName("name")->SetAsString("fail");
    int calls = 0;
    // The first failure answers daAbort, which gives EAbort and keeps the edit; the second answers
    // daFail, which lets the original EDatabaseError through.
    ds.OnPostError = [&](TDataSet*, const std::exception& e, TDataAction& action) {
        ++calls;
        EXPECT_STREQ(e.what(), "refused");
        action = calls == 1 ? TDataAction::daAbort : TDataAction::daFail;
    };
    EXPECT_THROW(ds.Post(), EAbort);
    EXPECT_EQ(ds.State(), TDataSetState::dsEdit);  // nothing lost: still editing
    EXPECT_THROW(ds.Post(), EDatabaseError);
    ds.FieldByName("name")->SetAsString("ok");
    ds.Post();
    EXPECT_EQ(ds.rows.Value(0, 1), "ok");
    // Leaving a changed record posts it, an untouched one is cancelled.
    ds.Edit();
    ds.FieldByName("name")->SetAsString("moved");
    // Moving to another row posts the pending change first.
    ds.Next();
    EXPECT_EQ(ds.rows.Value(0, 1), "moved");
}

TEST(DataSetBase, LinksAndDisableControlsCounter) {
    ListDataSet ds;
    Fill(ds, 3);
    TDataSource src(&ds);
    LogLink link;
    // The link is attached before Open, so it sees the activation.
    link.SetDataSource(&src);
    std::vector<TDataSetState> states;
    src.OnStateChange = [&](TDataSource* s) { states.push_back(s->State()); };
    ds.Open();
    ds.Next();
    ds.Edit();
    ds.FieldByName("name")->SetAsString("x");
    ds.Cancel();
    // A+ on open, S1 for Next, E+ on Edit, then R and R(name), and E- and C on Cancel.
    EXPECT_EQ(link.log, "A+S1E+RR(name)E-C");
    EXPECT_EQ(states, (std::vector<TDataSetState>{TDataSetState::dsBrowse, TDataSetState::dsEdit, TDataSetState::dsBrowse}));

    link.log.clear();
    // DisableControls nests: two calls need two EnableControls before links hear anything.
    ds.DisableControls();
    ds.DisableControls();
    ds.First();
    ds.Next();
    ds.EnableControls();
    EXPECT_EQ(link.log, "");  // still disabled once
    EXPECT_TRUE(ds.ControlsDisabled());
    ds.EnableControls();
    EXPECT_EQ(link.log, "C");  // one change notice for everything
    ds.Close();
    EXPECT_EQ(link.log, "CA-");
}

TEST(DataSetBase, CalculatedFieldsRandomAccessAndBookmarks) {
    ListDataSet ds;
    Fill(ds, 5);
    ds.Open();
    // Persistent fields: two data fields and a calculated one.
    ds.Close();
    ds.AddField(std::make_unique<TIntegerField>(), "id");
    ds.AddField(std::make_unique<TStringField>(), "name", 20);
    TField* twice = ds.AddField(std::make_unique<TIntegerField>(), "twice", 0, TFieldKind::fkCalculated);
    int calcs = 0;
    // Sets twice to id times 2, so row 0 gives 2 and row 1 gives 4.
    ds.OnCalcFields = [&](TDataSet* d) {
        ++calcs;
        d->FieldByName("twice")->SetAsInteger(d->FieldByName("id")->AsInteger() * 2);
    };
    ds.Open();
    EXPECT_FALSE(ds.DefaultFields());
    EXPECT_EQ(twice->AsInteger(), 2);
    ds.Next();
    const TBookmark bm = ds.GetBookmark();
    EXPECT_EQ(twice->AsInteger(), 4);

    // Any row, any order, no cursor move and no scroll events.
    int scrolls = 0;
    ds.AfterScroll = [&](TDataSet*) { ++scrolls; };
    QVariant v;
    // Row 4 has id 5, so its calculated twice is 10, worked out without touching the current
    // record.
    ASSERT_TRUE(ds.GetRowValue(4, *twice, &v));
    EXPECT_EQ(v.toLongLong(), 10);
    EXPECT_EQ(ds.RowText(3, *ds.FieldByName("name")), "name4");
    // Row 5 is past the last of the five rows, so there is no value.
    EXPECT_FALSE(ds.GetRowValue(5, *twice, &v));
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(twice->AsInteger(), 4);
    EXPECT_EQ(scrolls, 0);

    ds.Last();
    ds.GotoBookmark(bm);
    EXPECT_EQ(ds.FieldByName("id")->AsInteger(), 2);
    // loCaseInsensitive lets NAME5 match name5 on row 4.
    EXPECT_TRUE(ds.Locate("name", QByteArray("NAME5"), loCaseInsensitive));
    EXPECT_EQ(ds.RecNo(), 4);
    // A failed search leaves the cursor where it was.
    EXPECT_FALSE(ds.Locate("name", QByteArray("none"), 0));
    EXPECT_EQ(ds.RecNo(), 4);  // back where it was
    // A semicolon-separated field list gives one value per field.
    EXPECT_EQ(ds.FieldValues("id;name").toList().size(), 2);
}

TEST(DataSetBase, RowStoreKeepsNullEmptyAndBytes) {
    TRowStore s;
    s.Reset(3);
    // A null pointer gives a null cell and an empty string a non-null empty cell; the lengths let
    // a value hold a NUL byte.
    const char* data[3] = {nullptr, "", "a\0b"};
    unsigned long lengths[3] = {0, 0, 3};
    s.Append(data, lengths);
    EXPECT_TRUE(s.IsNull(0, 0));
    EXPECT_FALSE(s.IsNull(0, 1));
    EXPECT_EQ(s.Value(0, 1), "");
    EXPECT_EQ(s.Value(0, 2), std::string_view("a\0b", 3));
    // Insert at 0 pushes the first row to index 1. SetValue then changes that row, and Remove(0)
    // drops the inserted one, leaving the first row with y in column 0.
    s.Insert(0, TRowValues{"x", std::nullopt, std::string(1, '\x01')});
    s.SetValue(1, 0, std::string("y"));
    s.Remove(0);
    ASSERT_EQ(s.Count(), 1);
    EXPECT_EQ(s.Value(0, 0), "y");
    EXPECT_EQ(s.Value(0, 2), std::string_view("a\0b", 3));
    // Rows far beyond the first segment stay where they were put.
    for (int i = 0; i < 5000; ++i) s.Append(TRowValues{std::to_string(i), std::nullopt, std::nullopt});
    // Row 0 is the earlier row, so appended value i sits at index i + 1: 3999 at 4000.
    EXPECT_EQ(s.Value(4000, 0), "3999");
}

// One writer appends while a reader reads random complete rows: never a torn row.
TEST(DataSetBase, RowStoreConcurrentAppendAndRead) {
    TRowStore s;
    s.Reset(2);
    constexpr int kRows = 300000;
    std::atomic<bool> done{false};
    // Each row i holds i as text and a string of i mod 50 z characters, so a reader can check any
    // row from its index alone.
    std::thread writer([&] {
        for (int i = 0; i < kRows; ++i) {
            const std::string a = std::to_string(i), b(static_cast<size_t>(i % 50), 'z');
            const char* data[2] = {a.c_str(), b.c_str()};
            unsigned long len[2] = {static_cast<unsigned long>(a.size()), static_cast<unsigned long>(b.size())};
            s.Append(data, len);
        }
        done = true;
    });
    std::mt19937 rng(1);
    long bad = 0, reads = 0;
    // Keeps reading until the writer is done, and at least once.
    while (!done || reads == 0) {
        // Only rows below the count read at that moment are chosen, so every chosen row has
        // already been appended.
        const std::int64_t n = s.Count();
        if (n == 0) continue;
        const std::int64_t r = std::uniform_int_distribution<std::int64_t>(0, n - 1)(rng);
        if (s.Value(r, 0) != std::to_string(r) || s.Value(r, 1).size() != static_cast<size_t>(r % 50)) ++bad;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(s.Count(), kRows);
}

// Notices raised on a worker reach the links on the dataset's own thread, coalesced,
// and the model grows by inserted rows.
TEST(DataSetBase, WorkerNoticesArriveOnTheOwnerThread) {
    ListDataSet ds;
    Fill(ds, 1);
    ds.Open();
    TDataSource src(&ds);
    LogLink link;
    link.SetDataSource(&src);
    // The table model follows the same source and grows with the appended rows.
    TDataSetTableModel model;
    model.SetDataSource(&src);
    EXPECT_EQ(model.rowCount(), 1);
    std::thread worker([&] {
        for (int i = 2; i <= 100; ++i) {
            ds.rows.Append(TRowValues{std::to_string(i), "w"});
            // Called from the worker after each append; the notices are queued, not delivered
            // here.
            ds.NotifyRowsAvailable();
        }
    });
    worker.join();
    EXPECT_EQ(link.log.find('N'), std::string::npos);  // nothing delivered on the worker
    // Queued notices are delivered here on the test's thread, merged into one N carrying 100, the
    // row count after the 99 appends.
    QCoreApplication::processEvents();
    EXPECT_EQ(link.log, "A+N100");
    ASSERT_EQ(link.threads.size(), 1u);
    EXPECT_EQ(link.threads[0], QThread::currentThreadId());
    EXPECT_EQ(model.rowCount(), 100);
    EXPECT_EQ(model.data(model.index(99, 0)).toString(), "100");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "name");
}

}  // namespace

// A number's text is the shortest that reads back, plain digits for whole numbers below
// 1e15: the same as the general conversion gives, over amounts, whole numbers and any
// double.
TEST(DataSetBase, ShortestFloatTextOfEveryKindOfNumber) {
    // The reference text is the shortest form to_chars gives, except that a whole number below
    // 1e15 in magnitude written with an exponent is rewritten as plain digits. 1e14 would come out
    // as 1e+14 and becomes 100000000000000; 1e15 keeps its exponent.
    const auto general = [](double d) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        std::string s(buf, r.ptr);
        if (s.find('e') != std::string::npos && std::fabs(d) < 1e15 && d == std::floor(d)) {
            r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
            s.assign(buf, r.ptr);
        }
        return s;
    };
    // Edge values: signed zeros, values near 0.001, sums that do not round evenly, the 1e15
    // boundary, and the next doubles after 1 and below 0.001.
    std::vector<double> values{0.0, -0.0, 0.001, 0.0009999, 0.0015, 0.005, -0.0012, 0.1, 0.3, 0.1 + 0.2, 1, 9.99, 10,
                               100000, 1e14 + 0.5, 999999999999999.0, 1e15, 1e15 + 2, 123456789012.3456,
                               1125899906842623.0, 0.12345, 2.5e-7, 1e300, std::nextafter(1.0, 2.0),
                               std::nextafter(0.001, 0.0)};
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        const double scale[] = {1, 10, 100, 1000, 10000, 100000};
        // A whole number in [-1e15, 1e15), shifted right by up to 49 bits and divided by a power
        // of ten up to 100000, gives amounts with up to five decimals at many sizes.
        const auto whole = static_cast<long long>(random() % 2000000000000000ULL) - 1000000000000000LL;
        values.push_back(static_cast<double>(whole >> (random() % 50)) / scale[random() % 6]);
        // Random bit patterns reinterpreted as doubles cover any finite value; infinities and NaNs
        // are skipped.
        const std::uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        if (std::isfinite(any)) values.push_back(any);
    }
    for (const double d : values) ASSERT_EQ(ShortestFloatText(d), general(d)) << general(d);
}
