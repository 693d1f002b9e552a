/*
 * Turns SQL text into the query builder's token list. TBasicParser, with the SQL markers set,
 * reads the text one token at a time. Each tokenizer kind is mapped to a TQBToken kind, and line
 * feeds are dropped. Tokens that touch each other are glued together where UTF-8 bytes meet a word
 * or a number. Each token keeps its text, the parser's start offset and the position after it as
 * End.
 */
#include "client/QueryBuilderTokens.h"

#include "client/MySQLParser.h"

std::vector<TQBToken> QueryBuilderTokens(const std::string& text) {
    TBasicParser parser(text);
    SetSQLMarkers(parser);
    std::vector<TQBToken> tokens;
    for (;;) {
        parser.NextToken();
        // For a character that no rule takes, the kind is that character's own byte value, as the
        // tests against 32 and 128 below read it.
        const std::uint8_t kind = parser.Token().Kind;
        if (kind == TokenKind::End) break;
        if (kind == TokenKind::LineFeed) continue;
        TQBToken token;
        token.Text = parser.TokenString();
        token.Start = parser.TokenStart();
        // End is the parser's position after the token, so a token whose Start equals the previous
        // End touches it with no gap.
        token.End = parser.Position();
        switch (kind) {
        case TokenKind::Word:
            token.kind = token.Text.starts_with('`') ? TQBToken::Kind::QuotedName
                                                     : TQBToken::Kind::Word;
            break;
        case TokenKind::String: token.kind = TQBToken::Kind::String; break;
        case TokenKind::Integer:
        case TokenKind::Float:
        case TokenKind::Hex: token.kind = TQBToken::Kind::Number; break;
        case TokenKind::Operator: token.kind = TQBToken::Kind::Symbol; break;
        case TokenKind::LineComment:
        case TokenKind::BlockComment: token.kind = TQBToken::Kind::Comment; break;
        case TokenKind::StatementEnd: token.kind = TQBToken::Kind::StatementEnd; break;
        case TokenKind::BlockEnd:
        case TokenKind::Macro: token.kind = TQBToken::Kind::Other; break;
        default:
            // A character no rule takes: "(", ",", ".", "!" and the like.
            token.kind = kind > 32 ? TQBToken::Kind::Symbol : TQBToken::Kind::Other;
        }
        // The tokenizer's words are ASCII; the server also takes unquoted names with
        // other letters, so bytes of a UTF-8 sequence join the word they touch.
        const bool high = kind >= 128;
        if (high) token.kind = TQBToken::Kind::Word;
        // Example: "café1" gives Word "caf", then the two bytes of "é" as tokens of their own,
        // then a number. Each high byte touches a Word and joins it. "1" then touches a Word
        // ending in a high byte and joins it, giving one Word "café1".
        if (!tokens.empty() && tokens.back().End == token.Start) {
            TQBToken& prev = tokens.back();
            const bool prevHigh = static_cast<unsigned char>(prev.Text.back()) >= 128;
            // The first case joins a high byte to a preceding word or number. The second joins a
            // word or number to a word whose last byte is high. The result is always a Word, so
            // "12é" stops being a Number.
            if ((high && (prev.kind == TQBToken::Kind::Word || prev.kind == TQBToken::Kind::Number)) ||
                (prevHigh && prev.kind == TQBToken::Kind::Word &&
                 (token.kind == TQBToken::Kind::Word || token.kind == TQBToken::Kind::Number))) {
                prev.kind = TQBToken::Kind::Word;
                prev.Text += token.Text;
                prev.End = token.End;
                continue;
            }
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}
