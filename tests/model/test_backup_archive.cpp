// Backup archives: packing a script, listing and extracting cabinets written by us,
// by the gcab tool and in the layout of the Windows compression library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QProcess>

#include "model/BackupLeftovers.h"
#include "model/STCab.h"
#include "platform/CabinetStream.h"
#include "platform/Exception.h"
#include "tests/support/TestServer.h"

namespace {

// A zone three hours east of UTC without daylight saving, so local and UTC differ all year.
const bool kZoneSet = [] {
    // Runs while statics are initialised, before any test; tzset makes the C library reread TZ, so
    // later local-time conversions use the three-hour offset.
    setenv("TZ", "KVT-3", 1);
    tzset();
    return true;
}();

using kvtest::ReadAll;
using kvtest::WriteAll;

// Sets both access and modification time to whole seconds of the given moment; on failure the
// ASSERT ends only this helper, not the calling test.
void SetMTime(const std::string& path, const QDateTime& when)
{
    struct utimbuf t;
    t.actime = t.modtime = when.toSecsSinceEpoch();
    ASSERT_EQ(0, utime(path.c_str(), &t));
}

// Builds SQL-like text of roughly 70 to 80 bytes per line; the customer number repeats every 97
// lines, so the text compresses well and deflate finds matches far back, which the block-boundary
// tests rely on.
std::string ScriptText(int lines)
{
    std::string s;
    for (int i = 0; i < lines; ++i)
        s += "insert into `orders` values (" + std::to_string(i) + ",'customer " + std::to_string(i % 97) +
             "','2004-05-01 10:00:00',12.50);\n";
    return s;
}

// One member as the reader reports it; date and time keep the packed DOS form so tests compare
// them against DosDate and DosTime.
struct Listed {
    std::string name;
    std::int32_t size;
    std::uint16_t date, time, attributes;
};

// Collects every member the reader enumerates; isCab, when given, receives EnumFiles's result, so
// the plain text file in the damaged-file test gives an empty list and false rather than an
// exception.
std::vector<Listed> List(const std::string& cab, bool* isCab = nullptr)
{
    std::vector<Listed> out;
    TSTCabReader reader;
    const bool ok = reader.EnumFiles(cab, [&](TSTCabReader&, const std::string& name, std::int32_t size,
                                              std::uint16_t, std::uint16_t date, std::uint16_t time,
                                              std::uint16_t attributes, bool&) {
        out.push_back({name, size, date, time, attributes});
    });
    if (isCab)
        *isCab = ok;
    return out;
}

// ---- a cabinet in the layout the Windows compression library writes ----

void Put16(std::string& s, std::uint16_t v) { s.push_back(char(v & 0xFF)); s.push_back(char(v >> 8)); }
// Both helpers append lowest byte first, the little-endian order every integer in a cabinet uses.
void Put32(std::string& s, std::uint32_t v) { for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF)); }

// The cabinet data-block checksum: 32-bit little-endian words XORed, the tail
// bytes taken in reverse significance.
std::uint32_t CabChecksum(const unsigned char* p, std::size_t n, std::uint32_t seed)
{
    // The seed lets checksums be chained: MakeWindowsCabinet first sums the payload, then feeds
    // that result in as the seed for the four size bytes.
    std::uint32_t csum = seed;
    std::size_t words = n / 4;
    while (words--) {
        csum ^= std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
        p += 4;
    }
    std::uint32_t ul = 0;
    // Leftover bytes after the last whole word form one value with the first leftover byte
    // highest; tail bytes 01 02 03 give 0x010203, where a little-endian word would give 0x030201.
    switch (n % 4) {
    case 3: ul |= std::uint32_t(*p++) << 16; [[fallthrough]];
    case 2: ul |= std::uint32_t(*p++) << 8; [[fallthrough]];
    case 1: ul |= std::uint32_t(*p++);
    default: break;
    }
    return csum ^ ul;
}

struct GenMember {
    std::string name;
    std::string data;
};

// One MSZIP folder; every 32 KiB block is its own deflate stream whose history is the
// previous block's data, each block with its checksum.
std::string MakeWindowsCabinet(const std::vector<GenMember>& members, std::uint16_t date, std::uint16_t time)
{
    std::string all;
    for (const auto& m : members)
        all += m.data;
    std::vector<std::string> blocks;
    std::string prev;
    // Each pass takes up to 32768 bytes; the blocks.empty() term still makes one block, holding no
    // data, when the members are all empty.
    for (std::size_t off = 0; off < all.size() || blocks.empty(); off += 32768) {
        const std::string chunk = all.substr(off, 32768);
        z_stream z{};
        // Negative windowBits gives raw deflate with no zlib header or trailer, the form that
        // follows the "CK" signature in an MSZIP block.
        EXPECT_EQ(Z_OK, deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY));
        // The dictionary is the whole previous chunk, 32 KiB, the full deflate window, so matches
        // may reach back across the block boundary as MSZIP readers allow.
        if (!prev.empty()) {
            EXPECT_EQ(Z_OK, deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(prev.data()), uInt(prev.size())));
        }
        // The 1024 spare bytes let even incompressible input finish in the single Z_FINISH call
        // checked below.
        std::string out(chunk.size() + 1024, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        z.avail_in = uInt(chunk.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
        out.resize(z.total_out);
        deflateEnd(&z);
        // Each MSZIP block's compressed data starts with the two signature bytes "CK", which count
        // in the stored compressed size.
        std::string payload = "CK" + out;
        std::string block;
        std::string sizes;
        Put16(sizes, std::uint16_t(payload.size()));
        Put16(sizes, std::uint16_t(chunk.size()));
        // The checksum covers the payload first and then the two 16-bit sizes, chained through the
        // seed; the checksum field itself is left out.
        const std::uint32_t csum = CabChecksum(reinterpret_cast<const unsigned char*>(sizes.data()), 4,
                                               CabChecksum(reinterpret_cast<const unsigned char*>(payload.data()),
                                                           payload.size(), 0));
        Put32(block, csum);
        block += sizes + payload;
        blocks.push_back(block);
        prev = chunk;
        if (chunk.empty())
            break;
    }
    // Each file entry holds size, offset of the member in the folder's uncompressed data, folder
    // index 0, date, time, attributes and the NUL-terminated name; offsets accumulate, so members
    // of 300 and 50 bytes start at 0 and 300.
    std::string files;
    std::uint32_t offset = 0;
    for (const auto& m : members) {
        Put32(files, std::uint32_t(m.data.size()));
        Put32(files, offset);
        Put16(files, 0);
        Put16(files, date);
        Put16(files, time);
        Put16(files, 0x20);
        files += m.name;
        files.push_back('\0');
        offset += std::uint32_t(m.data.size());
    }
    // A 36-byte cabinet header without reserve area plus one 8-byte folder entry put the file
    // entries at offset 44, and the first data block right after them.
    const std::uint32_t headerSize = 36, folderSize = 8;
    const std::uint32_t coffFiles = headerSize + folderSize;
    const std::uint32_t coffData = coffFiles + std::uint32_t(files.size());
    std::uint32_t total = coffData;
    for (const auto& b : blocks)
        total += std::uint32_t(b.size());
    // Fields in order: signature, reserved, total cabinet size, reserved, offset of the file
    // entries, reserved, minor and major version, folder count, file count, flags, set id, cabinet
    // index; then the single folder entry with its data offset, block count and compression type.
    std::string cab = "MSCF";
    Put32(cab, 0);
    Put32(cab, total);
    Put32(cab, 0);
    Put32(cab, coffFiles);
    Put32(cab, 0);
    cab.push_back(3);  // version 1.3
    cab.push_back(1);
    Put16(cab, 1);     // folders
    Put16(cab, std::uint16_t(members.size()));
    Put16(cab, 0);     // flags
    Put16(cab, 0x1234);  // set id
    Put16(cab, 0);     // cabinet index
    Put32(cab, coffData);
    Put16(cab, std::uint16_t(blocks.size()));
    Put16(cab, 1);     // MSZIP
    cab += files;
    for (const auto& b : blocks)
        cab += b;
    return cab;
}

// Packs a calendar date into 16 bits: for 2004-05-01, (24 << 9) | (5 << 5) | 1 = 12449.
std::uint16_t DosDate(int y, int m, int d) { return std::uint16_t(((y - 1980) << 9) | (m << 5) | d); }
// Seconds are stored halved, so 10:00:00 packs to 10 << 11 = 20480 and an odd second is lost.
std::uint16_t DosTime(int h, int n, int s) { return std::uint16_t((h << 11) | (n << 5) | (s / 2)); }

}  // namespace

TEST(BackupArchive, PackListExtractRoundTrip)
{
    kvtest::TempDir dir;
    const std::string folder = dir.File("shop");
    QDir().mkpath(QString::fromStdString(folder));
    const std::string script = folder + "/040501100000";
    const std::string text = ScriptText(5000);
    WriteAll(script, text);
    const QDateTime written(QDate(2004, 5, 1), QTime(10, 0, 0), Qt::LocalTime);
    SetMTime(script, written);

    // Packing replaces the script with script.kvb, so the original is expected to be gone
    // afterwards.
    CompressBackupFile(QString::fromStdString(script));

    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(script)));
    bool isCab = false;
    const auto listed = List(script + ".kvb", &isCab);
    ASSERT_TRUE(isCab);
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ("040501100000", listed[0].name);
    EXPECT_EQ(std::int32_t(text.size()), listed[0].size);
    EXPECT_EQ(DosDate(2004, 5, 1), listed[0].date);  // local wall time, not UTC (07:00)
    EXPECT_EQ(DosTime(10, 0, 0), listed[0].time);
    // Masking with 0x27 ignores bits outside that mask, so the stored attributes must have 0x20
    // set and the other three masked bits clear.
    EXPECT_EQ(0x20, listed[0].attributes & 0x27);

    // The gcab tool reads it too: one member, its name, its size and the local time
    // (the tool shows the stored fields converted from UTC, so it runs in UTC here).
    std::string out;
    ASSERT_EQ(0, kvtest::Run("TZ=UTC gcab -l '" + script + ".kvb'", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("040501100000")) << out;
    EXPECT_NE(std::string::npos, out.find(std::to_string(text.size()))) << out;
    EXPECT_NE(std::string::npos, out.find("2004-05-01 10:00:00")) << out;

    // Extracting into the archive's own folder gives the script back with its time.
    TSTCabReader reader;
    // Extraction writes into the folder the script was deleted from, so the checks show that both
    // content and modification time come from the archive.
    reader.ExtractFiles(script + ".kvb", folder);
    EXPECT_EQ(text, ReadAll(script));
    EXPECT_EQ(written, QFileInfo(QString::fromStdString(script)).lastModified());
}

TEST(BackupArchive, GcabToolArchiveExtracts)
{
    kvtest::TempDir dir;
    const std::string text = ScriptText(3000);
    WriteAll(dir.File("240102030405"), text);
    std::string out;
    // gcab -z packs with MSZIP compression; the member takes the file name as given, relative to
    // the temporary folder.
    ASSERT_EQ(0, kvtest::Run("cd '" + dir.Path() + "' && gcab -cz tool.kvb 240102030405", &out)) << out;
    const auto listed = List(dir.File("tool.kvb"));
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ("240102030405", listed[0].name);
    QDir().mkpath(QString::fromStdString(dir.File("out")));
    TSTCabReader().ExtractFiles(dir.File("tool.kvb"), dir.File("out"));
    EXPECT_EQ(text, ReadAll(dir.File("out/240102030405")));
}

TEST(BackupArchive, WindowsLayoutCabinetReadsAndExtracts)
{
    kvtest::TempDir dir;
    // Repeated lines across 32 KiB boundaries make blocks refer back into the previous block.
    const std::string text = ScriptText(4000);
    // More than four blocks of text, so several block boundaries and back references across them
    // are exercised.
    ASSERT_GT(text.size(), 4u * 32768u);
    const auto cab = MakeWindowsCabinet({{"040501100000", text}}, DosDate(2004, 5, 1), DosTime(10, 0, 0));
    WriteAll(dir.File("win.kvb"), cab);

    TSTCabReader reader;
    TCabinetInfo info;
    // IsCabinet fills info from the header; the counts and set id must match what
    // MakeWindowsCabinet wrote.
    ASSERT_TRUE(reader.IsCabinet(dir.File("win.kvb"), &info));
    EXPECT_EQ(1, info.cFolders);
    EXPECT_EQ(1, info.cFiles);
    EXPECT_EQ(0x1234, info.setID);
    const auto listed = List(dir.File("win.kvb"));
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ(std::int32_t(text.size()), listed[0].size);

    reader.ExtractFiles(dir.File("win.kvb"), dir.Path());
    EXPECT_EQ(text, ReadAll(dir.File("040501100000")));
    EXPECT_EQ(QDateTime(QDate(2004, 5, 1), QTime(10, 0, 0), Qt::LocalTime),
              QFileInfo(QString::fromStdString(dir.File("040501100000"))).lastModified());
}

TEST(BackupArchive, DamagedFilesGiveTheirMessages)
{
    kvtest::TempDir dir;
    const std::string text = ScriptText(4000);
    const auto cab = MakeWindowsCabinet({{"040501100000", text}}, DosDate(2004, 5, 1), DosTime(10, 0, 0));

    WriteAll(dir.File("notes.kvb"), "-- just a text file, long enough to hold a header of thirty-six bytes\n");
    bool isCab = true;
    EXPECT_TRUE(List(dir.File("notes.kvb"), &isCab).empty());
    EXPECT_FALSE(isCab);

    std::string corrupt = cab;
    // XOR with 0x5A changes three bytes in the middle of the file, which for this size lies in the
    // compressed data, so header and listing stay intact and only decompression can notice.
    for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 3; ++i)
        corrupt[i] = char(corrupt[i] ^ 0x5A);
    WriteAll(dir.File("corrupt.kvb"), corrupt);
    // Half the file keeps the header and file entry but loses data blocks; the first 40 bytes cut
    // even the folder entry, which ends at offset 44.
    WriteAll(dir.File("truncated.kvb"), cab.substr(0, cab.size() / 2));
    WriteAll(dir.File("headonly.kvb"), cab.substr(0, 40));

    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"notes.kvb", "Backup file does not have the correct format [0x0002]"},
        {"corrupt.kvb", "Backup file is corrupt [0x0004]"},
        {"truncated.kvb", "Backup file is corrupt [0x0004]"},
        {"headonly.kvb", "Backup file is corrupt [0x0004]"},
        {"missing.kvb", "Backup not found [0x0001]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = dir.File(std::string("out-") + c.file);
        try {
            TSTCabReader().ExtractFiles(dir.File(c.file), out);
            ADD_FAILURE() << "no error";
        } catch (const ESTCabinet& e) {
            // Only the start of the message is compared (find must return 0), so text appended
            // after the code still passes.
            EXPECT_EQ(0u, std::string(e.what()).find(c.message)) << e.what();
        }
        // Nothing half-written is left behind.
        EXPECT_TRUE(QDir(QString::fromStdString(out)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
    // Listing reads only the header and the file entries: a cut header is an error, a missing file too.
    EXPECT_THROW(List(dir.File("headonly.kvb")), EStreamError);
    EXPECT_THROW(List(dir.File("missing.kvb")), EFOpenError);
    // The truncated file still lists its member because listing never reaches the data blocks.
    EXPECT_EQ(1u, List(dir.File("truncated.kvb")).size());
}

TEST(BackupArchive, ScrambledCabinetsNeverCrash)
{
    kvtest::TempDir dir;
    const auto cab = MakeWindowsCabinet({{"a", ScriptText(300)}, {"b", ScriptText(50)}}, DosDate(2004, 5, 1),
                                        DosTime(10, 0, 0));
    std::uint32_t seed = 12345;
    // A fixed generator with a fixed seed, so every run scrambles the same bytes and a crash is
    // repeatable.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 300; ++round) {
        std::string bad = cab;
        // Mostly the header, folder and file entries, where lengths and offsets live.
        for (int n = 0; n < 1 + round % 4; ++n) {
            // Two rounds in three change bytes among the first 80, covering header, folder entry
            // and the start of the file entries; every third round may hit any byte.
            const std::size_t at = round % 3 ? next() % 80 : next() % bad.size();
            bad[at] = char(next());
        }
        // Every fifth round also cuts the file to a random shorter length, possibly zero.
        if (round % 5 == 0)
            bad.resize(next() % bad.size());
        const std::string file = dir.File("scrambled.kvb");
        WriteAll(file, bad);
        const std::string out = dir.File("out" + std::to_string(round));
        // Any Exception from listing or extracting is accepted; the test fails only if the process
        // crashes or something else escapes.
        try {
            List(file);
        } catch (const Exception&) {
        }
        try {
            TSTCabReader().ExtractFiles(file, out);
        } catch (const Exception&) {
        }
    }
}

TEST(BackupArchive, HostileMemberNamesCannotEscape)
{
    kvtest::TempDir dir;
    const std::string folder = dir.File("db");
    QDir().mkpath(QString::fromStdString(folder));
    WriteAll(folder + "/240101000000.kvb", "another backup");
    struct Case {
        const char* member;
        const char* writtenAs;  // inside the folder; empty: the extraction is refused
    };
    // Backslash separates parts inside member names; for the accepted cases only the last part is
    // written, directly in the target folder.
    const Case cases[] = {
        {"..\\escaped", "escaped"},
        {"/tmp/kelvane-test-escaped", "kelvane-test-escaped"},
        {"old\\dumps\\040501100000", "040501100000"},
        {"C:..\\drive", "drive"},
        {"240101000000.kvb", ""},
        {"sub\\..\\x.KVT", ""},
        {"..", ""},
        {"dir\\", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        WriteAll(folder + "/hostile.kvb",
                 MakeWindowsCabinet({{c.member, "drop table users;\n"}}, DosDate(2004, 5, 1), DosTime(10, 0, 0)));
        // An empty writtenAs string means ESTCabinet is expected instead of a written file.
        if (*c.writtenAs) {
            TSTCabReader().ExtractFiles(folder + "/hostile.kvb", folder);
            EXPECT_EQ("drop table users;\n", ReadAll(folder + "/" + c.writtenAs));
        } else {
            EXPECT_THROW(TSTCabReader().ExtractFiles(folder + "/hostile.kvb", folder), ESTCabinet);
        }
    }
    // After all cases nothing was written above the folder or at the absolute path, and the
    // archive whose name a member took is unchanged.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.File("escaped"))));
    EXPECT_FALSE(QFileInfo::exists("/tmp/kelvane-test-escaped"));
    EXPECT_EQ("another backup", ReadAll(folder + "/240101000000.kvb"));
}

TEST(BackupArchive, FailedPackingKeepsTheScript)
{
    kvtest::TempDir dir;
    const std::string script = dir.File("040501100000");
    WriteAll(script, "select 1;\n");
    // An archive of the same name (another backup of that second) or a folder in its
    // place is never replaced; no piece of the new archive is left behind.
    WriteAll(script + ".kvb", "an older archive of the same name");
    // The existing archive makes packing throw EOSError and leaves that archive's text as it was.
    EXPECT_THROW(CompressBackupFile(QString::fromStdString(script)), EOSError);
    EXPECT_EQ("an older archive of the same name", ReadAll(script + ".kvb"));
    QFile::remove(QString::fromStdString(script + ".kvb"));
    QDir().mkpath(QString::fromStdString(script + ".kvb"));
    EXPECT_THROW(CompressBackupFile(QString::fromStdString(script)), EOSError);
    // Only the script remains as a file: no partial archive or temporary file is left after the
    // failure with a folder in the archive's place.
    EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(),
              "040501100000");
    EXPECT_EQ("select 1;\n", ReadAll(script));
    // A script that does not exist gives ESTCabinet rather than EOSError, and no archive is
    // created.
    EXPECT_THROW(CompressBackupFile(QString::fromStdString(dir.File("no-such-script"))), ESTCabinet);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.File("no-such-script.kvb"))));
}

// Backups of one database in the same second each get a name of their own: the time's,
// else the next free second's; a name whose archive exists is passed over too.
TEST(BackupArchive, BackupScriptNamesAreNeverShared)
{
    kvtest::TempDir dir;
    const QString folder = QString::fromStdString(dir.Path());
    const QDateTime at(QDate(2026, 12, 14), QTime(23, 59, 58), Qt::LocalTime);
    WriteAll(dir.File("261214235959.kvb"), "a finished backup");
    QStringList names;
    // Names are year, month, day, hour, minute and second with two digits each: 23:59:58 is taken
    // first, 23:59:59 is skipped because its archive exists, and the next two calls roll over to
    // midnight of the next day.
    for (int i = 0; i < 3; ++i) names << QFileInfo(CreateBackupScriptFile(folder, at)).fileName();
    EXPECT_EQ(names, (QStringList{"261214235958", "261215000000", "261215000001"}));
    // Each reserved name is created as an empty file, which keeps later calls from taking it.
    for (const QString& name : names) EXPECT_EQ(ReadAll(dir.File(name.toStdString())), "");
    EXPECT_EQ(ReadAll(dir.File("261214235959.kvb")), "a finished backup");
    // A folder that does not exist cannot hold the reserved file, so creation fails with
    // EFCreateError.
    EXPECT_THROW(CreateBackupScriptFile(folder + "/missing", at), EFCreateError);
}

TEST(BackupArchive, ErrorTexts)
{
    EXPECT_EQ("Backup file is corrupt [0x0004]", ESTCabinet(TCabErrorSource::FDI, 4).Message());
    EXPECT_EQ("Could not create backup file [0x0006]", ESTCabinet(TCabErrorSource::FCI, 6).Message());
    // Codes print as four uppercase hex digits, 12 as 0x000C; a code without a text of its own
    // falls back to the source's name.
    EXPECT_EQ("FCI error [0x000C]", ESTCabinet(TCabErrorSource::FCI, 12).Message());
    // The fourth argument false leaves the bracketed code out.
    EXPECT_EQ("FDI error", ESTCabinet(TCabErrorSource::FDI, 4, 0, false).Message());
    // A second code adds the system error text after ".\r\n", with its own bracketed code.
    EXPECT_EQ("Backup not found [0x0001].\r\nNo such file or directory [0x0002].",
              ESTCabinet(TCabErrorSource::FDI, 1, 2).Message());
}

// The archive packed while the dump is written is the one libgcab writes of the finished
// script, byte for byte (sizes around the 32 KiB blocks, many blocks, any write sizes,
// an empty script); the writer leaves only the archive, and a run that ends without
// Commit leaves nothing.
TEST(BackupArchive, ArchiveWrittenWhileDumpingIsTheOneOfTheScript)
{
    kvtest::TempDir dir;
    const QDateTime written(QDate(2004, 5, 1), QTime(10, 0, 0), Qt::LocalTime);
    std::uint16_t date = 0, time = 0;
    // The expected DOS date and time come from the same conversion the packer applies to the
    // script's modification time.
    Cabinet::DosFromDateTime(written, date, time);
    std::string noise;
    std::uint32_t seed = 7;
    // 200000 characters drawn from a 75-character range starting at '0', which compress poorly so
    // blocks carry large payloads.
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise += char('0' + (seed >> 16) % 75);
    }
    const struct {
        std::string text;
        std::size_t chunk;
    } cases[] = {{ScriptText(5000), 1000}, {std::string(32768, 'x'), 32768}, {std::string(32769, 'y'), 7},
                 {noise + ScriptText(30000), 65537}, {"", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        const std::string script = dir.File("040501100000");
        WriteAll(script, c.text);
        // The modification time is set again after each rewrite so the packed archive's date and
        // time match those passed to Finish.
        SetMTime(script, written);
        CompressBackupFile(QString::fromStdString(script));
        const std::string packed = ReadAll(script + ".kvb");
        QFile::remove(QString::fromStdString(script + ".kvb"));

        const std::string streamed = dir.File("streamed.kvb");
        const int fd = ::open(streamed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        {
            // The inner scope destroys the stream before the descriptor is closed.
            TCabinetStream stream(fd, "040501100000", 3);
            for (std::size_t at = 0; at < c.text.size(); at += c.chunk)
                ASSERT_EQ(stream.write(c.text.data() + at, qint64(std::min(c.chunk, c.text.size() - at))),
                          qint64(std::min(c.chunk, c.text.size() - at)));
            ASSERT_TRUE(stream.Finish(date, time, 0x20)) << stream.errorString().toStdString();
        }
        ::close(fd);
        // Compared with == so a mismatch prints only the two sizes, not both archives.
        EXPECT_TRUE(ReadAll(streamed) == packed) << ReadAll(streamed).size() << " against " << packed.size();
    }

    // Through the backup's own writer: the reserved script name is the member's, and only
    // the archive stays.
    const QString folder = QString::fromStdString(dir.File("shop"));
    QDir().mkpath(folder);
    // Created for the same moment as the earlier script, the reserved name is again 040501100000,
    // which gcab must extract under that name.
    const QString script = CreateBackupScriptFile(folder, written);
    {
        TBackupArchiveWriter archive(script);
        const std::string text = ScriptText(20000);
        ASSERT_EQ(archive.Device()->write(text.data(), qint64(text.size())), qint64(text.size()));
        archive.Commit();
        std::string out;
        // Extracting into the parent folder, not the archive's folder, keeps the later listing of
        // the archive's folder down to the archive.
        ASSERT_EQ(0, kvtest::Run("cd '" + dir.Path() + "' && gcab -x '" + (script + ".kvb").toStdString() + "'", &out)) << out;
        EXPECT_EQ(text, ReadAll(dir.File("040501100000")));
    }
    // The empty reserved script is gone after Commit; only the archive is listed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(), "040501100000.kvb");
    // Ended without Commit (a failed or stopped dump): nothing of it stays.
    {
        // One minute later, so the reservation gets a name of its own; destruction without Commit
        // must remove the script and any partial archive.
        TBackupArchiveWriter archive(CreateBackupScriptFile(folder, written.addSecs(60)));
        archive.Device()->write("select 1;\r\n", 11);
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(), "040501100000.kvb");
}

// What killed backups and restores left is removed when the next one starts: only the
// program's own names, only where the process named in them is gone; a live process's
// files, a script without such proof and other names stay.
TEST(BackupArchive, LeftoversOfGoneProcessesOnly)
{
    kvtest::TempDir dir;
    QProcess gone;
    gone.start(QStringLiteral("sleep"), {QStringLiteral("0.1")});
    ASSERT_TRUE(gone.waitForStarted());
    // The id is read while the short sleep runs and kept after it ends, so it names a process
    // known to be gone.
    const std::string dead = std::to_string(gone.processId());
    ASSERT_TRUE(gone.waitForFinished());
    QProcess live;
    live.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(live.waitForStarted());
    const std::string alive = std::to_string(live.processId());
    // If the gone id is already in use again or the live process is not seen, the test stops
    // rather than giving a false result.
    ASSERT_FALSE(ProcessRuns(std::stoll(dead)));
    ASSERT_TRUE(ProcessRuns(std::stoll(alive)));

    const QString folder = QString::fromStdString(dir.File("shop"));
    QDir().mkpath(folder);
    const std::string f = dir.File("shop/");
    // Part files of the gone process and the scripts they name are to be removed, the
    // doubled-prefix .tmp name included; the live process's part and script stay, as do a script
    // with no part file, a part whose id has a leading x, and a finished archive.
    for (const std::string& name : std::vector<std::string>{".260101000000.kvb." + dead + ".part", "260101000000", "..260101000001.kvb." + dead + ".part." + dead + ".tmp",
          "260101000001", ".260101000002.kvb." + alive + ".part", "260101000002", "260101000003",
          ".260101000004.kvb.x" + dead + ".part", "260101000005.kvb"})
        WriteAll(f + name, "select 1;\n");
    // Four files go: two part files of the gone process and the scripts 260101000000 and
    // 260101000001.
    EXPECT_EQ(RemoveBackupLeftovers(folder), 4);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(),
              ".260101000002.kvb." + alive + ".part .260101000004.kvb.x" + dead + ".part 260101000002 260101000003 " +
                  "260101000005.kvb");

    // Restore folders in the temporary folder, named with their process's id.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // TMPDIR points at the test folder so the restore functions look only there; its old value is
    // put back at the end.
    qputenv("TMPDIR", QByteArray::fromStdString(dir.File("tmp")));
    QDir().mkpath(QString::fromStdString(dir.File("tmp")));
    for (const std::string& name : std::vector<std::string>{"kelvane-restore-" + dead + "-Ab12Cd", "kelvane-restore-" + alive + "-Xy34Zw",
                                    std::string("kelvane-restore-Qw56Er"), "other-" + dead + "-Ab12Cd"}) {
        QDir().mkpath(QString::fromStdString(dir.File("tmp/" + name)));
        WriteAll(dir.File("tmp/" + name + "/260101000000"), "select 1;\n");
    }
    // New restore folders carry this process's id after the prefix, which is what
    // RemoveRestoreLeftovers checks against running processes.
    EXPECT_TRUE(RestoreWorkFolderTemplate().startsWith(QString::fromStdString(dir.File("tmp/kelvane-restore-")) +
                                                       QString::number(QCoreApplication::applicationPid()) + "-"));
    // Only the gone process's restore folder is removed; one without an id and one with another
    // prefix stay, even though the latter names the gone id.
    EXPECT_EQ(RemoveRestoreLeftovers(), 1);
    EXPECT_EQ(QDir(QString::fromStdString(dir.File("tmp"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).join(' ').toStdString(),
              "kelvane-restore-" + alive + "-Xy34Zw kelvane-restore-Qw56Er other-" + dead + "-Ab12Cd");
    if (oldTmp.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", oldTmp);
    // The live sleep would otherwise run on for its whole minute after the test.
    live.kill();
    live.waitForFinished();
}
