/*
 * Implements the chaining mode described with the classes on top of a derived block primitive.
 * Init wipes everything through Protect, builds the key schedule, sets the IV and copies it into
 * the feedback register. EncodeBuffer and DecodeBuffer then run whole blocks and hand any tail to
 * FinishBuffer, and the feedback register carries over from call to call until Done or Init
 * restarts it. TCipher_Blowfish supplies the block functions from nettle. InitKey derives the key
 * from a SHA-1 digest and leaves the hash object holding only an encoded digest.
 */
#include "model/Cipher.h"

#include <algorithm>

#include "model/Hash.h"
#include "platform/Exception.h"

namespace {

// Writes through a volatile pointer so the stores are kept even though the memory is not read
// afterwards.
void SecureFill(void* p, std::uint8_t v, std::size_t n) {
    volatile std::uint8_t* b = static_cast<volatile std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) b[i] = v;
}

}  // namespace

TCipher::TCipher(int blockSize, int maxKeySize, int scheduleSize)
    : blockSize_(blockSize), maxKeySize_(maxKeySize), scheduleSize_(scheduleSize),
      iv_(blockSize, 0xFF), feedback_(blockSize, 0xFF), buffer_(blockSize, 0) {}

TCipher::~TCipher() {
    // Derived classes wipe their schedule in their own destructor; here the registers.
    SecureFill(iv_.data(), 0xFF, iv_.size());
    SecureFill(feedback_.data(), 0xFF, feedback_.size());
    SecureFill(buffer_.data(), 0, buffer_.size());
}

void TCipher::SetMode(std::uint8_t mode) {
    if (mode != 0) throw EInvalidArgument("Cipher mode " + std::to_string(mode) + " is not supported");
    mode_ = mode;
}

void TCipher::Protect() {
    SecureFill(iv_.data(), 0xFF, iv_.size());
    SecureFill(feedback_.data(), 0xFF, feedback_.size());
    SecureFill(buffer_.data(), 0, buffer_.size());
    WipeSchedule();
    initialized_ = false;
    keyFromInitKey_ = false;
}

void TCipher::Init(const void* key, int size, const void* iv) {
    if (size <= 0 || size > maxKeySize_)
        throw EInvalidArgument("Cipher key length " + std::to_string(size) + " is invalid");
    // Protect runs first: besides wiping the old state, it sets iv_ to FF bytes, which the null-iv
    // branch below encodes in place.
    Protect();
    InitSchedule(static_cast<const std::uint8_t*>(key), size);
    if (iv) {
        std::copy_n(static_cast<const std::uint8_t*>(iv), blockSize_, iv_.begin());
    } else {
        Encode(iv_.data());  // IV = E(FF..FF)
    }
    std::copy(iv_.begin(), iv_.end(), feedback_.begin());
    initialized_ = true;
}

void TCipher::InitKey(const std::string& keyText, const void* iv) {
    if (!hash_) hash_ = std::make_unique<THash_SHA1>();
    hash_->Init();
    hash_->Calc(keyText.data(), keyText.size());
    hash_->Done();
    // A SHA-1 digest is 20 bytes, so with Blowfish's 56-byte limit the key is the whole digest; a
    // cipher with a smaller limit takes only the digest's first bytes.
    const int size = std::min(THash_SHA1::DigestSize, maxKeySize_);
    Init(hash_->DigestKey(), size, iv);
    // Leave no raw key in the hash object.
    EncodeBuffer(hash_->DigestKey(), hash_->DigestKey(), THash_SHA1::DigestSize);
    // Encoding the digest advanced the feedback register; Done sets it back to the IV so the
    // caller's first buffer starts the chain fresh.
    Done();
    keyFromInitKey_ = true;
}

void TCipher::Done() { std::copy(iv_.begin(), iv_.end(), feedback_.begin()); }

void TCipher::CheckInitialized() const {
    if (!initialized_) throw EInvalidOperation("Cipher is not initialized");
}

// A short last block is the same in both directions: it is XORed with the encoded
// feedback. Also wipes the work block.
void TCipher::FinishBuffer(const std::uint8_t* in, std::uint8_t* out, std::size_t pos, std::size_t size) {
    // pos equals size when the length is a whole number of blocks, zero included; then only the
    // work block is wiped.
    if (pos < size) {
        std::copy(feedback_.begin(), feedback_.end(), buffer_.begin());
        Encode(buffer_.data());
        for (std::size_t k = 0; pos + k < size; ++k) out[pos + k] = in[pos + k] ^ buffer_[k];
        for (std::size_t k = 0; k < static_cast<std::size_t>(blockSize_); ++k) feedback_[k] ^= buffer_[k];
    }
    SecureFill(buffer_.data(), 0, buffer_.size());
}

void TCipher::EncodeBuffer(const void* src, void* dst, std::size_t size) {
    CheckInitialized();
    const auto* in = static_cast<const std::uint8_t*>(src);
    auto* out = static_cast<std::uint8_t*>(dst);
    const std::size_t bs = blockSize_;
    std::size_t pos = 0;
    // Example with 8-byte blocks and 20 bytes: the blocks at 0 and 8 run here, the loop stops at
    // pos 16 because 24 > 20, and FinishBuffer handles the last 4 bytes.
    for (; pos + bs <= size; pos += bs) {
        for (std::size_t k = 0; k < bs; ++k) buffer_[k] = in[pos + k] ^ feedback_[k];
        Encode(buffer_.data());
        for (std::size_t k = 0; k < bs; ++k) {
            out[pos + k] = buffer_[k];
            feedback_[k] ^= buffer_[k];
        }
    }
    FinishBuffer(in, out, pos, size);
}

void TCipher::DecodeBuffer(const void* src, void* dst, std::size_t size) {
    CheckInitialized();
    const auto* in = static_cast<const std::uint8_t*>(src);
    auto* out = static_cast<std::uint8_t*>(dst);
    const std::size_t bs = blockSize_;
    std::size_t pos = 0;
    for (; pos + bs <= size; pos += bs) {
        // The ciphertext block is copied before anything is written, so src == dst works: in[pos +
        // k] below is read before out[pos + k] is set for the same k.
        std::copy_n(in + pos, bs, buffer_.begin());
        for (std::size_t k = 0; k < bs; ++k) feedback_[k] ^= buffer_[k];  // F' = F xor C
        Decode(buffer_.data());
        // P = D(C) xor F = D(C) xor F' xor C
        for (std::size_t k = 0; k < bs; ++k) out[pos + k] = buffer_[k] ^ feedback_[k] ^ in[pos + k];
    }
    FinishBuffer(in, out, pos, size);
}

std::string TCipher::EncodeString(const std::string& text) {
    std::string out(text.size(), '\0');
    EncodeBuffer(text.data(), out.data(), text.size());
    return out;
}

std::string TCipher::DecodeString(const std::string& text) {
    std::string out(text.size(), '\0');
    DecodeBuffer(text.data(), out.data(), text.size());
    return out;
}

TCipher_Blowfish::TCipher_Blowfish()
    : TCipher(BLOWFISH_BLOCK_SIZE, BLOWFISH_MAX_KEY_SIZE, int(sizeof(blowfish_ctx))) {}

TCipher_Blowfish::~TCipher_Blowfish() { WipeSchedule(); }

void TCipher_Blowfish::Encode(std::uint8_t* block) {
    blowfish_encrypt(&ctx_, BLOWFISH_BLOCK_SIZE, block, block);
}

void TCipher_Blowfish::Decode(std::uint8_t* block) {
    blowfish_decrypt(&ctx_, BLOWFISH_BLOCK_SIZE, block, block);
}

void TCipher_Blowfish::InitSchedule(const std::uint8_t* key, int size) {
    // The result only reports a weak key; the schedule is built either way, and a
    // stored value must stay readable whatever key the key text gives.
    (void)blowfish_set_key(&ctx_, static_cast<std::size_t>(size), key);
}

void TCipher_Blowfish::WipeSchedule() { SecureFill(&ctx_, 0, sizeof(ctx_)); }
