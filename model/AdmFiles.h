#pragma once
// Where the object model keeps its files, and the file operations it shares with the
// windows: the program's data folder, names that become folder or file names, listing
// by extension, renames that never replace, and opening a file with the desktop's program.
#include <string>

#include <QString>
#include <QStringList>

// The program's data folder, "$XDG_DATA_HOME/Kelvane/" (else "~/.local/share/Kelvane/"),
// with its trailing "/". It is not created.
QString ProgramFolder();

// A connection or database name as one folder or file name. Names come from the server
// and the user, so they must not lead outside the folder they are put in: "%" becomes
// "%25", "/" "%2F" and NUL "%00", and a whole name "." or ".." becomes "%2E" / "%2E%2E";
// an empty name becomes "%". Every other name is unchanged, and different names stay
// different.
QString SafeFolderName(const QString& name);

// The save path a connection gets when none is stored: the program folder followed by
// the connection's safe folder name (no "/" at the end).
QString DefaultQuerySavePath(const QString& connectionName);

// folder + "/" + name, without doubling a "/" that folder already ends with.
QString JoinPath(const QString& folder, const QString& name);

// Names (not paths) of the plain files of folder whose extension (".sql", ".kvb" ...)
// matches ext without regard to letter case; hidden files count. Sorted by name.
// Empty when the folder is missing or unreadable.
QStringList FilesWithExtension(const QString& folder, const QString& ext);

// The name without its last "." and what follows: "a.b.sql" -> "a.b"; "a" -> "a".
QString StripExtension(const QString& fileName);

// Makes a folder and its missing parents. False with the system's reason in why
// ("Permission denied", "Read-only file system", "Not a directory", ...).
bool MakeFolderTree(const QString& path, QString* why = nullptr);

// Renames a file without ever replacing an existing one (atomic where the file system
// allows). False when newPath exists, oldPath is missing or the rename fails.
bool RenameFileNoReplace(const QString& oldPath, const QString& newPath);

// True when name can be the stem of a file in a folder: not empty, not "." or "..", no
// "/" and no NUL.
bool IsPlainFileStem(const QString& name);

// The text of a saved query's file, its lines each ended by CR LF (UTF-8, a byte-order
// mark skipped). Raises EFOpenError or EReadError when it cannot be read, and refuses a
// file that holds a NUL character (RefuseNulCharacter).
QString LoadQueryText(const QString& fileName);

// Raises EConvertError (NulCharacterMessage) when text, read from fileName, holds a NUL
// character. The editor and the client library both end a text at a NUL, so the rest
// would be dropped without a word: such a file is refused whole.
void RefuseNulCharacter(const QString& text, const QString& fileName);
// The refusal for a NUL at line (from 1; CR LF, LF and CR each end a line).
std::string NulCharacterMessage(const QString& fileName, qint64 line);
// The same refusal for a file read as it stands, a block at a time (memory does not grow
// with it): a NUL byte, or in a file that begins with a UTF-16 byte-order mark a NUL
// character. Raises EFOpenError or EReadError when it cannot be read.
void RefuseNulCharacterInFile(const QString& fileName);

// The running program's full file name.
QString RunningProgramPath();

// Opens fileName with the desktop's default program. parameters, defaultFolder and
// showCommand are accepted for the callers' sake and not used. False when nothing could
// be started.
bool ExecuteFile(const QString& fileName, const QString& parameters = {},
                 const QString& defaultFolder = {}, int showCommand = 1);
