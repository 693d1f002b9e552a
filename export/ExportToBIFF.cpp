#include "export/ExportToBIFF.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include "export/ExportHelpers.h"
#include "export/SpreadsheetCells.h"
#include "platform/CodePages.h"
#include "platform/OemCodePage.h"

namespace {
enum : unsigned {
    kBlank = 0x0201, kNumber = 0x0203, kLabelSst = 0x00FD, kEof = 0x000A, kColInfo = 0x007D,
    kCodePage = 0x0042, kDimensions = 0x0200, kBof = 0x0809, kFont = 0x0031, kXf = 0x00E0,
    kStyle = 0x0293, kBoundSheet = 0x0085, kSst = 0x00FC, kContinue = 0x003C, kWindow1 = 0x003D
};
// The longest body of a record; longer data goes on in CONTINUE records.
constexpr size_t kMaxBody = 8224;
// Cell formats 0..15 are the style formats and the default cell format.
constexpr unsigned kFirstCellXf = 16;

void PutU32(std::string& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// The built-in number format of a cell type: general, date, time, date and time, money.
unsigned NumberFormat(unsigned code) {
    static const unsigned kFormats[] = {0, 14, 21, 22, 7};
    return code < 5 ? kFormats[code] : 0;
}

std::string BofBody(unsigned type) {
    std::string b;
    PutU16(b, 0x0600);  // BIFF8
    PutU16(b, type);
    PutU16(b, 0x0DBB);
    PutU16(b, 0x07CC);
    PutU32(b, 0);
    PutU32(b, 0x0006);
    return b;
}

// An XF record: font, number format, style or cell, horizontal alignment (0 general).
std::string XfBody(unsigned font, unsigned format, bool style, unsigned align) {
    std::string b;
    PutU16(b, font);
    PutU16(b, format);
    PutU16(b, style ? 0xFFF5 : 0x0001);
    PutU8(b, (align & 7) | 0x20);  // bottom aligned
    PutU8(b, 0);
    PutU8(b, 0);
    PutU8(b, style ? 0 : 0xF8);  // a cell format sets its own font, format and alignment
    PutU32(b, 0);
    PutU32(b, 0);
    PutU16(b, 0x20C0);
    return b;
}

// A sheet of one workbook stream in an OLE2 compound file, as Excel stores it.
std::string CompoundFile(const std::string& workbook) {
    gsf_init();
    GsfOutput* memory = gsf_output_memory_new();
    GsfOutfile* ole = gsf_outfile_msole_new(memory);
    GsfOutput* stream = gsf_outfile_new_child(ole, "Workbook", FALSE);
    bool ok = gsf_output_write(stream, workbook.size(), reinterpret_cast<const guint8*>(workbook.data()));
    ok = gsf_output_close(stream) && ok;
    g_object_unref(stream);
    ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
    g_object_unref(ole);
    std::string out;
    if (ok) {
        const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory));
        out.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(gsf_output_size(memory)));
    }
    if (!gsf_output_is_closed(memory)) gsf_output_close(memory);
    g_object_unref(memory);
    if (!ok) throw EWriteError("The workbook could not be put together");
    return out;
}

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
    cutLabels_ = 0;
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
    // The sheet is collected and written with the workbook's globals at the end, when
    // its strings and cell formats are known.
    sheet_.clear();
    strings_.clear();
    stringIndex_.clear();
    stringUses_ = 0;
    xfs_.clear();
    sheet_ += MakeRecord(kBof, BofBody(0x0010));
}

void TZqExportToXLS::WriteDimensions(int rowCount, int columnCount) {
    TZqExportToCellFile::WriteDimensions(rowCount, columnCount);
    // The dimensions cover every cell: readers refuse a cell beyond them as damage, and
    // header and footer lines stand above and below the records.
    if (Layout() == TZqELayout::elColumnar) rowCount += Header().Count() + Footer().Count();
    // Fail before any row is read when the rows cannot fit.
    CheckCellPosition(rowCount - 1, columnCount - 2, "XLS");
    std::string body;
    PutU32(body, 0);
    PutU32(body, static_cast<std::uint32_t>(std::max(rowCount, 0)));
    PutU16(body, 0);
    PutU16(body, static_cast<unsigned>(std::clamp(columnCount, 0, 256)));
    PutU16(body, 0);
    sheet_ += MakeRecord(kDimensions, body);
}

void TZqExportToXLS::WriteColumnWidth(int column, int width) {
    TZqExportToCellFile::WriteColumnWidth(column, width);
    CheckCellPosition(0, column, "XLS");
    if (width < 1) return;
    if (width == 10) width = 12;
    if (width > 20) width = 20;
    std::string body;
    PutU16(body, static_cast<unsigned>(column));
    PutU16(body, static_cast<unsigned>(column));
    PutU16(body, static_cast<unsigned>(width * 256));
    PutU16(body, 15);
    PutU16(body, 0);
    PutU16(body, 0);
    sheet_ += MakeRecord(kColInfo, body);
}

void TZqExportToXLS::WriteFileEnd() {
    TZqExportToCellFile::WriteFileEnd();
    sheet_ += MakeRecord(kEof, std::string());
    if (fonts_.empty()) FontIndex(TZqEFont());

    // Globals: BOF, code page (UTF-16), window, fonts, formats, style, the sheet, strings.
    std::string globals = MakeRecord(kBof, BofBody(0x0005));
    std::string page;
    PutU16(page, 1200);
    globals += MakeRecord(kCodePage, page);
    std::string window;
    for (unsigned v : {0u, 0u, 0x3000u, 0x2000u, 0x0038u, 0u, 0u, 1u, 0x0258u}) PutU16(window, v);
    globals += MakeRecord(kWindow1, window);
    // Font 4 does not exist in this format: five records make indexes 0..3 and 5.. line up.
    std::vector<TZqEFont> fonts = fonts_;
    while (fonts.size() < 5) fonts.insert(fonts.begin() + std::min<size_t>(fonts.size(), 4), fonts_.front());
    for (const TZqEFont& f : fonts) {
        std::string b;
        PutU16(b, static_cast<unsigned>(std::clamp(f.Size, 1, 409) * 20));
        PutU16(b, (f.Italic ? 2 : 0) | (f.StrikeOut ? 8 : 0));
        PutU16(b, 0x7FFF);
        PutU16(b, f.Bold ? 700 : 400);
        PutU16(b, 0);
        PutU8(b, f.Underline ? 1 : 0);
        PutU8(b, 0);
        PutU8(b, 1);
        PutU8(b, 0);
        const std::u16string name = (f.Name.isEmpty() ? QStringLiteral("Arial") : f.Name).left(255).toStdU16String();
        PutU8(b, static_cast<unsigned>(name.size()));
        PutU8(b, 1);
        for (char16_t c : name) PutU16(b, c);
        globals += MakeRecord(kFont, b);
    }
    for (int i = 0; i < 15; ++i) globals += MakeRecord(kXf, XfBody(0, 0, true, 0));
    globals += MakeRecord(kXf, XfBody(0, 0, false, 0));
    for (const Xf& x : xfs_) globals += MakeRecord(kXf, XfBody(x.font, NumberFormat(x.format), false, x.align));
    globals += MakeRecord(kStyle, std::string("\x00\x80\x00\xFF", 4));
    std::string sheetName;
    const std::u16string name = u"Sheet1";
    const size_t boundSheetAt = globals.size();
    PutU32(sheetName, 0);  // the sheet's offset, set below
    PutU8(sheetName, 0);
    PutU8(sheetName, 0);
    PutU8(sheetName, static_cast<unsigned>(name.size()));
    PutU8(sheetName, 1);
    for (char16_t c : name) PutU16(sheetName, c);
    globals += MakeRecord(kBoundSheet, sheetName);
    globals += SstRecords();
    globals += MakeRecord(kEof, std::string());
    const std::uint32_t at = static_cast<std::uint32_t>(globals.size());
    for (int k = 0; k < 4; ++k) globals[boundSheetAt + 4 + static_cast<size_t>(k)] = static_cast<char>((at >> (8 * k)) & 0xFF);

    globals += sheet_;
    sheet_.clear();
    WriteString(CompoundFile(globals));
}

// The shared strings: a count of uses and of strings, then each string as a 16-bit
// length, the flag of 16-bit characters and the characters. A record that is full goes on
// in a CONTINUE record; a string cut there goes on after its flag byte again.
std::string TZqExportToXLS::SstRecords() const {
    std::string out, body;
    PutU32(body, stringUses_);
    PutU32(body, static_cast<std::uint32_t>(strings_.size()));
    unsigned number = kSst;
    const auto flush = [&]() {
        out += MakeRecord(number, body);
        body.clear();
        number = kContinue;
    };
    for (const std::u16string& s : strings_) {
        if (body.size() + 3 + 2 > kMaxBody) flush();  // the header and a first character together
        PutU16(body, static_cast<unsigned>(s.size()));
        PutU8(body, 1);
        for (size_t i = 0; i < s.size(); ++i) {
            if (body.size() + 2 > kMaxBody) {
                flush();
                PutU8(body, 1);
            }
            PutU16(body, s[i]);
        }
    }
    flush();
    return out;
}

unsigned TZqExportToXLS::CellXf(int font, unsigned format, unsigned align) {
    for (size_t i = 0; i < xfs_.size(); ++i)
        if (xfs_[i].font == font && xfs_[i].format == format && xfs_[i].align == align)
            return kFirstCellXf + static_cast<unsigned>(i);
    xfs_.push_back(Xf{font, format, align});
    return kFirstCellXf + static_cast<unsigned>(xfs_.size() - 1);
}

std::uint32_t TZqExportToXLS::StringIndex(std::u16string text) {
    ++stringUses_;
    auto it = stringIndex_.find(text);
    if (it != stringIndex_.end()) return it->second;
    const auto index = static_cast<std::uint32_t>(strings_.size());
    strings_.push_back(text);
    stringIndex_.emplace(std::move(text), index);
    return index;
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

std::u16string TZqExportToXLS::LabelText(TField* field, const std::string& text) {
    // Field texts are the server's bytes with OrigEncode, UTF-8 otherwise; the DOS set's
    // texts are in its page.
    int from = CP_UTF8;
    if (CharacterSet() == TCharacterSet::csASCII_MSDOS) from = LabelCodePage();
    else if (OrigEncode() && IsTextField(field) && SourceCodePage() != 0) from = SourceCodePage();
    std::u16string out = from == CP_UTF8 || IsAscii(text) ? QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String()
                                                          : CodePageToUnicode(from, text).toStdU16String();
    // A cell holds 32,767 characters; a pair of surrogates is not split.
    if (out.size() > 32767) {
        size_t n = 32767;
        if (out[n - 1] >= 0xD800 && out[n - 1] <= 0xDBFF) --n;
        out.resize(n);
        ++cutLabels_;
        if (field) NoteLoss(field->FieldName(), QStringLiteral("cut to 32,767 characters"));
    }
    return out;
}

void TZqExportToXLS::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                               TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    CheckCellPosition(row, column, "XLS");
    TCellType work = cellType;
    if (HasOption(soFieldMask)) work = TCellType::ctString;
    if (text.empty()) {
        // A blank cell, so that a row of NULLs is there; '' reads back as NULL from it.
        work = TCellType::ctBlank;
        if (InData() && IsEmptyTextValue(field, text)) NoteLoss(field->FieldName(), EmptyTextLoss());
    }
    unsigned number = kLabelSst;
    std::string value;
    const TFormatSettings& fs = FormatSettings();
    // A cell that a number cannot hold whole keeps the value as text.
    const auto label = [&](const std::string& t) {
        number = kLabelSst;
        work = TCellType::ctString;
        PutU32(value, StringIndex(LabelText(field, t)));
    };
    switch (work) {
    case TCellType::ctBlank:
        number = kBlank;
        break;
    case TCellType::ctInteger: {
        std::int64_t whole = 0;
        if (!ReadWholeNumber(text, whole)) whole = 0;
        if (NumberAsLabel(field, work, text)) {
            label(text);
        } else {
            number = kNumber;
            PutDouble(value, static_cast<double>(whole));
        }
        break;
    }
    case TCellType::ctDate:
    case TCellType::ctDateTime:
    case TCellType::ctTime: {
        double serial = 0;
        long long micros = 0;
        // The field's own value, read off the server's text, unless a handler changed it.
        const bool own = field && (!OnGetCellParams || text == GetFieldText(field));
        if (own && ServerMomentSerial(field, serial, &micros)) {
            if (work == TCellType::ctDate) serial = std::floor(serial);
            // Fractions a double cannot carry at this date stay exact as text.
            if (work != TCellType::ctDate && SerialMicroseconds(serial) != micros) {
                label(text);
            } else {
                number = kNumber;
                PutDouble(value, serial);
            }
            break;
        }
        // Zero dates and TIME beyond a day or below zero are no serial number: the
        // server's text, which reads back as the same value.
        if (own && HoldsNoDate(field)) {
            label(text);
            break;
        }
        TDateTime d = 0;
        if (work == TCellType::ctDate) {
            if (!ReadDateText(text, fs, d)) throw EConvertError("'" + text + "' is not a valid date");
            d = std::trunc(d);
        } else if (!(work == TCellType::ctTime ? ReadTimeText(text, fs, d) : ReadDateTimeText(text, fs, d))) {
            d = 0;
        }
        number = kNumber;
        PutDouble(value, SheetSerial(d));
        break;
    }
    case TCellType::ctDouble:
    case TCellType::ctCurrency: {
        if (NumberAsLabel(field, work, text)) {
            label(text);
            break;
        }
        double d = 0;
        if (!ReadFloatNumber(text, fs, d)) d = 0;
        number = kNumber;
        PutDouble(value, d);
        break;
    }
    default:
        // Bytes that are no text are shown as hexadecimal rather than mangled.
        if (field && IsBinaryValueField(field) && !IsValidUtf8(text)) {
            label(HexText(text));
            NoteLoss(field->FieldName(), QStringLiteral("of bytes written as hexadecimal text"));
        } else {
            label(text);
        }
        break;
    }
    // Font 4 is skipped by the format: the fourth font of the list is number 5.
    int fontNumber = FontIndex(font);
    if (fontNumber >= 4) ++fontNumber;
    const unsigned xf = CellXf(fontNumber, number == kBlank ? 0 : FormatCode(work), AlignmentByte(alignment));
    std::string body;
    body.reserve(6 + value.size());
    PutU16(body, static_cast<unsigned>(row));
    PutU16(body, static_cast<unsigned>(column));
    PutU16(body, xf);
    body += value;
    sheet_ += MakeRecord(number, body);
}
