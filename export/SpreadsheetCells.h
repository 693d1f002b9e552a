#pragma once
// What the binary spreadsheet writers (XLS, WK1, WQ1) share: reading a cell's text back
// as a number, date or time with the run's settings, little-endian record bodies, label
// cuts and the 16-bit row and column limits of their formats.
#include <cstdint>
#include <string>
#include <string_view>

#include <QString>

#include "platform/DateTime.h"
#include "platform/Format.h"

// text as a whole number (64 bits); false for anything else.
bool ReadWholeNumber(const std::string& text, std::int64_t& value);
// text as a number written with the run's decimal separator.
bool ReadFloatNumber(const std::string& text, const TFormatSettings& fs, double& value);
// Date, time and date-and-time texts as a run writes them (ShortDateFormat with
// DateSeparator, LongTimeFormat with TimeSeparator; a date and time text may lack its
// time). A time is the fraction of a day; a date the days since 30 December 1899.
bool ReadDateText(const std::string& text, const TFormatSettings& fs, TDateTime& value);
bool ReadTimeText(const std::string& text, const TFormatSettings& fs, TDateTime& value);
bool ReadDateTimeText(const std::string& text, const TFormatSettings& fs, TDateTime& value);

class TField;

// A date, date-time or time field's value read off the server's own text as a serial
// number: days since 30 December 1899, the time of day as the fraction, with every digit
// of a fraction of seconds. False for NULL, zero dates, TIME beyond a day or below zero
// and any text of another form. microseconds: the same value counted in microseconds.
bool ServerMomentSerial(TField* field, double& value, long long* microseconds = nullptr);
// A date number as a sheet counts it: days before 30 December 1899 run on with the time
// of day added (-1.25, 06:00 of 29 December, is -0.75).
double SheetSerial(TDateTime value);
// What a reader makes of serial, in microseconds since the start of day 0, the way the
// readers round it; so a writer can tell whether a number cell keeps a value whole.
long long SerialMicroseconds(double serial);
// A decimal text ("-12.50") read as a double that gives back the same number when
// written as its shortest text; false when a double cannot hold its digits.
bool ExactDouble(const std::string& text, double& value);
// A number's text (plain, or with an exponent as the server writes FLOAT and DOUBLE) as
// its sign and the digits before and after the point, without needless zeros.
bool SplitNumber(std::string_view s, bool& negative, std::string& whole, std::string& frac);
// Bytes that are no valid UTF-8 text.
bool IsValidUtf8(const std::string& bytes);
// bytes as "0x" and two upper-case hexadecimal digits per byte.
std::string HexText(const std::string& bytes);

// Little-endian pieces of a record body.
void PutU8(std::string& out, unsigned v);
void PutU16(std::string& out, unsigned v);
void PutDouble(std::string& out, double v);
// A record: 16-bit number, 16-bit body length, body.
std::string MakeRecord(unsigned number, const std::string& body);

// text cut to at most maxBytes bytes, never inside a UTF-8 character unless singleByte.
std::string CutToBytes(const std::string& text, size_t maxBytes, bool singleByte);

// Rows and columns of these formats are 16 and 8 bits: a cell beyond them ends the
// run with "Too many rows for the <format> format" (or columns) rather than wrapping.
void CheckCellPosition(int row, int column, const char* format, int lastRow = 65535, int lastColumn = 255);
