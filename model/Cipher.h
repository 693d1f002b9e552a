#pragma once
// Block ciphers with the program's own chaining mode 0, used to keep passwords out of
// the settings store in plain text.
//
// Mode 0, feedback register F starting as the initial value IV:
//   whole block P: C = E(P xor F), F = F xor C
//   tail of r < blocksize bytes: S = E(F), out = in xor S[0..r), F = F xor S
// Decryption mirrors it (P = D(C) xor F, F = F xor C; the tail as above), so the
// output always has the input's length. Registers and key schedule are wiped on
// destruction.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nettle/blowfish.h>

class THash_SHA1;

class TCipher {
public:
    TCipher(int blockSize, int maxKeySize, int scheduleSize);
    virtual ~TCipher();
    TCipher(const TCipher&) = delete;
    TCipher& operator=(const TCipher&) = delete;

    int BlockSize() const { return blockSize_; }
    int MaxKeySize() const { return maxKeySize_; }
    int ScheduleSize() const { return scheduleSize_; }
    std::uint8_t Mode() const { return mode_; }
    // Only mode 0 exists; other values raise EInvalidArgument.
    void SetMode(std::uint8_t mode);
    bool Initialized() const { return initialized_; }
    bool KeyFromInitKey() const { return keyFromInitKey_; }

    // Key schedule from key bytes (at most MaxKeySize), then IV: the given block, or
    // E(FF..FF) when iv is null. Raises EInvalidArgument for a key that is too long.
    void Init(const void* key, int size, const void* iv = nullptr);
    // The key is the SHA-1 digest of the key text's bytes.
    void InitKey(const std::string& keyText, const void* iv = nullptr);
    // Restarts the chain: the feedback register takes the initial value again.
    void Done();
    // IV and feedback to FF bytes, scratch and key schedule to zero, flags cleared.
    void Protect();

    // Any length, also in place (src == dst). Raise EInvalidOperation before Init.
    void EncodeBuffer(const void* src, void* dst, std::size_t size);
    void DecodeBuffer(const void* src, void* dst, std::size_t size);
    std::string EncodeString(const std::string& text);
    std::string DecodeString(const std::string& text);

protected:
    virtual void Encode(std::uint8_t* block) = 0;  // one block in place
    virtual void Decode(std::uint8_t* block) = 0;
    virtual void InitSchedule(const std::uint8_t* key, int size) = 0;
    virtual void WipeSchedule() = 0;

private:
    void CheckInitialized() const;
    // The short last block of a buffer, from pos to size.
    void FinishBuffer(const std::uint8_t* in, std::uint8_t* out, std::size_t pos, std::size_t size);
    int blockSize_, maxKeySize_, scheduleSize_;
    std::uint8_t mode_ = 0;
    bool initialized_ = false;
    bool keyFromInitKey_ = false;
    std::vector<std::uint8_t> iv_, feedback_, buffer_;
    std::unique_ptr<THash_SHA1> hash_;
};

// Blowfish as published: 16 rounds, 8-byte blocks, keys up to 56 bytes.
class TCipher_Blowfish : public TCipher {
public:
    TCipher_Blowfish();
    ~TCipher_Blowfish() override;

protected:
    void Encode(std::uint8_t* block) override;
    void Decode(std::uint8_t* block) override;
    void InitSchedule(const std::uint8_t* key, int size) override;
    void WipeSchedule() override;

private:
    blowfish_ctx ctx_{};
};
