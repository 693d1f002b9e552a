#pragma once
// A file of text chunks, each preceded by its byte length as fixed-width decimal text
// (left-aligned, padded with blanks). The dump engine keeps its script in one while it
// runs, then copies it into the script file or replays it chunk by chunk.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <QString>

#include "platform/StringList.h"
#include "platform/data/Stream.h"

// Open modes of a file stream.
enum : std::uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,  // a new, empty file (an existing one is truncated)
};

class TTsDumpStream : public TStream {
public:
    // Raises EFCreateError (fmCreate) or EFOpenError when the file cannot be opened.
    TTsDumpStream(const QString& fileName, int headerWidth, std::uint16_t mode);
    ~TTsDumpStream() override;
    TTsDumpStream(const TTsDumpStream&) = delete;
    TTsDumpStream& operator=(const TTsDumpStream&) = delete;

    int HeaderWidth() const { return headerWidth_; }
    const QString& FileName() const { return fileName_; }

    // Appends one chunk at the position holding the list's text (each line + CR LF).
    void WriteStrings(TStringList& list, bool clearList);
    // Reads the chunk at the position into the list; its length, or 0 at the end, for
    // an empty chunk and for a damaged one (a short one leaves the list as it was).
    std::int64_t ReadStrings(TStringList& list);
    // The same on raw chunk text.
    void WriteChunk(std::string_view text);
    std::int64_t ReadChunk(std::string& text);
    // Writes the texts of all chunks, each followed by CR LF, into a new file (an
    // existing one is replaced only once the whole script is written); the position
    // is kept. A length field that is no number raises EConvertError.
    void SaveToScript(const QString& fileName);

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

private:
    enum class LastOp { None, Read, Write };
    void Switch(LastOp op);
    // Reads one length field: -1 when fewer bytes came, -2 when it is no number.
    std::int64_t ReadLengthField();

    QString fileName_;
    int headerWidth_;
    std::FILE* file_ = nullptr;
    LastOp lastOp_ = LastOp::None;
    std::string scratch_;
};
