#pragma once
// Word and token extraction, a numeric test and delimited-line splitting.
#include <string>

#include <QString>

#include "platform/StringList.h"

// The N-th word (from 1) of text, words being maximal runs of characters not in
// delimiters; empty when N is below 1 or there are fewer words.
std::string ExtractWordN(int n, const std::string& text, const std::string& delimiters);

// The N-th piece (from 1) of text cut at every occurrence of separator (matched as a
// whole; empty pieces count). N below 1 counts as 1. Empty when text or separator
// is empty, when N >= 2 and separator does not occur, or when there are fewer pieces.
std::string ExtractToken(const std::string& text, const std::string& separator, int n);
std::string ExtractTokenAt(int n, const std::string& text, const std::string& separator);

// True for a non-empty text of only digits, "+" and "-".
bool IsNumeric(const std::string& text);

// Appends the fields of one delimited line to list (it is not cleared). Inside a
// string-list class call it as ::SetDelimitedText (the member of that name hides it). Only a
// one-character quote or delimiter ever matches; an empty quote means no quoting.
void SetDelimitedText(TStringList& list, const std::string& line, const std::string& quote,
                      const std::string& delimiter);
void SetDelimitedTextW(TWideStringList& list, const QString& line, const QString& quote,
                       const QString& delimiter);
