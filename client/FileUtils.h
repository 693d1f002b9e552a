#pragma once
// File copy and file-name splitting.
#include <string>

#include <QByteArray>
#include <QString>

// Copies the whole source file into destination (created or emptied). Raises
// EFOpenError / EFCreateError ("Cannot open file \"%s\". %s", "Cannot create file
// \"%s\". %s") and EReadError / EWriteError on failures while copying.
void StreamCopyFile(const QString& source, const QString& destination);

// Makes data the whole content of fileName through a new file renamed into its place:
// a link or another file's hard link found at that name is replaced, never written
// through, so a name planted in a shared folder cannot make the user empty a file of
// theirs. The file gets the user's mode (0666 less the umask). False, with errno set, when
// the file cannot be written; nothing is left behind then.
bool WriteFileReplacing(const QString& fileName, const QByteArray& data);

// Splits at the last "." when no "/", "\" or ":" follows it: name without the
// extension, extension with its dot ("a.b.c" -> "a.b", ".c").
void SplitFileExt(const QString& fileName, QString& name, QString& ext);
void SplitFileExt(const std::string& fileName, std::string& name, std::string& ext);
