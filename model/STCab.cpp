/*
 * Implements the cabinet writer, the cabinet reader and the packing of a backup script into
 * "<script>.kvb". The writer only gathers files into folders in memory: FlushCabinet or
 * CloseCabinet(true) writes the one cabinet, and after that no file may be added. The reader
 * checks every member name before anything is written, and it extracts each member under its base
 * name only. Both archive paths write under a hidden part name that holds the process id, rename
 * it to the archive without replacing any file, and delete the script only once the archive
 * exists.
 */
#include "model/STCab.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "model/AdmFiles.h"
#include "platform/CabinetStream.h"
#include "platform/Exception.h"

namespace {

// Names travel as UTF-8 in std::string; these two convert between that and QString.
QString FromLocal(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string ToLocal(const QString& s) { return s.toUtf8().toStdString(); }

// The part after the last "\", "/" or ":".
std::string BaseName(const std::string& name)
{
    // Example: "a\\b/c:d.sql" gives "d.sql". A name that ends in a separator gives an empty
    // string, which SafeMemberName refuses.
    const auto pos = name.find_last_of("\\/:");
    return pos == std::string::npos ? name : name.substr(pos + 1);
}

bool EndsWithNoCase(const std::string& s, const char* suffix)
{
    // The comparison ignores case, so "X.KVB" counts as ending in ".kvb".
    return QString::fromUtf8(s).endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

}  // namespace

// ---- writer ----

TSTCabWriter::TSTCabWriter() = default;

TSTCabWriter::~TSTCabWriter()
{
    // A destructor must not throw, so errors are swallowed. Files that were added but not flushed
    // are dropped, not written.
    try {
        CloseCabinet(false);
    } catch (...) {
    }
}

void TSTCabWriter::OpenCabinet(const std::string& fileName)
{
    // Any open set is dropped unwritten. One empty folder is always in place, so AddFile can use
    // FFolders.back().
    CloseCabinet(false);
    FFileName = QFileInfo(FromLocal(fileName)).absoluteFilePath();
    FFolders.clear();
    FFolders.emplace_back();
    FFilesInCabinet = 0;
    FFilesInFolder = 0;
    FFlushed = false;
    FOpen = true;
}

void TSTCabWriter::AddFile(const std::string& sourceFile, const std::string& nameInCabinet, bool /*execute*/)
{
    if (!FOpen)
        throw ESTCabinet(TCabErrorSource::FCI, FCIError::CabFile);
    if (OnBeforeFileAdd) {
        bool skip = false;
        OnBeforeFileAdd(*this, sourceFile, skip);
        if (skip)
            return;
    }
    // A threshold of zero means no limit. Reaching the cabinet file count writes the cabinet, and
    // the FFlushed check below then throws: with a threshold of 2, the third AddFile writes the
    // first two files and is refused. Reaching the folder count only starts a new folder.
    if (FCabinetFileCountThreshold && FFilesInCabinet >= FCabinetFileCountThreshold)
        FlushCabinet();
    else if (FFolderFileCountThreshold && FFilesInFolder >= FFolderFileCountThreshold)
        FlushFolder();
    // Only one cabinet per set is written; a file after the cabinet was flushed has nowhere to go.
    if (FFlushed)
        throw ESTCabinet(TCabErrorSource::FCI, FCIError::CabFile);

    int compression = 0;
    // Only stored (0) and MSZIP (1) can be written. LZX, which is FCompressionType's default,
    // throws, so a type must be set before the first AddFile.
    switch (FCompressionType) {
    case TSTCabCompressionType::cctNone: compression = 0; break;
    case TSTCabCompressionType::cctMsZip: compression = 1; break;
    case TSTCabCompressionType::cctLzx: throw ESTCabinet(TCabErrorSource::FCI, FCIError::BadComprType);
    }
    TCabSourceFolder& folder = FFolders.back();
    // Each folder holds one compression kind. A change of type opens a new folder only when the
    // current one already has files; an empty folder just takes the new kind.
    if (!folder.Files.empty() && folder.Compression != compression) {
        FFolders.emplace_back();
        FFilesInFolder = 0;
    }
    FFolders.back().Compression = compression;

    TCabSourceFile file;
    file.SourceFile = FromLocal(sourceFile);
    file.NameInCabinet = nameInCabinet;
    // One leading backslash is dropped from the member name.
    if (!file.NameInCabinet.empty() && file.NameInCabinet.front() == '\\')
        file.NameInCabinet.erase(0, 1);
    // The date, time and attributes are taken from the source when it is added, not when the
    // cabinet is written.
    Cabinet::FileDosInfo(file.SourceFile, file.Date, file.Time, file.Attributes);
    FFolders.back().Files.push_back(std::move(file));
    ++FFilesInCabinet;
    ++FFilesInFolder;
}

void TSTCabWriter::FlushFolder()
{
    if (!FOpen || FFlushed)
        return;
    // Nothing happens when the set is closed or already written. An empty current folder is reused
    // rather than followed by another empty one.
    if (!FFolders.back().Files.empty()) {
        FFolders.emplace_back();
        FFilesInFolder = 0;
    }
}

void TSTCabWriter::FlushCabinet()
{
    if (!FOpen || FFlushed)
        return;
    // If WriteCabinet throws, FFlushed stays false and the set stays open.
    Cabinet::WriteCabinet(FFileName, FFolders);
    FFlushed = true;
}

void TSTCabWriter::CloseCabinet(bool flush)
{
    if (!FOpen)
        return;
    // The set counts as closed even when the flush fails.
    FOpen = false;
    if (flush && !FFlushed) {
        // The folders are moved out before writing, so the writer holds none afterwards whether or
        // not WriteCabinet succeeds.
        auto folders = std::move(FFolders);
        FFolders.clear();
        Cabinet::WriteCabinet(FFileName, folders);
    }
    FFolders.clear();
}

// ---- reader ----

bool TSTCabReader::IsCabinet(const std::string& fileName, TCabinetInfo* info)
{
    return Cabinet::IsCabinet(FromLocal(fileName), info);
}

std::string TSTCabReader::SafeMemberName(const std::string& memberName, const std::string& cabinetFile)
{
    // Only the base name is used, so any folders in a member's name are ignored and the file lands
    // in the destination folder itself.
    const std::string base = BaseName(memberName);
    if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string::npos)
        return {};
    // A member must not replace a backup archive of the same folder, old or new.
    if (EndsWithNoCase(base, ".kvb") || EndsWithNoCase(base, ".kvt") || EndsWithNoCase(base, ".kvt.bak"))
        return {};
    // Unlike the suffix checks above, this match with the cabinet's own file name is
    // case-sensitive.
    if (QString::fromUtf8(base) == QFileInfo(FromLocal(cabinetFile)).fileName())
        return {};
    return base;
}

void TSTCabReader::ExtractFiles(const std::string& cabinetFile, const std::string& destinationFolder,
                                bool /*thisCabinetOnly*/)
{
    // Only single-cabinet sets exist here, so "this cabinet only" and the whole set coincide.
    const QString cabinet = QFileInfo(FromLocal(cabinetFile)).absoluteFilePath();
    const QString folder = QDir(FromLocal(destinationFolder)).absolutePath();
    // mkpath also creates missing parent folders. Any failure is reported as EACCES, whatever its
    // cause.
    if (!QDir().mkpath(folder))
        throw ESTCabinet(TCabErrorSource::FDI, FDIError::TargetFile, EACCES);

    // Every member name is checked before anything is written.
    TCabinetInfo info;
    // The checks run in this order: the file exists, its header is a cabinet, the file is at least
    // the size its header declares (a shorter, truncated file counts as corrupt), and every member
    // name is acceptable.
    if (!QFileInfo::exists(cabinet))
        throw ESTCabinet(TCabErrorSource::FDI, FDIError::CabinetNotFound, ENOENT);
    if (!Cabinet::IsCabinet(cabinet, &info))
        throw ESTCabinet(TCabErrorSource::FDI, FDIError::NotACabinet);
    if (QFileInfo(cabinet).size() < info.cbCabinet)
        throw ESTCabinet(TCabErrorSource::FDI, FDIError::CorruptCabinet);
    for (const TCabEntry& entry : Cabinet::ListEntries(cabinet))
        if (SafeMemberName(entry.Name, ToLocal(cabinet)).empty())
            throw ESTCabinet(TCabErrorSource::FDI, FDIError::WrongCabinet);

    Cabinet::ExtractCabinet(cabinet, [&](const TCabEntry& entry) -> QString {
        // The default target is the member's base name in the folder. OnCopyFile may replace it or
        // abort the whole extraction.
        QString target = folder + QLatin1Char('/') + FromLocal(SafeMemberName(entry.Name, ToLocal(cabinet)));
        if (OnCopyFile) {
            bool abort = false;
            OnCopyFile(*this, entry, target, abort);
            if (abort)
                throw ESTCabinet(TCabErrorSource::FDI, FDIError::UserAbort);
        }
        // With croDontOverwriteReadOnlyFiles set, an existing file this process cannot write gets
        // an empty path. That is the same value OnCopyFile uses to skip a member.
        if (!target.isEmpty() && (FOptions & unsigned(TSTCabReaderOption::croDontOverwriteReadOnlyFiles))) {
            const QFileInfo fi(target);
            if (fi.exists() && ::access(QFile::encodeName(target).constData(), W_OK) != 0)
                return {};
        }
        return target;
    });
}

bool TSTCabReader::EnumFiles(const std::string& fileName, const TSTCabReaderEnumFileEvent& callback)
{
    const QString file = FromLocal(fileName);
    // A file that is not a cabinet returns false without any callback. An empty callback just
    // visits every entry, and the size is narrowed to int32.
    if (!Cabinet::IsCabinet(file))
        return false;
    for (const TCabEntry& entry : Cabinet::ListEntries(file)) {
        bool abort = false;
        if (callback)
            callback(*this, entry.Name, std::int32_t(entry.Size), entry.Folder, entry.Date, entry.Time,
                     entry.Attributes, abort);
        if (abort)
            break;
    }
    return true;
}

// ---- packing a backup ----

void CompressBackupFile(const QString& fileName)
{
    const QFileInfo script(fileName);
    const std::string source = ToLocal(script.absoluteFilePath());
    // Written under a name of this process, then given its name only where none exists:
    // a backup of the same name made meanwhile is never replaced.
    const QString archive = script.absoluteFilePath() + QStringLiteral(".kvb");
    // Example: for script "/b/x" the archive is "/b/x.kvb" and the part file is
    // "/b/.x.kvb.<pid>.part".
    const QString part = script.absolutePath() + QStringLiteral("/.") + script.fileName() +
                         QStringLiteral(".kvb.%1.part").arg(::getpid());
    {
        // The writer's scope ends before the rename, and CloseCabinet(true) is what writes the
        // part file.
        TSTCabWriter writer;
        writer.SetCompressionType(TSTCabCompressionType::cctMsZip);
        writer.OpenCabinet(ToLocal(part));
        writer.AddFile(source, ToLocal(script.fileName()), false);
        writer.CloseCabinet(true);
    }
    if (!RenameFileNoReplace(part, archive)) {
        // errno is saved first, since QFile::remove may change it before the message is built.
        const int e = errno;
        QFile::remove(part);
        throw EOSError(QStringLiteral("Cannot create the archive \"%1\": %2")
                           .arg(archive, e == EEXIST ? QStringLiteral("it exists already")
                                                     : QString::fromLocal8Bit(::strerror(e))));
    }
    // The archive is complete; only now may the script go.
    if (!QFile::remove(script.absoluteFilePath()) && script.exists())
        throw EOSError(QStringLiteral("Cannot delete file \"%1\".").arg(script.absoluteFilePath()));
}

TBackupArchiveWriter::TBackupArchiveWriter(const QString& scriptFile)
{
    const QFileInfo script(scriptFile);
    FScript = script.absoluteFilePath();
    FArchive = FScript + QStringLiteral(".kvb");
    // The process id in the name tells a later run whether this one still works on it.
    FPart = script.absolutePath() + QStringLiteral("/.") + script.fileName() +
            QStringLiteral(".kvb.%1.part").arg(::getpid());
    // O_EXCL refuses a part file that already exists. On failure the reserved script name is
    // removed, so the failed run leaves nothing reserved.
    FFd = ::open(QFile::encodeName(FPart).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (FFd < 0) {
        const int e = errno;
        QFile::remove(FScript);
        FDone = true;
        throw EFCreateError("Cannot create file \"" + FPart.toStdString() + "\". " + ::strerror(e));
    }
    // The stream writes through FFd into a member named after the script's file name.
    FStream = std::make_unique<TCabinetStream>(FFd, ToLocal(script.fileName()));
}

TBackupArchiveWriter::~TBackupArchiveWriter() { Discard(); }

QIODevice* TBackupArchiveWriter::Device() { return FStream.get(); }

void TBackupArchiveWriter::Discard()
{
    // The stream is destroyed before the descriptor it writes to is closed. Once FDone is set,
    // nothing more is unlinked, so a second Discard or one after Commit leaves files alone.
    FStream.reset();
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (FDone) return;
    FDone = true;
    ::unlink(QFile::encodeName(FPart).constData());
    ::unlink(QFile::encodeName(FScript).constData());
}

void TBackupArchiveWriter::Commit()
{
    // Calling Commit after Discard, or after a Commit that completed, throws.
    if (FDone || !FStream)
        throw EOSError(QStringLiteral("Cannot create the archive \"%1\"").arg(FArchive));
    // The member is dated when its script ends, as a packed script file was.
    std::uint16_t date = 0, time = 0;
    Cabinet::DosFromDateTime(QDateTime::currentDateTime(), date, time);
    std::uint16_t attributes = CabAttr::Archive;
    // A script name that starts with a dot gives a member with the hidden attribute.
    if (QFileInfo(FScript).fileName().startsWith(QLatin1Char('.'))) attributes |= CabAttr::Hidden;
    if (!FStream->Finish(date, time, attributes)) {
        const QString reason = FStream->errorString();
        Discard();
        throw EWriteError(QStringLiteral("Cannot write the archive \"%1\": %2").arg(FArchive, reason).toStdString());
    }
    FStream.reset();
    // The result and errno of close are checked, because a delayed write error can surface only
    // here.
    const int closed = ::close(FFd);
    const int closeError = errno;
    FFd = -1;
    if (closed != 0) {
        Discard();
        throw EWriteError(QStringLiteral("Cannot write the archive \"%1\": %2")
                              .arg(FArchive, QString::fromLocal8Bit(::strerror(closeError)))
                              .toStdString());
    }
    // The rename never replaces a file: an existing archive gives EEXIST and the "it exists
    // already" message, and Discard then removes both the part file and the script.
    if (!RenameFileNoReplace(FPart, FArchive)) {
        const int e = errno;
        Discard();
        throw EOSError(QStringLiteral("Cannot create the archive \"%1\": %2")
                           .arg(FArchive, e == EEXIST ? QStringLiteral("it exists already")
                                                      : QString::fromLocal8Bit(::strerror(e))));
    }
    // FDone is set before the script is removed, so the destructor's Discard leaves the renamed
    // archive untouched.
    FDone = true;
    ::unlink(QFile::encodeName(FScript).constData());
}

QString CreateBackupScriptFile(const QString& folder, const QDateTime& time)
{
    // Up to 3600 names are tried, one per second starting at time. O_EXCL reserves a name, and
    // EEXIST moves on to the next second: if "…120000" is taken, "…120001" is tried.
    for (int second = 0; second < 3600; ++second) {
        const QString path = folder + QLatin1Char('/') + time.addSecs(second).toString(QStringLiteral("yyMMddHHmmss"));
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw EFCreateError("Cannot create file \"" + path.toStdString() + "\". " + ::strerror(errno));
        }
        ::close(fd);
        // The archive of a backup that finished in this second holds the name too.
        if (QFileInfo::exists(path + QStringLiteral(".kvb"))) {
            QFile::remove(path);
            continue;
        }
        return path;
    }
    throw EFCreateError("Cannot create a backup file in \"" + folder.toStdString() + "\": every name of the hour is taken");
}
