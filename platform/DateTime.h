#pragma once
// Dates and times as the programs exchange them: TDateTime (days since 1899-12-30,
// time of day as the fraction) and TTimeStamp (day number and milliseconds).
// Dates before 1899-12-30 are negative; their fraction still counts forward from
// midnight of that day, so -1.25 is 1899-12-29 06:00.
#include <cstdint>

#include <QDate>
#include <QDateTime>
#include <QTime>

using TDateTime = double;

struct TTimeStamp {
    std::int32_t Time = 0;  // milliseconds since midnight
    std::int32_t Date = 0;  // day number; 1 January of year 1 is day 1
    bool operator==(const TTimeStamp&) const = default;
};

inline constexpr int HoursPerDay = 24;
inline constexpr int MinsPerDay = HoursPerDay * 60;
inline constexpr int SecsPerDay = MinsPerDay * 60;
inline constexpr int MSecsPerDay = SecsPerDay * 1000;
// Day number of 1899-12-30, the day TDateTime counts from.
inline constexpr int DateDelta = 693594;

bool IsLeapYear(int year);
// 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Encoding: years 1..9999. The Try forms return false and leave the result alone;
// the others raise EConvertError.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& result);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

// Decoding; a date before year 1 decodes as 0, 0, 0.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min,
                    int& sec, int& msec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);

// Day numbers of a timestamp: TryEncodeDayNumber fills day from a date.
bool TryEncodeDayNumber(int year, int month, int day, std::int32_t& dayNumber);
// Gives false (and zeros) for a day number below 1.
bool DecodeDayNumber(std::int32_t dayNumber, int& year, int& month, int& day);

TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Raises EConvertError for a timestamp with Date below 1 or Time outside a day.
TDateTime TimeStampToDateTime(const TTimeStamp& value);
double TimeStampToMSecs(const TTimeStamp& value);
TTimeStamp MSecsToTimeStamp(double msecs);

// The current local date and time; Date() is midnight of today, Time() the fraction.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Qt conversions. A TDateTime carries no time zone: it is read as local time. A UTC
// QDateTime (how datasets hand out DATETIME values) gives its fields as they stand.
// An invalid QDate/QDateTime gives 0.
TDateTime QDateToDateTime(const QDate& date);
TDateTime QDateTimeToDateTime(const QDateTime& dateTime);
QDate DateTimeToQDate(TDateTime value);
QTime DateTimeToQTime(TDateTime value);
QDateTime DateTimeToQDateTime(TDateTime value);
