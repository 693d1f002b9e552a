// The reader of old tar backup archives, against archives made by GNU tar.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <QBuffer>
#include <QDir>
#include <QFile>

#include "model/LibTar.h"
#include "tests/support/TestServer.h"

namespace {

using kvtest::ReadAll;
using kvtest::WriteAll;

// Builds an archive with GNU tar from files laid out in dir/src.
std::string MakeTar(const kvtest::TempDir& dir, const std::string& format, const std::string& members)
{
    // The archive lands beside src, named after the format, so a test can reopen it by that name
    // later, as TruncatedArchiveStopsCleanly does.
    const std::string tar = dir.File(format + ".kvt");
    std::string out;
    // Runs inside src so member names are stored relative to it; the fixed owner, group, mtime and
    // mode make every header field predictable, and the assertions in
    // ReadsEntriesAsGnuTarWroteThem compare against exactly these values.
    const int rc = kvtest::Run("cd '" + dir.File("src") + "' && tar --format=" + format +
                                   " --owner=dba:1001 --group=backup:1002 --mtime=@1083405600 --mode=0640"
                                   " -cf '" + tar + "' " + members,
                               &out);
    // A failed tar run still returns the path, with the command's output attached to the failure
    // message.
    EXPECT_EQ(0, rc) << out;
    return tar;
}

// One archive member: the header as parsed by FindNext and, when requested, the member's bytes.
struct Entry {
    TTarDirRec rec;
    std::string data;
};

// Walks the archive to the end with FindNext; with readData false the data is never touched, so
// FindNext itself must skip over it to reach the next header.
std::vector<Entry> ReadAllEntries(TTarArchive& tar, bool readData)
{
    std::vector<Entry> out;
    TTarDirRec rec;
    while (tar.FindNext(rec)) {
        Entry e{rec, {}};
        if (readData) {
            QByteArray bytes;
            // ReadFile copies into any QIODevice; a QBuffer over bytes captures the member in
            // memory.
            QBuffer buf(&bytes);
            buf.open(QIODevice::WriteOnly);
            tar.ReadFile(buf);
            e.data = bytes.toStdString();
        }
        out.push_back(e);
    }
    return out;
}

// Parameterised by the tar format name passed to --format, ustar or v7.
class TarArchive : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // The src/old folder gives the archive a directory member besides the files.
        QDir().mkpath(QString::fromStdString(dir_.File("src/old")));
        // 513 bytes is one more than a 512-byte record, so the data spans two records and the
        // padding after it is exercised.
        a_ = std::string(513, 'a');
        WriteAll(dir_.File("src/040501100000.dat"), a_);
        WriteAll(dir_.File("src/empty.dat"), "");
        WriteAll(dir_.File("src/old/070315143000.dat"), "select 2;\n");
    }
    kvtest::TempDir dir_;
    std::string a_;
};

}  // namespace

TEST_P(TarArchive, ReadsEntriesAsGnuTarWroteThem)
{
    const std::string tar = MakeTar(dir_, GetParam(), "040501100000.dat empty.dat old");
    // Each pass opens a fresh archive, once copying every member and once only skipping; both must
    // yield identical headers.
    for (bool readData : {true, false}) {
        SCOPED_TRACE(readData ? "data read" : "data skipped");
        TTarArchive archive(QString::fromStdString(tar));
        const auto entries = ReadAllEntries(archive, readData);
        // The folder "old/" itself is passed over.
        ASSERT_EQ(3u, entries.size());
        EXPECT_EQ("040501100000.dat", entries[0].rec.Name);
        EXPECT_EQ("empty.dat", entries[1].rec.Name);
        EXPECT_EQ("old/070315143000.dat", entries[2].rec.Name);
        EXPECT_EQ(513, entries[0].rec.Size);
        // FilePos is the offset of the member's header in the archive.
        EXPECT_EQ(0, entries[0].rec.FilePos);
        EXPECT_EQ(512 + 1024, entries[1].rec.FilePos);  // 513 bytes take two records
        if (readData) {
            EXPECT_EQ(a_, entries[0].data);
            EXPECT_EQ("", entries[1].data);
            EXPECT_EQ("select 2;\n", entries[2].data);
        }
        for (const auto& e : entries) {
            EXPECT_TRUE(e.rec.ChecksumOK);
            EXPECT_EQ(TFileType::ftNormal, e.rec.FileType);
            EXPECT_EQ(0640, e.rec.Permissions);
            EXPECT_EQ(1001, e.rec.UID);
            EXPECT_EQ(1002, e.rec.GID);
            // Every member carries the same mtime set by MakeTar, read back in UTC.
            EXPECT_EQ(QDateTime(QDate(2004, 5, 1), QTime(10, 0, 0), Qt::UTC), e.rec.DateTime);
        }
        // Only ustar headers carry the magic and the owner and group names; v7 leaves Magic empty.
        if (std::string(GetParam()) == "ustar") {
            EXPECT_EQ("ustar", entries[0].rec.Magic);
            EXPECT_EQ("dba", entries[0].rec.UserName);
            EXPECT_EQ("backup", entries[0].rec.GroupName);
        } else {
            EXPECT_EQ("", entries[0].rec.Magic);
        }
    }
}

TEST_P(TarArchive, TruncatedArchiveStopsCleanly)
{
    // full is a copy of the two-member archive; each case below writes a prefix of it to cut.kvt.
    const std::string full = ReadAll(MakeTar(dir_, GetParam(), "040501100000.dat empty.dat"));
    const std::string cut = dir_.File("cut.kvt");

    // An entry of size 0 gives an empty file.
    {
        // Reopens the untouched archive MakeTar wrote, not a cut one.
        TTarArchive archive(QString::fromStdString(dir_.File(std::string(GetParam()) + ".kvt")));
        TTarDirRec rec;
        ASSERT_TRUE(archive.FindNext(rec));
        ASSERT_TRUE(archive.FindNext(rec));
        ASSERT_EQ("empty.dat", rec.Name);
        // Copying a zero-length member must still create the target file.
        archive.ReadFile(QString::fromStdString(dir_.File("empty.kvb")));
        EXPECT_TRUE(QFile::exists(QString::fromStdString(dir_.File("empty.kvb"))));
        EXPECT_EQ("", ReadAll(dir_.File("empty.kvb")));
    }
    // Cut inside the first entry's data: the copy fails with a read error, the search then ends.
    WriteAll(cut, full.substr(0, 512 + 300));
    {
        TTarArchive archive(QString::fromStdString(cut));
        TTarDirRec rec;
        ASSERT_TRUE(archive.FindNext(rec));
        // The target holds known content before the failed copy, so the check below shows ReadFile
        // leaves it as it was when the source runs short.
        WriteAll(dir_.File("target.kvb"), "kept");
        EXPECT_THROW(archive.ReadFile(QString::fromStdString(dir_.File("target.kvb"))), EReadError);
        EXPECT_EQ("kept", ReadAll(dir_.File("target.kvb")));
        // After the read error the archive reports no further member rather than parsing the
        // remaining bytes.
        EXPECT_FALSE(archive.FindNext(rec));
    }
    // Cut inside the second header.
    WriteAll(cut, full.substr(0, 1536 + 100));
    {
        TTarArchive archive(QString::fromStdString(cut));
        TTarDirRec rec;
        // The first header and its data are whole, so the first member is still found; the second
        // header starts at 1536 but only 100 of its 512 bytes exist, so the next search ends.
        EXPECT_TRUE(archive.FindNext(rec));
        EXPECT_FALSE(archive.FindNext(rec));
    }
}

// Every TarArchive test runs once per format.
INSTANTIATE_TEST_SUITE_P(Formats, TarArchive, ::testing::Values("ustar", "v7"));

TEST(TarArchiveFields, NumberFieldsAndLongNames)
{
    struct Case {
        std::string field;
        std::int64_t value;
    };
    // Each field text with the value ParseNumber must give for it. Octal text may have leading
    // spaces and end in a space or NUL, so 00000001000 reads as 512, and an all-NUL field is 0. A
    // leading 0x80 byte marks the base-256 form, whose remaining bytes are one big-endian number:
    // 02 followed by four zero bytes gives 2 times 2^32. Values that do not fit a signed 64-bit
    // number, and negative ones, come back as -1.
    const Case cases[] = {
        {std::string("0000000001 "), 1},
        {std::string("   755 \0", 8), 0755},
        {std::string("00000001000\0", 12), 512},
        {std::string("\0\0\0\0", 4), 0},
        {std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12), 0x200000000LL},
        // Base-256 at the edge of 64 bits: the largest value, then too large or negative.
        {std::string("\x80\0\0\0\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12), INT64_MAX},
        {std::string("\x80\0\0\0\x80\0\0\0\0\0\0\0", 12), -1},
        {std::string("\x80\0\0\x01\0\0\0\0\0\0\0\0", 12), -1},
        {std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, TTarArchive::ParseNumber(c.field.data(), c.field.size())) << c.field;

    // A ustar name longer than 100 characters keeps its front in the prefix field.
    kvtest::TempDir dir;
    // Two 60-character folder names make the path longer than the 100-byte name field, so tar
    // splits it between the prefix and name fields.
    const std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e');
    QDir().mkpath(QString::fromStdString(dir.File("src/" + deep)));
    WriteAll(dir.File("src/" + deep + "/040501100000"), "x");
    const std::string tar = MakeTar(dir, "ustar", deep + "/040501100000");
    TTarArchive archive(QString::fromStdString(tar));
    TTarDirRec rec;
    ASSERT_TRUE(archive.FindNext(rec));
    // The reader must join prefix and name with a slash to give back the full path.
    EXPECT_EQ(deep + "/040501100000", rec.Name);
    EXPECT_TRUE(rec.ChecksumOK);

    // Opening a missing archive throws from the constructor.
    EXPECT_THROW(TTarArchive(QString::fromStdString(dir.File("missing.kvt"))), EFOpenError);
}

// A member claiming nearly 2^63 bytes: its data must not be read as the next header.
TEST(TarArchiveFields, MemberLargerThanTheArchiveIsRefused)
{
    kvtest::TempDir dir;
    QDir().mkpath(QString::fromStdString(dir.File("src")));
    WriteAll(dir.File("src/040501100000.dat"), "inner");
    // The outer member's data is itself a tar archive with one entry.
    const std::string inner = ReadAll(MakeTar(dir, "ustar", "040501100000.dat"));
    // Takes the inner archive's first header as a template and rewrites its name, size and
    // checksum; all of inner then follows unchanged as the outer member's data.
    std::string header = inner.substr(0, 512);
    std::memcpy(&header[0], "outer.dat\0", 10);
    // Base-256 size: flag byte 0x80, then a big-endian value just below INT64_MAX, since the last
    // byte is zero.
    const char huge[12] = {'\x80', 0, 0, 0, '\x7F', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\x00'};
    std::memcpy(&header[124], huge, 12);
    // The checksum is the sum of all 512 header bytes with its own 8-byte field counted as spaces,
    // written as six octal digits and a NUL, with the last byte left a space.
    std::memset(&header[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    std::snprintf(&header[148], 8, "%06o", sum);
    WriteAll(dir.File("huge.kvt"), header + inner);

    // Both skipping the member and trying to copy it must leave FindNext unable to reach the inner
    // header inside the data.
    for (bool read : {false, true}) {
        SCOPED_TRACE(read ? "read" : "passed over");
        TTarArchive archive(QString::fromStdString(dir.File("huge.kvt")));
        TTarDirRec rec;
        ASSERT_TRUE(archive.FindNext(rec));
        EXPECT_EQ(rec.Name, "outer.dat");
        EXPECT_TRUE(rec.ChecksumOK);
        if (read) {
            QByteArray bytes;
            QBuffer buf(&bytes);
            buf.open(QIODevice::WriteOnly);
            // The archive holds only a few records, far fewer than the claimed size, so the copy
            // fails and writes nothing.
            EXPECT_THROW(archive.ReadFile(buf), EReadError);
            EXPECT_TRUE(bytes.isEmpty());
        }
        // Finding the embedded header here would mean the huge size had been ignored or had
        // wrapped.
        EXPECT_FALSE(archive.FindNext(rec)) << "found " << rec.Name;
    }
}
