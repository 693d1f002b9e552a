/*
 * Converts between calendar fields, TDateTime doubles, TTimeStamp pairs and Qt date types. Dates
 * pass through day numbers: TryEncodeDayNumber counts days from 1 January of year 1,
 * DecodeDayNumber turns a count back into fields, and DateDelta shifts between that count and
 * TDateTime's day zero. Each decode of a TDateTime first goes through DateTimeToTimeStamp, which
 * splits the value into a day number and whole milliseconds, so rounding to the millisecond
 * happens in one place. Combine joins a date part and a time part so that negative values keep
 * their forward-counting fraction.
 */
#include "platform/DateTime.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/Exception.h"

namespace {

// Days before each month, row 0 for common years and row 1 for leap years; index 12 holds the year
// length, which bounds the month search in DecodeDayNumber.
constexpr int kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// A date part and a time fraction make one TDateTime; before 1899-12-30 the
// fraction still counts forward, so it is subtracted from the negative day.
TDateTime Combine(TDateTime date, TDateTime time) {
    // Example: date -1 (1899-12-29) and time 0.25 give -1.25; adding would give -0.75, which
    // DateTimeToTimeStamp reads as 1899-12-30 18:00.
    return date >= 0 ? date + time : date - time;
}

}  // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    if (month < 1 || month > 12) return 0;
    const int leap = IsLeapYear(year) ? 1 : 0;
    return kDaysBeforeMonth[leap][month] - kDaysBeforeMonth[leap][month - 1];
}

bool TryEncodeDayNumber(int year, int month, int day, std::int32_t& dayNumber) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    const int y = year - 1;
    // Days in all whole years before this one plus the days before the month. For 1899-12-30,
    // y=1898 gives 692770+474-18+4 = 693230, then 334 for January to November and 30 for the day,
    // which is DateDelta 693594.
    dayNumber = y * 365 + y / 4 - y / 100 + y / 400 +
                kDaysBeforeMonth[IsLeapYear(year) ? 1 : 0][month - 1] + day;
    return true;
}

bool DecodeDayNumber(std::int32_t dayNumber, int& year, int& month, int& day) {
    if (dayNumber <= 0) {
        year = month = day = 0;
        return false;
    }
    // Peels off 400-year cycles of 146097 days, centuries of 36524, four-year groups of 1461 and
    // years of 365, counting from day 0. The one extra day at the end of a cycle or group divides
    // to a fifth unit, which is folded back as the last day of the fourth.
    int t = dayNumber - 1;
    int y = 1;
    y += (t / 146097) * 400;
    t %= 146097;
    int i = t / 36524;
    t %= 36524;
    if (i == 4) {  // the last day of a 400-year cycle
        i = 3;
        t += 36524;
    }
    y += i * 100;
    y += (t / 1461) * 4;
    t %= 1461;
    i = t / 365;
    t %= 365;
    if (i == 4) {  // the last day of a leap cycle
        i = 3;
        t += 365;
    }
    y += i;
    const int leap = IsLeapYear(y) ? 1 : 0;
    // The month search stops at the first month whose cumulative start exceeds t; t is at most 365
    // in a leap year, so index 12 always ends it.
    int m = 1;
    while (t >= kDaysBeforeMonth[leap][m]) ++m;
    year = y;
    month = m;
    day = t - kDaysBeforeMonth[leap][m - 1] + 1;
    return true;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    std::int32_t n;
    if (!TryEncodeDayNumber(year, month, day, n)) return false;
    // Subtracting DateDelta makes 1899-12-30 zero and earlier days negative.
    result = static_cast<TDateTime>(n - DateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
    return r;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
    if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
        msec >= 1000)
        return false;
    // Example: 06:00 is 21600000 / 86400000 = 0.25.
    result = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
    return r;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& result) {
    TDateTime d, t;
    if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
    result = Combine(d, t);
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    TDateTime r;
    if (!TryEncodeDateTime(year, month, day, hour, min, sec, msec, r))
        throw EConvertError("Invalid argument to date encode");
    return r;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    TTimeStamp ts;
    // Far outside years 1..9999 there is nothing sensible to give; avoid overflow.
    if (!std::isfinite(value) || std::fabs(value) > 1e8) return ts;
    // Rounds to whole milliseconds before splitting, so 0.9999999999 becomes midnight of the next
    // day rather than 23:59:59.999.
    const long long ms = std::llround(value * MSecsPerDay);
    // Division truncates toward zero and Time takes the magnitude, matching the forward-counting
    // fraction: -1.25 gives Date DateDelta-1 and Time 21600000, 06:00.
    ts.Date = static_cast<std::int32_t>(DateDelta + ms / MSecsPerDay);
    ts.Time = static_cast<std::int32_t>(std::llabs(ms) % MSecsPerDay);
    return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& value) {
    if (value.Time < 0 || value.Time >= MSecsPerDay || value.Date <= 0)
        throw EConvertError("'" + std::to_string(value.Time) + "." + std::to_string(value.Date) +
                            "' is not a valid timestamp");
    return Combine(static_cast<TDateTime>(value.Date - DateDelta),
                   static_cast<TDateTime>(value.Time) / MSecsPerDay);
}

double TimeStampToMSecs(const TTimeStamp& value) {
    // Milliseconds since day 0 of the day count; MSecsToTimeStamp splits them back by truncating
    // to whole days.
    return static_cast<double>(value.Date) * MSecsPerDay + value.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
    TTimeStamp ts;
    const double days = std::trunc(msecs / MSecsPerDay);
    ts.Date = static_cast<std::int32_t>(days);
    ts.Time = static_cast<std::int32_t>(std::llround(msecs - days * MSecsPerDay));
    return ts;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    // A value before year 1 has a day number below 1, so DecodeDayNumber writes zeros.
    DecodeDayNumber(DateTimeToTimeStamp(value).Date, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
    // Example: 45296789 ms gives 12, 34, 56, 789.
    int t = DateTimeToTimeStamp(value).Time;
    hour = t / 3600000;
    t %= 3600000;
    min = t / 60000;
    t %= 60000;
    sec = t / 1000;
    msec = t % 1000;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min,
                    int& sec, int& msec) {
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value) {
    // Day 1 (1 January of year 1) was a Monday.
    const std::int32_t d = DateTimeToTimeStamp(value).Date;
    // Day 1 gives ((1 % 7) + 7) % 7 + 1 = 2, Monday on the Sunday-first scale.
    return ((d % 7) + 7) % 7 + 1;
}

TDateTime QDateToDateTime(const QDate& date) {
    TDateTime r = 0;
    // A year outside 1..9999 fails TryEncodeDate and leaves r at 0.
    if (date.isValid()) TryEncodeDate(date.year(), date.month(), date.day(), r);
    return r;
}

TDateTime QDateTimeToDateTime(const QDateTime& dateTime) {
    if (!dateTime.isValid()) return 0;
    // Database values carry their wall-clock fields as UTC; only a value of another zone
    // or offset is converted to local time.
    const QDateTime local = dateTime.timeSpec() == Qt::UTC ? dateTime : dateTime.toLocalTime();
    const QTime t = local.time();
    TDateTime d = QDateToDateTime(local.date()), tt = 0;
    TryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), tt);
    return Combine(d, tt);
}

QDate DateTimeToQDate(TDateTime value) {
    int y, m, d;
    if (!DecodeDayNumber(DateTimeToTimeStamp(value).Date, y, m, d)) return QDate();
    return QDate(y, m, d);
}

QTime DateTimeToQTime(TDateTime value) {
    int h, n, s, ms;
    DecodeTime(value, h, n, s, ms);
    return QTime(h, n, s, ms);
}

QDateTime DateTimeToQDateTime(TDateTime value) {
    const QDate d = DateTimeToQDate(value);
    if (!d.isValid()) return QDateTime();
    return QDateTime(d, DateTimeToQTime(value));
}

// currentDateTime is local time, so its fields pass through QDateTimeToDateTime as they stand.
TDateTime Now() { return QDateTimeToDateTime(QDateTime::currentDateTime()); }

TDateTime Date() { return QDateToDateTime(QDate::currentDate()); }

TDateTime Time() {
    const QTime t = QTime::currentTime();
    TDateTime r = 0;
    TryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), r);
    return r;
}
