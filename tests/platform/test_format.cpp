/*
 * Tests the text formatting and parsing routines: number masks with sections, literals, grouping
 * and exponents, general float output, strict text-to-number parsing, and date and time masks.
 * Every routine takes an optional TFormatSettings for separators and date formats; the cases
 * without one pin down the defaults, which are '.' for decimals, ',' for thousands and '-' for
 * dates. The last two tests show that malformed masks never throw and that two threads passing
 * different settings get their own results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Format.h"

TEST(Format, FormatFloatMasks) {
    struct Case {
        const char* mask;
        double value;
        const char* text;
    };
    // Masks follow the usual digit-placeholder rules: 0 always prints a digit, # only a
    // significant one, and a comma anywhere before the point turns on grouping. Text in quotes
    // prints as it is, and up to three sections separated by ';' give the positive, negative and
    // zero forms.
    const Case cases[] = {
        {"0.00", 1234.567, "1234.57"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0.00", -1234.5, "-1,234.50"},
        {"#,##0", 999.5, "1,000"},
        {"#,##0", 1234567890123.0, "1,234,567,890,123"},
        {"0,0", 1234, "1,234"},
        {"#.##", 0.5, ".5"},
        {"0.##", 1, "1"},
        {"0.0#", 1.25, "1.25"},
        {"0.0", 0.25, "0.3"},    // halves round away from zero
        {"0.00", 1.005, "1.01"},  // as typed, not as the nearest binary value
        {"0.00", 2.675, "2.68"},
        {"000", 7, "007"},
        {"#", 0, ""},
        {"0", -0.4, "0"},  // no minus on a value that rounds to zero
        {".00", 1.5, "1.50"},
        {"0.00", 1e20, "100000000000000000000.00"},
        {"000-0000", 1234567, "123-4567"},
        {"0 %", 50, "50 %"},
        {"\"Total: \"0.0", 3, "Total: 3.0"},
        {"'#'#", 12, "#12"},
        {"0.00;(0.00)", -5, "(5.00)"},
        {"0.00;(0.00)", 5, "5.00"},
        {"0.00;(0.00);\"zero\"", 0, "zero"},
        {"0.00;;\"zero\"", -0.001, "zero"},
        {"0.00;;\"zero\"", -1, "-1.00"},
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.00E-00", 12345, "1.23E04"},
        {"0.00e-0", 0.00012345, "1.23e-4"},
        {"0.###E+000", -0.5, "-5E-001"},
        {"00.0E+0", 12345, "12.3E+3"},
        {"", 1.5, "1.5"},
        {"", 1e20, "1E20"},
        {"0.00", std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {"0.00", -std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.mask, c.value), c.text) << c.mask << " " << c.value;

    TFormatSettings de;
    de.DecimalSeparator = ',';
    de.ThousandSeparator = '.';
    // With a decimal comma and a thousands dot, the same mask swaps both characters.
    EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, de), "1.234,50");
}

TEST(Format, FloatToStrGeneral) {
    struct Case {
        double value;
        const char* text;
    };
    // General format keeps 15 significant digits: 0.1 + 0.2 prints as 0.3, and 1/3 stops at
    // fifteen 3s. A value needing more digits in front of the point, such as 1e15, switches to
    // exponent form. Small values stay fixed down to 0.00001, while 1e-6 already uses the
    // exponent.
    const Case cases[] = {
        {0, "0"},
        {1.5, "1.5"},
        {-2.5, "-2.5"},
        {100, "100"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {1e300, "1E300"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {1.5e-7, "1.5E-7"},
        {-1.5e-7, "-1.5E-7"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;

    // In FloatToStrF the last two arguments are precision and digits. Fixed and number use digits
    // as decimals, with number adding grouping.
    EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffFixed, 15, 2), "1234.50");
    EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffNumber, 15, 1), "1,234.5");
    // Exponent form rounds to the precision of 4 significant digits and pads the exponent to at
    // least two digits: -1.235E+03.
    EXPECT_EQ(FloatToStrF(-1234.5, TFloatFormat::ffExponent, 4, 2), "-1.235E+03");
    EXPECT_EQ(FloatToStrF(0.5, TFloatFormat::ffGeneral, 15, 0), "0.5");
}

TEST(Format, TextToNumbers) {
    struct FloatCase {
        const char* text;
        bool ok;
        double value;
    };
    // By these cases, float parsing allows leading and trailing blanks, a bare leading or trailing
    // point and a sign. It refuses a separator other than the settings' decimal one, thousand
    // separators, hex, NaN text, a lone point and a value beyond the double range such as 1e400.
    const FloatCase floats[] = {
        {"1.5", true, 1.5},   {" -2.5e3", true, -2500}, {"1.", true, 1},      {".5", true, 0.5},
        {"+7", true, 7},      {"1.5 ", true, 1.5},      {"1E-2", true, 0.01}, {"1e", false, 0},
        {"", false, 0},       {"1,5", false, 0},        {"abc", false, 0},    {"1.2.3", false, 0},
        {"1,000", false, 0},  {"1e400", false, 0},      {".", false, 0},      {"- 1", false, 0},
        {"nan", false, 0},    {"0x10", false, 0},
    };
    for (const auto& c : floats) {
        // The marker shows whether a call changed the output; it is only checked when parsing
        // succeeds.
        double v = -99;
        EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    try {
        StrToFloat("1,5");
        FAIL();
    } catch (const EConvertError& e) {
        // The error message quotes the rejected text as it was given.
        EXPECT_EQ(e.Message(), "'1,5' is not a valid floating point value");
    }
    TFormatSettings de;
    de.DecimalSeparator = ',';
    EXPECT_DOUBLE_EQ(StrToFloat("1,5", de), 1.5);
    // Once the decimal separator is a comma, a point is no longer accepted.
    EXPECT_THROW(StrToFloat("1.5", de), EConvertError);
    EXPECT_EQ(StrToFloatDef("x", 2.5), 2.5);

    struct IntCase {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    // Integer parsing takes $ and 0x for hex and a leading blank, but refuses a trailing blank,
    // unlike float parsing. It also refuses anything outside the 32-bit range, such as 2147483648.
    const IntCase ints[] = {
        {"42", true, 42},       {" -7", true, -7},          {"+3", true, 3},
        {"$1F", true, 31},      {"0x10", true, 16},         {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"12a", false, 0},        {"", false, 0},
        {"+", false, 0},        {"1 ", false, 0},           {"1.0", false, 0},
    };
    for (const auto& c : ints) {
        int v = -99;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // The 64-bit parser covers the full signed range and rejects one past the maximum.
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
    EXPECT_EQ(StrToInt64("2147483648"), 2147483648LL);
    EXPECT_EQ(StrToIntDef("x", 5), 5);
    try {
        StrToInt("12a");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'12a' is not a valid integer value");
    }
    EXPECT_EQ(IntToStr(-12), "-12");
}

TEST(Format, FormatDateTimeMasks) {
    const TDateTime v = EncodeDateTime(2003, 1, 2, 15, 4, 5, 67);
    struct Case {
        const char* mask;
        TDateTime value;
        const char* text;
    };
    // Letters in a date mask match in either case. An m or mm directly after an hour is read as
    // minutes, and an am/pm marker switches the hours to a 12-hour clock in which midnight shows
    // as 12.
    const Case cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", v, "2003-01-02 15:04:05.067"},
        {"yy/m/d", v, "03-1-2"},
        {"mmm mmmm ddd dddd", v, "Jan January Thu Thursday"},
        {"h:mm", v, "15:04"},  // m after h is minutes
        {"H:MM:S", v, "15:04:5"},
        {"hh:mm am/pm", v, "03:04 pm"},
        {"h:nn AM/PM", v, "3:04 PM"},
        {"h a/p", v, "3 p"},
        {"h ampm", v, "3 PM"},
        {"h:nn am/pm", EncodeTime(0, 30, 0, 0), "12:30 am"},
        {"c", v, "2003-01-02 15:04:05"},
        {"c", EncodeDate(2003, 1, 2), "2003-01-02"},
        {"c", EncodeTime(15, 4, 5, 0), "15:04:05"},
        {"", v, "2003-01-02 15:04:05"},
        {"ddddd", v, "2003-01-02"},
        {"dddddd", v, "Thursday, January 2, 2003"},
        {"t", v, "15:04"},
        {"tt", v, "15:04:05"},
        {"z", v, "67"},
        {"\"yyyy\"yyyy", v, "yyyy2003"},
        {"'h'h", v, "h15"},
        {"'open", v, "open"},
        {"yyyy-mm-dd hh:nn", -1.25, "1899-12-29 06:00"},
        {"yyyy", EncodeDate(99, 5, 5), "0099"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.mask, c.value), c.text) << c.mask;

    TFormatSettings fs;
    fs.DateSeparator = '.';
    fs.ShortDateFormat = "dd/mm/yyyy";
    // ddddd expands to ShortDateFormat, and each '/' in it prints as the DateSeparator, so
    // dd/mm/yyyy comes out as 02.01.2003.
    EXPECT_EQ(FormatDateTime("ddddd", v, fs), "02.01.2003");
    EXPECT_EQ(DateToStr(v), "2003-01-02");
    EXPECT_EQ(TimeToStr(v), "15:04:05");
    EXPECT_EQ(DateTimeToStr(v), "2003-01-02 15:04:05");
}

TEST(Format, BadMasksNeverThrow) {
    // Covers unclosed quotes, over-long letter runs, empty sections, bare exponents, repeated
    // points and printf-style text, each tried against zero, extremes, the smallest denormal, NaN
    // and infinity.
    const char* masks[] = {"'",    "\"",      "mmmmmmmm", "dddddddddd", ";;;;",  "E+",   "0E+",
                           "0E+0000000", "#,,,.,,", "yyyyyyyyy", "c c c",  "am/p", "a/",   "%s%d",
                           "0.0.0", "..##", "\"0", "ddddd dddddd tt"};
    const double values[] = {0, -0.5, 1e300, -1e300, 5e-324, std::nan(""),
                             std::numeric_limits<double>::infinity()};
    TFormatSettings loop;
    // ddddd expands to this format, which itself contains ddddd and c again, so formatting must
    // finish without an endless expansion.
    loop.ShortDateFormat = "ddddd c";  // a format that names itself
    loop.LongTimeFormat = "tt";
    for (const char* m : masks)
        for (double v : values) {
            EXPECT_NO_THROW(FormatFloat(m, v)) << m;
            EXPECT_NO_THROW(FormatDateTime(m, v)) << m;
            EXPECT_NO_THROW(FormatDateTime(m, v, loop)) << m;
        }
}

TEST(Format, ThreadsFormatWithTheirOwnSettings) {
    // Settings are per call: two threads with different separators never mix.
    TFormatSettings de;
    de.DecimalSeparator = ',';
    bool okA = true, okB = true;
    std::thread a([&] {
        // Thread a uses the default settings while thread b passes its own, so a shared, mutable
        // default would show up as a wrong separator in one of them.
        for (int i = 0; i < 20000; ++i) okA = okA && FloatToStr(1.5) == "1.5" && StrToFloat("2.5") == 2.5;
    });
    std::thread b([&] {
        for (int i = 0; i < 20000; ++i)
            okB = okB && FloatToStr(1.5, de) == "1,5" && StrToFloat("2,5", de) == 2.5;
    });
    a.join();
    b.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}
