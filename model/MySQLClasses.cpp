/*
 * Free-standing helpers for many windows: copying one server's login settings to another, checking
 * a typed port, creating folder trees and temporary files, splitting text by a separator or into
 * command-line words, and screening file names. The functions keep no shared state.
 * ForceDirectoryTree builds on FolderExists and FolderPart, and MakeTempFileName on GetTempFolder.
 */
#include "model/MySQLClasses.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "client/MySQLServer.h"
#include "platform/CommandLineWords.h"
#include "platform/Exception.h"

void AssignConnection(TMySQLServer& source, TMySQLServer& dest) { source.Login().ApplyTo(dest); }

void AssignConnection(TMySQLServer* source, TMySQLServer* dest) {
    if (!source || !dest) throw EInvalidArgument("AssignConnection: no server given");
    AssignConnection(*source, *dest);
}

std::optional<std::uint16_t> PortFromText(const QString& text) {
    const QString t = text.trimmed();
    bool ok = false;
    const uint port = t.toUInt(&ok, 10);
    // toUInt takes a sign; a port is digits only.
    if (!ok || t.isEmpty() || !t.front().isDigit() || port < 1 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

QString InvalidPortMessage(const QString& text) {
    return QStringLiteral("The port \"%1\" is not valid: enter a whole number from 1 to 65535.").arg(text.trimmed());
}

namespace {

// The folder part of path: cut at the last "/", the root keeping its "/".
QString FolderPart(const QString& path) {
    // Examples: "a" gives "", "/x" gives "/", "/a/b" gives "/a".
    const int cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0) return {};
    if (cut == 0) return QStringLiteral("/");
    return path.left(cut);
}

}  // namespace

void ForceDirectoryTree(const QString& path) {
    const QString dir = FolderPart(path);
    // This ends the recursion: a path without "/" gives "", and "/" gives itself.
    if (dir.isEmpty() || dir == path) return;
    const QString parent = FolderPart(dir);
    // Recursing on dir creates dir's own missing parents first. For "/a/b/c" with no "/a": the
    // call on "/a/b" creates "/a", then this call creates "/a/b".
    if (!parent.isEmpty() && parent != dir && !FolderExists(parent)) ForceDirectoryTree(dir);
    if (!FolderExists(dir)) ::mkdir(QFile::encodeName(dir).constData(), 0777);
}

QString GetTempFolder() {
    QString dir = QDir::tempPath();  // $TMPDIR, else /tmp
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
    // The loop above trims every trailing "/" but keeps a lone "/": "/tmp//" becomes "/tmp".
    return dir;
}

QString MakeTempFileName(const QString& prefix) {
    QString pattern = GetTempFolder();
    if (!pattern.endsWith(QLatin1Char('/'))) pattern += QLatin1Char('/');
    // Only the first three characters, and never a folder separator from the prefix.
    QString head = prefix.left(3);
    head.replace(QLatin1Char('/'), QLatin1Char('_'));
    pattern += head + QStringLiteral("XXXXXX.tmp");
    QByteArray name = QFile::encodeName(pattern);
    // The 4 is the length of ".tmp", so only the six X's are replaced, in place in name. A prefix
    // "kv/dump" gives "kv_XXXXXX.tmp".
    const int fd = ::mkstemps(name.data(), 4);  // mode 0600
    if (fd < 0)
        throw EFCreateError(QStringLiteral("Cannot create a temporary file in %1: %2")
                                .arg(GetTempFolder(), QString::fromLocal8Bit(std::strerror(errno))));
    ::close(fd);
    return QFile::decodeName(name);
}

bool FolderExists(const QString& path) {
    if (path.isEmpty()) return false;
    return QFileInfo(path).isDir();
}

TSplitArray SplitText(const std::string& text, const std::string& separator) {
    TSplitArray parts;
    if (separator.empty()) {
        if (!text.empty()) parts.push_back(text);
        return parts;
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        if (at == std::string::npos) break;
        parts.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    // When text ends with the separator, from equals text.size(), so no empty last piece is added.
    if (from < text.size()) parts.push_back(text.substr(from));
    return parts;
}

TSplitArrayW SplitTextW(const QString& text, const std::string& separator) {
    TSplitArrayW parts;
    const QString sep = QString::fromStdString(separator);
    if (sep.isEmpty()) {
        if (!text.isEmpty()) parts.push_back(text);
        return parts;
    }
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(sep, from);
        if (at < 0) break;
        parts.push_back(text.mid(from, at - from));
        from = at + sep.size();
    }
    if (from < text.size()) parts.push_back(text.mid(from));
    return parts;
}

std::unique_ptr<TWideStringList> SplitCommandLine(const QString& text) {
    // The same words a work item's crontab line passes to the program.
    auto list = std::make_unique<TWideStringList>();
    for (const QString& word : SplitCommandLineWords(text)) list->Add(word);
    return list;
}

bool IsValidFileName(const QString& name) {
    // Each character is checked against the list, so an empty name passes.
    static const QString bad = QStringLiteral("\\/:*?\"<>|");
    for (const QChar c : name)
        if (bad.contains(c)) return false;
    return true;
}
