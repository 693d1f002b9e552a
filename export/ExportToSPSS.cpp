/*
 * Writes an SPSS system file in three stages, driven by the base class's calls. WriteDimensions
 * turns each visible column into a Variable (kind, byte width, decimals) and writes the 176-byte
 * header. WriteDataBegin writes the dictionary from those variables, and WriteRowStart and
 * WriteData then append each case cell by cell, as 8-byte doubles or blank-padded string slots.
 * vars_ is shared by all stages; WriteData indexes it by its column argument, and the dictionary
 * lists variables in the same order. Memo widths are measured once per run by reading every record
 * before the first is written, and WriteFileEnd rewrites the case count once the real number is
 * known.
 */
#include "export/ExportToSPSS.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <QDate>

#include "export/ExportClock.h"
#include "export/ExportHelpers.h"
#include "export/ShortNames.h"
#include "export/SpreadsheetCells.h"

namespace {
// The system-missing value, written for empty, unreadable or NULL numbers, dates and times.
constexpr double kSysmis = -DBL_MAX;
// Format types of the dictionary.
enum : int { fmtA = 1, fmtF = 5, fmtTime = 21, fmtDateTime = 22, fmtADate = 23 };

// Appends v as four bytes, least significant first, whatever the host's byte order; e.g. 2 becomes
// 02 00 00 00.
void PutI32(std::string& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xFF);
}
// Packs a print/write format into one int32: the type in bits 16–23, the width in 8–15 and the
// decimals in 0–7; e.g. Format(fmtF, 8, 2) is 0x050802.
std::int32_t Format(int type, int width, int decimals) { return (type << 16) | (width << 8) | decimals; }

// text blank-padded (or cut) to exactly n bytes.
std::string PadBytes(const std::string& text, size_t n) {
    std::string out = text.substr(0, std::min(text.size(), n));
    out.append(n - out.size(), ' ');
    return out;
}

// [-]h…h:mm[:ss[.fff]] as seconds; false when the text is not such a time.
bool ReadTimeSeconds(const std::string& text, double& seconds) {
    // Reads up to three colon-separated digit groups, and only the third may carry a fraction.
    // E.g. "1:30" gives 5400 and "-0:00:01.5" gives -1.5, while "1:30:" and "12" fail, because a
    // group is empty or fewer than two were read.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') negative = true, ++i;
    double parts[3] = {0, 0, 0};
    int n = 0;
    while (n < 3) {
        const size_t start = i;
        double v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
        // A group with no digits, as in ":30", is no time.
        if (i == start) return false;
        if (n == 2 && i < text.size() && text[i] == '.') {
            double scale = 0.1;
            for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) v += (text[i] - '0') * scale;
        }
        parts[n++] = v;
        if (i < text.size() && text[i] == ':') ++i;
        else break;
    }
    if (i != text.size() || n < 2) return false;
    // Hours have no upper bound, so "25:00" gives 90000 seconds.
    seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    if (negative) seconds = -seconds;
    return true;
}

// Day zero of the file's dates; Seconds multiplies the whole days from it by 86400.
const QDate kEpoch(1582, 10, 14);

// Very long strings: one segment per 252 bytes of width, each but the last declared
// 255 bytes wide and holding 255 bytes of the value.
constexpr int kMaxStringWidth = 32767;
constexpr int kSegmentWidth = 255;
constexpr int kSegmentStep = 252;

// Memo (TEXT) fields have no width to go by; their values are measured.
bool IsMemo(const TField* field) {
    return field && (field->DataType() == TFieldType::ftMemo || field->DataType() == TFieldType::ftFmtMemo);
}
}  // namespace

// Above 255 bytes this is the ceiling of width/252; e.g. 255 gives 1, 256 gives 2 and 600 gives 3.
int TZqExportToSPSS::Segments(int width) { return width <= kSegmentWidth ? 1 : (width + kSegmentStep - 1) / kSegmentStep; }

int TZqExportToSPSS::SegmentWidth(int width, int segment) {
    const int n = Segments(width);
    if (n == 1) return width;
    // Every segment but the last is 255 wide, and the last takes what 252 per earlier segment
    // leaves; e.g. for 600 the last is 600 - 2×252 = 96.
    return segment < n - 1 ? kSegmentWidth : width - (n - 1) * kSegmentStep;
}

int TZqExportToSPSS::Slots(int width) {
    int count = 0;
    // Each segment rounds up to 8-byte slots on its own, so width 600 takes 32 + 32 + 12 = 76
    // slots.
    for (int j = 0; j < Segments(width); ++j) count += (SegmentWidth(width, j) + 7) / 8;
    return count;
}

TZqExportToSPSS::TZqExportToSPSS() { SetTableType(TTableTypeExport::teSPSS); }

std::vector<std::string> TZqExportToSPSS::VariableNames(const std::vector<QString>& names) {
    static const char* reserved[] = {"ALL", "AND", "BY", "EQ", "GE", "GT", "LE", "LT", "NE", "NOT", "OR", "TO", "WITH"};
    std::vector<std::string> given;
    for (const QString& n : names) {
        std::string name;
        for (QChar c : n) {
            const char16_t u = c.unicode();
            const bool letter = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
            const bool digit = u >= '0' && u <= '9';
            // ASCII letters are upper-cased by clearing bit 0x20 and digits are kept; anything
            // else, including spaces and non-ASCII letters, becomes "_". E.g. "order date" gives
            // "ORDER_DATE".
            name += letter ? static_cast<char>(u & ~0x20) : digit ? static_cast<char>(u) : '_';
        }
        // A name must start with a letter, so "1st" becomes "V1ST" and an empty caption becomes
        // "V".
        if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) name = "V" + name;
        // A reserved word gets a trailing "_"; e.g. "by" becomes "BY_".
        for (const char* r : reserved)
            if (name == r) name += "_";
        given.push_back(name);
    }
    // Different columns can map to the same text here, and UniqueShortNames with a limit of 8
    // settles that.
    return UniqueShortNames(given, 8);
}

void TZqExportToSPSS::PrepareExport() {
    TZqExportToCellFile::PrepareExport();
    // Cases are records: the captions are labels and the lines documents.
    SetLayout(TZqELayout::elColumnar);
    // A new run forgets the previous variables and has its memo columns measured again on the
    // first WriteDimensions.
    vars_.clear();
    memoWidths_.clear();
    memosMeasured_ = false;
}

void TZqExportToSPSS::WriteDimensions(int rowCount, int columnCount) {
    TZqExportToCellFile::WriteDimensions(rowCount, columnCount);
    (void)columnCount;
    vars_.clear();
    // segments_ counts 8-byte slots per case for the header, not variables.
    segments_ = 0;
    // Split parts keep the widths of the whole run.
    if (!memosMeasured_) MeasureMemos();
    TZqECustomDataEngine& engine = *Engine();
    for (int k = 0; k < Columns().Count(); ++k) {
        const TZqEColumn& column = Columns()[k];
        if (!column.Visible) continue;
        Variable v;
        TField* field = engine.GetField(column);
        const TFieldType type = field ? field->DataType() : engine.GetFieldType(column);
        // With soFieldMask every column is written as text, so masked values are never parsed as
        // numbers or dates.
        const TCellType cell = HasOption(soFieldMask) ? TCellType::ctString : FieldTypeToCellType(type, QVariant(1), false);
        switch (cell) {
        case TCellType::ctInteger:
        case TCellType::ctDouble:
        case TCellType::ctCurrency:
            v.kind = Kind::Number;
            // The column width sets the F format's width within 8–40; e.g. width 5 gives F8.2 for
            // a double and F8.0 for an integer.
            v.width = std::clamp(column.Width, 8, 40);
            v.decimals = cell == TCellType::ctInteger ? 0 : 2;
            break;
        case TCellType::ctDate: v.kind = Kind::Date; break;
        case TCellType::ctDateTime: v.kind = Kind::DateTime; break;
        case TCellType::ctTime: v.kind = Kind::Time; break;
        default: {
            v.kind = Kind::String;
            v.singleByte = SingleByteText(field);
            // vars_ holds one entry per visible column so far, so its size is this column's index
            // into memoWidths_, which MeasureMemos fills in the same order.
            const size_t index = vars_.size();
            // A memo column whose values are all empty still gets width 1, and a masked memo falls
            // back to the column width.
            v.width = IsMemo(field) && !HasOption(soFieldMask) && index < memoWidths_.size()
                          ? std::max(memoWidths_[index], 1)
                          : StringWidth(column, v.singleByte);
            break;
        }
        }
        segments_ += v.kind == Kind::String ? Slots(v.width) : 1;
        vars_.push_back(v);
    }
    // The count excludes the title rows. WriteFileEnd replaces it with the counted cases when the
    // output can seek.
    WriteHeaderRecord(std::max(rowCount - TitleRows(), 0));
}

void TZqExportToSPSS::MeasureMemos() {
    // Set first, so the split parts of one run reuse these widths.
    memosMeasured_ = true;
    TZqECustomDataEngine& engine = *Engine();
    std::vector<std::pair<size_t, TField*>> memos;
    size_t i = 0;
    for (int k = 0; k < Columns().Count(); ++k) {
        const TZqEColumn& column = Columns()[k];
        if (!column.Visible) continue;
        if (TField* field = engine.GetField(column); IsMemo(field)) memos.emplace_back(i, field);
        ++i;
    }
    // One entry per visible column, left at zero for non-memo columns.
    memoWidths_.assign(i, 0);
    if (memos.empty() || HasOption(soFieldMask)) return;
    // One pass over the records before the first is written (the run starts at the first).
    for (engine.First(); !engine.Eof(); engine.Next())
        for (auto& [index, field] : memos) {
            std::string text = GetFieldText(field);
            // Measured after the OEM conversion, so the width counts the bytes that WriteData will
            // cut.
            if (CharacterSet() == TCharacterSet::csASCII_MSDOS) text = ConvertToOem(text, true);
            memoWidths_[index] = std::max(memoWidths_[index], static_cast<int>(std::min<size_t>(text.size(), kMaxStringWidth)));
        }
    // Rewinds so the export itself starts at the first record.
    engine.First();
}

int TZqExportToSPSS::StringWidth(const TZqEColumn& column, bool singleByte) {
    // Widths count characters; UTF-8 takes up to three bytes for most of them.
    const std::int64_t chars = std::max(column.Width, 1);
    // Width 20 gives 20 bytes for single-byte text and 60 otherwise; the result always lies in
    // 1–32767.
    return static_cast<int>(std::clamp<std::int64_t>(singleByte ? chars : chars * 3, 1, kMaxStringWidth));
}

void TZqExportToSPSS::WriteHeaderRecord(int caseCount) {
    // The header is 176 bytes: the 4-byte tag, 60 bytes of product text, five int32s, a double, 9
    // bytes of date, 8 of time, 64 of file label and 3 padding bytes. The case count lands at
    // offset 80, where WriteFileEnd rewrites it.
    std::string h = "$FL2";
    h += PadBytes("@(#) SPSS DATA FILE " + KeyGenerator().toStdString(), 60);
    PutI32(h, 2);
    // The nominal case size in 8-byte slots, as summed in WriteDimensions.
    PutI32(h, segments_);
    PutI32(h, 0);  // not compressed
    PutI32(h, 0);  // no weight
    PutI32(h, caseCount);
    PutDouble(h, 100.0);
    static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const QDateTime now = ExportNow();
    const QDate d = now.date();
    char date[16];
    // The date as day, three-letter month and two-digit year; it is 9 bytes for any date.
    std::snprintf(date, sizeof date, "%02d %s %02d", d.day(), months[d.month() - 1], d.year() % 100);
    h += date;
    h += now.time().toString(QStringLiteral("HH:mm:ss")).toStdString();
    // The source table name serves as the file label, cut and padded to 64 bytes.
    h += PadBytes(CutToBytes(GetSourceTableName(GetSourceDataSet()).toStdString(), 64, false), 64);
    h.append(3, '\0');
    WriteString(h);
}

void TZqExportToSPSS::WriteDataBegin() {
    TZqExportToCellFile::WriteDataBegin();
    // The dictionary needs vars_, which WriteDimensions has already built.
    WriteDictionary();
    cases_ = 0;
}

void TZqExportToSPSS::WriteDictionary() {
    std::vector<QString> given;
    std::vector<std::string> labels;
    // given and labels get one entry per visible column, in the order of vars_.
    for (int k = 0; k < Columns().Count(); ++k) {
        const TZqEColumn& column = Columns()[k];
        if (!column.Visible) continue;
        given.push_back(column.FieldName);
        const QString caption = HasOption(soUseFieldNameAsCaption) ? column.FieldName : column.Title.Caption;
        labels.push_back(CutToBytes(caption.toStdString(), 255, false));
    }
    // The segments after the first of a very long string are variables of their own,
    // named after it; they come after the columns so the columns' names stay as they are.
    const size_t columns = given.size();
    for (size_t i = 0; i < vars_.size(); ++i)
        if (vars_[i].kind == Kind::String)
            for (int j = 1; j < Segments(vars_[i].width); ++j) given.push_back(given[i]);
    const std::vector<std::string> names = VariableNames(given);
    // Segment names are taken in the order they were appended: by column, then by segment.
    size_t nextSegmentName = columns;
    std::string out;
    std::string longStrings;
    for (size_t i = 0; i < vars_.size(); ++i) {
        const Variable& v = vars_[i];
        const int segments = v.kind == Kind::String ? Segments(v.width) : 1;
        if (segments > 1) {
            char width[8];
            std::snprintf(width, sizeof width, "%05d", v.width);
            // Each entry is NAME=width padded to five digits, then a NUL and a tab; e.g.
            // "TEXT=00600" for a 600-byte string.
            longStrings += names[i] + "=" + width + std::string("\0\t", 2);
        }
        for (int j = 0; j < segments; ++j) {
            // Numeric variables declare width 0, while strings declare the segment's own width.
            const int segmentWidth = v.kind == Kind::String ? SegmentWidth(v.width, j) : 0;
            std::int32_t format = 0;
            switch (v.kind) {
            case Kind::Number: format = Format(fmtF, v.width, v.decimals); break;
            case Kind::Date: format = Format(fmtADate, 10, 0); break;
            case Kind::DateTime: format = Format(fmtDateTime, 20, 0); break;
            case Kind::Time: format = Format(fmtTime, 10, 0); break;
            case Kind::String: format = Format(fmtA, segmentWidth, 0); break;
            }
            // Only the first segment carries the caption as its label.
            const std::string label = j == 0 ? labels[i] : std::string();
            PutI32(out, 2);
            PutI32(out, segmentWidth);
            // The third field tells whether a label follows; the missing-values count is always 0.
            PutI32(out, label.empty() ? 0 : 1);
            PutI32(out, 0);
            PutI32(out, format);
            PutI32(out, format);
            out += PadBytes(j == 0 ? names[i] : names[nextSegmentName++], 8);
            if (!label.empty()) {
                PutI32(out, static_cast<std::int32_t>(label.size()));
                out += label;
                // The label is blank-padded to a multiple of 4 bytes; e.g. a 5-byte label gets 3
                // blanks.
                out.append((4 - label.size() % 4) % 4, ' ');
            }
            // One continuation record, with width -1, for each further 8 bytes of the segment;
            // e.g. a 20-byte string takes 3 slots and so 2 continuation records.
            for (int extra = (segmentWidth + 7) / 8 - 1; extra > 0; --extra) {
                PutI32(out, 2);
                PutI32(out, -1);
                PutI32(out, 0);
                PutI32(out, 0);
                PutI32(out, 0);
                PutI32(out, 0);
                out += "        ";
            }
        }
    }
    // Header and footer lines, 80 bytes each.
    std::vector<std::string> lines;
    for (int i = 0; i < Header().Count(); ++i) lines.push_back(Header()[i]);
    for (int i = 0; i < Footer().Count(); ++i) lines.push_back(Footer()[i]);
    if (!lines.empty()) {
        // Record type 6 holds the document lines, each cut and padded to 80 bytes.
        PutI32(out, 6);
        PutI32(out, static_cast<std::int32_t>(lines.size()));
        for (const std::string& line : lines) out += PadBytes(CutToBytes(line, 80, false), 80);
    }
    // Which variables are very long strings, and their whole widths.
    if (!longStrings.empty()) {
        PutI32(out, 7);
        PutI32(out, 14);
        PutI32(out, 1);
        // The element size is 1 and the count is the text length, so the entries go as one byte
        // array.
        PutI32(out, static_cast<std::int32_t>(longStrings.size()));
        out += longStrings;
    }
    // The character encoding of the strings and labels.
    const std::string encoding = ExportCharsetName(CharacterSet(), OrigEncode(), SourceCodePage()).toUpper().toStdString();
    PutI32(out, 7);
    PutI32(out, 20);
    PutI32(out, 1);
    PutI32(out, static_cast<std::int32_t>(encoding.size()));
    out += encoding;
    // Record 999 ends the dictionary, and the cases follow directly.
    PutI32(out, 999);
    PutI32(out, 0);
    WriteString(out);
}

void TZqExportToSPSS::WriteRowStart(bool isHeader) {
    TZqExportToCellFile::WriteRowStart(isHeader);
    // Titles, headers and footers are no cases and are not counted.
    caseRow_ = InData() && !isHeader;
    if (caseRow_) ++cases_;
}

double TZqExportToSPSS::Seconds(Kind kind, TField* field, const std::string& text) {
    // NULL is missing. A typed date or time value is preferred over the text, which is read only
    // when the value has no such type.
    if (field && field->IsNull()) return kSysmis;
    const QVariant v = field ? field->Value() : QVariant();
    if (kind == Kind::Time) {
        // A time value gives seconds since midnight with milliseconds. Otherwise the text is tried
        // first as [-]h:mm[:ss], so durations over 24 hours keep their value, and then as a time
        // of day rounded to the millisecond.
        if (v.typeId() == QMetaType::QTime && v.toTime().isValid()) return v.toTime().msecsSinceStartOfDay() / 1000.0;
        double s = 0;
        if (ReadTimeSeconds(text, s)) return s;
        TDateTime t = 0;
        if (ReadTimeText(text, FormatSettings(), t)) return std::round(t * 86400000.0) / 1000.0;
        return kSysmis;
    }
    if (v.typeId() == QMetaType::QDate || v.typeId() == QMetaType::QDateTime) {
        const QDate d = v.typeId() == QMetaType::QDate ? v.toDate() : v.toDateTime().date();
        if (!d.isValid()) return kSysmis;  // a zero date
        // The day after the epoch gives 86400. Only a DateTime variable adds the time of day.
        double s = static_cast<double>(kEpoch.daysTo(d)) * 86400.0;
        if (kind == Kind::DateTime && v.typeId() == QMetaType::QDateTime)
            s += v.toDateTime().time().msecsSinceStartOfDay() / 1000.0;
        return s;
    }
    if (text.empty()) return kSysmis;
    TDateTime t = 0;
    const bool read = kind == Kind::Date ? ReadDateText(text, FormatSettings(), t) : ReadDateTimeText(text, FormatSettings(), t);
    // Unreadable date text stops the export with a conversion error instead of writing a missing
    // value.
    if (!read) throw EConvertError("'" + text + "' is not a valid date");
    // days is the distance from the epoch to TDateTime's day zero, so a TDateTime of 1.5 becomes
    // (days + 1.5) × 86400 seconds, rounded to the millisecond.
    const double days = kEpoch.daysTo(QDate(1899, 12, 30));
    return std::round((t + days) * 86400000.0) / 1000.0;
}

void TZqExportToSPSS::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                                TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    // Only cells of case rows that fall within vars_ are written; every other call only passes
    // through the base class.
    if (!caseRow_ || column < 0 || column >= static_cast<int>(vars_.size())) return;
    const Variable& v = vars_[static_cast<size_t>(column)];
    std::string out;
    switch (v.kind) {
    case Kind::String: {
        // A blank cell gives all blanks. CutToBytes limits the value to the declared width, using
        // the variable's singleByte flag.
        const std::string bytes = CutToBytes(cellType == TCellType::ctBlank ? std::string() : text,
                                             static_cast<size_t>(v.width), v.singleByte);
        // A loss is noted only when fewer bytes remain than the non-blank field text had.
        if (bytes.size() < text.size() && cellType != TCellType::ctBlank && field)
            NoteLoss(field->FieldName(), QStringLiteral("cut to %1 bytes").arg(v.width));
        // 255 bytes of the value in each segment, each padded to its 8-byte slots (a
        // string of up to 255 bytes is one segment).
        for (int j = 0; j < Segments(v.width); ++j) {
            // Segment j takes bytes from j×255 on and is padded to its slots' full room (255
            // rounds up to 256); a segment past the value's end is all blanks.
            const size_t from = static_cast<size_t>(j) * kSegmentWidth;
            const size_t room = static_cast<size_t>((SegmentWidth(v.width, j) + 7) / 8 * 8);
            out += PadBytes(from < bytes.size() ? bytes.substr(from, kSegmentWidth) : std::string(), room);
        }
        break;
    }
    case Kind::Number: {
        double d = kSysmis;
        std::int64_t whole = 0;
        // Whole numbers are read first, so integer text never goes through the separator-dependent
        // parse; text that is neither, or is infinite, becomes missing.
        if (text.empty() || cellType == TCellType::ctBlank) d = kSysmis;
        else if (ReadWholeNumber(text, whole)) d = static_cast<double>(whole);
        else if (!ReadFloatNumber(text, FormatSettings(), d) || !std::isfinite(d)) d = kSysmis;
        PutDouble(out, d);
        break;
    }
    default:
        // A blank cell without a field is missing. Otherwise Seconds decides, and a NULL field
        // gives missing there.
        PutDouble(out, cellType == TCellType::ctBlank && !field ? kSysmis : Seconds(v.kind, field, text));
        break;
    }
    // Each cell is appended as it arrives, so the case layout depends on cells coming in column
    // order.
    WriteString(out);
}

void TZqExportToSPSS::WriteFileEnd() {
    TZqExportToCellFile::WriteFileEnd();
    QIODevice* out = Output();
    // Only a seekable output that already holds the count field at offsets 80–83 is patched; a
    // sequential device keeps the estimate from WriteHeaderRecord.
    if (out && !out->isSequential() && out->pos() > 84) {
        const qint64 at = out->pos();
        std::string count;
        // Counts above INT32_MAX are written as INT32_MAX.
        PutI32(count, static_cast<std::int32_t>(std::min<std::int64_t>(cases_, INT32_MAX)));
        // The write position is restored after the patch.
        if (!out->seek(80) || out->write(count.data(), 4) != 4 || !out->seek(at))
            throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(CurrentFileName(), out->errorString()));
    }
}
