// The server character set of each code page holds the page's characters at the page's
// bytes: every byte (and, in the multi-byte pages, every pair of bytes) read by the
// program's own conversion against the server's reading of the same bytes in the set.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "client/MySQLServer.h"
#include "platform/CodePages.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

const char* kDb = "kvt_codepage_charsets";

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Every byte, and in a multi-byte page every lead byte from 0x80 with every trail byte
// from 0x40 (the trail bytes of these sets begin there).
std::vector<std::string> Sequences(int codepage) {
    std::vector<std::string> all;
    for (int b = 0; b <= 0xFF; ++b) all.emplace_back(1, char(b));
    if (IsMultiByteCodePage(codepage))
        for (int lead = 0x80; lead <= 0xFF; ++lead)
            for (int trail = 0x40; trail <= 0xFF; ++trail) all.push_back({char(lead), char(trail)});
    return all;
}

// A reading with what stands for no character made one: the server's '?' and the
// program's U+FFFD, and the C1 controls and private-use characters that the page gives
// bytes it leaves undefined (which the set refuses), each run of them one '?'.
QString Plain(const QString& text) {
    QString out;
    for (char32_t c : text.toUcs4()) {
        const bool none = c == U'?' || c == 0xFFFD || IsPlaceholderCharacter(c);
        if (none && out.endsWith(QLatin1Char('?'))) continue;
        out += none ? QStringLiteral("?") : QString::fromUcs4(&c, 1);
    }
    return out;
}

class CodepageCharsetsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb + "; create database " + kDb + ";");
    }
    void SetUp() override { kvtest::Configure(server_, addr_, kDb); }

    // Where the program and the server read the bytes apart: "bytes: server | program".
    std::vector<std::string> Differences(int codepage, const std::string& charset) {
        const std::vector<std::string> sequences = Sequences(codepage);
        server_.ExecSQL("drop table if exists bytes");
        server_.ExecSQL("create table bytes (id int primary key, b varbinary(4))");
        std::string insert;
        for (std::size_t i = 0; i < sequences.size(); ++i) {
            insert += (insert.empty() ? "insert into bytes values (" : ", (") + std::to_string(i) + ", x'" +
                      Hex(sequences[i]) + "')";
            if (insert.size() > 500000 || i + 1 == sequences.size()) {
                server_.ExecSQL(insert);
                insert.clear();
            }
        }
        const auto rows = server_.SelectRows("select id, convert(convert(b using " + charset +
                                             ") using utf8mb4) from bytes order by id");
        EXPECT_EQ(rows.size(), sequences.size());
        std::vector<std::string> differences;
        for (const auto& row : rows) {
            const std::string& bytes = sequences[std::stoul(*row[0])];
            const QString theirs = QString::fromStdString(row[1].value_or("<null>"));
            const QString ours = CodePageToUnicode(codepage, bytes);
            // Bytes that are no character in either reading may split apart differently
            // (one U+FFFD for two bytes, or '?' and the second byte): no text holds them.
            const QString a = Plain(theirs), b = Plain(ours);
            if (a != b && !(a.contains(QLatin1Char('?')) && b.contains(QLatin1Char('?'))))
                differences.push_back(Hex(bytes) + ": " + theirs.toStdString() + " | " + ours.toStdString());
        }
        return differences;
    }

    static kvtest::ServerAddress addr_;
    TMySQLServer server_;
};
kvtest::ServerAddress CodepageCharsetsTest::addr_;

std::string FirstOf(const std::vector<std::string>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size() && i < 8; ++i) out += list[i] + "\n";
    return out;
}

}  // namespace

// The proof of every page the mapping lists: a set that reads one byte otherwise is
// never taken for a page, but for the six pages kept from before the proof, whose
// differences are counted here so that none is added unseen.
TEST_F(CodepageCharsetsTest, EveryMappedPageReadsItsBytesAsTheServerDoes) {
    const struct {
        int codepage;
        std::size_t count;
        const char* first;  // the first sequence the proof names
    } kept[] = {
        // 866: № and ¤ read as ⁿ and ²; 874: € … ‘ ’ “ ” • – — are no characters of the
        // set; 936: the euro, alone and as the lead of every pair; 950: look-alikes (‧ for
        // •, ¯ for ‾) and symbols the set lacks; 1256: eight letters; 21866: the bullet.
        {866, 2, "FC"},    {874, 10, "80"},  {936, 66, "80"},
        {950, 302, "A145"}, {1256, 8, "98"}, {21866, 1, "95"},
    };
    int mapped = 0;
    for (const TCodePageInfo& page : KnownCodePages()) {
        const std::string charset = TMySQLServer::CharsetForCodepage(page.CodePage);
        if (charset.empty() || page.CodePage == CP_UTF8) continue;
        SCOPED_TRACE(std::to_string(page.CodePage) + " " + charset);
        ++mapped;
        const std::vector<std::string> differences = Differences(page.CodePage, charset);
        std::size_t expected = 0;
        for (const auto& k : kept)
            if (k.codepage == page.CodePage) {
                expected = k.count;
                bool named = false;
                for (const std::string& d : differences) named = named || d.rfind(std::string(k.first) + ":", 0) == 0;
                EXPECT_TRUE(named) << FirstOf(differences);
            }
        EXPECT_EQ(differences.size(), expected) << FirstOf(differences);
    }
    EXPECT_EQ(mapped, 21);
}

// The sets that only look like a page: the same proof finds where they differ, and the
// mapping has none of them.
TEST_F(CodepageCharsetsTest, NearMissesDifferAndAreNotMapped) {
    const struct {
        int codepage;
        const char* charset;
        const char* difference;  // one of the sequences the proof names
    } cases[] = {
        {1253, "greek", "80"},     {28597, "greek", "A1"},   {1254, "latin5", "80"},
        {1255, "hebrew", "80"},    {28598, "hebrew", "AF"},  {28591, "latin1", "80"},
        {437, "cp850", "9B"},      {20932, "ujis", "A1C0"},  {51932, "eucjpms", "F9A1"},
        {20936, "gb2312", "A3A7"}, {20949, "euckr", "8141"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codepage) + " " + c.charset);
        EXPECT_STREQ(TMySQLServer::CharsetForCodepage(c.codepage), "");
        const std::vector<std::string> differences = Differences(c.codepage, c.charset);
        bool named = false;
        for (const std::string& d : differences) named = named || d.rfind(std::string(c.difference) + ":", 0) == 0;
        EXPECT_TRUE(named) << FirstOf(differences);
    }
}

// A name's bytes from one server set into another, as the restore compares and writes
// database names: through the sets' pages, nothing where the other set cannot hold the
// name or a set has no page; ASCII, and a set into itself, as they are.
TEST(CharsetText, NamesGoFromOneSetIntoAnother) {
    const std::string base1251 = "\xE1\xE0\xE7\xE0", base = "\xD0\xB1\xD0\xB0\xD0\xB7\xD0\xB0";
    const struct {
        std::string text, from, to;
        std::optional<std::string> expected;
    } cases[] = {
        {base1251, "cp1251", "utf8mb4", base},
        {base, "UTF8MB4", "CP1251", base1251},
        {base, "utf8", "utf8mb3", base},
        {"caf\xE9", "latin1", "utf8mb4", "caf\xC3\xA9"},
        {base, "utf8mb4", "latin1", std::nullopt},
        {"shop_1", "ujis", "nothing known", "shop_1"},
        {base, "utf8mb4", "ujis", std::nullopt},
        {"\xE1\xE0", "ujis", "UJIS", "\xE1\xE0"},
        // Bytes that are no UTF-8 are no name.
        {"\xE1\xE0\xE7\xE0", "utf8mb4", "cp1251", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TMySQLServer::TextInCharset(c.text, c.from, c.to), c.expected) << c.text << " " << c.from << " " << c.to;
    EXPECT_EQ(TMySQLServer::CodepageForCharset("Latin1"), 1252);
    EXPECT_EQ(TMySQLServer::CodepageForCharset("utf8mb3"), 65001);
    EXPECT_EQ(TMySQLServer::CodepageForCharset("greek"), -1);
}
