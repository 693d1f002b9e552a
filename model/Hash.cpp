/*
 * Keeps one nettle SHA-1 context and a 20-byte digest: Init wipes both and restarts the context,
 * Calc feeds bytes, and Done writes the digest, which stays until the next Init or the destructor
 * wipes it. CalcBuffer hashes on a temporary object and returns a copy of its digest.
 */
#include "model/Hash.h"

#include <cstring>

THash_SHA1::THash_SHA1() { Init(); }

THash_SHA1::~THash_SHA1() { Wipe(); }

void THash_SHA1::Wipe() {
    // volatile stores so the wipe is not optimised away
    volatile std::uint8_t* p = digest_.data();
    for (std::size_t i = 0; i < digest_.size(); ++i) p[i] = 0;
    volatile std::uint8_t* c = reinterpret_cast<volatile std::uint8_t*>(&ctx_);
    for (std::size_t i = 0; i < sizeof(ctx_); ++i) c[i] = 0;
}

void THash_SHA1::Init() {
    Wipe();
    sha1_init(&ctx_);
}

void THash_SHA1::Calc(const void* data, std::size_t size) {
    sha1_update(&ctx_, size, static_cast<const std::uint8_t*>(data));
}

void THash_SHA1::Done() { sha1_digest(&ctx_, digest_.size(), digest_.data()); }

std::array<std::uint8_t, THash_SHA1::DigestSize> THash_SHA1::CalcBuffer(const void* data,
                                                                        std::size_t size) {
    THash_SHA1 h;
    h.Calc(data, size);
    h.Done();
    return h.Digest();
}
