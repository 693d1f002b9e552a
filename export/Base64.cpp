/*
 * Converts byte strings to and from Base64 text using the standard 64-character alphabet and "="
 * padding. Encoding handles whole 3-byte groups in a loop, then a 1- or 2-byte tail. Decoding
 * reads 4-character groups through a 256-entry table built at compile time from the same alphabet.
 */
#include "export/Base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte starts at 99, so characters outside the alphabet map to 99. Alphabet characters then
// get their index 0..63, and "=" gets 64 so padding can be told apart from any digit.
constexpr std::array<unsigned, 256> DecodeTable() {
    std::array<unsigned, 256> t{};
    for (auto& v : t) v = 99;
    for (unsigned i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    t['='] = 64;
    return t;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three, for example 5 bytes give (5+2)/3*4 = 8
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // One leftover byte gives two characters plus "==". For 0xFF, v>>2 = 63 and (v&3)<<4 = 48.
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]);
        out += kAlphabet[v >> 2];
        out += kAlphabet[(v & 3) << 4];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 8 | static_cast<unsigned char>(bytes[i + 1]);
        out += kAlphabet[v >> 10];
        out += kAlphabet[(v >> 4) & 63];
        out += kAlphabet[(v & 15) << 2];
        out += '=';
    }
    return out;
}

std::string Base64Decode(std::string_view text) {
    static constexpr std::array<unsigned, 256> table = DecodeTable();
    std::string out;
    if (text.size() <= 3) return out;
    out.reserve(text.size() / 4 * 3);
    // Trailing characters that do not fill a group of four are never read.
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
        const unsigned a = table[static_cast<unsigned char>(text[i])];
        const unsigned b = table[static_cast<unsigned char>(text[i + 1])];
        unsigned c = table[static_cast<unsigned char>(text[i + 2])];
        unsigned d = table[static_cast<unsigned char>(text[i + 3])];
        // A group that starts with "=" adds no bytes and is skipped.
        if (a == 64) continue;
        // "=" in the third place leaves one byte, "=" in the fourth leaves two. For "QQ==", a = b
        // = 16, so the only byte is (16*4 + 16/16) % 256 = 65.
        const int count = c == 64 ? 1 : d == 64 ? 2 : 3;
        if (c == 64) c = 0;
        if (d == 64) d = 0;
        // The "% 256" keeps each byte in range even when a 99 from a foreign character enters the
        // sum.
        out += static_cast<char>((a * 4 + b / 16) % 256);
        if (count > 1) out += static_cast<char>((b * 16 + c / 4) % 256);
        if (count > 2) out += static_cast<char>((c * 64 + d) % 256);
    }
    return out;
}
