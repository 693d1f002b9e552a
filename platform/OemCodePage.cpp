/*
 * Maps a Windows ANSI code page to its DOS partner page and converts text into and out of that
 * page through Unicode, using the CodePages helpers. The ANSI-to-DOS table in OemCodePageOf is the
 * lookup that the other three functions build on.
 */
#include "platform/OemCodePage.h"

#include <algorithm>

#include "platform/CodePages.h"

int OemCodePageOf(int ansiCodePage) {
    switch (ansiCodePage) {
    case 1250: return 852;
    case 1251: return 866;
    case 1253: return 737;
    case 1254: return 857;
    case 1255: return 862;
    case 1256: return 720;
    case 1257: return 775;
    default: return 437;
    }
}

std::string ConvertToOem(std::string_view text, int ansiCodePage, int textCodePage, bool* lossless) {
    // lossless starts true and only the Unicode conversion can clear it; input of pure ASCII
    // returns a byte-for-byte copy.
    if (lossless) *lossless = true;
    // ASCII is the same bytes in the DOS pages and in every page text comes in.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(text);
    return UnicodeToCodePage(OemCodePageOf(ansiCodePage), CodePageToUnicode(textCodePage, text), lossless);
}

int SingleByteCodePageOf(int ansiCodePage, bool oem) {
    if (oem) return OemCodePageOf(ansiCodePage);
    return ansiCodePage == 874 || (ansiCodePage >= 1250 && ansiCodePage <= 1258) ? ansiCodePage : 1252;
}

std::string ConvertFromOem(std::string_view text, int ansiCodePage) {
    if (text.empty()) return std::string();
    return CodePageToUnicode(OemCodePageOf(ansiCodePage), text).toStdString();
}
