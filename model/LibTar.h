#pragma once
// Reader of old tar archives (".kvt") kept by earlier versions; never writes.
#include <cstdint>
#include <memory>
#include <string>

#include <QDateTime>
#include <QFile>
#include <QString>

#include "platform/Exception.h"

// Permission bits as in the mode field.
namespace TarPermission {
enum : std::uint16_t {
    tpReadByOwner = 0400, tpWriteByOwner = 0200, tpExecuteByOwner = 0100,
    tpReadByGroup = 040, tpWriteByGroup = 020, tpExecuteByGroup = 010,
    tpReadByOther = 04, tpWriteByOther = 02, tpExecuteByOther = 01,
};
}
namespace TarMode {
enum : std::uint16_t { tmSetUid = 04000, tmSetGid = 02000, tmSaveText = 01000 };
}

enum class TFileType {
    ftNormal, ftLink, ftSymbolicLink, ftCharacter, ftBlock, ftDirectory, ftFifo, ftContiguous,
    ftDumpDir, ftMultiVolume, ftVolumeHeader,
    ftUnknown,  // a type flag outside the list above
};

struct TTarDirRec {
    std::string Name;            // for ustar archives the prefix field is joined in front
    std::int64_t Size = 0;
    QDateTime DateTime;          // mtime as UTC wall time, no zone conversion
    std::uint16_t Permissions = 0;  // TarPermission bits
    TFileType FileType = TFileType::ftNormal;
    std::string LinkName;
    std::int64_t UID = 0;
    std::int64_t GID = 0;
    std::string UserName;
    std::string GroupName;
    bool ChecksumOK = false;
    std::uint16_t Mode = 0;      // TarMode bits
    std::string Magic;
    std::int64_t MajorDevNo = 0;
    std::int64_t MinorDevNo = 0;
    std::int64_t FilePos = 0;    // offset of the header in the archive
};

class TTarArchive {
public:
    // Opens the file for reading; raises EFOpenError when it cannot.
    explicit TTarArchive(const QString& fileName);
    // Reads from a device the caller owns (must stay open while in use).
    explicit TTarArchive(QIODevice* stream);
    ~TTarArchive();
    TTarArchive(const TTarArchive&) = delete;
    TTarArchive& operator=(const TTarArchive&) = delete;

    void Reset();
    // Moves to the next entry, skipping unread data of the previous one. Directory
    // entries and entries without a name are passed over. False at the end.
    bool FindNext(TTarDirRec& dirRec);
    // Copies the current entry's data; raises EReadError when the archive ends early or
    // the entry claims more bytes than the archive has left.
    void ReadFile(QIODevice& stream);
    void ReadFile(const QString& fileName);

    // Number in a header field: octal digits after leading blanks, up to the first blank
    // or zero byte (or GNU base-256 when the first byte has its top bit set; -1 for a
    // negative base-256 value or one beyond 2^63 - 1).
    static std::int64_t ParseNumber(const char* field, std::size_t size);

private:
    void Skip(std::int64_t bytes);
    std::unique_ptr<QFile> FOwned;
    QIODevice* FStream = nullptr;
    std::int64_t FBytesToGo = 0;
    // The current member claims more bytes than the archive has left: ReadFile refuses it.
    bool FOversized = false;
};
