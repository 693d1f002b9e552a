/*
 * Writes through a temporary file in the target's own folder, so that the finished file replaces
 * the target in a single rename. The constructor creates the temporary file and callers write to
 * TempName(). Commit copies permissions and renames; the destructor deletes the temporary file if
 * Commit never succeeded.
 */
#include "export/StagedFile.h"

#include <cstdio>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "platform/Exception.h"

TStagedFile::TStagedFile(const QString& target) : target_(target) {
    const QFileInfo info(target);
    // The temporary name starts with a dot beside the target, and QTemporaryFile fills in the
    // XXXXXX. Staying in the same folder keeps the rename on one file system.
    QTemporaryFile reserve(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    // Without this, the reserved file would be deleted when `reserve` goes out of scope at the end
    // of the constructor.
    reserve.setAutoRemove(false);
    if (!reserve.open())
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(target, reserve.errorString()));
    temp_ = reserve.fileName();
}

TStagedFile::~TStagedFile() {
    if (!committed_) QFile::remove(temp_);
}

void TStagedFile::Commit() {
    // A new target gets owner read-write and read for group and others, instead of the temporary
    // file's own permissions.
    const QFile::Permissions permissions =
        QFile::exists(target_) ? QFile::permissions(target_)
                               : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    QFile::setPermissions(temp_, permissions);
    if (std::rename(QFile::encodeName(temp_).constData(), QFile::encodeName(target_).constData()) != 0)
        throw EWriteError(QStringLiteral("Cannot write \"%1\"").arg(target_));
    // This is set only after the rename succeeds, so a failed rename still lets the destructor
    // remove the temporary file.
    committed_ = true;
}
