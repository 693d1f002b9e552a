#include "client/MySQLParser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/Exception.h"

namespace {

bool IsSeparator(unsigned char c) { return c >= 1 && c <= 32 && c != '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsHexDigit(unsigned char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool IsWordStart(unsigned char c) {
    return IsLetter(c) || c == '_' || c == '$' || c == '&' || c == '|';
}
bool IsWordChar(unsigned char c) { return IsWordStart(c) || IsDigit(c); }

// The end of a name in quotes opened at pos (backquotes, or "" and [] as the session
// reads them): the closing quote, doubled for one inside, and no escapes; characters of
// a multi-byte set are read whole, as a byte inside one may be the quote's.
std::size_t NameEnd(const char* d, std::size_t size, std::size_t pos, char close, TMultiByteKind mb) {
    std::size_t e = pos + 1;
    while (e < size) {
        if (mb != TMultiByteKind::None && static_cast<unsigned char>(d[e]) >= 0x81) {
            if (const std::size_t n = MultiByteLength(mb, d + e, size - e)) {
                e += n;
                continue;
            }
        }
        if (d[e++] != close) continue;
        if (e < size && d[e] == close) {
            ++e;
            continue;
        }
        return e;
    }
    return size;
}

// The bytes at which a string's scan must look: its quote, a line end, with escapes a
// backslash, in a multi-byte set every byte that may begin a character of two or more.
struct TStringStops {
    bool at[256] = {};
};
constexpr TStringStops StringStops(char quote, bool escapes, bool multiByte) {
    TStringStops stops;
    stops.at[static_cast<unsigned char>(quote)] = stops.at['\n'] = stops.at['\r'] = true;
    if (escapes) stops.at['\\'] = true;
    if (multiByte)
        for (int b = 0x81; b < 0x100; ++b) stops.at[b] = true;
    return stops;
}

// The end of a string opened at pos, as the server reads it: a doubled quote stands for
// one; with escapes a backslash takes the byte behind it (one byte, as the server's lexer
// does); a character of a multi-byte set is read whole, so a backslash or quote byte
// inside it is none. lineEnds is set when the string holds a line end.
template <bool kMultiByte, bool kEscapes>
std::size_t StringEnd(const char* d, std::size_t size, std::size_t pos, TMultiByteKind mb, bool& lineEnds) {
    static constexpr TStringStops single = StringStops('\'', kEscapes, kMultiByte);
    static constexpr TStringStops dbl = StringStops('"', kEscapes, kMultiByte);
    const char quote = d[pos];
    const bool* stops = quote == '\'' ? single.at : dbl.at;
    std::size_t e = pos + 1;
    for (;;) {
        while (e < size && !stops[static_cast<unsigned char>(d[e])]) ++e;
        if (e >= size) return size;
        const char ch = d[e];
        if (kMultiByte && static_cast<unsigned char>(ch) >= 0x81) {
            const std::size_t n = MultiByteLength(mb, d + e, size - e);
            e += n ? n : 1;
        } else if (kEscapes && ch == '\\') {
            if (e + 1 < size && (d[e + 1] == '\n' || d[e + 1] == '\r')) lineEnds = true;
            e += 2;
        } else if (ch != quote) {
            lineEnds = true;
            ++e;
        } else if (++e < size && d[e] == quote) {
            ++e;  // a doubled quote stands for one: the string goes on
        } else {
            return e;
        }
    }
}

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

std::vector<std::string> CommaTextList(std::string_view commaText) {
    std::vector<std::string> items;
    if (commaText.empty()) return items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = commaText.find(',', start);
        items.emplace_back(commaText.substr(start, comma == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

TBasicParser::TBasicParser(std::string_view text) { SetText(text); }

void TBasicParser::SetText(std::string_view text) {
    const std::size_t nul = text.find('\0');
    text_.assign(text.substr(0, nul));
    pos_ = 0;
    tokenStart_ = 0;
    token_.Kind = TokenKind::None;
    token_.Text.clear();
}

void TBasicParser::SetOperators(std::vector<std::string> v) {
    operators_ = std::move(v);
    IndexMarkers();
}
void TBasicParser::SetLineComments(std::vector<std::string> v) {
    lineComments_ = std::move(v);
    IndexMarkers();
}
void TBasicParser::SetBlockStarts(std::vector<std::string> v) {
    blockStarts_ = std::move(v);
    IndexMarkers();
}
void TBasicParser::SetBlockEnds(std::vector<std::string> v) {
    blockEnds_ = std::move(v);
    IndexMarkers();
}
void TBasicParser::SetMacroStarts(std::vector<std::string> v) {
    macroStarts_ = std::move(v);
    IndexMarkers();
}
void TBasicParser::SetMacroEnds(std::vector<std::string> v) {
    macroEnds_ = std::move(v);
    IndexMarkers();
}
void TBasicParser::SetHexPrefix(std::string prefix) {
    hexPrefix_ = std::move(prefix);
    IndexMarkers();
}

void TBasicParser::IndexMarkers() {
    firstChar_.fill(0);
    auto mark = [this](const std::vector<std::string>& list, std::uint8_t bit) {
        for (const std::string& entry : list)
            if (!entry.empty()) firstChar_[static_cast<unsigned char>(entry[0])] |= bit;
    };
    if (hexPrefix_.size() == 1 || hexPrefix_.size() == 2)
        firstChar_[static_cast<unsigned char>(hexPrefix_[0])] |= kHex;
    mark(lineComments_, kLineComment);
    mark(blockStarts_, kBlockStart);
    mark(blockEnds_, kBlockEnd);
    mark(macroStarts_, kMacroStart);
    mark(macroEnds_, kMacroEnd);
    mark(operators_, kOperator);
}

void TBasicParser::SkipBlanks() {
    while (pos_ < text_.size() && IsSeparator(static_cast<unsigned char>(text_[pos_]))) ++pos_;
}

std::string TBasicParser::TokenString() const {
    return text_.substr(tokenStart_, pos_ - tokenStart_);
}

std::uint8_t TBasicParser::ScanAt(std::string_view text, std::size_t pos, std::size_t& end,
                                  bool* lineEnds) const {
    const std::size_t size = text.size();
    // Tokens that may hold line ends say so; the others never do.
    bool ignored = false;
    bool& multiLine = lineEnds ? *lineEnds : ignored;
    multiLine = false;
    const char* d = text.data();
    auto at = [&](std::size_t p, const std::string& s) {
        return !s.empty() && p < size && size - p >= s.size() && d[p] == s[0] &&
               text.compare(p, s.size(), s) == 0;
    };
    const unsigned char c = static_cast<unsigned char>(d[pos]);
    if (c == '\n') {
        end = pos + 1;
        return TokenKind::LineFeed;
    }
    if (c == ';') {
        end = pos + 1;
        return TokenKind::StatementEnd;
    }

    if (const std::uint8_t marks = firstChar_[c]) {
        if ((marks & kHex) && at(pos, hexPrefix_)) {
            end = pos + hexPrefix_.size();
            while (end < size && IsHexDigit(static_cast<unsigned char>(d[end]))) ++end;
            return TokenKind::Hex;
        }
        if (marks & kLineComment) {
            for (const std::string& opener : lineComments_) {
                if (!at(pos, opener)) continue;
                // The server's rule: "--" comments only with a blank, a control character
                // (DEL among them) or the end behind it.
                if (serverDashComments_ && opener == "--" && pos + 2 < size &&
                    static_cast<unsigned char>(d[pos + 2]) > 32 && static_cast<unsigned char>(d[pos + 2]) != 127)
                    continue;
                end = pos + opener.size();
                if (serverLineComments_) {
                    // The CR of a CR LF stays outside, as the line's end.
                    while (end < size && d[end] != '\n' && !(d[end] == '\r' && end + 1 < size && d[end + 1] == '\n'))
                        ++end;
                } else {
                    while (end < size && d[end] != '\n' && d[end] != '\r') ++end;
                }
                return TokenKind::LineComment;
            }
        }
        if (marks & kBlockStart) {
            for (std::size_t i = 0; i < blockStarts_.size(); ++i) {
                if (!at(pos, blockStarts_[i])) continue;
                static const std::string none;
                const std::string& closer = i < blockEnds_.size() ? blockEnds_[i] : none;
                end = size;
                multiLine = true;
                if (serverDashComments_ && blockStarts_[i] == "/*" && closer == "*/" &&
                    (at(pos, "/*!") || at(pos, "/*M!"))) {
                    // The server reads an executable comment's text as statement text: a
                    // string, a name or a comment inside it holds "*/" without ending it.
                    std::size_t p = pos + blockStarts_[i].size();
                    const TMultiByteKind mb = reading_.MultiByte;
                    while (p < size) {
                        if (d[p] == '*' && p + 1 < size && d[p + 1] == '/') {
                            end = p + 2;
                            break;
                        }
                        const char ch = d[p];
                        if (mb != TMultiByteKind::None && static_cast<unsigned char>(ch) >= 0x81) {
                            const std::size_t n = MultiByteLength(mb, d + p, size - p);
                            p += n ? n : 1;
                            continue;
                        }
                        if (ch == '\'' || ch == '"' || ch == '`' || ch == '#' || (ch == '-' && p + 1 < size && d[p + 1] == '-') ||
                            (ch == '[' && reading_.BracketNames) || (ch == '/' && p + 1 < size && d[p + 1] == '*')) {
                            std::size_t e = p + 1;
                            ScanAt(text, p, e);
                            p = std::max(e, p + 1);
                        } else {
                            ++p;
                        }
                    }
                    return TokenKind::BlockComment;
                }
                if (!closer.empty()) {
                    const std::size_t found = text.find(closer, pos + blockStarts_[i].size());
                    if (found != std::string_view::npos) end = found + closer.size();
                }
                return TokenKind::BlockComment;
            }
        }
        if (marks & kBlockEnd) {
            for (const std::string& closer : blockEnds_)
                if (at(pos, closer)) {
                    end = pos + closer.size();
                    return TokenKind::BlockEnd;
                }
        }
        if (marks & kMacroStart) {
            if (c == '[' && reading_.BracketNames) {
                // MSSQL mode: [x] is a name.
                end = NameEnd(d, size, pos, ']', reading_.MultiByte);
                multiLine = true;
                return TokenKind::Word;
            }
            for (std::size_t i = 0; i < macroStarts_.size(); ++i) {
                if (!at(pos, macroStarts_[i])) continue;
                const std::string closer = i < macroEnds_.size() ? macroEnds_[i] : std::string();
                std::size_t scan = pos + macroStarts_[i].size();
                while (scan < size && !at(scan, closer) && d[scan] != ' ') ++scan;
                multiLine = true;
                end = scan >= size ? size : std::min(size, scan + closer.size());
                return TokenKind::Macro;
            }
        }
        if (marks & kMacroEnd) {
            for (const std::string& closer : macroEnds_)
                if (at(pos, closer)) {
                    end = pos + closer.size();
                    return TokenKind::Macro;
                }
        }
        if (marks & kOperator) {
            for (const std::string& op : operators_)
                if (at(pos, op)) {
                    end = pos + op.size();
                    return TokenKind::Operator;
                }
        }
    }

    if (c == '\'' || c == '"') {
        if (c == '"' && reading_.AnsiQuotes && multiLineStrings_) {
            // ANSI_QUOTES: "x" is a name.
            end = NameEnd(d, size, pos, '"', reading_.MultiByte);
            multiLine = true;
            return TokenKind::Word;
        }
        if (multiLineStrings_) {
            // The loop for the reading at hand: most scripts are read with escapes and
            // byte by byte, and their data is mostly strings.
            const TMultiByteKind mb = reading_.MultiByte;
            if (mb == TMultiByteKind::None)
                end = reading_.NoBackslashEscapes ? StringEnd<false, false>(d, size, pos, mb, multiLine)
                                                  : StringEnd<false, true>(d, size, pos, mb, multiLine);
            else
                end = reading_.NoBackslashEscapes ? StringEnd<true, false>(d, size, pos, mb, multiLine)
                                                  : StringEnd<true, true>(d, size, pos, mb, multiLine);
        } else {
            std::size_t e = pos + 1;
            while (e < size) {
                const char ch = d[e];
                if (ch == '\n' || ch == '\r') break;
                if (ch == '\\') {
                    ++e;
                    if (e < size && d[e] != '\n' && d[e] != '\r') ++e;
                    continue;
                }
                ++e;
                if (static_cast<unsigned char>(ch) == c) {
                    if (e < size && static_cast<unsigned char>(d[e]) == c) {
                        ++e;
                        continue;
                    }
                    break;
                }
            }
            end = e;
        }
        return TokenKind::String;
    }
    if (IsWordStart(c)) {
        end = pos + 1;
        while (end < size && IsWordChar(static_cast<unsigned char>(d[end]))) ++end;
        return TokenKind::Word;
    }
    if (c == '`') {
        multiLine = true;
        if (reading_.MultiByte != TMultiByteKind::None) {
            end = NameEnd(d, size, pos, '`', reading_.MultiByte);
            return TokenKind::Word;
        }
        // The name runs to its closing backquote; a doubled one stands for one, as the
        // server reads it ("`na``me`" is one name).
        std::size_t from = pos + 1;
        for (;;) {
            const std::size_t found = text.find('`', from);
            if (found == std::string_view::npos) {
                end = size;
                break;
            }
            if (found + 1 < size && d[found + 1] == '`') {
                from = found + 2;
                continue;
            }
            end = found + 1;
            break;
        }
        return TokenKind::Word;
    }
    if (IsDigit(c)) {
        end = pos + 1;
        while (end < size && IsDigit(static_cast<unsigned char>(d[end]))) ++end;
        const char after = end < size ? d[end] : '\0';
        if (after != '.' && after != 'E' && after != 'e') return TokenKind::Integer;
        int signs = 0;
        while (end < size) {
            const char ch = d[end];
            if (ch == '+' || ch == '-') {
                if (++signs >= 2) break;
            } else if (!IsDigit(static_cast<unsigned char>(ch)) && ch != '.' && ch != 'E' &&
                       ch != 'e') {
                break;
            }
            ++end;
        }
        static constexpr std::string_view typeLetters = "CDScds";
        if (end < size && typeLetters.find(d[end]) != std::string_view::npos) ++end;
        return TokenKind::Float;
    }
    // A character of a multi-byte set is one token, whatever bytes it holds.
    const std::size_t n = c >= 0x81 && reading_.MultiByte != TMultiByteKind::None ? MultiByteLength(reading_.MultiByte, d + pos, size - pos) : 0;
    end = pos + (n ? n : 1);
    return c;
}

void TBasicParser::NextToken() {
    SkipBlanks();
    tokenStart_ = pos_;
    if (pos_ >= text_.size()) {
        token_.Kind = TokenKind::End;
        token_.Text.clear();
        return;
    }
    std::size_t end = pos_;
    token_.Kind = ScanAt(text_, pos_, end);
    if (token_.Kind == TokenKind::LineFeed)
        token_.Text = " ";
    else
        token_.Text.assign(text_, pos_, end - pos_);
    pos_ = end;
}

void SetSQLMarkers(TBasicParser& parser) {
    parser.SetOperators(CommaTextList("+,-,*,/,=,||,&&,&,<>,|,<<,>>,>,<,~,!,%"));
    parser.SetHexPrefix("0x");
    parser.SetLineComments({"--", "#"});
    parser.SetBlockStarts({"/*"});
    parser.SetBlockEnds({"*/"});
    parser.SetMacroStarts({"["});
    parser.SetMacroEnds({"]"});
    // Scripts must reach the server as written, so tokens follow the server's rules.
    parser.SetServerDashComments(true);
    parser.SetMultiLineStrings(true);
}

std::string NulStatementMessage(std::int64_t line) {
    return "The statement at line " + std::to_string(line) +
           " holds a NUL character; the script is not run from there on";
}

TStatementSplitter::TStatementSplitter() { SetSQLMarkers(markers_); }

TStatementSplitter::~TStatementSplitter() = default;

void TStatementSplitter::SetSession(const TScriptSession& session) {
    tracker_.Start(session);
    SetReading();
}

void TStatementSplitter::SetReading() {
    const TSqlReading& reading = tracker_.Reading();
    markers_.SetReading(reading);
    careful_ = reading.MultiByte != TMultiByteKind::None || !reading.Known();
}

std::string ReadsOtherwiseMessage(std::int64_t line, const std::string& cause) {
    return "The statement at line " + std::to_string(line) +
           " ends in another place under the SQL mode or character set that an earlier statement may have set (\"" +
           cause + "\"), which is not known here; the script is not run from there on";
}

void TStatementSplitter::Compact() {
    if (pos_ == 0) return;
    // The run not yet copied points into the text that goes now; a statement kept as the
    // script holds it takes the separators read so far too.
    if (keepSource_ && open_) {
        if (spanEnd_ <= spanStart_) spanStart_ = sourceFrom_;
        spanEnd_ = pos_;
        sourceFrom_ = 0;
    }
    FlushSpan();
    text_.erase(0, pos_);
    pos_ = 0;
}

void TStatementSplitter::Append(std::string_view text) {
    if (finished_) return;
    Compact();
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        // The text ends here; the statement holding the NUL is refused when reached.
        text = text.substr(0, nul);
        nul_ = true;
        finished_ = true;
    }
    text_.append(text);
}

void TStatementSplitter::Finish() { finished_ = true; }

void TStatementSplitter::FlushSpan() {
    if (spanEnd_ > spanStart_) statement_.append(text_, spanStart_, spanEnd_ - spanStart_);
    spanStart_ = spanEnd_ = 0;
}

void TStatementSplitter::CountLineEnds(std::size_t from, std::size_t to) {
    const std::size_t size = text_.size();
    for (std::size_t i = from; i < to; ++i) {
        const char c = text_[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= size || text_[i + 1] != '\n'))) ++line_;
    }
}

// The end of the head of a statement that begins at start: its line's end, at most
// HeadBytes on, or the end of the text so far.
std::size_t TStatementSplitter::HeadEnd(std::size_t start) const {
    const char* from = text_.data() + start;
    std::size_t n = std::min(text_.size() - start, HeadBytes);
    if (const void* lf = std::memchr(from, '\n', n)) n = std::size_t(static_cast<const char*>(lf) - from);
    if (const void* cr = std::memchr(from, '\r', n)) n = std::size_t(static_cast<const char*>(cr) - from);
    return start + n;
}

void TStatementSplitter::AddToken(std::uint8_t kind, std::size_t start, std::size_t end) {
    const bool first = !open_;
    const bool blank = gap_ && open_;
    if (!open_) {
        open_ = true;
        line0_ = line_;
        // Statements of a script tend to be alike: room for one like the last saves
        // growing this one step by step.
        if (statement_.capacity() < lastSize_) statement_.reserve(std::min(lastSize_ + lastSize_ / 8, kReserveMost));
        firstLength_ = end - start;
        mentionsUserVariable_ = false;
        labelled_ = false;
        tokenCount_ = 0;
        head_.assign(text_, start, HeadEnd(start) - start);
    }
    // An executable comment may set a user variable too ("SELECT 1 /*!, @x := 'gbk' */").
    if (kind == '@' || (kind == TokenKind::BlockComment && std::memchr(text_.data() + start, '@', end - start)))
        mentionsUserVariable_ = true;
    if (kind != TokenKind::LineComment && kind != TokenKind::BlockComment && kind != TokenKind::BlockEnd &&
        ++tokenCount_ == 2 && kind == ':')
        labelled_ = true;
    std::size_t offset = 0;
    if (keepSource_) {
        // Everything from the statement's first token on is the statement's.
        if (spanEnd_ <= spanStart_) spanStart_ = first ? start : sourceFrom_;
        offset = statement_.size() + (start - spanStart_);
        spanEnd_ = end;
    } else if (spanEnd_ > spanStart_ &&
        (blank ? start == spanEnd_ + 1 && text_[spanEnd_] == ' ' : start == spanEnd_)) {
        offset = statement_.size() + (start - spanStart_);
        spanEnd_ = end;
    } else {
        FlushSpan();
        if (blank) statement_ += ' ';
        offset = statement_.size();
        spanStart_ = start;
        spanEnd_ = end;
    }
    if (keepTokens_)
        tokens_.push_back({kind, static_cast<std::uint32_t>(offset),
                           static_cast<std::uint32_t>(end - start)});
}

bool TStatementSplitter::EndStatement(bool byDelimiter, std::string& statement) {
    FlushSpan();
    const bool had = open_;
    open_ = false;
    gap_ = false;
    // A macro stopped by a blank takes that blank in.
    while (!statement_.empty() && static_cast<unsigned char>(statement_.back()) <= 32)
        statement_.pop_back();
    // A statement that holds nothing but its ";" would make the server complain.
    if (!had || statement_.empty() || statement_ == ";") {
        statement_.clear();
        tokens_.clear();
        return false;
    }
    if (byDelimiter && statement_.back() != ';' && !keepSource_) statement_ += ';';
    if (!tokens_.empty()) {
        TStatementToken& last = tokens_.back();
        if (last.Offset + last.Length > statement_.size())
            last.Length = static_cast<std::uint32_t>(statement_.size() - last.Offset);
    }
    lastSize_ = statement_.size();
    // What the statement sets is read before the next one is cut.
    lastReading_ = tracker_.Reading();
    if (tracker_.MayChange(std::string_view(statement_).substr(0, firstLength_), labelled_) ||
        (mentionsUserVariable_ && tracker_.FollowsVariables())) {
        tracker_.Follow(statement_);
        SetReading();
    }
    statement.swap(statement_);
    statement_.clear();
    lastLine_ = line0_;
    lastHead_.swap(head_);
    lastTokens_.swap(tokens_);
    tokens_.clear();
    return true;
}

// A "DELIMITER x" line at pos_: sets the delimiter and moves to the line's end. needMore
// when the text so far cannot tell.
bool TStatementSplitter::DelimiterCommand(std::size_t pos, bool& needMore) {
    static constexpr std::string_view word = "DELIMITER";
    const std::size_t size = text_.size();
    if (size - pos < word.size() + 2) {
        needMore = !finished_;
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((text_[pos + i] & ~0x20) != word[i]) return false;
    std::size_t p = pos + word.size();
    if (text_[p] != ' ' && text_[p] != '\t') return false;
    std::size_t lineEnd = p;
    while (lineEnd < size && text_[lineEnd] != '\n' && text_[lineEnd] != '\r') ++lineEnd;
    if (lineEnd == size && !finished_) {
        needMore = true;
        return false;
    }
    while (p < lineEnd && (text_[p] == ' ' || text_[p] == '\t')) ++p;
    const std::size_t start = p;
    while (p < lineEnd && static_cast<unsigned char>(text_[p]) > 32) ++p;
    if (p == start) return false;
    const std::string_view delimiter(text_.data() + start, p - start);
    delimiter_ = delimiter == ";" ? std::string() : std::string(delimiter);
    pos_ = lineEnd;
    return true;
}

bool TStatementSplitter::Next(std::string& statement) {
    if (done_) return false;
    for (;;) {
        const std::size_t size = text_.size();
        while (pos_ < size) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
            } else if (c == '\r') {
                if (pos_ + 1 >= size) {
                    if (!finished_) return false;
                    ++line_;
                } else if (text_[pos_ + 1] != '\n') {
                    ++line_;
                }
            } else if (static_cast<unsigned char>(c) > 32) {
                break;
            }
            gap_ = true;
            ++pos_;
        }
        if (pos_ >= size) {
            if (!finished_) return false;
            if (nul_) throw EConvertError(NulStatementMessage(open_ ? line0_ : line_));
            done_ = true;
            return EndStatement(false, statement);
        }

        if (!delimiter_.empty()) {
            if (size - pos_ < delimiter_.size() && !finished_) return false;
            if (text_.compare(pos_, delimiter_.size(), delimiter_) == 0) {
                pos_ += delimiter_.size();
                if (EndStatement(true, statement)) return true;
                continue;
            }
        }
        if (!open_ && (text_[pos_] == 'd' || text_[pos_] == 'D')) {
            bool needMore = false;
            if (DelimiterCommand(pos_, needMore)) continue;
            if (needMore) return false;
        }
        if (!open_ && !finished_ && !cutShort_) {
            // The statement's first line, for a failure's message, must be at hand.
            if (HeadEnd(pos_) == size && size - pos_ < HeadBytes) return false;
        }

        std::size_t end = pos_;
        bool lineEnds = false;
        const std::uint8_t kind = markers_.ScanAt(text_, pos_, end, &lineEnds);
        // A token that reaches the end of the text so far may go on in what comes next;
        // a ";" cannot.
        if (end >= size && !finished_ && !(cutShort_ && kind == TokenKind::StatementEnd)) return false;
        if (careful_) {
            // So may a character of a multi-byte set, unless the text stops between two.
            if (!finished_ && !cutShort_ && size - pos_ < 4 && static_cast<unsigned char>(text_[pos_]) >= 0x81)
                return false;
            bool needMore = false;
            if (!markers_.Reading().Known() && !ReadsAlike(end, needMore)) {
                if (needMore) return false;
                throw EConvertError(ReadsOtherwiseMessage(open_ ? line0_ : line_, tracker_.UnknownCause()));
            }
        }

        const bool executable = kind == TokenKind::BlockComment &&
                                (text_.compare(pos_, 3, "/*!") == 0 || text_.compare(pos_, 4, "/*M!") == 0);
        if (kind == TokenKind::LineComment || kind == TokenKind::BlockEnd ||
            (kind == TokenKind::BlockComment && !executable)) {
            // The server reads a comment as a separator: it keeps the words apart.
            if (keepSource_ && open_) AddToken(kind, pos_, end);
            if (lineEnds) CountLineEnds(pos_, end);
            pos_ = end;
            gap_ = true;
            continue;
        }

        std::size_t take = end;
        if (!delimiter_.empty() && kind != TokenKind::String && kind != TokenKind::BlockComment &&
            text_[pos_] != '`') {
            // A custom delimiter may stand glued to a word ("END$$").
            const std::size_t cut = std::string_view(text_).substr(pos_, end - pos_).find(delimiter_);
            if (cut != std::string_view::npos && cut > 0) take = pos_ + cut;
        }
        AddToken(kind, pos_, take);
        if (lineEnds) CountLineEnds(pos_, take);
        pos_ = take;
        gap_ = false;
        if (kind == TokenKind::StatementEnd && delimiter_.empty() && EndStatement(false, statement))
            return true;
    }
}

bool TStatementSplitter::MayHoldMore() const {
    if (!finished_) return true;
    for (std::size_t p = pos_; p < text_.size();) {
        if (static_cast<unsigned char>(text_[p]) <= 32) {
            ++p;
            continue;
        }
        // Where a comment ends does not depend on the session's reading.
        std::size_t end = p;
        const std::uint8_t kind = markers_.ScanAt(text_, p, end);
        const bool executable = text_.compare(p, 3, "/*!") == 0 || text_.compare(p, 4, "/*M!") == 0;
        if (kind != TokenKind::LineComment && kind != TokenKind::StatementEnd &&
            (kind != TokenKind::BlockComment || executable))
            return true;
        p = std::max(end, p + 1);
    }
    return false;
}

// Whether the token at pos_ ends at end under every reading the session may have while
// its modes or character set are not known. needMore: some reading runs past the text so
// far.
bool TStatementSplitter::ReadsAlike(std::size_t end, bool& needMore) {
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    // Only quotes, brackets, executable comments and bytes of multi-byte characters are
    // read otherwise.
    if (c != '\'' && c != '"' && c != '`' && c != '[' && c != '/' && c < 0x80) return true;
    if (!other_) {
        other_ = std::make_unique<TBasicParser>();
        SetSQLMarkers(*other_);
        other_->SetServerLineComments(markers_.ServerLineComments());
    }
    const TSqlReading known = markers_.Reading();
    static constexpr TMultiByteKind kinds[] = {TMultiByteKind::None, TMultiByteKind::Sjis, TMultiByteKind::Gbk,
                                               TMultiByteKind::Big5, TMultiByteKind::Gb18030};
    for (int modes = 0; modes < (known.ModesKnown ? 1 : 8); ++modes) {
        for (TMultiByteKind kind : kinds) {
            if (known.CharsetKnown && kind != TMultiByteKind::None) break;
            TSqlReading reading = known;
            if (!known.ModesKnown) {
                reading.NoBackslashEscapes = modes & 1;
                reading.AnsiQuotes = modes & 2;
                reading.BracketNames = modes & 4;
            }
            if (!known.CharsetKnown) reading.MultiByte = kind;
            other_->SetReading(reading);
            std::size_t otherEnd = pos_;
            other_->ScanAt(text_, pos_, otherEnd);
            if (otherEnd >= text_.size() && !finished_) {
                needMore = true;
                return false;
            }
            if (otherEnd != end) return false;
        }
    }
    return true;
}

bool ReadsAlikeInEverySession(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        return c == '\\' || c == '"' || c == '[' || static_cast<unsigned char>(c) >= 0x80;
    });
}

bool HoldsStatement(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return !SplitSQL(text).empty();
    TStatementSplitter splitter;
    splitter.Append(text);
    splitter.Finish();
    std::string statement;
    return splitter.Next(statement);
}

std::vector<std::string> SplitSQL(std::string_view script) { return SplitSQL(script, TScriptSession()); }

std::vector<std::string> SplitSQL(std::string_view script, const TScriptSession& session) {
    TStatementSplitter splitter;
    splitter.SetSession(session);
    splitter.Append(script);
    splitter.Finish();
    std::vector<std::string> statements;
    std::string statement;
    while (splitter.Next(statement)) statements.push_back(std::move(statement));
    return statements;
}

std::string GetQueryType(std::string_view sql) {
    static constexpr std::array<std::string_view, 15> kinds = {
        "SELECT", "DELETE",   "INSERT",  "REPLACE", "LOAD",   "UPDATE",   "SHOW",  "EXPLAIN",
        "DESCRIBE", "DESC", "ANALYZE", "CHECK",   "REPAIR", "OPTIMIZE", "BACKUP"};
    TBasicParser parser(sql);
    SetSQLMarkers(parser);
    std::string result = "NONE";
    for (;;) {
        do parser.NextToken();
        while (parser.Token().Kind != TokenKind::Word && parser.Token().Kind != TokenKind::End);
        if (parser.Token().Kind == TokenKind::Word) {
            const std::string word = UpperAscii(parser.Token().Text);
            std::string candidate = "NONE";
            if (std::find(kinds.begin(), kinds.end(), word) != kinds.end())
                candidate = word;
            else if (word == "SET" || word == "CREATE" || word == "DROP")
                candidate = "SCRIPT";
            else if (word == "VALUES" || word == "TABLE" || word == "CALL")
                candidate = "SELECT";  // rows, or for CALL the results a dataset reads
            else if (word == "WITH") {
                // The kind of the statement the common table expressions lead to: the first
                // known word outside their parentheses.
                int depth = 0;
                for (parser.NextToken(); parser.Token().Kind != TokenKind::StatementEnd &&
                                         parser.Token().Kind != TokenKind::End;
                     parser.NextToken()) {
                    const std::uint8_t kind = parser.Token().Kind;
                    if (kind == '(') ++depth;
                    else if (kind == ')' && depth > 0) --depth;
                    else if (kind == TokenKind::Word && depth == 0) {
                        const std::string next = UpperAscii(parser.Token().Text);
                        if (std::find(kinds.begin(), kinds.end(), next) != kinds.end()) {
                            candidate = next;
                            break;
                        }
                    }
                }
            }
            // A second statement with a word makes the text a script.
            if (result != "NONE") return "SCRIPT";
            result = candidate;
        }
        while (parser.Token().Kind != TokenKind::StatementEnd &&
               parser.Token().Kind != TokenKind::End)
            parser.NextToken();
        if (parser.Token().Kind == TokenKind::End) break;
    }
    return result;
}

namespace {

std::string JoinLines(const TStringList& lines) {
    std::string text;
    for (int i = 0; i < lines.Count(); ++i) {
        text += lines[i];
        text += '\n';
    }
    return text;
}

}  // namespace

void SplitSQL(TStringList& sql) {
    const std::vector<std::string> statements = SplitSQL(JoinLines(sql));
    sql.BeginUpdate();
    sql.Clear();
    for (const std::string& statement : statements) sql.Add(statement);
    sql.EndUpdate();
}

std::string GetQueryType(const TStringList& sql) { return GetQueryType(JoinLines(sql)); }
