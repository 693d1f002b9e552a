#pragma once
// The English texts of the export components by id (0 to 125). Components read them
// through TZqECustomBaseComponent::GetLanguageString, which lets a host replace a text.
#include <string>

// The table's text; empty for ids without a text and for ids outside the table.
std::string ExportLanguageText(int id);

// Ids the engine and its forms use.
namespace ExportText {
inline constexpr int PropertyNotSpecified = 0;  // "Property %s is not specified."
inline constexpr int UnsupportedGrid = 1;       // "Assigned DBGrid (%s) is not a supported type"
inline constexpr int ExportDone = 2;            // "The %s file was successfully generated ..."
inline constexpr int ExportError = 3;           // "Error of data export."
inline constexpr int Producer = 6;              // "Data exported by ZqExport generator"
inline constexpr int FileExists = 7;            // "File %s already exists. ..."
inline constexpr int Exporting = 8;             // "Exporting..."
inline constexpr int NoProcessDialog = 9;       // "Can't create a process dialog"
inline constexpr int SetupCaption = 10;         // "Data Export Setup"
inline constexpr int ExportCanceled = 16;       // "Data export was canceled by user."
inline constexpr int FirstFormatName = 29;      // 29..47: one per TTableTypeExport
inline constexpr int SelectedRecordsOnly = 51;  // "Selected records only"
}  // namespace ExportText
