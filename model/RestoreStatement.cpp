#include "model/RestoreStatement.h"

#include <algorithm>

namespace restore {

namespace {

bool IsExecutableComment(std::string_view text) {
    return text.starts_with("/*!") || text.starts_with("/*M!");
}

// What the server does with an executable comment.
enum class TGate { Open, Drop, Unreadable };

// Whether the server runs the executable comment text (from "/*") and where its text
// begins (body). A version of five digits (six where the sixth is one) gates it: above
// the server's version it is skipped. MariaDB also skips the versions of MySQL 5.7 and
// later (50700-99999) in "/*!", not in "/*M!"; MySQL reads "/*M!" as a plain comment.
// Fewer than five digits, or six on MySQL (older releases read five, newer six), are
// read otherwise by one server or another. Version 0: not known, every one is opened
// but those no server reaches ("/*!99999", "/*M!999999", as mariadb-dump's first line).
TGate Gate(std::string_view text, const TServerKind& server, std::size_t& body) {
    const bool maria = text[2] == 'M';
    body = maria ? 4 : 3;
    std::size_t digits = 0;
    while (body + digits < text.size() && text[body + digits] >= '0' && text[body + digits] <= '9') ++digits;
    if (server.version == 0) {
        if (digits >= 5 && text.substr(body, 5) == "99999") return TGate::Drop;
        body += digits;
        return TGate::Open;
    }
    if (maria && !server.mariaDB) return TGate::Drop;
    if (digits == 0) return TGate::Open;
    if (digits < 5) return TGate::Unreadable;
    std::uint32_t version = 0;
    for (std::size_t i = 0; i < 5; ++i) version = version * 10 + std::uint32_t(text[body + i] - '0');
    std::size_t length = 5;
    if (digits >= 6) {
        if (server.mariaDB) {
            version = version * 10 + std::uint32_t(text[body + 5] - '0');
            length = 6;
        } else if (version <= server.version) {
            return TGate::Unreadable;
        }
    }
    body += length;
    if (version > server.version) return TGate::Drop;
    if (server.mariaDB && !maria && version >= 50700 && version <= 99999) return TGate::Drop;
    return TGate::Open;
}

// A string in double quotes written in single ones, its value unchanged: a name under
// ANSI_QUOTES is then never what was read as a string.
std::string SingleQuoted(std::string_view token, const TSqlReading& reading) {
    std::string out = "'";
    for (std::size_t i = 1; i + 1 < token.size(); ++i) {
        const char c = token[i];
        if (c == '\\' && !reading.NoBackslashEscapes && i + 2 < token.size()) {
            out += c;
            out += token[++i];
        } else if (c == '"') {
            out += c;
            ++i;  // a doubled one is one
        } else if (c == '\'') {
            out += "''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return u;
}

std::string NameOf(std::string_view text) {
    if (!text.starts_with('`') && !text.starts_with('"')) return std::string(text);
    const char quote = text.front();
    std::string name;
    const std::size_t end = text.size() >= 2 && text.ends_with(quote) ? text.size() - 1 : text.size();
    for (std::size_t i = 1; i < end; ++i) {
        name += text[i];
        if (text[i] == quote && i + 1 < end && text[i + 1] == quote) ++i;
    }
    return name;
}

std::string StringValue(std::string_view token, const TSqlReading& reading) {
    if (token.size() < 2 || (token.front() != '\'' && token.front() != '"')) return std::string(token);
    const char quote = token.front();
    std::string value;
    for (std::size_t i = 1; i + 1 < token.size(); ++i) {
        const char c = token[i];
        if (c == quote && token[i + 1] == quote && i + 2 < token.size()) {
            value += c;
            ++i;
        } else if (c == '\\' && !reading.NoBackslashEscapes && i + 2 < token.size()) {
            const char e = token[++i];
            switch (e) {
                case '0': value += '\0'; break;
                case 'b': value += '\b'; break;
                case 'n': value += '\n'; break;
                case 'r': value += '\r'; break;
                case 't': value += '\t'; break;
                case 'Z': value += '\x1A'; break;
                // Kept for LIKE: "\%" and "\_" are two characters.
                case '%': case '_': value += '\\'; value += e; break;
                default: value += e;
            }
        } else {
            value += c;
        }
    }
    return value;
}

std::string StringLiteral(std::string_view value, const TSqlReading& reading) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || (c == '\\' && !reading.NoBackslashEscapes)) out += c;
        out += c;
    }
    return out + "'";
}

bool Closed(std::string_view token, const TSqlReading& reading) {
    if (token.size() < 2) return false;
    const char quote = token.front();
    const bool escapes = quote == '\'' || (quote == '"' && !reading.AnsiQuotes);
    for (std::size_t i = 1; i < token.size();) {
        if (escapes && !reading.NoBackslashEscapes && token[i] == '\\') {
            i += 2;
        } else if (token[i] == quote) {
            if (i + 1 < token.size() && token[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1 == token.size();
        } else {
            ++i;
        }
    }
    return false;
}

void TStatement::Flatten(const std::vector<TStatementToken>& tokens, std::size_t limit, const TServerKind& server) {
    // An executable comment's text is read as the statement's own (strings and names in
    // it too), up to the "*/" that stands outside them; one the server skips is left
    // out, its text neither read nor sent. unreadable_ names a comment that the server
    // would end elsewhere or whose version it reads otherwise.
    const std::string& statement = text_;
    t_.reserve(std::min(limit, tokens.size()));
    for (const TStatementToken& t : tokens) {
        if (t_.size() >= limit) break;
        const std::string_view text(statement.data() + t.Offset, t.Length);
        if (t.Kind == TokenKind::LineComment || t.Kind == TokenKind::BlockEnd ||
            (t.Kind == TokenKind::BlockComment && !IsExecutableComment(text))) {
            if (t.Kind == TokenKind::BlockEnd) strayCommentEnd_ = true;
            else comments_.push_back({t.Kind, t.Offset, t.Length});
            continue;
        }
        if (t.Kind != TokenKind::BlockComment) {
            t_.push_back({t.Kind, t.Offset, t.Length});
            continue;
        }
        std::size_t body = 0;
        const TGate gate = Gate(text, server, body);
        if (gate == TGate::Unreadable) {
            unreadable_ = "an executable comment whose version the server reads otherwise";
            continue;
        }
        if (gate == TGate::Drop) {
            // A skipped comment ends at its first "*/", quotes or not (and a "/*" inside
            // nests): only one with neither before its end is read alike.
            const std::string_view inside = text.substr(body);
            if (inside.find("/*") != std::string_view::npos || inside.find("*/") != inside.size() - 2)
                unreadable_ = "an executable comment that does not end where the server ends it";
            continue;
        }
        TBasicParser inner(text.substr(body));
        SetSQLMarkers(inner);
        inner.SetServerLineComments(true);
        inner.SetReading(reading_);
        bool closed = false;
        for (inner.NextToken(); inner.Token().Kind != TokenKind::End; inner.NextToken()) {
            const std::uint8_t kind = inner.Token().Kind;
            if (kind == TokenKind::BlockEnd) {
                closed = inner.Position() == text.size() - body;
                break;
            }
            if (kind == TokenKind::LineFeed || kind == TokenKind::LineComment || kind == TokenKind::BlockComment)
                continue;
            t_.push_back({kind, t.Offset + body + inner.TokenStart(), inner.Position() - inner.TokenStart()});
        }
        if (!closed) unreadable_ = "an executable comment that does not end where the server ends it";
    }
}

TStatement::TStatement(std::string& text, const std::vector<TStatementToken>& tokens, const TServerKind& server,
                       const TSqlReading& reading, std::size_t limit)
    : text_(text), reading_(reading) {
    Flatten(tokens, limit, server);
}

bool TStatement::IsName(std::size_t i) const {
    if (i >= t_.size()) return false;
    if (t_[i].kind == TokenKind::Word) return true;
    return reading_.AnsiQuotes && t_[i].kind == TokenKind::String && text_[t_[i].offset] == '"';
}

std::string TStatement::Word(std::size_t i) const {
    if (i >= t_.size() || t_[i].kind != TokenKind::Word || text_[t_[i].offset] == '`') return {};
    return Upper(Text(i));
}

bool TStatement::Is(std::size_t i, std::string_view keyword) const {
    if (i >= t_.size() || t_[i].kind != TokenKind::Word || t_[i].length != keyword.size() ||
        text_[t_[i].offset] == '`')
        return false;
    const std::string_view t = Text(i);
    for (std::size_t k = 0; k < t.size(); ++k) {
        char c = t[k];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != keyword[k]) return false;
    }
    return true;
}

std::size_t TStatement::Skip(std::size_t i, std::initializer_list<std::string_view> words) const {
    for (bool again = true; again;) {
        again = false;
        for (std::string_view w : words)
            if (Is(i, w)) {
                ++i;
                again = true;
            }
    }
    return i;
}

std::size_t TStatement::SkipIf(std::size_t i, bool exists) const {
    if (Is(i, "IF") && (exists ? Is(i + 1, "EXISTS") : Is(i + 1, "NOT") && Is(i + 2, "EXISTS")))
        return i + (exists ? 2 : 3);
    return i;
}

bool TStatement::Qualifier(std::size_t i) const {
    return IsName(i) && IsChar(i + 1, '.') && (IsName(i + 2) || IsStar(i + 2)) &&
           (i == 0 || (!IsChar(i - 1, '.') && !IsChar(i - 1, '@')));
}

std::size_t TStatement::After(std::size_t i) const {
    while (IsChar(i + 1, '.') && (IsName(i + 2) || IsStar(i + 2))) i += 2;
    return i + 1;
}

std::size_t TStatement::Find(std::size_t from, std::initializer_list<std::string_view> words,
                             std::size_t within) const {
    for (std::size_t i = from; i < t_.size() && i < from + within; ++i)
        for (std::string_view w : words)
            if (Is(i, w)) return i;
    return t_.size();
}

void TStatement::Separator(std::size_t from, std::size_t to, std::string& out) const {
    if (to == from) return;
    if (to == from + 1 && text_[from] == ' ') {  // the common case
        out += ' ';
        return;
    }
    const std::string_view gap(text_.data() + from, to - from);
    if (gap.find_first_not_of(" \t\r\n") == std::string_view::npos) out += gap;
    else out += gap.find('\n') != std::string_view::npos ? '\n' : ' ';
}

std::string TStatement::Comment(const Tok& comment) const {
    std::string_view text(text_.data() + comment.offset, comment.length);
    if (text.starts_with("--")) text.remove_prefix(2);
    else if (text.starts_with("#")) text.remove_prefix(1);
    else if (text.starts_with("/*")) {
        text.remove_prefix(2);
        if (text.ends_with("*/")) text.remove_suffix(2);
    }
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // Its text neither ends it ("*/") nor opens another ("/*"), and the blank behind
    // "/*" keeps "!", "M!" and "+" from making it executable or a hint.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::string out = text.empty() || !blank(text.front()) ? "/* " : "/*";
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (i + 1 < text.size() && ((text[i] == '*' && text[i + 1] == '/') || (text[i] == '/' && text[i + 1] == '*')))
            out += ' ';
    }
    return out + (text.empty() || !blank(text.back()) ? " */" : "*/");
}

std::string TStatement::Rebuilt(std::size_t from, std::size_t to) const {
    std::vector<const std::string*> with(t_.size(), nullptr);
    for (const auto& [i, w] : replacements_) with[i] = &w;
    std::string out;
    out.reserve(text_.size() + 16);
    std::size_t prev = SIZE_MAX;     // the last token written
    std::size_t prevEnd = SIZE_MAX;  // where the last token or comment written ends
    std::size_t c = 0;
    for (std::size_t i = from; i < to && i < t_.size(); ++i) {
        // The comments between the last token written and this one.
        for (; c < comments_.size() && comments_[c].offset < t_[i].offset; ++c) {
            if (prevEnd == SIZE_MAX || comments_[c].offset < prevEnd) continue;
            Separator(prevEnd, comments_[c].offset, out);
            out += Comment(comments_[c]);
            prevEnd = comments_[c].offset + comments_[c].length;
        }
        std::string_view piece = with[i] ? std::string_view(*with[i]) : Text(i);
        std::string converted;
        const bool doubleQuoted = !keepQuotes_ && !with[i] && IsString(i) && piece.starts_with('"');
        if (doubleQuoted) {
            converted = SingleQuoted(piece, reading_);
            piece = converted;
        }
        if (piece.empty()) continue;
        if (prev != SIZE_MAX) {
            const std::size_t before = out.size();
            if (t_[i].offset >= prevEnd) Separator(prevEnd, t_[i].offset, out);
            else out += ' ';
            if (out.size() == before && prevEnd == t_[prev].offset + t_[prev].length) {
                const bool dashes = t_[prev].kind == TokenKind::Operator && Text(prev) == "-" &&
                                    t_[i].kind == TokenKind::Operator && Text(i) == "-";
                const bool strings = t_[i].kind == TokenKind::String && (t_[prev].kind == TokenKind::String ||
                                                                         (t_[prev].kind == TokenKind::Word && doubleQuoted));
                if (dashes || strings) out += ' ';
            }
        }
        out += piece;
        prev = i;
        prevEnd = t_[i].offset + t_[i].length;
    }
    return out;
}

}  // namespace restore
