#pragma once
// Backup archives: the cabinet writer and reader components and the packing of
// a dump script into "<script>.kvb".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

class QDateTime;
class QIODevice;
class TCabinetStream;

#include "platform/Cabinet.h"

enum class TSTCabCompressionType { cctNone, cctMsZip, cctLzx };

// Builds cabinets. Only single-cabinet sets are written; stored and MSZIP folders.
class TSTCabWriter {
public:
    TSTCabWriter();
    ~TSTCabWriter();  // CloseCabinet without flushing
    TSTCabWriter(const TSTCabWriter&) = delete;
    TSTCabWriter& operator=(const TSTCabWriter&) = delete;

    std::uint32_t CabinetSizeThreshold() const { return FCabinetSizeThreshold; }
    void SetCabinetSizeThreshold(std::uint32_t v) { FCabinetSizeThreshold = v; }
    std::uint32_t CabinetFileCountThreshold() const { return FCabinetFileCountThreshold; }
    void SetCabinetFileCountThreshold(std::uint32_t v) { FCabinetFileCountThreshold = v; }
    std::uint32_t FolderSizeThreshold() const { return FFolderSizeThreshold; }
    void SetFolderSizeThreshold(std::uint32_t v) { FFolderSizeThreshold = v; }
    std::uint32_t FolderFileCountThreshold() const { return FFolderFileCountThreshold; }
    void SetFolderFileCountThreshold(std::uint32_t v) { FFolderFileCountThreshold = v; }
    std::uint16_t SetID() const { return FSetID; }
    void SetSetID(std::uint16_t v) { FSetID = v; }
    std::string DiskLabelTemplate() const { return FDiskLabelTemplate; }
    void SetDiskLabelTemplate(const std::string& v) { FDiskLabelTemplate = v; }
    TSTCabCompressionType CompressionType() const { return FCompressionType; }
    void SetCompressionType(TSTCabCompressionType v) { FCompressionType = v; }
    int CompressionLzxLevel() const { return FCompressionLzxLevel; }
    void SetCompressionLzxLevel(int v) { FCompressionLzxLevel = v; }

    // OnBeforeFileAdd may skip a file (set skip true).
    std::function<void(TSTCabWriter& sender, const std::string& sourceFile, bool& skip)> OnBeforeFileAdd;

    // Starts a new set whose first cabinet is fileName (an open set is closed without flushing).
    void OpenCabinet(const std::string& fileName);
    // Adds one file; Execute marks it to be run after extraction (stored, never acted on here).
    void AddFile(const std::string& sourceFile, const std::string& nameInCabinet, bool execute);
    void FlushFolder();
    // Writes the cabinet; adding more files afterwards is refused (no multi-cabinet sets).
    void FlushCabinet();
    void CloseCabinet(bool flush);
    bool IsOpen() const { return FOpen; }

private:
    std::uint32_t FCabinetSizeThreshold = 0;
    std::uint32_t FCabinetFileCountThreshold = 0;
    std::uint32_t FFolderSizeThreshold = 0;
    std::uint32_t FFolderFileCountThreshold = 0;
    std::uint16_t FSetID = 0;
    std::string FDiskLabelTemplate;
    TSTCabCompressionType FCompressionType = TSTCabCompressionType::cctLzx;
    int FCompressionLzxLevel = 21;

    bool FOpen = false;
    bool FFlushed = false;
    QString FFileName;
    std::vector<TCabSourceFolder> FFolders;
    std::uint32_t FFilesInCabinet = 0;
    std::uint32_t FFilesInFolder = 0;
};

enum class TSTCabReaderOption { croExecuteOnExtract = 1, croDontOverwriteReadOnlyFiles = 2 };

class TSTCabReader;
using TSTCabReaderEnumFileEvent = std::function<void(TSTCabReader& sender, const std::string& fileName,
                                                     std::int32_t size, std::uint16_t folder,
                                                     std::uint16_t date, std::uint16_t time,
                                                     std::uint16_t attributes, bool& abort)>;

// Lists and extracts the members of a cabinet.
class TSTCabReader {
public:
    TSTCabReader() = default;

    // Bit set of TSTCabReaderOption. croExecuteOnExtract is accepted but never runs anything.
    unsigned Options() const { return FOptions; }
    void SetOptions(unsigned v) { FOptions = v; }

    // OnCopyFile may change the target path (empty skips the member) or abort.
    std::function<void(TSTCabReader& sender, const TCabEntry& entry, QString& target, bool& abort)> OnCopyFile;

    bool IsCabinet(const std::string& fileName, TCabinetInfo* info = nullptr);
    // Extracts every member into the folder under its base name only. A member
    // whose name cannot be a plain file there (empty, ".", "..", another backup
    // archive ".kvb"/".kvt", the cabinet itself) refuses the whole extraction.
    void ExtractFiles(const std::string& cabinetFile, const std::string& destinationFolder,
                      bool thisCabinetOnly = false);
    // False (no call) when the file is not a cabinet; raises when it cannot be opened.
    bool EnumFiles(const std::string& fileName, const TSTCabReaderEnumFileEvent& callback);

    // The name a member is written under (its part after the last "\", "/" or ":"), or
    // empty when the name is not acceptable in cabinetFile's company.
    static std::string SafeMemberName(const std::string& memberName, const std::string& cabinetFile);

private:
    unsigned FOptions = 0;
};

// Packs fileName into fileName + ".kvb" (MSZIP, member named like the file without
// its folder) and deletes the script. The archive never replaces a file of that name
// (EOSError then). On failure the script stays, no archive is left behind and the
// error reaches the caller.
void CompressBackupFile(const QString& fileName);

// A backup's archive made while its script is dumped: what is written to Device() is
// packed as it comes (compressed on other threads) into a hidden part file beside the
// archive, ".<script name>.kvb.<pid>.part". Commit gives it the archive's name
// "<script>.kvb" (never replacing a file) and removes the script's name, which
// CreateBackupScriptFile reserved. Until then nothing looks like a backup; a writer
// destroyed without Commit removes the part file and the reserved name.
class TBackupArchiveWriter {
public:
    // scriptFile: the reserved name; raises EFCreateError when the part file cannot be made.
    explicit TBackupArchiveWriter(const QString& scriptFile);
    ~TBackupArchiveWriter();
    TBackupArchiveWriter(const TBackupArchiveWriter&) = delete;
    TBackupArchiveWriter& operator=(const TBackupArchiveWriter&) = delete;

    QIODevice* Device();
    const QString& ArchiveFile() const { return FArchive; }
    // Raises EWriteError or EOSError with the reason ("No space left on device", ...);
    // nothing of the backup is left then.
    void Commit();
    // Ends the run without an archive (also what the destructor does).
    void Discard();

private:
    QString FScript;
    QString FArchive;
    QString FPart;
    int FFd = -1;
    std::unique_ptr<TCabinetStream> FStream;
    bool FDone = false;
};

// Makes the empty script file of a new backup in folder, named by time as
// "yymmddhhnnss", without replacing anything: while that name or its archive is taken
// (another backup of the same second) the next second's name is tried. The name stays
// this run's until its archive is made. Returns the file's path; raises EFCreateError.
QString CreateBackupScriptFile(const QString& folder, const QDateTime& time);
