/*
 * Checks the program's code page conversions between byte strings and QString. It compares the
 * high halves of windows-1252 and windows-1251 against expected tables and converts fixed texts in
 * many pages both ways. It also covers replacement of unmappable characters, errors for unknown
 * pages, the sorted table of known pages and the installed list, and use from several threads at
 * once. Hex renders byte strings so that a mismatch shows byte by byte.
 */
#include <gtest/gtest.h>

#include "platform/CodePages.h"
#include "platform/Exception.h"

#include <string>
#include <thread>
#include <vector>

namespace {

// How Windows decodes 0x80-0xFF, written out from its published tables.
std::vector<char16_t> Cp1252High() {
    // Expected characters for bytes 0x80 to 0x9F; the loop then maps 0xA0 to 0xFF to the same code
    // points, so 32 plus 96 entries give all 128.
    std::vector<char16_t> t = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (char16_t c = 0xA0; c <= 0xFF; ++c) t.push_back(c);
    return t;
}

std::vector<char16_t> Cp1251High() {
    // Expected characters for 0x80 to 0xBF; the loop maps 0xC0 to 0xFF onto 0x0410 to 0x044F, so
    // 64 plus 64 entries give all 128.
    std::vector<char16_t> t = {
        0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
        0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
        0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
        0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
        0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
        0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
        0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};
    for (char16_t c = 0x0410; c <= 0x044F; ++c) t.push_back(c);
    return t;
}

// All 128 bytes from 0x80 to 0xFF in order, so byte i of the string maps to expected entry i.
std::string HighBytes() {
    std::string s;
    for (int b = 0x80; b <= 0xFF; ++b) s.push_back(char(b));
    return s;
}

// Two uppercase hex digits per byte, separated by spaces: bytes 0x80 0x41 become "80 41".
std::string Hex(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

}  // namespace

TEST(CodePages, HighBytesDecodeAsWindowsAndRoundTrip) {
    struct Case { int cp; std::vector<char16_t> expected; };
    for (const Case& c : {Case{1252, Cp1252High()}, Case{1251, Cp1251High()}}) {
        SCOPED_TRACE(c.cp);
        ASSERT_TRUE(IsCodePageInstalled(c.cp));
        const std::string bytes = HighBytes();
        QString text = CodePageToUnicode(c.cp, bytes);
        // One character per byte, none dropped or merged.
        ASSERT_EQ(text.size(), 128);
        for (int i = 0; i < 128; ++i)
            EXPECT_EQ(text.at(i).unicode(), c.expected[size_t(i)]) << "byte 0x" << std::hex << (0x80 + i);
        bool lossless = false;
        // Encoding the decoded text must give back every one of the 128 bytes and report no loss.
        EXPECT_EQ(Hex(UnicodeToCodePage(c.cp, text, &lossless)), Hex(bytes));
        EXPECT_TRUE(lossless);
    }
}

TEST(CodePages, KnownTexts) {
    struct Case { int cp; QString text; std::string bytes; };
    const std::vector<Case> cases = {
        {1251, QString::fromUtf8("Привет"), "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {866, QString::fromUtf8("Привет"), "\x8F\xE0\xA8\xA2\xA5\xE2"},
        {20866, QString::fromUtf8("Привет"), "\xF0\xD2\xC9\xD7\xC5\xD4"},
        {1252, QString::fromUtf8("Grüße €"), "Gr\xFC\xDF" "e \x80"},
        {28591, QString::fromUtf8("é"), "\xE9"},
        {1250, QString::fromUtf8("Łódź"), "\xA3\xF3\x64\x9F"},
        {932, QString::fromUtf8("日本"), "\x93\xFA\x96\x7B"},
        {936, QString::fromUtf8("中文"), "\xD6\xD0\xCE\xC4"},
        {949, QString::fromUtf8("한"), "\xC7\xD1"},
        {950, QString::fromUtf8("中"), "\xA4\xA4"},
        {51932, QString::fromUtf8("日"), "\xC6\xFC"},
        // The controls of their own numbers, as Windows and the server read them (ICU's
        // IBM tables trade them), and 852's NOT SIGN.
        {850, QString::fromUtf8("\x1A\x1C\x7F"), "\x1A\x1C\x7F"},
        {932, QString::fromUtf8("\x1A\x1C\x7F\xE8\xA1\xA8"), "\x1A\x1C\x7F\x95\x5C"},
        {852, QString::fromUtf8("\xC2\xAC\xC5\x81"), "\xAA\x9D"},
        {65001, QString::fromUtf8("Привет"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {0, QString::fromUtf8("é"), "\xC3\xA9"},  // no conversion: the program's own UTF-8
        {1200, QString::fromUtf8("Aé"), std::string("A\0\xE9\0", 4)},
        {65000, QString::fromUtf8("A€"), "A+IKw-"},
    };
    // Each case is checked in both directions, bytes from text and text from bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(Hex(UnicodeToCodePage(c.cp, c.text)), Hex(c.bytes));
        EXPECT_EQ(CodePageToUnicode(c.cp, c.bytes), c.text);
    }
}

TEST(CodePages, UnmappableAndUnknown) {
    bool lossless = true;
    // A character the page lacks becomes '?' and is reported.
    EXPECT_EQ(UnicodeToCodePage(1251, QString::fromUtf8("a中b"), &lossless), "a?b");
    EXPECT_FALSE(lossless);
    // The flag is set on every call, so a lossless call turns it back to true.
    EXPECT_EQ(UnicodeToCodePage(1252, QString::fromUtf8("ab"), &lossless), "ab");
    EXPECT_TRUE(lossless);
    // Undefined bytes of other windows pages round-trip as well.
    for (int cp : {1250, 1253, 1254, 1255, 1257, 1258, 874}) {
        SCOPED_TRACE(cp);
        const std::string bytes = HighBytes();
        // Decoding and then encoding the whole high half must give the same bytes for each page.
        EXPECT_EQ(Hex(UnicodeToCodePage(cp, CodePageToUnicode(cp, bytes))), Hex(bytes));
    }
    EXPECT_FALSE(IsCodePageInstalled(12345));
    // Page 0, the program's own UTF-8, counts as installed.
    EXPECT_TRUE(IsCodePageInstalled(0));
    EXPECT_THROW(CodePageToUnicode(12345, "x"), EConvertError);
    EXPECT_THROW(UnicodeToCodePage(12345, "x"), EConvertError);
    // Empty input converts to empty output without an error.
    EXPECT_EQ(CodePageToUnicode(1251, ""), "");
}

TEST(CodePages, TableAndInstalledList) {
    const auto& known = KnownCodePages();
    // Strictly increasing code page numbers, so the table is sorted and has no duplicates.
    for (size_t i = 1; i < known.size(); ++i) EXPECT_LT(known[i - 1].CodePage, known[i].CodePage);
    const std::vector<int> installed = InstalledCodePages();
    for (int cp : {437, 850, 852, 866, 874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255,
                   1256, 1257, 1258, 20866, 21866, 28591, 28595, 28599, 51932, 51949, 65000, 65001})
        EXPECT_NE(std::find(installed.begin(), installed.end(), cp), installed.end()) << cp;
    EXPECT_STREQ(CodePageConverterName(1251), "windows-1251");
    // An unknown page has no converter name and gives a null pointer.
    EXPECT_EQ(CodePageConverterName(12345), nullptr);
}

TEST(CodePages, ConvertersArePerThread) {
    const QString text = QString::fromUtf8("Съешь же ещё этих мягких французских булок");
    std::vector<std::thread> threads;
    // One failure counter per thread, so no two threads write the same element.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Four threads each run 2000 round trips through windows-1251 at the same time; a mismatch
        // in any thread would show converter state leaking between threads.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
                if (CodePageToUnicode(1251, UnicodeToCodePage(1251, text)) != text) ++failures[size_t(t)];
        });
    }
    // All threads are joined before the counters are read.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}
