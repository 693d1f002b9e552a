#include "import/DBaseReader.h"

#include <algorithm>
#include <optional>

#include <QDate>
#include <QDateTime>
#include <QStringDecoder>
#include <QDir>
#include <QFileInfo>

#include "import/ImportBase.h"
#include "platform/Exception.h"

namespace {

constexpr int kMaxFields = 256;

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// The leading number of text ("12.5x" gives 12.5); 0 when none.
double LeadingFloat(std::string_view s) {
    size_t i = 0;
    std::string n;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) n += s[i++];
    bool dot = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') n += s[i];
        else if (s[i] == '.' && !dot) {
            dot = true;
            n += '.';
        } else break;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::string e = "e";
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '-' || s[j] == '+')) e += s[j++];
        const size_t digits = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') e += s[j++];
        if (j > digits) n += e;
    }
    bool ok = false;
    const double d = QByteArray::fromStdString(n).toDouble(&ok);
    return ok ? d : 0.0;
}

// The leading whole number of text, in 64 bits (saturating); 0 when none.
qlonglong LeadingWhole(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    unsigned long long v = 0;
    const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const unsigned d = static_cast<unsigned>(s[i] - '0');
        v = v > (limit - d) / 10 ? limit : v * 10 + d;
    }
    if (negative) return v == 9223372036854775808ull ? std::numeric_limits<qlonglong>::min() : -static_cast<qlonglong>(v);
    return static_cast<qlonglong>(v);
}

std::string_view RightTrimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// The memo file beside a table: ".dbt" (dBase III: text up to an end byte; dBase IV:
// blocks with a length) or ".fpt" (FoxPro: typed blocks of the header's size).
struct MemoFile {
    QString name;
    QByteArray data;
    bool foxPro = false;
    size_t blockSize = 512;
};

std::optional<MemoFile> OpenMemo(const QString& tableFile, bool foxProFirst) {
    const QFileInfo info(tableFile);
    const QString base = info.path() + QLatin1Char('/') + info.completeBaseName();
    QStringList exts{QStringLiteral(".dbt"), QStringLiteral(".DBT"), QStringLiteral(".fpt"), QStringLiteral(".FPT")};
    if (foxProFirst) exts = QStringList{exts[2], exts[3], exts[0], exts[1]};
    for (const QString& ext : exts) {
        if (!QFileInfo::exists(base + ext)) continue;
        MemoFile m;
        m.name = base + ext;
        m.foxPro = ext.compare(QLatin1String(".fpt"), Qt::CaseInsensitive) == 0;
        m.data = ReadImportFile(m.name);
        const auto* p = reinterpret_cast<const unsigned char*>(m.data.constData());
        if (m.foxPro && m.data.size() >= 8) m.blockSize = static_cast<size_t>(p[6] << 8 | p[7]);
        else if (!m.foxPro && m.data.size() >= 22) m.blockSize = static_cast<size_t>(p[20] | p[21] << 8);
        if (m.blockSize == 0) m.blockSize = 512;
        return m;
    }
    return std::nullopt;
}

// The text of memo block `block`; fault says why when the block does not lie in the file.
std::string_view MemoBytes(const MemoFile& m, size_t block, QString& fault) {
    const size_t size = static_cast<size_t>(m.data.size());
    const auto* p = reinterpret_cast<const unsigned char*>(m.data.constData());
    const char* text = m.data.constData();
    // A block starts before the end of the file; one with a head needs its 8 bytes. A
    // dBase III block runs to its end mark or the end of the file, so an empty last memo
    // may be no more than its end mark.
    const size_t at = block <= size / m.blockSize ? block * m.blockSize : size;
    const bool head = at + 8 <= size;
    if (at >= size || (m.foxPro && !head)) {
        fault = QStringLiteral("memo block %1 lies beyond the memo file").arg(block);
        return {};
    }
    if (m.foxPro || (head && p[at] == 0xFF && p[at + 1] == 0xFF && p[at + 2] == 0x08 && p[at + 3] == 0x00)) {
        size_t length = 0;
        if (m.foxPro) length = static_cast<size_t>(p[at + 4]) << 24 | p[at + 5] << 16 | p[at + 6] << 8 | p[at + 7];
        else {
            // dBase IV counts the block's 8-byte head in the length.
            length = p[at + 4] | p[at + 5] << 8 | p[at + 6] << 16 | static_cast<size_t>(p[at + 7]) << 24;
            length = length >= 8 ? length - 8 : 0;
        }
        if (length > size - at - 8) {
            fault = QStringLiteral("memo block %1 holds %2 bytes past the end of the memo file").arg(block).arg(length);
            return {};
        }
        return std::string_view(text + at + 8, length);
    }
    // dBase III: the text runs to an end byte.
    const std::string_view rest(text + at, size - at);
    return rest.substr(0, rest.find('\x1A'));
}

// A numeric field's value: a double while it holds the digits (15 significant ones at
// most), else the number's own text, so that wide DECIMAL values keep every digit; the
// leading number of the text, as dBase reads numbers.
QVariant NumberCell(std::string_view s, bool decimals) {
    size_t i = 0;
    std::string n;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        if (s[i] == '-') n += '-';
        ++i;
    }
    size_t significant = 0;
    bool point = false, leading = true;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            if (c != '0') leading = false;
            if (!leading) ++significant;
            n += c;
        } else if (c == '.' && decimals && !point) {
            point = true;
            n += c;
        } else {
            break;
        }
    }
    if (!decimals) {
        const qlonglong whole = LeadingWhole(s);
        // Past the 64 bits of a whole number (BIGINT UNSIGNED): the digits as text.
        if (significant > 18 && QByteArray::fromStdString(n).toLongLong() != whole) return QString::fromStdString(n);
        return whole;
    }
    if (significant > 15 && (i >= s.size() || (s[i] != 'e' && s[i] != 'E'))) return QString::fromStdString(n);
    return LeadingFloat(s);
}

// 8-bit text of the table in the page it declares; without one UTF-8 text, or the bytes
// themselves when they are no UTF-8 (a binary column's value, or text of a Windows page,
// which the import then reads as it reads text files).
QVariant TableText(std::string_view bytes, int codePage) {
    if (codePage > 0) return DecodeSheetText(bytes, codePage);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError()) return text;
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::uint32_t Le32(std::string_view s, size_t at) {
    const auto b = [&](size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + k])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

int Digits(std::string_view s, size_t from, size_t count) {
    int v = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

int TDBF::LanguageDriverCodePage(unsigned driver) {
    switch (driver) {
    case 0x01: return 437;
    case 0x02: return 850;
    case 0x03: case 0x57: case 0x58: case 0x59: return 1252;
    case 0x04: return 10000;
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11:
    case 0x12: case 0x14: case 0x15: case 0x16: case 0x17: case 0x18: case 0x19: case 0x1A: case 0x1B:
    case 0x1C: case 0x1D: case 0x1F: case 0x22: case 0x25: case 0x37: case 0x40:
        return 0;  // DOS national pages of old drivers: not named reliably
    case 0x13: case 0x7B: return 932;
    case 0x26: case 0x65: return 866;
    case 0x4D: case 0x7A: return 936;
    case 0x4E: case 0x79: return 949;
    case 0x4F: case 0x78: return 950;
    case 0x50: case 0x7C: return 874;
    case 0x64: return 852;
    case 0x66: return 865;
    case 0x67: return 861;
    case 0x6A: return 737;
    case 0x6B: return 857;
    case 0x7D: return 1255;
    case 0x7E: return 1256;
    case 0x96: return 10007;
    case 0x97: return 10029;
    case 0x98: return 10006;
    case 0xC8: return 1250;
    case 0xC9: return 1251;
    case 0xCA: return 1254;
    case 0xCB: return 1253;
    case 0xCC: return 1257;
    default: return 0;
    }
}

void TDBF::LoadFromFile(const QString& fileName) {
    TSpreadSheetFile::LoadFromFile(fileName);
    fields_.clear();
    codePage_ = 0;
    const QByteArray data = ReadImportFile(fileName);
    const size_t size = static_cast<size_t>(data.size());
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const auto u16 = [&](size_t at) { return static_cast<size_t>(p[at] | p[at + 1] << 8); };
    if (size < 32) Damaged(QStringLiteral("the file is shorter than a dBase header"));
    const size_t recordCount = p[4] | p[5] << 8 | p[6] << 16 | static_cast<size_t>(p[7]) << 24;
    const size_t headerLength = u16(8);
    const size_t recordLength = u16(10);
    codePage_ = LanguageDriverCodePage(p[29]);
    if (headerLength < 33) Damaged(QStringLiteral("a header length of %1").arg(headerLength));
    if (headerLength > size) Damaged(QStringLiteral("a header length of %1 beyond the file's %2 bytes").arg(headerLength).arg(size));
    if (recordLength < 1) Damaged(QStringLiteral("a record length of 0"));
    const size_t declared = (headerLength - 33) / 32;
    if (declared > kMaxFields) Damaged(QStringLiteral("%1 field descriptors, more than %2").arg(declared).arg(kMaxFields));
    if (OnDimensions) OnDimensions(this, 0, 0, static_cast<int>(std::min<size_t>(recordCount, INT_MAX)), 0, static_cast<int>(declared));
    int offset = 1;  // after the deletion flag
    for (size_t i = 0; i < declared; ++i) {
        const unsigned char* d = p + 32 + 32 * i;
        if (d[0] == 0x0D) break;  // the header terminator: FoxPro headers go on after it
        if (d[11] == 0) break;    // an empty descriptor ends the list
        TDBFField f;
        size_t n = 0;
        while (n < 11 && d[n] != 0) ++n;
        f.Name = DecodeSheetText(std::string_view(reinterpret_cast<const char*>(d), n), codePage_);
        f.Type = static_cast<char>(d[11]);
        f.Length = d[16];
        f.Decimals = d[17];
        f.Offset = offset;
        offset += f.Length;
        if (static_cast<size_t>(offset) > recordLength)
            Damaged(QStringLiteral("field %1 ends at byte %2 of a %3-byte record").arg(f.Name).arg(offset).arg(recordLength));
        if (OnColumnWidth) OnColumnWidth(this, 0, static_cast<int>(fields_.size()), f.Length);
        fields_.push_back(f);
    }
    // Memo fields read their text from the memo file beside the table.
    std::optional<MemoFile> memo;
    bool foxPro = false;
    if (std::any_of(fields_.begin(), fields_.end(), [](const TDBFField& f) { return f.Type == 'M'; })) {
        const unsigned version = p[0];
        foxPro = version == 0xF5 || version == 0x30 || version == 0x31 || version == 0x32;
        memo = OpenMemo(fileName, foxPro);
    }
    // Records start at the header length (FoxPro headers are longer than the fields need).
    if (recordCount > (size - headerLength) / recordLength)
        Damaged(QStringLiteral("%1 records of %2 bytes do not fit in the file").arg(recordCount).arg(recordLength));
    int row = 0;
    for (size_t k = 0; k < recordCount; ++k) {
        const char* rec = data.constData() + headerLength + k * recordLength;
        if (rec[0] == '*') continue;  // deleted: the rows stay consecutive
        if (k % 1024 == 0) DoLoadProgress(static_cast<qint64>(k), static_cast<qint64>(recordCount));
        for (size_t fi = 0; fi < fields_.size(); ++fi) {
            const TDBFField& f = fields_[fi];
            const std::string_view raw(rec + f.Offset, static_cast<size_t>(f.Length));
            const std::string_view text = Trimmed(raw);
            QVariant v;
            switch (f.Type) {
            case 'M': {
                // A block number: ten digits, or four binary bytes in Visual FoxPro.
                size_t block = 0;
                if (f.Length == 4) block = static_cast<unsigned char>(raw[0]) | static_cast<unsigned char>(raw[1]) << 8 |
                                           static_cast<unsigned char>(raw[2]) << 16 |
                                           static_cast<size_t>(static_cast<unsigned char>(raw[3])) << 24;
                else if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) block = static_cast<size_t>(LeadingWhole(text));
                if (block == 0) break;  // block 0 is the memo file's header: no memo
                // Without the memo file the text is gone: its block number is no value.
                if (!memo) {
                    const QFileInfo info(fileName);
                    const QString missing = info.path() + QLatin1Char('/') + info.completeBaseName() +
                                            (foxPro ? QStringLiteral(".fpt") : QStringLiteral(".dbt"));
                    throw Exception(QStringLiteral("The memo file %1 of the table %2 is missing")
                                        .arg(QDir::toNativeSeparators(missing), QDir::toNativeSeparators(fileName)));
                }
                QString fault;
                const std::string_view bytes = MemoBytes(*memo, block, fault);
                if (!fault.isEmpty()) Damaged(QStringLiteral("field %1: %2 (%3)").arg(f.Name, fault, memo->name));
                v = TableText(bytes, codePage_);
                break;
            }
            case 'C':
                // Leading blanks are the value's own; the padding is at the end.
                v = TableText(RightTrimmed(raw), codePage_);
                break;
            case 'T':
                // Visual FoxPro: the Julian day and the milliseconds of the day; 0 is no date.
                if (f.Length == 8 && Le32(raw, 0) > 0) {
                    const QDate date = QDate::fromJulianDay(Le32(raw, 0));
                    const std::uint32_t ms = Le32(raw, 4);
                    if (date.isValid() && ms < 86400000u)
                        v = QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
                }
                break;
            case 'D': {
                const int y = Digits(text, 0, 4), m = Digits(text, 4, 2), d = Digits(text, 6, 2);
                const QDate date(y, m, d);
                if (y >= 0 && m >= 0 && d >= 0 && date.isValid()) v = date;
                break;
            }
            case 'L':
                // T/Y are true and F/N false in either case; "?" and blank are unknown.
                if (text.size() == 1 && std::string_view("TtYy").find(text[0]) != std::string_view::npos) v = true;
                else if (text.size() == 1 && std::string_view("FfNn").find(text[0]) != std::string_view::npos) v = false;
                break;
            case 'N':
                // Blanks are no value (writers put NULL so), apart from 0.
                if (text.empty()) break;
                v = NumberCell(text, f.Decimals > 0);
                break;
            default: v = DecodeSheetText(text, codePage_); break;
            }
            if (OnCellValue) OnCellValue(this, 0, row, static_cast<int>(fi), v, TAlignment::taLeftJustify);
        }
        ++row;
    }
    DoLoadProgress(static_cast<qint64>(recordCount), static_cast<qint64>(recordCount));
}
