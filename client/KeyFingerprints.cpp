#include "client/KeyFingerprints.h"

#include <charconv>
#include <cstdint>

#include "client/MySQLDataset.h"

namespace {

constexpr std::size_t kBits = std::size_t(1) << 25;
constexpr int kProbes = 4;

std::uint64_t Mixed(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

}  // namespace

TKeyFingerprints::TColumn TKeyFingerprints::ColumnOf(const TFieldInfo& column) {
    TColumn out;
    out.autoIncrement = (column.Flags & kFlagAutoIncrement) != 0;
    if (column.Flags & (kFlagEnum | kFlagSet)) return out;  // a number there names a member
    out.isUnsigned = (column.Flags & kFlagUnsigned) != 0;
    switch (column.FieldType) {
    case 1: out.bytes = 1; break;  // TINYINT
    case 2: out.bytes = 2; break;  // SMALLINT
    case 9: out.bytes = 3; break;  // MEDIUMINT
    case 3: out.bytes = 4; break;  // INT
    case 8: out.bytes = 8; break;  // BIGINT
    case 15: case 252: case 253: case 254:  // VARCHAR, BLOB and TEXT, VAR_STRING, STRING
        out.part = TPart::Text;
        return out;
    default:
        return out;
    }
    out.part = TPart::Integer;
    return out;
}

TKeyFingerprints::TColumn TKeyFingerprints::ColumnOf(std::string_view dataType, bool isUnsigned, bool autoIncrement) {
    TColumn out;
    out.autoIncrement = autoIncrement;
    std::string type;
    for (const char c : dataType) type += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    static const struct {
        const char* name;
        int bytes;
    } integers[] = {{"tinyint", 1}, {"smallint", 2}, {"mediumint", 3}, {"int", 4}, {"integer", 4}, {"bigint", 8}};
    for (const auto& i : integers) {
        if (type != i.name) continue;
        out.part = TPart::Integer;
        out.bytes = i.bytes;
        out.isUnsigned = isUnsigned;
        return out;
    }
    // The types a text or its bytes are compared as (ENUM and SET are not: a number there
    // names a member).
    for (const char* text : {"char", "varchar", "tinytext", "text", "mediumtext", "longtext", "binary", "varbinary",
                             "tinyblob", "blob", "mediumblob", "longblob"})
        if (type == text) out.part = TPart::Text;
    return out;
}

bool TKeyFingerprints::MayBeZero(const TColumn& column, std::string_view value) {
    // Digits with a minus at most: the number itself, 0 only as digits 0 (a negative number
    // is 0 in an unsigned column). Any other text (blanks, a sign, a fraction that rounds,
    // letters the server drops) may read as 0.
    const bool minus = !value.empty() && value.front() == '-';
    if (minus) value.remove_prefix(1);
    if (value.empty()) return true;
    bool nonZero = false;
    for (const char c : value) {
        if (c < '0' || c > '9') return true;
        nonZero = nonZero || c != '0';
    }
    return !nonZero || (minus && column.isUnsigned);
}

void TKeyFingerprints::TKey::AddLiteral(const TColumn& column, std::string_view literal, bool noBackslashes) {
    if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'') {
        text_.clear();
        for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
            char c = literal[i];
            if (c == '\'') {
                // A quote doubled; a lone one ends a text that others follow.
                if (literal[++i] != '\'') {
                    AddNone();
                    return;
                }
            } else if (c == '\\' && !noBackslashes && i + 2 < literal.size()) {
                c = literal[++i];
                switch (c) {
                case '0': c = '\0'; break;
                case 'b': c = '\b'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'Z': c = '\x1a'; break;
                case '%': case '_': text_ += '\\'; break;  // kept with their backslash
                default: break;
                }
            }
            text_ += c;
        }
        Add(column, text_);
        return;
    }
    // A bare whole number into an integer column (Add takes nothing else); into a text
    // column the server would store the number's own text ("007" as "7"). NULL, DEFAULT,
    // 0x.., x'..', b'..' and _charset'..' are none; the last may be 0.
    const auto named = [&](std::string_view word) {
        if (literal.size() != word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if ((literal[i] & ~0x20) != word[i]) return false;
        return true;
    };
    if (column.part == TPart::Integer && !literal.empty() && (literal[0] == '-' || (literal[0] >= '0' && literal[0] <= '9'))) {
        Add(column, literal);
        return;
    }
    if (column.autoIncrement && !zeroKept_ && !named("NULL") && !named("DEFAULT")) renumbered_ = true;
    AddNone();
}

void TKeyFingerprints::TKey::Mix(std::string_view bytes) {
    for (const char c : bytes) {
        hash_ ^= static_cast<unsigned char>(c);
        hash_ *= 1099511628211ull;
    }
}

void TKeyFingerprints::TKey::Add(const TColumn& column, std::string_view value) {
    if (column.autoIncrement && !zeroKept_ && MayBeZero(column, value)) {
        renumbered_ = true;
        sure_ = false;
    }
    if (!sure_) return;
    if (column.part == TPart::Integer) {
        // Digits with a minus at most, in the column's range: the value itself.
        const bool minus = !value.empty() && value.front() == '-';
        if (minus) value.remove_prefix(1);
        if (value.empty() || value.size() > 20) {
            sure_ = false;
            return;
        }
        std::uint64_t magnitude = 0;
        for (const char c : value) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (c < '0' || c > '9' || magnitude > (UINT64_MAX - digit) / 10) {
                sure_ = false;
                return;
            }
            magnitude = magnitude * 10 + digit;
        }
        const int bits = column.bytes * 8;
        const std::uint64_t top = bits >= 64 ? UINT64_MAX : (std::uint64_t(1) << bits) - 1;
        const std::uint64_t most = column.isUnsigned ? (minus ? 0 : top) : (minus ? top / 2 + 1 : top / 2);
        if (magnitude > most) {
            sure_ = false;
            return;
        }
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, magnitude).ptr;
        Mix(minus && magnitude != 0 ? "I-" : "I");
        Mix(std::string_view(text, std::size_t(end - text)));
    } else if (column.part == TPart::Text) {
        // Printable ASCII alone: equal in every collation where equal without case and
        // trailing blanks.
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        Mix("T");
        for (char c : value) {
            if (c < 0x20 || c > 0x7E) {
                sure_ = false;
                return;
            }
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            Mix(std::string_view(&c, 1));
        }
    } else {
        sure_ = false;
        return;
    }
    Mix("\x1f");
}

std::uint64_t TKeyFingerprints::TKey::Print() const {
    if (!sure_) return 0;
    return hash_ == 0 ? 1 : hash_;
}

void TKeyFingerprints::Add(std::uint64_t print) {
    if (print == 0) {
        any_ = true;
        return;
    }
    if (bits_.empty()) bits_.assign(kBits / 64, 0);
    const std::uint64_t h1 = Mixed(print), h2 = Mixed(print ^ 0x9e3779b97f4a7c15ull) | 1;
    for (int i = 0; i < kProbes; ++i) {
        const std::uint64_t bit = (h1 + std::uint64_t(i) * h2) % kBits;
        bits_[bit / 64] |= std::uint64_t(1) << (bit % 64);
    }
}

bool TKeyFingerprints::MayHold(std::uint64_t print) const {
    if (print == 0 || any_) return true;
    if (bits_.empty()) return false;
    const std::uint64_t h1 = Mixed(print), h2 = Mixed(print ^ 0x9e3779b97f4a7c15ull) | 1;
    for (int i = 0; i < kProbes; ++i) {
        const std::uint64_t bit = (h1 + std::uint64_t(i) * h2) % kBits;
        if (!(bits_[bit / 64] & (std::uint64_t(1) << (bit % 64)))) return false;
    }
    return true;
}
