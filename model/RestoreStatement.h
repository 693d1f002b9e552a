#pragma once
// A statement of a restore's script as the server reads it: its tokens, with executable
// comments opened or skipped as the server the restore runs on does, and the statement
// written back from them with some tokens replaced, so that the server runs what was
// checked.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/MySQLParser.h"
#include "client/SessionReading.h"

// The server a restore runs on, as far as its reading of executable comments goes:
// version as Major*10000 + Minor*100 + Build (0: not known), and whether it is MariaDB.
struct TServerKind {
    std::uint32_t version = 0;
    bool mariaDB = false;
};

namespace restore {

std::string Upper(std::string_view s);
// A name as the server reads it: quotes taken off, doubled ones made single.
std::string NameOf(std::string_view text);
// The value of a string literal as the server reads it.
std::string StringValue(std::string_view token, const TSqlReading& reading);
// A value as a string literal in single quotes, read back as the value in that reading.
std::string StringLiteral(std::string_view value, const TSqlReading& reading);

class TStatement {
public:
    // limit: how many tokens to look at (the start of a long INSERT is enough).
    TStatement(std::string& text, const std::vector<TStatementToken>& tokens, const TServerKind& server = {},
               const TSqlReading& reading = {}, std::size_t limit = SIZE_MAX);

    // What of the executable comments the server reads otherwise (empty when none).
    const std::string& Unreadable() const { return unreadable_; }
    const TSqlReading& Reading() const { return reading_; }

    std::size_t Count() const { return t_.size(); }
    std::uint8_t Kind(std::size_t i) const { return i < t_.size() ? t_[i].kind : TokenKind::End; }
    std::string_view Text(std::size_t i) const { return {text_.data() + t_[i].offset, t_[i].length}; }
    // The text of a token that may lie behind the last one ("" there).
    std::string_view At(std::size_t i) const { return i < t_.size() ? Text(i) : std::string_view(); }
    // A name: a word, a name in backquotes, one in double quotes under ANSI_QUOTES.
    bool IsName(std::size_t i) const;
    // A string literal (not a name in double quotes).
    bool IsString(std::size_t i) const { return i < t_.size() && t_[i].kind == TokenKind::String && !IsName(i); }
    // The upper-case text of an unquoted word, which may be a keyword; "" for anything else.
    std::string Word(std::size_t i) const;
    bool Is(std::size_t i, std::string_view keyword) const;
    std::string Name(std::size_t i) const { return NameOf(Text(i)); }
    std::string Value(std::size_t i) const { return StringValue(Text(i), reading_); }
    bool IsChar(std::size_t i, char c) const { return i < t_.size() && t_[i].kind == std::uint8_t(c); }
    // The token at i+1 follows the one at i without a blank.
    bool Glued(std::size_t i) const {
        return i + 1 < t_.size() && t_[i].offset + t_[i].length == t_[i + 1].offset;
    }
    bool IsStar(std::size_t i) const { return i < t_.size() && t_[i].kind == TokenKind::Operator && Text(i) == "*"; }
    bool IsEnd(std::size_t i) const { return i < t_.size() && t_[i].kind == TokenKind::StatementEnd; }
    std::size_t Skip(std::size_t i, std::initializer_list<std::string_view> words) const;
    std::size_t SkipIf(std::size_t i, bool exists) const;
    // The name that begins at i qualifies what follows its dot ("db.x", "t.*", "db.t.c"):
    // a name with a dot and a name or "*" behind it, no dot before it, and no "@" (a user
    // variable's name may hold dots).
    bool Qualifier(std::size_t i) const;
    // Just behind the name that begins at i with all its parts.
    std::size_t After(std::size_t i) const;
    // The first of the keywords among the first tokens; Count() when none.
    std::size_t Find(std::size_t from, std::initializer_list<std::string_view> words, std::size_t within = 64) const;

    // A "*/" that ends no comment stands among the tokens (the server reads "*" and "/").
    bool StrayCommentEnd() const { return strayCommentEnd_; }

    // The token at i is written as with (nothing when empty).
    void Replace(std::size_t i, std::string with) { replacements_.emplace_back(i, std::move(with)); }
    // Strings in double quotes are written back as they stand (a routine's or trigger's
    // text, which the server keeps as written), not in single quotes.
    void KeepStringQuotes() { keepQuotes_ = true; }
    // The tokens from..to written back as they were read, with the replacements: an
    // executable comment's text as statement text, strings in single quotes (unless
    // KeepStringQuotes). Blanks, tabs
    // and line ends between them stay as they stood; other separators are a blank (a line
    // end where they held one). A comment between them (from a splitter that keeps them)
    // is written "/* text */", its text unable to end it early or to open an executable
    // comment. Tokens stand apart wherever joining them could read otherwise ("- -" is no
    // comment, "'a' 'b'" two strings).
    std::string Rebuilt(std::size_t from, std::size_t to) const;
    void Apply() { text_ = Rebuilt(0, t_.size()); }

private:
    struct Tok {
        std::uint8_t kind;
        std::size_t offset;
        std::size_t length;
    };
    std::string& text_;
    TSqlReading reading_;
    std::string unreadable_;
    std::vector<Tok> t_;
    std::vector<Tok> comments_;  // in their order; none inside an executable comment
    bool strayCommentEnd_ = false;
    bool keepQuotes_ = false;
    std::vector<std::pair<std::size_t, std::string>> replacements_;

    void Flatten(const std::vector<TStatementToken>& tokens, std::size_t limit, const TServerKind& server);
    // What stands for the separators from..to of the text, appended to out.
    void Separator(std::size_t from, std::size_t to, std::string& out) const;
    std::string Comment(const Tok& comment) const;
};

// Whether a quoted token (string or name) ends with its own closing quote, read as the
// server reads it: a doubled quote stands for one, and in a string a backslash takes the
// character behind it unless the reading says otherwise.
bool Closed(std::string_view token, const TSqlReading& reading);

}  // namespace restore
