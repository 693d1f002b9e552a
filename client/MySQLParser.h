#pragma once
// The SQL tokenizer, the statement splitter and the query-kind classifier.
// TBasicParser is not a SQL parser: it cuts 8-bit text into words, strings, numbers,
// operators, comments, bracketed macros, line ends and statement ends, with the
// markers given as lists by the caller.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/StringList.h"

// Token kinds; a single character that no rule takes has its own code as kind.
namespace TokenKind {
constexpr std::uint8_t End = 0;            // the end of the text
constexpr std::uint8_t Word = 1;           // word, or a name in backticks
constexpr std::uint8_t String = 2;         // string in single or double quotes
constexpr std::uint8_t Integer = 3;
constexpr std::uint8_t Float = 4;          // fraction, exponent or type letter
constexpr std::uint8_t Hex = 6;            // hexadecimal number after HexPrefix
constexpr std::uint8_t Operator = 7;
constexpr std::uint8_t LineComment = 8;
constexpr std::uint8_t BlockComment = 9;
constexpr std::uint8_t LineFeed = 10;      // Text is one blank
constexpr std::uint8_t BlockEnd = 11;      // a stray comment closer
constexpr std::uint8_t StatementEnd = 12;  // ";"
constexpr std::uint8_t Macro = 13;         // bracketed macro, or a stray macro closer
constexpr std::uint8_t None = 99;          // no token read yet
}  // namespace TokenKind

struct TTokenProps {
    std::uint8_t Kind = TokenKind::None;
    std::string Text;
};

// "a,b,c" -> {"a","b","c"}; how callers fill the marker lists.
std::vector<std::string> CommaTextList(std::string_view commaText);

class TBasicParser {
public:
    explicit TBasicParser(std::string_view text = {});

    // Restarts at the first character; the text ends at its first NUL. The text is copied.
    void SetText(std::string_view text);
    const std::string& Text() const { return text_; }

    // Skips separators, reads one token into Token() and stands just behind it.
    void NextToken();
    const TTokenProps& Token() const { return token_; }
    // The current token's characters as they stand in the source.
    std::string TokenString() const;

    // Offsets into Text(): the scan position and where the current token began.
    std::size_t Position() const { return pos_; }
    void SetPosition(std::size_t pos) { pos_ = pos < text_.size() ? pos : text_.size(); }
    std::size_t TokenStart() const { return tokenStart_; }
    // Moves over characters 1 to 32 except the line feed.
    void SkipBlanks();

    std::vector<std::string>& Operators() { return operators_; }
    std::vector<std::string>& LineComments() { return lineComments_; }
    std::vector<std::string>& BlockStarts() { return blockStarts_; }
    std::vector<std::string>& BlockEnds() { return blockEnds_; }
    std::vector<std::string>& MacroStarts() { return macroStarts_; }
    std::vector<std::string>& MacroEnds() { return macroEnds_; }
    const std::vector<std::string>& Operators() const { return operators_; }
    const std::vector<std::string>& LineComments() const { return lineComments_; }
    const std::vector<std::string>& BlockStarts() const { return blockStarts_; }
    const std::vector<std::string>& BlockEnds() const { return blockEnds_; }
    const std::vector<std::string>& MacroStarts() const { return macroStarts_; }
    const std::vector<std::string>& MacroEnds() const { return macroEnds_; }
    void SetOperators(std::vector<std::string> v) { operators_ = std::move(v); }
    void SetLineComments(std::vector<std::string> v) { lineComments_ = std::move(v); }
    void SetBlockStarts(std::vector<std::string> v) { blockStarts_ = std::move(v); }
    void SetBlockEnds(std::vector<std::string> v) { blockEnds_ = std::move(v); }
    void SetMacroStarts(std::vector<std::string> v) { macroStarts_ = std::move(v); }
    void SetMacroEnds(std::vector<std::string> v) { macroEnds_ = std::move(v); }

    // Only a prefix of one or two characters has an effect.
    const std::string& HexPrefix() const { return hexPrefix_; }
    void SetHexPrefix(std::string prefix) { hexPrefix_ = std::move(prefix); }

    // Server rules, off by default: a "--" line comment needs a blank, a control
    // character or the end behind it ("a--1" is arithmetic), and a string runs over
    // line ends to its closing quote.
    bool ServerDashComments() const { return serverDashComments_; }
    void SetServerDashComments(bool on) { serverDashComments_ = on; }
    bool MultiLineStrings() const { return multiLineStrings_; }
    void SetMultiLineStrings(bool on) { multiLineStrings_ = on; }

private:
    bool At(std::size_t pos, const std::string& s) const;
    char Ch(std::size_t pos) const { return pos < text_.size() ? text_[pos] : '\0'; }

    std::string text_;
    std::size_t pos_ = 0;
    std::size_t tokenStart_ = 0;
    TTokenProps token_;
    std::vector<std::string> operators_, lineComments_, blockStarts_, blockEnds_,
        macroStarts_, macroEnds_;
    std::string hexPrefix_;
    bool serverDashComments_ = false;
    bool multiLineStrings_ = false;
};

// A tokenizer over text with the marker lists of SplitSQL and GetQueryType.
void SetSQLMarkers(TBasicParser& parser);

// One statement an item, comments dropped, line feeds outside strings turned into
// blanks, ";" kept. Executable comments (/*!...*/, /*M!...*/) stay statement text,
// empty statements are dropped, and "DELIMITER x" lines change the statement end as
// the command-line client does. A text holding a NUL character is refused whole
// (EConvertError naming the line where the statement holding it begins): no statement
// is ever cut short there.
std::vector<std::string> SplitSQL(std::string_view script);
// The refusal's text for a statement starting at line (from 1) that holds a NUL.
std::string NulStatementMessage(std::int64_t line);
// Replaces the items of the list by the statements of its text; the lines are joined
// by line feeds, so a string that spans lines reaches the server as a Linux file has it.
void SplitSQL(TStringList& sql);

// "NONE", "SELECT", "DELETE", "INSERT", "REPLACE", "LOAD", "UPDATE", "SHOW",
// "EXPLAIN", "DESCRIBE", "DESC", "ANALYZE", "CHECK", "REPAIR", "OPTIMIZE", "BACKUP"
// or "SCRIPT", by the first word of the statements. Never raises.
std::string GetQueryType(std::string_view sql);
std::string GetQueryType(const TStringList& sql);
