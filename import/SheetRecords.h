#pragma once
// The records of binary sheet files (BIFF, Lotus 1-2-3, Quattro Pro): a 16-bit id, a
// 16-bit data size and the data, little-endian. The readers hold the whole stream in
// memory and read every field through these checked accessors, so a field that lies
// past its record raises instead of reading beyond it.
#include <cstdint>
#include <cstring>
#include <string_view>

#include <QString>

struct TSheetRecord {
    unsigned Id = 0;
    size_t Size = 0;
    const unsigned char* Data = nullptr;
    // Raised (it does not return) for a field past the record: the record and the offset,
    // through the reader that read it. A plain pointer: a record is made for every cell.
    void (*Fault)(const void* reader, const QString& what) = nullptr;
    const void* Reader = nullptr;

    // Every field goes through here: the check stays small enough to be inlined, the
    // message apart.
    void Need(size_t offset, size_t bytes) const {
        if (offset > Size || bytes > Size - offset) [[unlikely]]
            Missing(offset);
    }
    [[gnu::noinline, gnu::cold]] void Missing(size_t offset) const {
        Fault(Reader, QStringLiteral("record %1 of %2 bytes has no field at offset %3")
                  .arg(QStringLiteral("0x") + QString::number(Id, 16).toUpper().rightJustified(4, QLatin1Char('0')))
                  .arg(Size)
                  .arg(offset));
    }
    unsigned U8(size_t at) const {
        Need(at, 1);
        return Data[at];
    }
    unsigned U16(size_t at) const {
        Need(at, 2);
        return Data[at] | static_cast<unsigned>(Data[at + 1]) << 8;
    }
    int S16(size_t at) const { return static_cast<std::int16_t>(U16(at)); }
    std::uint32_t U32(size_t at) const {
        Need(at, 4);
        return Data[at] | static_cast<std::uint32_t>(Data[at + 1]) << 8 | static_cast<std::uint32_t>(Data[at + 2]) << 16 |
               static_cast<std::uint32_t>(Data[at + 3]) << 24;
    }
    double F64(size_t at) const {
        Need(at, 8);
        double d = 0;
        std::memcpy(&d, Data + at, 8);
        return d;
    }
    std::string_view Bytes(size_t at, size_t count) const {
        Need(at, count);
        return std::string_view(reinterpret_cast<const char*>(Data) + at, count);
    }
};
