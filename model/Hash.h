#pragma once
// THash_SHA1: SHA-1 over nettle; the digest is wiped when the object goes away.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nettle/sha1.h>

class THash_SHA1 {
public:
    static constexpr int DigestSize = SHA1_DIGEST_SIZE;

    THash_SHA1();
    ~THash_SHA1();
    THash_SHA1(const THash_SHA1&) = delete;
    THash_SHA1& operator=(const THash_SHA1&) = delete;

    void Init();
    void Calc(const void* data, std::size_t size);
    // Finishes the hash; the digest stays readable in DigestKey() until the next Init.
    void Done();
    std::uint8_t* DigestKey() { return digest_.data(); }
    const std::array<std::uint8_t, DigestSize>& Digest() const { return digest_; }

    static std::array<std::uint8_t, DigestSize> CalcBuffer(const void* data, std::size_t size);
    static std::array<std::uint8_t, DigestSize> CalcString(std::string_view text) {
        return CalcBuffer(text.data(), text.size());
    }

private:
    void Wipe();
    sha1_ctx ctx_{};
    std::array<std::uint8_t, DigestSize> digest_{};
};
