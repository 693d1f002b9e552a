#pragma once
// File copy and file-name splitting.
#include <string>

#include <QString>

// Copies the whole source file into destination (created or emptied). Raises
// EFOpenError / EFCreateError ("Cannot open file \"%s\". %s", "Cannot create file
// \"%s\". %s") and EReadError / EWriteError on failures while copying.
void StreamCopyFile(const QString& source, const QString& destination);

// Splits at the last "." when no "/", "\" or ":" follows it: name without the
// extension, extension with its dot ("a.b.c" -> "a.b", ".c").
void SplitFileExt(const QString& fileName, QString& name, QString& ext);
void SplitFileExt(const std::string& fileName, std::string& name, std::string& ext);
