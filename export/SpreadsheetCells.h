#pragma once
// What the binary spreadsheet writers (XLS, WK1, WQ1) share: reading a cell's text back
// as a number, date or time with the run's settings, little-endian record bodies, label
// cuts and the 16-bit row and column limits of their formats.
#include <cstdint>
#include <string>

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
