#pragma once
// Base64 (RFC 4648 alphabet) over byte strings: the XML writer encodes blob contents
// with it, the LDIF writer values that are not plain text, and the XML reader of the
// import decodes such contents back.
#include <string>
#include <string_view>

// "=" padding, no line breaks; "" for "".
std::string Base64Encode(std::string_view bytes);
// Whole groups of four characters from the start (the rest is ignored; nothing is
// skipped, so a line break shifts the grouping); three characters or fewer give "".
// Never fails: characters outside the alphabet enter the arithmetic as the value 99.
std::string Base64Decode(std::string_view text);
