/*
 * Stores the dump script as a C stdio file of length-prefixed chunks. WriteChunk writes a
 * blank-padded decimal length field of headerWidth_ bytes and then the text, ReadChunk reads one
 * field and its text back, and SaveToScript copies every chunk's text into a plain script file.
 * Read, Write and Seek share one FILE handle and track the last operation in lastOp_, so a change
 * between reading and writing gets the repositioning stdio requires. A one-mebibyte stdio buffer
 * and the reused scratch_ text keep chunk traffic cheap.
 */
#include "model/DumpStream.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include <QSaveFile>

#include "platform/Exception.h"

namespace {

std::string Native(const QString& fileName) { return fileName.toLocal8Bit().toStdString(); }

// Drops bytes up to and including the blank from both ends, so padding as well as control bytes
// such as NUL or CR go; an all-blank field gives an empty text.
std::string Trimmed(const char* data, size_t size) {
    size_t b = 0, e = size;
    while (b < e && static_cast<unsigned char>(data[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(data[e - 1]) <= ' ') --e;
    return std::string(data + b, e - b);
}

// A decimal whole number of the field, or -1 when it is none.
std::int64_t ParseLength(const std::string& text) {
    if (text.empty()) return -1;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field must be digits: "12x" stops early and "-3" parses as negative, and both give
    // -1, as does a value too large for 64 bits.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return -1;
    return value;
}

std::string ListText(const TStringList& list) {
    size_t size = 0;
    // The exact final size, with two bytes of CR LF per line, is reserved first so the appends
    // below do not reallocate.
    for (int i = 0; i < list.Count(); ++i) size += list[i].size() + 2;
    std::string text;
    text.reserve(size);
    for (int i = 0; i < list.Count(); ++i) {
        text += list[i];
        text += "\r\n";
    }
    return text;
}

}  // namespace

TTsDumpStream::TTsDumpStream(const QString& fileName, int headerWidth, std::uint16_t mode)
    : fileName_(fileName), headerWidth_(headerWidth > 0 ? headerWidth : 1) {
    const char* how = "rb";
    // Only the low two bits choose between read and read-write; fmOpenReadWrite (2) gives "r+b",
    // which needs the file to exist, while only fmCreate truncates or creates.
    if (mode == fmCreate)
        how = "w+b";
    else if ((mode & 3) == fmOpenWrite || (mode & 3) == fmOpenReadWrite)
        how = "r+b";
    file_ = std::fopen(Native(fileName).c_str(), how);
    if (!file_) {
        const std::string reason = std::strerror(errno);
        if (mode == fmCreate)
            throw EFCreateError("Cannot create file \"" + fileName.toStdString() + "\". " + reason);
        throw EFOpenError("Cannot open file \"" + fileName.toStdString() + "\". " + reason);
    }
    // Chunks are written and read in large pieces.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

TTsDumpStream::~TTsDumpStream() {
    if (file_) std::fclose(file_);
}

void TTsDumpStream::Switch(LastOp op) {
    // A C stream needs a seek between writing and reading on the same handle.
    if (lastOp_ != LastOp::None && lastOp_ != op) ::fseeko(file_, 0, SEEK_CUR);
    lastOp_ = op;
}

std::int64_t TTsDumpStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    Switch(LastOp::Read);
    return static_cast<std::int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
}

std::int64_t TTsDumpStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    Switch(LastOp::Write);
    const size_t n = std::fwrite(buffer, 1, static_cast<size_t>(count), file_);
    if (n != static_cast<size_t>(count))
        throw EWriteError("Stream write error: " + std::string(std::strerror(errno)));
    return static_cast<std::int64_t>(n);
}

std::int64_t TTsDumpStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    // A zero move from the current place only reports the position and keeps lastOp_; any real
    // seek flushes pending writes and counts as the repositioning Switch would otherwise do.
    if (!(offset == 0 && whence == SEEK_CUR)) {
        if (lastOp_ == LastOp::Write && std::fflush(file_) != 0)
            throw EWriteError("Stream write error: " + std::string(std::strerror(errno)));
        if (::fseeko(file_, offset, whence) != 0) return -1;
        lastOp_ = LastOp::None;
    }
    return ::ftello(file_);
}

void TTsDumpStream::WriteChunk(std::string_view text) {
    // Example with width 8 and a four-byte text: the field is "4" padded with seven blanks, so the
    // chunk takes 12 bytes.
    std::string field = std::to_string(text.size());
    field.resize(static_cast<size_t>(headerWidth_), ' ');
    Write(field.data(), static_cast<std::int64_t>(field.size()));
    Write(text.data(), static_cast<std::int64_t>(text.size()));
}

void TTsDumpStream::WriteStrings(TStringList& list, bool clearList) {
    WriteChunk(ListText(list));
    if (clearList) list.Clear();
}

std::int64_t TTsDumpStream::ReadLengthField() {
    std::string field(static_cast<size_t>(headerWidth_), '\0');
    if (Read(field.data(), headerWidth_) < headerWidth_) return -1;
    const std::int64_t length = ParseLength(Trimmed(field.data(), field.size()));
    return length < 0 ? -2 : length;
}

std::int64_t TTsDumpStream::ReadChunk(std::string& text) {
    const std::int64_t length = ReadLengthField();
    // A length of 0, a short field and a non-numeric one all return 0, so callers treat each of
    // them as the end.
    if (length <= 0) return 0;
    // The scratch text and the caller's trade places, so both keep their room and a
    // replay of many chunks allocates only while chunks grow.
    scratch_.resize(static_cast<size_t>(length));
    // A short body returns before the swap, leaving the caller's text as it was.
    if (Read(scratch_.data(), length) < length) return 0;
    text.swap(scratch_);
    return length;
}

std::int64_t TTsDumpStream::ReadStrings(TStringList& list) {
    std::string text;
    const std::int64_t length = ReadChunk(text);
    if (length > 0) list.SetText(text);
    return length;
}

void TTsDumpStream::SaveToScript(const QString& fileName) {
    // The Restore guard seeks back to this position on every exit, the exceptions raised below
    // included.
    const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
    struct Restore {
        TTsDumpStream* self;
        std::int64_t position;
        ~Restore() { self->Seek(position, TSeekOrigin::soBeginning); }
    } restore{this, position};
    Seek(0, TSeekOrigin::soBeginning);

    // The old script stays until the new one is complete.
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly))
        throw EFCreateError("Cannot create file \"" + fileName.toStdString() + "\". " +
                            out.errorString().toStdString());
    auto put = [&](const char* data, std::int64_t size) {
        if (out.write(data, size) != size)
            throw EWriteError("Stream write error: " + out.errorString().toStdString());
    };
    std::vector<char> buffer(1 << 20);
    for (;;) {
        std::string field(static_cast<size_t>(headerWidth_), '\0');
        // A field cut short, as at the clean end after the last chunk, ends the copy; a complete
        // field that is not a number raises instead.
        if (Read(field.data(), headerWidth_) < headerWidth_) break;
        const std::string trimmed = Trimmed(field.data(), field.size());
        const std::int64_t length = ParseLength(trimmed);
        if (length < 0) throw EConvertError("'" + trimmed + "' is not a valid integer value");
        std::int64_t left = length;
        bool cut = false;
        while (left > 0) {
            const std::int64_t want = std::min<std::int64_t>(left, std::int64_t(buffer.size()));
            const std::int64_t got = Read(buffer.data(), want);
            put(buffer.data(), got);
            left -= got;
            if (got < want) {
                cut = true;
                break;
            }
        }
        // A chunk cut short by the end of the file ends the script as it stands.
        if (cut) break;
        // Each complete chunk's text is followed by CR LF in the script; a cut chunk gets none.
        put("\r\n", 2);
    }
    if (!out.commit())
        throw EWriteError("Stream write error: " + out.errorString().toStdString());
}
