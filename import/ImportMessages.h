#pragma once
// The texts of the import components: 100 messages and 46 captions, read by number by
// the engine, the readers and the wizard. "&" marks a caption's accelerator letter.
#include <QString>

QString ImportMessage(int index);  // empty outside 0..99
QString ImportCaption(int index);  // empty outside 0..45

// Numbers the engine uses.
namespace ImportMsg {
inline constexpr int PropertyNotSpecified = 0;  // "Property %s wasn't specified."
inline constexpr int FinishedSuccessfully = 1;
inline constexpr int ImportError = 2;
inline constexpr int CannotCreateFile = 4;      // "It is impossible to create a file %s."
inline constexpr int Importing = 8;
inline constexpr int CannotCreateProcessDialog = 9;
inline constexpr int Canceled = 17;
inline constexpr int Field = 60;
inline constexpr int Text = 61;
inline constexpr int AllFilesFilter = 79;
inline constexpr int Processed = 88;
inline constexpr int Errors = 89;
inline constexpr int Added = 90;
inline constexpr int Updated = 91;
inline constexpr int Deleted = 92;
}  // namespace ImportMsg
