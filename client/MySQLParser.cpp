#include "client/MySQLParser.h"

#include <algorithm>
#include <array>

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

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Trims characters of code 32 and below at both ends.
std::string TrimControl(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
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

bool TBasicParser::At(std::size_t pos, const std::string& s) const {
    // The first-character test keeps the many list lookups per token cheap.
    return !s.empty() && pos < text_.size() && text_[pos] == s[0] &&
           text_.compare(pos, s.size(), s) == 0;
}

void TBasicParser::SkipBlanks() {
    while (pos_ < text_.size() && IsSeparator(static_cast<unsigned char>(text_[pos_]))) ++pos_;
}

std::string TBasicParser::TokenString() const {
    return text_.substr(tokenStart_, pos_ - tokenStart_);
}

void TBasicParser::NextToken() {
    SkipBlanks();
    tokenStart_ = pos_;
    const std::size_t size = text_.size();
    auto take = [this](std::uint8_t kind, std::size_t end) {
        token_.Kind = kind;
        token_.Text = text_.substr(tokenStart_, end - tokenStart_);
        pos_ = end;
    };

    if (pos_ >= size) {
        token_.Kind = TokenKind::End;
        token_.Text.clear();
        return;
    }
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '\n') {
        token_.Kind = TokenKind::LineFeed;
        token_.Text = " ";
        ++pos_;
        return;
    }
    if (c == ';') return take(TokenKind::StatementEnd, pos_ + 1);

    if ((hexPrefix_.size() == 1 || hexPrefix_.size() == 2) && At(pos_, hexPrefix_)) {
        std::size_t end = pos_ + hexPrefix_.size();
        while (end < size && IsHexDigit(static_cast<unsigned char>(text_[end]))) ++end;
        return take(TokenKind::Hex, end);
    }

    for (const std::string& opener : lineComments_) {
        if (!At(pos_, opener)) continue;
        if (serverDashComments_ && opener == "--") {
            // The server's rule: "--" comments only with a blank, a control character
            // or the end behind it.
            const unsigned char next = static_cast<unsigned char>(Ch(pos_ + 2));
            if (next > 32) continue;
        }
        std::size_t end = pos_ + opener.size();
        while (end < size && text_[end] != '\n' && text_[end] != '\r') ++end;
        return take(TokenKind::LineComment, end);
    }

    for (std::size_t i = 0; i < blockStarts_.size(); ++i) {
        if (!At(pos_, blockStarts_[i])) continue;
        const std::string closer = i < blockEnds_.size() ? blockEnds_[i] : std::string();
        std::size_t end = size;
        if (!closer.empty()) {
            const std::size_t found = text_.find(closer, pos_ + blockStarts_[i].size());
            if (found != std::string::npos) end = found + closer.size();
        }
        return take(TokenKind::BlockComment, end);
    }
    for (const std::string& closer : blockEnds_)
        if (At(pos_, closer)) return take(TokenKind::BlockEnd, pos_ + closer.size());

    for (std::size_t i = 0; i < macroStarts_.size(); ++i) {
        if (!At(pos_, macroStarts_[i])) continue;
        const std::string closer = i < macroEnds_.size() ? macroEnds_[i] : std::string();
        std::size_t scan = pos_ + macroStarts_[i].size();
        while (scan < size && !At(scan, closer) && text_[scan] != ' ') ++scan;
        const std::size_t end = scan >= size ? size : std::min(size, scan + closer.size());
        return take(TokenKind::Macro, end);
    }
    for (const std::string& closer : macroEnds_)
        if (At(pos_, closer)) return take(TokenKind::Macro, pos_ + closer.size());

    for (const std::string& op : operators_)
        if (At(pos_, op)) return take(TokenKind::Operator, pos_ + op.size());

    if (c == '\'' || c == '"') {
        std::size_t end = pos_ + 1;
        while (end < size) {
            const char ch = text_[end];
            if (!multiLineStrings_ && (ch == '\n' || ch == '\r')) break;
            if (ch == '\\') {
                ++end;
                if (end < size &&
                    (multiLineStrings_ || (text_[end] != '\n' && text_[end] != '\r')))
                    ++end;
                continue;
            }
            ++end;
            if (static_cast<unsigned char>(ch) == c) break;
        }
        return take(TokenKind::String, end);
    }
    if (IsWordStart(c)) {
        std::size_t end = pos_ + 1;
        while (end < size && IsWordChar(static_cast<unsigned char>(text_[end]))) ++end;
        return take(TokenKind::Word, end);
    }
    if (c == '`') {
        const std::size_t found = text_.find('`', pos_ + 1);
        return take(TokenKind::Word, found == std::string::npos ? size : found + 1);
    }
    if (IsDigit(c)) {
        std::size_t end = pos_ + 1;
        while (end < size && IsDigit(static_cast<unsigned char>(text_[end]))) ++end;
        const char after = Ch(end);
        if (after != '.' && after != 'E' && after != 'e') return take(TokenKind::Integer, end);
        int signs = 0;
        while (end < size) {
            const char ch = text_[end];
            if (ch == '+' || ch == '-') {
                if (++signs >= 2) break;
            } else if (!IsDigit(static_cast<unsigned char>(ch)) && ch != '.' && ch != 'E' &&
                       ch != 'e') {
                break;
            }
            ++end;
        }
        static constexpr std::string_view typeLetters = "CDScds";
        if (end < size && typeLetters.find(text_[end]) != std::string_view::npos) ++end;
        return take(TokenKind::Float, end);
    }
    token_.Kind = c;
    token_.Text.assign(1, static_cast<char>(c));
    ++pos_;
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

namespace {

bool IsExecutableComment(const std::string& text) {
    return text.starts_with("/*!") || text.starts_with("/*M!");
}

// A "DELIMITER x" command at pos: returns the new delimiter and the end of its line,
// or an empty delimiter when the text there is no such command.
std::string DelimiterCommand(const std::string& text, std::size_t pos, std::size_t* lineEnd) {
    static constexpr std::string_view word = "DELIMITER";
    if (text.size() < pos + word.size() + 2) return {};
    if (UpperAscii(text.substr(pos, word.size())) != word) return {};
    std::size_t p = pos + word.size();
    if (text[p] != ' ' && text[p] != '\t') return {};
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    const std::size_t start = p;
    while (p < text.size() && static_cast<unsigned char>(text[p]) > 32) ++p;
    std::string delimiter = text.substr(start, p - start);
    while (p < text.size() && text[p] != '\n') ++p;
    *lineEnd = p;
    return delimiter;
}

}  // namespace

std::vector<std::string> SplitSQL(std::string_view script) {
    TBasicParser parser(script);
    SetSQLMarkers(parser);
    const std::string& text = parser.Text();
    // The tokenizer's text ends at a NUL: what stands behind it would be lost, and the
    // statement holding it would reach the server shortened.
    const bool cutAtNul = text.size() < script.size();

    std::vector<std::string> statements;
    std::string buffer;
    std::size_t statementStart = 0;  // where the text of the buffer began
    std::string delimiter;  // a custom statement end set by DELIMITER; empty means ";"

    auto flush = [&](bool endsByDelimiter) {
        std::string statement = TrimControl(buffer);
        buffer.clear();
        // A statement that holds nothing but its ";" would make the server complain.
        if (statement.empty() || statement == ";") return;
        if (endsByDelimiter && statement.back() != ';') statement += ';';
        statements.push_back(std::move(statement));
    };

    for (;;) {
        parser.SkipBlanks();
        const std::size_t pos = parser.Position();
        if (!delimiter.empty() && text.compare(pos, delimiter.size(), delimiter) == 0) {
            parser.SetPosition(pos + delimiter.size());
            flush(true);
            continue;
        }
        if (buffer.empty()) {
            std::size_t lineEnd = 0;
            const std::string command = DelimiterCommand(text, pos, &lineEnd);
            if (!command.empty()) {
                delimiter = command == ";" ? std::string() : command;
                buffer.clear();
                parser.SetPosition(lineEnd);
                continue;
            }
        }

        parser.NextToken();
        const TTokenProps& token = parser.Token();
        if (token.Kind == TokenKind::LineComment || token.Kind == TokenKind::BlockEnd) continue;
        if (token.Kind == TokenKind::BlockComment && !IsExecutableComment(token.Text)) {
            // The server reads a comment as a separator: keep the words apart.
            if (!buffer.empty() && buffer.back() != ' ') buffer += ' ';
            continue;
        }

        std::string_view fragment = token.Text;  // the source's characters; a line feed is " "
        if (!delimiter.empty() && token.Kind != TokenKind::String &&
            token.Kind != TokenKind::BlockComment && !fragment.starts_with('`')) {
            // A custom delimiter may stand glued to a word ("END$$").
            const std::size_t cut = fragment.find(delimiter);
            if (cut != std::string::npos && cut > 0) {
                fragment = fragment.substr(0, cut);
                parser.SetPosition(parser.TokenStart() + cut);
            }
        }
        // Blanks before a statement would be trimmed anyway; keeping the buffer empty
        // there lets a DELIMITER command be seen at the start of a statement.
        if (buffer.empty() && token.Kind == TokenKind::LineFeed) continue;
        if (token.Kind == TokenKind::End && cutAtNul) {
            const std::size_t start = buffer.empty() ? text.size() : statementStart;
            throw EConvertError(NulStatementMessage(
                1 + std::count(script.begin(), script.begin() + static_cast<std::ptrdiff_t>(start), '\n')));
        }
        if (buffer.empty()) statementStart = parser.TokenStart();
        buffer += fragment;
        const char behind = parser.Position() < text.size() ? text[parser.Position()] : '\0';
        if (behind == ' ' || behind == '\t') buffer += ' ';

        if (token.Kind == TokenKind::End ||
            (token.Kind == TokenKind::StatementEnd && delimiter.empty()))
            flush(false);
        if (token.Kind == TokenKind::End) break;
    }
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
