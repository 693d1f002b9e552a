#include "import/ImportFromText.h"

#include <algorithm>

#include "import/ImportMessages.h"

namespace {

constexpr qint64 kPreviewBytes = 102400;
constexpr int kPreviewRecords = 20;

bool IsBlankRecord(std::string_view r) {
    return std::all_of(r.begin(), r.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// Byte offset of character n (from 0) of UTF-8 text; the size when beyond it.
size_t Utf8Offset(std::string_view s, long long n) {
    size_t i = 0;
    for (long long k = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (k++ == n) return i;
    }
    return s.size();
}

}  // namespace

void SplitTextRecords(std::string_view text, bool preview, bool skipEmpty, std::string& header,
                      std::vector<std::string>& lines, const std::string& sep, char q, int first, int last) {
    lines.clear();
    header.clear();
    if (preview && static_cast<long long>(last) - first > kPreviewRecords) last = first + kPreviewRecords - 1;
    const size_t size = text.size();
    // Byte classes looked up once: separator characters, and those or the qualifier.
    bool sepByte[256] = {}, special[256] = {};
    for (const char c : sep) sepByte[static_cast<unsigned char>(c)] = special[static_cast<unsigned char>(c)] = true;
    if (q != '\0') special[static_cast<unsigned char>(q)] = true;
    auto isSep = [&](char c) { return sepByte[static_cast<unsigned char>(c)]; };
    if (!sep.empty() && !preview) {
        const long long wanted = static_cast<long long>(last) - first + 1;
        const auto count = static_cast<long long>(std::count(text.begin(), text.end(), sep.back())) + 1;
        if (wanted > 0) lines.reserve(static_cast<size_t>(std::min(count, wanted)));
    }
    size_t i = 0;
    long long n = 1;
    while (i < size) {
        const size_t start = i;
        bool inQuote = q != '\0' && text[i] == q;
        while (i < size && (inQuote || !isSep(text[i]))) {
            ++i;
            // Bytes that are neither a separator nor the qualifier change nothing.
            while (i < size && !special[static_cast<unsigned char>(text[i])]) ++i;
            if (i < size && q != '\0' && text[i] == q) inQuote = !inQuote;
        }
        const std::string_view record = text.substr(start, i - start);
        if (!(skipEmpty && IsBlankRecord(record))) {
            if (n == static_cast<long long>(first) - 1) header.assign(record);
            else if (n >= first && n <= last) lines.emplace_back(record);
        }
        ++n;
        for (size_t k = 0; k < sep.size() && i < size && isSep(text[i]) && !inQuote; ++k) {
            ++i;
            if (i < size && q != '\0' && text[i] == q) inQuote = !inQuote;
        }
        if (n > last) break;  // nothing after the last record is kept
    }
}

void LoadTextLines(bool preview, bool skipEmpty, std::string& header, std::vector<std::string>& lines,
                   const QString& fileName, const std::string& recordSeparator, char qualifier, int first, int last) {
    const QByteArray data = ReadImportFile(fileName, preview && first < 10 ? kPreviewBytes : -1);
    std::string_view text(data.constData(), static_cast<size_t>(data.size()));
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // byte-order mark
    SplitTextRecords(text, preview, skipEmpty, header, lines, recordSeparator, qualifier, first, last);
}

void SplitFieldPositions(char d, char q, std::string_view line, std::vector<TTextFieldPosition>& fields) {
    fields.clear();
    const int len = static_cast<int>(line.size());
    auto c = [&](int k) { return line[static_cast<size_t>(k - 1)]; };  // 1-based
    int p = 1;
    bool inQuote = false;
    for (int i = 1; i <= len; ++i) {
        if (q == '\0') inQuote = false;
        else if (c(i) == q) inQuote = !inQuote;
        if ((c(i) == d && !inQuote) || i == len) {
            int e = i - 1;
            if (i == len && !(c(len) == d && d != '\0')) e = i;
            TTextFieldPosition f;
            f.Quoted = p <= len && q != '\0' && c(p) == q;
            f.Start = p <= len && (f.Quoted || c(p) == d) ? p + 1 : p;
            f.End = e >= 1 && e >= f.Start && q != '\0' && c(e) == q ? e - 1 : e;
            fields.push_back(f);
            p = e + 1;
            if (p <= len && c(p) == d) ++p;
        }
    }
    if (len > 0 && c(len) == d) fields.push_back(TTextFieldPosition{len + 1, len, false});
}

std::string FieldText(std::string_view line, const TTextFieldPosition& f, char q) {
    if (f.Start < 1 || f.End < f.Start || f.Start > static_cast<int>(line.size())) return std::string();
    const int end = std::min<int>(f.End, static_cast<int>(line.size()));
    std::string s(line.substr(static_cast<size_t>(f.Start - 1), static_cast<size_t>(end - f.Start + 1)));
    if (f.Quoted && q != '\0') {
        std::string out;
        out.reserve(s.size());
        for (size_t i = 0; i < s.size(); ++i) {
            out += s[i];
            if (s[i] == q && i + 1 < s.size() && s[i + 1] == q) ++i;
        }
        s.swap(out);
    }
    return s;
}

// ---------------------------------------------------------------------------------------

TZqImportFromText::TZqImportFromText() {
    TableType = TTableTypeImport::teText;
    SourceFileName = QStringLiteral("ZqImport") + StaticDefaultExt();
}

QString TZqImportFromText::StaticFileFilter() {
    return ImportMessage(33) + QStringLiteral("|*.TXT|") + ImportMessage(34) + QStringLiteral("|*.CSV|") +
           ImportMessage(35) + QStringLiteral("|*.DAT|") + ImportMessage(36) + QStringLiteral("|*.PRN|") +
           ImportMessage(37) + QStringLiteral("|*.TAB|") + ImportMessage(38) + QStringLiteral("|*.ASC|") +
           ImportMessage(ImportMsg::AllFilesFilter);
}

bool TZqImportFromText::CheckProperties(QString& propertyName) {
    if (TZqImportBaseComponent::CheckProperties(propertyName)) return true;
    if (SourceFileName.isEmpty()) {
        propertyName = QStringLiteral("SourceFileName");
        return true;
    }
    return false;
}

void TZqImportFromText::OpenSource() {
    textPrefix_ = ImportMessage(ImportMsg::Text);
    fieldPrefix_ = ImportMessage(ImportMsg::Field);
    lines_.clear();
    fields_.clear();
    LoadTextLines(false, Options & soSkipEmptyRow, header_, lines_, SourceFileName, RecordSeparatorCustom(),
                  TextQualifierCustom(), RowFirst, RowLast);
}

void TZqImportFromText::CloseSource() {
    lines_.clear();
    lines_.shrink_to_fit();
    fields_.clear();
}

bool TZqImportFromText::HasRecord() {
    return row_ < static_cast<qsizetype>(lines_.size()) &&
           static_cast<long long>(row_) <= static_cast<long long>(RowLast) - RowFirst;
}

bool TZqImportFromText::ReadRecord() {
    line_ = lines_[static_cast<size_t>(row_)];
    if (!Fixed) SplitFieldPositions(FieldDelimiterCustom(), TextQualifierCustom(), line_, fields_);
    return TZqImportBaseComponent::ReadRecord();
}

QVariant TZqImportFromText::GetSourceValue(const QVariant& column) {
    const QString s = TZqImportBaseComponent::GetSourceValue(column).toString();
    if (s == textPrefix_) return QByteArray::fromStdString(line_);
    std::string result;
    if (Fixed) {
        // Text<from>-<to>: characters of the line (UTF-8 counts characters, DOS text bytes).
        const qsizetype dash = s.indexOf(QLatin1Char('-'));
        bool okFrom = false, okTo = false;
        const long long from = dash < 0 ? 0 : s.mid(textPrefix_.size(), dash - textPrefix_.size()).toLongLong(&okFrom);
        const long long to = dash < 0 ? 0 : s.mid(dash + 1).toLongLong(&okTo);
        if (!okFrom || from < 1) return s.toUtf8();
        if (!okTo || to < 1 || to < from) return QByteArray();
        const bool utf8 = CharacterSet == TZqICharacterSet::csiANSI_WINDOWS;
        const size_t b = utf8 ? Utf8Offset(line_, from - 1) : std::min<size_t>(static_cast<size_t>(from - 1), line_.size());
        const size_t e = utf8 ? Utf8Offset(line_, to) : std::min<size_t>(static_cast<size_t>(to), line_.size());
        result = b < e ? line_.substr(b, e - b) : std::string();
    } else {
        bool ok = false;
        const int n = s.startsWith(fieldPrefix_) ? s.mid(fieldPrefix_.size()).toInt(&ok) : 0;
        if (ok && n >= 1 && n <= static_cast<int>(fields_.size())) {
            result = FieldText(line_, fields_[static_cast<size_t>(n - 1)], TextQualifierCustom());
        } else if (s.startsWith(fieldPrefix_)) {
            return QByteArray();  // a field the line does not have
        } else {
            return s.toUtf8();
        }
    }
    if (!result.empty() && FieldDelimiterCustom() != '\0' && result.back() == FieldDelimiterCustom()) result.pop_back();
    return QByteArray::fromStdString(result);
}
