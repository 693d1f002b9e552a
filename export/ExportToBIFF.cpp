#include "export/ExportToBIFF.h"

#include <algorithm>
#include <cmath>

#include "export/ExportHelpers.h"
#include "export/SpreadsheetCells.h"
#include "platform/CodePages.h"
#include "platform/OemCodePage.h"

namespace {
enum : unsigned {
    kBlank = 0x0001, kInteger = 0x0002, kNumber = 0x0003, kLabel = 0x0004, kEof = 0x000A,
    kColWidth = 0x0024, kCodePage = 0x0042, kDimensions = 0x0200, kBof = 0x0809
};

unsigned AlignmentByte(TAlignment a) {
    switch (a) {
    case TAlignment::taLeftJustify: return 1;
    case TAlignment::taCenter: return 2;
    case TAlignment::taRightJustify: return 3;
    }
    return 1;
}

unsigned FormatCode(TCellType t) {
    switch (t) {
    case TCellType::ctDate: return 1;
    case TCellType::ctTime: return 2;
    case TCellType::ctDateTime: return 3;
    case TCellType::ctCurrency: return 4;
    default: return 0;
    }
}

// A date or time field holding a value no date stands for (a zero date, a TIME beyond
// a day): its cell stays blank.
bool HoldsNoDate(TField* field) {
    if (!field || field->IsNull()) return false;
    const QVariant v = field->Value();
    switch (v.typeId()) {
    case QMetaType::QDate: return !v.toDate().isValid();
    case QMetaType::QTime: return !v.toTime().isValid();
    case QMetaType::QDateTime: return !v.toDateTime().isValid();
    default: return true;
    }
}

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}
}  // namespace

TZqExportToXLS::TZqExportToXLS() { SetTableType(TTableTypeExport::teXLS); }

void TZqExportToXLS::PrepareExport() {
    TZqExportToCellFile::PrepareExport();
    fonts_.clear();
    labelCodePage_ = 0;
}

void TZqExportToXLS::FinishExport() {
    fonts_.clear();
    TZqExportToCellFile::FinishExport();
}

int TZqExportToXLS::LabelCodePage() {
    if (labelCodePage_ != 0) return labelCodePage_;
    labelCodePage_ = SingleByteCodePage(SourceCodePage(), CharacterSet());
    return labelCodePage_;
}

void TZqExportToXLS::WriteFileBegin() {
    TZqExportToCellFile::WriteFileBegin();
    std::string bof;
    PutU16(bof, 0);
    PutU16(bof, 0x0010);
    PutU16(bof, 0);
    std::string page;
    PutU16(page, static_cast<unsigned>(LabelCodePage()));
    WriteString(MakeRecord(kBof, bof) + MakeRecord(kCodePage, page));
}

void TZqExportToXLS::WriteDimensions(int rowCount, int columnCount) {
    TZqExportToCellFile::WriteDimensions(rowCount, columnCount);
    // Fail before any row is read when the rows cannot fit.
    CheckCellPosition(rowCount - 1, columnCount - 2, "XLS");
    std::string body;
    PutU16(body, 0);
    PutU16(body, static_cast<unsigned>(std::min(rowCount, 0xFFFF)));
    PutU16(body, 0);
    PutU16(body, static_cast<unsigned>(std::min(columnCount, 0xFFFF)));
    PutU16(body, 0);
    WriteString(MakeRecord(kDimensions, body));
}

void TZqExportToXLS::WriteColumnWidth(int column, int width) {
    TZqExportToCellFile::WriteColumnWidth(column, width);
    CheckCellPosition(0, column, "XLS");
    if (width < 1) return;
    if (width == 10) width = 12;
    if (width > 20) width = 20;
    std::string body;
    PutU8(body, static_cast<unsigned>(column));
    PutU8(body, static_cast<unsigned>(column));
    PutU16(body, static_cast<unsigned>(width * 256));
    WriteString(MakeRecord(kColWidth, body));
}

void TZqExportToXLS::WriteFileEnd() {
    TZqExportToCellFile::WriteFileEnd();
    WriteString(MakeRecord(kEof, std::string()));
}

int TZqExportToXLS::FontIndex(const TZqEFont& font) {
    if (fonts_.empty()) {
        TZqEFont first;
        first.Name = QStringLiteral("Arial");
        first.Size = 8;
        fonts_.push_back(first);
    }
    for (size_t i = 0; i < fonts_.size(); ++i) {
        const TZqEFont& f = fonts_[i];
        if (f.Name == font.Name && f.Size == font.Size && f.Bold == font.Bold && f.Italic == font.Italic &&
            f.Underline == font.Underline && f.StrikeOut == font.StrikeOut)
            return static_cast<int>(i);
    }
    if (fonts_.size() >= 4) return 0;
    fonts_.push_back(font);
    return static_cast<int>(fonts_.size() - 1);
}

std::string TZqExportToXLS::LabelBytes(TField* field, const std::string& text) {
    const int page = LabelCodePage();
    std::string bytes = text;
    if (CharacterSet() != TCharacterSet::csASCII_MSDOS && !IsAscii(text)) {
        // Field texts are the server's bytes with OrigEncode, UTF-8 otherwise.
        const int cp = SourceCodePage();
        const int from = OrigEncode() && IsTextField(field) && cp != 0 ? cp : CP_UTF8;
        if (from != page) bytes = UnicodeToCodePage(page, CodePageToUnicode(from, text));
    }
    return CutToBytes(bytes, 255, true);
}

void TZqExportToXLS::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                               TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    CheckCellPosition(row, column, "XLS");
    TCellType work = cellType;
    if (HasOption(soFieldMask)) work = TCellType::ctString;
    if (text.empty()) work = TCellType::ctBlank;
    std::int64_t whole = 0;
    if (work == TCellType::ctInteger) {
        if (!ReadWholeNumber(text, whole)) whole = 0;
        if (whole > 255 || whole < 0) work = TCellType::ctDouble;
    }

    unsigned number = kLabel;
    std::string value;
    const TFormatSettings& fs = FormatSettings();
    switch (work) {
    case TCellType::ctBlank:
        number = kBlank;
        break;
    case TCellType::ctInteger:
        number = kInteger;
        PutU16(value, static_cast<unsigned>(whole & 0xFFFF));
        break;
    case TCellType::ctDate: {
        TDateTime d = 0;
        if (ReadDateText(text, fs, d)) {
            const double days = std::trunc(d);
            if (days >= 0 && days <= 65535) {
                number = kInteger;
                PutU16(value, static_cast<unsigned>(days));
            } else {
                number = kNumber;
                PutDouble(value, days);
            }
        } else if (HoldsNoDate(field)) {
            number = kBlank;
        } else {
            throw EConvertError("'" + text + "' is not a valid date");
        }
        break;
    }
    case TCellType::ctDateTime:
    case TCellType::ctTime: {
        TDateTime d = 0;
        const bool read = work == TCellType::ctTime ? ReadTimeText(text, fs, d) : ReadDateTimeText(text, fs, d);
        if (!read && HoldsNoDate(field)) {
            number = kBlank;
        } else {
            number = kNumber;
            PutDouble(value, read ? d : 0.0);
        }
        break;
    }
    case TCellType::ctDouble:
    case TCellType::ctCurrency: {
        double d = 0;
        if (!ReadFloatNumber(text, fs, d)) d = 0;
        number = kNumber;
        PutDouble(value, d);
        break;
    }
    default: {
        const std::string bytes = LabelBytes(field, text);
        PutU8(value, static_cast<unsigned>(bytes.size()));
        value += bytes;
        break;
    }
    }

    std::string body;
    body.reserve(7 + value.size());
    PutU16(body, static_cast<unsigned>(row));
    PutU16(body, static_cast<unsigned>(column));
    PutU8(body, 0);
    PutU8(body, static_cast<unsigned>(FontIndex(font) * 64) + (number == kBlank ? 0 : FormatCode(work)));
    PutU8(body, AlignmentByte(alignment));
    body += value;
    WriteString(MakeRecord(number, body));
}
