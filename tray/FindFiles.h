#pragma once
// TFindFiles: searches a folder tree for files, a folder's own files first.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "platform/StringList.h"

namespace brenwick {

// Attribute bits of a found entry.
enum TFileAttr : int {
    faReadOnly = 1, faHidden = 2, faSysFile = 4, faVolumeID = 8, faDirectory = 16, faArchive = 32,
    faNormal = 128, faTemporary = 256, faCompressed = 2048,
};

class TFoundFile {
public:
    std::string Name;
    std::string FullName;   // folder with a trailing "/", then Name
    std::string ShortName;  // always empty here
    int64_t Size = 0;
    QDateTime CreationDate, LastWriteDate, LastAccessDate;  // local time
    bool ROnly = false, Hidden = false, SysFile = false, VolumeId = false, Directory = false, Archive = false,
         Temporary = false, Compressed = false;
    int Attributes = 0;

    void Assign(const TFoundFile& other) { *this = other; }
};

class TFoundFileList {
public:
    TFoundFileList() = default;
    TFoundFileList(const TFoundFileList&) = delete;
    TFoundFileList& operator=(const TFoundFileList&) = delete;
    ~TFoundFileList() { Clear(); }

    int Count() const { return static_cast<int>(items_.size()); }
    TFoundFile* Items(int index) const;  // raises EListError out of range
    TFoundFile* operator[](int index) const { return Items(index); }
    int Add(std::unique_ptr<TFoundFile> item);
    void Clear();  // frees from the last to the first
    void Assign(const TFoundFileList& other);

private:
    std::vector<std::unique_ptr<TFoundFile>> items_;
};

// Hidden entries begin with "."; a directory carries faDirectory, a regular file
// faArchive, a file its owner cannot write faReadOnly, sockets, pipes and devices
// faSysFile. Directory symlinks are never entered; /proc and /sys are skipped.
class TFindFiles : public QObject {
    Q_OBJECT
public:
    explicit TFindFiles(QObject* parent = nullptr);

    std::string SearchDir() const { return searchDir_; }
    void SetSearchDir(const std::string& value) { searchDir_ = value; }
    // A shell pattern; "*.*" matches every name.
    std::string FileMask() const { return fileMask_; }
    void SetFileMask(const std::string& value) { fileMask_ = value; }

    bool fsHidden() const { return (mask_ & faHidden) != 0; }
    void SetfsHidden(bool on) { SetBit(faHidden, on); }
    bool fsSysFiles() const { return (mask_ & faSysFile) != 0; }
    void SetfsSysFiles(bool on) { SetBit(faSysFile, on); }
    bool fsVolumeID() const { return (mask_ & faVolumeID) != 0; }
    void SetfsVolumeID(bool on) { SetBit(faVolumeID, on); }
    bool fsDirectory() const { return (mask_ & faDirectory) != 0; }
    void SetfsDirectory(bool on) { SetBit(faDirectory, on); }
    int AttributeMask() const { return mask_; }

    // The walk ends early when the flag turns true, or once MaxHits files are found
    // (0: no limit).
    void SetCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }
    void SetMaxHits(int count) { maxHits_ = count; }

    TStringList& FileNames() { return fileNames_; }
    const TFoundFileList& FoundFiles() const { return found_; }
    int HitCount() const { return hitCount_; }

    void Execute();
    void ScanDirectory(const std::string& folder);

private:
    void SetBit(int bit, bool on) { mask_ = on ? (mask_ | bit) : (mask_ & ~bit); }

    std::string searchDir_ = "/";
    std::string fileMask_ = "*.*";
    int mask_ = faReadOnly | faArchive;
    TStringList fileNames_;
    TFoundFileList found_;
    int hitCount_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;
    int maxHits_ = 0;
    bool Done() const { return (cancel_ && cancel_->load()) || (maxHits_ > 0 && fileNames_.Count() >= maxHits_); }
};

}  // namespace brenwick
