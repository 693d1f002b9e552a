/*
 * Keeps the fixed English texts of the import screens and engine in two tables that callers read
 * by position. ImportMessage and ImportCaption turn a number into a QString, and any number
 * outside its table gives an empty string. Because callers address the texts only by number,
 * including the named numbers of ImportMsg, an entry's position is its identity. Inserting,
 * deleting or reordering an entry shifts every text after it to a different caller.
 */
#include "import/ImportMessages.h"

#include <array>

namespace {
// The messages, numbered by the trailing comment on each line. The declared size of 100 must equal
// the number of entries, and the bounds check below relies on that size. Texts with %s or %d are
// format patterns that the caller fills in. Leading and trailing spaces are part of the text, and
// entry 26 carries its own CR LF line breaks. A new message belongs at the end, so the numbers
// already in use do not move.
const std::array<const char*, 100> kMessages{
    "Property %s wasn't specified.",  // 0
    "The data importing is finished successfully.",  // 1
    "Error of data import.",  // 2
    "Data import is successfully completed.",  // 3
    "It is impossible to create a file %s.",  // 4
    "File %s already exists. Do you want to replace it?",  // 5
    "Delete import specification %s?",  // 6
    "File reading...",  // 7
    "Importing...",  // 8
    "Can't create a process dialog",  // 9
    "Setup of the data import",  // 10
    "&OK",  // 11
    "&Cancel",  // 12
    "< &Back",  // 13
    "&Next >",  // 14
    "Execute",  // 15
    "Preview",  // 16
    "Data importing was canceled by user.",  // 17
    "Import Wizard",  // 18
    "Step %d of %d",  // 19
    "Wizard is not complete. If you quit the Wizard now, the new import will not be finished. Abort wizard?",  // 20
    "This wizard allows you to specify details on how should import your data. Which import data format would you like?",  // 21
    "You must select a file which will be a source of data.",  // 22
    "To import thge data, confirm the source file format. Confirm that file properties are correctly detected before proceeding.",  // 23
    "You can define some additional options for source.",  // 24
    "The wizard has made some guesses about where your field breaks occur. Are they correct? If not, you can make adjustments now.",  // 25
    "Lines with arrows signify field breaks.\r\nTo CREATE a break line, click at the desired position\r\nTo DELETE a break line, double click on the line\r\nTo MOVE a break line, click and drag it",  // 26
    "If you want, you can define the field mappings. Set Mappings to specify the correspondence between fields in the Source and fields in the Destination.",  // 27
    "Please check your data before importing.",  // 28
    "We've gathered all the information the wizard needed to import your data. Please select a desired import mode.",  // 29
    " Table type ",  // 30
    "Paradox file (*.db)",  // 31
    "DBase file (*.dbf)",  // 32
    "Text file (*.txt)",  // 33
    "Comma-delimited file (*.csv)",  // 34
    "Data file (*.dat)",  // 35
    "Text file (*.prn)",  // 36
    "Tabular file (*.tab)",  // 37
    "ASCII file (*.asc)",  // 38
    "HTML file (*.htm;*.html)",  // 39
    "Excel spreadsheet (*.xls)",  // 40
    "Excel file (*.xls)",  // 41
    "Word file (*.doc)",  // 42
    "SYLK (Symbolic Link) (*.slk)",  // 43
    "DIF (Data Interchange Format) (*.dif)",  // 44
    "Lotus 1-2-3 file (*.wk1)",  // 45
    "Lotus 1-2-3 file (*.wk2)",  // 46
    "Lotus Symphony file (*.wr1)",  // 47
    "QuattroPro file (*.wq1)",  // 48
    "SQL script file (*.sql)",  // 49
    "XML file (*.xml)",  // 50
    "MS Access database (*.mdb)",  // 51
    "ODBC",  // 52
    "Specifications...",  // 53
    "Import specification",  // 54
    "List of available specifications:",  // 55
    "Load",  // 56
    "Save",  // 57
    "Delete",  // 58
    "Close",  // 59
    "Field",  // 60
    "Text",  // 61
    "File Origin:",  // 62
    " Field delimiter ",  // 63
    "Tab",  // 64
    "Semicolon (;)",  // 65
    "Comma (,)",  // 66
    "Space",  // 67
    "Other symbol:",  // 68
    "fixed length of the columns",  // 69
    "&Delimited - Characters such as comma or tab separate each filed",  // 70
    "Fixed &Width - Fields are aligned in columns with spaces between each field",  // 71
    "Record separator:",  // 72
    "Text qualifier:",  // 73
    "none",  // 74
    "First row:",  // 75
    "Last row:",  // 76
    "Import from File:",  // 77
    "Select a file for data importing",  // 78
    "All files (*.*)|*.*",  // 79
    "Destination",  // 80
    "Source",  // 81
    " Import mode ",  // 82
    "Append: add records to the destination table",  // 83
    "Update: update record in destination with matching record from source",  // 84
    "Append/Update: if record exists in destination, update it. Otherwise, add it",  // 85
    "Delete: delete records in destination that match records in source",  // 86
    "Copy: delete all records in destination, repopulate from the source",  // 87
    "Processed:",  // 88
    "Errors:",  // 89
    "Added:",  // 90
    "Updated:",  // 91
    "Deleted:",  // 92
    " Dates, Times and Numbers ",  // 93
    "MDY",  // 94
    "DMY",  // 95
    "YMD",  // 96
    "YDM",  // 97
    "DYM",  // 98
    "MYD",  // 99
};
// The captions are numbered separately from the messages, from 0 to 45, so a caption and a message
// can share a number. A few texts also appear in both tables, such as "File Origin:" at message 62
// and caption 11. The declared size of 46 must equal the number of entries, for the same reason as
// above.
const std::array<const char*, 46> kCaptions{
    "Date &Order:",  // 0
    "Date De&limiter:",  // 1
    "Time Deli&miter:",  // 2
    "Four Digit &Years",  // 3
    "Leading &Zeros in Dates",  // 4
    "Decimal Sym&bol:",  // 5
    "&Thousand Separator:",  // 6
    "&Currency Symbol:",  // 7
    "Logical values:",  // 8
    "True",  // 9
    "False",  // 10
    "File Origin:",  // 11
    "Sheet",  // 12
    "Table name:",  // 13
    "Expression Builder",  // 14
    "Data",  // 15
    "string",  // 16
    "number",  // 17
    "boolean",  // 18
    "datetime",  // 19
    "Data sources",  // 20
    "Variables list",  // 21
    "System variables",  // 22
    "Custom variables",  // 23
    "Constants",  // 24
    "Operators",  // 25
    "Functions",  // 26
    "<All>",  // 27
    "Arithmetic",  // 28
    "Comparison",  // 29
    "Logic",  // 30
    "Conversion",  // 31
    "Date/time",  // 32
    "Math",  // 33
    "Program Flow",  // 34
    "Aggregate",  // 35
    "String",  // 36
    "File Format",  // 37
    "File Name",  // 38
    "Text Settings",  // 39
    "Data Formats",  // 40
    "Columns",  // 41
    "File preview",  // 42
    "Mappings",  // 43
    "Data preview",  // 44
    "Import mode",  // 45
};
}  // namespace

// Returns message index as a QString, or an empty QString for an index outside 0..99, so a caller
// with a bad number still gets a string to display.
QString ImportMessage(int index) {
    // The size is cast to int so the test compares two signed values; a negative index such as -1
    // is then rejected here instead of wrapping to a huge unsigned number. For example, 99 passes,
    // while 100 and -1 both return QString().
    if (index < 0 || index >= static_cast<int>(kMessages.size())) return QString();
    // The index is known to be in range at this point, so the cast to size_t is exact. The table's
    // texts are plain ASCII, which UTF-8 reads byte for byte.
    return QString::fromUtf8(kMessages[static_cast<size_t>(index)]);
}

// Works the same way as ImportMessage, but over the caption table, so the valid range is 0..45.
QString ImportCaption(int index) {
    // For example, 45 returns "Import mode", while 46 returns an empty string.
    if (index < 0 || index >= static_cast<int>(kCaptions.size())) return QString();
    return QString::fromUtf8(kCaptions[static_cast<size_t>(index)]);
}
