#pragma once
// A cabinet written while its one member's bytes arrive: the bytes are cut into the
// format's 32 KiB blocks, each block is MSZIP-compressed on a worker thread and the
// blocks are written in order, so packing runs beside whatever makes the bytes (a
// backup's dump) instead of after it, and memory holds only the blocks in flight.
// The file is laid out as libgcab writes one MSZIP folder holding one file, byte for
// byte (each block deflated on its own at the default level), so every reader of the
// program's archives reads it.
#include <cstdint>
#include <memory>
#include <string>

#include <QIODevice>

class TCabinetStream : public QIODevice {
    Q_OBJECT
public:
    // fd: an empty file open for writing, left open for the caller. memberName: the
    // member's 8-bit name. threads: compressing threads (0: by the processors).
    TCabinetStream(int fd, std::string memberName, int threads = 0);
    ~TCabinetStream() override;

    // Writes the last block and the headers with the member's DOS date, time and
    // attributes. False, with the reason in errorString(), when anything failed (also a
    // write failure seen before: writes then return -1 with that reason).
    bool Finish(std::uint16_t date, std::uint16_t time, std::uint16_t attributes);
    // Bytes of the member so far.
    std::uint64_t MemberSize() const;
    // The system error of the first failure (ENOSPC, EFBIG, ...), 0 without one.
    int SystemError() const;

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
