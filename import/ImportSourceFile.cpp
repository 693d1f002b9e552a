/*
 * Reads a source file into a sliding window. Open reads the first piece, the caller consumes bytes
 * from Data(), and More() appends the next piece after the unconsumed rest. A UTF-16 file is
 * converted to UTF-8 as it is read.
 */
#include "import/ImportSourceFile.h"

#include <algorithm>

#include "platform/Exception.h"

void TImportSourceFile::Open(const QString& fileName, qint64 pieceSize, qint64 maxBytes, TMode mode) {
    Close();
    file_.setFileName(fileName);
    if (!file_.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file_.errorString()));
    // Piece sizes below 16 are raised to 16; for example, a piece size of 0 reads 16 bytes at a
    // time.
    piece_ = std::max<qint64>(pieceSize, 16);
    size_ = file_.size();
    // A cap smaller than the file makes the reader treat the file as ending at the cap.
    if (maxBytes >= 0 && size_ > maxBytes) size_ = maxBytes;
    atEnd_ = false;
    if (mode == TMode::Text) {
        // The byte-order mark says what the text is; it is no part of the first record.
        char mark[3] = {};
        // peek does not move the file position, so a file without a mark loses none of its bytes.
        const qint64 n = file_.peek(mark, sizeof mark);
        const auto b = [&](int i) { return static_cast<unsigned char>(mark[i]); };
        if (n >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
            file_.skip(3);
            // read_ counts the mark's bytes, so Position() stays equal to the offset in the file.
            read_ = 3;
        } else if (n >= 2 && ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF))) {
            // FF FE marks little-endian UTF-16 and FE FF marks big-endian; the decoder then
            // converts every later read.
            utf16_.emplace(b(0) == 0xFF ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
            file_.skip(2);
            read_ = 2;
        }
    }
    More();
}

void TImportSourceFile::Close() {
    if (file_.isOpen()) file_.close();
    buf_.clear();
    buf_.shrink_to_fit();
    start_ = 0;
    size_ = read_ = 0;
    atEnd_ = true;
    utf16_.reset();
}

bool TImportSourceFile::More() {
    if (atEnd_) return false;
    // What is left moves to the front, so the window stays about one piece long.
    if (start_ > 0) {
        // Consumed bytes are dropped here, so views taken from Data() before this call no longer
        // point at valid text.
        buf_.erase(0, start_);
        start_ = 0;
    }
    // A record longer than the window doubles it, so a long record is scanned a few times,
    // not once a piece.
    const qint64 left = static_cast<qint64>(buf_.size());
    // Reads whichever is larger, a piece or the unconsumed rest, capped by what remains of the
    // file. For example, with a 1 MiB piece and 1.5 MiB left unconsumed, 1.5 MiB is read and the
    // window becomes 3 MiB.
    const qint64 want = std::min(std::max(piece_, left), size_ - read_);
    if (want <= 0) {
        atEnd_ = true;
        return false;
    }
    const size_t at = buf_.size();
    if (utf16_) {
        QByteArray raw(static_cast<qsizetype>(want), Qt::Uninitialized);
        const qint64 got = file_.read(raw.data(), want);
        if (got < 0)
            throw EReadError(QStringLiteral("Cannot read file \"%1\". %2").arg(file_.fileName(), file_.errorString()));
        raw.truncate(static_cast<qsizetype>(got));
        read_ += got;
        // The decoder keeps state between calls, so a character split across two pieces is
        // completed on the next read. read_ still counts raw file bytes, not UTF-8 bytes.
        const QByteArray text = QString((*utf16_)(raw)).toUtf8();
        buf_.append(text.constData(), static_cast<size_t>(text.size()));
        if (got == 0) atEnd_ = true;
    } else {
        buf_.resize(at + static_cast<size_t>(want));
        const qint64 got = file_.read(buf_.data() + at, want);
        if (got < 0)
            throw EReadError(QStringLiteral("Cannot read file \"%1\". %2").arg(file_.fileName(), file_.errorString()));
        buf_.resize(at + static_cast<size_t>(got));
        read_ += got;
        if (got == 0) atEnd_ = true;
    }
    // Reaching the end or the cap sets atEnd_ now, so the next More() returns false without
    // attempting a read.
    if (read_ >= size_) atEnd_ = true;
    return true;
}
