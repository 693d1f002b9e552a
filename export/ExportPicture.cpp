/*
 * Sorts picture bytes from blob fields by their leading signature, measures them in pixels, names
 * and writes an image file for a picture, and wraps a picture in a placeable Windows metafile.
 * ReadExportPicture fills a TExportPicture, and the other functions only read it: Kind picks each
 * function's branch, and Width and Height size the metafile. Bitmaps and unrecognised images go
 * through QImage, while metafiles and icons are measured from their own header fields.
 * PictureToWindowsMetafile builds its output on PictureToDib, which drops the 14-byte file header
 * from a BMP encoding.
 */
#include "export/ExportPicture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryFile>

#include "platform/Exception.h"

namespace {

// Little-endian reader: the low byte comes first, so bytes 0x34 0x12 read as 0x1234. It does no
// bounds check; KindOf's minimum sizes cover the offsets read later.
unsigned U16(const QByteArray& b, int at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
// Reads the 16-bit value as signed, so 0xFFFF gives -1, because the metafile bounding box may hold
// negative coordinates.
int S16(const QByteArray& b, int at) { return static_cast<int16_t>(U16(b, at)); }
unsigned U32(const QByteArray& b, int at) { return U16(b, at) | U16(b, at + 2) << 16; }
int S32(const QByteArray& b, int at) { return static_cast<int32_t>(U32(b, at)); }

// Writes little-endian, like the readers above, and keeps only the low 16 or 32 bits of v.
void Put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, unsigned v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

constexpr unsigned kPlaceableKey = 0x9AC6CDD7;

// The first test that matches wins, and each one requires the byte count its header fields need.
// The icon test checks only three small words, so it comes last; anything else is left for QImage
// to decide.
TExportPictureKind KindOf(const QByteArray& b) {
    if (b.size() >= 26 && b.startsWith("BM")) return TExportPictureKind::Bitmap;
    if (b.size() >= 40 && U32(b, 0) == kPlaceableKey) return TExportPictureKind::Metafile;
    if (b.size() >= 88 && U32(b, 0) == 1 && b.mid(40, 4) == " EMF") return TExportPictureKind::EnhancedMetafile;
    if (b.size() >= 22 && U16(b, 0) == 0 && U16(b, 2) == 1 && U16(b, 4) > 0) return TExportPictureKind::Icon;
    return TExportPictureKind::Other;
}

}  // namespace

// The picture is reset and Bytes kept even when this returns false, so callers must check the
// result before trusting Width and Height.
bool ReadExportPicture(const QByteArray& bytes, TExportPicture& picture) {
    picture = TExportPicture();
    picture.Bytes = bytes;
    picture.Kind = KindOf(bytes);
    switch (picture.Kind) {
    case TExportPictureKind::Metafile: {
        // Bounding box in logical units, and the units per inch (96 pixels an inch).
        const int inch = static_cast<int>(U16(bytes, 14));
        // U16 cannot be negative, so this rejects only zero, which would divide by zero below.
        if (inch <= 0) return false;
        // Right minus left, scaled to 96 per inch with truncation: a box from 0 to 1440 at 1440
        // units per inch gives 1440*96/1440 = 96 pixels.
        picture.Width = (S16(bytes, 10) - S16(bytes, 6)) * 96 / inch;
        picture.Height = (S16(bytes, 12) - S16(bytes, 8)) * 96 / inch;
        break;
    }
    case TExportPictureKind::EnhancedMetafile:
        // The frame in 0.01 mm.
        picture.Width = (S32(bytes, 32) - S32(bytes, 24)) * 96 / 2540;
        picture.Height = (S32(bytes, 36) - S32(bytes, 28)) * 96 / 2540;
        break;
    case TExportPictureKind::Icon:
        // The first image of the directory; 0 stands for 256.
        picture.Width = static_cast<unsigned char>(bytes[6]) ? static_cast<unsigned char>(bytes[6]) : 256;
        picture.Height = static_cast<unsigned char>(bytes[7]) ? static_cast<unsigned char>(bytes[7]) : 256;
        break;
    default: {
        QImage image;
        // Bitmaps and unrecognised formats are measured by decoding the whole image, and a failed
        // decode returns false.
        if (!image.loadFromData(bytes)) return false;
        picture.Width = image.width();
        picture.Height = image.height();
        break;
    }
    }
    // A reversed or empty box gives a zero or negative size and is rejected here.
    return picture.Width > 0 && picture.Height > 0;
}

QString GetImageFileName(const QString& fileName, int number, TExportPictureKind kind) {
    QString base;
    if (!fileName.isEmpty()) {
        // "/data/out.htm" with number 3 and Metafile gives "/data/img3.wmf", beside the document.
        base = QFileInfo(fileName).absolutePath() + QStringLiteral("/img") + QString::number(number);
    } else {
        QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/ZqEXXXXXX"));
        temp.setAutoRemove(true);
        // Opening creates the file and replaces the XXXXXX with unique characters. With
        // auto-remove set, the file is deleted when temp is destroyed, so only its name is kept,
        // with an extension added.
        if (!temp.open()) throw EFCreateError(QStringLiteral("Cannot create a temporary file: %1").arg(temp.errorString()));
        base = temp.fileName();
    }
    switch (kind) {
    case TExportPictureKind::Metafile: return base + QStringLiteral(".wmf");
    case TExportPictureKind::EnhancedMetafile: return base + QStringLiteral(".emf");
    case TExportPictureKind::Icon: return base + QStringLiteral(".ico");
    default: return base + QStringLiteral(".bmp");
    }
}

void SavePictureFile(const TExportPicture& picture, const QString& fileName) {
    QByteArray data = picture.Bytes;
    // Other formats are re-encoded as BMP to match the ".bmp" name. The buffer writes into data,
    // which is emptied first so the stored bytes are replaced rather than appended to.
    if (picture.Kind == TExportPictureKind::Other) {
        QImage image;
        QBuffer buffer(&data);
        data.clear();
        // Decodes from picture.Bytes because data is already cleared.
        if (!image.loadFromData(picture.Bytes) || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "BMP"))
            throw EWriteError(QStringLiteral("Cannot convert the picture for \"%1\"").arg(fileName));
    }
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
    // A short write counts as a failure.
    if (f.write(data) != data.size())
        throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, f.errorString()));
}

QByteArray PictureToDib(const TExportPicture& picture) {
    switch (picture.Kind) {
    case TExportPictureKind::Metafile:
    case TExportPictureKind::EnhancedMetafile:
        return QByteArray();
    case TExportPictureKind::Bitmap:
        // The stored bitmap without its 14-byte file header.
        if (QImage::fromData(picture.Bytes, "BMP").isNull()) return QByteArray();
        return picture.Bytes.mid(14);
    default: {
        QImage image;
        if (!image.loadFromData(picture.Bytes)) return QByteArray();
        QByteArray bmp;
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        // Converting to 32-bit RGB gives every DIB from this branch the same pixel layout,
        // whatever the source format.
        if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "BMP")) return QByteArray();
        return bmp.mid(14);
    }
    }
}

std::string PictureToWindowsMetafile(const TExportPicture& picture) {
    if (picture.Kind == TExportPictureKind::Metafile) return picture.Bytes.toStdString();
    const QByteArray dib = PictureToDib(picture);
    // An enhanced metafile or an undecodable picture gives an empty DIB and so an empty result.
    // Sizes above 32767 would not fit the signed 16-bit fields written below.
    if (dib.isEmpty() || picture.Width > 32767 || picture.Height > 32767) return std::string();
    const unsigned w = static_cast<unsigned>(picture.Width), h = static_cast<unsigned>(picture.Height);
    // Placeable header: logical units are pixels, 96 an inch.
    std::string out;
    Put32(out, kPlaceableKey);
    Put16(out, 0);
    Put16(out, 0), Put16(out, 0), Put16(out, w), Put16(out, h);
    Put16(out, 96);
    Put32(out, 0);
    // XORs the ten 16-bit words written so far (key, handle, box, units per inch, reserved), which
    // is 20 bytes.
    unsigned checksum = 0;
    for (size_t i = 0; i < out.size(); i += 2)
        checksum ^= static_cast<unsigned char>(out[i]) | static_cast<unsigned char>(out[i + 1]) << 8;
    Put16(out, checksum);
    // StretchDIB record: size and function, raster operation, colour usage, source
    // height, width, y, x, destination height, width, y, x, then the bitmap (even length).
    const unsigned dibBytes = static_cast<unsigned>(dib.size() + dib.size() % 2);
    // 6 bytes of size and function, 4 of raster operation, 2 of colour usage and 16 for eight
    // coordinates, plus the DIB: (28+1002)/2 = 515 words.
    const unsigned recordWords = (6 + 4 + 2 + 16 + dibBytes) / 2;
    // The 9-word header, the record and the 3-word end record: 9+515+3 = 527 words in that
    // example.
    const unsigned totalWords = 9 + recordWords + 3;
    Put16(out, 1);       // in memory
    Put16(out, 9);       // header words
    Put16(out, 0x0300);  // version
    Put32(out, totalWords);
    Put16(out, 0);  // objects
    Put32(out, recordWords);
    Put16(out, 0);
    Put32(out, recordWords);
    Put16(out, 0x0F43);
    Put32(out, 0x00CC0020);  // SRCCOPY
    Put16(out, 0);           // DIB_RGB_COLORS
    // Source and destination both cover the whole w by h bitmap at the origin, so it is drawn 1:1
    // in the header's pixel units.
    Put16(out, h), Put16(out, w), Put16(out, 0), Put16(out, 0);
    Put16(out, h), Put16(out, w), Put16(out, 0), Put16(out, 0);
    out.append(dib.constData(), static_cast<size_t>(dib.size()));
    if (dib.size() % 2) out += '\0';
    // End of file record.
    Put32(out, 3);
    Put16(out, 0);
    return out;
}
