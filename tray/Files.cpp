/*
 * Holds TAutoRunner's autostart-entry logic together with a recursive file search.
 * TFindFiles::Execute clears both result lists, walks searchDir_ depth first through
 * ScanDirectory, and records each match twice: as a path in fileNames_ and as a TFoundFile in
 * found_. Each folder's entries are described with statx first, then filtered by attribute mask
 * and shell pattern, and only after that are subfolders entered, so a folder's own hits come
 * before those of its subfolders. Done() is asked before each folder and each entry; once it is
 * true the walk ends and keeps the hits found so far.
 */
#include "tray/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTextStream>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/Exception.h"

namespace brenwick {

// ---------------------------------------------------------------- TAutoRunner

TAutoRunner::TAutoRunner(QObject* parent) : QObject(parent) {}

// Loading wraps SetAppName so the name is taken and the state read back without any entry file
// being written.
TAutoRunner::TAutoRunner(const QString& appName, QObject* parent) : QObject(parent) {
    BeginLoading();
    SetAppName(appName);
    EndLoading();
}

void TAutoRunner::Normalize() {
    // A user's own entry can only be a Run entry.
    if (location_ == TLocation::CurrentUser) autoRunAs_ = TAutoRun::Run;
    keyPath_ = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\") +
               (autoRunAs_ == TAutoRun::Run ? QStringLiteral("Run") : QStringLiteral("RunServices"));
}

// The entry moves before location_ is updated: both old files are removed and, if AutoRun is on,
// the entry is written at value.
void TAutoRunner::SetLocation(TLocation value) {
    if (value == location_) return;
    WriteRunEntry(value, appName_);
    location_ = value;
    Normalize();
}

void TAutoRunner::SetAutoRunAs(TAutoRun value) {
    if (value == autoRunAs_) return;
    autoRunAs_ = value;
    Normalize();
}

// Skipped while loading. Otherwise the entry file is removed and, for true, written again at
// location_.
void TAutoRunner::SetAutoRun(bool value) {
    if (value == autoRun_ || loading_) return;
    autoRun_ = value;
    Normalize();
    WriteRunEntry(location_, appName_);
}

void TAutoRunner::SetAppName(const QString& value) {
    if (!loading_) return;
    appName_ = value;
    ReadState();
}

// The user entry takes precedence; with no entry in either place, location_ keeps its previous
// value and only autoRun_ drops to false.
void TAutoRunner::ReadState() {
    if (!ReadEntryExec(EntryFile(TLocation::CurrentUser, appName_)).isEmpty()) {
        location_ = TLocation::CurrentUser;
        autoRun_ = true;
    } else if (!ReadEntryExec(EntryFile(TLocation::LocalMachine, appName_)).isEmpty()) {
        location_ = TLocation::LocalMachine;
        autoRun_ = true;
    } else {
        autoRun_ = false;
    }
    Normalize();
}

QString TAutoRunner::ProgramPath() const {
    return programPath_.isEmpty() ? QCoreApplication::applicationFilePath() : programPath_;
}

QString TAutoRunner::AutostartDir(TLocation location) {
    if (location == TLocation::CurrentUser) {
        QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
        return base + QStringLiteral("/autostart");
    }
    QString first;
    for (const QString& d : qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d)) { first = d; break; }
    if (first.isEmpty()) first = QStringLiteral("/etc/xdg");
    return first + QStringLiteral("/autostart");
}

QString TAutoRunner::EntryFile(TLocation location, const QString& valueName) {
    if (valueName.isEmpty() || valueName.contains(QLatin1Char('/')) || valueName.startsWith(QLatin1Char('.')))
        return {};
    for (QChar c : valueName)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return {};
    return AutostartDir(location) + QLatin1Char('/') + valueName + QStringLiteral(".desktop");
}

// Worked through: /opt/a$b leaves the loop as "/opt/a\$b" and is written as Exec="/opt/a\\$b"; 50%
// becomes 50%%.
QString TAutoRunner::DesktopEntryText(const QString& name, const QString& programPath) {
    // Exec: one quoted argument ("\"", "`", "$", "\\" escaped with "\\", "%" doubled),
    // then the string escape of the whole value, which doubles every "\\" again.
    QString arg = QStringLiteral("\"");
    for (QChar c : programPath) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return {};
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            arg += QLatin1Char('\\');
        if (c == QLatin1Char('%')) arg += QLatin1Char('%');
        arg += c;
    }
    arg += QLatin1Char('"');
    arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    QString shown = name;
    shown.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    for (QChar& c : shown)
        if (c.unicode() < 0x20) c = QLatin1Char(' ');
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=") + shown + QStringLiteral("\nExec=") + arg +
           QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
}

// Only keys inside [Desktop Entry] are read. The last Exec wins, and Hidden=true makes the whole
// entry count as absent.
QString TAutoRunner::ReadEntryExec(const QString& file) {
    if (file.isEmpty()) return {};
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream in(&f);
    bool inEntry = false;
    QString exec;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true")) return {};
        if (key == QLatin1String("Exec")) exec = value;
    }
    return exec;
}

QString TAutoRunner::ExecProgram(const QString& exec) {
    // The string escape of the value first, then the quoting of the word.
    QString v;
    for (int i = 0; i < exec.size(); ++i) {
        if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size()) {
            const QChar n = exec[++i];
            v += n == QLatin1Char('s') ? QChar(' ') : n == QLatin1Char('n') ? QChar('\n') : n == QLatin1Char('t') ? QChar('\t') : n;
        } else {
            v += exec[i];
        }
    }
    v = v.trimmed();
    QString word;
    if (!v.startsWith(QLatin1Char('"'))) {
        word = v.section(QLatin1Char(' '), 0, 0);
    } else {
        for (int i = 1; i < v.size(); ++i) {
            if (v[i] == QLatin1Char('\\') && i + 1 < v.size()) word += v[++i];
            else if (v[i] == QLatin1Char('"')) break;
            else word += v[i];
        }
    }
    return word.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// Deletes an entry only when its program matches programPath exactly or has file name programName;
// entries of other programs with the same name remain.
void TAutoRunner::RemoveEntriesOf(const QString& valueName, const QString& programPath, const QString& programName) {
    for (TLocation at : {TLocation::CurrentUser, TLocation::LocalMachine}) {
        const QString file = EntryFile(at, valueName);
        const QString program = ExecProgram(ReadEntryExec(file));
        if (program.isEmpty()) continue;
        if (program == programPath || QFileInfo(program).fileName() == programName) QFile::remove(file);
    }
}

// Removal uses appName_ and the new file uses valueName. QSaveFile swaps in the new content only
// on commit, so a failed write keeps no half-written file.
void TAutoRunner::WriteRunEntry(TLocation location, const QString& valueName) {
    if (loading_) return;
    const QString user = EntryFile(TLocation::CurrentUser, appName_);
    const QString machine = EntryFile(TLocation::LocalMachine, appName_);
    if (!user.isEmpty()) QFile::remove(user);
    if (!machine.isEmpty()) QFile::remove(machine);
    if (!autoRun_) return;
    const QString file = EntryFile(location, valueName);
    if (file.isEmpty()) return;
    QString name = QGuiApplication::applicationDisplayName();
    if (name.isEmpty()) name = valueName;
    const QString text = DesktopEntryText(name, ProgramPath());
    if (text.isEmpty()) return;
    QDir().mkpath(AutostartDir(location));
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(text.toUtf8());
    out.commit();
}

// ------------------------------------------------------------- TFoundFileList

TFoundFile* TFoundFileList::Items(int index) const {
    // A negative or past-the-end index throws EListError naming the index. The pointer stays owned
    // by the list and is destroyed by Clear or Assign.
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return items_[static_cast<size_t>(index)].get();
}

// Takes ownership and returns the new item's index, 0 for the first.
int TFoundFileList::Add(std::unique_ptr<TFoundFile> item) {
    items_.push_back(std::move(item));
    return Count() - 1;
}

void TFoundFileList::Clear() {
    while (!items_.empty()) items_.pop_back();
}

// Self-assignment is skipped because Clear would destroy the source items before they are copied.
// Each item is copied into a new TFoundFile that this list owns.
void TFoundFileList::Assign(const TFoundFileList& other) {
    if (&other == this) return;
    Clear();
    for (const auto& f : other.items_) items_.push_back(std::make_unique<TFoundFile>(*f));
}

// ----------------------------------------------------------------- TFindFiles

namespace {

// Seconds and nanoseconds fold into milliseconds, dropping the rest: 12 s and 345678901 ns give
// 12345 ms.
QDateTime LocalTime(const struct statx_timestamp& t) {
    return QDateTime::fromMSecsSinceEpoch(t.tv_sec * 1000 + t.tv_nsec / 1000000, Qt::LocalTime);
}

struct Entry {
    std::string name;
    int attrs = 0;
    bool realDir = false;  // a directory that is not a symlink: may be entered
    struct statx st {};
};

// The first statx does not follow links, so a symlink is recognised. A symlink is then followed
// and its target's type and times describe it, but realDir stays false for it so linked folders
// are never entered.
Entry Describe(int dirFd, const char* name) {
    Entry e;
    e.name = name;
    struct statx st {};
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW, mask, &st) != 0) {
        e.attrs = faNormal;  // vanished: never a hit
        return e;
    }
    bool link = S_ISLNK(st.stx_mode);
    if (link && statx(dirFd, name, 0, mask, &st) != 0) {
        e.attrs = faNormal;  // dangling symlink
        return e;
    }
    e.st = st;
    const mode_t m = st.stx_mode;
    // The kind sets one attribute: faDirectory for a directory, faArchive for a regular file,
    // faSysFile for anything else, such as a device, socket or pipe.
    if (S_ISDIR(m)) {
        e.attrs |= faDirectory;
        e.realDir = !link;
    } else if (S_ISREG(m)) {
        e.attrs |= faArchive;
    } else {
        e.attrs |= faSysFile;
    }
    // A leading dot marks the entry hidden; a missing owner write bit marks it read-only.
    if (name[0] == '.') e.attrs |= faHidden;
    if (!(m & S_IWUSR)) e.attrs |= faReadOnly;
    return e;
}

}  // namespace

TFindFiles::TFindFiles(QObject* parent) : QObject(parent) {}

// Both lists are cleared first, so results never build up across runs. hitCount_ equals the number
// of paths collected.
void TFindFiles::Execute() {
    fileNames_.Clear();
    found_.Clear();
    ScanDirectory(searchDir_);
    hitCount_ = fileNames_.Count();
}

void TFindFiles::ScanDirectory(const std::string& folderIn) {
    std::string folder = folderIn;
    // The trailing slash lets names be joined directly and lets "/proc" and "/proc/" both match
    // below. An empty searchDir_ becomes "/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    // Kernel views: huge, and nothing to find there.
    if (folder == "/proc/" || folder == "/sys/" || Done()) return;

    // A folder that cannot be opened is skipped without a report. All entries are described before
    // closedir, while dirfd is still valid for statx.
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<Entry> entries;
    while (const dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        entries.push_back(Describe(dirfd(dir), d->d_name));
    }
    closedir(dir);

    // "*.*" is widened to "*" so that names without a dot also match under fnmatch.
    const std::string pattern = fileMask_ == "*.*" ? "*" : fileMask_;
    for (const Entry& e : entries) {
        if (Done()) return;
        // An entry passes only when every attribute bit it has is also in mask_. A hidden
        // read-only file (faArchive|faHidden|faReadOnly) is skipped when mask_ lacks faHidden.
        if ((mask_ & e.attrs) != e.attrs) continue;
        if (fnmatch(pattern.c_str(), e.name.c_str(), 0) != 0) continue;
        auto f = std::make_unique<TFoundFile>();
        f->Name = e.name;
        f->FullName = folder + e.name;
        f->Size = static_cast<int64_t>(e.st.stx_size);
        // When the filesystem gives no birth time, the modification time is used as the creation
        // date.
        if (e.st.stx_mask & STATX_BTIME) f->CreationDate = LocalTime(e.st.stx_btime);
        else f->CreationDate = LocalTime(e.st.stx_mtime);
        f->LastWriteDate = LocalTime(e.st.stx_mtime);
        f->LastAccessDate = LocalTime(e.st.stx_atime);
        f->Attributes = e.attrs;
        f->ROnly = e.attrs & faReadOnly;
        f->Hidden = e.attrs & faHidden;
        f->SysFile = e.attrs & faSysFile;
        f->Directory = e.attrs & faDirectory;
        f->Archive = e.attrs & faArchive;
        // Both lists grow together, so index i names the same file in fileNames_ and found_.
        fileNames_.Add(f->FullName);
        found_.Add(std::move(f));
    }
    // Hidden and system folders are not entered, nor directory symlinks.
    for (const Entry& e : entries)
        if (e.realDir && !(e.attrs & (faHidden | faSysFile))) ScanDirectory(folder + e.name);
}

}  // namespace brenwick
