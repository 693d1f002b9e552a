#pragma once
// Helpers shared by many windows: copying connection settings, temporary files and
// folders, text splitting, command-line words and the file-name check.
// The code-page list and the "Encoding:" selector of file dialogs are widgets and live
// in widgets/EncodingFileDialog.h.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "platform/StringList.h"

class TMySQLServer;

using TSplitArray = std::vector<std::string>;
using TSplitArrayW = std::vector<QString>;

// Captions of the menu offered when tables are dropped on a database.
inline const QString CopyHereStructureAndData = QStringLiteral("Copy here (Structure and Data)");
inline const QString CopyHereStructureOnly = QStringLiteral("Copy here (Structure only)");

// Copies Host, UserName, Password, SSL, Compression, Codepage, Port, then
// LoginPrompt off, then ClientKey, ClientCert, CACert and Cipher. The database name is
// not copied; dest ends disconnected.
void AssignConnection(TMySQLServer& source, TMySQLServer& dest);
void AssignConnection(TMySQLServer* source, TMySQLServer* dest);

// A port as typed or stored: a whole number from 1 to 65535, blanks around it allowed;
// nullopt for anything else. Never read as 3306 instead, which would point the
// connection at whatever server listens there.
std::optional<std::uint16_t> PortFromText(const QString& text);
// The message that refuses such a text.
QString InvalidPortMessage(const QString& text);

// Creates the folder that holds path and its missing parents;
// the last component of path is not created. Failures are ignored.
void ForceDirectoryTree(const QString& path);
// The user's temporary folder ($TMPDIR, else /tmp) without a trailing "/" ("/" stays).
QString GetTempFolder();
// A new, empty file of mode 0600 in the temporary folder, named after the first three
// characters of prefix (mkstemp); its full name. Raises EFCreateError on failure.
QString MakeTempFileName(const QString& prefix);
bool FolderExists(const QString& path);

// Pieces of text between separators; an empty last piece is dropped:
// "a,b," -> [a, b]; "a,,b" -> [a, "", b]; "" -> [].
TSplitArray SplitText(const std::string& text, const std::string& separator);
TSplitArrayW SplitTextW(const QString& text, const std::string& separator);

// The words of a parameter text, split as a work item's arguments are
// (SplitCommandLineWords in platform/CommandLineWords.h).
std::unique_ptr<TWideStringList> SplitCommandLine(const QString& text);

// False when name holds \ / : * ? " < > or |.
bool IsValidFileName(const QString& name);
