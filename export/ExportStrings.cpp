/*
 * Holds the user-visible texts of the export in one fixed table and looks them up by numeric id.
 * The id is the position in the table, so dialogs, messages and profile code refer to a text only
 * by its number. Some texts carry printf-style placeholders that the caller fills in, such as the
 * profile code replacing "%s" in id 0 with "Profile". The table is built on the first lookup and
 * then reused by every later call.
 */
#include "export/ExportStrings.h"

#include <array>

namespace {
// Ids 21, 48 and 49 have no text.
const std::array<const char*, 126>& Table() {
    // The ids are positional. Inserting or removing an entry shifts every later id, so add new
    // texts at the end and keep exactly 126 initialisers, since fewer would leave null entries.
    // Ids 29 to 47 follow the same order as the format names kept in export profiles, so format
    // i's label is id 29 + i. Ids 69 to 80 are twelve style names, as many as the rows of the
    // colour table in TZqExportStyle::SetStyle. "None" appears twice, as ids 56 and 86, so each
    // caller keeps its own id.
    static const std::array<const char*, 126> table = {
        "Property %s is not specified.",                   // 0
        "Assigned DBGrid (%s) is not a supported type",    // 1
        "The %s file was successfully generated with exported data.",  // 2
        "Error of data export.",                           // 3
        "Data export",                                     // 4
        "Exported data",                                   // 5
        "Data exported by ZqExport generator",             // 6
        "File %s already exists. Do you want to replace it?",  // 7
        "Exporting...",                                    // 8
        "Can't create a process dialog",                   // 9
        "Data Export Setup",                               // 10
        "File name",                                       // 11
        "Format",                                          // 12
        "Options",                                         // 13
        "OK",                                              // 14
        "Cancel",                                          // 15
        "Data export was canceled by user.",               // 16
        "Add title",                                       // 17
        "Fixed width",                                     // 18
        "Separator",                                       // 19
        "Character set",                                   // 20
        "",                                                // 21
        "Blank if zero",                                   // 22
        "Export original encoding",                        // 23
        "Browse...",                                       // 24
        "Table name",                                      // 25
        "Windows (ANSI)",                                  // 26
        "MS-DOS (ASCII)",                                  // 27
        "Tab",                                             // 28
        "Paradox file (*.db)",                             // 29
        "DBase file (*.dbf)",                              // 30
        "Text file (*.txt)",                               // 31
        "HTML file (*.htm)",                               // 32
        "Excel spreadsheet (*.xls)",                       // 33
        "Excel file (*.xlsx)",                             // 34
        "Word file (*.docx)",                              // 35
        "SYLK (Symbolic Link) (*.slk)",                    // 36
        "DIF (Data Interchange Format) (*.dif)",           // 37
        "Lotus 1-2-3 file (*.wk1)",                        // 38
        "QuattroPro file (*.wq1)",                         // 39
        "SQL script file (*.sql)",                         // 40
        "XML file (*.xml)",                                // 41
        "MS Access database (*.mdb)",                      // 42
        "MS Windows clipboard",                            // 43
        "Rich Text format (*.rtf)",                        // 44
        "SPSS format (*.sav)",                             // 45
        "Adobe Acrobat Document (*.pdf)",                  // 46
        "LDAP DataInterchangeFormat (*.ldif)",             // 47
        "",                                                // 48
        "",                                                // 49
        "Semicolon",                                       // 50
        "Selected records only",                           // 51
        "Comma",                                           // 52
        "Space",                                           // 53
        "Other",                                           // 54
        "Text qualifier",                                  // 55
        "None",                                            // 56
        "Record separator",                                // 57
        "Header",                                          // 58
        "Footer",                                          // 59
        "Columns",                                         // 60
        "Caption",                                         // 61
        "Width",                                           // 62
        "Alignment",                                       // 63
        "Left",                                            // 64
        "Right",                                           // 65
        "Center",                                          // 66
        "Visible",                                         // 67
        "Style",                                           // 68
        "Normal",                                          // 69
        "Price list",                                      // 70
        "MS Money",                                        // 71
        "Brick",                                           // 72
        "Desert",                                          // 73
        "Eggplant",                                        // 74
        "Lilac",                                           // 75
        "Maple",                                           // 76
        "Marine",                                          // 77
        "Rose",                                            // 78
        "Spruce",                                          // 79
        "Wheat",                                           // 80
        "Layout",                                          // 81
        "Columnar",                                        // 82
        "Reversed columnar",                               // 83
        "Tabular form",                                    // 84
        "Action after export",                             // 85
        "None",                                            // 86
        "Open file",                                       // 87
        "Send by e-mail",                                  // 88
        "E-mail recipient",                                // 89
        "E-mail subject",                                  // 90
        "E-mail body",                                     // 91
        "Open before sending",                             // 92
        "Data formats",                                    // 93
        "Date order",                                      // 94
        "Date separator",                                  // 95
        "Time separator",                                  // 96
        "Four-digit year",                                 // 97
        "Leading zeros in date",                           // 98
        "Thousand separator",                              // 99
        "Decimal separator",                               // 100
        "Currency symbol",                                 // 101
        "Boolean true",                                    // 102
        "Boolean false",                                   // 103
        "Rows per file",                                   // 104
        "Export if empty",                                 // 105
        "Merge data",                                      // 106
        "Blank row after captions",                        // 107
        "Use field names as captions",                     // 108
        "Column lines",                                    // 109
        "Row lines",                                       // 110
        "Page",                                            // 111
        "Page %d of %d",                                   // 112
        "Portrait",                                        // 113
        "Landscape",                                       // 114
        "Margins",                                         // 115
        "Title",                                           // 116
        "Author",                                          // 117
        "Subject",                                         // 118
        "Keywords",                                        // 119
        "Creator",                                         // 120
        "Producer",                                        // 121
        "Records",                                         // 122
        "Fields",                                          // 123
        "Save profile",                                    // 124
        "Load profile",                                    // 125
    };
    // A function-local static is initialised once on first use and lives until the program exits,
    // so the returned reference stays valid.
    return table;
}
}  // namespace

// ExportLanguageText(0) gives "Property %s is not specified.", which the profile code turns into
// "Property Profile is not specified." ExportLanguageText(112) gives "Page %d of %d", with its two
// numbers left for the caller to fill.
std::string ExportLanguageText(int id) {
    // A negative id or one of 126 or more returns an empty string, the same as ids 21, 48 and 49,
    // so a caller cannot tell an unknown id from an empty entry.
    if (id < 0 || id >= static_cast<int>(Table().size())) return std::string();
    // Each call copies the text into a new std::string.
    return Table()[static_cast<size_t>(id)];
}
