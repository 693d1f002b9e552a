/*
 * Puts an SQL name in backquotes, doubling any inner backquote, and tells whether a statement's
 * upper-case first word is one of a fixed set of words that only read.
 */
#include "platform/SqlWords.h"

std::string BackQuoted(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '`';
    for (char c : name) {
        out += c;
        if (c == '`') out += '`';
    }
    out += '`';
    return out;
}

bool ReadsOnlyWord(std::string_view upperWord) {
    for (std::string_view read : {"SELECT", "SHOW", "DESCRIBE", "DESC", "EXPLAIN", "HELP", "USE", "CONNECT"})
        if (upperWord == read) return true;
    return false;
}
