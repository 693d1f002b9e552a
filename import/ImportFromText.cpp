#include "import/ImportFromText.h"

#include <algorithm>

#include <QFile>

#include "import/ImportMessages.h"

namespace {

constexpr qint64 kPreviewBytes = 102400;
constexpr long long kPreviewRecords = 20;
// Bytes read at a time: a run's window, and a preview's (which reads only what it shows).
constexpr qint64 kRunPiece = 1 << 20;
constexpr qint64 kPreviewPiece = 16 << 10;

bool IsBlankRecord(std::string_view r) {
    return std::all_of(r.begin(), r.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// A record that holds the delimiter is a record of fields, however blank (a row of NULLs);
// a blank delimiter cannot tell such a record from a blank line.
bool HoldsDelimiterOf(std::string_view r, char delimiter) {
    return delimiter != '\0' && delimiter != ' ' && r.find(delimiter) != std::string_view::npos;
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

// Keeps records first..last and the header as a loader does; false once past last.
struct TRecordKeeper {
    bool skipEmpty;
    char delimiter;
    long long first, last;
    std::string& header;
    std::vector<std::string>& lines;
    bool Take(std::string_view record, long long n) {
        if (n > last) return false;
        if (!(skipEmpty && IsBlankRecord(record) && !HoldsDelimiterOf(record, delimiter))) {
            if (n == first - 1) header.assign(record);
            else if (n >= first) lines.emplace_back(record);
        }
        return n < last;
    }
};

// A file of NUL bytes alone (a disk block never written, a file zeroed) holds no text:
// read as text it would be one blank record. Reads until the first other byte, which in a
// text file is the first.
bool OnlyNulBytes(const QString& fileName) {
    QFile file(fileName);
    // A pipe is read once, by the stream: only a file is looked at twice.
    if (!file.open(QIODevice::ReadOnly) || file.isSequential()) return false;  // the stream reports why
    char piece[64 * 1024];
    bool any = false;
    for (qint64 n; (n = file.read(piece, sizeof piece)) > 0;) {
        any = true;
        if (std::any_of(piece, piece + n, [](char c) { return c != '\0'; })) return false;
    }
    return any;
}

long long LastKept(bool preview, int first, int last) {
    // A preview shows at most 20 records.
    if (preview && static_cast<long long>(last) - first + 1 > kPreviewRecords) return first + kPreviewRecords - 1;
    return last;
}

}  // namespace

TTextRecordSplitter::TTextRecordSplitter(const std::string& recordSeparator, char qualifier)
    : sep_(recordSeparator), q_(qualifier) {
    // Byte classes looked up once: separator characters, and those or the qualifier.
    for (const char c : sep_) sepByte_[static_cast<unsigned char>(c)] = special_[static_cast<unsigned char>(c)] = true;
    if (q_ != '\0') special_[static_cast<unsigned char>(q_)] = true;
}

TTextRecordSplitter::TResult TTextRecordSplitter::Next(std::string_view text, bool eof, std::string_view& record,
                                                       size_t& used, size_t* unclosed) const {
    const size_t size = text.size();
    if (unclosed) *unclosed = std::string_view::npos;
    if (size == 0) return eof ? TResult::End : TResult::NeedMore;
    auto isSep = [&](char c) { return sepByte_[static_cast<unsigned char>(c)]; };
    size_t i = 0;
    // A record that opens with the qualifier is quoted until the qualifier flips it back;
    // separators inside it do not end it.
    bool inQuote = q_ != '\0' && text[0] == q_;
    size_t opened = 0;  // where the quote in force opened
    while (i < size && (inQuote || !isSep(text[i]))) {
        ++i;
        // Bytes that are neither a separator nor the qualifier change nothing.
        while (i < size && !special_[static_cast<unsigned char>(text[i])]) ++i;
        if (i < size && q_ != '\0' && text[i] == q_) {
            inQuote = !inQuote;
            opened = i;
        }
    }
    // The separators after the record (and the byte after them) must be in hand too.
    if (!eof && (i == size || size - i <= sep_.size())) return TResult::NeedMore;
    record = text.substr(0, i);
    if (unclosed && inQuote && i == size) *unclosed = opened;
    // At most as many separator characters as the separator has; a qualifier right after
    // one ends them.
    for (size_t k = 0; k < sep_.size() && i < size && isSep(text[i]) && !inQuote; ++k) {
        ++i;
        if (i < size && q_ != '\0' && text[i] == q_) inQuote = !inQuote;
    }
    used = i;
    return TResult::Record;
}

void TTextRecordStream::Open(const QString& fileName, qint64 pieceSize, qint64 maxBytes) {
    file_.Open(fileName, pieceSize, maxBytes);
    pending_ = 0;
    n_ = 0;
    line_ = unclosedLine_ = 0;
    nextLine_ = 1;
}

bool TTextRecordStream::Next(std::string_view& record, long long& number) {
    file_.Consume(pending_);
    pending_ = 0;
    while (true) {
        size_t used = 0, unclosed = std::string_view::npos;
        switch (split_.Next(file_.Data(), file_.AtEnd(), record, used, &unclosed)) {
        case TTextRecordSplitter::TResult::NeedMore: file_.More(); break;
        case TTextRecordSplitter::TResult::End: return false;
        case TTextRecordSplitter::TResult::Record: {
            pending_ = used;
            number = ++n_;
            // Lines are counted by the separator's last byte (LF of CR LF).
            const std::string_view taken = file_.Data().substr(0, used);
            line_ = nextLine_;
            nextLine_ += std::count(taken.begin(), taken.end(), lineEnd_);
            if (unclosed != std::string_view::npos) {
                const std::string_view before = taken.substr(0, unclosed);
                unclosedLine_ = line_ + std::count(before.begin(), before.end(), lineEnd_);
            }
            return true;
        }
        }
    }
}

void SplitTextRecords(std::string_view text, bool preview, bool skipEmpty, std::string& header,
                      std::vector<std::string>& lines, const std::string& sep, char q, int first, int last,
                      char delimiter) {
    lines.clear();
    header.clear();
    TRecordKeeper keep{skipEmpty, delimiter, first, LastKept(preview, first, last), header, lines};
    const TTextRecordSplitter split(sep, q);
    std::string_view record;
    size_t used = 0;
    for (long long n = 1; split.Next(text, true, record, used) == TTextRecordSplitter::TResult::Record; ++n) {
        text.remove_prefix(used);
        if (!keep.Take(record, n)) break;
    }
}

void LoadTextLines(bool preview, bool skipEmpty, std::string& header, std::vector<std::string>& lines,
                   const QString& fileName, const std::string& recordSeparator, char qualifier, int first, int last,
                   char delimiter) {
    lines.clear();
    header.clear();
    TRecordKeeper keep{skipEmpty, delimiter, first, LastKept(preview, first, last), header, lines};
    TTextRecordStream stream(recordSeparator, qualifier);
    stream.Open(fileName, preview ? kPreviewPiece : kRunPiece, preview && first < 10 ? kPreviewBytes : -1);
    std::string_view record;
    long long n = 0;
    while (stream.Next(record, n))
        if (!keep.Take(record, n)) break;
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
    fields_.clear();
    header_.clear();
    handed_ = 0;
    stream_ = std::make_unique<TTextRecordStream>(RecordSeparatorCustom(), TextQualifierCustom());
    stream_->Open(SourceFileName, kRunPiece);
    if (OnlyNulBytes(SourceFileName)) throw Exception(QStringLiteral("The file holds no text, only NUL bytes."));
    if (stream_->File().AtEnd() && stream_->File().Data().empty())
        throw Exception(QStringLiteral("The file is empty."));
    Advance();
    // A file that ends before the first row to import (a header alone, or one cut in it)
    // imports nothing: the log says so rather than a bare success.
    if (number_ == 0)
        Log().push_back(QStringLiteral("[Row 0] The file has no record from line %1 on: nothing was imported.").arg(RowFirst));
}

void TZqImportFromText::Advance() {
    record_ = std::string_view();
    number_ = 0;
    if (!stream_) return;
    const bool skipEmpty = Options & soSkipEmptyRow;
    std::string_view record;
    long long n = 0;
    while (stream_->Next(record, n) && n <= RowLast) {
        // A quote that runs to the end of the file has taken in every record after it.
        if (const long long line = stream_->UnclosedQuoteLine())
            throw Exception(QStringLiteral("The file is damaged: the quote opened at line %1 is not closed before its end.").arg(line));
        // Blank records are dropped but still count in RowFirst and RowLast; a record of
        // delimiters only is a record of empty fields (a row of NULLs), not a blank one.
        if (skipEmpty && IsBlankRecord(record) && !HoldsDelimiter(record)) continue;
        if (n == static_cast<long long>(RowFirst) - 1) header_.assign(record);
        if (n < RowFirst) continue;
        record_ = record;
        number_ = n;
        ++handed_;
        return;
    }
}

void TZqImportFromText::Next() { Advance(); }

bool TZqImportFromText::HoldsDelimiter(std::string_view record) const {
    return !Fixed && HoldsDelimiterOf(record, FieldDelimiterCustom());
}

void TZqImportFromText::CloseSource() {
    record_ = std::string_view();
    number_ = 0;
    stream_.reset();
    fields_.clear();
}

bool TZqImportFromText::HasRecord() { return number_ > 0 && number_ <= RowLast; }

bool TZqImportFromText::SourcePosition(qint64& done, qint64& total) const {
    if (!stream_) return false;
    done = stream_->File().Position();
    total = stream_->File().Size();
    return true;
}

bool TZqImportFromText::ReadRecord() {
    if (!Fixed) SplitFieldPositions(FieldDelimiterCustom(), TextQualifierCustom(), record_, fields_);
    return TZqImportBaseComponent::ReadRecord();
}

QVariant TZqImportFromText::GetSourceValue(const QVariant& column) {
    const QString s = TZqImportBaseComponent::GetSourceValue(column).toString();
    if (s == textPrefix_) return QByteArray(record_.data(), static_cast<qsizetype>(record_.size()));
    std::string result;
    bool quoted = false;
    if (Fixed) {
        // Text<from>-<to>: characters of the line (UTF-8 counts characters, DOS text bytes).
        const qsizetype dash = s.indexOf(QLatin1Char('-'));
        bool okFrom = false, okTo = false;
        const long long from = dash < 0 ? 0 : s.mid(textPrefix_.size(), dash - textPrefix_.size()).toLongLong(&okFrom);
        const long long to = dash < 0 ? 0 : s.mid(dash + 1).toLongLong(&okTo);
        if (!okFrom || from < 1) return s.toUtf8();
        if (!okTo || to < 1 || to < from) return QByteArray();
        const bool utf8 = CharacterSet == TZqICharacterSet::csiANSI_WINDOWS;
        const size_t b = utf8 ? Utf8Offset(record_, from - 1) : std::min<size_t>(static_cast<size_t>(from - 1), record_.size());
        const size_t e = utf8 ? Utf8Offset(record_, to) : std::min<size_t>(static_cast<size_t>(to), record_.size());
        result = b < e ? std::string(record_.substr(b, e - b)) : std::string();
    } else {
        bool ok = false;
        const int n = s.startsWith(fieldPrefix_) ? s.mid(fieldPrefix_.size()).toInt(&ok) : 0;
        if (ok && n >= 1 && n <= static_cast<int>(fields_.size())) {
            const TTextFieldPosition& f = fields_[static_cast<size_t>(n - 1)];
            result = FieldText(record_, f, TextQualifierCustom());
            quoted = f.Quoted;
            // A qualified empty field ("") is the empty text; an empty one is no value.
            if (result.empty() && f.Quoted) return ImportEmptyText();
        } else if (s.startsWith(fieldPrefix_)) {
            return QByteArray();  // a field the line does not have
        } else {
            return s.toUtf8();
        }
    }
    // A delimiter the field's end took along is none of its text; a qualified field's is.
    if (!result.empty() && FieldDelimiterCustom() != '\0' && result.back() == FieldDelimiterCustom() && !quoted)
        result.pop_back();
    return QByteArray::fromStdString(result);
}
