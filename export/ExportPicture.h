#pragma once
// Pictures held by graphic blob fields, as the HTML and RTF writers store them: what
// kind of picture the bytes hold and its size in pixels, the image file written beside
// a document, and a Windows metafile drawing it for RTF. Decoding needs no display.
#include <string>

#include <QByteArray>
#include <QString>

enum class TExportPictureKind { Bitmap, Metafile, EnhancedMetafile, Icon, Other };

struct TExportPicture {
    TExportPictureKind Kind = TExportPictureKind::Other;
    int Width = 0;  // pixels
    int Height = 0;
    QByteArray Bytes;  // as stored in the field
};

// False when the bytes hold no picture this program can read. A metafile is one with
// its placeable header; "Other" is any image format QImage reads (PNG, JPEG, GIF...).
bool ReadExportPicture(const QByteArray& bytes, TExportPicture& picture);

// The folder of fileName + "img" + number + ".bmp", ".wmf", ".emf" or ".ico" by kind
// (".bmp" for other kinds); with an empty fileName a fresh name in the temporary folder
// starting with "ZqE".
QString GetImageFileName(const QString& fileName, int number, TExportPictureKind kind);

// Writes the picture to fileName: bitmaps, metafiles and icons as stored, other kinds as
// a bitmap (the name says .bmp). Raises EFCreateError or EWriteError.
void SavePictureFile(const TExportPicture& picture, const QString& fileName);

// A placeable Windows metafile drawing the picture at its size: a metafile as stored,
// any other picture as one StretchDIB record of its bitmap. Empty for an enhanced
// metafile, which cannot be turned into one without a renderer.
std::string PictureToWindowsMetafile(const TExportPicture& picture);
// The device-independent bitmap (header, colours, pixels) of a picture; empty for metafiles.
QByteArray PictureToDib(const TExportPicture& picture);
