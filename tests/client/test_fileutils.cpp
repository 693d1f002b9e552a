/*
 * Tests StreamCopyFile and SplitFileExt against real files in a kvtest::TempDir. The copy tests
 * check that contents cross several buffers intact, that a longer destination is cut to the
 * source's length, and that empty sources and size-less /proc files copy in full. Failures must
 * raise EFOpenError or EFCreateError with the OS reason in the message. Copying a file onto itself
 * through any of its names must throw and leave the data alone. SplitFileExt is checked through
 * its std::string and QString overloads with the same table.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "client/FileUtils.h"
#include "platform/Exception.h"
#include "tests/support/TestServer.h"

namespace {

// Returns a marker instead of empty data when the file can't be opened, so a failed read never
// equals an expected empty result.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
    return f.readAll();
}

// The ASSERTs here only leave this helper on failure; the calling test goes on running.
void WriteAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TEST(FileUtils, StreamCopyFileCopiesEveryByte) {
    kvtest::TempDir dir;
    QByteArray data;
    // 300000 bytes of the pattern (i*7)&0xFF, so a dropped or repeated block shows up as a shifted
    // byte.
    for (int i = 0; i < 300000; ++i) data.append(static_cast<char>((i * 7) & 0xFF));  // several buffers
    const QString src = Q(dir.File("söurce.bin"));
    const QString dst = Q(dir.File("dëst.bin"));
    WriteAll(src, data);
    WriteAll(dst, QByteArray(400000, 'x'));  // an existing, longer destination is emptied first
    StreamCopyFile(src, dst);
    EXPECT_EQ(ReadAll(dst), data);

    // An empty source must give an empty destination, not keep the old contents.
    WriteAll(src, QByteArray());
    StreamCopyFile(src, dst);
    EXPECT_EQ(ReadAll(dst).size(), 0);

    // Files that report no size still copy in full.
    StreamCopyFile("/proc/version", dst);
    EXPECT_FALSE(ReadAll(dst).isEmpty());
    EXPECT_EQ(ReadAll(dst), ReadAll("/proc/version"));
}

TEST(FileUtils, StreamCopyFileErrors) {
    kvtest::TempDir dir;
    const QString src = Q(dir.File("a.txt"));
    WriteAll(src, "keep me");

    const QString missing = Q(dir.File("missing.txt"));
    // try and FAIL are used instead of EXPECT_THROW so the message text can be compared.
    try {
        StreamCopyFile(missing, Q(dir.File("b.txt")));
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"" + missing.toStdString() + "\". No such file or directory");
    }
    EXPECT_FALSE(QFile::exists(Q(dir.File("b.txt"))));  // nothing created when the source fails

    // A directory given as the source is refused as an open error.
    EXPECT_THROW(StreamCopyFile(Q(dir.Path()), Q(dir.File("b.txt"))), EFOpenError);

    const QString noFolder = Q(dir.File("no/such/folder/b.txt"));
    try {
        StreamCopyFile(src, noFolder);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file \"" + noFolder.toStdString() + "\". No such file or directory");
    }

    // Copying a file onto itself, under any of its names, must not empty it.
    ASSERT_EQ(::symlink(src.toStdString().c_str(), dir.File("link.txt").c_str()), 0);
    for (const QString& same : {src, Q(dir.Path() + "/./a.txt"), Q(dir.File("link.txt"))}) {
        EXPECT_THROW(StreamCopyFile(src, same), EFCreateError) << same.toStdString();
        EXPECT_EQ(ReadAll(src), QByteArray("keep me"));
    }
}

// The extension runs from the last dot after the last '/', '\\' or ':', so dots in folder names
// and after a drive or stream colon don't count. A leading dot makes the whole name the extension.
TEST(FileUtils, SplitFileExt) {
    struct Case {
        const char* file;
        const char* name;
        const char* ext;
    };
    const Case cases[] = {
        {"a.b.c", "a.b", ".c"},
        {"C:\\dir.x\\file", "C:\\dir.x\\file", ""},
        {".profile", "", ".profile"},
        {"/home/u/dir.d/file", "/home/u/dir.d/file", ""},
        {"/home/u/backup.tar.gz", "/home/u/backup.tar", ".gz"},
        {"file.", "file", "."},
        {"C:file", "C:file", ""},
        {"x.y:z", "x.y:z", ""},
        {"", "", ""},
        {"Ångström.SQL", "Ångström", ".SQL"},
    };
    for (const auto& c : cases) {
        // Both outputs start as "?" so the checks prove each call assigns them, empty values
        // included.
        std::string name = "?", ext = "?";
        SplitFileExt(std::string(c.file), name, ext);
        EXPECT_EQ(name, c.name) << c.file;
        EXPECT_EQ(ext, c.ext) << c.file;
        QString qn, qe = "?";
        SplitFileExt(QString::fromUtf8(c.file), qn, qe);
        EXPECT_EQ(qn, QString::fromUtf8(c.name)) << c.file;
        EXPECT_EQ(qe, QString::fromUtf8(c.ext)) << c.file;
    }
}
