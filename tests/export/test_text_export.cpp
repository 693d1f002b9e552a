// Text exports of real query results: the monitor's run, delimited and fixed-width
// text, code pages, split files, cancel, failures and mail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <QDir>
#include <QFile>

#include "export/ExportStrings.h"
#include "export/ExportWriters.h"
#include "export/ExportUi.h"
#include "tests/export/ExportFixture.h"

namespace {

using kvtest::ReadAll;
using kvtest::WriteAll;

// Database shared by every test in this file; SetUpTestSuite fills it once, and SetUp connects to
// it before each test, MailExport's included.
const char* kDb = "kvt_export_text";

class TextExport : public kvtest::ExportFixture {
protected:
    // Runs once for the suite, so every test reads the same rows: kinds has one row of ordinary
    // values, one with a zero date, a quoted string and zeros, and one of NULLs; wide has values
    // that fill a fixed width or fall short of it; empty_t has no rows; cyr stores its text as
    // single-byte code-page bytes.
    static void SetUpTestSuite() {
        CreateDatabase(kDb, R"(
            create table items (id int, name varchar(20), price decimal(5,1));
            insert into items values (1,'abc',2.5),(2,'x',0.5);
            create table five (id int primary key, t varchar(10));
            insert into five values (1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e');
            create table kinds (id int, s varchar(12), d date, dt datetime, tm time, f double, b tinyint(1));
            insert into kinds values
              (42, 'ab', '2004-05-06', '2004-05-06 14:30:05', '838:59:59', 0.5, 1),
              (0, 'say "hi"', '0000-00-00', '2004-05-06 00:00:00', '12:00:00', 0, 0),
              (7, '', NULL, NULL, NULL, NULL, NULL);
            create table wide (n int, s varchar(12));
            insert into wide values (42, 'ab'), (1234567890, 'abcdefghij'), (5, 'é');
            create table empty_t (id int, name varchar(5));
            create table cyr (id int, w varchar(20) character set cp1251);
            insert into cyr values (1, x'CFF0E8E2E5F2');
        )");
    }
    void SetUp() override { Connect(kDb); }

    // The status check is an EXPECT, not an ASSERT, so a failed run still reports both its status
    // text and the file content. The default name t.txt is reused by each run in a test, so a
    // later writer overwrites the earlier file unless it merges into it.
    std::string RunText(TZqExportToText& w, const std::string& file = "t.txt") {
        Quiet(w);
        w.SetFileName(QString::fromStdString(dir_.File(file)));
        w.Execute();
        EXPECT_EQ(w.Status(), esDone) << w.StatusText().toStdString();
        return ReadAll(dir_.File(file));
    }
};

TEST_F(TextExport, MonitorWithKelvaneSettingsWritesTitlesAndRecords) {
    Open("select * from items");
    // The dataset is left on id 2, yet the file starts at id 1, and the later check expects id 2
    // again: the export rewinds for its run and restores the position afterwards.
    ds_.Next();  // the user is on the second record
    TZqExportMonitor m;
    ApplyKelvaneMonitorSettings(m);
    m.SetDataSet(&ds_);
    m.SetAnimatedStatus(false);
    const QString file = QString::fromStdString(dir_.File("shop.txt"));
    m.SetFileName(file);
    m.Execute(false);

    EXPECT_EQ(m.Status(), esDone);
    // Titles are the field names, cells are tab-separated and each line ends in CR LF; the
    // decimal(5,1) values keep their single decimal.
    EXPECT_EQ(ReadAll(dir_.File("shop.txt")), "id\tname\tprice\r\n1\tabc\t2.5\r\n2\tx\t0.5\r\n");
    EXPECT_EQ(ds_.FieldByName("id")->AsInteger(), 2);
    EXPECT_FALSE(ds_.ControlsDisabled());
    ASSERT_EQ(messages_.size(), 1u);
    // Exactly one message, the success notice, naming the full path that was set.
    EXPECT_EQ(messages_[0], "The " + file + " file was successfully generated with exported data.");
    // Columns the monitor builds from the dataset are cleared after the run; columns the caller
    // adds are kept (see FixedWidthOfGivenColumnsPadsCharacters).
    EXPECT_EQ(m.Columns().Count(), 0);  // built for the run only
}

TEST_F(TextExport, DelimitedQualifiedAndFixedWidthCells) {
    struct Case {
        const char* name;
        const char* sql;
        char qualifier;
        TZqETextQualifying qualifying;
        bool fixed;
        std::string expected;
    };
    // In string-only mode an embedded qualifier is doubled inside the quotes, while numbers, dates
    // and the zero date stay bare. In no-number mode only the date is qualified, and the
    // tinyint(1) value 1 stays bare. In any mode even 7 and '' are quoted, but NULL gives nothing
    // between the tabs. With no qualifier set, an empty string or empty binary still comes out as
    // "", while NULL stays empty. In fixed mode n is right-aligned in 10 characters and s is
    // left-aligned in 12, and é counts as one character.
    const std::vector<Case> cases = {
        {"tab, no qualifier", "select 'a' x, 'b' y, 'c' z", '\0', TZqETextQualifying::tqStringOnly, false,
         "a\tb\tc\r\n"},
        {"string only: quotes doubled, numbers and dates bare",
         "select id, s, d from kinds where id = 0 or id = 42 order by id desc", '"',
         TZqETextQualifying::tqStringOnly, false, "42\t\"ab\"\t05-06-2004\r\n0\t\"say \"\"hi\"\"\"\t0000-00-00\r\n"},
        {"no number: dates and flags qualified", "select id, f, d, b from kinds where id = 42", '"',
         TZqETextQualifying::tqNoNumber, false, "42\t0.5\t\"05-06-2004\"\t1\r\n"},
        {"any: empty values too, but NULL is an empty field", "select id, s, d from kinds where id = 7", '\'',
         TZqETextQualifying::tqAny, false, "'7'\t''\t\r\n"},
        {"no qualifier: '' qualified all the same, NULL empty", "select 'a' x, cast('' as binary) y, s, null z "
         "from kinds where id = 7", '\0', TZqETextQualifying::tqStringOnly, false, "a\t\"\"\t\"\"\t\r\n"},
        {"string only: NULL text is an empty field", "select id, s, null n from kinds where id = 7", '"',
         TZqETextQualifying::tqStringOnly, false, "7\t\"\"\t\r\n"},
        {"fixed: numbers right, text left, long kept", "select n, s from wide", '\0',
         TZqETextQualifying::tqStringOnly, true, "        42\tab          \r\n1234567890\tabcdefghij  \r\n"
                                                 "         5\té           \r\n"},
    };
    // Each case opens its own query and builds a new writer, so no setting carries over from one
    // case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.sql);
        TZqExportToText w;
        w.SetTextQualifier(c.qualifier);
        w.SetTextQualifying(c.qualifying);
        w.SetFixed(c.fixed);
        EXPECT_EQ(RunText(w), c.expected);
    }
}

// Given widths of 8 pad by characters (é plus seven spaces), and values longer than the width are
// written whole rather than cut: the second row is 20 characters wide.
TEST_F(TextExport, FixedWidthOfGivenColumnsPadsCharacters) {
    Open("select n, s from wide");
    TZqExportToText w;
    w.SetFixed(true);
    // A '\0' separator writes nothing between cells, so fixed-width cells sit directly against
    // each other.
    w.SetSeparator('\0');
    TZqEColumn& n = w.Columns().Add();
    n.FieldName = "n";
    n.Width = 8;
    TZqEColumn& s = w.Columns().Add();
    s.FieldName = "s";
    s.Width = 8;
    EXPECT_EQ(RunText(w), "      42ab      \r\n1234567890abcdefghij\r\n       5é       \r\n");
    EXPECT_EQ(w.Columns().Count(), 2);  // given columns stay
}

// Rows come in the order 42, 7, 0, so the middle line holds only the tabs of the NULL row. The
// time 838:59:59 is kept as it is, beyond 24 hours.
TEST_F(TextExport, DatesTimesAndNumbersFollowTheDataFormats) {
    Open("select d, dt, tm, f from kinds order by id desc");
    TZqExportToText w;
    // The formats' defaults: month, day, year with the program's separators.
    EXPECT_EQ(RunText(w), "05-06-2004\t05-06-2004 14:30:05\t838:59:59\t0.5\r\n\t\t\t\r\n"
                          "0000-00-00\t05-06-2004\t12:00:00\t0\r\n");
    // With '/' and no leading zeros, 05-06-2004 becomes 5/6/2004, and ',' turns 0.5 into 0,5. The
    // zero date stays 0000-00-00, which these settings do not change.
    TZqExportToText k;
    k.DataFormats().SetDateSeparator('/');
    k.DataFormats().SetLeadingZerosInDate(false);
    k.DataFormats().SetDecimalSeparator(',');
    EXPECT_EQ(RunText(k), "5/6/2004\t5/6/2004 14:30:05\t838:59:59\t0,5\r\n\t\t\t\r\n"
                          "0000-00-00\t5/6/2004\t12:00:00\t0\r\n");
}

// Values at the ends of the ranges, fractions of seconds (all their digits), midnight
// and the day zero of the date numbers each keep their exact text.
TEST_F(TextExport, DateAndTimeValuesAtTheirLimits) {
    struct Case {
        const char* sql;
        const char* expected;
    };
    // A datetime at midnight prints as its date alone, and one on 1899-12-30 with a time prints as
    // the time alone; any other datetime prints both parts, and the zero datetime keeps its time.
    // Fractions drop trailing zeros, so a datetime(6) value of .000500 prints as .0005. Times of
    // 24:00:00 and negative times are kept as they are.
    const std::vector<Case> cases = {
        {"select cast('0001-01-01 00:00:00' as datetime)", "01-01-0001"},
        {"select cast('1899-12-30 00:00:00' as datetime)", "12-30-1899"},
        {"select cast('1899-12-30 10:00:00' as datetime)", "10:00:00"},
        {"select cast('1899-12-29 23:59:59' as datetime)", "12-29-1899 23:59:59"},
        {"select cast('9999-12-31 23:59:59' as datetime)", "12-31-9999 23:59:59"},
        {"select cast('2024-02-29 00:00:01' as datetime)", "02-29-2024 00:00:01"},
        {"select cast('2024-01-01 10:20:30.999999' as datetime(6))", "01-01-2024 10:20:30.999999"},
        {"select cast('2024-01-01 00:00:00.0005' as datetime(6))", "01-01-2024 00:00:00.0005"},
        {"select cast('2024-01-01 00:00:00.5' as datetime(1))", "01-01-2024 00:00:00.5"},
        {"select cast('0000-00-00 00:00:00' as datetime)", "0000-00-00 00:00:00"},
        {"select cast('2024-01-01' as date)", "01-01-2024"},
        {"select cast('1899-12-30' as date)", "12-30-1899"},
        {"select cast('00:00:00' as time)", "00:00:00"},
        {"select cast('23:59:59.75' as time(2))", "23:59:59.75"},
        {"select cast('24:00:00' as time)", "24:00:00"},
        {"select cast('-01:00:00' as time)", "-01:00:00"},
        {"select timestamp'2024-05-06 07:08:09'", "05-06-2024 07:08:09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Open(c.sql);
        TZqExportToText w;
        // Each query returns one row and one column, so the file is that cell followed by CR LF.
        EXPECT_EQ(RunText(w), std::string(c.expected) + "\r\n");
    }
}

TEST_F(TextExport, HeaderFooterMergeAndBlankIfZero) {
    Open("select id, f from kinds where id <> 7 order by id desc");
    TZqExportToText w;
    w.Header().Add("head");
    w.Footer().Add("foot");
    w.SetAddTitle(true);
    w.SetBlankIfZero(true);
    w.SetTextQualifier('"');
    // The '"' qualifier also wraps the header, title and footer lines. Blank-if-zero turns both
    // zeros of the id 0 row into empty cells, leaving a lone tab.
    EXPECT_EQ(RunText(w), "\"head\"\r\n\"id\"\t\"f\"\r\n42\t0.5\r\n\t\r\n\"foot\"\r\n");

    // This writer targets the same t.txt with merging on, so the earlier content stays and its
    // rows are appended after it. It has no header, title or footer of its own, and blank-if-zero
    // is off, so the zeros are written.
    TZqExportToText again;
    again.SetOptions(again.Options() | soMergeData);
    again.SetSeparator(';');
    EXPECT_EQ(RunText(again), "\"head\"\r\n\"id\"\t\"f\"\r\n42\t0.5\r\n\t\r\n\"foot\"\r\n42;0.5\r\n0;0\r\n");
}

TEST_F(TextExport, EmptyResultWithAndWithoutExportIfEmpty) {
    Open("select * from empty_t");
    TZqExportToText w;
    w.SetAddTitle(true);
    w.Header().Add("h");
    w.Footer().Add("f");
    // With no rows, the header, the title and the footer are still written.
    EXPECT_EQ(RunText(w), "h\r\nid\tname\r\nf\r\n");

    TZqExportToText none;
    // Turning export-if-empty off still ends the run as done, but no file is created at all.
    none.SetExportIfEmpty(false);
    Quiet(none);
    none.SetFileName(QString::fromStdString(dir_.File("none.txt")));
    none.Execute();
    EXPECT_EQ(none.Status(), esDone);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_.File("none.txt"))));
}

// Server and dataset are both set to code page 1251 before Open, so the string field is decoded
// through it; the default writer's output must equal the literal's bytes.
TEST_F(TextExport, CodePage1251TextByEncodingAndCharacterSet) {
    server_.SetCodepage(1251);
    ds_.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
    ds_.SetFixedCodePage(1251);
    Open("select w from cyr");
    TZqExportToText utf8;
    EXPECT_EQ(RunText(utf8), "Привет\r\n");

    TZqExportToText dos;
    dos.SetCharacterSet(TCharacterSet::csASCII_MSDOS);
    dos.SetFixed(true);  // six DOS characters pad to the width by bytes
    TZqEColumn& c = dos.Columns().Add();
    c.FieldName = "w";
    c.Width = 8;
    EXPECT_EQ(RunText(dos), "\x8F\xE0\xA8\xA2\xA5\xE2  \r\n");

    // The monitor switches the dataset to the server's bytes.
    TZqExportMonitor m;
    Quiet(m);
    m.SetOrigEncode(true);
    m.SetFileName(QString::fromStdString(dir_.File("orig.txt")));
    m.Execute(false);
    EXPECT_EQ(m.Status(), esDone);
    // The file holds exactly the bytes inserted into cyr, with no conversion.
    EXPECT_EQ(ReadAll(dir_.File("orig.txt")), "\xCF\xF0\xE8\xE2\xE5\xF2\r\n");
}

TEST_F(TextExport, RowsPerFileSplitsWithHeaderTitleAndFooterEach) {
    Open("select * from five");
    TZqExportToText w;
    w.SetRowsPerFile(2);
    w.SetAddTitle(true);
    w.Header().Add("H");
    w.Footer().Add("F");
    std::vector<int> numbers;
    // The handler records the part number and leaves the name untouched, so the default part names
    // are used. It is called once per file, starting at 0 for the named file.
    w.OnGetFileName = [&](TZqECustomBaseComponent*, int n, QString&) { numbers.push_back(n); };
    // Two rows per file: the named file gets ids 1 and 2, and the parts 001 and 002 get the rest.
    // Each part repeats the header, the title and the footer, and the last part holds only one
    // row.
    EXPECT_EQ(RunText(w), "H\r\nid\tt\r\n1\ta\r\n2\tb\r\nF\r\n");
    EXPECT_EQ(ReadAll(dir_.File("t001.txt")), "H\r\nid\tt\r\n3\tc\r\n4\td\r\nF\r\n");
    EXPECT_EQ(ReadAll(dir_.File("t002.txt")), "H\r\nid\tt\r\n5\te\r\nF\r\n");
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2}));
    // The number is zero-padded to three digits before the extension, so 7 gives t007 and 100
    // stays t100. A dot in a directory name is not taken for an extension, so /o.d/t gives
    // /o.d/t001.
    EXPECT_EQ(TZqExportToCellFile::PartFileName("/o/t.txt", 7).toStdString(), "/o/t007.txt");
    EXPECT_EQ(TZqExportToCellFile::PartFileName("/o/t.txt", 100).toStdString(), "/o/t100.txt");
    EXPECT_EQ(TZqExportToCellFile::PartFileName("/o.d/t", 1).toStdString(), "/o.d/t001");
}

TEST_F(TextExport, AbortFromProgressEventCancelsAfterTheRecordInHand) {
    Open("select * from five");
    ds_.Next();
    TZqExportMonitor m;
    ApplyKelvaneMonitorSettings(m);
    m.SetDataSet(&ds_);
    m.SetAnimatedStatus(false);
    m.SetAddTitle(false);
    m.SetFileName(QString::fromStdString(dir_.File("abort.txt")));
    // abort is set when done reaches 2, yet the third record is still in the file, so cancelling
    // takes effect only after the record being exported.
    m.OnProgress = [](TZqECustomBaseComponent*, int done, int, bool& abort) { abort = done == 2; };
    m.Execute(false);
    EXPECT_EQ(m.Status(), esCanceled);
    EXPECT_EQ(ReadAll(dir_.File("abort.txt")), "1\ta\r\n2\tb\r\n3\tc\r\n");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Data export was canceled by user.");
    // The dataset returns to id 2, where Next left it, even after a cancelled run.
    EXPECT_EQ(ds_.FieldByName("id")->AsInteger(), 2);
}

TEST_F(TextExport, FailuresAreReportedAndLeaveThePreviousFile) {
    Open("select * from items");
    // plain is a regular file, so the path plain/t.txt below it cannot be created.
    kvtest::WriteAll(dir_.File("plain"), "x");
    WriteAll(dir_.File("keep.txt"), "previous");
    struct Case {
        const char* name;
        std::function<void(TZqExportMonitor&)> setup;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no dataset", [](TZqExportMonitor& m) { m.SetDataSet(nullptr); }, "Property Dataset is not specified."},
        {"missing field",
         [](TZqExportMonitor& m) {
             m.Columns().Add().FieldName = "id";
             // The first column is valid; the message names only the missing field.
             m.Columns().Add().FieldName = "nope";
         },
         "Field 'nope' not found"},
        {"path below a regular file",
         [this](TZqExportMonitor& m) { m.SetFileName(QString::fromStdString(dir_.File("plain/t.txt"))); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages_.clear();
        TZqExportMonitor m;
        ApplyKelvaneMonitorSettings(m);
        m.SetDataSet(&ds_);
        m.SetAnimatedStatus(false);
        m.SetActionAfterExport(TActionAfterExport::aeEMail);  // must not run
        m.SetFileName(QString::fromStdString(dir_.File("keep.txt")));
        c.setup(m);
        m.Execute(false);
        EXPECT_EQ(m.Status(), esFailed);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_TRUE(messages_[0].startsWith("Error of data export.: ")) << messages_[0].toStdString();
        if (!c.reason.empty()) {
            EXPECT_EQ(messages_[0], QString::fromStdString("Error of data export.: " + c.reason));
        }
        // In every failing case keep.txt keeps its old content, and the controls are enabled
        // again.
        EXPECT_EQ(ReadAll(dir_.File("keep.txt")), "previous");
        EXPECT_FALSE(ds_.ControlsDisabled());
    }
    // Only plain and keep.txt remain, hidden files counted, so no failed run leaves any file
    // behind.
    EXPECT_EQ(QDir(QString::fromStdString(dir_.Path())).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(TextExport, FormatWithoutWriterFails) {
    Open("select * from items");
    TZqExportMonitor m;
    Quiet(m);
    // Registering nullptr leaves SPSS with no writer; the run fails, and the status text names the
    // format.
    RegisterExportWriter(TTableTypeExport::teSPSS, nullptr);
    m.SetTableType(TTableTypeExport::teSPSS);
    m.Execute(false);
    EXPECT_EQ(m.Status(), esFailed);
    EXPECT_TRUE(m.StatusText().contains("SPSS format")) << m.StatusText().toStdString();
}

// Points PATH at a bin directory inside the test directory so that fake mail programs are found
// there. TearDown restores the saved PATH; if PATH was unset, it is saved as empty and set back to
// an empty value.
class MailExport : public TextExport {
protected:
    void SetUp() override {
        TextExport::SetUp();
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        binDir_ = dir_.File("bin");
        QDir().mkpath(QString::fromStdString(binDir_));
    }
    void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }
    std::string oldPath_, binDir_;
};

TEST_F(MailExport, AttachmentGoesToXdgEmailAsArguments) {
    // The fake program writes each argument on its own line to an args file beside itself, so the
    // test sees the exact argument list.
    kvtest::WriteExecutable(binDir_ + "/xdg-email",
                            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n");
    // The bin directory comes first so the fake program is used; /usr/bin and /bin are still
    // needed for the script's dirname and printf.
    setenv("PATH", (binDir_ + ":/usr/bin:/bin").c_str(), 1);
    Open("select * from items");
    TZqExportMonitor m;
    ApplyKelvaneMonitorSettings(m);
    m.SetDataSet(&ds_);
    m.SetAnimatedStatus(false);
    m.SetOptions(m.Options() & ~soShowMessage);
    m.SetActionAfterExport(TActionAfterExport::aeEMail);
    m.SendTo().SetEMailRecipient("ann@example.org");
    m.SendTo().SetEMailBody("see attached");
    const std::string file = dir_.File("mail.txt");
    m.SetFileName(QString::fromStdString(file));
    m.Execute(false);
    EXPECT_EQ(m.Status(), esDone);
    // Expected order: --utf8, the subject, the body, the attachment path, then the recipient last.
    EXPECT_EQ(ReadAll(binDir_ + "/args"),
              "--utf8\n--subject\nKelvane\n--body\nsee attached\n--attach\n" + file + "\nann@example.org\n");

    TZqExportToText w;
    w.SendTo().SetEMailRecipient("--help");
    // A recipient that looks like an option makes SendMail return non-zero, even though the fake
    // program would exit with 0.
    EXPECT_NE(w.SendMail(QString::fromStdString(file), ""), 0);
}

TEST_F(MailExport, MissingMailProgramIsReported) {
    // PATH holds only the empty bin directory, so no mail program can be found.
    setenv("PATH", binDir_.c_str(), 1);
    Open("select * from items");
    TZqExportToText w;
    Quiet(w);
    w.SetOptions(w.Options() | soShowMessage);
    w.SetActionAfterExport(TActionAfterExport::aeEMail);
    w.SetFileName(QString::fromStdString(dir_.File("m.txt")));
    w.Execute();
    // A failed send does not fail the export: the status stays done, and the error comes as a
    // second message.
    EXPECT_EQ(w.Status(), esDone);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1], "-1 Error sending mail");
}

}  // namespace
