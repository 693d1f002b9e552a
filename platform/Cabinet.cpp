// libgcab (glib) first: glib uses "signals" as a name, which Qt defines as a macro.
#include <libgcab.h>

#include "platform/Cabinet.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Indexed by the FCIError codes 0..8; CodeText checks the range before it indexes.
const char* const kFciTexts[] = {
    "No error", "Failure opening file", "Failure reading file", "Out of memory in FCI",
    "Could not create a temporary file", "Unknown compression type", "Could not create backup file",
    "Client requested abort", "Failure compressing data",
};
// Indexed by the FDIError codes 0..11, in the same order as that enum.
const char* const kFdiTexts[] = {
    "No error", "Backup not found", "Backup file does not have the correct format",
    "Unknown backup file", "Backup file is corrupt", "Could not allocate enough memory",
    "Unknown compression type", "Failure decompressing data from a backup file",
    "Failure writing to target file", "Backup file mismatch", "Wrong backup file", "FDI aborted",
};

// Keeps the low 16 bits and zero-pads them to four upper-case hex digits: 4 gives "0004", -1 gives
// "FFFF".
QString Hex4(int v) { return QStringLiteral("%1").arg(unsigned(v) & 0xFFFFu, 4, 16, QLatin1Char('0')).toUpper(); }

// RAII for GObject references and GErrors.
struct GObjectUnref { void operator()(gpointer p) const { if (p) g_object_unref(p); } };
// Owns one GObject reference and drops it when it leaves scope, so every early throw below still
// releases the libgcab objects.
template <class T> using GPtr = std::unique_ptr<T, GObjectUnref>;
struct GErrorFree { void operator()(GError* e) const { if (e) g_error_free(e); } };
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Assembles the bytes by shift, so the little-endian cabinet fields read the same on any host byte
// order.
std::uint16_t Le16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

QByteArray Native(const QString& s) { return QFile::encodeName(s); }

[[noreturn]] void ThrowOpen(const QString& file, int err)
{
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(file, QString::fromLocal8Bit(std::strerror(err))));
}

// The data-block checksum of the cabinet format: little-endian words XORed, the
// tail bytes taken in reverse significance.
std::uint32_t CabChecksum(const unsigned char* p, std::size_t n, std::uint32_t seed)
{
    // Example with n = 6: the first four bytes are XORed in as one word, then the tail gives ul =
    // (p[4] << 8) | p[5], so the first tail byte is the more significant one.
    std::uint32_t csum = seed;
    for (std::size_t words = n / 4; words; --words, p += 4)
        csum ^= Le32(p);
    std::uint32_t ul = 0;
    switch (n % 4) {
    case 3: ul |= std::uint32_t(*p++) << 16; [[fallthrough]];
    case 2: ul |= std::uint32_t(*p++) << 8; [[fallthrough]];
    case 1: ul |= std::uint32_t(*p++);
    default: break;
    }
    return csum ^ ul;
}

[[noreturn]] void Corrupt() { throw ESTCabinet(TCabErrorSource::FDI, FDIError::CorruptCabinet); }

// Walks the folder and data-block structure before anything is decompressed:
// a truncated file, a block whose checksum does not match or a member outside
// its folder's data is damage, reported as such rather than as a decompression
// failure halfway through.
void VerifyStructure(const QString& file)
{
    QFile f(file);
    // ENOENT stands in when open failed without setting errno, so the message always carries a
    // system text.
    if (!f.open(QIODevice::ReadOnly))
        ThrowOpen(file, errno ? errno : ENOENT);
    const qint64 fileSize = f.size();
    // Any short read counts as damage, so a truncated cabinet raises CorruptCabinet and never a
    // read error.
    auto readExact = [&](qint64 n) {
        QByteArray b = f.read(n);
        if (b.size() != n)
            Corrupt();
        return b;
    };
    auto seekTo = [&](qint64 pos) {
        // QFile can seek past the end, so positions beyond the file size are rejected explicitly.
        if (pos > fileSize || !f.seek(pos))
            Corrupt();
    };
    // Fixed header fields: offset of the file entries at 16, folder count at 26, file count at 28,
    // flags at 30.
    const QByteArray h = readExact(36);
    const auto* p = reinterpret_cast<const unsigned char*>(h.constData());
    const std::uint32_t coffFiles = Le32(p + 16);
    const std::uint16_t nFolders = Le16(p + 26), nFiles = Le16(p + 28), flags = Le16(p + 30);
    unsigned folderReserve = 0, dataReserve = 0;
    // Flag 4 means a reserve header follows: 2 bytes of header-reserve size, which is skipped,
    // then one byte each for the per-folder and per-data-block reserve sizes.
    if (flags & 4) {
        const QByteArray r = readExact(4);
        const auto* q = reinterpret_cast<const unsigned char*>(r.constData());
        folderReserve = q[2];
        dataReserve = q[3];
        seekTo(f.pos() + Le16(q));
    }
    struct Folder {
        std::uint32_t start;
        std::uint16_t blocks;
        std::uint64_t uncompressed = 0;
    };
    std::vector<Folder> folders;
    for (unsigned i = 0; i < nFolders; ++i) {
        // Each folder entry holds the offset of its first data block and its block count; the
        // compression type and the reserve bytes are read but not used.
        const QByteArray e = readExact(8 + folderReserve);
        const auto* q = reinterpret_cast<const unsigned char*>(e.constData());
        folders.push_back({Le32(q), Le16(q + 4)});
    }
    for (Folder& folder : folders) {
        seekTo(folder.start);
        for (unsigned b = 0; b < folder.blocks; ++b) {
            // Block head: checksum, compressed size, uncompressed size, then the per-block
            // reserve.
            const QByteArray head = readExact(8 + dataReserve);
            const auto* q = reinterpret_cast<const unsigned char*>(head.constData());
            const std::uint32_t csum = Le32(q);
            const std::uint16_t cbData = Le16(q + 4), cbUncomp = Le16(q + 6);
            // A block never decompresses to more than 32768 bytes, so a larger stated size is
            // damage.
            if (cbUncomp > 32768)
                Corrupt();
            const QByteArray data = readExact(cbData);
            // A zero checksum means none was stored, so the data is not checked.
            if (csum != 0) {
                const std::uint32_t dataSum =
                    CabChecksum(reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(cbData), 0);
                // The data is summed first, then that sum seeds the sum over the two size fields
                // and the reserve; TCabinetStream's Compress computes its checksums the same way.
                if (CabChecksum(q + 4, 4 + dataReserve, dataSum) != csum)
                    Corrupt();
            }
            // The folder's uncompressed total bounds the members below.
            folder.uncompressed += cbUncomp;
        }
    }
    seekTo(coffFiles);
    for (unsigned i = 0; i < nFiles; ++i) {
        const QByteArray e = readExact(16);
        const auto* q = reinterpret_cast<const unsigned char*>(e.constData());
        // Each file entry is 16 bytes: size, offset in the folder's uncompressed data, folder
        // index, date, time and attributes, followed by a zero-terminated name.
        const std::uint32_t size = Le32(q), offset = Le32(q + 4);
        const std::uint16_t index = Le16(q + 8);
        char c;
        int n = 0;
        do {
            // n counts the terminator too, so names of up to 256 bytes pass and the 258th byte
            // read without a zero raises.
            if (!f.getChar(&c) || ++n > 257)
                Corrupt();
        } while (c != '\0');
        // Folder indexes 0xFFFD..0xFFFF continue a file from another cabinet of a set.
        if (index >= folders.size() || std::uint64_t(offset) + size > folders[index].uncompressed)
            Corrupt();
    }
}

// The cabinet's own dates are wall-clock fields; a GDateTime in UTC carries them unchanged.
GDateTime* GDateFromDos(std::uint16_t date, std::uint16_t time)
{
    // DOS bit fields: year since 1980 in 7 bits, month in 4, day in 5; hour in 5, minute in 6,
    // seconds halved in 5. For example date 0x21 gives 1980-01-01; invalid fields make glib return
    // null, which the callers check for.
    return g_date_time_new_utc(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                               (time & 0x1F) * 2);
}

void DosFromGDate(GDateTime* dt, std::uint16_t& date, std::uint16_t& time)
{
    // A null time or one before 1980 falls back to 1980-01-01 00:00. Otherwise, for example,
    // 2004-05-06 12:34:57 gives date 0x30A6 and time 0x645C; the odd second is rounded down.
    if (!dt || g_date_time_get_year(dt) < 1980) {
        date = 0x21;  // 1980-01-01
        time = 0;
        return;
    }
    date = std::uint16_t(((g_date_time_get_year(dt) - 1980) << 9) | (g_date_time_get_month(dt) << 5) |
                         g_date_time_get_day_of_month(dt));
    time = std::uint16_t((g_date_time_get_hour(dt) << 11) | (g_date_time_get_minute(dt) << 5) |
                         (g_date_time_get_second(dt) / 2));
}

}  // namespace

ESTCabinet::ESTCabinet(TCabErrorSource source, int errorCode, int systemError, bool errorFlag)
    : Exception(MessageFor(source, errorCode, systemError, errorFlag)),
      FSource(source), FErrorCode(errorCode), FSystemError(systemError), FErrorFlag(errorFlag)
{
}

QString ESTCabinet::CodeText(TCabErrorSource source, int errorCode)
{
    // Out-of-range codes get the generic side name instead of reading past the table.
    if (source == TCabErrorSource::FCI)
        return errorCode >= 0 && errorCode <= 8 ? QString::fromLatin1(kFciTexts[errorCode]) : QStringLiteral("FCI error");
    return errorCode >= 0 && errorCode <= 11 ? QString::fromLatin1(kFdiTexts[errorCode]) : QStringLiteral("FDI error");
}

QString ESTCabinet::MessageFor(TCabErrorSource source, int errorCode, int systemError, bool errorFlag)
{
    // Without the error flag the code and the system error are ignored.
    if (!errorFlag)
        return source == TCabErrorSource::FCI ? QStringLiteral("FCI error") : QStringLiteral("FDI error");
    // Example: FDI code 4 with no system error gives "Backup file is corrupt [0x0004]"; a non-zero
    // system error adds a CRLF, its strerror text and its own hex code.
    QString text = CodeText(source, errorCode) + QStringLiteral(" [0x") + Hex4(errorCode) + QLatin1Char(']');
    if (systemError != 0)
        text += QStringLiteral(".\r\n") + QString::fromLocal8Bit(std::strerror(systemError)) + QStringLiteral(" [0x") +
                Hex4(systemError) + QStringLiteral("].");
    return text;
}

namespace Cabinet {

// Public entry to the same checksum, used by TCabinetStream when it writes blocks.
std::uint32_t Checksum(const unsigned char* p, std::size_t n, std::uint32_t seed) { return CabChecksum(p, n, seed); }

void DosFromDateTime(const QDateTime& moment, std::uint16_t& date, std::uint16_t& time)
{
    // Converted to local time first; 1980..2107 is exactly what the 7-bit year field holds, and
    // anything else, or an invalid moment, falls back to 1980-01-01 00:00.
    const QDateTime local = moment.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    if (!local.isValid() || d.year() < 1980 || d.year() > 2107) {
        date = 0x21;
        time = 0;
        return;
    }
    date = std::uint16_t(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    time = std::uint16_t((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
}

QDateTime DateTimeFromDos(std::uint16_t date, std::uint16_t time)
{
    // A zero month or day, or an hour above 23, makes the date or time invalid and gives an empty
    // QDateTime; ExtractCabinet then leaves the file's time alone.
    const QDate d(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    const QTime t(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    if (!d.isValid() || !t.isValid())
        return {};
    return QDateTime(d, t, Qt::LocalTime);
}

void FileDosInfo(const QString& file, std::uint16_t& date, std::uint16_t& time, std::uint16_t& attributes)
{
    struct stat st {};
    // A source that cannot be stat'ed is reported as an FCI OpenSrc error carrying errno.
    if (::stat(Native(file).constData(), &st) != 0)
        throw ESTCabinet(TCabErrorSource::FCI, FCIError::OpenSrc, errno);
    // Only whole seconds of the modification time are used, and DosFromDateTime halves them.
    DosFromDateTime(QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec), date, time);
    attributes = CabAttr::Archive;
    // Read-only is set only when access fails with EACCES; any other failure leaves the file
    // counted as writable.
    if (::access(Native(file).constData(), W_OK) != 0 && errno == EACCES)
        attributes |= CabAttr::ReadOnly;
    if (QFileInfo(file).fileName().startsWith(QLatin1Char('.')))
        attributes |= CabAttr::Hidden;
    // 0x27 keeps ReadOnly, Hidden, System and Archive and drops Exec and NameIsUtf.
    attributes &= CabAttr::KeptMask;
}

bool IsCabinet(const QString& file, TCabinetInfo* info)
{
    QFile f(file);
    // Only a file that cannot be opened raises; unreadable content just gives false.
    if (!f.open(QIODevice::ReadOnly))
        ThrowOpen(file, errno ? errno : ENOENT);
    const QByteArray h = f.read(36);
    if (h.size() < 36 || !h.startsWith("MSCF"))
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(h.constData());
    const std::uint32_t size = Le32(p + 8);
    const std::uint32_t coffFiles = Le32(p + 16);
    // Version 1.x only, and the file entries must lie inside the stated size.
    if (p[25] != 1 || size < 36 || coffFiles < 36 || coffFiles >= size)
        return false;
    if (info) {
        // info is written only for a file that passed every check above.
        info->cbCabinet = std::int32_t(size);
        info->cFolders = Le16(p + 26);
        info->cFiles = Le16(p + 28);
        const std::uint16_t flags = Le16(p + 30);
        info->hasprev = flags & 1;
        info->hasnext = flags & 2;
        info->fReserve = flags & 4;
        info->setID = Le16(p + 32);
        info->iCabinet = Le16(p + 34);
    }
    return true;
}

std::vector<TCabEntry> ListEntries(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        ThrowOpen(file, errno ? errno : ENOENT);
    // Only the signature is checked here, not the checks of IsCabinet.
    const QByteArray h = f.read(36);
    if (h.size() < 36 || !h.startsWith("MSCF"))
        throw ESTCabinet(TCabErrorSource::FDI, FDIError::NotACabinet);
    const auto* p = reinterpret_cast<const unsigned char*>(h.constData());
    const std::uint32_t coffFiles = Le32(p + 16);
    const std::uint16_t count = Le16(p + 28);
    // QFile::seek can succeed past the end, so the position is also compared with the file size.
    if (!f.seek(coffFiles) || f.pos() != qint64(coffFiles) || qint64(coffFiles) > f.size())
        throw EStreamError("Failure setting file stream position");
    std::vector<TCabEntry> entries;
    entries.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        const QByteArray e = f.read(16);
        if (e.size() < 16)
            throw ESTCabinet(TCabErrorSource::FDI, FDIError::CorruptCabinet);
        const auto* q = reinterpret_cast<const unsigned char*>(e.constData());
        TCabEntry entry;
        // The member's offset at q + 4 is skipped; Date and Time are kept as the raw DOS fields.
        entry.Size = Le32(q);
        entry.Folder = Le16(q + 8);
        entry.Date = Le16(q + 10);
        entry.Time = Le16(q + 12);
        entry.Attributes = Le16(q + 14);
        // Names are at most 256 bytes; a longer run without its zero byte is damage.
        for (;;) {
            char c;
            if (!f.getChar(&c))
                throw ESTCabinet(TCabErrorSource::FDI, FDIError::CorruptCabinet);
            if (c == '\0')
                break;
            // Checked before the push, so 256 name bytes pass and a 257th raises.
            if (entry.Name.size() >= 256)
                throw ESTCabinet(TCabErrorSource::FDI, FDIError::CorruptCabinet);
            entry.Name.push_back(c);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void WriteCabinet(const QString& cabinetFile, const std::vector<TCabSourceFolder>& folders)
{
    const QFileInfo target(cabinetFile);
    // The target's folder is created first; the archive is later written into that same folder.
    if (!QDir().mkpath(target.absolutePath()))
        throw ESTCabinet(TCabErrorSource::FCI, FCIError::CabFile, errno ? errno : EACCES);

    GPtr<GCabCabinet> cab(gcab_cabinet_new());
    quint64 total = 0;
    for (const TCabSourceFolder& folder : folders) {
        // Checked before the empty-folder skip, so even an empty folder with another type raises;
        // empty folders are left out of the cabinet.
        if (folder.Compression != GCAB_COMPRESSION_NONE && folder.Compression != GCAB_COMPRESSION_MSZIP)
            throw ESTCabinet(TCabErrorSource::FCI, FCIError::BadComprType);
        if (folder.Files.empty())
            continue;
        GCabFolder* cabFolder = gcab_folder_new(folder.Compression);
        GError* raw = nullptr;
        if (!gcab_cabinet_add_folder(cab.get(), cabFolder, &raw)) {
            g_object_unref(cabFolder);
            GErrorPtr err(raw);
            throw ESTCabinet(TCabErrorSource::FCI, FCIError::CabFile);
        }
        // cabFolder is still used below; it stays alive through the cabinet's own reference.
        g_object_unref(cabFolder);  // the cabinet holds it
        for (const TCabSourceFile& src : folder.Files) {
            struct stat st {};
            const QByteArray path = Native(src.SourceFile);
            // The source is opened and stat'ed only to prove it exists now and to add up its size;
            // libgcab reads its contents when the cabinet is written.
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fstat(fd, &st) != 0) {
                const int e = errno;
                if (fd >= 0)
                    ::close(fd);
                throw ESTCabinet(TCabErrorSource::FCI, FCIError::OpenSrc, e);
            }
            ::close(fd);
            // total runs over every folder, so the limit applies to the cabinet as a whole.
            total += quint64(st.st_size);
            // Cabinet offsets and sizes are 32-bit; a larger script cannot be packed.
            if (total > 0x7FFF0000ull)
                throw ESTCabinet(TCabErrorSource::FCI, FCIError::CabFile, EFBIG);
            GPtr<GFile> gfile(g_file_new_for_path(path.constData()));
            GCabFile* cabFile = gcab_file_new_with_file(src.NameInCabinet.c_str(), gfile.get());
            // Any failure to add is reported as a missing source (OpenSrc, ENOENT); GErrorPtr
            // frees libgcab's error.
            if (!gcab_folder_add_file(cabFolder, cabFile, FALSE, nullptr, &raw)) {
                g_object_unref(cabFile);
                GErrorPtr err(raw);
                throw ESTCabinet(TCabErrorSource::FCI, FCIError::OpenSrc, ENOENT);
            }
            g_object_unref(cabFile);
            // Set after adding: adding reads the file's own (UTC) time.
            GDateTime* dt = GDateFromDos(src.Date, src.Time);
            if (dt) {
                gcab_file_set_date_time(cabFile, dt);
                g_date_time_unref(dt);
            }
            gcab_file_set_attributes(cabFile, src.Attributes);
        }
    }

    // Written beside the target and renamed over it, so no half-written archive remains.
    const QString tmpName = target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                            QStringLiteral(".%1.tmp").arg(::getpid());
    // Example: for /data/x.cab the archive is first written as /data/.x.cab.1234.tmp, 1234 being
    // the process id; being in the same folder lets rename replace the target in one step.
    const QByteArray tmpPath = Native(tmpName);
    GPtr<GFile> out(g_file_new_for_path(tmpPath.constData()));
    GError* raw = nullptr;
    GPtr<GFileOutputStream> stream(g_file_replace(out.get(), nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &raw));
    if (!stream) {
        GErrorPtr err(raw);
        throw ESTCabinet(TCabErrorSource::FCI, FCIError::CabFile, EACCES);
    }
    // The stream is closed even after a failed write, and both errors are kept so that a full disk
    // shows up as ENOSPC whichever of the two calls hit it.
    const bool ok = gcab_cabinet_write_simple(cab.get(), G_OUTPUT_STREAM(stream.get()), nullptr, nullptr, nullptr, &raw);
    GErrorPtr writeErr(raw);
    raw = nullptr;
    const bool closed = g_output_stream_close(G_OUTPUT_STREAM(stream.get()), nullptr, &raw);
    GErrorPtr closeErr(raw);
    if (!ok || !closed) {
        ::unlink(tmpPath.constData());
        int sys = 0;
        if (writeErr && writeErr->domain == G_IO_ERROR && writeErr->code == G_IO_ERROR_NO_SPACE)
            sys = ENOSPC;
        else if (closeErr && closeErr->domain == G_IO_ERROR && closeErr->code == G_IO_ERROR_NO_SPACE)
            sys = ENOSPC;
        // A not-found error while writing is taken as a source file that disappeared after the
        // checks above.
        if (writeErr && writeErr->domain == G_IO_ERROR && writeErr->code == G_IO_ERROR_NOT_FOUND)
            throw ESTCabinet(TCabErrorSource::FCI, FCIError::ReadSrc, ENOENT);
        throw ESTCabinet(TCabErrorSource::FCI, FCIError::CabFile, sys);
    }
    // If the rename fails the temporary file is removed, so the target stays as it was.
    if (::rename(tmpPath.constData(), Native(target.absoluteFilePath()).constData()) != 0) {
        const int e = errno;
        ::unlink(tmpPath.constData());
        throw ESTCabinet(TCabErrorSource::FCI, FCIError::CabFile, e);
    }
}

namespace {

// Pairs each planned member with its temporary name; ExtractCallback finds it by pointer identity,
// which holds because the same loaded cabinet is used for planning and extracting.
struct ExtractJob {
    std::vector<std::pair<GCabFile*, QString>> wanted;  // member and its temporary name
};

// TRUE extracts the member under its temporary name, FALSE skips every member that was not
// planned.
gboolean ExtractCallback(GCabFile* file, gpointer data)
{
    auto* job = static_cast<ExtractJob*>(data);
    for (const auto& w : job->wanted)
        if (w.first == file) {
            gcab_file_set_extract_name(file, QFile::encodeName(w.second).constData());
            return TRUE;
        }
    return FALSE;
}

// Maps a libgcab or GIO error to an FDI code; a missing error or an unknown domain counts as a
// corrupt cabinet.
int FdiCodeFor(const GError* e)
{
    if (!e)
        return FDIError::CorruptCabinet;
    if (e->domain == GCAB_ERROR) {
        switch (e->code) {
        case GCAB_ERROR_FORMAT: return FDIError::NotACabinet;
        case GCAB_ERROR_NOT_SUPPORTED: return FDIError::BadComprType;
        case GCAB_ERROR_INVALID_DATA: return FDIError::CorruptCabinet;
        default: return FDIError::MdiFail;
        }
    }
    if (e->domain == G_IO_ERROR) {
        switch (e->code) {
        case G_IO_ERROR_NO_SPACE:
        case G_IO_ERROR_PERMISSION_DENIED:
        case G_IO_ERROR_READ_ONLY:
        case G_IO_ERROR_IS_DIRECTORY:
            return FDIError::TargetFile;
        default: return FDIError::CorruptCabinet;
        }
    }
    return FDIError::CorruptCabinet;
}

}  // namespace

void ExtractCabinet(const QString& cabinetFile, const TCabTargetFunc& targetFor)
{
    // A stat failure is reported as CabinetNotFound carrying errno before anything else is opened.
    const QByteArray cabPath = Native(cabinetFile);
    {
        struct stat st {};
        if (::stat(cabPath.constData(), &st) != 0)
            throw ESTCabinet(TCabErrorSource::FDI, FDIError::CabinetNotFound, errno);
    }
    GPtr<GFile> gfile(g_file_new_for_path(cabPath.constData()));
    GError* raw = nullptr;
    GPtr<GFileInputStream> in(g_file_read(gfile.get(), nullptr, &raw));
    if (!in) {
        GErrorPtr err(raw);
        throw ESTCabinet(TCabErrorSource::FDI, FDIError::CabinetNotFound, EACCES);
    }
    {
        // The library takes some damaged headers for cabinets; our own reading is stricter.
        TCabinetInfo info;
        // Cabinets that belong to a set (with a previous or next cabinet) are refused as
        // WrongCabinet.
        if (!IsCabinet(cabinetFile, &info))
            throw ESTCabinet(TCabErrorSource::FDI, FDIError::NotACabinet);
        if (info.hasprev || info.hasnext)
            throw ESTCabinet(TCabErrorSource::FDI, FDIError::WrongCabinet);
        VerifyStructure(cabinetFile);
    }
    GPtr<GCabCabinet> cab(gcab_cabinet_new());
    if (!gcab_cabinet_load(cab.get(), G_INPUT_STREAM(in.get()), nullptr, &raw)) {
        GErrorPtr err(raw);
        throw ESTCabinet(TCabErrorSource::FDI, FdiCodeFor(err.get()));
    }

    struct Planned {
        TCabEntry entry;
        QString target;
        QString temp;
    };
    std::vector<Planned> plan;
    ExtractJob job;
    // The folder's position in the cabinet becomes entry.Folder, matching the index in the file
    // entries.
    GPtrArray* folders = gcab_cabinet_get_folders(cab.get());
    int index = 0;
    for (guint fi = 0; folders && fi < folders->len; ++fi) {
        auto* folder = static_cast<GCabFolder*>(g_ptr_array_index(folders, fi));
        std::unique_ptr<GSList, void (*)(GSList*)> files(gcab_folder_get_files(folder), g_slist_free);
        for (GSList* l = files.get(); l; l = l->next) {
            auto* file = static_cast<GCabFile*>(l->data);
            TCabEntry entry;
            entry.Name = gcab_file_get_name(file) ? gcab_file_get_name(file) : "";
            entry.Size = gcab_file_get_size(file);
            entry.Folder = std::uint16_t(fi);
            entry.Attributes = std::uint16_t(gcab_file_get_attributes(file));
            GDateTime* dt = gcab_file_get_date_time(file);  // a new reference
            DosFromGDate(dt, entry.Date, entry.Time);
            if (dt)
                g_date_time_unref(dt);
            // targetFor sees each member once, already converted to TCabEntry, and an empty answer
            // skips the member.
            const QString target = targetFor(entry);
            if (target.isEmpty())
                continue;
            // Temporary names are just a counter ("0", "1", ...), so member names with separators
            // or odd bytes never reach the file system before the rename.
            Planned p{entry, target, QString::number(index++)};
            job.wanted.emplace_back(file, p.temp);
            plan.push_back(std::move(p));
        }
    }
    // When no member is wanted, nothing is created on disk.
    if (plan.empty())
        return;

    // Everything is decompressed into a private folder beside the targets first, so a
    // damaged cabinet leaves no partial file and replaces nothing.
    const QString destDir = QFileInfo(plan.front().target).absolutePath();
    // The private folder sits beside the first target, and QTemporaryDir removes it with its
    // contents when it goes out of scope, so every throw below discards what was extracted.
    QTemporaryDir temp(destDir + QStringLiteral("/.kvextract-XXXXXX"));
    if (!temp.isValid())
        throw ESTCabinet(TCabErrorSource::FDI, FDIError::TargetFile, EACCES);
    GPtr<GFile> tempDir(g_file_new_for_path(Native(temp.path()).constData()));
    if (!gcab_cabinet_extract_simple(cab.get(), tempDir.get(), ExtractCallback, &job, nullptr, &raw)) {
        GErrorPtr err(raw);
        throw ESTCabinet(TCabErrorSource::FDI, FdiCodeFor(err.get()));
    }
    for (Planned& p : plan) {
        // p.temp becomes a full path here. A missing file or a size other than the stated one
        // raises CorruptCabinet before any target is touched.
        p.temp = temp.path() + QLatin1Char('/') + p.temp;
        struct stat st {};
        if (::stat(Native(p.temp).constData(), &st) != 0 || std::uint64_t(st.st_size) != p.entry.Size)
            throw ESTCabinet(TCabErrorSource::FDI, FDIError::CorruptCabinet);
    }
    for (const Planned& p : plan) {
        const QByteArray tmp = Native(p.temp);
        const QDateTime when = DateTimeFromDos(p.entry.Date, p.entry.Time);
        if (when.isValid()) {
            struct timespec times[2];
            // Access and modification times are both set to the member time; a failure of
            // utimensat is ignored.
            times[0].tv_sec = times[1].tv_sec = when.toSecsSinceEpoch();
            times[0].tv_nsec = times[1].tv_nsec = 0;
            ::utimensat(AT_FDCWD, tmp.constData(), times, 0);
        }
        // The file was created under the process umask; read-only members lose the write bits.
        struct stat st {};
        if ((p.entry.Attributes & CabAttr::ReadOnly) && ::stat(tmp.constData(), &st) == 0)
            ::chmod(tmp.constData(), st.st_mode & 07555);
        // A directory at the target path is reported as TargetFile with EISDIR.
        if (QFileInfo(p.target).isDir())
            throw ESTCabinet(TCabErrorSource::FDI, FDIError::TargetFile, EISDIR);
        if (::rename(tmp.constData(), Native(p.target).constData()) != 0)
            throw ESTCabinet(TCabErrorSource::FDI, FDIError::TargetFile, errno);
    }
}

}  // namespace Cabinet
