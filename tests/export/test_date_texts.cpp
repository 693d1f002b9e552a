// The export's quick date and time texts against the general formatter, mask by mask.
#include <gtest/gtest.h>

#include "export/ExportHelpers.h"
#include "platform/DateTime.h"
#include "platform/Format.h"

TEST(DateTimeTexts, SameTextsAsTheGeneralFormatter) {
    struct Masks {
        const char* date;
        const char* time;
        char dateSep, timeSep;
    };
    const Masks masks[] = {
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
    const TDateTime values[] = {
        EncodeDateTime(2024, 1, 1, 0, 0, 1, 0),    EncodeDateTime(2024, 12, 31, 23, 59, 59, 999),
        EncodeDate(2001, 2, 3),                    EncodeTime(4, 5, 6, 7),
        0.0,                                       EncodeDateTime(9, 10, 11, 12, 13, 14, 15),
        EncodeDateTime(1899, 12, 29, 6, 0, 0, 0),  EncodeDateTime(1600, 2, 29, 12, 30, 0, 500),
        EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), 45000.999999999,
    };
    for (const Masks& m : masks) {
        TFormatSettings fs;
        fs.ShortDateFormat = m.date;
        fs.LongTimeFormat = m.time;
        fs.DateSeparator = m.dateSep;
        fs.TimeSeparator = m.timeSep;
        const TDateTimeTexts texts(fs);
        for (TDateTime v : values) {
            SCOPED_TRACE(std::string(m.date) + " | " + m.time + " | " + std::to_string(v));
            EXPECT_EQ(texts.DateTime(v), DateTimeToStr(v, fs));
            EXPECT_EQ(texts.Date(v), DateToStr(v, fs));
            EXPECT_EQ(texts.Time(v), TimeToStr(v, fs));
        }
    }
}
