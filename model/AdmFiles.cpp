/*
 * Path and file helpers for the object model, built on Qt and POSIX calls: a data folder under the
 * XDG base directory, escaping of names into single path components, listing and stem handling,
 * folder creation and renames that do not replace. The NUL check comes in two forms that share
 * NulCharacterMessage. RefuseNulCharacter scans text already loaded, and LoadQueryText calls it
 * after TWideStringList::LoadFromFile. RefuseNulCharacterInFile streams the raw file in fixed
 * blocks instead. Failures come back either as false (MakeFolderTree adds the errno text) or as
 * EFOpenError, EReadError and EConvertError.
 */
#include "model/AdmFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "platform/Exception.h"
#include "platform/StringList.h"

QString ProgramFolder()
{
    // qEnvironmentVariable gives an empty string both when the variable is unset and when it is
    // set empty, so both cases fall back to the home default.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // The base directory specification ignores relative paths.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return JoinPath(base, QStringLiteral("Kelvane")) + QLatin1Char('/');
}

QString SafeFolderName(const QString& name)
{
    // The three whole-name cases come before the loop because their characters would pass through
    // unchanged. A name escaped by the loop can only start with '%' as "%25", "%2F" or "%00", so
    // neither "%" nor "%2E" can collide with an escaped ordinary name.
    if (name.isEmpty()) return QStringLiteral("%");
    if (name == QLatin1String(".")) return QStringLiteral("%2E");
    if (name == QLatin1String("..")) return QStringLiteral("%2E%2E");
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        // Escaping '%' first keeps the mapping one-to-one: "a/b" becomes "a%2Fb", while a literal
        // "a%2Fb" becomes "a%252Fb".
        if (c == QLatin1Char('%'))
            out += QStringLiteral("%25");
        else if (c == QLatin1Char('/'))
            out += QStringLiteral("%2F");
        else if (c.unicode() == 0)
            out += QStringLiteral("%00");
        else
            out += c;
    }
    return out;
}

QString DefaultQuerySavePath(const QString& connectionName)
{
    // No separator is inserted because ProgramFolder already ends with '/'.
    return ProgramFolder() + SafeFolderName(connectionName);
}

QString JoinPath(const QString& folder, const QString& name)
{
    // An empty folder yields the bare name, that is, a path relative to the working directory.
    if (folder.isEmpty()) return name;
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

QStringList FilesWithExtension(const QString& folder, const QString& ext)
{
    QStringList result;
    QDir dir(folder);
    // A QDir built from an empty string refers to the current directory, so the empty check keeps
    // that directory from being listed.
    if (folder.isEmpty() || !dir.exists()) return result;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& fi : entries) {
        const QString name = fi.fileName();
        // The strict size test keeps a file named exactly ".sql" from matching ext ".sql", while
        // ".x.sql" (6 characters against 4) still matches.
        if (name.size() > ext.size() && name.endsWith(ext, Qt::CaseInsensitive))
            result << name;
    }
    return result;
}

QString StripExtension(const QString& fileName)
{
    // Only the last dot counts, and a leading dot is treated like any other: ".hidden" gives an
    // empty stem.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

bool MakeFolderTree(const QString& path, QString* why)
{
    // Relative paths are resolved against the working directory and cleaned, so "." and ".."
    // segments are gone before the walk from the root begins.
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    auto fail = [&](int e) {
        if (why) *why = QString::fromLocal8Bit(std::strerror(e));
        return false;
    };
    QString built;
    // Each prefix is handled in turn from the root: for "/a/b" it checks or creates "/a", then
    // "/a/b".
    for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        built += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(built);
        struct stat st {};
        // stat follows symbolic links, so a link to a folder counts as an existing folder. Any
        // other existing entry stops the walk with ENOTDIR.
        if (::stat(native.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
            continue;
        }
        // EEXIST is accepted because the folder may appear between the stat and the mkdir. When
        // stat fails for another reason, the errno from mkdir becomes the reported reason.
        if (::mkdir(native.constData(), 0777) != 0 && errno != EEXIST) return fail(errno);
    }
    return true;
}

bool RenameFileNoReplace(const QString& oldPath, const QString& newPath)
{
    const QByteArray from = QFile::encodeName(oldPath);
    const QByteArray to = QFile::encodeName(newPath);
    // With RENAME_NOREPLACE the existence check and the rename happen in one call, which fails
    // with EEXIST when newPath is present.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Only EINVAL and ENOSYS, meaning the flag or the call is unsupported, reach the fallback.
    // EEXIST, ENOENT and every other error return false here.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails when the name is taken.
    if (::link(from.constData(), to.constData()) != 0) return false;
    // When the old name cannot be removed, the new link is removed again so the file keeps only
    // its old name. Between link and unlink, both names exist for a moment.
    if (::unlink(from.constData()) != 0) {
        ::unlink(to.constData());
        return false;
    }
    return true;
}

bool IsPlainFileStem(const QString& name)
{
    // Unlike SafeFolderName, nothing is escaped here; an unfit name is rejected so that callers
    // can show a message.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c.unicode() == 0) return false;
    return true;
}

QString LoadQueryText(const QString& fileName)
{
    TWideStringList lines;
    lines.LoadFromFile(fileName);
    QString text = lines.Text();
    // The check runs on the joined Text(), so the line number in the message counts the line ends
    // of that text.
    RefuseNulCharacter(text, fileName);
    return text;
}

void RefuseNulCharacter(const QString& text, const QString& fileName)
{
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul < 0) return;
    qint64 line = 1;
    // text[i + 1] exists: the NUL stands behind i.
    for (qsizetype i = 0; i < nul; ++i)
        if (text[i] == QLatin1Char('\n') || (text[i] == QLatin1Char('\r') && text[i + 1] != QLatin1Char('\n')))
            ++line;
    throw EConvertError(NulCharacterMessage(fileName, line));
}

void RefuseNulCharacterInFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError("Cannot open file \"" + fileName.toStdString() + "\". " + file.errorString().toStdString());
    char mark[2] = {0, 0};
    // When fewer than two bytes can be peeked, utf16 is false and the file is scanned byte by
    // byte; le only matters when utf16 holds.
    const bool utf16 = file.peek(mark, 2) == 2 && ((mark[0] == '\xFF' && mark[1] == '\xFE') ||
                                                    (mark[0] == '\xFE' && mark[1] == '\xFF'));
    const bool le = mark[0] == '\xFF';
    // A UTF-16 file is looked at a code unit at a time (the mark is none); even reads keep
    // the units whole.
    const qint64 unit = utf16 ? 2 : 1;
    const qint64 start = utf16 ? 2 : 0;
    // The block size of 1 << 20 bytes is even, so a full block always holds whole UTF-16 units.
    std::string block(std::size_t(1) << 20, '\0');
    // Reads the next block whole (short only at the end); its size in units.
    auto readBlock = [&]() -> qint64 {
        qint64 n = 0;
        while (n < qint64(block.size())) {
            // read may return fewer bytes than asked before the end, so the loop keeps reading
            // until the block is full or read returns 0.
            const qint64 got = file.read(block.data() + n, qint64(block.size()) - n);
            if (got < 0)
                throw EReadError("Read error on \"" + fileName.toStdString() + "\": " + file.errorString().toStdString());
            if (got == 0) break;
            n += got;
        }
        // In a UTF-16 file, the division drops a trailing odd byte at the end of the file, and
        // that byte is never examined.
        return n / unit;
    };
    // The file position of the first NUL, a memchr away in the usual case.
    qint64 nul = -1;
    // peek does not move the position, so this seek skips the mark for UTF-16 and starts at 0
    // otherwise.
    file.seek(start);
    // at is the file offset of block[0]. The scan ends at the first NUL or after a short block,
    // which marks the end of the file.
    for (qint64 at = start; nul < 0;) {
        const qint64 units = readBlock();
        if (unit == 1) {
            if (const void* p = std::memchr(block.data(), 0, std::size_t(units)))
                nul = at + (static_cast<const char*>(p) - block.data());
        } else {
            for (qint64 i = 0; i < units; ++i)
                if (block[std::size_t(2 * i)] == 0 && block[std::size_t(2 * i + 1)] == 0) {
                    nul = at + 2 * i;
                    break;
                }
        }
        // A full block means more data may follow. A file whose size is an exact multiple of the
        // block takes one more read, which returns 0 units.
        if (units * unit < qint64(block.size())) break;
        at += units * unit;
    }
    if (nul < 0) return;
    // Only a refused file has its lines counted: LF, CR LF and CR each end one.
    qint64 line = 1;
    bool lastCR = false;
    // The second pass reads again from the start and counts line ends only up to the offset of the
    // NUL.
    file.seek(start);
    for (qint64 at = start; at < nul;) {
        // (nul - at) / unit is the number of units still before the NUL, so no unit at or past it
        // is examined.
        const qint64 units = std::min(readBlock(), (nul - at) / unit);
        if (units <= 0) break;
        for (qint64 i = 0; i < units; ++i) {
            const char* p = block.data() + unit * i;
            // CR and LF have a zero high byte: low first in LE, last in BE.
            const char c = unit == 1 ? *p : (le ? (p[1] == 0 ? p[0] : 'x') : (p[0] == 0 ? p[1] : 'x'));
            if (lastCR && c != '\n') ++line;
            lastCR = c == '\r';
            if (c == '\n') ++line;
        }
        at += units * unit;
    }
    if (lastCR) ++line;  // a CR alone before the NUL ended its line
    throw EConvertError(NulCharacterMessage(fileName, line));
}

std::string NulCharacterMessage(const QString& fileName, qint64 line)
{
    return "The file \"" + fileName.toStdString() + "\" holds a NUL character at line " + std::to_string(line) +
           "; nothing of it was loaded or run.";
}

QString RunningProgramPath()
{
    // Without a QCoreApplication, applicationFilePath cannot be used, so the /proc/self/exe link
    // is resolved instead; canonicalFilePath is empty if that fails.
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

bool ExecuteFile(const QString& fileName, const QString& /*parameters*/,
                 const QString& /*defaultFolder*/, int /*showCommand*/)
{
    if (fileName.isEmpty()) return false;
    // Text holding "://" is taken as a URL; anything else is treated as a local file path.
    const QUrl url = fileName.contains(QStringLiteral("://")) ? QUrl(fileName)
                                                             : QUrl::fromLocalFile(fileName);
    return QDesktopServices::openUrl(url);
}
