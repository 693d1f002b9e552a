#pragma once
// MySQL date, time and number text, and the string list that statement text is
// collected in.
#include <string>

#include "client/StringUtils.h"
#include "platform/DateTime.h"
#include "platform/StringList.h"

// A string list whose whole text uses LineSeparator (CR LF after construction):
// every item is followed by it, and setting the text cuts at every run of its
// characters (so with CR LF empty lines vanish) and stops at the first NUL.
class TTsStringList : public TStringList {
public:
    TTsStringList() = default;
    const std::string& LineSeparator() const { return lineSeparator_; }
    void SetLineSeparator(const std::string& value) { lineSeparator_ = value; }

protected:
    std::string GetTextStr() const override;
    void SetTextStr(const std::string& value) override;

private:
    std::string lineSeparator_ = "\r\n";
};

// "yyyy-mm-dd" (any of "-/\.: " separating): fills Date, keeps Time; zero or
// impossible dates set both fields to 0.
void StrToSQLDate(const std::string& text, TTimeStamp& ts);
// "hh:nn:ss": fills Time, keeps Date; hours above 23 (and bad minutes or seconds)
// set both fields to 0.
void StrToSQLTime(const std::string& text, TTimeStamp& ts);
// "yyyy-mm-dd hh:nn:ss"; without a time part, midnight.
void StrToSQLDateTime(const std::string& text, TTimeStamp& ts);
// Compact "yyyymmddhhnnss".
void StrToSQLTimeStamp(const std::string& text, TTimeStamp& ts);

// Numbers with "." as the decimal separator whatever the locale. SQLStrToFloat raises
// EConvertError "'%s' is not a valid floating point value".
long double SQLStrToFloat(const std::string& text);
// General format, 15 significant digits.
std::string SQLFloatToStr(double value);
