/*
 * The table designer's captions, prompts, errors and questions, kept as inline QString constants
 * so that every file including the header shares one instance of each. Texts that hold %1 are
 * meant to have a name put in through QString::arg before they are shown. The others are shown as
 * they stand.
 */
#pragma once
// The table designer's fixed texts: captions, messages and questions.
#include <QString>

namespace TableDesignerText {
// kCaptionNew spells out this prefix followed by kNewTable. A change to either one has to be
// repeated in kCaptionNew by hand.
inline const QString kCaptionPrefix = QStringLiteral("[Table Design] ");
inline const QString kCaptionNew = QStringLiteral("[Table Design] New Table");
inline const QString kNewTable = QStringLiteral("New Table");
inline const QString kNoForeignKeys = QStringLiteral("Foreign key is only available for INNODB table");
inline const QString kPrimaryKey = QStringLiteral("Primary Key");
inline const QString kAutoIncValue = QStringLiteral("Auto Increment value: ");
inline const QString kNoValue = QStringLiteral("No Value");
// The hint shows both quoting styles for a SET or ENUM value list: double quotes or single quotes,
// separated by commas.
inline const QString kSetEnumHint =
    QStringLiteral("Example: \"Value1\", \"Value2\", \"Value3\" or 'Value1', 'Value2', 'Value3'");
inline const QString kFieldRequired = QStringLiteral("Field Name and Field Type must be entered");
inline const QString kFieldNameRequired = QStringLiteral("Field Name must be entered");
inline const QString kIndexFieldRequired = QStringLiteral("The field for the index must be specified");
inline const QString kFkColumnsRequired =
    QStringLiteral("The Field Names, Reference Table and Foreign Field Names must be specified");
// %1 takes the field's name; kDeleteIndex below takes the index's name the same way.
inline const QString kDeleteField = QStringLiteral("Delete field %1?");
inline const QString kDeleteIndex = QStringLiteral("Delete the index %1?");
inline const QString kDeleteForeignKey = QStringLiteral("Delete the selected foreign key?");
inline const QString kCreateIndexes = QStringLiteral("Do you want to create required indexes for the foreign keys now?");
inline const QString kTableNameHeader = QStringLiteral("Table Name");
inline const QString kTableNamePrompt = QStringLiteral("Enter Table Name");
// %1 is the name that was tried. The embedded \n puts the question on a line of its own below the
// reason.
inline const QString kNameTaken =
    QStringLiteral("Table Name \"%1\" is either invalid or already exists\nWould you like to enter a new one?");
inline const QString kNotSaved = QStringLiteral("Table not saved.");
inline const QString kTableNameRequired = QStringLiteral("The table needs a name: enter one to save it.");
// %1 takes the table's name.
inline const QString kSaveChanges = QStringLiteral("Do you want to save your changes to the table %1?");
// The look-up of a save whose statement was cut or lost while it waited.
inline const QString kSaveNotCarried = QStringLiteral(
    "The server had not carried out the last save before the connection to it was closed: the table is as it "
    "was. It is sent now.");
// This text has no %1, unlike the two create texts after it, which name the table.
inline const QString kSaveMayBeCarried = QStringLiteral(
    "The table on the server is no longer as it was before the last save, whose connection was closed while it "
    "waited: the server may have carried it out. It was not sent again: the window now shows the table as the "
    "server has it. Make again any change it does not show, then save.");
// %1 takes the table's name. This text and kCreateNotCarried are the two outcomes told after a
// lost create.
inline const QString kCreateCarried = QStringLiteral(
    "The server had carried out the last save before the connection to it was closed: the table %1 is there, as "
    "now shown. It was not sent again.");
inline const QString kCreateNotCarried = QStringLiteral(
    "The server had not carried out the last save before the connection to it was closed: there is no table %1. "
    "Nothing was sent: save again to create it.");
}  // namespace TableDesignerText
