#include "client/SQLScriptReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/MySQLParser.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"

namespace {

constexpr qint64 kBlockSize = 1 << 20;
// The most of a statement's first line a failure's message shows.
constexpr std::size_t kHeadBytes = 120;

bool IsUtf8Page(int codePage) { return codePage <= 0 || codePage == 65001; }

bool SamePage(int a, int b) { return IsUtf8Page(a) ? IsUtf8Page(b) : a == b; }

}  // namespace

TSQLScriptReader::TSQLScriptReader(const QString& fileName, int sourceCodePage, int targetCodePage)
    : file_(fileName), targetCodePage_(targetCodePage) {
    if (!file_.open(QIODevice::ReadOnly))
        throw EFOpenError("Cannot open file \"" + fileName.toStdString() + "\". " +
                          file_.errorString().toStdString());
    size_ = file_.size();

    char bom[3] = {0, 0, 0};
    const qint64 got = file_.peek(bom, 3);
    auto has = [&](const char* mark, int n) { return got >= n && std::memcmp(bom, mark, n) == 0; };
    if (has("\xEF\xBB\xBF", 3)) {
        file_.read(bom, 3);
        sourceCodePage_ = 65001;
    } else if (has("\xFF\xFE", 2)) {
        file_.read(bom, 2);
        encoding_ = Encoding::Utf16LE;
    } else if (has("\xFE\xFF", 2)) {
        file_.read(bom, 2);
        encoding_ = Encoding::Utf16BE;
    } else {
        sourceCodePage_ = sourceCodePage < 1 ? 0 : sourceCodePage;
    }
    if (encoding_ == Encoding::Bytes && !SamePage(sourceCodePage_, targetCodePage_))
        encoding_ = Encoding::Convert;
    bytesRead_ = file_.pos();
}

bool TSQLScriptReader::ReadMore() {
    const std::size_t old = raw_.size();
    raw_.resize(old + kBlockSize);
    const qint64 n = file_.read(raw_.data() + old, kBlockSize);
    if (n < 0) {
        raw_.resize(old);
        throw EReadError("Read error on \"" + file_.fileName().toStdString() + "\": " +
                         file_.errorString().toStdString());
    }
    raw_.resize(old + static_cast<std::size_t>(n));
    bytesRead_ += n;
    if (n == 0) eof_ = true;

    // Convert whole lines only, so that no character is split between two reads.
    std::size_t take = raw_.size();
    if (!eof_ && encoding_ != Encoding::Bytes) {
        std::size_t cut = std::string::npos;
        if (encoding_ == Encoding::Convert) {
            const std::size_t nl = raw_.rfind('\n');
            if (nl != std::string::npos) cut = nl + 1;
        } else {
            const char* pair = encoding_ == Encoding::Utf16LE ? "\n\0" : "\0\n";
            for (std::size_t p = raw_.size() & ~std::size_t(1); p >= 2; p -= 2) {
                if (raw_[p - 2] == pair[0] && raw_[p - 1] == pair[1]) {
                    cut = p;
                    break;
                }
            }
        }
        take = cut == std::string::npos ? 0 : cut;
    }
    if (take == 0) return n > 0;

    if (encoding_ == Encoding::Bytes) {
        text_.append(raw_, 0, take);
    } else {
        QString unicode;
        if (encoding_ == Encoding::Convert) {
            unicode = CodePageToUnicode(sourceCodePage_, std::string_view(raw_.data(), take));
        } else {
            const std::size_t units = take / 2;
            std::vector<char16_t> buf(units);
            for (std::size_t i = 0; i < units; ++i) {
                const auto lo = static_cast<unsigned char>(raw_[2 * i]);
                const auto hi = static_cast<unsigned char>(raw_[2 * i + 1]);
                buf[i] = encoding_ == Encoding::Utf16LE ? char16_t(lo | (hi << 8))
                                                        : char16_t((lo << 8) | hi);
            }
            unicode = QString::fromUtf16(buf.data(), static_cast<qsizetype>(units));
        }
        bool lossless = true;
        text_ += UnicodeToCodePage(targetCodePage_, unicode, &lossless);
        // A character the connection cannot hold would reach the server as "?".
        if (!lossless)
            throw EConvertError("The file \"" + file_.fileName().toStdString() +
                                "\" holds characters that the connection's code page " +
                                std::to_string(targetCodePage_) + " cannot hold");
    }
    raw_.erase(0, take);
    return true;
}

// Finds the places where one statement has ended and the next has not begun, with the
// tokenizer's rules for strings, names and comments.
void TSQLScriptReader::Scan(bool atEnd) {
    std::size_t size = text_.size();
    if (nulAt_ == std::string::npos) nulAt_ = text_.find('\0', scanPos_);
    if (nulAt_ != std::string::npos) {
        // Only the statements wholly before the NUL are split; the text ends there.
        size = nulAt_;
        atEnd = true;
    }
    std::size_t p = scanPos_;
    auto begin = [&] {
        if (statementEmpty_) {
            statementStart_ = p;
            starts_.push_back(p);
        }
        statementEmpty_ = false;
    };
    while (p < size) {
        const char c = text_[p];
        if (lineComment_) {
            if (c == '\n') lineComment_ = false;
            else {
                ++p;
                continue;
            }
        }
        if (blockComment_) {
            if (c == '*') {
                if (p + 1 >= size && !atEnd) break;
                if (p + 1 < size && text_[p + 1] == '/') {
                    blockComment_ = false;
                    p += 2;
                    continue;
                }
            }
            ++p;
            continue;
        }
        if (quote_) {
            if (c == '\\' && quote_ != '`') {
                if (p + 1 >= size && !atEnd) break;
                p += 2;
                continue;
            }
            if (c == quote_) quote_ = 0;
            ++p;
            continue;
        }
        // Between tokens.
        if (c == '\n') {
            if (statementEmpty_) {
                lastCut_ = p + 1;
                cutDelimiter_ = delimiter_;
            }
            ++p;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++p;
            continue;
        }
        if (statementEmpty_ && (c == 'd' || c == 'D')) {
            static constexpr std::string_view word = "DELIMITER";
            if (p + word.size() + 2 > size && !atEnd) break;
            bool match = p + word.size() < size;
            for (std::size_t i = 0; match && i < word.size(); ++i)
                match = (text_[p + i] & ~0x20) == word[i];
            if (match && (text_[p + word.size()] == ' ' || text_[p + word.size()] == '\t')) {
                const std::size_t nl = text_.find('\n', p);
                if (nl == std::string::npos && !atEnd) break;
                const std::size_t end = nl == std::string::npos ? size : nl;
                std::size_t s = p + word.size();
                while (s < end && (text_[s] == ' ' || text_[s] == '\t')) ++s;
                std::size_t e = s;
                while (e < end && static_cast<unsigned char>(text_[e]) > 32) ++e;
                const std::string d = text_.substr(s, e - s);
                if (!d.empty()) {
                    delimiter_ = d == ";" ? std::string() : d;
                    p = end;
                    continue;
                }
            }
        }
        if (!delimiter_.empty()) {
            if (p + delimiter_.size() > size && !atEnd) break;
            if (text_.compare(p, delimiter_.size(), delimiter_) == 0) {
                statementEmpty_ = true;
                p += delimiter_.size();
                continue;
            }
        } else if (c == ';') {
            statementEmpty_ = true;
            ++p;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') {
            quote_ = c;
            begin();
            ++p;
            continue;
        }
        if (c == '#') {
            lineComment_ = true;
            ++p;
            continue;
        }
        if (c == '-' || c == '/') {
            if (p + 2 >= size && !atEnd) break;
            const char n1 = p + 1 < size ? text_[p + 1] : '\0';
            if (c == '-' && n1 == '-') {
                const char n2 = p + 2 < size ? text_[p + 2] : '\0';
                if (static_cast<unsigned char>(n2) <= 32) {
                    lineComment_ = true;
                    p += 2;
                    continue;
                }
            }
            if (c == '/' && n1 == '*') {
                // Executable comments are statement text.
                const char n2 = p + 2 < size ? text_[p + 2] : '\0';
                if (n2 == '!' || n2 == 'M') begin();
                blockComment_ = true;
                p += 2;
                continue;
            }
        }
        begin();
        ++p;
    }
    scanPos_ = p;
}

void TSQLScriptReader::TakeChunk(std::size_t end) {
    std::string chunk;
    if (!chunkDelimiter_.empty()) chunk = "DELIMITER " + chunkDelimiter_ + "\n";
    chunk.append(text_, 0, end);
    std::vector<std::string> statements = SplitSQL(chunk);
    // The line of each statement's first token; when the splitter saw the chunk's
    // statements otherwise than the scanner, their lines are not known.
    std::vector<std::int64_t> lines;
    std::vector<std::string> heads;
    std::int64_t line = linesTaken_ + 1;
    std::size_t counted = 0;
    while (!starts_.empty() && starts_.front() < end) {
        const std::size_t at = starts_.front();
        starts_.pop_front();
        line += std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted),
                           text_.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        counted = at;
        lines.push_back(line);
        const std::size_t eol = std::min(text_.find('\n', at), end);
        heads.push_back(text_.substr(at, std::min<std::size_t>(eol - at, kHeadBytes + 8)));
    }
    if (lines.size() != statements.size()) {
        lines.assign(statements.size(), 0);
        heads.assign(statements.size(), std::string());
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
        ready_.push_back(std::move(statements[i]));
        readyLines_.push_back(lines[i]);
        readyHeads_.push_back(std::move(heads[i]));
    }
    for (std::size_t& at : starts_) at -= end;
    linesTaken_ += std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(end), '\n');
    text_.erase(0, end);
    scanPos_ -= end;
    statementStart_ = statementStart_ > end ? statementStart_ - end : 0;
    if (nulAt_ != std::string::npos) nulAt_ -= end;
    chunkDelimiter_ = cutDelimiter_;
    lastCut_ = 0;
}

bool TSQLScriptReader::Next(std::string& statement) {
    while (ready_.empty()) {
        if (lastCut_ > 0) {
            TakeChunk(lastCut_);
            continue;
        }
        if (nulAt_ != std::string::npos) {
            const std::size_t start = statementEmpty_ ? nulAt_ : statementStart_;
            const std::int64_t line =
                linesTaken_ + 1 + std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(start), '\n');
            throw EConvertError("\"" + file_.fileName().toStdString() + "\": " + NulStatementMessage(line));
        }
        if (eof_) {
            if (text_.empty()) return false;
            Scan(true);
            cutDelimiter_ = delimiter_;
            TakeChunk(text_.size());
            continue;
        }
        ReadMore();
        Scan(eof_);
    }
    statement = std::move(ready_.front());
    ready_.pop_front();
    statementLine_ = readyLines_.front();
    readyLines_.pop_front();
    statementHead_ = std::move(readyHeads_.front());
    readyHeads_.pop_front();
    ++statementNumber_;
    return true;
}

std::string TSQLScriptReader::Where(const std::string& statement) const {
    std::string first = statementLine_ > 0 ? statementHead_ : statement.substr(0, statement.find('\n'));
    while (!first.empty() && (first.back() == '\r' || first.back() == ' ' || first.back() == '\t'))
        first.pop_back();
    if (first.size() > kHeadBytes) {
        std::size_t cut = kHeadBytes;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(first[cut]) & 0xC0) == 0x80) --cut;
        first = first.substr(0, cut) + "...";
    }
    std::string where = "Statement " + std::to_string(statementNumber_);
    if (statementLine_ > 0) where += ", line " + std::to_string(statementLine_) + " of the file";
    return where + ": " + first;
}

int TSQLScriptReader::CountLinesStartingWith(
    const QString& fileName, const std::initializer_list<std::string_view>& words) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError("Cannot open file \"" + fileName.toStdString() + "\". " +
                          file.errorString().toStdString());
    std::size_t longest = 0;
    for (std::string_view w : words) longest = std::max(longest, w.size());

    int count = 0;
    std::string head;  // the start of the current line, up to the longest word
    bool judged = false;
    auto judge = [&] {
        if (judged) return;
        judged = true;
        for (std::string_view w : words)
            if (head.size() >= w.size() && head.compare(0, w.size(), w) == 0) {
                ++count;
                return;
            }
    };
    std::vector<char> buf(kBlockSize);
    for (;;) {
        const qint64 n = file.read(buf.data(), kBlockSize);
        if (n < 0)
            throw EReadError("Read error on \"" + fileName.toStdString() + "\": " +
                             file.errorString().toStdString());
        if (n == 0) break;
        for (qint64 i = 0; i < n; ++i) {
            const char c = buf[static_cast<std::size_t>(i)];
            if (c == '\n') {
                judge();
                head.clear();
                judged = false;
            } else if (!judged) {
                head += c;
                if (head.size() >= longest) judge();
            }
        }
    }
    if (!head.empty()) judge();
    return count;
}
