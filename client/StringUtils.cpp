#include "client/StringUtils.h"

#include <vector>

namespace {

// Character access shared by the 8-bit and the wide line splitter.
unsigned CodeAt(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }
unsigned CodeAt(const QString& s, size_t i) { return s.at(static_cast<qsizetype>(i)).unicode(); }
size_t Length(const std::string& s) { return s.size(); }
size_t Length(const QString& s) { return static_cast<size_t>(s.size()); }
std::string Piece(const std::string& s, size_t pos, size_t n) { return s.substr(pos, n); }
QString Piece(const QString& s, size_t pos, size_t n) {
    return s.mid(static_cast<qsizetype>(pos), static_cast<qsizetype>(n));
}

// A quote or delimiter matches only when it is exactly one character; anything
// else never matches.
constexpr unsigned kNoMatch = 0xFFFFFFFFu;

template <class S>
unsigned SingleChar(const S& s) {
    return Length(s) == 1 ? CodeAt(s, 0) : kNoMatch;
}

template <class S, class L>
void SplitDelimitedLine(L& list, S line, unsigned quote, unsigned delim) {
    // The line ends at its first NUL, as a C string would.
    for (size_t i = 0; i < Length(line); ++i)
        if (CodeAt(line, i) == 0) {
            line = Piece(line, 0, i);
            break;
        }
    const size_t n = Length(line);
    size_t p = 0;
    auto at = [&](size_t i) { return CodeAt(line, i); };
    auto isBlank = [&](size_t i) { return at(i) >= 1 && at(i) <= 32; };

    // After a delimiter: each further delimiter, and a delimiter at the very end,
    // stands for an empty field; blanks between are skipped.
    auto skipDelimiters = [&] {
        if (p < n && at(p) == delim) {
            do {
                ++p;
                if (p == n)
                    list.Add(S());
                else if (at(p) == delim)
                    list.Add(S());
            } while (p < n && (isBlank(p) || at(p) == delim));
        }
    };

    if (n > 0 && at(0) == delim) {
        list.Add(S());
        skipDelimiters();
    }
    while (p < n) {
        S field;
        if (at(p) == quote) {
            const size_t start = p + 1;
            size_t cur = start;
            // Stop before the end of the line, or at a quote followed by the delimiter;
            // the character at cur (the closing quote) is not part of the field.
            while (cur < n && cur + 1 < n && !(at(cur + 1) == delim && at(cur) == quote)) ++cur;
            field = Piece(line, start, cur > start ? cur - start : 0);
            p = cur + 1;
        } else {
            const size_t start = p;
            while (p < n && at(p) >= 32 && at(p) != delim) ++p;
            field = Piece(line, start, p - start);
        }
        list.Add(field);
        while (p < n && isBlank(p) && at(p) != delim) ++p;
        skipDelimiters();
    }
}

}  // namespace

std::string ExtractWordN(int n, const std::string& text, const std::string& delimiters) {
    if (n < 1) return "";
    int word = 0;
    size_t i = 0;
    const size_t len = text.size();
    while (i < len) {
        while (i < len && delimiters.find(text[i]) != std::string::npos) ++i;
        if (i >= len) break;
        const size_t start = i;
        while (i < len && delimiters.find(text[i]) == std::string::npos) ++i;
        if (++word == n) return text.substr(start, i - start);
    }
    return "";
}

std::string ExtractToken(const std::string& text, const std::string& separator, int n) {
    if (text.empty() || separator.empty()) return "";
    if (n < 1) n = 1;
    size_t start = 0;
    int piece = 1;
    for (;;) {
        const size_t pos = text.find(separator, start);
        if (pos == std::string::npos) {
            // The last piece; a text without the separator has only this one.
            return piece == n ? text.substr(start) : "";
        }
        if (piece == n) return text.substr(start, pos - start);
        start = pos + separator.size();
        ++piece;
    }
}

std::string ExtractTokenAt(int n, const std::string& text, const std::string& separator) {
    return ExtractToken(text, separator, n);
}

bool IsNumeric(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-')) return false;
    return true;
}

void SetDelimitedText(TStringList& list, const std::string& line, const std::string& quote,
                      const std::string& delimiter) {
    SplitDelimitedLine(list, line, SingleChar(quote), SingleChar(delimiter));
}

void SetDelimitedTextW(TWideStringList& list, const QString& line, const QString& quote,
                       const QString& delimiter) {
    SplitDelimitedLine(list, line, SingleChar(quote), SingleChar(delimiter));
}
