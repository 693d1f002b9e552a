#pragma once
// Cabinet files ("MSCF") over libgcab: the low layer under the backup-archive
// components. One cabinet per call; MSZIP or stored folders; member dates are
// DOS date and time in local time.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>

#include "platform/Exception.h"

enum class TCabErrorSource { FCI, FDI };

// Error codes of the compression (writing) side.
namespace FCIError {
enum : int {
    None = 0, OpenSrc = 1, ReadSrc = 2, AllocFail = 3, TempFile = 4,
    BadComprType = 5, CabFile = 6, UserAbort = 7, MciFail = 8,
};
}

// Error codes of the decompression (reading) side.
namespace FDIError {
enum : int {
    None = 0, CabinetNotFound = 1, NotACabinet = 2, UnknownCabinetVersion = 3,
    CorruptCabinet = 4, AllocFail = 5, BadComprType = 6, MdiFail = 7,
    TargetFile = 8, ReserveMismatch = 9, WrongCabinet = 10, UserAbort = 11,
};
}

// A cabinet failure: the error record (code, system error, error flag) and its side.
class ESTCabinet : public Exception {
public:
    ESTCabinet(TCabErrorSource source, int errorCode, int systemError = 0, bool errorFlag = true);
    TCabErrorSource Source() const { return FSource; }
    int ErrorCode() const { return FErrorCode; }
    int SystemError() const { return FSystemError; }
    bool ErrorFlag() const { return FErrorFlag; }
    // The English text for a code alone ("Backup file is corrupt", ...).
    static QString CodeText(TCabErrorSource source, int errorCode);
    static QString MessageFor(TCabErrorSource source, int errorCode, int systemError, bool errorFlag);

private:
    TCabErrorSource FSource;
    int FErrorCode;
    int FSystemError;
    bool FErrorFlag;
};

// Header facts of a cabinet (what the decompression interface reports).
struct TCabinetInfo {
    std::int32_t cbCabinet = 0;
    std::uint16_t cFolders = 0;
    std::uint16_t cFiles = 0;
    std::uint16_t setID = 0;
    std::uint16_t iCabinet = 0;
    bool fReserve = false;
    bool hasprev = false;
    bool hasnext = false;
};

// Attribute bits kept in a cabinet entry.
namespace CabAttr {
enum : std::uint16_t { ReadOnly = 0x01, Hidden = 0x02, System = 0x04, Archive = 0x20, Exec = 0x40, NameIsUtf = 0x80 };
constexpr std::uint16_t KeptMask = 0x27;
}

// One member as the cabinet lists it.
struct TCabEntry {
    std::string Name;            // 8-bit name as stored ("\" may separate folders)
    std::uint32_t Size = 0;
    std::uint16_t Folder = 0;
    std::uint16_t Date = 0;      // DOS date, local time
    std::uint16_t Time = 0;      // DOS time, local time
    std::uint16_t Attributes = 0;
};

// One file to be written into a cabinet.
struct TCabSourceFile {
    QString SourceFile;          // read when the cabinet is written
    std::string NameInCabinet;
    std::uint16_t Date = 0;      // DOS date and time, local time
    std::uint16_t Time = 0;
    std::uint16_t Attributes = 0;
};

struct TCabSourceFolder {
    int Compression = 1;         // 0 stored, 1 MSZIP (the only two written)
    std::vector<TCabSourceFile> Files;
};

namespace Cabinet {

// DOS date/time (local time) of a moment, and back. An invalid date/time gives an invalid QDateTime.
void DosFromDateTime(const QDateTime& moment, std::uint16_t& date, std::uint16_t& time);
QDateTime DateTimeFromDos(std::uint16_t date, std::uint16_t time);

// Local last-write time of a file as DOS date/time and its attributes masked with 0x27.
void FileDosInfo(const QString& file, std::uint16_t& date, std::uint16_t& time, std::uint16_t& attributes);

// The checksum of the cabinet format over n bytes (little-endian words XORed, the tail
// bytes in reverse significance), seeded with seed.
std::uint32_t Checksum(const unsigned char* p, std::size_t n, std::uint32_t seed);

// True when the file starts with a cabinet header that reads sanely; fills info.
// A file that cannot be opened raises EFOpenError.
bool IsCabinet(const QString& file, TCabinetInfo* info = nullptr);

// Members of a cabinet, in stored order. Raises ESTCabinet (FDI) on a bad or truncated header.
std::vector<TCabEntry> ListEntries(const QString& file);

// Writes one cabinet holding the folders (nothing half-written: the file appears
// complete or not at all; an existing file of that name is replaced).
// Raises ESTCabinet (FCI).
void WriteCabinet(const QString& cabinetFile, const std::vector<TCabSourceFolder>& folders);

// Decides where a member goes: a full target path, or empty to skip it.
using TCabTargetFunc = std::function<QString(const TCabEntry& entry)>;

// Extracts the members of one cabinet. Every member's data is decompressed and
// checked first; only then are the files moved into place, replacing files of
// the same name, with their times set from the member (local time) and the
// read-only attribute applied. Raises ESTCabinet (FDI).
void ExtractCabinet(const QString& cabinetFile, const TCabTargetFunc& targetFor);

}  // namespace Cabinet
