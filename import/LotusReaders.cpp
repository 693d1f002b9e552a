#include "import/LotusReaders.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "import/ImportBase.h"
#include "platform/Exception.h"

namespace {

constexpr unsigned kBof = 0x0000, kEof = 0x0001, kRange = 0x0006, kBlank = 0x000C, kInteger = 0x000D,
                   kNumber = 0x000E, kLabel = 0x000F;

// The size of a record whose layout is fixed (-1: it varies).
int FixedSize(unsigned id) {
    switch (id) {
    case kBof: return 2;
    case kEof: return 0;
    case kRange: return 8;
    case kBlank: return 5;
    case kInteger: return 7;
    case kNumber: return 13;
    default: return -1;
    }
}

// 1-2-3, Symphony and Quattro Pro (WQ1) number their record types below 256: a larger one
// is no record but bytes read where a record header should be.
constexpr unsigned kLastType = 0x00FF;

QString RecordName(unsigned id) { return QStringLiteral("0x") + QString::number(id, 16).toUpper().rightJustified(4, QLatin1Char('0')); }

TAlignment PrefixAlignment(unsigned prefix) {
    switch (prefix) {
    case '"': return TAlignment::taRightJustify;
    case '^': return TAlignment::taCenter;
    default: return TAlignment::taLeftJustify;
    }
}

}  // namespace

void TLotus123::LoadFromFile(const QString& fileName) {
    TSpreadSheetFile::LoadFromFile(fileName);
    Version = TWKSVersion::wvUnknown;
    ReadRecords();
}

bool TLotus123::TakeVersion(unsigned value) {
    switch (value) {
    case 0x0404: Version = TWKSVersion::wvWKS1; return true;
    case 0x0405: Version = TWKSVersion::wvWKS2; return true;
    case 0x0406: Version = TWKSVersion::wvWR1; return true;
    default: return false;
    }
}

void TQuattroPro::LoadFromFile(const QString& fileName) {
    TSpreadSheetFile::LoadFromFile(fileName);
    Version = TWQVersion::qvUnknown;
    ReadRecords();
}

bool TQuattroPro::TakeVersion(unsigned value) {
    if (value != 0x5120) return false;
    Version = TWQVersion::qvWQ1;
    return true;
}

void TLotusFamilyReader::ReadRecords() {
    const QByteArray data = ReadImportFile(FileName);
    const size_t size = static_cast<size_t>(data.size());
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    size_t pos = 0;
    bool first = true;
    unsigned lastId = ~0u;
    // The RANGE record's last row and column; a value beyond them is damage (a broken row
    // number would otherwise make thousands of empty rows).
    int lastRow = -1, lastColumn = -1;
    // The addresses of the cells (row << 8 | column): two cells at one address are damage
    // (a changed row or column would replace another cell).
    std::vector<std::uint64_t> addresses;
    while (pos < size) {
        if (size - pos < 4) {
            if (first) throw Exception(NotThisFormat());
            Damaged(QStringLiteral("the file ends inside a record header at %1").arg(pos));
        }
        TSheetRecord r;
        r.Id = p[pos] | p[pos + 1] << 8;
        r.Size = p[pos + 2] | p[pos + 3] << 8;
        r.Data = p + pos + 4;
        r.Fault = RecordDamaged;
        r.Reader = static_cast<const TSpreadSheetFile*>(this);
        if (first && (r.Id != kBof || r.Size < 2)) throw Exception(NotThisFormat());
        // A worksheet has one BOF, its first record.
        if (!first && r.Id == kBof) Damaged(QStringLiteral("a second BOF record at %1").arg(pos));
        first = false;
        if (size - pos - 4 < r.Size) Damaged(QStringLiteral("record %1 at %2 runs past the end of the file").arg(r.Id).arg(pos));
        if (r.Id > kLastType) Damaged(QStringLiteral("a record of type %1 at %2, which no worksheet holds").arg(RecordName(r.Id)).arg(pos));
        // A longer record may be padded with zero bytes; any other byte past its fields is the
        // next record's header, which a damaged length took in.
        if (const int fixed = FixedSize(r.Id);
            fixed >= 0 && (r.Size < static_cast<size_t>(fixed) ||
                           std::any_of(r.Data + fixed, r.Data + r.Size, [](unsigned char b) { return b != 0; })))
            Damaged(QStringLiteral("record %1 at %2 is %3 bytes long, where its fields take %4")
                        .arg(RecordName(r.Id))
                        .arg(pos)
                        .arg(r.Size)
                        .arg(fixed));
        pos += 4 + r.Size;
        DoLoadProgress(static_cast<qint64>(pos), static_cast<qint64>(size));
        lastId = r.Id;
        if (r.Size == 0) continue;
        const auto cell = [&](const QVariant& v, TAlignment a = TAlignment::taLeftJustify) {
            const int column = static_cast<int>(r.U16(1));
            const int row = static_cast<int>(r.U16(3));
            if (column > 255) Damaged(QStringLiteral("a cell lies in column %1, beyond column 255").arg(column));
            if (lastRow >= 0 && v.isValid() && (row > lastRow || column > lastColumn))
                Damaged(QStringLiteral("a cell lies in row %1, column %2, beyond the sheet's range (%3 rows, %4 columns)")
                            .arg(row + 1)
                            .arg(column + 1)
                            .arg(lastRow + 1)
                            .arg(lastColumn + 1));
            addresses.push_back(static_cast<std::uint64_t>(row) << 8 | static_cast<std::uint64_t>(column));
            if (OnCellValue) OnCellValue(this, 0, row, column, v, a);
        };
        switch (r.Id) {
        case kBof:
            if (!TakeVersion(r.U16(0))) throw Exception(NotThisFormat());
            break;
        case kRange:
            lastRow = static_cast<int>(r.U16(6));
            lastColumn = static_cast<int>(quattro_ ? r.U8(4) : r.U16(4));
            // An empty sheet's range (0xFFFF and the like) declares nothing.
            if (lastRow >= 0xFFFF || lastColumn >= (quattro_ ? 0xFF : 0xFFFF)) lastRow = lastColumn = -1;
            if (OnDimensions)
                OnDimensions(this, 0, static_cast<int>(r.U16(2)), static_cast<int>(r.U16(6)),
                             static_cast<int>(quattro_ ? r.U8(0) : r.U16(0)), static_cast<int>(quattro_ ? r.U8(4) : r.U16(4)));
            break;
        case 0x0024: case 0x0008:
            if ((r.Id == 0x0008) != quattro_) break;
            if (OnColumnWidth)
                for (unsigned c = r.U8(0); c <= r.U8(1); ++c) OnColumnWidth(this, 0, static_cast<int>(c), static_cast<int>(r.U8(3)));
            break;
        case kBlank:
            cell(QVariant());
            // A row of blank cells within the sheet's range is a row (the export writes a
            // row of NULLs so).
            if (const int row = static_cast<int>(r.U16(3)); lastRow < 0 || row <= lastRow) Sheets.Sheet(0).Cells.MarkBlankRow(row);
            break;
        case kInteger: cell(qlonglong(r.S16(5))); break;
        case kNumber: cell(r.F64(5)); break;
        case kLabel: {
            if (r.Size < 7) Damaged(QStringLiteral("a label record of %1 bytes").arg(r.Size));
            // WK1: prefix at 5, text, a closing zero byte; WQ1: prefix, a length byte, text.
            // The record ends where its text does.
            std::string_view text = r.Bytes(quattro_ ? 7 : 6, r.Size - 7);
            if (quattro_ && r.U8(6) != r.Size - 7)
                Damaged(QStringLiteral("a label of %1 characters in a record that holds %2").arg(r.U8(6)).arg(r.Size - 7));
            if (!quattro_) {
                // The text ends at its zero byte; only zero bytes may follow it (a record
                // that runs on holds the next records' bytes there).
                const std::string_view all = r.Bytes(6, r.Size - 6);
                const size_t end = all.find('\0');
                if (end == std::string_view::npos || all.find_first_not_of('\0', end) != std::string_view::npos)
                    Damaged(QStringLiteral("a label record of %1 bytes that does not end with its zero byte").arg(r.Size));
                text = all.substr(0, end);
            }
            // A label of no text is the empty text, apart from a blank cell (NULL). Its
            // bytes are text of a page only the import knows, unless they are ASCII.
            const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            cell(text.empty() ? ImportEmptyText()
                 : ascii      ? QVariant(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())))
                              : QVariant(QByteArray(text.data(), static_cast<qsizetype>(text.size()))),
                 PrefixAlignment(r.U8(5)));
            break;
        }
        default: break;
        }
    }
    if (first) throw Exception(NotThisFormat());
    // A file cut at a record boundary has lost its EOF record.
    if (lastId != kEof) Damaged(QStringLiteral("the file ends before its EOF record"));
    // Cells come in order as a rule: the sort is for those that do not.
    if (!std::is_sorted(addresses.begin(), addresses.end())) std::sort(addresses.begin(), addresses.end());
    if (const auto twice = std::adjacent_find(addresses.begin(), addresses.end()); twice != addresses.end())
        Damaged(QStringLiteral("two cells lie at row %1, column %2").arg((*twice >> 8) + 1).arg((*twice & 0xFF) + 1));
}
