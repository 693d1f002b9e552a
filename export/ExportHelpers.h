#pragma once
// Small helpers every writer shares: cell types of fields, padding, file extensions.
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QVariant>

#include "client/ServerColumns.h"
#include "export/ExportTypes.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/data/DB.h"

// The cell type of a field type. With blankIfZero, a null, empty or "0" value of a
// number or date type is ctBlank and any other value of those types ctString.
TCellType FieldTypeToCellType(TFieldType type, const QVariant& value, bool blankIfZero);
TFieldType CellTypeToFieldType(TCellType type);

// smallint, integer, word, float, currency, BCD and autoinc (not large integer).
bool IsNumericFieldType(TFieldType type);
bool IsNumericField(const TField* field);
// string, memo and formatted memo, and every blob field.
bool IsTextField(const TField* field);

// A field whose values are bytes: BINARY, VARBINARY and blobs that are no memo.
bool IsBinaryValueField(const TField* field);
// The field's value in the current record is the empty text or no bytes ('' apart from
// NULL), given the text the writer has of it.
bool IsEmptyTextValue(const TField* field, const std::string& text);
// What the status says of '' in a format that writes it as it writes NULL.
QString EmptyTextLoss();

// A column of whole numbers, BIGINT UNSIGNED (a text field) included.
bool IsWholeNumberColumn(const TField* field);

// Characters of text: UTF-8 code points, or bytes when singleByte.
int TextCharCount(std::string_view text, bool singleByte = false);
// text right- or left-aligned in width characters with blanks; a longer text is kept whole.
std::string PadLeftToWidth(const std::string& text, int width, bool singleByte = false);
std::string PadRightToWidth(const std::string& text, int width, bool singleByte = false);

// ".DB", ".DBF", ".TXT", ... in the order of the formats; empty for the clipboard and
// for values outside the list.
QString GetExportFileExt(TTableTypeExport type);
// fileName with its extension replaced by ext (an empty ext removes it).
QString ChangeFileExt(const QString& fileName, const QString& ext);

// The table a dataset reads: its TableName, else the name after the first FROM of its
// SQL (a backquoted name unquoted; of db.table the table).
QString GetSourceTableName(TDataSet* dataSet);

// The name a document gives the character set of its text: "utf-8"; with origEncode the
// connection's page ("windows-1251"); in the DOS set the DOS page of the connection's
// ("cp866"). Code page 0 and 65001 are UTF-8.
QString ExportCharsetName(TCharacterSet set, bool origEncode, int sourceCodePage);

// DateTimeToStr, DateToStr and TimeToStr of one set of format settings, decoding each
// value once where the date and time masks hold numbers and separators only (the
// usual ones); any other mask goes through FormatDateTime. The texts are the same.
class TDateTimeTexts {
public:
    // A value's fields as the server writes them (msec: the first three digits of the fraction).
    struct Fields {
        int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0;
        // The fraction's digits as the server wrote them, trailing zeros left out; a
        // mask without milliseconds writes them after the seconds.
        std::string_view frac;
    };

    explicit TDateTimeTexts(const TFormatSettings& fs = TFormatSettings());
    std::string DateTime(TDateTime value) const;
    std::string Date(TDateTime value) const;
    std::string Time(TDateTime value) const;

    // The same texts from fields read off the server's text, with no date number in
    // between; false (out untouched) when a mask needs the general formatter.
    bool DateTime(const Fields& f, std::string& out) const;
    bool Date(const Fields& f, std::string& out) const;
    bool Time(const Fields& f, std::string& out) const;

    // The server's "YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss" and "hh:mm:ss", each time with
    // an optional fraction of one digit or more; false for any other text and for
    // values that are no real date or time of day (zero dates, TIME beyond a day).
    static bool ReadServerDate(std::string_view text, Fields& f);
    static bool ReadServerDateTime(std::string_view text, Fields& f);
    static bool ReadServerTime(std::string_view text, Fields& f);

    struct Part {
        char kind;  // Y M D H N S Z, or 0 for the literal character
        int count;
        char literal;
    };

private:
    struct Parts {
        std::vector<Part> parts;
        bool plain = false;
        bool millis = false;  // the mask shows milliseconds
    };
    static Parts Compile(const std::string& mask, const TFormatSettings& fs);
    using Decoded = Fields;
    static void Append(std::string& out, const Parts& parts, const Decoded& d);
    static Decoded Decode(TDateTime value);

    TFormatSettings fs_;
    Parts date_, time_;
};

// The digits of the fraction of seconds of a server's time or date-time text
// ("…:59.250000" gives "25"); "" when there is none or it is zero.
std::string ServerFraction(std::string_view text);

// The single-byte page of text in files that cannot hold UTF-8: the connection's Windows
// page when it is a Thai or 1250–1258 page, else 1252; for the MS-DOS character set the
// DOS page of the connection's.
int SingleByteCodePage(int sourceCodePage, TCharacterSet set);
