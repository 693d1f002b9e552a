// The chunk file of the dump engine: its byte layout, reading back, damaged files and
// the copy into a script.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "model/DumpStream.h"
#include "platform/Exception.h"
#include "tests/support/TestServer.h"

namespace {

// Returns the whole file as raw bytes; a file that cannot be opened reads as an empty string, so a
// missing output shows up as a mismatch in the checks.
std::string ReadBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content outright with trunc, so each damaged layout below starts from
// exactly the given bytes.
void WriteBytes(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TStringList Lines(std::initializer_list<const char*> items) {
    TStringList list;
    for (const char* item : items) list.Add(item);
    return list;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TEST(DumpStream, ChunkLayoutAndScriptCopy) {
    // Each chunk is a decimal byte count, left-aligned in a field as wide as the 10 given to the
    // constructor, followed by the text with every line ended by CRLF. For example, "a;" and "b;"
    // give 8 text bytes, written as "8" and nine spaces. The script copy is each chunk's text plus
    // one more CRLF, and an empty list still writes its bare length field.
    struct Case {
        const char* name;
        std::vector<std::vector<const char*>> chunks;
        std::string bytes;   // the chunk file
        std::string script;  // what SaveToScript writes
    };
    const std::vector<Case> cases = {
        {"two lines", {{"a;", "b;"}}, std::string("8         a;\r\nb;\r\n"), "a;\r\nb;\r\n\r\n"},
        {"empty list", {{}}, std::string("0         "), "\r\n"},
        {"two chunks", {{"x"}, {"y"}}, "3         x\r\n3         y\r\n", "x\r\n\r\ny\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::TempDir dir;
        {
            // The inner block ends the stream's life before the files are read back, so the checks
            // see what it left on disk.
            TTsDumpStream stream(Q(dir.File("chunks")), 10, fmCreate);
            for (const auto& chunk : c.chunks) {
                TStringList list;
                for (const char* line : chunk) list.Add(line);
                // Passing true empties the list once it is written.
                stream.WriteStrings(list, true);
                EXPECT_EQ(list.Count(), 0);
            }
            stream.SaveToScript(Q(dir.File("script.sql")));
        }
        EXPECT_EQ(ReadBytes(dir.File("chunks")), c.bytes);
        EXPECT_EQ(ReadBytes(dir.File("script.sql")), c.script);
    }
}

TEST(DumpStream, ReadsChunksBackAndStopsAtTheEnd) {
    kvtest::TempDir dir;
    TTsDumpStream stream(Q(dir.File("chunks")), 10, fmCreate);
    // The double space and the empty line are kept byte for byte. The chunk text is 27 + 2, then 0
    // + 2, then 1 + 2 bytes, 34 in all, which is what ReadStrings returns below.
    TStringList first = Lines({"insert  into t values (1) ;", "", "x"});
    stream.WriteStrings(first, false);
    EXPECT_EQ(first.Count(), 3);  // kept without ClearList
    TStringList empty;
    // An empty list still writes a length field of 0, which the reader takes as the end.
    stream.WriteStrings(empty, false);

    stream.Seek(0, TSeekOrigin::soBeginning);
    // ReadStrings replaces the list's content, so the "old" line is gone once the chunk is read.
    TStringList read = Lines({"old"});
    EXPECT_EQ(stream.ReadStrings(read), 27 + 2 + 2 + 1 + 2);
    EXPECT_TRUE(read.Equals(first));
    // An empty chunk reads as the end; so does the end of the file.
    EXPECT_EQ(stream.ReadStrings(read), 0);
    // Past the last chunk, ReadStrings keeps returning 0 and leaves the list untouched.
    EXPECT_EQ(stream.ReadStrings(read), 0);
    EXPECT_TRUE(read.Equals(first));
}

TEST(DumpStream, DamagedFiles) {
    kvtest::TempDir dir;
    const std::string file = dir.File("chunks");
    // Cut in the middle of the second chunk's text.
    WriteBytes(file, "3         x\r\n9         abc");
    {
        TTsDumpStream stream(Q(file), 10, fmOpenRead);
        TStringList list;
        // The first chunk is whole. The second claims 9 bytes but only 3 follow, so that read
        // returns 0 and leaves "kept" in place.
        EXPECT_EQ(stream.ReadStrings(list), 3);
        list = Lines({"kept"});
        EXPECT_EQ(stream.ReadStrings(list), 0);
        EXPECT_TRUE(list.Equals(Lines({"kept"})));
        // The script copy takes what text there is: "x" with its separator, then the 3 bytes of
        // the cut chunk with no CRLF added.
        stream.SaveToScript(Q(dir.File("cut.sql")));
    }
    EXPECT_EQ(ReadBytes(dir.File("cut.sql")), "x\r\n\r\nabc");

    // A length field that is no number: quiet for the reader, an error for the copy,
    // which leaves an existing script as it was.
    WriteBytes(file, "3         x\r\nabc       zzz");
    // The second length field "abc" is no number. ReadStrings only reports 0, but SaveToScript
    // throws, and the check after the block shows old.sql kept its content.
    WriteBytes(dir.File("old.sql"), "old script");
    {
        TTsDumpStream stream(Q(file), 10, fmOpenRead);
        TStringList list;
        EXPECT_EQ(stream.ReadStrings(list), 3);
        EXPECT_EQ(stream.ReadStrings(list), 0);
        EXPECT_THROW(stream.SaveToScript(Q(dir.File("old.sql"))), EConvertError);
    }
    EXPECT_EQ(ReadBytes(dir.File("old.sql")), "old script");

    // A missing file in read mode, a new file in a missing folder, and a script target in a
    // missing folder each raise their own exception type.
    EXPECT_THROW(TTsDumpStream(Q(dir.File("missing")), 10, fmOpenRead), EFOpenError);
    EXPECT_THROW(TTsDumpStream(Q(dir.File("no/such/folder")), 10, fmCreate), EFCreateError);
    EXPECT_THROW(
        {
            TTsDumpStream stream(Q(file), 10, fmOpenRead);
            stream.SaveToScript(Q(dir.File("no/such/folder/x.sql")));
        },
        EFCreateError);
}

TEST(DumpStream, SaveToScriptKeepsThePositionSoWritingAppends) {
    kvtest::TempDir dir;
    TTsDumpStream stream(Q(dir.File("chunks")), 10, fmCreate);
    TStringList list = Lines({"one"});
    stream.WriteStrings(list, true);
    stream.SaveToScript(Q(dir.File("a.sql")));
    // 15 is the 10-byte length field plus "one\r\n". SaveToScript leaves the position here, so the
    // next chunk lands after the first one.
    EXPECT_EQ(stream.Position(), 15);
    list = Lines({"two"});
    stream.WriteStrings(list, true);
    stream.SaveToScript(Q(dir.File("b.sql")));
    EXPECT_EQ(ReadBytes(dir.File("a.sql")), "one\r\n\r\n");
    EXPECT_EQ(ReadBytes(dir.File("b.sql")), "one\r\n\r\ntwo\r\n\r\n");

    // Reading after writing on the same stream.
    stream.Seek(0, TSeekOrigin::soBeginning);
    std::string text;
    // ReadChunk gives the raw chunk text with its CRLFs and returns its byte count.
    EXPECT_EQ(stream.ReadChunk(text), 5);
    EXPECT_EQ(text, "one\r\n");
    list = Lines({"three"});
    // After the read above, the position sits at 15, where a write would land on top of the "two"
    // chunk, so the stream moves to the end first.
    stream.Seek(0, TSeekOrigin::soEnd);
    stream.WriteStrings(list, true);
    // Offset 15 is where the second chunk begins. The two reads return "two\r\n" (5 bytes) and
    // then the appended "three\r\n" (7 bytes).
    stream.Seek(15, TSeekOrigin::soBeginning);
    EXPECT_EQ(stream.ReadChunk(text), 5);
    EXPECT_EQ(stream.ReadChunk(text), 7);
    EXPECT_EQ(text, "three\r\n");
}
