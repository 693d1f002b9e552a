#include "export/ExportToDBF.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QFile>
#include <QSaveFile>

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

// The descriptor of a field type: letter, length, decimals. Lengths of numbers hold
// the whole range of their type with its sign.
void TypeOf(TFieldType t, int width, char& type, int& length, int& decimals) {
    decimals = 0;
    switch (t) {
    case TFieldType::ftSmallint: type = 'N'; length = 6; return;
    case TFieldType::ftWord: type = 'N'; length = 5; return;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: type = 'N'; length = 11; return;
    case TFieldType::ftLargeint: type = 'N'; length = 20; return;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: type = 'N'; length = 15; decimals = 2; return;
    case TFieldType::ftBoolean: type = 'L'; length = 1; return;
    case TFieldType::ftDate:
    case TFieldType::ftDateTime: type = 'D'; length = 8; return;
    case TFieldType::ftTime: type = 'C'; length = 11; return;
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

// A plain decimal text ("-12", "1.5") given exactly `decimals` decimals by padding with
// zeros; false when it has more or is no such text (then it goes through a double).
bool WithDecimals(std::string& s, int decimals) {
    size_t i = s[0] == '-' ? 1 : 0;
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
    int have = -1;
    if (i < s.size() && s[i] == '.') {
        const size_t dot = i++;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        have = static_cast<int>(i - dot - 1);
    }
    if (i != s.size() || have > decimals) return false;
    if (have < 0) {
        s += '.';
        have = 0;
    }
    s.append(static_cast<size_t>(decimals - have), '0');
    return true;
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
    const TFieldType t = HasOption(soFieldMask) ? TFieldType::ftString : Engine()->GetFieldType(Columns()[k]);
    TypeOf(t, width, d.type, d.length, d.decimals);
    // Visual FoxPro keeps a memo's block number as a 4-byte integer.
    if (d.type == 'M' && DBFVersion() == TDBFVersion::VFP3) d.length = 4;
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

std::string TZqExportToDBF::DateText(TField* field, const std::string& text) {
    if (field) {
        if (field->IsNull()) return std::string(8, ' ');
        // The server's own text, read by hand: far cheaper than a QDateTime per value.
        TDateTimeTexts::Fields f;
        if (TDateTimeTexts::ReadServerDateTime(field->AsString(), f)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", f.year, f.month, f.day);
            return buf;
        }
        const QVariant v = field->Value();
        QDate d;
        if (v.typeId() == QMetaType::QDate) d = v.toDate();
        else if (v.typeId() == QMetaType::QDateTime) d = v.toDateTime().date();
        // A zero date stands for no date: dBase's empty date.
        if (v.typeId() == QMetaType::QDate || v.typeId() == QMetaType::QDateTime) {
            if (!d.isValid() || d.year() < 1 || d.year() > 9999) return std::string(8, ' ');
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year(), d.month(), d.day());
            return buf;
        }
    }
    if (text.empty()) return std::string(8, ' ');
    TDateTime value = 0;
    if (!ReadDateText(text, FormatSettings(), value)) throw EConvertError("'" + text + "' is not a valid date");
    const QDate d = QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(value)));
    if (!d.isValid() || d.year() < 1 || d.year() > 9999) throw EConvertError("'" + text + "' is not a valid date");
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year(), d.month(), d.day());
    return buf;
}

std::string TZqExportToDBF::NumberText(const Descriptor& d, TField* field, const std::string& text) {
    // NULL stays apart from 0: blanks, which readers take as no value.
    if (field && field->IsNull()) return std::string(static_cast<size_t>(d.length), ' ');
    std::string s = QString::fromStdString(text).trimmed().toStdString();
    if (s.empty()) s = "0";
    if (d.decimals > 0 && !WithDecimals(s, d.decimals)) {
        double v = 0;
        if (!ReadFloatNumber(s, FormatSettings(), v) || !std::isfinite(v))
            throw EConvertError("'" + s + "' is not a valid floating point value");
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", d.decimals, v);
        s = buf;
    }
    if (static_cast<int>(s.size()) > d.length)
        throw EConvertError(QStringLiteral("The value %1 does not fit the %2 characters of the column \"%3\"")
                                .arg(QString::fromStdString(s))
                                .arg(d.length)
                                .arg(d.columnName));
    return std::string(static_cast<size_t>(d.length) - s.size(), ' ') + s;
}

std::string TZqExportToDBF::FieldBytes(const Descriptor& d, TField* field, TCellType cellType, const std::string& text) {
    switch (d.type) {
    case 'M': {
        const bool none = (field && field->IsNull()) || (!field && text.empty());
        if (d.length == 4) {
            std::string block;
            PutU32(block, none ? 0 : WriteMemo(text));
            return block;
        }
        if (none) return std::string(10, ' ');
        const std::string number = std::to_string(WriteMemo(text));
        return std::string(10 - std::min<size_t>(number.size(), 10), ' ') + number;
    }
    case 'D': return DateText(field, text);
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
    default:
        return FitLeft(cellType == TCellType::ctBlank ? std::string() : text, d.length, SingleByteText(field));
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
