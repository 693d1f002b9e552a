#pragma once
// Number and date text. Every function takes its own TFormatSettings (defaults:
// '.' decimals, ISO dates) and never reads or changes the process-wide locale, so
// background workers and the user interface can format at the same time.
#include <array>
#include <cstdint>
#include <string>

#include "platform/DateTime.h"

struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '-';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongDateFormat = "dddd, mmmm d, yyyy";
    std::string ShortTimeFormat = "hh:nn";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string CurrencyString = "$";
    int TwoDigitYearCenturyWindow = 50;  // for readers of two-digit years
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",
                                               "May",     "June",     "July",      "August",
                                               "September", "October", "November", "December"};
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
};

// The shared defaults above (read-only).
const TFormatSettings& DefaultFormatSettings();

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber };

// Masks: sections "positive;negative;zero"; "0" digit, "#" optional digit, "." decimal
// point, "," thousands separators, "E+"/"E-"/"e+"/"e-" exponent, '..' and ".." literals.
// An empty mask gives FloatToStr's text. Never throws.
std::string FormatFloat(const std::string& mask, double value,
                        const TFormatSettings& fs = DefaultFormatSettings());
// General format, 15 significant digits: "1.5", "1E20", "1.5E-7", "NAN", "INF".
std::string FloatToStr(double value, const TFormatSettings& fs = DefaultFormatSettings());
// precision: significant digits (general, exponent); digits: decimals (fixed, number)
// or minimum exponent digits (exponent).
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& fs = DefaultFormatSettings());

// Optional leading blanks, sign, digits with one decimal separator, optional exponent.
// StrToFloat raises EConvertError "'%s' is not a valid floating point value".
bool TryStrToFloat(const std::string& text, double& value,
                   const TFormatSettings& fs = DefaultFormatSettings());
double StrToFloat(const std::string& text, const TFormatSettings& fs = DefaultFormatSettings());
double StrToFloatDef(const std::string& text, double def,
                     const TFormatSettings& fs = DefaultFormatSettings());

// The parser under StrToFloat: optional blanks, sign, digits with at most one
// decimalSeparator, optional exponent; blanks after it only when trailingBlanks.
// No thousands separators. Gives false for anything else and on overflow.
bool TryTextToFloat(const std::string& text, long double& value, char decimalSeparator,
                    bool trailingBlanks);

// Decimal with optional leading blanks and sign, or hexadecimal with "$" or "0x".
// StrToInt raises EConvertError "'%s' is not a valid integer value".
bool TryStrToInt(const std::string& text, int& value);
int StrToInt(const std::string& text);
int StrToIntDef(const std::string& text, int def);
bool TryStrToInt64(const std::string& text, std::int64_t& value);
std::int64_t StrToInt64(const std::string& text);
std::int64_t StrToInt64Def(const std::string& text, std::int64_t def);
std::string IntToStr(std::int64_t value);

// Date masks: yy yyyy m mm mmm mmmm d dd ddd dddd ddddd dddddd h hh n nn s ss z zzz
// am/pm a/p ampm c t tt / : and '..' ".." literals; m after h means minutes.
// An empty mask means "c". Never throws.
std::string FormatDateTime(const std::string& mask, TDateTime value,
                           const TFormatSettings& fs = DefaultFormatSettings());
std::string DateToStr(TDateTime value, const TFormatSettings& fs = DefaultFormatSettings());
std::string TimeToStr(TDateTime value, const TFormatSettings& fs = DefaultFormatSettings());
std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs = DefaultFormatSettings());
