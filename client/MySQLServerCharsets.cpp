// Which server character set a connection of each code page asks for.
//
// The program converts the connection's text with the page (the datasets, the script
// reader, names, messages), so the set must hold the page's characters at the page's
// bytes: a set that differs in one character stores another one, or '?', without a word.
// A page is listed where the set's bytes are the page's, byte for byte (sequence for
// sequence in the multi-byte sets), bar the bytes the page leaves undefined (which Windows
// reads as C1 controls or private-use characters and the set refuses); the tests hold the
// proof against the server for every page listed.
//
// Six pages connected in their sets before that proof and stay listed, because their
// users' text is in them and a page refused at the login would shut them out: their sets
// differ from Windows' page in a few characters, which the proof counts and names (866:
// the numero and currency signs; 874: the punctuation at 0x80-0x9F; 936: the euro at 0x80,
// which the set refuses; 950: some 270 symbols read as look-alikes; 1256: eight letters of
// Urdu and Persian; 21866: the bullet at 0x95).
//
// Near misses, left out: 1253 and 28597/greek, 1254/latin5, 1255 and 28598/hebrew,
// 28591/latin1 (0x80-0x9F), the EUC pages against ujis, eucjpms, gb2312 and euckr, and
// 54936/gb18030, which only MySQL 8 has.
#include "client/MySQLServer.h"

#include <algorithm>

#include <QString>

#include "platform/CodePages.h"

namespace {

struct TPageCharset {
    int codepage;
    const char* charset;
};

constexpr TPageCharset kPageCharsets[] = {
    {0, "utf8mb4"},       {850, "cp850"},       {852, "cp852"},     {866, "cp866"},
    {874, "tis620"},      {932, "cp932"},       {936, "gbk"},       {949, "euckr"},
    {950, "big5"},        {1250, "cp1250"},     {1251, "cp1251"},   {1252, "latin1"},
    {1256, "cp1256"},     {1257, "cp1257"},     {10000, "macroman"}, {10029, "macce"},
    {20127, "ascii"},     {20866, "koi8r"},     {21866, "koi8u"},   {28592, "latin2"},
    {28599, "latin5"},    {28603, "latin7"},    {65001, "utf8mb4"},
};

QString PageText(int codepage) {
    for (const TCodePageInfo& p : KnownCodePages())
        if (p.CodePage == codepage)
            return QStringLiteral("%1 (%2)").arg(codepage).arg(QString::fromUtf8(p.Description));
    return QString::number(codepage);
}

// The listed single-byte pages that hold every character of codepage (a single-byte
// page), so that text kept in it loses nothing there.
QStringList PagesHoldingAll(int codepage) {
    QStringList pages;
    if (!IsCodePageInstalled(codepage) || IsMultiByteCodePage(codepage)) return pages;
    QString characters;
    for (int b = 0x20; b <= 0xFF; ++b) {
        const QString c = CodePageToUnicode(codepage, std::string(1, char(b)));
        if (c.size() == 1 && c.at(0) != QChar(0xFFFD) && !IsPlaceholderCharacter(c.at(0).unicode()))
            characters += c;
    }
    for (const TPageCharset& p : kPageCharsets) {
        if (p.codepage == codepage || IsMultiByteCodePage(p.codepage) || !IsCodePageInstalled(p.codepage))
            continue;
        bool lossless = false;
        UnicodeToCodePage(p.codepage, characters, &lossless);
        if (lossless) pages << PageText(p.codepage);
    }
    return pages;
}

}  // namespace

const char* TMySQLServer::CharsetForCodepage(int codepage) {
    for (const TPageCharset& p : kPageCharsets)
        if (p.codepage == codepage) return p.charset;
    return "";
}

bool TMySQLServer::CodepageHasCharset(int codepage) { return *CharsetForCodepage(codepage) != '\0'; }

int TMySQLServer::CodepageForCharset(std::string_view charset) {
    const QString name = QString::fromLatin1(charset.data(), qsizetype(charset.size())).toLower();
    if (name == QLatin1String("utf8") || name == QLatin1String("utf8mb3") || name == QLatin1String("utf8mb4"))
        return CP_UTF8;
    for (const TPageCharset& p : kPageCharsets)
        if (name == QLatin1String(p.charset)) return p.codepage;
    return -1;
}

bool TMySQLServer::CodepageHoldsCharset(int codepage, std::string_view charset) {
    if (codepage == 0 || codepage == CP_UTF8) return true;
    const QString name = QString::fromLatin1(charset.data(), qsizetype(charset.size())).toLower();
    if (name.isEmpty() || name == QLatin1String("binary") || name == QLatin1String("ascii") ||
        name == QLatin1String(CharsetForCodepage(codepage)))
        return true;
    // GBK is GB2312 and more, at the same bytes.
    if (codepage == 936 && name == QLatin1String("gb2312")) return true;
    const int page = CodepageForCharset(charset);
    if (page <= 0 || page == CP_UTF8 || IsMultiByteCodePage(page) || !IsCodePageInstalled(page) ||
        !IsCodePageInstalled(codepage))
        return false;
    QString characters;
    for (int b = 0x20; b <= 0xFF; ++b) {
        const QString c = CodePageToUnicode(page, std::string(1, char(b)));
        if (c.size() == 1 && c.at(0) != QChar(0xFFFD) && !IsPlaceholderCharacter(c.at(0).unicode())) characters += c;
    }
    bool lossless = false;
    UnicodeToCodePage(codepage, characters, &lossless);
    return lossless;
}

std::optional<std::string> TMySQLServer::TextInCharset(const std::string& text, std::string_view from,
                                                       std::string_view to) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
        QString::fromLatin1(from.data(), qsizetype(from.size()))
                .compare(QLatin1String(to.data(), qsizetype(to.size())), Qt::CaseInsensitive) == 0)
        return text;
    const int fromPage = CodepageForCharset(from), toPage = CodepageForCharset(to);
    if (fromPage < 0 || toPage < 0) return std::nullopt;
    if (fromPage == toPage) return text;
    try {
        const QString unicode = CodePageToUnicode(fromPage, text);
        // Bytes that are no character of from stand for nothing to convert.
        if (UnicodeToCodePage(fromPage, unicode) != text) return std::nullopt;
        bool lossless = true;
        std::string converted = UnicodeToCodePage(toPage, unicode, &lossless);
        if (!lossless) return std::nullopt;
        return converted;
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

std::string TMySQLServer::NoCharsetMessage(int codepage) {
    QStringList choices{QStringLiteral("Default (UTF-8)")};
    choices << PagesHoldingAll(codepage);
    QString choice = choices.last();
    if (choices.size() > 1) choice = choices.mid(0, choices.size() - 1).join(QStringLiteral(", ")) + " or " + choice;
    return QStringLiteral("Code page %1 has no character set on this server; choose %2 in the connection's properties.")
        .arg(PageText(codepage), choice)
        .toStdString();
}
