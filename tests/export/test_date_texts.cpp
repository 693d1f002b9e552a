// The export's quick date and time texts against the general formatter, mask by mask.
#include <gtest/gtest.h>

#include "export/ExportHelpers.h"
#include "platform/DateTime.h"
#include "platform/Format.h"

namespace {
struct Masks {
    const char* date;
    const char* time;
    char dateSep, timeSep;
};
const Masks kMasks[] = {
        {"yyyy-mm-dd", "hh:nn:ss", '-', ':'},
        {"dd/mm/yyyy", "hh:mm:ss", '.', ':'},
        {"d/m/yy", "h:n:s", '/', '.'},
        {"yyyymmdd", "hhnnss", '\0', '\0'},
        {"m/d/yyyy", "hh:nn:ss.zzz", '/', ':'},
        {"yy.MM.DD", "H:MM:z", '-', ':'},
        {"yyyyy mm", "hhh", '-', ':'},
        {"mm dd", "mm:ss", '-', ':'},  // "mm" after no hour is the month
        {"dd mmm yyyy", "hh:nn:ss am/pm", '-', ':'},  // names and AM/PM: the general path
        {"'on' dd", "hh 'h'", '-', ':'},
        {"", "", '-', ':'},
        {"ddddd", "t", '-', ':'},
};

TFormatSettings SettingsOf(const Masks& m) {
    TFormatSettings fs;
    fs.ShortDateFormat = m.date;
    fs.LongTimeFormat = m.time;
    fs.DateSeparator = m.dateSep;
    fs.TimeSeparator = m.timeSep;
    return fs;
}
}  // namespace

TEST(DateTimeTexts, SameTextsAsTheGeneralFormatter) {
    const TDateTime values[] = {
        EncodeDateTime(2024, 1, 1, 0, 0, 1, 0),    EncodeDateTime(2024, 12, 31, 23, 59, 59, 999),
        EncodeDate(2001, 2, 3),                    EncodeTime(4, 5, 6, 7),
        0.0,                                       EncodeDateTime(9, 10, 11, 12, 13, 14, 15),
        EncodeDateTime(1899, 12, 29, 6, 0, 0, 0),  EncodeDateTime(1600, 2, 29, 12, 30, 0, 500),
        EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), 45000.999999999,
    };
    for (const Masks& m : kMasks) {
        const TFormatSettings fs = SettingsOf(m);
        const TDateTimeTexts texts(fs);
        for (TDateTime v : values) {
            SCOPED_TRACE(std::string(m.date) + " | " + m.time + " | " + std::to_string(v));
            EXPECT_EQ(texts.DateTime(v), DateTimeToStr(v, fs));
            EXPECT_EQ(texts.Date(v), DateToStr(v, fs));
            EXPECT_EQ(texts.Time(v), TimeToStr(v, fs));
        }
    }
}

// general, the formatter's text, with the server's fraction after the seconds when the
// mask shows seconds but no milliseconds (the fraction is kept whole, not cut to them).
std::string WithFraction(const std::string& general, const char* mask, const TDateTimeTexts::Fields& f) {
    const std::string m = mask;
    const bool seconds = m.find_first_of("sS") != std::string::npos, millis = m.find_first_of("zZ") != std::string::npos;
    if (!seconds || millis || f.frac.empty()) return general;
    return general + "." + std::string(f.frac);
}

// The server's texts read by hand give what the general formatter gives for the value
// they name, fractions of seconds kept; texts that name no date or time of day are left
// to the general path.
TEST(DateTimeTexts, ServerTextsReadByHand) {
    const char* const dateTimes[] = {
        "2024-01-01 00:00:01", "2024-12-31 23:59:59.999999", "2001-02-03", "1899-12-30 04:05:06",
        "1899-12-30",          "0009-10-11 12:13:14.015",    "1600-02-29 12:30:00.500",
        "9999-12-31 23:59:59.999", "1899-12-29 06:00:00",
    };
    const char* const times[] = {"04:05:06.007", "00:00:00", "23:59:59", "12:30:00.123456"};
    for (const Masks& m : kMasks) {
        const TFormatSettings fs = SettingsOf(m);
        const TDateTimeTexts texts(fs);
        for (const char* text : dateTimes) {
            SCOPED_TRACE(std::string(m.date) + " | " + m.time + " | " + text);
            TDateTimeTexts::Fields f;
            ASSERT_TRUE(TDateTimeTexts::ReadServerDateTime(text, f));
            const TDateTime v = EncodeDateTime(f.year, f.month, f.day, f.hour, f.min, f.sec, f.msec);
            std::string out;
            if (texts.DateTime(f, out)) EXPECT_EQ(out, WithFraction(DateTimeToStr(v, fs), m.time, f));
            if (texts.Date(f, out)) EXPECT_EQ(out, DateToStr(v, fs));
        }
        for (const char* text : times) {
            SCOPED_TRACE(std::string(m.time) + " | " + text);
            TDateTimeTexts::Fields f;
            ASSERT_TRUE(TDateTimeTexts::ReadServerTime(text, f));
            std::string out;
            if (texts.Time(f, out))
                EXPECT_EQ(out, WithFraction(TimeToStr(EncodeTime(f.hour, f.min, f.sec, f.msec), fs), m.time, f));
        }
    }
    TDateTimeTexts::Fields f;
    ASSERT_TRUE(TDateTimeTexts::ReadServerDateTime("2024-05-06 07:08:09.0123", f));
    EXPECT_EQ(f.msec, 12);  // the fraction's first three digits
    EXPECT_EQ(f.frac, "0123");
    ASSERT_TRUE(TDateTimeTexts::ReadServerDateTime("2024-01-01 10:00:00.5", f));
    EXPECT_EQ(f.msec, 500);
    EXPECT_EQ(f.frac, "5");
    ASSERT_TRUE(TDateTimeTexts::ReadServerTime("10:00:00.500000", f));
    EXPECT_EQ(f.frac, "5");
    for (const char* text : {"0000-00-00", "0000-00-00 00:00:00", "2023-02-29", "2024-13-01", "2024-04-31",
                             "2024-01-01T10:00:00", "2024-1-1", "2024-01-01 10:00", "2024-01-01 10:00:00.",
                             "2024-01-01 ", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(TDateTimeTexts::ReadServerDateTime(text, f));
    }
    for (const char* text : {"24:00:00", "838:59:59", "-01:00:00", "10:00:00.5x", "10:60:00", "10:00", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(TDateTimeTexts::ReadServerTime(text, f));
    }
}
