/*
 * Converts text between QString and the 8-bit bytes of Windows code pages, with code page 0 and
 * 65001 handled as UTF-8 by Qt and every other page through an ICU converter.
 * CodePageConverterName looks a page up in the sorted kPages table, and Converter opens that
 * converter once per thread and caches it. While opening, it installs callbacks that give the
 * kFixes bytes their characters, turns on ICU fallbacks with '?' substitution, and probes whether
 * the tables trade three controls. The two conversion functions reset the cached converter, run
 * ConvertGrowing until the output fits, and apply TradeControls after reading or before writing.
 */
#include "platform/CodePages.h"

#include "platform/Exception.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace {

// Must stay ascending by CodePage, because CodePageConverterName binary-searches it. Several
// numbers share one converter name (708 and 28596, 50220 to 50222), so a converter name does not
// lead back to a single page.
const std::vector<TCodePageInfo> kPages = {
    {37, "ibm-37", "IBM EBCDIC - U.S./Canada"},
    {437, "ibm-437", "OEM - United States"},
    {500, "ibm-500", "IBM EBCDIC - International"},
    {708, "ISO-8859-6", "Arabic - ASMO"},
    {720, "ibm-720", "Arabic - Transparent ASMO"},
    {737, "ibm-737", "OEM - Greek 437G"},
    {775, "ibm-775", "OEM - Baltic"},
    {850, "ibm-850", "OEM - Multilingual Latin I"},
    {852, "ibm-852", "OEM - Latin II"},
    {855, "ibm-855", "OEM - Cyrillic"},
    {857, "ibm-857", "OEM - Turkish"},
    {858, "ibm-858", "OEM - Multilingual Latin I + Euro"},
    {860, "ibm-860", "OEM - Portuguese"},
    {861, "ibm-861", "OEM - Icelandic"},
    {862, "ibm-862", "OEM - Hebrew"},
    {863, "ibm-863", "OEM - Canadian French"},
    {864, "ibm-864", "OEM - Arabic"},
    {865, "ibm-865", "OEM - Nordic"},
    {866, "ibm-866", "OEM - Russian"},
    {869, "ibm-869", "OEM - Modern Greek"},
    {870, "ibm-870", "IBM EBCDIC - Multilingual/ROECE (Latin-2)"},
    {874, "windows-874", "ANSI/OEM - Thai"},
    {875, "ibm-875", "IBM EBCDIC - Modern Greek"},
    // Microsoft's Shift-JIS, not the plain JIS one: 0x5C is the yen-less
    // backslash and the NEC/IBM extensions are there, as Windows maps them.
    {932, "windows-932", "ANSI/OEM - Japanese Shift-JIS"},
    {936, "windows-936", "ANSI/OEM - Simplified Chinese GBK"},
    {949, "windows-949", "ANSI/OEM - Korean"},
    {950, "windows-950", "ANSI/OEM - Traditional Chinese Big5"},
    {1026, "ibm-1026", "IBM EBCDIC - Turkish (Latin-5)"},
    {1047, "ibm-1047", "IBM EBCDIC - Latin-1/Open System"},
    {1140, "ibm-1140", "IBM EBCDIC - U.S./Canada (37 + Euro)"},
    {1141, "ibm-1141", "IBM EBCDIC - Germany (20273 + Euro)"},
    {1142, "ibm-1142", "IBM EBCDIC - Denmark/Norway (20277 + Euro)"},
    {1143, "ibm-1143", "IBM EBCDIC - Finland/Sweden (20278 + Euro)"},
    {1144, "ibm-1144", "IBM EBCDIC - Italy (20280 + Euro)"},
    {1145, "ibm-1145", "IBM EBCDIC - Latin America/Spain (20284 + Euro)"},
    {1146, "ibm-1146", "IBM EBCDIC - United Kingdom (20285 + Euro)"},
    {1147, "ibm-1147", "IBM EBCDIC - France (20297 + Euro)"},
    {1148, "ibm-1148", "IBM EBCDIC - International (500 + Euro)"},
    {1149, "ibm-1149", "IBM EBCDIC - Icelandic (20871 + Euro)"},
    {1200, "UTF-16LE", "Unicode UTF-16, little endian"},
    {1201, "UTF-16BE", "Unicode UTF-16, big endian"},
    {1250, "windows-1250", "ANSI - Central Europe"},
    {1251, "windows-1251", "ANSI - Cyrillic"},
    {1252, "windows-1252", "ANSI - Latin I"},
    {1253, "windows-1253", "ANSI - Greek"},
    {1254, "windows-1254", "ANSI - Turkish"},
    {1255, "windows-1255", "ANSI - Hebrew"},
    {1256, "windows-1256", "ANSI - Arabic"},
    {1257, "windows-1257", "ANSI - Baltic"},
    {1258, "windows-1258", "ANSI/OEM - Viet Nam"},
    {10000, "macintosh", "MAC - Roman"},
    {10006, "x-mac-greek", "MAC - Greek I"},
    {10007, "x-mac-cyrillic", "MAC - Cyrillic"},
    {10029, "x-mac-ce", "MAC - Latin II"},
    {10081, "x-mac-turkish", "MAC - Turkish"},
    {20127, "US-ASCII", "US-ASCII"},
    {20273, "ibm-273", "IBM EBCDIC - Germany"},
    {20277, "ibm-277", "IBM EBCDIC - Denmark/Norway"},
    {20278, "ibm-278", "IBM EBCDIC - Finland/Sweden"},
    {20280, "ibm-280", "IBM EBCDIC - Italy"},
    {20284, "ibm-284", "IBM EBCDIC - Latin America/Spain"},
    {20285, "ibm-285", "IBM EBCDIC - United Kingdom"},
    {20290, "ibm-290", "IBM EBCDIC - Japanese Katakana Extended"},
    {20297, "ibm-297", "IBM EBCDIC - France"},
    {20420, "ibm-420", "IBM EBCDIC - Arabic"},
    {20424, "ibm-424", "IBM EBCDIC - Hebrew"},
    {20838, "ibm-838", "IBM EBCDIC - Thai"},
    {20866, "KOI8-R", "Russian - KOI8"},
    {20871, "ibm-871", "IBM EBCDIC - Icelandic"},
    {20932, "EUC-JP", "JIS X 0208-1990 & 0212-1990"},
    {20936, "GB2312", "Simplified Chinese (GB2312)"},
    {20949, "EUC-KR", "Korean Wansung"},
    {21025, "ibm-1025", "IBM EBCDIC - Cyrillic (Serbian, Bulgarian)"},
    {21866, "KOI8-U", "Ukrainian (KOI8-U)"},
    {28591, "ISO-8859-1", "ISO 8859-1 Latin I"},
    {28592, "ISO-8859-2", "ISO 8859-2 Central Europe"},
    {28593, "ISO-8859-3", "ISO 8859-3 Latin 3"},
    {28594, "ISO-8859-4", "ISO 8859-4 Baltic"},
    {28595, "ISO-8859-5", "ISO 8859-5 Cyrillic"},
    {28596, "ISO-8859-6", "ISO 8859-6 Arabic"},
    {28597, "ISO-8859-7", "ISO 8859-7 Greek"},
    {28598, "ISO-8859-8", "ISO 8859-8 Hebrew: Visual Ordering"},
    {28599, "ISO-8859-9", "ISO 8859-9 Latin 5"},
    {28603, "ISO-8859-13", "ISO 8859-13 Estonian"},
    {28605, "ISO-8859-15", "ISO 8859-15 Latin 9"},
    {38598, "ISO-8859-8", "ISO 8859-8 Hebrew: Logical Ordering"},
    {50220, "ISO-2022-JP", "ISO-2022 Japanese with no halfwidth Katakana"},
    {50221, "ISO-2022-JP", "ISO-2022 Japanese with halfwidth Katakana"},
    {50222, "ISO-2022-JP", "ISO-2022 Japanese JIS X 0201-1989"},
    {50225, "ISO-2022-KR", "ISO-2022 Korean"},
    {50227, "ISO-2022-CN", "ISO-2022 Simplified Chinese"},
    {51932, "EUC-JP", "EUC - Japanese"},
    {51936, "GB2312", "EUC - Simplified Chinese"},
    {51949, "EUC-KR", "EUC - Korean"},
    {52936, "HZ", "HZ-GB2312 Simplified Chinese"},
    {54936, "GB18030", "GB18030 Simplified Chinese"},
    {57002, "ISCII,version=0", "ISCII Devanagari"},
    {57003, "ISCII,version=1", "ISCII Bengali"},
    {57004, "ISCII,version=5", "ISCII Tamil"},
    {57005, "ISCII,version=6", "ISCII Telugu"},
    {57006, "ISCII,version=1", "ISCII Assamese"},
    {57007, "ISCII,version=4", "ISCII Oriya"},
    {57008, "ISCII,version=7", "ISCII Kannada"},
    {57009, "ISCII,version=8", "ISCII Malayalam"},
    {57010, "ISCII,version=3", "ISCII Gujarati"},
    {57011, "ISCII,version=2", "ISCII Punjabi (Gurmukhi)"},
    {65000, "UTF-7", "UTF-7"},
    {65001, "UTF-8", "UTF-8"},
};

// Bytes that a page leaves undefined and that ICU's table does not decode,
// with the private-use characters Windows gives them (0x80-0x9F gaps of the
// windows-125x pages already decode to U+0080-U+009F in ICU, as in Windows).
struct ByteFix {
    // The undefined byte of the page that this entry gives a character.
    unsigned char byte;
    char16_t ch;
};
// A page's fixes; FixesOf takes the first entry with a matching number, so each page should appear
// once.
struct PageFixes {
    int codePage;
    std::vector<ByteFix> fixes;
};
const std::vector<PageFixes> kFixes = {
    {1253, {{0xD2, 0xF8FA}, {0xFF, 0xF8FB}}},
    {1255, {{0xCA, 0x05BA}, {0xD9, 0xF88D}, {0xDA, 0xF88E}, {0xDB, 0xF88F}, {0xDC, 0xF890},
            {0xDD, 0xF891}, {0xDE, 0xF892}, {0xDF, 0xF893}, {0xFB, 0xF894}, {0xFC, 0xF895},
            {0xFF, 0xF896}}},
    {1257, {{0xA1, 0xF8FC}, {0xA5, 0xF8FD}}},
    {852, {{0xAA, 0x00AC}}},  // NOT SIGN, as in every other DOS page
};

// The returned pointer points into the static kFixes and is used as the callbacks' context for the
// converter's whole life. Null means the page has no fixes, and then both callbacks go straight to
// ICU's substitution.
const std::vector<ByteFix>* FixesOf(int codePage) {
    for (const auto& p : kFixes)
        if (p.codePage == codePage) return &p.fixes;
    return nullptr;
}

// ICU calls this for each byte sequence its table cannot decode.
void ToUnicodeFix(const void* context, UConverterToUnicodeArgs* args, const char* units,
                  int32_t length, UConverterCallbackReason reason, UErrorCode* err) {
    // Calls for reset, close and clone carry no bytes to map, so nothing is written.
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
    // Only single bytes are looked up, since every fix is for one byte; longer illegal sequences
    // of multibyte pages fall through to substitution.
    if (context && length == 1) {
        for (const ByteFix& f : *static_cast<const std::vector<ByteFix>*>(context)) {
            if (f.byte == static_cast<unsigned char>(units[0])) {
                *err = U_ZERO_ERROR;
                UChar c = f.ch;
                ucnv_cbToUWriteUChars(args, &c, 1, 0, err);
                return;
            }
        }
    }
    // Otherwise ICU's standard substitution callback writes the substitution character.
    UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, reason, err);
}

// The reverse of ToUnicodeFix: a fix's character is written back as its byte, so those bytes
// round-trip.
void FromUnicodeFix(const void* context, UConverterFromUnicodeArgs* args, const UChar* units,
                    int32_t length, UChar32 cp, UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;
    // length is in UTF-16 units, and every fix character is a single unit, so longer inputs cannot
    // match.
    if (context && length == 1) {
        for (const ByteFix& f : *static_cast<const std::vector<ByteFix>*>(context)) {
            if (f.ch == cp) {
                *err = U_ZERO_ERROR;
                char b = static_cast<char>(f.byte);
                ucnv_cbFromUWriteBytes(args, &b, 1, 0, err);
                return;
            }
        }
    }
    // Any other unmappable character gets the converter's substitution bytes, which Converter sets
    // to '?' for most pages.
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, cp, reason, err);
}

struct ConverterClose {
    // Lets ConverterPtr close the ICU converter when its cache entry is destroyed.
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterClose>;

// IBM's tables of the DOS pages (and of ICU's 932) trade three controls among
// themselves: byte 0x1A reads as U+001C, 0x1C as U+007F and 0x7F as U+001A. Windows
// reads each as the control of its own number, and so does the server.
constexpr char16_t kIbmRead[3][2] = {{0x001C, 0x001A}, {0x007F, 0x001C}, {0x001A, 0x007F}};

// Decodes the three bytes and reports true only for exactly the traded pattern; a page whose table
// decodes them any other way keeps ICU's reading.
bool TradesControls(UConverter* conv) {
    UChar out[4] = {};
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv, out, 4, "\x1A\x1C\x7F", 3, &err);
    // The probe leaves state in the converter, which stays cached, so it is reset before any real
    // conversion.
    ucnv_reset(conv);
    return U_SUCCESS(err) && n == 3 && out[0] == 0x001C && out[1] == 0x007F && out[2] == 0x001A;
}

// Swaps the three controls: fromIcu, ICU's reading into Windows'; else the reverse.
void TradeControls(QString& text, bool fromIcu) {
    for (QChar& c : text) {
        // The break is needed: when reading, U+001C becomes U+001A by the first pair, and without
        // the break the third pair would turn that into U+007F.
        for (const auto& pair : kIbmRead) {
            if (c.unicode() == pair[fromIcu ? 0 : 1]) {
                c = QChar(pair[fromIcu ? 1 : 0]);
                break;
            }
        }
    }
}

// One cache entry. conv is null when the page has no converter name or ICU cannot open it.
struct TConverter {
    ConverterPtr conv;
    bool tradesControls = false;
};

// The converters of this thread by code page; a null entry remembers a page that
// does not open. UConverter objects are not thread-safe, hence one set per thread.
const TConverter& Converter(int codePage) {
    // thread_local gives each thread its own converters. References returned from the map stay
    // valid after later inserts, because unordered_map does not move its elements when it
    // rehashes.
    thread_local std::unordered_map<int, TConverter> cache;
    auto it = cache.find(codePage);
    if (it != cache.end()) return it->second;
    ConverterPtr conv;
    if (const char* name = CodePageConverterName(codePage)) {
        UErrorCode err = U_ZERO_ERROR;
        conv.reset(ucnv_open(name, &err));
        // A failed open is cached as a null entry as well, so it is not retried on each call.
        if (U_FAILURE(err)) conv.reset();
    }
    if (conv) {
        UErrorCode err = U_ZERO_ERROR;
        // FixesOf may return null, and the callbacks accept a null context.
        const void* fixes = FixesOf(codePage);
        ucnv_setToUCallBack(conv.get(), ToUnicodeFix, fixes, nullptr, nullptr, &err);
        ucnv_setFromUCallBack(conv.get(), FromUnicodeFix, fixes, nullptr, nullptr, &err);
        // Windows writes '?' for a character the page cannot hold, after trying
        // a close match; ICU's fallback mappings are the close matches here.
        ucnv_setFallback(conv.get(), true);
        // UTF-7 and the UTF-16 converters keep ICU's own substitution instead of '?'.
        if (ucnv_getType(conv.get()) != UCNV_UTF7 && ucnv_getType(conv.get()) != UCNV_UTF16_LittleEndian &&
            ucnv_getType(conv.get()) != UCNV_UTF16_BigEndian) {
            err = U_ZERO_ERROR;
            ucnv_setSubstChars(conv.get(), "?", 1, &err);
        }
    }
    TConverter entry;
    // Probed once per page and thread; an unopened page never trades.
    entry.tradesControls = conv && TradesControls(conv.get());
    entry.conv = std::move(conv);
    return cache.emplace(codePage, std::move(entry)).first->second;
}

// Resetting clears any state that an earlier, failed or unfinished conversion left in this
// thread's shared converter.
const TConverter& RequireConverter(int codePage) {
    const TConverter& entry = Converter(codePage);
    if (!entry.conv) throw EConvertError(QStringLiteral("Code page %1 is not installed").arg(codePage));
    ucnv_reset(entry.conv.get());
    return entry;
}

// CP_ACP is also 0, so the system code page takes this path as well.
bool IsUtf8(int codePage) { return codePage == CP_NONE || codePage == CP_UTF8; }

}  // namespace

const std::vector<TCodePageInfo>& KnownCodePages() { return kPages; }

// Page 0 is not in the table, so it gives nullptr even though other functions treat it as UTF-8.
const char* CodePageConverterName(int codePage) {
    auto it = std::lower_bound(kPages.begin(), kPages.end(), codePage,
                               [](const TCodePageInfo& p, int cp) { return p.CodePage < cp; });
    return it != kPages.end() && it->CodePage == codePage ? it->Converter : nullptr;
}

bool IsCodePageInstalled(int codePage) {
    // Every page other than 0 needs a converter that opens, 65001 included.
    return codePage == CP_NONE || Converter(codePage).conv != nullptr;
}

bool IsMultiByteCodePage(int codePage) {
    if (IsUtf8(codePage)) return true;
    const TConverter& entry = Converter(codePage);
    // An unknown page gives false, as does any page whose converter writes at most one byte per
    // character.
    return entry.conv && ucnv_getMaxCharSize(entry.conv.get()) > 1;
}

// Accepts the C1 range, BMP private use and the two supplementary private-use planes; these cover
// the U+0080 to U+009F gaps and the private-use characters in kFixes.
bool IsPlaceholderCharacter(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0x10FFFD);
}

// Opens every known page on the calling thread, which fills that thread's cache as a side effect.
std::vector<int> InstalledCodePages() {
    std::vector<int> out;
    for (const auto& p : kPages)
        if (Converter(p.CodePage).conv) out.push_back(p.CodePage);
    return out;
}

// "CP866" becomes "cp866" and gives 866. "iso-8859-5" gives 28590 + 5 = 28595. A name such as
// "iso-8859-x" fails toInt, leaves ok false and gives 0.
int CodePageOfCharsetName(const QString& name) {
    const QString n = name.trimmed().toLower();
    int page = 0;
    bool ok = false;
    if (n.startsWith(QLatin1String("windows-"))) page = n.mid(8).toInt(&ok);
    else if (n.startsWith(QLatin1String("cp"))) page = n.mid(2).toInt(&ok);
    else if (n.startsWith(QLatin1String("iso-8859-"))) page = 28590 + n.mid(9).toInt(&ok);
    else if (n == QLatin1String("shift_jis")) page = 932;
    else if (n == QLatin1String("gbk")) page = 936;
    else if (n == QLatin1String("euc-kr")) page = 949;
    else if (n == QLatin1String("big5")) page = 950;
    // The four name-only matches never went through toInt, so they are marked valid here.
    if (page == 932 || page == 936 || page == 949 || page == 950) ok = true;
    // UTF-8, UTF-7 and UTF-16 are rejected by number as well, so "cp65001" and "windows-1200" give
    // 0 like "utf-8".
    if (!ok || page <= 0 || page == CP_UTF8 || page == CP_UTF7 || page == CP_UTF16LE) return 0;
    return IsCodePageInstalled(page) ? page : 0;
}

namespace {
// Runs one ICU conversion into out (through convert(capacity, err)), growing out
// until the result fits. False when the text cannot be converted.
template <class Out, class Convert>
bool ConvertGrowing(UConverter* conv, Out& out, int32_t capacity, Convert convert) {
    // out is resized to the full capacity before each attempt, because ICU writes straight into
    // its buffer.
    for (;;) {
        out.resize(static_cast<decltype(out.size())>(capacity));
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = convert(capacity, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU returns the length it needs. The extra unit leaves room for ICU's
            // terminator, and the reset discards the failed attempt's state.
            capacity = n + 1;
            ucnv_reset(conv);
            continue;
        }
        if (U_FAILURE(err)) return false;
        // Trims to the real length; n counts UTF-16 units for QString and bytes for std::string.
        out.resize(static_cast<decltype(out.size())>(n));
        return true;
    }
}
}  // namespace

QString CodePageToUnicode(int codePage, std::string_view text) {
    // The UTF-8 path never throws, because Qt itself replaces invalid sequences.
    if (IsUtf8(codePage)) return QString::fromUtf8(text.data(), qsizetype(text.size()));
    // The converter is required before the empty-text check, so even empty text throws for a page
    // that is not installed.
    const TConverter& entry = RequireConverter(codePage);
    UConverter* conv = entry.conv.get();
    if (text.empty()) return QString();
    QString out;
    // Starts with two units per byte plus 16; for 10 bytes that is 36 units, and larger needs go
    // through ConvertGrowing's retry.
    const bool ok = ConvertGrowing(conv, out, int32_t(text.size()) * 2 + 16, [&](int32_t capacity, UErrorCode* err) {
        return ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), capacity, text.data(), int32_t(text.size()),
                             err);
    });
    if (!ok) throw EConvertError(QStringLiteral("Text cannot be read in code page %1").arg(codePage));
    // The swap is done after decoding, so the converter's output is corrected in place.
    if (entry.tradesControls) TradeControls(out, true);
    return out;
}

std::string UnicodeToCodePage(int codePage, const QString& text, bool* lossless) {
    std::string out;
    if (IsUtf8(codePage)) {
        QByteArray u = text.toUtf8();
        out.assign(u.constData(), size_t(u.size()));
    } else {
        const TConverter& entry = RequireConverter(codePage);
        UConverter* conv = entry.conv.get();
        if (!text.isEmpty()) {
            QString traded;
            // The swap runs on a copy, so the caller's text stays unchanged.
            if (entry.tradesControls) {
                traded = text;
                TradeControls(traded, false);
            }
            const QString& in = entry.tradesControls ? traded : text;
            // Units times the page's widest character, plus slack; 5 units in a page whose
            // characters take at most 2 bytes give 5 × 2 + 16 = 26 bytes.
            const int32_t capacity = int32_t(in.size()) * ucnv_getMaxCharSize(conv) + 16;
            const bool ok = ConvertGrowing(conv, out, capacity, [&](int32_t cap, UErrorCode* err) {
                return ucnv_fromUChars(conv, out.data(), cap, reinterpret_cast<const UChar*>(in.constData()),
                                       int32_t(in.size()), err);
            });
            if (!ok) throw EConvertError(QStringLiteral("Text cannot be written in code page %1").arg(codePage));
        }
    }
    // Exact when the bytes read back as the same text.
    if (lossless) *lossless = CodePageToUnicode(codePage, out) == text;
    return out;
}
