#pragma once
// Small facts of SQL text that several floors need: a name in backquotes, and the
// statement words that only read.
#include <string>
#include <string_view>

// The name in backquotes whatever it holds; a backquote inside is doubled.
std::string BackQuoted(std::string_view name);

// Whether a statement of this first word (upper case: "SELECT", "SHOW", ...) only reads,
// so that one cut short changes nothing on the server. A login ("CONNECT") counts as one.
bool ReadsOnlyWord(std::string_view upperWord);
