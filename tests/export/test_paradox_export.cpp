// Paradox tables of real query results, read back through pxlib's own read calls:
// field names, types and sizes, values and nulls, appending to an existing table,
// a cancelled run, and the values a table cannot hold.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDate>

#include "export/ExportToParadox.h"
#include "export/ExportWriters.h"
#include "platform/CodePages.h"
#include "tests/export/ExportFixture.h"

extern "C" {
#include <paradox.h>
}

namespace {

using kvtest::ReadAll;

// Name of the test database that is created once for this suite.
const char* kDb = "kvt_export_paradox";

// One field as pxlib reports it: its name, its type code and its length in bytes within the
// record.
struct PxField {
    std::string Name;
    int Type;
    int Length;
};

// Opened stays false when the file cannot be opened, and the other members then stay empty.
// CodePage is the DOS code page taken from the table header.
struct PxTable {
    bool Opened = false;
    std::vector<PxField> Fields;
    std::vector<std::vector<std::string>> Rows;  // values as text, "NULL" for null
    int CodePage = 0;
};

// Error handler passed to PX_new3 that drops every message, so failures show only through return
// values.
void Quiet(pxdoc_t*, int, const char*, void*) {}

// Every record as text. Memo and binary values are read from the record only (the part
// kept there and the full size), never from the memo file.
PxTable ReadTable(const std::string& file) {
    PxTable t;
    pxdoc_t* doc = PX_new3(Quiet, nullptr, nullptr, nullptr, nullptr);
    if (PX_open_file(doc, file.c_str()) < 0) {
        PX_delete(doc);
        return t;
    }
    t.Opened = true;
    // Alpha values are converted from this code page to Unicode below.
    t.CodePage = doc->px_head->px_doscodepage;
    const int n = PX_get_num_fields(doc);
    for (int i = 0; i < n; ++i) {
        const pxfield_t* f = PX_get_field(doc, i);
        t.Fields.push_back({f->px_fname, static_cast<unsigned char>(f->px_ftype), f->px_flen});
    }
    std::vector<char> data(static_cast<size_t>(PX_get_recordsize(doc)));
    for (int r = 0; r < PX_get_num_records(doc); ++r) {
        if (!PX_get_record(doc, r, data.data())) break;
        std::vector<std::string> row;
        int offset = 0;
        for (const PxField& f : t.Fields) {
            char* at = data.data() + offset;
            offset += f.Length;
            std::string cell = "NULL";
            // A null value is all zero bytes. (pxlib's own null test of Long fields reads
            // eight bytes on 64-bit systems.)
            if (std::all_of(at, at + f.Length, [](char b) { return b == 0; })) {
                row.push_back(cell);
                continue;
            }
            switch (f.Type) {
            case pxfAlpha: {
                char* value = nullptr;
                if (PX_get_data_alpha(doc, at, f.Length, &value) > 0) {
                    cell = CodePageToUnicode(t.CodePage, value).toStdString();
                    doc->free(doc, value);
                }
                break;
            }
            case pxfShort: {
                short v = 0;
                if (PX_get_data_short(doc, at, 2, &v) > 0) cell = std::to_string(v);
                break;
            }
            case pxfLong: {
                long v = 0;
                if (PX_get_data_long(doc, at, 4, &v) > 0) cell = std::to_string(v);
                break;
            }
            case pxfDate: {
                long v = 0;
                if (PX_get_data_long(doc, at, 4, &v) > 0)
                    cell = QDate::fromJulianDay(v + 1721425).toString(Qt::ISODate).toStdString();
                break;
            }
            case pxfTime: {
                long v = 0;
                if (PX_get_data_long(doc, at, 4, &v) > 0)
                    cell = QTime::fromMSecsSinceStartOfDay(static_cast<int>(v)).toString("HH:mm:ss").toStdString();
                break;
            }
            case pxfNumber: case pxfCurrency: case pxfTimestamp: {
                double v = 0;
                // %.15g keeps at most 15 significant digits, so the bigint 9007199254740993 reads
                // back as 9.00719925474099e+15.
                if (PX_get_data_double(doc, at, 8, &v) > 0) {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "%.15g", v);
                    cell = buf;
                    if (f.Type == pxfTimestamp) {
                        // A timestamp is split into whole days of 86,400,000 milliseconds, which
                        // give the date, and the rest of the day, which gives the time.
                        const auto days = static_cast<qint64>(v / 86400000.0);
                        const QDateTime dt(QDate::fromJulianDay(days + 1721425),
                                           QTime::fromMSecsSinceStartOfDay(static_cast<int>(v - days * 86400000.0)));
                        cell = dt.toString("yyyy-MM-dd HH:mm:ss").toStdString();
                    }
                }
                break;
            }
            case pxfLogical: {
                char v = 0;
                if (PX_get_data_byte(doc, at, 1, &v) > 0) cell = v ? "true" : "false";
                break;
            }
            case pxfMemoBLOb: case pxfBLOb: {
                // The bytes before the last ten are the part of the value kept in the record, and
                // the four bytes from leader + 4 are the full size, read little-endian. For pic,
                // with a length of 20, the leader is 10, so a 3000-byte value reads as ten b
                // characters followed by |3000.
                const int leader = f.Length - 10;
                const unsigned char* s = reinterpret_cast<unsigned char*>(at + leader + 4);
                const int size = s[0] | s[1] << 8 | s[2] << 16 | s[3] << 24;
                if (size > 0) cell = std::string(at, static_cast<size_t>(std::min(size, leader))) + "|" + std::to_string(size);
                break;
            }
            }
            row.push_back(cell);
        }
        t.Rows.push_back(row);
    }
    PX_delete(doc);
    return t;
}

// Joins the cells with commas and no trailing separator; an empty vector gives an empty string.
std::string Join(const std::vector<std::string>& cells) {
    std::string s;
    for (const std::string& c : cells) s += (s.empty() ? "" : ",") + c;
    return s;
}

class ParadoxExport : public kvtest::ExportFixture {
protected:
    static void SetUpTestSuite() {
        // items gives every column a value in one row, a row of nulls, and a row of zeros, empty
        // texts and extreme dates. smallest holds the lowest smallint. longnames has three names
        // that agree in their first 25 letters apart from case.
        CreateDatabase(kDb, R"(
            create table items (id int, name varchar(300), d date, qty smallint, w smallint unsigned,
                                price decimal(10,2), big bigint, ok bool, t time, ts datetime,
                                code varchar(8), note text, pic blob);
            insert into items values
              (1, 'Widget', '2024-02-29', -5, 65535, 12.50, 9007199254740993, 1, '13:45:07', '2001-02-03 04:05:06',
               'Grüße', 'short', x'00FF01'),
              (2, repeat('x', 300), NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
              (3, '', '0000-00-00', 0, 0, -0.01, -1, 0, '00:00:00', '0001-01-01 00:00:00', '', repeat('m', 40),
               repeat('b', 3000));
            create table smallest (n smallint);
            insert into smallest values (1), (-32768);
            create table longnames (abcdefghijklmnopqrstuvwxyz1 int, abcdefghijklmnopqrstuvwxyz2 int,
                                    `Abcdefghijklmnopqrstuvwxy9` int);
            insert into longnames values (1, 2, 3);
        )");
    }
    void SetUp() override { Connect(kDb); }

    // Runs the writer on a file in the test directory and checks its final status, showing the
    // status text when the status differs.
    void Run(TZqExportBaseComponent& w, const std::string& file, int status = esDone) {
        Quiet(w);
        w.SetFileName(QString::fromStdString(dir_.File(file)));
        w.Execute();
        EXPECT_EQ(w.Status(), status) << w.StatusText().toStdString();
    }
};

TEST_F(ParadoxExport, FieldsTypesValuesAndNulls) {
    Open("select * from items order by id");
    auto made = CreateExportWriter(TTableTypeExport::teParadox);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->DefaultExt(), ".DB");
    Run(*made, "items.db");
    const PxTable t = ReadTable(dir_.File("items.db"));
    ASSERT_TRUE(t.Opened);
    // The table carries code page 1252 even though no code page is set on the writer.
    EXPECT_EQ(t.CodePage, 1252);
    std::string fields;
    for (const PxField& f : t.Fields) fields += f.Name + ":" + std::to_string(f.Type) + ":" + std::to_string(f.Length) + " ";
    // name and note, the longer texts, get a length of 20 as pic does, while code keeps the 8 of
    // its varchar(8).
    EXPECT_EQ(fields, "id:4:4 name:12:20 d:2:4 qty:3:2 w:4:4 price:6:8 big:6:8 ok:3:2 t:20:4 ts:21:8 code:1:8 "
                      "note:12:20 pic:13:20 ");
    ASSERT_EQ(t.Rows.size(), 3u);
    EXPECT_EQ(Join(t.Rows[0]), "1,Widget|6,2024-02-29,-5,65535,12.5,9.00719925474099e+15,1,13:45:07,"
                               "2001-02-03 04:05:06,Grüße,short|5," + std::string("\0\xFF\x01", 3) + "|3");
    // Only the first ten of the 300 x characters are in the record, followed by the full size.
    EXPECT_EQ(Join(t.Rows[1]), "2,xxxxxxxxxx|300,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL");
    // A zero date stands for no date; an empty text is a null Alpha field.
    EXPECT_EQ(Join(t.Rows[2]), "3,NULL,NULL,0,0,-0.01,-1,0,00:00:00,0001-01-01 00:00:00,NULL,mmmmmmmmmm|40,"
                               "bbbbbbbbbb|3000");
    // Values past the record are in the memo file beside the table.
    const std::string memo = ReadAll(dir_.File("items.mb"));
    // The full values are found in items.mb, which the writer places beside items.db.
    EXPECT_NE(memo.find(std::string(300, 'x')), std::string::npos);
    EXPECT_NE(memo.find(std::string(3000, 'b')), std::string::npos);
}

TEST_F(ParadoxExport, NamesAreCutAndMadeUnique) {
    Open("select * from longnames");
    TZqExportToBDE w;
    Run(w, "names.db");
    const PxTable t = ReadTable(dir_.File("names.db"));
    ASSERT_EQ(t.Fields.size(), 3u);
    // Names are cut to 25 characters. The second name collides with the first and becomes 24
    // characters plus 1. The third differs only in case and gets 2, so the comparison ignores
    // case.
    EXPECT_EQ(t.Fields[0].Name, "abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(t.Fields[1].Name, "abcdefghijklmnopqrstuvwx1");
    EXPECT_EQ(t.Fields[2].Name, "Abcdefghijklmnopqrstuvwx2");
    EXPECT_EQ(Join(t.Rows.at(0)), "1,2,3");
}

TEST_F(ParadoxExport, MergeAppendsByNameElseByPosition) {
    Open("select id, code, d from items order by id");
    TZqExportToBDE first;
    Run(first, "merge.db");
    // id and code match by name; x has no field of its name and fills the third field.
    Open("select 10 + id as id, code, d as x from items where id = 1");
    TZqExportToBDE again;
    again.SetOptions(again.Options() | soMergeData);
    Run(again, "merge.db");
    const PxTable t = ReadTable(dir_.File("merge.db"));
    ASSERT_EQ(t.Rows.size(), 4u);
    EXPECT_EQ(Join(t.Rows[0]), "1,Grüße,2024-02-29");
    EXPECT_EQ(Join(t.Rows[3]), "11,Grüße,2024-02-29");

    // A value the existing field cannot hold ends the run naming column and row.
    Open("select 20 as id, concat(code, 'longer') as code from items where id = 1");
    TZqExportToBDE tooLong;
    tooLong.SetOptions(tooLong.Options() | soMergeData);
    Run(tooLong, "merge.db", esFailed);
    EXPECT_EQ(tooLong.StatusText().toStdString(),
              "Error of data export.: Column code, row 1: 11 characters do not fit a field of 8");
    EXPECT_EQ(ReadTable(dir_.File("merge.db")).Rows.size(), 4u);
}

TEST_F(ParadoxExport, CancelKeepsThePostedRecords) {
    Open("select id from items order by id");
    TZqExportToBDE w;
    // The record in hand when the cancel comes is still written.
    w.OnProgress = [](TZqECustomBaseComponent*, int cur, int, bool& abort) { abort = cur == 1; };
    Run(w, "cancel.db", esCanceled);
    const PxTable t = ReadTable(dir_.File("cancel.db"));
    ASSERT_EQ(t.Rows.size(), 2u);
    EXPECT_EQ(Join(t.Rows[1]), "2");
}

TEST_F(ParadoxExport, RefusalsEndTheRun) {
    // -32768 is the null mark of a Short field.
    Open("select n from smallest order by n desc");
    TZqExportToBDE shortRange;
    Run(shortRange, "short.db", esFailed);
    EXPECT_EQ(shortRange.StatusText().toStdString(),
              "Error of data export.: Column n, row 2: -32768 is out of the range of a Short field");

    // A format value past the last one (a damaged profile) writes Paradox to .db names only.
    Open("select id from items where id < 3");
    struct Case {
        const char* file;
        int status;
    };
    // odd.DB passes, so the extension check ignores case; a name without an extension passes too,
    // and only .txt is refused.
    for (const Case& c : {Case{"odd.txt", esFailed}, Case{"odd.DB", esDone}, Case{"noext", esDone}}) {
        // The factory and the assigned settings get the same out-of-range type, and a writer is
        // still made.
        auto w = CreateExportWriter(static_cast<TTableTypeExport>(40));
        ASSERT_TRUE(w);
        TZqExportMonitor settings;
        settings.SetTableType(static_cast<TTableTypeExport>(40));
        w->Assign(settings);
        Run(*w, c.file, c.status);
        if (c.status == esFailed)
            EXPECT_EQ(w->StatusText().toStdString(),
                      "Error of data export.: Table type of " + dir_.File(c.file) + " is not supported");
        else
            EXPECT_EQ(ReadTable(dir_.File(c.file)).Rows.size(), 2u) << c.file;
    }
}

}  // namespace
