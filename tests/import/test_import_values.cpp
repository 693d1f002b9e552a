// How source text becomes field values: numbers, dates, times, booleans, trimming,
// empty values, mappings and keys; read back by SELECT where a table is involved.
#include <gtest/gtest.h>

#include "import/ImportExpression.h"
#include "tests/import/ImportTestSupport.h"

namespace {

// Turns source text into field values and checks the result in two ways. The fixture tests import
// a text file into tables of a database that is dropped and recreated for each test on the main
// test server. They then read the rows back with SELECT and search the importer's log for the rows
// it rejected. The other tests call the conversion routines directly: ConvertValue through a
// subclass that exposes it, the date mask reader, decimal and number formatting, HTML entity
// decoding, and the expression parser with its resolver and user functions. The import clock is
// fixed for the fixture's suite, so two-digit years resolve the same way each run.
const char* kDb = "kvt_import_values";

// Reaches the conversion routine of the engine for a field of any type.
class ConvertingReader : public TZqImportFromText {
public:
    using TZqImportBaseComponent::ConvertValue;
};

class ImportValuesTest : public ::testing::Test {
protected:
    // The fixed date decides the century of two-digit years: the expected rows read 99 as 1999, 76
    // as 1976, 75 as 2075 and 10 as 2010.
    static void SetUpTestSuite() { SetImportClock([] { return QDate(2026, 6, 1); }); }
    static void TearDownTestSuite() { SetImportClock(nullptr); }
    void SetUp() override {
        addr_ = kvtest::MainServer();
        // The empty database argument runs this without selecting a database, since kDb may not
        // exist yet; each test starts from an empty one.
        Sql(std::string("drop database if exists ") + kDb + "; create database " + kDb + ";", "");
    }
    std::string Sql(const std::string& sql, const std::string& db = kDb) { return kvtest::ClientSql(addr_, sql, db); }
    // Writes the source into the temporary directory and returns its full path; the importer
    // writes its log next to it, under the same name with "_kelvanelog.txt" appended.
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.File(name);
        kvtest::WriteAll(path, bytes);
        return path;
    }
    kvtest::ServerAddress addr_;
    kvtest::TempDir dir_;
};

TEST_F(ImportValuesTest, ConversionsReadBackFromTheServer) {
    // One column per kind of value. tx and b are NOT NULL, so their empty cells are stored as
    // empty values (length 0, not NULL), while empty cells of the nullable columns read back as
    // NULL through ifnull.
    Sql("create table v(id int primary key, i int, bi bigint, iu int unsigned, dc decimal(30,10), m decimal(10,2),"
        " d date, dt datetime, tm time, s varchar(20), tx text not null, b blob not null)");
    kvimport::Target t(addr_, kDb);
    t.OpenTable("v");
    // id;i;bi;iu;dc;m;d;dt;tm;s;tx;b
    const std::string rows =
        "1; 12 ;9007199254740993;4294967295;12345678901234567890.1234567891;\"1,234.50$\";2003-01-31;2003-01-31 10:20:30;10:20:30 PM;  padded  ;;\r\n"
        "2;;;;;;99-12-31;76-01-02 00:00:00;12:05:00 AM;;x;\r\n"
        "3;;;;;;75-01-01;10-01-01 23:59:59;;;y;\r\n"
        "4;;;;;;2003-13-45;;;;z;\r\n"
        "5;;;;;;2003-02-30;;;;z;\r\n"
        "6;;;;;;;;25:00:00;;z;\r\n"
        "7;;;;;;;not a date;;;z;\r\n"
        "8;2147483648;;;;;;;;;z;\r\n";
    auto r = kvimport::TextReader(t, File("v.csv", rows));
    // Trims both sides of each cell, so row 1's " 12 " becomes 12 and "  padded  " becomes
    // "padded".
    r->TrimSpaces = TZqITrimSpaces::tsTrimLeftRight;
    r->Mappings = {"id=Field1", "i=Field2", "bi=Field3", "iu=Field4", "dc=Field5", "m=Field6", "d=Field7",
                   "dt=Field8", "tm=Field9", "s=Field10", "tx=Field11", "b=Field12"};
    r->Execute();
    // Rows 1, 2, 3 and 6 go in. Rows 4, 5, 7 and 8 are rejected: month 13, 30 February, text that
    // is no date, and 2147483648, which is one past the largest int of 2147483647.
    EXPECT_EQ(r->Statistic.TotalAdded, 4);
    EXPECT_EQ(r->Statistic.TotalErrors, 4);
    // Row 1 shows the default formats: "1,234.50$" loses its thousands comma and currency sign to
    // give 1234.50, and "10:20:30 PM" becomes 22:20:30. 9007199254740993 arrives exact in the
    // bigint, although a double holds it as 9007199254740992.
    EXPECT_EQ(Sql("select id, ifnull(i,'N'), ifnull(bi,'N'), ifnull(iu,'N'), ifnull(dc,'N'), ifnull(m,'N'), d, dt,"
                  " ifnull(tm,'N'), ifnull(s,'N'), length(tx), length(b), b is null from v order by id"),
              "1\t12\t9007199254740993\t4294967295\t12345678901234567890.1234567891\t1234.50\t2003-01-31\t"
              "2003-01-31 10:20:30\t22:20:30\tpadded\t0\t0\t0\n"
              "2\tN\tN\tN\tN\tN\t1999-12-31\t1976-01-02 00:00:00\t00:05:00\tN\t1\t0\t0\n"
              "3\tN\tN\tN\tN\tN\t2075-01-01\t2010-01-01 23:59:59\tN\tN\t1\t0\t0\n"
              "6\tN\tN\tN\tN\tN\tNULL\tNULL\t25:00:00\tN\t1\t0\t0\n");  // TIME beyond a day
    // Each rejected row leaves a line "[Row n] ..." ending in CRLF in the log.
    const std::string log = kvtest::ReadAll(dir_.File("v.csv_kelvanelog.txt"));
    for (const char* line : {"[Row 4] '2003-13-45' is not a valid date and time",
                             "[Row 5] '2003-02-30' is not a valid date and time",
                             "[Row 7] 'not a date' is not a valid date and time",
                             "[Row 8] '2147483648' is not a valid integer value"})
        EXPECT_NE(log.find(std::string(line) + "\r\n"), std::string::npos) << line << "\n" << log;
}

TEST_F(ImportValuesTest, NumberPunctuationAndDateOrderComeFromTheDataFormats) {
    Sql("create table n(id int primary key, m decimal(12,2), day date, i int)");
    kvimport::Target t(addr_, kDb);
    t.OpenTable("n");
    // Row 1 has an impossible date (month 45) and an untrimmed integer. Row 2 is valid under these
    // formats: "7,5" is 7.50, and 31/01/2003 is day 31 of January.
    auto r = kvimport::TextReader(t, File("n.csv", "1;1.234,50 EUR;13/45/2003; 12 \r\n2;7,5;31/01/2003;3\r\n"));
    r->DataFormats.ThousandSeparator = QLatin1Char('.');
    r->DataFormats.DecimalSeparator = QLatin1Char(',');
    r->DataFormats.CurrencyString = " EUR";
    r->DataFormats.DateOrder = TZqIDateOrder::doDMY;
    r->DataFormats.DateSeparator = QLatin1Char('/');
    r->Mappings = {"id=Field1", "m=Field2", "day=Field3", "i=Field4"};
    r->Execute();
    // Row 1 fails twice over (day 13 month 45, and " 12 " untrimmed): the date is read first.
    EXPECT_EQ(r->Statistic.TotalErrors, 1);
    EXPECT_EQ(Sql("select id, m, day, i from n"), "2\t7.50\t2003-01-31\t3\n");
    // The log names only the date for row 1, so a row stops at its first failing value.
    EXPECT_NE(kvtest::ReadAll(dir_.File("n.csv_kelvanelog.txt")).find("[Row 1] '13/45/2003' is not a valid date and time"),
              std::string::npos);
    t.OpenTable("n");
    auto r2 = kvimport::TextReader(t, File("n2.csv", "3;1.234,50 EUR; 12 \r\n"));
    r2->DataFormats = r->DataFormats;
    r2->Mappings = {"id=Field1", "m=Field2", "i=Field3"};
    r2->Execute();
    EXPECT_EQ(r2->Statistic.TotalErrors, 1);  // " 12 " is no integer without trimming
    r2->TrimSpaces = TZqITrimSpaces::tsTrimLeftRight;
    t.OpenTable("n");
    // The same reader runs again over the same file; row 3 was rejected by the first run, so it
    // goes in now without a duplicate key.
    r2->Execute();
    EXPECT_EQ(r2->Statistic.TotalErrors, 0) << kvtest::ReadAll(dir_.File("n2.csv_kelvanelog.txt"));
    EXPECT_EQ(Sql("select m, i from n where id = 3"), "1234.50\t12\n");
}

TEST_F(ImportValuesTest, MappingsWithoutSourceOrFieldAreNotWritten) {
    // Column a has a default, to show whether an unmapped field is written; `year` and a name
    // holding a double quote are names that need quoting.
    Sql("create table m(id int primary key, a varchar(10) default 'keep', `year` varchar(10), `q\"uote` varchar(10))");
    kvimport::Target t(addr_, kDb);
    t.OpenTable("m");
    const std::string file = File("m.csv", "id;a;YEAR;PI\r\n1;x;y;z\r\n");
    auto r = kvimport::TextReader(t, file);
    r->RowFirst = 2;
    // "a=" has no source and "nosuchfield" is no field of the table; neither counts as an error,
    // and a keeps its default 'keep'.
    r->Mappings = {"id=Field1", "a=", "nosuchfield=Field2", "year=Field3", "q\"uote=Field4"};
    r->Execute();
    EXPECT_EQ(r->Statistic.TotalErrors, 0);
    EXPECT_EQ(r->HeaderLine(), "id;a;YEAR;PI");
    EXPECT_EQ(Sql("select id, a, `year`, `q\"uote` from m"), "1\tkeep\ty\tz\n");
}

// A source column named like a built-in function or a user function reads its own cell.
class NamedColumnsReader : public TZqImportFromText {
protected:
    // Answers every source column with "cell of" and the name it was asked for, so the stored
    // values show each name exactly as it reached the reader.
    QVariant GetSourceValue(const QVariant& column) override {
        return QByteArray("cell of " + column.toString().toUtf8());
    }
};

// YEAR and PI are names the expression parser also knows (PI is a user function giving 3.14 in the
// parser test); here each reads its own column instead.
TEST(ImportValueRoutines, SourceNamesReachTheResolverAsWritten) {
    kvtest::ServerAddress a = kvtest::MainServer();
    kvtest::ClientSql(a, "drop database if exists kvt_import_names; create database kvt_import_names;"
                         "create table kvt_import_names.t(`year` varchar(40), pi varchar(40), q varchar(40), u varchar(40))");
    kvimport::Target t(a, "kvt_import_names");
    t.OpenTable("t");
    NamedColumnsReader r;
    r.SetDataSet(&t.ds);
    r.AnimatedStatus = false;
    r.Options = 0;
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("one.txt"), "row\r\n");
    r.SourceFileName = QString::fromStdString(dir.File("one.txt"));
    r.Mappings = {"year=YEAR", "pi=PI", "q=say \"hi\"", "u=Unit price"};
    r.Execute();
    EXPECT_EQ(r.Statistic.TotalErrors, 0);
    EXPECT_EQ(kvtest::ClientSql(a, "select * from t", "kvt_import_names"),
              "cell of YEAR\tcell of PI\tcell of say \"hi\"\tcell of Unit price\n");
}

TEST(ImportValueRoutines, BooleansTimesAndXmlDates) {
    ConvertingReader r;
    TBooleanField b;
    struct Case { QString in; QVariant out; };
    // Only True, False and the letters Y, T, 1, N, F and 0 convert; "true" and "no" come back as
    // the text they were.
    for (const Case& c : {Case{"True", true}, Case{"true", QString("true")}, Case{"Y", true}, Case{"1", true},
                          Case{"T", true}, Case{"False", false}, Case{"N", false}, Case{"0", false}, Case{"F", false},
                          Case{"no", QString("no")}})
        EXPECT_EQ(r.ConvertValue(c.in, &b), c.out) << c.in.toStdString();

    // Dates and times reach their fields as the server's text: fractions of seconds, zero
    // dates and times beyond a day stay as they were.
    TTimeField tm;
    TDateField d;
    TDateTimeField dt;
    struct Moment {
        TField* field;
        QString in;
        const char* out;
    };
    r.DataFormats.DateOrder = TZqIDateOrder::doMDY;
    r.DataFormats.DateSeparator = QLatin1Char('/');
    r.DataFormats.TimeSeparator = QLatin1Char(':');
    r.DataFormats.FourDigitYear = true;
    const auto check = [&](const std::vector<Moment>& cases) {
        for (const Moment& c : cases)
            EXPECT_EQ(r.ConvertValue(c.in, c.field), QVariant(QByteArray(c.out))) << c.in.toStdString();
    };
    // Twelve-hour forms become 24-hour times, and times beyond a day or below zero pass unchanged.
    // A fraction longer than six digits is cut, not rounded: .123456789 gives .123456.
    check({{&tm, "10:20:30 PM", "22:20:30"},
           {&tm, "12:05:00 AM", "00:05:00"},
           {&tm, "838:59:59", "838:59:59"},
           {&tm, "-01:00:00.5", "-01:00:00.5"},
           {&tm, "12:34:56.123456789", "12:34:56.123456"},
           {&d, "0000-00-00", "0000-00-00"},
           {&d, "6/30/2021", "2021-06-30"},
           {&dt, "6/30/2021 12:34:56.123456", "2021-06-30 12:34:56.123456"},
           {&dt, "0000-00-00 00:00:00", "0000-00-00 00:00:00"},
           {&dt, "2021-06-30T12:34:56.5", "2021-06-30 12:34:56.5"}});
    EXPECT_THROW(r.ConvertValue(QString("20210630"), &d), EConvertError);  // an XML form, not a text file's

    // XML: the writer's forms, those of earlier files (milliseconds straight after the
    // seconds) and dates in the masks' order.
    r.TableType = TTableTypeImport::teXML;
    // "20210630" fills both a date and a datetime. "12:34:56000" has three digits straight after
    // the seconds, which are read as milliseconds .000; "123456.5" is a compact time.
    check({{&d, "20210630", "2021-06-30"},
           {&dt, "20210630", "2021-06-30"},
           {&dt, "20210630T12:34:56.123456", "2021-06-30 12:34:56.123456"},
           {&dt, "20210630T12:34:56000", "2021-06-30 12:34:56.000"},
           {&tm, "123456.5", "12:34:56.5"},
           {&tm, "838:59:59", "838:59:59"}});
    r.DataFormats.DateOrder = TZqIDateOrder::doYMD;
    r.DataFormats.DateSeparator = QLatin1Char('.');
    r.DataFormats.TimeSeparator = QLatin1Char(':');
    check({{&dt, "2003.01.31T10:20:30", "2003-01-31 10:20:30"}});
}

TEST(ImportValueRoutines, TwoDigitYearsFollowTheClock) {
    // With the clock in 2026, the window runs from 1976 to 2075: 76 goes to 1976 but 75 to 2075,
    // fifty years back and forty-nine ahead.
    SetImportClock([] { return QDate(2026, 3, 1); });
    for (auto [text, year] : std::vector<std::pair<QString, int>>{{"1/5/99", 1999}, {"1/5/76", 1976}, {"1/5/75", 2075}, {"1/5/10", 2010}})
        EXPECT_EQ(StrToDateTimeByMask(text, "MM/DD/YY", '/', ':').date(), QDate(year, 1, 5)) << text.toStdString();
    SetImportClock(nullptr);
    // Mask alignment never reads past the mask.
    EXPECT_THROW(StrToDateTimeByMask("1/2/3/4/5/6/7", "MM/DD", '/', ':'), EConvertError);
    EXPECT_EQ(StrToDateTimeByMask("01/31/2003 trailing", "MM/DD/YYYY", '/', ':').date(), QDate(2003, 1, 31));
}

TEST(ImportValueRoutines, DecimalTextAtTheFieldsScale) {
    struct Case { const char* in; int scale; const char* out; };
    // Rounds half away from zero at the scale: 1.555 gives 1.56 and -1.25 gives -1.3. 9.999
    // carries to 10.00, and -0.004 gives an unsigned 0.00. "+007" loses its sign and zeros, and
    // "1e3", not plain notation, is returned unchanged.
    for (const Case& c : {Case{"1.5", 2, "1.50"}, Case{"1.555", 2, "1.56"}, Case{"-0.004", 2, "0.00"},
                          Case{"9.999", 2, "10.00"}, Case{"+007", 1, "7.0"}, Case{".5", 0, "1"},
                          Case{"-1.25", 1, "-1.3"}, Case{"1e3", 2, "1e3"}})
        EXPECT_EQ(DecimalTextAtScale(c.in, c.scale), c.out) << c.in;
}

// A number for a text column: the shortest text that reads back as the same double, in
// plain notation until that takes more than 17 digits before the point or 17 zeros after.
TEST(ImportValueRoutines, NumbersAsText) {
    struct Case { double in; const char* out; };
    // 12345678901234568 has 17 digits before the point and stays plain, while 123456789012345680
    // needs 18 and turns to exponent form. 1e-18 has 17 zeros after the point and stays plain;
    // 1e-19 does not.
    for (const Case& c : {Case{-0.0001, "-0.0001"}, Case{1e15, "1000000000000000"}, Case{0.1, "0.1"},
                          Case{12.5, "12.5"}, Case{-3, "-3"}, Case{0, "0"}, Case{-0.0, "-0"},
                          Case{1234567.125, "1234567.125"}, Case{1.0 / 3, "0.3333333333333333"},
                          Case{1e-10, "0.0000000001"}, Case{12345678901234568.0, "12345678901234568"},
                          Case{123456789012345680.0, "1.2345678901234568e+17"},
                          Case{1e18, "1e+18"}, Case{1e-18, "0.000000000000000001"}, Case{1e-19, "1e-19"},
                          Case{5e-324, "5e-324"}, Case{-1.5e300, "-1.5e+300"}, Case{2.5e-7, "0.00000025"},
                          Case{9007199254740993.0, "9007199254740992"}})
        EXPECT_EQ(NumberAsText(c.in), c.out) << c.out;
    // Each reads back as the same double.
    for (const double d : {5e-324, 0.1 + 0.2, 1e17, 123.456e-20, -98765.4321})
        EXPECT_EQ(NumberAsText(d).toDouble(), d) << NumberAsText(d).toStdString();
}

TEST(ImportValueRoutines, HtmlEntities) {
    struct Case { QString in, out; };
    // Unknown entities such as &foo; stay as written, and &nbsp; is dropped with or without its
    // semicolon. One pass only decodes, so "&amp;lt;" gives "&lt;"; in the last case the &amp;
    // after &bad; is left as it was.
    for (const Case& c : {Case{"A &amp; B", "A & B"}, Case{"x &foo; y", "x &foo; y"},
                          Case{"&lt;b&gt; &quot;q&quot; &apos;", "<b> \"q\" '"}, Case{"a&nbsp;b&nbsp", "ab"},
                          Case{"20&deg; &para;", QString("20") + QChar(0xB0) + " " + QChar(0xB6)},
                          Case{"&amp;lt;", "&lt;"}, Case{"&amp; then &bad; &amp;", "& then &bad; &amp;"}}) {
        QString s = c.in;
        DecodeHTMLEntities(s);
        EXPECT_EQ(s, c.out) << c.in.toStdString();
    }
}

TEST(ImportExpression, TokensAndTheResolver) {
    // A quoted name keeps its blank and reaches the resolver as one name.
    TZqIParser p;
    QStringList asked;
    p.OnEvaluate = [&](const QString& eval, const QVariantList& args, int argCount, QVariant& value, bool& done) {
        asked.push_back(eval);
        EXPECT_EQ(args.size(), 11);
        EXPECT_EQ(argCount, 11);
        value = "resolved";
        done = true;
    };
    // The double quotes make "Unit price" one name with its blank, not two names.
    p.Text = "\"Unit price\"";
    p.Calculate();
    EXPECT_EQ(asked, QStringList{"Unit price"});
    EXPECT_EQ(p.Value, QVariant("resolved"));

    p.Text = "12.5";
    p.Calculate();
    EXPECT_EQ(p.Value.toDouble(), 12.5);
    p.Text = "getdate";
    p.Calculate();
    EXPECT_EQ(p.Value.typeId(), QMetaType::QDateTime);

    try {
        p.Text = "a\tb";
        p.Calculate();
        ADD_FAILURE() << "no error";
    } catch (const EParserError& e) {
        // The tab is the second character of "a\tb"; positions count from 1.
        EXPECT_STREQ(e.what(), "Parse error: illegal character \"\t\" at position 2.");
    }

    // Without an answer from the resolver the user functions decide.
    TZqIParser q;
    q.Text = "PI";
    q.Calculate();
    EXPECT_EQ(q.Value.toDouble(), 3.14);
    q.Text = "SQR";
    q.Calculate();
    EXPECT_EQ(q.Value, QVariant("x*x"));
    q.Text = "unknown";
    q.Calculate();
    EXPECT_EQ(q.Value, QVariant("unknown"));
    EXPECT_THROW(TZqIParserFunction("F(a b)=a"), EParserError);
    EXPECT_THROW(TZqIParserFunction("(a)=a"), EParserError);
    EXPECT_THROW(TZqIParserFunction("F(a=a"), EParserError);
    // F(a,b)=b returns its second argument, so evaluating it with 1 and 2 gives 2.
    EXPECT_EQ(TZqIParserFunction("F(a,b)=b").Evaluate({1, 2}), QVariant(2));
}

}  // namespace
