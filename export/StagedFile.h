#pragma once
// A file written under a temporary name beside its target and renamed over the target
// once complete, for writers whose library writes to a file name: a failed run leaves
// the previous file as it was.
#include <QString>

class TStagedFile {
public:
    // Reserves the temporary name; raises EFCreateError when the folder is not writable.
    explicit TStagedFile(const QString& target);
    // Removes the temporary file unless committed.
    ~TStagedFile();
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    const QString& TempName() const { return temp_; }
    // Renames the temporary file over the target (with the target's permissions when it
    // existed); raises EWriteError.
    void Commit();

private:
    QString target_;
    QString temp_;
    bool committed_ = false;
};
