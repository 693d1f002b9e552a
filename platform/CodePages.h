#pragma once
// Windows code pages over ICU converters.
//
// Text kept as 8-bit (std::string) is in some Windows code page; the program's
// own 8-bit strings are UTF-8 (65001). Code page 0 means "no conversion": the
// bytes are taken as UTF-8 both ways, as the program's own strings are.
// Single-byte pages map every byte the way Windows does: a byte that the page
// leaves undefined decodes to the code point of the same number (0x81 of 1252
// is U+0081) and encodes back to that byte, so any byte string round-trips.
// Characters a page cannot hold encode as ICU's fallback where one exists, else
// as '?'. Converters are cached per thread.
// Undefined bytes that ICU's tables do not decode (0xD2/0xFF of 1253, 0xCA and
// 0xD9-0xDF/0xFB/0xFC/0xFF of 1255, 0xA1/0xA5 of 1257) take Windows' private-use
// characters; in the other pages such bytes read as U+FFFD. 0xAA of 852 is Windows'
// NOT SIGN, which ICU's table lacks; and 0x1A, 0x1C and 0x7F read as their own
// controls in the DOS pages and 932 as well, where ICU's IBM tables trade them.
#include <QString>

#include <string>
#include <string_view>
#include <vector>

inline constexpr int CP_NONE = 0;
inline constexpr int CP_ACP = 0;  // "the system code page": UTF-8 here, like 0
inline constexpr int CP_UTF7 = 65000;
inline constexpr int CP_UTF8 = 65001;
inline constexpr int CP_UTF16LE = 1200;

struct TCodePageInfo {
    int CodePage;
    const char* Converter;    // ICU converter name
    const char* Description;  // the usual Windows name
};

// Every code page this program can map, ascending by number.
const std::vector<TCodePageInfo>& KnownCodePages();
// The ICU converter name of a page, or nullptr when unknown (also for 0).
const char* CodePageConverterName(int codePage);
// True when the page's converter opens (0 counts as installed).
bool IsCodePageInstalled(int codePage);
// True when a character of the page may take more than one byte (0 and 65001 too).
bool IsMultiByteCodePage(int codePage);
// What a page gives a byte (or sequence) it leaves undefined, rather than a character of
// its own: a C1 control or a private-use character.
bool IsPlaceholderCharacter(char32_t c);
// The installed pages among KnownCodePages(), ascending.
std::vector<int> InstalledCodePages();
// The page a document's character set name stands for, as the exports name their pages
// ("windows-1251", "cp866", "iso-8859-5", "shift_jis", "gbk", "euc-kr", "big5"; any case),
// so that text is read back as the page's own table wrote it; 0 for UTF-8, UTF-16 and
// names of no installed page.
int CodePageOfCharsetName(const QString& name);

// Both raise EConvertError "Code page %d is not installed" for an unknown page.
QString CodePageToUnicode(int codePage, std::string_view text);
// lossless (optional) is cleared when some character had no exact mapping.
std::string UnicodeToCodePage(int codePage, const QString& text, bool* lossless = nullptr);
