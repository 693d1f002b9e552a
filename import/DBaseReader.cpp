#include "import/DBaseReader.h"

#include <QDate>

#include "import/ImportBase.h"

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
            const std::string_view text = Trimmed(std::string_view(rec + f.Offset, static_cast<size_t>(f.Length)));
            QVariant v;
            switch (f.Type) {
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
                if (f.Decimals > 0) v = LeadingFloat(text);
                else v = LeadingWhole(text);
                break;
            default: v = DecodeSheetText(text, codePage_); break;
            }
            if (OnCellValue) OnCellValue(this, 0, row, static_cast<int>(fi), v, TAlignment::taLeftJustify);
        }
        ++row;
    }
    DoLoadProgress(static_cast<qint64>(recordCount), static_cast<qint64>(recordCount));
}
