/*
 * Walks a folder tree depth first with statx and sorts each entry into attribute bits. It records
 * every entry whose bits and name fit, both as a full path in fileNames_ and as a TFoundFile in
 * found_. Execute clears both lists, scans from the search folder and keeps the hit count. Each
 * folder is read whole before anything in it is recorded, so its own hits come before those of its
 * subfolders. Done is checked before each folder and each entry, so the walk stops once the cancel
 * flag is set or MaxHits is reached.
 */
#include "tray/FindFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/Exception.h"

namespace brenwick {

// ------------------------------------------------------------- TFoundFileList

TFoundFile* TFoundFileList::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return items_[static_cast<size_t>(index)].get();
}

// Returns the new item's index: the third Add returns 2.
int TFoundFileList::Add(std::unique_ptr<TFoundFile> item) {
    items_.push_back(std::move(item));
    return Count() - 1;
}

void TFoundFileList::Clear() {
    while (!items_.empty()) items_.pop_back();
}

void TFoundFileList::Assign(const TFoundFileList& other) {
    // Without this check, Clear would empty the source before it is copied.
    if (&other == this) return;
    Clear();
    // Each item is copied into a new TFoundFile, so the two lists never share items.
    for (const auto& f : other.items_) items_.push_back(std::make_unique<TFoundFile>(*f));
}

// ----------------------------------------------------------------- TFindFiles

namespace {

QDateTime LocalTime(const struct statx_timestamp& t) {
    // Seconds and nanoseconds become milliseconds, and the rest is dropped: tv_sec 2 and tv_nsec
    // 500000000 give 2500.
    return QDateTime::fromMSecsSinceEpoch(t.tv_sec * 1000 + t.tv_nsec / 1000000, Qt::LocalTime);
}

struct Entry {
    std::string name;
    int attrs = 0;
    bool realDir = false;  // a directory that is not a symlink: may be entered
    struct statx st {};
};

// The first statx does not follow links, so a symlink is seen as one. The second follows it, so a
// link to a directory carries faDirectory but keeps realDir false.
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
    if (S_ISDIR(m)) {
        e.attrs |= faDirectory;
        e.realDir = !link;
    } else if (S_ISREG(m)) {
        e.attrs |= faArchive;
    } else {
        e.attrs |= faSysFile;
    }
    if (name[0] == '.') e.attrs |= faHidden;
    // Only the owner's write bit is looked at.
    if (!(m & S_IWUSR)) e.attrs |= faReadOnly;
    return e;
}

}  // namespace

TFindFiles::TFindFiles(QObject* parent) : QObject(parent) {}

void TFindFiles::Execute() {
    fileNames_.Clear();
    found_.Clear();
    ScanDirectory(searchDir_);
    hitCount_ = fileNames_.Count();
}

void TFindFiles::ScanDirectory(const std::string& folderIn) {
    std::string folder = folderIn;
    // The trailing slash lets "/proc" match "/proc/" and lets names be joined straight on.
    if (folder.empty() || folder.back() != '/') folder += '/';
    // Kernel views: huge, and nothing to find there.
    if (folder == "/proc/" || folder == "/sys/" || Done()) return;

    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened is passed over without a sound.
    if (!dir) return;
    // Entries are gathered and the handle closed before any recursion, so only one directory is
    // open at a time.
    std::vector<Entry> entries;
    while (const dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        entries.push_back(Describe(dirfd(dir), d->d_name));
    }
    closedir(dir);

    // With fnmatch, "*.*" would need a dot in the name, so it is widened to "*".
    const std::string pattern = fileMask_ == "*.*" ? "*" : fileMask_;
    for (const Entry& e : entries) {
        if (Done()) return;
        // Every bit of the entry must be in the mask. With the default mask, a read-only regular
        // file (33) passes, but a directory (16) or a hidden file (34) does not.
        if ((mask_ & e.attrs) != e.attrs) continue;
        if (fnmatch(pattern.c_str(), e.name.c_str(), 0) != 0) continue;
        auto f = std::make_unique<TFoundFile>();
        f->Name = e.name;
        f->FullName = folder + e.name;
        f->Size = static_cast<int64_t>(e.st.stx_size);
        // When the creation time is not reported, the modification time stands in for it.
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
        // Done counts this list against the hit limit.
        fileNames_.Add(f->FullName);
        found_.Add(std::move(f));
    }
    // Hidden and system folders are not entered, nor directory symlinks.
    for (const Entry& e : entries)
        if (e.realDir && !(e.attrs & (faHidden | faSysFile))) ScanDirectory(folder + e.name);
}

}  // namespace brenwick
