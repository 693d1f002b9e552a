/*
 * Converts between a set's 32-bit value and its text of member names, where member i is bit i.
 * Both parsing entry points share ParseSet, and the unknown-name list it is given decides the
 * outcome: with no list an unknown name raises, with a list the name is collected and skipped.
 */
#include "model/SetTypeText.h"

#include "platform/Exception.h"

namespace {

// Only ASCII letters, digits and underscore count; any other byte ends a name or is skipped as
// punctuation.
bool IsNameChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Case is folded for ASCII only, so "ioPopOnTop" matches "IOPOPONTOP".
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

// Each quote is doubled, so ab'c becomes 'ab''c'.
std::string Quoted(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        r += c;
        if (c == '\'') r += '\'';
    }
    return r + "'";
}

}  // namespace

std::string OrdToString(const TSetTypeInfo& type, int ordinal) {
    if (ordinal < 0 || ordinal >= static_cast<int>(type.Names.size())) return {};
    return type.Names[ordinal];
}

std::string SetToString(const TSetTypeInfo& type, std::uint32_t value, const std::string& separator,
                        const std::string& prefix, const std::string& suffix) {
    std::string result = prefix;
    bool first = true;
    // Only the first 32 names can have a bit. With names a, b, c and value 5 (bits 0 and 2), the
    // result is "[a,c]".
    for (std::size_t i = 0; i < type.Names.size() && i < 32; ++i) {
        if (!(value & (1u << i))) continue;
        if (!first) result += separator;
        result += type.Names[i];
        first = false;
    }
    return result + suffix;
}

namespace {

void ParseSet(const std::string& text, const TSetTypeInfo& type, std::uint32_t& value,
              std::vector<std::string>* unknown) {
    value = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto skipBlanks = [&] {
        while (i < n && static_cast<unsigned char>(text[i]) <= 32) ++i;
    };
    while (i < n) {
        skipBlanks();
        // At most one punctuation byte is skipped per round, so "[a, b]" reads '[' then a, then
        // ',' then b, then ']'.
        if (i < n && !IsNameChar(static_cast<unsigned char>(text[i]))) ++i;  // bracket or separator
        skipBlanks();
        std::size_t start = i;
        while (i < n && IsNameChar(static_cast<unsigned char>(text[i]))) ++i;
        // No name stood here; the next round skips one more punctuation byte, so the loop always
        // advances.
        if (i == start) continue;
        std::string name = text.substr(start, i - start);
        bool found = false;
        // A name past the 32nd member never matches and is treated as unknown.
        for (std::size_t m = 0; m < type.Names.size() && m < 32; ++m) {
            if (SameName(type.Names[m], name)) {
                value |= 1u << m;
                found = true;
                break;
            }
        }
        if (found) continue;
        if (unknown) {
            unknown->push_back(name);
            continue;
        }
        throw EConvertError("StringToSet: " + Quoted(name) + " is not a valid literal for the set type");
    }
}

}  // namespace

void StringToSet(const std::string& text, const TSetTypeInfo& type, std::uint32_t& value) {
    ParseSet(text, type, value, nullptr);
}

std::uint32_t StringToSetLenient(const std::string& text, const TSetTypeInfo& type,
                                 std::vector<std::string>* unknown) {
    std::vector<std::string> local;
    std::uint32_t value = 0;
    // The local list stands in when the caller passes none, so ParseSet never raises here.
    ParseSet(text, type, value, unknown ? unknown : &local);
    return value;
}

std::uint32_t StringToSet(const std::string& text, const TSetTypeInfo& type) {
    std::uint32_t value = 0;
    StringToSet(text, type, value);
    return value;
}
