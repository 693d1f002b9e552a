#include "export/ExportToLotus.h"

#include <algorithm>

#include "export/ExportHelpers.h"
#include "export/SpreadsheetCells.h"
#include "platform/CodePages.h"

namespace {
enum : unsigned { kBof = 0, kEof = 1, kRange = 6, kColWidth = 8, kBlank = 12, kInteger = 13, kNumber = 14, kLabel = 15 };

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char LabelPrefix(TAlignment a) {
    switch (a) {
    case TAlignment::taRightJustify: return '"';
    case TAlignment::taCenter: return '^';
    default: return '\'';
    }
}
}  // namespace

TZqExportToLotusFamily::TZqExportToLotusFamily(bool quattro) : quattro_(quattro) {}

TZqExportToWKS::TZqExportToWKS() : TZqExportToLotusFamily(false) { SetTableType(TTableTypeExport::teWKS); }

TZqExportToQuattro::TZqExportToQuattro() : TZqExportToLotusFamily(true) { SetTableType(TTableTypeExport::teQuattro); }

void TZqExportToLotusFamily::PrepareExport() {
    TZqExportToCellFile::PrepareExport();
    labelCodePage_ = 0;
}

int TZqExportToLotusFamily::LabelCodePage() {
    if (labelCodePage_ == 0) labelCodePage_ = SingleByteCodePage(SourceCodePage(), CharacterSet());
    return labelCodePage_;
}

std::string TZqExportToLotusFamily::LabelBytes(TField* field, const std::string& text) {
    if (IsAscii(text) || (field && IsBinaryValueField(field))) return text;
    // Texts are UTF-8, the server's bytes in the connection's page with OrigEncode, and
    // in the DOS page already in the DOS set.
    if (CharacterSet() == TCharacterSet::csASCII_MSDOS) return text;
    const int page = LabelCodePage();
    const int from = OrigEncode() && field && IsTextField(field) && SourceCodePage() != 0 ? SourceCodePage() : CP_UTF8;
    if (from == page) return text;
    const QString unicode = from == CP_UTF8 ? QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                                            : CodePageToUnicode(from, text);
    bool lossless = true;
    std::string out = UnicodeToCodePage(page, unicode, &lossless);
    if (!lossless && !CellColumn().isEmpty())
        NoteLoss(CellColumn(), QStringLiteral("with characters outside code page %1").arg(page));
    return out;
}

void TZqExportToLotusFamily::WriteFileBegin() {
    TZqExportToCellFile::WriteFileBegin();
    std::string body;
    PutU16(body, quattro_ ? 0x5120 : 0x0404);
    WriteString(MakeRecord(kBof, body));
}

void TZqExportToLotusFamily::WriteFileEnd() {
    TZqExportToCellFile::WriteFileEnd();
    WriteString(MakeRecord(kEof, std::string()));
}

void TZqExportToLotusFamily::WriteDimensions(int rowCount, int columnCount) {
    TZqExportToCellFile::WriteDimensions(rowCount, columnCount);
    // The range covers every cell: readers refuse a cell beyond it as damage, and header
    // and footer lines stand above and below the records.
    if (Layout() == TZqELayout::elColumnar) rowCount += Header().Count() + Footer().Count();
    // Fail before any row is read when the rows cannot fit.
    CheckCellPosition(rowCount - 1, columnCount - 2, FormatName());
    std::string body;
    PutU16(body, 0);
    PutU16(body, 0);
    PutU16(body, static_cast<unsigned>(std::max(columnCount - 1, 0)));
    PutU16(body, static_cast<unsigned>(quattro_ ? rowCount : std::max(rowCount - 1, 0)));
    WriteString(MakeRecord(kRange, body));
}

void TZqExportToQuattro::WriteColumnWidth(int column, int width) {
    TZqExportToCellFile::WriteColumnWidth(column, width);
    CheckCellPosition(0, column, FormatName());
    std::string body;
    PutU16(body, static_cast<unsigned>(column));
    PutU8(body, static_cast<unsigned>(std::clamp(width, 0, 255)));
    WriteString(MakeRecord(kColWidth, body));
}

void TZqExportToLotusFamily::WriteData(TField* field, TCellType cellType, int row, int column,
                                       const std::string& text, TAlignment alignment, const TZqEFont& font,
                                       TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    CheckCellPosition(row, column, FormatName());
    TCellType work = HasOption(soFieldMask) ? TCellType::ctString : cellType;
    // NULL leaves the cell empty, not 0; '' stays a label of no text, which reads back as ''.
    if (text.empty() && (work != TCellType::ctString || (field && field->IsNull()))) work = TCellType::ctBlank;
    std::int64_t whole = 0;
    if (work == TCellType::ctInteger) {
        if (!ReadWholeNumber(text, whole)) whole = 0;
        if (whole < -32767 || whole > 32767) work = TCellType::ctDouble;
    }
    // A number a cell cannot hold whole keeps its digits as a label.
    if ((work == TCellType::ctInteger || work == TCellType::ctDouble || work == TCellType::ctCurrency) &&
        NumberAsLabel(field, cellType, text))
        work = TCellType::ctString;
    unsigned number;
    unsigned format;
    std::string value;
    switch (work) {
    case TCellType::ctBlank:
        number = kBlank;
        format = 0x22;
        break;
    case TCellType::ctInteger:
        number = kInteger;
        format = 0x82;
        PutU16(value, static_cast<unsigned>(static_cast<std::uint16_t>(static_cast<std::int16_t>(whole))));
        break;
    case TCellType::ctDouble:
    case TCellType::ctCurrency: {
        double d = 0;
        if (!ReadFloatNumber(text, FormatSettings(), d)) d = 0;
        number = kNumber;
        format = 0xF1;
        PutDouble(value, d);
        break;
    }
    default:
        number = kLabel;
        format = 0xF1;
        value += LabelPrefix(alignment);
        AppendLabel(value, field, LabelBytes(field, text));
        break;
    }
    std::string body;
    body.reserve(5 + value.size());
    PutU8(body, quattro_ ? 0 : format);
    PutU16(body, static_cast<unsigned>(quattro_ ? (column & 0xFF) : column));
    PutU16(body, static_cast<unsigned>(row));
    body += value;
    WriteString(MakeRecord(number, body));
}

void TZqExportToLotusFamily::AppendLabel(std::string& out, TField* field, const std::string& text) {
    // A label holds 255 bytes, any bytes (the import reads those of a text column in the
    // labels' page, a binary column takes them as they are), but a WK1 label ends at its
    // first zero byte.
    constexpr size_t kLabelBytes = 255;
    std::string hex;
    const std::string* label = &text;
    const size_t nul = quattro_ ? std::string::npos : text.find('\0');
    if (nul != std::string::npos && field && IsBinaryValueField(field)) {
        // Bytes with a zero among them are shown as hexadecimal, as much of them as a
        // label holds.
        const size_t bytes = std::min(text.size(), (kLabelBytes - 2) / 2);
        hex = HexText(text.substr(0, bytes));
        label = &hex;
        NoteLoss(field->FieldName(), QStringLiteral("of bytes written as hexadecimal text"));
        if (bytes < text.size()) NoteLoss(field->FieldName(), QStringLiteral("cut to %1 bytes").arg(kLabelBytes));
    }
    size_t keep = label->size();
    if (hex.empty() && nul != std::string::npos) {
        keep = nul;
        if (field) NoteLoss(field->FieldName(), QStringLiteral("cut at a NUL, where a label ends"));
    }
    if (keep > kLabelBytes) {
        // Text is in a single-byte page by now; bytes are cut as they were.
        const bool singleByte = !(field && IsBinaryValueField(field)) || SingleByteText(field);
        keep = CutToBytes(label->substr(0, kLabelBytes + 4), kLabelBytes, singleByte).size();
        if (field) NoteLoss(field->FieldName(), QStringLiteral("cut to %1 bytes").arg(kLabelBytes));
    }
    if (quattro_) PutU8(out, static_cast<unsigned>(keep));
    out.append(*label, 0, keep);
    if (!quattro_) out += '\0';
}
