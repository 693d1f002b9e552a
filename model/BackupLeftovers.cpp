/*
 * Clears what killed backups and restores left behind, by file name alone: a name only counts when
 * it fits one of the patterns below and the process ids in it are gone. Each candidate is then
 * checked with OwnFile before removal. The backup scan also removes the matching twelve-digit
 * script. The restore scan removes whole work folders.
 */
#include "model/BackupLeftovers.h"

#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// A plain file (not a link) of this user.
bool OwnFile(const QString& path, bool directory = false) {
    struct stat st {};
    // lstat does not follow a link, so a link with a leftover's name fails the type check instead
    // of reporting its target.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (st.st_uid != ::geteuid()) return false;
    return directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

bool Dead(const QString& pid) {
    bool ok = false;
    const qint64 id = pid.toLongLong(&ok);
    // An id that does not parse, is 0 or is this process's own counts as alive, so its files are
    // kept.
    return ok && id > 0 && id != QCoreApplication::applicationPid() && !ProcessRuns(id);
}

}  // namespace

bool ProcessRuns(qint64 pid) {
    if (pid <= 0 || pid > 0x7FFFFFFF) return false;
    // Signal 0 only probes; EPERM means the process exists under another user. The range check
    // rejects ids that do not fit pid_t or would name a process group.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

int RemoveBackupLeftovers(const QString& folder) {
    static const QRegularExpression part(QStringLiteral("^\\.(\\d{12})\\.kvb\\.(\\d+)\\.part$"));
    static const QRegularExpression packing(QStringLiteral("^\\.\\.(\\d{12})\\.kvb\\.(\\d+)\\.part\\.(\\d+)\\.tmp$"));
    int removed = 0;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        QRegularExpressionMatch m = part.match(name);
        bool dead = m.hasMatch() && Dead(m.captured(2));
        if (!m.hasMatch()) {
            m = packing.match(name);
            // A .tmp file needs both ids dead, so "..000000000001.kvb.41.part.57.tmp" goes only
            // when neither 41 nor 57 runs.
            dead = m.hasMatch() && Dead(m.captured(2)) && Dead(m.captured(3));
        }
        if (!dead) continue;
        const QString path = dir.filePath(name);
        if (!OwnFile(path) || !QFile::remove(path)) continue;
        ++removed;
        // The script of that run: its name was reserved by the dead process.
        const QString script = dir.filePath(m.captured(1));
        if (OwnFile(script) && QFile::remove(script)) ++removed;
    }
    return removed;
}

QString RestoreWorkFolderTemplate() {
    return QDir::tempPath() + QStringLiteral("/kelvane-restore-%1-XXXXXX").arg(QCoreApplication::applicationPid());
}

int RemoveRestoreLeftovers() {
    static const QRegularExpression work(QStringLiteral("^kelvane-restore-(\\d+)-[A-Za-z0-9]{6}$"));
    int removed = 0;
    const QDir temp(QDir::tempPath());
    for (const QString& name : temp.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch m = work.match(name);
        if (!m.hasMatch() || !Dead(m.captured(1))) continue;
        const QString path = temp.filePath(name);
        if (OwnFile(path, true) && QDir(path).removeRecursively()) ++removed;
    }
    return removed;
}
