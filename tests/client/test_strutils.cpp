/*
 * Checks the text helpers against tables of cases: picking words and tokens out of a line, telling
 * numeric text, splitting delimited lines into string lists, joining and splitting list text,
 * reading SQL dates and times into TTimeStamp, and converting floats to and from SQL text. Each
 * table test loops over its cases and streams the input into the failure message, so a failing row
 * names itself. The last test reads back date and time texts that a live server produces and
 * compares them with counts the same server computes, in a database it creates and then drops.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "client/MySQLStrUtils.h"
#include "client/StringUtils.h"
#include "platform/Exception.h"
#include "tests/support/TestServer.h"

namespace {

using Items = std::vector<std::string>;
// The default line separator TTsStringList must report, and the separator most list-text cases
// use.
const std::string kCrLf = "\r\n";

}  // namespace

TEST(StringUtils, ExtractWordN) {
    struct Case {
        int n;
        const char* text;
        const char* delims;
        const char* word;
    };
    // The cases show the rules: n counts from 1, runs of delimiters count as one so "a,,b" has
    // only two words, n of 0 or below gives "", every character of delims is a delimiter, and an
    // empty delims returns the whole text.
    const Case cases[] = {
        {2, "a,,b", ",", "b"},         {3, "a,,b", ",", ""},       {0, "a,,b", ",", ""},
        {1, ",,a", ",", "a"},          {1, "", ",", ""},           {2, "x-y/z", "-/", "y"},
        {3, "2003-01-02", "-/\\.: ", "02"}, {1, "abc", "", "abc"}, {-1, "a", ",", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractWordN(c.n, c.text, c.delims), c.word) << c.n << " " << c.text;
}

TEST(StringUtils, ExtractToken) {
    struct Case {
        const char* text;
        const char* sep;
        int n;
        const char* token;
    };
    // Unlike ExtractWordN, empty tokens count: "a,,b" has tokens "a", "", "b". The separator is
    // matched as a whole string ("::"), n of 0 or below gives the first token, an empty separator
    // gives "", and a separator at either end yields an empty token there.
    const Case cases[] = {
        {"a,,b", ",", 1, "a"},  {"a,,b", ",", 2, ""},     {"a,,b", ",", 3, "b"},  {"a,,b", ",", 4, ""},
        {"abc", ",", 0, "abc"}, {"abc", ",", 1, "abc"},   {"abc", ",", 2, ""},    {"a::b:c", "::", 2, "b:c"},
        {"a:b", "::", 1, "a:b"}, {"", ",", 1, ""},         {"abc", "", 1, ""},     {"a,b", ",", -3, "a"},
        {"a,", ",", 2, ""},     {",a", ",", 1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractToken(c.text, c.sep, c.n), c.token) << c.text << " " << c.sep << " " << c.n;
        // The same cases in the other argument order must give the same token.
        EXPECT_EQ(ExtractTokenAt(c.n, c.text, c.sep), c.token);
    }
}

TEST(StringUtils, IsNumeric) {
    struct Case {
        const char* text;
        bool numeric;
    };
    // By these cases only digits and sign characters pass, in any order ("+-1" and "-" are
    // numeric), while empty text, a dot, an exponent or a space fail.
    const Case cases[] = {{"", false},     {"007", true}, {"-1e5", false}, {"+-1", true},
                          {"1.5", false},  {" 1", false}, {"-", true}};
    for (const auto& c : cases) EXPECT_EQ(IsNumeric(c.text), c.numeric) << c.text;
}

TEST(StringUtils, SetDelimitedText) {
    struct Case {
        std::string line, quote, delim;
        Items fields;
    };
    // Spaces before a field are dropped but spaces before the delimiter stay ("a , b" gives "a "
    // and "b"). An empty line gives no fields, yet a trailing delimiter gives an empty last field.
    // A delimiter of two characters never splits.
    const std::vector<Case> cases = {
        {",a", "\"", ",", {"", "a"}},
        {"a,", "\"", ",", {"a", ""}},
        {"a , b", "\"", ",", {"a ", "b"}},
        {"\"x,y\",z", "\"", ",", {"x,y", "z"}},
        {"one two\tthree\t four five", "", "\t", {"one two", "three", "four five"}},
        {"a,,b", "\"", ",", {"a", "", "b"}},
        {"a,,", "\"", ",", {"a", "", ""}},
        {"", "\"", ",", {}},
        {"\"a\"\"b\",c", "\"", ",", {"a\"\"b", "c"}},  // inner quotes stay doubled
        {"\"abc\"", "\"", ",", {"abc"}},
        {"\"abc", "\"", ",", {"ab"}},  // at the end the last character counts as the quote
        {"\"a,b\",c", "", ",", {"\"a", "b\"", "c"}},     // no quoting
        {"\"a,b\",c", "\"\"", ",", {"\"a", "b\"", "c"}},  // a quote of two characters never matches
        {"a;b", "\"", ";;", {"a;b"}},
        {std::string("a,b\0,c", 6), "\"", ",", {"a", "b"}},  // the line ends at NUL
    };
    // A fresh list per case, since fields are added to whatever the list holds.
    for (const auto& c : cases) {
        TStringList l;
        SetDelimitedText(l, c.line, c.quote, c.delim);
        EXPECT_EQ(l.ToVector(), c.fields) << c.line;
    }
    // Fields are appended.
    TStringList l;
    l.Add("keep");
    SetDelimitedText(l, "x,y", "\"", ",");
    EXPECT_EQ(l.ToVector(), (Items{"keep", "x", "y"}));
}

TEST(StringUtils, SetDelimitedTextW) {
    TWideStringList l;
    SetDelimitedTextW(l, QStringLiteral("\"Ölçü, ağır\";été ; ;"), QStringLiteral("\""), QStringLiteral(";"));
    // The quoted field keeps its comma, "été " keeps its trailing space, " " between delimiters
    // becomes empty, and the final ";" adds an empty fourth field.
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(l[0], QStringLiteral("Ölçü, ağır"));
    EXPECT_EQ(l[1], QStringLiteral("été "));
    EXPECT_EQ(l[2], QString());
    EXPECT_EQ(l[3], QString());
    TWideStringList t;
    // An empty quote turns quoting off, and spaces stay inside the tab-split fields.
    SetDelimitedTextW(t, QStringLiteral("ü 1\tя 2"), QString(), QStringLiteral("\t"));
    EXPECT_EQ(t.ToVector(), (std::vector<QString>{QStringLiteral("ü 1"), QStringLiteral("я 2")}));
}

TEST(MySQLStrUtils, TsStringListText) {
    TTsStringList l;
    EXPECT_EQ(l.LineSeparator(), kCrLf);
    l.SetText("a\r\n\r\nb");
    // SetText drops the empty line, and Text puts the separator after every line, the last one
    // too.
    EXPECT_EQ(l.ToVector(), (Items{"a", "b"}));
    EXPECT_EQ(l.Text(), "a\r\nb\r\n");

    struct Case {
        std::string sep, text;
        Items items;
        std::string back;
    };
    // Under CRLF a lone "\n" or "\r" also splits and a NUL ends the text. With " \n" each of its
    // characters splits and empty pieces are dropped, yet Text joins with the whole " \n". An
    // empty separator keeps the text as one item with nothing appended.
    const std::vector<Case> cases = {
        {kCrLf, "a\nb\rc", {"a", "b", "c"}, "a\r\nb\r\nc\r\n"},
        {kCrLf, "x\r\n", {"x"}, "x\r\n"},
        {kCrLf, std::string("a\r\nb\0c", 6), {"a", "b"}, "a\r\nb\r\n"},
        {kCrLf, "one line", {"one line"}, "one line\r\n"},
        {";", "a;;b;", {"a", "b"}, "a;b;"},
        {"", "a\r\nb", {"a\r\nb"}, "a\r\nb"},
        {" \n", "select 1\nfrom  t", {"select", "1", "from", "t"}, "select \n1 \nfrom \nt \n"},
    };
    for (const auto& c : cases) {
        TTsStringList t;
        // The list starts with "old", so matching items proves SetText replaces rather than
        // appends.
        t.Add("old");
        t.SetLineSeparator(c.sep);
        int changes = 0;
        t.OnChange = [&](TStringList&) { ++changes; };
        t.SetText(c.text);
        EXPECT_EQ(t.ToVector(), c.items) << c.text;
        EXPECT_EQ(t.Text(), c.back) << c.text;
        // OnChange fires once per SetText, however many lines the text holds.
        EXPECT_EQ(changes, 1);
    }
}

TEST(MySQLStrUtils, DateAndTimeText) {
    const std::int32_t jan2 = 731217;  // 2003-01-02
    // 3 h 4 min 5 s is 11045 s, which is 11045000 ms.
    const std::int32_t t030405 = (3 * 3600 + 4 * 60 + 5) * 1000;
    struct Case {
        void (*fn)(const std::string&, TTimeStamp&);
        const char* text;
        TTimeStamp expected;  // {Time, Date}; the input time stamp starts as {77, 88}
    };
    // A valid date leaves Time at 77 and a valid time leaves Date at 88, so each reader writes
    // only its own half. An invalid value zeroes both halves, while an empty time text zeroes only
    // Time. In a date-time text a bad time keeps the date and a bad date keeps the time. A compact
    // stamp may stop after the minutes or after the day.
    const Case cases[] = {
        {StrToSQLDate, "2003-02-31", {0, 0}},
        {StrToSQLDate, "0000-00-00", {0, 0}},
        {StrToSQLDate, "2003/1/2", {77, jan2}},
        {StrToSQLDate, "2003.01.02", {77, jan2}},
        {StrToSQLDate, "2003\\1\\2", {77, jan2}},
        {StrToSQLDate, "2003-01", {0, 0}},
        {StrToSQLDate, "", {0, 0}},
        {StrToSQLDate, "2003-00-02", {0, 0}},
        {StrToSQLTime, "838:59:59", {0, 0}},
        {StrToSQLTime, "-01:00:00", {0, 0}},
        {StrToSQLTime, "12:60:00", {0, 0}},
        {StrToSQLTime, "12:30", {12 * 3600000 + 30 * 60000, 88}},
        {StrToSQLTime, "03:04:05", {t030405, 88}},
        {StrToSQLTime, "", {0, 88}},
        {StrToSQLDateTime, "2003-01-02 03:04:05", {t030405, jan2}},
        {StrToSQLDateTime, "2003-01-02", {0, jan2}},
        {StrToSQLDateTime, "0000-00-00 00:00:00", {0, 0}},
        {StrToSQLDateTime, "2003-01-02 25:00:00", {0, jan2}},
        {StrToSQLDateTime, "2003-02-30 03:04:05", {t030405, 0}},
        {StrToSQLTimeStamp, "20030102030405", {t030405, jan2}},
        {StrToSQLTimeStamp, "00000000000000", {0, 0}},
        {StrToSQLTimeStamp, "00000000030405", {t030405, 0}},
        {StrToSQLTimeStamp, "20030231000000", {0, 0}},
        {StrToSQLTimeStamp, "20030102256000", {0, 0}},
        {StrToSQLTimeStamp, "200301020304", {3 * 3600000 + 4 * 60000, jan2}},
        {StrToSQLTimeStamp, "20030102", {0, jan2}},
    };
    for (const auto& c : cases) {
        // A fresh stamp per case, since the readers leave the half they don't own untouched.
        TTimeStamp ts{77, 88};
        c.fn(c.text, ts);
        EXPECT_EQ(ts.Date, c.expected.Date) << c.text;
        EXPECT_EQ(ts.Time, c.expected.Time) << c.text;
    }
}

TEST(MySQLStrUtils, Numbers) {
    EXPECT_EQ(SQLStrToFloat("1.5"), 1.5L);
    // The result is a long double, so the decimal text must be read at that precision to equal the
    // L literal exactly.
    EXPECT_EQ(SQLStrToFloat("0.1"), 0.1L);  // read in extended precision
    EXPECT_EQ(SQLStrToFloat(" -1.25e2"), -125.0L);
    EXPECT_EQ(SQLStrToFloat("12345678901234567890"), 12345678901234567890.0L);
    // A leading space is accepted (" -1.25e2" above), but a trailing space, a comma, hex or a bare
    // exponent throws EConvertError with the text quoted in its message.
    for (const char* bad : {"1,5", "", "1.5 ", "1,000.5", "abc", "1e", "0x1A"}) {
        try {
            SQLStrToFloat(bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + bad + "' is not a valid floating point value");
        }
    }
    struct Case {
        double value;
        const char* text;
    };
    // Negative zero prints as "0", and 0.1 + 0.2 prints as "0.3", so output is rounded below full
    // double precision. Exponent form starts at 1E15 and at 1E-6, while 15 digits and 0.00001 stay
    // plain.
    const Case cases[] = {{1.5, "1.5"},       {-0.0, "0"},       {0.1 + 0.2, "0.3"}, {1e20, "1E20"},
                          {0.00001, "0.00001"}, {0.000001, "1E-6"}, {123456789012345.0, "123456789012345"},
                          {1e15, "1E15"},     {-3.25e-9, "-3.25E-9"}};
    for (const auto& c : cases) {
        EXPECT_EQ(SQLFloatToStr(c.value), c.text);
        // The printed text must parse back to the same double that std::stod gives for it.
        EXPECT_EQ(static_cast<double>(SQLStrToFloat(c.text)), std::stod(c.text)) << c.text;
    }
}

// The server's own date, time and compact texts read back as the day and time counts
// the server computes (TO_DAYS counts year 0, so day 1 of ours is its 366).
TEST(MySQLStrUtils, ServerTextsAgreeWithServerArithmetic) {
    const auto server = kvtest::MainServer();
    kvtest::ClientSql(server, "drop database if exists kvt_client_strutils; create database kvt_client_strutils;");
    // 2000 rows: dates step 1826 days from 0001-01-01 and times step 4099 s modulo a day, so row 1
    // has time 01:08:19 (4099 = 3600 + 8 × 60 + 19). The last two columns give the same moment as
    // "date time" and as 14 compact digits. Columns come back tab-separated.
    const std::string out = kvtest::ClientSql(server,
        "select d, to_days(d), t, time_to_sec(t), concat(d, ' ', t), date_format(timestamp(d, t), '%Y%m%d%H%i%s') "
        "from (select date_add('0001-01-01', interval seq * 1826 day) as d, "
        "sec_to_time((seq * 4099) % 86400) as t from seq_0_to_1999) x",
        "kvt_client_strutils");
    std::istringstream lines(out);
    std::string line;
    int rows = 0;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream cols(line);
        std::string col;
        while (std::getline(cols, col, '\t')) f.push_back(col);
        ASSERT_EQ(f.size(), 6u) << line;
        // Row 0 is 0001-01-01, which the server counts as day 366, so it reads as day 1.
        const std::int32_t day = std::stoi(f[1]) - 365;
        const std::int32_t ms = std::stoi(f[3]) * 1000;
        TTimeStamp d{}, t{}, dt{}, compact{};
        StrToSQLDate(f[0], d);
        StrToSQLTime(f[2], t);
        StrToSQLDateTime(f[4], dt);
        StrToSQLTimeStamp(f[5], compact);
        ASSERT_EQ(d.Date, day) << line;
        ASSERT_EQ(t.Time, ms) << line;
        // The date-time and compact readers must both fill Time and Date exactly.
        ASSERT_EQ(dt, (TTimeStamp{ms, day})) << line;
        ASSERT_EQ(compact, (TTimeStamp{ms, day})) << line;
        ++rows;
    }
    // Every generated row must have been read and checked.
    EXPECT_EQ(rows, 2000);
    kvtest::ClientSql(server, "drop database kvt_client_strutils");
}
