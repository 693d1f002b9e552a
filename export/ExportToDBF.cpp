#include "export/ExportToDBF.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include <QFile>
#include <QSaveFile>

#include "client/MySQLDataset.h"
#include "export/ExportClock.h"
#include "export/ExportHelpers.h"
#include "export/ShortNames.h"
#include "export/SpreadsheetCells.h"

namespace {
constexpr size_t kBacklinkSize = 263;
constexpr size_t kMemoBufferSize = 1 << 20;

void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutU32BE(std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// dBase IV and FoxPro numbers are at most 20 characters with at most 15 decimals.
constexpr int kMaxNumberWidth = 20;
constexpr int kMaxNumberDecimals = 15;
// FLOAT and DOUBLE have no scale: their field shows this many decimals, and each value is
// written with the digits it needs.
constexpr int kFloatDecimals = 10;
// The fraction digits of a DATETIME or TIME column (its precision), 0 without one.
int FractionDigits(const TFieldInfo* info) { return info && info->Decimals <= 6 ? static_cast<int>(info->Decimals) : 0; }

// The descriptor of a field: letter, length, decimals. Lengths of whole numbers hold the
// whole range of their type with its sign; decimals and the fractions of times come from
// the column.
void TypeOf(TField* field, TFieldType t, int width, bool visualFoxPro, char& type, int& length, int& decimals,
            bool& momentText) {
    decimals = 0;
    momentText = false;
    const TFieldInfo* info = ServerColumnOf(field);
    if (IsBinaryStringField(field)) t = TFieldType::ftVarBytes;  // bytes, not text
    switch (t) {
    case TFieldType::ftSmallint: type = 'N'; length = 6; return;
    case TFieldType::ftWord: type = 'N'; length = 5; return;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: type = 'N'; length = 11; return;
    case TFieldType::ftLargeint: type = 'N'; length = 20; return;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd: {
        type = 'N';
        length = kMaxNumberWidth;
        decimals = kFloatDecimals;
        if (info && info->Decimals < 31) {
            // DECIMAL(p,s) and FLOAT(p,s): a sign, the whole digits, the point and s decimals.
            const int scale = static_cast<int>(info->Decimals);
            int precision = static_cast<int>(info->Length);
            if (info->FieldType == 246) precision -= (scale > 0 ? 1 : 0) + ((info->Flags & kFlagUnsigned) ? 0 : 1);
            precision = std::max(precision, scale);
            length = std::min(1 + std::max(precision - scale, 1) + (scale > 0 ? scale + 1 : 0), kMaxNumberWidth);
            decimals = scale;
        }
        decimals = std::min({decimals, kMaxNumberDecimals, std::max(length - 2, 0)});
        return;
    }
    case TFieldType::ftBoolean: type = 'L'; length = 1; return;
    case TFieldType::ftDate: type = 'D'; length = 8; return;
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
        // Visual FoxPro keeps date and time; other versions the server's text of both.
        if (visualFoxPro) {
            type = 'T';
            length = 8;
            return;
        }
        type = 'C';
        length = 19 + (FractionDigits(info) ? FractionDigits(info) + 1 : 0);
        momentText = true;
        return;
    case TFieldType::ftTime:
        // "-838:59:59" and the fraction.
        type = 'C';
        length = std::max(11, 10 + (FractionDigits(info) ? FractionDigits(info) + 1 : 0));
        momentText = true;
        return;
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftCursor: type = 'M'; length = 10; return;
    default:
        type = 'C';
        length = width <= 0 ? 10 : std::min(width, 255);
        return;
    }
}

// Digits rounded half away from zero to decimals places of frac; a carry goes into whole.
void RoundDigits(std::string& whole, std::string& frac, size_t decimals) {
    if (frac.size() <= decimals) return;
    const bool up = frac[decimals] >= '5';
    frac.resize(decimals);
    if (!up) return;
    std::string all = whole + frac;
    size_t i = all.size();
    while (i > 0 && all[i - 1] == '9') all[--i] = '0';
    if (i == 0) all.insert(0, "1");
    else ++all[i - 1];
    whole = all.substr(0, all.size() - decimals);
    frac = all.substr(all.size() - decimals);
}

// A number's text right-aligned in exactly width characters: with the field's decimals
// where its digits allow, else with the digits it has, rounded only where the width leaves
// no room (exact false then). Empty when not even the whole digits fit.
std::string FitNumber(const std::string& text, int width, int decimals, bool& exact) {
    exact = true;
    bool negative = false;
    std::string whole, frac;
    if (!SplitNumber(text, negative, whole, frac)) return std::string();
    const auto fits = [&](const std::string& w, const std::string& f, std::string& out) {
        // No "-0.00": a value rounded to zero has no sign.
        const bool sign = negative && (w.find_first_not_of('0') != std::string::npos ||
                                       f.find_first_not_of('0') != std::string::npos);
        const std::string t = (sign ? "-" : "") + w + (f.empty() ? std::string() : "." + f);
        if (static_cast<int>(t.size()) > width) return false;
        out = std::string(static_cast<size_t>(width) - t.size(), ' ') + t;
        return true;
    };
    std::string out;
    if (frac.size() <= static_cast<size_t>(decimals) &&
        fits(whole, frac + std::string(static_cast<size_t>(decimals) - frac.size(), '0'), out))
        return out;
    if (fits(whole, frac, out)) return out;
    exact = false;
    const int room = width - static_cast<int>(whole.size()) - (negative ? 1 : 0) - 1;
    std::string w = whole, f = frac;
    RoundDigits(w, f, static_cast<size_t>(std::max(room, 0)));
    while (!f.empty() && f.back() == '0') f.pop_back();
    if (fits(w, f, out)) return out;
    return std::string();
}

// bytes left-aligned in exactly length bytes: cut on a character boundary, blank-padded.
std::string FitLeft(const std::string& text, int length, bool singleByte) {
    std::string out = CutToBytes(text, static_cast<size_t>(length), singleByte);
    out.append(static_cast<size_t>(length) - out.size(), ' ');
    return out;
}
}  // namespace

TZqExportToDBF::TZqExportToDBF() { SetTableType(TTableTypeExport::teDBase); }
TZqExportToDBF::~TZqExportToDBF() = default;

QString TZqExportToDBF::MemoFileName(const QString& tableFile) const {
    return ChangeFileExt(tableFile, FoxProMemo() ? QStringLiteral(".fpt") : QStringLiteral(".dbt"));
}

bool TZqExportToDBF::FoxProMemo() const {
    return version_ == TDBFVersion::FoxPro || version_ == TDBFVersion::FoxProMemo || version_ == TDBFVersion::VFP3 ||
           memoType_ == TDBFMemoType::dmFPT;
}

TZqExportToDBF::MemoLayout TZqExportToDBF::Layout() const {
    if (FoxProMemo()) return MemoLayout::FoxPro;
    if (version_ == TDBFVersion::dBase4 || version_ == TDBFVersion::dBase4Memo) return MemoLayout::dBase4;
    return MemoLayout::dBase3;
}

unsigned TZqExportToDBF::VersionByte(bool hasMemo) const {
    switch (version_) {
    case TDBFVersion::dBase3: return hasMemo ? 0x83 : 0x03;
    case TDBFVersion::dBase3Memo: return 0x83;
    case TDBFVersion::FoxPro: return hasMemo ? 0xF5 : 0x05;
    case TDBFVersion::FoxProMemo: return 0xF5;
    case TDBFVersion::dBase4: return hasMemo ? 0x8B : 0x03;
    case TDBFVersion::dBase4Memo: return 0x8B;
    case TDBFVersion::VFP3: return 0x30;
    }
    return 0x03;
}

std::vector<std::string> TZqExportToDBF::FieldNames(const std::vector<QString>& names) {
    std::vector<std::string> given;
    for (const QString& n : names) {
        std::string name = n.toStdString();
        for (char& c : name)
            if (c == ' ') c = '_';
        given.push_back(name.empty() ? "FIELD" : name);
    }
    return UniqueShortNames(given, 10);
}

void TZqExportToDBF::PrepareExport() {
    TZqExportToCellFile::PrepareExport();
    // A table has no title row, header or footer lines, and one record per row.
    Header().Clear();
    Footer().Clear();
    SetAddTitle(false);
    SetLayout(TZqELayout::elColumnar);
    fields_.clear();
    visibleNames_.clear();
}

void TZqExportToDBF::FinishExport() {
    CloseMemo(false);
    TZqExportToCellFile::FinishExport();
}

void TZqExportToDBF::WriteDimensions(int rowCount, int columnCount) {
    TZqExportToCellFile::WriteDimensions(rowCount, columnCount);
    if (columnCount - 1 > 255) throw EConvertError("Too many columns for the dBase format");
    records_ = std::max(rowCount, 0);
    fields_.assign(static_cast<size_t>(std::max(columnCount - 1, 0)), Descriptor());
    visibleNames_.clear();
    for (int k = 0; k < Columns().Count(); ++k)
        if (Columns()[k].Visible) visibleNames_.push_back(Columns()[k].FieldName);
}

void TZqExportToDBF::WriteColumnWidth(int column, int width) {
    TZqExportToCellFile::WriteColumnWidth(column, width);
    if (column < 0 || column >= static_cast<int>(fields_.size())) return;
    int k = -1;
    for (int seen = -1; seen < column && k + 1 < Columns().Count();)
        if (Columns()[++k].Visible) ++seen;
    Descriptor& d = fields_[static_cast<size_t>(column)];
    const bool mask = HasOption(soFieldMask);
    const TFieldType t = mask ? TFieldType::ftString : Engine()->GetFieldType(Columns()[k]);
    TypeOf(mask ? nullptr : Engine()->GetField(Columns()[k]), t, width, DBFVersion() == TDBFVersion::VFP3, d.type,
           d.length, d.decimals, d.momentText);
    // Visual FoxPro keeps a memo's block number as a 4-byte integer.
    if (d.type == 'M' && DBFVersion() == TDBFVersion::VFP3) d.length = 4;
    // An ENUM's or SET's width is its longest value in characters; the field holds bytes,
    // and a member of characters of several bytes would be cut.
    if (d.type == 'C' && !mask) {
        TField* field = Engine()->GetField(Columns()[k]);
        const TFieldInfo* info = ServerColumnOf(field);
        if (info && (info->FieldType == 247 || info->FieldType == 248) && !info->Values.isEmpty()) {
            TWideStringList members;
            members.SetCommaText(info->Values);
            const bool singleByte = SingleByteText(field);
            int longest = 0, all = 0;
            for (int i = 0; i < members.Count(); ++i) {
                const int bytes = int(singleByte ? members[i].size() : members[i].toUtf8().size());
                longest = std::max(longest, bytes);
                all += bytes + (i ? 1 : 0);
            }
            d.length = std::min(std::max(d.length, info->FieldType == 248 ? all : longest), 255);
        }
    }
    d.columnName = Columns()[k].FieldName;
}

void TZqExportToDBF::WriteDataBegin() {
    TZqExportToCellFile::WriteDataBegin();
    const std::vector<std::string> names = FieldNames(visibleNames_);
    hasMemoFields_ = false;
    int recordLength = 1;
    for (size_t i = 0; i < fields_.size(); ++i) {
        fields_[i].name = i < names.size() ? names[i] : "FIELD";
        recordLength += fields_[i].length;
        if (fields_[i].type == 'M') hasMemoFields_ = true;
    }
    if (recordLength > 0xFFFF) throw EConvertError("The records are too long for the dBase format");

    const QDate today = ExportNow().date();
    std::string header;
    header += static_cast<char>(VersionByte(hasMemoFields_));
    header += static_cast<char>(std::clamp(today.year() - 1900, 0, 255));
    header += static_cast<char>(today.month());
    header += static_cast<char>(today.day());
    PutU32(header, static_cast<std::uint32_t>(records_));
    // Visual FoxPro tables end the header with a 263-byte link to their database
    // container, all zeros for a free table.
    const bool vfp = DBFVersion() == TDBFVersion::VFP3;
    PutU16(header, static_cast<unsigned>(32 * (fields_.size() + 1) + 1 + (vfp ? kBacklinkSize : 0)));
    PutU16(header, static_cast<unsigned>(recordLength));
    header.append(16, '\0');
    header += static_cast<char>(vfp && hasMemoFields_ ? 0x02 : 0x00);  // table flags: has memo
    header.append(3, '\0');
    int displacement = 1;
    for (const Descriptor& d : fields_) {
        std::string name = d.name;
        name.resize(11, '\0');
        header += name;
        header += d.type;
        PutU32(header, static_cast<std::uint32_t>(displacement));
        header += static_cast<char>(d.length);
        header += static_cast<char>(d.decimals);
        header.append(14, '\0');
        displacement += d.length;
    }
    header += '\x0D';
    if (vfp) header.append(kBacklinkSize, '\0');
    WriteString(header);
    records_ = 0;

    nextBlock_ = 1;
    if (hasMemoFields_ && ToFile() && !CurrentFileName().isEmpty()) {
        memoFileName_ = MemoFileName(CurrentFileName());
        memo_ = std::make_unique<QSaveFile>(memoFileName_);
        // Unbuffered: memos go out in large pieces from memoBuffer_.
        if (!memo_->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(memoFileName_, memo_->errorString()));
        WriteMemoHeader();
    }
}

void TZqExportToDBF::WriteMemoHeader() {
    if (!memo_) return;
    std::string h;
    if (Layout() == MemoLayout::FoxPro) {
        PutU32BE(h, nextBlock_);
        h.append(2, '\0');
        h += '\x02';  // block size 512, big-endian
        h += '\0';
    } else {
        PutU32(h, nextBlock_);
    }
    h.resize(16, '\0');
    h += static_cast<char>(VersionByte(true));
    h.append(3, '\0');
    if (Layout() == MemoLayout::FoxPro) h.append(2, '\0');
    else PutU16(h, 512);
    h.resize(512, '\0');
    FlushMemo();
    const qint64 at = memo_->pos();
    if (!memo_->seek(0) || memo_->write(h.data(), static_cast<qint64>(h.size())) != static_cast<qint64>(h.size()) ||
        (at > 0 && !memo_->seek(at)))
        throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(memoFileName_, memo_->errorString()));
}

unsigned TZqExportToDBF::WriteMemo(const std::string& text) {
    const unsigned first = nextBlock_;
    // Memos are built straight in the buffer of the memo file.
    std::string& out = memoBuffer_;
    const size_t start = out.size();
    size_t blocks = 0;
    switch (Layout()) {
    case MemoLayout::dBase3:
        out += text;
        out += "\x1A\x1A";
        blocks = text.size() / 512 + 2;
        break;
    case MemoLayout::dBase4:
        out += "\xFF\xFF\x08";
        out += '\0';
        // The length counts the block header; the text ends with field terminators
        // too, for readers that take the length as the text's.
        PutU32(out, static_cast<std::uint32_t>(text.size() + 8));
        out += text;
        out += "\x1F\x1F";
        break;
    case MemoLayout::FoxPro:
        PutU32BE(out, 1);  // text
        PutU32BE(out, static_cast<std::uint32_t>(text.size()));
        out += text;
        break;
    }
    blocks = std::max(blocks, (out.size() - start + 511) / 512);
    if (!memo_ || nextBlock_ + blocks > 0xFFFFFFFFull) {
        out.resize(start);
        if (memo_) throw EWriteError("The memo file is full");
    } else {
        out.resize(start + blocks * 512, '\0');
        if (out.size() >= kMemoBufferSize) FlushMemo();
    }
    nextBlock_ += static_cast<unsigned>(blocks);
    return first;
}

void TZqExportToDBF::FlushMemo() {
    if (!memo_ || memoBuffer_.empty()) return;
    const auto size = static_cast<qint64>(memoBuffer_.size());
    const bool written = memo_->write(memoBuffer_.data(), size) == size;
    memoBuffer_.clear();
    if (!written) throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(memoFileName_, memo_->errorString()));
}

void TZqExportToDBF::WriteRowStart(bool isHeader) {
    TZqExportToCellFile::WriteRowStart(isHeader);
    if (!InData()) return;
    WriteString(" ");
    ++records_;
}

std::string TZqExportToDBF::DateText(const Descriptor& d, TField* field, const std::string& text) {
    if (field) {
        if (field->IsNull()) return std::string(8, ' ');
        // The server's own text, read by hand: far cheaper than a QDateTime per value.
        TDateTimeTexts::Fields f;
        const std::string server = field->AsString();
        if (TDateTimeTexts::ReadServerDateTime(server, f)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", f.year, f.month, f.day);
            return buf;
        }
        const QVariant v = field->Value();
        QDate date;
        if (v.typeId() == QMetaType::QDate) date = v.toDate();
        else if (v.typeId() == QMetaType::QDateTime) date = v.toDateTime().date();
        if (v.typeId() == QMetaType::QDate || v.typeId() == QMetaType::QDateTime || server.rfind("0000", 0) == 0) {
            // A date field has no zero date: it is written as dBase's empty date, and said.
            if (!date.isValid() || date.year() < 1 || date.year() > 9999) {
                NoteLoss(d.columnName, QStringLiteral("written as empty dates (zero dates)"));
                return std::string(8, ' ');
            }
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", date.year(), date.month(), date.day());
            return buf;
        }
    }
    if (text.empty()) return std::string(8, ' ');
    TDateTime value = 0;
    if (!ReadDateText(text, FormatSettings(), value)) throw EConvertError("'" + text + "' is not a valid date");
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(value)));
    if (!date.isValid() || date.year() < 1 || date.year() > 9999) throw EConvertError("'" + text + "' is not a valid date");
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", date.year(), date.month(), date.day());
    return buf;
}

std::string TZqExportToDBF::TimeStampBytes(const Descriptor& d, TField* field) {
    // Visual FoxPro: the Julian day and the milliseconds of the day, 4 bytes each; zeros
    // are the empty value.
    std::string out;
    TDateTimeTexts::Fields f;
    if (!field || field->IsNull()) return std::string(8, '\0');
    if (!TDateTimeTexts::ReadServerDateTime(field->AsString(), f)) {
        const QDateTime dt = field->Value().toDateTime();
        if (!dt.isValid()) {
            NoteLoss(d.columnName, QStringLiteral("written as empty dates (zero dates)"));
            return std::string(8, '\0');
        }
        PutU32(out, static_cast<std::uint32_t>(dt.date().toJulianDay()));
        PutU32(out, static_cast<std::uint32_t>(dt.time().msecsSinceStartOfDay()));
        return out;
    }
    if (f.frac.size() > 3) NoteLoss(d.columnName, QStringLiteral("cut to milliseconds"));
    PutU32(out, static_cast<std::uint32_t>(QDate(f.year, f.month, f.day).toJulianDay()));
    PutU32(out, static_cast<std::uint32_t>(((f.hour * 60 + f.min) * 60 + f.sec) * 1000 + f.msec));
    return out;
}

std::string TZqExportToDBF::NumberText(const Descriptor& d, TField* field, const std::string& text) {
    // NULL stays apart from 0: blanks, which readers take as no value.
    if (field && field->IsNull()) return std::string(static_cast<size_t>(d.length), ' ');
    // The server's digits, never a double in between; other values in the run's settings.
    std::string s = QString::fromStdString(text).trimmed().toStdString();
    if (s.empty()) s = "0";
    else if (field && !HasOption(soFieldMask)) s = QString::fromStdString(field->AsString()).trimmed().toStdString();
    else if (FormatSettings().DecimalSeparator != '.')
        std::replace(s.begin(), s.end(), FormatSettings().DecimalSeparator, '.');
    bool exact = true;
    std::string out = FitNumber(s, d.length, d.decimals, exact);
    if (out.empty()) {
        double v = 0;
        if (!ReadFloatNumber(s, FormatSettings(), v) && !ReadFloatNumber(text, FormatSettings(), v))
            throw EConvertError("'" + s + "' is not a valid floating point value");
        // Too wide even without decimals: dBase's overflow mark, and said.
        NoteLoss(d.columnName, QStringLiteral("too wide for %1 characters, written as *").arg(d.length));
        return std::string(static_cast<size_t>(d.length), '*');
    }
    if (!exact) NoteLoss(d.columnName, QStringLiteral("rounded to fit %1 characters").arg(d.length));
    return out;
}

std::string TZqExportToDBF::FieldBytes(const Descriptor& d, TField* field, TCellType cellType, const std::string& text) {
    // Blanks (or an empty memo) are what NULL writes.
    if (IsEmptyTextValue(field, text)) NoteLoss(d.columnName, EmptyTextLoss());
    switch (d.type) {
    case 'M': {
        const bool none = (field && field->IsNull()) || (!field && text.empty());
        if (d.length == 4) {
            std::string block;
            PutU32(block, none ? 0 : WriteMemo(text));
            return block;
        }
        if (none) return std::string(10, ' ');
        // A dBase III memo ends at its first byte 0x1A.
        if (Layout() == MemoLayout::dBase3 && text.find('\x1A') != std::string::npos)
            NoteLoss(d.columnName, QStringLiteral("cut at a byte 0x1A, the end of a dBase III memo"));
        const std::string number = std::to_string(WriteMemo(text));
        return std::string(10 - std::min<size_t>(number.size(), 10), ' ') + number;
    }
    case 'D': return DateText(d, field, text);
    case 'T': return TimeStampBytes(d, field);
    case 'L': {
        if (field && field->IsNull()) return " ";
        if (field && field->DataType() == TFieldType::ftBoolean && !HasOption(soFieldMask))
            return field->AsBoolean() ? "T" : "F";
        const QString t = QString::fromStdString(text);
        if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return "T";
        if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return "F";
        return " ";
    }
    case 'N': return NumberText(d, field, text);
    default: {
        // Dates and times in characters: the server's text, which reads back as it was.
        const std::string value = cellType == TCellType::ctBlank ? std::string()
                                  : d.momentText && field && !field->IsNull() ? field->AsString()
                                                                              : text;
        const bool singleByte = SingleByteText(field);
        if (TextCharCount(value, singleByte) > 0 && value.size() > static_cast<size_t>(d.length))
            NoteLoss(d.columnName, QStringLiteral("cut to %1 bytes").arg(d.length));
        // A field is padded with blanks, so readers take blanks and controls at its end
        // for padding.
        else if (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ')
            NoteLoss(d.columnName, QStringLiteral("ending in blanks or control characters, which read back without them"));
        return FitLeft(value, d.length, singleByte);
    }
    }
}

void TZqExportToDBF::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                               TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    if (!InData() || column < 0 || column >= static_cast<int>(fields_.size())) return;
    WriteString(FieldBytes(fields_[static_cast<size_t>(column)], field, cellType, text));
}

void TZqExportToDBF::WriteFileEnd() {
    TZqExportToCellFile::WriteFileEnd();
    // The count of the records really written (a cancelled run wrote fewer).
    QIODevice* out = Output();
    if (out && !out->isSequential() && out->pos() > 8) {
        const qint64 at = out->pos();
        std::string count;
        PutU32(count, static_cast<std::uint32_t>(records_));
        if (!out->seek(4) || out->write(count.data(), 4) != 4 || !out->seek(at))
            throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(CurrentFileName(), out->errorString()));
    }
    if (memo_ && !RunFailed()) WriteMemoHeader();
}

void TZqExportToDBF::CloseFile() {
    const QString table = CurrentFileName();
    const bool toFile = ToFile() && Output() != nullptr;
    try {
        TZqExportToCellFile::CloseFile();
    } catch (...) {
        CloseMemo(false);
        throw;
    }
    const bool keep = !RunFailed();
    CloseMemo(keep);
    // A memo file left from an earlier table of the same name would not belong to this one.
    if (keep && toFile && !hasMemoFields_ && !table.isEmpty()) QFile::remove(MemoFileName(table));
}

void TZqExportToDBF::CloseMemo(bool keep) {
    if (!memo_) return;
    if (keep) FlushMemo();
    memoBuffer_.clear();
    std::unique_ptr<QSaveFile> memo = std::move(memo_);
    if (!keep) {
        memo->cancelWriting();
        return;
    }
    if (!memo->commit())
        throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(memoFileName_, memo->errorString()));
}
