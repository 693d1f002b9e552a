/*
 * Copies files and replaces file contents through raw POSIX descriptors, reporting failures as
 * exceptions or as false with errno set, and splits file names into name and extension.
 * StreamCopyFile streams the source into the destination in fixed chunks. WriteFileReplacing
 * writes a uniquely named sibling file and renames it over the target. The two SplitFileExt
 * overloads apply the same rule to QString and std::string.
 */
#include "client/FileUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "platform/Exception.h"

namespace {

// Turns an errno value into the system's text for the exception messages below.
std::string OsMessage(int err) { return std::system_category().message(err); }

// Closes its descriptor when it goes out of scope, so every throw releases it; setting fd to -1
// gives up ownership.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void StreamCopyFile(const QString& source, const QString& destination) {
    const QByteArray src = QFile::encodeName(source);
    const QByteArray dst = QFile::encodeName(destination);
    auto openError = [&](int err) {
        return EFOpenError("Cannot open file \"" + source.toStdString() + "\". " + OsMessage(err));
    };
    auto createError = [&](const std::string& why) {
        return EFCreateError("Cannot create file \"" + destination.toStdString() + "\". " + why);
    };

    Fd in;
    in.fd = ::open(src.constData(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) throw openError(errno);
    struct stat srcStat {};
    if (::fstat(in.fd, &srcStat) != 0) throw openError(errno);
    // A directory can be opened read-only, so it is caught here and reported as an open error with
    // EISDIR.
    if (S_ISDIR(srcStat.st_mode)) throw openError(EISDIR);

    // Creating the destination empties it: copying a file onto itself would lose it.
    struct stat dstStat {};
    // A destination that does not exist yet fails stat and skips the check.
    if (::stat(dst.constData(), &dstStat) == 0 && dstStat.st_dev == srcStat.st_dev &&
        dstStat.st_ino == srcStat.st_ino)
        throw createError("The source and the destination are the same file.");

    Fd out;
    out.fd = ::open(dst.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out.fd < 0) throw createError(OsMessage(errno));

    char buf[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw EReadError("Stream read error. " + OsMessage(errno));
        }
        if (got == 0) break;
        ssize_t done = 0;
        // write may take only part of a chunk; the loop goes on until the whole chunk is out, and
        // EINTR retries the same write.
        while (done < got) {
            const ssize_t put = ::write(out.fd, buf + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                throw EWriteError("Stream write error. " + OsMessage(errno));
            }
            done += put;
        }
    }
    // fd is cleared before close so the Fd destructor never closes it a second time, and a failing
    // close still becomes a write error.
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) throw EWriteError("Stream write error. " + OsMessage(errno));
}

bool WriteFileReplacing(const QString& fileName, const QByteArray& data) {
    const QFileInfo info(fileName);
    const QByteArray target = QFile::encodeName(fileName);
    // Each try takes a random name; a name already taken (EEXIST) moves on to the next, and after
    // 16 such collisions the call fails with EEXIST.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Beside the file, so that the rename stays on its file system.
        const QByteArray part =
            QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                              QString::number(QRandomGenerator::system()->generate64(), 36) + QStringLiteral(".part"));
        // O_EXCL with O_NOFOLLOW never opens an existing file or a link at that name.
        const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t put = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            done += put;
        }
        // A short write takes the write's errno, or EIO when errno is 0.
        int err = done == data.size() ? 0 : (errno ? errno : EIO);
        // A close error counts only when nothing failed before it.
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err == 0 && ::rename(part.constData(), target.constData()) != 0) err = errno;
        if (err != 0) {
            ::unlink(part.constData());
            // Set again after unlink, which may itself change errno.
            errno = err;
            return false;
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

void SplitFileExt(const QString& fileName, QString& name, QString& ext) {
    qsizetype i = fileName.size() - 1;
    while (i >= 0) {
        const QChar c = fileName.at(i);
        if (c == u'.' || c == u'\\' || c == u':' || c == u'/') break;
        --i;
    }
    if (i >= 0 && fileName.at(i) == u'.') {
        name = fileName.left(i);
        ext = fileName.mid(i);
    } else {
        name = fileName;
        ext.clear();
    }
}

void SplitFileExt(const std::string& fileName, std::string& name, std::string& ext) {
    // The same rule in one search: the last separator or dot decides.
    const size_t i = fileName.find_last_of(".\\:/");
    if (i != std::string::npos && fileName[i] == '.') {
        name = fileName.substr(0, i);
        ext = fileName.substr(i);
    } else {
        name = fileName;
        ext.clear();
    }
}
