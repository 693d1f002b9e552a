#pragma once
// How a session reads statement text, as far as where a token ends, and how a script's
// own statements change that: the SQL modes that change strings and quoted names
// (NO_BACKSLASH_ESCAPES, ANSI_QUOTES and the modes that hold it, MSSQL's [names]) and the
// client character set, whose characters of two or four bytes may hold a backslash or a
// backquote byte. The statement splitter reads each statement under the reading the
// statements before it left, as the server does.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Character sets whose characters of more than one byte may hold a byte below 0x80 that
// the lexer reads (a backslash, a backquote, a letter, a digit): such a character is read
// whole. The others (UTF-8, EUC sets, single-byte sets) are read byte by byte alike.
enum class TMultiByteKind : std::uint8_t { None, Sjis, Gbk, Big5, Gb18030 };

// The kind of a character set as the server names it ("cp932", "sjis", "gbk", "big5",
// "gb18030"; any letter case). Every other name: None.
TMultiByteKind MultiByteOfCharset(std::string_view charset);

// The length of the character of kind that begins at p (2 or 4 bytes), 0 when p holds no
// such character in its avail bytes (a byte of its own).
inline std::size_t MultiByteLength(TMultiByteKind kind, const char* p, std::size_t avail) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    if (b0 < 0x81 || b0 == 0xFF || avail < 2) return 0;
    const auto b1 = static_cast<unsigned char>(p[1]);
    switch (kind) {
    case TMultiByteKind::None:
        return 0;
    case TMultiByteKind::Sjis:
        if (!(b0 <= 0x9F || (b0 >= 0xE0 && b0 <= 0xFC))) return 0;
        return (b1 >= 0x40 && b1 <= 0x7E) || (b1 >= 0x80 && b1 <= 0xFC) ? 2 : 0;
    case TMultiByteKind::Gbk:
        return (b1 >= 0x40 && b1 <= 0x7E) || (b1 >= 0x80 && b1 <= 0xFE) ? 2 : 0;
    case TMultiByteKind::Big5:
        if (b0 < 0xA1 || b0 > 0xF9) return 0;
        return (b1 >= 0x40 && b1 <= 0x7E) || (b1 >= 0xA1 && b1 <= 0xFE) ? 2 : 0;
    case TMultiByteKind::Gb18030:
        if ((b1 >= 0x40 && b1 <= 0x7E) || (b1 >= 0x80 && b1 <= 0xFE)) return 2;
        if (avail >= 4 && b1 >= 0x30 && b1 <= 0x39) {
            const auto b2 = static_cast<unsigned char>(p[2]);
            const auto b3 = static_cast<unsigned char>(p[3]);
            if (b2 >= 0x81 && b2 <= 0xFE && b3 >= 0x30 && b3 <= 0x39) return 4;
        }
        return 0;
    }
    return 0;
}

// How the statements that follow are read. Known false: a statement set the modes or
// the character set to a value the reader could not work out (the flags then hold the
// last known value, which a reader must not take as the session's).
struct TSqlReading {
    bool NoBackslashEscapes = false;  // a backslash in a string is a plain character
    bool AnsiQuotes = false;          // "x" is a name, not a string
    bool BracketNames = false;        // [x] is a name (MSSQL on MariaDB)
    TMultiByteKind MultiByte = TMultiByteKind::None;
    bool ModesKnown = true;
    bool CharsetKnown = true;
    bool Known() const { return ModesKnown && CharsetKnown; }
    bool operator==(const TSqlReading&) const = default;
};

// The SQL modes that change where a string or a quoted name ends, the one list of them
// (any letter case): NO_BACKSLASH_ESCAPES; ANSI_QUOTES, held also by ANSI, DB2, MAXDB,
// MSSQL, ORACLE and POSTGRESQL; [names] by MSSQL. Whether mode is one; with reading,
// its flags are added there.
bool ReadingSqlMode(std::string_view mode, TSqlReading* reading = nullptr);
// Whether mode makes "x" a name.
bool QuotesNamesSqlMode(std::string_view mode);
// The other SQL modes the servers know (any letter case): none changes where a token ends.
bool PlainSqlMode(std::string_view mode);
// Whether mode is one of either list.
bool KnownSqlMode(std::string_view mode);
// The reading flags of an sql_mode value (a comma list of modes) by that list, for the
// session's own text of it. CharsetKnown and MultiByte are left as they are.
void ApplySqlMode(std::string_view sqlMode, TSqlReading& reading);
// The same for a value a script gives, read as the server reads it: blanks at its end
// dropped, empty items passed over, every other item a mode of either list. False, and
// reading left as it was, for a value read otherwise (the server refuses it, or it holds
// a mode not known here that might change the reading).
bool ApplyGivenSqlMode(std::string_view sqlMode, TSqlReading& reading);
// Whether a character set's name given by a script is read whole as the server reads it:
// letters, digits and "_" only (a backslash, a blank, any other byte: not).
bool PlainCharsetName(std::string_view name);

// The server a script runs on, for the executable comments it opens ("/*!50003 ...*/",
// "/*M!100100 ...*/"). Version 0: not known.
struct TSqlServer {
    std::uint32_t Version = 0;  // Major*10000 + Minor*100 + Build
    bool MariaDB = false;
};

// Whether the server runs the text of an executable comment (text begins with "/*!" or
// "/*M!"): Yes, No, or Unknown when the server is not known and a version needs it. body
// is where the comment's text begins behind its marker and version.
enum class TCommentGate : std::uint8_t { Yes, No, Unknown };
TCommentGate ExecutableCommentGate(std::string_view text, const TSqlServer& server, std::size_t& body);

// A session as the caller reads it when a script starts (or after a statement whose
// effect the reader could not work out): @@session.sql_mode and
// @@session.character_set_client. Without the sql_mode, the two flags stand for it (the
// first the server's status flag) and the other modes are the servers' defaults; without
// the character set, every byte is a character of its own.
struct TScriptSession {
    std::optional<std::string> SqlMode;
    std::optional<std::string> Charset;
    TSqlServer Server;
    bool NoBackslashEscapes = false;
    bool AnsiQuotes = false;
};

// Follows the statements of a script that change the reading of those after them:
// SET of sql_mode and character_set_client (SESSION, LOCAL, @@ forms, several in one
// statement, each value taken as the session held it before the statement, as the server
// does), SET NAMES, SET CHARACTER SET, also inside executable comments the server opens.
// A caller that runs the statements asks the session after every statement that sets
// either, whatever its value (Unsettled): no value is worked out from text where the
// session can tell. What is read here is the reading of a caller that cannot ask. Only a
// literal read whole settles a value: a string without escapes (strings side by side are
// one), a number, a word, X'..', an introducer's string; an sql_mode of modes known here
// (ApplyGivenSqlMode), a character set's plain name (PlainCharsetName). A copy of the
// session's own value (@@session.sql_mode, @@character_set_client, a user variable the
// script set to a literal or to such a copy) stands for the reading. Any other value (a
// function, an operator, a subquery, DEFAULT, @@global, a number of a character set, a
// variable set elsewhere, EXECUTE of a prepared statement), SET STATEMENT ... FOR a
// statement that names them, and a statement that may open a block (BEGIN in any form,
// which under ORACLE opens one without NOT ATOMIC, DECLARE, IF, CASE, a loop; also in an
// executable comment) that names them in any of its statements and branches, at any
// depth, leave the modes or the character set not known. A statement is taken to
// succeed: a failing one ends the script's run.
class TSessionTracker {
public:
    // The session at the start: what the caller knows of it. Without a call, a session of
    // the servers' defaults (backslash escapes, no ANSI_QUOTES, a set read byte by byte)
    // whose sql_mode text is not known.
    void Start(const TScriptSession& session);
    const TSqlReading& Reading() const { return reading_; }
    const std::optional<std::string>& Charset() const { return charset_; }
    // The last statement followed set the modes or the character set: a caller that runs
    // the statements asks the session after it; one that cannot reads on as its text says
    // (or, where the text does not tell, with the reading not known).
    bool Unsettled() const { return unsettled_; }
    // The first line of the statement that left the reading not known (empty when known).
    const std::string& UnknownCause() const { return cause_; }

    // Whether a statement beginning with firstToken (a word as it stands, or an
    // executable comment; labelled: a ":" after it) may change the reading or the user
    // variables followed: the splitter calls Follow for those, and for statements naming
    // a user variable while FollowsVariables.
    bool MayChange(std::string_view firstToken, bool labelled = false) const;
    bool FollowsVariables() const { return !vars_.empty(); }
    // Follows one statement as split (comments dropped), read under Reading().
    void Follow(std::string_view statement);
    // The statements keep their comments, which end as the server ends them: a line
    // comment at a line feed only (TBasicParser::SetServerLineComments).
    void SetServerLineComments(bool on) { serverLineComments_ = on; }

private:
    // A value as far as it is read: a text, an sql_mode known by its reading flags alone
    // (the server keeps its own text of it), a number, or not known; literal when the
    // statement writes it, not a copy of what a variable held.
    struct Value {
        enum class Kind : std::uint8_t { Unknown, Text, Mode, Number } kind = Kind::Unknown;
        std::string text;
        TSqlReading mode;
        bool literal = false;
    };
    struct Tok {
        std::uint8_t kind = 0;
        std::string_view text;
    };
    std::vector<Tok> Tokens(std::string_view statement, bool& uncertain) const;
    void FollowStatement(std::string_view statement, int depth);
    // A statement that is not compound, up to its first ";".
    void FollowSimple(const std::vector<Tok>& toks, std::string_view statement, int depth);
    bool FollowSet(const std::vector<Tok>& toks, std::size_t i);
    Value Evaluate(const std::vector<Tok>& toks, std::size_t& i) const;
    Value Primary(const std::vector<Tok>& toks, std::size_t& i) const;
    void SetUnknown(bool modes, bool charset, std::string_view statement);
    void SetSqlMode(const Value& value);
    void SetCharset(const Value& value);
    void Forget(const std::vector<Tok>& toks, std::size_t from);
    // A statement that may open a block (BEGIN, DECLARE, IF, CASE, a loop; labelled or not).
    static bool Compound(const std::vector<Tok>& toks);
    // Whether the words from from on name the modes, the character set or a prepared
    // statement, which may set both (a quoted name counts as the word).
    static void NamesSettings(const std::vector<Tok>& toks, std::size_t from, bool& modes, bool& charset);

    TSqlReading reading_;
    std::optional<std::string> charset_;
    bool unsettled_ = false;
    TSqlServer server_;
    std::string cause_;
    std::string_view statement_;  // the statement Follow reads
    bool serverLineComments_ = false;
    // User variables a script set to a literal or a copy (lower-case names); a variable
    // set otherwise is dropped.
    std::map<std::string, Value> vars_;
};
