#include "client/SQLScriptReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/MySQLServer.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"

namespace {

// 1 MiB (1 << 20 = 1048576 bytes): the least each ReadMore asks for, and the buffer of
// CountLinesStartingWith.
constexpr qint64 kBlockSize = 1 << 20;
// The most of a statement's first line a failure's message shows.
constexpr std::size_t kHeadBytes = 120;

// Page 0 or below (the program's UTF-8) and page 65001 are both UTF-8, so SamePage treats them as
// one page.
bool IsUtf8Page(int codePage) { return codePage <= 0 || codePage == 65001; }

// Both UTF-8 forms count as the same page, e.g. SamePage(0, 65001) is true; any other page equals
// only itself.
bool SamePage(int a, int b) { return IsUtf8Page(a) ? IsUtf8Page(b) : a == b; }

}  // namespace

// The connection's own mapping is asked first; only a negative answer falls to the small table,
// matched after lower-casing the name, so "SJIS" finds the "sjis" entry. -1 when neither knows the
// set.
int PageOfCharset(std::string_view charset) {
    const int page = TMySQLServer::CodepageForCharset(charset);
    if (page >= 0) return page;
    static constexpr std::pair<std::string_view, int> kOthers[] = {
        {"sjis", 932}, {"ujis", 20932}, {"eucjpms", 20932}, {"gb2312", 20936}, {"greek", 28597}, {"hebrew", 28598}};
    const QString name = QString::fromLatin1(charset.data(), qsizetype(charset.size())).toLower();
    for (const auto& [set, codePage] : kOthers)
        if (name == QLatin1String(set.data(), qsizetype(set.size()))) return codePage;
    return -1;
}

// Binary search on the prefix length: fits is always a length known to convert losslessly (0 at
// first) and fails one known not to (the whole text, which the caller found lossy). Each probe
// trims a trailing high surrogate through whole, and out keeps the bytes of the last lossless
// probe. For 10 units whose unit 6 (from 0) is the first the page lacks: probes 5 (fits), 7
// (fails), 6 (fits), so it returns 6.
qsizetype FittingStart(int page, const QString& text, std::string& out) {
    const auto whole = [&](qsizetype k) { return k > 0 && text[k - 1].isHighSurrogate() ? k - 1 : k; };
    out.clear();
    qsizetype fits = 0, fails = text.size();
    while (fails - fits > 1) {
        const qsizetype mid = fits + (fails - fits) / 2;
        bool lossless = true;
        std::string bytes = UnicodeToCodePage(page, text.left(whole(mid)), &lossless);
        if (lossless) {
            fits = mid;
            out = std::move(bytes);
        } else {
            fails = mid;
        }
    }
    return whole(fits);
}

// followed_ is updated before the page is compared, so a later switch back to a set of the same
// page is not reported again. A charset still unknown, empty or equal to the last one followed
// gives nothing.
std::optional<int> TSetFollower::Switched(const TStatementSplitter& splitter, int binaryPage) {
    const std::optional<std::string>& charset = splitter.Session().Charset();
    if (!charset || charset->empty() || *charset == followed_) return std::nullopt;
    followed_ = *charset;
    const int page = *charset == "binary" ? binaryPage : PageOfCharset(*charset);
    // No change when both the new and the current set have no page, or when both pages are the
    // same (the UTF-8 forms alike).
    if (page < 0 ? page_ < 0 : page_ >= 0 && SamePage(page, page_)) return std::nullopt;
    return page;
}

QString TSetFollower::Held(std::string_view rest) const {
    // Below 0 the bytes given were ASCII alone, which Latin-1 decodes to the same characters.
    return page_ < 0 ? QString::fromLatin1(rest.data(), qsizetype(rest.size())) : CodePageToUnicode(page_, rest);
}

QString TSetFollower::Give(TStatementSplitter& splitter, int page, const QString& text, bool replace) {
    // Set first, so Held and Page read the new page for whatever the splitter keeps from now.
    page_ = page;
    std::string bytes;
    qsizetype held = 0;
    if (page < 0 || !IsCodePageInstalled(page)) {
        // A set no page here writes: ASCII only, which every client set reads alike.
        while (held < text.size() && text[held].unicode() < 0x80) ++held;
        // held counts only ASCII units, so toLatin1 keeps them unchanged.
        bytes = text.left(held).toLatin1().toStdString();
    } else {
        bool lossless = true;
        // The whole text is tried at once; the line-by-line pass runs only when that is lossy.
        bytes = UnicodeToCodePage(page, text, &lossless);
        held = text.size();
        if (!lossless) {
            // Line by line up to the first the page cannot hold whole; a switch further on
            // that line reads what stands after it in its own set.
            bytes.clear();
            for (held = 0; held < text.size();) {
                const qsizetype nl = text.indexOf(QLatin1Char('\n'), held);
                const qsizetype end = nl < 0 ? text.size() : nl + 1;
                const QString line = text.mid(held, end - held);
                std::string lineBytes = UnicodeToCodePage(page, line, &lossless);
                if (!lossless) {
                    // The failing line contributes just its fitting start, and held stops at its
                    // first character the page lacks. For "a\nbé\n" with é not held: "a\n" goes
                    // whole, then "b", and held ends at 3.
                    held += FittingStart(page, line, lineBytes);
                    bytes += lineBytes;
                    break;
                }
                bytes += lineBytes;
                held = end;
            }
        }
    }
    // Anything not given means the splitter must not take the end of what it holds as the end of
    // the text.
    const bool more = held < text.size();
    // FollowCharset replaces the splitter's rest with its re-encoding; a plain append is the other
    // use.
    if (replace) splitter.ReplaceRest(bytes, more);
    else splitter.Append(bytes);
    splitter.SetCutShort(more);
    return text.mid(held);
}

TSQLScriptReader::TSQLScriptReader(const QString& fileName, int sourceCodePage, int targetCodePage)
    : file_(fileName), sets_(targetCodePage) {
    // The splitter first reads as the connection's page's charset, until SetSession or a switch
    // tells otherwise.
    TScriptSession session;
    session.Charset = TMySQLServer::CharsetForCodepage(targetCodePage);
    splitter_.SetSession(session);
    if (!file_.open(QIODevice::ReadOnly))
        throw EFOpenError("Cannot open file \"" + fileName.toStdString() + "\". " +
                          file_.errorString().toStdString());
    size_ = file_.size();

    // peek leaves the file position unchanged; the mark is then consumed by read only when found.
    // A UTF-8 mark overrides sourceCodePage, and a UTF-16 mark leaves sourceCodePage_ at 0.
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
        // Any page below 1 becomes 0, the UTF-8 form.
        sourceCodePage_ = sourceCodePage < 1 ? 0 : sourceCodePage;
    }
    // Bytes pass unchanged only when the file's page and the target's are the same (UTF-8 forms
    // alike); UTF-16 always converts.
    if (encoding_ == Encoding::Bytes && !SamePage(sourceCodePage_, targetCodePage))
        encoding_ = Encoding::Convert;
    // Fixed here: encoding_ may later turn to Bytes after a switch, but converts_ stays true, so
    // FollowCharset keeps following switches.
    converts_ = encoding_ != Encoding::Bytes;
    // Starts after the byte-order mark: 3, 2 or 0 bytes in.
    bytesRead_ = file_.pos();
}

QString TSQLScriptReader::Decoded(std::string_view bytes) const {
    if (encoding_ == Encoding::Convert) return CodePageToUnicode(sourceCodePage_, bytes);
    // An odd trailing byte is dropped; callers pass whole lines or whole units. In UTF-16 LE the
    // bytes 41 00 give U+0041.
    const std::size_t units = bytes.size() / 2;
    std::vector<char16_t> buf(units);
    for (std::size_t i = 0; i < units; ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        buf[i] = encoding_ == Encoding::Utf16LE ? char16_t(lo | (hi << 8)) : char16_t((lo << 8) | hi);
    }
    return QString::fromUtf16(buf.data(), static_cast<qsizetype>(units));
}

std::string TSQLScriptReader::Converted(std::string_view bytes, bool& lossless) const {
    lossless = true;
    // lossless turns false when a character is missing from the page the text is sent in now.
    return UnicodeToCodePage(sets_.Page(), Decoded(bytes), &lossless);
}

std::size_t TSQLScriptReader::LineEnd(std::size_t from, std::size_t limit) const {
    // Only an LF byte ends a line here; a line ended by CR alone runs on to the next LF or to
    // limit.
    if (encoding_ == Encoding::Convert) {
        const std::size_t nl = raw_.find('\n', from);
        return nl == std::string::npos || nl >= limit ? limit : nl + 1;
    }
    const bool le = encoding_ == Encoding::Utf16LE;
    // Steps by whole units from from, so from must lie on a unit boundary.
    for (std::size_t p = from; p + 2 <= limit; p += 2) {
        const char unit = le ? raw_[p] : raw_[p + 1];
        const char zero = le ? raw_[p + 1] : raw_[p];
        if (zero == '\0' && unit == '\n') return p + 2;
    }
    return limit;
}

void TSQLScriptReader::ReadMore() {
    // A character the session's set cannot hold would reach the server as "?".
    if (blocked_)
        throw EConvertError("The file \"" + file_.fileName().toStdString() + "\" holds characters that " +
                            (switched_ ? "the code page " : "the connection's code page ") +
                            std::to_string(sets_.Page()) + (switched_ ? " of the script's character set" : "") +
                            " cannot hold");
    // A token longer than a block (a big value) is scanned again from its start when the
    // next piece arrives; reading at least as much as is held keeps that to a few times.
    const qint64 want = std::max<qint64>(kBlockSize, qint64(splitter_.Held()));
    // block_ only grows, and is reused by later reads.
    if (qint64(block_.size()) < want) block_.resize(std::size_t(want));
    const qint64 n = file_.read(block_.data(), want);
    if (n < 0)
        throw EReadError("Read error on \"" + file_.fileName().toStdString() + "\": " +
                         file_.errorString().toStdString());
    bytesRead_ += n;
    // A zero-byte read marks the end of the file.
    if (n == 0) eof_ = true;
    if (encoding_ == Encoding::Bytes) {
        splitter_.Append(std::string_view(block_.data(), std::size_t(n)));
        // Finish tells the splitter nothing follows what it holds.
        if (eof_) splitter_.Finish();
        return;
    }

    // raw_ still begins with the unfinished line of earlier reads.
    raw_.append(block_.data(), std::size_t(n));
    // Convert whole lines only, so that no character is split between two reads.
    std::size_t take = raw_.size();
    // Before the end, the cut falls after the last CR or LF (in UTF-16, a CR or LF unit with a
    // zero high byte); with none, nothing is converted this time and raw_ keeps growing. At the
    // end everything is taken.
    if (!eof_) {
        std::size_t cut = std::string::npos;
        if (encoding_ == Encoding::Convert) {
            const std::size_t nl = raw_.find_last_of("\r\n");
            if (nl != std::string::npos) cut = nl + 1;
        } else {
            const bool le = encoding_ == Encoding::Utf16LE;
            // The length is rounded down to whole 2-byte units before scanning back.
            for (std::size_t p = raw_.size() & ~std::size_t(1); p >= 2; p -= 2) {
                const char unit = le ? raw_[p - 2] : raw_[p - 1];
                const char zero = le ? raw_[p - 1] : raw_[p - 2];
                if (zero == '\0' && (unit == '\n' || unit == '\r')) {
                    cut = p;
                    break;
                }
            }
        }
        take = cut == std::string::npos ? 0 : cut;
    }
    if (take > 0) {
        bool lossless = true;
        std::string text = Converted(std::string_view(raw_.data(), take), lossless);
        if (!lossless) {
            // What stands before the first character that the set cannot hold goes on: a
            // statement there, on an earlier line or on the same, may switch the set
            // before that character is read.
            text.clear();
            // Line by line; the first line not taken whole sets blocked_, and take shrinks to the
            // bytes converted, so raw_ keeps the rest beginning with that character.
            std::size_t at = 0;
            while (at < take) {
                const std::size_t end = LineEnd(at, take);
                at += ConvertedStart(std::string_view(raw_.data() + at, end - at), text);
                if (at < end) {
                    blocked_ = true;
                    break;
                }
            }
            take = at;
        }
        splitter_.Append(text);
        // Tells the splitter whether its text stops short of the file.
        splitter_.SetCutShort(blocked_);
        raw_.erase(0, take);
    }
    // When blocked at the end the splitter is not finished: the next ReadMore raises unless a
    // switch clears blocked_ first.
    if (eof_ && !blocked_) splitter_.Finish();
}

// Returns 0 when not even the first character fits, so the caller blocks without taking anything
// from that line.
std::size_t TSQLScriptReader::ConvertedStart(std::string_view line, std::string& text) const {
    bool lossless = true;
    std::string whole = Converted(line, lossless);
    if (lossless) {
        text += whole;
        return line.size();
    }
    const QString unicode = Decoded(line);
    std::string part;
    const qsizetype units = FittingStart(sets_.Page(), unicode, part);
    if (units == 0) return 0;
    // In UTF-16 each unit is 2 bytes, so 5 units are 10 bytes of the line.
    std::size_t bytes = std::size_t(units) * 2;
    if (encoding_ == Encoding::Convert) {
        // Where those characters end in the file's bytes: the length of their bytes in its
        // page, taken only where exactly they decode there (else the line waits whole).
        bytes = UnicodeToCodePage(sourceCodePage_, unicode.left(units)).size();
        // The prefix's length in the file's bytes is taken only when those bytes decode back to
        // exactly the same characters; otherwise 0 makes the whole line wait.
        if (bytes > line.size() || CodePageToUnicode(sourceCodePage_, line.substr(0, bytes)) != unicode.left(units))
            return 0;
    }
    text += part;
    return bytes;
}

TSQLScriptReader::~TSQLScriptReader() {
    // Only a started read-ahead thread needs stopping.
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so the worker's wait predicates (room and asked_) see it; both waits
        // wake and return.
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TSQLScriptReader::FollowCharset() {
    // The file's bytes go as they stand (its page is the connection's).
    if (!converts_) return;
    // UTF-16 files never return to Bytes, since their units are not the session's bytes.
    const bool utf16 = encoding_ == Encoding::Utf16LE || encoding_ == Encoding::Utf16BE;
    // Binary: the file's own bytes.
    const std::optional<int> switched = sets_.Switched(splitter_, utf16 ? CP_UTF8 : sourceCodePage_);
    if (!switched) return;
    const int page = *switched;
    const std::string file = "\"" + file_.fileName().toStdString() + "\": ";
    const std::string to = "the statement at line " + std::to_string(splitter_.StatementLine()) +
                           " switches the session to the character set " + sets_.Set();
    // A set with no installed page stops the script at the switching statement with EConvertError.
    if (page < 0 || !IsCodePageInstalled(page))
        throw EConvertError(file + to + ", in which the file's text cannot be sent; the script is not run from there on");
    // The file's own bytes end where a block ended, perhaps inside a character: their last
    // line waits with the bytes not read yet, converted once it is whole.
    std::string_view text = splitter_.Rest();
    std::string tail;
    // In converted modes the splitter holds only whole lines, so only the Bytes mode before the
    // end needs the tail held back.
    if (encoding_ == Encoding::Bytes && !eof_) {
        const std::size_t lineEnd = text.find_last_of("\r\n");
        const std::size_t cut = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
        tail = text.substr(cut);
        text = text.substr(0, cut);
    }
    // The rest is decoded with the old page, before Give or SetPage changes it.
    const QString held = sets_.Held(text);
    // The held-back tail goes in front of the unconverted bytes, keeping the file's order.
    raw_.insert(0, tail);
    switched_ = true;
    // Back to the file's own page: the held text is re-encoded into it, and the tail and
    // unconverted bytes, already in that page, follow unchanged.
    if (!utf16 && SamePage(sourceCodePage_, page)) {
        // From here the file's bytes are the session's.
        encoding_ = Encoding::Bytes;
        // Bytes passed unchanged cannot be blocked, so any earlier block is dropped.
        blocked_ = false;
        sets_.SetPage(page);
        splitter_.SetCutShort(false);
        splitter_.ReplaceRest(UnicodeToCodePage(page, held) + raw_);
        raw_.clear();
        if (eof_) splitter_.Finish();
        return;
    }
    // A Bytes file whose new page differs from its own starts converting from here.
    if (!utf16) encoding_ = Encoding::Convert;
    // What the new set cannot hold waits, in the file's bytes, for a set that holds it
    // (refused when reached otherwise).
    const QString waiting = sets_.Give(splitter_, page, held, true);
    // Characters that wait go back in front of raw_ in the file's encoding, so ReadMore raises at
    // them unless another switch comes first.
    blocked_ = !waiting.isEmpty();
    if (blocked_ && splitter_.CutAtNul())
        throw EConvertError(file + to + ", which cannot hold every character of the file's text after it");
    if (blocked_) raw_.insert(0, FileBytes(waiting));
}

// The inverse of Decoded: the source page's bytes, or each UTF-16 unit as two bytes in the file's
// order; U+00E9 in LE becomes E9 00.
std::string TSQLScriptReader::FileBytes(const QString& text) const {
    if (encoding_ == Encoding::Convert) return UnicodeToCodePage(sourceCodePage_, text);
    std::string bytes;
    bytes.reserve(std::size_t(text.size()) * 2);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const char lo = char(u & 0xFF), hi = char(u >> 8);
        bytes += encoding_ == Encoding::Utf16LE ? lo : hi;
        bytes += encoding_ == Encoding::Utf16LE ? hi : lo;
    }
    return bytes;
}

bool TSQLScriptReader::ReadOne(Item& item) {
    // Followed before each cut, so the text behind the last statement is in the set that statement
    // set.
    FollowCharset();
    for (;;) {
        try {
            if (splitter_.Next(item.statement)) break;
        } catch (const EConvertError& e) {
            // The splitter's conversion errors gain the file's name; other exceptions pass
            // unchanged.
            throw EConvertError("\"" + file_.fileName().toStdString() + "\": " + e.what());
        }
        // The splitter neither gives a statement nor is done: it needs more text, so another block
        // is read.
        if (splitter_.Done()) return false;
        ReadMore();
    }
    item.line = splitter_.StatementLine();
    item.head = splitter_.StatementHead();
    item.bytesRead = bytesRead_;
    item.reading = splitter_.StatementReading();
    // Only with an asker is the session asked after a statement that changed it.
    item.askAfter = asker_ && splitter_.NeedsSession();
    // A swap: the splitter gets the item's old vector back, so its storage is reused.
    splitter_.SwapTokens(item.tokens);
    return true;
}

TScriptSession ScriptSessionOf(TMySQLServer& server) {
    server.CheckConnected();
    // The handle stays locked for the query and the reading of its result.
    auto lock = server.LockHandle();
    return ScriptSessionOf(server.Handle(), server.ServerVersion(), server.IntVer());
}

TScriptSession ScriptSessionOf(MYSQL* handle, const std::string& serverVersion, std::uint32_t intVer) {
    TScriptSession session;
    // The server's kind and version are filled even when there is no handle.
    session.Server = {intVer, serverVersion.find("MariaDB") != std::string::npos};
    if (!handle) return session;
    static const std::string query = "select @@session.sql_mode, @@session.character_set_client";
    const TMySQLFunctions& f = MySQLFunctions();
    // A failed query raises through RaiseMySQLError.
    if (f.mysql_real_query(handle, query.data(), query.size()) != 0) TMySQLServer::RaiseMySQLError(handle, {}, intVer);
    TMySQLResult result = TMySQLResult::Use(handle, intVer);
    // Values are taken only from a row of exactly two fields; a NULL value leaves its field unset.
    if (MYSQL_ROW row = result ? result.Fetch() : nullptr; row && result.NumFields() == 2) {
        const unsigned long* lengths = result.Lengths();
        if (row[0]) session.SqlMode = std::string(row[0], lengths[0]);
        if (row[1]) session.Charset = std::string(row[1], lengths[1]);
    }
    result.Free();
    // Any further results are discarded so the handle is ready for its next command.
    TMySQLServer::DiscardResults(handle, intVer);
    return session;
}

TScriptSession ScriptSessionFor(std::string_view text, MYSQL* handle, const std::string& serverVersion,
                                std::uint32_t intVer) {
    TScriptSession session;
    session.Server = {intVer, serverVersion.find("MariaDB") != std::string::npos};
    // No handle, or text whose tokens no reading changes: only the server info is filled.
    if (!handle || ReadsAlikeInEverySession(text)) return session;
    const TMySQLFunctions& f = MySQLFunctions();
    unsigned int status = 0;
    if (!f.mariadb_get_infov || f.mariadb_get_infov(handle, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0)
        return ScriptSessionOf(handle, serverVersion, intVer);
    session.NoBackslashEscapes = (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0;
    if (const char* charset = f.mysql_character_set_name ? f.mysql_character_set_name(handle) : nullptr) session.Charset = charset;
    // With no double quote in the text, ANSI_QUOTES cannot change the split.
    if (text.find('"') == std::string_view::npos) return session;
    TScriptSession ansi = session;
    ansi.AnsiQuotes = true;
    try {
        // Splitting the same text with and without ANSI_QUOTES: equal results keep the cheap
        // session, while a difference or a conversion error falls to the query.
        if (SplitSQL(text, session) == SplitSQL(text, ansi)) return session;
    } catch (const EConvertError&) {
    }
    return ScriptSessionOf(handle, serverVersion, intVer);
}

void TSQLScriptReader::FollowSession(TMySQLServer& server) {
    SetSession(ScriptSessionOf(server));
    // The asker holds server by reference, so the server must outlive the reader's use.
    SetSessionAsker([&server] { return ScriptSessionOf(server); });
}

void TSQLScriptReader::AskSession() {
    // The statement that left the reading not known has run: the session says what it set.
    askPending_ = false;
    // Runs on the caller's thread, once the statement that set askAfter has run.
    TScriptSession session = asker_();
    if (!readAhead_) {
        splitter_.SetSession(session);
        return;
    }
    {
        // With read-ahead the worker waits for asked_ in ReadAhead and applies it itself.
        std::lock_guard<std::mutex> lock(mutex_);
        asked_ = std::move(session);
    }
    changed_.notify_all();
}

namespace {

// What waits for the caller at most: statements and their tokens, by the memory they hold.
constexpr std::size_t kAheadBytes = 4 << 20;
// A batch is handed over at this weight or count, or at once when the caller waits.
constexpr std::size_t kBatchBytes = 256 << 10;
constexpr std::size_t kBatchItems = 256;
// Batches kept for refilling, and the largest statement storage they keep.
constexpr std::size_t kSpareBatches = 2;
// 64 KiB: statement storage above this is freed on recycling; below it the storage is kept.
constexpr std::size_t kKeptCapacity = 64 << 10;

template <class T>
void Release(T& value, std::size_t bytes) {
    // Swapping with a fresh value frees the storage: a 1 MiB statement string is freed, a 4 KiB
    // one kept.
    if (bytes > kKeptCapacity) T().swap(value);
}

}  // namespace

TSQLScriptReader::Batch TSQLScriptReader::TakeSpare() {
    // With no spare, a fresh empty batch.
    if (spare_.empty()) return Batch();
    Batch batch = std::move(spare_.back());
    spare_.pop_back();
    return batch;
}

void TSQLScriptReader::Recycle(Batch&& batch) {
    // At most kSpareBatches (2) are kept; later ones are dropped with their storage.
    if (spare_.size() >= kSpareBatches) return;
    for (std::size_t i = 0; i < batch.count; ++i) {
        Item& item = batch.items[i];
        Release(item.statement, item.statement.capacity());
        Release(item.tokens, item.tokens.capacity() * sizeof(TStatementToken));
        item.error = nullptr;
        item.askAfter = false;
        item.end = false;
    }
    batch.count = 0;
    batch.bytes = 0;
    spare_.push_back(std::move(batch));
}

void TSQLScriptReader::ReadAhead() {
    Batch batch;
    for (;;) {
        // New items are added only past those kept from a recycled batch.
        if (batch.items.size() <= batch.count) batch.items.emplace_back();
        Item& item = batch.items[batch.count++];
        try {
            item.end = !ReadOne(item);
        } catch (...) {
            item.error = std::current_exception();
            item.end = true;
        }
        const bool end = item.end;
        const bool ask = !end && item.askAfter;
        // Weighed by capacity, the memory actually held rather than the text's length.
        batch.bytes += item.statement.capacity() + item.head.capacity() +
                       item.tokens.capacity() * sizeof(TStatementToken);
        // Filling goes on until the end, a session ask, 256 KiB, 256 items, or a waiting caller.
        if (!end && !ask && batch.bytes < kBatchBytes && batch.count < kBatchItems &&
            !callerWaits_.load(std::memory_order_relaxed))
            continue;
        std::unique_lock<std::mutex> lock(mutex_);
        // An empty queue always takes a batch, even one over 4 MiB, so a single huge statement
        // cannot stall both threads.
        const auto room = [&] { return stop_ || queue_.empty() || queuedBytes_ + batch.bytes <= kAheadBytes; };
        if (!room()) {
            readerWaits_ = true;
            changed_.wait(lock, room);
            readerWaits_ = false;
        }
        if (stop_) return;
        // Items left over from a fuller use of the batch would hold storage not weighed.
        batch.items.resize(batch.count);
        queuedBytes_ += batch.bytes;
        queue_.push_back(std::move(batch));
        const bool wake = callerWaits_.load(std::memory_order_relaxed);
        // Taken under the lock, since Recycle on the caller's thread also touches spare_.
        batch = TakeSpare();
        if (ask) {
            // Nothing more is cut until the statement has run and the session is known.
            if (wake) changed_.notify_all();
            // The caller must run the batch just queued and call AskSession before anything more
            // is cut.
            changed_.wait(lock, [&] { return stop_ || asked_.has_value(); });
            if (stop_) return;
            splitter_.SetSession(*asked_);
            asked_.reset();
            continue;
        }
        lock.unlock();
        if (wake) changed_.notify_all();
        // After the last item (the end or an error) the worker leaves.
        if (end) return;
    }
}

bool TSQLScriptReader::Next(std::string& statement) {
    if (ended_) return false;
    // The previous statement has run by now, so the session is asked before the next is cut.
    if (askPending_) AskSession();
    if (!readAhead_) {
        // The caller's last string is filled again.
        current_.statement.swap(statement);
        bool more = false;
        try {
            more = ReadOne(current_);
        } catch (...) {
            // A refused or unreadable file gives nothing more.
            ended_ = true;
            statement.swap(current_.statement);
            throw;
        }
        statement.swap(current_.statement);
        if (!more) {
            ended_ = true;
            return false;
        }
        // The next call asks the session first.
        askPending_ = current_.askAfter;
        ++statementNumber_;
        return true;
    }
    if (takenPos_ >= taken_.count) {
        // The worker starts on the first call that needs a batch.
        if (!thread_.joinable()) thread_ = std::thread([this] { ReadAhead(); });
        // The last statement stays at hand for Where and Tokens.
        if (cur_ != &current_) {
            // The last item moves out before taken_ is recycled, so cur_ keeps pointing at live
            // storage.
            current_ = std::move(*const_cast<Item*>(cur_));
            cur_ = &current_;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // Recycled under the lock, since spare_ is shared with the worker.
        if (taken_.count > 0) Recycle(std::move(taken_));
        if (queue_.empty()) {
            callerWaits_.store(true, std::memory_order_relaxed);
            // Only the worker pushes to the queue, and it always ends by queuing an end item, so
            // this wait returns.
            changed_.wait(lock, [&] { return !queue_.empty(); });
            callerWaits_.store(false, std::memory_order_relaxed);
        }
        taken_ = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= taken_.bytes;
        // The reader is woken only when it waits for room, which this batch just freed.
        const bool wake = readerWaits_;
        lock.unlock();
        if (wake) changed_.notify_all();
        takenPos_ = 0;
    }
    Item& item = taken_.items[takenPos_++];
    if (item.end) {
        ended_ = true;
        // An error from the worker is raised once, at the point it arose.
        if (item.error) std::rethrow_exception(item.error);
        return false;
    }
    // The caller's last string goes back with the batch, to be filled again.
    statement.swap(item.statement);
    cur_ = &item;
    askPending_ = item.askAfter;
    ++statementNumber_;
    return true;
}

TJoinedStatements::Place TSQLScriptReader::Here(const std::string& statement) const {
    TJoinedStatements::Place place;
    place.number = statementNumber_;
    place.line = StatementLine();
    // Without a line, the head falls back to the statement text up to its first LF.
    place.head = place.line > 0 ? cur_->head : statement.substr(0, statement.find('\n'));
    return place;
}

std::string TSQLScriptReader::Where(const std::string& statement) const { return Where(Here(statement)); }

std::string TSQLScriptReader::Where(const TJoinedStatements::Place& place) {
    std::string first = place.head;
    // Trailing CR, spaces and tabs are dropped before the length is checked.
    while (!first.empty() && (first.back() == '\r' || first.back() == ' ' || first.back() == '\t'))
        first.pop_back();
    if (first.size() > kHeadBytes) {
        std::size_t cut = kHeadBytes;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(first[cut]) & 0xC0) == 0x80) --cut;
        first = first.substr(0, cut) + "...";
    }
    std::string where = "Statement " + std::to_string(place.number);
    if (place.line > 0) where += ", line " + std::to_string(place.line) + " of the file";
    return where + ": " + first;
}

int TSQLScriptReader::CountLinesStartingWith(
    const QString& fileName, const std::initializer_list<std::string_view>& words) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError("Cannot open file \"" + fileName.toStdString() + "\". " +
                          file.errorString().toStdString());
    // Only the first longest bytes of a line are ever compared.
    std::size_t longest = 0;
    for (std::string_view w : words) longest = std::max(longest, w.size());

    int count = 0;
    std::string head;  // the start of the current line, up to the longest word
    bool judged = false;
    // judged is set whether or not a word matched, so a line is counted at most once.
    auto judge = [&] {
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
        const char* const begin = buf.data();
        const char* const end = begin + n;
        // The next CR and LF of the block, found once each: a search for one that the
        // block lacks would otherwise run to the block's end at every line.
        const char* nextCr = nullptr;
        const char* nextLf = nullptr;
        for (const char* p = begin; p < end;) {
            // n stops at a line end, so a word longer than its line never matches; an empty word
            // matches every line, even an empty one.
            if (!judged && head.empty() && std::size_t(end - p) >= longest) {
                // The line's start lies whole in the block: compared in place.
                std::size_t n = 0;
                while (n < longest && p[n] != '\n' && p[n] != '\r') ++n;
                for (std::string_view w : words)
                    if (w.size() <= n && (w.empty() || (p[0] == w[0] && std::memcmp(p, w.data(), w.size()) == 0))) {
                        ++count;
                        break;
                    }
                judged = true;
                continue;
            }
            // Near a block's end the line start is collected byte by byte into head, across blocks
            // if needed.
            if (!judged) {
                const char c = *p;
                if (c == '\n' || c == '\r') {
                    // A line shorter than longest is judged at its end, then falls through to
                    // start the next line.
                    judge();
                } else {
                    head += c;
                    if (head.size() >= longest) judge();
                    ++p;
                    continue;
                }
            } else {
                // Each cached position is searched again only once p has passed it; end means the
                // block has no more of that byte.
                if (nextCr != end && (!nextCr || nextCr < p)) {
                    nextCr = static_cast<const char*>(std::memchr(p, '\r', std::size_t(end - p)));
                    if (!nextCr) nextCr = end;
                }
                if (nextLf != end && (!nextLf || nextLf < p)) {
                    nextLf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
                    if (!nextLf) nextLf = end;
                }
                p = std::min(nextCr, nextLf);
                // No line end remains in this block: the line carries on, already judged, into the
                // next block.
                if (p == end) break;
            }
            // p stands on a line end: a new line begins behind it.
            ++p;
            head.clear();
            judged = false;
        }
    }
    // A last line without a line end still counts.
    if (!judged && !head.empty()) judge();
    return count;
}
