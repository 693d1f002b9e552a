#include "import/DBaseReader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include <QDate>
#include <QDateTime>
#include <QStringDecoder>
#include <QDir>
#include <QFileInfo>

#include "import/ImportBase.h"
#include "platform/Exception.h"

// The memo file beside a table: ".dbt" (dBase III: text up to an end byte; dBase IV:
// blocks with a length) or ".fpt" (FoxPro: typed blocks of the header's size). Read a
// block at a time, so a large memo file is never held whole.
struct TDBFMemoFile {
    QString name;
    QFile file;
    size_t size = 0;
    bool foxPro = false;
    bool heads = false;  // a dBase IV table's: every memo block opens with its head
    size_t blockSize = 512;

    QByteArray ReadAt(size_t at, size_t count) {
        if (!file.seek(static_cast<qint64>(at))) return QByteArray();
        return file.read(static_cast<qint64>(count));
    }
};

namespace {

constexpr int kMaxFields = 256;

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// The leading number of text ("12.5x" gives 12.5); 0 when none. Read in place: the
// number's own characters, less a leading '+'.
double LeadingFloat(std::string_view s) {
    size_t i = 0, start = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        if (s[i] == '+') start = 1;
        ++i;
    }
    bool dot = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') continue;
        if (s[i] == '.' && !dot) dot = true;
        else break;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
        const size_t digits = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j > digits) i = j;
    }
    double d = 0;
    const auto [end, error] = std::from_chars(s.data() + start, s.data() + i, d);
    return error == std::errc() ? d : 0.0;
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

std::uint32_t Be32(const unsigned char* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
std::uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// Whether a .dbt file ends where a memo does: a dBase III end mark, or the end of a
// dBase IV memo (a block whose head's length reaches the file's end; an end byte or two
// after it allowed). The last memo's head is looked for from the end, a piece at a time.
bool EndsWithMemo(TDBFMemoFile& m) {
    if (m.ReadAt(m.size - 1, 1) == QByteArray("\x1A", 1)) return true;
    constexpr size_t kPiece = 1 << 20;
    const size_t piece = std::max<size_t>(kPiece / m.blockSize, 1) * m.blockSize;
    for (size_t last = (m.size - 1) / m.blockSize * m.blockSize; last > 0;) {
        const size_t first = last >= piece ? last - piece + m.blockSize : m.blockSize;
        const QByteArray bytes = m.ReadAt(first, last - first + 8);
        for (size_t at = last;; at -= m.blockSize) {
            const size_t i = at - first;
            if (i + 8 <= static_cast<size_t>(bytes.size())) {
                const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + i;
                const std::uint64_t end = at + std::uint64_t(Le32(p + 4));
                if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0x08 && p[3] == 0x00 && end <= m.size && m.size - end <= 2) {
                    const QByteArray rest = m.ReadAt(end, m.size - end);
                    return rest.count('\x1A') + rest.count('\x1F') == rest.size();
                }
            }
            if (at == first) break;
        }
        last = first - m.blockSize;
    }
    return false;
}

std::unique_ptr<TDBFMemoFile> OpenMemo(const QString& tableFile, bool foxProFirst) {
    const QFileInfo info(tableFile);
    const QString base = info.path() + QLatin1Char('/') + info.completeBaseName();
    QStringList exts{QStringLiteral(".dbt"), QStringLiteral(".DBT"), QStringLiteral(".fpt"), QStringLiteral(".FPT")};
    if (foxProFirst) exts = QStringList{exts[2], exts[3], exts[0], exts[1]};
    for (const QString& ext : exts) {
        if (!QFileInfo::exists(base + ext)) continue;
        auto m = std::make_unique<TDBFMemoFile>();
        m->name = base + ext;
        m->foxPro = ext.compare(QLatin1String(".fpt"), Qt::CaseInsensitive) == 0;
        m->file.setFileName(m->name);
        if (!m->file.open(QIODevice::ReadOnly))
            throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(m->name, m->file.errorString()));
        m->size = static_cast<size_t>(m->file.size());
        const QByteArray head = m->ReadAt(0, 22);
        const auto* p = reinterpret_cast<const unsigned char*>(head.constData());
        if (m->foxPro && head.size() >= 8) m->blockSize = static_cast<size_t>(p[6] << 8 | p[7]);
        else if (!m->foxPro && head.size() >= 22) m->blockSize = static_cast<size_t>(p[20] | p[21] << 8);
        if (m->blockSize == 0) m->blockSize = 512;
        // The header's next free block ends what the memos use: a file longer than that
        // has bytes inserted (or duplicated), and every memo after them would be read
        // shifted. (A last block may be short: writers end the file after its memo.)
        const std::uint64_t next = head.size() < 4 ? 0 : m->foxPro ? Be32(p) : Le32(p);
        const std::uint64_t end = next * m->blockSize;
        if (m->size > end)
            throw Exception(QStringLiteral("%1 is damaged: it is %2 bytes long, where its header's next free block ends it at %3")
                                .arg(QDir::toNativeSeparators(m->name))
                                .arg(m->size)
                                .arg(end));
        // A shorter file has lost bytes (cut, or bytes deleted: every memo after them would
        // be read shifted), unless its writer ended it right after its last memo, inside
        // the last block the header counts.
        if (m->size < end && next > 1 &&
            (m->size <= end - m->blockSize || (!m->foxPro && m->blockSize % 512 == 0 && !EndsWithMemo(*m))))
            throw Exception(QStringLiteral("%1 is damaged: it is %2 bytes long, short of the %3 its header's next free block says")
                                .arg(QDir::toNativeSeparators(m->name))
                                .arg(m->size)
                                .arg(end));
        return m;
    }
    return nullptr;
}

// Where the text of memo block `block` lies: its offset and length (a dBase III memo runs
// to its end byte: length npos); fault says why when the block does not lie in the file.
std::pair<size_t, size_t> MemoPlace(TDBFMemoFile& m, size_t block, QString& fault) {
    const size_t size = m.size;
    // A block starts before the end of the file; one with a head needs its 8 bytes. A
    // dBase III block runs to its end mark or the end of the file, so an empty last memo
    // may be no more than its end mark.
    const size_t at = block <= size / m.blockSize ? block * m.blockSize : size;
    const bool head = at + 8 <= size;
    if (at >= size || (m.foxPro && !head)) {
        fault = QStringLiteral("memo block %1 lies beyond the memo file").arg(block);
        return {0, 0};
    }
    const QByteArray h = head ? m.ReadAt(at, 8) : QByteArray();
    const auto* p = reinterpret_cast<const unsigned char*>(h.constData());
    const bool headed = h.size() == 8 && (m.foxPro || (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0x08 && p[3] == 0x00));
    if (head && h.size() != 8) {
        fault = QStringLiteral("memo block %1 cannot be read").arg(block);
        return {0, 0};
    }
    if (headed) {
        size_t length = 0;
        if (m.foxPro) length = static_cast<size_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
        else {
            // dBase IV counts the block's 8-byte head in the length.
            length = p[4] | p[5] << 8 | p[6] << 16 | static_cast<size_t>(p[7]) << 24;
            length = length >= 8 ? length - 8 : 0;
        }
        if (length > size - at - 8) {
            fault = QStringLiteral("memo block %1 holds %2 bytes past the end of the memo file").arg(block).arg(length);
            return {0, 0};
        }
        return {at + 8, length};
    }
    return {at, std::string::npos};
}

// Why memo block `block` cannot begin where the table's pointer says, for a memo of
// field type `type`: a FoxPro block of no memo type (a text memo's is 1), or a dBase IV
// table's block without its head. Bytes lost before it move its text off its block.
QString BlockHeadFault(TDBFMemoFile& m, size_t block, char type) {
    // FoxPro blocks are pictures (0), text (1) or objects (2).
    constexpr std::uint32_t kLastFoxProBlockType = 2;
    if (!m.foxPro && !m.heads) return QString();
    const QByteArray h = m.ReadAt(block * m.blockSize, 4);
    if (h.size() != 4) return QString();  // MemoPlace tells
    const auto* p = reinterpret_cast<const unsigned char*>(h.constData());
    if (m.foxPro) {
        const std::uint32_t kind = Be32(p);
        if (type == 'M' && kind != 1) return QStringLiteral("memo block %1 is no text block (type %2)").arg(block).arg(kind);
        if (kind > kLastFoxProBlockType) return QStringLiteral("memo block %1 is no memo block (type %2)").arg(block).arg(kind);
        return QString();
    }
    if (p[0] != 0xFF || p[1] != 0xFF || p[2] != 0x08 || p[3] != 0x00)
        return QStringLiteral("memo block %1 does not begin with the head a dBase IV memo has").arg(block);
    return QString();
}

// The text of memo block `block`, which must end before `limit` (where the next memo
// the table names begins, else the memo file's end): a memo that runs past it has lost
// its end (its bytes zeroed or changed) and would take in another memo's.
QByteArray MemoBytes(TDBFMemoFile& m, size_t block, size_t limit, QString& fault) {
    const auto [at, length] = MemoPlace(m, block, fault);
    if (!fault.isEmpty()) return QByteArray();
    const auto runsPast = [&] {
        fault = limit < m.size ? QStringLiteral("memo block %1 runs past the start of memo block %2").arg(block).arg(limit / m.blockSize)
                               : QStringLiteral("memo block %1 runs past the end of the memo file").arg(block);
        return QByteArray();
    };
    if (length != std::string::npos) {
        if (at + length > limit) return runsPast();
        return m.ReadAt(at, length);
    }
    // dBase III: the text runs to an end byte.
    QByteArray text;
    constexpr size_t kPiece = 64 * 1024;
    const size_t stop = std::min(limit, m.size);
    bool ended = false;
    for (size_t from = at; from < stop; from += kPiece) {
        const QByteArray piece = m.ReadAt(from, std::min(kPiece, stop - from));
        const qsizetype end = piece.indexOf('\x1A');
        text += end < 0 ? piece : piece.left(end);
        ended = end >= 0;
        if (end >= 0 || piece.isEmpty()) break;
    }
    // The last memo of a file may end at the file's end; one before another must end first.
    if (!ended && stop < m.size) return runsPast();
    return text;
}

// A numeric field's value: a double while it holds the digits (15 significant ones at
// most), else the number's own text, so that wide DECIMAL values keep every digit; the
// leading number of the text, as dBase reads numbers.
QVariant NumberCell(std::string_view s, bool decimals) {
    size_t i = 0, start = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        start = ++i;
    }
    size_t significant = 0;
    bool point = false, leading = true;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            if (c != '0') leading = false;
            if (!leading) ++significant;
        } else if (c == '.' && decimals && !point) {
            point = true;
        } else {
            break;
        }
    }
    // The number's digits (and point), its sign in front: only wide numbers need them.
    const auto text = [&] { return std::string(negative ? "-" : "") + std::string(s.substr(start, i - start)); };
    if (!decimals) {
        const qlonglong whole = LeadingWhole(s);
        // Past the 64 bits of a whole number (BIGINT UNSIGNED): the digits as text.
        if (significant > 18 && QByteArray::fromStdString(text()).toLongLong() != whole) return QString::fromStdString(text());
        return whole;
    }
    if (significant > 15 && (i >= s.size() || (s[i] != 'e' && s[i] != 'E'))) return QString::fromStdString(text());
    return LeadingFloat(s);
}

std::uint32_t Le32(std::string_view s, size_t at) {
    const auto b = [&](size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + k])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// A field type as the message names it: its letter, or its code when it is none.
QString TypeName(char type) {
    const auto c = static_cast<unsigned char>(type);
    if (c > ' ' && c < 0x7F) return QStringLiteral("'%1'").arg(QLatin1Char(type));
    return QStringLiteral("0x%1").arg(QString::number(c, 16).toUpper().rightJustified(2, QLatin1Char('0')));
}

// A Visual FoxPro currency (a whole number of ten-thousandths): a double while it holds
// the digits (15 significant ones at most), else its decimal text, as dBase numbers are.
QVariant CurrencyCell(std::int64_t units) {
    const bool negative = units < 0;
    const unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(units) : static_cast<unsigned long long>(units);
    if (magnitude < 1000000000000000ull) return static_cast<double>(units) / 10000.0;
    std::string whole = std::to_string(magnitude / 10000), fraction = std::to_string(magnitude % 10000);
    fraction.insert(0, 4 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return QString::fromStdString((negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction));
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

// ---------------------------------------------------------------------------------------

TDBFTable::TDBFTable() = default;
TDBFTable::~TDBFTable() = default;

void TDBFTable::Damaged(const QString& what) const {
    throw Exception(QStringLiteral("%1 is damaged: %2").arg(QDir::toNativeSeparators(fileName_), what));
}

void TDBFTable::Open(const QString& fileName,
                     const std::function<void(int fields, size_t records)>& declared) {
    Close();
    fileName_ = fileName;
    file_.setFileName(fileName);
    if (!file_.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file_.errorString()));
    const size_t size = static_cast<size_t>(file_.size());
    const QByteArray header = file_.read(32);
    const auto* p = reinterpret_cast<const unsigned char*>(header.constData());
    const auto u16 = [&](size_t at) { return static_cast<size_t>(p[at] | p[at + 1] << 8); };
    if (header.size() < 32) Damaged(QStringLiteral("the file is shorter than a dBase header"));
    recordCount_ = p[4] | p[5] << 8 | p[6] << 16 | static_cast<size_t>(p[7]) << 24;
    headerLength_ = u16(8);
    recordLength_ = u16(10);
    codePage_ = TDBF::LanguageDriverCodePage(p[29]);
    if (headerLength_ < 33) Damaged(QStringLiteral("a header length of %1").arg(headerLength_));
    if (headerLength_ > size)
        Damaged(QStringLiteral("a header length of %1 beyond the file's %2 bytes").arg(headerLength_).arg(size));
    if (recordLength_ < 1) Damaged(QStringLiteral("a record length of 0"));
    const unsigned version = p[0];
    visualFoxPro_ = version == 0x30 || version == 0x31 || version == 0x32;
    // The descriptors run from byte 32 to the terminator (0x0D), which lies inside the
    // header length: a header length that cuts them short would put the records' start
    // among the descriptors.
    const size_t count = (headerLength_ - 33) / 32;
    if (count > kMaxFields) Damaged(QStringLiteral("%1 field descriptors, more than %2").arg(count).arg(kMaxFields));
    const QByteArray descriptors = file_.read(static_cast<qint64>(headerLength_ - 32));
    if (static_cast<size_t>(descriptors.size()) != headerLength_ - 32) Damaged(QStringLiteral("the header cannot be read"));
    const auto* all = reinterpret_cast<const unsigned char*>(descriptors.constData());
    size_t descriptorCount = 0;
    while (descriptorCount <= count && all[32 * descriptorCount] != 0x0D) ++descriptorCount;
    if (descriptorCount > count)
        Damaged(QStringLiteral("the field descriptors do not end where the header length (%1 bytes) says").arg(headerLength_));
    int offset = 1;  // after the deletion flag
    int nullBits = 0;
    const auto refuse = [&](const QString& why) {
        throw Exception(QStringLiteral("Cannot read the table %1: %2").arg(QDir::toNativeSeparators(fileName_), why));
    };
    bool emptySeen = false;
    for (size_t i = 0; i < descriptorCount; ++i) {
        const auto* d = all + 32 * i;
        // Empty descriptors stand only at the end: one among the fields would shift the
        // offsets of every field after it.
        if (d[11] == 0) {
            emptySeen = true;
            continue;
        }
        if (emptySeen) Damaged(QStringLiteral("an empty field descriptor stands before descriptor %1").arg(i + 1));
        TDBFField f;
        size_t n = 0;
        while (n < 11 && d[n] != 0) ++n;
        // A field is named: without a name its column could be asked for by none.
        if (n == 0) Damaged(QStringLiteral("field descriptor %1 has no name").arg(i + 1));
        f.Name = DecodeSheetText(std::string_view(reinterpret_cast<const char*>(d), n), codePage_);
        f.Type = static_cast<char>(d[11]);
        f.Length = d[16];
        f.Decimals = d[17];
        f.Offset = offset;
        offset += f.Length;
        if (static_cast<size_t>(offset) > recordLength_)
            Damaged(QStringLiteral("field %1 ends at byte %2 of a %3-byte record").arg(f.Name).arg(offset).arg(recordLength_));
        // Visual FoxPro keeps the NULL marks of its nullable fields in a hidden field.
        if (visualFoxPro_ && f.Type == '0' && f.Name.compare(QLatin1String("_NullFlags"), Qt::CaseInsensitive) == 0) {
            nullFlagsOffset_ = f.Offset;
            nullFlagsLength_ = f.Length;
            continue;
        }
        // Each type's bytes are read as that type or not at all: bytes of a type the
        // reader does not know are no text.
        static const std::string_view kKnown("CNFDLMGPT");
        const bool vfpBinary = visualFoxPro_ && (f.Type == 'I' || f.Type == 'Y' || f.Type == 'B');
        if (kKnown.find(f.Type) == std::string_view::npos && f.Type != 'B' && !vfpBinary)
            refuse(QStringLiteral("field %1 is of type %2, which cannot be read").arg(f.Name, TypeName(f.Type)));
        const int width = f.Type == 'I' ? 4 : 8;
        if (vfpBinary && f.Length != width)
            Damaged(QStringLiteral("field %1 of type %2 is %3 bytes long, not %4")
                        .arg(f.Name, QString(QLatin1Char(f.Type)))
                        .arg(f.Length)
                        .arg(width));
        // A type stored in a fixed width has it: another width is a damaged type or length,
        // which would read every record's bytes as some other field's.
        const int fixedWidth = f.Type == 'D' ? 8 : f.Type == 'L' ? 1 : f.Type == 'T' ? 8 : 0;
        if (fixedWidth && f.Length != fixedWidth)
            Damaged(QStringLiteral("field %1 of type %2 is %3 bytes long, not %4").arg(f.Name, TypeName(f.Type)).arg(f.Length).arg(fixedWidth));
        if (IsMemo(f) && f.Length != 10 && f.Length != 4)
            Damaged(QStringLiteral("memo field %1 is %2 bytes long, not 10 (or 4)").arg(f.Name).arg(f.Length));
        if ((f.Type == 'N' || f.Type == 'F') && f.Decimals >= f.Length && f.Decimals > 0)
            Damaged(QStringLiteral("field %1 of %2 digits declares %3 decimals").arg(f.Name).arg(f.Length).arg(f.Decimals));
        if (visualFoxPro_ && (d[18] & 0x02)) f.NullBit = nullBits++;
        fields_.push_back(f);
    }
    // The fields fill the record: a length that does not add up moves every field after it.
    if (static_cast<size_t>(offset) != recordLength_)
        Damaged(QStringLiteral("the fields take %1 bytes of a %2-byte record").arg(offset).arg(recordLength_));
    if (nullBits > 8 * nullFlagsLength_)
        Damaged(QStringLiteral("%1 nullable fields and no room for their marks in _NullFlags").arg(nullBits));
    if (declared) declared(static_cast<int>(fields_.size()), recordCount_);
    // Memo fields read their text from the memo file beside the table.
    if (std::any_of(fields_.begin(), fields_.end(), [this](const TDBFField& f) { return IsMemo(f); })) {
        foxPro_ = version == 0xF5 || version == 0x30 || version == 0x31 || version == 0x32;
        memo_ = OpenMemo(fileName, foxPro_);
        // dBase IV heads every memo block with its length.
        if (memo_ && !memo_->foxPro) memo_->heads = version == 0x7B || version == 0x8B || version == 0xCB;
        // dBase counts its memo blocks in 512 bytes; any other length would move every memo.
        if (memo_ && !memo_->foxPro && memo_->blockSize % 512 != 0)
            throw Exception(QStringLiteral("%1 is damaged: a block length of %2, not a multiple of 512")
                                .arg(QDir::toNativeSeparators(memo_->name))
                                .arg(memo_->blockSize));
    }
    // Records start at the header length (FoxPro headers are longer than the fields need).
    if (recordCount_ > (size - headerLength_) / recordLength_)
        Damaged(QStringLiteral("%1 records of %2 bytes do not fit in the file").arg(recordCount_).arg(recordLength_));
    // Whole records after the counted ones: the count is damaged, and they would be lost.
    // (A shorter tail is the end mark 0x1A, or padding.)
    const size_t tail = size - headerLength_ - recordCount_ * recordLength_;
    if (tail >= recordLength_ && tail > 1)
        Damaged(QStringLiteral("the file holds %1 bytes after the %2 records its header counts").arg(tail).arg(recordCount_));
    // A shorter tail of other bytes is records shifted by bytes inserted among them.
    if (tail > 1) {
        QByteArray rest(static_cast<qsizetype>(tail), '\0');
        if (!file_.seek(static_cast<qint64>(size - tail)) || file_.read(rest.data(), rest.size()) != rest.size() ||
            rest.count('\x1A') + rest.count('\0') != rest.size())
            Damaged(QStringLiteral("the file holds %1 bytes after the %2 records its header counts, which are no end mark").arg(tail).arg(recordCount_));
    }
}

void TDBFTable::Close() {
    file_.close();
    memo_.reset();
    memoBlocks_.clear();
    memoBlocksSorted_ = false;
    fields_.clear();
    buffer_.clear();
    bufferFirst_ = bufferCount_ = 0;
    record_ = nullptr;
    recordCount_ = 0;
    codePage_ = 0;
    foxPro_ = visualFoxPro_ = false;
    nullFlagsOffset_ = -1;
    nullFlagsLength_ = 0;
}

bool TDBFTable::Read(size_t k) {
    if (k < bufferFirst_ || k >= bufferFirst_ + bufferCount_) {
        // The records around k, some hundred kilobytes at a time.
        const size_t count = std::min(std::max<size_t>(1, (256 * 1024) / recordLength_), recordCount_ - k);
        buffer_.resize(count * recordLength_);
        if (!file_.seek(static_cast<qint64>(headerLength_ + k * recordLength_)) ||
            file_.read(buffer_.data(), static_cast<qint64>(buffer_.size())) != static_cast<qint64>(buffer_.size()))
            Damaged(QStringLiteral("record %1 cannot be read").arg(k + 1));
        bufferFirst_ = k;
        bufferCount_ = count;
    }
    record_ = buffer_.data() + (k - bufferFirst_) * recordLength_;
    // Every record opens with its deletion mark: any other byte there is no record start.
    if (record_[0] != ' ' && record_[0] != '*')
        Damaged(QStringLiteral("record %1 has no deletion mark (byte 0x%2)")
                    .arg(k + 1)
                    .arg(QString::number(static_cast<unsigned char>(record_[0]), 16).toUpper().rightJustified(2, QLatin1Char('0'))));
    return record_[0] != '*';  // deleted records are no rows
}

size_t TDBFTable::MemoBlock(const TDBFField& f) const {
    // A block number: ten digits, or four binary bytes in Visual FoxPro.
    const std::string_view raw(record_ + f.Offset, static_cast<size_t>(f.Length));
    if (f.Length == 4) return Le32(raw, 0);
    const std::string_view text = Trimmed(raw);
    if (text.empty()) return 0;  // blanks: no memo
    // Anything but digits is no block number: read as no memo, the text would be lost.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        Damaged(QStringLiteral("memo field %1 holds bytes that are no block number").arg(f.Name));
    return static_cast<size_t>(LeadingWhole(text));  // block 0 is the memo file's header: no memo
}

void TDBFTable::MissingMemo() const {
    // Without the memo file the text is gone: its block number is no value.
    const QFileInfo info(fileName_);
    const QString missing = info.path() + QLatin1Char('/') + info.completeBaseName() +
                            (foxPro_ ? QStringLiteral(".fpt") : QStringLiteral(".dbt"));
    throw Exception(QStringLiteral("The memo file %1 of the table %2 is missing")
                        .arg(QDir::toNativeSeparators(missing), QDir::toNativeSeparators(fileName_)));
}

bool TDBFTable::IsMemo(const TDBFField& f) const {
    // Text (M) and binary memos: FoxPro's general and picture fields, dBase's B.
    return f.Type == 'M' || f.Type == 'G' || f.Type == 'P' || (f.Type == 'B' && !visualFoxPro_);
}

bool TDBFTable::IsNull(const TDBFField& f) const {
    if (f.NullBit < 0 || nullFlagsOffset_ < 0) return false;
    const auto flags = static_cast<unsigned char>(record_[nullFlagsOffset_ + f.NullBit / 8]);
    return (flags >> (f.NullBit % 8)) & 1;
}

bool TDBFTable::Overflowed(size_t i) const {
    const TDBFField& f = fields_[i];
    if (f.Type != 'N' && f.Type != 'F') return false;
    if (IsNull(f)) return false;
    const std::string_view text = Trimmed(std::string_view(record_ + f.Offset, static_cast<size_t>(f.Length)));
    return !text.empty() && text.find_first_not_of('*') == std::string_view::npos;
}

bool TDBFTable::DecimalText(size_t i, std::string_view& text) const {
    const TDBFField& f = fields_[i];
    if ((f.Type != 'N' && f.Type != 'F') || IsNull(f)) return false;
    const std::string_view t = Trimmed(std::string_view(record_ + f.Offset, static_cast<size_t>(f.Length)));
    if (t.empty() || t.size() > 30) return false;
    size_t p = t[0] == '-' ? 1 : 0;
    size_t before = 0, after = 0;
    bool point = false, nonZero = false;
    for (; p < t.size(); ++p) {
        const char c = t[p];
        if (c >= '0' && c <= '9') {
            (point ? after : before)++;
            nonZero |= c != '0';
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // "-0" would keep its sign in a DOUBLE column where the number's value has none.
    if (before == 0 || (point && after == 0) || (t[0] == '-' && !nonZero)) return false;
    text = t;
    return true;
}

bool TDBFTable::DateParts(size_t i, int& year, int& month, int& day) const {
    const TDBFField& f = fields_[i];
    if (f.Type != 'D' || IsNull(f)) return false;
    const std::string_view text = Trimmed(std::string_view(record_ + f.Offset, static_cast<size_t>(f.Length)));
    year = Digits(text, 0, 4);
    month = Digits(text, 4, 2);
    day = Digits(text, 6, 2);
    return year >= 1 && year <= 9999 && month >= 0 && day >= 0 && QDate::isValid(year, month, day);
}

bool TDBFTable::AsciiText(size_t i, std::string_view& text) const {
    const TDBFField& f = fields_[i];
    if (f.Type != 'C' || IsNull(f)) return false;
    const std::string_view t = RightTrimmed(std::string_view(record_ + f.Offset, static_cast<size_t>(f.Length)));
    unsigned char any = 0;
    for (const char c : t) any |= static_cast<unsigned char>(c);
    if (any >= 0x80) return false;
    text = t;
    return true;
}

void TDBFTable::CheckMemos() const {
    for (const TDBFField& f : fields_) {
        if (!IsMemo(f) || IsNull(f)) continue;
        const size_t block = MemoBlock(f);
        if (block == 0) continue;
        if (!memo_) MissingMemo();
        QString fault;
        MemoPlace(*memo_, block, fault);
        if (!fault.isEmpty()) Damaged(QStringLiteral("field %1: %2 (%3)").arg(f.Name, fault, memo_->name));
        memoBlocks_.push_back(static_cast<std::uint32_t>(std::min<size_t>(block, UINT32_MAX)));
        memoBlocksSorted_ = false;
    }
}

bool TDBFTable::EmptyBinaryMemo(size_t i) const {
    const TDBFField& f = fields_[i];
    if (!IsMemo(f) || f.Type == 'M' || IsNull(f) || MemoBlock(f) == 0 || !memo_) return false;
    QString fault;
    const auto [at, length] = MemoPlace(*memo_, MemoBlock(f), fault);
    return fault.isEmpty() && length == 0;
}

QVariant TDBFTable::Value(size_t i, bool asciiAsBytes) const {
    const TDBFField& f = fields_[i];
    if (IsNull(f)) return QVariant();
    const std::string_view raw(record_ + f.Offset, static_cast<size_t>(f.Length));
    const std::string_view text = Trimmed(raw);
    if (IsMemo(f)) {
        const size_t block = MemoBlock(f);
        if (block == 0) return QVariant();
        if (!memo_) MissingMemo();
        // The next memo the table names begins where this one must have ended.
        if (!memoBlocksSorted_) {
            std::sort(memoBlocks_.begin(), memoBlocks_.end());
            memoBlocksSorted_ = true;
        }
        const auto next = std::upper_bound(memoBlocks_.begin(), memoBlocks_.end(), block);
        size_t limit = memo_->size;
        if (next != memoBlocks_.end()) limit = std::min(limit, static_cast<size_t>(*next) * memo_->blockSize);
        // The memo begins where the pointer says (a FoxPro text memo lies in a text block,
        // type 1: a zeroed block is type 0) and ends before the next one begins.
        QString fault = BlockHeadFault(*memo_, block, f.Type);
        const QByteArray bytes = fault.isEmpty() ? MemoBytes(*memo_, block, limit, fault) : QByteArray();
        if (!fault.isEmpty()) Damaged(QStringLiteral("field %1: %2 (%3)").arg(f.Name, fault, memo_->name));
        // Binary memos are bytes as they are.
        if (f.Type != 'M') return bytes;
        return SheetTextValue(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), codePage_, asciiAsBytes);
    }
    switch (f.Type) {
    case 'I': return qlonglong(static_cast<std::int32_t>(Le32(raw, 0)));
    case 'Y': {
        const std::uint64_t units = Le32(raw, 0) | static_cast<std::uint64_t>(Le32(raw, 4)) << 32;
        return CurrencyCell(static_cast<std::int64_t>(units));
    }
    case 'B': {
        double d = 0;
        std::memcpy(&d, raw.data(), 8);
        return d;
    }
    case 'C':
        // Leading blanks are the value's own; the padding is at the end.
        return SheetTextValue(RightTrimmed(raw), codePage_, asciiAsBytes);
    case 'T':
        // Visual FoxPro: the Julian day and the milliseconds of the day; 0 is no date.
        if (f.Length == 8 && Le32(raw, 0) > 0) {
            const QDate date = QDate::fromJulianDay(Le32(raw, 0));
            const std::uint32_t ms = Le32(raw, 4);
            if (date.isValid() && ms < 86400000u) return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
        }
        return QVariant();
    case 'D': {
        const int y = Digits(text, 0, 4), m = Digits(text, 4, 2), d = Digits(text, 6, 2);
        const QDate date(y, m, d);
        if (y >= 0 && m >= 0 && d >= 0 && date.isValid()) return date;
        return QVariant();
    }
    case 'L':
        // T/Y are true and F/N false in either case; "?" and blank are unknown.
        if (text.size() == 1 && std::string_view("TtYy").find(text[0]) != std::string_view::npos) return true;
        if (text.size() == 1 && std::string_view("FfNn").find(text[0]) != std::string_view::npos) return false;
        return QVariant();
    case 'N': case 'F':
        // Blanks are no value (writers put NULL so), apart from 0; a number too wide for
        // its field was written as asterisks: no value either (Overflowed tells).
        if (text.empty() || text.find_first_not_of('*') == std::string_view::npos) return QVariant();
        // A point in a field declared without decimals is read too: the digits written stay.
        return NumberCell(text, f.Decimals > 0 || f.Type == 'F' || text.find('.') != std::string_view::npos);
    default: return DecodeSheetText(text, codePage_);
    }
}

// ---------------------------------------------------------------------------------------

void TDBF::LoadFromFile(const QString& fileName) {
    TSpreadSheetFile::LoadFromFile(fileName);
    fields_.clear();
    codePage_ = 0;
    TDBFTable table;
    table.Open(fileName, [this](int fields, size_t records) {
        if (OnDimensions) OnDimensions(this, 0, 0, static_cast<int>(std::min<size_t>(records, INT_MAX)), 0, fields);
    });
    fields_ = table.Fields();
    codePage_ = table.CodePage();
    if (OnColumnWidth)
        for (size_t i = 0; i < fields_.size(); ++i) OnColumnWidth(this, 0, static_cast<int>(i), fields_[i].Length);
    const size_t recordCount = table.RecordCount();
    // The memo references first: each memo must end before the next one begins.
    for (size_t k = 0; k < recordCount; ++k)
        if (table.Read(k)) table.CheckMemos();
    int row = 0;
    for (size_t k = 0; k < recordCount; ++k) {
        if (!table.Read(k)) continue;  // deleted: the rows stay consecutive
        if (k % 1024 == 0) DoLoadProgress(static_cast<qint64>(k), static_cast<qint64>(recordCount));
        for (size_t fi = 0; fi < fields_.size(); ++fi)
            if (OnCellValue) OnCellValue(this, 0, row, static_cast<int>(fi), table.Value(fi), TAlignment::taLeftJustify);
        ++row;
    }
    DoLoadProgress(static_cast<qint64>(recordCount), static_cast<qint64>(recordCount));
}
