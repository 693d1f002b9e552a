/*
 * Wraps TMySQLServer quoting so that a null server leaves the text unchanged. Each quoting path
 * first makes sure the server has a keyword list. The remaining functions are pure text
 * transforms: LIKE escaping, a TField as a QString by data type, a time of day as seconds text,
 * and fixed blank and parenthesis wrappers.
 */
#include "model/AdmHelpers.h"

#include <cstdio>

#include "client/MySQLServer.h"
#include "model/ProgramSettings.h"
#include "platform/data/DB.h"

namespace {

void GiveReservedWords(TMySQLServer& server) {
    if (server.ReservedWords().Count() == 0) server.SetReservedWords(KeywordList);
}

}  // namespace

std::string ServerQuoteName(TMySQLServer* server, const std::string& name) {
    if (!server) return name;
    GiveReservedWords(*server);
    return server->QuoteName(name);
}

std::string ServerQuoteNameList(TMySQLServer* server, const std::string& text) {
    if (!server) return text;
    TStringList lines;
    lines.SetText(text);
    GiveReservedWords(*server);
    std::string result = " ";
    for (int i = 0; i < lines.Count(); ++i) result += server->QuoteName(lines[i]) + ",";
    // With zero lines, pop_back removes the leading blank itself, which is how an empty text gives
    // "". Otherwise it drops the last comma.
    result.pop_back();
    return result;
}

std::string LikePatternOf(const std::string& name) {
    std::string out;
    for (char c : name) {
        // The backslash is escaped as well, so "a_b%" becomes "a\_b\%" and a backslash in the name
        // cannot escape the next character.
        if (c == '\\' || c == '_' || c == '%') out += '\\';
        out += c;
    }
    return out;
}

QString FieldAsWideString(const TField& field) {
    switch (field.DataType()) {
    // String types return Text() directly. Memos return "" for the single byte 0x01 and Text()
    // otherwise. Every other type goes through AsString, which fromStdString reads as UTF-8.
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
        return field.Text();
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
        if (field.AsString() == std::string(1, '\x01')) return {};
        return field.Text();
    default:
        return QString::fromStdString(field.AsString());
    }
}

std::string TimeToSecondsText(TDateTime time) {
    int h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(time, h, n, s, ms);
    char buf[32];
    // ms is padded to three digits, so 5 ms prints as ".005".
    std::snprintf(buf, sizeof buf, "%d.%03d", h * 3600 + n * 60 + s, ms);
    return buf;
}

std::string PrefixBlank(const std::string& text) { return " " + text; }
std::string SuffixBlank(const std::string& text) { return text + " "; }
std::string EncloseBlanks(const std::string& text) { return " " + text + " "; }
std::string PrefixParen(const std::string& text) { return "(" + text; }
std::string SuffixParen(const std::string& text) { return text + ")"; }
std::string EncloseParens(const std::string& text) { return "(" + text + ")"; }
