/*
 * Reads a tar archive entry by entry from a seekable device. FindNext parses the next 512-byte
 * header into a TTarDirRec and records in FBytesToGo how many data bytes follow; ReadFile, called
 * after it, copies those bytes and skips the record padding. When ReadFile is not called, the next
 * FindNext skips the data itself, so the position is back at a header between calls. FOversized
 * marks an entry whose stated size runs past the end of the device.
 */
#include "model/LibTar.h"

#include <algorithm>
#include <cstring>

#include <QSaveFile>

namespace {

constexpr int kRecord = 512;

// Header text fields end at the first NUL or at the field's width, whichever comes first; a
// full-width name has no terminator.
std::string FieldText(const char* p, std::size_t size)
{
    std::size_t n = 0;
    while (n < size && p[n] != '\0')
        ++n;
    return std::string(p, n);
}

std::string Trimmed(std::string s)
{
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

TFileType TypeOf(char flag)
{
    switch (flag) {
    case '\0':
    case '0': return TFileType::ftNormal;
    case '1': return TFileType::ftLink;
    case '2': return TFileType::ftSymbolicLink;
    case '3': return TFileType::ftCharacter;
    case '4': return TFileType::ftBlock;
    case '5': return TFileType::ftDirectory;
    case '6': return TFileType::ftFifo;
    case '7': return TFileType::ftContiguous;
    case 'D': return TFileType::ftDumpDir;
    case 'M': return TFileType::ftMultiVolume;
    case 'V': return TFileType::ftVolumeHeader;
    default: return TFileType::ftUnknown;
    }
}

}  // namespace

TTarArchive::TTarArchive(const QString& fileName)
    : FOwned(std::make_unique<QFile>(fileName))
{
    if (!FOwned->open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, FOwned->errorString()));
    FStream = FOwned.get();
    Reset();
}

TTarArchive::TTarArchive(QIODevice* stream) : FStream(stream) { Reset(); }

TTarArchive::~TTarArchive() = default;

void TTarArchive::Reset()
{
    FStream->seek(0);
    FBytesToGo = 0;
    FOversized = false;
}

// Octal example: a mode field of "0000644" followed by a NUL reads as 420; leading blanks are
// passed over and parsing stops at the first byte that is not an octal digit.
std::int64_t TTarArchive::ParseNumber(const char* field, std::size_t size)
{
    if (size == 0)
        return 0;
    // GNU tar writes numbers too large for their octal digits in base 256.
    // A value that does not fit (or a negative one, 0x40 set) gives -1.
    if (static_cast<unsigned char>(field[0]) & 0x80) {
        if (static_cast<unsigned char>(field[0]) & 0x40)
            return -1;
        // Base 256 example: a 12-byte size field of 0x80, six zero bytes, 0x01 and four zero bytes
        // gives 2^32; the check before each shift keeps the result within int64.
        std::uint64_t v = static_cast<unsigned char>(field[0]) & 0x3F;
        for (std::size_t i = 1; i < size; ++i) {
            if (v > (std::uint64_t(INT64_MAX) >> 8))
                return -1;
            v = (v << 8) | static_cast<unsigned char>(field[i]);
        }
        return static_cast<std::int64_t>(v);
    }
    std::size_t i = 0;
    while (i < size && field[i] == ' ')
        ++i;
    std::int64_t v = 0;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i)
        v = v * 8 + (field[i] - '0');
    return v;
}

void TTarArchive::Skip(std::int64_t bytes)
{
    // Seeking past the end is allowed; the next header read then finds too few bytes.
    FStream->seek(FStream->pos() + bytes);
}

bool TTarArchive::FindNext(TTarDirRec& dirRec)
{
    for (;;) {
        if (FBytesToGo > 0) {
            // Data not read by ReadFile is passed over rounded up to whole records: 1000 bytes
            // skip 1024.
            Skip((FBytesToGo + kRecord - 1) / kRecord * kRecord);
            FBytesToGo = 0;
        }
        const std::int64_t headerPos = FStream->pos();
        if (FStream->size() - headerPos < kRecord)
            return false;
        char h[kRecord];
        if (FStream->read(h, kRecord) != kRecord)
            return false;
        // A record starting with NUL has an empty name, as the zero blocks at the end of an
        // archive do, and ends the listing.
        if (h[0] == '\0')
            return false;

        dirRec = TTarDirRec();
        FOversized = false;
        dirRec.Name = FieldText(h, 100);
        const std::int64_t mode = ParseNumber(h + 100, 8);
        // The low nine bits are the rwx permissions; 07000 keeps the set-user-ID, set-group-ID and
        // sticky bits apart.
        dirRec.Permissions = std::uint16_t(mode & 0777);
        dirRec.Mode = std::uint16_t(mode & 07000);
        dirRec.UID = ParseNumber(h + 108, 8);
        dirRec.GID = ParseNumber(h + 116, 8);
        dirRec.Size = ParseNumber(h + 124, 12);
        dirRec.DateTime = QDateTime::fromSecsSinceEpoch(ParseNumber(h + 136, 12), Qt::UTC);
        dirRec.FileType = TypeOf(h[156]);
        dirRec.LinkName = FieldText(h + 157, 100);
        dirRec.Magic = Trimmed(FieldText(h + 257, 8));
        dirRec.UserName = FieldText(h + 265, 32);
        dirRec.GroupName = FieldText(h + 297, 32);
        dirRec.MajorDevNo = ParseNumber(h + 329, 8);
        dirRec.MinorDevNo = ParseNumber(h + 337, 8);
        dirRec.FilePos = headerPos;
        // ustar keeps the front of a long name in its prefix field.
        if (dirRec.Magic.rfind("ustar", 0) == 0 && h[345] != '\0')
            dirRec.Name = FieldText(h + 345, 155) + "/" + dirRec.Name;

        // The checksum covers the whole record with its own field counted as blanks.
        unsigned sum = 0;
        for (int i = 0; i < kRecord; ++i)
            sum += (i >= 148 && i < 156) ? unsigned(' ') : static_cast<unsigned char>(h[i]);
        // Only the low 16 bits are compared; a mismatch is reported in ChecksumOK and does not
        // stop the listing.
        dirRec.ChecksumOK = (ParseNumber(h + 148, 8) & 0xFFFF) == (sum & 0xFFFF);

        switch (dirRec.FileType) {
        case TFileType::ftLink:
        case TFileType::ftSymbolicLink:
        case TFileType::ftDirectory:
        case TFileType::ftFifo:
        case TFileType::ftVolumeHeader:
            FBytesToGo = 0;
            break;
        default: {
            // A size beyond the rest of the archive is refused by ReadFile; only what is
            // there is passed over.
            const std::int64_t left = FStream->size() - FStream->pos();
            FOversized = dirRec.Size < 0 || dirRec.Size > left;
            // An oversized entry's bytes to go are the rest of the device, so the next FindNext
            // seeks to or past the end and then returns false.
            FBytesToGo = FOversized ? left : dirRec.Size;
        }
        }
        // Folders and nameless entries hold no backup; pass over them.
        if (dirRec.FileType == TFileType::ftDirectory || dirRec.Name.empty() || dirRec.Name.back() == '/')
            continue;
        // Folders and nameless entries never get here; those continued above keep their
        // FBytesToGo, so their data is passed over at the top of the loop.
        return true;
    }
}

void TTarArchive::ReadFile(QIODevice& stream)
{
    // Raised before anything is written, so the target gets no bytes for an oversized entry.
    if (FOversized)
        throw EReadError("Stream read error");
    if (FBytesToGo <= 0)
        return;
    char buf[64 * 1024];
    std::int64_t left = FBytesToGo;
    while (left > 0) {
        const qint64 want = std::min<std::int64_t>(left, sizeof buf);
        const qint64 got = FStream->read(buf, want);
        if (got != want)
            throw EReadError("Stream read error");
        if (stream.write(buf, got) != got)
            throw EWriteError("Stream write error");
        left -= got;
    }
    // Moves to the next record boundary: 1000 bytes of data need 24 bytes of padding, while a
    // multiple of 512 needs none.
    Skip((kRecord - FBytesToGo % kRecord) % kRecord);
    // Cleared so the next FindNext does not skip the data a second time.
    FBytesToGo = 0;
}

void TTarArchive::ReadFile(const QString& fileName)
{
    // Written aside and put in place whole: a truncated archive replaces nothing.
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, out.errorString()));
    // If the copy raises, the save file is never committed and an existing file of that name is
    // left as it was.
    ReadFile(static_cast<QIODevice&>(out));
    if (!out.commit())
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, out.errorString()));
}
