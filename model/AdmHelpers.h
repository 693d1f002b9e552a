#pragma once
// Small helpers of the object model shared by every statement builder: identifier
// quoting through a server, the Unicode text of a field, elapsed-time text and text
// joiners.
#include <string>

#include <QString>

#include "platform/DateTime.h"

class TMySQLServer;
class TField;

// Name quoted for that server (backquotes when the server's version allows and the name
// needs them; a backquote inside is doubled). Without a server the name is unchanged.
// A server with an empty reserved-word list first takes KeywordList and keeps it.
std::string ServerQuoteName(TMySQLServer* server, const std::string& name);
// One name a line (CR LF, LF or CR): a blank, then the quoted names joined by ",".
// Lines a and b give " a,b"; an empty text gives "". Without a server: text unchanged.
std::string ServerQuoteNameList(TMySQLServer* server, const std::string& text);

// A LIKE pattern that matches only name: \ _ % escaped. The quote is left to the escaping
// of the whole literal (TMySQLServer::EscapeString).
std::string LikePatternOf(const std::string& name);

// The field's value as Unicode text; a memo holding exactly the byte 1 (the stand-in
// for an empty non-NULL value) gives "".
QString FieldAsWideString(const TField& field);

// Seconds of the time of day and milliseconds: 1 h 2 min 3 s 4 ms -> "3723.004".
// Whole days are not counted.
std::string TimeToSecondsText(TDateTime time);

std::string PrefixBlank(const std::string& text);
std::string SuffixBlank(const std::string& text);
std::string EncloseBlanks(const std::string& text);
std::string PrefixParen(const std::string& text);
std::string SuffixParen(const std::string& text);
std::string EncloseParens(const std::string& text);
