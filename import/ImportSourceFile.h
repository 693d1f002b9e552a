#pragma once
// TImportSourceFile: a source file read a piece at a time, so that a reader keeps in
// memory only the bytes of the record it is on, however large the file is.
//
// The window (Data) holds the bytes read and not yet consumed. More() reads the next
// piece behind them, first moving what is left to the front: the window grows only
// while one record is longer than a piece. In text mode a UTF-8 byte-order mark is
// skipped and a file in UTF-16 with its mark arrives as UTF-8, so that the readers cut
// one kind of text; raw mode hands on the bytes as they stand.
#include <optional>
#include <string>
#include <string_view>

#include <QFile>
#include <QString>
#include <QStringDecoder>

class TImportSourceFile {
public:
    enum class TMode { Text, Raw };
    // Opens the file and reads its first piece. maxBytes >= 0: the file ends there for
    // the reader (previews). Raises EFOpenError or EReadError with the reason.
    void Open(const QString& fileName, qint64 pieceSize, qint64 maxBytes = -1, TMode mode = TMode::Text);
    void Close();
    bool IsOpen() const { return file_.isOpen(); }

    std::string_view Data() const { return std::string_view(buf_).substr(start_); }
    void Consume(size_t count) { start_ += count; }
    // Reads the next piece; false when the file has been read to its end. Views into
    // Data() do not outlive it.
    bool More();
    bool AtEnd() const { return atEnd_; }

    // Bytes of the file read so far and the bytes there are to read.
    qint64 Position() const { return read_; }
    qint64 Size() const { return size_; }
    // The text is UTF-16 (it arrives as UTF-8).
    bool Utf16() const { return utf16_.has_value(); }

private:
    QFile file_;
    std::string buf_;
    size_t start_ = 0;
    qint64 piece_ = 1 << 20;
    qint64 size_ = 0, read_ = 0;
    bool atEnd_ = true;
    std::optional<QStringDecoder> utf16_;
};
