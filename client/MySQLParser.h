#pragma once
// The SQL tokenizer, the statement splitter and the query-kind classifier.
// TBasicParser is not a SQL parser: it cuts 8-bit text into words, strings, numbers,
// operators, comments, bracketed macros, line ends and statement ends, with the
// markers given as lists by the caller.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/SessionReading.h"
#include "platform/StringList.h"

// Token kinds; a single character that no rule takes has its own code as kind.
namespace TokenKind {
constexpr std::uint8_t End = 0;            // the end of the text
constexpr std::uint8_t Word = 1;           // word, or a name in backticks ("``" is one)
constexpr std::uint8_t String = 2;         // string in single or double quotes (doubled: one)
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
    TBasicParser(const TBasicParser&) = delete;
    TBasicParser& operator=(const TBasicParser&) = delete;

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

    // The token that begins at pos of any text (pos < text.size(), on no separator):
    // its kind, and in end the offset just behind it. The text is read in place, so a
    // caller can cut text that arrives in pieces without copying it here. lineEnds, when
    // given, is false when the token surely holds no line end.
    std::uint8_t ScanAt(std::string_view text, std::size_t pos, std::size_t& end,
                        bool* lineEnds = nullptr) const;

    const std::vector<std::string>& Operators() const { return operators_; }
    const std::vector<std::string>& LineComments() const { return lineComments_; }
    const std::vector<std::string>& BlockStarts() const { return blockStarts_; }
    const std::vector<std::string>& BlockEnds() const { return blockEnds_; }
    const std::vector<std::string>& MacroStarts() const { return macroStarts_; }
    const std::vector<std::string>& MacroEnds() const { return macroEnds_; }
    void SetOperators(std::vector<std::string> v);
    void SetLineComments(std::vector<std::string> v);
    void SetBlockStarts(std::vector<std::string> v);
    void SetBlockEnds(std::vector<std::string> v);
    void SetMacroStarts(std::vector<std::string> v);
    void SetMacroEnds(std::vector<std::string> v);

    // Only a prefix of one or two characters has an effect.
    const std::string& HexPrefix() const { return hexPrefix_; }
    void SetHexPrefix(std::string prefix);

    // Server rules, off by default: a "--" line comment needs a blank, a control
    // character or the end behind it ("a--1" is arithmetic), and a string runs over
    // line ends to its closing quote.
    bool ServerDashComments() const { return serverDashComments_; }
    void SetServerDashComments(bool on) { serverDashComments_ = on; }
    bool MultiLineStrings() const { return multiLineStrings_; }
    void SetMultiLineStrings(bool on) { multiLineStrings_ = on; }
    // A line comment ends at a line feed only, as the server ends it ("# a\rb" is one
    // comment); off, a carriage return alone ends it too, as a line of an old Mac file.
    bool ServerLineComments() const { return serverLineComments_; }
    void SetServerLineComments(bool on) { serverLineComments_ = on; }

    // With the server's rules: how the session reads strings and names (backslash
    // escapes, "x" and [x] as names) and which characters of its set are read whole, so
    // that no byte inside such a character ends a string or opens a name. By default a
    // backslash escapes and every byte is a character of its own.
    const TSqlReading& Reading() const { return reading_; }
    void SetReading(const TSqlReading& reading) { reading_ = reading; }

private:
    // Which marker lists a character may begin an entry of; most characters begin none,
    // and their tokens skip the list lookups.
    enum : std::uint8_t {
        kHex = 1, kLineComment = 2, kBlockStart = 4, kBlockEnd = 8, kMacroStart = 16,
        kMacroEnd = 32, kOperator = 64
    };
    void IndexMarkers();

    std::string text_;
    std::size_t pos_ = 0;
    std::size_t tokenStart_ = 0;
    TTokenProps token_;
    std::vector<std::string> operators_, lineComments_, blockStarts_, blockEnds_,
        macroStarts_, macroEnds_;
    std::string hexPrefix_;
    std::array<std::uint8_t, 256> firstChar_{};
    TSqlReading reading_;
    bool serverDashComments_ = false;
    bool multiLineStrings_ = false;
    bool serverLineComments_ = false;
};

// A tokenizer over text with the marker lists of SplitSQL and GetQueryType.
void SetSQLMarkers(TBasicParser& parser);

// A token of a statement the splitter gave: its kind and where it stands in the statement.
struct TStatementToken {
    std::uint8_t Kind = 0;
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;
};

// Cuts SQL text into statements by SplitSQL's rules while the text arrives in pieces,
// one statement at a time, looking at each character once: the statements, their lines
// and (when asked) their tokens come from one scan. It holds the text of the statement
// it is cutting and what has arrived behind it, never the statements already given.
//
// One statement an item, ending with its ";"; comments dropped; any run of separators
// (blanks, line ends, control characters, comments) between two tokens is one blank, so
// words never join; strings, backtick names and executable comments (/*!...*/,
// /*M!...*/) stay byte for byte; empty statements are dropped; "DELIMITER x" lines change
// the statement end as the command-line client does. A line ends at LF, CR LF or CR.
//
// Each statement is read as the session reads it (TSqlReading): the session's modes and
// character set at the start (SetSession), then as the script's own statements set them
// (TSessionTracker). After a statement that sets them (NeedsSession), a caller that runs
// the statements tells the session's state before the next one (SetSession): no value is
// taken from the text where the session can tell. A caller that cannot reads on as the
// text says; where it does not tell, a statement whose tokens end elsewhere under some
// reading the session may have is refused (EConvertError naming its line and the
// statement that left the reading not known).
class TStatementSplitter {
public:
    TStatementSplitter();
    ~TStatementSplitter();

    // The session the next statement is read in: at the start, or after a statement that
    // set the reading. User variables the script set are kept.
    void SetSession(const TScriptSession& session);
    // The reading the next statement is read under, and what the script set so far.
    const TSqlReading& Reading() const { return tracker_.Reading(); }
    const TSessionTracker& Session() const { return tracker_; }
    // The reading the last statement given was read under.
    const TSqlReading& StatementReading() const { return lastReading_; }
    // The last statement given set the modes or the character set, or left them not known
    // (TSessionTracker::Unsettled): the session is to be asked.
    bool NeedsSession() const { return !tracker_.Reading().Known() || tracker_.Unsettled(); }

    // More text. A NUL ends the text there: what stands behind it is never read.
    void Append(std::string_view text);
    // No more text comes.
    void Finish();

    // The next statement: true with it; false when it needs more text or, after Finish,
    // when none is left (Done()). At a statement that holds a NUL, after the statements
    // before it, raises EConvertError naming the line where that statement begins.
    bool Next(std::string& statement);
    bool Done() const { return done_; }
    // Text is left that may hold another statement: anything but blanks, comments (not
    // executable ones) and ";"; before Finish, always.
    bool MayHoldMore() const;

    // The last statement given: the text's line where it begins (from 1), that line's
    // text from the statement's first character on (at most HeadBytes bytes), and, with
    // SetKeepTokens, its tokens.
    static constexpr std::size_t HeadBytes = 128;
    std::int64_t StatementLine() const { return lastLine_; }
    const std::string& StatementHead() const { return lastHead_; }
    void SetKeepTokens(bool keep) { keepTokens_ = keep; }
    // Each statement as the script holds it: its bytes from its first token to its last
    // (comments and line ends between them kept; no ";" added behind a custom
    // delimiter's statement), and among its tokens the comments (LineComment,
    // BlockComment, BlockEnd), so that a caller can send the statement as written or
    // write it back with its comments in a form of its own. The server then reads the
    // statement's line comments too: they end at a line feed only. Set before the first
    // Next.
    void SetKeepSource(bool keep) {
        keepSource_ = keep;
        markers_.SetServerLineComments(keep);
        tracker_.SetServerLineComments(keep);
    }
    const std::vector<TStatementToken>& Tokens() const { return lastTokens_; }
    // Hands the tokens over (other takes them, the splitter reuses other's storage).
    void SwapTokens(std::vector<TStatementToken>& other) { lastTokens_.swap(other); }

    // Bytes of text held: the statement being cut and what arrived behind it.
    std::size_t Held() const { return text_.size(); }
    // Between statements: the text held behind the last one given, not yet read, and
    // that text put in another form (the same characters in another set); with more,
    // more text comes after it even where Finish was called (not after a NUL).
    std::string_view Rest() const { return std::string_view(text_).substr(pos_); }
    void ReplaceRest(std::string_view text, bool more = false) {
        text_.resize(pos_);
        text_.append(text);
        if (more && !nul_) finished_ = false;
    }
    // The text ended at a NUL.
    bool CutAtNul() const { return nul_; }
    // The text held stops between two characters, perhaps inside a line, and more comes
    // only once the caller replaced the rest (a reader that waits for a switch of the
    // character set): the statements before that place are given, their heads cut there.
    void SetCutShort(bool on) { cutShort_ = on; }

private:
    void Compact();
    void FlushSpan();
    void AddToken(std::uint8_t kind, std::size_t start, std::size_t end);
    std::size_t HeadEnd(std::size_t start) const;
    bool EndStatement(bool byDelimiter, std::string& statement);
    void CountLineEnds(std::size_t from, std::size_t to);
    bool DelimiterCommand(std::size_t pos, bool& needMore);
    bool ReadsAlike(std::size_t end, bool& needMore);
    void SetReading();

    TBasicParser markers_;
    TSessionTracker tracker_;
    TSqlReading lastReading_;
    std::unique_ptr<TBasicParser> other_;  // reads under a reading the session may have
    std::size_t firstLength_ = 0;           // of the statement's first token
    bool mentionsUserVariable_ = false;     // the statement has a token "@"
    bool labelled_ = false;                 // its second token is ":" (a label)
    std::size_t tokenCount_ = 0;
    // Characters of more than one byte, or a reading not known: each token is looked at
    // more closely.
    bool careful_ = false;
    std::string text_;
    std::size_t pos_ = 0;
    bool finished_ = false;
    bool cutShort_ = false;
    bool nul_ = false;
    bool done_ = false;
    std::int64_t line_ = 1;  // the line at pos_
    bool gap_ = false;       // separators stand between the last token and pos_
    std::string delimiter_;  // a custom statement end set by DELIMITER; empty means ";"

    // The statement being cut: what is copied already, and the run of text_ that follows
    // it unchanged (copied at once when it ends).
    std::string statement_;
    std::size_t spanStart_ = 0, spanEnd_ = 0;
    bool open_ = false;
    std::int64_t line0_ = 0;
    std::string head_;
    std::vector<TStatementToken> tokens_;
    bool keepTokens_ = false;
    bool keepSource_ = false;
    std::size_t sourceFrom_ = 0;  // with keepSource_: where the statement's bytes not yet copied begin

    std::int64_t lastLine_ = 0;
    std::size_t lastSize_ = 0;
    static constexpr std::size_t kReserveMost = 1 << 20;
    std::string lastHead_;
    std::vector<TStatementToken> lastTokens_;
};

// True when no session's modes or character set could change where a token of text
// ends: it holds no backslash, double quote, bracket or byte above 0x7F.
bool ReadsAlikeInEverySession(std::string_view text);

// One statement an item, by TStatementSplitter's rules. A text holding a NUL character
// is refused whole (EConvertError naming the line where the statement holding it
// begins): no statement is ever cut short there.
std::vector<std::string> SplitSQL(std::string_view script);
// The same, each statement read as the session reads it (TStatementSplitter::SetSession);
// EConvertError also for a statement that reads otherwise under a reading the session may
// have (ReadsOtherwiseMessage).
std::vector<std::string> SplitSQL(std::string_view script, const TScriptSession& session);
// Whether text holds a statement to run; raises as SplitSQL for a text holding a NUL.
// Only its first statement is read: those after one that leaves the session's reading
// not known read as the session says once it has run.
bool HoldsStatement(std::string_view text);
// The refusal's text for a statement starting at line (from 1) that holds a NUL.
std::string NulStatementMessage(std::int64_t line);
// The refusal's text for a statement starting at line that ends elsewhere under a reading
// the session may have since the statement whose first line is cause.
std::string ReadsOtherwiseMessage(std::int64_t line, const std::string& cause);
// Replaces the items of the list by the statements of its text; the lines are joined
// by line feeds, so a string that spans lines reaches the server as a Linux file has it.
void SplitSQL(TStringList& sql);

// "NONE", "SELECT", "DELETE", "INSERT", "REPLACE", "LOAD", "UPDATE", "SHOW",
// "EXPLAIN", "DESCRIBE", "DESC", "ANALYZE", "CHECK", "REPAIR", "OPTIMIZE", "BACKUP"
// or "SCRIPT", by the first word of the statements. Never raises.
std::string GetQueryType(std::string_view sql);
std::string GetQueryType(const TStringList& sql);
