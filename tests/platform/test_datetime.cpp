/*
 * Checks the calendar arithmetic behind TDateTime against fixed dates, and against Qt's own
 * calendar for every day from year 1 to 9999. It then checks which dates and times are accepted
 * and how a value splits into a TTimeStamp on both sides of 1899-12-30. Last come the conversions
 * to and from Qt types and the clock. A TDateTime counts whole days from 1899-12-30 as zero, with
 * the fraction as the time of day. Day numbers count from 0001-01-01 as one.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>

#include "platform/DateTime.h"
#include "platform/Exception.h"

TEST(DateTime, EncodeKnownDates) {
    struct Case {
        int y, m, d;
        TDateTime value;
    };
    const Case cases[] = {
        {1899, 12, 30, 0},     {1900, 1, 1, 2},       {2003, 1, 2, 37623},
        {1, 1, 1, -693593},    {9999, 12, 31, 2958465}, {2000, 2, 29, 36585},
        {1600, 3, 1, -109511},
    };
    for (const auto& c : cases) {
        // Each case is checked both ways: encoding must give the listed value, and decoding that
        // value must give the date back.
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        DecodeDate(c.value, y, m, d);
        // Packs each date into one integer so that a single comparison covers all three parts, for
        // example 2003-1-2 becomes 20030102.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
    EXPECT_EQ(DayOfWeek(EncodeDate(2003, 1, 2)), 5);  // a Thursday; 1 = Sunday
}

TEST(DateTime, EveryDayAgreesWithQDate) {
    // Day numbers against Qt's own proleptic Gregorian calendar, 0001-01-01 .. 9999-12-31.
    const qint64 base = QDate(1, 1, 1).toJulianDay();
    // The upper bound is the number of days in years 1 to 9999. By the cases above that is 2958465
    // minus -693593, plus one for the first day, which gives 3652059.
    for (std::int32_t n = 1; n <= 3652059; ++n) {
        // Because of the minus one, n = 1 lands on QDate(1, 1, 1) itself.
        const QDate q = QDate::fromJulianDay(base + n - 1);
        int y, m, d;
        ASSERT_TRUE(DecodeDayNumber(n, y, m, d));
        ASSERT_EQ(QDate(y, m, d), q) << n;
        std::int32_t back = 0;
        // The encoder must give back the same day number n, so that decoding and encoding invert
        // each other over the whole range.
        ASSERT_TRUE(TryEncodeDayNumber(y, m, d, back));
        ASSERT_EQ(back, n);
    }
}

TEST(DateTime, InvalidDatesAndTimes) {
    struct DateCase {
        int y, m, d;
        bool ok;
    };
    const DateCase dates[] = {
        {2003, 2, 29, false}, {2004, 2, 29, true}, {1900, 2, 29, false}, {2000, 2, 29, true},
        {2003, 4, 31, false}, {2003, 13, 1, false}, {2003, 0, 1, false},  {2003, 1, 0, false},
        {0, 1, 1, false},     {10000, 1, 1, false}, {-5, 1, 1, false},
    };
    for (const auto& c : dates) {
        // Starts from a marker value so the test can see that a failed TryEncodeDate writes
        // nothing to the output.
        TDateTime v = 123;
        EXPECT_EQ(TryEncodeDate(c.y, c.m, c.d, v), c.ok) << c.y << "-" << c.m << "-" << c.d;
        if (!c.ok) {
            EXPECT_EQ(v, 123);  // left alone
            // The throwing EncodeDate must refuse exactly the dates that TryEncodeDate reports as
            // invalid.
            EXPECT_THROW(EncodeDate(c.y, c.m, c.d), EConvertError);
        }
    }
    struct TimeCase {
        int h, n, s, ms;
        bool ok;
    };
    const TimeCase times[] = {{23, 59, 59, 999, true}, {24, 0, 0, 0, false}, {0, 60, 0, 0, false},
                              {0, 0, 60, 0, false},    {0, 0, 0, 1000, false}, {-1, 0, 0, 0, false}};
    for (const auto& c : times) {
        TDateTime v;
        EXPECT_EQ(TryEncodeTime(c.h, c.n, c.s, c.ms, v), c.ok) << c.h << ":" << c.n << ":" << c.s;
    }
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_EQ(IsLeapYear(1900), false);
    EXPECT_EQ(DaysInMonth(2004, 2), 29);
    // A month outside 1..12 yields 0 days rather than an error.
    EXPECT_EQ(DaysInMonth(2003, 13), 0);
}

TEST(DateTime, TimeStampsBothSidesOfTheEpoch) {
    struct Case {
        TDateTime value;
        std::int32_t date, time;
    };
    const Case cases[] = {
        {0.0, DateDelta, 0},
        {37623.5, 731217, 43200000},
        {-1.25, DateDelta - 1, 6 * 3600000},  // 1899-12-29 06:00
        {-0.25, DateDelta, 6 * 3600000},      // 1899-12-30 06:00
        {EncodeDateTime(1, 1, 1, 23, 59, 59, 999), 1, MSecsPerDay - 1},
    };
    for (const auto& c : cases) {
        const TTimeStamp ts = DateTimeToTimeStamp(c.value);
        EXPECT_EQ(ts.Date, c.date) << c.value;
        EXPECT_EQ(ts.Time, c.time) << c.value;
        // -0.25 and 0.25 are the same moment; the timestamp gives back the positive one.
        EXPECT_NEAR(TimeStampToDateTime(ts), c.value == -0.25 ? 0.25 : c.value, 1e-9);
    }
    int h, n, s, ms;
    // Uses a date before the epoch, so the time must be taken from the fraction's absolute value
    // and not from a negative remainder.
    DecodeTime(EncodeDateTime(1850, 6, 1, 13, 14, 15, 16), h, n, s, ms);
    // Packs h, n, s and ms into one number: 13*10^7 + 14*10^5 + 15*1000 + 16 = 131415016.
    EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 131415016);

    // By the brace order in the next cases, Time comes first and Date second. Date 0 lies before
    // day 1, and a Time of a full day is past the last millisecond, so both are rejected.
    EXPECT_THROW(TimeStampToDateTime(TTimeStamp{0, 0}), EConvertError);
    EXPECT_THROW(TimeStampToDateTime(TTimeStamp{MSecsPerDay, 5}), EConvertError);
    const TTimeStamp ts{1234, 731217};
    // Time 1234 ms on day 731217 (2003-01-02 by the cases above) must survive the trip through a
    // single millisecond count.
    EXPECT_EQ(MSecsToTimeStamp(TimeStampToMSecs(ts)), ts);
}

TEST(DateTime, QtConversions) {
    const QDateTime q(QDate(2003, 1, 2), QTime(3, 4, 5, 6));
    const TDateTime v = QDateTimeToDateTime(q);
    EXPECT_NEAR(v, EncodeDateTime(2003, 1, 2, 3, 4, 5, 6), 1e-10);
    EXPECT_EQ(DateTimeToQDateTime(v), q);
    // Negative values convert to Qt with the same day-then-fraction rule as the timestamp cases
    // above.
    EXPECT_EQ(DateTimeToQDate(-1.25), QDate(1899, 12, 29));
    EXPECT_EQ(DateTimeToQTime(-1.25), QTime(6, 0));
    // A null QDate maps to 0, the epoch day.
    EXPECT_EQ(QDateToDateTime(QDate()), 0);
    // -700000 lies before -693593, which is 0001-01-01, so the result is an invalid QDate rather
    // than a wrapped date.
    EXPECT_FALSE(DateTimeToQDate(-700000).isValid());  // before year 1

    const TDateTime now = Now();
    // The tolerance 1.0 / 24 / 60 is one minute expressed as a fraction of a day.
    EXPECT_NEAR(now, QDateTimeToDateTime(QDateTime::currentDateTime()), 1.0 / 24 / 60);
    // Date() must be Now() with its fraction cut off. Truncating toward zero equals the floor here
    // because the present is after 1899.
    EXPECT_EQ(Date(), static_cast<TDateTime>(static_cast<long long>(now)));
}
